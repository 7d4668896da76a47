/* Physical memory segments as the page layer keeps them. */
#ifndef _UVM_UVM_PAGE_H_
#define _UVM_UVM_PAGE_H_

#include <cstdint>

#include "kern/types.h"

KERNEL_BEGIN

struct vm_page;

#define VM_PHYSSEG_MAX		2
#define VM_NFREELIST		2
#define VM_FREELIST_DEFAULT	0

/* One segment; frames are physical addresses >> 12. Kept sorted by start. */
struct vm_physseg {
	uint32_t	start;		/* first frame */
	uint32_t	end;		/* last frame + 1 */
	uint32_t	avail_lo;	/* [avail_lo, avail_hi) may go to the free lists */
	uint32_t	avail_hi;
	uint32_t	free_list;
	struct vm_page	*pgs;		/* page records, index = frame - start */
	struct vm_page	*lastpg;
	void		*pmseg_pvhead;	/* the pmap's per-page data */
	void		*pmseg_attrs;
};

extern struct vm_physseg vm_physmem[VM_PHYSSEG_MAX];
extern int vm_nphysseg;

/* Set once the page records exist: no more stealing or loading memory. */
extern int uvm_page_init_done;

KERNEL_END

#endif

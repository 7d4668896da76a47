/* Physical memory segments as the page layer keeps them. */
#ifndef _UVM_UVM_PAGE_H_
#define _UVM_UVM_PAGE_H_

#include <cstdint>

#include "kern/types.h"
#include "kern/param.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct vm_page;
struct vm_anon;
struct uvm_object;

typedef TailQHead<vm_page> pglist;

struct vm_page {
	TailQEntry<vm_page>	pageq;		/* first: a page's address is its next link */
	TailQEntry<vm_page>	hashlink;
	TailQEntry<vm_page>	listq;		/* in the owning object's memq */
	struct vm_anon		*uanon;
	struct uvm_object	*uobject;
	uint64_t		offset;
	uint16_t		flags;
	uint16_t		loan_count;
	uint16_t		wire_count;
	uint16_t		pqflags;
	uint32_t		pa;
};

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

#define UVM_PGA_RESERVEOK	0x0001
#define UVM_PGA_ZEROFILL	0x0002

#define UVM_PGA_STRAT_ANY	0
#define UVM_PGA_STRAT_ONLYLIST	1
#define UVM_PGA_STRAT_PREFER	2

struct vm_page *uvm_pagealloc_strat(struct uvm_object *obj, uint64_t off, struct vm_anon *anon,
    int flags, int strat, int free_list);
static inline struct vm_page *uvm_pagealloc(struct uvm_object *obj, uint64_t off,
    struct vm_anon *anon, int flags)
{
	return uvm_pagealloc_strat(obj, off, anon, flags, UVM_PGA_STRAT_ANY, 0);
}
void uvm_pagefree(struct vm_page *pg);

struct vm_page *PHYS_TO_VM_PAGE(paddr_t pa);
static inline paddr_t VM_PAGE_TO_PHYS(const struct vm_page *pg) { return pg->pa; }

/* The kernel free-page wait: sleep until the page daemon frees memory. */
void uvm_wait(const char *wmsg);

KERNEL_END

#endif

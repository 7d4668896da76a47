/*
 * Physical pages: one record per managed page, the physical segments, the free lists
 * (by free list, colour and known-zero state), the paging queues and the page hash.
 */
#ifndef _UVM_UVM_PAGE_H_
#define _UVM_UVM_PAGE_H_

#include <cstdint>

#include "kern/types.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct vm_page;
struct anon;
struct uvm_object;
struct proc;
struct buf;

typedef TailQHead<vm_page> pglist;

struct vm_page {
	TailQEntry<vm_page>	pageq;		/* first: a page's address is its next link */
	TailQEntry<vm_page>	hashlink;
	TailQEntry<vm_page>	listq;		/* in the owning object's memq */
	struct anon		*uanon;
	struct uvm_object	*uobject;
	uint64_t		offset;
	uint16_t		flags;
	uint16_t		loan_count;
	uint16_t		wire_count;
	uint16_t		pqflags;
	uint32_t		pa;
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct vm_page) == 56, "vm_page is 56 bytes on the board");
#endif

#define PG_BUSY		0x0001
#define PG_WANTED	0x0002
#define PG_TABLED	0x0004
#define PG_CLEAN	0x0008
#define PG_PAGEOUT	0x0010
#define PG_RELEASED	0x0020
#define PG_FAKE		0x0040
#define PG_RDONLY	0x0080
#define PG_ZERO		0x0100
#define PG_PAGER1	0x1000

#define PQ_FREE		0x0001
#define PQ_INACTIVE	0x0002
#define PQ_ACTIVE	0x0004
#define PQ_ANON		0x0010
#define PQ_AOBJ		0x0020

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
	struct vm_page	*pages;		/* index = frame - start; none before uvm_page_init */
	struct vm_page	*last_page;
	void		*pmseg_pvhead;	/* the pmap's per-page data */
	void		*pmseg_attrs;
};

extern struct vm_physseg vm_physmem[VM_PHYSSEG_MAX];
extern int vm_nphysseg;

/* One colour of one free list: queue 0 unknown contents, queue 1 known zero. */
#define PGFL_UNKNOWN	0
#define PGFL_ZEROS	1
#define PGFL_NQUEUES	2
struct free_bucket {
	pglist	pgfl_queues[PGFL_NQUEUES];
};

struct uvm {
	struct free_bucket *free_lists[VM_NFREELIST];	/* colours buckets each */
	int		next_color;
	pglist		active_queue;
	pglist		inactive_queue;
	int		init_done;
	int		idle_zero;
	int		daemon_chan;		/* the page daemon's wait channel */
	struct proc	*daemon_proc;
	int		aiodone_chan;
	struct proc	*aiodone_proc;
	pglist		*page_hash;
	int		page_hash_size;
	int		page_hash_mask;
	struct anon	*anon_free;
	TailQHead<buf>	aio_done;
	struct uvm_object *kernel_object;
};

MALLOC_DECLARE(M_VMPAGE);	/* "VM page" */

extern struct uvm uvm;
extern pglist boot_bucket;	/* the one-bucket page hash of the start-up */
extern int vm_page_zero_enable;

/*
 * Boot-time state of the page layer: the kernel virtual range still unclaimed by the
 * boot allocator (fetched on its first call), the bucket the idle loop zeroes next and
 * whether the boot buckets were already replaced by a recolouring.
 */
extern vaddr_t uvm_boot_vstart, uvm_boot_vend;
extern bool uvm_boot_vspace_known;
extern int uvm_idle_zero_next;
extern bool uvm_recolored;

#define UVM_PGA_RESERVEOK	0x0001
#define UVM_PGA_ZEROFILL	0x0002

#define UVM_PGA_STRAT_ANY	0
#define UVM_PGA_STRAT_ONLYLIST	1
#define UVM_PGA_STRAT_PREFER	2

/*
 * Records uvm_page_init can afford for P frames when the records themselves are taken
 * from those frames: ((P + 1) * page) / (page + record size).
 */
constexpr uint32_t uvm_page_nrecords(uint32_t frames, uint32_t recsize)
{
	return (uint32_t)(((uint64_t)frames + 1) * 4096 / (4096 + recsize));
}

void uvm_page_init(vaddr_t *kvm_startp, vaddr_t *kvm_endp);
void uvm_page_recolor(int newncolors);
void uvm_page_rehash(void);	/* needs kernel memory */
struct vm_page *uvm_pagealloc_strat(struct uvm_object *obj, uint64_t off, struct anon *anon,
    int flags, int strat, int free_list);
static inline struct vm_page *uvm_pagealloc(struct uvm_object *obj, uint64_t off,
    struct anon *anon, int flags)
{
	return uvm_pagealloc_strat(obj, off, anon, flags, UVM_PGA_STRAT_ANY, 0);
}
void uvm_pagefree(struct vm_page *pg);
void uvm_page_unbusy(struct vm_page **pgs, int npgs);
struct vm_page *uvm_pagelookup(struct uvm_object *obj, uint64_t off);
void uvm_pagerealloc(struct vm_page *pg, struct uvm_object *newobj, uint64_t newoff);
void uvm_pagereplace(struct vm_page *oldpg, struct vm_page *newpg);
void uvm_pagewire(struct vm_page *pg);
void uvm_pageunwire(struct vm_page *pg);
void uvm_pagedeactivate(struct vm_page *pg);
void uvm_pageactivate(struct vm_page *pg);
void uvm_pagedequeue(struct vm_page *pg);
void uvm_pagezero(struct vm_page *pg);
void uvm_pagecopy(struct vm_page *src, struct vm_page *dst);
int uvm_page_lookup_freelist(struct vm_page *pg);
void uvm_pageidlezero(void);

/* The segment holding a frame, or -1; its record through *off. */
int vm_physseg_find(uint32_t frame, int *off);
struct vm_page *PHYS_TO_VM_PAGE(paddr_t pa);
static inline paddr_t VM_PAGE_TO_PHYS(const struct vm_page *pg) { return pg->pa; }

/* The page hash bucket of (object, offset). */
static inline uint32_t uvm_pagehash(const struct uvm_object *obj, uint64_t off, int mask)
{
	return ((uint32_t)(uintptr_t)obj + ((uint32_t)off >> 12)) & (uint32_t)mask;
}

/* The free lists are changed at the tty level only: pages are freed at interrupt time. */
int uvm_lock_fpageq(void);
void uvm_unlock_fpageq(int s);

/* Internal to the page layer and the page lists. */
void uvm_pageobj_insert(struct vm_page *pg, struct vm_page *after);
void uvm_pageobj_remove(struct vm_page *pg);
void uvm_page_freebuckets_init(struct free_bucket *b, int n);
/* Wakes the page daemon when free memory is below its targets. */
void uvm_wake_daemon_if_low(void);
/* Puts a page at the head of its free queue; the free-list level is held. */
void uvm_pagefree_enqueue(struct vm_page *pg);

/* The kernel free-page wait: sleep until the page daemon frees memory. */
void uvm_wait(const char *wmsg);
/* Pages held beyond the free target's reckoning; the page daemon adds them once. */
extern int uvm_extrapages;

KERNEL_END

#endif

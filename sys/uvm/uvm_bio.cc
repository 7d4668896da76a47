// The file-cache windows: file data is copied through kernel mappings of the file's
// pages. Windows are a fixed pool of aligned stretches; released ones keep their
// mappings and wait, least recently used first, in a queue per cache colour, so that a
// reread of the same stretch takes no fault.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/malloc.h"
#include "kern/sched.h"
#include "kern/subr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"
#include "machine/pmap.h"

// Lends out short-lived kernel windows onto file pages. ubc_init builds the window array, the hash
// and the inactive queues and maps ubc_object over the address range; afterwards a caller brackets
// its copy with ubc_alloc and ubc_release. Touching an unmapped page of a window lands in
// ubc_fault, which finds the window from the address and asks the file object's op_get for the
// pages. A window sits on an inactive queue exactly while its refcount is 0, and in the hash
// exactly while its uobj is set.
KERNEL_BEGIN

int ubc_nwins = 1024;		/* windows */
int ubc_winshift = 13;		/* 8 KB each */

vsize_t ubc_winsize;
int ubc_nqueues;
vaddr_t ubc_kva;

namespace {

int ubc_fault(struct uvm_faultctx *ufi, vaddr_t, struct vm_page **, int, int, int, int access,
    int flags);

// The index of an element in umap is also the position of its window in the address range, so
// either can be computed from the other.
struct ubc_object {
	struct uvm_object	uobj;
	struct ubc_map		*umap;
	ListHead<ubc_map>	*hash;
	u_long			hashmask;
	TailQHead<ubc_map>	*inactive;
} ubc_object;

inline ListHead<ubc_map> *
window_bucket(const struct uvm_object *uobj, uint64_t offset)
{
	return &ubc_object.hash[(((uintptr_t)uobj >> 8) + (uintptr_t)(offset >> PAGE_SHIFT)) &
	    ubc_object.hashmask];
}

inline TailQHead<ubc_map> *
queue_of(uint64_t offset)
{
	// The mask needs ubc_nqueues to be a power of two. With 8 KB windows and 8 queues, offset
	// 0x12000 is stretch 9 and uses queue 1.
	return &ubc_object.inactive[(offset >> ubc_winshift) & (uint64_t)(ubc_nqueues - 1)];
}

inline vaddr_t
window_va(const struct ubc_map *umap)
{
	return ubc_kva + ((vaddr_t)(umap - ubc_object.umap) << ubc_winshift);
}

// Both helpers need a power of two: with 0x1000, 0x2345 truncates to 0x2000 and rounds to 0x3000,
// while an aligned value is left as it is.
inline uint64_t trunc64(uint64_t x, uint64_t to) { return x & ~(to - 1); }
inline uint64_t round64(uint64_t x, uint64_t to) { return (x + to - 1) & ~(to - 1); }

/* The cache-colour span: what pmap_prefer aligns offset 0 to, from address 1. */
vaddr_t
colour_span(void)
{
	vaddr_t va = 1;
	pmap_prefer(0, &va, 0);
	return va;
}

} // namespace

// Only the fault entry is set: the window object owns no pages, and those mapped through it belong
// to the file's object.
const struct uvm_pagerops ubc_pager = {
	nullptr, nullptr, nullptr, ubc_fault, nullptr, nullptr,
};

void
ubc_init(void)
{
	if (ubc_winshift < PAGE_SHIFT)
		ubc_winshift = PAGE_SHIFT;
	ubc_object.uobj.pgops = &ubc_pager;
	tailq_init(&ubc_object.uobj.memq);
	ubc_object.uobj.uo_npages = 0;
	ubc_object.uobj.uo_refcnt = UVM_OBJ_KERN;

	// Zeroed windows start with no object, no references and no write range, which is the state
	// ubc_alloc expects of a window that was never hashed.
	ubc_object.umap = static_cast<struct ubc_map *>(malloc(
	    (u_long)ubc_nwins * sizeof(struct ubc_map), M_TEMP, M_NOSLEEP | M_ZEROED));
	if (ubc_object.umap == nullptr)
		panic("ubc_init: failed to allocate ubc_map");

	vaddr_t span = colour_span();
	ubc_winsize = (vsize_t)1 << ubc_winshift;
	// A span smaller than a window gives 0 here and is raised to one queue; a 64 KB span with 8 KB
	// windows gives 8.
	ubc_nqueues = (int)(span >> ubc_winshift);
	if (ubc_nqueues == 0)
		ubc_nqueues = 1;
	ubc_object.inactive = static_cast<TailQHead<ubc_map> *>(malloc(
	    (u_long)ubc_nqueues * sizeof(TailQHead<ubc_map>), M_TEMP, M_NOSLEEP));
	if (ubc_object.inactive == nullptr)
		panic("ubc_init: failed to allocate inactive queue heads");
	for (int i = 0; i < ubc_nqueues; i++)
		tailq_init(&ubc_object.inactive[i]);
	// Window i goes to the queue of its own address colour. Since queue_of picks a queue by file
	// offset, a stretch is then only mapped at addresses of its colour.
	for (int i = 0; i < ubc_nwins; i++)
		tailq_insert_tail(&ubc_object.inactive[i & (ubc_nqueues - 1)], &ubc_object.umap[i],
		    &ubc_map::inactive);

	ubc_object.hash = static_cast<ListHead<ubc_map> *>(hashinit((u_int)ubc_nwins, HASH_LIST,
	    M_TEMP, M_NOSLEEP, &ubc_object.hashmask));
	if (ubc_object.hash == nullptr)
		panic("ubc_init: failed to allocate ubc_map");
	for (u_long i = 0; i <= ubc_object.hashmask; i++)
		list_init(&ubc_object.hash[i]);

	ubc_kva = 0;
	// The range is aligned to the span, without which the index of a window would not tell its
	// colour. The defaults take 1024 windows of 8 KB, 8 MB in all.
	if (uvm_map(kernel_map, &ubc_kva, (vsize_t)ubc_nwins << ubc_winshift, &ubc_object.uobj,
	    0, span > PAGE_SIZE ? span : 0, UVM_MAPFLAG(VM_PROT_ALL, VM_PROT_ALL, INH_NONE,
	    UVM_ADV_RANDOM, UVM_FLAG_NOJOIN)) != 0)
		panic("ubc_init: failed to map ubc_object");
}

// The offset has to be window-aligned, because it is compared exactly with the start stored in the
// window.
struct ubc_map *
ubc_find_mapping(struct uvm_object *uobj, uint64_t offset)
{
	for (struct ubc_map *umap = list_first(window_bucket(uobj, offset)); umap != nullptr;
	    umap = list_next(umap, &ubc_map::hash))
		if (umap->uobj == uobj && umap->offset == offset)
			return umap;
	return nullptr;
}

struct ubc_map *
ubc_window(int i)
{
	return &ubc_object.umap[i];
}

void *
ubc_alloc(struct uvm_object *uobj, uint64_t offset, vsize_t *lenp, int flags)
{
	KASSERT(*lenp > 0);
	uint64_t umap_offset = trunc64(offset, ubc_winsize);
	vsize_t slot_offset = (vsize_t)(offset - umap_offset);
	// With 8 KB windows, offset 0x3f00 and length 0x400 give slot offset 0x1f00 and a length cut
	// to 0x100; the caller needs another window for the rest.
	if (*lenp > ubc_winsize - slot_offset)
		*lenp = ubc_winsize - slot_offset;

	struct ubc_map *umap;
	for (;;) {
		umap = ubc_find_mapping(uobj, umap_offset);
		if (umap != nullptr)
			break;
		umap = tailq_first(queue_of(offset));
		// Windows of other colours are not borrowed. The lookup is repeated after the sleep, since
		// another thread may have mapped this stretch meanwhile.
		if (umap == nullptr) {
			(void)tsleep(&lbolt, PVM, "ubc_alloc", 0);
			continue;
		}
		/* Re-aim the least recently used window of this colour. */
		if (umap->uobj != nullptr)
			list_remove(umap, &ubc_map::hash);
		umap->uobj = uobj;
		umap->offset = umap_offset;
		list_insert_head(window_bucket(uobj, umap_offset), umap, &ubc_map::hash);
		// Mappings kept from the previous stretch must go before the window is used, or the copy
		// would reach the old pages without faulting.
		if (umap->flags & UMAP_CACHEDMAP) {
			umap->flags &= ~UMAP_CACHEDMAP;
			vaddr_t va = window_va(umap);
			pmap_remove(pmap_kernel(), va, va + ubc_winsize);
		}
		break;
	}
	if (umap->refcount == 0)
		tailq_remove(queue_of(umap_offset), umap, &ubc_map::inactive);

	if (flags & UBC_WR) {
		// A window records a single write range, so a second writer cannot share it. As the length
		// is never 0 here, a non-zero writelen marks a write in progress, and ubc_fault relies on
		// that.
		if (umap->writeoff != 0 || umap->writelen != 0)
			panic("ubc_alloc: concurrent writes uobj %p", uobj);
		umap->writeoff = slot_offset;
		umap->writelen = *lenp;
	}
	umap->refcount++;
	vaddr_t va = window_va(umap);

	if (flags & UBC_PREFAULT) {
		// Cached mappings came from pmap_enter, whereas the pages below are entered with
		// pmap_kenter_pa and later taken out with pmap_kremove; the two kinds must not mix in a
		// window.
		if (umap->flags & UMAP_CACHEDMAP) {
			umap->flags &= ~UMAP_CACHEDMAP;
			pmap_remove(pmap_kernel(), va, va + ubc_winsize);
		}
		struct vm_page *pgs[16] = {};	/* a window is at most what a pager transfers */
		uint64_t first = trunc64(offset, PAGE_SIZE);
		// Partly covered pages count whole: with 4 KB pages, offset 0x2e00 and length 0x400 run
		// from 0x2000 to 0x4000, two pages.
		int npages = (int)((round64(offset + *lenp, PAGE_SIZE) - first) >> PAGE_SHIFT);
		KASSERT(npages <= 16);
		int error = uobj->pgops->op_get(uobj, first, pgs, &npages, 0,
		    VM_PROT_READ | VM_PROT_WRITE, 0, PGO_SYNCIO | PGO_WILLOVERWRITE |
		    PGO_BEYONDEOF | PGO_NOBLKALLOC | PGO_NOTOUCHTIME);
		// A failed fetch is not reported: UMAP_PAGESBUSY stays clear, and the copy faults the
		// pages in through ubc_fault, where the error can surface.
		if (error == 0) {
			vaddr_t pva = va + (vaddr_t)(first - umap_offset);
			for (int i = 0; i < npages; i++, pva += PAGE_SIZE)
				pmap_kenter_pa(pva, VM_PAGE_TO_PHYS(pgs[i]),
				    VM_PROT_READ | VM_PROT_WRITE);
			umap->flags |= UMAP_PAGESBUSY;
		}
	}
	return reinterpret_cast<void *>(va + slot_offset);
}

void
ubc_release(void *vaddr, int flags)
{
	// Any address inside the window will do, as the shift discards the offset within it.
	struct ubc_map *umap = &ubc_object.umap[((vaddr_t)vaddr - ubc_kva) >> ubc_winshift];
	KASSERT(umap->uobj != nullptr);
	vaddr_t va = window_va(umap);
	bool unmapped = false;

	if (umap->flags & UMAP_PAGESBUSY) {
		/* Bytes of the last page past the write would otherwise keep stale data. */
		vsize_t endoff = (vsize_t)(umap->writeoff + umap->writelen);
		// With 4 KB pages, a write ending at 0x1234 clears 0xdcc bytes, up to 0x2000.
		vsize_t zerolen = (vsize_t)round64(endoff, PAGE_SIZE) - endoff;
		if (zerolen != 0)
			memset(reinterpret_cast<void *>(va + endoff), 0, zerolen);
		umap->flags &= ~UMAP_PAGESBUSY;
		struct vm_page *pgs[16];
		vaddr_t first = va + (vaddr_t)trunc64(umap->writeoff, PAGE_SIZE);
		int npages = (int)((round64(endoff, PAGE_SIZE) -
		    trunc64(umap->writeoff, PAGE_SIZE)) >> PAGE_SHIFT);
		for (int i = 0; i < npages; i++) {
			paddr_t pa;
			// ubc_alloc does not keep its page array, so the pages are recovered from the
			// mappings, which must therefore still be in place.
			bool ok = pmap_extract(pmap_kernel(), first + ((vaddr_t)i << PAGE_SHIFT), &pa);
			KASSERT(ok);
			(void)ok;
			struct vm_page *pg = PHYS_TO_VM_PAGE(pa);
			// The page now holds valid data that differs from its backing store; clearing PG_CLEAN
			// gets it written back.
			pg->flags &= (uint16_t)~(PG_FAKE | PG_CLEAN);
			KASSERT(pg->loan_count == 0);
			uvm_pageactivate(pg);
			pgs[i] = pg;
		}
		// The mappings go before the pages are unbusied, so that nobody else gets hold of a page
		// this window can still write.
		pmap_kremove(va, ubc_winsize);
		uvm_page_unbusy(pgs, npages);
		unmapped = true;
	}
	umap->writeoff = 0;
	umap->writelen = 0;
	umap->refcount--;
	if (umap->refcount != 0)
		return;
	// A dropped window goes to the head of its queue and is reused first. With its uobj null,
	// ubc_alloc knows it is no longer in the hash.
	if (flags & UBC_DROPMAP) {
		pmap_remove(pmap_kernel(), va, va + ubc_winsize);
		umap->flags &= ~UMAP_CACHEDMAP;
		list_remove(umap, &ubc_map::hash);
		/* The queue is that of the old offset: the window's colour never changes. */
		tailq_insert_head(queue_of(umap->offset), umap, &ubc_map::inactive);
		umap->uobj = nullptr;
	} else {
		if (!unmapped)
			umap->flags |= UMAP_CACHEDMAP;
		tailq_insert_tail(queue_of(umap->offset), umap, &ubc_map::inactive);
	}
}

namespace {

int
ubc_fault(struct uvm_faultctx *ufi, vaddr_t, struct vm_page **, int, int, int, int access,
    int flags)
{
	// The fault locks are released first because op_get may sleep; from here on the reference held
	// on the window keeps it aimed at its object.
	if (flags & PGO_MAPLOCKED) {
		uvmfault_unlockall(ufi, nullptr, nullptr, nullptr);
		flags &= ~PGO_MAPLOCKED;
	}
	vaddr_t fva = trunc_page(ufi->orig_rvaddr);
	struct ubc_map *umap = &ubc_object.umap[(fva - ubc_kva) >> ubc_winshift];
	KASSERT(umap->refcount != 0);
	vsize_t slot_offset = (vsize_t)(fva - window_va(umap));

	/* The hardware's report is not trusted: some machines read before writing bytes. */
	access = umap->writelen != 0 ? VM_PROT_WRITE : VM_PROT_READ;
	int npages;
	if (access == VM_PROT_WRITE) {
		if (slot_offset < trunc64(umap->writeoff, PAGE_SIZE) ||
		    slot_offset >= umap->writeoff + umap->writelen)
			panic("ubc_fault: out of range write");
		// With 4 KB pages, a write of 0x1000 bytes at 0x800 that faults at 0x1000 asks for one
		// page, up to 0x2000. A read asks for the rest of the window.
		npages = (int)((round64(umap->writeoff + umap->writelen, PAGE_SIZE) - slot_offset) >>
		    PAGE_SHIFT);
		flags |= PGO_BEYONDEOF;
	} else
		npages = (int)((ubc_winsize - slot_offset) >> PAGE_SHIFT);
	flags |= PGO_NOBLKALLOC | PGO_NOTOUCHTIME;

	struct uvm_object *uobj = umap->uobj;
	struct vm_page *pgs[16];
	KASSERT(npages <= 16);
	int error;
	for (;;) {
		memset(pgs, 0, sizeof(pgs));
		error = uobj->pgops->op_get(uobj, umap->offset + slot_offset, pgs, &npages, 0,
		    access, 0, flags);
		if (error != EAGAIN)
			break;
		(void)tsleep(&lbolt, PVM, "ubc_fault", 0);
	}
	if (error != 0)
		return error;

	vaddr_t va = fva;
	for (int i = 0; i < npages; i++, va += PAGE_SIZE) {
		struct vm_page *pg = pgs[i];
		if (pg == nullptr || pg == PGO_DONTCARE)
			continue;
		if (pg->flags & PG_WANTED)
			wakeup(pg);
		KASSERT((pg->flags & PG_FAKE) == 0);
		// The page was released while busy, so it is freed here and left unmapped; a later touch
		// faults again.
		if (pg->flags & PG_RELEASED) {
			uvm_pagefree(pg);
			continue;
		}
		int prot = VM_PROT_READ | VM_PROT_WRITE;
		int acc = access;
		// A loaned page may be read in place but not changed: a read maps it without write
		// permission, a write goes to the page uvm_loanbreak returns.
		if (pg->loan_count != 0) {
			if (access == VM_PROT_READ)
				prot &= ~VM_PROT_WRITE;
			else {
				struct vm_page *npg = uvm_loanbreak(pg);
				if (npg == nullptr)
					continue;	/* it faults again */
				pg = npg;
			}
		}
		// Leaving out write permission makes a later write to this page fault instead of passing
		// unnoticed.
		if (access == VM_PROT_READ && (pg->flags & PG_RDONLY)) {
			prot &= ~VM_PROT_WRITE;
			acc &= ~VM_PROT_WRITE;
		}
		KASSERT(access != VM_PROT_WRITE || (pg->flags & PG_RDONLY) == 0);
		(void)pmap_enter(ufi->orig_map->pmap, va, VM_PAGE_TO_PHYS(pg), prot, acc);
		uvm_pageactivate(pg);
		pg->flags &= (uint16_t)~(PG_BUSY | PG_WANTED);
	}
	return 0;
}

} // namespace

KERNEL_END

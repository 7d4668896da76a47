// Anonymous objects: creation, references, and the per-page swap slots.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/subr.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "machine/pmap.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_swap.h"
#include "uvm/uvm_extern.h"

// Backs memory objects that have no file behind them: a page starts out as zeros and is read back
// only from a swap slot recorded per page. Small objects keep their slots in a flat array, larger
// ones in a hash of clusters, and uao_find_swslot and uao_set_swslot hide the difference.
// uao_pgget first tries without sleeping and otherwise goes through uao_get_unlocked, which
// swap-off shares. uao_init must run before uao_create, because creation links each object into
// uao_objects, the list swap-off walks. The kernel object is set up in two steps and ignores
// references and detaches.
KERNEL_BEGIN

MALLOC_DEFINE(M_UVMAOBJ, "UVM aobj", "UVM aobj structures");
POOL_INIT(uvm_aobj_pool, sizeof(struct uvm_aobj), 0, 0, 0, "aobjpl", nullptr);
POOL_INIT(uao_swhash_elt_pool, sizeof(struct uao_slotcluster), 0, 0, 0, "uaoeltpl", nullptr);

// Holds the kernel object as well as the pooled ones. An object leaves the list only when its last
// reference goes.
ListHead<uvm_aobj> uao_objects;
// Progress of the kernel object's setup: 0, then UAO_FLAG_KERNOBJ, then UAO_FLAG_KERNSWAPINIT. The
// assertions in uao_create enforce that order.
int kobj_alloced;

// The initializer is positional, so the order must match struct uvm_pagerops; the null entries are
// hooks this pager does not supply.
const struct uvm_pagerops aobj_pager = {
	nullptr, uao_reference, uao_detach, nullptr, uao_pgget, uao_pgput,
};

namespace {
// Static, so creating the kernel object takes nothing from uvm_aobj_pool.
struct uvm_aobj kernel_object_store;
bool uao_initialized;

// The cast works only while u_obj is the first member of struct uvm_aobj.
inline struct uvm_aobj *aobj_of(struct uvm_object *uobj)
{
	return reinterpret_cast<struct uvm_aobj *>(uobj);
}

// Decides which slot table is in use. ao_pages must not change once the table exists, or the array
// would be read as a hash or the reverse.
inline bool uses_hash(const struct uvm_aobj *aobj)
{
	return aobj->ao_pages > UAO_SWHASH_THRESHOLD;
}

// Pages of one cluster share a bucket, since the low index bits are shifted out first. If clusters
// held 16 pages, page 37 would have tag 2 and index 5 within its cluster.
ListHead<uao_slotcluster> *bucket_of(struct uvm_aobj *aobj, int pageidx)
{
	return &aobj->ao_slothash[((uint32_t)pageidx >> UAO_SWHASH_CLUSTER_SHIFT) &
	    aobj->ao_slothashmask];
}

// Returns null if the cluster is absent and create is false, or if the pool has no memory; it
// never sleeps for it. A new cluster has count 0, so a caller that creates one must store a
// nonzero slot in it.
struct uao_slotcluster *uao_slotcluster_find(struct uvm_aobj *aobj, int pageidx, bool create)
{
	ListHead<uao_slotcluster> *head = bucket_of(aobj, pageidx);
	uint64_t tag = (uint32_t)pageidx >> UAO_SWHASH_CLUSTER_SHIFT;
	for (struct uao_slotcluster *c = list_first(head); c != nullptr;
	    c = list_next(c, &uao_slotcluster::list))
		if (c->tag == tag)
			return c;
	if (!create)
		return nullptr;
	auto *c = static_cast<struct uao_slotcluster *>(pool_get(&uao_swhash_elt_pool, PR_NOSLEEP));
	if (c == nullptr)
		return nullptr;
	list_insert_head(head, c, &uao_slotcluster::list);
	c->tag = tag;
	c->count = 0;
	// Pool memory may hold old contents, and a stale nonzero entry would be taken for a swap slot.
	memset(c->slots, 0, sizeof(c->slots));
	return c;
}

// Builds an empty table sized by ao_pages, which must be set beforehand. There is no error return:
// a failed allocation panics.
void uao_make_slots(struct uvm_aobj *aobj, int mflags)
{
	if (uses_hash(aobj)) {
		u_long mask;
		aobj->ao_slothash = static_cast<ListHead<uao_slotcluster> *>(hashinit(
		    uao_swhash_buckets(aobj->ao_pages), HASH_LIST, M_UVMAOBJ, mflags, &mask));
		if (aobj->ao_slothash == nullptr)
			panic("uao_create: hashinit swhash failed");
		aobj->ao_slothashmask = (uint32_t)mask;
	} else {
		aobj->ao_slots = static_cast<int *>(malloc((size_t)aobj->ao_pages * sizeof(int),
		    M_UVMAOBJ, mflags));
		if (aobj->ao_slots == nullptr)
			panic("uao_create: malloc swslots failed");
		memset(aobj->ao_slots, 0, (size_t)aobj->ao_pages * sizeof(int));
	}
}

// Makes the object visible to swap-off, so pooled objects get their slot table first. The kernel
// object goes in without one, guarded by UAO_FLAG_SWAPLESS.
void uao_object_init(struct uvm_aobj *aobj, int refs)
{
	aobj->u_obj.objlock = 0;
	aobj->u_obj.pgops = &aobj_pager;
	tailq_init(&aobj->u_obj.memq);
	aobj->u_obj.uo_npages = 0;
	aobj->u_obj.uo_refcnt = refs;
	list_insert_head(&uao_objects, aobj, &uvm_aobj::ao_link);
}

/* Frees every slot and the slot table and the record; the object has no pages left. */
void uao_release_all(struct uvm_aobj *aobj)
{
	// With no resident pages left, each slot still recorded held the sole copy of its page, so
	// each one freed also leaves uvmexp.swpgonly. Entries of -1 mark bad slots and are neither
	// freed nor counted.
	int swpgonlydelta = 0;
	if (uses_hash(aobj)) {
		// ao_slothashmask is the highest bucket index, not the bucket count, hence the inclusive
		// bound.
		for (uint32_t b = 0; b <= aobj->ao_slothashmask; b++) {
			struct uao_slotcluster *c;
			while ((c = list_first(&aobj->ao_slothash[b])) != nullptr) {
				for (int j = 0; j < UAO_SWHASH_CLUSTER_SIZE; j++)
					if (c->slots[j] > 0) {
						uvm_swap_free(c->slots[j], 1);
						swpgonlydelta++;
					}
				list_remove(c, &uao_slotcluster::list);
				pool_put(&uao_swhash_elt_pool, c);
			}
		}
		hashdone(aobj->ao_slothash, M_UVMAOBJ);
	} else {
		for (int i = 0; i < aobj->ao_pages; i++)
			if (aobj->ao_slots[i] > 0) {
				uvm_swap_free(aobj->ao_slots[i], 1);
				swpgonlydelta++;
			}
		free(aobj->ao_slots, M_UVMAOBJ);
	}
	pool_put(&uvm_aobj_pool, aobj);
	KASSERT(uvmexp.swpgonly >= swpgonlydelta);
	uvmexp.swpgonly -= swpgonlydelta;
}
} // namespace

// Later calls return early, as emptying the list again would lose the objects already on it.
void
uao_init(void)
{
	if (uao_initialized)
		return;
	uao_initialized = true;
	list_init(&uao_objects);
}

// Rounds size up to whole pages: with 4096-byte pages, 10000 bytes give 3. A normal object starts
// with one reference owned by the caller, and creating it may sleep.
struct uvm_object *
uao_create(vsize_t size, int flags)
{
	int32_t pages = (int32_t)(round_page(size) >> PAGE_SHIFT);
	struct uvm_aobj *aobj;

	if (flags & UAO_FLAG_KERNOBJ) {
		KASSERT(kobj_alloced == 0);
		aobj = &kernel_object_store;
		*aobj = {};
		aobj->ao_pages = pages;
		aobj->ao_flags = UAO_FLAG_SWAPLESS;
		kobj_alloced = UAO_FLAG_KERNOBJ;
		uao_object_init(aobj, UVM_OBJ_KERN);
		return &aobj->u_obj;
	}
	// Second step for the kernel object: size is ignored, and the table follows the page count
	// from the first step. It is already on uao_objects, so uao_object_init must not run again.
	if (flags & UAO_FLAG_KERNSWAPINIT) {
		KASSERT(kobj_alloced == UAO_FLAG_KERNOBJ);
		aobj = &kernel_object_store;
		kobj_alloced = UAO_FLAG_KERNSWAPINIT;
		uao_make_slots(aobj, M_NOSLEEP);
		// Cleared only once the table exists, because the flag is what stops the slot functions
		// from using a null table.
		aobj->ao_flags &= ~UAO_FLAG_SWAPLESS;
		return &aobj->u_obj;
	}
	aobj = static_cast<struct uvm_aobj *>(pool_get(&uvm_aobj_pool, PR_MAYSLEEP));
	*aobj = {};
	aobj->ao_pages = pages;
	uao_make_slots(aobj, M_WAITOK);
	uao_object_init(aobj, 1);
	return &aobj->u_obj;
}

void
uao_reference(struct uvm_object *uobj)
{
	uao_reference_locked(uobj);
}

void
uao_reference_locked(struct uvm_object *uobj)
{
	if (UVM_OBJ_IS_KERN_OBJECT(uobj))
		return;
	uobj->uo_refcnt++;
}

void
uao_detach(struct uvm_object *uobj)
{
	uao_detach_locked(uobj);
}

// Drops one reference; the last one frees the pages, the slots and the record. It may sleep on
// busy pages, and the caller must not use uobj afterwards.
void
uao_detach_locked(struct uvm_object *uobj)
{
	struct uvm_aobj *aobj = aobj_of(uobj);
	if (UVM_OBJ_IS_KERN_OBJECT(uobj))
		return;
	if (--uobj->uo_refcnt > 0)
		return;
	// Unlinked before any sleep. A swap-off running meanwhile would otherwise take a reference on
	// the dying object and, on dropping it, tear it down a second time.
	list_remove(aobj, &uvm_aobj::ao_link);
	struct vm_page *pg;
	while ((pg = tailq_first(&uobj->memq)) != nullptr) {
		pmap_page_protect(pg, VM_PROT_NONE);
		if (pg->flags & PG_BUSY) {
			pg->flags |= PG_WANTED;
			ltsleep(pg, PVM, "uao_det", 0, nullptr);
			// The page may have gone during the sleep, so the loop starts again from the head of
			// the list.
			continue;
		}
		// Dropping the slot here keeps uao_release_all from counting a resident page as one that
		// lived only in swap.
		uao_dropswap(uobj, (int)(pg->offset >> PAGE_SHIFT));
		uvm_pagefree(pg);
	}
	uao_release_all(aobj);
}

// Returns 0 if the page has no slot, -1 if its slot went bad, else the slot. It never allocates a
// cluster.
int
uao_find_swslot(struct uvm_object *uobj, int pageidx)
{
	struct uvm_aobj *aobj = aobj_of(uobj);
	if (aobj->ao_flags & UAO_FLAG_SWAPLESS)
		return 0;
	if (uses_hash(aobj)) {
		struct uao_slotcluster *c = uao_slotcluster_find(aobj, pageidx, false);
		return c ? c->slots[pageidx & (UAO_SWHASH_CLUSTER_SIZE - 1)] : 0;
	}
	return aobj->ao_slots[pageidx];
}

// Stores slot and returns the previous value, which the caller must free if it was a real slot.
// Storing 0 clears the entry and cannot fail; storing a nonzero slot returns -1 if no cluster
// could be allocated.
int
uao_set_swslot(struct uvm_object *uobj, int pageidx, int slot)
{
	struct uvm_aobj *aobj = aobj_of(uobj);
	if (aobj->ao_flags & UAO_FLAG_SWAPLESS) {
		if (slot == 0)
			return 0;
		printf("uao_set_swslot: uobj = %p\n", uobj);
		panic("uao_set_swslot: NOSWAP object");
	}
	if (!uses_hash(aobj)) {
		int old = aobj->ao_slots[pageidx];
		aobj->ao_slots[pageidx] = slot;
		return old;
	}
	struct uao_slotcluster *c = uao_slotcluster_find(aobj, pageidx, slot != 0);
	if (c == nullptr)
		return slot != 0 ? -1 : 0;
	int *sp = &c->slots[pageidx & (UAO_SWHASH_CLUSTER_SIZE - 1)];
	int old = *sp;
	*sp = slot;
	// count tracks the nonzero entries, bad marks included. Replacing slot 7 with 9 leaves it
	// alone; clearing the last entry takes it from 1 to 0 and frees the cluster, so callers must
	// not hold cluster pointers across this call.
	if (slot != 0) {
		if (old == 0)
			c->count++;
	} else if (old != 0) {
		if (--c->count == 0) {
			list_remove(c, &uao_slotcluster::list);
			pool_put(&uao_swhash_elt_pool, c);
		}
	}
	return old;
}

namespace {
int uao_get_unlocked(struct uvm_object *uobj, uint64_t offset, struct vm_page **pps,
    int npages, int centeridx, int flags, bool swapoff);
}

// With PGO_MAPLOCKED it does not sleep: it takes idle resident pages, makes zeroed ones for pages
// never swapped, and sets *npagesp to the number obtained. EBUSY means the centre page, or any
// wanted page under PGO_WHOLEOBJ, needs the sleeping path. Pages are handed back busy.
int
uao_pgget(struct uvm_object *uobj, uint64_t offset, struct vm_page **pps, int *npagesp,
    int centeridx, int, int, int flags)
{
	if (flags & PGO_MAPLOCKED) {
		bool done = true;
		int gotpages = 0;
		for (int lcv = 0; lcv < *npagesp; lcv++) {
			uint64_t curoff = offset + ((uint64_t)lcv << PAGE_SHIFT);
			if (pps[lcv] == PGO_DONTCARE)
				continue;
			struct vm_page *ptmp = uvm_pagelookup(uobj, curoff);
			if (ptmp == nullptr &&
			    uao_find_swslot(uobj, (int)(curoff >> PAGE_SHIFT)) == 0) {
				ptmp = uvm_pagealloc(uobj, curoff, nullptr, UVM_PGA_ZEROFILL);
				if (ptmp != nullptr) {
					ptmp->flags &= ~PG_FAKE;
					ptmp->pqflags |= PQ_AOBJ;
					pps[lcv] = ptmp;
					gotpages++;
					continue;
				}
			} else if (ptmp != nullptr && (ptmp->flags & PG_BUSY) == 0) {
				ptmp->flags |= PG_BUSY;
				pps[lcv] = ptmp;
				gotpages++;
				continue;
			}
			/* Busy, in swap, or no free page. */
			if (lcv == centeridx || (flags & PGO_WHOLEOBJ))
				done = false;
		}
		*npagesp = gotpages;
		return done ? 0 : EBUSY;
	}
	return uao_get_unlocked(uobj, offset, pps, *npagesp, centeridx, flags, false);
}

namespace {
/*
 * The get that may sleep. Swap-off (swapoff) has no fault to retry: once a daemon pass
 * freed nothing and swap takes no more, it gives up with ENOMEM instead of waiting again.
 */
int
uao_get_unlocked(struct uvm_object *uobj, uint64_t offset, struct vm_page **pps, int npages,
    int centeridx, int flags, bool swapoff)
{
	// Entries already filled by an earlier pass are kept, and without PGO_WHOLEOBJ only the centre
	// page is fetched.
	for (int lcv = 0; lcv < npages; lcv++) {
		if (pps[lcv] != nullptr || (lcv != centeridx && (flags & PGO_WHOLEOBJ) == 0))
			continue;
		uint64_t curoff = offset + ((uint64_t)lcv << PAGE_SHIFT);
		struct vm_page *ptmp = nullptr;
		bool fresh = false, waited = false;
		while (ptmp == nullptr) {
			ptmp = uvm_pagelookup(uobj, curoff);
			if (ptmp == nullptr) {
				ptmp = uvm_pagealloc(uobj, curoff, nullptr, 0);
				if (ptmp == nullptr) {
					if (swapoff && waited && uvm_swapisfull())
						return ENOMEM;
					uvm_wait("uao_getpage");
					waited = true;
					continue;
				}
				ptmp->pqflags |= PQ_AOBJ;
				fresh = true;
				break;
			}
			if (ptmp->flags & PG_BUSY) {
				ptmp->flags |= PG_WANTED;
				ltsleep(ptmp, PVM, "uao_get", 0, nullptr);
				// The page may have been freed or replaced during the sleep, so it is looked up
				// afresh.
				ptmp = nullptr;
				continue;
			}
			ptmp->flags |= PG_BUSY;
		}
		if (fresh) {
			int pageidx = (int)(curoff >> PAGE_SHIFT);
			int swslot = uao_find_swslot(uobj, pageidx);
			if (swslot == 0) {
				uvm_pagezero(ptmp);
			} else {
				int rv = uvm_swap_get(ptmp, swslot, PGO_SYNCIO);
				if (rv != 0) {
					if (ptmp->flags & PG_WANTED)
						wakeup(ptmp);
					// Recording -1 makes later gets fail instead of finding slot 0 and passing
					// zeros off as the lost data. The old slot is marked bad rather than freed, so
					// it is not reused.
					int old = uao_set_swslot(uobj, pageidx, -1);
					if (old > 0)
						uvm_swap_markbad(old, 1);
					ptmp->flags &= ~(PG_WANTED | PG_BUSY);
					uvm_pagefree(ptmp);
					return rv;
				}
			}
			ptmp->flags &= ~PG_FAKE;
		}
		pps[lcv] = ptmp;
	}
	return 0;
}

// Loaned and wired pages are left as they are.
void uao_deactivate(struct vm_page *pg)
{
	if (pg->loan_count != 0 || pg->wire_count != 0)
		return;
	pmap_clear_reference(pg);
	uvm_pagedeactivate(pg);
}
} // namespace

/*
 * Anonymous pages are never written here (only the page daemon cleans them): a put only
 * deactivates or frees. The list walk keeps its place with markers on this thread's
 * stack, so the thread stays resident meanwhile.
 */
int
uao_pgput(struct uvm_object *uobj, uint64_t start, uint64_t stop, int flags)
{
	struct uvm_aobj *aobj = aobj_of(uobj);
	bool by_list;

	if (flags & PGO_WHOLEOBJ) {
		start = 0;
		stop = (uint64_t)aobj->ao_pages << PAGE_SHIFT;
		by_list = true;
	} else {
		start = trunc_page(start);
		stop = round_page(stop);
		if (stop > ((uint64_t)aobj->ao_pages << PAGE_SHIFT)) {
			printf("uao_flush: strange, got an out of range flush (fixed)\n");
			stop = (uint64_t)aobj->ao_pages << PAGE_SHIFT;
		}
		// Walks the page list unless the range is small beside the resident count. With 100
		// resident pages, a range of 25 pages uses the list (100 <= 100) and one of 24 looks up
		// each offset.
		by_list = (uint64_t)uobj->uo_npages <= ((stop - start) >> PAGE_SHIFT) * 4;
	}
	if ((flags & (PGO_DEACTIVATE | PGO_FREE)) == 0)
		return 0;

	struct vm_page curmp{}, endmp{};
	struct lwp *l = curlwp;
	struct vm_page *pg = nullptr, *nextpg = nullptr;
	uint64_t curoff = start;
	if (by_list) {
		curmp.uobject = endmp.uobject = uobj;
		// No range reaches this offset, so another walk of the same list steps over these markers
		// in its range test.
		curmp.offset = endmp.offset = (uint64_t)-1;
		curmp.flags = endmp.flags = PG_BUSY;
		/* The marker leaves the list before the function returns (below). */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
		tailq_insert_tail(&uobj->memq, &endmp, &vm_page::listq);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
		if (l != nullptr) {
			l->l_holdcnt++;
			if ((l->l_flag & L_INMEM) == 0)
				uvm_swapin(l);
		}
		pg = tailq_first(&uobj->memq);
	}

	for (;;) {
		if (by_list) {
			if (pg == &endmp)
				break;
			// Read before the page is handled, since freeing it takes it off the list.
			nextpg = tailq_next(pg, &vm_page::listq);
			if (pg->offset < start || pg->offset >= stop) {
				pg = nextpg;
				continue;
			}
		} else {
			if (curoff >= stop)
				break;
			pg = uvm_pagelookup(uobj, curoff);
			curoff += PAGE_SIZE;
			if (pg == nullptr)
				continue;
		}

		switch (flags & (PGO_CLEANIT | PGO_FREE | PGO_DEACTIVATE)) {
		case PGO_DEACTIVATE:
		case PGO_CLEANIT | PGO_DEACTIVATE:
		case PGO_CLEANIT | PGO_FREE:
			uao_deactivate(pg);
			break;
		case PGO_FREE:
			// Other holders still need the contents, so the free becomes a deactivation.
			if (uobj->uo_refcnt > 1) {
				uao_deactivate(pg);
				break;
			}
			if (pg->loan_count != 0 || pg->wire_count != 0)
				break;
			pmap_page_protect(pg, VM_PROT_NONE);
			if (pg->flags & PG_BUSY) {
				pg->flags |= PG_WANTED;
				if (by_list) {
					// The marker holds the position while pg may vanish. After the sleep its
					// successor is pg again, if still there, or the page that followed.
					tailq_insert_before(pg, &curmp, &vm_page::listq);
					ltsleep(pg, PVM, "uao_put", 0, nullptr);
					nextpg = tailq_next(&curmp, &vm_page::listq);
					tailq_remove(&uobj->memq, &curmp, &vm_page::listq);
					pg = nextpg;
				} else {
					ltsleep(pg, PVM, "uao_put", 0, nullptr);
					curoff -= PAGE_SIZE;	/* the same offset again */
				}
				continue;
			}
			// Both copies go, so a later get finds slot 0 and returns a zeroed page. This must
			// precede uvm_pagefree, as it reads pg->offset.
			uao_dropswap(uobj, (int)(pg->offset >> PAGE_SHIFT));
			uvm_pagefree(pg);
			break;
		default:
			break;
		}
		if (by_list)
			pg = nextpg;
	}

	if (by_list) {
		tailq_remove(&uobj->memq, &endmp, &vm_page::listq);
		if (l != nullptr)
			l->l_holdcnt--;
	}
	return 0;
}

namespace {
/* Brings one page back from swap; true only when swap-off must fail. */
bool uao_swapin_page(struct uvm_aobj *aobj, int pageidx)
{
	struct vm_page *pg = nullptr;
	int rv = uao_get_unlocked(&aobj->u_obj, (uint64_t)pageidx << PAGE_SHIFT, &pg, 1, 0, 0,
	    true);
	if (rv == EIO || rv == ERESTART)
		return false;	/* skipped: the page keeps its slot */
	if (rv != 0)
		return true;
	// The slot is released only after the data is in memory. Clearing PG_CLEAN below then makes
	// the page daemon write the page out again before reusing it.
	uao_dropswap(&aobj->u_obj, pageidx);
	if (pg->wire_count == 0)
		uvm_pagedeactivate(pg);
	if (pg->flags & PG_WANTED)
		wakeup(pg);
	/* Only in memory now, and dirty. */
	pg->flags &= ~(PG_WANTED | PG_BUSY | PG_CLEAN | PG_FAKE);
	return false;
}

// Brings in the pages whose slot lies in [startslot, endslot); true means swap-off must fail. The
// array stays put across sleeps, so that scan simply continues.
bool uao_swapin_range(struct uvm_aobj *aobj, int startslot, int endslot)
{
	if (aobj->ao_flags & UAO_FLAG_SWAPLESS)
		return false;	/* no slot table: nothing in swap */
	if (!uses_hash(aobj)) {
		for (int i = 0; i < aobj->ao_pages; i++) {
			int slot = aobj->ao_slots[i];
			if (slot < startslot || slot >= endslot)
				continue;
			if (uao_swapin_page(aobj, i))
				return true;
		}
		return false;
	}
restart:
	for (int b = (int)aobj->ao_slothashmask; b >= 0; b--) {
		for (struct uao_slotcluster *c = list_first(&aobj->ao_slothash[b]); c != nullptr;
		    c = list_next(c, &uao_slotcluster::list)) {
			for (int j = 0; j < UAO_SWHASH_CLUSTER_SIZE; j++) {
				int slot = c->slots[j];
				if (slot < startslot || slot >= endslot)
					continue;
				if (uao_swapin_page(aobj, (int)(c->tag * UAO_SWHASH_CLUSTER_SIZE) + j))
					return true;
				// Dropping the slot may have freed c, and the page-in may have slept while chains
				// changed. Finished pages no longer match the range, so the rescan moves on.
				goto restart;	/* the cluster may be gone */
			}
		}
	}
	return false;
}
} // namespace

// Returns 1 at the first object that cannot be brought in, else 0.
int
uao_swap_off(int startslot, int endslot)
{
	struct uvm_aobj *aobj = list_first(&uao_objects);
	while (aobj != nullptr) {
		/* The reference keeps the object while the page-ins sleep. */
		uao_reference_locked(&aobj->u_obj);
		if (uao_swapin_range(aobj, startslot, endslot)) {
			uao_detach_locked(&aobj->u_obj);
			return 1;
		}
		// Fetched before the detach, which may drop the last reference and free aobj.
		struct uvm_aobj *next = list_next(aobj, &uvm_aobj::ao_link);
		uao_detach_locked(&aobj->u_obj);
		aobj = next;
	}
	return 0;
}

// Forgets the page's slot and gives it back to swap; it does nothing if there is none, so swapless
// objects may be passed too.
void
uao_dropswap(struct uvm_object *uobj, int pageidx)
{
	int old = uao_set_swslot(uobj, pageidx, 0);
	if (old != 0)
		uvm_swap_free(old, 1);
}

KERNEL_END

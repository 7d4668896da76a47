// Physical pages: the page records and free lists,
// allocation with the kernel and daemon reserves, freeing (loaned pages too), the paging
// queues, object membership and the page hash, and idle-loop zeroing.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/kernel.h"
#include "kern/sched.h"
#include "kern/vnode.h"
#include "machine/intr.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

// Keeps a record for each physical page frame and moves the records between free lists, paging
// queues and owners. uvm_page_init must run first: it builds the records and feeds usable frames
// through uvm_pagefree. uvm_pagealloc_strat takes a page off a free list and returns it busy; its
// user later calls uvm_page_unbusy, and uvm_pagefree puts it back. An owned page belongs to an
// object, found through the page hash, or to an anon. The free lists and their counters are
// changed under uvm_lock_fpageq, which raises the interrupt level.
KERNEL_BEGIN

MALLOC_DEFINE(M_VMPAGE, "VM page", "VM page");

// The one hash bucket used from start-up on, while the table has size 1 and mask 0.
pglist boot_bucket;

namespace {

struct proc *current_proc(void)
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

// Looks through the colours in a ring from *colorp, trying both queues of a colour before the
// next, so the right colour matters more than the right zero state. With four colours and a start
// of 2 the order is 2, 3, 0, 1. *colorp changes only when another colour had to serve. The caller
// holds the free-queue lock.
struct vm_page *uvm_pagealloc_freelist(struct free_bucket *pgfl, int *colorp, int try1, int try2)
{
	int color = *colorp, trycolor = color;
	do {
		pglist *q = &pgfl[color].pgfl_queues[try1];
		struct vm_page *pg = tailq_first(q);
		if (pg == nullptr) {
			q = &pgfl[color].pgfl_queues[try2];
			pg = tailq_first(q);
		}
		if (pg != nullptr) {
			tailq_remove(q, pg, &vm_page::pageq);
			uvmexp.free--;
			if (pg->flags & PG_ZERO)
				uvmexp.zeroed--;
			if (color == trycolor)
				uvmexp.color_hits++;
			else {
				uvmexp.color_misses++;
				*colorp = color;
			}
			return pg;
		}
		color = (color + 1) & uvmexp.color_mask;
	} while (color != trycolor);
	return nullptr;
}

} // namespace

// Pages being written out count as nearly free. Below freemin the daemon is always woken; between
// freemin and the target only if the inactive queue is short as well.
void
uvm_wake_daemon_if_low(void)
{
	if (uvmexp.free + uvmexp.paging < uvmexp.freemin ||
	    (uvmexp.free + uvmexp.paging < uvmexp.free_target &&
	    uvmexp.inactive < uvmexp.inactive_target))
		wakeup(&uvm.daemon_chan);
}

void
uvm_page_freebuckets_init(struct free_bucket *b, int n)
{
	for (int i = 0; i < n; i++)
		for (int q = 0; q < PGFL_NQUEUES; q++)
			tailq_init(&b[i].pgfl_queues[q]);
}

void
uvm_page_init(vaddr_t *kvm_startp, vaddr_t *kvm_endp)
{
	tailq_init(&uvm.active_queue);
	tailq_init(&uvm.inactive_queue);
	tailq_init(&boot_bucket);
	uvm.page_hash = &boot_bucket;
	uvm.page_hash_size = 1;
	uvm.page_hash_mask = 0;

	if (vm_nphysseg == 0)
		panic("uvm_page_bootstrap: no memory pre-allocated");

	uint32_t npages = 0;
	for (int i = 0; i < vm_nphysseg; i++)
		npages += vm_physmem[i].end - vm_physmem[i].start;
	if (uvmexp.colors == 0)
		uvmexp.colors = 1;
	// The mask works only if the number of colours is a power of two.
	uvmexp.color_mask = uvmexp.colors - 1;

	uint32_t pagecount = uvm_page_nrecords(npages, sizeof(struct vm_page));
	size_t bucketbytes = sizeof(struct free_bucket) * (size_t)uvmexp.colors * VM_NFREELIST;
	// One boot allocation holds the buckets of all free lists, followed by the page records.
	char *mem = (char *)uvm_pageboot_alloc(bucketbytes + pagecount * sizeof(struct vm_page));
	struct free_bucket *buckets = (struct free_bucket *)mem;
	for (int fl = 0; fl < VM_NFREELIST; fl++) {
		uvm.free_lists[fl] = &buckets[fl * uvmexp.colors];
		uvm_page_freebuckets_init(uvm.free_lists[fl], uvmexp.colors);
	}
	struct vm_page *pagearray = (struct vm_page *)(mem + bucketbytes);
	// The loop below hands these records to uvm_pagefree, which must see no owner, loan, wiring or
	// queue flags.
	memset(pagearray, 0, pagecount * sizeof(struct vm_page));

	for (int lcv = 0; lcv < vm_nphysseg; lcv++) {
		struct vm_physseg *seg = &vm_physmem[lcv];
		uint32_t n = seg->end - seg->start;
		if (n > pagecount)
			panic("uvm_page_init: page records do not cover segment %d", lcv);
		seg->pages = pagearray;
		pagearray += n;
		pagecount -= n;
		seg->last_page = seg->pages + (n - 1);
		for (uint32_t i = 0; i < n; i++) {
			struct vm_page *pg = &seg->pages[i];
			uint32_t frame = seg->start + i;
			pg->pa = frame << PAGE_SHIFT;
			// Frames outside the available range get a record, so they can be looked up by
			// address, but never enter a free list.
			if (frame >= seg->avail_lo && frame < seg->avail_hi) {
				uvmexp.vmpages++;
				uvm_pagefree(pg);
			}
		}
	}

	*kvm_startp = round_page(uvm_boot_vstart);
	*kvm_endp = trunc_page(uvm_boot_vend);

	// These two reserves are page counts; uvm_pagealloc_strat compares the free count with them.
	uvmexp.daemon_reserve = 1;
	uvmexp.kernel_reserve = 5;
	uvmexp.anon_min_pct = 10;
	uvmexp.exec_min_pct = 5;
	uvmexp.file_min_pct = 10;
	uvmexp.anon_max_pct = 80;
	uvmexp.exec_max_pct = 30;
	uvmexp.file_max_pct = 50;
	// Percentages become fractions of 256, rounded down: 10 gives 25 and 80 gives 204.
	uvmexp.anon_min = uvmexp.anon_min_pct * 256 / 100;
	uvmexp.exec_min = uvmexp.exec_min_pct * 256 / 100;
	uvmexp.file_min = uvmexp.file_min_pct * 256 / 100;
	uvmexp.anon_max = uvmexp.anon_max_pct * 256 / 100;
	uvmexp.exec_max = uvmexp.exec_max_pct * 256 / 100;
	uvmexp.file_max = uvmexp.file_max_pct * 256 / 100;

	uvm.idle_zero = vm_page_zero_enable;
	// From now on uvm_page_recolor must move pages to new buckets; before this it only notes the
	// count for uvm_page_init.
	uvm.init_done = 1;
}

// The number of colours can only grow, so colour indexes saved elsewhere, such as next_color, stay
// within the new arrays. Failing to get memory leaves the old colours in use.
void
uvm_page_recolor(int newncolors)
{
	if (uvmexp.colors >= newncolors)
		return;
	if (!uvm.init_done) {
		uvmexp.colors = newncolors;
		return;
	}

	size_t bucketcount = (size_t)newncolors * VM_NFREELIST;
	struct free_bucket *bucketarray = (struct free_bucket *)malloc(
	    bucketcount * sizeof(struct free_bucket), M_VMPAGE, M_NOSLEEP);
	if (bucketarray == nullptr) {
		printf("WARNING: unable to allocate %ld page color buckets\n", (long)bucketcount);
		return;
	}

	int s = uvm_lock_fpageq();
	// Tested again under the lock, as the count may have been raised since the first test.
	if (uvmexp.colors >= newncolors) {
		uvm_unlock_fpageq(s);
		free(bucketarray, M_VMPAGE);
		return;
	}
	// The buckets of all free lists are one allocation, and list 0 starts it, so this is the
	// pointer to free.
	struct free_bucket *oldbucketarray = uvm.free_lists[0];
	int oldncolors = uvmexp.colors;
	uvmexp.colors = newncolors;
	uvmexp.color_mask = newncolors - 1;
	for (int fl = 0; fl < VM_NFREELIST; fl++) {
		struct free_bucket *newb = &bucketarray[fl * newncolors];
		struct free_bucket *oldb = uvm.free_lists[fl];
		uvm_page_freebuckets_init(newb, newncolors);
		for (int c = 0; c < oldncolors; c++)
			for (int q = 0; q < PGFL_NQUEUES; q++) {
				struct vm_page *pg;
				while ((pg = tailq_first(&oldb[c].pgfl_queues[q])) != nullptr) {
					tailq_remove(&oldb[c].pgfl_queues[q], pg, &vm_page::pageq);
					// The colour is the low bits of the frame number: frame 6 has colour 0 with
					// two colours and colour 2 with four.
					int nc = (int)((pg->pa >> PAGE_SHIFT) & (uint32_t)uvmexp.color_mask);
					tailq_insert_tail(&newb[nc].pgfl_queues[q], pg, &vm_page::pageq);
				}
			}
		uvm.free_lists[fl] = newb;
	}
	/* The first buckets came from boot memory and cannot be given back. */
	if (uvm_recolored)
		free(oldbucketarray, M_VMPAGE);
	uvm_recolored = true;
	uvm_unlock_fpageq(s);
}

// Returns a busy page owned by obj or anon, or null when the reserves or the lists forbid it; it
// never sleeps, and a caller may use uvm_wait and try again.
struct vm_page *
uvm_pagealloc_strat(struct uvm_object *obj, uint64_t off, struct anon *anon, int flags,
    int strat, int free_list)
{
	KASSERT(obj == nullptr || anon == nullptr);
	KASSERT((off & PAGE_MASK) == 0);

	int s = uvm_lock_fpageq();
	int color = uvm.next_color;

	// Done before the reserve test, so that even a refused request sets the daemon going.
	uvm_wake_daemon_if_low();

	bool use_reserve = (flags & UVM_PGA_RESERVEOK) ||
	    (obj != nullptr && UVM_OBJ_IS_KERN_OBJECT(obj));
	// With reserves of 5 and 1, ordinary requests need at least 6 free pages, and reserve users at
	// least 2. The last page is left to the page daemon, which must also be entitled to the
	// reserve. The null test keeps a missing current process from matching a daemon not yet
	// started.
	if ((uvmexp.free <= uvmexp.kernel_reserve && !use_reserve) ||
	    (uvmexp.free <= uvmexp.daemon_reserve &&
	    !(use_reserve && current_proc() == uvm.daemon_proc && uvm.daemon_proc != nullptr))) {
		uvm_unlock_fpageq(s);
		return nullptr;
	}

	int try1, try2;
	// Each kind of request prefers its own queue, which saves zeroed pages for those who need
	// them, but takes the other before failing.
	if (flags & UVM_PGA_ZEROFILL) {
		try1 = PGFL_ZEROS;
		try2 = PGFL_UNKNOWN;
	} else {
		try1 = PGFL_UNKNOWN;
		try2 = PGFL_ZEROS;
	}

	struct vm_page *pg = nullptr;
	switch (strat) {
	case UVM_PGA_STRAT_ANY:
	case UVM_PGA_STRAT_PREFER:
		// The preferred list is tried first, and the loop over all lists follows only if it was
		// empty.
		if (strat == UVM_PGA_STRAT_PREFER) {
			KASSERT(free_list >= 0 && free_list < VM_NFREELIST);
			pg = uvm_pagealloc_freelist(uvm.free_lists[free_list], &color, try1, try2);
			if (pg != nullptr)
				break;
		}
		for (int fl = 0; fl < VM_NFREELIST && pg == nullptr; fl++)
			pg = uvm_pagealloc_freelist(uvm.free_lists[fl], &color, try1, try2);
		break;
	case UVM_PGA_STRAT_ONLYLIST:
		KASSERT(free_list >= 0 && free_list < VM_NFREELIST);
		pg = uvm_pagealloc_freelist(uvm.free_lists[free_list], &color, try1, try2);
		break;
	default:
		panic("uvm_pagealloc_strat: bad strat %d", strat);
	}
	if (pg == nullptr) {
		uvm_unlock_fpageq(s);
		return nullptr;
	}

	// Moving on one colour per allocation spreads successive pages over the cache.
	uvm.next_color = (color + 1) & uvmexp.color_mask;
	// Zeroing waits until the lock is dropped, so interrupts are not held off for a whole page.
	bool zeroit = false;
	if (flags & UVM_PGA_ZEROFILL) {
		if (pg->flags & PG_ZERO)
			uvmexp.zero_hits++;
		else {
			uvmexp.zero_misses++;
			zeroit = true;
		}
	}
	uvm_unlock_fpageq(s);

	pg->offset = off;
	pg->uobject = obj;
	pg->uanon = anon;
	// The assignment also drops PG_ZERO, since the new owner may write to the page. PG_BUSY keeps
	// others away until uvm_page_unbusy.
	pg->flags = PG_BUSY | PG_CLEAN | PG_FAKE;
	if (anon != nullptr) {
		anon->an_page = pg;
		pg->pqflags = PQ_ANON;
		uvmexp.anon_pages++;
	} else {
		pg->pqflags = 0;
		// The insertion reads uobject and offset from the page, so both are set above.
		if (obj != nullptr)
			uvm_pageobj_insert(pg, nullptr);
	}
	pg->loan_count = 0;
	pg->wire_count = 0;
	if (flags & UVM_PGA_ZEROFILL) {
		// Zeros made here exist nowhere in backing store, so the page must not pass for clean.
		pg->flags &= (uint16_t)~PG_CLEAN;
		if (zeroit)
			pmap_zero_page(pg->pa);
	}
	return pg;
}

// A page with outstanding loans loses its owner here but is not put on a free list until the last
// borrower frees it. A free page needs no owner, queue or wiring, so all three are undone first.
void
uvm_pagefree(struct vm_page *pg)
{
	KASSERT((pg->flags & PG_PAGEOUT) == 0);

	if (pg->loan_count) {
		KASSERT(pg->wire_count == 0);
		if (pg->uobject != nullptr) {
			uvm_pageobj_remove(pg);
			pg->flags &= (uint16_t)~PG_CLEAN;
		} else if (pg->uanon != nullptr) {
			// PQ_ANON means the anon owns the page. Without it the anon was only a borrower, so
			// its loan ends here.
			if (pg->pqflags & PQ_ANON) {
				pg->pqflags &= (uint16_t)~PQ_ANON;
				uvmexp.anon_pages--;
			} else
				pg->loan_count--;
			pg->uanon->an_page = nullptr;
			pg->uanon = nullptr;
		}
		if (pg->flags & PG_WANTED)
			wakeup(pg);
		pg->flags &= (uint16_t)~(PG_WANTED | PG_BUSY | PG_RELEASED | PG_PAGER1);
		// Borrowers remain, so the page only leaves the paging queues. With no loan left, control
		// goes on to the normal freeing below.
		if (pg->loan_count) {
			uvm_pagedequeue(pg);
			return;
		}
	}

	if (pg->uobject != nullptr)
		uvm_pageobj_remove(pg);
	else if (pg->uanon != nullptr) {
		pg->uanon->an_page = nullptr;
		pg->uanon = nullptr;
		if (pg->pqflags & PQ_ANON)
			uvmexp.anon_pages--;
	}
	uvm_pagedequeue(pg);
	// uvmexp.wired counts pages, not wirings, so it drops by one whatever wire_count was.
	if (pg->wire_count) {
		pg->wire_count = 0;
		uvmexp.wired--;
	}

	int s = uvm_lock_fpageq();
	uvm_pagefree_enqueue(pg);
	uvm_unlock_fpageq(s);
}

// The caller holds the free-queue lock. A page still marked PG_ZERO joins the zeroed queue, so the
// flag must be set only if its contents really are zero.
void
uvm_pagefree_enqueue(struct vm_page *pg)
{
	int fl = uvm_page_lookup_freelist(pg);
	int color = (int)((pg->pa >> PAGE_SHIFT) & (uint32_t)uvmexp.color_mask);
	int q = (pg->flags & PG_ZERO) ? PGFL_ZEROS : PGFL_UNKNOWN;
	pg->pqflags = PQ_FREE;
	// Going in at the head, the page freed last is the first to be handed out again.
	tailq_insert_head(&uvm.free_lists[fl][color].pgfl_queues[q], pg, &vm_page::pageq);
	uvmexp.free++;
	if (pg->flags & PG_ZERO)
		uvmexp.zeroed++;
	// At least one free page is not zeroed, so the idle loop has work again.
	if (uvmexp.zeroed < uvmexp.free)
		uvm.idle_zero = vm_page_zero_enable;
}

void
uvm_page_unbusy(struct vm_page **pgs, int npgs)
{
	for (int i = 0; i < npgs; i++) {
		struct vm_page *pg = pgs[i];
		if (pg == nullptr || pg == PGO_DONTCARE)
			continue;
		KASSERT(pg->flags & PG_BUSY);
		KASSERT((pg->flags & PG_PAGEOUT) == 0);
		if (pg->flags & PG_WANTED)
			wakeup(pg);
		// Someone let go of the page while it was busy; the freeing put off then happens now.
		if (pg->flags & PG_RELEASED) {
			KASSERT(pg->uobject != nullptr ||
			    (pg->uanon != nullptr && pg->uanon->an_ref > 0));
			pg->flags &= (uint16_t)~PG_RELEASED;
			uvm_pagefree(pg);
		} else
			pg->flags &= (uint16_t)~(PG_WANTED | PG_BUSY);
	}
}

// The caller sets the page's uobject and offset first, as they choose the hash bucket. The
// object's list, its page count and the usage counters change together here, and
// uvm_pageobj_remove undoes them all.
void
uvm_pageobj_insert(struct vm_page *pg, struct vm_page *after)
{
	struct uvm_object *uobj = pg->uobject;
	KASSERT((pg->flags & PG_TABLED) == 0);
	KASSERT(after == nullptr || ((after->flags & PG_TABLED) && after->uobject == uobj));

	pglist *buck = &uvm.page_hash[uvm_pagehash(uobj, pg->offset, uvm.page_hash_mask)];
	tailq_insert_tail(buck, pg, &vm_page::hashlink);

	if (UVM_OBJ_IS_VNODE(uobj)) {
		struct vnode *vp = reinterpret_cast<struct vnode *>(uobj);
		// The first page of a vnode takes a hold on it, which uvm_pageobj_remove drops with the
		// last page.
		if (uobj->uo_npages == 0)
			vholdl(vp);
		// Removal picks its counter by the same flag, so whoever changes the flag must move the
		// vnode's pages from one counter to the other.
		if (vp->v_flag & VEXECMAP)
			uvmexp.exec_pages++;
		else
			uvmexp.file_pages++;
	} else if (UVM_OBJ_IS_AOBJ(uobj))
		uvmexp.anon_pages++;

	if (after != nullptr)
		tailq_insert_after(&uobj->memq, after, pg, &vm_page::listq);
	else
		tailq_insert_tail(&uobj->memq, pg, &vm_page::listq);
	pg->flags |= PG_TABLED;
	uobj->uo_npages++;
}

void
uvm_pageobj_remove(struct vm_page *pg)
{
	struct uvm_object *uobj = pg->uobject;
	KASSERT(pg->flags & PG_TABLED);

	pglist *buck = &uvm.page_hash[uvm_pagehash(uobj, pg->offset, uvm.page_hash_mask)];
	tailq_remove(buck, pg, &vm_page::hashlink);

	if (UVM_OBJ_IS_VNODE(uobj)) {
		struct vnode *vp = reinterpret_cast<struct vnode *>(uobj);
		if (vp->v_flag & VEXECMAP)
			uvmexp.exec_pages--;
		else
			uvmexp.file_pages--;
		// Tested before the count is lowered, so 1 means this is the last page.
		if (uobj->uo_npages == 1)
			holdrelel(vp);
	} else if (UVM_OBJ_IS_AOBJ(uobj))
		uvmexp.anon_pages--;

	tailq_remove(&uobj->memq, pg, &vm_page::listq);
	uobj->uo_npages--;
	pg->flags &= (uint16_t)~PG_TABLED;
	pg->uobject = nullptr;
}

struct vm_page *
uvm_pagelookup(struct uvm_object *obj, uint64_t off)
{
	pglist *buck = &uvm.page_hash[uvm_pagehash(obj, off, uvm.page_hash_mask)];
	for (struct vm_page *pg = tailq_first(buck); pg != nullptr;
	    pg = tailq_next(pg, &vm_page::hashlink))
		if (pg->uobject == obj && pg->offset == off) {
			KASSERT(obj->uo_npages != 0);
			// A page being released or paged out must be busy, so a caller who finds it knows to
			// wait.
			KASSERT((pg->flags & (PG_RELEASED | PG_PAGEOUT)) == 0 ||
			    (pg->flags & PG_BUSY) != 0);
			return pg;
		}
	return nullptr;
}

// With a null newobj the page is only taken out of its old object.
void
uvm_pagerealloc(struct vm_page *pg, struct uvm_object *newobj, uint64_t newoff)
{
	if (pg->uobject != nullptr)
		uvm_pageobj_remove(pg);
	if (newobj != nullptr) {
		pg->uobject = newobj;
		pg->offset = newoff;
		uvm_pageobj_insert(pg, nullptr);
	}
}

void
uvm_pagereplace(struct vm_page *oldpg, struct vm_page *newpg)
{
	KASSERT((oldpg->flags & PG_TABLED) != 0);
	KASSERT(oldpg->uobject != nullptr);
	KASSERT((newpg->flags & PG_TABLED) == 0);
	KASSERT(newpg->uobject == nullptr);

	newpg->uobject = oldpg->uobject;
	newpg->offset = oldpg->offset;
	// The new page goes in first because the old one marks its place in the object's list. It also
	// keeps the page count above zero, so a vnode's hold is not dropped in between. The old page
	// is left without an owner for the caller to deal with.
	uvm_pageobj_insert(newpg, oldpg);
	uvm_pageobj_remove(oldpg);
}

// Does nothing for a page on neither queue, as wired pages are.
void
uvm_pagedequeue(struct vm_page *pg)
{
	if (pg->pqflags & PQ_ACTIVE) {
		tailq_remove(&uvm.active_queue, pg, &vm_page::pageq);
		pg->pqflags &= (uint16_t)~PQ_ACTIVE;
		uvmexp.active--;
	} else if (pg->pqflags & PQ_INACTIVE) {
		tailq_remove(&uvm.inactive_queue, pg, &vm_page::pageq);
		pg->pqflags &= (uint16_t)~PQ_INACTIVE;
		uvmexp.inactive--;
	}
}

void
uvm_pagewire(struct vm_page *pg)
{
	// Only the first wiring takes the page off the paging queues; later ones just count, and each
	// needs its own uvm_pageunwire.
	if (pg->wire_count == 0) {
		uvm_pagedequeue(pg);
		uvmexp.wired++;
	}
	pg->wire_count++;
}

void
uvm_pageunwire(struct vm_page *pg)
{
	KASSERT(pg->wire_count != 0);
	pg->wire_count--;
	if (pg->wire_count == 0) {
		tailq_insert_tail(&uvm.active_queue, pg, &vm_page::pageq);
		pg->pqflags |= PQ_ACTIVE;
		uvmexp.active++;
		uvmexp.wired--;
	}
}

void
uvm_pagedeactivate(struct vm_page *pg)
{
	if (pg->pqflags & PQ_ACTIVE) {
		tailq_remove(&uvm.active_queue, pg, &vm_page::pageq);
		pg->pqflags &= (uint16_t)~PQ_ACTIVE;
		uvmexp.active--;
	}
	if ((pg->pqflags & PQ_INACTIVE) == 0) {
		KASSERT(pg->wire_count == 0);
		tailq_insert_tail(&uvm.inactive_queue, pg, &vm_page::pageq);
		pg->pqflags |= PQ_INACTIVE;
		uvmexp.inactive++;
	}
}

// A page already active moves to the tail, which makes it the last to be scanned. A wired page
// stays off the queues.
void
uvm_pageactivate(struct vm_page *pg)
{
	uvm_pagedequeue(pg);
	if (pg->wire_count == 0) {
		tailq_insert_tail(&uvm.active_queue, pg, &vm_page::pageq);
		pg->pqflags |= PQ_ACTIVE;
		uvmexp.active++;
	}
}

void
uvm_pagezero(struct vm_page *pg)
{
	pg->flags &= (uint16_t)~PG_CLEAN;
	pmap_zero_page(pg->pa);
}

void
uvm_pagecopy(struct vm_page *src, struct vm_page *dst)
{
	dst->flags &= (uint16_t)~PG_CLEAN;
	pmap_copy_page(src->pa, dst->pa);
}

// Null for an address outside the known memory segments.
struct vm_page *
PHYS_TO_VM_PAGE(paddr_t pa)
{
	int off;
	int seg = vm_physseg_find((uint32_t)(pa >> PAGE_SHIFT), &off);
	return seg < 0 ? nullptr : &vm_physmem[seg].pages[off];
}

int
uvm_page_lookup_freelist(struct vm_page *pg)
{
	int seg = vm_physseg_find(pg->pa >> PAGE_SHIFT, nullptr);
	KASSERT(seg != -1);
	return (int)vm_physmem[seg].free_list;
}

// Works through the colours from where it last stopped, for one full round at most, and gives up
// as soon as a process can run.
void
uvm_pageidlezero(void)
{
	int s = uvm_lock_fpageq();
	int firstbucket = uvm_idle_zero_next;
	do {
		if (sched_whichqs != 0)
			break;
		if (uvmexp.zeroed >= uvmexp.free) {
			uvm.idle_zero = 0;
			break;
		}
		for (int fl = 0; fl < VM_NFREELIST; fl++) {
			struct free_bucket *b = &uvm.free_lists[fl][uvm_idle_zero_next];
			struct vm_page *pg;
			while ((pg = tailq_first(&b->pgfl_queues[PGFL_UNKNOWN])) != nullptr) {
				if (sched_whichqs != 0) {
					uvm_unlock_fpageq(s);
					return;
				}
				// Off the list and out of the free count, the page cannot be allocated while it is
				// zeroed with the lock dropped.
				tailq_remove(&b->pgfl_queues[PGFL_UNKNOWN], pg, &vm_page::pageq);
				uvmexp.free--;
				uvm_unlock_fpageq(s);
				pmap_zero_page(pg->pa);
				pg->flags |= PG_ZERO;
				s = uvm_lock_fpageq();
				tailq_insert_head(&b->pgfl_queues[PGFL_ZEROS], pg, &vm_page::pageq);
				uvmexp.free++;
				// The page came from the queue of unzeroed pages, so only now does it count as
				// zeroed.
				uvmexp.zeroed++;
			}
		}
		uvm_idle_zero_next = (uvm_idle_zero_next + 1) & uvmexp.color_mask;
	} while (uvm_idle_zero_next != firstbucket);
	uvm_unlock_fpageq(s);
}

// Raising the interrupt level is the whole lock on a single processor. The value returned must go
// back to uvm_unlock_fpageq, and nested use restores the outer level.
int
uvm_lock_fpageq(void)
{
	return spltty();
}

void
uvm_unlock_fpageq(int s)
{
	splx(s);
}

/* The free-memory wait of threads that could not get a page; the page daemon ends it. */
int uvm_extrapages;

// Returning does not mean that a page was obtained, so the caller must try its allocation again.
void
uvm_wait(const char *wmsg)
{
	/* Before the daemon runs (early start-up, test images) nothing would ever wake us. */
	if (uvm.daemon_proc == nullptr)
		panic("uvm_wait: no free page and no page daemon (%s)", wmsg);
	// A timeout of 0 sleeps until someone wakes the channel.
	int timo = 0;
	int s = uvm_lock_fpageq();
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	if (p != nullptr && p == uvm.daemon_proc && uvmexp.paging == 0) {
		/* Nothing in flight will free a page for the daemon: poll instead. */
		printf("pagedaemon: deadlock detected!\n");
		// An eighth of a second; with hz at 100 this is 12 ticks.
		timo = hz >> 3;
	}
	// The level stays raised until tsleep has queued the thread, so a wakeup from an interrupt
	// cannot slip in between.
	wakeup(&uvm.daemon_chan);
	(void)tsleep(&uvmexp.free, PVM, wmsg, timo);
	uvm_unlock_fpageq(s);
}

KERNEL_END

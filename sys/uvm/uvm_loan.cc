// Page loaning: user ranges and object pages lent to the kernel or to anons, the loans'
// return, breaking a loan for the owner, and the zero-page object. The zero page is never
// freed while the system runs.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/errno.h"
#include "kern/sched.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

// uvm_loan walks a user range entry by entry and uvm_loanuobjpages fetches object pages in chunks;
// both fill an array that uvm_unloan takes back, with flags telling pages from anons. For each
// user page loan_entryrange tries the anon layer, then the object, then the shared zero page.
// loan_count counts a page's borrowers, among them an anon that borrows an object's page. Loaned
// pages lose write access, and uvm_loanbreak gives an object its own copy while the borrowers keep
// the old page.
KERNEL_BEGIN

const struct uvm_pagerops loanzero_pager = {
	nullptr, nullptr, nullptr, nullptr, nullptr, loanzero_put,
};

struct uvm_object loanzero_object;

void
uvm_loan_init(void)
{
	tailq_init(&loanzero_object.memq);
	loanzero_object.uo_npages = 0;
	loanzero_object.pgops = &loanzero_pager;
}

namespace {

// A loan to an anon is a plain reference, so returning the last one frees the anon.
void unloan_anons(struct anon **aloans, int nanons)
{
	for (int i = 0; i < nanons; i++)
		if (--aloans[i]->an_ref == 0)
			uvm_anfree(aloans[i]);
}

void unloan_pages(struct vm_page **ploans, int npages)
{
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = ploans[i];
		KASSERT(pg->loan_count > 0);
		pg->loan_count--;
		/* The object let go of a page an anon borrowed: the anon owns it now. */
		if (pg->uobject == nullptr && pg->uanon != nullptr && (pg->pqflags & PQ_ANON) == 0) {
			// The anon's own loan ends as it becomes the owner. With one kernel loan and one anon
			// loan, the count goes from 2 to 1 above and to 0 here, and the page is then activated
			// rather than freed.
			KASSERT(pg->loan_count > 0);
			pg->loan_count--;
			pg->pqflags |= PQ_ANON;
			uvmexp.anon_pages++;
		}
		// At zero an ownerless page is freed. A count of one with both object and anon set is the
		// anon's loan: no kernel loan is left to keep the page off the paging queues.
		if (pg->loan_count == 0) {
			if (pg->uobject == nullptr && pg->uanon == nullptr) {
				KASSERT((pg->flags & PG_BUSY) == 0);
				uvm_pagefree(pg);
			} else
				uvm_pageactivate(pg);
		} else if (pg->loan_count == 1 && pg->uobject != nullptr && pg->uanon != nullptr)
			uvm_pageactivate(pg);
	}
}

/* Loans busy pages of one object to the kernel and unbusies them: 0 or EBUSY (a wired page). */
int loan_pages(struct vm_page **pgpp, int npages)
{
	int error = 0, i;
	for (i = 0; i < npages; i++) {
		struct vm_page *pg = pgpp[i];
		KASSERT(pg->uobject != nullptr && pg->uobject == pgpp[0]->uobject);
		KASSERT((pg->flags & (PG_RELEASED | PG_PAGEOUT)) == 0);
		KASSERT(pg->flags & PG_BUSY);
		if (pg->wire_count > 0) {
			error = EBUSY;
			break;
		}
		// Take write access away on the first loan, so that the owner's next write faults instead
		// of changing what the borrower sees.
		if (pg->loan_count == 0)
			pmap_page_protect(pg, VM_PROT_READ);
		pg->loan_count++;
		uvm_pagedequeue(pg);
	}
	// Every page is unbusied, loaned or not, but only the first i are unloaned. If the page at
	// index 2 of 4 is wired, all four are unbusied and two loans are returned.
	uvm_page_unbusy(pgpp, npages);
	if (error != 0)
		unloan_pages(pgpp, i);
	return error;
}

/* Each step answers 1 (one page loaned), 0 (look the entry up again) or -1 (failed, unlocked). */

int loan_fromanon(struct uvm_faultctx *ufi, void **output, int flags, struct anon *anon)
{
	struct amap *amap = ufi->entry->overlay.amap;
	// Only the reference count changes here. With an_ref at 1 the owner may still have a writable
	// mapping, which has to go before the anon is shared; a wired page cannot be treated so and
	// fails the loan.
	if (flags & UVM_LOAN_TOANON) {
		struct vm_page *pg = anon->an_page;
		if (pg != nullptr && (pg->pqflags & PQ_ANON) != 0 && anon->an_ref == 1) {
			if (pg->wire_count > 0) {
				uvmfault_unlockall(ufi, amap, nullptr, nullptr);
				return -1;
			}
			pmap_page_protect(pg, VM_PROT_READ);
		}
		anon->an_ref++;
		*output = anon;
		return 1;
	}

	// May sleep to bring the page in. After an error the locks are already gone, so these paths
	// return without unlocking.
	int error = uvmfault_anonget(ufi, amap, anon);
	if (error != 0) {
		if (error == ERESTART)
			return 0;
		if (error == EAGAIN) {
			(void)tsleep(&lbolt, PVM, "loanagain", 0);
			return 0;
		}
		return -1;
	}
	struct vm_page *pg = anon->an_page;
	if (pg->wire_count > 0) {
		KASSERT(pg->uobject == nullptr);
		uvmfault_unlockall(ufi, amap, nullptr, nullptr);
		return -1;
	}
	if (pg->loan_count == 0)
		pmap_page_protect(pg, VM_PROT_READ);
	pg->loan_count++;
	uvm_pagedequeue(pg);
	*output = pg;
	return 1;
}

int loan_fromobj(struct uvm_faultctx *ufi, void **output, int flags, vaddr_t va)
{
	struct amap *amap = ufi->entry->overlay.amap;
	struct uvm_object *uobj = ufi->entry->object.uvm_obj;
	// The page's offset in the object: an entry at 0x10000 with offset 0x4000 puts va 0x12000 at
	// 0x6000.
	uint64_t off = (uint64_t)ufi->entry->offset + (va - ufi->entry->start);
	struct vm_page *pg = nullptr;
	int npages = 1, error;

	if (uobj->pgops == nullptr || uobj->pgops->op_get == nullptr)
		error = EIO;
	else
		error = uobj->pgops->op_get(uobj, off, &pg, &npages, 0, VM_PROT_READ,
		    UVM_ADV_NORMAL, PGO_MAPLOCKED);
	if (error != 0 && error != EBUSY) {
		uvmfault_unlockall(ufi, amap, uobj, nullptr);
		return -1;
	}
	// The page could not be had with the maps locked. Unlock, fetch it again with PGO_SYNCIO,
	// which may sleep, and then check that the mapping still stands.
	if (error == EBUSY) {
		uvmfault_unlockall(ufi, amap, nullptr, nullptr);
		npages = 1;
		pg = nullptr;
		error = uobj->pgops->op_get(uobj, off, &pg, &npages, 0, VM_PROT_READ,
		    UVM_ADV_NORMAL, PGO_SYNCIO);
		if (error != 0) {
			if (error == EAGAIN) {
				(void)tsleep(&lbolt, PVM, "fltagain2", 0);
				return 0;
			}
			return -1;
		}
		bool locked = uvmfault_relock(ufi);
		// While unlocked, the map may have changed, the page may have been released, or an anon
		// may have appeared that now hides the object's page. In each case let go of the page and
		// have the caller look again.
		if (!locked || (pg->flags & PG_RELEASED) ||
		    (ufi->entry->overlay.amap != nullptr &&
		    amap_lookup(&ufi->entry->overlay, va - ufi->entry->start) != nullptr)) {
			if (locked)
				uvmfault_unlockall(ufi, amap, nullptr, nullptr);
			if (pg->flags & PG_WANTED)
				wakeup(pg);
			if (pg->flags & PG_RELEASED) {
				uvm_pagefree(pg);
				return 0;
			}
			uvm_pageactivate(pg);
			pg->flags &= (uint16_t)~(PG_BUSY | PG_WANTED);
			return 0;
		}
		// The page may belong to a different object from the one the entry names.
		uobj = pg->uobject;
	}

	if (flags & UVM_LOAN_TOPAGE) {
		if (loan_pages(&pg, 1) != 0) {
			uvmfault_unlockall(ufi, amap, uobj, nullptr);
			return -1;
		}
		*output = pg;
		return 1;
	}

	// A page has at most one anon, so further loans share it by reference and leave loan_count
	// alone.
	struct anon *anon = pg->uanon;
	if (anon != nullptr) {
		anon->an_ref++;
	} else {
		anon = uvm_analloc();
		if (anon != nullptr) {
			anon->an_page = pg;
			pg->uanon = anon;
			// Undo the pairing for a wired page. The reference is dropped first because uvm_anfree
			// is called on anons whose count is zero, as in unloan_anons.
			if (pg->wire_count > 0) {
				pg->uanon = nullptr;
				anon->an_page = nullptr;
				anon->an_ref--;
				uvm_anfree(anon);
				anon = nullptr;
			} else {
				if (pg->loan_count == 0)
					pmap_page_protect(pg, VM_PROT_READ);
				pg->loan_count++;
				uvm_pageactivate(pg);
			}
		}
	}
	if (pg->flags & PG_WANTED)
		wakeup(pg);
	// Reached on success and failure alike, so the page does not stay busy; waiters were woken
	// just before.
	pg->flags &= (uint16_t)~(PG_BUSY | PG_WANTED);
	if (anon == nullptr) {
		uvmfault_unlockall(ufi, amap, uobj, nullptr);
		return -1;
	}
	*output = anon;
	return 1;
}

int loan_zeropage(struct uvm_faultctx *ufi, void **output, int flags)
{
	struct amap *amap = ufi->entry->overlay.amap;
	struct vm_page *pg;
	// One page serves all zero loans and is made on first use. After a sleep the list is checked
	// again, since another thread may have added the page meanwhile.
	while ((pg = tailq_first(&loanzero_object.memq)) == nullptr) {
		pg = uvm_pagealloc(&loanzero_object, 0, nullptr, UVM_PGA_ZEROFILL);
		if (pg == nullptr) {
			uvmfault_unlockall(ufi, amap, nullptr, nullptr);
			uvm_wait("loanzero");
			if (!uvmfault_relock(ufi))
				return 0;
			continue;
		}
		pg->flags &= (uint16_t)~(PG_WANTED | PG_BUSY | PG_FAKE);
		// No borrower may write to it: every other zero loan would see the change.
		pg->flags |= PG_RDONLY;
		uvm_pageactivate(pg);
	}

	if (flags & UVM_LOAN_TOPAGE) {
		pg->loan_count++;
		uvm_pagedequeue(pg);
		*output = pg;
		return 1;
	}
	struct anon *anon = pg->uanon;
	if (anon != nullptr) {
		anon->an_ref++;
		*output = anon;
		return 1;
	}
	anon = uvm_analloc();
	if (anon == nullptr) {
		uvmfault_unlockall(ufi, amap, nullptr, nullptr);
		return -1;
	}
	anon->an_page = pg;
	pg->uanon = anon;
	pg->loan_count++;
	uvm_pageactivate(pg);
	*output = anon;
	return 1;
}

/* The pages of one entry from orig_rvaddr: how many were loaned, or -1. */
int loan_entryrange(struct uvm_faultctx *ufi, void ***output, int flags)
{
	struct uvm_map_entry *entry = ufi->entry;
	struct amap *amap = entry->overlay.amap;
	struct uvm_object *uobj = entry->object.uvm_obj;
	vaddr_t va = ufi->orig_rvaddr;
	int done = 0;

	for (vsize_t togo = ufi->len; togo > 0; togo -= PAGE_SIZE, va += PAGE_SIZE) {
		struct anon *anon = amap != nullptr ? amap_lookup(&entry->overlay, va - entry->start)
		    : nullptr;
		int rv;
		if (anon != nullptr)
			rv = loan_fromanon(ufi, *output, flags, anon);
		else if (uobj != nullptr)
			rv = loan_fromobj(ufi, *output, flags, va);
		else if (UVM_ET_ISCOPYONWRITE(entry))
			rv = loan_zeropage(ufi, *output, flags);
		else {
			uvmfault_unlockall(ufi, amap, uobj, nullptr);
			rv = -1;
		}
		if (rv < 0)
			return -1;
		// The locks are gone, but the loans made so far stand. With two pages done, uvm_loan moves
		// on by two pages and looks up the third again.
		if (rv == 0)
			return done;
		(*output)++;
		done++;
	}
	uvmfault_unlockall(ufi, amap, uobj, nullptr);
	return done;
}

} // namespace

// Fills v with one page or anon for each page of the range, in address order. It is all or
// nothing: an error returns the loans already made.
int
uvm_loan(struct vm_map *map, vaddr_t start, vsize_t len, void *v, int flags)
{
	KASSERT(((flags & UVM_LOAN_TOANON) == 0) != ((flags & UVM_LOAN_TOPAGE) == 0));
	KASSERT((map->flags & VM_MAP_INTRSAFE) == 0);
	KASSERT((start & PAGE_MASK) == 0 && (len & PAGE_MASK) == 0);

	void **result = static_cast<void **>(v), **output = result;
	int error = 0;
	while (len > 0) {
		struct uvm_faultctx ufi;
		ufi.orig_map = map;
		ufi.orig_rvaddr = start;
		ufi.orig_len = len;
		// Each pass covers one map entry at most; a pass that loans nothing repeats the lookup at
		// the same address.
		if (!uvmfault_findentry(&ufi, 0)) {
			error = ENOENT;
			break;
		}
		int rv = loan_entryrange(&ufi, &output, flags);
		if (rv < 0) {
			error = EINVAL;
			break;
		}
		start += (vaddr_t)rv * PAGE_SIZE;
		len -= (vsize_t)rv * PAGE_SIZE;
	}
	if (error != 0 && output != result)
		uvm_unloan(result, (int)(output - result), flags);
	return error;
}

void
uvm_unloan(void *v, int npages, int flags)
{
	if (flags & UVM_LOAN_TOANON)
		unloan_anons(static_cast<struct anon **>(v), npages);
	else
		unloan_pages(static_cast<struct vm_page **>(v), npages);
}

/*
 * A page found released among those a get returned ends the walk of its chunk: the run
 * before it is loaned as usual, the released page and the rest of the chunk are unbusied
 * (the unbusy frees the released page), and the chunk is fetched again from the released
 * page's offset into its own array position. So no page stays busy, none is loaned twice,
 * and the array holds the loans in offset order.
 */
int
uvm_loanuobjpages(struct uvm_object *uobj, uint64_t pgoff, int orignpages,
    struct vm_page **origpgpp)
{
	int ndone = 0, error = 0;

	while (ndone < orignpages) {
		struct vm_page **pgpp = origpgpp + ndone;
		int npages = orignpages - ndone < UVM_LOAN_GETCHUNK ? orignpages - ndone
		    : UVM_LOAN_GETCHUNK;
		// Clear the slots, so that the get is not handed leftovers as pages already found.
		for (int i = 0; i < npages; i++)
			pgpp[i] = nullptr;
		for (;;) {
			error = uobj->pgops->op_get(uobj, pgoff + (uint64_t)ndone * PAGE_SIZE, pgpp,
			    &npages, 0, VM_PROT_READ, 0, PGO_SYNCIO);
			if (error != EAGAIN)
				break;
			(void)tsleep(&lbolt, PVM, "nfsread", 0);
		}
		if (error != 0)
			goto fail;
		KASSERT(npages > 0);

		int i = 0;
		while (i < npages) {
			struct vm_page *pg = pgpp[i];
			KASSERT(pg != nullptr && pg->uobject != nullptr);
			if (pg->flags & PG_RELEASED) {
				uvm_page_unbusy(&pgpp[i], npages - i);
				for (int k = i; k < npages; k++)
					pgpp[k] = nullptr;
				break;
			}
			int j = i + 1;
			// Gather a run with one owner, because loan_pages accepts pages of a single object
			// only. If the page at index 3 is released, pages 0 to 2 are loaned, ndone becomes 3
			// and the next get starts there.
			while (j < npages && pgpp[j]->uobject == pg->uobject &&
			    (pgpp[j]->flags & PG_RELEASED) == 0)
				j++;
			error = loan_pages(&pgpp[i], j - i);
			if (error != 0) {
				// loan_pages has unbusied its own run even in failure; the pages after it are
				// still busy.
				if (j < npages)
					uvm_page_unbusy(&pgpp[j], npages - j);
				goto fail;
			}
			ndone += j - i;
			i = j;
		}
	}
	return 0;

fail:
	if (ndone > 0)
		uvm_unloan(origpgpp, ndone, UVM_LOAN_TOPAGE);
	return error;
}

// Takes a busy object page and returns its busy replacement, or null with nothing changed when no
// page is free.
struct vm_page *
uvm_loanbreak(struct vm_page *uobjpage)
{
	KASSERT(uobjpage->uobject != nullptr);
	KASSERT(uobjpage->flags & PG_BUSY);
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	if (pg == nullptr)
		return nullptr;
	pmap_copy_page(VM_PAGE_TO_PHYS(uobjpage), VM_PAGE_TO_PHYS(pg));
	pg->flags &= (uint16_t)~(PG_FAKE | PG_CLEAN);	/* stays busy */
	// Remove the old mappings, so that the next access through the object faults and finds the new
	// page.
	pmap_page_protect(uobjpage, VM_PROT_NONE);
	if (uobjpage->flags & PG_WANTED)
		wakeup(uobjpage);
	uobjpage->flags &= (uint16_t)~(PG_WANTED | PG_BUSY);
	uvm_pagereplace(uobjpage, pg);
	/* Loaned to the kernel only: it stays off the queues for the borrowers. */
	if (uobjpage->uanon == nullptr)
		uvm_pagedequeue(uobjpage);
	uvm_pageactivate(pg);
	return pg;
}

// Answers a request to free by only changing the page's place on the queues: active if an anon
// holds it, off them otherwise.
int
loanzero_put(struct uvm_object *uobj, uint64_t, uint64_t, int flags)
{
	if ((flags & PGO_FREE) == 0)
		return 0;
	struct vm_page *pg = tailq_first(&uobj->memq);
	KASSERT(pg != nullptr);
	KASSERT(tailq_next(pg, &vm_page::listq) == nullptr);
	if (pg->uanon != nullptr)
		uvm_pageactivate(pg);
	else
		uvm_pagedequeue(pg);
	return 0;
}

KERNEL_END

// Freeing anons, with the rules for pages on loan and pages still under I/O, and dropping
// their swap slots.
#include "kern/systm.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_swap.h"

KERNEL_BEGIN

void
uvm_anfree(struct anon *anon)
{
	KASSERT(anon->an_ref == 0);
	struct vm_page *pg = anon->an_page;
	if (pg != nullptr && pg->loan_count > 0)
		pg = uvm_anon_lockloanpg(anon);

	if (pg != nullptr) {
		if (pg->uobject != nullptr) {
			/* Only on loan to us: the page stays with its object. */
			KASSERT(pg->loan_count > 0);
			pg->loan_count--;
			pg->uanon = nullptr;
			anon->an_page = nullptr;
		} else {
			KASSERT((pg->flags & PG_RELEASED) == 0);
			pmap_page_protect(pg, VM_PROT_NONE);
			/* The I/O completion frees page and anon together. */
			if (pg->flags & PG_BUSY) {
				pg->flags |= PG_RELEASED;
				return;
			}
			uvm_pagefree(pg);
		}
	} else if (anon->an_swslot > 0) {
		/* The data lived only in swap. */
		KASSERT(uvmexp.swpgonly > 0);
		uvmexp.swpgonly--;
	}

	uvm_anon_dropswap(anon);
	KASSERT(anon->an_page == nullptr && anon->an_swslot == 0);
	anon->an_nxt = uvm.anon_free;
	uvm.anon_free = anon;
	uvmexp.nfreeanon++;
}

void
uvm_anon_dropswap(struct anon *anon)
{
	if (anon->an_swslot == 0)
		return;
	uvm_swap_free(anon->an_swslot, 1);
	anon->an_swslot = 0;
}

struct vm_page *
uvm_anon_lockloanpg(struct anon *anon)
{
	struct vm_page *pg = anon->an_page;
	/* The object lock is a no-op on one CPU: the try always succeeds. */
	if (pg != nullptr && pg->loan_count > 0) {
		/* The object dropped the page while it was on loan to us: it is ours now. */
		if (pg->uobject == nullptr && (pg->pqflags & PQ_ANON) == 0) {
			pg->pqflags |= PQ_ANON;
			uvmexp.anon_pages++;
			pg->loan_count--;
		}
	}
	return pg;
}

void
uvm_anon_release(struct anon *anon)
{
	struct vm_page *pg = anon->an_page;
	KASSERT(pg != nullptr);
	KASSERT((pg->flags & (PG_RELEASED | PG_BUSY)) == (PG_RELEASED | PG_BUSY));
	KASSERT(pg->uanon == anon && pg->uobject == nullptr && pg->loan_count == 0);
	KASSERT(anon->an_ref == 0);
	uvm_pagefree(pg);
	KASSERT(anon->an_page == nullptr);
	uvm_anfree(anon);
}

KERNEL_END

// Anons: the blocks they are carved from, their free list, and bringing their data back
// from swap when a swap device goes. The number of anons only grows: it follows the pages
// that could need one.
#include "kern/systm.h"
#include "kern/errno.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_swap.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_UVMAMAP, "UVM amap", "UVM amap and related structures");

ListHead<anon_block> anonblock_list;

void
uvm_anon_init(void)
{
	int nanon = uvmexp.free - (uvmexp.free / 16);

	list_init(&anonblock_list);
	(void)uvm_anon_add(nanon);
}

int
uvm_anon_add(int count)
{
	uvmexp.nanonneeded += count;
	int needed = uvmexp.nanonneeded - uvmexp.nanon;
	if (needed <= 0)
		return 0;

	auto *anon = reinterpret_cast<struct anon *>(uvm_km_alloc1(kernel_map,
	    (vsize_t)needed * sizeof(struct anon), 0));
	if (anon == nullptr) {
		uvmexp.nanonneeded -= count;
		return ENOMEM;
	}
	auto *anonblock = static_cast<struct anon_block *>(malloc(sizeof(struct anon_block), M_UVMAMAP,
	    M_WAITOK));
	anonblock->count = needed;
	anonblock->anons = anon;
	list_insert_head(&anonblock_list, anonblock, &anon_block::list);
	memset(anon, 0, sizeof(*anon) * (size_t)needed);

	uvmexp.nanon += needed;
	uvmexp.nfreeanon += needed;
	for (int lcv = 0; lcv < needed; lcv++) {
		anon[lcv].an_nxt = uvm.anon_free;
		uvm.anon_free = &anon[lcv];
	}
	return 0;
}

void
uvm_anon_remove(int count)
{
	uvmexp.nanonneeded -= count;
}

struct anon *
uvm_analloc(void)
{
	struct anon *a = uvm.anon_free;
	if (a == nullptr)
		return nullptr;
	uvm.anon_free = a->an_nxt;
	uvmexp.nfreeanon--;
	a->an_ref = 1;
	a->an_swslot = 0;
	a->an_page = nullptr;
	return a;
}

int
anon_swap_off(int startslot, int endslot)
{
	for (struct anon_block *ab = list_first(&anonblock_list); ab != nullptr;
	    ab = list_next(ab, &anon_block::list)) {
		for (int i = 0; i < ab->count; i++) {
			struct anon *anon = &ab->anons[i];
			int slot = anon->an_swslot;
			if (slot < startslot || slot >= endslot)
				continue;
			int rv = anon_swapin_one(anon);
			if (rv != 0)
				return rv;
		}
	}
	return 0;
}

int
anon_swapin_one(struct anon *anon)
{
	switch (uvmfault_anonget(nullptr, nullptr, anon)) {
	case 0:
		break;
	case EIO:
	case ERESTART:
		/* A bad slot, or the anon went meanwhile: nothing more to bring in. */
		return 0;
	default:
		return 1;
	}
	struct vm_page *pg = anon->an_page;
	if (anon->an_swslot > 0)
		uvm_swap_free(anon->an_swslot, 1);
	anon->an_swslot = 0;
	/* Its only copy is in memory now. */
	pg->flags &= (uint16_t)~PG_CLEAN;
	pmap_clear_reference(pg);
	if (pg->wire_count == 0)
		uvm_pagedeactivate(pg);
	if (pg->flags & PG_WANTED) {
		wakeup(pg);
		pg->flags &= (uint16_t)~PG_WANTED;
	}
	return 0;
}

KERNEL_END

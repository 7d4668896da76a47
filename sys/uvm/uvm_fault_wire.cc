// Wiring ranges through the fault handler, and taking the wiring off again: the pmap's
// wired marks and the pages' wire counts, entry by entry.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/errno.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

namespace {
/*
 * The page a wiring fault wired where the translation is gone (protection none takes
 * wired translations out too): the entry's anon, else its object's page.
 */
struct vm_page *wired_layer_page(struct uvm_map_entry *entry, vaddr_t va)
{
	if (entry->overlay.amap != nullptr) {
		struct anon *anon = amap_lookup(&entry->overlay, va - entry->start);
		if (anon != nullptr)
			return anon->an_page;
	}
	struct uvm_object *uobj = entry->object.uvm_obj;
	if (UVM_ET_ISSUBMAP(entry) || uobj == nullptr)
		return nullptr;
	return uvm_pagelookup(uobj, (uint64_t)(entry->offset + (int64_t)(va - entry->start)));
}
} // namespace

int
uvm_fault_wire(struct vm_map *map, vaddr_t start, vaddr_t end, int fault_type, int access)
{
	/* A range ending at the top of the address space wraps: the last page cannot be wired. */
	if (start > end)
		return EFAULT;
	for (vaddr_t va = start; va < end; va += PAGE_SIZE) {
		int rv = uvm_fault(map, va, fault_type, access);
		if (rv != 0) {
			if (va != start)
				uvm_fault_unwire(map, start, va);
			return rv;
		}
	}
	return 0;
}

void
uvm_fault_unwire(struct vm_map *map, vaddr_t start, vaddr_t end)
{
	vm_map_lock_read(map);
	uvm_fault_unwire_locked(map, start, end);
	vm_map_unlock_read(map);
}

void
uvm_fault_unwire_locked(struct vm_map *map, vaddr_t start, vaddr_t end)
{
	KASSERT((map->flags & VM_MAP_INTRSAFE) == 0);
	KASSERT(start >= vm_map_min(map) && end <= vm_map_max(map));
	struct uvm_map_entry *entry;
	if (!uvm_map_lookup_entry(map, start, &entry))
		panic("uvm_fault_unwire_locked: address not in map");

	for (vaddr_t va = start; va < end; va += PAGE_SIZE) {
		/* The range's entries are contiguous. */
		KASSERT(va >= entry->start);
		while (va >= entry->end) {
			KASSERT(entry->next != &map->header && entry->next->start <= entry->end);
			entry = entry->next;
		}
		paddr_t pa;
		struct vm_page *pg;
		if (pmap_extract(map->pmap, va, &pa)) {
			/* Still wired through the entry's other wirings: the pmap keeps its mark. */
			if (!VM_MAPENT_ISWIRED(entry))
				pmap_unwire(map->pmap, va);
			pg = PHYS_TO_VM_PAGE(pa);
		} else
			pg = wired_layer_page(entry, va);
		if (pg != nullptr)
			uvm_pageunwire(pg);
	}
}

KERNEL_END

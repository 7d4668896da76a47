// Wiring ranges through the fault handler, and taking the wiring off again: the pmap's
// wired marks and the pages' wire counts, entry by entry.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/errno.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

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
		paddr_t pa;
		if (!pmap_extract(map->pmap, va, &pa))
			continue;
		/* The range's entries are contiguous. */
		KASSERT(va >= entry->start);
		while (va >= entry->end) {
			KASSERT(entry->next != &map->header && entry->next->start <= entry->end);
			entry = entry->next;
		}
		/* Still wired through the entry's other wirings: the pmap keeps its mark. */
		if (!VM_MAPENT_ISWIRED(entry))
			pmap_unwire(map->pmap, va);
		struct vm_page *pg = PHYS_TO_VM_PAGE(pa);
		if (pg != nullptr)
			uvm_pageunwire(pg);
	}
}

KERNEL_END

// Kernel memory: freeing the ownerless pages behind an interrupt-safe range.
#include "kern/systm.h"
#include "kern/param.h"
#include "machine/pmap.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

// Walks the range through the kernel pmap, skipping holes, and frees the page behind each
// translation, so it must run while the mappings are still in place.
KERNEL_BEGIN

void
uvm_km_pgremove_intrsafe(vaddr_t start, vaddr_t end)
{
	for (vaddr_t va = start; va < end; va += PAGE_SIZE) {
		paddr_t pa;
		if (!pmap_extract(pmap_kernel(), va, &pa))
			continue;
		struct vm_page *pg = PHYS_TO_VM_PAGE(pa);
		KASSERT(pg != nullptr);
		KASSERT(pg->uobject == nullptr && pg->uanon == nullptr);
		uvm_pagefree(pg);
	}
}

KERNEL_END

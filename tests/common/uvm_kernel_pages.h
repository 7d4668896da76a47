/*
 * Which pages are kernel memory in a running kernel, for the page checker: those of the
 * kernel object (kernel_map) and the frames mapped in kmem_map (malloc), which belong to no
 * object. Note the kmem_map frames before each check. Kernel headers only, for the host
 * tests and the target image alike.
 */
#ifndef _TESTS_COMMON_UVM_KERNEL_PAGES_H_
#define _TESTS_COMMON_UVM_KERNEL_PAGES_H_

#include <cstdint>

#include "kern/param.h"
#include "kern/systm.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

constexpr uint32_t uvm_kmem_max_frames = 65536;
inline uint32_t uvm_kmem_frames[uvm_kmem_max_frames / 32];

inline void
uvm_note_kmem_frames()
{
	memset(uvm_kmem_frames, 0, sizeof(uvm_kmem_frames));
	for (struct uvm_map_entry *e = kmem_map->header.next; e != &kmem_map->header; e = e->next)
		for (vaddr_t va = e->start; va < e->end; va += PAGE_SIZE) {
			paddr_t pa;
			if (pmap_extract(pmap_kernel(), va, &pa) && (pa >> PAGE_SHIFT) < uvm_kmem_max_frames)
				uvm_kmem_frames[(pa >> PAGE_SHIFT) / 32] |= 1u << ((pa >> PAGE_SHIFT) % 32);
		}
}

inline bool
uvm_kernel_memory_page(const struct vm_page *pg)
{
	if (pg->uobject != nullptr && pg->uobject == uvm.kernel_object)
		return true;
	const uint32_t f = (uint32_t)(pg->pa >> PAGE_SHIFT);
	return pg->uobject == nullptr && f < uvm_kmem_max_frames &&
	    ((uvm_kmem_frames[f / 32] >> (f % 32)) & 1);
}

KERNEL_END

#endif

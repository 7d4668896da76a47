// Kernel memory: the kernel map and its submaps, wired kernel allocations, address space,
// pool pages, and freeing the pages behind kernel ranges.
// vmparam.h first: the machine parameters also name the user stack top as a macro.
#include "machine/vmparam.h"
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/malloc.h"
#include "machine/pmap.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_swap.h"

// Builds kernel_map and carves submaps from it, then serves two kinds of kernel memory. Map-based
// calls reserve address space with uvm_map and, unless only space is wanted, back it page by page
// with wired mappings. Pool pages bypass the maps and are reached through the pmap's own poolpage
// mapping. Pages in the kernel object sit at their address's distance from the start of
// kernel_map, and uvm_km_pgremove finds them by that offset. uvm_km_init must run before any of
// the allocators.
KERNEL_BEGIN

struct vm_map *kernel_map;
struct vm_map *kmem_map;
struct vm_map *mb_map;		/* never created: mbuf clusters use pool pages */
struct vm_map_kernel kmem_map_store;

namespace {
struct vm_map_kernel kernel_map_store;
struct uvm_map_entry kernel_first_mapent_store;

/* Full protection, no inheritance, random access: every kernel reservation. */
constexpr int KM_MAPFLAG = UVM_MAPFLAG(VM_PROT_ALL, VM_PROT_ALL, INH_NONE, UVM_ADV_RANDOM, 0);
} // namespace

void
uvm_km_init(vaddr_t start, vaddr_t end)
{
	vaddr_t base = VM_MIN_KERNEL_ADDRESS;

	uao_init();
	uvm.kernel_object = uao_create(UVM_KERNEL_OBJECT_SIZE, UAO_FLAG_KERNOBJ);

	uvm_map_setup_kernel(&kernel_map_store, base, end, VM_MAP_PAGEABLE);
	kernel_map_store.map.pmap = pmap_kernel();

	// Claim [base, start), in use before the map existed, so that no allocation is given it.
	// Preparing and entering in two steps lets the entry come from static storage.
	if (start != base) {
		struct uvm_map_request args;
		int error = uvm_map_prepare(&kernel_map_store.map, base, start - base, nullptr,
		    (int64_t)UVM_UNKNOWN_OFFSET, 0,
		    UVM_MAPFLAG(VM_PROT_ALL, VM_PROT_ALL, INH_NONE, UVM_ADV_RANDOM, UVM_FLAG_FIXED),
		    &args);
		if (!error) {
			kernel_first_mapent_store.flags = UVM_MAP_KERNEL | UVM_MAP_FIRST;
			error = uvm_map_enter(&kernel_map_store.map, &args,
			    &kernel_first_mapent_store);
		}
		if (error)
			panic("uvm_km_init: could not reserve space for kernel");
	}

	kernel_map = &kernel_map_store.map;
	uvm_km_vacache_init(kernel_map, "kvakernel", 0);
}

struct vm_map *
uvm_km_suballoc(struct vm_map *map, vaddr_t *vmin, vaddr_t *vmax, vsize_t size, int flags,
    boolean_t fixed, struct vm_map_kernel *submap)
{
	// The submap needs a map entry of exactly its own range, so the reservation must not merge
	// with a neighbour.
	int mapflags = UVM_FLAG_NOJOIN | (fixed ? UVM_FLAG_FIXED : 0);

	KASSERT(vm_map_pmap(map) == pmap_kernel());
	size = round_page(size);
	if (uvm_map(map, vmin, size, nullptr, (int64_t)UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(VM_PROT_ALL, VM_PROT_ALL, INH_NONE, UVM_ADV_RANDOM, mapflags)) != 0)
		panic("uvm_km_suballoc: unable to allocate space in parent map");
	*vmax = *vmin + size;

	// The submap shares its parent's pmap and holds a reference of its own.
	pmap_reference(vm_map_pmap(map));
	if (submap == nullptr) {
		submap = static_cast<struct vm_map_kernel *>(malloc(sizeof(*submap), M_VMMAP,
		    M_WAITOK));
		if (submap == nullptr)
			panic("uvm_km_suballoc: unable to create submap");
	}
	uvm_map_setup_kernel(submap, *vmin, *vmax, flags);
	submap->map.pmap = vm_map_pmap(map);

	if (uvm_map_submap(map, *vmin, *vmax, &submap->map) != 0)
		panic("uvm_km_suballoc: submap allocation failed");
	return &submap->map;
}

// Wired memory in the kernel object. A shortage of pages makes it sleep and retry, so 0 means only
// that uvm_map found no space.
vaddr_t
uvm_km_alloc1(struct vm_map *map, vsize_t size, boolean_t zeroit)
{
	KASSERT(vm_map_pmap(map) == pmap_kernel());
	size = round_page(size);
	vaddr_t kva = vm_map_min(map);
	if (uvm_map(map, &kva, size, uvm.kernel_object, (int64_t)UVM_UNKNOWN_OFFSET, 0,
	    KM_MAPFLAG | UVM_FLAG_QUANTUM) != 0)
		return 0;

	vaddr_t loopva = kva;
	// Measured from kernel_map even when map is a submap, so that offsets of different submaps
	// cannot collide. An address 0x10000 above the start of kernel_map has offset 0x10000.
	uint64_t offset = kva - vm_map_min(kernel_map);
	while (size) {
		// A page left here by an earlier user of the range would show that it was not removed on
		// free.
		KASSERT(uvm_pagelookup(uvm.kernel_object, offset) == nullptr);
		struct vm_page *pg = uvm_pagealloc_strat(uvm.kernel_object, offset, nullptr, 0,
		    UVM_PGA_STRAT_ANY, 0);
		if (pg == nullptr) {
			// Nothing has advanced yet, so the retry is for the same page.
			uvm_wait("km_alloc1w");
			continue;
		}
		pg->flags &= ~PG_BUSY;
		pmap_enter(map->pmap, loopva, VM_PAGE_TO_PHYS(pg), VM_PROT_ALL,
		    PMAP_WIRED | VM_PROT_READ | VM_PROT_WRITE);
		loopva += PAGE_SIZE;
		offset += PAGE_SIZE;
		size -= PAGE_SIZE;
	}
	// size has been counted down to zero; loopva - kva is the rounded length.
	if (zeroit)
		memset(reinterpret_cast<void *>(kva), 0, loopva - kva);
	return kva;
}

// Like uvm_km_alloc1, but the caller picks the object, the alignment and how to fail. A null obj
// gives ownerless pages, and UVM_KMF_VAONLY stops after the address space.
vaddr_t
uvm_km_kmemalloc1(struct vm_map *map, struct uvm_object *obj, vsize_t size, vsize_t align,
    uint64_t prefer, int flags)
{
	KASSERT(vm_map_pmap(map) == pmap_kernel());
	size = round_page(size);
	vaddr_t kva = vm_map_min(map);
	if (uvm_map(map, &kva, size, obj, (int64_t)prefer, align,
	    KM_MAPFLAG | UVM_FLAG_QUANTUM |
	    (flags & (UVM_KMF_TRYMAPLOCK | UVM_KMF_NOWAIT))) != 0)
		return 0;
	if (flags & UVM_KMF_VAONLY)
		return kva;

	vaddr_t loopva = kva;
	uint64_t offset = kva - vm_map_min(kernel_map);
	while (loopva != kva + size) {
		struct vm_page *pg = uvm_pagealloc_strat(obj, offset, nullptr, UVM_PGA_RESERVEOK,
		    UVM_PGA_STRAT_ANY, 0);
		if (pg == nullptr) {
			// UVM_KMF_NOWAIT gives up at once, UVM_KMF_MAYFAIL only when swap is full too, since
			// otherwise paging out can still free memory. The whole range is unmapped, including
			// the part already filled.
			if ((flags & UVM_KMF_NOWAIT) ||
			    ((flags & UVM_KMF_MAYFAIL) && uvm_swapisfull())) {
				uvm_unmap1(map, kva, kva + size, UVM_FLAG_QUANTUM);
				return 0;
			}
			uvm_wait("km_getwait2");
			continue;
		}
		pg->flags &= ~PG_BUSY;
		// Ownerless pages get pmap_kenter_pa mappings; with no object to look them up in,
		// uvm_km_pgremove_intrsafe later finds them through the pmap.
		if (obj != nullptr)
			pmap_enter(map->pmap, loopva, VM_PAGE_TO_PHYS(pg), VM_PROT_ALL,
			    PMAP_WIRED | VM_PROT_READ | VM_PROT_WRITE);
		else
			pmap_kenter_pa(loopva, VM_PAGE_TO_PHYS(pg), VM_PROT_READ | VM_PROT_WRITE);
		loopva += PAGE_SIZE;
		offset += PAGE_SIZE;
	}
	return kva;
}

vaddr_t
uvm_km_kmemalloc(struct vm_map *map, struct uvm_object *obj, vsize_t size, int flags)
{
	return uvm_km_kmemalloc1(map, obj, size, 0, UVM_UNKNOWN_OFFSET, flags);
}

vaddr_t
uvm_km_valloc1(struct vm_map *map, vsize_t size, vsize_t align, uint64_t prefer, int flags)
{
	KASSERT(vm_map_pmap(map) == pmap_kernel());
	size = round_page(size);
	// A request larger than the map could never be met, and with UVM_FLAG_WAITVA it would wait
	// forever.
	if (size > vm_map_max(map) - vm_map_min(map))
		return 0;
	int mapflags = UVM_FLAG_QUANTUM | (flags & UVM_KMF_NOWAIT);
	if ((flags & UVM_KMF_NOWAIT) == 0)
		mapflags |= UVM_FLAG_WAITVA;
	vaddr_t kva = vm_map_min(map);
	int error = uvm_map(map, &kva, size, uvm.kernel_object, (int64_t)prefer, align,
	    KM_MAPFLAG | mapflags);
	// A waiting call must not fail; only UVM_KMF_NOWAIT callers have to expect 0.
	KASSERT(error == 0 || (flags & UVM_KMF_NOWAIT) != 0);
	return error == 0 ? kva : 0;
}

vaddr_t
uvm_km_valloc(struct vm_map *map, vsize_t size)
{
	return uvm_km_valloc1(map, size, 0, UVM_UNKNOWN_OFFSET, UVM_KMF_NOWAIT);
}

vaddr_t
uvm_km_valloc_align(struct vm_map *map, vsize_t size, vsize_t align)
{
	return uvm_km_valloc1(map, size, align, UVM_UNKNOWN_OFFSET, UVM_KMF_NOWAIT);
}

vaddr_t
uvm_km_valloc_wait(struct vm_map *map, vsize_t size)
{
	return uvm_km_valloc1(map, size, 0, UVM_UNKNOWN_OFFSET, 0);
}

vaddr_t
uvm_km_valloc_prefer_wait(struct vm_map *map, vsize_t size, uint64_t prefer)
{
	return uvm_km_valloc1(map, size, 0, prefer, 0);
}

void
uvm_km_free(struct vm_map *map, vaddr_t addr, vsize_t size)
{
	uvm_unmap1(map, trunc_page(addr), round_page(addr + size), UVM_FLAG_QUANTUM);
}

// start and end are object offsets, not addresses. May sleep on busy pages.
void
uvm_km_pgremove(struct uvm_object *uobj, vaddr_t start, vaddr_t end)
{
	int swpgonlydelta = 0;

	KASSERT(uobj->pgops == &aobj_pager);
	for (vaddr_t curoff = start; curoff < end; curoff += PAGE_SIZE) {
		struct vm_page *pg = uvm_pagelookup(uobj, curoff);
		if (pg != nullptr && (pg->flags & PG_BUSY)) {
			pg->flags |= PG_WANTED;
			ltsleep(pg, PVM, "km_pgrm", 0, nullptr);
			// The loop's increment undoes this step. At offset 0 the unsigned value wraps below
			// zero and back again.
			curoff -= PAGE_SIZE;	/* look again */
			continue;
		}
		int idx = (int)(curoff >> PAGE_SHIFT);
		// No page but a swap slot means the data lives only in swap, which swpgonly counts. This
		// has to be asked before uao_dropswap gives up the slot.
		if (pg == nullptr && uao_find_swslot(uobj, idx) > 0)
			swpgonlydelta++;
		uao_dropswap(uobj, idx);
		if (pg != nullptr)
			uvm_pagefree(pg);
	}
	KASSERT(uvmexp.swpgonly >= swpgonlydelta);
	uvmexp.swpgonly -= swpgonlydelta;
}

vaddr_t
uvm_km_alloc_poolpage1(struct vm_map *, struct uvm_object *, boolean_t waitok)
{
	for (;;) {
		struct vm_page *pg = uvm_pagealloc_strat(nullptr, 0, nullptr, UVM_PGA_RESERVEOK,
		    UVM_PGA_STRAT_ANY, 0);
		if (pg == nullptr) {
			if (!waitok)
				return 0;
			uvm_wait("plpg");
			continue;
		}
		vaddr_t va = mips_pmap_map_poolpage(VM_PAGE_TO_PHYS(pg));
		// Without a mapping the page would be unreachable to the caller, so it goes back and the
		// caller sees 0, even with waitok.
		if (va == 0)
			uvm_pagefree(pg);
		return va;
	}
}

void
uvm_km_free_poolpage1(struct vm_map *, vaddr_t addr)
{
	// The address itself leads back to the page, so addr must come from uvm_km_alloc_poolpage1.
	paddr_t pa = mips_pmap_unmap_poolpage(addr);
	struct vm_page *pg = PHYS_TO_VM_PAGE(pa);
	KASSERT(pg != nullptr);
	uvm_pagefree(pg);
}

vaddr_t
uvm_km_alloc_poolpage_cache(struct vm_map *map, boolean_t waitok)
{
	return uvm_km_alloc_poolpage1(map, nullptr, waitok);
}

void
uvm_km_free_poolpage_cache(struct vm_map *map, vaddr_t addr)
{
	uvm_km_free_poolpage1(map, addr);
}

void
uvm_km_vacache_init(struct vm_map *, const char *, vsize_t)
{
	/* No virtual-address cache in this system. */
}

KERNEL_END

// Sizing and allocating the kernel page table and the physical-page table at start-up,
// the boot-time memory stealer behind uvm_pageboot_alloc, and the pages reached through
// KSEG0 without page tables (pool pages, the mapping-list entries' pages).
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/buf.h"
#include "kern/proc.h"
#include "kern/shm.h"
#include "uvm/uvm_km.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "machine/cache.h"
#include "pmap_cache.h"

// Lays out the kernel's mapping state before the VM system runs. pmap_bootstrap sizes the tables,
// and their memory comes from pmap_steal_memory, which cuts whole pages off the front of a
// physical segment. Pages handed out through KSEG0 have no page-table entry, so
// pmap_flush_other_colour first looks up the page's mapping with pa_to_pvh and flushes cache lines
// of another colour. Until pmap_initialized is set that lookup yields null and nothing is flushed.
KERNEL_BEGIN

struct pmap kernel_pmap_store;
pt_entry_t *Sysmap;
u_int Sysmapsize;
struct pv_entry *pv_table;
int pv_table_npages;
paddr_t avail_start, avail_end;
vaddr_t virtual_end;
unsigned pmap_next_asid, pmap_max_asid, pmap_asid_generation;
int pmap_initialized;
int pmap_pv_lowat = 16;
struct pmap_segtab *segbase;
struct pool pmap_pmap_pool;
struct pool pmap_pv_pool;
struct pool_allocator pmap_pv_page_allocator = {
	pmap_pv_page_alloc, pmap_pv_page_free, 0, 0, { nullptr, nullptr }, 0, 0, 0,
};

void
pmap_bootstrap(void)
{
	// Has to run first, because the page-table size computed below depends on nkmempages.
	kmeminit_nkmempages();
	u_long bufsz = buf_memcalc();
	(void)buf_setvalimit(bufsz);

	Sysmapsize = pmap_sysmap_pages(bufsz, (u_long)ubc_nwins << ubc_winshift, maxproc,
	    nkmempages, shm_page_limit());

	// Read before the two allocations below, since stealing pages moves a segment's start.
	avail_start = (paddr_t)vm_physmem[0].start << PGSHIFT;
	avail_end = (paddr_t)vm_physmem[vm_nphysseg - 1].end << PGSHIFT;
	virtual_end = MIPS_KSEG2_BASE + ((vaddr_t)Sysmapsize << PGSHIFT);

	Sysmap = (pt_entry_t *)uvm_pageboot_alloc(sizeof(pt_entry_t) * Sysmapsize);
	pv_table_npages = physmem;
	pv_table = (struct pv_entry *)uvm_pageboot_alloc(sizeof(struct pv_entry) * pv_table_npages);

	pool_init(&pmap_pmap_pool, sizeof(struct pmap), 0, 0, 0, "pmappl", &pool_allocator_nointr);
	pool_init(&pmap_pv_pool, sizeof(struct pv_entry), 0, 0, 0, "pvpl", &pmap_pv_page_allocator);

	kernel_pmap_store.pm_count = 1;
	kernel_pmap_store.pm_asid = 0;
	kernel_pmap_store.pm_asidgen = 0;
	kernel_pmap_store.pm_segtab = nullptr;
	// ASID 0 stays with the kernel, so handing out begins at 1; 256 is the count of 8-bit ASIDs, 0
	// to 255.
	pmap_next_asid = 1;
	pmap_max_asid = 256;
	pmap_asid_generation = 0;
	mips3_SetPID(0);

	/* Kernel entries are global even while invalid, so no ASID ever matches them. */
	for (u_int i = 0; i < Sysmapsize; i++)
		Sysmap[i].pt_entry = 1;
}

void
pmap_virtual_space(vaddr_t *start, vaddr_t *end)
{
	*start = MIPS_KSEG2_BASE;
	*end = trunc_page(virtual_end);
}

vaddr_t
pmap_steal_memory(vsize_t size, vaddr_t *, vaddr_t *)
{
	// Whole pages only: with 4 KB pages, a request for 5000 bytes takes 2.
	u_int npgs = (u_int)(round_page(size) >> PGSHIFT);

	for (int bank = 0; bank < vm_nphysseg; bank++) {
		struct vm_physseg *seg = &vm_physmem[bank];
		if (uvm.init_done)
			panic("pmap_steal_memory: called _after_ bootstrap");
		/* Only from the front of a segment, so what is left stays contiguous. */
		if (seg->avail_lo != seg->start || seg->avail_lo >= seg->avail_hi ||
		    seg->avail_hi - seg->avail_lo < npgs)
			continue;

		paddr_t pa = (paddr_t)seg->avail_lo << PGSHIFT;
		seg->start += npgs;
		seg->avail_lo += npgs;
		// A segment used up completely leaves the table and the later ones move down a slot; the
		// last remaining segment may not be used up.
		if (seg->start == seg->end) {
			if (vm_nphysseg == 1)
				panic("pmap_steal_memory: out of memory!");
			for (int x = bank; x < vm_nphysseg - 1; x++)
				vm_physmem[x] = vm_physmem[x + 1];
			vm_nphysseg--;
		}
		vaddr_t va = MIPS_PHYS_TO_KSEG0(pa);
		memset((void *)va, 0, (size_t)npgs << PGSHIFT);
		return va;
	}
	panic("pmap_steal_memory: no memory to steal");
}

struct pv_entry *
pa_to_pvh(paddr_t pa)
{
	// Callers take null as "no mapping known", both this early and for an address outside the
	// physical segments.
	if (!pmap_initialized)
		return nullptr;
	int off;
	int seg = vm_physseg_find((uint32_t)(pa >> PGSHIFT), &off);
	if (seg < 0)
		return nullptr;
	return (struct pv_entry *)vm_physmem[seg].pmseg_pvhead + off;
}

void
pmap_flush_other_colour(paddr_t pa, vaddr_t va)
{
	if (!mips_cache_virtual_alias)
		return;
	struct pv_entry *pv = pa_to_pvh(pa);
	if (pv != nullptr && (pv->pv_flags & PV_UNCACHED) == 0 && pmap_colours_differ(pv->pv_va, va))
		pmap_dcache_wbinv_index(pv->pv_va, PAGE_SIZE);
}

void
pmap_prefer(vaddr_t foff, vaddr_t *vap, int td)
{
	vaddr_t va = *vap;
	// d is the distance up to the next address with foff's colour. With a mask of 0x3fff, foff
	// 0x1000 and va 0x6000, d is 0x3000: upwards gives 0x9000, while top-down subtracts 0x1000 and
	// gives 0x5000.
	vaddr_t d = (foff - va) & mips_cache_prefer_mask;
	if (td) {
		if (d != 0)
			va -= (-d) & mips_cache_prefer_mask;
	} else
		va += d;
	*vap = va;
}

vaddr_t
mips_pmap_map_poolpage(paddr_t pa)
{
	vaddr_t va = MIPS_PHYS_TO_KSEG0(pa);
	pmap_flush_other_colour(pa, va);
	return va;
}

paddr_t
mips_pmap_unmap_poolpage(vaddr_t va)
{
	// Invalidated without write-back: the contents are finished with, and a dirty line left behind
	// could later be written over the page's next use.
	if (mips_cache_virtual_alias)
		pmap_dcache_inv(va, PAGE_SIZE);
	return MIPS_KSEG0_TO_PHYS(va);
}

void *
pmap_pv_page_alloc(struct pool *, int)
{
	// May dip into the reserved pages. The KSEG0 address used below needs no mapping, so the page
	// takes no entry from the very pool it is filling.
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_RESERVEOK);
	if (pg == nullptr)
		return nullptr;
	paddr_t pa = VM_PAGE_TO_PHYS(pg);
	vaddr_t va = MIPS_PHYS_TO_KSEG0(pa);
	pmap_flush_other_colour(pa, va);
	return (void *)va;
}

void
pmap_pv_page_free(struct pool *, void *v)
{
	vaddr_t va = (vaddr_t)v;
	if (mips_cache_virtual_alias)
		pmap_dcache_inv(va, PAGE_SIZE);
	uvm_pagefree(PHYS_TO_VM_PAGE(MIPS_KSEG0_TO_PHYS(va)));
}

KERNEL_END

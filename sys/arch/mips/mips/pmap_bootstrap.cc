// Sizing and allocating the kernel page table and the physical-page table at start-up,
// and the boot-time memory stealer behind uvm_pageboot_alloc.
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


void
pmap_bootstrap(void)
{
	kmeminit_nkmempages();
	u_long bufsz = buf_memcalc();
	(void)buf_setvalimit(bufsz);

	Sysmapsize = pmap_sysmap_pages(bufsz, (u_long)ubc_nwins << ubc_winshift, maxproc,
	    nkmempages, shm_page_limit());

	avail_start = (paddr_t)vm_physmem[0].start << PGSHIFT;
	avail_end = (paddr_t)vm_physmem[vm_nphysseg - 1].end << PGSHIFT;
	virtual_end = MIPS_KSEG2_BASE + ((vaddr_t)Sysmapsize << PGSHIFT);

	Sysmap = (pt_entry_t *)uvm_pageboot_alloc(sizeof(pt_entry_t) * Sysmapsize);
	pv_table_npages = physmem;
	pv_table = (struct pv_entry *)uvm_pageboot_alloc(sizeof(struct pv_entry) * pv_table_npages);

	pool_init(&pmap_pmap_pool, sizeof(struct pmap), 0, 0, 0, "pmappl", &pool_allocator_nointr);
	pool_init(&pmap_pv_pool, sizeof(struct pv_entry), 0, 0, 0, "pvpl", nullptr);

	kernel_pmap_store.pm_count = 1;
	kernel_pmap_store.pm_asid = 0;
	kernel_pmap_store.pm_asidgen = 0;
	kernel_pmap_store.pm_segtab = nullptr;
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

KERNEL_END

// The pagers' start-up and the pager map, with the page daemon's private window that
// keeps a page-out possible when the map is full.
#include "kern/systm.h"
#include "kern/param.h"
#include "kern/lwp.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

const struct uvm_pagerops *const uvmpagerops[4] = {
	&aobj_pager, &uvm_deviceops, &uvm_vnodeops, &ubc_pager,
};

struct vm_map *pager_map;
vaddr_t emergva;
bool emerg_inuse;
bool pager_map_wanted;

void
uvm_pager_init(void)
{
	vaddr_t sva = 0, eva = 0;

	pager_map = uvm_km_suballoc(kernel_map, &sva, &eva, UVM_PAGER_MAP_SIZE, 0, 0, nullptr);
	emergva = uvm_km_valloc1(kernel_map, UVM_EMERG_WINDOW_SIZE, 0, UVM_UNKNOWN_OFFSET,
	    UVM_KMF_NOWAIT);
	emerg_inuse = false;
	pager_map_wanted = false;
	tailq_init(&uvm.aio_done);
	for (const struct uvm_pagerops *ops : uvmpagerops)
		if (ops->op_init != nullptr)
			ops->op_init();
}

vaddr_t
uvm_pagermapin(struct vm_page **pps, int npages, int flags)
{
	vsize_t size = (vsize_t)npages << PAGE_SHIFT;
	int prot = (flags & PAGERMAP_FORREAD) ? VM_PROT_READ | VM_PROT_WRITE : VM_PROT_READ;
	vaddr_t kva;

	for (;;) {
		kva = 0;
		if (uvm_map(pager_map, &kva, size, nullptr, (int64_t)UVM_UNKNOWN_OFFSET, 0,
		    UVM_MAPFLAG(VM_PROT_NONE, VM_PROT_NONE, INH_NONE, UVM_ADV_RANDOM,
		    UVM_FLAG_NOJOIN)) == 0)
			break;
		if (uvm.daemon_proc != nullptr && curlwp != nullptr &&
		    curlwp->l_proc == uvm.daemon_proc) {
			if (emerg_inuse) {
				(void)tsleep(&emergva, PVM, "emergva", 0);
				continue;
			}
			emerg_inuse = true;
			kva = emergva;
			KASSERT(npages <= UVM_EMERG_WINDOW_SIZE >> PAGE_SHIFT);
			break;
		}
		if ((flags & PAGERMAP_WAIT) == 0)
			return 0;
		pager_map_wanted = true;
		(void)tsleep(pager_map, PVM, "pager_map", 0);
	}

	for (vaddr_t cva = kva; npages > 0; npages--, cva += PAGE_SIZE) {
		struct vm_page *pp = *pps++;
		KASSERT(pp->flags & PG_BUSY);
		pmap_kenter_pa(cva, VM_PAGE_TO_PHYS(pp), prot);
	}
	return kva;
}

void
uvm_pagermapout(vaddr_t kva, int npages)
{
	vsize_t size = (vsize_t)npages << PAGE_SHIFT;
	struct uvm_map_entry *entries;

	/* The translations go first: removal from this map would free pages through them. */
	pmap_kremove(kva, size);
	if (kva == emergva) {
		emerg_inuse = false;
		wakeup(&emergva);
		return;
	}
	vm_map_lock(pager_map);
	uvm_unmap_remove(pager_map, kva, kva + size, &entries, nullptr);
	if (pager_map_wanted) {
		pager_map_wanted = false;
		wakeup(pager_map);
	}
	vm_map_unlock(pager_map);
	if (entries != nullptr)
		uvm_unmap_detach(entries, 0);
}

struct vm_page *
uvm_pageratop(vaddr_t kva)
{
	paddr_t pa;
	boolean_t rv = pmap_extract(pmap_kernel(), kva, &pa);
	KASSERT(rv);
	(void)rv;
	struct vm_page *pg = PHYS_TO_VM_PAGE(pa);
	KASSERT(pg != nullptr);
	return pg;
}

KERNEL_END

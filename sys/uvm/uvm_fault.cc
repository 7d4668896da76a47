// The page-fault handler: finds the entry of a faulting address, takes the page from the
// anon layer or the object layer (promoting copy-on-write and zero-fill data into new
// anons), and maps the resident neighbours of the page on the way. Every sleep drops all
// locks; the map's version tells afterwards whether the lookup still holds.
#include "kern/param.h"
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/vnode.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_loan.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_swap.h"

KERNEL_BEGIN

const struct uvm_advice uvmadvice[3] = {
	{ UVM_ADV_NORMAL, 3, 4 },
	{ UVM_ADV_RANDOM, 0, 0 },
	{ UVM_ADV_SEQUENTIAL, 8, 7 },
};

namespace {

/* Not an error number: the fault starts over with a fresh lookup. */
constexpr int REFAULT = -1000;

void
count_rusage_fault(bool major)
{
	struct lwp *l = curlwp;
	if (l == nullptr || l->l_proc == nullptr || l->l_proc->p_stats == nullptr)
		return;
	struct rusage *ru = &l->l_proc->p_stats->pst_ru;
	if (major)
		ru->ru_majflt++;
	else
		ru->ru_minflt++;
}

/* A copy-on-write entry never writes its object's pages. */
int
entry_mask(const struct uvm_map_entry *entry)
{
	return UVM_ET_ISCOPYONWRITE(entry) ? (VM_PROT_READ | VM_PROT_EXECUTE) : VM_PROT_ALL;
}

/* A clean file's pages are mapped read-only so its file system learns of the first write. */
bool
obj_needs_writefault(const struct uvm_object *uobj)
{
	if (uobj == nullptr || !UVM_OBJ_IS_VNODE(uobj))
		return false;
	const struct vnode *vp = reinterpret_cast<const struct vnode *>(uobj);
	return (vp->v_flag & VONWORKLST) == 0 ||
	    (vp->v_flag & (VWRITEMAP | VWRITEMAPDIRTY)) == VWRITEMAP;
}

void
page_unbusy(struct vm_page *pg, uint16_t also)
{
	if (pg->flags & PG_WANTED)
		wakeup(pg);
	pg->flags &= (uint16_t)~(PG_BUSY | PG_WANTED | also);
}

/* What one pass of the fault found, handed to the layer that resolves it. */
struct fault_pass {
	struct uvm_faultctx	*ufi;
	struct uvm_map_entry	*entry;
	struct amap		*amap;
	struct uvm_object	*uobj;
	int			enter_prot;
	int			access;
	bool			wired;		/* the translation is wired */
	bool			wire_fault;	/* the page is wired too */
	bool			cow_now;
};

int
pmap_flags(const struct fault_pass &f)
{
	return f.access | PMAP_CANFAIL | (f.wired ? PMAP_WIRED : 0);
}

/* Case 1: an anon covers the address. */
int
fault_anon(struct fault_pass &f, struct anon *anon)
{
	struct uvm_faultctx *ufi = f.ufi;
	int error = uvmfault_anonget(ufi, f.amap, anon);
	switch (error) {
	case 0:
		break;
	case ERESTART:
		return REFAULT;
	case EAGAIN:
		(void)tsleep(&lbolt, PVM, "fltagain1", 0);
		return REFAULT;
	default:
		return error;
	}

	struct vm_page *pg = anon->an_page;
	/* Set only for a page the anon holds on loan from an object. */
	struct uvm_object *uobj = pg->uobject;

	if (pg->loan_count > 0) {
		if (!f.cow_now) {
			f.enter_prot &= ~VM_PROT_WRITE;
		} else if (anon->an_ref == 1) {
			/* The only reference writes: the loan is broken now. */
			struct vm_page *npg = uvm_pagealloc(nullptr, 0, nullptr, 0);
			if (npg == nullptr) {
				uvmfault_unlockall(ufi, f.amap, uobj, anon);
				uvmexp.flt_noram++;
				uvm_wait("flt_noram2");
				return REFAULT;
			}
			uvm_pagecopy(pg, npg);
			pmap_page_protect(pg, VM_PROT_NONE);
			pg->uanon = nullptr;
			if (pg->pqflags & PQ_ANON) {
				pg->pqflags &= (uint16_t)~PQ_ANON;
				uvmexp.anon_pages--;
			}
			if (pg->uobject != nullptr)
				pg->loan_count--;
			else
				uvm_pagedequeue(pg);	/* the kernel's loans keep it */
			uobj = nullptr;
			uvm_pageactivate(npg);
			npg->pqflags |= PQ_ANON;
			uvmexp.anon_pages++;
			npg->uanon = anon;
			anon->an_page = npg;
			npg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
			pg = npg;
		}
	}

	if (f.cow_now && anon->an_ref > 1) {
		uvmexp.flt_case_anoncow++;
		struct anon *nanon = uvm_analloc();
		struct vm_page *npg = nanon != nullptr ? uvm_pagealloc(nullptr, 0, nanon, 0) : nullptr;
		if (npg == nullptr) {
			if (nanon != nullptr) {
				nanon->an_ref--;
				uvm_anfree(nanon);
			}
			uvmfault_unlockall(ufi, f.amap, uobj, anon);
			if (nanon == nullptr || uvm_swapisfull()) {
				uvmexp.flt_noanon++;
				return ENOMEM;
			}
			uvmexp.flt_noram++;
			uvm_wait("flt_noram3");
			return REFAULT;
		}
		uvm_pagecopy(pg, npg);
		uvm_pageactivate(npg);
		npg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
		amap_add(&f.entry->overlay, ufi->orig_rvaddr - f.entry->start, nanon, 1);
		anon->an_ref--;
		pg = npg;
		anon = nanon;
		uobj = nullptr;
	} else {
		uvmexp.flt_case_anon++;
		if (anon->an_ref > 1)
			f.enter_prot &= ~VM_PROT_WRITE;
	}

	if (pmap_enter(ufi->orig_map->pmap, ufi->orig_rvaddr, VM_PAGE_TO_PHYS(pg), f.enter_prot,
	    pmap_flags(f)) != 0) {
		uvmfault_unlockall(ufi, f.amap, uobj, anon);
		if (uvm_swapisfull())
			return ENOMEM;
		uvm_wait("flt_pmfail1");
		return REFAULT;
	}
	if (f.wire_fault) {
		uvm_pagewire(pg);
		/* A wired page is never paged out: its slot goes back for others. */
		pg->flags &= (uint16_t)~PG_CLEAN;
		uvm_anon_dropswap(anon);
	} else {
		uvm_pageactivate(pg);
	}
	uvmfault_unlockall(ufi, f.amap, uobj, anon);
	return 0;
}

/* Case 2: the object's page, or zero fill; promoted into a new anon where a copy must be private. */
int
fault_object(struct fault_pass &f, struct vm_page *uobjpage)
{
	struct uvm_faultctx *ufi = f.ufi;
	struct uvm_map_entry *entry = f.entry;
	struct uvm_object *uobj = f.uobj;
	bool promote;
	if (uobj == nullptr) {
		uobjpage = PGO_DONTCARE;
		promote = true;
	} else {
		promote = f.cow_now && UVM_ET_ISCOPYONWRITE(entry);
	}
	const bool writefault = obj_needs_writefault(uobj);

	if (uobjpage != nullptr) {
		count_rusage_fault(false);
	} else {
		count_rusage_fault(true);
		uvmfault_unlockmaps(ufi, 0);	/* the object stays locked */
		uvmexp.flt_get_unlocked++;
		KASSERT(uobj->pgops->op_get != nullptr);
		int gotpages = 1;
		uint64_t uoff = (uint64_t)(entry->offset + (int64_t)(ufi->orig_rvaddr - entry->start));
		int error = uobj->pgops->op_get(uobj, uoff, &uobjpage, &gotpages, 0,
		    f.access & entry_mask(entry), entry->advice, PGO_SYNCIO);
		if (error != 0) {
			if (error == EAGAIN) {
				(void)tsleep(&lbolt, PVM, "fltagain2", 0);
				return REFAULT;
			}
			return error;
		}
		uvm_pageactivate(uobjpage);
		bool locked = uvmfault_relock(ufi);
		bool stale = !locked || (uobjpage->flags & PG_RELEASED) != 0 ||
		    (f.amap != nullptr &&
		     amap_lookup(&entry->overlay, ufi->orig_rvaddr - entry->start) != nullptr);
		if (stale) {
			if (locked)
				uvmfault_unlockall(ufi, f.amap, nullptr, nullptr);
			if (uobjpage->flags & PG_WANTED)
				wakeup(uobjpage);
			if (uobjpage->flags & PG_RELEASED) {
				uvmexp.flt_pgrele++;
				uvm_pagefree(uobjpage);
			} else {
				uobjpage->flags &= (uint16_t)~(PG_BUSY | PG_WANTED);
			}
			return REFAULT;
		}
	}

	struct anon *anon = nullptr;
	struct vm_page *pg;
	if (!promote) {
		uvmexp.flt_case_obj++;
		pg = uobjpage;
		if (UVM_ET_ISCOPYONWRITE(entry) || writefault)
			f.enter_prot &= ~VM_PROT_WRITE;
		if (pg->loan_count > 0) {
			if (!f.cow_now) {
				f.enter_prot &= ~VM_PROT_WRITE;
			} else {
				struct vm_page *npg = uvm_loanbreak(pg);
				if (npg == nullptr) {
					page_unbusy(pg, 0);
					uvmfault_unlockall(ufi, f.amap, uobj, nullptr);
					uvmexp.flt_noram++;
					uvm_wait("flt_noram4");
					return REFAULT;
				}
				pg = npg;
			}
		}
	} else {
		if (f.amap == nullptr)
			panic("uvm_fault: want to promote data, but no anon");
		anon = uvm_analloc();
		pg = anon == nullptr ? nullptr :
		    uvm_pagealloc(nullptr, 0, anon, uobjpage == PGO_DONTCARE ? UVM_PGA_ZEROFILL : 0);
		if (pg == nullptr) {
			if (anon != nullptr) {
				anon->an_ref--;
				uvm_anfree(anon);
			}
			if (uobjpage != PGO_DONTCARE)
				page_unbusy(uobjpage, 0);
			uvmfault_unlockall(ufi, f.amap, uobj, nullptr);
			if (anon == nullptr || uvm_swapisfull()) {
				uvmexp.flt_noanon++;
				return ENOMEM;
			}
			uvmexp.flt_noram++;
			uvm_wait("flt_noram5");
			return REFAULT;
		}
		if (uobjpage != PGO_DONTCARE) {
			uvmexp.flt_case_prcopy++;
			uvm_pagecopy(uobjpage, pg);
			/*
			 * Sharers of the amap must find the new anon, not the object's page. Wired
			 * translations stay: the unwiring finds its pages through them, and a wiring
			 * that may write broke copy-on-write when it was made, so they are the
			 * object's own mappings, not views through this amap.
			 */
			if (f.amap->am_mode & AMAP_IS_SHARED)
				pmap_page_remove_unwired(uobjpage);
			page_unbusy(uobjpage, 0);
			uobj = nullptr;
		} else {
			uvmexp.flt_case_przero++;
		}
		amap_add(&entry->overlay, ufi->orig_rvaddr - entry->start, anon, 0);
	}

	KASSERT((pg->flags & PG_RDONLY) == 0 || (f.access & VM_PROT_WRITE) == 0);
	int prot = (pg->flags & PG_RDONLY) ? (f.enter_prot & ~VM_PROT_WRITE) : f.enter_prot;
	if (pmap_enter(ufi->orig_map->pmap, ufi->orig_rvaddr, VM_PAGE_TO_PHYS(pg), prot,
	    pmap_flags(f)) != 0) {
		page_unbusy(pg, PG_FAKE);
		uvmfault_unlockall(ufi, f.amap, uobj, anon);
		if (uvm_swapisfull())
			return ENOMEM;
		uvm_wait("flt_pmfail2");
		return REFAULT;
	}
	if (f.wire_fault) {
		uvm_pagewire(pg);
		if (pg->pqflags & PQ_AOBJ) {
			pg->flags &= (uint16_t)~PG_CLEAN;
			uao_dropswap(pg->uobject, (int)(pg->offset >> PAGE_SHIFT));
		}
	} else {
		uvm_pageactivate(pg);
	}
	page_unbusy(pg, PG_FAKE);
	uvmfault_unlockall(ufi, f.amap, uobj, anon);
	return 0;
}

/* One pass from the lookup: 0, an error, or REFAULT. */
int
fault_pass_once(struct uvm_faultctx *ufi, int fault_type, int access, bool wire_fault,
    bool *narrow)
{
	if (!uvmfault_findentry(ufi, 0))
		return EFAULT;
	struct uvm_map_entry *entry = ufi->entry;

	if ((ufi->map->flags & VM_MAP_PAGEABLE) == 0) {
		printf("Page fault on non-pageable map:\n");
		printf("ufi.map = %p\n", ufi->map);
		printf("ufi.orig_map = %p\n", ufi->orig_map);
		printf("ufi.orig_rvaddr = 0x%lx\n", (unsigned long)ufi->orig_rvaddr);
		panic("uvm_fault: (ufi.map->flags & VM_MAP_PAGEABLE) == 0");
	}

	int check_prot = fault_type == VM_FAULT_WIREMAX ? entry->max_prot : entry->prot;
	if ((access & check_prot) != access) {
		uvmfault_unlockmaps(ufi, 0);
		return EACCES;
	}

	struct fault_pass f;
	f.ufi = ufi;
	f.entry = entry;
	f.enter_prot = entry->prot;
	f.wire_fault = wire_fault;
	/* Wired after a wiring fault or in a wired entry: never after a mere refault. */
	f.wired = VM_MAPENT_ISWIRED(entry) || wire_fault;
	if (f.wired) {
		f.access = f.enter_prot;
		f.cow_now = (check_prot & VM_PROT_WRITE) != 0;
	} else {
		f.access = access;
		f.cow_now = (access & VM_PROT_WRITE) != 0;
	}

	if (UVM_ET_ISNEEDSCOPY(entry)) {
		KASSERT(fault_type != VM_FAULT_WIREMAX);
		if (f.cow_now || entry->object.uvm_obj == nullptr) {
			uvmfault_unlockmaps(ufi, 0);
			uvmfault_copyamap(ufi);
			uvmexp.flt_amapcopy++;
			return REFAULT;
		}
		/* A read of data still shared copy-on-write. */
		f.enter_prot &= ~VM_PROT_WRITE;
	}

	f.amap = entry->overlay.amap;
	f.uobj = entry->object.uvm_obj;
	if (f.amap == nullptr && f.uobj == nullptr) {
		uvmfault_unlockmaps(ufi, 0);
		return EFAULT;
	}

	int nback, nforw, npages, centeridx;
	vaddr_t startva;
	if (*narrow) {
		nback = nforw = 0;
		startva = ufi->orig_rvaddr;
		npages = 1;
		centeridx = 0;
	} else {
		KASSERT(entry->advice >= 0 && entry->advice < 3);
		KASSERT(uvmadvice[entry->advice].advice == entry->advice);
		int back = (int)((ufi->orig_rvaddr - entry->start) >> PAGE_SHIFT);
		int forw = (int)((entry->end - ufi->orig_rvaddr) >> PAGE_SHIFT) - 1;
		nback = uvmadvice[entry->advice].nback < back ? uvmadvice[entry->advice].nback : back;
		nforw = uvmadvice[entry->advice].nforw < forw ? uvmadvice[entry->advice].nforw : forw;
		startva = ufi->orig_rvaddr - (vaddr_t)nback * PAGE_SIZE;
		npages = nback + nforw + 1;
		centeridx = nback;
		*narrow = true;
	}

	struct anon *anons_store[UVM_MAXRANGE] = {};
	struct anon **anons = anons_store;
	if (f.amap != nullptr)
		amap_lookups(&entry->overlay, startva - entry->start, anons, npages);

	if (nback > 0 && entry->advice == UVM_ADV_SEQUENTIAL) {
		/* Read in order: what lies behind is reclaimed first. */
		for (int i = 0; i < nback; i++) {
			struct anon *an = anons[i];
			struct vm_page *pg = an != nullptr ? an->an_page : nullptr;
			if (pg == nullptr || (pg->flags & PG_BUSY) || pg->loan_count != 0 ||
			    pg->wire_count != 0)
				continue;
			pmap_clear_reference(pg);
			uvm_pagedeactivate(pg);
		}
		if (f.uobj != nullptr && f.uobj->pgops->op_put != nullptr) {
			uint64_t uoff = (uint64_t)(entry->offset + (int64_t)(startva - entry->start));
			(void)f.uobj->pgops->op_put(f.uobj, uoff,
			    uoff + ((uint64_t)nback << PAGE_SHIFT), PGO_DEACTIVATE);
		}
		startva += (vaddr_t)nback * PAGE_SIZE;
		anons += nback;
		npages -= nback;
		nback = centeridx = 0;
	}

	struct pmap *pm = ufi->orig_map->pmap;
	struct vm_page *pages[UVM_MAXRANGE];
	bool shadowed = false;
	vaddr_t va = startva;
	for (int i = 0; i < npages; i++, va += PAGE_SIZE) {
		paddr_t pa;
		if (i != centeridx && pmap_extract(pm, va, &pa)) {
			pages[i] = PGO_DONTCARE;
			continue;
		}
		struct anon *an = anons[i];
		if (an == nullptr) {
			pages[i] = nullptr;
			continue;
		}
		pages[i] = PGO_DONTCARE;
		if (i == centeridx) {
			shadowed = true;
			continue;
		}
		struct vm_page *pg = an->an_page;
		if (pg != nullptr && pg->loan_count == 0 && (pg->flags & PG_BUSY) == 0) {
			uvm_pageactivate(pg);
			uvmexp.flt_nbr_anon++;
			int prot = an->an_ref > 1 ? (f.enter_prot & ~VM_PROT_WRITE) : f.enter_prot;
			(void)pmap_enter(pm, va, VM_PAGE_TO_PHYS(pg), prot,
			    PMAP_CANFAIL | (f.wired ? PMAP_WIRED : 0));
		}
	}

	if (f.uobj != nullptr && !shadowed && f.uobj->pgops->op_fault != nullptr) {
		int rv = f.uobj->pgops->op_fault(ufi, startva, pages, npages, centeridx, fault_type,
		    f.access, PGO_MAPLOCKED | PGO_SYNCIO);
		return rv == ERESTART ? REFAULT : rv;
	}

	struct vm_page *uobjpage = nullptr;
	if (f.uobj != nullptr && !shadowed) {
		uvmexp.flt_get_locked++;
		KASSERT(f.uobj->pgops->op_get != nullptr);
		int gotpages = npages;
		uint64_t uoff = (uint64_t)(entry->offset + (int64_t)(startva - entry->start));
		(void)f.uobj->pgops->op_get(f.uobj, uoff, pages, &gotpages, centeridx,
		    f.access & entry_mask(entry), entry->advice, PGO_MAPLOCKED);
		const bool writefault = obj_needs_writefault(f.uobj);
		va = startva;
		for (int i = 0; i < npages; i++, va += PAGE_SIZE) {
			struct vm_page *pg = pages[i];
			if (pg == nullptr || pg == PGO_DONTCARE)
				continue;
			if (i == centeridx) {
				uobjpage = pg;
				continue;
			}
			/* Busy since the get: neither paged out nor released meanwhile. */
			uvm_pageactivate(pg);
			uvmexp.flt_nbr_obj++;
			bool rdonly = (pg->flags & PG_RDONLY) || pg->loan_count != 0 || writefault;
			int prot = rdonly ? (f.enter_prot & ~VM_PROT_WRITE) :
			    (f.enter_prot & entry_mask(entry));
			(void)pmap_enter(pm, va, VM_PAGE_TO_PHYS(pg), prot,
			    PMAP_CANFAIL | (f.wired ? PMAP_WIRED : 0));
			pg->flags &= (uint16_t)~PG_BUSY;
		}
	}

	if (shadowed)
		return fault_anon(f, anons[centeridx]);
	return fault_object(f, uobjpage);
}

} // namespace

boolean_t
uvmfault_findentry(struct uvm_faultctx *ufi, boolean_t write_lock)
{
	ufi->map = ufi->orig_map;
	ufi->len = ufi->orig_len;
	for (;;) {
		if (ufi->map->flags & VM_MAP_INTRSAFE)
			return 0;
		if (write_lock)
			vm_map_lock(ufi->map);
		else
			vm_map_lock_read(ufi->map);
		struct uvm_map_entry *entry;
		if (!uvm_map_lookup_entry(ufi->map, ufi->orig_rvaddr, &entry)) {
			uvmfault_unlockmaps(ufi, write_lock);
			return 0;
		}
		ufi->entry = entry;
		if (entry->end - ufi->orig_rvaddr < ufi->len)
			ufi->len = entry->end - ufi->orig_rvaddr;
		if (UVM_ET_ISSUBMAP(entry)) {
			/* A submap uses its parent's addresses. */
			struct vm_map *sub = entry->object.sub_map;
			uvmfault_unlockmaps(ufi, write_lock);
			ufi->map = sub;
			continue;
		}
		ufi->map_version = ufi->map->version;
		return 1;
	}
}

boolean_t
uvmfault_relock(struct uvm_faultctx *ufi)
{
	if (ufi == nullptr)
		return 1;
	uvmexp.flt_relock++;
	vm_map_lock_read(ufi->map);
	if (ufi->map->version != ufi->map_version) {
		vm_map_unlock_read(ufi->map);
		return 0;
	}
	uvmexp.flt_relock_ok++;
	return 1;
}

void
uvmfault_unlockmaps(struct uvm_faultctx *ufi, boolean_t write_locked)
{
	if (ufi == nullptr)
		return;
	if (write_locked)
		vm_map_unlock(ufi->map);
	else
		vm_map_unlock_read(ufi->map);
}

void
uvmfault_unlockall(struct uvm_faultctx *ufi, struct amap *, struct uvm_object *, struct anon *)
{
	/* The amap, object and anon locks are no-ops on one CPU: only the map's is real. */
	uvmfault_unlockmaps(ufi, 0);
}

void
uvmfault_copyamap(struct uvm_faultctx *ufi)
{
	for (;;) {
		if (!uvmfault_findentry(ufi, 1))
			return;
		if (UVM_ET_ISNEEDSCOPY(ufi->entry))
			amap_copy(ufi->map, ufi->entry, M_NOSLEEP, 1, ufi->orig_rvaddr,
			    ufi->orig_rvaddr + 1);
		if (UVM_ET_ISNEEDSCOPY(ufi->entry)) {
			uvmfault_unlockmaps(ufi, 1);
			uvm_wait("fltamapcopy");
			continue;
		}
		uvmfault_unlockmaps(ufi, 1);
		return;
	}
}

int
uvmfault_anonget(struct uvm_faultctx *ufi, struct amap *amap, struct anon *anon)
{
	uvmexp.flt_anget++;
	count_rusage_fault(anon->an_page == nullptr);

	bool waited = false;
	for (;;) {
		bool we_own = false;
		int error = 0;
		struct vm_page *pg = anon->an_page;
		if (pg != nullptr && pg->loan_count > 0)
			pg = uvm_anon_lockloanpg(anon);

		if (pg != nullptr) {
			if ((pg->flags & PG_BUSY) == 0)
				return 0;
			pg->flags |= PG_WANTED;
			uvmexp.flt_pgwait++;
			uvmfault_unlockall(ufi, amap, nullptr, anon);
			(void)tsleep(pg, PVM, pg->uobject != nullptr ? "anonget1" : "anonget2", 0);
		} else {
			pg = uvm_pagealloc(nullptr, 0, anon, 0);
			if (pg == nullptr) {
				uvmfault_unlockall(ufi, amap, nullptr, anon);
				uvmexp.flt_noram++;
				/*
				 * Without a fault (swap-off) nobody retries: once a daemon pass
				 * freed nothing and swap takes no more, waiting would never end.
				 */
				if (ufi == nullptr && waited && uvm_swapisfull())
					return ENOMEM;
				uvm_wait("flt_noram1");
				waited = true;
			} else {
				we_own = true;
				uvmfault_unlockall(ufi, amap, nullptr, anon);
				uvmexp.pageins++;
				error = uvm_swap_get(pg, anon->an_swslot, PGO_SYNCIO);
			}
		}

		bool locked = uvmfault_relock(ufi);

		if (we_own) {
			if (pg->flags & PG_WANTED)
				wakeup(pg);
			bool released = (pg->flags & PG_RELEASED) != 0;
			if (error != 0) {
				/* Never read this slot again. */
				if (anon->an_swslot > 0)
					uvm_swap_markbad(anon->an_swslot, 1);
				anon->an_swslot = -1;
				if (!released) {
					pg->flags &= (uint16_t)~(PG_WANTED | PG_BUSY);
					uvm_pagefree(pg);
					if (locked)
						uvmfault_unlockall(ufi, amap, nullptr, anon);
					return error;
				}
			}
			if (released) {
				/* Every reference went while the page was read in. */
				KASSERT(anon->an_ref == 0);
				if (locked)
					uvmfault_unlockall(ufi, amap, nullptr, anon);
				uvm_anon_release(anon);
				return error != 0 ? error : ERESTART;
			}
			uvm_pageactivate(pg);
			pg->flags &= (uint16_t)~(PG_WANTED | PG_BUSY | PG_FAKE);
		}

		if (!locked)
			return ERESTART;
		if (ufi != nullptr && amap != nullptr &&
		    amap_lookup(&ufi->entry->overlay, ufi->orig_rvaddr - ufi->entry->start) != anon) {
			uvmfault_unlockall(ufi, amap, nullptr, anon);
			return ERESTART;
		}
		uvmexp.flt_anretry++;
	}
}

int
uvm_fault(struct vm_map *orig_map, vaddr_t vaddr, int fault_type, int access_type)
{
	uvmexp.faults++;
	/*
	 * No map before the VM start-up, and no thread to hold the map's lock or sleep in an
	 * interrupt over the idle loop: such a fault is refused, so the trap's recovery runs.
	 */
	if (orig_map == nullptr || curlwp == nullptr)
		return EFAULT;
	struct uvm_faultctx ufi;
	ufi.orig_map = orig_map;
	ufi.orig_rvaddr = trunc_page(vaddr);
	ufi.orig_len = PAGE_SIZE;
	const bool wire_fault = fault_type == VM_FAULT_WIRING || fault_type == VM_FAULT_WIREMAX;
	/* The neighbours are handled on the first pass only. */
	bool narrow = wire_fault;
	for (;;) {
		int rv = fault_pass_once(&ufi, fault_type, access_type, wire_fault, &narrow);
		if (rv != REFAULT)
			return rv;
	}
}

KERNEL_END

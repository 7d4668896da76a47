// The address-space operations of the pmap and the mapping lists of physical pages with
// their cache-colour handling. Kernel tables are reached through KSEG0 only.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "machine/cache.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "pmap_cache.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

// Maintains the page tables of the kernel and of user address spaces, and keeps the TLB, the data
// cache and the per-page mapping lists in step with them. A user address is resolved through the
// pmap's segment table to a page-table page, a kernel address through Sysmap. pmap_enter records a
// managed page in its mapping list before it writes the PTE, while removal and protection go
// through pmap_walk_valid to remove_one and protect_one. The list head of a page also carries its
// modified, referenced and uncached flags. An address space needs an ASID from pmap_asid_alloc
// before it runs, which pmap_activate arranges.
KERNEL_BEGIN

struct pmap_segtab *free_segtab;

namespace {

// One segment is the 4 MB that a single page-table page maps.
constexpr vaddr_t SEGSIZE = (vaddr_t)1 << 22;
constexpr vaddr_t SEGOFSET = SEGSIZE - 1;

/*
 * Whether the TLB may hold entries of this pmap. Kernel entries are global: they survive
 * an ASID wrap, so their maintenance never depends on the kernel pmap's generation.
 */
inline bool tlb_current(struct pmap *pm)
{
	// A user pmap of an older generation has lost its entries in the flush at the wrap, and its
	// ASID number may since belong to another pmap, so TLB work for it is skipped.
	return pm == pmap_kernel() || pm->pm_asidgen == pmap_asid_generation;
}

inline vaddr_t tlb_tag(struct pmap *pm, vaddr_t va)
{
	// The ASID fits in the low bits because callers pass page-aligned addresses.
	return pm == pmap_kernel() ? va : (va | pm->pm_asid);
}

inline bool kva_in_sysmap(vaddr_t va)
{
	return va >= MIPS_KSEG2_BASE && va < virtual_end;
}

/* The page-table page of a user address, or null. */
inline pt_entry_t *user_ptp(struct pmap *pm, vaddr_t va)
{
	return pm->pm_segtab->seg_tab[pmap_segtab_index(va)];
}

/*
 * A zero-filled page for a page table or segment table, KSEG0 address, or 0. The table
 * must be completely zero before the refill handler can see it.
 */
vaddr_t alloc_table_page()
{
	// The page may come from the reserve; callers decide whether to wait, fail or panic when there
	// is none.
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_RESERVEOK | UVM_PGA_ZEROFILL);
	if (pg == nullptr)
		return 0;
	return MIPS_PHYS_TO_KSEG0(VM_PAGE_TO_PHYS(pg));
}

/* The end of the 4 MB step that starts at sva, bounded by eva. */
inline vaddr_t seg_step_end(vaddr_t sva, vaddr_t eva)
{
	// For sva 0x00401000 and eva 0x00900000 the step ends at 0x00800000, the next segment
	// boundary. In the topmost segment the sum wraps to 0, and eva is used instead.
	vaddr_t nssva = (sva & ~SEGOFSET) + SEGSIZE;
	if (nssva == 0 || nssva > eva)
		nssva = eva;
	return nssva;
}

void remove_one(struct pmap *pm, vaddr_t va, pt_entry_t *pte, uint32_t invalid)
{
	uint32_t entry = pte->pt_entry;
	if (entry & MIPS3_PG_WIRED)
		pm->pm_stats.wired_count--;
	pm->pm_stats.resident_count--;
	// The physical address must be taken from the old entry before it is overwritten. Pages
	// without a list head are unmanaged and have no mapping to unlink.
	paddr_t pa = mips_tlbpfn_to_paddr(entry);
	if (pa_to_pvh(pa) != nullptr)
		pmap_remove_pv(pm, va, pa);
	pte->pt_entry = invalid;
	// The PTE is already invalid here, so a refill after the flush cannot bring the old
	// translation back.
	if (tlb_current(pm))
		mips3_TBIS(tlb_tag(pm, va));
}

void protect_one(struct pmap *pm, vaddr_t va, pt_entry_t *pte, int prot)
{
	uint32_t entry = pte->pt_entry;
	if (!mips_pg_v(entry))
		return;
	uint32_t set;
	if (prot & VM_PROT_WRITE) {
		/*
		 * Raising to writable must keep modify emulation: a managed page that is not yet
		 * marked modified stays without D, so its first store still traps.
		 */
		struct pv_entry *pv = pa_to_pvh(mips_tlbpfn_to_paddr(entry));
		set = (pv == nullptr || (pv->pv_flags & PV_MODIFIED)) ? MIPS3_PG_D : 0;
	} else
		set = MIPS3_PG_RO;
	// Only a mapping with D can have been written through, so only then are there dirty lines to
	// push out before the entry changes.
	if (entry & MIPS3_PG_D) {
		if (pm == pmap_kernel())
			mips_dcache_wb_range(va, PAGE_SIZE);
		else
			pmap_dcache_wbinv_index(va, PAGE_SIZE);
	}
	entry = (entry & ~(MIPS3_PG_RO | MIPS3_PG_D)) | set;
	pte->pt_entry = entry;
	if (tlb_current(pm))
		mips3_TLBUpdate(tlb_tag(pm, va), entry);
}

} // namespace

// Gives each physical segment its slice of pv_table, one list head per page. With segments of 100
// and 50 pages the slices start at entries 0 and 100, so pv_table must hold at least the sum of
// all segment sizes.
void
pmap_init(void)
{
	struct pv_entry *pv = pv_table;
	for (int i = 0; i < vm_nphysseg; i++) {
		vm_physmem[i].pmseg_pvhead = pv;
		pv += vm_physmem[i].end - vm_physmem[i].start;
	}
	pool_setlowat(&pmap_pv_pool, pmap_pv_lowat);
	pmap_initialized = 1;
}

// Finds the PTE slot for an address without allocating anything. Null means a kernel address
// outside the Sysmap range, a user address at or above KSEG0, or a segment with no page table yet.
// A non-null result may still be an invalid entry, so callers test mips_pg_v as well.
pt_entry_t *
pmap_pte(struct pmap *pm, vaddr_t va)
{
	if (pm == pmap_kernel()) {
		if (!kva_in_sysmap(va))
			return nullptr;
		return &Sysmap[sysmap_index(va)];
	}
	if (va >= MIPS_KSEG0_START)
		return nullptr;
	pt_entry_t *ptp = user_ptp(pm, va);
	if (ptp == nullptr)
		return nullptr;
	// For va 0x00403000 the page number is 0x403, and masking with 0x3ff leaves slot 3 of the
	// second segment's table.
	return &ptp[((uint32_t)va >> PGSHIFT) & (NPTEPG - 1)];
}

struct pmap *
pmap_create(void)
{
	struct pmap *pm = (struct pmap *)pool_get(&pmap_pmap_pool, PR_MAYSLEEP);
	pm->pm_count = 1;
	pm->pm_lock = 0;
	pm->pm_stats.resident_count = 0;
	pm->pm_stats.wired_count = 0;

	struct pmap_segtab *stp = free_segtab;
	if (stp != nullptr) {
		free_segtab = *(struct pmap_segtab **)stp;
		// A spare segment table is all null except for its first word, which held the list link;
		// clearing that one slot makes it empty again.
		stp->seg_tab[0] = nullptr;
	} else {
		vaddr_t va;
		// Creation does not fail for lack of memory: it sleeps until a page can be had, so the
		// caller must be able to sleep.
		while ((va = alloc_table_page()) == 0)
			uvm_wait("pmap_create");
		stp = (struct pmap_segtab *)va;
		/* Whatever else fits in the page goes on the spare list. */
		for (vaddr_t more = va + sizeof(struct pmap_segtab);
		    more + sizeof(struct pmap_segtab) <= va + PAGE_SIZE;
		    more += sizeof(struct pmap_segtab)) {
			*(struct pmap_segtab **)more = free_segtab;
			free_segtab = (struct pmap_segtab *)more;
		}
	}
	pm->pm_segtab = stp;
	// ASID 0 means none assigned yet. The generation alone would look current, which is why
	// pmap_asid_alloc tests both fields.
	pm->pm_asid = 0;
	pm->pm_asidgen = pmap_asid_generation;
	return pm;
}

// Drops one reference and frees the tables with the last. Mappings are not removed here: list
// entries of managed pages would keep pointing at the freed pmap, so they must be gone before the
// final call.
void
pmap_destroy(struct pmap *pm)
{
	if (--pm->pm_count > 0)
		return;
	struct pmap_segtab *stp = pm->pm_segtab;
	if (stp != nullptr) {
		for (int i = 0; i < PMAP_SEGTABSIZE; i++) {
			pt_entry_t *ptp = stp->seg_tab[i];
			if (ptp == nullptr)
				continue;
			// The table was written through its KSEG0 address; its lines are dropped before the
			// page can be reused under another colour.
			if (mips_cache_virtual_alias)
				pmap_dcache_inv((vaddr_t)ptp, PAGE_SIZE);
			uvm_pagefree(PHYS_TO_VM_PAGE(MIPS_KSEG0_TO_PHYS(ptp)));
			// Each slot must be null before the table joins the spare list, because pmap_create
			// resets only the first one.
			stp->seg_tab[i] = nullptr;
		}
		*(struct pmap_segtab **)stp = free_segtab;
		free_segtab = stp;
		pm->pm_segtab = nullptr;
	}
	pool_put(&pmap_pmap_pool, pm);
}

void
pmap_reference(struct pmap *pm)
{
	if (pm != nullptr)
		pm->pm_count++;
}

// Makes sure the pmap holds an ASID of the current generation. When the numbers run out, the TLB
// is flushed and the generation raised, which outdates every other user pmap without visiting it;
// each gets a new number at its next activation. With a maximum of 256, number 255 is the last
// handed out and the next caller gets 1.
void
pmap_asid_alloc(struct pmap *pm)
{
	if (pm->pm_asid != 0 && pm->pm_asidgen == pmap_asid_generation)
		return;
	if (pmap_next_asid == pmap_max_asid) {
		mips3_TBIAP(mips_num_tlb_entries);
		pmap_asid_generation++;
		pmap_next_asid = 1;
	}
	pm->pm_asid = pmap_next_asid++;
	pm->pm_asidgen = pmap_asid_generation;
}

void
pmap_activate(struct lwp *l)
{
	struct pmap *pm = proc_pmap(l->l_proc);
	pmap_asid_alloc(pm);
	// Any LWP's pmap can be given an ASID, but the refill handler's table and the hardware ASID
	// belong to the running one.
	if (l == curlwp) {
		segbase = pm->pm_segtab;
		mips3_SetPID((int)pm->pm_asid);
	}
}

void
pmap_deactivate(struct lwp *)
{
}

// Maps one page, replacing whatever was at va. flags carries the access that caused the call in
// its protection bits, along with PMAP_WIRED and PMAP_CANFAIL. Failure is returned only with
// PMAP_CANFAIL; without it a shortage of memory panics.
int
pmap_enter(struct pmap *pm, vaddr_t va, paddr_t pa, int prot, int flags)
{
	bool kernel = pm == pmap_kernel();
	if (kernel) {
		if (va < MIPS_KSEG2_BASE || va >= virtual_end)
			panic("pmap_enter: kva too big");
	} else if (va >= MIPS_KSEG0_START)
		panic("pmap_enter: uva too big");

	pt_entry_t *pte;
	if (kernel)
		pte = &Sysmap[sysmap_index(va)];
	else {
		pt_entry_t **slot = &pm->pm_segtab->seg_tab[pmap_segtab_index(va)];
		if (*slot == nullptr) {
			vaddr_t ptp = alloc_table_page();
			if (ptp == 0) {
				if (flags & PMAP_CANFAIL)
					return ENOMEM;
				panic("pmap_enter: cannot allocate segmap");
			}
			*slot = (pt_entry_t *)ptp;
		}
		pte = &(*slot)[((uint32_t)va >> PGSHIFT) & (NPTEPG - 1)];
	}

	struct pv_entry *pvh = pa_to_pvh(pa);
	uint32_t npte;
	if (pvh != nullptr) {
		// A writable page gets D at once only if it is already modified or this very access is a
		// store. A read fault on a clean writable page yields V alone, so the first store traps
		// and can be recorded.
		if (prot & VM_PROT_WRITE)
			npte = (pvh->pv_flags & PV_MODIFIED) || (flags & VM_PROT_WRITE) ?
			    MIPS3_PG_V | MIPS3_PG_D : MIPS3_PG_V;
		else
			npte = MIPS3_PG_RO | MIPS3_PG_V;
		npte |= mips3_pg_cached;
		/* The list entry comes first: a caller that accepts failure sees nothing changed. */
		int error = pmap_enter_pv(pm, va, pa, &npte, flags);
		if (error)
			return error;
		if (flags & VM_PROT_WRITE)
			pvh->pv_flags |= PV_MODIFIED | PV_REFERENCED;
		else if (flags & VM_PROT_ALL)
			pvh->pv_flags |= PV_REFERENCED;
	} else
		npte = (prot & VM_PROT_WRITE) ? MIPS3_PG_UNCACHED | MIPS3_PG_D | MIPS3_PG_V :
		    MIPS3_PG_RO | MIPS3_PG_UNCACHED | MIPS3_PG_V;

	npte |= mips_paddr_to_tlbpfn(pa);
	if (kernel)
		npte |= MIPS3_PG_G;
	bool wired = (flags & PMAP_WIRED) != 0;
	if (wired)
		npte |= MIPS3_PG_WIRED;

	uint32_t old = pte->pt_entry;
	// Another page at this address is fully removed first, so that its list entry and the counts
	// go with it. The entry is read again because the removal has just invalidated it.
	if (mips_pg_v(old) && mips_tlbpfn_to_paddr(old) != pa) {
		pmap_remove(pm, va, va + PAGE_SIZE);
		old = pte->pt_entry;
	}
	if (!mips_pg_v(old)) {
		pm->pm_stats.resident_count++;
		if (wired)
			pm->pm_stats.wired_count++;
	} else if (wired != ((old & MIPS3_PG_WIRED) != 0))
		/* The count follows the wired bit, not the number of wired requests. */
		pm->pm_stats.wired_count += wired ? 1 : -1;

	pte->pt_entry = npte;
	if (tlb_current(pm))
		mips3_TLBUpdate(tlb_tag(pm, va), npte);
	if (!kernel && prot == (VM_PROT_READ | VM_PROT_EXECUTE))
		(*mips_cache_ops.icache_sync_range_index)(va, PAGE_SIZE);
	return 0;
}

/*
 * Calls fn (va, entry) for every valid entry of [sva, eva): kernel entries page by page,
 * user entries 4 MB at a time, so that a segment without a page table costs one test.
 */
template <class F>
static void
pmap_walk_valid(struct pmap *pm, vaddr_t sva, vaddr_t eva, F fn)
{
	// The second loop test stops the walk if va wraps past the top of the address space.
	if (pm == pmap_kernel()) {
		for (vaddr_t va = sva; va < eva && va >= sva; va += PAGE_SIZE) {
			pt_entry_t *pte = pmap_pte(pm, va);
			if (pte != nullptr && mips_pg_v(pte->pt_entry))
				fn(va, pte);
		}
		return;
	}
	while (sva < eva) {
		vaddr_t nssva = seg_step_end(sva, eva);
		// Addresses from KSEG0 up have no user table and are stepped over. Since steps end on
		// segment boundaries, the inner loop stays within one page table.
		pt_entry_t *ptp = sva < MIPS_KSEG0_START ? user_ptp(pm, sva) : nullptr;
		if (ptp != nullptr)
			for (vaddr_t va = sva; va < nssva; va += PAGE_SIZE) {
				pt_entry_t *pte = &ptp[((uint32_t)va >> PGSHIFT) & (NPTEPG - 1)];
				if (mips_pg_v(pte->pt_entry))
					fn(va, pte);
			}
		sva = nssva;
	}
}

void
pmap_remove(struct pmap *pm, vaddr_t sva, vaddr_t eva)
{
	// An invalid kernel entry keeps G: the TLB loads pages in pairs and treats a pair as global
	// only when both halves have the bit, so clearing it would spoil the valid neighbour.
	uint32_t invalid = pm == pmap_kernel() ? MIPS3_PG_G : 0;
	pmap_walk_valid(pm, sva, eva, [&](vaddr_t va, pt_entry_t *pte) {
		remove_one(pm, va, pte, invalid);
	});
}

void
pmap_protect(struct pmap *pm, vaddr_t sva, vaddr_t eva, int prot)
{
	// Without read permission nothing useful is left of the mapping, so even an execute-only
	// request removes it.
	if ((prot & VM_PROT_READ) == 0) {
		pmap_remove(pm, sva, eva);
		return;
	}
	pmap_walk_valid(pm, sva, eva, [&](vaddr_t va, pt_entry_t *pte) {
		protect_one(pm, va, pte, prot);
	});
}

void
pmap_page_protect(struct vm_page *pg, int prot)
{
	paddr_t pa = VM_PAGE_TO_PHYS(pg);
	struct pv_entry *pv = pa_to_pvh(pa);
	switch (prot) {
	case VM_PROT_READ | VM_PROT_WRITE:
	case VM_PROT_ALL:
		return;
	case VM_PROT_READ:
	case VM_PROT_READ | VM_PROT_EXECUTE:
		if (pv == nullptr || pv->pv_pmap == nullptr)
			return;
		// These values include read, so pmap_protect does not remove anything and the list keeps
		// its shape during the walk.
		for (; pv != nullptr; pv = pv->pv_next)
			pmap_protect(pv->pv_pmap, pv->pv_va, pv->pv_va + PAGE_SIZE, prot);
		return;
	default:
		if (pv == nullptr)
			return;
		// Each removal unlinks the head mapping and moves the next one into the same head, so pv
		// stays valid throughout. The loop ends only because every listed mapping has a valid PTE
		// for pmap_remove to find.
		while (pv->pv_pmap != nullptr)
			pmap_remove(pv->pv_pmap, pv->pv_va, pv->pv_va + PAGE_SIZE);
		return;
	}
}

void
pmap_page_remove_unwired(struct vm_page *pg)
{
	struct pv_entry *head = pa_to_pvh(VM_PAGE_TO_PHYS(pg));
	if (head == nullptr)
		return;
	/* Each removal reshapes the list (the head is moved into): look again from the head. */
	for (;;) {
		struct pv_entry *pv = head->pv_pmap != nullptr ? head : nullptr;
		for (; pv != nullptr; pv = pv->pv_next) {
			pt_entry_t *pte = pmap_pte(pv->pv_pmap, pv->pv_va);
			if (pte == nullptr || (pte->pt_entry & MIPS3_PG_WIRED) == 0)
				break;
		}
		// Null means the walk met nothing but wired mappings, or the list is empty.
		if (pv == nullptr)
			return;
		pmap_remove(pv->pv_pmap, pv->pv_va, pv->pv_va + PAGE_SIZE);
	}
}

// Enters a wired kernel mapping outside the mapping lists and the counts. It is therefore
// invisible to pmap_page_protect and must be undone with pmap_kremove; pmap_remove would lower
// counts that were never raised. A writable mapping gets D immediately, so stores through it are
// not recorded as modifications.
void
pmap_kenter_pa(vaddr_t va, paddr_t pa, int prot)
{
	uint32_t npte = mips_paddr_to_tlbpfn(pa) | MIPS3_PG_WIRED | MIPS3_PG_G | MIPS3_PG_V;
	npte |= (prot & VM_PROT_WRITE) ? MIPS3_PG_D : MIPS3_PG_RO;
	npte |= pa_to_pvh(pa) != nullptr ? mips3_pg_cached : MIPS3_PG_UNCACHED;
	pt_entry_t *pte = pmap_pte(pmap_kernel(), va);
	if (pte == nullptr)
		panic("pmap_enter: kva too big");
	if (mips_pg_v(pte->pt_entry))
		__assert("diagnostic ", "sys/arch/mips/mips/pmap", 1393, "!mips_pg_v(pte->pt_entry)");
	pte->pt_entry = npte;
	mips3_TLBUpdate(va, npte);
}

void
pmap_kremove(vaddr_t va, vsize_t len)
{
	for (vaddr_t eva = va + len; va < eva; va += PAGE_SIZE) {
		pt_entry_t *pte = pmap_pte(pmap_kernel(), va);
		if (pte == nullptr || !mips_pg_v(pte->pt_entry))
			continue;
		// The cache is flushed while the address still translates; afterwards the entry is
		// invalidated and then dropped from the TLB.
		mips_dcache_wbinv_range(va, PAGE_SIZE);
		pte->pt_entry = MIPS3_PG_G;
		mips3_TBIS(va);
	}
}

void
pmap_unwire(struct pmap *pm, vaddr_t va)
{
	pt_entry_t *pte;
	if (pm == pmap_kernel())
		pte = pmap_pte(pm, va);
	else {
		if (va >= MIPS_KSEG0_START || user_ptp(pm, va) == nullptr)
			panic("pmap_unwire: pmap %p va 0x%lx invalid STE", pm, (u_long)va);
		pte = pmap_pte(pm, va);
	}
	if (pte == nullptr || !mips_pg_v(pte->pt_entry))
		panic("pmap_unwire: pmap %p va 0x%lx invalid PTE", pm, (u_long)va);
	// The count moves only when the bit does, so unwiring twice cannot lower it twice.
	if (pte->pt_entry & MIPS3_PG_WIRED) {
		pte->pt_entry &= ~MIPS3_PG_WIRED;
		pm->pm_stats.wired_count--;
	} else
		printf("pmap_unwire: wiring for pmap %p va 0x%lx didn't change!\n", pm, (u_long)va);
}

boolean_t
pmap_extract(struct pmap *pm, vaddr_t va, paddr_t *pap)
{
	pt_entry_t *pte = pmap_pte(pm, va);
	if (pte == nullptr || !mips_pg_v(pte->pt_entry))
		return 0;
	// A caller that only wants to know whether the page is mapped may pass a null pap. The offset
	// within the page is carried over from va.
	if (pap != nullptr)
		*pap = mips_tlbpfn_to_paddr(pte->pt_entry) | (va & PAGE_MASK);
	return 1;
}

void
pmap_copy(struct pmap *, struct pmap *, vaddr_t, vsize_t, vaddr_t)
{
}

void
pmap_collect(struct pmap *)
{
}

void
pmap_zero_page(paddr_t pa)
{
	vaddr_t va = MIPS_PHYS_TO_KSEG0(pa);
	// Lines cached under another colour go first, or a later write-back of them could overwrite
	// the zeros. The final flush puts the zeros in memory, where a mapping of any colour will find
	// them.
	pmap_flush_other_colour(pa, va);
	mips_pagezero((void *)va);
	mips_dcache_wbinv_range(va, PAGE_SIZE);
}

void
pmap_copy_page(paddr_t src, paddr_t dst)
{
	vaddr_t s = MIPS_PHYS_TO_KSEG0(src), d = MIPS_PHYS_TO_KSEG0(dst);
	// Data stored through a user mapping may still sit in the cache under a colour other than that
	// of the KSEG0 address, so it is written back before the copy reads the source.
	if (mips_cache_virtual_alias)
		pmap_flush_page_mappings(src);
	mips_pagecopy((void *)d, (const void *)s);
	if (mips_cache_virtual_alias) {
		mips_dcache_wbinv_range(s, PAGE_SIZE);
		mips_dcache_wbinv_range(d, PAGE_SIZE);
	}
}

boolean_t
pmap_clear_reference(struct vm_page *pg)
{
	struct pv_entry *pv = pa_to_pvh(VM_PAGE_TO_PHYS(pg));
	if (pv == nullptr)
		return 0;
	boolean_t was = (pv->pv_flags & PV_REFERENCED) != 0;
	// Only the flag changes; PTEs and TLB entries stay as they are.
	pv->pv_flags &= ~PV_REFERENCED;
	return was;
}

boolean_t
pmap_is_referenced(struct vm_page *pg)
{
	struct pv_entry *pv = pa_to_pvh(VM_PAGE_TO_PHYS(pg));
	return pv != nullptr && (pv->pv_flags & PV_REFERENCED) != 0;
}

boolean_t
pmap_is_modified(struct vm_page *pg)
{
	struct pv_entry *pv = pa_to_pvh(VM_PAGE_TO_PHYS(pg));
	return pv != nullptr && (pv->pv_flags & PV_MODIFIED) != 0;
}

void
pmap_set_modified(paddr_t pa)
{
	struct pv_entry *pv = pa_to_pvh(pa);
	if (pv != nullptr)
		pv->pv_flags |= PV_MODIFIED | PV_REFERENCED;
}

// Clears the modified state and takes D from every mapping, so that the next store traps again.
// Returns whether the page had been modified.
boolean_t
pmap_clear_modify(struct vm_page *pg)
{
	struct pv_entry *pv = pa_to_pvh(VM_PAGE_TO_PHYS(pg));
	if (pv == nullptr || (pv->pv_flags & PV_MODIFIED) == 0)
		return 0;
	// Only the head's flag is cleared. Followers may keep a stale copy, which pmap_remove_pv
	// discards when it promotes one of them.
	pv->pv_flags &= ~PV_MODIFIED;
	if (pv->pv_pmap == nullptr)
		return 1;
	for (; pv != nullptr; pv = pv->pv_next) {
		struct pmap *pm = pv->pv_pmap;
		vaddr_t va = pv->pv_va;
		pt_entry_t *pte = pmap_pte(pm, va);
		if (pm != pmap_kernel() && pte == nullptr)
			__assert("diagnostic ", "sys/arch/mips/mips/pmap", 1767, "pte");
		if (pte == nullptr || (pte->pt_entry & MIPS3_PG_D) == 0)
			continue;
		/* The running address space is the one whose segment table the refill handler reads. */
		if (pm == pmap_kernel() || pm->pm_segtab == segbase)
			mips_dcache_wbinv_range(va, PAGE_SIZE);
		else
			pmap_dcache_wbinv_index(va, PAGE_SIZE);
		// D goes from the PTE before the TLB entry is flushed; in the other order a refill could
		// reload the writable entry and a store would pass unrecorded.
		pte->pt_entry &= ~MIPS3_PG_D;
		if (tlb_current(pm))
			mips3_TBIS(tlb_tag(pm, va));
	}
	return 1;
}

int
pmap_is_page_ro(struct pmap *, vaddr_t, uint32_t entry)
{
	return (entry & MIPS3_PG_RO) != 0;
}

void
pmap_procwr(struct proc *p, vaddr_t va, vsize_t len)
{
	// The address-based sync needs va to translate in the running address space, and a way mask
	// below 0x1000 keeps the cache index within the page offset. Otherwise the sync goes by index.
	if (curlwp != nullptr && p == curlwp->l_proc && mips_pdcache_way_mask < 0x1000)
		(*mips_cache_ops.icache_sync_range)(va, len);
	else
		(*mips_cache_ops.icache_sync_range_index)(va, len);
}

paddr_t
pmap_phys_address(int cookie)
{
	return (paddr_t)cookie << PGSHIFT;
}

/* Mapping lists. */

int
pmap_enter_pv(struct pmap *pm, vaddr_t va, paddr_t pa, uint32_t *entry, int flags)
{
	struct pv_entry *head = pa_to_pvh(pa);
	// The first mapping lives in the head itself and needs no allocation, so it cannot fail.
	// PV_UNCACHED may be left over from earlier mappings and is cleared, while modified and
	// referenced are kept.
	if (head->pv_pmap == nullptr) {
		head->pv_va = va;
		head->pv_pmap = pm;
		head->pv_next = nullptr;
		head->pv_flags &= ~PV_UNCACHED;
		return 0;
	}

	bool present = false;
	// Entering the same mapping again, for instance to change its protection, must not add a
	// second entry.
	for (struct pv_entry *pv = head; pv != nullptr; pv = pv->pv_next)
		if (pv->pv_pmap == pm && pv->pv_va == va) {
			present = true;
			break;
		}
	/* Taken before anything changes, so that a refusal leaves the page as it was. */
	struct pv_entry *npv = nullptr;
	if (!present) {
		npv = (struct pv_entry *)pool_get(&pmap_pv_pool, PR_NOSLEEP);
		if (npv == nullptr) {
			if (flags & PMAP_CANFAIL)
				return ENOMEM;
			panic("pmap_enter: pmap_pv_alloc() failed");
		}
	}

	if (mips_cache_virtual_alias) {
		// An already uncached page takes the new mapping uncached too, whatever its colour.
		if (head->pv_flags & PV_UNCACHED)
			*entry = (*entry & ~MIPS3_PG_CACHEMODE) | MIPS3_PG_UNCACHED;
		else
			for (struct pv_entry *pv = head; pv != nullptr; pv = pv->pv_next)
				if (pmap_colours_differ(pv->pv_va, va)) {
					// Until now the page was cached, so all its mappings share one colour. They
					// are made uncached first, and a single flush at the head's address then
					// covers the lines of them all.
					pmap_page_cache_mode(pa, PV_UNCACHED);
					pmap_dcache_wbinv_index(head->pv_va, PAGE_SIZE);
					*entry = (*entry & ~MIPS3_PG_CACHEMODE) | MIPS3_PG_UNCACHED;
					break;
				}
	}
	if (npv != nullptr) {
		npv->pv_va = va;
		npv->pv_pmap = pm;
		// Copied after a possible switch to uncached, so the new entry agrees with the rest of the
		// list on PV_UNCACHED.
		npv->pv_flags = head->pv_flags;
		npv->pv_next = head->pv_next;
		head->pv_next = npv;
	}
	return 0;
}

void
pmap_remove_pv(struct pmap *pm, vaddr_t va, paddr_t pa)
{
	struct pv_entry *head = pa_to_pvh(pa);
	if (head == nullptr)
		return;
	bool last = false;
	if (head->pv_pmap == pm && head->pv_va == va) {
		struct pv_entry *npv = head->pv_next;
		if (npv != nullptr) {
			/*
			 * The head's attributes are the page's; a follower's copy is as old as the
			 * follower and may still say modified after a clear.
			 */
			npv->pv_flags = (npv->pv_flags & ~(PV_MODIFIED | PV_REFERENCED)) |
			    (head->pv_flags & (PV_MODIFIED | PV_REFERENCED));
			*head = *npv;
			// The follower's contents now live in the head, so it is the follower's storage that
			// goes back to the pool, not the head, which belongs to pv_table.
			pool_put(&pmap_pv_pool, npv);
		} else {
			head->pv_pmap = nullptr;
			last = true;
		}
	} else {
		for (struct pv_entry *prev = head; prev->pv_next != nullptr; prev = prev->pv_next) {
			struct pv_entry *npv = prev->pv_next;
			if (npv->pv_pmap == pm && npv->pv_va == va) {
				prev->pv_next = npv->pv_next;
				pool_put(&pmap_pv_pool, npv);
				break;
			}
		}
	}
	// Once the remaining mappings share one colour, the page can be cached again. With none left,
	// pmap_page_cache_mode returns at once and the flag waits for the next first mapping to clear
	// it.
	if (mips_cache_virtual_alias && (head->pv_flags & PV_UNCACHED)) {
		struct pv_entry *pv = head->pv_next;
		while (pv != nullptr && !pmap_colours_differ(pv->pv_va, head->pv_va))
			pv = pv->pv_next;
		if (pv == nullptr)
			pmap_page_cache_mode(pa, 0);
	}
	// With the last mapping gone, its lines are flushed because the page may next be used under a
	// different colour.
	if (last)
		pmap_dcache_wbinv_index(va, PAGE_SIZE);
}

// Switches every mapping of a managed page between cached and uncached. mode is ORed into the
// flags, so it must be PV_UNCACHED or 0.
void
pmap_page_cache_mode(paddr_t pa, int mode)
{
	uint32_t attr = (mode & PV_UNCACHED) ? MIPS3_PG_UNCACHED : mips3_pg_cached;
	struct pv_entry *pv = pa_to_pvh(pa);
	if (pv == nullptr || pv->pv_pmap == nullptr)
		return;
	for (; pv != nullptr; pv = pv->pv_next) {
		pv->pv_flags = (pv->pv_flags & ~PV_UNCACHED) | mode;
		struct pmap *pm = pv->pv_pmap;
		pt_entry_t *pte = pmap_pte(pm, pv->pv_va);
		if (pte == nullptr || !mips_pg_v(pte->pt_entry))
			continue;
		uint32_t entry = (pte->pt_entry & ~MIPS3_PG_CACHEMODE) | attr;
		pte->pt_entry = entry;
		// A stale TLB entry would go on using the old cache attribute, so it is rewritten wherever
		// the pmap may still have one.
		if (tlb_current(pm))
			mips3_TLBUpdate(tlb_tag(pm, pv->pv_va), entry);
	}
}

void
pmap_flush_page_mappings(paddr_t pa)
{
	struct pv_entry *pv = pa_to_pvh(pa);
	if (pv == nullptr || pv->pv_pmap == nullptr)
		return;
	// Goes by index, so it also works for mappings in address spaces that are not running.
	for (; pv != nullptr; pv = pv->pv_next)
		pmap_dcache_wbinv_index(pv->pv_va, PAGE_SIZE);
}


KERNEL_END

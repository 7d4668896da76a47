// The pmap on the board's own TLB: a seeded random sequence of pmap operations and real
// loads and stores (refills by the refill handler, first stores through the modify
// exception) checked after every step against a model; the ASID wrap leaving no entry
// of an old address space that answers; and the first kernel store through a clean
// managed mapping. Accesses go through kcopy/copyin/copyout, so a refused one is EFAULT.
#include "ktest.h"
#include "fault_record.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "machine/cache.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "machine/cpuregs.h"
#include "machine/pmap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

namespace {

struct TlbEntry { uint32_t mask, hi, lo0, lo1; };

TlbEntry tlb_read(int i)
{
	uint32_t w[4];
	mips3_TLBRead(i, w);
	return TlbEntry{w[0], w[1], w[2], w[3]};
}

bool tlb_valid(const TlbEntry &e) { return ((e.lo0 | e.lo1) & MIPS3_PG_V) != 0; }
bool tlb_global(const TlbEntry &e) { return (e.lo0 & e.lo1 & MIPS3_PG_G) != 0; }

/* The entry that would answer va with this ASID, or -1. */
int tlb_find(vaddr_t va, uint32_t asid)
{
	for (int i = 0; i < mips_num_tlb_entries; i++) {
		TlbEntry e = tlb_read(i);
		if ((e.hi & MIPS3_PG_HVPN) == (va & MIPS3_PG_HVPN) &&
		    (tlb_global(e) || (e.hi & MIPS3_PG_ASID) == asid))
			return i;
	}
	return -1;
}

/* pmap_activate's work for the running LWP, for a pmap no process owns. */
void activate(struct pmap *pm)
{
	pmap_asid_alloc(pm);
	segbase = pm->pm_segtab;
	mips3_SetPID((int)pm->pm_asid);
}

/* The word every mapping of a frame is read and written at. */
constexpr vaddr_t STAMP = 0x40;

int load(bool kernel, vaddr_t va, uint32_t *w)
{
	return kernel ? kcopy((const void *)(va + STAMP), w, 4) :
	    copyin((const void *)(va + STAMP), w, 4);
}

int store(bool kernel, vaddr_t va, uint32_t w)
{
	return kernel ? kcopy(&w, (void *)(va + STAMP), 4) : copyout(&w, (void *)(va + STAMP), 4);
}

/*
 * Kernel addresses for the cases' own mappings: reserved in kernel_map without access, so
 * that a fault there is refused whatever the fault handler does.
 */
vaddr_t reserve_kva(vsize_t size)
{
	vaddr_t va = vm_map_min(kernel_map);
	if (uvm_map(kernel_map, &va, size, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(VM_PROT_NONE, VM_PROT_NONE, INH_NONE, UVM_ADV_RANDOM, 0)) != 0)
		return 0;
	return va;
}

void release_kva(vaddr_t va, vsize_t size) { uvm_unmap1(kernel_map, va, va + size, 0); }

uint32_t lcg(uint32_t &s)
{
	s = s * 1103515245u + 12345u;
	return s >> 8;
}

/*
 * A case runs at splhigh and leaves the running segment table and ASID as it found them,
 * with no entry of its address spaces in the TLB.
 */
struct Saved {
	struct pmap_segtab *segbase = ::segbase;
	int asid;
	int spl = splhigh();
	Saved()
	{
		uint32_t hi;
		__asm volatile(".set push; .set mips3; mfc0 %0, $10; .set pop" : "=r"(hi));
		asid = (int)(hi & MIPS3_PG_ASID);
	}
	~Saved()
	{
		::segbase = segbase;
		mips3_TBIAP(mips_num_tlb_entries);
		mips3_SetPID(asid);
		splx(spl);
	}
};

/* ---- The random sequence. ---- */

constexpr int NUSER = 3, NPAGES = 6, NTARGETS = NPAGES + 1;
constexpr vaddr_t uvas[] = {0x0, 0x1000, 0x2000, 0x3ff000, 0x400000, 0x401000, 0x403000,
    0x7fe000, 0x7ff000, 0x800000, 0x10000000};
constexpr int NUVA = sizeof(uvas) / sizeof(uvas[0]);
/* Offsets in the reserved kernel range: pmap_enter'd ones, then pmap_kenter_pa'd ones. */
constexpr vaddr_t kofs[] = {0x0, 0x1000, 0x2000, 0x5000, 0x3ff000, 0x400000};
constexpr int NKVA = sizeof(kofs) / sizeof(kofs[0]);
constexpr vaddr_t keofs[] = {0x402000, 0x403000, 0x405000};
constexpr int NKENTER = sizeof(keofs) / sizeof(keofs[0]);
constexpr vsize_t KSPAN = 0x406000;
constexpr int prots[] = {1, 3, 5, 7};

struct Slot { bool valid; int target; int prot; bool wired; };

/* The unmanaged frame: a page of the kernel image, which the VM system never manages. */
alignas(4096) uint8_t image_page[4096];

struct World {
	struct pmap *users[NUSER];
	struct pmap *burner;
	struct pmap *current;			/* null: the kernel's */
	vaddr_t kbase;
	paddr_t pa[NTARGETS];
	struct vm_page *pg[NPAGES];
	Slot user[NUSER][NUVA], kern[NKVA], kent[NKENTER];
	bool modified[NPAGES];
	uint32_t stamp[NTARGETS];
	long kresident0, kwired0;

	vaddr_t kva(int i) const { return kbase + kofs[i]; }
	vaddr_t keva(int i) const { return kbase + keofs[i]; }
	bool managed(int t) const { return t < NPAGES; }
	int user_index(const struct pmap *pm) const
	{
		for (int i = 0; i < NUSER; i++)
			if (users[i] == pm)
				return i;
		return -1;
	}
	const Slot *slot_of(const struct pmap *pm, vaddr_t va) const
	{
		if (pm == pmap_kernel()) {
			for (int i = 0; i < NKVA; i++)
				if (kva(i) == va)
					return &kern[i];
			return nullptr;
		}
		int u = user_index(pm);
		for (int i = 0; u >= 0 && i < NUVA; i++)
			if (uvas[i] == va)
				return &user[u][i];
		return nullptr;
	}
};

World w;

/* Returns null, or what broke. */
const char *check_world(vaddr_t *where)
{
	/* Every valid entry of a current ASID, and every global one, equals its table pair. */
	const u_int wired = mips3_cp0_wired_read();
	for (int i = (int)wired; i < mips_num_tlb_entries; i++) {
		TlbEntry e = tlb_read(i);
		if (!tlb_valid(e))
			continue;
		vaddr_t va = e.hi & MIPS3_PG_HVPN;
		*where = va;
		pt_entry_t *pair;
		if (tlb_global(e)) {
			if (va < MIPS_KSEG2_BASE || va >= virtual_end)
				return "global TLB entry outside Sysmap";
			pair = &Sysmap[sysmap_index(va)];
		} else {
			struct pmap *owner = nullptr;
			for (struct pmap *pm : w.users)
				if (pm->pm_asid == (e.hi & MIPS3_PG_ASID) &&
				    pm->pm_asidgen == pmap_asid_generation)
					owner = pm;
			if (w.burner->pm_asid == (e.hi & MIPS3_PG_ASID) &&
			    w.burner->pm_asidgen == pmap_asid_generation)
				owner = w.burner;
			if (owner == nullptr)
				continue;
			pair = pmap_pte(owner, va);
			if (pair == nullptr)
				return "TLB entry of a current ASID without a page table";
		}
		if (e.lo0 != (pair[0].pt_entry & ~MIPS3_PG_SWBITS) ||
		    e.lo1 != (pair[1].pt_entry & ~MIPS3_PG_SWBITS))
			return "TLB entry differs from its table pair";
	}

	/* Entries, counts, lists, attributes and colours against the model. */
	long resident[NUSER + 1] = {}, wiredn[NUSER + 1] = {};
	int listed[NTARGETS] = {};
	for (int p = 0; p <= NUSER; p++) {
		struct pmap *pm = p < NUSER ? w.users[p] : pmap_kernel();
		int n = p < NUSER ? NUVA : NKVA;
		for (int i = 0; i < n; i++) {
			const Slot &s = p < NUSER ? w.user[p][i] : w.kern[i];
			vaddr_t va = p < NUSER ? uvas[i] : w.kva(i);
			*where = va;
			pt_entry_t *pte = pmap_pte(pm, va);
			uint32_t e = pte != nullptr ? pte->pt_entry : 0;
			if (!s.valid) {
				if (mips_pg_v(e))
					return "valid entry the model does not have";
				continue;
			}
			resident[p]++;
			wiredn[p] += s.wired;
			if (w.managed(s.target))
				listed[s.target]++;
			if (!mips_pg_v(e) || mips_tlbpfn_to_paddr(e) != w.pa[s.target])
				return "mapping lost or on the wrong frame";
			if (((e & MIPS3_PG_WIRED) != 0) != s.wired)
				return "wired bit differs";
			if (!(s.prot & VM_PROT_WRITE) && ((e & MIPS3_PG_D) || !(e & MIPS3_PG_RO)))
				return "read-only mapping writable";
			if (w.managed(s.target) && !w.modified[s.target] && (e & MIPS3_PG_D))
				return "clean managed page writable without a trap";
		}
	}
	for (int p = 0; p < NUSER; p++) {
		if (w.users[p]->pm_stats.resident_count != resident[p] ||
		    w.users[p]->pm_stats.wired_count != wiredn[p])
			return "user resident or wired count differs";
	}
	if (pmap_kernel()->pm_stats.resident_count != w.kresident0 + resident[NUSER] ||
	    pmap_kernel()->pm_stats.wired_count != w.kwired0 + wiredn[NUSER])
		return "kernel resident or wired count differs";

	for (int t = 0; t < NPAGES; t++) {
		*where = w.pa[t];
		if ((pmap_is_modified(w.pg[t]) != 0) != w.modified[t])
			return "modified attribute differs";
		struct pv_entry *head = pa_to_pvh(w.pa[t]);
		if (head == nullptr)
			return "managed page without a list head";
		int n = 0;
		bool conflict = false;
		for (struct pv_entry *pv = head; pv != nullptr && pv->pv_pmap != nullptr; pv = pv->pv_next) {
			const Slot *s = w.slot_of(pv->pv_pmap, pv->pv_va);
			if (s == nullptr || !s->valid || s->target != t)
				return "list entry the model does not have";
			for (struct pv_entry *q = head; q != pv; q = q->pv_next)
				if (q->pv_pmap == pv->pv_pmap && q->pv_va == pv->pv_va)
					return "duplicate list entry";
			conflict |= ((pv->pv_va ^ head->pv_va) & mips_cache_alias_mask) != 0;
			n++;
		}
		if (n != listed[t])
			return "list and mappings differ in number";
		if (!mips_cache_virtual_alias)
			continue;
		for (struct pv_entry *pv = head; pv != nullptr && pv->pv_pmap != nullptr; pv = pv->pv_next)
			if ((pmap_pte(pv->pv_pmap, pv->pv_va)->pt_entry & MIPS3_PG_CACHEMODE) !=
			    (conflict ? MIPS3_PG_UNCACHED : mips3_pg_cached))
				return "cache mode does not follow the colours";
	}
	return nullptr;
}

void erase_range(Slot *slots, const vaddr_t *vas, int n, vaddr_t base, vaddr_t s, vaddr_t e)
{
	for (int i = 0; i < n; i++)
		if (base + vas[i] >= s && base + vas[i] < e)
			slots[i].valid = false;
}

} // namespace

void
pmap_random_sequence(int *failures)
{
	RecordFaults record;	/* a refused access is EFAULT, never resolved */
	Saved saved;
	w = {};
	w.kbase = reserve_kva(KSPAN);
	KT_CHECK(w.kbase != 0);
	if (w.kbase == 0)
		return;
	for (int t = 0; t < NPAGES; t++) {
		w.pg[t] = uvm_pagealloc(nullptr, 0, nullptr, 0);
		KT_CHECK(w.pg[t] != nullptr);
		if (w.pg[t] == nullptr)
			return;
		w.pa[t] = VM_PAGE_TO_PHYS(w.pg[t]);
		(void)pmap_clear_modify(w.pg[t]);
	}
	w.pa[NPAGES] = MIPS_KSEG0_TO_PHYS(image_page);
	KT_CHECK(pa_to_pvh(w.pa[NPAGES]) == nullptr);
	for (int t = 0; t < NTARGETS; t++) {
		w.stamp[t] = 0x5a5a0000u + (uint32_t)t;
		*(volatile uint32_t *)(MIPS_PHYS_TO_KSEG0(w.pa[t]) + STAMP) = w.stamp[t];
	}
	for (struct pmap *&pm : w.users)
		pm = pmap_create();
	w.burner = pmap_create();
	w.kresident0 = pmap_kernel()->pm_stats.resident_count;
	w.kwired0 = pmap_kernel()->pm_stats.wired_count;
	activate(pmap_kernel());
	segbase = nullptr;
	w.current = nullptr;

	const unsigned gen0 = pmap_asid_generation;
	uint32_t seed = 0x70a9u;
	const int steps = 1200;
	for (int step = 0; step < steps; step++) {
		const char *what = "";
		int op = (int)(lcg(seed) % 100);
		int who = (int)(lcg(seed) % (NUSER + 1));
		bool kernel = who == NUSER;
		struct pmap *pm = kernel ? pmap_kernel() : w.users[who];
		Slot *slots = kernel ? w.kern : w.user[who];
		const vaddr_t *vas = kernel ? kofs : uvas;
		const int nvas = kernel ? NKVA : NUVA;
		const vaddr_t base = kernel ? w.kbase : 0;
		if (op < 30) {
			int i = (int)(lcg(seed) % (uint32_t)nvas);
			int t = (int)(lcg(seed) % NTARGETS);
			int prot = prots[lcg(seed) % 4];
			int flags = prot & (int)(lcg(seed) % 8);
			if (lcg(seed) % 4 == 0)
				flags |= PMAP_WIRED;
			if (lcg(seed) % 2)
				flags |= PMAP_CANFAIL;
			what = "enter";
			if (pmap_enter(pm, base + vas[i], w.pa[t], prot, flags) != 0) {
				printf("  step %d: pmap_enter failed\n", step);
				++*failures;
				break;
			}
			slots[i] = {true, t, prot, (flags & PMAP_WIRED) != 0};
			if (w.managed(t) && (flags & VM_PROT_WRITE))
				w.modified[t] = true;
		} else if (op < 50) {
			int a = (int)(lcg(seed) % (uint32_t)nvas), b = (int)(lcg(seed) % (uint32_t)nvas);
			vaddr_t s = base + vas[a < b ? a : b], e = base + vas[a < b ? b : a] + PAGE_SIZE;
			if (op < 40) {
				what = "remove";
				pmap_remove(pm, s, e);
				erase_range(slots, vas, nvas, base, s, e);
			} else {
				int prot = (int)(lcg(seed) % 8);
				what = "protect";
				pmap_protect(pm, s, e, prot);
				if ((prot & VM_PROT_READ) == 0)
					erase_range(slots, vas, nvas, base, s, e);
				else
					for (int i = 0; i < nvas; i++)
						if (slots[i].valid && base + vas[i] >= s && base + vas[i] < e)
							slots[i].prot = prot;
			}
		} else if (op < 55) {
			int t = (int)(lcg(seed) % NPAGES);
			int prot = (int)(lcg(seed) % 8);
			what = "page_protect";
			pmap_page_protect(w.pg[t], prot);
			if (prot != 3 && prot != 7)
				for (int p = 0; p <= NUSER; p++) {
					Slot *ss = p < NUSER ? w.user[p] : w.kern;
					for (int i = 0; i < (p < NUSER ? NUVA : NKVA); i++)
						if (ss[i].valid && ss[i].target == t) {
							if (prot == 1 || prot == 5)
								ss[i].prot = prot;
							else
								ss[i].valid = false;
						}
				}
		} else if (op < 60) {
			int t = (int)(lcg(seed) % NPAGES);
			what = "clear_modify";
			if ((pmap_clear_modify(w.pg[t]) != 0) != w.modified[t]) {
				printf("  step %d: pmap_clear_modify's answer differs\n", step);
				++*failures;
			}
			w.modified[t] = false;
			if (lcg(seed) % 2)
				(void)pmap_clear_reference(w.pg[t]);
		} else if (op < 66) {
			int i = (int)(lcg(seed) % NKENTER);
			what = "kenter/kremove";
			if (w.kent[i].valid) {
				pmap_kremove(w.keva(i), PAGE_SIZE);
				w.kent[i].valid = false;
			} else {
				int t = (int)(lcg(seed) % NTARGETS);
				int prot = prots[lcg(seed) % 4];
				pmap_kenter_pa(w.keva(i), w.pa[t], prot);
				w.kent[i] = {true, t, prot, true};
			}
		} else if (op < 72) {
			what = "activate";
			int i = (int)(lcg(seed) % (NUSER + 1));
			if (i == NUSER) {
				activate(pmap_kernel());
				segbase = nullptr;	/* the kernel has no user segment table */
				w.current = nullptr;
			} else {
				activate(w.users[i]);
				w.current = w.users[i];
			}
		} else if (op < 76) {
			/* Other address spaces take ASIDs, so the generations move on. */
			what = "burn ASIDs";
			for (int n = (int)(lcg(seed) % 120); n > 0; n--) {
				w.burner->pm_asid = 0;
				activate(w.burner);
			}
			w.current = w.burner;
		} else {
			/* A load or store through a kernel mapping or one of the running space. */
			bool k = lcg(seed) % 2 == 0 || w.current == nullptr;
			bool st = lcg(seed) % 2 != 0;
			vaddr_t va;
			const Slot *s;
			bool kentered = false;
			if (k && lcg(seed) % 4 == 0) {
				int i = (int)(lcg(seed) % NKENTER);
				va = w.keva(i);
				s = &w.kent[i];
				kentered = true;
			} else if (k) {
				int i = (int)(lcg(seed) % NKVA);
				va = w.kva(i);
				s = &w.kern[i];
			} else {
				int i = (int)(lcg(seed) % NUVA);
				va = uvas[i];
				int u = w.user_index(w.current);
				s = u >= 0 ? &w.user[u][i] : nullptr;
			}
			bool ok = s != nullptr && s->valid && (!st || (s->prot & VM_PROT_WRITE));
			what = st ? "store" : "load";
			int rv;
			uint32_t got = 0;
			if (st) {
				uint32_t v = 0xc0de0000u + (uint32_t)step;
				rv = store(k, va, v);
				if (rv == 0 && ok) {
					w.stamp[s->target] = v;
					if (w.managed(s->target) && !kentered)
						w.modified[s->target] = true;
				}
			} else {
				rv = load(k, va, &got);
				if (rv == 0 && ok && got != w.stamp[s->target]) {
					printf("  step %d: load at 0x%lx read 0x%x, not 0x%x\n", step,
					    (u_long)va, got, w.stamp[s->target]);
					++*failures;
					break;
				}
			}
			if ((rv == 0) != ok) {
				printf("  step %d: %s at 0x%lx: %d\n", step, what, (u_long)va, rv);
				++*failures;
				break;
			}
		}
		vaddr_t where = 0;
		if (const char *why = check_world(&where)) {
			printf("  step %d (%s): %s at 0x%lx\n", step, what, why, (u_long)where);
			++*failures;
			break;
		}
	}
	KT_CHECK(pmap_asid_generation - gen0 >= 2);	/* the sequence wrapped the ASIDs */

	for (int i = 0; i < NKENTER; i++)
		if (w.kent[i].valid)
			pmap_kremove(w.keva(i), PAGE_SIZE);
	pmap_remove(pmap_kernel(), w.kbase, w.kbase + KSPAN);
	KT_CHECK_EQ(pmap_kernel()->pm_stats.resident_count, w.kresident0);
	for (struct pmap *pm : w.users) {
		pmap_remove(pm, 0, MIPS_KSEG0_START);
		KT_CHECK_EQ(pm->pm_stats.resident_count, 0);
		pmap_destroy(pm);
	}
	pmap_destroy(w.burner);
	for (struct vm_page *pg : w.pg) {
		KT_CHECK(pa_to_pvh(VM_PAGE_TO_PHYS(pg))->pv_pmap == nullptr);
		uvm_pagefree(pg);
	}
	release_kva(w.kbase, KSPAN);
}

/*
 * After the ASID wrap an old address space's entries are gone: with its old ASID handed to
 * another space, the same address reaches the new space's page.
 */
void
pmap_asid_wrap(int *failures)
{
	RecordFaults record;	/* a refused access is EFAULT, never resolved */
	Saved saved;
	const vaddr_t uva = 0x00400000;
	struct vm_page *pa_pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	struct vm_page *pc_pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	KT_CHECK(pa_pg != nullptr && pc_pg != nullptr);
	if (pa_pg == nullptr || pc_pg == nullptr)
		return;
	*(volatile uint32_t *)(MIPS_PHYS_TO_KSEG0(VM_PAGE_TO_PHYS(pa_pg)) + STAMP) = 0xaaaa0001u;
	*(volatile uint32_t *)(MIPS_PHYS_TO_KSEG0(VM_PAGE_TO_PHYS(pc_pg)) + STAMP) = 0xcccc0002u;
	struct pmap *a = pmap_create(), *c = pmap_create(), *burner = pmap_create();
	const int rw = VM_PROT_READ | VM_PROT_WRITE;
	KT_CHECK_EQ(pmap_enter(a, uva, VM_PAGE_TO_PHYS(pa_pg), rw, rw), 0);
	KT_CHECK_EQ(pmap_enter(c, uva, VM_PAGE_TO_PHYS(pc_pg), rw, rw), 0);

	/* a runs with an ASID above 1 and its entry is loaded. */
	activate(a);
	if (a->pm_asid == 1) {
		a->pm_asid = 0;
		activate(a);
	}
	const uint32_t old = a->pm_asid;
	uint32_t v = 0;
	KT_CHECK_EQ(load(false, uva, &v), 0);
	KT_CHECK_EQ(v, 0xaaaa0001u);
	KT_CHECK(tlb_find(uva, old) >= 0);

	/* Other spaces use up the ASIDs: the wrap leaves no entry that is not global. */
	const unsigned gen = pmap_asid_generation;
	while (pmap_asid_generation == gen) {
		burner->pm_asid = 0;
		activate(burner);
	}
	int user_entries = 0;
	for (int i = (int)mips3_cp0_wired_read(); i < mips_num_tlb_entries; i++) {
		TlbEntry e = tlb_read(i);
		user_entries += tlb_valid(e) && !tlb_global(e);
	}
	KT_CHECK_EQ(user_entries, 0);
	KT_CHECK(a->pm_asidgen != pmap_asid_generation);

	/* c takes a's old ASID: the address answers with c's page. */
	while (pmap_next_asid != old) {
		burner->pm_asid = 0;
		activate(burner);
	}
	activate(c);
	KT_CHECK_EQ(c->pm_asid, old);
	KT_CHECK_EQ(load(false, uva, &v), 0);
	KT_CHECK_EQ(v, 0xcccc0002u);

	/* a itself gets a new ASID when it runs again and finds its own page. */
	activate(a);
	KT_CHECK(a->pm_asid != old);
	KT_CHECK_EQ(load(false, uva, &v), 0);
	KT_CHECK_EQ(v, 0xaaaa0001u);

	struct pmap *const spaces[] = {a, c};
	for (struct pmap *pm : spaces) {
		pmap_remove(pm, uva, uva + PAGE_SIZE);
		pmap_destroy(pm);
	}
	pmap_destroy(burner);
	uvm_pagefree(pa_pg);
	uvm_pagefree(pc_pg);
}

/* The first kernel store through a writable mapping of a clean managed page. */
void
pmap_kernel_modify_trap(int *failures)
{
	RecordFaults record;	/* a refused access is EFAULT, never resolved */
	Saved saved;
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	vaddr_t va = reserve_kva(PAGE_SIZE);
	KT_CHECK(pg != nullptr && va != 0);
	if (pg == nullptr || va == 0)
		return;
	const paddr_t pa = VM_PAGE_TO_PHYS(pg);
	(void)pmap_clear_modify(pg);
	KT_CHECK_EQ(pmap_enter(pmap_kernel(), va, pa, VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_READ | PMAP_WIRED), 0);
	pt_entry_t *pte = pmap_pte(pmap_kernel(), va);
	KT_CHECK(mips_pg_v(pte->pt_entry) && !(pte->pt_entry & MIPS3_PG_D));

	/* A load refills the entry without D and changes nothing. */
	uint32_t v = 0;
	const int traps = uvmexp.traps;
	KT_CHECK_EQ(load(true, va, &v), 0);
	KT_CHECK_EQ(uvmexp.traps, traps);
	KT_CHECK(!pmap_is_modified(pg));
	int i = tlb_find(va, 0);
	KT_CHECK(i >= 0);

	/* The store traps once; the entry and its TLB copy gain D, the page is modified. */
	KT_CHECK_EQ(store(true, va, 0x600df00du), 0);
	KT_CHECK_EQ(uvmexp.traps, traps + 1);
	KT_CHECK(pte->pt_entry & MIPS3_PG_D);
	KT_CHECK(pmap_is_modified(pg));
	i = tlb_find(va, 0);
	KT_CHECK(i >= 0 && ((va & PAGE_SIZE) ? tlb_read(i).lo1 : tlb_read(i).lo0) & MIPS3_PG_D);
	KT_CHECK_EQ(*(volatile uint32_t *)(MIPS_PHYS_TO_KSEG0(pa) + STAMP), 0x600df00du);

	/* The next store does not trap. */
	KT_CHECK_EQ(store(true, va, 1), 0);
	KT_CHECK_EQ(uvmexp.traps, traps + 1);

	pmap_remove(pmap_kernel(), va, va + PAGE_SIZE);
	release_kva(va, PAGE_SIZE);
	uvm_pagefree(pg);
}

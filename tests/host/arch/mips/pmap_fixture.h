// The test fixture of the pmap and bus-DMA tests: the real pmap booted over the host
// stand-ins of physical memory, the TLB and the caches. Included by one source per test.
#ifndef _TESTS_HOST_ARCH_MIPS_PMAP_FIXTURE_H_
#define _TESTS_HOST_ARCH_MIPS_PMAP_FIXTURE_H_

/* What pmap_bootstrap asks of the allocators and the buffer cache: small, fixed sizes. */
namespace vx {
int nkmempages, maxproc = 20, ubc_nwins, ubc_winshift;
void kmeminit_nkmempages(void) { nkmempages = 64; }
u_long buf_memcalc(void) { return 0x100000; }
int buf_setvalimit(u_long) { return 0; }
int shm_page_limit(void) { return 16; }
}

namespace {

constexpr uint32_t CACHED = 0x18;
constexpr vaddr_t KVA = 0xc0000000u;
constexpr paddr_t DEVICE_PA = 0x00f00000u;	/* outside every segment: unmanaged */

/* Two segments, so that a frame's list is found by bisection across them. */
const std::vector<vxhost::Seg> kSegs = {{16, 1024}, {1100, 3000}};

enum class Access { ok, invalid, noseg, prot };

struct lwp g_lwp[5];
struct proc g_proc[5];

class Pmap : public ::testing::Test {
protected:
	void boot(bool alias, bool secondary = false)
	{
		vxhost::reset();
		vxhost::tlb_reset(7);
		vxhost::cache_setup(alias, secondary);
		vxhost::physmem_boot(kSegs);
		uvm.init_done = 0;
		free_segtab = nullptr;
		pmap_initialized = 0;
		pmap_bootstrap();
		vxhost::physmem_free_avail();
		pmap_init();
		kernel_pmap_store.pm_stats = {};
		for (int i = 0; i < 5; i++) {
			g_lwp[i] = {};
			g_proc[i] = {};
			g_lwp[i].l_proc = &g_proc[i];
		}
		curlwp = &g_lwp[0];
		vxhost::set_proc_pmap(&g_proc[0], pmap_kernel());
		vxhost::cache_calls().clear();
		vxhost::tlb_calls().clear();
		booted = true;
	}

	void SetUp() override { boot(false); }

	void TearDown() override
	{
		if (!booted)
			return;
		for (struct pmap *pm : pmaps) {
			pmap_remove(pm, 0, MIPS_KSEG0_START);
			pmap_destroy(pm);
		}
		pmaps.clear();
		pmap_remove(pmap_kernel(), KVA, virtual_end);
		pool_destroy(&pmap_pv_pool);
		pool_destroy(&pmap_pmap_pool);
		/* Segment tables stay on their spare list; every other page came back. */
		size_t spare = 0;
		for (struct pmap_segtab *st = free_segtab; st != nullptr; st = *(struct pmap_segtab **)st)
			spare++;
		EXPECT_EQ(vxhost::pages_out(), spare) << "page-table or list pages leaked";
		booted = false;
	}

	struct pmap *create()
	{
		struct pmap *pm = pmap_create();
		pmaps.push_back(pm);
		return pm;
	}

	void destroy(struct pmap *pm)
	{
		pmaps.erase(std::find(pmaps.begin(), pmaps.end(), pm));
		pmap_remove(pm, 0, MIPS_KSEG0_START);
		pmap_destroy(pm);
	}

	/* Makes pm the running address space through lwp slot i. */
	void run(int i, struct pmap *pm)
	{
		vxhost::set_proc_pmap(&g_proc[i], pm);
		curlwp = &g_lwp[i];
		pmap_activate(&g_lwp[i]);
		current = pm;
	}

	static paddr_t frame(int n) { return (paddr_t)(kSegs[0].first + 200 + n) << 12; }
	static struct vm_page *page(paddr_t pa) { return PHYS_TO_VM_PAGE(pa); }

	static uint32_t entry(struct pmap *pm, vaddr_t va)
	{
		pt_entry_t *pte = pmap_pte(pm, va);
		return pte == nullptr ? 0 : pte->pt_entry;
	}

	static std::set<std::pair<struct pmap *, vaddr_t>> list_of(paddr_t pa)
	{
		std::set<std::pair<struct pmap *, vaddr_t>> s;
		struct pv_entry *pv = pa_to_pvh(pa);
		if (pv == nullptr || pv->pv_pmap == nullptr)
			return s;
		for (; pv != nullptr; pv = pv->pv_next)
			EXPECT_TRUE(s.insert({pv->pv_pmap, pv->pv_va}).second) << "duplicate list entry";
		return s;
	}

	/*
	 * The CPU's side: a lookup with the current ASID; a miss refills the pair from the
	 * tables as the refill handler does; a store through an entry without D takes the
	 * modify path of the trap handler.
	 */
	Access touch(vaddr_t va, bool store)
	{
		uint32_t asid = vxhost::tlb_asid();
		int i = vxhost::tlb_probe((uint32_t)va, asid);
		if (i < 0) {
			pt_entry_t *pair;
			if (va >= KVA) {
				pair = &Sysmap[sysmap_index(va) & ~1u];
			} else {
				if (segbase == nullptr)
					return Access::noseg;
				pt_entry_t *ptp = segbase->seg_tab[pmap_segtab_index(va)];
				if (ptp == nullptr)
					return Access::noseg;
				pair = &ptp[pmap_pte_pair_index(va)];
			}
			vxhost::tlb_write_random(((uint32_t)va & 0xffffe000u) | asid, pair[0].pt_entry,
			    pair[1].pt_entry);
			i = vxhost::tlb_probe((uint32_t)va, asid);
		}
		vxhost::TlbEntry e = vxhost::tlb_entry(i);
		uint32_t lo = (va & 0x1000) ? e.lo1 : e.lo0;
		if ((lo & 0x2) == 0)
			return Access::invalid;
		if (store && (lo & 0x4) == 0) {
			struct pmap *pm = va >= KVA ? pmap_kernel() : current;
			pt_entry_t *pte = pmap_pte(pm, va);
			if (pmap_is_page_ro(pm, va, pte->pt_entry))
				return Access::prot;
			paddr_t pa = (paddr_t)(pte->pt_entry & 0x3fffffc0) << 6;
			if (pa_to_pvh(pa) == nullptr)
				throw vxhost::Panic(va >= KVA ? "ktlbmod: unmanaged page" : "utlbmod: unmanaged page");
			pte->pt_entry |= 0x4;
			mips3_TLBUpdate(va >= KVA ? va : (va | asid), pte->pt_entry);
			pmap_set_modified(pa);
		}
		return Access::ok;
	}

	std::vector<struct pmap *> pmaps;
	struct pmap *current = nullptr;
	bool booted = false;
};

[[maybe_unused]] std::string panic_of(const std::function<void()> &f)
{
	try {
		f();
	} catch (const vxhost::Panic &p) {
		return p.what();
	}
	return "(returned)";
}

} // namespace

#endif

// The page-fault handler on the booted VM system: the neighbourhood windows, each way a
// fault is resolved and its counter, the errors, memory shortage and the waits, wiring,
// swap, and user memory seen through the user-access path of the pmap stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"

#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "machine/pmap.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_swap.h"
#include "../../common/uvm_fault_oracle.h"
#include "../../common/uvm_map_checker.h"
#include "uvm_amap_check.h"

using namespace vx;

namespace {
constexpr vaddr_t PG = 4096;
constexpr vaddr_t UMIN = 0x00400000, UMAX = 0x7fff0000;

/* A swap device of the test: slots hold page images; reads can be scripted to fail. */
std::map<int, std::array<unsigned char, 4096>> g_swap;
std::map<int, int> g_swap_read_error;
std::vector<int> g_swap_freed, g_swap_bad;
struct pstats g_pstats;
} // namespace

namespace vx {
/* The process records the VM start-up's statistics walk needs: uvm_space_procs.cc. */
/* The lock manager's view of a real LWP. */
pid_t lwp_lock_pid(const struct lwp *l) { return l->l_proc->p_pid; }
lwpid_t lwp_lock_lid(const struct lwp *l) { return l->l_lid; }
void lwp_lock_count(struct lwp *l, int delta) { l->l_locks += delta; }
struct lwp *lwp_lock_lwp0(void) { return &lwp0; }

int uvm_swap_get(struct vm_page *pg, int slot, int)
{
	auto e = g_swap_read_error.find(slot);
	if (e != g_swap_read_error.end())
		return e->second;
	std::memcpy(vxhost::phys_ptr(pg->pa), g_swap.at(slot).data(), PG);
	uvmexp.swpgonly--;	/* no longer only in swap */
	return 0;
}
void uvm_swap_free(int slot, int n)
{
	for (int i = 0; i < n; i++)
		g_swap_freed.push_back(slot + i);
}
void uvm_swap_markbad(int slot, int n)
{
	for (int i = 0; i < n; i++)
		g_swap_bad.push_back(slot + i);
	uvmexp.swpgonly -= n;
}
/* The device hands out no new slots: it is full once every usable slot holds the only copy. */
int uvm_swap_alloc(int *, boolean_t) { return 0; }
boolean_t uvm_swapisfull(void) { return uvmexp.swpgonly >= uvmexp.swpg_avail; }
} // namespace vx

namespace {

void
boot_once()
{
	static bool done;
	if (done)
		return;
	uvmfake::reset_all();
	proc0.p_pid = 1;
	proc0.p_stats = &g_pstats;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	lwp0.l_flag |= L_INMEM;
	curlwp = &lwp0;
	uvm_init();
	done = true;
}

unsigned char *
page_bytes(const struct vm_page *pg)
{
	return vxhost::phys_ptr(pg->pa);
}

class FaultTest : public ::testing::Test {
protected:
	struct vm_map *map = nullptr;
	struct uvmexp before {};
	struct vx::rusage ru_before {};

	void SetUp() override
	{
		boot_once();
		vxhost::set_sleep_script(nullptr);
		vxhost::sleeps().clear();
		vxhost::set_enter_fail_script(nullptr);
		uvmexp.swpg_avail = uvmexp.swpgonly = 0;
		g_swap.clear();
		g_swap_read_error.clear();
		g_swap_freed.clear();
		g_swap_bad.clear();
		map = uvm_map_create(pmap_create(), UMIN, UMAX, VM_MAP_PAGEABLE);
		before = uvmexp;
		ru_before = g_pstats.pst_ru;
	}

	void TearDown() override
	{
		vxhost::set_sleep_script(nullptr);
		vxhost::set_enter_fail_script(nullptr);
		uvm_unmap1(map, UMIN, UMAX, 0);
		pmap_destroy(map->pmap);
		free(map, M_VMMAP);
	}

	int32_t delta(int32_t uvmexp::*field) const { return uvmexp.*field - before.*field; }

	vaddr_t
	map_range(vaddr_t va, size_t pages, struct uvm_object *uobj, int prot, int flags,
	    int advice = UVM_ADV_NORMAL, int inherit = INH_COPY, int maxprot = VM_PROT_ALL)
	{
		int rv = uvm_map(map, &va, pages * PG, uobj, 0, 0,
		    UVM_MAPFLAG(prot, maxprot, inherit, advice, flags | UVM_FLAG_FIXED));
		EXPECT_EQ(rv, 0);
		return va;
	}

	struct uvm_map_entry *
	entry_of(vaddr_t va)
	{
		struct uvm_map_entry *e = nullptr;
		EXPECT_TRUE(uvm_map_lookup_entry(map, va, &e));
		return e;
	}

	struct anon *
	anon_at(vaddr_t va)
	{
		struct uvm_map_entry *e = entry_of(va);
		return e->overlay.amap == nullptr ? nullptr : amap_lookup(&e->overlay, va - e->start);
	}

	bool
	translation(vaddr_t va, uint64_t *pa = nullptr, int *prot = nullptr)
	{
		uint64_t p;
		int pr;
		bool ok = vxhost::lookup_translation(map->pmap, va, &p, &pr);
		if (pa != nullptr)
			*pa = p;
		if (prot != nullptr)
			*prot = pr;
		return ok;
	}

	/* The pages of the range that have a translation, as page indexes from va. */
	std::vector<int>
	mapped_pages(vaddr_t va, int pages)
	{
		std::vector<int> v;
		for (int i = 0; i < pages; i++)
			if (translation(va + (vaddr_t)i * PG))
				v.push_back(i);
		return v;
	}

	unsigned char
	read_byte(vaddr_t va)
	{
		unsigned char b = 0;
		EXPECT_EQ(vxhost::host_user_read(map, va, &b, 1), 0);
		return b;
	}

	void
	write_byte(vaddr_t va, unsigned char b)
	{
		EXPECT_EQ(vxhost::host_user_write(map, va, &b, 1), 0);
	}
};

std::vector<int>
range(int from, int to)
{
	std::vector<int> v;
	for (int i = from; i <= to; i++)
		v.push_back(i);
	return v;
}

/* The neighbourhood by advice, on a shared mapping of an anonymous object (its locked get
 * supplies every page). */
TEST_F(FaultTest, NeighbourWindowFollowsTheAdvice)
{
	struct Row { int advice; int pages; int at; std::vector<int> mapped; };
	const Row rows[] = {
		{ UVM_ADV_NORMAL, 16, 0, range(0, 4) },		/* first page: 4 after, none before */
		{ UVM_ADV_NORMAL, 16, 15, range(12, 15) },	/* last page: 3 before */
		{ UVM_ADV_NORMAL, 16, 8, range(5, 12) },
		{ UVM_ADV_RANDOM, 16, 8, { 8 } },
		{ UVM_ADV_SEQUENTIAL, 20, 2, range(2, 9) },	/* 7 after; nothing behind */
	};
	vaddr_t va = UMIN;
	for (const Row &r : rows) {
		SCOPED_TRACE(testing::Message() << "advice " << r.advice << " at " << r.at);
		struct uvm_object *obj = uao_create((vsize_t)r.pages * PG, 0);
		map_range(va, (size_t)r.pages, obj, VM_PROT_READ | VM_PROT_WRITE, 0, r.advice,
		    INH_SHARE);
		int32_t nbr = uvmexp.flt_nbr_obj;
		EXPECT_EQ(uvm_fault(map, va + (vaddr_t)r.at * PG, VM_FAULT_INVALID, VM_PROT_READ), 0);
		EXPECT_EQ(mapped_pages(va, r.pages), r.mapped);
		EXPECT_EQ(uvmexp.flt_nbr_obj - nbr, (int32_t)r.mapped.size() - 1);
		va += (vaddr_t)r.pages * PG + 16 * PG;
	}
}

TEST_F(FaultTest, SequentialFaultDeactivatesThePagesBehind)
{
	struct uvm_object *obj = uao_create(24 * PG, 0);
	vaddr_t va = map_range(UMIN, 24, obj, VM_PROT_READ | VM_PROT_WRITE, 0, UVM_ADV_SEQUENTIAL,
	    INH_SHARE);
	ASSERT_EQ(uvm_fault(map, va + 2 * PG, VM_FAULT_INVALID, VM_PROT_READ), 0);
	for (int i = 2; i <= 9; i++)
		EXPECT_TRUE(uvm_pagelookup(obj, (uint64_t)i * PG)->pqflags & PQ_ACTIVE) << i;

	ASSERT_EQ(uvm_fault(map, va + 10 * PG, VM_FAULT_INVALID, VM_PROT_READ), 0);
	for (int i = 2; i <= 9; i++)
		EXPECT_TRUE(uvm_pagelookup(obj, (uint64_t)i * PG)->pqflags & PQ_INACTIVE) << i;
	for (int i = 10; i <= 17; i++) {
		EXPECT_TRUE(translation(va + (vaddr_t)i * PG)) << i;
		EXPECT_TRUE(uvm_pagelookup(obj, (uint64_t)i * PG)->pqflags & PQ_ACTIVE) << i;
	}
	EXPECT_FALSE(translation(va + 18 * PG));
}

/* Anon neighbours are mapped when resident; one shared by two amaps loses write. */
TEST_F(FaultTest, AnonNeighboursMappedWriteOnlyWhenUnshared)
{
	vaddr_t va = map_range(UMIN, 8, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_AMAPNOW,
	    UVM_ADV_NORMAL, INH_SHARE);
	for (int i : { 1, 2, 4 })
		write_byte(va + (vaddr_t)i * PG, (unsigned char)i);
	anon_at(va + 2 * PG)->an_ref++;		/* as if another amap held it */
	pmap_remove(map->pmap, va, va + 8 * PG);

	int32_t nbr = uvmexp.flt_nbr_anon;
	ASSERT_EQ(uvm_fault(map, va, VM_FAULT_INVALID, VM_PROT_READ), 0);
	EXPECT_EQ(uvmexp.flt_nbr_anon - nbr, 3);
	EXPECT_EQ(mapped_pages(va, 8), (std::vector<int>{ 0, 1, 2, 4 }));
	int prot;
	ASSERT_TRUE(translation(va + PG, nullptr, &prot));
	EXPECT_EQ(prot, VM_PROT_READ | VM_PROT_WRITE);
	ASSERT_TRUE(translation(va + 2 * PG, nullptr, &prot));
	EXPECT_EQ(prot, VM_PROT_READ);
	/* Neighbours are not referenced by being mapped. */
	uint64_t pa;
	ASSERT_TRUE(translation(va + 4 * PG, &pa));
	pmap_remove(map->pmap, va + 4 * PG, va + 5 * PG);
	pmap_clear_reference(PHYS_TO_VM_PAGE(pa));
	ASSERT_EQ(uvm_fault(map, va + PG, VM_FAULT_INVALID, VM_PROT_READ), 0);
	EXPECT_FALSE(vxhost::page_referenced(pa));
	anon_at(va + 2 * PG)->an_ref--;
}

/* Each resolution counts its case, with the minor and major faults of the process. */
TEST_F(FaultTest, EachResolutionCountsItsCase)
{
	struct uvm_object *obj = uao_create(4 * PG, 0);
	vaddr_t shared = map_range(UMIN, 4, obj, VM_PROT_READ | VM_PROT_WRITE, 0, UVM_ADV_RANDOM,
	    INH_SHARE);
	uao_reference(obj);
	vaddr_t priv = map_range(UMIN + 0x100000, 4, obj, VM_PROT_READ | VM_PROT_WRITE,
	    UVM_FLAG_COW, UVM_ADV_RANDOM);
	vaddr_t anon = map_range(UMIN + 0x200000, 4, nullptr, VM_PROT_READ | VM_PROT_WRITE,
	    UVM_FLAG_COW, UVM_ADV_RANDOM);

	struct Step { const char *what; vaddr_t va; int access; int32_t uvmexp::*counter; };
	const Step steps[] = {
		{ "object page", shared, VM_PROT_READ, &uvmexp::flt_case_obj },
		{ "zero fill", anon, VM_PROT_WRITE, &uvmexp::flt_case_przero },
		{ "promote copy", priv, VM_PROT_WRITE, &uvmexp::flt_case_prcopy },
		{ "own anon", anon + PG * 0, VM_PROT_READ, &uvmexp::flt_case_anon },
	};
	for (const Step &s : steps) {
		SCOPED_TRACE(s.what);
		pmap_remove(map->pmap, s.va, s.va + PG);
		struct uvmexp was = uvmexp;
		EXPECT_EQ(uvm_fault(map, s.va, VM_FAULT_INVALID, s.access), 0);
		EXPECT_EQ(uvmexp.*(s.counter) - was.*(s.counter), 1);
		int cases = (uvmexp.flt_case_obj - was.flt_case_obj) +
		    (uvmexp.flt_case_przero - was.flt_case_przero) +
		    (uvmexp.flt_case_prcopy - was.flt_case_prcopy) +
		    (uvmexp.flt_case_anon - was.flt_case_anon) +
		    (uvmexp.flt_case_anoncow - was.flt_case_anoncow);
		EXPECT_EQ(cases, 1);
	}
	EXPECT_EQ(delta(&uvmexp::faults), 4);	/* calls: a refault after the amap copy is not one */
	EXPECT_EQ(delta(&uvmexp::flt_amapcopy), 2);	/* the anonymous and the private entry */
	/* Every page was resident or found by the locked get: no reads. */
	EXPECT_EQ(g_pstats.pst_ru.ru_majflt - ru_before.ru_majflt, 0);
	EXPECT_EQ(g_pstats.pst_ru.ru_minflt - ru_before.ru_minflt, 4);
}

TEST_F(FaultTest, Errors)
{
	vaddr_t ro = map_range(UMIN, 2, nullptr, VM_PROT_READ, UVM_FLAG_COW, UVM_ADV_NORMAL,
	    INH_COPY, VM_PROT_READ);
	vaddr_t empty = map_range(UMIN + 0x10000, 2, nullptr, VM_PROT_READ | VM_PROT_WRITE, 0,
	    UVM_ADV_NORMAL, INH_SHARE);
	struct Row { const char *what; vaddr_t va; int type; int access; int rv; };
	const Row rows[] = {
		{ "no entry", UMIN + 0x8000, VM_FAULT_INVALID, VM_PROT_READ, EFAULT },
		{ "neither amap nor object", empty, VM_FAULT_INVALID, VM_PROT_READ, EFAULT },
		{ "write to a read-only entry", ro, VM_FAULT_INVALID, VM_PROT_WRITE, EACCES },
		{ "wiring beyond the maximum", ro, VM_FAULT_WIREMAX, VM_PROT_WRITE, EACCES },
		{ "read of the read-only entry", ro + 5, VM_FAULT_INVALID, VM_PROT_READ, 0 },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(uvm_fault(map, r.va, r.type, r.access), r.rv);
	}
	/* No map yet, or no thread to hold its lock (an interrupt over the idle loop). */
	int32_t calls = uvmexp.faults;
	EXPECT_EQ(uvm_fault(nullptr, UMIN, VM_FAULT_INVALID, VM_PROT_READ), EFAULT);
	curlwp = nullptr;
	EXPECT_EQ(uvm_fault(map, ro + PG, VM_FAULT_INVALID, VM_PROT_READ), EFAULT);
	curlwp = &lwp0;
	EXPECT_EQ(uvmexp.faults - calls, 2);
	EXPECT_EQ(anon_at(ro + PG), nullptr);
	unsigned char b = 1;
	EXPECT_EQ(vxhost::host_user_write(map, ro, &b, 1), EFAULT);
	EXPECT_EQ(vxhost::host_user_read(map, UMIN + 0x8000, &b, 1), EFAULT);
	/* The map lock is free again after every error. */
	EXPECT_TRUE(vm_map_lock_try(map));
	vm_map_unlock(map);
}

TEST_F(FaultTest, NonPageableMapPanics)
{
	struct vm_map *np = uvm_map_create(map->pmap, UMIN, UMAX, 0);
	vaddr_t va = UMIN;
	ASSERT_EQ(uvm_map(np, &va, PG, nullptr, 0, 0,
	    UVM_MAPFLAG(VM_PROT_ALL, VM_PROT_ALL, INH_COPY, 0, UVM_FLAG_FIXED | UVM_FLAG_AMAPNOW)),
	    0);
	vxhost::console_clear();
	EXPECT_THROW({
		try {
			uvm_fault(np, va, VM_FAULT_INVALID, VM_PROT_READ);
		} catch (const vxhost::Panic &p) {
			EXPECT_STREQ(p.what(), "uvm_fault: (ufi.map->flags & VM_MAP_PAGEABLE) == 0");
			throw;
		}
	}, vxhost::Panic);
	std::string out = vxhost::console();
	EXPECT_NE(out.find("Page fault on non-pageable map:\n"), std::string::npos);
	EXPECT_NE(out.find("ufi.orig_rvaddr = 0x400000\n"), std::string::npos);
}

TEST_F(FaultTest, EmptyAnonPoolGivesEnomem)
{
	vaddr_t va = map_range(UMIN, 1, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW);
	struct anon *saved = uvm.anon_free;
	uvm.anon_free = nullptr;
	int rv = uvm_fault(map, va, VM_FAULT_INVALID, VM_PROT_WRITE);
	uvm.anon_free = saved;
	EXPECT_EQ(rv, ENOMEM);
	EXPECT_EQ(delta(&uvmexp::flt_noanon), 1);
	EXPECT_EQ(anon_at(va), nullptr);
	EXPECT_TRUE(vxhost::sleeps().empty());
}

/* With no page free: swap full gives ENOMEM, else the fault waits and retries. */
TEST_F(FaultTest, PageShortage)
{
	uvmfake::PageDaemon daemon;
	vaddr_t va = map_range(UMIN, 1, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW);
	std::vector<struct vm_page *> hoard;
	while (struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_RESERVEOK))
		hoard.push_back(pg);
	int32_t nfree = uvmexp.nfreeanon;
	EXPECT_EQ(uvm_fault(map, va + 1, VM_FAULT_INVALID, VM_PROT_WRITE), ENOMEM);
	EXPECT_EQ(delta(&uvmexp::flt_noanon), 1);
	EXPECT_EQ(uvmexp.nfreeanon, nfree);	/* the new anon went back */

	uvmexp.swpg_avail = 8;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "flt_noram5");
		for (struct vm_page *pg : hoard)
			uvm_pagefree(pg);
		hoard.clear();
		return 0;
	});
	EXPECT_EQ(uvm_fault(map, va, VM_FAULT_INVALID, VM_PROT_WRITE), 0);
	EXPECT_EQ(delta(&uvmexp::flt_noram), 1);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_NE(anon_at(va), nullptr);
	EXPECT_EQ(map->pmap->pm_stats.wired_count, 0);
	EXPECT_EQ(anon_at(va)->an_page->wire_count, 0);
}

/* A can-fail pmap_enter failure: ENOMEM with swap full, else a wait for memory and a retry. */
TEST_F(FaultTest, PmapEnterFailure)
{
	uvmfake::PageDaemon daemon;
	struct Row { const char *what; bool anon_exists; int wait_page; const char *wmesg; };
	const Row rows[] = {
		/* The failed first try leaves its new anon: the wait is tried on a fresh page. */
		{ "zero fill", false, 1, "flt_pmfail2" },
		{ "resident anon", true, 0, "flt_pmfail1" },
	};
	vaddr_t va = UMIN;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		map_range(va, 2, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW, UVM_ADV_RANDOM);
		if (r.anon_exists) {
			write_byte(va, 0x5a);
			pmap_remove(map->pmap, va, va + PG);
		}
		uvmexp.swpg_avail = uvmexp.swpgonly = 0;
		vxhost::set_enter_fail_script([] { return true; });
		EXPECT_EQ(uvm_fault(map, va, VM_FAULT_INVALID, VM_PROT_WRITE), ENOMEM);
		EXPECT_FALSE(translation(va));

		uvmexp.swpg_avail = 4;
		int fails = 1;
		vxhost::set_enter_fail_script([&] { return fails-- > 0; });
		vxhost::sleeps().clear();
		vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return 0; });
		vaddr_t w = va + (vaddr_t)r.wait_page * PG;
		EXPECT_EQ(uvm_fault(map, w, VM_FAULT_INVALID, VM_PROT_WRITE), 0);
		ASSERT_EQ(vxhost::sleeps().size(), 1u);
		EXPECT_EQ(vxhost::sleeps()[0].wmesg, r.wmesg);
		EXPECT_TRUE(translation(w));
		/* The retry is an ordinary fault again: nothing wired. */
		EXPECT_EQ(map->pmap->pm_stats.wired_count, 0);
		EXPECT_EQ(read_byte(w), r.anon_exists ? 0x5a : 0);
		vxhost::set_enter_fail_script(nullptr);
		vxhost::set_sleep_script(nullptr);
		va += 0x10000;
	}
}

/* Private memory of an object: read maps the object's page read-only; a write promotes it. */
TEST_F(FaultTest, PrivateObjectReadThenWritePromotes)
{
	uvmfake::PageDaemon daemon;
	struct uvm_object *obj = uao_create(2 * PG, 0);
	vaddr_t shared = map_range(UMIN, 2, obj, VM_PROT_READ | VM_PROT_WRITE, 0, UVM_ADV_RANDOM,
	    INH_SHARE);
	uao_reference(obj);
	vaddr_t priv = map_range(UMIN + 0x10000, 2, obj, VM_PROT_READ | VM_PROT_WRITE,
	    UVM_FLAG_COW, UVM_ADV_RANDOM);
	write_byte(shared + 7, 0x11);

	EXPECT_EQ(read_byte(priv + 7), 0x11);
	uint64_t objpa, pa;
	int prot;
	ASSERT_TRUE(translation(shared, &objpa));
	ASSERT_TRUE(translation(priv, &pa, &prot));
	EXPECT_EQ(pa, objpa);
	EXPECT_EQ(prot, VM_PROT_READ);
	EXPECT_EQ(anon_at(priv), nullptr);

	write_byte(priv + 8, 0x22);
	ASSERT_TRUE(translation(priv, &pa, &prot));
	EXPECT_NE(pa, objpa);
	EXPECT_EQ(prot, VM_PROT_READ | VM_PROT_WRITE);
	ASSERT_NE(anon_at(priv), nullptr);
	EXPECT_EQ(anon_at(priv)->an_page->pa, pa);
	EXPECT_EQ(read_byte(priv + 7), 0x11);	/* the copy */
	EXPECT_EQ(read_byte(shared + 8), 0);	/* the object never sees the private write */
	write_byte(shared + 7, 0x33);
	EXPECT_EQ(read_byte(priv + 7), 0x11);
}

/* An anon held by two amaps is copied on write; once it has one reference it is written in place. */
TEST_F(FaultTest, AnonSharedByTwoAmapsIsCopied)
{
	uvmfake::PageDaemon daemon;
	vaddr_t a = map_range(UMIN, 1, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW);
	vaddr_t b = map_range(UMIN + 0x10000, 1, nullptr, VM_PROT_READ | VM_PROT_WRITE,
	    UVM_FLAG_COW | UVM_FLAG_AMAPNOW);
	write_byte(a, 0x44);
	struct anon *an = anon_at(a);
	ASSERT_NE(an, nullptr);
	amap_add(&entry_of(b)->overlay, 0, an, 0);
	an->an_ref++;
	/* A read through either maps the shared page read-only. */
	pmap_remove(map->pmap, a, a + PG);
	EXPECT_EQ(read_byte(b), 0x44);
	int prot;
	ASSERT_TRUE(translation(b, nullptr, &prot));
	EXPECT_EQ(prot, VM_PROT_READ);

	write_byte(a, 0x55);
	EXPECT_EQ(delta(&uvmexp::flt_case_anoncow), 1);
	struct anon *mine = anon_at(a);
	EXPECT_NE(mine, an);
	EXPECT_EQ(an->an_ref, 1);
	EXPECT_EQ(mine->an_ref, 1);
	EXPECT_EQ(read_byte(b), 0x44);
	EXPECT_EQ(read_byte(a), 0x55);

	uint64_t old_pa = an->an_page->pa, pa;
	write_byte(b, 0x66);
	EXPECT_EQ(anon_at(b), an);
	ASSERT_TRUE(translation(b, &pa));
	EXPECT_EQ(pa, old_pa);
	EXPECT_EQ(read_byte(a), 0x55);
}

/* Unmapped while the fault sleeps on a busy anon page: the fault looks up again and fails. */
TEST_F(FaultTest, UnmapDuringAnonWait)
{
	vaddr_t va = map_range(UMIN, 1, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW);
	write_byte(va, 1);
	pmap_remove(map->pmap, va, va + PG);
	struct vm_page *pg = anon_at(va)->an_page;
	pg->flags |= PG_BUSY;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_EQ(chan, pg);
		EXPECT_STREQ(wmesg, "anonget2");
		pg->flags &= ~(PG_BUSY | PG_WANTED);
		uvm_unmap1(map, va, va + PG, 0);
		return 0;
	});
	EXPECT_EQ(uvm_fault(map, va, VM_FAULT_INVALID, VM_PROT_READ), EFAULT);
	EXPECT_EQ(delta(&uvmexp::flt_pgwait), 1);
	EXPECT_EQ(delta(&uvmexp::flt_relock), 1);
	EXPECT_EQ(delta(&uvmexp::flt_relock_ok), 0);
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
}

/* Busy but still mapped the same way after the wait: the fetch retries and succeeds. */
TEST_F(FaultTest, AnonWaitRetries)
{
	vaddr_t va = map_range(UMIN, 1, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW);
	write_byte(va, 9);
	pmap_remove(map->pmap, va, va + PG);
	struct vm_page *pg = anon_at(va)->an_page;
	pg->flags |= PG_BUSY;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		pg->flags &= ~(PG_BUSY | PG_WANTED);
		return 0;
	});
	EXPECT_EQ(uvm_fault(map, va, VM_FAULT_INVALID, VM_PROT_READ), 0);
	EXPECT_EQ(delta(&uvmexp::flt_relock_ok), 1);
	EXPECT_EQ(delta(&uvmexp::flt_anretry), 1);
	EXPECT_EQ(read_byte(va), 9);
}

/* A pager of the test: pages come only from its unlocked get, which fails at one offset. */
int g_pager_fail_page = -1;
std::function<void()> g_pager_during_get;	/* runs while the get has the map unlocked */
int
test_pager_get(struct uvm_object *uobj, uint64_t off, struct vm_page **pps, int *npages,
    int centre, int, int, int flags)
{
	if (flags & PGO_MAPLOCKED) {
		*npages = 0;
		return EBUSY;
	}
	if ((int)(off / PG) == g_pager_fail_page)
		return EIO;
	if (auto hook = std::move(g_pager_during_get)) {
		g_pager_during_get = nullptr;
		hook();
	}
	struct vm_page *pg = uvm_pagelookup(uobj, off);
	if (pg == nullptr) {
		pg = uvm_pagealloc(uobj, off, nullptr, UVM_PGA_ZEROFILL);
		pg->flags &= ~PG_FAKE;
	} else {
		pg->flags |= PG_BUSY;
	}
	pps[centre] = pg;
	return 0;
}
void test_pager_detach(struct uvm_object *) {}	/* the test owns the object */
const struct uvm_pagerops test_pager = { nullptr, nullptr, test_pager_detach, nullptr,
	test_pager_get, nullptr };

TEST_F(FaultTest, WiringFailsOnTheThirdPageAndUnwiresTheFirstTwo)
{
	struct uvm_object obj {};
	obj.pgops = &test_pager;
	tailq_init(&obj.memq);
	obj.uo_refcnt = 1;
	vaddr_t va = map_range(UMIN, 4, &obj, VM_PROT_READ | VM_PROT_WRITE, 0, UVM_ADV_NORMAL,
	    INH_SHARE);
	g_pager_fail_page = 2;
	EXPECT_EQ(uvm_fault_wire(map, va, va + 4 * PG, VM_FAULT_WIRING, VM_PROT_READ), EIO);
	g_pager_fail_page = -1;
	EXPECT_EQ(delta(&uvmexp::flt_get_unlocked), 3);
	EXPECT_EQ(g_pstats.pst_ru.ru_majflt - ru_before.ru_majflt, 3);
	for (int i = 0; i < 2; i++) {
		struct vm_page *pg = uvm_pagelookup(&obj, (uint64_t)i * PG);
		ASSERT_NE(pg, nullptr);
		EXPECT_EQ(pg->wire_count, 0);
		EXPECT_EQ(pg->flags & PG_BUSY, 0);
	}
	EXPECT_EQ(map->pmap->pm_stats.wired_count, 0);
	EXPECT_EQ(uvm_pagelookup(&obj, 2 * PG), nullptr);

	/* Wired for real: pages and translations wired, the page's access is the entry's. */
	ASSERT_EQ(uvm_fault_wire(map, va, va + 2 * PG, VM_FAULT_WIRING, VM_PROT_READ), 0);
	EXPECT_EQ(map->pmap->pm_stats.wired_count, 2);
	EXPECT_EQ(uvm_pagelookup(&obj, 0)->wire_count, 1);
	EXPECT_TRUE(vxhost::page_modified(uvm_pagelookup(&obj, 0)->pa));
	uvm_fault_unwire(map, va, va + 2 * PG);
	EXPECT_EQ(map->pmap->pm_stats.wired_count, 0);
	uvm_unmap1(map, va, va + 4 * PG, 0);
	while (struct vm_page *pg = tailq_first(&obj.memq))
		uvm_pagefree(pg);
}

/* The map changed while the object's get had it unlocked: the page is put back, the fault looks up again. */
TEST_F(FaultTest, MapChangedDuringUnlockedGet)
{
	struct uvm_object obj {};
	obj.pgops = &test_pager;
	tailq_init(&obj.memq);
	obj.uo_refcnt = 1;
	vaddr_t va = map_range(UMIN, 1, &obj, VM_PROT_READ, 0, UVM_ADV_NORMAL, INH_SHARE);
	g_pager_during_get = [&] { uvm_unmap1(map, va, va + PG, 0); };
	EXPECT_EQ(uvm_fault(map, va, VM_FAULT_INVALID, VM_PROT_READ), EFAULT);
	EXPECT_EQ(delta(&uvmexp::flt_relock), 1);
	EXPECT_EQ(delta(&uvmexp::flt_relock_ok), 0);
	struct vm_page *pg = uvm_pagelookup(&obj, 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(pg->flags & (PG_BUSY | PG_WANTED), 0);
	EXPECT_FALSE(translation(va));
	uvm_pagefree(pg);
}

/* A page the kernel holds on loan from its anon: read-only while shared, copied for a write. */
TEST_F(FaultTest, WriteBreaksTheKernelsLoanOfAnAnonPage)
{
	vaddr_t va = map_range(UMIN, 1, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW);
	write_byte(va, 0x12);
	struct anon *an = anon_at(va);
	struct vm_page *loaned = an->an_page;
	loaned->loan_count = 1;
	pmap_remove(map->pmap, va, va + PG);

	EXPECT_EQ(read_byte(va), 0x12);
	uint64_t pa;
	int prot;
	ASSERT_TRUE(translation(va, &pa, &prot));
	EXPECT_EQ(pa, loaned->pa);
	EXPECT_EQ(prot, VM_PROT_READ);

	write_byte(va + 1, 0x34);
	ASSERT_NE(an->an_page, loaned);
	EXPECT_EQ(an->an_page->uanon, an);
	EXPECT_TRUE(an->an_page->pqflags & PQ_ANON);
	ASSERT_TRUE(translation(va, &pa, &prot));
	EXPECT_EQ(pa, an->an_page->pa);
	EXPECT_EQ(read_byte(va), 0x12);
	/* The kernel keeps its loan of a page nobody owns and nothing maps. */
	EXPECT_EQ(loaned->uanon, nullptr);
	EXPECT_EQ(loaned->pqflags & (PQ_ANON | PQ_ACTIVE | PQ_INACTIVE), 0);
	EXPECT_EQ(loaned->loan_count, 1);
	EXPECT_EQ(page_bytes(loaned)[1], 0);
	loaned->loan_count = 0;
	uvm_pagefree(loaned);
}

/*
 * An object's page on loan to an anon: a write by the anon's only reference copies it into
 * a page of the anon's own, which counts as an anon page; the object keeps its page.
 */
TEST_F(FaultTest, WriteBreaksAnObjectsLoanToAnAnonAndCountsTheNewPage)
{
	vaddr_t va = map_range(UMIN, 1, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW);
	write_byte(va, 0x12);
	struct anon *an = anon_at(va);
	pmap_remove(map->pmap, va, va + PG);
	uvm_pagefree(an->an_page);
	struct uvm_object obj {};
	tailq_init(&obj.memq);
	obj.uo_refcnt = 1;
	struct vm_page *opg = uvm_pagealloc(&obj, 0, nullptr, 0);
	ASSERT_NE(opg, nullptr);
	opg->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
	std::memset(page_bytes(opg), 0x56, PG);
	uvm_pageactivate(opg);
	opg->loan_count = 1;
	opg->uanon = an;
	an->an_page = opg;

	int32_t anon_pages = uvmexp.anon_pages;
	EXPECT_EQ(read_byte(va), 0x56);
	write_byte(va + 1, 0x34);
	ASSERT_NE(an->an_page, opg);
	EXPECT_TRUE(an->an_page->pqflags & PQ_ANON);
	EXPECT_EQ(uvmexp.anon_pages, anon_pages + 1);
	EXPECT_EQ(read_byte(va), 0x56);
	EXPECT_EQ(opg->uobject, &obj);
	EXPECT_EQ(opg->uanon, nullptr);
	EXPECT_EQ(opg->loan_count, 0);
	EXPECT_EQ(page_bytes(opg)[1], 0x56);
	uvm_pagefree(opg);
	uvm_unmap1(map, va, va + PG, 0);
	EXPECT_EQ(uvmexp.anon_pages, anon_pages);
}

/* Wiring gives back the swap copy of the page: anon and anonymous-object pages alike. */
TEST_F(FaultTest, WiringDropsTheSwapSlot)
{
	vaddr_t a = map_range(UMIN, 1, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW);
	write_byte(a, 3);
	struct anon *an = anon_at(a);
	an->an_swslot = 7;
	an->an_page->flags |= PG_CLEAN;

	struct uvm_object *obj = uao_create(PG, 0);
	vaddr_t o = map_range(UMIN + 0x10000, 1, obj, VM_PROT_READ | VM_PROT_WRITE, 0,
	    UVM_ADV_NORMAL, INH_SHARE);
	write_byte(o, 4);
	struct vm_page *opg = uvm_pagelookup(obj, 0);
	opg->flags |= PG_CLEAN;
	uao_set_swslot(obj, 0, 9);

	ASSERT_EQ(uvm_fault_wire(map, a, a + PG, VM_FAULT_WIRING, VM_PROT_READ), 0);
	ASSERT_EQ(uvm_fault_wire(map, o, o + PG, VM_FAULT_WIRING, VM_PROT_READ), 0);
	EXPECT_EQ(an->an_swslot, 0);
	EXPECT_EQ(an->an_page->flags & PG_CLEAN, 0);
	EXPECT_EQ(uao_find_swslot(obj, 0), 0);
	EXPECT_EQ(opg->flags & PG_CLEAN, 0);
	EXPECT_EQ(g_swap_freed, (std::vector<int>{ 7, 9 }));
	uvm_fault_unwire(map, a, a + PG);
	uvm_fault_unwire(map, o, o + PG);
}

/* An anon whose data is only in swap: read in (a major fault), or its slot marked bad. */
TEST_F(FaultTest, AnonPagedInFromSwap)
{
	vaddr_t va = map_range(UMIN, 2, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW);
	write_byte(va, 1);
	write_byte(va + PG, 1);
	for (int i = 0; i < 2; i++) {
		struct anon *an = anon_at(va + (vaddr_t)i * PG);
		pmap_page_protect(an->an_page, VM_PROT_NONE);
		uvm_pagefree(an->an_page);
		uvmexp.swpgonly++;
		an->an_swslot = 20 + i;
		g_swap[20 + i].fill((unsigned char)(0x70 + i));
	}
	g_swap_read_error[21] = EIO;
	struct vx::rusage ru = g_pstats.pst_ru;

	EXPECT_EQ(read_byte(va + 5), 0x70);
	EXPECT_EQ(delta(&uvmexp::pageins), 1);
	EXPECT_EQ(g_pstats.pst_ru.ru_majflt - ru.ru_majflt, 1);

	EXPECT_EQ(uvm_fault(map, va + PG, VM_FAULT_INVALID, VM_PROT_READ), EIO);
	EXPECT_EQ(g_swap_bad, (std::vector<int>{ 21 }));
	EXPECT_EQ(anon_at(va + PG)->an_swslot, -1);
	EXPECT_EQ(anon_at(va + PG)->an_page, nullptr);
}

TEST_F(FaultTest, SwapOffBringsTheRangeIn)
{
	vaddr_t va = map_range(UMIN, 4, nullptr, VM_PROT_READ | VM_PROT_WRITE, UVM_FLAG_COW);
	const int slots[] = { 3, 4, 5, 9 };
	for (int i = 0; i < 4; i++) {
		write_byte(va + (vaddr_t)i * PG, 1);
		struct anon *an = anon_at(va + (vaddr_t)i * PG);
		pmap_page_protect(an->an_page, VM_PROT_NONE);
		uvm_pagefree(an->an_page);
		uvmexp.swpgonly++;
		an->an_swslot = slots[i];
		g_swap[slots[i]].fill((unsigned char)slots[i]);
	}
	g_swap_read_error[5] = EIO;	/* a bad slot does not fail the swap-off */
	EXPECT_EQ(anon_swap_off(3, 6), 0);
	for (int i = 0; i < 2; i++) {
		struct anon *an = anon_at(va + (vaddr_t)i * PG);
		EXPECT_EQ(an->an_swslot, 0);
		ASSERT_NE(an->an_page, nullptr);
		EXPECT_EQ(page_bytes(an->an_page)[0], slots[i]);
		EXPECT_EQ(an->an_page->flags & (PG_CLEAN | PG_BUSY), 0);
		EXPECT_TRUE(an->an_page->pqflags & PQ_INACTIVE);
	}
	EXPECT_EQ(anon_at(va + 2 * PG)->an_swslot, -1);
	EXPECT_EQ(anon_at(va + 3 * PG)->an_swslot, 9);
	EXPECT_EQ(anon_at(va + 3 * PG)->an_page, nullptr);
	EXPECT_EQ(g_swap_freed, (std::vector<int>{ 3, 4 }));
	EXPECT_EQ(read_byte(va + PG), 4);

	g_swap_read_error[9] = ENOMEM;	/* any other error fails it */
	EXPECT_EQ(anon_swap_off(9, 10), 1);
}


/* The memory oracle over the pmap stand-in's translations and user-access path. */
bool
host_translation(struct pmap *pm, vaddr_t va, paddr_t *pa, int *prot, bool *wired)
{
	uint64_t p;
	if (!vxhost::lookup_translation(pm, va, &p, prot, wired))
		return false;
	*pa = (paddr_t)p;
	return true;
}

int host_read(struct vm_map *map, vaddr_t va, void *buf, size_t len)
{
	return vxhost::host_user_read(map, va, buf, len);
}
int host_write(struct vm_map *map, vaddr_t va, const void *buf, size_t len)
{
	return vxhost::host_user_write(map, va, buf, len);
}
unsigned char *host_phys(paddr_t pa) { return vxhost::phys_ptr(pa); }

const uvm_oracle_machine host_machine = { host_read, host_write, host_translation, host_phys,
	1 };
uvm_fault_oracle g_oracle;

TEST_F(FaultTest, MemoryOracle)
{
	for (uint32_t seed = 1; seed <= 8; seed++) {
		int step;
		const char *why = uvm_fault_oracle_run(g_oracle, host_machine, seed, 800, &step);
		ASSERT_EQ(why, nullptr) << why << ": seed " << seed << " step " << step;
	}
}

} // namespace

// Anonymous maps: slot bookkeeping, per-page counts against a naive model under seeded
// reference, unreference, split and extension steps, and the extension and copy rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "uvm_fakes.h"
#include "machine/host.h"
#include "machine/standin_pmap.h"
#include "machine/standin_time.h"
#include "machine/standin_alloc.h"
#include "uvm_vm_boot.h"

#include "kern/malloc.h"
#include "kern/param.h"
#include "machine/cpu.h"
#include "kern/pool.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_pmap.h"
#include "machine/pmap.h"
#include "uvm/uvm_page.h"
#include "uvm_amap_check.h"
#include "../../common/uvm_amap_walk.h"

using namespace vx;

namespace {
int g_malloc_fail_at = -1;	/* the n-th next allocation fails */
long g_malloc_live;
int g_malloc_last_flags;
void (*g_malloc_sleep)(void);	/* runs in a waiting allocation, as if it slept */
}

namespace vx {
/* Host memory with a scripted failure point. */
void *malloc(unsigned long size, struct malloc_type *, int flags)
{
	g_malloc_last_flags = flags;
	if (g_malloc_sleep != nullptr && !(flags & M_NOSLEEP)) {
		auto hook = g_malloc_sleep;
		g_malloc_sleep = nullptr;
		hook();
	}
	if (g_malloc_fail_at >= 0 && g_malloc_fail_at-- == 0)
		return nullptr;
	void *p = std::malloc(size ? size : 1);
	std::memset(p, (flags & M_ZEROED) ? 0 : 0xdb, size);
	g_malloc_live++;
	return p;
}
void free(void *p, struct malloc_type *)
{
	g_malloc_live--;
	std::free(p);
}

/*
 * A fault handler for the wiring loop: wires the page at the address (a fresh page, a
 * wired translation) unless the script says this address fails.
 */
vaddr_t g_fault_fail_va = ~(vaddr_t)0;
std::vector<vaddr_t> g_faults;
int uvm_fault(struct vm_map *map, vaddr_t va, int fault_type, int access)
{
	g_faults.push_back(va);
	if (va == g_fault_fail_va)
		return EIO;
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	uvm_pagewire(pg);
	return pmap_enter(map->pmap, va, pg->pa, access, access | PMAP_WIRED);
}

struct malloc_type M_UVMAMAP[1] = {{nullptr, M_MAGIC, "UVM amap", 0, 0, 0, 0, 0, 0, 0, 0}};

/* The anon pool of the VM start-up: the free list, then fresh records. */
std::vector<std::unique_ptr<struct anon>> g_pool_anons;
struct anon *uvm_analloc(void)
{
	struct anon *a = uvm.anon_free;
	if (a != nullptr) {
		uvm.anon_free = a->an_nxt;
		uvmexp.nfreeanon--;
	} else {
		g_pool_anons.push_back(std::make_unique<struct anon>());
		a = g_pool_anons.back().get();
	}
	*a = {};
	a->an_ref = 1;
	return a;
}

/* What the map layer calls and no amap test reaches. */
struct vm_map *pager_map;
void uvm_km_pgremove(struct uvm_object *, vaddr_t, vaddr_t)
{
	panic("uvm_km_pgremove: not in the amap test");
}
} // namespace vx

namespace {

constexpr vaddr_t PG = PAGE_SIZE;

bool
anon_is_free(struct anon *a)
{
	for (struct anon *f = vx::uvm.anon_free; f != nullptr; f = f->an_nxt)
		if (f == a)
			return true;
	return false;
}

void
check_invariants(const struct amap *am)
{
	uvmfake::check_amap_slots(am);
}

class AmapTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		uvmfake::boot_vm();
		g_malloc_fail_at = -1;
		g_malloc_live = 0;
		g_malloc_sleep = nullptr;
		uvm.anon_free = nullptr;
		uvmexp.nfreeanon = 0;
		uvm_extrapages = 0;
	}
	void TearDown() override
	{
		for (auto *a : anons)
			delete a;
	}

	struct anon *new_anon()
	{
		auto *a = new vx::anon();
		a->an_ref = 1;
		anons.push_back(a);
		return a;
	}
	/* Whether an anon went back to the free list. */
	static bool on_free_list(struct anon *a) { return anon_is_free(a); }
	/* Decodes the runs into one count per slot. */
	static std::vector<int> counts(const struct amap *am)
	{
		std::vector<int> c;
		for (int s = 0; s < am->am_nvalid;) {
			int ref, len;
			amap_pp_getreflen(am->am_pagerefs, s, &ref, &len);
			EXPECT_GT(len, 0);
			for (int i = 0; i < len; i++)
				c.push_back(ref);
			s += len;
		}
		EXPECT_EQ((int)c.size(), am->am_nvalid);
		return c;
	}
	std::vector<struct anon *> anons;
};

TEST_F(AmapTest, AllocSizesAndFailure)
{
	struct amap *am = amap_alloc(5 * PG, 3 * PG, 0);
	ASSERT_NE(am, nullptr);
	/* 8 slots of 4 bytes: 32 bytes is a bucket of its own. */
	EXPECT_EQ(am->am_maxslot, 8);
	EXPECT_EQ(am->am_nvalid, 5);
	EXPECT_EQ(am->am_ref, 1);
	EXPECT_EQ(am->am_pagerefs, nullptr);
	for (int i = 0; i < am->am_maxslot; i++)
		EXPECT_EQ(am->am_anons[i], nullptr);
	amap_unref(am, 0, 5, 1);
	EXPECT_EQ(g_malloc_live, 0);

	/* 2000 slots round up to 8192 bytes' worth: 2048; a no-wait failure books 12 x 2048 bytes. */
	g_malloc_fail_at = 2;
	EXPECT_EQ(amap_alloc(2000 * PG, 0, M_NOSLEEP), nullptr);
	EXPECT_EQ(uvm_extrapages, 12 * 2048 / 4096);
	EXPECT_EQ(g_malloc_live, 0);
	g_malloc_fail_at = 0;
	EXPECT_EQ(amap_alloc(2000 * PG, 0, M_MAYFAIL), nullptr);
	EXPECT_EQ(uvm_extrapages, 6);
}

TEST_F(AmapTest, AddLookupUnaddAndPanics)
{
	struct amap *am = amap_alloc(4 * PG, 0, 0);
	struct amapref ref = {1, am};
	struct anon *a = new_anon(), *b = new_anon(), *c = new_anon();
	amap_add(&ref, 0, a, 0);
	amap_add(&ref, 2 * PG, b, 0);
	EXPECT_EQ(amap_lookup(&ref, 0), a);
	EXPECT_EQ(amap_lookup(&ref, PG), nullptr);
	struct anon *got[3];
	amap_lookups(&ref, 0, got, 3);
	EXPECT_EQ(got[0], a);
	EXPECT_EQ(got[1], nullptr);
	EXPECT_EQ(got[2], b);
	check_invariants(am);

	EXPECT_THROW(amap_lookup(&ref, 3 * PG), vxhost::Panic);
	EXPECT_THROW(amap_lookups(&ref, PG, got, 3), vxhost::Panic);
	EXPECT_THROW(amap_add(&ref, 3 * PG, c, 0), vxhost::Panic);
	EXPECT_THROW(amap_add(&ref, PG, c, 1), vxhost::Panic);
	EXPECT_THROW(amap_add(&ref, 0, c, 0), vxhost::Panic);
	EXPECT_THROW(amap_unadd(&ref, PG), vxhost::Panic);
	EXPECT_THROW(amap_unadd(&ref, 3 * PG), vxhost::Panic);

	amap_add(&ref, 0, c, 1);
	EXPECT_EQ(amap_lookup(&ref, 0), c);
	EXPECT_EQ(am->am_nused, 2);
	/* Removing the first listed slot moves the last into its place. */
	amap_unadd(&ref, 0);
	EXPECT_EQ(am->am_nused, 1);
	EXPECT_EQ(am->am_uselist[0], 3);
	check_invariants(am);
	amap_unref(am, 0, 4, 1);
	EXPECT_TRUE(on_free_list(b));
	EXPECT_FALSE(on_free_list(a));
}

TEST_F(AmapTest, WipeoutPanicsOnCorruptAmap)
{
	struct amap *am = amap_alloc(2 * PG, 0, 0);
	struct amapref ref = {0, am};
	struct anon *a = new_anon();
	amap_add(&ref, 0, a, 0);
	a->an_ref = 0;
	EXPECT_THROW(amap_wipeout(am), vxhost::Panic);
}

TEST_F(AmapTest, SplitrefPanicsAndCounts)
{
	struct amap *am = amap_alloc(4 * PG, 0, 0);
	struct amapref ref = {0, am}, split = {};
	EXPECT_THROW(amap_splitref(&ref, &split, 0), vxhost::Panic);
	EXPECT_THROW(amap_splitref(&ref, &split, 4 * PG), vxhost::Panic);
	amap_splitref(&ref, &split, PG);
	EXPECT_EQ(split.amap, am);
	EXPECT_EQ(split.slot_offset, 1);
	EXPECT_EQ(am->am_ref, 2);
	EXPECT_EQ(counts(am), (std::vector<int>{1, 1, 1, 1}));
}

/* Unreferencing the middle frees exactly the anons there and merges with an equal run. */
TEST_F(AmapTest, MiddleUnrefFreesOnlyCountZeroSlots)
{
	struct amap *am = amap_alloc(6 * PG, 0, 0);
	struct amapref ref = {0, am}, back = {};
	struct anon *a[6];
	for (int i = 0; i < 6; i++) {
		a[i] = new_anon();
		amap_add(&ref, (vaddr_t)i * PG, a[i], 0);
	}
	amap_splitref(&ref, &back, 2 * PG);	/* [0, 2) and [2, 6) */
	amap_ref(am, 2, 2, 0);			/* a third over [2, 4) */
	EXPECT_EQ(counts(am), (std::vector<int>{1, 1, 2, 2, 1, 1}));
	amap_unref(am, 2, 2, 0);
	EXPECT_EQ(counts(am), (std::vector<int>{1, 1, 1, 1, 1, 1}));
	/* The changed run [2, 4) merged into the equal run before it; [4, 6) stays apart. */
	EXPECT_EQ(am->am_pagerefs[0], -2);
	EXPECT_EQ(am->am_pagerefs[1], 4);
	for (int i = 0; i < 6; i++)
		EXPECT_FALSE(on_free_list(a[i]));
	amap_unref(am, 2, 4, 0);
	EXPECT_EQ(counts(am), (std::vector<int>{1, 1, 0, 0, 0, 0}));
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(on_free_list(a[i]), i >= 2) << i;
	EXPECT_EQ(am->am_nused, 2);
	check_invariants(am);
	amap_unref(am, 0, 2, 0);
	EXPECT_TRUE(on_free_list(a[0]));
	EXPECT_EQ(g_malloc_live, 0);
}

/* Seeded steps over a shared amap against a per-slot count array (the walk the board runs too). */
std::vector<struct anon *> *g_walk_pool;
struct anon *
walk_anon(void)
{
	auto *a = new vx::anon();
	a->an_ref = 1;
	g_walk_pool->push_back(a);
	return a;
}

void
random_counts(AmapTest *, unsigned seed, bool fail_counts, std::vector<struct anon *> &pool)
{
	if (fail_counts)
		g_malloc_fail_at = 3;	/* the per-page counts: right after the three arrays */
	g_walk_pool = &pool;
	static uvm_amap_walk w;
	int step;
	const char *why = uvm_amap_random_walk(w, seed, 200, walk_anon, fail_counts, &step);
	ASSERT_EQ(why, nullptr) << why << " at step " << step;
	EXPECT_EQ(g_malloc_live, 0);
}

TEST_F(AmapTest, RandomCountsAgainstModel)
{
	for (unsigned seed = 1; seed <= 20; seed++) {
		SCOPED_TRACE(seed);
		SetUp();
		random_counts(this, seed, false, anons);
		if (HasFatalFailure())
			return;
	}
}

TEST_F(AmapTest, RandomCountsWhenCountsCouldNotBeBuilt)
{
	for (unsigned seed = 1; seed <= 10; seed++) {
		SCOPED_TRACE(seed);
		SetUp();
		random_counts(this, seed, true, anons);
		if (HasFatalFailure())
			return;
	}
}

struct uvm_map_entry
entry_of(struct amap *am, int slot_offset, int pages)
{
	struct uvm_map_entry e {};
	e.start = 0x100000;
	e.end = e.start + (vaddr_t)pages * PG;
	e.overlay = {slot_offset, am};
	return e;
}

TEST_F(AmapTest, ExtendBackwardsIntoFreeFrontSlots)
{
	for (bool pp : {false, true}) {
		SCOPED_TRACE(pp);
		struct amap *am = amap_alloc(8 * PG, 0, 0);
		if (pp)
			amap_pp_establish(am, 4);
		auto e = entry_of(am, 4, 4);
		int32_t *arrays = am->am_uselist;
		ASSERT_EQ(amap_extend(&e, 3 * PG, 0), 0);
		EXPECT_EQ(e.overlay.slot_offset, 1);
		EXPECT_EQ(am->am_uselist, arrays);	/* nothing reallocated */
		if (pp) {
			EXPECT_EQ(counts(am), (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1}));
		}
		amap_unref(am, 0, 8, 1);
	}
}

TEST_F(AmapTest, ExtendBackwardsWithReallocation)
{
	for (bool pp : {false, true}) {
		SCOPED_TRACE(pp);
		struct amap *am = amap_alloc(8 * PG, 0, 0);	/* 8 slots, all used by the entry */
		struct amapref ref = {0, am};
		struct anon *a = new_anon(), *b = new_anon();
		amap_add(&ref, 0, a, 0);
		amap_add(&ref, 7 * PG, b, 0);
		if (pp)
			amap_pp_establish(am, 0);
		auto e = entry_of(am, 0, 8);
		ASSERT_EQ(amap_extend(&e, 2 * PG, 0), 0);
		/* 10 slots round up to 16: the entry's 8 at the top, 2 added below, 6 free in front. */
		EXPECT_EQ(am->am_maxslot, 16);
		EXPECT_EQ(am->am_nvalid, 16);
		EXPECT_EQ(e.overlay.slot_offset, 6);
		EXPECT_EQ(am->am_anons[8], a);
		EXPECT_EQ(am->am_anons[15], b);
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(am->am_anons[i], nullptr);
		check_invariants(am);
		if (pp) {
			EXPECT_EQ(counts(am), (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
			    1, 1}));
		} else {
			EXPECT_EQ(am->am_pagerefs, nullptr);
		}
		amap_unref(am, 0, 16, 1);
		EXPECT_TRUE(on_free_list(a));
		EXPECT_TRUE(on_free_list(b));
	}
	EXPECT_EQ(g_malloc_live, 0);
}

TEST_F(AmapTest, ExtendForwardsInsideCapacityAndByReallocation)
{
	for (bool pp : {false, true}) {
		SCOPED_TRACE(pp);
		struct amap *am = amap_alloc(5 * PG, 0, 0);	/* 5 valid of 8 */
		if (pp)
			amap_pp_establish(am, 0);
		auto e = entry_of(am, 0, 5);
		int32_t *arrays = am->am_uselist;
		ASSERT_EQ(amap_extend(&e, 3 * PG, AMAP_EXTEND_FWD), 0);
		EXPECT_EQ(am->am_uselist, arrays);
		EXPECT_EQ(am->am_nvalid, 8);
		e.end += 3 * PG;
		if (pp) {
			EXPECT_EQ(counts(am), std::vector<int>(8, 1));
		}
		struct amapref ref = {0, am};
		struct anon *a = new_anon();
		amap_add(&ref, 7 * PG, a, 0);
		ASSERT_EQ(amap_extend(&e, 2 * PG, AMAP_EXTEND_FWD), 0);
		EXPECT_EQ(am->am_maxslot, 16);
		EXPECT_EQ(am->am_nvalid, 10);
		EXPECT_EQ(am->am_anons[7], a);
		EXPECT_EQ(am->am_anons[8], nullptr);
		check_invariants(am);
		if (pp) {
			EXPECT_EQ(counts(am), std::vector<int>(10, 1));
		}
		/* A failed reallocation leaves the amap as it was. */
		g_malloc_fail_at = 1;
		e.end += 2 * PG;
		EXPECT_EQ(amap_extend(&e, 20 * PG, AMAP_EXTEND_FWD | AMAP_EXTEND_NOSLEEP), ENOMEM);
		EXPECT_EQ(am->am_maxslot, 16);
		EXPECT_EQ(am->am_nvalid, 10);
		amap_unref(am, 0, 10, 1);
	}
	EXPECT_EQ(g_malloc_live, 0);
}

/*
 * Without per-page counts an unmapped part keeps its anons until the amap goes; an
 * extension over such slots must not hand them to the new mapping. Rows: forwards inside
 * the valid slots, backwards into free front slots, backwards by reallocation.
 */
TEST_F(AmapTest, ExtendWithoutCountsEmptiesTheUnmappedSlotsItHandsOut)
{
	struct {
		const char *name;
		bool fwd;
		int addpages;
	} rows[] = {
		{"forwards", true, 4},
		{"backwards into front slots", false, 4},
		{"backwards by reallocation", false, 6},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		struct amap *am = amap_alloc(8 * PG, 0, 0);
		ASSERT_EQ(am->am_maxslot, 8);
		struct amapref ref = {0, am}, part = {};
		struct anon *kept = new_anon(), *stale = new_anon();
		/* The mapping keeps [0, 4) forwards or [4, 8) backwards. */
		amap_add(&ref, (vaddr_t)(r.fwd ? 1 : 5) * PG, kept, 0);
		amap_add(&ref, (vaddr_t)(r.fwd ? 6 : 2) * PG, stale, 0);
		g_malloc_fail_at = 0;	/* the counts of the split */
		amap_splitref(&ref, &part, 4 * PG);
		ASSERT_EQ(am->am_pagerefs, PPREF_NONE);
		if (r.fwd)
			amap_unref(am, 4, 4, 0);
		else
			amap_unref(am, 0, 4, 0);
		ASSERT_EQ(am->am_ref, 1);
		ASSERT_FALSE(on_free_list(stale));
		auto e = entry_of(am, r.fwd ? 0 : 4, 4);
		ASSERT_EQ(amap_extend(&e, (vsize_t)r.addpages * PG, r.fwd ? AMAP_EXTEND_FWD : 0), 0);
		if (r.fwd)
			e.end += (vaddr_t)r.addpages * PG;
		else
			e.start -= (vaddr_t)r.addpages * PG;
		check_invariants(am);
		EXPECT_TRUE(on_free_list(stale));
		EXPECT_EQ(stale->an_ref, 0);
		int found = 0;
		for (int i = 0; i < 4 + r.addpages; i++) {
			struct anon *an = amap_lookup(&e.overlay, (vaddr_t)i * PG);
			int own = r.fwd ? 1 : r.addpages + 1;
			EXPECT_EQ(an, i == own ? kept : nullptr) << i;
			found += an != nullptr;
		}
		EXPECT_EQ(found, 1);
		EXPECT_EQ(am->am_nused, 1);
		amap_unref(am, 0, (vsize_t)am->am_nvalid, 1);
		EXPECT_TRUE(on_free_list(kept));
	}
	EXPECT_EQ(g_malloc_live, 0);
}

constexpr vaddr_t UMIN = 0x100000, UMAX = 0x900000;

class AmapMapTest : public AmapTest {
protected:
	void SetUp() override
	{
		AmapTest::SetUp();
		uvm_map_setup(&m, UMIN, UMAX, VM_MAP_PAGEABLE);
		m.pmap = pmap_create();
	}
	void TearDown() override
	{
		uvm_unmap1(&m, UMIN, UMAX, 0);
		AmapTest::TearDown();
	}
	int map_at(vaddr_t va, vsize_t len, int extra)
	{
		return uvm_map(&m, &va, len, nullptr, -1, 0,
		    UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_COPY, 0,
		    UVM_FLAG_FIXED | extra));
	}
	struct uvm_map_entry *entry_at(vaddr_t va)
	{
		struct uvm_map_entry *e;
		return uvm_map_lookup_entry(&m, va, &e) ? e : nullptr;
	}
	struct vm_map m;
};

TEST_F(AmapMapTest, CopyChunksEntriesOfOneMegabyteOnly)
{
	struct Row { vsize_t len; bool clipped; } rows[] = {
		{0x100000, true},
		{0x100000 - PG, false},
	};
	for (auto r : rows) {
		SCOPED_TRACE(r.len);
		ASSERT_EQ(map_at(UMIN, r.len, UVM_FLAG_COW), 0);
		struct uvm_map_entry *e = entry_at(UMIN + 0x23000);
		ASSERT_TRUE(UVM_ET_ISNEEDSCOPY(e));
		amap_copy(&m, e, 0, 1, UMIN + 0x23000, UMIN + 0x24000);
		e = entry_at(UMIN + 0x23000);
		EXPECT_FALSE(UVM_ET_ISNEEDSCOPY(e));
		ASSERT_NE(e->overlay.amap, nullptr);
		if (r.clipped) {
			EXPECT_EQ(e->start, UMIN + 0x20000);
			EXPECT_EQ(e->end, UMIN + 0x30000);
			EXPECT_EQ(e->overlay.amap->am_nvalid, 16);
			EXPECT_EQ(m.nentries, 3);
		} else {
			EXPECT_EQ(e->start, UMIN);
			EXPECT_EQ(e->end, UMIN + r.len);
			EXPECT_EQ(m.nentries, 1);
		}
		uvm_unmap1(&m, UMIN, UMAX, 0);
	}
}

TEST_F(AmapMapTest, CopyOfASharedAmapTakesEveryAnonOnce)
{
	ASSERT_EQ(map_at(UMIN, 4 * PG, UVM_FLAG_COW | UVM_FLAG_AMAPNOW), 0);
	struct uvm_map_entry *e = entry_at(UMIN);
	struct amap *old = e->overlay.amap;
	struct anon *a = new_anon(), *b = new_anon();
	amap_add(&e->overlay, PG, a, 0);
	amap_add(&e->overlay, 3 * PG, b, 0);
	amap_ref(old, 0, 4, AMAP_IS_SHARED | AMAP_REF_ALL);
	e->entry_type |= ET_NEEDSCOPY;
	amap_copy(&m, e, 0, 0, UMIN, UMIN + 4 * PG);
	ASSERT_NE(e->overlay.amap, old);
	EXPECT_FALSE(UVM_ET_ISNEEDSCOPY(e));
	EXPECT_EQ(e->overlay.amap->am_nused, 2);
	EXPECT_EQ(a->an_ref, 2);
	EXPECT_EQ(b->an_ref, 2);
	EXPECT_EQ(old->am_ref, 1);
	EXPECT_EQ(old->am_mode & AMAP_IS_SHARED, 0);
	check_invariants(e->overlay.amap);
	amap_unref(old, 0, 4, 1);
	EXPECT_EQ(a->an_ref, 1);
	EXPECT_FALSE(on_free_list(a));
}

/* The other reference goes while the copy waits for memory: the old amap is taken over. */
TEST_F(AmapMapTest, CopyTakesOverWhenTheOtherReferenceWentWhileSleeping)
{
	ASSERT_EQ(map_at(UMIN, 4 * PG, UVM_FLAG_COW | UVM_FLAG_AMAPNOW), 0);
	struct uvm_map_entry *e = entry_at(UMIN);
	static struct amap *old;
	old = e->overlay.amap;
	amap_ref(old, 0, 4, AMAP_REF_ALL);
	e->entry_type |= ET_NEEDSCOPY;
	long live = g_malloc_live;
	g_malloc_sleep = [] { amap_unref(old, 0, 4, 1); };
	amap_copy(&m, e, 0, 0, UMIN, UMIN + 4 * PG);
	EXPECT_EQ(e->overlay.amap, old);
	EXPECT_EQ(old->am_ref, 1);
	EXPECT_FALSE(UVM_ET_ISNEEDSCOPY(e));
	EXPECT_EQ(g_malloc_live, live);		/* the new amap's arrays went back */
}

/* The mapping-time amap is sized by the caller: a full kmem_map fails the mapping. */
TEST_F(AmapMapTest, AmapNowMayFailWithoutChangingTheMap)
{
	g_malloc_fail_at = 0;
	EXPECT_EQ(map_at(UMIN, 64 * PG, UVM_FLAG_AMAPNOW), ENOMEM);
	EXPECT_TRUE(g_malloc_last_flags & M_MAYFAIL);
	EXPECT_FALSE(g_malloc_last_flags & M_NOSLEEP);
	EXPECT_EQ(m.nentries, 0);
	EXPECT_EQ(m.size, 0u);
	EXPECT_EQ(g_malloc_live, 0);
}

TEST_F(AmapTest, FreeingAnAnonWithABusyPageWaitsForTheRelease)
{
	struct anon *a = new_anon();
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, a, 0);
	ASSERT_NE(pg, nullptr);
	ASSERT_TRUE(pg->flags & PG_BUSY);
	int free_before = uvmexp.free;
	a->an_ref = 0;
	uvm_anfree(a);
	EXPECT_TRUE(pg->flags & PG_RELEASED);
	EXPECT_EQ(a->an_page, pg);
	EXPECT_FALSE(on_free_list(a));
	uvm_anon_release(a);
	EXPECT_EQ(a->an_page, nullptr);
	EXPECT_TRUE(on_free_list(a));
	EXPECT_EQ(uvmexp.free, free_before + 1);
	EXPECT_EQ(uvmexp.nfreeanon, 1);
}

TEST_F(AmapTest, FreeingAnAnonFreesItsIdlePageAndBadSlot)
{
	struct anon *a = new_anon();
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, a, 0);
	pg->flags &= (uint16_t)~PG_BUSY;
	int free_before = uvmexp.free;
	a->an_ref = 0;
	uvm_anfree(a);
	EXPECT_EQ(uvmexp.free, free_before + 1);
	EXPECT_TRUE(on_free_list(a));

	/* Only in swap, at a slot whose I/O failed: nothing to free but the record. */
	struct anon *b = new_anon();
	b->an_swslot = -1;
	uvmexp.swpgonly = 0;
	b->an_ref = 0;
	uvm_anfree(b);
	EXPECT_EQ(b->an_swslot, 0);
	EXPECT_TRUE(on_free_list(b));
}

TEST_F(AmapTest, FreeingAnAnonGivesALoanedPageBackToItsObject)
{
	struct uvm_object obj {};
	tailq_init(&obj.memq);
	struct vm_page *pg = uvm_pagealloc(&obj, 0, nullptr, 0);
	ASSERT_NE(pg, nullptr);
	struct anon *a = new_anon();
	pg->loan_count = 2;
	pg->uanon = a;
	a->an_page = pg;
	a->an_ref = 0;
	int free_before = uvmexp.free;
	uvm_anfree(a);
	EXPECT_EQ(pg->uobject, &obj);
	EXPECT_EQ(pg->loan_count, 1);
	EXPECT_EQ(pg->uanon, nullptr);
	EXPECT_EQ(a->an_page, nullptr);
	EXPECT_TRUE(on_free_list(a));
	EXPECT_EQ(uvmexp.free, free_before);

	/* The object dropped a page on loan: the anon takes it over, one loan fewer. */
	struct anon *b = new_anon();
	struct vm_page *orphan = uvm_pagealloc(nullptr, 0, nullptr, 0);
	orphan->loan_count = 1;
	b->an_page = orphan;
	orphan->uanon = b;
	int anon_pages = uvmexp.anon_pages;
	EXPECT_EQ(uvm_anon_lockloanpg(b), orphan);
	EXPECT_TRUE(orphan->pqflags & PQ_ANON);
	EXPECT_EQ(orphan->loan_count, 0);
	EXPECT_EQ(uvmexp.anon_pages, anon_pages + 1);	/* counted with its new owner */
	orphan->flags &= (uint16_t)~PG_BUSY;
	b->an_ref = 0;
	uvm_anfree(b);
	EXPECT_EQ(uvmexp.anon_pages, anon_pages);
}

/* Unwiring takes the pmap's wired mark only where the entry is no longer wired. */
TEST_F(AmapMapTest, UnwireTakesPmapMarksAndPageWirings)
{
	ASSERT_EQ(map_at(UMIN, 2 * PG, 0), 0);
	ASSERT_EQ(map_at(UMIN + 2 * PG, PG, UVM_FLAG_NOJOIN), 0);
	struct vm_page *pg[3];
	for (int i = 0; i < 3; i++) {
		pg[i] = uvm_pagealloc(nullptr, 0, nullptr, 0);
		ASSERT_NE(pg[i], nullptr);
		uvm_pagewire(pg[i]);
		if (i != 1) {	/* the middle page has no translation */
			ASSERT_EQ(pmap_enter(m.pmap, UMIN + (vaddr_t)i * PG, pg[i]->pa, VM_PROT_READ,
			    VM_PROT_READ | PMAP_WIRED), 0);
		}
	}
	entry_at(UMIN + 2 * PG)->wirings = 1;	/* still wired by another wiring */
	long wired = m.pmap->pm_stats.wired_count;
	EXPECT_THROW(uvm_fault_unwire_locked(&m, UMIN + 4 * PG, UMIN + 5 * PG), vxhost::Panic);
	uvm_fault_unwire(&m, UMIN, UMIN + 3 * PG);
	EXPECT_EQ(pg[0]->wire_count, 0);
	EXPECT_EQ(pg[1]->wire_count, 1);
	EXPECT_EQ(pg[2]->wire_count, 0);
	EXPECT_EQ(m.pmap->pm_stats.wired_count, wired - 1);
	for (auto &t : vxhost::translations())
		if (t.pm == m.pmap) {
			EXPECT_EQ(t.wired, t.va == UMIN + 2 * PG) << std::hex << t.va;
		}
	entry_at(UMIN + 2 * PG)->wirings = 0;
	pmap_remove(m.pmap, UMIN, UMIN + 3 * PG);
}

TEST_F(AmapMapTest, WireFailingOnTheThirdPageUnwiresTheFirstTwo)
{
	ASSERT_EQ(map_at(UMIN, 4 * PG, 0), 0);
	g_faults.clear();
	g_fault_fail_va = UMIN + 2 * PG;
	long wired = m.pmap->pm_stats.wired_count;
	EXPECT_EQ(uvm_fault_wire(&m, UMIN, UMIN + 4 * PG, VM_FAULT_WIRING, VM_PROT_READ), EIO);
	EXPECT_EQ(g_faults, (std::vector<vaddr_t>{UMIN, UMIN + PG, UMIN + 2 * PG}));
	EXPECT_EQ(m.pmap->pm_stats.wired_count, wired);
	for (auto &t : vxhost::translations())
		if (t.pm == m.pmap) {
			EXPECT_FALSE(t.wired) << std::hex << t.va;
			EXPECT_EQ(PHYS_TO_VM_PAGE(t.pa)->wire_count, 0);
		}
	pmap_remove(m.pmap, UMIN, UMIN + 4 * PG);

	/* The last page of the address space: its end wraps below its start. */
	g_faults.clear();
	vaddr_t last = ~(vaddr_t)0 & ~(vaddr_t)(PG - 1);
	EXPECT_EQ(uvm_fault_wire(&m, last, last + PG, VM_FAULT_WIRING, VM_PROT_READ), EFAULT);
	EXPECT_TRUE(g_faults.empty());
	g_fault_fail_va = ~(vaddr_t)0;
}

/* Wiring after fork: every anon still shared gets a private copy of its page. */
TEST_F(AmapMapTest, CowNowCopiesSharedAnonsOnly)
{
	ASSERT_EQ(map_at(UMIN, 3 * PG, UVM_FLAG_AMAPNOW), 0);
	struct uvm_map_entry *e = entry_at(UMIN);
	struct anon *shared = new_anon(), *own = new_anon(), *loaned = new_anon();
	shared->an_ref = 2;
	loaned->an_ref = 2;
	struct vm_page *pg[3];
	struct anon *by_slot[3] = {shared, own, loaned};
	for (int i = 0; i < 3; i++) {
		pg[i] = uvm_pagealloc(nullptr, 0, by_slot[i], 0);
		ASSERT_NE(pg[i], nullptr);
		pg[i]->flags &= (uint16_t)~(PG_BUSY | PG_FAKE);
		uvm_pagewire(pg[i]);
		std::memset(vxhost::phys_ptr(pg[i]->pa), 0x40 + i, PG);
		amap_add(&e->overlay, (vaddr_t)i * PG, by_slot[i], 0);
	}
	pg[2]->loan_count = 1;	/* already read-only: left alone */
	amap_cow_now(&m, e);
	struct anon *now = amap_lookup(&e->overlay, 0);
	ASSERT_NE(now, shared);
	EXPECT_EQ(now->an_ref, 1);
	EXPECT_EQ(shared->an_ref, 1);
	ASSERT_NE(now->an_page, nullptr);
	EXPECT_NE(now->an_page, pg[0]);
	EXPECT_EQ(vxhost::phys_ptr(now->an_page->pa)[0], 0x40);
	EXPECT_EQ(vxhost::phys_ptr(now->an_page->pa)[PG - 1], 0x40);
	EXPECT_FALSE(now->an_page->flags & (PG_BUSY | PG_FAKE));
	EXPECT_EQ(amap_lookup(&e->overlay, PG), own);
	EXPECT_EQ(amap_lookup(&e->overlay, 2 * PG), loaned);
	EXPECT_EQ(loaned->an_ref, 2);
	check_invariants(e->overlay.amap);
	/* Unwire and give the pages back before the amap goes. */
	for (int i = 0; i < 3; i++)
		uvm_pageunwire(pg[i]);
	pg[2]->loan_count = 0;
	loaned->an_ref = 1;
	shared->an_ref = 0;
	uvm_pagefree(pg[0]);
	shared->an_page = nullptr;
	uvm_anfree(shared);
}

/* A busy shared page is waited for ("cownow"); no free page waits for memory ("cownowpage"). */
TEST_F(AmapMapTest, CowNowWaitsForBusyPagesAndMemory)
{
	uvmfake::PageDaemon daemon;
	ASSERT_EQ(map_at(UMIN, PG, UVM_FLAG_AMAPNOW), 0);
	struct uvm_map_entry *e = entry_at(UMIN);
	struct anon *shared = new_anon();
	shared->an_ref = 2;
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, shared, 0);
	ASSERT_NE(pg, nullptr);
	pg->flags &= (uint16_t)~PG_FAKE;	/* still busy */
	uvm_pagewire(pg);
	std::memset(vxhost::phys_ptr(pg->pa), 0x77, PG);
	amap_add(&e->overlay, 0, shared, 0);

	std::vector<struct vm_page *> hoard;
	std::vector<std::string> waits;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		waits.push_back(wmesg);
		if (waits.size() == 1) {
			EXPECT_EQ(chan, pg);
			EXPECT_TRUE(pg->flags & PG_WANTED);
			pg->flags &= (uint16_t)~(PG_BUSY | PG_WANTED);
			/* Back in the loop with no page free. */
			while (struct vm_page *p = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_RESERVEOK))
				hoard.push_back(p);
		} else {
			for (struct vm_page *p : hoard)
				uvm_pagefree(p);
			hoard.clear();
		}
		return 0;
	});
	amap_cow_now(&m, e);
	vxhost::set_sleep_script(nullptr);
	EXPECT_EQ(waits, (std::vector<std::string>{ "cownow", "cownowpage" }));
	struct anon *now = amap_lookup(&e->overlay, 0);
	ASSERT_NE(now, shared);
	EXPECT_EQ(vxhost::phys_ptr(now->an_page->pa)[5], 0x77);
	EXPECT_EQ(shared->an_ref, 1);
	uvm_pageunwire(pg);
	shared->an_ref = 0;
	uvm_pagefree(pg);
	shared->an_page = nullptr;
	uvm_anfree(shared);
}

/* Freeing many anons yields between them while a reschedule is pending. */
TEST_F(AmapTest, WipeoutYieldsWhenAskedTo)
{
	struct amap *am = amap_alloc(3 * PG, 0, 0);
	struct amapref ref = {0, am};
	for (int i = 0; i < 3; i++)
		amap_add(&ref, (vaddr_t)i * PG, new_anon(), 0);
	vxhost::time_standin_reset();
	vx::want_resched = 1;
	amap_wipeout(am);
	vx::want_resched = 0;
	EXPECT_EQ(vxhost::time_standin().preempts.size(), 3u);
	EXPECT_EQ(uvmexp.nfreeanon, 3);
}

/* Lowering protection reaches the resident pages of the entry's slots only, by either walk. */
TEST_F(AmapMapTest, ShareProtectLowersResidentPagesOfTheEntry)
{
	for (int npages : {2, 3}) {	/* fewer slots than anons: by the array; else the list */
		SCOPED_TRACE(npages);
		ASSERT_EQ(map_at(UMIN, 3 * PG, UVM_FLAG_AMAPNOW), 0);
		struct uvm_map_entry *e = entry_at(UMIN);
		for (int i = 0; i < 3; i++) {
			struct anon *a = new_anon();
			struct vm_page *pg = uvm_pagealloc(nullptr, 0, a, 0);
			pg->flags &= (uint16_t)~PG_BUSY;
			amap_add(&e->overlay, (vaddr_t)i * PG, a, 0);
			ASSERT_EQ(pmap_enter(m.pmap, UMIN + (vaddr_t)i * PG, pg->pa,
			    VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ), 0);
		}
		struct uvm_map_entry part = *e;
		part.end = part.start + (vaddr_t)npages * PG;
		amap_share_protect(&part, VM_PROT_READ);
		int seen = 0;
		for (auto &t : vxhost::translations())
			if (t.pm == m.pmap) {
				bool inside = t.va < UMIN + (vaddr_t)npages * PG;
				EXPECT_EQ(t.prot, inside ? VM_PROT_READ : VM_PROT_READ | VM_PROT_WRITE)
				    << std::hex << t.va;
				seen++;
			}
		EXPECT_EQ(seen, 3);
		uvm_unmap1(&m, UMIN, UMAX, 0);
	}
}

} // namespace

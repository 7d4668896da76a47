// Address maps, entering and removing mappings, kernel entry chunks, submaps and the
// printers, over the host stand-in of the pmap.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "uvm_fakes.h"
#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_pmap.h"
#include "uvm_vm_boot.h"
#include "kern/sysctl_host.h"

#include "kern/errno.h"
#include "kern/evcnt.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/systm.h"
#include "machine/pmap.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "../../common/uvm_map_checker.h"

using namespace vx;

namespace {
// One recorded kernel memory call: its name and its arguments widened to long. The one recorder
// here puts the range in a and b and leaves c at 0.
struct Call { std::string what; long a, b, c; };
std::vector<Call> g_calls;
} // namespace

/* A recording stand-in of kernel memory; no anon pool. */
namespace vx {
struct malloc_type M_UVMAMAP[1] = {{nullptr, M_MAGIC, "UVM amap", 0, 0, 0, 0, 0, 0, 0, 0}};
struct anon *uvm_analloc(void) { panic("uvm_analloc: no anon pool in the map tests"); }
/* The fault handler is linked for the wiring calls; no map test reaches these. */
void uao_dropswap(struct uvm_object *, int) { panic("uao_dropswap: no anonymous objects in the map tests"); }
struct vm_page *uvm_loanbreak(struct vm_page *) { panic("uvm_loanbreak: no loans in the map tests"); }
// Notes the range and frees no pages, so a test can check which numbers the unmap path hands over.
// They are compared as object offsets, not as kernel addresses.
void uvm_km_pgremove(struct uvm_object *, vaddr_t s, vaddr_t e)
{
	g_calls.push_back({"uvm_km_pgremove", (long)s, (long)e, 0});
}
struct vm_map *pager_map;
} // namespace vx

namespace {
// Typed as an address, so products such as i * 2 * PG are computed at address width.
constexpr vaddr_t PG = 4096;
// The user range spans 0x400000 bytes, which is 4 MiB or 1024 pages.
constexpr vaddr_t UMIN = 0x100000, UMAX = 0x500000;

std::string g_out;
// Output callback for the printers. It appends to g_out, so a test clears that string before each
// print it wants to compare. One call contributes at most 511 characters; the rest is cut off.
void pr(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	g_out += buf;
}

// Builds expected text with the same vsnprintf that pr uses, so pointers and other conversions
// come out identically on both sides of a comparison. It has the same limit of 511 characters per
// call.
std::string fmt(const char *f, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, f);
	::vsnprintf(buf, sizeof buf, f, ap);
	va_end(ap);
	return buf;
}

// Calls made through the pager hooks. The hooks leave uo_refcnt alone, so an unmap cannot destroy
// the test object and the two counts can be read separately.
int g_refs, g_detaches;
void obj_ref(struct uvm_object *) { g_refs++; }
void obj_detach(struct uvm_object *) { g_detaches++; }
const struct uvm_pagerops test_ops = { nullptr, obj_ref, obj_detach, nullptr, nullptr, nullptr };

// Gives each test a freshly booted VM with an empty top-down user map, an empty kernel map and one
// object whose references are counted. Tests change these directly, and even corrupt them on
// purpose, so nothing may be carried over from one test to the next.
class Maps : public ::testing::Test {
protected:
	struct vm_map umap;
	struct vm_map_kernel kmap;
	struct pmap *upmap = nullptr;
	struct uvm_object obj;

	// The random walks also call this directly between seeds, so it must bring everything back to
	// a known state from whatever the previous run left, not just from a new fixture.
	void SetUp() override
	{
		uvmfake::boot_vm();
		g_calls.clear();
		// Disarms any allocation failure left over from a test that used malloc_fail_at(0).
		vxhost::malloc_fail_at(-1);
		// The free list is global and may still point at anons of an earlier test; tests compare
		// its head exactly.
		uvm.anon_free = nullptr;
		g_refs = g_detaches = 0;
		upmap = pmap_create();
		uvm_map_setup(&umap, UMIN, UMAX, VM_MAP_PAGEABLE | VM_MAP_HIGHFIRST);
		umap.pmap = upmap;
		// A 16 MiB window at the start of kernel space. Without VM_MAP_HIGHFIRST it is searched
		// from the bottom up, unlike umap.
		uvm_map_setup_kernel(&kmap, vxhost::kva_start, vxhost::kva_start + (16u << 20),
		    VM_MAP_PAGEABLE);
		kmap.map.pmap = pmap_kernel();
		kernel_map = &kmap.map;
		obj = {};
		tailq_init(&obj.memq);
		obj.uo_refcnt = 1;
		obj.pgops = &test_ops;
		// The event counters are global, and the tests expect exact values such as one two-way
		// merge, so they start from zero here.
		for (struct evcnt *ev : { &map_ubackmerge, &map_uforwmerge, &map_ubimerge,
		    &map_unomerge, &map_kbackmerge, &map_kforwmerge, &map_kbimerge, &map_knomerge,
		    &uvm_mlk_call, &uvm_mlk_hint, &uvm_map_call })
			ev->ev_count = 0;
		uke_alloc = uke_free = ukh_alloc = ukh_free = 0;
	}
	void TearDown() override
	{
		// Both globals outlive the fixture, and kernel_map points into it, so it is cleared before
		// the fixture is destroyed.
		curlwp = nullptr;
		kernel_map = nullptr;
	}

	// Maps exactly at va and returns the errno of uvm_map. Without an object the off argument is
	// ignored and -1 is passed. Neighbouring calls with equal attributes may merge, so a test that
	// needs separate entries leaves a gap or passes UVM_FLAG_NOJOIN in extra.
	int map_at(struct vm_map *map, vaddr_t va, vsize_t len, int extra = 0,
	    struct uvm_object *o = nullptr, int64_t off = 0, int prot = VM_PROT_READ | VM_PROT_WRITE)
	{
		vaddr_t start = va;
		return uvm_map(map, &start, len, o, o ? off : -1, 0,
		    UVM_MAPFLAG(prot, VM_PROT_ALL, INH_COPY, 0, UVM_FLAG_FIXED | extra));
	}
	// Returns null for an address in a gap. The lookup itself yields the preceding entry on a
	// miss, which would be easy to mistake for a hit. A successful call also moves the map's
	// lookup hint.
	struct uvm_map_entry *entry_at(struct vm_map *map, vaddr_t va)
	{
		struct uvm_map_entry *e;
		return uvm_map_lookup_entry(map, va, &e) ? e : nullptr;
	}
};

// Runs the same random requests against the map and a model of it, and stops at the first
// disagreement. Setting VORLIX_LONG_RANDOM in the environment raises the walk from 3000 to 100000
// steps per seed.
TEST_F(Maps, RandomWalkUserMapTopDownWithColours)
{
	int steps = std::getenv("VORLIX_LONG_RANDOM") ? 100000 : 3000;
	vxhost::set_prefer_mask(0x3000);
	static uvm_map_model m;
	for (uint32_t seed : { 1u, 5u, 99u }) {
		SetUp();
		// Set again after SetUp has rebooted the VM, so the walk runs with the mask it is told
		// about in its parameters. With 4096-byte pages, 0x3000 covers two bits above the page
		// offset, which gives four colours.
		vxhost::set_prefer_mask(0x3000);
		uvm_map_walk_params::request last{};
		uvm_map_walk_params p{ &umap, 0x3000, false, seed, steps, 12, &last };
		int step;
		const char *e = uvm_map_random_walk(p, m, &step);
		// The walk returns null on success and a description otherwise. The map is printed before
		// the assertion, because a failing assertion leaves the test at once.
		if (e != nullptr) {
			g_out.clear();
			uvm_map_printit(&umap, 1, pr);
		}
		// The streamed values are evaluated only when the assertion fails, so the null e of a
		// successful walk is never printed as a string.
		ASSERT_EQ(e, nullptr) << "seed " << seed << " step " << step << ": " << e
		    << std::hex << " hint " << last.hint << " start " << last.start << " len "
		    << last.len << " align " << last.align << " uoff " << last.uoff << " flags "
		    << last.flags << "\n" << g_out;
		// Whatever mixture of entries the walk left must come out in one removal of the full
		// range.
		uvm_unmap1(&umap, UMIN, UMAX, 0);
		EXPECT_EQ(umap.nentries, 0);
	}
	vxhost::set_prefer_mask(0);
}

TEST_F(Maps, RandomWalkKernelMapBottomUpWithChunks)
{
	int steps = std::getenv("VORLIX_LONG_RANDOM") ? 100000 : 3000;
	static uvm_map_model m;
	for (uint32_t seed : { 2u, 3u, 1234u }) {
		SetUp();
		uvm_map_walk_params p{ &kmap.map, 0, true, seed, steps, 8, nullptr };
		int step;
		const char *e = uvm_map_random_walk(p, m, &step);
		ASSERT_EQ(e, nullptr) << "seed " << seed << " step " << step << ": " << e;
		// SetUp zeroed this counter, so each seed has to show that its own walk allocated entry
		// chunks. Without that, the walk would say nothing about them.
		EXPECT_GT(ukh_alloc, 0);
	}
}

TEST_F(Maps, EmptyMapFindspace)
{
	struct Row { bool topdown; vaddr_t hint; vsize_t len; vsize_t align; vaddr_t want; };
	// Alignment rounds in the direction of the search. Bottom up, a hint of 0x101000 aligned to
	// 0x10000 moves up to 0x110000; top down, 0x121000 moves down to 0x120000.
	const Row rows[] = {
		{ false, UMIN, 3 * PG, 0, UMIN },
		{ false, UMIN, PG, 0x10000, UMIN },		/* already aligned */
		{ false, UMIN + PG, PG, 0x10000, UMIN + 0x10000 },
		{ true, UMIN + 0x20000 + PG, PG, 0x10000, UMIN + 0x20000 },
		{ true, UMAX, 2 * PG, 0, UMAX - 2 * PG },
		{ true, UMIN, 2 * PG, 0, UMAX - 2 * PG },	/* from free_hint, the header */
	};
	for (const Row &r : rows) {
		struct vm_map m;
		uvm_map_setup(&m, UMIN, UMAX, r.topdown ? VM_MAP_HIGHFIRST : 0);
		vaddr_t res = 0;
		struct uvm_map_entry *e = uvm_map_findspace(&m, r.hint, r.len, &res, nullptr, -1,
		    r.align, 0);
		// The result is the entry in front of the chosen space, and in an empty map that is the
		// header.
		EXPECT_EQ(e, &m.header) << std::hex << r.hint;
		EXPECT_EQ(res, r.want) << std::hex << r.hint;
	}
}

TEST_F(Maps, FindspaceEdgeCases)
{
	struct vm_map m;
	uvm_map_setup(&m, UMIN, UMAX, 0);
	m.pmap = upmap;
	ASSERT_EQ(map_at(&m, UMIN + 0x10000, 4 * PG), 0);
	ASSERT_EQ(map_at(&m, UMIN + 0x20000, 4 * PG), 0);
	// The map now holds 0x110000 to 0x114000 and 0x120000 to 0x124000. The gap between them is
	// 0xc000 bytes, or twelve pages.
	vaddr_t res;
	/* Fixed inside an entry, overrunning the next one, and an exact fit. */
	EXPECT_EQ(uvm_map_findspace(&m, UMIN + 0x11000, PG, &res, nullptr, -1, 0, UVM_FLAG_FIXED), nullptr);
	// Starts in the last free page before the second entry, so its second page would land on
	// 0x120000.
	EXPECT_EQ(uvm_map_findspace(&m, UMIN + 0x1f000, 2 * PG, &res, nullptr, -1, 0, UVM_FLAG_FIXED), nullptr);
	struct uvm_map_entry *e = uvm_map_findspace(&m, UMIN + 0x14000, 0xc000, &res, nullptr, -1,
	    0, UVM_FLAG_FIXED);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(res, UMIN + 0x14000);
	EXPECT_EQ(e->start, UMIN + 0x10000);
	/* Larger than the root's space fails at once. */
	EXPECT_EQ(uvm_map_findspace(&m, UMIN + 0x30000, UMAX - UMIN, &res, nullptr, -1, 0, 0), nullptr);
	/* An alignment that spoils the first gap falls to a later one. */
	e = uvm_map_findspace(&m, UMIN + 0x14000, 0x8000, &res, nullptr, -1, 0x40000, 0);
	ASSERT_NE(e, nullptr);
	// The next multiple of 0x40000 after the hint 0x114000 is 0x140000. That is past the end of
	// the first gap at 0x120000, so the space behind the second entry is used.
	EXPECT_EQ(res, UMIN + 0x40000);
	/* A hint below the minimum starts there; above the maximum fails. */
	EXPECT_EQ(uvm_map_findspace(&m, 0, PG, &res, nullptr, -1, 0, UVM_FLAG_FIXED), nullptr);
	// The same hint of 0 that fails with UVM_FLAG_FIXED is raised to the map's minimum when the
	// address is free to move.
	ASSERT_NE(uvm_map_findspace(&m, 0, PG, &res, nullptr, -1, 0, 0), nullptr);
	EXPECT_EQ(res, UMIN);
	EXPECT_EQ(uvm_map_findspace(&m, UMAX + PG, PG, &res, nullptr, -1, 0, 0), nullptr);
	uvm_unmap1(&m, UMIN, UMAX, 0);
}

TEST_F(Maps, LookupListUpToThirtyEntriesTreeAbove)
{
	// The two sizes lie on either side of the switch from list walk to tree. The same checks run
	// for both, so the two methods must give identical answers and leave the same hint.
	for (int n : { 30, 31 }) {
		struct vm_map m;
		uvm_map_setup(&m, UMIN, UMAX, 0);
		m.pmap = upmap;
		// A free page after each mapping keeps the neighbours from merging, so n calls give n
		// entries. Entry i starts at page 2 * i, which puts page 40 in entry 20.
		for (int i = 0; i < n; i++)
			ASSERT_EQ(map_at(&m, UMIN + (vaddr_t)i * 2 * PG, PG), 0);
		struct uvm_map_entry *e;
		ASSERT_FALSE(uvm_map_lookup_entry(&m, UMIN - 1, &e));
		// On a miss the lookup reports the entry before the address. Below the first mapping that
		// is the header, and above the last one it is the tail of the list.
		EXPECT_EQ(e, &m.header);
		ASSERT_FALSE(uvm_map_lookup_entry(&m, UMAX - 1, &e));
		EXPECT_EQ(e, m.header.prev);
		ASSERT_TRUE(uvm_map_lookup_entry(&m, UMIN, &e));
		EXPECT_EQ(m.hint, e);
		uvm_mlk_hint.ev_count = 0;
		ASSERT_TRUE(uvm_map_lookup_entry(&m, UMIN + 10, &e));
		EXPECT_EQ(uvm_mlk_hint.ev_count, 1u);
		/* Above the hint and outside it: list walk or tree, same answer. */
		ASSERT_TRUE(uvm_map_lookup_entry(&m, UMIN + 40 * PG + 5, &e));
		EXPECT_EQ(e->start, UMIN + 40 * PG);
		EXPECT_EQ(m.hint, e);
		ASSERT_FALSE(uvm_map_lookup_entry(&m, UMIN + 41 * PG, &e));
		EXPECT_EQ(e->start, UMIN + 40 * PG);
		// Still one: neither the lookup of page 40 nor the miss on page 41 lay inside the hinted
		// entry.
		EXPECT_EQ(uvm_mlk_hint.ev_count, 1u);
		uvm_unmap1(&m, UMIN, UMAX, 0);
	}
}

// Adjacent mappings join only if their attributes, object offsets and amaps allow it. The counters
// are checked along with the entry count, because they tell which kind of merge took place.
TEST_F(Maps, MergeRows)
{
	struct vm_map m;
	uvm_map_setup(&m, UMIN, UMAX, VM_MAP_PAGEABLE);
	m.pmap = upmap;
	/* Backward: same attributes right after an entry. */
	ASSERT_EQ(map_at(&m, UMIN, 2 * PG, 0, &obj, 0), 0);
	ASSERT_EQ(map_at(&m, UMIN + 2 * PG, PG, 0, &obj, 2 * PG), 0);
	EXPECT_EQ(m.nentries, 1);
	EXPECT_EQ(m.size, 3 * PG);
	EXPECT_EQ(map_ubackmerge.ev_count, 1u);
	// The joined entry needs a single reference to the object, so the one that came with the
	// second mapping is dropped.
	EXPECT_EQ(g_detaches, 1);
	/* Offset mismatch: no merge. */
	ASSERT_EQ(map_at(&m, UMIN + 3 * PG, PG, 0, &obj, 9 * PG), 0);
	EXPECT_EQ(m.nentries, 2);
	// The very first mapping had no neighbour and counted as one unmerged insertion. This one is
	// the second, since its offset is page 9 where page 3 would have continued the object.
	EXPECT_EQ(map_unomerge.ev_count, 2u);
	uvm_unmap1(&m, UMIN, UMAX, 0);

	/* Forward, then both ways with the dead entry freed. */
	ASSERT_EQ(map_at(&m, UMIN + 4 * PG, PG), 0);
	ASSERT_EQ(map_at(&m, UMIN + 3 * PG, PG), 0);
	EXPECT_EQ(map_uforwmerge.ev_count, 1u);
	EXPECT_EQ(m.nentries, 1);
	EXPECT_EQ(entry_at(&m, UMIN + 3 * PG)->start, UMIN + 3 * PG);
	ASSERT_EQ(map_at(&m, UMIN, 2 * PG), 0);
	ASSERT_EQ(m.nentries, 2);
	// The new page closes the hole between pages 0 to 1 and pages 3 to 4. Three ranges become one
	// entry of five pages, and the entry no longer needed goes back to the pool.
	long before = (long)uvm_map_entry_pool.pr_nout;
	ASSERT_EQ(map_at(&m, UMIN + 2 * PG, PG), 0);
	EXPECT_EQ(m.nentries, 1);
	EXPECT_EQ(map_ubimerge.ev_count, 1u);
	// Unchanged since the first case, so a merge on both sides counts as a two-way merge and not
	// also as a backward one.
	EXPECT_EQ(map_ubackmerge.ev_count, 1u);
	EXPECT_EQ((long)uvm_map_entry_pool.pr_nout, before - 1);
	EXPECT_EQ(m.size, 5 * PG);
	EXPECT_EQ(uvm_map_check(&m), nullptr);
	uvm_unmap1(&m, UMIN, UMAX, 0);

	/* Refused: wired neighbour, shared amap, no-join. */
	ASSERT_EQ(map_at(&m, UMIN, PG), 0);
	// Wiring is faked by hand to isolate this one condition, and is put back before the next case.
	entry_at(&m, UMIN)->wirings = 1;
	ASSERT_EQ(map_at(&m, UMIN + PG, PG), 0);
	EXPECT_EQ(m.nentries, 2);
	entry_at(&m, UMIN)->wirings = 0;
	// A reference count of two is enough to mark the amap as shared. It lives on the stack and did
	// not come from amap_alloc, so it is taken off the entry again before the range is unmapped.
	struct amap shared {};
	shared.am_ref = 2;
	entry_at(&m, UMIN + PG)->overlay.amap = &shared;
	ASSERT_EQ(map_at(&m, UMIN + 2 * PG, PG), 0);
	EXPECT_EQ(m.nentries, 3);
	entry_at(&m, UMIN + PG)->overlay.amap = nullptr;
	ASSERT_EQ(map_at(&m, UMIN + 3 * PG, PG, UVM_FLAG_NOJOIN), 0);
	EXPECT_EQ(m.nentries, 4);
	EXPECT_TRUE(entry_at(&m, UMIN + 3 * PG)->flags & UVM_MAP_NOJOIN);
	// Ordinary flags, yet still no merge: the no-join mark on the entry in front also keeps later
	// neighbours away.
	ASSERT_EQ(map_at(&m, UMIN + 4 * PG, PG), 0);
	EXPECT_EQ(m.nentries, 5);

	/* An unshared amap grows forwards; its failure fails the mapping. */
	struct uvm_map_entry *own = entry_at(&m, UMIN + 4 * PG);
	own->overlay = {0, amap_alloc(PG, 0, 0)};
	// One page was asked for, but there is room for eight slots. The next page therefore fits
	// without new arrays.
	ASSERT_EQ(own->overlay.amap->am_maxslot, 8);
	ASSERT_EQ(map_at(&m, UMIN + 5 * PG, PG), 0);
	EXPECT_EQ(entry_at(&m, UMIN + 5 * PG), own);
	EXPECT_EQ(own->overlay.amap->am_nvalid, 2);
	/* Ten slots do not fit the eight: the new arrays fail. */
	vxhost::malloc_fail_at(0);
	// Two slots in use plus eight more make ten, so the amap must allocate. The checks below show
	// that the failed call left the amap, the entry and the address range as they were.
	EXPECT_EQ(map_at(&m, UMIN + 6 * PG, 8 * PG), ENOMEM);
	EXPECT_EQ(entry_at(&m, UMIN + 6 * PG), nullptr);
	EXPECT_EQ(own->overlay.amap->am_nvalid, 2);
	EXPECT_EQ(own->end, UMIN + 6 * PG);
	uvm_unmap1(&m, UMIN, UMAX, 0);
}

TEST_F(Maps, MergeAcrossAmaps)
{
	struct vm_map m;
	uvm_map_setup(&m, UMIN, UMAX, VM_MAP_PAGEABLE);
	m.pmap = upmap;

	/* Only the next entry has an amap: it grows backwards by the joined front. */
	ASSERT_EQ(map_at(&m, UMIN, PG), 0);
	ASSERT_EQ(map_at(&m, UMIN + 2 * PG, PG, UVM_FLAG_NOJOIN), 0);
	struct uvm_map_entry *n = entry_at(&m, UMIN + 2 * PG);
	// No-join was needed only while creating the entry. It is cleared so that the amaps alone
	// decide the coming merge.
	n->flags &= (uint8_t)~UVM_MAP_NOJOIN;
	struct amap *na = amap_alloc(PG, 0, 0);
	n->overlay = {0, na};
	ASSERT_EQ(map_at(&m, UMIN + PG, PG), 0);
	EXPECT_EQ(m.nentries, 1);
	EXPECT_EQ(entry_at(&m, UMIN)->overlay.amap, na);
	/* Two pages in front of one slot: it moves to the top of the eight, two come before. */
	EXPECT_EQ(entry_at(&m, UMIN)->overlay.slot_offset, 5);
	// The entry covers three pages and starts at slot 5, so it uses slots 5 to 7 and the valid
	// count reaches the full eight.
	EXPECT_EQ(na->am_nvalid, 8);
	uvm_unmap1(&m, UMIN, UMAX, 0);

	/* Both have amaps: the backward merge stands alone. */
	ASSERT_EQ(map_at(&m, UMIN, PG), 0);
	entry_at(&m, UMIN)->overlay = {0, amap_alloc(PG, 0, 0)};
	ASSERT_EQ(map_at(&m, UMIN + 2 * PG, PG, UVM_FLAG_NOJOIN), 0);
	n = entry_at(&m, UMIN + 2 * PG);
	n->flags &= (uint8_t)~UVM_MAP_NOJOIN;
	n->overlay = {0, amap_alloc(PG, 0, 0)};
	ASSERT_EQ(map_at(&m, UMIN + PG, PG), 0);
	// Two amaps are not combined. The new page joins the front entry, whose amap grows from one
	// slot to two, and the entry behind stays separate.
	EXPECT_EQ(m.nentries, 2);
	EXPECT_EQ(entry_at(&m, UMIN)->end, UMIN + 2 * PG);
	EXPECT_EQ(entry_at(&m, UMIN)->overlay.amap->am_nvalid, 2);
	EXPECT_EQ(map_ubimerge.ev_count, 1u);	/* from the first case */
	uvm_unmap1(&m, UMIN, UMAX, 0);

	/* Growing the next entry's amap fails: the backward merge still stands, result 0. */
	ASSERT_EQ(map_at(&m, UMIN, PG), 0);
	// Eight pages fill all eight slots of the amap given to this entry below, so taking in one
	// more page at the front needs new arrays.
	ASSERT_EQ(map_at(&m, UMIN + 2 * PG, 8 * PG, UVM_FLAG_NOJOIN), 0);
	n = entry_at(&m, UMIN + 2 * PG);
	n->flags &= (uint8_t)~UVM_MAP_NOJOIN;
	n->overlay = {0, amap_alloc(8 * PG, 0, 0)};
	ASSERT_EQ(n->overlay.amap->am_maxslot, 8);
	vxhost::malloc_fail_at(0);
	// Unlike a failed growth of the front entry's own amap, this failure is not reported. By then
	// the page already belongs to the front entry, so the mapping is complete, and the only loss
	// is that two entries remain.
	ASSERT_EQ(map_at(&m, UMIN + PG, PG), 0);
	EXPECT_EQ(m.nentries, 2);
	EXPECT_EQ(entry_at(&m, UMIN)->end, UMIN + 2 * PG);
	EXPECT_EQ(n->start, UMIN + 2 * PG);
	EXPECT_EQ(n->overlay.slot_offset, 0);
	uvm_unmap1(&m, UMIN, UMAX, 0);
	EXPECT_EQ(uvm_map_check(&m), nullptr);
}

// A quantum entry and an ordinary one stay apart even when adjacent. When two quantum entries
// merge, the entry left over is kept aside for a later split.
TEST_F(Maps, QuantumKeyMismatchRefusesAMerge)
{
	ASSERT_EQ(map_at(&kmap.map, vxhost::kva_start + 0x100000, PG, UVM_FLAG_QUANTUM), 0);
	ASSERT_EQ(map_at(&kmap.map, vxhost::kva_start + 0x101000, PG), 0);
	EXPECT_NE(entry_at(&kmap.map, vxhost::kva_start + 0x100000),
	    entry_at(&kmap.map, vxhost::kva_start + 0x101000));
	/* Two quantum mappings join, and the spare entry is kept. */
	ASSERT_EQ(map_at(&kmap.map, vxhost::kva_start + 0x0ff000, PG, UVM_FLAG_QUANTUM), 0);
	EXPECT_EQ(entry_at(&kmap.map, vxhost::kva_start + 0x0ff000),
	    entry_at(&kmap.map, vxhost::kva_start + 0x100000));
	EXPECT_EQ(map_kforwmerge.ev_count, 1u);
	// Two quantum mappings now share one entry, so one is left over. It keeps its quantum flag
	// while it waits on this list.
	ASSERT_NE(kmap.quantum_spares, nullptr);
	EXPECT_TRUE(kmap.quantum_spares->flags & UVM_MAP_QUANTUM);
	/* Splitting a quantum entry takes that spare. */
	uvm_unmap1(&kmap.map, vxhost::kva_start + 0x0ff000, vxhost::kva_start + 0x100000,
	    UVM_FLAG_QUANTUM);
	EXPECT_EQ(kmap.quantum_spares, nullptr);
	EXPECT_EQ(uvm_map_check(&kmap.map), nullptr);
}

// Cuts pages 2 to 4 out of an eight-page mapping and checks that both remaining parts still name
// the same object offsets and amap slots as before.
TEST_F(Maps, ClipAndRemoveKeepOffsets)
{
	ASSERT_EQ(map_at(&umap, UMIN, 8 * PG, 0, &obj, 0x10000), 0);
	struct amap *a = amap_alloc(11 * PG, 0, 0);
	// Static because uvm.anon_free still points at one of them after the test returns. Since they
	// keep their contents between runs, they are cleared by hand.
	static struct anon kept, dropped;
	kept = {};
	dropped = {};
	kept.an_ref = dropped.an_ref = 1;
	// Page 0 of the entry uses slot 3, so its eight pages occupy slots 3 to 10. The removed pages
	// 2 to 4 are slots 5 to 7.
	entry_at(&umap, UMIN)->overlay = { 3, a };
	amap_add(&entry_at(&umap, UMIN)->overlay, PG, &kept, 0);		/* slot 4 */
	amap_add(&entry_at(&umap, UMIN)->overlay, 3 * PG, &dropped, 0);	/* slot 6 */
	uvm_unmap1(&umap, UMIN + 2 * PG, UMIN + 5 * PG, 0);
	ASSERT_EQ(umap.nentries, 2);
	struct uvm_map_entry *front = entry_at(&umap, UMIN), *back = entry_at(&umap, UMIN + 5 * PG);
	EXPECT_EQ(front->end, UMIN + 2 * PG);
	EXPECT_EQ(front->offset, 0x10000);
	EXPECT_EQ(front->overlay.slot_offset, 3);
	EXPECT_EQ(back->start, UMIN + 5 * PG);
	// The back part starts five pages into the mapping, so its offset is 0x10000 + 0x5000 =
	// 0x15000, and its slot moves by the same five pages.
	EXPECT_EQ(back->offset, 0x10000 + 5 * (int64_t)PG);
	EXPECT_EQ(back->overlay.slot_offset, 3 + 5);
	// Two clips, at page 2 and at page 5, each made an entry that needed its own reference to the
	// object.
	EXPECT_EQ(g_refs, 2);
	/* The middle went to the dead list: its slots are referenced no more, and its anon went. */
	EXPECT_EQ(a->am_ref, 2);
	const int want[11] = {0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1};
	// The call reports a run of slots with equal counts, so the loop advances by the length of the
	// run and compares each slot inside it.
	for (int slot = 0, ref, len; slot < 11; slot += len) {
		amap_pp_getreflen(a->am_pagerefs, slot, &ref, &len);
		for (int i = slot; i < slot + len; i++)
			EXPECT_EQ(ref, want[i]) << "slot " << i;
	}
	EXPECT_EQ(a->am_anons[6], nullptr);
	EXPECT_EQ(a->am_anons[4], &kept);
	EXPECT_EQ(uvm.anon_free, &dropped);
	EXPECT_EQ(g_detaches, 1);
	uvm_unmap1(&umap, UMIN, UMAX, 0);
	// One detach for the middle part, then one each for the front and the back.
	EXPECT_EQ(g_detaches, 3);
	EXPECT_EQ(uvm.anon_free, &kept);
}

TEST_F(Maps, KernelObjectRangesGiveTheirPagesBack)
{
	struct uvm_object kobj {};
	tailq_init(&kobj.memq);
	// This value in the reference count marks the object as a kernel object, which selects the
	// unmap path tested here.
	kobj.uo_refcnt = UVM_OBJ_KERN;
	kobj.pgops = &test_ops;
	uvm.kernel_object = &kobj;
	/* Offset -1: the offset is the address's distance from the kernel map's start. */
	vaddr_t va = vxhost::kva_start + 0x30000;
	ASSERT_EQ(uvm_map(&kmap.map, &va, 2 * PG, &kobj, -1, 0,
	    UVM_MAPFLAG(3, 7, 1, 0, UVM_FLAG_FIXED)), 0);
	EXPECT_EQ(entry_at(&kmap.map, va)->offset, 0x30000);
	g_calls.clear();
	uvm_unmap1(&kmap.map, va, va + 2 * PG, 0);
	ASSERT_EQ(g_calls.size(), 1u);
	EXPECT_EQ(g_calls[0].what, "uvm_km_pgremove");
	EXPECT_EQ(g_calls[0].a, 0x30000);
	EXPECT_EQ(g_calls[0].b, 0x32000);
	EXPECT_EQ(g_detaches, 0);	/* the kernel object's reference is never dropped */
	// The object is a local variable, so the global pointer must be cleared before the test
	// returns.
	uvm.kernel_object = nullptr;
}

// The four-page map is completely filled, so any further request either fails or has to wait for
// an unmap.
TEST_F(Maps, VirtualSpaceWaits)
{
	struct vm_map m;
	uvm_map_setup(&m, UMIN, UMIN + 4 * PG, 0);
	m.pmap = upmap;
	ASSERT_EQ(map_at(&m, UMIN, 4 * PG), 0);
	/* Full: without WAITVA no memory; with it, sleep until an unmap frees space. */
	vaddr_t start = UMIN;
	EXPECT_EQ(uvm_map(&m, &start, PG, nullptr, -1, 0, UVM_MAPFLAG(1, 7, 1, 0, 0)), ENOMEM);
	// The script runs in place of the sleep. It frees page 2, as another thread would, and the
	// retried search then has exactly one place to go.
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *w, int) {
		EXPECT_EQ(chan, &m.header);
		EXPECT_EQ(pri, 4);
		uvm_unmap1(&m, UMIN + 2 * PG, UMIN + 3 * PG, 0);
		return 0;
	});
	// uvm_map reads its hint from start and stores the result there, so the hint is set again
	// before the second call.
	start = UMIN;
	ASSERT_EQ(uvm_map(&m, &start, PG, nullptr, -1, 0, UVM_MAPFLAG(1, 7, 1, 0, UVM_FLAG_WAITVA)), 0);
	EXPECT_EQ(start, UMIN + 2 * PG);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "vmmapva");

	/* An unmap of nothing still wakes a sleeper. */
	m.flags |= VM_MAP_VAWAIT;
	vxhost::wakeups().clear();
	uvm_unmap1(&m, UMAX, UMAX + PG, 0);
	EXPECT_EQ(m.flags & VM_MAP_VAWAIT, 0);
	ASSERT_EQ(vxhost::wakeups().size(), 1u);
	EXPECT_EQ(vxhost::wakeups()[0], &m.header);
	uvm_unmap1(&m, UMIN, UMAX, 0);
}

TEST_F(Maps, LockProtocol)
{
	vm_map_busy(&umap);
	vaddr_t start = UMIN;
	// With UVM_FLAG_LOCKTRY a busy map is reported at once instead of being waited for.
	EXPECT_EQ(uvm_map(&umap, &start, PG, nullptr, -1, 0,
	    UVM_MAPFLAG(1, 7, 1, 0, UVM_FLAG_LOCKTRY)), EAGAIN);
	/* A write lock waits for the holder, then raises the version. */
	unsigned v = umap.version;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *w, int) {
		EXPECT_EQ(chan, &umap.flags);
		EXPECT_TRUE(umap.flags & VM_MAP_LOCKWAIT);
		vm_map_unbusy(&umap);
		return 0;
	});
	vm_map_lock(&umap);
	// The version rises by exactly one, although the lock had to be tried again after the sleep.
	EXPECT_EQ(umap.version, v + 1);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "vmmapbsy");
	EXPECT_EQ(vxhost::wakeups().back(), &umap.flags);
	vm_map_downgrade(&umap);
	vm_map_upgrade(&umap);
	vm_map_unlock(&umap);

	struct vm_map im;
	uvm_map_setup(&im, UMIN, UMAX, VM_MAP_INTRSAFE);
	// A panic arrives here as a C++ exception, so its message can be compared. FAIL is reached
	// only if the read lock was granted.
	try {
		vm_map_lock_read(&im);
		FAIL();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "vm_map_lock_read: intrsafe Map");
	}
	EXPECT_EQ(umap.lock.lk_wmesg, std::string("vmmaplk"));
	EXPECT_EQ(umap.lock.lk_prio, 4);
}

TEST_F(Maps, ChunkLifecycle)
{
	const int cap = (int)UVM_KMAPENT_CHUNK;
	EXPECT_EQ(cap, (int)((4096 - sizeof(struct kmapent_chunk_header)) / sizeof(struct uvm_map_entry)));
	struct uvm_map_entry *first = uvm_kmapent_take(&kmap.map, 0);
	ASSERT_NE(first, nullptr);
	// A chunk fills one page and starts at its beginning, so clearing the low 12 bits of an
	// entry's address yields the chunk that holds it.
	struct kmapent_chunk *ukh = reinterpret_cast<struct kmapent_chunk *>(
	    (vaddr_t)first & ~(vaddr_t)4095);
	EXPECT_EQ(first, &ukh->ukh_entries[1]);
	// Entry 0 describes the chunk's own page and entry 1 went to the caller, so a fresh chunk has
	// two entries in use.
	EXPECT_EQ(ukh->ukh_nused, 2);
	EXPECT_EQ(ukh_alloc, 1);
	EXPECT_EQ(kmap.map.nentries, 1);	/* the chunk maps its own page */
	EXPECT_TRUE(kmap.map.header.next->flags & UVM_MAP_KMAPENT);
	int nfree = 0;
	for (struct uvm_map_entry *e = ukh->ukh_freelist; e; e = e->next)
		nfree++;
	EXPECT_EQ(nfree, cap - 2);

	std::vector<struct uvm_map_entry *> v{ first };
	// Uses up the remaining entries. A full chunk leaves the list, so the next request has to
	// allocate another one.
	while (ukh->ukh_nused < cap)
		v.push_back(uvm_kmapent_take(&kmap.map, 0));
	EXPECT_EQ(list_first(&kmap.kentry_chunks), nullptr);
	struct uvm_map_entry *next = uvm_kmapent_take(&kmap.map, 0);
	EXPECT_EQ(ukh_alloc, 2);
	struct kmapent_chunk *ukh2 = reinterpret_cast<struct kmapent_chunk *>(
	    (vaddr_t)next & ~(vaddr_t)4095);
	EXPECT_NE(ukh2, ukh);

	/* Emptying the first chunk while the second is listed unmaps and frees it. */
	int free = uvmexp.free;
	for (auto *e : v)
		uvm_kmapent_free(e);
	EXPECT_EQ(ukh_free, 1);
	EXPECT_EQ(uvmexp.free, free + 1);
	EXPECT_FALSE(pmap_extract(pmap_kernel(), (vaddr_t)ukh, nullptr));
	/* The second, alone on the list, stays mapped when emptied. */
	uvm_kmapent_free(next);
	EXPECT_EQ(ukh_free, 1);
	EXPECT_TRUE(pmap_extract(pmap_kernel(), (vaddr_t)ukh2, nullptr));
	EXPECT_EQ(list_first(&kmap.kentry_chunks), static_cast<kmapent_chunk_header *>(ukh2));
	// The second chunk's entry for its own page is still in use, yet the counts agree, so these
	// counters cover just the entries handed to callers.
	EXPECT_EQ(uke_alloc, uke_free + 0 + 0);
	EXPECT_EQ(uvm_map_check(&kmap.map), nullptr);
}

// Memory is drained to the kernel reserve first, so a new chunk cannot get its page. A caller that
// may not wait gets a failure, while the others sleep until a page is freed.
TEST_F(Maps, ChunkPageWaitsForMemory)
{
	uvmfake::PageDaemon daemon;
	std::vector<struct vm_page *> held;
	while (uvmexp.free > uvmexp.kernel_reserve)
		held.push_back(uvm_pagealloc(nullptr, 0, nullptr, 0));
	EXPECT_EQ(uvm_kmapent_take(&kmap.map, UVM_FLAG_NOWAIT), nullptr);
	struct uvm_mapent_stock umr;
	EXPECT_EQ(uvm_mapent_reserve(&kmap.map, &umr, 2, UVM_FLAG_NOWAIT), ENOMEM);
	// A failed reservation holds nothing, so the caller has no entries to give back.
	EXPECT_EQ(umr.ums_n, 0);
	// Gives back a single held page, which is enough for the retry to build its chunk.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		EXPECT_EQ(chan, &uvmexp.free);
		uvm_pagefree(held.back());
		held.pop_back();
		return 0;
	});
	struct uvm_map_entry *e = uvm_kmapent_take(&kmap.map, 0);
	ASSERT_NE(e, nullptr);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "kme_alloc");
	uvm_kmapent_free(e);
	for (auto *pg : held)
		uvm_pagefree(pg);
}

TEST_F(Maps, Submap)
{
	struct vm_map sub;
	uvm_map_setup(&sub, vxhost::kva_start + 0x200000, vxhost::kva_start + 0x300000, 0);
	vaddr_t s = vxhost::kva_start + 0x200000;
	/* A blank range: reserved with no object. */
	ASSERT_EQ(uvm_map(&kmap.map, &s, 0x100000, nullptr, -1, 0,
	    UVM_MAPFLAG(7, 7, 2, 1, UVM_FLAG_FIXED | UVM_FLAG_NOJOIN)), 0);
	EXPECT_EQ(uvm_map_submap(&kmap.map, s + 0x10000, s + 0x20000, &sub), 0);
	struct uvm_map_entry *e = entry_at(&kmap.map, s + 0x10000);
	// The reserved range is 0x100000 bytes long, but the submap may take only what was asked for,
	// so the entry has been clipped on both sides.
	EXPECT_EQ(e->start, s + 0x10000);
	EXPECT_EQ(e->end, s + 0x20000);
	EXPECT_TRUE(UVM_ET_ISSUBMAP(e));
	EXPECT_EQ(e->object.sub_map, &sub);
	// One reference from the setup and one held by the entry that now points at the map.
	EXPECT_EQ(sub.refs, 2);
	/* A gap, a copy-on-write entry and an entry with an object are refused. */
	EXPECT_EQ(uvm_map_submap(&kmap.map, s + 0x200000, s + 0x210000, &sub), EINVAL);
	// Accepted, unlike its neighbours: this front part of the reservation is still blank.
	EXPECT_EQ(uvm_map_submap(&kmap.map, s, s + 0x10000, &sub), 0 + 0);
	vaddr_t c = vxhost::kva_start + 0x400000;
	ASSERT_EQ(uvm_map(&kmap.map, &c, PG, nullptr, -1, 0,
	    UVM_MAPFLAG(7, 7, 1, 0, UVM_FLAG_FIXED | UVM_FLAG_COW)), 0);
	EXPECT_EQ(uvm_map_submap(&kmap.map, c, c + PG, &sub), EINVAL);
	vaddr_t o = vxhost::kva_start + 0x500000;
	ASSERT_EQ(map_at(&kmap.map, o, PG, 0, &obj, 0), 0);
	EXPECT_EQ(uvm_map_submap(&kmap.map, o, o + PG, &sub), EINVAL);
}

TEST_F(Maps, CheckprotAndSanity)
{
	ASSERT_EQ(map_at(&umap, UMIN, 2 * PG), 0);
	ASSERT_EQ(map_at(&umap, UMIN + 2 * PG, PG, UVM_FLAG_NOJOIN, nullptr, 0, VM_PROT_READ), 0);
	EXPECT_TRUE(uvm_map_checkprot(&umap, UMIN, UMIN + 3 * PG, VM_PROT_READ));
	// The third page is read-only, and one entry without the right is enough to refuse the full
	// range.
	EXPECT_FALSE(uvm_map_checkprot(&umap, UMIN, UMIN + 3 * PG, VM_PROT_WRITE));
	// An empty range contains nothing that could refuse, so the answer is yes.
	EXPECT_TRUE(uvm_map_checkprot(&umap, UMIN + 5, UMIN + 5, VM_PROT_WRITE));
	EXPECT_FALSE(uvm_map_checkprot(&umap, UMIN + 3 * PG, UMIN + 4 * PG, VM_PROT_READ));
	EXPECT_FALSE(uvm_map_checkprot(&umap, UMIN, UMIN + 4 * PG, VM_PROT_READ));

	struct uvm_map_entry *e = umap.header.next;
	vxhost::console_clear();
	// Each corruption below is undone before the next, so each message can be traced to one
	// damaged field. Here the gap after e is claimed to be 0x1000 although the next entry follows
	// directly.
	e->ownspace += PG;
	EXPECT_EQ(_uvm_tree_sanity(&umap, "t"), -1);
	EXPECT_EQ(vxhost::console(), "t: 1/2 ownspace 1000 != 0 \n");
	e->ownspace -= PG;
	vxhost::console_clear();
	umap.nentries++;
	EXPECT_EQ(_uvm_tree_sanity(&umap, "t"), -1);
	EXPECT_EQ(vxhost::console(), "t: nentries: 2 vs 3\n");
	umap.nentries--;
	vxhost::console_clear();
	e->space++;
	EXPECT_EQ(_uvm_tree_sanity(&umap, "t"), -1);
	// The field is still raised when the expected text is built, so the correct value is one less
	// than what is read here.
	EXPECT_EQ(vxhost::console(), fmt("t: space %lx != %lx\n", (unsigned long)e->space,
	    (unsigned long)e->space - 1));
	e->space--;
	EXPECT_EQ(_uvm_tree_sanity(&umap, "t"), 0);

	/* A tree that lost its entries, then two entries out of order. */
	struct uvm_map_entry *root = umap.tree;
	// The list and the counts are still intact, so the damage shows up in the lookup, which finds
	// no entry and ends at the header.
	umap.tree = nullptr;
	vxhost::console_clear();
	EXPECT_EQ(_uvm_tree_sanity(&umap, "t"), -1);
	EXPECT_EQ(vxhost::console(), fmt("t: lookup: 1: %p - %p: 0x0\n", (void *)e,
	    (void *)&umap.header));
	umap.tree = root;
	struct uvm_map_entry *f = e->next;
	vaddr_t fstart = f->start;
	f->start = e->start;
	// The gap after e is measured up to the start of f, so it is recomputed whenever that address
	// changes. This leaves the wrong order as the fault that gets reported.
	uvm_rb_respace(e);
	vxhost::console_clear();
	EXPECT_EQ(_uvm_tree_sanity(&umap, "t"), -1);
	EXPECT_EQ(vxhost::console(), "t: corrupt: 0x100000 >= 0x100000\n");
	f->start = fstart;
	uvm_rb_respace(e);
	EXPECT_EQ(_uvm_tree_sanity(&umap, "t"), 0);
}

TEST_F(Maps, CreateReferenceDeallocate)
{
	uvm_map_init();
	struct vm_map *m = uvm_map_create(upmap, UMIN, UMAX, VM_MAP_PAGEABLE);
	EXPECT_EQ(m->pmap, upmap);
	EXPECT_EQ(m->refs, 1);
	EXPECT_EQ(m->hint, &m->header);
	EXPECT_EQ(m->free_hint, &m->header);
	EXPECT_EQ(vm_map_min(m), UMIN);
	EXPECT_EQ(vm_map_max(m), UMAX);
	uvm_map_reference(m);
	EXPECT_EQ(m->refs, 2);
	ASSERT_EQ(map_at(m, UMIN, 4 * PG), 0);
	/* Page-rounded: [UMIN + 1 PG, UMIN + 3 PG) goes. */
	uvm_deallocate(m, UMIN + PG + 5, PG);
	EXPECT_EQ(m->size, 2 * PG);
	EXPECT_NE(entry_at(m, UMIN), nullptr);
	EXPECT_EQ(entry_at(m, UMIN + PG), nullptr);
	EXPECT_EQ(entry_at(m, UMIN + 2 * PG + 4095), nullptr);
	EXPECT_NE(entry_at(m, UMIN + 3 * PG), nullptr);
	// A length of zero removes nothing, even though the address is mapped.
	uvm_deallocate(m, UMIN, 0);
	EXPECT_EQ(m->size, 2 * PG);
	uvm_deallocate(m, UMIN, UMAX - UMIN);
	EXPECT_EQ(m->nentries, 0);
	free(m, M_VMMAP);
}

TEST_F(Maps, Printers)
{
	ASSERT_EQ(map_at(&umap, UMIN, 2 * PG, 0, &obj, 0x3000), 0);
	g_out.clear();
	uvm_map_printit(&umap, 1, pr);
	struct uvm_map_entry *e = umap.header.next;
	// The version is read from the map because locking raises it. The text (nil) is how glibc
	// prints a null pointer with %p.
	std::string want = fmt("MAP %p: [0x100000->0x500000]\n", (void *)&umap) +
	    fmt("\t#ent=1, sz=8192, ref=1, version=%d, flags=0x41\n", (int)umap.version) +
	    fmt("\tpmap=%p(resident=0, wired=0)\n", (void *)upmap) +
	    fmt(" - %p: 0x100000->0x102000: obj=%p/0x3000, amap=(nil)/0\n", (void *)e, (void *)&obj) +
	    "\tsubmap=F, cow=F, nc=F, prot(max)=3/7, inh=1, wc=0, adv=0\n";
	EXPECT_EQ(g_out, want);

	struct vm_page *pgs[4];
	for (int i = 0; i < 4; i++)
		pgs[i] = uvm_pagealloc(&obj, (uint64_t)i * PG, nullptr, 0);
	g_out.clear();
	uvm_object_printit(&obj, 1, pr);
	// The object printer starts a new line after three pages, so the fourth stands alone.
	want = fmt("OBJECT %p: locked=0, pgops=%p, npages=4, refs=1\n", (void *)&obj,
	    (void *)&test_ops) + "  PAGES <pg,offset>:\n  " +
	    fmt("<%p,0x0> <%p,0x1000> <%p,0x2000> \n  <%p,0x3000> \n", (void *)pgs[0],
	    (void *)pgs[1], (void *)pgs[2], (void *)pgs[3]);
	EXPECT_EQ(g_out, want);

	uvm_pageactivate(pgs[1]);
	g_out.clear();
	uvm_page_printit(pgs[1], 1, pr);
	want = fmt("PAGE %p:\n", (void *)pgs[1]) +
	    fmt("  flags=4d<BUSY,TABLED,CLEAN,FAKE>, pqflags=4<ACTIVE>, wire_count=0, pa=0x%lx\n",
	    (unsigned long)pgs[1]->pa) +
	    fmt("  uobject=%p, uanon=(nil), offset=0x1000 loan_count=0\n", (void *)&obj) +
	    "  [page ownership tracking disabled]\n"
	    "  checking object list\n  page found on object list\n"
	    "  checking pageq list\n  page found on pageq list\n";
	EXPECT_EQ(g_out, want);

	/* A page whose queue and object lists lost it. */
	tailq_remove(&uvm.active_queue, pgs[1], &vm_page::pageq);
	tailq_remove(&obj.memq, pgs[1], &vm_page::listq);
	g_out.clear();
	uvm_page_printit(pgs[1], 1, pr);
	EXPECT_NE(g_out.find("  >>> PAGE NOT FOUND ON OBJECT LIST! <<<\n"), std::string::npos);
	EXPECT_NE(g_out.find("  >>> PAGE NOT FOUND ON PAGEQ LIST! <<<\n"), std::string::npos);
	// Puts the lists back in agreement with the page's flags. The page moves to the end of both,
	// which no later check depends on.
	tailq_insert_tail(&uvm.active_queue, pgs[1], &vm_page::pageq);
	tailq_insert_tail(&obj.memq, pgs[1], &vm_page::listq);
}
} // namespace

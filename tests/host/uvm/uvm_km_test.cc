// Kernel memory and anonymous-object slots over the host stand-in of the pmap: the kernel
// map with its first entry, submaps, wired and address-only allocations, pool pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"
#include "machine/standin_pmap.h"
#include "uvm_fakes.h"

#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/systm.h"
#include "machine/pmap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"

/* A recording swap device for swap-off: slot 13 cannot be read. */
namespace {
// The freed and bad lists hold slot * 100 + count, so freeing one page at slot 5 is recorded as
// 501; the read list holds bare slot numbers. They outlive a test, so a test that checks them
// clears them first.
std::vector<int> g_swap_freed, g_swap_bad, g_swap_read;
}
namespace vx {
// Each byte of the page is filled with the slot number, which lets a test tell from memory which
// slot a page was read from: slot 5 gives bytes of 5.
int uvm_swap_get(struct vm_page *pg, int slot, int)
{
	// The slot is noted before the failure check, so a failed read is listed too.
	g_swap_read.push_back(slot);
	if (slot == 13)
		return EIO;
	::memset(vxhost::phys_ptr(pg->pa), slot, 4096);
	return 0;
}
// The value -1 marks a bad slot inside an object and names no place on the device, so it is left
// out of the list.
void uvm_swap_free(int slot, int n)
{
	if (slot != -1)
		g_swap_freed.push_back(slot * 100 + n);
}
void uvm_swap_markbad(int slot, int n) { g_swap_bad.push_back(slot * 100 + n); }
/* It hands out no new slots: full once every usable slot holds the only copy. */
int uvm_swap_alloc(int *, boolean_t) { return 0; }
// With both counters at zero, 0 >= 0 holds and a machine without swap counts as full.
boolean_t uvm_swapisfull(void) { return uvmexp.swpgonly >= uvmexp.swpg_avail; }
} // namespace vx

using namespace vx;

namespace {
constexpr vaddr_t PG = 4096;

// Returns a snapshot of the kernel pmap's translations whose start lies in lo up to, but not
// including, hi. Later mappings do not show in it, so tests call it again after each change.
std::vector<vxhost::Translation> translations_in(vaddr_t lo, vaddr_t hi)
{
	std::vector<vxhost::Translation> out;
	for (const auto &t : vxhost::translations())
		if (t.pm == pmap_kernel() && t.va >= lo && t.va < hi)
			out.push_back(t);
	return out;
}

/* The fake board start-up, then the page layer, the map layer and kernel memory. */
class Km : public ::testing::Test {
protected:
	vaddr_t kstart = 0, kend = 0;
	// Pages taken by leave_free and owed to give_back. Its size also picks the next page's object
	// offset.
	std::vector<struct vm_page *> hoard;

	void SetUp() override
	{
		uvmfake::reset_all();
		uvm_page_init(&kstart, &kend);
		/* The pools' pages were in the previous test's memory: start them afresh. */
		static bool pools_done;
		// The flag outlives the fixture object. From the second test on, the three pools are still
		// linked on pool_head, and initialising them again without unlinking them first would
		// corrupt that list.
		if (pools_done) {
			tailq_remove(&pool_head, &uvm_map_entry_pool, &pool::pr_poollist);
			tailq_remove(&pool_head, &uvm_aobj_pool, &pool::pr_poollist);
			tailq_remove(&pool_head, &uao_swhash_elt_pool, &pool::pr_poollist);
		}
		pools_done = true;
		pool_init(&uvm_map_entry_pool, sizeof(struct uvm_map_entry), 0, 0, 0, "vmmpepl",
		    &pool_allocator_nointr);
		pool_init(&uvm_aobj_pool, sizeof(struct uvm_aobj), 0, 0, 0, "aobjpl", nullptr);
		pool_init(&uao_swhash_elt_pool, sizeof(struct uao_slotcluster), 0, 0, 0,
		    "uaoeltpl", nullptr);
		// One lwp serves all tests of the fixture, as the static is made only once per process.
		static struct lwp *me = vxhost::make_lwp(7, 1);
		curlwp = me;
		// Tells uao_create that no kernel object exists yet, so that uvm_km_init below can build
		// one in the new memory.
		kobj_alloced = 0;
		list_init(&uao_objects);	/* the previous test's objects went with its memory */
		/* The bootstrap used the first pages of kernel space. */
		uvm_km_init(vxhost::kva_start + 3 * PG, kend);
		/* Kernel malloc starts afresh over this test's memory. */
		::memset(bucket, 0, sizeof(bucket));
		kmemstatistics = nullptr;
		// Cleared along with the buckets so that kmeminit works out the size again; kmem_map must
		// then span exactly this many pages. It runs after uvm_km_init because it needs the kernel
		// map.
		nkmempages = 0;
		kmeminit();
		// A script left by an earlier test holds references to that test's locals, which are gone
		// by now.
		vxhost::set_sleep_script(nullptr);
	}

	/*
	 * Takes free pages until only n are left or none can be had, as pages of the kernel
	 * object far above anything the tests allocate.
	 */
	void leave_free(int n)
	{
		while (uvmexp.free > n) {
			// The growing hoard gives each page an offset of its own: the first goes to
			// 0x30000000, the second 4096 bytes higher. UVM_PGA_RESERVEOK lets the loop take the
			// reserved pages too, without which it could not get down to zero.
			struct vm_page *pg = uvm_pagealloc_strat(uvm.kernel_object,
			    0x30000000u + hoard.size() * PG, nullptr, UVM_PGA_RESERVEOK,
			    UVM_PGA_STRAT_ANY, 0);
			// Without this exit a refused allocation would leave the free count unchanged and the
			// loop would never end.
			if (pg == nullptr)
				break;
			hoard.push_back(pg);
		}
	}
	/* A map's first entry takes a page for its entry chunk: have that done beforehand. */
	void warm(struct vm_map *m)
	{
		// The page is given back at once, but the entry records stay at hand. Tests that compare
		// free pages or entry counts call this before taking their first reading, or the chunk's
		// page would upset the sums.
		vaddr_t va = uvm_km_kmemalloc(m, nullptr, PG, 0);
		ASSERT_NE(va, 0u);
		uvm_km_free(m, va, PG);
	}
	void give_back()
	{
		for (auto *pg : hoard)
			uvm_pagefree(pg);
		// Emptying the list makes a second call harmless, which matters because sleep scripts call
		// this as well as test bodies, and starts the offsets of leave_free from the beginning
		// again.
		hoard.clear();
	}
};

TEST_F(Km, KernelMapAndFirstEntry)
{
	ASSERT_NE(kernel_map, nullptr);
	EXPECT_EQ(vm_map_min(kernel_map), vxhost::kva_start);
	EXPECT_EQ(vm_map_max(kernel_map), kend);
	EXPECT_TRUE(kernel_map->flags & VM_MAP_PAGEABLE);
	EXPECT_EQ(vm_map_pmap(kernel_map), pmap_kernel());
	struct uvm_map_entry *e = kernel_map->header.next;
	ASSERT_NE(e, &kernel_map->header);
	// This entry covers the three pages that SetUp passes over when it starts kernel memory at
	// kva_start + 3 * PG.
	EXPECT_EQ(e->start, vxhost::kva_start);
	EXPECT_EQ(e->end, vxhost::kva_start + 3 * PG);
	EXPECT_EQ(e->flags, 5);
	EXPECT_EQ(e->object.uvm_obj, nullptr);
	EXPECT_EQ(e->prot, VM_PROT_ALL);
	EXPECT_EQ(e->inherit, INH_NONE);
	EXPECT_EQ(e->advice, UVM_ADV_RANDOM);

	struct uvm_object *ko = uvm.kernel_object;
	ASSERT_NE(ko, nullptr);
	EXPECT_EQ(ko->uo_refcnt, UVM_OBJ_KERN);
	EXPECT_EQ(ko->pgops, &aobj_pager);
	EXPECT_EQ(reinterpret_cast<struct uvm_aobj *>(ko)->ao_pages, 0x3fffc);
	EXPECT_EQ(reinterpret_cast<struct uvm_aobj *>(ko)->ao_flags, (uint32_t)UAO_FLAG_SWAPLESS);
	// At this stage the kernel object exists but cannot hold swap slots; a later uao_create with
	// UAO_FLAG_KERNSWAPINIT moves the state on.
	EXPECT_EQ(kobj_alloced, UAO_FLAG_KERNOBJ);
}

TEST_F(Km, SubmapsStaticAndAllocated)
{
	EXPECT_EQ(kmem_map, &kmem_map_store.map);
	EXPECT_EQ(kmem_map->flags & VM_MAP_INTRSAFE, VM_MAP_INTRSAFE);
	EXPECT_EQ(vm_map_max(kmem_map) - vm_map_min(kmem_map), (vaddr_t)nkmempages * PG);

	vaddr_t lo = 0, hi = 0;
	struct vm_map_kernel rec0;
	// The size is rounded up to whole pages: 64 * 4096 - 100 = 262044 becomes 262144, which is 64
	// pages again. The map is built in the caller's record, so that record has to live as long as
	// the map is used.
	struct vm_map *km = uvm_km_suballoc(kernel_map, &lo, &hi, 64 * PG - 100,
	    VM_MAP_INTRSAFE, 0, &rec0);
	EXPECT_EQ(km, &rec0.map);
	EXPECT_EQ(hi - lo, 64 * PG);
	EXPECT_EQ(vm_map_min(km), lo);
	EXPECT_EQ(vm_map_max(km), hi);
	EXPECT_EQ(km->flags & VM_MAP_INTRSAFE, VM_MAP_INTRSAFE);
	struct uvm_map_entry *e;
	ASSERT_TRUE(uvm_map_lookup_entry(kernel_map, lo, &e));
	EXPECT_TRUE(UVM_ET_ISSUBMAP(e));
	EXPECT_EQ(e->object.sub_map, km);
	// The entry must not be merged with a neighbour, since its range has to match the submap's
	// exactly.
	EXPECT_EQ(e->flags & UVM_MAP_NOJOIN, UVM_MAP_NOJOIN);

	/* A fixed submap goes exactly where asked. */
	vaddr_t flo = hi + 8 * PG, fhi = 0;
	struct vm_map_kernel rec;
	// With the fixed argument set, flo is an input: the address eight pages past the first submap,
	// not a result to be filled in.
	struct vm_map *fm = uvm_km_suballoc(kernel_map, &flo, &fhi, 4 * PG, VM_MAP_PAGEABLE, 1,
	    &rec);
	EXPECT_EQ(flo, hi + 8 * PG);
	EXPECT_EQ(fhi, flo + 4 * PG);
	EXPECT_TRUE(fm->flags & VM_MAP_PAGEABLE);

	vaddr_t blo = 0, bhi = 0;
	try {
		// The size asked for is the whole span of the kernel map. It cannot fit, because the first
		// three pages and the earlier submaps already occupy part of that span.
		uvm_km_suballoc(kernel_map, &blo, &bhi, kend - vxhost::kva_start, 0, 0, &rec);
		FAIL() << "a submap larger than the kernel map was made";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find(
		    "uvm_km_suballoc: unable to allocate space in parent map"), std::string::npos);
	}
}

TEST_F(Km, Alloc1ZeroesAndBacksWithKernelObject)
{
	/* Dirty every free page first so that a missed zero shows. */
	leave_free(0);
	// The pages are written through their physical addresses, since as hoarded pages they have no
	// kernel mapping.
	for (auto *pg : hoard)
		::memset(vxhost::phys_ptr(pg->pa), 0xa5, PG);
	give_back();

	int free0 = uvmexp.free;
	// 3 * 4096 - 1 = 12287 bytes round up to three pages, and the last argument asks for zeroed
	// memory. The check loop therefore reads all 12288 bytes, including the one beyond the
	// requested size.
	vaddr_t va = uvm_km_alloc1(kernel_map, 3 * PG - 1, 1);
	ASSERT_NE(va, 0u);
	EXPECT_EQ(uvmexp.free, free0 - 3);
	const unsigned char *p = reinterpret_cast<const unsigned char *>(va);
	for (vaddr_t i = 0; i < 3 * PG; i++)
		ASSERT_EQ(p[i], 0) << "byte " << i;
	auto tr = translations_in(va, va + 3 * PG);
	ASSERT_EQ(tr.size(), 3u);
	for (vaddr_t i = 0; i < 3; i++) {
		// A page's offset in the kernel object is its distance from the start of the kernel map.
		// Object and pmap must name the same physical page, because freeing finds the pages
		// through the object.
		struct vm_page *pg = uvm_pagelookup(uvm.kernel_object,
		    va + i * PG - vm_map_min(kernel_map));
		ASSERT_NE(pg, nullptr);
		EXPECT_EQ(pg->flags & PG_BUSY, 0);
		paddr_t pa;
		ASSERT_TRUE(pmap_extract(pmap_kernel(), va + i * PG, &pa));
		EXPECT_EQ(pa, pg->pa);
	}
	for (const auto &t : tr)
		EXPECT_TRUE(t.wired);

	/* Freeing the range gives the pages back through the kernel object. */
	uvm_km_free(kernel_map, va, 3 * PG);
	EXPECT_EQ(uvmexp.free, free0);
	EXPECT_TRUE(translations_in(va, va + 3 * PG).empty());
	EXPECT_EQ(uvm_pagelookup(uvm.kernel_object, va - vm_map_min(kernel_map)), nullptr);
}

TEST_F(Km, Alloc1WaitsForAPage)
{
	uvmfake::PageDaemon daemon;
	leave_free(0);
	int sleeps = 0;
	// The sleep stands for the wait for memory. Giving the hoard back lets the retry succeed, so
	// one sleep is expected; a second would mean that the allocator missed the freed pages.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "km_alloc1w");
		EXPECT_EQ(chan, &uvmexp.free);
		sleeps++;
		give_back();
		return 0;
	});
	vaddr_t va = uvm_km_alloc1(kernel_map, PG, 0);
	EXPECT_NE(va, 0u);
	EXPECT_EQ(sleeps, 1);
}

// The name becomes the suffix of the generated test, the flags go to the allocator unchanged.
struct Shortage { const char *name; int flags; };

class KmShort : public Km, public ::testing::WithParamInterface<Shortage> {};

/* No-wait, and can-fail with no swap (which counts as full), give up at the first missing page. */
TEST_P(KmShort, UnwindsWholeRange)
{
	struct vm_map *km = kmem_map;
	vaddr_t lo = vm_map_min(km), hi = vm_map_max(km);
	warm(km);
	int n0 = km->nentries;
	size_t mapped = translations_in(lo, hi).size();
	// Five pages are asked for with two free, so the allocation gets two and fails on the third.
	// Both pages, their mappings and the map entry must be undone, which the counts taken before
	// the call verify.
	leave_free(2);
	ASSERT_EQ(uvmexp.free, 2);
	// Drops sleeps recorded during set-up, so that the check at the end speaks only of the failing
	// call.
	vxhost::sleeps().clear();
	vaddr_t va = uvm_km_kmemalloc1(km, nullptr, 5 * PG, 0, UVM_UNKNOWN_OFFSET,
	    GetParam().flags);
	EXPECT_EQ(va, 0u);
	EXPECT_EQ(uvmexp.free, 2) << "a page of the failed allocation was lost";
	EXPECT_EQ(km->nentries, n0);
	EXPECT_EQ(translations_in(lo, hi).size(), mapped);
	EXPECT_TRUE(vxhost::sleeps().empty());
	give_back();
}

INSTANTIATE_TEST_SUITE_P(Flags, KmShort, ::testing::Values(
    Shortage{"nowait", UVM_KMF_NOWAIT}, Shortage{"mayfail", UVM_KMF_MAYFAIL}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Km, KmemallocOwnerlessUnmanagedAndWaits)
{
	uvmfake::PageDaemon daemon;
	struct vm_map *km = kmem_map;
	warm(km);
	int n0 = km->nentries;
	// One of three pages is available: the first is taken, and the second makes the caller sleep.
	// After the wake-up it carries on with what it has, hence a single sleep.
	leave_free(1);
	int sleeps = 0;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "km_getwait2");
		sleeps++;
		give_back();
		return 0;
	});
	vaddr_t va = uvm_km_kmemalloc(km, nullptr, 3 * PG, 0);
	ASSERT_NE(va, 0u);
	EXPECT_EQ(sleeps, 1);
	auto tr = translations_in(va, va + 3 * PG);
	ASSERT_EQ(tr.size(), 3u);
	for (const auto &t : tr) {
		// These pages belong to no object, so the translation is the only way from the address to
		// the page, both here and when the range is freed. Dropping the translation first would
		// lose the page.
		struct vm_page *pg = PHYS_TO_VM_PAGE(t.pa);
		ASSERT_NE(pg, nullptr);
		EXPECT_EQ(pg->uobject, nullptr);
		EXPECT_EQ(t.prot, VM_PROT_READ | VM_PROT_WRITE);
	}
	::memset(reinterpret_cast<void *>(va), 1, 3 * PG);
	// Read after the sleep script has returned the hoard, so the difference shows only the three
	// pages freed here.
	int free0 = uvmexp.free;
	uvm_km_free(km, va, 3 * PG);
	EXPECT_EQ(uvmexp.free, free0 + 3);
	EXPECT_EQ(km->nentries, n0);

	/* Address space only: nothing behind it. */
	va = uvm_km_kmemalloc(km, nullptr, 2 * PG, UVM_KMF_VAONLY);
	ASSERT_NE(va, 0u);
	EXPECT_EQ(uvmexp.free, free0 + 3);
	EXPECT_TRUE(translations_in(va, va + 2 * PG).empty());
}

TEST_F(Km, VallocSpanAndWaitForSpace)
{
	vaddr_t lo = 0, hi = 0;
	struct vm_map_kernel rec;
	struct vm_map *m = uvm_km_suballoc(kernel_map, &lo, &hi, 4 * PG, 0, 0, &rec);
	EXPECT_EQ(uvm_km_valloc(m, 5 * PG), 0u);
	// No amount of freeing could make five pages fit in a map of four, so waiting would never end.
	// No sleep script is set yet at this point.
	EXPECT_EQ(uvm_km_valloc_wait(m, 5 * PG), 0u) << "a size beyond the span must not wait";
	// Two runs of two pages fill the four-page map completely, which is why even a single page
	// fails next.
	vaddr_t a = uvm_km_valloc(m, 2 * PG), b = uvm_km_valloc(m, 2 * PG);
	ASSERT_NE(a, 0u);
	ASSERT_NE(b, 0u);
	EXPECT_EQ(uvm_km_valloc(m, PG), 0u);
	EXPECT_TRUE(translations_in(lo, hi).empty());

	int sleeps = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "vmmapva");
		EXPECT_EQ((const void *)chan, (const void *)&m->header);
		sleeps++;
		// Freeing the first run opens a hole of two pages. The waiting request needs one, and the
		// range check accepts either of them.
		uvm_km_free(m, a, 2 * PG);
		return 0;
	});
	vaddr_t c = uvm_km_valloc_wait(m, PG);
	EXPECT_EQ(sleeps, 1);
	EXPECT_GE(c, a);
	EXPECT_LT(c, a + 2 * PG);
}

TEST_F(Km, PoolPagesAreDirectMapped)
{
	int free0 = uvmexp.free;
	size_t mapped = vxhost::translations().size();
	vaddr_t va = uvm_km_alloc_poolpage_cache(kmem_map, 0);
	ASSERT_NE(va, 0u);
	EXPECT_EQ(uvmexp.free, free0 - 1);
	EXPECT_EQ(vxhost::translations().size(), mapped) << "a pool page needs no mapping";
	paddr_t pa = mips_pmap_unmap_poolpage(va);
	// The pool address and the physical page are the same host memory, which is why taking the
	// page adds no translation.
	EXPECT_EQ(reinterpret_cast<unsigned char *>(va), vxhost::phys_ptr(pa));
	struct vm_page *pg = PHYS_TO_VM_PAGE(pa);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(pg->uobject, nullptr);
	uvm_km_free_poolpage_cache(kmem_map, va);
	EXPECT_EQ(uvmexp.free, free0);

	leave_free(0);
	// With no page left and no permission to wait, the call returns 0 instead of sleeping.
	EXPECT_EQ(uvm_km_alloc_poolpage1(kmem_map, nullptr, 0), 0u);
	give_back();
}

/* Every bucket size and multi-page runs, on pages of the real kmem_map. */
TEST_F(Km, MallocOnKmemMap)
{
	std::vector<std::pair<void *, size_t>> blocks;
	// Doubling from 1 to 8192 gives 14 blocks, one for each power of two; the three sizes after
	// them are too large for that series and take whole page runs.
	for (size_t sz = 1; sz <= 8192; sz *= 2)
		blocks.push_back({malloc(sz, M_DEVBUF, M_WAITOK | M_ZEROED), sz});
	// In pages these are 8193 bytes = 3, 12288 bytes = 3 and 20487 bytes = 6, the three terms of
	// the free count expected at the end.
	for (size_t sz : {8193ul, 3 * PG, 5 * PG + 7})
		blocks.push_back({malloc(sz, M_DEVBUF, M_WAITOK), sz});
	for (auto &[p, sz] : blocks) {
		vaddr_t va = reinterpret_cast<vaddr_t>(p);
		ASSERT_GE(va, vm_map_min(kmem_map));
		ASSERT_LT(va + sz, vm_map_max(kmem_map));
		::memset(p, 0x5a, sz);
		// Small blocks may start in the middle of a page, so the walk starts at the page boundary
		// below; otherwise it could step over the last page of a block.
		for (vaddr_t pg = trunc_page(va); pg < va + sz; pg += PG) {
			paddr_t pa;
			ASSERT_TRUE(pmap_extract(pmap_kernel(), pg, &pa)) << sz;
		}
	}
	int before = uvmexp.free;
	for (auto &[p, sz] : blocks)
		free(p, M_DEVBUF);
	/* Large runs go back to the map; small blocks stay on their buckets. */
	EXPECT_EQ(uvmexp.free, before + 3 + 3 + 6);
}

TEST_F(Km, PageHashGrowsAndKeepsItsPages)
{
	vaddr_t va = uvm_km_alloc1(kernel_map, 8 * PG, 0);
	ASSERT_NE(va, 0u);
	uint32_t avail = 0;
	for (int i = 0; i < vm_nphysseg; i++)
		avail += vm_physmem[i].avail_hi - vm_physmem[i].avail_lo;
	uint32_t want = 1;
	// The smallest power of two that is not below the page count: 1000 pages give 1024, and
	// exactly 1024 pages stay at 1024. The mask depends on a power of two.
	while (want < avail)
		want <<= 1;
	ASSERT_EQ(uvm.page_hash_size, 1);

	uvm_page_rehash();
	EXPECT_EQ((uint32_t)uvm.page_hash_size, want);
	EXPECT_EQ((uint32_t)uvm.page_hash_mask, want - 1);
	for (vaddr_t i = 0; i < 8; i++) {
		uint64_t off = va + i * PG - vm_map_min(kernel_map);
		struct vm_page *pg = uvm_pagelookup(uvm.kernel_object, off);
		ASSERT_NE(pg, nullptr) << i;
		bool in_bucket = false;
		// The bucket is walked by hand with the new mask, so a page left on the chain of the old
		// single bucket would be noticed.
		pglist *b = &uvm.page_hash[uvm_pagehash(uvm.kernel_object, off, uvm.page_hash_mask)];
		for (struct vm_page *q = tailq_first(b); q; q = tailq_next(q, &vm_page::hashlink))
			in_bucket |= q == pg;
		EXPECT_TRUE(in_bucket);
	}

	/* A second build gives the first table's pages back. */
	pglist *first = uvm.page_hash;
	int free0 = uvmexp.free;
	uvm_page_rehash();
	// The new table is allocated while the old one is still in use, so the two cannot share an
	// address. Both have the same size, so the free count comes out even.
	EXPECT_NE(uvm.page_hash, first);
	EXPECT_EQ(uvmexp.free, free0);	/* as many pages taken as given back */
	EXPECT_NE(uvm_pagelookup(uvm.kernel_object, va - vm_map_min(kernel_map)), nullptr);
}

TEST_F(Km, AnonPool)
{
	uvm.anon_free = nullptr;
	// Read before the call, because the anon array itself takes free pages. With 1600 pages free
	// the expected number is 1600 - 100 = 1500.
	int free = uvmexp.free;
	uvm_anon_init();
	int n = free - free / 16;
	EXPECT_EQ(uvmexp.nanon, n);
	EXPECT_EQ(uvmexp.nanonneeded, n);
	EXPECT_EQ(uvmexp.nfreeanon, n);

	/* Covered by the existing anons: nothing allocated. */
	uvm_anon_remove(10);
	// Removing 10 lowers only the number needed, to n - 10, while the n anons stay. Adding 10
	// brings the need back to n, which they still cover.
	int pages = uvmexp.free;
	EXPECT_EQ(uvm_anon_add(10), 0);
	EXPECT_EQ(uvmexp.nanon, n);
	EXPECT_EQ(uvmexp.free, pages);

	/* A failed add leaves the counters as they were. */
	vaddr_t lo = 0, hi = 0;
	struct vm_map_kernel rec;
	struct vm_map *saved = kernel_map;
	// For one call the kernel map is a single page of address space, far too little for an array
	// of 100000 anons. The real map is put back before anything else allocates.
	kernel_map = uvm_km_suballoc(saved, &lo, &hi, PG, 0, 0, &rec);
	EXPECT_EQ(uvm_anon_add(100000), ENOMEM);
	kernel_map = saved;
	EXPECT_EQ(uvmexp.nanonneeded, n);
	EXPECT_EQ(uvmexp.nanon, n);

	struct anon *a = uvm_analloc();
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->an_ref, 1);
	EXPECT_EQ(a->an_page, nullptr);
	EXPECT_EQ(a->an_swslot, 0);
	EXPECT_EQ(uvmexp.nfreeanon, n - 1);
	// Starts at 1 because one anon is already taken; the loop uses up the other n - 1, and the
	// next request must return null.
	for (int i = 1; i < n; i++)
		ASSERT_NE(uvm_analloc(), nullptr);
	EXPECT_EQ(uvm_analloc(), nullptr);
	EXPECT_EQ(uvmexp.nfreeanon, 0);
}

TEST_F(Km, PagerMapAndEmergencyWindow)
{
	uvm_pager_init();
	ASSERT_NE(pager_map, nullptr);
	EXPECT_EQ(vm_map_max(pager_map) - vm_map_min(pager_map), 0x1000000u);
	ASSERT_NE(emergva, 0u);
	EXPECT_FALSE(emerg_inuse);

	struct vm_page *pgs[2];
	for (auto &p : pgs) {
		p = uvm_pagealloc(nullptr, 0, nullptr, 0);
		ASSERT_NE(p, nullptr);
	}

	/* Read-only unless the transfer reads into the pages. */
	for (int flags : {0, PAGERMAP_FORREAD}) {
		vaddr_t kva = uvm_pagermapin(pgs, 2, flags);
		ASSERT_NE(kva, 0u);
		auto tr = translations_in(kva, kva + 2 * PG);
		ASSERT_EQ(tr.size(), 2u);
		// A transfer that reads from the device stores into the pages and so needs write
		// permission; one that writes them out needs only to read them.
		EXPECT_EQ(tr[0].prot, flags ? VM_PROT_READ | VM_PROT_WRITE : VM_PROT_READ);
		EXPECT_EQ(uvm_pageratop(kva + PG), pgs[1]);
		uvm_pagermapout(kva, 2);
		EXPECT_TRUE(translations_in(kva, kva + 2 * PG).empty());
		for (auto *p : pgs)
			EXPECT_EQ(p->pqflags & PQ_FREE, 0) << "mapping out freed a mapped page";
	}

	/* Fill the map. */
	vaddr_t filler = 0;
	// One entry over the full span succeeds only because both windows above were mapped out again.
	// After it, a request without PAGERMAP_WAIT returns 0.
	ASSERT_EQ(uvm_map(pager_map, &filler, 0x1000000, nullptr, (int64_t)UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(VM_PROT_NONE, VM_PROT_NONE, INH_NONE, UVM_ADV_RANDOM, 0)), 0);
	EXPECT_EQ(uvm_pagermapin(pgs, 1, 0), 0u);

	/* The page daemon gets the window; its second request waits for the first. */
	static struct proc daemon_proc;
	static struct lwp daemon_lwp;
	daemon_lwp.l_proc = &daemon_proc;
	struct lwp *saved = curlwp;
	// The pager knows the page daemon by comparing the current process with uvm.daemon_proc, so
	// both are set here and put back before the ordinary caller is tried.
	curlwp = &daemon_lwp;
	uvm.daemon_proc = &daemon_proc;
	vaddr_t w = uvm_pagermapin(pgs, 2, 0);
	EXPECT_EQ(w, emergva);
	EXPECT_TRUE(emerg_inuse);
	int sleeps = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "emergva");
		EXPECT_EQ((const void *)chan, (const void *)&emergva);
		sleeps++;
		// Mapping out the first window clears its in-use state, so the sleeping second request
		// gets the same address.
		uvm_pagermapout(w, 2);
		return 0;
	});
	EXPECT_EQ(uvm_pagermapin(pgs, 1, 0), emergva);
	EXPECT_EQ(sleeps, 1);
	uvm_pagermapout(emergva, 1);
	curlwp = saved;
	uvm.daemon_proc = nullptr;

	/* An ordinary caller that may wait sleeps until space is given back. */
	sleeps = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "pager_map");
		EXPECT_EQ((const void *)chan, (const void *)pager_map);
		sleeps++;
		// Removes the filler entry, which leaves the whole map free for the one-page request.
		uvm_unmap1(pager_map, filler, filler + 0x1000000, 0);
		return 0;
	});
	vaddr_t kva = uvm_pagermapin(pgs, 1, PAGERMAP_WAIT);
	EXPECT_NE(kva, 0u);
	EXPECT_EQ(sleeps, 1);
	uvm_pagermapout(kva, 1);
	for (auto *p : pgs)
		EXPECT_EQ(p->pqflags & PQ_FREE, 0);
}

/* Anonymous objects' slot tables, with slot numbers only (no swap I/O). */
TEST_F(Km, AobjSlotTables)
{
	struct uvm_aobj *flat = reinterpret_cast<struct uvm_aobj *>(uao_create(64 * PG, 0));
	EXPECT_NE(flat->ao_slots, nullptr);
	EXPECT_EQ(flat->u_obj.uo_refcnt, 1);
	// One page more than the flat object, and the slots move from an array to a hash of four
	// buckets (mask 3).
	struct uvm_aobj *hashed = reinterpret_cast<struct uvm_aobj *>(uao_create(65 * PG, 0));
	EXPECT_EQ(hashed->ao_slots, nullptr);
	ASSERT_NE(hashed->ao_slothash, nullptr);
	EXPECT_EQ(hashed->ao_slothashmask, 3u);

	struct uvm_object *h = &hashed->u_obj;
	EXPECT_EQ(uao_set_swslot(h, 17, 5), 0);
	EXPECT_EQ(uao_set_swslot(h, 18, 6), 0);
	EXPECT_EQ(uao_find_swslot(h, 17), 5);
	EXPECT_EQ(uao_find_swslot(h, 33), 0);
	// A cluster covers 16 pages, so pages 17 and 18 share cluster 1 in bucket 1, with a count of
	// 2. Pages 33 and 40 fall in cluster 2, for which nothing has been stored yet.
	ListHead<uao_slotcluster> *b = &hashed->ao_slothash[1];
	ASSERT_NE(list_first(b), nullptr);
	EXPECT_EQ(list_first(b)->count, 2);
	EXPECT_EQ(uao_set_swslot(h, 17, 0), 5);
	ASSERT_NE(list_first(b), nullptr) << "cluster freed while a slot is still set";
	EXPECT_EQ(uao_set_swslot(h, 18, 0), 6);
	EXPECT_EQ(list_first(b), nullptr) << "cluster kept after its last slot went";
	// Clearing a slot that was never set must not create a cluster just to hold a zero.
	EXPECT_EQ(uao_set_swslot(h, 40, 0), 0);
	EXPECT_EQ(list_first(&hashed->ao_slothash[2]), nullptr);

	struct uvm_object *f = &flat->u_obj;
	EXPECT_EQ(uao_set_swslot(f, 63, 9), 0);
	EXPECT_EQ(uao_set_swslot(f, 63, -1), 9);
	EXPECT_EQ(uao_find_swslot(f, 63), -1);
	uao_dropswap(f, 63);	/* the bad slot is not a device slot */
	EXPECT_EQ(uao_find_swslot(f, 63), 0);

	uao_reference(f);
	EXPECT_EQ(f->uo_refcnt, 2);
	uao_detach(f);
	uao_detach(f);
	uao_detach(h);
	// The new objects have left the list with their last references, so the kernel object is first
	// again.
	EXPECT_EQ(list_first(&uao_objects), &reinterpret_cast<struct uvm_aobj *>(
	    uvm.kernel_object)[0]);
}

/* Pages never written come back zero, without swap I/O; a busy centre is reported. */
TEST_F(Km, AobjGetZeroPagesAndBusy)
{
	struct uvm_object *o = uao_create(8 * PG, 0);
	/* Dirty the free pages so that a missing zero shows. */
	leave_free(0);
	for (auto *pg : hoard)
		::memset(vxhost::phys_ptr(pg->pa), 0x77, PG);
	give_back();

	struct vm_page *pps[3] = {nullptr, PGO_DONTCARE, nullptr};
	int n = 3;
	// The centre is the first array entry, at page 2 of the object. The middle entry is marked as
	// not wanted and stays as it is, so the count returned is 2.
	ASSERT_EQ(uao_pgget(o, 2 * PG, pps, &n, 0, VM_PROT_READ, 0, PGO_MAPLOCKED), 0);
	EXPECT_EQ(n, 2);
	ASSERT_NE(pps[0], nullptr);
	EXPECT_EQ(pps[1], PGO_DONTCARE);
	for (struct vm_page *pg : {pps[0], pps[2]}) {
		EXPECT_TRUE(pg->flags & PG_BUSY);
		EXPECT_FALSE(pg->flags & PG_FAKE);
		EXPECT_TRUE(pg->pqflags & PQ_AOBJ);
		const unsigned char *b = vxhost::phys_ptr(pg->pa);
		for (vaddr_t i = 0; i < PG; i++)
			ASSERT_EQ(b[i], 0);
	}
	/* The centre is now busy. */
	struct vm_page *again[1] = {nullptr};
	n = 1;
	// The first call handed its pages over busy and nobody has released them. This form may not
	// sleep, so it reports the conflict and returns no pages.
	EXPECT_EQ(uao_pgget(o, 2 * PG, again, &n, 0, VM_PROT_READ, 0, PGO_MAPLOCKED), EBUSY);
	EXPECT_EQ(n, 0);

	/* The unlocked get waits for the busy page. */
	int sleeps = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "uao_get");
		EXPECT_EQ((const void *)chan, (const void *)pps[0]);
		sleeps++;
		// Plays the owner releasing the page; the waiting get then finds the same page and returns
		// it.
		pps[0]->flags &= ~(PG_BUSY | PG_WANTED);
		return 0;
	});
	n = 1;
	again[0] = nullptr;
	EXPECT_EQ(uao_pgget(o, 2 * PG, again, &n, 0, VM_PROT_READ, 0, 0), 0);
	EXPECT_EQ(sleeps, 1);
	EXPECT_EQ(again[0], pps[0]);

	/* A fresh page through the unlocked get is zeroed too. */
	unsigned long zeros = vxhost::zero_page_calls();
	struct vm_page *fresh[1] = {nullptr};
	n = 1;
	EXPECT_EQ(uao_pgget(o, 6 * PG, fresh, &n, 0, VM_PROT_READ, 0, 0), 0);
	ASSERT_NE(fresh[0], nullptr);
	EXPECT_EQ(vxhost::zero_page_calls(), zeros + 1);
	EXPECT_TRUE(fresh[0]->flags & PG_BUSY);
}

TEST_F(Km, AobjPut)
{
	// The test checks the hold count of the current lwp, so it uses one of its own that starts at
	// zero.
	static struct proc putter_proc;
	static struct lwp putter;
	putter.l_proc = &putter_proc;
	putter.l_flag = L_INMEM;
	struct lwp *saved = curlwp;
	curlwp = &putter;

	struct uvm_object *o = uao_create(4 * PG, 0);
	struct vm_page *pps[4] = {};
	int n = 4;
	ASSERT_EQ(uao_pgget(o, 0, pps, &n, 0, VM_PROT_READ, 0, PGO_MAPLOCKED | PGO_WHOLEOBJ), 0);
	for (auto *pg : pps) {
		// The get returned the pages busy, and a put would wait for them. Making them active lets
		// a later deactivation show in the queue flags.
		pg->flags &= ~PG_BUSY;
		uvm_pageactivate(pg);
	}

	/* Past the end: a warning, then the range is clamped. */
	vxhost::console_clear();
	// The object has four pages, so the range from page 2 to page 9 is cut to pages 2 and 3, and
	// page 1 stays active.
	EXPECT_EQ(uao_pgput(o, 2 * PG, 9 * PG, PGO_DEACTIVATE), 0);
	EXPECT_NE(vxhost::console().find(
	    "uao_flush: strange, got an out of range flush (fixed)\n"), std::string::npos);
	EXPECT_TRUE(pps[1]->pqflags & PQ_ACTIVE);
	EXPECT_TRUE(pps[2]->pqflags & PQ_INACTIVE);
	EXPECT_TRUE(pps[3]->pqflags & PQ_INACTIVE);

	/* Freeing with two references only deactivates. */
	uao_reference(o);
	EXPECT_EQ(uao_pgput(o, 0, PG, PGO_FREE), 0);
	EXPECT_EQ(uvm_pagelookup(o, 0), pps[0]);
	EXPECT_TRUE(pps[0]->pqflags & PQ_INACTIVE);
	uao_detach(o);

	/* With one, pages go; a busy one is waited for. */
	pps[1]->flags |= PG_BUSY;
	int sleeps = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *wmesg, int) {
		EXPECT_STREQ(wmesg, "uao_put");
		EXPECT_EQ((const void *)chan, (const void *)pps[1]);
		// The putter is held in memory while it sleeps; the hold must be gone once the call
		// returns, as checked below.
		EXPECT_GT(putter.l_holdcnt, 0);
		sleeps++;
		pps[1]->flags &= ~(PG_BUSY | PG_WANTED);
		return 0;
	});
	int free0 = uvmexp.free;
	// PGO_WHOLEOBJ makes the call ignore the empty 0 to 0 range, so all four pages go, including
	// the one just waited for.
	EXPECT_EQ(uao_pgput(o, 0, 0, PGO_FREE | PGO_WHOLEOBJ), 0);
	EXPECT_EQ(sleeps, 1);
	EXPECT_EQ(o->uo_npages, 0);
	EXPECT_EQ(uvmexp.free, free0 + 4);
	EXPECT_EQ(putter.l_holdcnt, 0);
	uao_detach(o);
	curlwp = saved;
}

TEST_F(Km, AobjSwapOff)
{
	g_swap_freed.clear();
	g_swap_bad.clear();
	g_swap_read.clear();
	struct uvm_object *flat = uao_create(4 * PG, 0);
	struct uvm_object *hashed = uao_create(65 * PG, 0);
	uao_set_swslot(flat, 0, 5);
	uao_set_swslot(flat, 1, 13);
	uao_set_swslot(flat, 2, 50);
	uao_set_swslot(hashed, 40, 7);

	// The range takes in slots 5, 7 and 13 and leaves out 50. Three outcomes follow: read in,
	// unreadable, untouched.
	EXPECT_EQ(uao_swap_off(1, 20), 0);
	/* In memory now, dirty, the slot freed. */
	struct vm_page *pg = uvm_pagelookup(flat, 0);
	ASSERT_NE(pg, nullptr);
	EXPECT_EQ(vxhost::phys_ptr(pg->pa)[100], 5);
	// The page must not be marked clean: its slot has been freed, so memory holds the only copy.
	EXPECT_EQ(pg->flags & (PG_BUSY | PG_CLEAN | PG_FAKE), 0);
	EXPECT_TRUE(pg->pqflags & PQ_INACTIVE);
	EXPECT_EQ(uao_find_swslot(flat, 0), 0);
	/* A page that cannot be read is skipped: its slot is marked bad. */
	EXPECT_EQ(uvm_pagelookup(flat, PG), nullptr);
	EXPECT_EQ(uao_find_swslot(flat, 1), -1);
	EXPECT_EQ(g_swap_bad, std::vector<int>{1301});
	/* Out of range: untouched. */
	EXPECT_EQ(uao_find_swslot(flat, 2), 50);
	EXPECT_EQ(uvm_pagelookup(hashed, 40 * PG) != nullptr, true);
	EXPECT_EQ(uao_find_swslot(hashed, 40), 0);
	// Page 40 was the only one set in cluster 2, so clearing its slot must free the cluster as
	// well.
	EXPECT_EQ(list_first(&reinterpret_cast<struct uvm_aobj *>(hashed)->ao_slothash[2]),
	    nullptr);
	std::vector<int> freed = g_swap_freed;
	// Sorted because the order in which the objects are visited does not matter here. Slot 13 is
	// absent, since it was marked bad and not freed.
	std::sort(freed.begin(), freed.end());
	EXPECT_EQ(freed, (std::vector<int>{501, 701}));
	EXPECT_EQ(flat->uo_refcnt, 1);
	EXPECT_EQ(hashed->uo_refcnt, 1);
}

TEST_F(Km, KernelObjectIsSwaplessUntilCompleted)
{
	struct uvm_object *ko = uvm.kernel_object;
	// Storing zero asks for no slot, so even the swapless object accepts it and reports an old
	// value of 0.
	EXPECT_EQ(uao_set_swslot(ko, 5, 0), 0);
	vxhost::console_clear();
	try {
		uao_set_swslot(ko, 5, 7);
		FAIL() << "a slot was stored in the swapless kernel object";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("uao_set_swslot: NOSWAP object"),
		    std::string::npos);
	}
	char line[64];
	::snprintf(line, sizeof line, "uao_set_swslot: uobj = %p\n", (void *)ko);
	EXPECT_NE(vxhost::console().find(line), std::string::npos) << vxhost::console();

	// The second create makes no new object; it completes the existing one and returns it, after
	// which the same store that panicked succeeds.
	EXPECT_EQ(uao_create(UVM_KERNEL_OBJECT_SIZE, UAO_FLAG_KERNSWAPINIT), ko);
	EXPECT_EQ(kobj_alloced, UAO_FLAG_KERNSWAPINIT);
	EXPECT_EQ(uao_set_swslot(ko, 5, 7), 0);
	EXPECT_EQ(uao_find_swslot(ko, 5), 7);
	EXPECT_EQ(uao_set_swslot(ko, 5, 0), 7);
	uao_reference(ko);
	// The kernel object is not counted: taking a reference leaves its special value unchanged.
	EXPECT_EQ(ko->uo_refcnt, UVM_OBJ_KERN);
}

} // namespace

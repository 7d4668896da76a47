// Pools and pool caches: geometry with the board's sizes, page-list invariants under a
// randomised load, hard limits with sleepers, water marks, reclaim timing and caches.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"

#include "../../common/alloc_invariants.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "machine/intr.h"
#include "kern/systm.h"

using namespace vx;

namespace {

struct PoolTest : ::testing::Test {
	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		curlwp = vxhost::make_lwp(10, 1);
	}
	void TearDown() override { curlwp = nullptr; }

	/* Pools live for the whole run: a failed test must not leave a dangling pool_head. */
	static struct pool *new_pool(size_t size, unsigned align = 0, unsigned ioff = 0,
	    int flags = 0, const char *name = "testpl", pool_allocator *pa = nullptr)
	{
		auto *pp = new struct pool();
		pool_init(pp, size, align, ioff, flags, name, pa);
		return pp;
	}
};

#define EXPECT_POOL_OK(pp) EXPECT_EQ(pool_check_invariants(pp), nullptr)

// ---- Geometry with the board's sizes (40-byte headers, 12-byte free items). ----

struct GeomCase {
	unsigned size, align, ioff;
	int flags;
	unsigned pagesz;
	unsigned want_size, want_ipp;
	bool inpage;
	int phpool;
	unsigned want_colour_max;
};

TEST(PoolGeometry, BoardNumbers)
{
	const GeomCase cases[] = {
		// size 1 becomes 12, rounded to 8: 16 bytes; 253 per page, slack 8
		{ 1, 0, 0, 0, 4096, 16, 253, true, -1, 8 },
		{ 16, 0, 0, 0, 4096, 16, 253, true, -1, 8 },
		{ 200, 0, 0, 0, 4096, 200, 20, true, -1, 56 },
		{ 2048, 0, 0, 0, 4096, 2048, 2, false, 0, 0 },
		// 4096 / 264 = 4056 / 264 = 15: the header costs no item
		{ 264, 0, 0, 0, 4096, 264, 15, true, -1, 96 },
		// 8192 >= 320 and (65536 - 40) / 8192 = 7 != 8: off-page
		{ 8192, 0, 0, 0, 65536, 8192, 8, false, 0, 0 },
		{ 64, 0, 0, PR_NOTOUCH, 4096, 64, 64, false, 6, 0 },
		{ 2048, 0, 0, PR_NOTOUCH, 4096, 2048, 2, false, 1, 0 },
		// ioff 8 in 32-byte alignment: 24 bytes skipped before the first item
		{ 64, 32, 8, 0, 4096, 64, 63, true, -1, 0 },
		// alignment above the item size rounds the item up
		{ 20, 64, 0, 0, 4096, 64, 63, true, -1, 0 },
		// the skip of (align - ioff) mod align comes out of the colouring slack
		{ 16, 8, 4, 0, 4096, 16, 253, true, -1, 0 },
		{ 24, 8, 4, 0, 4096, 24, 168, true, -1, 16 },
		{ 272, 16, 8, 0, 4096, 272, 15, false, 0, 0 },
		{ 816, 16, 8, 0, 4096, 816, 5, false, 0, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << "size " << c.size << " flags " << c.flags);
		pool_geometry g = pool_compute_geometry(c.size, c.align, c.ioff, c.flags, c.pagesz,
		    POOL_PHSIZE_TARGET, POOL_MINITEM_TARGET);
		EXPECT_FALSE(g.too_large);
		EXPECT_FALSE(g.notouch_too_many);
		EXPECT_EQ(g.size, c.want_size);
		EXPECT_EQ(g.itemsperpage, c.want_ipp);
		EXPECT_EQ(g.hdrinpage, c.inpage);
		EXPECT_EQ(g.hdroffset, c.inpage ? c.pagesz - 40 : 0u);
		EXPECT_EQ(g.phpool, c.phpool);
		EXPECT_EQ(g.colour_max, c.want_colour_max);
		// The last item of the most coloured page still ends before the header or page end.
		unsigned skip = (g.align - g.ioff) % g.align;
		EXPECT_LE(g.colour_max + skip + g.itemsperpage * g.size,
		    c.inpage ? c.pagesz - 40 : c.pagesz);
	}
}

TEST(PoolGeometry, Refusals)
{
	EXPECT_TRUE(pool_compute_geometry(4097, 0, 0, 0, 4096, 40, 12).too_large);
	// 256 items per page cannot be indexed by a PR_NOTOUCH header
	EXPECT_TRUE(pool_compute_geometry(16, 0, 0, PR_NOTOUCH, 4096, 40, 12).notouch_too_many);
	EXPECT_FALSE(pool_compute_geometry(32, 0, 0, PR_NOTOUCH, 4096, 40, 12).notouch_too_many);
}

TEST(PoolGeometry, HeaderPoolSizes)
{
	const unsigned want[] = { 40, 48, 48, 48, 56, 72, 104, 168 };
	for (int i = 0; i < PHPOOL_MAX; i++)
		EXPECT_EQ(pool_phpool_itemsize(i, POOL_PHSIZE_TARGET), want[i]) << i;
}

// ---- Runtime behaviour with the host's own record sizes. ----

TEST_F(PoolTest, InitMatchesGeometryAndStandsAfterTheAllocatorsPools)
{
	struct pool *pp = new_pool(2048, 0, 0, 0, "offpl");
	pool_geometry g = pool_compute_geometry(2048, 0, 0, 0, 4096, sizeof(pool_page_header),
	    sizeof(pool_item));
	EXPECT_EQ(pp->pr_itemsperpage, g.itemsperpage);
	EXPECT_EQ(pp->pr_roflags & PR_HDRINPAGE, 0u);
	ASSERT_NE(pp->pr_hdrpool, nullptr);
	EXPECT_STREQ(pp->pr_hdrpool->pr_wchan, "phpool-0");
	EXPECT_EQ(pp->pr_maxpages, 0xffffffffu);
	EXPECT_EQ(pp->pr_hardlimit, 0xffffffffu);

	// The eight header pools and pcgpool stand first on pool_head.
	const char *first[] = { "phpool-0", "phpool-2", "phpool-4", "phpool-8", "phpool-16",
		"phpool-32", "phpool-64", "phpool-128", "pcgpool" };
	struct pool *p = tailq_first(&pool_head);
	for (const char *name : first) {
		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(p->pr_wchan, name);
		p = tailq_next(p, &pool::pr_poollist);
	}
	pool_destroy(pp);
}

TEST_F(PoolTest, ColouringStaggersFirstItems)
{
	struct pool *pp = new_pool(24, 8);
	ASSERT_GT(pp->pr_colour_max, 0u);
	std::vector<void *> items;
	unsigned colour = 0;
	for (int page = 0; page < 4; page++) {
		void *first = pool_get(pp, PR_NOSLEEP);
		ASSERT_NE(first, nullptr);
		EXPECT_EQ((uintptr_t)first & 4095, colour) << "page " << page;
		colour += 8;
		if (colour > pp->pr_colour_max)
			colour = 0;
		items.push_back(first);
		for (unsigned i = 1; i < pp->pr_itemsperpage; i++)
			items.push_back(pool_get(pp, PR_NOSLEEP));
	}
	for (void *v : items)
		pool_put(pp, v);
	EXPECT_POOL_OK(pp);
	pool_destroy(pp);
}

// With an item offset every item of every colour ends inside its page, before an
// in-page header, and filling the items leaves the headers intact.
TEST_F(PoolTest, ColouredItemsWithAnOffsetEndInsideTheirPage)
{
	// Item starts stay 8-aligned, as free items need on the host.
	struct Config { size_t size; unsigned align, ioff; };
	const Config configs[] = { { 272, 16, 8 }, { 816, 16, 8 }, { 48, 16, 8 }, { 80, 16, 8 },
		{ 112, 16, 8 }, { 144, 16, 8 }, { 176, 16, 8 }, { 208, 16, 8 }, { 240, 16, 8 } };
	for (const auto &c : configs) {
		SCOPED_TRACE(::testing::Message() << "size " << c.size << " ioff " << c.ioff);
		struct pool *pp = new_pool(c.size, c.align, c.ioff, 0, "offsetpl");
		uintptr_t limit = (pp->pr_roflags & PR_HDRINPAGE) ? pp->pr_hdroffset : 4096;
		std::vector<void *> items;
		for (int page = 0; page < 4; page++) {
			for (unsigned i = 0; i < pp->pr_itemsperpage; i++) {
				auto *v = static_cast<unsigned char *>(pool_get(pp, PR_NOSLEEP));
				ASSERT_NE(v, nullptr);
				uintptr_t off = (uintptr_t)v & 4095;
				ASSERT_LE(off + pp->pr_size, limit) << "page " << page << " item " << i;
				::memset(v, 0x5a, pp->pr_size);
				items.push_back(v);
			}
		}
		EXPECT_POOL_OK(pp);
		for (void *v : items)
			pool_put(pp, v);
		EXPECT_POOL_OK(pp);
		pool_destroy(pp);
	}
}

TEST_F(PoolTest, ItemsComeLowestFirstAndFreedItemsReturnFirst)
{
	struct pool *pp = new_pool(200);
	void *a = pool_get(pp, PR_NOSLEEP), *b = pool_get(pp, PR_NOSLEEP);
	EXPECT_EQ((char *)b - (char *)a, 200);
	pool_put(pp, a);
	EXPECT_EQ(pool_get(pp, PR_NOSLEEP), a);
	pool_put(pp, a);
	pool_put(pp, b);
	pool_destroy(pp);
}

// Randomised get/put over several geometries; the invariants hold after every step.
TEST_F(PoolTest, RandomisedGetPutKeepsInvariants)
{
	struct Config { size_t size; unsigned align, ioff; int flags; unsigned lowat, hiwat; };
	const Config configs[] = {
		{ 200, 0, 0, 0, 0, 0 }, { 2048, 0, 0, 0, 0, 0 }, { 64, 0, 0, PR_NOTOUCH, 0, 0 },
		{ 100, 32, 8, 0, 30, 0 }, { 40, 0, 0, 0, 0, 300 },
	};
	std::mt19937 rng(20261221);
	for (const auto &c : configs) {
		SCOPED_TRACE(::testing::Message() << "size " << c.size << " flags " << c.flags);
		struct pool *pp = new_pool(c.size, c.align, c.ioff, c.flags, "randpl");
		if (c.lowat)
			pool_setlowat(pp, (int)c.lowat);
		if (c.hiwat)
			pool_sethiwat(pp, (int)c.hiwat);
		std::vector<std::pair<unsigned char *, unsigned char>> out;
		long now = 0;
		for (int step = 0; step < 3000; step++) {
			unsigned r = rng() % 100;
			if (r < 55 || out.empty()) {
				auto *v = static_cast<unsigned char *>(pool_get(pp, PR_NOSLEEP));
				ASSERT_NE(v, nullptr);
				ASSERT_EQ(((uintptr_t)v + pp->pr_ioff) % pp->pr_align, 0u);
				unsigned char tag = (unsigned char)rng();
				::memset(v, tag, c.size);
				out.push_back({ v, tag });
			} else if (r < 98) {
				size_t i = rng() % out.size();
				auto [v, tag] = out[i];
				for (size_t k = 0; k < c.size; k++)
					ASSERT_EQ(v[k], tag) << "items overlap";
				out[i] = out.back();
				out.pop_back();
				pool_put(pp, v);
			} else {
				now += 7;
				vxhost::set_mono_time(now, 0);
				pool_reclaim(pp);
			}
			const char *bad = pool_check_invariants(pp);
			ASSERT_EQ(bad, nullptr) << "step " << step;
			if (c.lowat) {
				ASSERT_GE(pp->pr_nitems, pp->pr_minitems);
			}
		}
		for (auto &[v, tag] : out)
			pool_put(pp, v);
		EXPECT_POOL_OK(pp);
		pool_destroy(pp);
	}
}

// A getter sleeping at the hard limit is woken by a put; the page that regained an item
// must leave the full list, or pool_get later finds free items but no current page.
TEST_F(PoolTest, HardLimitSleeperAndPutKeepTheLists)
{
	struct pool *pp = new_pool(200, 0, 0, 0, "limitpl");
	unsigned ipp = pp->pr_itemsperpage;
	pool_sethardlimit(pp, (int)ipp + 1, nullptr, 0);
	std::vector<void *> out;
	for (unsigned i = 0; i < ipp + 1; i++)
		out.push_back(pool_get(pp, PR_NOSLEEP));	// page A full, page B has one out
	void *from_a = out[0];
	int sleeps = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) {
		sleeps++;
		EXPECT_EQ(chan, pp);
		EXPECT_EQ(pri, 0);
		EXPECT_STREQ(wmesg, "limitpl");
		EXPECT_NE(pp->pr_flags & PR_SLEEPERS, 0u);
		pool_put(pp, from_a);
		EXPECT_POOL_OK(pp);
		return 0;
	});
	void *v = pool_get(pp, PR_MAYSLEEP);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(sleeps, 1);
	EXPECT_EQ(pp->pr_flags & PR_SLEEPERS, 0u);
	EXPECT_EQ(vxhost::wakeups().back(), pp);
	out[0] = v;
	EXPECT_POOL_OK(pp);

	// Lift the limit and cycle: with a page stuck on the full list this panics with
	// "pool_get: nitems inconsistent".
	pool_sethardlimit(pp, 1000, nullptr, 0);
	for (int round = 0; round < 3; round++) {
		for (unsigned i = 0; i < ipp; i++)
			out.push_back(pool_get(pp, PR_NOSLEEP));
		for (unsigned i = 0; i < ipp; i++) {
			pool_put(pp, out.back());
			out.pop_back();
		}
		ASSERT_EQ(pool_check_invariants(pp), nullptr);
	}
	for (void *p : out)
		pool_put(pp, p);
	pool_destroy(pp);
}

TEST_F(PoolTest, HardLimitFailsOrWarnsAtTheRate)
{
	struct pool *pp = new_pool(200, 0, 0, 0, "warnpl");
	pool_sethardlimit(pp, 1, "warnpl: limit reached", 60);
	void *v = pool_get(pp, PR_NOSLEEP);
	ASSERT_NE(v, nullptr);
	vxhost::set_mono_time(100, 0);
	vxhost::console_clear();
	EXPECT_EQ(pool_get(pp, PR_NOSLEEP), nullptr);
	EXPECT_EQ(pool_get(pp, PR_NOSLEEP), nullptr);
	EXPECT_EQ(vxhost::console(), "warnpl: limit reached\n");
	vxhost::set_mono_time(160, 0);
	EXPECT_EQ(pool_get(pp, PR_MAYSLEEP | PR_FAILATLIMIT), nullptr);
	EXPECT_EQ(vxhost::console(), "warnpl: limit reached\nwarnpl: limit reached\n");
	EXPECT_EQ(pp->pr_nfail, 3u);
	EXPECT_TRUE(vxhost::sleeps().empty());
	pool_put(pp, v);
	pool_destroy(pp);
}

TEST_F(PoolTest, DrainHookRunsAtTheLimitBeforeSleeping)
{
	struct pool *pp = new_pool(200, 0, 0, 0, "hookpl");
	pool_sethardlimit(pp, 1, nullptr, 0);
	static void *held;
	static struct pool *hp;
	hp = pp;
	held = pool_get(pp, PR_NOSLEEP);
	pool_set_drain_hook(pp, [](void *arg, int flags) {
		EXPECT_EQ(arg, &held);
		if (held) {
			pool_put(hp, held);
			held = nullptr;
		}
	}, &held);
	void *v = pool_get(pp, PR_MAYSLEEP);
	EXPECT_NE(v, nullptr);
	EXPECT_TRUE(vxhost::sleeps().empty());
	EXPECT_THROW(pool_set_drain_hook(pp, nullptr, nullptr), vxhost::Panic);
	pool_put(pp, v);
	pool_destroy(pp);
}

TEST_F(PoolTest, WaterMarks)
{
	struct pool *pp = new_pool(200, 0, 0, 0, "markpl");
	unsigned ipp = pp->pr_itemsperpage;

	pool_setlowat(pp, (int)ipp + 1);		// fills two pages at once
	EXPECT_EQ(pp->pr_minpages, 2u);
	EXPECT_EQ(pp->pr_npages, 2u);
	EXPECT_GE(pp->pr_nitems, ipp + 1);
	std::vector<void *> out;
	for (unsigned i = 0; i < ipp; i++)
		out.push_back(pool_get(pp, PR_NOSLEEP));
	EXPECT_GE(pp->pr_nitems, ipp + 1);		// caught up after the gets
	pool_setlowat(pp, 0);
	EXPECT_EQ(pp->pr_minpages, 0u);

	pool_sethiwat(pp, (int)ipp);			// keep one page when idle
	EXPECT_EQ(pp->pr_maxpages, 1u);
	for (unsigned i = 0; i < 2 * ipp; i++)
		out.push_back(pool_get(pp, PR_NOSLEEP));
	for (void *v : out)
		pool_put(pp, v);
	EXPECT_EQ(pp->pr_npages, 1u);
	EXPECT_GE(pp->pr_npagefree, 2u);
	EXPECT_POOL_OK(pp);

	// pool_prime adds whole pages and keeps the high-water mark above them.
	unsigned before = pp->pr_npages;
	EXPECT_EQ(pool_prime(pp, (int)(2 * ipp + 1)), 0);
	EXPECT_EQ(pp->pr_npages, before + 3);
	EXPECT_EQ(pp->pr_minpages, 3u);
	EXPECT_EQ(pp->pr_maxpages, 4u);
	EXPECT_POOL_OK(pp);
	pool_destroy(pp);
}

TEST_F(PoolTest, ReclaimWaitsTenSecondsAndKeepsTheMarks)
{
	struct pool *pp = new_pool(200, 0, 0, 0, "reclpl");
	unsigned ipp = pp->pr_itemsperpage;
	std::vector<void *> out;
	vxhost::set_mono_time(50, 500000);
	for (unsigned i = 0; i < 3 * ipp; i++)
		out.push_back(pool_get(pp, PR_NOSLEEP));
	for (void *v : out)
		pool_put(pp, v);
	ASSERT_EQ(pp->pr_npages, 3u);

	vxhost::set_mono_time(60, 499999);		// 9.999999 s idle
	EXPECT_EQ(pool_reclaim(pp), 0);
	EXPECT_EQ(pp->pr_npages, 3u);

	pp->pr_minpages = 1;
	pp->pr_minitems = ipp + 1;			// two pages' worth of free items
	vxhost::set_mono_time(60, 500000);
	EXPECT_EQ(pool_reclaim(pp), 1);
	EXPECT_EQ(pp->pr_npages, 2u);
	EXPECT_EQ(pool_reclaim(pp), 0);		// the low-water mark holds the rest
	pp->pr_minitems = 0;
	EXPECT_EQ(pool_reclaim(pp), 1);
	EXPECT_EQ(pp->pr_npages, 1u);			// never below pr_minpages
	EXPECT_POOL_OK(pp);
	pool_destroy(pp);
}

TEST_F(PoolTest, DrainVisitsEveryPoolOnceThenStartsOver)
{
	static int calls[2];
	calls[0] = calls[1] = 0;
	struct pool *a = new_pool(200, 0, 0, 0, "drainA");
	struct pool *b = new_pool(200, 0, 0, 0, "drainB");
	pool_set_drain_hook(a, [](void *, int f) { EXPECT_EQ(f, PR_NOSLEEP); calls[0]++; }, nullptr);
	pool_set_drain_hook(b, [](void *, int) { calls[1]++; }, nullptr);
	int n = 0;
	for (struct pool *p = tailq_first(&pool_head); p; p = tailq_next(p, &pool::pr_poollist))
		n++;
	pool_drain_next = nullptr;
	for (int i = 0; i < n; i++)
		pool_drain(nullptr);
	EXPECT_EQ(calls[0], 1);
	EXPECT_EQ(calls[1], 1);
	EXPECT_EQ(pool_drain_next, nullptr);
	pool_drain(nullptr);				// starts again at the head
	EXPECT_EQ(pool_drain_next, tailq_next(tailq_first(&pool_head), &pool::pr_poollist));
	pool_drain_next = b;
	pool_destroy(b);				// a destroyed pool is never drained next
	EXPECT_EQ(pool_drain_next, nullptr);
	pool_destroy(a);
}

// A waiting allocation reclaims the allocator's other pools, or sets PA_NEEDPAGES and
// sleeps until a page of that allocator is freed.
TEST_F(PoolTest, WaitingAllocationReclaimsOrWaitsForAFreedPage)
{
	static pool_allocator own = { pool_page_alloc, pool_page_free, 0, 0, { nullptr, nullptr }, 0, 0, 0 };
	struct pool *idle = new_pool(200, 0, 0, 0, "idlepl", &own);
	struct pool *want = new_pool(200, 0, 0, 0, "wantpl", &own);
	void *v = pool_get(idle, PR_NOSLEEP);
	pool_put(idle, v);				// an empty page, idle since t=0
	vxhost::set_mono_time(100, 0);
	vxhost::set_poolpage_limit((long)vxhost::poolpages_out());

	void *w = pool_get(want, PR_MAYSLEEP);		// reclaims idle's page
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(idle->pr_npages, 0u);
	EXPECT_TRUE(vxhost::sleeps().empty());

	// Nothing to reclaim now: the getter sleeps; freeing a page wakes it.
	void *held = pool_get(idle, PR_NOSLEEP);
	EXPECT_EQ(held, nullptr);
	std::vector<void *> out{ w };
	for (unsigned i = 1; i < want->pr_itemsperpage; i++)
		out.push_back(pool_get(want, PR_NOSLEEP));
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		EXPECT_EQ(chan, idle);
		EXPECT_NE(own.pa_flags & PA_NEEDPAGES, 0u);
		for (void *p : out)
			pool_put(want, p);		// PA_NEEDPAGES: the empty page goes at once
		out.clear();
		EXPECT_EQ(own.pa_flags & PA_NEEDPAGES, 0u);
		return 0;
	});
	held = pool_get(idle, PR_MAYSLEEP);
	ASSERT_NE(held, nullptr);
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(want->pr_npages, 0u);
	pool_put(idle, held);
	EXPECT_POOL_OK(idle);
	EXPECT_POOL_OK(want);
	vxhost::set_poolpage_limit(-1);
	pool_destroy(idle);
	pool_destroy(want);
}

// A waiting pool_get whose page allocation found nothing to reclaim: a page of the same
// allocator freed by an interrupt as soon as the allocator lowers the level (before the
// getter could sleep) clears the pool's sleep mark and wakes nobody; the getter must see
// that and try again instead of sleeping with nothing left to end the sleep.
TEST_F(PoolTest, APageFreedBeforeTheSleepIsTakenWithoutSleeping)
{
	static pool_allocator own = { pool_page_alloc, pool_page_free, 0, 0, { nullptr, nullptr }, 0, 0, 0 };
	struct pool *other = new_pool(2048, 0, 0, 0, "otherpl", &own);
	struct pool *want = new_pool(2048, 0, 0, 0, "waitpl", &own);
	void *held[2] = { pool_get(other, PR_NOSLEEP), pool_get(other, PR_NOSLEEP) };
	ASSERT_NE(held[0], nullptr);
	ASSERT_NE(held[1], nullptr);
	ASSERT_EQ(other->pr_npages, 1u);		/* both items on one page, none to reclaim */
	vxhost::set_poolpage_limit((long)vxhost::poolpages_out());

	int interrupts = 0;
	vxhost::set_interrupt_at_unmask(IPL_VM, [&] {
		interrupts++;
		EXPECT_NE(own.pa_flags & PA_NEEDPAGES, 0u);
		EXPECT_NE(want->pr_flags & PR_SLEEPERS, 0u);
		pool_put(other, held[0]);
		pool_put(other, held[1]);	/* PA_NEEDPAGES: the page goes back at once */
	});
	/* No sleep script: a sleep here is one that nothing ends, and throws. */
	void *v = pool_get(want, PR_MAYSLEEP);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(interrupts, 1);
	EXPECT_TRUE(vxhost::sleeps().empty());
	EXPECT_EQ(other->pr_npages, 0u);
	EXPECT_EQ(want->pr_npages, 1u);
	EXPECT_EQ(own.pa_flags & PA_NEEDPAGES, 0u);
	EXPECT_EQ(want->pr_flags & PR_SLEEPERS, 0u);
	EXPECT_EQ(vxhost::status() & 0xff01, 0xff01u);	/* the level is back */
	pool_put(want, v);
	EXPECT_POOL_OK(other);
	EXPECT_POOL_OK(want);
	vxhost::set_poolpage_limit(-1);
	pool_destroy(other);
	pool_destroy(want);
}

// Without that interrupt the getter sleeps, at the VM level, and a page freed while it
// sleeps wakes it.
TEST_F(PoolTest, TheWaitForAFreedPageSleepsAtTheVmLevel)
{
	static pool_allocator own = { pool_page_alloc, pool_page_free, 0, 0, { nullptr, nullptr }, 0, 0, 0 };
	struct pool *other = new_pool(2048, 0, 0, 0, "otherpl", &own);
	struct pool *want = new_pool(2048, 0, 0, 0, "waitpl", &own);
	void *held = pool_get(other, PR_NOSLEEP);
	ASSERT_NE(held, nullptr);
	vxhost::set_poolpage_limit((long)vxhost::poolpages_out());
	uint32_t level = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int timo) {
		EXPECT_EQ(chan, want);
		EXPECT_EQ(pri, PSWP);
		EXPECT_STREQ(wmesg, "waitpl");
		EXPECT_EQ(timo, 0);
		level = vxhost::status() & 0xff00;
		pool_put(other, held);		/* the page is freed: the sleeper is woken */
		EXPECT_EQ(vxhost::wakeups().back(), want);
		return 0;
	});
	void *v = pool_get(want, PR_MAYSLEEP);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(level, 0xff00u & ~ipl_sr_bits[IPL_VM]);
	EXPECT_EQ(vxhost::status() & 0xff01, 0xff01u);
	pool_put(want, v);
	vxhost::set_poolpage_limit(-1);
	pool_destroy(other);
	pool_destroy(want);
}

POOL_INIT(linked_pool, 100, 0, 0, 0, "linkedpl", nullptr);

TEST_F(PoolTest, LinkSetPoolsAreInitialisedInOrder)
{
	link_pool_init();
	EXPECT_STREQ(linked_pool.pr_wchan, "linkedpl");
	EXPECT_EQ(linked_pool.pr_size, 104u);
	EXPECT_EQ(linked_pool.pr_alloc, &pool_allocator_kmem);
	EXPECT_EQ(tailq_last(&pool_head, &pool::pr_poollist), &linked_pool);
	void *v = pool_get(&linked_pool, PR_NOSLEEP);
	ASSERT_NE(v, nullptr);
	pool_put(&linked_pool, v);
	pool_destroy(&linked_pool);
}

// ---- Caches. ----

struct CacheCounts { int ctor = 0, dtor = 0, fail_ctor = 0; };

int test_ctor(void *arg, void *obj, int)
{
	auto *c = static_cast<CacheCounts *>(arg);
	if (c->fail_ctor)
		return 1;
	c->ctor++;
	::memset(obj, 0x5a, 8);
	return 0;
}

void test_dtor(void *arg, void *) { static_cast<CacheCounts *>(arg)->dtor++; }

TEST_F(PoolTest, CacheKeepsObjectsConstructed)
{
	struct pool *pp = new_pool(200, 0, 0, 0, "cachepl");
	CacheCounts cnt;
	pool_cache pc;
	pool_cache_init(&pc, pp, test_ctor, test_dtor, &cnt);

	std::vector<void *> objs;
	for (int i = 0; i < 20; i++) {
		paddr_t pa = 0;
		void *o = pool_cache_get_paddr(&pc, PR_NOSLEEP, &pa);
		ASSERT_NE(o, nullptr);
		EXPECT_EQ(pa, (paddr_t)((uintptr_t)o & 0x1fffffff));
		objs.push_back(o);
	}
	EXPECT_EQ(cnt.ctor, 20);
	EXPECT_EQ(pc.pc_misses, 20u);
	for (size_t i = 0; i < objs.size(); i++)
		pool_cache_put_paddr(&pc, objs[i], (paddr_t)i);
	EXPECT_EQ(pc.pc_ngroups, 2u);			// 16 + 4
	EXPECT_EQ(pc.pc_nitems, 20u);
	EXPECT_EQ(cnt.dtor, 0);
	EXPECT_EQ(pp->pr_nout, 20u);			// cached objects stay out of the pool

	// Taken from the first group that holds objects, top of its stack first, without
	// constructing again.
	paddr_t pa = 0;
	void *o = pool_cache_get_paddr(&pc, PR_NOSLEEP, &pa);
	EXPECT_EQ(o, objs[15]);
	EXPECT_EQ(pa, (paddr_t)15);
	EXPECT_EQ(pc.pc_hits, 1u);
	EXPECT_EQ(cnt.ctor, 20);
	pool_cache_put(&pc, o);

	pool_cache_invalidate(&pc);
	EXPECT_EQ(cnt.dtor, 20);
	EXPECT_EQ(pc.pc_nitems, 0u);
	EXPECT_EQ(pc.pc_ngroups, 2u);			// the groups stay
	EXPECT_EQ(pp->pr_nout, 0u);

	cnt.fail_ctor = 1;				// a failed constructor returns the object
	EXPECT_EQ(pool_cache_get(&pc, PR_NOSLEEP), nullptr);
	EXPECT_EQ(pp->pr_nout, 0u);
	cnt.fail_ctor = 0;

	pool_cache_destroy(&pc);
	EXPECT_EQ(pc.pc_ngroups, 0u);
	EXPECT_POOL_OK(pp);
	pool_destroy(pp);
}

TEST_F(PoolTest, CacheWithoutGroupsDestructsOnPut)
{
	struct pool *pp = new_pool(24, 0, 0, 0, "nogrppl");
	CacheCounts cnt;
	void *first = pool_get(pp, PR_NOSLEEP);		// pp's page, with room for the rest
	vxhost::set_poolpage_limit((long)vxhost::poolpages_out());
	// Every new cache needs a group for its first put; once pcgpool has none left to
	// give, the object is destructed and returned to the pool instead.
	std::vector<std::unique_ptr<pool_cache>> caches;
	while (cnt.dtor == 0 && caches.size() < 1000) {
		caches.push_back(std::make_unique<pool_cache>());
		pool_cache *pc = caches.back().get();
		pool_cache_init(pc, pp, test_ctor, test_dtor, &cnt);
		void *o = pool_cache_get(pc, PR_NOSLEEP);
		ASSERT_NE(o, nullptr);
		pool_cache_put(pc, o);
	}
	ASSERT_EQ(cnt.dtor, 1);
	pool_cache *last = caches.back().get();
	EXPECT_EQ(last->pc_ngroups, 0u);
	EXPECT_EQ(last->pc_nitems, 0u);
	// A later get misses and constructs again.
	int ctors = cnt.ctor;
	void *o = pool_cache_get(last, PR_NOSLEEP);
	EXPECT_EQ(cnt.ctor, ctors + 1);
	EXPECT_EQ(last->pc_misses, 2u);
	pool_cache_destruct_object(last, o);
	vxhost::set_poolpage_limit(-1);
	for (auto &pc : caches)
		pool_cache_destroy(pc.get());
	pool_put(pp, first);
	EXPECT_EQ(pp->pr_nout, 0u);
	pool_destroy(pp);
}

// ---- Faults. ----

TEST_F(PoolTest, FaultsPanicWithTheirMessages)
{
	struct pool *pp = new_pool(200, 0, 0, 0, "faultpl");
	char buf[300];
	try {
		pool_put(pp, buf);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "pool_put");
		EXPECT_EQ(vxhost::console(), "pool faultpl: putting with none out\n");
	}

	void *v = pool_get(pp, PR_NOSLEEP);
	try {
		pool_destroy(pp);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "pool_destroy: pool busy: still out: 1");
	}

	// A write into a free item is caught by pool_chk and by pool_get.
	pool_item *next = tailq_first(&pp->pr_curpage->ph_u.phu_itemlist);
	next->pi_magic = 0x12345678;
	vxhost::console_clear();
	EXPECT_THROW(pool_chk(pp, "chk"), vxhost::Panic);
	EXPECT_EQ(vxhost::console().rfind("chk: pool(faultpl): free list modified: magic=12345678;", 0), 0u);
	try {
		pool_get(pp, PR_NOSLEEP);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_EQ(std::string(p.what()).rfind("pool_get(faultpl): free list modified: magic=12345678;", 0), 0u);
	}
	next->pi_magic = PI_MAGIC;

	curlwp = nullptr;
	try {
		pool_get(pp, PR_MAYSLEEP);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "pool_get: faultpl: must have NOWAIT");
	}
	pool_put(pp, v);
	pool_destroy(pp);

	// A free item that starts inside its page but runs past its end is reported.
	struct pool *tail = new_pool(272, 16, 8, 0, "tailpl");
	void *t = pool_get(tail, PR_NOSLEEP);
	pool_page_header *tph = tail->pr_curpage;
	auto *stray = reinterpret_cast<pool_item *>(tph->ph_page + 4096 - sizeof(pool_item));
	stray->pi_magic = PI_MAGIC;
	tailq_insert_tail(&tph->ph_u.phu_itemlist, stray, &pool_item::pi_list);
	vxhost::console_clear();
	EXPECT_EQ(pool_chk(tail, nullptr), 1);
	EXPECT_EQ(vxhost::console().rfind("pool(", 0), 0u);
	EXPECT_NE(vxhost::console().find(":tailpl): page inconsistency: page "), std::string::npos);
	EXPECT_NE(vxhost::console().find("; item ordinal 14; addr "), std::string::npos);
	tailq_remove(&tph->ph_u.phu_itemlist, stray, &pool_item::pi_list);
	EXPECT_EQ(pool_chk(tail, nullptr), 0);
	pool_put(tail, t);
	pool_destroy(tail);

	struct pool *off = new_pool(2048, 0, 0, 0, "offpl");
	void *o = pool_get(off, PR_NOSLEEP);
	alignas(4096) static char foreign[4096];
	off->pr_nout++;
	try {
		pool_put(off, foreign);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "pool_put: offpl: page header missing");
	}
	off->pr_nout--;
	pool_put(off, o);
	pool_destroy(off);

	struct pool big;
	EXPECT_THROW(pool_init(&big, 5000, 0, 0, 0, "bigpl", nullptr), vxhost::Panic);
	struct pool nt;
	try {
		pool_init(&nt, 8, 0, 0, PR_NOTOUCH, "ntpl", nullptr);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_EQ(std::string(p.what()).rfind("ntpl: too large itemsperpage(", 0), 0u);
	}
}

std::string g_dbg;
void dbg_print(const char *fmt, ...) { g_dbg += fmt; }

TEST_F(PoolTest, Print)
{
	struct pool *pp = new_pool(200, 0, 0, 0, "printpl");
	void *v = pool_get(pp, PR_NOSLEEP);
	vxhost::console_clear();
	pool_print(pp, "pl");
	const std::string &out = vxhost::console();
	EXPECT_EQ(out.rfind("POOL printpl: size 200, align 8, ioff 0, roflags 0x00000040\n", 0), 0u);
	EXPECT_NE(out.find("\n\tpartial-page list:\n\t\tpage "), std::string::npos);
	EXPECT_EQ(out.find("empty page list"), std::string::npos);
	EXPECT_NE(out.find("\n\tno log\n"), std::string::npos);
	g_dbg.clear();
	pool_printit(nullptr, "", dbg_print);
	EXPECT_EQ(g_dbg, "Must specify a pool to print.\n");
	pool_put(pp, v);
	pool_destroy(pp);
}

} // namespace

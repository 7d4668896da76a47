// Extent maps: the specified placements, fixed storage and its descriptors, the waiting
// flags with a scripted sleep, and random allocate/free against an interval model.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"

#include "kern/errno.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "uvm/uvm_km.h"

using namespace vx;

namespace {

// Drives the extent allocator through its public calls and checks the resulting region list,
// return codes, console text and panics. SetUp() resets the host and the allocator before a test
// body runs, and the test then builds its own extents and reads them back through regions(). Where
// an allocation has to wait, a sleep script stands in for the sleep: it runs inside the allocating
// call, can free a range there, and its return value decides whether the allocation tries again or
// gives up. The random test repeats successful calls on a Model and compares both lists.
struct ExtentTest : ::testing::Test {
	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		curlwp = vxhost::make_lwp(1, 1);
		// The resets are per test, but kmeminit() runs once per test process, after the first pair
		// of resets.
		static bool started;
		if (!started) {
			kmeminit();
			started = true;
		}
	}
	void TearDown() override { curlwp = nullptr; }
};

using Regions = std::vector<std::pair<uint32_t, uint32_t>>;

// Copies the list in its own order without sorting, so comparisons check ordering as well as
// contents. Ends are inclusive: 0x100 units at 0 read back as { 0x0, 0xff }.
Regions regions(struct extent *ex)
{
	Regions r;
	for (extent_region *rp = list_first(&ex->ex_regions); rp;
	    rp = list_next(rp, &extent_region::er_link))
		r.push_back({ rp->er_start, rp->er_end });
	return r;
}

TEST_F(ExtentTest, AlignedAllocationsMergeAndFreeSplits)
{
	struct extent *ex = extent_create("io", 0, 0xffff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
	ASSERT_NE(ex, nullptr);
	uint32_t a, b;
	EXPECT_EQ(extent_alloc(ex, 0x100, 0x100, 0, EX_NOSLEEP, &a), 0);
	EXPECT_EQ(extent_alloc(ex, 0x100, 0x100, 0, EX_NOSLEEP, &b), 0);
	EXPECT_EQ(a, 0x0u);
	EXPECT_EQ(b, 0x100u);
	EXPECT_EQ(regions(ex), (Regions{ { 0x0, 0x1ff } }));
	// The range 0x80..0x17f straddles both allocations. That is allowed because they merged into
	// one region, and the free leaves a piece on either side.
	EXPECT_EQ(extent_free(ex, 0x80, 0x100, EX_NOSLEEP), 0);
	EXPECT_EQ(regions(ex), (Regions{ { 0x0, 0x7f }, { 0x180, 0x1ff } }));

	vxhost::console_clear();
	extent_print(ex);
	EXPECT_EQ(vxhost::console(), "extent `io' (0x0 - 0xffff), flags = 0x0\n"
	    "     0x0 - 0x7f\n     0x180 - 0x1ff\n");
	extent_destroy(ex);
}

TEST_F(ExtentTest, BestFitFirstFitSkewAndBoundary)
{
	struct extent *ex = extent_create("mem", 0, 0xffff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
	ASSERT_EQ(extent_alloc_region(ex, 0, 0x100, EX_NOSLEEP), 0);
	ASSERT_EQ(extent_free(ex, 0x10, 0x40, EX_NOSLEEP), 0);	// a 0x40 gap first
	ASSERT_EQ(extent_free(ex, 0x80, 0x20, EX_NOSLEEP), 0);	// then a 0x20 gap
	uint32_t r;
	// Both gaps can hold 0x18, as can the free space from 0x100 up. The gap at 0x80 would have 0x8
	// left over and the one at 0x10 would have 0x28, so best fit takes 0x80.
	EXPECT_EQ(extent_alloc(ex, 0x18, 1, 0, EX_NOSLEEP, &r), 0);
	EXPECT_EQ(r, 0x80u);					// the tightest gap
	// Puts the 0x20 gap back so that the first-fit search faces the same map.
	EXPECT_EQ(extent_free(ex, 0x80, 0x18, EX_NOSLEEP), 0);
	EXPECT_EQ(extent_alloc(ex, 0x18, 1, 0, EX_FIRSTFIT, &r), 0);
	EXPECT_EQ(r, 0x10u);
	extent_destroy(ex);

	ex = extent_create("skew", 0, 0xff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
	// Skew shifts the aligned positions: the result less 0x4 must be a multiple of 0x10, so 0x0
	// does not qualify and 0x4 is the lowest that does.
	EXPECT_EQ(extent_alloc_subregion1(ex, 0, 0xff, 4, 0x10, 0x4, 0, EX_NOSLEEP, &r), 0);
	EXPECT_EQ(r, 0x4u);
	extent_destroy(ex);

	ex = extent_create("bound", 0, 0xffff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
	ASSERT_EQ(extent_alloc_region(ex, 0, 0xf8, EX_NOSLEEP), 0);
	EXPECT_EQ(extent_alloc(ex, 0x10, 8, 0x100, EX_NOSLEEP, &r), 0);
	EXPECT_EQ(r, 0x100u);					// 0xf8 would cross 0x100
	extent_destroy(ex);

	// Boundaries count from the extent's start unless EX_BOUNDFROMZERO.
	ex = extent_create("bound2", 0x80, 0xffff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
	ASSERT_EQ(extent_alloc_region(ex, 0x80, 0x78, EX_NOSLEEP), 0);	// up to 0xf7
	// Counted from 0x80, the boundary lines fall at 0x180, 0x280 and so on, so 0xf8..0x107 crosses
	// none, although it spans 0x100.
	EXPECT_EQ(extent_alloc(ex, 0x10, 8, 0x100, EX_NOSLEEP, &r), 0);
	EXPECT_EQ(r, 0xf8u);
	EXPECT_EQ(extent_alloc(ex, 0x10, 8, 0x100, EX_BOUNDFROMZERO, &r), 0);
	EXPECT_EQ(r, 0x108u);					// 0x108..0x117 crosses nothing from 0
	extent_destroy(ex);
}

TEST_F(ExtentTest, FixedStorageDescriptors)
{
	// The extent is built inside this buffer, hence the alignment. There is room for two region
	// descriptors, which the two separate ranges below use up.
	alignas(8) static char storage[EXTENT_FIXED_STORAGE_SIZE(2)];
	struct extent *ex = extent_create("fixed", 0, 0xffff, M_DEVBUF, storage, sizeof storage,
	    EX_NOSLEEP);
	ASSERT_EQ((char *)ex, storage);
	EXPECT_EQ(ex->ex_flags, EXF_FIXEDSTORE);
	EXPECT_EQ(extent_alloc_region(ex, 0x000, 0x10, EX_NOSLEEP), 0);
	EXPECT_EQ(extent_alloc_region(ex, 0x100, 0x10, EX_NOSLEEP), 0);
	// The descriptor is taken before merging is tried, so even an adjacent range fails.
	vxhost::console_clear();
	EXPECT_EQ(extent_alloc_region(ex, 0x10, 0x10, EX_NOSLEEP), ENOMEM);
	EXPECT_EQ(vxhost::console(), "extent_alloc_region: can't allocate region descriptor\n");

	// Waiting for a descriptor: a free hands one back and wakes the sleeper. The free
	// itself needs a spare descriptor first, which only the pool can give now.
	struct vm_map *saved = kmem_map;
	// The pool is used only once kmem_map is set, so the address of a local serves as a non-null
	// value. The old value must go back before the test ends.
	kmem_map = reinterpret_cast<struct vm_map *>(&saved);
	int calls = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int timo) {
		// Bounds the retries: an allocation that kept going back to sleep would get EINTR on the
		// fourth call instead of looping forever.
		if (++calls > 3)
			return EINTR;
		auto *fex = reinterpret_cast<extent_fixed *>(ex);
		EXPECT_EQ(chan, &fex->fex_freelist);
		EXPECT_EQ(pri, 0x210);
		EXPECT_STREQ(wmesg, "extnt");
		EXPECT_EQ(timo, 0);
		EXPECT_NE(ex->ex_flags & EXF_DESC_WANTED, 0);
		// Even freeing a whole region asks for a spare descriptor first. The refused call must
		// leave the map alone, since the next line frees the same range successfully.
		EXPECT_EQ(extent_free(ex, 0x100, 0x10, EX_NOSLEEP), ENOMEM);
		EXPECT_EQ(extent_free(ex, 0x100, 0x10, EX_POOLOK), 0);
		return 0;
	});
	EXPECT_EQ(extent_alloc_region(ex, 0x200, 0x10, EX_SLEEPOK), 0);
	kmem_map = saved;
	EXPECT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(ex->ex_flags & EXF_DESC_WANTED, 0);
	EXPECT_EQ(regions(ex), (Regions{ { 0x0, 0xf }, { 0x200, 0x20f } }));

	// An interrupted wait fails; with signals the priority word carries PCATCH.
	vxhost::set_sleep_script([](const volatile void *, int pri, const char *, int) {
		EXPECT_EQ(pri, 0x310);
		return EINTR;
	});
	// The EINTR from the sleep is not passed on: a failed wait for a descriptor is reported as
	// ENOMEM, unlike a failed wait for space, which returns the sleep's own error.
	EXPECT_EQ(extent_alloc_region(ex, 0x300, 0x10, EX_SLEEPOK | EX_SIGNALS), ENOMEM);

	// With EX_POOLOK once kmem_map exists, the pool supplies descriptors.
	kmem_map = reinterpret_cast<struct vm_map *>(&saved);
	EXPECT_EQ(extent_alloc_region(ex, 0x400, 0x10, EX_POOLOK), 0);
	// Regions now start at 0x0, 0x200 and 0x400, one more than the fixed storage has descriptors
	// for.
	EXPECT_EQ(regions(ex).size(), 3u);
	EXPECT_EQ(extent_free(ex, 0x400, 0x10, EX_POOLOK), 0);
	kmem_map = saved;
	extent_destroy(ex);

	EXPECT_THROW(extent_create("tiny", 0, 1, M_DEVBUF, storage, 39, 0), vxhost::Panic);
	EXPECT_THROW(extent_create("odd", 0, 1, M_DEVBUF, nullptr, 8, 0), vxhost::Panic);
}

TEST_F(ExtentTest, WaitingForSpace)
{
	struct extent *ex = extent_create("wait", 0, 0xff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
	ASSERT_EQ(extent_alloc_region(ex, 0x40, 0x40, EX_NOSLEEP), 0);
	// 0x60..0x6f lies inside the allocated 0x40..0x7f. Lack of space gives EAGAIN, where lack of a
	// descriptor gives ENOMEM.
	EXPECT_EQ(extent_alloc_region(ex, 0x60, 0x10, EX_NOSLEEP), EAGAIN);

	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) {
		// Waiters for space sleep on the extent itself, while waiters for a descriptor sleep on
		// the free list, so a free has to wake the matching channel.
		EXPECT_EQ(chan, ex);
		EXPECT_EQ(pri, 0x210);
		EXPECT_STREQ(wmesg, "extnt");
		EXPECT_NE(ex->ex_flags & EXF_SPACE_WANTED, 0);
		EXPECT_EQ(extent_free(ex, 0x40, 0x40, EX_NOSLEEP), 0);
		EXPECT_EQ(vxhost::wakeups().back(), ex);
		return 0;
	});
	EXPECT_EQ(extent_alloc_region(ex, 0x60, 0x10, EX_WAITFORSPACE), 0);
	EXPECT_EQ(ex->ex_flags & EXF_SPACE_WANTED, 0);

	uint32_t r;
	// 0x60..0x6f is still held from the wait above, so these two ranges fill the extent around it.
	ASSERT_EQ(extent_alloc_region(ex, 0, 0x60, EX_NOSLEEP), 0);
	ASSERT_EQ(extent_alloc_region(ex, 0x70, 0x90, EX_NOSLEEP), 0);	// full
	EXPECT_EQ(extent_alloc(ex, 0x10, 1, 0, EX_NOSLEEP, &r), EAGAIN);
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *, int) {
		EXPECT_EQ(pri, 0x310);
		return ERESTART;
	});
	EXPECT_EQ(extent_alloc(ex, 0x10, 1, 0, EX_WAITFORSPACE | EX_SIGNALS, &r), ERESTART);
	vxhost::set_sleep_script([&](const volatile void *, int, const char *, int) {
		EXPECT_EQ(extent_free(ex, 0x80, 0x20, EX_NOSLEEP), 0);
		return 0;
	});
	EXPECT_EQ(extent_alloc(ex, 0x10, 0x10, 0, EX_WAITFORSPACE, &r), 0);
	EXPECT_EQ(r, 0x80u);
	extent_destroy(ex);
}

TEST_F(ExtentTest, NoMergeKeepsRegionsApart)
{
	struct extent *ex = extent_create("nm", 0, 0xff, M_DEVBUF, nullptr, 0, EX_NOMERGE);
	EXPECT_EQ(ex->ex_flags, EXF_NOMERGE);
	ASSERT_EQ(extent_alloc_region(ex, 0, 0x10, EX_NOSLEEP), 0);
	ASSERT_EQ(extent_alloc_region(ex, 0x10, 0x10, EX_NOSLEEP), 0);
	EXPECT_EQ(regions(ex), (Regions{ { 0, 0xf }, { 0x10, 0x1f } }));
	try {
		// Without merging, a free has to name a whole region as it was allocated. 0..7 is only
		// part of 0..0xf, so it is not found, whereas a merging extent would split the region.
		extent_free(ex, 0, 8, EX_NOSLEEP);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "extent_free: region not found");
	}
	EXPECT_EQ(extent_free(ex, 0x10, 0x10, EX_NOSLEEP), 0);
	extent_destroy(ex);
}

TEST_F(ExtentTest, FatalRequests)
{
	struct Case { const char *panic; std::function<void()> call; };
	struct extent *ex = extent_create("bad", 0x100, 0x1ff, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
	uint32_t r;
	// Each call breaks one rule. For example, 0xfffffff0 + 0x20 wraps past 32 bits, 0x1f0 + 0x20
	// ends at 0x20f beyond 0x1ff, and 0x100..0x10f holds 0x10 units but 0x11 are asked for.
	// Nothing is ever allocated in ex, so the free of 0x100 finds no region.
	const Case cases[] = {
		{ "extent_create: name == NULL", [] { extent_create(nullptr, 0, 1, M_DEVBUF, nullptr, 0, 0); } },
		{ "extent_create: end < start", [] { extent_create("x", 2, 1, M_DEVBUF, nullptr, 0, 0); } },
		{ "extent_alloc_region: bad size", [&] { extent_alloc_region(ex, 0x100, 0, 0); } },
		{ "extent_alloc_region: overflow", [&] { extent_alloc_region(ex, 0xfffffff0u, 0x20, 0); } },
		{ "extent_alloc_region: region lies outside extent", [&] { extent_alloc_region(ex, 0x1f0, 0x20, 0); } },
		{ "extent_alloc_subregion: bad subregion", [&] { extent_alloc_subregion1(ex, 0, 0x1ff, 1, 1, 0, 0, 0, &r); } },
		{ "extent_alloc_subregion: bad size", [&] { extent_alloc_subregion1(ex, 0x100, 0x10f, 0x11, 1, 0, 0, 0, &r); } },
		{ "extent_alloc_subregion: bad alignment", [&] { extent_alloc_subregion1(ex, 0x100, 0x1ff, 1, 0, 0, 0, 0, &r); } },
		{ "extent_alloc_subregion: bad boundary", [&] { extent_alloc_subregion1(ex, 0x100, 0x1ff, 0x20, 1, 0, 0x10, 0, &r); } },
		{ "extent_alloc_subregion: NULL result pointer", [&] { extent_alloc_subregion1(ex, 0x100, 0x1ff, 1, 1, 0, 0, 0, nullptr); } },
		{ "extent_free: extent `bad', region not within extent", [&] { extent_free(ex, 0x1f0, 0x20, 0); } },
		{ "extent_free: region not found", [&] { extent_free(ex, 0x100, 0x10, 0); } },
		{ "extent_print: NULL extent", [] { extent_print(nullptr); } },
		{ "extent_destroy: NULL extent", [] { extent_destroy(nullptr); } },
	};
	for (const Case &c : cases) {
		try {
			c.call();
			ADD_FAILURE() << c.panic;
		} catch (const vxhost::Panic &p) {
			EXPECT_STREQ(p.what(), c.panic);
		}
	}
	// The table has already provoked this panic once, so its console output must be cleared before
	// the exact comparison.
	vxhost::console_clear();
	EXPECT_THROW(extent_create("x", 2, 1, M_DEVBUF, nullptr, 0, 0), vxhost::Panic);
	EXPECT_EQ(vxhost::console(), "extent_create: extent `x', start 0x2, end 0x1\n");
	extent_destroy(ex);
}

// ---- Random allocate/free against a model of the allocated numbers. ----

struct Model {
	std::map<uint32_t, uint32_t> used;	/* start -> end, merged */

	// Regions are disjoint and sorted, so the last one starting at or before e also has the
	// highest end of those, and testing it alone is enough. With 0x10..0x1f used, a query for
	// 0x18..0x30 finds that region and 0x1f >= 0x18 gives true.
	bool overlaps(uint32_t s, uint32_t e) const
	{
		auto it = used.upper_bound(e);
		if (it == used.begin())
			return false;
		--it;
		return it->second >= s;
	}
	// The range must not overlap a used one: the caller checks first, since an existing entry with
	// the same start would be overwritten.
	void add(uint32_t s, uint32_t e)
	{
		used[s] = e;
		merge();
	}
	// s..e must lie within a single region, and the map must not be empty. Removing 0x1040..0x107f
	// from 0x1000..0x10ff leaves 0x1000..0x103f and 0x1080..0x10ff.
	void remove(uint32_t s, uint32_t e)
	{
		auto it = --used.upper_bound(s);
		// Copied out because the erase invalidates the iterator.
		uint32_t rs = it->first, re = it->second;
		used.erase(it);
		if (rs < s)
			used[rs] = s - 1;
		if (e < re)
			used[e + 1] = re;
	}
	void merge()
	{
		for (auto it = used.begin(); it != used.end();) {
			auto nx = std::next(it);
			if (nx != used.end() && it->second + 1 == nx->first) {
				// The iterator stays put after a join, so a range that closes a gap is joined with
				// both neighbours in one pass.
				it->second = nx->second;
				used.erase(nx);
			} else {
				++it;
			}
		}
	}
	Regions list() const { return Regions(used.begin(), used.end()); }
};

// Compares the boundary-sized blocks holding the first and last unit, counted from base; a
// boundary of 0 means no limit. With base 0x1000 and boundary 0x200, a size of 0x10 at 0x11f8
// covers offsets 0x1f8 and 0x207, blocks 0 and 1, so it crosses.
bool crosses(uint32_t s, uint32_t size, uint32_t boundary, uint32_t base)
{
	return boundary != 0 && (s - base) / boundary != (s + size - 1 - base) / boundary;
}

TEST_F(ExtentTest, RandomAgainstIntervalModel)
{
	const uint32_t S = 0x1000, E = 0x4fff;
	struct extent *ex = extent_create("rand", S, E, M_DEVBUF, nullptr, 0, EX_NOSLEEP);
	Model m;
	// The fixed seed makes a failing step number reproducible.
	std::mt19937 rng(1114);
	for (int step = 0; step < 3000; step++) {
		// Half the steps allocate anywhere in a subregion, a fifth claim an exact range, and the
		// rest free when something is allocated.
		unsigned op = rng() % 10;
		if (op < 5) {
			uint32_t align = 1u << (rng() % 8);
			uint32_t size = 1 + rng() % 0x180;
			uint32_t boundary = 0, skew = 0;
			if (rng() % 3 == 0) {
				// Gives 0x200, 0x400 or 0x800, above the largest size of 0x180, because a boundary
				// smaller than the size panics.
				boundary = 1u << (9 + rng() % 3);
				if (boundary < align)
					boundary = align;
			} else if (rng() % 2) {
				skew = rng() % align;
			}
			uint32_t sub_s = S + rng() % 0x2000, sub_e = sub_s + size - 1 + rng() % 0x2000;
			if (sub_e > E)
				sub_e = E;
			if (sub_e - sub_s + 1 < size)
				continue;
			int flags = rng() % 2 ? EX_FIRSTFIT : 0;
			uint32_t r = 0;
			int e = extent_alloc_subregion1(ex, sub_s, sub_e, size, align, skew, boundary,
			    flags, &r);
			if (e == 0) {
				ASSERT_GE(r, sub_s);
				ASSERT_LE(r + size - 1, sub_e);
				ASSERT_EQ((r - skew) % align, 0u);
				ASSERT_FALSE(crosses(r, size, boundary, S));
				ASSERT_FALSE(m.overlaps(r, r + size - 1)) << "step " << step;
				m.add(r, r + size - 1);
			} else {
				// A refusal is checked by brute force over the aligned positions in the subregion.
				// The first is the lowest at or above sub_s with the right skew: for sub_s 0x1005,
				// align 8 and skew 2 it is 0x100a. The mask relies on align being a power of two.
				ASSERT_EQ(e, EAGAIN);
				// No placement may have existed.
				for (uint32_t x = ((sub_s - skew + align - 1) & ~(align - 1)) + skew;
				    x + size - 1 <= sub_e; x += align)
					ASSERT_TRUE(m.overlaps(x, x + size - 1) || crosses(x, size, boundary, S))
					    << "missed 0x" << std::hex << x << " step " << std::dec << step;
			}
		} else if (op < 7) {
			uint32_t s = S + rng() % (E - S), size = 1 + rng() % 0x100;
			// A range past the end would panic instead of returning an error.
			if (s + size - 1 > E)
				continue;
			int e = extent_alloc_region(ex, s, size, EX_NOSLEEP);
			ASSERT_EQ(e == 0, !m.overlaps(s, s + size - 1));
			if (e == 0)
				m.add(s, s + size - 1);
		} else if (!m.used.empty()) {
			auto it = m.used.begin();
			std::advance(it, rng() % m.used.size());
			uint32_t len = it->second - it->first + 1;
			// Keeps the freed part inside the chosen region: with len 0x10 and off 0xc, n is 1 to
			// 4.
			uint32_t off = rng() % len, n = 1 + rng() % (len - off);
			uint32_t s = it->first + off;
			ASSERT_EQ(extent_free(ex, s, n, EX_NOSLEEP), 0);
			m.remove(s, s + n - 1);
		}
		ASSERT_EQ(regions(ex), m.list()) << "step " << step;
	}
	extent_destroy(ex);
}

} // namespace

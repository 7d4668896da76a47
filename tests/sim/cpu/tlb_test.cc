#include <gtest/gtest.h>

#include <set>

#include "cpu/tlb.h"

using namespace sim;

namespace {

uint64_t sx(uint32_t v) { return (uint64_t)(int64_t)(int32_t)v; }
uint32_t lo(uint32_t pa, uint32_t flags) { return ((pa >> 12) << 6) | flags; }

class TlbTest : public testing::Test {
protected:
	void SetUp() override
	{
		for (int i = 0; i < Tlb::SIZE; i++)
			t.write(i, 0, sx(0x80000000u + i * 0x2000), 0, 0);
	}
	Tlb t;
};

} // namespace

TEST_F(TlbTest, EvenAndOddPagesOfAPair)
{
	t.write(3, 0, 0x00402000 | 1, lo(0x100000, ENTRYLO_V), lo(0x205000, ENTRYLO_V | ENTRYLO_D));
	TlbHit h = t.lookup(0x00402abc, 1);
	EXPECT_EQ(h.index, 3);
	EXPECT_EQ(h.paddr, 0x100abcu);
	EXPECT_EQ(h.lo & ENTRYLO_D, 0u);
	h = t.lookup(0x00403ffc, 1);
	EXPECT_EQ(h.paddr, 0x205ffcu);
	EXPECT_NE(h.lo & ENTRYLO_D, 0u);
	EXPECT_EQ(t.lookup(0x00404000, 1).index, -1);
	EXPECT_EQ(t.lookup(0x00401ffc, 1).index, -1);
}

TEST_F(TlbTest, AsidAndGlobal)
{
	t.write(1, 0, 0x00600000 | 5, lo(0x1000, ENTRYLO_V), lo(0x2000, ENTRYLO_V));
	EXPECT_EQ(t.match(0x00600000, 5), 1);
	EXPECT_EQ(t.match(0x00600000, 6), -1);
	// Global only when both halves say so.
	t.write(1, 0, 0x00600000 | 5, lo(0x1000, ENTRYLO_V | ENTRYLO_G), lo(0x2000, ENTRYLO_V));
	EXPECT_EQ(t.match(0x00600000, 6), -1);
	EXPECT_FALSE(t.entry(1).global);
	t.write(1, 0, 0x00600000 | 5, lo(0x1000, ENTRYLO_V | ENTRYLO_G), lo(0x2000, ENTRYLO_G));
	EXPECT_EQ(t.match(0x00600000, 6), 1);
	EXPECT_TRUE(t.entry(1).global);
	// The global bit reads back in both halves of a hit.
	EXPECT_NE(t.lookup(0x00601000, 9).lo & ENTRYLO_G, 0u);
}

TEST_F(TlbTest, PageMasks)
{
	struct { uint32_t mask, page; } sizes[] = {
		{0, 0x1000}, {0x6000, 0x4000}, {0x1e000, 0x10000}, {0x7e000, 0x40000},
		{0x1fe000, 0x100000}, {0x7fe000, 0x400000}, {0x1ffe000, 0x1000000},
	};
	for (auto s : sizes) {
		SCOPED_TRACE(s.mask);
		// The VPN2 bits under the mask are ignored on write and on lookup.
		t.write(9, s.mask, sx(0xc0000000u | s.page), lo(0x02000000, ENTRYLO_V),
			lo(0x04000000, ENTRYLO_V));
		TlbHit even = t.lookup(sx(0xc0000000u + s.page - 4), 0);
		TlbHit odd = t.lookup(sx(0xc0000000u + s.page + 8), 0);
		EXPECT_EQ(even.index, 9);
		EXPECT_EQ(even.paddr, 0x02000000u + s.page - 4);
		EXPECT_EQ(odd.paddr, 0x04000000u + 8);
		EXPECT_EQ(odd.page_bytes, s.page);
		EXPECT_EQ(t.lookup(sx(0xc0000000u + 2 * s.page), 0).index, -1);
		EXPECT_EQ(t.entry(9).mask, s.mask);
	}
}

TEST_F(TlbTest, KernelAndUserRegionsDoNotAlias)
{
	t.write(2, 0, sx(0xc0000000u), lo(0x1000, ENTRYLO_V | ENTRYLO_G), lo(0, ENTRYLO_G));
	EXPECT_EQ(t.match(sx(0xc0000000u), 0), 2);
	EXPECT_EQ(t.match(0x00000000, 0), -1);
	EXPECT_EQ(t.match(0x40000000, 0), -1);
}

TEST_F(TlbTest, ConflictsMatchRegardlessOfValidBits)
{
	t.write(4, 0, 0x00900000, lo(0, ENTRYLO_V | ENTRYLO_G), lo(0, ENTRYLO_G));
	EXPECT_EQ(t.conflict(4), -1);
	t.write(5, 0, 0x00900000 | 7, 0, 0);		// invalid, other ASID: the first is global
	EXPECT_EQ(t.conflict(5), 4);
	t.write(4, 0, 0x00900000 | 3, 0, 0);		// neither global, ASIDs differ
	EXPECT_EQ(t.conflict(5), -1);
	t.write(6, 0x1fe000, 0x00800000 | 7, 0, 0);	// a 1 MB pair covering entry 5
	EXPECT_EQ(t.conflict(6), 5);
}

TEST(TlbReset, PoisonedButConsistent)
{
	Tlb t;
	std::set<uint64_t> seen;
	for (int i = 0; i < Tlb::SIZE; i++) {
		const TlbEntry &e = t.entry(i);
		EXPECT_TRUE(e.global);
		EXPECT_NE(e.lo0 & ENTRYLO_V, 0u);
		EXPECT_TRUE(seen.insert(e.hi).second);
		EXPECT_EQ(t.conflict(i), -1);
	}
	// A forgetful kernel's kseg2 accesses land on a physical page nothing decodes, so
	// they fault at once...
	TlbHit h = t.lookup(sx(0xc0000010u), 0x33);
	EXPECT_GE(h.index, 0);
	EXPECT_EQ(h.paddr, 0x1a000010u);
	EXPECT_GE(t.match(0x00000000, 0x44), 0);
	// ...while invalidating entry by entry never collides with what is left.
	for (int i = 0; i < Tlb::SIZE; i++) {
		t.write(i, 0, sx(0x80000000u + i * 0x2000), 0, 0);
		EXPECT_EQ(t.conflict(i), -1);
	}
}

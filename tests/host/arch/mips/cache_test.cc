/*
 * Checks that a processor id and a Config word lead to the expected cache geometry and routine
 * table, and that the routines then issue the expected cache operations. The configuration
 * functions write their results to globals, so a test calls one of them first and then reads the
 * mips_* variables. For the range tests, host_cache_op is defined here and logs each operation and
 * address in g_ops, which run() clears, fills and turns into a list to compare. Panics arrive as
 * C++ exceptions, so the refusal tests catch them and compare their text. The last part looks up
 * processor ids in the CPU table.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine/cache.h"
#include "machine/cpu_table.h"
#include "arch/mips/mips/cache_ops.h"
#include "machine/host.h"

using namespace vx;

namespace {

// One configuration input and the state expected after it. A null sd_wbinv_all means no secondary
// operation may be installed.
struct Geometry {
	const char *what;
	uint32_t prid, config;
	u_int isize, iline, iways, dsize, dline, dways;
	int alias;
	// In the rows, alias_mask holds the way-size bits above a 4 KB page: 16 KB ways give 0x3fff
	// less 0xfff, or 0x3000. A 4 KB way leaves none, hence alias 0. prefer_mask is the whole data
	// cache size less one, not the way size.
	u_int alias_mask, prefer_mask;
	void (*wbinv_range)(vaddr_t, vsize_t);
	void (*wbinv_all)(void);
	void (*sd_wbinv_all)(void);
};

/* Config bits: IC 9-11, DC 6-8, IB 5, DB 4, SC 17 (no secondary), SE 12, SB 22-23. */
const Geometry kGeometries[] = {
	{"R5000 32K/32K 2-way, no secondary", 0x2320, 0x000206f3,
	 32768, 32, 2, 32768, 32, 2, 1, 0x3000, 0x7fff,
	 r5k_pdcache_wbinv_range_32, r5k_pdcache_wbinv_all_32, nullptr},
	{"R4000 8K/8K direct-mapped, 16-byte lines", 0x0400, (1u << 9) | (1u << 6) | (1u << 17),
	 8192, 16, 1, 8192, 16, 1, 1, 0x1000, 0x1fff,
	 r4k_pdcache_wbinv_range_16, r4k_pdcache_wbinv_all_16, nullptr},
	{"R4000 4K/4K direct-mapped: no alias", 0x0400, (1u << 17) | 0x30,
	 4096, 32, 1, 4096, 32, 1, 0, 0, 0xfff,
	 r4k_pdcache_wbinv_range_32, r4k_pdcache_wbinv_all_32, nullptr},
	{"R4600 rev 1 uses its own range routines", 0x2010, 0x000206f3,
	 32768, 32, 2, 32768, 32, 2, 1, 0x3000, 0x7fff,
	 r4600v1_pdcache_wbinv_range_32, r5k_pdcache_wbinv_all_32, nullptr},
	{"R4600 rev 2", 0x2020, 0x000206f3,
	 32768, 32, 2, 32768, 32, 2, 1, 0x3000, 0x7fff,
	 r4600v2_pdcache_wbinv_range_32, r5k_pdcache_wbinv_all_32, nullptr},
	{"R5000 with a disabled secondary (SC clear, SE clear)", 0x2320, 0x000006f3,
	 32768, 32, 2, 32768, 32, 2, 1, 0x3000, 0x7fff,
	 r5k_pdcache_wbinv_range_32, r5k_pdcache_wbinv_all_32, nullptr},
};

// Fixture for the TEST_P case only. The plain TEST cases below share the suite name but not this
// class, and the parameterised ones are listed under Table/CacheConfig.
class CacheConfig : public ::testing::TestWithParam<Geometry> {};

TEST_P(CacheConfig, GeometryAndRoutines)
{
	const Geometry &g = GetParam();
	mips_config_cache_for(g.prid, g.config);
	EXPECT_EQ(mips_picache_size, g.isize);
	EXPECT_EQ(mips_picache_line_size, g.iline);
	EXPECT_EQ(mips_picache_ways, g.iways);
	EXPECT_EQ(mips_pdcache_size, g.dsize);
	EXPECT_EQ(mips_pdcache_line_size, g.dline);
	EXPECT_EQ(mips_pdcache_ways, g.dways);
	// Way values are derived from size and ways, so 32768 bytes in 2 ways must give 16384 and mask
	// 0x3fff.
	EXPECT_EQ(mips_pdcache_way_size, g.dsize / g.dways);
	EXPECT_EQ(mips_pdcache_way_mask, g.dsize / g.dways - 1);
	EXPECT_EQ(mips_cache_virtual_alias, g.alias);
	EXPECT_EQ(mips_cache_alias_mask, g.alias_mask);
	EXPECT_EQ(mips_cache_prefer_mask, g.prefer_mask);
	EXPECT_EQ(mips_dcache_align, g.dline);
	EXPECT_EQ(mips_cache_ops.pdcache_wbinv_range, g.wbinv_range);
	EXPECT_EQ(mips_cache_ops.pdcache_wbinv_all, g.wbinv_all);
	EXPECT_EQ(mips_cache_ops.sdcache_wbinv_all, g.sd_wbinv_all);
	EXPECT_EQ(mips_cache_ops.sdcache_wbinv_range, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, CacheConfig, ::testing::ValuesIn(kGeometries));

TEST(CacheConfig, UnsupportedPrimaryPanics)
{
	try {
		// The implementation is bits 8-15 of the id, so 0x5500 must be reported as 0x55.
		mips_config_cache_for(0x5500, 0x000206f3);
		FAIL() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "can't handle primary cache on impl 0x55");
	}
}

TEST(CacheConfig, NonLegacyCompanyLeavesTableEmptyAndPanics)
{
	try {
		// Bits 16-23 hold company 1 here. The panic expected is the one for a missing operation,
		// not the one that names an unsupported implementation.
		mips_config_cache_for(0x00018000, 0);
		FAIL() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "no icache_sync_all cache op");
	}
}

TEST(CacheConfig, R5000SecondaryLineSizeDecoded)
{
	// The decoder is called directly here, so the way count that full configuration would have set
	// is supplied by hand.
	mips_pdcache_ways = 2;
	// The line size is 16 shifted left by SB, so SB 3 gives 16 << 3 = 128.
	mips3_decode_cache_config(0x00e016f3, 0x2320, 4096);	/* SE set, SB = 3, split */
	EXPECT_EQ(mips_sdcache_line_size, 128u);
	EXPECT_EQ(mips_scache_unified, 0);
}

TEST(CacheConfig, R5000SecondarySizedFromConfig)
{
	/* SC clear, SE set, size field (bits 20-21) 1: 1 MB, direct-mapped, 32-byte lines. */
	mips_config_cache_for(0x2320, 0x005016f3);
	// The size is 512 KB shifted left by the field, so 1 gives 1 MB, and SB 1 gives the 32-byte
	// line.
	EXPECT_EQ(mips_sdcache_size, 1048576u);
	EXPECT_EQ(mips_sdcache_ways, 1u);
	EXPECT_EQ(mips_sdcache_way_size, 1048576u);
	EXPECT_EQ(mips_sdcache_way_mask, 1048575u);
	EXPECT_EQ(mips_sdcache_line_size, 32u);
	EXPECT_EQ(mips_sdcache_write_through, 1);
	EXPECT_EQ(mips_cache_ops.sdcache_wbinv_all, r5k_sdcache_wbinv_all);
	EXPECT_EQ(mips_cache_ops.sdcache_wbinv_range, r5k_sdcache_wbinv_range);
	// A write-through secondary holds no dirty data, so plain invalidation can share the
	// write-back routine.
	EXPECT_EQ(mips_cache_ops.sdcache_inv_range, r5k_sdcache_wbinv_range);

	// Size fields 0, 2 and 3, which together with 1 above cover the two-bit field.
	const struct { uint32_t config; u_int size; } sizes[] = {
		{0x004016f3, 512u << 10}, {0x006016f3, 2u << 20}, {0x007016f3, 4u << 20},
	};
	for (const auto &c : sizes) {
		mips_config_cache_for(0x2320, c.config);
		EXPECT_EQ(mips_sdcache_size, c.size) << std::hex << c.config;
	}
}

TEST(CacheConfig, R4000SecondaryRefused)
{
	/* R4000SC: 8 KB primaries, secondary present (SC clear) with 32-byte lines. */
	for (uint32_t prid : {0x0400u, 0x2020u}) {
		// SC clear is enough for a refusal on these two implementations, while the R5000 row with
		// SC and SE clear is configured as having no secondary.
		try {
			mips_config_cache_for(prid, prid == 0x0400 ? 0x00400240u : 0x004006f3u);
			FAIL() << "no refusal for " << std::hex << prid;
		} catch (const vxhost::Panic &p) {
			// The implementation is printed in hex without padding, so 0x04 appears as 4.
			std::string want = std::string("secondary cache on impl 0x") +
			    (prid == 0x0400 ? "4" : "20") +
			    ": its size is not in Config; run with the secondary cache disabled";
			EXPECT_EQ(p.what(), want);
		}
	}
}

/* What the cache routines hand the cache instruction, in order. */
std::vector<std::pair<int, unsigned long>> g_ops;

} // namespace

namespace vx {
// The cache routines link against this definition, so it must sit in vx, outside the unnamed
// namespace.
void host_cache_op(int op, unsigned long va) { g_ops.emplace_back(op, va); }
}

namespace {

struct Range {
	const char *what;
	void (*fn)(vaddr_t, vsize_t);
	vaddr_t va;
	vsize_t len;
	int op;
	std::vector<unsigned long> lines;
};

// Logs one call of fn and returns the addresses in issue order. The operation code is checked on
// each entry, so callers compare addresses only.
std::vector<unsigned long> run(void (*fn)(vaddr_t, vsize_t), vaddr_t va, vsize_t len, int op)
{
	g_ops.clear();
	fn(va, len);
	std::vector<unsigned long> v;
	for (auto &o : g_ops) {
		EXPECT_EQ(o.first, op);
		v.push_back(o.second);
	}
	return v;
}

std::vector<unsigned long> lines(unsigned long from, unsigned n, unsigned step)
{
	std::vector<unsigned long> v;
	for (unsigned i = 0; i < n; i++)
		v.push_back(from + i * step);
	return v;
}

TEST(CacheRanges, HitRangesCoverEveryTouchedLineOnce)
{
	mips_config_cache_for(0x2320, 0x000206f3);
	const Range cases[] = {
		{"inside one line", r5k_pdcache_wbinv_range_32, 0x80001004, 8, 0x15, {0x80001000}},
		{"empty at a line start", r5k_pdcache_wbinv_range_32, 0x80001020, 0, 0x15, {}},
		{"last byte of a line", r5k_pdcache_wb_range_32, 0x8000101f, 1, 0x19, {0x80001000}},
		{"straddles two lines", r5k_pdcache_inv_range_32, 0x8000101f, 2, 0x11,
		 {0x80001000, 0x80001020}},
		{"ends on a line boundary", r4k_pdcache_wbinv_range_16, 0x80001008, 0x18, 0x15,
		 {0x80001000, 0x80001010}},
		{"33 lines: one unrolled block and one more", r5k_pdcache_wbinv_range_32,
		 0x80002000, 33 * 32, 0x15, lines(0x80002000, 33, 32)},
		{"64 lines unaligned: 65 touched", r4k_pdcache_wb_range_16, 0x80003008, 64 * 16, 0x19,
		 lines(0x80003000, 65, 16)},
	};
	for (const Range &c : cases)
		EXPECT_EQ(run(c.fn, c.va, c.len, c.op), c.lines) << c.what;
}

TEST(CacheRanges, IndexRangesFoldTheAddressIntoTheCache)
{
	/* R5000: 32 KB two-way data cache, 16 KB ways; every line in both ways. */
	mips_config_cache_for(0x2320, 0x000206f3);
	EXPECT_EQ(run(r5k_pdcache_wbinv_range_index_32, 0xc0045010, 0x20, 0x01),
	    (std::vector<unsigned long>{0x80001000, 0x80005000, 0x80001020, 0x80005020}));
	std::vector<unsigned long> want;
	for (unsigned i = 0; i < 17; i++) {
		want.push_back(0x80000000 + i * 32);
		want.push_back(0x80004000 + i * 32);
	}
	EXPECT_EQ(run(r5k_pdcache_wbinv_range_index_32, 0x00004000, 17 * 32, 0x01), want);

	/* R4000 8 KB direct-mapped: KSEG0 | (address & 8191). */
	mips_config_cache_for(0x0400, (1u << 9) | (1u << 6) | (1u << 17));
	EXPECT_EQ(run(r4k_pdcache_wbinv_range_index_16, 0x7fff3ff8, 0x10, 0x01),
	    (std::vector<unsigned long>{0x80001ff0, 0x80002000}));
}

TEST(CacheRanges, WholeCacheAndSecondaryPages)
{
	mips_config_cache_for(0x2320, 0x000206f3);
	// The lambda only adapts a routine without arguments to the signature run() takes. Stepping
	// through 32 KB reaches both 16 KB ways.
	EXPECT_EQ(run([](vaddr_t, vsize_t) { r5k_pdcache_wbinv_all_32(); }, 0, 0, 0x01),
	    lines(0x80000000, 32768 / 32, 32));
	/* The R5000 secondary is invalidated a page at a time over the pages touched. */
	mips_config_cache_for(0x2320, 0x004016f3);
	EXPECT_EQ(run(r5k_sdcache_wbinv_range, 0x80000ff0, 0x20, 0x17),
	    (std::vector<unsigned long>{0x80000000, 0x80001000}));
	EXPECT_EQ(run([](vaddr_t, vsize_t) { r5k_sdcache_wbinv_all(); }, 0, 0, 0x17),
	    lines(0x80000000, (512 << 10) / 4096, 4096));
}

struct Id { uint32_t prid; const char *name; int isa; int ntlb; };
// The ids hold options in bits 24-31, company in 16-23, implementation in 8-15 and revision in
// 0-7. 0x2d22 and 0x2d10 differ only in revision and must reach different rows.
const Id kIds[] = {
	{0x00002320, "MIPS R5000 CPU", CPU_ARCH_MIPS4, 48},
	{0x00000440, "MIPS R4400 CPU", CPU_ARCH_MIPS3, 48},
	{0x00000422, "MIPS R4000 CPU", CPU_ARCH_MIPS3, 48},
	{0x00002810, "QED RM5200 CPU", CPU_ARCH_MIPS4, 48},
	{0x00000230, "MIPS R3000A CPU", CPU_ARCH_MIPS1, 64},
	{0x00000231, "LSI Logic R3000 derivative", CPU_ARCH_MIPS1, 64},
	{0x00002d22, "Toshiba TX4927 CPU", CPU_ARCH_MIPS3, 48},
	{0x00002d10, "Toshiba TX4900 CPU", CPU_ARCH_MIPS3, 48},
	{0x02030301, "Au1100 (Rev 1 core)", CPU_ARCH_MIPSx, -1},
};

TEST(CpuTable, FirstMatchingRow)
{
	for (const Id &id : kIds) {
		const pridtab *t = mips_cpu_lookup(id.prid);
		ASSERT_NE(t, nullptr) << std::hex << id.prid;
		EXPECT_STREQ(t->cpu_name, id.name) << std::hex << id.prid;
		EXPECT_EQ(t->cpu_isa, id.isa);
		EXPECT_EQ(t->cpu_ntlb, id.ntlb);
	}
	EXPECT_EQ(mips_cpu_lookup(0x00007700), nullptr);
	/* An R4000 revision the table does not list is not supported. */
	EXPECT_EQ(mips_cpu_lookup(0x00000410), nullptr);
}

} // namespace

#include <gtest/gtest.h>

#include "machine/pmap.h"

using namespace vx;

namespace {

TEST(PmapLayout, KernelPageTableSize)
{
	/*
	 * 64 MB board: a 15% buffer cache of 2445 pages (10014720 bytes), 1024 windows of
	 * 8 KB, 532 processes, 4096 malloc pages, 1024 shared-memory pages:
	 * (10014720 + 8388608 + 21495808) / 4096 = 9741, + 1064 + 4096 + 1024 + 20000.
	 */
	EXPECT_EQ(pmap_sysmap_pages(10014720, 8388608, 532, 4096, 1024), 35925u);
	/* Nothing but the fixed maps: 21495808 / 4096 = 5248, + 20000. */
	EXPECT_EQ(pmap_sysmap_pages(0, 0, 0, 0, 0), 25248u);
	/* The byte terms are added before the shift: two half pages make one entry. */
	EXPECT_EQ(pmap_sysmap_pages(2048, 2048, 0, 0, 0), 25249u);
	EXPECT_EQ(pmap_sysmap_pages(4095, 0, 0, 0, 0), 25248u);
}

TEST(PmapLayout, KernelAndUserIndexes)
{
	EXPECT_EQ(sysmap_index(0xc0000000), 0u);
	EXPECT_EQ(sysmap_index(0xc0001fff), 1u);
	EXPECT_EQ(sysmap_index(0xc0400000), 1024u);
	/* 4 MB segments; the even/odd entry pair of an 8 KB double page is adjacent. */
	EXPECT_EQ(pmap_segtab_index(0x00000000), 0u);
	EXPECT_EQ(pmap_segtab_index(0x7fffffff), 511u);
	EXPECT_EQ(pmap_pte_pair_index(0x00400000), 0u);
	EXPECT_EQ(pmap_pte_pair_index(0x00002000), 2u);
	EXPECT_EQ(pmap_pte_pair_index(0x00003000), 2u);
	EXPECT_EQ(pmap_pte_pair_index(0x003fe000), 1022u);
}

} // namespace

#include <gtest/gtest.h>

#include "machine/pmap.h"

using namespace vx;

namespace {

TEST(PmapLayout, KernelPageTableSize)
{
	/* 64 MB board: 15% buffer cache of 16383 pages, 1024 windows of 8 KB, 532 processes. */
	u_long buf = (16383ul / 100) * 15 * 4096;
	EXPECT_EQ(pmap_sysmap_pages(buf, 1024ul << 13, 532, 4096, 1024),
	    ((buf + (1024ul << 13) + 0x1480000) >> 12) + 2 * 532 + 4096 + 1024 + 20000);
	EXPECT_EQ(pmap_sysmap_pages(0, 0, 0, 0, 0), (0x1480000u >> 12) + 20000);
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

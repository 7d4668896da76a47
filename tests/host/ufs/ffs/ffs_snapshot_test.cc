// A snapshot's pointers over both widths: UFS1 values above 2^31 stay positive, and a
// store touches only its own entry.
#include <gtest/gtest.h>

#include <cstring>

#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"

using namespace vx;

namespace {

// Gives the pointer accessors just what they need: an inode whose i_mount leads to the flavour and
// whose i_ondisk leads to a zeroed dinode. The inode points into its own siblings, so a copied
// Snap would still refer to the original.
struct Snap {
	struct ufsmount um;
	struct inode ip;
	union dinode_copy din;
	explicit Snap(int flavour)
	{
		std::memset((void *)&um, 0, sizeof um);
		std::memset((void *)&ip, 0, sizeof ip);
		std::memset((void *)&din, 0, sizeof din);
		um.um_flavour = flavour;
		ip.i_mount = &um;
		ip.i_ondisk = &din;
	}
};

TEST(SnapshotPointers, BothWidths)
{
	struct Case {
		int flavour;
		uint64_t value, want;
	};
	// Read back through a signed 32-bit field, 0xfffffff8 would be -8 and widen to
	// 0xfffffffffffffff8; the 64-bit want catches that.
	const Case cases[] = {
	    {1, 1, 1}, {1, 2, 2}, {1, 0x80000000u, 0x80000000u}, {1, 0xfffffff8u, 0xfffffff8u},
	    {2, 2, 2}, {2, 0x80000000u, 0x80000000u}, {2, 0x123456789abcull, 0x123456789abcull},
	};
	for (const Case &c : cases) {
		Snap s(c.flavour);
		snapshot_direct_set(&s.ip, 5, c.value);
		EXPECT_EQ(snapshot_direct_get(&s.ip, 5), c.want) << c.flavour << " " << c.value;
		EXPECT_EQ(snapshot_direct_get(&s.ip, 4), 0u);
		EXPECT_EQ(snapshot_direct_get(&s.ip, 6), 0u);
		// The on-disk field holds the value at its width.
		if (c.flavour == 1)
			EXPECT_EQ((uint32_t)s.din.d1.dn_direct[5], (uint32_t)c.value);
		else
			EXPECT_EQ((uint64_t)s.din.d2.dn_direct[5], c.value);

		uint8_t block[64];
		// Any changed 0xee betrays a stray store. Entry 3 covers bytes 12 to 15 at UFS1 width and
		// 24 to 31 at UFS2 width.
		std::memset(block, 0xee, sizeof block);
		snapshot_indirect_set(&s.ip, block, 3, c.value);
		EXPECT_EQ(snapshot_indirect_get(&s.ip, block, 3), c.want);
		size_t width = c.flavour == 1 ? 4 : 8;
		for (size_t b = 0; b < sizeof block; b++)
			if (b < 3 * width || b >= 4 * width) {
				EXPECT_EQ(block[b], 0xee) << "byte " << b << " of flavour " << c.flavour;
			}
		// Shifting out the low byte first pins the stored entry to little-endian order.
		uint8_t le[8];
		for (size_t k = 0; k < width; k++)
			le[k] = (uint8_t)(c.value >> (8 * k));
		EXPECT_EQ(std::memcmp(block + 3 * width, le, width), 0);
	}
}

} // namespace

// The kernel's view of the on-disk format: the fragment tables and accounting against a
// brute-force count, the block tests, and the superblock's search tests and geometry
// check read from images the project's own builder made (whose layout header is
// separate, so both sides are checked against each other).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ffs_build.h"
#include "machine/host.h"
#include "ufs/ffs/fs.h"

using namespace vx;

namespace {

// Maximal runs of exactly k free fragments in the low f bits, counted the slow way.
std::vector<int>
brute_runs(int map, int f)
{
	// Indexed by run length, so runs of 1 to 8 use slots 1 to 8 and slot 0 stays zero.
	std::vector<int> c(9, 0);
	int run = 0;
	// The loop goes one step past the last bit, so a run that reaches bit f - 1 is closed and
	// counted too. With map 0x0b and f 4, bits 0 and 1 give c[2] = 1 and bit 3 gives c[1] = 1.
	// Bits from f upwards are ignored.
	for (int i = 0; i <= f; i++) {
		if (i < f && (map >> i & 1))
			run++;
		else {
			if (run)
				c[run]++;
			run = 0;
		}
	}
	return c;
}

// Fills in only the two fields that the fragment and block routines are tested with here;
// everything else is zero, so the result is no use for the geometry check.
struct superblock
fs_with(int fpb)
{
	struct superblock fs;
	memset(&fs, 0, sizeof fs);
	fs.fs_frags_per_block = fpb;
	// The base-2 logarithm of fpb: 8 gives 3, 4 gives 2, 2 gives 1, and 1 gives 0.
	fs.fs_fragshift = fpb == 8 ? 3 : fpb == 4 ? 2 : fpb == 2 ? 1 : 0;
	return fs;
}

} // namespace

TEST(FfsFormat, FragmentTablesFollowTheirRule)
{
	// fragtbl[f][byte] has bit k + f - 1 (f < 8) or k - 1 (f = 8) exactly when some
	// block of f bits of the byte holds a maximal free run of k.
	for (int f : {1, 2, 4, 8})
		for (int byte = 0; byte < 256; byte++) {
			std::vector<bool> want(8, false);
			for (int start = 0; start < 8; start += f) {
				// Shifting moves the block that begins at bit start into the low f bits, the only
				// ones brute_runs looks at.
				std::vector<int> r = brute_runs(byte >> start, f);
				for (int k = 1; k <= f; k++)
					if (r[k])
						want[f == 8 ? k - 1 : k + f - 1] = true;
			}
			// Only the bits belonging to this f are compared. Block sizes 1, 2 and 4 use bit 1,
			// bits 2 to 3 and bits 4 to 7, so a table byte may also carry answers for the other
			// sizes.
			for (int k = 1; k <= f; k++) {
				int bit = f == 8 ? k - 1 : k + f - 1;
				EXPECT_EQ((fragtbl[f][byte] >> bit & 1) != 0, (bool)want[bit])
				    << "f " << f << " byte " << byte << " k " << k;
			}
		}
	EXPECT_EQ(fragtbl124[0], 0);
	// Byte 1 has a run of one at each small block size: bit 1 for f 1, bit 2 for f 2 and bit 4 for
	// f 4, and 2 + 4 + 16 = 22.
	EXPECT_EQ(fragtbl124[1], 22);
	EXPECT_EQ(fragtbl124[3], 42);
	// Byte 15 fills whole blocks at each small size: bit 1 for f 1, bit 3 for f 2 and bit 7 for f
	// 4, and 2 + 8 + 128 = 138.
	EXPECT_EQ(fragtbl124[15], 138);
	EXPECT_EQ(fragtbl8[3], 2);
	EXPECT_EQ(fragtbl8[7], 4);
	// Byte 11 is binary 1011, with one run of two and one run of one, so bits 1 and 0 are set.
	EXPECT_EQ(fragtbl8[11], 3);
	EXPECT_EQ(fragtbl8[255], 128);
	EXPECT_EQ(fragtbl[3], nullptr);
	// The two masks fit together: 510 is eight ones in bits 1 to 8, and 1023 adds one border bit
	// on each side.
	EXPECT_EQ(around[8], 1023);
	EXPECT_EQ(inside[8], 510);
}

TEST(FfsFormat, FragacctCountsExactRuns)
{
	for (int f : {1, 2, 4, 8}) {
		struct superblock fs = fs_with(f);
		// Goes through every pattern a block of f fragments can have, the empty and the completely
		// free one included.
		for (int map = 0; map < (1 << f); map++) {
			int32_t counts[9] = {0};
			ffs_fragacct(&fs, map, counts, +1);
			std::vector<int> want = brute_runs(map, f);
			// The comparison stops below f because brute_runs does count a fully free block as a
			// run of f, while ffs_fragacct leaves it out.
			for (int k = 1; k < f; k++)
				EXPECT_EQ(counts[k], want[k]) << "f " << f << " map " << map << " k " << k;
			EXPECT_EQ(counts[f], 0); // a whole free block is no fragment run
			int32_t back[9] = {0};
			// Negative accounting of the same map has to give the exact opposite, so that removing
			// and re-adding a block's runs cancels out.
			ffs_fragacct(&fs, map, back, -1);
			for (int k = 1; k < f; k++)
				EXPECT_EQ(back[k], -want[k]);
		}
	}
	struct superblock fs = fs_with(8);
	int32_t c[9] = {0};
	ffs_fragacct(&fs, 0x0b, c, +1);
	EXPECT_EQ(c[1], 1);
	EXPECT_EQ(c[2], 1);
	int32_t none[9] = {0};
	ffs_fragacct(&fs, 0xff, none, +1);
	for (int k = 0; k < 9; k++)
		EXPECT_EQ(none[k], 0);
}

TEST(FfsFormat, BlockTests)
{
	struct superblock fs = fs_with(4);
	// At four fragments to a block each byte holds two blocks: block 0 in the low half, all zero
	// and so fully allocated, and block 1 in the high half, all ones and so fully free.
	uint8_t map[4] = {0xf0, 0, 0, 0};
	EXPECT_EQ(ffs_isblock(&fs, map, 1), 1);
	EXPECT_EQ(ffs_isblock(&fs, map, 0), 0);
	EXPECT_EQ(ffs_isfreeblock(&fs, map, 0), 1);
	for (int f : {1, 2, 4, 8}) {
		struct superblock g = fs_with(f);
		// The four map bytes hold 32 fragments, so there are 32 / f blocks, and each gets a fresh
		// copy of the map.
		for (int h = 0; h < 32 / f; h++) {
			// A mix of ones and zeros around each block, so a store that spills over shows whether
			// it sets or clears bits.
			uint8_t m[4] = {0x5a, 0xa5, 0x3c, 0xc3};
			ffs_setblock(&g, m, h);
			EXPECT_EQ(ffs_isblock(&g, m, h), 1) << f << " " << h;
			ffs_clrblock(&g, m, h);
			EXPECT_EQ(ffs_isfreeblock(&g, m, h), 1) << f << " " << h;
			EXPECT_EQ(ffs_isblock(&g, m, h), f == 0 ? 1 : 0);
			// The neighbouring bits are untouched.
			uint8_t ref[4] = {0x5a, 0xa5, 0x3c, 0xc3};
			for (int bit = 0; bit < 32; bit++)
				if (bit / f != h) {
					EXPECT_EQ(m[bit / 8] >> (bit % 8) & 1, ref[bit / 8] >> (bit % 8) & 1);
				}
		}
	}
	struct superblock bad = fs_with(8);
	// A shift of 4 would mean 16 fragments to a block, outside the 0 to 3 that fs_with produces;
	// each routine has to refuse it by name.
	bad.fs_fragshift = 4;
	uint8_t m[4] = {0};
	// The closures hold bad and m by reference, so both must stay in scope until the loop below
	// has run.
	struct Row {
		std::function<void()> call;
		const char *msg;
	} rows[] = {
	    {[&] { ffs_isblock(&bad, m, 0); }, "ffs_isblock: unknown fs_fragshift 4"},
	    {[&] { ffs_isfreeblock(&bad, m, 0); }, "ffs_isfreeblock: unknown fs_fragshift 4"},
	    {[&] { ffs_clrblock(&bad, m, 0); }, "ffs_clrblock: unknown fs_fragshift 4"},
	    {[&] { ffs_setblock(&bad, m, 0); }, "ffs_setblock: unknown fs_fragshift 4"},
	};
	for (auto &r : rows) {
		// On the host a kernel panic arrives as a C++ exception. A call that simply returns
		// reaches ADD_FAILURE, and the message is matched as a substring so that text around it
		// does not matter.
		try {
			r.call();
			ADD_FAILURE() << "no panic: " << r.msg;
		} catch (const vxhost::Panic &p) {
			EXPECT_NE(std::string(p.what()).find(r.msg), std::string::npos) << p.what();
		}
	}
}

namespace {

// Builds a 4 MiB image holding the root and one directory, split into groups of 2048 fragments.
// The set callback runs after the defaults and can override any of them. A failed build is
// recorded as a test failure, and the buffer is still returned.
std::vector<uint8_t>
image(bool ufs2, std::function<void(ffstool::BuildParams &)> set = nullptr)
{
	ffstool::BuildParams p;
	p.ufs2 = ufs2;
	p.image_size = 4 << 20;
	p.frags_per_cg = 2048;
	p.inodes_per_cg = 256;
	if (set)
		set(p);
	std::vector<ffstool::Entry> t;
	ffstool::Entry d;
	d.path = "/d";
	d.type = 'd';
	d.perm = 0700;
	t.push_back(d);
	std::vector<uint8_t> img;
	std::string why;
	EXPECT_TRUE(ffstool::build_image(p, t, img, nullptr, why)) << why;
	return img;
}

// The kernel's search over an image: the first candidate whose tests pass.
int64_t
search(const std::vector<uint8_t> &img, enum ufs_flavour &fl)
{
	// The candidate list ends with -1. A result of -2 means that a candidate would reach past the
	// image, and -1 that all were read and refused; the size test has to come before the pointer
	// is formed.
	for (int i = 0; sblock_try[i] != -1; i++) {
		int64_t c = sblock_try[i];
		if (c + SBLOCKSIZE > (int64_t)img.size())
			return -2;
		if (ffs_sb_candidate(img.data() + c, c, &fl) == 0)
			return c;
	}
	return -1;
}

// Works on a copy, so a test can change fields without touching the image and has to write the
// struct back when the search should see the change.
struct superblock
sb_of(const std::vector<uint8_t> &img, int64_t at)
{
	struct superblock fs;
	memcpy(&fs, img.data() + at, sizeof fs);
	return fs;
}

} // namespace

TEST(FfsFormat, SearchFindsBuilderImages)
{
	enum ufs_flavour fl;
	std::vector<uint8_t> u2 = image(true);
	EXPECT_EQ(search(u2, fl), 65536);
	EXPECT_EQ(fl, UFS2);
	std::vector<uint8_t> u1 = image(false);
	EXPECT_EQ(search(u1, fl), 8192);
	EXPECT_EQ(fl, UFS1);

	// An old UFS1 superblock at 65536 is skipped; at 8192 it is the primary.
	std::vector<uint8_t> old = u1;
	old[8192 + 211] = 0;
	EXPECT_EQ(search(old, fl), 8192);
	std::vector<uint8_t> moved(old.size(), 0);
	// Only the superblock's 2048 bytes are moved; the rest of the image is zero, so nothing else
	// can be taken for a superblock.
	std::copy(old.begin() + 8192, old.begin() + 8192 + 2048, moved.begin() + 65536);
	EXPECT_EQ(search(moved, fl), -1);
	// A copy whose recorded location differs is no primary.
	std::vector<uint8_t> alt = u2;
	struct superblock fs = sb_of(alt, 65536);
	// Nothing but the recorded location changes, so the refusal can come only from comparing it
	// with the place the copy was read from.
	fs.fs_sb_location = 262144;
	memcpy(alt.data() + 65536, &fs, sizeof fs);
	EXPECT_EQ(search(alt, fl), -1);
	// fs_sb_size bounds.
	for (auto [size, ok] : {std::pair{1375, false}, {1376, true}, {65536, true}, {65537, false}}) {
		std::vector<uint8_t> s = u2;
		struct superblock f2 = sb_of(s, 65536);
		f2.fs_sb_size = size;
		memcpy(s.data() + 65536, &f2, sizeof f2);
		EXPECT_EQ(search(s, fl), ok ? 65536 : -1) << size;
	}
}

// The kernel's records and arithmetic find what the builder wrote where it wrote it.
TEST(FfsFormat, RecordsAgreeWithTheBuilder)
{
	for (bool ufs2 : {false, true}) {
		std::vector<uint8_t> img = image(ufs2);
		int64_t at = ufs2 ? 65536 : 8192;
		struct superblock fs = sb_of(img, at);
		const char *field = nullptr;
		// The second argument is the partition's size in fragments, so the byte count is divided
		// by the fragment size.
		EXPECT_EQ(ffs_check_geometry(&fs, (int64_t)img.size() / fs.fs_frag_size, &field), 0)
		    << (field ? field : "");
		EXPECT_EQ(fs.fs_cg_count, 2);
		// The root and "/d".
		EXPECT_EQ(fs.fs_totals[FS_TOTAL_DIRS], 2);
		EXPECT_EQ(fs.fs_frags_per_cg, 2048);
		// Group 1's header.
		const struct cylinder_group *cg = (const struct cylinder_group *)(img.data() +
		    fs_cg_block(&fs, 1) * fs.fs_frag_size);
		EXPECT_TRUE(cg_header_valid(cg, fs.fs_cg_size));
		EXPECT_EQ(cg->cg_index, 1);
		EXPECT_EQ(cg->cg_inode_count, 256);
		// The summary area's record of group 0 matches its header.
		const struct summary_record *sum = (const struct summary_record *)(img.data() +
		    fs.fs_summary_addr * fs.fs_frag_size);
		const struct cylinder_group *cg0 = (const struct cylinder_group *)(img.data() +
		    fs_cg_block(&fs, 0) * fs.fs_frag_size);
		// The summary area is an array of records by group number, so its first record is group
		// 0's.
		EXPECT_EQ(memcmp(sum, &cg0->cg_summary, sizeof *sum), 0);
		// Inode 2 is the root, inode 3 the directory "d".
		uint32_t dsize = ufs2 ? 256 : 128;
		for (uint32_t n : {2u, 3u}) {
			const uint8_t *di = img.data() + fs_inode_block(&fs, n) * fs.fs_frag_size +
			    fs_inode_offset(&fs, n, dsize);
			uint16_t mode;
			// Both dinode layouts begin with the 16-bit mode, so it can be read before the flavour
			// is considered.
			memcpy(&mode, di, 2);
			EXPECT_EQ(mode, n == 2 ? 040755 : 040700) << n;
			if (ufs2) {
				const struct ufs2_dinode *d = (const struct ufs2_dinode *)di;
				EXPECT_EQ(d->dn_size, 512u);
				// A 512-byte directory still takes a whole fragment: the length of its block 0 is
				// rounded up to 1024.
				EXPECT_EQ(fs_blk_len(&fs, d->dn_size, 0), 1024);
			} else {
				const struct ufs1_dinode *d = (const struct ufs1_dinode *)di;
				EXPECT_EQ(d->dn_size, 512u);
				// The root is named by its own "." and ".." and by the ".." in "/d", which makes
				// three; "/d" has its entry in the root and its own ".".
				EXPECT_EQ(d->dn_links, n == 2 ? 3 : 2);
			}
		}
		if (ufs2) {
			// Inode 2 lies after two 256-byte inodes in its block.
			EXPECT_EQ(fs_inode_offset(&fs, 2, 256), 512u);
		}
		EXPECT_EQ(ffs_inline_symlink_max(&fs), ufs2 ? 120 : 60);
	}
}

TEST(FfsFormat, GeometryCheckNamesTheField)
{
	// Each patch spoils a good superblock, and the row names the field the check must blame, which
	// is not always the one patched. Totals of 2048 and 4097 fragments do not agree with two
	// groups of 2048. A total of 2148 does, but leaves the last group only 100 fragments, and
	// fs_cg_inode_frag is reported. The order of the checks is therefore part of what is tested.
	struct Row {
		const char *field;
		std::function<void(struct superblock &)> patch;
	} rows[] = {
	    {"fs_block_size", [](auto &f) { f.fs_block_size = 2048; }},
	    {"fs_block_size", [](auto &f) { f.fs_block_size = 131072; }},
	    {"fs_block_size", [](auto &f) { f.fs_block_size = 12288; }},
	    {"fs_frags_per_block", [](auto &f) { f.fs_frags_per_block = 16; }},
	    {"fs_frag_size", [](auto &f) { f.fs_frag_size = 2048; }},
	    {"fs_block_shift", [](auto &f) { f.fs_block_shift = 12; }},
	    {"fs_frag_size_shift", [](auto &f) { f.fs_frag_size_shift = 9; }},
	    {"fs_block_mask", [](auto &f) { f.fs_block_mask = -4096; }},
	    {"fs_frag_mask", [](auto &f) { f.fs_frag_mask = -512; }},
	    {"fs_fragshift", [](auto &f) { f.fs_fragshift = 4; }},
	    {"fs_frag_to_dev_shift", [](auto &f) { f.fs_frag_to_dev_shift = 3; }},
	    {"fs_block_offset_mask", [](auto &f) { f.fs_block_offset_mask = 4095; }},
	    {"fs_inodes_per_block", [](auto &f) { f.fs_inodes_per_block = 7; }},
	    {"fs_ptrs_per_block", [](auto &f) { f.fs_ptrs_per_block = 1; }},
	    {"fs_cg_size", [](auto &f) { f.fs_cg_size = 8193; }},
	    {"fs_cg_size", [](auto &f) { f.fs_cg_size = 0; }},
	    {"fs_inodes_per_cg", [](auto &f) { f.fs_inodes_per_cg = 0; }},
	    {"fs_inodes_per_cg", [](auto &f) { f.fs_inodes_per_cg = 250; }},
	    {"fs_frags_per_cg", [](auto &f) { f.fs_frags_per_cg = 2047; }},
	    {"fs_cg_count", [](auto &f) { f.fs_cg_count = 0; }},
	    {"fs_total_frags", [](auto &f) { f.fs_total_frags = 2048; }},
	    {"fs_total_frags", [](auto &f) { f.fs_total_frags = 4097; }},
	    {"fs_total_frags", [](auto &f) { f.fs_cg_count = 0x7fffffff; }},
	    {"fs_cg_hdr_frag", [](auto &f) { f.fs_cg_hdr_frag = 2048; }},
	    {"fs_cg_inode_frag", [](auto &f) { f.fs_cg_inode_frag = 2000; }},
	    {"fs_cg_inode_frag", [](auto &f) { f.fs_cg_inode_frag += 1; }},
	    {"fs_cg_inode_frag", [](auto &f) { f.fs_total_frags = 2048 + 100; }},
	    {"fs_summary_size", [](auto &f) { f.fs_summary_size = 16; }},
	    {"fs_summary_addr", [](auto &f) { f.fs_summary_addr = 4096; }},
	    {"fs_max_blocks_per_group", [](auto &f) { f.fs_max_blocks_per_group = 0; }},
	};
	std::vector<uint8_t> img = image(true);
	for (auto &r : rows) {
		// A fresh copy for each row keeps the patches from adding up.
		struct superblock fs = sb_of(img, 65536);
		r.patch(fs);
		const char *field = nullptr;
		// A partition size of 0 turns the size comparison off, so only the superblock's own
		// consistency counts.
		EXPECT_EQ(ffs_check_geometry(&fs, 0, &field), EINVAL) << r.field;
		EXPECT_STREQ(field ? field : "", r.field);
	}
	// UFS1 groups start late by the stagger: one that pushes a group past its end.
	std::vector<uint8_t> u1 = image(false);
	// Group 1 starts stagger fragments late: 100 leaves room in a group of 2048, while 2048 moves
	// the start past the group's end. A negative stagger is refused as well.
	for (auto [stagger, ok] : {std::pair{100, true}, {2048, false}, {-1, false}}) {
		struct superblock f1 = sb_of(u1, 8192);
		f1.fs_old_cg_stagger = stagger;
		f1.fs_old_cg_stagger_mask = (int32_t)0xffff0000;
		const char *fld = nullptr;
		EXPECT_EQ(ffs_check_geometry(&f1, 0, &fld), ok ? 0 : EINVAL) << stagger;
		if (!ok) {
			EXPECT_STREQ(fld, "fs_old_cg_stagger");
		}
	}
	// A file system larger than its partition.
	struct superblock fs = sb_of(img, 65536);
	const char *field = nullptr;
	// The image has 4 MiB / 1024 = 4096 fragments, so 4095 is one too few and 4096 fits exactly.
	EXPECT_EQ(ffs_check_geometry(&fs, 4095, &field), EINVAL);
	EXPECT_STREQ(field, "fs_total_frags");
	EXPECT_EQ(ffs_check_geometry(&fs, 4096, &field), 0);
	// Every builder geometry passes.
	for (uint32_t bsize = 4096; bsize <= 65536; bsize *= 2)
		for (uint32_t fpb : {1u, 2u, 4u, 8u})
			for (bool ufs2 : {false, true}) {
				// Five block sizes, four fragment counts and two flavours make 40 images, with
				// fragments from 512 to 65536 bytes. The callback replaces the fixed group sizes
				// that image() would otherwise impose.
				std::vector<uint8_t> im = image(ufs2, [&](ffstool::BuildParams &p) {
					p.block_size = bsize;
					p.frag_size = bsize / fpb;
					p.frags_per_cg = 0;
					p.inodes_per_cg = 0;
					p.image_size = 16 << 20;
				});
				struct superblock f = sb_of(im, ufs2 ? 65536 : 8192);
				EXPECT_EQ(ffs_check_geometry(&f, (int64_t)im.size() / f.fs_frag_size, &field), 0)
				    << bsize << "/" << fpb << " " << field;
			}
}

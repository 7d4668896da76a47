// The image builder and checker: golden layouts worked out by hand from the format
// tables, determinism, every block/fragment pair, the manifest round trip, and a table
// of single corruptions with the findings each must give.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "ffs_build.h"
#include "ffs_check.h"

using namespace ffstool;

namespace {

// Raw little-endian reads at the table's offsets: the tests do not use the tools'
// layout header, so a wrong offset there shows up here.
uint32_t
rd32(const std::vector<uint8_t> &img, size_t off)
{
	return img[off] | img[off + 1] << 8 | img[off + 2] << 16 | (uint32_t)img[off + 3] << 24;
}
uint64_t
rd64(const std::vector<uint8_t> &img, size_t off)
{
	return rd32(img, off) | (uint64_t)rd32(img, off + 4) << 32;
}
void
wr32(std::vector<uint8_t> &img, size_t off, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		img[off + i] = (uint8_t)(v >> (8 * i));
}
uint16_t
rd16(const std::vector<uint8_t> &img, size_t off)
{
	return (uint16_t)(img[off] | img[off + 1] << 8);
}

Entry
ent(const std::string &path, char type, uint32_t perm, const std::string &data = "")
{
	Entry e;
	e.path = path;
	e.type = type;
	e.perm = perm;
	e.atime = {1000000001, 5};
	e.mtime = {1000000002, 6};
	e.ctime = {1000000003, 7};
	e.btime = {1000000004, 8};
	if (type == 'f') {
		e.data = data;
		e.have_data = true;
	} else if (type == 'l')
		e.source = data;
	return e;
}

std::string
pattern(size_t n, uint32_t seed)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++) {
		seed = seed * 1103515245 + 12345;
		s[i] = (char)(seed >> 16);
	}
	return s;
}

// A tree with every kind of entry and file sizes around the block map's edges.
std::vector<Entry>
sample_tree(uint32_t bsize)
{
	std::vector<Entry> v;
	v.push_back(ent("/etc", 'd', 0755));
	v.push_back(ent("/etc/motd", 'f', 0644, "hello, board\n"));
	v.push_back(ent("/big", 'f', 0600, pattern(13 * bsize + 77, 7)));
	v.push_back(ent("/onefrag", 'f', 0644, pattern(600, 3)));
	v.push_back(ent("/blockplus", 'f', 0644, pattern(bsize + 1, 4)));
	v.push_back(ent("/empty", 'f', 0444));
	v.push_back(ent("/etc/short", 'l', 0777, "motd"));
	v.push_back(ent("/long", 'l', 0777, std::string(200, 'x')));
	Entry dev = ent("/console", 'c', 0600);
	dev.dev_major = 0;
	dev.dev_minor = 0;
	v.push_back(dev);
	Entry disk = ent("/wd0a", 'b', 0640);
	disk.dev_major = 0;
	disk.dev_minor = 0x12345;
	disk.uid = 5;
	disk.gid = 7;
	v.push_back(disk);
	v.push_back(ent("/fifo", 'p', 0600));
	Entry f = ent("/flagged", 'f', 0644, "x");
	f.flags = 0x20;
	f.uid = 1000;
	f.gid = 100;
	v.push_back(f);
	return v;
}

std::vector<uint8_t>
build(const BuildParams &p, const std::vector<Entry> &v, Geometry *g = nullptr)
{
	std::vector<uint8_t> img;
	std::string why;
	EXPECT_TRUE(build_image(p, v, img, g, why)) << why;
	return img;
}

std::string
findings_of(const CheckResult &r)
{
	std::string s;
	for (const Finding &f : r.findings)
		s += f.line() + "\n";
	return s;
}

BuildParams
two_groups(bool ufs2)
{
	BuildParams p;
	p.ufs2 = ufs2;
	p.image_size = 4 << 20;
	p.block_size = 8192;
	p.frag_size = 1024;
	p.frags_per_cg = 2048;
	p.inodes_per_cg = 256;
	p.time = 1700000000;
	return p;
}

} // namespace

// A 4 MB UFS1 file system, two groups of 2048 fragments and 256 inodes, holding only the
// root: every figure below is worked out from the format tables, not from the builder.
// Superblock at 8192, 2048 bytes; header after it at fragment 16, inodes at 24 (32
// fragments of 128-byte inodes), the group's data at 56; the summary is fragment 56 of
// group 0 and the root's one fragment opens the next block, at 64.
TEST(FfsBuild, GoldenUfs1TwoGroups)
{
	std::vector<uint8_t> img = build(two_groups(false), {});
	const size_t sb = 8192;
	EXPECT_EQ(rd32(img, sb + 1372), 0x011954u);
	EXPECT_EQ(rd32(img, sb + 12), 16u);    // header fragment
	EXPECT_EQ(rd32(img, sb + 16), 24u);    // inode fragment
	EXPECT_EQ(rd32(img, sb + 44), 2u);     // groups
	EXPECT_EQ(rd32(img, sb + 48), 8192u);
	EXPECT_EQ(rd32(img, sb + 52), 1024u);
	EXPECT_EQ(rd32(img, sb + 56), 8u);
	EXPECT_EQ(rd32(img, sb + 72), 0xffffe000u);
	EXPECT_EQ(rd32(img, sb + 76), 0xfffffc00u);
	EXPECT_EQ(rd32(img, sb + 80), 13u);
	EXPECT_EQ(rd32(img, sb + 84), 10u);
	EXPECT_EQ(rd32(img, sb + 96), 3u);     // fragshift
	EXPECT_EQ(rd32(img, sb + 100), 1u);    // fragment → device block
	EXPECT_EQ(rd32(img, sb + 104), 2048u); // superblock size
	EXPECT_EQ(rd32(img, sb + 116), 2048u); // pointers per block
	EXPECT_EQ(rd32(img, sb + 120), 64u);   // inodes per block
	EXPECT_EQ(rd32(img, sb + 156), 1024u); // summary size
	EXPECT_EQ(rd32(img, sb + 160), 1024u); // 144 + 32 + 256 bytes, to a fragment
	EXPECT_EQ(rd32(img, sb + 184), 256u);
	EXPECT_EQ(rd32(img, sb + 188), 2048u);
	EXPECT_EQ(img[sb + 209], 1);           // clean
	EXPECT_EQ(img[sb + 211], 0x80);        // new layout
	EXPECT_EQ(rd64(img, sb + 1000), 8192u);
	EXPECT_EQ(rd64(img, sb + 1080), 4096u);
	EXPECT_EQ(rd64(img, sb + 1088), 4096u - 2 * 56 - 1);
	EXPECT_EQ(rd64(img, sb + 1096), 56u);
	// Totals: 1 directory; 247 + 249 free blocks; 253 + 256 free inodes; the two
	// seven-fragment tails of blocks 7 and 8.
	EXPECT_EQ(rd64(img, sb + 1008), 1u);
	EXPECT_EQ(rd64(img, sb + 1016), 496u);
	EXPECT_EQ(rd64(img, sb + 1024), 509u);
	EXPECT_EQ(rd64(img, sb + 1032), 14u);
	EXPECT_EQ(rd32(img, sb + 192 + 4), 496u); // the old 32-bit totals agree
	EXPECT_EQ(rd32(img, sb + 1320), 60u);
	EXPECT_EQ(rd32(img, sb + 1324), 2u);
	// Summary area records, group 0 then group 1.
	EXPECT_EQ(rd32(img, 56 * 1024 + 0), 1u);
	EXPECT_EQ(rd32(img, 56 * 1024 + 4), 247u);
	EXPECT_EQ(rd32(img, 56 * 1024 + 16 + 4), 249u);
	// Group 1's header at fragment 2048 + 16.
	const size_t h1 = (2048 + 16) * 1024;
	EXPECT_EQ(rd32(img, h1 + 4), 0x090255u);
	EXPECT_EQ(rd32(img, h1 + 12), 1u);
	EXPECT_EQ(rd32(img, h1 + 28), 249u);
	EXPECT_EQ(rd32(img, h1 + 32), 256u);
	EXPECT_EQ(rd32(img, h1 + 92), 144u);   // inode map
	EXPECT_EQ(rd32(img, h1 + 96), 176u);   // free map
	const size_t h0 = 16 * 1024;
	EXPECT_EQ(rd32(img, h0 + 52 + 7 * 4), 2u); // two runs of 7 free fragments
	EXPECT_EQ(img[h0 + 144], 0x07);            // inodes 0, 1, 2
	EXPECT_EQ(img[h0 + 176 + 7], 0xfe);        // block 7: fragment 56 taken
	EXPECT_EQ(img[h0 + 176 + 8], 0xfe);        // block 8: fragment 64 taken
	// The root: inode 2 at byte 256 of the first inode block; its block is fragment 64.
	const size_t root = 24 * 1024 + 2 * 128;
	EXPECT_EQ(rd16(img, root + 0), 040755);
	EXPECT_EQ(rd16(img, root + 2), 2);
	EXPECT_EQ(rd64(img, root + 8), 512u);
	EXPECT_EQ(rd32(img, root + 40), 64u);
	EXPECT_EQ(rd32(img, root + 104), 2u);
	// "." (12 bytes, type 4) then ".." taking the rest of the directory block.
	const size_t d = 64 * 1024;
	EXPECT_EQ(rd32(img, d), 2u);
	EXPECT_EQ(rd16(img, d + 4), 12);
	EXPECT_EQ(img[d + 6], 4);
	EXPECT_EQ(img[d + 7], 1);
	EXPECT_EQ(img[d + 8], '.');
	EXPECT_EQ(rd32(img, d + 12), 2u);
	EXPECT_EQ(rd16(img, d + 16), 500);
	EXPECT_EQ(img[d + 19], 2);
	// The fragment's second half, past the size: one unused entry covering it, so a
	// directory growing into it is valid whichever of block and inode is written first.
	EXPECT_EQ(rd32(img, d + 512), 0u);
	EXPECT_EQ(rd16(img, d + 512 + 4), 512);
	CheckResult r = check_image(img.data(), img.size(), {});
	EXPECT_EQ(r.exit_code(), 0) << findings_of(r);
}

// The same on UFS2: superblock at 65536, header at 72, 256-byte inodes from 80 (64
// fragments), data from 144; the root takes fragment 152.
TEST(FfsBuild, GoldenUfs2TwoGroups)
{
	std::vector<uint8_t> img = build(two_groups(true), {});
	const size_t sb = 65536;
	EXPECT_EQ(rd32(img, sb + 1372), 0x19540119u);
	EXPECT_EQ(rd32(img, sb + 12), 72u);
	EXPECT_EQ(rd32(img, sb + 16), 80u);
	EXPECT_EQ(rd32(img, sb + 116), 1024u);
	EXPECT_EQ(rd32(img, sb + 120), 32u);
	EXPECT_EQ(rd32(img, sb + 1320), 120u);
	EXPECT_EQ(rd64(img, sb + 1000), 65536u);
	EXPECT_EQ(rd64(img, sb + 1088), 4096u - 2 * 144 - 1);
	EXPECT_EQ(rd64(img, sb + 1096), 144u);
	EXPECT_EQ(rd64(img, sb + 1016), 236u + 238u);
	EXPECT_EQ(rd64(img, sb + 1024), 509u);
	EXPECT_EQ(rd64(img, sb + 1032), 14u);
	EXPECT_EQ(rd64(img, sb + 1072), 1700000000u);
	// Inodes initialised one block past the highest used: 64 in group 0, 32 in group 1.
	EXPECT_EQ(rd32(img, 72 * 1024 + 120), 64u);
	EXPECT_EQ(rd32(img, (2048 + 72) * 1024 + 120), 32u);
	EXPECT_EQ(rd64(img, 72 * 1024 + 136), 1700000000u);
	// Inode 2 at byte 512 of the first inode block.
	const size_t root = 80 * 1024 + 512;
	EXPECT_EQ(rd16(img, root), 040755);
	EXPECT_EQ(rd64(img, root + 16), 512u);
	EXPECT_EQ(rd64(img, root + 24), 2u);
	EXPECT_EQ(rd64(img, root + 112), 152u);
	CheckResult r = check_image(img.data(), img.size(), {});
	EXPECT_EQ(r.exit_code(), 0) << findings_of(r);
}

// The old UFS1 layout of the same geometry: only 32-bit fields, groups 1..7 of each
// eight starting a block later each, and the rotational tables. 4096 sectors a group
// make 16 cylinders of 256 sectors, 16 blocks of 16 sectors each; with 32 sectors a
// track an even block is at position 0, an odd one at 16 × 8 / 32 = 4.
TEST(FfsBuild, GoldenUfs1OldLayout)
{
	BuildParams p = two_groups(false);
	p.old_layout = true;
	std::vector<uint8_t> img = build(p, {});
	const size_t sb = 8192;
	EXPECT_EQ(img[sb + 211], 0);               // no new-layout flag
	EXPECT_EQ(rd32(img, sb + 24), 8u);         // stagger: one block
	EXPECT_EQ(rd32(img, sb + 28), 0xfffffff8u);
	EXPECT_EQ(rd32(img, sb + 36), 4096u);      // old total
	EXPECT_EQ(rd32(img, sb + 40), 4096u - 2 * 56 - 1);
	EXPECT_EQ(rd32(img, sb + 152), 56u);       // old summary address
	EXPECT_EQ(rd32(img, sb + 192 + 4), 496u);  // old totals
	EXPECT_EQ(rd32(img, sb + 192 + 12), 14u);
	EXPECT_EQ(rd64(img, sb + 1000), 0u);       // the 64-bit fields are not kept
	EXPECT_EQ(rd64(img, sb + 1016), 0u);
	EXPECT_EQ(rd32(img, sb + 168), 32u);       // sectors per track
	EXPECT_EQ(rd32(img, sb + 172), 256u);      // per cylinder
	EXPECT_EQ(rd32(img, sb + 176), 16u);       // cylinders a group
	EXPECT_EQ(rd32(img, sb + 1360), 8u);       // positions
	// Group 0 at 0: blocks 9..15 of cylinder 0 are free, 4 odd, 3 even.
	const size_t h0 = 16 * 1024;
	EXPECT_EQ(rd32(img, h0 + 84), 144u);
	EXPECT_EQ(rd32(img, h0 + 88), 208u);
	EXPECT_EQ(rd32(img, h0 + 92), 464u);
	EXPECT_EQ(rd32(img, h0 + 144), 7u);
	EXPECT_EQ(rd32(img, h0 + 144 + 4), 16u);
	EXPECT_EQ(rd16(img, h0 + 208 + 0), 3);
	EXPECT_EQ(rd16(img, h0 + 208 + 8), 4);
	EXPECT_EQ(rd64(img, h0 + 136), 0u);        // no 64-bit stamp
	// Group 1 starts at 2048 + 8: its block 0 (the stagger's gap) is free data.
	const size_t h1 = (2048 + 8 + 16) * 1024;
	EXPECT_EQ(rd32(img, h1 + 4), 0x090255u);
	EXPECT_EQ(rd32(img, h1 + 12), 1u);
	EXPECT_EQ(rd32(img, h1 + 28), 249u);
	EXPECT_EQ(rd32(img, h1 + 144), 9u);        // blocks 0 and 8..15
	EXPECT_EQ(rd16(img, h1 + 208 + 0), 5);
	EXPECT_EQ(rd16(img, h1 + 208 + 8), 4);
	EXPECT_EQ(img[h1 + 496], 0xff);            // free map: group block 0 free
	EXPECT_EQ(img[h1 + 497], 0x00);            // blocks 1..7 metadata
	CheckResult r = check_image(img.data(), img.size(), {});
	EXPECT_EQ(r.exit_code(), 0) << findings_of(r);
}

TEST(FfsBuild, EqualInputsGiveEqualBytes)
{
	BuildParams p = two_groups(true);
	auto t = sample_tree(p.block_size);
	EXPECT_EQ(build(p, t), build(p, t));
	BuildParams q = p;
	q.seed = 2;
	EXPECT_NE(build(p, t), build(q, t)); // generation numbers follow the seed
}

// Every block size with every fragment count, both flavours, holding the sample tree.
TEST(FfsBuild, EveryBlockAndFragmentPairChecksClean)
{
	for (bool ufs2 : {false, true})
		for (uint32_t bsize = 4096; bsize <= 65536; bsize *= 2)
			for (uint32_t fpb : {1u, 2u, 4u, 8u}) {
				BuildParams p;
				p.ufs2 = ufs2;
				p.block_size = bsize;
				p.frag_size = bsize / fpb;
				p.image_size = bsize >= 32768 ? 24 << 20 : 8 << 20;
				std::vector<uint8_t> img = build(p, sample_tree(bsize));
				CheckResult r = check_image(img.data(), img.size(), {});
				EXPECT_EQ(r.exit_code(), 0) << (ufs2 ? "UFS2 " : "UFS1 ") << bsize
							    << "/" << fpb << "\n" << findings_of(r);
			}
}

TEST(FfsBuild, OptionsCheckClean)
{
	struct Row {
		const char *name;
		std::function<void(BuildParams &)> set;
	} rows[] = {
	    {"old inodes", [](BuildParams &p) { p.ufs2 = false; p.old_inodes = true; }},
	    {"old layout", [](BuildParams &p) { p.ufs2 = false; p.old_layout = true; p.frags_per_cg = 1024; p.inodes_per_cg = 128; }},
	    {"old layout, old inodes, old directories", [](BuildParams &p) { p.ufs2 = false; p.old_layout = true; p.old_inodes = true; p.inline_symlink_max = 0; p.softdep = true; }},
	    {"cluster summaries", [](BuildParams &p) { p.cluster_sum = 8; p.frags_per_cg = 2048; }},
	    {"old directory format", [](BuildParams &p) { p.inline_symlink_max = 0; }},
	    {"UFS1 old directory format", [](BuildParams &p) { p.ufs2 = false; p.inline_symlink_max = 0; }},
	    {"superblock at 0", [](BuildParams &p) { p.sb_offset = 0; }},
	    {"superblock at 262144", [](BuildParams &p) { p.sb_offset = 262144; }},
	    {"UFS1 at 65536", [](BuildParams &p) { p.ufs2 = false; p.sb_offset = 65536; }},
	    {"soft dependencies", [](BuildParams &p) { p.softdep = true; }},
	    {"sparse", [](BuildParams &p) { p.sparse = true; }},
	    {"space policy, reserve 0", [](BuildParams &p) { p.policy = 1; p.reserve_pct = 0; }},
	    {"many groups", [](BuildParams &p) { p.frags_per_cg = 512; p.inodes_per_cg = 64; }},
	};
	for (auto &row : rows) {
		BuildParams p;
		p.image_size = 8 << 20;
		row.set(p);
		auto t = sample_tree(p.block_size);
		t.push_back(ent("/holes", 'f', 0644, std::string(5 * p.block_size, '\0') + "end"));
		std::vector<uint8_t> img = build(p, t);
		CheckResult r = check_image(img.data(), img.size(), {true, true});
		EXPECT_EQ(r.exit_code(), 0) << row.name << "\n" << findings_of(r);
		EXPECT_EQ(r.manifest, expected_manifest(p, t)) << row.name;
	}
}

// Sized to its input, an image holds it with the reserve (and a block more) free and a
// margin of free inodes, read from the superblock's totals, yet stays near its need.
TEST(FfsBuild, AFittedSizeHoldsTheInputWithTheReserveAndSpareInodes)
{
	auto many = [](int n, const std::string &tail) {
		std::vector<Entry> t{ent("/d", 'd', 0755)};
		for (int i = 0; i < n; i++)
			t.push_back(ent("/d/f" + std::to_string(i), 'f', 0644, std::to_string(i) + tail));
		return t;
	};
	std::vector<Entry> mixed = many(300, std::string(1500, 'y'));
	mixed.push_back(ent("/big", 'f', 0644, std::string(3 << 20, 'z')));
	struct Row {
		const char *name;
		std::function<void(BuildParams &)> set;
		std::vector<Entry> tree;
		uint64_t at_most;
	} rows[] = {
	    {"nothing", nullptr, {}, 1 << 20},
	    {"one 5 MB file", nullptr, {ent("/big", 'f', 0644, std::string(5000000, 'x'))}, 8 << 20},
	    {"2000 small files", nullptr, many(2000, ""), 16 << 20},
	    {"UFS1 4096/512, reserve 20", [](BuildParams &p) { p.ufs2 = false; p.block_size = 4096; p.frag_size = 512; p.reserve_pct = 20; }, mixed, 8 << 20},
	    {"reserve 0, dense inodes asked", [](BuildParams &p) { p.reserve_pct = 0; p.inodes_per_cg = 2048; }, mixed, 8 << 20},
	};
	for (auto &row : rows) {
		BuildParams p;
		if (row.set)
			row.set(p);
		std::string why;
		ASSERT_TRUE(fit_image_size(p, row.tree, why)) << row.name << ": " << why;
		EXPECT_LE(p.image_size, row.at_most) << row.name;
		std::vector<uint8_t> img = build(p, row.tree);
		ASSERT_FALSE(img.empty()) << row.name;
		CheckResult r = check_image(img.data(), img.size(), {});
		EXPECT_EQ(r.exit_code(), 0) << row.name << "\n" << findings_of(r);
		size_t sb = p.ufs2 ? 65536 : 8192;
		uint64_t fpb = rd32(img, sb + 56), data = rd64(img, sb + 1088);
		uint64_t free = rd64(img, sb + 1016) * fpb + rd64(img, sb + 1032);
		EXPECT_GE(free * 100, data * (uint64_t)p.reserve_pct + fpb * 100) << row.name;
		uint64_t used = row.tree.size() + 3, spare = rd64(img, sb + 1024);
		EXPECT_GE(spare, std::max<uint64_t>(32, used / 10)) << row.name;
	}
	// A refusal no size mends comes back at once, with its reason.
	BuildParams p;
	p.ufs2 = false;
	p.old_inodes = true;
	Entry e = ent("/f", 'f', 0644, "x");
	e.uid = 70000;
	std::string why;
	EXPECT_FALSE(fit_image_size(p, {e}, why));
	EXPECT_NE(why.find("65535"), std::string::npos) << why;
}

TEST(FfsBuild, SparseLeavesHolesAndReadsBackZeros)
{
	BuildParams p;
	p.sparse = true;
	std::string data = std::string(20 * p.block_size, '\0') + "tail";
	std::vector<uint8_t> img = build(p, {ent("/s", 'f', 0644, data)});
	CheckResult r = check_image(img.data(), img.size(), {false, true});
	ASSERT_EQ(r.exit_code(), 0) << findings_of(r);
	ASSERT_EQ(r.manifest.size(), 2u);
	EXPECT_NE(r.manifest[1].find("crc=" ), std::string::npos);
	EXPECT_EQ(r.manifest, expected_manifest(p, {ent("/s", 'f', 0644, data)}));
	// Inode 3 holds the last block and the indirect block that maps it: 2 blocks.
	const size_t ino3 = (size_t)rd32(img, 65536 + 16) * p.frag_size + 3 * 256;
	EXPECT_EQ(rd64(img, ino3 + 24), 2u * p.block_size / 512);
	EXPECT_EQ(rd64(img, ino3 + 112), 0u); // logical block 0 is a hole
}

TEST(FfsBuild, ManifestRoundTripBothFlavours)
{
	for (bool ufs2 : {false, true}) {
		BuildParams p;
		p.ufs2 = ufs2;
		auto t = sample_tree(p.block_size);
		Entry root = ent("/", 'd', 0711);
		root.uid = 3;
		t.push_back(root);
		std::vector<uint8_t> img = build(p, t);
		CheckResult r = check_image(img.data(), img.size(), {false, true});
		EXPECT_EQ(r.exit_code(), 0) << findings_of(r);
		std::vector<std::string> want = expected_manifest(p, t);
		EXPECT_EQ(r.manifest, want);
		// A few lines spelled out: the UFS1 form has no birth time.
		std::string motd = ufs2 ? "/etc/motd f 0644 0 0 1000000001.000000005 1000000002.000000006 "
					  "1000000003.000000007 1000000004.000000008 0x0 crc=%08x:13"
					: "/etc/motd f 0644 0 0 1000000001.000000005 1000000002.000000006 "
					  "1000000003.000000007 0.000000000 0x0 crc=%08x:13";
		char buf[256];
		snprintf(buf, sizeof buf, motd.c_str(), crc32_of("hello, board\n"));
		EXPECT_NE(std::find(want.begin(), want.end(), buf), want.end()) << buf;
		EXPECT_NE(std::find(want.begin(), want.end(),
			      std::string("/wd0a b 0640 5 7 1000000001.000000005 1000000002.000000006 "
					  "1000000003.000000007 ") +
				  (ufs2 ? "1000000004.000000008" : "0.000000000") + " 0x0 0,74565"),
		    want.end());
	}
}

TEST(FfsManifest, ParsesAndRefuses)
{
	Entry e;
	std::string why;
	ASSERT_TRUE(parse_manifest_line("/dev/console c 0600 0 0 1.5 2 3 4 0x0 0,0", "", e, why));
	EXPECT_EQ(e.type, 'c');
	EXPECT_EQ(e.atime.nsec, 500000000);
	ASSERT_TRUE(parse_manifest_line("/a\\040b f 0644 1 2 0 0 0 0 0 src", "/base", e, why));
	EXPECT_EQ(e.path, "/a b");
	EXPECT_EQ(e.source, "/base/src");
	const char *bad[] = {
	    "rel f 0644 0 0 0 0 0 0 0 -",          // not absolute
	    "/a x 0644 0 0 0 0 0 0 0 -",           // type
	    "/a f 0944 0 0 0 0 0 0 0 -",           // mode not octal
	    "/a f 0644 0 0 0 0 0 0 0",             // missing source
	    "/a d 0755 0 0 0 0 0 0 0 extra",       // extra field
	    "/a/../b d 0755 0 0 0 0 0 0 0",        // dot-dot
	    "/a c 0600 0 0 0 0 0 0 0 4096,0",      // major too large
	    "/a f 0644 0 0 1.1234567890 0 0 0 0 -", // ten digits of nanoseconds
	};
	for (const char *l : bad)
		EXPECT_FALSE(parse_manifest_line(l, "", e, why)) << l;
}

TEST(FfsBuild, RefusesWhatCannotBeBuilt)
{
	struct Row {
		const char *name;
		std::function<void(BuildParams &)> set;
		std::vector<Entry> tree;
	} rows[] = {
	    {"block size 2048", [](BuildParams &p) { p.block_size = 2048; }, {}},
	    {"16 fragments per block", [](BuildParams &p) { p.frag_size = 512; }, {}},
	    {"UFS2 old inodes", [](BuildParams &p) { p.old_inodes = true; }, {}},
	    {"UFS2 old layout", [](BuildParams &p) { p.old_layout = true; }, {}},
	    {"old layout at 65536", [](BuildParams &p) { p.ufs2 = false; p.old_layout = true; p.sb_offset = 65536; }, {}},
	    {"superblock at 4096", [](BuildParams &p) { p.sb_offset = 4096; }, {}},
	    {"too small", [](BuildParams &p) { p.image_size = 65536; }, {}},
	    {"missing parent", [](BuildParams &) {}, {ent("/no/such", 'f', 0644)}},
	    {"full", [](BuildParams &p) { p.image_size = 1 << 20; }, {ent("/huge", 'f', 0644, std::string(2 << 20, 'a'))}},
	    {"old ids too large", [](BuildParams &p) { p.ufs2 = false; p.old_inodes = true; }, {[] { Entry e = ent("/u", 'f', 0644); e.uid = 70000; return e; }()}},
	};
	for (auto &row : rows) {
		BuildParams p;
		row.set(p);
		std::vector<uint8_t> img;
		std::string why;
		EXPECT_FALSE(build_image(p, row.tree, img, nullptr, why)) << row.name;
		EXPECT_FALSE(why.empty()) << row.name;
	}
}

// Hard links from a host tree share one inode with a link count of two.
TEST(FfsBuild, HardLinksShareAnInode)
{
	BuildParams p;
	Entry a = ent("/a", 'f', 0644, "shared");
	a.host_linked = true;
	a.host_id = 42;
	Entry b = a;
	b.path = "/b";
	std::vector<uint8_t> img = build(p, {a, b});
	CheckResult r = check_image(img.data(), img.size(), {false, true});
	EXPECT_EQ(r.exit_code(), 0) << findings_of(r);
	const size_t ino3 = (size_t)rd32(img, 65536 + 16) * p.frag_size + 3 * 256;
	EXPECT_EQ(rd16(img, ino3 + 2), 2);
	EXPECT_EQ(rd16(img, ino3 + 256), 0); // inode 4 unused
}

// --- Corruptions -------------------------------------------------------------------

namespace {

// Where things are in the mutation fixture: UFS2, 8192/1024, one group.
struct Fixture {
	BuildParams p;
	std::vector<uint8_t> img;
	size_t sb = 65536;
	uint32_t inode_frag = 0, hdr_frag = 0;
	std::map<std::string, uint32_t> ino;   // by name in the root

	Fixture()
	{
		p.image_size = 4 << 20;
		std::vector<Entry> t = {
		    ent("/big", 'f', 0644, pattern(5 * 8192, 1)),      // inode 3
		    ent("/dir", 'd', 0755),                              // inode 4
		    ent("/dir/x", 'f', 0644, "x"),                       // inode 5
		    ent("/small", 'f', 0644, pattern(1500, 2)),         // inode 6
		};
		img = build(p, t);
		inode_frag = rd32(img, sb + 16);
		hdr_frag = rd32(img, sb + 12);
		ino = {{"big", 3}, {"dir", 4}, {"x", 5}, {"small", 6}};
	}
	size_t di(uint32_t n) const { return (size_t)inode_frag * 1024 + n * 256; }
	size_t hdr() const { return (size_t)hdr_frag * 1024; }
	size_t fmap() const { return hdr() + rd32(img, hdr() + 96); }
	uint64_t direct(uint32_t n, int i) const { return rd64(img, di(n) + 112 + 8 * i); }
	void set_direct(uint32_t n, int i, uint64_t v)
	{
		wr32(img, di(n) + 112 + 8 * i, (uint32_t)v);
		wr32(img, di(n) + 116 + 8 * i, (uint32_t)(v >> 32));
	}
	void flip(uint64_t frag) { img[fmap() + frag / 8] ^= 1 << (frag % 8); }
	// Offset of the root directory's entry for a name.
	size_t entry(const std::string &name, uint32_t dirino = 2) const
	{
		size_t d = direct(dirino, 0) * 1024;
		for (size_t pos = 0; pos < 512;) {
			uint16_t rl = rd16(img, d + pos + 4);
			if (img[d + pos + 7] == name.size() &&
			    memcmp(&img[d + pos + 8], name.data(), name.size()) == 0)
				return d + pos;
			if (rl == 0)
				break;
			pos += rl;
		}
		ADD_FAILURE() << "no entry " << name;
		return 0;
	}
};

} // namespace

TEST(FfsCheck, CorruptionsGiveTheirFindings)
{
	// Each row: a corruption and every finding it must give, marked L where a crash may
	// leave it (a leak with --allow-leaks) and E where it is an error either way.
	struct Row {
		const char *name;
		std::function<void(Fixture &)> corrupt;
		std::map<std::string, char> want;
	} rows[] = {
	    {"a held fragment marked free",
		[](Fixture &f) { f.flip(f.direct(3, 1) + 2); },
		{{"CG_FREE_REFERENCED", 'E'}, {"CG_FRAG_RUNS", 'E'}, {"CG_SUMMARY", 'L'},
		    {"SUM_RECORD", 'L'}, {"SB_TOTALS", 'L'}}},
	    {"a free fragment marked used",
		[](Fixture &f) {
			// The last block of the file system is free; take its fragments.
			uint64_t last = rd64(f.img, f.sb + 1080) - 8;
			for (int i = 0; i < 8; i++)
				f.flip(last + i);
		},
		{{"CG_FREE_LEAK", 'L'}, {"CG_SUMMARY", 'L'}, {"SUM_RECORD", 'L'},
		    {"SB_TOTALS", 'L'}}},
	    {"group directories off by one",
		[](Fixture &f) { wr32(f.img, f.hdr() + 24, rd32(f.img, f.hdr() + 24) + 1); },
		{{"CG_SUMMARY", 'L'}}},
	    {"summary free inodes off by one",
		[](Fixture &f) {
			size_t s = rd64(f.img, f.sb + 1096) * 1024;
			wr32(f.img, s + 8, rd32(f.img, s + 8) + 1);
		},
		{{"SUM_RECORD", 'L'}}},
	    {"total free fragments off by one",
		[](Fixture &f) { wr32(f.img, f.sb + 1032, rd32(f.img, f.sb + 1032) + 1); },
		{{"SB_TOTALS", 'L'}}},
	    {"a fragment-run count off by one",
		[](Fixture &f) { wr32(f.img, f.hdr() + 52 + 4, rd32(f.img, f.hdr() + 52 + 4) + 1); },
		{{"CG_FRAG_RUNS", 'E'}}},
	    {"a duplicate pointer",
		[](Fixture &f) { f.set_direct(6, 0, f.direct(3, 0)); },
		{{"INO_PTR_DUP", 'E'}, {"CG_FREE_LEAK", 'L'}, {"INO_BLOCKS", 'L'}}},
	    {"a pointer into metadata",
		[](Fixture &f) { f.set_direct(3, 2, 8); },
		{{"INO_PTR_RANGE", 'E'}, {"CG_FREE_LEAK", 'L'}, {"INO_BLOCKS", 'L'}}},
	    {"a pointer past the end",
		[](Fixture &f) { f.set_direct(3, 2, rd64(f.img, f.sb + 1080)); },
		{{"INO_PTR_RANGE", 'E'}, {"CG_FREE_LEAK", 'L'}, {"INO_BLOCKS", 'L'}}},
	    {"a misaligned middle block",
		[](Fixture &f) { f.set_direct(3, 2, f.direct(3, 2) + 1); },
		{{"INO_PTR_ALIGN", 'E'}, {"CG_FREE_LEAK", 'L'}, {"INO_BLOCKS", 'L'}}},
	    {"dn_blocks off",
		[](Fixture &f) { wr32(f.img, f.di(3) + 24, rd32(f.img, f.di(3) + 24) + 2); },
		{{"INO_BLOCKS", 'L'}}},
	    {"link count low",
		[](Fixture &f) { f.img[f.di(6) + 2] = 0; },
		{{"INO_LINKS_LOW", 'E'}}},
	    {"link count high",
		[](Fixture &f) { f.img[f.di(6) + 2] = 2; },
		{{"INO_LINKS_HIGH", 'L'}}},
	    {"an entry naming a free inode",
		[](Fixture &f) { wr32(f.img, f.entry("small"), 40); },
		{{"DIR_FREE_INODE", 'E'}, {"INO_UNREFERENCED", 'L'}, {"INO_LINKS_HIGH", 'L'}}},
	    {"a record crossing 512",
		[](Fixture &f) {
			size_t e = f.entry("small"); // the last entry of the root's block
			f.img[e + 4] += 4;
		},
		{{"DIR_RECLEN", 'E'}, {"INO_UNREFERENCED", 'L'}, {"INO_LINKS_HIGH", 'L'}}},
	    {"a NUL in a name",
		[](Fixture &f) { f.img[f.entry("small") + 9] = 0; },
		{{"DIR_NAME", 'E'}}},
	    {"a wrong type byte",
		[](Fixture &f) { f.img[f.entry("big") + 6] = 4; },
		{{"DIR_TYPE", 'E'}}},
	    {"\"..\" naming the wrong directory",
		[](Fixture &f) { wr32(f.img, f.direct(4, 0) * 1024 + 12, 4); },
		{{"DIR_DOTDOT", 'E'}, {"INO_LINKS_HIGH", 'L'}, {"INO_LINKS_LOW", 'E'}}},
	    {"a second name for a directory",
		[](Fixture &f) {
			size_t e = f.entry("small");
			wr32(f.img, e, 4);
			f.img[e + 6] = 4;
		},
		{{"DIR_SECOND_NAME", 'E'}, {"INO_LINKS_LOW", 'E'}, {"INO_UNREFERENCED", 'L'},
		    {"INO_LINKS_HIGH", 'L'}}},
	    {"a second name for a directory, counted",
		[](Fixture &f) {
			size_t e = f.entry("small");
			wr32(f.img, e, 4);
			f.img[e + 6] = 4;
			f.img[f.di(4) + 2] += 1;
		},
		{{"DIR_SECOND_NAME", 'L'}, {"INO_UNREFERENCED", 'L'}, {"INO_LINKS_HIGH", 'L'}}},
	    {"bit 31 of the feature flags",
		[](Fixture &f) { f.img[f.sb + 1315] |= 0x80; },
		{{"SB_INCORE_FLAG", 'E'}}},
	    {"an unused entry inside a block",
		[](Fixture &f) { wr32(f.img, f.entry("x", 4), 0); },
		{{"DIR_UNUSED_ENTRY", 'L'}, {"INO_UNREFERENCED", 'L'}, {"INO_LINKS_HIGH", 'L'}}},
	};
	for (auto &row : rows) {
		for (bool allow : {false, true}) {
			Fixture f;
			ASSERT_EQ(check_image(f.img.data(), f.img.size(), {}).exit_code(), 0);
			row.corrupt(f);
			CheckResult r = check_image(f.img.data(), f.img.size(), {allow, false});
			std::map<std::string, char> got;
			for (const Finding &fd : r.findings)
				got[fd.code] = fd.severity == Severity::error ? 'E' : 'L';
			std::map<std::string, char> want;
			for (auto [code, cls] : row.want)
				want[code] = allow ? cls : 'E';
			EXPECT_EQ(got, want) << row.name << (allow ? " (leaks allowed)" : "") << "\n"
					     << findings_of(r);
			int rc = 0;
			for (auto [code, cls] : want)
				rc = std::max(rc, cls == 'E' ? 2 : 1);
			EXPECT_EQ(r.exit_code(), rc) << row.name;
		}
	}
}

// A directory a cut-short rename left named in two parents, its count covering both: its
// ".." may name either parent, but never the directory itself.
TEST(FfsCheck, ADirectoryNamedInTwoParentsMayKeepEitherAsDotDot)
{
	for (bool other : {false, true}) {
		Fixture f;
		f.img = build(f.p, {ent("/a", 'd', 0755), ent("/b", 'd', 0755), ent("/a/c", 'd', 0755),
		    ent("/b/f", 'f', 0644, "f")});
		f.inode_frag = rd32(f.img, f.sb + 16);
		f.hdr_frag = rd32(f.img, f.sb + 12);
		ASSERT_EQ(check_image(f.img.data(), f.img.size(), {}).exit_code(), 0);
		uint32_t a = rd32(f.img, f.entry("a")), b = rd32(f.img, f.entry("b"));
		uint32_t c = rd32(f.img, f.entry("c", a));
		size_t e = f.entry("f", b);
		wr32(f.img, e, c);
		f.img[e + 6] = 4;
		f.img[f.di(c) + 2] += 1;
		// ".." moved to the second parent (whose count takes it), or to itself.
		uint32_t dd = other ? c : b;
		wr32(f.img, f.direct(c, 0) * 1024 + 12, dd);
		f.img[f.di(dd) + 2] += 1;
		CheckResult r = check_image(f.img.data(), f.img.size(), {true, false});
		EXPECT_EQ(r.has("DIR_DOTDOT"), other) << findings_of(r);
		EXPECT_TRUE(r.has("DIR_SECOND_NAME")) << findings_of(r);
		EXPECT_EQ(r.exit_code(), other ? 2 : 1) << findings_of(r);
	}
}

// A directory named in two parents whose count covers both names but not the ".." of a
// subdirectory whose own name never reached the disk: that ".." is part of the nameless
// directory's leftover, so the second name is still a leak; with the subdirectory named, the
// count is short and it is an error.
TEST(FfsCheck, ASecondNameNeedNotCoverANamelessSubdirectorysDotDot)
{
	for (bool named : {false, true}) {
		Fixture f;
		f.img = build(f.p, {ent("/a", 'd', 0755), ent("/b", 'd', 0755), ent("/a/c", 'd', 0755),
		    ent("/a/c/s", 'd', 0755), ent("/b/f", 'f', 0644, "f")});
		f.inode_frag = rd32(f.img, f.sb + 16);
		f.hdr_frag = rd32(f.img, f.sb + 12);
		uint32_t a = rd32(f.img, f.entry("a")), b = rd32(f.img, f.entry("b"));
		uint32_t c = rd32(f.img, f.entry("c", a));
		uint32_t file = rd32(f.img, f.entry("f", b));
		/* c named again in b, where f was; f freed; c's count not raised for it. */
		size_t e = f.entry("f", b);
		wr32(f.img, e, c);
		f.img[e + 6] = 4;
		memset(&f.img[f.di(file)], 0, 4);
		if (!named)
			wr32(f.img, f.entry("s", c), 0);
		CheckResult r = check_image(f.img.data(), f.img.size(), {true, false});
		const Finding *second = nullptr;
		for (const Finding &fd : r.findings)
			if (fd.code == "DIR_SECOND_NAME")
				second = &fd;
		ASSERT_NE(second, nullptr) << findings_of(r);
		EXPECT_EQ(second->severity == Severity::error, named) << findings_of(r);
		EXPECT_EQ(r.exit_code(), named ? 2 : 1) << findings_of(r);
	}
}

// A rename across parents cut after the new name and the old name's removal reached the
// disk, but before the moved directory's rewritten "..": ".." still names the old parent,
// whose count (dropped only after the ".." is written) still covers it. Repairable, so a
// leak with leaks allowed; the same ".." naming a file is not.
TEST(FfsCheck, AMovedDirectorysStaleDotDotIsALeakWhileItNamesALiveDirectory)
{
	for (bool to_file : {false, true}) {
		Fixture f;
		f.img = build(f.p, {ent("/a", 'd', 0755), ent("/b", 'd', 0755), ent("/a/c", 'd', 0755),
		    ent("/b/f", 'f', 0644, "f"), ent("/g", 'f', 0644, "g")});
		f.inode_frag = rd32(f.img, f.sb + 16);
		f.hdr_frag = rd32(f.img, f.sb + 12);
		uint32_t a = rd32(f.img, f.entry("a")), b = rd32(f.img, f.entry("b"));
		uint32_t g = rd32(f.img, f.entry("g"));
		size_t ec = f.entry("c", a);
		uint32_t c = rd32(f.img, ec);
		uint32_t file = rd32(f.img, f.entry("f", b));
		// The name moves: /b/f's entry now names c (a directory), /a/c's is cleared.
		size_t e = f.entry("f", b);
		wr32(f.img, e, c);
		f.img[e + 6] = 4;
		wr32(f.img, ec, 0);
		f.img[f.di(b) + 2] += 1;	/* the new parent's raised count */
		f.img[f.di(file) + 2] = 0;	/* the replaced file, freed */
		memset(&f.img[f.di(file)], 0, 2);
		if (to_file)
			wr32(f.img, f.direct(c, 0) * 1024 + 12, g);
		CheckResult r = check_image(f.img.data(), f.img.size(), {true, false});
		if (!to_file) {
			EXPECT_TRUE(r.has("DIR_DOTDOT")) << findings_of(r);
			EXPECT_EQ(r.exit_code(), 1) << findings_of(r);
		} else
			EXPECT_EQ(r.exit_code(), 2) << findings_of(r);
		CheckResult strict = check_image(f.img.data(), f.img.size(), {false, false});
		EXPECT_EQ(strict.exit_code(), 2) << findings_of(strict);
	}
}

// A new directory whose inode and body reached the disk before its name and its parent's
// raised count: the nameless directory is a leftover, its ".." no reference the parent's
// count must cover; a named one's is.
TEST(FfsCheck, TheDotDotOfANamelessDirectoryIsPartOfTheLeak)
{
	for (bool named : {false, true}) {
		Fixture f;
		f.img = build(f.p, {ent("/a", 'd', 0755), ent("/a/c", 'd', 0755)});
		f.inode_frag = rd32(f.img, f.sb + 16);
		f.hdr_frag = rd32(f.img, f.sb + 12);
		uint32_t a = rd32(f.img, f.entry("a"));
		if (!named)
			wr32(f.img, f.entry("c", a), 0);
		f.img[f.di(a) + 2] -= 1;
		CheckResult r = check_image(f.img.data(), f.img.size(), {true, false});
		bool low = false, low_error = false;
		for (const Finding &fd : r.findings)
			if (fd.code == "INO_LINKS_LOW") {
				low = true;
				low_error = fd.severity == Severity::error;
			}
		EXPECT_TRUE(low) << findings_of(r);
		EXPECT_EQ(low_error, named) << findings_of(r);
		EXPECT_EQ(r.has("INO_UNREFERENCED"), !named) << findings_of(r);
		EXPECT_EQ(r.exit_code(), named ? 2 : 1) << findings_of(r);
		/* Strict, it is an error either way. */
		EXPECT_EQ(check_image(f.img.data(), f.img.size(), {}).exit_code(), 2);
	}
}

// The same directory made in a parent whose own inode never reached the disk: the nameless
// directory's ".." names a free inode, part of the leftover; a named directory's ".." naming
// a free inode is an error.
TEST(FfsCheck, ANamelessDirectorysDotDotMayNameAFreeInode)
{
	for (bool named : {false, true}) {
		Fixture f;
		f.img = build(f.p, {ent("/a", 'd', 0755), ent("/a/c", 'd', 0755), ent("/g", 'f', 0644, "g")});
		f.inode_frag = rd32(f.img, f.sb + 16);
		f.hdr_frag = rd32(f.img, f.sb + 12);
		uint32_t a = rd32(f.img, f.entry("a"));
		uint32_t c = rd32(f.img, f.entry("c", a));
		uint32_t g = rd32(f.img, f.entry("g"));
		/* The file's inode cleared and its name dropped: g is a free inode. */
		wr32(f.img, f.entry("g"), 0);
		memset(&f.img[f.di(g)], 0, 4);
		if (!named)
			wr32(f.img, f.entry("c", a), 0);
		else
			f.img[f.di(a) + 2] -= 1;
		wr32(f.img, f.direct(c, 0) * 1024 + 12, g);
		CheckResult r = check_image(f.img.data(), f.img.size(), {true, false});
		const Finding *free = nullptr;
		for (const Finding &fd : r.findings)
			if (fd.code == "DIR_FREE_INODE")
				free = &fd;
		ASSERT_NE(free, nullptr) << findings_of(r);
		EXPECT_EQ(free->severity == Severity::error, named) << findings_of(r);
		EXPECT_EQ(r.exit_code(), named ? 2 : 1) << findings_of(r);
		EXPECT_EQ(check_image(f.img.data(), f.img.size(), {}).exit_code(), 2);
	}
}

// An indirect block's pointer lands apart from the inode's size: one past the size the disk
// has is a leak with leaks allowed, the block still held by the file (held again elsewhere,
// an error); the same in the inode's own map is an error.
TEST(FfsCheck, APointerPastTheSizeInAnIndirectBlockIsALeak)
{
	struct Row {
		const char *name;
		bool direct, dup;
		int rc;
	} rows[] = {
	    {"indirect", false, false, 1},
	    {"indirect, held twice", false, true, 2},
	    {"direct", true, false, 2},
	};
	for (const Row &row : rows) {
		Fixture f;
		f.img = build(f.p, {ent("/long", 'f', 0644, pattern(14 * 8192 + 100, 7)),
		    ent("/small", 'f', 0644, pattern(1500, 2))});
		f.inode_frag = rd32(f.img, f.sb + 16);
		f.hdr_frag = rd32(f.img, f.sb + 12);
		uint32_t lng = rd32(f.img, f.entry("long")), sml = rd32(f.img, f.entry("small"));
		ASSERT_EQ(check_image(f.img.data(), f.img.size(), {}).exit_code(), 0);
		/* The size before the last block was added, or before the direct blocks' last. */
		uint64_t size = row.direct ? 11 * 8192 : 13 * 8192 + 1;
		wr32(f.img, f.di(lng) + 16, (uint32_t)size);
		wr32(f.img, f.di(lng) + 20, 0);
		if (row.dup) {
			uint64_t ind = rd64(f.img, f.di(lng) + 208);
			f.set_direct(sml, 0, rd64(f.img, ind * 1024 + 2 * 8));
		}
		CheckResult r = check_image(f.img.data(), f.img.size(), {true, false});
		const Finding *past = nullptr;
		for (const Finding &fd : r.findings)
			if (fd.code == "INO_PTR_PAST_EOF")
				past = &fd;
		ASSERT_NE(past, nullptr) << row.name << "\n" << findings_of(r);
		EXPECT_EQ(past->severity == Severity::error, row.direct) << row.name;
		EXPECT_EQ(r.has("INO_PTR_DUP"), row.dup) << row.name << "\n" << findings_of(r);
		EXPECT_EQ(r.exit_code(), row.rc) << row.name << "\n" << findings_of(r);
		EXPECT_EQ(check_image(f.img.data(), f.img.size(), {}).exit_code(), 2) << row.name;
	}
}

// An inode the map calls free with its last copy (mode set) on the disk: made and removed
// before its map bit landed, or removed with its freed bit landing before its cleared inode.
// Nothing names it, so with leaks allowed it is a leftover, whatever its count; named, the
// map calling it free is an error.
TEST(FfsCheck, AnUnnamedInodeTheMapCallsFreeIsALeak)
{
	struct Row {
		const char *name;
		bool named;
		int links;
		int rc;
	} rows[] = {{"unnamed, no link", false, 0, 1}, {"named", true, 0, 2},
	    {"unnamed, a link", false, 1, 1}, {"named, a link", true, 1, 2}};
	for (const Row &row : rows) {
		Fixture f;
		f.img = build(f.p, {ent("/a", 'd', 0755), ent("/a/c", 'd', 0755)});
		f.inode_frag = rd32(f.img, f.sb + 16);
		f.hdr_frag = rd32(f.img, f.sb + 12);
		uint32_t a = rd32(f.img, f.entry("a"));
		uint32_t c = rd32(f.img, f.entry("c", a));
		uint64_t body = f.direct(c, 0);
		/* c: no block, size 0, its count as the row says, free in the map. */
		f.set_direct(c, 0, 0);
		wr32(f.img, f.di(c) + 16, 0);
		wr32(f.img, f.di(c) + 24, 0);
		wr32(f.img, f.di(c) + 28, 0);
		f.img[f.di(c) + 2] = (uint8_t)row.links;
		f.img[f.di(c) + 3] = 0;
		size_t imap = f.hdr() + rd32(f.img, f.hdr() + 92);
		f.img[imap + c / 8] &= (uint8_t)~(1 << (c % 8));
		if (!row.named)
			wr32(f.img, f.entry("c", a), 0);
		(void)body;
		CheckResult r = check_image(f.img.data(), f.img.size(), {true, false});
		const Finding *map = nullptr;
		for (const Finding &fd : r.findings)
			if (fd.code == "CG_INODE_MAP")
				map = &fd;
		ASSERT_NE(map, nullptr) << row.name << "\n" << findings_of(r);
		EXPECT_EQ(map->severity == Severity::error, row.rc == 2) << row.name << "\n"
									 << findings_of(r);
		EXPECT_EQ(r.exit_code(), row.rc) << row.name << "\n" << findings_of(r);
		EXPECT_EQ(check_image(f.img.data(), f.img.size(), {}).exit_code(), 2) << row.name;
	}
}

TEST(FfsCheck, OldLayoutCountsAndTables)
{
	BuildParams p = two_groups(false);
	p.old_layout = true;
	struct Row {
		const char *name;
		size_t off;
		const char *code;
	} rows[] = {
	    {"a cylinder's free blocks", (2048 + 8 + 16) * 1024 + 144, "CG_ROT_TABLES"},
	    {"a position's free blocks", 16 * 1024 + 208 + 8, "CG_ROT_TABLES"},
	    {"the 32-bit free blocks total", 8192 + 196, "SB_OLD_TOTALS"},
	};
	for (auto &r : rows) {
		std::vector<uint8_t> img = build(p, {ent("/f", 'f', 0644, pattern(20000, 9))});
		ASSERT_EQ(check_image(img.data(), img.size(), {}).exit_code(), 0);
		img[r.off] += 1;
		CheckResult c = check_image(img.data(), img.size(), {});
		ASSERT_EQ(c.findings.size(), 1u) << r.name << "\n" << findings_of(c);
		EXPECT_EQ(c.findings[0].code, r.code) << r.name;
	}
}

// The superblock search and the geometry check, on patched images.
TEST(FfsCheck, SearchAndGeometry)
{
	struct Row {
		const char *name;
		bool ufs2;
		std::function<void(std::vector<uint8_t> &, size_t sb)> patch;
		const char *code;     // nullptr: clean
		const char *field;    // the field the line names
	} rows[] = {
	    {"UFS2 at 65536", true, [](auto &, size_t) {}, nullptr, nullptr},
	    {"UFS1 at 8192", false, [](auto &, size_t) {}, nullptr, nullptr},
	    {"superblock size 1375", true, [](auto &i, size_t sb) { wr32(i, sb + 104, 1375); }, "SB_NOT_FOUND", nullptr},
	    {"superblock size 65537", true, [](auto &i, size_t sb) { wr32(i, sb + 104, 65537); }, "SB_NOT_FOUND", nullptr},
	    {"superblock size 1376", true, [](auto &i, size_t sb) { wr32(i, sb + 104, 1376); }, nullptr, nullptr},
	    {"location elsewhere", true, [](auto &i, size_t sb) { wr32(i, sb + 1000, 8192); }, "SB_NOT_FOUND", nullptr},
	    {"bad signature", true, [](auto &i, size_t sb) { wr32(i, sb + 1372, 0x12345678); }, "SB_NOT_FOUND", nullptr},
	    {"block size 3000", true, [](auto &i, size_t sb) { wr32(i, sb + 48, 3000); }, "SB_GEOMETRY", "fs_block_size"},
	    {"3 fragments per block", true, [](auto &i, size_t sb) { wr32(i, sb + 56, 3); }, "SB_GEOMETRY", "fs_frags_per_block"},
	    {"fragshift 5", true, [](auto &i, size_t sb) { wr32(i, sb + 96, 5); }, "SB_GEOMETRY", "fs_fragshift"},
	    {"block shift", true, [](auto &i, size_t sb) { wr32(i, sb + 80, 12); }, "SB_GEOMETRY", "fs_block_shift"},
	    {"zero inodes per group", true, [](auto &i, size_t sb) { wr32(i, sb + 184, 0); }, "SB_GEOMETRY", "fs_inodes_per_cg"},
	    {"inodes per group not a multiple", true, [](auto &i, size_t sb) { wr32(i, sb + 184, 33); }, "SB_GEOMETRY", "fs_inodes_per_cg"},
	    {"header larger than a block", true, [](auto &i, size_t sb) { wr32(i, sb + 160, 8193); }, "SB_GEOMETRY", "fs_cg_size"},
	    {"frags per group not a multiple", true, [](auto &i, size_t sb) { wr32(i, sb + 188, 2047); }, "SB_GEOMETRY", "fs_frags_per_cg"},
	    {"total past the groups", true, [](auto &i, size_t sb) { wr32(i, sb + 1080, 4097); }, "SB_GEOMETRY", "fs_total_frags"},
	    {"total below the last group", true, [](auto &i, size_t sb) { wr32(i, sb + 1080, 2048); }, "SB_GEOMETRY", "fs_total_frags"},
	    {"last group's inodes past the end", true, [](auto &i, size_t sb) { wr32(i, sb + 1080, 2148); }, "SB_GEOMETRY", "fs_cg_inode_frag"},
	    {"stagger past a group", false, [](auto &i, size_t sb) { wr32(i, sb + 24, 2048); wr32(i, sb + 28, 0xffff0000); }, "SB_GEOMETRY", "fs_old_cg_stagger"},
	    {"summary too small", true, [](auto &i, size_t sb) { wr32(i, sb + 156, 16); }, "SB_GEOMETRY", "fs_summary_size"},
	    {"inode table outside the group", true, [](auto &i, size_t sb) { wr32(i, sb + 16, 2040); }, "SB_GEOMETRY", "fs_cg_inode_frag"},
	    {"no blocks per group", true, [](auto &i, size_t sb) { wr32(i, sb + 92, 0); }, "SB_GEOMETRY", "fs_max_blocks_per_group"},
	    {"huge group count", true, [](auto &i, size_t sb) { wr32(i, sb + 44, 0x7fffffff); }, "SB_GEOMETRY", "fs_total_frags"},
	};
	for (auto &row : rows) {
		std::vector<uint8_t> img = build(two_groups(row.ufs2), {});
		size_t sb = row.ufs2 ? 65536 : 8192;
		row.patch(img, sb);
		CheckResult r = check_image(img.data(), img.size(), {});
		if (!row.code) {
			EXPECT_EQ(r.exit_code(), 0) << row.name << "\n" << findings_of(r);
			continue;
		}
		ASSERT_TRUE(r.has(row.code)) << row.name << "\n" << findings_of(r);
		EXPECT_EQ(r.exit_code(), 2);
		if (row.field) {
			bool named = false;
			for (const Finding &f : r.findings)
				named |= f.code == row.code && f.detail.rfind(row.field, 0) == 0;
			EXPECT_TRUE(named) << row.name << "\n" << findings_of(r);
		}
	}
	// An old-layout UFS1 superblock found at 65536 is skipped; an image too short for
	// a candidate is a read error.
	std::vector<uint8_t> img = build(two_groups(false), {});
	std::vector<uint8_t> moved(img);
	std::copy(img.begin() + 8192, img.begin() + 8192 + 2048, moved.begin() + 65536);
	std::fill(moved.begin() + 8192, moved.begin() + 8192 + 2048, 0);
	moved[65536 + 211] = 0; // old layout: the location is where it was found
	EXPECT_TRUE(check_image(moved.data(), moved.size(), {}).has("SB_NOT_FOUND"));
	EXPECT_TRUE(check_image(img.data(), 70000, {}).has("SB_READ"));
}

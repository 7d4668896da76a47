// Builder snapshots against the rules a snapshot file follows, read back through the
// free maps and pointers of the image itself, and the checker's findings on damaged
// snapshot metadata.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "ffs_build.h"
#include "ffs_check.h"

using namespace ffstool;

namespace {

// Raw reads and writes at the format's offsets, independent of the tools' header.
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
void
wr64(std::vector<uint8_t> &img, size_t off, uint64_t v)
{
	wr32(img, off, (uint32_t)v);
	wr32(img, off + 4, (uint32_t)(v >> 32));
}

Entry
file(const std::string &path, const std::string &data)
{
	Entry e;
	e.path = path;
	e.type = 'f';
	e.perm = 0644;
	e.data = data;
	e.have_data = true;
	return e;
}

std::string
pattern(size_t n, uint32_t seed)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++) {
		seed = seed * 1103515245 + 12345;
		s[i] = (char)(seed >> 16);
	}
	return s;
}

std::vector<Entry>
files()
{
	return {file("/a", pattern(3 * 8192 + 2000, 1)), file("/b", pattern(100 * 1024, 2)),
	    file("/s1", ""), file("/s2", "")};
}

struct Img {
	BuildParams p;
	Geometry g{};
	std::vector<uint8_t> b;
	uint32_t fpb() const { return p.block_size / p.frag_size; }
	uint64_t nblocks() const { return (g.total_frags + fpb() - 1) / fpb(); }
	size_t sb() const { return p.ufs2 ? 65536 : 8192; }
	// A whole block free in its group's free map (a set bit is a free fragment).
	bool block_free(uint64_t n) const
	{
		for (uint64_t f = n * fpb(); f < std::min<uint64_t>((n + 1) * fpb(), g.total_frags);
		     f++) {
			uint64_t cg = f / g.frags_per_cg;
			size_t h = (size_t)(cg * g.frags_per_cg + g.cg_hdr_frag) * p.frag_size;
			size_t map = h + rd32(b, h + 96);
			uint64_t i = f - cg * g.frags_per_cg;
			if (!(b[map + i / 8] >> (i % 8) & 1))
				return false;
		}
		return true;
	}
	const uint8_t *block(uint64_t n) const { return b.data() + n * p.block_size; }
	const uint8_t *frag(uint64_t a) const { return b.data() + a * p.frag_size; }
	uint32_t slot(int i) const { return rd32(b, sb() + 1116 + 4 * i); }
	size_t inode(uint32_t ino) const
	{
		uint32_t isize = p.ufs2 ? 256 : 128;
		uint64_t g0 = ino / g.inodes_per_cg, i = ino % g.inodes_per_cg;
		return (size_t)((g0 * g.frags_per_cg + g.cg_inode_frag +
				    i / g.inodes_per_block * fpb()) *
				   p.frag_size +
		    i % g.inodes_per_block * isize);
	}
};

Img
build(bool ufs2, std::vector<SnapshotSpec> snaps)
{
	Img m;
	m.p.ufs2 = ufs2;
	m.p.snapshots = snaps;
	std::string why;
	EXPECT_TRUE(build_image(m.p, files(), m.b, &m.g, why)) << why;
	return m;
}

std::vector<uint64_t>
pointers(const Img &m, const std::string &path, std::vector<uint8_t> *view = nullptr)
{
	std::vector<uint8_t> v;
	std::vector<uint64_t> ptrs;
	std::string why;
	EXPECT_TRUE(snapshot_view(m.b.data(), m.b.size(), path, v, &ptrs, why)) << why;
	if (view)
		*view = v;
	return ptrs;
}

std::vector<uint64_t>
hint_list(const Img &m, const std::vector<uint64_t> &ptrs)
{
	uint64_t at = ptrs[m.nblocks()] * m.p.frag_size;
	std::vector<uint64_t> out;
	uint64_t count = rd64(m.b, at);
	for (uint64_t k = 1; k < count; k++)
		out.push_back(rd64(m.b, at + 8 * k));
	return out;
}

std::string
findings(const CheckResult &r)
{
	std::string s;
	for (const Finding &f : r.findings)
		s += f.line() + "\n";
	return s;
}

class SnapshotBuild : public ::testing::TestWithParam<bool> {};

// One snapshot with copies, against an image built without it: free blocks are 1 or,
// when the snapshot took them, 2; the first in-use data blocks have copies; the hint
// list names exactly the 2s; the frozen view is the reference's data.
TEST_P(SnapshotBuild, MarkersCopiesHintsAndView)
{
	bool ufs2 = GetParam();
	Img ref = build(ufs2, {});
	Img s = build(ufs2, {{"/s1", 4}});
	CheckResult r = check_image(s.b.data(), s.b.size(), CheckOptions{});
	EXPECT_EQ(r.exit_code(), 0) << findings(r);
	std::vector<uint8_t> view;
	std::vector<uint64_t> ptrs = pointers(s, "/s1", &view);
	ASSERT_GT(ptrs.size(), s.nblocks());

	uint32_t ino = s.slot(0);
	ASSERT_NE(ino, 0u);
	EXPECT_EQ(s.slot(1), 0u);
	size_t di = s.inode(ino);
	EXPECT_TRUE(rd32(s.b, di + (ufs2 ? 88 : 100)) & 0x200000);

	// The first data fragment lies past group 0's summary area.
	uint64_t first_data = s.g.summary_addr + (s.g.summary_size + s.p.frag_size - 1) / s.p.frag_size;
	std::vector<uint64_t> want_copied, copied, owned;
	for (uint64_t n = 0; n < s.nblocks(); n++) {
		uint64_t v = ptrs[n];
		if (ref.block_free(n)) {
			EXPECT_TRUE(v == 1 || v == 2) << "block " << n << " pointer " << v;
			EXPECT_EQ(v == 2, !s.block_free(n)) << "block " << n;
		} else {
			EXPECT_TRUE(v == 0 || v >= s.fpb()) << "block " << n << " pointer " << v;
			if (n * s.fpb() >= first_data && want_copied.size() < 4)
				want_copied.push_back(n);
		}
		if (v >= s.fpb()) {
			copied.push_back(n);
			ASSERT_EQ(v % s.fpb(), 0u);
			EXPECT_EQ(ptrs[v / s.fpb()], 2u) << "copy of " << n << " not marked owned";
			EXPECT_EQ(memcmp(s.frag(v), ref.block(n), s.p.block_size), 0);
		}
		if (v == 2)
			owned.push_back(n);
		std::vector<uint8_t> zero(s.p.block_size, 0);
		const uint8_t *seen = view.data() + n * s.p.block_size;
		if (v == 1 || v == 2)
			EXPECT_EQ(memcmp(seen, zero.data(), zero.size()), 0) << "block " << n;
		else if (n * s.fpb() >= first_data) {
			EXPECT_EQ(memcmp(seen, ref.block(n), s.p.block_size), 0) << "block " << n;
		}
	}
	EXPECT_EQ(copied, want_copied);
	EXPECT_EQ(hint_list(s, ptrs), owned);
	// dn_blocks: every owned block, in 512-byte units.
	uint64_t blocks = ufs2 ? rd64(s.b, di + 24) : rd32(s.b, di + 104);
	EXPECT_EQ(blocks, owned.size() * s.p.block_size / 512);
	uint64_t size = rd64(s.b, di + (ufs2 ? 16 : 8));
	EXPECT_EQ(size, s.nblocks() * s.p.block_size + 8 * (owned.size() + 1));
}

// A later snapshot treats an earlier one's blocks as owned; the earlier one saw the
// later one's blocks free.
TEST_P(SnapshotBuild, SecondSnapshotSeesTheFirst)
{
	bool ufs2 = GetParam();
	Img one = build(ufs2, {{"/s1", 0}});
	Img two = build(ufs2, {{"/s1", 0}, {"/s2", 2}});
	CheckResult r = check_image(two.b.data(), two.b.size(), CheckOptions{});
	EXPECT_EQ(r.exit_code(), 0) << findings(r);
	std::vector<uint64_t> p1 = pointers(two, "/s1"), p2 = pointers(two, "/s2");
	EXPECT_EQ(p1, pointers(one, "/s1"));
	std::set<uint64_t> first_owned;
	for (uint64_t n = 0; n < two.nblocks(); n++)
		if (p1[n] == 2)
			first_owned.insert(n);
	ASSERT_FALSE(first_owned.empty());
	size_t copies = 0;
	for (uint64_t n = 0; n < two.nblocks(); n++) {
		if (first_owned.count(n)) {
			EXPECT_EQ(p2[n], 2u) << "block " << n;
		}
		if (p2[n] == 2 && !first_owned.count(n)) {
			EXPECT_EQ(p1[n], 1u) << "block " << n;
		}
		copies += p2[n] >= two.fpb();
	}
	EXPECT_EQ(copies, 2u);
	std::vector<uint64_t> h2 = hint_list(two, p2);
	for (uint64_t n : first_owned)
		EXPECT_TRUE(std::binary_search(h2.begin(), h2.end(), n)) << n;
	EXPECT_NE(two.slot(0), 0u);
	EXPECT_NE(two.slot(1), 0u);
	EXPECT_NE(two.slot(0), two.slot(1));
	EXPECT_EQ(two.slot(2), 0u);
	// The printed manifest names both snapshots, and only them, without contents.
	CheckOptions mo;
	mo.want_manifest = true;
	CheckResult mr = check_image(two.b.data(), two.b.size(), mo);
	EXPECT_EQ(mr.manifest, expected_manifest(two.p, files()));
	size_t named = 0;
	for (const std::string &l : mr.manifest)
		named += l.size() > 9 && l.compare(l.size() - 9, 9, " snapshot") == 0;
	EXPECT_EQ(named, 2u);
}

INSTANTIATE_TEST_SUITE_P(Flavours, SnapshotBuild, ::testing::Values(false, true),
    [](const auto &i) { return i.param ? "ufs2" : "ufs1"; });

TEST(SnapshotBuild, Refusals)
{
	struct Case {
		const char *what;
		std::vector<SnapshotSpec> snaps;
	};
	std::vector<SnapshotSpec> many;
	for (int i = 0; i < 21; i++)
		many.push_back({"/s1", 0});
	Case cases[] = {
	    {"missing file", {{"/nope", 0}}},
	    {"file with data", {{"/a", 0}}},
	    {"the root", {{"/", 0}}},
	    {"named twice", {{"/s1", 0}, {"/s1", 0}}},
	    {"more than 20", many},
	};
	for (const Case &c : cases) {
		BuildParams p;
		p.snapshots = c.snaps;
		std::vector<uint8_t> img;
		std::string why;
		EXPECT_FALSE(build_image(p, files(), img, nullptr, why)) << c.what;
		EXPECT_FALSE(why.empty()) << c.what;
	}
	// Asking for more copies than there are data blocks in use copies them all.
	BuildParams p;
	p.snapshots = {{"/s1", 1000}};
	std::vector<uint8_t> img;
	std::string why;
	EXPECT_TRUE(build_image(p, files(), img, nullptr, why)) << why;
}

// With one fragment a block, 1 and 2 are still markers, never addresses.
TEST(SnapshotBuild, OneFragmentBlocks)
{
	Img m;
	m.p.ufs2 = false;
	m.p.block_size = m.p.frag_size = 4096;
	m.p.snapshots = {{"/s1", 2}};
	std::string why;
	ASSERT_TRUE(build_image(m.p, files(), m.b, &m.g, why)) << why;
	CheckResult r = check_image(m.b.data(), m.b.size(), CheckOptions{});
	EXPECT_EQ(r.exit_code(), 0) << findings(r);
	std::vector<uint64_t> ptrs = pointers(m, "/s1");
	EXPECT_NE(std::count(ptrs.begin(), ptrs.begin() + m.nblocks(), 1u), 0);
	EXPECT_NE(std::count(ptrs.begin(), ptrs.begin() + m.nblocks(), 2u), 0);
}

TEST(SnapshotBuild, ParsesItsOption)
{
	SnapshotSpec s;
	std::string why;
	ASSERT_TRUE(parse_snapshot_spec("/x/snap", s, why));
	EXPECT_EQ(s.path, "/x/snap");
	EXPECT_EQ(s.copies, 0u);
	ASSERT_TRUE(parse_snapshot_spec("/snap:copies=17", s, why));
	EXPECT_EQ(s.path, "/snap");
	EXPECT_EQ(s.copies, 17u);
	for (const char *bad : {"", "snap", "/", "/s:", "/s:copies=", "/s:copy=1", "/s:copies=1x",
		 "/s:copies=-1", "/s:copies=99999999999"})
		EXPECT_FALSE(parse_snapshot_spec(bad, s, why)) << bad;
}

// Damage to snapshot metadata, one change each, and the marker boundary: values below
// the fragments of a block are no address, the next value is one.
TEST(SnapshotCheck, Corruptions)
{
	Img base = build(false, {{"/s1", 1}});
	std::vector<uint64_t> ptrs = pointers(base, "/s1");
	uint32_t ino = base.slot(0);
	size_t hints = ptrs[base.nblocks()] * base.p.frag_size;
	size_t direct = base.inode(ino) + 40;
	// Direct pointer 1 of a UFS1 image with 8 fragments a block: block 1 is metadata.
	ASSERT_EQ(ptrs[1], 0u);
	struct Case {
		const char *what;
		std::function<void(std::vector<uint8_t> &)> hurt;
		const char *code;   // nullptr: stays clean
	};
	Case cases[] = {
	    {"hints out of order",
		[&](std::vector<uint8_t> &b) {
			uint64_t x = rd64(b, hints + 8), y = rd64(b, hints + 16);
			wr64(b, hints + 8, y);
			wr64(b, hints + 16, x);
		},
		"SNAP_HINTS"},
	    {"hint count 0", [&](std::vector<uint8_t> &b) { wr64(b, hints, 0); }, "SNAP_HINTS"},
	    {"hint count above the block count",
		[&](std::vector<uint8_t> &b) { wr64(b, hints, base.nblocks() + 1); }, "SNAP_HINTS"},
	    {"hint past the image",
		[&](std::vector<uint8_t> &b) { wr64(b, hints + 8 * (rd64(b, hints) - 1), base.nblocks()); },
		"SNAP_HINTS"},
	    {"non-snapshot listed", [&](std::vector<uint8_t> &b) { wr32(b, 8192 + 1116 + 4, 2); },
		"SNAP_INODE"},
	    {"listed twice", [&](std::vector<uint8_t> &b) { wr32(b, 8192 + 1116 + 4, ino); },
		"SNAP_INODE"},
	    {"marker 7", [&](std::vector<uint8_t> &b) { wr32(b, direct + 4, 7); }, nullptr},
	    {"address 8 (metadata)", [&](std::vector<uint8_t> &b) { wr32(b, direct + 4, 8); },
		"INO_PTR_RANGE"},
	};
	for (const Case &c : cases) {
		std::vector<uint8_t> b = base.b;
		c.hurt(b);
		CheckResult r = check_image(b.data(), b.size(), CheckOptions{});
		if (c.code)
			EXPECT_TRUE(r.has(c.code)) << c.what << "\n" << findings(r);
		else
			EXPECT_EQ(r.exit_code(), 0) << c.what << "\n" << findings(r);
	}
	// A marker shows as zeros in the view; the same file before shows the live block.
	std::vector<uint8_t> b = base.b, before, after;
	std::string why;
	ASSERT_TRUE(snapshot_view(b.data(), b.size(), "/s1", before, nullptr, why));
	wr32(b, direct + 4, 7);
	ASSERT_TRUE(snapshot_view(b.data(), b.size(), "/s1", after, nullptr, why));
	EXPECT_EQ(memcmp(before.data() + 8192, base.block(1), 8192), 0);
	std::vector<uint8_t> zero(8192, 0);
	EXPECT_EQ(memcmp(after.data() + 8192, zero.data(), 8192), 0);
	EXPECT_FALSE(snapshot_view(b.data(), b.size(), "/a", after, nullptr, why));
	EXPECT_FALSE(snapshot_view(b.data(), b.size(), "/missing", after, nullptr, why));
}

} // namespace

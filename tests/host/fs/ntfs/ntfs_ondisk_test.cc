#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fs/ntfs/ntfs.h"
#include "machine/host.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes
boot(const char *oem, uint16_t bps, uint8_t spc, uint8_t recbyte)
{
	Bytes b(512);
	memcpy(&b[NTFS_BS_OEM], oem, 8);
	ntfs_put16(&b[NTFS_BS_BPS], bps);
	b[NTFS_BS_SPC] = spc;
	b[NTFS_BS_MFTRECSZ] = recbyte;
	return b;
}

TEST(NtfsBoot, Checks)
{
	struct Row { const char *oem; uint16_t bps; uint8_t spc; uint8_t rec; int error; uint32_t sectors; };
	const Row rows[] = {
		{"NTFS    ", 512, 8, 0xF6, 0, 2},	/* 1024-byte records */
		{"NTFS    ", 512, 8, 2, 0, 16},	/* byte 2 x 8 sectors per cluster */
		{"NTFS    ", 4096, 1, 0xF4, 0, 1},
		{"NTFS   \0", 512, 8, 0xF6, EINVAL, 0},	/* three blanks */
		{"ntfs    ", 512, 8, 0xF6, EINVAL, 0},	/* lower case */
		{"NTFS    ", 0, 8, 0xF6, EINVAL, 0},
		{"NTFS    ", 128, 8, 0xF6, EINVAL, 0},
		{"NTFS    ", 8192, 1, 0xF6, EINVAL, 0},
		{"NTFS    ", 768, 1, 0xF6, EINVAL, 0},
		{"NTFS    ", 512, 0, 0xF6, EINVAL, 0},
		{"NTFS    ", 512, 3, 0xF6, EINVAL, 0},
		{"NTFS    ", 512, 8, 0, EINVAL, 0},	/* 1 byte: below a sector */
		{"NTFS    ", 512, 8, 0xF8, EINVAL, 0},	/* 256 bytes */
		{"NTFS    ", 512, 8, 0x80, EINVAL, 0},	/* 2^128 */
		{"NTFS    ", 512, 128, 127, EINVAL, 0},	/* 8 MiB records */
	};
	for (const Row &r : rows) {
		Bytes b = boot(r.oem, r.bps, r.spc, r.rec);
		struct ntfs_bootfile bf;
		EXPECT_EQ(ntfs_bootcheck(b.data(), b.size(), &bf), r.error) << r.oem << " " << r.bps << " " << int(r.spc) << " " << int(r.rec);
		if (r.error == 0) {
			EXPECT_EQ(ntfs_recsectors(&bf), r.sectors);
		}
	}
}

struct ntfs_bootfile
bf512()
{
	Bytes b = boot("NTFS    ", 512, 8, 0xF6);
	struct ntfs_bootfile bf;
	EXPECT_EQ(ntfs_bootcheck(b.data(), b.size(), &bf), 0);
	return bf;
}

/* A 1024-byte record with a 3-entry fixup array at 48 and check value 0x1234. */
Bytes
record(uint16_t cnt = 3, uint16_t off = 48)
{
	Bytes r(1024, 0);
	memcpy(&r[0], "FILE", 4);
	ntfs_put16(&r[NTFS_FR_USAOFF], off);
	ntfs_put16(&r[NTFS_FR_USACNT], cnt);
	if (size_t(off) + 6 <= r.size()) {
		ntfs_put16(&r[off], 0x1234);
		ntfs_put16(&r[off + 2], 0xAAAA);
		ntfs_put16(&r[off + 4], 0xBBBB);
	}
	ntfs_put16(&r[510], 0x1234);
	ntfs_put16(&r[1022], 0x1234);
	return r;
}

TEST(NtfsFixups, Counts)
{
	struct ntfs_bootfile bf = bf512();
	Bytes r = record();
	ASSERT_EQ(ntfs_procfixups(&bf, NTFS_FILEMAGIC, r.data(), r.size()), 0);
	EXPECT_EQ(ntfs_le16(&r[510]), 0xAAAA);
	EXPECT_EQ(ntfs_le16(&r[1022]), 0xBBBB);
	for (uint16_t cnt : {0, 2, 4}) {
		Bytes bad = record(cnt);
		EXPECT_EQ(ntfs_procfixups(&bf, NTFS_FILEMAGIC, bad.data(), bad.size()), EINVAL) << cnt;
	}
	Bytes wrong = record();
	EXPECT_EQ(ntfs_procfixups(&bf, NTFS_BLOCKMAGIC, wrong.data(), wrong.size()), EINVAL);
}

TEST(NtfsFixups, MismatchLeavesEarlierSectorsRestored)
{
	struct ntfs_bootfile bf = bf512();
	Bytes r = record();
	ntfs_put16(&r[1022], 0x4321);
	EXPECT_EQ(ntfs_procfixups(&bf, NTFS_FILEMAGIC, r.data(), r.size()), EINVAL);
	EXPECT_EQ(ntfs_le16(&r[510]), 0xAAAA);
	EXPECT_EQ(ntfs_le16(&r[1022]), 0x4321);
}

TEST(NtfsFixups, ArrayMustFitTheRecord)
{
	struct ntfs_bootfile bf = bf512();
	/* Inside the old bound (246 x 8 x 512) but its entries would be past the record. */
	Bytes r = record(3, 1020);
	ntfs_put16(&r[1020], 0x1234);
	ntfs_put16(&r[510], 0x1234);
	EXPECT_EQ(ntfs_procfixups(&bf, NTFS_FILEMAGIC, r.data(), r.size()), EINVAL);
	EXPECT_EQ(ntfs_le16(&r[510]), 0x1234);	/* nothing written */
	Bytes edge = record(3, 1018);	/* the array ends exactly at the record's end */
	ntfs_put16(&edge[1018], 0x1234);
	ntfs_put16(&edge[510], 0x1234);
	ntfs_put16(&edge[1022], 0x1234);
	EXPECT_EQ(ntfs_procfixups(&bf, NTFS_FILEMAGIC, edge.data(), edge.size()), 0);
}

struct Extent { uint64_t cn, cl; };
int
runs(const Bytes &rl, std::vector<Extent> *out)
{
	size_t n;
	int error = ntfs_runcount(rl.data(), rl.size(), &n);
	if (error)
		return error;
	std::vector<uint64_t> cn(n), cl(n);
	error = ntfs_rundecode(rl.data(), rl.size(), cn.data(), cl.data(), n);
	for (size_t i = 0; i < n && !error; i++)
		out->push_back({cn[i], cl[i]});
	return error;
}

TEST(NtfsRuns, Decoding)
{
	struct Row { Bytes rl; int error; std::vector<Extent> want; };
	const Row rows[] = {
		{{0x21, 0x18, 0x34, 0x56, 0x00}, 0, {{0x5634, 0x18}}},
		{{0x21, 0x18, 0x34, 0x56, 0x11, 0x30, 0xE0, 0x00}, 0, {{0x5634, 0x18}, {0x5614, 0x30}}},
		{{0x01, 0x80, 0x00}, 0, {{0, 128}}},
		/* A hole keeps the previous cluster for the next offset. */
		{{0x11, 0x04, 0x10, 0x01, 0x08, 0x11, 0x02, 0x05, 0x00}, 0, {{0x10, 4}, {0, 8}, {0x15, 2}}},
		/* Length fields of 5 and 8 bytes. */
		{{0x15, 1, 2, 3, 4, 5, 0x40, 0x00}, 0, {{0x40, 0x0504030201ULL}}},
		{{0x18, 1, 2, 3, 4, 5, 6, 7, 0x08, 0x01, 0x00}, 0, {{1, 0x0807060504030201ULL}}},
		{{0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0}, EIO, {}},	/* L = 9 */
		{{0x91, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0}, EIO, {}},	/* O = 9 */
		{{0x21, 0x18, 0x34}, EIO, {}},	/* run past the end */
		{{0x21, 0x18, 0x34, 0x56}, EIO, {}},	/* no end byte */
		{{0x00}, 0, {}},
	};
	for (const Row &r : rows) {
		std::vector<Extent> got;
		EXPECT_EQ(runs(r.rl, &got), r.error);
		ASSERT_EQ(got.size(), r.want.size());
		for (size_t i = 0; i < got.size(); i++) {
			EXPECT_EQ(got[i].cn, r.want[i].cn) << i;
			EXPECT_EQ(got[i].cl, r.want[i].cl) << i;
		}
	}
}

/* A record with attributes placed by hand from offset 56, used size set to end. */
struct Rec {
	Bytes r = Bytes(1024, 0);
	size_t at = 56;
	Rec() { ntfs_put16(&r[NTFS_FR_ATTROFF], 56); }
	size_t add(uint32_t type, uint32_t len)
	{
		size_t o = at;
		memcpy(&r[o], &type, 4);
		memcpy(&r[o + 4], &len, 4);
		at += len;
		return o;
	}
	void end(uint32_t used)
	{
		uint32_t m = NTFS_A_END;
		memcpy(&r[at], &m, 4);
		memcpy(&r[NTFS_FR_USED], &used, 4);
	}
};

/* Walks a record: the count of attributes, or the negative error. */
int
walk(const Bytes &r)
{
	size_t off, end;
	if (ntfs_attrfirst(r.data(), r.size(), &off, &end))
		return -EINVAL;
	int n = 0;
	struct ntfs_attrhdr ah;
	for (;;) {
		int e = ntfs_attrnext(r.data(), end, &off, &ah);
		if (e <= 0)
			return e < 0 ? e : n;
		n++;
	}
}

TEST(NtfsAttrs, WalkBounds)
{
	{
		Rec g;
		size_t o = g.add(0x10, 72);
		ntfs_put16(&g.r[o + NTFS_AH_VALLEN], 48);
		ntfs_put16(&g.r[o + NTFS_AH_VALOFF], 24);
		o = g.add(0x80, 72);
		g.r[o + NTFS_AH_NONRES] = 1;
		ntfs_put16(&g.r[o + NTFS_AH_RUNOFF], 64);
		g.end(uint32_t(g.at + 8));
		EXPECT_EQ(walk(g.r), 2);
	}
	struct Row { const char *what; uint32_t len; uint8_t nonres; uint16_t a, b; uint32_t used; };
	/* a, b: resident value length and offset, or the runlist offset; or name length and offset. */
	const Row rows[] = {
		{"length 0", 0, 0, 0, 24, 1024},
		{"resident shorter than its header", 16, 0, 0, 16, 1024},
		{"non-resident shorter than its header", 48, 1, 40, 0, 1024},
		{"value past the attribute", 40, 0, 20, 24, 1024},
		{"runlist at the attribute's end", 64, 1, 64, 0, 1024},
		{"past the used size", 72, 0, 0, 24, 100},
		{"past the record", 2000, 0, 0, 24, 1024},
	};
	for (const Row &row : rows) {
		Rec g;
		size_t o = g.add(0x80, row.len);
		g.r[o + NTFS_AH_NONRES] = row.nonres;
		if (row.nonres)
			ntfs_put16(&g.r[o + NTFS_AH_RUNOFF], row.a);
		else {
			ntfs_put16(&g.r[o + NTFS_AH_VALLEN], row.a);
			ntfs_put16(&g.r[o + NTFS_AH_VALOFF], row.b);
		}
		if (g.at < o + 24)
			g.at = o + 24;	/* an end marker past a short header */
		if (g.at + 4 <= g.r.size())
			g.end(row.used);
		else
			memcpy(&g.r[NTFS_FR_USED], &row.used, 4);
		EXPECT_EQ(walk(g.r), -EINVAL) << row.what;
	}
	{
		Rec g;	/* a name reaching past the attribute */
		size_t o = g.add(0x80, 24);
		g.r[o + NTFS_AH_NAMELEN] = 4;
		ntfs_put16(&g.r[o + NTFS_AH_NAMEOFF], 20);
		g.end(200);
		EXPECT_EQ(walk(g.r), -EINVAL);
	}
	{
		Rec g;	/* no end marker before the used size */
		g.add(0x10, 24);
		memcpy(&g.r[NTFS_FR_USED], "\x52\x00\x00\x00", 4);
		EXPECT_EQ(walk(g.r), -EINVAL);
	}
}

TEST(NtfsAttrList, EntryBounds)
{
	Bytes l(64, 0);
	ntfs_put16(&l[NTFS_AL_LEN], 32);
	l[NTFS_AL_NAMELEN] = 3;	/* 26 + 6 = 32 */
	ntfs_put16(&l[32 + NTFS_AL_LEN], 32);
	struct ntfs_alentry e;
	EXPECT_EQ(ntfs_alnext(l.data(), l.size(), 0, &e), 1);
	EXPECT_EQ(ntfs_alnext(l.data(), l.size(), 32, &e), 1);
	EXPECT_EQ(ntfs_alnext(l.data(), l.size(), 64, &e), 0);
	l[NTFS_AL_NAMELEN] = 4;	/* name longer than the entry */
	EXPECT_EQ(ntfs_alnext(l.data(), l.size(), 0, &e), -EINVAL);
	ntfs_put16(&l[32 + NTFS_AL_LEN], 40);	/* longer than what is left */
	EXPECT_EQ(ntfs_alnext(l.data(), l.size(), 32, &e), -EINVAL);
	ntfs_put16(&l[32 + NTFS_AL_LEN], 0);
	EXPECT_EQ(ntfs_alnext(l.data(), l.size(), 32, &e), -EINVAL);
	EXPECT_EQ(ntfs_alnext(l.data(), 50, 32, &e), -EINVAL);	/* 18 bytes left */
}

TEST(NtfsIndex, EntryBounds)
{
	struct Row { uint16_t len; uint32_t flags; uint8_t namelen; size_t size; int want; };
	const Row rows[] = {
		{16, NTFS_IEFLAG_LAST, 0, 64, 16},
		{24, NTFS_IEFLAG_LAST | NTFS_IEFLAG_SUBNODE, 0, 64, 24},
		{16, NTFS_IEFLAG_LAST | NTFS_IEFLAG_SUBNODE, 0, 64, -EIO},	/* no room for the child */
		{0, NTFS_IEFLAG_LAST, 0, 64, -EIO},
		{8, NTFS_IEFLAG_LAST, 0, 64, -EIO},
		{88, 0, 3, 128, 88},	/* 82 + 6 */
		{86, 0, 3, 128, -EIO},
		{96, NTFS_IEFLAG_SUBNODE, 3, 128, 96},
		{90, NTFS_IEFLAG_SUBNODE, 3, 128, -EIO},
		{88, 0, 3, 80, -EIO},	/* past the node */
		{16, NTFS_IEFLAG_LAST, 0, 10, -EIO},
	};
	for (const Row &r : rows) {
		Bytes n(256, 0);
		ntfs_put16(&n[NTFS_IE_LEN], r.len);
		memcpy(&n[NTFS_IE_FLAGS], &r.flags, 4);
		n[NTFS_IE_NAMELEN] = r.namelen;
		EXPECT_EQ(ntfs_iecheck(n.data(), r.size, 0), r.want) << r.len << " " << r.flags;
	}
}

/* Compressed blocks built by hand. */
TEST(NtfsDecomp, PlainBlocks)
{
	Bytes in(4098 + 10, 0);
	ntfs_put16(&in[0], 0x3FFF);	/* plain, n = 0xFFF: 4096 bytes */
	for (size_t i = 0; i < 4096; i++)
		in[2 + i] = uint8_t(i * 7);
	Bytes out(4096, 0xEE);
	size_t used = 0;
	ASSERT_EQ(ntfs_uncompblock(out.data(), in.data(), in.size(), &used), 0);
	EXPECT_EQ(used, 4098u);
	EXPECT_EQ(memcmp(out.data(), &in[2], 4096), 0);
	EXPECT_EQ(ntfs_uncompblock(out.data(), in.data(), 4097, &used), EIO);
}

TEST(NtfsDecomp, TokenSplitFollowsPosition)
{
	/* 16 literals then a token; at p = 16 the length has 12 bits: token 0x1003 is
	 * displacement 2, length 6; at p = 17 (11 bits) 0x1003 is displacement 3, length 6. */
	for (int lits : {16, 17}) {
		Bytes in;
		in.push_back(0);
		in.push_back(0);
		int p = 0;
		while (p < lits) {
			int k = std::min(8, lits - p);
			bool last = p + k == lits && k < 8;
			in.push_back(last ? uint8_t(1 << k) : 0);
			for (int j = 0; j < k; j++)
				in.push_back(uint8_t('a' + p + j));
			p += k;
			if (!last && p == lits)
				in.push_back(1);
		}
		in.push_back(0x03);
		in.push_back(0x10);
		ntfs_put16(&in[0], uint16_t(0x8000 | (in.size() - 3)));
		Bytes out(4096, 0xEE);
		size_t used;
		ASSERT_EQ(ntfs_uncompblock(out.data(), in.data(), in.size(), &used), 0) << lits;
		EXPECT_EQ(used, in.size());
		std::string got(reinterpret_cast<char *>(out.data()), lits + 6);
		std::string lit(reinterpret_cast<char *>(out.data()), lits);
		std::string want = lit;
		int disp = lits == 16 ? 2 : 3;
		for (int k = 0; k < 6; k++)
			want += want[want.size() - disp];
		EXPECT_EQ(got, want) << lits;
		EXPECT_EQ(out[lits + 6], 0);	/* the rest of the block is cleared */
	}
}

TEST(NtfsDecomp, RefusesReachingOutside)
{
	Bytes out(4096);
	size_t used;
	/* A token before any output: the reference reaches before the block. */
	Bytes early = {0x02, 0x80, 0x01, 0x00, 0x00};
	EXPECT_EQ(ntfs_uncompblock(out.data(), early.data(), early.size(), &used), EIO);
	/* Header claims 100 bytes, 10 are there. */
	Bytes longer = {0x61, 0x80, 0, 1, 2, 3, 4, 5, 6, 7};
	EXPECT_EQ(ntfs_uncompblock(out.data(), longer.data(), longer.size(), &used), EIO);
	/* A token cut by the block's end. */
	Bytes cut = {0x02, 0x80, 0x02, 'a', 0x00};
	EXPECT_EQ(ntfs_uncompblock(out.data(), cut.data(), cut.size(), &used), EIO);
	/* A unit whose second block is bad fails whole. */
	Bytes u(8192);
	Bytes two = {0x02, 0x30, 'x', 'y', 'z', 0x02, 0x80, 0x01, 0x00, 0x00};
	EXPECT_EQ(ntfs_uncompunit(u.data(), u.size(), two.data(), two.size()), EIO);
}

TEST(NtfsTime, Conversion)
{
	vx::time_t s;
	long ns;
	ntfs_nttimetounix(116444736000000000ULL, &s, &ns);
	EXPECT_EQ(s, 0);
	EXPECT_EQ(ns, 0);
	ntfs_nttimetounix(116444736000000000ULL + 12345678, &s, &ns);
	EXPECT_EQ(s, 1);
	EXPECT_EQ(ns, 234567800);
	ntfs_nttimetounix(~0ULL, &s, &ns);
	EXPECT_EQ(s, 0x7fffffff);
	/* 2040-01-01: past 2038, kept at the last second. */
	ntfs_nttimetounix((2208988800ULL + 11644473600ULL) * 10000000ULL, &s, &ns);
	EXPECT_EQ(s, 0x7fffffff);
}

} // namespace

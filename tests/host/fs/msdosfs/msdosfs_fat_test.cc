// The boot-sector checks and the FAT layer over volumes made by mkfs.fat and filled by
// mtools; fsck.fat judges what the layer wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "fat_disk.h"
#include "fat_tools.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/namei.h"

using namespace vx;
using fatdisk::g_fatdisk;

namespace {

using fattools::Geometry;
using fattools::run;

// The order matters: BootRow rows and several tests pick a geometry by index, 0 for FAT12, 1 for
// FAT16 and 2 for FAT32.
const Geometry kGeometries[] = { fattools::kFat12, fattools::kFat16, fattools::kFat32 };

/* Makes the image, runs the mtools commands on it ("IMG" stands for its path), loads it. */
std::string
make_disk(const Geometry &g, const std::vector<std::string> &fill = {})
{
	// Replaces the contents of the RAM disk, so it has to come before the mount, and pointers into
	// the earlier contents must not be used after it. The image file and the RAM disk are separate
	// copies from here on.
	std::string img = fattools::make_image(g, fill);
	g_fatdisk = fattools::load_file(img);
	return img;
}

// Writes the RAM disk over the image file. fsck.fat reads the file, so a test that changed the
// disk has to call this before fsck. The stream is flushed and closed when the function returns.
void
save_image(const std::string &img)
{
	std::ofstream f(img, std::ios::binary | std::ios::trunc);
	f.write((const char *)g_fatdisk.data(), (std::streamsize)g_fatdisk.size());
}

/* fsck.fat -n on what the layer left: clean, and its figures. */
std::string
fsck(const std::string &img, bool *clean)
{
	int st;
	std::string out = run("fsck.fat -n -v " + img, &st);
	*clean = st == 0;
	return out;
}

// Returns the number caught by the first group of re, which must therefore have one. Without a
// match it gives 0xffffffff, so the comparison in the test fails instead of the number conversion
// throwing.
uint32_t
figure(const std::string &out, const std::string &re)
{
	std::smatch m;
	if (!std::regex_search(out, m, std::regex(re)))
		return 0xffffffffu;
	return (uint32_t)std::stoul(m[1]);
}

/* Completes the FSInfo sector's second trailer, which mkfs.fat leaves zero. */
uint32_t
complete_fsinfo()
{
	// Bytes 48 and 49 of the boot sector hold the FSInfo sector's number. The offset 1020 reaches
	// into the sector after it, as the FSInfo block is read as 1024 bytes. Call this between
	// make_disk and the mount, which decides whether the FSInfo is used.
	uint32_t fsinfo = getushort(g_fatdisk.data() + 48);
	uint8_t *t = g_fatdisk.data() + fsinfo * 512 + 1020;
	t[0] = 0;
	t[1] = 0;
	t[2] = 0x55;
	t[3] = 0xaa;
	return fsinfo;
}

struct FatTest : ::testing::Test {
	msdosfs_mnt fm {};
	void SetUp() override
	{
		// The disk helpers keep their state in globals, so the write log and the failing block of
		// an earlier test are reset here. -1 lets every read through.
		fatdisk::g_writes.clear();
		fatdisk::g_fail_read = -1;
	}
	void TearDown() override
	{
		// Runs after each test, also one that has unmounted already or never mounted fm, so
		// fatdisk::unmount has to accept both. The count after it catches a buffer that some path
		// did not give back.
		fatdisk::unmount(&fm);
		EXPECT_EQ(fatdisk::g_held, 0) << "a buffer was not released";
	}
	// Builds a node by hand for the mounted volume, with no directory entry behind it. The size is
	// taken as given and not checked against the chain.
	denode node_for(uint32_t start, uint32_t size, uint8_t attr = ATTR_ARCHIVE)
	{
		denode d {};
		d.de_fmp = &fm;
		d.de_StartCluster = start;
		d.de_FileSize = size;
		d.de_Attributes = attr;
		// A zeroed cache entry would claim that the file's cluster 0 lies at cluster 0 of the
		// volume. FCE_EMPTY marks the entries unused, so the first lookup walks from the start
		// cluster.
		for (auto &c : d.de_fc)
			c.fc_frcn = FCE_EMPTY;
		return d;
	}
	/* The entry named (11 bytes) in the root directory of a FAT12/16 volume. */
	const direntry *root_entry(const char *name11)
	{
		// On these volumes fm_rootdir is a sector number; on FAT32 it is a cluster number and this
		// sum would be wrong. The entry returned points into the RAM disk and lasts until the next
		// make_disk. A name that is not there gives null.
		const uint8_t *root = g_fatdisk.data() + (size_t)fm.fm_rootdir * 512;
		for (uint32_t i = 0; i < fm.fm_rootents; i++) {
			const direntry *de = (const direntry *)(root + i * 32);
			if (memcmp(de->de_name, name11, 11) == 0)
				return de;
		}
		return nullptr;
	}
	// Reads a FAT entry from the RAM disk itself, past fatentry, so a test can see what really
	// reached each copy. Copies lie fm_fatsecs sectors apart. A 12-bit entry takes one and a half
	// bytes, so entry 3 starts at byte 3 * 3 / 2 = 4.
	uint32_t raw_entry(uint32_t cn, int copy = 0)
	{
		const uint8_t *fat = g_fatdisk.data() + ((size_t)fm.fm_fatstart + (size_t)copy * fm.fm_fatsecs) * 512;
		return fat_entry_read(&fm, fat + (uint64_t)cn * fm.fm_fatmult / fm.fm_fatdiv, cn);
	}
};

TEST_F(FatTest, GeometryAgreesWithFsck)
{
	NEED_FAT_TOOLS();
	for (const auto &g : kGeometries) {
		std::string img = make_disk(g);
		ASSERT_EQ(fatdisk::mount(&fm), 0) << g.name;
		bool clean;
		// Nothing has been written yet, so the image file still equals the RAM disk and needs no
		// saving first.
		std::string out = fsck(img, &clean);
		EXPECT_TRUE(clean) << out;
		EXPECT_EQ(fm.fm_fatmask, g.mask) << g.name;
		EXPECT_EQ(fm.fm_bpcluster, figure(out, "(\\d+) bytes per cluster")) << g.name;
		EXPECT_EQ(fm.fm_firstdata, figure(out, "Data area starts at byte \\d+ \\(sector (\\d+)\\)"));
		EXPECT_EQ(fm.fm_nclusters, figure(out, "(\\d+) data clusters"));
		EXPECT_EQ(fm.fm_nfats, figure(out, "(\\d+) FATs"));
		uint32_t used = figure(out, ": \\d+ files, (\\d+)/\\d+ clusters");
		// The free count comes from the FAT, so on FAT32 the cluster of the root directory counts
		// as used, as it does for fsck.fat.
		EXPECT_EQ(fm.fm_freecount, fm.fm_nclusters - used) << g.name;
		EXPECT_NE(fm.fm_flags & MSDOSFS_FAT_MIRROR, 0u);
		// 1536 bytes are three sectors and hold exactly 1024 entries of 12 bits, so no entry
		// crosses from one FAT block into the next.
		EXPECT_EQ(fm.fm_fatblocksize, g.mask == FAT12_MASK ? 1536u : 65536u);
		if (g.mask == FAT32_MASK) {
			/* mkfs.fat leaves the FSInfo sector's second trailer zero: not used. */
			EXPECT_EQ(fm.fm_fsinfo, 0u);
			// Here fm_rootdir is the root's first cluster and not a sector number.
			EXPECT_EQ(fm.fm_rootdir, 2u);
		}
		fatdisk::unmount(&fm);
	}
}

/* Boot-sector rows: each patch on a good volume, and what the mount says. */
struct BootRow {
	const char *what;
	// Index into kGeometries, choosing the boot sector that the patch starts from.
	int geometry;
	void (*patch)(uint8_t *bs);
	int error;
	uint32_t mask;	/* when it mounts */
};

void set16(uint8_t *p, uint16_t v) { putushort(p, v); }
void set32(uint8_t *p, uint32_t v) { putulong(p, v); }

/* A FAT16-style volume whose data area holds exactly n clusters of one sector. */
template <uint32_t N>
void clusters(uint8_t *bs)
{
	bs[13] = 1;
	set16(bs + 17, 512);		/* root entries: 32 sectors */
	set16(bs + 22, 32);		/* FAT sectors, enough for either width */
	// The reserved sectors, two FATs of 32 sectors and 32 root sectors come before the data, so a
	// total of firstdata + N leaves N one-sector clusters. The 16-bit total is set to 0 so that
	// the 32-bit one counts. N is a template parameter because a patch is a plain function pointer
	// and cannot capture a value.
	uint32_t firstdata = getushort(bs + 14) + 2 * 32 + 32;
	set16(bs + 19, 0);
	set32(bs + 32, firstdata + N);
}

// The cluster count decides between FAT12 and FAT16: 4083 clusters give the first, 4084 the
// second. In "FAT too small" two sectors hold only 512 entries of 16 bits, fewer than the volume
// has clusters. In the last row 0x82 turns mirroring off and picks copy 2, while two copies are
// numbered 0 and 1.
const BootRow kBootRows[] = {
	{ "good FAT16", 1, [](uint8_t *) {}, 0, FAT16_MASK },
	{ "4083 clusters", 1, clusters<4083>, 0, FAT12_MASK },
	{ "4084 clusters", 1, clusters<4084>, 0, FAT16_MASK },
	{ "no signature", 1, [](uint8_t *bs) { bs[511] = 0; }, EINVAL, 0 },
	{ "zero bytes per sector", 1, [](uint8_t *bs) { set16(bs + 11, 0); }, EINVAL, 0 },
	{ "16 bytes per sector", 1, [](uint8_t *bs) { set16(bs + 11, 16); }, EINVAL, 0 },
	{ "zero sectors per cluster", 1, [](uint8_t *bs) { bs[13] = 0; }, EINVAL, 0 },
	{ "three sectors per cluster", 1, [](uint8_t *bs) { bs[13] = 3; }, EINVAL, 0 },
	{ "256 heads", 1, [](uint8_t *bs) { set16(bs + 26, 256); }, EINVAL, 0 },
	{ "64 sectors per track", 1, [](uint8_t *bs) { set16(bs + 24, 64); }, EINVAL, 0 },
	{ "data area past the end", 1, [](uint8_t *bs) { set16(bs + 22, 0x8000); }, EINVAL, 0 },
	{ "FAT too small", 1, [](uint8_t *bs) { set16(bs + 22, 2); }, EINVAL, 0 },
	{ "FAT12 FAT too small", 0, [](uint8_t *bs) { set16(bs + 22, 8); set16(bs + 14, 3); }, EINVAL, 0 },
	{ "no FAT copies", 1, [](uint8_t *bs) { bs[16] = 0; }, EINVAL, 0 },
	{ "good FAT32", 2, [](uint8_t *) {}, 0, FAT32_MASK },
	{ "FAT32 16-bit FAT size", 2, [](uint8_t *bs) { set16(bs + 22, 1); }, EINVAL, 0 },
	{ "FAT32 version", 2, [](uint8_t *bs) { set16(bs + 42, 1); }, EINVAL, 0 },
	{ "FAT32 byte 508", 2, [](uint8_t *bs) { bs[508] = 1; }, EINVAL, 0 },
	{ "FAT32 16-bit total", 2, [](uint8_t *bs) { set16(bs + 19, 100); }, EINVAL, 0 },
	{ "FAT32 root cluster 0", 2, [](uint8_t *bs) { set32(bs + 44, 0); }, EINVAL, 0 },
	{ "FAT32 root past the end", 2, [](uint8_t *bs) { set32(bs + 44, 0x0ffffff0); }, EINVAL, 0 },
	{ "FAT32 active FAT 2 of 2", 2, [](uint8_t *bs) { set16(bs + 40, 0x82); }, EINVAL, 0 },
};

TEST_F(FatTest, BootSectorRows)
{
	NEED_FAT_TOOLS();
	// Each row patches its own copy of one of these boot sectors, so no row sees the change of
	// another. The parser gets just the 512 bytes, and nothing is mounted.
	std::vector<std::vector<uint8_t>> boot;
	for (const auto &g : kGeometries) {
		make_disk(g);
		boot.emplace_back(g_fatdisk.begin(), g_fatdisk.begin() + 512);
	}
	for (const auto &r : kBootRows) {
		std::vector<uint8_t> bs = boot[r.geometry];
		r.patch(bs.data());
		msdosfs_mnt m {};
		msdosfs_labelinfo li {};
		EXPECT_EQ(msdosfs_bpb_parse(bs.data(), 0, &li, &m), r.error) << r.what;
		if (r.error == 0) {
			EXPECT_EQ(m.fm_fatmask, r.mask) << r.what;
		}
	}
}

TEST_F(FatTest, ScaledSectors)
{
	NEED_FAT_TOOLS();
	Geometry g = { "scaled", "-F 16 -S 2048 -s 1", 32768, FAT16_MASK };
	std::string img = make_disk(g);
	// The fields are disk type, partition size in sectors and sector size. 65536 sectors of 512
	// bytes are 32 MiB, the same as 16384 of the volume's own 2048-byte sectors.
	msdosfs_labelinfo li = { 0, 65536, 512 };
	/* Without the flag the 2048-byte sectors mount as they are; the scaled mount rescales. */
	ASSERT_EQ(fatdisk::mount(&fm, MSDOSFS_SCALED_SECTORS, &li), 0);
	EXPECT_EQ(fm.fm_bps, 512u);
	EXPECT_EQ(fm.fm_bpcluster, 2048u);
	EXPECT_EQ(fm.fm_total, 65536u);
	EXPECT_EQ(fm.fm_fatmask, FAT16_MASK);
	bool clean;
	std::string out = fsck(img, &clean);
	// fsck.fat counts in sectors of 2048 bytes and the mount in sectors of 512, so the start of
	// the data area is compared in bytes.
	EXPECT_EQ((uint64_t)fm.fm_firstdata * 512, (uint64_t)figure(out, "Data area starts at byte (\\d+)"));
	EXPECT_EQ(fm.fm_nclusters, figure(out, "(\\d+) data clusters"));
	fatdisk::unmount(&fm);
	/* The partition must hold the volume. */
	li.psize = 65535;
	EXPECT_EQ(fatdisk::mount(&fm, MSDOSFS_SCALED_SECTORS, &li), EINVAL);
}

/* Small scaled volumes are FAT12 only on a floppy or a one- or two-headed virtual disk. */
TEST_F(FatTest, ScaledFat12Rule)
{
	NEED_FAT_TOOLS();
	Geometry g = { "scaled12", "-F 12 -S 2048 -s 1 -h 2", 4096, FAT12_MASK };
	make_disk(g);
	std::vector<uint8_t> bs(g_fatdisk.begin(), g_fatdisk.begin() + 512);
	// The volume is 4 MiB with clusters of 2048 bytes, about two thousand of them, so the cluster
	// count alone would make each row FAT12. Only disk type and heads differ.
	struct { int type; uint16_t heads; bool fat12; } rows[] = {
		{ MSDOSFS_DTYPE_FLOPPY, 2, true },
		{ MSDOSFS_DTYPE_VIRTUAL, 2, true },
		{ MSDOSFS_DTYPE_VIRTUAL, 1, true },
		{ MSDOSFS_DTYPE_VIRTUAL, 16, false },
		{ 4, 2, false },
	};
	for (const auto &r : rows) {
		std::vector<uint8_t> b = bs;
		putushort(b.data() + 26, r.heads);
		msdosfs_labelinfo li = { r.type, 8192, 512 };
		msdosfs_mnt m {};
		int error = msdosfs_bpb_parse(b.data(), MSDOSFS_SCALED_SECTORS, &li, &m);
		if (r.fat12) {
			EXPECT_EQ(error, 0) << r.type << "/" << r.heads;
			EXPECT_EQ(m.fm_fatmask, FAT12_MASK) << r.type << "/" << r.heads;
		} else {
			// Outside the rule the volume is taken as FAT16. The parse may also refuse it, since a
			// FAT sized for 12-bit entries can be too short for 16-bit ones, so both outcomes
			// pass.
			EXPECT_TRUE(error != 0 || m.fm_fatmask == FAT16_MASK) << r.type << "/" << r.heads;
		}
	}
}

/* Extension flags 0x81: mirroring off, FAT 1 active; only that copy is read and written. */
TEST_F(FatTest, Fat32ActiveFatOnly)
{
	NEED_FAT_TOOLS();
	make_disk(kGeometries[2]);
	// Set before the mount, which reads the extension flags from the boot sector and fixes the
	// active copy then.
	putushort(g_fatdisk.data() + 40, 0x81);
	/* Make the copies tell apart: cluster 30 used in copy 0 only. */
	putulong(g_fatdisk.data() + getushort(g_fatdisk.data() + 14) * 512 + 4 * 30, 0x0fffffff);
	ASSERT_EQ(fatdisk::mount(&fm), 0);
	EXPECT_EQ(fm.fm_flags & MSDOSFS_FAT_MIRROR, 0u);
	EXPECT_EQ(fm.fm_curfat, 1u);
	EXPECT_EQ(fm.fm_inusemap[0] & (1u << 30), 0u) << "the map comes from copy 1";
	std::vector<uint8_t> copy0(g_fatdisk.begin() + fm.fm_fatstart * 512,
	    g_fatdisk.begin() + (fm.fm_fatstart + fm.fm_fatsecs) * 512);
	ASSERT_EQ(fatentry(FAT_SET, &fm, 40, nullptr, 0x0ffffff8), 0);
	EXPECT_EQ(raw_entry(40, 1), 0x0ffffff8u);
	EXPECT_TRUE(std::equal(copy0.begin(), copy0.end(), g_fatdisk.begin() + fm.fm_fatstart * 512));
	// With mirroring on, one change makes two writes. Here there is a single one, at the start of
	// copy 1, because entry 40 lies in the first block of the FAT.
	ASSERT_EQ(fatdisk::g_writes.size(), 1u);
	EXPECT_EQ(fatdisk::g_writes[0], (int64_t)(fm.fm_fatstart + fm.fm_fatsecs));
}

TEST_F(FatTest, FsinfoHint)
{
	NEED_FAT_TOOLS();
	make_disk(kGeometries[2]);
	// Without this the mount would leave fm_fsinfo at 0 and there would be no hint to check.
	complete_fsinfo();
	ASSERT_EQ(fatdisk::mount(&fm), 0);
	ASSERT_NE(fm.fm_fsinfo, 0u);
	std::vector<uint8_t> fsinfo(g_fatdisk.begin() + fm.fm_fsinfo * 512,
	    g_fatdisk.begin() + fm.fm_fsinfo * 512 + 1024);
	uint32_t hint = 0;
	EXPECT_TRUE(msdosfs_fsinfo_hint(fsinfo.data(), &hint));
	EXPECT_EQ(hint, getulong(fsinfo.data() + 492));
	// Each row spoils one mark of an otherwise good block: the signature at 0, the one at 484, the
	// trailer of the first sector and that of the second. A single wrong byte has to be enough.
	struct { int at; uint8_t v; } bad[] = { { 0, 'r' }, { 484, 'R' }, { 510, 0 }, { 1023, 0 } };
	for (const auto &b : bad) {
		std::vector<uint8_t> f = fsinfo;
		f[b.at] = b.v;
		EXPECT_FALSE(msdosfs_fsinfo_hint(f.data(), &hint)) << b.at;
	}
	std::vector<uint8_t> f = fsinfo;
	// 0xffffffff in the next-free field means that the value is not known, so it is no hint even
	// though the signatures are right.
	putulong(f.data() + 492, 0xffffffffu);
	EXPECT_FALSE(msdosfs_fsinfo_hint(f.data(), &hint));

	/* A hint at a used cluster moves to the lowest free one when the FAT changes. */
	fm.fm_nxtfree = 2;	/* the root's cluster */
	uint32_t cn;
	ASSERT_EQ(clusteralloc(&fm, 0, 1, &cn, nullptr), 0);
	// Cluster 2 holds the root and the rest were free, so the lowest free one is 3, or 4 if the
	// allocation has just taken 3. Offset 492 of the FSInfo holds the next free cluster and 488
	// the free count, and clusteralloc must have written both.
	uint32_t lowest_free = 3 + (cn == 3);
	EXPECT_EQ(getulong(g_fatdisk.data() + fm.fm_fsinfo * 512 + 492), lowest_free);
	EXPECT_EQ(getulong(g_fatdisk.data() + fm.fm_fsinfo * 512 + 488), fm.fm_freecount);
}

TEST_F(FatTest, BadFsinfoTrailerIsNeverWritten)
{
	NEED_FAT_TOOLS();
	make_disk(kGeometries[2]);
	uint32_t fsinfo = complete_fsinfo();
	// The second trailer was completed first, so this one byte of the first trailer is all that
	// keeps the FSInfo from being used.
	g_fatdisk[fsinfo * 512 + 511] = 0;
	std::vector<uint8_t> before(g_fatdisk.begin() + fsinfo * 512, g_fatdisk.begin() + fsinfo * 512 + 1024);
	ASSERT_EQ(fatdisk::mount(&fm), 0);
	EXPECT_EQ(fm.fm_fsinfo, 0u);
	uint32_t cn;
	ASSERT_EQ(clusteralloc(&fm, 0, 3, &cn, nullptr), 0);
	EXPECT_TRUE(std::equal(before.begin(), before.end(), g_fatdisk.begin() + fsinfo * 512));
}

TEST_F(FatTest, Fat12SharedNibbles)
{
	NEED_FAT_TOOLS();
	make_disk(kGeometries[0]);
	ASSERT_EQ(fatdisk::mount(&fm), 0);
	uint8_t *fat = g_fatdisk.data() + fm.fm_fatstart * 512;
	/* Entries 2 and 3 share byte 4. */
	ASSERT_EQ(fatentry(FAT_SET, &fm, 2, nullptr, 0xabc), 0);
	// Entry 2 starts at byte 3 and takes the low half of byte 4: 0xabc is stored as 0xbc and 0x.a.
	// Entry 3 has the high half of byte 4 and all of byte 5, so 0x123 makes byte 4 0x3a and byte 5
	// 0x12. Each store must keep the other entry's half.
	EXPECT_EQ(fat[3], 0xbc);
	EXPECT_EQ(fat[4] & 0x0f, 0x0a);
	EXPECT_EQ(fat[4] & 0xf0, 0x00);
	ASSERT_EQ(fatentry(FAT_SET, &fm, 3, nullptr, 0x123), 0);
	EXPECT_EQ(fat[3], 0xbc);
	EXPECT_EQ(fat[4], 0x3a);
	EXPECT_EQ(fat[5], 0x12);
	uint32_t v;
	ASSERT_EQ(fatentry(FAT_GET, &fm, 3, &v, 0), 0);
	EXPECT_EQ(v, 0x123u);
	ASSERT_EQ(fatentry(FAT_GET, &fm, 2, &v, 0), 0);
	EXPECT_EQ(v, 0xabcu);
	/* Mirroring: the second copy is written first, then the given block. */
	ASSERT_EQ(fatdisk::g_writes.size(), 4u);
	EXPECT_EQ(fatdisk::g_writes[0], (int64_t)(fm.fm_fatstart + fm.fm_fatsecs));
	EXPECT_EQ(fatdisk::g_writes[1], (int64_t)fm.fm_fatstart);
	EXPECT_EQ(raw_entry(3, 1), 0x123u);
}

TEST_F(FatTest, Fat32KeepsTopBits)
{
	NEED_FAT_TOOLS();
	make_disk(kGeometries[2]);
	ASSERT_EQ(fatdisk::mount(&fm), 0);
	uint8_t *e = g_fatdisk.data() + fm.fm_fatstart * 512 + 4 * 10;
	putulong(e, 0xa0000000u);	/* free, with reserved top bits */
	uint32_t v;
	// Only 28 bits of a FAT32 entry belong to the cluster number. The old value reads as 0 because
	// the reserved 0xa is masked off, and the new one is cut to 0x0ffffff8 and joined with that
	// 0xa. Freeing clears the 28 bits and leaves the 0xa again.
	ASSERT_EQ(fatentry(FAT_GET_AND_SET, &fm, 10, &v, 0xfffffff8u), 0);
	EXPECT_EQ(v, 0u);
	EXPECT_EQ(getulong(e), 0xaffffff8u);
	ASSERT_EQ(freeclusterchain(&fm, 10), 0);
	EXPECT_EQ(getulong(e), 0xa0000000u);
}

TEST_F(FatTest, FatentryRefusals)
{
	NEED_FAT_TOOLS();
	make_disk(kGeometries[1]);
	ASSERT_EQ(fatdisk::mount(&fm), 0);
	uint32_t v;
	// Refused are a call that asks for neither get nor set, a get without a place for the result,
	// and cluster numbers outside 2 to fm_maxcluster. The last call shows that fm_maxcluster
	// itself is still valid.
	EXPECT_EQ(fatentry(0, &fm, 5, &v, 0), EINVAL);
	EXPECT_EQ(fatentry(FAT_GET, &fm, 5, nullptr, 0), EINVAL);
	EXPECT_EQ(fatentry(FAT_GET, &fm, 1, &v, 0), EINVAL);
	EXPECT_EQ(fatentry(FAT_GET, &fm, fm.fm_maxcluster + 1, &v, 0), EINVAL);
	EXPECT_EQ(fatentry(FAT_GET, &fm, fm.fm_maxcluster, &v, 0), 0);
}

/* A file of several clusters written by mcopy, mapped and read back. */
TEST_F(FatTest, PcbmapReadsMcopyFiles)
{
	NEED_FAT_TOOLS();
	for (const auto &g : kGeometries) {
		std::string src = fattools::scratch_path("fat_src.bin");
		std::string data;
		// The text differs from one 512-byte sector to the next, so a cluster mapped in the wrong
		// order shows in the comparison.
		for (int i = 0; i < 5000; i++)
			data += (char)('A' + (i * 7 + i / 512) % 26);
		std::ofstream(src, std::ios::binary) << data;
		std::string img = make_disk(g, { "mcopy -i IMG " + src + " ::DATA.BIN" });
		ASSERT_EQ(fatdisk::mount(&fm), 0) << g.name;
		uint32_t start;
		if (FAT32(&fm)) {
			/* The root's first cluster: the file is its first entry. */
			const direntry *de = (const direntry *)(g_fatdisk.data() + cntobn(&fm, fm.fm_rootdir) * 512);
			ASSERT_EQ(memcmp(de->de_name, "DATA    BIN", 11), 0);
			// FAT32 keeps the upper 16 bits of the start cluster in a field of their own; the
			// other types use only the lower field.
			start = getushort(de->de_startclust) | (uint32_t)getushort(de->de_highclust) << 16;
		} else {
			const direntry *de = root_entry("DATA    BIN");
			ASSERT_NE(de, nullptr);
			start = getushort(de->de_startclust);
		}
		denode d = node_for(start, (uint32_t)data.size());
		uint32_t nclust = (uint32_t)((data.size() + fm.fm_bpcluster - 1) / fm.fm_bpcluster);
		std::string got;
		for (uint32_t i = 0; i < nclust; i++) {
			vx::daddr_t bn;
			uint32_t cn;
			int size;
			ASSERT_EQ(pcbmap(&d, i, &bn, &cn, &size), 0) << g.name << " " << i;
			EXPECT_EQ(size, (int)fm.fm_bpcluster);
			// pcbmap gives the block in 512-byte sectors and always a whole cluster, so got runs
			// past the end of the file and is cut to the file's size before it is compared.
			got.append((const char *)g_fatdisk.data() + bn * 512, fm.fm_bpcluster);
		}
		EXPECT_EQ(got.substr(0, data.size()), data) << g.name;
		/* Beyond the end: the cluster count, and the last cluster in cache entry 1. */
		uint32_t last = d.de_fc[FC_LASTMAP].fc_fsrcn;
		uint32_t cn = 0;
		EXPECT_EQ(pcbmap(&d, nclust + 2, nullptr, &cn, nullptr), E2BIG);
		EXPECT_EQ(cn, nclust);
		EXPECT_EQ(d.de_fc[FC_LASTFC].fc_frcn, nclust - 1);
		EXPECT_EQ(d.de_fc[FC_LASTFC].fc_fsrcn, last);
		/* A cold node walks from the start to the same answer. */
		denode cold = node_for(start, (uint32_t)data.size());
		// This node has an empty cache, so the end can only be found by walking the chain in the
		// FAT.
		EXPECT_EQ(pcbmap(&cold, nclust + 2, nullptr, &cn, nullptr), E2BIG);
		EXPECT_EQ(cold.de_fc[FC_LASTFC].fc_fsrcn, last);
		uint32_t len = 0;
		EXPECT_EQ(fat_chain_length(&fm, start, &len), 0);
		EXPECT_EQ(len, nclust);
		fatdisk::unmount(&fm);
	}
}

TEST_F(FatTest, RootDirectoryMapping)
{
	NEED_FAT_TOOLS();
	make_disk(kGeometries[0]);
	ASSERT_EQ(fatdisk::mount(&fm), 0);
	// Start cluster 0 with the directory attribute stands for the fixed root of FAT12 and FAT16.
	// It has no chain, so pcbmap counts in sectors: index 3 is the sector fm_rootdir + 3, and the
	// first index past the end is fm_rootsize.
	denode root = node_for(0, fm.fm_rootsize * 512, ATTR_DIRECTORY);
	vx::daddr_t bn;
	uint32_t cn;
	int size;
	ASSERT_EQ(pcbmap(&root, 3, &bn, &cn, &size), 0);
	EXPECT_EQ(bn, (vx::daddr_t)fm.fm_rootdir + 3);
	EXPECT_EQ(size, 512);
	EXPECT_EQ(pcbmap(&root, fm.fm_rootsize, &bn, &cn, &size), E2BIG);
	EXPECT_EQ(cn, fm.fm_rootsize);
	// Start cluster 0 without the directory attribute is an empty file, which has no block at all,
	// so even index 0 is past its end.
	denode empty = node_for(0, 0);
	EXPECT_EQ(pcbmap(&empty, 0, &bn, &cn, nullptr), E2BIG);
	EXPECT_EQ(cn, 0u);
	// The fixed root cannot grow, however much space the volume has.
	EXPECT_EQ(extendfile(&root, 1, nullptr, nullptr, 0), ENOSPC);
}

/* Chains that loop or leave the volume end every walk with EIO. */
TEST_F(FatTest, LoopingChainsAreBounded)
{
	NEED_FAT_TOOLS();
	for (const auto &g : kGeometries) {
		make_disk(g);
		ASSERT_EQ(fatdisk::mount(&fm), 0);
		// Both are free on a fresh volume. The two entries then point at each other, so the chain
		// has no end mark.
		uint32_t a = 20, b = 21;
		ASSERT_EQ(fatentry(FAT_SET, &fm, a, nullptr, b), 0);
		ASSERT_EQ(fatentry(FAT_SET, &fm, b, nullptr, a), 0);
		denode d = node_for(a, 4096);
		uint32_t cn;
		EXPECT_EQ(pcbmap(&d, 0xffffffffu, nullptr, &cn, nullptr), EIO) << g.name;
		uint32_t len;
		EXPECT_EQ(fat_chain_length(&fm, a, &len), EIO);
		// The node's cache is empty, so extendfile has to look for the end of the chain before it
		// can add to it.
		EXPECT_EQ(extendfile(&d, 1, nullptr, nullptr, 0), EIO);
		/* Freeing stops at the entry it already freed. */
		EXPECT_EQ(freeclusterchain(&fm, a), 0);
		EXPECT_EQ(raw_entry(a), 0u);
		EXPECT_EQ(raw_entry(b), 0u);
		/* A next cluster of 1 is no cluster of the volume. */
		ASSERT_EQ(fatentry(FAT_SET, &fm, a, nullptr, 1), 0);
		denode e = node_for(a, 4096);
		EXPECT_EQ(pcbmap(&e, 1, nullptr, &cn, nullptr), EIO);
		fatdisk::unmount(&fm);
	}
}

/* Allocation, extension and freeing leave a volume that fsck.fat finds clean. */
TEST_F(FatTest, ExtendAndFreeStayClean)
{
	NEED_FAT_TOOLS();
	for (const auto &g : kGeometries) {
		std::string img = make_disk(g);
		ASSERT_EQ(fatdisk::mount(&fm), 0);
		// Kept to show that extending takes exactly 5 + 3 = 8 clusters and that freeing gives back
		// every one of them.
		uint32_t free0 = fm.fm_freecount;
		denode d = node_for(0, 0);
		uint32_t first = 0;
		ASSERT_EQ(extendfile(&d, 5, nullptr, &first, 0), 0) << g.name;
		// The node was empty, so extendfile also has to set its start cluster, the same one it
		// reports through first.
		EXPECT_EQ(first, d.de_StartCluster);
		ASSERT_EQ(extendfile(&d, 3, nullptr, nullptr, 0), 0);
		EXPECT_EQ(fm.fm_freecount, free0 - 8);
		uint32_t len;
		ASSERT_EQ(fat_chain_length(&fm, d.de_StartCluster, &len), 0);
		EXPECT_EQ(len, 8u);
		/* Growth in place when the clusters after the end are free. */
		EXPECT_EQ(d.de_fc[FC_LASTFC].fc_fsrcn, d.de_StartCluster + 7);
		for (uint32_t i = 0; i <= fm.fm_maxcluster; i++)
			ASSERT_EQ(raw_entry(i, 0), raw_entry(i, 1)) << "copies differ at " << i;
		// No directory entry names this chain, so fsck.fat would report its clusters as lost if
		// they were still in use.
		ASSERT_EQ(freeclusterchain(&fm, d.de_StartCluster), 0);
		EXPECT_EQ(fm.fm_freecount, free0);
		save_image(img);
		bool clean;
		std::string out = fsck(img, &clean);
		EXPECT_TRUE(clean) << g.name << "\n" << out;
		fatdisk::unmount(&fm);
	}
}

/* Extending by 4 with only 2 free after the end and no run of 4: 2 in place, then the best run. */
TEST_F(FatTest, ExtendPrefersGrowingInPlace)
{
	NEED_FAT_TOOLS();
	make_disk(kGeometries[0]);
	ASSERT_EQ(fatdisk::mount(&fm), 0);
	/* Even clusters used leave runs of 1; 9..10 after the file at 8, and 40..41 elsewhere. */
	for (uint32_t c = 2; c <= fm.fm_maxcluster; c += 2)
		fat_usemap_alloc(&fm, c);
	// With only odd clusters free, freeing 10 joins 9, 10 and 11, and taking 11 leaves the run 9
	// to 10. In the same way freeing 40 and taking 39 leaves 40 to 41. These calls change the map
	// in memory, not the FAT on the disk.
	fat_usemap_free(&fm, 10);
	fat_usemap_alloc(&fm, 11);
	fat_usemap_free(&fm, 40);
	fat_usemap_alloc(&fm, 39);
	if (fm.fm_maxcluster % 2)
		fat_usemap_alloc(&fm, fm.fm_maxcluster);
	denode d = node_for(8, 512);
	// The FAT has no end mark for cluster 8, so a walk could not find the end of this file. The
	// cache entry tells extendfile that file cluster 0 at cluster 8 is the last.
	fc_setcache(&d, FC_LASTFC, 0, 8);
	ASSERT_EQ(extendfile(&d, 4, nullptr, nullptr, 0), 0);
	// A second node with an empty cache reads the chain from the FAT, so the check covers what was
	// stored and not what d remembers.
	denode cold = node_for(8, 512);
	vx::daddr_t bn;
	uint32_t cn;
	std::vector<uint32_t> chain;
	for (uint32_t i = 0; i < 5; i++) {
		ASSERT_EQ(pcbmap(&cold, i, &bn, &cn, nullptr), 0) << i;
		chain.push_back(cn);
	}
	EXPECT_EQ(chain, (std::vector<uint32_t>{ 8, 9, 10, 40, 41 }));
	EXPECT_EQ(pcbmap(&cold, 5, &bn, &cn, nullptr), E2BIG);
}

TEST_F(FatTest, FullVolume)
{
	NEED_FAT_TOOLS();
	std::string img = make_disk(kGeometries[0]);
	ASSERT_EQ(fatdisk::mount(&fm), 0);
	denode d = node_for(0, 0);
	// Takes every free cluster in one call, which makes the longest chain the volume can hold. The
	// walks over it must not mistake its length for a loop.
	ASSERT_EQ(extendfile(&d, fm.fm_freecount, nullptr, nullptr, 0), 0);
	EXPECT_EQ(fm.fm_freecount, 0u);
	EXPECT_EQ(extendfile(&d, 1, nullptr, nullptr, 0), ENOSPC);
	uint32_t len;
	ASSERT_EQ(fat_chain_length(&fm, d.de_StartCluster, &len), 0);
	// The FAT12 root lies outside the data area, so all data clusters of an empty volume are free
	// and end up in the chain.
	EXPECT_EQ(len, fm.fm_nclusters);
	ASSERT_EQ(freeclusterchain(&fm, d.de_StartCluster), 0);
	EXPECT_EQ(fm.fm_freecount, fm.fm_nclusters);
	save_image(img);
	bool clean;
	std::string out = fsck(img, &clean);
	EXPECT_TRUE(clean) << out;
}

TEST_F(FatTest, ReadErrorsAreReturned)
{
	NEED_FAT_TOOLS();
	make_disk(kGeometries[1]);
	ASSERT_EQ(fatdisk::mount(&fm), 0);
	// Set after the mount, which has to read the FAT to build its map. Entry 5 lies in this first
	// block.
	fatdisk::g_fail_read = fm.fm_fatstart;
	uint32_t v;
	EXPECT_EQ(fatentry(FAT_GET, &fm, 5, &v, 0), EIO);
	EXPECT_EQ(fillinusemap(&fm), EIO);
	denode d = node_for(5, 4096);
	// Index 1 needs the FAT entry of cluster 5, while the start cluster alone would answer only
	// index 0.
	EXPECT_EQ(pcbmap(&d, 1, nullptr, &v, nullptr), EIO);
}

/* Directory scans over trees mtools made. */
struct DirTest : FatTest {
	std::string src;
	// Writes a 3000-byte source file, puts its path in place of SRC in the commands, makes the
	// volume and mounts it. The list is taken by value because the commands are edited. The search
	// starts over after each replacement, so the path itself must not contain SRC.
	void fill(const Geometry &g, std::vector<std::string> cmds)
	{
		src = fattools::scratch_path("dir_src.bin");
		std::ofstream(src, std::ios::binary) << std::string(3000, 'q');
		for (auto &c : cmds)
			for (size_t at; (at = c.find("SRC")) != std::string::npos;)
				c.replace(at, 3, src);
		make_disk(g, cmds);
		ASSERT_EQ(fatdisk::mount(&fm), 0);
	}
	denode root()
	{
		if (FAT32(&fm)) {
			uint32_t len = 0;
			EXPECT_EQ(fat_chain_length(&fm, fm.fm_rootdir, &len), 0);
			// The scans stop at the node's size. The FAT32 root is an ordinary chain, so its size
			// is the chain length times the cluster size, while the fixed root starts at 0 and has
			// its size from the boot sector.
			return node_for(fm.fm_rootdir, len * fm.fm_bpcluster, ATTR_DIRECTORY);
		}
		return node_for(0, fm.fm_rootsize * 512, ATTR_DIRECTORY);
	}
	/* The node of a root entry named by its 11 bytes. */
	denode child(const char *name11)
	{
		denode r = root();
		// Returned as it is when no entry has the name, so a start cluster of 0 means not found,
		// which the tests check for.
		denode out = node_for(0, 0);
		for (uint32_t off = 0; off < r.de_FileSize; off += 32) {
			struct buf *bp;
			direntry *de;
			EXPECT_EQ(readep(&fm, r.de_StartCluster, off, &bp, &de), 0);
			if (memcmp(de->de_name, name11, 11) == 0) {
				uint32_t start = getushort(de->de_startclust) |
				    (FAT32(&fm) ? (uint32_t)getushort(de->de_highclust) << 16 : 0);
				uint32_t len = 0;
				EXPECT_EQ(fat_chain_length(&fm, start, &len), 0);
				// The size comes from the chain, since FAT directory entries store 0 as the size
				// of a directory.
				out = node_for(start, len * fm.fm_bpcluster, de->de_attr);
			}
			// de points into this buffer, so the release comes after its last use. Each pass gets
			// a buffer of its own, and TearDown counts those still held.
			brelse(bp);
		}
		return out;
	}
};

TEST_F(DirTest, EmptinessAndLongNames)
{
	NEED_FAT_TOOLS();
	for (const auto &g : kGeometries) {
		fill(g, { "mmd -i IMG ::EMPTY ::FULL ::GONE", "mcopy -i IMG SRC ::FULL/X.BIN",
		    "mcopy -i IMG SRC ::GONE/X.BIN", "mdel -i IMG ::GONE/X.BIN" });
		denode r = root();
		EXPECT_EQ(findwin95(&r), 0) << g.name;
		denode empty = child("EMPTY      "), full = child("FULL       "), gone = child("GONE       ");
		ASSERT_NE(empty.de_StartCluster, 0u);
		EXPECT_EQ(dosdirempty(&empty), 1) << g.name;
		EXPECT_EQ(dosdirempty(&full), 0) << g.name;
		EXPECT_EQ(dosdirempty(&gone), 1) << g.name << ": a deleted entry does not count";
		/* A volume label does not count either. */
		uint8_t *c = g_fatdisk.data() + cntobn(&fm, empty.de_StartCluster) * 512 + 64;
		memcpy(c, "LABEL      ", 11);
		c[11] = ATTR_VOLUME;
		EXPECT_EQ(dosdirempty(&empty), 1);
		fatdisk::unmount(&fm);

		fill(g, { "mcopy -i IMG SRC '::A long file name.txt'" });
		// The earlier node describes the previous volume, so it is built again after the new
		// mount.
		r = root();
		EXPECT_EQ(findwin95(&r), 1) << g.name;
		fatdisk::unmount(&fm);
	}
}

TEST_F(DirTest, UniqueShortNames)
{
	NEED_FAT_TOOLS();
	fill(kGeometries[1], { "mcopy -i IMG SRC ::PROFIL~1", "mcopy -i IMG SRC ::README.TXT" });
	denode r = root();
	// PROFIL~1 is taken, so .profile moves on to generation 2. README.TXT needs no tail and has no
	// second generation, so a taken name ends in EEXIST, in lower case too. " . " gives no short
	// name at all, hence EINVAL.
	struct { const char *name; int error; const char *dos; } rows[] = {
		{ ".profile", 0, "PROFIL~2   " },
		{ "README.TXT", EEXIST, nullptr },
		{ "readme.txt", EEXIST, nullptr },
		{ "other.txt", 0, "OTHER   TXT" },
		{ " . ", EINVAL, nullptr },
	};
	for (const auto &row : rows) {
		name_component cn {};
		cn.name_ptr = row.name;
		cn.name_len = (int)strlen(row.name);
		unsigned char dn[12];
		EXPECT_EQ(uniqdosname(&r, &cn, dn), row.error) << row.name;
		if (row.dos) {
			EXPECT_EQ(std::string((char *)dn, 11), row.dos) << row.name;
		}
	}
}

/* A directory chain that loops ends every scan instead of running on. */
TEST_F(DirTest, LoopingDirectoryScansEnd)
{
	NEED_FAT_TOOLS();
	fill(kGeometries[1], { "mmd -i IMG ::D", "mcopy -i IMG SRC ::D/X.BIN" });
	denode d = child("D          ");
	ASSERT_NE(d.de_StartCluster, 0u);
	/* Fill the cluster with live entries so no scan stops at a never-used one. */
	uint8_t *c = g_fatdisk.data() + cntobn(&fm, d.de_StartCluster) * 512;
	for (uint32_t off = 64; off < fm.fm_bpcluster; off += 32) {
		memcpy(c + off, "FILLER  BIN", 11);
		c[off + 11] = ATTR_ARCHIVE;
	}
	// The directory's only cluster now names itself as the next one, so a scan that follows the
	// chain keeps meeting the same entries.
	ASSERT_EQ(fatentry(FAT_SET, &fm, d.de_StartCluster, nullptr, d.de_StartCluster), 0);
	denode fresh = node_for(d.de_StartCluster, fm.fm_bpcluster, ATTR_DIRECTORY);
	// The first live entry already settles this answer.
	EXPECT_EQ(dosdirempty(&fresh), 0);
	EXPECT_EQ(findwin95(&fresh), 0);
	name_component cn {};
	cn.name_ptr = "new.txt";
	cn.name_len = 7;
	unsigned char dn[12];
	// NEW.TXT matches none of the entries, so only the bound on the chain ends the search. The
	// error matters: success would call the name unused without the directory's end having been
	// reached.
	EXPECT_EQ(uniqdosname(&fresh, &cn, dn), EIO);
}

TEST_F(DirTest, ReadepBounds)
{
	NEED_FAT_TOOLS();
	fill(kGeometries[0], {});
	struct buf *bp;
	direntry *de;
	/* The last root entry, and the first past the root. */
	uint32_t rootbytes = fm.fm_rootsize * 512;
	ASSERT_EQ(readep(&fm, 0, rootbytes - 32, &bp, &de), 0);
	// The buffer starts at a cluster boundary of the offset, so the entry sits at the offset's
	// remainder within the cluster.
	EXPECT_EQ((uint8_t *)de, (uint8_t *)bp->b_data + ((rootbytes - 32) & fm.fm_crbomask));
	brelse(bp);
	EXPECT_EQ(readep(&fm, 0, rootbytes, &bp, &de), EIO);
	// A failed call leaves bp null, so the caller has nothing to release.
	EXPECT_EQ(bp, nullptr);
	EXPECT_EQ(readep(&fm, fm.fm_maxcluster + 1, 0, &bp, &de), EIO);
	// Makes the read of cluster 5 itself fail, whereas the two calls above are refused for
	// positions outside the root and the volume.
	fatdisk::g_fail_read = cntobn(&fm, 5);
	EXPECT_EQ(readep(&fm, 5, 0, &bp, &de), EIO);
	EXPECT_EQ(bp, nullptr);
}

}

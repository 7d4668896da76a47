// The old status records byte for byte, the old directory entry and the old mmap
// encodings, each against the layouts the old programs were built with.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/sys/stat.h"
#include "kern/errno.h"
#include "kern/stat.h"

using namespace vx;

namespace {

// A 5 GB file with 70000 links and ids wider than 16 bits.
struct vx::stat
big_file()
{
	struct vx::stat st = {};
	st.st_dev = 0x00012345;
	st.st_ino = 0x01020304;
	st.st_mode = 0x81a4;
	st.st_nlink = 70000;
	st.st_uid = 0x10064;
	st.st_gid = 0x20005;
	st.st_rdev = 0x30007;
	st.st_atim = {0x11111111, 5};
	st.st_mtim = {0x22222222, 6};
	st.st_ctim = {0x33333333, 7};
	st.st_size = 5368709120ll;
	st.st_blocks = 0x1000a0000ll;
	st.st_blksize = 8192;
	st.st_fileflags = 4;
	st.st_generation = 9;
	return st;
}

template <class T>
std::vector<uint8_t>
bytes(const T &t)
{
	std::vector<uint8_t> v(sizeof(T));
	std::memcpy(v.data(), &t, sizeof(T));
	return v;
}

TEST(OldStat, The43RecordOfABigFile)
{
	const struct vx::stat st = big_file();
	struct stat_43 o;
	std::memset(&o, 0xee, sizeof(o));
	cvtstat_43(&st, &o);
	const std::vector<uint8_t> want = {
		0x45, 0x23, 0, 0, 0x04, 0x03, 0x02, 0x01,	/* device, zero, inode */
		0xa4, 0x81, 0x70, 0x11, 0x64, 0, 0x05, 0,	/* mode, links 4464, uid, gid */
		0x07, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff,		/* special device, zero, size -2 */
		0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0,
		0x22, 0x22, 0x22, 0x22, 0, 0, 0, 0,
		0x33, 0x33, 0x33, 0x33, 0, 0, 0, 0,
		0, 0x20, 0, 0, 0, 0, 0x0a, 0,			/* block size, blocks low word */
		4, 0, 0, 0, 9, 0, 0, 0,
	};
	EXPECT_EQ(bytes(o), want);
}

TEST(OldStat, The12RecordOfABigFile)
{
	const struct vx::stat st = big_file();
	struct stat_12 o;
	std::memset(&o, 0xee, sizeof(o));
	cvtstat_12(&st, &o);
	std::vector<uint8_t> want = {
		0x45, 0x23, 0x01, 0, 0x04, 0x03, 0x02, 0x01,
		0xa4, 0x81, 0xff, 0x7f,				/* links capped at 32767 */
		0x64, 0, 0x01, 0, 0x05, 0, 0x02, 0, 0x07, 0, 0x03, 0,
		0x11, 0x11, 0x11, 0x11, 5, 0, 0, 0,
		0x22, 0x22, 0x22, 0x22, 6, 0, 0, 0,
		0x33, 0x33, 0x33, 0x33, 7, 0, 0, 0,
		0, 0, 0, 0x40, 0x01, 0, 0, 0,			/* the true size */
		0, 0, 0x0a, 0, 0x01, 0, 0, 0,
		0, 0x20, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0,
	};
	want.resize(96, 0);
	EXPECT_EQ(bytes(o), want);
}

TEST(OldStat, SizesAndLinkCountsAtTheirLimits)
{
	struct Row { int64_t size; int32_t want43; };
	const Row rows[] = {
		{0, 0}, {0xffffffffll, -1}, {0x100000000ll, -2}, {-5, -5}, {0x7fffffffll, 0x7fffffff},
	};
	for (const Row &r : rows) {
		struct vx::stat st = big_file();
		st.st_size = r.size;
		struct stat_43 o;
		cvtstat_43(&st, &o);
		EXPECT_EQ(o.st_size, r.want43) << r.size;
	}
	struct Links { uint32_t n; uint16_t want12; };
	for (const Links &k : {Links{32767, 32767}, Links{32768, 32767}, Links{1, 1}}) {
		struct vx::stat st = big_file();
		st.st_nlink = k.n;
		struct stat_12 o;
		cvtstat_12(&st, &o);
		EXPECT_EQ(o.st_nlink, k.want12) << k.n;
	}
}

TEST(OldDirent, NameLengthMovesIntoTheTypeByte)
{
	uint8_t buf[28] = {
		5, 0, 0, 0, 12, 0, 8, 1, 'a', 0, 0, 0,
		6, 0, 0, 0, 16, 0, 4, 3, 'd', 'i', 'r', 0, 0, 0, 0, 0,
	};
	ASSERT_EQ(cvtdirent_43(reinterpret_cast<char *>(buf), sizeof(buf)), 0);
	EXPECT_EQ(buf[6], 1);
	EXPECT_EQ(buf[7], 0);
	EXPECT_EQ(buf[18], 3);
	EXPECT_EQ(buf[19], 0);
	EXPECT_EQ(buf[12], 6);	/* the file number stays */
	uint8_t bad[20] = {5, 0, 0, 0, 12, 0, 8, 1, 'a', 0, 0, 0, 6, 0, 0, 0, 0, 0, 4, 1};
	EXPECT_EQ(cvtdirent_43(reinterpret_cast<char *>(bad), sizeof(bad)), EIO);
}

TEST(OldMmap, ProtectionBitsReversed)
{
	// Old read 4, write 2, execute 1 against current read 1, write 2, execute 4.
	for (int old = 0; old < 8; old++) {
		int want = ((old & 4) ? 1 : 0) | (old & 2) | ((old & 1) ? 4 : 0);
		EXPECT_EQ(cvtmmap_prot_43(old), want) << old;
	}
}

TEST(OldMmap, FlagTable)
{
	struct Row { int32_t old; int32_t want; };
	const Row rows[] = {
		{0x0000, 0x0002},	/* private unless shared */
		{0x0010, 0x0001},
		{0x0012, 0x1001},	/* anonymous shared */
		{0x0020, 0x0006},
		{0x0100, 0x0012},
		{0x0800, 0x0082},
		{0x0004 | 0x0400 | 0x1000, 0x0002},	/* other old bits dropped */
	};
	for (const Row &r : rows)
		EXPECT_EQ(cvtmmap_flags_43(r.old), r.want) << std::hex << r.old;
}

} // namespace

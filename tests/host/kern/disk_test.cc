// The disk registry: attach and detach, busy-time accounting, the hw.disknames and
// hw.diskstats handlers, and clipping a transfer to the medium.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "autoconf_fakes.h"
#include "kern/buf.h"
#include "kern/disk.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "kern/kernel.h"
#include "lib/kernel-support/byteorder.h"

using namespace vx;

namespace {
struct LockCall { const void *lock; std::string what; };
std::vector<LockCall> lock_calls;
}

namespace vx {
struct timeval mono_time;

/* The disk's locks, observed: initialisation and the drain at detach. */
void lockinit(struct lock *lkp, int prio, const char *wmesg, int timo, int flags)
{
	lock_calls.push_back({lkp, std::string("init ") + wmesg + " " + std::to_string(prio) +
	    " " + std::to_string(timo) + " " + std::to_string(flags)});
}
int lockmgr(struct lock *lkp, unsigned int flags, struct simplelock *)
{
	lock_calls.push_back({lkp, "req " + std::to_string(flags)});
	return 0;
}
}

namespace {

void at(int32_t sec, int32_t usec = 0)
{
	mono_time.tv_sec = sec;
	mono_time.tv_usec = usec;
}

class Disk : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		fakes::reset();
		tailq_init(&disklist);
		disk_count = 0;
		lock_calls.clear();
		cold = 0;
		at(0);
	}
	void TearDown() override { cold = 1; }
	disk *make(const char *name)
	{
		disks.emplace_back(new disk{});
		disks.back()->dk_name = name;
		disk_attach(disks.back());
		return disks.back();
	}
	std::vector<disk *> disks;
};


TEST_F(Disk, AttachRegistersAndDetachRemoves)
{
	at(7, 5);
	disk *a = make("wd0");
	disk *b = make("cd0");
	EXPECT_EQ(disk_count, 2);
	EXPECT_EQ(tailq_first(&disklist), a);
	EXPECT_NE(a->dk_label, nullptr);
	EXPECT_NE(a->dk_cpulabel, nullptr);
	EXPECT_EQ(a->dk_attachtime.tv_sec, 7);
	EXPECT_EQ(a->dk_attachtime.tv_usec, 5);
	EXPECT_EQ(disk_find("cd0"), b);
	EXPECT_EQ(disk_find("sd0"), nullptr);
	EXPECT_EQ(disk_find(nullptr), nullptr);
	ASSERT_EQ(lock_calls.size(), 4u);
	EXPECT_EQ(lock_calls[0].lock, &a->dk_rawlock);
	EXPECT_EQ(lock_calls[0].what, "init dkrawlk 16 0 0");
	EXPECT_EQ(lock_calls[1].lock, &a->dk_openlock);
	EXPECT_EQ(lock_calls[1].what, "init dkoplk 16 0 0");
	disk_detach(a);
	/* Detach waits for every holder of the open lock first. */
	ASSERT_EQ(lock_calls.size(), 5u);
	EXPECT_EQ(lock_calls[4].lock, &a->dk_openlock);
	EXPECT_EQ(lock_calls[4].what, "req " + std::to_string(LK_REQ_DRAIN));
	EXPECT_EQ(disk_count, 1);
	EXPECT_EQ(disk_find("wd0"), nullptr);
	disk_detach(b);
	EXPECT_EQ(disk_find("cd0"), nullptr);
	disk c{};
	c.dk_name = "x";
	EXPECT_THROW(disk_detach(&c), vxhost::Panic);	/* disk_count == 0 */
}

TEST_F(Disk, AttachMaySleepOnceNotCold)
{
	/* At run time (wedges) the label allocations may wait instead of failing. */
	fakes::fail_nosleep(0, 2);
	make("dk0");
	EXPECT_EQ(fakes::malloc_flags, (std::vector<int>{0, 0}));
	/* While cold they must not sleep, and a failure is fatal. */
	cold = 1;
	fakes::malloc_flags.clear();
	disk d{};
	d.dk_name = "wd1";
	try {
		disk_attach(&d);
		ADD_FAILURE() << "attached without labels";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "disk_attach: can't allocate storage for disklabel");
	}
	EXPECT_EQ(fakes::malloc_flags, (std::vector<int>{M_NOSLEEP, M_NOSLEEP}));
}

TEST_F(Disk, OverlappingTransfersCountBusyTimeOnce)
{
	disk *d = make("wd0");
	at(0);
	disk_busy(d);
	at(1);
	disk_busy(d);
	EXPECT_EQ(d->dk_timestamp.tv_sec, 0);
	at(2);
	disk_unbusy(d, 512, 1);
	EXPECT_EQ(d->dk_timestamp.tv_sec, 2);
	at(5);
	disk_unbusy(d, 1024, 0);
	EXPECT_EQ(d->dk_timestamp.tv_sec, 5);
	EXPECT_EQ(d->dk_time.tv_sec, 5);
	EXPECT_EQ(d->dk_time.tv_usec, 0);
	EXPECT_EQ(d->dk_rxfer, 1u);
	EXPECT_EQ(d->dk_rbytes, 512u);
	EXPECT_EQ(d->dk_wxfer, 1u);
	EXPECT_EQ(d->dk_wbytes, 1024u);
	EXPECT_EQ(d->dk_busy, 0);
}

TEST_F(Disk, UnbusyCarriesMicrosecondsAndZeroCountsNothing)
{
	disk *d = make("wd0");
	at(1, 900000);
	disk_busy(d);
	at(3, 100000);
	disk_unbusy(d, 0, 1);
	EXPECT_EQ(d->dk_time.tv_sec, 1);
	EXPECT_EQ(d->dk_time.tv_usec, 200000);
	EXPECT_EQ(d->dk_rxfer + d->dk_wxfer, 0u);
	at(3, 900000);
	disk_busy(d);
	at(4, 800000);
	disk_unbusy(d, 0, 1);
	EXPECT_EQ(d->dk_time.tv_sec, 2);
	EXPECT_EQ(d->dk_time.tv_usec, 100000);
	EXPECT_THROW(disk_unbusy(d, 0, 1), vxhost::Panic);
	EXPECT_NE(vxhost::console().find("wd0: dk_busy < 0\n"), std::string::npos);
}

TEST_F(Disk, ResetKeepsTheSeekCount)
{
	disk *d = make("wd0");
	d->dk_rxfer = d->dk_wxfer = d->dk_rbytes = d->dk_wbytes = 9;
	d->dk_seek = 4;
	d->dk_time = {3, 3};
	at(10);
	disk_resetstat(d);
	EXPECT_EQ(d->dk_rxfer + d->dk_wxfer + d->dk_rbytes + d->dk_wbytes, 0u);
	EXPECT_EQ(d->dk_seek, 4u);
	EXPECT_EQ(d->dk_attachtime.tv_sec, 10);
	EXPECT_EQ(d->dk_time.tv_sec, 0);
}

TEST_F(Disk, DiskNames)
{
	make("wd0");
	make("cd0");
	size_t len = 0;
	EXPECT_EQ(sysctl_hw_disknames(nullptr, 0, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(len, 8u);
	struct Case { size_t buflen; const char *text; size_t len; };
	const Case cases[] = {{64, "wd0 cd0", 7}, {8, "wd0 cd0", 7}, {7, "wd0", 3}, {5, "wd0", 3}, {3, "", 0}};
	for (const Case &c : cases) {
		char buf[64];
		::memset(buf, 0, sizeof(buf));
		len = c.buflen;
		EXPECT_EQ(sysctl_hw_disknames(nullptr, 0, buf, &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(len, c.len) << c.buflen;
		EXPECT_STREQ(buf, c.text) << c.buflen;
	}
	int one = 1;
	len = 64;
	char buf[64];
	EXPECT_EQ(sysctl_hw_disknames(nullptr, 0, buf, &len, &one, sizeof(one), nullptr, nullptr, nullptr), EPERM);
	EXPECT_EQ(sysctl_hw_disknames(&one, 1, buf, &len, nullptr, 0, nullptr, nullptr, nullptr), EINVAL);
}

TEST_F(Disk, UserCallersGetUserCopies)
{
	make("wd0");
	char buf[128];
	size_t len = sizeof(buf);
	int dummy;
	auto *l = reinterpret_cast<struct lwp *>(&dummy);
	vxhost::set_user_fault(buf, buf + sizeof(buf));
	EXPECT_EQ(sysctl_hw_disknames(nullptr, 0, buf, &len, nullptr, 0, nullptr, l, nullptr), EFAULT);
	const int size = 104;
	len = sizeof(buf);
	EXPECT_EQ(sysctl_hw_diskstats(&size, 1, buf, &len, nullptr, 0, nullptr, l, nullptr), EFAULT);
	vxhost::clear_user_fault();
	len = sizeof(buf);
	EXPECT_EQ(sysctl_hw_disknames(nullptr, 0, buf, &len, nullptr, 0, nullptr, l, nullptr), 0);
	EXPECT_STREQ(buf, "wd0");
}

TEST_F(Disk, DiskNamesCutsLongNames)
{
	make("abcdefghijklmnopqrst");
	make("wd0");
	char buf[64];
	size_t len = sizeof(buf);
	ASSERT_EQ(sysctl_hw_disknames(nullptr, 0, buf, &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
	EXPECT_STREQ(buf, "abcdefghijklmnop wd0");
	EXPECT_EQ(len, 20u);
}

TEST_F(Disk, DiskStatsRecords)
{
	at(100, 7);
	disk *d = make("wd0");
	make("cd0");
	d->dk_busy = 2;
	d->dk_rxfer = 3;
	d->dk_wxfer = 4;
	d->dk_seek = 5;
	d->dk_rbytes = 0x100000000ull;
	d->dk_wbytes = 6;
	d->dk_timestamp = {101, 8};
	d->dk_time = {2, 9};

	size_t len = 0;
	ASSERT_EQ(sysctl_hw_diskstats(nullptr, 0, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(len, 2 * 72u);	/* the old record without a size component */

	unsigned char rec[2 * 104 + 16];
	::memset(rec, 0xee, sizeof(rec));
	const int size = 104;
	len = sizeof(rec);
	ASSERT_EQ(sysctl_hw_diskstats(&size, 1, rec, &len, nullptr, 0, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(len, 208u);
	EXPECT_STREQ(reinterpret_cast<char *>(rec), "wd0");
	for (int i = 4; i < 16; i++)
		EXPECT_EQ(rec[i], 0) << i;
	EXPECT_EQ(load_le32(rec + 16), 2u);
	EXPECT_EQ(load_le32(rec + 20), 0u);
	EXPECT_EQ(load_le64(rec + 24), 7u);
	EXPECT_EQ(load_le64(rec + 32), 5u);
	EXPECT_EQ(load_le64(rec + 40), 0x100000006ull);
	EXPECT_EQ(load_le32(rec + 48), 100u);
	EXPECT_EQ(load_le32(rec + 52), 7u);
	EXPECT_EQ(load_le32(rec + 56), 101u);
	EXPECT_EQ(load_le32(rec + 60), 8u);
	EXPECT_EQ(load_le32(rec + 64), 2u);
	EXPECT_EQ(load_le32(rec + 68), 9u);
	EXPECT_EQ(load_le64(rec + 72), 3u);
	EXPECT_EQ(load_le64(rec + 80), 0x100000000ull);
	EXPECT_EQ(load_le64(rec + 88), 4u);
	EXPECT_EQ(load_le64(rec + 96), 6u);
	EXPECT_STREQ(reinterpret_cast<char *>(rec + 104), "cd0");
	EXPECT_EQ(rec[208], 0xee);
}

TEST_F(Disk, DiskStatsRecordSizes)
{
	make("wd0");
	make("cd0");
	make("sd0");
	struct Case { int size; size_t buflen; int error; size_t len; size_t touched; };
	const Case cases[] = {
		{72, 1000, 0, 216, 216},	/* old records */
		{200, 1000, 0, 600, 504},	/* larger than the record: 104 bytes each, stride 200 */
		{104, 250, 0, 208, 208},	/* only whole records */
		{104, 103, 0, 0, 0},
		{1, 2, 0, 2, 2},
		{0, 1000, EINVAL, 1000, 0},	/* sizes below 1 are refused */
		{-8, 1000, EINVAL, 1000, 0},
		{-2147483647 - 1, 1000, EINVAL, 1000, 0},
	};
	for (const Case &c : cases) {
		std::vector<unsigned char> buf(1000, 0xee);
		size_t len = c.buflen;
		EXPECT_EQ(sysctl_hw_diskstats(&c.size, 1, buf.data(), &len, nullptr, 0, nullptr, nullptr,
		    nullptr), c.error) << c.size;
		EXPECT_EQ(len, c.len) << c.size;
		size_t touched = 0;
		for (size_t i = 0; i < buf.size(); i++)
			if (buf[i] != 0xee)
				touched = i + 1;
		EXPECT_LE(touched, c.touched) << c.size;
	}
	size_t len = 0;
	const int zero = 0;
	EXPECT_EQ(sysctl_hw_diskstats(&zero, 1, nullptr, &len, nullptr, 0, nullptr, nullptr, nullptr), EINVAL);
	int one = 1;
	EXPECT_EQ(sysctl_hw_diskstats(nullptr, 0, nullptr, &len, &one, 4, nullptr, nullptr, nullptr), EPERM);
}

/* A native label with the fields the reports read. */
struct Label {
	unsigned char b[DISKLABEL_SIZE] = {};
	Label(uint32_t secsize, uint32_t nsectors, uint32_t secpercyl, uint16_t nparts)
	{
		put(DL_SECSIZE, secsize);
		put(DL_NSECTORS, nsectors);
		put(DL_SECPERCYL, secpercyl);
		::memcpy(b + DL_NPARTITIONS, &nparts, 2);
	}
	void put(size_t off, uint32_t v) { ::memcpy(b + off, &v, 4); }
	void offset(int part, uint32_t v) { put(DL_PARTITIONS + part * DL_PARTITION_SIZE + 4, v); }
	const struct disklabel *lp() const { return reinterpret_cast<const struct disklabel *>(b); }
};

TEST(DiskErr, OneLineReport)
{
	Label l(512, 63, 1008, 8);
	l.offset(4, 2000);
	struct Case { int bcount; int flags; int done; bool label; const char *text; };
	const Case cases[] = {
		{4096, B_READ, 3, false, "wd0e: hard error reading fsbn 103 of 100-107"},
		{4096, B_READ, 3, true,
		    "wd0e: hard error reading fsbn 103 of 100-107 (wd0 bn 2103; cn 2 tn 1 sn 24)"},
		{4096, 0, -1, false, "wd0e: hard error writing fsbn 100-107"},
		{4096, 0, -1, true, "wd0e: hard error writing fsbn 100-107"},	/* no block known */
		{512, B_READ, -1, true,
		    "wd0e: hard error reading fsbn 100 (wd0 bn 2100; cn 2 tn 1 sn 21)"},
	};
	for (const Case &c : cases) {
		vxhost::console_clear();
		buf bp{};
		bp.b_dev = makedev(4, 4);
		bp.b_blkno = 100;
		bp.b_bcount = c.bcount;
		bp.b_flags = c.flags;
		diskerr(&bp, "wd", "hard error", -1, c.done, c.label ? l.lp() : nullptr);
		EXPECT_EQ(vxhost::console(), c.text);
	}
	/* A label without geometry reports the block alone. */
	Label flat(512, 0, 0, 8);
	vxhost::console_clear();
	buf bp{};
	bp.b_dev = makedev(4, 8 + 1);
	bp.b_blkno = 7;
	bp.b_bcount = 512;
	bp.b_flags = B_READ;
	diskerr(&bp, "wd", "error", -1, -1, flat.lp());
	EXPECT_EQ(vxhost::console(), "wd1b: error reading fsbn 7 (wd1 bn 7)");
}

TEST(DkCksum, XorOfTheLabelUpToItsPartitionTable)
{
	Label l(512, 63, 1008, 2);
	uint16_t want = 0;
	for (size_t off = 0; off < DL_PARTITIONS + 2 * DL_PARTITION_SIZE; off += 2)
		want ^= (uint16_t)(l.b[off] | l.b[off + 1] << 8);
	EXPECT_EQ(dkcksum(l.lp()), want);
	/* Bytes past the table do not count. */
	l.b[DL_PARTITIONS + 2 * DL_PARTITION_SIZE] = 0x55;
	EXPECT_EQ(dkcksum(l.lp()), want);
	l.b[DL_PARTITIONS + 1] = 0x10;
	EXPECT_EQ(dkcksum(l.lp()), want ^ 0x1000);
	/* A damaged partition count stops at the end of the record. */
	Label bad(512, 63, 1008, 0xffff);
	EXPECT_NE(dkcksum(bad.lp()), 0);
}

TEST(BoundsCheck, ClipsToTheMedium)
{
	struct Case { int64_t blkno; int bcount; int ret; int bcount_after; int resid; int error; };
	const Case cases[] = {
		{0, 2048, 1, 2048, 0, 0},
		{996, 2048, 1, 2048, 0, 0},	/* ends exactly at the end */
		{998, 2048, 1, 1024, 0, 0},	/* truncated */
		{999, 100, 1, 100, 0, 0},	/* rounded up to one sector, fits */
		{1000, 2048, 0, 2048, 2048, 0},	/* at the end */
		{1001, 2048, 0, 2048, 0, EINVAL},
	};
	for (const Case &c : cases) {
		buf bp{};
		bp.b_blkno = c.blkno;
		bp.b_bcount = c.bcount;
		EXPECT_EQ(bounds_check_with_mediasize(&bp, 512, 1000), c.ret) << c.blkno;
		EXPECT_EQ(bp.b_bcount, c.bcount_after) << c.blkno;
		EXPECT_EQ(bp.b_resid, c.resid) << c.blkno;
		EXPECT_EQ(bp.b_error, c.error) << c.blkno;
		EXPECT_EQ((bp.b_flags & B_ERROR) != 0, c.error != 0) << c.blkno;
	}
}

} // namespace

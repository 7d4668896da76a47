// Crash dumps to a fake block device: placement at the end of the device, the header
// block, the memory chunks with their progress prints, and every outcome's text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"

#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/rootconf.h"
#include "kern/systm.h"
#include "machine/cpu.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "vorir/machdep.h"

namespace {
constexpr int DUMP_MAJOR = 100;

// One call of the dump routine as the driver would see it. The address is kept as a number and is
// not followed.
struct Write {
	int64_t blkno;
	uintptr_t va;
	size_t size;
};

// State of the fake device: its size in 512-byte blocks, the failures to inject, and what was
// written. Both failure positions count from 0, and -1 turns them off.
struct FakeDisk {
	int psize = 0;
	int psize_calls = 0;
	int psize_fail_from = -1;	/* from this call on the size is -1 */
	int fail_at = -1;		/* this write returns fail_error */
	int fail_error = 0;
	std::vector<Write> writes;
	uint8_t header[512];
} disk;

int savectx_calls, delays;
unsigned last_delay;
} // namespace

namespace vx {
dev_t dumpdev = NODEV;
// A KSEG0 address that is only a number here. The header is expected to hold its physical form,
// 0x00345000.
pt_entry_t *Sysmap = reinterpret_cast<pt_entry_t *>(uintptr_t{0x80345000});
u_int Sysmapsize = 8192;
struct mem_cluster mem_clusters[32];
int mem_cluster_cnt;

int savectx(struct pcb *) { savectx_calls++; return 0; }
// Records the wait and returns at once, so a successful dump does not hold up the test for five
// seconds.
void delay(unsigned int us) { delays++; last_delay = us; }

int fake_psize(dev_t)
{
	// The call is counted before the failure check, so psize_fail_from = 1 lets call 0 succeed and
	// fails the later ones.
	int n = disk.psize_calls++;
	if (disk.psize_fail_from >= 0 && n >= disk.psize_fail_from)
		return -1;
	return disk.psize;
}
int fake_dump(dev_t, daddr_t blkno, caddr_t va, size_t size)
{
	// Only the first write, the header block, is read through its pointer. Later addresses such as
	// 0x80000000 need not be mapped on the host.
	if (disk.writes.empty())
		std::memcpy(disk.header, va, sizeof disk.header);
	disk.writes.push_back({blkno, (uintptr_t)va, size});
	// The write is logged before this check, so a failing one is counted in writes as well.
	if ((int)disk.writes.size() - 1 == disk.fail_at)
		return disk.fail_error;
	return 0;
}
const struct bdevsw fake_bdevsw = {nullptr, nullptr, nullptr, nullptr, fake_dump, fake_psize, 0};
const struct bdevsw sizeless_bdevsw = {nullptr, nullptr, nullptr, nullptr, fake_dump, nullptr, 0};

const struct bdevsw *bdevsw_lookup(dev_t dev)
{
	// Minor 9 selects the device without a size routine, and other majors have no driver at all.
	if (major(dev) == DUMP_MAJOR)
		return minor(dev) == 9 ? &sizeless_bdevsw : &fake_bdevsw;
	return nullptr;
}
} // namespace vx

using namespace vx;

namespace {

class Dump : public ::testing::Test {
protected:
	// The dump code works on globals, so leftovers from an earlier test would change placement and
	// output unless they are reset here.
	void SetUp() override
	{
		vxhost::reset();
		vxhost::console_clear();
		disk = FakeDisk{};
		savectx_calls = delays = 0;
		dumplo = 0;
		dumpsize = 0;
		dumpdev = makedev(DUMP_MAJOR, 0);
		/* 2 MB at 0 and three pages at 8 MB. */
		mem_cluster_cnt = 2;
		mem_clusters[0] = {0, 0x200000};
		mem_clusters[1] = {0x800000, 0x3000};
	}
	static constexpr long PAGES = 512 + 3;
	// A 4096-byte page takes 8 blocks of 512, so this is 1 + 8 * 515 = 4121 blocks.
	static constexpr long NEEDED = 1 + 8 * PAGES;	/* header block and the pages */
};

// Assembles the value from bytes, lowest first, so the check does not depend on host byte order.
// The cast keeps the top byte from being shifted into the sign bit.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t le64(const uint8_t *p) { return le32(p) | (uint64_t)le32(p + 4) << 32; }

TEST_F(Dump, PageCountAndHeaderBlocks)
{
	EXPECT_EQ(cpu_dump_mempagecnt(), (u_long)PAGES);
	EXPECT_EQ(cpu_dumpsize(), 1);
	mem_cluster_cnt = 29;
	EXPECT_EQ(cpu_dumpsize(), 1) << "40 + 29 * 16 = 504 bytes fit one block";
	mem_cluster_cnt = 30;
	// 40 + 30 * 16 = 520 bytes no longer fit in 512.
	EXPECT_EQ(cpu_dumpsize(), -1);
	disk.psize = 1 << 20;
	// A nonzero start value, so that the zero expected below shows that cpu_dumpconf cleared it.
	dumplo = 77;
	cpu_dumpconf();
	EXPECT_EQ(dumpsize, 0) << "no dump when the header does not fit";
	EXPECT_EQ(dumplo, 0);
}

TEST_F(Dump, PlacementAtTheEndOfTheDevice)
{
	// The offset is the device size less 4121, so 100000 gives 95879. An offset below 8 would
	// reach into the first page, so 4129 blocks are just enough and 4128 are refused.
	struct Case { int psize; int want_size; long want_lo; } cases[] = {
		{100000, (int)PAGES, 100000 - NEEDED},
		{(int)(NEEDED + 8), (int)PAGES, 8},	/* the first page stays unused */
		{(int)(NEEDED + 7), 0, 0},
		{8, 0, 0},
		{9, 0, 0},
	};
	for (const Case &c : cases) {
		disk.psize = c.psize;
		dumplo = 5;
		dumpsize = 0;
		cpu_dumpconf();
		EXPECT_EQ(dumpsize, c.want_size) << c.psize;
		EXPECT_EQ(dumplo, c.want_lo) << c.psize;
	}

	dumpdev = NODEV;
	dumplo = 5;
	cpu_dumpconf();
	EXPECT_EQ(dumpsize, 0);
	EXPECT_EQ(dumplo, 0);

	dumpdev = makedev(DUMP_MAJOR, 9);	/* no size routine */
	dumplo = 5;
	cpu_dumpconf();
	EXPECT_EQ(dumpsize, 0);
	EXPECT_EQ(dumplo, 0);

	// No driver answers for major 7. This panics, unlike the missing device and the missing size
	// routine above, which only clear the settings.
	dumpdev = makedev(7, 1);
	try {
		cpu_dumpconf();
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "dumpconf: bad dumpdev=0x701");
	}
}

TEST_F(Dump, GoldenHeaderAndChunks)
{
	disk.psize = 100000;
	// cpu_dumpconf has not been called and dumpsize is 0, so dumpsys has to work out the placement
	// itself.
	dumpsys();
	EXPECT_EQ(savectx_calls, 1);
	long lo = 100000 - NEEDED;
	EXPECT_EQ(dumplo, lo);
	EXPECT_EQ(vxhost::console(), "\ndumping to dev 100,0 offset " + std::to_string(lo) +
	    "\ndump 2 1 succeeded\n\n\n");
	EXPECT_EQ(delays, 1);
	EXPECT_EQ(last_delay, 5000000u);

	// One header and 515 pages. Fatal, since entries up to 515 are indexed below.
	ASSERT_EQ(disk.writes.size(), 1u + PAGES);
	EXPECT_EQ(disk.writes[0].blkno, lo);
	EXPECT_EQ(disk.writes[0].size, 512u);

	const uint8_t *h = disk.header;
	const uint8_t magic[4] = {0x04, 0x8b, 0x8f, 0xca};
	EXPECT_EQ(std::memcmp(h, magic, 4), 0);
	EXPECT_EQ(le32(h + 4), 504u);
	EXPECT_EQ(le32(h + 8), 0x00345000u);
	EXPECT_EQ(le32(h + 12), 8192u);
	EXPECT_EQ(le32(h + 16), 3u);
	EXPECT_EQ(le32(h + 20), 6u);
	EXPECT_EQ(le32(h + 24), 0x3fffffc0u);
	EXPECT_EQ(le32(h + 28), 0x2u);
	EXPECT_EQ(le32(h + 32), 2u);
	// This zero word brings the first 64-bit cluster entry to offset 40, a multiple of 8.
	EXPECT_EQ(le32(h + 36), 0u);
	EXPECT_EQ(le64(h + 40), 0u);
	EXPECT_EQ(le64(h + 48), 0x200000u);
	EXPECT_EQ(le64(h + 56), 0x800000u);
	EXPECT_EQ(le64(h + 64), 0x3000u);
	// Two 16-byte clusters end at 40 + 32 = 72, and the rest of the block must not carry stray
	// memory to the disk.
	for (int i = 72; i < 512; i++)
		ASSERT_EQ(h[i], 0) << i;

	/* Page-sized chunks, consecutive blocks, the clusters' KSEG0 addresses. */
	EXPECT_EQ(disk.writes[1].blkno, lo + 1);
	EXPECT_EQ(disk.writes[1].va, 0x80000000u);
	EXPECT_EQ(disk.writes[1].size, 4096u);
	EXPECT_EQ(disk.writes[2].blkno, lo + 9);
	EXPECT_EQ(disk.writes[2].va, 0x80001000u);
	// Entry 513 is the first page of the second cluster. Its block follows directly on the first
	// cluster although the physical addresses jump from 2 MB to 8 MB.
	EXPECT_EQ(disk.writes[513].blkno, lo + 1 + 8 * 512);
	EXPECT_EQ(disk.writes[513].va, 0x80800000u);
	EXPECT_EQ(disk.writes[515].va, 0x80802000u);
	EXPECT_EQ(disk.writes[515].blkno, lo + 1 + 8 * 514);
}

TEST_F(Dump, AChunkShorterThanAPage)
{
	mem_cluster_cnt = 1;
	mem_clusters[0] = {0x100000, 0x1800};
	disk.psize = 100000;
	dumpsys();
	ASSERT_EQ(disk.writes.size(), 3u);
	EXPECT_EQ(disk.writes[1].size, 4096u);
	// 0x1800 bytes are one page and 0x800 more, so the last write must stop at the end of the
	// cluster.
	EXPECT_EQ(disk.writes[2].size, 0x800u);
	EXPECT_EQ(disk.writes[2].blkno, disk.writes[1].blkno + 8);
}

TEST_F(Dump, OutcomeTexts)
{
	struct Case { int at, error; const char *text; } cases[] = {
		{1, EINTR, "aborted from console\n"},
		{1, EIO, "i/o error\n"},
		{1, ENXIO, "device bad\n"},
		{1, EFAULT, "device not ready\n"},
		{1, EINVAL, "area improper\n"},
		{1, ENOSPC, "error 28\n"},
		{0, EIO, "i/o error\n"},	/* the header itself */
	};
	for (const Case &c : cases) {
		disk = FakeDisk{};
		disk.psize = 100000;
		disk.fail_at = c.at;
		disk.fail_error = c.error;
		// Clearing the size makes each round start from an unconfigured dump.
		dumpsize = 0;
		vxhost::console_clear();
		dumpsys();
		std::string out = vxhost::console();
		// The search text ends in a space, so it skips "dumping" and finds the result line. An
		// error at the first chunk comes before any progress number.
		EXPECT_EQ(out.substr(out.find("dump ") + 5), std::string(c.text) + "\n\n") << c.error;
		EXPECT_EQ(disk.writes.size(), (size_t)c.at + 1) << "stops at the first error";
	}
}

TEST_F(Dump, AreaUnavailableAndNoDevice)
{
	disk.psize = 100000;
	cpu_dumpconf();
	// Makes the next size query fail: placement has already succeeded, and the device disappears
	// before the dump starts.
	disk.psize_fail_from = disk.psize_calls;
	dumpsys();
	EXPECT_EQ(vxhost::console(), "\ndumping to dev 100,0 offset " +
	    std::to_string(100000 - NEEDED) + "\ndump area unavailable\n");
	EXPECT_TRUE(disk.writes.empty());
	EXPECT_EQ(delays, 0);

	vxhost::console_clear();
	dumpdev = NODEV;
	dumpsys();
	dumpdev = makedev(DUMP_MAJOR, 9);
	dumpsys();
	EXPECT_EQ(vxhost::console(), "");
	// One call for each dumpsys above, so the context is saved even when there is no usable
	// device.
	EXPECT_EQ(savectx_calls, 3);
}

TEST_F(Dump, TooSmallAndAStaleOffsetFromAnotherDevice)
{
	disk.psize = 100000;
	cpu_dumpconf();
	ASSERT_GT(dumplo, 0);
	/* A smaller dump device replaces the first. */
	dumpdev = makedev(DUMP_MAJOR, 1);
	// Exactly 4121 blocks would put the dump at offset 0, inside the page that must stay unused,
	// so it is refused.
	disk.psize = (int)NEEDED;
	cpu_dumpconf();
	EXPECT_EQ(dumpsize, 0);
	EXPECT_EQ(dumplo, 0);
	dumpsys();
	EXPECT_EQ(vxhost::console(), "\ndump to dev 100,1 not possible\n");
	EXPECT_TRUE(disk.writes.empty());
}

} // namespace

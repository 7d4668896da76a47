// The memory disk: attach, opens, configuration and its guards, transfers at the end of
// a kernel-memory unit, and the user-space server loop inside the configuring ioctl.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "kern/autoconf_fakes.h"
#include "dev/md.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "uvm/uvm_extern.h"

using namespace vx;

/* Raw I/O maps nothing on the host: user addresses are host addresses. */
namespace vx {
struct pool bufpool;
void vmapbuf(struct buf *, vsize_t) {}
void vunmapbuf(struct buf *, vsize_t) {}
int uvm_vslock(struct proc *, void *, size_t, int) { return 0; }
void uvm_vsunlock(struct proc *, void *, size_t) {}
}

namespace {

constexpr uint32_t MB = 1024 * 1024;

// Each unit owns eight consecutive minor numbers, one per partition: unit 1, partition 2 is minor
// 10.
vx::dev_t mddev(int unit, int part) { return makedev(MD_BMAJOR, unit * 8 + part); }

struct buf *
newbuf(vx::dev_t dev, vx::daddr_t blkno, long bcount, int rw, void *data)
{
	auto *bp = new buf{};
	bp->b_dev = dev;
	bp->b_blkno = blkno;
	bp->b_bcount = bcount;
	bp->b_flags = B_BUSY | rw;
	bp->b_data = static_cast<caddr_t>(data);
	return bp;
}

class Md : public ::testing::Test {
protected:
	struct lwp lwp{};
	struct proc proc{};

	void SetUp() override
	{
		// bufpool is global while SetUp runs before each test, so the static flag lets pool_init
		// run just once per process.
		static bool pool_ready;
		if (!pool_ready) {
			pool_init(&bufpool, sizeof(struct buf), 0, 0, 0, "bufpl", nullptr);
			pool_ready = true;
		}
		lwp.l_proc = &proc;
		lwp.l_flag = L_INMEM;
		curlwp = &lwp;
		vxhost::reset();
		fakes::reset();
		// The pointers are cleared before the count because the count bounds this loop.
		for (int i = 0; i < md_units.mu_count; i++)
			md_units.mu_unit[i] = nullptr;
		md_units.mu_count = 0;
		// With 4096-byte pages this leaves 1024 - 128 = 896 pages, so the largest kernel-memory
		// unit a test can configure is 896 * 4096 = 3670016 bytes.
		uvmexp.free = 1024;		/* 4 MB free */
		uvmexp.daemon_reserve = 128;	/* of which 512 KB are the page daemon's */
		vxhost::set_superuser(true);
	}

	int ioctl(vx::dev_t dev, u_long cmd, struct md_config *mc, int flag = FREAD | FWRITE)
	{
		return md_bdevsw.d_ioctl(dev, cmd, reinterpret_cast<caddr_t>(mc), flag, &lwp);
	}

	int configure_kmem(uint32_t size)
	{
		struct md_config mc = {0, size, MD_KMEM_ALLOCATED};
		return ioctl(mddev(0, RAW_PART), MD_SET_CONFIG, &mc);
	}
};

TEST_F(Md, AttachClampsTheCountAndRunsOnce)
{
	struct { int asked, made; } rows[] = {{0, 1}, {-3, 1}, {4, 4}, {16, 16}, {40, 16}};
	for (auto r : rows) {
		// A nonzero count makes mdattach print its complaint and keep the old units, so every row
		// resets it first. The request is held between 1 and 16: -3 makes 1 unit, 40 makes 16.
		md_units.mu_count = 0;
		mdattach(r.asked);
		EXPECT_EQ(md_units.mu_count, r.made) << r.asked;
	}
	EXPECT_STREQ(md_units.mu_unit[15]->sc_dev.dv_xname, "md15");
	EXPECT_EQ(md_units.mu_unit[15]->sc_dev.dv_unit, 15);
	EXPECT_STREQ(md_units.mu_unit[15]->sc_dkdev.dk_name, "md15");
	EXPECT_EQ(md_units.mu_unit[15]->sc_dkdev.dk_driver->d_strategy, &mdstrategy);

	vxhost::console_clear();
	mdattach(2);
	EXPECT_EQ(vxhost::console(), "ramdisk: multiple attach calls?\n");
	EXPECT_EQ(md_units.mu_count, 16);
}

TEST_F(Md, AttachKeepsTheUnitsMadeBeforeAnAllocationFails)
{
	cold = 1;
	fakes::fail_nosleep(3, 100);	/* unit 0's record and its two labels, then nothing */
	vxhost::console_clear();
	mdattach(3);
	// A unit counts only once its allocations have succeeded, so the failure on unit 1 ends the
	// attach with 1 unit rather than 3.
	EXPECT_EQ(md_units.mu_count, 1);
	EXPECT_NE(vxhost::console().find("ramdisk: malloc for attach failed!\n"),
	    std::string::npos);
}

TEST_F(Md, OpensAndSizesFollowTheConfiguration)
{
	mdattach(1);
	// Unit 1 lies outside the count of 1. Unit 0 exists without memory, so its partition 0 is
	// refused too, but the raw partition must open, since the configuring ioctl is issued through
	// it.
	EXPECT_EQ(md_bdevsw.d_open(mddev(1, RAW_PART), FREAD, 0, &lwp), ENXIO);
	EXPECT_EQ(md_bdevsw.d_close(mddev(1, RAW_PART), FREAD, 0, &lwp), ENXIO);
	EXPECT_EQ(md_bdevsw.d_open(mddev(0, 0), FREAD, 0, &lwp), ENXIO);
	EXPECT_EQ(md_bdevsw.d_open(mddev(0, RAW_PART), FREAD, 0, &lwp), 0);
	EXPECT_EQ(md_bdevsw.d_psize(mddev(0, 0)), 0);
	EXPECT_EQ(md_bdevsw.d_psize(mddev(5, 0)), 0);

	// Nonzero start values make the zeros below proof that the driver wrote all three fields.
	struct md_config mc = {1, 2, 3};
	ASSERT_EQ(ioctl(mddev(0, RAW_PART), MD_GET_CONFIG, &mc), 0);
	EXPECT_EQ(mc.md_addr, 0u);
	EXPECT_EQ(mc.md_size, 0u);
	EXPECT_EQ(mc.md_type, 0u);

	ASSERT_EQ(configure_kmem(MB), 0);
	EXPECT_EQ(md_bdevsw.d_open(mddev(0, 0), FREAD, 0, &lwp), 0);
	// Sizes are in 512-byte blocks: 1048576 / 512 = 2048.
	EXPECT_EQ(md_bdevsw.d_psize(mddev(0, 0)), 2048);
	ASSERT_EQ(ioctl(mddev(0, RAW_PART), MD_GET_CONFIG, &mc), 0);
	EXPECT_EQ(mc.md_size, MB);
	EXPECT_EQ(mc.md_type, 2u);
	EXPECT_NE(mc.md_addr, 0u);
}

TEST_F(Md, ConfigurationIsRefused)
{
	mdattach(1);
	struct Row { const char *what; struct md_config mc; int flag; bool root; u_long cmd;
	    int part; int error; };
	// Each row breaks one rule and keeps the rest valid. The ENOMEM row is one byte over the 896
	// available pages. The first server range ends at 0x7ff00000 + 0x100000 = 0x80000000, exactly
	// 2 GB. The second adds up to 0x1000 in 32 bits, so a check on the sum alone would let it
	// through.
	const Row rows[] = {
		{"read-only descriptor", {0, MB, 2}, FREAD, true, MD_SET_CONFIG, 2, EBADF},
		{"not the super-user", {0, MB, 2}, FREAD | FWRITE, false, MD_SET_CONFIG, 2, EPERM},
		{"size 0", {0, 0, 2}, FREAD | FWRITE, true, MD_SET_CONFIG, 2, EINVAL},
		{"above free less reserve", {0, 896 * 4096 + 1, 2}, FREAD | FWRITE, true,
		    MD_SET_CONFIG, 2, ENOMEM},
		{"type 1", {0, MB, 1}, FREAD | FWRITE, true, MD_SET_CONFIG, 2, EINVAL},
		{"type 4", {0, MB, 4}, FREAD | FWRITE, true, MD_SET_CONFIG, 2, EINVAL},
		{"server reaching 2 GB", {0x7ff00000, 0x100000, 3}, FREAD | FWRITE, true,
		    MD_SET_CONFIG, 2, EINVAL},
		{"server wrapping", {0xfffff000, 0x2000, 3}, FREAD | FWRITE, true,
		    MD_SET_CONFIG, 2, EINVAL},
		{"partition 0", {0, MB, 2}, FREAD | FWRITE, true, MD_SET_CONFIG, 0, ENOTTY},
		{"other command", {0, MB, 2}, FREAD | FWRITE, true, 0x20006400, 2, EINVAL},
	};
	for (const Row &r : rows) {
		vxhost::set_superuser(r.root);
		struct md_config mc = r.mc;
		EXPECT_EQ(ioctl(mddev(0, r.part), r.cmd, &mc, r.flag), r.error) << r.what;
		// A refusal must leave the unit unconfigured; otherwise the next row would be refused for
		// being already configured and prove nothing.
		EXPECT_EQ(md_units.mu_unit[0]->sc_type, 0) << r.what;
	}
	vxhost::set_superuser(true);
	// Exactly the limit is accepted, so the ENOMEM row above marks the boundary to the byte. The
	// refused second request must also leave the first size in place.
	ASSERT_EQ(configure_kmem(896 * 4096), 0);
	EXPECT_EQ(configure_kmem(MB), EINVAL);	/* already configured */
	EXPECT_EQ(md_units.mu_unit[0]->sc_size, 896u * 4096);
}

TEST_F(Md, TransfersAtTheEndOfAOneMegabyteUnit)
{
	mdattach(1);
	ASSERT_EQ(configure_kmem(MB), 0);
	auto *mem = reinterpret_cast<uint8_t *>(md_units.mu_unit[0]->sc_addr);
	for (uint32_t i = 0; i < MB; i++)
		mem[i] = (uint8_t)(i * 7 + 3);

	struct Row { vx::daddr_t blkno; long count; int rw; long resid; int error; long moved_from; };
	// The unit has 2048 blocks. Block 2046 leaves 1024 bytes, so a 4096-byte read comes back 3072
	// short without an error. At block 2048 a read moves nothing and succeeds, while a write fails
	// with EIO. Block 2^23 is byte 2^32, which is 0 in 32-bit arithmetic, so the bound must be
	// checked before the offset is narrowed. A negative block reads like one past the end.
	// moved_from is the byte offset the data must come from, or -1 when nothing moves.
	const Row rows[] = {
		{2046, 4096, B_READ, 3072, 0, 2046 * 512},
		{0, 1024, B_READ, 0, 0, 0},
		{2048, 4096, B_READ, 4096, 0, -1},
		{2048, 512, B_WRITE, 512, EIO, -1},
		{(vx::daddr_t)1 << 23, 512, B_READ, 512, 0, -1},	/* 2^32 bytes: never block 0 */
		{(vx::daddr_t)1 << 23, 512, B_WRITE, 512, EIO, -1},
		{-1, 512, B_READ, 512, 0, -1},
	};
	for (const Row &r : rows) {
		// The 0xee filler lets the loop below show that bytes beyond the moved part were left
		// alone.
		std::vector<uint8_t> data(r.count, 0xee);
		struct buf *bp = newbuf(mddev(0, 0), r.blkno, r.count, r.rw, data.data());
		mdstrategy(bp);
		EXPECT_TRUE(bp->b_flags & B_DONE) << r.blkno;
		EXPECT_EQ(bp->b_resid, r.resid) << r.blkno;
		EXPECT_EQ((bp->b_flags & B_ERROR) ? bp->b_error : 0, r.error) << r.blkno;
		long moved = r.count - r.resid;
		if (r.rw == B_READ && r.moved_from >= 0) {
			EXPECT_EQ(std::memcmp(data.data(), mem + r.moved_from, moved), 0) << r.blkno;
		}
		for (long i = moved; i < r.count; i++)
			ASSERT_EQ(data[i], 0xee) << r.blkno;
		delete bp;
	}
	EXPECT_EQ(mem[0], 3);	/* the wrapping write never reached block 0 */

	std::vector<uint8_t> out(1536, 0x5a);
	// Blocks 2045 to 2047 end exactly at the unit's last byte, so this write must not be cut
	// short.
	struct buf *bp = newbuf(mddev(0, 0), 2045, 1536, B_WRITE, out.data());
	mdstrategy(bp);
	EXPECT_EQ(bp->b_resid, 0);
	EXPECT_EQ(mem[MB - 1], 0x5a);
	delete bp;
}

TEST_F(Md, RawReadsAndWritesGoThroughPhysio)
{
	mdattach(1);
	ASSERT_EQ(configure_kmem(MB), 0);
	auto *ubuf = static_cast<uint8_t *>(vxhost::user_low(3 * 512));
	for (int i = 0; i < 3 * 512; i++)
		ubuf[i] = (uint8_t)(i * 5);
	struct iovec iov = {ubuf, 3 * 512};
	// The write starts at the last block, so 512 of 1536 bytes fit and 1024 remain. The transfer
	// advances uio, so repeating the call starts at block 2048 and gets EIO.
	struct uio uio = {&iov, 1, 2047 * 512, 3 * 512, UIO_USERSPACE, UIO_WRITE, &proc};
	EXPECT_EQ(md_cdevsw.d_write(mddev(0, RAW_PART), &uio, 0), 0);
	EXPECT_EQ(uio.uio_resid, 2u * 512);	/* the last block taken, the rest short */
	EXPECT_EQ(md_cdevsw.d_write(mddev(0, RAW_PART), &uio, 0), EIO);	/* now at the end */
	EXPECT_EQ(uio.uio_resid, 2u * 512);

	iov = {ubuf, 3 * 512};
	uio = {&iov, 1, 2045 * 512, 3 * 512, UIO_USERSPACE, UIO_WRITE, &proc};
	ASSERT_EQ(md_cdevsw.d_write(mddev(0, RAW_PART), &uio, 0), 0);
	EXPECT_EQ(uio.uio_resid, 0u);
	std::vector<uint8_t> back(4 * 512, 0);
	auto *rbuf = static_cast<uint8_t *>(vxhost::user_low(4 * 512));
	iov = {rbuf, 4 * 512};
	uio = {&iov, 1, 2045 * 512, 4 * 512, UIO_USERSPACE, UIO_READ, &proc};
	ASSERT_EQ(md_cdevsw.d_read(mddev(0, RAW_PART), &uio, 0), 0);
	EXPECT_EQ(uio.uio_resid, 512u);	/* short at the end of the unit, no error */
	EXPECT_EQ(std::memcmp(rbuf, ubuf, 3 * 512), 0);
}

TEST_F(Md, UnconfiguredUnitsFailRequests)
{
	mdattach(1);
	uint8_t data[512];
	struct buf *bp = newbuf(mddev(0, 0), 0, 512, B_READ, data);
	mdstrategy(bp);
	EXPECT_TRUE(bp->b_flags & B_ERROR);
	EXPECT_EQ(bp->b_error, ENXIO);
	delete bp;

	struct uio uio{};
	EXPECT_EQ(md_cdevsw.d_read(mddev(0, RAW_PART), &uio, 0), ENXIO);
	EXPECT_EQ(md_cdevsw.d_write(mddev(0, RAW_PART), &uio, 0), ENXIO);
	EXPECT_EQ(md_cdevsw.d_read(mddev(3, RAW_PART), &uio, 0), ENXIO);
}

/*
 * The server: each sleep of the loop lets the test act as other processes would (queue
 * requests) and then either wake it (0) or end it with a signal.
 */
TEST_F(Md, ServerMovesRequestsUntilASignal)
{
	mdattach(1);
	constexpr uint32_t size = 64 * 512;
	auto *umem = static_cast<uint8_t *>(vxhost::user_low(size));
	for (uint32_t i = 0; i < size; i++)
		umem[i] = (uint8_t)(i ^ 0x33);
	struct md_softc *sc = md_units.mu_unit[0];

	std::vector<uint8_t> rd(1024), wr(1024, 0xa5), faulty(512), late(512);
	// The unit has 64 blocks, so block 64 is the first one past the end. end_bp and fault_bp can
	// share a data area because nothing checks its contents, and left_bp can share late with
	// after_fault because it is failed without a copy.
	struct buf *read_bp = newbuf(mddev(0, 0), 62, 1024, B_READ, rd.data());
	struct buf *write_bp = newbuf(mddev(0, 0), 3, 1024, B_WRITE, wr.data());
	struct buf *end_bp = newbuf(mddev(0, 0), 64, 512, B_WRITE, faulty.data());
	struct buf *fault_bp = newbuf(mddev(0, 0), 10, 512, B_READ, faulty.data());
	struct buf *after_fault = newbuf(mddev(0, 0), 11, 512, B_READ, late.data());
	struct buf *left_bp = newbuf(mddev(0, 0), 0, 512, B_READ, late.data());

	int round = 0;
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) {
		EXPECT_EQ(chan, sc);
		EXPECT_EQ(pri, 0x120);
		EXPECT_STREQ(wmesg, "md_idle");
		EXPECT_EQ(sc->sc_type, MD_UMEM_SERVER);
		switch (round++) {
		case 0:
			mdstrategy(read_bp);
			mdstrategy(write_bp);
			mdstrategy(end_bp);
			EXPECT_FALSE(read_bp->b_flags & B_DONE);	/* the server does it */
			return 0;
		case 1:
			// The fault covers exactly block 10, so the request for block 11, queued behind it,
			// shows that the loop goes on after an error.
			vxhost::set_user_fault(umem + 10 * 512, umem + 11 * 512);
			mdstrategy(fault_bp);
			mdstrategy(after_fault);
			return 0;
		default:
			// Clearing the fault first leaves the server's exit as the one cause of left_bp's
			// error.
			vxhost::clear_user_fault();
			mdstrategy(left_bp);
			return EINTR;
		}
	});

	struct md_config mc = {vxhost::uaddr(umem), size, MD_UMEM_SERVER};
	// The ioctl does not return while the server runs; it comes back with the EINTR of the third
	// sleep.
	EXPECT_EQ(ioctl(mddev(0, RAW_PART), MD_SET_CONFIG, &mc), EINTR);
	EXPECT_EQ(round, 3);

	EXPECT_EQ(read_bp->b_resid, 0);	/* blocks 62 and 63: the last two */
	EXPECT_EQ(std::memcmp(rd.data(), umem + 62 * 512, 1024), 0);
	EXPECT_EQ(write_bp->b_resid, 0);
	// The write covers blocks 3 and 4. The first byte of block 5 must still hold the fill: offset
	// 2560 has a low byte of 0, and 0 ^ 0x33 = 0x33.
	EXPECT_EQ(umem[3 * 512], 0xa5);
	EXPECT_EQ(umem[4 * 512 + 511], 0xa5);
	EXPECT_EQ(umem[5 * 512], (uint8_t)((5 * 512) ^ 0x33));
	EXPECT_EQ(end_bp->b_error, EIO);
	EXPECT_TRUE(end_bp->b_flags & B_ERROR);

	EXPECT_TRUE(fault_bp->b_flags & B_ERROR);
	EXPECT_EQ(fault_bp->b_error, EFAULT);
	EXPECT_FALSE(after_fault->b_flags & B_ERROR);	/* only the faulting request fails */
	EXPECT_EQ(late[0], (uint8_t)((11 * 512) ^ 0x33));

	EXPECT_TRUE(left_bp->b_flags & B_DONE);	/* queued as the server left: failed */
	EXPECT_EQ(left_bp->b_error, EIO);
	EXPECT_EQ(left_bp->b_resid, 512);

	// Leaving the loop returns the unit to its state before configuration, so partition 0 refuses
	// opens again.
	EXPECT_EQ(sc->sc_type, MD_UNCONFIGURED);
	EXPECT_EQ(sc->sc_size, 0u);
	EXPECT_EQ(sc->sc_addr, 0u);
	EXPECT_EQ(md_bdevsw.d_open(mddev(0, 0), FREAD, 0, &lwp), ENXIO);
	for (struct buf *bp : {read_bp, write_bp, end_bp, fault_bp, after_fault, left_bp})
		delete bp;
}

} // namespace

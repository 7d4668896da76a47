// The SCSI disk driver over the scripted adapter: command choice by block and count,
// capacity and geometry discovery with its attach lines, sector sizes other than 512,
// opens without a medium, eject rules, the cache flush at the last close, the driver's
// sense rules, the cache page and the polled dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/scsipi/scsipi_fixture.h"
#include "dev/scsipi/scsipi_disk.h"
#include "dev/scsipi/scsipiconf.h"
#include "dev/scsipi/sdvar.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/pool.h"
#include "kern/stat.h"
#include "kern/vnode.h"

using namespace vx;
using scsifake::Adapter;
using scsifake::Reply;

namespace vx {
// Runs the SCSI disk driver through its attach, block, character and dump entry points, with a
// small disk model answering its commands. Drive supplies capacity, reads and refusals. A test
// changes its fields, replaces a.model, or queues single replies that are used before the model.
// The Sd fixture builds the softc by hand, attach() must run before a partition is opened, and
// a.seen then shows which command blocks each action produced. Driver flags persist across the
// rows of a table, so rows set or clear what they depend on. This pool and the stubs below stand
// in for kernel parts the driver links against.
struct pool bufpool;
/* The random pool, the vnode layer and wedges are not part of these tests. */
void rnd_attach_source(struct rnd_source *, const char *, uint32_t, uint32_t) {}
void rnd_detach_source(struct rnd_source *) {}
void rnd_add_uint32(struct rnd_source *, uint32_t) {}
void vdevgone(int, int, int, enum vtype) {}
void dkwedge_discover(struct disk *) {}
void dkwedge_delall(struct disk *) {}
// The wedge requests answer ENODEV, so no test here can depend on one succeeding.
int dkwedge_add(struct dkwedge_desc *) { return ENODEV; }
int dkwedge_del(struct dkwedge_desc *) { return ENODEV; }
int dkwedge_list(struct disk *, struct dkwedge_listreq *, struct lwp *) { return ENODEV; }
}

namespace {

// The residual stays at its default, so the adapter works it out from the length of d against the
// length asked for.
Reply
data(std::vector<uint8_t> d)
{
	Reply r;
	r.data = std::move(d);
	return r;
}

// Hands over the sense with the error itself, so no separate REQUEST SENSE appears in a.seen, as
// it would after a CHECK CONDITION status.
Reply
check(std::vector<uint8_t> sense)
{
	Reply r;
	r.error = XS_SENSE;
	r.sense = std::move(sense);
	return r;
}

/* Sense with the valid bit, which the driver's own rules ask for. */
std::vector<uint8_t>
vsense(uint8_t key, uint8_t asc, uint8_t ascq)
{
	std::vector<uint8_t> s = scsifake::sense(key, asc, ascq);
	// Response code 0x70 becomes 0xf0; the ASC, the key and the rest stay as scsifake::sense made
	// them.
	s[0] |= 0x80;
	return s;
}

// The first word is the address of the last block, not the number of blocks, and both words go out
// high byte first: a disk of 1000 blocks sends 999, or 00 00 03 e7.
std::vector<uint8_t>
capacity10(uint32_t last, uint32_t blksize)
{
	return {(uint8_t)(last >> 24), (uint8_t)(last >> 16), (uint8_t)(last >> 8), (uint8_t)last,
	    (uint8_t)(blksize >> 24), (uint8_t)(blksize >> 16), (uint8_t)(blksize >> 8), (uint8_t)blksize};
}

/* A disk answering capacity and I/O; mode pages fail unless a test scripts them. */
struct Drive {
	uint32_t blocks = 1000;
	uint32_t blksize = 512;
	bool medium = true;

	Reply answer(scsipi_xfer *xs)
	{
		const uint8_t *c = xs->xs_cmd;
		// With the medium out, each command but REQUEST SENSE is told "medium not present",
		// whatever its opcode.
		if (!medium && c[0] != 0x03)
			return check(scsifake::sense(SKEY_NOT_READY, 0x3a));
		switch (c[0]) {
		case 0x25:
			// blocks must be at least 1: 0 would wrap to 0xffffffff, the answer that sends the
			// driver on to the 16-byte capacity command.
			return data(capacity10(blocks - 1, blksize));
		// Both forms of MODE SENSE are refused, which is why a plain attach ends with a fabricated
		// geometry.
		case 0x1a:
		case 0x5a:
			return check(scsifake::sense(SKEY_ILLEGAL_REQUEST, 0x24));
		// Reads return zeros of the full length, so the sector holds no disk label and the driver
		// keeps its default one.
		case 0x08:
		case 0x28:
		case 0x88:
			return data(std::vector<uint8_t>((size_t)xs->xs_datalen, 0));
		default:
			return Reply{};
		}
	}
};

class Sd : public ::testing::Test {
protected:
	void SetUp() override
	{
		scsifake::reset();
		// The pool is global and outlives the fixture, so the static initialiser sets it up once
		// for the whole run; the comma expression is there only to give the call a value.
		static bool once = (pool_init(&bufpool, sizeof(struct buf), 0, 0, 0, "bufpl", nullptr), true);
		(void)once;
		a.model = [this](scsipi_xfer *xs) { return drive.answer(xs); };
		a.adapt.adapt_minphys = [](struct buf *) {};
		periph = a.add_periph(0, 0);
		// Zeroed memory, since the driver expects a softc whose flags and queues start out clear.
		// attach() works on this block and TearDown frees it.
		sd = static_cast<sd_softc *>(calloc(1, sizeof(sd_softc)));
		std::strcpy(sd->sc_dev.dv_xname, "sd0");
		sd->sc_dev.dv_flags = DEV_ACTIVE;
		// A driver table with this one unit, which the device reaches through dv_cfdriver.
		units[0] = &sd->sc_dev;
		drv.cd_devs = units;
		drv.cd_ndevs = 1;
		sd->sc_dev.dv_cfdriver = &drv;
		sa.sa_periph = periph;
		sa.sa_inqbuf = {T_DIRECT, T_FIXED, "VORLIX", "SIM DISK", "1.0"};
	}
	void TearDown() override { free(sd); }
	/* Attaches with what the test set up; the attach lines. */
	std::string attach()
	{
		(void)scsifake::take_console();
		// The console is emptied just before, so the returned text holds the attach lines alone.
		sd_ca.ca_attach(nullptr, &sd->sc_dev, &sa);
		return scsifake::take_console();
	}
	// The partition is the whole minor number, which selects unit 0 as long as it stays below the
	// number of partitions per unit.
	int open(int part, int fmt) { return sd_bdevsw.d_open(makedev(8, (uint32_t)part), FREAD | FWRITE, fmt, nullptr); }
	int close(int part, int fmt) { return sd_bdevsw.d_close(makedev(8, (uint32_t)part), FREAD, fmt, nullptr); }
	int ioctl(int part, unsigned long cmd, void *arg, int flag = FREAD | FWRITE)
	{
		return sd_cdevsw.d_ioctl(makedev(8, (uint32_t)part), cmd, static_cast<caddr_t>(arg), flag, nullptr);
	}
	size_t count(uint8_t opcode)
	{
		size_t n = 0;
		for (const auto &s : a.seen)
			n += s.cdb.size() && s.cdb[0] == opcode;
		return n;
	}
	/* A buffer through sdstrategy; the buffer as it completed. */
	buf io(int part, bool read, int64_t blkno, long bcount, std::vector<uint8_t> &mem)
	{
		// A fill other than zero, so data read from the model can be told from memory that was not
		// touched.
		mem.assign((size_t)bcount, 0x5a);
		buf bp{};
		bp.b_dev = makedev(8, (uint32_t)part);
		bp.b_flags = (read ? B_READ : B_WRITE) | B_BUSY;
		bp.b_data = reinterpret_cast<caddr_t>(mem.data());
		bp.b_bcount = bcount;
		bp.b_blkno = blkno;
		// The buffer is a local that is returned by copy, so the transfer has to end within this
		// call. A request that stays queued would leave the driver with a dead pointer; a test
		// expecting that must keep its own buffer.
		sdstrategy(&bp);
		return bp;
	}
	Drive drive;
	Adapter a;
	scsipi_periph *periph = nullptr;
	sd_softc *sd = nullptr;
	device *units[1] = {};
	cfdriver drv{};
	scsipibus_attach_args sa{};
};

TEST_F(Sd, MatchAttachAndFabricatedGeometry)
{
	struct {
		scsipi_inquiry_pattern inq;
		int score;
	} rows[] = {
		{{T_DIRECT, T_FIXED, "ANY", "DISK", "1"}, 2},
		{{T_DIRECT, T_REMOV, "ANY", "DISK", "1"}, 2},
		{{T_OPTICAL, T_FIXED, "ANY", "MO", "1"}, 2},
		{{T_OPTICAL, T_REMOV, "ANY", "MO", "1"}, 2},
		{{T_SIMPLE_DIRECT, T_FIXED, "ANY", "RBC", "1"}, 2},
		{{T_SIMPLE_DIRECT, T_REMOV, "ANY", "RBC", "1"}, 2},
		{{T_CDROM, T_REMOV, "ANY", "CD", "1"}, 0},
		{{T_SEQUENTIAL, T_REMOV, "ANY", "TAPE", "1"}, 0},
	};
	for (const auto &r : rows) {
		scsipibus_attach_args s{};
		s.sa_inqbuf = r.inq;
		EXPECT_EQ(sd_ca.ca_match(nullptr, nullptr, &s), r.score) << (int)r.inq.type;
	}

	/* 8,388,608 blocks of 512 bytes, no mode page: 64 heads, 32 sectors, 4096 cylinders. */
	drive.blocks = 8388608;
	EXPECT_EQ(attach(), "\n\nsd0: fabricating a geometry\n"
	    "sd0: 4096 MB, 4096 cyl, 64 head, 32 sec, 512 bytes/sect x 8388608 sectors\n");
	// With no geometry page to read, the rotation rate takes the default of 3600.
	EXPECT_EQ(sd->params.rot_rate, 3600u);
	EXPECT_EQ(sd->params.disksize512, 8388608u);
	EXPECT_EQ(periph->periph_openings, 4) << "the adapter's per-peripheral openings";
	EXPECT_NE(periph->periph_flags & PERIPH_GROW_OPENINGS, 0u);
	EXPECT_EQ(sd->sc_flags & SDF_ANCIENT, 0);
	/* Discovery: TEST UNIT READY, READ CAPACITY, then page 4 before page 5 (fixed disk). */
	std::vector<int> pages;
	for (const auto &s : a.seen)
		if (s.cdb[0] == 0x1a)
			pages.push_back(s.cdb[2] & 0x3f);
	// Page 0 is asked first for the block size. Each refused geometry page is asked twice before
	// the driver moves on, hence the pairs.
	EXPECT_EQ(pages, (std::vector<int>{0, 4, 4, 5, 5}));
	EXPECT_EQ(a.seen[0].cdb[0], 0x00);
	EXPECT_NE(a.seen[0].control & XS_CTL_DISCOVERY, 0u);
}

TEST_F(Sd, GeometryFromPagesAndBlockDescriptor)
{
	/* Mode sense of page 0: a descriptor of 2048-byte blocks; page 4: 16 heads, 1000 cylinders. */
	a.model = [this](scsipi_xfer *xs) {
		// The reply for page 0 is a 4-byte header, whose last byte announces an 8-byte block
		// descriptor, and that descriptor; its last three bytes, 0x000800, are the block size.
		const uint8_t *c = xs->xs_cmd;
		if (c[0] == 0x1a && (c[2] & 0x3f) == 0)
			return data({11, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0x00});
		if (c[0] == 0x1a && (c[2] & 0x3f) == 4) {
			// A 4-byte header without descriptors, then 24 bytes of page 4: its code, the length
			// 22 and the fields. The page therefore starts at offset 4, which the indexes below
			// add.
			std::vector<uint8_t> d(28, 0);
			d[4] = 0x04;
			d[5] = 22;
			d[4 + 2] = 0x00, d[4 + 3] = 0x03, d[4 + 4] = 0xe8;	/* 1000 */
			d[4 + 5] = 16;
			d[4 + 20] = 0x1c, d[4 + 21] = 0x20;	/* 7200 */
			return data(d);
		}
		return drive.answer(xs);
	};
	drive.blocks = 160000;
	// Sectors per track come from the capacity: 160000 blocks over 1000 cylinders of 16 heads
	// gives 10. The size is 160000 times 2048 bytes, 312.5 MB, cut to 312.
	EXPECT_EQ(attach(), "\n\nsd0: 312 MB, 1000 cyl, 16 head, 10 sec, 2048 bytes/sect x 160000 sectors\n");
	EXPECT_EQ(sd->params.rot_rate, 7200u);
	// Each 2048-byte block counts as four 512-byte ones.
	EXPECT_EQ(sd->params.disksize512, 640000u);

	/* A page answering the wrong code falls to page 5, then to the fabricated geometry. */
	a.seen.clear();
	a.model = [this](scsipi_xfer *xs) {
		const uint8_t *c = xs->xs_cmd;
		if (c[0] == 0x1a) {
			std::vector<uint8_t> d((size_t)xs->xs_datalen, 0);
			d[4] = 0x07;	/* neither page 4 nor 5 */
			// This is where page 4 keeps its head count. If the page code were not checked, 9
			// heads would turn up in the result in place of the fabricated 64.
			d[4 + 5] = 9;
			return data(d);
		}
		return drive.answer(xs);
	};
	disk_parms dp{};
	EXPECT_EQ(sd_get_parms(sd, &dp, 0), 0);
	EXPECT_EQ(dp.heads, 64u);
	EXPECT_EQ(dp.sectors, 32u);
	EXPECT_EQ(scsifake::take_console(), "sd0: fabricating a geometry\n");
}

TEST_F(Sd, UnformattedAndOfflineAttach)
{
	// Each reply is a 4-byte header with the list length in byte 3, then a block count, a
	// descriptor type in the low bits of byte 8 and a 3-byte block size. Type 1 is unformatted and
	// type 3 means no medium. An empty list, a count of zero and a failed transfer are all taken
	// as offline too.
	struct {
		Reply rfc;
		const char *line;
	} rows[] = {
		{data({0, 0, 0, 8, 0, 0, 0x10, 0, 0x01, 0, 0x02, 0}), "unformatted media"},
		{data({0, 0, 0, 8, 0, 0, 0x10, 0, 0x03, 0, 0x02, 0}), "drive offline"},
		{data({0, 0, 0, 0, 0, 0, 0x10, 0, 0x02, 0, 0x02, 0}), "drive offline"},
		{data({0, 0, 0, 8, 0, 0, 0, 0, 0x02, 0, 0x02, 0}), "drive offline"},
		{Reply{XS_DRIVER_STUFFUP}, "drive offline"},
	};
	bool attached = false;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.line);
		// Attaching again registers the same disk structure, so the one from the row before must
		// be removed first. The first row has nothing to remove.
		if (attached)
			disk_detach(&sd->sc_dk);
		attached = true;
		a.script.clear();
		// READ CAPACITY has to be refused as an illegal request for the driver to turn to the
		// format capacity list, opcode 0x23.
		a.reply(0x25, check(scsifake::sense(SKEY_ILLEGAL_REQUEST, 0x20)));
		a.reply(0x23, r.rfc);
		// Clears what the row before may have left, so an offline verdict cannot be masked by old
		// parameters.
		std::memset(&sd->params, 0, sizeof(sd->params));
		sd_ca.ca_attach(nullptr, &sd->sc_dev, &sa);
		std::string out = scsifake::take_console();
		EXPECT_NE(out.find(std::string("\nsd0: ") + r.line + "\n"), std::string::npos) << out;
	}
	/* A formatted list: its count and block size. */
	a.script.clear();
	a.reply(0x25, check(scsifake::sense(SKEY_ILLEGAL_REQUEST, 0x20)));
	a.reply(0x23, data({0, 0, 0, 8, 0, 0, 0x10, 0, 0x02, 0, 0x02, 0}));
	disk_parms dp{};
	EXPECT_EQ(sd_get_parms(sd, &dp, 0), 0);
	EXPECT_EQ(dp.disksize, 0x1000u);
	EXPECT_EQ(dp.blksize, 512u);
	for (const auto &s : a.seen)
		if (s.cdb[0] == 0x23) {
			EXPECT_EQ(s.cdb.size(), 12u);
			// The allocation length in the command block must agree with the buffer: 4 bytes of
			// header and one 8-byte descriptor make 12.
			EXPECT_EQ(s.cdb[8], 12);
			EXPECT_EQ(s.datalen, 12);
		}
	(void)scsifake::take_console();
}

TEST_F(Sd, ReadWriteCommandByBlockAndCount)
{
	/* A disk big enough for 2^32 and beyond: READ(16) sizes, 512-byte blocks. */
	a.model = [this](scsipi_xfer *xs) {
		// A last block of 0xffffffff means that the capacity does not fit in 32 bits, and makes
		// the driver ask again with the 16-byte command.
		if (xs->xs_cmd[0] == 0x25)
			return data(capacity10(0xffffffff, 512));
		if (xs->xs_cmd[0] == 0x9e) {
			std::vector<uint8_t> d(32, 0);
			// The first eight bytes are the last block, 0x10000ffff, and the next four the block
			// size, 0x200. The disk size is one more than the last block, 0x100010000.
			d[3] = 0x01;	/* last block 2^32 + 0xffff */
			d[6] = 0xff, d[7] = 0xff;
			d[10] = 0x02;
			return data(d);
		}
		return drive.answer(xs);
	};
	(void)attach();
	ASSERT_EQ(sd->params.disksize, 0x10000ffffULL + 1);
	ASSERT_EQ(open(RAW_PART, S_IFBLK), 0);
	(void)scsifake::take_console();
	// The short form has 21 bits of block address and one byte of count, so it ends at block
	// 0x1fffff and 255 blocks. Block 0x200000 or a count of 256 needs the 10-byte form, and a
	// block from 2^32 on needs the 16-byte one. The quirk rules out only the short form: with it,
	// block 0 goes out as 0x28.
	struct {
		int64_t blkno;
		long count;	/* blocks */
		bool read, onlybig;
		std::vector<uint8_t> cdb;
	} rows[] = {
		{0, 1, true, false, {0x08, 0, 0, 0, 1, 0}},
		{0x1fffff, 255, true, false, {0x08, 0x1f, 0xff, 0xff, 0xff, 0}},
		{0x200000, 1, true, false, {0x28, 0, 0, 0x20, 0, 0, 0, 0, 1, 0}},
		{0, 256, true, false, {0x28, 0, 0, 0, 0, 0, 0, 0x01, 0, 0}},
		{0, 1, true, true, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
		{0xffffffffLL, 1, true, false, {0x28, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 1, 0}},
		{0x100000000LL, 2, true, false,
		    {0x88, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
		{0x100000000LL, 2, false, true,
		    {0x8a, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
		{5, 3, false, false, {0x0a, 0, 0, 5, 3, 0}},
		{0x200000, 1, false, false, {0x2a, 0, 0, 0x20, 0, 0, 0, 0, 1, 0}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.blkno);
		periph->periph_quirks = r.onlybig ? PQUIRK_ONLYBIG : 0;
		// Cleared for each row, so the flag found afterwards was set by this row's request.
		sd->sc_flags &= ~SDF_DIRTY;
		a.seen.clear();
		std::vector<uint8_t> mem;
		buf bp = io(RAW_PART, r.read, r.blkno, r.count * 512, mem);
		ASSERT_NE(bp.b_flags & B_DONE, 0);
		EXPECT_EQ(bp.b_flags & B_ERROR, 0);
		ASSERT_EQ(a.seen.size(), 1u);
		EXPECT_EQ(a.seen[0].cdb, r.cdb);
		EXPECT_EQ(a.seen[0].datalen, r.count * 512);
		EXPECT_EQ(a.seen[0].timeout, 60000);
		EXPECT_EQ((sd->sc_flags & SDF_DIRTY) != 0, !r.read) << "a write marks the cache dirty";
	}
	EXPECT_EQ(sd->sc_dk.dk_busy, 0) << "every busy mark was taken back";
	/* A request ending beyond the disk: nothing sent. */
	a.seen.clear();
	std::vector<uint8_t> mem;
	// The first block past the end, as the disk has exactly 0x100010000 blocks. The residual
	// equals the whole count because nothing was moved.
	buf bp = io(RAW_PART, true, 0x100010000LL, 512, mem);
	EXPECT_TRUE(a.seen.empty());
	EXPECT_EQ(bp.b_resid, 512);
	EXPECT_EQ(close(RAW_PART, S_IFBLK), 0);
}

TEST_F(Sd, NoTransferRetriesHalfASecondLater)
{
	(void)attach();
	ASSERT_EQ(open(RAW_PART, S_IFBLK), 0);
	(void)scsifake::take_console();
	/* While the peripheral recovers no transfer can be had without sleeping. */
	periph->periph_flags |= PERIPH_RECOVERING;
	a.seen.clear();
	std::vector<uint8_t> mem(512);
	buf bp{};	/* stays queued: it must outlive the call */
	bp.b_dev = makedev(8, RAW_PART);
	bp.b_flags = B_READ | B_BUSY;
	bp.b_data = reinterpret_cast<caddr_t>(mem.data());
	bp.b_bcount = 512;
	bp.b_blkno = 3;
	sdstrategy(&bp);
	EXPECT_EQ(bp.b_flags & B_DONE, 0);
	EXPECT_TRUE(a.seen.empty());
	EXPECT_EQ(sd->sc_dk.dk_busy, 0) << "the busy mark is taken back";
	ASSERT_EQ(scsifake::armed().size(), 1u);
	EXPECT_EQ(scsifake::armed()[0].c, &sd->sc_callout);
	// The shortage is not reported as an error; the buffer stays on the queue and the driver arms
	// its callout for half a second.
	EXPECT_EQ(scsifake::armed()[0].ticks, hz / 2);
	// Has to come before the callout fires, or the second attempt would meet the same shortage and
	// arm the callout again.
	periph->periph_flags &= ~PERIPH_RECOVERING;
	ASSERT_TRUE(scsifake::fire(&sd->sc_callout));
	EXPECT_EQ(count(0x08), 1u) << "the queued buffer goes out from the callout";
	EXPECT_NE(bp.b_flags & B_DONE, 0);
	EXPECT_EQ(sd->sc_dk.dk_busy, 0);
	EXPECT_EQ(close(RAW_PART, S_IFBLK), 0);
}

TEST(ScsipiDisk, CdbTable)
{
	/* cd's form: no 16-byte commands; a block beyond 32 bits keeps to READ(10). */
	uint8_t cmd[16];
	// The return value is the length of the command block in bytes.
	EXPECT_EQ(scsipi_disk_rw_cdb(cmd, true, 0x123456789ULL, 1, false, false), 10);
	EXPECT_EQ(cmd[0], 0x28);
	// 256 blocks do not fit the one-byte count of the short form, so the 10-byte form is taken
	// although the block address would fit; 255 in the next call does fit.
	EXPECT_EQ(scsipi_disk_rw_cdb(cmd, true, 0x1fffff, 256, false, true), 10);
	EXPECT_EQ(scsipi_disk_rw_cdb(cmd, false, 0x1fffff, 255, false, true), 6);
	EXPECT_EQ(cmd[0], 0x0a);
}

TEST_F(Sd, LargeSectorsMapAndRefuse)
{
	drive.blksize = 2048;
	a.model = [this](scsipi_xfer *xs) {
		// The block descriptor has to agree with the 2048 bytes that the capacity reply gives.
		if (xs->xs_cmd[0] == 0x1a && (xs->xs_cmd[2] & 0x3f) == 0)
			return data({11, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0x00});
		return drive.answer(xs);
	};
	(void)attach();
	ASSERT_EQ(sd->params.blksize, 2048u);
	ASSERT_EQ(open(RAW_PART, S_IFCHR), 0);
	(void)scsifake::take_console();
	ASSERT_EQ(sd->sc_dk.dk_label->d_secsize, 2048u);
	a.seen.clear();
	std::vector<uint8_t> mem;
	// Requests count in 512-byte blocks whatever the sector size: 8 times 512 is byte 4096, the
	// start of sector 2.
	buf bp = io(RAW_PART, true, 8, 2048, mem);
	EXPECT_EQ(bp.b_flags & B_ERROR, 0);
	ASSERT_EQ(a.seen.size(), 1u);
	EXPECT_EQ(a.seen[0].cdb, (std::vector<uint8_t>{0x08, 0, 0, 2, 1, 0})) << "512-byte block 8 is block 2";
	a.seen.clear();
	// Half a sector cannot be transferred, so the request fails with EINVAL before a command is
	// built; a negative block in the next case ends the same way.
	bp = io(RAW_PART, true, 8, 1024, mem);
	EXPECT_EQ(bp.b_error, EINVAL);
	EXPECT_TRUE(a.seen.empty());
	bp = io(RAW_PART, true, -4, 2048, mem);
	EXPECT_EQ(bp.b_error, EINVAL);
	/* The default label counts the raw partition in 512-byte units. */
	EXPECT_EQ(sd->sc_dk.dk_label->d_partitions[RAW_PART].p_size, 4000u);
	EXPECT_EQ(close(RAW_PART, S_IFCHR), 0);
}

TEST_F(Sd, OpenWithoutMedium)
{
	// Set before attach, together with the inquiry's removable field, so the driver sees a
	// removable drive from the start.
	periph->periph_flags |= PERIPH_REMOVABLE;
	sa.sa_inqbuf.removable = T_REMOV;
	drive.medium = false;
	(void)attach();
	a.seen.clear();
	EXPECT_EQ(open(RAW_PART, S_IFCHR), 0) << "the raw character partition opens silently";
	// 0x1e is the command that locks the medium in; with no medium in the drive there is nothing
	// to hold.
	EXPECT_EQ(count(0x1e), 0u) << "nothing locked";
	EXPECT_EQ(close(RAW_PART, S_IFCHR), 0);
	// Only the raw character partition may be opened without a medium; partition 0 and the raw
	// block device both fail.
	EXPECT_NE(open(0, S_IFBLK), 0);
	EXPECT_NE(open(RAW_PART, S_IFBLK), 0);
	// The failed opens must undo their steps: neither the open mark nor a reference on the adapter
	// may remain.
	EXPECT_EQ(periph->periph_flags & PERIPH_OPEN, 0u);
	EXPECT_EQ(a.adapt.adapt_refcnt, 0) << "the adapter reference was dropped";
	/* Without a medium only the marked requests, and only on the raw partition. */
	int arg = 1;
	EXPECT_EQ(ioctl(RAW_PART, DKLABEL_KEEP, &arg), 0);
	EXPECT_EQ(ioctl(RAW_PART, DKLABEL_GET, &arg), ENODEV);
	EXPECT_EQ(ioctl(0, DKLOCK, &arg), ENODEV);
	(void)scsifake::take_console();
}

TEST_F(Sd, EjectRules)
{
	// A fixed drive refuses both requests with ENOTTY. DKEJECT gives EBUSY while another open
	// exists, unless its argument is nonzero. The older request does not look at other opens.
	struct {
		bool removable;
		unsigned long cmd;
		int arg;
		bool other_open;
		int want;
		size_t ejects;
	} rows[] = {
		{false, DKEJECT, 0, false, ENOTTY, 0},
		{false, DKEJECT_OLD, 0, false, ENOTTY, 0},
		{true, DKEJECT, 0, true, EBUSY, 0},
		{true, DKEJECT, 1, true, 0, 1},		/* forced */
		{true, DKEJECT, 0, false, 0, 1},
		{true, DKEJECT_OLD, 0, true, 0, 1},	/* no checks */
	};
	/* A removable drive with a label: partition 0 exists. */
	a.model = [this](scsipi_xfer *xs) { return drive.answer(xs); };
	(void)attach();
	for (const auto &r : rows) {
		SCOPED_TRACE(r.cmd);
		SCOPED_TRACE(r.arg);
		// Set or cleared for each row, because the peripheral is shared by all of them.
		if (r.removable)
			periph->periph_flags |= PERIPH_REMOVABLE;
		else
			periph->periph_flags &= ~PERIPH_REMOVABLE;
		ASSERT_EQ(open(RAW_PART, S_IFCHR), 0);
		if (r.other_open) {
			// Block and character opens of one partition are tracked apart, so this second open
			// counts as another user of the drive.
			ASSERT_EQ(open(RAW_PART, S_IFBLK), 0) << "the same partition as block and character";
		}
		a.seen.clear();
		int arg = r.arg;
		EXPECT_EQ(ioctl(RAW_PART, r.cmd, &arg), r.want);
		// Counts START STOP UNIT with the load/eject bit set and the start bit clear. A plain
		// start carries 0x01 in that byte and is left out.
		size_t ejects = 0;
		for (const auto &s : a.seen)
			ejects += s.cdb[0] == 0x1b && s.cdb[4] == 0x02;
		EXPECT_EQ(ejects, r.ejects);
		if (r.other_open) {
			EXPECT_EQ(close(RAW_PART, S_IFBLK), 0);
		}
		EXPECT_EQ(close(RAW_PART, S_IFCHR), 0);
	}
	(void)scsifake::take_console();
}

TEST_F(Sd, CacheFlushOnLastClose)
{
	// A flush needs something written, a device of SCSI-2 or later and no quirk against the
	// command. Where the command is not used the dirty mark is dropped all the same; only a flush
	// that was tried and failed keeps it. The failing row has to stay last, as the code after the
	// loop starts from the dirty mark it leaves.
	struct {
		int version;
		uint32_t quirks;
		bool write;
		bool flush_fails;
		size_t syncs;
		bool dirty_after;
	} rows[] = {
		{2, 0, true, false, 1, false},
		{3, 0, false, false, 0, false},		/* nothing written */
		{1, 0, true, false, 0, false},		/* SCSI-1 */
		{0, 0, true, false, 0, false},
		{3, PQUIRK_NOSYNCCACHE, true, false, 0, false},
		{3, 0, true, true, 1, true},		/* a failed flush leaves it dirty */
	};
	(void)attach();
	for (const auto &r : rows) {
		SCOPED_TRACE(r.version);
		SCOPED_TRACE(r.flush_fails);
		periph->periph_version = r.version;
		periph->periph_quirks = r.quirks;
		sd->sc_flags &= ~SDF_DIRTY;
		ASSERT_EQ(open(RAW_PART, S_IFBLK), 0);
		if (r.write) {
			std::vector<uint8_t> mem;
			buf bp = io(RAW_PART, false, 10, 512, mem);
			ASSERT_EQ(bp.b_flags & B_ERROR, 0);
		}
		// A second open of the same partition, so that the first close below is not the last one
		// and must send no flush.
		ASSERT_EQ(open(RAW_PART, S_IFCHR), 0);
		a.seen.clear();
		EXPECT_EQ(close(RAW_PART, S_IFCHR), 0);
		EXPECT_EQ(count(0x35), 0u) << "not before the last close";
		(void)scsifake::take_console();
		if (r.flush_fails)
			a.reply(0x35, Reply{XS_DRIVER_STUFFUP});
		// The close succeeds even when the flush fails; the failure shows on the console and in
		// the dirty mark.
		EXPECT_EQ(close(RAW_PART, S_IFBLK), 0);
		EXPECT_EQ(count(0x35), r.syncs);
		for (const auto &s : a.seen)
			if (s.cdb[0] == 0x35) {
				EXPECT_EQ(s.cdb.size(), 10u);
				EXPECT_EQ(s.timeout, 100000);
				EXPECT_NE(s.control & XS_CTL_IGNORE_ILLEGAL_REQUEST, 0u);
			}
		EXPECT_EQ((sd->sc_flags & SDF_DIRTY) != 0, r.dirty_after);
		EXPECT_EQ(sd->sc_flags & SDF_FLUSHING, 0);
		EXPECT_EQ(scsifake::take_console(), r.flush_fails ?
		    "sd0(fakeadapt0:0:0:0): generic HBA error\nsd0: cache synchronization failed\n" : "");
		// The last close drops the loaded mark along with the open.
		EXPECT_EQ(periph->periph_flags & PERIPH_MEDIA_LOADED, 0u);
	}
	/* A failed flush is tried again at the next sync request. */
	periph->periph_version = 3;
	periph->periph_quirks = 0;
	// Opening again does not clear the dirty mark left by the failed flush, so the sync request
	// that follows has work to do. A second request finds the mark clear and sends nothing.
	ASSERT_EQ(open(RAW_PART, S_IFCHR), 0);
	int arg = 0;
	a.seen.clear();
	EXPECT_EQ(ioctl(RAW_PART, DKCACHE_SYNC, &arg), 0);
	EXPECT_EQ(count(0x35), 1u);
	EXPECT_EQ(sd->sc_flags & SDF_DIRTY, 0);
	EXPECT_EQ(ioctl(RAW_PART, DKCACHE_SYNC, &arg), 0);
	EXPECT_EQ(count(0x35), 1u) << "clean: nothing to flush";
	// The sync request needs write access, even with nothing to flush.
	EXPECT_EQ(ioctl(RAW_PART, DKCACHE_SYNC, &arg, FREAD), EBADF);
	EXPECT_EQ(close(RAW_PART, S_IFCHR), 0);
}

TEST_F(Sd, SenseRules)
{
	(void)attach();
	scsipi_xfer xs{};
	xs.xs_periph = periph;
	// The hook is called directly, with a transfer that holds only a peripheral and sense. EFTYPE
	// for 0x31/0x00 needs a loaded medium and a peripheral that is not recovering. EJUSTRETURN
	// hands the sense to the generic rules.
	struct {
		uint32_t flags;
		std::vector<uint8_t> sense;
		int want;
		const char *msg;
	} rows[] = {
		{PERIPH_MEDIA_LOADED, scsifake::sense(SKEY_MEDIUM_ERROR, 0x31, 0x00), EFTYPE, ""},
		{PERIPH_MEDIA_LOADED, scsifake::sense(SKEY_MEDIUM_ERROR, 0x31, 0x01), EJUSTRETURN, ""},
		{0, scsifake::sense(SKEY_MEDIUM_ERROR, 0x31, 0x00), EJUSTRETURN, ""},
		{PERIPH_MEDIA_LOADED | PERIPH_RECOVERING, scsifake::sense(SKEY_MEDIUM_ERROR, 0x31, 0x00),
		    EJUSTRETURN, ""},
		{PERIPH_MEDIA_LOADED, scsifake::sense(SKEY_NOT_READY, 0x04, 0x01), ERESTART,
		    "sd0: waiting for pack to spin up...\n"},

		{PERIPH_MEDIA_LOADED, scsifake::sense(SKEY_NOT_READY, 0x3a, 0x00), EJUSTRETURN, ""},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.want);
		// Replaces just the two flags under test and leaves the others as attach set them.
		periph->periph_flags = (periph->periph_flags & ~(PERIPH_MEDIA_LOADED | PERIPH_RECOVERING)) |
		    r.flags;
		std::vector<uint8_t> s = r.sense;
		s[0] |= 0x80;
		std::memcpy(&xs.xs_sense.scsi_sense, s.data(), sizeof(xs.xs_sense.scsi_sense));
		a.seen.clear();
		EXPECT_EQ(sd_interpret_sense(&xs), r.want);
		EXPECT_EQ(scsifake::take_console(), r.msg);
		// The hook may set the recovering flag while it works, but must leave it as it found it.
		EXPECT_EQ(periph->periph_flags & PERIPH_RECOVERING, r.flags & PERIPH_RECOVERING);
	}
	std::vector<uint8_t> s = scsifake::sense(SKEY_MEDIUM_ERROR, 0x31, 0x00);
	/* Without the valid bit: the generic rules. */
	s[0] = 0x70;
	std::memcpy(&xs.xs_sense.scsi_sense, s.data(), sizeof(xs.xs_sense.scsi_sense));
	EXPECT_EQ(sd_interpret_sense(&xs), EJUSTRETURN);
}

TEST_F(Sd, StoppedPackIsRestarted)
{
	(void)attach();
	ASSERT_EQ(open(RAW_PART, S_IFBLK), 0);
	(void)scsifake::take_console();
	// A read refused because the unit needs a start makes the driver send START STOP UNIT and then
	// the read again. If the start fails, the read is not repeated and its buffer ends in EIO.
	struct {
		bool start_fails;
		int error;
		const char *console;
		std::vector<uint8_t> opcodes;
	} rows[] = {
		{false, 0, "sd0: pack is stopped, restarting...\n", {0x08, 0x1b, 0x08}},
		{true, EIO, "sd0: pack is stopped, restarting...\nsd0(fakeadapt0:0:0:0): generic HBA error\n"
		    "sd0: unable to restart pack\n", {0x08, 0x1b}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.start_fails);
		a.seen.clear();
		// This reply is used once, so the repeated read falls through to the model and succeeds.
		a.reply(0x08, check(vsense(SKEY_NOT_READY, 0x04, 0x02)));
		if (r.start_fails)
			a.reply(0x1b, Reply{XS_DRIVER_STUFFUP});
		std::vector<uint8_t> mem;
		buf bp = io(RAW_PART, true, 3, 512, mem);
		EXPECT_EQ(bp.b_error, r.error);
		std::vector<uint8_t> ops;
		for (const auto &s : a.seen)
			ops.push_back(s.cdb[0]);
		EXPECT_EQ(ops, r.opcodes);
		ASSERT_GE(a.seen.size(), 2u);
		EXPECT_EQ(a.seen[1].cdb[4], 0x01) << "start";
		// The start goes out while the failed read is still unsettled and the peripheral is
		// recovering, so it must be urgent to pass ahead of what is held back.
		EXPECT_NE(a.seen[1].control & XS_CTL_URGENT, 0u);
		// Must be clear after a failed start as well, or later reads would find no transfer.
		EXPECT_EQ(periph->periph_flags & PERIPH_RECOVERING, 0u);
		EXPECT_EQ(scsifake::take_console(), r.console);
	}
	EXPECT_EQ(close(RAW_PART, S_IFBLK), 0);
}

TEST_F(Sd, UnformattedMediumOpensRawOnly)
{
	(void)attach();
	/* At open the medium is loaded: the medium error 0x31/0x00 reads as unformatted. */
	a.script.clear();
	// Refusing the capacity command brings the driver to the format list, where the next reply
	// gives the unformatted medium error. That ends in EFTYPE, which the open lets through for the
	// raw character partition.
	a.reply(0x25, check(scsifake::sense(SKEY_ILLEGAL_REQUEST, 0x20)));
	a.reply(0x23, check(vsense(SKEY_MEDIUM_ERROR, 0x31, 0x00)));
	a.seen.clear();
	EXPECT_EQ(open(RAW_PART, S_IFCHR), 0);
	EXPECT_NE(periph->periph_flags & PERIPH_MEDIA_LOADED, 0u);
	EXPECT_EQ(count(0x08), 0u) << "no label read from an unformatted medium";
	EXPECT_EQ(close(RAW_PART, S_IFCHR), 0);
	(void)scsifake::take_console();
}

TEST_F(Sd, CachePage)
{
	periph->periph_version = 3;
	(void)attach();
	ASSERT_EQ(open(RAW_PART, S_IFCHR), 0);
	/* Page 8 without block descriptors: RCD set, WCE clear, savable; changeable: WCE only. */
	std::vector<uint8_t> page(23, 0);
	// The 0x80 on top of page code 8 says that the page can be saved, and the next byte gives the
	// length of what follows, 18.
	page[4] = 0x88;
	page[5] = 18;
	page[6] = 0x01;
	std::vector<uint8_t> changeable(23, 0);
	changeable[4] = 0x08;
	changeable[5] = 18;
	changeable[6] = 0x04;
	// Captures by reference, so later changes to page take effect without installing the model
	// again.
	a.model = [&](scsipi_xfer *xs) {
		// The top two bits of byte 2 choose the set of values: 0x40 asks which bits can be
		// changed, and other requests get the current page.
		if (xs->xs_cmd[0] == 0x1a && (xs->xs_cmd[2] & 0x3f) == 8)
			return data((xs->xs_cmd[2] & 0xc0) == 0x40 ? changeable : page);
		return drive.answer(xs);
	};
	int bits = -1;
	ASSERT_EQ(ioctl(RAW_PART, DKCACHE_GET, &bits), 0);
	// Neither cache is on: the read cache is disabled by the bit 0x01, and the write cache bit is
	// clear. Only the write bit is in the changeable mask, so only that change is offered.
	EXPECT_EQ(bits, DKCACHE_SAVE | DKCACHE_WCHANGE);
	a.seen.clear();
	bits = DKCACHE_READ | DKCACHE_WRITE | DKCACHE_SAVE;
	ASSERT_EQ(ioctl(RAW_PART, DKCACHE_SET, &bits), 0);
	ASSERT_EQ(count(0x15), 1u);
	// Refers to an entry of a.seen, so it may not be used once the list is cleared below.
	const auto &sel = a.seen.back();
	EXPECT_EQ(sel.cdb[1], 0x11) << "page format and save";
	ASSERT_EQ(sel.out.size(), 4u + 20u);
	// 0x88 was read and 0x08 goes back, since the savable bit is reserved in a select.
	EXPECT_EQ(sel.out[4], 0x08) << "the savable bit is not sent back";
	EXPECT_EQ(sel.out[6], 0x04) << "RCD clear, WCE set";
	/* The same settings again: no select. */
	page[6] = 0x04;
	a.seen.clear();
	ASSERT_EQ(ioctl(RAW_PART, DKCACHE_SET, &bits), 0);
	EXPECT_EQ(count(0x15), 0u);
	/* A page length past what was read is refused, not sent. */
	page[6] = 0x01;
	// The model returns just 23 bytes, so a length of 200 would have the driver send memory it
	// never filled from the drive.
	page[5] = 200;
	EXPECT_EQ(ioctl(RAW_PART, DKCACHE_SET, &bits), EIO);
	EXPECT_EQ(count(0x15), 0u);
	periph->periph_version = 1;
	EXPECT_EQ(ioctl(RAW_PART, DKCACHE_GET, &bits), EOPNOTSUPP);
	EXPECT_EQ(close(RAW_PART, S_IFCHR), 0);
	(void)scsifake::take_console();
}

TEST_F(Sd, PolledDump)
{
	(void)attach();
	ASSERT_EQ(open(RAW_PART, S_IFCHR), 0);
	(void)scsifake::take_console();
	/* A partition 0 from block 100 of 500 blocks to dump into. */
	disklabel *lp = sd->sc_dk.dk_label;
	// Changes the label in memory only; nothing is written to the model.
	lp->d_npartitions = 3;
	lp->d_partitions[0].p_offset = 100;
	lp->d_partitions[0].p_size = 500;
	lp->d_partitions[0].p_fstype = 1;	/* swap */
	EXPECT_EQ(sd_bdevsw.d_psize(makedev(8, 0)), 500);
	EXPECT_EQ(sd_bdevsw.d_psize(makedev(8, RAW_PART)), -1) << "not swap";
	std::vector<uint8_t> mem(40 * 512, 0xa5);
	a.seen.clear();
	EXPECT_EQ(sd_bdevsw.d_dump(makedev(8, 0), 7, reinterpret_cast<caddr_t>(mem.data()), mem.size()), 0);
	ASSERT_EQ(a.seen.size(), 1u);
	// Block 7 of the partition becomes 107 on the disk, since the partition starts at 100, and all
	// 40 blocks fit in one command.
	EXPECT_EQ(a.seen[0].cdb, (std::vector<uint8_t>{0x2a, 0, 0, 0, 0, 107, 0, 0, 40, 0}));
	// The exact set of flags: a dump can neither sleep nor wait for an interrupt, so the transfer
	// is polled.
	EXPECT_EQ(a.seen[0].control, (uint32_t)(XS_CTL_NOSLEEP | XS_CTL_POLL | XS_CTL_DATA_OUT));
	EXPECT_EQ(a.seen[0].timeout, 10000);
	EXPECT_EQ(a.seen[0].out, mem);
	/* Beyond the partition; after a failed dump the next entry is refused. */
	EXPECT_EQ(sd_bdevsw.d_dump(makedev(8, 0), 480, reinterpret_cast<caddr_t>(mem.data()), mem.size()),
	    EINVAL);
	// Block 0 with one sector is within the partition, so EFAULT is due to the failed call before
	// it and not to these arguments. That call asked for blocks 480 to 519 of a partition with
	// 500.
	EXPECT_EQ(sd_bdevsw.d_dump(makedev(8, 0), 0, reinterpret_cast<caddr_t>(mem.data()), 512), EFAULT);
	(void)close(RAW_PART, S_IFCHR);
}

} // namespace

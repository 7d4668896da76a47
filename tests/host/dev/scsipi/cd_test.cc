// The CD-ROM driver over the scripted adapter: matching, capacity and block size, open
// with and without a disc, the fabricated label, the bounced read, and control requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/scsipi/scsipi_fixture.h"
#include "dev/scsipi/cdvar.h"
#include "dev/scsipi/dvdio.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/pool.h"
#include "kern/stat.h"
#include "kern/vnode.h"
#include "machine/host.h"

using namespace vx;
using scsifake::Adapter;
using scsifake::Reply;

namespace vx {
struct pool bufpool;
/* The random pool and the vnode layer are not part of these tests. */
void rnd_attach_source(struct rnd_source *, const char *, uint32_t, uint32_t) {}
void rnd_detach_source(struct rnd_source *) {}
void rnd_add_uint32(struct rnd_source *, uint32_t) {}
void vdevgone(int, int, int, enum vtype) {}
}

namespace {

Reply
data(std::vector<uint8_t> d)
{
	Reply r;
	r.data = std::move(d);
	return r;
}

std::vector<uint8_t>
capacity(uint32_t last, uint32_t blksize)
{
	return {(uint8_t)(last >> 24), (uint8_t)(last >> 16), (uint8_t)(last >> 8), (uint8_t)last,
	    (uint8_t)(blksize >> 24), (uint8_t)(blksize >> 16), (uint8_t)(blksize >> 8), (uint8_t)blksize};
}

/* Byte off of block blk of the disc: no two 256-byte steps alike within a block. */
uint8_t
pat(uint32_t blk, uint32_t off)
{
	return (uint8_t)(blk * 7 + off * 13 + (off >> 8));
}

/* A disc of blocks filled by pat, with 10 tracks. */
struct Drive {
	bool medium = true;
	uint32_t blocks = 1000;
	uint32_t blksize = 2048;
	int ntracks = 10;

	Reply answer(scsipi_xfer *xs)
	{
		const uint8_t *c = xs->xs_cmd;
		if (!medium && c[0] != 0x1e && c[0] != 0x1b && c[0] != 0x03)
			return Reply{XS_BUSY, SCSI_CHECK};
		switch (c[0]) {
		case 0x03:
			return data(scsifake::sense(SKEY_NOT_READY, 0x3a));
		case 0x25:
			return data(capacity(blocks - 1, blksize));
		case 0x08:
		case 0x28: {
			uint32_t blk = c[0] == 0x08 ? ((uint32_t)(c[1] & 0x1f) << 16 | c[2] << 8 | c[3])
			    : ((uint32_t)c[2] << 24 | c[3] << 16 | c[4] << 8 | c[5]);
			std::vector<uint8_t> d((size_t)xs->xs_datalen);
			for (size_t i = 0; i < d.size(); i++)
				d[i] = pat(blk + (uint32_t)(i / blksize), (uint32_t)(i % blksize));
			return data(d);
		}
		case 0x43: {
			if (c[9] == 0x40)	/* session form: the last session starts at block 16 */
				return data({0, 10, 1, 2, 0, 0x14, 2, 0, 0, 0, 0, 16});
			std::vector<uint8_t> d = {0, (uint8_t)(2 + 8 * (ntracks + 1)), 1, (uint8_t)ntracks};
			for (int t = c[6] ? c[6] : 1; t <= ntracks + 1; t++) {
				uint8_t no = t <= ntracks ? (uint8_t)t : 0xaa;
				d.insert(d.end(), {0, 0x14, no, 0, 0, (uint8_t)t, 2, (uint8_t)(t * 3)});
			}
			return data(d);
		}
		default:
			return Reply{};
		}
	}
};

class Cd : public ::testing::Test {
protected:
	void SetUp() override
	{
		scsifake::reset();
		static bool once = (pool_init(&bufpool, sizeof(struct buf), 0, 0, 0, "bufpl", nullptr), true);
		(void)once;
		a.model = [this](scsipi_xfer *xs) { return drive.answer(xs); };
		periph = a.add_periph(0, 0);
		periph->periph_flags |= PERIPH_REMOVABLE;
		cd = static_cast<cd_softc *>(calloc(1, sizeof(cd_softc)));
		std::strcpy(cd->sc_dev.dv_xname, "cd0");
		units[0] = &cd->sc_dev;
		drv.cd_devs = units;
		drv.cd_ndevs = 1;
		cd->sc_dev.dv_cfdriver = &drv;
		sa.sa_periph = periph;
		sa.sa_inqbuf = {T_CDROM, T_REMOV, "VORLIX", "SIM CD-ROM", "1.0"};
		cd_ca.ca_attach(nullptr, &cd->sc_dev, &sa);
		(void)scsifake::take_console();
	}
	void TearDown() override { free(cd); }
	int open(int part, int fmt) { return cd_bdevsw.d_open(makedev(3, (uint32_t)part), FREAD, fmt, nullptr); }
	int close(int part, int fmt) { return cd_bdevsw.d_close(makedev(3, (uint32_t)part), FREAD, fmt, nullptr); }
	int ioctl(int part, unsigned long cmd, void *arg, int flag = FREAD)
	{
		return cd_cdevsw.d_ioctl(makedev(13, (uint32_t)part), cmd, static_cast<caddr_t>(arg), flag, nullptr);
	}
	size_t count(uint8_t opcode)
	{
		size_t n = 0;
		for (const auto &s : a.seen)
			n += s.cdb.size() && s.cdb[0] == opcode;
		return n;
	}
	Drive drive;
	Adapter a;
	scsipi_periph *periph = nullptr;
	cd_softc *cd = nullptr;
	device *units[1] = {};
	cfdriver drv{};
	scsipibus_attach_args sa{};
};

TEST_F(Cd, MatchScores)
{
	struct {
		scsipi_inquiry_pattern inq;
		int score;
	} rows[] = {
		{{T_CDROM, T_REMOV, "ANY", "DRIVE", "1"}, 2},
		{{T_WORM, T_REMOV, "ANY", "DRIVE", "1"}, 2},
		{{T_DIRECT, T_REMOV, "NEC                 CD-ROM DRIVE:260", "", "1"}, 38},
		{{T_DIRECT, T_REMOV, "NEC", "", ""}, 0},
		{{T_CDROM, T_FIXED, "ANY", "DRIVE", "1"}, 0},
	};
	for (const auto &r : rows) {
		scsipibus_attach_args s{};
		s.sa_inqbuf = r.inq;
		EXPECT_EQ(cd_ca.ca_match(nullptr, nullptr, &s), r.score) << r.inq.vendor;
	}
	EXPECT_EQ(periph->periph_openings, 4) << "the adapter's per-peripheral openings";
	EXPECT_NE(periph->periph_flags & PERIPH_GROW_OPENINGS, 0u);
}

TEST_F(Cd, CapacityAndBlockSize)
{
	struct {
		uint32_t last, blksize;
		bool select_fails;
		uint32_t want_blocks, want_blksize;
		size_t selects;
	} rows[] = {
		{999, 2340, false, 1000, 2048, 0},
		{999, 2048, false, 1000, 2048, 0},
		{999, 512, false, 1000, 2048, 1},
		{999, 512, true, 1000, 512, 1},
		{4, 2048, false, 5, 2048, 0},		/* the drive's count stands */
		{3999999, 2048, false, 4000000, 2048, 0},
	};
	for (const auto &r : rows) {
		a.seen.clear();
		a.script.clear();
		a.reply(0x25, data(capacity(r.last, r.blksize)));
		/* MODE SENSE(6): header, one block descriptor of 512-byte blocks. */
		a.reply(0x1a, data({0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x02, 0}));
		a.reply(0x15, r.select_fails ? Reply{XS_DRIVER_STUFFUP} : Reply{});
		EXPECT_EQ(cd_size(cd, 0), r.want_blocks);
		EXPECT_EQ(cd->params.blksize, r.want_blksize) << r.blksize;
		EXPECT_EQ(cd->params.disksize512, (uint64_t)r.want_blocks * r.want_blksize / 512);
		EXPECT_EQ(count(0x15), r.selects) << r.blksize;
		if (r.selects && !r.select_fails) {
			const auto &sel = a.seen.back();
			EXPECT_EQ(sel.cdb[1], 0x10);
			EXPECT_EQ(sel.out.size(), 12u);
			EXPECT_EQ(std::vector<uint8_t>(sel.out.begin() + 9, sel.out.end()),
			    (std::vector<uint8_t>{0x00, 0x08, 0x00}));
		}
	}
	(void)scsifake::take_console();
	periph->periph_quirks |= PQUIRK_NOCAPACITY;
	a.seen.clear();
	EXPECT_EQ(cd_size(cd, 0), 400000u);
	EXPECT_EQ(cd->params.disksize512, 1600000u);
	EXPECT_TRUE(a.seen.empty());
}

TEST_F(Cd, EmptyDrive)
{
	drive.medium = false;
	EXPECT_EQ(open(RAW_PART, S_IFCHR), 0);
	EXPECT_EQ(close(RAW_PART, S_IFCHR), 0);
	EXPECT_NE(open(0, S_IFBLK), 0);
	EXPECT_EQ(periph->periph_flags & PERIPH_OPEN, 0u);
	EXPECT_EQ(periph->periph_active, 0);
	/* Without a medium only the marked requests work, and only on the raw partition. */
	int arg = 0;
	EXPECT_EQ(ioctl(RAW_PART, CD_EJECT, &arg), 0);
	EXPECT_EQ(ioctl(RAW_PART, CD_PAUSE, &arg), ENODEV);
	EXPECT_EQ(ioctl(0, CD_EJECT, &arg), ENODEV);
	(void)scsifake::take_console();
}

TEST_F(Cd, OpenLocksAndFabricatesTheLabel)
{
	a.model = [this](scsipi_xfer *xs) { return drive.answer(xs); };
	ASSERT_EQ(open(0, S_IFBLK), 0);
	EXPECT_EQ(count(0x1e), 1u);
	EXPECT_EQ(a.seen[count(0x00) ? 1 : 0].cdb[0], 0x1e) << "PREVENT right after TEST UNIT READY";
	EXPECT_EQ(scsifake::take_console(), "cd0: no disk label\n");
	const disklabel *lp = cd->sc_dk.dk_label;
	EXPECT_EQ(lp->d_secsize, 2048u);
	EXPECT_EQ(lp->d_type, 4) << "SCSI bus";
	EXPECT_STREQ(lp->d_typename, "mydisc");
	EXPECT_STREQ(lp->d_packname, "fictitious");
	EXPECT_EQ(lp->d_nsectors, 100u);
	EXPECT_EQ(lp->d_ntracks, 1u);
	EXPECT_EQ(lp->d_secpercyl, 100u);
	EXPECT_EQ(lp->d_ncylinders, 11u);
	EXPECT_EQ(lp->d_secperunit, 1000u);
	EXPECT_EQ(lp->d_rpm, 300);
	EXPECT_EQ(lp->d_flags, 1u);
	EXPECT_EQ(lp->d_npartitions, 3);
	for (int p : {0, 2}) {
		EXPECT_EQ(lp->d_partitions[p].p_size, 4000u);
		EXPECT_EQ(lp->d_partitions[p].p_fstype, 12);
	}
	EXPECT_EQ(lp->d_partitions[0].p_cpg, 16) << "the last session's start";
	EXPECT_EQ(lp->d_magic, DISKMAGIC);
	EXPECT_EQ(lp->d_magic2, DISKMAGIC);

	/* Requests on the open disc. */
	int arg = 0;
	EXPECT_EQ(ioctl(0, DKLABEL_WRITABLE, &arg, FREAD | FWRITE), EBADF);
	ioc_toc_header th{};
	ASSERT_EQ(ioctl(0, CD_READ_TOC_HEADER, &th), 0);
	EXPECT_EQ(th.starting_track, 1);
	EXPECT_EQ(th.ending_track, 10);
	EXPECT_EQ(th.len, 2 + 8 * 11);
	ioc_read_toc_entry te{CD_MSF_FORMAT, 1, 7, 0};
	EXPECT_EQ(ioctl(0, CD_READ_TOC_ENTRIES, &te), EINVAL);
	te.data_len = 801;
	EXPECT_EQ(ioctl(0, CD_READ_TOC_ENTRIES, &te), EINVAL);
	auto *user = static_cast<uint8_t *>(vxhost::user_low(800));
	te = {CD_LBA_FORMAT, 1, 800, vxhost::uaddr(user)};
	ASSERT_EQ(ioctl(0, CD_READ_TOC_ENTRIES, &te), 0);
	EXPECT_EQ(user[1], 0x14) << "address type 1, control 4";
	EXPECT_EQ(user[2], 1);
	uint32_t addr;
	std::memcpy(&addr, user + 4, 4);
	EXPECT_EQ(addr, 0x00010203u) << "the block address in host order";
	EXPECT_EQ(user[8 * 10 + 2], 0xaa) << "the lead-out is copied";
	EXPECT_EQ(user[8 * 11 + 2], 0) << "no more than the drive returned";
	int32_t ms = 0;
	ASSERT_EQ(ioctl(0, CD_READ_MSADDR, &ms), 0);
	EXPECT_EQ(ms, 16);
	ms = 1;
	EXPECT_EQ(ioctl(0, CD_READ_MSADDR, &ms), EINVAL);

	/* Playing: track 3 to the lead-out; a start beyond the last track is refused. */
	a.seen.clear();
	ioc_play_track pt = {3, 1, 99, 1};
	ASSERT_EQ(ioctl(0, CD_PLAY_TRACKS, &pt), 0);
	ASSERT_FALSE(a.seen.empty());
	EXPECT_EQ(a.seen.back().cdb, (std::vector<uint8_t>{0x47, 0, 0, 3, 2, 9, 11, 2, 33, 0}));
	pt = {12, 1, 99, 1};
	EXPECT_EQ(ioctl(0, CD_PLAY_TRACKS, &pt), EINVAL);
	pt = {5, 1, 4, 1};
	EXPECT_EQ(ioctl(0, CD_PLAY_TRACKS, &pt), EINVAL);
	pt = {5, 1, 0, 1};
	EXPECT_EQ(ioctl(0, CD_PLAY_TRACKS, &pt), EIO);

	/* Eject while another partition is open: busy. */
	ASSERT_EQ(open(RAW_PART, S_IFCHR), 0);
	EXPECT_EQ(ioctl(0, DKEJECT, &arg), EBUSY);
	EXPECT_EQ(close(RAW_PART, S_IFCHR), 0);

	a.seen.clear();
	EXPECT_EQ(close(0, S_IFBLK), 0);
	EXPECT_EQ(count(0x1e), 1u);
	EXPECT_EQ(a.seen.back().cdb[4], 0) << "ALLOW at the last close";
	EXPECT_NE(periph->periph_flags & PERIPH_MEDIA_LOADED, 0u);
}

TEST_F(Cd, BouncedReadAndRefusedWrite)
{
	ASSERT_EQ(open(RAW_PART, S_IFBLK), 0);
	(void)scsifake::take_console();
	cd->sc_dk.dk_label->d_secsize = 512;
	std::vector<uint8_t> out(512, 0xee);
	buf bp{};
	bp.b_dev = makedev(3, RAW_PART);
	bp.b_flags = B_READ | B_BUSY;
	bp.b_data = reinterpret_cast<caddr_t>(out.data());
	bp.b_bcount = 512;
	bp.b_blkno = 1;
	a.seen.clear();
	cdstrategy(&bp);
	ASSERT_NE(bp.b_flags & B_DONE, 0);
	EXPECT_EQ(bp.b_flags & B_ERROR, 0);
	ASSERT_EQ(a.seen.size(), 1u);
	EXPECT_EQ(a.seen[0].cdb, (std::vector<uint8_t>{0x08, 0, 0, 0, 1, 0})) << "raw block 0, one block";
	EXPECT_EQ(a.seen[0].datalen, 2048);
	for (int i = 0; i < 512; i++)
		ASSERT_EQ(out[i], pat(0, 512 + i)) << i;

	buf wb{};
	wb.b_dev = makedev(3, RAW_PART);
	wb.b_flags = B_WRITE | B_BUSY;
	wb.b_data = reinterpret_cast<caddr_t>(out.data());
	wb.b_bcount = 512;
	wb.b_blkno = 1;
	cdstrategy(&wb);
	EXPECT_EQ(wb.b_error, EACCES);
	EXPECT_EQ(a.seen.size(), 1u);
	cd->sc_dk.dk_label->d_secsize = 2048;
	EXPECT_EQ(close(RAW_PART, S_IFBLK), 0);
}

TEST_F(Cd, MediaChangeRefusesUntilAllClosed)
{
	ASSERT_EQ(open(0, S_IFBLK), 0);
	(void)scsifake::take_console();
	/* The drive reports a changed medium: the driver no longer trusts it. */
	a.reply(0x28, Reply{XS_BUSY, SCSI_CHECK});
	a.reply(0x03, data(scsifake::sense(SKEY_UNIT_ATTENTION, 0x28)));
	std::vector<uint8_t> out(2048);
	buf bp{};
	bp.b_dev = makedev(3, 0);
	bp.b_flags = B_READ | B_BUSY;
	bp.b_data = reinterpret_cast<caddr_t>(out.data());
	bp.b_bcount = 2048;
	bp.b_blkno = 4;
	periph->periph_quirks |= PQUIRK_ONLYBIG;
	cdstrategy(&bp);
	EXPECT_EQ(bp.b_error, EIO);
	EXPECT_EQ(periph->periph_flags & PERIPH_MEDIA_LOADED, 0u);
	(void)scsifake::take_console();
	EXPECT_EQ(open(0, S_IFCHR), EIO) << "no other partition while the old disc is open";
	EXPECT_EQ(close(0, S_IFBLK), 0);
	EXPECT_EQ(open(0, S_IFBLK), 0) << "every partition closed: the disc is read again";
	EXPECT_NE(periph->periph_flags & PERIPH_MEDIA_LOADED, 0u);
	EXPECT_EQ(close(0, S_IFBLK), 0);
	(void)scsifake::take_console();
}

} // namespace

namespace {

TEST_F(Cd, DvdRequestsReachTheDrive)
{
	/* On any partition with a medium; without one only on the raw partition. */
	ASSERT_EQ(open(0, S_IFCHR), 0);
	dvd_struct s{};
	s.type = DVD_STRUCT_COPYRIGHT;
	EXPECT_EQ(ioctl(0, DVD_READ_STRUCT, &s), 0);
	EXPECT_EQ(count(0xad), 1u);
	s.type = 9;
	EXPECT_EQ(ioctl(0, DVD_READ_STRUCT, &s), EINVAL);
	dvd_authinfo ai{};
	ai.type = DVD_INVALIDATE_AGID;
	EXPECT_EQ(ioctl(0, DVD_AUTH, &ai), 0);
	EXPECT_EQ(count(0xa4), 1u);
	drive.medium = false;
	periph->periph_flags &= ~PERIPH_MEDIA_LOADED;
	ai.type = 12;
	EXPECT_EQ(ioctl(RAW_PART, DVD_AUTH, &ai), ENOTTY);
	EXPECT_EQ(ioctl(0, DVD_AUTH, &ai), EIO);
	(void)scsifake::take_console();
}

TEST_F(Cd, AudioPage)
{
	ASSERT_EQ(open(RAW_PART, S_IFCHR), 0);
	(void)scsifake::take_console();
	/* MODE SENSE(6), no block descriptors: header then page 0x0e of 16 bytes. */
	std::vector<uint8_t> page = {0, 0, 0, 0, 0x0e, 14, 0x00, 0, 0, 0, 0, 0, 1, 0x80, 2, 0x81, 0, 0, 0, 0};
	std::vector<uint8_t> mask = page;
	for (int i = 0; i < 4; i++)
		mask[4 + 9 + 2 * i] = 0x0f;	/* only the low 4 volume bits are changeable */
	a.model = [&](scsipi_xfer *xs) {
		if (xs->xs_cmd[0] == 0x1a)
			return data((xs->xs_cmd[2] & 0xc0) == 0x40 ? mask : page);
		return drive.answer(xs);
	};
	ioc_vol v{};
	ASSERT_EQ(ioctl(RAW_PART, CD_GET_VOLUME, &v), 0);
	EXPECT_EQ(v.vol[0], 0x80);
	EXPECT_EQ(v.vol[1], 0x81);
	a.seen.clear();
	v = {{0xff, 0xff, 0xff, 0xff}};
	ASSERT_EQ(ioctl(RAW_PART, CD_SET_VOLUME, &v), 0);
	ASSERT_EQ(count(0x15), 1u);
	const auto &out = a.seen.back().out;
	ASSERT_EQ(out.size(), 4u + 16u);
	EXPECT_EQ(out[4 + 8], 1) << "port 0 on channel 1";
	EXPECT_EQ(out[4 + 9], 0x0f);
	EXPECT_EQ(out[4 + 10], 2) << "port 1 on channel 2";
	EXPECT_EQ(out[4 + 11], 0x0f);
	/* The immediate bit goes in once; a page that has it is not sent again. */
	a.seen.clear();
	ioc_play_blocks pb = {16, 32};
	ASSERT_EQ(ioctl(RAW_PART, CD_PLAY_BLOCKS, &pb), 0);
	EXPECT_EQ(count(0x15), 1u);
	EXPECT_EQ(a.seen.back().cdb, (std::vector<uint8_t>{0x45, 0, 0, 0, 0, 16, 0, 0, 32, 0}));
	page[4 + 2] = 0x04;
	a.seen.clear();
	ASSERT_EQ(ioctl(RAW_PART, CD_PLAY_BLOCKS, &pb), 0);
	EXPECT_EQ(count(0x15), 0u);
	/* Presets of the channel selections. */
	a.seen.clear();
	ASSERT_EQ(ioctl(RAW_PART, CD_SET_MONO, nullptr), 0);
	const auto &mono = a.seen.back().out;
	EXPECT_EQ((std::vector<uint8_t>{mono[12], mono[14], mono[16], mono[18]}), (std::vector<uint8_t>{3, 3, 0, 0}));
	ioc_read_subchannel rs{CD_MSF_FORMAT, 1, 0, 0, 3, 0};
	EXPECT_EQ(ioctl(RAW_PART, CD_READ_SUBCHANNEL, &rs), EINVAL);
	rs.data_len = 49;
	EXPECT_EQ(ioctl(RAW_PART, CD_READ_SUBCHANNEL, &rs), EINVAL);
	EXPECT_EQ(close(RAW_PART, S_IFCHR), 0);
}

} // namespace

namespace {

TEST(CdToc, UntrustedLengths)
{
	/* Header lengths below 2, beyond what was asked, and the block-address conversion. */
	uint8_t e[16] = {0, 0x14, 1, 0, 0x00, 0x00, 0x01, 0x00, 0, 0x17, 0xaa, 0, 0, 0, 0x02, 0};
	EXPECT_EQ(cd_toc_entries(e, 16, 1, CD_MSF_FORMAT, false), 0);
	EXPECT_EQ(cd_toc_entries(e, 8, 90, CD_MSF_FORMAT, false), 8);
	EXPECT_EQ(cd_toc_entries(e, 16, 18, CD_LBA_FORMAT, false), 16);
	uint32_t a0, a1;
	std::memcpy(&a0, e + 4, 4);
	std::memcpy(&a1, e + 12, 4);
	EXPECT_EQ(a0, 256u);
	EXPECT_EQ(a1, 0x200u);
	EXPECT_EQ(e[9], 0x17) << "address type 1 kept with the control nibble";
	const uint8_t hdr_le[2] = {90, 0};
	EXPECT_EQ(cd_toc_len(hdr_le, true), 90u);

	struct {
		uint8_t first, last;
		int strack, etrack;
		int err, sidx, eidx;
	} rows[] = {
		{1, 10, 3, 99, 0, 2, 10}, {1, 10, 3, 5, 0, 2, 5}, {1, 10, 11, 12, EINVAL, 0, 0},
		{1, 10, 0, 5, EINVAL, 0, 0}, {1, 10, 3, 0, EIO, 0, 0}, {5, 4, 5, 5, EIO, 0, 0},
		{0, 255, 1, 2, EIO, 0, 0},	/* no disc has 256 tracks */
	};
	for (const auto &r : rows) {
		uint8_t hdr[4] = {0, 0, r.first, r.last};
		int n = -1, s = -1, x = -1;
		EXPECT_EQ(cd_play_span(hdr, r.strack, r.etrack, &n, &s, &x), r.err) << r.strack;
		if (r.err == 0) {
			EXPECT_EQ(s, r.sidx);
			EXPECT_EQ(x, r.eidx);
		}
	}
	const uint8_t ms[12] = {0, 10, 1, 2, 0, 0x14, 2, 0, 0, 0, 0x01, 0x10};
	EXPECT_EQ(cd_msaddr(ms, false), 0x110u);
	const uint8_t ms1[12] = {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0x01, 0x10};
	EXPECT_EQ(cd_msaddr(ms1, false), 0u) << "one session";
	const uint8_t ms_short[12] = {0, 9, 1, 2, 0, 0x14, 2, 0, 0, 0, 0x01, 0x10};
	EXPECT_EQ(cd_msaddr(ms_short, false), 0u);
}

} // namespace

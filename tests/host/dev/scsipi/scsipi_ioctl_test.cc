// Pass-through requests and the identification ioctls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/scsipi/scsipi_fixture.h"
#include "dev/scsipi/scsiio.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "machine/host.h"

using namespace vx;
using scsifake::Adapter;
using scsifake::Reply;

namespace {

// Drives scsipi_do_ioctl against the scripted adapter and checks both sides of each request: the
// result fields handed back and the transfers that reached the adapter. A test builds a
// scsipi_user_request with request(), queues replies by opcode where the default GOOD is not
// wanted, and makes the call directly with chosen open flags. An empty a.seen is the proof that a
// refusal came before anything was sent. Console text is taken as it is checked, so one case's
// output does not reach the next. The ATAPI table here serves the second adapter of
// IdentificationAndOthers.
const scsipi_bus_ops atapi_like = {SCSIPI_BUSTYPE_ATAPI, atapi_scsipi_cmd, atapi_interpret_sense,
    atapi_print_addr, scsi_kill_pending};

// Cuts a transfer at 64 KiB and leaves smaller ones alone. Refusals depends on it: a 131072-byte
// request is cut to 65536, so physio would need two transfers.
void
limit_64k(buf *bp)
{
	if (bp->b_bcount > 65536)
		bp->b_bcount = 65536;
}

class PassThrough : public ::testing::Test {
protected:
	void SetUp() override
	{
		scsifake::reset();
		a.adapt.adapt_minphys = limit_64k;
		p = a.add_periph(1, 0);
	}
	// Fields not set here stay zero, the sense length among them, so a test wanting sense sets
	// ureq_senselen itself. The command must fit in ureq_cmd. With len 0 no data buffer is given
	// and user keeps its earlier value.
	scsipi_user_request request(uint32_t flags, std::vector<uint8_t> cdb, uint32_t len = 0)
	{
		scsipi_user_request u{};
		u.ureq_flags = flags;
		u.ureq_timeout = 5000;
		std::memcpy(u.ureq_cmd, cdb.data(), cdb.size());
		u.ureq_cmdlen = (uint8_t)cdb.size();
		if (len) {
			// The request carries the address as uaddr gives it, while user keeps the host pointer
			// through which a test reads the data back.
			user = static_cast<uint8_t *>(vxhost::user_low(len));
			u.ureq_databuf = vxhost::uaddr(user);
			u.ureq_datalen = len;
		}
		return u;
	}
	Adapter a;
	scsipi_periph *p = nullptr;
	uint8_t *user = nullptr;
};

TEST_F(PassThrough, RecordLayout)
{
	/* The user ABI: offsets as a 32-bit program lays them out. */
	EXPECT_EQ(offsetof(scsipi_user_request, ureq_timeout), 4u);
	EXPECT_EQ(offsetof(scsipi_user_request, ureq_cmd), 8u);
	EXPECT_EQ(offsetof(scsipi_user_request, ureq_datalen), 32u);
	EXPECT_EQ(offsetof(scsipi_user_request, ureq_datalen_used), 36u);
	// The last three offsets are neighbouring single bytes, 89 to 91, so widening one field moves
	// those after it and breaks programs built to this layout.
	EXPECT_EQ(offsetof(scsipi_user_request, ureq_senselen_used), 89u);
	EXPECT_EQ(offsetof(scsipi_user_request, ureq_status), 90u);
	EXPECT_EQ(offsetof(scsipi_user_request, ureq_retsts), 91u);
}

TEST_F(PassThrough, ReadOnlyDescriptors)
{
	// The opcode decides, and for 0x9e also the service action in byte 1: 0x10 passes, 0x11 does
	// not. The caller's direction flag is not believed, so 0x2a marked as a read is still refused.
	struct {
		const char *name;
		uint32_t flags;
		std::vector<uint8_t> cdb;
		int expect;
	} rows[] = {
		{"READ(10)", SCSI_UREQ_READ, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0},
		{"INQUIRY", SCSI_UREQ_READ, {0x12, 0, 0, 0, 36, 0}, 0},
		{"READ CAPACITY(16)", SCSI_UREQ_READ, {0x9e, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 0},
		{"other service action", SCSI_UREQ_READ, {0x9e, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, EBADF},
		{"WRITE(10)", SCSI_UREQ_WRITE, {0x2a, 0, 0, 0, 0, 0, 0, 0, 1, 0}, EBADF},
		{"WRITE(10) flagged as a read", SCSI_UREQ_READ, {0x2a, 0, 0, 0, 0, 0, 0, 0, 1, 0}, EBADF},
		{"FORMAT UNIT flagged as a read", SCSI_UREQ_READ, {0x04, 0, 0, 0, 0, 0}, EBADF},
		{"escape", SCSI_UREQ_READ | SCSI_UREQ_ESCAPE, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, EBADF},
		{"target mode", SCSI_UREQ_READ | SCSI_UREQ_TARGET, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, EBADF},
	};
	for (const auto &r : rows) {
		a.seen.clear();
		scsipi_user_request u = request(r.flags, r.cdb, 512);
		EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_COMMAND, &u, FREAD, nullptr), r.expect) << r.name;
		EXPECT_EQ(a.seen.size(), r.expect == 0 ? 1u : 0u) << r.name;
	}
	/* With write access the same write goes out. */
	a.seen.clear();
	scsipi_user_request w = request(SCSI_UREQ_WRITE, {0x2a, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_COMMAND, &w, FREAD | FWRITE, nullptr), 0);
	ASSERT_EQ(a.seen.size(), 1u);
	EXPECT_NE(a.seen[0].control & XS_CTL_DATA_OUT, 0u);
	EXPECT_EQ(w.ureq_retsts, SCSI_URET_OK);
	EXPECT_EQ(w.ureq_datalen_used, 512u);
}

TEST_F(PassThrough, ReadDataAndResult)
{
	Reply r;
	r.data = {1, 2, 3, 4, 5, 6, 7, 8};
	// 512 bytes asked less a residual of 504 gives the 8 bytes reported as used.
	r.resid = 504;
	a.reply(0x28, r);
	scsipi_user_request u = request(SCSI_UREQ_READ, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512);
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_COMMAND, &u, FREAD, nullptr), 0);
	EXPECT_EQ(std::vector<uint8_t>(user, user + 8), r.data);
	EXPECT_EQ(u.ureq_datalen_used, 8u);
	EXPECT_EQ(u.ureq_retsts, SCSI_URET_OK);
	ASSERT_EQ(a.seen.size(), 1u);
	EXPECT_EQ(a.seen[0].timeout, 5000);
	EXPECT_NE(a.seen[0].control & XS_CTL_USERCMD, 0u);
	EXPECT_NE(a.seen[0].control & XS_CTL_DATA_IN, 0u);
	// The finished command must give its opening back, or the count would creep up with each
	// request.
	EXPECT_EQ(p->periph_active, 0);
}

TEST_F(PassThrough, Refusals)
{
	scsipi_user_request u = request(SCSI_UREQ_READ, {0x12, 0, 0, 0, 36, 0}, 36);
	u.ureq_timeout = 0;
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_COMMAND, &u, FREAD, nullptr), EINVAL);
	EXPECT_TRUE(a.seen.empty());

	u = request(SCSI_UREQ_WRITE, {0x2a}, 0);
	// One more than the 16 bytes of the longest command block; it ends in EFAULT with a console
	// line.
	u.ureq_cmdlen = 17;
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_COMMAND, &u, FWRITE, nullptr), EFAULT);
	EXPECT_EQ(scsifake::take_console(), "probe(fakeadapt0:0:1:0): cmdlen too big\n");

	// One command block describes one transfer, so a request that physio has to split cannot be
	// carried out and ends in EIO before anything is sent.
	u = request(SCSI_UREQ_READ, {0x28, 0, 0, 0, 0, 0, 0, 0, 0x40, 0}, 128 * 1024);
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_COMMAND, &u, FREAD, nullptr), EIO);
	EXPECT_EQ(scsifake::physio_counts.back(), 65536);
	EXPECT_EQ(scsifake::take_console(), "probe(fakeadapt0:0:1:0): physio split the request.. cannot proceed\n");
	EXPECT_TRUE(a.seen.empty());
}

TEST_F(PassThrough, ResultClasses)
{
	/* CHECK CONDITION: the mid layer fetches the sense; the caller gets what it asked for. */
	a.reply(0x00, Reply{XS_BUSY, SCSI_CHECK});
	// Answers the REQUEST SENSE that the mid layer issues on its own after the CHECK CONDITION;
	// the default GOOD reply would bring no sense.
	a.reply(0x03, Reply{XS_NOERROR, 0, scsifake::sense(SKEY_ILLEGAL_REQUEST, 0x24)});
	scsipi_user_request u = request(0, {0x00, 0, 0, 0, 0, 0});
	u.ureq_senselen = 18;
	// The filler shows which bytes were written: 0 to 17 must hold sense, byte 18 must still be
	// 0xee.
	std::memset(u.ureq_sense, 0xee, sizeof(u.ureq_sense));
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_COMMAND, &u, FWRITE, nullptr), 0);
	EXPECT_EQ(u.ureq_retsts, SCSI_URET_SENSE);
	// The count is that of the whole sense record, 32, although only the 18 bytes asked for are
	// copied out.
	EXPECT_EQ(u.ureq_senselen_used, 32);
	EXPECT_EQ(u.ureq_status, SCSI_CHECK);
	std::vector<uint8_t> want = scsifake::sense(SKEY_ILLEGAL_REQUEST, 0x24);
	want.resize(18);
	EXPECT_EQ(std::vector<uint8_t>(u.ureq_sense, u.ureq_sense + 18), want);
	EXPECT_EQ(u.ureq_sense[18], 0xee) << "no more than asked";
	// A freeze count left above zero after an error would hold back later commands to this
	// peripheral.
	EXPECT_EQ(p->periph_qfreeze, 0);

	struct {
		uint32_t error;
		uint8_t retsts;
		const char *text;
	} rows[] = {
		{XS_TIMEOUT, SCSI_URET_TIMEOUT, ""},
		{XS_SELTIMEOUT, SCSI_URET_TIMEOUT, ""},
		{XS_BUSY, SCSI_URET_BUSY, ""},
		{XS_DRIVER_STUFFUP, SCSI_URET_UNKNOWN, "probe(fakeadapt0:0:1:0): passthrough: adapter inconsistency\n"},
		{XS_RESET, SCSI_URET_UNKNOWN, "probe(fakeadapt0:0:1:0): unknown error category 8 from adapter\n"},
	};
	// The status byte is 0x08 in each row, so the differing results come from the adapter's error
	// code alone.
	for (const auto &r : rows) {
		a.reply(0x00, Reply{r.error, 0x08});
		scsipi_user_request v = request(0, {0x00, 0, 0, 0, 0, 0});
		EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_COMMAND, &v, FWRITE, nullptr), 0);
		EXPECT_EQ(v.ureq_retsts, r.retsts) << r.error;
		EXPECT_EQ(scsifake::take_console(), r.text);
		EXPECT_EQ(p->periph_qfreeze, 0);
	}
	(void)scsifake::take_console();
	/* A short ATAPI sense: the error word, 4 bytes of it said to be there. */
	Reply s{XS_SHORTSENSE};
	s.sense = {0x54, 0, 0, 0};
	a.reply(0x00, s);
	scsipi_user_request v = request(0, {0x00, 0, 0, 0, 0, 0});
	v.ureq_senselen = 4;
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_COMMAND, &v, FWRITE, nullptr), 0);
	EXPECT_EQ(v.ureq_retsts, SCSI_URET_UNKNOWN);
	EXPECT_EQ(v.ureq_senselen_used, 4);
	EXPECT_EQ(v.ureq_sense[0], 0x54);
}

TEST_F(PassThrough, IdentificationAndOthers)
{
	// The bus number reported is the unit of the parent device, so both devices must be linked
	// before the first identify: dv_unit 2 comes back as scbus 2.
	device bus{}, dev{};
	bus.dv_unit = 2;
	dev.dv_parent = &bus;
	p->periph_dev = &dev;

	scsi_addr id{};
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_IDENTIFY, &id, FREAD, nullptr), 0);
	EXPECT_EQ(id.type, TYPE_SCSI);
	EXPECT_EQ(id.scbus, 2);
	EXPECT_EQ(id.target, 1);
	EXPECT_EQ(id.lun, 0);
	oscsi_addr old{};
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_IDENTIFY_OLD, &old, FREAD, nullptr), 0);
	EXPECT_EQ(old.scbus, 2);
	EXPECT_EQ(old.target, 1);

	Adapter at(&atapi_like, 2, 1);
	scsipi_periph *drive = at.add_periph(1, 0);
	drive->periph_dev = &dev;
	scsi_addr aid{};
	EXPECT_EQ(scsipi_do_ioctl(drive, 0, SCSI_IOCTL_IDENTIFY, &aid, FREAD, nullptr), 0);
	EXPECT_EQ(aid.type, TYPE_ATAPI);
	EXPECT_EQ(aid.scbus, 2);
	EXPECT_EQ(aid.target, 1);
	EXPECT_EQ(scsipi_do_ioctl(drive, 0, SCSI_IOCTL_IDENTIFY_OLD, &old, FREAD, nullptr), ENODEV);

	// Just the low four bits are kept: 0xff is stored as 0xf.
	int dbg = 0xff;
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_DEBUG, &dbg, FREAD, nullptr), EBADF);
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_DEBUG, &dbg, FWRITE, nullptr), 0);
	EXPECT_EQ(p->periph_dbflags, 0xfu);
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_RECONFIG, nullptr, FWRITE, nullptr), EINVAL);
	EXPECT_EQ(scsipi_do_ioctl(p, 0, SCSI_IOCTL_DECONFIG, nullptr, FREAD, nullptr), EBADF);
	// Write access is checked before the command is looked up, so the same unknown number gives
	// ENOTTY with FWRITE and EBADF with FREAD.
	EXPECT_EQ(scsipi_do_ioctl(p, 0, 0x20007777, nullptr, FWRITE, nullptr), ENOTTY);
	EXPECT_EQ(scsipi_do_ioctl(p, 0, 0x20007777, nullptr, FREAD, nullptr), EBADF);
}

} // namespace

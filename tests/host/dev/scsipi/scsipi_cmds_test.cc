// The common commands as the adapter sees them, the transfer-mode line, the period
// conversions, and pattern matching with printable identity strings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/scsipi/scsipi_fixture.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/errno.h"
#include "machine/host.h"

using namespace vx;
using scsifake::Adapter;
using scsifake::Reply;

namespace {

// Each test builds its own Adapter, so only the state shared through scsifake needs clearing.
class Cmds : public ::testing::Test {
protected:
	void SetUp() override { scsifake::reset(); }
};

// Keeps every other field of Reply at its default, so the command succeeds and the residual is
// worked out from the data length.
Reply
data_reply(std::vector<uint8_t> d)
{
	Reply r;
	r.data = std::move(d);
	return r;
}

TEST_F(Cmds, WrappersBuildTheirCommands)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(1, 0);
	// The big mode sense asks for 0x1234 bytes, far more than this holds. That works because the
	// default reply has no data and nothing is copied in. Mode select lengths must stay within 32,
	// since the adapter copies that many bytes out.
	uint8_t buf[32] = {};
	// Each row gives the exact command bytes, timeout and data direction. The odd length 0x1234
	// shows the high byte going first, and start and eject share opcode 0x1b but differ in
	// timeout.
	struct {
		const char *name;
		// Wrapped in a lambda so that the command is sent inside the loop, after the list of seen
		// commands has been cleared.
		std::function<int()> call;
		std::vector<uint8_t> cdb;
		int timeout;
		uint32_t dir;
	} rows[] = {
		{"prevent", [&] { return scsipi_prevent(p, PR_PREVENT, 0); }, {0x1e, 0, 0, 0, 1, 0}, 5000, 0},
		{"start", [&] { return scsipi_start(p, SSS_START, 0); }, {0x1b, 0, 0, 0, 1, 0}, 60000, 0},
		{"eject", [&] { return scsipi_start(p, SSS_LOEJ, 0); }, {0x1b, 0, 0, 0, 2, 0}, 10000, 0},
		{"mode sense", [&] { return scsipi_mode_sense(p, 0x08, 0x0e, buf, 20, 0, 4, 20000); },
		    {0x1a, 0x08, 0x0e, 0, 20, 0}, 20000, XS_CTL_DATA_IN},
		{"mode sense big", [&] { return scsipi_mode_sense_big(p, 0x08, 0x3f, buf, 0x1234, 0, 4, 20000); },
		    {0x5a, 0x08, 0x3f, 0, 0, 0, 0, 0x12, 0x34, 0}, 20000, XS_CTL_DATA_IN},
		{"mode select", [&] { return scsipi_mode_select(p, 0x10, buf, 12, 0, 4, 20000); },
		    {0x15, 0x10, 0, 0, 12, 0}, 20000, XS_CTL_DATA_OUT},
		{"mode select big", [&] { return scsipi_mode_select_big(p, 0x10, buf, 24, 0, 4, 20000); },
		    {0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0}, 20000, XS_CTL_DATA_OUT},
		{"change definition", [&] { return scsi_change_def(p, 0); }, {0x40, 0, 0, 3, 0, 0, 0, 0, 0, 0}, 100000, 0},
	};
	for (const auto &r : rows) {
		a.seen.clear();
		EXPECT_EQ(r.call(), 0) << r.name;
		ASSERT_EQ(a.seen.size(), 1u) << r.name;
		EXPECT_EQ(a.seen[0].cdb, r.cdb) << r.name;
		EXPECT_EQ(a.seen[0].timeout, r.timeout) << r.name;
		// Masked to the two direction bits because the wrappers may set other control flags.
		EXPECT_EQ(a.seen[0].control & (XS_CTL_DATA_IN | XS_CTL_DATA_OUT), r.dir) << r.name;
	}
}

TEST_F(Cmds, TestUnitReadyRetriesAndQuirk)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(1, 0);
	a.model = [](scsipi_xfer *) { return Reply{XS_TIMEOUT}; };
	EXPECT_EQ(scsipi_test_unit_ready(p, 0), EIO);
	// One first attempt and four retries make five sends.
	EXPECT_EQ(a.seen.size(), 5u) << "4 retries";
	a.seen.clear();
	EXPECT_EQ(scsipi_test_unit_ready(p, XS_CTL_DISCOVERY), EIO);
	EXPECT_EQ(a.seen.size(), 1u) << "no retries while probing";
	a.seen.clear();
	// With this quirk the call reports success without sending anything, even though the model
	// would still time out.
	p->periph_quirks |= PQUIRK_NOTUR;
	EXPECT_EQ(scsipi_test_unit_ready(p, 0), 0);
	EXPECT_TRUE(a.seen.empty());
}

TEST_F(Cmds, InquirySentAgainForLongData)
{
	// The two values sit on either side of the limit: 32 is satisfied by the first 36 bytes, 33
	// brings a second INQUIRY for 74.
	for (uint8_t addl : {32, 33}) {
		Adapter a;
		scsipi_periph *p = a.add_periph(1, 0);
		std::vector<uint8_t> d(74, 0);
		d[4] = addl;
		// Both requests get the same 74 bytes. The adapter cuts them to the length asked for, so
		// the first copy stops at 36.
		a.model = [&](scsipi_xfer *) { return data_reply(d); };
		uint8_t inq[74];
		EXPECT_EQ(scsipi_inquire(p, inq, 0), 0);
		ASSERT_EQ(a.seen.size(), addl > 32 ? 2u : 1u) << int(addl);
		EXPECT_EQ(a.seen[0].cdb, (std::vector<uint8_t>{0x12, 0, 0, 0, 36, 0}));
		EXPECT_EQ(a.seen[0].datalen, 36);
		if (addl > 32) {
			EXPECT_EQ(a.seen[1].cdb, (std::vector<uint8_t>{0x12, 0, 0, 0, 74, 0}));
			EXPECT_EQ(a.seen[1].datalen, 74);
		}
	}
}

TEST_F(Cmds, SizeFromReadCapacity)
{
	// The device reports its last block, so the size is one more: 0x1000 gives 0x1001. A last
	// block of 0xffffffff means that ten-byte READ CAPACITY cannot express it, and the
	// sixteen-byte form then gives 0x100000000 + 1. A failure of the first command ends the
	// attempt with 0 after one send.
	struct {
		std::vector<uint8_t> cap10;
		bool fail10;
		std::vector<uint8_t> cap16;
		bool fail16;
		uint64_t expect;
		size_t sends;
	} rows[] = {
		{{0x00, 0x00, 0x10, 0x00, 0, 0, 8, 0}, false, {}, false, 0x1001, 1},
		{{0xff, 0xff, 0xff, 0xff, 0, 0, 2, 0}, false, {0, 0, 0, 1, 0, 0, 0, 0}, false, 0x100000001ull, 2},
		{{}, true, {}, false, 0, 1},
		{{0xff, 0xff, 0xff, 0xff}, false, {}, true, 0, 2},
	};
	for (const auto &r : rows) {
		Adapter a;
		scsipi_periph *p = a.add_periph(1, 0);
		// Both replies are queued whether or not they are used. The adapter is new for each row,
		// so a leftover cannot answer the next one.
		a.reply(0x25, r.fail10 ? Reply{XS_DRIVER_STUFFUP} : data_reply(r.cap10));
		a.reply(0x9e, r.fail16 ? Reply{XS_DRIVER_STUFFUP} : data_reply(r.cap16));
		EXPECT_EQ(scsipi_size(p, 0), r.expect);
		ASSERT_EQ(a.seen.size(), r.sends);
		EXPECT_EQ(a.seen[0].cdb[0], 0x25);
		EXPECT_EQ(a.seen[0].cdb.size(), 10u);
		EXPECT_NE(a.seen[0].control & XS_CTL_SILENT, 0u);
		if (r.sends == 2) {
			std::vector<uint8_t> want(16, 0);
			want[0] = 0x9e;
			// Opcode 0x9e is shared by several services; 0x10 in byte 1 selects READ CAPACITY, and
			// byte 13 is the low byte of the allocation length.
			want[1] = 0x10;
			want[13] = 32;
			EXPECT_EQ(a.seen[1].cdb, want);
			EXPECT_EQ(a.seen[1].datalen, 32);
		}
	}
	(void)scsifake::take_console();
}

TEST_F(Cmds, TransferModeLine)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(2, 0);
	device d{};
	std::strcpy(d.dv_xname, "sd0");
	p->periph_dev = &d;
	// QAS is left out on purpose: the last row reports it and must end up with no mode at all.
	p->periph_cap = PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16 | PERIPH_CAP_WIDE32 | PERIPH_CAP_TQING | PERIPH_CAP_DT;

	// Speed is frequency times width: 25 ns is 40 MHz, and with two bytes that is 80 MB/s. DT
	// counts as 16-bit even without the wide flag, so 12.5 ns gives 160 MB/s. The repeated row
	// expects an empty string, since an unchanged mode prints nothing. Without sync, the period
	// and offset are ignored.
	struct {
		int mode, period, offset;
		const char *line;
	} rows[] = {
		{PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16 | PERIPH_CAP_TQING, 0x0a, 15,
		    "sd0: sync (25.00ns offset 15), 16-bit (80.000MB/s) transfers, tagged queueing\n"},
		{PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16 | PERIPH_CAP_TQING, 0x0a, 15, ""},
		{PERIPH_CAP_SYNC | PERIPH_CAP_WIDE32, 0x0c, 8, "sd0: sync (50.00ns offset 8), 32-bit (80.000MB/s) transfers\n"},
		{PERIPH_CAP_SYNC | PERIPH_CAP_DT, 0x09, 31, "sd0: sync (12.50ns offset 31), 16-bit (160.000MB/s) transfers\n"},
		{PERIPH_CAP_SYNC, 0x32, 15, "sd0: sync (200.00ns offset 15), 8-bit (5.000MB/s) transfers\n"},
		{PERIPH_CAP_SYNC, 0xff, 1, "sd0: sync (1020.00ns offset 1), 8-bit (980KB/s) transfers\n"},
		{PERIPH_CAP_WIDE16, 0x0a, 15, "sd0: async, 16-bit transfers\n"},
		{PERIPH_CAP_QAS, 0, 0, "sd0: async, 8-bit transfers\n"},
	};
	for (const auto &r : rows) {
		// The leading 2 is the target and must match the peripheral added above, or no line would
		// be printed.
		scsipi_xfer_mode xm = {2, r.mode, r.period, r.offset};
		scsipi_async_event(&a.chan, ASYNC_EVENT_XFER_MODE, &xm);
		EXPECT_EQ(scsifake::take_console(), r.line);
	}
	EXPECT_EQ(p->periph_mode, 0u) << "the capability AND the event's mode";
	EXPECT_EQ(p->periph_period, 0) << "no period without synchronous transfers";

	/* Negotiation asks for the peripheral's capabilities, then sends TEST UNIT READY. */
	scsipi_set_xfer_mode(&a.chan, 2, 1);
	ASSERT_EQ(a.mode_requests.size(), 1u);
	EXPECT_EQ(a.mode_requests[0].xm_target, 2);
	EXPECT_EQ(a.mode_requests[0].xm_mode, (int)p->periph_cap);
	ASSERT_EQ(a.seen.size(), 1u);
	EXPECT_EQ(a.seen[0].cdb[0], 0x00);
	EXPECT_NE(a.seen[0].control & XS_CTL_DISCOVERY, 0u);
	scsipi_set_xfer_mode(&a.chan, 5, 1);
	EXPECT_EQ(a.mode_requests.size(), 1u) << "no peripheral at target 5";
}

TEST_F(Cmds, PeriodConversions)
{
	// Periods are in hundredths of a nanosecond and frequencies in kHz. Factor 0x19 is 25, times 4
	// ns gives 100 ns, so 10000; the frequency is 10 MHz, also 10000.
	EXPECT_EQ(scsipi_sync_factor_to_period(0x19), 10000);
	EXPECT_EQ(scsipi_sync_factor_to_freq(0x19), 10000);
	EXPECT_EQ(scsipi_sync_factor_to_period(0x0b), 3030);
	// 100000000 / 3030 = 33003, rounded down.
	EXPECT_EQ(scsipi_sync_factor_to_freq(0x0b), 33003);
	// 7 ns lies between the table's 6.25 and 12.5 ns. The slower factor is chosen, so the period
	// never becomes shorter than the one asked for.
	EXPECT_EQ(scsipi_sync_period_to_factor(700), 0x09);
	EXPECT_EQ(scsipi_sync_period_to_factor(625), 0x08);
	EXPECT_EQ(scsipi_sync_period_to_factor(5000), 0x0c);
	EXPECT_EQ(scsipi_sync_period_to_factor(10000), 0x19);
	EXPECT_EQ(scsipi_sync_factor_to_freq(0), 0);
}

TEST_F(Cmds, InquiryMatching)
{
	// The priority is 2 for a type and removable match plus the length of each string that matches
	// as a prefix. The full first row scores 2 + 8 + 16 = 26, and the last two rows both score 5,
	// so the earlier one must win.
	static const scsipi_inquiry_pattern rows[] = {
		{T_CDROM, T_REMOV, "NEC     ", "CD-ROM DRIVE:84 ", ""},
		{T_CDROM, T_REMOV, "", "", ""},
		{T_CDROM, T_REMOV, "NEC", "", ""},
		{T_CDROM, T_REMOV, "NE", "C", ""},	/* same priority as the row above, later */
	};
	struct {
		const char *vendor, *product;
		int removable;
		int best_row, priority;
	} cases[] = {
		{"NEC     ", "CD-ROM DRIVE:841", T_REMOV, 2, 5},
		{"NEC     ", "CD-ROM DRIVE:84 ", T_REMOV, 0, 26},
		{"SONY    ", "CD-ROM CDU-55S  ", T_REMOV, 1, 2},
		{"SONY    ", "CD-ROM CDU-55S  ", T_FIXED, -1, 0},
	};
	for (const auto &c : cases) {
		scsipi_inquiry_pattern dev = {T_CDROM, c.removable, c.vendor, c.product, "1.00"};
		// Starting from -1 shows that the priority is written even when nothing matches, where it
		// must be 0.
		int pri = -1;
		const void *m = scsipi_inqmatch(&dev, rows, 4, sizeof(rows[0]), &pri);
		EXPECT_EQ(pri, c.priority) << c.product;
		EXPECT_EQ(m, c.best_row < 0 ? nullptr : &rows[c.best_row]) << c.product;
	}

	// These counts pin the size of the quirk tables, so adding or removing a row means changing
	// them here too.
	EXPECT_EQ(scsi_quirk_patterns_count, 118u);
	EXPECT_EQ(atapi_quirk_patterns_count, 15u);
	struct {
		uint8_t type;
		int removable;
		const char *vendor, *product, *rev;
		uint32_t quirks;
	} quirk_cases[] = {
		{T_DIRECT, T_FIXED, "ADAPTEC ", "ACB-4000        ", "1.0 ", 0x61},
		{T_CDROM, T_REMOV, "NEC     ", "CD-ROM DRIVE:841", "1.0 ", PQUIRK_NOLUNS},
		{T_CDROM, T_REMOV, "NEC     ", "CD-ROM DRIVE:222", "1.0 ", PQUIRK_NOLUNS | PQUIRK_NOSYNC},
		{T_CDROM, T_REMOV, "OLYMPUS ", "CDS620E         ", "1.1d", 0x812},
		{T_SEQUENTIAL, T_REMOV, "        ", "                ", "    ", PQUIRK_NOLUNS},
		{T_DIRECT, T_FIXED, "IBM     ", "DXHS36D         ", "1.0 ", PQUIRK_CAP_SYNC | PQUIRK_CAP_WIDE16},
		{T_DIRECT, T_FIXED, "SEAGATE ", "ST39173N        ", "1.0 ", 0},
	};
	for (const auto &q : quirk_cases) {
		scsipi_inquiry_pattern dev = {q.type, q.removable, q.vendor, q.product, q.rev};
		int pri;
		// The matcher steps through the rows by the size passed in, so it has to be the row size
		// of the very table given.
		auto *m = static_cast<const scsi_quirk_inquiry_pattern *>(scsipi_inqmatch(&dev,
		    scsi_quirk_patterns, scsi_quirk_patterns_count, sizeof(scsi_quirk_patterns[0]), &pri));
		// Finding no row and finding one without quirks both count as 0.
		EXPECT_EQ(m ? m->quirks : 0u, q.quirks) << q.product;
	}
	// Names the drive in the vendor field and leaves the product empty, showing that ATAPI names
	// need no SCSI padding.
	scsipi_inquiry_pattern drive = {T_CDROM, T_REMOV, "GCD-R580B", "", "1.00"};
	int pri;
	auto *m = static_cast<const scsi_quirk_inquiry_pattern *>(scsipi_inqmatch(&drive,
	    atapi_quirk_patterns, atapi_quirk_patterns_count, sizeof(atapi_quirk_patterns[0]), &pri));
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->quirks, (uint32_t)PQUIRK_LITTLETOC);
}

TEST_F(Cmds, PrintableStrings)
{
	// Blanks, NULs and 0xff bytes are trimmed from both ends. Unprintable bytes inside become a
	// backslash and three octal digits, as 0xe9 becomes \351, and a backslash is doubled. With
	// dlen 5, AB plus a four-character escape and the terminator would need 7, so the escape is
	// left out whole.
	struct {
		// Rows holding a NUL or control bytes give their length explicitly, since a plain literal
		// would stop at the first NUL.
		std::string src;
		int dlen;
		const char *want;
	} rows[] = {
		{"  VENDOR  ", 41, "VENDOR"},
		{std::string("AB\x01" "C", 4), 41, "AB\\001C"},
		{"A\\B", 41, "A\\\\B"},
		{std::string("\xff\0 X\xe9Y \0\xff", 9), 41, "X\\351Y"},
		{std::string("AB\x01", 3), 5, "AB"},	/* the escape would not fit */
		{"ABCDEF", 4, "ABC"},
		{"        ", 9, ""},
	};
	for (const auto &r : rows) {
		char out[64];
		// Filling with Z makes a missing terminator show up in the comparison.
		std::memset(out, 'Z', sizeof(out));
		scsipi_strvis(out, r.dlen, reinterpret_cast<const uint8_t *>(r.src.data()), (int)r.src.size());
		EXPECT_STREQ(out, r.want) << r.src;
	}
}

TEST_F(Cmds, DeviceTypeNames)
{
	// Types 18 to 30 have no initializer and so are null, which the loop reads as unknown.
	const char *names[31] = {"disk", "tape", "printer", "processor", "worm", "cdrom", "scanner",
	    "optical", "changer", "communication", "graphic arts pre-press", "graphic arts pre-press",
	    "storage array", "enclosure services", "simplified direct", "optical card r/w", "unknown",
	    "object-based storage"};
	for (int t = 0; t < 31; t++)
		EXPECT_STREQ(scsipi_dtype(t), names[t] ? names[t] : "unknown") << t;
	// The type field has five bits, and 31 is the value for no device; asking for its name is a
	// caller's mistake and panics.
	EXPECT_THROW(scsipi_dtype(31), vxhost::Panic);
}

} // namespace

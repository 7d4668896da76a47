// Sense interpretation (fixed format and ATAPI), the ASC/ASCQ and key texts, decoding,
// and the command-block and sense printers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dev/scsipi/scsipi_fixture.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/errno.h"
#include "machine/host.h"

using namespace vx;
using scsifake::Adapter;

namespace {

// Feeds hand-built finished transfers to the sense interpreters and compares the returned errno,
// the console text and the side effects on the peripheral and the transfer. No command is sent:
// Xfer wraps a command block and sense bytes, and an Adapter supplies the peripheral and the bus
// type behind them. The remaining tests call the decoders and printers directly on sense records
// and command blocks. Printed text gathers in the fake console until take_console, so a test takes
// it after each case it wants to tell apart. This table is the ATAPI bus type for the tests that
// need one.
const scsipi_bus_ops atapi_like = {SCSIPI_BUSTYPE_ATAPI, atapi_scsipi_cmd, atapi_interpret_sense,
    atapi_print_addr, scsi_kill_pending};

class Sense : public ::testing::Test {
protected:
	void SetUp() override { scsifake::reset(); }
};

/* A finished transfer of a TUR for periph with the given sense. */
struct Xfer {
	scsipi_xfer xs{};
	uint8_t cdb[16] = {};
	// xs_cmd points into this same object, so an Xfer must be used in place; a copy would refer to
	// the first one's command block. Sense beyond 32 bytes is cut, and shorter sense leaves zeros
	// behind it. The error is preset to XS_SENSE, which tests of the ATAPI error byte replace.
	Xfer(scsipi_periph *p, const std::vector<uint8_t> &sense, uint32_t control, int retries = 0)
	{
		xs.xs_periph = p;
		xs.xs_cmd = cdb;
		xs.xs_cmdlen = 6;
		xs.xs_control = control;
		xs.xs_retries = retries;
		xs.xs_error = XS_SENSE;
		if (!sense.empty())
			std::memcpy(&xs.xs_sense, sense.data(), std::min<size_t>(sense.size(), 32));
	}
};

// Matches only a peripheral at target 0, LUN 0 with no device attached yet, which is printed as
// "probe".
const char PREFIX[] = "probe(fakeadapt0:0:0:0): ";

TEST_F(Sense, FixedFormatByKey)
{
	using scsifake::sense;
	// The removable flag and the control bits change the verdict for one and the same sense. ASC
	// 0x28 gives EIO and marks the medium unloaded on a removable drive, but ERESTART with the
	// medium kept on a fixed one. Not-ready sense unloads a removable medium even when the caller
	// ignores or silences the error. Silence also turns the EINVAL of an illegal request into EIO.
	struct Row {
		const char *name;
		std::vector<uint8_t> sense;
		uint32_t control;
		bool removable;
		int retries;
		int expect;
		bool printed;
		bool loaded_after;
	} rows[] = {
		{"not ready, no medium, silent nodev", sense(SKEY_NOT_READY, 0x3a), XS_CTL_SILENT_NODEV, true, 0, ENODEV, false, false},
		{"not ready, no medium", sense(SKEY_NOT_READY, 0x3a), 0, true, 0, ENODEV, true, false},
		{"not ready, becoming ready", sense(SKEY_NOT_READY, 0x04, 0x01), 0, false, 0, EIO, true, true},
		{"not ready, silent", sense(SKEY_NOT_READY, 0x04), XS_CTL_SILENT, true, 0, EIO, false, false},
		{"not ready ignored", sense(SKEY_NOT_READY, 0x04), XS_CTL_IGNORE_NOT_READY, true, 0, 0, false, false},
		{"reset occurred, removable", sense(SKEY_UNIT_ATTENTION, 0x29), 0, true, 0, ERESTART, false, true},
		{"reset occurred, fixed", sense(SKEY_UNIT_ATTENTION, 0x29), 0, false, 0, ERESTART, false, true},
		{"medium changed, removable", sense(SKEY_UNIT_ATTENTION, 0x28), 0, true, 0, EIO, true, false},
		{"medium changed, ignored", sense(SKEY_UNIT_ATTENTION, 0x28), XS_CTL_IGNORE_MEDIA_CHANGE, true, 0, ERESTART, false, false},
		{"medium changed, fixed", sense(SKEY_UNIT_ATTENTION, 0x28), 0, false, 0, ERESTART, false, true},
		{"medium changed, silent", sense(SKEY_UNIT_ATTENTION, 0x28), XS_CTL_SILENT, true, 0, EIO, false, false},
		{"illegal request", sense(SKEY_ILLEGAL_REQUEST, 0x24), 0, false, 0, EINVAL, true, true},
		{"illegal request, probing a missing LUN", sense(SKEY_ILLEGAL_REQUEST, 0x25), XS_CTL_DISCOVERY, false, 0, EINVAL, false, true},
		{"illegal request, silent", sense(SKEY_ILLEGAL_REQUEST, 0x24), XS_CTL_SILENT, false, 0, EIO, false, true},
		{"illegal request ignored", sense(SKEY_ILLEGAL_REQUEST, 0x24), XS_CTL_IGNORE_ILLEGAL_REQUEST, false, 0, 0, false, true},
		{"no sense", sense(SKEY_NO_SENSE), 0, false, 0, 0, false, true},
		{"blank check", sense(SKEY_BLANK_CHECK), 0, false, 0, 0, true, true},
		{"medium error", sense(SKEY_MEDIUM_ERROR, 0x11), 0, false, 0, EIO, true, true},
		{"data protect", sense(SKEY_DATA_PROTECT, 0x27), 0, false, 0, EROFS, true, true},
		{"aborted, retry left", sense(SKEY_ABORTED_COMMAND), 0, false, 1, ERESTART, true, true},
		{"aborted, none left", sense(SKEY_ABORTED_COMMAND), 0, false, 0, EIO, true, true},
		{"volume overflow", sense(SKEY_VOLUME_OVERFLOW), 0, false, 0, ENOSPC, true, true},
		{"miscompare", sense(SKEY_MISCOMPARE), XS_CTL_SILENT, false, 0, EIO, false, true},
	};
	for (const auto &r : rows) {
		// A new adapter and peripheral for each row, so flags changed by one case cannot colour
		// the next.
		Adapter a;
		scsipi_periph *p = a.add_periph(0, 0);
		p->periph_flags = PERIPH_MEDIA_LOADED | (r.removable ? PERIPH_REMOVABLE : 0);
		Xfer x(p, r.sense, r.control, r.retries);
		EXPECT_EQ(scsipi_interpret_sense(&x.xs), r.expect) << r.name;
		std::string out = scsifake::take_console();
		// rfind with position 0 matches only at the start of the text. The rest of the output
		// varies with key and ASC, so it is left out of the comparison.
		if (r.printed)
			EXPECT_EQ(out.rfind(std::string(PREFIX) + " Check Condition on CDB: 0x00 00 00 00 00 00\n    SENSE KEY:  ", 0), 0u)
			    << r.name << ": " << out;
		else
			EXPECT_EQ(out, "") << r.name;
		EXPECT_EQ((p->periph_flags & PERIPH_MEDIA_LOADED) != 0, r.loaded_after) << r.name;
		// A retry is spent when the answer is ERESTART: the aborted row goes from 1 to 0. Rows
		// that begin with 0 have nothing to count down.
		if (r.retries) {
			EXPECT_EQ(x.xs.xs_retries, r.expect == ERESTART ? 0 : r.retries) << r.name;
		}
	}
}

TEST_F(Sense, NotReadyPrintsTheBlock)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0);
	Xfer x(p, scsifake::sense(SKEY_NOT_READY, 0x04, 0x00), 0);
	EXPECT_EQ(scsipi_interpret_sense(&x.xs), EIO);
	// The full text for a sense without extras: information, FRU and key-specific fields are zero
	// here, so no lines appear for them, and an empty line closes the block.
	EXPECT_EQ(scsifake::take_console(), std::string(PREFIX) +
	    " Check Condition on CDB: 0x00 00 00 00 00 00\n"
	    "    SENSE KEY:  Not Ready\n"
	    "     ASC/ASCQ:  Logical Unit Not Ready, Cause Not Reportable\n"
	    "\n");
}

TEST_F(Sense, ResponseCodesAndRecoveredResid)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(0, 0);
	p->periph_flags = PERIPH_REMOVABLE | PERIPH_MEDIA_LOADED;

	std::vector<uint8_t> s(32, 0);
	// A response code other than 0x70 or 0x71 is judged by its own value, without looking at a
	// sense key: 0x04 is not ready, 0x20 an illegal request, 0x25 an access error. Ignoring not
	// ready changes the result to 0 but still unloads the medium.
	struct {
		uint8_t code;
		uint32_t control;
		int expect;
		bool unloads;
	} codes[] = {
		{0x00, 0, 0, false}, {0x04, 0, EIO, true}, {0x04, XS_CTL_IGNORE_NOT_READY, 0, true},
		{0x20, 0, EINVAL, false}, {0x20, XS_CTL_IGNORE_ILLEGAL_REQUEST, 0, false}, {0x25, 0, EACCES, false},
	};
	for (const auto &c : codes) {
		// The 0x04 rows clear the flag, so it is set again to let each row show its own effect.
		p->periph_flags |= PERIPH_MEDIA_LOADED;
		s[0] = c.code;
		Xfer x(p, s, c.control);
		EXPECT_EQ(scsipi_interpret_sense(&x.xs), c.expect) << int(c.code);
		EXPECT_EQ((p->periph_flags & PERIPH_MEDIA_LOADED) == 0, c.unloads) << int(c.code);
	}
	EXPECT_EQ(scsifake::take_console(), "");

	/* An older format with its block address. */
	s = {0x85, 0x00, 0x01, 0x00};
	// In 0x85 the top bit marks the block address as valid and the rest is error code 0x5; the
	// next three bytes, 0x000100, are block 256.
	s.resize(32);
	Xfer old(p, s, 0);
	EXPECT_EQ(scsipi_interpret_sense(&old.xs), EIO);
	EXPECT_EQ(scsifake::take_console(), std::string(PREFIX) + "Sense Error Code 0x5 at block no. 256 (decimal)\n");

	/* A deferred error is announced, then read as a current one. */
	s = scsifake::sense(SKEY_MEDIUM_ERROR, 0x11);
	s[0] = 0x71;
	Xfer def(p, s, 0);
	EXPECT_EQ(scsipi_interpret_sense(&def.xs), EIO);
	std::string out = scsifake::take_console();
	EXPECT_EQ(out.rfind(std::string(PREFIX) + " DEFERRED ERROR, key = 0x3\n" + PREFIX + " Check Condition", 0), 0u) << out;

	/* RECOVERED ERROR with nothing moved: all of it counts as moved. */
	Xfer rec(p, scsifake::sense(SKEY_RECOVERED_ERROR, 0x17, 0x01), 0);
	// A residual equal to the whole length is not believed after a recovered error, since the data
	// did arrive; it goes from 512 to 0.
	rec.xs.xs_datalen = rec.xs.xs_resid = 512;
	EXPECT_EQ(scsipi_interpret_sense(&rec.xs), 0);
	EXPECT_EQ(rec.xs.xs_resid, 0);
	EXPECT_NE(scsifake::take_console().find("Recovered Data With Retries"), std::string::npos);
	Xfer rec0(p, scsifake::sense(SKEY_RECOVERED_ERROR), XS_CTL_SILENT);
	rec0.xs.xs_datalen = 512;
	// A partial residual is believed: 100 of 512 stays 100.
	rec0.xs.xs_resid = 100;
	EXPECT_EQ(scsipi_interpret_sense(&rec0.xs), 0);
	EXPECT_EQ(rec0.xs.xs_resid, 100);
}

// Lets one hook give both kinds of answer: an errno that is final, or EJUSTRETURN, which passes
// the sense on to the generic rules.
int g_driver_answer;
int driver_error(scsipi_xfer *) { return g_driver_answer; }
const scsipi_periphsw driver_sw = {driver_error, nullptr, nullptr, nullptr};

TEST_F(Sense, DriverHookDecidesFirst)
{
	for (bool atapi : {false, true}) {
		Adapter a(atapi ? &atapi_like : &scsi_bustype);
		scsipi_periph *p = a.add_periph(0, 0, &driver_sw);
		// Data protect ends in EROFS under the generic rules, so ENXIO or EROFS tells which side
		// decided.
		Xfer x(p, scsifake::sense(SKEY_DATA_PROTECT), XS_CTL_SILENT);
		g_driver_answer = ENXIO;
		// Called through the channel's bus table, so the SCSI and the ATAPI entry are both shown
		// to ask the driver first.
		EXPECT_EQ((*a.chan.chan_bustype->bustype_interpret_sense)(&x.xs), ENXIO);
		g_driver_answer = EJUSTRETURN;
		EXPECT_EQ((*a.chan.chan_bustype->bustype_interpret_sense)(&x.xs), EROFS);
	}
}

TEST_F(Sense, AtapiErrorByte)
{
	// The sense key sits in the upper four bits of the byte: 0x50 is key 5, an illegal request.
	// With key 0 the low bits are read as flags instead, so 0x04 is an aborted command, 0x02 an
	// overflow and 0x01 a bad length. An aborted command is restarted while a retry is left and
	// fails with EIO after that.
	struct {
		uint8_t err;
		int retries;
		uint32_t control;
		int expect;
		const char *text;	/* null: nothing printed */
	} rows[] = {
		{0x00, 0, 0, 0, nullptr},
		{0x10, 0, 0, 0, "soft error (corrected)"},
		{0x24, 3, 0, EIO, "not ready"},	/* key 2: the flag bits are not looked at */
		{0x20, 0, XS_CTL_SILENT, EIO, nullptr},
		{0x20, 0, XS_CTL_IGNORE_NOT_READY, 0, nullptr},
		{0x30, 0, 0, EIO, "medium error"},
		{0x40, 0, 0, EIO, "non-media hardware failure"},
		{0x50, 0, 0, EINVAL, "illegal request"},
		{0x50, 0, XS_CTL_IGNORE_ILLEGAL_REQUEST, 0, nullptr},
		{0x60, 0, 0, EIO, "unit attention"},
		{0x60, 0, XS_CTL_IGNORE_MEDIA_CHANGE, ERESTART, nullptr},
		{0x70, 0, 0, EROFS, "readonly device"},
		{0xb0, 1, 0, ERESTART, "command aborted"},
		{0xb0, 0, 0, EIO, "command aborted"},
		{0x80, 0, 0, EIO, "unknown error code 128"},
		{0x04, 1, 0, ERESTART, "ATA command aborted"},
		{0x04, 0, 0, EIO, "ATA command aborted"},
		{0x02, 0, 0, ENOSPC, "ATA volume overflow"},
		{0x01, 0, 0, EIO, "ATA illegal length indication"},
		{0xc0, 0, 0, EIO, nullptr},
	};
	for (const auto &r : rows) {
		Adapter a(&atapi_like, 2, 1);
		scsipi_periph *p = a.add_periph(0, 0);
		p->periph_flags = PERIPH_REMOVABLE | PERIPH_MEDIA_LOADED;
		Xfer x(p, {}, r.control, r.retries);
		// Replaces the constructor's XS_SENSE, so that the single error byte is read and not a
		// fixed-format record.
		x.xs.xs_error = XS_SHORTSENSE;
		x.xs.xs_sense.atapi_sense = r.err;
		EXPECT_EQ(atapi_interpret_sense(&x.xs), r.expect) << std::hex << int(r.err);
		// The ATAPI prefix ends at the target and has no LUN, which is why PREFIX is not used.
		EXPECT_EQ(scsifake::take_console(), r.text ? std::string("probe(fakeadapt0:0:0): ") + r.text + "\n" : "")
		    << std::hex << int(r.err);
	}

	/* Full sense on ATAPI goes to the fixed-format rules. */
	Adapter a(&atapi_like, 2, 1);
	scsipi_periph *p = a.add_periph(0, 0);
	Xfer x(p, scsifake::sense(SKEY_NOT_READY, 0x3a), XS_CTL_SILENT_NODEV);
	EXPECT_EQ(atapi_interpret_sense(&x.xs), ENODEV);

	/* A short sense with nothing moved by a key-0 byte: the residual is cleared. */
	Xfer y(p, {}, 0);
	y.xs.xs_error = XS_SHORTSENSE;
	y.xs.xs_datalen = y.xs.xs_resid = 2048;
	EXPECT_EQ(atapi_interpret_sense(&y.xs), 0);
	EXPECT_EQ(y.xs.xs_resid, 0);
}

TEST_F(Sense, AscTable)
{
	size_t n = 0;
	std::set<int> ascs;
	for (; scsipi_asc_table[n].text != nullptr; n++) {
		ascs.insert(scsipi_asc_table[n].asc);
		if (n > 0) {
			// Both codes are joined into one number, 0x04/0x01 being 0x0401. Strictly rising
			// numbers mean the table is sorted and holds no pair twice.
			int prev = scsipi_asc_table[n - 1].asc << 8 | scsipi_asc_table[n - 1].ascq;
			int cur = scsipi_asc_table[n].asc << 8 | scsipi_asc_table[n].ascq;
			EXPECT_LT(prev, cur) << "row " << n;
		}
	}
	// Counts the rows before the entry with a null text that ends the table; adding or removing a
	// row means changing this number.
	EXPECT_EQ(n, 516u);
	// The ASC values that must have at least one row. The gaps are deliberate parts of the check:
	// 0x0f, 0x23, 0x3c, 0x4f, 0x56 and 0x5f must have none.
	std::set<int> want;
	for (auto [lo, hi] : {std::pair{0x00, 0x0e}, {0x10, 0x22}, {0x24, 0x3b}, {0x3d, 0x4e}, {0x50, 0x55},
	    {0x57, 0x5e}, {0x60, 0x73}})
		for (int c = lo; c <= hi; c++)
			want.insert(c);
	EXPECT_EQ(ascs, want);
	EXPECT_STREQ(scsipi_asc_table[0].text, "No Additional Sense Information");
	EXPECT_EQ(scsipi_asc_table[n - 1].asc, 0x73);
	EXPECT_EQ(scsipi_asc_table[n - 1].ascq, 0x06);
	EXPECT_STREQ(scsipi_asc_table[n - 1].text, "RMA/PMA Is Almost Full");

	struct {
		uint8_t asc, ascq;
		const char *text;
	} quoted[] = {
		{0x00, 0x1b, "Set Capacity Operation In Progess"},
		{0x04, 0x01, "Logical Unit Is in Process Of Becoming Ready"},
		{0x20, 0x00, "Invalid Command Operation Code"},
		{0x24, 0x00, "Illegal Field in CDB"},
		{0x25, 0x00, "Logical Unit Not Supported"},
		{0x28, 0x00, "Not Ready To Ready Transition (Medium May Have Changed)"},
		{0x29, 0x00, "Power On, Reset, or Bus Device Reset Occurred"},
		{0x2a, 0x01, "Mode Parameters Changed"},
		{0x3a, 0x00, "Medium Not Present"},
		{0x40, 0x00, "RAM FAILURE (Should Use 40 NN)"},
	};
	for (const auto &q : quoted) {
		scsi_sense_data s{};
		s.asc = q.asc;
		s.ascq = q.ascq;
		EXPECT_STREQ(scsipi_decode_sense(&s, 1), q.text);
	}
}

TEST_F(Sense, Decoding)
{
	// The second argument picks the text: 0 the key, 1 the ASC/ASCQ meaning, 2 both joined by a
	// comma, 3 the key-specific field.
	scsi_sense_data s{};
	s.flags = SKEY_NOT_READY;
	s.asc = 0x3a;
	EXPECT_STREQ(scsipi_decode_sense(&s, 0), "Not Ready");
	EXPECT_STREQ(scsipi_decode_sense(&s, 2), "Not Ready, Medium Not Present");
	s.asc = 0x40;
	// ASC 0x40 with a nonzero qualifier names the failing component by number, while 0x40/0x00 has
	// its own text in the table.
	s.ascq = 0x81;
	EXPECT_STREQ(scsipi_decode_sense(&s, 1), "Diagnostic Failure on Component 0x81");
	// A pair with neither a table row nor a special rule falls back to its two numbers.
	s.asc = 0x80;
	s.ascq = 0x01;
	EXPECT_STREQ(scsipi_decode_sense(&s, 1), "ASC 0x80 ASCQ 0x01");
	/* Kind 2 keeps an ASC text of 63 characters whole (the longest of the table). */
	s.asc = 0x04;
	s.ascq = 0x0a;
	// Copied into a string before the next call, so the comparison does not depend on storage the
	// decoder may use again. The prefix adds 11 characters, making a result of 74.
	std::string full = scsipi_decode_sense(&s, 1);
	ASSERT_EQ(full.size(), 63u);
	EXPECT_EQ(std::string(scsipi_decode_sense(&s, 2)), "Not Ready, " + full);

	const char *keys[16] = {"No Additional Sense", "Recovered Error", "Not Ready", "Media Error",
	    "Hardware Error", "Illegal Request", "Unit Attention", "Write Protected", "Blank Check",
	    "Vendor Unique", "Copy Aborted", "Aborted Command", "Equal Error", "Volume Overflow",
	    "Miscompare Error", "Reserved"};
	for (int k = 0; k < 16; k++) {
		// The three top bits are the filemark, end-of-medium and length flags, which share the
		// byte with the key; the decoder must mask them off.
		s.flags = (uint8_t)(k | 0xe0);
		EXPECT_STREQ(scsipi_decode_sense(&s, 0), keys[k]);
	}

	// In the first byte 0x80 marks the field valid, 0x40 means the command block and not the
	// parameters, and 0x08 says that the low three bits hold a bit number: 0xcb reads as CDB, bit
	// 3. The value 4 comes from the last byte. Null is due when the valid bit is clear, the
	// additional length is too short or the key has no such field.
	struct {
		uint8_t key, extra_len, sks0;
		const char *text;
	} sks[] = {
		{SKEY_ILLEGAL_REQUEST, 10, 0x80 | 0x40 | 0x08 | 3, "Error in CDB, Offset 4, bit 3"},
		{SKEY_ILLEGAL_REQUEST, 10, 0x80, "Error in Parameters, Offset 4"},
		{SKEY_NOT_READY, 10, 0x80, "Progress Indicator: 4"},
		{SKEY_MEDIUM_ERROR, 9, 0x80, "Actual Retry Count: 4"},
		{SKEY_UNIT_ATTENTION, 10, 0x80, nullptr},
		{SKEY_NOT_READY, 8, 0x80, nullptr},
		{SKEY_NOT_READY, 10, 0x00, nullptr},
	};
	for (const auto &r : sks) {
		scsi_sense_data d{};
		d.flags = r.key;
		d.extra_len = r.extra_len;
		d.sks[0] = r.sks0;
		d.sks[2] = 4;
		const char *t = scsipi_decode_sense(&d, 3);
		if (r.text)
			EXPECT_STREQ(t, r.text);
		else
			EXPECT_EQ(t, nullptr) << int(r.key) << "/" << int(r.extra_len);
	}
}

TEST_F(Sense, SenseDataPrinter)
{
	std::vector<uint8_t> s = scsifake::sense(SKEY_ILLEGAL_REQUEST, 0x24, 0x00, 10);
	// The flags are or'ed in because the low bits of this byte already hold the sense key.
	s[2] |= SSD_FILEMARK | SSD_ILI;
	s[3] = 0, s[4] = 0, s[5] = 0x01, s[6] = 0x00;		/* information 256 */
	s[11] = 0x10;						/* command information 16 */
	s[14] = 0x07;						/* FRU */
	// 0xc0 marks the field valid and pointing into the command block; the last byte gives the
	// offset, 2.
	s[15] = 0xc0, s[17] = 2;
	scsipi_print_sense_data(reinterpret_cast<scsi_sense_data *>(s.data()), 0);
	EXPECT_EQ(scsifake::take_console(),
	    "    SENSE KEY:  Illegal Request\n"
	    "                Filemark Detected, Incorrect Length Indicator Set\n"
	    "   INFO FIELD:  256\n"
	    " COMMAND INFO:  16 (0x10)\n"
	    "     ASC/ASCQ:  Illegal Field in CDB\n"
	    "     FRU CODE:  0x7\n"
	    "         SKSV:  Error in CDB, Offset 2\n"
	    "\n");

	/* A short additional length stops after the information field. */
	s = scsifake::sense(SKEY_MEDIUM_ERROR, 0x11, 0, 3);
	// Additional length counts from byte 8, so 3 makes the data end at byte 10. The ASC in byte 12
	// lies outside it and must not be printed, although 0x11 is stored there.
	s[2] |= SSD_EOM;
	scsipi_print_sense_data(reinterpret_cast<scsi_sense_data *>(s.data()), 1);
	EXPECT_EQ(scsifake::take_console(), "    SENSE KEY:  Media Error\n                EOM Detected\n");
}

TEST_F(Sense, CommandBlockLengthsByGroup)
{
	// The top three bits of the opcode set the length: 0x28 is group 1 with 10 bytes, 0x88 group 4
	// with 16, 0xa8 group 5 with 12. Groups 3, 6 and 7 have no standard length here and print 15.
	struct {
		uint8_t opcode;
		int len;
	} rows[] = {{0x00, 6}, {0x12, 6}, {0x28, 10}, {0x5a, 10}, {0x7e, 15}, {0x88, 16}, {0xa8, 12},
	    {0xc0, 15}, {0xff, 15}};
	for (const auto &r : rows) {
		uint8_t cdb[16];
		for (int i = 0; i < 16; i++)
			cdb[i] = (uint8_t)(0x10 + i);
		// The bytes after the opcode run 0x11, 0x12 and so on, each different, so a wrong length
		// or order shows in the text.
		cdb[0] = r.opcode;
		scsipi_print_cdb(cdb);
		std::string out = scsifake::take_console();
		char head[8];
		std::snprintf(head, sizeof(head), "0x%02x", r.opcode);
		std::string want = head;
		for (int i = 1; i < r.len; i++) {
			char b[4];
			std::snprintf(b, sizeof(b), " %02x", 0x10 + i);
			want += b;
		}
		EXPECT_EQ(out, want);
	}
}

TEST_F(Sense, BusCommandAdjustmentAndPrefix)
{
	Adapter a;
	scsipi_periph *p = a.add_periph(2, 3);
	uint8_t cdb[16] = {0x12, 0x01};
	scsipi_xfer xs{};
	xs.xs_periph = p;
	xs.xs_cmd = cdb;
	xs.xs_cmdlen = 6;
	// Up to SCSI-2 the LUN travels in the top three bits of byte 1: LUN 3 is 0x60, and with the
	// 0x01 already there the byte becomes 0x61.
	p->periph_version = 2;
	scsi_scsipi_cmd(&xs);
	EXPECT_EQ(cdb[1], 0x61);
	// Undoes the first call's change, so that a version 3 device can be seen to leave the byte
	// alone.
	cdb[1] = 0x01;
	p->periph_version = 3;
	scsi_scsipi_cmd(&xs);
	EXPECT_EQ(cdb[1], 0x01);

	// ATAPI commands have a fixed length: the 6 bytes grow to 12, or to 16 once the peripheral has
	// the capability for it.
	atapi_scsipi_cmd(&xs);
	EXPECT_EQ(xs.xs_cmdlen, 12);
	p->periph_cap |= PERIPH_CAP_CMD16;
	atapi_scsipi_cmd(&xs);
	EXPECT_EQ(xs.xs_cmdlen, 16);

	scsi_print_addr(p);
	device d{};
	std::strcpy(d.dv_xname, "cd0");
	// With a device attached its name takes the place of "probe"; the device is a local, so the
	// peripheral must not be used after this test.
	p->periph_dev = &d;
	atapi_print_addr(p);
	EXPECT_EQ(scsifake::take_console(), "probe(fakeadapt0:0:2:3): cd0(fakeadapt0:0:2): ");
}

} // namespace

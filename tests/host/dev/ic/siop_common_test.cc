// The 53c8xx common layer over a register file: the synchronous limits per clock and
// the refusal of a clock without rows, synchronous and wide answers (ours answered,
// the target's requests), the messages built, the residual of an interrupted move with
// the bytes the chip still holds, the saved data pointer, IGNORE WIDE RESIDUE, FIFO
// clearing, bus reset, the transfer-mode report and the reset's register writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kern/systm.h"
#include "dev/ic/siopvar_common.h"
#include "dev/pci/siop_pcivar.h"
#include "host.h"
#include "tests/host/dev/ic/siop_fakes.h"

using namespace vx;

namespace {

// The chip's registers as the driver sees them, every write kept in order.
struct Regs {
	uint8_t r[256] = {};
	// Each entry is the register offset and the byte as the driver wrote it, before any
	// self-clearing bit is dropped.
	std::vector<std::pair<unsigned, uint8_t>> writes;
	bool clf_sticks = false;	// CTEST3's clear bit never drops
};
// The accessors ignore the tag's cookie argument, so they reach the registers through this global.
// SetUp points it at the running test's own Regs.
Regs *g_regs;

uint8_t r1(void *, bus_space_handle_t, bus_size_t o) { return g_regs->r[o]; }
// Little-endian like r4: bytes 0x34 and 0x12 at o and o + 1 read as 0x1234.
uint16_t r2(void *, bus_space_handle_t, bus_size_t o) { return (uint16_t)(g_regs->r[o] | g_regs->r[o + 1] << 8); }
uint32_t r4(void *, bus_space_handle_t, bus_size_t o)
{
	// The top byte is widened before the shift, because as an int a value of 0x80 or more shifted
	// by 24 would reach the sign bit.
	return (uint32_t)g_regs->r[o] | (uint32_t)g_regs->r[o + 1] << 8 | (uint32_t)g_regs->r[o + 2] << 16 |
	    (uint32_t)g_regs->r[o + 3] << 24;
}
void w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v)
{
	// Logged before the masking below, so a CTEST3 write shows its clear bit in the log although
	// the register no longer has it.
	g_regs->writes.emplace_back((unsigned)o, v);
	if (o == SIOP_CTEST3 && !g_regs->clf_sticks)
		v &= ~CTEST3_CLF;	// the clear is done at once
	g_regs->r[o] = v;
}
// A 32-bit write goes through w1 byte by byte, lowest first, so it leaves four log entries:
// 0x11223344 at o logs 0x44, 0x33, 0x22, 0x11.
void w4(void *, bus_space_handle_t, bus_size_t o, uint32_t v)
{
	for (unsigned i = 0; i < 4; i++)
		w1(nullptr, 0, o + i, (uint8_t)(v >> (8 * i)));
}

// The transfer modes reported to the mid layer.
std::vector<scsipi_xfer_mode> &g_modes = siopfix::modes;

// Joins a softc, one target at id 2 and one command by pointers, so that the common layer's
// functions can be called without attaching first. GoogleTest builds a new object for each test,
// so no register content or target state carries over.
class SiopCommon : public ::testing::Test {
protected:
	void SetUp() override
	{
		g_regs = &regs;
		g_modes.clear();
		tag.bs_r_1 = r1, tag.bs_r_2 = r2, tag.bs_r_4 = r4, tag.bs_w_1 = w1, tag.bs_w_4 = w4;
		// sc and tables have no initialisers, unlike the members declared with braces, so SetUp
		// has to zero them.
		std::memset((void *)&sc, 0, sizeof sc);
		std::strcpy(sc.sc_dev.dv_xname, "siop0");
		sc.sc_rt = &tag;
		// In units of 0.1 ns, so 12.5 ns. The 12 and 16 in the messages expected below come from
		// this clock's shortest period and from maxoff.
		sc.clock_period = 125;
		sc.maxoff = 16;
		sc.clock_div = 3;
		// Fills the period limits the negotiation functions compare against. When this ASSERT
		// fails, GoogleTest skips the test body.
		ASSERT_EQ(siop_sync_limits(&sc), 0);
		std::memset(&tables, 0, sizeof tables);
		// The clock divider sits in bits 24-31 and the target id in bits 16-23: 3 and 2 give
		// 0x03020000, the asynchronous identity word of the rows below.
		target.id = (uint32_t)sc.clock_div << 24 | 2u << 16;
		sc.targets[2] = &target;
		cmd.siop_sc = &sc;
		cmd.siop_target = &target;
		cmd.siop_tables = &tables;
		vxhost::console_clear();
	}
	// Puts the bytes where a message from the target arrives. The caller keeps m within the size
	// of tables.msg_in.
	void msg_in(std::vector<uint8_t> m) { std::memcpy(tables.msg_in, m.data(), m.size()); }
	// Takes as many bytes as the message-out descriptor counts, so a wrong length fails the
	// comparison just as a wrong byte does.
	std::vector<uint8_t> msg_out() { return {tables.msg_out, tables.msg_out + tables.t_msgout.count}; }

	Regs regs;
	bus_space_tag tag{};
	siop_common_softc sc;
	siop_common_target target{};
	siop_common_xfer tables;
	siop_common_cmd cmd{};
};

// One softc goes through all rows, so the row for 100, coming after the DT limits 9-25 of clock
// 62, also shows that a failure leaves no old limits behind.
TEST_F(SiopCommon, SyncLimitsPerClock)
{
	struct Row {
		// The pair 255 and 0 is an empty range: no period is at least 255 and at most 0, so
		// nothing can be accepted from it.
		int clock, st_min, st_max, dt_min, dt_max, err;
	} rows[] = {
		{250, 25, 75, 255, 0, 0},
		{125, 12, 50, 255, 0, 0},
		{62, 10, 25, 9, 25, 0},
		{100, 255, 0, 255, 0, ENXIO},	// no row: refused, not a panic
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.clock);
		vxhost::console_clear();
		sc.clock_period = r.clock;
		EXPECT_EQ(siop_sync_limits(&sc), r.err);
		EXPECT_EQ(sc.st_minsync, r.st_min);
		EXPECT_EQ(sc.st_maxsync, r.st_max);
		EXPECT_EQ(sc.dt_minsync, r.dt_min);
		EXPECT_EQ(sc.dt_maxsync, r.dt_max);
		EXPECT_EQ(vxhost::console(), r.err ? "siop: can't find my sync parameters\n" : "");
	}
}

// The target's state decides the role of the message. With TARST_SYNC_NEG it is the reply to our
// request and is either accepted or refused with MESSAGE REJECT. With TARST_OK it is the target's
// own request and is answered by a message with the values we agree to. Both ways end in TARST_OK.
TEST_F(SiopCommon, SynchronousAnswers)
{
	struct Row {
		const char *what;
		int state;	// TARST_SYNC_NEG: we asked
		int period, offset;
		int ret;
		std::vector<uint8_t> out;	// message prepared, when ret is MSGOUT
		int t_period, t_offset;
		// For 25/8 the word is 0x33020800: the offset 8 in the second byte, the divider 3 kept in
		// the low half of the top byte, and above it the 3 that goes with period 25 at this clock.
		uint32_t id;	// the identity word after
	} rows[] = {
		// Clock 125: limits 12-50. Period 10 is below them: rejected, asynchronous.
		{"our request, period 10", TARST_SYNC_NEG, 10, 8, SIOP_NEG_MSGOUT, {MSG_MESSAGE_REJECT}, 0, 0, 0x03020000},
		{"our request, 25/8", TARST_SYNC_NEG, 25, 8, SIOP_NEG_ACK, {}, 25, 8, 0x33020800},
		{"our request, 12/16: fast", TARST_SYNC_NEG, 12, 16, SIOP_NEG_ACK, {}, 12, 16, 0x93021000},
		{"our request, offset above 16", TARST_SYNC_NEG, 25, 17, SIOP_NEG_MSGOUT, {MSG_MESSAGE_REJECT}, 0, 0, 0x03020000},
		{"our request, no row for 30", TARST_SYNC_NEG, 30, 8, SIOP_NEG_MSGOUT, {MSG_MESSAGE_REJECT}, 0, 0, 0x03020000},
		// The target asks.
		{"target asks offset 0", TARST_OK, 25, 0, SIOP_NEG_MSGOUT, {1, 3, 1, 0, 0}, 0, 0, 0x03020000},
		{"target asks too fast", TARST_OK, 10, 31, SIOP_NEG_MSGOUT, {1, 3, 1, 12, 16}, 12, 16, 0x93021000},
		{"target asks too slow", TARST_OK, 60, 8, SIOP_NEG_MSGOUT, {1, 3, 1, 0, 0}, 0, 0, 0x03020000},
		{"target asks 37/4", TARST_OK, 37, 4, SIOP_NEG_MSGOUT, {1, 3, 1, 37, 4}, 37, 4, 0x43020400},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		target.status = r.state;
		target.id = 0x03020000 | 0x7000003f;	// stale bits the answer must clear
		regs.writes.clear();
		g_modes.clear();
		// An extended message: 1, the length 3, code 1 for a synchronous request, then period and
		// offset.
		msg_in({1, 3, 1, (uint8_t)r.period, (uint8_t)r.offset});
		EXPECT_EQ(siop_sdtr_neg(&cmd), r.ret);
		if (r.ret == SIOP_NEG_MSGOUT) {
			EXPECT_EQ(msg_out(), r.out);
		}
		EXPECT_EQ(target.period, r.t_period);
		EXPECT_EQ(target.offset, r.t_offset);
		// The mask leaves bits 0-7 and 14-15 out of the comparison. The offset in bits 8-13 and
		// everything from bit 16 up must match.
		EXPECT_EQ(target.id & ~0x0000c0ffu, r.id) << std::hex << target.id;
		EXPECT_EQ(target.status, TARST_OK);
		// The command's table has its own copy of the word, which must follow the target's.
		EXPECT_EQ(tables.id, target.id);
		// SCNTL3 and SXFER take the identity word's bytes.
		ASSERT_EQ(regs.writes.size(), 2u);
		// SCNTL3 at 0x03 comes first, then SXFER at 0x05. A word of 0x43020400 gives 0x43 and then
		// 0x04.
		EXPECT_EQ(regs.writes[0], std::make_pair(0x03u, (uint8_t)(target.id >> 24)));
		EXPECT_EQ(regs.writes[1], std::make_pair(0x05u, (uint8_t)(target.id >> 8)));
		ASSERT_EQ(g_modes.size(), 1u);
		EXPECT_EQ(g_modes[0].xm_target, 2);
		// Period 0 means asynchronous. The mid layer gets one report for each answer, also when
		// the negotiation was refused.
		EXPECT_EQ(g_modes[0].xm_mode, r.t_period ? PERIPH_CAP_SYNC : 0);
		EXPECT_EQ(g_modes[0].xm_period, r.t_period);
	}
}

// The exponent stands for a width of 8 << exp bits, so 2 would be 32 bits and is refused. After a
// valid answer to our request a target with TARF_SYNC is sent the synchronous request at once and
// waits in TARST_SYNC_NEG. After a refusal that step is left out, although the flag is set.
TEST_F(SiopCommon, WideAnswers)
{
	struct Row {
		const char *what;
		int state, flags, exp;
		int ret;
		std::vector<uint8_t> out;
		bool wide;
		int state_after;
		std::string printed;
	} rows[] = {
		{"ours answered 1, then sync", TARST_WIDE_NEG, TARF_WIDE | TARF_SYNC, 1, SIOP_NEG_MSGOUT, {1, 3, 1, 12, 16}, true, TARST_SYNC_NEG, ""},
		{"ours answered 0, no sync", TARST_WIDE_NEG, TARF_WIDE, 0, SIOP_NEG_ACK, {}, false, TARST_OK, ""},
		{"ours answered 2: rejected", TARST_WIDE_NEG, TARF_WIDE | TARF_SYNC, 2, SIOP_NEG_MSGOUT, {MSG_MESSAGE_REJECT}, false, TARST_OK,
		    "siop0: rejecting invalid wide negotiation from target 2 (2)\n"},
		{"target asks 1, we may", TARST_OK, TARF_WIDE, 1, SIOP_NEG_MSGOUT, {1, 2, 3, 1}, true, TARST_OK, ""},
		{"target asks 1, we may not", TARST_OK, 0, 1, SIOP_NEG_MSGOUT, {1, 2, 3, 0}, false, TARST_OK, ""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		target.status = r.state;
		// Replaces all flags, so TARF_ISWIDE from the row before is gone and has to be set again
		// by the call under test.
		target.flags = r.flags;
		target.id = 0x03020000;
		vxhost::console_clear();
		msg_in({1, 2, 3, (uint8_t)r.exp});
		EXPECT_EQ(siop_wdtr_neg(&cmd), r.ret);
		if (r.ret == SIOP_NEG_MSGOUT) {
			EXPECT_EQ(msg_out(), r.out);
		}
		// The agreement is kept in two places, the flag and the identity word, and they must not
		// differ.
		EXPECT_EQ((bool)(target.flags & TARF_ISWIDE), r.wide);
		EXPECT_EQ((bool)(target.id & IDW_WIDE), r.wide);
		EXPECT_EQ(target.status, r.state_after);
		EXPECT_EQ(vxhost::console(), r.printed);
	}
}

// The second argument is the index in msg_out where the message starts. Bytes before it are kept,
// and the count becomes that index plus the message's length.
TEST_F(SiopCommon, MessageBuilders)
{
	// IDENTIFY for LUN 0 with disconnection allowed.
	tables.msg_out[0] = 0xc0;
	siop_sdtr_msg(&cmd, 1, 25, 8);
	EXPECT_EQ(msg_out(), (std::vector<uint8_t>{0xc0, 1, 3, 1, 25, 8}));
	// Written at index 3, the four bytes 1, 2, 3, 1 bring the count to 7. The 1 and 3 before them
	// are left from the synchronous message.
	siop_wdtr_msg(&cmd, 3, 1);
	EXPECT_EQ(msg_out(), (std::vector<uint8_t>{0xc0, 1, 3, 1, 2, 3, 1}));
	// Eight bytes from index 1 make a count of 9: extended message, length 6, code 4, period 9, a
	// reserved 0, offset 31, width exponent 1 and protocol option 2.
	siop_ppr_msg(&cmd, 1, 9, 31);
	EXPECT_EQ(msg_out(), (std::vector<uint8_t>{0xc0, 1, 6, 4, 9, 0, 31, 1, 2}));
}

TEST_F(SiopCommon, ResidualOfAnInterruptedMove)
{
	scsipi_xfer xs;
	std::memset((void *)&xs, 0, sizeof xs);
	cmd.xs = &xs;
	struct Row {
		const char *what;
		uint32_t control, features;
		// In the wrapping row (0x02 - 0x7e) & 0x7f is 4, and the two bits of SSTAT0's 0x60 add one
		// byte each: 126 + 4 + 2 = 132. With the large FIFO, CTEST5's 0x01 extends DFIFO to 0x120,
		// and 0x120 - 0x10 leaves 0x110 bytes.
		uint8_t dbc0, dfifo, ctest5, sstat0, sstat2;
		bool wide;
		uint32_t resid;
	} rows[] = {
		{"data in: the counter only", XS_CTL_DATA_IN, 0, 100, 0x7f, 0, 0x60, 0, false, 100},
		// Out: (DFIFO - DBC) & 0x7f bytes still in the FIFO, plus SODL and SODR.
		{"data out, small FIFO", XS_CTL_DATA_OUT, 0, 100, 104, 0, 0, 0, false, 104},
		{"data out, FIFO wraps", XS_CTL_DATA_OUT, 0, 0x7e, 0x02, 0, 0x60, 0, false, 0x7e + 4 + 2},
		{"data out, large FIFO", XS_CTL_DATA_OUT, SF_CHIP_LS, 0x10, 0x20, 0x01, 0x20, 0, false, 0x10 + 0x110 + 1},
		{"data out, wide: status 2 too", XS_CTL_DATA_OUT, 0, 100, 100, 0, 0x20, 0x60, true, 103},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		xs.xs_control = r.control;
		sc.features = r.features;
		target.flags = r.wide ? TARF_ISWIDE : 0;
		std::memset(regs.r, 0, sizeof regs.r);
		// This byte of SCRATCHA holds the number of the descriptor the script had reached.
		regs.r[SIOP_SCRATCHA + 1] = 3;
		// The byte counter has 24 bits. The 0x19 above it must be masked off, or a count of 100
		// would read as 0x19000064.
		regs.r[SIOP_DBC] = r.dbc0, regs.r[SIOP_DBC + 1] = 0, regs.r[SIOP_DBC + 2] = 0, regs.r[SIOP_DBC + 3] = 0x19;
		regs.r[SIOP_DFIFO] = r.dfifo, regs.r[SIOP_CTEST5] = r.ctest5;
		regs.r[SIOP_SSTAT0] = r.sstat0, regs.r[SIOP_SSTAT2] = r.sstat2;
		regs.writes.clear();
		// Cleared so that a CMDFL_RESID found afterwards was set by this very call.
		cmd.flags = 0;
		siop_ma(&cmd);
		EXPECT_EQ(cmd.resid, r.resid);
		EXPECT_TRUE(cmd.flags & CMDFL_RESID);
		ASSERT_EQ(regs.writes.size(), 1u);
		EXPECT_EQ(regs.writes[0].first, (unsigned)SIOP_CTEST3) << "the FIFO is cleared";
	}
	// A descriptor number past the table is reported and nothing is recorded.
	regs.r[SIOP_SCRATCHA + 1] = 17;
	cmd.flags = 0;
	vxhost::console_clear();
	siop_ma(&cmd);
	EXPECT_FALSE(cmd.flags & CMDFL_RESID);
	EXPECT_EQ(vxhost::console(), "siop0: bad offset in siop_sdp (17)\n");
}

// siop_sdp makes the point reached the new start of the table: finished descriptors drop out, the
// interrupted one is cut down to its residual and the later ones move up behind it, so that index
// 3 becomes index 0.
TEST_F(SiopCommon, SaveDataPointerAtDescriptor3)
{
	scsipi_xfer xs;
	std::memset((void *)&xs, 0, sizeof xs);
	xs.xs_control = XS_CTL_DATA_IN;
	cmd.xs = &xs;
	uint32_t total = 0;
	for (unsigned i = 0; i < 6; i++) {
		tables.data[i].count = 1000 + 100 * i;
		// Each descriptor gets its own count and address, so one that lands at the wrong index is
		// noticed.
		tables.data[i].addr = 0x100000 * (i + 1);
		total += tables.data[i].count;
	}
	// The total is 7500. Afterwards 3000 must remain, which is the 100 + 1400 + 1500 still in the
	// table.
	xs.xs_resid = (int32_t)total;
	// Of descriptor 3's 1300 bytes 100 were not moved. CMDFL_RESID is what marks this number as
	// valid.
	cmd.resid = 100;
	cmd.flags = CMDFL_RESID;
	siop_sdp(&cmd, 3);
	// Descriptors 0-2 (1000 + 1100 + 1200) and 1300 - 100 of descriptor 3 are done.
	EXPECT_EQ(xs.xs_resid, (int32_t)(total - 3300 - 1200));
	EXPECT_EQ(tables.data[0].count, 100u);
	// The old address plus the 1200 bytes already moved, 0x4004b0.
	EXPECT_EQ(tables.data[0].addr, 0x400000u + 1300 - 100);
	EXPECT_EQ(tables.data[1].count, 1400u);
	EXPECT_EQ(tables.data[1].addr, 0x500000u);
	EXPECT_EQ(tables.data[2].count, 1500u);
	EXPECT_EQ(tables.data[13].count, 0u);	// what was 16
	// The residual is now part of the table, and a flag left set would let it count a second time.
	EXPECT_FALSE(cmd.flags & CMDFL_RESID);
	// Past the last descriptor there is nothing to move; beyond it is a panic, after the
	// command's address.
	static const scsipi_bus_ops ops = {SCSIPI_BUSTYPE_SCSI, nullptr, nullptr,
	    [](scsipi_periph *) { vx::printf("sd0(siop0:0:2:0)"); }, nullptr};
	// The panic prints the command's address through the peripheral, its channel and the bus type,
	// so these three are linked up here.
	scsipi_channel chan{};
	chan.chan_bustype = &ops;
	scsipi_periph periph{};
	periph.periph_channel = &chan;
	xs.xs_periph = &periph;
	siop_sdp(&cmd, 17);
	EXPECT_EQ(tables.data[0].count, 100u);
	vxhost::console_clear();
	EXPECT_THROW(siop_sdp(&cmd, 18), vxhost::Panic);
	// The expected line has 33 characters and up to 36 are compared, so nothing may follow it.
	EXPECT_EQ(vxhost::console().substr(0, 36), "sd0(siop0:0:2:0): offset 18 > 17\n");
}

TEST_F(SiopCommon, IgnoreWideResidue)
{
	// A narrow target: MESSAGE REJECT.
	target.flags = 0;
	EXPECT_EQ(siop_iwr(&cmd), SIOP_NEG_MSGOUT);
	EXPECT_EQ(msg_out(), (std::vector<uint8_t>{MSG_MESSAGE_REJECT}));
	target.flags = TARF_ISWIDE;
	// With a residual: one byte fewer came.
	cmd.flags = CMDFL_RESID, cmd.resid = 10;
	EXPECT_EQ(siop_iwr(&cmd), SIOP_NEG_ACK);
	EXPECT_EQ(cmd.resid, 9u);
	// Without: an even previous descriptor had its last byte wasted.
	cmd.flags = 0;
	// The register names the descriptor to be run next, so the one just finished is number 1. Its
	// 512 bytes ended on a full 16-bit pair whose second byte was padding.
	regs.r[SIOP_SCRATCHA + 1] = 2;
	tables.data[1].count = 512;
	EXPECT_EQ(siop_iwr(&cmd), SIOP_NEG_ACK);
	EXPECT_EQ(cmd.resid, 1u);
	EXPECT_TRUE(cmd.flags & CMDFL_RESID);
	// Moved back from 2 to 1, so that the residual of one byte belongs to descriptor 1 when the
	// pointer is saved later.
	EXPECT_EQ(regs.r[SIOP_SCRATCHA + 1], 1);
	// An odd one took its odd byte itself; before the first descriptor nothing is owed.
	for (uint8_t off : {(uint8_t)2, (uint8_t)0}) {
		cmd.flags = 0;
		regs.r[SIOP_SCRATCHA + 1] = off;
		// Decides only for offset 2. At offset 0 there is no previous descriptor whose count could
		// be looked at.
		tables.data[1].count = 511;
		EXPECT_EQ(siop_iwr(&cmd), SIOP_NEG_ACK);
		EXPECT_FALSE(cmd.flags & CMDFL_RESID);
		EXPECT_EQ(regs.r[SIOP_SCRATCHA + 1], off);
	}
}

TEST_F(SiopCommon, FifoBusResetModeAndIoctl)
{
	siop_clearfifo(&sc);
	EXPECT_EQ(vxhost::console(), "");
	// From here on w1 leaves the clear bit set, so the driver's wait has to give up by itself and
	// report it.
	regs.clf_sticks = true;
	siop_clearfifo(&sc);
	EXPECT_EQ(vxhost::console(), "clear fifo failed\n");
	// As the register no longer drops the bit, only another write by the driver can have cleared
	// it.
	EXPECT_EQ(regs.r[SIOP_CTEST3] & CTEST3_CLF, 0);

	regs.writes.clear();
	// A bit already set in SCNTL1 must survive both writes: 0x18 raises the reset bit 0x08, and
	// 0x10 lowers it again.
	regs.r[SIOP_SCNTL1] = 0x10;
	siop_resetbus(&sc);
	EXPECT_EQ(regs.writes, (std::vector<std::pair<unsigned, uint8_t>>{{0x01, 0x18}, {0x01, 0x10}}));

	target.flags = TARF_ISWIDE | TARF_TAG;
	// A period and offset other than 0 make the report include PERIPH_CAP_SYNC.
	target.period = 25, target.offset = 8;
	g_modes.clear();
	siop_update_xfer_mode(&sc, 2);
	ASSERT_EQ(g_modes.size(), 1u);
	EXPECT_EQ(g_modes[0].xm_mode, PERIPH_CAP_WIDE16 | PERIPH_CAP_SYNC | PERIPH_CAP_TQING);
	EXPECT_EQ(g_modes[0].xm_offset, 8);
	// Narrow targets on a chip with that bug get no tags.
	target.flags = TARF_TAG;
	sc.features = SF_CHIP_GEBUG;
	siop_update_xfer_mode(&sc, 2);
	// The list was not cleared, so this report is the second entry. Period and offset are still 25
	// and 8, which is why synchronous mode stays while the tags go.
	EXPECT_EQ(g_modes[1].xm_mode, PERIPH_CAP_SYNC);

	vxhost::console_clear();
	// A return of 1 means that the mode read from STEST4 was recognised and taken over, 0 that it
	// was not.
	regs.r[SIOP_STEST4] = STEST4_MODE_DIF;
	EXPECT_EQ(siop_modechange(&sc), 1);
	EXPECT_EQ(sc.mode, STEST4_MODE_DIF);
	EXPECT_EQ(regs.r[SIOP_STEST2] & STEST2_DIF, STEST2_DIF);
	regs.r[SIOP_STEST4] = 0;
	EXPECT_EQ(siop_modechange(&sc), 0);
	// Reading this register file does not clear SIST1, so the mode change stays pending until the
	// driver's wait runs out.
	regs.r[SIOP_SIST1] = SIST1_SBMC;
	EXPECT_EQ(siop_modechange(&sc), 0);
	EXPECT_EQ(vxhost::console(), "siop0: switching to differential mode\nsiop0: invalid SCSI mode 0x0\n"
				     "siop0: timeout waiting for DIFFSENSE to stabilise\n");

	// siop_ioctl gets from the channel to the softc through the adapter and its device. Attach
	// sets these links, but it is not called in this test.
	sc.sc_adapt.adapt_dev = &sc.sc_dev;
	sc.sc_chan.chan_adapter = &sc.sc_adapt;
	regs.writes.clear();
	EXPECT_EQ(siop_ioctl(&sc.sc_chan, 0x20005501, nullptr, 0, nullptr), 0);
	// One write to register 0x14 is all that is expected. SCNTL1 at 0x01 is not touched, so the
	// call does not drive the reset line itself.
	EXPECT_EQ(regs.writes, (std::vector<std::pair<unsigned, uint8_t>>{{0x14, 0x80}}));
	EXPECT_EQ(siop_ioctl(&sc.sc_chan, 0x12345678, nullptr, 0, nullptr), ENOTTY);
}

// The whole log is compared, so a changed order or one extra write fails as surely as a wrong
// value.
TEST_F(SiopCommon, ResetWritesInOrder)
{
	// A lambda used as a plain function pointer cannot capture, so the counter is static. It is
	// set to 0 by hand because a static keeps its value when the test is repeated.
	static int hooks;
	hooks = 0;
	// The id appears twice in the writes: as 0x47 to register 0x04 and as the bit 1 << 7 = 0x80 to
	// register 0x4a. The 3 written to 0x03 is clock_div.
	sc.sc_chan.chan_id = 7;
	sc.features = SF_CHIP_LS | SF_CHIP_EA;
	sc.sc_reset = [](siop_common_softc *) { hooks++; };
	regs.r[SIOP_STEST4] = STEST4_MODE_SE;
	regs.writes.clear();
	siop_common_reset(&sc);
	std::vector<std::pair<unsigned, uint8_t>> want = {
		{0x14, 0x40}, {0x14, 0}, {0x00, 0xca}, {0x01, 0}, {0x03, 3}, {0x05, 0}, {0x39, 0xff},
		{0x40, 0x8f}, {0x41, 0xfc}, {0x4e, 0}, {0x4f, 0x80}, {0x48, 0x0b}, {0x04, 0x47},
		{0x4a, 0x80}, {0x3b, 0x21}, {0x4d, 0}, {0x22, 0x20},
	};
	EXPECT_EQ(regs.writes, want);
	EXPECT_EQ(sc.mode, STEST4_MODE_SE);
	EXPECT_EQ(hooks, 1);
}

} // namespace

namespace {

// A DMA tag whose steps can fail, counting what was given back.
struct DmaFake {
	int fail_at = 0;	// 1 alloc, 2 map, 3 create, 4 load
	int freed = 0, unmapped = 0, destroyed = 0;
	alignas(8) uint8_t page[4096];
	mips_bus_dmamap map{};
};
// The tag's functions find the running test's fake here, as the register accessors do through
// g_regs.
DmaFake *g_dma;

int f_alloc(bus_dma_tag_t, bus_size_t s, bus_size_t a, bus_size_t, bus_dma_segment_t *seg, int n, int *r, int)
{
	EXPECT_EQ(s, 4096u);
	EXPECT_EQ(a, 4096u);
	EXPECT_EQ(n, 1);
	// This address differs from the one f_load puts in the map, so a driver that gave it to the
	// chip would fail the check for 0x80123000.
	seg->ds_addr = 0x00123000, seg->ds_len = s, *r = 1;
	// The results are filled in even when the step fails, so the driver has to go by the return
	// value.
	return g_dma->fail_at == 1 ? ENOMEM : 0;
}
int f_map(bus_dma_tag_t, bus_dma_segment_t *, int, size_t, caddr_t *k, int f)
{
	EXPECT_TRUE(f & BUS_DMA_COHERENT);
	*k = (caddr_t)g_dma->page;
	return g_dma->fail_at == 2 ? EINVAL : 0;
}
int f_create(bus_dma_tag_t, bus_size_t s, int n, bus_size_t, bus_size_t, int, bus_dmamap_t *m)
{
	EXPECT_EQ(s, 4096u);
	EXPECT_EQ(n, 1);
	*m = &g_dma->map;
	return g_dma->fail_at == 3 ? ENOMEM : 0;
}
int f_load(bus_dma_tag_t, bus_dmamap_t m, void *, bus_size_t, struct proc *, int)
{
	m->dm_nsegs = 1;
	m->dm_segs[0].ds_addr = 0x80123000;	// as the device sees the page
	return g_dma->fail_at == 4 ? EFBIG : 0;
}
void f_free(bus_dma_tag_t, bus_dma_segment_t *, int) { g_dma->freed++; }
void f_unmap(bus_dma_tag_t, caddr_t, size_t) { g_dma->unmapped++; }
void f_destroy(bus_dma_tag_t, bus_dmamap_t) { g_dma->destroyed++; }

} // namespace

namespace {

// Attach gets the script's page in four steps, and a failing step must undo those before it and no
// others: a failed load gives back the map, the mapping and the memory, a failed allocation
// nothing.
TEST_F(SiopCommon, AttachScriptMemoryAndChannel)
{
	DmaFake dma;
	g_dma = &dma;
	mips_bus_dma_tag dt{};
	dt._dmamem_alloc = f_alloc, dt._dmamem_map = f_map, dt._dmamap_create = f_create;
	dt._dmamap_load = f_load, dt._dmamem_free = f_free, dt._dmamem_unmap = f_unmap;
	dt._dmamap_destroy = f_destroy;
	sc.sc_dmat = &dt;
	struct Row {
		int fail_at;
		int err;
		std::string printed;
		int freed, unmapped, destroyed;
	} rows[] = {
		{1, ENOMEM, "siop0: unable to allocate script DMA memory, error = 12\n", 0, 0, 0},
		{2, EINVAL, "siop0: unable to map script DMA memory, error = 22\n", 1, 0, 0},
		{3, ENOMEM, "siop0: unable to create script DMA map, error = 12\n", 1, 1, 0},
		{4, EFBIG, "siop0: unable to load script DMA map, error = 27\n", 1, 1, 1},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.fail_at);
		// The same object is assigned anew, so g_dma stays valid while the counters return to 0.
		dma = DmaFake{};
		dma.fail_at = r.fail_at;
		vxhost::console_clear();
		EXPECT_EQ(siop_common_attach(&sc), r.err);
		EXPECT_EQ(vxhost::console(), r.printed);
		EXPECT_EQ(dma.freed, r.freed);
		EXPECT_EQ(dma.unmapped, r.unmapped);
		EXPECT_EQ(dma.destroyed, r.destroyed);
	}
	struct Chan {
		uint32_t features;
		// 0x46 without its enable bit 0x40 is id 6. 0x0a is 10, which falls back to 7 with 8
		// targets but is valid with 16. An id of 0 falls back to 7 as well.
		uint8_t scid;
		int ntargets, id;
	} chans[] = {
		{0, 0x46, 8, 6},	// the enable bit is not part of the id
		{0, 0x00, 8, 7},
		{0, 0x0a, 8, 7},	// not below the target count
		{SF_BUS_WIDE, 0x0a, 16, 10},
	};
	for (auto &c : chans) {
		SCOPED_TRACE(c.scid);
		dma = DmaFake{};
		sc.features = c.features;
		regs.r[SIOP_SCID] = c.scid;
		// The round before left 4096 here.
		sc.ram_size = 0;
		// An old entry that attach has to clear from the target table.
		sc.targets[3] = &target;
		ASSERT_EQ(siop_common_attach(&sc), 0);
		EXPECT_EQ(sc.sc_chan.chan_ntargets, c.ntargets);
		EXPECT_EQ(sc.sc_chan.chan_id, c.id);
		EXPECT_EQ(sc.sc_chan.chan_nluns, 8);
		EXPECT_EQ(sc.sc_chan.chan_flags, (uint32_t)SCSIPI_CHAN_CANGROW);
		EXPECT_EQ(sc.sc_chan.chan_adapter, &sc.sc_adapt);
		EXPECT_EQ(sc.sc_chan.chan_bustype, &scsi_bustype);
		EXPECT_EQ(sc.sc_adapt.adapt_dev, &sc.sc_dev);
		EXPECT_EQ(sc.sc_adapt.adapt_nchannels, 1);
		EXPECT_EQ(sc.sc_adapt.adapt_openings, 0);
		EXPECT_EQ(sc.sc_adapt.adapt_ioctl, &siop_ioctl);
		EXPECT_EQ(sc.sc_scriptaddr, 0x80123000u);
		EXPECT_EQ((void *)sc.sc_script, (void *)dma.page);
		EXPECT_EQ(sc.ram_size, 4096);
		EXPECT_EQ(sc.targets[3], nullptr);
	}
	// A clock without synchronous rows is refused at attach, with its line.
	sc.features = 0;
	sc.clock_period = 100;
	vxhost::console_clear();
	EXPECT_EQ(siop_common_attach(&sc), ENXIO);
	EXPECT_EQ(vxhost::console(), "siop: can't find my sync parameters\n");
	// Script RAM: no DMA memory at all.
	sc.clock_period = 125;
	sc.features = SF_CHIP_RAM;
	sc.ram_size = 8192;
	sc.sc_scriptaddr = 0xc0000000;
	dma = DmaFake{};
	// An allocation would now fail, so a return of 0 shows that none was tried. Size and address
	// must stay as they were set before the call.
	dma.fail_at = 1;
	EXPECT_EQ(siop_common_attach(&sc), 0);
	EXPECT_EQ(sc.ram_size, 8192);
	EXPECT_EQ(sc.sc_scriptaddr, 0xc0000000u);
}

} // namespace

namespace {

// siop_setuptables builds what a command starts with: the messages to send, the identity word, the
// status word and the command and data descriptors. The target's state decides whether a
// negotiation goes along.
TEST_F(SiopCommon, TablesForATransfer)
{
	alignas(8) uint8_t cmdmap_mem[sizeof(mips_bus_dmamap)] = {};
	// Room for 16 segments beyond the one in the struct.
	alignas(8) uint8_t datamap_mem[sizeof(mips_bus_dmamap) + 16 * sizeof(bus_dma_segment_t)] = {};
	auto *cm = (mips_bus_dmamap *)cmdmap_mem;
	auto *dm = (mips_bus_dmamap *)datamap_mem;
	cm->dm_nsegs = 1, cm->dm_segs[0].ds_addr = 0x1000, cm->dm_segs[0].ds_len = 10;
	dm->dm_nsegs = 3;
	for (int i = 0; i < 3; i++)
		dm->dm_segs[i].ds_addr = 0x20000 + 0x1000 * (bus_addr_t)i, dm->dm_segs[i].ds_len = 512 * (bus_size_t)(i + 1);
	cmd.dmamap_cmd = cm, cmd.dmamap_data = dm;
	static const scsipi_bus_ops ops = {SCSIPI_BUSTYPE_SCSI, nullptr, nullptr,
	    [](scsipi_periph *) { vx::printf("sd0(siop0:0:2:1)"); }, nullptr};
	scsipi_channel chan{};
	chan.chan_bustype = &ops;
	scsipi_periph periph{};
	periph.periph_channel = &chan;
	// The LUN goes into the low bits of IDENTIFY: 0x80 | 0x40 | 1 is 0xc1, and 0x81 when
	// disconnection is not allowed.
	periph.periph_lun = 1;
	scsipi_xfer xs;
	std::memset((void *)&xs, 0, sizeof xs);
	xs.xs_periph = &periph;
	cmd.xs = &xs;
	sc.mode = STEST4_MODE_SE;
	struct Row {
		const char *what;
		uint32_t control, features;
		int tflags, state;
		uint8_t tag_type;
		std::vector<uint8_t> out;
		// With both wide and synchronous due, only the wide request is sent and the state is
		// TARST_WIDE_NEG. The synchronous one follows once the target has answered.
		int state_after;
	} rows[] = {
		{"read, settled", XS_CTL_DATA_IN, 0, 0, TARST_OK, 0, {0xc1}, TARST_OK},
		{"request sense: no disconnect", XS_CTL_DATA_IN | XS_CTL_REQSENSE, 0, 0, TARST_OK, 0, {0x81}, TARST_OK},
		{"narrow target on that chip", XS_CTL_DATA_IN, SF_CHIP_GEBUG, 0, TARST_OK, 0, {0x81}, TARST_OK},
		{"wide target on that chip", XS_CTL_DATA_IN, SF_CHIP_GEBUG, TARF_ISWIDE, TARST_OK, 0, {0xc1}, TARST_OK},
		{"tagged", XS_CTL_DATA_IN, 0, TARF_TAG, TARST_OK, 0x20, {0xc1, 0x20, 5}, TARST_OK},
		{"wide negotiation due", XS_CTL_DATA_IN, 0, TARF_WIDE | TARF_SYNC, TARST_ASYNC, 0, {0xc1, 1, 2, 3, 1}, TARST_WIDE_NEG},
		{"sync negotiation due, tagged", XS_CTL_DATA_IN, 0, TARF_SYNC | TARF_TAG, TARST_ASYNC, 0x21,
		    {0xc1, 0x21, 5, 1, 3, 1, 12, 16}, TARST_SYNC_NEG},
		{"nothing to negotiate", 0, 0, 0, TARST_ASYNC, 0, {0xc1}, TARST_OK},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		std::memset(&tables, 0x5a, sizeof tables);	// an earlier command's leftovers
		xs.xs_control = r.control;
		xs.xs_tag_type = r.tag_type;
		sc.features = r.features;
		target.flags = r.tflags;
		target.status = r.state;
		cmd.tag = 5;
		cmd.flags = 0;
		siop_setuptables(&cmd);
		EXPECT_EQ(msg_out(), r.out);
		// The first byte past the message would still be 0x5a if the buffer had not been cleared.
		EXPECT_EQ(tables.msg_out[r.out.size()], 0) << "the rest of the buffer is cleared";
		EXPECT_EQ(target.status, r.state_after);
		EXPECT_EQ(tables.id, target.id);
		EXPECT_EQ(tables.status, 0xffu);
		EXPECT_EQ(tables.cmd.count, 10u);
		EXPECT_EQ(tables.cmd.addr, 0x1000u);
		EXPECT_EQ((bool)(cmd.flags & CMDFL_TAG), r.tag_type != 0);
		// The data map has 3 segments in every row, so a command without a data direction must
		// ignore it and leave all descriptors empty.
		int nseg = r.control ? 3 : 0;
		for (int i = 0; i < SIOP_NSG; i++) {
			EXPECT_EQ(tables.data[i].count, i < nseg ? 512u * (uint32_t)(i + 1) : 0u) << i;
			EXPECT_EQ(tables.data[i].addr, i < nseg ? 0x20000u + 0x1000u * (uint32_t)i : 0u) << i;
		}
	}
	// PPR only on an LVD bus for a target that may run DT.
	target.flags = TARF_DT | TARF_WIDE;
	target.status = TARST_ASYNC;
	sc.mode = STEST4_MODE_LVD;
	// Clock 62 has DT limits, while 125 has none. Their minimum 9 is the period in the request
	// below, and the 16 is maxoff.
	sc.clock_period = 62;
	siop_sync_limits(&sc);
	xs.xs_tag_type = 0;
	siop_setuptables(&cmd);
	EXPECT_EQ(msg_out(), (std::vector<uint8_t>{0xc1, 1, 6, 4, 9, 0, 16, 1, 2}));
	EXPECT_EQ(target.status, TARST_PPR_NEG);
	// A tag for a target that may not use tags is fatal, after the address.
	target.flags = 0;
	xs.xs_tag_type = 0x20, xs.xs_tag_id = 4;
	vxhost::console_clear();
	EXPECT_THROW(siop_setuptables(&cmd), vxhost::Panic);
	// 32 is the tag type 0x20 in decimal. The comparison ends right after it.
	EXPECT_EQ(vxhost::console().substr(0, 41), "sd0(siop0:0:2:1): tagged command type 32 ");
}

} // namespace

namespace {

// The id has the product in its upper half and the vendor in its lower. A row serves its own
// revision and later ones up to the next row: 0x0f is still the 53c810, while 0x10 and 0x12 both
// get the 53c810a.
TEST_F(SiopCommon, ProductRowsByRevision)
{
	struct Row {
		uint32_t id;
		int rev;
		const char *name;	// null: no match
		uint32_t features;
	} rows[] = {
		{0x00011000, 0x0f, "Symbios Logic 53c810 (fast scsi)", 0x01008000},
		{0x00011000, 0x10, "Symbios Logic 53c810a (fast scsi)", 0x0500a000},
		{0x00011000, 0x12, "Symbios Logic 53c810a (fast scsi)", 0x0500a000},	// the board's chip
		{0x000f1000, 0x01, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f003},
		{0x000f1000, 0x03, "Symbios Logic 53c875 (ultra-wide scsi)", 0x1b01f403},
		{0x00201000, 0x00, "Symbios Logic 53c1010-33 rev 0 (ultra3-wide scsi)", 0x1b0bf609},
		{0x00201000, 0x05, "Symbios Logic 53c1010-33 (ultra3-wide scsi)", 0x1b0ff609},
		{0x000f1011, 0x02, nullptr, 0},	// another vendor
		{0x00301000, 0x00, nullptr, 0},	// an unknown product
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.rev);
		const siop_product *p = siop_lookup_product(r.id, r.rev);
		if (r.name == nullptr) {
			EXPECT_EQ(p, nullptr);
			continue;
		}
		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(p->name, r.name);
		EXPECT_EQ(p->features, r.features);
	}
	int n = 0;
	// A null name ends the table, so the count notices a row lost or added.
	while (siop_products[n].name)
		n++;
	EXPECT_EQ(n, 18);
}

// With burst 4 the field is 4 - 1 = 3, which gives 0xc0 in DMODE. A burst of 0 keeps bursts
// disabled.
TEST_F(SiopCommon, PciResetBurstsAndCacheBits)
{
	struct Row {
		uint32_t features;
		int maxburst;
		uint8_t dmode, ctest4, dcntl, ctest3, ctest5;	// after
	} rows[] = {
		// Burst 7: 7 - 1 = 6, low two bits 2 -> DMODE bits 6-7 = 2; CTEST4 bit 7 cleared.
		{0x1b01f403, 7, 0x80 | 0x08 | 0x04, 0x00, 0x80, 0x01, 0x05},	// RL, RM, CLS, WRI
		{0x0500a000, 4, 0xc0 | 0x08 | 0x02, 0x00, 0x00, 0x00, 0x05},	// RL, BOF
		{0x02000000, 0, 0x04, 0x80, 0x00, 0x00, 0x45},	// bursts off
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.maxburst);
		std::memset(regs.r, 0, sizeof regs.r);
		regs.r[SIOP_CTEST4] = 0x80;
		// The two rows with bursts must turn this into 0x05, and the row without must leave it
		// alone.
		regs.r[SIOP_CTEST5] = 0x45;
		sc.features = r.features;
		sc.maxburst = r.maxburst;
		siop_pci_reset(&sc);
		EXPECT_EQ(regs.r[SIOP_DMODE], r.dmode);
		EXPECT_EQ(regs.r[SIOP_CTEST4], r.ctest4);
		EXPECT_EQ(regs.r[SIOP_DCNTL], r.dcntl);
		// Only the lowest bit of CTEST3 is compared.
		EXPECT_EQ(regs.r[SIOP_CTEST3] & 0x01, r.ctest3);
		EXPECT_EQ(regs.r[SIOP_CTEST5], r.ctest5);
	}
}

} // namespace

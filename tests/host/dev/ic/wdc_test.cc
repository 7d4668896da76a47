// The IDE controller core against the simulator's own IDE cable, ATA disk and ATAPI CD:
// a host bus-space tag reaches their task-file registers, delay() runs simulated time,
// and the test plays the interrupt controller by calling wdcintr when INTRQ is up.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dev/ata_disk.h"
#include "sim/dev/atapi_cd.h"
#include "sim/dev/ide.h"
#include "tests/host/dev/ic/wdc_cable.h"

#include "host.h"

#include "dev/ic/wdcvar.h"
#include "kern/callout.h"
#include "kern/pool.h"

using namespace vx;
using namespace wdcfix;

namespace vx {
/* The atabus is not attached here: the test plays the bus layer's part. */
void ata_channel_attach(struct ata_channel *) {}
// Both calls report success and leave the device as it is, so neither one clears the DEV_ACTIVE
// that SetUp puts in dv_flags.
int config_deactivate(struct device *) { return 0; }
int config_detach(struct device *, int) { return 0; }
} // namespace vx

namespace {

// Once SetUp has run, the members point at one another (ch to wdc and q, the drives back to ch),
// so the fixture must stay where it was built. Each test gets a fresh one with these structures
// zeroed.
struct Wdc : virtual ::testing::Test {
	Cable cable{"wdc_test.img"};
	bus_space_tag tag{};
	wdc_softc wdc{};
	wdc_channel_regs regs{};
	ata_channel ch{};
	ata_channel *chans[1] = {&ch};
	ata_xfer_queue q{};

	void SetUp() override
	{
		vxhost::reset();
		g_cable = &cable;
		// SetUp runs before each test but the pool is set up once per process, so the call sits in
		// the initialiser of a static, which runs the first time through.
		static bool once = (link_pool_init(), true);
		(void)once;
		attach_regs(&tag, &regs);
		wdc.regs = &regs;
		ata_controller &atac = wdc.sc_atac;
		strcpy(atac.atac_dev.dv_xname, "cypide0");
		atac.atac_dev.dv_flags = DEV_ACTIVE;
		atac.atac_cap = ATAC_CAP_DATA16 | ATAC_CAP_DATA32;
		atac.atac_channels = chans;
		atac.atac_nchannels = 1;
		// wdc_init_shadow_regs and wdcattach below are handed the channel alone, so the path from
		// it to the controller and its register handles has to be complete before they run.
		ch.ch_atac = &atac;
		ch.ch_queue = &q;
		ch.ch_channel = 0;
		wdc_init_shadow_regs(&ch);
		wdcattach(&ch);
		ata_queue_reset(&q);
		for (int i = 0; i < 2; i++) {
			ch.ch_drive[i].drive = (uint8_t)i;
			// Calls such as wdc_exec_command get a drive and no channel; this back pointer is
			// their way to the registers and the queue.
			ch.ch_drive[i].chnl_softc = &ch;
		}
		/* A sleep of the status waits passes one tick of simulated time. */
		vxhost::set_sleep_script([this](const volatile void *, int, const char *, int timo) {
			// With hz at 100 a tick is 10000 us. A sleep without a timeout counts as one tick, so
			// simulated time moves on in that case too and a polling loop can end.
			cable.run_us(10000 * (uint64_t)(timo ? timo : 1));
			return 0;
		});
	}
	void settle() { cable.run_us(50000); }
	/* Plays the interrupt controller until the command ends or no interrupt comes. */
	int interrupts(ata_cmd_request &cmd)
	{
		int n = 0;
		// The loop gives up after 100 rounds of 1 ms, well short of the 3000 ms the commands here
		// allow. A result of 0 with AT_DONE clear therefore means that no interrupt was claimed,
		// and the test then calls wdctimeout by hand.
		for (int i = 0; i < 100 && (cmd.flags & AT_DONE) == 0; i++) {
			cable.run_us(1000);
			if (cable.ide.intrq() && wdcintr(&ch))
				n++;
		}
		return n;
	}
};

// The flags are compared for equality, so a flag too many fails a row just as a missing one does.
struct ProbeRow {
	const char *name;
	bool disk0, cd1;
	int cap;
	int poll;
	int mask;
	uint16_t flags0, flags1;
};

// In the mask, bit n stands for the drive at position n: a CD-ROM alone at position 1 gives 0x2,
// both drives give 0x3.
const ProbeRow probe_rows[] = {
	{"empty", false, false, 0, 0, 0, 0, 0},
	{"ATA disk", true, false, 0, 0, 0x1, DRIVE_ATA, 0},
	{"ATA and ATAPI", true, true, 0, 0, 0x3, DRIVE_ATA, DRIVE_ATAPI},
	{"ATAPI alone", false, true, 0, 0, 0x2, 0, DRIVE_ATAPI},
	{"old disks possible", true, false, WDC_CAPABILITY_PREATA, 0, 0x1, DRIVE_ATA | DRIVE_OLD, 0},
	{"polled", true, false, 0, 1, 0x1, DRIVE_ATA, 0},
	/* No register tests: both positions reset; the empty one stays busy-floating. */
	{"no extra resets", true, false, WDC_CAPABILITY_NO_EXTRA_RESETS, 0, 0x1, DRIVE_ATA, 0},
};

struct WdcProbe : Wdc, ::testing::WithParamInterface<ProbeRow> {};

TEST_P(WdcProbe, Row)
{
	{
		const ProbeRow &r = GetParam();
		if (r.disk0)
			cable.add_disk(0);
		if (r.cd1)
			cable.add_cd(1);
		settle();
		// The row's capabilities go in after SetUp has attached the channel, so they have to take
		// effect at probe time.
		wdc.cap = r.cap;
		ch.ch_drive[0].drive_flags = ch.ch_drive[1].drive_flags = 0;
		EXPECT_EQ(wdc_probe_channel(&ch, r.poll), r.mask) << r.name;
		EXPECT_EQ(ch.ch_drive[0].drive_flags, r.flags0) << r.name;
		EXPECT_EQ(ch.ch_drive[1].drive_flags, r.flags1) << r.name;
	}
}
INSTANTIATE_TEST_SUITE_P(Table, WdcProbe, ::testing::ValuesIn(probe_rows));

TEST_F(Wdc, CommandRegisterTraces)
{
	cable.add_disk(0);
	settle();
	cable.trace = true;
	wdccommand(&ch, 1, 0x20, 0x1234, 0x5, 0x3f, 16, 0x7);
	EXPECT_EQ(cable.writes.size(), 7u);
	// Register 6 is 0xa0 with the drive number in bit 4 and the head below: 0xa0 | 1 << 4 | 5 =
	// 0xb5. Cylinder 0x1234 is split into 0x34 for register 4 and 0x12 for register 5. The command
	// register comes last because writing it starts the command.
	const uint32_t chs[][2] = {{6, 0xb5}, {1, 0x07}, {2, 16}, {3, 0x3f}, {4, 0x34}, {5, 0x12}, {7, 0x20}};
	for (size_t i = 0; i < 7; i++) {
		EXPECT_EQ(cable.writes[i].reg, chs[i][0]) << i;
		EXPECT_EQ(cable.writes[i].v, chs[i][1]) << i;
	}

	cable.writes.clear();
	// Each 8-bit register takes two values for a 48-bit command, the high one first: the sector
	// register gets bits 24-31 (0xc3) and then bits 0-7 (0xf6), the count register 0x01 and then
	// 0x02. That makes 12 writes with device and command.
	wdccommandext(&ch, 0, 0x25, 0x0000a1b2c3d4e5f6ull & 0xffffffffffffull, 0x0102);
	const uint32_t ext8[][2] = {{6, 0x40}, {1, 0}, {2, 0x01}, {3, 0xc3}, {4, 0xb2}, {5, 0xa1},
	    {1, 0}, {2, 0x02}, {3, 0xf6}, {4, 0xe5}, {5, 0xd4}, {7, 0x25}};
	ASSERT_EQ(cable.writes.size(), 12u);
	for (size_t i = 0; i < 12; i++) {
		EXPECT_EQ(cable.writes[i].reg, ext8[i][0]) << i;
		EXPECT_EQ(cable.writes[i].v, ext8[i][1]) << i;
		EXPECT_EQ(cable.writes[i].size, 1u) << i;
	}

	cable.writes.clear();
	wdc.cap = WDC_CAPABILITY_WIDEREGS;
	// With wide registers one 16-bit write carries both values, the earlier one in the high byte:
	// 0xc3 and 0xf6 become 0xc3f6. Device and command stay 8 bits wide, and 12 writes shrink to 7.
	wdccommandext(&ch, 1, 0x35, 0x0000a1b2c3d4e5f6ull, 0x0102);
	const uint32_t ext16[][3] = {{6, 1, 0x50}, {1, 2, 0}, {2, 2, 0x0102}, {3, 2, 0xc3f6},
	    {4, 2, 0xb2e5}, {5, 2, 0xa1d4}, {7, 1, 0x35}};
	ASSERT_EQ(cable.writes.size(), 7u);
	for (size_t i = 0; i < 7; i++) {
		EXPECT_EQ(cable.writes[i].reg, ext16[i][0]) << i;
		EXPECT_EQ(cable.writes[i].size, ext16[i][1]) << i;
		EXPECT_EQ(cable.writes[i].v, ext16[i][2]) << i;
	}
}

TEST_F(Wdc, WaitTicks)
{
	/* hz is 100 on the host: timeout x hz / 1000 up to 0x1ffff, else (timeout / 1000) x hz */
	const int rows[][2] = {{0, 0}, {9, 0}, {10, 1}, {1000, 100}, {30000, 3000},
	    {0x1ffff, 13107}, {0x20000, 13100}, {0x7fffffff, 214748300}};
	// The two formulas meet at the limit: 131071 x 100 / 1000 is 13107, while 131072 / 1000 x 100
	// drops the remainder and gives 13100. Multiplying the largest timeout first would overflow an
	// int; dividing first gives 2147483 x 100.
	for (const auto &r : rows)
		EXPECT_EQ(wdcwait_ticks(r[0]), r[1]) << r[0];
}

TEST_F(Wdc, ZeroTickWaitBusyWaitsTheWholeTimeout)
{
	// A timeout of 5 ms is 5 x 100 / 1000 = 0 ticks, which leaves nothing to sleep for. The wait
	// has to spin on delay() for the full 5 ms; the upper bound leaves 200 us for the polling
	// itself.
	cable.add_disk(0);
	settle();
	bus_space_write_1(&tag, 6, 0, 0xa0);
	uint64_t before = cable.clock.ns();
	/* Never true: BSY clear and DRQ set is not what an idle disk shows. */
	EXPECT_EQ(wdcwait(&ch, WDCS_DRQ, WDCS_DRQ, 5, AT_RST_WAIT), -1);
	uint64_t waited = cable.clock.ns() - before;
	EXPECT_GE(waited, 5000000u);
	EXPECT_LT(waited, 5200000u);
	EXPECT_TRUE(vxhost::sleeps().empty());
}

TEST_F(Wdc, PolledIdentifyThroughTheBusOperations)
{
	cable.add_disk(0);
	settle();
	ch.ch_drive[0].drive_flags = DRIVE_ATA;
	ataparams p;
	ASSERT_EQ(wdc.sc_atac.atac_bustype_ata->ata_get_params(&ch.ch_drive[0], AT_POLL, &p), CMD_OK);
	std::vector<uint8_t> want = sim::ata_identify_bytes(cable.disk->identify());
	ataparams raw;
	memcpy(&raw, want.data(), sizeof raw);
	EXPECT_EQ(p.atap_heads, 16);
	EXPECT_EQ(memcmp(p.atap_model, "VORLIX SIMULATED ATA DISK ", 26), 0);
	// The strings before atap_multi come back in readable byte order while the raw sector has each
	// pair swapped, so the raw comparison starts behind them.
	EXPECT_EQ(memcmp(&p.atap_multi, &raw.atap_multi, sizeof p - offsetof(ataparams, atap_multi)), 0);
	EXPECT_EQ(q.active_xfer, nullptr);
}

TEST_F(Wdc, InterruptDrivenIdentifyAndCallback)
{
	cable.add_disk(0);
	settle();
	ch.ch_drive[0].drive_flags = DRIVE_ATA;
	uint8_t buf[512];
	int called = 0;
	ata_cmd_request cmd{};
	cmd.r_command = WDCC_IDENTIFY;
	cmd.r_st_bmask = WDCS_DRDY;
	cmd.timeout = 3000;
	cmd.flags = AT_READ;
	cmd.data = buf;
	cmd.bcount = 512;
	cmd.callback = [](void *a) { ++*static_cast<int *>(a); };
	cmd.callback_arg = &called;
	EXPECT_EQ(wdc_exec_command(&ch.ch_drive[0], &cmd), ATACMD_QUEUED);
	EXPECT_TRUE(ch.ch_flags & ATACH_IRQ_WAIT);
	EXPECT_TRUE(cable.armed);
	// 3000 ms at 100 ticks a second.
	EXPECT_EQ(cable.armed_ticks, 300);
	EXPECT_EQ(interrupts(cmd), 1);
	EXPECT_EQ(called, 1);
	EXPECT_EQ(cmd.flags & (AT_ERROR | AT_TIMEOU | AT_DF), 0);
	EXPECT_TRUE(cmd.flags & AT_XFDONE);
	EXPECT_FALSE(cable.armed);
	// The model name begins at word 27 of the identify data, which is byte 54. This command hands
	// the sector over as it came, without the swap ata_get_params makes.
	EXPECT_EQ(buf[54], 'O');	/* "VO" arrives as "OV" */
}

/*
 * Two interrupts, data request and final status. A drive raises none for the first data
 * request of a PIO write, so the first comes from the watchdog.
 */
TEST_F(Wdc, WriteTakesTwoInterrupts)
{
	cable.add_disk(0);
	settle();
	ch.ch_drive[0].drive_flags = DRIVE_ATA;
	uint8_t out[512], in[512];
	for (int i = 0; i < 512; i++)
		out[i] = (uint8_t)(i * 13);
	ata_cmd_request w{};
	w.r_command = 0x30;	/* WRITE SECTORS */
	w.r_head = WDSD_LBA;
	// With WDSD_LBA set and the cylinder left at 0, the sector register alone holds the block
	// address, so block 5 is meant.
	w.r_sector = 5;
	w.r_count = 1;
	w.r_st_bmask = WDCS_DRDY;
	w.r_st_pmask = WDCS_DRQ;
	w.timeout = 3000;
	w.flags = AT_WRITE;
	w.data = out;
	w.bcount = 512;
	EXPECT_EQ(wdc_exec_command(&ch.ch_drive[0], &w), ATACMD_QUEUED);
	EXPECT_EQ(interrupts(w), 0);
	EXPECT_EQ(w.flags & AT_XFDONE, 0);
	vxhost::console_clear();
	wdctimeout(&ch);
	EXPECT_EQ(vxhost::console(), "cypide0:0:0: lost interrupt\n\ttype: ata tc_bcount: 512 tc_skip: 0\n");
	// The data has been handed over, yet the command is not done: the drive still owes the
	// interrupt that brings its final status.
	EXPECT_TRUE(w.flags & AT_XFDONE);
	EXPECT_FALSE(w.flags & AT_DONE);
	EXPECT_TRUE(ch.ch_flags & ATACH_IRQ_WAIT);
	EXPECT_EQ(interrupts(w), 1);
	EXPECT_TRUE(w.flags & AT_DONE);
	EXPECT_EQ(w.flags & (AT_ERROR | AT_TIMEOU), 0) << std::hex << w.flags;
	{
		// Reads block 5 from the image file at byte 2560, so the check does not depend on the
		// driver's own read path.
		FILE *f = fopen(cable.img.c_str(), "rb");
		uint8_t sec[512];
		fseek(f, 5 * 512, SEEK_SET);
		EXPECT_EQ(fread(sec, 1, 512, f), 512u);
		fclose(f);
		EXPECT_EQ(memcmp(sec, out, 512), 0) << "file";
	}

	ata_cmd_request r{};
	r.r_command = 0x20;	/* READ SECTORS */
	r.r_head = WDSD_LBA;
	r.r_sector = 5;
	r.r_count = 1;
	r.r_st_bmask = WDCS_DRDY;
	r.r_st_pmask = WDCS_DRQ;
	r.timeout = 3000;
	r.flags = AT_READ | AT_POLL;
	r.data = in;
	r.bcount = 512;
	// The fill differs from the pattern at byte 0 (0xee against 0), so a read that transfers
	// nothing cannot pass the comparison.
	memset(in, 0xee, sizeof in);
	EXPECT_EQ(wdc_exec_command(&ch.ch_drive[0], &r), ATACMD_COMPLETE);
	EXPECT_EQ(memcmp(in, out, 512), 0);
}

TEST_F(Wdc, MissedInterruptCompletesThroughTheWatchdog)
{
	cable.add_disk(0);
	settle();
	ch.ch_drive[0].drive_flags = DRIVE_ATA;
	uint8_t buf[512];
	ata_cmd_request cmd{};
	cmd.r_command = WDCC_IDENTIFY;
	cmd.r_st_bmask = WDCS_DRDY;
	cmd.timeout = 3000;
	cmd.flags = AT_READ;
	cmd.data = buf;
	cmd.bcount = 512;
	/* Count the commands the drive has seen so the next one loses its interrupt. */
	ataparams p;
	ch.ch_drive[0].drive_flags = DRIVE_ATA;
	ASSERT_EQ(ata_get_params(&ch.ch_drive[0], AT_POLL, &p), CMD_OK);
	// The polled identify above was the drive's first command, so the interrupt-driven one below
	// is its second.
	cable.disk->faults().lost_irq = 2;
	EXPECT_EQ(wdc_exec_command(&ch.ch_drive[0], &cmd), ATACMD_QUEUED);
	EXPECT_EQ(interrupts(cmd), 0);
	vxhost::console_clear();
	wdctimeout(&ch);
	EXPECT_EQ(vxhost::console(), "cypide0:0:0: lost interrupt\n\ttype: ata tc_bcount: 512 tc_skip: 0\n");
	EXPECT_TRUE(cmd.flags & AT_DONE);
	EXPECT_TRUE(cmd.flags & AT_XFDONE);
	// The watchdog finds the drive ready with its data and finishes the command as a success; a
	// lost interrupt alone is no timeout error.
	EXPECT_EQ(cmd.flags & (AT_TIMEOU | AT_ERROR), 0);
	EXPECT_EQ(buf[54], 'O');

	vxhost::console_clear();
	// Nothing is active any more, so a second expiry has no command to finish and just reports
	// itself.
	wdctimeout(&ch);
	EXPECT_EQ(vxhost::console(), "cypide0:0: missing untimeout\n");
}

TEST_F(Wdc, ResetWithAnActiveAtapiCommand)
{
	cable.add_disk(0);
	cable.add_cd(1);
	settle();
	ch.ch_drive[0].drive_flags = DRIVE_ATA;
	ch.ch_drive[1].drive_flags = DRIVE_ATAPI;
	// The kill handler is a plain function pointer, so its lambda cannot capture; a static is what
	// it can reach. It outlives a run of the test, hence the clear.
	static std::vector<int> killed;
	killed.clear();
	ata_xfer *a = ata_get_xfer(ATAXF_NOSLEEP), *b = ata_get_xfer(ATAXF_NOSLEEP);
	for (ata_xfer *x : {a, b}) {
		// A start that does nothing keeps the first transfer active, so the second one waits in
		// the queue and the reset meets one of each.
		x->c_start = [](ata_channel *, ata_xfer *) {};
		x->c_kill_xfer = [](ata_channel *chp, ata_xfer *x, int why) {
			killed.push_back(why);
			ata_free_xfer(chp, x);
		};
	}
	a->c_drive = 1;
	a->c_flags = C_ATAPI;
	b->c_drive = 0;
	ata_exec_xfer(&ch, a);
	ata_exec_xfer(&ch, b);
	ASSERT_EQ(q.active_xfer, a);
	cable.trace = true;
	wdc_reset_channel(&ch, AT_RST_POLL);
	ASSERT_GE(cable.writes.size(), 4u);
	EXPECT_EQ(cable.writes[0].reg, 6u);
	EXPECT_EQ(cable.writes[0].v, 0xb0u);
	EXPECT_EQ(cable.writes[1].reg, 7u);
	EXPECT_EQ(cable.writes[1].v, 0x08u);	/* device reset to the ATAPI drive first */
	bool pulsed = false;
	// 0x0e is 0x08 with the soft reset bit 0x04 and the interrupt disable bit 0x02. The closing
	// write of 0x08 drops both, which releases the drives and lets them interrupt again.
	for (const Wr &w : cable.writes)
		pulsed |= w.reg == CTL && w.v == 0x0e;
	EXPECT_TRUE(pulsed);
	EXPECT_EQ(cable.writes.back().reg, CTL);
	EXPECT_EQ(cable.writes.back().v, 0x08u);
	// The active transfer and the queued one are both told KILL_RESET, and each is freed by its
	// own handler.
	EXPECT_EQ(killed, (std::vector<int>{KILL_RESET, KILL_RESET}));
	EXPECT_EQ(q.active_xfer, nullptr);
	EXPECT_EQ(q.queue_first, nullptr);
}

TEST_F(Wdc, ResetThatLosesADrive)
{
	cable.add_disk(0);
	settle();
	ch.ch_drive[0].drive_flags = DRIVE_ATA;
	cable.disk->faults().busy = 1;
	wdccommandshort(&ch, 0, WDCC_CHECK_PWR);
	cable.run_us(1000);
	vxhost::console_clear();
	EXPECT_EQ(wdc_reset_and_check(&ch, RESET_POLL), 1);
	EXPECT_EQ(vxhost::console(), "cypide0 channel 0: reset failed for drive 0\n");
	// A drive that fails the reset keeps its type flags.
	EXPECT_EQ(ch.ch_drive[0].drive_flags, DRIVE_ATA);
}

} // namespace

namespace {

/* A long wait at interrupt level freezes the queue and wakes the channel thread. */
TEST_F(Wdc, LongWaitAtInterruptLevelGoesToTheThread)
{
	cable.add_disk(0);
	settle();
	bus_space_write_1(&tag, 6, 0, 0xa0);
	// 1000 ms is 100 ticks, and flags of 0 give no leave to sleep. The result 1 says that the wait
	// was passed on, unlike the -1 of a timeout.
	EXPECT_EQ(wdcwait(&ch, WDCS_DRQ, WDCS_DRQ, 1000, 0), 1);
	EXPECT_EQ(q.queue_freeze, 1);
	ASSERT_EQ(vxhost::wakeups().size(), 1u);
	EXPECT_EQ(vxhost::wakeups()[0], &ch.ch_thread);
	EXPECT_TRUE(vxhost::sleeps().empty());
	try {
		wdcwait(&ch, WDCS_DRQ, WDCS_DRQ, 1000, 0);
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "wdcwait: queue_freeze");
	}
	// No channel thread runs here to thaw the queue, so the test does it before going on.
	q.queue_freeze = 0;

	/* The thread (or a caller allowed to sleep) waits tick by tick. */
	ch.ch_flags |= ATACH_TH_RUN;
	EXPECT_EQ(wdcwait(&ch, WDCS_DRQ, WDCS_DRQ, 50, 0), -1);
	// 50 ms is 5 ticks, one sleep for each.
	EXPECT_EQ(vxhost::sleeps().size(), 5u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "atapoll");
	EXPECT_EQ(q.queue_freeze, 0);
}

} // namespace

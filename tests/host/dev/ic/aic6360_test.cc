// The AIC-6360 core over the simulator's chip model and scripted SCSI disk targets: the
// probe, reads and writes through the FIFO, selection time-out, sense, the protocol edge
// cases (reselection during selection, a busy LUN, too much data either way, a DATA OUT
// cut short, a 9-byte message, a rejected INITIATOR DETECTED ERROR, parity on a message),
// the bounded waits and the abort that times out, and a seeded oracle of mixed traffic.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "aic_scsipi_fake.h"
#include "aic_target.h"
#include "sim/dev/aic6360.h"
#include "sim/dev/disk_image.h"
#include "sim/dev/scsi_bus.h"
#include "sim/dev/scsi_disk.h"

#include "dev/ic/aic6360reg.h"
#include "dev/ic/aic6360var.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "machine/bus.h"
#include "host.h"

using namespace vx;

namespace {

sim::Clock *g_clock;
sim::Aic6360 *g_chip;

uint8_t r1(void *, bus_space_handle_t, bus_size_t o)
{
	uint64_t v;
	g_chip->read((uint32_t)o, 1, v);
	return (uint8_t)v;
}
void w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v) { g_chip->write((uint32_t)o, 1, v); }
void rm1(void *, bus_space_handle_t, bus_size_t o, uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++) {
		uint64_t v;
		g_chip->read((uint32_t)o, 1, v);
		b[i] = (uint8_t)v;
	}
}
void wm1(void *, bus_space_handle_t, bus_size_t o, const uint8_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		g_chip->write((uint32_t)o, 1, b[i]);
}
void rm2(void *, bus_space_handle_t, bus_size_t o, uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++) {
		uint64_t v;
		g_chip->read((uint32_t)o, 2, v);
		b[i] = (uint16_t)v;
	}
}
void wm2(void *, bus_space_handle_t, bus_size_t o, const uint16_t *b, bus_size_t n)
{
	for (bus_size_t i = 0; i < n; i++)
		g_chip->write((uint32_t)o, 2, b[i]);
}

/* Callouts armed by the driver, by absolute simulated nanoseconds. */
struct Armed {
	uint64_t at;
	void (*fn)(void *);
	void *arg;
};
std::map<callout *, Armed> g_armed;
std::vector<scsipi_xfer *> &g_done = aicfake::done;
std::vector<scsipi_xfer_mode> &g_modes = aicfake::modes;
device g_child{};
int g_found = 0;


} // namespace

namespace vx {
void delay(unsigned int us) { g_clock->advance(g_clock->cycles_for_ns(1000ull * us)); }
void callout_init(struct callout *c) { ::memset(c, 0, sizeof(*c)); }
void callout_reset(struct callout *c, int ticks, void (*fn)(void *), void *arg)
{
	g_armed[c] = {g_clock->ns() + (uint64_t)ticks * 10000000ull, fn, arg};
	c->c_flags |= CALLOUT_PENDING;
}
void callout_stop(struct callout *c)
{
	g_armed.erase(c);
	c->c_flags &= ~CALLOUT_PENDING;
}
struct device *config_found_sm_loc(struct device *, const char *, const int *, void *,
    cfprint_t, cfsubmatch_loc_t)
{
	g_found++;
	return &g_child;
}
int config_detach(struct device *, int) { return 0; }
int config_deactivate(struct device *) { return 0; }
} // namespace vx

namespace {

struct Cmd {
	scsipi_xfer xs{};
	std::vector<uint8_t> data;
};

/* The driver on a chip model: the tag, the adapter record, peripherals, commands. */
class AicHarness : public ::testing::Test {
protected:
	sim::Clock clock;
	sim::Aic6360 *chipp = nullptr;
	bus_space_tag tag{};
	aic_softc sc{};
	scsipi_periph periph[8][8]{};
	std::vector<std::unique_ptr<Cmd>> cmds;

	void start(sim::Aic6360 *c)
	{
		chipp = c;
		vxhost::reset();
		g_clock = &clock;
		g_chip = c;
		g_armed.clear();
		g_done.clear();
		g_modes.clear();
		aic_debug = 0;
		aic_first_unit = nullptr;
		tag.bs_r_1 = r1;
		tag.bs_w_1 = w1;
		tag.bs_rm_1 = rm1;
		tag.bs_wm_1 = wm1;
		tag.bs_rm_2 = rm2;
		tag.bs_wm_2 = wm2;
		sc.sc_iot = &tag;
		sc.sc_ioh = 0;
		::strcpy(sc.sc_dev.dv_xname, "aic0");
		sc.sc_dev.dv_flags = DEV_ACTIVE;
		aicattach(&sc);
		for (int t = 0; t < 8; t++)
			for (int l = 0; l < 8; l++) {
				periph[t][l].periph_channel = &sc.sc_channel;
				periph[t][l].periph_target = t;
				periph[t][l].periph_lun = l;
			}
		vxhost::console_clear();
	}

	Cmd *make(int t, const std::vector<uint8_t> &cdb, size_t len, uint32_t flags,
	    int timeout = 10000, int lun = 0)
	{
		cmds.push_back(std::make_unique<Cmd>());
		Cmd *c = cmds.back().get();
		c->data.assign(len, 0xee);
		scsipi_xfer &xs = c->xs;
		xs.xs_periph = &periph[t][lun];
		::memcpy(xs.xs_cmdstore, cdb.data(), cdb.size());
		xs.xs_cmd = xs.xs_cmdstore;
		xs.xs_cmdlen = (int)cdb.size();
		xs.xs_data = len ? c->data.data() : nullptr;
		xs.xs_datalen = (int)len;
		xs.xs_control = flags;
		xs.xs_timeout = timeout;
		return c;
	}
	static std::vector<uint8_t> rw10(bool write, uint32_t lba, uint16_t n)
	{
		return {(uint8_t)(write ? 0x2a : 0x28), 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16),
		    (uint8_t)(lba >> 8), (uint8_t)lba, 0, (uint8_t)(n >> 8), (uint8_t)n, 0};
	}
	Cmd *read(int t, uint32_t lba, uint16_t n) { return make(t, rw10(false, lba, n), n * 512u, XS_CTL_DATA_IN); }
	Cmd *write(int t, uint32_t lba, std::vector<uint8_t> bytes)
	{
		Cmd *c = make(t, rw10(true, lba, (uint16_t)(bytes.size() / 512)), bytes.size(),
		    XS_CTL_DATA_OUT);
		c->data = bytes;
		c->xs.xs_data = c->data.data();
		return c;
	}
	void submit(Cmd *c) { aic_scsipi_request(&sc.sc_channel, ADAPTER_REQ_RUN_XFER, &c->xs); }

	/* Interrupts and time until every command given is done (or 60 s went by). */
	void run(const std::vector<Cmd *> &wait)
	{
		uint64_t limit = clock.ns() + 60000000000ull;
		auto all_done = [&] {
			for (Cmd *c : wait)
				if (!(c->xs.xs_status & XS_STS_DONE))
					return false;
			return true;
		};
		while (!all_done() && clock.ns() < limit) {
			uint64_t dummy;
			chipp->read(DMASTAT, 1, dummy);
			if (chipp->irq()) {
				aicintr(&sc);
				continue;
			}
			clock.advance(clock.cycles_for_ns(100000));
			for (auto it = g_armed.begin(); it != g_armed.end(); ++it) {
				if (it->second.at <= clock.ns()) {
					Armed a = it->second;
					it->first->c_flags &= ~CALLOUT_PENDING;
					g_armed.erase(it);
					a.fn(a.arg);
					break;
				}
			}
		}
	}
	int free_blocks()
	{
		int n = 0;
		for (auto *a = tailq_first(&sc.free_list); a; a = tailq_next(a, &aic_command_block::chain))
			n++;
		return n;
	}
	static std::vector<uint8_t> pattern(size_t n, uint32_t seed)
	{
		std::vector<uint8_t> v(n);
		std::mt19937 r(seed);
		for (auto &b : v)
			b = (uint8_t)r();
		return v;
	}
};

class Aic : public AicHarness {
protected:
	aictest::Targets bus{clock};
	sim::Aic6360 chip{clock, &bus};
	void SetUp() override { start(&chip); }
	std::vector<uint8_t> image(int t, uint32_t lba, uint32_t n)
	{
		auto &im = bus.disk[t].image;
		return std::vector<uint8_t>(im.begin() + lba * 512, im.begin() + (lba + n) * 512);
	}
};

TEST_F(Aic, ProbeFindsTheChipByItsStack)
{
	EXPECT_EQ(aic_find(&tag, 0), 1);
	chip.set_stack_broken(true);
	EXPECT_EQ(aic_find(&tag, 0), 0);
}

TEST_F(Aic, AttachSetsUpTheAdapterAndTheBus)
{
	EXPECT_EQ(sc.sc_adapter.adapt_openings, 8);
	EXPECT_EQ(sc.sc_adapter.adapt_max_periph, 1);
	EXPECT_EQ(sc.sc_channel.chan_id, 7);
	EXPECT_EQ(sc.sc_channel.chan_ntargets, 8);
	EXPECT_EQ(sc.sc_state, AIC_IDLE);
	EXPECT_EQ(free_blocks(), 8);
	EXPECT_EQ(sc.sc_child, &g_child);
	EXPECT_EQ(bus.bus_resets, 1);
	EXPECT_EQ(chip.last_written(BRSTCNTRL), 0xf1);
	EXPECT_EQ(chip.last_written(SCSIID), 0x70);
	EXPECT_EQ(chip.last_written(DMACNTRL0), INTEN);
}

TEST_F(Aic, ReadsAndWritesMoveTheBytesThroughTheFifo)
{
	bus.add(2, 64);
	/* Sizes around the 128-byte bursts and the 8-byte word threshold. */
	for (uint16_t blocks : {1, 3, 17}) {
		Cmd *r = read(2, 5, blocks);
		submit(r);
		run({r});
		ASSERT_EQ(r->xs.xs_error, XS_NOERROR) << blocks;
		EXPECT_EQ(r->xs.xs_resid, 0);
		EXPECT_EQ(r->data, image(2, 5, blocks)) << blocks;
		auto bytes = pattern(blocks * 512u, blocks);
		Cmd *w = write(2, 20, bytes);
		submit(w);
		run({w});
		ASSERT_EQ(w->xs.xs_error, XS_NOERROR);
		EXPECT_EQ(image(2, 20, blocks), bytes);
	}
	/* IDENTIFY with disconnect privilege for LUN 0 first. */
	EXPECT_EQ(bus.disk[2].msgout.at(0), 0xc0);
	EXPECT_EQ(free_blocks(), 8);
	EXPECT_EQ(sc.sc_tinfo[2].cmds, 6);
}

TEST_F(Aic, OddLengthsUseSingleBytes)
{
	bus.add(1, 4);
	/* INQUIRY of 5 and of 13 bytes: below and above the word threshold, odd. */
	for (uint8_t len : {5, 13, 36}) {
		Cmd *c = make(1, {0x12, 0, 0, 0, len, 0}, len, XS_CTL_DATA_IN);
		submit(c);
		run({c});
		ASSERT_EQ(c->xs.xs_error, XS_NOERROR);
		EXPECT_EQ(std::string((char *)c->data.data() + 8, len > 8 ? len - 8 : 0),
		    std::string("VORLIX  AIC TEST DISK   1.0 ").substr(0, len > 8 ? len - 8 : 0));
	}
}

TEST_F(Aic, AbsentTargetTimesOutInSelection)
{
	Cmd *c = make(4, {0, 0, 0, 0, 0, 0}, 0, 0);
	submit(c);
	run({c});
	EXPECT_EQ(c->xs.xs_error, XS_SELTIMEOUT);
	EXPECT_EQ(sc.sc_state, AIC_IDLE);
	EXPECT_EQ(free_blocks(), 8);
}

TEST_F(Aic, CheckConditionFetchesTheSense)
{
	auto &d = bus.add(3, 8);
	d.check_next = true;
	d.sense_key = 0x03;
	d.sense_asc = 0x11;
	Cmd *c = read(3, 0, 1);
	submit(c);
	run({c});
	EXPECT_EQ(c->xs.xs_error, XS_SENSE);
	EXPECT_EQ(c->xs.xs_scsi_status, SCSI_CHECK);
	EXPECT_EQ(c->xs.xs_sense.scsi_sense.flags & 0x0f, 0x03);
	EXPECT_EQ(c->xs.xs_sense.scsi_sense.asc, 0x11);
	ASSERT_EQ(d.cdbs.size(), 2u);
	EXPECT_EQ(d.cdbs[1], (std::vector<uint8_t>{0x03, 0, 0, 0, 32, 0}));
	EXPECT_EQ(sc.sc_tinfo[3].senses, 1);
}

TEST_F(Aic, BusyStatusIsNotASuccess)
{
	bus.add(3, 8).busy_next = true;
	Cmd *c = read(3, 0, 1);
	submit(c);
	run({c});
	EXPECT_EQ(c->xs.xs_error, XS_BUSY);
	EXPECT_EQ(c->xs.xs_scsi_status, 0x08);
}

TEST_F(Aic, DisconnectAndReselectionKeepTheDataPointer)
{
	auto &d = bus.add(0, 32);
	d.disconnect_every = 200;
	d.reselect_delay_ns = 300000;
	Cmd *r = read(0, 3, 4);
	submit(r);
	run({r});
	ASSERT_EQ(r->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(r->data, image(0, 3, 4));
	EXPECT_EQ(d.disconnects, 2048 / 200);
	EXPECT_EQ(d.reselections, d.disconnects);
	auto bytes = pattern(2048, 9);
	Cmd *w = write(0, 10, bytes);
	submit(w);
	run({w});
	ASSERT_EQ(w->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(image(0, 10, 4), bytes);
	EXPECT_EQ(sc.sc_tinfo[0].dconns, 2 * (2048 / 200));
}

TEST_F(Aic, SelectionLosingToAReselectionIsRetriedFirst)
{
	auto &d1 = bus.add(1, 8);
	bus.add(2, 8);
	bus.add(3, 8);
	d1.disconnect_every = 0;	/* disconnects before the data, reselects at once */
	d1.reselect_delay_ns = 0;
	Cmd *a = read(1, 1, 1);
	Cmd *b = read(2, 2, 1);
	Cmd *c = read(3, 3, 1);
	/* The second is selected while the first target reselects; it goes back to the
	 * head of the ready list, before the third. */
	aic_debug = AIC_SHOWMISC;
	submit(a);
	submit(b);
	submit(c);
	run({a, b, c});
	aic_debug = 0;
	EXPECT_NE(vxhost::console().find("backoff selector"), std::string::npos);
	for (Cmd *x : {a, b, c})
		EXPECT_EQ(x->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(b->data, image(2, 2, 1));
	EXPECT_EQ(bus.disk[2].cdbs.size(), 1u);
	EXPECT_EQ(d1.reselections, 1);
	ASSERT_EQ(g_done.size(), 3u);
	EXPECT_EQ(g_done[0], &a->xs);
	EXPECT_EQ(g_done[1], &b->xs);
	EXPECT_EQ(g_done[2], &c->xs);
}

TEST_F(Aic, SecondCommandForABusyLunWaitsOnTheReadyList)
{
	auto &d = bus.add(5, 8);
	d.disconnect_every = 0;
	d.reselect_delay_ns = 5000000;
	Cmd *a = read(5, 0, 1);
	Cmd *b = read(5, 1, 1);
	submit(a);
	submit(b);
	for (int i = 0; i < 100 && d.disconnects == 0; i++)
		if (chip.irq())
			aicintr(&sc);
	ASSERT_EQ(d.disconnects, 1);
	/* The first is disconnected; the second was not selected. */
	EXPECT_EQ(d.cdbs.size(), 1u);
	ASSERT_NE(tailq_first(&sc.ready_list), nullptr);
	EXPECT_EQ(tailq_first(&sc.ready_list)->xs, &b->xs);
	EXPECT_EQ(tailq_first(&sc.nexus_list)->xs, &a->xs);
	run({a, b});
	ASSERT_EQ(g_done.size(), 2u);
	EXPECT_EQ(g_done[0], &a->xs);
	EXPECT_EQ(g_done[1], &b->xs);
	EXPECT_EQ(b->data, image(5, 1, 1));
}

/* Targets that move more or fewer bytes than the command carries. */
TEST_F(Aic, DataBeyondTheCommandAndShortDataOut)
{
	struct Row {
		const char *name;
		bool write;
		int extra_in, extra_out, short_out;
		int resid;
	};
	const Row rows[] = {
	    {"read with 100 more bytes", false, 100, 0, -1, 0},
	    {"read with 300 more bytes", false, 300, 0, -1, 0},
	    {"write asked for 50 more", true, 0, 50, -1, 0},
	    {"write cut at 300", true, 0, 0, 300, 212},
	    {"write cut at 130", true, 0, 0, 130, 382},
	    {"write cut at 3", true, 0, 0, 3, 509},
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		auto &d = bus.add(6, 8);
		d.extra_in = row.extra_in;
		d.extra_out = row.extra_out;
		d.short_out = row.short_out;
		d.bucket_in = d.bucket_out = 0;
		auto bytes = pattern(512, 77);
		Cmd *c = row.write ? write(6, 2, bytes) : read(6, 2, 1);
		submit(c);
		run({c});
		ASSERT_EQ(c->xs.xs_error, XS_NOERROR);
		EXPECT_EQ(c->xs.xs_resid, row.resid);
		if (row.write && row.short_out < 0) {
			EXPECT_EQ(image(6, 2, 1), bytes);
		}
		if (!row.write) {
			EXPECT_EQ(c->data, image(6, 2, 1));
		}
		EXPECT_EQ(d.bucket_in, row.extra_in);
		EXPECT_EQ(d.bucket_out, row.extra_out);
		/* The bus is usable afterwards. */
		d.extra_in = d.extra_out = 0;
		d.short_out = -1;
		Cmd *again = read(6, 0, 1);
		submit(again);
		run({again});
		EXPECT_EQ(again->xs.xs_error, XS_NOERROR);
		EXPECT_EQ(again->data, image(6, 0, 1));
	}
}

TEST_F(Aic, FullFifoNeverOverrunsAShortBuffer)
{
	bus.add(6, 8);
	/* The target sends a whole block into a 200-byte buffer: the FIFO fills while only
	 * 72 bytes are still wanted. */
	Cmd *c = make(6, rw10(false, 1, 1), 256, XS_CTL_DATA_IN);
	c->xs.xs_datalen = 200;
	submit(c);
	run({c});
	ASSERT_EQ(c->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(c->xs.xs_resid, 0);
	auto want = image(6, 1, 1);
	EXPECT_TRUE(std::equal(c->data.begin(), c->data.begin() + 200, want.begin()));
	for (size_t i = 200; i < 256; i++)
		ASSERT_EQ(c->data[i], 0xee) << "written past the buffer at " << i;
}

TEST_F(Aic, NineByteMessageIsDroppedAndRejected)
{
	auto &d = bus.add(2, 4);
	d.msgin_next = {0x01, 0x07, 0x7f, 1, 2, 3, 4, 5, 6};
	Cmd *c = read(2, 0, 1);
	submit(c);
	run({c});
	EXPECT_EQ(c->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(c->data, image(2, 0, 1));
	/* IDENTIFY, then the REJECT after the ninth byte. */
	EXPECT_EQ(d.msgout, (std::vector<uint8_t>{0xc0, 0x07}));
	EXPECT_EQ(vxhost::console().find("unrecognized"), std::string::npos);
}

TEST_F(Aic, UnknownMessagesAreRejected)
{
	struct Row {
		std::vector<uint8_t> msg;
		const char *text;
	};
	const Row rows[] = {
	    {{0x01, 0x03, 0x01, 0x0c, 0x08}, "unrecognized MESSAGE EXTENDED; sending REJECT"},
	    {{0x0f}, "unrecognized MESSAGE; sending REJECT"},
	    {{0x23, 0x00}, "unrecognized MESSAGE; sending REJECT"},
	    {{0x08}, nullptr},
	};
	for (const Row &row : rows) {
		auto &d = bus.add(2, 4);
		d.msgout.clear();
		d.msgin_next = row.msg;
		vxhost::console_clear();
		Cmd *c = read(2, 0, 1);
		submit(c);
		run({c});
		EXPECT_EQ(c->xs.xs_error, XS_NOERROR);
		if (row.text) {
			EXPECT_NE(vxhost::console().find(row.text), std::string::npos);
			EXPECT_EQ(d.msgout, (std::vector<uint8_t>{0xc0, 0x07}));
		} else {
			EXPECT_EQ(d.msgout, (std::vector<uint8_t>{0xc0}));
		}
	}
}

TEST_F(Aic, RejectedInitiatorDetectedErrorLeadsToAbort)
{
	auto &d = bus.add(3, 4);
	d.parity_data_at = 10;
	d.reject_ide = true;
	Cmd *c = read(3, 0, 1);
	submit(c);
	run({c});
	EXPECT_NE(vxhost::console().find("aic0: SCSI bus parity error"), std::string::npos);
	EXPECT_EQ(d.msgout, (std::vector<uint8_t>{0xc0, 0x05, 0x06}));
	EXPECT_EQ(d.aborts, 1);
	EXPECT_EQ(c->xs.xs_error, XS_DRIVER_STUFFUP);
	EXPECT_EQ(sc.sc_state, AIC_IDLE);
}

TEST_F(Aic, ParityErrorInAMessageAsksForItAgain)
{
	auto &d = bus.add(3, 4);
	d.msgin_next = {0x08, 0x08};
	d.parity_msgin_at = 1;
	Cmd *c = read(3, 0, 1);
	submit(c);
	run({c});
	EXPECT_EQ(c->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(d.msgout, (std::vector<uint8_t>{0xc0, 0x09}));
	EXPECT_EQ(c->data, image(3, 0, 1));
}

TEST_F(Aic, TransferModeIsAlwaysAsynchronousNarrow)
{
	sc.sc_tinfo[4].flags = DO_SYNC | DO_WIDE;
	scsipi_xfer_mode xm = {4, PERIPH_CAP_SYNC | PERIPH_CAP_WIDE16, 25, 8};
	aic_scsipi_request(&sc.sc_channel, ADAPTER_REQ_SET_XFER_MODE, &xm);
	ASSERT_EQ(g_modes.size(), 1u);
	EXPECT_EQ(g_modes[0].xm_target, 4);
	EXPECT_EQ(g_modes[0].xm_mode, 0);
	EXPECT_EQ(g_modes[0].xm_period, 0);
	EXPECT_EQ(g_modes[0].xm_offset, 0);
	EXPECT_EQ(sc.sc_tinfo[4].flags, 0);
}

TEST_F(Aic, DriverDumpListsTargetsZeroToSix)
{
	sc.sc_tinfo[6].cmds = 3;
	sc.sc_tinfo[7].cmds = 9;
	aic_dump_driver(&sc);
	std::string out = vxhost::console();
	EXPECT_NE(out.find("tinfo0: 0 cmds 0 disconnects 0 timeouts 0 senses flags=0\n"),
	    std::string::npos);
	EXPECT_NE(out.find("tinfo6: 3 cmds 0 disconnects 0 timeouts 0 senses flags=0\n"),
	    std::string::npos);
	EXPECT_EQ(out.find("tinfo7"), std::string::npos);
	EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 9);
}

TEST_F(Aic, MinphysCutsAt64K)
{
	buf bp{};
	bp.b_bcount = 200000;
	aic_minphys(&bp);
	EXPECT_EQ(bp.b_bcount, 65536);
	bp.b_bcount = 4096;
	aic_minphys(&bp);
	EXPECT_EQ(bp.b_bcount, 4096);
}

TEST_F(Aic, InactiveDeviceFailsRequests)
{
	sc.sc_dev.dv_flags = 0;
	Cmd *c = read(1, 0, 1);
	submit(c);
	EXPECT_EQ(c->xs.xs_error, XS_DRIVER_STUFFUP);
	EXPECT_TRUE(c->xs.xs_status & XS_STS_DONE);
	EXPECT_EQ(aicintr(&sc), 0);
}

TEST_F(Aic, NinthRequestPanics)
{
	bus.add(1, 8).stuck_next = true;
	for (int i = 0; i < 8; i++)
		submit(read(1, 0, 1));
	EXPECT_THROW(submit(read(1, 0, 1)), vxhost::Panic);
	EXPECT_NE(vxhost::console().find("unable to allocate acb"), std::string::npos);
}

/* A target that stops asking in the middle of the data: the wait is bounded, the bus is
 * reset, the connected command times out and the disconnected one is reset. */
TEST_F(Aic, StalledDataPhaseResetsTheBus)
{
	auto &d0 = bus.add(0, 8);
	auto &d1 = bus.add(1, 8);
	d0.disconnect_every = 0;
	d0.reselect_delay_ns = 60000000000ull;
	Cmd *parked = read(0, 0, 1);
	submit(parked);
	for (int i = 0; i < 50 && d0.disconnects == 0; i++)
		if (chip.irq())
			aicintr(&sc);
	ASSERT_EQ(d0.disconnects, 1);
	d1.stall_after = 100;
	Cmd *c = read(1, 0, 1);
	submit(c);
	uint64_t t0 = clock.ns();
	run({c, parked});
	EXPECT_EQ(c->xs.xs_error, XS_TIMEOUT);
	EXPECT_EQ(parked->xs.xs_error, XS_RESET);
	EXPECT_NE(vxhost::console().find("aic0: SCSI bus hung; resetting"), std::string::npos);
	/* About one second of polls, not the command's ten-second time-out. */
	EXPECT_GE(clock.ns() - t0, 1000000000ull);
	EXPECT_LT(clock.ns() - t0, 3000000000ull);
	EXPECT_EQ(bus.bus_resets, 2);
	EXPECT_EQ(free_blocks(), 8);
	Cmd *again = read(1, 0, 1);
	submit(again);
	run({again});
	EXPECT_EQ(again->xs.xs_error, XS_NOERROR);
}

/* A target that holds the bus after selection and never asks for anything: the command
 * times out, the ABORT cannot go out, and the abort's own time-out resets the bus. */
TEST_F(Aic, AbortThatTimesOutResetsTheBus)
{
	bus.add(2, 8).stuck_next = true;
	Cmd *c = read(2, 0, 1);
	c->xs.xs_timeout = 500;
	submit(c);
	run({c});
	EXPECT_EQ(c->xs.xs_error, XS_TIMEOUT);
	std::string out = vxhost::console();
	EXPECT_NE(out.find("t2:0: timed out\n"), std::string::npos);
	EXPECT_NE(out.find("t2:0: timed out AGAIN\n"), std::string::npos);
	EXPECT_EQ(bus.bus_resets, 2);
	EXPECT_EQ(free_blocks(), 8);
	EXPECT_EQ(sc.sc_tinfo[2].touts, 1);
	Cmd *again = read(2, 1, 1);
	submit(again);
	run({again});
	EXPECT_EQ(again->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(again->data, image(2, 1, 1));
}

TEST_F(Aic, PolledCommandOnAStuckTargetReturns)
{
	bus.add(2, 8).stuck_next = true;
	Cmd *c = make(2, rw10(false, 0, 1), 512, XS_CTL_DATA_IN | XS_CTL_POLL, 300);
	submit(c);	/* returns: the abort's poll times out and resets the bus */
	EXPECT_TRUE(c->xs.xs_status & XS_STS_DONE);
	EXPECT_EQ(c->xs.xs_error, XS_TIMEOUT);
	Cmd *ok = make(2, rw10(false, 3, 1), 512, XS_CTL_DATA_IN | XS_CTL_POLL, 300);
	submit(ok);
	EXPECT_EQ(ok->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(ok->data, image(2, 3, 1));
}

TEST_F(Aic, BusResetFromOutsideFailsTheOutstandingCommands)
{
	auto &d = bus.add(0, 8);
	d.disconnect_every = 0;
	d.reselect_delay_ns = 60000000000ull;
	Cmd *parked = read(0, 0, 1);
	submit(parked);
	for (int i = 0; i < 50 && d.disconnects == 0; i++)
		if (chip.irq())
			aicintr(&sc);
	ASSERT_EQ(d.disconnects, 1);
	/* Reselection is armed in idle, so the reset's interrupt is seen. */
	bus.external_reset();
	run({parked});
	EXPECT_EQ(parked->xs.xs_error, XS_DRIVER_STUFFUP);
	EXPECT_NE(vxhost::console().find("aic0: SCSI bus reset\n"), std::string::npos);
}

/* A seeded mix of reads and writes on three targets, with disconnects, BUSY and CHECK
 * CONDITION: each command completes once, reads see the data a model of the disks has,
 * and the disks end as the model. */
TEST_F(Aic, OracleOfMixedTraffic)
{
	const int ids[] = {0, 1, 3};
	std::map<int, std::vector<uint8_t>> model;
	for (int t : ids)
		model[t] = bus.add(t, 64).image;
	std::mt19937 rng(20261230);
	std::map<scsipi_xfer *, int> seen;
	int completed = 0;
	for (int round = 0; round < 60; round++) {
		std::vector<Cmd *> batch;
		struct Pending {
			Cmd *c;
			int t;
			uint32_t lba;
			bool write;
			bool fault;
		};
		std::vector<Pending> pend;
		int n = 1 + (int)(rng() % 6);
		for (int i = 0; i < n; i++) {
			int t = ids[rng() % 3];
			auto &d = bus.disk[t];
			d.disconnect_every = (rng() % 3 == 0) ? -1 : (int)(rng() % 700);
			d.reselect_delay_ns = rng() % 2000000;
			uint32_t lba = rng() % 60;
			uint16_t blocks = (uint16_t)(1 + rng() % 4);
			bool w = rng() % 2;
			Cmd *c;
			if (w)
				c = write(t, lba, pattern(blocks * 512u, (uint32_t)rng()));
			else
				c = read(t, lba, blocks);
			pend.push_back({c, t, lba, w, false});
			batch.push_back(c);
		}
		/* A fault now and then on the first command of the batch's target. */
		int fault = (int)(rng() % 8);
		if (fault == 0)
			bus.disk[pend[0].t].busy_next = true;
		else if (fault == 1) {
			bus.disk[pend[0].t].check_next = true;
			bus.disk[pend[0].t].sense_key = 0x06;
		}
		/* Commands for one target run in the order given (one LUN), so the model
		 * applies them in that order. */
		for (auto &p : pend) {
			submit(p.c);
		}
		run(batch);
		/* The first command given is the first to reach its target: the faulted one. */
		for (auto &p : pend) {
			ASSERT_TRUE(p.c->xs.xs_status & XS_STS_DONE);
			uint32_t err = p.c->xs.xs_error;
			if (&p == &pend[0] && fault <= 1) {
				EXPECT_EQ(err, fault == 0 ? (uint32_t)XS_BUSY : (uint32_t)XS_SENSE);
				continue;
			}
			ASSERT_EQ(err, XS_NOERROR) << "round " << round;
			auto &m = model[p.t];
			size_t len = p.c->data.size();
			if (p.write)
				std::copy(p.c->data.begin(), p.c->data.end(), m.begin() + p.lba * 512);
			else
				EXPECT_TRUE(std::equal(p.c->data.begin(), p.c->data.end(),
				    m.begin() + p.lba * 512)) << "round " << round;
			(void)len;
		}
		for (scsipi_xfer *xs : g_done)
			seen[xs]++;
		completed += (int)g_done.size();
		g_done.clear();
		EXPECT_EQ(free_blocks(), 8);
	}
	for (auto &kv : seen)
		EXPECT_EQ(kv.second, 1);
	for (int t : ids)
		EXPECT_EQ(bus.disk[t].image, model[t]) << t;
	EXPECT_GT(completed, 100);
}

/* The driver on the chip attached to the simulator's SCSI bus with its disk targets. */
class AicOnBus : public AicHarness {
protected:
	static constexpr uint64_t kBlocks = 256;
	sim::ScsiBus scsi;
	sim::AicScsiPort port{scsi};
	sim::Aic6360 chip{clock, &port};
	std::vector<std::string> paths;
	std::map<int, std::shared_ptr<sim::DiskImage>> images;
	std::map<int, std::unique_ptr<sim::ScsiDisk>> disks;

	void SetUp() override
	{
		port.set_chip(&chip);
		start(&chip);
	}
	void TearDown() override
	{
		disks.clear();
		images.clear();
		for (auto &p : paths)
			::unlink(p.c_str());
	}
	sim::ScsiDisk &disk(int id)
	{
		char p[] = "/tmp/aic6360_test.XXXXXX";
		int fd = ::mkstemp(p);
		EXPECT_GE(fd, 0);
		std::vector<uint8_t> file(kBlocks * 512);
		for (size_t i = 0; i < file.size(); i++)
			file[i] = (uint8_t)(i * 13 + i / 512 + id);
		EXPECT_EQ(::write(fd, file.data(), file.size()), (ssize_t)file.size());
		::close(fd);
		paths.push_back(p);
		std::string err;
		images[id] = sim::DiskImage::open(p, false, false, err);
		disks[id] = std::make_unique<sim::ScsiDisk>(scsi, (unsigned)id, images[id]);
		return *disks[id];
	}
	std::vector<uint8_t> on_disk(int id, uint32_t lba, uint32_t n)
	{
		std::vector<uint8_t> b((size_t)n * 512);
		images[id]->read((uint64_t)lba * 512, b.data(), b.size());
		return b;
	}
};

TEST_F(AicOnBus, ReadsAndWritesWithDisconnects)
{
	auto &d = disk(3);
	for (uint32_t every : {0u, 100u, 700u}) {
		SCOPED_TRACE(every);
		d.set_disconnect_after(every);
		Cmd *r = read(3, 7, 5);
		submit(r);
		run({r});
		ASSERT_EQ(r->xs.xs_error, XS_NOERROR);
		EXPECT_EQ(r->data, on_disk(3, 7, 5));
		auto bytes = pattern(3 * 512, every);
		Cmd *w = write(3, 40, bytes);
		submit(w);
		run({w});
		ASSERT_EQ(w->xs.xs_error, XS_NOERROR);
		EXPECT_EQ(on_disk(3, 40, 3), bytes);
		if (every) {
			EXPECT_GT(d.disconnects(), 0u);
		}
	}
}

TEST_F(AicOnBus, TwoDisksInterleaveAndAnAbsentIdTimesOut)
{
	disk(0).set_disconnect_after(256);
	disk(1).set_disconnect_after(64);
	Cmd *a = read(0, 10, 8);
	Cmd *b = read(1, 20, 8);
	Cmd *c = read(4, 0, 1);
	submit(a);
	submit(b);
	submit(c);
	run({a, b, c});
	EXPECT_EQ(a->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(b->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(a->data, on_disk(0, 10, 8));
	EXPECT_EQ(b->data, on_disk(1, 20, 8));
	EXPECT_EQ(c->xs.xs_error, XS_SELTIMEOUT);
}

TEST_F(AicOnBus, FaultRows)
{
	auto &d = disk(2);
	d.arm_busy(1);
	Cmd *busy = read(2, 0, 1);
	submit(busy);
	run({busy});
	EXPECT_EQ(busy->xs.xs_error, XS_BUSY);

	d.arm_check(1, {0x03, 0x11, 0x00});
	Cmd *chk = read(2, 0, 1);
	submit(chk);
	run({chk});
	EXPECT_EQ(chk->xs.xs_error, XS_SENSE);
	EXPECT_EQ(chk->xs.xs_sense.scsi_sense.flags & 0x0f, 0x03);
	EXPECT_EQ(chk->xs.xs_sense.scsi_sense.asc, 0x11);

	/* Stuck in DATA IN: the bounded wait resets the bus and the command times out. */
	d.arm_stuck(1, sim::kScsiDataIn);
	Cmd *stuck = read(2, 0, 1);
	submit(stuck);
	run({stuck});
	EXPECT_EQ(stuck->xs.xs_error, XS_TIMEOUT);
	EXPECT_GE(scsi.resets(), 2u);

	Cmd *ok = read(2, 5, 2);
	submit(ok);
	run({ok});
	EXPECT_EQ(ok->xs.xs_error, XS_NOERROR);
	EXPECT_EQ(ok->data, on_disk(2, 5, 2));
	EXPECT_EQ(free_blocks(), 8);
}

} // namespace

// The EtherLink III core over the simulator's chip: a bus-space tag that calls the
// model, an interface above it whose input routine records every frame, delay() as the
// scripted clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host.h"
#include "mbuf_world.h"
#include "nic_fixture.h"
#include "dev/mii/mii_autoconf_fake.h"
#include "sim/dev/elink3.h"

#include "dev/ic/elink3reg.h"
#include "dev/ic/elink3var.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/systm.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"

using namespace vx;
using namespace nicfix;

namespace {
// Shutdown hooks established minus those disestablished. TearDown expects zero, so a hook that
// outlives ep_detach, or one removed twice, fails the test that did it.
int g_hooks;
} // namespace

namespace vx {
void *shutdownhook_establish(void (*)(void *), void *arg)
{
	g_hooks++;
	return arg;
}
void shutdownhook_disestablish(void *) { g_hooks--; }
} // namespace vx

namespace {

const uint8_t kMac[6] = {0x00, 0x60, 0x08, 0x0a, 0x0b, 0x0c};
// These counts run on from test to test within one process. A test that checks one must compare it
// with a value saved beforehand, as the filter test does with g_disables.
int g_enables, g_disables;
int hook_enable(struct ep_softc *) { return g_enables++, 0; }
void hook_disable(struct ep_softc *) { g_disables++; }

struct Ep : ::testing::Test {
	sim::Clock clock;
	std::unique_ptr<sim::Elink3> chip;
	Wire wire;
	bus_space_tag tag{};
	ep_softc sc{};
	// Bound to a member of sc, so a test may start over with sc = ep_softc{}: the assignment
	// rewrites the object in place and the reference stays good.
	struct ifnet &ifp = sc.sc_ethercom.ec_if;
	long mbufs_before = 0;

	void SetUp() override
	{
		mbw::start();
		// SetUp runs for each test, but a static initializer runs once per process, which keeps
		// callout_startup from being repeated.
		static bool once = (callout_startup(), true);
		(void)once;
		g_clock = &clock;
		nicfix::reset(8, false);
		tag.bs_r_1 = r1;
		tag.bs_r_2 = r2;
		tag.bs_w_1 = w1;
		tag.bs_w_2 = w2;
		tag.bs_rm_1 = rm1;
		tag.bs_rm_2 = rm2;
		tag.bs_wm_2 = wm2;
		mbufs_before = mbw::mbufs_in_use();
	}
	void TearDown() override
	{
		// A non-null chip means the interface is still attached. Tests that detach for themselves
		// end with chip.reset(), so that the stop and detach here do not run again on a cleared
		// softc.
		if (chip != nullptr) {
			epstop(&ifp, 1);
			ep_detach(&sc, 0);
		}
		while (mbuf *m = ifq_dequeue(&ifp.if_sendq))
			m_freem(m);
		EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before);
		EXPECT_EQ(g_hooks, 0);
		miifake::reset();
		g_dev = nullptr;
		g_clock = nullptr;
	}
	int attach(sim::Elink3::Config cfg = {}, uint16_t family = 0, uint32_t flags = 0,
	    const uint8_t *ea = kMac)
	{
		chip = std::make_unique<sim::Elink3>(clock, nullptr, cfg);
		chip->set_wire(&wire);
		chip->phy().set_connected(true);
		g_dev = chip.get();
		sc.sc_iot = &tag;
		sc.sc_ioh = 0;
		sc.bustype = ELINK_BUS_PCMCIA;
		sc.ep_flags = flags;
		sc.enable = hook_enable;
		sc.disable = hook_disable;
		std::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "ep0");
		sc.sc_dev.dv_flags = DEV_ACTIVE;
		list_init(&sc.sc_ethercom.eth_multi_list);
		// The bus tag, hooks, name and multicast list are filled in before this call because
		// epconfig works on the softc. The input routine and MTU follow it, so they have the last
		// word over whatever it set up.
		const int r = epconfig(&sc, family, ea);
		ifp.if_op_input = capture_input;
		ifp.if_stats.ifs_mtu = ETHERMTU;
		return r;
	}
	void up()
	{
		// The flag is set by hand and the ioctl makes the driver act on it. The ASSERT lines
		// return from up() alone, so the calling test goes on after a failure here.
		ifp.if_status_flags |= IFFL_UP;
		if_request ifr{};
		ASSERT_EQ(epioctl(&ifp, SIOCSIFFLAGS, &ifr), 0);
		ASSERT_TRUE(ifp.if_status_flags & IFFL_RUNNING);
	}
	void service()
	{
		for (int i = 0; i < 1000 && chip->irq_level(); i++)
			epintr(&sc);
	}
	void send(mbuf *m) { nicfix::send(ifp, m); }
};

TEST_F(Ep, PacketsInTheFifoWithLengthWordMarkerAndPad)
{
	attach();
	up();
	struct Row {
		std::vector<int> pieces;
		int lead;
	};
	// Odd leads and odd pieces take the byte, word-run, byte path through every mbuf.
	const Row rows[] = {{{61}, 0}, {{61}, 1}, {{1, 3, 57}, 1}, {{14, 33, 16}, 0}, {{100, 101}, 3}};
	for (size_t i = 0; i < std::size(rows); i++) {
		int total = 0;
		for (int p : rows[i].pieces)
			total += p;
		const Bytes data = frame(kBcast, (size_t)total, (uint32_t)i);
		send(chain(data, rows[i].pieces, rows[i].lead));
		ASSERT_EQ(chip->tx_raw().size(), i + 1);
		Bytes want = {(uint8_t)total, (uint8_t)(total >> 8), 0xff, 0xff};
		want.insert(want.end(), data.begin(), data.end());
		// The four header bytes do not change the remainder: 61 data bytes make 65, padded to 68,
		// and 201 make 205, padded to 208.
		while (want.size() % 4)
			want.push_back(0);
		EXPECT_EQ(chip->tx_raw()[i], want) << "row " << i;
		// Integer division: 61 bytes give 15 + 20 = 35. The 20 is the starting margin, which the
		// underrun test watches grow to 80.
		EXPECT_EQ(chip->start_threshold(), total / 4 + 20) << "row " << i;
	}
	// The 61-byte packet exactly as written: 61, 0xffff, 61 bytes, 3 zeros.
	EXPECT_EQ(chip->tx_raw()[0].size(), 68u);
	EXPECT_EQ(chip->tx_raw()[0][0], 61);
	EXPECT_EQ(chip->tx_raw()[0][65], 0);
	EXPECT_EQ(ifp.if_stats.ifs_out_packets, std::size(rows));
}

TEST_F(Ep, LargestPacketSentAndOneByteMoreDropped)
{
	attach();
	up();
	send(chain(frame(kBcast, 1516, 1), {200, 1316}));
	ASSERT_EQ(wire.frames.size(), 1u);
	EXPECT_EQ(wire.frames[0].size(), 1516u);
	// The oversize packet must leave the queue as well as count as an error; left at the head, it
	// would block what follows.
	send(chain(frame(kBcast, 1517, 2), {200, 1317}));
	EXPECT_EQ(wire.frames.size(), 1u);
	EXPECT_EQ(chip->tx_raw().size(), 1u);
	EXPECT_EQ(ifp.if_stats.ifs_out_errors, 1u);
	EXPECT_EQ(ifp.if_sendq.ifq_count, 0);
}

TEST_F(Ep, FullFifoWaitsForTheAvailableInterrupt)
{
	attach();
	up();
	// With the transmitter paused the first packet stays in the FIFO and the second finds too
	// little room. The driver leaves it queued, marks the interface busy and sets the threshold to
	// what it needs: 1001 bytes, 3 of padding and 4 of header, 1008 in all.
	chip->pause_tx(true);
	send(chain(frame(kBcast, 1500, 1), {1500}));
	const Bytes f = frame(kBcast, 1001, 2);
	send(chain(f, {1001}));
	EXPECT_EQ(chip->tx_raw().size(), 0u);
	EXPECT_TRUE(ifp.if_status_flags & IFFL_OUTPUT_BUSY);
	EXPECT_EQ(chip->avail_threshold(), 1001 + 3 + 4);
	EXPECT_EQ(ifp.if_sendq.ifq_count, 1);
	chip->pause_tx(false);
	service();
	ASSERT_EQ(wire.frames.size(), 2u);
	EXPECT_EQ(wire.frames[1], f);
	EXPECT_FALSE(ifp.if_status_flags & IFFL_OUTPUT_BUSY);
	EXPECT_EQ(chip->avail_threshold(), 0x7ff);
}

TEST_F(Ep, ThresholdReadBackChoosesTheUnit)
{
	sim::Elink3::Config c;
	c.dword_units = true;
	ASSERT_EQ(attach(c), 0);
	// A shift of 2 means the chip counts in units of four bytes, so the threshold of 400 stands
	// for 1600 bytes.
	EXPECT_EQ(sc.ep_pktlenshift, 2);
	EXPECT_EQ(chip->avail_threshold(), 400);
	EXPECT_EQ(chip->window(), 1u);
	EXPECT_EQ(sc.sc_flags & ELINK_ATTACHED, (uint32_t)ELINK_ATTACHED);
}

TEST_F(Ep, StationAddressFromTheEepromHighByteFirst)
{
	sim::Elink3::Config c;
	// Each word holds two address bytes, the high one first: 0x97a1 gives 97, a1. The null address
	// passed to attach() is what sends epconfig to the EEPROM.
	c.eeprom[0] = 0x0060;
	c.eeprom[1] = 0x97a1;
	c.eeprom[2] = 0xb2c3;
	ASSERT_EQ(attach(c, 0, 0, nullptr), 0);
	const uint8_t want[6] = {0x00, 0x60, 0x97, 0xa1, 0xb2, 0xc3};
	EXPECT_EQ(std::memcmp(sdl_lladdr(ifp.if_sadl), want, 6), 0);
	up();
	const auto st = chip->station();
	EXPECT_EQ(std::memcmp(st.data(), want, 6), 0);
	EXPECT_EQ(chip->resource_cfg(), 0x3f00);
}

// The top two bits of EEPROM word 8 select a default medium (0 for 10BASE-T, 1 for 10BASE5, 3 for
// 10BASE2) and the configuration word says which exist. With 0x3200 and 0x4000 the select is 1, so
// 10BASE5 is chosen and init writes 1 to the address configuration. With 0x0200 and 0xc000 the
// select is 3, but 10BASE2 is absent and 10BASE-T is taken.
TEST_F(Ep, MediaProbeDefaultsAndProgramming)
{
	struct Row {
		uint16_t avail;
		uint16_t word8;
		int want;		// selected media word
		uint16_t addr_sel;	// address configuration bits 15-14 after init
		bool coax;
	};
	const Row rows[] = {
		{0x1000, 0x0000, IFM_ETHER | IFM_10_2, 3, true},	// only 10BASE2: the EEPROM cannot pick another
		{0x3200, 0x4000, IFM_ETHER | IFM_10_5, 1, false},
		{0x3200, 0xc000, IFM_ETHER | IFM_10_2, 3, true},
		{0x3200, 0x8000, IFM_ETHER | IFM_10_T, 0, false},	// select 2 is no row: the first
		{0x0200, 0xc000, IFM_ETHER | IFM_10_T, 0, false},
	};
	for (size_t i = 0; i < std::size(rows); i++) {
		SCOPED_TRACE(i);
		sim::Elink3::Config c;
		c.config_ctrl = rows[i].avail;
		c.eeprom[8] = rows[i].word8;
		ASSERT_EQ(attach(c), 0);
		EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, rows[i].want);
		up();
		EXPECT_EQ(chip->address_cfg() >> 14, rows[i].addr_sel);
		EXPECT_EQ(chip->coax_started(), rows[i].coax);
		EXPECT_EQ(chip->media_type(), rows[i].want == (IFM_ETHER | IFM_10_T) ? 0x00c0 :
		    rows[i].want == (IFM_ETHER | IFM_10_5) ? 0x0008 : 0);
		EXPECT_EQ(chip->window(), 1u);
		epstop(&ifp, 1);
		ep_detach(&sc, 0);
		sc = ep_softc{};
	}
	chip.reset();
}

TEST_F(Ep, NoMediaMeansInterfaceDisabledInWindowOne)
{
	sim::Elink3::Config c;
	c.config_ctrl = 0;
	ASSERT_EQ(attach(c), 0);
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_NONE);
	up();
	EXPECT_EQ(chip->window(), 1u);
	EXPECT_TRUE(chip->rx_enabled());
}

TEST_F(Ep, UnderrunsRaiseTheStartThreshold)
{
	attach();
	up();
	int underruns = 0;
	for (int i = 0; i < 100; i++) {
		if (i == 10 || i == 40 || i == 90) {
			// Fails the packet sent next, so 3 of the 100 do not reach the wire and 97 do. Over
			// the three the margin goes from 20 to 80.
			chip->fail_next_tx(0x10);
			underruns++;
		}
		send(chain(frame(kBcast, 200, (uint32_t)i), {200}));
		service();
	}
	EXPECT_EQ(sc.tx_start_thresh, 80);
	EXPECT_EQ(ifp.if_stats.ifs_out_errors, 3u);
	EXPECT_EQ(wire.frames.size(), 97u);
	// The threshold survives the resets and goes into every later start command.
	send(chain(frame(kBcast, 400, 7), {400}));
	EXPECT_EQ(chip->start_threshold(), 400 / 4 + 80);
	// Jabber resets without growing it; 16 collisions re-enable the transmitter.
	chip->fail_next_tx(0x20);
	send(chain(frame(kBcast, 64, 8), {64}));
	service();
	EXPECT_EQ(sc.tx_start_thresh, 80);
	EXPECT_EQ(ifp.if_stats.ifs_out_errors, 4u);
	chip->fail_next_tx(0x08);
	send(chain(frame(kBcast, 64, 9), {64}));
	service();
	EXPECT_EQ(ifp.if_stats.ifs_collisions, 1u);
	EXPECT_TRUE(chip->tx_enabled());
	send(chain(frame(kBcast, 64, 10), {64}));
	EXPECT_EQ(wire.frames.back(), frame(kBcast, 64, 10));
}

TEST_F(Ep, ReceivedFramesErrorsAndLyingLengths)
{
	attach();
	up();
	const Bytes a = frame(kMac, 60, 1), b = frame(kBcast, 1514, 2), c = frame(kMac, 201, 3);
	ASSERT_TRUE(chip->receive(a.data(), a.size()));
	ASSERT_TRUE(chip->receive(b.data(), b.size()));
	ASSERT_TRUE(chip->receive(c.data(), c.size()));
	service();
	ASSERT_EQ(g_input.size(), 3u);
	EXPECT_EQ(g_input[0], a);
	EXPECT_EQ(g_input[1], b);
	EXPECT_EQ(g_input[2], c);
	EXPECT_EQ(g_fault, "");
	EXPECT_EQ(ifp.if_stats.ifs_in_packets, 3u);

	// An error frame, a length below a header, and one claiming the 11-bit maximum.
	const Bytes junk(64, 0x5a);
	chip->receive_raw(ERR_RX | ERR_RX_CRC | 64, junk.data(), junk.size());
	service();
	chip->receive_raw(10, junk.data(), junk.size());
	service();
	EXPECT_EQ(ifp.if_stats.ifs_in_errors, 2u);
	EXPECT_EQ(chip->rx_queued(), 0u);
	// The status word claims 2047 bytes but 64 are there. The driver takes the length at its word,
	// and reads past the data give zeros, hence 0x5a at index 63 and 0 at index 64.
	chip->receive_raw(0x7ff, junk.data(), junk.size());
	service();
	ASSERT_EQ(g_input.size(), 4u);
	ASSERT_EQ(g_input[3].size(), 2047u);	// malloc-backed: past a cluster
	EXPECT_EQ(g_input[3][63], 0x5a);
	EXPECT_EQ(g_input[3][64], 0);
	EXPECT_EQ(g_fault, "");
}

TEST_F(Ep, FilterFollowsMulticastAndPromiscuousFlags)
{
	attach();
	up();
	EXPECT_EQ(chip->rx_filter(), 0x07);	// station, broadcast, every group
	ifp.if_status_flags |= IFFL_PROMISC;
	if_request ifr{};
	ASSERT_EQ(epioctl(&ifp, SIOCSIFFLAGS, &ifr), 0);
	EXPECT_EQ(chip->rx_filter(), 0x0f);
	// Addressed to neither the station nor broadcast, so the chip accepts it because of the 0x08
	// that promiscuous mode added to the filter.
	const Bytes other = frame((const uint8_t *)"\x00\x11\x22\x33\x44\x55", 80, 4);
	ASSERT_TRUE(chip->receive(other.data(), other.size()));
	service();
	ASSERT_EQ(g_input.size(), 1u);
	const int disables = g_disables;
	epstop(&ifp, 1);
	EXPECT_EQ(g_disables, disables + 1);
	// The stop with its disable argument set turned the card off, and a multicast request on a
	// disabled card is refused.
	EXPECT_EQ(epioctl(&ifp, SIOCADDMULTI, &ifr), EIO);
}

TEST_F(Ep, RoadRunnerWithItsPhy)
{
	sim::Elink3::Config c;
	c.family = 3;
	ASSERT_EQ(attach(c, ELINK_CHIPSET_ROADRUNNER, ELINK_FLAGS_MII), 0);
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_AUTO);
	up();
	EXPECT_EQ((chip->internal_hi() >> 4) & 7, 6);
	const Bytes a = frame(kMac, 100, 5);
	ASSERT_TRUE(chip->receive(a.data(), a.size()));
	service();
	ASSERT_EQ(g_input.size(), 1u);
	EXPECT_EQ(g_input[0], a);
	send(chain(frame(kBcast, 61, 6), {61}));
	ASSERT_EQ(wire.frames.size(), 1u);
	EXPECT_EQ(wire.frames[0], frame(kBcast, 61, 6));
}

// Random frames both ways with a transmitter that stalls and a receive FIFO that fills.
TEST_F(Ep, TrafficOracle)
{
	// Fixed seeds make a failing run repeatable. Of eight equally likely draws, three queue a
	// packet, three offer a received frame, one pauses or resumes the transmitter and one services
	// interrupts.
	for (uint32_t seed = 1; seed <= 4; seed++) {
		SCOPED_TRACE(seed);
		std::mt19937 rng(seed);
		sim::Elink3::Config c;
		// Too small for two full-size frames (2 x 1514 = 3028), so the chip can refuse part of a
		// burst. Refused frames are left out of accepted.
		c.rx_fifo = 3000;
		ASSERT_EQ(attach(c), 0);
		up();
		wire.frames.clear();
		g_input.clear();
		std::vector<Bytes> sent, accepted;
		for (int step = 0; step < 300; step++) {
			const int what = (int)(rng() % 8);
			if (what < 3) {
				const size_t len = 60 + rng() % 1455;
				const Bytes f = frame(kBcast, len, rng());
				std::vector<int> pieces;
				for (size_t left = len; left > 0;) {
					const size_t p = std::min(left, (size_t)(1 + rng() % 700));
					pieces.push_back((int)p);
					left -= p;
				}
				sent.push_back(f);
				ifq_enqueue(&ifp.if_sendq, chain(f, pieces, (int)(rng() % 4)));
				if (rng() % 2)
					ifp.if_op_start(&ifp);
			} else if (what < 6) {
				const size_t len = 60 + rng() % 1455;
				const Bytes f = frame(rng() % 2 ? kMac : kBcast, len, rng());
				if (chip->receive(f.data(), f.size()))
					accepted.push_back(f);
			} else if (what == 6) {
				chip->pause_tx(rng() % 3 == 0);
			} else {
				service();
			}
		}
		// A stalled transmitter may still hold packets, so it is resumed and the queue worked off
		// before the comparison. Both directions must then match exactly, in content and order.
		chip->pause_tx(false);
		for (int i = 0; i < 50; i++) {
			ifp.if_op_start(&ifp);
			service();
		}
		EXPECT_EQ(wire.frames, sent);
		EXPECT_EQ(g_input, accepted);
		EXPECT_EQ(ifp.if_stats.ifs_in_errors, 0u);
		EXPECT_EQ(g_fault, "");
		EXPECT_EQ(ifp.if_sendq.ifq_count, 0);
		epstop(&ifp, 1);
		ep_detach(&sc, 0);
		sc = ep_softc{};
	}
	chip.reset();
}

} // namespace

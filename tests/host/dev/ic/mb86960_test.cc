// The MB86960 core over the simulator's chip: a bus-space tag that calls the model, an
// interface above it whose input routine records every frame, delay() as the clock.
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
#include "sim/dev/mb86960.h"

#include "dev/ic/mb86960reg.h"
#include "dev/ic/mb86960var.h"
#include "kern/device.h"
#include "kern/systm.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"

using namespace vx;
using namespace nicfix;

namespace {

const uint8_t kMac[6] = {0x00, 0x00, 0x0e, 0x11, 0x22, 0x33};

struct Fe : ::testing::Test {
	sim::Clock clock;
	std::unique_ptr<sim::Mb86960> fe;
	Wire wire;
	bus_space_tag tag{};
	mb86960_softc sc{};
	struct cfdata cf{};
	struct ifnet &ifp = sc.sc_ec.ec_if;

	void SetUp() override
	{
		mbw::start();
		nicfix::reset(4, false);
		tag.bs_r_1 = r1;
		tag.bs_r_2 = r2;
		tag.bs_w_1 = w1;
		tag.bs_w_2 = w2;
		tag.bs_rm_1 = rm1;
		tag.bs_rm_2 = rm2;
		tag.bs_wm_1 = wm1;
		tag.bs_wm_2 = wm2;
		tag.bs_wr_1 = wr1;
	}
	void TearDown() override
	{
		// Runs even where no attach succeeded or the test has detached already, so mb86960_detach
		// must accept a softc in that state.
		mb86960_detach(&sc);
		while (mbuf *m = ifq_dequeue(&ifp.if_sendq))
			m_freem(m);
		g_dev = nullptr;
	}
	void attach(uint32_t flags = 0, int cf_flags = 0)
	{
		fe = std::make_unique<sim::Mb86960>(clock, nullptr, (flags & FE_FLAGS_SBW_BYTE) == 0);
		fe->set_wire(&wire);
		g_dev = fe.get();
		sc.sc_bst = &tag;
		sc.sc_flags = flags;
		std::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "fe0");
		sc.sc_dev.dv_flags = DEV_ACTIVE;
		cf.cf_flags = cf_flags;
		sc.sc_dev.dv_cfdata = &cf;
		list_init(&sc.sc_ec.eth_multi_list);
		// The station address goes in with the first stage, and mb86960_config has to follow it.
		// The input routine is set after both, so that it replaces whatever they installed.
		mb86960_attach(&sc, kMac);
		mb86960_config(&sc, nullptr, 0, 0);
		ifp.if_op_input = capture_input;
		ifp.if_stats.ifs_mtu = ETHERMTU;
	}
	int set_flags(uint16_t set, uint16_t clear = 0)
	{
		// clear is applied last, so a bit named in both arguments ends up off. The cast undoes the
		// promotion to int.
		ifp.if_status_flags = (uint16_t)((ifp.if_status_flags | set) & ~clear);
		if_request ifr{};
		return mb86960_ioctl(&ifp, SIOCSIFFLAGS, &ifr);
	}
	void up() { ASSERT_EQ(set_flags(IFFL_UP), 0); }
	void service()
	{
		for (int i = 0; i < 1000 && fe->irq_level(); i++)
			mb86960_intr(&sc);
	}
	void send(mbuf *m) { nicfix::send(ifp, m); }
};

// Bits 3-2 of DLCR6 give the buffer size: 0x5a has 10 for 4096, 0x5c has 11 for 8192, 0x54 has 01
// for 2048. With 0x80 in cf_flags the remaining bits replace the default value, and a size of 00
// is raised to 01, so 0x50 becomes 0x54. The byte-wide flag adds 0x20 to the default and the 150ns
// flag takes 0x40 away.
TEST_F(Fe, TwoStageAttachAndBufferSize)
{
	struct Row {
		uint32_t flags;
		int cf_flags;
		uint8_t dlcr6;
		int size;
	} rows[] = {
	    {0, 0, 0x5a, 4096}, {FE_FLAGS_SBW_BYTE, 0, 0x7a, 4096},
	    {FE_FLAGS_SRAM_150ns, 0, 0x1a, 4096}, {0, 0x80 | 0x5c, 0x5c, 8192},
	    {0, 0x80 | 0x50, 0x54, 2048},	// 00 is taken as 2 KB
	};
	for (const Row &r : rows) {
		vxhost::console_clear();
		attach(r.flags, r.cf_flags);
		EXPECT_EQ(sc.proto_dlcr6, r.dlcr6) << r.cf_flags;
		EXPECT_EQ(sc.txb_size, r.size) << r.cf_flags;
		EXPECT_EQ(vxhost::console(), "fe0: Ethernet address 00:00:0e:11:22:33\n");
		mb86960_detach(&sc);
		sc = mb86960_softc{};
	}
	attach();
	up();
	EXPECT_EQ(fe->dlcr(2), 0x82);
	EXPECT_EQ(fe->dlcr(3), 0x8f);
	EXPECT_EQ(fe->dlcr(5) & 3, 0x02);
}

TEST_F(Fe, NoStationAddressPanics)
{
	fe = std::make_unique<sim::Mb86960>(clock, nullptr);
	g_dev = fe.get();
	sc.sc_bst = &tag;
	std::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "fe0");
	vxhost::console_clear();
	// The panic arrives here as a C++ exception. The message is compared as a prefix (rfind at
	// position 0), which leaves room for text printed after it.
	EXPECT_THROW(mb86960_attach(&sc, nullptr), vxhost::Panic);
	EXPECT_EQ(vxhost::console().rfind("fe0: ethernet address shouldn't be NULL\n", 0), 0u);
}

TEST_F(Fe, PacketsInTheBufferAndBatches)
{
	attach();
	up();
	send(chain(frame(kBcast, 40, 1), {40}));
	ASSERT_EQ(wire.frames.size(), 1u);
	const Bytes &batch = fe->last_batch();
	// Two length bytes and 60 of packet: data at 2 to 41, padding at 42 to 61. The padding has to
	// be written as zeros, or leftovers from an older packet in the buffer could go out with it.
	ASSERT_EQ(batch.size(), 62u);
	EXPECT_EQ(batch[0] | batch[1] << 8, 60);	// length word 60 for 40 bytes
	for (size_t i = 42; i < 62; i++)
		EXPECT_EQ(batch[i], 0) << i;
	Bytes want = frame(kBcast, 40, 1);
	want.resize(60, 0);
	EXPECT_EQ(wire.frames[0], want);

	// While that batch is on the wire, the next packets collect and go out on one command.
	const uint64_t sends = fe->sends();
	for (int i = 0; i < 2; i++)
		send(chain(frame(kBcast, 101 + i, 2 + (uint32_t)i), {1, 3, 2, 95 + i}, 1));
	EXPECT_EQ(sc.txb_count, 2);
	EXPECT_EQ(fe->sends(), sends);
	service();
	EXPECT_EQ(fe->sends(), sends + 1);
	ASSERT_EQ(wire.frames.size(), 3u);
	EXPECT_EQ(wire.frames[1], frame(kBcast, 101, 2));
	EXPECT_EQ(wire.frames[2], frame(kBcast, 102, 3));
	service();
	EXPECT_EQ(ifp.if_stats.ifs_out_packets, 3u);

	vxhost::console_clear();
	// 10 bytes is less than the 14-byte Ethernet header and 1515 is one over the largest frame.
	// Both are dropped with an output error and a console line.
	send(chain(frame(kBcast, 10, 9), {10}));
	send(chain(frame(kBcast, 1515, 9), {1000, 515}));
	EXPECT_EQ(vxhost::console(), "fe0: got a partial packet (10 bytes) to send\n"
				     "fe0: got a big packet (1515 bytes) to send\n");
	EXPECT_EQ(ifp.if_stats.ifs_out_errors, 2u);
}

TEST_F(Fe, TwoKilobytesHoldOneFullFrame)
{
	attach(0, 0x80 | 0x54);
	up();
	for (int i = 0; i < 3; i++)
		ifq_enqueue(&ifp.if_sendq, chain(frame(kBcast, 1514, (uint32_t)i), {1000, 514}));
	// A packet takes 2 length bytes and 1514 of data, 1516 in all, so two would need 3032 of a
	// 2048-byte buffer. The first goes on the wire, the second fills the other buffer, and the
	// third stays on the queue.
	ifp.if_op_start(&ifp);
	EXPECT_EQ(wire.frames.size(), 1u);
	EXPECT_EQ(sc.txb_count, 1);	// the second waits in the buffer: no room for a third
	EXPECT_TRUE(ifp.if_status_flags & IFFL_OUTPUT_BUSY);
	EXPECT_LE(fe->tx_fill_peak(), 2048u);
	service();
	service();
	EXPECT_EQ(wire.frames.size(), 3u);
	EXPECT_LE(fe->tx_fill_peak(), 2048u);
}

TEST_F(Fe, SixteenCollisionsDropOnePacket)
{
	attach();
	up();
	send(chain(frame(kBcast, 60, 1), {60}));	// batch of one on the wire
	for (int i = 0; i < 3; i++)
		send(chain(frame(kBcast, 70 + i, 10 + (uint32_t)i), {70 + i}));
	// The 60-byte packet is on the wire alone, with 70, 71 and 72 gathered behind it. The abort
	// costs one of those three, and the batch must carry on to its last packet: four queued, one
	// error, three on the wire.
	fe->abort_next_tx(1);
	service();
	EXPECT_EQ(ifp.if_stats.ifs_collisions, 16u);
	EXPECT_EQ(ifp.if_stats.ifs_out_errors, 1u);
	ASSERT_EQ(wire.frames.size(), 3u);
	EXPECT_EQ(wire.frames[2], frame(kBcast, 72, 12));
	EXPECT_EQ(ifp.if_stats.ifs_out_packets, 3u);
	EXPECT_EQ(sc.txb_sched, 0);
	EXPECT_FALSE(ifp.if_status_flags & IFFL_OUTPUT_BUSY);
	fe->set_collisions(3);
	send(chain(frame(kBcast, 60, 20), {60}));
	service();
	EXPECT_EQ(ifp.if_stats.ifs_collisions, 19u);
}

TEST_F(Fe, ReceivedPacketsBadOnesAndPromiscuous)
{
	attach();
	up();
	for (size_t len : {60u, 61u, 198u, 199u, 1514u}) {
		Bytes f = frame(kMac, len, (uint32_t)len);
		ASSERT_TRUE(fe->receive(f.data(), f.size()));
		service();
		ASSERT_FALSE(g_input.empty());
		EXPECT_EQ(g_input.back(), f) << len;
	}
	EXPECT_EQ(g_fault, "");
	EXPECT_EQ(ifp.if_stats.ifs_in_packets, 5u);
	Bytes bad = frame(kMac, 80, 1);
	// The last argument gives the frame a bad receive status. Normally the driver drops it and
	// counts an input error; in promiscuous mode, further down, it passes the same frame up.
	ASSERT_TRUE(fe->receive(bad.data(), bad.size(), 0x02));
	service();
	EXPECT_EQ(g_input.size(), 5u);
	EXPECT_EQ(ifp.if_stats.ifs_in_errors, 1u);
	ASSERT_EQ(set_flags(IFFL_PROMISC), 0);
	EXPECT_EQ(fe->dlcr(5) & 3, 0x03);
	ASSERT_TRUE(fe->receive(bad.data(), bad.size(), 0x02));
	service();
	ASSERT_EQ(g_input.size(), 6u);	// delivered in promiscuous mode
	EXPECT_EQ(g_input.back(), bad);
}

TEST_F(Fe, MulticastLoadWaitsForTheTransmitter)
{
	attach();
	up();
	send(chain(frame(kBcast, 60, 1), {60}));
	EXPECT_EQ(sc.txb_sched, 1);	// not yet reported
	if_request ifr{};
	ifr.ifr_u.ifru_addr.sa_len = 16;
	// An AF_UNSPEC address carries the raw Ethernet address in sa_data. This group hashes to bit
	// 54, which is byte 6, bit 6, value 0x40.
	ifr.ifr_u.ifru_addr.sa_family = AF_UNSPEC;
	const uint8_t grp[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};	// bit 54
	std::memcpy(ifr.ifr_u.ifru_addr.sa_data, grp, 6);
	ASSERT_EQ(mb86960_ioctl(&ifp, SIOCADDMULTI, &ifr), 0);
	EXPECT_EQ(sc.filter[54 / 8], 1 << (54 % 8));
	EXPECT_EQ(sc.filter_change, 1);
	for (uint8_t b : fe->mar())
		EXPECT_EQ(b, 0);	// not loaded yet
	send(chain(frame(kBcast, 60, 2), {60}));
	// With a filter change pending the driver holds back output, so that the transmitter goes idle
	// and the filter can be loaded. Packets started meanwhile could put the load off again and
	// again.
	EXPECT_EQ(wire.frames.size(), 1u);	// output waits for the load
	EXPECT_EQ(ifp.if_sendq.ifq_count, 1);	// not even copied into the buffer
	EXPECT_EQ(sc.txb_count, 0);
	service();
	EXPECT_EQ(fe->mar()[54 / 8], 1 << (54 % 8));
	EXPECT_EQ(sc.filter_change, 0);
	service();
	EXPECT_EQ(wire.frames.size(), 2u);
	Bytes joined = frame(grp, 80, 3);
	EXPECT_TRUE(fe->receive(joined.data(), joined.size()));
	const uint8_t other[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
	Bytes stranger = frame(other, 80, 4);
	// This frame may pass if its address hashes to the joined group's bit, so the expected result
	// is computed instead of assumed.
	EXPECT_EQ(fe->receive(stranger.data(), stranger.size()),
	    sim::Mb86960::hash_index(other) == 54);
}

TEST_F(Fe, TrafficOracle)
{
	for (uint32_t seed : {1u, 2u}) {
		SCOPED_TRACE(seed);
		sc = mb86960_softc{};
		wire.frames.clear();
		g_input.clear();
		attach(seed == 2 ? FE_FLAGS_SBW_BYTE : 0);
		up();
		std::mt19937 rng(seed);
		// The engine's output is fixed by the C++ standard but the distribution's mapping is not,
		// so a seed gives the same run only with the same standard library.
		auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
		std::vector<Bytes> sent, accepted;
		for (int step = 0; step < 300; step++) {
			for (int i = pick(0, 2); i > 0; i--) {
				const int len = pick(0, 9) == 0 ? pick(14, 59) : pick(60, 1514);
				Bytes p = frame(kBcast, (size_t)len, rng());
				const std::vector<int> pieces = random_pieces(rng, len, 700, 10);
				ifq_enqueue(&ifp.if_sendq, chain(p, pieces, pick(0, 1)));
				// The mbuf chain was built from the unpadded bytes. The copy kept for comparison
				// is grown to 60, because a packet of 14 to 59 bytes must appear on the wire with
				// zero padding.
				p.resize(std::max<size_t>(p.size(), 60), 0);
				sent.push_back(p);
			}
			ifp.if_op_start(&ifp);
			for (int i = pick(0, 3); i > 0; i--) {
				Bytes f = frame(pick(0, 4) ? kMac : kBcast, (size_t)pick(60, 1514), rng());
				if (fe->receive(f.data(), f.size()))
					accepted.push_back(f);
			}
			// Servicing about one step in eight lets received frames pile up until the chip misses
			// some, which the check on missed() insists on. Frames the chip refused are not in
			// accepted.
			if (pick(0, 7) == 0)
				service();
		}
		for (int i = 0; i < 100 && (ifp.if_sendq.ifq_count > 0 || fe->irq_level()); i++) {
			service();
			ifp.if_op_start(&ifp);
		}
		EXPECT_EQ(ifp.if_sendq.ifq_count, 0);
		EXPECT_TRUE(wire.frames == sent);
		EXPECT_EQ(wire.frames.size(), sent.size());
		EXPECT_EQ(ifp.if_stats.ifs_out_packets, sent.size());
		EXPECT_TRUE(g_input == accepted);
		EXPECT_EQ(g_input.size(), accepted.size());
		EXPECT_GT(fe->missed(), 0u) << "the bursts never filled the buffer";
		EXPECT_LE(fe->tx_fill_peak(), (size_t)sc.txb_size);
		EXPECT_EQ(g_fault, "");
		mb86960_detach(&sc);
		// TearDown detaches once more; with the state flags cleared it finds none set from this
		// run.
		sc.sc_stat = 0;
	}
}

} // namespace

// The DP8390 core and its NE2000 front end over the simulator's NE2000-class card: the
// card reached through a bus-space tag that calls the model, an interface above it whose
// input routine records every frame, and delay() as the scripted clock.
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
#include "sim/dev/ne2000.h"

#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000reg.h"
#include "dev/ic/ne2000var.h"
#include "kern/systm.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"

using namespace vx;
using Variant = sim::Ne2000::Variant;
using namespace nicfix;

namespace {

const uint8_t kMac[6] = {0x00, 0x40, 0x05, 0x12, 0x34, 0x56};

struct Ne : ::testing::Test {
	sim::Clock clock;
	std::unique_ptr<sim::Ne2000> nic;
	Wire wire;
	bus_space_tag tag{};
	ne2000_softc nsc{};
	// This and ifp refer into nsc, so tests can start over with nsc = ne2000_softc{}: the object
	// is rewritten in place and both references stay good.
	dp8390_softc &sc = nsc.sc_dp8390;
	struct ifnet &ifp = nsc.sc_dp8390.sc_ec.ec_if;
	long mbufs_before = 0;
	// Set while a detach is owed. TearDown detaches if it is true, so a test that detaches for
	// itself has to clear it.
	bool attached = false;

	void SetUp() override
	{
		mbw::start();
		g_clock = &clock;
		nicfix::reset(8, true);
		g_record_at = 0x10;
		tag.bs_r_1 = r1;
		tag.bs_r_2 = r2;
		tag.bs_w_1 = w1;
		tag.bs_w_2 = w2;
		tag.bs_rm_1 = rm1;
		tag.bs_rm_2 = rm2;
		tag.bs_wm_1 = wm1;
		tag.bs_wm_2 = wm2;
		tag.bs_barrier = barrier;
		mbufs_before = mbw::mbufs_in_use();
	}
	void TearDown() override
	{
		if (attached)
			ne2000_detach(&nsc, 0);
		while (mbuf *m = ifq_dequeue(&ifp.if_sendq))
			m_freem(m);
		miifake::reset();
		g_dev = nullptr;
		g_clock = nullptr;
	}

	// Puts a card on the bus without attaching it. Tests that need media hooks or a chip type set
	// them between card() and ne2000_attach(), while attach can still see them. The NIC and ASIC
	// registers share one tag and differ by the handle, the ASIC's being NE2000_ASIC_OFFSET.
	void card(Variant v)
	{
		nic = std::make_unique<sim::Ne2000>(clock, nullptr, v, kMac);
		nic->set_wire(&wire);
		g_dev = nic.get();
		sc.sc_regt = &tag;
		sc.sc_regh = 0;
		nsc.sc_asict = &tag;
		nsc.sc_asich = NE2000_ASIC_OFFSET;
		std::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "ne0");
		sc.sc_dev.dv_flags = DEV_ACTIVE;
		list_init(&sc.sc_ec.eth_multi_list);
	}
	// As the PC-Card front end calls it: its chip type (0 = detect) and address.
	int attach(Variant v, int type = NE2000_TYPE_UNKNOWN, const uint8_t *ea = nullptr)
	{
		card(v);
		nsc.sc_type = type;
		const int rv = ne2000_attach(&nsc, ea);
		// A failed attach leaves nothing to detach, so the flag stays as it was.
		if (rv == 0) {
			attached = true;
			ifp.if_op_input = capture_input;
			ifp.if_stats.ifs_mtu = ETHERMTU;
		}
		return rv;
	}
	int set_flags(uint16_t set, uint16_t clear = 0)
	{
		ifp.if_status_flags = (uint16_t)((ifp.if_status_flags | set) & ~clear);
		if_request ifr{};
		return dp8390_ioctl(&ifp, SIOCSIFFLAGS, &ifr);
	}
	void up() { ASSERT_EQ(set_flags(IFFL_UP), 0); }
	// Runs the interrupt handler while the card asserts its line (bounded).
	int service()
	{
		int calls = 0;
		while (nic->irq_level() && calls < 1000) {
			dp8390_intr(&sc);
			calls++;
		}
		return calls;
	}
	void send(mbuf *m) { nicfix::send(ifp, m); }
};

TEST_F(Ne, DetectionAndStationAddress)
{
	// Pages are 256 bytes and a transmit buffer takes six of them (1536 bytes). On the NE2000,
	// 16384 / 256 = 0x40 is the first transmit page, two buffers take 12 pages, and the receive
	// ring runs from 0x4c up to but not including 0x80. The NE1000 has half the memory and one
	// buffer: 0x20, 0x26, 0x40.
	struct Row {
		Variant v;
		int type;
		int mem_start, mem_size, txb, tx_page, rx_start, rx_stop;
	} rows[] = {
	    {Variant::NE1000, 1, 8192, 8192, 1, 0x20, 0x26, 0x40},
	    {Variant::NE2000, 2, 16384, 16384, 2, 0x40, 0x4c, 0x80},
	};
	for (const Row &r : rows) {
		vxhost::console_clear();
		ASSERT_EQ(attach(r.v), 0);
		EXPECT_EQ(nsc.sc_type, r.type);
		EXPECT_EQ(sc.mem_start, r.mem_start);
		EXPECT_EQ(sc.mem_size, r.mem_size);
		EXPECT_EQ(sc.txb_cnt, r.txb);
		EXPECT_EQ(sc.tx_page_start, r.tx_page);
		EXPECT_EQ(sc.rec_page_start, r.rx_start);
		EXPECT_EQ(sc.rec_page_stop, r.rx_stop);
		EXPECT_EQ(sc.mem_ring, r.mem_start + 1536 * r.txb);
		// Bit 0 selects word-wide transfers in the chip, so it must agree with sc_useword: 0x49
		// goes with 1, 0x48 with 0.
		EXPECT_EQ(sc.dcr_reg, r.type == 1 ? 0x48 : 0x49);
		EXPECT_EQ(nsc.sc_useword, r.type == 1 ? 0 : 1);
		EXPECT_EQ(Bytes(sc.sc_enaddr, sc.sc_enaddr + 6), Bytes(kMac, kMac + 6));
		EXPECT_EQ(vxhost::console(), "ne0: Ethernet address 00:40:05:12:34:56\n");
		ne2000_detach(&nsc, 0);
		attached = false;
		miifake::reset();
		nsc = ne2000_softc{};
	}
}

TEST_F(Ne, ChipTypesTheFrontEndSets)
{
	// Memory size decides the transmit buffers: 24 KB gives three, option 0x08 one.
	ASSERT_EQ(attach(Variant::DL10019, NE2000_TYPE_DL10019), 0);
	EXPECT_EQ(sc.txb_cnt, 3);
	// Three buffers of six pages follow page 0x60, so the ring starts at 0x72. From 0x60 to 0xc0
	// are 96 pages of 256 bytes, the 24 KB.
	EXPECT_EQ(sc.rec_page_start, 0x60 + 18);
	EXPECT_EQ(sc.rec_page_stop, 0xc0);
	ne2000_detach(&nsc, 0);
	nsc = ne2000_softc{};
	// Has to be set after the softc is cleared and before attach, which reads it to choose the
	// buffer count; card() leaves sc_flags alone. One buffer puts the ring at 0x40 + 6.
	sc.sc_flags = DP8390_NO_MULTI_BUFFERING;
	ASSERT_EQ(attach(Variant::NE2000, NE2000_TYPE_NE2000), 0);
	EXPECT_EQ(sc.txb_cnt, 1);
	EXPECT_EQ(sc.rec_page_start, 0x46);
	ne2000_detach(&nsc, 0);

	// An AX88190 takes its address from NIC 0x400 (its model has no PROM), unless the
	// front end has one; its receive prototype and acknowledge workaround are set.
	nsc = ne2000_softc{};
	ASSERT_EQ(attach(Variant::AX88190, NE2000_TYPE_AX88190), 0);
	EXPECT_EQ(Bytes(sc.sc_enaddr, sc.sc_enaddr + 6), Bytes(kMac, kMac + 6));
	EXPECT_EQ(sc.rcr_proto, 0x40);
	EXPECT_TRUE(sc.sc_flags & DP8390_DO_AX88190_WORKAROUND);
	ne2000_detach(&nsc, 0);
	nsc = ne2000_softc{};
	const uint8_t given[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	ASSERT_EQ(attach(Variant::AX88190, NE2000_TYPE_AX88190, given), 0);
	EXPECT_EQ(Bytes(sc.sc_enaddr, sc.sc_enaddr + 6), Bytes(given, given + 6));
	ne2000_detach(&nsc, 0);
	attached = false;

	for (int bad : {7, 9}) {
		nsc = ne2000_softc{};
		vxhost::console_clear();
		EXPECT_EQ(attach(Variant::NE2000, bad), 1);
		EXPECT_EQ(vxhost::console(), "ne0: where did the card go?\n");
	}
}

TEST_F(Ne, NoCardAnswers)
{
	card(Variant::NE2000);
	g_dev = nullptr;
	// Reads of 0xff and writes that go nowhere imitate an empty bus, so detection has to fail on
	// what it reads back. The captureless lambdas convert to the plain function pointers the tag
	// holds.
	tag.bs_r_1 = [](void *, bus_space_handle_t, bus_size_t) -> uint8_t { return 0xff; };
	tag.bs_w_1 = [](void *, bus_space_handle_t, bus_size_t, uint8_t) {};
	vxhost::console_clear();
	EXPECT_EQ(ne2000_attach(&nsc, nullptr), 1);
	EXPECT_EQ(vxhost::console(), "ne0: where did the card go?\n");
}

TEST_F(Ne, InitProgramsTheRingAndFilter)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	EXPECT_FALSE(nic->running());	// stopped after configuration
	up();
	EXPECT_TRUE(nic->running());
	EXPECT_EQ(nic->pstart(), 0x4c);
	EXPECT_EQ(nic->pstop(), 0x80);
	// BNRY starts one page behind CURR, the page the chip stores into next. next_packet must equal
	// CURR here, since the receive loop takes the ring as empty when the two meet.
	EXPECT_EQ(nic->bnry(), 0x4c);
	EXPECT_EQ(nic->curr(), 0x4d);
	EXPECT_EQ(nic->rcr(), 0x0c);
	EXPECT_EQ(sc.next_packet, 0x4d);
	ASSERT_EQ(set_flags(IFFL_PROMISC), 0);
	EXPECT_EQ(nic->rcr(), 0x1f);
	for (uint8_t b : nic->mar())
		EXPECT_EQ(b, 0xff);
	ASSERT_EQ(set_flags(0, IFFL_PROMISC), 0);
	EXPECT_EQ(nic->rcr(), 0x0c);
	ASSERT_EQ(set_flags(0, IFFL_UP), 0);
	EXPECT_FALSE(nic->running());
	EXPECT_FALSE(ifp.if_status_flags & IFFL_RUNNING);
}

TEST_F(Ne, ShortPacketsArePaddedAndChainsGoOutAsWords)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	up();
	Bytes p20 = frame(kBcast, 20, 1);
	send(chain(p20, {20}));
	ASSERT_EQ(wire.frames.size(), 1u);
	Bytes want = p20;
	want.resize(60, 0);
	EXPECT_EQ(wire.frames[0], want);
	service();

	// 1, 3 and 2 bytes: three words pairing bytes across the mbufs, then zero words.
	const Bytes six = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
	g_record_words = true;
	send(chain(six, {1, 3, 2}));
	g_record_words = false;
	// 60 bytes make 30 words although the packet has 6: the padding goes through the same data
	// port. 0x11 then 0x22 gives 0x2211, low byte first, with its two bytes taken from different
	// mbufs.
	ASSERT_EQ(g_words.size(), 30u);
	EXPECT_EQ(g_words[0], 0x2211);
	EXPECT_EQ(g_words[1], 0x4433);
	EXPECT_EQ(g_words[2], 0x6655);
	for (size_t i = 3; i < g_words.size(); i++)
		EXPECT_EQ(g_words[i], 0) << i;
	service();

	// 59 bytes: the last byte in a word with a zero high half, which makes the 60.
	Bytes p59 = frame(kBcast, 59, 2);
	g_words.clear();
	g_record_words = true;
	send(chain(p59, {59}));
	g_record_words = false;
	ASSERT_EQ(g_words.size(), 30u);
	EXPECT_EQ(g_words[29], p59[58]);
	EXPECT_EQ(g_words[28], p59[56] | p59[57] << 8);
	ASSERT_EQ(wire.frames.size(), 3u);
	EXPECT_EQ(wire.frames[2][58], p59[58]);
	EXPECT_EQ(wire.frames[2][59], 0);
	service();

	// Odd-addressed data on the word path: bytes carried, nothing lost or reordered.
	Bytes p = frame(kBcast, 301, 3);
	// The lead of 1 and the odd pieces shift the data on and off even addresses. The 13-byte piece
	// leaves a byte over, which must be paired with the first byte of the next piece.
	send(chain(p, {13, 100, 1, 187}, 1));
	ASSERT_EQ(wire.frames.size(), 4u);
	EXPECT_EQ(wire.frames[3], p);
	service();
	EXPECT_EQ(ifp.if_stats.ifs_out_packets, 4u);
}

TEST_F(Ne, ByteWideCardSendsAndReceives)
{
	ASSERT_EQ(attach(Variant::NE1000), 0);
	up();
	Bytes p = frame(kBcast, 33, 4);
	send(chain(p, {7, 26}));
	ASSERT_EQ(wire.frames.size(), 1u);
	p.resize(60, 0);
	EXPECT_EQ(wire.frames[0], p);
	Bytes f = frame(kMac, 777, 5);
	ASSERT_TRUE(nic->receive(f.data(), f.size()));
	service();
	ASSERT_EQ(g_input.size(), 1u);
	EXPECT_EQ(g_input[0], f);
}

TEST_F(Ne, TransmitCompletionCountsCollisionsAndAborts)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	up();
	nic->set_next_tx(5, false);
	send(chain(frame(kBcast, 60, 1), {60}));
	// The send arms the watchdog, and handling the completion disarms it once no packet is
	// outstanding. A timer left running would report a timeout on an idle card.
	EXPECT_EQ(ifp.if_watchdog_timer, 2);
	service();
	EXPECT_EQ(ifp.if_stats.ifs_collisions, 5u);
	EXPECT_EQ(ifp.if_stats.ifs_out_packets, 1u);
	EXPECT_EQ(ifp.if_watchdog_timer, 0);
	nic->set_next_tx(0, true);	// 16 collisions: the 4-bit counter reads 0
	send(chain(frame(kBcast, 60, 2), {60}));
	service();
	// 5 from the first packet plus 16 for the abort, which the driver has to supply because the
	// register reads 0. The aborted packet is an output error and leaves ifs_out_packets at 1.
	EXPECT_EQ(ifp.if_stats.ifs_collisions, 21u);
	EXPECT_EQ(ifp.if_stats.ifs_out_errors, 1u);
	EXPECT_EQ(ifp.if_stats.ifs_out_packets, 1u);
	EXPECT_EQ(sc.txb_inuse, 0);
}

TEST_F(Ne, BuffersFillThenTheInterfaceIsBusy)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	up();
	for (int i = 0; i < 5; i++)
		ifq_enqueue(&ifp.if_sendq, chain(frame(kBcast, 100 + i, (uint32_t)i), {100 + i}));
	// Five packets meet two buffers: one goes on the wire, one is loaded behind it and three stay
	// queued. As completions free buffers the handler refills them from the queue, so service()
	// alone empties it, in order.
	ifp.if_op_start(&ifp);
	EXPECT_EQ(wire.frames.size(), 1u);	// the second waits in its buffer
	EXPECT_EQ(sc.txb_inuse, 2);
	EXPECT_TRUE(ifp.if_status_flags & IFFL_OUTPUT_BUSY);
	EXPECT_EQ(ifp.if_sendq.ifq_count, 3);
	service();
	ASSERT_EQ(wire.frames.size(), 5u);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(wire.frames[i].size(), (size_t)(100 + i));
	EXPECT_FALSE(ifp.if_status_flags & IFFL_OUTPUT_BUSY);
}

TEST_F(Ne, ReceivedFramesIncludingOneThatWraps)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	up();
	// Ring 0x4c..0x7f (52 pages). Frames of 6 pages each: the ninth wraps past PSTOP.
	std::vector<Bytes> sent;
	// 1400 bytes and the 4-byte ring header make 1404, six pages. Starting at 0x4d, eight frames
	// reach 0x7d, so the ninth uses 0x7d to 0x7f and goes on at 0x4c. Servicing after each frame
	// keeps the ring from filling.
	for (uint32_t i = 0; i < 12; i++) {
		sent.push_back(frame(kMac, 1400, i));
		ASSERT_TRUE(nic->receive(sent.back().data(), sent.back().size())) << i;
		service();
	}
	ASSERT_EQ(g_input.size(), sent.size());
	for (size_t i = 0; i < sent.size(); i++)
		EXPECT_EQ(g_input[i], sent[i]) << i;
	EXPECT_EQ(g_fault, "");
	EXPECT_EQ(ifp.if_stats.ifs_in_packets, 12u);
	EXPECT_EQ(vxhost::console().find("length does not match"), std::string::npos);
	// Small and large frames: one mbuf, or a cluster.
	for (size_t len : {60u, 186u, 424u, 425u, 1514u}) {
		Bytes f = frame(kBcast, len, (uint32_t)len);
		ASSERT_TRUE(nic->receive(f.data(), f.size()));
		service();
		ASSERT_FALSE(g_input.empty());
		EXPECT_EQ(g_input.back(), f) << len;
	}
	EXPECT_EQ(g_fault, "");
}

// Ring frames written straight into NIC memory: header fields and lengths the chip
// would not produce, read by dp8390_rint.
struct RingCase {
	const char *name;
	uint8_t next;		// header next page (relative to the frame's page: +n)
	bool next_absolute;
	// Length as the ring header states it, its own four bytes included: 300 gives 296 delivered.
	uint16_t count;
	bool delivered;
	size_t delivered_len;
	// The whole console output for a delivered frame, but just the required start of it for a
	// rejected one.
	const char *console;
};

// The driver checks the count against a length rebuilt from the page distance and the count's low
// byte. Two pages and 0x2c give (2 - 1) * 256 + 44 = 300, so a count of 0x052c is reported and 300
// used. A low byte of 253 uses up a page more: 253 over two pages, 509 over three. A next page
// outside the ring, or a length that is too short or too long, discards the frame and resets the
// chip.
TEST_F(Ne, RingHeaderRules)
{
	const RingCase rows[] = {
	    {"consistent", 2, false, 300, true, 296, ""},
	    {"low byte 253 takes a page more", 3, false, 509, true, 505, ""},
	    {"count high byte wrong", 2, false, 0x052c, true, 296,
		"ne0: length does not match next packet pointer\n"
		"ne0: len 052c nlen 012c start 4c first 4d curr 4f next 4f stop 80\n"},
	    {"count low byte 253: one page less", 2, false, 0x01fd, true, 249,
		"ne0: length does not match next packet pointer\n"
		"ne0: len 01fd nlen 00fd start 4c first 4d curr 4f next 4f stop 80\n"},
	    {"next page below the ring", 0x10, true, 300, false, 0,
		"ne0: length does not match next packet pointer\n"},
	    {"next page at PSTOP", 0x80, true, 300, false, 0,
		"ne0: length does not match next packet pointer\n"},
	    {"shorter than a header and a frame", 1, false, 40, false, 0,
		"ne0: NIC memory corrupt - invalid packet length 40\n"},
	    {"longer than 2048", 10, false, 2400, false, 0,
		"ne0: NIC memory corrupt - invalid packet length 2400\n"},
	};
	for (const RingCase &r : rows) {
		SCOPED_TRACE(r.name);
		attached = false;
		nsc = ne2000_softc{};
		miifake::reset();
		ASSERT_EQ(attach(Variant::NE2000), 0);
		up();
		g_input.clear();
		const uint8_t first = 0x4d;
		const uint8_t next = r.next_absolute ? r.next : (uint8_t)(first + r.next);
		const uint32_t a = (uint32_t)first << 8;
		// The header is status, next page, then the count with its low byte first. The payload
		// follows directly as a pattern of i * 3, so a copy from a wrong offset shows up in the
		// comparison.
		nic->poke(a, 0x01);
		nic->poke(a + 1, next);
		nic->poke(a + 2, (uint8_t)r.count);
		nic->poke(a + 3, (uint8_t)(r.count >> 8));
		for (uint32_t i = 0; i < 1200; i++)
			nic->poke(a + 4 + i, (uint8_t)(i * 3));
		// CURR ends the receive loop: set to the frame's next page, it makes dp8390_rint find one
		// frame and stop. Where the next page lies outside the ring, CURR must still be a page
		// inside it, so two pages on is used.
		const uint8_t curr = r.next_absolute ? (uint8_t)(first + 2) : next;
		nic->set_curr(curr);
		vxhost::console_clear();
		const uint64_t ierr = ifp.if_stats.ifs_in_errors;
		dp8390_rint(&sc);
		if (r.delivered) {
			ASSERT_EQ(g_input.size(), 1u);
			ASSERT_EQ(g_input[0].size(), r.delivered_len);
			for (size_t i = 0; i < r.delivered_len; i++)
				ASSERT_EQ(g_input[0][i], (uint8_t)(i * 3)) << i;
			EXPECT_EQ(vxhost::console(), r.console);
			// BNRY is kept one page behind the next frame to be read, the same distance as after
			// init.
			EXPECT_EQ(nic->bnry(), next - 1);
			EXPECT_EQ(ifp.if_stats.ifs_in_errors, ierr);
		} else {
			EXPECT_TRUE(g_input.empty());
			EXPECT_EQ(vxhost::console().rfind(r.console, 0), 0u) << vxhost::console();
			EXPECT_NE(vxhost::console().find("NIC memory corrupt"), std::string::npos);
			EXPECT_EQ(ifp.if_stats.ifs_in_errors, ierr + 1);
			// Reset: the ring starts over.
			EXPECT_EQ(nic->curr(), 0x4d);
			EXPECT_EQ(sc.next_packet, 0x4d);
		}
		ne2000_detach(&nsc, 0);
	}
	attached = false;
}

TEST_F(Ne, RingOverrunResetsAndCounts)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	up();
	int accepted = 0;
	for (uint32_t i = 0; i < 12; i++) {
		Bytes f = frame(kMac, 1400, i);
		accepted += nic->receive(f.data(), f.size());
	}
	EXPECT_EQ(accepted, 8);	// 51 free pages, 6 a frame
	// Four frames are turned away, yet it is one overrun, with one warning and one input error.
	// The eight stored frames go with the reset; the driver does not read them out first.
	EXPECT_EQ(nic->overwrites(), 1u);
	vxhost::console_clear();
	service();
	EXPECT_EQ(vxhost::console(), "ne0: warning - receiver ring buffer overrun\n");
	EXPECT_EQ(ifp.if_stats.ifs_in_errors, 1u);
	EXPECT_TRUE(g_input.empty());	// the ring's contents went with the reset
	EXPECT_EQ(nic->flushed(), 8u);
	Bytes f = frame(kMac, 100, 99);
	ASSERT_TRUE(nic->receive(f.data(), f.size()));
	service();
	ASSERT_EQ(g_input.size(), 1u);
	EXPECT_EQ(g_input[0], f);
}

TEST_F(Ne, InterruptWhileDisabledTouchesNothing)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	// g_accesses counts bus accesses. The handler must return 0 before its first register access,
	// both while the interface is not enabled and while the device is not active, because a card
	// that is off or gone has no registers to read.
	g_accesses = 0;
	EXPECT_EQ(dp8390_intr(&sc), 0);
	EXPECT_EQ(g_accesses, 0u);
	up();
	sc.sc_dev.dv_flags = 0;
	g_accesses = 0;
	EXPECT_EQ(dp8390_intr(&sc), 0);
	EXPECT_EQ(g_accesses, 0u);
	sc.sc_dev.dv_flags = DEV_ACTIVE;
	EXPECT_EQ(dp8390_intr(&sc), 0);	// nothing pending
	send(chain(frame(kBcast, 60, 1), {60}));
	EXPECT_EQ(dp8390_intr(&sc), 1);
}

TEST_F(Ne, EnableHookAndMulticastRequests)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	if_request ifr{};
	ifr.ifr_u.ifru_addr.sa_len = 16;
	ifr.ifr_u.ifru_addr.sa_family = AF_UNSPEC;
	const uint8_t grp[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	std::memcpy(ifr.ifr_u.ifru_addr.sa_data, grp, 6);
	EXPECT_EQ(dp8390_ioctl(&ifp, SIOCADDMULTI, &ifr), EIO);	// not enabled yet

	static int enable_result;
	sc.sc_enable = [](dp8390_softc *) { return enable_result; };
	sc.sc_disable = [](dp8390_softc *) {};
	enable_result = 1;
	vxhost::console_clear();
	EXPECT_EQ(set_flags(IFFL_UP), EIO);
	EXPECT_EQ(vxhost::console(), "ne0: device enable failed\n");
	EXPECT_FALSE(nic->running());
	enable_result = 0;
	EXPECT_EQ(set_flags(IFFL_UP), 0);
	EXPECT_TRUE(nic->running());
	EXPECT_EQ(dp8390_ioctl(&ifp, 0xc0206999, &ifr), EINVAL);

	// Joined group: its hash bit (31 by the big-endian CRC) and frames to it pass.
	EXPECT_EQ(dp8390_ioctl(&ifp, SIOCADDMULTI, &ifr), 0);
	// Bit 31 is byte 31 / 8 = 3, bit 7, value 0x80. Bit 62 would be in byte 7, which stays clear,
	// so the chip itself refuses the other group's frame.
	EXPECT_EQ(nic->mar()[3], 0x80);
	Bytes joined = frame(grp, 80, 1);
	const uint8_t other[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};	// bit 62
	Bytes stranger = frame(other, 80, 2);
	EXPECT_TRUE(nic->receive(joined.data(), joined.size()));
	EXPECT_FALSE(nic->receive(stranger.data(), stranger.size()));
	service();
	ASSERT_EQ(g_input.size(), 1u);
	EXPECT_EQ(g_input[0], joined);
	EXPECT_EQ(dp8390_ioctl(&ifp, SIOCDELMULTI, &ifr), 0);
	for (uint8_t b : nic->mar())
		EXPECT_EQ(b, 0);
	EXPECT_FALSE(nic->receive(joined.data(), joined.size()));

	// A range (all IPv4 groups) opens the whole filter.
	if_request range{};
	// A range cannot be expressed as one hash bit, so the driver sets the whole filter to ones and
	// marks IFFL_ALLMULTI. Deleting the range has to take the flag away again.
	range.ifr_u.ifru_addr.sa_len = 16;
	range.ifr_u.ifru_addr.sa_family = AF_INET;
	EXPECT_EQ(dp8390_ioctl(&ifp, SIOCADDMULTI, &range), 0);
	for (uint8_t b : nic->mar())
		EXPECT_EQ(b, 0xff);
	EXPECT_TRUE(ifp.if_status_flags & IFFL_ALLMULTI);
	EXPECT_TRUE(nic->receive(stranger.data(), stranger.size()));
	EXPECT_EQ(dp8390_ioctl(&ifp, SIOCDELMULTI, &range), 0);
	EXPECT_FALSE(ifp.if_status_flags & IFFL_ALLMULTI);

	// Down: the card is disabled, requests refused again.
	EXPECT_EQ(set_flags(0, IFFL_UP), 0);
	EXPECT_EQ(sc.sc_enabled, 0);
	EXPECT_EQ(dp8390_ioctl(&ifp, SIOCADDMULTI, &ifr), EIO);
}

TEST_F(Ne, WatchdogResets)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	up();
	send(chain(frame(kBcast, 60, 1), {60}));
	vxhost::console_clear();
	// Called by hand while a packet's completion is still unserviced, so a transmit buffer is in
	// use. The reset has to give the buffer back and leave the NIC running.
	ifp.if_op_watchdog(&ifp);
	EXPECT_EQ(vxhost::console(), "ne0: device timeout\n");
	EXPECT_EQ(ifp.if_stats.ifs_out_errors, 1u);
	EXPECT_EQ(sc.txb_inuse, 0);
	EXPECT_TRUE(nic->running());
}

TEST_F(Ne, MediaDefaultAndDisabledStatus)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	if_media_request req{};
	EXPECT_EQ(dp8390_ioctl(&ifp, SIOCGIFMEDIA, &req), 0);
	EXPECT_EQ(req.imr_current, IFM_ETHER | IFM_MANUAL);
	EXPECT_EQ(req.imr_active, IFM_ETHER | IFM_NONE);
	EXPECT_EQ(req.imr_status, 0);
}

TEST_F(Ne, RtlMediaFromPage3)
{
	card(Variant::RTL8019);
	// The medium the card was left with: 10BASE-T full duplex.
	nic->write(0, 1, 0xe1);
	nic->write(1, 1, 0xc0);
	nic->write(5, 1, 0x40);
	nic->write(6, 1, 0x40);
	nic->write(1, 1, 0x00);
	nic->write(0, 1, 0x21);
	sc.sc_media_init = rtl80x9_media_init;
	sc.sc_mediachange = rtl80x9_mediachange;
	sc.sc_mediastatus = rtl80x9_mediastatus;
	sc.init_card = rtl80x9_init_card;
	vxhost::console_clear();
	ASSERT_EQ(ne2000_attach(&nsc, nullptr), 0);
	attached = true;
	ifp.if_op_input = capture_input;
	EXPECT_EQ(vxhost::console(), "ne0: Ethernet address 00:40:05:12:34:56\n"
				     "ne0: 10base2, 10baseT, 10baseT-FDX, auto, default [0x40 0x40] "
				     "10baseT-FDX\n");
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_10_T | IFM_FDX);

	// config2 and config3 are the register values expected after the change, active what the
	// status request then reports. 10BASE-T and auto program the same values, so both read back as
	// 10BASE-T; full duplex shows as 0x40 in config3.
	struct Row {
		int word;
		uint8_t config2, config3;
		int active;
	} rows[] = {
	    {IFM_ETHER | IFM_10_2, 0xc0, 0x00, IFM_ETHER | IFM_10_2},
	    {IFM_ETHER | IFM_10_T, 0x00, 0x00, IFM_ETHER | IFM_10_T},	// programmed as auto
	    {IFM_ETHER | IFM_AUTO, 0x00, 0x00, IFM_ETHER | IFM_10_T},
	    {IFM_ETHER | IFM_10_T | IFM_FDX, 0x00, 0x40, IFM_ETHER | IFM_10_T | IFM_FDX},
	};
	up();
	for (const Row &r : rows) {
		if_request ifr{};
		ifr.ifr_u.ifru_value = r.word;
		ASSERT_EQ(dp8390_ioctl(&ifp, SIOCSIFMEDIA, &ifr), 0) << r.word;
		EXPECT_EQ(nic->config2(), r.config2) << r.word;
		EXPECT_EQ(nic->config3(), r.config3) << r.word;
		if_media_request req{};
		ASSERT_EQ(dp8390_ioctl(&ifp, SIOCGIFMEDIA, &req), 0);
		EXPECT_EQ(req.imr_active, r.active) << r.word;
		EXPECT_TRUE(nic->running());
	}
}

TEST_F(Ne, ClonePhysAttachThroughTheirPins)
{
	struct Row {
		Variant v;
		int type;
		void (*init)(dp8390_softc *);
		void (*fini)(dp8390_softc *);
		void (*init_card)(dp8390_softc *);
		void (*stop_card)(dp8390_softc *);
		int (*change)(dp8390_softc *);
		void (*status)(dp8390_softc *, if_media_request *);
	} rows[] = {
	    {Variant::DL10019, NE2000_TYPE_DL10019, dl10019_media_init, dl10019_media_fini,
		dl10019_init_card, dl10019_stop_card, dl10019_mediachange, dl10019_mediastatus},
	    {Variant::DL10022, NE2000_TYPE_DL10022, dl10019_media_init, dl10019_media_fini,
		dl10019_init_card, dl10019_stop_card, dl10019_mediachange, dl10019_mediastatus},
	    {Variant::AX88190, NE2000_TYPE_AX88190, ax88190_media_init, ax88190_media_fini,
		ax88190_init_card, ax88190_stop_card, ax88190_mediachange, ax88190_mediastatus},
	};
	for (const Row &r : rows) {
		attached = false;
		nsc = ne2000_softc{};
		miifake::reset();
		card(r.v);
		nic->phy().set_connected(true);
		sc.sc_media_init = r.init;
		sc.sc_media_fini = r.fini;
		sc.init_card = r.init_card;
		sc.stop_card = r.stop_card;
		sc.sc_mediachange = r.change;
		sc.sc_mediastatus = r.status;
		nsc.sc_type = r.type;
		// The DL10019/DL10022 front end takes the address from the ASIC's registers.
		uint8_t ea[6];
		for (int i = 0; i < 6; i++)
			ea[i] = r1(nullptr, NE2000_ASIC_OFFSET, 4 + i);
		const bool dl = r.type != NE2000_TYPE_AX88190;
		ASSERT_EQ(ne2000_attach(&nsc, dl ? ea : nullptr), 0);
		EXPECT_EQ(Bytes(sc.sc_enaddr, sc.sc_enaddr + 6), Bytes(kMac, kMac + 6));
		attached = true;
		ifp.if_op_input = capture_input;
		ASSERT_NE(list_first(&sc.sc_mii.mii_phys), nullptr) << r.type;
		EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word & ~IFM_INSTANCE_MASK,
		    IFM_ETHER | IFM_AUTO);
		up();
		// Simulated time has to pass before the status request, or negotiation is unfinished and
		// no link is reported. Three times the PHY's default leaves a margin.
		clock.advance(clock.cycles_for_ns(3 * sim::MiiPhy::kDefaultAutonegNs));
		if_media_request req{};
		ASSERT_EQ(dp8390_ioctl(&ifp, SIOCGIFMEDIA, &req), 0);
		EXPECT_TRUE(req.imr_status & IFM_ACTIVE) << r.type;
		// This chip has a duplex setting of its own, which the driver must bring in line with what
		// the PHY negotiated: 0x04 for full duplex, 0 for half.
		if (r.type == NE2000_TYPE_DL10022) {
			EXPECT_EQ(nic->dl_duplex(), (req.imr_active & IFM_FDX) ? 0x04 : 0x00);
		}
		Bytes f = frame(kMac, 200, 1);
		ASSERT_TRUE(nic->running()) << r.type;
		ASSERT_TRUE(nic->receive(f.data(), f.size())) << r.type << " rcr " << (int)nic->rcr()
			<< " curr " << (int)nic->curr() << " bnry " << (int)nic->bnry();
		service();
		ASSERT_EQ(g_input.size(), 1u);
		g_input.clear();
		ne2000_detach(&nsc, 0);
		EXPECT_EQ(list_first(&sc.sc_mii.mii_phys), nullptr);
	}
	attached = false;

	// No PHY answers: the single medium "none".
	nsc = ne2000_softc{};
	miifake::reset();
	card(Variant::NE2000);
	sc.sc_media_init = dl10019_media_init;
	nsc.sc_type = NE2000_TYPE_DL10019;
	ASSERT_EQ(ne2000_attach(&nsc, nullptr), 0);
	attached = true;
	EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word, IFM_ETHER | IFM_NONE);
}

// The traffic oracle: seeded runs of random frames in both directions with random
// interrupt timing. Without overruns everything is exact; with them, what the resets
// discard is all that is missing, and it is counted.
struct OracleRun {
	uint32_t seed;
	Variant v;
	int service_every;	// 1: after every step; larger: bursts that fill the ring
};

// Plays 300 steps against a fixture that is attached and up, then drains both directions and
// compares. Its ASSERT lines return from here alone; the caller still goes on to its overrun check
// and detach.
void run_oracle(Ne &t, const OracleRun &run)
{
	std::mt19937 rng(run.seed);
	auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
	std::vector<Bytes> sent, accepted;
	for (int step = 0; step < 300; step++) {
		const int ntx = pick(0, 3);
		for (int i = 0; i < ntx; i++) {
			const int len = pick(0, 9) == 0 ? pick(14, 59) : pick(60, 1514);
			Bytes p = frame(kBcast, (size_t)len, rng());
			const std::vector<int> pieces = random_pieces(rng, len, 600, 12);
			// Built before p is grown to 60 bytes: the driver gets the short packet, while the
			// list keeps the padded form expected on the wire.
			mbuf *m = chain(p, pieces, pick(0, 1));
			p.resize(std::max<size_t>(p.size(), 60), 0);
			sent.push_back(p);
			ifq_enqueue(&t.ifp.if_sendq, m);
		}
		if (ntx)
			t.ifp.if_op_start(&t.ifp);
		const int nrx = pick(0, 4);
		for (int i = 0; i < nrx; i++) {
			const uint8_t *dst = pick(0, 5) == 0 ? kBcast : kMac;
			Bytes f = frame(dst, (size_t)pick(60, 1514), rng());
			if (t.nic->receive(f.data(), f.size()))
				accepted.push_back(f);
		}
		// pick(1, 1) gives 1, so a service_every of 1 services after each step. With 6 it happens
		// about one step in six, and frames pile up in the ring meanwhile.
		if (pick(1, run.service_every) == 1)
			t.service();
	}
	for (int i = 0; i < 200 && (t.ifp.if_sendq.ifq_count > 0 || t.nic->irq_level()); i++) {
		t.service();
		// A reset can free the buffers without a completion to follow, so output is also started
		// by hand; otherwise packets left on the queue might not move.
		t.ifp.if_op_start(&t.ifp);
	}
	EXPECT_EQ(t.ifp.if_sendq.ifq_count, 0);
	EXPECT_EQ(g_fault, "");

	// Receive: delivered frames are the accepted ones in order, minus what resets flushed.
	EXPECT_EQ(g_input.size(), t.nic->released());
	EXPECT_EQ(accepted.size(), t.nic->released() + t.nic->flushed());
	// Matches g_input as a subsequence of accepted. j moves forward only, so a repeated, reordered
	// or altered frame runs it off the end and fails.
	size_t j = 0;
	for (const Bytes &in : g_input) {
		while (j < accepted.size() && accepted[j] != in)
			j++;
		ASSERT_LT(j, accepted.size()) << "a delivered frame the card never accepted";
		j++;
	}
	EXPECT_EQ(t.ifp.if_stats.ifs_in_errors, t.nic->overwrites());
	EXPECT_EQ(t.ifp.if_stats.ifs_in_packets, g_input.size());

	// Transmit: the wire carries the sent frames in order, padded; a reset discards at
	// most the buffers waiting behind the one on the wire.
	size_t k = 0;
	for (const Bytes &w : t.wire.frames) {
		while (k < sent.size() && sent[k] != w)
			k++;
		ASSERT_LT(k, sent.size()) << "a frame on the wire nobody sent";
		k++;
	}
	const size_t lost = sent.size() - t.wire.frames.size();
	// The frame on the wire survives a reset, so at most txb_cnt - 1 loaded buffers are lost each
	// time: none with the NE1000's single buffer, two with the DL10019's three.
	EXPECT_LE(lost, t.nic->overwrites() * (size_t)(t.sc.txb_cnt - 1));
	if (t.nic->overwrites() == 0) {
		EXPECT_EQ(t.wire.frames, sent);
		EXPECT_EQ(t.ifp.if_stats.ifs_out_packets, sent.size());
		EXPECT_EQ(t.nic->flushed(), 0u);
	}
}

TEST_F(Ne, TrafficOracle)
{
	// Runs serviced after each step have room for a step's worst case: four frames of six pages
	// are 24, and even the NE1000 ring, 0x26 to 0x3f, has 25 free. They are held to the exact
	// comparison in run_oracle. The last three must overrun at least once.
	const OracleRun runs[] = {
	    {1, Variant::NE2000, 1}, {2, Variant::NE2000, 1}, {3, Variant::NE1000, 1},
	    {4, Variant::NE2000, 6}, {5, Variant::NE1000, 8}, {6, Variant::DL10019, 25},
	};
	for (const OracleRun &r : runs) {
		SCOPED_TRACE(r.seed);
		attached = false;
		nsc = ne2000_softc{};
		miifake::reset();
		wire.frames.clear();
		g_input.clear();
		if (r.v == Variant::DL10019) {
			card(r.v);
			nsc.sc_type = NE2000_TYPE_DL10019;
			uint8_t ea[6];
			for (int i = 0; i < 6; i++)
				ea[i] = r1(nullptr, NE2000_ASIC_OFFSET, 4 + i);
			ASSERT_EQ(ne2000_attach(&nsc, ea), 0);
			attached = true;
			ifp.if_op_input = capture_input;
		} else
			ASSERT_EQ(attach(r.v), 0);
		up();
		run_oracle(*this, r);
		if (r.service_every > 1) {
			EXPECT_GT(nic->overwrites(), 0u) << "the bursts never filled the ring";
		}
		ne2000_detach(&nsc, 0);
		attached = false;
		EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before);
	}
}

TEST_F(Ne, ReceiveWithoutMbufsCountsAnError)
{
	ASSERT_EQ(attach(Variant::NE2000), 0);
	up();
	Bytes f = frame(kMac, 1000, 1);
	ASSERT_TRUE(nic->receive(f.data(), f.size()));
	// A 1000-byte frame needs a cluster. When none can be had, the driver must count an error,
	// step past the frame in the ring and free the mbuf it already holds; otherwise it would stick
	// on this frame or leak.
	mbw::fail_all_clusters(true);
	service();
	mbw::fail_all_clusters(false);
	EXPECT_TRUE(g_input.empty());
	EXPECT_EQ(ifp.if_stats.ifs_in_errors, 1u);
	EXPECT_EQ(nic->released(), 1u);	// the ring moved on past the frame
	EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before);
}

} // namespace

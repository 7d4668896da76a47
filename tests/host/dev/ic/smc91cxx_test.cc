// The SMC91C9x/91C1xx core over the simulator's chip: the chip reached through a
// bus-space tag that calls the model, an interface above it whose input routine records
// every frame, and delay() as the scripted clock.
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
#include "sim/dev/smc91cxx.h"

#include "dev/ic/smc91cxxreg.h"
#include "dev/ic/smc91cxxvar.h"
#include "kern/systm.h"
#include "kern/callout.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_media.h"

using namespace vx;
using namespace nicfix;

namespace {

// The model is given this as its station address, and the tests use it as a destination and, in
// the echo test, as the source of a frame that seems to come from the driver itself.
const uint8_t kMac[6] = {0x00, 0x80, 0x0f, 0x01, 0x02, 0x03};

// SetUp prepares the tag and the clock but no chip: a test calls attach() and then up() before it
// moves frames. The clock is declared before the chip, so it is built first and destroyed after
// the chip that was constructed on it.
struct Sm : ::testing::Test {
	sim::Clock clock;
	std::unique_ptr<sim::Smc91cxx> chip;
	Wire wire;
	bus_space_tag tag{};
	smc91cxx_softc sc{};
	// A reference into sc. Tests that clear the softc do so by assignment, which leaves the object
	// in place and this reference valid.
	struct ifnet &ifp = sc.sc_ec.ec_if;
	// Taken in SetUp before a driver exists; the traffic test compares against it after its detach
	// to show that no mbuf was lost.
	long mbufs_before = 0;

	void SetUp() override
	{
		mbw::start();
		// The static initialiser runs callout_startup() once per process, however many tests use
		// the fixture; the comma expression just gives the bool a value.
		static bool once = (callout_startup(), true);
		(void)once;
		g_clock = &clock;
		nicfix::reset(0, false);
		// Only the access widths set here are filled in. A driver change that uses another width
		// needs its function added to this list.
		tag.bs_r_1 = r1;
		tag.bs_r_2 = r2;
		tag.bs_r_4 = r4;
		tag.bs_w_1 = w1;
		tag.bs_w_2 = w2;
		tag.bs_rm_2 = rm2;
		tag.bs_rm_4 = rm4;
		tag.bs_wm_2 = wm2;
		mbufs_before = mbw::mbufs_in_use();
	}
	void TearDown() override
	{
		// This runs after every test, also those whose attach failed or that have detached
		// already, so the driver's detach has to accept a softc that is not attached.
		smc91cxx_detach(&sc, 0);
		// Frames a test left on the send queue are freed here, or they would count as used mbufs
		// in later tests.
		while (mbuf *m = ifq_dequeue(&ifp.if_sendq))
			m_freem(m);
		miifake::reset();
		g_dev = nullptr;
		g_clock = nullptr;
	}
	// Builds a chip with the given id and number of packet buffers and attaches the driver to it.
	// With ea null the driver reports the address that the model holds, as the attach transcripts
	// show.
	void attach(uint8_t id, unsigned packets = 4, bool aui = false, bool phy = true,
	    const uint8_t *ea = nullptr)
	{
		chip = std::make_unique<sim::Smc91cxx>(clock, nullptr, id, packets, kMac, aui, phy);
		chip->set_wire(&wire);
		chip->phy().set_connected(true);
		// The chip must be reachable before smc91cxx_attach(), which already reads registers
		// through the tag.
		g_dev = chip.get();
		sc.sc_bst = &tag;
		sc.sc_bsh = 0;
		std::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "sm0");
		sc.sc_dev.dv_flags = DEV_ACTIVE;
		list_init(&sc.sc_ec.eth_multi_list);
		smc91cxx_attach(&sc, ea);
		// Set after the attach, so that nothing the attach installs as input routine can replace
		// the recorder.
		ifp.if_op_input = capture_input;
		ifp.if_stats.ifs_mtu = ETHERMTU;
	}
	// Changes the flag word directly and then tells the driver through the ioctl, whose error is
	// returned. The set bits go in before the clear bits are removed, so a bit given in both ends
	// up clear.
	int set_flags(uint16_t set, uint16_t clear = 0)
	{
		ifp.if_status_flags = (uint16_t)((ifp.if_status_flags | set) & ~clear);
		if_request ifr{};
		return smc91cxx_ioctl(&ifp, SIOCSIFFLAGS, &ifr);
	}
	void up() { ASSERT_EQ(set_flags(IFFL_UP), 0); }
	// Calls the handler until the chip drops its interrupt line. The bound of 1000 turns a line
	// that stays up into a failed expectation instead of a hang.
	void service()
	{
		for (int i = 0; i < 1000 && chip->irq_level(); i++)
			smc91cxx_intr(&sc);
	}
	void send(mbuf *m) { nicfix::send(ifp, m); }
	// Packet memory as the chip holds it: status, count, bytes, control word.
	uint16_t word(unsigned pkt, unsigned off)
	{
		// The low byte comes first: bytes 0x46 0x00 at off give 0x0046, which is 70.
		return (uint16_t)(chip->packet(pkt)[off] | chip->packet(pkt)[off + 1] << 8);
	}
};

TEST_F(Sm, AttachTranscripts)
{
	struct Row {
		uint8_t id;
		bool aui, phy;
		const char *out;
	} rows[] = {
	    {4, false, true, "sm0: SMC91C94/91C96, revision 1, buffer size: 8192\n"
			     "sm0: MAC address 00:80:0f:01:02:03, default media UTP\n"},
	    {5, true, true, "sm0: SMC91C95, revision 1, buffer size: 8192\n"
			    "sm0: MAC address 00:80:0f:01:02:03, default media AUI\n"},
	    {6, false, true, "sm0: unknown chip id 6, revision 1, buffer size: 8192\n"
			     "sm0: MAC address 00:80:0f:01:02:03, default media UTP\n"},
	    {9, false, true, "sm0: SMC91C111, revision 1, buffer size: 8192\n"
			     "sm0: MAC address 00:80:0f:01:02:03, default media MII (internal PHY)\n"},
	    {9, false, false, "sm0: SMC91C111, revision 1, buffer size: 8192\n"
			      "sm0: MAC address 00:80:0f:01:02:03, EPH interface in low power mode\n"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE((int)r.id);
		vxhost::console_clear();
		attach(r.id, 4, r.aui, r.phy);
		const std::string out = vxhost::console();
		// Only the beginning is compared, because a chip with a PHY may print more lines after
		// these.
		EXPECT_EQ(out.substr(0, std::string(r.out).size()), r.out);
		if (r.id == 9 && r.phy) {
			EXPECT_TRUE(sc.sc_flags & SMC_FLAGS_HAS_MII);
			EXPECT_EQ(sc.sc_internal_phy, 1);
			EXPECT_NE(list_first(&sc.sc_mii.mii_phys), nullptr);
		} else if (r.id == 9) {
			// Without its PHY the attach stops early and leaves this flag clear, but the interface
			// can still be asked to come up, and that has to fail with EIO and leave the receiver
			// off.
			EXPECT_FALSE(sc.sc_flags & SMC_FLAGS_ATTACHED);
			// No medium: bringing it up is refused instead of programming nothing.
			EXPECT_EQ(set_flags(IFFL_UP), EIO);
			EXPECT_EQ(chip->rcr(), 0);
		} else {
			EXPECT_EQ(sc.sc_mii.mii_media.im_current->ime_word,
			    IFM_ETHER | (r.aui ? IFM_10_5 : IFM_10_T));
		}
		smc91cxx_detach(&sc, 0);
		// A softc whose attach stopped early still has its interface registered, so it is taken
		// off by hand before sc is overwritten below.
		if (!(sc.sc_flags & SMC_FLAGS_ATTACHED)) {
			ether_ifdetach(&ifp);
			if_detach(&ifp);
		}
		miifake::reset();
		sc = smc91cxx_softc{};
	}
}

TEST_F(Sm, NoChipAnswers)
{
	chip = std::make_unique<sim::Smc91cxx>(clock, nullptr, 4, 4, kMac);
	g_dev = chip.get();
	// Every 16-bit read gives all ones, as from a bus where nothing answers. The model exists but
	// these reads do not reach it, and the value shows up as bsr in the message.
	tag.bs_r_2 = [](void *, bus_space_handle_t, bus_size_t) -> uint16_t { return 0xffff; };
	sc.sc_bst = &tag;
	std::snprintf(sc.sc_dev.dv_xname, sizeof sc.sc_dev.dv_xname, "sm0");
	vxhost::console_clear();
	smc91cxx_attach(&sc, nullptr);
	EXPECT_EQ(vxhost::console(), "sm0: failed to detect chip, bsr=ffff\n");
	EXPECT_FALSE(sc.sc_flags & SMC_FLAGS_ATTACHED);
}

TEST_F(Sm, TransmitPacketLayout)
{
	attach(4);
	up();
	EXPECT_EQ(chip->rcr(), RCR_ENABLE | RCR_STRIP_CRC | RCR_ALMUL);
	EXPECT_EQ(chip->mask(), 0x33);
	// The count is the data padded with zeros to 60 bytes, made even, plus 6 for the status, count
	// and control words: 45 gives 60 + 6 = 66, 101 gives 102 + 6 = 108, and 1514 gives 1520. The
	// two rows of 101 bytes differ in how the mbuf chain is cut, with odd pieces that force the
	// copy to join bytes across mbufs.
	struct Row {
		int len;
		std::vector<int> pieces;
		uint16_t count;
		size_t wire_len;
	} rows[] = {
	    {45, {45}, 66, 60}, {101, {101}, 108, 102}, {101, {1, 3, 2, 95}, 108, 102},
	    {1514, {1000, 514}, 1520, 1514}, {60, {13, 47}, 66, 60},
	};
	for (const Row &r : rows) {
		Bytes p = frame(kBcast, (size_t)r.len, (uint32_t)r.len);
		const size_t before = wire.frames.size();
		send(chain(p, r.pieces, r.pieces.size() > 2 ? 1 : 0));
		ASSERT_EQ(wire.frames.size(), before + 1) << r.len;
		Bytes want = p;
		want.resize(r.wire_len, 0);
		EXPECT_EQ(wire.frames.back(), want) << r.len;
		// The packet (released after sending, its bytes still there): count, data,
		// zero padding, control word 0.
		EXPECT_EQ(word(0, 2), r.count) << r.len;
		EXPECT_EQ(word(0, 0), sim::smc::TXS_SUCCESS);
		// The count includes the four bytes in front of the data, so the control word lies at
		// count - 2: at offset 64 for a count of 66.
		EXPECT_EQ(word(0, r.count - 2u), 0) << r.len;
		service();
	}
	EXPECT_EQ(ifp.if_stats.ifs_out_packets, 5u);

	vxhost::console_clear();
	// One byte more than the 1514 that were just sent. The frame has to leave the queue as an
	// output error, since one left at the head would block those behind it.
	send(chain(frame(kBcast, 1515, 1), {1000, 515}));
	EXPECT_EQ(vxhost::console(), "sm0: large packet discarded\n");
	EXPECT_EQ(ifp.if_stats.ifs_out_errors, 1u);
	EXPECT_EQ(wire.frames.size(), 5u);
	EXPECT_EQ(ifp.if_sendq.ifq_count, 0);
}

TEST_F(Sm, ReceiveOddFramesAndOwnEchoes)
{
	attach(4);
	up();
	Bytes odd = frame(kMac, 65, 3);
	ASSERT_TRUE(chip->receive(odd.data(), odd.size()));
	// 70 is the 65 data bytes plus 5. The driver still has to deliver exactly 65 bytes, not a
	// length rounded to whole words.
	EXPECT_EQ(word(0, 2), 70);
	service();
	ASSERT_EQ(g_input.size(), 1u);
	EXPECT_EQ(g_input[0], odd);
	Bytes big = frame(kBcast, 1514, 4);
	ASSERT_TRUE(chip->receive(big.data(), big.size()));
	service();
	ASSERT_EQ(g_input.size(), 2u);
	EXPECT_EQ(g_input[1], big);
	EXPECT_EQ(chip->free_packets(), 4u);

	ASSERT_EQ(set_flags(IFFL_PROMISC), 0);
	EXPECT_EQ(chip->rcr() & RCR_PROMISC, RCR_PROMISC);
	// The fourth argument makes the station itself the source, so this frame looks like one of the
	// driver's own that came back in promiscuous mode.
	Bytes echo = frame(kBcast, 80, 5, kMac);
	Bytes other = frame(kBcast, 80, 6);
	ASSERT_TRUE(chip->receive(echo.data(), echo.size()));
	ASSERT_TRUE(chip->receive(other.data(), other.size()));
	service();
	ASSERT_EQ(g_input.size(), 3u);
	EXPECT_EQ(g_input[2], other);
	EXPECT_EQ(ifp.if_stats.ifs_in_packets, 4u);	// the echo is counted, then dropped
	EXPECT_EQ(g_fault, "");
}

// The chip has no multicast table in use (it runs with all-multicast); a changed group
// list of a running interface restarts it (stop, then the soft-reset initialisation).
TEST_F(Sm, MulticastChangesRestartARunningChip)
{
	attach(4);
	// The replacement write function has to be a plain function pointer, so its lambda cannot
	// capture and the counters are static. They are set again here because statics outlive one run
	// of the test.
	static unsigned bank;
	static int soft_resets;
	bank = 0;
	soft_resets = 0;
	tag.bs_w_2 = [](void *c, bus_space_handle_t h, bus_size_t o, uint16_t v) {
		// A register offset means something only together with the selected bank, so the bank is
		// followed in order to recognise a soft reset written to the receive control register in
		// bank 0.
		if (o == BANK_SEL_REG_W)
			bank = v & 7;
		else if (bank == 0 && o == RECV_CONTROL_REG_W && (v & RCR_SOFTRESET))
			soft_resets++;
		w2(c, h, o, v);
	};
	if_request ifr{};
	// The address travels as raw bytes: family AF_UNSPEC with the six bytes of the group at the
	// start of sa_data.
	ifr.ifr_u.ifru_addr.sa_len = 16;
	ifr.ifr_u.ifru_addr.sa_family = AF_UNSPEC;
	const uint8_t grp[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	std::memcpy(ifr.ifr_u.ifru_addr.sa_data, grp, 6);
	auto joined = [&] { return ether_lookup_multi(&sc.sc_ec, grp, grp) != nullptr; };
	EXPECT_EQ(smc91cxx_ioctl(&ifp, SIOCADDMULTI, &ifr), EIO);	// not enabled yet
	EXPECT_FALSE(joined());
	up();
	ASSERT_EQ(soft_resets, 1);

	// A frame still in the chip shows the restart: its MMU reset frees the packet.
	Bytes waiting = frame(kBcast, 80, 1);
	ASSERT_TRUE(chip->receive(waiting.data(), waiting.size()));
	ASSERT_EQ(chip->free_packets(), 3u);
	EXPECT_EQ(smc91cxx_ioctl(&ifp, SIOCADDMULTI, &ifr), 0);
	EXPECT_TRUE(joined());
	EXPECT_EQ(soft_resets, 2);
	EXPECT_EQ(chip->free_packets(), 4u);
	EXPECT_EQ(chip->rcr(), RCR_ENABLE | RCR_STRIP_CRC | RCR_ALMUL);
	EXPECT_EQ(chip->tcr(), 0x0001);
	EXPECT_EQ(chip->mask(), 0x33);
	EXPECT_TRUE(ifp.if_status_flags & IFFL_RUNNING);

	// A second join and the first leave only count references: the chip is left alone.
	EXPECT_EQ(smc91cxx_ioctl(&ifp, SIOCADDMULTI, &ifr), 0);
	EXPECT_EQ(smc91cxx_ioctl(&ifp, SIOCDELMULTI, &ifr), 0);
	EXPECT_EQ(soft_resets, 2);
	EXPECT_TRUE(joined());
	// Every group passes, joined or not.
	Bytes to_group = frame(grp, 80, 2);
	const uint8_t other[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
	Bytes stranger = frame(other, 80, 3);
	EXPECT_TRUE(chip->receive(to_group.data(), to_group.size()));
	EXPECT_TRUE(chip->receive(stranger.data(), stranger.size()));
	service();
	ASSERT_EQ(g_input.size(), 2u);
	EXPECT_EQ(g_input[0], to_group);
	EXPECT_EQ(g_input[1], stranger);

	// The last leave restarts it again; a group never joined is refused.
	EXPECT_EQ(smc91cxx_ioctl(&ifp, SIOCDELMULTI, &ifr), 0);
	EXPECT_FALSE(joined());
	EXPECT_EQ(soft_resets, 3);
	EXPECT_EQ(smc91cxx_ioctl(&ifp, SIOCDELMULTI, &ifr), ENXIO);
	EXPECT_EQ(soft_resets, 3);

	// Down (this front end has no disable hook, so the chip stays enabled): the list
	// changes and the stopped chip is not started.
	ASSERT_EQ(set_flags(0, IFFL_UP), 0);
	EXPECT_EQ(smc91cxx_ioctl(&ifp, SIOCADDMULTI, &ifr), 0);
	EXPECT_TRUE(joined());
	EXPECT_EQ(soft_resets, 3);
	EXPECT_EQ(chip->rcr(), 0);
	EXPECT_FALSE(ifp.if_status_flags & IFFL_RUNNING);
}

TEST_F(Sm, ErrorsCountedAndBoundedLengths)
{
	attach(4);
	up();
	// Status errors, and counts the chip could not have produced.
	struct Row {
		// Each row receives a good frame and then overwrites the status and count words in packet
		// memory, low byte first, before the driver looks. Every row has to give one input error,
		// no input and a freed packet.
		uint16_t status, count;
	} rows[] = {{0x2000, 100}, {0x0400, 66}, {0, 4}, {0, 2047}, {0x1000, 5}};
	uint64_t errors = 0;
	for (const Row &r : rows) {
		Bytes f = frame(kMac, 64, 1);
		ASSERT_TRUE(chip->receive(f.data(), f.size()));
		// Packet 0 is the one just filled, because each round ends with all four packets free
		// again.
		std::vector<uint8_t> &p = chip->packet(0);
		p[0] = (uint8_t)r.status;
		p[1] = (uint8_t)(r.status >> 8);
		p[2] = (uint8_t)r.count;
		p[3] = (uint8_t)(r.count >> 8);
		service();
		EXPECT_EQ(ifp.if_stats.ifs_in_errors, ++errors) << r.count;
		EXPECT_EQ(chip->free_packets(), 4u);
	}
	EXPECT_TRUE(g_input.empty());

	// Overrun: more frames than packets before the interrupt is served.
	for (int i = 0; i < 6; i++) {
		Bytes f = frame(kMac, 100, (uint32_t)i);
		chip->receive(f.data(), f.size());
	}
	service();
	EXPECT_EQ(g_input.size(), 4u);
	EXPECT_EQ(ifp.if_stats.ifs_in_errors, errors + 1);

	// A late collision: output error and a collision, the transmitter back on.
	chip->fail_next_tx(sim::smc::TXS_LATCOL);
	vxhost::console_clear();
	send(chain(frame(kBcast, 100, 9), {100}));
	service();
	EXPECT_EQ(ifp.if_stats.ifs_out_errors, 1u);
	EXPECT_EQ(ifp.if_stats.ifs_collisions, 1u);
	EXPECT_EQ(chip->tcr() & TCR_ENABLE, TCR_ENABLE);
	EXPECT_EQ(chip->free_packets(), 4u);
	EXPECT_EQ(vxhost::console(), "");

	// Collisions of sent frames from the counter register on transmit-empty.
	chip->set_collisions(2, 3);
	send(chain(frame(kBcast, 100, 10), {100}));
	service();
	// The late collision above counted 1, and the counter register adds 2 + 3, which makes 6.
	EXPECT_EQ(ifp.if_stats.ifs_collisions, 6u);
}

TEST_F(Sm, AllocationFailureWaitsForTheInterrupt)
{
	attach(4, 2);
	up();
	// Packet 0 holds a received frame, so the first transmission goes through packet 1
	// and leaves that number in the packet number register.
	Bytes r0 = frame(kMac, 100, 1);
	ASSERT_TRUE(chip->receive(r0.data(), r0.size()));
	send(chain(frame(kBcast, 100, 2), {100}));
	ASSERT_EQ(wire.frames.size(), 1u);
	service();
	// Both packets busy with received frames: the allocation fails.
	for (uint32_t i = 0; i < 2; i++) {
		Bytes f = frame(kMac, 100, 10 + i);
		ASSERT_TRUE(chip->receive(f.data(), f.size()));
	}
	const uint64_t before = g_delay_us;
	send(chain(frame(kBcast, 100, 3), {100}));
	EXPECT_EQ(g_delay_us - before, 1000u);	// polled for 1 ms
	EXPECT_TRUE(ifp.if_status_flags & IFFL_OUTPUT_BUSY);
	EXPECT_EQ(ifp.if_watchdog_timer, 5);
	EXPECT_EQ(ifp.if_sendq.ifq_count, 1);
	EXPECT_TRUE(chip->mask() & IM_ALLOC_INT);
	service();	// reads the frames, the late allocation completes, start sends
	// The frame received at the start and the two that filled the chip. Reading them frees
	// packets, and that lets the pending allocation finish.
	EXPECT_EQ(g_input.size(), 3u);
	ASSERT_EQ(wire.frames.size(), 2u);
	EXPECT_EQ(ifp.if_sendq.ifq_count, 0);
	EXPECT_FALSE(ifp.if_status_flags & IFFL_OUTPUT_BUSY);
	EXPECT_FALSE(chip->mask() & IM_ALLOC_INT);
	EXPECT_EQ(chip->free_packets(), 2u);	// the late allocation was given back
}

TEST_F(Sm, StuckMmuIsBounded)
{
	attach(4);
	up();
	Bytes f = frame(kMac, 100, 1);
	ASSERT_TRUE(chip->receive(f.data(), f.size()));
	chip->set_mmu_stuck(true);
	vxhost::console_clear();
	const uint64_t before = g_delay_us;
	// The handler is called once and not through service(), which would keep calling while the
	// stuck chip holds its interrupt up.
	smc91cxx_intr(&sc);
	EXPECT_EQ(vxhost::console(), "sm0: MMU busy timeout\nsm0: MMU busy timeout\n");
	EXPECT_EQ(ifp.if_stats.ifs_in_errors, 1u);
	EXPECT_LT(g_delay_us - before, 3000u);
	chip->set_mmu_stuck(false);
	smc91cxx_init(&sc);
	ASSERT_TRUE(chip->receive(f.data(), f.size()));
	service();
	// One frame was received after the restart, so the other was passed up while the MMU was
	// stuck.
	EXPECT_EQ(g_input.size(), 2u);
}

TEST_F(Sm, InternalPhyInterruptAndMedia)
{
	attach(9);
	up();
	// The bit 0x80 comes on top of the 0x33 that the chips without an internal PHY use.
	EXPECT_EQ(chip->mask(), 0xb3);
	clock.advance(clock.cycles_for_ns(3 * sim::MiiPhy::kDefaultAutonegNs));
	chip->phy_interrupt();
	EXPECT_TRUE(chip->irq_level());
	service();
	EXPECT_FALSE(chip->irq_level());
	if_media_request req{};
	ASSERT_EQ(smc91cxx_ioctl(&ifp, SIOCGIFMEDIA, &req), 0);
	EXPECT_TRUE(req.imr_status & IFM_ACTIVE);
	// A full-duplex medium sets the switched full-duplex bit, half duplex clears it.
	sc.sc_mii.mii_media_active = IFM_ETHER | IFM_100_TX | IFM_FDX;
	smc91cxx_statchg(&sc.sc_dev);
	EXPECT_EQ(chip->tcr() & TCR_SWFDUP, TCR_SWFDUP);
	sc.sc_mii.mii_media_active = IFM_ETHER | IFM_100_TX;
	smc91cxx_statchg(&sc.sc_dev);
	EXPECT_EQ(chip->tcr() & TCR_SWFDUP, 0);
	EXPECT_EQ(chip->tcr() & TCR_ENABLE, TCR_ENABLE);
	Bytes f = frame(kMac, 300, 1);
	ASSERT_TRUE(chip->receive(f.data(), f.size()));
	service();
	ASSERT_EQ(g_input.size(), 1u);
}

TEST_F(Sm, UtpAndAuiMedia)
{
	attach(4);
	if_media_request req{};
	ASSERT_EQ(smc91cxx_ioctl(&ifp, SIOCGIFMEDIA, &req), 0);
	EXPECT_EQ(req.imr_active, IFM_ETHER | IFM_NONE);	// not enabled
	up();
	if_request ifr{};
	ifr.ifr_u.ifru_value = IFM_ETHER | IFM_10_5;
	ASSERT_EQ(smc91cxx_ioctl(&ifp, SIOCSIFMEDIA, &ifr), 0);
	EXPECT_TRUE(chip->config() & CR_AUI_SELECT);
	// Cleared so that the answer must come from the second query and not from what the first one
	// left.
	req = if_media_request{};
	ASSERT_EQ(smc91cxx_ioctl(&ifp, SIOCGIFMEDIA, &req), 0);
	EXPECT_EQ(req.imr_active, IFM_ETHER | IFM_10_5);
	ifr.ifr_u.ifru_value = IFM_ETHER | IFM_10_T;
	ASSERT_EQ(smc91cxx_ioctl(&ifp, SIOCSIFMEDIA, &ifr), 0);
	EXPECT_FALSE(chip->config() & CR_AUI_SELECT);
	EXPECT_EQ(smc91cxx_set_media(&sc, IFM_ETHER | IFM_100_TX), EINVAL);
	EXPECT_EQ(smc91cxx_set_media(&sc, IFM_IEEE80211 | IFM_AUTO), EINVAL);
}

// Random bursts run in both directions while the test keeps its own lists of what must appear on
// the wire and at the input routine. Frames must match in content and order, and the packets,
// errors and mbufs must add up at the end. Seeds 1 and 2 use chip id 4 and seed 3 uses id 9.
TEST_F(Sm, TrafficOracle)
{
	for (uint32_t seed : {1u, 2u, 3u}) {
		SCOPED_TRACE(seed);
		sc = smc91cxx_softc{};
		wire.frames.clear();
		g_input.clear();
		attach(seed == 3 ? 9 : 4, 4);
		up();
		std::mt19937 rng(seed);
		auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
		std::vector<Bytes> sent, accepted;
		uint64_t refused = 0;
		for (int step = 0; step < 300; step++) {
			for (int i = pick(0, 2); i > 0; i--) {
				const int len = pick(0, 9) == 0 ? pick(14, 59) : pick(60, 1514);
				Bytes p = frame(kBcast, (size_t)len, rng());
				const std::vector<int> pieces = random_pieces(rng, len, 700, 10);
				ifq_enqueue(&ifp.if_sendq, chain(p, pieces, pick(0, 1)));
				// Short frames go out as 60 bytes, odd ones with one zero more.
				p.resize(std::max<size_t>(p.size() + (p.size() & 1), 60), 0);
				sent.push_back(p);
			}
			ifp.if_op_start(&ifp);
			for (int i = pick(0, 3); i > 0; i--) {
				Bytes f = frame(pick(0, 4) ? kMac : kBcast, (size_t)pick(60, 1514), rng());
				// The model returns false when no packet is free. Those frames are expected to be
				// missing from the input and to appear in missed().
				if (chip->receive(f.data(), f.size()))
					accepted.push_back(f);
				else
					refused++;
			}
			// Serving about one step in four, with up to three arrivals a step, lets the four
			// packets fill, so the run covers overruns and failed allocations.
			if (pick(0, 3) == 0)
				service();
		}
		// Serving and starting alternate, because a queued frame may wait for a packet that only
		// the interrupt work releases. The bound ends the loop if the driver gets stuck.
		for (int i = 0; i < 100 && (ifp.if_sendq.ifq_count > 0 || chip->irq_level()); i++) {
			service();
			ifp.if_op_start(&ifp);
		}
		EXPECT_EQ(ifp.if_sendq.ifq_count, 0);
		EXPECT_EQ(first_difference(wire.frames, sent), "");
		EXPECT_EQ(ifp.if_stats.ifs_out_packets, sent.size());
		EXPECT_EQ(first_difference(g_input, accepted), "");
		EXPECT_EQ(chip->missed(), refused);
		EXPECT_GT(refused, 0u) << "the bursts never filled the chip";
		// Several refused frames can be reported as a single overrun, so the error count may be
		// lower than the number refused but not higher.
		EXPECT_LE(ifp.if_stats.ifs_in_errors, refused);
		EXPECT_EQ(chip->free_packets(), 4u);
		EXPECT_EQ(g_fault, "");
		smc91cxx_detach(&sc, 0);
		// Cleared so that the detach in TearDown, which follows the last seed, finds nothing
		// attached.
		sc.sc_flags = 0;
		miifake::reset();
		EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before);
	}
}

} // namespace

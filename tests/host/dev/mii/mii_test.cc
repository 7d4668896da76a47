// The MII layer and the PHY drivers: the scan over the simulator's PHY, identifier
// decoding, the bit-banged frames on the simulator's management bus, media selection,
// autonegotiation restarts, pause resolution and the QS6612 driver, over a register-file
// PHY where the model has no such register.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "mii_autoconf_fake.h"
#include "sim/dev/mii_phy.h"

#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "net/if.h"

using namespace vx;

namespace {

// A PHY that is a plain register file: writes are recorded, and BMCR's reset bit clears
// at once. Registers read as the test sets them.
struct FakePhy {
	std::array<int, 32> reg{};
	std::vector<std::pair<int, int>> writes;
	std::map<int, int> reads;
	int read(int r)
	{
		// The count per register lets a test tell whether a PHY was polled at all, which the list
		// of writes cannot show.
		reads[r]++;
		return reg[r];
	}
	void write(int r, int v)
	{
		// The log keeps the value as written, while the register drops the self-clearing bits:
		// 0x1200 written to BMCR is logged as 0x1200 and reads back as 0x1000.
		writes.push_back({r, v});
		reg[r] = v & ~(r == MII_BMCR ? (BMCR_RESET | BMCR_STARTNEG) : 0);
	}
};

// An address holds a model, a fake or nothing, and the model wins if both are set. clock is
// declared before model, so it is built before the PHYs that are handed it and destroyed after
// them. The callbacks receive no pointer to the bus, hence the global g_bus.
struct Bus {
	sim::Clock clock;
	std::array<std::unique_ptr<sim::MiiPhy>, 32> model;
	std::array<std::unique_ptr<FakePhy>, 32> fake;
	int statchg_calls = 0;
} *g_bus;

int g_rt_ifmsgs;
std::vector<std::pair<int, void *>> g_callouts;	// ticks, function's argument
int g_callout_stops;

int bus_readreg(struct device *, int phy, int reg)
{
	if (g_bus->model[phy])
		return g_bus->model[phy]->read(reg);
	if (g_bus->fake[phy])
		return g_bus->fake[phy]->read(reg);
	// An empty address reads as all ones, like undriven lines, and the scan must take that for no
	// PHY.
	return 0xffff;
}

void bus_writereg(struct device *, int phy, int reg, int val)
{
	if (g_bus->model[phy])
		g_bus->model[phy]->write(reg, (uint16_t)val);
	else if (g_bus->fake[phy])
		g_bus->fake[phy]->write(reg, val);
}

void bus_statchg(struct device *) { g_bus->statchg_calls++; }

} // namespace

namespace vx {
// Quiet-boot texts are not part of the transcripts compared here.
void aprint_naive(const char *, ...) {}
void rt_ifmsg(struct ifnet *) { g_rt_ifmsgs++; }
// The request is recorded and the function is never run, so a test plays the expiring timer itself
// by clearing MIIF_DOINGAUTO.
void callout_reset(struct callout *, int ticks, void (*)(void *), void *arg)
{
	g_callouts.push_back({ticks, arg});
}
void callout_stop(struct callout *) { g_callout_stops++; }

} // namespace vx

namespace {

int media_change(struct ifnet *) { return 0; }
void media_status(struct ifnet *, struct if_media_request *) {}

struct Mii : ::testing::Test {
	Bus bus;
	struct device nic{};
	struct ifnet ifp{};
	struct mii_host mii{};

	void SetUp() override
	{
		vxhost::reset();
		g_bus = &bus;
		g_rt_ifmsgs = 0;
		g_callouts.clear();
		g_callout_stops = 0;
		::snprintf(nic.dv_xname, sizeof nic.dv_xname, "tlp0");
		mii.mii_ifp = &ifp;
		mii.mii_readreg = bus_readreg;
		mii.mii_writereg = bus_writereg;
		mii.mii_statchg = bus_statchg;
		// The media list must exist before mii_attach, because attaching PHYs add their entries to
		// it.
		ifmedia_init(&mii.mii_media, 0, media_change, media_status);
	}
	void TearDown() override
	{
		// The media entries go for all instances first; then reset() frees the PHY records, after
		// which the list in mii must not be walked.
		ifmedia_delete_instance(&mii.mii_media, IFM_INST_ANY);
		miifake::reset();
	}

	sim::MiiPhy &add_model(int addr)
	{
		bus.model[addr] = std::make_unique<sim::MiiPhy>(bus.clock);
		return *bus.model[addr];
	}
	// The default identifier decodes to OUI 0x00c0de, model 1, which is not in the known table, so
	// the generic driver attaches unless a test passes other values.
	FakePhy &add_fake(int addr, int bmsr, int id1 = 0x000d, int id2 = 0xec10)
	{
		bus.fake[addr] = std::make_unique<FakePhy>();
		bus.fake[addr]->reg[MII_BMSR] = bmsr;
		bus.fake[addr]->reg[MII_PHYIDR1] = id1;
		bus.fake[addr]->reg[MII_PHYIDR2] = id2;
		return *bus.fake[addr];
	}
	std::vector<struct mii_phy *> phys()
	{
		std::vector<struct mii_phy *> v;
		for (auto *p = list_first(&mii.mii_phys); p; p = list_next(p, &mii_phy::mii_link))
			v.push_back(p);
		return v;
	}
	void select(int word)
	{
		ifmedia_set(&mii.mii_media, word);
	}
};

TEST_F(Mii, ScanFindsTheModelAtAddressOneAndPrintsTheBootLines)
{
	add_model(1);
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
	auto v = phys();
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0]->mii_phyno, 1);
	EXPECT_EQ(v[0]->mii_inst, 0);
	// mii_instance is the number the next PHY will get, so it is 1 once instance 0 has attached.
	EXPECT_EQ(mii.mii_instance, 1);
	EXPECT_EQ(vxhost::console(),
	    "ukphy0 at tlp0 phy 1: Generic IEEE 802.3u media interface\n"
	    "ukphy0: OUI 0x00c0de, model 0x0001, rev. 0\n"
	    "ukphy0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, auto\n");
	// The none entry first (not printed), then the printed ones in order.
	std::vector<int> words;
	for (auto *e = tailq_first(&mii.mii_media.im_entries); e;
	    e = tailq_next(e, &ifmedia_entry::ime_link))
		words.push_back(e->ime_word);
	// 0x20 marks Ethernet and the low bits give the subtype: 2 is none, 3 is 10baseT, 6 is
	// 100baseTX and 0 is auto. 0x100000 adds full duplex, so 0x100026 is 100baseTX-FDX.
	EXPECT_EQ(words, (std::vector<int>{0x22, 0x23, 0x100023, 0x26, 0x100026, 0x20}));
}

TEST_F(Mii, TwoPhysGetOrdinalsAndInstancesAndTheSecondIsIsolated)
{
	add_model(1);
	add_model(3);
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
	auto v = phys();
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0]->mii_phyno, 3);	// most recently attached first
	EXPECT_EQ(v[0]->mii_offset, 1);
	EXPECT_EQ(v[0]->mii_inst, 1);
	EXPECT_EQ(v[1]->mii_phyno, 1);
	EXPECT_EQ(v[1]->mii_offset, 0);
	EXPECT_EQ(v[1]->mii_inst, 0);
	// Reset isolates every PHY but instance 0.
	EXPECT_EQ(bus.model[1]->read(MII_BMCR) & BMCR_ISO, 0);
	EXPECT_EQ(bus.model[3]->read(MII_BMCR) & BMCR_ISO, BMCR_ISO);
	// Media words of the second PHY carry instance 1.
	EXPECT_NE(ifmedia_match(&mii.mii_media, (1 << 28) | 0x26, 0), nullptr);
}

TEST_F(Mii, OffsetLocationCountsEarlierPhysIntoTheOrdinal)
{
	add_model(1);
	add_model(3);
	// An offset of 1 asks for the second PHY found. The one at address 1 is counted but not
	// attached, so the PHY at 3 has offset 1 and still becomes instance 0.
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, 1, 0);
	auto v = phys();
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0]->mii_phyno, 3);
	EXPECT_EQ(v[0]->mii_offset, 1);
	EXPECT_EQ(v[0]->mii_inst, 0);
}

TEST_F(Mii, EmptyAddressesAreSkipped)
{
	// 0x0009 has only the extended-capability and autonegotiation-ability bits and names no
	// medium, so it counts as empty, like all zeros and all ones. 0x0100 is the extended-status
	// bit alone, which is enough to attach, and 0x7809 has the four 10/100 media bits.
	struct Row { int bmsr; bool attached; } rows[] = {
		{0x0009, false}, {0x0000, false}, {0xffff, false}, {0x0100, true}, {0x7809, true},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.bmsr);
		// Every row gets its own bus and a cleared mii_host, or a PHY attached by one row would
		// still be on the list in the next.
		Bus b;
		g_bus = &b;
		mii = {};
		mii.mii_ifp = &ifp;
		mii.mii_readreg = bus_readreg;
		mii.mii_writereg = bus_writereg;
		mii.mii_statchg = bus_statchg;
		ifmedia_init(&mii.mii_media, 0, media_change, media_status);
		b.fake[2] = std::make_unique<FakePhy>();
		b.fake[2]->reg[MII_BMSR] = r.bmsr;
		mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
		EXPECT_EQ(list_first(&mii.mii_phys) != nullptr, r.attached);
		ifmedia_delete_instance(&mii.mii_media, IFM_INST_ANY);
	}
	// The bus of the last row is gone when the loop ends, so g_bus must point at the fixture's
	// again.
	g_bus = &bus;
}

TEST_F(Mii, NoMediaPresentIsAnErrorLine)
{
	// The extended-status bit gets the PHY past the scan, but with MII_EXTSR at 0 and no 10/100
	// bits there is nothing to offer.
	FakePhy &f = add_fake(4, BMSR_EXTSTAT);
	f.reg[MII_EXTSR] = 0;
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, 4, -1, 0);
	EXPECT_NE(vxhost::console().find("ukphy0: no media present\n"), std::string::npos);
}

TEST_F(Mii, BothLocationsPanic)
{
	try {
		// A negative value means unspecified, so an offset of 0 counts as given and conflicts with
		// the address. Detach and activate keep the same rule.
		mii_attach(&nic, &mii, BMSR_DEFCAPMASK, 1, 0, 0);
		FAIL() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("mii_attach: phyloc and offloc specified"),
		    std::string::npos);
	}
	EXPECT_THROW(mii_detach(&mii, 1, 0), vxhost::Panic);
	EXPECT_THROW(mii_activate(&mii, DVACT_DEACTIVATE, 1, 0), vxhost::Panic);
}

TEST_F(Mii, IdentifierDecodingAndTheKnownTable)
{
	// The identifier's 22 OUI bits are (0x0022 << 6) | (0x5610 >> 10) = 0x000895. Reversing the
	// bits of each byte turns 08 into 10 and 95 into a9, which gives 0x0010a9. The model is bits 4
	// to 9 of the second word, 0x210 >> 4 = 0x21, and the revision is its low four bits.
	EXPECT_EQ(mii_oui(0x0022, 0x5610), 0x0010a9);
	EXPECT_EQ(MII_MODEL(0x5610), 0x21);
	EXPECT_EQ(MII_REV(0x5610), 0);
	EXPECT_EQ(mii_oui(0x000d, 0xec10), 0x00c0de);
	EXPECT_EQ(mii_oui(0x0181, 0x4400), 0x00068a);	// QS6612

	int n = 0;
	// A null name ends the table. The count is fixed here, so adding or removing an entry means
	// changing it.
	while (mii_knowndevs[n].mpd_name != nullptr)
		n++;
	EXPECT_EQ(n, 77);

	// Every table OUI survives the wire encoding: bit b of each byte travels as bit
	// 7 - b, the 24 bits then split as ID1 (top 16) and ID2 bits 10-15.
	for (int i = 0; i < n; i++) {
		uint32_t oui = (uint32_t)mii_knowndevs[i].mpd_oui, wire = 0;
		for (int byte = 0; byte < 3; byte++)
			for (int b = 0; b < 8; b++)
				if (oui & (1u << (byte * 8 + b)))
					wire |= 1u << (byte * 8 + 7 - b);
		int id1 = (int)(wire >> 6) & 0xffff;
		int id2 = (int)((wire & 0x3f) << 10) | (mii_knowndevs[i].mpd_model << 4);
		EXPECT_EQ(mii_oui(id1, id2), (int)oui) << mii_knowndevs[i].mpd_name;
	}

	// A PHY in the known table prints its name even though the generic driver is the one that
	// attaches.
	add_fake(5, 0x7809, 0x0022, 0x5610);
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
	EXPECT_NE(vxhost::console().find(
	    "ukphy0: AC101 10/100 media interface (OUI 0x0010a9, model 0x0021), rev. 0\n"),
	    std::string::npos);
}

// The controller register carrying the pins, with other bits that must stay untouched.
struct Pins {
	sim::MdioBus mdio;
	std::vector<uint32_t> writes;
	int rising = 0;
	bool mdc = false;
	static constexpr uint32_t MDO = 0x20000, MDI = 0x80000, MDC = 0x10000, DIR_IN = 0x40000;
};
Pins *g_pins;
int g_delays;

uint32_t pins_read(struct device *)
{
	return g_pins->mdio.mdi() ? Pins::MDI : 0;
}
void pins_write(struct device *, uint32_t v)
{
	g_pins->writes.push_back(v);
	bool mdc = v & Pins::MDC;
	// Only a change from low to high counts, so repeated writes with the clock held high add
	// nothing.
	if (mdc && !g_pins->mdc)
		g_pins->rising++;
	g_pins->mdc = mdc;
	// DIR_IN set means the host has released the data line, so the last argument, host driving, is
	// its inverse.
	g_pins->mdio.drive(mdc, v & Pins::MDO, !(v & Pins::DIR_IN));
}
const struct mii_bitbang_ops pins_ops = {pins_read, pins_write, Pins::MDO, Pins::MDI,
	Pins::MDC, 0, Pins::DIR_IN};

} // namespace

namespace vx {
// Delays return at once. Only those of one microsecond are counted, so other waits do not disturb
// the comparison with the number of pin writes.
void delay(unsigned int us)
{
	if (us == 1)
		g_delays++;
}
} // namespace vx

namespace {

TEST(MiiBitBang, FramesReachTheModelAndAnAbsentPhyReadsZero)
{
	sim::Clock clock;
	sim::MiiPhy phy(clock);
	Pins pins;
	g_pins = &pins;
	pins.mdio.attach(1, &phy);
	struct device dev{};

	g_delays = 0;
	EXPECT_EQ(mii_bitbang_readreg(&dev, &pins_ops, 1, MII_PHYIDR2), 0xec10);
	// A frame is 32 preamble clocks and 32 more: 2 start, 2 opcode, 5 PHY address, 5 register, 2
	// turnaround and 16 data.
	EXPECT_EQ(pins.rising, 64);
	EXPECT_EQ(g_delays, (int)pins.writes.size());	// one microsecond after every write

	mii_bitbang_writereg(&dev, &pins_ops, 1, MII_ANAR, 0x0061);
	// The first check reads the model directly and the next goes over the pins, so a write error
	// and a read error cannot hide each other.
	EXPECT_EQ(phy.read(MII_ANAR), 0x0061);
	EXPECT_EQ(mii_bitbang_readreg(&dev, &pins_ops, 1, MII_ANAR), 0x0061);

	// Nobody at 7: the undriven line reads 1 at turnaround; the data bits still clock.
	pins.rising = 0;
	EXPECT_EQ(mii_bitbang_readreg(&dev, &pins_ops, 7, MII_BMSR), 0);
	EXPECT_EQ(pins.rising, 64);

	const uint32_t masks = Pins::MDO | Pins::MDI | Pins::MDC | Pins::DIR_IN;
	for (uint32_t w : pins.writes)
		ASSERT_EQ(w & ~masks, 0u);
	EXPECT_EQ(pins.writes.back(), 0u);	// ends driving the line, clock low
}

TEST_F(Mii, FixedMediumWritesAnarThenBmcr)
{
	FakePhy &f = add_fake(1, 0x7809);
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
	ifp.if_status_flags |= IFFL_UP;
	select(IFM_ETHER | IFM_100_TX | IFM_FDX);
	f.writes.clear();
	EXPECT_EQ(mii_mediachg(&mii), 0);
	// 0x0101 advertises 100baseTX full duplex (0x0100) with the 802.3 selector (0x0001). 0x2100
	// forces 100 Mb/s (0x2000) and full duplex (0x0100) with autonegotiation off. The comparison
	// also fixes the order of the two writes.
	EXPECT_EQ(f.writes, (std::vector<std::pair<int, int>>{{MII_ANAR, 0x0101},
	    {MII_BMCR, 0x2100}}));
	EXPECT_EQ(bus.statchg_calls, 1);	// a media change always reports
}

TEST_F(Mii, AutoWithNegotiationAlreadyOnWritesNothing)
{
	FakePhy &f = add_fake(1, 0x7809);
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
	ifp.if_status_flags |= IFFL_UP;
	// This is set after the attach, because the reset done there writes BMCR as well.
	f.reg[MII_BMCR] = BMCR_AUTOEN;
	select(IFM_ETHER | IFM_AUTO);
	f.writes.clear();
	EXPECT_EQ(mii_mediachg(&mii), 0);
	EXPECT_TRUE(f.writes.empty());
}

TEST_F(Mii, NoLinkRestartsNegotiationEveryFiveTicks)
{
	FakePhy &f = add_fake(1, 0x7809);
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
	ifp.if_status_flags |= IFFL_UP;
	select(IFM_ETHER | IFM_AUTO);
	// The second round shows that the tick count starts again after a restart.
	for (int round = 0; round < 2; round++) {
		f.writes.clear();
		g_callouts.clear();
		for (int t = 0; t < 4; t++)
			mii_tick(&mii);
		EXPECT_TRUE(f.writes.empty());
		mii_tick(&mii);
		// The fifth tick resets and isolates the PHY (0x8400), advertises its abilities, then
		// enables and restarts negotiation (0x1200). The advertisement comes from BMSR: 0x7800 >>
		// 6 = 0x01e0, plus selector 1, gives 0x01e1.
		EXPECT_EQ(f.writes, (std::vector<std::pair<int, int>>{{MII_BMCR, 0x8400},
		    {MII_ANAR, 0x01e1}, {MII_BMCR, 0x1200}}));
		ASSERT_EQ(g_callouts.size(), 1u);
		EXPECT_EQ(g_callouts[0].first, 50);	// hz/2
		// The timer expires: the flag clears so the next restart arms it again.
		phys()[0]->mii_flags &= ~MIIF_DOINGAUTO;
	}
	// Link present: no counting.
	f.reg[MII_BMSR] |= BMSR_LINK;
	f.writes.clear();
	// Six ticks are one more than the restart interval, so a count that kept running would show up
	// as writes.
	for (int t = 0; t < 6; t++)
		mii_tick(&mii);
	EXPECT_TRUE(f.writes.empty());
}

TEST_F(Mii, SleepingWaitUsesItsMessageAndPollsAfterwards)
{
	FakePhy &f = add_fake(1, 0x7829);
	mii.mii_flags = MIIF_AUTOTSLEEP;
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
	select(IFM_ETHER | IFM_AUTO);
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return 0; });
	struct mii_phy *p = phys()[0];
	// With MIIF_AUTOTSLEEP the wait is a sleep of 50 ticks instead of a callout. It ends before
	// the call returns, so MIIF_DOINGAUTO is already clear and no callout was armed.
	EXPECT_EQ(mii_phy_auto(p, 0), -2);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "miiaut");
	EXPECT_EQ(vxhost::sleeps()[0].pri, 22);
	EXPECT_EQ(vxhost::sleeps()[0].timo, 50);
	EXPECT_EQ(p->mii_flags & MIIF_DOINGAUTO, 0);
	EXPECT_TRUE(g_callouts.empty());
	(void)f;
}

TEST_F(Mii, PauseResolution)
{
	// 0x0400 advertises symmetric pause and 0x0800 asymmetric. If both ends have 0x0400, pause
	// works both ways (0x600). Local 0x0c00 against 0x0800 gives receive only (0x200), and local
	// 0x0800 against 0x0c00 gives transmit only (0x400). Any other pair here gives 0, without even
	// the 0x400000 flow bit.
	struct Row { int anar, anlpar, flow; } rows[] = {
		{0x0400, 0x0400, 0x400600}, {0x0c00, 0x0c00, 0x400600},
		{0x0c00, 0x0800, 0x400200}, {0x0c00, 0x0000, 0},
		{0x0800, 0x0c00, 0x400400}, {0x0800, 0x0800, 0}, {0x0000, 0x0c00, 0},
	};
	FakePhy &f = add_fake(1, 0x7809);
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, MIIF_DOPAUSE);
	struct mii_phy *p = phys()[0];
	for (const Row &r : rows) {
		f.reg[MII_ANAR] = r.anar;
		f.reg[MII_ANLPAR] = r.anlpar;
		EXPECT_EQ(mii_phy_flowstatus(p), r.flow) << std::hex << r.anar << " " << r.anlpar;
	}
	// The abilities match, yet without MIIF_DOPAUSE the result is 0.
	p->mii_flags &= ~MIIF_DOPAUSE;
	f.reg[MII_ANAR] = f.reg[MII_ANLPAR] = 0x0400;
	EXPECT_EQ(mii_phy_flowstatus(p), 0);
}

TEST_F(Mii, StatusFromTheModelAndTheLinkMessage)
{
	sim::MiiPhy &m = add_model(1);
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
	ifp.if_status_flags |= IFFL_UP;
	select(IFM_ETHER | IFM_AUTO);
	m.set_connected(true);
	bus.clock.advance(bus.clock.cycles_for_ns(2000000));
	mii_pollstat(&mii);
	mii_pollstat(&mii);	// link latched low once
	EXPECT_EQ(mii.mii_media_status, IFM_AVALID | IFM_ACTIVE);
	EXPECT_EQ(mii.mii_media_active, IFM_ETHER | IFM_100_TX | IFM_FDX);
	EXPECT_EQ(ifp.if_stats.ifs_link_state, 2);
	EXPECT_EQ(ifp.if_stats.ifs_baudrate, 100000000u);
	// The number of reports so far may be more than one, so the checks below compare against it:
	// an unchanged poll adds none and losing the link adds exactly one.
	int msgs = g_rt_ifmsgs;
	EXPECT_GE(msgs, 1);
	mii_pollstat(&mii);	// nothing changed: no report
	EXPECT_EQ(g_rt_ifmsgs, msgs);
	m.set_connected(false);
	mii_pollstat(&mii);
	EXPECT_EQ(ifp.if_stats.ifs_link_state, 1);
	EXPECT_EQ(g_rt_ifmsgs, msgs + 1);
}

TEST_F(Mii, QsphyOutranksTheGenericDriver)
{
	FakePhy &f = add_fake(1, 0x7829, 0x0181, 0x4402);
	// The mask register starts nonzero so that a 0 after the attach proves the driver cleared it.
	f.reg[30] = 0x00ff;
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
	// The 60 characters are the whole first line including its newline; the media lines that
	// follow are not compared.
	EXPECT_EQ(vxhost::console().substr(0, 60),
	    std::string("qsphy0 at tlp0 phy 1: QS6612 10/100 media interface, rev. 2\n").substr(0, 60));
	EXPECT_EQ(f.reg[30], 0);	// interrupt mask cleared on reset
	ifp.if_status_flags |= IFFL_UP;
	// Autonegotiation on and link present make the driver take the active medium from register 31.
	// Values that stand for no medium, 0x00 and 0x1c, must report none (0x22).
	f.reg[MII_BMCR] = BMCR_AUTOEN;
	f.reg[MII_BMSR] |= BMSR_LINK;
	struct Row { int pctl, active; } rows[] = {
		{0x04, 0x23}, {0x08, 0x26}, {0x10, 0x28}, {0x14, 0x100023}, {0x18, 0x100026},
		{0x00, 0x22}, {0x1c, 0x22},
	};
	select(IFM_ETHER | IFM_AUTO);
	for (const Row &r : rows) {
		f.reg[31] = r.pctl;
		mii_pollstat(&mii);
		EXPECT_EQ(mii.mii_media_active, r.active) << r.pctl;
	}
}

TEST_F(Mii, OnAFixedMediumOnlyTheQsphyPollsOnTicks)
{
	for (int qs = 0; qs < 2; qs++) {
		SCOPED_TRACE(qs);
		Bus b;
		g_bus = &b;
		mii = {};
		mii.mii_ifp = &ifp;
		mii.mii_readreg = bus_readreg;
		mii.mii_writereg = bus_writereg;
		mii.mii_statchg = bus_statchg;
		ifmedia_init(&mii.mii_media, 0, media_change, media_status);
		b.fake[1] = std::make_unique<FakePhy>();
		FakePhy &f = *b.fake[1];
		f.reg[MII_BMSR] = 0x7809;
		f.reg[MII_PHYIDR1] = qs ? 0x0181 : 0x000d;
		f.reg[MII_PHYIDR2] = qs ? 0x4400 : 0xec10;
		mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
		ifp.if_status_flags |= IFFL_UP;
		select(IFM_ETHER | IFM_10_T);
		// The attach has read registers too, so the counts are cleared to see only what the tick
		// reads. Looking up a register that was not read yields 0.
		f.reads.clear();
		mii_tick(&mii);
		EXPECT_EQ(f.reads[MII_BMCR] > 0, qs == 1);
		ifmedia_delete_instance(&mii.mii_media, IFM_INST_ANY);
	}
	g_bus = &bus;
}

TEST_F(Mii, DeactivatedPhyRefusesServiceAndDetachRemovesItsMedia)
{
	add_model(1);
	mii_attach(&nic, &mii, BMSR_DEFCAPMASK, -1, -1, 0);
	struct mii_phy *p = phys()[0];
	// Passing -1 for both locations addresses every PHY. A deactivated PHY stays on the list and
	// answers ENXIO until mii_detach takes it off.
	mii_activate(&mii, DVACT_DEACTIVATE, -1, -1);
	EXPECT_EQ(p->mii_ops->pfo_service(p, &mii, MII_POLLSTAT), ENXIO);
	EXPECT_EQ(mii_phy_activate(&p->mii_dev, DVACT_ACTIVATE), EOPNOTSUPP);
	mii_detach(&mii, -1, -1);
	EXPECT_EQ(list_first(&mii.mii_phys), nullptr);
	EXPECT_TRUE(tailq_empty(&mii.mii_media.im_entries));
}

} // namespace

// The socket controller core, its ISA front end and the PC-Card bus over the simulator's
// 82365 and its cards: attach lines and the IRQ probe, polling, card events and their
// coalescing, windows and their registers, window exhaustion, configuration choice and the
// configuration registers a function's enable writes.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pcmcia_world.h"
#include "sim/dev/pccard.h"

#include "kern/systm.h"
#include "kern/kernel.h"
#include "dev/ic/i82365reg.h"
#include "dev/ic/i82365var.h"
#include "dev/isa/pcic_isavar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "machine/host.h"

using namespace vx;

namespace {

std::vector<std::string>
lines_of(const std::string &s)
{
	std::vector<std::string> out;
	std::istringstream in(s);
	for (std::string l; std::getline(in, l);)
		out.push_back(l);
	return out;
}

/* A front end that takes any function and counts what happens to it. */
struct Counts {
	int attach = 0, detach = 0, deactivate = 0;
	struct pcmcia_function *pf = nullptr;
};
Counts g_counts;
int any_match(struct device *, struct cfdata *, void *) { return 1; }
void any_attach(struct device *, struct device *, void *aux)
{
	g_counts.attach++;
	g_counts.pf = static_cast<struct pcmcia_attach_info *>(aux)->pf;
}
int any_detach(struct device *, int)
{
	g_counts.detach++;
	return 0;
}
int any_activate(struct device *, int act)
{
	if (act == DVACT_DEACTIVATE)
		g_counts.deactivate++;
	return 0;
}
struct cfattach any_ca = {"any_pcmcia", {nullptr, nullptr}, sizeof(struct device), any_match,
    any_attach, any_detach, any_activate, nullptr, nullptr};

struct PcicTest : ::testing::Test {
	void SetUp() override { g_counts = {}; }
	std::shared_ptr<sim::AtaCard> ata_card(bool mem = false)
	{
		return std::make_shared<sim::AtaCard>(w.clock, pcw::World::image(1 << 20), mem);
	}
	pcw::World w;
};

TEST_F(PcicTest, AttachLinesProbeTheIrqsAndPickTheFirstForSocketEvents)
{
	pcic_softc *sc = w.attach_pcic();
	ASSERT_NE(sc, nullptr);
	const std::vector<std::string> want = {
	    "pcic0 at isa0 port 0x3e0-0x3e1 iomem 0xd0000-0xdffff",
	    "pcic0: controller 0 (Intel 82365SL Revision 1) has sockets A and B",
	    "pcmcia0 at pcic0 controller 0 socket 0",
	    "pcmcia1 at pcic0 controller 0 socket 1",
	    "pcic0: controller 0 detecting irqs with mask 0xdeb8:345791011121415",
	    "pcic0: using irq 3 for socket events",
	};
	auto got = lines_of(vxhost::console());
	/* The probe prints a dot at every 20th hit: two per working IRQ. */
	ASSERT_GE(got.size(), want.size());
	std::string probe = got[4];
	std::string digits;
	for (char c : probe.substr(probe.find(':', 10) + 1))
		if (c != '.')
			digits += c;
	got[4] = probe.substr(0, probe.find(':', 10) + 1) + digits;
	for (size_t i = 0; i < want.size(); i++)
		EXPECT_EQ(got[i], want[i]) << "line " << i;
	EXPECT_EQ(sc->intr_mask[0], 0xdeb8);
	EXPECT_EQ(w.pcic.reg(0, PCIC_CSC_INTR), 0x38);	/* IRQ 3, card-detect changes */
	EXPECT_EQ(w.pcic.reg(1, PCIC_CSC_INTR), 0x38);
	EXPECT_EQ(sc->iobase, 0x400u);			/* 16-bit decoding: no alias at +0x400 */
	EXPECT_EQ(sc->iosize, 0xbffu);
	EXPECT_EQ(w.threads.size(), 2u);
	EXPECT_EQ(w.threads[0].name, "pcic0,0,0");
	EXPECT_EQ(w.threads[1].name, "pcic0,0,1");
	EXPECT_EQ(w.pending, 0);			/* each thread found its queue empty */
	EXPECT_EQ(w.powerhooks, 2);
}

TEST_F(PcicTest, LinesTakenByOtherDevicesAreLeftOutOfTheMask)
{
	w.busy_irqs = {3, 4, 5, 7, 9, 10, 11, 12, 14};
	pcic_softc *sc = w.attach_pcic();
	ASSERT_NE(sc, nullptr);
	EXPECT_EQ(sc->intr_mask[0], 1 << 15);
	/* One chip with one usable IRQ: giving it to socket events would starve the cards. */
	EXPECT_NE(vxhost::console().find("pcic0: can't share irq with cards; polling for socket events\n"),
	    std::string::npos)
	    << vxhost::console();
	EXPECT_EQ(sc->irq, -1);
}

TEST_F(PcicTest, AllLinesTakenLeavesAnEmptyMaskAndPolls)
{
	w.busy_irqs = {3, 4, 5, 7, 9, 10, 11, 12, 14, 15};
	pcic_softc *sc = w.attach_pcic();
	EXPECT_NE(vxhost::console().find("mask 0xdeb8: none\n"), std::string::npos) << vxhost::console();
	EXPECT_NE(vxhost::console().find("pcic0: no available irq; polling for socket events\n"),
	    std::string::npos);
	EXPECT_EQ(sc->intr_mask[0], 0);
}

TEST_F(PcicTest, FlagBitZeroPollsAndThePollFindsACardWithinHalfASecond)
{
	w.offer("any", &any_ca);
	pcic_softc *sc = w.attach_pcic(1);
	EXPECT_NE(vxhost::console().find("pcic0: polling for socket events\n"), std::string::npos);
	EXPECT_EQ(sc->irq, -1);
	EXPECT_EQ(w.pcic.reg(0, PCIC_CSC_INTR), 0x08);	/* card-detect changes still enabled */
	EXPECT_TRUE(w.handlers.empty());
	w.insert(0, ata_card());
	/* The poll runs every hz / 2 ticks; the thread waits hz / 4 before it acts. */
	w.settle(hz / 2 + hz / 4 + 30);
	EXPECT_EQ(g_counts.attach, 1);
	EXPECT_TRUE(w.handlers.empty());
}

TEST_F(PcicTest, InsertAndPullWithinASettleTimeGiveOneNetAction)
{
	w.offer("any", &any_ca);
	w.attach_pcic();
	auto card = ata_card();
	for (int i = 0; i < 5; i++) {
		if (i % 2 == 0)
			w.insert(0, card);
		else
			w.remove(0);
		w.tick();	/* the interrupt is taken and the event queued, no thread runs */
	}
	w.settle(40);
	EXPECT_EQ(g_counts.attach, 1);
	EXPECT_EQ(g_counts.detach, 0);

	/* Pull it and push it back within 250 ms: nothing is attached or detached. */
	w.remove(0);
	w.tick();
	EXPECT_EQ(g_counts.deactivate, 1);	/* drivers hear of the removal at once */
	w.insert(0, card);
	w.tick();
	w.settle(40);
	EXPECT_EQ(g_counts.detach, 1);		/* the pulled card's drivers are detached... */
	EXPECT_EQ(g_counts.attach, 2);		/* ...and the card in the socket attached anew */
}

TEST_F(PcicTest, ACardAttachedAndPulledSettlesToDetach)
{
	w.offer("any", &any_ca);
	w.attach_pcic();
	w.insert(1, ata_card());
	w.settle(40);
	ASSERT_EQ(g_counts.attach, 1);
	EXPECT_NE(vxhost::console().find("any0 at pcmcia1 function 0: <VORLIX, PC-Card ATA disk, 1.0>\n"),
	    std::string::npos)
	    << vxhost::console();
	/* Attached, then powered down: no function was enabled. */
	EXPECT_FALSE(w.pcic.powered(1));
	w.remove(1);
	w.settle(40);
	EXPECT_EQ(g_counts.deactivate, 1);
	EXPECT_EQ(g_counts.detach, 1);
	EXPECT_NE(vxhost::console().find("any0 detached\n"), std::string::npos);
	/* Put back: attached again. */
	w.insert(1, ata_card());
	w.settle(40);
	EXPECT_EQ(g_counts.attach, 2);
}

TEST_F(PcicTest, NoDriverLeavesTheFunctionNotConfigured)
{
	w.attach_pcic();
	vxhost::console_clear();
	w.insert(0, ata_card());
	w.settle(40);
	EXPECT_EQ(vxhost::console(),
	    "pcmcia0 function 0: <VORLIX, PC-Card ATA disk, 1.0> (manufacturer 0x7a11, product 0x0001)\n"
	    " not configured\n");
}

/* Runs fn as the socket's event thread would (socket operations sleep). */
template <class F>
void
as_thread(F fn)
{
	static char lwp[256];
	struct lwp *saved = curlwp;
	curlwp = reinterpret_cast<struct lwp *>(lwp);
	fn();
	curlwp = saved;
}

TEST_F(PcicTest, AnUnalignedCardAddressMapsFromThePageBelow)
{
	pcic_softc *sc = w.attach_pcic();
	auto card = ata_card();
	w.insert(0, card);
	w.settle(40);
	struct pcic_handle *h = &sc->handle[0];
	as_thread([&] {
		pcic_chip_socket_enable(h);
		ASSERT_TRUE(h->flags & PCIC_FLAG_ENABLED);
		struct pcmcia_mem_handle pcmh;
		ASSERT_EQ(pcic_chip_mem_alloc(h, 0x100, &pcmh), 0);
		EXPECT_EQ(pcmh.addr, 0xd0000u);
		EXPECT_EQ(pcmh.realsize, 4096u);
		bus_size_t off;
		int win;
		ASSERT_EQ(pcic_chip_mem_map(h, PCMCIA_MEM_ATTR, 0x234, 0x100, &pcmh, &off, &win), 0);
		EXPECT_EQ(off, 0x234u);
		EXPECT_EQ(win, 0);
		/* Start 0xd0000 8-bit; stop 0xd0000 + 0x100 + 0x234 - 1; offset 0 - 0xd0000. */
		const uint8_t want[6] = {0xd0, 0x00, 0xd0, 0x80, 0x30, 0x7f};
		for (int i = 0; i < 6; i++)
			EXPECT_EQ(w.pcic.reg(0, 0x10 + i), want[i]) << "register " << i;
		EXPECT_EQ(w.pcic.reg(0, PCIC_ADDRWIN_ENABLE) & 0x21, 0x21);
		/* Attribute byte 0x234 is CIS byte 0x11a, past this card's CIS: 0xff. The page
		 * starts at card address 0: the first tuple's code and length. */
		EXPECT_EQ(bus_space_read_1(pcmh.memt, pcmh.memh, off), 0xff);
		EXPECT_EQ(bus_space_read_1(pcmh.memt, pcmh.memh, off - 0x234), 0x15);
		EXPECT_EQ(bus_space_read_1(pcmh.memt, pcmh.memh, off - 0x234 + 2), 31);
		pcic_chip_mem_unmap(h, win);
		pcic_chip_mem_free(h, &pcmh);
		pcic_chip_socket_disable(h);
	});
}

TEST_F(PcicTest, TheSixthMemoryAndTheThirdIoWindowFail)
{
	pcic_softc *sc = w.attach_pcic();
	w.insert(0, ata_card());
	w.settle(40);
	struct pcic_handle *h = &sc->handle[0];
	struct pcmcia_mem_handle pcmh;
	ASSERT_EQ(pcic_chip_mem_alloc(h, 0x1000, &pcmh), 0);
	bus_size_t off;
	int win;
	for (int i = 0; i < 5; i++)
		ASSERT_EQ(pcic_chip_mem_map(h, PCMCIA_MEM_COMMON, 0, 0x1000, &pcmh, &off, &win), 0);
	EXPECT_EQ(pcic_chip_mem_map(h, PCMCIA_MEM_COMMON, 0, 0x1000, &pcmh, &off, &win), 1);
	struct pcmcia_io_handle ioh;
	ASSERT_EQ(pcic_chip_io_alloc(h, 0, 8, 8, &ioh), 0);
	EXPECT_EQ(ioh.addr, 0x400u);
	EXPECT_EQ(ioh.flags, PCMCIA_IO_ALLOCATED);
	vxhost::console_clear();
	ASSERT_EQ(pcic_chip_io_map(h, PCMCIA_WIDTH_IO16, 0, 8, &ioh, &win), 0);
	EXPECT_EQ(win, 0);
	ASSERT_EQ(pcic_chip_io_map(h, PCMCIA_WIDTH_AUTO, 7, 1, &ioh, &win), 0);
	EXPECT_EQ(win, 1);
	EXPECT_EQ(vxhost::console(), "pcic0: port 0x400-0x407\npcic0: port 0x407\n");
	EXPECT_EQ(pcic_chip_io_map(h, PCMCIA_WIDTH_AUTO, 0, 8, &ioh, &win), 1);
	/* Window 0: 0x400-0x407, 16-bit; window 1: 0x407, automatic. */
	const uint8_t want[8] = {0x00, 0x04, 0x07, 0x04, 0x07, 0x04, 0x07, 0x04};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(w.pcic.reg(0, 0x08 + i), want[i]) << "register " << i;
	EXPECT_EQ(w.pcic.reg(0, PCIC_IOCTL), 0x21);
	EXPECT_EQ(w.pcic.reg(0, PCIC_ADDRWIN_ENABLE) & 0xc0, 0xc0);
	EXPECT_THROW(pcic_chip_io_unmap(h, 2), vxhost::Panic);
	EXPECT_THROW(pcic_chip_mem_unmap(h, 5), vxhost::Panic);
	/* The 64 KB range has 16 pages and one is taken: 16 more do not fit, 15 do. */
	struct pcmcia_mem_handle big;
	EXPECT_EQ(pcic_chip_mem_alloc(h, 16 * 4096, &big), 1);
	EXPECT_EQ(pcic_chip_mem_alloc(h, 15 * 4096, &big), 0);
	EXPECT_EQ(big.addr, 0xd1000u);
}

TEST_F(PcicTest, ACardGoneDuringPowerUpLeavesTheSocketPoweredOff)
{
	pcic_softc *sc = w.attach_pcic();
	struct Plain : sim::PcCard {};
	w.insert(0, std::make_shared<Plain>());
	w.tick();
	/* Pulled before the socket is powered: the wait for ready sees it gone (ENXIO). */
	struct pcic_handle *h = &sc->handle[0];
	w.remove(0);
	as_thread([&] { pcic_chip_socket_enable(h); });
	EXPECT_FALSE(h->flags & PCIC_FLAG_ENABLED);
	EXPECT_EQ(w.pcic.reg(0, PCIC_PWRCTL), 0);
}

/*
 * The interface of a card just put back is brought up (an enable in a driver's thread)
 * while the attach that found it powers the socket down and sleeps its 300 ms: the enable
 * waits for the power-off to end, then powers the card up on its own.
 */
TEST_F(PcicTest, AnEnableDuringADisablesPowerOffWaitsForIt)
{
	pcic_softc *sc = w.attach_pcic();
	w.insert(0, ata_card());
	w.settle();
	struct pcic_handle *h = &sc->handle[0];
	as_thread([&] { pcic_chip_socket_enable(h); });
	ASSERT_TRUE(h->flags & PCIC_FLAG_ENABLED);
	vxhost::console_clear();

	/* The other thread's enable, started inside the power-off sleep: it may only wait. */
	struct Waits {};
	bool started = false, waited = false;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int timo) {
		if (timo == 0 && std::string(wmesg) == "pccpwr")
			throw Waits{};
		if (!started && std::string(wmesg) == "pccwr1") {
			started = true;
			try {
				pcic_chip_socket_enable(h);
			} catch (Waits &) {
				waited = true;
			}
		}
		if (timo == 0)
			throw pcw::Parked{};
		w.ticks(timo);
		return EWOULDBLOCK;
	});
	as_thread([&] { pcic_chip_socket_disable(h); });
	EXPECT_TRUE(started);
	EXPECT_TRUE(waited);
	EXPECT_FALSE(h->flags & PCIC_FLAG_ENABLED);
	EXPECT_EQ(w.pcic.reg(0, PCIC_PWRCTL), 0);
	/* Woken by the disable's end, the enable runs whole: powered, flagged, no complaint. */
	as_thread([&] { pcic_chip_socket_enable(h); });
	EXPECT_TRUE(h->flags & PCIC_FLAG_ENABLED);
	EXPECT_EQ(w.pcic.reg(0, PCIC_PWRCTL), PCIC_PWRCTL_ON);
	EXPECT_EQ(vxhost::console().find("enabling twice"), std::string::npos) << vxhost::console();
	vxhost::set_sleep_script([this](const volatile void *, int, const char *, int timo) {
		if (timo == 0)
			throw pcw::Parked{};
		w.ticks(timo);
		return EWOULDBLOCK;
	});
}

/* A two-function card: each function's registers in one attribute page. */
struct TwoFunctions : sim::PcCard {
	TwoFunctions()
	{
		auto t = [](std::vector<uint8_t> &to, uint8_t code, std::vector<uint8_t> d) {
			to.push_back(code);
			to.push_back((uint8_t)d.size());
			to.insert(to.end(), d.begin(), d.end());
		};
		std::vector<uint8_t> cis(0x100, 0xff), p, f0, f1;
		t(p, 0x06, {0x02, 0x00, 0x40, 0, 0, 0, 0x00, 0x80, 0, 0, 0});
		t(p, 0x14, {});
		p.push_back(0xff);
		for (auto *f : {&f0, &f1}) {
			t(*f, 0x13, {'C', 'I', 'S'});
			bool second = f == &f1;
			t(*f, 0x21, {(uint8_t)(second ? 0x02 : 0x06)});
			/* Register base 0x800 or 0x820, registers 0, 1, 3 and 5-9 present. */
			t(*f, 0x1a, {0x05, 0x00, (uint8_t)(second ? 0x20 : 0x00), 0x08, 0xeb, 0x03});
			t(*f, 0x1b, {0xc0, 0x41, 0x08, 0x23});	/* index 0, 8 ports anywhere */
			f->push_back(0xff);
		}
		std::copy(p.begin(), p.end(), cis.begin());
		std::copy(f0.begin(), f0.end(), cis.begin() + 0x40);
		std::copy(f1.begin(), f1.end(), cis.begin() + 0x80);
		set_cis(cis);
	}
	void attr_write(uint32_t addr, uint8_t v) override { writes.push_back({addr, v}); }
	std::vector<std::pair<uint32_t, uint8_t>> writes;
};

int no_intr(void *) { return 0; }

TEST_F(PcicTest, TwoFunctionsShareTheirRegisterWindowAndEnableWithTheirOptionValues)
{
	w.offer("any", &any_ca);
	pcic_softc *sc = w.attach_pcic();
	auto card = std::make_shared<TwoFunctions>();
	w.insert(0, card);
	w.settle(40);
	ASSERT_EQ(g_counts.attach, 2) << vxhost::console();
	auto *bus = reinterpret_cast<struct pcmcia_softc *>(sc->handle[0].pcmcia);
	struct pcmcia_function *f0 = simpleq_first(&bus->card.pf_head);
	ASSERT_NE(f0, nullptr);
	struct pcmcia_function *f1 = simpleq_next(f0, &pcmcia_function::pf_list);
	ASSERT_NE(f1, nullptr);
	EXPECT_EQ(f0->ccr_base, 0x800u);
	EXPECT_EQ(f1->ccr_base, 0x820u);
	EXPECT_EQ(f1->ccr_mask, 0x3ebu);
	as_thread([&] {
		ASSERT_EQ(pcmcia_function_configure(f0, [](struct pcmcia_config_table_entry *) { return 0; }), 0);
		ASSERT_EQ(pcmcia_function_configure(f1, [](struct pcmcia_config_table_entry *) { return 0; }), 0);
		card->writes.clear();
		ASSERT_EQ(pcmcia_function_enable(f0), 0);
		int windows = __builtin_popcount(sc->handle[0].memalloc);
		ASSERT_NE(pcmcia_intr_establish(f1, IPL_TTY, no_intr, nullptr), nullptr);
		ASSERT_EQ(pcmcia_function_enable(f1), 0);
		/* The second function's registers are in the first one's window. */
		EXPECT_EQ(__builtin_popcount(sc->handle[0].memalloc), windows);
		/* In order: I/O base 0-3 and limit, status, socket-copy, option. Register 2
		 * (pin) and 4 are absent from the mask and never written. */
		const std::vector<std::pair<uint32_t, uint8_t>> want = {
		    {0x80a, 0x00}, {0x80c, 0x04}, {0x80e, 0x00}, {0x810, 0x00}, {0x812, 0x07},
		    {0x802, 0x00}, {0x806, 0x00}, {0x800, 0x43},
		    {0x82a, 0x08}, {0x82c, 0x04}, {0x82e, 0x00}, {0x830, 0x00}, {0x832, 0x07},
		    {0x822, 0x00}, {0x826, 0x00}, {0x820, 0x47},
		};
		EXPECT_EQ(card->writes, want);
		/* The first function off: the window stays for the second. */
		card->writes.clear();
		pcmcia_function_disable(f0);
		EXPECT_EQ(__builtin_popcount(sc->handle[0].memalloc), windows);
		pcmcia_function_disable(f1);
		EXPECT_EQ(__builtin_popcount(sc->handle[0].memalloc), windows - 1);
		pcmcia_intr_disestablish(f1, f1->ih_fct);
		pcmcia_function_unconfigure(f0);
		pcmcia_function_unconfigure(f1);
	});
	EXPECT_FALSE(w.pcic.powered(0));
}

} // namespace

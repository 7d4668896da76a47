// The pci bus over fixture functions and the real autoconfiguration engine: attach
// messages, enumeration and rescans, interrupt routing, the configuration-space services,
// the PCI-PCI bridge and the user device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/host.h"
#include "pci_fixture.h"

#include "dev/pci/cy82c693var.h"
#include "dev/pci/pciio.h"
#include "dev/pci/pcivar.h"
#include "kern/conf.h"
#include "kern/systm.h"

using namespace vx;
using pcifix::BarKind;
using pcifix::CapDesc;
using pcifix::FnDesc;

namespace {

// Runs the pci bus code against simulated configuration space, with the real autoconfiguration
// engine doing the matching. Functions go into `host` first; attach() then starts the root "hb",
// whose attach routine hands g_pba to a pci bus, and that bus enumerates the functions and offers
// them to "tdev". What tdev accepts is decided by g_claim, and the traces left in g_offered,
// g_attached, the console text and host.accesses are what the tests check. Because the engine's
// tables are global, SetUp puts them back before each test. Later tests bypass attachment and call
// the configuration services directly with host.pc() and a tag.
constexpr int W = LOCATOR_WILDCARD;

/* The test host bridge attaches the root bus with these arguments. */
pcibus_attach_info g_pba;
/* The test driver claims what this says, and records what it was offered. */
std::function<bool(const pci_attach_info &)> g_claim;
// Held by value, so a test can still read the arguments after the bus has finished with the
// structure it passed to tdev_attach.
std::vector<pci_attach_info> g_attached;
std::vector<std::pair<int, int>> g_offered;	/* device, function */

int
tdev_match(device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<pci_attach_info *>(aux);
	// Recorded before the decision, so g_offered also holds functions that tdev declined. A
	// function missing from it was dropped by the bus before this driver was asked.
	g_offered.emplace_back(pa->pa_device, pa->pa_function);
	// An empty g_claim counts as a refusal; calling an empty std::function would throw.
	return g_claim && g_claim(*pa);
}

void
tdev_attach(device *, device *, void *aux)
{
	g_attached.push_back(*static_cast<pci_attach_info *>(aux));
	aprint_normal("\n");
}

int hb_match(device *, struct cfdata *, void *) { return 1; }

void
hb_attach(device *, device *self, void *)
{
	aprint_normal("\n");
	// The whole bus attaches inside this call, so g_pba and the functions in `host` must be
	// complete before the root is started.
	config_found_sm_loc(self, "pcibus", nullptr, &g_pba, pcibusprint, nullptr);
}

// The softc size is that of a bare device: these two drivers keep no state of their own and record
// into the globals above.
cfattach hb_ca = {"hb", {}, sizeof(device), hb_match, hb_attach, nullptr, nullptr, nullptr, nullptr};
cfattach tdev_ca = {"tdev", {}, sizeof(device), tdev_match, tdev_attach, nullptr, nullptr, nullptr,
    nullptr};

const char *const a_pcibus[] = {"pcibus", nullptr};
const char *const a_pci[] = {"pci", nullptr};
const char *const a_none[] = {nullptr};
const char *const ln_none[] = {nullptr};
const char *const loc_pcibus[] = {"bus", nullptr};
const char *const loc_pci[] = {"dev", "function", nullptr};
// The -1 accepts any unit of the named parent. Naming "hb" here is what keeps a pci bus from
// attaching below a ppb, even though both drivers carry the pcibus attribute.
const cfparent p_pcibus_hb = {"pcibus", "hb", -1};
const cfparent p_pci = {"pci", "pci", -1};
// Wildcard locators: the pci entry takes any bus number, and l_pci likewise any device and
// function.
int l_pcibus[] = {W};
int l_pci[] = {W, W};

} // namespace

namespace vx {
struct cfdriver hb_cd = {{}, {}, nullptr, 0, "hb", DV_DULL, a_pcibus};
struct cfdriver pci_cd = {{}, {}, nullptr, 0, "pci", DV_DULL, a_pci};
struct cfdriver ppb_cd = {{}, {}, nullptr, 0, "ppb", DV_DULL, a_pcibus};
struct cfdriver tdev_cd = {{}, {}, nullptr, 0, "tdev", DV_DULL, a_none};

/* As in the images: a pci bus attaches only at the host bridge. */
struct cfdata cfdata[] = {
	{"hb", "hb", 0, FSTATE_NOTFOUND, nullptr, 0, nullptr, ln_none},
	{"pci", "pci", 0, FSTATE_ANYUNIT, l_pcibus, 0, &p_pcibus_hb, loc_pcibus},
	{"tdev", "tdev", 0, FSTATE_ANYUNIT, l_pci, 0, &p_pci, loc_pci},
	{"ppb", "ppb", 0, FSTATE_ANYUNIT, l_pci, 0, &p_pci, loc_pci},
	{nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr},
};
// Indexes into cfdata, ended by -1: entry 0, "hb", is the only root.
const short cfroots[] = {0, -1};
struct cfdriver *const cfdriver_list_initial[] = {&hb_cd, &pci_cd, &ppb_cd, &tdev_cd, nullptr};
namespace {
cfattach *const hb_l[] = {&hb_ca, nullptr};
cfattach *const pci_l[] = {&pci_ca, nullptr};
cfattach *const ppb_l[] = {&ppb_ca, nullptr};
cfattach *const tdev_l[] = {&tdev_ca, nullptr};
} // namespace
const struct cfattachinit cfattachinit[] = {
	{"hb", hb_l}, {"pci", pci_l}, {"ppb", ppb_l}, {"tdev", tdev_l}, {nullptr, nullptr},
};
const struct pdevinit pdevinit[] = {{nullptr, 0, nullptr}};

/* Busy-waits add up here. */
unsigned g_delayed_us;
// Returns at once and only adds up the time, so a test can check the exact wait requested without
// spending it.
void delay(unsigned int us) { g_delayed_us += us; }
} // namespace vx

namespace {

// The cf_fstate values of the four real cfdata entries as they were before any test ran. Attaching
// changes them, and a unit already marked as found would not attach again in the next test.
int16_t initial_state[4];
bool saved;

// Gives each test an engine with no units, an empty console, cleared traces and a host without
// functions. A test adds its functions and adjusts g_pba or g_claim before calling attach().
class PciBus : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		// Taken once per process. On a later SetUp the table already carries the states left by
		// the previous test, and saving those would lose the initial ones.
		if (!saved) {
			for (int i = 0; i < 4; i++)
				initial_state[i] = cfdata[i].cf_fstate;
			saved = true;
		}
		for (int i = 0; i < 4; i++)
			cfdata[i].cf_fstate = initial_state[i];
		// Forgetting the units makes numbering start from 0 again, which the tests rely on when
		// they look for pci0, ppb0 or tdev0 in the console text.
		for (int i = 0; cfdriver_list_initial[i] != nullptr; i++) {
			cfdriver_list_initial[i]->cd_devs = nullptr;
			cfdriver_list_initial[i]->cd_ndevs = 0;
		}
		// The engine's own progress flags go back to zero before config_init, so that it sets
		// itself up as on a first start.
		config_initialized = 0;
		config_finalized = 0;
		config_pending = 0;
		cold = 1;
		config_init();
		// By default tdev claims the vendor that fn() uses by default. A test that wants an
		// unclaimed function gives it another vendor, such as 0x4321.
		g_claim = [](const pci_attach_info &pa) { return PCI_VENDOR(pa.pa_id) == 0x1234; };
		g_attached.clear();
		g_offered.clear();
		g_delayed_us = 0;
		g_pba = {};
		g_pba.pba_busname = "pci";
		g_pba.pba_iot = &iot;
		g_pba.pba_memt = &memt;
		g_pba.pba_pc = host.pc();
		// All five flag bits: 0x01 i/o space, 0x02 memory space, 0x04 read line, 0x08 read
		// multiple, 0x10 write and invalidate.
		g_pba.pba_flags = 0x1f;
		g_pba.pba_bus = 0;
	}
	// Starts the root and returns pci unit 0, or null if no pci bus attached. The cast relies on
	// the device structure lying at the start of pci_softc.
	pci_softc *attach()
	{
		config_rootfound("hb", nullptr);
		return pci_cd.cd_ndevs > 0 ? reinterpret_cast<pci_softc *>(pci_cd.cd_devs[0]) : nullptr;
	}
	// Asks about claimed functions only; one that was offered and declined answers false.
	bool attached(int dev, int fn) const
	{
		for (auto &pa : g_attached)
			if (pa.pa_device == dev && pa.pa_function == fn)
				return true;
		return false;
	}
	// The defaults keep every bus flag alive: command 0x3 enables i/o and memory, and a nonzero
	// cache line size retains the three transfer flags.
	FnDesc fn(uint16_t vendor = 0x1234, bool multifn = false, uint16_t cmd = 0x3)
	{
		FnDesc d;
		d.vendor = vendor;
		d.multifn = multifn;
		d.command = cmd;
		d.cacheline = 8;
		return d;
	}
	bus_space_tag iot{}, memt{};
	pcifix::Host host;
};

TEST_F(PciBus, AttachLineNamesTheSpacesAndTransfers)
{
	struct Case { int flags; const char *line; };
	const Case cases[] = {
	    {0x1f, "pci0: i/o space, memory space enabled, rd/line, rd/mult, wr/inv ok\n"},
	    {0x02, "pci0: memory space enabled\n"},
	    {0x01, "pci0: i/o space enabled\n"},
	    {0x12, "pci0: memory space enabled, wr/inv ok\n"},
	};
	for (const Case &c : cases) {
		// Each round needs an engine without units, otherwise the second bus would not be pci0 and
		// the console would still hold the previous round's lines.
		SetUp();
		g_pba.pba_flags = c.flags;
		ASSERT_NE(attach(), nullptr);
		std::string out = vxhost::console();
		EXPECT_NE(out.find(std::string("\n") + c.line), std::string::npos) << out;
		EXPECT_NE(out.find("pci0 at hb0 bus 0\n"), std::string::npos) << out;
	}
}

TEST_F(PciBus, NoSpacesEnabledStopsBeforeEnumerating)
{
	host.add(0, 0, 0, fn());
	// 0x1c is the three transfer flags without either space bit. The function added above would be
	// found if the bus went on, so the empty access list shows that it stopped before the first
	// configuration read.
	g_pba.pba_flags = 0x1c;
	ASSERT_NE(attach(), nullptr);
	EXPECT_NE(vxhost::console().find("pci0: no spaces enabled!\n"), std::string::npos);
	EXPECT_TRUE(host.accesses.empty());
	EXPECT_TRUE(g_attached.empty());
}

TEST_F(PciBus, MultiFunctionDeviceProbedOnAllEightFunctions)
{
	host.add(0, 2, 0, fn(0x1234, true));
	host.add(0, 2, 3, fn());
	host.add(0, 2, 7, fn());
	host.add(0, 4, 0, fn());	/* single-function: function 1 never looked at */
	host.add(0, 4, 1, fn());
	ASSERT_NE(attach(), nullptr);
	EXPECT_TRUE(attached(2, 0));
	EXPECT_TRUE(attached(2, 3));
	EXPECT_TRUE(attached(2, 7));
	EXPECT_TRUE(attached(4, 0));
	EXPECT_FALSE(attached(4, 1));
	EXPECT_EQ(g_attached.size(), 4u);
	/* Every function of device 2 was looked at; the absent ones offered nothing. */
	for (int f = 0; f < 8; f++) {
		bool read = false;
		// The tag is device << 11 | function << 8, so function 3 of device 2 is 0x1300. Register
		// 0x0c holds the header type, which is read even for the functions that are absent.
		for (auto &a : host.accesses)
			read |= a.op == 'r' && a.tag == (uint32_t)(2 << 11 | f << 8) && a.reg == 0x0c;
		EXPECT_TRUE(read) << f;
	}
	for (auto &o : g_offered)
		EXPECT_FALSE(o.first == 4 && o.second == 1);
	EXPECT_NE(vxhost::console().find("tdev0 at pci0 dev 2 function 0"), std::string::npos);
}

TEST_F(PciBus, PiixIsMultiFunctionWhateverItsHeaderSays)
{
	// The header claims a single function, so function 1 can only be found through the quirk entry
	// for this vendor and product. The bridge itself has a vendor that tdev declines, hence the
	// "not configured" line below.
	FnDesc piix = fn(0x8086, false);
	piix.device = 0x122e;
	host.add(0, 7, 0, piix);
	host.add(0, 7, 1, fn());
	ASSERT_NE(attach(), nullptr);
	EXPECT_TRUE(attached(7, 1));
	EXPECT_NE(vxhost::console().find("Intel 82371FB (PIIX) PCI-ISA Bridge (miscellaneous prehistoric) "
					 "at pci0 dev 7 function 0 not configured\n"),
	    std::string::npos)
	    << vxhost::console();
}

TEST_F(PciBus, HeaderTypeThreeAndVendorZeroSkipped)
{
	FnDesc t3 = fn();
	t3.header = 3;
	host.add(0, 1, 0, t3);
	host.add(0, 2, 0, fn(0x0000));
	host.add(0, 3, 0, fn());
	ASSERT_NE(attach(), nullptr);
	// tdev_match records each offer before deciding, so a single entry proves that devices 1 and 2
	// were skipped by the bus and not merely declined.
	ASSERT_EQ(g_offered.size(), 1u);
	EXPECT_EQ(g_offered[0].first, 3);
	EXPECT_EQ(vxhost::console().find("dev 1 function"), std::string::npos);
	EXPECT_EQ(vxhost::console().find("dev 2 function"), std::string::npos);
}

TEST_F(PciBus, RescanAttachesOnlyUnclaimedFunctionsOfTheDevice)
{
	host.add(0, 3, 0, fn(0x1234, true));
	host.add(0, 3, 1, fn(0x4321));
	host.add(0, 5, 0, fn(0x4321));
	pci_softc *sc = attach();
	ASSERT_NE(sc, nullptr);
	ASSERT_EQ(g_attached.size(), 1u);
	// From here tdev would take anything, so whatever the rescan leaves alone is left alone by the
	// bus and not by the driver.
	g_claim = [](const pci_attach_info &) { return true; };
	g_offered.clear();
	// Device 3, any function. Device 5 is unclaimed too and serves as the control that must not be
	// offered.
	const int locs[2] = {3, W};
	EXPECT_EQ(pcirescan(&sc->sc_dev, "pci", locs), 0);
	ASSERT_EQ(g_attached.size(), 2u);
	EXPECT_EQ(g_attached[1].pa_device, 3);
	EXPECT_EQ(g_attached[1].pa_function, 1);
	/* Function 0 already had a driver and device 5 lies outside the locators. */
	ASSERT_EQ(g_offered.size(), 1u);
	EXPECT_NE(sc->PCI_SC_DEVICESC(3, 1), nullptr);

	/* A detached child's slot is free again. */
	device *child = sc->PCI_SC_DEVICESC(3, 1);
	// Detaching clears the slot by searching for the child. The second call below finds no slot
	// holding it and panics.
	pcidevdetached(&sc->sc_dev, child);
	EXPECT_EQ(sc->PCI_SC_DEVICESC(3, 1), nullptr);
	EXPECT_THROW(pcidevdetached(&sc->sc_dev, child), vxhost::Panic);
	try {
		// An interface attribute other than "pci" must trip the assertion; the checks look for the
		// source path and the failed expression in the panic text.
		pcirescan(&sc->sc_dev, "isa", locs);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("sys/dev/pci/pci"), std::string::npos) << p.what();
		EXPECT_NE(std::string(p.what()).find("ifattr && !strcmp(ifattr, \"pci\")"), std::string::npos);
	}
}

TEST_F(PciBus, FlagsNarrowedByTheFunction)
{
	host.add(0, 0, 0, fn(0x1234, false, 0x3));
	FnDesc nocache = fn(0x1234, false, 0x3);
	nocache.cacheline = 0;
	host.add(0, 1, 0, nocache);
	host.add(0, 2, 0, fn(0x1234, false, 0x2));
	host.add(0, 3, 0, fn(0x1234, false, 0x1));
	ASSERT_NE(attach(), nullptr);
	ASSERT_EQ(g_attached.size(), 4u);
	// A cache line size of 0 removes the three transfer flags (0x1f less 0x1c is 0x03). Command
	// 0x2 lacks i/o and gives 0x1e; command 0x1 lacks memory and gives 0x1d.
	EXPECT_EQ(g_attached[0].pa_flags, 0x1f);
	EXPECT_EQ(g_attached[1].pa_flags, 0x03);
	EXPECT_EQ(g_attached[2].pa_flags, 0x1e);
	EXPECT_EQ(g_attached[3].pa_flags, 0x1d);
}

TEST_F(PciBus, InterruptRouting)
{
	/* Root bus: no swizzle, the function's own tag. */
	FnDesc a = fn();
	a.pin = 3;
	a.line = 9;
	host.add(0, 6, 0, a);
	ASSERT_NE(attach(), nullptr);
	ASSERT_EQ(g_attached.size(), 1u);
	EXPECT_EQ(g_attached[0].pa_intrswiz, 0u);
	EXPECT_EQ(g_attached[0].pa_intrtag, (pcitag_t)(6 << 11));
	EXPECT_EQ(g_attached[0].pa_intrpin, 3);
	EXPECT_EQ(g_attached[0].pa_rawintrpin, 3);
	EXPECT_EQ(g_attached[0].pa_intrline, 9);

	/* Behind a bridge on the root bus (swizzle 0): device 1's pins rotate by one. */
	FnDesc br = pcifix::bridge_desc();
	// Bus number register, from the low byte up: primary 0, secondary 1, subordinate 1.
	br.words[0x18] = 0x00010100;
	int b1 = host.bridge(0, 2, 0, br);
	FnDesc pa_ = fn(), pd = fn();
	pa_.pin = 1;
	pd.pin = 4;
	host.add(b1, 1, 0, pa_);
	host.add(b1, 1, 1, pd);
	// Without the multi-function bit, 0x80 in the header type byte, enumeration would stop after
	// function 0 and never reach the one with pin 4. The low byte keeps the cache line size at 8.
	host.at(b1, 1, 0)->set_word(0x0c, 0x00800008);	/* multi-function */
	// Built by hand because the configuration table lets no pci bus attach below a bridge. A
	// bridge tag that is set is what makes the enumeration treat this bus as a secondary one.
	pci_softc sc{};
	pcitag_t bridgetag = 2 << 11;
	sc.sc_pc = host.pc();
	sc.sc_bus = 1;
	sc.sc_maxndevs = 32;
	sc.sc_bridgetag = &bridgetag;
	sc.sc_intrswiz = 0;
	sc.sc_intrtag = bridgetag;
	sc.sc_flags = 0x03;
	std::vector<pci_attach_info> seen;
	// The callback is passed as a plain function pointer, so the lambda cannot capture `seen` and
	// reaches it through a static. It returns 0 so that the enumeration carries on to the next
	// function.
	static std::vector<pci_attach_info> *sink;
	sink = &seen;
	auto collect = [](pci_attach_info *pa) { sink->push_back(*pa); return 0; };
	const int wild[2] = {W, W};
	EXPECT_EQ(pci_enumerate_bus(&sc, wild, collect, nullptr), 0);
	ASSERT_EQ(seen.size(), 2u);
	// The swizzle is the bridge's 0 plus device number 1. Pins rotate within 1 to 4: pin 1 becomes
	// (1 - 1 + 1) % 4 + 1 = 2, and pin 4 becomes (4 - 1 + 1) % 4 + 1 = 1. The raw pin keeps what
	// the function reported.
	EXPECT_EQ(seen[0].pa_intrswiz, 1u);
	EXPECT_EQ(seen[0].pa_intrpin, 2);
	EXPECT_EQ(seen[0].pa_rawintrpin, 1);
	EXPECT_EQ(seen[0].pa_intrtag, bridgetag);
	EXPECT_EQ(seen[0].pa_bus, 1);
	EXPECT_EQ(seen[1].pa_intrpin, 1);
	EXPECT_EQ(seen[1].pa_rawintrpin, 4);
}

int
find_4321(pci_attach_info *pa)
{
	// Returns 7 and not 1, so the test can tell that pci_find_device answers 1 for any nonzero
	// match and does not pass the callback's value on.
	return PCI_VENDOR(pa->pa_id) == 0x4321 ? 7 : 0;
}

TEST_F(PciBus, FindDevice)
{
	pci_attach_info pa{};
	// No pci bus is attached yet, so there is nothing to search and the answer is 0.
	EXPECT_EQ(pci_find_device(&pa, find_4321), 0);
	host.add(0, 1, 0, fn());
	FnDesc other = fn(0x4321);
	other.class_reg = 0x01018f05;
	host.add(0, 9, 0, other);
	ASSERT_NE(attach(), nullptr);
	EXPECT_EQ(pci_find_device(&pa, find_4321), 1);
	EXPECT_EQ(pa.pa_device, 9);
	EXPECT_EQ(pa.pa_class, 0x01018f05u);
	EXPECT_EQ(pa.pa_pc, host.pc());
}

TEST_F(PciBus, PrintStatusAndDump)
{
	pci_attach_info pa{};
	// Product 0x0019 in the upper half, vendor 0x1011 in the lower. In the class word below, the
	// low byte 0x41 is the revision.
	pa.pa_id = 0x00191011;
	pa.pa_class = 0x02000041;
	pa.pa_device = 4;
	pa.pa_function = 1;
	EXPECT_EQ(pciprint(&pa, "pci0"), PRINT_NOT_CONFIGURED);
	EXPECT_EQ(pcifix::take_console(),
	    "Digital Equipment DC21142/21143 10/100 Ethernet (ethernet network, revision 0x41) at pci0 "
	    "dev 4 function 1");
	// With no parent name only the location is printed, because the autoconfiguration code has
	// already begun the line.
	EXPECT_EQ(pciprint(&pa, nullptr), PRINT_NOT_CONFIGURED);
	EXPECT_EQ(pcifix::take_console(), " dev 4 function 1");

	host.add(0, 4, 1, fn());
	pa.pa_pc = host.pc();
	pa.pa_tag = 4 << 11 | 1 << 8;
	pa.pa_intrswiz = 2;
	pa.pa_intrpin = 3;
	pa.pa_flags = 0x02;
	// A global switch that SetUp does not touch, so it is cleared right after the call to keep
	// later tests from dumping registers. The dump reads configuration space, which is why the
	// chipset and tag had to be filled in first.
	pci_config_dump = 1;
	pciprint(&pa, nullptr);
	pci_config_dump = 0;
	std::string out = pcifix::take_console();
	// rfind with position 0 matches only at the very start of the text.
	EXPECT_EQ(out.rfind(" dev 4 function 1: PCI configuration registers:\n", 0), 0u) << out;
	EXPECT_NE(out.find("\nDigital Equipment DC21142/21143 10/100 Ethernet (ethernet network, revision "
			   "0x41) at ? dev 4 function 1 (intrswiz 0x2, intrpin 0x3, i/o off, mem on, "
			   "no quirks)"),
	    std::string::npos)
	    << out;
}

TEST_F(PciBus, QuirkWordInTheDumpLine)
{
	FnDesc piix = fn(0x8086);
	piix.device = 0x122e;
	host.add(0, 7, 0, piix);
	pci_attach_info pa{};
	pa.pa_pc = host.pc();
	pa.pa_tag = 7 << 11;
	pa.pa_id = 0x122e8086;
	pa.pa_device = 7;
	pa.pa_flags = 0x03;
	pci_config_dump = 1;
	pciprint(&pa, "pci0");
	pci_config_dump = 0;
	std::string out = pcifix::take_console();
	EXPECT_NE(out.find(" at pci0 dev 7 function 0 (intrswiz 0, intrpin 0, i/o on, mem on, quirks "
			   "1<multifn>)"),
	    std::string::npos)
	    << out;
}

TEST_F(PciBus, MatchByBusLocator)
{
	struct Case { int loc, bus, want; };
	// The wildcard accepts any bus from 0 to 255 but not 256 or -1; a fixed locator accepts just
	// its own number.
	const Case cases[] = {{W, 0, 1}, {W, 255, 1}, {W, 256, 0}, {W, -1, 0}, {3, 3, 1}, {3, 4, 0}};
	for (const Case &c : cases) {
		int loc[1] = {c.loc};
		struct cfdata cf = {"pci", "pci", 0, FSTATE_ANYUNIT, loc, 0, nullptr, loc_pcibus};
		pcibus_attach_info pba{};
		pba.pba_bus = c.bus;
		EXPECT_EQ(pcimatch(nullptr, &cf, &pba), c.want) << c.loc << " " << c.bus;
	}
}

/* Capabilities. */

TEST_F(PciBus, CapabilityLookup)
{
	FnDesc d = fn();
	d.caps = {{0x40, 1, 0x0602, {0}}, {0x50, 5, 0x0080}, {0x5c, 3, 0, {0}}};
	host.add(0, 0, 0, d);
	int off = -1;
	pcireg_t val = 0;
	EXPECT_EQ(pci_get_capability(host.pc(), 0, 5, &off, &val), 1);
	EXPECT_EQ(off, 0x50);
	// Upper half 0x0080 as given, next pointer 0x5c, capability id 5: the value handed back is the
	// entry's whole first dword.
	EXPECT_EQ(val, 0x00805c05u);
	EXPECT_EQ(pci_get_capability(host.pc(), 0, 3, nullptr, nullptr), 1);
	EXPECT_EQ(pci_get_capability(host.pc(), 0, 0x10, &off, &val), 0);

	/* A bridge header has no list here; no status bit, no list. */
	FnDesc b = pcifix::bridge_desc();
	b.caps = {{0x40, 1}};
	host.add(0, 1, 0, b);
	EXPECT_EQ(pci_get_capability(host.pc(), 1 << 11, 1, &off, &val), 0);
	FnDesc nostatus = fn();
	// The pointer and a valid entry are both in place and only the status bit is absent, so the
	// lookup must stop at the status register.
	nostatus.words[0x34] = 0x40;
	nostatus.words[0x40] = 0x00000001;
	host.add(0, 2, 0, nostatus);
	EXPECT_EQ(pci_get_capability(host.pc(), 2 << 11, 1, &off, &val), 0);

	/* CardBus: the pointer at 0x14. */
	FnDesc cb = fn();
	cb.header = 2;
	cb.caps = {{0x80, 1}};
	host.add(0, 3, 0, cb);
	EXPECT_EQ(pci_get_capability(host.pc(), 3 << 11, 1, &off, &val), 1);
	EXPECT_EQ(off, 0x80);
}

TEST_F(PciBus, MalformedCapabilityListsAnswerZero)
{
	// In order: a pointer into the standard header, a misaligned pointer, two entries pointing at
	// each other, and an entry pointing at itself.
	struct Case { int first; std::vector<CapDesc> caps; };
	const Case cases[] = {
	    {0x38, {{0x40, 1}}},
	    {0x41, {{0x40, 1}}},
	    {0x40, {{0x40, 5, 0, {}, 0x50}, {0x50, 5, 0, {}, 0x40}}},
	    {0x40, {{0x40, 5, 0, {}, 0x40}}},
	};
	int dev = 0;
	for (const Case &c : cases) {
		FnDesc d = fn();
		d.caps = c.caps;
		d.cap_ptr = c.first;
		host.add(0, dev, 0, d);
		host.accesses.clear();
		EXPECT_EQ(pci_get_capability(host.pc(), dev << 11, 1, nullptr, nullptr), 0) << c.first;
		// Entries are dword aligned from 0x40 up to 0x100, so at most 48 distinct ones exist. The
		// limit allows one read for each plus three for the header, which a walk caught in a loop
		// would exceed.
		EXPECT_LE(host.accesses.size(), 3u + 48u);
		dev++;
	}
}

/* Power states. */

struct PowerCase {
	const char *name;
	int now;
	uint32_t caps;	/* upper half of the first dword */
	int want;	/* -1: no new state */
	int result;
	bool writes;
	unsigned delay_us;
};

TEST_F(PciBus, PowerStateTable)
{
	// 22 is EINVAL and 45 is EOPNOTSUPP. In the upper half 0x0200 announces D1 and 0x0400
	// announces D2. D1 and D2 are refused from a deeper state, and leaving D3 for D0 takes 10 ms
	// where the other changes take 1 ms.
	const PowerCase cases[] = {
	    {"D1 from D3", 3, 0x0602, 1, 22, false, 0},
	    {"D1 from D2", 2, 0x0602, 1, 22, false, 0},
	    {"D2 unsupported", 0, 0x0202, 2, 45, false, 0},
	    {"D1 unsupported", 0, 0x0402, 1, 45, false, 0},
	    {"D2 from D3", 3, 0x0602, 2, 22, false, 0},
	    {"current state", 2, 0x0602, 2, 0, false, 0},
	    {"query only", 1, 0x0602, -1, 0, false, 0},
	    {"D3 to D0", 3, 0x0602, 0, 0, true, 10000},
	    {"D0 to D3", 0, 0x0602, 3, 0, true, 1000},
	    {"D0 to D1", 0, 0x0602, 1, 0, true, 1000},
	    {"D1 to D0", 1, 0x0602, 0, 0, true, 1000},
	    {"bad state", 0, 0x0602, 4, 22, false, 0},
	};
	int dev = 0;
	for (const PowerCase &c : cases) {
		SCOPED_TRACE(c.name);
		FnDesc d = fn();
		// The register at 0x44 holds the state in its low bits. The extra 0x2000 must survive the
		// change, which shows that the state is merged into the old value.
		d.caps = {{0x40, 1, c.caps, {0x00002000u | (uint32_t)c.now}}};
		pcifix::Function &f = host.add(0, dev, 0, d);
		g_delayed_us = 0;
		int old = -1;
		int r = pci_powerstate(host.pc(), dev << 11, c.want >= 0 ? &c.want : nullptr, &old);
		EXPECT_EQ(r, c.result);
		// The old state is reported even when the request is refused.
		EXPECT_EQ(old, c.now);
		EXPECT_EQ(f.written(0x44), c.writes);
		if (c.writes) {
			EXPECT_EQ(f.word(0x44), 0x00002000u | (uint32_t)c.want);
		}
		EXPECT_EQ(g_delayed_us, c.delay_us);
		dev++;
	}
	host.add(0, dev, 0, fn());
	int want = 0;
	EXPECT_EQ(pci_powerstate(host.pc(), dev << 11, &want, nullptr), 45);
}

/* Vital product data: a device that completes the first `good` transfers. */
pcifix::Function &
vpd_device(pcifix::Host &host, int dev, int good, std::vector<uint32_t> &store)
{
	FnDesc d;
	d.vendor = 0x1234;
	d.caps = {{0x40, 1, 0x0002, {0}}, {0x48, 3, 0, {0}}};
	pcifix::Function &f = host.add(0, dev, 0, d);
	// 0x2000 words cover the 0x8000 bytes that the 15-bit address can reach, so addr / 4 stays in
	// range for any address.
	store.assign(0x2000, 0);
	// Static because the callback outlives this call. It is shared and reset on each call, so only
	// the device made last can be used. The callback also refers to `store`, which must live as
	// long as the function is accessed.
	static int done;
	done = 0;
	// Only the upper half, address and flag, accepts writes; the capability id and next pointer
	// below it stay intact.
	f.set_writable(0x48, 0xffff0000);
	f.on_write = [&store, good](pcifix::Function &fn, uint8_t reg, uint32_t v) {
		if (reg != 0x48)
			return;
		uint32_t addr = (v >> 16) & 0x7fff;
		if (done >= good)
			return;	/* never completes */
		done++;
		// The flag signals completion by flipping. A write starts with it set and ends with it
		// clear, so the data must be in 0x4c before the address goes out; a read starts clear and
		// ends set, with the data then in 0x4c.
		if (v & 0x80000000) {	/* write */
			store[addr / 4] = fn.word(0x4c);
			fn.set_word(0x48, v & 0x7fffffff);
		} else {
			fn.set_word(0x4c, store[addr / 4]);
			fn.set_word(0x48, v | 0x80000000);
		}
	};
	return f;
}

TEST_F(PciBus, VpdReadAndWrite)
{
	std::vector<uint32_t> store;
	vpd_device(host, 0, 100, store);
	for (int i = 0; i < 4; i++)
		store[0x10 / 4 + i] = 0xa0 + i;
	pcireg_t data[4] = {};
	EXPECT_EQ(pci_vpd_read(host.pc(), 0, 0x10, 4, data), 0);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(data[i], 0xa0u + i);
	pcireg_t out[2] = {0x11111111, 0x22222222};
	EXPECT_EQ(pci_vpd_write(host.pc(), 0, 0x100, 2, out), 0);
	EXPECT_EQ(store[0x100 / 4], 0x11111111u);
	EXPECT_EQ(store[0x104 / 4], 0x22222222u);
	/* No VPD capability. */
	host.add(0, 1, 0, fn());
	EXPECT_EQ(pci_vpd_read(host.pc(), 1 << 11, 0, 1, data), 1);
}

TEST_F(PciBus, VpdTimesOutAfterTwentyPollsKeepingEarlierWords)
{
	std::vector<uint32_t> store;
	pcifix::Function &f = vpd_device(host, 0, 2, store);
	for (int i = 0; i < 4; i++)
		store[i] = 0xb0 + i;
	pcireg_t data[4] = {0, 0, 0, 0};
	host.accesses.clear();
	EXPECT_EQ(pci_vpd_read(host.pc(), 0, 0, 4, data), 1);
	EXPECT_EQ(data[0], 0xb0u);
	EXPECT_EQ(data[1], 0xb1u);
	EXPECT_EQ(data[2], 0u);
	/* The third word's address went out once and was polled 20 times. */
	size_t last = 0;
	int addr_writes = 0;
	for (size_t i = 0; i < host.accesses.size(); i++)
		if (host.accesses[i].op == 'w' && host.accesses[i].reg == 0x48)
			last = i, addr_writes++;
	EXPECT_EQ(addr_writes, 3);
	// Word 2 lies at byte address 8, and the flag is still clear because the device never
	// answered.
	EXPECT_EQ(f.word(0x48) >> 16, 8u);
	int polls = 0;
	for (size_t i = last; i < host.accesses.size(); i++)
		polls += host.accesses[i].op == 'r' && host.accesses[i].reg == 0x48;
	EXPECT_EQ(polls, 20);
	// Each poll waits 4 us. The first two words complete on their first poll and the third uses
	// all 20, making 22 polls or 88 us.
	EXPECT_EQ(g_delayed_us, 4u * (1 + 1 + 20));
}

TEST_F(PciBus, VpdBeyondTheAddressFieldRefusedBeforeAnyAccess)
{
	std::vector<uint32_t> store;
	pcifix::Function &f = vpd_device(host, 0, 100, store);
	pcireg_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	f.writes.clear();
	// Eight words from 0x7ff0 would run to 0x8010, past the 15-bit address. The check covers the
	// whole range up front, so not even the words that fit are written, and store[0] shows that
	// nothing wrapped round.
	EXPECT_EQ(pci_vpd_write(host.pc(), 0, 0x7ff0, 8, data), 1);
	EXPECT_TRUE(f.writes.empty());
	EXPECT_EQ(pci_vpd_read(host.pc(), 0, 0x7ff0, 8, data), 1);
	EXPECT_TRUE(f.writes.empty());
	EXPECT_EQ(store[0], 0u);
	/* The last four words fit. */
	EXPECT_EQ(pci_vpd_write(host.pc(), 0, 0x7ff0, 4, data), 0);
	EXPECT_EQ(store[0x7ffc / 4], 4u);
	EXPECT_THROW(pci_vpd_read(host.pc(), 0, 0, 1, nullptr), vxhost::Panic);
	// Here offset and count alone already add up to 0x8000, and the call panics instead of
	// returning 1.
	EXPECT_THROW(pci_vpd_read(host.pc(), 0, 0x7ff0, 0x10, data), vxhost::Panic);
}

TEST_F(PciBus, CaptureAndRestoreTheHeader)
{
	FnDesc d = fn();
	d.bars = {{0x10, 0x100, BarKind::Mem32, 0x1000000}};
	pcifix::Function &f = host.add(0, 0, 0, d);
	pci_conf_state st;
	pci_conf_capture(host.pc(), 0, &st);
	EXPECT_EQ(st.reg[0], f.word(0));
	EXPECT_EQ(st.reg[4], 0x1000000u);
	f.set_word(0x10, 0x2000000);
	f.writes.clear();
	pci_conf_restore(host.pc(), 0, &st);
	EXPECT_EQ(f.word(0x10), 0x1000000u);
	// Restoring writes all 16 header dwords in ascending order, including those that have not
	// changed.
	ASSERT_EQ(f.writes.size(), 16u);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(f.writes[i].first, 4 * i);
	EXPECT_EQ(pci_dma64_available(nullptr), 0);
}

/* The PCI-PCI bridge. */

TEST_F(PciBus, BridgeAttachesItsBusButTheTableHasNoPciBelowIt)
{
	FnDesc br = pcifix::bridge_desc();
	br.class_reg = 0x06040011;
	br.words[0x18] = 0x00010100;
	host.bridge(0, 2, 0, br);
	ASSERT_NE(attach(), nullptr);
	std::string out = vxhost::console();
	size_t at = out.find("ppb0 at pci0 dev 2 function 0: Digital Equipment DC21050 PCI-PCI Bridge "
			     "(rev. 0x11)\n");
	ASSERT_NE(at, std::string::npos) << out;
	// Searching from `at` requires this line to come after the bridge's own attach line. The bus
	// is offered, but the table's parent entry names only the host bridge.
	EXPECT_NE(out.find("\npci at ppb0 bus 1 not configured\n", at), std::string::npos) << out;
}

TEST_F(PciBus, BridgeWithoutSecondaryBusAttachesNothing)
{
	host.bridge(0, 2, 0);
	ASSERT_NE(attach(), nullptr);
	EXPECT_NE(vxhost::console().find("ppb0: not configured by system firmware\n"), std::string::npos)
	    << vxhost::console();
	EXPECT_EQ(vxhost::console().find("pci at ppb0"), std::string::npos);
}

TEST_F(PciBus, BridgeHandsItsBusFlagsWithoutReadMultiple)
{
	FnDesc br = pcifix::bridge_desc();
	br.words[0x18] = 0x00050500;
	host.add(0, 3, 0, br);
	ppb_softc sc{};
	// The engine normally fills in the name and driver. ppbattach is called directly here, so both
	// are set by hand for the messages and for matching the child against its parent.
	std::strcpy(sc.sc_dev.dv_xname, "ppb7");
	sc.sc_dev.dv_cfdriver = &ppb_cd;
	pci_attach_info pa{};
	pa.pa_pc = host.pc();
	pa.pa_tag = 3 << 11;
	pa.pa_id = 0x00011011;
	pa.pa_class = 0x06040000;
	pa.pa_flags = 0x1f;
	pa.pa_intrswiz = 3;
	pa.pa_intrtag = 0x1800;
	pa.pa_iot = &iot;
	/* Let a pci bus attach below a bridge for this case, to see what it is handed. */
	static const cfparent p_ppb = {"pcibus", "ppb", -1};
	// Entry 1 is the pci line. SetUp restores only cf_fstate, so the parent must be put back right
	// after the attach or later tests would see buses attach below bridges.
	cfdata[1].cf_pspec = &p_ppb;
	ppbattach(nullptr, &sc.sc_dev, &pa);
	cfdata[1].cf_pspec = &p_pcibus_hb;
	ASSERT_EQ(pci_cd.cd_ndevs > 0 ? 1 : 0, 1);
	auto *child = reinterpret_cast<pci_softc *>(pci_cd.cd_devs[0]);
	ASSERT_NE(child, nullptr);
	// 0x1f without the read multiple bit 0x08.
	EXPECT_EQ(child->sc_flags, 0x17);
	EXPECT_EQ(child->sc_bus, 5);
	// The child points at the tag inside the bridge's softc and does not copy it, so the bridge
	// must outlive the child bus.
	EXPECT_EQ(child->sc_bridgetag, &sc.sc_tag);
	EXPECT_EQ(sc.sc_tag, (pcitag_t)(3 << 11));
	EXPECT_EQ(child->sc_intrswiz, 3u);
	EXPECT_EQ(child->sc_intrtag, 0x1800u);
	EXPECT_EQ(child->sc_iot, &iot);
	EXPECT_NE(vxhost::console().find("pci0 at ppb7 bus 5"), std::string::npos) << vxhost::console();
	EXPECT_EQ(ppbmatch(nullptr, nullptr, &pa), 1);
	pa.pa_class = 0x06010000;
	EXPECT_EQ(ppbmatch(nullptr, nullptr, &pa), 0);
	pcibus_attach_info pba{};
	pba.pba_bus = 5;
	EXPECT_EQ(pcibusprint(&pba, "ppb7"), PRINT_NOT_CONFIGURED);
	EXPECT_EQ(pcibusprint(&pba, nullptr), PRINT_NOT_CONFIGURED);
	// The two calls print one after the other: the named one gives "pci at ppb7 bus 5", the
	// unnamed one only " bus 5".
	EXPECT_NE(vxhost::console().find("pci at ppb7 bus 5 bus 5"), std::string::npos);
}

/* The user device. */

class PciUser : public PciBus {
protected:
	void SetUp() override
	{
		// The base must run first, since it clears the engine and g_pba; the functions must then
		// be in place before attach() enumerates.
		PciBus::SetUp();
		host.add(0, 31, 0, fn());
		host.add(0, 4, 2, fn());
		sc = attach();
		ASSERT_NE(sc, nullptr);
	}
	pci_softc *sc = nullptr;
};

TEST_F(PciUser, BusRequests)
{
	struct Case { uint32_t bus, dev, fn, reg; int want; };
	// Bus up to 255, device up to 31, function up to 7, and a register that is a multiple of 4
	// below 0x100. Whether a function exists is not checked, so bus 9 succeeds.
	const Case cases[] = {
	    {256, 0, 0, 0, 22}, {0, 32, 0, 0, 22}, {0, 0, 8, 0, 22}, {0, 31, 0, 0, 0},
	    {0, 31, 0, 0x100, 22}, {0, 31, 0, 0x2, 22}, {0, 31, 0, 0xfc, 0}, {9, 1, 1, 0, 0},
	};
	for (const Case &c : cases) {
		// 0xdead marks the result field, so that a refused request can be seen to leave it
		// untouched.
		pci_bdf_cfg_request r{c.bus, c.dev, c.fn, c.reg, 0xdead};
		host.accesses.clear();
		int e = pciioctl(0, PCIBUS_CFG_READ, reinterpret_cast<caddr_t>(&r), 0x1, nullptr);
		EXPECT_EQ(e, c.want) << c.bus << " " << c.dev << " " << c.fn << " " << c.reg;
		if (e == 0) {
			ASSERT_EQ(host.accesses.size(), 1u);
			EXPECT_EQ(host.accesses[0].tag, c.bus << 16 | c.dev << 11 | c.fn << 8);
			EXPECT_EQ(host.accesses[0].reg, (int)c.reg);
		} else {
			EXPECT_TRUE(host.accesses.empty());
			EXPECT_EQ(r.cfgreg_val, 0xdeadu);
		}
	}
	pci_bdf_cfg_request r{0, 31, 0, 0, 0};
	ASSERT_EQ(pciioctl(0, PCIBUS_CFG_READ, reinterpret_cast<caddr_t>(&r), 0x1, nullptr), 0);
	EXPECT_EQ(r.cfgreg_val, 0x56781234u);

	pcifix::Function *f = host.at(0, 31, 0);
	pci_bdf_cfg_request w{0, 31, 0, 0x0c, 0x0000ff20};
	f->writes.clear();
	// Open flag 0x1 is read and 0x3 is read and write. A write through a read-only descriptor
	// gives 9, EBADF, before the device is touched.
	EXPECT_EQ(pciioctl(0, PCIBUS_CFG_WRITE, reinterpret_cast<caddr_t>(&w), 0x1, nullptr), 9);
	EXPECT_TRUE(f->writes.empty());
	EXPECT_EQ(pciioctl(0, PCIBUS_CFG_WRITE, reinterpret_cast<caddr_t>(&w), 0x3, nullptr), 0);
	EXPECT_EQ(f->word(0x0c) & 0xffff, 0xff20u);
	w.cfgreg_reg = 0x10c;
	f->writes.clear();
	EXPECT_EQ(pciioctl(0, PCIBUS_CFG_WRITE, reinterpret_cast<caddr_t>(&w), 0x3, nullptr), 22);
	EXPECT_TRUE(f->writes.empty());

	pci_bus_info info{};
	EXPECT_EQ(pciioctl(0, PCIBUS_INFO, reinterpret_cast<caddr_t>(&info), 0x1, nullptr), 0);
	EXPECT_EQ(info.busno, 0u);
	EXPECT_EQ(info.maxdevs, 32u);
	// 25 is ENOTTY. The bus node gives it both for an unknown request and for one that belongs to
	// a single device's driver.
	EXPECT_EQ(pciioctl(0, 0x20006601, reinterpret_cast<caddr_t>(&info), 0x1, nullptr), 25);
	EXPECT_EQ(pciioctl(0, PCIDEV_CFG_READ, reinterpret_cast<caddr_t>(&info), 0x1, nullptr), 25);
}

TEST_F(PciUser, OpenAndSwitch)
{
	EXPECT_EQ(pciopen(0, 0x1, 0, nullptr), 0);
	EXPECT_EQ(pciopen(1, 0x1, 0, nullptr), 6);
	// The minor number is split, and this device number is minor 256. Looking at the low byte
	// alone would take it for unit 0 and open it.
	EXPECT_EQ(pciopen(0x00100000, 0x1, 0, nullptr), 6);	/* high minor bits */
	EXPECT_EQ(pcimmap(0, 0, 1), (paddr_t)-1);
	EXPECT_EQ(pci_cdevsw.d_open, &pciopen);
	EXPECT_EQ(pci_cdevsw.d_ioctl, &pciioctl);
	EXPECT_EQ(pci_cdevsw.d_close(0, 0, 0, nullptr), 0);
	EXPECT_EQ(pci_cdevsw.d_read(0, nullptr, 0), 19);
	EXPECT_EQ(pci_cdevsw.d_write(0, nullptr, 0), 19);
	EXPECT_EQ(pci_cdevsw.d_tty(0), nullptr);
	EXPECT_EQ(pci_cdevsw.d_mmap(0, 0, 1), (paddr_t)-1);
	EXPECT_EQ(pci_cdevsw.d_type, D_OTHER);
}

TEST_F(PciUser, DriverRequests)
{
	pcifix::Function *f = host.at(0, 4, 2);
	pcitag_t tag = 4 << 11 | 2 << 8;
	pci_cfg_request r{0x00, 0};
	EXPECT_EQ(pci_devioctl(host.pc(), tag, PCIDEV_CFG_READ, reinterpret_cast<caddr_t>(&r), 1, nullptr), 0);
	EXPECT_EQ(r.val, 0x56781234u);
	pci_cfg_request w{0x3c, 0x0b};
	f->writes.clear();
	EXPECT_EQ(pci_devioctl(host.pc(), tag, PCIDEV_CFG_WRITE, reinterpret_cast<caddr_t>(&w), 1, nullptr), 9);
	EXPECT_TRUE(f->writes.empty());
	EXPECT_EQ(pci_devioctl(host.pc(), tag, PCIDEV_CFG_WRITE, reinterpret_cast<caddr_t>(&w), 3, nullptr), 0);
	EXPECT_EQ(f->word(0x3c) & 0xff, 0x0bu);
	for (uint32_t bad : {0x100u, 0x2u}) {
		pci_cfg_request b{bad, 0};
		host.accesses.clear();
		// The flags allow both reading and writing, so the 22 can only come from the register
		// number.
		EXPECT_EQ(pci_devioctl(host.pc(), tag, PCIDEV_CFG_READ, reinterpret_cast<caddr_t>(&b), 3, nullptr), 22);
		EXPECT_EQ(pci_devioctl(host.pc(), tag, PCIDEV_CFG_WRITE, reinterpret_cast<caddr_t>(&b), 3, nullptr), 22);
		EXPECT_TRUE(host.accesses.empty());
	}
	// -4 is EPASSTHROUGH: the request is not one for a device, and the caller may hand it on.
	EXPECT_EQ(pci_devioctl(host.pc(), tag, PCIBUS_INFO, reinterpret_cast<caddr_t>(&r), 3, nullptr), -4);
}

/* The 82C693's register ports. */

int g_cy_maps;
std::vector<std::pair<bus_size_t, uint8_t>> g_cy_writes;

int
cy_map(void *, bus_addr_t a, bus_size_t s, int flags, bus_space_handle_t *hp, int acct)
{
	g_cy_maps++;
	EXPECT_EQ(a, 0x22u);
	EXPECT_EQ(s, 2u);
	EXPECT_EQ(flags, 0);
	EXPECT_EQ(acct, 1);
	*hp = 0x1000;
	return 0;
}
void cy_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { g_cy_writes.emplace_back(h + o, v); }
// Returns 0x40 plus the port offset, so the value tells which port was read: 0x41 means the data
// port at offset 1.
uint8_t cy_r1(void *, bus_space_handle_t h, bus_size_t o) { return (uint8_t)(0x40 + h + o - 0x1000); }

/* One test: the handle is set up once for the whole system. */
TEST(Cy82c693, SharedHandle)
{
	vxhost::reset();
	bus_space_tag t{}, other{};
	t.bs_map = cy_map;
	t.bs_w_1 = cy_w1;
	t.bs_r_1 = cy_r1;
	// A null handle panics; callers must have one from cy82c693_init first.
	EXPECT_THROW(cy82c693_read(nullptr, 1), vxhost::Panic);
	EXPECT_THROW(cy82c693_write(nullptr, 1, 2), vxhost::Panic);
	const cy82c693_handle *h = cy82c693_init(&t);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(cy82c693_init(&t), h);
	EXPECT_EQ(g_cy_maps, 1);
	EXPECT_EQ(cy82c693_read(h, 0x45), 0x41);
	cy82c693_write(h, 0x46, 0x99);
	// The read contributes one write, its register index to port 0. The write contributes two, the
	// index to port 0 and then the data to port 1; in the other order the data would go to the
	// register selected before.
	ASSERT_EQ(g_cy_writes.size(), 3u);
	EXPECT_EQ(g_cy_writes[0], std::make_pair((bus_size_t)0x1000, (uint8_t)0x45));
	EXPECT_EQ(g_cy_writes[1], std::make_pair((bus_size_t)0x1000, (uint8_t)0x46));
	EXPECT_EQ(g_cy_writes[2], std::make_pair((bus_size_t)0x1001, (uint8_t)0x99));
	try {
		// The shared handle is bound to the first bus tag, so asking again with a different one
		// panics.
		cy82c693_init(&other);
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_NE(std::string(p.what()).find("cy82c693_init"), std::string::npos);
	}
}

} // namespace

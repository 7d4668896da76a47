/*
 * Checks what the P-4032 main bus offers its children and what the host bridge passes to the PCI
 * bus, with the autoconfiguration calls replaced by recorders. Attaching the main bus lands in
 * config_found_sm, which appends to g_offers; the submatch function lands in config_match, which
 * counts in g_matches; attaching the bridge lands in config_found_sm_loc, which fills g_pba. Both
 * found stubs return null, so no child driver runs. g_offers is not cleared between tests, so a
 * second test that attaches the main bus must clear it first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorir/mainbusvar.h"
#include "vorir/p4032var.h"
#include "vorir/vtpbcvar.h"
#include "dev/pci/pcivar.h"
#include "machine/host.h"

using namespace vx;

namespace {
struct Offer { std::string name; void *config; long addr; int irq; cfprint_t print; cfsubmatch_t submatch; };
std::vector<Offer> g_offers;
int g_matches;
// A copy, since the arguments behind aux need only live for the call.
pcibus_attach_info g_pba;
}

KERNEL_BEGIN
struct p4032_config p4032_configuration;
struct vtpbc_config vtpbc_configuration;

struct device *config_found_sm_loc(struct device *, const char *, const int *, void *aux,
    cfprint_t, cfsubmatch_loc_t)
{
	g_pba = *static_cast<struct pcibus_attach_info *>(aux);
	return nullptr;
}
int pcibusprint(void *, const char *) { return 0; }

struct device *config_found_sm(struct device *, void *aux, cfprint_t print, cfsubmatch_t submatch)
{
	auto *ma = static_cast<mainbus_attach_args *>(aux);
	g_offers.push_back({ma->ma_name, ma->ma_config, ma->ma_addr, ma->ma_irq, print, submatch});
	return nullptr;
}

// Answers 1 so that a 0 from mainbus_submatch can come only from its address check, not from the
// driver.
int config_match(struct device *, struct cfdata *, void *)
{
	g_matches++;
	return 1;
}
KERNEL_END

namespace {

TEST(P4032Mainbus, OffersTheEightChildrenInTableOrder)
{
	vxhost::reset();
	struct device self = {};
	ASSERT_EQ(mainbus_ca.ca_match(nullptr, nullptr, nullptr), 1);
	mainbus_ca.ca_attach(nullptr, &self, nullptr);
	EXPECT_EQ(vxhost::console(), "\n");
	// The null config, print and submatch fields are placeholders: the loop compares those three
	// with fixed values instead.
	const Offer want[] = {
		{"cpu", nullptr, -1, -1, nullptr, nullptr},
		{"mcclock", nullptr, 0x1ff00000, 11, nullptr, nullptr},
		{"com", nullptr, 0x1ff80fe0, 7, nullptr, nullptr},
		{"com", nullptr, 0x1ff80be0, 8, nullptr, nullptr},
		{"lpt", nullptr, 0x1ff80de0, 9, nullptr, nullptr},
		{"pckbc", nullptr, 0x1ff10000, 6, nullptr, nullptr},
		{"fdc", nullptr, 0x1ff807c0, 5, nullptr, nullptr},
		{"vtpbc", nullptr, 0x1ef00000, -1, nullptr, nullptr},
	};
	// Fatal on a mismatch, because the loop indexes g_offers up to 7.
	ASSERT_EQ(g_offers.size(), 8u);
	for (size_t i = 0; i < 8; i++) {
		EXPECT_EQ(g_offers[i].name, want[i].name) << i;
		EXPECT_EQ(g_offers[i].addr, want[i].addr) << i;
		EXPECT_EQ(g_offers[i].irq, want[i].irq) << i;
		EXPECT_EQ(g_offers[i].config, &p4032_configuration) << i;
		EXPECT_EQ(g_offers[i].print, mainbus_print);
		EXPECT_EQ(g_offers[i].submatch, mainbus_submatch);
	}
	/* Found once: a second main bus is refused. */
	EXPECT_EQ(mainbus_ca.ca_match(nullptr, nullptr, nullptr), 0);
}

TEST(P4032Mainbus, SubmatchComparesTheConfiguredAddress)
{
	struct mainbus_attach_args ma = {"com", nullptr, 0x1ff80fe0, 7};
	// The last address belongs to the other com row, so the name alone could not tell the two
	// apart.
	struct C { int loc; int want; } cases[] = {
		{LOCATOR_WILDCARD, 1}, {0x1ff80fe0, 1}, {0x1ff80be0, 0},
	};
	for (const C &c : cases) {
		int loc[1] = {c.loc};
		struct cfdata cf = {};
		cf.cf_name = "com";
		cf.cf_loc = loc;
		g_matches = 0;
		EXPECT_EQ(mainbus_submatch(nullptr, &cf, &ma), c.want) << std::hex << c.loc;
		EXPECT_EQ(g_matches, c.want) << "the driver's match runs only for its row";
	}
}

TEST(P4032Mainbus, PrintNamesTheAddress)
{
	vxhost::reset();
	struct mainbus_attach_args ma = {"lpt", nullptr, 0x1ff80de0, 9};
	EXPECT_EQ(mainbus_print(&ma, "mainbus0"), PRINT_NOT_CONFIGURED)
	    << "a row no driver takes is reported \"not configured\"";
	EXPECT_EQ(vxhost::console(), "lpt at mainbus0 addr 0x1ff80de0");
}

TEST(P4032Mainbus, HostBridgeGivesPciBusZeroThisBoardsTags)
{
	vxhost::reset();
	vtpbc_configuration = {};
	vtpbc_configuration.vt_rev = 4;
	// All ones here makes the bridge leave the I/O flag out of pba_flags.
	vtpbc_configuration.vt_pci_iobase = 0xffffffff;
	struct mainbus_attach_args ma = {"vtpbc", &p4032_configuration, 0x1ef00000, -1};
	ASSERT_EQ(vtpbc_mainbus_ca.ca_match(nullptr, nullptr, &ma), 1);
	// ca_devsize bytes, zero-filled, stand for the record autoconfiguration would allocate; struct
	// device is at its start.
	std::vector<char> rec(vtpbc_mainbus_ca.ca_devsize);
	auto *self = reinterpret_cast<struct device *>(rec.data());
	vtpbc_mainbus_ca.ca_attach(nullptr, self, &ma);
	EXPECT_EQ(g_pba.pba_iot, &p4032_configuration.io_tag);
	EXPECT_EQ(g_pba.pba_memt, &p4032_configuration.mem_tag);
	EXPECT_EQ(g_pba.pba_dmat, &p4032_configuration.pci_dma_tag);
	EXPECT_EQ(g_pba.pba_pc, &p4032_configuration.pci_chipset);
	EXPECT_EQ(g_pba.pba_bus, 0);
	EXPECT_EQ(g_pba.pba_flags, PCI_FLAGS_MEM_ENABLED) << "no I/O window";
}

} // namespace

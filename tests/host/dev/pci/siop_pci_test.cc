// The 53c8xx PCI front end: matching by product and revision, the register and script
// RAM mappings chosen from what the BARs offer, and the interrupt's failures, against
// a chipset whose steps can each be made to fail.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kern/systm.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/siop_pcivar.h"
#include "vorir/p5064_pcibvar.h"
#include "host.h"

namespace vx {
// Declared here because the match row goes through the driver's own attachment record, while the
// attach tests call siop_pci_attach_common directly.
extern struct cfattach siop_pci_ca;
}
using namespace vx;

namespace {

// What the fake PCI and interrupt calls read to decide their result. They reach it through g_chip,
// so a row sets a failure here before it calls attach().
struct Chip {
	pcireg_t bar14 = PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT;
	std::set<int> failing;		// BARs whose mapping fails
	// BARs whose mapping succeeded; a failing one returns before it is recorded.
	std::set<int> mapped;
	bool intr_map_fails = false, establish_fails = false;
	const char *intr_name = "irq 5";
} *g_chip;

// Told apart by address alone: a test sees which space was chosen by comparing sc_rt with
// &memt_tag or &iot_tag.
bus_space_tag iot_tag{}, memt_tag{};

int intr_map(void *, void *ih)
{
	*static_cast<int *>(ih) = 5;
	return g_chip->intr_map_fails ? 1 : 0;
}
const char *intr_string(void *, int) { return g_chip->intr_name; }
// On success the cookie is v itself, which SetUp points at pc, so it is never null.
void *intr_establish(void *v, int, int, int (*)(void *), void *) { return g_chip->establish_fails ? nullptr : v; }
int fake_intr(void *) { return 0; }
const std::string kHead = ": SCSI controller\n: Symbios Logic 53c810a (fast scsi)\n";

class SiopPci : public ::testing::Test {
protected:
	void SetUp() override
	{
		g_chip = &chip;
		// sc has no initialiser, unlike the other members, so it is zeroed before attach reads it.
		// This happens once per test, not once per row.
		std::memset((void *)&sc, 0, sizeof sc);
		std::strcpy(sc.sc_dev.dv_xname, "siop0");
		pc.pc_intr_v = &pc;
		pc.pc_intr_map = intr_map;
		pc.pc_intr_string = intr_string;
		pc.pc_intr_establish = intr_establish;
		pa.pa_pc = &pc;
		vxhost::console_clear();
	}
	void chip_is(uint32_t vendor, uint32_t product, uint32_t rev)
	{
		// Shift binds tighter than |, so the product lands in the upper half: vendor 0x1000 with
		// product 0x000f gives 0x000f1000.
		pa.pa_id = vendor | product << 16;
		// Class 0x01, subclass 0x00 is a SCSI controller, and the low byte is the revision that
		// the chip lookup uses.
		pa.pa_class = 0x01000000u | rev;
	}
	int attach() { return siop_pci_attach_common(&st, &sc, &pa, fake_intr); }

	Chip chip;
	vorir_pci_chipset pc{};
	pci_attach_info pa{};
	siop_common_softc sc;
	siop_pci_state st{};
};

TEST_F(SiopPci, MatchByVendorProductAndRevision)
{
	struct Row {
		uint32_t vendor, product, rev;
		int match;
	} rows[] = {
		{0x1000, 0x0001, 0x12, 1},	// the 53c810a of the board
		{0x1000, 0x000f, 0x03, 1},
		{0x1011, 0x000f, 0x03, 0},	// another vendor's product 0x000f
		{0x1000, 0x0005, 0x00, 0},	// not in the table
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.product);
		chip_is(r.vendor, r.product, r.rev);
		EXPECT_EQ(siop_pci_ca.ca_match(nullptr, nullptr, &pa), r.match);
	}
}

TEST_F(SiopPci, RegistersFromMemoryElseIo)
{
	struct Row {
		pcireg_t bar14;
		std::set<int> failing;
		bus_space_tag_t want;	// nullptr: attach fails
		const char *printed;
	} rows[] = {
		{PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, {}, &memt_tag, ""},
		{PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT, {}, &memt_tag, ""},
		{PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, {0x14}, &iot_tag, ""},
		{PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT_1M, {}, &iot_tag, ""},	// not a type it maps
		{PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, {0x10, 0x14}, nullptr,
		    "siop0: unable to map device registers\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.printed);
		// Assigned in place, so g_chip stays valid while the last row's failures and mapped BARs
		// are dropped.
		chip = Chip{};
		chip.bar14 = r.bar14, chip.failing = r.failing;
		chip_is(0x1000, 0x0001, 0x12);
		vxhost::console_clear();
		int ok = attach();
		EXPECT_EQ(ok, r.want != nullptr);
		std::string out = vxhost::console();
		// The whole output is compared, so a failed register mapping must also stop attach before
		// any interrupt line is printed.
		if (r.want == nullptr) {
			EXPECT_EQ(out, kHead + r.printed);
			continue;
		}
		EXPECT_EQ(sc.sc_rt, r.want);
		EXPECT_EQ(out, kHead + "siop0: interrupting at irq 5\n");
		EXPECT_EQ(chip.mapped.count(0x10), 1u) << "I/O is always tried";
		EXPECT_EQ(sc.features, 0x0500a000u);
		EXPECT_EQ(sc.clock_div, 3);
		EXPECT_EQ(sc.clock_period, 250);
		EXPECT_EQ(sc.sc_reset, siop_pci_reset);
	}
}

TEST_F(SiopPci, ScriptRamBarFollowsTheMemoryType)
{
	// rambar is the BAR that must have been mapped for the RAM, with 0 meaning no check. It sits
	// one slot higher behind a 64-bit register BAR, which takes up 0x14 and 0x18.
	struct Row {
		pcireg_t bar14;
		bool ram_fails;
		int ok, rambar;
		// Stays true in the I/O row although attach fails there: SF_CHIP_RAM is dropped when the
		// RAM can't be mapped, not when the memory type is refused.
		bool has_ram;
		const char *line;
	} rows[] = {
		{PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, false, 1, 0x18, true, "siop0: using on-board RAM\n"},
		{PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT, false, 1, 0x1c, true, "siop0: using on-board RAM\n"},
		// Still attaches: the script goes to host memory.
		{PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT, true, 1, 0, false, "siop0: can't map on-board RAM\n"},
		{PCI_MAPREG_TYPE_IO, false, 0, 0, true, "siop0: invalid memory type 1\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.line);
		chip = Chip{};
		chip.bar14 = r.bar14;
		// Both candidate BARs fail, so the row does not depend on which one the driver picks.
		if (r.ram_fails)
			chip.failing = {0x18, 0x1c};
		chip_is(0x1000, 0x000f, 0x03);
		vxhost::console_clear();
		EXPECT_EQ(attach(), r.ok);
		std::string out = vxhost::console();
		// A search rather than an exact match, because kHead names the 53c810a and these rows plug
		// another product.
		EXPECT_NE(out.find(r.line), std::string::npos) << out;
		EXPECT_EQ((sc.features & SF_CHIP_RAM) != 0, r.has_ram);
		// SF_CHIP_RAM is forced on in both sides, so the other feature bits are compared whether
		// or not the RAM was kept.
		EXPECT_EQ(sc.features | SF_CHIP_RAM, 0x1b01f403u | SF_CHIP_RAM) << "the 875's row of revision 2";
		if (r.rambar) {
			EXPECT_EQ(chip.mapped.count(r.rambar), 1u);
		}
		EXPECT_EQ(sc.ram_size, 4096);
	}
}

TEST_F(SiopPci, InterruptFailures)
{
	struct Row {
		bool map_fails, establish_fails;
		const char *name;
		const char *tail;
	} rows[] = {
		{true, false, "irq 5", "siop0: couldn't map interrupt\n"},
		{false, true, "irq 5", "siop0: couldn't establish interrupt at irq 5\n"},
		{false, true, nullptr, "siop0: couldn't establish interrupt\n"},
		{false, false, nullptr, "siop0: interrupting at unknown interrupt\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.tail);
		chip = Chip{};
		chip.intr_map_fails = r.map_fails, chip.establish_fails = r.establish_fails, chip.intr_name = r.name;
		chip_is(0x1000, 0x0001, 0x12);
		vxhost::console_clear();
		// A missing interrupt name is no failure: the last row still attaches and just prints
		// "unknown interrupt".
		EXPECT_EQ(attach(), !r.map_fails && !r.establish_fails);
		EXPECT_EQ(vxhost::console(), kHead + r.tail);
	}
}

TEST_F(SiopPci, UnknownChipAtAttach)
{
	// The match table gives this product 0, so attach is called directly to reach its own lookup
	// failure.
	chip_is(0x1000, 0x0005, 0);
	EXPECT_EQ(attach(), 0);
	EXPECT_NE(vxhost::console().find("sym: broken match/attach!!\n"), std::string::npos);
}

} // namespace

namespace vx {
pcireg_t pci_mapreg_type(pci_chipset_tag_t, pcitag_t, int reg) { return reg == 0x14 ? g_chip->bar14 : 0; }
int pci_mapreg_map(struct pci_attach_info *, int reg, pcireg_t type, int, bus_space_tag_t *tagp,
    bus_space_handle_t *hp, bus_addr_t *basep, bus_size_t *)
{
	// Fails before the out parameters are written, so the caller gets no tag or handle for this
	// BAR.
	if (g_chip->failing.count(reg))
		return 1;
	g_chip->mapped.insert(reg);
	*tagp = (type & PCI_MAPREG_TYPE_IO) ? &iot_tag : &memt_tag;
	*hp = (bus_space_handle_t)(0x1000 * reg);
	// The base address is optional for callers. BAR 0x18 would report 0x10018000.
	if (basep)
		*basep = 0x10000000u + 0x1000u * (unsigned)reg;
	return 0;
}
void siop_attach(struct siop_softc *) {}
int siop_intr(void *) { return 0; }
} // namespace vx

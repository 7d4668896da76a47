// The P-5064 interrupt controller code against the simulator's model of the controller:
// enable writes, dispatch order, the error register, the Status written at the end, and
// the PCI, IDE-compatibility and ISA routing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dev/p5064_intc.h"

#include "machine/host.h"
#include "machine/standin_print.h"

#include "kern/device.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "dev/pci/pcivar.h"
#include "machine/intr.h"
#include "vorir/intr_hooks.h"
#include "vorir/p5064var.h"

using namespace vx;

namespace {
// The register hooks below are plain functions, so they find the fixture's model here. SetUp must
// point it at a live model before vorir_p5064_intr_init, which writes registers.
sim::P5064Intc *g_intc;
std::vector<std::pair<uint32_t, uint32_t>> g_writes;	/* {offset, value} */
std::vector<std::string> g_leds;
std::vector<std::string> g_log;
}

namespace vx {
MALLOC_DEFINE(M_DEVBUF, "devbuf", "device driver memory");
struct p5064_config p5064_configuration;

uint32_t p5064_icu_read(paddr_t pa)
{
	uint64_t v = 0;
	EXPECT_TRUE(g_intc->read((uint32_t)pa - 0x1ff90000, 4, v)) << std::hex << pa;
	return (uint32_t)v;
}
void p5064_icu_write(paddr_t pa, uint32_t v)
{
	g_writes.push_back({(uint32_t)pa - 0x1ff90000, v});
	EXPECT_TRUE(g_intc->write((uint32_t)pa - 0x1ff90000, 4, v)) << std::hex << pa;
}
void led_display(char a, char b, char c, char d) { g_leds.push_back(std::string{a, b, c, d}); }
}

namespace {

// arg must be a C string, so handlers established with a null arg here must not be dispatched. The
// return of 1 claims the interrupt, and the source is left asserted.
int logging_handler(void *arg)
{
	g_log.push_back(static_cast<const char *>(arg));
	return 1;
}

// Undoes the tag layout used in PciRoutingTable: 0x71800 gives bus 7, device 3, function 0.
void decompose(void *, uint32_t tag, int *bus, int *dev, int *func)
{
	*bus = (int)(tag >> 16) & 0xff;
	*dev = (int)(tag >> 11) & 0x1f;
	*func = (int)(tag >> 8) & 7;
}

class P5064IntrTest : public ::testing::Test {
protected:
	sim::P5064Intc intc;
	struct p5064_config &cfg = p5064_configuration;

	void SetUp() override
	{
		vxhost::reset();
		g_intc = &intc;
		g_writes.clear();
		g_leds.clear();
		g_log.clear();
		vxhost::debugger_entries = 0;
		// The enable copies, steering copies and handler table are globals that outlast a test,
		// while the model is new for each one; left alone, they would disagree with it.
		for (auto &r : p5064_irqregs)
			r.val = 0;
		for (auto &r : p5064_irqsteer)
			r.val = 0;
		for (auto &t : p5064_intrtab)
			t = {};
		cfg = {};
		// Set after cfg is cleared, which would wipe it, and before the init fills in the rest of
		// the chipset's functions.
		cfg.pci_chipset.pc_decompose_tag = decompose;
		vorir_p5064_intr_init(&cfg);
		g_writes.clear();
		for (auto &c : p5064_cpuintrs)
			c.cintr_count.ev_count = 0;
	}
	void *establish(int irq, const char *name)
	{
		void *h = vorir_p5064_intr_establish(irq, logging_handler, const_cast<char *>(name));
		EXPECT_NE(h, nullptr);
		return h;
	}
	// The CPU's call: Cause from the model's outputs, pending as enabled in status.
	void dispatch(uint32_t status = 0xff01)
	{
		// Controller input 0 lands on Cause bit 10, so inputs 0 and 1 together, 0x3, become 0xc00.
		const uint32_t cause = intc.cpu_inputs() << 10;
		vxhost::status() = 0;
		vorir_p5064_iointr(status, cause, 0x80004000, status & cause);
	}
	// Takes a plain function pointer, so callers pass lambdas without captures, which reach the
	// configuration through the global. An empty result means no panic.
	std::string panic_of(void (*f)())
	{
		try {
			f();
		} catch (const vxhost::Panic &p) {
			return p.what();
		}
		return "";
	}
};

TEST_F(P5064IntrTest, InitDisablesEverySourceAndSteers)
{
	SetUp();
	g_intc = &intc;
	g_writes.clear();
	// Zeroed so that the steering values below must come from this init and not from the one in
	// SetUp.
	for (auto &r : p5064_irqsteer)
		r.val = 0;
	vorir_p5064_intr_init(&cfg);
	// The four enable writes of 0 come before the steering, so no source is live while its route
	// changes.
	const std::vector<std::pair<uint32_t, uint32_t>> want = {
		{0x00, 0}, {0x08, 0}, {0x0c, 0}, {0x24, 0},
		{0x10, 0xa8}, {0x14, 0x8a}, {0x18, 0x55}, {0x1c, 0x00}, {0x20, 0x54},
	};
	EXPECT_EQ(g_writes, want);
	EXPECT_EQ(vorir_iointr, vorir_p5064_iointr);
	EXPECT_EQ(cfg.pci_chipset.pc_conf_interrupt, vorir_p5064_pci_conf_interrupt);
	EXPECT_STREQ(p5064_cpuintrs[1].cintr_count.ev_name, "int 1 (pci)");
	EXPECT_STREQ(p5064_intrtab[12].intr_count.ev_name, "mcclock");
	EXPECT_STREQ(p5064_intrtab[12].intr_count.ev_group, "local");
	int line = 9;
	vorir_p5064_pci_conf_interrupt(nullptr, 0, 3, 1, 0, &line);
	EXPECT_EQ(line, 0);
}

TEST_F(P5064IntrTest, EnableWrittenOnlyOnFirstAndLastHandler)
{
	void *a = establish(4, "a");
	void *b = establish(4, "b");
	// Both handlers share enable bit 0x02, so the second adds no write, and the bit must stay set
	// until the last one goes.
	EXPECT_EQ(g_writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x08, 0x02}}));
	vorir_p5064_intr_disestablish(a);
	EXPECT_EQ(g_writes.size(), 1u);
	EXPECT_EQ(intc.enabled(2), 0x02);
	intc.force(sim::P5064Intc::kEthernet, true);
	dispatch();
	EXPECT_EQ(g_log, std::vector<std::string>{"b"});
	vorir_p5064_intr_disestablish(b);
	EXPECT_EQ(g_writes.back(), (std::pair<uint32_t, uint32_t>{0x08, 0}));
	EXPECT_EQ(intc.enabled(2), 0);
}

// A number outside the source table panics before anything is read from it or written.
TEST_F(P5064IntrTest, EstablishRefusesABogusIrq)
{
	// P5064_NIRQ is the first number past the table, so it catches a bound that is off by one.
	for (int irq : { -1, P5064_NIRQ, 100 }) {
		SCOPED_TRACE(irq);
		std::string msg;
		try {
			(void)vorir_p5064_intr_establish(irq, logging_handler, nullptr);
		} catch (const vxhost::Panic &p) {
			msg = p.what();
		}
		EXPECT_EQ(msg, "vorir_p5064_intr_establish: bogus IRQ " + std::to_string(irq));
		EXPECT_TRUE(g_writes.empty());
	}
}

TEST_F(P5064IntrTest, InputsServedTwoOneZeroAndEverySharedHandlerRuns)
{
	// ide is on input 0, the two PCI handlers on input 1 and com1 on input 2.
	void *h[] = { establish(14, "ide"), establish(0, "pci-a"), establish(0, "pci-b"),
	    establish(8, "com1") };
	intc.force(sim::P5064Intc::kIdePrimary, true);
	intc.force(sim::P5064Intc::kPciIrq0, true);
	intc.force(sim::P5064Intc::kCom1, true);
	dispatch();
	/* Newest handler first within an input. */
	EXPECT_EQ(g_log, (std::vector<std::string>{"com1", "pci-b", "pci-a", "ide"}));
	EXPECT_EQ(p5064_intrtab[0].intr_count.ev_count, 2u);
	EXPECT_EQ(p5064_cpuintrs[0].cintr_count.ev_count, 1u);
	for (void *x : h)
		vorir_p5064_intr_disestablish(x);
}

TEST_F(P5064IntrTest, AnInputWithoutAHandlerBitOnlyCounts)
{
	void *h = establish(0, "pci0");
	void *other = establish(1, "pci1");
	intc.force(sim::P5064Intc::kPciIrq1, true);
	vorir_p5064_intr_disestablish(other);	/* no longer enabled: masked in the sample */
	// The bit goes to the model and is then taken back from the software copy alone. The model
	// therefore raises the input, but the dispatch, which masks with the copy, finds no source to
	// serve.
	p5064_irqregs[2].val |= 0x20;		/* ... though the line still reaches the CPU */
	p5064_icu_write(p5064_irqregs[2].addr, p5064_irqregs[2].val);
	p5064_irqregs[2].val &= ~0x20u;
	dispatch();
	EXPECT_TRUE(g_log.empty());
	EXPECT_EQ(p5064_cpuintrs[1].cintr_count.ev_count, 1u);
	EXPECT_EQ(p5064_intrtab[0].intr_count.ev_count, 0u);
	EXPECT_EQ(p5064_intrtab[1].intr_count.ev_count, 0u);
	vorir_p5064_intr_disestablish(h);
}

TEST_F(P5064IntrTest, ErrorBitsReportedInOrderAndWrittenBack)
{
	// Five bits give five messages; 0x04 on its own further down gives the third of them, Bus
	// error.
	intc.raise_error(0x1f);
	dispatch();
	EXPECT_EQ(vxhost::console(),
	    "WARNING: I/O parity error\nWARNING: ISA NMI\nWARNING: Bus error\n"
	    "WARNING: Power failure\nDebug switch -- entering debugger\n");
	EXPECT_EQ(g_leds, (std::vector<std::string>{"DDB ", "VRLX"}));
	EXPECT_EQ(vxhost::debugger_entries, 1);
	EXPECT_EQ(g_writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x04, 0x1f}}));
	EXPECT_EQ(intc.cpu_inputs() & 0x10, 0u);	/* acknowledged */

	// Clears the console and the debugger count, so the second half can show that a bus error
	// alone does not enter the debugger.
	SetUp();
	intc.raise_error(0x04);
	dispatch();
	EXPECT_EQ(vxhost::console(), "WARNING: Bus error\n");
	EXPECT_EQ(vxhost::debugger_entries, 0);
}

TEST_F(P5064IntrTest, AStillAssertedSourceStaysMasked)
{
	void *h = establish(2, "slot");		/* the handler does not clear its source */
	intc.force(sim::P5064Intc::kPciIrq2, true);
	dispatch(0xff01);
	EXPECT_EQ(g_log.size(), 1u);
	// 0xff01 loses 0x0800 for input 1 and 0x0300 for the soft lines, which leaves 0xf401.
	EXPECT_EQ(vxhost::status() & 0xff01, 0xf401u);	/* input 1 and the soft lines masked */
	intc.raise_error(0x02);
	dispatch(0xbf01);				/* the timer line was off */
	EXPECT_EQ(vxhost::status() & 0xff01, 0xb401u);	/* input 4 too, until the entry restores */
	vorir_p5064_intr_disestablish(h);
}

TEST_F(P5064IntrTest, PciRoutingTable)
{
	struct Row { int dev; int pin; int ret; int handle; const char *printed; };
	// Different slots can share a line: device 4 pin 2 and device 5 pin 3 both give handle 0.
	const Row rows[] = {
		{ 4, 2, 0, 0, "" },
		{ 5, 3, 0, 0, "" },
		{ 0, 1, 0, 4, "" },
		{ 2, 4, 0, 6, "" },
		{ 3, 4, 0, 3, "" },
		{ 3, 0, 1, -1, "" },
		{ 3, 5, 1, -1, "vorir_p5064_pci_intr_map: bad interrupt pin 5\n" },
		{ 6, 1, 1, -1, "vorir_p5064_pci_intr_map: bad device 6\n" },
		{ 0, 2, 1, -1, "vorir_p5064_pci_intr_map: no mapping for device 0 pin 2\n" },
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(::testing::Message() << "device " << r.dev << " pin " << r.pin);
		vxhost::reset();
		struct pci_attach_info pa = {};
		pa.pa_pc = &cfg.pci_chipset;
		pa.pa_bus = 7;				/* not consulted */
		pa.pa_intrtag = (uint32_t)(7 << 16 | r.dev << 11);
		pa.pa_intrpin = (uint8_t)r.pin;
		// Stays -1 on a refused row, which shows that the map stores a handle only on success.
		int handle = -1;
		EXPECT_EQ(cfg.pci_chipset.pc_intr_map(&pa, &handle), r.ret);
		EXPECT_EQ(handle, r.handle);
		EXPECT_EQ(vxhost::console(), r.printed);
	}
	EXPECT_STREQ(cfg.pci_chipset.pc_intr_string(nullptr, 0), "PCIIRQ 0");
	EXPECT_EQ(cfg.pci_chipset.pc_intr_evcnt(nullptr, 5), &p5064_intrtab[5].intr_count);
	// The PCI entry refuses 7 although the ISA test below uses entry 7 of the same table, so its
	// limit is lower than P5064_NIRQ.
	EXPECT_EQ(panic_of([] {
		p5064_configuration.pci_chipset.pc_intr_establish(nullptr, 7, 5, logging_handler, nullptr);
	}), "vorir_p5064_intr_establish: bogus IRQ 7");
	EXPECT_EQ(panic_of([] { p5064_configuration.pci_chipset.pc_intr_string(nullptr, 7); }),
	    "vorir_p5064_intr_string: bogus IRQ 7");
}

TEST_F(P5064IntrTest, IsaRoutingAndIdeCompatibility)
{
	auto &ic = cfg.isa_chipset;
	auto *kbd = static_cast<p5064_intrhand *>(ic.ic_intr_establish(nullptr, 12, 2, 7, logging_handler, nullptr));
	auto *kbd2 = static_cast<p5064_intrhand *>(ic.ic_intr_establish(nullptr, 1, 2, 7, logging_handler, nullptr));
	ASSERT_NE(kbd, nullptr);
	ASSERT_NE(kbd2, nullptr);
	EXPECT_EQ(kbd->ih_irqmap->irqidx, 7);
	EXPECT_EQ(kbd2->ih_irqmap->irqidx, 7);
	EXPECT_EQ(kbd->ih_irq, 12);
	EXPECT_EQ(p5064_intrtab[7].intr_refcnt, 2);
	// An in-range line with no route gives null, while a bad number or type, as below, panics.
	EXPECT_EQ(ic.ic_intr_establish(nullptr, 2, 2, 7, logging_handler, nullptr), nullptr);
	ic.ic_intr_disestablish(nullptr, kbd);
	ic.ic_intr_disestablish(nullptr, kbd2);
	EXPECT_EQ(p5064_intrtab[7].intr_refcnt, 0);
	EXPECT_EQ(ic.ic_intr_evcnt(nullptr, 4), nullptr);
	int irq;
	EXPECT_EQ(ic.ic_intr_alloc(nullptr, 0xffff, 2, &irq), 1);
	for (int bad : { 16, -1 }) {
		// Static so that the lambda can read it without a capture.
		static int b;
		b = bad;
		EXPECT_EQ(panic_of([] {
			p5064_configuration.isa_chipset.ic_intr_establish(nullptr, b, 2, 7, logging_handler, nullptr);
		}), "vorir_p5064_isa_intr_establish: bad irq or type");
	}
	EXPECT_EQ(panic_of([] {
		p5064_configuration.isa_chipset.ic_intr_establish(nullptr, 4, 0, 7, logging_handler, nullptr);
	}), "vorir_p5064_isa_intr_establish: bad irq or type");

	struct device dev = {};
	::snprintf(dev.dv_xname, sizeof dev.dv_xname, "pciide0");
	struct pci_attach_info pa = {};
	pa.pa_bus = 1;
	// Compatibility interrupts are refused on bus 1. On bus 0, channel 1 takes source 15, one
	// above the primary's 14.
	EXPECT_EQ(cfg.pci_chipset.pc_pciide_compat_intr_establish(nullptr, &dev, &pa, 0,
	    logging_handler, nullptr), nullptr);
	pa.pa_bus = 0;
	auto *ide = static_cast<p5064_intrhand *>(cfg.pci_chipset.pc_pciide_compat_intr_establish(
	    nullptr, &dev, &pa, 1, logging_handler, nullptr));
	ASSERT_NE(ide, nullptr);
	EXPECT_EQ(ide->ih_irqmap->irqidx, 15);
	EXPECT_EQ(vxhost::console(), "pciide0: secondary channel interrupting at on-board IDE secondary IRQ\n");
	vorir_p5064_intr_disestablish(ide);
}

} // namespace

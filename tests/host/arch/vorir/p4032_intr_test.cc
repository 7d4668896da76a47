/*
 * Drives the P-4032 interrupt code with an array in place of its registers: a test establishes
 * handlers, stores the requests the hardware would show, calls the dispatcher with a chosen Status
 * and Cause, then checks the calls, the counters and the Status left behind. The controller is
 * initialised once for the process, so handlers have to be taken out again after each test. A
 * register word can mean enables when written and requests when read, so tests store the requests
 * anew before a dispatch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev/pci/pcivar.h"
#include "kern/malloc.h"
#include "vorir/intr_hooks.h"
#include "vorir/led.h"
#include "vorir/p4032var.h"
#include "vorir/vtpbcvar.h"
#include "machine/host.h"
#include "machine/standin_print.h"
#include "../../kern/autoconf_fakes.h"

using namespace vx;

namespace {
std::vector<std::string> g_leds;
}

KERNEL_BEGIN
void led_display(char c0, char c1, char c2, char c3) { g_leds.push_back({c0, c1, c2, c3}); }
KERNEL_END

namespace {

// The interrupt and steering registers as plain words: a test writes what the hardware
// would answer before each dispatch.
uint32_t g_regs[6];
struct p4032_config g_cfg;
std::vector<std::string> g_calls;

int handler(void *arg)
{
	g_calls.push_back(static_cast<const char *>(arg));
	return 1;
}

class P4032Intr : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		fakes::reset();
		g_leds.clear();
		g_calls.clear();
		static bool once;
		if (!once) {
			// The fill value shows that init itself wrote the registers checked below, and the
			// address has to be in place before init uses it.
			std::fill(std::begin(g_regs), std::end(g_regs), 0xdeadbeef);
			p4032_intrregs_va = (vaddr_t)g_regs;
			vorir_p4032_intr_init(&g_cfg);
			once = true;
		}
	}
	void TearDown() override
	{
		// The handler lists outlive the fixture, so a leftover handler would keep its source
		// enabled and could be called in the next test.
		for (void *ih : handlers)
			vorir_p4032_intr_disestablish(ih);
	}
	void *establish(int irq, const char *name)
	{
		void *ih = vorir_p4032_intr_establish(irq, handler, (void *)name);
		EXPECT_NE(ih, nullptr);
		handlers.push_back(ih);
		return ih;
	}
	void drop(void *ih)
	{
		vorir_p4032_intr_disestablish(ih);
		handlers.erase(std::find(handlers.begin(), handlers.end(), ih));
	}
	std::vector<void *> handlers;
};

TEST_F(P4032Intr, InitSteersPciToLine0AndLocalToLine1)
{
	// These words hold what init wrote because this is the first test; later ones overwrite words
	// 0 to 2.
	EXPECT_EQ(g_regs[3], 0x55u);	/* steering 0 */
	EXPECT_EQ(g_regs[4], 0x55u);	/* steering 1 */
	EXPECT_EQ(g_regs[5], 0u);	/* steering 2 */
	EXPECT_EQ(g_regs[1], 0u);	/* every source disabled at the start */
	EXPECT_EQ(vorir_intr_establish, vorir_p4032_intr_establish);
	EXPECT_EQ(vorir_intr_disestablish, vorir_p4032_intr_disestablish);
	EXPECT_EQ(vorir_iointr, vorir_p4032_iointr);
	EXPECT_EQ(g_cfg.pci_chipset.pc_intr_map, vorir_p4032_pci_intr_map);
	EXPECT_EQ(g_cfg.pci_chipset.pc_pciide_compat_intr_establish, nullptr);
	EXPECT_STREQ(vorir_p4032_intr_evcnt(11)->ev_name, "mcclock");
	EXPECT_STREQ(vorir_p4032_intr_evcnt(11)->ev_group, "8-bit");
	EXPECT_STREQ(vorir_p4032_intr_evcnt(1)->ev_group, "pci");
}

TEST_F(P4032Intr, SourceEnabledWhileAnyHandlerRemains)
{
	void *a = establish(7, "com1-a");
	EXPECT_EQ(g_regs[0] & 0xff, 0x08u);
	g_regs[0] = 0;			/* the second establish must not write */
	void *b = establish(7, "com1-b");
	EXPECT_EQ(g_regs[0], 0u);
	drop(a);
	EXPECT_EQ(g_regs[0], 0u);	/* still enabled: nothing written */
	drop(b);
	EXPECT_EQ(g_regs[0] & 0xff, 0x00u);
	// A marker: a PCI source is enabled through word 2, so word 0 must keep it.
	g_regs[0] = 0xff;
	void *c = establish(1, "pci1");
	EXPECT_EQ(g_regs[2] & 0xff, 0x20u);
	EXPECT_EQ(g_regs[0], 0xffu);
	drop(c);
	EXPECT_EQ(g_regs[2] & 0xff, 0u);
}

TEST_F(P4032Intr, EstablishFailsWithoutMemoryAndChangesNothing)
{
	fakes::fail_nosleep(0, 1);
	g_regs[0] = 0;
	EXPECT_EQ(vorir_p4032_intr_establish(7, handler, nullptr), nullptr);
	EXPECT_EQ(g_regs[0], 0u);
	EXPECT_EQ(fakes::malloc_flags, (std::vector<int>{M_NOSLEEP}));
	void *ih = establish(7, "com1");	/* the source count was not raised */
	// Had the failed call counted a handler, this one would not be the source's first and would
	// write no enable.
	EXPECT_EQ(g_regs[0] & 0xff, 0x08u);
	(void)ih;
}

TEST_F(P4032Intr, DispatchCallsTheLinesHandlersWhoseSourcesArePending)
{
	establish(7, "com1");
	establish(11, "clock");
	establish(9, "lpt");
	establish(1, "pci1");
	uint64_t clock = vorir_p4032_intr_evcnt(11)->ev_count;
	// Both words are stored after the establish calls, which wrote enables to them. The printer's
	// handler is established but its source is not requesting, so it is not called.
	g_regs[0] = 0x88;		/* com 1 and the clock pending */
	g_regs[2] = 0x20;		/* PCIIRQ 1 pending too, but its line is not */
	vorir_p4032_iointr(0xff01, 0x800, 0, 0x800);
	EXPECT_EQ(g_calls, (std::vector<std::string>{"clock", "com1"}));	/* newest first */
	EXPECT_EQ(vorir_p4032_intr_evcnt(11)->ev_count, clock + 1);
	// 0xff01 less the served 0x800 and the soft lines' 0x300 is 0xf401.
	EXPECT_EQ(vxhost::status() & 0xff01, 0xf401u);	/* the served line stays masked */

	g_calls.clear();
	g_regs[0] = 0x88;
	g_regs[2] = 0x20;
	// Now both lines request: the local sources on 0x800 are served before PCI on 0x400.
	vorir_p4032_iointr(0xff01, 0xc00, 0, 0xc00);
	EXPECT_EQ(g_calls, (std::vector<std::string>{"clock", "com1", "pci1"}));
}

TEST_F(P4032Intr, PendingButDisabledSourcesAreNotDispatched)
{
	establish(7, "com1");
	g_regs[0] = 0x10;		/* com 2 pending, nobody established it */
	uint64_t com2 = vorir_p4032_intr_evcnt(8)->ev_count;
	vorir_p4032_iointr(0xff01, 0x800, 0, 0x800);
	EXPECT_TRUE(g_calls.empty());
	// The request is dropped before counting, so the counter of a source without a handler does
	// not move.
	EXPECT_EQ(vorir_p4032_intr_evcnt(8)->ev_count, com2);
}

TEST_F(P4032Intr, ErrorRegisterReportsInOrderAndAcknowledgesWhatItRead)
{
	g_regs[1] = 0x7;
	g_regs[0] = 0;
	g_regs[2] = 0;
	vorir_p4032_iointr(0xff01, 0x4000, 0, 0x4000);
	EXPECT_EQ(vxhost::console(), "WARNING: Bus error\nWARNING: Power failure\n"
	    "Debug switch -- entering debugger\n");
	EXPECT_EQ(vxhost::debugger_entries, 1);
	EXPECT_EQ(g_leds, (std::vector<std::string>{"DDB ", "VRLX"}));
	EXPECT_EQ(g_regs[1], 0x7u);	/* written back: write-one-to-clear */

	vxhost::console_clear();
	// Bit 0x2 alone is the power failure, so one line is printed and the debugger is not entered
	// again.
	g_regs[1] = 0x2;
	vorir_p4032_iointr(0xff01, 0x4000, 0, 0x4000);
	EXPECT_EQ(vxhost::console(), "WARNING: Power failure\n");
	EXPECT_EQ(vxhost::debugger_entries, 1);
}

TEST_F(P4032Intr, CpuInterrupt3OnlyReenablesTheOthers)
{
	vxhost::status() = 0;
	// The cause has 0x2800 but 0x2000 alone is pending. 0xff01 less 0x2800 is 0xd701; letting
	// 0x2000 in again and leaving out 0x300 gives 0xf401.
	vorir_p4032_iointr(0xff01, 0x2800, 0, 0x2000);
	/* IP3 (0x800) is still in the cause: it stays masked; the soft lines stay out too. */
	EXPECT_EQ(vxhost::status() & 0xff01, 0xf401u);
}

// At the end of a dispatch every line that requested at entry stays masked (the entry
// restores the interrupted Status later); only CPU interrupt 3, which nothing drives, is
// let in again, and the soft lines stay out.
TEST_F(P4032Intr, ServedLinesStayMaskedAfterTheDispatch)
{
	establish(7, "com1");
	establish(1, "pci1");
	// For 0x2c00: 0xff01 less 0x2c00 is 0xd301, interrupt 3 back in makes 0xf301, and without the
	// soft bits 0xf001 is left. For 0x4c00 nothing comes back, which gives 0xb001.
	const struct { uint32_t status, cause, pending, after; } cases[] = {
		{ 0xff01, 0x0800, 0x0800, 0xf401 },
		{ 0xff01, 0x0400, 0x0400, 0xf801 },
		{ 0xff01, 0x0c00, 0x0c00, 0xf001 },
		{ 0xff01, 0x4000, 0x4000, 0xbc01 },
		{ 0xff01, 0x4c00, 0x4c00, 0xb001 },
		{ 0xff01, 0x2c00, 0x2c00, 0xf001 },	/* 3 let in, 0 and 1 kept out */
		{ 0xf701, 0x0400, 0x0400, 0xf001 },	/* line 1, masked before, stays masked */
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(::testing::Message() << std::hex << c.cause);
		g_regs[0] = 0x08;
		g_regs[1] = 0;
		g_regs[2] = 0x20;
		vxhost::status() = 0;
		vorir_p4032_iointr(c.status, c.cause, 0, c.pending);
		EXPECT_EQ(vxhost::status() & 0xff01, c.after);
	}
}

struct Route { int device, pin, ret, irq; const char *msg; };

TEST_F(P4032Intr, PciInterruptMap)
{
	struct vorir_pci_chipset pc = {};
	pc.pc_decompose_tag = vtpbc_decompose_tag;
	// The wiring turns with the slot: device 6 gives (pin + 1) % 4, so pin 3 is interrupt 0, and
	// device 7 gives (pin + 2) % 4, so pin 2 is. Pin 0 means that the device uses no interrupt: it
	// is refused without a message, while a bad pin or device is reported.
	const Route routes[] = {
		{5, 1, 0, 1, ""}, {5, 2, 1, -1, "vorir_p4032_pci_intr_map: no mapping for device 5 pin 2\n"},
		{6, 1, 0, 2, ""}, {6, 2, 0, 3, ""}, {6, 3, 0, 0, ""}, {6, 4, 0, 1, ""},
		{7, 1, 0, 3, ""}, {7, 2, 0, 0, ""}, {7, 3, 0, 1, ""}, {7, 4, 0, 2, ""},
		{8, 1, 0, 0, ""}, {8, 4, 1, -1, "vorir_p4032_pci_intr_map: no mapping for device 8 pin 4\n"},
		{9, 1, 1, -1, "vorir_p4032_pci_intr_map: no mapping for device 9 pin 1\n"},
		{10, 1, 0, 0, ""}, {10, 4, 0, 3, ""},
		{4, 1, 1, -1, "vorir_p4032_pci_intr_map: bad device 4\n"},
		{11, 1, 1, -1, "vorir_p4032_pci_intr_map: bad device 11\n"},
		{6, 0, 1, -1, ""},
		{6, 5, 1, -1, "vorir_p4032_pci_intr_map: bad interrupt pin 5\n"},
	};
	for (const Route &r : routes) {
		vxhost::console_clear();
		struct pci_attach_info pa = {};
		pa.pa_pc = &pc;
		pa.pa_device = r.device;
		// The tag and pa_device name the same device, so the row holds whichever one the map
		// reads.
		pa.pa_tag = pa.pa_intrtag = vtpbc_make_tag(nullptr, 0, r.device, 0);
		pa.pa_intrpin = (uint8_t)r.pin;
		int irq = -1;
		EXPECT_EQ(vorir_p4032_pci_intr_map(&pa, &irq), r.ret) << r.device << " " << r.pin;
		EXPECT_EQ(irq, r.irq) << r.device << " " << r.pin;
		EXPECT_EQ(vxhost::console(), r.msg);
	}
}

TEST_F(P4032Intr, PciHooksAcceptOnlyThePciSources)
{
	EXPECT_STREQ(vorir_p4032_pci_intr_string(nullptr, 3), "PCIIRQ 3");
	for (int irq : {-1, 4}) {
		try {
			(void)vorir_p4032_pci_intr_string(nullptr, irq);
			ADD_FAILURE() << "no panic";
		} catch (const vxhost::Panic &p) {
			EXPECT_EQ(std::string(p.what()), "vorir_p4032_intr_string: bogus IRQ " + std::to_string(irq));
		}
		try {
			(void)vorir_p4032_pci_intr_establish(nullptr, irq, 0, handler, nullptr);
			ADD_FAILURE() << "no panic";
		} catch (const vxhost::Panic &p) {
			EXPECT_EQ(std::string(p.what()), "vorir_p4032_intr_establish: bogus IRQ " + std::to_string(irq));
		}
	}
	// Not entered in handlers, so the test has to disestablish it itself.
	void *ih = vorir_p4032_pci_intr_establish(nullptr, 2, 0, handler, (void *)"pci2");
	EXPECT_EQ(g_regs[2] & 0xff, 0x40u);
	vorir_p4032_pci_intr_disestablish(nullptr, ih);
	EXPECT_EQ(g_regs[2] & 0xff, 0u);
	int line = -1;
	vorir_p4032_pci_conf_interrupt(nullptr, 0, 6, 1, 0, &line);
	EXPECT_EQ(line, 0);
	EXPECT_EQ(vorir_p4032_pci_intr_evcnt(nullptr, 2), vorir_p4032_intr_evcnt(2));
}

} // namespace

// The P-5064 tree root: cpu_configure's order (interrupts set up, the timer's pending
// match acknowledged before interrupts are enabled), the main bus's resource pass and
// children, and the host bridge's attachment lines and pci bus arguments.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"

#include "kern/device.h"
#include "kern/extent.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/cache.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "dev/pci/pcivar.h"
#include "vorir/mainbusvar.h"
#include "vorir/p5064var.h"
#include "vorir/vtpbcvar.h"

namespace {
std::vector<std::string> events;
bool rootfound_fails;
uint32_t count_now = 5000;
// A marker that is compared and handed back by the stubs here but not dereferenced by them.
struct vx::extent *fake_ext = reinterpret_cast<struct vx::extent *>(0x10);
// Also takes the configure and conf_write entries, so one list shows their order against the
// extents' creation and destruction.
std::vector<std::string> extents;
std::vector<std::string> children;
vx::pcibus_attach_info pba_seen;
int configure_bus_line;
} // namespace

namespace vx {
MALLOC_DEFINE(M_DEVBUF, "devbuf", "device buffers");
struct p5064_config p5064_configuration;
struct vtpbc_config vtpbc_configuration;
u_int mips_dcache_align = 32;

void intr_init(void) { events.push_back("intr_init"); }
uint32_t mips3_cp0_count_read(void) { return count_now; }
// Logs the mask as it stands at the call: Status 0x0400 would read as 4, and 0 means every line is
// blocked.
void mips3_cp0_compare_write(uint32_t v)
{
	events.push_back("compare " + std::to_string(v) + " with interrupt mask " +
	    std::to_string((vxhost::status() >> 8) & 0xff));
}
struct device *config_rootfound(const char *name, void *)
{
	events.push_back(std::string("rootfound ") + name + " with interrupt mask " +
	    std::to_string((vxhost::status() >> 8) & 0xff));
	// Static so that the returned pointer stays valid after the call; null stands for a main bus
	// that was not found.
	static struct device root;
	return rootfound_fails ? nullptr : &root;
}
struct extent *extent_create(const char *name, uint32_t start, uint32_t end,
    struct malloc_type *, caddr_t, size_t, int)
{
	char buf[64];
	vx::snprintf(buf, sizeof buf, "%s 0x%x-0x%x", name, start, end);
	extents.push_back(buf);
	return fake_ext;
}
void extent_destroy(struct extent *) { extents.push_back("destroy"); }
int pci_configure_bus(pci_chipset_tag_t, struct extent *io, struct extent *mem,
    struct extent *pmem, int bus, int cacheline)
{
	EXPECT_EQ(io, fake_ext);
	EXPECT_EQ(mem, fake_ext);
	EXPECT_EQ(pmem, nullptr);
	EXPECT_EQ(bus, 0);
	configure_bus_line = cacheline;
	extents.push_back("configure");
	return 0;
}
// Runs the print function itself, so that the console shows the address offered even though no
// child attaches.
struct device *config_found_sm(struct device *, void *aux, cfprint_t print, cfsubmatch_t)
{
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	children.push_back(ma->ma_name);
	(*print)(aux, "mainbus0");
	return nullptr;
}
struct device *config_found_sm_loc(struct device *, const char *iattr, const int *,
    void *aux, cfprint_t, cfsubmatch_loc_t)
{
	EXPECT_STREQ(iattr, "pcibus");
	pba_seen = *static_cast<struct pcibus_attach_info *>(aux);
	return nullptr;
}
int pcibusprint(void *, const char *) { return 0; }
int config_match(struct device *, struct cfdata *, void *) { return 1; }
void setroot(struct device *, int) { events.push_back("setroot"); }
} // namespace vx

using namespace vx;

namespace {

uint32_t last_tag, last_reg, last_val;
// Bus 0, device 2, function 1 gives 0x1000 | 0x100 = 0x1100, the tag that the attach test expects.
uint32_t fake_make_tag(void *, int b, int d, int f) { return (uint32_t)(b << 16 | d << 11 | f << 8); }
void fake_conf_write(void *, uint32_t tag, int reg, uint32_t v)
{
	last_tag = tag;
	last_reg = (uint32_t)reg;
	last_val = v;
	extents.push_back("conf_write");
}

class Mainbus : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		events.clear();
		extents.clear();
		children.clear();
		rootfound_fails = false;
		// Cleared before the two hooks go in, since the assignment would wipe them. Attach makes
		// its configuration write through them.
		p5064_configuration = {};
		p5064_configuration.pci_chipset.pc_make_tag = fake_make_tag;
		p5064_configuration.pci_chipset.pc_conf_write = fake_conf_write;
	}
};

TEST_F(Mainbus, ConfigureAcknowledgesTheTimerBeforeEnablingInterrupts)
{
	/* Interrupts enabled, as no one should have them; and off globally, as after reset. */
	for (uint32_t before : {0xff01u, 0x0400u}) {
		events.clear();
		// 0xff01 has all eight lines and the global enable on; 0x0400 has one line on and the
		// global enable off. Both must reach the same end state.
		vxhost::status() = before;
		cpu_configure();
		ASSERT_EQ(events.size(), 3u);
		EXPECT_EQ(events[0], "intr_init");
		EXPECT_EQ(events[1], "rootfound mainbus with interrupt mask 0") << "all blocked";
		// The count is fixed at 5000, and 4999 is one behind it, so the 32-bit counter must go
		// almost all the way round before it matches.
		EXPECT_EQ(events[2], "compare 4999 with interrupt mask 0")
		    << "the match moved as far as it goes while interrupts are still blocked";
		EXPECT_EQ(vxhost::status() & 0xff01u, 0xff01u)
		    << "every line and the global enable on at the end, from " << std::hex << before;
	}
}

TEST_F(Mainbus, ConfigureWithoutAMainBusPanics)
{
	// Makes config_rootfound return null, which cpu_configure must answer with a panic rather than
	// a return.
	rootfound_fails = true;
	try {
		cpu_configure();
		ADD_FAILURE();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "no mainbus found");
	}
}

TEST_F(Mainbus, RootconfChoosesTheRoot)
{
	cpu_rootconf();
	EXPECT_EQ(events, std::vector<std::string>{"setroot"});
}

TEST_F(Mainbus, AttachConfiguresPciThenOffersTheTable)
{
	struct device self {};
	EXPECT_EQ((*mainbus_ca.ca_match)(nullptr, nullptr, nullptr), 1);
	vxhost::console_clear();
	(*mainbus_ca.ca_attach)(nullptr, &self, nullptr);
	// Both extents must exist while the bus is configured and are released after it; the
	// configuration write comes last.
	EXPECT_EQ(extents, (std::vector<std::string>{"pciio 0x80000-0xffffff",
	    "pcimem 0x1000000-0x7ffffff", "configure", "destroy", "destroy", "conf_write"}));
	EXPECT_EQ(configure_bus_line, 32);
	EXPECT_EQ(last_tag, 0x1100u) << "bus 0, device 2, function 1";
	EXPECT_EQ(last_reg, 0x40u);
	EXPECT_EQ(last_val, 0x8000u);
	EXPECT_EQ(children, (std::vector<std::string>{"cpu", "vtpbc"}));
	// The cpu row has address -1 and so prints no addr part. The stub adds no newline, so the two
	// lines run together.
	EXPECT_EQ(vxhost::console(), "\ncpu at mainbus0vtpbc at mainbus0 addr 0x1ef00000");
	// The match gets only null arguments, so the answer comes from state that outlasts the test,
	// and another test that expects 1 must run before this one.
	EXPECT_EQ((*mainbus_ca.ca_match)(nullptr, nullptr, nullptr), 0) << "only once";
}

TEST_F(Mainbus, HostBridgeLinesAndPciBusArguments)
{
	// Flag value 3 drops to 2 when vt_pci_iobase is all ones, so bit 0 stands for the I/O window.
	// Revision 5 exercises the fallback that prints the number.
	struct Case { int rev; uint32_t iobase; const char *line; int flags; } cases[] = {
		{4, 0x00000000, ": V3 V962, revision C0\n", 3},
		{0, 0x00000000, ": V3 V962, revision A\n", 3},
		{3, 0xffffffff, ": V3 V962, revision B2\n", 2},
		{5, 0x00000000, ": V3 V962, unknown revision 5\n", 3},
	};
	struct mainbus_attach_args ma = {"vtpbc", nullptr, 0x1ef00000, -1};
	EXPECT_EQ((*vtpbc_mainbus_ca.ca_match)(nullptr, nullptr, &ma), 1);
	struct mainbus_attach_args cpu = {"cpu", nullptr, -1, -1};
	EXPECT_EQ((*vtpbc_mainbus_ca.ca_match)(nullptr, nullptr, &cpu), 0);
	for (const Case &c : cases) {
		vtpbc_configuration.vt_rev = c.rev;
		vtpbc_configuration.vt_pci_iobase = c.iobase;
		vtpbc_configuration.vt_pci_membase = 0x10000000;
		vtpbc_configuration.vt_dma_winbase = 0x80000000;
		// New and zero-filled for each case, so nothing one attach stored is seen by the next.
		std::vector<char> rec(vtpbc_mainbus_ca.ca_devsize);
		auto *self = reinterpret_cast<struct device *>(rec.data());
		// Attach puts this name in front of the two address lines but not the revision line.
		vx::snprintf(self->dv_xname, sizeof self->dv_xname, "vtpbc0");
		vxhost::console_clear();
		(*vtpbc_mainbus_ca.ca_attach)(nullptr, self, &ma);
		EXPECT_EQ(vxhost::console(), std::string(c.line) +
		    "vtpbc0: PCI memory space base: 0x10000000\n"
		    "vtpbc0: PCI DMA window base: 0x80000000\n");
		EXPECT_EQ(pba_seen.pba_flags, c.flags) << c.rev;
		EXPECT_EQ(pba_seen.pba_bus, 0);
		EXPECT_EQ(pba_seen.pba_iot, &p5064_configuration.io_tag);
		EXPECT_EQ(pba_seen.pba_memt, &p5064_configuration.mem_tag);
		EXPECT_EQ(pba_seen.pba_dmat, &p5064_configuration.pci_dma_tag);
		EXPECT_EQ(pba_seen.pba_dmat64, nullptr);
		EXPECT_EQ(pba_seen.pba_pc, &p5064_configuration.pci_chipset);
		EXPECT_EQ(pba_seen.pba_bridgetag, nullptr);
	}
}

} // namespace

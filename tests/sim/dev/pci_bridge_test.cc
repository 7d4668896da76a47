// The PCI-PCI bridge model: configuration routing by bus number, and memory and I/O
// forwarding inside its windows.
#include <gtest/gtest.h>

#include <vector>

#include "sim/dev/pci.h"
#include "sim/dev/pci_bridge.h"
#include "sim/dev/v962.h"

using namespace sim;

namespace {

struct Card : PciHeader {
	Card() : PciHeader(0x1234, 0x5678, 0x020000, 0x01)
	{
		add_mem_bar(0, 0x1000);
		add_io_bar(1, 0x100);
	}
	std::vector<uint32_t> writes;
	bool bar_read(unsigned bar, uint32_t off, unsigned size, uint64_t &v) override
	{
		v = 0xb000 * (bar + 1) + off;
		return true;
	}
	bool bar_write(unsigned bar, uint32_t off, unsigned size, uint64_t v) override
	{
		writes.push_back(off);
		return true;
	}
};

struct Tree : ::testing::Test {
	PciBus root;
	PciType1Header h1{0x1011, 0x0001}, h2{0x1011, 0x0001, 0, false};
	PciBridge b1{h1}, b2{h2};
	Card top, mid, deep;
	void SetUp() override
	{
		root.attach(2, 0, &b1);
		root.attach(4, 0, &top);
		b1.secondary().attach(0, 0, &mid);
		b1.secondary().attach(5, 0, &b2);
		b2.secondary().attach(1, 0, &deep);
	}
	static void set_bus(PciBridge &b, unsigned pri, unsigned sec, unsigned sub)
	{
		b.config_write(0x18, pri | sec << 8 | sub << 16, 0xf);
	}
};

TEST_F(Tree, ConfigurationCyclesFollowTheBusNumbers)
{
	/* Reset state: nothing behind a bridge answers. */
	EXPECT_EQ(pci_config_target(root, 1, 0, 0), nullptr);
	EXPECT_EQ(pci_config_target(root, 0, 2, 0), &b1);
	EXPECT_EQ(pci_config_target(root, 0, 4, 0), &top);
	set_bus(b1, 0, 1, 255);
	EXPECT_EQ(pci_config_target(root, 1, 0, 0), &mid);
	EXPECT_EQ(pci_config_target(root, 1, 5, 0), &b2);
	EXPECT_EQ(pci_config_target(root, 2, 1, 0), nullptr);
	set_bus(b2, 1, 2, 2);
	EXPECT_EQ(pci_config_target(root, 2, 1, 0), &deep);
	EXPECT_EQ(pci_config_target(root, 2, 2, 0), nullptr);
	EXPECT_EQ(pci_config_target(root, 3, 1, 0), nullptr);
	/* A subordinate number below the deep bus cuts it off. */
	set_bus(b1, 0, 1, 1);
	EXPECT_EQ(pci_config_target(root, 2, 1, 0), nullptr);
	/* The header answers as a bridge. */
	EXPECT_EQ(b1.config_read(0x08) >> 16, 0x0604u);
	EXPECT_EQ((b1.config_read(0x0c) >> 16) & 0x7f, 1u);
	EXPECT_EQ(b1.config_read(0x1c) & 0xf, 1u);
	EXPECT_EQ(b2.config_read(0x1c) & 0xf, 0u);
}

TEST_F(Tree, WindowsForwardMemoryAndIo)
{
	set_bus(b1, 0, 1, 1);
	mid.config_write(0x10, 0x01100000, 0xf);
	mid.config_write(0x14, 0x00081000, 0xf);
	mid.config_write(0x04, 0x3, 0x3);
	uint64_t v = 0;
	/* Closed windows and disabled decoding forward nothing. */
	EXPECT_FALSE(root.mem_read(0x01100010, 4, v, nullptr));
	b1.config_write(0x20, 0x01100110, 0xf);		/* memory 0x1100000-0x11fffff */
	b1.config_write(0x1c, 0x8080, 0x3);		/* I/O 0x8000-0x8fff, upper 0x0008 */
	b1.config_write(0x30, 0x00080008, 0xf);		/* I/O 0x88000-0x88fff */
	EXPECT_FALSE(root.mem_read(0x01100010, 4, v, nullptr));
	b1.config_write(0x04, 0x3, 0x3);
	ASSERT_TRUE(root.mem_read(0x01100010, 4, v, nullptr));
	EXPECT_EQ(v, 0xb010u);
	EXPECT_FALSE(root.mem_read(0x01200000, 4, v, nullptr));
	EXPECT_FALSE(root.io_read(0x81000, 4, v, nullptr));	/* outside the I/O window */
	mid.config_write(0x14, 0x00088001, 0xf);
	ASSERT_TRUE(root.io_read(0x88004, 2, v, nullptr));
	EXPECT_EQ(v, 0x16004u);
	EXPECT_TRUE(root.mem_write(0x01100020, 4, 1, nullptr));
	ASSERT_EQ(mid.writes.size(), 1u);
	EXPECT_EQ(mid.writes[0], 0x20u);
}

/* The host bridge's type-1 cycles reach the buses behind bridges. */
TEST_F(Tree, HostBridgeTypeOneCycles)
{
	Clock clock;
	std::vector<uint8_t> ram(1 << 20);
	V962 v3{clock, root, ram.data(), (uint32_t)ram.size()};
	auto cfg_read = [&](uint32_t ad) {
		/* LB_MAP0: PCI address bits 31-20, configuration type, type 1 in bit 0. */
		uint64_t v = 0;
		EXPECT_TRUE(v3.regs()->write(0x5e, 2, ((ad >> 16) & 0xfff0) | 0x000a | 1));
		EXPECT_TRUE(v3.config_window()->read(ad & 0xfffff, 4, v));
		return (uint32_t)v;
	};
	auto type1 = [](unsigned bus, unsigned dev, unsigned fn) { return bus << 16 | dev << 11 | fn << 8; };
	EXPECT_EQ(cfg_read(type1(1, 0, 0)), 0xffffffffu);
	set_bus(b1, 0, 1, 2);
	set_bus(b2, 1, 2, 2);
	EXPECT_EQ(cfg_read(type1(1, 0, 0)), 0x56781234u);
	EXPECT_EQ(cfg_read(type1(2, 1, 0)), 0x56781234u);
	EXPECT_EQ(cfg_read(type1(1, 5, 0)), 0x00011011u);
	EXPECT_EQ(cfg_read(type1(2, 2, 0)), 0xffffffffu);
	/* Bus 0 is never reached by a type-1 cycle. */
	EXPECT_EQ(cfg_read(type1(0, 4, 0)), 0xffffffffu);
}

} // namespace

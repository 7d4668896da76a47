/*
 * Drives the host bridge model from both sides: its registers and windows as the CPU sees them,
 * and its RAM as a bus master sees it. A configuration cycle takes two steps, first the mapping
 * register at 0x5e, then an access in the configuration window. A cycle nobody claims still
 * succeeds, reads as all ones and sets a flag in register 0x06. That flag stays until written
 * back, so tests clear it before a cycle whose outcome they check.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/dev/cy82c693.h"
#include "sim/dev/isa.h"
#include "sim/dev/pci.h"
#include "sim/dev/v962.h"

using namespace sim;

namespace {

// A plug-in function with a sizable memory BAR that answers its reads with the offset.
struct ProbeCard : PciHeader {
	ProbeCard() : PciHeader(0x1234, 0x5678, 0x020000, 0x01, false, 1) { add_mem_bar(0, 0x1000); }
	std::vector<uint32_t> writes;
	bool bar_read(unsigned bar, uint32_t off, unsigned size, uint64_t &v) override
	{
		// Offsets stay below the BAR size of 0x1000, so they do not overlap the marker: offset
		// 0x10 reads 0xc0de0010.
		v = 0xc0de0000 | off;
		return true;
	}
	bool bar_write(unsigned bar, uint32_t off, unsigned size, uint64_t v) override
	{
		writes.push_back(off);
		return true;
	}
};

// The host bridge, bus 0 with the PCI-ISA bridge at device 2 and a card in slot 3, and
// the bridge's local-bus faces at their board offsets.
struct PciFixture : ::testing::Test {
	// Members are built in this order, and the later ones take references or pointers to the
	// earlier ones. In particular ram must precede v3, which is given its data pointer and size.
	Clock clock;
	std::vector<uint8_t> ram = std::vector<uint8_t>(16 << 20);
	PciBus bus;
	IsaBus isa;
	Cy82c693 cy{isa, clock};
	ProbeCard card;
	V962 v3{clock, bus, ram.data(), (uint32_t)ram.size()};

	PciFixture()
	{
		cy.attach(bus, 2);
		bus.attach(3, 0, &card);
	}

	uint32_t reg(uint32_t off, unsigned size = 2)
	{
		uint64_t v;
		EXPECT_TRUE(v3.regs()->read(off, size, v));
		return (uint32_t)v;
	}
	void set_reg(uint32_t off, uint32_t v, unsigned size = 2) { EXPECT_TRUE(v3.regs()->write(off, size, v)); }

	// A configuration cycle with the given AD[31:0] (AD[1:0] come from the mapping).
	void map_config(uint32_t ad, bool type1) { set_reg(0x5e, ((ad >> 16) & 0xfff0) | 0x000a | type1); }
	// The mapping holds AD[31:20] and the window offset supplies the rest, so it must be set
	// before the access. Device 2, register 0x40 is AD 0x04000040: 0x040a goes to 0x5e and the
	// read is at window offset 0x40.
	uint32_t cfg_read(uint32_t ad, bool type1 = false, unsigned size = 4)
	{
		map_config(ad, type1);
		uint64_t v;
		EXPECT_TRUE(v3.config_window()->read(ad & 0xfffff, size, v)) << "no bus error for config cycles";
		return (uint32_t)v;
	}
	void cfg_write(uint32_t ad, uint32_t v, unsigned size = 4)
	{
		map_config(ad, false);
		EXPECT_TRUE(v3.config_window()->write(ad & 0xfffff, size, v));
	}
	// Device n is selected by address bit n + 24, so device 2 drives bit 26 and device 3 bit 27.
	// Only devices 0 to 7 fit in the 32-bit shift.
	static uint32_t type0(unsigned dev, unsigned fn, unsigned r) { return 1u << (dev + 24) | fn << 8 | r; }
	bool aborted() { return reg(0x06) & 0x2000; }
	// Writing ones clears, so this drops both abort flags, 0x1000 and 0x2000.
	void clear_aborts() { set_reg(0x06, 0x3000); }
};

TEST_F(PciFixture, FirmwareStateOfTheBridge)
{
	EXPECT_GE(reg(0x08, 4) & 0xf, 4u);
	EXPECT_EQ(reg(0x18, 4) & ~0xfu, 0x80000000u) << "PCI DMA window";
	EXPECT_EQ(reg(0x14, 4) & ~0xfu, 0x00800000u) << "ISA DMA window";
	EXPECT_EQ((reg(0x62) & 0xfff0) << 16, 0u) << "memory window onto PCI address 0";
	EXPECT_EQ(reg(0x64) & 1, 1u) << "I/O window enabled";
	EXPECT_EQ((reg(0x66) & 0xfff0) << 16, 0u);
	EXPECT_EQ(reg(0x06) & 0x3000, 0u);
	uint64_t v;
	EXPECT_FALSE(v3.regs()->read(0x100, 4, v));
}

TEST_F(PciFixture, Type0CyclesSelectByIdsel)
{
	struct Case {
		uint32_t ad;
		uint32_t value; // 0xffffffff: master abort
	} cases[] = {
	    {type0(2, 0, 0x00), 0xc6931080}, {type0(2, 0, 0x08), 0x06010000},
	    {type0(2, 1, 0x00), 0xc6931080}, {type0(2, 1, 0x08), 0x01018000},
	    {type0(2, 2, 0x08), 0x01018000}, {type0(2, 3, 0x00), 0xffffffff},
	    {type0(3, 0, 0x00), 0x56781234}, {type0(5, 0, 0x00), 0xffffffff},
	    {0x00000000, 0xffffffff},	  // no IDSEL line driven
	    {(1u << 26) | (1u << 27), 0xffffffff}, // two at once
	};
	for (const Case &c : cases) {
		// Without this the abort of function 3 would still show in the next row, where the card
		// does answer.
		clear_aborts();
		EXPECT_EQ(cfg_read(c.ad), c.value) << std::hex << c.ad;
		EXPECT_EQ(aborted(), c.value == 0xffffffff) << std::hex << c.ad;
	}
	EXPECT_EQ(cfg_read(type0(2, 0, 0x0e), false, 1) & 0x80, 0x80u) << "multi-function header";
	EXPECT_EQ(cfg_read(type0(2, 0, 0x02), false, 2), 0xc693u) << "sub-dword access";
}

TEST_F(PciFixture, AbortFlagsAreWriteOneToClear)
{
	// The value is of no interest; the cycle to the empty slot only sets the flag.
	cfg_read(type0(6, 0, 0));
	EXPECT_TRUE(aborted());
	set_reg(0x06, 0x1000);
	EXPECT_TRUE(aborted()) << "writing the other bit leaves it";
	set_reg(0x06, 0x0000);
	EXPECT_TRUE(aborted());
	set_reg(0x06, 0x2000);
	EXPECT_FALSE(aborted());
}

TEST_F(PciFixture, Type1CyclesReachNoBusBehindBusZero)
{
	uint32_t tag = 1u << 16 | 0 << 11; // bus 1, device 0
	EXPECT_EQ(cfg_read(tag, true), 0xffffffffu);
	EXPECT_TRUE(aborted());
}

TEST_F(PciFixture, BarSizingAndDecode)
{
	const uint32_t bar0 = type0(3, 0, 0x10), ide_bar4 = type0(2, 1, 0x20);
	// The size shows in the address bits that stay zero: 0xfffff000 inverted plus one is 0x1000.
	// For the I/O BAR, bit 0 is the type mark and is masked off first, which leaves 16.
	cfg_write(bar0, 0xffffffff);
	EXPECT_EQ(cfg_read(bar0), 0xfffff000u) << "4 KB memory BAR";
	cfg_write(ide_bar4, 0xffffffff);
	EXPECT_EQ(cfg_read(ide_bar4), 0xfffffff1u) << "16-byte I/O BAR";
	EXPECT_EQ(cfg_read(type0(2, 1, 0x10)), 0u) << "compatibility channels decode no BAR 0";

	// An address above 16 MB, since below that the ISA bridge would take the cycle and no abort
	// would show.
	cfg_write(bar0, 0x02000000);
	uint64_t v;
	clear_aborts();
	ASSERT_TRUE(v3.mem_window()->read(0x02000010, 4, v));
	EXPECT_EQ(v, 0xffffffffu) << "memory space not yet enabled: nobody claims it";
	EXPECT_TRUE(aborted());
	cfg_write(type0(3, 0, 0x04), 0x0002);
	clear_aborts();
	ASSERT_TRUE(v3.mem_window()->read(0x02000010, 4, v));
	EXPECT_EQ(v, 0xc0de0010u);
	EXPECT_FALSE(aborted());
	ASSERT_TRUE(v3.mem_window()->write(0x02000ffc, 4, 1));
	EXPECT_EQ(card.writes, std::vector<uint32_t>{0xffc});
	cfg_write(bar0, 0x02000abc);
	EXPECT_EQ(cfg_read(bar0), 0x02000000u) << "address bits below the size are not stored";
}

TEST_F(PciFixture, ConfigurationHeaderRegisterSemantics)
{
	const uint32_t id = type0(2, 0, 0x00), line = type0(2, 0, 0x3c);
	cfg_write(id, 0);
	EXPECT_EQ(cfg_read(id), 0xc6931080u) << "identification is read-only";
	cfg_write(line, 0x0000000e);
	EXPECT_EQ(cfg_read(line) & 0xff, 0x0eu);
	cfg_write(type0(2, 1, 0x40), 0x8000);
	EXPECT_EQ(cfg_read(type0(2, 1, 0x40)), 0x8000u);
	cfg_write(type0(2, 0, 0x40), 0x12345678);
	EXPECT_EQ(cfg_read(type0(2, 0, 0x40)), 0x12345678u);
	// Offset 0x42 is byte 2 of the dword, so 0x34 becomes 0xab and the other three bytes stay.
	cfg_write(type0(2, 0, 0x42), 0xab, 1);
	EXPECT_EQ(cfg_read(type0(2, 0, 0x40)), 0x12ab5678u) << "byte enables";
}

TEST_F(PciFixture, PostedWriteBusyClearsWithTime)
{
	cfg_write(type0(2, 0, 0x40), 1);
	EXPECT_EQ(reg(0x74) & 0x3000, 0x3000u);
	// Model time moves only when the test advances it, so the busy bits were still set above;
	// after exactly this many cycles they must be gone.
	clock.advance(V962::kPostedWriteCycles);
	EXPECT_EQ(reg(0x74) & 0x3000, 0u);
}

TEST_F(PciFixture, IoWindowReachesIsaPortsAndCompanionRegisters)
{
	uint64_t v;
	// Port 0x22 selects the companion register and 0x23 carries its data. The selection holds, so
	// the read of 0x23 below needs no new index.
	ASSERT_TRUE(v3.io_window()->write(0x22, 1, 0x30));
	ASSERT_TRUE(v3.io_window()->write(0x23, 1, 0x02));
	EXPECT_EQ(cy.companion(0x30), 0x02);
	ASSERT_TRUE(v3.io_window()->read(0x23, 1, v));
	EXPECT_EQ(v, 0x02u);
	ASSERT_TRUE(v3.io_window()->read(0x300, 2, v));
	EXPECT_EQ(v, 0xffffu) << "an empty ISA port floats";
	EXPECT_FALSE(aborted()) << "the ISA bridge took the cycle";
	ASSERT_TRUE(v3.io_window()->read(0x90000, 4, v));
	EXPECT_EQ(v, 0xffffffffu);
	EXPECT_TRUE(aborted()) << "above the ISA ports nobody answers";
	// Bit 0, the window enable, is clear in this value. The access itself then fails, unlike an
	// unclaimed cycle, which succeeds with all ones.
	set_reg(0x64, 0x1d00);
	EXPECT_FALSE(v3.io_window()->read(0x23, 1, v)) << "a disabled window is not decoded";
}

TEST_F(PciFixture, AnIoBarEnabledAfterCyclesWentToTheIsaBridgeTakesThem)
{
	// Port 0x300 is nobody's: the ISA bridge takes it and the empty bus floats. Once
	// the IDE function's bus-master BAR is there with I/O space on, its command register
	// (0 after reset) answers, read and written, however often the bridge took it before.
	uint64_t v;
	// Repeated reads before the BAR exists, so a routing choice remembered from them and not
	// dropped later would fail the test.
	for (int i = 0; i < 3; i++) {
		ASSERT_TRUE(v3.io_window()->read(0x300, 1, v));
		EXPECT_EQ(v, 0xffu);
	}
	cfg_write(type0(2, 1, 0x20), 0x300);
	cfg_write(type0(2, 1, 0x04), 0x0001);
	ASSERT_TRUE(v3.io_window()->read(0x300, 1, v));
	EXPECT_EQ(v, 0x00u);
	ASSERT_TRUE(v3.io_window()->write(0x302, 1, 0x60));	// drive 0 and 1 DMA-capable
	ASSERT_TRUE(v3.io_window()->read(0x302, 1, v));
	EXPECT_EQ(v & 0x60, 0x60u);
	cfg_write(type0(2, 1, 0x04), 0x0000);
	ASSERT_TRUE(v3.io_window()->read(0x302, 1, v));
	EXPECT_EQ(v, 0xffu) << "I/O space off: back to the ISA bridge";
}

TEST_F(PciFixture, MemoryWindowBelow16MbIsIsaMemory)
{
	uint64_t v;
	ASSERT_TRUE(v3.mem_window()->read(0x000a0000, 4, v));
	EXPECT_EQ(v, 0xffffffffu);
	EXPECT_FALSE(aborted());
	// The first address past 16 MB. The data would be all ones on either side of the limit, so
	// only the abort flag tells them apart.
	ASSERT_TRUE(v3.mem_window()->read(0x01000000, 4, v));
	EXPECT_TRUE(aborted());
}

TEST_F(PciFixture, BusMastersReachRamThroughTheDmaWindows)
{
	// Both windows lead to the same RAM: 0x80001000 less 0x80000000 is 0x1000, and 0x00fffffc less
	// 0x00800000 is 0x7ffffc. 0x81000000 gives 16 MB, one byte past the end of ram.
	struct Case {
		uint32_t bus_addr;
		uint32_t phys; // UINT32_MAX: not claimed
	} cases[] = {
	    {0x80000000, 0}, {0x80001000, 0x1000}, {0x80fffffc, 0xfffffc}, {0x81000000, UINT32_MAX}, // beyond RAM
	    {0x00800000, 0}, {0x00800010, 0x10},   {0x00fffffc, 0x7ffffc},
	    {0x90000000, UINT32_MAX}, // beyond the 256 MB window
	};
	for (const Case &c : cases) {
		bool claimed = v3.mem_write(c.bus_addr, 4, 0xa5a5a5a5);
		EXPECT_EQ(claimed, c.phys != UINT32_MAX) << std::hex << c.bus_addr;
		if (claimed) {
			EXPECT_EQ(ram[c.phys], 0xa5) << std::hex << c.bus_addr;
			uint64_t v;
			EXPECT_TRUE(bus.mem_read(c.bus_addr, 4, v, &card));
			EXPECT_EQ(v, 0xa5a5a5a5u);
			// Several rows share a physical address, such as 0 through either window. Clearing the
			// checked byte keeps a later row from passing on an earlier row's data.
			ram[c.phys] = 0;
		}
	}
	uint64_t v;
	// The last argument names the master of the cycle: the same address was claimed above when the
	// card was the one asking.
	EXPECT_FALSE(bus.mem_read(0x80000000, 4, v, &v3)) << "the bridge does not answer its own cycles";
}

} // namespace

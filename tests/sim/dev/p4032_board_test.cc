#include <gtest/gtest.h>

#include <cstring>

#include "board/firmware.h"
#include "board/p4032.h"
#include "cpu/cpu.h"

using namespace sim;

namespace {

// The P-4032 as the simulator wires it, reached through its physical bus as the CPU
// reaches it.
struct P4032Fixture : ::testing::Test {
	Clock clock;
	P4032 board{clock, 16 << 20};

	uint64_t rd(uint32_t pa, unsigned size = 4)
	{
		uint64_t v = 0;
		EXPECT_TRUE(board.read(pa, size, v)) << std::hex << pa;
		return v;
	}
	void wr(uint32_t pa, uint64_t v, unsigned size = 4) { EXPECT_TRUE(board.write(pa, size, v)) << std::hex << pa; }
	uint32_t cpu() const { return board.irq_inputs(); }
	void run_until(uint64_t cycle)
	{
		for (;;) {
			uint64_t e = board.next_event();
			if (e > cycle)
				break;
			clock.set(e);
			board.tick(e);
		}
		clock.set(cycle);
	}
};

constexpr uint32_t REG0 = 0x1ff90000, REG1 = 0x1ff90004, REG2 = 0x1ff90008;
constexpr uint32_t STEER0 = 0x1ff9000c, STEER1 = 0x1ff90010, STEER2 = 0x1ff90014;

// Every source: its status bit in register 0 or 2, and the steering field that picks its
// CPU line (the board's source table).
struct SourceRow { unsigned irq; uint32_t reg, bit, steer; unsigned shift; };
const SourceRow kRows[] = {
	{0, REG2, 0x10, STEER2, 0}, {1, REG2, 0x20, STEER2, 2}, {2, REG2, 0x40, STEER2, 4},
	{3, REG2, 0x80, STEER2, 6}, {4, REG0, 0x01, STEER0, 0}, {5, REG0, 0x02, STEER0, 2},
	{6, REG0, 0x04, STEER0, 4}, {7, REG0, 0x08, STEER0, 6}, {8, REG0, 0x10, STEER1, 0},
	{9, REG0, 0x20, STEER1, 2}, {10, REG0, 0x40, STEER1, 4}, {11, REG0, 0x80, STEER1, 6},
};

TEST_F(P4032Fixture, EachSourceReachesTheCpuLineItsSteeringFieldNames)
{
	for (const SourceRow &r : kRows) {
		for (unsigned line = 0; line < 4; line++) {
			SCOPED_TRACE(testing::Message() << "irq " << r.irq << " line " << line);
			wr(STEER0, 0), wr(STEER1, 0), wr(STEER2, 0), wr(REG0, 0), wr(REG2, 0);
			wr(r.steer, line << r.shift);
			board.set_source(r.irq, true);
			// Pending shows whether enabled or not; the CPU line only once enabled.
			EXPECT_EQ(rd(r.reg), r.bit);
			EXPECT_EQ(cpu(), 0u);
			wr(r.reg, r.bit);
			EXPECT_EQ(cpu(), 1u << line);
			board.set_source(r.irq, false);
			EXPECT_EQ(cpu(), 0u);
			EXPECT_EQ(rd(r.reg), 0u);
		}
	}
}

TEST_F(P4032Fixture, KernelSteeringPutsPciOnIp2AndLocalOnIp3)
{
	wr(STEER0, 0x55), wr(STEER1, 0x55), wr(STEER2, 0);
	wr(REG0, 0xff), wr(REG2, 0xf0);
	board.set_source(P4032Intc::kRtc, true);
	EXPECT_EQ(cpu(), 0x2u);		// IP3
	board.set_source(P4032Intc::kPciIrq1, true);
	EXPECT_EQ(cpu(), 0x3u);		// and IP2
}

TEST_F(P4032Fixture, ErrorRegisterIsWriteOneToClearAndDrivesIp6)
{
	board.press_debug_switch();
	EXPECT_EQ(cpu(), 1u << 4);
	board.raise_bus_error();
	board.raise_power_fail();
	EXPECT_EQ(rd(REG1), 0x7u);
	wr(REG1, 0x2);			// acknowledges only the power failure
	EXPECT_EQ(rd(REG1), 0x5u);
	EXPECT_EQ(cpu(), 1u << 4);
	wr(REG1, 0x5);
	EXPECT_EQ(rd(REG1), 0u);
	EXPECT_EQ(cpu(), 0u);
}

TEST_F(P4032Fixture, LocalBusDevicesSitAtStrideFour)
{
	// The console's scratch register (7) at +0x1c; +0x1d..+0x1f are not it.
	wr(P4032::COM1_BASE + 0x1c, 0x5a, 1);
	EXPECT_EQ(rd(P4032::COM1_BASE + 0x1c, 1), 0x5au);
	EXPECT_EQ(rd(P4032::COM1_BASE + 7, 1), 0u);
	wr(P4032::COM2_BASE + 0x1c, 0xa5, 1);
	EXPECT_EQ(rd(P4032::COM2_BASE + 0x1c, 1), 0xa5u);
	EXPECT_EQ(rd(P4032::COM1_BASE + 0x1c, 1), 0x5au);
	// The clock: index at +0, data at +4 (register 14 is plain RAM).
	wr(P4032::RTC_BASE, 14, 1);
	wr(P4032::RTC_BASE + 4, 0x42, 1);
	wr(P4032::RTC_BASE, 14, 1);
	EXPECT_EQ(rd(P4032::RTC_BASE + 4, 1), 0x42u);
}

TEST_F(P4032Fixture, RtcPeriodicInterruptIsSource11)
{
	wr(P4032::RTC_BASE, 10, 1), wr(P4032::RTC_BASE + 4, 0x2c, 1);	// 16 Hz
	wr(P4032::RTC_BASE, 11, 1), wr(P4032::RTC_BASE + 4, 0x4e, 1);	// periodic on
	run_until(clock.cycles_for_ns(62500000) + 10);
	EXPECT_EQ(rd(REG0) & 0x80, 0x80u);
	wr(P4032::RTC_BASE, 12, 1);
	EXPECT_NE(rd(P4032::RTC_BASE + 4, 1) & 0x40, 0u);	// PF, cleared by the read
	EXPECT_EQ(rd(REG0) & 0x80, 0u);
}

TEST_F(P4032Fixture, PciConfigurationUsesDecodeBase11)
{
	// Device 5 (the Ethernet controller) is selected by address bit 16.
	EXPECT_EQ(rd(P4032::V962_CONFIG_BASE + (1u << 16)) & 0xffff, 0x1011u);
	EXPECT_EQ(rd(P4032::V962_CONFIG_BASE + (1u << 17)), 0xffffffffu);	// device 6: empty
}

TEST_F(P4032Fixture, MonitorLeavesTheEthernetControllerMappedAndDecoding)
{
	const uint32_t cfg = P4032::V962_CONFIG_BASE + (1u << 16);
	EXPECT_EQ(rd(cfg + 0x10), 0x00001001u);	// I/O BAR
	EXPECT_EQ(rd(cfg + 0x14), 0x00100000u);	// memory BAR
	EXPECT_EQ(rd(cfg + 0x04) & 0x7, 0x3u);	// I/O and memory on, no bus mastering yet
	EXPECT_EQ(rd(cfg + 0x0c) & 0xff, 8u);	// cache line in words
	// The same CSRs through both windows: CSR7 written through memory, read through I/O.
	wr(P4032::PCI_MEM_BASE + 0x00100000 + 7 * 8, 0x0001a3ef);
	EXPECT_EQ(rd(P4032::PCI_IO_BASE + 0x1000 + 7 * 8), 0x0001a3efu);
}

TEST_F(P4032Fixture, PciPinsRouteAsTheBoardWiresThem)
{
	const int want[6][4] = {{1, -1, -1, -1}, {2, 3, 0, 1}, {3, 0, 1, 2}, {0, -1, -1, -1},
	    {-1, -1, -1, -1}, {0, 1, 2, 3}};
	for (unsigned d = 5; d <= 10; d++)
		for (unsigned pin = 1; pin <= 4; pin++)
			EXPECT_EQ(P4032::pci_route(d, pin), want[d - 5][pin - 1]) << d << " " << pin;
	EXPECT_EQ(P4032::pci_route(4, 1), -1);
	EXPECT_EQ(P4032::pci_route(5, 0), -1);
}

TEST_F(P4032Fixture, EthernetDmaWindowIsAt0xc0000000)
{
	uint32_t word = 0xdeadbeef;
	std::memcpy(board.ram + 0x1000, &word, 4);
	uint64_t v = 0;
	EXPECT_TRUE(board.ethernet_dma().mem_read(0xc0001000, 4, v, nullptr));
	EXPECT_EQ(v, 0xdeadbeefu);
	EXPECT_TRUE(board.ethernet_dma().mem_write(0xc0001004, 4, 0x01020304, nullptr));
	EXPECT_EQ(board.ram[0x1004], 0x04);
	// The bridge's ordinary window is not the Ethernet controller's; past RAM is nothing.
	EXPECT_FALSE(board.ethernet_dma().mem_read(0x80001000, 4, v, nullptr));
	EXPECT_FALSE(board.ethernet_dma().mem_read(0xc0000000 + (16u << 20), 4, v, nullptr));
	// Other bus masters reach RAM through the bridge at 0x80000000.
	EXPECT_TRUE(board.pci().mem_read(0x80001000, 4, v, nullptr));
	EXPECT_EQ(v, 0xdeadbeefu);
}

TEST_F(P4032Fixture, PrinterTakesAByteAndAcknowledges)
{
	const uint32_t data = P4032::LPT_BASE, status = P4032::LPT_BASE + 4, control = P4032::LPT_BASE + 8;
	wr(REG0, 0x20), wr(STEER1, 0x55);
	EXPECT_EQ(rd(status, 1) & 0xf8, 0xd8u);		// ready
	wr(control, 0x1c, 1);
	wr(data, 'A', 1);
	wr(control, 0x1d, 1);				// strobe
	wr(control, 0x1c, 1);
	EXPECT_EQ(board.printer().printed(), "A");
	EXPECT_EQ(rd(status, 1) & 0x80, 0u);		// busy
	run_until(clock.cycles_for_ns(Centronics::kBusyNs) + 1);
	EXPECT_EQ(rd(status, 1) & 0x40, 0u);		// acknowledging
	EXPECT_EQ(cpu(), 0u);
	run_until(clock.cycles_for_ns(Centronics::kBusyNs + Centronics::kAckNs) + 2);
	EXPECT_EQ(cpu(), 0x2u);				// centronics on IP3
	EXPECT_EQ(rd(status, 1) & 0xf8, 0xd8u);		// the read takes the request away
	EXPECT_EQ(cpu(), 0u);
}

TEST_F(P4032Fixture, OfflineAndPaperOutPrintersAreNotReady)
{
	const uint32_t status = P4032::LPT_BASE + 4, control = P4032::LPT_BASE + 8;
	board.printer().set_online(false);
	EXPECT_EQ(rd(status, 1) & 0xf8, 0x48u);		// not selected, busy
	wr(control, 0x0d, 1);
	EXPECT_EQ(board.printer().printed(), "");
	board.printer().set_online(true);
	board.printer().set_paper(false);
	EXPECT_EQ(rd(status, 1) & 0xf8, 0x78u);		// paper end, busy
	board.printer().set_paper(true);
	EXPECT_EQ(rd(status, 1) & 0xf8, 0xd8u);
}

// The test-control device drives the printer's condition from inside a run: at once, or
// after the printer has taken a number of further bytes; it reads back the bytes taken.
TEST(P4032TestControl, DrivesThePrinterAndCountsWhatItTook)
{
	Clock clock;
	P4032::Options o;
	o.test_control = true;
	P4032 board(clock, 16 << 20, o);
	constexpr uint32_t TC = 0x1fe00000, PRINTER = 0x1fe0000c;
	const uint32_t data = P4032::LPT_BASE, status = P4032::LPT_BASE + 4, control = P4032::LPT_BASE + 8;
	std::string seen;
	board.printer().on_byte = [&](uint8_t c) { seen += (char)c; };
	uint64_t v = 0;
	auto status_now = [&] { EXPECT_TRUE(board.read(status, 1, v)); return v & 0xf8; };
	// One byte through, the printer's busy and acknowledge phases run out.
	auto print = [&](char c) {
		EXPECT_TRUE(board.write(data, 1, (uint8_t)c));
		EXPECT_TRUE(board.write(control, 1, 0x0d));
		EXPECT_TRUE(board.write(control, 1, 0x0c));
		for (uint64_t e; (e = board.next_event()) != UINT64_MAX;) {
			clock.set(e);
			board.tick(e);
		}
	};
	ASSERT_TRUE(board.read(TC, 4, v));
	EXPECT_EQ(v, 0x7e570c71u);

	EXPECT_TRUE(board.write(PRINTER, 4, 1));		// offline now
	EXPECT_EQ(status_now(), 0x48u);
	print('x');
	EXPECT_TRUE(board.write(PRINTER, 4, 0));		// online again
	EXPECT_EQ(status_now(), 0xd8u);

	EXPECT_TRUE(board.write(PRINTER, 4, 2 | 2 << 8));	// out of paper after two more bytes
	print('a');
	EXPECT_EQ(status_now(), 0xd8u);
	print('b');
	EXPECT_EQ(status_now(), 0x78u);
	print('c');						// not taken
	EXPECT_TRUE(board.read(PRINTER, 4, v));
	EXPECT_EQ(v, 2u);
	EXPECT_EQ(seen, "ab");
	EXPECT_EQ(board.printer().printed(), "ab");

	// Unknown condition bits, ISA lines and sources past the board's twelve are refused.
	EXPECT_FALSE(board.write(PRINTER, 4, 4));
	EXPECT_FALSE(board.write(TC + 4, 4, 3 | 1 << 8));
	EXPECT_FALSE(board.write(TC, 4, 12 | 1 << 8));
	EXPECT_TRUE(board.write(TC, 4, 9 | 1 << 8));
	EXPECT_TRUE(board.read(0x1ff90000, 4, v));
	EXPECT_EQ(v & 0x20, 0x20u);			// centronics pending in register 0
}

TEST_F(P4032Fixture, FirmwareLeavesTheLocalBusConsoleAt9600_8N1)
{
	Cpu cpu(board, clock);
	ElfImage image;
	image.entry = 0x80100000;
	Firmware fw(cpu, board, image);
	FirmwareOptions o;
	o.console_pa = P4032::COM1_BASE;
	o.console_stride = P4032::LOCAL_STRIDE;
	std::string err;
	ASSERT_TRUE(fw.boot(o, err)) << err;
	Uart16550 &u = board.console();
	EXPECT_EQ(u.read_reg(3), 0x03);		/* 8 data bits, no parity, one stop bit */
	EXPECT_EQ(u.read_reg(4), 0x03);		/* DTR and RTS */
	u.write_reg(3, 0x83);
	EXPECT_EQ(u.read_reg(0) | u.read_reg(1) << 8, 12);	/* 1843200 / (16 x 9600) */
	/* At the P-5064's address nothing answers: the run would stop there. */
	o.console_pa = FW_CONSOLE_PA;
	o.console_stride = 1;
	EXPECT_FALSE(fw.boot(o, err));
}

TEST_F(P4032Fixture, NamedSourcesAreTheBoardsTwelve)
{
	unsigned s;
	ASSERT_TRUE(board.find_source("rtc", s));
	EXPECT_EQ(s, 11u);
	ASSERT_TRUE(board.find_source("pci0", s));
	EXPECT_EQ(s, 0u);
	EXPECT_FALSE(board.find_source("ide0", s));
}

} // namespace

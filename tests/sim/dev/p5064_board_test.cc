#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "board/p5064.h"
#include "cpu/cpu.h"
#include "dev/disk_image.h"

using namespace sim;

namespace {

// The P-5064 as the simulator wires it, reached through its physical bus as the CPU
// reaches it.
struct BoardFixture : ::testing::Test {
	Clock clock;
	P5064 board{clock, 16 << 20};

	uint64_t rd(uint32_t pa, unsigned size = 4)
	{
		uint64_t v = 0;
		EXPECT_TRUE(board.read(pa, size, v)) << std::hex << pa;
		return v;
	}
	void wr(uint32_t pa, uint64_t v, unsigned size = 4) { EXPECT_TRUE(board.write(pa, size, v)) << std::hex << pa; }
	void out(uint16_t port, uint8_t v) { wr(P5064::PCI_IO_BASE + port, v, 1); }
	uint8_t in(uint16_t port) { return (uint8_t)rd(P5064::PCI_IO_BASE + port, 1); }
	uint32_t status(uint32_t off) { return (uint32_t)rd(P5064::INTC_BASE + off); }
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
	void init_icus_open()
	{
		for (uint16_t base : {0x20, 0xa0}) {
			out(base, 0x11);
			out(base + 1, base == 0x20 ? 0 : 8);
			out(base + 1, base == 0x20 ? 0x04 : 0x02);
			out(base + 1, 0x01);
			out(base + 1, 0x00);
		}
	}
};

TEST_F(BoardFixture, AbsentAddressesAreBusErrors)
{
	const uint32_t present[] = {0x1ef00008, 0x1ee00000, 0x10000000, 0x17fffffc, 0x1d000000, 0x1dfffffc,
	    0x1ff20010, 0x1ff90000, 0x1ff90024};
	const uint32_t absent[] = {0x01000000, 0x18000000, 0x1c000000, 0x1e000000, 0x1ef00100, 0x1f000000,
	    0x1ff20020, 0x1ff90028, 0x20000000};
	uint64_t v;
	for (uint32_t pa : present)
		EXPECT_TRUE(board.read(pa, 4, v)) << std::hex << pa;
	for (uint32_t pa : absent) {
		EXPECT_FALSE(board.read(pa, 4, v)) << std::hex << pa;
		EXPECT_FALSE(board.write(pa, 4, 0)) << std::hex << pa;
	}
}

TEST_F(BoardFixture, PciBusZeroThroughTheConfigurationWindow)
{
	EXPECT_GE(rd(0x1ef00008) & 0xf, 4u);
	wr(0x1ef0005e, ((1u << (24 + P5064::PCIB_DEVICE)) >> 16 & 0xfff0) | 0x000a, 2);
	EXPECT_EQ(rd(0x1ee00000), 0xc6931080u);
	EXPECT_EQ(rd(0x1ee00008) >> 8, 0x060100u);
	EXPECT_EQ(rd(0x1ee00108) >> 8, 0x010180u) << "function 1: IDE";
	EXPECT_EQ(rd(0x1ee00208) >> 8, 0x010180u) << "function 2: IDE";
}

TEST_F(BoardFixture, IsaLinesReachTheBoardDirectlyOrThroughTheIcus)
{
	init_icus_open();
	struct Case {
		unsigned line;
		uint32_t off;
		uint32_t bit; // 0: goes nowhere
	} cases[] = {
	    {0, 0x0c, 0x01}, {1, 0x00, 0x04}, {2, 0x00, 0},    {3, 0x00, 0x10},  {4, 0x00, 0x08}, {5, 0x0c, 0x01},
	    {6, 0x00, 0x02}, {7, 0x00, 0x20}, {8, 0x00, 0x80}, {9, 0x0c, 0x01},  {10, 0x0c, 0x01},
	    {11, 0x0c, 0x01}, {12, 0x00, 0x04}, {13, 0x0c, 0x01}, {14, 0x0c, 0x02}, {15, 0x0c, 0x04},
	};
	for (const Case &c : cases) {
		board.set_isa_line(c.line, true);
		EXPECT_EQ(status(0x00) | status(0x0c), c.bit) << "ISA line " << c.line;
		if (c.bit) {
			EXPECT_EQ(status(c.off), c.bit) << "ISA line " << c.line;
		}
		board.set_isa_line(c.line, false);
		EXPECT_EQ(status(0x00) | status(0x0c), 0u) << "ISA line " << c.line;
		init_icus_open(); // forget edges the lines left in service
	}
}

TEST_F(BoardFixture, ThroughTheBoardControllerToTheCpu)
{
	init_icus_open();
	wr(P5064::INTC_BASE + 0x1c, 1); // bridge: CPU input 1
	wr(P5064::INTC_BASE + 0x0c, 0x01);
	board.set_isa_line(10, true);
	EXPECT_EQ(board.irq_inputs(), 0x2u);
	out(0x20, 0x0c);
	EXPECT_EQ(in(0x20), 0x82);
	out(0xa0, 0x0c);
	EXPECT_EQ(in(0xa0), 0x82);
	EXPECT_EQ(board.irq_inputs(), 0u);
	board.press_debug_switch();
	EXPECT_EQ(board.irq_inputs(), 0x10u);
}

TEST_F(BoardFixture, UartsOnTheirLines)
{
	const struct {
		uint16_t port;
		uint32_t bit;
	} uarts[] = {{P5064::COM1_PORT, 0x08}, {P5064::COM2_PORT, 0x10}};
	for (const auto &u : uarts) {
		EXPECT_EQ(in(u.port + 6) & 0xb0, 0xb0) << "DCD, DSR and CTS";
		out(u.port + 4, Uart16550::MCR_OUT2);
		out(u.port + 1, Uart16550::IER_THRE);
		EXPECT_EQ(status(0x00), u.bit) << std::hex << u.port;
		out(u.port + 1, 0);
		EXPECT_EQ(status(0x00), 0u);
	}
}

// A port the board has reached before goes to its device again by the way it took; each
// change of the way in between must be seen: the host bridge's I/O window moved or closed,
// or a PCI function's BAR laid over the port.
TEST_F(BoardFixture, PortAccessesFollowChangesOfTheirWay)
{
	const uint32_t scratch = P5064::PCI_IO_BASE + P5064::COM2_PORT + 7;
	auto warm = [&] {
		out(P5064::COM2_PORT + 7, 0x5a);
		EXPECT_EQ(in(P5064::COM2_PORT + 7), 0x5a);
		EXPECT_EQ(in(P5064::COM2_PORT + 7), 0x5a);
	};
	uint64_t v;
	warm();
	// LB_MAP2: the window's PCI addresses start at 1 MB, beyond the ISA ports, so the
	// cycle is not claimed and reads all ones.
	wr(0x1ef00066, 0x0010 | 1 << 1, 2);
	EXPECT_EQ(in(P5064::COM2_PORT + 7), 0xff);
	wr(0x1ef00066, 0x0000 | 1 << 1, 2);
	warm();
	// LB_BASE2 without its enable bit: the window decodes nothing.
	wr(0x1ef00064, 0x1d00, 2);
	EXPECT_FALSE(board.read(scratch, 1, v));
	EXPECT_FALSE(board.write(scratch, 1, 0x11));
	wr(0x1ef00064, 0x1d01, 2);
	EXPECT_EQ(in(P5064::COM2_PORT + 7), 0x5a) << "the write above reached nobody";
	warm();
	// The first IDE function's bus-master block (BAR 4) over 0x2f0-0x2ff: offset 0xf is
	// its absent second channel's, which reads 0.
	wr(0x1ef0005e, ((1u << (24 + P5064::PCIB_DEVICE)) >> 16 & 0xfff0) | 0x000a, 2);
	const uint32_t bar4 = 0x1ee00000 + (1u << 8) + 0x20;
	uint32_t old_bar = (uint32_t)rd(bar4);
	wr(bar4, 0x2f0 | 1);
	EXPECT_EQ(in(P5064::COM2_PORT + 7), 0x00);
	wr(bar4, old_bar);
	EXPECT_EQ(in(P5064::COM2_PORT + 7), 0x5a);
}

// A byte written to a port by the way kept for it still moves the board's next event to
// the device's: here the end of the character the console starts sending.
TEST_F(BoardFixture, PortWriteByAKeptWayMovesTheBoardsNextEvent)
{
	const uint16_t com1 = P5064::COM1_PORT;
	out(com1 + 3, 0x80);	// divisor 12, then 8N1
	out(com1 + 0, 12);
	out(com1 + 1, 0);
	out(com1 + 3, 0x03);
	for (int i = 0; i < 2; i++) {
		out(com1 + 0, 'a');
		run_until(board.console().next_event());
		ASSERT_EQ(in(com1 + 5) & 0x40, 0x40) << "transmitter empty";
	}
	board.next_event();	// settled: from here on only accesses move it
	out(com1 + 0, 'b');
	uint64_t done = board.console().next_event();
	ASSERT_GT(done, clock.cycles());
	ASSERT_LT(done, UINT64_MAX);
	EXPECT_EQ(board.next_event(), done);
}

TEST_F(BoardFixture, RtcPeriodicInterruptInVirtualTime)
{
	wr(P5064::INTC_BASE + 0x14, 2u << 6);
	wr(P5064::INTC_BASE + 0x00, 0x80);
	out(0x70, 10);
	out(0x71, 0x2c);
	out(0x70, 11);
	out(0x71, 0x4e);
	out(0x70, 12);
	in(0x71);
	run_until(clock.hz() / 16 - 1);
	EXPECT_EQ(board.irq_inputs(), 0u);
	run_until(clock.hz() / 16);
	EXPECT_EQ(board.irq_inputs(), 0x4u);
	out(0x70, 12);
	EXPECT_EQ(in(0x71), 0xc0);
	EXPECT_EQ(board.irq_inputs(), 0u);
}

TEST_F(BoardFixture, PciInterruptPinsFollowTheSlotRotation)
{
	struct Case {
		unsigned device, pin;
		uint32_t off, bit; // bit 0: not wired
	} cases[] = {
	    {0, 1, 0x08, 0x02}, {1, 1, 0x08, 0x04}, {2, 4, 0x08, 0x08}, {3, 1, 0x08, 0x10}, {3, 4, 0x08, 0x80},
	    {4, 2, 0x08, 0x10}, {4, 1, 0x08, 0x80}, {5, 3, 0x08, 0x10}, {5, 1, 0x08, 0x40}, {0, 2, 0, 0},
	    {2, 1, 0, 0},	{6, 1, 0, 0},
	};
	for (const Case &c : cases) {
		IrqLine *l = board.pci_irq(c.device, c.pin);
		ASSERT_EQ(l != nullptr, c.bit != 0) << c.device << "/" << c.pin;
		if (!l)
			continue;
		l->set(true);
		EXPECT_EQ(status(c.off), c.bit) << c.device << "/" << c.pin;
		l->set(false);
	}
}

TEST_F(BoardFixture, ScheduledControlsRunAtTheirTime)
{
	board.at(1000, [this] { board.set_isa_line(7, true); });
	run_until(999);
	EXPECT_EQ(status(0x00), 0u);
	run_until(1000);
	EXPECT_EQ(status(0x00), 0x20u);
}

TEST(BoardOptions, RtcStartsAtTheGivenTime)
{
	Clock clock;
	P5064::Options opt;
	opt.rtc_start = 883612800; // 1998-01-01
	P5064 board(clock, 1 << 20, opt);
	uint64_t v;
	board.write(P5064::PCI_IO_BASE + 0x70, 1, 9);
	board.read(P5064::PCI_IO_BASE + 0x71, 1, v);
	EXPECT_EQ(v, 178u);
}

TEST(BoardSources, NamesForTheHostControls)
{
	unsigned s;
	ASSERT_TRUE(P5064::source_by_name("com1", s));
	EXPECT_EQ(s, P5064Intc::kCom1);
	ASSERT_TRUE(P5064::source_by_name("ide1", s));
	EXPECT_EQ(s, P5064Intc::kIdeSecondary);
	EXPECT_FALSE(P5064::source_by_name("com3", s));
}

} // namespace

// The CPU waits for a slow bus as on the board: an ISA cycle takes 1 us, a PCI
// configuration cycle 300 ns; RAM and the local bus cost only the instruction.
TEST(BoardBusCycles, UncachedAccessesWaitForTheirBus)
{
	struct Case {
		const char *what;
		uint32_t insn;		// with t0 (register 8) holding `base`
		uint32_t base;
		uint64_t mhz;
		uint64_t cycles;	// of the one instruction
	} cases[] = {
		{"COM1 line status (ISA)", 0x91090005, 0xbd0003f8, 100, 1 + 100},	// lbu t1, 5(t0)
		{"COM1 scratch write (ISA)", 0xa1090007, 0xbd0003f8, 100, 1 + 100},	// sb t1, 7(t0)
		{"COM1 line status at 133 MHz", 0x91090005, 0xbd0003f8, 133, 1 + 133},
		{"configuration read", 0x8d090000, 0xbee00000 + (1u << 11), 100, 1 + 30},	// lw t1, 0(t0)
		{"RAM through KSEG1", 0x8d090000, 0xa0200000, 100, 1},
		{"board interrupt controller", 0x8d090000, 0xbff90000, 100, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Clock clock(c.mhz * 1000000);
		P5064 board(clock, 16 << 20);
		Cpu cpu(board, clock);
		cpu.cp0_write(CP0_STATUS, 0);
		const uint32_t code[] = {c.insn, 0x1000ffff, 0};
		std::memcpy(board.ram + 0x1000, code, sizeof code);
		cpu.r[8] = (uint64_t)(int64_t)(int32_t)c.base;
		cpu.set_pc(0x80001000);
		uint64_t before = clock.cycles();
		cpu.run(1);
		EXPECT_EQ(cpu.instructions(), 1u);
		EXPECT_EQ((cpu.cause() >> 2) & 31, 0u);
		EXPECT_EQ(cpu.pc(), 0x80001004u);
		EXPECT_EQ(clock.cycles() - before, c.cycles);
	}
}

namespace {

TEST(P5064TestControl, InstructionCounterReadsBothWords)
{
	Clock clock;
	uint64_t retired = 0x00000002fffffff0ull;
	P5064::Options o;
	o.test_control = true;
	o.instructions = [&retired] { return retired; };
	P5064 board(clock, 16 << 20, o);
	const uint32_t TC = 0x1fe00000;
	uint64_t v = 0;
	ASSERT_TRUE(board.read(TC + 0x10, 4, v));
	EXPECT_EQ(v, 0xfffffff0u);
	ASSERT_TRUE(board.read(TC + 0x14, 4, v));
	EXPECT_EQ(v, 2u);
	retired += 0x20;				/* the low word wraps into the high one */
	ASSERT_TRUE(board.read(TC + 0x10, 4, v));
	EXPECT_EQ(v, 0x10u);
	ASSERT_TRUE(board.read(TC + 0x14, 4, v));
	EXPECT_EQ(v, 3u);
	EXPECT_FALSE(board.read(TC + 0x10, 2, v));	/* words only */

	P5064::Options none;				/* no counter wired: a bus error */
	none.test_control = true;
	P5064 plain(clock, 16 << 20, none);
	EXPECT_FALSE(plain.read(TC + 0x10, 4, v));
	ASSERT_TRUE(plain.read(TC, 4, v));
	EXPECT_EQ(v, 0x7e570c71u);
}

} // namespace

// A PCI IDE card in slot 3: its identity and native interface by configuration cycles,
// its timing words plain registers, its interrupt pin INTA.
TEST(BoardPciIdeCard, IdentityAndRegisters)
{
	char path[] = "/tmp/vx-pciide-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
	close(fd);
	Clock clock;
	P5064::Options opt;
	opt.pci_ide.device = 3;
	opt.pci_ide.vendor = 0x1191, opt.pci_ide.product = 0x0006, opt.pci_ide.revision = 0x01;
	std::string err;
	opt.pci_ide.image = DiskImage::open(path, false, false, err);
	ASSERT_TRUE(opt.pci_ide.image) << err;
	P5064 board(clock, 1 << 20, opt);
	unlink(path);
	uint64_t v = 0;
	ASSERT_TRUE(board.write(0x1ef0005e, 2, ((1u << (24 + 3)) >> 16 & 0xfff0) | 0x000a));
	ASSERT_TRUE(board.read(0x1ee00000, 4, v));
	EXPECT_EQ(v, 0x00061191u);
	ASSERT_TRUE(board.read(0x1ee00008, 4, v));
	EXPECT_EQ(v, 0x01018501u) << "IDE, both channels native, bus master; revision 1";
	ASSERT_TRUE(board.read(0x1ee0003c, 4, v));
	EXPECT_EQ((v >> 8) & 0xff, 1u) << "INTA";
	for (uint32_t reg : {0x40u, 0x44u, 0x48u}) {
		ASSERT_TRUE(board.write(0x1ee00000 + reg, 4, 0xa5a50000u | reg));
		ASSERT_TRUE(board.read(0x1ee00000 + reg, 4, v));
		EXPECT_EQ(v, 0xa5a50000u | reg);
	}
	ASSERT_NE(board.card_ide(), nullptr);
	EXPECT_EQ(board.card_ide()->interface(), 0x85);
}

TEST(BoardScsi, ControllerOnlyWithADisk)
{
	Clock clock;
	uint64_t v = 0;
	// IDSEL of bus-0 device 1 through the V962's configuration window.
	auto select_dev1 = [](P5064 &b) { return b.write(0x1ef0005e, 2, ((1u << (24 + 1)) >> 16 & 0xfff0) | 0x000a); };
	{
		P5064 plain(clock, 1 << 20);
		ASSERT_TRUE(select_dev1(plain));
		ASSERT_TRUE(plain.read(0x1ee00000, 4, v));
		EXPECT_EQ(v, 0xffffffffu) << "no function at device 1 without --scsi";
		EXPECT_EQ(plain.siop(), nullptr);
	}
	char path[] = "/tmp/vx-scsi-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
	close(fd);
	P5064::Options opt;
	std::string err;
	opt.scsi[3] = DiskImage::open(path, true, false, err);
	ASSERT_TRUE(opt.scsi[3]) << err;
	opt.test_control = true;
	P5064 board(clock, 1 << 20, opt);
	unlink(path);
	ASSERT_TRUE(select_dev1(board));
	ASSERT_TRUE(board.read(0x1ee00000, 4, v));
	EXPECT_EQ(v, 0x00011000u);
	ASSERT_TRUE(board.read(0x1ee00008, 4, v));
	EXPECT_EQ(v, 0x01000012u) << "SCSI storage, revision 0x12";
	ASSERT_NE(board.scsi_disk(3), nullptr);
	EXPECT_EQ(board.scsi_disk(0), nullptr);
	EXPECT_EQ(board.scsi_disk(3)->blocks(), 2048u);
	// Test control arms the disk's faults and counts its commands.
	ASSERT_TRUE(board.write(0x1fe00070, 4, 3 | 4 << 4 | 1 << 8));	// absent
	ASSERT_TRUE(board.read(0x1fe00070, 4, v));
	EXPECT_EQ(v, 0u);
	EXPECT_FALSE(board.scsi_bus()->select(3, false));
	ASSERT_TRUE(board.write(0x1fe00070, 4, 3));	// disarm
	EXPECT_TRUE(board.scsi_bus()->select(3, false));
	EXPECT_FALSE(board.write(0x1fe00070, 4, 2 | 1 << 4 | 1 << 8)) << "no disk at id 2";
}

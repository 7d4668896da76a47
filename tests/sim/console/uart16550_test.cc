#include <gtest/gtest.h>

#include "dev/led.h"
#include "dev/uart16550.h"

using namespace sim;
using U = Uart16550;

namespace {

class Line : public IrqLine {
public:
	void set(bool l) override
	{
		level = l;
		changes++;
	}
	bool level = false;
	int changes = 0;
};

class UartTest : public testing::Test {
protected:
	UartTest() : clock(100000000), u(clock)
	{
		u.set_irq_line(&line);
		u.write_reg(U::LCR, U::LCR_DLAB);
		u.write_reg(U::DLL, 1);			// 115200 baud
		u.write_reg(U::DLM, 0);
		u.write_reg(U::LCR, 0x03);		// 8N1
	}
	void run(uint64_t cycles)
	{
		uint64_t end = clock.cycles() + cycles;
		while (u.next_event() <= end) {
			clock.set(std::max(clock.cycles(), u.next_event()));
			u.tick(clock.cycles());
		}
		clock.set(end);
		u.tick(end);
	}
	uint64_t chr() const { return u.char_cycles(); }
	Clock clock;
	U u;
	Line line;
};

} // namespace

TEST_F(UartTest, CharacterTimeFollowsFormatAndDivisor)
{
	// 10 bits at 115200 baud on a 100 MHz clock.
	EXPECT_EQ(chr(), 10ull * 16 * 100000000 / 1843200);
	u.write_reg(U::LCR, U::LCR_DLAB);
	u.write_reg(U::DLL, 12);			// 9600 baud
	u.write_reg(U::LCR, 0x1f);			// 8 bits, 2 stop, parity
	EXPECT_EQ(chr(), 12ull * 16 * 12 * 100000000 / 1843200);
}

TEST_F(UartTest, RegistersBehindTheDivisorLatch)
{
	u.write_reg(U::IER, 0x0f);
	u.write_reg(U::SCR, 0x5a);
	u.write_reg(U::LCR, U::LCR_DLAB | 3);
	EXPECT_EQ(u.read_reg(U::DLL), 1);
	EXPECT_EQ(u.read_reg(U::DLM), 0);
	u.write_reg(U::LCR, 3);
	EXPECT_EQ(u.read_reg(U::IER), 0x0f);
	EXPECT_EQ(u.read_reg(U::SCR), 0x5a);
	EXPECT_EQ(u.read_reg(U::LCR), 3);
}

TEST_F(UartTest, TransmitTiming)
{
	EXPECT_EQ(u.read_reg(U::LSR), U::LSR_THRE | U::LSR_TEMT);
	u.write_reg(U::THR, 'a');
	// Straight into the shift register: the holding register is free again at once.
	EXPECT_EQ(u.read_reg(U::LSR) & (U::LSR_THRE | U::LSR_TEMT), U::LSR_THRE);
	u.write_reg(U::THR, 'b');
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_THRE, 0);
	run(chr() - 1);
	EXPECT_EQ(u.take_output(), "");
	run(1);
	EXPECT_EQ(u.take_output(), "a");
	run(chr());
	EXPECT_EQ(u.take_output(), "b");
	EXPECT_EQ(u.read_reg(U::LSR) & (U::LSR_THRE | U::LSR_TEMT), U::LSR_THRE | U::LSR_TEMT);
}

TEST_F(UartTest, TransmitFifoHoldsSixteen)
{
	u.write_reg(U::FCR, U::FCR_ENABLE | U::FCR_RXRESET | U::FCR_TXRESET);
	for (int i = 0; i < 20; i++)
		u.write_reg(U::THR, 'A' + i);
	run(40 * chr());
	// One in the shift register, sixteen in the FIFO, the rest dropped.
	EXPECT_EQ(u.take_output(), "ABCDEFGHIJKLMNOPQ");
}

TEST_F(UartTest, ThreInterruptGatedByOut2)
{
	u.write_reg(U::IER, U::IER_THRE);	// enabling it with THR empty interrupts
	EXPECT_EQ(u.read_reg(U::IIR), U::IIR_THRE);
	EXPECT_EQ(u.read_reg(U::IIR), U::IIR_NOPEND) << "reading IIR cleared it";
	u.write_reg(U::IER, 0);
	u.write_reg(U::IER, U::IER_THRE);
	EXPECT_FALSE(line.level);		// OUT2 is off
	u.write_reg(U::MCR, U::MCR_OUT2);
	EXPECT_TRUE(line.level);
	EXPECT_EQ(u.read_reg(U::IIR), U::IIR_THRE);
	EXPECT_FALSE(line.level);
	u.write_reg(U::THR, 'x');		// moves to the shift register: empty again
	EXPECT_TRUE(line.level);
	u.write_reg(U::THR, 'y');		// now waits in THR
	EXPECT_FALSE(line.level);
	run(chr());
	EXPECT_TRUE(line.level);
}

TEST_F(UartTest, ReceiveTriggerAndTimeout)
{
	u.write_reg(U::FCR, U::FCR_ENABLE | U::FCR_RXRESET | 0x80);	// trigger at 8
	u.write_reg(U::IER, U::IER_RDA);
	u.write_reg(U::MCR, U::MCR_OUT2);
	for (int i = 0; i < 7; i++)
		u.receive('0' + i);
	EXPECT_FALSE(line.level);
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_DR, U::LSR_DR);
	u.receive('7');
	EXPECT_TRUE(line.level);
	EXPECT_EQ(u.read_reg(U::IIR), U::IIR_FIFO | U::IIR_RDA);
	EXPECT_EQ(u.read_reg(U::RBR), '0');
	EXPECT_FALSE(line.level);		// back below the trigger
	// Four character times without arrivals or reads: the timeout interrupt.
	run(4 * chr() - 1);
	EXPECT_FALSE(line.level);
	run(1);
	EXPECT_TRUE(line.level);
	EXPECT_EQ(u.read_reg(U::IIR), U::IIR_FIFO | U::IIR_TIMEOUT);
	EXPECT_EQ(u.read_reg(U::RBR), '1');
	EXPECT_FALSE(line.level);
	for (int i = 2; i < 8; i++)
		EXPECT_EQ(u.read_reg(U::RBR), '0' + i);
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_DR, 0);
	run(10 * chr());
	EXPECT_FALSE(line.level);
}

TEST_F(UartTest, OverrunAndBreak)
{
	u.write_reg(U::IER, U::IER_RLS | U::IER_RDA);
	u.write_reg(U::MCR, U::MCR_OUT2);
	u.receive('a');
	u.receive('b');				// no FIFO: overruns the holding register
	EXPECT_EQ(u.read_reg(U::IIR), U::IIR_RLS);
	EXPECT_EQ(u.read_reg(U::LSR) & (U::LSR_OE | U::LSR_DR), U::LSR_OE | U::LSR_DR);
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_OE, 0) << "cleared by reading";
	EXPECT_EQ(u.read_reg(U::IIR), U::IIR_RDA);
	EXPECT_EQ(u.read_reg(U::RBR), 'b');
	u.inject_break();
	EXPECT_EQ(u.read_reg(U::IIR), U::IIR_RLS);
	uint8_t lsr = u.read_reg(U::LSR);
	EXPECT_EQ(lsr & (U::LSR_BI | U::LSR_FE | U::LSR_DR), U::LSR_BI | U::LSR_FE | U::LSR_DR);
	EXPECT_EQ(u.read_reg(U::RBR), 0);
}

TEST_F(UartTest, FedInputArrivesAtLineRateWithoutOverrun)
{
	u.feed("hello");
	run(3 * chr());
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_DR, 0) << "the far end waits for RTS";
	u.write_reg(U::MCR, U::MCR_DTR | U::MCR_RTS);
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_DR, 0);
	run(chr());
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_DR, U::LSR_DR);
	run(10 * chr());			// the sender waits for the one-byte holding register
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_OE, 0);
	std::string got;
	for (int i = 0; i < 5; i++) {
		got += (char)u.read_reg(U::RBR);
		run(chr());
	}
	EXPECT_EQ(got, "hello");
}

TEST_F(UartTest, Loopback)
{
	u.write_reg(U::MCR, U::MCR_LOOP | U::MCR_RTS | U::MCR_OUT1);
	EXPECT_EQ(u.read_reg(U::MSR) & 0xf0, U::MSR_CTS | U::MSR_RI);
	u.write_reg(U::THR, 'q');
	run(chr());
	EXPECT_EQ(u.take_output(), "");
	EXPECT_EQ(u.read_reg(U::RBR), 'q');
	u.write_reg(U::MCR, U::MCR_LOOP);	// RI falls: trailing edge
	EXPECT_EQ(u.read_reg(U::MSR) & 0x0f, U::MSR_DCTS | U::MSR_TERI);
	EXPECT_EQ(u.read_reg(U::MSR) & 0x0f, 0);
}

TEST(Led, CompleteCodesOnly)
{
	Led led;
	auto put = [&](uint32_t off, char c) { ASSERT_TRUE(led.write(off, 1, (uint8_t)c)); };
	// The kernel's order: the rightmost first, then left to right.
	put(0x0, ' ');
	put(0xc, 'b');
	put(0x8, 's');
	EXPECT_TRUE(led.codes().empty());
	put(0x4, 's');
	put(0x0, '0');				// starts the next code
	put(0xc, 'h');
	put(0x8, 'z');
	put(0x4, ' ');
	ASSERT_EQ(led.codes().size(), 2u);
	EXPECT_EQ(led.codes()[0], "bss ");
	EXPECT_EQ(led.codes()[1], "hz 0");
	EXPECT_EQ(led.shown(), "hz 0");
	uint64_t v;
	EXPECT_TRUE(led.read(0xc, 1, v));
	EXPECT_EQ(v, (uint64_t)'h');
	EXPECT_FALSE(led.write(0x2, 1, 'x'));
}

TEST_F(UartTest, AFarEndAttachedLaterWaitsForTheProgramsLineSetUp)
{
	// The monitor left RTS on; a far end attached afterwards sends nothing until the
	// program writes MCR with RTS itself.
	struct Host : UartHost {
		void transmit(uint8_t) override {}
		int receive() override { return sent++ ? END : 'k'; }
		int sent = 0;
	} host;
	u.write_reg(U::MCR, U::MCR_DTR | U::MCR_RTS);
	u.set_host(&host);
	run(20 * chr());
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_DR, 0);
	u.write_reg(U::MCR, U::MCR_DTR | U::MCR_RTS);
	run(3 * chr());
	ASSERT_EQ(u.read_reg(U::LSR) & U::LSR_DR, U::LSR_DR);
	EXPECT_EQ(u.read_reg(U::RBR), 'k');
	u.set_host(nullptr);
}

// The far end of a 16550's line under test control: its modem lines now or after a
// number of characters sent, characters with parity or framing errors, a sender that
// ignores RTS and the receiver's room, and the count of characters sent.
#include <gtest/gtest.h>

#include "dev/uart16550.h"

using namespace sim;
using U = Uart16550;

namespace {

// Drives a 16550 model through its registers on a simulated clock and checks what the line's other
// end does to it. The fixture programs the chip and ties its interrupt output to a recorder, and
// each test sets up the far end, advances time with run() in units of chr(), then reads the
// registers back. The order of reads matters, because reading MSR or LSR clears the change and
// error bits it returns.
class Line : public IrqLine {
public:
	void set(bool l) override { level = l; }
	bool level = false;
};

class FarEnd : public testing::Test {
protected:
	FarEnd() : clock(100000000), u(clock)
	{
		u.set_irq_line(&line);
		u.write_reg(U::LCR, U::LCR_DLAB);
		u.write_reg(U::DLL, 1);
		u.write_reg(U::DLM, 0);
		// Eight data bits, no parity, one stop bit. This write also clears DLAB, without which the
		// later THR, RBR and IER accesses would reach the divisor latch.
		u.write_reg(U::LCR, 0x03);
		u.write_reg(U::MCR, U::MCR_DTR | U::MCR_RTS | U::MCR_OUT2);
	}
	void run(uint64_t cycles)
	{
		uint64_t end = clock.cycles() + cycles;
		// Stops at each event up to end, so that it is handled at its own time; max() keeps the
		// clock from going back when an event is already due.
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

TEST_F(FarEnd, ModemLinesNowRaiseTheStatusInterrupt)
{
	EXPECT_EQ(u.read_reg(U::MSR), U::MSR_DCD | U::MSR_DSR | U::MSR_CTS);
	u.write_reg(U::IER, U::IER_MS);
	EXPECT_FALSE(line.level);
	u.set_far_lines(U::MSR_DSR | U::MSR_CTS | U::MSR_RI);	/* carrier lost, ring */
	EXPECT_TRUE(line.level);
	EXPECT_EQ(u.read_reg(U::IIR) & 0xf, U::IIR_MS);
	// DSR and CTS did not change, so DCD alone has its delta bit. A rising RI sets none, since
	// TERI marks the trailing edge.
	EXPECT_EQ(u.read_reg(U::MSR), U::MSR_DSR | U::MSR_CTS | U::MSR_RI | U::MSR_DDCD);
	EXPECT_FALSE(line.level);
	u.set_far_lines(U::MSR_DSR | U::MSR_CTS);		/* ring ends: trailing edge */
	EXPECT_EQ(u.read_reg(U::MSR), U::MSR_DSR | U::MSR_CTS | U::MSR_TERI);
	// The mask replaces all the lines, so DCD comes back here too and DDCD is expected beside
	// DCTS.
	u.set_far_lines(U::MSR_DCD | U::MSR_DSR);		/* CTS drops */
	EXPECT_EQ(u.read_reg(U::MSR), U::MSR_DCD | U::MSR_DSR | U::MSR_DDCD | U::MSR_DCTS);
	EXPECT_EQ(u.far_lines(), U::MSR_DCD | U::MSR_DSR);
}

TEST_F(FarEnd, ModemLinesAfterCharactersSent)
{
	u.write_reg(U::FCR, U::FCR_ENABLE);
	u.set_far_lines(U::MSR_DCD | U::MSR_DSR, 3);		/* CTS drops after the third */
	for (char c : std::string("abcde"))
		u.write_reg(U::THR, (uint8_t)c);
	// Half a character past the second keeps the check off the boundary; the next run() ends at
	// 3.5.
	run(2 * chr() + chr() / 2);
	EXPECT_EQ(u.sent(), 2u);
	EXPECT_TRUE(u.read_reg(U::MSR) & U::MSR_CTS);
	run(chr());
	EXPECT_EQ(u.sent(), 3u);
	EXPECT_EQ(u.read_reg(U::MSR), U::MSR_DCD | U::MSR_DSR | U::MSR_DCTS);
	run(10 * chr());
	EXPECT_EQ(u.take_output(), "abcde") << "the UART itself does not stop for CTS";
	EXPECT_EQ(u.sent(), 5u);
}

TEST_F(FarEnd, NextCharacterWithAParityOrFramingError)
{
	const struct { uint8_t err; } rows[] = {{U::LSR_PE}, {U::LSR_FE}};
	for (const auto &r : rows) {
		u.error_next(r.err);
		u.feed("xy");
		run(3 * chr());
		EXPECT_EQ(u.read_reg(U::LSR) & (U::LSR_DR | U::LSR_PE | U::LSR_FE | U::LSR_BI),
			  U::LSR_DR | r.err);
		// The FIFO is off, so a y arriving before this read would have replaced x.
		EXPECT_EQ(u.read_reg(U::RBR), 'x');
		run(2 * chr());
		EXPECT_EQ(u.read_reg(U::LSR) & (U::LSR_DR | U::LSR_PE | U::LSR_FE), U::LSR_DR)
		    << "only the next one";
		EXPECT_EQ(u.read_reg(U::RBR), 'y');
	}
}

TEST_F(FarEnd, ASenderIgnoringRtsOverrunsTheReceiver)
{
	u.write_reg(U::MCR, U::MCR_DTR | U::MCR_OUT2);	/* RTS down */
	u.write_reg(U::FCR, U::FCR_ENABLE);
	u.feed(std::string(20, 'o'));
	run(30 * chr());
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_DR, 0) << "an obedient sender waits";
	u.set_ignore_rts(true);
	run(30 * chr());
	// DR and OE are taken from one read, as that read clears OE.
	EXPECT_EQ(u.read_reg(U::LSR) & (U::LSR_DR | U::LSR_OE), U::LSR_DR | U::LSR_OE);
	int n = 0;
	while (u.read_reg(U::LSR) & U::LSR_DR) {
		(void)u.read_reg(U::RBR);
		n++;
	}
	EXPECT_EQ(n, 16) << "the FIFO kept the first 16";
}

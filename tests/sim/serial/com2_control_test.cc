// The test-control device drives the far end of each board's second UART: modem lines
// now or after characters sent, an error on the next character, a sender ignoring RTS;
// it reads back the characters the UART has sent.
#include <gtest/gtest.h>

#include "board/p4032.h"
#include "board/p5064.h"
#include "dev/test_control.h"
#include "dev/uart16550.h"

using namespace sim;
using U = Uart16550;

namespace {

constexpr uint32_t TC = TestControl::BASE;

template <class Board>
void
check_com2(Board &board, Clock &clock)
{
	U &u = board.com2();
	u.write_reg(U::LCR, U::LCR_DLAB);
	u.write_reg(U::DLL, 1);
	u.write_reg(U::LCR, 3);
	u.write_reg(U::MCR, U::MCR_DTR | U::MCR_RTS | U::MCR_OUT2);
	uint64_t v = 0;
	ASSERT_TRUE(board.write(TC + 0x18, 4, U::MSR_DSR | U::MSR_CTS));	/* DCD drops now */
	EXPECT_EQ(u.read_reg(U::MSR), U::MSR_DSR | U::MSR_CTS | U::MSR_DDCD);
	ASSERT_TRUE(board.write(TC + 0x18, 4, (U::MSR_DCD | U::MSR_DSR) | 2 << 8));
	u.write_reg(U::THR, 'a');
	u.write_reg(U::THR, 'b');
	auto run = [&](uint64_t cycles) {
		uint64_t end = clock.cycles() + cycles;
		while (u.next_event() <= end) {
			clock.set(std::max(clock.cycles(), u.next_event()));
			u.tick(clock.cycles());
		}
		clock.set(end);
		u.tick(end);
	};
	run(u.char_cycles() + u.char_cycles() / 2);
	EXPECT_TRUE(u.read_reg(U::MSR) & U::MSR_CTS) << "one sent: not yet";
	ASSERT_TRUE(board.read(TC + 0x18, 4, v));
	EXPECT_EQ(v, 1u);
	run(u.char_cycles());
	EXPECT_EQ(u.read_reg(U::MSR), U::MSR_DCD | U::MSR_DSR | U::MSR_DDCD | U::MSR_DCTS);
	ASSERT_TRUE(board.read(TC + 0x18, 4, v));
	EXPECT_EQ(v, 2u);

	ASSERT_TRUE(board.write(TC + 0x1c, 4, 2));	/* framing error next */
	u.feed("z");
	run(2 * u.char_cycles());
	EXPECT_EQ(u.read_reg(U::LSR) & (U::LSR_DR | U::LSR_FE | U::LSR_PE), U::LSR_DR | U::LSR_FE);
	EXPECT_EQ(u.read_reg(U::RBR), 'z');
	ASSERT_TRUE(board.write(TC + 0x1c, 4, 3));	/* ignore RTS */
	u.write_reg(U::MCR, U::MCR_DTR | U::MCR_OUT2);
	u.feed("q");
	run(2 * u.char_cycles());
	EXPECT_EQ(u.read_reg(U::RBR), 'q');
	ASSERT_TRUE(board.write(TC + 0x1c, 4, 4));
	u.feed("r");
	run(2 * u.char_cycles());
	EXPECT_EQ(u.read_reg(U::LSR) & U::LSR_DR, 0) << "obeying RTS again";

	EXPECT_FALSE(board.write(TC + 0x1c, 4, 5));
	EXPECT_FALSE(board.write(TC + 0x18, 4, 0x01));	/* not a line bit */
}

} // namespace

TEST(Com2Control, P5064)
{
	Clock clock;
	P5064::Options o;
	o.test_control = true;
	P5064 board(clock, 16 << 20, o);
	check_com2(board, clock);
}

TEST(Com2Control, P4032)
{
	Clock clock;
	P4032::Options o;
	o.test_control = true;
	P4032 board(clock, 16 << 20, o);
	check_com2(board, clock);
}

// The serial console: divisors, line control, programming the port, and polled input
// and output with the read-ahead and the magic sequence, through a bus-space tag whose
// byte accesses reach the simulator's 16550 model.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dev/uart16550.h"

#include "machine/host.h"
#include "machine/standin_print.h"

#include "dev/cons.h"
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "kern/errno.h"
#include "kern/prf_services.h"
#include "kern/systm.h"
#include "machine/bus.h"

using namespace vx;

namespace {

/*
 * The simulator's 16550 behind the test tag. Every register access lets 2 us of
 * simulated time pass, as a polling loop on the ISA bus would, so characters move.
 */
constexpr uint64_t ACCESS_CYCLES = 200;

struct Uart {
	sim::Clock clock;
	sim::Uart16550 model{clock};
	bool tx_stuck = false;		/* the tag hides the transmitter-empty bit */
	long lsr_reads = 0;
	std::vector<std::pair<unsigned, uint8_t>> writes;

	uint8_t read_reg(unsigned o)
	{
		clock.advance(ACCESS_CYCLES);
		uint8_t v = model.read_reg(o);
		if (o == com_lsr) {
			lsr_reads++;
			if (tx_stuck)
				v &= ~(LSR_TXRDY | 0x40);
		}
		return v;
	}
	void write_reg(unsigned o, uint8_t v)
	{
		clock.advance(ACCESS_CYCLES);
		writes.push_back({o, v});
		model.write_reg(o, v);
	}
	void feed(const std::string &s) { model.feed(s); }
	void inject_break() { model.inject_break(); }
	std::string take_output() { model.drain(); return model.take_output(); }
	bool rx_ready() { return model.read_reg(com_lsr) & LSR_RXRDY; }
};

Uart *uart;

struct TagState {
	bus_addr_t mapped_at = 0;
	bus_size_t mapped_size = 0;
	int maps = 0;
	bool fail_map = false;
	std::vector<std::pair<bus_size_t, int>> barriers;
} ts;

int t_map(void *, bus_addr_t a, bus_size_t s, int, bus_space_handle_t *hp, int acct)
{
	if (ts.fail_map)
		return EBUSY;
	ts.maps++;
	ts.mapped_at = a;
	ts.mapped_size = s;
	*hp = 0xbd000000 | a;
	return 0;
}
uint8_t t_r1(void *, bus_space_handle_t h, bus_size_t o) { return uart->read_reg((unsigned)(h - (0xbd000000 | ts.mapped_at) + o)); }
void t_w1(void *, bus_space_handle_t h, bus_size_t o, uint8_t v) { uart->write_reg((unsigned)(h - (0xbd000000 | ts.mapped_at) + o), v); }
void t_barrier(void *, bus_space_handle_t, bus_size_t o, bus_size_t len, int flags) { ts.barriers.push_back({len, flags}); }

bus_space_tag make_tag()
{
	bus_space_tag t{};
	t.bs_map = t_map;
	t.bs_r_1 = t_r1;
	t.bs_w_1 = t_w1;
	t.bs_barrier = t_barrier;
	return t;
}
bus_space_tag tag = make_tag();
bus_space_tag other_tag = make_tag();

class ComConsole : public ::testing::Test {
protected:
	Uart u;

	void SetUp() override
	{
		vxhost::reset();
		vxhost::print_reset();
		uart = &u;
		ts = TagState{};
		cn_tab = nullptr;
		comconstag = nullptr;
		comconsattached = 0;
		db_active = 0;
		db_fromconsole = 1;
	}
	void TearDown() override
	{
		/* Whatever a test left in the read-ahead is consumed here. */
		if (comconstag != nullptr) {
			u.feed(std::string(40, '.'));
			for (int i = 0; i < 40; i++)
				comcngetc((vx::dev_t)-1);
		}
		cn_tab = nullptr;
		comconstag = nullptr;
		comconsattached = 0;
	}
	void attach()
	{
		ASSERT_EQ(0, comcnattach(&tag, 0x3f8, 9600, COM_FREQ, 0, CS8 | 0x4800));
		u.writes.clear();
	}
};

TEST_F(ComConsole, Divisors)
{
	struct { long rate, freq; int divisor; } rows[] = {
		{9600, 1843200, 12}, {115200, 1843200, 1}, {38400, 1843200, 3}, {50, 1843200, 2304},
		{100000, 1843200, -1},	/* 15.2 % off */
		{0, 1843200, -1}, {-9600, 1843200, -1}, {9600, 100, -1},
	};
	for (auto &r : rows)
		EXPECT_EQ(r.divisor, comspeed(r.rate, r.freq, 0)) << r.rate << " " << r.freq;
}

TEST_F(ComConsole, LineControlFromTheTerminalFlags)
{
	struct { int cflag, lcr; } rows[] = {
		{CS5, 0x00}, {CS6, 0x01}, {CS7, 0x02}, {CS8, 0x03},
		{CS8 | PARENB, 0x1b}, {CS7 | PARENB | PARODD, 0x0a}, {CS8 | PARODD, 0x03},
		{CS8 | CSTOPB, 0x07}, {CS5 | PARENB | CSTOPB, 0x1c},
	};
	for (auto &r : rows)
		EXPECT_EQ(r.lcr, com_lcr_from_cflag(r.cflag)) << std::hex << r.cflag;
}

TEST_F(ComConsole, InitProgramsThePortForPolledUse)
{
	bus_space_handle_t h = 0;
	ASSERT_EQ(0, cominit(&tag, 0x3f8, 9600, COM_FREQ, 0, CS8, &h));
	EXPECT_EQ(0xbd0003f8u, h);
	EXPECT_EQ(0x3f8u, ts.mapped_at);
	EXPECT_EQ(8u, ts.mapped_size);
	std::vector<std::pair<unsigned, uint8_t>> want = {
		{com_lcr, 0xbf}, {com_efr, 0}, {com_lcr, 0x80}, {com_dlbl, 12}, {com_dlbh, 0},
		{com_lcr, 0x03}, {com_mcr, 0x03}, {com_fifo, 0x07}, {com_ier, 0},
	};
	EXPECT_EQ(want, u.writes);
	EXPECT_EQ(0x03, u.model.read_reg(com_lcr));
	EXPECT_EQ(0x03, u.model.read_reg(com_mcr));
	EXPECT_EQ(0xc0, u.model.read_reg(com_iir) & 0xc0);	/* FIFOs on */

	/* The line runs at 9600 bit/s, 8N1: a reference UART programmed by hand agrees. */
	sim::Clock c;
	sim::Uart16550 ref(c);
	ref.write_reg(com_lcr, 0x80);
	ref.write_reg(com_dlbl, 12);
	ref.write_reg(com_dlbh, 0);
	ref.write_reg(com_lcr, 0x03);
	EXPECT_EQ(ref.char_cycles(), u.model.char_cycles());
}

TEST_F(ComConsole, InitRefusesARateItCannotProgram)
{
	bus_space_handle_t h = 0x55;
	EXPECT_EQ(EINVAL, cominit(&tag, 0x3f8, 100000, COM_FREQ, 0, CS8, &h));
	EXPECT_EQ(EINVAL, cominit(&tag, 0x3f8, 1, COM_FREQ, 0, CS8, &h));	/* divisor above 16 bits */
	EXPECT_TRUE(u.writes.empty());
	EXPECT_EQ(0, ts.maps);
	EXPECT_EQ(0x55u, h);
	EXPECT_EQ(EINVAL, comcnattach(&tag, 0x3f8, 100000, COM_FREQ, 0, CS8));
	EXPECT_EQ(nullptr, cn_tab);

	ts.fail_map = true;
	EXPECT_EQ(ENOMEM, cominit(&tag, 0x3f8, 9600, COM_FREQ, 0, CS8, &h));
	EXPECT_EQ(ENOMEM, comcnattach(&tag, 0x3f8, 9600, COM_FREQ, 0, CS8));
	EXPECT_EQ(nullptr, cn_tab);
}

TEST_F(ComConsole, AttachInstallsTheConsoleAndTheBreakSequence)
{
	attach();
	EXPECT_EQ(&comcons, cn_tab);
	EXPECT_EQ((vx::dev_t)-1, comcons.cn_dev);
	EXPECT_EQ(2, comcons.cn_pri);
	EXPECT_EQ(0x100 | (CNS_TERM << 9), cn_magic_states[0]);
	EXPECT_EQ(9600, comconsrate);

	bus_space_handle_t h = 0;
	EXPECT_EQ(1, com_is_console(&tag, 0x3f8, &h));
	EXPECT_EQ(0xbd0003f8u, h);
	EXPECT_EQ(1, com_is_console(&tag, 0x3f8, nullptr));
	EXPECT_EQ(0, com_is_console(&tag, 0x2f8, &h));
	EXPECT_EQ(0, com_is_console(&other_tag, 0x3f8, &h));
	comconsattached = 1;
	EXPECT_EQ(0, com_is_console(&tag, 0x3f8, &h));
}

TEST_F(ComConsole, KernelOutputAndInputGoThroughThePort)
{
	attach();
	vx::printf("boot: %d\n", 1);
	EXPECT_EQ("boot: 1\n\r", u.take_output());
	ASSERT_FALSE(ts.barriers.empty());
	EXPECT_EQ(std::make_pair((bus_size_t)8, 3), ts.barriers.back());

	u.feed("xy");
	EXPECT_EQ('x', cngetc());
	EXPECT_EQ('y', cngetc());

	u.feed("wd0\r");
	char line[16];
	EXPECT_EQ(3, cngetsn(line, sizeof line));
	EXPECT_STREQ("wd0", line);
	EXPECT_EQ("wd0\n\r", u.take_output());
}

TEST_F(ComConsole, TypingDuringOutputIsKeptInOrderUpToTwenty)
{
	attach();
	u.feed("ab");
	vx::printf("zzzz");
	EXPECT_EQ("zzzz", u.take_output());
	u.feed("c");
	EXPECT_EQ('a', cngetc());
	EXPECT_EQ('b', cngetc());
	EXPECT_EQ('c', cngetc());

	std::string typed = "abcdefghijklmnopqrstuvwxy";	/* 25 characters */
	u.feed(typed);
	vx::printf("%s", std::string(30, '-').c_str());
	/* The read-ahead took 20; the other 5 wait in the UART. */
	std::string got;
	for (int i = 0; i < 20; i++)
		got += (char)cngetc();
	EXPECT_TRUE(u.rx_ready());
	for (int i = 0; i < 5; i++)
		got += (char)cngetc();
	EXPECT_FALSE(u.rx_ready());
	EXPECT_EQ(typed, got);
}

TEST_F(ComConsole, AStuckTransmitterStillGetsTheCharacter)
{
	attach();
	u.tx_stuck = true;
	comcnputc((vx::dev_t)-1, 'k');
	EXPECT_GE(u.lsr_reads, 150000);
	EXPECT_LE(u.lsr_reads, 150002);
	EXPECT_EQ("k", u.take_output());
}

/*
 * The console's default magic is one BREAK. Only the receive interrupt (comintr, with
 * the terminal driver) turns a line status showing a BREAK into the recogniser's BREAK
 * input; the polled input the console has now passes bytes alone, so here the
 * recogniser is fed as that interrupt will feed it, and the polled path is shown to
 * take the BREAK's zero byte for a plain byte.
 */
TEST_F(ComConsole, TheDefaultMagicIsOneBreakAndPolledInputSeesOnlyItsByte)
{
	attach();
	u.inject_break();
	uint8_t lsr = bus_space_read_1(&tag, comconsioh, com_lsr);
	ASSERT_TRUE(lsr & LSR_BI);
	EXPECT_EQ(1, cn_check_magic(&com_cnm_state, CNC_BREAK));
	EXPECT_EQ(1, vxhost::debugger_entries);

	db_fromconsole = 0;
	EXPECT_EQ(1, cn_check_magic(&com_cnm_state, CNC_BREAK));
	EXPECT_EQ(1, vxhost::debugger_entries);

	/* Polled input sees a BREAK only as its zero byte, which is no BREAK. */
	db_fromconsole = 1;
	EXPECT_EQ(0, cngetc());
	EXPECT_EQ(1, vxhost::debugger_entries);
}

TEST_F(ComConsole, PolledInputFeedsTheRecogniserUnlessTheDebuggerRuns)
{
	attach();
	ASSERT_EQ(0, cn_set_magic("+d"));
	u.feed("+d");
	EXPECT_EQ('+', cngetc());
	EXPECT_EQ('d', cngetc());
	EXPECT_EQ(1, vxhost::debugger_entries);

	db_active = 1;
	u.feed("+d");
	cngetc();
	cngetc();
	EXPECT_EQ(1, vxhost::debugger_entries);
	db_active = 0;

	/* Typed while the kernel prints: the read-ahead path feeds it too. */
	u.feed("+d");
	vx::printf("..........");	/* long enough for both to arrive */
	EXPECT_EQ(2, vxhost::debugger_entries);
}

} // namespace

// Input processing: one table of {input words, settings, state} against raw and
// canonical contents with quote flags, echo bytes, signals and state bits; then the
// limits, flow control and re-processing cases that need a longer script.
#include <gtest/gtest.h>

#include "tty_world.h"

using namespace vx;

namespace {

// Alone, this word is a framing error on a zero character, which the table's rows treat as a
// break; or'd with a character, as in F | 'x', it is a framing error on that character.
constexpr int F = TTYIN_FRAMING;
// Or'd into an expected queue entry to say the character must be stored with its quote flag, so 3
// | Q differs from a plain 3.
constexpr int Q = CQ_QUOTE;

// Builds the echo of rubbing out n cells: backspace, space, backspace for each, so erase(2) is six
// bytes. Zero or less gives an empty string.
std::string
erase(int n)
{
	std::string s;
	while (n-- > 0)
		s += "\b \b";
	return s;
}

// Rows fill this by position, so a new member belongs at the end with a default, as the state pair
// has; put elsewhere it would shift the values in the existing rows.
struct InputCase {
	const char *name;
	uint32_t iflag, oflag, lflag;
	std::vector<std::pair<int, int>> cc;
	// Held as int because an input word can carry error flags above its character byte.
	std::vector<int> in;
	std::vector<int> raw, can;
	std::string echo;
	std::vector<int> group_signals;
	// With the default mask of 0 the state check compares 0 with 0, so a row that leaves these out
	// tests no state bits.
	int state_mask = 0, state_want = 0;
};

// Goes through unsigned char so that bytes from 0x80 up stay positive where char is signed. A
// literal argument ends at its first NUL, so a zero has to be written in a braced list instead.
std::vector<int>
V(const std::string &s)
{
	std::vector<int> v;
	for (unsigned char c : s)
		v.push_back(c);
	return v;
}

const uint32_t CAN = ICANON | ECHO;

// Echo strings follow from the column. In the tab row "ab" ends at column 2 and the tab runs to 8,
// so the rub-out is six backspaces. In the word erase row ^W takes the two blanks and "cd", four
// cells, and leaves "ab ". Literals are split after \x7f where a hex digit such as c follows, or
// the escape would swallow it.
const InputCase input_cases[] = {
	{"literal next then ^C is stored", 0, 0, ICANON | ISIG | IEXTEN | ECHO | ECHOE, {},
	    {0x16, 3}, {3 | Q}, {}, "^\b\x03", {}},
	{"literal next without ECHOE echoes it", 0, 0, ICANON | ISIG | IEXTEN | ECHO, {},
	    {0x16, 3}, {3 | Q}, {}, "\x16\x03", {}},
	{"^C interrupts and flushes", 0, 0, ICANON | ISIG | ECHO, {}, V("a\x03"), {}, {}, "a\x03",
	    {SIGINT}},
	{"NOFLSH keeps the input", 0, 0, ICANON | ISIG | NOFLSH, {}, V("a\x03"), V("a"), {}, "",
	    {SIGINT}},
	{"^\\ quits", 0, 0, ICANON | ISIG, {}, V("\x1c"), {}, {}, "", {SIGQUIT}},
	{"suspend flushes input", 0, 0, ICANON | ISIG | ECHO, {}, V("a\x1a"), {}, {}, "a\x1a",
	    {SIGTSTP}},
	{"status character", 0, 0, ICANON | ISIG | NOKERNINFO, {}, {0x14}, {}, {}, "", {SIGINFO}},
	{"external processing: no signals, no editing", 0, 0, ICANON | ISIG | EXTPROC, {},
	    V("a\x03\x7f"), V("a\x03\x7f"), {}, "", {}},
	{"stop character stops output", IXON, 0, 0, {}, {0x13}, {}, {}, "", {},
	    TTS_STOPPED, TTS_STOPPED},
	{"start after stop restarts", IXON, 0, 0, {}, {0x13, 0x11}, {}, {}, "", {},
	    TTS_STOPPED, 0},
	{"VSTART = VSTOP: first stops", IXON, 0, 0, {{VSTART, 0x13}}, {0x13}, {}, {}, "", {},
	    TTS_STOPPED, TTS_STOPPED},
	{"VSTART = VSTOP: second restarts", IXON, 0, 0, {{VSTART, 0x13}}, {0x13, 0x13}, {}, {},
	    "", {}, TTS_STOPPED, 0},
	{"break with BRKINT", BRKINT, 0, 0, {}, {'a', F}, {}, {}, "", {SIGINT}},
	{"break with IGNBRK", IGNBRK | BRKINT, 0, 0, {}, {'a', F}, {'a'}, {}, "", {}},
	{"break with PARMRK", PARMRK, 0, 0, {}, {F}, {0377 | Q, Q, Q}, {}, "", {}},
	{"break with neither", 0, 0, 0, {}, {F}, {0}, {}, "", {}},
	{"framing error with IGNPAR", IGNPAR, 0, 0, {}, {F | 'x'}, {}, {}, "", {}},
	{"parity error marked", INPCK | PARMRK, 0, 0, {}, {TTYIN_PARITY | 'x'},
	    {0377 | Q, Q, 'x' | Q}, {}, "", {}},
	{"parity error without INPCK passes", PARMRK, 0, 0, {}, {TTYIN_PARITY | 'x'}, {'x'}, {},
	    "", {}},
	{"0377 doubled with INPCK|PARMRK", INPCK | PARMRK, 0, 0, {}, {0377}, {0377 | Q, 0377 | Q},
	    {}, "", {}},
	{"0377 not doubled with ISTRIP", ISTRIP | INPCK | PARMRK, 0, 0, {}, {0377}, {0177}, {},
	    "", {}},
	{"0377 not doubled with IGNPAR", IGNPAR | INPCK | PARMRK, 0, 0, {}, {0377}, {0377}, {}, "",
	    {}},
	{"ISTRIP", ISTRIP, 0, 0, {}, {0xe1}, {0x61}, {}, "", {}},
	{"ICRNL ends a line", ICRNL, 0, ICANON, {}, V("ab\r"), {}, V("ab\n"), "", {}},
	{"IGNCR", IGNCR | ICRNL, 0, 0, {}, V("a\rb"), V("ab"), {}, "", {}},
	{"INLCR", INLCR, 0, 0, {}, V("\n"), V("\r"), {}, "", {}},
	{"erase with ECHOE", 0, 0, CAN | ECHOE, {}, V("ab\x7f"), V("a"), {}, "ab" + erase(1), {}},
	{"erase printed", 0, 0, CAN | ECHOPRT, {}, V("ab\x7f\x7f" "c"), V("c"), {}, "ab\\ba/c", {}},
	{"erase echoes VERASE", 0, 0, CAN, {}, V("ab\x7f"), V("a"), {}, "ab\x7f", {}},
	{"erase on an empty line", 0, 0, CAN | ECHOE, {}, V("\x7f"), {}, {}, "", {}},
	{"word erase", 0, 0, CAN | ECHOE | IEXTEN, {}, V("ab cd  \x17"), V("ab "), {},
	    "ab cd  " + erase(4), {}},
	{"word erase, alternate", 0, 0, CAN | ECHOE | IEXTEN | ALTWERASE, {}, V("ab.cd\x17"),
	    V("ab."), {}, "ab.cd" + erase(2), {}},
	{"word erase spans punctuation", 0, 0, CAN | ECHOE | IEXTEN, {}, V("ab.cd\x17"), {}, {},
	    "ab.cd" + erase(5), {}},
	{"word erase of blanks alone", 0, 0, CAN | ECHOE | IEXTEN, {}, V("  \x17"), {}, {},
	    "  " + erase(2), {}},
	{"visual kill", 0, 0, CAN | ECHOE | ECHOKE, {}, V("abc\x15"), {}, {}, "abc" + erase(3), {}},
	{"kill with ECHOK", 0, 0, CAN | ECHOK, {}, V("abc\x15"), {}, {}, "abc\x15\n", {}},
	{"visual kill with ECHOPRT is printed", 0, 0, CAN | ECHOKE | ECHOPRT, {}, V("ab\x15"), {},
	    {}, "ab\x15\n", {}},
	{"reprint", 0, 0, CAN | IEXTEN, {}, V("ab\x12"), V("ab"), {}, "ab\x12\nab", {}},
	{"tab rubbed out from its column", 0, OPOST, CAN | ECHOE, {}, V("ab\t\x7f"), V("ab"), {},
	    "ab\t\b\b\b\b\b\b", {}},
	{"quoted tab rubbed out as two cells", 0, OPOST, CAN | ECHOE | IEXTEN, {},
	    V("a\x16\t\x7f"), V("a"), {}, "a^\b\t" + erase(2), {}},
	{"VEOF echo backs up onto the caret", 0, OPOST, CAN | ECHOCTL, {}, {4}, {}, {4},
	    "^D\b\b", {}},
	{"control characters as ^X", 0, OPOST, CAN | ECHOCTL | ECHOE, {}, {1, 0x7f}, {}, {},
	    "^A" + erase(2), {}},
	{"a disabled control character is ordinary", 0, 0, ICANON | ISIG, {{VINTR, VDISABLE}},
	    {3, 0xff}, {3, 0xff}, {}, "", {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InputCase; failures then show the row's name instead of raw bytes.
void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class TtyInput : public TtyWorld, public ::testing::WithParamInterface<InputCase> {};

}

TEST_P(TtyInput, Table)
{
	const InputCase &c = GetParam();
	settings(c.iflag, c.oflag, c.lflag);
	// Applied after settings() and before any input, so the row's own control characters are in
	// force for the whole feed.
	for (auto [i, v] : c.cc)
		tp->t_cc[i] = (u_char)v;
	feed(c.in);
	EXPECT_EQ(c.raw, contents(&tp->t_rawq));
	EXPECT_EQ(c.can, contents(&tp->t_canq));
	(void)ttstart(tp);
	// Compared only after ttstart has had a chance to hand queued echo to the driver.
	EXPECT_EQ(c.echo, fake_driver().out);
	std::vector<int> sigs;
	for (const auto &s : signals()) {
		EXPECT_TRUE(s.group);
		EXPECT_EQ(leader->p_pgrp, s.target);
		sigs.push_back(s.signo);
	}
	// Compares order and number as well as values, so an extra signal fails the row.
	EXPECT_EQ(c.group_signals, sigs);
	EXPECT_EQ(c.state_want, tp->t_state & c.state_mask);
}

INSTANTIATE_TEST_SUITE_P(Cases, TtyInput, ::testing::ValuesIn(input_cases),
    [](const auto &info) {
	    std::string n;
	    // Test names may hold only letters, digits and underscores, so "^C interrupts" becomes
	    // "_C_interrupts". Two rows whose names differ only in punctuation would collide.
	    for (const char *p = info.param.name; *p; p++)
		    n += isalnum((unsigned char)*p) ? *p : '_';
	    return n;
    });

TEST_F(TtyWorld, WithoutCreadInputIsDropped)
{
	tp->t_cflag &= ~CREAD;
	feed("abc");
	EXPECT_EQ(0, tp->t_rawq.cq_count);
}

TEST_F(TtyWorld, CountsGoToTheModesCounters)
{
	// These counters are global and keep their values between tests, so the checks below use
	// differences.
	uint64_t raw = tk_rawcc, can = tk_cancc, nin = tk_nin;
	settings(0, 0, 0);
	feed("ab");
	settings(0, 0, ICANON);
	feed("c");
	EXPECT_EQ(raw + 2, tk_rawcc);
	EXPECT_EQ(can + 1, tk_cancc);
	EXPECT_EQ(nin + 3, tk_nin);
	EXPECT_EQ(2, tp->t_rawcc);
	EXPECT_EQ(1, tp->t_cancc);
}

TEST_F(TtyWorld, The1025thCharacterFlushesAllInput)
{
	settings(0, 0, 0);
	// Exactly 1024 characters still fit; the next one empties both queues and is not kept itself.
	feed(std::string(1024, 'x'));
	EXPECT_EQ(1024, tp->t_rawq.cq_count);
	feed("y");
	EXPECT_EQ(0, tp->t_rawq.cq_count);
	EXPECT_EQ(0, tp->t_canq.cq_count);
}

TEST_F(TtyWorld, The1025thCharacterRingsTheBellWithImaxbel)
{
	settings(IMAXBEL, 0, 0);
	feed(std::string(1024, 'x'));
	feed("y");
	EXPECT_EQ(1024, tp->t_rawq.cq_count);
	// The last entry is still 'x', so 'y' was dropped rather than replacing something.
	EXPECT_EQ('x', contents(&tp->t_rawq).back());
	EXPECT_EQ("\x07", fake_driver().out);
	// No bell while the output queue is at the high-water mark.
	fake_driver().stalled = true;
	fake_driver().out.clear();
	// A mark of 0 makes even an empty output queue count as full. With the driver stalled, a bell
	// would stay in the queue, where the count below would show it.
	tp->t_hiwat = 0;
	feed("z");
	EXPECT_EQ(0, tp->t_outq.cq_count);
}

TEST_F(TtyWorld, InputBlockedAt512AndUnblockedBelow204)
{
	settings(IXOFF, 0, 0);
	tp->t_cflag |= CRTSCTS;
	// 512 characters are still accepted without blocking; the 513th sends the stop character and
	// raises the hardware flow control.
	feed(std::string(512, 'x'));
	EXPECT_FALSE(tp->t_state & TTS_INBLOCKED);
	EXPECT_EQ("", fake_driver().out);
	feed("x");
	EXPECT_TRUE(tp->t_state & TTS_INBLOCKED);
	EXPECT_EQ("\x13", fake_driver().out);
	EXPECT_EQ(std::vector<int>{1}, fake_driver().hwiflow);
	feed("x");
	EXPECT_EQ("\x13", fake_driver().out);	// blocked once

	std::string got;
	tp->t_cc[VMIN] = 1;
	// 514 characters are queued by now, so reading 310 leaves 204, exactly on the limit; one more
	// read leaves 203 and releases the sender.
	ASSERT_EQ(0, read(&got, 310));
	EXPECT_EQ(204, tp->t_rawq.cq_count);	// not below 204 yet
	EXPECT_TRUE(tp->t_state & TTS_INBLOCKED);
	ASSERT_EQ(0, read(&got, 1));
	EXPECT_FALSE(tp->t_state & TTS_INBLOCKED);
	EXPECT_EQ("\x13\x11", fake_driver().out);
	// The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
	EXPECT_EQ((std::vector<int>{1, 0}), fake_driver().hwiflow);
}

TEST_F(TtyWorld, CanonicalInputIsNotBlockedWithoutACompleteLine)
{
	settings(IXOFF, 0, ICANON);
	// Well past 512, but with no newline a reader has nothing to take, and blocking would keep out
	// the newline that ends the line.
	feed(std::string(600, 'x'));
	EXPECT_FALSE(tp->t_state & TTS_INBLOCKED);
}

TEST_F(TtyWorld, SwitchToCanonicalReprocessesPendingInput)
{
	settings(0, 0, 0);
	feed("ab\x7f" "c\nd");
	EXPECT_EQ(V("ab\x7f" "c\nd"), contents(&tp->t_rawq));
	termios t = tp->t_termios;
	t.c_lflag |= ICANON;
	ASSERT_EQ(0, ioctl(leader, TIOCSETA, &t));
	// The switch only marks the input as pending; the FIONREAD call below is what runs it through
	// canonical editing and clears the flag.
	EXPECT_TRUE(tp->t_lflag & PENDIN);
	int n = -1;
	ASSERT_EQ(0, ioctl(leader, FIONREAD, &n));
	// The DEL removes b, leaving "ac\n" as three readable characters; d belongs to an unfinished
	// line and is not counted.
	EXPECT_EQ(3, n);
	EXPECT_FALSE(tp->t_lflag & PENDIN);
	EXPECT_EQ(V("ac\n"), contents(&tp->t_canq));
	EXPECT_EQ(V("d"), contents(&tp->t_rawq));
}

TEST_F(TtyWorld, SwitchToRawMakesTheTypedLineReadable)
{
	settings(0, 0, ICANON);
	feed("ab\ncd");
	termios t = tp->t_termios;
	t.c_lflag &= ~ICANON;
	t.c_cc[VMIN] = 1;
	ASSERT_EQ(0, ioctl(leader, TIOCSETA, &t));
	// The finished line must come before the partial one, so the bytes keep the order in which
	// they were typed.
	EXPECT_EQ(V("ab\ncd"), contents(&tp->t_rawq));
	EXPECT_EQ(0, tp->t_canq.cq_count);
	std::string got;
	ASSERT_EQ(0, read(&got, 10));
	EXPECT_EQ("ab\ncd", got);
}

// The far ends --com2 and --console-script attach: the script's steps against a UART
// driven from the program side, its parse errors, and the file, pseudo-terminal and
// socket lines carrying bytes both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "board/serial_line.h"

using namespace sim;
using U = Uart16550;

namespace {

// Joins a UART to a far end under test. Simulated time moves only through run(), which say() and
// hear() call. clock is declared before u because u is constructed from it.
class Wire : public testing::Test {
protected:
	Wire() : clock(100000000), u(clock)
	{
		u.write_reg(U::LCR, U::LCR_DLAB);
		// This offset is the divisor only while DLAB is set; the next LCR write clears it, which
		// brings THR and RBR back.
		u.write_reg(U::DLL, 1);
		u.write_reg(U::LCR, 3);
		u.write_reg(U::FCR, U::FCR_ENABLE);
	}
	void attach(UartHost *h)
	{
		u.set_host(h);
		u.write_reg(U::MCR, U::MCR_DTR | U::MCR_RTS);
	}
	void run(uint64_t chars)
	{
		// Steps from one UART event to the next. An event may already be due, and the maximum
		// keeps the clock from going backwards. The closing tick lands on end even when nothing
		// happened on the way.
		uint64_t end = clock.cycles() + chars * u.char_cycles();
		while (u.next_event() <= end) {
			clock.set(std::max(clock.cycles(), u.next_event()));
			u.tick(clock.cycles());
		}
		clock.set(end);
		u.tick(end);
	}
	// The program side: sends s, then collects what arrived (and whether a break did).
	void say(const std::string &s)
	{
		// Returns once the last character is written, not once it is sent, so callers run() on
		// before they look at the far end.
		for (char c : s) {
			while (!(u.read_reg(U::LSR) & U::LSR_THRE))
				run(1);
			u.write_reg(U::THR, (uint8_t)c);
		}
	}
	std::string hear(uint64_t chars, bool *brk = nullptr)
	{
		std::string got;
		// Draining after each character time keeps the receive FIFO from filling. A break comes
		// with a character of its own: it sets *brk if the caller asked, and otherwise joins the
		// text, so an unexpected break fails a comparison with "".
		for (uint64_t i = 0; i < chars; i++) {
			run(1);
			while (uint8_t lsr = u.read_reg(U::LSR) & (U::LSR_DR | U::LSR_BI)) {
				uint8_t c = u.read_reg(U::RBR);
				if ((lsr & U::LSR_BI) && brk != nullptr)
					*brk = true;
				else
					got += (char)c;
			}
		}
		return got;
	}
	Clock clock;
	U u;
};

} // namespace

TEST_F(Wire, AScriptExpectsSendsBreaksAndWaits)
{
	std::vector<ScriptLine::Step> steps;
	std::string err;
	ASSERT_TRUE(ScriptLine::parse("# a login\n"
				      "expect login:\n"
				      "send root\\n\n"
				      "\n"
				      "expect # \n"
				      "break\n"
				      "wait 1000\n"
				      "send \\x41\\t\\\\\n", steps, err)) << err;
	// Eight lines, but the comment and the blank one give no step. "expect # " is a step, though
	// its text is a '#'.
	ASSERT_EQ(steps.size(), 6u);
	ScriptLine script(clock, steps);
	attach(&script);
	EXPECT_EQ(hear(20), "") << "nothing before its expect is met";
	// The expected text arrives in two pieces, "login" and ": ", so the match has to carry over
	// from one to the next.
	say("login");
	EXPECT_EQ(hear(20), "");
	say(": ");
	EXPECT_EQ(hear(20), "root\n");
	say("$ ");
	EXPECT_EQ(hear(20), "") << "the prompt it waits for is \"# \"";
	say("# ");
	bool brk = false;
	uint64_t t0 = clock.cycles();
	EXPECT_EQ(hear(3, &brk), "");
	EXPECT_TRUE(brk);
	/* Then 1000 us of quiet (about 11.5 characters at 115200 bit/s) before the text. */
	std::string after;
	uint64_t first = 0;
	// The time runs from before the break, so the five characters allowed beyond the wait cover
	// the break, the first character and the one-character steps of hear(). The limit of 100 ends
	// the loop if no text comes.
	for (int i = 0; i < 100 && after.size() < 3; i++) {
		after += hear(1);
		if (first == 0 && !after.empty())
			first = clock.cycles();
	}
	EXPECT_EQ(after, "A\t\\");
	EXPECT_GE(first - t0, clock.cycles_for_ns(1000000));
	EXPECT_LE(first - t0, clock.cycles_for_ns(1000000) + 5 * u.char_cycles());
	EXPECT_TRUE(script.finished());
	EXPECT_EQ(script.seen(), "login: $ # ");
}

TEST(ScriptParse, Errors)
{
	const struct { const char *text; const char *err; } rows[] = {
		{"expect\n", "line 1: expect needs some text"},
		{"send a\nsend \\q\n", "line 2: unknown escape \\q"},
		{"wait -5\n", "line 1: wait needs microseconds"},
		{"wait 10us\n", "line 1: wait needs microseconds"},
		{"break now\n", "line 1: unknown step \"break\""},
		{"type x\n", "line 1: unknown step \"type\""},
		{"send \\x4\n", "line 1: \\x needs two hex digits"},
	};
	for (const auto &r : rows) {
		std::vector<ScriptLine::Step> steps;
		std::string err;
		EXPECT_FALSE(ScriptLine::parse(r.text, steps, err)) << r.text;
		EXPECT_EQ(err, r.err) << r.text;
	}
	std::string err;
	std::unique_ptr<UartHost> h;
	Clock clock;
	EXPECT_FALSE(make_serial_line("tape:x", clock, true, h, err));
	EXPECT_EQ(err, "--com2 needs file:IN,OUT, pty, socket:PATH, script:FILE or none (got \"tape:x\")");
	EXPECT_TRUE(make_serial_line("none", clock, true, h, err));
	EXPECT_EQ(h, nullptr);
}

TEST_F(Wire, FileLineInOrderAndOutputToTheFile)
{
	char dir[] = "/tmp/com2-test-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
	// The temporary stream closes at the end of this statement, so "abc" is in the file before the
	// line opens it.
	std::ofstream(in) << "abc";
	std::unique_ptr<UartHost> h;
	std::string err;
	ASSERT_TRUE(make_serial_line("file:" + in + "," + out, clock, true, h, err)) << err;
	attach(h.get());
	EXPECT_EQ(hear(10), "abc");
	say("xyz");
	run(10);
	// The UART must let go of the host before it is destroyed, and the file is read only after the
	// line is gone.
	u.set_host(nullptr);
	h.reset();
	std::ifstream f(out);
	std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	EXPECT_EQ(text, "xyz");
	unlink(in.c_str());
	unlink(out.c_str());
	rmdir(dir);
}

TEST_F(Wire, PtyLineCarriesBothWays)
{
	PtyLine p;
	std::string path, err;
	ASSERT_TRUE(p.open(path, err)) << err;
	int s = ::open(path.c_str(), O_RDWR | O_NOCTTY);
	ASSERT_GE(s, 0);
	struct termios t;
	ASSERT_EQ(tcgetattr(s, &t), 0);
	// In the default mode the terminal would echo "yo" back to the line and hold it from read()
	// until a newline.
	cfmakeraw(&t);
	ASSERT_EQ(tcsetattr(s, TCSANOW, &t), 0);
	attach(&p);
	ASSERT_EQ(::write(s, "hi", 2), 2);
	// This is host time, which the simulated clock does not advance: it lets the kernel pass the
	// bytes through.
	usleep(20000);
	EXPECT_EQ(hear(10), "hi");
	say("yo");
	run(10);
	char buf[8] = {};
	usleep(20000);
	EXPECT_EQ(::read(s, buf, sizeof buf), 2);
	EXPECT_EQ(std::string(buf, 2), "yo");
	u.set_host(nullptr);
	::close(s);
}

TEST_F(Wire, SocketLineBindsAndAcceptsAPeer)
{
	char dir[] = "/tmp/com2-sock-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string path = std::string(dir) + "/line";
	{
		SocketLine line;
		std::string err;
		ASSERT_TRUE(line.open(path, err)) << err;
		attach(&line);
		say("lost");		/* nobody there yet: dropped */
		run(10);
		int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un sa{};
		sa.sun_family = AF_UNIX;
		std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
		// The listening socket queues the connection, so connect and write can finish before the
		// simulated side runs again.
		ASSERT_EQ(::connect(c, (sockaddr *)&sa, sizeof sa), 0);
		ASSERT_EQ(::write(c, "in", 2), 2);
		EXPECT_EQ(hear(10), "in");
		say("out");
		run(10);
		char buf[8] = {};
		// Exactly three bytes: "lost" was not kept for the peer that came later.
		EXPECT_EQ(::read(c, buf, sizeof buf), 3);
		EXPECT_EQ(std::string(buf, 3), "out");
		u.set_host(nullptr);
		::close(c);
		/* A second simulator connects to a path a peer listens on. */
		SocketLine other;
		std::string e2;
		EXPECT_FALSE(other.open(std::string(dir), e2)) << "a directory is not a socket";
	}
	EXPECT_NE(access(path.c_str(), F_OK), 0) << "the bound path is removed";
	// rmdir needs an empty directory, so it relies on line having removed its socket at the end of
	// the block.
	rmdir(dir);
}

// A peer that falls behind the line: the socket's buffer fills (each character is a
// write of its own), and what it would not take yet still arrives, in order, once the
// peer reads again.
TEST_F(Wire, SocketLineKeepsWhatASlowPeerCannotTakeYet)
{
	char dir[] = "/tmp/com2-slow-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string path = std::string(dir) + "/line";
	{
		SocketLine line;
		std::string err;
		ASSERT_TRUE(line.open(path, err)) << err;
		attach(&line);
		int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un sa{};
		sa.sun_family = AF_UNIX;
		std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
		ASSERT_EQ(::connect(c, (sockaddr *)&sa, sizeof sa), 0);
		std::string sent;
		// i * 7 alone repeats every 256 characters; i / 251 shifts the pattern, so character 0 is
		// 0 but character 256 is 1 (1792 + 1), and a lost or swapped block shows.
		for (int i = 0; i < 20000; i++)
			sent += (char)(i * 7 + i / 251);
		say(sent);
		run(4);
		// One thread plays both sides, so a blocking read would stop the simulation that has to
		// supply the data.
		ASSERT_EQ(fcntl(c, F_SETFL, O_NONBLOCK), 0);
		std::string got;
		// idle counts reads in a row that bring nothing, and 100 of them give up. The run(1) in
		// each round gives the line its chance to pass on what it still holds.
		for (int idle = 0; got.size() < sent.size() && idle < 100;) {
			char buf[4096];
			ssize_t n = ::read(c, buf, sizeof buf);
			if (n > 0) {
				got.append(buf, (size_t)n);
				idle = 0;
			} else {
				idle++;
			}
			run(1);
		}
		EXPECT_EQ(got.size(), sent.size());
		EXPECT_TRUE(got == sent) << "the characters arrive in order";
		u.set_host(nullptr);
		::close(c);
	}
	rmdir(dir);
}

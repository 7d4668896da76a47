// The console switch over a recording console record, with kernel printing on top.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "machine/standin_print.h"

#include "dev/cons.h"
#include "kern/systm.h"

using namespace vx;

namespace {

// Puts a recording driver behind the console switch and checks what the console calls, kernel
// printing and line input pass on to it. Tests place typed input in the recorder, call through
// cn_tab, and compare the collected output, poll switches and counts. The recorder is global
// because the driver entries are plain functions, so it is replaced before each test and before
// each line-editing case.
struct Recorder {
	std::string out;
	std::string in;
	size_t pos = 0;
	std::vector<int> polls;
	int flushes = 0, halts = 0;
	std::vector<vx::u_int> bell;
	std::vector<vx::dev_t> devs;
};
Recorder rec;

// When the input runs out it answers newline, so reading a line always comes to an end. The cast
// keeps bytes above 127 from becoming negative.
int r_getc(vx::dev_t d) { rec.devs.push_back(d); return rec.pos < rec.in.size() ? (unsigned char)rec.in[rec.pos++] : '\n'; }
void r_putc(vx::dev_t d, int c) { rec.devs.push_back(d); rec.out += (char)c; }
void r_pollc(vx::dev_t, int on) { rec.polls.push_back(on); }
void r_bell(vx::dev_t, vx::u_int a, vx::u_int b, vx::u_int c) { rec.bell = {a, b, c}; }
void r_halt(vx::dev_t) { rec.halts++; }
void r_flush(vx::dev_t) { rec.flushes++; }

struct consdev full = {nullptr, nullptr, r_getc, r_putc, r_pollc, r_bell, r_halt, r_flush, 0x0123, 2};
// Has no bell, halt or flush entry, for checking that the switch skips the missing ones.
struct consdev bare = {nullptr, nullptr, r_getc, r_putc, r_pollc, nullptr, nullptr, nullptr, 0x0456, 2};

class Cons : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		vxhost::print_reset();
		rec = Recorder{};
		cn_tab = &full;
	}
	void TearDown() override { cn_tab = nullptr; }
};

TEST_F(Cons, NoConsoleMeansNothingHappens)
{
	cn_tab = nullptr;
	cnputc('a');
	cnpollc(1);
	cnpollc(0);
	cnbell(1, 2, 3);
	cnflush();
	cnhalt();
	EXPECT_EQ(0, cngetc());
	EXPECT_EQ("", rec.out);
	EXPECT_TRUE(rec.polls.empty());
}

TEST_F(Cons, PutcAddsACarriageReturnAfterANewlineAndDropsNul)
{
	cnputc('a');
	cnputc('\n');
	cnputc(0);
	EXPECT_EQ("a\n\r", rec.out);
	EXPECT_EQ((vx::dev_t)0x0123, rec.devs.front());
	// No input was set, so this newline is the recorder's own answer.
	EXPECT_EQ('\n', cngetc());
}

TEST_F(Cons, PollModeReachesTheDriverOnlyAtTheOutermostLevel)
{
	cnpollc(1);
	cnpollc(1);
	cnpollc(0);
	// Two switches on and one off have reached the driver as a single 1; only the last switch off
	// adds the 0.
	EXPECT_EQ(std::vector<int>{1}, rec.polls);
	cnpollc(0);
	EXPECT_EQ((std::vector<int>{1, 0}), rec.polls);
}

TEST_F(Cons, OptionalEntries)
{
	cnbell(440, 10, 5);
	cnflush();
	cnhalt();
	EXPECT_EQ((std::vector<vx::u_int>{440, 10, 5}), rec.bell);
	EXPECT_EQ(1, rec.flushes);
	EXPECT_EQ(1, rec.halts);
	cn_tab = &bare;
	cnbell(1, 1, 1);
	cnflush();
	cnhalt();
	// The counts stay at 1 from the full record: the calls on the bare one did nothing.
	EXPECT_EQ(1, rec.flushes);
	EXPECT_EQ(1, rec.halts);
}

TEST_F(Cons, PrintingEndsEachFormatWithAFlush)
{
	vx::printf("hi\n");
	EXPECT_EQ("hi\n\r", rec.out);
	// One flush for the whole format, not one for each of the three characters put out.
	EXPECT_EQ(1, rec.flushes);
}

TEST_F(Cons, GetsnEditsTheLine)
{
	struct Case { const char *typed; int size; const char *line; const char *echo; } cases[] = {
		{"abc\r", 16, "abc", "abc\n\r"},
		{"abc\n", 16, "abc", "abc\n\r"},
		/* size 4 keeps three characters; the fourth rings the bell */
		{"abcd\r", 4, "abc", "abc\007\n\r"},
		{"ab\bc\r", 16, "ac", "ab\b \bc\n\r"},
		{"ab\177\177\177x\r", 16, "x", "ab\b \b\b \bx\n\r"},
		/* '#' on an empty line does nothing and prints nothing */
		{"#a#b\r", 16, "b", "a\b \bb\n\r"},
		{"junk@ok\r", 16, "ok", "junk\n\rok\n\r"},
		{"junk\025ok\r", 16, "ok", "junk\n\rok\n\r"},
		{"a\001b\r", 16, "ab", "a\007b\n\r"},
	};
	// An erase is echoed as backspace, space, backspace. In the case with three deletes, the first
	// two remove b and a, and the third finds the line empty and prints nothing.
	for (const Case &c : cases) {
		rec = Recorder{};
		rec.in = c.typed;
		char buf[16];
		int n = cngetsn(buf, c.size);
		EXPECT_STREQ(c.line, buf) << c.typed;
		// The count leaves out the terminating NUL.
		EXPECT_EQ((int)std::string(c.line).size(), n) << c.typed;
		EXPECT_EQ(c.echo, rec.out) << c.typed;
		// Polling is switched on once for the whole line and off at its end, not around each
		// character.
		EXPECT_EQ((std::vector<int>{1, 0}), rec.polls) << c.typed;
	}
}

} // namespace

// The test programs' formatting routine and the runner's list and report lines, built
// natively: the figures are those of the C standard's conversions for the same inputs.
// The number header generated from the kernel's table against the rows' numbers.
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <string>

extern "C" {
#include "fmt.h"
#include "runlist.h"
}
#include "usys.h"

namespace {

// Formats into 128 bytes on the stack and copies the result out, so an expected text longer than
// 127 characters could not match.
template <typename... A>
std::string fmt(const char *f, A... a)
{
	char buf[128];
	snformat(buf, sizeof(buf), f, a...);
	return buf;
}

TEST(Format, Conversions)
{
	EXPECT_EQ(fmt("%d|%i|%u", -42, 7, 4000000000u), "-42|7|4000000000");
	// The magnitude 2147483648 does not fit an int, so negating the value as an int before taking
	// its digits would overflow.
	EXPECT_EQ(fmt("%d", INT_MIN), "-2147483648");
	EXPECT_EQ(fmt("%x|%X|%o", 0xbeefu, 0xbeefu, 8u), "beef|BEEF|10");
	EXPECT_EQ(fmt("%s|%c|%%", "str", 'q'), "str|q|%");
	EXPECT_EQ(fmt("%s", (const char *)nullptr), "(null)");
	EXPECT_EQ(fmt("%ld|%lu|%lx", -5L, 6UL, 255UL), "-5|6|ff");
	EXPECT_EQ(fmt("%p", (void *)0x1234), "0x1234");
	// An unknown conversion comes out as written, percent sign included.
	EXPECT_EQ(fmt("%q"), "%q");
}

TEST(Format, WidthsAndFlags)
{
	EXPECT_EQ(fmt("[%5d]", 42), "[   42]");
	EXPECT_EQ(fmt("[%-5d]", 42), "[42   ]");
	// The sign counts towards the width and comes before the padding: '-', two zeros and 42 make
	// five.
	EXPECT_EQ(fmt("[%05d]", -42), "[-0042]");
	EXPECT_EQ(fmt("[%08x]", 0xabcu), "[00000abc]");
	// A width is a minimum and never cuts a longer string.
	EXPECT_EQ(fmt("[%3s]", "abcdef"), "[abcdef]");
	EXPECT_EQ(fmt("[%-4s|%4c]", "ab", 'z'), "[ab  |   z]");
	EXPECT_EQ(fmt("[%05s]", "ab"), "[   ab]");	/* '0' pads numbers only */
}

TEST(Format, TruncatesButCountsEverything)
{
	char buf[6];
	// The filler holds no null byte, so the string check below passes only if the call terminates
	// its output.
	memset(buf, 'x', sizeof(buf));
	// The whole text "abcd-123" has 8 characters; five fit beside the terminator, and the return
	// value still counts all 8.
	EXPECT_EQ(snformat(buf, sizeof(buf), "%s-%d", "abcd", 123), 8);
	EXPECT_STREQ(buf, "abcd-");
	EXPECT_EQ(snformat(buf, 1, "abc"), 3);
	EXPECT_STREQ(buf, "");
	// With size 0 nothing may be stored, so a null buffer serves to measure the length.
	EXPECT_EQ(snformat(nullptr, 0, "%d", 12345), 5);
}

// Each generated constant is held against a number written out here, so a shifted or renumbered
// table row fails under its own name.
TEST(Numbers, RowsOfTheTable)
{
	struct Row { int generated, want; const char *name; };
	const Row rows[] = {
		{SYS_exit, 1, "exit"}, {SYS_fork, 2, "fork"}, {SYS_read, 3, "read"},
		{SYS_write, 4, "write"}, {SYS_open, 5, "open"}, {SYS_wait4, 7, "wait4"},
		{SYS_getpid, 20, "getpid"}, {SYS_getuid, 24, "getuid"}, {SYS_sync, 36, "sync"},
		{SYS_pipe, 42, "pipe"}, {SYS_ioctl, 54, "ioctl"}, {SYS_execve, 59, "execve"},
		{SYS_dup2, 90, "dup2"}, {SYS_select, 93, "select"}, {SYS_fsync, 95, "fsync"},
		{SYS_rename, 128, "rename"}, {SYS_mkdir, 136, "mkdir"}, {SYS_lseek, 199, "lseek"},
		{SYS_ftruncate, 201, "ftruncate"}, {SYS___sysctl, 202, "__sysctl"},
		{SYS_reboot, 208, "reboot"}, {SYS_poll, 209, "poll"}, {SYS_nanosleep, 240, "nanosleep"},
		{SYS_getdents, 272, "getdents"}, {SYS___stat13, 278, "__stat13"},
		{SYS___fstat13, 279, "__fstat13"}, {SYS_compat_16___sigaction14, 291, "sigaction"},
		{SYS___sigprocmask14, 293, "__sigprocmask14"}, {SYS___sigsuspend14, 294, "sigsuspend"},
		{SYS_compat_43_lseek, 19, "old lseek"}, {SYS_compat_12_stat, 188, "old stat"},
	};
	for (const Row &r : rows)
		EXPECT_EQ(r.generated, r.want) << r.name;
}

TEST(RunList, Split)
{
	struct Case { const char *line; int argc; const char *words[4]; };
	const Case cases[] = {
		{"procs", 1, {"procs"}},
		{"  files  -v\t x \r", 3, {"files", "-v", "x"}},
		{"", 0, {}},
		{"   \t", 0, {}},
		{"# a comment", 0, {}},
		{"  #indented comment", 0, {}},
		{"a b c d e f", 3, {"a", "b", "c"}},	/* max 4: three words and the null */
	};
	for (const Case &c : cases) {
		char line[64];
		// The split writes null bytes into its input, so each literal is copied first; a case line
		// must stay within 63 characters.
		strcpy(line, c.line);
		char *argv[4];
		// A wrong count ends the test here, because the checks below index argv by the expected
		// count.
		ASSERT_EQ(runlist_split(line, argv, 4), c.argc) << c.line;
		for (int i = 0; i < c.argc; i++)
			EXPECT_STREQ(argv[i], c.words[i]) << c.line;
		EXPECT_EQ(argv[c.argc], nullptr) << c.line;
	}
}

TEST(RunList, Reports)
{
	/* Wait statuses: exit code in bits 8-15, terminating signal in bits 0-6. */
	struct Case { int status; const char *reason; runlist_verdict v; const char *line; };
	// The reports are made with skip status 77, so only 77 << 8 with a non-empty reason skips. The
	// core case 9 | 0x80 is 137, whose low seven bits give signal 9.
	const Case cases[] = {
		{0, "", RUN_PASSED, "ok 3 - procs\n"},
		{1 << 8, "", RUN_FAILED, "not ok 3 - procs (exit 1)\n"},
		{255 << 8, "", RUN_FAILED, "not ok 3 - procs (exit 255)\n"},
		{11, "", RUN_FAILED, "not ok 3 - procs (signal 11)\n"},
		{9 | 0x80, "", RUN_FAILED, "not ok 3 - procs (signal 9)\n"},	/* with a core */
		{77 << 8, "open is not in the kernel yet", RUN_SKIPPED,
		 "ok 3 - procs # skip open is not in the kernel yet\n"},
		{77 << 8, "", RUN_FAILED, "not ok 3 - procs (exit 77)\n"},	/* no reason: no skip */
		{0, "ignored", RUN_PASSED, "ok 3 - procs\n"},
	};
	for (const Case &c : cases) {
		char buf[128];
		EXPECT_EQ(runlist_report(buf, sizeof(buf), 3, "procs", c.status, 77, c.reason), c.v)
		    << c.status;
		EXPECT_STREQ(buf, c.line);
	}
}

} // namespace

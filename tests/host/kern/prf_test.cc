// The format engine against the host's snprintf where both define a format the same
// way, the kernel's own rules everywhere else, bitmask_snprintf, and where each print
// routine sends its text.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "machine/standin_print.h"

#include "kern/log.h"
#include "kern/msgbuf.h"
#include "kern/prf_services.h"
#include "kern/systm.h"

using namespace vx;

namespace {

// Formats text with the kernel's engine and compares it with the host's snprintf where both agree,
// and with literal strings elsewhere. The later tests print through each entry point and look at
// the console, terminal, message buffer and debugger output separately. Those destinations and the
// flags that steer them are globals, which the Prf fixture resets before each test; a test that
// wants a log creates a MsgBuf, which attaches the buffer for as long as it lives. Host calls are
// written ::snprintf and kernel calls vx::snprintf to keep the two apart.
std::string kfmt(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vx::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	return buf;
}

/* A message buffer of a given text size, set up as the board start-up does. */
struct MsgBuf {
	// Header and text share this storage, hence the MSGBUF_HDRSIZE added to the text size.
	std::vector<char> area;
	explicit MsgBuf(size_t text = 256) : area(text + MSGBUF_HDRSIZE, 0)
	{
		initmsgbuf(area.data(), area.size());
	}
	// The destructor body runs before area is freed, so msgbufp never points at released storage.
	~MsgBuf() { msgbufp = nullptr; msgbufenabled = msgbufmapped = 0; }
	std::string text() const
	{
		std::string s;
		// Walks from the read index to the write index without consuming anything; equal indexes
		// mean empty. With 256 bytes, a read index of 254 and a write index of 1, it takes offsets
		// 254, 255 and 0.
		for (int i = msgbufp->msg_bufr; i != msgbufp->msg_bufx; i = (i + 1) % msgbufp->msg_bufs)
			s += msgbufp->msg_bufc[i];
		return s;
	}
};

// Reading the aprint error count also clears it, which is why SetUp calls aprint_get_error_count
// and drops the result.
class Prf : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		vxhost::print_reset();
		panicstr = nullptr;
		constty = nullptr;
		boothowto = 0;
		log_open = 0;
		logsoftc = {};
		db_tee_msgbuf = 0;
		(void)aprint_get_error_count();
	}
	void TearDown() override { panicstr = nullptr; constty = nullptr; boothowto = 0; log_open = 0; }
};

// ---- The common subset: the host's snprintf is the oracle. ----

std::vector<std::string> int_formats()
{
	// The letters o, x and X take all 32 flag sets and d, i and u the 16 without '#', which makes
	// 144 sets; with three widths and three precisions that is 1296 formats.
	std::vector<std::string> out;
	const char *convs = "diuoxX";
	const char *widths[] = {"", "1", "6"};
	const char *precs[] = {"", ".0", ".3"};
	for (const char *c = convs; *c; c++) {
		// Each bit of flags stands for one flag character. For example 18 is '-' and '0', which
		// with width 6, precision .3 and d gives "%-06.3d".
		for (int flags = 0; flags < 32; flags++) {
			/* '#' is defined only for o, x and X. */
			if ((flags & 1) && (*c == 'd' || *c == 'i' || *c == 'u'))
				continue;
			std::string f = "%";
			if (flags & 1) f += '#';
			if (flags & 2) f += '-';
			if (flags & 4) f += '+';
			if (flags & 8) f += ' ';
			if (flags & 16) f += '0';
			for (const char *w : widths)
				for (const char *p : precs)
					out.push_back(f + w + p + *c);
		}
	}
	return out;
}

TEST_F(Prf, IntConversionsMatchTheHostOverTheCommonSubset)
{
	// INT_MIN is included because its magnitude does not fit in an int, so plain negation cannot
	// produce its digits.
	const int values[] = {0, 1, -1, 7, 8, 255, 123456, INT_MIN, INT_MAX};
	int checked = 0;
	for (const std::string &f : int_formats()) {
		for (int v : values) {
			char want[128], got[128];
			int wn = ::snprintf(want, sizeof want, f.c_str(), v);
			int gn = vx::snprintf(got, sizeof got, f.c_str(), v);
			ASSERT_STREQ(want, got) << "format " << f << " value " << v;
			ASSERT_EQ(wn, gn) << "format " << f << " value " << v;
			checked++;
		}
	}
	// Keeps the test from passing with an empty format list.
	EXPECT_GT(checked, 1000);
}

TEST_F(Prf, SixtyFourBitAndShortConversionsMatchTheHost)
{
	// The low 32 bits of 1LL << 40 are zero, so an engine that lost the upper half would print 0.
	const long long values[] = {0, -1, 42, LLONG_MIN, LLONG_MAX, 1LL << 40};
	const char *fmts[] = {"%lld", "%llu", "%llx", "%#llo", "%-22lld", "%+.20lld", "%jd", "%jx"};
	for (const char *f : fmts)
		for (long long v : values) {
			char want[128], got[128];
			::snprintf(want, sizeof want, f, v);
			vx::snprintf(got, sizeof got, f, v);
			EXPECT_STREQ(want, got) << f << " " << v;
		}
	// These are passed as int and narrowed by the h modifier: under %hd 65535 becomes -1, 32768
	// becomes -32768 and 70000 becomes 4464.
	const int shorts[] = {0, 65535, 32768, -1, 70000};
	const char *hfmts[] = {"%hd", "%hu", "%hx", "%5ho"};
	for (const char *f : hfmts)
		for (int v : shorts) {
			char want[64], got[64];
			::snprintf(want, sizeof want, f, v);
			vx::snprintf(got, sizeof got, f, v);
			EXPECT_STREQ(want, got) << f << " " << v;
		}
}

TEST_F(Prf, StringAndCharConversionsMatchTheHost)
{
	const char *strs[] = {"", "a", "hello", "longer string"};
	// Precision cuts the string before width pads it: "%8.2s" of "hello" is six spaces and "he",
	// and "%-8.0s" is eight spaces for any string.
	const char *fmts[] = {"%s", "%8s", "%-8s", "%.3s", "%8.2s", "%-8.0s", "[%s]"};
	for (const char *f : fmts)
		for (const char *s : strs) {
			char want[64], got[64];
			::snprintf(want, sizeof want, f, s);
			vx::snprintf(got, sizeof got, f, s);
			EXPECT_STREQ(want, got) << f << " " << s;
		}
	const char *cfmts[] = {"%c", "%3c", "%-3c|"};
	for (const char *f : cfmts) {
		char want[16], got[16];
		::snprintf(want, sizeof want, f, 'Z');
		vx::snprintf(got, sizeof got, f, 'Z');
		EXPECT_STREQ(want, got) << f;
	}
}

// ---- The kernel's own rules. ----

TEST_F(Prf, KernelOnlyConversions)
{
	const char two[2] = {'x', 'y'};	/* no terminator within the precision */
	// A negative '*' width means left adjustment, so -4 with 7 gives "7   ", while a negative '*'
	// precision counts as none given. Zero padding applies to strings too, but a precision turns
	// it off for numbers: "%05.2d" of 3 gives "   03". The 32-bit casts on the l, z and t rows
	// match the size the engine fetches.
	struct { std::string got, want; } cases[] = {
		{kfmt("%5.3d", 7), "  007"},
		{kfmt("%-4s|", "ab"), "ab  |"},
		{kfmt("%#x", 0), "0"},
		{kfmt("%#o", 8), "010"},
		{kfmt("%#.0o", 0), "0"},
		{kfmt("%#X", 255), "0XFF"},
		{kfmt("%p", (void *)0x1234), "0x1234"},
		{kfmt("%p", (void *)nullptr), "0x0"},
		{kfmt("%s", (const char *)nullptr), "(null)"},
		{kfmt("%.2s", two), "xy"},
		{kfmt("%qd", (long long)-1), "-1"},
		{kfmt("%lld", (long long)-1), "-1"},
		{kfmt("%qx", 0x123456789abcULL), "123456789abc"},
		/* l, z and t are 32-bit. */
		{kfmt("%ld", (int32_t)-1), "-1"},
		{kfmt("%lx", (uint32_t)0xffffffff), "ffffffff"},
		{kfmt("%zu", (uint32_t)4294967295u), "4294967295"},
		{kfmt("%td", (int32_t)-5), "-5"},
		{kfmt("%D", -5), "-5"},
		{kfmt("%U", 4000000000u), "4000000000"},
		{kfmt("%O", 8), "10"},
		{kfmt("%qD", (long long)-10000000000LL), "-10000000000"},
		/* Unknown conversions print themselves, subject to width. */
		{kfmt("%y"), "y"},
		{kfmt("%5y"), "    y"},
		{kfmt("%-3%|"), "%  |"},
		{kfmt("100%%"), "100%"},
		{kfmt("abc%"), "abc"},
		{kfmt("%*d|", -4, 7), "7   |"},
		{kfmt("%*d", 4, 7), "   7"},
		{kfmt("%.*d", -5, 7), "7"},
		{kfmt("%.*d", 3, 7), "007"},
		{kfmt("%05.2d", 3), "   03"},
		{kfmt("%05s", "ab"), "000ab"},
		{kfmt("%+ d", 5), "+5"},
		{kfmt("%.0d|", 0), "|"},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.want, c.got);
}

TEST_F(Prf, PercentNStoresTheCountBySize)
{
	// Starting at -1 exposes a store of the wrong width: a 32-bit store into q would leave one
	// bits in its other half. The counts run on through the string: 3 after "abc", 8 after the
	// five-wide number, 9 after the bar.
	int n = -1;
	short h = -1;
	int64_t q = -1;
	char buf[64];
	vx::snprintf(buf, sizeof buf, "abc%n%5d%hn|%qn", &n, 1, &h, &q);
	EXPECT_STREQ("abc    1|", buf);
	EXPECT_EQ(3, n);
	EXPECT_EQ(8, h);
	EXPECT_EQ(9, q);
}

TEST_F(Prf, TruncationCounts)
{
	struct Case { size_t size; std::string got; int ret; const char *text; int want_ret; };
	// All calls run while the array below is being built and the texts are checked only
	// afterwards, so each case needs its own buffer.
	char b1[1], b4[4], b3[3], b6[6], b4b[4];
	Case cases[] = {
		/* A cut output returns a count above the size: one more than was counted. */
		{1, "", vx::snprintf(b1, 1, "abc"), b1, 2},
		{4, "", vx::snprintf(b4, 4, "abcdef"), b4, 5},
		{3, "", vx::snprintf(b3, 3, "%5d", 1), b3, 6},
		{6, "", vx::snprintf(b6, 6, "ab%sd", "xyz"), b6, 7},
		{4, "", vx::snprintf(b4b, 4, "abc"), b4b, 3},
	};
	// The third text is two of the four padding spaces of "    1". The last case fits exactly,
	// three characters and the terminator in four bytes, so it returns the true length.
	const char *want_text[] = {"", "abc", "  ", "abxyz", "abc"};
	for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		EXPECT_EQ(cases[i].want_ret, cases[i].ret) << "case " << i;
		EXPECT_STREQ(want_text[i], cases[i].text) << "case " << i;
		EXPECT_EQ('\0', cases[i].text[cases[i].size - 1]) << "case " << i;
	}
}

TEST_F(Prf, SizeZeroReturnsMinusOneAndLeavesTheBuffer)
{
	char buf[4] = {'q', 'q', 'q', 'q'};
	// With no room even for a terminator the kernel returns -1, where the C library's snprintf
	// would return 3.
	EXPECT_EQ(-1, vx::snprintf(buf, 0, "abc"));
	EXPECT_EQ(0, std::memcmp(buf, "qqqq", 4));
}

TEST_F(Prf, SprintfHasNoLimitAndTerminates)
{
	char buf[64];
	// The filler makes a missing terminator visible.
	std::memset(buf, 'q', sizeof buf);
	EXPECT_EQ(11, vx::sprintf(buf, "%s-%05d", "abcde", 42));
	EXPECT_STREQ("abcde-00042", buf);
}

TEST_F(Prf, BitmaskSnprintf)
{
	char buf[32];
	// The first byte is the number base, here octal 20 for hexadecimal, and each name follows its
	// bit number, counted from 1. The value 5 has bits 1 and 3 set, which selects A and C.
	const char old_fmt[] = "\20\1A\2B\3C";
	EXPECT_STREQ("5<A,C>", bitmask_snprintf(5, old_fmt, buf, sizeof buf));
	EXPECT_STREQ("0", bitmask_snprintf(0, old_fmt, buf, sizeof buf));
	// 22 bytes are refused outright, although "5<A,C>" would fit, while the 23-byte buffer further
	// down is accepted. A 64-bit value can need 22 octal digits and a terminator.
	EXPECT_STREQ("", bitmask_snprintf(5, old_fmt, buf, 22));
	// A base of 7 is not supported and gives an empty string.
	EXPECT_STREQ("", bitmask_snprintf(5, "\7\1A", buf, sizeof buf));
	EXPECT_STREQ("10<B,C>", bitmask_snprintf(10, "\12\2B\4C", buf, sizeof buf));

	const char three[] = {'\177', '\20', 'F', 4, 4, '=', 3, 't', 'h', 'r', 'e', 'e', 0, 0};
	EXPECT_STREQ("30=three", bitmask_snprintf(0x30, three, buf, sizeof buf));

	/* New style with bits, a printed field, a silent field with ':' and an unknown entry. */
	const char mixed[] = {'\177', '\20',
		'b', 0, 'L', 'O', 0,
		'b', 63, 'T', 'O', 'P', 0,
		'f', 4, 4, 'N', 0,
		'F', 8, 2, ':', 1, 'o', 'n', 'e', 0, ':', 2, 't', 'w', 'o', 0,
		'?', 9, 'x', 'x', 0,
		0};
	// In the new style bits count from 0. Bit 0 gives LO and bit 63 TOP, the four bits from 4 hold
	// 5 and print as N=5, and the two bits from 8 hold 1, which matches "one".
	EXPECT_STREQ("8000000000000151<LO,TOP,N=5one>",
	    bitmask_snprintf(0x8000000000000151ULL, mixed, buf, sizeof buf));
	/* A value of zero in the new style still lists its fields. */
	EXPECT_STREQ("0<N=0>", bitmask_snprintf(0, mixed, buf, sizeof buf));

	/* Room runs out: storing stops and the last byte stays zero. */
	char small[23];
	const char names[] = "\20\1AAAAAAAAAA\2BBBBBBBBBBBBBBB";
	bitmask_snprintf(3, names, small, sizeof small);
	EXPECT_EQ('\0', small[22]);
	// These are 22 characters, so the second name is cut and the closing bracket is lost.
	EXPECT_STREQ("3<AAAAAAAAAA,BBBBBBBBB", small);
}

// ---- Where the text goes. ----

TEST_F(Prf, PrintfReachesConsoleAndLogAndWakesReaders)
{
	MsgBuf mb;
	log_open = 1;
	// The return value counts the carriage return, although the log drops it.
	EXPECT_EQ(6, vx::printf("x=%d\r\n", 42));
	EXPECT_EQ("x=42\r\n", vxhost::console());
	EXPECT_EQ("x=42\n", mb.text());	/* carriage returns stay out of the log */
	EXPECT_EQ(1, vxhost::selwakeups);

	vxhost::console_clear();
	printf_nolog("only %s", "console");
	EXPECT_EQ("only console", vxhost::console());
	EXPECT_EQ("x=42\n", mb.text());
	// Still one: printf_nolog neither logs nor wakes readers.
	EXPECT_EQ(1, vxhost::selwakeups);
}

TEST_F(Prf, LogEchoesToTheConsoleOnlyWhileTheDeviceIsClosed)
{
	MsgBuf mb;
	// The priority prefix goes to the log only; the console gets the bare text.
	log(3, "disk %s\n", "wd0");
	EXPECT_EQ("<3>disk wd0\n", mb.text());
	EXPECT_EQ("disk wd0\n", vxhost::console());

	// addlog continues the previous message, so it adds no prefix.
	addlog("more\n");
	EXPECT_EQ("<3>disk wd0\nmore\n", mb.text());
	EXPECT_EQ("disk wd0\nmore\n", vxhost::console());

	vxhost::console_clear();
	log_open = 1;
	log(6, "quiet\n");
	addlog("also\n");
	EXPECT_EQ("", vxhost::console());
	EXPECT_EQ("<3>disk wd0\nmore\n<6>quiet\nalso\n", mb.text());
	// One wakeup each for log and addlog since the device was opened; the calls made while it was
	// closed woke nobody.
	EXPECT_EQ(2, vxhost::selwakeups);

	logpri(4);
	EXPECT_EQ("<3>disk wd0\nmore\n<6>quiet\nalso\n<4>", mb.text());
	// logpri stores just the prefix and leaves the wakeup to whatever prints the message.
	EXPECT_EQ(2, vxhost::selwakeups);
}

TEST_F(Prf, TablefullLogsAtErrorPriority)
{
	MsgBuf mb;
	log_open = 1;
	tablefull("proc", "increase maxproc");
	tablefull("file", nullptr);
	EXPECT_EQ("<3>proc: table is full - increase maxproc\n<3>file: table is full\n", mb.text());
}

TEST_F(Prf, ConsoleTerminalTakesOutputUntilItFails)
{
	MsgBuf mb;
	// The terminal is a made-up address that serves as the key into tty_output(); it must not be
	// dereferenced.
	auto *tp = reinterpret_cast<vx::tty *>(0x1000);
	constty = tp;
	vx::printf("ab");
	EXPECT_EQ("ab", vxhost::tty_output()[tp]);
	EXPECT_EQ("", vxhost::console());
	EXPECT_EQ("ab", mb.text());

	/* A refusing terminal loses the redirection; the console gets the text again. */
	vxhost::tty_refuse().push_back(tp);
	vx::printf("cd");
	EXPECT_EQ(nullptr, constty);
	EXPECT_EQ("cd", vxhost::console());

	/* During a panic the redirection is dropped at once. */
	vxhost::tty_refuse().clear();
	vxhost::console_clear();
	constty = tp;
	// The terminal accepts output again by now, so only a non-null panicstr can be the reason the
	// redirection is dropped.
	panicstr = "test";
	vx::printf("ef");
	EXPECT_EQ(nullptr, constty);
	EXPECT_EQ("ef", vxhost::console());
	EXPECT_EQ("ab", vxhost::tty_output()[tp]);
}

TEST_F(Prf, ConsoleAndLogSkipTheCharactersTheyDoNotKeep)
{
	MsgBuf mb;
	// The %c prints a NUL, which neither destination keeps; the DEL character reaches the console
	// but not the log.
	vx::printf("a%cb\177c", 0);
	EXPECT_EQ(std::string("ab\177c"), vxhost::console());
	EXPECT_EQ("abc", mb.text());
}

TEST_F(Prf, TerminalAndDebuggerDestinations)
{
	MsgBuf mb;
	auto *tp = reinterpret_cast<vx::tty *>(0x2000);
	ttyprintf(tp, "tty %d", 1);
	EXPECT_EQ("tty 1", vxhost::tty_output()[tp]);

	db_printf("db %s", "out");
	EXPECT_EQ("db out", vxhost::debugger_output());
	EXPECT_EQ("", mb.text());
	// The tee copies debugger output to the log only from here on; the earlier text stays out of
	// it.
	db_tee_msgbuf = 1;
	db_printf("+tee");
	EXPECT_EQ("db out+tee", vxhost::debugger_output());
	EXPECT_EQ("+tee", mb.text());
	EXPECT_EQ("", vxhost::console());
}

TEST_F(Prf, UprintfAndTprintfFollowTheControllingTerminal)
{
	MsgBuf mb;
	auto *tp = reinterpret_cast<vx::tty *>(0x3000);
	auto *p = reinterpret_cast<vx::proc *>(0x4000);
	auto *sess = reinterpret_cast<vx::session *>(0x5000);

	// uprintf needs both a current process and a controlling terminal, and prints nowhere, not
	// even to the log, when either is missing.
	uprintf("no process\n");
	vxhost::current_proc = p;
	uprintf("no terminal\n");
	EXPECT_TRUE(vxhost::tty_output().empty());

	vxhost::ctty_session = sess;
	vxhost::session_terminal = tp;
	uprintf("hi %d", 2);
	EXPECT_EQ("hi 2", vxhost::tty_output()[tp]);

	// A successful open takes a session reference that tprintf_close must give back.
	struct session *held = tprintf_open(p);
	EXPECT_EQ(sess, held);
	EXPECT_EQ(1, vxhost::session_refs);
	tprintf(held, "job %d\n", 7);
	EXPECT_EQ("hi 2job 7\n", vxhost::tty_output()[tp]);
	EXPECT_EQ("<6>job 7\n", mb.text());

	/* A full output queue keeps the message to the log. */
	vxhost::tty_queue_full = true;
	tprintf(held, "x\n");
	EXPECT_EQ("hi 2job 7\n", vxhost::tty_output()[tp]);
	EXPECT_EQ("<6>job 7\n<6>x\n", mb.text());
	tprintf_close(held);
	// Closing a null session does nothing, so the result of a failed open can be closed without a
	// check.
	tprintf_close(nullptr);
	EXPECT_EQ(0, vxhost::session_refs);
	// Without a session the message still goes to the log.
	tprintf(nullptr, "y\n");
	EXPECT_EQ("<6>job 7\n<6>x\n<6>y\n", mb.text());
	EXPECT_EQ("", vxhost::console());

	vxhost::ctty_session = nullptr;
	EXPECT_EQ(nullptr, tprintf_open(p));
	EXPECT_EQ(0, vxhost::session_refs);
}

TEST_F(Prf, AprintObeysTheBootFlags)
{
	// The rows show that AB_VERBOSE overrides both AB_QUIET and AB_SILENT, and that naive text
	// appears only when AB_QUIET stands without the other two.
	constexpr int Q = AB_QUIET, V = AB_VERBOSE, S = AB_SILENT, D = AB_DEBUG;
	/* For each boot-flag word: console? for normal, naive, verbose, debug; log is separate. */
	struct Row { int howto; bool normal, naive, verbose, debug; } rows[] = {
		{0, true, false, false, false},
		{Q, false, true, false, false},
		{V, true, false, true, false},
		{S, false, false, false, false},
		{Q | V, true, false, true, false},
		{S | V, true, false, true, false},
		{Q | S, false, false, false, false},
		{D, true, false, false, true},
	};
	for (const Row &r : rows) {
		// A fresh buffer for each row, detached again at the end of the iteration.
		MsgBuf mb;
		boothowto = r.howto;
		struct { void (*fn)(const char *, ...); bool cons; bool logs; const char *text; } calls[] = {
			{aprint_normal, r.normal, true, "N"},
			{aprint_error, r.normal, true, "E"},
			{aprint_naive, r.naive, false, "A"},
			{aprint_verbose, r.verbose, true, "V"},
			{aprint_debug, r.debug, r.debug, "D"},
		};
		for (auto &c : calls) {
			vxhost::console_clear();
			// Each text is one character long, so a logged call raises the unread count by exactly
			// 1.
			int before = msgbuf_unread();
			c.fn("%s", c.text);
			EXPECT_EQ(c.cons ? c.text : "", vxhost::console()) << "howto " << std::hex << r.howto << " " << c.text;
			EXPECT_EQ(c.logs ? 1 : 0, msgbuf_unread() - before) << "howto " << std::hex << r.howto << " " << c.text;
		}
	}
	// Each row calls aprint_error once, and it is counted even when the console stays quiet. The
	// second read returns 0 because the first cleared the count.
	EXPECT_EQ((int)(sizeof rows / sizeof rows[0]), aprint_get_error_count());
	EXPECT_EQ(0, aprint_get_error_count());
}

// Turns variable arguments into the va_list that kprintf takes; buf is the last named parameter,
// so va_start begins from it.
int kprintf_call(const char *fmt, int flags, void *tp, char *buf, ...)
{
	va_list ap;
	va_start(ap, buf);
	int n = kprintf(fmt, flags, tp, buf, ap);
	va_end(ap);
	return n;
}

TEST_F(Prf, EachFlagReachesItsDestination)
{
	MsgBuf mb;
	auto *tp = reinterpret_cast<vx::tty *>(0x6000);
	char buf[8] = "unused";
	struct { int flags; bool cons, tty, log, db; } rows[] = {
		{TOCONS, true, false, false, false},
		{TOTTY, false, true, false, false},
		{TOLOG, false, false, true, false},
		{TODDB, false, false, false, true},
		{TOCONS | TOLOG | TODDB, true, false, true, true},
		{TOTTY | TOLOG, false, true, true, false},
		/* The caller's buffer is written only when the flags are exactly TOBUFONLY. */
		{TOBUFONLY | TOCONS, true, false, false, false},
	};
	for (auto &r : rows) {
		// Empties what the previous row recorded. The log is measured as a difference instead,
		// since earlier text may still be unread.
		vxhost::print_reset();
		vxhost::console_clear();
		int before = msgbuf_unread();
		// The count is 3 whatever the destination, and however many there are.
		EXPECT_EQ(3, kprintf_call("%s", r.flags, tp, buf, "abc"));
		EXPECT_EQ(r.cons ? "abc" : "", vxhost::console()) << r.flags;
		EXPECT_EQ(r.tty ? "abc" : "", vxhost::tty_output()[tp]) << r.flags;
		EXPECT_EQ(r.log ? 3 : 0, msgbuf_unread() - before) << r.flags;
		EXPECT_EQ(r.db ? "abc" : "", vxhost::debugger_output()) << r.flags;
		EXPECT_STREQ("unused", buf) << r.flags;
	}
	/* Buffer mode with an end holder: the final position comes back through it. */
	char *end = buf + 5;
	// In this mode the third argument is the address of the end pointer, not a terminal. It goes
	// in as the limit, buf + 5, and comes back as buf + 2 after the two digits of 42.
	EXPECT_EQ(2, kprintf_call("%d", TOBUFONLY, &end, buf, 42));
	EXPECT_EQ(buf + 2, end);
	EXPECT_EQ('4', buf[0]);
}

TEST_F(Prf, TwiddleTurnsOnTheConsole)
{
	twiddle();
	twiddle();
	twiddle();
	twiddle();
	twiddle();
	// Five calls go once round the four shapes and back to the first. The backspace after each
	// lets the next one overwrite it.
	EXPECT_EQ("|\b/\b-\b\\\b|\b", vxhost::console());
}

} // namespace

// Scripted debugger sessions: look-up and ambiguity, the help list, repeats and the dot
// rules, call, reboot, print, write and set, each transcript compared whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "ddb_world.h"

#include "ddb/db_command.h"
#include "ddb/db_machdep.h"
#include "ddb/db_run.h"
#include "machine/cpuregs.h"
#include "machine/pmap.h"
#include "machine/standin_print.h"
#include "kern/prf_services.h"
#include "ddb/ddb.h"
#include "kern/ksyms.h"
#include "kern/msgbuf.h"
#include "kern/proc.h"
#include "kern/lwp.h"
#include "kern/sched.h"
#include "kern/systm.h"

using namespace vx;

// Plays the lines in order as one debugger session and returns the whole console text. An empty
// element is a bare return, which repeats the previous command; separate calls are separate
// sessions, yet the globals (dot, next, radix, print format) carry over from one to the next.
std::string run(const std::vector<std::string> &l) { return ddbtest::session(l); }

namespace {

// Puts the debugger's globals back to hexadecimal input, an 80-column console and address 0 before
// each test. It leaves db_run_mode, db_cmd_loop_done, the symbol tables and the process list
// alone, so a test that changes those restores them itself.
class DdbCommandTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		db_radix = 16;
		db_max_line = 24;
		db_max_width = 80;
		db_tab_stop_width = 8;
		db_output_reset();
		db_flush_lex();
		// With these at zero, a command given no address works on 0, which transcripts such as
		// "event 0 full" and the "p" row count on.
		db_dot = db_prev = db_next = db_last_addr = 0;
		ddbtest::memory().clear();
		ddbtest::calls().clear();
		vxhost::console_clear();
	}
};

// Each row is a session of its own, so an error in one row cannot swallow the next. The one-letter
// modes further down have no output and are checked through the globals they set.
TEST_F(DdbCommandTest, LookUpAndAmbiguity)
{
	struct { const char *line, *out; } rows[] = {
	    {"se", "Ambiguous\n"},			// search, set
	    {"ma", "Ambiguous\n"},			// machine, match
	    {"sho m", "Ambiguous\n"},			// malloc, map, mount
	    {"show ma", "Ambiguous\n"},		// malloc, map
	    {"show mo", "vfs_mount_print: no mount printer in this kernel\n"},
	    {"sif", "Bad argument (non-string)\n"},	// unique prefix of sifting
	    {"show all p", " PID           PPID     PGRP        UID S   FLAGS LWPS          COMMAND    WAIT\n"},
	    {"show br", "No breakpoints set\n"},
	    {"xyz", "No such command\n"},
	    {"show xyz", "No such command\n"},
	    {"4", "?\n"},
	    {"x/4", "Bad modifier\n"},
	    {"p 1,", "Count missing\n"},
	    {"reboot 4 5", "?\n"},
	};
	for (auto &r : rows)
		EXPECT_EQ(run({r.line}), r.out) << r.line;
	// Exact names beat the later prefixes (step, set, search; continue, call, callout).
	struct { const char *line; int mode; } modes[] = {
	    {"s", STEP_ONCE}, {"c", STEP_CONTINUE}, {"c/c", STEP_COUNT}, {"unt", STEP_CALLT},
	    {"n", STEP_RETURN}, {"mat", STEP_RETURN},
	};
	for (auto &m : modes) {
		// Cleared before each row because neighbouring rows can end in the same mode: "n" and
		// "mat" both give STEP_RETURN, and a value left by the first would make the second pass
		// unproved.
		db_run_mode = STEP_NONE;
		db_cmd_loop_done = 0;
		EXPECT_EQ(run({m.line}), "") << m.line;
		EXPECT_EQ(db_run_mode, m.mode) << m.line;
		EXPECT_EQ(db_cmd_loop_done, 1) << m.line;
	}
	// SetUp does not reset these two, so the last row's STEP_RETURN would otherwise stay for later
	// tests.
	db_run_mode = STEP_NONE;
	db_cmd_loop_done = 0;
}

// The main table in columns of 16 (the longest name has 8 characters).
const char kHelp80[] =
    "b               d               match           search          until\n"
    "break           delete          next            set             w\n"
    "bt              dmesg           p               show            watch\n"
    "c               dwatch          print           sifting         write\n"
    "call            examine         ps              step            x\n"
    "callout         kill            reboot          sync\n"
    "continue        machine         s               trace\n";

// Names run down the columns, not across. 33 names at 16 characters each fit 5 to an 80-column
// line, which takes 7 rows, the last column holding 5 names.
TEST_F(DdbCommandTest, HelpListsInColumns)
{
	EXPECT_EQ(run({"help"}), kHelp80);
	// Characters after "help" do not stop it from being recognised.
	EXPECT_EQ(run({"helpme"}), kHelp80);
	db_max_width = 40;
	// At 40 columns 33 names make 17 rows: the 18th name, print, stands beside the first. The 41
	// characters compared are the first two rows, 22 and 19 long with their newlines.
	std::string h40 = run({"help"});
	// Two columns of 17 rows: p alone on the last.
	EXPECT_EQ(h40.substr(0, 41), "b               print\nbreak           ps\n");
	EXPECT_EQ(h40.substr(h40.size() - 20), "next            x\np\n");
	// The five-column layout expected for "show" needs the full width again.
	db_max_width = 80;
	EXPECT_EQ(run({"show"}),
	    "all             event           ncache          registers       watches\n"
	    "arptab          malloc          object          sched_qs\n"
	    "breaks          map             page            uvmexp\n"
	    "buf             mount           pool            vnode\n");
	// A number is not a subcommand name, so the table is listed instead. The longest name here has
	// 5 characters, which makes the columns 8 wide, and the names come in table order, unsorted.
	EXPECT_EQ(run({"machine 4"}), "kvtop   tlb     cp0\n");
}

TEST_F(DdbCommandTest, RepeatsAndCounts)
{
	// Input is hexadecimal, so 10 prints as 16 in decimal. The empty line repeats the command, and
	// ",4" repeats it with a count that print ignores: three lines come out, not six.
	EXPECT_EQ(run({"p/d 10", "", ",4"}), "         16\n         16\n         16\n");
	EXPECT_EQ(db_next, 0x10u);
	EXPECT_EQ(db_dot, 0x10u);
	EXPECT_EQ(run({","}), "Count missing\n");
}

TEST_F(DdbCommandTest, WriteMovesDotToTheLastItem)
{
	// The words must exist before they can be written, and their zeros are the old values shown
	// left of the equals sign.
	ddbtest::poke32(0x80100000, 0);
	ddbtest::poke32(0x80100004, 0);
	ddbtest::poke32(0x80100008, 0);
	std::string out = run({"w/b 80100000 1 2 3"});
	EXPECT_EQ(out,
	    "0x80100000              0 = 0x1\n"
	    "0x80100001              0 = 0x2\n"
	    "0x80100002              0 = 0x3\n");
	// The three bytes lie at rising addresses, so the little-endian word reads back as 0x00030201.
	EXPECT_EQ(ddbtest::peek32(0x80100000), 0x030201u);
	// Three markers differ after a write: dot is the last item written, next is the address after
	// it, and the last typed address stays at the start of the command.
	EXPECT_EQ(db_dot, 0x80100002u);
	EXPECT_EQ(db_next, 0x80100003u);
	EXPECT_EQ(db_last_addr, 0x80100000u);
	// Without a modifier the items are 32-bit words again; the /b of the previous session is not
	// remembered. Two values therefore end at 80100008, with next at 8010000c.
	out = run({"w 80100004 11 22"});
	EXPECT_EQ(out,
	    "0x80100004              0 = 0x11\n"
	    "0x80100008              0 = 0x22\n");
	EXPECT_EQ(db_dot, 0x80100008u);
	EXPECT_EQ(db_next, 0x8010000cu);
	// Dot, next and the last typed address as terms; print (no 0x100) sets next to dot.
	EXPECT_EQ(run({"p/x +", "p/x \"", "p/x ."}), "8010000c\n8010000c\n8010000c\n");
	EXPECT_EQ(db_next, 0x8010000cu);
	EXPECT_EQ(run({"w/q 80100000 1"}), "Unknown size\n");
	EXPECT_EQ(run({"w 80100000"}), "Nothing written.\n");
	// A bad address ends the command but not the session: the print on the next line still runs.
	EXPECT_EQ(run({"w c0000000 1", "p/x 1"}), "invalid address.\n       1\n");
}

TEST_F(DdbCommandTest, PrintFormats)
{
	// Row order matters: the closing "p" prints in the format left by "p/q", which is unknown and
	// gives a bare newline. Negative values are typed as a subtraction from 0, so 0-1 wraps to
	// 4294967295 under /u. /c takes the low byte, which makes 141 an A just like 41, and /z and /r
	// show signed values, here both in hexadecimal.
	struct { const char *line, *out; } rows[] = {
	    {"p/c 41", "A\n"},
	    {"p/c 7", "\\007\n"},
	    {"p/c 141", "A\n"},
	    {"p/x ff", "      ff\n"},
	    {"p/d 0-1", "         -1\n"},
	    {"p/u 0-1", " 4294967295\n"},
	    {"p/o 8", "              10\n"},
	    {"p/z 0-10", "     -10\n"},
	    {"p/r 0-10", "        -10\n"},
	    {"p/q 5", "\n"},
	    {"p", "\n"},		// dot in the remembered format
	};
	for (auto &r : rows)
		EXPECT_EQ(run({r.line}), r.out) << r.line;
	// Dot and the format both survive into the second line, so a bare "p" prints 1234 again.
	EXPECT_EQ(run({"p/x 1234", "p"}), "    1234\n    1234\n");
}

TEST_F(DdbCommandTest, CallWithTenAndElevenArguments)
{
	// Ten arguments are the limit; "a" is hexadecimal for the tenth, 10. The 0x2a is what the
	// fixture's called function returns, whatever the arguments.
	EXPECT_EQ(run({"call 80100000(1,2,3,4,5,6,7,8,9,a)"}), "0x2a\n");
	// Fatal on a mismatch, since the next lines index the first record.
	ASSERT_EQ(ddbtest::calls().size(), 1u);
	EXPECT_EQ(ddbtest::calls()[0].fn, 0x80100000u);
	EXPECT_EQ(ddbtest::calls()[0].args, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
	EXPECT_EQ(run({"call 80100000(1,2,3,4,5,6,7,8,9,a,b)"}), "Too many arguments\n");
	// The exclamation mark is another spelling of call. The two lines after it show that missing
	// and empty parentheses both mean no arguments.
	EXPECT_EQ(run({"!80100010(5)"}), "0x2a\n");
	EXPECT_EQ(run({"call 80100020"}), "0x2a\n");
	EXPECT_EQ(run({"call 80100030()"}), "0x2a\n");
	ASSERT_EQ(ddbtest::calls().size(), 4u);
	EXPECT_EQ(ddbtest::calls()[1].args[0], 5u);
	// Arguments not typed arrive as zero.
	EXPECT_EQ(ddbtest::calls()[1].args[1], 0u);
	EXPECT_EQ(run({"call"}), "Bad function\n");
	EXPECT_EQ(run({"call 80100000(1,"}), "Argument missing\n");
	EXPECT_EQ(run({"call 80100000(1"}), "?\n");
	// Still the four good calls: a line with too many arguments, a missing argument or an unclosed
	// parenthesis is refused before anything is called.
	EXPECT_EQ(ddbtest::calls().size(), 4u);
}

TEST_F(DdbCommandTest, SetVariables)
{
	// The prefix 0t marks a decimal number whatever the radix. The reply is formatted in the radix
	// in force before the change, hence 0x10 and 0xa rather than 16 and 10.
	EXPECT_EQ(run({"set $radix 0t10"}), "$radix          0x10 = 0xa\n");
	EXPECT_EQ(db_radix, 10);
	// Input is decimal at this point, so 16 means sixteen. The print that follows proves the
	// switch: 10 is read as hexadecimal and shown as 10, where a decimal reading would have shown
	// a.
	EXPECT_EQ(run({"set $radix = 16", "p/x 10"}), "$radix          10 = 16\n      10\n");
	struct { const char *line, *out; } rows[] = {
	    {"set radix 10", "Unknown variable\n"},
	    {"set $nosuch 1", "Unknown variable\n"},
	    {"set $radix", "No value\n"},
	    {"set $radix 10 20", "?\n"},
	    {"set $tabstops 0", "Bad value\n"},
	    {"set $tabstops 0-4", "Bad value\n"},
	};
	for (auto &r : rows)
		EXPECT_EQ(run({r.line}), r.out) << r.line;
	// Refused settings leave the variables as they were; a tab width of zero or below is turned
	// down before it is stored.
	EXPECT_EQ(db_radix, 16);
	EXPECT_EQ(db_tab_stop_width, 8);
	EXPECT_EQ(run({"set $pc 80100000"}), "$pc             0 = 0x80100000\n");
	// Register variables write through to the saved register array; $pc is element 37.
	EXPECT_EQ(ddb_regs[37], 0x80100000u);
	EXPECT_EQ(run({"sifting/G x"}), "Bad modifier\n");
}

} // namespace

namespace {

// Adds known memory to the base fixture: two strings at 80200000, and at 80100000 the 64 bytes
// 0x41 to 0x80 followed by the word for -2.
class DdbExamineTest : public DdbCommandTest {
protected:
	void SetUp() override
	{
		// Has to come first: the base SetUp clears the memory that the rest of this method fills.
		DdbCommandTest::SetUp();
		// "Hello, world" has 12 characters with its NUL at offset 0x0c, so "tail" starts at 0x0d,
		// the tab is at 0x11 and the second NUL at 0x15.
		const char text[] = "Hello, world\0tail\tend\0";
		for (uint32_t i = 0; i < sizeof text; i++)
			ddbtest::memory()[0x80200000 + i] = static_cast<uint8_t>(text[i]);
		for (uint32_t i = 0; i < 64; i++)
			ddbtest::memory()[0x80100000 + i] = static_cast<uint8_t>(i + 0x41);
		ddbtest::poke32(0x80100040, 0xfffffffe);
	}
};

TEST_F(DdbExamineTest, Formats)
{
	// The first letter of a two-letter modifier is the item size (b or h, a word if absent) and
	// the second the format; the number after the comma counts items, not bytes.
	struct { const char *line, *out; } rows[] = {
	    {"x/bx 80100000,4", "0x80100000:     41  42  43  44\n"},
	    {"x/hx 80100000,2", "0x80100000:     4241    4443\n"},
	    {"x/x 80100000", "0x80100000:     44434241\n"},
	    {"x/d 80100040", "0x80100040:     -2\n"},
	    {"x/u 80100040", "0x80100040:     4294967294\n"},
	    {"x/bo 80100000", "0x80100000:     101\n"},
	    {"x/z 80100040", "0x80100040:     -2\n"},
	    {"x/r 80100040", "0x80100040:     -2\n"},
	    {"x/c 80100000,3", "0x80100000:     ABC\n"},
	    {"x/s 80200000", "0x80200000:     Hello, world\n"},
	    {"x/a 80200000", "0x80200000:     = 0x80200000\n"},
	    {"x/bc 80200011", "0x80200011:     \\011\n"},
	    {"x/x c0000000", "0xc0000000:     invalid address.\n"},
	};
	for (auto &r : rows)
		EXPECT_EQ(run({r.line}), r.out) << r.line;
}

TEST_F(DdbExamineTest, StringLeavesNextPastTheNulAndRepeats)
{
	EXPECT_EQ(run({"x/s 80200000"}), "0x80200000:     Hello, world\n");
	EXPECT_EQ(db_next, 0x8020000du);
	EXPECT_EQ(db_dot, 0x80200000u);		// db_prev: the item shown
	// The empty line goes on from next in the remembered string format. The tab is shown as an
	// octal escape, so it cannot disturb the columns.
	EXPECT_EQ(run({""}), "0x8020000d:     tail\\011end\n");
	EXPECT_EQ(db_next, 0x80200016u);
	EXPECT_EQ(run({"x/x 80100000", "", ",2"}),
	    "0x80100000:     44434241\n0x80100004:     48474645\n"
	    "0x80100008:     4c4b4a49    504f4e4d\n");
}

TEST_F(DdbExamineTest, HexDumpTwoLinesOfSixteen)
{
	// The count is in words, so 8 of them fill two lines of 16 bytes. Bytes appear in memory
	// order, 41424344, not as the loaded word 44434241 that x/x prints.
	EXPECT_EQ(run({"x/m 80100000,8"}),
	    "0x80100000:     41424344 45464748 494a4b4c 4d4e4f50     ABCDEFGHIJKLMNOP\n"
	    "0x80100010:     51525354 55565758 595a5b5c 5d5e5f60     QRSTUVWXYZ[\\]^_`\n");
	EXPECT_EQ(db_next, 0x80100020u);
	// A short line is filled with blanks so that its characters stay in the text column.
	EXPECT_EQ(run({"x/bm 80100000,3"}), "0x80100000:     414243                                  ABC\n");
}

} // namespace

namespace {

TEST_F(DdbExamineTest, SearchStopsAtTheMatch)
{
	// Low byte first: these two make the halfword 0x1234 at offset 6, the fourth one compared.
	ddbtest::memory()[0x80100006] = 0x34;
	ddbtest::memory()[0x80100007] = 0x12;
	EXPECT_EQ(run({"search/h 80100000 1234 ffff ,0t10"}), "");
	EXPECT_EQ(db_dot, 0x80100006u);
	// On a match next stays on the item found, not after it.
	EXPECT_EQ(db_next, 0x80100006u);
	// No match within two halfwords: dot the last compared, next the one after.
	EXPECT_EQ(run({"search/h 80100000 1234 ffff ,2"}), "");
	EXPECT_EQ(db_dot, 0x80100002u);
	EXPECT_EQ(db_next, 0x80100004u);
	// The mask: any byte whose low nibble is 4.
	EXPECT_EQ(run({"search/b 80100000 4 f"}), "");
	EXPECT_EQ(db_dot, 0x80100003u);
	// Without a count the search runs on (4294967295 items) until memory ends.
	EXPECT_EQ(run({"search 80100000 12345678"}), "invalid address.\n");
	struct { const char *line, *out; } rows[] = {
	    {"search/q 80100000 1", "Bad modifier\n"},
	    {"search/ 80100000 1", "Bad modifier\n"},
	    {"search", "Address missing\n"},
	    {"search 80100000", "Value missing\n"},
	    {"search 80100000 1 2 ,", "Count missing\n"},
	};
	for (auto &r : rows)
		EXPECT_EQ(run({r.line}), r.out) << r.line;
}

} // namespace

namespace {

/* A 32-byte ring that wrapped: the oldest character is at the write index 10. */
struct Ring {
	// 16 bytes for the header fields, then 32 characters. The alignment is needed because the
	// array is used as a struct of larger fields.
	alignas(4) char area[16 + 32];
	Ring()
	{
		const char text[] = "\0old line\n<6>alpha one\n<3>beta!\n";	// 32 characters
		auto *mb = reinterpret_cast<struct kern_msgbuf *>(area);
		mb->msg_magic = MSG_MAGIC;
		mb->msg_bufx = 10;
		mb->msg_bufr = 10;
		mb->msg_bufs = 32;
		// text[0] lands at index 10 and text[22] wraps to index 0. The literal's own terminating
		// NUL, the 33rd character, is left out.
		for (int i = 0; i < 32; i++)
			mb->msg_bufc[(10 + i) % 32] = text[i];
	}
};

// A count takes raw characters from the end of the ring, before the NUL and the <n> priority marks
// are dropped. The last 10 are a newline, "<3>" and "beta!" with its newline, so 7 are shown.
TEST_F(DdbCommandTest, DmesgOverAWrappedRing)
{
	static Ring ring;
	struct kern_msgbuf *saved = msgbufp;
	int saved_enabled = msgbufenabled;
	msgbufp = reinterpret_cast<struct kern_msgbuf *>(ring.area);
	msgbufenabled = 1;
	struct { const char *line, *out; } rows[] = {
	    {"dmesg", "old line\nalpha one\nbeta!\n"},
	    {"dmesg 20", "old line\nalpha one\nbeta!\n"},	// 32 characters: all of it
	    {"dmesg 0t10", "\nbeta!\n"},
	    {"dmesg 0t12", "ne\nbeta!\n"},
	    {"dmesg 3", "a!\n"},
	    {"dmesg 0t25", "ne\nalpha one\nbeta!\n"},
	    {"dmesg 0t29", "d line\nalpha one\nbeta!\n"},
	};
	for (auto &r : rows)
		EXPECT_EQ(run({r.line}), r.out) << r.line;
	reinterpret_cast<struct kern_msgbuf *>(ring.area)->msg_magic = 0;
	EXPECT_EQ(run({"dmesg"}), "message buffer not available\n");
	// With the magic number good again, the next refusal can come from msgbufenabled alone.
	reinterpret_cast<struct kern_msgbuf *>(ring.area)->msg_magic = MSG_MAGIC;
	msgbufenabled = 0;
	EXPECT_EQ(run({"dmesg"}), "message buffer not available\n");
	msgbufp = saved;
	msgbufenabled = saved_enabled;
}

} // namespace

namespace {

TEST_F(DdbCommandTest, KillPostsThroughPsignal1)
{
	static struct proc p1;
	// Process numbers are typed in hexadecimal like other numbers, so the key is 0x12 for "kill
	// 12".
	ddbtest::procs() = {{0x12, &p1}};
	ddbtest::signals().clear();
	EXPECT_EQ(run({"kill 12"}), "");
	EXPECT_EQ(run({"kill 12,9"}), "");
	ASSERT_EQ(ddbtest::signals().size(), 2u);
	// Without a second argument the signal is 15; after a comma it is the number given.
	EXPECT_EQ(ddbtest::signals()[0].p, &p1);
	EXPECT_EQ(ddbtest::signals()[0].signo, 15);
	EXPECT_EQ(ddbtest::signals()[1].signo, 9);
	EXPECT_EQ(ddbtest::signals()[1].lock, 0);	// already at the highest level
	EXPECT_EQ(ddbtest::find_flags(), unsigned(PFIND_UNLOCK));
	struct { const char *line, *out; } rows[] = {
	    {"kill", "pid?\n"}, {"kill 12,", "sig?\n"}, {"kill 12 9", "?\n"},
	    {"kill 13", "no such proc\n"}};
	for (auto &r : rows)
		EXPECT_EQ(run({r.line}), r.out) << r.line;
	// None of the four bad lines posted a signal.
	EXPECT_EQ(ddbtest::signals().size(), 2u);
	ddbtest::procs().clear();
}

} // namespace

namespace {

// The table maps from c0000000 in 4 KB pages. For c0001010 the index is 1 and the offset 010, so
// frame 0x1234 gives 0x1234010. Four entries allow indexes 0 to 3, and c0004000 is the first
// address beyond them.
TEST_F(DdbCommandTest, MachineKvtopShowsOnlyValidTranslations)
{
	static pt_entry_t map[4];
	map[1].pt_entry = (0x1234u << 6) | MIPS3_PG_V | MIPS3_PG_CACHED;	// frame 0x1234
	map[2].pt_entry = 0x5678u << 6;					// not valid
	Sysmap = map;
	Sysmapsize = 4;
	vxhost::debugger_entries = 0;
	struct { const char *line, *out; } rows[] = {
	    {"machine kvtop c0001010", "0xc0001010 -> 0x1234010\n"},
	    {"machine kvtop c0002000", "kvtophys: pte not valid for c0002000\n"},
	    {"machine kvtop c0004000", "oops: Sysmap overrun, max 4 index 4\n"
	        "Virtual address c0004000: cannot map to physical\n"},
	    {"machine kvtop ffffc000", "Virtual address ffffc000: cannot map to physical\n"},
	    {"machine kvtop 80001000", "not a kernel virtual address\n"},
	    {"machine kvtop", ""},
	};
	// Marks the debugger as running, so a failed translation just prints its message; the entry
	// counter checked after the loop must stay at 0.
	db_active = 1;
	for (auto &r : rows)
		EXPECT_EQ(run({r.line}), r.out) << r.line;
	EXPECT_EQ(vxhost::debugger_entries, 0);	// never entered again from inside
	db_active = 0;
	// Outside the debugger: the unmapped-segment rule and the debugger entry.
	EXPECT_EQ(kvtophys(0xa0123456), 0x00123456u);
	EXPECT_EQ(kvtophys(0x80123456), 0x00123456u);
	// kvtophys is called directly here, not through a session, so earlier console text has to be
	// removed by hand.
	vxhost::console_clear();
	EXPECT_EQ(kvtophys(0x00400000), 0u);
	EXPECT_EQ(vxhost::console(), "Virtual address 400000: cannot map to physical\n");
	EXPECT_EQ(vxhost::debugger_entries, 1);
	Sysmap = nullptr;
	Sysmapsize = 0;
}

} // namespace

namespace {

TEST_F(DdbCommandTest, SchedQsMarksAClearBit)
{
	static struct proc init{}, sh{};
	static struct lwp a{}, b{}, c{};
	init.p_pid = 1;
	std::strcpy(init.p_comm, "init");
	sh.p_pid = 0x20;
	std::strcpy(sh.p_comm, "sh");
	a.l_proc = &init; a.l_lid = 1;
	b.l_proc = &init; b.l_lid = 2;
	c.l_proc = &sh; c.l_lid = 1;
	// An empty queue is a head linked to itself; a walk ends when it comes back to the head.
	for (int i = 0; i < RUNQUE_NQS; i++)
		runque_head(i)->l_forw = runque_head(i)->l_back = runque_head(i);
	struct lwp *h3 = runque_head(3), *h9 = runque_head(9);
	// Queue 3 holds a then b, queue 9 holds c. Queue 3 is filled although its bit is clear, which
	// is what the "!" reports. Process numbers print in decimal: 0x20 shows as 32.
	h3->l_forw = &a; a.l_forw = &b; b.l_forw = h3;
	h9->l_forw = &c; c.l_forw = h9;
	sched_whichqs = 1u << 9;	// queue 3's bit is clear
	EXPECT_EQ(run({"show sched_qs"}),
	    "!3      1.1 (init)\n"
	    "        1.2 (init)\n"
	    " 9      32.1 (sh)\n");
	// The queues must not keep pointing at this test's LWPs.
	for (int i = 0; i < RUNQUE_NQS; i++)
		runque_head(i)->l_forw = runque_head(i)->l_back = nullptr;
	sched_whichqs = 0;
}

} // namespace

namespace {

// The printers in these rows echo the address and modifier they were handed. "f" arrives as full
// and its absence as short, while pool gets its letters as typed.
TEST_F(DdbCommandTest, RecordPrintersWithFullAsModifierF)
{
	struct { const char *line, *out; } rows[] = {
	    {"show map/f 80100000", "map 80100000 full\n"},
	    {"show map", "map 1000 short\n"},		// kernel_map without an address
	    {"show object 80100040", "object 80100040 short\n"},
	    {"show page/f 80100080", "page 80100080 full\n"},
	    {"show pool/clp 80100100", "pool 80100100 clp\n"},
	    {"show event/f", "event 0 full\n"},
	    {"show uvmexp", "uvmexp 0 -\n"},
	    {"show arptab", "arptab 0 -\n"},
	    {"show malloc", "The kernel is not built with the MALLOC_DEBUG option.\n"},
	    // Printers of subsystems not in this kernel say which one is missing.
	    {"show buf 80100000", "vfs_buf_print: no buffer printer in this kernel\n"},
	    {"show vnode 80100000", "vfs_vnode_print: no vnode printer in this kernel\n"},
	    {"show mo 80100000", "vfs_mount_print: no mount printer in this kernel\n"},
	    {"show ncache 80100000", "namecache_print: no name-cache printer in this kernel\n"},
	};
	for (auto &r : rows)
		EXPECT_EQ(run({r.line}), r.out) << r.line;
}

} // namespace

namespace {

TEST_F(DdbCommandTest, SiftingOverModuleTables)
{
	// Module tables are kept even while the kernel's own table is missing.
	ksyms_reset_for_test();
	// The first field of each symbol is an offset into this string: db_alpha at 1, db_beta at 10,
	// other at 18.
	char strs1[] = "\0db_alpha\0db_beta\0other\0";
	ksym s1[] = {{0, 0, 0, 0, 0, 0}, {1, 0xc0000000, 0, 0x12, 0, 1},
	    {10, 0xc0000100, 0, 0x11, 0, 1}, {18, 0xc0000200, 0, 0x13, 0, 1}};
	ASSERT_EQ(ksyms_addsymtab("m1", s1, sizeof s1, strs1), 0);
	char strs2[] = "\0db_gamma\0";
	ksym s2[] = {{0, 0, 0, 0, 0, 0}, {1, 0xc0001000, 0, 0x12, 0, 1}};
	ASSERT_EQ(ksyms_addsymtab("m2", s2, sizeof s2, strs2), 0);
	// /F adds a mark by symbol type, the low four bits of the fourth field: 2 (function) gives *,
	// 1 (object) gives + and 3 (section) gives &. A "module:" prefix limits the search to one
	// table; an unknown module matches nothing and leaves an empty line.
	struct { const char *line, *out; } rows[] = {
	    {"sifting db_", "db_alpha db_beta db_gamma\n"},
	    {"sifting/F db_", "db_alpha* db_beta+ db_gamma*\n"},
	    {"sifting m2:db_", "db_gamma\n"},
	    {"sifting nosuch:db_", "\n"},
	    {"sifting/F oth", "other&\n"},
	    {"sifting/G db_", "Bad modifier\n"},
	    {"sifting 12", "Bad argument (non-string)\n"},
	};
	for (auto &r : rows)
		EXPECT_EQ(run({r.line}), r.out) << r.line;
	ksyms_reset_for_test();
}

} // namespace

namespace {

TEST_F(DdbCommandTest, SymbolicAddresses)
{
	ksyms_reset_for_test();
	// One name in two tables: the offset is from the symbol found, in its own table.
	char strs[] = "\0attach\0";
	ksym a[] = {{0, 0, 0, 0, 0, 0}, {1, 0xc0000000, 0, 0x12, 0, 1}};
	ksym b[] = {{0, 0, 0, 0, 0, 0}, {1, 0xc0000100, 0, 0x12, 0, 1}};
	ASSERT_EQ(ksyms_addsymtab("m1", a, sizeof a, strs), 0);
	ASSERT_EQ(ksyms_addsymtab("m2", b, sizeof b, strs), 0);
	ksyms_ready = 1;	// lookups answer once a table is accepted
	ddbtest::poke32(0xc0000104, 0);
	// Both modules have an "attach". Measured from m1's symbol the offset would be 0x104; 0x4
	// shows that value and name come from the same table.
	EXPECT_EQ(run({"w c0000104 7"}), "m2:attach+0x4           0 = 0x7\n");
	EXPECT_EQ(run({"p/a c0000100"}), "m2:attach\n");
	db_maxoff = 4;
	EXPECT_EQ(run({"p/a c0000104"}), "0xc0000104\n");	// maxoff is exclusive
	db_maxoff = 0x100000;
	ksyms_reset_for_test();
}

} // namespace

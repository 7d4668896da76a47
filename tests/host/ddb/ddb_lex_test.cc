// The debugger's lexer, expressions, line editor and output, against the rules of the
// command language: one table of expressions, keystroke scripts, the pager.
#include <gtest/gtest.h>

#include <string>

#include "machine/host.h"
#include "ddb_world.h"

#include "ddb/db_machdep.h"
#include "ddb/ddb.h"
#include "kern/prf_services.h"
#include "kern/systm.h"

using namespace vx;
using ddbtest::eval;

namespace {

// The debugger keeps its radix, page and line limits, token state, memory and console in globals,
// so a value left by one test would reach the next. Each test here starts from the same settings,
// feeds the code a line, a key script or a format, and compares the result with the console text
// or the returned value.
class DdbTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Tests below change these four settings and leave them changed, so they are set again
		// before each test. The expected pager and wrap texts depend on 24 lines and 80 columns.
		db_radix = 16;
		db_max_line = 24;
		db_max_width = 80;
		db_tab_stop_width = 8;
		db_output_reset();
		db_flush_lex();
		ddbtest::memory().clear();
		vxhost::console_clear();
		vxhost::console_input("");
	}
};

// One row: the line is evaluated with db_radix set to radix. When error is set, value is not
// compared, and such rows hold 0 there.
struct ExprRow {
	int radix;
	const char *line;
	uint32_t value;
	const char *error;	/* null: the value is expected */
};

TEST_F(DdbTest, ExpressionTable)
{
	// Four different addresses, so that a row shows which variable its token reads: "." gives
	// db_dot, ".." db_prev, "+" db_next and the double quote db_last_addr.
	db_dot = 0x80100010;
	db_prev = 0x80100020;
	db_next = 0x80100030;
	db_last_addr = 0x80100040;
	ddb_regs[37] = 0x80123456;
	ddbtest::poke32(0x80100000, 0xdeadbeef);
	// This word points at the one above, so **80100004 loads twice: 0x80100000 first, then
	// 0xdeadbeef.
	ddbtest::poke32(0x80100004, 0x80100000);
	// Some results need working out. 1<<2+1 is 1<<3, since + binds tighter than the shift. 13#4
	// rounds up to the next multiple, 16, while 16#4 stays 16. -8>>1 shifts in a zero bit, and
	// 20>>21 shifts by 33 modulo 32, which is 1. (0-7)/2 truncates toward zero to -3.
	const ExprRow rows[] = {
	    // Numbers, radix prefixes and the character after a leading 0.
	    {16, "ff", 255, nullptr},
	    {10, "ff", 0, "Symbol not found\n"},
	    {8, "ff", 0, "Symbol not found\n"},
	    {16, "a_b", 0, "Symbol not found\n"},
	    {16, "0t10", 10, nullptr},
	    {16, "0o17", 15, nullptr},
	    {10, "0x1F", 31, nullptr},
	    {8, "0x1F", 31, nullptr},
	    {10, "0T99", 99, nullptr},
	    {16, "0O8", 0, "Bad character in number\n"},
	    {16, "0o8", 0, "Bad character in number\n"},
	    {16, "12g", 0, "Bad character in number\n"},
	    {8, "9", 0, "Bad character in number\n"},
	    {16, "012", 0x12, nullptr},
	    {10, "012", 12, nullptr},
	    {16, "0", 0, nullptr},
	    {16, "0x", 0, nullptr},
	    {16, "100000000", 0, nullptr},		// wraps at 32 bits
	    {10, "4294967297", 1, nullptr},
	    // The grammar: precedence, associativity, terms on the right of * / % #.
	    {16, "1+2*3", 7, nullptr},
	    {16, "(1+2)*3", 9, nullptr},
	    {16, "10-2-3", 0xb, nullptr},
	    {16, "1<<2+1", 8, nullptr},
	    {16, "8/0", 0, "Divide by 0\n"},
	    {16, "8%0", 0, "Divide by 0\n"},
	    {16, "8#0", 0, "Divide by 0\n"},
	    {16, "1<<-1", 0, "Negative shift amount\n"},
	    {16, "-8>>1", 0x7ffffffc, nullptr},
	    {16, "20>>21", 0x10, nullptr},		// the amount modulo 32
	    {16, "1<<20", 1, nullptr},
	    {16, "2*-3", 0, "Syntax error\n"},
	    {16, "2*(-3)", 0xfffffffa, nullptr},
	    {16, "-2*3", 0xfffffffa, nullptr},
	    {16, "4/*80100000", 0, "Syntax error\n"},
	    {10, "13#4", 16, nullptr},
	    {10, "16#4", 16, nullptr},
	    {10, "0-7/2", 0xfffffffd, nullptr},
	    {10, "(0-7)/2", 0xfffffffd, nullptr},
	    {10, "(0-7)%2", 0xffffffff, nullptr},
	    {16, "ffffffff+2", 1, nullptr},
	    {16, "80000000*2", 0, nullptr},
	    {16, "(0-80000000)/(0-1)", 0x80000000, nullptr},
	    {16, "--5", 5, nullptr},
	    // Operands missing.
	    {16, "1+", 0, "Syntax error\n"},
	    {16, "(1", 0, "Syntax error\n"},
	    {16, "(1+2", 0, "Syntax error\n"},
	    {16, "()", 0, "Syntax error\n"},
	    {16, "-", 0, "Syntax error\n"},
	    {16, "*", 0, "Syntax error\n"},
	    {16, "1<<", 0, "Syntax error\n"},
	    {16, "3*", 0, "Syntax error\n"},
	    // Memory, dot and the other addresses, variables.
	    {16, "*80100000", 0xdeadbeef, nullptr},
	    {16, "**80100004", 0xdeadbeef, nullptr},
	    {16, "*80200000", 0, "invalid address.\n"},
	    {16, ".", 0x80100010, nullptr},
	    {16, "..", 0x80100020, nullptr},
	    {16, "+", 0x80100030, nullptr},
	    {16, "\"", 0x80100040, nullptr},
	    {16, ".+4", 0x80100014, nullptr},
	    {16, "$radix", 16, nullptr},
	    {10, "$radix", 10, nullptr},
	    {16, "$pc", 0x80123456, nullptr},
	    {16, "$fp+1", 1, nullptr},
	    {16, "$nosuch", 0, "Unknown variable\n"},
	    {16, "$5", 0, "Unknown variable\n"},
	    {16, "$", 0, "Unknown variable\n"},
	    // The lexer's own errors.
	    {16, "a\\", 0, "Bad escape\n"},
	    {16, "", 0, "(none)"},
	    {16, ")", 0, "(none)"},
	};
	// The $fp+1 row expects 1, so this register must be 0, and SetUp does not clear ddb_regs.
	ddb_regs[30] = 0;
	for (const ExprRow &r : rows) {
		// Must come before eval: the radix decides how the digits are read, and $radix returns it.
		db_radix = r.radix;
		auto got = eval(r.line);
		if (r.error == nullptr) {
			EXPECT_TRUE(got.ok) << r.line << ": " << got.error;
			EXPECT_EQ(got.value, r.value) << r.line << " radix " << r.radix;
		} else {
			EXPECT_FALSE(got.ok) << r.line;
			EXPECT_EQ(got.error, r.error) << r.line << " radix " << r.radix;
		}
	}
}

TEST_F(DdbTest, IdentifierOfExactly119CharactersFits)
{
	// g is not a digit in radix 16, so the run is read as a name and not as a number.
	auto got = eval(std::string(119, 'g'));
	EXPECT_FALSE(got.ok);
	EXPECT_EQ(got.error, "Symbol not found\n");	// not "String too long"
	// A name cut short would give the same error, so the stored text is compared as well.
	EXPECT_EQ(std::string(db_tok_string), std::string(119, 'g'));
}

TEST_F(DdbTest, BadCharacterIsPrintedAndTheLineFlushed)
{
	// A single < is no token, though << is. The expression ends there and still succeeds with the
	// 1 already read.
	db_set_line("1<2");
	db_sval_t v = 0;
	ASSERT_TRUE(db_expression(&v));
	EXPECT_EQ(v, 1);
	EXPECT_EQ(vxhost::console(), "Bad character\n");
	EXPECT_EQ(db_read_token(), tBAD);	// pushed back by the expression
	EXPECT_EQ(db_read_token(), tEOL);	// the rest of the line is gone
}

TEST_F(DdbTest, TokensOfTheVocabulary)
{
	db_set_line("+ - . .. * / = ( ) % # , \" $ ! << >> x:y\\ z 12");
	const int want[] = {tPLUS, tMINUS, tDOT, tDOTDOT, tSTAR, tSLASH, tEQ, tLPAREN, tRPAREN,
	    tPCT, tHASH, tCOMMA, tDITTO, tDOLLAR, tEXCL, tSHIFT_L, tSHIFT_R, tIDENT, tNUMBER, tEOL};
	// Stops at the first mismatch, as one token split or joined wrongly would shift the rest.
	for (int t : want)
		ASSERT_EQ(db_read_token(), t);
	// The colon and the escaped blank belong to the name, and the backslash is dropped from the
	// stored text.
	db_set_line("x:y\\ z");
	ASSERT_EQ(db_read_token(), tIDENT);
	EXPECT_STREQ(db_tok_string, "x:y z");
}

/* Types a script into db_readline; the line and the echo. */
struct Typed {
	std::string line;
	std::string echo;
};

Typed
type(const std::string &keys, int size = 120)
{
	// Must be at least as large as any size passed in; the callers here use 120 and 8.
	char buf[256];
	vxhost::console_clear();
	vxhost::console_input(keys);
	// The count includes the newline or return that ended the line, so the expected lines end with
	// it too.
	int n = db_readline(buf, size);
	return {std::string(buf, n), vxhost::console()};
}

TEST_F(DdbTest, LineEditorKeys)
{
	// Control keys are written as three-digit octal escapes, which end after the third digit. A
	// hex escape would also take in a following letter such as the d after ^U.
	struct {
		const char *name;
		std::string keys;
		const char *line;
	} rows[] = {
	    {"plain", "abc\n", "abc\n"},
	    {"CR ends too", "ab\r", "ab\r"},
	    {"^A to the start", "abc\001X\n", "Xabc\n"},
	    {"^B back one", "abc\002\002X\n", "aXbc\n"},
	    {"newline at the end, not the cursor", "abc\002\002\n", "abc\n"},
	    {"^D under the cursor", "abc\001\004\n", "bc\n"},
	    {"^D at the end: nothing", "abc\004\n", "abc\n"},
	    {"^E to the end", "abc\001\005X\n", "abcX\n"},
	    {"^F forward one", "abc\001\006X\n", "aXbc\n"},
	    {"^H before the cursor", "abc\010\n", "ab\n"},
	    {"DEL before the cursor", "abc\002\177\n", "ac\n"},
	    {"^H at the start: nothing", "abc\001\010\n", "abc\n"},
	    {"^K to the end", "abcd\002\002\013\n", "ab\n"},
	    {"^T at the end swaps the two before", "ab\024\n", "ba\n"},
	    {"^T with one character: nothing", "a\024\n", "a\n"},
	    {"^T in the middle swaps and advances", "abc\002\024X\n", "acbX\n"},
	    {"^T at the start: nothing", "ab\001\024X\n", "Xab\n"},
	    {"^U the whole line", "abc\002\025d\n", "d\n"},
	    {"^R keeps the line", "ab\022c\n", "abc\n"},
	    {"unprintable ignored", "a\003\033b\n", "ab\n"},
	};
	for (auto &r : rows) {
		Typed t = type(r.keys);
		EXPECT_EQ(t.line, r.line) << r.name;
	}
}

TEST_F(DdbTest, LineEditorEcho)
{
	// Insert in the middle: the character and the rest, then back to just after it.
	EXPECT_EQ(type("ab\002X\n").echo, "ab\bXb\b\n");
	// Delete under the cursor: the rest moved left, a blank, back over both.
	EXPECT_EQ(type("abc\001\004\n").echo, "abc\b\b\bbc \b\b\b\n");
	// Delete before the cursor: back first.
	EXPECT_EQ(type("abc\010\n").echo, "abc\b \b\n");
	EXPECT_EQ(type("ab\022\n").echo, "ab^R\nab\n");
	// ^B echoes the first backspace and leaves the cursor on c. ^T steps back once more, over b,
	// and writes cb, which leaves the cursor after both.
	EXPECT_EQ(type("abc\002\024\n").echo, "abc\b\bcb\n");
	EXPECT_EQ(type("ab\024\n").echo, "ab\b\bba\n");
}

TEST_F(DdbTest, LineEditorLimitRingsTheBell)
{
	// Size 8 holds 6 characters before the newline and the NUL.
	Typed t = type("abcdefgh\n", 8);
	EXPECT_EQ(t.line, "abcdef\n");
	// g and h are refused with one bell each, yet the newline is still accepted in the full line.
	EXPECT_EQ(t.echo, "abcdef\a\a\n");
	// The command line: 118 characters, then the bell.
	t = type(std::string(119, 'x') + "\n");
	EXPECT_EQ(t.line, std::string(118, 'x') + "\n");
	EXPECT_EQ(t.echo.back(), '\n');
	EXPECT_EQ(t.echo[118], '\a');
}

TEST_F(DdbTest, OutputHoldsBlanksAndExpandsTabsAsSpaces)
{
	db_printf("a\tb  c   \n");
	// The tab fills columns 1 to 7 with seven blanks. The three blanks before the newline are held
	// back and dropped when it arrives.
	EXPECT_EQ(vxhost::console(), "a       b  c\n");
	vxhost::console_clear();
	db_tab_stop_width = 4;
	db_printf("ab\t\tc\n");
	// With stops every 4 columns, the tabs go from column 2 to 4 and then to 8, which makes six
	// blanks.
	EXPECT_EQ(vxhost::console(), "ab      c\n");
	EXPECT_EQ(db_print_position(), 0);
	vxhost::console_clear();
	// Neither the return nor the control character is printed or counted, so the position is 2
	// after x and y.
	db_printf("x\r\001y");
	EXPECT_EQ(vxhost::console(), "xy");
	EXPECT_EQ(db_print_position(), 2);
}

TEST_F(DdbTest, OutputWrapsAtTheWidth)
{
	db_printf("%s", std::string(85, 'x').c_str());
	EXPECT_EQ(vxhost::console(), std::string(80, 'x') + "\n" + std::string(5, 'x'));
	EXPECT_EQ(db_print_position(), 5);
	vxhost::console_clear();
	// Clears the position of 5 left by the wrapped line, so the next text starts at column 0.
	db_output_reset();
	db_max_width = 19;	// below 20: no wrap
	db_printf("%s", std::string(30, 'y').c_str());
	EXPECT_EQ(vxhost::console(), std::string(30, 'y'));
}

// Builds the text the pager tests expect, from "l" and each number, both ends included.
std::string
lines(int from, int to)
{
	std::string s;
	for (int i = from; i <= to; i++)
		s += "l" + std::to_string(i) + "\n";
	return s;
}

// The prompt is 11 characters long: 11 backspaces go back over it, 11 blanks wipe it, and 11 more
// backspaces return to the first column.
const std::string kErase = "--db_more--\b\b\b\b\b\b\b\b\b\b\b           \b\b\b\b\b\b\b\b\b\b\b";

TEST_F(DdbTest, PagerSpaceReturnAndQuit)
{
	// Each prompt takes one key. The output stops after 23 + 23 + 1 = 47 lines, well before the
	// loop's 60.
	vxhost::console_input(" \nq");
	try {
		for (int i = 1; i <= 60; i++)
			db_printf("l%d\n", i);
		FAIL() << "q did not abandon the output";
	} catch (const ddbtest::DbError &e) {
		// Quitting leaves through the debugger's error path with an empty message, so nothing is
		// printed for it.
		EXPECT_EQ(e.msg, "");
	}
	// 23 lines, a page of 23 after the space, one after Return, then q.
	std::string want = lines(1, 23) + kErase + lines(24, 46) + kErase + lines(47, 47) + kErase;
	EXPECT_EQ(vxhost::console(), want);
	EXPECT_EQ(db_output_line, 0);
}

TEST_F(DdbTest, PagerCAbandonsAndSmallLineCountsDoNotPage)
{
	vxhost::console_input("c");
	// Thirty lines pass the 23-line page, so the prompt appears once and reads the c.
	EXPECT_THROW({ for (int i = 1; i <= 30; i++) db_printf("l%d\n", i); }, ddbtest::DbError);
	db_output_reset();
	vxhost::console_clear();
	db_max_line = 2;
	for (int i = 1; i <= 30; i++)
		db_printf("l%d\n", i);
	EXPECT_EQ(vxhost::console(), lines(1, 30));
}

TEST_F(DdbTest, NumbersAsText)
{
	// db_num_to_str takes the value as unsigned, so -1 in radix 10 reads 4294967295. Zero gets no
	// prefix.
	struct { int radix; int32_t v; const char *str; } nts[] = {
	    {16, 255, "0xff"}, {16, 0, "0"}, {8, 8, "010"}, {10, -1, "4294967295"}, {16, -1, "0xffffffff"}};
	for (auto &r : nts) {
		db_radix = r.radix;
		EXPECT_STREQ(db_num_to_str(r.v), r.str) << r.radix << " " << r.v;
	}
	// This formatter is signed, and the minus goes before the prefix: -16 gives -0x10. The
	// magnitude of INT64_MIN does not fit in int64_t, so negating it as a signed value would
	// overflow.
	struct { int radix; int64_t v; bool alt; const char *str; } fr[] = {
	    {16, 255, false, "ff"}, {16, 255, true, "0xff"}, {16, 0, true, "0"}, {16, -16, true, "-0x10"},
	    {8, 8, false, "10"}, {8, 8, true, "010"}, {10, -12, false, "-12"}, {10, 12, true, "12"},
	    {16, INT64_MIN, false, "-8000000000000000"}};
	for (auto &r : fr) {
		db_radix = r.radix;
		char buf[40];
		db_format_radix(buf, sizeof buf, r.v, r.alt);
		EXPECT_STREQ(buf, r.str) << r.radix << " " << r.v;
	}
	char buf[40];
	// Radix 10 shows that db_format_hex does not follow db_radix: 26 still gives 0x1a.
	db_radix = 10;
	db_format_hex(buf, sizeof buf, 26, true);
	EXPECT_STREQ(buf, "0x1a");
}

TEST_F(DdbTest, ValuesLittleEndianWithSignExtension)
{
	// From the lowest address the bytes are 81, 7f, ff, 80. Three bytes from offset 1 make
	// 0x80ff7f, whose top bit is set, so sign extension gives 0xff80ff7f.
	ddbtest::poke32(0x80100000, 0x80ff7f81);
	struct { int off, size; bool sign; uint32_t v; } rows[] = {
	    {0, 1, false, 0x81}, {0, 1, true, 0xffffff81}, {1, 1, true, 0x7f},
	    {0, 2, false, 0x7f81}, {2, 2, true, 0xffff80ff}, {1, 3, true, 0xff80ff7f},
	    {0, 4, true, 0x80ff7f81}};
	for (auto &r : rows)
		EXPECT_EQ(static_cast<uint32_t>(db_get_value(0x80100000 + r.off, r.size, r.sign)), r.v)
		    << r.off << "/" << r.size;
	ddbtest::poke32(0x80100004, 0);
	// The low three bytes 44, 33, 22 go to addresses ending in 5, 6 and 7, and the 0x11 is
	// dropped. The bytes on either side must stay 0.
	db_put_value(0x80100005, 3, 0x11223344);
	EXPECT_EQ(ddbtest::peek32(0x80100004), 0x22334400u);
	EXPECT_EQ(ddbtest::memory()[0x80100008], 0u);
}

} // namespace

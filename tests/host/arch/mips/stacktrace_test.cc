// The unwinder over synthetic code and stacks: prologue decoding, the name table, the
// start-up boundary, the frame limit, the loop check and the unaligned-peek end.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "machine/host.h"

#include "machine/stacktrace.h"

using namespace vx;

namespace {
// Words keyed by address. An address never set reads as zero, which is both a NOP and a saved ra
// of 0, so forgotten stack words end a trace instead of crashing it.
std::map<uint32_t, uint32_t> g_mem;
std::string g_out;
int g_nested_traces;

uint32_t load(vaddr_t a)
{
	auto it = g_mem.find((uint32_t)a);
	return it == g_mem.end() ? 0 : it->second;
}

int pr(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	int n = ::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	g_out += buf;
	return n;
}
}

namespace vx {
void logstacktrace(void) { g_nested_traces++; }
}

namespace {

constexpr uint32_t JR_RA = 0x03e00008, NOP = 0, JAL = 0x0c000000, ERET = 0x42000018;
// The mask keeps a negative offset within the 16-bit immediate: addiu_sp(-32) is 0x27bdffe0.
constexpr uint32_t addiu_sp(int n) { return 0x27bd0000 | ((uint32_t)n & 0xffff); }
constexpr uint32_t sw_sp(int rt, int off) { return 0xafa00000 | (uint32_t)rt << 16 | ((uint32_t)off & 0xffff); }
constexpr uint32_t SP = 0x80300000;

class StacktraceTest : public ::testing::Test {
protected:
	struct stacktrace_name names[1] = {{0x80100100, "trap"}};
	// The two addresses bound the code the unwinder accepts: a scan back to the first has reached
	// the start-up code, and the second is already outside.
	struct stacktrace_env env = {load, 0x80100010, 0x80200000, nullptr, 0};

	void SetUp() override
	{
		vxhost::reset();
		g_mem.clear();
		g_out.clear();
		g_nested_traces = 0;
	}
	// A function at `at`, after the end of a previous one, with the given code.
	void function(uint32_t at, std::initializer_list<uint32_t> code)
	{
		// The unwinder finds a function's start by scanning backwards for the previous return. The
		// start lies 8 bytes after jr ra, because the delay slot comes between.
		g_mem[at - 8] = JR_RA;
		g_mem[at - 4] = NOP;
		uint32_t a = at;
		for (uint32_t w : code)
			g_mem[a] = w, a += 4;
	}
	void walk(uint32_t pc, uint32_t sp = SP, uint32_t a0 = 0)
	{
		stacktrace_walk(&env, a0, 0, 0, 0, pc, sp, 0, 0, pr);
	}
};

TEST_F(StacktraceTest, TwoFramesThroughThePrologue)
{
	function(0x80100100, {addiu_sp(-32), sw_sp(31, 28), sw_sp(4, 32), JAL, NOP, NOP, NOP});
	function(0x80100200, {addiu_sp(-24), sw_sp(31, 20), JAL, NOP, NOP, NOP, NOP, NOP, NOP});
	g_mem[SP + 28] = 0x80100214;	/* f1's saved ra: into f2 */
	// a0 is stored at 32(sp), just past f1's own 32 bytes, in the home area its caller provides.
	// f2 saves no a0, so 1111 is printed for it as well.
	g_mem[SP + 32] = 0x1111;	/* f1's saved a0 */
	g_mem[SP + 32 + 20] = 0;	/* f2's saved ra: the end */
	walk(0x80100114);
	EXPECT_EQ(g_out, "80100100+14 (1111,0,0,0) ra 80100214 sz 32\n"
	    "80100200+14 (1111,0,0,0) ra 0 sz 24\n");	/* arguments carry on */
}

TEST_F(StacktraceTest, NameTableAndEretBoundary)
{
	env.names = names;
	env.nnames = 1;
	function(0x80100100, {addiu_sp(-8), NOP, NOP});
	walk(0x80100108);
	EXPECT_EQ(g_out, "trap+8 (0,0,0,0) ra 0 sz 8\n");

	g_out.clear();
	g_mem[0x80100400] = ERET;		/* an exception entry ends at eret */
	// eret has no delay slot, so the function starts at the very next word.
	g_mem[0x80100404] = addiu_sp(-16);
	walk(0x8010040c);
	EXPECT_EQ(g_out, "80100404+8 (0,0,0,0) ra 0 sz 16\n");
}

TEST_F(StacktraceTest, LeafEndsTheTrace)
{
	constexpr uint32_t ADDU = 0x00851021;	/* addu v0, a0, a1 */
	// With no stack adjustment and no stored ra there is no caller to find, so the size and ra
	// print as 0.
	function(0x80100100, {ADDU, ADDU, ADDU});
	walk(0x80100108, SP, 7);
	EXPECT_EQ(g_out, "80100100+8 (7,0,0,0) ra 0 sz 0\n");
}

TEST_F(StacktraceTest, ScanReachingTheStartupCodeIsUserLevel)
{
	g_mem[0x80100020] = NOP;
	walk(0x80100030);
	EXPECT_EQ(g_out, "User-level: curlwp NULL\n");
}

TEST_F(StacktraceTest, FrameLimitAndLoop)
{
	function(0x80100100, {addiu_sp(-8), sw_sp(31, 4), NOP, NOP});
	// Stack for 120 frames of 8 bytes, more than the limit, so the count ends the walk and not a
	// zero ra.
	for (uint32_t a = SP; a < SP + 8 * 120; a += 4)
		g_mem[a] = 0x8010010c;		/* every frame returns to the same place */
	walk(0x8010010c);
	size_t lines = 0;
	for (char c : g_out)
		lines += c == '\n';
	// 101 frame lines, plus the two newlines around the message.
	EXPECT_EQ(lines, 101u + 2);
	EXPECT_NE(g_out.find("\nstackframe count exceeded\n"), std::string::npos);

	g_out.clear();
	g_mem.clear();
	// Without a stack adjustment sp stays put, so the same PC means the same frame again. Above,
	// sp moved by 8 each time and the repeated PC was no loop.
	function(0x80100100, {sw_sp(31, 4), NOP, NOP});
	g_mem[SP + 4] = 0x80100108;
	walk(0x80100108);
	EXPECT_EQ(g_out, "80100100+8 (0,0,0,0) ra 80100108 sz 0\nstacktrace: loop!\n");
}

TEST_F(StacktraceTest, UnalignedPrologueStoreEndsTheTrace)
{
	// The odd offset makes the saved ra's address 0x80300002, which the peek rejects before any
	// frame line is printed.
	function(0x80100100, {addiu_sp(-16), sw_sp(31, 2), NOP, NOP});
	walk(0x8010010c);
	EXPECT_EQ(g_out, "");
	EXPECT_EQ(vxhost::console(), "kdbpeek: unaligned address 80300002\n");
	EXPECT_EQ(g_nested_traces, 0);
}

TEST_F(StacktraceTest, RegistersOutsideTheKernel)
{
	walk(0x80100100, 0x00400000);
	EXPECT_EQ(g_out, "SP 0x400000: not in kernel\n");
	g_out.clear();
	// The end address is exclusive, so a PC equal to it is refused.
	walk(0x80200000);
	EXPECT_EQ(g_out, "PC 0x80200000: not in kernel space\n");
}

} // namespace

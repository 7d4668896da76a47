// The FPU's arithmetic against IEEE 754 results: golden bit patterns for the four
// rounding modes, the cause/flag/enable bits, what the hardware leaves to software, the
// two register models, the condition codes with branches and conditional moves.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "ram_bus.h"

using namespace sim;

namespace {

// Instruction words.
constexpr unsigned S = 16, D = 17, W = 20, L = 21;
uint32_t fop(unsigned fmt, unsigned ft, unsigned fs, unsigned fd, unsigned fn)
{
	return 0x44000000u | fmt << 21 | ft << 16 | fs << 11 | fd << 6 | fn;
}
uint32_t mtc1(unsigned rt, unsigned fs) { return 0x44800000u | rt << 16 | fs << 11; }
uint32_t dmtc1(unsigned rt, unsigned fs) { return 0x44a00000u | rt << 16 | fs << 11; }
uint32_t mfc1(unsigned rt, unsigned fs) { return 0x44000000u | rt << 16 | fs << 11; }
uint32_t ctc1(unsigned rt) { return 0x44c00000u | rt << 16 | 31 << 11; }
uint32_t cop1x(unsigned fr, unsigned ft, unsigned fs, unsigned fd, unsigned fn)
{
	return 0x4c000000u | fr << 21 | ft << 16 | fs << 11 | fd << 6 | fn;
}
uint32_t bc1(unsigned cc, bool likely, bool t, int16_t off)
{
	return 0x45000000u | cc << 18 | (likely ? 1u : 0u) << 17 | (t ? 1u : 0u) << 16 | (uint16_t)off;
}
uint32_t addiu(unsigned rt, unsigned rs, int16_t imm) { return 0x24000000u | rs << 21 | rt << 16 | (uint16_t)imm; }

constexpr uint32_t CODE = 0x80001000u, VECTOR = 0x80000180u;
constexpr uint32_t CAUSE_MASK = 0x3f000, FLAG_MASK = 0x7c;
constexpr uint32_t E_I = 0x1, E_U = 0x2, E_O = 0x4, E_Z = 0x8, E_V = 0x10, E_E = 0x20;

class FpuTest : public testing::Test {
protected:
	FpuTest() : cpu(bus, clock) {}

	// Runs `code` from CODE in kernel mode with CU1 (and FR when `fr`), the FCSR set to
	// `fcsr` first. Returns true when it trapped to the general vector.
	bool run(std::vector<uint32_t> code, uint32_t fcsr, bool fr = true)
	{
		code.insert(code.begin(), ctc1(7));
		cpu.r[7] = fcsr;
		std::memcpy(bus.mem.data() + (CODE & 0x1fffffff), code.data(), 4 * code.size());
		cpu.cp0_write(CP0_STATUS, ST_CU1 | (fr ? ST_FR : 0));
		cpu.set_pc(CODE);
		cpu.run(cpu.instructions() + code.size());
		return cpu.pc() == VECTOR;
	}
	// One two-operand operation on f2, f4 into f6 (f6 holding a marker first).
	struct Out {
		uint64_t value;
		uint32_t fcsr;
		bool trapped;
	};
	Out op2(uint32_t word, uint64_t a, uint64_t b, uint32_t fcsr, uint64_t marker = 0x5a5a5a5a5a5a5a5aull)
	{
		cpu.r[8] = a;
		cpu.r[9] = b;
		cpu.r[10] = marker;
		bool t = run({dmtc1(8, 2), dmtc1(9, 4), dmtc1(10, 6), word}, fcsr);
		return Out{cpu.fpr(6), cpu.fcr31(), t};
	}
	uint32_t exc_code() const { return (cpu.cause() >> 2) & 31; }

	RamBus bus;
	Clock clock;
	Cpu cpu;
};

struct Golden {
	const char *what;
	uint32_t word;		// operands in f2 (fs), f4 (ft); result in f6
	uint64_t a, b;
	uint64_t want[4];	// by rounding mode: nearest, zero, +inf, -inf
	uint32_t exc;		// cause bits (I U O Z V E as in the FCSR), the same in every mode
};

const Golden kGolden[] = {
	{"add.s tie to even", fop(S, 4, 2, 6, 0), 0x3f800000, 0x33800000,
	 {0x3f800000, 0x3f800000, 0x3f800001, 0x3f800000}, E_I},
	{"div.s 1/3", fop(S, 4, 2, 6, 3), 0x3f800000, 0x40400000,
	 {0x3eaaaaab, 0x3eaaaaaa, 0x3eaaaaab, 0x3eaaaaaa}, E_I},
	{"div.s -1/3", fop(S, 4, 2, 6, 3), 0xbf800000, 0x40400000,
	 {0xbeaaaaab, 0xbeaaaaaa, 0xbeaaaaaa, 0xbeaaaaab}, E_I},
	{"sub.s exact", fop(S, 4, 2, 6, 1), 0x40400000, 0x3f800000,
	 {0x40000000, 0x40000000, 0x40000000, 0x40000000}, 0},
	{"mul.s overflow", fop(S, 4, 2, 6, 2), 0x7f7fffff, 0x40000000,
	 {0x7f800000, 0x7f7fffff, 0x7f800000, 0x7f7fffff}, E_O | E_I},
	{"mul.s negative overflow", fop(S, 4, 2, 6, 2), 0xff7fffff, 0x40000000,
	 {0xff800000, 0xff7fffff, 0xff7fffff, 0xff800000}, E_O | E_I},
	{"div.s by zero", fop(S, 4, 2, 6, 3), 0xbf800000, 0x00000000,
	 {0xff800000, 0xff800000, 0xff800000, 0xff800000}, E_Z},
	{"sub.s inf - inf", fop(S, 4, 2, 6, 1), 0x7f800000, 0x7f800000,
	 {0x7fbfffff, 0x7fbfffff, 0x7fbfffff, 0x7fbfffff}, E_V},
	{"div.s 0/0", fop(S, 4, 2, 6, 3), 0x00000000, 0x80000000,
	 {0x7fbfffff, 0x7fbfffff, 0x7fbfffff, 0x7fbfffff}, E_V},
	{"sqrt.s 2", fop(S, 0, 2, 6, 4), 0x40000000, 0,
	 {0x3fb504f3, 0x3fb504f3, 0x3fb504f4, 0x3fb504f3}, E_I},
	{"sqrt.s -1", fop(S, 0, 2, 6, 4), 0xbf800000, 0,
	 {0x7fbfffff, 0x7fbfffff, 0x7fbfffff, 0x7fbfffff}, E_V},
	{"recip.s 4", fop(S, 0, 2, 6, 21), 0x40800000, 0,
	 {0x3e800000, 0x3e800000, 0x3e800000, 0x3e800000}, 0},
	{"rsqrt.s 4", fop(S, 0, 2, 6, 22), 0x40800000, 0,
	 {0x3f000000, 0x3f000000, 0x3f000000, 0x3f000000}, 0},
	{"abs.s", fop(S, 0, 2, 6, 5), 0xc0490fdb, 0, {0x40490fdb, 0x40490fdb, 0x40490fdb, 0x40490fdb}, 0},
	{"neg.s", fop(S, 0, 2, 6, 7), 0x40490fdb, 0, {0xc0490fdb, 0xc0490fdb, 0xc0490fdb, 0xc0490fdb}, 0},
	{"neg.s zero", fop(S, 0, 2, 6, 7), 0, 0, {0x80000000, 0x80000000, 0x80000000, 0x80000000}, 0},
	{"add.s quiet NaN propagates", fop(S, 4, 2, 6, 0), 0x3f800000, 0x7f800001,
	 {0x7f800001, 0x7f800001, 0x7f800001, 0x7f800001}, 0},
	{"add.d 0.1 + 0.2 (a tie)", fop(D, 4, 2, 6, 0), 0x3fb999999999999aull, 0x3fc999999999999aull,
	 {0x3fd3333333333334ull, 0x3fd3333333333333ull, 0x3fd3333333333334ull, 0x3fd3333333333333ull}, E_I},
	{"div.d 1/3", fop(D, 4, 2, 6, 3), 0x3ff0000000000000ull, 0x4008000000000000ull,
	 {0x3fd5555555555555ull, 0x3fd5555555555555ull, 0x3fd5555555555556ull, 0x3fd5555555555555ull}, E_I},
	{"mul.d overflow", fop(D, 4, 2, 6, 2), 0x7fefffffffffffffull, 0x4000000000000000ull,
	 {0x7ff0000000000000ull, 0x7fefffffffffffffull, 0x7ff0000000000000ull, 0x7fefffffffffffffull}, E_O | E_I},
	{"sub.d inf - inf", fop(D, 4, 2, 6, 1), 0x7ff0000000000000ull, 0x7ff0000000000000ull,
	 {0x7ff7ffffffffffffull, 0x7ff7ffffffffffffull, 0x7ff7ffffffffffffull, 0x7ff7ffffffffffffull}, E_V},
	{"sqrt.d 2", fop(D, 0, 2, 6, 4), 0x4000000000000000ull, 0,
	 {0x3ff6a09e667f3bcdull, 0x3ff6a09e667f3bccull, 0x3ff6a09e667f3bcdull, 0x3ff6a09e667f3bccull}, E_I},
	// Conversions.
	{"cvt.w.s 2.5", fop(S, 0, 2, 6, 36), 0x40200000, 0, {2, 2, 3, 2}, E_I},
	{"cvt.w.s -2.5", fop(S, 0, 2, 6, 36), 0xc0200000, 0,
	 {0xfffffffe, 0xfffffffe, 0xfffffffe, 0xfffffffd}, E_I},
	{"cvt.w.s -2^31 exact", fop(S, 0, 2, 6, 36), 0xcf000000, 0,
	 {0x80000000, 0x80000000, 0x80000000, 0x80000000}, 0},
	{"round.w.s 3.5", fop(S, 0, 2, 6, 12), 0x40600000, 0, {4, 4, 4, 4}, E_I},
	{"round.w.s 2.5 to even", fop(S, 0, 2, 6, 12), 0x40200000, 0, {2, 2, 2, 2}, E_I},
	{"trunc.w.s -3.5", fop(S, 0, 2, 6, 13), 0xc0600000, 0,
	 {0xfffffffd, 0xfffffffd, 0xfffffffd, 0xfffffffd}, E_I},
	{"ceil.w.d 3.2", fop(D, 0, 2, 6, 14), 0x400999999999999aull, 0, {4, 4, 4, 4}, E_I},
	{"floor.w.d -3.2", fop(D, 0, 2, 6, 15), 0xc00999999999999aull, 0,
	 {0xfffffffc, 0xfffffffc, 0xfffffffc, 0xfffffffc}, E_I},
	{"cvt.l.d 2^62", fop(D, 0, 2, 6, 37), 0x43d0000000000000ull, 0,
	 {1ull << 62, 1ull << 62, 1ull << 62, 1ull << 62}, 0},
	{"trunc.l.d -2^40 - 0.5", fop(D, 0, 2, 6, 9), 0xc270000000000800ull, 0,
	 {0xffffff0000000000ull, 0xffffff0000000000ull, 0xffffff0000000000ull, 0xffffff0000000000ull}, E_I},
	{"floor.l.s -1.5", fop(S, 0, 2, 6, 11), 0xbfc00000, 0,
	 {0xfffffffffffffffeull, 0xfffffffffffffffeull, 0xfffffffffffffffeull, 0xfffffffffffffffeull}, E_I},
	{"cvt.s.d 1/3", fop(D, 0, 2, 6, 32), 0x3fd5555555555555ull, 0,
	 {0x3eaaaaab, 0x3eaaaaaa, 0x3eaaaaab, 0x3eaaaaaa}, E_I},
	{"cvt.s.d overflow", fop(D, 0, 2, 6, 32), 0x7e37e43c8800759cull, 0,
	 {0x7f800000, 0x7f7fffff, 0x7f800000, 0x7f7fffff}, E_O | E_I},
	{"cvt.d.s 0.1f exact", fop(S, 0, 2, 6, 33), 0x3dcccccd, 0,
	 {0x3fb99999a0000000ull, 0x3fb99999a0000000ull, 0x3fb99999a0000000ull, 0x3fb99999a0000000ull}, 0},
	{"cvt.s.w 2^24 + 1", fop(W, 0, 2, 6, 32), 16777217, 0,
	 {0x4b800000, 0x4b800000, 0x4b800001, 0x4b800000}, E_I},
	{"cvt.d.w -1", fop(W, 0, 2, 6, 33), 0xffffffff, 0,
	 {0xbff0000000000000ull, 0xbff0000000000000ull, 0xbff0000000000000ull, 0xbff0000000000000ull}, 0},
	{"cvt.d.l 2^53 + 1", fop(L, 0, 2, 6, 33), (1ull << 53) + 1, 0,
	 {0x4340000000000000ull, 0x4340000000000000ull, 0x4340000000000001ull, 0x4340000000000000ull}, E_I},
	{"cvt.s.l -(2^24 + 1)", fop(L, 0, 2, 6, 32), (uint64_t)-(int64_t)16777217, 0,
	 {0xcb800000, 0xcb800000, 0xcb800000, 0xcb800001}, E_I},
	// What the hardware leaves to software (FS clear): the destination keeps its marker.
	{"add.s denormal operand", fop(S, 4, 2, 6, 0), 0x00000001, 0x3f800000, {}, E_E},
	{"mul.s denormal result", fop(S, 4, 2, 6, 2), 0x0d800000, 0x30800000, {}, E_E},
	{"add.d denormal operand", fop(D, 4, 2, 6, 0), 1, 0x3ff0000000000000ull, {}, E_E},
	{"add.s signalling NaN", fop(S, 4, 2, 6, 0), 0x7fc00000, 0x3f800000, {}, E_E},
	{"sqrt.d signalling NaN", fop(D, 0, 2, 6, 4), 0x7ff8000000000000ull, 0, {}, E_E},
	{"cvt.w.s 2^31 overflows", fop(S, 0, 2, 6, 36), 0x4f000000, 0, {}, E_E},
	{"trunc.w.d NaN", fop(D, 0, 2, 6, 13), 0x7ff0000000000001ull, 0, {}, E_E},
	{"cvt.l.s infinity", fop(S, 0, 2, 6, 37), 0xff800000, 0, {}, E_E},
	{"cvt.d.s denormal", fop(S, 0, 2, 6, 33), 0x80000001, 0, {}, E_E},
};

} // namespace

TEST_F(FpuTest, GoldenResultsInEveryRoundingMode)
{
	for (const Golden &g : kGolden) {
		for (uint32_t rm = 0; rm < 4; rm++) {
			SCOPED_TRACE(std::string(g.what) + " mode " + std::to_string(rm));
			const uint64_t marker = 0x5a5a5a5a5a5a5a5aull;
			Out o = op2(g.word, g.a, g.b, rm, marker);
			unsigned fn = g.word & 63, fmt = (g.word >> 21) & 31;
			// Which width the result has: singles and words fill the low half only.
			bool narrow = (fn == 32 || fn == 36 || (fn >= 12 && fn <= 15)) ||
				      (fmt == S && fn != 33 && fn != 37 && !(fn >= 8 && fn <= 11));
			if (g.exc & E_E) {
				EXPECT_TRUE(o.trapped);
				EXPECT_EQ(exc_code(), 15u);
				EXPECT_EQ(o.fcsr & CAUSE_MASK, 0x20000u);
				EXPECT_EQ(o.fcsr & FLAG_MASK, 0u);
				EXPECT_EQ(o.value, marker);
				continue;
			}
			EXPECT_FALSE(o.trapped);
			uint64_t got = narrow ? (o.value & 0xffffffffull) : o.value;
			EXPECT_EQ(got, g.want[rm]);
			if (narrow)
				EXPECT_EQ(o.value >> 32, marker >> 32);	// the upper half is kept
			EXPECT_EQ((o.fcsr & CAUSE_MASK) >> 12, g.exc);
			EXPECT_EQ((o.fcsr & FLAG_MASK) >> 2, g.exc & 0x1f);
		}
	}
}

TEST_F(FpuTest, EnabledExceptionsTrapAndLeaveTheDestination)
{
	struct Case {
		const char *what;
		uint32_t word;
		uint64_t a, b;
		uint32_t enable, cause;
	} cases[] = {
		{"inexact", fop(S, 4, 2, 6, 3), 0x3f800000, 0x40400000, 0x80, 0x1000},
		{"divide by zero", fop(D, 4, 2, 6, 3), 0x3ff0000000000000ull, 0, 0x400, 0x8000},
		{"invalid", fop(S, 4, 2, 6, 1), 0x7f800000, 0x7f800000, 0x800, 0x10000},
		{"overflow", fop(S, 4, 2, 6, 2), 0x7f7fffff, 0x40000000, 0x200, 0x5000},
		{"underflow", fop(S, 4, 2, 6, 2), 0x0d800000, 0x30800000, 0x100, 0x2000},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// A flag left from before stays; the new exception's flag is not added.
		Out o = op2(c.word, c.a, c.b, c.enable | 0x4, 0x1234);
		EXPECT_TRUE(o.trapped);
		EXPECT_EQ(exc_code(), 15u);
		EXPECT_EQ(o.fcsr & CAUSE_MASK, c.cause);
		EXPECT_EQ(o.fcsr & FLAG_MASK, 0x4u);
		EXPECT_EQ(o.value, 0x1234u);
	}
	// Not enabled: the same operation completes and sets cause and flag.
	Out o = op2(fop(D, 4, 2, 6, 3), 0x3ff0000000000000ull, 0, 0x80);
	EXPECT_FALSE(o.trapped);
	EXPECT_EQ(o.value, 0x7ff0000000000000ull);
	EXPECT_EQ(o.fcsr & (CAUSE_MASK | FLAG_MASK), 0x8000u | 0x20u);
}

TEST_F(FpuTest, FlushToZero)
{
	const uint32_t FS = 1u << 24;
	// A tiny result becomes a zero of its sign with underflow and inexact.
	Out o = op2(fop(S, 4, 2, 6, 2), 0x8d800000, 0x30800000, FS);
	EXPECT_FALSE(o.trapped);
	EXPECT_EQ(o.value & 0xffffffffu, 0x80000000u);
	EXPECT_EQ((o.fcsr & CAUSE_MASK) >> 12, E_U | E_I);
	// A denormal operand reads as zero.
	o = op2(fop(D, 4, 2, 6, 0), 1, 0x3ff0000000000000ull, FS);
	EXPECT_FALSE(o.trapped);
	EXPECT_EQ(o.value, 0x3ff0000000000000ull);
	EXPECT_EQ(o.fcsr & CAUSE_MASK, 0u);
}

TEST_F(FpuTest, MultiplyAddRoundsTheProduct)
{
	// (1 + 2^-12)^2 rounds to 1 + 2^-11 before the subtraction, so MSUB gives 0
	// where a fused operation would give 2^-24.
	cpu.r[8] = 0x3f800800;
	cpu.r[9] = 0x3f801000;
	cpu.r[10] = 0x40000000;
	cpu.r[11] = 0x40400000;
	cpu.r[12] = 0x3f800000;
	run({mtc1(8, 2), mtc1(9, 4), cop1x(4, 2, 2, 6, 0x28),	// msub.s f6 = f2*f2 - f4
	     mtc1(10, 8), mtc1(11, 10), mtc1(12, 12),
	     cop1x(12, 10, 8, 14, 0x20),			// madd.s f14 = 2*3 + 1
	     cop1x(12, 10, 8, 16, 0x30),			// nmadd.s f16 = -(2*3 + 1)
	     cop1x(12, 10, 8, 18, 0x38)},			// nmsub.s f18 = -(2*3 - 1)
	    0);
	EXPECT_EQ((uint32_t)cpu.fpr(6), 0u);
	EXPECT_EQ((uint32_t)cpu.fpr(14), 0x40e00000u);
	EXPECT_EQ((uint32_t)cpu.fpr(16), 0xc0e00000u);
	EXPECT_EQ((uint32_t)cpu.fpr(18), 0xc0a00000u);
	// madd.d
	cpu.r[8] = 0x4000000000000000ull;
	cpu.r[9] = 0x3ff8000000000000ull;
	run({dmtc1(8, 2), dmtc1(9, 4), cop1x(4, 4, 2, 6, 0x21)}, 0);	// 2*1.5 + 1.5
	EXPECT_EQ(cpu.fpr(6), 0x4012000000000000ull);
}

TEST_F(FpuTest, PairedRegistersWithFrClear)
{
	// Doubles live in even/odd pairs, low word in the even register; an odd register
	// number in a double operation names the pair below it.
	cpu.r[8] = 0x00000000;		// 1.5 = 0x3ff8000000000000
	cpu.r[9] = 0x3ff80000;
	run({mtc1(8, 0), mtc1(9, 1), fop(D, 1, 1, 2, 0),	// add.d f2, f1, f1 = f0 + f0
	     mfc1(10, 2), mfc1(11, 3)}, 0, false);
	EXPECT_EQ((uint32_t)cpu.r[10], 0u);
	EXPECT_EQ((uint32_t)cpu.r[11], 0x40080000u);		// 3.0
	// Singles in odd registers are the upper halves.
	cpu.r[8] = 0x40000000;
	run({mtc1(8, 5), fop(S, 5, 5, 7, 2), mfc1(12, 7)}, 0, false);	// mul.s f7 = f5 * f5
	EXPECT_EQ((uint32_t)cpu.r[12], 0x40800000u);
	EXPECT_EQ(cpu.fpr(6) >> 32, 0x40800000u);
}

TEST_F(FpuTest, CompareConditionsAndCodes)
{
	const uint32_t one = 0x3f800000, two = 0x40000000, qnan = 0x7f800001;
	struct Case {
		uint64_t a, b;
		bool want[16];
	} cases[] = {
		//      f   un  eq  ueq olt ult ole ule sf ngle seq ngl lt nge le ngt
		{one, two, {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}},
		{two, one, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
		{one, one, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}},
		{0x80000000, 0, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}},	// -0 == +0
		{qnan, one, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
	};
	for (const Case &c : cases)
		for (unsigned cond = 0; cond < 16; cond++) {
			for (unsigned cc : {0u, 5u}) {
				SCOPED_TRACE("cond " + std::to_string(cond) + " cc " + std::to_string(cc));
				uint32_t bit = cc ? 1u << (24 + cc) : 1u << 23;
				// Start with the code set the other way round from the expectation.
				uint32_t start = c.want[cond] ? 0 : bit;
				Out o = op2(fop(S, 4, 2, cc << 2, 48 + cond), c.a, c.b, start);
				EXPECT_FALSE(o.trapped);
				EXPECT_EQ((o.fcsr & bit) != 0, c.want[cond]);
				bool unordered = c.a == qnan;
				uint32_t v = unordered && cond >= 8 ? 0x10000u : 0;
				EXPECT_EQ(o.fcsr & CAUSE_MASK, v);
			}
		}
	// A signalling compare of an unordered pair traps when invalid is enabled, the code untouched.
	Out o = op2(fop(D, 4, 2, 0, 58), 0x7ff0000000000001ull, 0, 0x800);	// c.seq.d
	EXPECT_TRUE(o.trapped);
	EXPECT_EQ(o.fcsr & (CAUSE_MASK | (1u << 23)), 0x10000u);
	// A signalling NaN is left to software.
	o = op2(fop(S, 4, 2, 0, 50), 0x7fc00000, 0, 0);
	EXPECT_TRUE(o.trapped);
	EXPECT_EQ(o.fcsr & CAUSE_MASK, 0x20000u);
}

TEST_F(FpuTest, BranchesAndMovesOnConditionCodes)
{
	// c.lt.s cc3 = (1 < 2); bc1t cc3 skips the addiu; bc1f cc3 falls through; movt.s and
	// movf.s on cc3 and the integer movt on cc3.
	cpu.r[8] = 0x3f800000;
	cpu.r[9] = 0x40000000;
	cpu.r[2] = 0;
	cpu.r[3] = 0;
	cpu.r[4] = 77;
	std::vector<uint32_t> code = {
		mtc1(8, 2), mtc1(9, 4), mtc1(0, 6), mtc1(0, 8),
		fop(S, 4, 2, 3 << 2, 60),		// c.lt.s $fcc3, f2, f4
		bc1(3, false, true, 2),			// bc1t $fcc3, +2
		0,					// delay slot
		addiu(2, 2, 1),				// skipped
		bc1(3, false, false, 2),		// bc1f $fcc3: not taken
		0,
		addiu(3, 3, 1),				// runs
		bc1(3, true, false, 2),			// bc1fl: not taken, the slot is nullified
		addiu(3, 3, 10),			// nullified
		fop(S, (3 << 2) | 1, 2, 6, 17),		// movt.s f6, f2, $fcc3: moves
		fop(S, (3 << 2) | 0, 2, 8, 17),		// movf.s f8, f2, $fcc3: does not
		(4u << 21) | ((3u << 2 | 1) << 16) | (5u << 11) | 1,	// movt $5, $4, $fcc3
	};
	run(code, 0);
	EXPECT_EQ(cpu.r[2], 0u);
	EXPECT_EQ(cpu.r[3], 1u);
	EXPECT_EQ((uint32_t)cpu.fpr(6), 0x3f800000u);
	EXPECT_EQ((uint32_t)cpu.fpr(8), 0u);
	EXPECT_EQ(cpu.r[5], 77u);
	EXPECT_FALSE(cpu.fcr31() & (1u << 23));		// cc0 untouched
}

TEST_F(FpuTest, EncodingsThatDoNotExistAreReserved)
{
	const uint32_t words[] = {
		fop(W, 4, 2, 6, 0),	// add.w
		fop(S, 0, 2, 6, 32),	// cvt.s.s
		fop(D, 0, 2, 6, 33),	// cvt.d.d
		fop(S, 0, 2, 6, 16),	// function 16
		fop(22, 4, 2, 6, 0),	// format 22
		fop(S, 4, 2, 6, 4),	// sqrt.s with an ft field
		fop(S, 4, 2, 1, 50),	// c.eq.s with fd bits 0-1 set
		cop1x(4, 2, 2, 6, 0x22),	// madd with format 2
		cop1x(4, 2, 2, 6, 0x10),	// function 0x10
	};
	for (uint32_t w : words) {
		SCOPED_TRACE(w);
		op2(w, 0x3f800000, 0x3f800000, 0);
		EXPECT_EQ(exc_code(), (unsigned)EXC_RI);
	}
}

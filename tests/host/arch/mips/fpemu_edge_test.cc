// The emulator core's rules where the host cannot be the oracle: NaN results in this
// unit's convention (a set fraction top bit signals), enabled exceptions and what they
// leave in the destination, the to-word rules, compares and the SIGFPE code table.
#include <gtest/gtest.h>

#include <cstring>

#include "kern/signal.h"
#include "machine/fpemu.h"

namespace {

using vx::fpemu_state;

constexpr uint32_t S = 16, D = 17, W = 20;
constexpr uint64_t KEEP = 0xdeadbeefdeadbeefull;	// the destination before the operation
enum { DONE = vx::FPEMU_DONE, FPE = vx::FPEMU_SIGFPE, ILL = vx::FPEMU_SIGILL };

// FCSR pieces by exception: cause | flag.
constexpr uint32_t cI = 0x1000 | 0x4, cU = 0x2000 | 0x8, cO = 0x4000 | 0x10, cZ = 0x8000 | 0x20,
		   cV = 0x10000 | 0x40;
constexpr uint32_t eI = 0x80, eU = 0x100, eO = 0x200, eZ = 0x400, eV = 0x800;
constexpr uint32_t RN = 0, RZ = 1, RP = 2, RM = 3;

struct Row {
	const char *what;
	uint32_t fmt, func;
	uint64_t a, b;
	uint32_t fcsr_in;
	int outcome;
	uint64_t result;	// KEEP: unchanged
	uint32_t fcsr_out;
};

// Single values.
constexpr uint64_t ONE_S = 0x3f800000, ZERO_S = 0, SNAN_S = 0x7fc00000, QNAN_S = 0x7f800005,
		   QNAN2_S = 0x7f800009, BIG_S = 0x7f000000 /* 2^127 */, NBIG_S = 0xff000000,
		   TINY70 = 0x1c800000 /* 2^-70 */, TINY70P = 0x1c800001, TINY100 = 0x0d800000,
		   NTINY100 = 0x8d800000, E9_S = 0x4f32d05e /* 3e9 */, NE9_S = 0xcf32d05e,
		   QUARTER_S = 0x3e800000, NQUARTER_S = 0xbe800000, MIN31_S = 0xcf000000, DEN_S = 1,
		   INF_S = 0x7f800000, FOUR_S = 0x40800000, NONE_S = 0xbf800000;
constexpr uint64_t ONE_D = 0x3ff0000000000000ull, QNAN_D = 0x7ff0000000000123ull,
		   SNAN_D = 0x7ff8000000000000ull, DEN_D = 0x0000000000000003ull;

const Row rows[] = {
	// NaNs: a signalling one is invalid; a quiet one is the result, fs before ft.
	{ "add.s sNaN", S, 0, SNAN_S, ONE_S, 0, DONE, 0x7fbfffff, cV },
	{ "add.s sNaN, V enabled", S, 0, SNAN_S, ONE_S, eV, FPE, KEEP, eV | cV },
	{ "add.d qNaN + 1", D, 0, QNAN_D, ONE_D, 0, DONE, QNAN_D, 0 },
	{ "add.d sNaN", D, 0, SNAN_D, ONE_D, 0, DONE, 0x7ff7ffffffffffffull, cV },
	{ "mul.s qNaN fs before ft", S, 2, QNAN_S, QNAN2_S, 0, DONE, QNAN_S, 0 },
	{ "mul.s qNaN in ft", S, 2, ONE_S, QNAN2_S, 0, DONE, QNAN2_S, 0 },
	{ "sub.s qNaN, sNaN", S, 1, QNAN_S, SNAN_S, 0, DONE, 0x7fbfffff, cV },
	{ "mov.s sNaN", S, 6, SNAN_S, 0, 0, DONE, 0x7fbfffff, cV },
	{ "neg.s qNaN", S, 7, QNAN_S, 0, 0, DONE, QNAN_S | 0x80000000u, 0 },
	{ "sub.s inf - inf", S, 1, INF_S, INF_S, 0, DONE, 0x7fbfffff, cV },
	// Divide by zero.
	{ "div.s 1/0, Z enabled", S, 3, ONE_S, ZERO_S, eZ, FPE, KEEP, eZ | cZ },
	{ "div.s 1/0", S, 3, ONE_S, ZERO_S, 0, DONE, INF_S, cZ },
	{ "div.s -1/0", S, 3, NONE_S, ZERO_S, 0, DONE, 0xff800000, cZ },
	{ "div.s 0/0", S, 3, ZERO_S, ZERO_S, 0, DONE, 0x7fbfffff, cV },
	// Overflow by mode; with O enabled the exponent is 192 down.
	{ "mul.s overflow RN", S, 2, BIG_S, BIG_S, RN, DONE, INF_S, RN | cO | cI },
	{ "mul.s overflow RZ", S, 2, BIG_S, BIG_S, RZ, DONE, 0x7f7fffff, RZ | cO | cI },
	{ "mul.s overflow RP", S, 2, BIG_S, BIG_S, RP, DONE, INF_S, RP | cO | cI },
	{ "mul.s overflow RM", S, 2, BIG_S, BIG_S, RM, DONE, 0x7f7fffff, RM | cO | cI },
	{ "mul.s -overflow RP", S, 2, NBIG_S, BIG_S, RP, DONE, 0xff7fffff, RP | cO | cI },
	{ "mul.s -overflow RM", S, 2, NBIG_S, BIG_S, RM, DONE, 0xff800000, RM | cO | cI },
	{ "mul.s overflow, O enabled", S, 2, BIG_S, BIG_S, eO, FPE, 0x5e800000, eO | cO | cI },
	{ "mul.s overflow, I enabled", S, 2, BIG_S, BIG_S, eI, FPE, KEEP, eI | cO | cI },
	// Underflow: only when bits are lost; denormalised with a sticky bit.
	{ "mul.s exact denormal", S, 2, TINY70, TINY70, 0, DONE, 0x200, 0 },
	{ "mul.s lossy denormal", S, 2, TINY70P, TINY70, 0, DONE, 0x200, cU | cI },
	{ "mul.s lossy denormal RP", S, 2, TINY70P, TINY70, RP, DONE, 0x201, RP | cU | cI },
	{ "mul.s lossy, U enabled", S, 2, TINY70P, TINY70, eU, FPE, 0x59800001, eU | cU | cI },
	{ "mul.s exact denormal, U enabled", S, 2, TINY70, TINY70, eU, DONE, 0x200, eU },
	{ "mul.s shifted out RN", S, 2, TINY100, TINY100, RN, DONE, 0, RN | cU | cI },
	{ "mul.s shifted out RP", S, 2, TINY100, TINY100, RP, DONE, 1, RP | cU | cI },
	{ "mul.s shifted out RM", S, 2, TINY100, TINY100, RM, DONE, 0, RM | cU | cI },
	{ "mul.s -shifted out RM", S, 2, NTINY100, TINY100, RM, DONE, 0x80000001, RM | cU | cI },
	{ "mul.s -shifted out RZ", S, 2, NTINY100, TINY100, RZ, DONE, 0x80000000, RZ | cU | cI },
	// Conversions to word.
	{ "cvt.w.s 3e9", S, 36, E9_S, 0, 0, DONE, 0x7fffffff, cO | cV },
	{ "cvt.w.s -3e9", S, 36, NE9_S, 0, 0, DONE, 0x80000000, cO | cV },
	{ "cvt.w.s 3e9, I enabled", S, 36, E9_S, 0, eI, FPE, KEEP, eI | cO | cI },
	{ "cvt.w.s 3e9, O enabled", S, 36, E9_S, 0, eO, FPE, KEEP, eO | cO },
	{ "cvt.w.s 3e9, V enabled", S, 36, E9_S, 0, eV, FPE, KEEP, eV | cO | cV },
	{ "cvt.w.s inf", S, 36, INF_S, 0, 0, DONE, 0x7fffffff, cO | cV },
	{ "cvt.w.s -2^31", S, 36, MIN31_S, 0, 0, DONE, 0x80000000, 0 },
	{ "cvt.w.s qNaN", S, 36, QNAN_S, 0, 0, DONE, 0x7fffffff, cV },
	{ "cvt.w.s -qNaN", S, 36, QNAN_S | 0x80000000u, 0, 0, DONE, 0x80000000, cV },
	{ "cvt.w.s -sNaN", S, 36, SNAN_S | 0x80000000u, 0, 0, DONE, 0x80000000, cV },
	{ "cvt.w.s 0.25 RN", S, 36, QUARTER_S, 0, RN, DONE, 0, RN | cI },
	{ "cvt.w.s 0.25 RP (inexact)", S, 36, QUARTER_S, 0, RP, DONE, 1, RP | cI },
	{ "cvt.w.s -0.25 RM (inexact)", S, 36, NQUARTER_S, 0, RM, DONE, 0xffffffff, RM | cI },
	{ "cvt.w.s 0.25 RP, I enabled", S, 36, QUARTER_S, 0, RP | eI, FPE, KEEP, RP | eI | cI },
	{ "cvt.w.s denormal", S, 36, DEN_S, 0, 0, DONE, 0, cI },
	{ "cvt.w.s denormal RP", S, 36, DEN_S, 0, RP, DONE, 1, RP | cI },
	{ "cvt.w.s 0", S, 36, ZERO_S, 0, 0, DONE, 0, 0 },
	{ "trunc.w.d denormal", D, 13, DEN_D, 0, RP, DONE, 0, RP | cI },
	{ "trunc.w.s -1.5 ignores mode", S, 13, 0xbfc00000, 0, RM, DONE, 0xffffffff, RM | cI },
	{ "round.w.s 2.5 ties to even", S, 12, 0x40200000, 0, RZ, DONE, 2, RZ | cI },
	{ "ceil.w.s 1.25", S, 14, 0x3fa00000, 0, RN, DONE, 2, cI },
	{ "floor.w.s -1.25", S, 15, 0xbfa00000, 0, RN, DONE, 0xfffffffe, cI },
	// Other conversions.
	{ "cvt.d.s denormal", S, 33, DEN_S, 0, 0, DONE, 0x36a0000000000000ull, 0 },
	{ "cvt.d.s sNaN", S, 33, SNAN_S, 0, 0, DONE, 0x7ff7ffffffffffffull, cV },
	{ "cvt.s.d 1e300", D, 32, 0x7e37e43c8800759cull, 0, RN, DONE, INF_S, cO | cI },
	{ "cvt.s.d denormal", D, 32, DEN_D, 0, RN, DONE, 0, cU | cI },
	{ "cvt.s.w 2^24+1", W, 32, 0x01000001, 0, RN, DONE, 0x4b800000, cI },
	{ "cvt.d.w -1", W, 33, 0xffffffff, 0, 0, DONE, 0xbff0000000000000ull, 0 },
	// Square root.
	{ "sqrt.s 4", S, 4, FOUR_S, 0, 0, DONE, 0x40000000, 0 },
	{ "sqrt.s -1", S, 4, NONE_S, 0, 0, DONE, 0x7fbfffff, cV },
	{ "sqrt.s -0", S, 4, 0x80000000u, 0, 0, DONE, 0x80000000u, 0 },
	{ "sqrt.s denormal 2^-148", S, 4, 2, 0, 0, DONE, 0x1a800000, 0 },
	// Not emulated: the unit left as it was, only E cleared.
	{ "cvt.l.d", D, 37, DEN_D, 0, 0x20000 | RP, ILL, KEEP, RP },
	{ "round.l.s", S, 8, ONE_S, 0, 0, ILL, KEEP, 0 },
	{ "cvt.s.l", 21, 32, ONE_D, 0, 0, ILL, KEEP, 0 },
	{ "cvt.w.w", W, 36, 1, 0, 0, ILL, KEEP, 0 },
	{ "sqrt.w", W, 4, 1, 0, 0, ILL, KEEP, 0 },
	// Old causes go; flags and the condition stay.
	{ "add.s 1+1 after E", S, 0, ONE_S, ONE_S, 0x3f000 | 0x800000 | 0x7c, DONE, 0x40000000, 0x800000 | 0x7c },
};

uint32_t
encode(uint32_t fmt, uint32_t func, uint32_t fd, uint32_t fs, uint32_t ft)
{
	return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | func;
}

bool
double_dest(const Row &r)
{
	return (r.fmt == D && r.func != 32 && r.func != 36 && (r.func < 12 || r.func > 15)) ||
	       (r.fmt != D && r.func == 33);
}

TEST(FpemuEdge, Table)
{
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		fpemu_state st{};
		for (auto &w : st.regs)
			w = 0x5a5a5a5a;
		st.regs[2] = (uint32_t)r.a;
		st.regs[3] = (uint32_t)(r.a >> 32);
		st.regs[4] = (uint32_t)r.b;
		st.regs[5] = (uint32_t)(r.b >> 32);
		st.regs[6] = (uint32_t)KEEP;
		st.regs[7] = (uint32_t)(KEEP >> 32);
		st.fcsr = r.fcsr_in;
		fpemu_state before = st;
		const int out = vx::fpemu_exec(encode(r.fmt, r.func, 6, 2, 4), &st);
		EXPECT_EQ(out, r.outcome);
		EXPECT_EQ(st.fcsr, r.fcsr_out) << std::hex << st.fcsr;
		const uint64_t want = r.result == KEEP ? KEEP
			: double_dest(r) ? r.result : (r.result & 0xffffffffu) | (KEEP & ~0xffffffffull);
		const uint64_t got = ((uint64_t)st.regs[7] << 32) | st.regs[6];
		EXPECT_EQ(got, want) << std::hex << got;
		for (int i = 0; i < 32; i++)
			if (i != 6 && i != 7) {
				EXPECT_EQ(st.regs[i], before.regs[i]) << "f" << i;
			}
	}
}

// Odd register numbers address the even register below, singles too.
TEST(FpemuEdge, OddRegistersNameTheEvenOneBelow)
{
	fpemu_state st{};
	st.regs[2] = 0x3f800000;	// 1.0
	st.regs[3] = 0x40000000;	// never read
	st.regs[4] = 0x40400000;	// 3.0
	st.regs[5] = 0x41000000;
	ASSERT_EQ(vx::fpemu_exec(encode(S, 0, 7, 3, 5), &st), vx::FPEMU_DONE);
	EXPECT_EQ(st.regs[6], 0x40800000u);
	EXPECT_EQ(st.regs[7], 0u);
}

// The sixteen conditions over each relation: the condition bit and the invalid cause.
TEST(FpemuEdge, CompareConditions)
{
	// Result per operand pair: 1 < 2, 1 = 1, 2 > 1, +0 vs -0, with a quiet NaN, with a
	// signalling NaN. 'V' marks the invalid exception in the last two.
	struct Cond {
		const char *name;
		const char *result;	// six characters, '1' sets the condition
		const char *invalid;	// two characters for the NaN pairs
	} conds[16] = {
		{ "f", "000000", "-V" },  { "un", "000011", "-V" },   { "eq", "010100", "-V" },
		{ "ueq", "010111", "-V" }, { "olt", "100000", "-V" }, { "ult", "100011", "-V" },
		{ "ole", "110100", "-V" }, { "ule", "110111", "-V" }, { "sf", "000000", "VV" },
		{ "ngle", "000011", "VV" }, { "seq", "010100", "VV" }, { "ngl", "010111", "VV" },
		{ "lt", "100000", "VV" },  { "nge", "100011", "VV" }, { "le", "110100", "VV" },
		{ "ngt", "110111", "VV" },
	};
	const uint64_t pairs[6][2] = {
		{ 0x3f800000, 0x40000000 }, { 0x3f800000, 0x3f800000 }, { 0x40000000, 0x3f800000 },
		{ 0x00000000, 0x80000000 }, { 0x3f800000, 0x7f800001 }, { 0x7fc00000, 0x3f800000 },
	};
	for (int c = 0; c < 16; c++)
		for (int p = 0; p < 6; p++) {
			SCOPED_TRACE(std::string("c.") + conds[c].name + ".s pair " + std::to_string(p));
			const bool set = conds[c].result[p] == '1';
			const bool inv = p >= 4 && conds[c].invalid[p - 4] == 'V';
			for (int fmt : { S, D }) {
				fpemu_state st{};
				uint64_t a = pairs[p][0], b = pairs[p][1];
				if (fmt == D) {
					// The same relations in double: widen by hand (sign, NaN kinds kept).
					auto widen = [](uint64_t s) -> uint64_t {
						const uint64_t sign = (s >> 31) << 63;
						const uint64_t e = (s >> 23) & 0xff, f = s & 0x7fffff;
						if (e == 0xff)
							return sign | 0x7ff0000000000000ull | (f << 29);
						if (e == 0)
							return sign;
						return sign | ((e - 127 + 1023) << 52) | (f << 29);
					};
					a = widen(a);
					b = widen(b);
				}
				st.regs[2] = (uint32_t)a;
				st.regs[3] = (uint32_t)(a >> 32);
				st.regs[4] = (uint32_t)b;
				st.regs[5] = (uint32_t)(b >> 32);
				st.regs[0] = 0x1234;
				st.fcsr = set ? 0 : 0x800000;	// starts opposite to the answer
				ASSERT_EQ(vx::fpemu_exec(encode(fmt, 48 + c, 0, 2, 4), &st), vx::FPEMU_DONE);
				EXPECT_EQ(st.fcsr, (set ? 0x800000u : 0u) | (inv ? cV : 0u)) << std::hex << st.fcsr;
				EXPECT_EQ(st.regs[0], 0x1234u);
				// With V enabled an invalid compare traps and keeps the condition.
				st.fcsr = eV | (set ? 0 : 0x800000);
				const int out = vx::fpemu_exec(encode(fmt, 48 + c, 0, 2, 4), &st);
				EXPECT_EQ(out, inv ? vx::FPEMU_SIGFPE : vx::FPEMU_DONE);
				if (inv) {
					EXPECT_EQ(st.fcsr, eV | cV | (set ? 0u : 0x800000u));
				}
			}
		}
}

TEST(FpemuEdge, SigfpeCodes)
{
	const struct {
		uint32_t fcsr;
		int code;
	} codes[] = {
		{ eZ | cZ, FPE_FLTDIV },
		{ eO | cO | cI, FPE_FLTOVF },		// both causes: the enabled one decides
		{ eI | cO | cI, FPE_FLTRES },
		{ eU | cU | cI, FPE_FLTUND },
		{ eI | cI, FPE_FLTRES },
		{ eV | cV, FPE_FLTINV },
		{ eV | eI | cV | cI, FPE_FLTINV },
		{ eO | eZ | cZ, FPE_FLTDIV },		// an enable without its cause does not count
		{ 0x20000, FPE_FLTINV },		// unimplemented, whatever the enables
		{ eI | cI | 0x20000, FPE_FLTINV },
		{ 0, FPE_FLTINV },
	};
	for (const auto &c : codes)
		EXPECT_EQ(vx::fpemu_sigfpe_code(c.fcsr), c.code) << std::hex << c.fcsr;
}

} // namespace

/* The floating-point unit on the real exception path: results in every rounding mode
 * against IEEE 754 bit patterns (a table per operation family), cause and flag bits, an
 * enabled exception trapping with the destination kept, what is left to software (the
 * unimplemented-operation cause), doubles in even/odd pairs with Status.FR clear, and the
 * condition codes with branches and conditional moves. */
#include "rt/rt.h"

#define HF ".set push\n\t.set hardfloat\n\t"
#define MIPS4 ".set mips4\n\t.set fp=32\n\t"
#define END "\n\t.set pop"
#define MARK 0x5a5a5a5au

static void fcsr_set(uint32_t v) { __asm__ volatile(HF "ctc1 %0, $31" END :: "r"(v)); }
static uint32_t fcsr_get(void)
{
	uint32_t v;
	__asm__ volatile(HF "cfc1 %0, $31" END : "=r"(v));
	return v;
}

/* f6 = f2 OP f4 on singles; f6 holds MARK before. */
#define SOP(name, insn)                                                                 \
	static uint32_t name(uint32_t a, uint32_t b)                                    \
	{                                                                               \
		uint32_t r;                                                             \
		__asm__ volatile(HF "mtc1 %1, $f2\n\tmtc1 %2, $f4\n\tmtc1 %3, $f6\n\t"  \
				 insn "\n\tmfc1 %0, $f6" END                            \
				 : "=r"(r) : "r"(a), "r"(b), "r"(MARK) : "memory");     \
		return r;                                                               \
	}
/* The same on doubles in the pairs f2/f3, f4/f5, f6/f7 (low word in the even one). */
struct d { uint32_t hi, lo; };
#define DOP(name, insn)                                                                 \
	static struct d name(struct d a, struct d b)                                    \
	{                                                                               \
		struct d r;                                                             \
		__asm__ volatile(HF "mtc1 %2, $f2\n\tmtc1 %3, $f3\n\tmtc1 %4, $f4\n\t"  \
				 "mtc1 %5, $f5\n\tmtc1 %6, $f6\n\tmtc1 %6, $f7\n\t"     \
				 insn "\n\tmfc1 %1, $f6\n\tmfc1 %0, $f7" END            \
				 : "=&r"(r.hi), "=&r"(r.lo)                             \
				 : "r"(a.lo), "r"(a.hi), "r"(b.lo), "r"(b.hi), "r"(MARK) \
				 : "memory");                                           \
		return r;                                                               \
	}

SOP(add_s, "add.s $f6, $f2, $f4")
SOP(mul_s, "mul.s $f6, $f2, $f4")
SOP(div_s, "div.s $f6, $f2, $f4")
SOP(sqrt_s, "sqrt.s $f6, $f2")
SOP(cvt_w_s, "cvt.w.s $f6, $f2")
SOP(round_w_s, "round.w.s $f6, $f2")
SOP(floor_w_s, "floor.w.s $f6, $f2")
SOP(cvt_s_w, "cvt.s.w $f6, $f2")
SOP(madd_s, MIPS4 "madd.s $f6, $f4, $f2, $f2")	/* f2 * f2 + f4 */
DOP(add_d, "add.d $f6, $f2, $f4")
DOP(div_d, "div.d $f6, $f2, $f4")
DOP(sub_d_odd, ".word 0x46251981")	/* sub.d $f6, $f3, $f5: odd numbers name the pairs below */

struct s_case { const char *what; uint32_t (*op)(uint32_t, uint32_t); uint32_t a, b, want[4], cause; };
struct d_case { const char *what; struct d (*op)(struct d, struct d); struct d a, b, want[4]; uint32_t cause; };

#define I 0x1000u
#define O 0x4000u
#define Z 0x8000u
#define V 0x10000u
#define E 0x20000u

static const struct s_case singles[] = {
	{"add.s tie", add_s, 0x3f800000, 0x33800000, {0x3f800000, 0x3f800000, 0x3f800001, 0x3f800000}, I},
	{"div.s 1/3", div_s, 0x3f800000, 0x40400000, {0x3eaaaaab, 0x3eaaaaaa, 0x3eaaaaab, 0x3eaaaaaa}, I},
	{"div.s -1/3", div_s, 0xbf800000, 0x40400000, {0xbeaaaaab, 0xbeaaaaaa, 0xbeaaaaaa, 0xbeaaaaab}, I},
	{"mul.s overflow", mul_s, 0x7f7fffff, 0x40000000, {0x7f800000, 0x7f7fffff, 0x7f800000, 0x7f7fffff}, O | I},
	{"div.s by zero", div_s, 0x3f800000, 0, {0x7f800000, 0x7f800000, 0x7f800000, 0x7f800000}, Z},
	{"div.s 0/0", div_s, 0, 0, {0x7fbfffff, 0x7fbfffff, 0x7fbfffff, 0x7fbfffff}, V},
	{"sqrt.s 2", sqrt_s, 0x40000000, 0, {0x3fb504f3, 0x3fb504f3, 0x3fb504f4, 0x3fb504f3}, I},
	{"cvt.w.s 2.5", cvt_w_s, 0x40200000, 0, {2, 2, 3, 2}, I},
	{"round.w.s -2.5", round_w_s, 0xc0200000, 0, {0xfffffffe, 0xfffffffe, 0xfffffffe, 0xfffffffe}, I},
	{"floor.w.s 2.5", floor_w_s, 0x40200000, 0, {2, 2, 2, 2}, I},
	{"cvt.s.w 2^24 + 1", cvt_s_w, 16777217, 0, {0x4b800000, 0x4b800000, 0x4b800001, 0x4b800000}, I},
	{"madd.s 3*3 + 0.5", madd_s, 0x40400000, 0x3f000000, {0x41180000, 0x41180000, 0x41180000, 0x41180000}, 0},
	/* Left to software: the destination keeps its marker, only E is set. */
	{"add.s denormal", add_s, 0x00000001, 0x3f800000, {MARK, MARK, MARK, MARK}, E},
	{"add.s signalling NaN", add_s, 0x7fc00000, 0x3f800000, {MARK, MARK, MARK, MARK}, E},
	{"mul.s tiny result", mul_s, 0x0d800000, 0x30800000, {MARK, MARK, MARK, MARK}, E},
	{"cvt.w.s 2^31", cvt_w_s, 0x4f000000, 0, {MARK, MARK, MARK, MARK}, E},
};

static const struct d_case doubles[] = {
	{"add.d 0.1 + 0.2", add_d, {0x3fb99999, 0x9999999a}, {0x3fc99999, 0x9999999a},
	 {{0x3fd33333, 0x33333334}, {0x3fd33333, 0x33333333}, {0x3fd33333, 0x33333334}, {0x3fd33333, 0x33333333}}, I},
	{"div.d 1/3", div_d, {0x3ff00000, 0}, {0x40080000, 0},
	 {{0x3fd55555, 0x55555555}, {0x3fd55555, 0x55555555}, {0x3fd55555, 0x55555556}, {0x3fd55555, 0x55555555}}, I},
	{"sub.d on odd numbers", sub_d_odd, {0x40080000, 0}, {0x3ff00000, 0},
	 {{0x40000000, 0}, {0x40000000, 0}, {0x40000000, 0}, {0x40000000, 0}}, 0},
};

int main(int argc, char **argv, char **envp)
{
	install_vectors();
	MTC0(12, (MFC0(12) | 0x20000000u) & ~0x04000000u);	/* CU1, FR clear */

	for (unsigned i = 0; i < sizeof singles / sizeof singles[0]; i++)
		for (uint32_t rm = 0; rm < 4; rm++) {
			const struct s_case *c = &singles[i];
			fcsr_set(rm);
			exc_clear();
			uint32_t r = c->op(c->a, c->b), fcsr = fcsr_get();
			if (r != c->want[rm] || (fcsr & 0x3f000) != c->cause) {
				puts_(c->what);
				puts_(" in mode ");
				putdec(rm);
				putch('\n');
			}
			CHECK_EQ(r, c->want[rm]);
			CHECK_EQ(fcsr & 0x3f000, c->cause);
			CHECK_EQ(exc_last.count, (c->cause & E) ? 1 : 0);
			if (c->cause & E) {
				CHECK_EQ(EXC_CODE(exc_last.cause), 15);
				CHECK_EQ(fcsr & 0x7c, 0);		/* no flags */
			} else {
				CHECK_EQ(fcsr & 0x7c, (c->cause >> 10) & 0x7c);	/* flags = cause */
			}
		}
	for (unsigned i = 0; i < sizeof doubles / sizeof doubles[0]; i++)
		for (uint32_t rm = 0; rm < 4; rm++) {
			const struct d_case *c = &doubles[i];
			fcsr_set(rm);
			struct d r = c->op(c->a, c->b);
			if (r.hi != c->want[rm].hi || r.lo != c->want[rm].lo)
				puts_(c->what);
			CHECK_EQ(r.hi, c->want[rm].hi);
			CHECK_EQ(r.lo, c->want[rm].lo);
			CHECK_EQ(fcsr_get() & 0x3f000, c->cause);
		}

	/* An enabled exception traps at the instruction, leaves the destination and the
	 * flags, and sets its cause bit. */
	fcsr_set(0x400 | 0x4);		/* divide-by-zero enabled, an old inexact flag */
	exc_clear();
	uint32_t r = div_s(0x3f800000, 0);
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 15);
	CHECK_EQ(r, MARK);
	CHECK_EQ(fcsr_get() & (0x3f000 | 0x7c), Z | 0x4);

	/* Condition codes: c.lt.s on cc 2 steers bc1t/bc1f on cc 2 and movt.s/movf.s;
	 * cc 0 stays as it was. */
	fcsr_set(0);
	uint32_t taken = 0, moved = 0, kept = 0;
	__asm__ volatile(HF MIPS4 ".set noreorder\n\t"
			 "mtc1 %3, $f2\n\tmtc1 %4, $f4\n\tmtc1 $0, $f8\n\tmtc1 $0, $f10\n\t"
			 "c.lt.s $fcc2, $f2, $f4\n\t"
			 "bc1f $fcc2, 1f\n\t"
			 "nop\n\t"
			 "li %0, 1\n"
			 "1:\n\t"
			 "movt.s $f8, $f2, $fcc2\n\t"
			 "movf.s $f10, $f2, $fcc2\n\t"
			 "mfc1 %1, $f8\n\t"
			 "mfc1 %2, $f10" END
			 : "+r"(taken), "=r"(moved), "=r"(kept)
			 : "r"(0x3f800000), "r"(0x40000000) : "memory");
	CHECK_EQ(taken, 1);
	CHECK_EQ(moved, 0x3f800000);
	CHECK_EQ(kept, 0);
	CHECK_EQ(fcsr_get() & 0xfe800000, 1u << 26);	/* cc 2 = FCSR bit 26 */

	/* Doubles stored from a pair come out as one doubleword, low word first. */
	{
		static uint32_t mem[2] __attribute__((aligned(8)));
		__asm__ volatile(HF "mtc1 %0, $f12\n\tmtc1 %1, $f13\n\tsdc1 $f12, 0(%2)" END
				 :: "r"(0x11111111), "r"(0x22222222), "r"(mem) : "memory");
		CHECK_EQ(mem[0], 0x11111111);
		CHECK_EQ(mem[1], 0x22222222);
	}
	fcsr_set(0);
	MTC0(12, MFC0(12) & ~0x20000000u);
	return 0;
}

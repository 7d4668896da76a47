/* Integer arithmetic and logic: overflow traps, shift edges, multiply and divide at the
 * signed extremes, comparisons and the 64-bit forms in kernel mode. */
#include "rt/ops.h"

/* Runs single MIPS instructions on edge operands and checks both the result and whether a trap was
   taken. The macro lines give each instruction a callable wrapper, and main passes most 32-bit
   ones a last argument that comes back when the instruction traps before writing its destination.
   Traps are seen through the shared record exc_last, so exc_clear has to run before each group
   whose trap count is checked. Multiply and divide go through muldiv, which picks the instruction
   by name, while 64-bit operands travel as pairs of 32-bit words. */
OP3(add_, "add")
OP3(addu_, "addu")
OP3(sub_, "sub")
OP3(subu_, "subu")
OP3(slt_, "slt")
OP3(sltu_, "sltu")
OP3(sllv_, "sllv")
OP3(srlv_, "srlv")
OP3(srav_, "srav")
OP3(nor_, "nor")
OPI(addi_max, "addi", 32767)
OPI(addi_min, "addi", -32768)
OPI(sltiu_m1, "sltiu", -1)
OPI(slti_m1, "slti", -1)
OPI(sll0, "sll", 0)
OPI(sll31, "sll", 31)
OPI(srl0, "srl", 0)
OPI(srl31, "srl", 31)
OPI(sra0, "sra", 0)
OPI(sra31, "sra", 31)
OPI(andi_ffff, "andi", 0xffff)
OPI(ori_8000, "ori", 0x8000)
OPI(xori_ffff, "xori", 0xffff)
DOP3(dadd_, "dadd")
DOP3(daddu_, "daddu")
DOP3(dsub_, "dsub")
DOP3(dsllv_, "dsllv")
DOP3(dsrav_, "dsrav")
DMD(dmult_, "dmult $8, $10")
DMD(dmultu_, "dmultu $8, $10")
DMD(ddiv_, "ddiv $0, $8, $10")
DMD(ddivu_, "ddivu $0, $8, $10")

static void muldiv(const char *insn, uint32_t a, uint32_t b, uint32_t *hi, uint32_t *lo);
/* The moves from HI and LO sit in the same asm statement as the operation, so the compiler cannot
   place code that changes those registers in between. */
#define MD(insn, a, b, hi, lo) \
	__asm__ volatile(insn "\n\tmfhi %0\n\tmflo %1" : "=r"(hi), "=r"(lo) : "r"(a), "r"(b) : "hi", "lo")

/* High word first: P(0, 1) is the 64-bit value 1. */
static struct pair P(uint32_t h, uint32_t l) { struct pair p = {h, l}; return p; }

int main(int argc, char **argv, char **envp)
{
	/* Has to precede the first overflowing add_, because the checks below rely on traps being
	   recorded. */
	install_vectors();

	/* Overflow traps leave the destination alone; the unsigned forms wrap. */
	static const struct { uint32_t a, b; int add_ov, sub_ov; } ov[] = {
		{0x7fffffff, 1, 1, 0}, {0x80000000, 0xffffffff, 1, 0}, {0x80000000, 1, 0, 1},
		{0x7fffffff, 0xffffffff, 0, 1}, {0x7ffffffe, 1, 0, 0}, {0, 0x80000000, 0, 1},
	};
	/* Row 0x80000000, 0xffffffff is -2^31 and -1: the sum does not fit, so 0xdead must survive,
	   while the difference -2^31 + 1 fits and must not trap. */
	for (unsigned i = 0; i < sizeof ov / sizeof ov[0]; i++) {
		exc_clear();
		uint32_t r = add_(ov[i].a, ov[i].b, 0xdead);
		CHECK_EQ(exc_last.count, ov[i].add_ov);
		CHECK_EQ(r, ov[i].add_ov ? 0xdead : ov[i].a + ov[i].b);
		if (ov[i].add_ov)
			CHECK_EQ(EXC_CODE(exc_last.cause), 12);
		exc_clear();
		r = sub_(ov[i].a, ov[i].b, 0xbeef);
		CHECK_EQ(exc_last.count, ov[i].sub_ov);
		CHECK_EQ(r, ov[i].sub_ov ? 0xbeef : ov[i].a - ov[i].b);
		exc_clear();
		CHECK_EQ(addu_(ov[i].a, ov[i].b, 0), ov[i].a + ov[i].b);
		CHECK_EQ(subu_(ov[i].a, ov[i].b, 0), ov[i].a - ov[i].b);
		CHECK_EQ(exc_last.count, 0);
	}
	exc_clear();
	CHECK_EQ(addi_max(0x7fff8000, 1), 0x7fffffff);
	CHECK_EQ(addi_max(0x7fff8001, 7), 7);
	CHECK_EQ(addi_min(0x80008000, 1), 0x80000000);
	CHECK_EQ(addi_min(0x80007fff, 9), 9);
	/* Counts over all four calls since the last clear: 0x7fff8001 + 32767 and 0x80007fff - 32768
	   each pass the signed range by one. */
	CHECK_EQ(exc_last.count, 2);

	/* Shifts by 0 and 31, variable shifts use the low five bits. */
	CHECK_EQ(sll0(0x80000001, 0), 0x80000001);
	CHECK_EQ(sll31(3, 0), 0x80000000);
	CHECK_EQ(srl0(0x80000001, 0), 0x80000001);
	CHECK_EQ(srl31(0x80000000, 0), 1);
	CHECK_EQ(sra0(0x80000001, 0), 0x80000001);
	CHECK_EQ(sra31(0x80000000, 0), 0xffffffff);
	CHECK_EQ(sra31(0x7fffffff, 0), 0);
	/* 33 & 31 is 1, hence 2; likewise 63 acts as 31 in the next check. */
	CHECK_EQ(sllv_(1, 33, 0), 2);
	CHECK_EQ(srlv_(0x80000000, 63, 0), 1);
	CHECK_EQ(srav_(0x80000000, 31, 0), 0xffffffff);
	CHECK_EQ(nor_(0x0f0f0000, 0x00f0, 0), 0xf0f0ff0f);
	CHECK_EQ(andi_ffff(0xffffffff, 0), 0xffff);
	CHECK_EQ(ori_8000(0, 0), 0x8000);	/* zero-extended immediate */
	CHECK_EQ(xori_ffff(0xffff0000, 0), 0xffffffff);

	/* Comparisons, signed and unsigned, and the sign-extended immediate of SLTIU. */
	CHECK_EQ(slt_(0xffffffff, 0, 9), 1);
	CHECK_EQ(sltu_(0xffffffff, 0, 9), 0);
	CHECK_EQ(slt_(0x80000000, 0x7fffffff, 9), 1);
	/* The immediate -1 becomes 0xffffffff and is then compared unsigned, so 5 is below it but
	   0xffffffff, being equal, is not. */
	CHECK_EQ(sltiu_m1(5, 9), 1);
	CHECK_EQ(sltiu_m1(0xffffffff, 9), 0);
	CHECK_EQ(slti_m1(0x80000000, 9), 1);

	/* MULT/MULTU/DIV/DIVU at the extremes; division by zero does not trap. */
	static const struct { const char *insn; uint32_t a, b, hi, lo; } md[] = {
		{"mult", 0x80000000, 0x80000000, 0x40000000, 0},
		{"mult", 0x80000000, 0xffffffff, 0, 0x80000000},
		{"mult", 0x7fffffff, 0x7fffffff, 0x3fffffff, 1},
		{"mult", 0xffffffff, 0xffffffff, 0, 1},
		{"mult", 0x80000000, 0x7fffffff, 0xc0000000, 0x80000000},
		{"multu", 0xffffffff, 0xffffffff, 0xfffffffe, 1},
		{"multu", 0x80000000, 2, 1, 0},
		{"div", 0x80000000, 0xffffffff, 0, 0x80000000},
		{"div", (uint32_t)-7, 2, (uint32_t)-1, (uint32_t)-3},
		{"div", 7, (uint32_t)-2, 1, (uint32_t)-3},
		{"div", 0x80000000, 1, 0, 0x80000000},
		{"divu", 0xffffffff, 2, 1, 0x7fffffff},
		{"divu", 0x80000000, 0xffffffff, 0x80000000, 0},
	};
	/* Signed division truncates toward zero and the remainder takes the dividend's sign: -7 / 2
	   leaves -3 in LO and -1 in HI. */
	for (unsigned i = 0; i < sizeof md / sizeof md[0]; i++) {
		uint32_t hi, lo;
		muldiv(md[i].insn, md[i].a, md[i].b, &hi, &lo);
		CHECK_EQ(hi, md[i].hi);
		CHECK_EQ(lo, md[i].lo);
	}
	exc_clear();
	{
		uint32_t hi, lo;
		/* The architecture leaves HI and LO unpredictable for a zero divisor, so only the absence
		   of a trap is checked. */
		muldiv("div", 5, 0, &hi, &lo);
		muldiv("divu", 5, 0, &hi, &lo);
		CHECK_EQ(exc_last.count, 0);
	}

	/* 64-bit forms are legal in kernel mode. */
	struct pair r = daddu_(P(0xffffffff, 0xffffffff), P(0, 1));
	CHECK_EQ(r.hi, 0);
	CHECK_EQ(r.lo, 0);
	/* The carry out of the low word must reach the high word. */
	r = daddu_(P(0, 0xffffffff), P(0, 1));
	CHECK_EQ(r.hi, 1);
	CHECK_EQ(r.lo, 0);
	exc_clear();
	r = dadd_(P(0x7fffffff, 0xffffffff), P(0, 1));
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 12);
	CHECK_EQ(r.lo, 0x5a5a);	/* destination untouched */
	exc_clear();
	r = dsub_(P(0x80000000, 0), P(0, 1));
	CHECK_EQ(exc_last.count, 1);
	/* Doubleword variable shifts use six bits of the count; with five, 63 would act as 31. */
	r = dsllv_(P(0, 1), P(0, 63));
	CHECK_EQ(r.hi, 0x80000000);
	CHECK_EQ(r.lo, 0);
	r = dsrav_(P(0x80000000, 0), P(0, 60));
	CHECK_EQ(r.hi, 0xffffffff);
	CHECK_EQ(r.lo, 0xfffffff8);
	struct pair h, l;
	dmult_(P(0x80000000, 0), P(0x80000000, 0), &h, &l);
	CHECK_EQ(h.hi, 0x40000000);
	CHECK_EQ(h.lo, 0);
	CHECK_EQ(l.lo, 0);
	/* (2^64 - 1)^2 is 2^128 - 2^65 + 1, so HI holds 2^64 - 2 and LO holds 1. */
	dmultu_(P(0xffffffff, 0xffffffff), P(0xffffffff, 0xffffffff), &h, &l);
	CHECK_EQ(h.hi, 0xffffffff);
	CHECK_EQ(h.lo, 0xfffffffe);
	CHECK_EQ(l.hi, 0);
	CHECK_EQ(l.lo, 1);
	ddiv_(P(0x80000000, 0), P(0xffffffff, 0xffffffff), &h, &l);
	CHECK_EQ(l.hi, 0x80000000);
	CHECK_EQ(l.lo, 0);
	CHECK_EQ(h.lo, 0);
	/* 0x100000005 / 2 is 0x80000002 remainder 1; dropping the dividend's high word would give 2. */
	ddivu_(P(0x00000001, 0x00000005), P(0, 2), &h, &l);
	CHECK_EQ(l.hi, 0);
	CHECK_EQ(l.lo, 0x80000002);
	CHECK_EQ(h.lo, 1);
	return 0;
}

/* An asm template must be a literal, so the name is matched by its letters. insn[4] is read only
   for names starting with 'm', which keeps "div" within its string. The $0 destination makes the
   assembler emit the bare divide, without the zero-divisor check that could trap. */
static void muldiv(const char *insn, uint32_t a, uint32_t b, uint32_t *hi, uint32_t *lo)
{
	uint32_t h, l;
	if (insn[0] == 'm' && insn[4] == 'u')
		MD("multu %2, %3", a, b, h, l);
	else if (insn[0] == 'm')
		MD("mult %2, %3", a, b, h, l);
	else if (insn[3] == 'u')
		MD("divu $0, %2, %3", a, b, h, l);
	else
		MD("div $0, %2, %3", a, b, h, l);
	*hi = h;
	*lo = l;
}

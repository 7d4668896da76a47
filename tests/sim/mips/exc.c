/* Exception codes and the registers they set: system call, breakpoint, traps, reserved
 * instructions (everything later architecture releases added), coprocessor-unusable
 * with its unit number, overflow and address errors in and out of delay slots, and
 * exceptions taken while EXL is already set. */
#include "rt/rt.h"

uint32_t resume_at;
static int hook_resume(struct exc_frame *f)
{
	f->epc = resume_at;
	return 1;
}

/* Runs one instruction word, alone or in the delay slot of a taken branch, and returns
 * the EPC seen (0 when nothing was raised). */
static uint32_t run_word_at;
static uint32_t run(uint32_t word, int in_delay_slot)
{
	static uint32_t slot[8] __attribute__((aligned(32)));
	volatile uint32_t *s = slot;
	if (in_delay_slot) {
		s[0] = 0x10000002;	/* beq $0, $0, +2 (to s[3]) */
		s[1] = word;
		s[2] = 0;
		s[3] = 0x03e00008;	/* jr ra */
		s[4] = 0;
	} else {
		s[0] = word;
		s[1] = 0x03e00008;
		s[2] = 0;
	}
	__asm__ volatile("sync" ::: "memory");
	run_word_at = (uint32_t)slot;
	resume_at = (uint32_t)&s[in_delay_slot ? 3 : 1];
	exc_clear();
	exc_hook = hook_resume;
	__asm__ volatile("li $2, 0x7fffffff\n\tli $3, 1\n\tli $4, 2\n\tjalr %0\n\tnop"
			 :: "r"(slot) : "$2", "$3", "$4", "$31", "memory");
	exc_hook = 0;
	return exc_last.count ? exc_last.epc : 0;
}

#define W_SYSCALL 0x0000000c
#define W_BREAK 0x0000000d
#define W_ADD_OV 0x00431020	/* add $2, $2, $3 with $2 = 0x7fffffff */
#define W_LW_MIS 0x8c820001	/* lw $2, 1($4): address 3 */
#define W_TEQ 0x00000034	/* teq $0, $0 */

int main(int argc, char **argv, char **envp)
{
	install_vectors();

	/* The code and EPC/BD of each exception, out of and in a delay slot. */
	static const struct { const char *name; uint32_t word, code; } ex[] = {
		{"syscall", W_SYSCALL, 8}, {"break", W_BREAK, 9}, {"add overflow", W_ADD_OV, 12},
		{"misaligned lw", W_LW_MIS, 4}, {"teq", W_TEQ, 13},
		{"seb", 0x7c031420, 10}, {"ext", 0x7c623800, 10}, {"clz", 0x70621020, 10},
		{"mul", 0x70641002, 10}, {"madd", 0x70640000, 10}, {"sdbbp", 0x7000003f, 10},
		{"rotr", 0x00231102, 10}, {"rotrv", 0x00641046, 10}, {"wait", 0x42000020, 10},
		{"di", 0x41606000, 10}, {"rdhwr", 0x7c03e83b, 10}, {"jr.hb", 0x03e00408, 10},
		{"synci", 0x041f0000, 10}, {"mfc0 sel 1", 0x40026001, 10}, {"deret", 0x4200001f, 10},
		{"jalx", 0x74000000, 10},
		{"mfc1 without CU1", 0x44020000, 11}, {"lwc1 without CU1", 0xc4800000, 11},
		{"mfc2", 0x48020000, 11}, {"cop1x without CU1", 0x4c000000, 11},
	};
	for (unsigned i = 0; i < sizeof ex / sizeof ex[0]; i++) {
		for (int ds = 0; ds < 2; ds++) {
			uint32_t epc = run(ex[i].word, ds);
			int ok = exc_last.count == 1 && EXC_CODE(exc_last.cause) == ex[i].code &&
				 epc == run_word_at && !!(exc_last.cause & CAUSE_BD) == ds;
			if (!ok) {
				puts_(ex[i].name);
				puts_(ds ? " in a delay slot\n" : "\n");
			}
			CHECK_EQ(exc_last.count, 1);
			CHECK_EQ(EXC_CODE(exc_last.cause), ex[i].code);
			CHECK_EQ(epc, run_word_at);
			CHECK_EQ(!!(exc_last.cause & CAUSE_BD), ds);
			if (ex[i].code == 4)
				CHECK_EQ(exc_last.badvaddr, 3);
		}
	}
	/* The unit number of coprocessor-unusable exceptions. */
	run(0x44020000, 0);
	CHECK_EQ((exc_last.cause >> 28) & 3, 1);
	run(0x48020000, 0);
	CHECK_EQ((exc_last.cause >> 28) & 3, 2);
	run(W_BREAK, 0);
	CHECK_EQ((exc_last.cause >> 28) & 3, 0);

	/* Instructions the R5000 has raise nothing: MOVN, MOVZ, PREF, SYNC, CACHE, and the
	 * traps whose condition is false. */
	static const uint32_t quiet[] = {
		0x0060100a,	/* movz $2, $3, $0 */
		0x0060100b,	/* movn $2, $3, $0 */
		0xcc800000,	/* pref 0, 0($4) */
		0x0000000f,	/* sync */
		0xbc950000,	/* cache 0x15, 0($4) */
		0x00000036,	/* tne $0, $0 */
		0x04080001,	/* tgei $0, 1 */
		0x04090000 | 0xffff,	/* tgeiu $0, -1 */
		0x040a0000,	/* tlti $0, 0 */
	};
	for (unsigned i = 0; i < sizeof quiet / sizeof quiet[0]; i++) {
		run(quiet[i], 0);
		if (exc_last.count)
			puthex(quiet[i]);
		CHECK_EQ(exc_last.count, 0);
	}
	static const uint32_t traps[] = {
		0x04080000,	/* tgei $0, 0 */
		0x040b0001,	/* tltiu $0, 1 */
		0x040c0000,	/* teqi $0, 0 */
		0x040e0001,	/* tnei $0, 1 */
		0x00430033,	/* tltu $2, $3 with 0x7fffffff < 1? no: tltu $2,$3 is false */
	};
	for (unsigned i = 0; i < 4; i++) {
		run(traps[i], 0);
		CHECK_EQ(EXC_CODE(exc_last.cause), 13);
	}
	run(traps[4], 0);
	CHECK_EQ(exc_last.count, 0);

	/* The trap-on-condition forms with an immediate compare against the sign-extended
	 * 16-bit immediate (the unsigned forms compare that value as unsigned); run() sets
	 * $2 = 0x7fffffff, $3 = 1. */
#define TI(rs, cond, imm) (0x04000000u | (rs) << 21 | (cond) << 16 | ((imm) & 0xffff))
	enum { TGEI = 8, TGEIU = 9, TLTI = 10, TLTIU = 11, TEQI = 12, TNEI = 14 };
	static const struct { uint32_t word; int traps; } timm[] = {
		{TI(3, TGEI, 1), 1}, {TI(3, TGEI, 2), 0}, {TI(3, TGEI, -1), 1},
		{TI(3, TGEI, 0x7fff), 0}, {TI(2, TGEI, -32768), 1},
		{TI(3, TGEIU, 1), 1}, {TI(3, TGEIU, 2), 0}, {TI(3, TGEIU, -1), 0},
		{TI(2, TGEIU, 0x7fff), 1}, {TI(2, TGEIU, -32768), 0},
		{TI(3, TLTI, 2), 1}, {TI(3, TLTI, 1), 0}, {TI(3, TLTI, -1), 0},
		{TI(3, TLTI, 0x7fff), 1}, {TI(2, TLTI, -32768), 0},
		{TI(3, TLTIU, -1), 1}, {TI(3, TLTIU, 1), 0}, {TI(3, TLTIU, 2), 1},
		{TI(2, TLTIU, -32768), 1}, {TI(2, TLTIU, 0x7fff), 0},
		{TI(3, TEQI, 1), 1}, {TI(3, TEQI, 4), 0}, {TI(0, TEQI, -1), 0}, {TI(0, TEQI, 0), 1},
		{TI(3, TNEI, 1), 0}, {TI(3, TNEI, 4), 1}, {TI(0, TNEI, -1), 1}, {TI(0, TNEI, 0), 0},
	};
	for (unsigned i = 0; i < sizeof timm / sizeof timm[0]; i++) {
		run(timm[i].word, 0);
		if ((int)exc_last.count != timm[i].traps)
			puthex(timm[i].word);
		CHECK_EQ(exc_last.count, timm[i].traps);
		if (timm[i].traps)
			CHECK_EQ(EXC_CODE(exc_last.cause), 13);
	}

	/* The floating-point unit's control registers with CU1 set. */
	MTC0(12, MFC0(12) | 0x20000000);
	uint32_t fcr0, fcr31;
	__asm__ volatile("cfc1 %0, $0" : "=r"(fcr0));
	if (fcr0) {
		CHECK_EQ(fcr0, 0x2320);
		__asm__ volatile("ctc1 %1, $31\n\tcfc1 %0, $31" : "=r"(fcr31) : "r"(0x01800f83));
		CHECK_EQ(fcr31, 0x01800f83);
		__asm__ volatile("ctc1 $0, $31");
		/* A cause bit whose enable is set traps as it is written. */
		exc_clear();
		__asm__ volatile("ctc1 %0, $31" :: "r"((1u << 16) | (1u << 11)));	/* V */
		CHECK_EQ(exc_last.count, 1);
		CHECK_EQ(EXC_CODE(exc_last.cause), 15);
		__asm__ volatile("ctc1 $0, $31");
		/* Moves to and from the registers. */
		uint32_t v;
		__asm__ volatile(".set push\n\t.set hardfloat\n\tmtc1 %1, $f3\n\tmfc1 %0, $f3\n\t.set pop" : "=r"(v) : "r"(0x3f800000));
		CHECK_EQ(v, 0x3f800000);
		/* A denormal operand is left to software: an unimplemented operation. */
		__asm__ volatile(".set push\n\t.set hardfloat\n\tmtc1 %0, $f1\n\tmtc1 $0, $f2\n\t.set pop" :: "r"(1));
		run(0x46020800, 0);	/* add.s $f0, $f1, $f2 */
		CHECK_EQ(EXC_CODE(exc_last.cause), 15);
		__asm__ volatile("cfc1 %0, $31" : "=r"(fcr31));
		CHECK_EQ(fcr31 & 0x3f000, 0x20000);
		__asm__ volatile("ctc1 $0, $31");
	} else {
		/* Without an FPU the implementation word reads 0 and the rest is unusable. */
		run(0x44020000, 0);
		CHECK_EQ(EXC_CODE(exc_last.cause), 11);
	}
	MTC0(12, MFC0(12) & ~0x20000000u);

	/* With EXL set an exception leaves EPC and BD alone and goes to the general vector. */
	run(W_BREAK, 1);			/* leaves BD set in Cause */
	CHECK(exc_last.cause & CAUSE_BD);
	{
		uint32_t epc_before = 0x80100000;
		exc_clear();
		exc_hook = hook_resume;
		__asm__ volatile(".set push\n\t.set noreorder\n\t"
				 "la $8, 1f\n\t"
				 "sw $8, resume_at\n\t"
				 "mtc0 %0, $14\n\t"
				 "mfc0 $8, $12\n\t"
				 "ori $8, $8, 2\n\t"
				 "mtc0 $8, $12\n\t"	/* EXL */
				 "nop\n\tnop\n\tnop\n\t"
				 "syscall\n\t"
				 "nop\n\t"
				 "1:\n\t.set pop" :: "r"(epc_before) : "$8", "memory");
		exc_hook = 0;
		CHECK_EQ(exc_last.count, 1);
		CHECK_EQ(EXC_CODE(exc_last.cause), 8);
		CHECK_EQ(exc_last.epc, epc_before);
		CHECK(exc_last.cause & CAUSE_BD);	/* not updated */
		CHECK_EQ(exc_last.vector, 0x180);
		CHECK_EQ(MFC0(12) & 2, 0);		/* the handler's ERET cleared EXL */
	}
	return 0;
}

/* The TLB: refill versus general vector, invalid and modified faults, ASIDs and the
 * global bit, TLBP/TLBR round trips, page masks, Random and Wired, the machine check on
 * duplicate entries, the reset contents, and what user mode may not do. */
#include "rt/rt.h"

#define C_INDEX 0
#define C_RANDOM 1
#define C_LO0 2
#define C_LO1 3
#define C_CONTEXT 4
#define C_PAGEMASK 5
#define C_WIRED 6
#define C_ENTRYHI 10
#define C_STATUS 12

#define PHYS 0x00300000u		/* free physical pages for the mappings */
#define LO(pa, flags) ((((pa) >> 12) << 6) | (flags))
#define G 1
#define V 2
#define D 4
#define CACHED (3 << 3)

static void tlb_set(int i, uint32_t hi, uint32_t lo0, uint32_t lo1, uint32_t mask)
{
	MTC0(C_INDEX, i);
	MTC0(C_PAGEMASK, mask);
	MTC0(C_ENTRYHI, hi);
	MTC0(C_LO0, lo0);
	MTC0(C_LO1, lo1);
	__asm__ volatile("tlbwi\n\tnop\n\tnop" ::: "memory");
}

static void tlb_clear(void)
{
	for (int i = 0; i < 48; i++)
		tlb_set(i, 0x80000000 + i * 0x2000, 0, 0, 0);
	MTC0(C_PAGEMASK, 0);
}

static int probe(uint32_t hi)
{
	MTC0(C_ENTRYHI, hi);
	__asm__ volatile("tlbp\n\tnop\n\tnop");
	return (int)MFC0(0);
}

static uint32_t load(uint32_t va)
{
	uint32_t v = 0xdeadbeef;
	__asm__ volatile("lw %0, 0(%1)" : "+r"(v) : "r"(va) : "memory");
	return v;
}

static void store(uint32_t va, uint32_t v)
{
	__asm__ volatile("sw %0, 0(%1)" :: "r"(v), "r"(va) : "memory");
}

static void expect_exc(uint32_t code, uint32_t badva, uint32_t vector)
{
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), code);
	CHECK_EQ(exc_last.badvaddr, badva);
	CHECK_EQ(exc_last.vector, vector);
}

uint32_t resume_at;
static int resume_hook(struct exc_frame *f)
{
	f->epc = resume_at;
	return 1;
}

/* User mode: run one instruction at 0x00400000 followed by a syscall back. */
static uint32_t user_first_cause, user_first_badva;
uint32_t user_resume;
static int user_hook(struct exc_frame *f)
{
	if (!user_first_cause)
		user_first_cause = f->cause | 0x1;	/* never 0 */
	if (!user_first_badva)
		user_first_badva = f->badvaddr;
	if (EXC_CODE(f->cause) == 8 && (f->status & 0x18) == 0x10) {
		MTC0(C_STATUS, MFC0(C_STATUS) & ~0x18u);	/* back to kernel mode */
		f->epc = user_resume;
		return 1;
	}
	return 0;
}

static uint32_t run_user(uint32_t word, uint32_t status_extra)
{
	volatile uint32_t *code = (volatile uint32_t *)KSEG0(PHYS + 0x10000);
	code[0] = word;
	code[1] = 0x0000000c;	/* syscall */
	code[2] = 0;
	__asm__ volatile("sync" ::: "memory");
	user_first_cause = user_first_badva = 0;
	exc_hook = user_hook;
	__asm__ volatile(".set push\n\t.set noreorder\n\t"
			 "la $8, 1f\n\t"
			 "sw $8, user_resume\n\t"
			 "li $8, 0x00400000\n\t"
			 "mtc0 $8, $14\n\t"
			 "mfc0 $8, $12\n\t"
			 "or $8, $8, %0\n\t"
			 "ori $8, $8, 0x12\n\t"	/* user mode, EXL */
			 "mtc0 $8, $12\n\t"
			 "nop\n\tnop\n\tnop\n\t"
			 "li $4, 0x80000000\n\t"
			 "eret\n\t"
			 "1:\n\t.set pop" :: "r"(status_extra) : "$4", "$8", "memory");
	exc_hook = 0;
	return user_first_cause;
}

int main(int argc, char **argv, char **envp)
{
	install_vectors();

	/* The reset contents are not empty: something answers for kseg2 and kuseg, with
	 * pages nothing decodes, so using them is a bus error. */
	CHECK(probe(0xc0000000) >= 0);
	exc_clear();
	load(0xc0000010);
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 7);
	exc_clear();
	store(0x00001010, 1);
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 7);
	tlb_clear();
	CHECK(probe(0xc0000000) < 0);		/* Index bit 31: not found */

	/* Refill through vector 0 with EXL clear; Context and EntryHi get the page. */
	MTC0(C_CONTEXT, 0xff800000);
	MTC0(C_ENTRYHI, 0x42);
	exc_clear();
	CHECK_EQ(load(0x00402468), 0xdeadbeef);
	expect_exc(2, 0x00402468, 0);
	CHECK_EQ(exc_last.context, 0xff800000 | ((0x00402468 >> 13) << 4));
	CHECK_EQ(exc_last.entryhi, 0x00402000 | 0x42);
	exc_clear();
	store(0x00402468, 1);
	expect_exc(3, 0x00402468, 0);
	MTC0(C_ENTRYHI, 0);

	/* With EXL set the same miss goes to the general vector and EPC stays. */
	{
		uint32_t epc = 0x80100000;
		exc_clear();
		exc_hook = resume_hook;
		__asm__ volatile(".set push\n\t.set noreorder\n\t"
				 "la $8, 1f\n\t"
				 "sw $8, resume_at\n\t"
				 "mtc0 %0, $14\n\t"
				 "mfc0 $8, $12\n\t"
				 "ori $8, $8, 2\n\t"
				 "mtc0 $8, $12\n\t"
				 "nop\n\tnop\n\tnop\n\t"
				 "lw $9, 0(%1)\n\t"
				 "nop\n\t"
				 "1:\n\t.set pop" :: "r"(epc), "r"(0x00402000) : "$8", "$9", "memory");
		exc_hook = 0;
		expect_exc(2, 0x00402000, 0x180);
		CHECK_EQ(exc_last.epc, epc);
	}

	/* Invalid and modified faults go to the general vector. */
	tlb_set(1, 0x00500000, LO(PHYS, CACHED | V), LO(PHYS + 0x1000, CACHED | V | D), 0);
	exc_clear();
	store(0x00500010, 7);
	expect_exc(1, 0x00500010, 0x180);	/* Mod */
	exc_clear();
	store(0x00501010, 7);
	CHECK_EQ(exc_last.count, 0);
	CHECK_EQ(load(0x00501010), 7);
	CHECK_EQ(*(volatile uint32_t *)KSEG0(PHYS + 0x1010), 7);
	CHECK_EQ(load(0x00500010), *(volatile uint32_t *)KSEG0(PHYS + 0x10));
	tlb_set(1, 0x00500000, LO(PHYS, CACHED | D), 0, 0);
	exc_clear();
	load(0x00500010);
	expect_exc(2, 0x00500010, 0x180);	/* TLBL, invalid */
	exc_clear();
	store(0x00500010, 7);
	expect_exc(3, 0x00500010, 0x180);	/* TLBS, invalid */
	exc_clear();
	load(0x00501000);
	expect_exc(2, 0x00501000, 0x180);	/* the odd half is invalid too */

	/* A faulting partial-word access (a refill here) reports its full address. */
	{
		uint32_t v = 0;
		exc_clear();
		__asm__ volatile("lwl %0, 0(%1)" : "+r"(v) : "r"(0x00700003) : "memory");
		expect_exc(2, 0x00700003, 0);
		exc_clear();
		__asm__ volatile("lwr %0, 0(%1)" : "+r"(v) : "r"(0x00700002) : "memory");
		expect_exc(2, 0x00700002, 0);
		exc_clear();
		__asm__ volatile("swr %0, 0(%1)" :: "r"(v), "r"(0x00700006) : "memory");
		expect_exc(3, 0x00700006, 0);
		exc_clear();
		__asm__ volatile(".set push\n\t.set gp=64\n\tsdl %0, 0(%1)\n\t.set pop"
				 :: "r"(v), "r"(0x00700005) : "memory");
		expect_exc(3, 0x00700005, 0);
	}
	/* SC to a page whose dirty bit is clear is a Mod fault and stores nothing. */
	tlb_set(1, 0x00500000, LO(PHYS, CACHED | V), LO(PHYS + 0x1000, CACHED | V | D), 0);
	{
		uint32_t before = *(volatile uint32_t *)KSEG0(PHYS + 0x20), r;
		exc_clear();
		__asm__ volatile("ll %0, 0(%1)\n\tli %0, 0x77\n\tsc %0, 0(%1)"
				 : "=&r"(r) : "r"(0x00500020) : "memory");
		expect_exc(1, 0x00500020, 0x180);
		CHECK_EQ(*(volatile uint32_t *)KSEG0(PHYS + 0x20), before);
	}

	/* ASIDs: a non-global entry answers only for its own; global only when both halves
	 * are global. */
	*(volatile uint32_t *)KSEG0(PHYS + 0x2000) = 0x11110000;
	tlb_set(2, 0x00600000 | 5, LO(PHYS + 0x2000, CACHED | V | D), 0, 0);
	MTC0(C_ENTRYHI, 5);
	exc_clear();
	CHECK_EQ(load(0x00600000), 0x11110000);
	CHECK_EQ(exc_last.count, 0);
	MTC0(C_ENTRYHI, 6);
	load(0x00600000);
	expect_exc(2, 0x00600000, 0);
	tlb_set(2, 0x00600000 | 5, LO(PHYS + 0x2000, CACHED | V | D | G), LO(0, G), 0);
	MTC0(C_ENTRYHI, 6);
	exc_clear();
	CHECK_EQ(load(0x00600000), 0x11110000);
	CHECK_EQ(exc_last.count, 0);
	tlb_set(2, 0x00600000 | 5, LO(PHYS + 0x2000, CACHED | V | D | G), LO(0, 0), 0);
	MTC0(C_ENTRYHI, 6);
	exc_clear();
	load(0x00600000);
	expect_exc(2, 0x00600000, 0);
	MTC0(C_ENTRYHI, 0);

	/* TLBP/TLBR round trip, with a 16 KB page mask. */
	tlb_set(7, 0x00800000 | 9, LO(PHYS + 0x4000, CACHED | V | D | G),
		LO(PHYS + 0x8000, CACHED | V | G), 0x6000);
	CHECK_EQ(probe(0x00800000 | 9), 7);
	CHECK_EQ(probe(0x00806000 | 3), 7);	/* inside the 32 KB pair, global */
	CHECK(probe(0x00808000) < 0);
	MTC0(C_INDEX, 7);
	MTC0(C_ENTRYHI, 0);
	__asm__ volatile("tlbr\n\tnop\n\tnop");
	CHECK_EQ(MFC0(10), 0x00800000 | 9);
	CHECK_EQ(MFC0(2), LO(PHYS + 0x4000, CACHED | V | D | G));
	CHECK_EQ(MFC0(3), LO(PHYS + 0x8000, CACHED | V | G));
	CHECK_EQ(MFC0(5), 0x6000);
	MTC0(C_PAGEMASK, 0);
	MTC0(C_ENTRYHI, 0);
	*(volatile uint32_t *)KSEG0(PHYS + 0x8000 + 0x2abc) = 0x5eed;
	CHECK_EQ(load(0x00804000 + 0x2abc), 0x5eed);	/* odd 16 KB page */

	/* Random stays between Wired and 47 and starts again at 47 when Wired is written;
	 * TLBWR never replaces a wired entry. */
	MTC0(C_WIRED, 10);
	CHECK(MFC0(1) >= 43);		/* it counts down with every instruction */
	int lo_seen = 47;
	for (int i = 0; i < 200; i++) {
		uint32_t r = MFC0(1);
		CHECK(r >= 10 && r <= 47);
		if ((int)r < lo_seen)
			lo_seen = r;
	}
	CHECK(lo_seen < 47);
	for (int i = 0; i < 200; i++) {
		MTC0(C_ENTRYHI, 0x10000000 + i * 0x2000);
		MTC0(C_LO0, 0);
		MTC0(C_LO1, 0);
		__asm__ volatile("tlbwr\n\tnop\n\tnop");
	}
	CHECK_EQ(probe(0x00800000 | 9), 7);	/* the wired entry 7 survived */
	CHECK_EQ(probe(0x00600000 | 5), 2);
	MTC0(C_WIRED, 0);
	tlb_clear();

	/* Two entries for the same address shut the TLB down: a machine check. */
	tlb_set(3, 0x00900000, LO(PHYS, V | G), LO(0, G), 0);
	exc_clear();
	tlb_set(4, 0x00900000 | 7, LO(PHYS, 0), LO(PHYS, 0), 0);	/* matches, even invalid */
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 24);
	CHECK(MFC0(12) & 0x200000);		/* TS */
	MTC0(C_STATUS, MFC0(12) & ~0x200000u);
	CHECK_EQ(MFC0(12) & 0x200000, 0);
	tlb_clear();

	/* User mode: kernel addresses, 64-bit instructions without UX and CP0 are refused. */
	tlb_set(5, 0x00400000, LO(PHYS + 0x10000, CACHED | V | D | G), LO(0, G), 0);
	CHECK_EQ(EXC_CODE(run_user(0x00000000, 0)), 8);		/* nop, then the syscall */
	uint32_t c = run_user(0x8c820000, 0);			/* lw $2, 0($4): 0x80000000 */
	CHECK_EQ(EXC_CODE(c), 4);
	CHECK_EQ(user_first_badva, 0x80000000);
	CHECK_EQ(EXC_CODE(run_user(0x0000102d, 0)), 10);	/* daddu $2, $0, $0 */
	CHECK_EQ(EXC_CODE(run_user(0x0000102d, 0x20)), 8);	/* legal with UX */
	c = run_user(0x40026000, 0);				/* mfc0 $2, $12 */
	CHECK_EQ(EXC_CODE(c), 11);
	CHECK_EQ((c >> 28) & 3, 0);
	c = run_user(0x40226000, 0);				/* dmfc0 $2, $12 */
	CHECK_EQ(EXC_CODE(c), 11);
	CHECK_EQ(EXC_CODE(run_user(0x0000000d, 0)), 9);		/* break */
	MTC0(C_STATUS, MFC0(12) & ~0x20u);
	return 0;
}

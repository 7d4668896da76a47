/* Branches and delay slots: taken and not-taken delay slots, branch-likely
 * nullification, link registers, and faults in delay slots, including a delay slot on
 * the next, unmapped page. */
#include "rt/rt.h"

uint32_t resume_at;

static int hook_resume(struct exc_frame *f)
{
	f->epc = resume_at;
	return 1;
}

/* Each returns the count of delay-slot (and fall-through) instructions executed, in
 * bit flags: 1 = delay slot, 2 = fall-through path, 4 = target path. */
#define BRANCH_CASE(name, setup, insn)                                                \
	static uint32_t name(void)                                                    \
	{                                                                             \
		uint32_t r;                                                           \
		__asm__ volatile(".set push\n\t.set noreorder\n\t"                    \
				 "move %0, $0\n\t" setup "\n\t"                       \
				 insn ", 1f\n\t"                                      \
				 "ori %0, %0, 1\n\t"                                  \
				 "b 2f\n\t"                                           \
				 "ori %0, %0, 2\n\t"                                  \
				 "1: ori %0, %0, 4\n\t"                               \
				 "2:\n\t.set pop"                                     \
				 : "=&r"(r) : : "$8", "$9", "$31");                   \
		return r;                                                     \
	}

BRANCH_CASE(beq_taken, "li $8, 5", "beq $8, $8")
BRANCH_CASE(beq_not, "li $8, 5", "beq $8, $0")
BRANCH_CASE(bne_taken, "li $8, 5", "bne $8, $0")
BRANCH_CASE(beql_taken, "li $8, 5", "beql $8, $8")
BRANCH_CASE(beql_not, "li $8, 5", "beql $8, $0")
BRANCH_CASE(bnel_not, "li $8, 5", "bnel $8, $8")
BRANCH_CASE(blezl_not, "li $8, 1", "blezl $8")
BRANCH_CASE(blezl_taken, "li $8, 0", "blezl $8")
BRANCH_CASE(bgtzl_not, "li $8, -1", "bgtzl $8")
BRANCH_CASE(bltzl_taken, "li $8, -1", "bltzl $8")
BRANCH_CASE(bgezl_not, "li $8, -1", "bgezl $8")
BRANCH_CASE(bltz_not, "li $8, 0", "bltz $8")
BRANCH_CASE(bgez_taken, "li $8, 0", "bgez $8")
BRANCH_CASE(bltzall_not, "li $8, 0", "bltzall $8")
BRANCH_CASE(bgezall_taken, "li $8, 0", "bgezall $8")
/* A 64-bit comparison: 0x00000000_80000000 is positive in the 64-bit register. */
BRANCH_CASE(bgtz_64, "li $8, 1\n\tdsll32 $8, $8, 0\n\tdsrl $8, $8, 1", "bgtz $8")

static const struct { const char *name; uint32_t (*fn)(void); uint32_t expect; } cases[] = {
	{"beq taken", beq_taken, 5}, {"beq not taken", beq_not, 3}, {"bne taken", bne_taken, 5},
	{"beql taken", beql_taken, 5}, {"beql not taken", beql_not, 2},
	{"bnel not taken", bnel_not, 2}, {"blezl not taken", blezl_not, 2},
	{"blezl taken", blezl_taken, 5}, {"bgtzl not taken", bgtzl_not, 2},
	{"bltzl taken", bltzl_taken, 5}, {"bgezl not taken", bgezl_not, 2},
	{"bltz not taken", bltz_not, 3}, {"bgez taken", bgez_taken, 5},
	{"bltzall not taken", bltzall_not, 2}, {"bgezall taken", bgezall_taken, 5},
	{"bgtz on 64 bits", bgtz_64, 5},
};

/* Link registers: the value and the address of the linking instruction. */
static void links(void)
{
	uint32_t at, ra, rd, al;
	__asm__ volatile(".set push\n\t.set noreorder\n\t"
			 "la $9, 1f\n\t"
			 "la %0, 3f\n\t"
			 "3: jalr $9\n\t"
			 "nop\n\t"
			 "1: move %1, $31\n\t"
			 "la $9, 2f\n\t"
			 "jalr $10, $9\n\t"
			 "nop\n\t"
			 "2: move %2, $10\n\t"
			 "li $8, 0\n\t"
			 "bltzal $8, 4f\n\t"	/* not taken, links all the same */
			 "nop\n\t"
			 "4: move %3, $31\n\t"
			 ".set pop"
			 : "=&r"(at), "=&r"(ra), "=&r"(rd), "=&r"(al) : : "$8", "$9", "$10", "$31");
	CHECK_EQ(ra, at + 8);
	CHECK_EQ(rd, at + 28);
	CHECK_EQ(al, at + 44);
}

/* A break in the delay slot of a taken branch: EPC is the branch, BD is set; the same
 * without a branch has BD clear. */
static void delay_slot_faults(void)
{
	uint32_t br, plain;
	exc_clear();
	exc_hook = hook_resume;
	__asm__ volatile(".set push\n\t.set noreorder\n\t"
			 "la $8, 1f\n\t"
			 "sw $8, resume_at\n\t"
			 "la %0, 2f\n\t"
			 "2: beq $0, $0, 1f\n\t"
			 "break\n\t"
			 "nop\n\t"
			 "1:\n\t.set pop" : "=&r"(br) : : "$8", "memory");
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 9);
	CHECK_EQ(exc_last.epc, br);
	CHECK(exc_last.cause & CAUSE_BD);
	exc_clear();
	__asm__ volatile(".set push\n\t.set noreorder\n\t"
			 "la $8, 1f\n\t"
			 "sw $8, resume_at\n\t"
			 "la %0, 2f\n\t"
			 "2: break\n\t"
			 "1:\n\t.set pop" : "=&r"(plain) : : "$8", "memory");
	CHECK_EQ(EXC_CODE(exc_last.cause), 9);
	CHECK_EQ(exc_last.epc, plain);
	CHECK_EQ(exc_last.cause & CAUSE_BD, 0);
	/* Not-taken branch-likely: the faulting delay slot never runs. */
	exc_clear();
	__asm__ volatile(".set push\n\t.set noreorder\n\t"
			 "beql $0, $sp, 1f\n\t"
			 "break\n\t"
			 "1:\n\t.set pop");
	CHECK_EQ(exc_last.count, 0);
	exc_hook = 0;
}

static int hook_return(struct exc_frame *f)
{
	f->epc = f->r[31];
	return 1;
}

/* The delay slot of a branch at the end of a mapped page lies on the next page. */
static void delay_slot_next_page(void)
{
	const uint32_t phys = 0x00200000;	/* a free physical page pair */
	volatile uint32_t *code = (volatile uint32_t *)KSEG0(phys);
	code[0x3ff] = 0x03e00008;		/* jr ra at the page's last word */
	code[0x400 + 0x3ff] = 0x03e00008;	/* the same at the end of the odd page */
	__asm__ volatile("sync");

	/* Even page valid, odd page invalid: a TLB-invalid fault on the fetch. */
	MTC0(0, 5);				/* Index */
	MTC0(5, 0);				/* PageMask */
	MTC0(10, 0xc0000000);			/* EntryHi, ASID 0 */
	MTC0(2, ((phys >> 12) << 6) | 0x1e);	/* cacheable, dirty, valid */
	MTC0(3, 0);
	__asm__ volatile("tlbwi\n\tnop\n\tnop");
	exc_clear();
	exc_hook = hook_return;
	((void (*)(void))0xc0000ffc)();
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 2);
	CHECK_EQ(exc_last.epc, 0xc0000ffc);
	CHECK(exc_last.cause & CAUSE_BD);
	CHECK_EQ(exc_last.badvaddr, 0xc0001000);
	CHECK_EQ(exc_last.vector, 0x180);

	/* Odd page valid, the next pair not in the TLB: a refill through vector 0. */
	MTC0(0, 5);
	MTC0(10, 0xc0000000);
	MTC0(2, 0);
	MTC0(3, (((phys >> 12) + 1) << 6) | 0x1e);
	__asm__ volatile("tlbwi\n\tnop\n\tnop");
	exc_clear();
	((void (*)(void))0xc0001ffc)();
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(EXC_CODE(exc_last.cause), 2);
	CHECK_EQ(exc_last.epc, 0xc0001ffc);
	CHECK(exc_last.cause & CAUSE_BD);
	CHECK_EQ(exc_last.badvaddr, 0xc0002000);
	CHECK_EQ(exc_last.vector, 0);
	CHECK_EQ(exc_last.entryhi & 0xffffe000, 0xc0002000);
	exc_hook = 0;
}

int main(int argc, char **argv, char **envp)
{
	install_vectors();
	/* Forget the reset contents of the TLB. */
	for (int i = 0; i < 48; i++) {
		MTC0(0, i);
		MTC0(10, 0x80000000 + i * 0x2000);
		MTC0(2, 0);
		MTC0(3, 0);
		__asm__ volatile("tlbwi");
	}
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		uint32_t got = cases[i].fn();
		if (got != cases[i].expect) {
			puts_(cases[i].name);
			putch('\n');
		}
		CHECK_EQ(got, cases[i].expect);
	}
	links();
	delay_slot_faults();
	delay_slot_next_page();
	return 0;
}

/* Count/Compare and the interrupt lines: Count runs at half the instruction rate,
 * equality latches IP7 until Compare is written, IM masks it, IE and EXL gate it, and
 * the software lines interrupt as soon as they are enabled. */
#include "rt/rt.h"

#define IE 0x1
#define EXL 0x2
#define IM(n) (0x100u << (n))

static volatile uint32_t ints, int_cause, int_epc;

static int int_hook(struct exc_frame *f)
{
	if (EXC_CODE(f->cause) != 0)
		return 0;
	ints++;
	int_cause = f->cause;
	int_epc = f->epc;
	if (f->cause & IM(7))
		MTC0(11, MFC0(9) - 1);			/* acknowledge: far in the future */
	if (f->cause & IM(0))
		MTC0(13, MFC0(13) & ~IM(0));		/* clear the software request */
	return 1;					/* resume at EPC: nothing was skipped */
}

static __attribute__((noinline)) void spin(int n)
{
	for (volatile int i = 0; i < n; i++)
		;
}

int main(int argc, char **argv, char **envp)
{
	install_vectors();
	exc_hook = int_hook;

	/* Count advances once every two instructions. */
	uint32_t c0, c1;
	__asm__ volatile(".set push\n\t.set noreorder\n\t"
			 "mfc0 %0, $9\n\t"
			 "li $8, 1000\n\t"
			 "1: bnez $8, 1b\n\t"
			 "addiu $8, $8, -1\n\t"
			 "mfc0 %1, $9\n\t.set pop" : "=r"(c0), "=r"(c1) : : "$8");
	CHECK(c1 - c0 >= 1000 && c1 - c0 <= 1004);	/* 2002 instructions + the reads */

	/* Equality latches IP7 with interrupts off; writing Compare clears it. */
	MTC0(12, MFC0(12) & ~IE);
	MTC0(11, MFC0(9) + 500);
	CHECK_EQ(MFC0(13) & IM(7), 0);
	spin(600);
	CHECK(MFC0(13) & IM(7));
	spin(100);
	CHECK(MFC0(13) & IM(7));			/* still latched */
	MTC0(11, MFC0(9) + 100000);
	CHECK_EQ(MFC0(13) & IM(7), 0);

	/* Masked by IM: pending but not taken; unmasking takes it at once. */
	ints = 0;
	MTC0(11, MFC0(9) + 200);
	MTC0(12, (MFC0(12) & ~0xff00u) | IE);		/* every line masked */
	spin(400);
	CHECK_EQ(ints, 0);
	CHECK(MFC0(13) & IM(7));
	MTC0(12, MFC0(12) | IM(7));
	CHECK_EQ(ints, 1);
	CHECK(int_cause & IM(7));
	CHECK_EQ(MFC0(13) & IM(7), 0);			/* acknowledged by the handler */

	/* Taken with IE set and EXL clear only. */
	ints = 0;
	MTC0(12, MFC0(12) | EXL);
	MTC0(11, MFC0(9) + 50);
	spin(100);
	CHECK_EQ(ints, 0);
	MTC0(12, MFC0(12) & ~EXL);
	CHECK_EQ(ints, 1);

	/* A timer interrupt in the middle of a loop resumes it where it was. */
	ints = 0;
	MTC0(11, MFC0(9) + 300);
	spin(1000);
	CHECK_EQ(ints, 1);
	CHECK(int_epc >= (uint32_t)spin && int_epc < (uint32_t)spin + 0x40);

	/* Software interrupt 0: requested through Cause, taken once enabled. */
	ints = 0;
	MTC0(12, (MFC0(12) & ~0xff00u) | IE);
	MTC0(13, IM(0));
	CHECK_EQ(ints, 0);
	CHECK(MFC0(13) & IM(0));
	MTC0(12, MFC0(12) | IM(0));
	CHECK_EQ(ints, 1);
	CHECK(int_cause & IM(0));
	CHECK_EQ(MFC0(13) & IM(0), 0);

	MTC0(12, MFC0(12) & ~(IE | 0xff00u));
	exc_hook = 0;
	return 0;
}

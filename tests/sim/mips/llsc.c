/* LL/SC: a pair with nothing between succeeds, an exception (whose ERET clears the link)
 * makes the SC fail and leave memory alone; LLAddr holds the physical address. */
#include "rt/rt.h"

static volatile uint32_t word __attribute__((aligned(8)));

static uint32_t ll_sc(uint32_t v, int with_syscall)
{
	uint32_t ok;
	if (with_syscall)
		__asm__ volatile(".set push\n\t.set noreorder\n\t"
				 "ll $8, 0(%1)\n\t"
				 "syscall\n\t"
				 "move %0, %2\n\t"
				 "sc %0, 0(%1)\n\t.set pop"
				 : "=&r"(ok) : "r"(&word), "r"(v) : "$8", "memory");
	else
		__asm__ volatile(".set push\n\t.set noreorder\n\t"
				 "ll $8, 0(%1)\n\t"
				 "move %0, %2\n\t"
				 "sc %0, 0(%1)\n\t.set pop"
				 : "=&r"(ok) : "r"(&word), "r"(v) : "$8", "memory");
	return ok;
}

int main(int argc, char **argv, char **envp)
{
	install_vectors();
	word = 1;
	CHECK_EQ(ll_sc(2, 0), 1);
	CHECK_EQ(word, 2);
	CHECK_EQ(MFC0(17), ((uint32_t)&word & 0x1fffffff) >> 4);

	exc_clear();
	CHECK_EQ(ll_sc(3, 1), 0);
	CHECK_EQ(exc_last.count, 1);
	CHECK_EQ(word, 2);

	/* An SC after the exception return, without a new LL, fails as well. */
	uint32_t ok = 9;
	__asm__ volatile("ll $8, 0(%1)\n\tsyscall\n\tli %0, 4\n\tsc %0, 0(%1)"
			 : "=&r"(ok) : "r"(&word) : "$8", "memory");
	CHECK_EQ(ok, 0);
	__asm__ volatile("li %0, 5\n\tsc %0, 0(%1)" : "=&r"(ok) : "r"(&word) : "memory");
	CHECK_EQ(ok, 0);
	CHECK_EQ(word, 2);

	/* The doubleword pair in kernel mode. */
	static volatile uint32_t dw[2] __attribute__((aligned(8))) = {0x11, 0x22};
	__asm__ volatile(".set push\n\t.set noreorder\n\t"
			 "lld $8, 0(%1)\n\t"
			 "daddiu $8, $8, 1\n\t"
			 "scd $8, 0(%1)\n\t"
			 "move %0, $8\n\t.set pop" : "=&r"(ok) : "r"(dw) : "$8", "memory");
	CHECK_EQ(ok, 1);
	CHECK_EQ(dw[0], 0x12);
	CHECK_EQ(dw[1], 0x22);
	return 0;
}

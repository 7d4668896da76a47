/* A general vector whose first instruction faults: the handler can never run. */
#include "rt/rt.h"

int main(int argc, char **argv, char **envp)
{
	*(volatile uint32_t *)0x80000180 = 0x7c031420;	/* seb: reserved here */
	MTC0(12, 0);
	__asm__ volatile("break");
	return 0;
}

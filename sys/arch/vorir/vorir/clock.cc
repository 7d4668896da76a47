// The calibrated busy-wait.
#include "kern/systm.h"

KERNEL_BEGIN

int cpuspeed = 150;	/* busy-loop iterations per microsecond */

void
delay(unsigned int n)
{
	/* The loop body survives optimisation: the iterations are the delay. */
	for (volatile unsigned long i = (unsigned long)cpuspeed * n; i > 0; i--)
		;
}

KERNEL_END

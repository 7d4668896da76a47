// The machine-independent start-up sequence, entered from the board start-up.
#include "kern/systm.h"

KERNEL_BEGIN

KERNEL_ASMLINKAGE void main(void);

void
main(void)
{
	/* The start-up steps join here as their subsystems are built. */
	for (;;)
		;
}

KERNEL_END

// P-5064 board start-up, entered from `start` with the firmware's arguments.
#include "kern/systm.h"

KERNEL_BEGIN

KERNEL_ASMLINKAGE void mach_init(int argc, char **argv, char **envp);

void
mach_init(int argc, char **argv, char **envp)
{
}

KERNEL_END

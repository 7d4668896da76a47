// Process creation limits and the retry sleep after a refused fork.
#include "kern/fork.h"
#include "kern/proc.h"
#include "kern/systm.h"

KERNEL_BEGIN

int maxproc = 532;		/* system-wide process limit */
int forkfsleep;			/* 0: a refused fork returns at once */
const struct timeval fork_tfmrate = {10, 0};
struct proc *initproc;

KERNEL_END

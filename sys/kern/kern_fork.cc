// Process creation limits.
#include "kern/systm.h"
#include "kern/proc.h"
#include "kern/proc.h"

KERNEL_BEGIN

int maxproc = 532;		/* system-wide process limit */

KERNEL_END

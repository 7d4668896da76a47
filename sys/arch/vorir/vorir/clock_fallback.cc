// Until the clock chip's driver is in the kernel the time of day never came from it, so
// there is nothing to write back.
#include "kern/systm.h"
#include "kern/time.h"

KERNEL_BEGIN

__weak void resettodr(void) {}

KERNEL_END

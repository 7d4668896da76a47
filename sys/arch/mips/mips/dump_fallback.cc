// Until the crash-dump code is in the kernel no dump device can be configured, and with
// no dump device a dump request writes nothing.
#include "kern/systm.h"
#include "machine/cpu.h"

KERNEL_BEGIN

__weak void dumpsys(void) {}

KERNEL_END

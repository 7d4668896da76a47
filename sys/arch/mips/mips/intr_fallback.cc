// Until autoconfiguration of the board is in the kernel: the board cannot be configured
// and no clock is attached.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/kernel.h"
#include "machine/intr.h"

KERNEL_BEGIN

__weak void cpu_configure(void) { panic("cpu_configure: the board's devices are not configured yet"); }

KERNEL_END

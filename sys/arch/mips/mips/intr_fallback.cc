// Until interrupt dispatch and autoconfiguration of the board are in the kernel: soft
// interrupts cannot be registered and the board cannot be configured.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/kernel.h"
#include "machine/intr.h"

KERNEL_BEGIN

__weak void *softintr_establish(int, void (*)(void *), void *) { return nullptr; }
__weak void softintr_disestablish(void *) {}
__weak void softintr_schedule(void *) { panic("softintr_schedule: no soft interrupts yet"); }
__weak void intr_init(void) { panic("intr_init: no interrupt dispatch yet"); }
__weak void cpu_configure(void) { panic("cpu_configure: the board's devices are not configured yet"); }

KERNEL_END

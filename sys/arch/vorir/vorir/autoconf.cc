// Board hooks of autoconfiguration.
#include "kern/systm.h"
#include "kern/device.h"

KERNEL_BEGIN

/* Nothing to note about devices on these boards before they attach. */
void
device_register(struct device *, void *)
{
}

KERNEL_END

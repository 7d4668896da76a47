// Until the PCI layer's device names are in the kernel no function can be described.
#include "kern/systm.h"
#include "dev/pci/pcivar.h"

KERNEL_BEGIN

__weak void pci_devinfo(pcireg_t, pcireg_t, int, char *, size_t)
{
	panic("pci_devinfo: no PCI device names in this kernel");
}

KERNEL_END

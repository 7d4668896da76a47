// Until the PCI layer is in the kernel no function can be described, no resources
// assigned and no pci bus attached: each entry stops, naming itself.
#include "kern/systm.h"
#include "dev/pci/pcivar.h"

KERNEL_BEGIN

__weak void pci_devinfo(pcireg_t, pcireg_t, int, char *, size_t)
{
	panic("pci_devinfo: no PCI device names in this kernel");
}

__weak int pcibusprint(void *, const char *)
{
	panic("pcibusprint: no PCI bus in this kernel");
}

__weak int pci_configure_bus(pci_chipset_tag_t, struct extent *, struct extent *,
    struct extent *, int, int)
{
	panic("pci_configure_bus: no PCI resource configuration in this kernel");
}

KERNEL_END

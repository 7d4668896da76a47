// A board without compatibility-channel interrupt routing (the P-4032 has no PCI IDE
// function) leaves such channels without an interrupt: they are disabled.
#include "dev/pci/pciidevar.h"
#include "vorir/p5064_pcibvar.h"

KERNEL_BEGIN

__weak void *
pciide_machdep_compat_intr_establish(struct device *, struct pci_attach_info *, int,
    int (*)(void *), void *)
{
	return nullptr;
}

KERNEL_END

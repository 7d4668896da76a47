// The on-board Ethernet controller of the P-4032 is bus 0, device 5, function 0, and
// reaches memory through a DMA window of its own.
#include "kern/systm.h"
#include "dev/pci/pcivar.h"
#include "vorir/machdep.h"
#include "vorir/p4032var.h"

KERNEL_BEGIN

int
vorir_get_ethaddr(struct pci_attach_info *pa, uint8_t *buf)
{
	if (pa->pa_bus != 0 || pa->pa_device != 5 || pa->pa_function != 0)
		return 0;
	if (buf != nullptr)
		memcpy(buf, vorir_ethaddr, sizeof(vorir_ethaddr));
	pa->pa_dmat = &p4032_configuration.ether_dma_tag;
	pa->pa_dmat64 = nullptr;
	return 1;
}

KERNEL_END

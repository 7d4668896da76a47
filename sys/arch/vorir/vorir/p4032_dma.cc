// The P-4032's DMA tags: PCI bus masters reach RAM through the host bridge's 256 MB window
// at the base the bridge reported; the on-board Ethernet controller through its own
// window at 0xc0000000.
#include "kern/systm.h"
#include "vorir/p4032var.h"
#include "vorir/vtpbcvar.h"

KERNEL_BEGIN

namespace {

struct mips_bus_dma_tag generic_tag(void *cookie, bus_addr_t wbase)
{
	return {
		cookie, wbase, 0, 0x10000000,
		_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load,
		_bus_dmamap_load_mbuf, _bus_dmamap_load_uio, _bus_dmamap_load_raw,
		_bus_dmamap_unload, _bus_dmamap_sync,
		_bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap,
		_bus_dmamem_mmap,
	};
}

} // namespace

void
vorir_p4032_dma_init(struct p4032_config *pc)
{
	pc->pci_dma_tag = generic_tag(pc, vtpbc_configuration.vt_dma_winbase);
	pc->ether_dma_tag = generic_tag(pc, P4032_ETHER_DMA_BASE);
}

KERNEL_END

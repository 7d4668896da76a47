// The P-5064's DMA tags: PCI bus masters reach RAM through a 256 MB window at bus
// address 0x80000000; ISA DMA reaches the first 8 MB through the window at 0x800000,
// bouncing what lies above it.
#include "kern/systm.h"
#include "dev/isa/isadmavar.h"
#include "vorir/p5064var.h"

KERNEL_BEGIN

void
vorir_p5064_dma_init(struct p5064_config *pc)
{
	pc->pci_dma_tag = {
		pc, 0x80000000, 0, 0x10000000,
		_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load,
		_bus_dmamap_load_mbuf, _bus_dmamap_load_uio, _bus_dmamap_load_raw,
		_bus_dmamap_unload, _bus_dmamap_sync,
		_bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap,
		_bus_dmamem_mmap,
	};
	pc->isa_dma_tag = {
		pc, 0x00800000, 0, 0x00800000,
		isadma_bounce_dmamap_create, isadma_bounce_dmamap_destroy,
		isadma_bounce_dmamap_load, isadma_bounce_dmamap_load_mbuf,
		isadma_bounce_dmamap_load_uio, isadma_bounce_dmamap_load_raw,
		isadma_bounce_dmamap_unload, isadma_bounce_dmamap_sync,
		isadma_bounce_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap,
		_bus_dmamem_mmap,
	};
}

KERNEL_END

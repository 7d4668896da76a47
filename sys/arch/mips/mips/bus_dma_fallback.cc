// Until mbufs are in the kernel no packet chain can be loaded into a DMA map: the loader
// stops, naming itself.
#include "kern/systm.h"
#include "machine/bus_dma.h"

KERNEL_BEGIN

__weak int _bus_dmamap_load_mbuf(bus_dma_tag_t, bus_dmamap_t, struct mbuf *, int)
{
	panic("_bus_dmamap_load_mbuf: no mbufs in this kernel");
}

KERNEL_END

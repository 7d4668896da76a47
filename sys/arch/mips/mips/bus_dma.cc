// Bus DMA for one bus window: the operations the board's DMA tags point at.
#include "kern/systm.h"
#include "machine/bus_dma.h"

KERNEL_BEGIN

/* Raw segments cannot be loaded into a map on this machine. */
int
_bus_dmamap_load_raw(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int, bus_size_t, int)
{
	panic("_bus_dmamap_load_raw: not implemented");
}

KERNEL_END

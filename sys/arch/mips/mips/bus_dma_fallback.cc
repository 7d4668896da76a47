// Until the maps and DMA memory are in the kernel no driver can start a transfer: each
// operation stops, naming itself.
#include "kern/systm.h"
#include "machine/bus_dma.h"

KERNEL_BEGIN

namespace {
[[noreturn]] void no_dma(const char *what)
{
	panic("%s: no bus DMA in this kernel", what);
}
}

__weak int _bus_dmamap_create(bus_dma_tag_t, bus_size_t, int, bus_size_t, bus_size_t, int,
    bus_dmamap_t *) { no_dma("_bus_dmamap_create"); }
__weak void _bus_dmamap_destroy(bus_dma_tag_t, bus_dmamap_t) { no_dma("_bus_dmamap_destroy"); }
__weak int _bus_dmamap_load(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t, struct proc *,
    int) { no_dma("_bus_dmamap_load"); }
__weak int _bus_dmamap_load_mbuf(bus_dma_tag_t, bus_dmamap_t, struct mbuf *, int)
{ no_dma("_bus_dmamap_load_mbuf"); }
__weak int _bus_dmamap_load_uio(bus_dma_tag_t, bus_dmamap_t, struct uio *, int)
{ no_dma("_bus_dmamap_load_uio"); }
__weak void _bus_dmamap_unload(bus_dma_tag_t, bus_dmamap_t) { no_dma("_bus_dmamap_unload"); }
__weak void _bus_dmamap_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int)
{ no_dma("_bus_dmamap_sync"); }
__weak int _bus_dmamem_alloc(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t,
    bus_dma_segment_t *, int, int *, int) { no_dma("_bus_dmamem_alloc"); }
__weak void _bus_dmamem_free(bus_dma_tag_t, bus_dma_segment_t *, int) { no_dma("_bus_dmamem_free"); }
__weak int _bus_dmamem_map(bus_dma_tag_t, bus_dma_segment_t *, int, size_t, caddr_t *, int)
{ no_dma("_bus_dmamem_map"); }
__weak void _bus_dmamem_unmap(bus_dma_tag_t, caddr_t, size_t) { no_dma("_bus_dmamem_unmap"); }
__weak long _bus_dmamem_mmap(bus_dma_tag_t, bus_dma_segment_t *, int, long, int, int)
{ no_dma("_bus_dmamem_mmap"); }

KERNEL_END

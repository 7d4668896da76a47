// Until ISA DMA bounce buffers are in the kernel no ISA transfer can be set up: each
// operation stops, naming itself.
#include "kern/systm.h"
#include "dev/isa/isadmavar.h"

// Supplies weak definitions of the ISA DMA tag's map and memory operations, each of which panics
// with its own name through one shared helper. Where a strong definition of the same function is
// linked in, the linker takes that one instead, so no caller needs a conditional.
KERNEL_BEGIN

namespace {
// The noreturn attribute matters: the int operations below have no return statement and rely on
// control never coming back from here.
[[noreturn]] void no_isadma(const char *what)
{
	panic("%s: no ISA DMA in this kernel", what);
}
}

// The signatures must match the prototypes in isadmavar.h exactly; in C++ a different parameter
// list would define another overload and leave the declared function without this fallback.
__weak int isadma_bounce_dmamap_create(bus_dma_tag_t, bus_size_t, int, bus_size_t, bus_size_t,
    int, bus_dmamap_t *) { no_isadma("isadma_bounce_dmamap_create"); }
__weak void isadma_bounce_dmamap_destroy(bus_dma_tag_t, bus_dmamap_t)
{ no_isadma("isadma_bounce_dmamap_destroy"); }
__weak int isadma_bounce_dmamap_load(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t,
    struct proc *, int) { no_isadma("isadma_bounce_dmamap_load"); }
__weak int isadma_bounce_dmamap_load_mbuf(bus_dma_tag_t, bus_dmamap_t, struct mbuf *, int)
{ no_isadma("isadma_bounce_dmamap_load_mbuf"); }
__weak int isadma_bounce_dmamap_load_uio(bus_dma_tag_t, bus_dmamap_t, struct uio *, int)
{ no_isadma("isadma_bounce_dmamap_load_uio"); }
__weak int isadma_bounce_dmamap_load_raw(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int,
    bus_size_t, int) { no_isadma("isadma_bounce_dmamap_load_raw"); }
__weak void isadma_bounce_dmamap_unload(bus_dma_tag_t, bus_dmamap_t)
{ no_isadma("isadma_bounce_dmamap_unload"); }
__weak void isadma_bounce_dmamap_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int)
{ no_isadma("isadma_bounce_dmamap_sync"); }
__weak int isadma_bounce_dmamem_alloc(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t,
    bus_dma_segment_t *, int, int *, int) { no_isadma("isadma_bounce_dmamem_alloc"); }

KERNEL_END

/* Bus DMA: a tag describes one bus window and the operations that work through it. */
#ifndef _MIPS_BUS_DMA_H_
#define _MIPS_BUS_DMA_H_

#include "machine/bus.h"

KERNEL_BEGIN

struct proc;
struct mips_bus_dma_tag;
typedef struct mips_bus_dma_tag *bus_dma_tag_t;
struct mips_bus_dmamap;
typedef struct mips_bus_dmamap *bus_dmamap_t;
struct mips_bus_dma_segment;
typedef struct mips_bus_dma_segment bus_dma_segment_t;
struct mbuf;
struct proc;
struct uio;

struct mips_bus_dma_tag {
	void		*_cookie;
	bus_addr_t	_wbase;		/* DMA window base as the bus sees it */
	bus_addr_t	_physbase;	/* physical address the window starts at */
	bus_size_t	_wsize;
	int	(*_dmamap_create)(bus_dma_tag_t, bus_size_t, int, bus_size_t, bus_size_t,
		    int, bus_dmamap_t *);
	void	(*_dmamap_destroy)(bus_dma_tag_t, bus_dmamap_t);
	int	(*_dmamap_load)(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t,
		    struct proc *, int);
	int	(*_dmamap_load_mbuf)(bus_dma_tag_t, bus_dmamap_t, struct mbuf *, int);
	int	(*_dmamap_load_uio)(bus_dma_tag_t, bus_dmamap_t, struct uio *, int);
	int	(*_dmamap_load_raw)(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int,
		    bus_size_t, int);
	void	(*_dmamap_unload)(bus_dma_tag_t, bus_dmamap_t);
	void	(*_dmamap_sync)(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int);
	int	(*_dmamem_alloc)(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t,
		    bus_dma_segment_t *, int, int *, int);
	void	(*_dmamem_free)(bus_dma_tag_t, bus_dma_segment_t *, int);
	int	(*_dmamem_map)(bus_dma_tag_t, bus_dma_segment_t *, int, size_t, caddr_t *, int);
	void	(*_dmamem_unmap)(bus_dma_tag_t, caddr_t, size_t);
	long	(*_dmamem_mmap)(bus_dma_tag_t, bus_dma_segment_t *, int, long, int, int);
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct mips_bus_dma_tag) == 17 * 4, "a DMA tag is 17 words");
#endif

/* The generic operations for one bus window; the board's tags point at them. */
int	_bus_dmamap_create(bus_dma_tag_t, bus_size_t, int, bus_size_t, bus_size_t, int,
	    bus_dmamap_t *);
void	_bus_dmamap_destroy(bus_dma_tag_t, bus_dmamap_t);
int	_bus_dmamap_load(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t, struct proc *, int);
int	_bus_dmamap_load_mbuf(bus_dma_tag_t, bus_dmamap_t, struct mbuf *, int);
int	_bus_dmamap_load_uio(bus_dma_tag_t, bus_dmamap_t, struct uio *, int);
int	_bus_dmamap_load_raw(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int, bus_size_t,
	    int);
void	_bus_dmamap_unload(bus_dma_tag_t, bus_dmamap_t);
void	_bus_dmamap_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int);
int	_bus_dmamem_alloc(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t, bus_dma_segment_t *,
	    int, int *, int);
void	_bus_dmamem_free(bus_dma_tag_t, bus_dma_segment_t *, int);
int	_bus_dmamem_map(bus_dma_tag_t, bus_dma_segment_t *, int, size_t, caddr_t *, int);
void	_bus_dmamem_unmap(bus_dma_tag_t, caddr_t, size_t);
long	_bus_dmamem_mmap(bus_dma_tag_t, bus_dma_segment_t *, int, long, int, int);

KERNEL_END

#endif

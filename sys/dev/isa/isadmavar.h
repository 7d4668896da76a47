/*
 * ISA DMA: the state of the two cascaded 8237 controllers of one ISA bus, and the
 * bounce-buffer operations of the ISA DMA tag.
 */
#ifndef _DEV_ISA_ISADMAVAR_H_
#define _DEV_ISA_ISADMAVAR_H_

#include "machine/bus.h"
#include "machine/bus_dma.h"

KERNEL_BEGIN

struct device;

#define ISA_NDRQ		8
#define ISA_DMA_MAXSIZE_8BIT	0x10000		/* channels 0-3 */
#define ISA_DMA_MAXSIZE_16BIT	0x20000		/* channels 4-7 */

/* Controllers' port windows. */
#define IO_DMA1		0x00
#define IO_DMA1_SIZE	16
#define IO_DMA2		0xc0
#define IO_DMA2_SIZE	32
#define IO_DMAPG	0x80
#define IO_DMAPG_SIZE	15

struct isa_dma_state {
	struct device	*ids_dev;	/* named in messages */
	bus_space_tag_t	ids_bst;
	bus_space_handle_t ids_dma1h;
	bus_space_handle_t ids_dma2h;
	bus_space_handle_t ids_dmapgh;
	bus_dma_tag_t	ids_dmat;
	bus_dmamap_t	ids_dmamaps[ISA_NDRQ];
	bus_size_t	ids_dmalength[ISA_NDRQ];
	bus_size_t	ids_maxsize[ISA_NDRQ];	/* 0: the default at init */
	int		ids_drqmap;		/* in use (reserved or cascaded) */
	int		ids_dmareads;		/* last transfer moved device to memory */
	int		ids_dmafinished;	/* terminal count seen */
	int		ids_masked;
	int		ids_frozen;
	int		ids_initialized;
};

void	_isa_dmainit(struct isa_dma_state *ids, bus_space_tag_t bst, bus_dma_tag_t dmat,
	    struct device *dev);
int	_isa_dmacascade(struct isa_dma_state *ids, int chan);
void	_isa_dma_mask_channel(struct isa_dma_state *ids, int chan);

int	isadma_bounce_dmamap_create(bus_dma_tag_t, bus_size_t, int, bus_size_t, bus_size_t,
	    int, bus_dmamap_t *);
void	isadma_bounce_dmamap_destroy(bus_dma_tag_t, bus_dmamap_t);
int	isadma_bounce_dmamap_load(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t,
	    struct proc *, int);
int	isadma_bounce_dmamap_load_mbuf(bus_dma_tag_t, bus_dmamap_t, struct mbuf *, int);
int	isadma_bounce_dmamap_load_uio(bus_dma_tag_t, bus_dmamap_t, struct uio *, int);
int	isadma_bounce_dmamap_load_raw(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int,
	    bus_size_t, int);
void	isadma_bounce_dmamap_unload(bus_dma_tag_t, bus_dmamap_t);
void	isadma_bounce_dmamap_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int);
int	isadma_bounce_dmamem_alloc(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t,
	    bus_dma_segment_t *, int, int *, int);

KERNEL_END

#endif

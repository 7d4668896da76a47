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

/* Flags of the map and memory operations. */
#define BUS_DMA_WAITOK		0x0
#define BUS_DMA_NOWAIT		0x1
#define BUS_DMA_ALLOCNOW	0x2	/* a layer's resources at create, not per load */
#define BUS_DMA_COHERENT	0x4	/* map DMA memory uncached */
#define BUS_DMA_READ		0x100	/* the device writes memory */
#define BUS_DMA_WRITE		0x200	/* the device reads memory */
#define _BUS_DMAMAP_COHERENT	0x10000	/* map loaded from an uncached KSEG1 buffer */

/* Sync operations. */
#define BUS_DMASYNC_PREREAD	0x1
#define BUS_DMASYNC_POSTREAD	0x2
#define BUS_DMASYNC_PREWRITE	0x4
#define BUS_DMASYNC_POSTWRITE	0x8

/*
 * A segment: in a map, a bus address, its length and the kernel address of its first
 * byte; in the DMA-memory operations, a physical address and a length.
 */
struct mips_bus_dma_segment {
	bus_addr_t	ds_addr;
	bus_size_t	ds_len;
	vaddr_t		_ds_vaddr;
};

/* A map and its segment array, one malloc block. */
struct mips_bus_dmamap {
	bus_size_t	_dm_size;	/* largest transfer */
	int		_dm_segcnt;	/* segments the map holds */
	bus_size_t	_dm_maxmaxsegsz; /* segment size at creation */
	bus_size_t	_dm_boundary;	/* 0 or a power of two no segment crosses */
	int		_dm_flags;
	struct proc	*_dm_proc;	/* owner of the buffer's address space; null: kernel */
	void		*_dm_cookie;	/* for a layer on top */
	bus_size_t	dm_maxsegsz;	/* may be lowered, never above the creation value */
	bus_size_t	dm_mapsize;	/* 0 when not loaded */
	int		dm_nsegs;
	bus_dma_segment_t dm_segs[1];
};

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

/* Calls through a tag. */
inline int bus_dmamap_create(bus_dma_tag_t t, bus_size_t s, int n, bus_size_t m, bus_size_t b,
    int f, bus_dmamap_t *p) { return (*t->_dmamap_create)(t, s, n, m, b, f, p); }
inline void bus_dmamap_destroy(bus_dma_tag_t t, bus_dmamap_t p) { (*t->_dmamap_destroy)(t, p); }
inline int bus_dmamap_load(bus_dma_tag_t t, bus_dmamap_t m, void *b, bus_size_t l,
    struct proc *p, int f) { return (*t->_dmamap_load)(t, m, b, l, p, f); }
inline int bus_dmamap_load_mbuf(bus_dma_tag_t t, bus_dmamap_t m, struct mbuf *b, int f)
{ return (*t->_dmamap_load_mbuf)(t, m, b, f); }
inline void bus_dmamap_unload(bus_dma_tag_t t, bus_dmamap_t m) { (*t->_dmamap_unload)(t, m); }
inline void bus_dmamap_sync(bus_dma_tag_t t, bus_dmamap_t m, bus_addr_t o, bus_size_t l, int op)
{ (*t->_dmamap_sync)(t, m, o, l, op); }
inline int bus_dmamem_alloc(bus_dma_tag_t t, bus_size_t s, bus_size_t a, bus_size_t b,
    bus_dma_segment_t *sg, int n, int *r, int f) { return (*t->_dmamem_alloc)(t, s, a, b, sg, n, r, f); }
inline void bus_dmamem_free(bus_dma_tag_t t, bus_dma_segment_t *sg, int n)
{ (*t->_dmamem_free)(t, sg, n); }
inline int bus_dmamem_map(bus_dma_tag_t t, bus_dma_segment_t *sg, int n, size_t s, caddr_t *k,
    int f) { return (*t->_dmamem_map)(t, sg, n, s, k, f); }
inline void bus_dmamem_unmap(bus_dma_tag_t t, caddr_t k, size_t s) { (*t->_dmamem_unmap)(t, k, s); }
inline long bus_dmamem_mmap(bus_dma_tag_t t, bus_dma_segment_t *sg, int n, long o, int p, int f)
{ return (*t->_dmamem_mmap)(t, sg, n, o, p, f); }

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

/* Loads one buffer piece by piece; also the bounce layer's loader. */
int	_bus_dmamap_load_range(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t, struct proc *,
	    int, bus_addr_t *lastaddrp, int *segp, int first);
/* DMA memory within [low, high): also the bounce layer's allocator. */
int	_bus_dmamem_alloc_range(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t,
	    bus_dma_segment_t *, int, int *, int, paddr_t low, paddr_t high);

KERNEL_END

#endif

/*
 * ISA DMA: the state of the two cascaded 8237 controllers of one ISA bus, and the
 * bounce-buffer operations of the ISA DMA tag.
 */
#ifndef _DEV_ISA_ISADMAVAR_H_
#define _DEV_ISA_ISADMAVAR_H_

#include "machine/bus.h"
#include "machine/bus_dma.h"

/* Declares the per-bus DMA controller state with the channel functions that take it, and the
   separate bounce layer that works on bus_dma maps. The two meet in the tag and maps held in
   isa_dma_state: the channel side keeps one map per DRQ, while the bounce side hangs its own state
   on a map through the cookie. */
KERNEL_BEGIN

struct device;

/* Sizes the per-channel arrays below, so a channel number must be 0 to 7 before it is used as an
   index. */
#define ISA_NDRQ		8
#define ISA_DMA_MAXSIZE_8BIT	0x10000		/* channels 0-3 */
/* The 8237 counts transfers in 16 bits; channels 4-7 move two bytes at a time, hence twice the 64
   KB of the 8-bit channels. */
#define ISA_DMA_MAXSIZE_16BIT	0x20000		/* channels 4-7 */

/* Controllers' port windows. */
#define IO_DMA1		0x00
#define IO_DMA1_SIZE	16
#define IO_DMA2		0xc0
/* The second controller's registers sit at every other port, so its 16 registers take 32 ports,
   0xc0 to 0xdf. */
#define IO_DMA2_SIZE	32
#define IO_DMAPG	0x80
/* Covers ports 0x80 to 0x8e. */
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

/* One _isa_malloc block, listed from isa_mem_head, newest first. */
struct isa_mem {
	/* The state, channel, size and bus address are kept here because _isa_free is passed only the
	   kernel address and the malloc type. */
	struct isa_dma_state *isadma;
	int		chan;
	bus_size_t	size;
	bus_addr_t	addr;
	caddr_t		kva;
	struct isa_mem	*next;
};
extern struct isa_mem *isa_mem_head;

/* Mode argument of _isa_dmastart. */
#define DMAMODE_WRITE	0
/* The direction is this one bit: DMAMODE_WRITE is 0 and cannot be tested with a mask, only as the
   absence of DMAMODE_READ. The other modes are separate bits that can be combined with either. */
#define DMAMODE_READ	1		/* device to memory */
#define DMAMODE_DEMAND	2
#define DMAMODE_LOOP	4		/* auto-initialise */

struct malloc_type;

void	_isa_dmainit(struct isa_dma_state *ids, bus_space_tag_t bst, bus_dma_tag_t dmat,
	    struct device *dev);
int	_isa_dmacascade(struct isa_dma_state *ids, int chan);
void	_isa_dma_mask_channel(struct isa_dma_state *ids, int chan);
int	_isa_drq_alloc(struct isa_dma_state *ids, int chan);
int	_isa_drq_free(struct isa_dma_state *ids, int chan);
int	_isa_drq_isfree(struct isa_dma_state *ids, int chan);
bus_size_t _isa_dmamaxsize(struct isa_dma_state *ids, int chan);
int	_isa_dmamap_create(struct isa_dma_state *ids, int chan, bus_size_t size, int flags);
void	_isa_dmamap_destroy(struct isa_dma_state *ids, int chan);
int	_isa_dmastart(struct isa_dma_state *ids, int chan, void *addr, bus_size_t nbytes,
	    struct proc *p, int flags, int busdmaflags);
void	_isa_dmaabort(struct isa_dma_state *ids, int chan);
bus_size_t _isa_dmacount(struct isa_dma_state *ids, int chan);
int	_isa_dmafinished(struct isa_dma_state *ids, int chan);
void	_isa_dmadone(struct isa_dma_state *ids, int chan);
void	_isa_dmafreeze(struct isa_dma_state *ids);
void	_isa_dmathaw(struct isa_dma_state *ids);
int	_isa_dmamem_alloc(struct isa_dma_state *ids, int chan, bus_size_t size,
	    bus_addr_t *addrp, int flags);
void	_isa_dmamem_free(struct isa_dma_state *ids, int chan, bus_addr_t addr, bus_size_t size);
int	_isa_dmamem_map(struct isa_dma_state *ids, int chan, bus_addr_t addr, bus_size_t size,
	    caddr_t *kvap, int flags);
void	_isa_dmamem_unmap(struct isa_dma_state *ids, int chan, caddr_t kva, size_t size);
long	_isa_dmamem_mmap(struct isa_dma_state *ids, int chan, bus_addr_t addr, bus_size_t size,
	    int64_t off, int prot, int flags);
void	*_isa_malloc(struct isa_dma_state *ids, int chan, size_t size,
	    struct malloc_type *pool, int flags);
void	_isa_free(void *addr, struct malloc_type *pool);
long	_isa_mappage(void *mem, int64_t off, int prot);

/* The bounce state kept in an ISA DMA map's cookie. */
#define ID_MIGHT_NEED_BOUNCE	0x01
/* Stays set for as long as a buffer is allocated and mapped, which for a BUS_DMA_ALLOCNOW map
   spans many loads. */
#define ID_HAS_BOUNCE		0x02
/* Describes the current load only; unload clears it even when the buffer is kept. */
#define ID_IS_BOUNCING		0x04

/* Must stay 0, so that a freshly zeroed cookie has no valid buffer type. */
#define ID_BUFTYPE_INVALID	0
#define ID_BUFTYPE_LINEAR	1
#define ID_BUFTYPE_MBUF		2
#define ID_BUFTYPE_UIO		3
#define ID_BUFTYPE_RAW		4

/* Allocated with the map and found through its _dm_cookie. */
struct isadma_bounce_cookie {
	int		id_flags;
	/* The buffer's address for ID_BUFTYPE_LINEAR, the head of the mbuf chain for ID_BUFTYPE_MBUF.
	   It is borrowed, so it must stay valid until the last sync of the load. */
	void		*id_origbuf;
	bus_size_t	id_origbuflen;
	int		id_buftype;
	void		*id_bouncebuf;
	bus_size_t	id_bouncebuflen;
	int		id_nbouncesegs;
	/* Must remain the last member, because the extra segments are allocated directly behind it. */
	bus_dma_segment_t id_bouncesegs[1];	/* one per map segment when it may bounce */
};

/* Both helpers need the map's cookie in place; create, load, unload and destroy call them as the
   buffer's lifetime requires. */
int	isadma_bounce_alloc_bouncebuf(bus_dma_tag_t, bus_dmamap_t, bus_size_t, int);
void	isadma_bounce_free_bouncebuf(bus_dma_tag_t, bus_dmamap_t);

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

// The two cascaded 8237 DMA controllers of an ISA bus: their register windows, the
// channel masks, the cascade of controller 1 into channel 4, channel reservation, the
// programming of one transfer from a loaded map, and DMA memory a channel can reach.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "machine/intr.h"
#include "dev/isa/isadmavar.h"

// Runs ISA DMA transfers on eight channels, 0 to 3 on the first controller and 4 to 7 on the
// second, with all state in one struct isa_dma_state. A driver reserves a channel, creates its
// map, starts a transfer and ends it with _isa_dmadone or _isa_dmaabort, which unload the map for
// the next start. Bit maps with one bit per channel record reservation, masking, direction and
// completion. The mask record lets a freeze stop all channels and a thaw restore them. The memory
// routines at the end allocate pages that a channel can address and keep those from _isa_malloc on
// a global list.
KERNEL_BEGIN

namespace {

/* Registers of each controller's window: controller 2's are at twice the offset. */
constexpr bus_size_t DMA1_SR = 0x08, DMA1_SMSK = 0x0a, DMA1_MODE = 0x0b, DMA1_FFC = 0x0c,
    DMA1_MASK = 0x0f;
// The second controller's registers are two bytes apart, hence the doubled offsets: mode is 0x0b
// on the first and 0x16 on the second.
constexpr bus_size_t DMA2_SR = 0x10, DMA2_SMSK = 0x14, DMA2_MODE = 0x16, DMA2_FFC = 0x18,
    DMA2_MASK = 0x1e;
/* Page register of each channel, in the page window. */
constexpr uint8_t dmapageport[ISA_NDRQ] = {0x7, 0x3, 0x1, 0x2, 0xf, 0xb, 0x9, 0xa};
/* Mode byte of each _isa_dmastart mode argument (read, demand, loop bits). */
constexpr uint8_t dmamode[8] = {0x48, 0x44, 0x08, 0x04, 0x58, 0x54, 0x18, 0x14};
constexpr uint8_t DMA37SM_SET = 0x04;		/* single mask: set */
constexpr uint8_t DMA37MD_CASCADE = 0xc0;
constexpr int CASCADE_DRQ = 4;

inline const char *
dma_name(const struct isa_dma_state *ids)
{
	return ids->ids_dev->dv_xname;
}

// Bit 2 of the channel number selects the controller and the low two bits the channel within it,
// so channel 6 is channel 2 of the second controller.
inline bool
dma1_chan(int chan)
{
	return (chan & 4) == 0;
}

void
dma_write(struct isa_dma_state *ids, int chan, bus_size_t reg1, bus_size_t reg2, uint8_t v)
{
	if (dma1_chan(chan))
		bus_space_write_1(ids->ids_bst, ids->ids_dma1h, reg1, v);
	else
		bus_space_write_1(ids->ids_bst, ids->ids_dma2h, reg2, v);
}

// While frozen, only the record changes; _isa_dmathaw later writes it to the chip. Touching the
// chip here would let a channel run during a freeze.
void
unmask_channel(struct isa_dma_state *ids, int chan)
{
	ids->ids_masked &= ~(1 << chan);
	if (ids->ids_frozen == 0)
		dma_write(ids, chan, DMA1_SMSK, DMA2_SMSK, (uint8_t)(chan & 3));
}

bool
bad_chan(const struct isa_dma_state *ids, int chan)
{
	if (chan >= 0 && chan < ISA_NDRQ)
		return false;
	printf("%s: bogus drq %d\n", dma_name(ids), chan);
	return true;
}

void
check_chan(const struct isa_dma_state *ids, int chan, const char *routine)
{
	if (bad_chan(ids, chan))
		panic("%s", routine);
}

/* The channel's boundary: its maximum transfer size. */
bus_size_t
chan_boundary(int chan)
{
	// The chip's address counter is 16 bits wide and does not carry into the page register, so a
	// transfer must not cross this boundary. The second controller counts words and so reaches
	// twice as far.
	return dma1_chan(chan) ? ISA_DMA_MAXSIZE_8BIT : ISA_DMA_MAXSIZE_16BIT;
}

} // namespace

struct isa_mem *isa_mem_head;

/* Masks a channel in the chip and resets the byte flip-flop for the next access. */
void
_isa_dma_mask_channel(struct isa_dma_state *ids, int chan)
{
	// Masking goes to the chip even during a freeze, where the channel is already stopped. For
	// channel 6 the byte written is 2 | 4 = 6.
	ids->ids_masked |= 1 << chan;
	dma_write(ids, chan, DMA1_SMSK, DMA2_SMSK, (uint8_t)((chan & 3) | DMA37SM_SET));
	// The address and count registers take two bytes through one port, low byte first. Without
	// this reset, a half-finished access would swap the bytes of the next one.
	dma_write(ids, chan, DMA1_FFC, DMA2_FFC, 0);
}

void
_isa_dmainit(struct isa_dma_state *ids, bus_space_tag_t bst, bus_dma_tag_t dmat,
    struct device *dev)
{
	ids->ids_dev = dev;
	// The state may be initialised again with the same tags, which changes nothing but ids_dev.
	// Different tags would mean two buses disagreeing over one pair of controllers, hence the
	// panic.
	if (ids->ids_initialized) {
		if (ids->ids_bst == bst && ids->ids_dmat == dmat)
			return;
		panic("_isa_dmainit: inconsistent ISA tags");
	}

	ids->ids_bst = bst;
	ids->ids_dmat = dmat;
	if (bus_space_map(bst, IO_DMA1, IO_DMA1_SIZE, 0, &ids->ids_dma1h) != 0)
		panic("_isa_dmainit: unable to map DMA controller #1");
	if (bus_space_map(bst, IO_DMA2, IO_DMA2_SIZE, 0, &ids->ids_dma2h) != 0)
		panic("_isa_dmainit: unable to map DMA controller #2");
	if (bus_space_map(bst, IO_DMAPG, IO_DMAPG_SIZE, 0, &ids->ids_dmapgh) != 0)
		panic("_isa_dmainit: unable to map DMA page registers");

	// Every channel is recorded as masked. The cascade set up below clears bit 4, which leaves
	// 0xef.
	ids->ids_masked = 0xff;
	// A limit that is already non-zero is kept, so a smaller one can be set before initialisation.
	for (int chan = 0; chan < ISA_NDRQ; chan++)
		if (ids->ids_maxsize[chan] == 0)
			ids->ids_maxsize[chan] = dma1_chan(chan) ? ISA_DMA_MAXSIZE_8BIT :
			    ISA_DMA_MAXSIZE_16BIT;

	ids->ids_initialized = 1;
	(void)_isa_dmacascade(ids, CASCADE_DRQ);
}

// Reserves the channel for good measure of ownership and puts it in cascade mode, in which the
// chip passes requests through and does no addressing of its own. The channel stays unmasked from
// here on; channel 4 needs this for the first controller's requests to get through.
int
_isa_dmacascade(struct isa_dma_state *ids, int chan)
{
	if (chan < 0 || chan >= ISA_NDRQ) {
		printf("%s: bogus drq %d\n", dma_name(ids), chan);
		return EINVAL;
	}
	if (ids->ids_drqmap & (1 << chan)) {
		printf("%s: DRQ %d is not free\n", dma_name(ids), chan);
		return EAGAIN;
	}
	ids->ids_drqmap |= 1 << chan;
	dma_write(ids, chan, DMA1_MODE, DMA2_MODE, (uint8_t)((chan & 3) | DMA37MD_CASCADE));
	unmask_channel(ids, chan);
	return 0;
}

// Only marks the channel as taken and does not touch the chip. A taken channel gives EBUSY, but a
// number out of range panics in _isa_drq_isfree.
int
_isa_drq_alloc(struct isa_dma_state *ids, int chan)
{
	if (!_isa_drq_isfree(ids, chan))
		return EBUSY;
	ids->ids_drqmap |= 1 << chan;
	return 0;
}

int
_isa_drq_free(struct isa_dma_state *ids, int chan)
{
	if (_isa_drq_isfree(ids, chan))
		return EINVAL;
	ids->ids_drqmap &= ~(1 << chan);
	return 0;
}

int
_isa_drq_isfree(struct isa_dma_state *ids, int chan)
{
	check_chan(ids, chan, "_isa_drq_isfree");
	return (ids->ids_drqmap & (1 << chan)) ? 0 : 1;
}

// Unlike the reservation calls, a bad channel number is reported and gives 0 here, not a panic.
bus_size_t
_isa_dmamaxsize(struct isa_dma_state *ids, int chan)
{
	if (bad_chan(ids, chan))
		return 0;
	return ids->ids_maxsize[chan];
}

int
_isa_dmamap_create(struct isa_dma_state *ids, int chan, bus_size_t size, int flags)
{
	if (bad_chan(ids, chan))
		return EINVAL;
	if (size > ids->ids_maxsize[chan])
		return EINVAL;
	// One segment is asked for because the channel holds a single address and count. The channel's
	// limit doubles as the boundary the segment may not cross.
	return bus_dmamap_create(ids->ids_dmat, size, 1, size, ids->ids_maxsize[chan], flags,
	    &ids->ids_dmamaps[chan]);
}

void
_isa_dmamap_destroy(struct isa_dma_state *ids, int chan)
{
	check_chan(ids, chan, "_isa_dmamap_destroy");
	bus_dmamap_destroy(ids->ids_dmat, ids->ids_dmamaps[chan]);
	ids->ids_dmamaps[chan] = nullptr;
}

// Loads the buffer into the channel's map and programs the chip. The channel must be reserved and
// have a map, and a size or alignment the channel can't handle panics. A failure to load is
// returned before the chip or the channel's records are touched.
int
_isa_dmastart(struct isa_dma_state *ids, int chan, void *addr, bus_size_t nbytes,
    struct proc *p, int flags, int busdmaflags)
{
	check_chan(ids, chan, "_isa_dmastart");
	if ((ids->ids_drqmap & (1 << chan)) == 0) {
		printf("%s: dma start on free channel %d\n", dma_name(ids), chan);
		panic("_isa_dmastart");
	}
	if (!dma1_chan(chan)) {
		// The second controller moves 16-bit words, so both address and length must be even.
		if (nbytes > ISA_DMA_MAXSIZE_16BIT || (nbytes & 1) || ((u_long)addr & 1)) {
			printf("%s: drq %d, nbytes 0x%lx, addr %p\n", dma_name(ids), chan,
			    (u_long)nbytes, addr);
			panic("_isa_dmastart");
		}
	} else if (nbytes > ISA_DMA_MAXSIZE_8BIT) {
		printf("%s: drq %d, nbytes 0x%lx\n", dma_name(ids), chan, (u_long)nbytes);
		panic("_isa_dmastart");
	}

	bus_dmamap_t dmam = ids->ids_dmamaps[chan];
	if (dmam == nullptr)
		panic("_isa_dmastart: no DMA map for chan %d", chan);

	bool reading = (flags & DMAMODE_READ) != 0;
	int error = bus_dmamap_load(ids->ids_dmat, dmam, addr, nbytes, p,
	    busdmaflags | (reading ? BUS_DMA_READ : BUS_DMA_WRITE));
	if (error != 0)
		return error;

	// The sync must come before the channel is unmasked. The direction is remembered because
	// _isa_dmadone needs it to choose the matching sync afterwards.
	if (reading) {
		bus_dmamap_sync(ids->ids_dmat, dmam, 0, dmam->dm_mapsize, BUS_DMASYNC_PREREAD);
		ids->ids_dmareads |= 1 << chan;
	} else {
		bus_dmamap_sync(ids->ids_dmat, dmam, 0, dmam->dm_mapsize, BUS_DMASYNC_PREWRITE);
		ids->ids_dmareads &= ~(1 << chan);
	}

	bus_addr_t dmaaddr = dmam->dm_segs[0].ds_addr;
	ids->ids_dmalength[chan] = nbytes;
	// The channel must be stopped while its registers change, and this also resets the flip-flop
	// for the byte pairs below. The old completion bit is dropped so that it can't be taken for
	// this transfer's.
	_isa_dma_mask_channel(ids, chan);
	ids->ids_dmafinished &= ~(1 << chan);

	bus_space_tag_t t = ids->ids_bst;
	bus_space_handle_t pg = ids->ids_dmapgh;
	uint8_t mode = (uint8_t)((chan & 3) | dmamode[flags & 7]);
	// For address 0x123456 and 512 bytes on channel 2, the page register gets 0x12 and the address
	// port 0x56 then 0x34. The chip counts one transfer more than its register says, so the count
	// is 511, written as 0xff then 0x01.
	if (dma1_chan(chan)) {
		bus_space_handle_t h = ids->ids_dma1h;
		int ochan = chan & 3;
		bus_space_write_1(t, h, DMA1_MODE, mode);
		bus_space_write_1(t, pg, dmapageport[chan], (uint8_t)(dmaaddr >> 16));
		bus_space_write_1(t, h, (bus_size_t)(ochan * 2), (uint8_t)dmaaddr);
		bus_space_write_1(t, h, (bus_size_t)(ochan * 2), (uint8_t)(dmaaddr >> 8));
		bus_size_t cnt = nbytes - 1;
		bus_space_write_1(t, h, (bus_size_t)(ochan * 2 + 1), (uint8_t)cnt);
		bus_space_write_1(t, h, (bus_size_t)(ochan * 2 + 1), (uint8_t)(cnt >> 8));
	} else {
		bus_space_handle_t h = ids->ids_dma2h;
		int ochan = chan & 3;
		bus_space_write_1(t, h, DMA2_MODE, mode);
		bus_space_write_1(t, pg, dmapageport[chan], (uint8_t)(dmaaddr >> 16));
		// Address and count are in words here. For address 0x123456 and 512 bytes on channel 5,
		// the word address is 0x91a2b, sent as 0x2b then 0x1a, and the count is 255. Address bit
		// 16 travels as the top bit of the word address.
		bus_addr_t waddr = dmaaddr >> 1;
		bus_space_write_1(t, h, (bus_size_t)(ochan * 4), (uint8_t)waddr);
		bus_space_write_1(t, h, (bus_size_t)(ochan * 4), (uint8_t)(waddr >> 8));
		bus_size_t cnt = (nbytes >> 1) - 1;
		bus_space_write_1(t, h, (bus_size_t)(ochan * 4 + 2), (uint8_t)cnt);
		bus_space_write_1(t, h, (bus_size_t)(ochan * 4 + 2), (uint8_t)(cnt >> 8));
	}
	// This comes last, since the device may start moving data as soon as the channel is open.
	unmask_channel(ids, chan);
	return 0;
}

// Stops the channel before unloading the map, so that the chip no longer uses the memory when the
// mapping goes. No sync is done, so the buffer's contents should not be relied on.
void
_isa_dmaabort(struct isa_dma_state *ids, int chan)
{
	check_chan(ids, chan, "_isa_dmaabort");
	_isa_dma_mask_channel(ids, chan);
	bus_dmamap_unload(ids->ids_dmat, ids->ids_dmamaps[chan]);
	ids->ids_dmareads &= ~(1 << chan);
}

// Returns the bytes still to move. The channel is masked so the count can't change between the two
// byte reads, and it is unmasked on return, so this is meant for a transfer in progress.
bus_size_t
_isa_dmacount(struct isa_dma_state *ids, int chan)
{
	check_chan(ids, chan, "isa_dmacount");
	_isa_dma_mask_channel(ids, chan);

	bus_size_t nbytes;
	if (dma1_chan(chan)) {
		bus_size_t reg = (bus_size_t)((chan & 3) * 2 + 1);
		nbytes = bus_space_read_1(ids->ids_bst, ids->ids_dma1h, reg);
		nbytes |= (bus_size_t)bus_space_read_1(ids->ids_bst, ids->ids_dma1h, reg) << 8;
		// The register holds one less than what is left: 0x00ff means 256 bytes. After the last
		// byte it wraps to 0xffff, and the mask turns the sum into 0.
		nbytes = (nbytes + 1) & 0xffff;
	} else {
		bus_size_t reg = (bus_size_t)((chan & 3) * 4 + 2);
		nbytes = bus_space_read_1(ids->ids_bst, ids->ids_dma2h, reg);
		nbytes |= (bus_size_t)bus_space_read_1(ids->ids_bst, ids->ids_dma2h, reg) << 8;
		// The same in words: 0x00ff means 256 words, or 512 bytes, and the wrapped value again
		// gives 0.
		nbytes = ((nbytes + 1) << 1) & 0x1ffff;
	}
	/* Nothing moved yet reads as the whole length: report it as none left either. */
	if (nbytes == ids->ids_dmalength[chan])
		nbytes = 0;
	unmask_channel(ids, chan);
	return nbytes;
}

int
_isa_dmafinished(struct isa_dma_state *ids, int chan)
{
	check_chan(ids, chan, "_isa_dmafinished");
	/* Reading status clears the chip's terminal-count bits: keep them. */
	if (dma1_chan(chan))
		ids->ids_dmafinished |= bus_space_read_1(ids->ids_bst, ids->ids_dma1h, DMA1_SR) & 0x0f;
	else
		ids->ids_dmafinished |=
		    (bus_space_read_1(ids->ids_bst, ids->ids_dma2h, DMA2_SR) & 0x0f) << 4;
	// One read collects the bits of all four channels on the controller, so a neighbour's
	// completion is kept until its own caller asks.
	return (ids->ids_dmafinished & (1 << chan)) != 0;
}

// Ends a transfer: stops the channel, syncs the buffer for the CPU and unloads the map. An
// unfinished transfer is only reported and is still torn down.
void
_isa_dmadone(struct isa_dma_state *ids, int chan)
{
	check_chan(ids, chan, "_isa_dmadone");
	bus_dmamap_t dmam = ids->ids_dmamaps[chan];
	_isa_dma_mask_channel(ids, chan);
	if (_isa_dmafinished(ids, chan) == 0)
		printf("%s: _isa_dmadone: channel %d not finished\n", dma_name(ids), chan);
	// The sync has to precede the unload, as it works on the loaded mapping.
	bus_dmamap_sync(ids->ids_dmat, dmam, 0, dmam->dm_mapsize,
	    (ids->ids_dmareads & (1 << chan)) ? BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
	bus_dmamap_unload(ids->ids_dmat, dmam);
	ids->ids_dmareads &= ~(1 << chan);
}

// Stops all channels. Calls nest, and only the first one writes the masks. ids_masked is left
// alone, because it is what _isa_dmathaw restores.
void
_isa_dmafreeze(struct isa_dma_state *ids)
{
	SplGuard s(splhigh());
	if (ids->ids_frozen == 0) {
		bus_space_write_1(ids->ids_bst, ids->ids_dma1h, DMA1_MASK, 0x0f);
		bus_space_write_1(ids->ids_bst, ids->ids_dma2h, DMA2_MASK, 0x0f);
	}
	ids->ids_frozen++;
	if (ids->ids_frozen < 1)
		panic("_isa_dmafreeze: overflow");
}

void
_isa_dmathaw(struct isa_dma_state *ids)
{
	SplGuard s(splhigh());
	ids->ids_frozen--;
	if (ids->ids_frozen < 0)
		panic("_isa_dmathaw: underflow");
	// Only the outermost thaw reopens the channels, including changes made meanwhile. A record of
	// 0xeb gives 0x0b for the first controller and 0x0e for the second, leaving channels 2 and 4
	// open.
	if (ids->ids_frozen == 0) {
		bus_space_write_1(ids->ids_bst, ids->ids_dma1h, DMA1_MASK,
		    (uint8_t)(ids->ids_masked & 0x0f));
		bus_space_write_1(ids->ids_bst, ids->ids_dma2h, DMA2_MASK,
		    (uint8_t)((ids->ids_masked >> 4) & 0x0f));
	}
}

int
_isa_dmamem_alloc(struct isa_dma_state *ids, int chan, bus_size_t size, bus_addr_t *addrp,
    int flags)
{
	check_chan(ids, chan, "_isa_dmamem_alloc");
	bus_dma_segment_t seg;
	int rsegs;
	// Rounded to whole pages, and allocated as one segment inside the channel's boundary, so that
	// a single address describes all of it.
	size = round_page(size);
	int error = bus_dmamem_alloc(ids->ids_dmat, size, PAGE_SIZE, chan_boundary(chan), &seg, 1,
	    &rsegs, flags);
	if (error != 0)
		return error;
	*addrp = seg.ds_addr;
	return 0;
}

void
_isa_dmamem_free(struct isa_dma_state *ids, int chan, bus_addr_t addr, bus_size_t size)
{
	check_chan(ids, chan, "_isa_dmamem_free");
	// Callers keep only the address, so the single segment is rebuilt from it and the size.
	bus_dma_segment_t seg = {addr, size, 0};
	bus_dmamem_free(ids->ids_dmat, &seg, 1);
}

int
_isa_dmamem_map(struct isa_dma_state *ids, int chan, bus_addr_t addr, bus_size_t size,
    caddr_t *kvap, int flags)
{
	check_chan(ids, chan, "_isa_dmamem_map");
	bus_dma_segment_t seg = {addr, size, 0};
	return bus_dmamem_map(ids->ids_dmat, &seg, 1, size, kvap, flags);
}

void
_isa_dmamem_unmap(struct isa_dma_state *ids, int chan, caddr_t kva, size_t size)
{
	check_chan(ids, chan, "_isa_dmamem_unmap");
	bus_dmamem_unmap(ids->ids_dmat, kva, size);
}

long
_isa_dmamem_mmap(struct isa_dma_state *ids, int chan, bus_addr_t addr, bus_size_t size,
    int64_t off, int prot, int flags)
{
	check_chan(ids, chan, "_isa_dmamem_mmap");
	// Refused before the cast to long; -1 is the failure value of an mmap routine.
	if (off < 0)
		return -1;
	bus_dma_segment_t seg = {addr, size, 0};
	return bus_dmamem_mmap(ids->ids_dmat, &seg, 1, (long)off, prot, flags);
}

// Allocates, maps and records memory for the channel, undoing the earlier steps in reverse order
// if a later one fails. The flags apply only to the small list record; the DMA memory itself is
// requested without waiting.
void *
_isa_malloc(struct isa_dma_state *ids, int chan, size_t size, struct malloc_type *pool,
    int flags)
{
	bus_addr_t addr;
	caddr_t kva;
	if (_isa_dmamem_alloc(ids, chan, size, &addr, BUS_DMA_NOWAIT) != 0)
		return nullptr;
	if (_isa_dmamem_map(ids, chan, addr, size, &kva, BUS_DMA_NOWAIT) != 0) {
		_isa_dmamem_free(ids, chan, addr, size);
		return nullptr;
	}
	struct isa_mem *m = (struct isa_mem *)malloc(sizeof(*m), pool, flags);
	if (m == nullptr) {
		_isa_dmamem_unmap(ids, chan, kva, size);
		_isa_dmamem_free(ids, chan, addr, size);
		return nullptr;
	}
	// The record keeps everything _isa_free and _isa_mappage need, as their callers pass only the
	// kernel address.
	m->isadma = ids;
	m->chan = chan;
	m->size = size;
	m->addr = addr;
	m->kva = kva;
	m->next = isa_mem_head;
	isa_mem_head = m;
	return kva;
}

void
_isa_free(void *addr, struct malloc_type *pool)
{
	struct isa_mem **mp, *m;
	caddr_t kva = (caddr_t)addr;
	// Walking by the address of the link lets the entry be taken out without treating the head as
	// a special case. Only the exact address _isa_malloc returned is found, not one inside the
	// block.
	for (mp = &isa_mem_head; *mp != nullptr && (*mp)->kva != kva; mp = &(*mp)->next)
		;
	m = *mp;
	if (m == nullptr) {
		printf("_isa_free: freeing unallocted memory\n");
		return;
	}
	*mp = m->next;
	_isa_dmamem_unmap(m->isadma, m->chan, kva, m->size);
	_isa_dmamem_free(m->isadma, m->chan, m->addr, m->size);
	free(m, pool);
}

long
_isa_mappage(void *mem, int64_t off, int prot)
{
	struct isa_mem *m;
	for (m = isa_mem_head; m != nullptr && m->kva != (caddr_t)mem; m = m->next)
		;
	if (m == nullptr) {
		printf("_isa_mappage: mapping unallocted memory\n");
		return -1;
	}
	/* The memory is whole pages; the board's mmap refuses a segment of a part page. */
	return _isa_dmamem_mmap(m->isadma, m->chan, m->addr, round_page(m->size), off, prot, 0);
}

KERNEL_END

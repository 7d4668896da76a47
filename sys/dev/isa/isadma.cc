// The two cascaded 8237 DMA controllers of an ISA bus: their register windows, the
// channel masks and the cascade of controller 1 into channel 4.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "dev/isa/isadmavar.h"

KERNEL_BEGIN

namespace {

/* Registers of each controller's window: controller 2's are at twice the offset. */
constexpr bus_size_t DMA1_SMSK = 0x0a, DMA1_MODE = 0x0b, DMA1_FFC = 0x0c;
constexpr bus_size_t DMA2_SMSK = 0x14, DMA2_MODE = 0x16, DMA2_FFC = 0x18;
constexpr uint8_t DMA37SM_SET = 0x04;		/* single mask: set */
constexpr uint8_t DMA37MD_CASCADE = 0xc0;
constexpr int CASCADE_DRQ = 4;

inline const char *
dma_name(const struct isa_dma_state *ids)
{
	return ids->ids_dev->dv_xname;
}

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

void
unmask_channel(struct isa_dma_state *ids, int chan)
{
	ids->ids_masked &= ~(1 << chan);
	if (ids->ids_frozen == 0)
		dma_write(ids, chan, DMA1_SMSK, DMA2_SMSK, (uint8_t)(chan & 3));
}

} // namespace

/* Masks a channel in the chip and resets the byte flip-flop for the next access. */
void
_isa_dma_mask_channel(struct isa_dma_state *ids, int chan)
{
	ids->ids_masked |= 1 << chan;
	dma_write(ids, chan, DMA1_SMSK, DMA2_SMSK, (uint8_t)((chan & 3) | DMA37SM_SET));
	dma_write(ids, chan, DMA1_FFC, DMA2_FFC, 0);
}

void
_isa_dmainit(struct isa_dma_state *ids, bus_space_tag_t bst, bus_dma_tag_t dmat,
    struct device *dev)
{
	ids->ids_dev = dev;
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

	ids->ids_masked = 0xff;
	for (int chan = 0; chan < ISA_NDRQ; chan++)
		if (ids->ids_maxsize[chan] == 0)
			ids->ids_maxsize[chan] = dma1_chan(chan) ? ISA_DMA_MAXSIZE_8BIT :
			    ISA_DMA_MAXSIZE_16BIT;

	ids->ids_initialized = 1;
	(void)_isa_dmacascade(ids, CASCADE_DRQ);
}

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

KERNEL_END

// The P-5064's DMA tags: PCI bus masters reach RAM through a 256 MB window at bus
// address 0x80000000; ISA DMA reaches the first 8 MB through the window at 0x800000.
#include "kern/systm.h"
#include "vorir/p5064var.h"

KERNEL_BEGIN

void
vorir_p5064_dma_init(struct p5064_config *pc)
{
	struct mips_bus_dma_tag *t = &pc->pci_dma_tag;
	*t = {};
	t->_cookie = pc;
	t->_wbase = 0x80000000;
	t->_physbase = 0;
	t->_wsize = 0x10000000;

	t = &pc->isa_dma_tag;
	*t = {};
	t->_cookie = pc;
	t->_wbase = 0x00800000;
	t->_physbase = 0;
	t->_wsize = 0x00800000;
	/* The map and memory operations join when the DMA layer does. */
}

KERNEL_END

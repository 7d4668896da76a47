/* The P-4032 board configuration record, filled during start-up and never freed. */
#ifndef _VORIR_P4032VAR_H_
#define _VORIR_P4032VAR_H_

#include "machine/bus_dma.h"
#include "vorir/p5064var.h"

KERNEL_BEGIN

struct p4032_config {
	struct bus_space_tag	loc_tag;	/* the 8-bit local bus */
	struct bus_space_tag	io_tag;		/* PCI I/O */
	struct bus_space_tag	mem_tag;	/* PCI memory */
	struct mips_bus_dma_tag	pci_dma_tag;
	struct mips_bus_dma_tag	ether_dma_tag;	/* the on-board Ethernet's own window */
	struct vorir_pci_chipset pci_chipset;
	struct extent		*io_extent;
	struct extent		*mem_extent;
	int			malloc_safe;	/* extents may allocate memory */
};

extern struct p4032_config p4032_configuration;

/* Where the on-board Ethernet controller reaches RAM: bus address = this + physical. */
constexpr bus_addr_t P4032_ETHER_DMA_BASE = 0xc0000000;

void vorir_p4032loc_bus_io_init(bus_space_tag_t, void *);
void vorir_p4032_bus_io_init(bus_space_tag_t, void *);
void vorir_p4032_bus_mem_init(bus_space_tag_t, void *);
void vorir_p4032_dma_init(struct p4032_config *);

/* Measures the counter rate against the clock chip at the mapped local-bus handle. */
void vorir_p4032_cal_timer(bus_space_tag_t t, bus_space_handle_t h);

KERNEL_END

#endif

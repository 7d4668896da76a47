/* The P-4032 board configuration record, filled during start-up and never freed. */
#ifndef _VORIR_P4032VAR_H_
#define _VORIR_P4032VAR_H_

#include "kern/evcnt.h"
#include "kern/queue.h"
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

/* The board's interrupt sources: 0-3 the PCI lines, 4-11 the local-bus devices. */
constexpr int P4032_NIRQ = 12;

/* A source: its number, CPU line, interrupt register and bit, steering register and shift. */
struct p4032_irqmap {
	int	irqidx;
	int	cpuintr;
	int	irqreg;
	uint32_t irqbit;
	int	irqsteer;
	int	irqshift;
};
extern const struct p4032_irqmap p4032_irqmap[P4032_NIRQ];
extern const char *const p4032_intrnames[P4032_NIRQ];

/* One established handler, on its CPU line's list (newest first). */
struct p4032_intrhand {
	ListEntry<p4032_intrhand> ih_q;
	int	(*ih_func)(void *);
	void	*ih_arg;
	int	ih_flags;
	const struct p4032_irqmap *ih_irqmap;
};

/*
 * Where the board's interrupt and steering registers (physical 0x1ff90000-0x1ff90017)
 * are reached: their KSEG1 address.
 */
extern vaddr_t p4032_intrregs_va;

void vorir_p4032_intr_init(struct p4032_config *);
void *vorir_p4032_intr_establish(int irq, int (*func)(void *), void *arg);
void vorir_p4032_intr_disestablish(void *cookie);
void vorir_p4032_iointr(uint32_t status, uint32_t cause, uint32_t pc, uint32_t ipending);
/* The source counter of a board interrupt number. */
const struct evcnt *vorir_p4032_intr_evcnt(int irq);

/* The PCI chipset's interrupt hooks. */
int vorir_p4032_pci_intr_map(void *pa, void *ihp);
const char *vorir_p4032_pci_intr_string(void *v, int irq);
const struct evcnt *vorir_p4032_pci_intr_evcnt(void *v, int irq);
void *vorir_p4032_pci_intr_establish(void *v, int irq, int level, int (*func)(void *), void *arg);
void vorir_p4032_pci_intr_disestablish(void *v, void *cookie);
void vorir_p4032_pci_conf_interrupt(void *v, int bus, int dev, int pin, int swiz, int *iline);

/* Measures the counter rate against the clock chip at the mapped local-bus handle. */
void vorir_p4032_cal_timer(bus_space_tag_t t, bus_space_handle_t h);

KERNEL_END

#endif

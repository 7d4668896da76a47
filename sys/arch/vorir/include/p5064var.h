/* The P-5064 board configuration record, filled during start-up and never freed. */
#ifndef _VORIR_P5064VAR_H_
#define _VORIR_P5064VAR_H_

#include "machine/bus_dma.h"

KERNEL_BEGIN

struct extent;
struct device;
struct evcnt;

/* The PCI host bridge's chipset record: configuration half, then interrupt half. */
struct vorir_pci_chipset {
	void	*pc_conf_v;
	void	(*pc_attach_hook)(struct device *, struct device *, void *);
	int	(*pc_bus_maxdevs)(void *, int);
	uint32_t (*pc_make_tag)(void *, int, int, int);
	void	(*pc_decompose_tag)(void *, uint32_t, int *, int *, int *);
	uint32_t (*pc_conf_read)(void *, uint32_t, int);
	void	(*pc_conf_write)(void *, uint32_t, int, uint32_t);
	void	*pc_intr_v;
	int	(*pc_intr_map)(void *, void *);
	const char *(*pc_intr_string)(void *, int);
	const struct evcnt *(*pc_intr_evcnt)(void *, int);
	void	*(*pc_intr_establish)(void *, int, int, int (*)(void *), void *);
	void	(*pc_intr_disestablish)(void *, void *);
	void	(*pc_conf_interrupt)(void *, int, int, int, int, int *);
	void	*(*pc_pciide_compat_intr_establish)(void *, struct device *, void *, int,
		    int (*)(void *), void *);
};

/* The ISA chipset record; its interrupt half is filled with the interrupt controller. */
struct vorir_isa_chipset {
	void	*ic_v;
	void	*ic_dmastate;
	void	(*ic_attach_hook)(struct device *, struct device *, void *);
	const struct evcnt *(*ic_intr_evcnt)(void *, int);
	void	*(*ic_intr_establish)(void *, int, int, int, int (*)(void *), void *);
	void	(*ic_intr_disestablish)(void *, void *);
	int	(*ic_intr_alloc)(void *, int, int, int *);
};

struct p5064_config {
	struct bus_space_tag	io_tag;
	struct bus_space_tag	mem_tag;
	struct mips_bus_dma_tag	pci_dma_tag;
	struct mips_bus_dma_tag	isa_dma_tag;
	struct vorir_pci_chipset pci_chipset;
	struct vorir_isa_chipset isa_chipset;
	struct extent		*io_extent;
	struct extent		*mem_extent;
	int			malloc_safe;	/* extents may allocate memory */
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct vorir_pci_chipset) == 15 * 4, "PCI chipset record is 15 words");
#endif

extern struct p5064_config p5064_configuration;

/* Where each ISA line reaches the board controller (-1: through the bridge's ICUs). */
extern const int p5064_isa_to_irqmap[16];
/* The board controller's establish entry, by board source. */
extern void *(*vorir_intr_establish)(int, int (*)(void *), void *);

void vorir_p5064_bus_io_init(bus_space_tag_t, void *);
void vorir_p5064_bus_mem_init(bus_space_tag_t, void *);
void vorir_p5064_dma_init(struct p5064_config *);

/* Measures the counter rate against the clock chip at the mapped ports 0x70-0x71. */
void vorir_p5064_cal_timer(bus_space_tag_t t, bus_space_handle_t h);

KERNEL_END

#endif

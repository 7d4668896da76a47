/* The P-5064 board configuration record, filled during start-up and never freed. */
#ifndef _VORIR_P5064VAR_H_
#define _VORIR_P5064VAR_H_

#include "machine/bus_dma.h"
#include "kern/evcnt.h"
#include "kern/queue.h"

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


void vorir_p5064_bus_io_init(bus_space_tag_t, void *);
void vorir_p5064_bus_mem_init(bus_space_tag_t, void *);
void vorir_p5064_dma_init(struct p5064_config *);

/* The interrupt controller: registers {physical address, shadow value}, source rows. */
#define P5064_NIRQ		16
#define P5064_NIRQREGS		5
#define P5064_NCPUINTRS		3

struct p5064_irqreg {
	paddr_t		addr;
	uint32_t	val;
};

struct p5064_irqmap {
	int		irqidx;
	int		cpuintr;	/* CPU input 0-2 */
	int		irqreg;		/* status/enable register */
	uint32_t	irqbit;
	int		xbarreg;	/* steer register */
	int		xbarshift;
};

struct p5064_intrhand {
	ListEntry<p5064_intrhand> ih_q;
	int		(*ih_func)(void *);
	void		*ih_arg;
	int		ih_irq;		/* 0, or the ISA irq of an ISA handler */
	const struct p5064_irqmap *ih_irqmap;
};

struct p5064_cpuintr {
	ListHead<p5064_intrhand> cintr_list;
	struct evcnt	cintr_count;
};

struct p5064_intrtab {
	struct evcnt	intr_count;
	int		intr_refcnt;
};

extern struct p5064_irqreg p5064_irqregs[P5064_NIRQREGS];
extern struct p5064_irqreg p5064_irqsteer[P5064_NIRQREGS];
extern const struct p5064_irqmap p5064_irqmap[P5064_NIRQ];
extern const char *const p5064_intrnames[P5064_NIRQ];
/* Where each ISA line reaches the board controller (-1: through the bridge's ICUs). */
extern const int p5064_isa_to_irqmap[16];
extern const int p5064_pci_irqmap[6][4];
extern struct p5064_cpuintr p5064_cpuintrs[P5064_NCPUINTRS];
extern struct p5064_intrtab p5064_intrtab[P5064_NIRQ];

void vorir_p5064_intr_init(struct p5064_config *pcp);
void *vorir_p5064_intr_establish(int irq, int (*func)(void *), void *arg);
void vorir_p5064_intr_disestablish(void *cookie);
void vorir_p5064_iointr(uint32_t status, uint32_t cause, uint32_t pc, uint32_t ipending);
void vorir_p5064_pci_conf_interrupt(void *v, int bus, int dev, int pin, int swiz, int *line);

/* The controller's registers, by physical address (on the host: the test's board model). */
uint32_t p5064_icu_read(paddr_t pa);
void p5064_icu_write(paddr_t pa, uint32_t v);

/* Measures the counter rate against the clock chip at the mapped ports 0x70-0x71. */
void vorir_p5064_cal_timer(bus_space_tag_t t, bus_space_handle_t h);

KERNEL_END

#endif

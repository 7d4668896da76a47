/* The 82365 controller's ISA front end. */
#ifndef _DEV_ISA_PCIC_ISAVAR_H_
#define _DEV_ISA_PCIC_ISAVAR_H_

#include "dev/ic/i82365var.h"

/* Declares the ISA attachment's entry points and its tunables, which are plain globals read during
   attachment, so later changes to the probe or range settings do not affect a controller already
   set up. */
KERNEL_BEGIN

/* ISA IRQs the controller can drive: 3, 4, 5, 7, 9, 10, 11, 12, 14 and 15. */
#define PCIC_INTR_IRQ_VALIDMASK	0xdeb8

extern int pcic_isa_intr_alloc_mask;
extern int pcic_irq_probe;
extern int pcic_isa_alloc_iobase;
extern int pcic_isa_alloc_iosize;
extern int pcicsubr_debug;

extern struct cfattach pcic_isa_ca;
extern const struct pcmcia_chip_ops pcic_isa_chip_ops;

int pcic_isa_probe(struct device *, struct cfdata *, void *);
void pcic_isa_attach(struct device *, struct device *, void *);
void pcic_isa_config_interrupts(struct device *);
/* Returns a mask with one bit per usable IRQ, not an IRQ number; 0 means none responded. */
int pcic_isa_probe_interrupts(struct pcic_softc *, struct pcic_handle *);
void pcic_isa_bus_width_probe(struct pcic_softc *, bus_space_tag_t, bus_space_handle_t,
    bus_addr_t, uint32_t);
void *pcic_isa_chip_intr_establish(pcmcia_chipset_handle_t, struct pcmcia_function *, int,
    int (*)(void *), void *);
void pcic_isa_chip_intr_disestablish(pcmcia_chipset_handle_t, void *);

KERNEL_END

#endif

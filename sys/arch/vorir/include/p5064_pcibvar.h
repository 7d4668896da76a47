/*
 * The P-5064's PCI-ISA bridge: its two cascaded 8259 interrupt controllers (ICUs) and
 * their edge/level register, and the ISA chipset record it hands the isa bus.
 */
#ifndef _VORIR_P5064_PCIBVAR_H_
#define _VORIR_P5064_PCIBVAR_H_

#include "kern/device.h"
#include "kern/evcnt.h"
#include "kern/queue.h"
#include "machine/bus.h"
#include "dev/isa/isavar.h"

KERNEL_BEGIN

struct vorir_isa_chipset;
struct pci_attach_info;

#define PCIB_NLINES	16

/* One handler on an ICU line. */
struct pcib_intrhand {
	ListEntry<pcib_intrhand> ih_q;
	int	(*ih_func)(void *);
	void	*ih_arg;
	int	ih_irq;
	int	ih_pad;		/* 0 */
};

struct pcib_line {
	ListHead<pcib_intrhand>	handlers;
	struct evcnt		count;
	int			type;	/* IST_* */
};

struct pcib_softc {
	struct device		sc_dev;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh_icu1;
	bus_space_handle_t	sc_ioh_icu2;
	bus_space_handle_t	sc_ioh_elcr;
	struct isa_chipset_tag	sc_ic;
	struct pcib_line	sc_lines[PCIB_NLINES];
	uint16_t		sc_imask;	/* bit set: line masked */
	uint16_t		sc_elcr;	/* bit set: level-triggered */
	struct vorir_isa_chipset *sc_parent_ic;	/* the board's, for its own lines */
	uint16_t		sc_reserved;	/* never handed out by the allocator */
	void			*sc_ih;		/* on board source 13 */
};

extern struct cfattach pcib_ca;
extern const char *const pcib_intrnames[PCIB_NLINES];

int	pcib_match(struct device *parent, struct cfdata *cf, void *aux);
void	pcib_attach(struct device *parent, struct device *self, void *aux);
void	pcib_bridge_callback(struct device *self);
void	pcib_set_icus(struct pcib_softc *sc);
int	pcib_intr(void *v);
void	pcib_isa_attach_hook(struct device *parent, struct device *self,
	    struct isabus_attach_info *iba);
const struct evcnt *pcib_isa_intr_evcnt(void *v, int irq);
void	*pcib_isa_intr_establish(void *v, int irq, int type, int level, int (*fn)(void *),
	    void *arg);
void	pcib_isa_intr_disestablish(void *v, void *cookie);
int	pcib_isa_intr_alloc(void *v, int mask, int type, int *irq);
void	*pciide_machdep_compat_intr_establish(struct device *dev,
	    struct pci_attach_info *pa, int chan, int (*fn)(void *), void *arg);

KERNEL_END

#endif

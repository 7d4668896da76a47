/*
 * The NE2000 driver's PC-Card front end: its instance record, its product table's rows
 * and the walk over them that finds a card's row and Ethernet address.
 */
#ifndef _DEV_PCMCIA_IF_NE_PCMCIAVAR_H_
#define _DEV_PCMCIA_IF_NE_PCMCIAVAR_H_

#include "dev/ic/ne2000var.h"
#include "dev/pcmcia/pcmciavar.h"

KERNEL_BEGIN

struct ne_pcmcia_softc {
	struct ne2000_softc	sc_ne2000;
	void			*sc_ih;
	struct pcmcia_function	*sc_pf;
	int			sc_state;
};
#define NE_PCMCIA_ATTACHED	3

#define NE2000DVF_DL10019	0x0001
#define NE2000DVF_AX88190	0x0002

struct ne2000dev {
	struct pcmcia_product	prod;
	int			function;
	int			enet_maddr;	/* attribute address of the station address, -1: none */
	uint8_t			enet_vendor[3];	/* first byte 0xff: any */
	int			flags;
};
extern const struct ne2000dev ne2000devs[];
extern const size_t ne2000devs_count;

/* What the row walk found: the row (null when none passed), the address it read (null:
 * the core reads the card's own), and the last address refused for its vendor prefix. */
struct ne_pcmcia_walk {
	const struct ne2000dev	*row;
	uint8_t			*enaddr;
	int			rejected;
	uint8_t			bad[3];
};

const struct ne2000dev *ne_pcmcia_lookup(const struct pcmcia_card *, int function,
    const struct ne2000dev *);
/* The walk over the rows: the ASIC (sc_asict/sc_asich) and the function must be set and
 * the card enabled; installs the row's clone hooks and chip type. */
void ne_pcmcia_find_row(struct ne_pcmcia_softc *, const struct pcmcia_card *, uint8_t *myea,
    struct ne_pcmcia_walk *);
uint8_t *ne_pcmcia_get_enaddr(struct ne_pcmcia_softc *, int, uint8_t *);
uint8_t *ne_pcmcia_dl10019_get_enaddr(struct ne_pcmcia_softc *, uint8_t *);

KERNEL_END

#endif

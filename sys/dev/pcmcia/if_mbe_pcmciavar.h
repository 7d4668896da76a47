/*
 * The MB86960 driver's PC-Card front end: its instance record and the routines that find
 * a card's Ethernet address.
 */
#ifndef _DEV_PCMCIA_IF_MBE_PCMCIAVAR_H_
#define _DEV_PCMCIA_IF_MBE_PCMCIAVAR_H_

#include "dev/ic/mb86960var.h"
#include "dev/pcmcia/pcmciavar.h"

KERNEL_BEGIN

struct mbe_pcmcia_softc {
	struct mb86960_softc	sc_mb86960;
	struct pcmcia_function	*sc_pf;
	void			*sc_ih;
	int			sc_state;
};
#define MBE_PCMCIA_ATTACHED	3

struct mbe_pcmcia_get_enaddr_args {
	uint8_t	enaddr[ETHER_ADDR_LEN];
	int	maddr;
};
int mbe_pcmcia_get_enaddr_from_mem(struct mbe_pcmcia_softc *, struct mbe_pcmcia_get_enaddr_args *);
int mbe_pcmcia_get_enaddr_from_io(struct mbe_pcmcia_softc *, struct mbe_pcmcia_get_enaddr_args *);

KERNEL_END

#endif

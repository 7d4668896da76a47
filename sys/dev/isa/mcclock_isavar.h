/* The MC146818 clock's ISA front end. */
#ifndef _DEV_ISA_MCCLOCK_ISAVAR_H_
#define _DEV_ISA_MCCLOCK_ISAVAR_H_

#include "machine/bus.h"
#include "dev/ic/mcclockvar.h"

/* Extends the generic clock state with the bus tag and handle through which the ISA access
   functions reach the chip. */
KERNEL_BEGIN

struct mcclock_isa_softc {
	/* Must stay first: the access functions receive a pointer to this member and cast it to the
	   whole structure. */
	struct mcclock_softc	sc_mcclock;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;		/* index port, then data port */
};

extern const struct mcclock_busfns mcclock_isa_busfns;
extern struct cfattach mcclock_isa_ca;

int	mcclock_isa_match(struct device *parent, struct cfdata *cf, void *aux);
void	mcclock_isa_attach(struct device *parent, struct device *self, void *aux);
void	mcclock_isa_write(struct mcclock_softc *sc, unsigned reg, unsigned value);
unsigned mcclock_isa_read(struct mcclock_softc *sc, unsigned reg);

KERNEL_END

#endif

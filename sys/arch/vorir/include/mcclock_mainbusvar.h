/* The MC146818 clock's front end on the P-4032's local bus. */
#ifndef _VORIR_MCCLOCK_MAINBUSVAR_H_
#define _VORIR_MCCLOCK_MAINBUSVAR_H_

#include "machine/bus.h"
#include "dev/ic/mcclockvar.h"

KERNEL_BEGIN

struct mcclock_mainbus_softc {
	struct mcclock_softc	sc_mcclock;
	bus_space_tag_t		sc_iot;
	bus_space_handle_t	sc_ioh;		/* index register, then data register */
};

extern const struct mcclock_busfns mcclock_mainbus_busfns;
extern struct cfattach mcclock_mainbus_ca;

int	mcclock_mainbus_match(struct device *parent, struct cfdata *cf, void *aux);
void	mcclock_mainbus_attach(struct device *parent, struct device *self, void *aux);
void	mcclock_mainbus_write(struct mcclock_softc *sc, unsigned reg, unsigned value);
unsigned mcclock_mainbus_read(struct mcclock_softc *sc, unsigned reg);

KERNEL_END

#endif

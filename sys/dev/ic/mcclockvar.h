/* The MC146818 clock driver, independent of how its registers are reached. */
#ifndef _DEV_IC_MCCLOCKVAR_H_
#define _DEV_IC_MCCLOCKVAR_H_

#include "kern/device.h"
#include "vorir/clockvar.h"

/* Connects the chip-level clock code to a bus front end, which supplies two register accessors
   that mcclock_attach records in the softc. */
KERNEL_BEGIN

struct mcclock_softc;

struct mcclock_busfns {
	void	(*mc_bf_write)(struct mcclock_softc *, unsigned reg, unsigned value);
	unsigned (*mc_bf_read)(struct mcclock_softc *, unsigned reg);
};

struct mcclock_softc {
	/* Must stay first: mcclock.cc casts the device pointer directly to the softc. */
	struct device			sc_dev;
	/* Held by pointer, so the table must outlive the device. */
	const struct mcclock_busfns	*sc_busfns;
};

extern const struct clockfns mcclock_clockfns;

void	mcclock_attach(struct mcclock_softc *sc, const struct mcclock_busfns *busfns);
void	mcclock_init(struct device *dev);
void	mcclock_get(struct device *dev, time_t base, struct clocktime *ct);
void	mcclock_set(struct device *dev, struct clocktime *ct);

KERNEL_END

#endif

// The MC146818 real-time clock: reads and sets the time through the bus front end's
// register accessors, never while the chip is updating.
#include "kern/systm.h"
#include "machine/intr.h"
#include "dev/ic/mc146818reg.h"
#include "dev/ic/mcclockvar.h"

// Attach stores the front end's accessors, programs the chip's number format and then registers
// the function table, through which the clock layer reaches get and set. Both of these first take
// a snapshot of registers 0-9, and set then writes the whole block back.
KERNEL_BEGIN

const struct clockfns mcclock_clockfns = {mcclock_init, mcclock_get, mcclock_set};

namespace {

// Binary, 24-hour counting lets get and set copy fields without BCD or AM/PM conversion.
constexpr unsigned REGB_RUN = MC_REGB_SQWE | MC_REGB_BINARY | MC_REGB_24HR;

unsigned
mc_read(struct mcclock_softc *sc, unsigned reg)
{
	return (*sc->sc_busfns->mc_bf_read)(sc, reg);
}

void
mc_write(struct mcclock_softc *sc, unsigned reg, unsigned value)
{
	(*sc->sc_busfns->mc_bf_write)(sc, reg, value);
}

/* Registers 0-9 as one consistent set, read between two updates. */
void
mc_read_tod(struct mcclock_softc *sc, unsigned regs[MC_NTODREGS])
{
	// High priority keeps the poll and the ten reads together; an interrupt between them could let
	// an update begin and mix old and new fields.
	SplGuard g(splhigh());
	while (mc_read(sc, MC_REGA) & MC_REGA_UIP)
		continue;
	for (unsigned i = 0; i < MC_NTODREGS; i++)
		regs[i] = mc_read(sc, i);
}

} // namespace

void
mcclock_attach(struct mcclock_softc *sc, const struct mcclock_busfns *busfns)
{
	printf(": mc146818 or compatible\n");
	sc->sc_busfns = busfns;
	// Set the format before clockattach publishes the functions that depend on it.
	mc_write(sc, MC_REGB, REGB_RUN);
	clockattach(&sc->sc_dev, &mcclock_clockfns);
}

// Attach has already programmed the chip, so this just fills the table's slot.
void
mcclock_init(struct device *)
{
}

void
mcclock_get(struct device *dev, time_t, struct clocktime *ct)
{
	unsigned regs[MC_NTODREGS];
	mc_read_tod(reinterpret_cast<struct mcclock_softc *>(dev), regs);
	ct->sec = (int)regs[MC_SEC];
	ct->min = (int)regs[MC_MIN];
	ct->hour = (int)regs[MC_HOUR];
	ct->dow = (int)regs[MC_DOW];
	ct->day = (int)regs[MC_DOM];
	ct->mon = (int)regs[MC_MONTH];
	ct->year = (int)regs[MC_YEAR] - MC_YEAR_OFFSET;
}

void
mcclock_set(struct device *dev, struct clocktime *ct)
{
	auto *sc = reinterpret_cast<struct mcclock_softc *>(dev);
	unsigned regs[MC_NTODREGS];
	mc_read_tod(sc, regs);	/* the alarm registers are written back as they are */
	regs[MC_SEC] = (unsigned)ct->sec;
	regs[MC_MIN] = (unsigned)ct->min;
	regs[MC_HOUR] = (unsigned)ct->hour;
	regs[MC_DOW] = (unsigned)ct->dow;
	regs[MC_DOM] = (unsigned)ct->day;
	regs[MC_MONTH] = (unsigned)ct->mon;
	regs[MC_YEAR] = (unsigned)(ct->year + MC_YEAR_OFFSET);

	// The snapshot's guard has ended, so a new one covers the writes and keeps the halted period
	// short.
	SplGuard g(splhigh());
	mc_write(sc, MC_REGB, mc_read(sc, MC_REGB) | MC_REGB_SET);
	for (unsigned i = 0; i < MC_NTODREGS; i++)
		mc_write(sc, i, regs[i]);
	mc_write(sc, MC_REGB, mc_read(sc, MC_REGB) & ~MC_REGB_SET);
}

KERNEL_END

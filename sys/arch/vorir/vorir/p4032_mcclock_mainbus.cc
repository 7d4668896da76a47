// The MC146818 clock on the P-4032's local bus: an index register and a data register,
// reached through the local bus's own tag (which spaces them four bytes apart).
#include "kern/systm.h"
#include "dev/ic/mcclock_index.h"
#include "dev/ic/mcclockvar.h"
#include "vorir/mainbusvar.h"
#include "vorir/mcclock_mainbusvar.h"
#include "vorir/p4032var.h"

// Connects the generic clock driver to the chip on the local bus. Attach maps the two registers
// and passes over a table of two access functions; these later recover the bus tag and handle from
// the softc they are given.
KERNEL_BEGIN

namespace {

constexpr bus_size_t MCCLOCK_NPORTS = 2;

inline struct mcclock_mainbus_softc *
mainbus_sc(struct mcclock_softc *sc)
{
	// This works only while sc_mcclock is the first member of the larger softc, so that both share
	// one address.
	return reinterpret_cast<struct mcclock_mainbus_softc *>(sc);
}

} // namespace

const struct mcclock_busfns mcclock_mainbus_busfns = {mcclock_mainbus_write,
    mcclock_mainbus_read};

struct cfattach mcclock_mainbus_ca = {"mcclock_mainbus", {nullptr, nullptr},
    sizeof(struct mcclock_mainbus_softc), mcclock_mainbus_match, mcclock_mainbus_attach,
    nullptr, nullptr, nullptr, nullptr};

int
mcclock_mainbus_match(struct device *, struct cfdata *, void *aux)
{
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	return strcmp(ma->ma_name, "mcclock") == 0;
}

void
mcclock_mainbus_attach(struct device *, struct device *self, void *aux)
{
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	auto *pc = static_cast<struct p4032_config *>(ma->ma_config);
	auto *sc = reinterpret_cast<struct mcclock_mainbus_softc *>(self);

	sc->sc_iot = &pc->loc_tag;
	// The tag and handle must be in place before mcclock_attach, because the access functions use
	// them. Unlike the printer port, a clock that can't be mapped stops the boot.
	if (bus_space_map(sc->sc_iot, (bus_addr_t)ma->ma_addr, MCCLOCK_NPORTS, 0,
	    &sc->sc_ioh) != 0)
		panic("mcclock_mainbus_attach: couldn't map clock I/O space");
	mcclock_attach(&sc->sc_mcclock, &mcclock_mainbus_busfns);
}

void
mcclock_mainbus_write(struct mcclock_softc *mc, unsigned reg, unsigned value)
{
	struct mcclock_mainbus_softc *sc = mainbus_sc(mc);
	mcclock_index_write(sc->sc_iot, sc->sc_ioh, reg, value);
}

unsigned
mcclock_mainbus_read(struct mcclock_softc *mc, unsigned reg)
{
	struct mcclock_mainbus_softc *sc = mainbus_sc(mc);
	return mcclock_index_read(sc->sc_iot, sc->sc_ioh, reg);
}

KERNEL_END

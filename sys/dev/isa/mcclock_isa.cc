// The MC146818 clock at its fixed ISA index/data ports 0x70-0x71.
#include "kern/systm.h"
#include "dev/ic/mcclock_index.h"
#include "dev/ic/mcclockvar.h"
#include "dev/isa/isavar.h"
#include "dev/isa/mcclock_isavar.h"

// Attaches the clock to the ISA bus and gives the machine-independent clock driver its register
// access. Match accepts only a configuration compatible with the fixed ports and writes the final
// resources into the attach record; attach maps what that record says and passes on the two access
// functions. From then on each register access comes back through those functions, which recover
// the bus tag and handle from the softc.
KERNEL_BEGIN

namespace {

constexpr int MCCLOCK_PORT = 0x70;
constexpr int MCCLOCK_NPORTS = 2;

inline struct mcclock_isa_softc *
isa_sc(struct mcclock_softc *sc)
{
	// Valid because sc_mcclock is the first member of mcclock_isa_softc.
	return reinterpret_cast<struct mcclock_isa_softc *>(sc);
}

} // namespace

const struct mcclock_busfns mcclock_isa_busfns = {mcclock_isa_write, mcclock_isa_read};

struct cfattach mcclock_isa_ca = {"mcclock_isa", {nullptr, nullptr},
    sizeof(struct mcclock_isa_softc), mcclock_isa_match, mcclock_isa_attach, nullptr,
    nullptr, nullptr, nullptr};

int
mcclock_isa_match(struct device *, struct cfdata *, void *aux)
{
	auto *ia = static_cast<struct isa_attach_info *>(aux);

	// At least one I/O entry is required, as the result is written to entry 0. A wildcard port is
	// accepted as well as 0x70 itself.
	if (ia->ia_nio < 1 ||
	    (ia->ia_io[0].ir_addr != ISA_UNKNOWN_PORT && ia->ia_io[0].ir_addr != MCCLOCK_PORT))
		return 0;
	// The clock uses no memory, IRQ or DRQ here, so a configuration naming one is meant for
	// another device.
	if (ia->ia_niomem > 0 && ia->ia_iomem[0].ir_addr != ISA_UNKNOWN_IOMEM)
		return 0;
	if (ia->ia_nirq > 0 && ia->ia_irq[0].ir_irq != ISA_UNKNOWN_IRQ)
		return 0;
	for (int i = 0; i < ia->ia_ndrq; i++)
		if (ia->ia_drq[i].ir_drq != ISA_UNKNOWN_DRQ)
			return 0;

	bus_space_handle_t ioh;
	// A trial mapping only: it shows that the ports can be had, without touching a clock register,
	// and is undone so that attach can map them itself.
	if (bus_space_map(ia->ia_iot, MCCLOCK_PORT, MCCLOCK_NPORTS, 0, &ioh) != 0)
		return 0;
	bus_space_unmap(ia->ia_iot, ioh, MCCLOCK_NPORTS);

	// Replaces wildcards with the real resources; attach takes its port and size from here.
	ia->ia_nio = 1;
	ia->ia_io[0].ir_addr = MCCLOCK_PORT;
	ia->ia_io[0].ir_size = MCCLOCK_NPORTS;
	ia->ia_niomem = 0;
	ia->ia_nirq = 0;
	ia->ia_ndrq = 0;
	return 1;
}

void
mcclock_isa_attach(struct device *, struct device *self, void *aux)
{
	auto *ia = static_cast<struct isa_attach_info *>(aux);
	auto *sc = reinterpret_cast<struct mcclock_isa_softc *>(self);

	sc->sc_iot = ia->ia_iot;
	if (bus_space_map(sc->sc_iot, ia->ia_io[0].ir_addr, ia->ia_io[0].ir_size, 0,
	    &sc->sc_ioh) != 0)
		panic("mcclock_isa_attach: couldn't map clock I/O space");
	// Must come last, since the access functions handed over depend on sc_iot and sc_ioh.
	mcclock_attach(&sc->sc_mcclock, &mcclock_isa_busfns);
}

void
mcclock_isa_write(struct mcclock_softc *mc, unsigned reg, unsigned value)
{
	struct mcclock_isa_softc *sc = isa_sc(mc);
	mcclock_index_write(sc->sc_iot, sc->sc_ioh, reg, value);
}

unsigned
mcclock_isa_read(struct mcclock_softc *mc, unsigned reg)
{
	struct mcclock_isa_softc *sc = isa_sc(mc);
	return mcclock_index_read(sc->sc_iot, sc->sc_ioh, reg);
}

KERNEL_END

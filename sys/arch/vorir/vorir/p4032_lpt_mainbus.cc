// The printer port on the P-4032's local bus.
#include "kern/systm.h"
#include "vorir/intr_hooks.h"
#include "vorir/lptvar.h"
#include "vorir/mainbusvar.h"
#include "vorir/p4032var.h"

// Matches the main bus entry named lpt, maps its four registers through the local bus tag and
// hooks lptintr to the board interrupt.
KERNEL_BEGIN

namespace {

int
lpt_mainbus_match(struct device *, struct cfdata *, void *aux)
{
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	return strcmp(ma->ma_name, "lpt") == 0;
}

void
lpt_mainbus_attach(struct device *, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct lpt_softc *>(self);
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	auto *pc = static_cast<struct p4032_config *>(ma->ma_config);

	sc->sc_iot = &pc->loc_tag;
	if (bus_space_map(sc->sc_iot, (bus_addr_t)ma->ma_addr, 4, 0, &sc->sc_ioh) != 0) {
		printf(": can't map i/o space\n");
		return;
	}
	printf("\n");
	// The softc must be initialised before the interrupt is established, since lptintr may run
	// from then on.
	lpt_attach_subr(sc);
	/* Before the interrupt controller is set up there is nothing to establish on. */
	sc->sc_ih = vorir_intr_establish != nullptr ? vorir_intr_establish(ma->ma_irq, lptintr, sc)
						    : nullptr;
	// Not fatal: the unit can still be opened, polled mode needs no interrupt, and lptwakeup keeps
	// calling lptintr.
	if (sc->sc_ih == nullptr)
		printf("%s: unable to establish interrupt\n", sc->sc_dev.dv_xname);
}

} // namespace

struct cfattach lpt_mainbus_ca = {
	"lpt_mainbus", { nullptr, nullptr }, sizeof(struct lpt_softc), lpt_mainbus_match,
	lpt_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};

KERNEL_END

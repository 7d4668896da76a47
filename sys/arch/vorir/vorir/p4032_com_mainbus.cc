// The two UARTs on the P-4032's local bus.
#include "dev/ic/comreg.h"
#include "kern/hooks.h"
#include "kern/systm.h"
#include "vorir/com_mainbusvar.h"
#include "vorir/intr_hooks.h"
#include "vorir/mainbusvar.h"
#include "vorir/p4032var.h"

// Attaches a UART named in the main-bus table: the match goes by name, and the attach routine
// takes the local-bus tag from the board's configuration, finds or makes the register mapping,
// sets up the shared com driver and then its interrupt. The shutdown hook comes last, so only a
// fully working port gets one.
KERNEL_BEGIN

namespace {

int
com_mainbus_match(struct device *, struct cfdata *, void *aux)
{
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	return strcmp(ma->ma_name, "com") == 0;
}

void
com_mainbus_attach(struct device *, struct device *self, void *aux)
{
	// The cast relies on the device structure being at the very start of the softc.
	auto *msc = reinterpret_cast<struct com_mainbus_softc *>(self);
	struct com_port *sc = &msc->sc_com;
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	auto *pc = static_cast<struct p4032_config *>(ma->ma_config);

	sc->sc_iot = &pc->loc_tag;
	sc->sc_iobase = (bus_addr_t)ma->ma_addr;
	// The console is already mapped, and com_is_console() supplies its handle; only other ports
	// are mapped here.
	if (!com_is_console(sc->sc_iot, sc->sc_iobase, &sc->sc_ioh) &&
	    bus_space_map(sc->sc_iot, sc->sc_iobase, COM_NPORTS, 0, &sc->sc_ioh) != 0) {
		printf(": can't map i/o space\n");
		return;
	}
	// The clock frequency is filled in before the shared attach code sees the port.
	sc->sc_frequency = COM_FREQ;
	com_attach_subr(sc);

	msc->sc_ih = vorir_intr_establish != nullptr ? vorir_intr_establish(ma->ma_irq, comintr, sc)
						     : nullptr;
	if (msc->sc_ih == nullptr) {
		/* Without its interrupt output would never complete: refuse opens instead. */
		printf("%s: unable to establish interrupt\n", sc->sc_dev.dv_xname);
		sc->sc_hwflags &= ~COM_HW_DEV_OK;
		return;
	}
	if (shutdownhook_establish(com_mainbus_cleanup, sc) == nullptr)
		panic("com_mainbus_attach: could not establish shutdown hook");
}

} // namespace

struct cfattach com_mainbus_ca = {
	"com_mainbus", { nullptr, nullptr }, sizeof(struct com_mainbus_softc), com_mainbus_match,
	com_mainbus_attach, nullptr, nullptr, nullptr, nullptr,
};

/* FIFO off, so the monitor after a halt or reboot finds a plain UART. */
void
com_mainbus_cleanup(void *arg)
{
	auto *sc = static_cast<struct com_port *>(arg);
	if (sc->sc_hwflags & COM_HW_FIFO)
		bus_space_write_1(sc->sc_iot, sc->sc_ioh, com_fifo, 0);
}

KERNEL_END

// The serial driver's ISA front end: the two board UARTs at their fixed ports.
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/isa/com_isavar.h"
#include "dev/isa/isavar.h"
#include "kern/hooks.h"
#include "kern/systm.h"
#include "machine/intr.h"

KERNEL_BEGIN

struct cfattach com_isa_ca = {"com_isa", {nullptr, nullptr}, sizeof(struct com_isa_softc),
    com_isa_probe, com_isa_attach, nullptr, nullptr, nullptr, nullptr};

int
com_isa_probe(struct device *, struct cfdata *, void *aux)
{
	auto *ia = static_cast<struct isa_attach_info *>(aux);

	if (ia->ia_nio < 1 || ia->ia_nirq < 1)
		return 0;
	if (ia->ia_pnpname != nullptr || ia->ia_pnpcompatnames != nullptr)
		return 0;
	if (ia->ia_io[0].ir_addr == ISA_UNKNOWN_PORT || ia->ia_irq[0].ir_irq == ISA_UNKNOWN_IRQ)
		return 0;

	bus_space_tag_t iot = ia->ia_iot;
	bus_addr_t iobase = (bus_addr_t)ia->ia_io[0].ir_addr;
	/* The console is in use: probing would disturb it. */
	if (!com_is_console(iot, iobase, nullptr)) {
		bus_space_handle_t ioh;
		if (bus_space_map(iot, iobase, COM_NPORTS, 0, &ioh) != 0)
			return 0;
		int found = comprobe1(iot, ioh);
		bus_space_unmap(iot, ioh, COM_NPORTS);
		if (!found)
			return 0;
	}

	ia->ia_nio = 1;
	ia->ia_io[0].ir_size = COM_NPORTS;
	ia->ia_nirq = 1;
	ia->ia_niomem = 0;
	ia->ia_ndrq = 0;
	return 1;
}

void
com_isa_attach(struct device *, struct device *self, void *aux)
{
	auto *isc = reinterpret_cast<struct com_isa_softc *>(self);
	struct com_port *sc = &isc->sc_com;
	auto *ia = static_cast<struct isa_attach_info *>(aux);

	sc->sc_iobase = (bus_addr_t)ia->ia_io[0].ir_addr;
	sc->sc_iot = ia->ia_iot;
	if (!com_is_console(sc->sc_iot, sc->sc_iobase, &sc->sc_ioh) &&
	    bus_space_map(sc->sc_iot, sc->sc_iobase, COM_NPORTS, 0, &sc->sc_ioh) != 0) {
		printf(": can't map i/o space\n");
		return;
	}
	sc->sc_frequency = COM_FREQ;
	com_attach_subr(sc);

	isc->sc_ih = isa_intr_establish(ia->ia_ic, ia->ia_irq[0].ir_irq, IST_EDGE, IPL_TTY,
	    comintr, sc);
	if (isc->sc_ih == nullptr) {
		/* Without its interrupt output would never complete: refuse opens instead. */
		printf("%s: unable to establish interrupt\n", sc->sc_dev.dv_xname);
		sc->sc_hwflags &= ~COM_HW_DEV_OK;
		return;
	}
	if (shutdownhook_establish(com_isa_cleanup, sc) == nullptr)
		panic("com_isa_attach: could not establish shutdown hook");
}

/* FIFOs off, so firmware after a halt or reboot finds a plain UART. */
void
com_isa_cleanup(void *arg)
{
	auto *sc = static_cast<struct com_port *>(arg);
	if (sc->sc_hwflags & COM_HW_FIFO)
		bus_space_write_1(sc->sc_iot, sc->sc_ioh, com_fifo, 0);
}

KERNEL_END

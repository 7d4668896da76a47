// The floppy controller's ISA front end: its ports, interrupt and DMA channel.
#include "kern/systm.h"
#include "kern/device.h"
#include "machine/intr.h"
#include "dev/isa/fdreg.h"
#include "dev/isa/fdvar.h"
#include "dev/isa/isavar.h"

KERNEL_BEGIN

struct cfattach fdc_isa_ca = {"fdc_isa", {nullptr, nullptr}, sizeof(struct fdc_softc),
    fdc_isa_probe, fdc_isa_attach, nullptr, nullptr, nullptr, nullptr};

int
fdc_isa_probe(struct device *, struct cfdata *, void *aux)
{
	auto *ia = static_cast<struct isa_attach_info *>(aux);
	if (ia->ia_nio < 1 || ia->ia_nirq < 1 || ia->ia_ndrq < 1)
		return 0;
	if (ia->ia_pnpname != nullptr || ia->ia_pnpcompatnames != nullptr)
		return 0;
	if (ia->ia_io[0].ir_addr == ISA_UNKNOWN_PORT || ia->ia_irq[0].ir_irq == ISA_UNKNOWN_IRQ ||
	    ia->ia_drq[0].ir_drq == ISA_UNKNOWN_DRQ)
		return 0;

	bus_space_tag_t iot = ia->ia_iot;
	bus_addr_t base = (bus_addr_t)ia->ia_io[0].ir_addr;
	bus_space_handle_t baseioh, ioh, ctlioh;
	if (bus_space_map(iot, base, 6, 0, &baseioh) != 0)
		return 0;
	int rv = 0;
	if (bus_space_subregion(iot, baseioh, 2, 4, &ioh) != 0)
		goto out1;
	if (bus_space_map(iot, base + 7, 1, 0, &ctlioh) != 0)
		goto out1;

	/* Reset, and see whether the controller takes a command. */
	bus_space_write_1(iot, ioh, fdout, 0);
	delay(100);
	bus_space_write_1(iot, ioh, fdout, FDO_FRST);
	/*
	 * A controller's status never reads all ones; a floating bus does. Without this an
	 * absent controller would be polled for a second on every boot.
	 */
	if (bus_space_read_1(iot, ioh, fdsts) == 0xff)
		goto out2;
	if (out_fdc(iot, ioh, NE7CMD_SPECIFY) < 0)
		goto out2;
	(void)out_fdc(iot, ioh, 0xdf);
	(void)out_fdc(iot, ioh, 2);

	rv = 1;
	ia->ia_nio = 1;
	ia->ia_io[0].ir_size = FDC_NPORT;
	ia->ia_niomem = 0;
	ia->ia_nirq = 1;
	ia->ia_ndrq = 1;
out2:
	bus_space_unmap(iot, ctlioh, 1);
out1:
	bus_space_unmap(iot, baseioh, 6);
	return rv;
}

void
fdc_isa_attach(struct device *, struct device *self, void *aux)
{
	auto *fdc = reinterpret_cast<struct fdc_softc *>(self);
	auto *ia = static_cast<struct isa_attach_info *>(aux);

	printf("\n");
	fdc->sc_drq = ia->ia_drq[0].ir_drq;
	fdc->sc_iot = ia->ia_iot;
	fdc->sc_ic = ia->ia_ic;
	bus_addr_t base = (bus_addr_t)ia->ia_io[0].ir_addr;
	if (bus_space_map(fdc->sc_iot, base, 6, 0, &fdc->sc_baseioh) != 0) {
		printf("%s: unable to map I/O space\n", fdc->sc_dev.dv_xname);
		return;
	}
	if (bus_space_subregion(fdc->sc_iot, fdc->sc_baseioh, 2, 4, &fdc->sc_ioh) != 0) {
		printf("%s: unable to subregion I/O space\n", fdc->sc_dev.dv_xname);
		return;
	}
	if (bus_space_map(fdc->sc_iot, base + 7, 1, 0, &fdc->sc_fdctlioh) != 0) {
		printf("%s: unable to map CTL I/O space\n", fdc->sc_dev.dv_xname);
		return;
	}
	fdc->sc_ih = isa_intr_establish(ia->ia_ic, ia->ia_irq[0].ir_irq, IST_EDGE, IPL_BIO,
	    fdcintr, fdc);
	if (fdc->sc_ih == nullptr) {
		/* Every transfer would end in its time-out: no drives rather than dead ones. */
		printf("%s: unable to establish interrupt\n", fdc->sc_dev.dv_xname);
		return;
	}
	fdcattach(fdc);
}

KERNEL_END

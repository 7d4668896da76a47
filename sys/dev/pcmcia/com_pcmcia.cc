// The serial driver's PC-Card front end: modem and serial cards under the UART core.
#include "dev/ic/comreg.h"
#include "dev/ic/comvar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Recognizes a serial card by its function class, by its set of port addresses or by its product
// strings, then configures it and hands it to the UART core. Attach powers the card through
// com_pcmcia_enable, installs the enable and disable hooks, lets the core attach, and powers the
// card down again. The hooks share sc_pf and sc_ih, so sc_pf has to be set before the first
// enable. Detach does work only when sc_attached shows that the core attach was reached.
KERNEL_BEGIN

struct com_pcmcia_softc {
	// Must stay first: the hooks receive a com_port pointer and cast it back to this record.
	struct com_port		sc_com;
	struct pcmcia_function	*sc_pf;
	void			*sc_ih;
	int			sc_attached;
};

int com_pcmcia_match(struct device *, struct cfdata *, void *);
void com_pcmcia_attach(struct device *, struct device *, void *);
int com_pcmcia_detach(struct device *, int);
int com_pcmcia_activate(struct device *, int);
int com_pcmcia_enable(struct com_port *);
void com_pcmcia_disable(struct com_port *);
int com_pcmcia_validate_config(struct pcmcia_config_table_entry *);

struct cfattach com_pcmcia_ca = {"com_pcmcia", {nullptr, nullptr},
    sizeof(struct com_pcmcia_softc), com_pcmcia_match, com_pcmcia_attach,
    com_pcmcia_detach, com_pcmcia_activate, nullptr, nullptr};

namespace {

const struct pcmcia_product com_pcmcia_products[] = {
	{PCMCIA_VENDOR_INVALID, PCMCIA_PRODUCT_INVALID, {"MEGAHERTZ", "MODEM XJ2288", nullptr, nullptr}},
};

/* The four standard serial port addresses. */
const u_long com_ports[4] = {0x3f8, 0x2f8, 0x3e8, 0x2e8};

} // namespace

int
com_pcmcia_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	struct pcmcia_function *pf = pa->pf;

	if (pf->function == PCMCIA_FUNCTION_SERIAL)
		return 1;
	/* A modem that names no class still offers the standard ports. */
	int found = 0;
	for (auto *cfe = simpleq_first(&pf->cfe_head); cfe != nullptr;
	     cfe = simpleq_next(cfe, &pcmcia_config_table_entry::cfe_list)) {
		if (cfe->num_iospace < 1)
			continue;
		// Each standard port sets its own bit, whichever entry offers it. Entries starting at
		// 0x3f8, 0x2f8, 0x3e8 and 0x2e8 add 1, 2, 4 and 8 to give 0xf; with one of them absent the
		// test below fails and the product table decides.
		for (int i = 0; i < 4; i++)
			if (cfe->iospace[0].start == com_ports[i])
				found |= 1 << i;
	}
	if (found == 0xf)
		return 1;
	if (pcmcia_product_lookup(pa, com_pcmcia_products, 1, sizeof(com_pcmcia_products[0]),
		nullptr) != nullptr)
		return 1;
	return 0;
}

int
com_pcmcia_validate_config(struct pcmcia_config_table_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace != 1)
		return EINVAL;
	// Memory windows are no reason to refuse an entry, unlike a second I/O range; the count is
	// cleared in the entry itself, so later readers see an I/O-only configuration.
	cfe->num_memspace = 0;
	return 0;
}

void
com_pcmcia_attach(struct device *, struct device *self, void *aux)
{
	auto *psc = reinterpret_cast<struct com_pcmcia_softc *>(self);
	struct com_port *sc = &psc->sc_com;
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);

	psc->sc_pf = pa->pf;
	int error = pcmcia_function_configure(pa->pf, com_pcmcia_validate_config);
	if (error) {
		printf("%s: configure failed, error=%d\n", self->dv_xname, error);
		return;
	}
	struct pcmcia_config_table_entry *cfe = pa->pf->cfe;
	sc->sc_iot = cfe->iospace[0].handle.iot;
	sc->sc_ioh = cfe->iospace[0].handle.ioh;
	// The core has to reach the UART's registers while attaching, so the card is powered first.
	// Nothing is attached yet, so failure needs only the unconfigure.
	if (com_pcmcia_enable(sc)) {
		pcmcia_function_unconfigure(pa->pf);
		return;
	}
	sc->sc_iobase = (bus_addr_t)-1;
	sc->sc_frequency = COM_FREQ;
	sc->enable = com_pcmcia_enable;
	sc->disable = com_pcmcia_disable;
	// The flag is set and cleared by hand because attach calls the enable and disable routines
	// directly, and neither of them touches it.
	sc->enabled = 1;
	printf("%s", self->dv_xname);
	com_attach_subr(sc);
	psc->sc_attached = 1;
	sc->enabled = 0;
	com_pcmcia_disable(sc);
}

int
com_pcmcia_enable(struct com_port *sc)
{
	auto *psc = reinterpret_cast<struct com_pcmcia_softc *>(sc);
	struct pcmcia_function *pf = psc->sc_pf;

	psc->sc_ih = pcmcia_intr_establish(pf, IPL_TTY, comintr, sc);
	if (psc->sc_ih == nullptr) {
		printf("%s: couldn't establish interrupt\n", sc->sc_dev.dv_xname);
		// Callers must test for nonzero only: this path returns 1, while the one below passes on
		// an error number.
		return 1;
	}
	int error = pcmcia_function_enable(pf);
	if (error) {
		pcmcia_intr_disestablish(pf, psc->sc_ih);
		psc->sc_ih = nullptr;
		return error;
	}
	struct pcmcia_card *card = pf->sc != nullptr ? &pf->sc->card : nullptr;
	if (card != nullptr &&
	    (card->product == 0x0035 || card->product == 0x003d || card->product == 0x0562)) {
		// Clears bit 0x08 alone and skips the write when it is already clear: 0x49 is written back
		// as 0x41, and 0x41 is left as it is. This is repeated at each enable, after the function
		// is up.
		int reg = pcmcia_ccr_read(pf, PCMCIA_CCR_OPTION);
		if (reg & 0x08)
			pcmcia_ccr_write(pf, PCMCIA_CCR_OPTION, reg & ~0x08);
	}
	return 0;
}

void
com_pcmcia_disable(struct com_port *sc)
{
	auto *psc = reinterpret_cast<struct com_pcmcia_softc *>(sc);
	pcmcia_function_disable(psc->sc_pf);
	if (psc->sc_ih != nullptr)
		pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
	// Clearing the handle keeps a second disable from removing the same handler twice.
	psc->sc_ih = nullptr;
}

int
com_pcmcia_activate(struct device *self, int act)
{
	return com_activate(reinterpret_cast<struct com_port *>(self), act);
}

int
com_pcmcia_detach(struct device *self, int flags)
{
	auto *psc = reinterpret_cast<struct com_pcmcia_softc *>(self);
	if (!psc->sc_attached)
		return 0;
	int error = com_detach(&psc->sc_com, flags);
	if (error)
		return error;
	pcmcia_function_unconfigure(psc->sc_pf);
	return 0;
}

KERNEL_END

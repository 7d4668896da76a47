// The AIC-6360 core's PC-Card front end: SCSI cards with the chip's 32 registers in one
// I/O space. The card is left powered down after attach; the core's adapter reference
// counting raises it through the enable hook when the bus has work.
#include "dev/ic/aic6360reg.h"
#include "dev/ic/aic6360var.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Configures a matched card for a single I/O window, powers it long enough to find and attach the
// chip, then leaves power to the adapter reference count. Attach calls aic_pcmcia_enable directly
// for the probe, then installs the same routine as adapt_enable, holding one reference that it
// drops once the core has attached. That routine owns sc_ih, the interrupt handle, and clears it
// whenever the handler is taken out. Detach reads sc_state to tell a finished attach from one that
// backed out.
KERNEL_BEGIN

struct aic_pcmcia_softc {
	// Must stay the first member: the device pointer, the core's softc and this record are cast to
	// one another and so have to share one address.
	struct aic_softc	sc_aic;
	struct pcmcia_function	*sc_pf;
	void			*sc_ih;
	int			sc_state;
};
#define AIC_PCMCIA_ATTACHED	3

int aic_pcmcia_match(struct device *, struct cfdata *, void *);
void aic_pcmcia_attach(struct device *, struct device *, void *);
int aic_pcmcia_detach(struct device *, int);
int aic_pcmcia_enable(struct device *, int);
int aic_pcmcia_validate_config(struct pcmcia_config_table_entry *);

struct cfattach aic_pcmcia_ca = {"aic_pcmcia", {nullptr, nullptr},
    sizeof(struct aic_pcmcia_softc), aic_pcmcia_match, aic_pcmcia_attach,
    aic_pcmcia_detach, aic_activate, nullptr, nullptr};

namespace {

const struct pcmcia_product aic_pcmcia_products[] = {
	{0x012f, 0x0001, {nullptr, nullptr, nullptr, nullptr}},
	{0x012f, 0x0002, {nullptr, nullptr, nullptr, nullptr}},
	{0x0057, 0xc102, {nullptr, nullptr, nullptr, nullptr}},
};

} // namespace

int
aic_pcmcia_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	if (pcmcia_product_lookup(pa, aic_pcmcia_products,
		sizeof(aic_pcmcia_products) / sizeof(aic_pcmcia_products[0]),
		sizeof(aic_pcmcia_products[0]), nullptr) != nullptr)
		return 1;
	return 0;
}

int
aic_pcmcia_validate_config(struct pcmcia_config_table_entry *cfe)
{
	// Attach takes only iospace[0], so an entry with a second I/O range or a memory window is
	// turned down here.
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_memspace != 0 || cfe->num_iospace != 1)
		return EINVAL;
	return 0;
}

void
aic_pcmcia_attach(struct device *, struct device *self, void *aux)
{
	auto *psc = reinterpret_cast<struct aic_pcmcia_softc *>(self);
	struct aic_softc *sc = &psc->sc_aic;
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	struct pcmcia_function *pf = pa->pf;

	psc->sc_pf = pf;
	int error = pcmcia_function_configure(pf, aic_pcmcia_validate_config);
	if (error) {
		printf("%s: configure failed, error=%d\n", self->dv_xname, error);
		return;
	}
	struct pcmcia_config_table_entry *cfe = pf->cfe;
	sc->sc_iot = cfe->iospace[0].handle.iot;
	sc->sc_ioh = cfe->iospace[0].handle.ioh;

	// The chip can be probed only with the card powered. A failed enable has already removed its
	// own handler, so the fail path just unconfigures.
	if (aic_pcmcia_enable(self, 1) != 0)
		goto fail;
	if (!aic_find(sc->sc_iot, sc->sc_ioh)) {
		printf("%s: unable to detect chip!\n", self->dv_xname);
		(void)aic_pcmcia_enable(self, 0);
		goto fail;
	}
	sc->sc_adapter.adapt_enable = aic_pcmcia_enable;
	// This reference stands for the power that is already on. The count stays at 1 through
	// aicattach and falls to 0 at the delref below.
	sc->sc_adapter.adapt_refcnt = 1;
	aicattach(sc);
	/* The last reference goes: the core powers the card down through the hook. */
	scsipi_adapter_delref(&sc->sc_adapter);
	psc->sc_state = AIC_PCMCIA_ATTACHED;
	return;

fail:
	pcmcia_function_unconfigure(pf);
}

int
aic_pcmcia_enable(struct device *self, int onoff)
{
	auto *psc = reinterpret_cast<struct aic_pcmcia_softc *>(self);
	if (onoff) {
		// The handler goes in before power comes up. If the function then fails to enable, the
		// handler is removed again, so an error return leaves nothing held.
		psc->sc_ih = pcmcia_intr_establish(psc->sc_pf, IPL_BIO, aicintr, &psc->sc_aic);
		if (psc->sc_ih == nullptr)
			return EIO;
		int error = pcmcia_function_enable(psc->sc_pf);
		if (error) {
			pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
			psc->sc_ih = nullptr;
			return error;
		}
		/* Power came back: the chip starts from its reset state. */
		aic_init(&psc->sc_aic, 0);
	} else {
		// Taken down in the reverse order, so the card is off before its handler goes.
		pcmcia_function_disable(psc->sc_pf);
		if (psc->sc_ih != nullptr)
			pcmcia_intr_disestablish(psc->sc_pf, psc->sc_ih);
		psc->sc_ih = nullptr;
	}
	return 0;
}

int
aic_pcmcia_detach(struct device *self, int flags)
{
	auto *psc = reinterpret_cast<struct aic_pcmcia_softc *>(self);
	// A failed attach never reached the state change and holds no configuration, so detach has
	// nothing to release and reports success.
	if (psc->sc_state != AIC_PCMCIA_ATTACHED)
		return 0;
	int error = aic_detach(self, flags);
	if (error)
		return error;
	pcmcia_function_unconfigure(psc->sc_pf);
	return 0;
}

KERNEL_END

// The SMC91C9x driver's PC-Card front end.
#include "dev/ic/smc91cxxvar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "machine/intr.h"

KERNEL_BEGIN

struct sm_pcmcia_softc {
	struct smc91cxx_softc	sc_smc;
	struct pcmcia_function	*sc_pf;
	void			*sc_ih;
	int			sc_state;
};
#define SM_PCMCIA_ATTACHED	3

int sm_pcmcia_match(struct device *, struct cfdata *, void *);
void sm_pcmcia_attach(struct device *, struct device *, void *);
int sm_pcmcia_detach(struct device *, int);
int sm_pcmcia_enable(struct smc91cxx_softc *);
void sm_pcmcia_disable(struct smc91cxx_softc *);
int sm_pcmcia_validate_config(struct pcmcia_config_table_entry *);
int sm_pcmcia_ascii_enaddr(const char *, uint8_t *);

struct cfattach sm_pcmcia_ca = {"sm_pcmcia", {nullptr, nullptr},
    sizeof(struct sm_pcmcia_softc), sm_pcmcia_match, sm_pcmcia_attach, sm_pcmcia_detach,
    smc91cxx_activate, nullptr, nullptr};

namespace {

const struct pcmcia_product sm_pcmcia_products[] = {
	{0x0128, 0x0101, {nullptr, nullptr, nullptr, nullptr}},
	{0x0128, 0x0103, {nullptr, nullptr, nullptr, nullptr}},
	{0x0057, 0x0019, {nullptr, nullptr, nullptr, nullptr}},
	{0x016c, 0x0020, {nullptr, nullptr, nullptr, nullptr}},
};
constexpr size_t sm_pcmcia_nproducts = sizeof(sm_pcmcia_products) / sizeof(sm_pcmcia_products[0]);

} // namespace

int
sm_pcmcia_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	if (pa->pf->function == PCMCIA_FUNCTION_NETWORK &&
	    pcmcia_product_lookup(pa, sm_pcmcia_products, sm_pcmcia_nproducts,
		sizeof(sm_pcmcia_products[0]), nullptr) != nullptr)
		return 1;
	return 0;
}

int
sm_pcmcia_validate_config(struct pcmcia_config_table_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_memspace != 0 || cfe->num_iospace != 1 ||
	    cfe->iospace[0].length < 16)
		return EINVAL;
	return 0;
}

void
sm_pcmcia_attach(struct device *, struct device *self, void *aux)
{
	auto *psc = reinterpret_cast<struct sm_pcmcia_softc *>(self);
	struct smc91cxx_softc *sc = &psc->sc_smc;
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	struct pcmcia_function *pf = pa->pf;

	psc->sc_pf = pf;
	int error = pcmcia_function_configure(pf, sm_pcmcia_validate_config);
	if (error) {
		printf("%s: configure failed, error=%d\n", self->dv_xname, error);
		return;
	}
	struct pcmcia_config_table_entry *cfe = pf->cfe;
	sc->sc_bst = cfe->iospace[0].handle.iot;
	sc->sc_bsh = cfe->iospace[0].handle.ioh;
	if (sm_pcmcia_enable(sc) != 0) {
		pcmcia_function_unconfigure(pf);
		return;
	}
	sc->sc_enable = sm_pcmcia_enable;
	sc->sc_disable = sm_pcmcia_disable;

	uint8_t enaddr[ETHER_ADDR_LEN];
	const uint8_t *myea = enaddr;
	if (pf->pf_funce_lan_nidlen == ETHER_ADDR_LEN) {
		memcpy(enaddr, pf->pf_funce_lan_nid, ETHER_ADDR_LEN);
	} else if (!sm_pcmcia_ascii_enaddr(pa->card->cis1_info[3], enaddr) &&
	    !sm_pcmcia_ascii_enaddr(pa->card->cis1_info[2], enaddr)) {
		printf("%s: unable to get Ethernet address\n", self->dv_xname);
		/* No address to hand over: the core reads the chip's own registers. */
		myea = nullptr;
	}

	smc91cxx_attach(sc, myea);
	psc->sc_state = SM_PCMCIA_ATTACHED;
	sm_pcmcia_disable(sc);
}

int
sm_pcmcia_detach(struct device *self, int flags)
{
	auto *psc = reinterpret_cast<struct sm_pcmcia_softc *>(self);
	if (psc->sc_state != SM_PCMCIA_ATTACHED)
		return 0;
	int error = smc91cxx_detach(&psc->sc_smc, flags);
	if (error != 0)
		return error;
	pcmcia_function_unconfigure(psc->sc_pf);
	return 0;
}

/* Twelve hexadecimal digits, two per byte, high digit first. */
int
sm_pcmcia_ascii_enaddr(const char *cisstr, uint8_t *myea)
{
	if (cisstr == nullptr)
		return 0;
	memset(myea, 0, ETHER_ADDR_LEN);
	for (int i = 0, digit = 0; digit < ETHER_ADDR_LEN * 2; i++, digit++) {
		char c = cisstr[i];
		uint8_t v;
		if (c >= '0' && c <= '9')
			v = (uint8_t)(c - '0');
		else if (c >= 'a' && c <= 'f')
			v = (uint8_t)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			v = (uint8_t)(c - 'A' + 10);
		else
			return 0;	/* the string's end, too: nothing past it is read */
		myea[digit / 2] = (uint8_t)(myea[digit / 2] | (digit & 1 ? v : v << 4));
	}
	return 1;
}

int
sm_pcmcia_enable(struct smc91cxx_softc *sc)
{
	auto *psc = reinterpret_cast<struct sm_pcmcia_softc *>(sc);
	return pcmcia_function_enable_intr(psc->sc_pf, IPL_NET, smc91cxx_intr, sc, &psc->sc_ih);
}

void
sm_pcmcia_disable(struct smc91cxx_softc *sc)
{
	auto *psc = reinterpret_cast<struct sm_pcmcia_softc *>(sc);
	pcmcia_function_disable_intr(psc->sc_pf, &psc->sc_ih);
}

KERNEL_END

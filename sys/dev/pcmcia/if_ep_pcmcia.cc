// The EtherLink III driver's PC-Card front end.
#include "dev/ic/elink3reg.h"
#include "dev/ic/elink3var.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Allocates and maps the I/O window itself instead of using the bus code's one-step configure,
// because one product needs its ports chosen from a fixed list. Attach then powers the card, reads
// the station address from the CIS for some products, and passes the table row's chipset and flags
// to the core before powering down. The enable and disable hooks share sc_pf and sc_ih with
// attach. Since the window was set up by hand, detach and the error paths must unmap it and free
// it by hand, in that order, and sc_io_window records whether there is one.
KERNEL_BEGIN

struct ep_pcmcia_softc {
	// Must stay first, because the core hands its own softc to the hooks, which cast it to this
	// record.
	struct ep_softc		sc_ep;
	struct pcmcia_io_handle	sc_pcioh;
	int			sc_io_window;	/* -1: nothing attached */
	struct pcmcia_function	*sc_pf;
	void			*sc_ih;
};

int ep_pcmcia_match(struct device *, struct cfdata *, void *);
void ep_pcmcia_attach(struct device *, struct device *, void *);
int ep_pcmcia_detach(struct device *, int);
int ep_pcmcia_enable(struct ep_softc *);
void ep_pcmcia_disable(struct ep_softc *);
int ep_pcmcia_get_enaddr(struct pcmcia_tuple *, void *);

struct cfattach ep_pcmcia_ca = {"ep_pcmcia", {nullptr, nullptr},
    sizeof(struct ep_pcmcia_softc), ep_pcmcia_match, ep_pcmcia_attach, ep_pcmcia_detach,
    ep_activate, nullptr, nullptr};

namespace {

struct ep_pcmcia_product {
	// Must stay first: the product lookup steps through the table by the size of a whole row and
	// returns a pointer to this member, which is cast back to the row.
	struct pcmcia_product	epp_product;
	uint16_t		epp_chipset;
	uint32_t		epp_flags;
};

#define EP_CODES(p)	{0x0101, (p), {nullptr, nullptr, nullptr, nullptr}}

// Only the two codes are compared, since every string is null. The chipset and flags of the row
// found go straight to the core.
const struct ep_pcmcia_product ep_pcmcia_products[] = {
	{EP_CODES(0x0562), ELINK_CHIPSET_3C509, 0},
	{EP_CODES(0x0589), ELINK_CHIPSET_3C509, 0},
	{EP_CODES(0x0035), ELINK_CHIPSET_3C509, 0},
	{EP_CODES(0x003d), ELINK_CHIPSET_3C509, 0},
	{EP_CODES(0x0574), ELINK_CHIPSET_ROADRUNNER, ELINK_FLAGS_MII},
	{EP_CODES(0x0556), ELINK_CHIPSET_ROADRUNNER, ELINK_FLAGS_MII},
	{EP_CODES(0x0cf1), ELINK_CHIPSET_3C509, 0},
};
constexpr size_t ep_pcmcia_nproducts = sizeof(ep_pcmcia_products) / sizeof(ep_pcmcia_products[0]);

#undef EP_CODES

const struct ep_pcmcia_product *
ep_pcmcia_lookup(struct pcmcia_attach_info *pa)
{
	return reinterpret_cast<const struct ep_pcmcia_product *>(pcmcia_product_lookup(pa,
	    ep_pcmcia_products, ep_pcmcia_nproducts, sizeof(ep_pcmcia_products[0]), nullptr));
}

/* The 3c562 decodes its EtherLink III ports at one of these, whatever its CIS says. */
const bus_addr_t ep_3c562_ports[] = {0x300, 0x310, 0x320, 0x330, 0x340, 0x350, 0x360, 0x370};

bool
option_fix(int product)
{
	return product == 0x0562 || product == 0x0035 || product == 0x003d;
}

} // namespace

int
ep_pcmcia_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	if (pa->pf->function != PCMCIA_FUNCTION_NETWORK)
		return 0;
	return ep_pcmcia_lookup(pa) != nullptr ? 1 : 0;
}

void
ep_pcmcia_attach(struct device *, struct device *self, void *aux)
{
	auto *psc = reinterpret_cast<struct ep_pcmcia_softc *>(self);
	struct ep_softc *sc = &psc->sc_ep;
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	struct pcmcia_function *pf = pa->pf;
	struct pcmcia_softc *bus = pf->sc;

	psc->sc_pf = pf;
	struct pcmcia_config_table_entry *cfe = nullptr;
	// The walk stops at the first entry whose ports can be allocated, so the order of entries in
	// the CIS decides between usable ones.
	for (auto *e = simpleq_first(&pf->cfe_head); e != nullptr && cfe == nullptr;
	     e = simpleq_next(e, &pcmcia_config_table_entry::cfe_list)) {
		if (e->num_memspace != 0 || e->num_iospace != 1)
			continue;
		bus_size_t len = e->iospace[0].length;
		if (pa->product == 0x0562) {
			// The entry's own start address is ignored for this product and only its length is
			// used, as both size and alignment. With a length of 0x10 and 0x300 taken, 0x310 is
			// tried next. The break leaves only this inner loop; a non-null cfe ends the outer
			// one. If all eight ports are taken, the next entry gets its turn.
			for (bus_addr_t port : ep_3c562_ports)
				if (bus->pct->io_alloc(bus->pch, port, len, len, &psc->sc_pcioh) == 0) {
					cfe = e;
					break;
				}
		} else if (bus->pct->io_alloc(bus->pch, e->iospace[0].start, len, len,
			       &psc->sc_pcioh) == 0)
			cfe = e;
	}
	if (cfe == nullptr) {
		printf("%s: failed to allocate I/O space\n", self->dv_xname);
		psc->sc_io_window = -1;
		return;
	}

	sc->sc_iot = psc->sc_pcioh.iot;
	sc->sc_ioh = psc->sc_pcioh.ioh;
	pcmcia_function_init(pf, cfe);
	// The bus width follows the chosen entry: automatic sizing if it allows 16-bit I/O, 8-bit
	// otherwise. A failure here has only the allocation to give back, as no window exists yet.
	if (pcmcia_io_map(pf, (cfe->flags & PCMCIA_CFE_IO16) ? PCMCIA_WIDTH_AUTO : PCMCIA_WIDTH_IO8,
		&psc->sc_pcioh, &psc->sc_io_window) != 0) {
		printf("%s: can't map i/o space\n", self->dv_xname);
		bus->pct->io_free(bus->pch, &psc->sc_pcioh);
		psc->sc_io_window = -1;
		return;
	}
	// From here on a failure has to undo both the mapping and the allocation. Setting the window
	// to -1 then keeps detach from doing it again.
	if (ep_pcmcia_enable(sc) != 0) {
		pcmcia_io_unmap(pf, psc->sc_io_window);
		bus->pct->io_free(bus->pch, &psc->sc_pcioh);
		psc->sc_io_window = -1;
		return;
	}
	// Attach powers the card without going through the core, so it keeps this flag in step itself,
	// here and before the disable at the end.
	sc->enabled = 1;

	uint8_t myla[ETHER_ADDR_LEN];
	const uint8_t *enaddr = nullptr;
	// These three products carry the address in a CIS tuple. For the others, or when no tuple
	// fits, enaddr stays null and epconfig is called without an address.
	if (pa->product == 0x0562 || pa->product == 0x0574 || pa->product == 0x0556) {
		if (pcmcia_scan_cis(&bus->dev, ep_pcmcia_get_enaddr, myla) == 1)
			enaddr = myla;
	}

	const struct ep_pcmcia_product *epp = ep_pcmcia_lookup(pa);
	// Match accepted the card through this same lookup, so a null row would mean the table or the
	// attach arguments had changed in between.
	if (epp == nullptr)
		panic("ep_pcmcia_attach: impossible");
	sc->bustype = ELINK_BUS_PCMCIA;
	sc->ep_flags = epp->epp_flags;
	sc->enable = ep_pcmcia_enable;
	sc->disable = ep_pcmcia_disable;
	if (epconfig(sc, epp->epp_chipset, enaddr) != 0)
		printf("%s: couldn't configure controller\n", self->dv_xname);

	sc->enabled = 0;
	ep_pcmcia_disable(sc);
}

int
ep_pcmcia_detach(struct device *self, int flags)
{
	auto *psc = reinterpret_cast<struct ep_pcmcia_softc *>(self);
	if (psc->sc_io_window == -1)
		return 0;
	int error = ep_detach(&psc->sc_ep, flags);
	if (error != 0)
		return error;
	// The core must let go first: if ep_detach refuses, the window stays mapped for the device
	// that is still in use.
	struct pcmcia_softc *bus = psc->sc_pf->sc;
	pcmcia_io_unmap(psc->sc_pf, psc->sc_io_window);
	bus->pct->io_free(bus->pch, &psc->sc_pcioh);
	return 0;
}

/* The first vendor tuple 0x88 of at least six bytes holds the address, byte-swapped. */
int
ep_pcmcia_get_enaddr(struct pcmcia_tuple *tuple, void *arg)
{
	auto *myla = static_cast<uint8_t *>(arg);
	// Returning 0 passes over this tuple; returning 1 reports the address as found, which is the
	// result attach tests for.
	if (tuple->code != 0x88 || tuple->length < ETHER_ADDR_LEN)
		return 0;
	// Works on 16-bit pairs: tuple bytes 11 00 33 22 55 44 become the address 00 11 22 33 44 55.
	// The step of two relies on the address length being even.
	for (int i = 0; i < ETHER_ADDR_LEN; i += 2) {
		myla[i] = pcmcia_tuple_read_1(tuple, i + 1);
		myla[i + 1] = pcmcia_tuple_read_1(tuple, i);
	}
	return 1;
}

int
ep_pcmcia_enable(struct ep_softc *sc)
{
	auto *psc = reinterpret_cast<struct ep_pcmcia_softc *>(sc);
	struct pcmcia_function *pf = psc->sc_pf;
	int error = pcmcia_function_enable_intr(pf, IPL_NET, epintr, sc, &psc->sc_ih);
	if (error)
		return error;
	// Done after the function is enabled, on each enable and not just at attach. Only bit 0x08
	// changes, so 0x49 becomes 0x41.
	if (option_fix(pf->sc->card.product)) {
		int reg = pcmcia_ccr_read(pf, PCMCIA_CCR_OPTION);
		if (reg & 0x08)
			pcmcia_ccr_write(pf, PCMCIA_CCR_OPTION, reg & ~0x08);
	}
	return 0;
}

void
ep_pcmcia_disable(struct ep_softc *sc)
{
	auto *psc = reinterpret_cast<struct ep_pcmcia_softc *>(sc);
	pcmcia_function_disable_intr(psc->sc_pf, &psc->sc_ih);
}

KERNEL_END

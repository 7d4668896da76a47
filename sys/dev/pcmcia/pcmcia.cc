// The PC-Card bus: one instance per socket; attaches the functions of an inserted card to
// their front ends and runs a function for its driver (configuration choice and windows,
// the configuration registers, power, interrupts).
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "machine/intr.h"

KERNEL_BEGIN


struct cfattach pcmcia_ca = {"pcmcia", {nullptr, nullptr}, sizeof(struct pcmcia_softc),
    pcmcia_match, pcmcia_attach, nullptr, nullptr, pcmcia_rescan, pcmcia_childdetached};

int
pcmcia_match(struct device *, struct cfdata *cf, void *aux)
{
	auto *paa = static_cast<struct pcmciabus_attach_info *>(aux);
	return strcmp(paa->paa_busname, cf->cf_name) == 0;
}

void
pcmcia_attach(struct device *, struct device *self, void *aux)
{
	auto *paa = static_cast<struct pcmciabus_attach_info *>(aux);
	auto *sc = reinterpret_cast<struct pcmcia_softc *>(self);

	printf("\n");
	sc->pct = paa->pct;
	sc->pch = paa->pch;
	sc->iobase = paa->iobase;
	sc->iosize = paa->iosize;
	sc->ih = nullptr;
	simpleq_init(&sc->card.pf_head);
}

int
pcmcia_card_attach(struct device *dev)
{
	auto *sc = reinterpret_cast<struct pcmcia_softc *>(dev);

	/* What the last card left behind is released here at the latest. */
	pcmcia_free_pf(&sc->card.pf_head);
	pcmcia_socket_enable(dev);
	pcmcia_read_cis(sc);
	pcmcia_check_cis_quirks(sc);

	if ((sc->card.error & 0xffff) != 0 || simpleq_empty(&sc->card.pf_head)) {
		printf("%s: card appears to have bogus CIS\n", sc->dev.dv_xname);
		pcmcia_socket_disable(dev);
		return EIO;
	}
	if (pcmcia_verbose)
		pcmcia_print_cis(sc);

	for (auto *pf = simpleq_first(&sc->card.pf_head); pf != nullptr;
	     pf = simpleq_next(pf, &pcmcia_function::pf_list)) {
		if (simpleq_empty(&pf->cfe_head))
			continue;
		if (pf->child != nullptr) {
			printf("%s: %s still attached to function %d!\n", sc->dev.dv_xname,
			    pf->child->dv_xname, pf->number);
			panic("pcmcia_card_attach");
		}
		pf->sc = sc;
		pf->child = nullptr;
		pf->cfe = nullptr;
		pf->ih_fct = nullptr;
	}

	static const int wildcard[2] = {PCMCIACF_FUNCTION_DEFAULT, -1};
	int error = pcmcia_rescan(dev, "pcmcia", wildcard);
	pcmcia_socket_disable(dev);
	return error;
}

int
pcmcia_rescan(struct device *self, const char *, const int *locators)
{
	auto *sc = reinterpret_cast<struct pcmcia_softc *>(self);

	if ((sc->card.error & 0xffff) != 0 || simpleq_empty(&sc->card.pf_head))
		return EIO;
	for (auto *pf = simpleq_first(&sc->card.pf_head); pf != nullptr;
	     pf = simpleq_next(pf, &pcmcia_function::pf_list)) {
		if (simpleq_empty(&pf->cfe_head))
			continue;
		if (locators[PCMCIACF_FUNCTION] != PCMCIACF_FUNCTION_DEFAULT &&
		    locators[PCMCIACF_FUNCTION] != pf->number)
			continue;
		if (pf->child != nullptr)
			continue;
		struct pcmcia_attach_info paa = {sc->card.manufacturer, sc->card.product,
		    &sc->card, pf};
		int locs[2] = {pf->number, -1};
		pf->child = config_found_sm_loc(self, "pcmcia", locs, &paa, pcmcia_print,
		    pcmcia_submatch);
	}
	return 0;
}

void
pcmcia_card_detach(struct device *dev, int flags)
{
	auto *sc = reinterpret_cast<struct pcmcia_softc *>(dev);
	bool busy = false;

	for (auto *pf = simpleq_first(&sc->card.pf_head); pf != nullptr;
	     pf = simpleq_next(pf, &pcmcia_function::pf_list))
		pf->pf_flags |= PFF_DETACHED;
	for (auto *pf = simpleq_first(&sc->card.pf_head); pf != nullptr;
	     pf = simpleq_next(pf, &pcmcia_function::pf_list)) {
		if (simpleq_empty(&pf->cfe_head) || pf->child == nullptr)
			continue;
		struct device *child = pf->child;
		int error = config_detach(child, flags);
		if (error != 0) {
			printf("%s: error %d detaching %s (function %d)\n", sc->dev.dv_xname,
			    error, child->dv_xname, pf->number);
			busy = true;
		}
	}
	if (sc->sc_enabled_count != 0) {
		printf("pcmcia_card_detach: enabled_count should be 0 here??\n");
		sc->pct->socket_disable(sc->pch);
		sc->sc_enabled_count = 0;
	}
	/* The card is gone: its records go too, unless a driver still holds one. */
	if (!busy)
		pcmcia_free_pf(&sc->card.pf_head);
}

void
pcmcia_card_deactivate(struct device *dev)
{
	auto *sc = reinterpret_cast<struct pcmcia_softc *>(dev);
	for (auto *pf = simpleq_first(&sc->card.pf_head); pf != nullptr;
	     pf = simpleq_next(pf, &pcmcia_function::pf_list)) {
		if (simpleq_empty(&pf->cfe_head) || pf->child == nullptr)
			continue;
		config_deactivate(pf->child);
	}
}

void
pcmcia_childdetached(struct device *self, struct device *child)
{
	auto *sc = reinterpret_cast<struct pcmcia_softc *>(self);
	for (auto *pf = simpleq_first(&sc->card.pf_head); pf != nullptr;
	     pf = simpleq_next(pf, &pcmcia_function::pf_list)) {
		if (simpleq_empty(&pf->cfe_head) || pf->child != child)
			continue;
		if (!(child->dv_locators[PCMCIACF_FUNCTION] == pf->number))
			__assert("diagnostic ", "sys/dev/pcmcia/pcmcia", 301,
			    "child->dv_locators[PCMCIACF_FUNCTION] == pf->number");
		pf->child = nullptr;
		return;
	}
	printf("%s: pcmcia_childdetached: %s not found\n", sc->dev.dv_xname, child->dv_xname);
}

int
pcmcia_submatch(struct device *parent, struct cfdata *cf, const int *locs, void *aux)
{
	if (cf->cf_loc[PCMCIACF_FUNCTION] != PCMCIACF_FUNCTION_DEFAULT &&
	    cf->cf_loc[PCMCIACF_FUNCTION] != locs[PCMCIACF_FUNCTION])
		return 0;
	return config_match(parent, cf, aux);
}

int
pcmcia_print(void *arg, const char *pnp)
{
	auto *pa = static_cast<struct pcmcia_attach_info *>(arg);
	char devinfo[256];

	if (pnp != nullptr)
		printf("%s", pnp);
	pcmcia_devinfo(pa->card, pnp != nullptr, devinfo, sizeof(devinfo));
	printf(" function %d: %s\n", pa->pf->number, devinfo);
	return 1;
}

void
pcmcia_devinfo(struct pcmcia_card *card, int showhex, char *cp, size_t cplen)
{
	if (cplen > 1) {
		*cp++ = '<';
		*cp = '\0';
		cplen--;
	}
	for (int i = 0; i < 4 && card->cis1_info[i] != nullptr && cplen > 1; i++) {
		int n = snprintf(cp, cplen, "%s%s", i ? ", " : "", card->cis1_info[i]);
		if (n < 0 || (size_t)n >= cplen)
			return;	/* cut: no closing bracket, no codes */
		cp += n;
		cplen -= (size_t)n;
	}
	if (cplen > 1) {
		*cp++ = '>';
		*cp = '\0';
		cplen--;
	}
	if (showhex && cplen > 1)
		snprintf(cp, cplen, " (manufacturer 0x%04x, product 0x%04x)", card->manufacturer,
		    card->product);
}

const struct pcmcia_product *
pcmcia_product_lookup(struct pcmcia_attach_info *pa, const void *tab, size_t nent,
    size_t ent_size, pcmcia_product_match_fn matchfn)
{
	if (ent_size < sizeof(struct pcmcia_product))
		panic("pcmcia_product_lookup: bogus ent_size %ld", (long)ent_size);
	struct pcmcia_card *card = pa->card;
	const char *ent = static_cast<const char *>(tab);
	for (size_t n = 0; n < nent; n++, ent += ent_size) {
		auto *pp = reinterpret_cast<const struct pcmcia_product *>(ent);
		int matches = 0;
		if (pp->pp_vendor != PCMCIA_VENDOR_INVALID && pp->pp_vendor == pa->manufacturer &&
		    pp->pp_product != PCMCIA_PRODUCT_INVALID && pp->pp_product == pa->product)
			matches = 1;
		if (pp->pp_cisinfo[0] != nullptr && pp->pp_cisinfo[1] != nullptr &&
		    card->cis1_info[0] != nullptr && card->cis1_info[1] != nullptr &&
		    strcmp(pp->pp_cisinfo[0], card->cis1_info[0]) == 0 &&
		    strcmp(pp->pp_cisinfo[1], card->cis1_info[1]) == 0 &&
		    (pp->pp_cisinfo[2] == nullptr ||
			(card->cis1_info[2] != nullptr &&
			    strcmp(pp->pp_cisinfo[2], card->cis1_info[2]) == 0)) &&
		    (pp->pp_cisinfo[3] == nullptr ||
			(card->cis1_info[3] != nullptr &&
			    strcmp(pp->pp_cisinfo[3], card->cis1_info[3]) == 0)))
			matches = 1;
		if (matchfn != nullptr)
			matches = (*matchfn)(pa, pp, matches);
		if (matches)
			return pp;
	}
	return nullptr;
}

void
pcmcia_socket_enable(struct device *dev)
{
	auto *sc = reinterpret_cast<struct pcmcia_softc *>(dev);
	if (++sc->sc_enabled_count == 1)
		sc->pct->socket_enable(sc->pch);
}

void
pcmcia_socket_disable(struct device *dev)
{
	auto *sc = reinterpret_cast<struct pcmcia_softc *>(dev);
	if (--sc->sc_enabled_count == 0)
		sc->pct->socket_disable(sc->pch);
}

void
pcmcia_socket_settype(struct device *dev, int type)
{
	auto *sc = reinterpret_cast<struct pcmcia_softc *>(dev);
	sc->pct->socket_settype(sc->pch, type);
}

void
pcmcia_function_init(struct pcmcia_function *pf, struct pcmcia_config_table_entry *cfe)
{
	if (pf->pf_flags & PFF_ENABLED)
		panic("pcmcia_function_init: function is enabled");
	pf->cfe = cfe;
}

int
pcmcia_config_alloc(struct pcmcia_function *pf, struct pcmcia_config_table_entry *cfe)
{
	struct pcmcia_softc *sc = pf->sc;
	int error = 0;
	int n, m;

	for (n = 0; n < cfe->num_iospace; n++) {
		bus_addr_t start = cfe->iospace[n].start;
		bus_size_t size = cfe->iospace[n].length;
		bus_size_t align = cfe->iomask ? (1UL << cfe->iomask) : size;
		if (start && start < align && align < 0x400) {
			printf("Drats!  I need a skew!\n");
			start = 0;
		}
		error = sc->pct->io_alloc(sc->pch, start, size, align, &cfe->iospace[n].handle);
		if (error)
			goto fail_io;
	}
	for (m = 0; m < cfe->num_memspace; m++) {
		error = sc->pct->mem_alloc(sc->pch, cfe->memspace[m].length,
		    &cfe->memspace[m].handle);
		if (error)
			goto fail_mem;
	}
	return 0;

fail_mem:
	while (--m >= 0)
		sc->pct->mem_free(sc->pch, &cfe->memspace[m].handle);
	n = cfe->num_iospace;
fail_io:
	while (--n >= 0)
		sc->pct->io_free(sc->pch, &cfe->iospace[n].handle);
	return error;
}

void
pcmcia_config_free(struct pcmcia_function *pf)
{
	struct pcmcia_softc *sc = pf->sc;
	struct pcmcia_config_table_entry *cfe = pf->cfe;
	for (int m = 0; m < cfe->num_memspace; m++)
		sc->pct->mem_free(sc->pch, &cfe->memspace[m].handle);
	for (int n = 0; n < cfe->num_iospace; n++)
		sc->pct->io_free(sc->pch, &cfe->iospace[n].handle);
}

int
pcmcia_config_map(struct pcmcia_function *pf)
{
	struct pcmcia_softc *sc = pf->sc;
	struct pcmcia_config_table_entry *cfe = pf->cfe;
	int error = 0;
	int n, m;

	for (n = 0; n < cfe->num_iospace; n++) {
		int width = (cfe->flags & PCMCIA_CFE_IO16) ? PCMCIA_WIDTH_AUTO : PCMCIA_WIDTH_IO8;
		error = pcmcia_io_map(pf, width, &cfe->iospace[n].handle, &cfe->iospace[n].window);
		if (error)
			goto fail_io;
	}
	for (m = 0; m < cfe->num_memspace; m++) {
		error = sc->pct->mem_map(sc->pch, PCMCIA_MEM_COMMON | PCMCIA_WIDTH_MEM8, 0,
		    cfe->memspace[m].length, &cfe->memspace[m].handle, &cfe->memspace[m].offset,
		    &cfe->memspace[m].window);
		if (error)
			goto fail_mem;
	}
	return 0;

fail_mem:
	while (--m >= 0)
		sc->pct->mem_unmap(sc->pch, cfe->memspace[m].window);
	n = cfe->num_iospace;
fail_io:
	while (--n >= 0)
		pcmcia_io_unmap(pf, cfe->iospace[n].window);
	return error;
}

void
pcmcia_config_unmap(struct pcmcia_function *pf)
{
	struct pcmcia_softc *sc = pf->sc;
	struct pcmcia_config_table_entry *cfe = pf->cfe;
	for (int m = 0; m < cfe->num_memspace; m++)
		sc->pct->mem_unmap(sc->pch, cfe->memspace[m].window);
	for (int n = 0; n < cfe->num_iospace; n++)
		pcmcia_io_unmap(pf, cfe->iospace[n].window);
}

int
pcmcia_function_configure(struct pcmcia_function *pf,
    int (*validator)(struct pcmcia_config_table_entry *))
{
	int error = ENOENT;
	for (auto *cfe = simpleq_first(&pf->cfe_head); cfe != nullptr;
	     cfe = simpleq_next(cfe, &pcmcia_config_table_entry::cfe_list)) {
		error = (*validator)(cfe);
		if (error)
			continue;
		error = pcmcia_config_alloc(pf, cfe);
		if (error)
			continue;
		pf->cfe = cfe;
		return pcmcia_config_map(pf);
	}
	return error;
}

void
pcmcia_function_unconfigure(struct pcmcia_function *pf)
{
	pcmcia_config_unmap(pf);
	pcmcia_config_free(pf);
}

namespace {

/* The enabled function of the card whose register window also covers pf's registers. */
struct pcmcia_function *
ccr_sharer(struct pcmcia_function *pf)
{
	for (auto *tmp = simpleq_first(&pf->sc->card.pf_head); tmp != nullptr;
	     tmp = simpleq_next(tmp, &pcmcia_function::pf_list)) {
		if (tmp == pf || !(tmp->pf_flags & PFF_ENABLED))
			continue;
		u_long start = tmp->ccr_base - tmp->pf_ccr_offset;
		if (pf->ccr_base >= start &&
		    pf->ccr_base + PCMCIA_CCR_SIZE <= start + tmp->pf_pcmh.realsize)
			return tmp;
	}
	return nullptr;
}

bool
multifunction(struct pcmcia_function *pf)
{
	auto *first = simpleq_first(&pf->sc->card.pf_head);
	return first != nullptr && simpleq_next(first, &pcmcia_function::pf_list) != nullptr;
}

} // namespace

int
pcmcia_function_enable(struct pcmcia_function *pf)
{
	if (pf->cfe == nullptr)
		panic("pcmcia_function_enable: function not initialized");
	pcmcia_socket_enable(&pf->sc->dev);
	pcmcia_socket_settype(&pf->sc->dev, pf->cfe->iftype);
	if (pf->pf_flags & PFF_ENABLED)
		return 0;

	struct pcmcia_softc *sc = pf->sc;
	struct pcmcia_function *tmp = ccr_sharer(pf);
	if (tmp != nullptr) {
		pf->pf_pcmh.memt = tmp->pf_pcmh.memt;
		pf->pf_pcmh.memh = tmp->pf_pcmh.memh;
		pf->pf_pcmh.realsize = tmp->pf_pcmh.realsize;
		pf->pf_ccr_window = tmp->pf_ccr_window;
		pf->pf_ccr_offset = tmp->pf_ccr_offset + (pf->ccr_base - tmp->ccr_base);
	} else {
		int error = sc->pct->mem_alloc(sc->pch, PCMCIA_CCR_SIZE, &pf->pf_pcmh);
		if (error == 0) {
			error = sc->pct->mem_map(sc->pch, PCMCIA_MEM_ATTR, pf->ccr_base,
			    PCMCIA_CCR_SIZE, &pf->pf_pcmh, &pf->pf_ccr_offset, &pf->pf_ccr_window);
			if (error)
				sc->pct->mem_free(sc->pch, &pf->pf_pcmh);
		}
		if (error) {
			printf("%s: couldn't map the CCR\n",
			    pf->child != nullptr ? pf->child->dv_xname : sc->dev.dv_xname);
			pcmcia_socket_disable(&sc->dev);
			return error;
		}
	}

	pcmcia_ccr_write(pf, PCMCIA_CCR_IOBASE0, (int)(pf->pf_mfc_iobase & 0xff));
	pcmcia_ccr_write(pf, PCMCIA_CCR_IOBASE1, (int)((pf->pf_mfc_iobase >> 8) & 0xff));
	pcmcia_ccr_write(pf, PCMCIA_CCR_IOBASE2, (int)((pf->pf_mfc_iobase >> 16) & 0xff));
	pcmcia_ccr_write(pf, PCMCIA_CCR_IOBASE3, (int)((pf->pf_mfc_iobase >> 24) & 0xff));
	pcmcia_ccr_write(pf, PCMCIA_CCR_IOSIZE, (int)((pf->pf_mfc_iomax - pf->pf_mfc_iobase) & 0xff));
	pcmcia_ccr_write(pf, PCMCIA_CCR_STATUS,
	    (pf->cfe->flags & PCMCIA_CFE_AUDIO) ? PCMCIA_CCR_STATUS_AUDIO : 0);
	pcmcia_ccr_write(pf, PCMCIA_CCR_SOCKETCOPY, 0);

	int reg = (pf->cfe->number & PCMCIA_CCR_OPTION_CFINDEX) | PCMCIA_CCR_OPTION_LEVIREQ;
	if (multifunction(pf)) {
		reg |= PCMCIA_CCR_OPTION_FUNC_ENABLE | PCMCIA_CCR_OPTION_ADDR_DECODE;
		if (pf->ih_fct != nullptr)
			reg |= PCMCIA_CCR_OPTION_IREQ_ENABLE;
	}
	pcmcia_ccr_write(pf, PCMCIA_CCR_OPTION, reg);
	pf->pf_flags |= PFF_ENABLED;
	return 0;
}

void
pcmcia_function_disable(struct pcmcia_function *pf)
{
	if (pf->cfe == nullptr)
		panic("pcmcia_function_disable: function not initialized");
	if (pf->pf_flags & PFF_ENABLED) {
		struct pcmcia_softc *sc = pf->sc;
		if (multifunction(pf) && !(pf->pf_flags & PFF_DETACHED)) {
			int reg = pcmcia_ccr_read(pf, PCMCIA_CCR_OPTION);
			pcmcia_ccr_write(pf, PCMCIA_CCR_OPTION,
			    reg & ~(PCMCIA_CCR_OPTION_FUNC_ENABLE | PCMCIA_CCR_OPTION_ADDR_DECODE |
				PCMCIA_CCR_OPTION_IREQ_ENABLE));
		}
		pf->pf_flags &= ~PFF_ENABLED;
		if (ccr_sharer(pf) == nullptr) {
			sc->pct->mem_unmap(sc->pch, pf->pf_ccr_window);
			sc->pct->mem_free(sc->pch, &pf->pf_pcmh);
		}
	}
	pcmcia_socket_disable(&pf->sc->dev);
}

int
pcmcia_io_map(struct pcmcia_function *pf, int width, struct pcmcia_io_handle *pcihp,
    int *windowp)
{
	struct pcmcia_softc *sc = pf->sc;
	if (pf->pf_flags & PFF_ENABLED)
		printf("pcmcia_io_map: function is enabled!\n");
	int error = sc->pct->io_map(sc->pch, width, 0, pcihp->size, pcihp, windowp);
	if (error)
		return error;
	if (pf->pf_mfc_iobase == 0) {
		pf->pf_mfc_iobase = pcihp->addr;
		pf->pf_mfc_iomax = pcihp->addr + pcihp->size - 1;
	} else {
		if (pcihp->addr < pf->pf_mfc_iobase)
			pf->pf_mfc_iobase = pcihp->addr;
		if (pcihp->addr + pcihp->size - 1 > pf->pf_mfc_iomax)
			pf->pf_mfc_iomax = pcihp->addr + pcihp->size - 1;
	}
	return 0;
}

void
pcmcia_io_unmap(struct pcmcia_function *pf, int window)
{
	struct pcmcia_softc *sc = pf->sc;
	if (pf->pf_flags & PFF_ENABLED)
		printf("pcmcia_io_unmap: function is enabled!\n");
	sc->pct->io_unmap(sc->pch, window);
}

void *
pcmcia_intr_establish(struct pcmcia_function *pf, int ipl, int (*fn)(void *), void *arg)
{
	struct pcmcia_softc *sc = pf->sc;
	if (pf->pf_flags & PFF_ENABLED)
		printf("pcmcia_intr_establish: function is enabled!\n");
	if (pf->ih_fct != nullptr)
		panic("pcmcia_intr_establish: already done\n");
	pf->ih_fct = sc->pct->intr_establish(sc->pch, pf, ipl, fn, arg);
	if (pf->ih_fct == nullptr)
		printf("%s: interrupt establish failed\n",
		    pf->child != nullptr ? pf->child->dv_xname : sc->dev.dv_xname);
	return pf->ih_fct;
}

void
pcmcia_intr_disestablish(struct pcmcia_function *pf, void *ih)
{
	struct pcmcia_softc *sc = pf->sc;
	if (pf->pf_flags & PFF_ENABLED)
		printf("pcmcia_intr_disestablish: function is enabled!\n");
	if (pf->ih_fct == nullptr)
		panic("pcmcia_intr_distestablish: already done\n");
	sc->pct->intr_disestablish(sc->pch, ih);
	pf->ih_fct = nullptr;
}

int
pcmcia_function_enable_intr(struct pcmcia_function *pf, int level, int (*fn)(void *), void *arg,
    void **ihp)
{
	*ihp = pcmcia_intr_establish(pf, level, fn, arg);
	if (*ihp == nullptr)
		return EIO;
	int error = pcmcia_function_enable(pf);
	if (error) {
		pcmcia_intr_disestablish(pf, *ihp);
		*ihp = nullptr;
	}
	return error;
}

void
pcmcia_function_disable_intr(struct pcmcia_function *pf, void **ihp)
{
	pcmcia_function_disable(pf);
	if (*ihp != nullptr)
		pcmcia_intr_disestablish(pf, *ihp);
	*ihp = nullptr;
}

int
pcmcia_ccr_read(struct pcmcia_function *pf, int ccr)
{
	return bus_space_read_1(pf->pf_pcmh.memt, pf->pf_pcmh.memh,
	    pf->pf_ccr_offset + (bus_size_t)ccr * 2);
}

void
pcmcia_ccr_write(struct pcmcia_function *pf, int ccr, int val)
{
	if (!(pf->ccr_mask & (1UL << ccr)))
		return;
	bus_space_write_1(pf->pf_pcmh.memt, pf->pf_pcmh.memh,
	    pf->pf_ccr_offset + (bus_size_t)ccr * 2, (uint8_t)val);
}

KERNEL_END

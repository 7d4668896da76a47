// The isa bus: offers the locator-described children of the configuration table (and
// any devices the bridge knows directly) the resources they ask for, and prints them.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/malloc.h"
#include "dev/isa/isavar.h"

// Finds the children of an ISA bus in two ways and hands each one a struct isa_attach_info with
// the bus tags and its resources. isaattach first offers the entries on sc_knowndevs, whose
// resources are already known, and isasubmatch filters drivers by their locators. isarescan then
// walks the configuration table, and isasearch builds the resources from each entry's locators and
// lets the driver's match function confirm or change them. Both paths share fill_info,
// isa_check_locators and isaprint. The tags and the DMA state must be in place before either path
// runs.
KERNEL_BEGIN

struct cfattach isa_ca = {"isa", {nullptr, nullptr}, sizeof(struct isa_softc), isamatch,
    isaattach, nullptr, nullptr, isarescan, isachilddetached};

namespace {

/* A size locator left unset is no size; the other locators keep -1 for "any". */
const int isa_search_anylocs[ISACF_NLOCS] = {
	ISA_UNKNOWN_PORT, 0, ISA_UNKNOWN_IOMEM, 0, ISA_UNKNOWN_IRQ, ISA_UNKNOWN_DRQ,
	ISA_UNKNOWN_DRQ,
};

/* A locator matches the first resource, or is "any"; without a resource only "any". */
bool
loc_ok(int loc, int n, int first)
{
	// The caller passes 0 as first when the list is empty, so this test must come before the
	// comparison, or a locator of 0 would match a device without the resource.
	if (n == 0)
		return loc == -1;
	return loc == -1 || loc == first;
}

void
fill_info(struct isa_softc *sc, struct isa_attach_info *ia)
{
	ia->ia_iot = sc->sc_iot;
	ia->ia_memt = sc->sc_memt;
	ia->ia_dmat = sc->sc_dmat;
	ia->ia_ic = sc->sc_ic;
	ia->ia_aux = nullptr;
}

/* Ranges of non-zero size, a one-byte range as its address; separators per list. */
template <class Range>
void
print_ranges(const char *label, const Range *r, int n)
{
	if (n == 0)
		return;
	aprint_normal("%s", label);
	const char *sep = "";
	for (int i = 0; i < n; i++) {
		// isasearch leaves the port size at 0 until a match function fills it in. With address
		// 0x3f0 and size 8 the output is 0x3f0-0x3f7.
		if (r[i].ir_size == 0)
			continue;
		aprint_normal("%s0x%x", sep, r[i].ir_addr);
		if (r[i].ir_size > 1)
			aprint_normal("-0x%x", r[i].ir_addr + r[i].ir_size - 1);
		sep = ",";
	}
}

/* IRQs or DRQs that are given (not -1). */
template <class Entry>
void
print_values(const char *label, const Entry *e, int n, int Entry::*field)
{
	if (n == 0)
		return;
	aprint_normal("%s", label);
	const char *sep = "";
	for (int i = 0; i < n; i++) {
		// The separator changes only after a value has been printed, so a skipped first entry
		// leaves no leading comma.
		if (e[i].*field == -1)
			continue;
		aprint_normal("%s%d", sep, e[i].*field);
		sep = ",";
	}
}

} // namespace

int
isamatch(struct device *, struct cfdata *, void *)
{
	return 1;
}

void
isaattach(struct device *parent, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct isa_softc *>(self);
	auto *iba = static_cast<struct isabus_attach_info *>(aux);

	// The list and the counter are set up before the attach hook is called; doing it afterwards
	// would lose anything put on the list by then.
	tailq_init(&sc->sc_knowndevs);
	sc->sc_dynamicdevs = 0;
	(*iba->iba_ic->ic_attach_hook)(parent, self, iba);
	printf("\n");

	sc->sc_iot = iba->iba_iot;
	sc->sc_memt = iba->iba_memt;
	sc->sc_dmat = iba->iba_dmat;
	sc->sc_ic = iba->iba_ic;

	// The DMA state belongs to the chipset tag, not to this softc, and must be ready before a
	// child attaches and asks for a channel.
	_isa_dmainit(&sc->sc_ic->ic_dmastate, sc->sc_iot, sc->sc_dmat, self);

	// Known devices go first, so their drivers hold their resources before the table search probes
	// for the rest. The list outlives this function only if sc_dynamicdevs is non-zero.
	isa_attach_knowndevs(sc);
	if (sc->sc_dynamicdevs == 0)
		isa_free_knowndevs(sc);

	(void)isarescan(self, "isa", isa_search_anylocs);
}

// Searches the table under the given locators. The array passed on carries its length in front,
// which isasearch skips again, and an unset size becomes 0 as in isa_search_anylocs.
int
isarescan(struct device *self, const char *iattr, const int *locators)
{
	int locs[1 + ISACF_NLOCS];
	locs[0] = ISACF_NLOCS;
	for (int i = 0; i < ISACF_NLOCS; i++)
		locs[1 + i] = locators[i];
	if (locs[1 + ISACF_SIZE] == -1)
		locs[1 + ISACF_SIZE] = 0;
	if (locs[1 + ISACF_IOSIZ] == -1)
		locs[1 + ISACF_IOSIZ] = 0;
	(void)config_search_loc(isasearch, self, iattr, locs, nullptr);
	return 0;
}

void
isachilddetached(struct device *, struct device *)
{
}

void
isa_attach_knowndevs(struct isa_softc *sc)
{
	for (struct isa_knowndev *ik = tailq_first(&sc->sc_knowndevs); ik != nullptr;
	    ik = tailq_next(ik, &isa_knowndev::ik_list)) {
		// A claimed entry is passed over, so a repeated call offers only what found no driver
		// before.
		if (ik->ik_claimed != nullptr)
			continue;
		struct isa_attach_info ia = {};
		fill_info(sc, &ia);
		ia.ia_pnpname = ik->ik_pnpname;
		ia.ia_pnpcompatnames = ik->ik_pnpcompatnames;
		// The resource arrays are shared with the list entry, not copied, so a driver that changes
		// an element changes the entry too. The counts are copies.
		ia.ia_io = ik->ik_io;
		ia.ia_nio = ik->ik_nio;
		ia.ia_iomem = ik->ik_iomem;
		ia.ia_niomem = ik->ik_niomem;
		ia.ia_irq = ik->ik_irq;
		ia.ia_nirq = ik->ik_nirq;
		ia.ia_drq = ik->ik_drq;
		ia.ia_ndrq = ik->ik_ndrq;
		ik->ik_claimed = config_found_sm_loc(&sc->sc_dev, "isa", nullptr, &ia, isaprint,
		    isasubmatch);
	}
}

void
isa_free_knowndevs(struct isa_softc *sc)
{
	struct isa_knowndev *ik;
	while ((ik = tailq_first(&sc->sc_knowndevs)) != nullptr) {
		tailq_remove(&sc->sc_knowndevs, ik, &isa_knowndev::ik_list);
		if (ik->ik_pnpname != nullptr)
			free(ik->ik_pnpname, M_DEVBUF);
		struct isa_pnpname *ipn;
		// The head moves on before the node is freed, because the link lies inside the node.
		while ((ipn = ik->ik_pnpcompatnames) != nullptr) {
			ik->ik_pnpcompatnames = ipn->ipn_next;
			free(ipn->ipn_name, M_DEVBUF);
			free(ipn, M_DEVBUF);
		}
		if (ik->ik_io != nullptr)
			free(ik->ik_io, M_DEVBUF);
		if (ik->ik_iomem != nullptr)
			free(ik->ik_iomem, M_DEVBUF);
		if (ik->ik_irq != nullptr)
			free(ik->ik_irq, M_DEVBUF);
		if (ik->ik_drq != nullptr)
			free(ik->ik_drq, M_DEVBUF);
		free(ik, M_DEVBUF);
	}
}

// Returns 1 if the locators fit the resources. Port, memory and IRQ are compared with the first
// resource only, while the two DRQ locators are compared by position. Sizes are not compared.
int
isa_check_locators(const struct isa_attach_info *ia, const int *locs)
{
	if (!loc_ok(locs[ISACF_PORT], ia->ia_nio, ia->ia_nio ? ia->ia_io[0].ir_addr : 0))
		return 0;
	if (!loc_ok(locs[ISACF_IOMEM], ia->ia_niomem,
	    ia->ia_niomem ? ia->ia_iomem[0].ir_addr : 0))
		return 0;
	if (!loc_ok(locs[ISACF_IRQ], ia->ia_nirq, ia->ia_nirq ? ia->ia_irq[0].ir_irq : 0))
		return 0;
	if (ia->ia_ndrq == 0)
		return locs[ISACF_DRQ] == -1 && locs[ISACF_DRQ2] == -1;
	const int drqlocs[2] = {locs[ISACF_DRQ], locs[ISACF_DRQ2]};
	for (int i = 0; i < 2; i++) {
		// With one DRQ given, a DRQ2 locator of 3 is refused and one of -1 is accepted.
		if (i < ia->ia_ndrq) {
			if (drqlocs[i] != -1 && drqlocs[i] != ia->ia_drq[i].ir_drq)
				return 0;
		} else if (drqlocs[i] != -1)
			return 0;
	}
	return 1;
}

int
isasubmatch(struct device *parent, struct cfdata *cf, const int *, void *aux)
{
	auto *ia = static_cast<struct isa_attach_info *>(aux);
	if (!isa_check_locators(ia, cf->cf_loc))
		return 0;
	return config_match(parent, cf, aux);
}

int
isasearch(struct device *parent, struct cfdata *cf, const int *ldesc, void *)
{
	auto *sc = reinterpret_cast<struct isa_softc *>(parent);
	const int *slocs = ldesc + 1;	/* after the count */

	// A wildcard entry is tried again after each attachment and stops when its match function
	// declines. The resource arrays are rebuilt each time, since a match function may have altered
	// them.
	do {
		const int *cl = cf->cf_loc;
		struct isa_io io[1] = {{cl[ISACF_PORT], 0}};
		struct isa_iomem mem[1] = {{cl[ISACF_IOMEM], cl[ISACF_IOSIZ]}};
		/* IRQ 2 is the cascade; what is wired to it arrives on 9. */
		struct isa_irq irq[1] = {{cl[ISACF_IRQ] == 2 ? 9 : cl[ISACF_IRQ]}};
		struct isa_drq drq[2] = {{cl[ISACF_DRQ]}, {cl[ISACF_DRQ2]}};

		struct isa_attach_info ia = {};
		fill_info(sc, &ia);
		ia.ia_io = io;
		ia.ia_nio = 1;
		ia.ia_iomem = mem;
		ia.ia_niomem = 1;
		ia.ia_irq = irq;
		ia.ia_nirq = 1;
		ia.ia_drq = drq;
		ia.ia_ndrq = 2;

		// The comparison sees the translated IRQ, so a search for IRQ 9 also accepts an entry
		// configured with 2.
		if (!isa_check_locators(&ia, slocs))
			return 0;
		if (config_match(parent, cf, &ia) <= 0)
			return 0;

		// The locators are read back after the match, so they record what the driver settled on.
		// fdc_isa_probe, for example, sets ia_ndrq to 1, and DRQ2 then becomes unknown.
		int locs[1 + ISACF_NLOCS];
		locs[0] = ISACF_NLOCS;
		locs[1 + ISACF_PORT] = ia.ia_nio ? ia.ia_io[0].ir_addr : ISA_UNKNOWN_PORT;
		locs[1 + ISACF_SIZE] = ia.ia_nio ? ia.ia_io[0].ir_size : 0;
		locs[1 + ISACF_IOMEM] = ia.ia_niomem ? ia.ia_iomem[0].ir_addr : ISA_UNKNOWN_IOMEM;
		locs[1 + ISACF_IOSIZ] = ia.ia_niomem ? ia.ia_iomem[0].ir_size : 0;
		locs[1 + ISACF_IRQ] = ia.ia_nirq ? ia.ia_irq[0].ir_irq : ISA_UNKNOWN_IRQ;
		locs[1 + ISACF_DRQ] = ia.ia_ndrq > 0 ? ia.ia_drq[0].ir_drq : ISA_UNKNOWN_DRQ;
		locs[1 + ISACF_DRQ2] = ia.ia_ndrq > 1 ? ia.ia_drq[1].ir_drq : ISA_UNKNOWN_DRQ;
		(void)config_attach_loc(parent, cf, locs, &ia, isaprint);
	} while (cf->cf_fstate == FSTATE_ANYUNIT);
	return 0;
}

// Prints the names only when pnp is given, which autoconfiguration does for a device that found no
// driver; the resources are printed in both cases.
int
isaprint(void *aux, const char *pnp)
{
	auto *ia = static_cast<struct isa_attach_info *>(aux);

	if (pnp != nullptr) {
		if (ia->ia_pnpname != nullptr)
			aprint_normal("%s", ia->ia_pnpname);
		if (ia->ia_pnpcompatnames != nullptr) {
			aprint_normal(" (");
			const char *sep = "";
			for (struct isa_pnpname *ipn = ia->ia_pnpcompatnames; ipn != nullptr;
			    ipn = ipn->ipn_next) {
				aprint_normal("%s%s", sep, ipn->ipn_name);
				sep = " ";
			}
			aprint_normal(")");
		}
		aprint_normal(" at %s", pnp);
	}

	print_ranges(" port ", ia->ia_io, ia->ia_nio);
	print_ranges(" iomem ", ia->ia_iomem, ia->ia_niomem);
	print_values(" irq ", ia->ia_irq, ia->ia_nirq, &isa_irq::ir_irq);
	print_values(" drq ", ia->ia_drq, ia->ia_ndrq, &isa_drq::ir_drq);
	return PRINT_NOT_CONFIGURED;
}

const char *
isa_intr_typename(int type)
{
	switch (type) {
	case IST_NONE:
		return "none";
	case IST_PULSE:
		return "pulsed";
	case IST_EDGE:
		return "edge-triggered";
	case IST_LEVEL:
		return "level-triggered";
	default:
		panic("isa_intr_typename: invalid type %d", type);
	}
}

int
isabusprint(void *, const char *pnp)
{
	if (pnp != nullptr)
		aprint_normal("isa at %s", pnp);
	return PRINT_NOT_CONFIGURED;
}

KERNEL_END

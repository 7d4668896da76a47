// The NE2000 driver's PC-Card front end: NE2000-compatible cards, the DL10019/DL10022
// and AX88190 families among them, under the DP8390 core.
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000reg.h"
#include "dev/ic/ne2000var.h"
#include "dev/pcmcia/if_ne_pcmciavar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Drives a table of cards in which one identity may fit several rows, so the right row can be
// settled only by probing the powered card. Match asks whether any row fits; attach then
// configures the I/O windows, enables the function and has ne_pcmcia_find_row test the candidates
// in order. That walk also fills in the media, init and stop hooks and sc_type for the clone
// chips, which the core attach then uses. The row and any address read come back in a
// ne_pcmcia_walk. Attach powers the card down at the end, and the enable and disable hooks take
// over, sharing sc_ih.
KERNEL_BEGIN

int ne_pcmcia_match(struct device *, struct cfdata *, void *);
void ne_pcmcia_attach(struct device *, struct device *, void *);
int ne_pcmcia_detach(struct device *, int);
int ne_pcmcia_enable(struct dp8390_softc *);
void ne_pcmcia_disable(struct dp8390_softc *);
int ne_pcmcia_validate_config(struct pcmcia_config_table_entry *);

// Allocation uses the size of the front-end record, which embeds the NE2000 softc, which in turn
// embeds the DP8390 one. All three are cast to one another, so each must begin at offset zero.
struct cfattach ne_pcmcia_ca = {"ne_pcmcia", {nullptr, nullptr},
    sizeof(struct ne_pcmcia_softc), ne_pcmcia_match, ne_pcmcia_attach, ne_pcmcia_detach,
    dp8390_activate, nullptr, nullptr};

#define NE_CODES(m, p)		{(m), (p), {nullptr, nullptr, nullptr, nullptr}}
#define NE_STR(a, b)		{PCMCIA_VENDOR_INVALID, PCMCIA_PRODUCT_INVALID, {a, b, nullptr, nullptr}}
#define NE_STR3(a, b, c)	{PCMCIA_VENDOR_INVALID, PCMCIA_PRODUCT_INVALID, {a, b, c, nullptr}}
// A first byte of 0xff turns the prefix check off. No station address starts that way, because its
// low bit would mark a multicast address.
#define ANY			{0xff, 0x00, 0x00}
#define DL			NE2000DVF_DL10019
#define AX			NE2000DVF_AX88190

/* Tried in this order; several rows may match one card. */
const struct ne2000dev ne2000devs[] = {
	/*  0 */ {NE_CODES(0x890f, 0x0100), 0, -1, {0x00, 0xa0, 0x0c}, 0},
	/*  1 */ {NE_STR3("PCMCIA", "Ethernet", "A"), 0, -1, {0x00, 0x48, 0x54}, 0},
	/*  2 */ {NE_STR("AmbiCom Inc", "AMB8002T"), 0, -1, {0x00, 0x10, 0x7a}, 0},
	/*  3 */ {NE_STR("AmbiCom,Inc.", "Fast Ethernet PC Card(AMB8110)"), 0, -1, {0x00, 0x10, 0x7a}, AX},
	/*  4 */ {NE_STR("PMX   ", "PE-200"), 0, 0x7f0, {0x00, 0x20, 0xe0}, 0},
	/*  5 */ {NE_STR("PMX   ", "PE-200"), 0, -1, {0x00, 0x20, 0xe0}, 0},
	/*  6 */ {NE_STR("PCMCIA", "UE2212"), 0, 0xff0, {0x00, 0x00, 0xe8}, 0},
	/*  7 */ {NE_STR("D-Link", "DE-660"), 0, -1, {0x00, 0x80, 0xc8}, 0},
	/*  8 */ {NE_STR("D-Link", "DE-660+"), 0, -1, {0x00, 0x80, 0xc8}, 0},
	/*  9 */ {NE_STR("RPTI LTD.", "EP400"), 0, 0x110, {0x00, 0x40, 0x95}, 0},
	/* 10 */ {NE_STR("RPTI", "EP401 Ethernet NE2000 Compatible"), 0, -1, {0x00, 0x40, 0x95}, 0},
	/* 11 */ {NE_STR("ACCTON", "EN2212"), 0, 0xff0, {0x00, 0x00, 0xe8}, 0},
	/* 12 */ {NE_STR("ACCTON", "EN2216-PCMCIA-ETHERNET"), 0, -1, {0x00, 0x00, 0xe8}, 0},
	/* 13 */ {NE_STR("Ethernet", "Adapter"), 0, -1, {0x00, 0xe0, 0x98}, 0},
	/* 14 */ {NE_STR("SVEC", "FD605 PCMCIA EtherNet Card"), 0, 0x7f0, {0x00, 0xc0, 0x6c}, 0},
	/* 15 */ {NE_STR3("Seiko Epson Corp.", "Ethernet", "P/N: EEN10B Rev. 00"), 0, 0xff0, {0x00, 0x00, 0x48}, 0},
	/* 16 */ {NE_STR3("TAMARACK", "Ethernet", "A"), 0, -1, {0x00, 0x00, 0x00}, 0},
	/* 17 */ {NE_STR("CNet", "CN40BC Ethernet"), 0, -1, {0x00, 0x80, 0xad}, 0},
	/* 18 */ {NE_STR3("PCMCIA", "PCMCIA-ETHERNET-CARD", "UE2216"), 0, -1, {0x00, 0x40, 0x95}, 0},
	/* 19 */ {NE_CODES(0x00a4, 0x0002), 0, 0xff0, ANY, 0},
	/* 20 */ {NE_CODES(0x0149, 0x0265), 0, -1, {0x00, 0x80, 0xc8}, 0},
	/* 21 */ {NE_CODES(0x0149, 0xc1ab), 0, -1, ANY, DL},
	/* 22 */ {NE_CODES(0x0149, 0xc1ab), 0, -1, ANY, AX},
	/* 23 */ {NE_STR("ASIX", "AX88190"), 0, -1, {0x00, 0x04, 0x1c}, AX},
	/* 24 */ {NE_CODES(0x0149, 0x0230), 0, -1, ANY, DL},
	/* 25 */ {NE_CODES(0x0149, 0x4530), 0, -1, ANY, DL},
	/* 26 */ {NE_STR("D-Link", "DFE-670TXD"), 0, -1, ANY, DL},
	/* 27 */ {NE_STR("MELCO", "LPC2-TX"), 0, -1, {0x00, 0x40, 0x26}, DL},
	/* 28 */ {NE_CODES(0x0149, 0xc1ab), 0, -1, {0x00, 0x80, 0xc8}, 0},
	/* 29 */ {NE_CODES(0x0149, 0x021b), 0, 0x120, {0x20, 0x04, 0x49}, 0},
	/* 30 */ {NE_STR("LINKSYS", "E-CARD"), 0, -1, {0x00, 0x80, 0xc8}, 0},
	/* 31 */ {NE_STR("D-Link", "DE-650"), 0, 0x40, {0x00, 0x80, 0xc8}, 0},
	/* 32 */ {NE_CODES(0x01bf, 0x2216), 0, -1, ANY, 0},
	/* 33 */ {NE_STR3("I-O DATA", "PCLA", "ETHERNET"), 0, 0xff0, {0x00, 0xa0, 0xb0}, 0},
	/* 34 */ {NE_CODES(0x0194, 0x002d), 0, 0x110, {0x00, 0x80, 0x19}, 0},
	/* 35 */ {NE_CODES(0x0194, 0x002f), 0, -1, {0x00, 0x80, 0x19}, 0},
	/* 36 */ {NE_STR("corega K.K.", "corega Ether PCC-T"), 0, -1, {0x00, 0x00, 0xf4}, 0},
	/* 37 */ {NE_STR("corega K.K.", "corega Ether PCC-TD"), 0, -1, {0x00, 0x00, 0xf4}, 0},
	/* 38 */ {NE_STR("corega K.K.", "corega Ether PCC-TL"), 0, -1, {0x00, 0x00, 0xf4}, 0},
	/* 39 */ {NE_STR("corega K.K.", "corega EtherII PCC-T"), 0, -1, {0x00, 0x00, 0xf4}, 0},
	/* 40 */ {NE_STR("corega K.K.", "corega EtherII PCC-TD"), 0, -1, {0x00, 0x00, 0xf4}, 0},
	/* 41 */ {NE_STR("corega K.K.", "corega FastEther PCC-TX"), 0, -1, {0x00, 0x00, 0xf4}, DL},
	/* 42 */ {NE_STR("corega", "FEther PCC-TXF"), 0, -1, {0x00, 0x90, 0x99}, DL},
	/* 43 */ {NE_STR("corega K.K.", "corega FEther PCC-TXD"), 0, -1, {0x00, 0x90, 0x99}, 0},
	/* 44 */ {NE_STR("corega K.K.", "corega FEtherII PCC-TXD"), 0, -1, {0x00, 0x90, 0x99}, AX},
	/* 45 */ {NE_CODES(0x8a01, 0x0100), 0, 0x1c0, ANY, 0},
	/* 46 */ {NE_CODES(0x0108, 0x8022), 0, 0x1c0, {0x00, 0xe0, 0x29}, 0},
	/* 47 */ {NE_STR("SMC", "8041TX-10/100-PC-Card-V2"), 0, -1, {0x00, 0x04, 0xe2}, 0},
	/* 48 */ {NE_CODES(0x0104, 0x0000), 0, -1, {0x00, 0xc0, 0x1b}, 0},
	/* 49 */ {NE_CODES(0x0104, 0x0075), 0, -1, {0x00, 0xc0, 0x1b}, 0},
	/* 50 */ {NE_CODES(0x0104, 0x0145), 0, -1, {0x00, 0xe0, 0x98}, DL},
	/* 51 */ {NE_CODES(0x0104, 0x000d), 0, -1, {0x00, 0xc0, 0x1b}, 0},
	/* 52 */ {NE_CODES(0x0186, 0x0100), 0, -1, {0x00, 0xc0, 0xf0}, 0},
	/* 53 */ {NE_CODES(0x0105, PCMCIA_PRODUCT_INVALID), 0, -1, {0x00, 0x10, 0xa4}, 0},
	/* 54 */ {NE_CODES(0x8a01, 0xc1ab), 0, -1, ANY, AX},
	/* 55 */ {NE_CODES(0x026f, 0x0307), 0, -1, {0x00, 0x07, 0x40}, 0},
	/* 56 */ {NE_CODES(0x026f, 0x030a), 0, -1, {0x00, 0x07, 0x40}, 0},
	/* 57 */ {NE_CODES(0x026f, 0x0309), 0, -1, {0x00, 0x40, 0xfa}, AX},
	/* 58 */ {NE_STR("PCMCIA", "LNT-10TN"), 0, -1, {0x00, 0x00, 0x00}, 0},
	/* 59 */ {NE_STR3("CF", "10Base-Ethernet", "1.0"), 0, -1, {0x00, 0x00, 0x00}, 0},
	/* 60 */ {NE_STR3("NDC", "Ethernet", "A"), 0, -1, {0x00, 0x80, 0xc6}, 0},
	/* 61 */ {NE_CODES(0x021b, 0x0202), 0, -1, {0x00, 0x40, 0x26}, AX},
	/* 62 */ {NE_CODES(0xc00b, 0x3300), 0, 0xb8, {0x08, 0x00, 0x42}, 0},
	/* 63 */ {NE_CODES(0x0149, 0x0411), 0, -1, {0x00, 0x40, 0xf4}, 0},
	/* 64 */ {NE_STR("DYNALINK", "L10C"), 0, -1, {0x00, 0x00, 0x00}, 0},
	/* 65 */ {NE_CODES(0xc00f, 0x0002), 0, 0xff0, {0x00, 0x00, 0xf4}, 0},
	/* 66 */ {NE_CODES(0xc020, 0x0001), 0, -1, {0x00, 0x40, 0xb4}, 0},
};
// The table's size is exported along with it, and both match and the row walk take their bounds
// from here.
const size_t ne2000devs_count = sizeof(ne2000devs) / sizeof(ne2000devs[0]);

#undef NE_CODES
#undef NE_STR
#undef NE_STR3
#undef ANY
#undef DL
#undef AX

/*
 * Codes when the row has both, else the first two strings (a third one stored in a row
 * is not compared); then the function number.
 */
const struct ne2000dev *
ne_pcmcia_lookup(const struct pcmcia_card *card, int function, const struct ne2000dev *ne)
{
	// Tests one row only, so the caller can go on to the next row after a failed probe.
	const struct pcmcia_product *pp = &ne->prod;
	bool matches;
	// Both codes must be present for the code comparison; otherwise the strings decide. A null
	// string on either side counts as no match, which also keeps strcmp from being given a null
	// pointer.
	if (pp->pp_vendor != PCMCIA_VENDOR_INVALID && pp->pp_product != PCMCIA_PRODUCT_INVALID)
		matches = card->manufacturer == pp->pp_vendor && card->product == pp->pp_product;
	else
		matches = pp->pp_cisinfo[0] != nullptr && pp->pp_cisinfo[1] != nullptr &&
		    card->cis1_info[0] != nullptr && card->cis1_info[1] != nullptr &&
		    strcmp(pp->pp_cisinfo[0], card->cis1_info[0]) == 0 &&
		    strcmp(pp->pp_cisinfo[1], card->cis1_info[1]) == 0;
	// The function number keeps a row from claiming another function of a multifunction card.
	if (!matches || ne->function != function)
		return nullptr;
	return ne;
}

int
ne_pcmcia_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	// Identity is all that is checked here, with no access to the card's registers. A card can
	// therefore match and still be turned down in attach when none of its rows passes the probe.
	for (size_t i = 0; i < ne2000devs_count; i++)
		if (ne_pcmcia_lookup(pa->card, pa->pf->number, &ne2000devs[i]) != nullptr)
			return 1;
	return 0;
}

int
ne_pcmcia_validate_config(struct pcmcia_config_table_entry *cfe)
{
	// One range holds both the NE2000 registers and the ASIC ports; two ranges hold one each.
	// Attach handles just these two layouts.
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace < 1 || cfe->num_iospace > 2)
		return EINVAL;
	// A memory window in the entry is no reason to refuse it. The count is cleared in the entry
	// itself, leaving only its I/O ranges.
	cfe->num_memspace = 0;
	return 0;
}

void
ne_pcmcia_attach(struct device *, struct device *self, void *aux)
{
	auto *psc = reinterpret_cast<struct ne_pcmcia_softc *>(self);
	struct ne2000_softc *nsc = &psc->sc_ne2000;
	struct dp8390_softc *dsc = &nsc->sc_dp8390;
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	struct pcmcia_function *pf = pa->pf;

	// Set before anything else, since the enable and disable routines and the row walk all reach
	// the card through it.
	psc->sc_pf = pf;
	int error = pcmcia_function_configure(pf, ne_pcmcia_validate_config);
	if (error) {
		printf("%s: configure failed, error=%d\n", self->dv_xname, error);
		return;
	}
	struct pcmcia_config_table_entry *cfe = pf->cfe;
	dsc->sc_regt = cfe->iospace[0].handle.iot;
	dsc->sc_regh = cfe->iospace[0].handle.ioh;
	// With a single range the ASIC ports are a slice of the first one, starting at
	// NE2000_ASIC_OFFSET. With two ranges the second is the ASIC's own.
	if (cfe->num_iospace == 1) {
		nsc->sc_asict = cfe->iospace[0].handle.iot;
		if (bus_space_subregion(dsc->sc_regt, dsc->sc_regh, NE2000_ASIC_OFFSET,
			NE2000_ASIC_NPORTS, &nsc->sc_asich) != 0) {
			printf("%s: can't get subregion for asic\n", self->dv_xname);
			pcmcia_function_unconfigure(pf);
			return;
		}
	} else {
		nsc->sc_asict = cfe->iospace[1].handle.iot;
		nsc->sc_asich = cfe->iospace[1].handle.ioh;
	}

	// Must come before the row walk, which reads ASIC registers that answer only while the
	// function is enabled.
	if (ne_pcmcia_enable(dsc) != 0) {
		pcmcia_function_unconfigure(pf);
		return;
	}
	dsc->sc_enable = ne_pcmcia_enable;
	dsc->sc_disable = ne_pcmcia_disable;

	uint8_t myea[ETHER_ADDR_LEN];
	struct ne_pcmcia_walk walk;
	// myea is the buffer behind walk.enaddr, so both have to live until ne2000_attach has been
	// called.
	ne_pcmcia_find_row(psc, pa->card, myea, &walk);
	uint8_t *enaddr = walk.enaddr;
	// A null row means each candidate failed its probe. The prefix is printed only if an address
	// was read and refused, as walk.bad is filled in only then.
	if (walk.row == nullptr) {
		printf("%s: can't match ethernet vendor code\n", self->dv_xname);
		if (walk.rejected)
			printf("%s: ethernet vendor code %02x:%02x:%02x\n", self->dv_xname,
			    walk.bad[0], walk.bad[1], walk.bad[2]);
		// Power off first, then give up the configuration; the later failure path keeps the same
		// order.
		ne_pcmcia_disable(dsc);
		pcmcia_function_unconfigure(pf);
		return;
	}

	// Rows with a clone flag have set sc_type and their own hooks by now, so only plain rows are
	// tested for this further chip.
	if (nsc->sc_type == NE2000_TYPE_UNKNOWN) {
		// Offsets 0x0a and 0x0b mean different things on different register pages, so page 0 is
		// selected before they are read. The same write stops the chip.
		bus_space_write_1(dsc->sc_regt, dsc->sc_regh, ED_P0_CR, ED_CR_PAGE_0 | ED_CR_STP);
		// Both ID bytes must agree before the hooks are replaced; a match on one alone leaves the
		// hooks as they were.
		if (bus_space_read_1(dsc->sc_regt, dsc->sc_regh, 0x0a) == 0x50 &&
		    bus_space_read_1(dsc->sc_regt, dsc->sc_regh, 0x0b) == 0x70) {
			dsc->sc_mediachange = rtl80x9_mediachange;
			dsc->sc_mediastatus = rtl80x9_mediastatus;
			dsc->init_card = rtl80x9_init_card;
			dsc->sc_media_init = rtl80x9_media_init;
		}
	}

	// enaddr is null when the chosen row involves no address read, and it is passed on as such.
	// Only a zero return marks the device as attached, so after a failure detach has nothing to
	// do.
	if (ne2000_attach(nsc, enaddr) == 0) {
		psc->sc_state = NE_PCMCIA_ATTACHED;
		ne_pcmcia_disable(dsc);
	} else {
		ne_pcmcia_disable(dsc);
		pcmcia_function_unconfigure(pf);
	}
}

/*
 * Row by row from the first: an attribute address must give six bytes, a DL10019 row its
 * checksummed ASIC address, an AX88190 row I/O base register 0 in the mask, and an
 * address read must carry the row's vendor prefix (unless "any"); the first row that
 * passes ends the walk.
 */
void
ne_pcmcia_find_row(struct ne_pcmcia_softc *psc, const struct pcmcia_card *card, uint8_t *myea,
    struct ne_pcmcia_walk *walk)
{
	struct ne2000_softc *nsc = &psc->sc_ne2000;
	struct dp8390_softc *dsc = &nsc->sc_dp8390;
	struct pcmcia_function *pf = psc->sc_pf;
	uint8_t *enaddr = nullptr;
	// Set up front, so the caller gets a defined answer even if no row fits. walk->bad is left
	// alone and means something only when rejected is set.
	walk->row = nullptr;
	walk->rejected = 0;
	// Codes 0x0149/0xc1ab show why the order counts: row 21 wants the ASIC checksum, row 22 wants
	// bit 5 in the register mask, and row 28 asks for neither and so takes what is left. Were row
	// 28 moved ahead, the other two would never be tried for such a card.
	for (size_t i = 0; i < ne2000devs_count; i++) {
		const struct ne2000dev *row = &ne2000devs[i];
		if (ne_pcmcia_lookup(card, pf->number, row) == nullptr)
			continue;
		// Each row is judged by its own read, never by an address left over from a row before it.
		enaddr = nullptr;
		if (row->enet_maddr >= 0) {
			// A failed allocation or mapping rules out just this row; the walk goes on.
			enaddr = ne_pcmcia_get_enaddr(psc, row->enet_maddr, myea);
			if (enaddr == nullptr)
				continue;
		}
		if (row->flags & NE2000DVF_DL10019) {
			// The checksum doubles as the chip test, so a card without this ASIC falls through to
			// later rows. The hooks are set only after it passes, which means this early exit has
			// nothing to undo.
			enaddr = ne_pcmcia_dl10019_get_enaddr(psc, myea);
			if (enaddr == nullptr)
				continue;
			dsc->sc_mediachange = dl10019_mediachange;
			dsc->sc_mediastatus = dl10019_mediastatus;
			dsc->init_card = dl10019_init_card;
			dsc->stop_card = dl10019_stop_card;
			dsc->sc_media_init = dl10019_media_init;
			dsc->sc_media_fini = dl10019_media_fini;
			// ASIC register 0x0f separates the two chips of the family: 0x91 and 0x99 select the
			// DL10022 type, and any other value the DL10019.
			uint8_t id = bus_space_read_1(nsc->sc_asict, nsc->sc_asich, 0x0f);
			nsc->sc_type = (id == 0x91 || id == 0x99) ? NE2000_TYPE_DL10022
								  : NE2000_TYPE_DL10019;
		}
		if (row->flags & NE2000DVF_AX88190) {
			// Tested before the hooks and type are changed, so skipping the row leaves no trace of
			// it.
			if ((pf->ccr_mask & (1 << 5)) == 0)
				continue;
			dsc->sc_mediachange = ax88190_mediachange;
			dsc->sc_mediastatus = ax88190_mediastatus;
			dsc->init_card = ax88190_init_card;
			dsc->stop_card = ax88190_stop_card;
			dsc->sc_media_init = ax88190_media_init;
			dsc->sc_media_fini = ax88190_media_fini;
			// A nonzero ASIC register 5 selects the AX88790 type, and zero the AX88190.
			nsc->sc_type = bus_space_read_1(nsc->sc_asict, nsc->sc_asich, 0x05) != 0
			    ? NE2000_TYPE_AX88790 : NE2000_TYPE_AX88190;
		}
		// The prefix can be compared only when an address was read. Rows with an offset of -1 and
		// no DL flag have none, so they are accepted on identity alone, even though they list a
		// prefix.
		if (enaddr != nullptr && row->enet_vendor[0] != 0xff &&
		    (enaddr[0] != row->enet_vendor[0] || enaddr[1] != row->enet_vendor[1] ||
			enaddr[2] != row->enet_vendor[2])) {
			// Kept for the message in attach; a later refusal overwrites the bytes of an earlier
			// one. Rows 4 and 5 share their strings: if the address at 0x7f0 does not begin
			// 00:20:e0, row 4 is refused here, but row 5 reads nothing and is accepted. Attach
			// then prints no complaint, because a row was found.
			walk->rejected = 1;
			memcpy(walk->bad, enaddr, 3);
			enaddr = nullptr;
			/* The next row must not inherit this one's clone hooks. */
			dsc->sc_mediachange = nullptr;
			dsc->sc_mediastatus = nullptr;
			dsc->init_card = nullptr;
			dsc->stop_card = nullptr;
			dsc->sc_media_init = nullptr;
			dsc->sc_media_fini = nullptr;
			// The type goes back along with the hooks. Attach probes for a further chip only while
			// it is unknown, so a stale value would suppress that test for a plain row.
			nsc->sc_type = NE2000_TYPE_UNKNOWN;
			continue;
		}
		walk->row = row;
		break;
	}
	// An accepted row can still come with a null address, so callers must look at walk->row, not
	// at enaddr, to learn whether the walk succeeded.
	walk->enaddr = walk->row != nullptr ? enaddr : nullptr;
}

int
ne_pcmcia_detach(struct device *self, int flags)
{
	auto *psc = reinterpret_cast<struct ne_pcmcia_softc *>(self);
	// The state is set only after ne2000_attach succeeds, and each failing path in attach has
	// already given the configuration back.
	if (psc->sc_state != NE_PCMCIA_ATTACHED)
		return 0;
	// If the core refuses to detach, the function stays configured, because the device is still in
	// use.
	int error = ne2000_detach(&psc->sc_ne2000, flags);
	if (error != 0)
		return error;
	pcmcia_function_unconfigure(psc->sc_pf);
	return 0;
}

int
ne_pcmcia_enable(struct dp8390_softc *dsc)
{
	auto *psc = reinterpret_cast<struct ne_pcmcia_softc *>(dsc);
	// The handle is stored in sc_ih for ne_pcmcia_disable. Attach calls this routine directly
	// before installing it as the core's hook.
	return pcmcia_function_enable_intr(psc->sc_pf, IPL_NET, dp8390_intr, dsc, &psc->sc_ih);
}

void
ne_pcmcia_disable(struct dp8390_softc *dsc)
{
	auto *psc = reinterpret_cast<struct ne_pcmcia_softc *>(dsc);
	pcmcia_function_disable_intr(psc->sc_pf, &psc->sc_ih);
}

/* Six bytes at the even offsets of the 12 attribute bytes mapped at addr. */
uint8_t *
ne_pcmcia_get_enaddr(struct ne_pcmcia_softc *psc, int addr, uint8_t *myea)
{
	// A negative offset means that the row has no address in attribute memory; zero is a valid
	// offset.
	if (addr < 0)
		return nullptr;
	struct pcmcia_softc *sc = psc->sc_pf->sc;
	const char *name = psc->sc_ne2000.sc_dp8390.sc_dev.dv_xname;
	struct pcmcia_mem_handle pcmh;
	bus_size_t offset;
	int window;
	if (sc->pct->mem_alloc(sc->pch, ETHER_ADDR_LEN * 2, &pcmh) != 0) {
		printf("%s: can't alloc mem for enet addr\n", name);
		return nullptr;
	}
	// mem_map reports through offset where the requested address lies inside the window, so reads
	// have to start from there and not from the window's base.
	if (sc->pct->mem_map(sc->pch, PCMCIA_MEM_ATTR, (bus_addr_t)addr, ETHER_ADDR_LEN * 2,
		&pcmh, &offset, &window) != 0) {
		printf("%s: can't map mem for enet addr\n", name);
		sc->pct->mem_free(sc->pch, &pcmh);
		return nullptr;
	}
	// For addr 0xff0 the bytes come from 0xff0, 0xff2 and so on up to 0xffa, because attribute
	// memory is valid only at even addresses. That is why 12 bytes are mapped for a six-byte
	// address.
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		myea[i] = bus_space_read_1(pcmh.memt, pcmh.memh, offset + (bus_size_t)i * 2);
	// The bytes are already in the caller's buffer, so the window can go at once, unmapped first
	// and then freed. The pointer returned is that buffer, not card memory.
	sc->pct->mem_unmap(sc->pch, window);
	sc->pct->mem_free(sc->pch, &pcmh);
	return myea;
}

/* The DL10019 keeps its address in ASIC registers 4-9; 4-0x0b sum to 0xff. */
uint8_t *
ne_pcmcia_dl10019_get_enaddr(struct ne_pcmcia_softc *psc, uint8_t *myea)
{
	struct ne2000_softc *nsc = &psc->sc_ne2000;
	// The sum is kept to eight bits. Address bytes 00 50 ba 01 02 03 add up to 0x110, which is
	// held as 0x10, so registers 0x0a and 0x0b must add 0xef to reach 0xff.
	uint8_t sum = 0;
	for (int i = 0x04; i < 0x0c; i++)
		sum = (uint8_t)(sum + bus_space_read_1(nsc->sc_asict, nsc->sc_asich, (bus_size_t)i));
	// Registers reading all zeros sum to 0, and all 0xff to 0xf8, so neither passes as an address.
	// myea has not been written at this point.
	if (sum != 0xff)
		return nullptr;
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		myea[i] = bus_space_read_1(nsc->sc_asict, nsc->sc_asich, (bus_size_t)(0x04 + i));
	return myea;
}

KERNEL_END

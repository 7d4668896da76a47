// The MB86960 driver's PC-Card front end.
#include "dev/ic/mb86960reg.h"
#include "dev/ic/mb86960var.h"
#include "dev/pcmcia/if_mbe_pcmciavar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Matches a card against a product table whose row also says where its Ethernet address is kept:
// attribute memory, the chip's own registers, or the CIS. Attach configures the I/O window,
// installs the hooks, powers the card, fetches the address from that place, and only then attaches
// and configures the core. It finishes by powering the card down, leaving later power changes to
// the hooks. Every failure after power-up disables the function before unconfiguring it, and
// sc_state is set only at the very end, so detach ignores a card that did not get that far.
KERNEL_BEGIN


int mbe_pcmcia_match(struct device *, struct cfdata *, void *);
void mbe_pcmcia_attach(struct device *, struct device *, void *);
int mbe_pcmcia_detach(struct device *, int);
int mbe_pcmcia_enable(struct mb86960_softc *);
void mbe_pcmcia_disable(struct mb86960_softc *);
int mbe_pcmcia_validate_config(struct pcmcia_config_table_entry *);


// The size covers the whole front-end record, not just the core's softc embedded in it, because
// autoconfiguration allocates the device from this value.
struct cfattach mbe_pcmcia_ca = {"mbe_pcmcia", {nullptr, nullptr},
    sizeof(struct mbe_pcmcia_softc), mbe_pcmcia_match, mbe_pcmcia_attach, mbe_pcmcia_detach,
    mb86960_activate, nullptr, nullptr};

/* The address is in the chip's registers 26-31, and the chip is an MB86960. */
#define MBH10302	0x0001

/* The MBH10302's glue: register 16 takes its interrupt mask, 26-31 hold the address. */
#define FE_MBH0			16
#define FE_MBH0_MASK		0x0d
#define FE_MBH0_INTR_ENABLE	0x10
#define FE_MBH_ENADDR		26

namespace {

struct mbe_pcmcia_product {
	// Must stay first, as the generic lookup returns a pointer to this member and the wrapper
	// casts it back to the row.
	struct pcmcia_product	mpp_product;
	// Attribute memory address of the station address, or -1 when it is not kept there. Zero
	// counts as a real address, since attach tests for >= 0.
	int			mpp_enet_maddr;
	int			mpp_flags;
};

#define MBE_CODES(m, p)		{(m), (p), {nullptr, nullptr, nullptr, nullptr}}
#define MBE_STR(m, a, b)	{(m), PCMCIA_PRODUCT_INVALID, {a, b, nullptr, nullptr}}
#define MBE_STR3(m, a, b, c)	{(m), PCMCIA_PRODUCT_INVALID, {a, b, c, nullptr}}

// Rows with the same vendor code are told apart by product code or by strings. Two versions of one
// card can differ only in the address offset, as rows 5 and 6 do with 0xf2c and 0x1cc.
const struct mbe_pcmcia_product mbe_pcmcia_products[] = {
	/* 0 */ {MBE_CODES(0x0105, 0x0200), -1, 0},
	/* 1 */ {MBE_CODES(0x0105, 0x0900), -1, 0},
	/* 2 */ {MBE_CODES(0xc001, 0x0000), -1, 0},
	/* 3 */ {MBE_CODES(0x0004, 0x2000), -1, 0},
	/* 4 */ {MBE_STR(0x0004, "PCMCIA MBH10302", "01"), -1, MBH10302},
	/* 5 */ {MBE_STR3(0x0004, "FUJITSU", "LAN Card(FMV-J182)", "Ver.01"), 0xf2c, 0},
	/* 6 */ {MBE_STR3(0x0004, "FUJITSU", "LAN Card(FMV-J182)", "Ver.02"), 0x1cc, 0},
	/* 7 */ {MBE_STR3(0x0004, "FUJITSU", "LAN Card(ITCFJ182)", "Ver.01"), 0x1cc, 0},
	/* 8 */ {MBE_CODES(0x0004, 0x1003), -1, 0},
	/* 9 */ {MBE_STR(0xc015, "RATOC System Inc.", "10BASE_T CARD R280"), 0x1fc, 0},
};
constexpr size_t mbe_pcmcia_nproducts = sizeof(mbe_pcmcia_products) / sizeof(mbe_pcmcia_products[0]);

#undef MBE_CODES
#undef MBE_STR
#undef MBE_STR3

const struct mbe_pcmcia_product *
mbe_pcmcia_lookup(struct pcmcia_attach_info *pa)
{
	return reinterpret_cast<const struct mbe_pcmcia_product *>(pcmcia_product_lookup(pa,
	    mbe_pcmcia_products, mbe_pcmcia_nproducts, sizeof(mbe_pcmcia_products[0]), nullptr));
}

} // namespace

int
mbe_pcmcia_match(struct device *, struct cfdata *, void *aux)
{
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	return mbe_pcmcia_lookup(pa) != nullptr ? 1 : 0;
}

int
mbe_pcmcia_validate_config(struct pcmcia_config_table_entry *cfe)
{
	// Further I/O ranges and memory windows are tolerated, but attach uses only iospace[0], so at
	// least one range must exist.
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace < 1)
		return EINVAL;
	return 0;
}

void
mbe_pcmcia_attach(struct device *, struct device *self, void *aux)
{
	auto *psc = reinterpret_cast<struct mbe_pcmcia_softc *>(self);
	struct mb86960_softc *sc = &psc->sc_mb86960;
	auto *pa = static_cast<struct pcmcia_attach_info *>(aux);
	struct pcmcia_function *pf = pa->pf;

	psc->sc_pf = pf;
	int error = pcmcia_function_configure(pf, mbe_pcmcia_validate_config);
	if (error) {
		printf("%s: configure failed, error=%d\n", self->dv_xname, error);
		return;
	}
	struct pcmcia_config_table_entry *cfe = pf->cfe;
	sc->sc_bst = cfe->iospace[0].handle.iot;
	sc->sc_bsh = cfe->iospace[0].handle.ioh;

	// The row is looked up again because match returns only yes or no. The same table and
	// arguments were accepted there, so null is treated as impossible.
	const struct mbe_pcmcia_product *mpp = mbe_pcmcia_lookup(pa);
	if (mpp == nullptr)
		panic("mbe_pcmcia_attach: impossible");

	/*
	 * The card answers I/O cycles only once the function is enabled: the chip's own
	 * address registers (row flag 0x1) read a floating bus before that.
	 */
	sc->sc_enable = mbe_pcmcia_enable;
	sc->sc_disable = mbe_pcmcia_disable;
	if (mbe_pcmcia_enable(sc) != 0) {
		pcmcia_function_unconfigure(pf);
		return;
	}

	struct mbe_pcmcia_get_enaddr_args pgea;
	// The row decides the source: an offset comes first, then the register flag, and the CIS
	// serves rows with neither. There is no fallback from one source to another, so a failed
	// memory read ends the attach.
	if (mpp->mpp_enet_maddr >= 0) {
		pgea.maddr = mpp->mpp_enet_maddr;
		if (mbe_pcmcia_get_enaddr_from_mem(psc, &pgea) != 0) {
			printf("%s: couldn't get ethernet address from memory\n", self->dv_xname);
			mbe_pcmcia_disable(sc);
			pcmcia_function_unconfigure(pf);
			return;
		}
	} else if (mpp->mpp_flags & MBH10302) {
		// Writes 0x0d | 0x10 = 0x1d to the glue register. Like the address read that follows, this
		// needs the function to be enabled.
		bus_space_write_1(sc->sc_bst, sc->sc_bsh, FE_MBH0, FE_MBH0_MASK | FE_MBH0_INTR_ENABLE);
		mbe_pcmcia_get_enaddr_from_io(psc, &pgea);
	} else if (pf->pf_funce_lan_nidlen == ETHER_ADDR_LEN) {
		// The length test before this copy guarantees exactly six bytes; a CIS with no node ID, or
		// one of another length, takes the error path instead.
		memcpy(pgea.enaddr, pf->pf_funce_lan_nid, ETHER_ADDR_LEN);
	} else {
		printf("%s: couldn't get ethernet address from CIS\n", self->dv_xname);
		mbe_pcmcia_disable(sc);
		pcmcia_function_unconfigure(pf);
		return;
	}

	// Set before mb86960_attach, so the core already knows the chip type when it attaches.
	if (mpp->mpp_flags & MBH10302)
		sc->sc_flags |= FE_FLAGS_MB86960;

	mb86960_attach(sc, pgea.enaddr);
	mb86960_config(sc, nullptr, 0, 0);
	mbe_pcmcia_disable(sc);
	psc->sc_state = MBE_PCMCIA_ATTACHED;
}

int
mbe_pcmcia_detach(struct device *self, int)
{
	auto *psc = reinterpret_cast<struct mbe_pcmcia_softc *>(self);
	// Covers each early return in attach, all of which have already released what they took.
	if (psc->sc_state != MBE_PCMCIA_ATTACHED)
		return 0;
	int error = mb86960_detach(&psc->sc_mb86960);
	if (error != 0)
		return error;
	pcmcia_function_unconfigure(psc->sc_pf);
	return 0;
}

/* Six bytes at the even offsets of the 12 attribute bytes mapped at the row's address. */
int
mbe_pcmcia_get_enaddr_from_mem(struct mbe_pcmcia_softc *psc, struct mbe_pcmcia_get_enaddr_args *ea)
{
	struct pcmcia_softc *sc = psc->sc_pf->sc;
	const char *name = psc->sc_mb86960.sc_dev.dv_xname;
	struct pcmcia_mem_handle pcmh;
	bus_size_t offset;
	int window;
	// Guards direct callers; attach comes here only with an offset of zero or more.
	if (ea->maddr < 0)
		return 1;
	if (sc->pct->mem_alloc(sc->pch, ETHER_ADDR_LEN * 2, &pcmh) != 0) {
		printf("%s: can't alloc mem for enet addr\n", name);
		return 1;
	}
	// The mapping may not begin exactly at the requested address, so offset gives the place of the
	// first byte inside the window and has to be added to each read.
	if (sc->pct->mem_map(sc->pch, PCMCIA_MEM_ATTR, (bus_addr_t)ea->maddr, ETHER_ADDR_LEN * 2,
		&pcmh, &offset, &window) != 0) {
		printf("%s: can't map mem for enet addr\n", name);
		sc->pct->mem_free(sc->pch, &pcmh);
		return 1;
	}
	// With maddr 0x1cc the reads fall on 0x1cc, 0x1ce and so on up to 0x1d6. Attribute memory
	// holds valid data only at even addresses, hence the doubled length and index.
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		ea->enaddr[i] = bus_space_read_1(pcmh.memt, pcmh.memh, offset + (bus_size_t)i * 2);
	// Unmap before free, the reverse of the setup. The window is needed only for this one read.
	sc->pct->mem_unmap(sc->pch, window);
	sc->pct->mem_free(sc->pch, &pcmh);
	return 0;
}

int
mbe_pcmcia_get_enaddr_from_io(struct mbe_pcmcia_softc *psc, struct mbe_pcmcia_get_enaddr_args *ea)
{
	struct mb86960_softc *sc = &psc->sc_mb86960;
	// Reads registers 26 to 31 in order through the already mapped I/O window, so no memory window
	// is needed. The card must be enabled by then, as it is in attach.
	for (int i = 0; i < ETHER_ADDR_LEN; i++)
		ea->enaddr[i] = bus_space_read_1(sc->sc_bst, sc->sc_bsh, (bus_size_t)(FE_MBH_ENADDR + i));
	return 0;
}

int
mbe_pcmcia_enable(struct mb86960_softc *sc)
{
	auto *psc = reinterpret_cast<struct mbe_pcmcia_softc *>(sc);
	// The cast relies on sc_mb86960 being the first member of mbe_pcmcia_softc. The interrupt
	// handle is stored through the last argument, so mbe_pcmcia_disable can find it.
	return pcmcia_function_enable_intr(psc->sc_pf, IPL_NET, mb86960_intr, sc, &psc->sc_ih);
}

void
mbe_pcmcia_disable(struct mb86960_softc *sc)
{
	auto *psc = reinterpret_cast<struct mbe_pcmcia_softc *>(sc);
	pcmcia_function_disable_intr(psc->sc_pf, &psc->sc_ih);
}

KERNEL_END

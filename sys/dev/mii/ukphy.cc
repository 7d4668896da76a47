/*
 * The generic PHY driver: any IEEE 802.3u PHY, driven through the standard registers
 * only. It matches every PHY at the lowest priority.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/device.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

// Serves a PHY with the common routines alone, including the common reset and status routines in
// its operations table. ukphy_setup reads the abilities and builds the media list; afterwards
// ukphy_do_service turns each command into calls of the common routines, and the result travels
// through the host's media words to mii_phy_update.
KERNEL_BEGIN

namespace {

int ukphy_do_service(struct mii_phy *, struct mii_host *, int);

const struct mii_phy_ops ukphy_funcs = {ukphy_do_service, ukphy_status, mii_phy_reset};

// The lowest nonzero result: it accepts any PHY, yet gives way to a driver that returns more.
int
ukphy_probe(struct device *parent, struct cfdata *cf, void *aux)
{
	return 1;
}

void
ukphy_setup(struct device *parent, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct mii_phy *>(self);
	auto *ma = static_cast<struct mii_probe_args *>(aux);
	struct mii_host *mii = ma->mpa_host;

	aprint_naive(": Media interface\n");
	aprint_normal(": Generic IEEE 802.3u media interface\n");

	const int oui = mii_oui(ma->mpa_id1, ma->mpa_id2);
	const int model = MII_MODEL(ma->mpa_id2);
	// The table serves only to print a name. The search stops at the closing entry at the latest,
	// so kp can be tested afterwards.
	const struct mii_known_phy *kp = mii_knowndevs;
	for (; kp->mpd_name != nullptr; kp++)
		if (kp->mpd_oui == oui && kp->mpd_model == model)
			break;
	if (kp->mpd_name != nullptr)
		aprint_normal("%s: %s (OUI 0x%06x, model 0x%04x), rev. %d\n", self->dv_xname,
		    kp->mpd_name, oui, model, MII_REV(ma->mpa_id2));
	else
		aprint_normal("%s: OUI 0x%06x, model 0x%04x, rev. %d\n", self->dv_xname, oui,
		    model, MII_REV(ma->mpa_id2));

	sc->mii_inst = mii->mii_instance;
	sc->mii_phyno = ma->mpa_phyno;
	sc->mii_ops = &ukphy_funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = ma->mpa_flags;
	sc->mii_anegticks = MII_ANEGTICKS;

	// The operations table, host and PHY number must be set by now, since the reset uses all
	// three.
	PHY_RESET(sc);

	// The mask also covers BMSR_EXTSTAT: a controller that leaves it out of mpa_capmask keeps the
	// extended register from being read, and with it the gigabit media from being found.
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mpa_capmask;
	if (sc->mii_capabilities & BMSR_EXTSTAT)
		sc->mii_extcapabilities = PHY_READ(sc, MII_EXTSR);
	aprint_normal("%s: ", self->dv_xname);
	// A PHY with gigabit media alone still counts as having media, so both words must be empty to
	// fail.
	if ((sc->mii_capabilities & BMSR_MEDIAMASK) == 0 &&
	    (sc->mii_extcapabilities & EXTSR_MEDIAMASK) == 0)
		aprint_error("no media present");
	else
		mii_phy_add_media(sc);
	aprint_normal("\n");
}

int
ukphy_do_service(struct mii_phy *sc, struct mii_host *mii, int cmd)
{
	struct ifmedia_entry *ife = mii->mii_media.im_current;

	if ((sc->mii_dev.dv_flags & DEV_ACTIVE) == 0)
		return ENXIO;

	switch (cmd) {
	case MII_POLLSTAT:
		if (IFM_INSTANCE(ife->ime_word) != sc->mii_inst)
			return 0;
		break;
	case MII_MEDIACHG:
		// Only the PHY that owns the selected medium stays connected; this one isolates itself
		// otherwise.
		if (IFM_INSTANCE(ife->ime_word) != sc->mii_inst) {
			int reg = PHY_READ(sc, MII_BMCR);
			PHY_WRITE(sc, MII_BMCR, reg | BMCR_ISO);
			return 0;
		}
		if ((mii->mii_ifp->if_status_flags & IFFL_UP) == 0)
			break;
		mii_phy_setmedia(sc);
		break;
	case MII_TICK:
		if (IFM_INSTANCE(ife->ime_word) != sc->mii_inst)
			return 0;
		/* Only autonegotiation needs the tick. */
		if ((ife->ime_word & IFM_SUBTYPE_MASK) != IFM_AUTO)
			return 0;
		// While a negotiation is pending or a retry is not yet due there is nothing to report, so
		// the status is left as it was.
		if (mii_phy_tick(sc) == EJUSTRETURN_MII)
			return 0;
		break;
	case MII_DOWN:
		mii_phy_down(sc);
		return 0;
	}

	mii_phy_status(sc);
	// The command is passed on because MII_MEDIACHG forces a report even when nothing differs.
	mii_phy_update(sc, cmd);
	return 0;
}

} // namespace

struct cfattach ukphy_ca = {"ukphy", {}, sizeof(struct mii_phy), ukphy_probe, ukphy_setup,
	mii_phy_detach, mii_phy_activate, nullptr, nullptr};

KERNEL_END

/*
 * The QS6612 PHY: the generic routines, with its interrupt mask cleared on reset and the
 * resolved medium read from its own control register.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/device.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

// Runs a PHY through the common routines, adding a private register for the resolved medium and an
// interrupt mask cleared at reset. qsphy_setup fills the instance record and adds the media; from
// then on commands arrive at qsphy_do_service, which acts on the chip and then has the status read
// and reported. Status passes through the host's media words, which qsphy_read_status writes and
// mii_phy_update compares.
KERNEL_BEGIN

namespace {

constexpr int MII_QSPHY_IMASK = 30;
constexpr int MII_QSPHY_PCTL = 31;
constexpr int PCTL_OPMASK = 0x001c;
constexpr int PCTL_10_T = 0x0004;
constexpr int PCTL_100_TX = 0x0008;
constexpr int PCTL_100_T4 = 0x0010;
constexpr int PCTL_10_T_FDX = 0x0014;
constexpr int PCTL_100_TX_FDX = 0x0018;

int qsphy_do_service(struct mii_phy *, struct mii_host *, int);
void qsphy_read_status(struct mii_phy *);
void qsphy_do_reset(struct mii_phy *);

const struct mii_phy_ops qsphy_funcs = {qsphy_do_service, qsphy_read_status, qsphy_do_reset};

const struct mii_known_phy qsphy_devs[] = {
	{0x00068a, 0x00, "QS6612 10/100 media interface"},
	{0, 0, nullptr},
};

// A result of 10 outranks the generic driver's 1, so this driver wins for a PHY in its table.
int
qsphy_probe(struct device *parent, struct cfdata *cf, void *aux)
{
	auto *ma = static_cast<struct mii_probe_args *>(aux);
	return mii_phy_match(ma, qsphy_devs) != nullptr ? 10 : 0;
}

void
qsphy_setup(struct device *parent, struct device *self, void *aux)
{
	auto *sc = reinterpret_cast<struct mii_phy *>(self);
	auto *ma = static_cast<struct mii_probe_args *>(aux);
	struct mii_host *mii = ma->mpa_host;
	// Not null here, because qsphy_probe accepted the same IDs from the same table.
	const struct mii_known_phy *mpd = mii_phy_match(ma, qsphy_devs);

	aprint_naive(": Media interface\n");
	aprint_normal(": %s, rev. %d\n", mpd->mpd_name, MII_REV(ma->mpa_id2));

	sc->mii_inst = mii->mii_instance;
	sc->mii_phyno = ma->mpa_phyno;
	sc->mii_ops = &qsphy_funcs;
	sc->mii_pdata = mii;
	sc->mii_flags = ma->mpa_flags;
	sc->mii_anegticks = MII_ANEGTICKS;

	// The reset goes through mii_ops, and register access through mii_pdata and mii_phyno, so
	// those fields must be filled first.
	PHY_RESET(sc);

	// Abilities the controller left out of mpa_capmask are dropped, so they are neither listed as
	// media nor advertised.
	sc->mii_capabilities = PHY_READ(sc, MII_BMSR) & ma->mpa_capmask;
	aprint_normal("%s: ", self->dv_xname);
	if ((sc->mii_capabilities & BMSR_MEDIAMASK) == 0)
		aprint_error("no media present");
	else
		mii_phy_add_media(sc);
	aprint_normal("\n");
}

// Commands that leave the switch by break go on to a status read and report; those that return
// have nothing to report. A deactivated PHY answers ENXIO.
int
qsphy_do_service(struct mii_phy *sc, struct mii_host *mii, int cmd)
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
		if (IFM_INSTANCE(ife->ime_word) != sc->mii_inst) {
			// Another PHY's medium was chosen, so this one is isolated to leave the MII to it.
			int reg = PHY_READ(sc, MII_BMCR);
			PHY_WRITE(sc, MII_BMCR, reg | BMCR_ISO);
			return 0;
		}
		// With the interface down the medium is not programmed, but the status is still reported.
		if ((mii->mii_ifp->if_status_flags & IFFL_UP) == 0)
			break;
		mii_phy_setmedia(sc);
		break;
	case MII_TICK:
		if (IFM_INSTANCE(ife->ime_word) != sc->mii_inst)
			return 0;
		// For a fixed medium mii_phy_tick returns 0, so the status is read again on each tick
		// while the interface is up.
		if (mii_phy_tick(sc) == EJUSTRETURN_MII)
			return 0;
		break;
	case MII_DOWN:
		mii_phy_down(sc);
		return 0;
	}

	mii_phy_status(sc);
	mii_phy_update(sc, cmd);
	return 0;
}

void
qsphy_read_status(struct mii_phy *sc)
{
	struct mii_host *mii = sc->mii_pdata;

	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;

	int bmsr = PHY_READ(sc, MII_BMSR) | PHY_READ(sc, MII_BMSR);
	if (bmsr & BMSR_LINK)
		mii->mii_media_status |= IFM_ACTIVE;

	int bmcr = PHY_READ(sc, MII_BMCR);
	if (bmcr & BMCR_ISO) {
		mii->mii_media_active |= IFM_NONE;
		// Zero also drops IFM_AVALID, so mii_phy_statusmsg reports the link as unknown rather than
		// down.
		mii->mii_media_status = 0;
		return;
	}
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;

	if (bmcr & BMCR_AUTOEN) {
		if ((bmsr & BMSR_ACOMP) == 0) {
			mii->mii_media_active |= IFM_NONE;
			return;
		}
		// The chip gives the negotiated medium directly, so the two ends' abilities need not be
		// compared. A value of 0x0018 under the mask is 100baseTX-FDX; a code not listed gives
		// IFM_NONE.
		int pctl = PHY_READ(sc, MII_QSPHY_PCTL) | PHY_READ(sc, MII_QSPHY_PCTL);
		switch (pctl & PCTL_OPMASK) {
		case PCTL_10_T:
			mii->mii_media_active |= IFM_10_T;
			break;
		case PCTL_10_T_FDX:
			mii->mii_media_active |= IFM_10_T | IFM_FDX;
			break;
		case PCTL_100_TX:
			mii->mii_media_active |= IFM_100_TX;
			break;
		case PCTL_100_TX_FDX:
			mii->mii_media_active |= IFM_100_TX | IFM_FDX;
			break;
		case PCTL_100_T4:
			mii->mii_media_active |= IFM_100_T4;
			break;
		default:
			mii->mii_media_active |= IFM_NONE;
			break;
		}
	} else
		mii->mii_media_active = mii->mii_media.im_current->ime_word;
}

// The mask is cleared after the common reset, so that whatever the reset leaves in it does not
// stay.
void
qsphy_do_reset(struct mii_phy *sc)
{
	mii_phy_reset(sc);
	PHY_WRITE(sc, MII_QSPHY_IMASK, 0);
}

} // namespace

struct cfattach qsphy_ca = {"qsphy", {}, sizeof(struct mii_phy), qsphy_probe, qsphy_setup,
	mii_phy_detach, mii_phy_activate, nullptr, nullptr};

KERNEL_END

/*
 * What every PHY driver is built from: apply a selected medium, run autonegotiation with
 * its completion timer and the restart when link does not come, reset and isolate, build
 * the media list from the capability registers, resolve pause, and tell the controller
 * and the routing socket about changes.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/device.h"
#include "kern/callout.h"
#include "machine/intr.h"
#include "net/route.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"

// Drives a PHY through its management registers for a driver's service routine. On a media change,
// a tick or a shutdown that routine calls in here, and after the first two it may go on to
// mii_phy_status, which fills the host's status and active words, and mii_phy_update, which
// compares them with the PHY's own copies and reports a difference. MIIF_DOINGAUTO marks a
// negotiation whose half-second wait is still open. mii_phy_add_media has to run before a medium
// is set, because it also sets the flags that pick the 1000baseX or copper register layout.
KERNEL_BEGIN

const struct mii_media mii_fixed_media[MII_NMEDIA] = {
	{BMCR_ISO, ANAR_CSMA, 0},				/* none */
	{0, ANAR_CSMA | ANAR_10, 0},				/* 10baseT */
	{BMCR_FDX, ANAR_CSMA | ANAR_10_FD, 0},			/* 10baseT-FDX */
	{BMCR_S100, ANAR_CSMA | ANAR_T4, 0},			/* 100baseT4 */
	{BMCR_S100, ANAR_CSMA | ANAR_TX, 0},			/* 100baseTX */
	{BMCR_S100 | BMCR_FDX, ANAR_CSMA | ANAR_TX_FD, 0},	/* 100baseTX-FDX */
	{BMCR_S1000, ANAR_CSMA, 0},				/* 1000baseSX */
	{BMCR_S1000 | BMCR_FDX, ANAR_CSMA, 0},			/* 1000baseSX-FDX */
	{BMCR_S1000, ANAR_CSMA, GTCR_ADV_1000THDX},		/* 1000baseT */
	{BMCR_S1000, ANAR_CSMA, GTCR_ADV_1000TFDX},		/* 1000baseT-FDX */
};

namespace {

constexpr int MII_MEDIA_AUTO_DATA = 10;	/* the auto entry's data word, never looked up */

// Follows im_current unchecked, so a medium must have been selected on the host first.
inline int
cur_word(const struct mii_phy *sc)
{
	return sc->mii_pdata->mii_media.im_current->ime_word;
}

// Ends the wait opened by mii_phy_auto, called from the callout or straight after the sleep. A
// deactivated PHY is left alone.
void
mii_phy_auto_expire(void *arg)
{
	auto *sc = static_cast<struct mii_phy *>(arg);
	if ((sc->mii_dev.dv_flags & DEV_ACTIVE) == 0)
		return;
	SplGuard g(splnet());
	// Cleared before the poll, so that a new negotiation can be started from here on.
	sc->mii_flags &= ~MIIF_DOINGAUTO;
	(void)sc->mii_ops->pfo_service(sc, sc->mii_pdata, MII_POLLSTAT);
}

} // namespace

// A fixed medium is a row of mii_fixed_media picked by the entry's data word: data 5 gives
// BMCR_S100 | BMCR_FDX and advertises 100baseTX-FDX. No row holds BMCR_AUTOEN, so writing one
// turns autonegotiation off.
void
mii_phy_setmedia(struct mii_phy *sc)
{
	struct ifmedia_entry *ife = sc->mii_pdata->mii_media.im_current;

	if ((ife->ime_word & IFM_SUBTYPE_MASK) == IFM_AUTO) {
		int bmcr = PHY_READ(sc, MII_BMCR);
		// A PHY that already has autonegotiation enabled keeps its link undisturbed, unless pause
		// must still be advertised or a new negotiation is forced. The call may hold the caller
		// for about half a second, and its result is dropped.
		if ((bmcr & BMCR_AUTOEN) == 0 ||
		    (sc->mii_flags & (MIIF_DOPAUSE | MIIF_FORCEANEG)) != 0)
			(void)mii_phy_auto(sc, 1);
		return;
	}

	// The auto entry's data word is 10, one past the last row; only the return above keeps it from
	// panicking here.
	if (ife->ime_data < 0 || ife->ime_data >= MII_NMEDIA)
		panic("mii_phy_setmedia");
	int bmcr = mii_fixed_media[ife->ime_data].mm_bmcr;
	int anar = mii_fixed_media[ife->ime_data].mm_anar;
	int gtcr = mii_fixed_media[ife->ime_data].mm_gtcr;

	if (ife->ime_word & IFM_ETH_MASTER) {
		if ((ife->ime_word & IFM_SUBTYPE_MASK) != IFM_1000_T)
			panic("mii_phy_setmedia: MASTER on wrong media");
		// The first bit turns on manual master/slave configuration, the second asks for the master
		// role.
		gtcr |= GTCR_MAN_MS | GTCR_ADV_MS;
	}
	if (ife->ime_word & IFM_FLOW) {
		if (sc->mii_flags & MIIF_IS_1000X)
			anar |= ANAR_X_PAUSE_TOWARDS;
		else {
			anar |= ANAR_PAUSE_SYM;
			if ((sc->mii_flags & MIIF_HAVEGMII) != 0 &&
			    (sc->mii_extcapabilities & (EXTSR_1000TFDX | EXTSR_1000THDX)) != 0)
				anar |= ANAR_PAUSE_ASYM;
		}
	}
	if (ife->ime_word & IFM_LOOP)
		bmcr |= BMCR_LOOP;

	PHY_WRITE(sc, MII_ANAR, anar);
	PHY_WRITE(sc, MII_BMCR, bmcr);
	if (sc->mii_flags & MIIF_HAVEGMII)
		PHY_WRITE(sc, MII_100T2CR, gtcr);
}

// Advertises the PHY's abilities and starts negotiation, unless one is already marked as running.
// With wait set the result is 0 or EIO; without it, EJUSTRETURN_MII, and the outcome is reported
// through mii_phy_auto_expire.
int
mii_phy_auto(struct mii_phy *sc, int wait)
{
	if ((sc->mii_flags & MIIF_DOINGAUTO) == 0) {
		if (sc->mii_flags & MIIF_IS_1000X) {
			int anar = 0;
			if (sc->mii_extcapabilities & EXTSR_1000XFDX)
				anar |= ANAR_X_FD;
			if (sc->mii_extcapabilities & EXTSR_1000XHDX)
				anar |= ANAR_X_HD;
			if (sc->mii_flags & MIIF_DOPAUSE)
				anar |= ANAR_X_PAUSE_TOWARDS;
			PHY_WRITE(sc, MII_ANAR, anar);
		} else {
			// The ability bits of BMSR lie six places above their advertisement bits: 10baseT is
			// 0x0800 in BMSR, and shifted it becomes 0x0020, which is ANAR_10.
			int anar = ((sc->mii_capabilities & BMSR_MEDIAMASK) >> 6) | ANAR_CSMA;
			if (sc->mii_flags & MIIF_DOPAUSE) {
				anar |= ANAR_PAUSE_SYM;
				if ((sc->mii_flags & MIIF_HAVEGMII) != 0 &&
				    (sc->mii_extcapabilities &
				    (EXTSR_1000TFDX | EXTSR_1000THDX)) != 0)
					anar |= ANAR_PAUSE_ASYM;
			}
			PHY_WRITE(sc, MII_ANAR, anar);
			if (sc->mii_flags & MIIF_HAVEGMII) {
				int gtcr = 0;
				if (sc->mii_extcapabilities & EXTSR_1000TFDX)
					gtcr |= GTCR_ADV_1000TFDX;
				if (sc->mii_extcapabilities & EXTSR_1000THDX)
					gtcr |= GTCR_ADV_1000THDX;
				PHY_WRITE(sc, MII_100T2CR, gtcr);
			}
		}
		// Written last, so that the new advertisement is in place when negotiation starts. The
		// value lacks BMCR_ISO, so it also ends an isolation left by a reset.
		PHY_WRITE(sc, MII_BMCR, BMCR_AUTOEN | BMCR_STARTNEG);
	}

	if (wait) {
		for (int i = 0; i < 500; i++) {
			if (PHY_READ(sc, MII_BMSR) & BMSR_ACOMP)
				return 0;
			delay(1000);
		}
		return EIO;
	}

	if (sc->mii_flags & MIIF_AUTOTSLEEP) {
		// This path blocks, so it needs a caller that may sleep. The expiry is called directly and
		// no callout is armed.
		sc->mii_flags |= MIIF_DOINGAUTO;
		(void)tsleep(&sc->mii_flags, PZERO, "miiaut", hz >> 1);
		mii_phy_auto_expire(sc);
	} else if ((sc->mii_flags & MIIF_DOINGAUTO) == 0) {
		// Setting the flag along with the callout tells mii_phy_down and mii_phy_detach that there
		// is a timer to stop, and keeps a second call from pushing the timeout back.
		sc->mii_flags |= MIIF_DOINGAUTO;
		callout_reset(&sc->mii_nway_ch, hz >> 1, mii_phy_auto_expire, sc);
	}
	return EJUSTRETURN_MII;
}

// A result of 0 tells the service routine to go on and read the status; EJUSTRETURN_MII tells it
// to stop for this tick.
int
mii_phy_tick(struct mii_phy *sc)
{
	struct ifnet *ifp = sc->mii_pdata->mii_ifp;

	if ((ifp->if_status_flags & IFFL_UP) == 0)
		return EJUSTRETURN_MII;
	if ((cur_word(sc) & IFM_SUBTYPE_MASK) != IFM_AUTO)
		return 0;

	// The link bit latches low, so the first read may show a loss that is already over; the second
	// shows the present state.
	int bmsr = PHY_READ(sc, MII_BMSR) | PHY_READ(sc, MII_BMSR);
	if (bmsr & BMSR_LINK)
		return 0;

	if (sc->mii_anegticks == 0)
		__assert("diagnostic ", "sys/dev/mii/mii_physubr", 310,
		    "sc->mii_anegticks != 0");
	// With mii_anegticks 5 and the count at 0, four ticks without link return here and the fifth
	// resets the PHY and negotiates again.
	if (++sc->mii_ticks != sc->mii_anegticks)
		return EJUSTRETURN_MII;

	sc->mii_ticks = 0;
	PHY_RESET(sc);
	if (mii_phy_auto(sc, 0) == EJUSTRETURN_MII)
		return EJUSTRETURN_MII;
	return 0;
}

// The PHY clears BMCR_RESET itself when done. The wait is half a millisecond plus up to 100 reads
// a millisecond apart, and running out of reads is not reported.
void
mii_phy_reset(struct mii_phy *sc)
{
	int reg;
	if (sc->mii_flags & MIIF_NOISOLATE)
		reg = BMCR_RESET;
	else
		reg = BMCR_RESET | BMCR_ISO;
	PHY_WRITE(sc, MII_BMCR, reg);

	delay(500);
	for (int i = 0; i < 100; i++) {
		reg = PHY_READ(sc, MII_BMCR);
		if ((reg & BMCR_RESET) == 0)
			break;
		delay(1000);
	}

	// Instances other than 0 are isolated again, so that several PHYs on one MII do not drive it
	// together.
	if (sc->mii_inst != 0 && (sc->mii_flags & MIIF_NOISOLATE) == 0)
		PHY_WRITE(sc, MII_BMCR, reg | BMCR_ISO);
}

void
mii_phy_down(struct mii_phy *sc)
{
	if (sc->mii_flags & MIIF_DOINGAUTO) {
		// With the flag clear and the callout stopped, no status poll follows from a negotiation
		// that was under way.
		sc->mii_flags &= ~MIIF_DOINGAUTO;
		callout_stop(&sc->mii_nway_ch);
	}
}

void
mii_phy_status(struct mii_phy *sc)
{
	sc->mii_ops->pfo_status(sc);
}

// Does nothing while the host's words match the copies kept here, except after MII_MEDIACHG, which
// is reported regardless.
void
mii_phy_update(struct mii_phy *sc, int cmd)
{
	struct mii_host *mii = sc->mii_pdata;

	if (sc->mii_media_active == mii->mii_media_active &&
	    sc->mii_media_status == mii->mii_media_status && cmd != MII_MEDIACHG)
		return;

	int announce = mii_phy_statusmsg(sc);
	// The controller hears of the change before the routing socket does, and the copies are taken
	// after its callback has run.
	mii->mii_statchg(sc->mii_dev.dv_parent);
	sc->mii_media_active = mii->mii_media_active;
	sc->mii_media_status = mii->mii_media_status;
	if (announce) {
		SplGuard g(splnet());
		rt_ifmsg(mii->mii_ifp);
	}
}

// Updates the interface's link state and baud rate and returns 1 if either changed. IFM_AVALID
// with IFM_ACTIVE gives up and IFM_AVALID alone gives down; 0, which the status routines store for
// an isolated PHY, gives unknown.
int
mii_phy_statusmsg(struct mii_phy *sc)
{
	struct mii_host *mii = sc->mii_pdata;
	struct ifnet *ifp = mii->mii_ifp;
	int link_state;

	if (mii->mii_media_status & IFM_AVALID) {
		if (mii->mii_media_status & IFM_ACTIVE)
			link_state = MII_LINK_STATE_UP;
		else
			link_state = MII_LINK_STATE_DOWN;
	} else
		link_state = MII_LINK_STATE_UNKNOWN;

	uint64_t baudrate = ifmedia_baudrate(mii->mii_media_active);
	int changed = 0;
	if (link_state != ifp->if_stats.ifs_link_state) {
		ifp->if_stats.ifs_link_state = link_state;
		changed = 1;
	}
	if (baudrate != ifp->if_stats.ifs_baudrate) {
		ifp->if_stats.ifs_baudrate = baudrate;
		changed = 1;
	}
	return changed;
}

// Adds one media entry per ability, each tagged with the PHY's instance so that service routines
// can tell whose medium is selected. The data words index mii_fixed_media, so table and constants
// must keep the same order.
void
mii_phy_add_media(struct mii_phy *sc)
{
	struct mii_host *mii = sc->mii_pdata;
	const int inst = sc->mii_inst << IFM_INSTANCE_SHIFT;
	const char *sep = "";
	int fdx = 0;

	auto add = [&](int word, int data, const char *name) {
		ifmedia_add(&mii->mii_media, inst | word, data, nullptr);
		if (name != nullptr) {
			aprint_normal("%s%s", sep, name);
			sep = ", ";
		}
	};

	// Selecting "none" works by isolating the PHY, so it is offered only where isolation is
	// allowed.
	if ((sc->mii_flags & MIIF_NOISOLATE) == 0)
		add(IFM_ETHER | IFM_NONE, MII_MEDIA_NONE, nullptr);

	if (sc->mii_flags & MIIF_IS_HPNA) {
		if (sc->mii_capabilities & BMSR_10THDX)
			add(IFM_ETHER | IFM_HPNA_1, MII_MEDIA_10_T, "HomePNA1");
		return;
	}

	if (sc->mii_capabilities & BMSR_10THDX)
		add(IFM_ETHER | IFM_10_T, MII_MEDIA_10_T, "10baseT");
	if (sc->mii_capabilities & BMSR_10TFDX) {
		add(IFM_ETHER | IFM_10_T | IFM_FDX, MII_MEDIA_10_T_FDX, "10baseT-FDX");
		fdx = 1;
	}
	if (sc->mii_capabilities & BMSR_100TXHDX)
		add(IFM_ETHER | IFM_100_TX, MII_MEDIA_100_TX, "100baseTX");
	if (sc->mii_capabilities & BMSR_100TXFDX) {
		add(IFM_ETHER | IFM_100_TX | IFM_FDX, MII_MEDIA_100_TX_FDX, "100baseTX-FDX");
		fdx = 1;
	}
	if (sc->mii_capabilities & BMSR_100T4)
		add(IFM_ETHER | IFM_100_T4, MII_MEDIA_100_T4, "100baseT4");

	if (sc->mii_extcapabilities & EXTSR_MEDIAMASK) {
		if (sc->mii_extcapabilities & EXTSR_1000XHDX) {
			// mii_phy_auto and mii_phy_setmedia read this flag later to use the 1000baseX
			// advertisement bits. Gigabit PHYs also get 10 ticks instead of 5 before a retry.
			sc->mii_flags |= MIIF_IS_1000X;
			sc->mii_anegticks = MII_ANEGTICKS_GIGE;
			add(IFM_ETHER | IFM_1000_SX, MII_MEDIA_1000_X, "1000baseSX");
		}
		if (sc->mii_extcapabilities & EXTSR_1000XFDX) {
			sc->mii_flags |= MIIF_IS_1000X;
			sc->mii_anegticks = MII_ANEGTICKS_GIGE;
			add(IFM_ETHER | IFM_1000_SX | IFM_FDX, MII_MEDIA_1000_X_FDX,
			    "1000baseSX-FDX");
			fdx = 1;
		}
		if (sc->mii_extcapabilities & EXTSR_1000THDX) {
			sc->mii_flags |= MIIF_HAVEGMII;
			sc->mii_anegticks = MII_ANEGTICKS_GIGE;
			// Lets a media word with the master option match the plain 1000baseT entry, so no
			// separate entry is needed.
			mii->mii_media.im_dontcare_mask |= IFM_ETH_MASTER;
			add(IFM_ETHER | IFM_1000_T, MII_MEDIA_1000_T, "1000baseT");
		}
		if (sc->mii_extcapabilities & EXTSR_1000TFDX) {
			sc->mii_flags |= MIIF_HAVEGMII;
			sc->mii_anegticks = MII_ANEGTICKS_GIGE;
			mii->mii_media.im_dontcare_mask |= IFM_ETH_MASTER;
			add(IFM_ETHER | IFM_1000_T | IFM_FDX, MII_MEDIA_1000_T_FDX,
			    "1000baseT-FDX");
			fdx = 1;
		}
	}

	if (sc->mii_capabilities & BMSR_ANEG)
		add(IFM_ETHER | IFM_AUTO, MII_MEDIA_AUTO_DATA, "auto");

	// Pause applies to full duplex only, so its options are accepted only when a full-duplex
	// medium was added.
	if (fdx && (sc->mii_flags & MIIF_DOPAUSE) != 0)
		mii->mii_media.im_dontcare_mask |= IFM_FLOW | IFM_ETH_RXPAUSE | IFM_ETH_TXPAUSE;
}

void
mii_phy_delete_media(struct mii_phy *sc)
{
	ifmedia_delete_instance(&sc->mii_pdata->mii_media, sc->mii_inst);
}

int
mii_phy_activate(struct device *self, int act)
{
	switch (act) {
	case DVACT_ACTIVATE:
		// Only deactivation is supported, and it needs no work here: the service routines test
		// DEV_ACTIVE themselves.
		return EOPNOTSUPP;
	case DVACT_DEACTIVATE:
		break;
	}
	return 0;
}

int
mii_phy_detach(struct device *self, int flags)
{
	// The cast relies on mii_dev being the first member of the record.
	auto *sc = reinterpret_cast<struct mii_phy *>(self);
	// The callout carries sc as its argument, so it must be stopped before the record goes away.
	if (sc->mii_flags & MIIF_DOINGAUTO)
		callout_stop(&sc->mii_nway_ch);
	mii_phy_delete_media(sc);
	return 0;
}

// Compares both OUI and model, and returns null when the entry with the null name is reached.
const struct mii_known_phy *
mii_phy_match(const struct mii_probe_args *ma, const struct mii_known_phy *tab)
{
	const int oui = mii_oui(ma->mpa_id1, ma->mpa_id2);
	const int model = MII_MODEL(ma->mpa_id2);
	for (; tab->mpd_name != nullptr; tab++)
		if (tab->mpd_oui == oui && tab->mpd_model == model)
			return tab;
	return nullptr;
}

// Combines both ends' pause bits into media options. If both advertise symmetric pause, it runs in
// both directions.
int
mii_phy_flowstatus(struct mii_phy *sc)
{
	if ((sc->mii_flags & MIIF_DOPAUSE) == 0)
		return 0;
	const int anar = PHY_READ(sc, MII_ANAR);
	const int anlpar = PHY_READ(sc, MII_ANLPAR);
	const int both = IFM_FLOW | IFM_ETH_TXPAUSE | IFM_ETH_RXPAUSE;

	if ((anar & ANAR_PAUSE_SYM) && (anlpar & ANAR_PAUSE_SYM))
		return both;
	// This end offers both bits: a partner with only the asymmetric one will send pause but not
	// obey it, so pause is received only. The test further down is the mirror case, sending only.
	if ((anar & ANAR_PAUSE_SYM) && (anar & ANAR_PAUSE_ASYM)) {
		if ((anlpar & (ANAR_PAUSE_SYM | ANAR_PAUSE_ASYM)) == ANAR_PAUSE_ASYM)
			return IFM_FLOW | IFM_ETH_RXPAUSE;
		return 0;
	}
	if ((anar & (ANAR_PAUSE_SYM | ANAR_PAUSE_ASYM)) == ANAR_PAUSE_ASYM &&
	    (anlpar & (ANAR_PAUSE_SYM | ANAR_PAUSE_ASYM)) ==
	    (ANAR_PAUSE_SYM | ANAR_PAUSE_ASYM))
		return IFM_FLOW | IFM_ETH_TXPAUSE;
	return 0;
}

// Works out the medium in use from the standard registers alone and stores it in the host, where
// mii_phy_update looks for it.
void
ukphy_status(struct mii_phy *sc)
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
		mii->mii_media_status = 0;
		return;
	}
	if (bmcr & BMCR_LOOP)
		mii->mii_media_active |= IFM_LOOP;

	if (bmcr & BMCR_AUTOEN) {
		// Until negotiation completes the partner's abilities are not valid, so no medium is
		// named.
		if ((bmsr & BMSR_ACOMP) == 0) {
			mii->mii_media_active |= IFM_NONE;
			return;
		}
		// Only abilities advertised by both ends survive the AND, and the first match below wins:
		// 10baseT and 100baseTX in common give 100baseTX.
		int anlpar = PHY_READ(sc, MII_ANAR) & PHY_READ(sc, MII_ANLPAR);
		int gtcr = 0, gtsr = 0;
		if ((sc->mii_flags & MIIF_HAVEGMII) != 0 &&
		    (sc->mii_extcapabilities & (EXTSR_1000TFDX | EXTSR_1000THDX)) != 0) {
			gtcr = PHY_READ(sc, MII_100T2CR);
			gtsr = PHY_READ(sc, MII_100T2SR);
		}
		if ((gtcr & GTCR_ADV_1000TFDX) && (gtsr & GTSR_LP_1000TFDX))
			mii->mii_media_active |= IFM_1000_T | IFM_FDX;
		else if ((gtcr & GTCR_ADV_1000THDX) && (gtsr & GTSR_LP_1000THDX))
			mii->mii_media_active |= IFM_1000_T;
		else if (anlpar & ANAR_T4)
			mii->mii_media_active |= IFM_100_T4;
		else if (anlpar & ANAR_TX_FD)
			mii->mii_media_active |= IFM_100_TX | IFM_FDX;
		else if (anlpar & ANAR_TX)
			mii->mii_media_active |= IFM_100_TX;
		else if (anlpar & ANAR_10_FD)
			mii->mii_media_active |= IFM_10_T | IFM_FDX;
		else if (anlpar & ANAR_10)
			mii->mii_media_active |= IFM_10_T;
		else
			mii->mii_media_active |= IFM_NONE;

		if ((mii->mii_media_active & IFM_SUBTYPE_MASK) == IFM_1000_T &&
		    (gtsr & GTSR_MS_RES))
			mii->mii_media_active |= IFM_ETH_MASTER;
		// Pause is resolved after the duplex is known, since half duplex has none.
		if (mii->mii_media_active & IFM_FDX)
			mii->mii_media_active |= mii_phy_flowstatus(sc);
	} else
		mii->mii_media_active = cur_word(sc);
}

KERNEL_END

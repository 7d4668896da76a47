/*
 * The tulips' own autonegotiation, for boards without a PHY: the 21142/21143 SIA's NWay
 * (and the clones that copy it), reached through the "auto" media entry, and the
 * 82C168/82C169's NWay register, which is that chip's whole media switch.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/callout.h"
#include "machine/intr.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"

// Runs link negotiation for two chip groups with the same shape: a tick or a media change calls a
// service routine, which restarts negotiation when needed, reads the chip into mii_media_active
// and mii_media_status, and calls sc_statchg when the medium is new. The 2114x side remembers the
// last medium in the auto entry's ime_data, the 82C168 side in sc_nway_active. TULIPF_LINK_UP
// stops the restart counters on both sides, but only the 2114x tick changes that flag here. On the
// 82C168 a restart from the tick is finished by a callout half a second later.
KERNEL_BEGIN

namespace {

/* 21142/21143 SIA status (CSR12) and transmit/receive (CSR14) bits */
constexpr uint32_t SIASTAT_LS100 = 0x0002;
// The link bits are active low: a 0 means that link is there.
constexpr uint32_t SIASTAT_LS10 = 0x0004;
constexpr uint32_t SIASTAT_ANS_MASK = 0x7000;
constexpr uint32_t SIASTAT_ANS_START = 0x1000;
constexpr uint32_t SIASTAT_ANS_DONE = 0x5000;
constexpr uint32_t SIASTAT_LPN = 0x8000;
// Leaves out the negotiation state: 0x8cf8 & 0x7000 is 0, so SIASTAT_ANS_START can be ORed into an
// empty field.
constexpr uint32_t SIASTAT_KEEP = 0x8cf8;
constexpr uint32_t SIASTAT_LPC_10T = 0x00200000;
constexpr uint32_t SIASTAT_LPC_10TFD = 0x00400000;
constexpr uint32_t SIASTAT_LPC_100TX = 0x00800000;
constexpr uint32_t SIASTAT_LPC_100TXFD = 0x01000000;
constexpr uint32_t SIASTAT_LPC_100T4 = 0x02000000;
constexpr uint32_t SIATXRX_10THD = 0x00000040;
constexpr uint32_t SIATXRX_ANE = 0x00000080;
constexpr uint32_t SIATXRX_100TX = 0x00010000;
constexpr uint32_t SIATXRX_100TXFD = 0x00020000;
constexpr uint32_t SIATXRX_100T4 = 0x00040000;
// All of the low 16 bits but SIATXRX_10THD, which is added only for a board with a 10baseT medium;
// SIATXRX_ANE is already in.
constexpr uint32_t SIATXRX_NWAY_BASE = 0xffbf;

/* The SIA capability word: the BMSR bits of the media found */
constexpr int SIACAP_10T = 0x0800;
constexpr int SIACAP_10TFD = 0x1000;
constexpr int SIACAP_100TX = 0x2000;
constexpr int SIACAP_100TXFD = 0x4000;
constexpr int SIACAP_100T4 = 0x8000;

/* 82C168/82C169 NWay register (CSR23) */
constexpr int CSR_PNIC_NWAY = 23;
constexpr uint32_t PNIC_NWAY_RS = 0x00000001;
constexpr uint32_t PNIC_NWAY_FD = 0x00000100;
constexpr uint32_t PNIC_NWAY_100 = 0x00000800;
constexpr uint32_t PNIC_NWAY_NW = 0x00001000;
constexpr uint32_t PNIC_NWAY_RN = 0x02000000;
constexpr uint32_t PNIC_NWAY_LPAR10HD = 0x08000000;
constexpr uint32_t PNIC_NWAY_LPAR10FD = 0x10000000;
constexpr uint32_t PNIC_NWAY_LPAR100FD = 0x20000000;
constexpr uint32_t PNIC_NWAY_LPAR100HD = 0x40000000;
constexpr uint32_t PNIC_NWAY_LPAR_MASK = 0xf8000000;
// At one tick a second, negotiation restarts after about five seconds without link.
constexpr int PNIC_NWAY_RESTART_TICKS = 5;
constexpr int PNIC_NWAY_WAIT_MS = 500;

inline struct tlp_softc *
softc_of(struct device *self)
{
	return reinterpret_cast<struct tlp_softc *>(self);
}

inline bool
is_up(struct tlp_softc *sc)
{
	return (sc->sc_ethercom.ec_if.if_status_flags & IFFL_UP) != 0;
}

inline bool
is_auto(const struct ifmedia_entry *ife)
{
	return ife != nullptr && (ife->ime_word & IFM_SUBTYPE_MASK) == IFM_AUTO;
}

/* --- 82C168/82C169 media switch ------------------------------------------------- */

struct pnic_medium {
	int		word;
	uint32_t	nway;
	const char	*name;
};
// Only the auto value has PNIC_NWAY_NW set. For the others tlp_pnic_nway_status reads the medium
// back from the value itself: 0x8940 holds 0x800 and 0x100, so it reports 100baseTX full duplex. A
// value and its media word must therefore agree.
const struct pnic_medium pnic_media[] = {
	{IFM_ETHER | IFM_10_T, 0x2040, "10baseT"},
	{IFM_ETHER | IFM_10_T | IFM_FDX, 0x4140, "10baseT-FDX"},
	{IFM_ETHER | IFM_100_TX, 0x10840, "100baseTX"},
	{IFM_ETHER | IFM_100_TX | IFM_FDX, 0x8940, "100baseTX-FDX"},
	{IFM_ETHER | IFM_AUTO, 0x0201f040, "auto"},
};

void
tlp_pnic_tmsw_init(struct tlp_softc *sc)
{
	struct mii_host *mii = &sc->sc_mii;
	mii->mii_ifp = &sc->sc_ethercom.ec_if;
	mii->mii_readreg = tlp_pnic_mii_readreg;
	mii->mii_writereg = tlp_pnic_mii_writereg;
	mii->mii_statchg = sc->sc_statchg;
	ifmedia_init(&mii->mii_media, 0, tlp_mediachange, tlp_mediastatus);
	mii_attach(&sc->sc_dev, mii, BMSR_DEFCAPMASK, -1, -1, 0);
	// With a PHY the NWay register is left alone and the MII tick runs. Without one the media come
	// from the table, and sc_statchg is replaced because the service routine calls it directly.
	if (list_first(&mii->mii_phys) != nullptr) {
		sc->sc_flags |= TULIPF_HAS_MII;
		sc->sc_tick = tlp_mii_tick;
	} else {
		printf("%s: ", sc->sc_dev.dv_xname);
		tlp_pnic_nway_reset(sc);
		const char *sep = "";
		for (const struct pnic_medium &m : pnic_media) {
			ifmedia_add(&mii->mii_media, m.word, (int)m.nway, nullptr);
			printf("%s%s", sep, m.name);
			sep = ", ";
		}
		printf("\n");
		sc->sc_tick = tlp_pnic_nway_tick;
		sc->sc_statchg = tlp_pnic_nway_statchg;
	}
	ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
}

void
tlp_pnic_tmsw_get(struct tlp_softc *sc, struct if_media_request *req)
{
	struct mii_host *mii = &sc->sc_mii;
	if (sc->sc_flags & TULIPF_HAS_MII) {
		tlp_mii_getmedia(sc, req);
		return;
	}
	// Preset because the service returns early, without reading the chip, when the interface is
	// down; an old result would be reported otherwise.
	mii->mii_media_active = IFM_ETHER | IFM_NONE;
	mii->mii_media_status = 0;
	(void)tlp_pnic_nway_service(sc, MII_POLLSTAT);
	req->imr_status = mii->mii_media_status;
	req->imr_active = mii->mii_media_active;
}

int
tlp_pnic_tmsw_set(struct tlp_softc *sc)
{
	struct mii_host *mii = &sc->sc_mii;
	if (sc->sc_flags & TULIPF_HAS_MII) {
		/* The PHY's lines are the ones the chip uses. */
		TULIP_WRITE(sc, CSR_SIAGEN, 1);
		return tlp_mii_setmedia(sc);
	}
	if (!is_up(sc))
		return 0;
	mii->mii_media_active = IFM_ETHER | IFM_NONE;
	mii->mii_media_status = 0;
	return tlp_pnic_nway_service(sc, MII_MEDIACHG);
}

} // namespace

const struct tulip_mediasw tlp_pnic_mediasw = {
	tlp_pnic_tmsw_init, tlp_pnic_tmsw_get, tlp_pnic_tmsw_set,
};

/* --- 21142/21143 --------------------------------------------------------------- */

void
tlp_2114x_nway_get(struct tlp_softc *sc, struct if_media_request *req)
{
	(void)tlp_2114x_nway_service(sc, MII_POLLSTAT);
	req->imr_status = sc->sc_mii.mii_media_status;
	req->imr_active = sc->sc_mii.mii_media_active;
}

int
tlp_2114x_nway_set(struct tlp_softc *sc)
{
	return tlp_2114x_nway_service(sc, MII_MEDIACHG);
}

int
tlp_2114x_nway_service(struct tlp_softc *sc, int cmd)
{
	struct ifmedia_entry *ife = sc->sc_mii.mii_media.im_current;
	if (!is_up(sc) || ife == nullptr)
		return 0;
	switch (cmd) {
	case MII_TICK:
		// The counter moves only while auto is selected and the link is down. The tick runs eight
		// times a second in that state, so the limit counts eighths of a second.
		if (is_auto(ife) && (sc->sc_flags & TULIPF_LINK_UP) == 0 &&
		    ++sc->sc_nway_ticks == TULIP_NWAY_RESTART_TICKS) {
			sc->sc_nway_ticks = 0;
			// Forgets the last medium, so the status below differs even if the partner settles on
			// the same one as before, and sc_statchg programs the port again. mii_media_active
			// includes IFM_ETHER and cannot equal a bare IFM_NONE.
			ife->ime_data = IFM_NONE;
			tlp_2114x_nway_auto(sc);
		}
		break;
	case MII_MEDIACHG:
		if (!is_auto(ife)) {
			printf("tlp_2114x_nway_service: oops!\n");
			return EINVAL;
		}
		sc->sc_nway_ticks = 0;
		ife->ime_data = IFM_NONE;
		tlp_2114x_nway_auto(sc);
		break;
	default:
		break;
	}
	tlp_2114x_nway_status(sc);
	if (is_auto(ife) && ife->ime_data != sc->sc_mii.mii_media_active) {
		sc->sc_statchg(&sc->sc_dev);
		ife->ime_data = sc->sc_mii.mii_media_active;
	}
	return 0;
}

void
tlp_2114x_nway_auto(struct tlp_softc *sc)
{
	tlp_idle(sc, OPMODE_ST | OPMODE_SR);
	sc->sc_opmode &= ~0x01840200u;
	sc->sc_opmode |= OPMODE_TTM | OPMODE_HBD;
	// A board with 10baseT and 100baseTX, both half duplex, gets 0xffbf | 0x10000 | 0x40 =
	// 0x1ffff.
	uint32_t siatxrx = SIATXRX_NWAY_BASE;
	if (sc->sc_sia_cap & SIACAP_100T4)
		siatxrx |= SIATXRX_100T4;
	if (sc->sc_sia_cap & SIACAP_100TXFD)
		siatxrx |= SIATXRX_100TXFD;
	if (sc->sc_sia_cap & SIACAP_100TX)
		siatxrx |= SIATXRX_100TX;
	if (sc->sc_sia_cap & SIACAP_10T)
		siatxrx |= SIATXRX_10THD;
	// 10baseT full duplex is offered through the FD bit of the operating mode, not through
	// CSR_SIATXRX.
	if (sc->sc_sia_cap & SIACAP_10TFD)
		sc->sc_opmode |= OPMODE_FD;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
	// CSR_SIACONN stays at 0 for a millisecond, and the new CSR_SIATXRX value goes in before it
	// returns to 1. Negotiation is started last, with the settings in place.
	TULIP_WRITE(sc, CSR_SIACONN, 0);
	delay(1000);
	TULIP_WRITE(sc, CSR_SIATXRX, siatxrx);
	TULIP_WRITE(sc, CSR_SIACONN, 1);
	TULIP_WRITE(sc, CSR_SIASTAT,
	    (TULIP_READ(sc, CSR_SIASTAT) & SIASTAT_KEEP) | SIASTAT_ANS_START);
}

void
tlp_2114x_nway_status(struct tlp_softc *sc)
{
	struct mii_host *mii = &sc->sc_mii;
	mii->mii_media_status = IFM_AVALID;
	mii->mii_media_active = IFM_ETHER;
	if (!is_up(sc))
		return;
	const uint32_t siastat = TULIP_READ(sc, CSR_SIASTAT);
	const uint32_t siatxrx = TULIP_READ(sc, CSR_SIATXRX);
	const int cap = sc->sc_sia_cap;
	const bool link = (siastat & (SIASTAT_LS10 | SIASTAT_LS100)) !=
	    (SIASTAT_LS10 | SIASTAT_LS100);

	// Negotiation is off, so the medium is the one programmed in sc_opmode.
	if ((siatxrx & SIATXRX_ANE) == 0) {
		if (link)
			mii->mii_media_status |= IFM_ACTIVE;
		mii->mii_media_active |= (sc->sc_opmode & OPMODE_TTM) ? IFM_10_T : IFM_100_TX;
		if (sc->sc_opmode & OPMODE_FD)
			mii->mii_media_active |= IFM_FDX;
		return;
	}
	// Unfinished negotiation reports no medium and no IFM_ACTIVE, whatever the link bits say.
	if ((siastat & SIASTAT_ANS_MASK) != SIASTAT_ANS_DONE) {
		mii->mii_media_active |= IFM_NONE;
		return;
	}
	if (link)
		mii->mii_media_status |= IFM_ACTIVE;
	// The partner negotiates too, so the first medium both sides have wins, best first. A partner
	// offering 0x00c00000 (100baseTX and 10baseT full duplex) to a board with capability 0x1800
	// fails the 100baseTX test and ends at 10baseT full duplex.
	if (siastat & SIASTAT_LPN) {
		if ((siastat & SIASTAT_LPC_100T4) && (cap & SIACAP_100T4))
			mii->mii_media_active |= IFM_100_T4;
		else if ((siastat & SIASTAT_LPC_100TXFD) && (cap & SIACAP_100TXFD))
			mii->mii_media_active |= IFM_100_TX | IFM_FDX;
		else if ((siastat & SIASTAT_LPC_100TX) && (cap & SIACAP_100TX))
			mii->mii_media_active |= IFM_100_TX;
		else if ((siastat & SIASTAT_LPC_10TFD) && (cap & SIACAP_10TFD))
			mii->mii_media_active |= IFM_10_T | IFM_FDX;
		else if ((siastat & SIASTAT_LPC_10T) && (cap & SIACAP_10T))
			mii->mii_media_active |= IFM_10_T;
		else
			mii->mii_media_active |= IFM_NONE;
		return;
	}
	/*
	 * Parallel detection: the speed whose link is there, but only one the board has a
	 * medium for (the status change could find no entry for another).
	 */
	if ((siastat & SIASTAT_LS100) == 0 && (cap & SIACAP_100TX))
		mii->mii_media_active |= IFM_100_TX;
	else if ((siastat & SIASTAT_LS10) == 0 && (cap & SIACAP_10T))
		mii->mii_media_active |= IFM_10_T;
	else
		mii->mii_media_active |= IFM_NONE;
}

void
tlp_2114x_nway_statchg(struct device *self)
{
	struct tlp_softc *sc = softc_of(self);
	struct ifmedia *im = &sc->sc_mii.mii_media;
	const int active = sc->sc_mii.mii_media_active;
	// Nothing is settled yet, so the port keeps its setting. The service does get here after a
	// restart, because the none result differs from the cleared ime_data.
	if ((active & IFM_SUBTYPE_MASK) == IFM_NONE)
		return;
	struct ifmedia_entry *ife = ifmedia_match(im, active, im->im_dontcare_mask);
	// tlp_2114x_nway_status filters by sc_sia_cap, so every capability bit needs a matching media
	// entry or its medium ends in this panic.
	if (ife == nullptr) {
		printf("tlp_2114x_nway_statchg: no match for media 0x%x/0x%x\n", active,
		    ~im->im_dontcare_mask);
		panic("tlp_2114x_nway_statchg");
	}
	(void)tlp_sia_media(sc, ife);
}

void
tlp_2114x_nway_tick(void *arg)
{
	auto *sc = static_cast<struct tlp_softc *>(arg);
	if ((sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return;
	{
		SplGuard g(splnet());
		(void)tlp_2114x_nway_service(sc, MII_TICK);
		const struct mii_host *mii = &sc->sc_mii;
		// The link counts as up only once the medium is known as well; going down needs just the
		// loss of IFM_ACTIVE.
		if ((sc->sc_flags & TULIPF_LINK_UP) == 0 && (mii->mii_media_status & IFM_ACTIVE) &&
		    (mii->mii_media_active & IFM_SUBTYPE_MASK) != IFM_NONE) {
			sc->sc_flags |= TULIPF_LINK_UP;
			/* Transmissions waited for the link. */
			tlp_start(&sc->sc_ethercom.ec_if);
		} else if ((sc->sc_flags & TULIPF_LINK_UP) &&
		    (mii->mii_media_status & IFM_ACTIVE) == 0)
			sc->sc_flags &= ~TULIPF_LINK_UP;
	}
	// One second with link, an eighth without it, so a new link is noticed quickly.
	callout_reset(&sc->sc_tick_callout, (sc->sc_flags & TULIPF_LINK_UP) ? hz : hz >> 3,
	    tlp_2114x_nway_tick, sc);
}

void
tlp_nway_activate(struct tlp_softc *sc, int media)
{
	// The word has to match exactly. tlp_pnic_nway_status yields only the four fixed words of
	// pnic_media or none, and the service filters out none, so the panic means the table and the
	// status routine have drifted apart.
	for (struct ifmedia_entry *ife = tailq_first(&sc->sc_mii.mii_media.im_entries);
	    ife != nullptr; ife = tailq_next(ife, &ifmedia_entry::ime_link))
		if (ife->ime_word == media) {
			sc->sc_nway_active = ife;
			return;
		}
	panic("tlp_nway_activate");
}

/* --- 82C168/82C169 --------------------------------------------------------------- */

int
tlp_pnic_nway_service(struct tlp_softc *sc, int cmd)
{
	struct ifmedia_entry *ife = sc->sc_mii.mii_media.im_current;
	if (!is_up(sc) || ife == nullptr)
		return 0;
	switch (cmd) {
	case MII_TICK:
		if (!is_auto(ife) || (sc->sc_flags & TULIPF_LINK_UP))
			return 0;
		if (++sc->sc_nway_ticks == PNIC_NWAY_RESTART_TICKS) {
			sc->sc_nway_ticks = 0;
			tlp_pnic_nway_reset(sc);
			(void)tlp_pnic_nway_auto(sc, 0);
			/* The timeout collects the result. */
			return 0;
		}
		break;
	case MII_MEDIACHG:
		switch (ife->ime_word & IFM_SUBTYPE_MASK) {
		case IFM_AUTO:
			/* No partner within the wait is no failure: the status says so. */
			(void)tlp_pnic_nway_auto(sc, 1);
			break;
		case IFM_100_T4:
			return EINVAL;
		default:
			TULIP_WRITE(sc, CSR_PNIC_NWAY, (uint32_t)ife->ime_data);
			break;
		}
		break;
	default:
		break;
	}
	tlp_pnic_nway_status(sc);
	const int active = sc->sc_mii.mii_media_active;
	// MII_MEDIACHG forces the call even when the medium is the same as before; the other commands
	// act only on a difference.
	if ((active & IFM_SUBTYPE_MASK) != IFM_NONE &&
	    (sc->sc_nway_active == nullptr || sc->sc_nway_active->ime_word != active ||
	    cmd == MII_MEDIACHG)) {
		sc->sc_statchg(&sc->sc_dev);
		tlp_nway_activate(sc, active);
	}
	return 0;
}

int
tlp_pnic_nway_auto(struct tlp_softc *sc, int waitfor)
{
	// While a deferred run is pending the register is not written again, and further down no
	// second callout is armed.
	if ((sc->sc_flags & TULIPF_DOINGAUTO) == 0) {
		struct ifmedia_entry *ife = ifmedia_match(&sc->sc_mii.mii_media,
		    IFM_ETHER | IFM_AUTO, 0);
		if (ife != nullptr)
			TULIP_WRITE(sc, CSR_PNIC_NWAY, (uint32_t)ife->ime_data);
	}
	// Busy-waits for up to 500 polls a millisecond apart; the first partner bit ends the wait, and
	// none at all gives EIO.
	if (waitfor) {
		for (int i = 0; i < PNIC_NWAY_WAIT_MS; i++) {
			if (TULIP_READ(sc, CSR_PNIC_NWAY) & PNIC_NWAY_LPAR_MASK) {
				tlp_pnic_nway_acomp(sc);
				return 0;
			}
			delay(1000);
		}
		return EIO;
	}
	if ((sc->sc_flags & TULIPF_DOINGAUTO) == 0) {
		sc->sc_flags |= TULIPF_DOINGAUTO;
		callout_reset(&sc->sc_nway_callout, hz >> 1, tlp_pnic_nway_auto_timeout, sc);
	}
	return EJUSTRETURN;
}

void
tlp_pnic_nway_auto_timeout(void *arg)
{
	auto *sc = static_cast<struct tlp_softc *>(arg);
	SplGuard g(splnet());
	sc->sc_flags &= ~TULIPF_DOINGAUTO;
	(void)TULIP_READ(sc, CSR_PNIC_NWAY);
	tlp_pnic_nway_acomp(sc);
	(void)tlp_pnic_nway_service(sc, MII_POLLSTAT);
}

void
tlp_pnic_nway_acomp(struct tlp_softc *sc)
{
	uint32_t reg = TULIP_READ(sc, CSR_PNIC_NWAY);
	// The speed and duplex bits are rebuilt from the partner's abilities: 100baseTX full duplex
	// (0x20000000) sets both, 10baseT half duplex alone (0x08000000) sets neither.
	reg &= ~(PNIC_NWAY_RN | PNIC_NWAY_100 | PNIC_NWAY_FD);
	if (reg & (PNIC_NWAY_LPAR100FD | PNIC_NWAY_LPAR100HD))
		reg |= PNIC_NWAY_100;
	if (reg & (PNIC_NWAY_LPAR10FD | PNIC_NWAY_LPAR100FD))
		reg |= PNIC_NWAY_FD;
	TULIP_WRITE(sc, CSR_PNIC_NWAY, reg);
}

void
tlp_pnic_nway_status(struct tlp_softc *sc)
{
	struct mii_host *mii = &sc->sc_mii;
	mii->mii_media_status = IFM_AVALID;
	// Link state comes from the flag, not from the NWay register.
	if (sc->sc_flags & TULIPF_LINK_UP)
		mii->mii_media_status |= IFM_ACTIVE;
	mii->mii_media_active = IFM_ETHER;
	const uint32_t reg = TULIP_READ(sc, CSR_PNIC_NWAY);
	// With negotiation on, the partner's bits decide, fastest first. Bit 31 alone passes the mask
	// test but belongs to no medium, so it ends as none.
	if (reg & PNIC_NWAY_NW) {
		if ((reg & PNIC_NWAY_LPAR_MASK) == 0)
			mii->mii_media_active |= IFM_NONE;
		else if (reg & PNIC_NWAY_LPAR100FD)
			mii->mii_media_active |= IFM_100_TX | IFM_FDX;
		else if (reg & PNIC_NWAY_LPAR100HD)
			mii->mii_media_active |= IFM_100_TX;
		else if (reg & PNIC_NWAY_LPAR10FD)
			mii->mii_media_active |= IFM_10_T | IFM_FDX;
		else if (reg & PNIC_NWAY_LPAR10HD)
			mii->mii_media_active |= IFM_10_T;
		else
			mii->mii_media_active |= IFM_NONE;
		return;
	}
	mii->mii_media_active |= (reg & PNIC_NWAY_100) ? IFM_100_TX : IFM_10_T;
	if (reg & PNIC_NWAY_FD)
		mii->mii_media_active |= IFM_FDX;
}

// Leaves the register at 0, so a medium's value has to be written afterwards; the tick does that
// through tlp_pnic_nway_auto.
void
tlp_pnic_nway_reset(struct tlp_softc *sc)
{
	TULIP_WRITE(sc, CSR_PNIC_NWAY, PNIC_NWAY_RS);
	delay(100);
	TULIP_WRITE(sc, CSR_PNIC_NWAY, 0);
}

void
tlp_pnic_nway_statchg(struct device *self)
{
	struct tlp_softc *sc = softc_of(self);
	const int active = sc->sc_mii.mii_media_active;
	tlp_idle(sc, OPMODE_ST | OPMODE_SR);
	sc->sc_opmode &= ~0x01cc0200u;
	// The service never calls this for none, so anything but 10baseT here is 100baseTX.
	if ((active & IFM_SUBTYPE_MASK) == IFM_10_T) {
		sc->sc_opmode |= OPMODE_TTM;
		TULIP_WRITE(sc, CSR_SIASTAT, 0x32);
	} else {
		sc->sc_opmode |= 0x018c0000;
		TULIP_WRITE(sc, CSR_SIASTAT, 0x33);
	}
	if (active & IFM_FDX)
		sc->sc_opmode |= OPMODE_HBD | OPMODE_FD;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
}

void
tlp_pnic_nway_tick(void *arg)
{
	auto *sc = static_cast<struct tlp_softc *>(arg);
	if ((sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return;
	{
		SplGuard g(splnet());
		(void)tlp_pnic_nway_service(sc, MII_TICK);
	}
	callout_reset(&sc->sc_tick_callout, hz, tlp_pnic_nway_tick, sc);
}

KERNEL_END

/*
 * Media of the tulip boards whose only way to the wire is an MII PHY: the scan that
 * builds the media list, and the get and set operations that go through the MII layer.
 * The media table's callbacks and the once-a-second MII tick live here too.
 */
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/callout.h"
#include "machine/intr.h"
#include "dev/mii/mii.h"
#include "dev/mii/miivar.h"
#include "dev/ic/tulipreg.h"
#include "dev/ic/tulipvar.h"

// Gives each of five chip families an init, get and set triple, and sends the ifmedia callbacks to
// the triple that sc_mediasw points at. An init hands its PHY access routines to
// tlp_mii_only_init, which scans the bus and selects auto when a PHY answers or none when nothing
// does. After that the current state lives in sc_mii: the get operation polls it, and the tick
// refreshes it under splnet and arms itself again.
KERNEL_BEGIN

namespace {

void tlp_sio_mii_tmsw_init(struct tlp_softc *);
void tlp_al981_tmsw_init(struct tlp_softc *);
void tlp_an985_tmsw_init(struct tlp_softc *);
void tlp_dm9102_tmsw_init(struct tlp_softc *);
void tlp_asix_tmsw_init(struct tlp_softc *);

void
tlp_dm9102_tmsw_getmedia(struct tlp_softc *sc, struct if_media_request *req)
{
	tlp_mii_getmedia(sc, req);
}
int
tlp_dm9102_tmsw_setmedia(struct tlp_softc *sc)
{
	return tlp_mii_setmedia(sc);
}
void
tlp_asix_tmsw_getmedia(struct tlp_softc *sc, struct if_media_request *req)
{
	tlp_mii_getmedia(sc, req);
}
int
tlp_asix_tmsw_setmedia(struct tlp_softc *sc)
{
	return tlp_mii_setmedia(sc);
}

/* The part every MII-only init shares: host, media table, scan, default. */
void
tlp_mii_only_init(struct tlp_softc *sc, mii_readreg_t rd, mii_writereg_t wr, int phyloc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	struct mii_host *mii = &sc->sc_mii;

	mii->mii_ifp = ifp;
	mii->mii_readreg = rd;
	mii->mii_writereg = wr;
	// The pointer is copied here, so sc_statchg must hold the chip's routine before this init
	// runs; a later change would not reach the MII layer.
	mii->mii_statchg = sc->sc_statchg;
	ifmedia_init(&mii->mii_media, 0, tlp_mediachange, tlp_mediastatus);
	mii_attach(&sc->sc_dev, mii, BMSR_DEFCAPMASK, phyloc, -1, 0);
	// ifmedia_set picks from entries already in the list, so the none entry has to be added first
	// when no PHY was attached. sc_tick is left alone in that case.
	if (list_first(&mii->mii_phys) == nullptr) {
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
	} else {
		sc->sc_flags |= TULIPF_HAS_MII;
		sc->sc_tick = tlp_mii_tick;
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
	}
}

// Only the plain 2114x preinit is swapped; a chip that came with another preinit keeps it.
void
tlp_sio_mii_tmsw_init(struct tlp_softc *sc)
{
	/* The port select must be on before the reset when a PHY carries the traffic. */
	if (sc->sc_preinit == tlp_2114x_preinit)
		sc->sc_preinit = tlp_2114x_mii_preinit;
	tlp_mii_only_init(sc, tlp_bitbang_mii_readreg, tlp_bitbang_mii_writereg, -1);
}

void
tlp_al981_tmsw_init(struct tlp_softc *sc)
{
	tlp_mii_only_init(sc, tlp_al981_mii_readreg, tlp_al981_mii_writereg, -1);
}

void
tlp_an985_tmsw_init(struct tlp_softc *sc)
{
	// The scan looks at PHY address 1 alone, where the other inits pass -1 for any address.
	tlp_mii_only_init(sc, tlp_bitbang_mii_readreg, tlp_bitbang_mii_writereg, 1);
}

void
tlp_dm9102_tmsw_init(struct tlp_softc *sc)
{
	// The register gets its value before the scan, and sc_opmode keeps the same word because later
	// medium changes edit that copy and write it back whole.
	sc->sc_opmode = sc->sc_chip == TULIP_CHIP_DM9102 ? 0x020c0000 : 0x02080000;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
	tlp_mii_only_init(sc, tlp_bitbang_mii_readreg, tlp_bitbang_mii_writereg, -1);
}

void
tlp_asix_tmsw_init(struct tlp_softc *sc)
{
	sc->sc_opmode = 0x000c0000;
	TULIP_WRITE(sc, CSR_OPMODE, sc->sc_opmode);
	tlp_mii_only_init(sc, tlp_bitbang_mii_readreg, tlp_bitbang_mii_writereg, -1);
}

} // namespace

const struct tulip_mediasw tlp_sio_mii_mediasw = {
	tlp_sio_mii_tmsw_init, tlp_mii_getmedia, tlp_mii_setmedia,
};
const struct tulip_mediasw tlp_al981_mediasw = {
	tlp_al981_tmsw_init, tlp_mii_getmedia, tlp_mii_setmedia,
};
const struct tulip_mediasw tlp_an985_mediasw = {
	tlp_an985_tmsw_init, tlp_mii_getmedia, tlp_mii_setmedia,
};
const struct tulip_mediasw tlp_dm9102_mediasw = {
	tlp_dm9102_tmsw_init, tlp_dm9102_tmsw_getmedia, tlp_dm9102_tmsw_setmedia,
};
const struct tulip_mediasw tlp_asix_mediasw = {
	tlp_asix_tmsw_init, tlp_asix_tmsw_getmedia, tlp_asix_tmsw_setmedia,
};

void
tlp_mii_getmedia(struct tlp_softc *sc, struct if_media_request *req)
{
	// The poll has to come first: it refreshes the two fields copied below.
	mii_pollstat(&sc->sc_mii);
	req->imr_status = sc->sc_mii.mii_media_status;
	req->imr_active = sc->sc_mii.mii_media_active;
}

// A down interface gets no register write, and the result is 0 in either case, as what
// mii_mediachg returns is dropped.
int
tlp_mii_setmedia(struct tlp_softc *sc)
{
	struct ifnet *ifp = &sc->sc_ethercom.ec_if;
	if (ifp->if_status_flags & IFFL_UP) {
		/* The built-in negotiation must not fight the PHY's. */
		if (sc->sc_chip == TULIP_CHIP_21142 || sc->sc_chip == TULIP_CHIP_21143)
			TULIP_WRITE(sc, CSR_SIATXRX, 0);
		(void)mii_mediachg(&sc->sc_mii);
	}
	return 0;
}

void
tlp_mii_tick(void *arg)
{
	auto *sc = static_cast<struct tlp_softc *>(arg);
	// An inactive device returns before callout_reset, which ends the chain of ticks.
	if ((sc->sc_dev.dv_flags & DEV_ACTIVE) == 0)
		return;
	{
		SplGuard g(splnet());
		mii_tick(&sc->sc_mii);
	}
	callout_reset(&sc->sc_tick_callout, hz, tlp_mii_tick, sc);
}

int
tlp_mediachange(struct ifnet *ifp)
{
	auto *sc = static_cast<struct tlp_softc *>(ifp->if_driver_softc);
	if ((ifp->if_status_flags & IFFL_UP) == 0)
		return 0;
	return sc->sc_mediasw->tmsw_set(sc);
}

void
tlp_mediastatus(struct ifnet *ifp, struct if_media_request *req)
{
	auto *sc = static_cast<struct tlp_softc *>(ifp->if_driver_softc);
	// A disabled chip is answered for here, before the get operation can touch its registers.
	if (!TULIP_IS_ENABLED(sc)) {
		req->imr_active = IFM_ETHER | IFM_NONE;
		req->imr_status = 0;
		return;
	}
	sc->sc_mediasw->tmsw_get(sc, req);
}

KERNEL_END

/*
 * DL10019/DL10022 hooks of the NE2000 front end: a PHY on bit-banged pins in the
 * register window, and the DL10022's duplex register.
 */
#include "kern/systm.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000var.h"

KERNEL_BEGIN

namespace {

/* Register-window offsets beyond the controller's sixteen. */
constexpr bus_size_t DL0_MII = 0x1c, DL0_DUPLEX = 0x1d;
constexpr uint8_t DL0_DUPLEX_FDX = 0x04;

uint32_t
dl10019_mii_bitbang_read(struct device *self)
{
	auto *sc = reinterpret_cast<struct dp8390_softc *>(self);
	return bus_space_read_1(sc->sc_regt, sc->sc_regh, DL0_MII) & ~0x0fu;
}

void
dl10019_mii_bitbang_write(struct device *self, uint32_t val)
{
	auto *sc = reinterpret_cast<struct dp8390_softc *>(self);
	const uint8_t low = bus_space_read_1(sc->sc_regt, sc->sc_regh, DL0_MII) & 0x0f;
	bus_space_write_1(sc->sc_regt, sc->sc_regh, DL0_MII, (uint8_t)((val & 0xf0) | low));
}

const struct mii_bitbang_ops dl10019_mii_bitbang_ops = {
	dl10019_mii_bitbang_read, dl10019_mii_bitbang_write, 0x40, 0x10, 0x80, 0x10, 0x00,
};
const struct mii_bitbang_ops dl10022_mii_bitbang_ops = {
	dl10019_mii_bitbang_read, dl10019_mii_bitbang_write, 0x40, 0x10, 0x80, 0x20, 0x00,
};

inline bool
is_dl10022(struct dp8390_softc *sc)
{
	return reinterpret_cast<struct ne2000_softc *>(sc)->sc_type == NE2000_TYPE_DL10022;
}

int
dl10019_mii_readreg(struct device *self, int phy, int reg)
{
	auto *sc = reinterpret_cast<struct dp8390_softc *>(self);
	return mii_bitbang_readreg(self, is_dl10022(sc) ? &dl10022_mii_bitbang_ops
						       : &dl10019_mii_bitbang_ops, phy, reg);
}

void
dl10019_mii_writereg(struct device *self, int phy, int reg, int val)
{
	auto *sc = reinterpret_cast<struct dp8390_softc *>(self);
	mii_bitbang_writereg(self, is_dl10022(sc) ? &dl10022_mii_bitbang_ops
						 : &dl10019_mii_bitbang_ops, phy, reg, val);
}

void
dl10019_mii_statchg(struct device *self)
{
	auto *sc = reinterpret_cast<struct dp8390_softc *>(self);
	if (!is_dl10022(sc))
		return;
	bus_space_write_1(sc->sc_regt, sc->sc_regh, DL0_DUPLEX,
	    (sc->sc_mii.mii_media_active & IFM_FDX) ? DL0_DUPLEX_FDX : 0);
}

void
dl10022_phy_reset(struct dp8390_softc *sc)
{
	if (!is_dl10022(sc))
		return;
	for (int i = 0; i < 2; i++) {
		bus_space_write_1(sc->sc_regt, sc->sc_regh, DL0_MII, 0x08);
		delay(1);
		bus_space_write_1(sc->sc_regt, sc->sc_regh, DL0_MII, 0x0c);
		delay(1);
	}
	bus_space_write_1(sc->sc_regt, sc->sc_regh, DL0_MII, 0);
}

} // namespace

void
dl10019_media_init(struct dp8390_softc *sc)
{
	struct mii_host *mii = &sc->sc_mii;
	mii->mii_ifp = &sc->sc_ec.ec_if;
	mii->mii_readreg = dl10019_mii_readreg;
	mii->mii_writereg = dl10019_mii_writereg;
	mii->mii_statchg = dl10019_mii_statchg;
	ifmedia_init(&mii->mii_media, (int)IFM_INSTANCE_MASK, dp8390_mediachange,
	    dp8390_mediastatus);

	dl10022_phy_reset(sc);
	mii_attach(&sc->sc_dev, mii, (int)0xffffffff, -1, -1, 0);

	if (list_first(&mii->mii_phys) == nullptr) {
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
	} else
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
}

void
dl10019_media_fini(struct dp8390_softc *sc)
{
	mii_detach(&sc->sc_mii, -1, -1);
}

int
dl10019_mediachange(struct dp8390_softc *sc)
{
	mii_mediachg(&sc->sc_mii);
	return 0;
}

void
dl10019_mediastatus(struct dp8390_softc *sc, struct if_media_request *req)
{
	mii_pollstat(&sc->sc_mii);
	req->imr_status = sc->sc_mii.mii_media_status;
	req->imr_active = sc->sc_mii.mii_media_active;
}

void
dl10019_init_card(struct dp8390_softc *sc)
{
	dl10022_phy_reset(sc);
	mii_mediachg(&sc->sc_mii);
}

void
dl10019_stop_card(struct dp8390_softc *sc)
{
	mii_down(&sc->sc_mii);
}

KERNEL_END

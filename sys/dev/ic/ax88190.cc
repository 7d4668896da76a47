/*
 * AX88190-class hooks of the NE2000 front end: a PHY on bit-banged pins in ASIC
 * register 4; no PHY reset and nothing to do on a status change.
 */
#include "kern/systm.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/mii/miivar.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000var.h"

// Connects a dp8390-based interface to the MII layer. ax88190_media_init installs the register
// callbacks, which reach the PHY through the bit-bang helpers and the two one-byte ASIC window
// accessors. It then attaches the PHYs and picks a default medium. The other hooks pass media
// changes, status polls, start and stop to that same mii_host, so ax88190_media_init has to run
// before them.
KERNEL_BEGIN

namespace {

constexpr bus_size_t AX88190_MII = 0x04;	/* in the ASIC window */

uint32_t
ax88190_bitbang_read(struct device *self)
{
	auto *nsc = reinterpret_cast<struct ne2000_softc *>(self);
	return bus_space_read_1(nsc->sc_asict, nsc->sc_asich, AX88190_MII);
}

void
ax88190_bitbang_write(struct device *self, uint32_t val)
{
	auto *nsc = reinterpret_cast<struct ne2000_softc *>(self);
	bus_space_write_1(nsc->sc_asict, nsc->sc_asich, AX88190_MII, (uint8_t)val);
}

const struct mii_bitbang_ops ax88190_bitbang_ops = {
	ax88190_bitbang_read, ax88190_bitbang_write, 0x08, 0x04, 0x01, 0x00, 0x02,
};

int
ax88190_readreg(struct device *self, int phy, int reg)
{
	return mii_bitbang_readreg(self, &ax88190_bitbang_ops, phy, reg);
}

void
ax88190_writereg(struct device *self, int phy, int reg, int val)
{
	mii_bitbang_writereg(self, &ax88190_bitbang_ops, phy, reg, val);
}

void
ax88190_statchg(struct device *)
{
}

} // namespace

void
ax88190_media_init(struct dp8390_softc *sc)
{
	struct mii_host *mii = &sc->sc_mii;
	mii->mii_ifp = &sc->sc_ec.ec_if;
	mii->mii_readreg = ax88190_readreg;
	mii->mii_writereg = ax88190_writereg;
	mii->mii_statchg = ax88190_statchg;
	ifmedia_init(&mii->mii_media, (int)IFM_INSTANCE_MASK, dp8390_mediachange,
	    dp8390_mediastatus);

	// The callbacks above must be in place first, because probing for PHYs reads their registers.
	// The mask and the two -1 arguments accept any PHY at any address.
	mii_attach(&sc->sc_dev, mii, (int)0xffffffff, -1, -1, 0);

	// ifmedia_set needs a matching entry to select. With no PHY nothing has added one, so a lone
	// "none" medium is added and chosen.
	if (list_first(&mii->mii_phys) == nullptr) {
		ifmedia_add(&mii->mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_NONE);
	} else
		ifmedia_set(&mii->mii_media, IFM_ETHER | IFM_AUTO);
}

void
ax88190_media_fini(struct dp8390_softc *sc)
{
	mii_detach(&sc->sc_mii, -1, -1);
}

int
ax88190_mediachange(struct dp8390_softc *sc)
{
	mii_mediachg(&sc->sc_mii);
	return 0;
}

void
ax88190_mediastatus(struct dp8390_softc *sc, struct if_media_request *req)
{
	// Polling refreshes the two mii fields that are copied out below.
	mii_pollstat(&sc->sc_mii);
	req->imr_status = sc->sc_mii.mii_media_status;
	req->imr_active = sc->sc_mii.mii_media_active;
}

void
ax88190_init_card(struct dp8390_softc *sc)
{
	mii_mediachg(&sc->sc_mii);
}

void
ax88190_stop_card(struct dp8390_softc *sc)
{
	mii_down(&sc->sc_mii);
}

KERNEL_END

/*
 * RTL8019/RTL8029 hooks of the NE2000 front end: the medium lives in the chip's page-3
 * configuration registers.
 */
#include "kern/systm.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/ic/dp8390reg.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/ne2000var.h"

// Reads and writes the medium of an RTL80x9 through page 3 of the register window. At attachment
// rtl80x9_media_init turns the chip's stored setting into the default medium and registers the
// four choices; after a change rtl80x9_mediachange resets the core, and rtl80x9_init_card writes
// the current choice to the chip. Each hook that selects page 3 goes back to page 0 before it is
// done, since the ED_P0 offsets hold there.
KERNEL_BEGIN

namespace {

/* Page-3 register positions and bits. */
constexpr int RTL3_9346CR = 1, RTL3_CONFIG0 = 3, RTL3_CONFIG2 = 5, RTL3_CONFIG3 = 6;
constexpr uint8_t RTL3_9346CR_EEM = 0xc0;	/* configuration registers writable */
constexpr uint8_t RTL3_CONFIG0_BNC = 0x04;
constexpr uint8_t RTL3_CONFIG2_PL_MASK = 0xc0, RTL3_CONFIG2_PL_10_2 = 0xc0;
constexpr uint8_t RTL3_CONFIG3_FUDUP = 0x40;

// The command register holds the page and the start/stop bits together, so a page switch has to
// repeat the current run state or it would start or stop the chip.
uint8_t
run_bits(struct dp8390_softc *sc)
{
	return (sc->sc_ec.ec_if.if_status_flags & IFFL_RUNNING) ? ED_CR_STA : ED_CR_STP;
}

void
page3(struct dp8390_softc *sc)
{
	NIC_PUT(sc, ED_P0_CR, sc->cr_proto | ED_CR_PAGE_3 | run_bits(sc));
}

void
page0(struct dp8390_softc *sc)
{
	NIC_PUT(sc, ED_P0_CR, sc->cr_proto | ED_CR_PAGE_0 | run_bits(sc));
}

} // namespace

int
rtl80x9_mediachange(struct dp8390_softc *sc)
{
	/* Re-initialisation programs the new medium (init_card). */
	dp8390_reset(sc);
	return 0;
}

void
rtl80x9_mediastatus(struct dp8390_softc *sc, struct if_media_request *req)
{
	page3(sc);
	const uint8_t cf0 = NIC_GET(sc, RTL3_CONFIG0);
	const uint8_t cf3 = NIC_GET(sc, RTL3_CONFIG3);
	page0(sc);
	req->imr_active = IFM_ETHER;
	if (cf0 & RTL3_CONFIG0_BNC)
		req->imr_active |= IFM_10_2;
	else {
		req->imr_active |= IFM_10_T;
		if (cf3 & RTL3_CONFIG3_FUDUP)
			req->imr_active |= IFM_FDX;
	}
}

void
rtl80x9_init_card(struct dp8390_softc *sc)
{
	struct ifmedia *ifm = &sc->sc_mii.mii_media;
	// With no medium chosen, the bare IFM_ETHER leads to auto at half duplex.
	const int word = ifm->im_current != nullptr ? ifm->im_current->ime_word : IFM_ETHER;

	page3(sc);
	// CONFIG2 and CONFIG3 take writes while these bits are set; the 0 written at the end locks
	// them again.
	NIC_PUT(sc, RTL3_9346CR, RTL3_9346CR_EEM);

	/* 10BASE-T goes in as auto: the chip falls back to it by itself. */
	uint8_t reg = NIC_GET(sc, RTL3_CONFIG2) & (uint8_t)~RTL3_CONFIG2_PL_MASK;
	if ((word & IFM_SUBTYPE_MASK) == IFM_10_2)
		reg |= RTL3_CONFIG2_PL_10_2;
	NIC_PUT(sc, RTL3_CONFIG2, reg);

	reg = NIC_GET(sc, RTL3_CONFIG3);
	if (word & IFM_FDX)
		reg |= RTL3_CONFIG3_FUDUP;
	else
		reg &= (uint8_t)~RTL3_CONFIG3_FUDUP;
	NIC_PUT(sc, RTL3_CONFIG3, reg);

	NIC_PUT(sc, RTL3_9346CR, 0);
	page0(sc);
}

void
rtl80x9_media_init(struct dp8390_softc *sc)
{
	static const int media[] = {IFM_ETHER | IFM_AUTO, IFM_ETHER | IFM_10_T,
	    IFM_ETHER | IFM_10_T | IFM_FDX, IFM_ETHER | IFM_10_2};
	int defmedia;

	printf("%s: 10base2, 10baseT, 10baseT-FDX, auto, default ", sc->sc_dev.dv_xname);

	bus_space_write_1(sc->sc_regt, sc->sc_regh, ED_P0_CR, ED_CR_PAGE_3);
	const uint8_t conf2 = bus_space_read_1(sc->sc_regt, sc->sc_regh, RTL3_CONFIG2);
	const uint8_t conf3 = bus_space_read_1(sc->sc_regt, sc->sc_regh, RTL3_CONFIG3);
	printf("[0x%02x 0x%02x] ", conf2, conf3);

	// The top two bits of CONFIG2 decide: 0x40 gives 1, 10BASE-T with CONFIG3 telling the duplex,
	// while 0x80 and 0xc0 give 2 and 3, both taken as 10BASE2.
	switch ((conf2 & RTL3_CONFIG2_PL_MASK) >> 6) {
	case 0:
		defmedia = IFM_ETHER | IFM_AUTO;
		printf("auto\n");
		break;
	case 1:
		if (conf3 & RTL3_CONFIG3_FUDUP) {
			defmedia = IFM_ETHER | IFM_10_T | IFM_FDX;
			printf("10baseT-FDX\n");
		} else {
			defmedia = IFM_ETHER | IFM_10_T;
			printf("10baseT\n");
		}
		break;
	default:
		defmedia = IFM_ETHER | IFM_10_2;
		printf("10base2\n");
		break;
	}

	bus_space_write_1(sc->sc_regt, sc->sc_regh, ED_P0_CR, ED_CR_PAGE_0);

	ifmedia_init(&sc->sc_mii.mii_media, 0, dp8390_mediachange, dp8390_mediastatus);
	for (int m : media)
		ifmedia_add(&sc->sc_mii.mii_media, m, 0, nullptr);
	// The four values defmedia can have are all in media[], so the default is found in the list
	// just built.
	ifmedia_set(&sc->sc_mii.mii_media, defmedia);
}

KERNEL_END

// A tulip board's serial ROM as the part may hold it: the first input byte gives the ROM's
// address width (4..7) and the PCI device number, the rest is the image, cut or padded to
// the 2 << width bytes the driver reads. The format checks, both address routines, the
// controller look-up and the media inits that walk the ROM's media blocks (the ISV switch
// as each chip reads its leaf, and the 21041's) must stay within those bytes; the media
// they build land in a real media table whose records are checked against the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "dev/ic/tulipvar.h"
#include "dev/mii/miivar.h"
#include "kern/malloc.h"

using namespace vx;

/*
 * The network fuzz world has no clock; the ROM is never clocked here. No PHY answers,
 * and the chip's registers read as zero: the walk is the part under test.
 */
namespace vx {
void delay(unsigned int) {}
void mii_attach(struct device *, struct mii_host *, int, int, int, int) {}
void tlp_idle(struct tlp_softc *, uint32_t) {}
int tlp_init(struct ifnet *) { return 0; }
int tlp_mediachange(struct ifnet *) { return 0; }
void tlp_mediastatus(struct ifnet *, struct if_media_request *) {}
void tlp_mii_getmedia(struct tlp_softc *, struct if_media_request *) {}
int tlp_mii_setmedia(struct tlp_softc *) { return 0; }
void tlp_mii_tick(void *) {}
void tlp_2114x_nway_get(struct tlp_softc *, struct if_media_request *) {}
int tlp_2114x_nway_set(struct tlp_softc *) { return 0; }
void tlp_2114x_nway_statchg(struct device *) {}
void tlp_2114x_nway_tick(void *) {}
void tlp_sio_mii_init(struct tlp_softc *) {}
const struct tulip_mediasw tlp_sio_mii_mediasw = {tlp_sio_mii_init, nullptr, nullptr};
}

namespace {

uint32_t regs_r4(void *, bus_space_handle_t, bus_size_t) { return 0; }
void regs_w4(void *, bus_space_handle_t, bus_size_t, uint32_t) {}

/* Every media record the inits built describes bytes of the image only. */
void
check_media(struct tlp_softc &sc, size_t len)
{
	for (struct ifmedia_entry *e = tailq_first(&sc.sc_mii.mii_media.im_entries); e != nullptr;
	    e = tailq_next(e, &ifmedia_entry::ime_link)) {
		auto *tm = static_cast<struct tulip_21x4x_media *>(e->ime_aux);
		if (tm == nullptr || (tm->tm_type != TULIP_ROM_MB_21140_MII &&
		    tm->tm_type != TULIP_ROM_MB_21142_MII))
			continue;
		const int unit = tm->tm_type == TULIP_ROM_MB_21142_MII ? 2 : 1;
		if ((size_t)(tm->tm_gp_offset + unit * tm->tm_gp_length) > len ||
		    (size_t)(tm->tm_reset_offset + unit * tm->tm_reset_length) > len)
			abort();
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const uint8_t ctl = data[0];
	const int width = 4 + (ctl & 3);
	const size_t len = (size_t)2 << width;
	data++;
	size--;

	static struct tlp_softc sc;
	memset(&sc, 0, sizeof sc);
	strcpy(sc.sc_dev.dv_xname, "tlp0");
	sc.sc_devno = (ctl >> 2) & 0x1f;
	sc.sc_srom_addrbits = width;
	/* Exactly the bytes read, so that a read past them is caught. */
	sc.sc_srom = static_cast<uint8_t *>(::malloc(len));
	memset(sc.sc_srom, 0xff, len);
	memcpy(sc.sc_srom, data, size < len ? size : len);

	if (len >= 128) {
		(void)tlp_srom_crcok(sc.sc_srom);
		(void)tlp_isv_srom(sc.sc_srom);
	}
	uint8_t ea[6];
	(void)tlp_isv_srom_enaddr(&sc, ea);
	(void)tlp_parse_old_srom(&sc, ea);
	int idx = 0;
	int leaf = tlp_isv_srom_leaf(&sc, &idx);
	if (leaf >= 0 && (size_t)leaf + 3 > len)
		abort();

	static struct bus_space_tag st;
	st.bs_r_4 = regs_r4;
	st.bs_w_4 = regs_w4;
	static const int chips[] = {TULIP_CHIP_21143, TULIP_CHIP_21140, TULIP_CHIP_MX98715,
	    TULIP_CHIP_21041};
	for (int chip : chips) {
		sc.sc_chip = chip;
		sc.sc_st = &st;
		sc.sc_reset = nullptr;
		sc.sc_media_seen = sc.sc_tlp_minst = sc.sc_sia_cap = 0;
		sc.sc_mii.mii_instance = 0;
		const struct tulip_mediasw *sw =
		    chip == TULIP_CHIP_21041 ? &tlp_21041_mediasw : &tlp_2114x_isv_mediasw;
		sc.sc_mediasw = sw;
		sw->tmsw_init(&sc);
		check_media(sc, len);
		tlp_delete_media(&sc);
	}
	::free(sc.sc_srom);
	return 0;
}

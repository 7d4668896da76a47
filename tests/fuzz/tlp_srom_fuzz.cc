// A tulip board's serial ROM as the part may hold it: the first input byte gives the ROM's
// address width (4..7) and the PCI device number, the rest is the image, cut or padded to
// the 2 << width bytes the driver reads. The format checks, both address routines and the
// controller look-up must stay within those bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_fuzz_world.h"
#include "dev/ic/tulipvar.h"
#include "kern/malloc.h"

using namespace vx;

/* The network fuzz world has no clock; the ROM is never clocked here. */
namespace vx {
void delay(unsigned int) {}
}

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
	::free(sc.sc_srom);
	return 0;
}

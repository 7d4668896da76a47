// Receive and information buffers as a misbehaving firmware could hand them to the
// Hermes/PRISM driver: the first input byte picks the firmware and the mode, then
// records {kind, length, bytes} become RX or INFO buffers and wi_intr takes them. Nothing
// reads outside a buffer (the chip model aborts on a read past one, ASan watches the
// rest), the scan table keeps at most 30 entries, the counters stay the 21 they are, and
// every buffer and descriptor comes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "wi_fuzz_world.h"
#include "kern/mbuf.h"

using namespace vx;
using sim::Hermes;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 12000)
		return 0;
	static const Hermes::Firmware fws[] = {Hermes::Firmware::Lucent, Hermes::Firmware::Intersil,
	    Hermes::Firmware::Symbol};
	static const int modes[] = {OPMODE_STA, OPMODE_IBSS, OPMODE_HOSTAP, OPMODE_MONITOR};
	wi_softc *sc = wifuzz::up(fws[data[0] % 3], modes[(data[0] >> 2) % 4]);
	if (sc == nullptr)
		std::abort();
	Hermes *chip = wifuzz::chip();
	size_t off = 1;
	while (off + 3 <= size) {
		const uint8_t kind = data[off];
		const size_t len = (size_t)(data[off + 1] | data[off + 2] << 8) % 2600;
		off += 3;
		const size_t n = len < size - off ? len : size - off;
		Hermes::Bytes b(data + off, data + off + n);
		off += n;
		(void)chip->post_raw((kind & 1) ? sim::hermes::EV_INFO : sim::hermes::EV_RX, b);
		wifuzz::run_us(100);
	}
	wifuzz::run_us(2000);
	if (sc->sc_naps < 0 || sc->sc_naps > WI_MAXAPINFO)
		std::abort();
	for (int i = 0; i < sc->sc_naps; i++)
		if (sc->sc_aps[i].namelen < 0 || sc->sc_aps[i].namelen > 32)
			std::abort();
	if (!wifuzz::down_and_check())
		std::abort();
	return 0;
}

// Configuration requests from user space through the Hermes/PRISM driver's generic
// ioctls: the first bytes pick the firmware, the mode, whether the interface is up, the
// caller and get or set; the rest is the 1028-byte request. No request reads or writes
// outside the request or the chip's buffers, and every frame queued is sent or freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "net_fuzz_world.h"
#include "wlan_fuzz_world.h"
#include "wi_fuzz_world.h"
#include "kern/mbuf.h"
#include "net/if.h"

using namespace vx;
using sim::Hermes;

namespace {
uint8_t *g_user;
constexpr size_t kUserLen = 2048;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 1100)
		return 0;
	static const Hermes::Firmware fws[] = {Hermes::Firmware::Lucent, Hermes::Firmware::Intersil,
	    Hermes::Firmware::Symbol};
	static const int modes[] = {OPMODE_STA, OPMODE_IBSS, OPMODE_HOSTAP, OPMODE_MONITOR};
	const uint8_t sel = data[0], who = data[1];
	wi_softc *sc = wifuzz::up(fws[sel % 3], modes[(sel >> 2) % 4]);
	if (sc == nullptr)
		std::abort();
	struct ifnet *ifp = ic_ifp(&sc->sc_ic);
	if (sel & 0x40)
		wi_ifstop(ifp, 1);	/* the cached answers of an interface that is down */
	if (g_user == nullptr) {
		void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
		    -1, 0);
		if (p == MAP_FAILED)
			std::abort();
		g_user = static_cast<uint8_t *>(p);
	}
	std::memset(g_user, 0, kUserLen);
	std::memcpy(g_user, data + 2, size - 2);
	netfuzz::set_user_area(g_user, kUserLen);
	wlanfuzz::set_user((who & 1) != 0, (who & 2) != 0);
	struct if_request ifr{};
	ifr.ifr_u.ifru_value = (int32_t)(uint32_t)(uintptr_t)g_user;
	(void)wi_ifioctl(ifp, (sel & 0x80) ? SIOCSIFGENERIC : SIOCGIFGENERIC, &ifr);
	wlanfuzz::set_user(false, true);
	wifuzz::run_us(3000);
	if (sc->sc_nodelen < 0 || sc->sc_nodelen > 32)
		std::abort();
	if (!wifuzz::down_and_check())
		std::abort();
	return 0;
}

// Configuration requests from user space: random commands, request records and 1028-byte
// configuration records through ieee80211_ioctl (and so cfgget and cfgset), as the
// super-user and as an ordinary user. No request stops the system or reads outside the
// records; the channels and keys stay within their tables.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "net_fuzz_world.h"
#include "wlan_fuzz_world.h"
#include "kern/mbuf.h"
#include "net80211/ieee80211_var.h"

using namespace vx;

namespace {
const u_long kCommands[] = {
	IFIOC_80211_SET_CHANNEL, SIOCG80211CHANNEL, IFIOC_80211_SET_BSSID, SIOCG80211BSSID,
	IFIOC_80211_SET_POWER, SIOCG80211POWER, IFIOC_80211_SET_KEY, SIOCG80211NWKEY,
	SIOCS80211NWID, SIOCG80211NWID, SIOCG80211STATS, SIOCG80211ZSTATS, SIOCSIFGENERIC,
	SIOCGIFGENERIC, IFIOC_SET_MTU,
};
/* User space: the request's pointers land in here, at a 32-bit address. */
uint8_t *g_user;
constexpr size_t kUserLen = 2048;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3 || size > 1200)
		return 0;
	test_wlan *tw = wlanfuzz::driver();
	ieee80211com *ic = &tw->tw_ic;
	struct ifnet *ifp = ic_ifp(ic);
	const uint8_t sel = data[0], who = data[1], st = data[2];
	data += 3;
	size -= 3;
	if (g_user == nullptr) {
		void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
		    -1, 0);
		if (p == MAP_FAILED)
			std::abort();
		g_user = static_cast<uint8_t *>(p);
	}
	wlanfuzz::set_user((who & 1) != 0, (who & 2) != 0);
	ic->op_mode = (st & 1) ? OPMODE_HOSTAP : OPMODE_STA;
	ic->state = (st >> 1) % S_MAX;

	/* The request record: 56 bytes from the input, its pointers aimed into user space. */
	uint8_t req[64] = {};
	std::memcpy(req, data, size < sizeof(req) ? size : sizeof(req));
	std::memset(g_user, 0, kUserLen);
	if (size > sizeof(req))
		std::memcpy(g_user, data + sizeof(req), size - sizeof(req) < kUserLen ?
		    size - sizeof(req) : kUserLen);
	netfuzz::set_user_area(g_user, kUserLen);
	const uint32_t uptr = (uint32_t)(uintptr_t)g_user;
	const u_long cmd = kCommands[sel % (sizeof(kCommands) / sizeof(kCommands[0]))];
	if (cmd == SIOCSIFGENERIC || cmd == SIOCGIFGENERIC || cmd == SIOCS80211NWID ||
	    cmd == SIOCG80211NWID || cmd == SIOCG80211STATS || cmd == SIOCG80211ZSTATS) {
		/* The configuration record lies at the start of user space. */
		std::memcpy(req + 16, &uptr, 4);
	} else if (cmd == IFIOC_80211_SET_KEY || cmd == SIOCG80211NWKEY) {
		auto *k = reinterpret_cast<struct wlan_wepkey_req *>(req);
		for (int i = 0; i < WEP_KEYS; i++)
			k->i_key[i].i_keydat = (sel & (0x10 << i)) ? uptr + 100 * (uint32_t)i : 0;
	}
	(void)ieee80211_ioctl(ifp, cmd, req);

	if (ic->desired_ssid_len < 0 || ic->desired_ssid_len > SSID_MAX)
		std::abort();
	for (const auto &k : ic->wep_keys)
		if (k.length < 0 || k.length > WEP_KEYLEN_MAX)
			std::abort();
	if (ic->wep_tx_key < 0 || ic->wep_tx_key >= WEP_KEYS)
		std::abort();
	if (ic->ibss_channel != nullptr &&
	    (ic->ibss_channel < ic->channel_table || ic->ibss_channel > &ic->channel_table[CHAN_MAX]))
		std::abort();
	test_wlan_free_sent(tw);
	(*ic->newstate_hook)(ic, S_INIT, -1);
	test_wlan_free_sent(tw);
	if (netfuzz::buffers_out() != 0)
		std::abort();
	return 0;
}

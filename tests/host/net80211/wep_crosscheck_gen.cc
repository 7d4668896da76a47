// The WEP cross-check's generator: seeded frames (40- and 104-bit keys, payloads of 1 to
// 2304 bytes, split chains) encrypted by ieee80211_wep_crypt, one line each for
// wep_crosscheck.py to recompute: kind, key, plaintext frame, encrypted frame (hex).
// Kind "ip" frames carry an IPv4 datagram for tshark to decode after decrypting.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wlan_world.h"
#include "kern/systm.h"

using namespace vx;
using wlw::Bytes;

namespace {

std::string
hex(const Bytes &b)
{
	static const char d[] = "0123456789abcdef";
	std::string s;
	for (uint8_t c : b) {
		s += d[c >> 4];
		s += d[c & 15];
	}
	return s;
}

Bytes
ipv4(std::mt19937 &rng, size_t payload)
{
	Bytes ip = {0x45, 0, 0, 0, 0x12, 0x34, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
	// The total covers 20 bytes of IPv4 header, 8 of UDP and the payload, high byte first: a
	// payload of 1464 gives 1492, stored as 05 d4.
	const size_t total = 20 + 8 + payload;
	ip[2] = (uint8_t)(total >> 8);
	ip[3] = (uint8_t)total;
	// Bytes 10 and 11 are still zero here, as the checksum requires, and the length must already
	// be in place. Carries are folded back until the sum fits 16 bits, then its complement is
	// stored.
	uint32_t sum = 0;
	for (int i = 0; i < 20; i += 2)
		sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	ip[10] = (uint8_t)(~sum >> 8);
	ip[11] = (uint8_t)~sum;
	// A zero UDP checksum over IPv4 means that none was computed, so the random payload needs no
	// sum.
	Bytes udp = {0x9c, 0x41, 0x9c, 0x40, (uint8_t)((8 + payload) >> 8), (uint8_t)(8 + payload), 0, 0};
	ip.insert(ip.end(), udp.begin(), udp.end());
	for (size_t i = 0; i < payload; i++)
		ip.push_back((uint8_t)rng());
	return ip;
}

} // namespace

int
main(int argc, char **argv)
{
	const unsigned seed = argc > 1 ? (unsigned)std::strtoul(argv[1], nullptr, 0) : 1;
	// Every random value comes from this one generator, so adding or moving a draw changes the
	// cases that follow.
	std::mt19937 rng(seed);
	wlw::start();
	static test_wlan tw;
	const uint8_t mac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e}, ap[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	test_wlan_attach(&tw, "wlan0", mac, C_WEP, TW_BAND_11B, 0);
	ieee80211com *ic = &tw.tw_ic;
	std::vector<size_t> lens = {1, 2, 3, 199, 200, 201, 424, 425, 1500, 2304};
	for (int i = 0; i < 30; i++)
		lens.push_back(1 + rng() % 2304);
	int n = 0;
	for (size_t len : lens) {
		for (int keylen : {5, 13}) {
			const int slot = (int)(rng() % 4);
			ic->wep_tx_key = slot;
			ic->wep_keys[slot].length = keylen;
			Bytes key(keylen);
			for (auto &k : key)
				k = (uint8_t)rng();
			std::memcpy(ic->wep_keys[slot].material, key.data(), key.size());
			ic->wep_iv = rng();
			// The counter advances for short frames too, since it stands left of the &&. The limit
			// 36 is 8 bytes of SNAP header, 20 of IPv4 and 8 of UDP, so len - 36 cannot wrap.
			const bool ip = (n++ % 3) == 0 && len >= 36;
			Bytes f = wlw::header(0x08, 0x01, ap, mac, ap, (uint16_t)n);
			if (ip) {
				const Bytes snap = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
				f.insert(f.end(), snap.begin(), snap.end());
				const Bytes d = ipv4(rng, len - 36);
				f.insert(f.end(), d.begin(), d.end());
			} else
				for (size_t k = 0; k < len; k++)
					f.push_back((uint8_t)rng());
			std::vector<int> split;
			// At most six pieces of 1 to 700 bytes; the last may be longer than what is left, and
			// a long frame may have bytes beyond the sixth.
			for (size_t left = f.size(); left > 0 && split.size() < 6;) {
				const int piece = 1 + (int)(rng() % 700);
				split.push_back(piece);
				left = left > (size_t)piece ? left - (size_t)piece : 0;
			}
			mbuf *m = ieee80211_wep_crypt(ic_ifp(ic), wlw::packet(f, split), 1);
			if (m == nullptr) {
				std::printf("error encrypting %zu bytes\n", len);
				return 1;
			}
			const Bytes enc = wlw::bytes(m);
			m_freem(m);
			std::printf("%s %s %s %s\n", ip ? "ip" : "raw", hex(key).c_str(), hex(f).c_str(), hex(enc).c_str());
		}
	}
	return 0;
}

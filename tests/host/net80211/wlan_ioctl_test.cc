// 802.11 configuration requests: the wireless interface requests and the generic
// configuration records, with the super-user's and an ordinary user's view of the keys.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>

#include "wlan_world.h"
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/cred.h"
#include "kern/proc.h"
#include "machine/host.h"
#include "machine/standin_print.h"

using namespace vx;
using wlw::Bytes;

namespace {

const uint8_t kMac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};

/* User space at a 32-bit address, as the request records carry them. */
uint8_t *
user_area()
{
	// Mapped once and shared by all the tests, which is why SetUp zeroes it. MAP_32BIT keeps the
	// mapping in the low 2 GB, so its addresses fit the 32-bit fields of the requests. After a
	// failed mapping p stays null and SetUp stops the test.
	static uint8_t *p;
	if (p == nullptr) {
		void *m = mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
		p = m == MAP_FAILED ? nullptr : static_cast<uint8_t *>(m);
	}
	return p;
}
// Only for pointers into user_area(): the cast drops the upper 32 bits, which a stack or heap
// address may need.
uint32_t uaddr(const void *p) { return (uint32_t)(uintptr_t)p; }

// Each test gets a fresh interface, while the user area, the current process and the super-user
// switch are global and have to be reset around it. The configuration record sits at the start of
// the user area; other buffers go at offset 2048 and beyond, clear of its 1024-byte value area.
struct Ioctl : ::testing::Test {
	test_wlan tw;
	ieee80211com *ic = &tw.tw_ic;
	struct ifnet *ifp = ic_ifp(ic);
	struct proc user{};
	struct pcred cred{};
	uint8_t *u = user_area();
	wlan_config_record *urec = reinterpret_cast<wlan_config_record *>(user_area());
	void SetUp() override
	{
		ASSERT_NE(u, nullptr);
		wlw::start();
		test_wlan_attach(&tw, "wlan0", kMac, C_WEP | C_IBSS | C_HOSTAP | C_PMGT, TW_BAND_11B, 0);
		user.p_cred = &cred;
		vxhost::set_superuser(true);
		std::memset(u, 0, 1 << 16);
	}
	void TearDown() override
	{
		// The process is a member of this fixture, so the global pointer must not outlive it. The
		// super-user right is restored for the next test, and the state returns to INIT before the
		// detach.
		vxhost::current_proc = nullptr;
		vxhost::set_superuser(true);
		ic->state = S_INIT;
		test_wlan_detach(&tw);
	}
	void as_user(bool super)
	{
		vxhost::current_proc = &user;
		vxhost::set_superuser(super);
	}
	// Builds a record in the user area, passes its address in an if_request, and leaves the answer
	// in urec for the caller. The length counts 16-bit words including the id but not itself:
	// three values give 4, and a get sends 1. A length argument of 0 or more overrides this, to
	// claim a size the values do not have.
	int cfg(u_long cmd, uint16_t rid, std::initializer_list<uint16_t> words, int length = -1)
	{
		std::memset(urec, 0, sizeof(*urec));
		urec->record_id = rid;
		int i = 0;
		for (uint16_t w : words)
			urec->value[i++] = w;
		urec->length = (uint16_t)(length >= 0 ? length : i + 1);
		if_request ifr{};
		ifr.ifr_u.ifru_value = (int32_t)uaddr(urec);
		return ieee80211_ioctl(ifp, cmd, &ifr);
	}
	int set(uint16_t rid, std::initializer_list<uint16_t> w, int length = -1) { return cfg(SIOCSIFGENERIC, rid, w, length); }
	int get(uint16_t rid) { return cfg(SIOCGIFGENERIC, rid, {}); }
	// Puts the interface in RUN by plain assignment, without a state transition.
	void run_on(int chan)
	{
		ic->state = S_RUN;
		ic->bss_node->channel = &ic->channel_table[chan];
	}
};

TEST_F(Ioctl, SetChannel)
{
	wlan_chan_req r{};
	// 0xffff stands for any channel. In RUN on channel 1, any and 1 are already satisfied and give
	// 0, while 6 is a change and gives ENETRESET. 300 is out of range, 20 is not available in this
	// band, and 0 is no channel.
	struct Row { int state; uint16_t chan; int error; } rows[] = {
		{S_INIT, 6, ENETRESET}, {S_SCAN, 0xffff, ENETRESET}, {S_RUN, 0xffff, 0}, {S_RUN, 1, 0},
		{S_RUN, 6, ENETRESET}, {S_RUN, 300, EINVAL}, {S_RUN, 20, EINVAL}, {S_RUN, 0, EINVAL},
	};
	for (const auto &row : rows) {
		run_on(1);
		// run_on() has just set RUN, so the row's state must be stored after it. Resetting
		// desired_channel keeps the rows independent.
		ic->state = row.state;
		ic->desired_channel = any_channel;
		r.i_channel = row.chan;
		EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_80211_SET_CHANNEL, &r), row.error) << row.state << " " << row.chan;
	}
	/* In RUN the answer is the BSS node's channel; before, the one configured. */
	r.i_channel = 6;
	ieee80211_ioctl(ifp, IFIOC_80211_SET_CHANNEL, &r);
	ic->state = S_SCAN;
	ASSERT_EQ(ieee80211_ioctl(ifp, SIOCG80211CHANNEL, &r), 0);
	EXPECT_EQ(r.i_channel, 6);
	run_on(1);
	ASSERT_EQ(ieee80211_ioctl(ifp, SIOCG80211CHANNEL, &r), 0);
	EXPECT_EQ(r.i_channel, 1);
}

TEST_F(Ioctl, WepKeysRequest)
{
	auto *k1 = u + 2048, *k2 = u + 2100;
	std::memcpy(k1, "12345", 5);
	std::memcpy(k2, "abcdefghijklm", 13);
	wlan_wepkey_req r{};
	r.i_wepon = 1;
	r.i_wepdefkey = 2;
	r.i_key[0] = {5, uaddr(k1)};
	r.i_key[1] = {13, uaddr(k2)};
	r.i_key[3] = {3, uaddr(k1)};
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_80211_SET_KEY, &r), EINVAL);
	// The 3-byte key in slot 3 fails the whole request: slot 0, valid and earlier in the list, was
	// not stored either.
	EXPECT_EQ(ic->wep_keys[0].length, 0);
	EXPECT_EQ(ic->flags & F_WEPON, 0u);
	r.i_key[3] = {0, 0};
	ASSERT_EQ(ieee80211_ioctl(ifp, IFIOC_80211_SET_KEY, &r), ENETRESET);
	// The request numbers keys from 1 and the state from 0, so 2 becomes slot 1 and is read back
	// as 2 below.
	EXPECT_EQ(ic->wep_tx_key, 1);
	EXPECT_EQ(ic->flags & F_WEPON, F_WEPON);
	EXPECT_EQ(Bytes(ic->wep_keys[1].material, ic->wep_keys[1].material + 13), Bytes(k2, k2 + 13));
	/* A transmit key naming an empty slot: refused with WEP on, WEP off otherwise. */
	r.i_wepdefkey = 3;
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_80211_SET_KEY, &r), EINVAL);
	r.i_wepon = 0;
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_80211_SET_KEY, &r), ENETRESET);
	EXPECT_EQ(ic->flags & F_WEPON, 0u);
	/* Reading keys back: the super-user only. */
	wlan_wepkey_req g{};
	uint8_t *out = u + 4096;
	g.i_key[1] = {0, uaddr(out)};
	as_user(false);
	EXPECT_EQ(ieee80211_ioctl(ifp, SIOCG80211NWKEY, &g), EPERM);
	EXPECT_EQ(out[0], 0);
	as_user(true);
	ASSERT_EQ(ieee80211_ioctl(ifp, SIOCG80211NWKEY, &g), 0);
	EXPECT_EQ(g.i_key[1].i_keylen, 13);
	EXPECT_EQ(Bytes(out, out + 13), Bytes(k2, k2 + 13));
	EXPECT_EQ(g.i_wepdefkey, 2);
	/* Without pointers the request only reports the state, to anyone. */
	as_user(false);
	wlan_wepkey_req n{};
	EXPECT_EQ(ieee80211_ioctl(ifp, SIOCG80211NWKEY, &n), 0);
}

TEST_F(Ioctl, KeyRecord)
{
	/* A key list record: {length, 14 bytes} per slot. */
	auto keyrec = [&](std::initializer_list<uint16_t> lens) {
		// Each of the four slots takes 8 words, so slot i starts at word 8 * i: slot 3 at 24. Two
		// more words make 34, or 68 bytes, and the id makes the length 35.
		std::vector<uint16_t> w(34, 0);
		int i = 0;
		for (uint16_t l : lens) {
			w[8 * i] = l;
			for (int b = 0; b < 7; b++)
				w[8 * i + 1 + b] = (uint16_t)(0x4141 + i);
			i++;
		}
		std::memset(urec, 0, sizeof(*urec));
		urec->length = 35;
		urec->record_id = 0xfcb0;
		std::memcpy(urec->value, w.data(), 68);
		if_request ifr{};
		ifr.ifr_u.ifru_value = (int32_t)uaddr(urec);
		return ieee80211_ioctl(ifp, SIOCSIFGENERIC, &ifr);
	};
	EXPECT_EQ(keyrec({5, 13, 0, 15}), EINVAL);	/* over 14: would read the next slot */
	// A length of 0 is accepted for an empty slot, but 4 is too short for a key.
	EXPECT_EQ(keyrec({5, 13, 0, 4}), EINVAL);
	ASSERT_EQ(keyrec({5, 13, 0, 14}), ENETRESET);
	EXPECT_EQ(ic->wep_keys[3].length, 14);
	EXPECT_EQ(ic->wep_keys[0].material[0], 0x41);
	ASSERT_EQ(get(0xfcb0), 0);
	EXPECT_EQ(urec->length, 34);
	EXPECT_EQ(urec->value[0], 5);
	EXPECT_EQ(urec->value[8], 13);
	EXPECT_EQ(urec->value[24], 14);
	/* Anyone else: success, and the first 68 bytes zeroed. */
	as_user(false);
	ASSERT_EQ(get(0xfcb0), 0);
	EXPECT_EQ(urec->length, 1);
	// The request carried 0xfcb0 here, so a zero shows that the reply was written over it.
	EXPECT_EQ(urec->record_id, 0);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(urec->value[i], 0) << i;
	as_user(true);
	/* A 16-byte key (set through the key request) does not fit the record. */
	ic->wep_keys[2].length = 16;
	EXPECT_EQ(get(0xfcb0), EINVAL);
	/* Setting the generic records needs the super-user. */
	as_user(false);
	EXPECT_EQ(set(0xfcb1, {1}), EPERM);
}

TEST_F(Ioctl, GenericGets)
{
	// Each answer's length is its word count plus one for the id, so an empty list means success
	// with a length of 1. Bytes are packed low first: the address 00 0a 0b 0c 0d 0e reads 0x0a00,
	// 0x0c0b, 0x0e0d.
	struct Row { uint16_t rid; std::vector<uint16_t> want; } rows[] = {
		{0xfc00, {1}}, {0xfc06, {1}}, {0xfc07, {2312}}, {0xfc0c, {100}}, {0xfc20, {0}},
		{0xfc25, {0}}, {0xfc2a, {1}}, {0xfc82, {2346}}, {0xfc83, {2312}}, {0xfc84, {0}},
		{0xfd4f, {1}}, {0xfc03, {1}}, {0xfcb1, {0}},
		{0xfc01, {0x0a00, 0x0c0b, 0x0e0d}},
		{0xfd10, {0x3fff}},	/* channels 1-14 as bits 0-13 */
		{0xfd42, {0, 0, 0}}, {0xfd41, {0}}, {0x0100, {}}, {0xfd20, {}},
	};
	for (const auto &r : rows) {
		ASSERT_EQ(get(r.rid), 0) << std::hex << r.rid;
		EXPECT_EQ(urec->length, r.want.size() + 1) << std::hex << r.rid;
		EXPECT_EQ(std::vector<uint16_t>(urec->value, urec->value + r.want.size()), r.want) << std::hex << r.rid;
	}
	// 0x0600 can be set but not read; 0x1234 is not a known id.
	EXPECT_EQ(get(0x0600), EINVAL);
	EXPECT_EQ(get(0x1234), EINVAL);
	/* The host name: its length, then the name. */
	ASSERT_EQ(get(0xfc0e), 0);
	EXPECT_EQ(urec->value[0], std::strlen(hostname));
	EXPECT_EQ(std::string(reinterpret_cast<char *>(&urec->value[1])), std::string(hostname));
}

TEST_F(Ioctl, GenericSets)
{
	// The rows run in order on one interface and build on each other: 0xfc00 set to 6 gives
	// ENETRESET, and 0 when repeated. EPERM marks records that even the super-user cannot set,
	// EINVAL a bad value, a bad length or an unknown id.
	struct Row { uint16_t rid; std::vector<uint16_t> w; int error; } rows[] = {
		{0xfc07, {1500}, EINVAL}, {0xfc07, {2312}, ENETRESET}, {0xfc06, {1}, 0}, {0xfc06, {2}, EINVAL},
		{0xfc25, {0}, 0}, {0xfc25, {1}, EINVAL}, {0xfc00, {6}, ENETRESET}, {0xfc00, {6}, 0},
		{0xfc00, {5}, EINVAL}, {0xfc00, {3}, EINVAL}, {0xfc00, {1}, ENETRESET}, {0xfc00, {1, 2}, EINVAL},
		{0xfc09, {1}, ENETRESET}, {0xfc09, {1}, 0}, {0xfc0c, {200}, ENETRESET}, {0xfc09, {0}, ENETRESET},
		{0xfc20, {1}, ENETRESET}, {0xfc82, {512}, ENETRESET}, {0xfc83, {100}, ENETRESET},
		{0xfcb1, {3}, 0}, {0xfcb1, {4}, EINVAL}, {0xfc03, {6}, 0}, {0xfc03, {20}, EINVAL},
		{0xfc84, {11}, ENETRESET}, {0xfc84, {27}, EINVAL}, {0xfc84, {0}, 0},
		{0xfc81, {1}, 0}, {0xfc81, {0}, 0}, {0xfc85, {1}, ENETRESET},
		{0xfd41, {0}, EPERM}, {0xfc0e, {0}, EPERM}, {0xfdc1, {0}, EPERM}, {0x4321, {0}, EINVAL},
	};
	for (const auto &r : rows) {
		std::initializer_list<uint16_t> il = {};
		std::memset(urec, 0, sizeof(*urec));
		urec->record_id = r.rid;
		std::memcpy(urec->value, r.w.data(), r.w.size() * 2);
		urec->length = (uint16_t)(r.w.size() + 1);
		if_request ifr{};
		ifr.ifr_u.ifru_value = (int32_t)uaddr(urec);
		(void)il;
		EXPECT_EQ(ieee80211_ioctl(ifp, SIOCSIFGENERIC, &ifr), r.error) << std::hex << r.rid << " " << (r.w.empty() ? -1 : r.w[0]);
	}
	// The refused values left no trace: the key index is 3 and not 4, the IBSS channel 6 and not
	// 20.
	EXPECT_EQ(ic->rts_threshold, 100);
	EXPECT_EQ(ic->frag_threshold, 512);
	EXPECT_EQ(ic->wep_tx_key, 3);
	EXPECT_EQ(ic->ibss_channel, &ic->channel_table[6]);
	EXPECT_EQ(ic->listen_interval, 200);
	EXPECT_EQ(ic->fixed_rate, -1);
	/* The name: L is the name's byte length, as the get answers it. */
	EXPECT_EQ(set(0xfc02, {4, 0x6261, 0x6463}), ENETRESET);
	EXPECT_EQ(ic->desired_ssid_len, 4);
	EXPECT_EQ(Bytes(ic->desired_ssid, ic->desired_ssid + 4), (Bytes{'a', 'b', 'c', 'd'}));
	ASSERT_EQ(get(0xfc02), 0);
	EXPECT_EQ(urec->value[0], 4);
	EXPECT_EQ(urec->value[1], 0x6261);
	// Five bytes do not fit in the two words given, which hold four. In the next case a length of
	// 18 leaves 17 words, one for the count and 16 for the name, so 33 bytes exceed those 32.
	EXPECT_EQ(set(0xfc02, {5, 0x6261, 0x6463}), ENOSPC);
	EXPECT_EQ(set(0xfc02, {33}, 18), ENOSPC);
	/* A record whose length claims more than its 1024-byte value area. */
	EXPECT_EQ(set(0xfd10, {1}, 514), EINVAL);
	// Without the id, 514 claims 513 words, or 1026 bytes, just over the limit; 0xffff claims more
	// than the whole user area.
	EXPECT_EQ(set(0xfc02, {4}, 0xffff), EINVAL);
}

TEST_F(Ioctl, ChannelBits)
{
	/* Channels 1 and 2 only (bits 0 and 1 on a direct-sequence PHY). */
	EXPECT_EQ(set(0xfd10, {0x0003}), ENETRESET);
	// Bit n is channel n + 1 here, and channels not named become inactive, so 0x0003 drops channel
	// 3.
	EXPECT_TRUE(chan_isset(ic->channels_active, 1));
	EXPECT_TRUE(chan_isset(ic->channels_active, 2));
	EXPECT_FALSE(chan_isset(ic->channels_active, 3));
	/* A channel the hardware lacks: refused, nothing changed. */
	EXPECT_EQ(set(0xfd10, {0x0000, 0x0001}), EPERM);	/* bit 16: channel 17 */
	EXPECT_FALSE(chan_isset(ic->channels_active, 3));
	EXPECT_TRUE(chan_isset(ic->channels_active, 1));
	/* An available but inactive channel is taken again. */
	EXPECT_EQ(set(0xfd10, {0x0006}), ENETRESET);
	// 0x0006 names channels 2 and 3. Channel 3 can return because the request is checked against
	// the available channels, which the earlier set did not shrink.
	EXPECT_TRUE(chan_isset(ic->channels_active, 3));
	EXPECT_FALSE(chan_isset(ic->channels_active, 1));
	/* Bits past channel 255 are ignored. */
	std::vector<uint16_t> w(20, 0);
	w[0] = 0x0001;
	w[15] = 0x8000;	/* bit 255: channel 256 */
	std::memset(urec, 0, sizeof(*urec));
	urec->record_id = 0xfd10;
	urec->length = 21;
	std::memcpy(urec->value, w.data(), 40);
	if_request ifr{};
	ifr.ifr_u.ifru_value = (int32_t)uaddr(urec);
	EXPECT_EQ(ieee80211_ioctl(ifp, SIOCSIFGENERIC, &ifr), ENETRESET);
	EXPECT_TRUE(chan_isset(ic->channels_active, 1));
	/* 0x0600 skips inactive channels and starts a scan. */
	ifp->if_status_flags |= IFFL_UP;
	// Only channel 1 is active by now, so the bit for channel 2 is skipped and the request still
	// succeeds.
	EXPECT_EQ(set(0x0600, {0x0003, 0}), 0);
	EXPECT_EQ(ic->state, S_SCAN);
	test_wlan_free_sent(&tw);
}

TEST_F(Ioctl, AccessPointList)
{
	// Twenty nodes are more than a record holds: 4 bytes of count and 13 entries of 76 make 992
	// bytes, and a 14th would make 1068, over 1024.
	for (int i = 0; i < 20; i++) {
		const uint8_t a[6] = {0, 0x50, 0, 0, 0, (uint8_t)i};
		ieee80211_node *ni = ieee80211_alloc_node(ic, a);
		std::memcpy(ni->bssid, a, 6);
		ni->channel = &ic->channel_table[1 + i % 11];
		ni->rssi = (uint8_t)(30 + i);
		ni->capability_info = 0x11;
		ni->beacon_interval = 100;
		ni->rates.count = 3;
		ni->rates.rates[0] = 0x82;
		ni->rates.rates[1] = 0x84;
		ni->rates.rates[2] = 0x16;
		ni->ssid_len = 3;
		std::memcpy(ni->ssid, "net", 3);
	}
	ASSERT_EQ(get(0x0700), 0);
	const uint8_t *v = reinterpret_cast<const uint8_t *>(urec->value);
	uint32_t n;
	std::memcpy(&n, v, 4);
	EXPECT_EQ(n, 13u);
	EXPECT_EQ(urec->length, (4 + 13 * 76) / 2 + 1);
	const uint8_t *e = v + 4 + 76 * 2;	/* the third entry */
	uint32_t w[6];
	std::memcpy(&w[0], e + 12, 4);
	std::memcpy(&w[1], e + 16, 4);
	std::memcpy(&w[2], e + 28, 4);
	std::memcpy(&w[3], e + 64, 4);
	std::memcpy(&w[4], e + 68, 4);
	std::memcpy(&w[5], e + 72, 4);
	// The BSSID starts at byte 4 of the entry, so byte 9 is its last, which holds the node's index
	// 2. The same index gives channel 1 + 2 = 3 and rssi 30 + 2 = 32.
	EXPECT_EQ(e[9], 2);
	EXPECT_EQ(std::vector<uint32_t>(w, w + 6), (std::vector<uint32_t>{3, 32, 3, 0x11, 100, 4 * 5}));
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(e + 32), 3), "net");
	/* Busy while an active scan runs. */
	ic->flags |= F_ASCAN;
	EXPECT_EQ(get(0x0700), EINPROGRESS);
	ic->flags &= ~F_ASCAN;
}

TEST_F(Ioctl, OtherRequests)
{
	/* Network name through its 33-byte record. */
	uint8_t *nw = u + 8192;
	// One length byte, then up to 32 bytes of name. 33 is refused below and the stored name stays,
	// as the read shows with 10.
	nw[0] = 10;
	std::memcpy(nw + 1, "vorlix-net", 10);
	if_request ifr{};
	ifr.ifr_u.ifru_value = (int32_t)uaddr(nw);
	EXPECT_EQ(ieee80211_ioctl(ifp, SIOCS80211NWID, &ifr), ENETRESET);
	EXPECT_EQ(ic->desired_ssid_len, 10);
	nw[0] = 33;
	EXPECT_EQ(ieee80211_ioctl(ifp, SIOCS80211NWID, &ifr), EINVAL);
	std::memset(nw, 0, 33);
	EXPECT_EQ(ieee80211_ioctl(ifp, SIOCG80211NWID, &ifr), 0);
	EXPECT_EQ(nw[0], 10);
	/* Statistics, and their zeroing variant. */
	ic->stats.rx_duplicate = 7;
	// The last of the 41 counters, set so that the check of st[40] covers the copy to its end.
	ic->stats.crypto_no_memory = 9;
	EXPECT_EQ(ieee80211_ioctl(ifp, SIOCG80211ZSTATS, &ifr), 0);
	uint32_t st[41];
	std::memcpy(st, nw, sizeof(st));
	EXPECT_EQ(st[3], 7u);
	EXPECT_EQ(st[40], 9u);
	EXPECT_EQ(ic->stats.rx_duplicate, 0u);
	/* Power: needs the capability, 52 when the flag changed. */
	wlan_power_req p{};
	p.i_enabled = 1;
	p.i_maxsleep = 300;
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_80211_SET_POWER, &p), ENETRESET);
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_80211_SET_POWER, &p), 0);
	EXPECT_EQ(ic->listen_interval, 300);
	/* BSSID: set, then read back before association. */
	wlan_bssid_req b{};
	std::memcpy(b.i_bssid, "\x00\x01\x02\x03\x04\x05", 6);
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_80211_SET_BSSID, &b), ENETRESET);
	EXPECT_EQ(ic->flags & F_DESBSSID, F_DESBSSID);
	std::memset(b.i_bssid, 0, 6);
	EXPECT_EQ(ieee80211_ioctl(ifp, SIOCG80211BSSID, &b), 0);
	EXPECT_EQ(b.i_bssid[5], 5);
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_80211_SET_BSSID, &b), ENETRESET);
	std::memset(b.i_bssid, 0, 6);
	// An all-zero address withdraws the wish for a particular BSSID and clears the flag.
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_80211_SET_BSSID, &b), ENETRESET);
	EXPECT_EQ(ic->flags & F_DESBSSID, 0u);
	/* MTU bounds. */
	if_request m{};
	// For the MTU the field carries the number itself, not an address. 2290 is the largest
	// accepted, and 31 is too small.
	m.ifr_u.ifru_value = 31;
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_SET_MTU, &m), EINVAL);
	m.ifr_u.ifru_value = 2290;
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_SET_MTU, &m), 0);
	EXPECT_EQ(ifp->if_stats.ifs_mtu, 2290u);
	m.ifr_u.ifru_value = 2291;
	EXPECT_EQ(ieee80211_ioctl(ifp, IFIOC_SET_MTU, &m), EINVAL);
}

} // namespace

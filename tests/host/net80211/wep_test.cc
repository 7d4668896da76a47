// WEP: the CRC, the initialisation-vector rule, the round trip over split chains, the
// integrity failure, and the frames WEP must refuse.
#include <gtest/gtest.h>

#include <cstring>

#include <zlib.h>

#include "wlan_world.h"
#include "kern/systm.h"

using namespace vx;
using wlw::Bytes;

namespace {

const uint8_t kMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t kAp[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

struct Wep : ::testing::Test {
	test_wlan tw;
	ieee80211com *ic = &tw.tw_ic;
	struct ifnet *ifp = ic_ifp(ic);
	void SetUp() override
	{
		wlw::start();
		test_wlan_attach(&tw, "wlan0", kMac, C_WEP | C_IBSS | C_HOSTAP, TW_BAND_11B, 0);
		setkey(0, Bytes{0x01, 0x02, 0x03, 0x04, 0x05});
	}
	void TearDown() override { test_wlan_detach(&tw); }
	void setkey(int slot, const Bytes &k)
	{
		ic->wep_keys[slot].length = (int)k.size();
		std::memcpy(ic->wep_keys[slot].material, k.data(), k.size());
	}
	Bytes frame(size_t payload)
	{
		Bytes f = wlw::header(0x08, 0x01, kAp, kMac, kAp, 7);
		for (size_t i = 0; i < payload; i++)
			f.push_back((uint8_t)(i * 7 + 3));
		return f;
	}
};

TEST(WepCrc, PublishedCheckValue)
{
	wep_crc_table_init();
	const char *s = "123456789";
	EXPECT_EQ(~wep_crc_update(~0u, reinterpret_cast<const uint8_t *>(s), 9), 0xcbf43926u);
	/* And against zlib over every byte value. */
	uint8_t all[256];
	for (int i = 0; i < 256; i++)
		all[i] = (uint8_t)i;
	EXPECT_EQ(~wep_crc_update(~0u, all, 256), (uint32_t)crc32(0, all, 256));
}

TEST_F(Wep, InitialisationVectorRule)
{
	/* {wep_iv before, bytes sent, wep_iv after} */
	struct Row { uint32_t iv; uint8_t sent[3]; uint32_t next; } rows[] = {
		{0x03ff00, {0x00, 0x00, 0x04}, 0x040001},
		{0x02ff00, {0x00, 0xff, 0x02}, 0x02ff01},
		{0x07ff42, {0x42, 0x00, 0x08}, 0x080043},
		{0x08ff00, {0x00, 0xff, 0x08}, 0x08ff01},
		{0x123456, {0x56, 0x34, 0x12}, 0x123457},
	};
	for (const auto &r : rows) {
		ic->wep_iv = r.iv;
		ic->wep_tx_key = 0;
		mbuf *m = ieee80211_wep_crypt(ifp, wlw::packet(frame(10)), 1);
		ASSERT_NE(m, nullptr);
		Bytes out = wlw::bytes(m);
		m_freem(m);
		EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 27), Bytes(r.sent, r.sent + 3)) << std::hex << r.iv;
		EXPECT_EQ(ic->wep_iv, r.next) << std::hex << r.iv;
	}
}

TEST_F(Wep, RoundTripOverSplitChains)
{
	ic->wep_tx_key = 2;
	setkey(2, Bytes(13, 0x5a));
	const Bytes plain = frame(1500);
	for (const auto &split : std::vector<std::vector<int>>{{}, {24, 1, 100, 7}, {30, 200, 200}, {1}}) {
		mbuf *m = ieee80211_wep_crypt(ifp, wlw::packet(plain, split), 1);
		ASSERT_NE(m, nullptr);
		Bytes enc = wlw::bytes(m);
		ASSERT_EQ(enc.size(), plain.size() + 8);
		EXPECT_EQ(enc[1] & FC1_WEP, FC1_WEP);
		EXPECT_EQ(enc[27], 2 << 6);
		EXPECT_NE(Bytes(enc.begin() + 28, enc.begin() + 60), Bytes(plain.begin() + 24, plain.begin() + 56));
		/* Decrypt a copy split differently. */
		mbuf *d = ieee80211_wep_crypt(ifp, wlw::packet(enc, {25, 3, 999}), 0);
		m_freem(m);
		ASSERT_NE(d, nullptr);
		Bytes back = wlw::bytes(d);
		m_freem(d);
		Bytes expect = plain;
		EXPECT_EQ(back, expect);
	}
	EXPECT_EQ(ic->stats.rx_icv_failed, 0u);
}

TEST_F(Wep, IntegrityFailureCountedOnce)
{
	mbuf *m = ieee80211_wep_crypt(ifp, wlw::packet(frame(64)), 1);
	ASSERT_NE(m, nullptr);
	Bytes enc = wlw::bytes(m);
	m_freem(m);
	enc[40] ^= 0x01;
	EXPECT_EQ(ieee80211_wep_crypt(ifp, wlw::packet(enc), 0), nullptr);
	EXPECT_EQ(ic->stats.rx_icv_failed, 1u);
	/* Through the receive path: one ICV failure, one WEP failure, one input error. */
	ic->op_mode = OPMODE_IBSS;
	ic->flags |= F_WEPON;
	ic->state = S_RUN;
	std::memcpy(ic->bss_node->bssid, kAp, 6);
	Bytes hdr = wlw::header(0x08, 0x40, kMac, kAp, kAp, 9);
	std::copy(hdr.begin(), hdr.end(), enc.begin());
	test_wlan_receive(&tw, wlw::packet(enc), 10, 0);
	EXPECT_EQ(ic->stats.rx_icv_failed, 2u);
	EXPECT_EQ(ic->stats.rx_wep_failed, 1u);
	EXPECT_EQ(ifp->if_stats.ifs_in_errors, 1u);
}

TEST_F(Wep, RefusedFrames)
{
	/* Shorter than header, IV and ICV (32 bytes): no decryption, no read past the end. */
	for (size_t len : {24, 28, 31}) {
		Bytes f = frame(len - 24);
		f[1] |= FC1_WEP;
		EXPECT_EQ(ieee80211_wep_crypt(ifp, wlw::packet(f), 0), nullptr) << len;
	}
	/* A 32-byte frame is an empty payload: its ICV is checked. */
	mbuf *m = ieee80211_wep_crypt(ifp, wlw::packet(frame(0)), 1);
	ASSERT_NE(m, nullptr);
	mbuf *d = ieee80211_wep_crypt(ifp, m, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->m_pkthdr.len, 24);
	m_freem(d);
	/* An empty slot is never used: no frame goes out under the public 3-byte key. */
	ic->wep_tx_key = 1;
	EXPECT_EQ(ieee80211_wep_crypt(ifp, wlw::packet(frame(20)), 1), nullptr);
	Bytes in = frame(20);
	in[27] = 3 << 6;
	EXPECT_EQ(ieee80211_wep_crypt(ifp, wlw::packet(in), 0), nullptr);
}

} // namespace

// 802.11's costs on the board, in simulated instructions: ieee80211_wep_crypt on a
// 1500-byte payload each way, and ieee80211_input from a station's received data frame
// to if_op_input. Over the test 802.11 driver (tests/common/testwlan.cc), in RUN.
#include "bench_counter.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "machine/intr.h"
#include "net80211/ieee80211_var.h"
#include "testwlan.h"

namespace {

// Each cost is the lowest of these rounds, and the delivery check at the end expects exactly this
// many frames.
constexpr int kRounds = 16;
constexpr int kPayload = 1500;
const uint8_t kMac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
const uint8_t kAp[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

struct test_wlan g_tw;
int g_delivered;

// Takes the place of the interface's input routine, so it owns the mbuf and must free it. The
// count proves that frames got this far.
void
count_input(struct ifnet *, struct mbuf *m)
{
	g_delivered++;
	m_freem(m);
}

/* A data frame from the access point: header, LLC/SNAP, then payload bytes. */
struct mbuf *
frame(uint8_t fc1, uint16_t seq)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		panic("bench: no mbuf");
	m_clget(m, M_DONTWAIT);
	// m_clget returns nothing to test here, so the flag tells whether the cluster was attached.
	if ((m->m_flags & MB_EXTERNAL) == 0)
		panic("bench: no cluster");
	uint8_t *p = reinterpret_cast<uint8_t *>(m->m_data);
	const int len = WLAN_HDR_LEN + kPayload;
	memset(p, 0x5a, (size_t)len);
	p[0] = 0x08;
	p[1] = fc1;
	p[2] = p[3] = 0;
	memcpy(p + 4, kMac, 6);
	memcpy(p + 10, kAp, 6);
	memcpy(p + 16, kAp, 6);
	// Sequence control is little-endian with the fragment number in the low four bits: seq 100
	// gives 0x40, 0x06, fragment 0.
	p[22] = (uint8_t)(seq << 4);
	p[23] = (uint8_t)(seq >> 4);
	static const uint8_t snap[8] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
	// The eight LLC/SNAP bytes overwrite the start of the payload, so they count towards kPayload.
	memcpy(p + WLAN_HDR_LEN, snap, sizeof(snap));
	m->m_len = m->m_pkthdr.len = len;
	return m;
}

} // namespace

void
bench_wlan(void)
{
	test_wlan_attach(&g_tw, "wlan0", kMac, C_WEP, TW_BAND_11B, 0);
	struct ieee80211com *ic = &g_tw.tw_ic;
	struct ifnet *ifp = ic_ifp(ic);
	ifp->if_op_input = count_input;
	ic->wep_keys[0].length = 13;
	memset(ic->wep_keys[0].material, 0x42, 13);
	ic->wep_tx_key = 0;
	/* Associated with kAp. */
	ic->op_mode = OPMODE_STA;
	ic->state = S_RUN;
	memcpy(ic->bss_node->bssid, kAp, 6);
	memcpy(ic->bss_node->mac_address, kAp, 6);
	ic->bss_node->channel = &ic->channel_table[1];

	// Starting at the largest value lets the first round replace it.
	uint32_t enc = ~0u, dec = ~0u, in = ~0u;
	for (int r = 0; r < kRounds; r++) {
		struct mbuf *m = frame(0x02, (uint16_t)r);
		int s = splnet();
		uint32_t t0 = insns();
		// The result replaces m, since the old pointer may no longer be valid. Decryption below
		// works on this output, so the order is fixed.
		m = ieee80211_wep_crypt(ifp, m, 1);
		uint32_t t1 = insns();
		if (m == nullptr)
			panic("bench: WEP encryption failed");
		if (t1 - t0 < enc)
			enc = t1 - t0;
		t0 = insns();
		m = ieee80211_wep_crypt(ifp, m, 0);
		t1 = insns();
		splx(s);
		if (m == nullptr)
			panic("bench: WEP decryption failed");
		if (t1 - t0 < dec)
			dec = t1 - t0;
		m_freem(m);

		m = frame(0x02, (uint16_t)(100 + r));
		struct wlan_frame wh;
		// The header is copied out because the node lookup wants an aligned struct, and
		// ieee80211_input takes the mbuf over.
		memcpy(&wh, m->m_data, sizeof(wh));
		s = splnet();
		struct ieee80211_node *ni = ieee80211_find_rxnode(ic, &wh);
		t0 = insns();
		ieee80211_input(ifp, m, ni, 40, 0);
		t1 = insns();
		ieee80211_release_node(ic, ni);
		splx(s);
		if (t1 - t0 < in)
			in = t1 - t0;
	}
	// A frame dropped early would look cheap, so the input figure counts only if all 16 arrived.
	if (g_delivered != kRounds)
		panic("bench: %d of %d 802.11 frames delivered", g_delivered, kRounds);
	printf("bench: wep_encrypt_1500 %u\n", (unsigned)enc);
	printf("bench: wep_decrypt_1500 %u\n", (unsigned)dec);
	printf("bench: wlan_input_data %u\n", (unsigned)in);
	ic->state = S_INIT;
}

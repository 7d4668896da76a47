// 802.11 state machine and helpers: rate negotiation, airtime, the printers, the
// transitions with their frames and link messages.
#include <gtest/gtest.h>

#include <cstring>

#include "wlan_world.h"
#include "kern/systm.h"
#include "kern/errno.h"
#include "machine/host.h"

using namespace vx;
using wlw::Bytes;

namespace {

const uint8_t kMac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
const uint8_t kAp[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kSta[6] = {0x00, 0x66, 0x77, 0x88, 0x99, 0xaa};

// Builds a rate set in the given order. The value-initialised set leaves every slot past count at
// zero, the same state FixRate demands of a negotiated set. Each byte counts units of 500 kbit/s,
// with 0x80 marking a basic rate: 0x82 is 1 Mbit/s basic, 0x16 is 11 Mbit/s non-basic.
rate_set
rates(std::initializer_list<uint8_t> r)
{
	rate_set rs{};
	for (uint8_t x : r)
		rs.rates[rs.count++] = x;
	return rs;
}

// Attaches a fresh interface for each test. Tests often assign ic->state directly to pick a
// starting point, then drive one transition through newstate_hook and look at the frames it left.
struct Proto : ::testing::Test {
	test_wlan tw;
	ieee80211com *ic = &tw.tw_ic;
	void SetUp() override
	{
		wlw::start();
		test_wlan_attach(&tw, "wlan0", kMac, C_HOSTAP | C_IBSS | C_WEP, TW_BAND_11B, 0);
		vxhost::console_clear();
	}
	void TearDown() override
	{
		// Assigned directly, not through newstate_hook: from S_RUN the hook would send leaving
		// frames, as InitFromRunAsStation shows, and nothing here collects them.
		ic->state = S_INIT;
		test_wlan_detach(&tw);
	}
};

// Runs ieee80211_fix_rate over a table of offered sets. On success the result is the chosen rate
// without its basic bit, and tx_rate_index is its place in the set, so 0x96 at index 3 comes back
// as 0x16. A result with 0x80 set means failure and carries the offending rate: 0x98 for a basic
// rate an access point lacks, 0x92 when 0x12 was the last of the foreign rates.
TEST_F(Proto, FixRate)
{
	struct Row {
		const char *what;
		int op_mode, fixed, flags;
		rate_set offered, want;
		int want_ret, want_index;
	} rows[] = {
		{"sorted negotiation keeps the common rates, basic bits from the local set",
		    OPMODE_STA, -1, 0x0f, rates({0x82, 0x84, 0x0b, 0x16, 0x0c}),
		    rates({0x82, 0x84, 0x8b, 0x96}), 0x16, 3},
		{"without delete the foreign rate stays and is skipped",
		    OPMODE_STA, -1, 0x07, rates({0x0c, 0x82}), rates({0x82, 0x0c}), 0x02, 0},
		{"fixed rate: other non-basic rates go", OPMODE_STA, 1, 0x0a,
		    rates({0x02, 0x04, 0x0b}), rates({0x04}), 0x04, 0},
		{"basic rate we lack, as an access point: refused", OPMODE_HOSTAP, -1, 0x0f,
		    rates({0x82, 0x98}), rates({0x82}), 0x98, 0},
		{"basic rate we lack, as a station: just dropped", OPMODE_STA, -1, 0x0f,
		    rates({0x82, 0x98}), rates({0x82}), 0x02, 0},
		{"nothing in common", OPMODE_STA, -1, 0x0f, rates({0x0c, 0x12}), rates({}), 0x92, 0},
		{"sort only", OPMODE_STA, -1, 0x01, rates({0x16, 0x82, 0x0b}),
		    rates({0x82, 0x0b, 0x16}), 0x16, 2},
	};
	// The local set has all four rates basic, which is why row one's offered 0x0b and 0x16 come
	// out as 0x8b and 0x96. Index 1, used by the fixed-rate row, is 2 Mbit/s here and in that
	// row's offered set alike.
	ic->mode_rates[MODE_11B] = rates({0x82, 0x84, 0x8b, 0x96});
	for (const auto &r : rows) {
		ieee80211_node ni{};
		ni.channel = &ic->channel_table[1];
		ni.rates = r.offered;
		ni.tx_rate_index = 0;
		ic->op_mode = r.op_mode;
		ic->fixed_rate = r.fixed;
		EXPECT_EQ(ieee80211_fix_rate(ic, &ni, r.flags), r.want_ret) << r.what;
		EXPECT_EQ(Bytes(ni.rates.rates, ni.rates.rates + ni.rates.count),
		    Bytes(r.want.rates, r.want.rates + r.want.count)) << r.what;
		EXPECT_EQ(ni.tx_rate_index, r.want_index) << r.what;
		// Deleting a rate must leave no residue behind. Row one shrinks from five rates to four,
		// so the fifth slot has to be cleared as well.
		for (int i = ni.rates.count; i < RATE_SIZE; i++)
			EXPECT_EQ(ni.rates.rates[i], 0) << r.what;
	}
	// An empty set has no usable rate and no offending one either, so only the failure bit comes
	// back.
	ieee80211_node empty{};
	empty.channel = &ic->channel_table[1];
	EXPECT_EQ(ieee80211_fix_rate(ic, &empty, 0x0f), 0x80);
	ic->op_mode = OPMODE_STA;
	ic->fixed_rate = -1;
}

// A frame whose first buffer has no room in front gets its 802.11 header in a buffer of
// its own; the packet length must still count the header, or the frame goes out 24 bytes
// short.
TEST_F(Proto, EncapHeaderInItsOwnBufferKeepsTheLength)
{
	ic->op_mode = OPMODE_STA;
	ic->state = S_RUN;
	std::memcpy(ic->bss_node->bssid, kAp, 6);
	std::memcpy(ic->bss_node->mac_address, kAp, 6);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	Bytes eth = wlw::cat({Bytes(kSta, kSta + 6), Bytes(kMac, kMac + 6), {0x08, 0x00}});
	for (int i = 0; i < 64; i++)
		eth.push_back((uint8_t)i);
	/* The Ethernet header at the very start of the buffer: 6 bytes of room after the trim. */
	std::memcpy(m->m_data, eth.data(), eth.size());
	// Both lengths must agree with the data: m_len covers this buffer, m_pkthdr.len the whole
	// packet. Trimming 14 bytes of Ethernet header and prepending 8 of LLC/SNAP leaves the 6 bytes
	// of room, too few for a 24-byte 802.11 header.
	m->m_len = m->m_pkthdr.len = (int)eth.size();
	struct ieee80211_node *ni = nullptr;
	m = ieee80211_encap(ic_ifp(ic), m, &ni);
	ASSERT_NE(m, nullptr);
	const Bytes f = wlw::bytes(m);
	EXPECT_EQ(m->m_pkthdr.len, 24 + 8 + 64);
	ASSERT_EQ(f.size(), 24u + 8 + 64);
	// Payload starts at 24 + 8 = 32 in the result and at 14 in the Ethernet frame.
	EXPECT_EQ(Bytes(f.begin() + 32, f.end()), Bytes(eth.begin() + 14, eth.end()));
	m_freem(m);
	// Encapsulation hands back the node with a reference that the caller must drop.
	ieee80211_release_node(ic, ni);
}

TEST(WlanAirtime, ComputeDuration)
{
	const uint8_t uni[6] = {0, 1, 2, 3, 4, 5}, multi[6] = {1, 0, 0x5e, 0, 0, 1};
	// Durations are in microseconds; len includes the 24-byte header but not the 4-byte FCS. Row
	// one: 1504 bytes * 8 / 11 rounds up to 1094. With a long preamble, 202 is SIFS 10 plus
	// preamble and PLCP header 192, and 56 is a 14-byte CTS or ACK at 2 Mbit/s. So data_duration,
	// the ACK alone, is 202 + 56 = 258, and rts_duration is 258 + 202 + 1094 + 258 = 1812. A short
	// preamble turns 202 into 106.
	struct Row {
		const char *what;
		const uint8_t *a1;
		uint8_t fc0, fc1;
		int len;
		uint32_t flags;
		// frag limits the payload, and each fragment carries its own header and FCS. For 1500
		// bytes the payload is 1476 = 500 + 500 + 476: the first takes 528 * 8 / 11 = 384, the
		// last 504 * 8 / 11, rounded up to 367. npkt stays 0 when the frame is not fragmented.
		int frag, rate;
		int ret, npkt;
		// length_extension resolves an ambiguity at 11 Mbit/s. 29 bytes need 22 microseconds after
		// rounding up, but 22 could also hold 30 bytes, so the bit tells the receiver to count one
		// less.
		frame_airtime first, last;
	} rows[] = {
		{"1500 bytes at 11 Mbit/s, long preamble", uni, 0x08, 0, 1500, 0, 2346, 22, 0, 0,
		    {1812, 258, 1094, 0}, {1812, 258, 1094, 0}},
		{"short preamble", uni, 0x08, 0, 1500, F_SHPREAMBLE, 2346, 22, 0, 0,
		    {1524, 162, 1094, 0}, {1524, 162, 1094, 0}},
		{"WEP adds 8 more bytes", uni, 0x08, 0x40, 1500, F_WEPON, 2346, 22, 0, 0,
		    {202 + 56 + 202 + 1100 + 258, 258, 1100, 0}, {202 + 56 + 202 + 1100 + 258, 258, 1100, 0}},
		{"three fragments", uni, 0x08, 0, 1500, 0, 500, 22, 0, 3,
		    {202 + 56 + 202 + 384 + 258, 258, 384, 0}, {202 + 56 + 202 + 367 + 258, 258, 367, 0}},
		{"two whole fragments", uni, 0x08, 0, 1024, 0, 500, 22, 0, 2,
		    {202 + 56 + 202 + 384 + 258, 258, 384, 0}, {202 + 56 + 202 + 384 + 258, 258, 384, 0}},
		{"multicast: no acknowledgement", multi, 0x08, 0, 100, 0, 2346, 2, 0, 0,
		    {202 + 112 + 202 + 832, 0, 832, 0}, {202 + 112 + 202 + 832, 0, 832, 0}},
		{"a length extension: 464 / 22 leaves 2", uni, 0x08, 0, 25, 0, 2346, 22, 0, 0,
		    {202 + 56 + 202 + 22 + 258, 258, 22, 1}, {202 + 56 + 202 + 22 + 258, 258, 22, 1}},
		{"6 Mbit/s OFDM is not an 802.11b rate", uni, 0x08, 0, 1500, 0, 2346, 12, -1, 0, {}, {}},
	};
	for (const auto &r : rows) {
		Bytes h = wlw::header(r.fc0, r.fc1, r.a1, uni, uni);
		frame_airtime f{}, l{};
		// Starts at -1 so that the check below proves the count is written even when the rate is
		// refused.
		int n = -1;
		ASSERT_EQ(ieee80211_compute_duration(reinterpret_cast<const wlan_frame *>(h.data()), r.len,
		    r.flags, r.frag, r.rate, &f, &l, &n, 0), r.ret) << r.what;
		EXPECT_EQ(n, r.npkt) << r.what;
		if (r.ret != 0)
			continue;
		EXPECT_EQ(f.rts_duration, r.first.rts_duration) << r.what;
		EXPECT_EQ(f.data_duration, r.first.data_duration) << r.what;
		EXPECT_EQ(f.plcp_length, r.first.plcp_length) << r.what;
		EXPECT_EQ(f.length_extension, r.first.length_extension) << r.what;
		EXPECT_EQ(l.rts_duration, r.last.rts_duration) << r.what;
		EXPECT_EQ(l.plcp_length, r.last.plcp_length) << r.what;
	}
}

TEST(WlanPrint, EssidAndDump)
{
	vxhost::console_clear();
	const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
	// An SSID holds at most 32 bytes, so the 40 given are cut after the "5".
	ieee80211_print_essid(reinterpret_cast<const uint8_t *>(forty.data()), 40);
	EXPECT_EQ(vxhost::console(), "\"abcdefghijklmnopqrstuvwxyz012345\"");
	vxhost::console_clear();
	const uint8_t odd[3] = {'a', 'b', 0x01};
	ieee80211_print_essid(odd, 3);
	// One unprintable byte switches the whole name to hexadecimal.
	EXPECT_EQ(vxhost::console(), "0x616201");

	const uint8_t a1[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	const uint8_t a2[6] = {0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb};
	const uint8_t a3[6] = {0xcc, 0xdd, 0xee, 0xff, 0x00, 0x01};
	// 0x42 is from-DS (0x02) plus the WEP bit (0x40). Sequence number 0x123 sits above the four
	// fragment bits as 0x1230, stored low byte first, hence the closing "3012" in the dump.
	Bytes f = wlw::header(0x08, 0x42, a1, a2, a3, 0x123);
	vxhost::console_clear();
	ieee80211_dump_pkt(f.data(), (int)f.size(), 22, 30);
	EXPECT_EQ(vxhost::console(),
	    "FRDS cc:dd:ee:ff:00:01->00:11:22:33:44:55(66:77:88:99:aa:bb) data WEP 11M +30\n"
	    " 0842 0000 0011 2233 4455 6677 8899 aabb ccdd eeff 0001 3012\n");
	Bytes b = wlw::header(0x80, 0x00, a1, a2, a3);
	vxhost::console_clear();
	// Length 0 suppresses the hex dump, and a negative rate or signal strength drops that field.
	ieee80211_dump_pkt(b.data(), 0, -1, -1);
	EXPECT_EQ(vxhost::console(), "NODS 66:77:88:99:aa:bb->00:11:22:33:44:55(cc:dd:ee:ff:00:01) beacon\n");
	Bytes t = wlw::header(0x08, 0x01, a1, a2, a3);
	vxhost::console_clear();
	ieee80211_dump_pkt(t.data(), 0, 4, -1);
	EXPECT_EQ(vxhost::console(), "TODS 66:77:88:99:aa:bb->cc:dd:ee:ff:00:01(00:11:22:33:44:55) data 2M\n");
	Bytes d = wlw::header(0xc4, 0x03, a1, a2, a3);
	// With both DS bits set the source is the fourth address, which follows the 24-byte header and
	// so has to be appended here.
	d.insert(d.end(), kSta, kSta + 6);
	vxhost::console_clear();
	ieee80211_dump_pkt(d.data(), 0, -1, 5);
	EXPECT_EQ(vxhost::console(), "DSDS 00:66:77:88:99:aa->cc:dd:ee:ff:00:01(66:77:88:99:aa:bb->00:11:22:33:44:55) type#4 +5\n");
}

TEST_F(Proto, InitFromRunAsStation)
{
	ieee80211_node *bss = ic->bss_node;
	std::memcpy(bss->mac_address, kAp, 6);
	std::memcpy(bss->bssid, kAp, 6);
	bss->channel = &ic->channel_table[6];
	ASSERT_NE(ieee80211_alloc_node(ic, kSta), nullptr);
	ic->state = S_RUN;
	ic_ifp(ic)->if_stats.ifs_link_state = 2;
	// The transition to S_INIT frees this context and clears the pointer, so it must be a real
	// allocation.
	ic->wep_context = malloc(16, M_DEVBUF, M_WAITOK);
	(*ic->newstate_hook)(ic, S_INIT, -1);
	auto sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 2u);
	// Disassociation has to precede deauthentication, undoing the two steps in reverse. Reasons 8
	// and 3 both say that the sender is leaving.
	EXPECT_EQ(sent[0][0], ST_DISASSOC);
	EXPECT_EQ(Bytes(sent[0].begin() + 24, sent[0].end()), wlw::le16(8));
	EXPECT_EQ(sent[1][0], ST_DEAUTH);
	EXPECT_EQ(Bytes(sent[1].begin() + 24, sent[1].end()), wlw::le16(3));
	EXPECT_EQ(Bytes(sent[1].begin() + 4, sent[1].begin() + 10), Bytes(kAp, kAp + 6));
	EXPECT_EQ(ic->node_first, nullptr);
	// The BSS node is counted although it is not in the node list, so an empty list still gives 1.
	EXPECT_EQ(ic->node_count, 1);
	EXPECT_EQ(ic->wep_context, nullptr);
	EXPECT_EQ(ic->mgmt_queue.ifq_count, 0);
	ASSERT_EQ(wlw::link_msgs().size(), 1u);
	EXPECT_EQ(wlw::link_msgs()[0].link_state, 1);
	/* The bss node's reference count is back where attach left it. */
	EXPECT_EQ(bss->refcount, 1u);
}

TEST_F(Proto, InitFromRunAsAccessPoint)
{
	ic->op_mode = OPMODE_HOSTAP;
	ieee80211_node *a = ieee80211_alloc_node(ic, kSta);
	ieee80211_node *b = ieee80211_alloc_node(ic, kAp);
	// Only this node gets an association identifier; the other keeps zero and is therefore sent no
	// disassociation.
	a->assoc_id = 0xc001;
	ic->state = S_RUN;
	(*ic->newstate_hook)(ic, S_INIT, -1);
	auto sent = wlw::take_all(&tw);
	/* Disassociation for the associated one, then deauthentication for both. */
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[0][0], ST_DISASSOC);
	EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].begin() + 10), Bytes(kSta, kSta + 6));
	EXPECT_EQ(sent[1][0], ST_DEAUTH);
	EXPECT_EQ(sent[2][0], ST_DEAUTH);
	EXPECT_EQ(Bytes(sent[2].begin() + 4, sent[2].begin() + 10), Bytes(kAp, kAp + 6));
	(void)b;
	EXPECT_EQ(ic->node_count, 1);
}

// Steps one interface through several transitions, so each block builds on what the previous one
// left. The hook's last argument is the subtype of the frame that caused the change, or -1 for
// none, and it decides which frame goes out.
TEST_F(Proto, TransitionsWithoutFrames)
{
	/* SCAN from SCAN without an active scan (an access point's passive scan). */
	ic->op_mode = OPMODE_HOSTAP;
	ic->state = S_SCAN;
	ic->bss_node->channel = &ic->channel_table[3];
	(*ic->newstate_hook)(ic, S_SCAN, -1);
	EXPECT_TRUE(wlw::take_all(&tw).empty());
	/* With the flag, a probe request on the channel. */
	ic->op_mode = OPMODE_STA;
	ic->flags |= F_ASCAN;
	(*ic->newstate_hook)(ic, S_SCAN, -1);
	auto sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][0], ST_PROBE_REQ);
	EXPECT_EQ(ic->mgmt_timer, 5);
	ic->flags &= ~F_ASCAN;
	/* AUTH with 0xb0 while in RUN: sequence 2, and still RUN. */
	ic->bss_node->rates = ic->mode_rates[MODE_11B];
	ic->state = S_RUN;
	(*ic->newstate_hook)(ic, S_AUTH, ST_AUTH);
	sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][0], ST_AUTH);
	// The body is algorithm, sequence, status. Sequence 2 answers a peer's request, so our own
	// association is left alone.
	EXPECT_EQ(Bytes(sent[0].begin() + 24, sent[0].end()), wlw::cat({wlw::le16(0), wlw::le16(2), wlw::le16(0)}));
	EXPECT_EQ(ic->state, S_RUN);
	/* AUTH with 0xc0 while in RUN: re-authenticate with sequence 1. */
	(*ic->newstate_hook)(ic, S_AUTH, ST_DEAUTH);
	sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(Bytes(sent[0].begin() + 24, sent[0].end()), wlw::cat({wlw::le16(0), wlw::le16(1), wlw::le16(0)}));
	EXPECT_EQ(ic->state, S_AUTH);
	/* ASSOC from RUN: a reassociation request. */
	ic->state = S_RUN;
	(*ic->newstate_hook)(ic, S_ASSOC, ST_DISASSOC);
	sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][0], ST_REASSOC_REQ);
	/* RUN with a rate index outside the rate set is fatal. */
	ic->bss_node->tx_rate_index = 9;
	ic->state = S_ASSOC;
	std::string msg;
	try {
		(*ic->newstate_hook)(ic, S_RUN, -1);
	} catch (const vxhost::Panic &p) {
		msg = p.what();
	}
	// Without a panic msg stays empty and this check fails.
	EXPECT_NE(msg.find("ieee80211_newstate: bogus xmit rate 9 setup"), std::string::npos) << msg;
}

} // namespace

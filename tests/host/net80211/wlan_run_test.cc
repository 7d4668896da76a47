// Station runs against a scripted access point: scan, authenticate (open and shared key),
// associate, data each way, deauthentication and disassociation, silence; the frames sent
// against a golden list, and the same frames read back by tshark.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "wlan_world.h"
#include "kern/systm.h"
#include "kern/errno.h"
#include "machine/host.h"

using namespace vx;
using wlw::Bytes;

namespace {

const uint8_t kMac[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
const uint8_t kAp[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// This address differs from kAp in its last byte alone, so a BSSID comparison has to cover all six
// bytes to tell the two access points apart.
const uint8_t kAp2[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
const uint8_t kRemote[6] = {0x00, 0xc0, 0xff, 0xee, 0x00, 0x01};
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const Bytes kSsid = {'v', 'o', 'r', 'l', 'i', 'x', '-', 'n', 'e', 't'};
const Bytes kKey = {0x0b, 0xad, 0xc0, 0xde, 0x42};
// The top bit of a rate byte marks a basic rate. The AP sets it on all four rates, while the
// station's own frames are expected to carry 0x82, 0x84, 0x0b, 0x16, so a station that merely
// copied the AP's element would fail the golden list.
const Bytes kApRates = {0x82, 0x84, 0x8b, 0x96};

// Ethernet frames handed up by the interface, in order of arrival. SetUp clears the list, so sizes
// checked in a test count from that test's start.
std::vector<Bytes> g_delivered;
void record_input(struct ifnet *, struct mbuf *m)
{
	// The bytes are copied out first, because the chain is gone after m_freem.
	g_delivered.push_back(wlw::bytes(m));
	m_freem(m);
}

/* One frame as sent: what the golden list says of it. */
struct Golden {
	int subtype;		/* frame control byte 0 */
	// Address 2 has no field here: check() compares it with kMac for every frame.
	const uint8_t *a1, *a3;
	// The plain sequence number; check() shifts it left by four to compare it with the sequence
	// control field.
	int seq;
	Bytes body;		/* fixed fields and elements, exactly */
};

// Plays the access point in the same thread as the station. Frames the station sends wait in the
// driver's list until take() removes them; answer() builds the reply and from_ap() feeds it to the
// receive path, which may make the station send its next frame. scan() and drive() repeat this
// until the station leaves the scan or falls silent, so nothing here depends on real time.
struct Run : ::testing::Test {
	test_wlan tw;
	ieee80211com *ic = &tw.tw_ic;
	struct ifnet *ifp = ic_ifp(ic);
	// Every frame that went through take(), in order. A test that wants the full record must not
	// empty the driver's list by another route.
	std::vector<Bytes> all_sent;	/* for the capture */
	// Goes up by one for each frame from from_ap(), so successive management frames are not
	// repeats of one another. Data frames built by hand carry their own numbers.
	uint16_t ap_seq = 0;
	// Selects the AP's reply to authentication message 1. It has to be set before the station's
	// request reaches answer().
	bool shared_key = false;
	// Status placed in the open-system reply; a value other than 0 refuses the station. The
	// shared-key reply does not use it.
	int auth_status = 0;

	void SetUp() override
	{
		// The world is reset before the attach, since start() also empties the list of 802.11
		// interfaces that the attach adds to.
		wlw::start();
		g_delivered.clear();
		/* Channel 3 is passive-only: never probed. */
		test_wlan_attach(&tw, "wlan0", kMac, C_WEP, TW_BAND_11B, 1u << 3);
		// Received data ends in g_delivered instead of going up the network stack.
		ifp->if_op_input = record_input;
		std::memcpy(ic->desired_ssid, kSsid.data(), kSsid.size());
		ic->desired_ssid_len = (int)kSsid.size();
		vxhost::console_clear();
	}
	void TearDown() override
	{
		(*ic->newstate_hook)(ic, S_INIT, -1);
		// Whatever the move to S_INIT made the station send is taken and freed here, while the
		// driver's list still exists.
		take();
		test_wlan_detach(&tw);
	}
	std::vector<Bytes> take()
	{
		// Removes and frees the driver's frames but keeps byte copies twice: in the return value
		// for the caller, and in all_sent for the golden list and the capture.
		auto v = wlw::take_all(&tw);
		all_sent.insert(all_sent.end(), v.begin(), v.end());
		return v;
	}
	// Sends a management frame from the AP: address 1 is the station, and addresses 2 and 3 are
	// both the AP as sender and BSSID. The rssi argument is what the choice among several networks
	// is tested with.
	void from_ap(uint8_t subtype, const Bytes &body, const uint8_t *ap = kAp, int rssi = 40)
	{
		Bytes f = wlw::cat({wlw::header(subtype, 0, subtype == ST_PROBE_RESP ? kMac : kMac, ap, ap,
		    ap_seq++), body});
		test_wlan_receive(&tw, wlw::packet(f), rssi, 1000);
	}
	// The fixed part is 12 bytes: 8 of timestamp, 2 of beacon interval, 2 of capability. The name,
	// rates and channel elements follow. The element test builds its short and odd bodies around
	// the same 12 bytes.
	Bytes beacon_body(int chan, uint16_t cap, const Bytes &ssid = kSsid)
	{
		return wlw::cat({Bytes(8, 0), wlw::le16(100), wlw::le16(cap), wlw::elem(0, ssid),
		    wlw::elem(1, kApRates), wlw::elem(3, {(uint8_t)chan})});
	}
	/* Scan: the AP answers the probe on its channel. Returns the probes' channels. */
	std::vector<int> scan(int ap_chan, uint16_t cap)
	{
		std::vector<int> chans;
		(*ic->newstate_hook)(ic, S_SCAN, -1);
		// The loop ends when the state leaves S_SCAN and has no other bound, so the AP must sit on
		// a scanned channel and advertise a network the station accepts.
		while (ic->state == S_SCAN) {
			// Taken before ieee80211_next_scan moves on, so the current channel is still the one
			// on which these probes went out.
			auto sent = take();
			for (const auto &f : sent)
				if (f[0] == ST_PROBE_REQ)
					chans.push_back((int)ieee80211_chan2ieee(ic, ic->bss_node->channel));
			if (ieee80211_chan2ieee(ic, ic->bss_node->channel) == (u_int)ap_chan)
				from_ap(ST_PROBE_RESP, beacon_body(ap_chan, cap));
			// Moves to the next channel or ends the scan. When it ends in S_AUTH, the first
			// authentication frame stays in the driver's list for the caller's drive() or take().
			ieee80211_next_scan(ic);
		}
		return chans;
	}
	/* The AP's side of authentication and association. */
	void answer(const Bytes &f)
	{
		if (f[0] == ST_AUTH) {
			// The body starts at byte 24 with the two-byte algorithm, so the little-endian
			// transaction number is at bytes 26 and 27.
			const int seq = f[26] | (f[27] << 8);
			// Just message 1 gets a reply here. Message 3 of the shared-key exchange is encrypted,
			// so its test decrypts it and sends message 4 itself.
			if (!shared_key && seq == 1)
				from_ap(ST_AUTH, wlw::cat({wlw::le16(0), wlw::le16(2), wlw::le16((uint16_t)auth_status)}));
			else if (shared_key && seq == 1)
				from_ap(ST_AUTH, wlw::cat({wlw::le16(1), wlw::le16(2), wlw::le16(0),
				    wlw::elem(16, challenge())}));
		} else if (f[0] == ST_ASSOC_REQ || f[0] == ST_REASSOC_REQ) {
			// A response's subtype byte is the request's plus 0x10: 0x00 gives 0x10 for
			// association, 0x20 gives 0x30 for reassociation. The body is capability, status 0 and
			// association ID 0xc001, whose two top bits are part of the value the station is
			// expected to store.
			from_ap((uint8_t)(f[0] + 0x10), wlw::cat({wlw::le16(0x0001), wlw::le16(0),
			    wlw::le16(0xc001), wlw::elem(1, kApRates)}));
		}
	}
	static Bytes challenge()
	{
		Bytes c(128);
		// Multiplying by an odd number keeps all 128 bytes distinct modulo 256, so a shifted or
		// cut copy cannot match. For example c[0] is 1 and c[20] is 261 - 256 = 5.
		for (int i = 0; i < 128; i++)
			c[i] = (uint8_t)(i * 13 + 1);
		return c;
	}
	void drive()
	{
		// An open exchange takes three rounds: authentication answered, association answered, then
		// an empty list ends the loop. The limit of 20 stops a station that keeps sending from
		// hanging the test.
		for (int guard = 0; guard < 20; guard++) {
			auto sent = take();
			if (sent.empty())
				return;
			for (const auto &f : sent)
				answer(f);
		}
	}
	void check(const std::vector<Bytes> &sent, const std::vector<Golden> &want)
	{
		// A fatal assertion leaves this helper but not the calling test. It is needed here because
		// the loop indexes both lists by the same i.
		ASSERT_EQ(sent.size(), want.size());
		for (size_t i = 0; i < want.size(); i++) {
			const Bytes &f = sent[i];
			const Golden &g = want[i];
			ASSERT_GE(f.size(), 24u) << i;
			EXPECT_EQ(f[0], g.subtype) << i;
			EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(g.a1, g.a1 + 6)) << i;
			EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), Bytes(kMac, kMac + 6)) << i;
			EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(g.a3, g.a3 + 6)) << i;
			// The low four bits of the field are the fragment number, 0 here. Number 1 is
			// therefore expected as 0x0010.
			EXPECT_EQ(f[22] | (f[23] << 8), g.seq << 4) << i;
			EXPECT_EQ(Bytes(f.begin() + 24, f.end()), g.body) << i;
		}
	}
};

Bytes probe_body() { return wlw::cat({wlw::elem(0, kSsid), wlw::elem(1, {0x82, 0x84, 0x0b, 0x16})}); }

TEST_F(Run, OpenStationToRun)
{
	const auto chans = scan(6, 0x0001);
	// Channel 3 is missing because SetUp marked it passive. The 13 probes carry the sequence
	// numbers 0 to 12.
	EXPECT_EQ(chans, (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
	ASSERT_EQ(ic->state, S_AUTH);
	EXPECT_EQ(ic->stats.scan_active, 1u);
	drive();
	ASSERT_EQ(ic->state, S_RUN);
	// The ID is kept as received, with its two top bits, and is not reduced to 1.
	EXPECT_EQ(ic->bss_node->assoc_id, 0xc001);
	// No reply is awaited any more, so the management timeout must be off.
	EXPECT_EQ(ic->mgmt_timer, 0);
	std::vector<Golden> want;
	for (int i = 0; i < 13; i++)
		want.push_back({ST_PROBE_REQ, kBcast, kBcast, i, probe_body()});
	// Numbering starts again at 0 after probe 12: frames to the AP's node are counted apart from
	// the broadcast probes. Association is then 1 and the first data frame 2.
	want.push_back({ST_AUTH, kAp, kAp, 0, wlw::cat({wlw::le16(0), wlw::le16(1), wlw::le16(0)})});
	/* The rates as negotiated at the end of the scan: basic bits from our own set. */
	want.push_back({ST_ASSOC_REQ, kAp, kAp, 1, wlw::cat({wlw::le16(0x0001), wlw::le16(100),
	    wlw::elem(0, kSsid), wlw::elem(1, {0x82, 0x84, 0x0b, 0x16})})});
	check(all_sent, want);
	/* Down when the scan began (it was unknown), up once on RUN. */
	ASSERT_EQ(wlw::link_msgs().size(), 2u);
	EXPECT_EQ(wlw::link_msgs()[0].link_state, 1);
	EXPECT_EQ(wlw::link_msgs()[1].link_state, 2);
	/* Transitions the driver saw, in order. */
	std::vector<std::pair<int, int>> trans;
	// The scan itself may add transitions, so the first one and the last three are checked, the
	// latter by counting back from the end.
	for (int i = 0; i < tw.tw_ntrans; i++)
		trans.push_back({tw.tw_trans[i].from, tw.tw_trans[i].to});
	EXPECT_EQ(trans.front(), std::make_pair((int)S_INIT, (int)S_SCAN));
	EXPECT_EQ(trans[trans.size() - 3], std::make_pair((int)S_SCAN, (int)S_AUTH));
	EXPECT_EQ(trans[trans.size() - 2], std::make_pair((int)S_AUTH, (int)S_ASSOC));
	EXPECT_EQ(trans.back(), std::make_pair((int)S_ASSOC, (int)S_RUN));

	/* A data frame each way. */
	Bytes eth = wlw::cat({Bytes(kRemote, kRemote + 6), Bytes(kMac, kMac + 6), {0x08, 0x00}});
	// 46 bytes of payload and the 14-byte header make 60, the shortest Ethernet frame without its
	// checksum.
	for (int i = 0; i < 46; i++)
		eth.push_back((uint8_t)i);
	ifq_enqueue(&ifp->if_sendq, wlw::packet(eth));
	test_wlan_start(&tw);
	auto data = take();
	ASSERT_EQ(data.size(), 1u);
	// Toward the AP (0x01, To DS) the addresses are BSSID, source, destination. The 14-byte
	// Ethernet header gives way to 24 bytes of 802.11 header and 8 of LLC/SNAP, which ends in the
	// old type field: 60 bytes become 24 + 8 + 46 = 78.
	Bytes want_data = wlw::cat({wlw::header(0x08, 0x01, kAp, kMac, kRemote, 2),
	    {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00}, Bytes(eth.begin() + 14, eth.end())});
	EXPECT_EQ(data[0], want_data);
	// From the AP (0x02, From DS) the order is destination, BSSID, source. The station has to undo
	// it and rebuild the Ethernet header.
	Bytes in = wlw::cat({wlw::header(0x08, 0x02, kMac, kAp, kRemote, 77),
	    {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00}, Bytes(eth.begin() + 14, eth.end())});
	test_wlan_receive(&tw, wlw::packet(in), 50, 2000);
	ASSERT_EQ(g_delivered.size(), 1u);
	EXPECT_EQ(g_delivered[0], wlw::cat({Bytes(kMac, kMac + 6), Bytes(kRemote, kRemote + 6), {0x08, 0x00},
	    Bytes(eth.begin() + 14, eth.end())}));
	EXPECT_EQ(ifp->if_stats.ifs_in_packets, 1u);
	/* The same frame again with the retry bit is a duplicate; without it, it is taken. */
	in[1] |= FC1_RETRY;
	// A duplicate needs both the retry bit and the sequence number already seen from that sender,
	// here 77.
	test_wlan_receive(&tw, wlw::packet(in), 50, 2000);
	EXPECT_EQ(ic->stats.rx_duplicate, 1u);
	in[1] &= ~FC1_RETRY;
	test_wlan_receive(&tw, wlw::packet(in), 50, 2000);
	// Two deliveries out of three receptions: the one marked as a retry never reached the input
	// handler.
	EXPECT_EQ(g_delivered.size(), 2u);
	/* Our own multicast echoed back is dropped on a simplex interface. */
	Bytes echo = wlw::cat({wlw::header(0x08, 0x02, kBcast, kAp, kMac, 78), Bytes(in.begin() + 24, in.end())});
	test_wlan_receive(&tw, wlw::packet(echo), 50, 2000);
	EXPECT_EQ(ic->stats.rx_mcast_echo, 1u);
	ifp->if_status_flags &= (uint16_t)~IFFL_SIMPLEX;
	// Number 78 gives the sequence control bytes 0xe0, 0x04. Changing the first to 0x10 makes the
	// number 0x41, so the second echo does not repeat the first one's number.
	echo[22] = 0x10;
	test_wlan_receive(&tw, wlw::packet(echo), 50, 2000);
	EXPECT_EQ(ic->stats.rx_mcast_echo, 1u);
	// With the simplex flag cleared the same multicast is delivered, and the echo counter stays at
	// 1.
	EXPECT_EQ(g_delivered.size(), 3u);
	/* From another BSS, or the wrong direction. */
	Bytes other = wlw::cat({wlw::header(0x08, 0x02, kMac, kAp2, kRemote, 79), Bytes(in.begin() + 24, in.end())});
	test_wlan_receive(&tw, wlw::packet(other), 50, 2000);
	EXPECT_EQ(ic->stats.rx_wrong_bss, 1u);
	// To DS marks a frame meant for an access point, which a station must not take as its own.
	other[1] = 0x01;
	test_wlan_receive(&tw, wlw::packet(other), 50, 2000);
	EXPECT_EQ(ic->stats.rx_wrong_direction, 1u);

	/* Deauthentication: re-authenticate; disassociation: reassociate. */
	from_ap(ST_DEAUTH, wlw::le16(2));
	EXPECT_EQ(ic->stats.rx_deauth, 1u);
	auto re = take();
	ASSERT_EQ(re.size(), 1u);
	EXPECT_EQ(re[0][0], ST_AUTH);
	// The low byte of the transaction number: authentication starts over at message 1.
	EXPECT_EQ(re[0][26], 1);
	answer(re[0]);
	re = take();
	ASSERT_EQ(re.size(), 1u);
	// After a deauthentication the station asks for a plain association, not a reassociation.
	EXPECT_EQ(re[0][0], ST_ASSOC_REQ);
	answer(re[0]);
	EXPECT_EQ(ic->state, S_RUN);
	from_ap(ST_DISASSOC, wlw::le16(8));
	re = take();
	ASSERT_EQ(re.size(), 1u);
	// A disassociation leaves the authentication standing, so the next frame is the reassociation
	// request itself.
	EXPECT_EQ(re[0][0], ST_REASSOC_REQ);
	/* Current AP address after capability and listen interval. */
	EXPECT_EQ(Bytes(re[0].begin() + 28, re[0].begin() + 34), Bytes(kAp, kAp + 6));
	answer(re[0]);
	EXPECT_EQ(ic->state, S_RUN);
}

TEST_F(Run, SilentAccessPointMeansScanAgain)
{
	scan(6, 0x0001);
	ASSERT_EQ(ic->state, S_AUTH);
	EXPECT_EQ(ic->mgmt_timer, 5);
	// The authentication request is removed without an answer, which is all it takes to play a
	// silent AP.
	take();
	// The timer starts at 5. Four watchdog calls bring it to 1 with the state unchanged, and the
	// fifth gives up and scans again. The interface watchdog has to be set to 1 after each of the
	// four, or the countdown would stop.
	for (int s = 0; s < 4; s++) {
		ieee80211_watchdog(ifp);
		EXPECT_EQ(ic->state, S_AUTH) << s;
		EXPECT_EQ(ifp->if_watchdog_timer, 1);
	}
	ieee80211_watchdog(ifp);
	EXPECT_EQ(ic->state, S_SCAN);
	EXPECT_EQ(ic->stats.scan_active, 2u);
}

TEST_F(Run, RefusedAuthenticationCounts)
{
	auth_status = 1;
	scan(6, 0x0001);
	// The refusal is counted once and brings no new request, so drive() ends on an empty list with
	// the station still in S_AUTH.
	drive();
	EXPECT_EQ(ic->state, S_AUTH);
	EXPECT_EQ(ic->stats.rx_auth_failed, 1u);
}

TEST_F(Run, StrongestMatchingNetworkChosen)
{
	(*ic->newstate_hook)(ic, S_SCAN, -1);
	// Four networks are heard. Signal 95 fails on privacy and 90 on the name, which leaves 60 on
	// channel 11 to win over 20 on channel 1. The two strongest are there to show that matching
	// comes before strength.
	while (ic->state == S_SCAN) {
		take();
		const u_int ch = ieee80211_chan2ieee(ic, ic->bss_node->channel);
		if (ch == 1)
			from_ap(ST_BEACON, beacon_body(1, 0x0001), kAp, 20);
		if (ch == 11)
			from_ap(ST_BEACON, beacon_body(11, 0x0001), kAp2, 60);
		if (ch == 6)	/* stronger, but another network */
			from_ap(ST_BEACON, beacon_body(6, 0x0001, {'x'}), kRemote, 90);
		// Capability 0x0011 is the infrastructure bit 0x0001 plus the privacy bit 0x0010.
		if (ch == 4)	/* stronger, but privacy while WEP is off */
			from_ap(ST_BEACON, beacon_body(4, 0x0011), kBcast + 0, 95);
		ieee80211_next_scan(ic);
	}
	EXPECT_EQ(ic->state, S_AUTH);
	EXPECT_EQ(Bytes(ic->bss_node->bssid, ic->bss_node->bssid + 6), Bytes(kAp2, kAp2 + 6));
	// The channel table is indexed by channel number, so entry 11 is channel 11.
	EXPECT_EQ(ic->bss_node->channel, &ic->channel_table[11]);
	EXPECT_EQ(ic->bss_node->node_state, NODE_BSS);
}

TEST_F(Run, BeaconElementChecks)
{
	(*ic->newstate_hook)(ic, S_SCAN, -1);
	take();
	// The rows are written for a station listening on channel 1; on another channel the mismatch
	// rows would mean something else.
	ASSERT_EQ(ieee80211_chan2ieee(ic, ic->bss_node->channel), 1u);
	const int before = ic->node_count;
	// Each row names its counter by a pointer to member, so one loop can check them all. The
	// 11-byte body is one byte short of the fixed part, and the element {1, 9, 0x82} claims nine
	// bytes while one follows.
	struct Row { const char *what; Bytes body; uint32_t wlan_counters::*counter; } rows[] = {
		{"channel 6 heard on channel 1", beacon_body(6, 1), &wlan_counters::rx_channel_mismatch},
		{"channel 3 is active but not the current one", beacon_body(3, 1), &wlan_counters::rx_channel_mismatch},
		{"channel 20 does not exist", beacon_body(20, 1), &wlan_counters::rx_bad_channel},
		{"body shorter than its fixed fields", Bytes(11, 0), &wlan_counters::rx_element_too_small},
		{"no rates", wlw::cat({Bytes(12, 0), wlw::elem(0, kSsid)}), &wlan_counters::rx_element_missing},
		{"a 33-byte name", wlw::cat({Bytes(12, 0), wlw::elem(0, Bytes(33, 'a')), wlw::elem(1, kApRates)}),
		    &wlan_counters::rx_element_too_big},
		{"an element past the body", wlw::cat({Bytes(12, 0), wlw::elem(0, kSsid), {1, 9, 0x82}}),
		    &wlan_counters::rx_element_too_small},
		{"an empty DS parameter set", wlw::cat({Bytes(12, 0), wlw::elem(0, kSsid), wlw::elem(1, kApRates),
		    wlw::elem(3, {})}), &wlan_counters::rx_element_too_small},
		{"a two-byte ERP element", wlw::cat({beacon_body(1, 1), wlw::elem(42, {1, 2})}),
		    &wlan_counters::rx_element_too_big},
		{"an unknown element", wlw::cat({beacon_body(1, 1), wlw::elem(99, {1})}),
		    &wlan_counters::rx_element_unknown},
	};
	for (const auto &r : rows) {
		// A copy of all counters before the frame, so each row is judged by its own increase
		// whatever earlier rows added.
		const wlan_counters was = ic->stats;
		// All rows come from the same address, so the two beacons that are accepted share one node
		// and the count goes up by 1, not 2.
		from_ap(ST_BEACON, r.body, kAp2);
		EXPECT_EQ(ic->stats.*r.counter, was.*r.counter + 1) << r.what;
	}
	/* Only the last two made a node. */
	EXPECT_EQ(ic->node_count, before + 1);
}

TEST_F(Run, SharedKeyStationToRun)
{
	shared_key = true;
	// WEP is switched on before the scan because a network with the privacy bit is not chosen
	// while it is off.
	ic->flags |= F_WEPON;
	ic->wep_keys[0].length = (int)kKey.size();
	std::memcpy(ic->wep_keys[0].material, kKey.data(), kKey.size());
	scan(6, 0x0011);
	ASSERT_EQ(ic->state, S_AUTH);
	auto a1 = take();
	ASSERT_EQ(a1.size(), 1u);
	// The opening request has algorithm 0 in this exchange too. The AP's reply with algorithm 1
	// and a challenge is what leads to the shared-key message 3.
	EXPECT_EQ(Bytes(a1[0].begin() + 24, a1[0].end()), wlw::cat({wlw::le16(0), wlw::le16(1), wlw::le16(0)}));
	answer(a1[0]);
	auto a3 = take();
	ASSERT_EQ(a3.size(), 1u);
	/* Sequence 3 goes encrypted: decrypt it and find the challenge. */
	EXPECT_EQ(a3[0][1] & FC1_WEP, FC1_WEP);
	// With 0 as its last argument the function decrypts. The result has neither the WEP header nor
	// the check value, so its body starts at byte 24 and ends with the challenge.
	mbuf *d = ieee80211_wep_crypt(ifp, wlw::packet(a3[0]), 0);
	ASSERT_NE(d, nullptr);
	Bytes plain = wlw::bytes(d);
	m_freem(d);
	EXPECT_EQ(Bytes(plain.begin() + 24, plain.end()), wlw::cat({wlw::le16(1), wlw::le16(3), wlw::le16(0),
	    wlw::elem(16, challenge())}));
	from_ap(ST_AUTH, wlw::cat({wlw::le16(1), wlw::le16(4), wlw::le16(0)}));
	EXPECT_EQ(ic->state, S_ASSOC);
	// The stored challenge must not outlive the exchange it belongs to.
	EXPECT_EQ(ic->bss_node->challenge, nullptr);
	auto as = take();
	ASSERT_EQ(as.size(), 1u);
	/* Privacy in the capability. */
	EXPECT_EQ(as[0][24], 0x11);
	answer(as[0]);
	ASSERT_EQ(ic->state, S_RUN);
	/* A WEP data frame each way. */
	Bytes eth = wlw::cat({Bytes(kRemote, kRemote + 6), Bytes(kMac, kMac + 6), {0x08, 0x00}, Bytes(100, 0x61)});
	ifq_enqueue(&ifp->if_sendq, wlw::packet(eth));
	test_wlan_start(&tw);
	auto data = take();
	ASSERT_EQ(data.size(), 1u);
	// 0x41 is To DS (0x01) together with the WEP bit (0x40).
	EXPECT_EQ(data[0][1], 0x41);
	// Header 24, LLC/SNAP 8, payload 100, and 8 of WEP: 4 in front for the IV and key number, 4
	// behind for the check value. That makes 140.
	EXPECT_EQ(data[0].size(), 24u + 8 + 100 + 8);
	// The sent frame is turned into one from the AP by changing its header alone. WEP covers just
	// the body, so the encrypted part stays valid without being encrypted again.
	Bytes back = data[0];
	back[1] = 0x42;
	std::memcpy(&back[4], kMac, 6);
	std::memcpy(&back[10], kAp, 6);
	std::memcpy(&back[16], kRemote, 6);
	// Sequence number 5, fragment 0. The later 0x60 gives 6, so the second copy does not repeat a
	// number.
	back[22] = 0x50;
	test_wlan_receive(&tw, wlw::packet(back), 50, 0);
	ASSERT_EQ(g_delivered.size(), 1u);
	// Compared from the type field on, since source and destination have changed places.
	EXPECT_EQ(Bytes(g_delivered[0].begin() + 12, g_delivered[0].end()), Bytes(eth.begin() + 12, eth.end()));
	/* An encrypted frame while WEP is off is dropped. */
	ic->flags &= ~F_WEPON;
	back[22] = 0x60;
	test_wlan_receive(&tw, wlw::packet(back), 50, 0);
	EXPECT_EQ(ic->stats.rx_wep_off, 1u);
	ic->flags |= F_WEPON;
}

TEST_F(Run, DecapLengthsAndAlignment)
{
	/* A 100-byte body without SNAP becomes a 114-byte 802.3 frame whose type holds 100. */
	Bytes body(100);
	for (int i = 0; i < 100; i++)
		body[i] = (uint8_t)(0x40 + i);
	Bytes f = wlw::cat({wlw::header(0x08, 0x00, kMac, kRemote, kAp), body});
	// The same frame in one piece, then with breaks inside the LLC/SNAP-sized area and right after
	// the header, so decapsulation cannot count on contiguous data.
	for (const auto &split : std::vector<std::vector<int>>{{}, {30, 3}, {24, 8, 1}}) {
		mbuf *m = ieee80211_decap(ifp, wlw::packet(f, split));
		ASSERT_NE(m, nullptr);
		Bytes e = wlw::bytes(m);
		// The payload behind the 14-byte Ethernet header must start on a four-byte boundary,
		// whatever the pieces were.
		EXPECT_EQ(((uintptr_t)m->m_data + 14) % 4, 0u);
		m_freem(m);
		EXPECT_EQ(e, wlw::cat({Bytes(kMac, kMac + 6), Bytes(kRemote, kRemote + 6), {0x00, 100}, body}));
	}
	/* To DS: destination address 3, source address 2; both DS bits: refused. */
	Bytes t = wlw::cat({wlw::header(0x08, 0x01, kAp, kMac, kRemote), {0xaa, 0xaa, 3, 0, 0, 0, 0x86, 0xdd},
	    Bytes(600, 7)});
	// Here LLC/SNAP is present: its 8 bytes go and its type 0x86dd moves into the Ethernet header,
	// giving 14 + 600 = 614 bytes.
	mbuf *m = ieee80211_decap(ifp, wlw::packet(t));
	ASSERT_NE(m, nullptr);
	Bytes e = wlw::bytes(m);
	m_freem(m);
	EXPECT_EQ(e, wlw::cat({Bytes(kRemote, kRemote + 6), Bytes(kMac, kMac + 6), {0x86, 0xdd}, Bytes(600, 7)}));
	t[1] = 0x03;
	EXPECT_EQ(ieee80211_decap(ifp, wlw::packet(t)), nullptr);
}

/* Every frame the runs sent, as tshark reads it back from a link-type-105 capture. */
TEST_F(Run, FramesDecodeInTshark)
{
	if (!wlw::have_tshark())
		GTEST_SKIP() << "tshark not installed";
	scan(6, 0x0001);
	drive();
	ASSERT_EQ(ic->state, S_RUN);
	from_ap(ST_DEAUTH, wlw::le16(2));
	// The new authentication request has to pass through take() to get into all_sent, and so into
	// the capture as its last frame.
	take();
	std::string pcap = ::testing::TempDir() + "wlan_run.pcap";
	wlw::write_pcap(pcap, all_sent);
	auto lines = wlw::tshark_fields(pcap, {"wlan.fc.type_subtype", "wlan.ra", "wlan.ta", "wlan.bssid",
	    "wlan.seq", "wlan.ssid", "wlan.supported_rates", "wlan.fixed.capabilities", "wlan.fixed.listen_ival",
	    "wlan.fixed.auth.alg", "wlan.fixed.auth_seq", "wlan.fixed.status_code", "_ws.malformed"});
	// One output line per frame, so a frame that tshark left out shows up before the contents are
	// compared.
	ASSERT_EQ(lines.size(), all_sent.size());
	std::vector<std::string> want;
	// Absent fields come out empty between their bars. The name is printed as hexadecimal bytes
	// and the four rates are joined by commas. The last column stays empty as long as tshark finds
	// nothing malformed.
	for (int i = 0; i < 13; i++)
		want.push_back("0x0004|ff:ff:ff:ff:ff:ff|00:0a:0b:0c:0d:0e|ff:ff:ff:ff:ff:ff|" + std::to_string(i) +
		    "|766f726c69782d6e6574|0x82,0x84,0x0b,0x16||||||");
	want.push_back("0x000b|00:11:22:33:44:55|00:0a:0b:0c:0d:0e|00:11:22:33:44:55|0|||||0|0x0001|0x0000|");
	want.push_back("0x0000|00:11:22:33:44:55|00:0a:0b:0c:0d:0e|00:11:22:33:44:55|1|766f726c69782d6e6574|"
	    "0x82,0x84,0x0b,0x16|0x0001|0x0064||||");
	want.push_back("0x000b|00:11:22:33:44:55|00:0a:0b:0c:0d:0e|00:11:22:33:44:55|2|||||0|0x0001|0x0000|");
	ASSERT_EQ(lines.size(), want.size());
	for (size_t i = 0; i < want.size(); i++)
		EXPECT_EQ(lines[i], want[i]) << i;
}

} // namespace

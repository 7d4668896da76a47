// The node table, the cache limit and scanning's end; IBSS creation; the host access
// point: association identifiers, relaying, power save and PS-poll.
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
const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const Bytes kRates = {0x82, 0x84, 0x8b, 0x96};

Bytes
addr(int n)
{
	return {0x00, 0x50, 0x00, 0x00, (uint8_t)(n >> 8), (uint8_t)n};
}

std::vector<Bytes> g_delivered;
void record_input(struct ifnet *, struct mbuf *m)
{
	g_delivered.push_back(wlw::bytes(m));
	m_freem(m);
}

struct Nodes : ::testing::Test {
	test_wlan tw;
	ieee80211com *ic = &tw.tw_ic;
	struct ifnet *ifp = ic_ifp(ic);
	void SetUp() override
	{
		wlw::start();
		g_delivered.clear();
		test_wlan_attach(&tw, "wlan0", kMac, C_HOSTAP | C_IBSS | C_WEP, TW_BAND_11B, 0);
		ifp->if_op_input = record_input;
		vxhost::console_clear();
	}
	void TearDown() override
	{
		(*ic->newstate_hook)(ic, S_INIT, -1);
		test_wlan_free_sent(&tw);
		test_wlan_detach(&tw);
	}
	std::vector<Bytes> list_order()
	{
		std::vector<Bytes> v;
		for (ieee80211_node *ni = ic->node_first; ni != nullptr; ni = ni->node_next)
			v.push_back(Bytes(ni->mac_address, ni->mac_address + 6));
		return v;
	}
	void receive(const Bytes &f, int rssi = 30) { test_wlan_receive(&tw, wlw::packet(f), rssi, 7); }
	/* An access point up and running on channel 1. */
	void start_ap()
	{
		ic->op_mode = OPMODE_HOSTAP;
		const char name[] = "ap-net";
		std::memcpy(ic->desired_ssid, name, 6);
		ic->desired_ssid_len = 6;
		ic->desired_channel = &ic->channel_table[1];
		(*ic->newstate_hook)(ic, S_SCAN, -1);
		ASSERT_EQ(ic->state, S_RUN);
		test_wlan_free_sent(&tw);
	}
	Bytes mgmt(uint8_t subtype, const Bytes &sta, const Bytes &body)
	{
		return wlw::cat({wlw::header(subtype, 0, kMac, sta.data(), kMac), body});
	}
	/* A station authenticates (open) and associates; answers the response's status. */
	int join(const Bytes &sta)
	{
		receive(mgmt(ST_AUTH, sta, wlw::cat({wlw::le16(0), wlw::le16(1), wlw::le16(0)})));
		receive(mgmt(ST_ASSOC_REQ, sta, wlw::cat({wlw::le16(0x0001), wlw::le16(10),
		    wlw::elem(0, {'a', 'p', '-', 'n', 'e', 't'}), wlw::elem(1, kRates)})));
		auto sent = wlw::take_all(&tw);
		for (const auto &f : sent)
			if (f[0] == ST_ASSOC_RESP)
				return f[26] | (f[27] << 8);
		return -1;
	}
};

TEST_F(Nodes, CacheLimitAndFallbacks)
{
	ic->op_mode = OPMODE_IBSS;
	ic->max_node_cache = 100;
	for (int i = 1; ic->node_count < 100; i++)
		ASSERT_NE(ieee80211_alloc_node(ic, addr(i).data()), nullptr);
	/* Hold them all so that the cleaner finds nothing. */
	for (ieee80211_node *ni = ic->node_first; ni != nullptr; ni = ni->node_next)
		ni->refcount++;
	EXPECT_EQ(ieee80211_alloc_node(ic, addr(500).data()), nullptr);
	EXPECT_EQ(ic->stats.rx_node_alloc_failed, 1u);
	/* A receive falls back to the BSS node; a send has no node. */
	ieee80211_node *rx = ieee80211_find_rxnode(ic, reinterpret_cast<const wlan_frame *>(
	    wlw::header(0x08, 0, kMac, addr(500).data(), ic->bss_node->bssid).data()));
	EXPECT_EQ(rx, ic->bss_node);
	ieee80211_release_node(ic, rx);
	EXPECT_EQ(ieee80211_find_txnode(ic, addr(500).data()), nullptr);
	for (ieee80211_node *ni = ic->node_first; ni != nullptr; ni = ni->node_next)
		ni->refcount--;
}

TEST_F(Nodes, LoweringTheLimitEvictsOldestUnreferenced)
{
	ic->op_mode = OPMODE_STA;
	for (int i = 1; i <= 30; i++)
		ASSERT_NE(ieee80211_alloc_node(ic, addr(i).data()), nullptr);
	/* A look-up moves a node to the tail; a referenced node is passed over. */
	ieee80211_find_node(ic, addr(1).data());
	ieee80211_find_node(ic, addr(2).data());
	ieee80211_lookup_node(ic, addr(3).data());
	ieee80211_node *held = ic->node_first->node_next;	/* node 5, near the head */
	ASSERT_EQ(Bytes(held->mac_address, held->mac_address + 6), addr(5));
	held->refcount = 1;
	ic->max_node_cache = 10;
	ieee80211_clean_nodes(ic);
	EXPECT_EQ(ic->node_count, 10);
	/* The BSS node counts toward the ten: nine in the list, oldest gone first. */
	EXPECT_EQ(list_order(), (std::vector<Bytes>{addr(5), addr(26), addr(27), addr(28), addr(29),
	    addr(30), addr(1), addr(2), addr(3)}));
	EXPECT_EQ(ic->stats.node_timeouts, 21u);
	held->refcount = 0;
}

TEST_F(Nodes, BeaconLookupScore)
{
	const Bytes a = addr(7);
	ieee80211_node *n1 = ieee80211_alloc_node(ic, a.data());
	ieee80211_node *n2 = ieee80211_alloc_node(ic, a.data());
	ieee80211_node *n3 = ieee80211_alloc_node(ic, a.data());
	n1->channel = &ic->channel_table[1];
	n1->ssid_len = 3;
	std::memcpy(n1->ssid, "one", 3);
	n2->channel = &ic->channel_table[6];
	n2->ssid_len = 3;
	std::memcpy(n2->ssid, "two", 3);
	n3->channel = &ic->channel_table[6];
	const Bytes one = wlw::elem(0, {'o', 'n', 'e'}), two = wlw::elem(0, {'t', 'w', 'o'}), any = wlw::elem(0, {});
	/* Hash chains are newest first: n3, n2, n1; equal scores keep the earlier. */
	EXPECT_EQ(ieee80211_find_node_for_beacon(ic, a.data(), &ic->channel_table[1], one.data()), n3);
	EXPECT_EQ(ieee80211_find_node_for_beacon(ic, a.data(), &ic->channel_table[6], two.data()), n3);
	EXPECT_EQ(ieee80211_find_node_for_beacon(ic, a.data(), &ic->channel_table[1], two.data()), n3);
	EXPECT_EQ(ieee80211_find_node_for_beacon(ic, a.data(), &ic->channel_table[6], any.data()), n3);
	EXPECT_EQ(ieee80211_find_node_for_beacon(ic, a.data(), &ic->channel_table[1], any.data()), n1);
	n3->ssid_len = 4;
	std::memcpy(n3->ssid, "thre", 4);
	EXPECT_EQ(ieee80211_find_node_for_beacon(ic, a.data(), &ic->channel_table[6], two.data()), n2);
	EXPECT_EQ(ieee80211_find_node_for_beacon(ic, a.data(), &ic->channel_table[1], one.data()), n1);
	EXPECT_EQ(ieee80211_find_node_for_beacon(ic, a.data(), &ic->channel_table[6],
	    wlw::elem(0, {'n', 'o'}).data()), nullptr);
}

TEST_F(Nodes, RxNeedsNode)
{
	std::memcpy(ic->bss_node->bssid, addr(100).data(), 6);
	const Bytes bss = addr(100), other = addr(101), sta = addr(5);
	struct Row { int op; uint8_t fc0, fc1; const Bytes *a1, *a3; bool need; } rows[] = {
		{OPMODE_STA, 0x80, 0, &other, &other, true},	/* beacon */
		{OPMODE_STA, 0x50, 0, &other, &other, true},	/* probe response */
		{OPMODE_STA, 0xb0, 0, &other, &bss, false},	/* station: no other management */
		{OPMODE_HOSTAP, 0xb0, 0, &bss, &bss, true},
		{OPMODE_HOSTAP, 0xb0, 0, &bss, &other, false},
		{OPMODE_IBSS, 0x08, 0x00, &other, &bss, true},
		{OPMODE_IBSS, 0x08, 0x00, &other, &other, false},
		{OPMODE_STA, 0x08, 0x00, &other, &bss, false},
		{OPMODE_HOSTAP, 0x08, 0x01, &bss, &other, true},
		{OPMODE_HOSTAP, 0x08, 0x01, &other, &other, false},
		{OPMODE_HOSTAP, 0x08, 0x02, &other, &other, true},
		{OPMODE_STA, 0x08, 0x02, &other, &other, false},
		{OPMODE_MONITOR, 0xb4, 0, &other, &other, true},	/* RTS */
		{OPMODE_MONITOR, 0xa4, 0, &other, &other, false},	/* PS-poll */
		{OPMODE_HOSTAP, 0xb4, 0, &bss, &bss, false},
		{OPMODE_MONITOR, 0x08, 0x00, &other, &other, true},
	};
	for (const auto &r : rows) {
		ic->op_mode = r.op;
		Bytes h = wlw::header(r.fc0, r.fc1, r.a1->data(), sta.data(), r.a3->data());
		const uint8_t *b;
		EXPECT_EQ(ieee80211_rx_needs_node(ic, reinterpret_cast<const wlan_frame *>(h.data()), &b), r.need)
		    << std::hex << (int)r.fc0 << " " << (int)r.fc1 << " mode " << std::dec << r.op;
	}
	ic->op_mode = OPMODE_STA;
}

TEST_F(Nodes, EndOfScanFailuresAndStrength)
{
	ic->op_mode = OPMODE_STA;
	auto net = [&](int n, int rssi, int fails) {
		ieee80211_node *ni = ieee80211_alloc_node(ic, addr(n).data());
		std::memcpy(ni->bssid, addr(n).data(), 6);
		ni->channel = &ic->channel_table[1 + n % 11];
		ni->capability_info = CAPINFO_ESS;
		ni->rates.count = 2;
		ni->rates.rates[0] = 0x82;
		ni->rates.rates[1] = 0x84;
		ni->rssi = (uint8_t)rssi;
		ni->fail_count = fails;
		return ni;
	};
	net(1, 10, 0);
	net(2, 99, 3);	/* failed three times: dropped */
	ieee80211_node *f1 = net(3, 98, 1);	/* failed once: skipped, counted */
	net(4, 50, 0);
	net(5, 50, 0);	/* equal strength: the earlier stays */
	ic->state = S_SCAN;
	ieee80211_end_scan(ic);
	EXPECT_EQ(ic->state, S_AUTH);
	EXPECT_EQ(Bytes(ic->bss_node->bssid, ic->bss_node->bssid + 6), addr(4));
	EXPECT_EQ(ieee80211_find_node(ic, addr(2).data()), nullptr);
	EXPECT_EQ(f1->fail_count, 2);
	test_wlan_free_sent(&tw);
}

TEST_F(Nodes, IbssCreatedWhenNothingMatches)
{
	ic->op_mode = OPMODE_IBSS;
	ic->flags |= F_IBSSON;
	std::memcpy(ic->desired_ssid, "adhoc", 5);
	ic->desired_ssid_len = 5;
	(*ic->newstate_hook)(ic, S_SCAN, -1);
	while (ic->state == S_SCAN)
		ieee80211_next_scan(ic);
	EXPECT_EQ(ic->state, S_RUN);
	EXPECT_NE(vxhost::console().find("wlan0: creating bss 02:0a:0b:0c:0d:0e\n"), std::string::npos)
	    << vxhost::console();
	EXPECT_EQ(ic->bss_node->bssid[0], 0x02);
	EXPECT_EQ(ic->bss_node->capability_info, CAPINFO_IBSS);
	EXPECT_EQ(ic->flags & F_SIBSS, F_SIBSS);
	EXPECT_EQ(ic->bss_node->channel, ic->ibss_channel);
	EXPECT_EQ(ic->bss_node->ssid_len, 5);
	/* Without a name it scans again instead. */
	ic->desired_ssid_len = 0;
	(*ic->newstate_hook)(ic, S_SCAN, -1);
	for (int i = 0; i < 40 && ic->state == S_SCAN; i++)
		ieee80211_next_scan(ic);
	EXPECT_EQ(ic->state, S_SCAN);
}

TEST_F(Nodes, AccessPointIdentifiers)
{
	start_ap();
	EXPECT_NE(vxhost::console().find("wlan0: creating bss 00:0a:0b:0c:0d:0e\n"), std::string::npos);
	ic->max_node_cache = 200;
	for (int i = 1; i <= 127; i++) {
		ASSERT_EQ(join(addr(i)), 0) << i;
		ieee80211_node *ni = ieee80211_find_node(ic, addr(i).data());
		ASSERT_NE(ni, nullptr);
		EXPECT_EQ(ni->assoc_id, 0xc000 | i);
		EXPECT_EQ(ni->node_state, NODE_ASSOCED);
	}
	/* The 128th: identifiers exhausted. */
	EXPECT_EQ(join(addr(128)), STATUS_TOOMANY);
	EXPECT_EQ(ieee80211_find_node(ic, addr(128).data())->assoc_id, 0);
	/* One leaves; its identifier is the next one given. */
	receive(mgmt(ST_DISASSOC, addr(40), wlw::le16(8)));
	EXPECT_EQ(ic->stats.rx_disassoc, 1u);
	EXPECT_EQ(ieee80211_find_node(ic, addr(40).data()), nullptr);
	EXPECT_EQ(join(addr(129)), 0);
	EXPECT_EQ(ieee80211_find_node(ic, addr(129).data())->assoc_id, 0xc000 | 40);
}

TEST_F(Nodes, AccessPointAssociationChecks)
{
	start_ap();
	/* Not authenticated: deauthentication with reason 9. */
	receive(mgmt(ST_ASSOC_REQ, addr(1), wlw::cat({wlw::le16(1), wlw::le16(10), wlw::elem(0, {}),
	    wlw::elem(1, kRates)})));
	auto sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][0], ST_DEAUTH);
	EXPECT_EQ(sent[0][24], 9);
	EXPECT_EQ(ic->stats.rx_assoc_not_authed, 1u);
	/* Privacy while WEP is off: status 10 and the station is dropped. */
	receive(mgmt(ST_AUTH, addr(2), wlw::cat({wlw::le16(0), wlw::le16(1), wlw::le16(0)})));
	wlw::take_all(&tw);
	receive(mgmt(ST_ASSOC_REQ, addr(2), wlw::cat({wlw::le16(0x0011), wlw::le16(10), wlw::elem(0, {}),
	    wlw::elem(1, kRates)})));
	sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][0], ST_ASSOC_RESP);
	EXPECT_EQ(sent[0][26], STATUS_CAPINFO);
	EXPECT_EQ(ic->stats.rx_assoc_cap_mismatch, 1u);
	/* No common basic rate: status 18. */
	receive(mgmt(ST_AUTH, addr(3), wlw::cat({wlw::le16(0), wlw::le16(1), wlw::le16(0)})));
	wlw::take_all(&tw);
	receive(mgmt(ST_ASSOC_REQ, addr(3), wlw::cat({wlw::le16(1), wlw::le16(10), wlw::elem(0, {}),
	    wlw::elem(1, {0x98})})));
	sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][26], STATUS_BASIC_RATE);
	EXPECT_EQ(ic->stats.rx_assoc_no_rate, 1u);
	/* Another network's name. */
	receive(mgmt(ST_ASSOC_REQ, addr(3), wlw::cat({wlw::le16(1), wlw::le16(10), wlw::elem(0, {'x'}),
	    wlw::elem(1, kRates)})));
	EXPECT_EQ(ic->stats.rx_ssid_mismatch, 1u);
	/* A probe request is answered with a probe response carrying a TIM. */
	receive(mgmt(ST_PROBE_REQ, addr(9), wlw::cat({wlw::elem(0, {}), wlw::elem(1, kRates)})));
	sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][0], ST_PROBE_RESP);
	auto el = wlw::elements(sent[0], 12);
	ASSERT_EQ(el.size(), 4u);
	EXPECT_EQ(el[0].second, (Bytes{'a', 'p', '-', 'n', 'e', 't'}));
	EXPECT_EQ(el[2], std::make_pair(3, Bytes{1}));
	EXPECT_EQ(el[3], std::make_pair(5, Bytes{0, 1, 0, 0}));
	/* Capability: ESS only. */
	EXPECT_EQ(sent[0][24 + 10], 0x01);
}

TEST_F(Nodes, AccessPointRelaysAndDelivers)
{
	start_ap();
	ASSERT_EQ(join(addr(1)), 0);
	ASSERT_EQ(join(addr(2)), 0);
	const Bytes snap = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
	/* Unicast between two associated stations: relayed, not delivered. */
	Bytes uni = wlw::cat({wlw::header(0x08, 0x01, kMac, addr(1).data(), addr(2).data(), 1), snap, Bytes(40, 9)});
	receive(uni);
	EXPECT_TRUE(g_delivered.empty());
	/* Relayed frames wait on the send queue for the next start. */
	EXPECT_TRUE(wlw::take_all(&tw).empty());
	test_wlan_start(&tw);
	auto sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	const Bytes relayed = wlw::header(0x08, 0x02, addr(2).data(), kMac, addr(1).data());
	EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 22), Bytes(relayed.begin(), relayed.begin() + 22));
	/* Multicast: relayed and delivered. */
	Bytes multi = wlw::cat({wlw::header(0x08, 0x01, kMac, addr(1).data(), kBcast, 2), snap, Bytes(40, 9)});
	receive(multi);
	EXPECT_EQ(g_delivered.size(), 1u);
	test_wlan_start(&tw);
	sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].begin() + 10), Bytes(kBcast, kBcast + 6));
	EXPECT_EQ(ifp->if_stats.ifs_out_mcasts, 1u);
	/* To our own address: delivered only. */
	Bytes own = wlw::cat({wlw::header(0x08, 0x01, kMac, addr(1).data(), kMac, 3), snap, Bytes(40, 9)});
	receive(own);
	EXPECT_EQ(g_delivered.size(), 2u);
	test_wlan_start(&tw);
	EXPECT_TRUE(wlw::take_all(&tw).empty());
	/* From an unknown station: deauthenticated (6), from a known unassociated one: disassociated (7). */
	receive(wlw::cat({wlw::header(0x08, 0x01, kMac, addr(50).data(), kMac, 4), snap, Bytes(4, 0)}));
	sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][0], ST_DEAUTH);
	EXPECT_EQ(sent[0][24], 6);
	receive(wlw::cat({wlw::header(0x08, 0x01, kMac, addr(50).data(), kMac, 5), snap, Bytes(4, 0)}));
	sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][0], ST_DISASSOC);
	EXPECT_EQ(sent[0][24], 7);
	EXPECT_EQ(ic->stats.rx_not_associated, 2u);
	/* The send queue's limit holds for relayed frames. */
	tw.tw_hold = true;
	ifp->if_sendq.ifq_limit = 2;
	for (int i = 0; i < 4; i++) {
		uni[22] = (uint8_t)(0x60 + 16 * i);
		receive(uni);
	}
	EXPECT_EQ(ifp->if_sendq.ifq_count, 2);
	EXPECT_EQ(ifp->if_sendq.ifq_dropped, 2);
	tw.tw_hold = false;
	test_wlan_start(&tw);
	EXPECT_EQ(wlw::take_all(&tw).size(), 2u);
}

TEST_F(Nodes, PowerSaveQueueAndPoll)
{
	start_ap();
	ASSERT_EQ(join(addr(1)), 0);
	ieee80211_node *ni = ieee80211_find_node(ic, addr(1).data());
	const Bytes snap = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
	/* A frame with the power-management bit puts the station to sleep. */
	receive(wlw::cat({wlw::header(0x08, 0x11, kMac, addr(1).data(), kMac, 1), snap, Bytes(4, 0)}));
	ASSERT_EQ(ni->power_save, 1);
	/* 51 frames for it: the first sets its TIM bit, the 51st is dropped. */
	Bytes eth = wlw::cat({addr(1), Bytes(kMac, kMac + 6), {0x08, 0x00}, Bytes(30, 1)});
	for (int i = 0; i < 51; i++)
		ifq_enqueue(&ifp->if_sendq, wlw::packet(eth));
	test_wlan_start(&tw);
	EXPECT_TRUE(wlw::take_all(&tw).empty());
	EXPECT_EQ(tw.tw_tim_set, 1);
	EXPECT_EQ(tw.tw_last_tim_aid, 0xc001);
	EXPECT_EQ(ni->saved_queue.ifq_count, 50);
	EXPECT_EQ(ni->saved_queue.ifq_dropped, 1);
	/* Bogus polls are ignored. */
	receive(wlw::header(0xa4, 0x10, kMac, addr(1).data(), kMac, 0, 0x0001));
	receive(wlw::header(0xa4, 0x10, kMac, addr(1).data(), kMac, 0, 0xc002));
	receive(wlw::header(0xa4, 0x10, kMac, addr(77).data(), kMac, 0, 0xc001));
	EXPECT_TRUE(wlw::take_all(&tw).empty());
	/* A 16-byte poll with the right identifier releases one frame, with more data set. */
	Bytes poll = wlw::header(0xa4, 0x10, kMac, addr(1).data(), kMac, 0, 0xc001);
	poll.resize(16);
	receive(poll);
	auto sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][1] & FC1_MORE_DATA, FC1_MORE_DATA);
	EXPECT_EQ(ni->saved_queue.ifq_count, 49);
	EXPECT_EQ(ic->stats.rx_control, 4u);
	/* Awake again: the rest goes out and the TIM bit is cleared. */
	receive(wlw::cat({wlw::header(0x08, 0x01, kMac, addr(1).data(), kMac, 2), snap, Bytes(4, 0)}));
	EXPECT_EQ(ni->power_save, 0);
	EXPECT_EQ(wlw::take_all(&tw).size(), 49u);
	EXPECT_GE(tw.tw_tim_clear, 1);
}

TEST_F(Nodes, AccessPointChannelChoice)
{
	ic->op_mode = OPMODE_HOSTAP;
	/* Every active channel in use but channel 9: it is taken. */
	for (int ch = 1; ch <= 14; ch++) {
		if (ch == 9)
			continue;
		ieee80211_node *ni = ieee80211_alloc_node(ic, addr(ch).data());
		ni->channel = &ic->channel_table[ch];
	}
	ieee80211_end_scan(ic);
	EXPECT_EQ(ic->bss_node->channel, &ic->channel_table[9]);
	EXPECT_EQ(ic->state, S_RUN);
	wlw::take_all(&tw);
}

TEST_F(Nodes, AuthenticationFramesAsAccessPoint)
{
	start_ap();
	ic->flags |= F_WEPON;
	ic->wep_keys[0].length = 5;
	std::memcpy(ic->wep_keys[0].material, "abcde", 5);
	/* Shared key: sequence 1 gets a 128-byte challenge; the right answer gets sequence 4. */
	receive(mgmt(ST_AUTH, addr(1), wlw::cat({wlw::le16(1), wlw::le16(1), wlw::le16(0)})));
	auto sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	ASSERT_EQ(sent[0].size(), 24u + 6 + 2 + 128);
	EXPECT_EQ(Bytes(sent[0].begin() + 24, sent[0].begin() + 32), wlw::cat({wlw::le16(1), wlw::le16(2),
	    wlw::le16(0), {16, 128}}));
	const Bytes chal(sent[0].begin() + 32, sent[0].end());
	Bytes wrong = chal;
	wrong[5] ^= 1;
	receive(mgmt(ST_AUTH, addr(1), wlw::cat({wlw::le16(1), wlw::le16(3), wlw::le16(0), wlw::elem(16, wrong)})));
	EXPECT_EQ(ic->stats.rx_auth_failed, 1u);
	EXPECT_TRUE(wlw::take_all(&tw).empty());
	receive(mgmt(ST_AUTH, addr(1), wlw::cat({wlw::le16(1), wlw::le16(3), wlw::le16(0), wlw::elem(16, chal)})));
	sent = wlw::take_all(&tw);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(Bytes(sent[0].begin() + 24, sent[0].end()), wlw::cat({wlw::le16(1), wlw::le16(4), wlw::le16(0)}));
	EXPECT_EQ(ieee80211_find_node(ic, addr(1).data())->node_state, NODE_AUTHED);
	/* A short challenge, an element past the body, an unknown algorithm. */
	receive(mgmt(ST_AUTH, addr(1), wlw::cat({wlw::le16(1), wlw::le16(3), wlw::le16(0), wlw::elem(16, {1, 2})})));
	receive(mgmt(ST_AUTH, addr(1), wlw::cat({wlw::le16(1), wlw::le16(3), wlw::le16(0), {16, 200, 1}})));
	EXPECT_EQ(ic->stats.rx_bad_auth, 2u);
	receive(mgmt(ST_AUTH, addr(1), wlw::cat({wlw::le16(7), wlw::le16(1), wlw::le16(0)})));
	EXPECT_EQ(ic->stats.rx_auth_unsupported, 1u);
	receive(mgmt(ST_AUTH, addr(1), Bytes(5, 0)));
	EXPECT_EQ(ic->stats.rx_element_too_small, 1u);
}

TEST_F(Nodes, ScanEndsWithoutChannelsAndStaleRateIndex)
{
	/* No active channel: the end of the scan does not start another (it would never end). */
	ic->op_mode = OPMODE_STA;
	std::memset(ic->channels_active, 0, sizeof(ic->channels_active));
	std::memset(ic->channels_to_scan, 0, sizeof(ic->channels_to_scan));
	ic->bss_node->channel = &ic->channel_table[1];
	ic->state = S_SCAN;
	ieee80211_end_scan(ic);
	EXPECT_EQ(ic->state, S_SCAN);
	ASSERT_EQ(ieee80211_setmode(ic, MODE_11B), 0);
	/* A rate index left from a longer rate set does not make the new network fatal. */
	ic->bss_node->tx_rate_index = 9;
	ic->state = S_INIT;
	start_ap();
	EXPECT_EQ(ic->bss_node->tx_rate_index, 0);
}

TEST_F(Nodes, NoIdentifierBitmap)
{
	start_ap();
	/* As if the bitmap could not be allocated at attach. */
	free(ic->aid_bitmap, M_DEVBUF);
	ic->aid_bitmap = nullptr;
	ic->max_aid = 0;
	EXPECT_EQ(join(addr(1)), STATUS_TOOMANY);
}

} // namespace

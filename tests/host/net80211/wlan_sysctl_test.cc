// net.link.ieee80211: the node export through "nodes" and the cache limit "maxnodecache".
#include <gtest/gtest.h>

#include <cstring>

#include "wlan_world.h"
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/sysctl.h"

using namespace vx;
using wlw::Bytes;

namespace {

const uint8_t kMac1[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x01};
const uint8_t kMac2[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x02};

const struct sysctlnode *
child(const struct sysctlnode *n, const char *name)
{
	// A null parent gives null, so look-ups can be chained and checked once at the end.
	for (u_int i = 0; n != nullptr && i < n->sysctl_clen; i++)
		if (std::strcmp(n->sysctl_child[i].sysctl_name, name) == 0)
			return &n->sysctl_child[i];
	return nullptr;
}

struct Sysctl : ::testing::Test {
	test_wlan a, b;
	// The numbers of the nodes are found by name in SetUp, because they are assigned when the tree
	// is built.
	int ieee = 0, nodes = 0, maxcache = 0;
	void SetUp() override
	{
		wlw::start();
		// Static because curlwp goes on pointing at them after the fixture is gone.
		static struct proc p;
		static struct lwp l;
		p.p_pid = 10;
		l.l_proc = &p;
		l.l_lid = 1;
		curlwp = &l;
		// The tree is built once per process; later tests find it in place.
		static bool ready;
		if (!ready) {
			sysctl_init();
			ready = true;
		}
		const struct sysctlnode *link = child(child(&sysctl_root, "net"), "link");
		ASSERT_NE(link, nullptr);
		const struct sysctlnode *w = child(link, "ieee80211");
		ASSERT_NE(w, nullptr);
		ieee = w->sysctl_num;
		ASSERT_NE(child(w, "nodes"), nullptr);
		ASSERT_NE(child(w, "maxnodecache"), nullptr);
		nodes = child(w, "nodes")->sysctl_num;
		maxcache = child(w, "maxnodecache")->sysctl_num;
		test_wlan_attach(&a, "wlan0", kMac1, C_HOSTAP, TW_BAND_11B, 0);
		test_wlan_attach(&b, "wlan1", kMac2, C_HOSTAP, TW_BAND_11B, 0);
	}
	void TearDown() override
	{
		test_wlan_detach(&b);
		test_wlan_detach(&a);
		// The limit is a global that MaxNodeCache changes, so it is put back for the next test.
		ieee80211_cache_size = 100;
	}
	void add(test_wlan &t, int n)
	{
		for (int i = 0; i < n; i++) {
			// Byte 4 is the interface's index and byte 5 the node's number, so a node seen in an
			// export or a list can be traced to its origin.
			const uint8_t m[6] = {0x00, 0x60, 0x00, 0x00, (uint8_t)t.tw_ic.ether.ec_if.if_table_index, (uint8_t)i};
			ieee80211_node *ni = ieee80211_alloc_node(&t.tw_ic, m);
			ni->rssi = (uint8_t)(10 + i);
			ni->assoc_id = (uint16_t)(0xc000 | (i + 1));
			ni->inactivity = 3;
			ni->channel = &t.tw_ic.channel_table[6];
			ni->tx_seq = 0x123;
			// Too large for one byte on purpose: the export has a single byte for it and must show
			// 0xff.
			ni->fail_count = 0x1ff;
		}
	}
	int query(int index, int elem, int count, void *buf, size_t *len)
	{
		// After the node's own name come the interface index (0 for all), three values that have
		// to be 0, the element size and the largest count.
		int name[10] = {CTL_NET, 18, ieee, nodes, index, 0, 0, 0, elem, count};
		return old_sysctl(name, 10, buf, len, nullptr, 0, nullptr);
	}
};

TEST_F(Sysctl, NodesWithoutBufferReportsRoom)
{
	add(a, 3);
	add(b, 1);
	size_t len = 0;
	// Without a buffer the answer includes space for five further records per interface: 6 nodes
	// and 10 spare make 16 * 108 = 1728 bytes.
	ASSERT_EQ(query(0, 108, 2147483647, nullptr, &len), 0);
	/* (4 + 2 BSS) nodes, two interfaces. */
	EXPECT_EQ(len, 6u * 108 + 2u * 5 * 108);
	ASSERT_EQ(query(a.tw_ic.ether.ec_if.if_table_index, 108, 2147483647, nullptr, &len), 0);
	EXPECT_EQ(len, 4u * 108 + 1u * 5 * 108);
	/* A count limits what is counted. */
	ASSERT_EQ(query(0, 108, 2, nullptr, &len), 0);
	// The count caps the nodes but not the spare room: 2 + 10 records.
	EXPECT_EQ(len, 2u * 108 + 2u * 5 * 108);
}

TEST_F(Sysctl, NodesExportRecords)
{
	add(a, 2);
	add(b, 1);
	// Room for ten elements, filled with 0xee so that bytes the export leaves alone can be
	// recognised.
	std::vector<uint8_t> buf(10 * 200, 0xee);
	size_t len = buf.size();
	ASSERT_EQ(query(0, 200, 2147483647, buf.data(), &len), 0);
	EXPECT_EQ(len, 5u * 200);
	/* Newest interface first, each BSS node first. */
	std::vector<int> idx, flags;
	for (int i = 0; i < 5; i++) {
		ieee80211_node_export ne;
		std::memcpy(&ne, &buf[200 * i], sizeof(ne));
		idx.push_back(ne.ne_ifindex);
		flags.push_back((int)ne.ne_flags);
		/* 108 bytes copied; the rest of the 200-byte element untouched. */
		EXPECT_EQ(buf[200 * i + 108], 0xee) << i;
		EXPECT_EQ(buf[200 * i + 199], 0xee) << i;
	}
	const int ia = a.tw_ic.ether.ec_if.if_table_index, ib = b.tw_ic.ether.ec_if.if_table_index;
	// b was attached last and so comes first, with its BSS node and one more; a follows with its
	// BSS node and two.
	EXPECT_EQ(idx, (std::vector<int>{ib, ib, ia, ia, ia}));
	EXPECT_EQ(flags, (std::vector<int>{1, 0, 1, 0, 0}));
	/* The record's fields at their offsets. */
	const uint8_t *r = &buf[200 * 3];
	EXPECT_EQ(Bytes(r + 2, r + 8), (Bytes{0x00, 0x60, 0x00, 0x00, (uint8_t)ia, 0x00}));
	EXPECT_EQ(r[20] | (r[21] << 8), 2437);	/* channel 6 */
	EXPECT_EQ(r[24] | (r[25] << 8), 6);
	EXPECT_EQ(r[26], 10);
	// Record 3 is the first node added to a, so its association ID is 0xc000 | 1 and its signal
	// 10.
	EXPECT_EQ(r[62] | (r[63] << 8), 0xc001);
	uint32_t inact;
	std::memcpy(&inact, r + 64, 4);
	// The inactivity count 3 is exported as 15, five for each step.
	EXPECT_EQ(inact, 15u);
	EXPECT_EQ(r[100] | (r[101] << 8), 0x123);
	EXPECT_EQ(r[107], 0xff);
	/* The BSS node's channel is "any": zeros. */
	const uint8_t *bss = &buf[200 * 2];
	EXPECT_EQ(bss[20] | bss[21] | bss[22] | bss[23] | bss[24] | bss[25], 0);
}

TEST_F(Sysctl, NodesBadNames)
{
	size_t len = 0;
	// Five parts instead of ten: the size and count are missing, which is refused before any node
	// is looked at.
	int n1[5] = {CTL_NET, 18, ieee, nodes, 0};
	EXPECT_EQ(old_sysctl(n1, 5, nullptr, &len, nullptr, 0, nullptr), EINVAL);
	// The six values fill positions 4 to 9 of the name. The first three rows put a 1 in each value
	// that must be 0, the fourth has element size 0, the fifth a negative count.
	struct Row { int v[6]; } rows[] = {
		{{0, 1, 0, 0, 108, 1}}, {{0, 0, 1, 0, 108, 1}}, {{0, 0, 0, 1, 108, 1}},
		{{0, 0, 0, 0, 0, 1}}, {{0, 0, 0, 0, 108, -1}},
	};
	for (const auto &r : rows) {
		int n[10] = {CTL_NET, 18, ieee, nodes, r.v[0], r.v[1], r.v[2], r.v[3], r.v[4], r.v[5]};
		EXPECT_EQ(old_sysctl(n, 10, nullptr, &len, nullptr, 0, nullptr), EINVAL);
	}
}

TEST_F(Sysctl, MaxNodeCache)
{
	int name[4] = {CTL_NET, 18, ieee, maxcache};
	int v = -1;
	size_t len = sizeof(v);
	ASSERT_EQ(old_sysctl(name, 4, &v, &len, nullptr, 0, nullptr), 0);
	EXPECT_EQ(v, 100);
	v = -1;
	// A negative limit is refused and the old one stays in force.
	EXPECT_EQ(old_sysctl(name, 4, nullptr, nullptr, &v, sizeof(v), nullptr), EINVAL);
	EXPECT_EQ(ieee80211_cache_size, 100);
	/* 30 unreferenced cached nodes on a station: ten counted, nine left in the list. */
	a.tw_ic.op_mode = OPMODE_STA;
	add(a, 30);
	v = 10;
	// Lowering the limit acts at once: it reaches both interfaces and trims a's list within this
	// call.
	ASSERT_EQ(old_sysctl(name, 4, nullptr, nullptr, &v, sizeof(v), nullptr), 0);
	EXPECT_EQ(ieee80211_cache_size, 10);
	EXPECT_EQ(a.tw_ic.max_node_cache, 10);
	EXPECT_EQ(b.tw_ic.max_node_cache, 10);
	EXPECT_EQ(a.tw_ic.node_count, 10);
	int listed = 0;
	for (ieee80211_node *ni = a.tw_ic.node_first; ni != nullptr; ni = ni->node_next)
		listed++;
	EXPECT_EQ(listed, 9);
	/* The oldest went first. */
	EXPECT_EQ(a.tw_ic.node_first->mac_address[5], 21);
}

TEST(WlanWalk, EmptyAndAssertion)
{
	wlw::start();
	ieee80211_walker w;
	// With no interfaces both walker pointers end up null, and a further step from there is
	// allowed and gives null again.
	EXPECT_EQ(ieee80211_walk_begin(&w, 0), nullptr);
	EXPECT_EQ(ieee80211_walk_step(&w), nullptr);
	ieee80211com ic{};
	// An interface without a node breaks the walker's rule that both pointers are null or neither
	// is.
	w.nw_ic = &ic;
	w.nw_ni = nullptr;
	std::string msg;
	// The failed assertion arrives as an exception here. If none is thrown, msg stays empty and
	// the search below fails the test.
	try {
		ieee80211_walk_step(&w);
	} catch (const std::exception &e) {
		msg = e.what();
	}
	EXPECT_NE(msg.find("LOGICALLY_EQUAL(nw->nw_ni == NULL, nw->nw_ic == NULL)"), std::string::npos) << msg;
}

} // namespace

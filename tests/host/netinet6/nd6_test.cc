// Neighbour discovery over the real routing table and IPv6 output (nd6_world.h): the
// neighbour cache's states and frames, the option parser, solicitations and
// advertisements, duplicate-address detection, routers and prefixes with
// autoconfiguration, and the ioctls and sysctl lists.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "nd6_world.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

using namespace vx;
using ndw::Bytes;

namespace {

const Bytes kPeer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kOther = {0x02, 0x66, 0x77, 0x88, 0x99, 0xaa};
const Bytes kAllNodesMac = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
constexpr const char *kLL0 = "fe80::250:64ff:fe00:1";
constexpr const char *kGlobal0 = "2001:db8:6::250:64ff:fe00:1";
constexpr const char *kPeerLL = "fe80::11:22ff:fe33:4455";
constexpr const char *kPeerG = "2001:db8:6::2";

Bytes
cat2(const Bytes &a, const Bytes &b)
{
	Bytes r = a;
	r.insert(r.end(), b.begin(), b.end());
	return r;
}

Bytes
solicited_mac(const in6_addr &a)
{
	return {0x33, 0x33, 0xff, a.s6_addr[13], a.s6_addr[14], a.s6_addr[15]};
}

in6_addr
solicited_node(const in6_addr &a)
{
	in6_addr g = ndw::addr("ff02::1:ff00:0");
	g.s6_addr[13] = a.s6_addr[13];
	g.s6_addr[14] = a.s6_addr[14];
	g.s6_addr[15] = a.s6_addr[15];
	return g;
}

/* Makes prefix/plen on-link on ifp as an advertisement would, without routers. */
void
onlink(const char *prefix, int plen, struct ifnet *ifp)
{
	struct nd_prefix pr;
	std::memset(&pr, 0, sizeof(pr));
	pr.pr_ifp = ifp;
	pr.pr_plen = (uint8_t)plen;
	const in6_addr a = ndw::addr(prefix);
	sin6_set(&pr.pr_prefix, &a);
	pr.pr_raflags = PR_RAF_ONLINK;
	pr.pr_vltime = pr.pr_pltime = ND6_INFINITE_LIFETIME;
	ASSERT_EQ(nd6_prelist_add(&pr, nullptr, nullptr), 0);
}

class Nd6 : public ::testing::Test {
protected:
	struct ifnet *if0 = nullptr;
	in6_addr ll0{}, g0{}, peer_ll{}, peer_g{};

	void SetUp() override
	{
		ndw::start();
		if0 = ndw::tlp0();
		ndw::add_addr(kLL0, if0);
		ndw::add_addr(kGlobal0, if0);
		onlink("2001:db8:6::", 64, if0);
		ll0 = ndw::scoped(kLL0, if0);
		g0 = ndw::addr(kGlobal0);
		peer_ll = ndw::scoped(kPeerLL, if0);
		peer_g = ndw::addr(kPeerG);
		(void)ndw::sent(if0);
		ndw::logs().clear();
		std::memset(&icmp6stat, 0, sizeof(icmp6stat));
	}
	void TearDown() override { ndw::finish(); }

	/* The solicitation this host sends for target from src. */
	Bytes ns_frame(const in6_addr &src, const in6_addr &target, bool unicast = false,
	    const Bytes &to = {})
	{
		const in6_addr dst = unicast ? target : solicited_node(target);
		return ndw::frame(unicast ? to : solicited_mac(target), ndw::kMac0, src, dst, 255,
		    ndw::ns_msg(target, ndw::lladdr_opt(1, ndw::kMac0)));
	}
	struct llinfo_nd6 *ln(const in6_addr &a) { return ndw::entry(a, if0); }
};

// ---- The cache ----

/* The state table's rows as a neighbour is resolved, used, doubted and lost. */
TEST_F(Nd6, StateTableRowByRow)
{
	/* -2 -> 0: the packet is held and one solicitation goes out. */
	ASSERT_EQ(ndw::send_udp(g0, peer_g, 8), 0);
	struct llinfo_nd6 *e = ln(peer_g);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->ln_nstate, ND6_LLINFO_INCOMPLETE);
	ASSERT_NE(e->ln_held, nullptr);
	EXPECT_EQ(ndw::entry_ticks(e), hz);
	std::vector<Bytes> f = ndw::sent(if0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], ns_frame(g0, peer_g));

	/* Solicited advertisement with the target's address: reachable, the packet leaves. */
	ndw::receive(if0, peer_g, g0, ndw::na_msg(0x60, peer_g, ndw::lladdr_opt(2, kPeer)));
	EXPECT_EQ(e->ln_nstate, ND6_LLINFO_REACHABLE);
	EXPECT_EQ(e->ln_held, nullptr);
	EXPECT_EQ(ndw::entry_ticks(e), 14 * hz);	/* ndp_reachable drawn with random 0 */
	f = ndw::sent(if0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(Bytes(f[0].begin(), f[0].begin() + 6), kPeer);
	EXPECT_EQ(f[0].size(), 14u + 40 + 8);

	/* 1 -> 2 at the timer. */
	ndw::seconds(14);
	EXPECT_EQ(e->ln_nstate, ND6_LLINFO_STALE);
	EXPECT_EQ(ndw::entry_ticks(e), 86400 * hz);

	/* 2 -> 3 on a packet, which is sent at once. */
	ASSERT_EQ(ndw::send_udp(g0, peer_g), 0);
	EXPECT_EQ(e->ln_nstate, ND6_LLINFO_DELAY);
	EXPECT_EQ(ndw::entry_ticks(e), 5 * hz);
	EXPECT_EQ(ndw::sent(if0).size(), 1u);

	/* 3 -> 4: a unicast probe to the known address, then two more, then deletion. */
	ndw::seconds(5);
	EXPECT_EQ(e->ln_nstate, ND6_LLINFO_PROBE);
	EXPECT_EQ(e->ln_probes, 1);
	f = ndw::sent(if0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], ns_frame(g0, peer_g, true, kPeer));
	ndw::seconds(1);
	ndw::seconds(1);
	EXPECT_EQ(ndw::sent(if0).size(), 2u);
	EXPECT_EQ(e->ln_probes, 3);
	ndw::seconds(1);
	EXPECT_EQ(ln(peer_g), nullptr);
	EXPECT_TRUE(ndw::icmp_errors().empty());
	EXPECT_EQ(ndw::sent(if0).size(), 0u);
}

/* Three packets to an unresolved neighbour: one solicitation, the third kept; three
 * solicitations a second apart, then unreachable code 3 for it. */
TEST_F(Nd6, UnansweredResolutionKeepsTheLastPacketAndReportsIt)
{
	for (int n : {8, 9, 10})
		ASSERT_EQ(ndw::send_udp(g0, peer_g, n), 0);
	EXPECT_EQ(ndw::sent(if0).size(), 1u);
	struct llinfo_nd6 *e = ln(peer_g);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->ln_held->m_pkthdr.len, 40 + 10);
	EXPECT_EQ(ndw::mbufs_in_use() > 0, true);
	for (int i = 0; i < 2; i++) {
		ndw::seconds(1);
		std::vector<Bytes> f = ndw::sent(if0);
		ASSERT_EQ(f.size(), 1u) << i;
		EXPECT_EQ(f[0], ns_frame(g0, peer_g)) << i;
		EXPECT_TRUE(ndw::icmp_errors().empty());
	}
	ndw::seconds(1);
	EXPECT_TRUE(ndw::sent(if0).empty());
	EXPECT_EQ(ln(peer_g), nullptr);
	ASSERT_EQ(ndw::icmp_errors().size(), 1u);
	EXPECT_EQ(ndw::icmp_errors()[0].type, 1);
	EXPECT_EQ(ndw::icmp_errors()[0].code, 3);
	EXPECT_EQ(ndw::icmp_errors()[0].bytes, ndw::ip6(g0, peer_g, 17, 64, Bytes(10, 0xab)));
}

/* A stale default router's entry outlives garbage collection while the router lives. */
TEST_F(Nd6, StaleDefaultRouterEntryKeptUntilTheRouterExpires)
{
	nd6_gctimer = 10;
	Bytes ra = {134, 0, 0, 0, 64, 0, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};	/* 1800 s */
	const Bytes opt = ndw::lladdr_opt(1, kPeer);
	ra.insert(ra.end(), opt.begin(), opt.end());
	ndw::receive(if0, peer_ll, ndw::scoped("ff02::1", if0), ra);
	struct llinfo_nd6 *e = ln(peer_ll);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->ln_nstate, ND6_LLINFO_STALE);
	EXPECT_EQ(e->ln_isrouter, 1);
	const in6_addr text = ndw::addr(kPeerLL);
	EXPECT_EQ(ndw::default_gateway(), ip6_sprintf(&text));
	ndw::seconds(10);
	ASSERT_EQ(ln(peer_ll), e);
	EXPECT_EQ(e->ln_nstate, ND6_LLINFO_STALE);
	EXPECT_EQ(ndw::entry_ticks(e), (1800 - 10) * hz);
	ndw::seconds(1800 - 10 + 1);
	EXPECT_TRUE(tailq_empty(&nd_defrouter));
	EXPECT_EQ(ndw::default_gateway(), "");
	/* Now an ordinary stale entry. */
	ASSERT_EQ(ln(peer_ll), e);
	ndw::seconds(10);
	EXPECT_EQ(ln(peer_ll), nullptr);
}

/* The preferred lifetime passes: deprecated at the next timer run; extended: the mark
 * goes; the valid lifetime passes: the address goes. */
TEST_F(Nd6, DeprecationAndRemovalByTheTimer)
{
	struct in6_ifaddr *ia = ndw::add_addr("2001:db8:6::7", if0);
	ia->ia_lifetime.lt_pref_secs = 10;
	ia->ia_lifetime.lt_valid_secs = 20;
	ndw::seconds(10);
	EXPECT_EQ(ia->ia_aflags & IN6_IFF_DEPRECATED, 0);
	ndw::seconds(1);
	EXPECT_NE(ia->ia_aflags & IN6_IFF_DEPRECATED, 0);
	ia->ia_lifetime.lt_pref_secs = 15;
	ndw::seconds(1);
	EXPECT_EQ(ia->ia_aflags & IN6_IFF_DEPRECATED, 0);
	ndw::seconds(4);
	EXPECT_NE(ia->ia_aflags & IN6_IFF_DEPRECATED, 0);
	ndw::seconds(5);
	EXPECT_EQ(ndw::find_addr("2001:db8:6::7", if0), nullptr);
	EXPECT_EQ(ndw::find_addr(kGlobal0, if0), ndw::find_addr(kGlobal0, if0));
}

TEST_F(Nd6, StoreLinkAddressOfMulticastAndUnresolved)
{
	uint8_t mac[6] = {};
	struct sockaddr_in6 dst;
	const in6_addr g = ndw::addr("ff02::1:ff00:1");
	sin6_set(&dst, &g);
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_flags |= MB_LINK_MCAST;
	ASSERT_EQ(nd6_storelladdr(if0, nullptr, m, reinterpret_cast<sockaddr *>(&dst), mac), 1);
	EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x33, 0x33, 0xff, 0x00, 0x00, 0x01}));
	m_freem(m);

	/* A unicast packet without a route, or to an entry without an address, is freed. */
	m = m_gethdr(M_DONTWAIT, MT_DATA);
	sin6_set(&dst, &peer_g);
	EXPECT_EQ(nd6_storelladdr(if0, nullptr, m, reinterpret_cast<sockaddr *>(&dst), mac), 0);
	ASSERT_EQ(ndw::send_udp(g0, peer_g), 0);
	struct rtentry *rt = nd6_lookup(&peer_g, 0, if0);
	ASSERT_NE(rt, nullptr);
	vxhost::console_clear();
	m = m_gethdr(M_DONTWAIT, MT_DATA);
	EXPECT_EQ(nd6_storelladdr(if0, rt, m, reinterpret_cast<sockaddr *>(&dst), mac), 0);
	EXPECT_NE(vxhost::console().find("nd6_storelladdr: sdl_alen == 0"), std::string::npos);
}

// ---- Options ----

struct OptRow {
	const char *name;
	Bytes opts;
	int result;
	int bad, too_many;
	int src_at, pi_at, pi_end_at;	/* byte offsets of the slots; -1: none */
};

TEST(Nd6Options, Table)
{
	ndw::start();
	const Bytes src = ndw::lladdr_opt(1, kPeer), src2 = ndw::lladdr_opt(1, kOther);
	const Bytes pfx = {3, 1, 0, 0, 0, 0, 0, 0}, unk = {9, 1, 0, 0, 0, 0, 0, 0};
	Bytes twelve;
	for (int i = 0; i < 12; i++)
		twelve.insert(twelve.end(), pfx.begin(), pfx.end());
	const OptRow rows[] = {
		{"empty", {}, 0, 0, 0, -1, -1, -1},
		{"length 0", {1, 0, 0, 0, 0, 0, 0, 0}, -1, 1, 0, -1, -1, -1},
		{"past the end", {1, 2, 0, 0, 0, 0, 0, 0}, -1, 1, 0, -1, -1, -1},
		{"lone length byte missing", cat2(src, {1}), -1, 1, 0, -1, -1, -1},
		{"duplicate keeps the first", cat2(src, src2), 0, 0, 0, 0, -1, -1},
		{"unknown ignored", cat2(unk, src), 0, 0, 0, 8, -1, -1},
		{"first and last prefix", cat2(cat2(pfx, src), cat2(pfx, pfx)), 0, 0, 0, 8, 0, 24},
		{"twelve: eleven seen", twelve, 0, 0, 1, -1, 0, 80},
	};
	for (const OptRow &r : rows) {
		std::memset(&icmp6stat, 0, sizeof(icmp6stat));
		uint8_t area[128] = {};
		if (!r.opts.empty())
			std::memcpy(area, r.opts.data(), r.opts.size());
		struct nd_option_set set;
		nd6_option_init(area, (int)r.opts.size(), &set);
		EXPECT_EQ(nd6_options(&set), r.result) << r.name;
		EXPECT_EQ(icmp6stat.nd_bad_option, (uint64_t)r.bad) << r.name;
		EXPECT_EQ(icmp6stat.nd_too_many_options, (uint64_t)r.too_many) << r.name;
		if (r.result < 0)
			continue;
		auto at = [&](uint8_t *p) { return p == nullptr ? -1 : (int)(p - area); };
		EXPECT_EQ(at(set.nd_opts_src_lladdr), r.src_at) << r.name;
		EXPECT_EQ(at(set.nd_opts_pi), r.pi_at) << r.name;
		EXPECT_EQ(at(set.nd_opts_pi_end), r.pi_end_at) << r.name;
	}
	ndw::finish();
}

// ---- Solicitations and advertisements ----

/* A link-level socket address holding mac, of interface ifp. */
struct sockaddr_link
sdl_of(struct ifnet *ifp, const Bytes &mac)
{
	struct sockaddr_link sdl;
	std::memset(&sdl, 0, sizeof(sdl));
	sdl.sdl_size = sizeof(sdl);
	sdl.sdl_af = AF_LINK;
	sdl.sdl_ifindex = ifp->if_table_index;
	sdl.sdl_iftype = IFT_ETHER;
	sdl.sdl_alen = 6;
	std::memcpy(sdl_lladdr(&sdl), mac.data(), 6);
	return sdl;
}

TEST_F(Nd6, SolicitationRows)
{
	const in6_addr sn = ndw::scoped("ff02::1:ff00:1", if0);
	const in6_addr all = ndw::scoped("ff02::1", if0);
	const int before = ndw::entries();

	/* Hop limit 254: counted bad, not answered, nothing learned. */
	ndw::receive(if0, peer_ll, sn, ndw::ns_msg(ll0, ndw::lladdr_opt(1, kPeer)), 254);
	EXPECT_EQ(icmp6stat.bad_neighbor_solicit, 1u);
	EXPECT_TRUE(ndw::sent(if0).empty());
	EXPECT_EQ(ln(peer_ll), nullptr);

	/* A detection probe for our address: told to every node, override, not solicited,
	 * with the target's address; the cache untouched. */
	ndw::receive(if0, ndw::addr("::"), sn, ndw::ns_msg(ll0));
	std::vector<Bytes> f = ndw::sent(if0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], ndw::frame(kAllNodesMac, ndw::kMac0, ll0, all, 255,
	    ndw::na_msg(0x20, ll0, ndw::lladdr_opt(2, ndw::kMac0))));
	EXPECT_EQ(ndw::entries(), before);

	/* Sent to our unicast address: solicited only, no target option; the sender learned. */
	ndw::receive(if0, peer_ll, ll0, ndw::ns_msg(ll0, ndw::lladdr_opt(1, kPeer)));
	f = ndw::sent(if0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], ndw::frame(kPeer, ndw::kMac0, ll0, peer_ll, 255, ndw::na_msg(0x40, ll0)));
	ASSERT_NE(ln(peer_ll), nullptr);
	EXPECT_EQ(ln(peer_ll)->ln_nstate, ND6_LLINFO_DELAY);	/* stale, then used by the answer */
	EXPECT_EQ(icmp6stat.out_hist[136], 2u);

	/* A solicitation whose option does not fit the link: bad. */
	Bytes bad_opt = {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	ndw::receive(if0, peer_ll, sn, ndw::ns_msg(ll0, bad_opt));
	EXPECT_EQ(icmp6stat.bad_neighbor_solicit, 2u);
	/* A probe carrying a source option: bad. */
	ndw::receive(if0, ndw::addr("::"), sn, ndw::ns_msg(ll0, ndw::lladdr_opt(1, kPeer)));
	EXPECT_EQ(icmp6stat.bad_neighbor_solicit, 3u);
	/* A probe not sent to a solicited-node group: bad. */
	ndw::receive(if0, ndw::addr("::"), all, ndw::ns_msg(ll0));
	EXPECT_EQ(icmp6stat.bad_neighbor_solicit, 4u);
	EXPECT_TRUE(ndw::sent(if0).empty());
}

/* An address published by a proxy route is answered with the route's link address,
 * without override and without the router flag, even when forwarding. */
TEST_F(Nd6, ProxyAnswer)
{
	ip6_forwarding = 1;
	const in6_addr pub = ndw::addr("2001:db8:6::99");
	struct sockaddr_in6 dst;
	sin6_set(&dst, &pub);
	struct sockaddr_link gw = sdl_of(if0, kOther);
	struct rtentry *rt = nullptr;
	ASSERT_EQ(rtrequest(RTM_REQ_ADD, reinterpret_cast<sockaddr *>(&dst),
	    reinterpret_cast<sockaddr *>(&gw), nullptr,
	    ROUTE_UP | ROUTE_HOST | ROUTE_STATIC | ROUTE_ANNOUNCE, &rt), 0);
	rt->rt_refcnt--;
	EXPECT_EQ(ndw::group_log().back(), std::string("join tlp0 ") +
	    ip6_sprintf(&(const in6_addr &)ndw::scoped("ff02::1:ff00:99", if0)));
	(void)ndw::sent(if0);

	ndw::receive(if0, peer_g, ndw::scoped("ff02::1:ff00:99", if0),
	    ndw::ns_msg(pub, ndw::lladdr_opt(1, kPeer)));
	std::vector<Bytes> f = ndw::sent(if0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], ndw::frame(kPeer, ndw::kMac0, g0, peer_g, 255,
	    ndw::na_msg(0x40, pub, ndw::lladdr_opt(2, kOther))));
	ASSERT_EQ(rtrequest(RTM_REQ_DELETE, reinterpret_cast<sockaddr *>(&dst), nullptr, nullptr,
	    ROUTE_HOST, nullptr), 0);
	EXPECT_EQ(ndw::group_log().back().substr(0, 11), "leave tlp0 ");
	ip6_forwarding = 0;
}

TEST_F(Nd6, AdvertisementRows)
{
	/* An unsolicited override advertisement without an address for an incomplete entry on
	 * Ethernet: ignored. */
	ASSERT_EQ(ndw::send_udp(g0, peer_g), 0);
	(void)ndw::sent(if0);
	ndw::receive(if0, peer_g, ndw::scoped("ff02::1", if0), ndw::na_msg(0x20, peer_g));
	ASSERT_NE(ln(peer_g), nullptr);
	EXPECT_EQ(ln(peer_g)->ln_nstate, ND6_LLINFO_INCOMPLETE);
	EXPECT_NE(ln(peer_g)->ln_held, nullptr);

	/* Unsolicited with the address: stale, and the held packet leaving makes it delay. */
	ndw::receive(if0, peer_g, ndw::scoped("ff02::1", if0),
	    ndw::na_msg(0x20, peer_g, ndw::lladdr_opt(2, kPeer)));
	EXPECT_EQ(ln(peer_g)->ln_nstate, ND6_LLINFO_DELAY);
	EXPECT_EQ(ndw::entry_ticks(ln(peer_g)), 5 * hz);
	EXPECT_EQ(ndw::sent(if0).size(), 1u);

	/* Another address without override: the entry stays, only doubted when reachable. */
	ndw::receive(if0, peer_g, g0, ndw::na_msg(0x40, peer_g, ndw::lladdr_opt(2, kPeer)));
	EXPECT_EQ(ln(peer_g)->ln_nstate, ND6_LLINFO_REACHABLE);
	ndw::receive(if0, peer_g, g0, ndw::na_msg(0x40, peer_g, ndw::lladdr_opt(2, kOther)));
	EXPECT_EQ(ln(peer_g)->ln_nstate, ND6_LLINFO_STALE);
	struct rtentry *rt = nd6_lookup(&peer_g, 0, if0);
	EXPECT_EQ(Bytes(sdl_lladdr(reinterpret_cast<sockaddr_link *>(rt->rt_gateway)),
	    sdl_lladdr(reinterpret_cast<sockaddr_link *>(rt->rt_gateway)) + 6), kPeer);
	/* With override the new address is taken. */
	ndw::receive(if0, peer_g, g0, ndw::na_msg(0x60, peer_g, ndw::lladdr_opt(2, kOther)));
	EXPECT_EQ(ln(peer_g)->ln_nstate, ND6_LLINFO_REACHABLE);
	EXPECT_EQ(Bytes(sdl_lladdr(reinterpret_cast<sockaddr_link *>(rt->rt_gateway)),
	    sdl_lladdr(reinterpret_cast<sockaddr_link *>(rt->rt_gateway)) + 6), kOther);

	/* Solicited to a multicast group, and a hop limit of 254: bad. */
	ndw::receive(if0, peer_g, ndw::scoped("ff02::1", if0), ndw::na_msg(0x40, peer_g));
	ndw::receive(if0, peer_g, g0, ndw::na_msg(0x40, peer_g), 254);
	EXPECT_EQ(icmp6stat.bad_neighbor_advert, 2u);

	/* For our own address: the duplicate line, always. */
	ndw::receive(if0, peer_g, ndw::scoped("ff02::1", if0), ndw::na_msg(0x20, g0));
	ASSERT_FALSE(ndw::logs().empty());
	EXPECT_EQ(ndw::logs().back(), std::string("3 nd6_na_input: duplicate IP6 address ") +
	    ip6_sprintf(&g0) + "\n");
}

// ---- Duplicate-address detection ----

class Dad : public Nd6 {
protected:
	struct in6_ifaddr *tentative(const char *text)
	{
		return ndw::add_addr(text, if0, 64, IN6_IFF_TENTATIVE);
	}
	std::vector<std::string> dup_lines(const char *text, int ns_in, int ns_out, int na_in)
	{
		const in6_addr a = ndw::addr(text);
		const std::string t = ip6_sprintf(&a);
		return {"3 tlp0: DAD detected duplicate IPv6 address " + t + ": NS in/out=" +
			std::to_string(ns_in) + "/" + std::to_string(ns_out) + ", NA in=" +
			std::to_string(na_in) + "\n",
		    "3 tlp0: DAD complete for " + t + " - duplicate found\n",
		    "3 tlp0: manual intervention required\n"};
	}
};

TEST_F(Dad, OneProbeThenUsableAfterOneSecond)
{
	struct in6_ifaddr *ia = tentative("2001:db8:6::5");
	(void)ndw::sent(if0);
	nd6_dad_start(&ia->ia_base, nullptr);
	const in6_addr a = ndw::addr("2001:db8:6::5");
	std::vector<Bytes> f = ndw::sent(if0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], ndw::frame(solicited_mac(a), ndw::kMac0, ndw::addr("::"),
	    solicited_node(a), 255, ndw::ns_msg(a)));
	ndw::tick(hz - 1);
	EXPECT_NE(ia->ia_aflags & IN6_IFF_TENTATIVE, 0);
	ndw::tick(1);
	EXPECT_EQ(ia->ia_aflags & (IN6_IFF_TENTATIVE | IN6_IFF_DUPLICATED), 0);
	EXPECT_TRUE(ndw::sent(if0).empty());
	EXPECT_TRUE(ndw::logs().empty());
}

TEST_F(Dad, CountZeroIsUsableAtOnce)
{
	ip6_dad_count = 0;
	struct in6_ifaddr *ia = tentative("2001:db8:6::5");
	(void)ndw::sent(if0);
	nd6_dad_start(&ia->ia_base, nullptr);
	EXPECT_EQ(ia->ia_aflags & IN6_IFF_TENTATIVE, 0);
	EXPECT_TRUE(ndw::sent(if0).empty());
}

/* Another node's probe before ours has left: duplicated at once; the three lines. */
TEST_F(Dad, ProbeFromAnotherNodeBeforeOurs)
{
	struct in6_ifaddr *ia = tentative("2001:db8:6::5");
	(void)ndw::sent(if0);
	int acc = 0;
	ndw::script_random({50});
	nd6_dad_start(&ia->ia_base, &acc);
	EXPECT_EQ(acc, 50);
	EXPECT_TRUE(ndw::sent(if0).empty());
	const in6_addr a = ndw::addr("2001:db8:6::5");
	ndw::receive(if0, ndw::addr("::"), ndw::scoped("ff02::1:ff00:5", if0), ndw::ns_msg(a));
	EXPECT_EQ(ia->ia_aflags & (IN6_IFF_TENTATIVE | IN6_IFF_DUPLICATED), IN6_IFF_DUPLICATED);
	EXPECT_EQ(ndw::logs(), dup_lines("2001:db8:6::5", 0, 0, 0));
	ndw::seconds(2);
	EXPECT_TRUE(ndw::sent(if0).empty());
}

/* After ours: counted, decided at the timer. */
TEST_F(Dad, ProbeFromAnotherNodeAfterOurs)
{
	struct in6_ifaddr *ia = tentative("2001:db8:6::5");
	nd6_dad_start(&ia->ia_base, nullptr);
	const in6_addr a = ndw::addr("2001:db8:6::5");
	ndw::receive(if0, ndw::addr("::"), ndw::scoped("ff02::1:ff00:5", if0), ndw::ns_msg(a));
	EXPECT_NE(ia->ia_aflags & IN6_IFF_TENTATIVE, 0);
	EXPECT_TRUE(ndw::logs().empty());
	ndw::seconds(1);
	EXPECT_EQ(ia->ia_aflags & (IN6_IFF_TENTATIVE | IN6_IFF_DUPLICATED), IN6_IFF_DUPLICATED);
	EXPECT_EQ(ndw::logs(), dup_lines("2001:db8:6::5", 1, 1, 0));
}

TEST_F(Dad, AdvertisementMakesItDuplicated)
{
	struct in6_ifaddr *ia = tentative("2001:db8:6::5");
	nd6_dad_start(&ia->ia_base, nullptr);
	const in6_addr a = ndw::addr("2001:db8:6::5");
	ndw::receive(if0, peer_ll, ndw::scoped("ff02::1", if0),
	    ndw::na_msg(0x20, a, ndw::lladdr_opt(2, kPeer)));
	EXPECT_EQ(ia->ia_aflags & (IN6_IFF_TENTATIVE | IN6_IFF_DUPLICATED), IN6_IFF_DUPLICATED);
	EXPECT_EQ(ndw::logs(), dup_lines("2001:db8:6::5", 0, 1, 1));
	/* Solicitations for a duplicated address are ignored. */
	(void)ndw::sent(if0);
	ndw::receive(if0, peer_ll, ndw::scoped("ff02::1:ff00:5", if0),
	    ndw::ns_msg(a, ndw::lladdr_opt(1, kPeer)));
	EXPECT_TRUE(ndw::sent(if0).empty());
}

/* Up but never running: sixteen attempts, none sent, the address left tentative. */
TEST_F(Dad, NeverRunningStaysTentative)
{
	if0->if_status_flags &= ~IFFL_RUNNING;
	struct in6_ifaddr *ia = tentative("2001:db8:6::5");
	nd6_dad_start(&ia->ia_base, nullptr);
	ndw::seconds(20);
	if0->if_status_flags |= IFFL_RUNNING;
	ndw::seconds(5);
	EXPECT_NE(ia->ia_aflags & IN6_IFF_TENTATIVE, 0);
	EXPECT_TRUE(ndw::sent(if0).empty());
	EXPECT_TRUE(ndw::logs().empty());
}

// ---- Routers and prefixes ----

Bytes
be32(uint32_t v)
{
	return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

Bytes
ra_msg(uint16_t lifetime, uint32_t reachable = 0, uint32_t retrans = 0, const Bytes &opts = {},
    uint8_t hlim = 64)
{
	Bytes m = {134, 0, 0, 0, hlim, 0, (uint8_t)(lifetime >> 8), (uint8_t)lifetime};
	m = cat2(m, cat2(be32(reachable), be32(retrans)));
	return cat2(m, opts);
}

Bytes
prefix_opt(const char *prefix, int plen, uint8_t flags, uint32_t valid, uint32_t pref,
    int len = 4)
{
	Bytes o = {3, (uint8_t)len, (uint8_t)plen, flags};
	o = cat2(o, cat2(be32(valid), be32(pref)));
	o = cat2(o, Bytes(4, 0));
	const in6_addr a = ndw::addr(prefix);
	o = cat2(o, Bytes(a.s6_addr, a.s6_addr + 16));
	o.resize((size_t)len * 8, 0);
	return o;
}

Bytes
mtu_opt(uint32_t mtu)
{
	return cat2({5, 1, 0, 0}, be32(mtu));
}

class Rtr : public Nd6 {
protected:
	in6_addr all{};
	void SetUp() override
	{
		Nd6::SetUp();
		all = ndw::scoped("ff02::1", if0);
	}
	void ra(const in6_addr &from, const Bytes &msg, uint32_t mflags = 0)
	{
		ndw::receive(if0, from, all, msg, 255, mflags);
	}
	std::string text(const char *a)
	{
		const in6_addr x = ndw::addr(a);
		return ip6_sprintf(&x);
	}
};

TEST_F(Rtr, LifetimeZeroFromKnownAndUnknownRouters)
{
	ra(peer_ll, ra_msg(1800));
	ASSERT_NE(defrouter_lookup(&peer_ll, if0), nullptr);
	EXPECT_EQ(ndw::default_gateway(), text(kPeerLL));
	ra(peer_ll, ra_msg(0));
	EXPECT_EQ(defrouter_lookup(&peer_ll, if0), nullptr);
	EXPECT_EQ(ndw::default_gateway(), "");

	/* Unknown router, lifetime 0: no router, but its prefix is taken. */
	const in6_addr other = ndw::scoped("fe80::2", if0);
	ra(other, ra_msg(0, 0, 0, prefix_opt("2001:db8:9::", 64, 0xc0, 7200, 3600)));
	EXPECT_TRUE(tailq_empty(&nd_defrouter));
	EXPECT_TRUE(ndw::has_route("2001:db8:9::", 64));
	EXPECT_NE(ndw::find_addr("2001:db8:9::250:64ff:fe00:1", if0), nullptr);
}

struct RenewRow {
	uint32_t remaining, advertised;
	bool auth;
	uint32_t expect;
};

TEST_F(Rtr, RenewalOfAnAutoconfiguredAddress)
{
	ra(peer_ll, ra_msg(1800, 0, 0, prefix_opt("2001:db8:a::", 64, 0xc0, 20000, 20000)));
	struct in6_ifaddr *ia = ndw::find_addr("2001:db8:a::250:64ff:fe00:1", if0);
	ASSERT_NE(ia, nullptr);
	EXPECT_NE(ia->ia_aflags & IN6_IFF_AUTOCONF, 0);
	EXPECT_NE(ia->ia_aflags & IN6_IFF_TENTATIVE, 0);
	ASSERT_NE(ia->ia_prefix, nullptr);
	EXPECT_EQ(ia->ia_prefix->pr_refs, 1);
	const RenewRow rows[] = {
		{5000, 600, false, 5000}, {9000, 600, false, 7200}, {300, 600, false, 600},
		{5000, 9000, false, 9000}, {5000, 600, true, 600},
	};
	for (const RenewRow &r : rows) {
		/* The address was refreshed 100 s ago with remaining + 100 s to live. */
		ia->ia_updated = (uint32_t)vx::time.tv_sec - 100;
		ia->ia_lifetime.lt_valid_secs = r.remaining + 100;
		ra(peer_ll, ra_msg(1800, 0, 0, prefix_opt("2001:db8:a::", 64, 0xc0, r.advertised, 300)),
		    r.auth ? (MB_AUTHIPHDR | MB_AUTHIPDGM) : 0);
		EXPECT_EQ(ia->ia_lifetime.lt_valid_secs, r.expect) << r.remaining << " " << r.advertised;
		EXPECT_EQ(ia->ia_lifetime.lt_pref_secs, 300u);
		EXPECT_EQ(ia->ia_lifetime.lt_expire, (uint32_t)vx::time.tv_sec + r.expect);
		EXPECT_EQ(ia->ia_updated, (uint32_t)vx::time.tv_sec);
	}
	/* One of the two authentication marks is not enough. */
	ia->ia_updated = (uint32_t)vx::time.tv_sec;
	ia->ia_lifetime.lt_valid_secs = 5000;
	ra(peer_ll, ra_msg(1800, 0, 0, prefix_opt("2001:db8:a::", 64, 0xc0, 600, 300)), MB_AUTHIPHDR);
	EXPECT_EQ(ia->ia_lifetime.lt_valid_secs, 5000u);
}

TEST_F(Rtr, PrefixOptionChecks)
{
	/* The router known with its link address: its prefixes stay attached. */
	const Bytes src = ndw::lladdr_opt(1, kPeer);
	/* A length-3 prefix option is skipped and the next one examined. */
	ra(peer_ll, ra_msg(1800, 0, 0, cat2(src, cat2(prefix_opt("2001:db8:b::", 64, 0xc0, 7200, 3600, 3),
	    prefix_opt("2001:db8:c::", 64, 0xc0, 7200, 3600)))));
	EXPECT_FALSE(ndw::has_route("2001:db8:b::", 64));
	EXPECT_TRUE(ndw::has_route("2001:db8:c::", 64));
	/* 2001::/48 is not a length this range allows; 2001::/64 forms an address. */
	ra(peer_ll, ra_msg(1800, 0, 0, cat2(src, cat2(prefix_opt("2001::", 48, 0xc0, 7200, 3600),
	    prefix_opt("2001::", 64, 0xc0, 7200, 3600)))));
	EXPECT_FALSE(ndw::has_route("2001::", 48));
	EXPECT_TRUE(ndw::has_route("2001::", 64));
	EXPECT_NE(ndw::find_addr("2001::250:64ff:fe00:1", if0), nullptr);
	/* Link-local and multicast prefixes, a length above 128, preferred above valid. */
	ra(peer_ll, ra_msg(1800, 0, 0, cat2(src, cat2(cat2(prefix_opt("fe80::", 64, 0xc0, 7200, 3600),
	    prefix_opt("ff05::", 64, 0xc0, 7200, 3600)), cat2(prefix_opt("3ffe::", 129, 0xc0, 7200,
	    3600), prefix_opt("2001:db8:d::", 64, 0xc0, 100, 200))))));
	int n = 0;
	for (struct nd_prefix *pr = list_first(&nd_prefix); pr != nullptr;
	    pr = list_next(pr, &nd_prefix::pr_link))
		n++;
	EXPECT_EQ(n, 4);	/* fe80::/64, 2001:db8:6::/64, 2001:db8:c::/64, 2001::/64 */
	EXPECT_FALSE(ndw::has_route("2001:db8:d::", 64));
	EXPECT_EQ(icmp6stat.bad_router_advert, 0u);
}

/* The installed router unreachable and the second reachable: the second is chosen;
 * none reachable: each selection moves round the list. */
TEST_F(Rtr, DefaultRouterSelection)
{
	const in6_addr r2 = ndw::scoped("fe80::2", if0);
	ra(peer_ll, ra_msg(1800));
	EXPECT_EQ(ndw::default_gateway(), text(kPeerLL));
	ra(r2, ra_msg(1800));
	EXPECT_EQ(ndw::default_gateway(), text("fe80::2"));
	defrouter_select();
	EXPECT_EQ(ndw::default_gateway(), text(kPeerLL));
	/* r2 answers a solicitation: reachable, and selected over the installed one. */
	ndw::receive(if0, r2, ll0, ndw::na_msg(0xe0, r2, ndw::lladdr_opt(2, kOther)));
	ASSERT_EQ(ln(r2)->ln_nstate, ND6_LLINFO_REACHABLE);
	defrouter_select();
	EXPECT_EQ(ndw::default_gateway(), text("fe80::2"));
	defrouter_select();
	EXPECT_EQ(ndw::default_gateway(), text("fe80::2"));
	/* Losing the router flag removes it as a default router. */
	ndw::receive(if0, r2, ll0, ndw::na_msg(0x60, r2, ndw::lladdr_opt(2, kOther)));
	EXPECT_EQ(defrouter_lookup(&r2, if0), nullptr);
	EXPECT_EQ(ndw::default_gateway(), text(kPeerLL));
	EXPECT_EQ(ndw::logs(), std::vector<std::string>{});
}

TEST_F(Rtr, ParametersFromAdvertisements)
{
	struct nd_ifparams *nd = nd6_ifparams(if0);
	ra(peer_ll, ra_msg(1800, 3600001));
	EXPECT_EQ(nd->ndp_basereachable, 30000u);
	ndw::script_random({0xffffffff});
	ra(peer_ll, ra_msg(1800, 3600000, 0, {}, 0));
	EXPECT_EQ(nd->ndp_basereachable, 3600000u);
	/* (512 * 3515 + (random & 1024 * 3515)) / 1000 with every bit of random set */
	EXPECT_EQ(nd->ndp_reachable, (512u * 3515 + 1024u * 3515) / 1000);
	EXPECT_EQ(nd->ndp_recalc, 7200);
	EXPECT_EQ(nd->ndp_curhlim, 64);
	ra(peer_ll, ra_msg(1800, 0, 0, {}, 200));
	EXPECT_EQ(nd->ndp_curhlim, 200);

	/* MTU bounds: below 1280 and above the interface's are ignored. */
	const struct { uint32_t mtu, expect; } rows[] = {{1400, 1400}, {1279, 1400}, {1501, 1400},
	    {1500, 1500}, {1280, 1280}};
	for (const auto &r : rows) {
		ra(peer_ll, ra_msg(1800, 0, 0, mtu_opt(r.mtu)));
		EXPECT_EQ(nd->ndp_linkmtu, r.expect) << r.mtu;
		EXPECT_EQ(nd6_linkmtu(if0), r.expect) << r.mtu;
	}
	/* Bad advertisements: hop limit, a source that is not link-local. */
	ndw::receive(if0, peer_ll, all, ra_msg(1800), 254);
	ndw::receive(if0, peer_g, all, ra_msg(1800));
	EXPECT_EQ(icmp6stat.bad_router_advert, 2u);
	/* Not accepted at all while the interface refuses them. */
	nd->ndp_flags &= ~ND6_IFF_ACCEPT_RTADV;
	const in6_addr r3 = ndw::scoped("fe80::3", if0);
	ra(r3, ra_msg(1800));
	EXPECT_EQ(defrouter_lookup(&r3, if0), nullptr);
}

/* An advertised retransmission timer enters the timers in 64 bits, clamped to 1 tick up. */
TEST_F(Rtr, RetransmissionTimerTicksDoNotWrap)
{
	const struct { uint32_t ms; int ticks; } rows[] = {
		{0x80000000u, 214748364}, {0xffffffffu, 429496729}, {5, 1}, {1000, 100},
	};
	for (const auto &r : rows) {
		ra(peer_ll, ra_msg(1800, 0, r.ms));
		const in6_addr n9 = ndw::scoped("fe80::9", if0);
		ASSERT_EQ(ndw::send_udp(ll0, n9), 0);
		struct llinfo_nd6 *e = ln(n9);
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(ndw::entry_ticks(e), r.ticks) << r.ms;
		(void)nd6_free_entry(nd6_lookup(&n9, 0, if0), 0);
	}
	EXPECT_EQ(nd6_ms_ticks(0), 1);
}

TEST_F(Rtr, RouterSolicitationsOnlyOnRouters)
{
	const Bytes rs = cat2({133, 0, 0, 0, 0, 0, 0, 0}, ndw::lladdr_opt(1, kPeer));
	ndw::receive(if0, peer_ll, ndw::scoped("ff02::2", if0), rs);
	EXPECT_EQ(ln(peer_ll), nullptr);
	ip6_accept_rtadv = 0;
	ip6_forwarding = 1;
	ndw::receive(if0, peer_ll, ndw::scoped("ff02::2", if0), rs);
	ASSERT_NE(ln(peer_ll), nullptr);
	EXPECT_EQ(ln(peer_ll)->ln_nstate, ND6_LLINFO_STALE);
	EXPECT_EQ(ln(peer_ll)->ln_isrouter, 0);
	ip6_forwarding = 0;
	ip6_accept_rtadv = 1;
}

// ---- Requests of programs ----

class Req : public Rtr {
protected:
	/* n routers fe80::1 ... on tlp0, lifetimes 1001, 1002, ...; each with prefix when given. */
	void routers(int n, const char *prefix = nullptr)
	{
		for (int i = 1; i <= n; i++) {
			char t[16];
			std::snprintf(t, sizeof t, "fe80::%x", i);
			Bytes opts = ndw::lladdr_opt(1, kPeer);
			if (prefix != nullptr)
				opts = cat2(opts, prefix_opt(prefix, 64, 0x80, 7200, 3600));
			ra(ndw::scoped(t, if0), ra_msg((uint16_t)(1000 + i), 0, 0, opts));
		}
	}
};

TEST_F(Req, RouterListKeepsTheFirstTen)
{
	routers(12);
	struct in6_drlist drl;
	std::memset(&drl, 0xee, sizeof(drl));
	ASSERT_EQ(nd6_ioctl(SIOCGDRLST_IN6, &drl, if0), 0);
	for (int i = 0; i < DRLSTSIZ; i++) {
		char t[16];
		std::snprintf(t, sizeof t, "fe80::%x", i + 1);
		const in6_addr a = ndw::addr(t);
		EXPECT_TRUE(in6_are_addr_equal(&drl.defrouter[i].rtaddr, &a)) << i;
		EXPECT_EQ(drl.defrouter[i].rtlifetime, 1001 + i);
		EXPECT_EQ(drl.defrouter[i].expire, (uint32_t)vx::time.tv_sec + 1001 + (uint32_t)i);
		EXPECT_EQ(drl.defrouter[i].if_index, if0->if_table_index);
		EXPECT_EQ(drl.defrouter[i].flags, 0);
	}
	EXPECT_EQ(drl.ifname[0], 0);
}

TEST_F(Req, PrefixListCountsEveryRouter)
{
	routers(12, "2001:db8:e::");
	struct in6_prlist prl;
	ASSERT_EQ(nd6_ioctl(SIOCGPRLST_IN6, &prl, if0), 0);
	const in6_addr p = ndw::addr("2001:db8:e::");
	const struct in6_prlist_row *row = nullptr;
	for (const auto &r : prl.prefix)
		if (in6_are_addr_equal(&r.prefix, &p))
			row = &r;
	ASSERT_NE(row, nullptr);
	EXPECT_EQ(row->advrtrs, 12);
	EXPECT_EQ(row->prefixlen, 64);
	EXPECT_EQ(row->raflags, PR_RAF_ONLINK);
	EXPECT_EQ(row->vltime, 7200u);
	EXPECT_EQ(row->pltime, 3600u);
	EXPECT_EQ(row->if_index, if0->if_table_index);
	/* Newest first: fe80::c down to fe80::3. */
	for (int j = 0; j < DRLSTSIZ; j++) {
		char t[16];
		std::snprintf(t, sizeof t, "fe80::%x", 12 - j);
		const in6_addr a = ndw::addr(t);
		EXPECT_TRUE(in6_are_addr_equal(&row->advrtr[j], &a)) << j;
	}
}

TEST_F(Req, InterfaceInformation)
{
	struct in6_ndireq ndi;
	std::memset(&ndi, 0xee, sizeof(ndi));
	ASSERT_EQ(nd6_ioctl(SIOCGIFINFO_IN6, &ndi, if0), 0);
	EXPECT_EQ(ndi.ndi.linkmtu, 1500u);
	EXPECT_EQ(ndi.ndi.maxmtu, 1500u);
	EXPECT_EQ(ndi.ndi.basereachable, 30000u);
	EXPECT_EQ(ndi.ndi.reachable, 14u);
	EXPECT_EQ(ndi.ndi.retrans, 1000u);
	EXPECT_EQ(ndi.ndi.flags, 3u);
	EXPECT_EQ(ndi.ndi.recalctm, 0);
	EXPECT_EQ(ndi.ndi.chlim, 64);
	EXPECT_EQ(ndi.ndi.pad[0], 0);

	/* 108: the whole record after the name, as on the wire of the request (host order). */
	struct in6_ndparamreq req;
	std::memset(&req, 0xee, sizeof(req));
	ASSERT_EQ(nd6_ioctl(SIOCGIFINFO_ND, &req, if0), 0);
	Bytes golden = {0, 0, 0, 0, 0xdc, 0x05, 0, 0, 0x30, 0x75, 0, 0, 14, 0, 0, 0,
	    0xe8, 0x03, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 64, 1};
	golden.resize(54, 0);
	const auto *b = reinterpret_cast<const uint8_t *>(&req.ndp);
	EXPECT_EQ(Bytes(b, b + 54), golden);

	/* 87 takes only the flags. */
	req.ndp.ndp_flags = ND6_IFF_PERFORMNUD;
	req.ndp.ndp_retrans = 1;
	ASSERT_EQ(nd6_ioctl(SIOCSIFINFO_FLAGS, &req, if0), 0);
	EXPECT_EQ(nd6_ifparams(if0)->ndp_flags, (uint32_t)ND6_IFF_PERFORMNUD);
	EXPECT_EQ(nd6_ifparams(if0)->ndp_retrans, 1000u);
}

TEST_F(Req, NeighbourInformationAndDefaultInterface)
{
	struct in6_nbrinfo nbi;
	std::memset(&nbi, 0, sizeof(nbi));
	nbi.addr = ndw::addr("fe80::9");
	EXPECT_EQ(nd6_ioctl(SIOCGNBRINFO_IN6, &nbi, if0), EINVAL);
	ASSERT_EQ(ndw::send_udp(ll0, ndw::scoped("fe80::9", if0)), 0);
	ASSERT_EQ(nd6_ioctl(SIOCGNBRINFO_IN6, &nbi, if0), 0);
	EXPECT_EQ(nbi.asked, 1);
	EXPECT_EQ(nbi.isrouter, 0);
	EXPECT_EQ(nbi.state, ND6_LLINFO_INCOMPLETE);
	EXPECT_EQ(nbi.expire, (int)vx::time.tv_sec + 1);

	struct in6_ndifreq r;
	std::memset(&r, 0, sizeof(r));
	r.ifindex = 3;
	EXPECT_EQ(nd6_ioctl(SIOCSDEFIFACE_IN6, &r, if0), 0);
	r.ifindex = 99;
	EXPECT_EQ(nd6_ioctl(SIOCSDEFIFACE_IN6, &r, if0), EINVAL);
	r.ifindex = 0;
	EXPECT_EQ(nd6_ioctl(SIOCGDEFIFACE_IN6, &r, if0), 0);
	EXPECT_EQ(r.ifindex, 3u);
	r.ifindex = 0;
	EXPECT_EQ(nd6_ioctl(SIOCSDEFIFACE_IN6, &r, if0), 0);
}

TEST_F(Req, Flushes)
{
	routers(2, "2001:db8:e::");
	ra(peer_ll, ra_msg(1800, 0, 0, cat2(ndw::lladdr_opt(1, kPeer),
	    prefix_opt("2001:db8:f::", 64, 0xc0, 7200, 3600))));
	ASSERT_NE(ndw::find_addr("2001:db8:f::250:64ff:fe00:1", if0), nullptr);
	struct in6_ifreq_bytes { uint8_t b[288]; } req{};
	ASSERT_EQ(nd6_ioctl(SIOCSPFXFLUSH_IN6, &req, if0), 0);
	EXPECT_EQ(ndw::find_addr("2001:db8:f::250:64ff:fe00:1", if0), nullptr);
	EXPECT_FALSE(ndw::has_route("2001:db8:e::", 64));
	ASSERT_EQ(nd6_ioctl(SIOCSRTRFLUSH_IN6, &req, if0), 0);
	EXPECT_TRUE(tailq_empty(&nd_defrouter));
	EXPECT_EQ(ndw::default_gateway(), "");
}

TEST_F(Req, SysctlLists)
{
	routers(2, "2001:db8:e::");
	size_t len = 0;
	EXPECT_EQ(nd6_sysctl(ICMPV6CTL_ND6_DRLIST, nullptr, &len, nullptr), 0);
	EXPECT_EQ(len, 80u);
	/* Short: whole records only, ENOMEM, the full need; nothing copied. */
	uint8_t buf[256];
	std::memset(buf, 0xee, sizeof(buf));
	len = 50;
	EXPECT_EQ(nd6_sysctl(ICMPV6CTL_ND6_DRLIST, buf, &len, nullptr), ENOMEM);
	EXPECT_EQ(len, 80u);
	EXPECT_EQ(buf[0], 0xee);
	int one = 1;
	EXPECT_EQ(nd6_sysctl(ICMPV6CTL_ND6_DRLIST, buf, &len, &one), EPERM);
	EXPECT_EQ(nd6_sysctl(ICMPV6CTL_ND6_DRLIST, buf, nullptr, nullptr), EINVAL);
	EXPECT_EQ(nd6_sysctl(21, buf, &len, nullptr), ENOPROTOOPT);

	/* A 64 MB request is answered with what the list needs. */
	len = 64u << 20;
	ASSERT_EQ(nd6_sysctl(ICMPV6CTL_ND6_DRLIST, buf, &len, nullptr), 0);
	EXPECT_EQ(len, 80u);
	struct in6_defrouter d;
	std::memcpy(&d, buf, sizeof(d));
	EXPECT_EQ(d.rtaddr.sin6_len, 28);
	EXPECT_EQ(d.rtaddr.sin6_family, AF_INET6);
	const in6_addr r1 = ndw::addr("fe80::1");
	EXPECT_TRUE(in6_are_addr_equal(&d.rtaddr.sin6_addr, &r1));
	EXPECT_EQ(d.rtaddr.sin6_scope_id, if0->if_table_index);
	EXPECT_EQ(d.rtlifetime, 1001);
	EXPECT_EQ(d.expire, (uint32_t)vx::time.tv_sec + 1001);
	EXPECT_EQ(d.if_index, if0->if_table_index);
	EXPECT_EQ(buf[80], 0xee);

	/* Prefixes: 56 bytes and 28 per router; two of the fixture and the advertised one. */
	len = 0;
	EXPECT_EQ(nd6_sysctl(ICMPV6CTL_ND6_PRLIST, nullptr, &len, nullptr), 0);
	EXPECT_EQ(len, 3 * 56u + 2 * 28u);
	len = sizeof(buf);
	ASSERT_EQ(nd6_sysctl(ICMPV6CTL_ND6_PRLIST, buf, &len, nullptr), 0);
	struct in6_prefix_user p;
	std::memcpy(&p, buf, sizeof(p));	/* newest first: the advertised one */
	const in6_addr e = ndw::addr("2001:db8:e::");
	EXPECT_TRUE(in6_are_addr_equal(&p.prefix.sin6_addr, &e));
	EXPECT_EQ(p.advrtrs, 2);
	EXPECT_EQ(p.prefixlen, 64);
	EXPECT_EQ(p.vltime, 7200u);
	EXPECT_EQ(p.expire, (uint32_t)vx::time.tv_sec + 7200);
	EXPECT_EQ(p.flags, (uint32_t)PR_STATE_ONLINK);
	struct sockaddr_in6 r;
	std::memcpy(&r, buf + 56, sizeof(r));
	const in6_addr r2 = ndw::addr("fe80::2");
	EXPECT_TRUE(in6_are_addr_equal(&r.sin6_addr, &r2));
	EXPECT_EQ(r.sin6_scope_id, if0->if_table_index);
}

} // namespace

// IPv6 interface addresses over the real interface layer and routing table: attachment and
// identifiers, the life of an address with its routes and groups, source choice and the
// address requests.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "machine/host.h"

#include "in6_world.h"
#include "common/testether.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/sysctl.h"
#include "net/if_dl.h"
#include "net/pfil.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/in_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

using namespace vx;
using in6w::addr;
using in6w::scoped;
using in6w::text;

namespace {

/* The digest-made identifier of host name "vorlix" (MD5, first 8 bytes, low bits of the
 * first cleared), and the node-information groups of "vorlix", "host" and "" (MD5 of the
 * length byte and the label, first 4 bytes); computed with Python's hashlib. */
constexpr const char *kVorlixLinkLocal = "fe80::b0b4:fe6c:6397:8ece";
constexpr const char *kVorlixNiGroup = "ff02::2:ff9c:8d1d";
constexpr const char *kHostNiGroup = "ff02::2:1838:803c";
constexpr const char *kEmptyNiGroup = "ff02::2:93b8:85ad";

// The text of a link-local address shows the embedded interface index, as in fe80:1::1 on lo0.
// Clearing that word lets the tests compare with plain literals such as fe80::1.
std::string
clear_index(in6_addr a)
{
	if (in6_is_scope_linklocal(&a))
		a.s6_addr16[1] = 0;
	return text(a);
}

// Keeps the order of the interface's address list, so a comparison checks the order of the
// addresses as well as which ones are there.
std::vector<std::string>
addr_texts(struct ifnet *ifp)
{
	std::vector<std::string> v;
	for (struct in6_ifaddr *ia : in6w::addrs(ifp))
		v.push_back(clear_index(ia->ia_address.sin6_addr));
	return v;
}

// Reference counts by group text. The map loses the list order and the owner, so tests that care
// about the owner walk in6w::groups themselves.
std::map<std::string, uint32_t>
group_refs(struct ifnet *ifp)
{
	std::map<std::string, uint32_t> m;
	for (const auto &g : in6w::groups(ifp))
		m[g.group] = g.refs;
	return m;
}

// Callback for rn_walktree. The cast holds because a route entry begins with its radix nodes.
// Returning 0 keeps the walk going, so the whole table is counted.
int
routes_of(struct radix_node *rn, void *arg)
{
	auto *p = static_cast<std::pair<struct ifaddr *, int> *>(arg);
	if (reinterpret_cast<struct rtentry *>(rn)->rt_ifa == p->first)
		p->second++;
	return 0;
}

/* Every reference of a record has a holder: its two lists, routes, groups it owns. */
void
expect_refs_held(struct in6_ifaddr *ia)
{
	std::pair<struct ifaddr *, int> r{&ia->ia_base, 0};
	rn_walktree(rt_tables[AF_INET6], routes_of, &r);
	int owned = 0;
	for (struct in6_multi *m = list_first(&ia->ia_groups); m != nullptr;
	    m = list_next(m, &in6_multi::in6m_link))
		owned++;
	// The 2 stands for the interface's list and the global list. An address with one route that
	// owns three groups must therefore show 2 + 1 + 3 = 6; a leaked or doubly dropped reference
	// breaks the sum.
	EXPECT_EQ(ia->ia_base.ifa_refcnt, 2 + r.second + owned) << text(ia->ia_address.sin6_addr);
}

// Overwrites te0's link address in place. Call it before the interface comes up, because the
// identifier is derived from it at that moment. A failed ASSERT leaves only this helper, not the
// test that called it.
void
set_lladdr(const std::vector<uint8_t> &mac)
{
	struct sockaddr_link *sdl = in6w::te0()->if_sadl;
	ASSERT_EQ(sdl->sdl_alen, 6);
	std::memcpy(sdl_lladdr(sdl), mac.data(), 6);
}

// Matches the exact stored form, so a link-local address must already carry its interface index,
// as scoped() gives it. Null when the interface does not have the address.
struct in6_ifaddr *
find(struct ifnet *ifp, const in6_addr &a)
{
	return in6ifa_ifpwithaddr(ifp, &a);
}

// Each test starts in a fresh world. Tests that loop over rows call finish and start themselves,
// and the last world they start is the one TearDown ends.
class In6Addr : public ::testing::Test {
protected:
	void SetUp() override { in6w::start(); }
	void TearDown() override { in6w::finish(); }
};

// ---- Attachment and identifiers ----

TEST_F(In6Addr, InterfaceIdentifiers)
{
	// A usable link address becomes an identifier by putting ff:fe in its middle and flipping bit
	// 0x02 of its first byte: 00:11:22:33:44:55 gives 0211:22ff:fe33:4455, and 02:11:... gives
	// 0011:22ff:.... All zeros, all ones and a group address (lowest bit of the first byte set)
	// are not usable, so the host name's digest takes over.
	struct Row {
		bool pp;			/* attach pp0 (borrowing) rather than te0 */
		std::vector<uint8_t> mac;	/* te0's link address */
		const char *ll;
	} rows[] = {
		{false, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "fe80::211:22ff:fe33:4455"},
		{false, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, "fe80::11:22ff:fe33:4455"},
		{false, {0, 0, 0, 0, 0, 0}, kVorlixLinkLocal},
		{false, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, kVorlixLinkLocal},
		{false, {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}, kVorlixLinkLocal},
		{true, {0x00, 0x50, 0x64, 0x00, 0x00, 0x01}, "fe80::250:64ff:fe00:1"},
		{true, {0x02, 0x50, 0x64, 0x00, 0x00, 0x01}, kVorlixLinkLocal},
	};
	for (const Row &r : rows) {
		// SetUp has already started a world, so each row ends the current one before it starts its
		// own.
		in6w::finish();
		in6w::start();
		set_lladdr(r.mac);
		// Borrowing is stricter than own use. te0 accepts its own locally administered address
		// (first byte 02), but pp0 does not borrow such a one and falls back to the digest.
		struct ifnet *ifp = r.pp ? in6w::pp0() : in6w::te0();
		in6w::up(ifp);
		EXPECT_EQ(addr_texts(ifp), std::vector<std::string>{r.ll}) << ifp->if_fullname;
		struct in6_ifaddr *ia = in6ifa_ifpforlinklocal(ifp, 0);
		ASSERT_NE(ia, nullptr);
		// The index is embedded in network byte order, hence the ntohs before comparing it with
		// the interface's own number.
		EXPECT_EQ(ntohs(ia->ia_address.sin6_addr.s6_addr16[1]), ifp->if_table_index);
		EXPECT_EQ(in6_mask2len(&ia->ia_mask.sin6_addr, nullptr), 64);
	}
}

TEST_F(In6Addr, IdentifierChoiceIsLoggedOnlyWhenDebugging)
{
	in6w::up(in6w::te0());
	EXPECT_EQ(vxhost::console().find("ifid"), std::string::npos);
	in6w::finish();
	in6w::start();
	nd6_debug = 1;
	in6w::up(in6w::te0());
	// pp0 comes up second, with te0 already there to borrow from. The log must name te0 as the
	// source, not only show that an identifier was found.
	in6w::up(in6w::pp0());
	const std::string &c = vxhost::console();
	EXPECT_NE(c.find("te0: got interface identifier from itself\n"), std::string::npos) << c;
	EXPECT_NE(c.find("te0: ifid: 02:50:64:ff:fe:00:00:01\n"), std::string::npos) << c;
	EXPECT_NE(c.find("pp0: borrow interface identifier from te0\n"), std::string::npos) << c;
}

TEST_F(In6Addr, LinkLocalPrefixAndDetection)
{
	in6w::up(in6w::te0());
	struct in6_ifaddr *ia = in6ifa_ifpforlinklocal(in6w::te0(), 0);
	ASSERT_NE(ia, nullptr);
	// Made tentative so that detection starts; the stand-in detection ends it at once.
	EXPECT_EQ(ia->ia_aflags, 0);
	struct nd_prefix key{};
	key.pr_ifp = in6w::te0();
	key.pr_plen = 64;
	// Prefixes of link-local addresses are stored with the interface index embedded, so the lookup
	// key needs the scoped form; a bare fe80:: would not be the same prefix.
	const in6_addr p = scoped("fe80::", in6w::te0());
	sin6_set(&key.pr_prefix, &p);
	struct nd_prefix *pr = nd6_prefix_lookup(&key);
	ASSERT_NE(pr, nullptr);
	EXPECT_EQ(pr->pr_raflags, PR_RAF_ONLINK | PR_RAF_AUTO);
	// All ones is the infinite lifetime, for both the valid and the preferred time.
	EXPECT_EQ(pr->pr_vltime, 0xffffffffu);
	EXPECT_EQ(pr->pr_pltime, 0xffffffffu);
	// A second attachment adds nothing.
	const int routes = in6w::route_count();
	in6_ifattach(in6w::te0(), nullptr);
	EXPECT_EQ(in6w::addrs(in6w::te0()).size(), 1u);
	EXPECT_EQ(in6w::route_count(), routes);
	// The lookup must return the very same record: a second attachment neither replaces the prefix
	// nor adds another beside it.
	EXPECT_EQ(nd6_prefix_lookup(&key), pr);
	pr->pr_refs = 0;
	prelist_remove(pr);
}

TEST_F(In6Addr, InterfacesThatGetNothing)
{
	// 1279 is one byte below the smallest MTU that IPv6 allows, 1280, so the row tests the limit
	// itself.
	struct Row { uint64_t mtu; bool multicast; const char *line; } rows[] = {
		{1279, true, "in6_ifattach: te0 has too small MTU, IPv6 not enabled\n"},
		{1500, false, "in6_ifattach: te0 is not multicast capable, IPv6 not enabled\n"},
	};
	for (const Row &r : rows) {
		// The refusal must be the same with and without debugging; only the log line depends on
		// it. The single comparison below therefore checks both that the line appears and that it
		// stays away.
		for (int debug : {0, 1}) {
			in6w::finish();
			in6w::start();
			nd6_debug = debug;
			in6w::te0()->if_stats.ifs_mtu = r.mtu;
			if (!r.multicast)
				in6w::te0()->if_status_flags &= ~IFFL_MULTICAST;
			in6w::up(in6w::te0());
			EXPECT_TRUE(in6w::addrs(in6w::te0()).empty());
			EXPECT_EQ(vxhost::console().find(r.line) != std::string::npos, debug == 1)
			    << vxhost::console();
		}
	}
	// The last pass left te0 without multicast. Both properties are made good again so that the
	// automatic link-local switch is the only thing left that can keep the address away.
	in6w::te0()->if_status_flags |= IFFL_MULTICAST;
	in6w::te0()->if_stats.ifs_mtu = 1500;
	ip6_auto_linklocal = 0;
	in6w::up(in6w::te0());
	EXPECT_TRUE(in6w::addrs(in6w::te0()).empty());
}

TEST_F(In6Addr, LoopbackComesUp)
{
	struct ifnet *lo = in6w::lo0();
	in6w::up(lo);
	// The order matters: ::1 is attached first, and so becomes the owner of the groups checked
	// below.
	EXPECT_EQ(addr_texts(lo), (std::vector<std::string>{"::1", "fe80::1"}));
	auto v = in6w::addrs(lo);
	EXPECT_EQ(in6_mask2len(&v[0]->ia_mask.sin6_addr, nullptr), 128);
	EXPECT_EQ(text(v[0]->ia_destination.sin6_addr), "::1");
	EXPECT_EQ(v[0]->ia_aflags, IN6_IFF_NODAD);
	EXPECT_EQ(v[0]->ia_lifetime.lt_valid_secs, 0xffffffffu);
	// An infinite lifetime has no end time, so the expiry stays 0 rather than being the current
	// time plus the lifetime.
	EXPECT_EQ(v[0]->ia_lifetime.lt_expire, 0u);
	EXPECT_EQ(v[1]->ia_aflags, IN6_IFF_NODAD);
	EXPECT_EQ(text(v[1]->ia_address.sin6_addr), "fe80:1::1");
	// Both addresses join the same groups; the first address owns them.
	const std::map<std::string, uint32_t> want = {
		{"ff02::1:ff00:1", 2}, {"ff02::1", 2}, {"ff01::1", 2}, {kVorlixNiGroup, 2}};
	// The solicited-node group is made from an address's low 24 bits. Both ::1 and fe80::1 end in
	// 00:0001, so they share ff02::1:ff00:1 and its count is 2, like that of the groups common to
	// all addresses.
	EXPECT_EQ(group_refs(lo), want);
	for (const auto &g : in6w::groups(lo))
		EXPECT_EQ(g.owner, v[0]);
	// The host route to ::1, fe80::1's loopback route, and the two /32 group routes.
	struct rtentry *rt = in6w::route(addr("::1"), 128);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->rt_ifa, &v[0]->ia_base);
	EXPECT_TRUE(v[0]->ia_base.ifa_route_flags & IFA_ROUTE);
	rt = in6w::route(scoped("fe80::1", lo), 128);
	ASSERT_NE(rt, nullptr);
	// Only the low 16 bits of the flags are compared; anything set above them does not matter
	// here.
	EXPECT_EQ(rt->rt_flags & 0xffff, 0x405u);
	EXPECT_EQ(rt->rt_ifp, lo);
	rt = in6w::route(scoped("ff02::", lo), 32);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->rt_flags & 0xffff, 0x101u);
	ASSERT_NE(in6w::route(addr("ff01::"), 32), nullptr);
	for (struct in6_ifaddr *ia : v)
		expect_refs_held(ia);
	// Counted after everything is in place, so the second attachment below has to leave both the
	// addresses and the table as they are.
	const int routes = in6w::route_count();
	in6_ifattach(lo, nullptr);
	EXPECT_EQ(in6w::addrs(lo).size(), 2u);
	EXPECT_EQ(in6w::route_count(), routes);
}

TEST_F(In6Addr, NodeInformationGroup)
{
	struct ifnet *ifp = in6w::te0();
	// The name is cut at its first dot and hashed without regard to case, so "Host.example.com",
	// "host" and "HOST" land in one group. ".x" has an empty label before the dot and still yields
	// a group, while a length of zero or a null name is refused.
	struct Row { const char *name; int len; int result; const char *group; } rows[] = {
		{"Host.example.com", 16, 0, kHostNiGroup},
		{"host", 4, 0, kHostNiGroup},
		{"HOST", 4, 0, kHostNiGroup},
		{"hostname", 4, 0, kHostNiGroup},	/* the given length ends the label */
		{".x", 2, 0, kEmptyNiGroup},
		{"vorlix", 6, 0, kVorlixNiGroup},
		{"", 0, -1, nullptr},
		{nullptr, 4, -1, nullptr},
	};
	for (const Row &r : rows) {
		struct sockaddr_in6 sa;
		// Filled with a pattern so that a field in6_nigroup forgot to write would fail the checks
		// on length, family and scope id.
		std::memset(&sa, 0x5a, sizeof(sa));
		ASSERT_EQ(in6_nigroup(ifp, r.name, r.len, &sa), r.result) << (r.name ? r.name : "null");
		// A refused name promises nothing about the output record, so it is not looked at.
		if (r.result != 0)
			continue;
		EXPECT_EQ(sa.sin6_len, 28);
		EXPECT_EQ(sa.sin6_family, AF_INET6);
		EXPECT_EQ(sa.sin6_scope_id, 0u);
		EXPECT_EQ(text(sa.sin6_addr), text(scoped(r.group, ifp))) << r.name;
	}
	// A label may have at most 63 characters. The third case shows that the label is measured and
	// not the whole name: 64 characters fail with a domain behind them as well.
	const std::string l63(63, 'a'), l64(64, 'a');
	struct sockaddr_in6 sa;
	EXPECT_EQ(in6_nigroup(ifp, l63.c_str(), 63, &sa), 0);
	EXPECT_EQ(in6_nigroup(ifp, l64.c_str(), 64, &sa), -1);
	EXPECT_EQ(in6_nigroup(ifp, (l64 + ".com").c_str(), 68, &sa), -1);
}

// ---- The life of an address ----

TEST_F(In6Addr, AddressWithGroupsRoutesAndPrefix)
{
	struct ifnet *te = in6w::te0();
	in6w::up(te);
	// An IPv6 group maps to the Ethernet address 33:33 followed by the group's low 32 bits:
	// ff02::2:ff9c:8d1d becomes 33:33:ff:9c:8d:1d. The list is ordered, so this also fixes the
	// order in which the groups were joined.
	EXPECT_EQ(in6w::ether_filter(),
	    (std::vector<std::string>{"33:33:ff:9c:8d:1d", "33:33:00:00:00:01", "33:33:ff:00:00:01"}));
	auto r = in6w::aliasreq(te, "2001:db8:6::2", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, te), 0);
	EXPECT_EQ(addr_texts(te), (std::vector<std::string>{"fe80::250:64ff:fe00:1", "2001:db8:6::2"}));
	EXPECT_EQ(in6w::global().size(), 2u);
	// Relies on the list order checked above: the link-local address comes first and the global
	// one second.
	struct in6_ifaddr *ll = in6w::addrs(te)[0], *ga = in6w::addrs(te)[1];
	const std::map<std::string, uint32_t> want = {{"ff02::1:ff00:1", 1}, {"ff02::1", 2},
	    {kVorlixNiGroup, 2}, {"ff02::1:ff00:2", 1}};
	// The new address shares the all-nodes and node-information groups, which rise to 2, and
	// brings a solicited-node group of its own from its low bits 00:0002. The link-local address
	// keeps its own at 1.
	EXPECT_EQ(group_refs(te), want);
	for (const auto &g : in6w::groups(te))
		EXPECT_EQ(g.owner, ll);
	// Only a group that is new to the interface changes the filter: three entries become four,
	// although the address joined three groups.
	EXPECT_EQ(in6w::ether_filter().size(), 4u);
	// The prefix: on-link, no last update, the address's reference.
	ASSERT_NE(ga->ia_prefix, nullptr);
	EXPECT_EQ(ga->ia_prefix->pr_refs, 1);
	EXPECT_EQ(ga->ia_prefix->pr_lastupdate, 0u);
	EXPECT_EQ(ga->ia_prefix->pr_plen, 64);
	EXPECT_EQ(text(ga->ia_prefix->pr_prefix.sin6_addr), "2001:db8:6::");
	EXPECT_EQ(ga->ia_prefix->pr_raflags, PR_RAF_ONLINK);
	struct rtentry *rt = in6w::route(addr("2001:db8:6::2"), 128);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->rt_flags & 0xffff, 0x405u);
	// The interface's own address is routed through loopback, so packets to it stay inside the
	// host.
	EXPECT_EQ(rt->rt_ifp, in6w::lo0());
	expect_refs_held(ll);
	expect_refs_held(ga);

	// Deleting it gives its groups, route and prefix back.
	auto d = in6w::ifreq(te, "2001:db8:6::2");
	ASSERT_EQ(in6w::control(SIOCDIFADDR_IN6, &d, te), 0);
	EXPECT_EQ(addr_texts(te), std::vector<std::string>{"fe80::250:64ff:fe00:1"});
	EXPECT_EQ(in6w::global().size(), 1u);
	EXPECT_EQ(in6w::route(addr("2001:db8:6::2"), 128), nullptr);
	EXPECT_EQ(group_refs(te).count("ff02::1:ff00:2"), 0u);
	EXPECT_EQ(group_refs(te)["ff02::1"], 1u);
	EXPECT_EQ(in6w::ether_filter().size(), 3u);
	// The prefix is looked up by a newly built key. The address record that pointed to it has been
	// deleted, so ga must not be used from here on.
	struct nd_prefix key{};
	key.pr_ifp = te;
	key.pr_plen = 64;
	const in6_addr p = addr("2001:db8:6::");
	sin6_set(&key.pr_prefix, &p);
	EXPECT_EQ(nd6_prefix_lookup(&key), nullptr);
	// The shared groups belong to the link-local address, so its count must still balance after
	// the other address has left them.
	expect_refs_held(ll);
}

TEST_F(In6Addr, HostLengthMakesNoPrefixAndZeroLifetimeNothing)
{
	struct ifnet *te = in6w::te0();
	// With 128 bits there is no on-link range beside the address itself, so no prefix record is
	// made.
	auto r = in6w::aliasreq(te, "2001:db8:6::3", 128);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, te), 0);
	struct in6_ifaddr *ia = find(te, addr("2001:db8:6::3"));
	ASSERT_NE(ia, nullptr);
	EXPECT_EQ(ia->ia_prefix, nullptr);

	// Both lifetimes are zero. The request succeeds but leaves no address behind, so the return
	// value alone does not tell whether one exists.
	auto z = in6w::aliasreq(te, "2001:db8:6::4", 64, nullptr, 0, 0, 0);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &z, te), 0);
	EXPECT_EQ(find(te, addr("2001:db8:6::4")), nullptr);
	// The one address left is ::3 from the first half.
	EXPECT_EQ(in6w::global().size(), 1u);
}

TEST_F(In6Addr, UpdatesThatAreRefused)
{
	struct ifnet *te = in6w::te0();
	auto r = in6w::aliasreq(te, "2001:db8:6::2", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, te), 0);
	struct in6_ifaddr *ia = find(te, addr("2001:db8:6::2"));
	ASSERT_NE(ia, nullptr);
	// A copy of the whole record taken before the refused requests. Comparing all its bytes
	// afterwards shows that a refusal comes before any change to lifetimes, flags, links or
	// counts.
	const struct in6_ifaddr before = *ia;
	const int refs = ia->ia_base.ifa_refcnt;
	struct Row { in6_aliasreq req; int error; } rows[] = {
		{in6w::aliasreq(te, "2001:db8:6::2", 48), EINVAL},		/* length change */
		{in6w::aliasreq(te, "2001:db8:6::2", 64, "2001:db8:6::9", 0), EINVAL},	/* not p2p */
		{in6w::aliasreq(te, "2001:db8:6::2", 64, nullptr, 0, 10, 20), EINVAL},	/* vl < pl */
		{in6w::aliasreq(te, "2001:db8:6::2", 64, nullptr, IN6_IFF_NODAD), EINVAL},
		{in6w::aliasreq(te, "2001:db8:6::2", 64, nullptr, IN6_IFF_AUTOCONF), EINVAL},
		{in6w::aliasreq(te, "2001:db8:6::2", 64, nullptr, IN6_IFF_DUPLICATED), EINVAL},
		{in6w::aliasreq(te, "2001:db8:6::2", 64, nullptr, IN6_IFF_DETACHED), EINVAL},
	};
	for (Row &row : rows) {
		EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &row.req, te), row.error);
		EXPECT_EQ(std::memcmp(ia, &before, sizeof(before)), 0);
		EXPECT_EQ(ia->ia_base.ifa_refcnt, refs);
	}
	EXPECT_EQ(in6w::global().size(), 1u);
	// A new address refused after it was linked leaves no trace.
	auto bad = in6w::aliasreq(te, "2001:db8:6::7", 64, "2001:db8:6::8");
	EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &bad, te), EINVAL);
	EXPECT_EQ(in6w::global().size(), 1u);
	auto nomask = in6w::aliasreq(te, "2001:db8:6::7", 64);
	// A new address has no earlier mask to fall back on, so a request with the mask record zeroed
	// is refused.
	nomask.ifra_prefixmask = {};
	EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &nomask, te), EINVAL);
	auto hole = in6w::aliasreq(te, "2001:db8:6::7", 64);
	// Byte 9 lies behind the eight bytes of ones. The mask is then not one unbroken run and has no
	// prefix length.
	hole.ifra_prefixmask.sin6_addr.s6_addr[9] = 1;
	EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &hole, te), EINVAL);
	EXPECT_EQ(in6w::global().size(), 1u);
}

TEST_F(In6Addr, LinkLocalArgumentsGetTheIndex)
{
	struct ifnet *te = in6w::te0();
	const uint16_t idx = te->if_table_index;
	auto r = in6w::aliasreq(te, "fe80::5", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, te), 0);
	EXPECT_NE(find(te, scoped("fe80::5", te)), nullptr);
	// The index may come in the address word, in the scope id or not at all, since the interface
	// of the request supplies it. An index of another interface is refused in either place.
	struct Row { uint16_t word; uint32_t scope_id; int error; } rows[] = {
		{0, 0, 0}, {idx, 0, 0}, {0, idx, 0}, {(uint16_t)(idx + 1), 0, EINVAL},
		{0, (uint32_t)idx + 1, EINVAL},
	};
	for (const Row &row : rows) {
		auto q = in6w::ifreq(te, "fe80::5");
		// The word inside the address is in network byte order, while the scope id is in host
		// order.
		q.ifr_ifru.ifru_addr.sin6_addr.s6_addr16[1] = htons(row.word);
		q.ifr_ifru.ifru_addr.sin6_scope_id = row.scope_id;
		EXPECT_EQ(in6w::control(SIOCGIFADDR_IN6, &q, te), row.error) << row.word << " " << row.scope_id;
		if (row.error == 0) {
			// Whichever form was asked with, the answer carries the index embedded.
			EXPECT_EQ(text(q.ifr_ifru.ifru_addr.sin6_addr), text(scoped("fe80::5", te)));
		}
	}
	// Adding applies the same check as reading, and the refused address must not appear on the
	// list.
	auto m = in6w::aliasreq(te, "fe80::6", 64);
	m.ifra_addr.sin6_addr.s6_addr16[1] = htons(idx + 1);
	EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &m, te), EINVAL);
	EXPECT_EQ(find(te, scoped("fe80::6", te)), nullptr);
}

TEST_F(In6Addr, GroupsAreParkedAndRestored)
{
	struct ifnet *te = in6w::te0();
	int error = 0;
	const in6_addr g = addr("ff05::1:3");
	// No address: no list to keep a group on.
	EXPECT_EQ(in6_addmulti(&g, te, &error), nullptr);
	EXPECT_EQ(error, EADDRNOTAVAIL);
	// The interface never came up: its saved-groups record comes with its first group.
	auto r = in6w::aliasreq(te, "2001:db8:6::2", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, te), 0);
	// A socket's membership keeps a group past the address.
	struct in6_membership *imm = in6_joingroup(te, &g, &error);
	ASSERT_NE(imm, nullptr);
	struct in6_multi *m = imm->mship_group;
	EXPECT_EQ(in6_lookup_multi(&g, te), m);
	auto d = in6w::ifreq(te, "2001:db8:6::2");
	ASSERT_EQ(in6w::control(SIOCDIFADDR_IN6, &d, te), 0);
	EXPECT_EQ(in6w::global().size(), 0u);
	// A parked group has no owner and only the membership's reference, yet it stays in the
	// Ethernet filter, so the interface goes on accepting its frames.
	EXPECT_EQ(m->in6m_owner, nullptr);
	EXPECT_EQ(m->in6m_refs, 1u);
	// The low 32 bits of ff05::1:3 are 0001:0003. The groups of the deleted address are gone from
	// the filter.
	EXPECT_EQ(in6w::ether_filter(), std::vector<std::string>{"33:33:00:01:00:03"});
	auto r2 = in6w::aliasreq(te, "2001:db8:7::2", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r2, te), 0);
	struct in6_ifaddr *ia = find(te, addr("2001:db8:7::2"));
	// The next address takes over the same record, so the pointer held by the membership stays
	// valid throughout.
	EXPECT_EQ(m->in6m_owner, ia);
	EXPECT_EQ(in6_lookup_multi(&g, te), m);
	expect_refs_held(ia);
	// This drops the last reference, so the group goes away and its owner gets back the reference
	// held for it; the second balance check below covers that.
	EXPECT_EQ(in6_leavegroup(imm), 0);
	EXPECT_EQ(in6_lookup_multi(&g, te), nullptr);
	expect_refs_held(ia);
}

TEST_F(In6Addr, GroupsMoveToTheNextAddress)
{
	struct ifnet *te = in6w::te0();
	in6w::up(te);
	auto r = in6w::aliasreq(te, "2001:db8:6::2", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, te), 0);
	struct in6_ifaddr *ga = find(te, addr("2001:db8:6::2"));
	auto d = in6w::ifreq(te, "fe80::250:64ff:fe00:1");
	ASSERT_EQ(in6w::control(SIOCDIFADDR_IN6, &d, te), 0);
	// Deleting the link-local address drops its solicited-node group entirely and takes the shared
	// ones from 2 to 1. What is left passes to the global address.
	const std::map<std::string, uint32_t> want = {{"ff02::1", 1}, {kVorlixNiGroup, 1},
	    {"ff02::1:ff00:2", 1}};
	EXPECT_EQ(group_refs(te), want);
	for (const auto &g : in6w::groups(te))
		EXPECT_EQ(g.owner, ga);
	// Ownership carries a reference on the address, so moving the groups must raise the new
	// owner's count by one for each.
	expect_refs_held(ga);
}

TEST_F(In6Addr, PointToPointDestination)
{
	struct ifnet *pp = in6w::pp0();
	auto r = in6w::aliasreq(pp, "2001:db8:9::1", 128, "2001:db8:9::2");
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, pp), 0);
	struct in6_ifaddr *ia = find(pp, addr("2001:db8:9::1"));
	ASSERT_NE(ia, nullptr);
	// The flag records that the address has installed its destination route, which is how a later
	// change or deletion knows there is one to take away.
	EXPECT_TRUE(ia->ia_base.ifa_route_flags & IFA_ROUTE);
	struct rtentry *rt = in6w::route(addr("2001:db8:9::2"), 128);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->rt_ifa, &ia->ia_base);
	EXPECT_TRUE(rt->rt_flags & ROUTE_HOST);
	auto q = in6w::ifreq(pp, "2001:db8:9::1");
	ASSERT_EQ(in6w::control(SIOCGIFDSTADDR_IN6, &q, pp), 0);
	EXPECT_EQ(text(q.ifr_ifru.ifru_dstaddr.sin6_addr), "2001:db8:9::2");
	// A new destination moves the host route.
	auto r2 = in6w::aliasreq(pp, "2001:db8:9::1", 128, "2001:db8:9::3");
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r2, pp), 0);
	EXPECT_EQ(in6w::route(addr("2001:db8:9::2"), 128), nullptr);
	EXPECT_NE(in6w::route(addr("2001:db8:9::3"), 128), nullptr);
	// The destination's length byte is not the caller's to choose.
	auto longdst = in6w::aliasreq(pp, "2001:db8:9::8", 128, "2001:db8:9::9");
	// A length of 200 would reach far beyond the record. The request is accepted, but the stored
	// destination has the proper 28 bytes.
	longdst.ifra_dstaddr.sin6_len = 200;
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &longdst, pp), 0);
	struct in6_ifaddr *ld = find(pp, addr("2001:db8:9::8"));
	ASSERT_NE(ld, nullptr);
	EXPECT_EQ(ld->ia_destination.sin6_len, 28);
	auto dl = in6w::ifreq(pp, "2001:db8:9::8");
	ASSERT_EQ(in6w::control(SIOCDIFADDR_IN6, &dl, pp), 0);
	// A destination goes only with a 128-bit mask; with 64 bits the request is refused.
	auto bad = in6w::aliasreq(pp, "2001:db8:9::5", 64, "2001:db8:9::6");
	EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &bad, pp), EINVAL);
	bad = in6w::aliasreq(pp, "2001:db8:9::5", 128, "2001:db8:9::6");
	bad.ifra_dstaddr.sin6_family = AF_INET;
	EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &bad, pp), EAFNOSUPPORT);
	expect_refs_held(ia);
	auto d = in6w::ifreq(pp, "2001:db8:9::1");
	ASSERT_EQ(in6w::control(SIOCDIFADDR_IN6, &d, pp), 0);
	// The host route that is removed must be the one to the newer destination, ::3, not the one
	// the address was first given.
	EXPECT_EQ(in6w::route(addr("2001:db8:9::3"), 128), nullptr);
	// Getting a destination needs a point-to-point interface.
	auto te = in6w::aliasreq(in6w::te0(), "2001:db8:6::2", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &te, in6w::te0()), 0);
	auto q2 = in6w::ifreq(in6w::te0(), "2001:db8:6::2");
	EXPECT_EQ(in6w::control(SIOCGIFDSTADDR_IN6, &q2, in6w::te0()), EINVAL);
}

// ---- Source choice ----

struct Cand { const char *ifname; const char *a; int extra; };

// A name other than te0 and pp0 gives lo0, so a typing error in a table would go unnoticed here.
struct ifnet *
byname(const char *n)
{
	return std::strcmp(n, "te0") == 0 ? in6w::te0() : std::strcmp(n, "pp0") == 0 ? in6w::pp0() :
	    in6w::lo0();
}

// The order of the candidates is the order on the address lists, and the choice may depend on it;
// several rows below differ in nothing else.
void
add_candidates(const std::vector<Cand> &cands)
{
	for (const Cand &c : cands) {
		struct ifnet *ifp = byname(c.ifname);
		auto r = in6w::aliasreq(ifp, c.a, 64);
		// This calls in6_update_ifa directly, without going through the request code that adds the
		// index, so it is embedded here.
		if (in6_is_addr_linklocal(&r.ifra_addr.sin6_addr))
			r.ifra_addr.sin6_addr.s6_addr16[1] = htons(ifp->if_table_index);
		ASSERT_EQ(in6_update_ifa(ifp, &r, nullptr), 0) << c.a;
		in6_addr a = r.ifra_addr.sin6_addr;
		struct in6_ifaddr *ia = find(ifp, a);
		ASSERT_NE(ia, nullptr);
		// The flags are written after the address exists because a request cannot carry states
		// such as duplicated or detached. This replaces the whole flag word, including what the
		// attachment set.
		ia->ia_aflags = c.extra;
	}
}

TEST_F(In6Addr, SourceChoiceOverAllInterfaces)
{
	// same_if says that the chosen address lies on the output interface, same_scope that its scope
	// equals the destination's. They select which of the paired counters must have moved.
	struct Row {
		std::vector<Cand> cands;
		const char *dst, *oif;
		int use_deprecated;
		const char *chosen;	/* null: none */
		bool same_if, same_scope;
	} rows[] = {
		// A scope reaching the destination's wins, in either order.
		{{{"te0", "fe80::1", 0}, {"te0", "2001:db8::5", 0}}, "2001:db8:1::1", "te0", 1, "2001:db8::5", true, true},
		{{{"te0", "2001:db8::5", 0}, {"te0", "fe80::1", 0}}, "2001:db8:1::1", "te0", 1, "2001:db8::5", true, true},
		// The smallest scope reaching it.
		{{{"te0", "2001:db8::5", 0}, {"te0", "fe80::1", 0}}, "fe80::9", "te0", 1, "fe80::1", true, true},
		{{{"te0", "fe80::1", 0}, {"te0", "2001:db8::5", 0}}, "fe80::9", "te0", 1, "fe80::1", true, true},
		// Deprecated loses to anything usable; alone it is still taken.
		{{{"te0", "2001:db8::5", IN6_IFF_DEPRECATED}, {"te0", "2001:db8::6", 0}}, "2001:db8:1::1", "te0", 1, "2001:db8::6", true, true},
		{{{"te0", "2001:db8::6", 0}, {"te0", "2001:db8::5", IN6_IFF_DEPRECATED}}, "2001:db8:1::1", "te0", 1, "2001:db8::6", true, true},
		// ... but only among scopes that reach the destination.
		{{{"te0", "2001:db8::5", IN6_IFF_DEPRECATED}, {"te0", "fe80::1", 0}}, "2001:db8:1::1", "te0", 1, "2001:db8::5", true, true},
		// Not ready, anycast and detached addresses are never chosen.
		{{{"te0", "2001:db8::5", IN6_IFF_TENTATIVE}, {"te0", "fe80::1", 0}}, "2001:db8:1::1", "te0", 1, "fe80::1", true, false},
		{{{"te0", "2001:db8::5", IN6_IFF_DUPLICATED}, {"te0", "2001:db8::6", IN6_IFF_ANYCAST},
		  {"te0", "2001:db8::7", IN6_IFF_DETACHED}}, "2001:db8:1::1", "te0", 1, nullptr, false, false},
		// The longer match wins; an equal one only on the output interface.
		{{{"te0", "2001:db8:2::5", 0}, {"te0", "2001:db8:1::5", 0}}, "2001:db8:1::1", "te0", 1, "2001:db8:1::5", true, true},
		{{{"te0", "2001:db8:1::5", 0}, {"pp0", "2001:db8:1::7", 0}}, "2001:db8:1::1", "te0", 1, "2001:db8:1::5", true, true},
		{{{"te0", "2001:db8:1::5", 0}, {"pp0", "2001:db8:1::7", 0}}, "2001:db8:1::1", "pp0", 1, "2001:db8:1::7", true, true},
		{{{"te0", "2001:db8:1::5", 0}}, "2001:db8:1::1", "pp0", 1, "2001:db8:1::5", false, true},
		// A link's addresses serve only its own zone.
		{{{"pp0", "fe80::7", 0}, {"te0", "2001:db8::5", 0}}, "fe80::9", "te0", 1, "2001:db8::5", true, false},
		// Both larger than needed: the smaller; equal scopes off the destination's: oifp's.
		{{{"pp0", "fec0::7", 0}, {"te0", "2001:db8::5", 0}}, "fe80::9", "pp0", 1, "fec0::7", true, false},
		{{{"pp0", "2001:db8::7", 0}, {"te0", "2001:db8::5", 0}}, "fe80::9", "te0", 1, "2001:db8::5", true, false},
	};
	for (Row &r : rows) {
		in6w::finish();
		in6w::start();
		ip6_use_deprecated = r.use_deprecated;
		add_candidates(r.cands);
		struct ifnet *oifp = byname(r.oif);
		in6_addr dst = addr(r.dst);
		// The destination gets the output interface's index. That separates the zones: fe80::7 on
		// pp0 cannot serve fe80::9 sent from te0, so the global address is taken instead.
		if (in6_is_addr_linklocal(&dst))
			dst.s6_addr16[1] = htons(oifp->if_table_index);
		// Cleared after the candidates are added, so that the counters show this one choice and
		// nothing before it.
		std::memset(&ip6stat, 0, sizeof(ip6stat));
		// Matches are counted in leading bits. For 2001:db8:1::1, the address 2001:db8:2::5 shares
		// 46 bits and 2001:db8:1::5 shares 125. 2001:db8:1::7 also shares 125, so between those
		// last two the output interface decides.
		struct in6_ifaddr *got = in6_ifawithscope(oifp, &dst);
		if (r.chosen == nullptr) {
			EXPECT_EQ(got, nullptr) << r.dst;
			EXPECT_EQ(ip6stat.sources_none, 1u);
			continue;
		}
		ASSERT_NE(got, nullptr) << r.dst << " via " << r.oif;
		EXPECT_EQ(clear_index(got->ia_address.sin6_addr), r.chosen) << r.dst << " via " << r.oif;
		// The source counters are indexed by scope number: 2 is link-local and 14 is global.
		const int s = in6_addrscope(&got->ia_address.sin6_addr);
		// Of each pair exactly one counter goes to 1. A te0 address chosen for output on pp0
		// counts under sources_other_if and, if global for a global destination, under
		// sources_same_scope.
		EXPECT_EQ(ip6stat.sources_same_if[s], r.same_if ? 1u : 0u) << r.chosen;
		EXPECT_EQ(ip6stat.sources_other_if[s], r.same_if ? 0u : 1u) << r.chosen;
		EXPECT_EQ(ip6stat.sources_same_scope[s], r.same_scope ? 1u : 0u) << r.chosen;
		EXPECT_EQ(ip6stat.sources_other_scope[s], r.same_scope ? 0u : 1u) << r.chosen;
		EXPECT_EQ(ip6stat.sources_deprecated[s], (got->ia_aflags & IN6_IFF_DEPRECATED) ? 1u : 0u);
	}
}

TEST_F(In6Addr, SourceChoiceDeprecatedUse)
{
	for (int use : {0, 1}) {
		in6w::finish();
		in6w::start();
		ip6_use_deprecated = use;
		// Both candidates share 125 leading bits with 2001:db8::1, so the match length cannot tell
		// them apart.
		add_candidates({{"te0", "2001:db8::5", IN6_IFF_DEPRECATED}, {"te0", "2001:db8::6", IN6_IFF_DEPRECATED}});
		const in6_addr dst = addr("2001:db8::1");
		std::memset(&ip6stat, 0, sizeof(ip6stat));
		struct in6_ifaddr *got = in6_ifawithscope(in6w::te0(), &dst);
		ASSERT_NE(got, nullptr);
		// Without use the first is kept; with it the two compete by match length, equal:
		// the later on the output interface.
		EXPECT_EQ(text(got->ia_address.sin6_addr), use ? "2001:db8::6" : "2001:db8::5");
		EXPECT_EQ(ip6stat.sources_deprecated[14], 1u);
		// One interface: deprecated addresses only when their use is allowed.
		got = in6_ifawithifp(in6w::te0(), &dst);
		// Here the setting is a hard condition, unlike the choice over all interfaces, which still
		// returned a deprecated address with the setting at 0.
		if (use)
			EXPECT_NE(got, nullptr);
		else
			EXPECT_EQ(got, nullptr);
	}
	vxhost::console_clear();
	const in6_addr any{};
	// Without an output interface there is no zone to compare against. The result is null with a
	// console message, not a guess at some interface.
	EXPECT_EQ(in6_ifawithscope(nullptr, &any), nullptr);
	EXPECT_NE(vxhost::console().find("in6_ifawithscope: output interface is not specified\n"),
	    std::string::npos);
}

TEST_F(In6Addr, SourceChoiceOnOneInterface)
{
	add_candidates({{"te0", "fe80::1", 0}, {"te0", "2001:db8:2::5", 0}, {"te0", "2001:db8:1::5", 0},
	    {"te0", "2001:db8:1::6", IN6_IFF_DEPRECATED}, {"te0", "2001:db8:1::7", IN6_IFF_TENTATIVE}});
	// For the first row ::7 is the destination itself but tentative, and ::6 shares 127 bits but
	// is deprecated. ::5 wins with 126 bits, so being usable comes before the match length.
	struct Row { const char *dst, *chosen; } rows[] = {
		{"2001:db8:1::7", "2001:db8:1::5"},	/* same scope, longest match, usable */
		{"2001:db8:2::1", "2001:db8:2::5"},
		{"fe80::9", "fe80::1"},
		{"ff05::1", "fe80::1"},			/* no site scope: the first usable */
	};
	for (const Row &r : rows) {
		in6_addr dst = addr(r.dst);
		if (in6_is_addr_linklocal(&dst))
			dst.s6_addr16[1] = htons(in6w::te0()->if_table_index);
		struct in6_ifaddr *got = in6_ifawithifp(in6w::te0(), &dst);
		ASSERT_NE(got, nullptr) << r.dst;
		EXPECT_EQ(clear_index(got->ia_address.sin6_addr), r.chosen) << r.dst;
	}
}

// ---- The address requests ----

TEST_F(In6Addr, RequestTable)
{
	struct ifnet *te = in6w::te0();
	auto r = in6w::aliasreq(te, "2001:db8:6::2", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, te), 0);
	// The rows pair a request with the caller's right. Changes without root end in EPERM, while
	// reads work for any caller. An address the interface does not have gives EADDRNOTAVAIL in
	// both cases.
	struct Row { u_long cmd; const char *a; bool root; int error; } rows[] = {
		{SIOCSIFADDR_IN6, "2001:db8:6::2", true, EINVAL},
		{SIOCSIFDSTADDR_IN6, "2001:db8:6::2", true, EINVAL},
		{SIOCSIFNETMASK_IN6, nullptr, true, EINVAL},
		{SIOCDIFADDR_IN6, "2001:db8:6::2", false, EPERM},
		{SIOCDIFADDR_IN6, "2001:db8:6::9", true, EADDRNOTAVAIL},
		{SIOCGIFADDR_IN6, "2001:db8:6::9", true, EADDRNOTAVAIL},
		{SIOCGIFNETMASK_IN6, "2001:db8:6::9", false, EADDRNOTAVAIL},
		{SIOCGIFAFLAG_IN6, "2001:db8:6::9", true, EADDRNOTAVAIL},
		{SIOCGIFALIFETIME_IN6, "2001:db8:6::9", true, EADDRNOTAVAIL},
		{SIOCGIFDSTADDR_IN6, "2001:db8:6::9", true, EADDRNOTAVAIL},
		{SIOCSIFALIFETIME_IN6, "2001:db8:6::2", false, EPERM},
		{SIOCSIFALIFETIME_IN6, "2001:db8:6::9", true, EADDRNOTAVAIL},
		{SIOCGIFADDR_IN6, "2001:db8:6::2", false, 0},
		{SIOCGIFAFLAG_IN6, "2001:db8:6::2", false, 0},
		{SIOCGIFSTAT_IN6, nullptr, false, 0},
		{SIOCGIFSTAT_ICMP6, nullptr, false, 0},
		{SIOCGIFINFO_IN6, nullptr, false, 0},
		{SIOCGNBRINFO_IN6, nullptr, false, 0},
		{SIOCGDEFIFACE_IN6, nullptr, false, 0},
		{SIOCSNDFLUSH_IN6, nullptr, false, EPERM},
		{SIOCSPFXFLUSH_IN6, nullptr, false, EPERM},
		{SIOCSRTRFLUSH_IN6, nullptr, false, EPERM},
		{SIOCSDEFIFACE_IN6, nullptr, false, EPERM},
		{SIOCSIFINFO_FLAGS, nullptr, false, EPERM},
		{SIOCSNDFLUSH_IN6, nullptr, true, 0},
		{SIOCSIFINFO_FLAGS, nullptr, true, 0},
		{SIOCALIFADDR, nullptr, false, EPERM},
		{SIOCDLIFADDR, nullptr, false, EPERM},
		{SIOCGLIFADDR, nullptr, false, 0},
		{0xc0206999, nullptr, true, ENOTTY},	/* to the interface */
	};
	for (const Row &row : rows) {
		// Some requests use records larger than in6_ifreq. One generous zeroed buffer serves the
		// whole table, so a handler that writes a bigger record stays within it.
		std::vector<uint8_t> buf(2048, 0);
		auto *q = reinterpret_cast<in6_ifreq *>(buf.data());
		*q = in6w::ifreq(te, row.a);
		EXPECT_EQ(in6w::control(row.cmd, buf.data(), te, row.root), row.error)
		    << std::hex << row.cmd << " root " << row.root;
	}
	// The multicast-routing counters go on without an interface; nothing else does.
	std::vector<uint8_t> buf(128, 0);
	EXPECT_EQ(in6w::control(SIOCGETSGCNT_IN6, buf.data(), nullptr), EINVAL);
	EXPECT_EQ(in6w::control(SIOCGETMIFCNT_IN6, buf.data(), nullptr), EINVAL);
	EXPECT_EQ(in6w::control(SIOCGIFADDR_IN6, buf.data(), nullptr), EOPNOTSUPP);
	// The retired prefix requests.
	for (u_long cmd : {SIOCSIFPREFIX_IN6, SIOCGIFPREFIX_IN6, SIOCDIFPREFIX_IN6, SIOCAIFPREFIX_IN6,
	    SIOCCIFPREFIX_IN6, SIOCSGIFPREFIX_IN6}) {
		// Cleared for each command; otherwise the message of the first one would satisfy the check
		// for all the others.
		vxhost::console_clear();
		std::vector<uint8_t> b(128, 0);
		EXPECT_EQ(in6w::control(cmd, b.data(), te), EOPNOTSUPP);
		EXPECT_NE(vxhost::console().find("prefix ioctls are now invalidated. please use ifconfig.\n"),
		    std::string::npos);
	}
	// Adding: the address record's form, then the caller's right.
	auto fam = in6w::aliasreq(te, "2001:db8:6::3", 64);
	fam.ifra_addr.sin6_family = AF_INET;
	EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &fam, te), EAFNOSUPPORT);
	auto len = in6w::aliasreq(te, "2001:db8:6::3", 64);
	// 24 is shorter than the 28 bytes of a full record, so the form is refused although the family
	// is right.
	len.ifra_addr.sin6_len = 24;
	EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &len, te), EAFNOSUPPORT);
	auto user = in6w::aliasreq(te, "2001:db8:6::3", 64);
	// The record is well formed here, so the missing right is the only reason left for the
	// refusal.
	EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &user, te, false), EPERM);
	EXPECT_EQ(find(te, addr("2001:db8:6::3")), nullptr);
}

/* An in6_ifreq whose union reads as both a lifetime and the address of its target. */
in6_ifreq
lifetime_req(uint32_t valid, uint32_t pref)
{
	in6_ifreq q = in6w::ifreq(in6w::te0(), nullptr);
	q.ifr_ifru.ifru_addr.sin6_len = sizeof(struct sockaddr_in6);
	q.ifr_ifru.ifru_addr.sin6_family = AF_INET6;
	// The address starts 8 bytes into its record, where the lifetime form keeps its valid and
	// preferred seconds. These eight bytes therefore are both the two lifetimes and the first half
	// of the address.
	std::memcpy(&q.ifr_ifru.ifru_addr.sin6_addr.s6_addr[0], &valid, 4);
	std::memcpy(&q.ifr_ifru.ifru_addr.sin6_addr.s6_addr[4], &pref, 4);
	// Byte 15 lies outside both lifetimes, so it gives the address a host part without changing
	// either of them.
	q.ifr_ifru.ifru_addr.sin6_addr.s6_addr[15] = 2;
	return q;
}

// Adds the very address that lifetime_req(valid, pref) spells, so that a set request with the same
// numbers finds its target. On a little-endian host, 0x7ffffff0 and 100 spell f0ff:ff7f:6400::2.
// Null if adding failed, which EXPECT reports without leaving the function.
struct in6_ifaddr *
add_named(uint32_t valid, uint32_t pref)
{
	const in6_addr a = lifetime_req(valid, pref).ifr_ifru.ifru_addr.sin6_addr;
	auto r = in6w::aliasreq(in6w::te0(), text(a).c_str(), 64);
	EXPECT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, in6w::te0()), 0) << text(a);
	return find(in6w::te0(), a);
}

TEST_F(In6Addr, ReadsOfAnAddress)
{
	struct ifnet *te = in6w::te0();
	auto r = in6w::aliasreq(te, "2001:db8:6::2", 64, nullptr, 0, 3600, 1800);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, te), 0);
	struct in6_ifaddr *ia = find(te, addr("2001:db8:6::2"));
	ASSERT_NE(ia, nullptr);
	auto q = in6w::ifreq(te, "2001:db8:6::2");
	ASSERT_EQ(in6w::control(SIOCGIFNETMASK_IN6, &q, te, false), 0);
	EXPECT_EQ(text(q.ifr_ifru.ifru_addr.sin6_addr), "ffff:ffff:ffff:ffff::");
	// The record is built anew for each request, since the answer was written over the address
	// that named the target.
	q = in6w::ifreq(te, "2001:db8:6::2");
	ASSERT_EQ(in6w::control(SIOCGIFAFLAG_IN6, &q, te, false), 0);
	EXPECT_EQ(q.ifr_ifru.ifru_flags6, 0);	/* detection ended at once (stand-in) */

	// Lifetimes: reported from the last update, capped to a signed 32-bit time.
	ia->ia_updated = 1000;
	q = in6w::ifreq(te, "2001:db8:6::2");
	ASSERT_EQ(in6w::control(SIOCGIFALIFETIME_IN6, &q, te, false), 0);
	// 1000 + 3600 = 4600 for the end and 1000 + 1800 = 2800 for the preferred time. The end times
	// are worked out from ia_updated, whatever the clock says.
	EXPECT_EQ(q.ifr_ifru.ifru_lifetime.lt_expire, 4600u);
	EXPECT_EQ(q.ifr_ifru.ifru_lifetime.lt_preferred, 2800u);
	EXPECT_EQ(q.ifr_ifru.ifru_lifetime.lt_valid_secs, 3600u);
	EXPECT_EQ(q.ifr_ifru.ifru_lifetime.lt_pref_secs, 1800u);
	// Setting: the lifetime shares the record's union with the address naming the
	// target, so the target here is the address those bytes spell.
	vx::time.tv_sec = 1000;
	struct in6_ifaddr *named = add_named(0x7ffffff0u, 100);
	ASSERT_NE(named, nullptr);
	in6_ifreq s1 = lifetime_req(0x7ffffff0u, 100);
	ASSERT_EQ(in6w::control(SIOCSIFALIFETIME_IN6, &s1, te), 0);
	// The sum is 0x800003d8, above the largest signed 32-bit time. It is stored whole, and only
	// the later read caps it at 0x7fffffff.
	EXPECT_EQ(named->ia_lifetime.lt_expire, 1000u + 0x7ffffff0u);
	EXPECT_EQ(named->ia_lifetime.lt_preferred, 1100u);
	EXPECT_EQ(named->ia_lifetime.lt_valid_secs, 0x7ffffff0u);
	// Set by hand because a read counts from the last update, while the set request counted from
	// the current time.
	named->ia_updated = 1000;
	in6_ifreq g1 = lifetime_req(0x7ffffff0u, 100);
	ASSERT_EQ(in6w::control(SIOCGIFALIFETIME_IN6, &g1, te, false), 0);
	EXPECT_EQ(g1.ifr_ifru.ifru_lifetime.lt_expire, 0x7fffffffu);
	EXPECT_EQ(g1.ifr_ifru.ifru_lifetime.lt_preferred, 1100u);
	// A finite lifetime that wraps the time of day is refused.
	ASSERT_NE(add_named(0xfffffff0u, 0), nullptr);
	// 1000 + 0xfffffff0 would wrap round to 0x3d8, an end time that is already past.
	in6_ifreq w1 = lifetime_req(0xfffffff0u, 0);
	EXPECT_EQ(in6w::control(SIOCSIFALIFETIME_IN6, &w1, te), EINVAL);
	ASSERT_NE(add_named(0xfffffc17u, 0), nullptr);
	// 1000 + 0xfffffc17 is exactly 0xffffffff, the largest value that does not wrap.
	in6_ifreq w2 = lifetime_req(0xfffffc17u, 0);	/* up to the last second */
	EXPECT_EQ(in6w::control(SIOCSIFALIFETIME_IN6, &w2, te), 0);
	ASSERT_NE(add_named(100, 0xfffffff0u), nullptr);
	// Now the valid time is harmless, ending at 1100, and the preferred time alone runs past 32
	// bits.
	in6_ifreq w3 = lifetime_req(100, 0xfffffff0u);
	EXPECT_EQ(in6w::control(SIOCSIFALIFETIME_IN6, &w3, te), EINVAL);

	// Counters: the whole blocks, the rest of the record zeroed.
	in6_ifstat_inc(te, IFS6_IN_RECEIVE);
	in6_ifstat_inc(te, IFS6_OUT_MCAST);
	in6_ifstat_inc(te, IFS6_OUT_MCAST);
	// Filled with 0xee so that a byte the request leaves unwritten shows up below.
	std::vector<uint8_t> buf(sizeof(in6_ifreq), 0xee);
	auto *s = reinterpret_cast<in6_ifreq *>(buf.data());
	ASSERT_EQ(in6w::control(SIOCGIFSTAT_IN6, s, te, false), 0);
	EXPECT_EQ(s->ifr_ifru.ifru_stat.ifs6_counter[0], 1u);
	EXPECT_EQ(s->ifr_ifru.ifru_stat.ifs6_counter[19], 2u);
	// The name takes 16 bytes and the twenty 8-byte counters 160. Everything from byte 176 on must
	// have been cleared.
	for (size_t i = 16 + 160; i < buf.size(); i++)
		ASSERT_EQ(buf[i], 0) << i;
	auto *ext = static_cast<in6_ifdata *>(te->if_domain_data[AF_INET6]);
	ext->ifd_icmp6_stats->out_mld_done = 7;
	ext->ifd_icmp6_stats->in_msg = 3;
	ASSERT_EQ(in6w::control(SIOCGIFSTAT_ICMP6, s, te, false), 0);
	// Compared as raw bytes at the counter's place in the record, 33 eight-byte counters after the
	// name. The explicit length is needed because the literal contains zero bytes, and the pattern
	// assumes a little-endian host.
	EXPECT_EQ(std::memcmp(buf.data() + 16 + 33 * 8, "\x07\0\0\0\0\0\0\0", 8), 0);
	EXPECT_EQ(std::memcmp(buf.data() + 16, "\x03\0\0\0\0\0\0\0", 8), 0);
}

TEST_F(In6Addr, PrefixOfAnAddressIsReleasedWithIt)
{
	struct ifnet *te = in6w::te0();
	auto a1 = in6w::aliasreq(te, "2001:db8:6::2", 64);
	auto a2 = in6w::aliasreq(te, "2001:db8:6::3", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &a1, te), 0);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &a2, te), 0);
	struct nd_prefix *pr = find(te, addr("2001:db8:6::2"))->ia_prefix;
	ASSERT_NE(pr, nullptr);
	// Two addresses in one range share a single prefix record, and each holds one reference to it.
	EXPECT_EQ(find(te, addr("2001:db8:6::3"))->ia_prefix, pr);
	EXPECT_EQ(pr->pr_refs, 2);
	// An update keeps the address's prefix and reference.
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &a1, te), 0);
	EXPECT_EQ(pr->pr_refs, 2);
	auto d = in6w::ifreq(te, "2001:db8:6::2");
	ASSERT_EQ(in6w::control(SIOCDIFADDR_IN6, &d, te), 0);
	EXPECT_EQ(pr->pr_refs, 1);
	struct nd_prefix key{};
	key.pr_ifp = te;
	key.pr_plen = 64;
	// The key takes its own copy of the prefix while the record still exists, so it can be used
	// after the last address has released it.
	sin6_set(&key.pr_prefix, &pr->pr_prefix.sin6_addr);
	EXPECT_EQ(nd6_prefix_lookup(&key), pr);
	d = in6w::ifreq(te, "2001:db8:6::3");
	ASSERT_EQ(in6w::control(SIOCDIFADDR_IN6, &d, te), 0);
	EXPECT_EQ(nd6_prefix_lookup(&key), nullptr);

	// An autoconfigured address deleted by request gives its reference back once.
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &a1, te), 0);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &a2, te), 0);
	// Fetched again: the earlier record was released with its last address, and adding the
	// addresses anew made another.
	pr = find(te, addr("2001:db8:6::2"))->ia_prefix;
	// Set directly on the record, so that the deletion meets an autoconfigured address without any
	// router advertisement.
	find(te, addr("2001:db8:6::2"))->ia_aflags |= IN6_IFF_AUTOCONF;
	d = in6w::ifreq(te, "2001:db8:6::2");
	ASSERT_EQ(in6w::control(SIOCDIFADDR_IN6, &d, te), 0);
	// If the autoconfiguration path and the normal deletion each gave the reference back, the
	// count would reach 0 while ::3 still uses the prefix.
	EXPECT_EQ(pr->pr_refs, 1);
	EXPECT_EQ(nd6_prefix_lookup(&key), pr);
}

int g_hook_calls;
u_long g_hook_cmd;
int
addr_hook(void *, struct mbuf **mp, struct ifnet *, int dir)
{
	g_hook_calls++;
	// For an address event the second argument is not a packet: the request number travels in the
	// pointer itself, so it is only converted and must not be followed.
	g_hook_cmd = (u_long)reinterpret_cast<uintptr_t>(mp);
	EXPECT_EQ(dir, PFILF_ADDR_EVENT);
	return 0;
}

TEST_F(In6Addr, AddressChangesReachTheInterfaceHooks)
{
	ASSERT_EQ(pfil_add_hook(addr_hook, nullptr, PFILF_ADDR_EVENT, &if_pfil), 0);
	g_hook_calls = 0;
	struct ifnet *te = in6w::te0();
	auto r = in6w::aliasreq(te, "2001:db8:6::2", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, te), 0);
	// One request makes one call, even though adding an address also touches routes, groups and a
	// prefix.
	EXPECT_EQ(g_hook_calls, 1);
	EXPECT_EQ(g_hook_cmd, SIOCAIFADDR_IN6);
	auto d = in6w::ifreq(te, "2001:db8:6::2");
	ASSERT_EQ(in6w::control(SIOCDIFADDR_IN6, &d, te), 0);
	EXPECT_EQ(g_hook_calls, 2);
	EXPECT_EQ(g_hook_cmd, SIOCDIFADDR_IN6);
}

// Builds a link-address request. With the prefix form, a is a prefix to extend or to match;
// without it, a is a complete address. The destination stays zeroed, which means none was given.
if_laddrreq
laddr(struct ifnet *ifp, const char *a, int plen, bool prefix)
{
	if_laddrreq r{};
	std::memcpy(r.iflr_name, ifp->if_fullname, IFNAMSIZ);
	r.flags = prefix ? IFLR_PREFIX : 0;
	r.prefixlen = (uint32_t)plen;
	const in6_addr x = addr(a);
	sin6_set(reinterpret_cast<sockaddr_in6 *>(r.addr.bytes), &x);
	return r;
}

TEST_F(In6Addr, LinkAddressRequests)
{
	struct ifnet *te = in6w::te0();
	// The prefix form completes the address with the identifier of the interface's link-local
	// address. te0 has not come up yet, so there is nothing to take it from.
	auto none = laddr(te, "2001:db8:7::", 64, true);
	EXPECT_EQ(in6w::control(SIOCALIFADDR, &none, te), EADDRNOTAVAIL);	/* no link-local */
	in6w::up(te);
	struct Row { if_laddrreq r; int error; } bad[] = {
		{laddr(te, "2001:db8:7::", 72, true), EINVAL},		/* longer than 64 */
		{laddr(te, "2001:db8:7::1", 64, true), EINVAL},		/* host bits given */
		{laddr(te, "2001:db8:7::", 129, false), EINVAL},
	};
	for (Row &b : bad)
		EXPECT_EQ(in6w::control(SIOCALIFADDR, &b.r, te), b.error);
	auto fam = laddr(te, "2001:db8:7::", 64, true);
	reinterpret_cast<sockaddr_in6 *>(fam.addr.bytes)->sin6_family = AF_INET;
	EXPECT_EQ(in6w::control(SIOCALIFADDR, &fam, te), EINVAL);
	auto dst = laddr(te, "2001:db8:7::", 64, true);
	// The destination is checked as well: a length byte of 16 does not fit an IPv6 address record.
	reinterpret_cast<sockaddr_in6 *>(dst.dstaddr.bytes)->sin6_len = 16;
	EXPECT_EQ(in6w::control(SIOCALIFADDR, &dst, te), EINVAL);
	// Only the link-local address is there, so none of the refused requests left anything behind.
	EXPECT_EQ(in6w::global().size(), 1u);

	auto add = laddr(te, "2001:db8:7::", 64, true);
	ASSERT_EQ(in6w::control(SIOCALIFADDR, &add, te), 0);
	// The prefix supplies the upper 64 bits and fe80::250:64ff:fe00:1 the lower 64.
	struct in6_ifaddr *ia = find(te, addr("2001:db8:7::250:64ff:fe00:1"));
	ASSERT_NE(ia, nullptr);
	EXPECT_EQ(in6_mask2len(&ia->ia_mask.sin6_addr, nullptr), 64);
	EXPECT_EQ(ia->ia_lifetime.lt_valid_secs, 0xffffffffu);

	auto get = laddr(te, "2001:db8:7::", 64, true);
	ASSERT_EQ(in6w::control(SIOCGLIFADDR, &get, te, false), 0);
	// The same address as above. The formatter writes a single zero group out as 0 instead of
	// shortening it to a double colon.
	EXPECT_EQ(text(reinterpret_cast<sockaddr_in6 *>(get.addr.bytes)->sin6_addr),
	    "2001:db8:7:0:250:64ff:fe00:1");
	EXPECT_EQ(get.prefixlen, 64u);
	EXPECT_EQ(get.flags, (uint32_t)ia->ia_aflags);
	// The ::1 sits outside the 64 bits being matched, so the request contradicts itself and is
	// refused before any address is compared.
	auto outside = laddr(te, "2001:db8:7::1", 64, true);
	EXPECT_EQ(in6w::control(SIOCGLIFADDR, &outside, te), EINVAL);
	auto other = laddr(te, "2001:db8:8::", 64, true);
	EXPECT_EQ(in6w::control(SIOCGLIFADDR, &other, te), EADDRNOTAVAIL);
	// Without the prefix form, get answers the first address: the link-local one.
	auto first = laddr(te, "::", 0, false);
	ASSERT_EQ(in6w::control(SIOCGLIFADDR, &first, te), 0);
	EXPECT_EQ(text(reinterpret_cast<sockaddr_in6 *>(first.addr.bytes)->sin6_addr),
	    text(scoped("fe80::250:64ff:fe00:1", te)));
	// The prefix is given without an index and still matches the stored address, which has one
	// embedded.
	auto ll = laddr(te, "fe80::", 64, true);
	ASSERT_EQ(in6w::control(SIOCGLIFADDR, &ll, te), 0);
	EXPECT_EQ(ll.prefixlen, 64u);

	auto del = laddr(te, "2001:db8:7::250:64ff:fe00:1", 0, false);
	ASSERT_EQ(in6w::control(SIOCDLIFADDR, &del, te), 0);
	EXPECT_EQ(find(te, addr("2001:db8:7::250:64ff:fe00:1")), nullptr);
	// The same request again: the address is gone, so the second deletion finds no target.
	EXPECT_EQ(in6w::control(SIOCDLIFADDR, &del, te), EADDRNOTAVAIL);
}

TEST_F(In6Addr, InterfaceDetachTakesEverything)
{
	struct ifnet *te = in6w::te0();
	in6w::up(te);
	auto r = in6w::aliasreq(te, "2001:db8:6::2", 64);
	ASSERT_EQ(in6w::control(SIOCAIFADDR_IN6, &r, te), 0);
	// Checked first so that its absence after the purge means something.
	ASSERT_NE(in6w::route(scoped("ff02::", te), 32), nullptr);
	in6_purgeif(te);
	EXPECT_TRUE(in6w::addrs(te).empty());
	EXPECT_EQ(in6w::global().size(), 0u);
	EXPECT_EQ(in6w::route(scoped("ff02::", te), 32), nullptr);
	// lo0 is not brought up in this test, so every route came from te0, including the loopback
	// routes of its own addresses. The table must be empty.
	EXPECT_EQ(in6w::route_count(), 0);
	EXPECT_TRUE(in6w::ether_filter().empty());
}

TEST_F(In6Addr, MaximumMtu)
{
	in6w::up(in6w::lo0());
	in6w::up(in6w::te0());
	in6w::pp0()->if_stats.ifs_mtu = 9000;
	in6_setmaxmtu();
	EXPECT_EQ(in6_maxmtu, 9000u);	/* loopback's 33192 does not count */
	// The maximum is worked out afresh each time. Once pp0 is back at 1500 the value falls again
	// and does not stay at the highest MTU seen.
	in6w::pp0()->if_stats.ifs_mtu = 1500;
	in6_setmaxmtu();
	EXPECT_EQ(in6_maxmtu, 1500u);
}

} // namespace

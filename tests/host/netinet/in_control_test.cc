// Address configuration: the networks and broadcast addresses an address derives, the
// prefix routes shared among addresses and moved on delete, each request's errors and
// rights, the prefix requests, memberships, and the predicates over addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "inet_stack.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"

using namespace vx;
using stackw::sin;

namespace {

// Lets the expected values below be written as plain host-order hex.
uint32_t
h(uint32_t net)
{
	return ntohl(net);
}

struct Req {
	u_long cmd;
	void *data;
};

/* The group requests an interface was asked, with the address each carried. */
std::vector<std::pair<u_long, uint32_t>> g_multi;
// The error the driver gives when told of a new address or destination; zero accepts it.
int g_addr_refusal;
std::vector<u_long> g_other;	/* every other request */

// Stands in for each interface's driver. It records group requests and unrelated ones, and answers
// address changes with the chosen refusal, so a test can see what the address code asks of the
// link and how it copes with a no.
int
recording_ioctl(struct ifnet *, u_long cmd, void *data)
{
	if (cmd == SIOCADDMULTI || cmd == SIOCDELMULTI) {
		const auto *ifr = static_cast<const struct if_request *>(data);
		const auto *s = reinterpret_cast<const struct sockaddr_in *>(&ifr->ifr_u.ifru_addr);
		// A group must arrive as a complete 16-byte IPv4 socket address.
		EXPECT_EQ(s->sin_len, 16);
		EXPECT_EQ(s->sin_family, AF_INET);
		g_multi.push_back({cmd, ntohl(s->sin_addr.s_addr)});
	}
	else if (cmd == SIOCSIFADDR || cmd == IFIOC_SET_DSTADDR)
		return g_addr_refusal;
	else
		g_other.push_back(cmd);
	return 0;
}

// Three interfaces cover the cases the address code tells apart: broadcast with multicast,
// broadcast without it, and point-to-point. Requests go straight to in_control through ctl, and
// route_ifa shows which address a destination is routed by.
class InControl : public ::testing::Test {
protected:
	netw::TestIf eth0, eth1, ppp;

	void SetUp() override
	{
		vxhost::reset();
		stackw::start();
		netw::attach(eth0, "tst0", IFFL_UP | IFFL_BROADCAST | IFFL_MULTICAST | IFFL_RUNNING);
		netw::attach(eth1, "tst1", IFFL_UP | IFFL_BROADCAST | IFFL_RUNNING);
		netw::attach(ppp, "ppp0", IFFL_UP | IFFL_POINTTOPOINT | IFFL_RUNNING);
		// Replaced after attaching, so the requests made by the tests reach the recorder.
		eth0.ifp.if_op_ioctl = eth1.ifp.if_op_ioctl = ppp.ifp.if_op_ioctl = recording_ioctl;
		eth0.ifp.if_stats.ifs_mtu = eth1.ifp.if_stats.ifs_mtu = 1500;
		ppp.ifp.if_stats.ifs_mtu = 296;
		// These are globals shared by all tests, so what an earlier one recorded or refused must
		// not carry over.
		g_multi.clear();
		g_addr_refusal = 0;
		g_other.clear();
	}
	void TearDown() override
	{
		stackw::finish({&eth0.ifp, &eth1.ifp, &ppp.ifp});
		// A failed assertion can leave a test while it is acting as an ordinary user; the rights
		// are put back here for the next one.
		vxhost::set_superuser(true);
	}
	static int ctl(u_long cmd, void *data, struct ifnet *ifp)
	{
		return in_control(nullptr, cmd, data, ifp, stackw::proc());
	}
	// Builds a request carrying an IPv4 address in host order. With no interface the name stays
	// zero, and another family can be given to provoke an error.
	static struct if_request ifreq(struct ifnet *ifp, uint32_t a = 0, uint8_t family = AF_INET)
	{
		struct if_request r;
		memset(&r, 0, sizeof(r));
		if (ifp != nullptr)
			memcpy(r.ifr_name, ifp->if_fullname, IFNAMSIZ);
		auto s = sin(a, 16, family);
		// Copied bytewise because the request declares a generic socket address where an IPv4 one
		// is meant.
		memcpy(&r.ifr_u.ifru_addr, &s, sizeof(s));
		return r;
	}
	static uint32_t ifreq_addr(const struct if_request &r)
	{
		return h(reinterpret_cast<const struct sockaddr_in *>(&r.ifr_u.ifru_addr)->sin_addr.s_addr);
	}
	/* The interface address the route to a (host order) goes through, or null. */
	static struct ifaddr *route_ifa(uint32_t a, u_int *flags = nullptr)
	{
		struct sockaddr_in s = sin(a);
		struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&s), 0);
		if (rt == nullptr)
			return nullptr;
		struct ifaddr *ifa = rt->rt_ifa;
		if (flags != nullptr)
			*flags = rt->rt_flags;
		// The lookup's reference is returned once the fields have been read. The address handed
		// back is therefore borrowed and good only while it stays configured, which is enough for
		// the pointer comparisons made here.
		rtfree(rt);
		return ifa;
	}
};

TEST_F(InControl, AnAddressDerivesItsNetworksAndBroadcasts)
{
	struct Case {
		uint32_t addr, mask;
		uint32_t classnet, classmask, subnet, subnetmask, bcast, classbcast;
		uint8_t masklen;
	};
	const Case cases[] = {
		{0x0a010203, 0xffffff00, 0x0a000000, 0xff000000, 0x0a010200, 0xffffff00, 0x0a0102ff,
		    0x0affffff, 7},
		{0xc0a80101, 0xffff0000, 0xc0a80000, 0xffff0000, 0xc0a80000, 0xffff0000, 0xc0a8ffff,
		    0xc0a8ffff, 6},
		{0xac100504, 0, 0xac100000, 0xffff0000, 0xac100000, 0xffff0000, 0xac10ffff, 0xac10ffff, 6},
		{0xc8010203, 0, 0xc8010200, 0xffffff00, 0xc8010200, 0xffffff00, 0xc80102ff, 0xc80102ff, 7},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.addr);
		ASSERT_EQ(stackw::add_addr(&eth0.ifp, c.addr, c.mask), 0);
		struct in_ifaddr *ia = stackw::find(c.addr);
		ASSERT_NE(ia, nullptr);
		EXPECT_EQ(h(ia->ia_classnet), c.classnet);
		EXPECT_EQ(h(ia->ia_classmask), c.classmask);
		EXPECT_EQ(h(ia->ia_subnet), c.subnet);
		EXPECT_EQ(h(ia->ia_subnetmask), c.subnetmask);
		EXPECT_EQ(h(ia->ia_bcastaddr.sin_addr.s_addr), c.bcast);
		EXPECT_EQ(h(ia->ia_classbcast), c.classbcast);
		EXPECT_EQ(ia->ia_maskaddr.sin_len, c.masklen);
		EXPECT_EQ(ia->ia_ifa.ifa_refcnt, 2 + 1) << "the list, the address list, the route";
		/* The prefix route goes through the address. */
		u_int flags = 0;
		EXPECT_EQ(route_ifa(c.subnet | 77, &flags), &ia->ia_ifa);
		EXPECT_FALSE(flags & ROUTE_HOST);
		// The address alone picks the record to delete; the mask and broadcast fields stay zero.
		struct in_aliasreq del;
		memset(&del, 0, sizeof(del));
		del.ifra_addr = sin(c.addr);
		ASSERT_EQ(ctl(SIOCDIFADDR, &del, &eth0.ifp), 0);
		// The route must go with its address, which also leaves the interface clean for the next
		// case.
		EXPECT_EQ(route_ifa(c.subnet | 77), nullptr);
	}
	// All the cases used tst0, whose MTU was set to 1500 in SetUp.
	EXPECT_EQ(in_maxmtu, 1500);
}

TEST_F(InControl, TheAllHostsGroupIsJoinedOnMulticastInterfacesAndLeftOnDelete)
{
	ASSERT_EQ(stackw::add_addr(&eth0.ifp, 0x0a000001, 0xffffff00), 0);
	ASSERT_EQ(stackw::add_addr(&eth1.ifp, 0x0a000101, 0xffffff00), 0);
	EXPECT_EQ(in_multientries, 1) << "tst1 has no multicast";
	ASSERT_EQ(g_multi.size(), 1u);
	EXPECT_EQ(g_multi[0].first, SIOCADDMULTI);
	EXPECT_EQ(g_multi[0].second, 0xe0000001u);
	// Removing the interface's addresses also gives up the membership that came with the first of
	// them.
	in_purgeif(&eth0.ifp);
	EXPECT_EQ(in_multientries, 0);
	ASSERT_EQ(g_multi.size(), 2u);
	EXPECT_EQ(g_multi[1].first, SIOCDELMULTI);
}

TEST_F(InControl, JoiningTwiceSharesOneMembership)
{
	struct in_addr g = {htonl(0xe0000105)};
	struct in_multi *a = in_addmulti(&g, &eth0.ifp);
	ASSERT_NE(a, nullptr);
	// The second join returns the same record and only raises its count, so each join still needs
	// its own release.
	EXPECT_EQ(in_addmulti(&g, &eth0.ifp), a);
	EXPECT_EQ(a->inm_refcount, 2u);
	EXPECT_EQ(g_multi.size(), 1u) << "the filter is asked once";
	in_delmulti(a);
	// One holder is left, so the membership must survive the first release; the second one removes
	// it.
	EXPECT_EQ(in_lookup_multi(g, &eth0.ifp), a);
	in_delmulti(a);
	EXPECT_EQ(in_lookup_multi(g, &eth0.ifp), nullptr);
	EXPECT_EQ(in_multientries, 0);
}

TEST_F(InControl, APrefixRouteIsSharedAndMovesToTheOtherAddressOnDelete)
{
	ASSERT_EQ(stackw::add_addr(&eth0.ifp, 0x0a000001, 0xffffff00), 0);
	ASSERT_EQ(stackw::add_addr(&eth1.ifp, 0x0a000002, 0xffffff00), 0);
	struct in_ifaddr *a = stackw::find(0x0a000001), *b = stackw::find(0x0a000002);
	EXPECT_TRUE(a->ia_ifa.ifa_route_flags & IFA_ROUTE);
	EXPECT_FALSE(b->ia_ifa.ifa_route_flags & IFA_ROUTE);
	EXPECT_EQ(route_ifa(0x0a000063), &a->ia_ifa);
	struct in_aliasreq del;
	memset(&del, 0, sizeof(del));
	del.ifra_addr = sin(0x0a000001);
	ASSERT_EQ(ctl(SIOCDIFADDR, &del, &eth0.ifp), 0);
	EXPECT_EQ(stackw::find(0x0a000001), nullptr);
	// The flag has to move together with the route. If it did not, a later delete of this address
	// would not know it had a route to remove.
	EXPECT_TRUE(b->ia_ifa.ifa_route_flags & IFA_ROUTE);
	EXPECT_EQ(route_ifa(0x0a000063), &b->ia_ifa);
}

TEST_F(InControl, PointToPointAddressesHaveHostRoutesThatFollowTheDestination)
{
	// The last argument is the far end of the link, 10.9.0.2. The route leads to that single host
	// and not to a network.
	ASSERT_EQ(stackw::add_addr(&ppp.ifp, 0x0a090001, 0, 0x0a090002), 0);
	u_int flags = 0;
	struct in_ifaddr *ia = stackw::find(0x0a090001);
	EXPECT_EQ(route_ifa(0x0a090002, &flags), &ia->ia_ifa);
	EXPECT_TRUE(flags & ROUTE_HOST);
	struct if_request r = ifreq(&ppp.ifp, 0x0a090003);
	ASSERT_EQ(ctl(IFIOC_SET_DSTADDR, &r, &ppp.ifp), 0);
	// The route to the old destination goes before the new one counts, so the two never stay side
	// by side.
	EXPECT_EQ(route_ifa(0x0a090002), nullptr);
	EXPECT_EQ(route_ifa(0x0a090003), &ia->ia_ifa);
	/* A destination the link refuses leaves the old one. */
	g_addr_refusal = EIO;
	r = ifreq(&ppp.ifp, 0x0a090004);
	EXPECT_EQ(ctl(IFIOC_SET_DSTADDR, &r, &ppp.ifp), EIO);
	// A fresh request with a zero address, so the value read back cannot be the refused one left
	// over from the set.
	r = ifreq(&ppp.ifp);
	ASSERT_EQ(ctl(IFIOC_GET_DSTADDR, &r, &ppp.ifp), 0);
	EXPECT_EQ(ifreq_addr(r), 0x0a090003u);
}

TEST_F(InControl, ReadsAndTheAliasQuery)
{
	ASSERT_EQ(stackw::add_addr(&eth0.ifp, 0x0a010203, 0xffffff00), 0);
	// The same request serves several reads, each of which overwrites the address in it.
	struct if_request r = ifreq(&eth0.ifp);
	ASSERT_EQ(ctl(IFIOC_GET_ADDR, &r, &eth0.ifp), 0);
	EXPECT_EQ(ifreq_addr(r), 0x0a010203u);
	ASSERT_EQ(ctl(IFIOC_GET_NETMASK, &r, &eth0.ifp), 0);
	EXPECT_EQ(ifreq_addr(r), 0xffffff00u);
	ASSERT_EQ(ctl(IFIOC_GET_BRDADDR, &r, &eth0.ifp), 0);
	EXPECT_EQ(ifreq_addr(r), 0x0a0102ffu);
	/* A user may ask about an alias. */
	vxhost::set_superuser(false);
	// Only the address is filled in; the mask and broadcast address come back in the same
	// structure.
	struct in_aliasreq q;
	memset(&q, 0, sizeof(q));
	q.ifra_addr = sin(0x0a010203);
	ASSERT_EQ(ctl(SIOCGIFALIAS, &q, &eth0.ifp), 0);
	EXPECT_EQ(h(q.ifra_mask.sin_addr.s_addr), 0xffffff00u);
	EXPECT_EQ(h(q.ifra_broadaddr.sin_addr.s_addr), 0x0a0102ffu);
	vxhost::set_superuser(true);
	/* A new broadcast address is kept. */
	r = ifreq(&eth0.ifp, 0x0a0102fe);
	ASSERT_EQ(ctl(IFIOC_SET_BRDADDR, &r, &eth0.ifp), 0);
	ASSERT_EQ(ctl(IFIOC_GET_BRDADDR, &r, &eth0.ifp), 0);
	EXPECT_EQ(ifreq_addr(r), 0x0a0102feu);
	/* A new mask re-derives the subnet and moves the route. */
	r = ifreq(&eth0.ifp, 0xffff0000);
	ASSERT_EQ(ctl(IFIOC_SET_NETMASK, &r, &eth0.ifp), 0);
	struct in_ifaddr *ia = stackw::find(0x0a010203);
	EXPECT_EQ(h(ia->ia_subnet), 0x0a010000u);
	EXPECT_EQ(route_ifa(0x0a01ff01), &ia->ia_ifa);
}

TEST_F(InControl, EachRequestsErrors)
{
	ASSERT_EQ(stackw::add_addr(&eth0.ifp, 0x0a010203, 0xffffff00), 0);
	ASSERT_EQ(stackw::add_addr(&ppp.ifp, 0x0a090001, 0, 0x0a090002), 0);
	// One request that must fail, with the interface, address, family and rights it is made with.
	// The rights rows on tst0 are otherwise plausible: the delete, for instance, names an address
	// that exists, so only the missing privilege can refuse it.
	struct Case {
		const char *name;
		u_long cmd;
		struct ifnet *ifp;
		uint32_t addr;
		uint8_t family;
		bool user;
		int error;
	};
	struct ifnet *none = nullptr;
	// tst1 is given no address in this test and serves as the interface without one.
	struct ifnet *bare = &eth1.ifp, *e = &eth0.ifp, *p = &ppp.ifp;
	const Case cases[] = {
		{"read without an address", IFIOC_GET_ADDR, bare, 0, AF_INET, false, EADDRNOTAVAIL},
		{"mask read without an address", IFIOC_GET_NETMASK, bare, 0, AF_INET, false,
		    EADDRNOTAVAIL},
		{"broadcast set without an address", IFIOC_SET_BRDADDR, bare, 1, AF_INET, false,
		    EADDRNOTAVAIL},
		{"mask set without an address", IFIOC_SET_NETMASK, bare, 0xff000000, AF_INET, false,
		    EADDRNOTAVAIL},
		{"broadcast read on point-to-point", IFIOC_GET_BRDADDR, p, 0, AF_INET, false, EINVAL},
		{"destination read on Ethernet", IFIOC_GET_DSTADDR, e, 0, AF_INET, false, EINVAL},
		{"destination set on Ethernet", IFIOC_SET_DSTADDR, e, 0x0a010209, AF_INET, false,
		    EINVAL},
		{"broadcast set on point-to-point", IFIOC_SET_BRDADDR, p, 0x0a0902ff, AF_INET, false,
		    EINVAL},
		{"set of family 5", SIOCSIFADDR, e, 0x0a010204, 5, false, EAFNOSUPPORT},
		{"add of family 0", SIOCAIFADDR, e, 0x0a010204, 0, false, EAFNOSUPPORT},
		{"delete of an address not there", SIOCDIFADDR, e, 0x0a010209, AF_INET, false,
		    EADDRNOTAVAIL},
		{"alias of an address not there", SIOCGIFALIAS, e, 0x0a010209, AF_INET, false,
		    EADDRNOTAVAIL},
		{"set by a user", SIOCSIFADDR, e, 0x0a010204, AF_INET, true, EPERM},
		{"add by a user", SIOCAIFADDR, e, 0x0a010204, AF_INET, true, EPERM},
		{"delete by a user", SIOCDIFADDR, e, 0x0a010203, AF_INET, true, EPERM},
		{"prefix add by a user", SIOCALIFADDR, e, 0, AF_INET, true, EPERM},
		{"set without an interface", SIOCSIFADDR, none, 0x0a010204, AF_INET, false, EINVAL},
		{"add without an interface", SIOCAIFADDR, none, 0x0a010204, AF_INET, false, EINVAL},
		{"mask set without an interface", IFIOC_SET_NETMASK, none, 0xff000000, AF_INET, false,
		    EINVAL},
		{"alias query without an interface", SIOCGIFALIAS, none, 0, 0, false, EADDRNOTAVAIL},
		{"prefix query without an interface", SIOCGLIFADDR, none, 0, AF_INET, false, EINVAL},
		{"another request without an interface", IFIOC_SET_METRIC, none, 0, AF_INET, false,
		    EOPNOTSUPP},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		vxhost::set_superuser(!c.user);
		// The requests take different structures, so one zeroed buffer large enough for each is
		// passed.
		union {
			struct if_request r;
			struct in_aliasreq a;
			struct if_laddrreq l;
		} u;
		memset(&u, 0, sizeof(u));
		// This also supplies the address for requests that read an if_request, which relies on
		// both structures starting with the name followed by the address.
		u.a.ifra_addr = sin(c.addr, 16, c.family);
		EXPECT_EQ(ctl(c.cmd, &u, c.ifp), c.error);
	}
	vxhost::set_superuser(true);
	/* Nothing was added or lost on the way. */
	int n = 0;
	for (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia != nullptr;
	    ia = tailq_next(ia, &in_ifaddr::ia_link))
		n++;
	// The two addresses added at the start. A request that failed only after changing something
	// would alter the count.
	EXPECT_EQ(n, 2);
	/* Other requests go to the interface. */
	struct if_request r = ifreq(&eth0.ifp);
	EXPECT_EQ(ctl(IFIOC_SET_METRIC, &r, &eth0.ifp), 0);
	// An unknown request is passed to the driver only when there is an interface; the last row
	// above shows the other outcome.
	EXPECT_EQ(g_other, std::vector<u_long>{IFIOC_SET_METRIC});
}

TEST_F(InControl, ARefusedAddressLeavesNoRecord)
{
	g_addr_refusal = EINVAL;
	EXPECT_EQ(stackw::add_addr(&eth0.ifp, 0x0a010203, 0xffffff00), EINVAL);
	EXPECT_TRUE(tailq_empty(&in_ifaddrhead));
	// The record is linked on both the global list and the interface's own, so a refusal has to
	// undo both.
	EXPECT_TRUE(tailq_empty(&eth0.ifp.if_addr_list));
	EXPECT_EQ(stackw::find(0x0a010203), nullptr);
}

TEST_F(InControl, RequestAddressesCannotClaimMoreThanTheirSixteenBytes)
{
	struct in_aliasreq a;
	memset(&a, 0, sizeof(a));
	memcpy(a.ifra_name, eth0.ifp.if_fullname, IFNAMSIZ);
	// The length field claims 200 bytes for a 16-byte structure. Trusting it would make later
	// copies read past the end.
	a.ifra_addr = sin(0x0a010203, 200);
	a.ifra_mask = sin(0xffffff00, 200);
	ASSERT_EQ(ctl(SIOCAIFADDR, &a, &eth0.ifp), 0);
	struct in_ifaddr *ia = stackw::find(0x0a010203);
	ASSERT_NE(ia, nullptr);
	EXPECT_EQ(ia->ia_addr.sin_len, 16);
	// The mask is cut further, to its significant bytes: 4 + 3 for 255.255.255.0. The route lookup
	// below shows that the prefix still works.
	EXPECT_EQ(ia->ia_maskaddr.sin_len, 7);
	EXPECT_EQ(route_ifa(0x0a010277), &ia->ia_ifa);
}

TEST_F(InControl, PrefixRequests)
{
	ASSERT_EQ(stackw::add_addr(&eth0.ifp, 0xc0a80001, 0xffffff00), 0);
	ASSERT_EQ(stackw::add_addr(&eth0.ifp, 0x0a000001, 0xffffff00), 0);
	struct if_laddrreq l;
	// The structure carries both question and answer, so it is rebuilt before each request that
	// needs fresh input.
	auto reset = [&](uint32_t a, uint32_t plen, uint32_t flags) {
		memset(&l, 0, sizeof(l));
		memcpy(l.iflr_name, eth0.ifp.if_fullname, IFNAMSIZ);
		l.addr.sin = sin(a);
		l.prefixlen = plen;
		l.flags = flags;
	};
	reset(0x0a000000, 8, IFLR_PREFIX);
	ASSERT_EQ(ctl(SIOCGLIFADDR, &l, &eth0.ifp), 0);
	EXPECT_EQ(h(l.addr.sin.sin_addr.s_addr), 0x0a000001u);
	// The answer has the address's own prefix length of 24, not the 8 asked with, and the prefix
	// flag is cleared.
	EXPECT_EQ(l.prefixlen, 24u);
	EXPECT_EQ(l.flags, 0u);
	reset(0x0a000001, 8, IFLR_PREFIX);
	EXPECT_EQ(ctl(SIOCGLIFADDR, &l, &eth0.ifp), EINVAL) << "host bits set";
	reset(0, 0, 0);
	ASSERT_EQ(ctl(SIOCGLIFADDR, &l, &eth0.ifp), 0);
	EXPECT_EQ(h(l.addr.sin.sin_addr.s_addr), 0xc0a80001u) << "the first address";
	reset(0xac100000, 16, IFLR_PREFIX);
	EXPECT_EQ(ctl(SIOCGLIFADDR, &l, &eth0.ifp), EADDRNOTAVAIL);
	// An IPv4 prefix has at most 32 bits.
	reset(0x0a050001, 33, 0);
	EXPECT_EQ(ctl(SIOCALIFADDR, &l, &eth0.ifp), EINVAL);
	// An add must name a full address, so the prefix flag is refused here although queries and
	// deletes take it.
	reset(0x0a050001, 16, IFLR_PREFIX);
	EXPECT_EQ(ctl(SIOCALIFADDR, &l, &eth0.ifp), EINVAL);
	reset(0x0a050001, 16, 0);
	// Unlike the alias add, which cuts an oversized length down, this request rejects an address
	// whose length is not that of an IPv4 socket address.
	l.addr.sin.sin_len = 8;
	EXPECT_EQ(ctl(SIOCALIFADDR, &l, &eth0.ifp), EINVAL);
	reset(0x0a050001, 16, 0);
	ASSERT_EQ(ctl(SIOCALIFADDR, &l, &eth0.ifp), 0);
	ASSERT_NE(stackw::find(0x0a050001), nullptr);
	EXPECT_EQ(h(stackw::find(0x0a050001)->ia_subnetmask), 0xffff0000u);
	reset(0x0a050002, 16, 0);
	EXPECT_EQ(ctl(SIOCDLIFADDR, &l, &eth0.ifp), EADDRNOTAVAIL) << "delete matches exactly";
	// With the flag, the first 16 bits are enough to find 10.5.0.1.
	reset(0x0a050000, 16, IFLR_PREFIX);
	ASSERT_EQ(ctl(SIOCDLIFADDR, &l, &eth0.ifp), 0);
	EXPECT_EQ(stackw::find(0x0a050001), nullptr);
}

TEST_F(InControl, ReleasingAnAddressBelowZeroPanics)
{
	ASSERT_EQ(stackw::add_addr(&eth1.ifp, 0x0a010203, 0xffffff00), 0);
	struct in_ifaddr *ia = stackw::find(0x0a010203);
	// A configured address holds three references, as checked in the first test; taking away its
	// route leaves two.
	in_ifscrub(&eth1.ifp, ia);	/* the route's reference goes */
	EXPECT_EQ(ia->ia_ifa.ifa_refcnt, 2);
	ia->ia_ifa.ifa_refcnt = 0;	/* references lost somewhere */
	// The host build raises a panic as an exception, which lets the test look at the message and
	// go on.
	try {
		in_purgeaddr(&ia->ia_ifa, &eth1.ifp);
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		// The text must name the failed condition and the source file it came from.
		EXPECT_NE(std::string(p.what()).find("ifa_refcnt <= 0"), std::string::npos) << p.what();
		EXPECT_NE(std::string(p.what()).find("sys/netinet/in"), std::string::npos) << p.what();
	}
	/* The record as the panic left it: off the interface, still on the address list. */
	tailq_remove(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
	free(ia, M_IFADDR);
}

TEST_F(InControl, Predicates)
{
	ASSERT_EQ(stackw::add_addr(&eth0.ifp, 0x0a010203, 0xffffff00), 0);
	struct Bc {
		uint32_t a;
		int zero_is_bcast;
		int expect;
	};
	const Bc bcs[] = {
		{0xffffffff, 1, 1}, {0, 1, 1}, {0x0a0102ff, 1, 1}, {0x0affffff, 1, 1},
		{0x0a010200, 1, 1}, {0x0a000000, 1, 1}, {0x0a010200, 0, 0}, {0x0a000000, 0, 0},
		{0x0a010203, 1, 0}, {0x0a010204, 1, 0},
	};
	for (const Bc &c : bcs) {
		SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.zero_is_bcast);
		hostzeroisbroadcast = c.zero_is_bcast;
		EXPECT_EQ(in_broadcast(in_addr{htonl(c.a)}, &eth0.ifp), c.expect);
	}
	// The switch is global, so it is put back to 1 before anything else depends on it.
	hostzeroisbroadcast = 1;
	EXPECT_EQ(in_broadcast(in_addr{htonl(0x0a0102ff)}, &ppp.ifp), 0) << "no broadcast there";

	// Network 0, loopback, multicast and the reserved range from 240 up may not be forwarded;
	// ordinary addresses of classes A, B and C may.
	const std::pair<uint32_t, int> fwd[] = {
		{0x0a000001, 1}, {0x00000001, 0}, {0x7f000001, 0}, {0xe0000001, 0}, {0xf0000001, 0},
		{0xc0a80001, 1}, {0x80000001, 1},
	};
	for (auto &f : fwd)
		EXPECT_EQ(in_canforward(in_addr{htonl(f.first)}), f.second) << std::hex << f.first;

	/* The class network is local while subnets are; else only the subnet. */
	EXPECT_EQ(in_localaddr(in_addr{htonl(0x0a050505)}), 1);
	subnetsarelocal = 0;
	EXPECT_EQ(in_localaddr(in_addr{htonl(0x0a050505)}), 0);
	EXPECT_EQ(in_localaddr(in_addr{htonl(0x0a010205)}), 1);
	subnetsarelocal = 1;

	const std::pair<uint32_t, int> trims[] = {
		{0xffff0000, 6}, {0, 0}, {0xffffff00, 7}, {0xffffffff, 8}, {0xff000080, 8}, {0xff000000, 5},
	};
	for (auto &t : trims) {
		struct sockaddr_in s = sin(t.first, 16);
		in_socktrim(&s);
		EXPECT_EQ(s.sin_len, t.second) << std::hex << t.first;
	}
	const std::pair<uint32_t, int> lens[] = {
		{0xffffff00, 24}, {0xfffff000, 20}, {0, 0}, {0xffffffff, 32}, {0x80000000, 1},
	};
	for (auto &l : lens) {
		EXPECT_EQ(in_mask_prefixlen(in_addr{htonl(l.first)}), l.second);
		struct in_addr m;
		in_prefixlen_mask(&m, l.second);
		EXPECT_EQ(h(m.s_addr), l.first);
	}
	EXPECT_STREQ(in_fmtaddr(in_addr{htonl(0xc0a8010a)}), "192.168.1.10");
}

// Requests announced to the address hook, in order, each with its interface. SetUp does not clear
// this list, so the test using it does.
std::vector<std::pair<u_long, struct ifnet *>> g_addr_events;
int
addr_event(void *, struct mbuf **mp, struct ifnet *ifp, int)
{
	// For address events the mbuf argument carries the request number instead of a packet, so it
	// is cast back and must not be followed as a pointer.
	g_addr_events.push_back({(u_long) reinterpret_cast<uintptr_t>(mp), ifp});
	return 0;
}

TEST_F(InControl, ReaddressingMovesThePrefixRouteAndTellsTheAddressHooks)
{
	g_addr_events.clear();
	ASSERT_EQ(pfil_add_hook(addr_event, nullptr, PFILF_ADDR_EVENT, &if_pfil), 0);
	ASSERT_EQ(stackw::add_addr(&eth0.ifp, 0x0a010203, 0xffffff00), 0);
	// No mask is given. The interface's existing address is changed in place, and it keeps its
	// 24-bit mask under the new prefix.
	struct if_request r = ifreq(&eth0.ifp, 0x0a020203);
	ASSERT_EQ(ctl(SIOCSIFADDR, &r, &eth0.ifp), 0);
	struct in_ifaddr *ia = stackw::find(0x0a020203);
	ASSERT_NE(ia, nullptr);
	EXPECT_EQ(stackw::find(0x0a010203), nullptr);
	EXPECT_EQ(route_ifa(0x0a010277), nullptr) << "the old prefix's route went";
	EXPECT_EQ(route_ifa(0x0a020277), &ia->ia_ifa);
	EXPECT_EQ(h(ia->ia_subnet), 0x0a020200u) << "the mask stays";
	/* Re-addressed away from a prefix another interface shares, the route goes to it. */
	ASSERT_EQ(stackw::add_addr(&eth1.ifp, 0x0a020204, 0xffffff00), 0);
	struct in_ifaddr *other = stackw::find(0x0a020204);
	r = ifreq(&eth0.ifp, 0x0a030203);
	ASSERT_EQ(ctl(SIOCSIFADDR, &r, &eth0.ifp), 0);
	EXPECT_EQ(route_ifa(0x0a020277), &other->ia_ifa);
	EXPECT_EQ(route_ifa(0x0a030277), &ia->ia_ifa);
	ia = stackw::find(0x0a030203);
	ASSERT_NE(ia, nullptr);
	struct in_aliasreq del;
	memset(&del, 0, sizeof(del));	/* no family: the interface's first address */
	ASSERT_EQ(ctl(SIOCDIFADDR, &del, &eth0.ifp), 0);
	EXPECT_EQ(stackw::find(0x0a030203), nullptr);
	// One event for each successful change, with the interface it was made on: two adds, two
	// re-addressings and the delete.
	const std::vector<std::pair<u_long, struct ifnet *>> want = {
		{SIOCAIFADDR, &eth0.ifp}, {SIOCSIFADDR, &eth0.ifp}, {SIOCAIFADDR, &eth1.ifp},
		{SIOCSIFADDR, &eth0.ifp}, {SIOCDIFADDR, &eth0.ifp}};
	EXPECT_EQ(g_addr_events, want);
	// The hook list outlives the test, so the hook is taken off or it would go on being called.
	ASSERT_EQ(pfil_remove_hook(addr_event, nullptr, PFILF_ADDR_EVENT, &if_pfil), 0);
}

TEST_F(InControl, InterfaceRequestsReachTheAddressCodeThroughARawSocket)
{
	struct socket *so = stackw::raw_socket(IPPROTO_ICMP);
	struct in_aliasreq a;
	memset(&a, 0, sizeof(a));
	// Five bytes, to include the terminating zero. Here the interface is found by its name,
	// whereas ctl hands in_control the interface directly.
	memcpy(a.ifra_name, "tst1", 5);
	a.ifra_addr = sin(0xc0a80101);
	// A mask cut to 8 bytes is accepted and reads back in full below.
	a.ifra_mask = sin(0xffffff00, 8);
	ASSERT_EQ(ifioctl(so, SIOCAIFADDR, &a, stackw::proc()), 0);
	struct if_request r = ifreq(&eth1.ifp);
	ASSERT_EQ(ifioctl(so, IFIOC_GET_ADDR, &r, stackw::proc()), 0);
	EXPECT_EQ(ifreq_addr(r), 0xc0a80101u);
	ASSERT_EQ(ifioctl(so, IFIOC_GET_NETMASK, &r, stackw::proc()), 0);
	EXPECT_EQ(ifreq_addr(r), 0xffffff00u);
	// Rights are checked on this path too: the next add is a valid one and fails only for lack of
	// privilege.
	vxhost::set_superuser(false);
	a.ifra_addr = sin(0xc0a80102);
	EXPECT_EQ(ifioctl(so, SIOCAIFADDR, &a, stackw::proc()), EPERM);
	vxhost::set_superuser(true);
	memcpy(r.ifr_name, "nope0", 6);
	// An unknown name is turned away with its own error, unlike the missing address or interface
	// cases above.
	EXPECT_EQ(ifioctl(so, IFIOC_GET_ADDR, &r, stackw::proc()), ENXIO);
}

} // namespace


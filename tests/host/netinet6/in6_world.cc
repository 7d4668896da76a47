// The IPv6 address layer's world (in6_world.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "machine/host.h"

#include "in6_world.h"
#include "../net/net_world.h"
#include "common/testether.h"
#include "in6_text.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

using namespace vx;

namespace vx {
// Sets up one IPv6 address layer on the host and offers helpers to drive it and read it back.
// start() puts a new family table and a one-entry domain list in place, then attaches lo0, te0 and
// pp0. Tests send requests through control() and read the results with addrs(), groups(), route()
// and ether_filter(), which walk the live kernel lists. finish() purges, checks for leftovers and
// then detaches. The interfaces are file-scope objects, so one world exists at a time and each
// start() needs its finish() before the next.
extern struct domain in6w_domain;
struct domain in6w_domain = {AF_INET6, "internet6", nullptr, nullptr, nullptr, nullptr,
    nullptr, rn_inithead, 64, 28, in6_domifattach, in6_domifdetach, nullptr};
struct ip6stat ip6stat;
} // namespace vx

namespace {

const uint8_t kLla[6] = {0x00, 0x50, 0x64, 0x00, 0x00, 0x01};
struct test_ether g_te;
netw::TestIf g_pp;
struct pcred g_pcred;
struct proc g_proc;

// Returning 0 keeps rn_walktree going; a non-zero value would end the walk early and give a short
// count.
int
count_route(struct radix_node *, void *arg)
{
	++*static_cast<int *>(arg);
	return 0;
}

} // namespace

namespace in6w {

void
start()
{
	netw::start();
	// The route pool and the radix code are set up once per process, while everything below is
	// rebuilt for each test.
	static bool once;
	if (!once) {
		link_pool_init();
		rn_init();
		once = true;
	}
	// The slot is emptied first because rn_inithead leaves an existing head alone, and routes of
	// an earlier test would then stay visible.
	rt_tables[AF_INET6] = nullptr;
	ASSERT_EQ(rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET6]), 64), 1);
	// A list of one: the head's tail pointer has to name this domain's own link field. It is done
	// before the interfaces attach, so that their attachment finds the address layer's hooks.
	in6w_domain.dom_next = nullptr;
	domains.dh_first = &in6w_domain;
	domains.dh_last = &in6w_domain.dom_next;
	memset(&ip6stat, 0, sizeof(ip6stat));
	ip6_use_deprecated = 1;
	ip6_auto_linklocal = 1;
	nd6_debug = 0;
	in6_maxmtu = 0;
	std::strcpy(hostname, "vorlix");
	// Must stay the length of the name copied above, here six letters.
	hostnamelen = 6;
	loopattach(1);
	test_ether_attach(&g_te, "te0", kLla);
	g_pp = {};
	netw::attach(g_pp, "pp0", IFFL_POINTTOPOINT | IFFL_MULTICAST);
	g_pp.ifp.if_stats.ifs_mtu = 1500;
	g_pcred.pc_ucred = nullptr;
	g_proc.p_cred = &g_pcred;
	vxhost::set_superuser(true);
	vxhost::console_clear();
}

void
finish()
{
	// The purge needs the interfaces still attached, so it comes before the checks and the
	// detaching.
	for (struct ifnet *ifp : {lo0(), te0(), pp0()})
		in6_purgeif(ifp);
	EXPECT_EQ(in6_ifaddr, nullptr);
	for (struct ifnet *ifp : {lo0(), te0(), pp0()}) {
		EXPECT_TRUE(addrs(ifp).empty()) << ifp->if_fullname;
	}
	EXPECT_TRUE(ether_filter().empty());
	// What is left is the node-local all-nodes route of lo0, which no removal takes away.
	EXPECT_LE(route_count(), 1);
	test_ether_detach(&g_te);
	if_detach(&g_pp.ifp);
	if_detach(lo0());
}

struct ifnet *lo0() { return lo0ifp; }
struct ifnet *te0() { return &g_te.te_ec.ec_if; }
struct ifnet *pp0() { return &g_pp.ifp; }
struct test_ether *ether() { return &g_te; }

void
up(struct ifnet *ifp)
{
	// Initialised only when not yet running, so a second up() does not repeat it. pp0 gets its
	// running flag by hand, and if_up comes last for both.
	if (ifp == te0() && !(ifp->if_status_flags & IFFL_RUNNING))
		(*ifp->if_op_init)(ifp);
	if (ifp == pp0())
		ifp->if_status_flags |= IFFL_RUNNING;
	if_up(ifp);
}

in6_addr
addr(const char *t)
{
	in6_addr a{};
	EXPECT_TRUE(in6text::parse(t, &a)) << t;
	return a;
}

in6_addr
scoped(const char *t, struct ifnet *ifp)
{
	in6_addr a = addr(t);
	// With interface index 2, fe80::1 becomes fe80:2::1, the form in which the layer stores
	// link-local addresses.
	a.s6_addr16[1] = htons(ifp->if_table_index);
	return a;
}

std::string
text(const in6_addr &a)
{
	return in6text::format(a);
}

std::vector<struct in6_ifaddr *>
addrs(struct ifnet *ifp)
{
	std::vector<struct in6_ifaddr *> v;
	// The list mixes address families, and ifatoia6 is only valid on an IPv6 record, hence the
	// family test before it.
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		if (ifa->ifa_addr->sa_family == AF_INET6)
			v.push_back(ifatoia6(ifa));
	return v;
}

std::vector<struct in6_ifaddr *>
global()
{
	std::vector<struct in6_ifaddr *> v;
	for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next)
		v.push_back(ia);
	return v;
}

std::vector<Group>
groups(struct ifnet *ifp)
{
	std::vector<Group> v;
	for (struct in6_ifaddr *ia : addrs(ifp))
		for (struct in6_multi *m = list_first(&ia->ia_groups); m != nullptr;
		    m = list_next(m, &in6_multi::in6m_link)) {
			in6_addr g = m->in6m_group;
			// The index is cleared in a copy, leaving the record intact: ff02:2::1 reads as
			// ff02::1 whichever interface holds it.
			if (in6_is_scope_linklocal(&g))
				g.s6_addr16[1] = 0;
			v.push_back({text(g), m->in6m_refs, m->in6m_owner});
		}
	return v;
}

struct rtentry *
route(const in6_addr &a, int plen)
{
	struct sockaddr_in6 dst, mask;
	sin6_set(&dst, &a);
	in6_addr m{};
	in6_prefixlen2mask(&m, plen);
	sin6_set(&mask, &m);
	struct radix_node_head *rnh = rt_tables[AF_INET6];
	struct radix_node *rn = rnh->rnh_lookup(&dst, plen == 128 ? nullptr : &mask, rnh);
	// The cast relies on the radix nodes standing at the start of rtentry.
	return reinterpret_cast<struct rtentry *>(rn);
}

int
route_count()
{
	int n = 0;
	rn_walktree(rt_tables[AF_INET6], count_route, &n);
	return n;
}

in6_aliasreq
aliasreq(struct ifnet *ifp, const char *a, int plen, const char *dst, int flags, uint32_t vltime,
    uint32_t pltime)
{
	// Zeroed first, so that without a destination ifra_dstaddr keeps family 0. Addresses go in as
	// written, with no interface index embedded.
	in6_aliasreq r{};
	std::memcpy(r.ifra_name, ifp->if_fullname, IFNAMSIZ);
	const in6_addr x = addr(a);
	sin6_set(&r.ifra_addr, &x);
	if (dst != nullptr) {
		const in6_addr d = addr(dst);
		sin6_set(&r.ifra_dstaddr, &d);
	}
	in6_addr m{};
	in6_prefixlen2mask(&m, plen);
	sin6_set(&r.ifra_prefixmask, &m);
	r.ifra_flags = flags;
	r.ifra_lifetime.lt_valid_secs = vltime;
	r.ifra_lifetime.lt_pref_secs = pltime;
	return r;
}

in6_ifreq
ifreq(struct ifnet *ifp, const char *a)
{
	in6_ifreq r{};
	std::memcpy(r.ifr_name, ifp->if_fullname, IFNAMSIZ);
	if (a != nullptr) {
		const in6_addr x = addr(a);
		sin6_set(&r.ifr_ifru.ifru_addr, &x);
	}
	return r;
}

int
control(u_long cmd, void *data, struct ifnet *ifp, bool root)
{
	// The privilege holds for this one call; it is put back to root afterwards so that later
	// requests do not inherit a refusal.
	vxhost::set_superuser(root);
	const int error = in6_control(nullptr, cmd, data, ifp, &g_proc);
	vxhost::set_superuser(true);
	return error;
}

std::vector<std::string>
ether_filter()
{
	std::vector<std::string> v;
	for (struct ether_multi *e = list_first(&g_te.te_ec.eth_multi_list); e != nullptr;
	    e = list_next(e, &ether_multi::enm_link)) {
		char b[64];
		std::snprintf(b, sizeof(b), "%02x:%02x:%02x:%02x:%02x:%02x", e->enm_low[0],
		    e->enm_low[1], e->enm_low[2], e->enm_low[3], e->enm_low[4], e->enm_low[5]);
		v.push_back(b);
	}
	return v;
}

} // namespace in6w

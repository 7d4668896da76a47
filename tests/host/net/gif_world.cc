// The tunnel tests' world (see gif_world.h).
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host.h"
#include "gif_world.h"
#include "../netinet6/in6_text.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/bpf.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/ip_encap.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"

using namespace vx;

namespace {
std::vector<gifw::Sent6> g_sent6;
std::vector<int> g_rip6_inputs;
std::vector<gifw::Ctl6> g_rip6_ctls;
std::vector<int> g_mtu_updates;
std::vector<gifw::Tap> g_taps;
}

namespace vx {

/* The domains the delivery rows name; neither is attached. */
struct domain inetdomain = {AF_INET, "internet", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 32, 16, nullptr, nullptr, nullptr};
struct domain inet6domain = {AF_INET6, "internet6", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 64, 28, nullptr, nullptr, nullptr};

struct ip6stat ip6stat;
/* The dispatcher's entries are of the export lists' type (sys/kern/vfs_export.cc). */
MALLOC_DEFINE(M_NETADDR, "Export Host", "Export host address structure");
/* The error map of the IPv6 control blocks (netinet6/in6_pcb.cc). */
const int inet6ctlerrmap[PRC_NCMDS] = {
	0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH, EHOSTUNREACH, EHOSTUNREACH,
	ECONNREFUSED, ECONNREFUSED, EMSGSIZE, EHOSTUNREACH, 0, 0, 0, 0, 0, 0, ENOPROTOOPT,
};

ip6_input_fn
ip6_row_input(const struct protosw *pr)
{
	return reinterpret_cast<ip6_input_fn>(reinterpret_cast<void (*)(void)>(pr->pr_input));
}

int
ip6_output(struct mbuf *m, struct ip6_options *, struct route_cache6 *, int flags,
    struct ip6_moptions *, struct socket *, struct ifnet **)
{
	g_sent6.push_back({inetfx::bytes(m), flags});
	m_freem(m);
	return 0;
}

int
rip6_input(struct mbuf **mp, int *, int proto)
{
	g_rip6_inputs.push_back(proto);
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}
void *
rip6_ctlinput(int cmd, struct sockaddr *, void *param)
{
	g_rip6_ctls.push_back({cmd, param});
	return nullptr;
}
int
rip6_output(struct mbuf *m, ...)
{
	m_freem(m);
	return EOPNOTSUPP;
}
int rip6_ctloutput(int, struct socket *, int, int, struct mbuf **) { return ENOPROTOOPT; }
int
rip6_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EOPNOTSUPP;
}
void icmp6_mtudisc_update(struct icmp6_ctlparam *, int validated) { g_mtu_updates.push_back(validated); }

/* Capture: every interface gets a listener that records. */
void bpfattach(struct ifnet *ifp, u_int, u_int) { ifp->if_capture = ifp; }
void bpfdetach(struct ifnet *ifp) { ifp->if_capture = nullptr; }
void
bpf_mtap(void *arg, struct mbuf *m)
{
	g_taps.push_back({static_cast<struct ifnet *>(arg), 0, inetfx::bytes(m)});
}
void
bpf_mtap_af(void *arg, uint32_t af, struct mbuf *m)
{
	g_taps.push_back({static_cast<struct ifnet *>(arg), af, inetfx::bytes(m)});
}

} // namespace vx

namespace gifw {

void
start()
{
	stackw::start();
	rt_tables[AF_INET6] = nullptr;
	ASSERT_EQ(rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET6]), 64), 1);
	encap_init();
	EXPECT_EQ(list_first(&encaptab), nullptr) << "an earlier test left an entry";
	ip6stat = {};
	g_sent6.clear();
	g_rip6_inputs.clear();
	g_rip6_ctls.clear();
	g_mtu_updates.clear();
	g_taps.clear();
}

std::vector<Sent6> &sent6() { return g_sent6; }
std::vector<int> &rip6_inputs() { return g_rip6_inputs; }
std::vector<Ctl6> &rip6_ctls() { return g_rip6_ctls; }
std::vector<int> &mtu_updates() { return g_mtu_updates; }
std::vector<Tap> &taps() { return g_taps; }

in6_addr
a6(const char *text)
{
	in6_addr a{};
	EXPECT_TRUE(in6text::parse(text, &a)) << text;
	return a;
}

sockaddr_in6
sin6(const char *text)
{
	sockaddr_in6 s{};
	s.sin6_len = sizeof(s);
	s.sin6_family = AF_INET6;
	s.sin6_addr = a6(text);
	return s;
}

void
add_route6(const char *text, uint32_t gw)
{
	sockaddr_in6 dst = sin6(text);
	sockaddr_in g = stackw::sin(gw);
	struct rtentry *rt = nullptr;
	ASSERT_EQ(rtrequest(RTM_REQ_ADD, reinterpret_cast<sockaddr *>(&dst),
	    reinterpret_cast<sockaddr *>(&g), nullptr, ROUTE_HOST | ROUTE_STATIC, &rt), 0);
	rt->rt_refcnt--;
}

} // namespace gifw

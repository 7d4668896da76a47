// The IPv6 address requests as any process sends them: each input is a run of records (a
// selector byte: interface lo0, te0, pp0 or none, super-user or not; a byte picking the
// request from the table, or an interface coming up, a group joined or left; the record
// bytes) through in6_control, each record in a buffer of exactly its request's size. After
// every record each address is on both lists or neither, each group belongs to a live
// address of its interface, and every reference of an address has its holder; at the end
// all IPv6 state is purged and the table, the groups and the Ethernet filter are empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "testether.h"
#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/in_var.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

using namespace vx;

namespace vx {
struct ip6stat ip6stat;
char hostname[256] = "vorlix";
int hostnamelen = 6;
extern struct domain fuzz_inet6domain;
struct domain fuzz_inet6domain = {AF_INET6, "internet6", nullptr, nullptr, nullptr, nullptr,
    nullptr, rn_inithead, 64, 28, in6_domifattach, in6_domifdetach, nullptr};
void rt_newaddrmsg(int, struct ifaddr *, int, struct rtentry *) {}
void rt_missmsg(int, struct route_request_info *, int, int) {}
struct timeval mono_time;
/* The route pools from the allocator, so that a leak or a reuse is seen. */
void *pool_get(struct pool *pp, int) { return ::calloc(1, pp->pr_size > 512 ? pp->pr_size : 512); }
void pool_put(struct pool *, void *v) { ::free(v); }
} // namespace vx

namespace {

const uint8_t kMac[6] = {0x00, 0x50, 0x64, 0x00, 0x00, 0x01};
struct test_ether g_te;
struct ifnet g_pp;
bool g_started;
constexpr size_t kRecord = 288;

int pp_ioctl(struct ifnet *, u_long, void *) { return 0; }
int
pp_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return 0;
}

const u_long kRequests[] = {
	SIOCSIFADDR_IN6, SIOCSIFDSTADDR_IN6, SIOCSIFNETMASK_IN6, SIOCDIFADDR_IN6, SIOCAIFADDR_IN6,
	SIOCGIFADDR_IN6, SIOCGIFDSTADDR_IN6, SIOCGIFNETMASK_IN6, SIOCGIFPSRCADDR_IN6,
	SIOCGIFPDSTADDR_IN6, SIOCGIFAFLAG_IN6, SIOCGIFALIFETIME_IN6, SIOCSIFALIFETIME_IN6,
	SIOCGIFSTAT_IN6, SIOCGIFSTAT_ICMP6, SIOCSIFPREFIX_IN6, SIOCGIFPREFIX_IN6,
	SIOCDIFPREFIX_IN6, SIOCAIFPREFIX_IN6, SIOCCIFPREFIX_IN6, SIOCSGIFPREFIX_IN6,
	SIOCGETSGCNT_IN6, SIOCGETMIFCNT_IN6, SIOCALIFADDR, SIOCGLIFADDR, SIOCDLIFADDR,
	SIOCGDRLST_IN6, SIOCGPRLST_IN6, SIOCGIFINFO_IN6, SIOCSNDFLUSH_IN6, SIOCGNBRINFO_IN6,
	SIOCSPFXFLUSH_IN6, SIOCSRTRFLUSH_IN6, SIOCSDEFIFACE_IN6, SIOCGDEFIFACE_IN6,
	SIOCSIFINFO_FLAGS, SIOCGIFINFO_ND, IFIOC_SET_TUNNEL6,
};
constexpr size_t kNumRequests = sizeof(kRequests) / sizeof(kRequests[0]);

std::vector<struct in6_membership *> g_joined;

struct ifnet *ifps[3];

void
start()
{
	netfuzz::reset_interfaces();
	rn_init();
	rt_tables[AF_INET6] = nullptr;
	if (rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET6]), 64) == 0)
		std::abort();
	domains.dh_first = &fuzz_inet6domain;
	domains.dh_last = &fuzz_inet6domain.dom_next;
	loopattach(1);
	test_ether_attach(&g_te, "te0", kMac);
	std::strcpy(g_pp.if_fullname, "pp0");
	g_pp.if_status_flags = IFFL_POINTTOPOINT | IFFL_MULTICAST;
	g_pp.if_stats.ifs_mtu = 1500;
	g_pp.if_op_ioctl = pp_ioctl;
	g_pp.if_op_output = pp_output;
	if_attach(&g_pp);
	ifps[0] = lo0ifp;
	ifps[1] = &g_te.te_ec.ec_if;
	ifps[2] = &g_pp;
	g_started = true;
}

bool
on_global(struct in6_ifaddr *ia)
{
	for (struct in6_ifaddr *x = in6_ifaddr; x != nullptr; x = x->ia_global_next)
		if (x == ia)
			return true;
	return false;
}

int
count_ifa(struct radix_node *rn, void *arg)
{
	auto *p = static_cast<std::pair<struct ifaddr *, int> *>(arg);
	if (reinterpret_cast<struct rtentry *>(rn)->rt_ifa == p->first)
		p->second++;
	return 0;
}

void
check()
{
	int listed = 0;
	for (struct ifnet *ifp : ifps)
		for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
		    ifa = tailq_next(ifa, &ifaddr::ifa_list_link)) {
			if (ifa->ifa_addr->sa_family != AF_INET6)
				continue;
			listed++;
			if (!on_global(ifatoia6(ifa)) || ifa->ifa_ifp != ifp)
				std::abort();
		}
	int global = 0;
	for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next) {
		global++;
		int owned = 0;
		for (struct in6_multi *m = list_first(&ia->ia_groups); m != nullptr;
		    m = list_next(m, &in6_multi::in6m_link)) {
			if (m->in6m_owner != ia || m->in6m_ifnet != ia->ia_base.ifa_ifp ||
			    m->in6m_refs == 0)
				std::abort();
			owned++;
		}
		std::pair<struct ifaddr *, int> routes{&ia->ia_base, 0};
		rn_walktree(rt_tables[AF_INET6], count_ifa, &routes);
		if (ia->ia_base.ifa_refcnt != 2 + owned + routes.second)
			std::abort();
		// Only the interface's first address owns groups.
		if (owned != 0) {
			struct ifnet *ifp = ia->ia_base.ifa_ifp;
			for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
			    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
				if (ifa->ifa_addr->sa_family == AF_INET6) {
					if (ifatoia6(ifa) != ia)
						std::abort();
					break;
				}
		}
	}
	if (listed != global)
		std::abort();
}

int
delete_route(struct radix_node *rn, void *)
{
	struct rtentry *rt = reinterpret_cast<struct rtentry *>(rn);
	(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt), (int)rt->rt_flags,
	    nullptr);
	return 0;
}

int
count_route(struct radix_node *, void *arg)
{
	++*static_cast<int *>(arg);
	return 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!g_started)
		start();
	struct pcred pc{};
	struct proc p{};
	p.p_cred = &pc;
	time.tv_sec = 1000;

	while (size >= 2) {
		const uint8_t sel = data[0], what = data[1];
		data += 2;
		size -= 2;
		const size_t n = size < kRecord ? size : kRecord;
		struct ifnet *ifp = (sel & 3) == 3 ? nullptr : ifps[sel & 3];
		netfuzz::set_superuser((sel & 4) != 0);
		if (what >= 0xf0) {
			// Not a request: the interface comes up, or a group is joined or left.
			if (ifp != nullptr && what == 0xf0) {
				if (ifp == ifps[1] && !(ifp->if_status_flags & IFFL_RUNNING))
					(void)(*ifp->if_op_init)(ifp);
				if (ifp == ifps[2])
					ifp->if_status_flags |= IFFL_RUNNING;
				if_up(ifp);
			} else if (ifp != nullptr && what == 0xf1 && n >= 16) {
				struct in6_addr g;
				std::memcpy(&g, data, 16);
				int error;
				struct in6_membership *imm = in6_joingroup(ifp, &g, &error);
				if (imm != nullptr)
					g_joined.push_back(imm);
			} else if (what == 0xf2 && !g_joined.empty()) {
				(void)in6_leavegroup(g_joined.back());
				g_joined.pop_back();
			}
		} else {
			const u_long cmd = kRequests[what % kNumRequests];
			// Exactly the request's size, as the system call copies it in.
			std::vector<uint8_t> rec((cmd >> 16) & 0x1fff, 0);
			std::memcpy(rec.data(), data, n < rec.size() ? n : rec.size());
			(void)in6_control(nullptr, cmd, rec.data(), ifp, (sel & 8) ? nullptr : &p);
		}
		data += n;
		size -= n;
		check();
	}

	while (!g_joined.empty()) {
		(void)in6_leavegroup(g_joined.back());
		g_joined.pop_back();
	}
	for (struct ifnet *ifp : ifps)
		in6_purgeif(ifp);
	if (in6_ifaddr != nullptr || !list_empty(&g_te.te_ec.eth_multi_list))
		std::abort();
	for (struct ifnet *ifp : ifps)
		ifp->if_status_flags &= (uint16_t)~(IFFL_UP | IFFL_RUNNING);
	rn_walktree(rt_tables[AF_INET6], delete_route, nullptr);
	int left = 0;
	rn_walktree(rt_tables[AF_INET6], count_route, &left);
	if (left != 0 || netfuzz::buffers_out() != 0)
		std::abort();
	return 0;
}

// ICMPv6's lasting state: the route-timer queues of learned path MTUs and redirect
// routes, path-MTU updates and their callbacks, the type-filter socket option, the fast
// timer and the net.inet6.icmp6 sysctl nodes.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/icmp6_var.h"
#include "netinet6/mld6_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

KERNEL_BEGIN

int icmp6_mtudisc_hiwat = 1280;
int icmp6_mtudisc_lowat = 256;
int ip6_pmtu_expire = 600;
struct rttimer_queue *icmp6_pmtu_timeout_queue;
struct rttimer_queue *icmp6_redirect_timeout_queue;
ListHead<icmp6_mtudisc_callback> icmp6_mtudisc_callbacks;

namespace {

/* The host route that carries the destination's path MTU, referenced, or null. */
struct rtentry *
icmp6_pmtu_host_route(struct sockaddr_in6 *dst)
{
	auto *sa = reinterpret_cast<struct sockaddr *>(dst);
	struct rtentry *rt = rtalloc1(sa, 1);
	if (rt == nullptr)
		return nullptr;
	if ((rt->rt_flags & ROUTE_HOST) == 0) {
		struct rtentry *nrt = nullptr;
		const int error = rtrequest(RTM_REQ_ADD, sa, rt->rt_gateway, nullptr,
		    ROUTE_GATEWAY | ROUTE_HOST | ROUTE_DYNAMIC, &nrt);
		if (error != 0 || nrt == nullptr) {
			rtfree(rt);
			return nullptr;
		}
		nrt->rt_metrics = rt->rt_metrics;
		rtfree(rt);
		rt = nrt;
	}
	if (icmp6_pmtu_timeout_queue == nullptr ||
	    rt_timer_add(rt, icmp6_mtudisc_timeout, icmp6_pmtu_timeout_queue) != 0) {
		rtfree(rt);
		return nullptr;
	}
	return rt;
}

} // namespace

void
icmp6_init(void)
{
	mld6_init();
	icmp6_pmtu_timeout_queue = rt_timer_queue_create(ip6_pmtu_expire);
	icmp6_redirect_timeout_queue = rt_timer_queue_create(icmp6_redirtimeout);
}

void
icmp6_fasttimo(void)
{
	mld6_fasttimeo();
}

void
icmp6_mtudisc_callback_register(void (*func)(struct in6_addr *))
{
	for (struct icmp6_mtudisc_callback *mc = list_first(&icmp6_mtudisc_callbacks);
	    mc != nullptr; mc = list_next(mc, &icmp6_mtudisc_callback::mc_list))
		if (mc->mc_func == func)
			return;
	auto *mc = static_cast<struct icmp6_mtudisc_callback *>(
	    malloc(sizeof(struct icmp6_mtudisc_callback), M_PCB, M_NOSLEEP));
	if (mc == nullptr)
		panic("icmp6_mtudisc_callback_register");
	mc->mc_func = func;
	list_insert_head(&icmp6_mtudisc_callbacks, mc, &icmp6_mtudisc_callback::mc_list);
}

void
icmp6_mtudisc_update(struct icmp6_ctlparam *ip6cp, int validated)
{
	/*
	 * Output's own size notices come without a message, their MTU in cmd_arg only; the
	 * protocols pass those on too.
	 */
	if (ip6cp->final_dst == nullptr)
		return;
	u_long mtu;
	if (ip6cp->icmp6 != nullptr) {
		uint32_t raw;
		memcpy(&raw, &ip6cp->icmp6->icmp6_mtu, sizeof(raw));
		mtu = ntohl(raw);
	} else if (ip6cp->cmd_arg != nullptr) {
		mtu = *static_cast<const uint32_t *>(ip6cp->cmd_arg);
	} else {
		return;
	}

	/* Unproven reports may not fill the table: fewer of them are let in. */
	const long count = icmp6_pmtu_timeout_queue != nullptr ?
	    (long)rt_timer_count(icmp6_pmtu_timeout_queue) : 0;
	if (validated && icmp6_mtudisc_hiwat >= 0 && count > icmp6_mtudisc_hiwat)
		return;
	if (!validated && icmp6_mtudisc_lowat >= 0 && count > icmp6_mtudisc_lowat)
		return;

	struct sockaddr_in6 dst;
	sin6_set(&dst, ip6cp->final_dst);
	struct ifnet *rcvif = ip6cp->packet != nullptr ? ip6cp->packet->m_pkthdr.rcvif : nullptr;
	if (in6_is_addr_linklocal(&dst.sin6_addr) && rcvif != nullptr)
		dst.sin6_addr.s6_addr16[1] = htons((uint16_t)rcvif->if_table_index);

	bool changed = false;
	if (struct rtentry *rt = icmp6_pmtu_host_route(&dst)) {
		if ((rt->rt_metrics.rm_locks & METRIC_MTU) == 0 &&
		    (rt->rt_metrics.rm_mtu == 0 || rt->rt_metrics.rm_mtu > mtu) &&
		    rt->rt_ifp != nullptr && mtu < nd6_linkmtu(rt->rt_ifp)) {
			rt->rt_metrics.rm_mtu = (uint32_t)mtu;
			icmp6stat.pmtu_changes++;
			changed = true;
		}
		rtfree(rt);
	}
	/*
	 * Output's own notice that changed nothing names the size output already uses: the
	 * callbacks would have TCP resend at once through the same output, which notices
	 * again (below 1280 every segment is fragmented), without end.
	 */
	if (ip6cp->icmp6 == nullptr && !changed)
		return;
	for (struct icmp6_mtudisc_callback *mc = list_first(&icmp6_mtudisc_callbacks);
	    mc != nullptr; mc = list_next(mc, &icmp6_mtudisc_callback::mc_list))
		(*mc->mc_func)(&dst.sin6_addr);
}

void
icmp6_mtudisc_timeout(struct rtentry *rt, struct rttimer *)
{
	if (rt == nullptr)
		panic("icmp6_mtudisc_timeout: bad route to timeout");
	if ((rt->rt_flags & (ROUTE_HOST | ROUTE_DYNAMIC)) == (ROUTE_HOST | ROUTE_DYNAMIC)) {
		(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt),
		    (int)rt->rt_flags, nullptr);
	} else if ((rt->rt_metrics.rm_locks & METRIC_MTU) == 0) {
		rt->rt_metrics.rm_mtu = 0;
	}
}

void
icmp6_redirect_timeout(struct rtentry *rt, struct rttimer *)
{
	if (rt == nullptr)
		panic("icmp6_redirect_timeout: bad route to timeout");
	constexpr u_int kMade = ROUTE_GATEWAY | ROUTE_HOST | ROUTE_DYNAMIC;
	if ((rt->rt_flags & kMade) == kMade)
		(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt),
		    (int)rt->rt_flags, nullptr);
}

int
icmp6_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	struct mbuf *m = *mp;
	if (level != IPPROTO_ICMPV6) {
		if (op == PRCO_SETOPT && m != nullptr) {
			m_freem(m);
			*mp = nullptr;
		}
		return EINVAL;
	}
	struct in6pcb *in6p = sotoin6pcb(so);
	int error = 0;
	switch (op) {
	case PRCO_SETOPT:
		if (optname != ICMP6_FILTER)
			error = ENOPROTOOPT;
		else if (m == nullptr || m->m_len != (int)sizeof(struct icmp6_filter))
			error = EMSGSIZE;
		else if (in6p == nullptr || in6p->in6p_icmp6filter == nullptr)
			error = EINVAL;
		else
			memcpy(in6p->in6p_icmp6filter, m->m_data, sizeof(struct icmp6_filter));
		if (m != nullptr)
			m_freem(m);
		*mp = nullptr;
		break;
	case PRCO_GETOPT:
		if (optname != ICMP6_FILTER) {
			error = ENOPROTOOPT;
			break;
		}
		/* The allocation may sleep: the block and its filter are looked at after it. */
		m = m_get(M_WAIT, MT_SOOPTS);
		in6p = sotoin6pcb(so);
		if (in6p == nullptr || in6p->in6p_icmp6filter == nullptr) {
			m_freem(m);
			error = EINVAL;
			break;
		}
		m->m_len = sizeof(struct icmp6_filter);
		memcpy(m->m_data, in6p->in6p_icmp6filter, sizeof(struct icmp6_filter));
		*mp = m;
		break;
	default:
		break;
	}
	return error;
}

namespace {

int
icmp6_nd6_list_sysctl(SYSCTLFN_ARGS)
{
	if (namelen != 0)
		return EINVAL;
	(void)name;
	(void)newlen;
	(void)oname;
	(void)l;
	return nd6_sysctl(rnode->sysctl_num, oldp, oldlenp, newp);
}

constexpr int RW = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;

} // namespace

SYSCTL_SETUP(icmp6_sysctl_setup, "sysctl net.inet6.icmp6 subtree setup")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet6",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET6, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "icmp6",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET6, IPPROTO_ICMPV6, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READONLY,
	    CTLTYPE_STRUCT, "stats", nullptr, nullptr, 0, &icmp6stat, sizeof(icmp6stat),
	    CTL_NET, AF_INET6, IPPROTO_ICMPV6, ICMPV6CTL_STATS, CTL_EOL);
	const struct {
		int num;
		const char *name;
		int *var;
	} nodes[] = {
		{ICMPV6CTL_REDIRACCEPT, "rediraccept", &icmp6_rediraccept},
		{ICMPV6CTL_REDIRTIMEOUT, "redirtimeout", &icmp6_redirtimeout},
		{ICMPV6CTL_ND6_PRUNE, "nd6_prune", &nd6_prune},
		{ICMPV6CTL_ND6_DELAY, "nd6_delay", &nd6_delay},
		{ICMPV6CTL_ND6_UMAXTRIES, "nd6_umaxtries", &nd6_umaxtries},
		{ICMPV6CTL_ND6_MMAXTRIES, "nd6_mmaxtries", &nd6_mmaxtries},
		{ICMPV6CTL_ND6_USELOOPBACK, "nd6_useloopback", &nd6_useloopback},
		{ICMPV6CTL_NODEINFO, "nodeinfo", &icmp6_nodeinfo},
		{ICMPV6CTL_ERRPPSLIMIT, "errppslimit", &icmp6errppslim},
		{ICMPV6CTL_ND6_MAXNUDHINT, "nd6_maxnudhint", &nd6_maxnudhint},
		{ICMPV6CTL_MTUDISC_HIWAT, "mtudisc_hiwat", &icmp6_mtudisc_hiwat},
		{ICMPV6CTL_MTUDISC_LOWAT, "mtudisc_lowat", &icmp6_mtudisc_lowat},
		{ICMPV6CTL_ND6_DEBUG, "nd6_debug", &nd6_debug},
	};
	for (const auto &n : nodes)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, RW, CTLTYPE_INT, n.name, nullptr,
		    nullptr, 0, n.var, 0, CTL_NET, AF_INET6, IPPROTO_ICMPV6, n.num, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READONLY,
	    CTLTYPE_STRUCT, "nd6_drlist", nullptr, icmp6_nd6_list_sysctl, 0, nullptr, 0,
	    CTL_NET, AF_INET6, IPPROTO_ICMPV6, ICMPV6CTL_ND6_DRLIST, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READONLY,
	    CTLTYPE_STRUCT, "nd6_prlist", nullptr, icmp6_nd6_list_sysctl, 0, nullptr, 0,
	    CTL_NET, AF_INET6, IPPROTO_ICMPV6, ICMPV6CTL_ND6_PRLIST, CTL_EOL);
}

KERNEL_END

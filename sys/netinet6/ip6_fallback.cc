// Until the rest of IPv6 is in the kernel: no interface carries an IPv6 address or IPv6
// data, neighbour discovery delivers only through the loopback interface, no ICMPv6
// error leaves, no multicast router runs, and the rows of the transports, ICMPv6, the
// transforms and the tunnels free what reaches them.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

/* Addresses, memberships and per-interface data */
__weak struct in6_ifaddr *in6ifa_ifpwithaddr(struct ifnet *, const struct in6_addr *) { return nullptr; }
__weak struct in6_ifaddr *in6_ifawithifp(struct ifnet *, const struct in6_addr *) { return nullptr; }
__weak struct in6_multi *in6_lookup_multi(const struct in6_addr *, struct ifnet *) { return nullptr; }
__weak void in6_ifstat_inc(struct ifnet *, enum in6_ifstat_counter) {}
__weak void *in6_domifattach(struct ifnet *) { return nullptr; }
__weak void in6_domifdetach(struct ifnet *, void *) {}

/* Only link-local scope exists without address configuration: its zone is the link. */
__weak int
in6_addr2scopeid(struct ifnet *ifp, const struct in6_addr *addr)
{
	if (in6_is_scope_linklocal(addr) || in6_is_addr_mc_nodelocal(addr) ||
	    in6_is_addr_loopback(addr))
		return ifp != nullptr ? ifp->if_table_index : 0;
	return 0;
}

__weak void
in6_clearscope(struct in6_addr *addr)
{
	if (in6_is_scope_linklocal(addr))
		addr->s6_addr16[1] = 0;
}

/* The full form, eight groups of hexadecimal digits: enough for a log line. */
__weak const char *
ip6_sprintf(const struct in6_addr *addr)
{
	static char bufs[4][40];
	static int next;
	char *b = bufs[next];
	next = (next + 1) & 3;
	static const char hex[] = "0123456789abcdef";
	char *p = b;
	for (int i = 0; i < 8; i++) {
		const unsigned w = ntohs(addr->s6_addr16[i]);
		bool lead = true;
		for (int shift = 12; shift >= 0; shift -= 4) {
			const unsigned d = (w >> shift) & 0xf;
			if (d == 0 && lead && shift != 0)
				continue;
			lead = false;
			*p++ = hex[d];
		}
		if (i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return b;
}

/* Neighbour discovery */
__weak int nd6_debug;
__weak void nd6_init(void) {}
__weak void nd6_timer(void *) {}
__weak int nd6_is_addr_neighbor(const struct sockaddr_in6 *, struct ifnet *) { return 0; }
__weak u_long nd6_linkmtu(struct ifnet *ifp) { return ifp->if_stats.ifs_mtu; }

/* No neighbour is known: only the loopback interface can take a packet. */
__weak int
nd6_output(struct ifnet *ifp, struct ifnet *, struct mbuf *m, const struct sockaddr_in6 *dst,
    struct rtentry *rt)
{
	if (ifp->if_status_flags & IFFL_LOOPBACK)
		return ifp->if_op_output(ifp, m, reinterpret_cast<const struct sockaddr *>(dst),
		    rt);
	m_freem(m);
	return EHOSTUNREACH;
}

/* ICMPv6 and multicast routing */
__weak void icmp6_error(struct mbuf *m, int, int, int) { m_freem(m); }
__weak void icmp6_redirect_output(struct mbuf *m, struct rtentry *) { m_freem(m); }
__weak struct socket *ip6_mrouter;
__weak int ip6_mforward(struct ip6_hdr *, struct ifnet *, struct mbuf *) { return 0; }

namespace {
int
row_unhandled(struct mbuf **mp)
{
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}

/* A transport that is not there: no socket of it attaches; what a send carries is freed. */
int
no_transport6(int req, struct mbuf *m, struct mbuf *control)
{
	if (req == REQ_PURGEIF)
		return 0;
	if (req == REQ_SEND || req == REQ_SENDOOB) {
		if (m != nullptr)
			m_freem(m);
		if (control != nullptr)
			m_freem(control);
	}
	return EPROTONOSUPPORT;
}
} // namespace

/* The rows of later layers */
__weak int udp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int tcp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int rip6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int icmp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int ah6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int esp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int ipcomp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int encap6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int pim6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }

__weak void *udp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *tcp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *rip6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *ah6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *esp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *encap6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }

__weak int
ip6_ctloutput(int op, struct socket *, int, int, struct mbuf **mp)
{
	if (op == PRCO_SETOPT && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return ENOPROTOOPT;
}
__weak int
rip6_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	return ip6_ctloutput(op, so, level, optname, mp);
}

/* Nothing sends through the raw rows while no raw IPv6 socket can be made. */
__weak int
rip6_output(struct mbuf *m, ...)
{
	m_freem(m);
	return EPROTONOSUPPORT;
}

__weak int
udp6_usrreq(struct socket *, int req, struct mbuf *m, struct mbuf *, struct mbuf *control,
    struct proc *)
{
	return no_transport6(req, m, control);
}
__weak int
rip6_usrreq(struct socket *, int req, struct mbuf *m, struct mbuf *, struct mbuf *control,
    struct proc *)
{
	return no_transport6(req, m, control);
}

__weak void udp6_init(void) {}
__weak void icmp6_init(void) {}
__weak void icmp6_fasttimo(void) {}
__weak void rip6_init(void) {}

KERNEL_END

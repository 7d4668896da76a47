// Worlds with IPv6 input and neighbour discovery but without IPv6 sockets: no UDP or raw
// IPv6 socket attaches, what reaches their rows is freed, and a source is an address of
// the interface the destination leaves by. Weak, so that a world's own answers win.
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
#include "netinet6/in6_pcb.h"

KERNEL_BEGIN

namespace {
int
row_unhandled(struct mbuf **mp)
{
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}

/*
 * A transport that is not there: no socket of it attaches; what a send carries is freed.
 * An interface that goes still takes its IPv6 addresses with it.
 */
int
no_transport6(int req, struct mbuf *m, struct mbuf *control)
{
	if (req == REQ_PURGEIF) {
		in6_purgeif(reinterpret_cast<struct ifnet *>(control));
		return 0;
	}
	if (req == REQ_SEND || req == REQ_SENDOOB) {
		if (m != nullptr)
			m_freem(m);
		if (control != nullptr)
			m_freem(control);
	}
	return EPROTONOSUPPORT;
}
} // namespace

/* Source choice: an address of the interface the destination leaves by. */
__weak struct in6_addr *
in6_selectsrc(struct sockaddr_in6 *dst, struct ip6_options *, struct ip6_moptions *mopts,
    struct route_cache6 *ro, struct in6_addr *, int *errorp)
{
	*errorp = 0;
	struct ifnet *ifp = mopts != nullptr ? mopts->im6o_ifp : nullptr;
	if (ifp == nullptr && ro != nullptr) {
		if (ro->rc_rt == nullptr) {
			ro->rc_dst = *dst;
			rtalloc6(ro);
		}
		if (ro->rc_rt != nullptr)
			ifp = ro->rc_rt->rt_ifp;
	}
	struct in6_ifaddr *ia = ifp != nullptr ? in6_ifawithifp(ifp, &dst->sin6_addr) : nullptr;
	if (ia == nullptr) {
		*errorp = EADDRNOTAVAIL;
		return nullptr;
	}
	return &ia->ia_address.sin6_addr;
}

__weak int udp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int rip6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak void *udp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *rip6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }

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
__weak void rip6_init(void) {}

KERNEL_END

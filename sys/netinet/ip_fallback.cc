// Until ICMP replies, raw sockets, the transports and the tunnels are in: a message to send
// back is dropped, and a row of the protocol switch without its layer frees what it is
// given and counts it as a protocol nobody handles.
#include <cstdarg>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

__weak void icmp_reflect(struct mbuf *m) { m_freem(m); }

namespace {
void
unhandled(struct mbuf *m)
{
	ipstat.unknown_protocol++;
	m_freem(m);
}
} // namespace

/* Raw IP */
__weak void rip_input(struct mbuf *m, ...) { unhandled(m); }
__weak int
rip_output(struct mbuf *m, ...)
{
	m_freem(m);
	return EOPNOTSUPP;
}
__weak void *rip_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak int
rip_ctloutput(int, struct socket *, int, int, struct mbuf **mp)
{
	if (mp != nullptr && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return ENOPROTOOPT;
}
__weak int
rip_usrreq(struct socket *, int req, struct mbuf *m, struct mbuf *, struct mbuf *control,
    struct proc *)
{
	if (req == REQ_PURGEIF)
		return 0;	/* nothing of an interface is held here */
	/* A send owns its data and control; every other request passes none. */
	if (req == REQ_SEND || req == REQ_SENDOOB) {
		if (m != nullptr)
			m_freem(m);
		if (control != nullptr)
			m_freem(control);
	}
	return EOPNOTSUPP;
}
__weak void rip_init(void) {}

/* ICMP */
__weak void icmp_input(struct mbuf *m, ...) { unhandled(m); }
__weak void icmp_init(void) {}
__weak int icmp_redirect_accept = 1;
__weak int icmp_redirect_timeout_secs = 600;
__weak struct rttimer_queue *icmp_redirect_timer_queue;

/* IGMP */
__weak void igmp_input(struct mbuf *m, ...) { unhandled(m); }
__weak void igmp_fasttimo(void) {}
__weak void igmp_slowtimo(void) {}

/* UDP */
__weak void udp_input(struct mbuf *m, ...) { unhandled(m); }
__weak void *udp_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak int
udp_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	return rip_ctloutput(op, so, level, optname, mp);
}
__weak int
udp_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct proc *p)
{
	return rip_usrreq(so, req, m, nam, control, p);
}
__weak void udp_init(void) {}

/* Tunnels: no tunnel is configured to take the inner packet. */
__weak void
encap4_input(struct mbuf *m, ...)
{
	ipstat.no_tunnel++;
	m_freem(m);
}
__weak void encap_init(void) {}

/* Interface addresses */
__weak int
in_canforward(struct in_addr a)
{
	const uint32_t i = ntohl(a.s_addr);
	if (IN_MULTICAST(i) || (i & 0xf0000000u) == 0xf0000000u)
		return 0;
	const uint32_t net = i >> 24;
	return IN_CLASSA(i) && (net == 0 || net == IN_LOOPBACKNET) ? 0 : 1;
}

/* The tunnels' outer TTL, exported with the IPv4 nodes. */
__weak int ip_gif_ttl = 30;

/* Path MTU and failing routes, until ICMP and the address layer have them. */
__weak void icmp_mtudisc(struct icmp *, struct in_addr) {}
__weak void icmp_mtudisc_callback_register(void (*)(struct in_addr)) {}
__weak void in_losing(struct inpcb *) {}
__weak int in_localaddr(struct in_addr) { return 0; }
__weak int in_maxmtu = 0;
__weak int in_control(struct socket *, u_long, void *, struct ifnet *, struct proc *) { return EOPNOTSUPP; }
__weak void in_purgeif(struct ifnet *) {}

/* IP-level socket options, until their layer is in: none is known. */
__weak int
ip_ctloutput(int, struct socket *, int, int, struct mbuf **mp)
{
	if (mp != nullptr && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return ENOPROTOOPT;
}

KERNEL_END

// Until the level-0 socket options and the transports are in: a row of the
// protocol switch without its layer frees what it is given and counts it as a protocol
// nobody handles, a socket of a missing transport cannot be made, no option is known and
// the control-block list cannot be read.
#include <cstdarg>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

namespace {
void
unhandled(struct mbuf *m)
{
	ipstat.unknown_protocol++;
	m_freem(m);
}

/* A transport that is not there: no socket of it attaches; what a send carries is freed. */
int
no_transport(int req, struct mbuf *m, struct mbuf *control)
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

__weak int
ip_ctloutput(int op, struct socket *, int, int, struct mbuf **mp)
{
	if (op == PRCO_SETOPT && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return ENOPROTOOPT;
}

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
	return ip_ctloutput(op, so, level, optname, mp);
}
__weak int
udp_usrreq(struct socket *, int req, struct mbuf *m, struct mbuf *, struct mbuf *control,
    struct proc *)
{
	return no_transport(req, m, control);
}
__weak void udp_init(void) {}

KERNEL_END

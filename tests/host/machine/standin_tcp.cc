// Weak TCP entry points for tests that link the Internet protocol switch without TCP:
// a segment is freed and counted as a protocol nobody handles, every request refused.
#include <cstdarg>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "netinet/ip_var.h"
#include "netinet/tcp_var.h"

#define WEAK __attribute__((weak))

KERNEL_BEGIN

WEAK void
tcp_input(struct mbuf *m, ...)
{
	ipstat.unknown_protocol++;
	m_freem(m);
}
WEAK void *tcp_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
WEAK int
tcp_ctloutput(int, struct socket *, int, int, struct mbuf **mp)
{
	if (mp != nullptr && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return ENOPROTOOPT;
}
WEAK int
tcp_usrreq(struct socket *, int req, struct mbuf *m, struct mbuf *, struct mbuf *control,
    struct proc *)
{
	if (req == REQ_SEND || req == REQ_SENDOOB) {
		if (m != nullptr)
			m_freem(m);
		if (control != nullptr)
			m_freem(control);
	}
	return EOPNOTSUPP;
}
WEAK void tcp_init(void) {}
WEAK void tcp_slowtimo(void) {}
WEAK void tcp_drain(void) {}

KERNEL_END

// Until the rest of IPv6 is in the kernel: no ICMPv6
// error leaves, and the rows of ICMPv6, the transforms and the tunnels free what
// reaches them.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/mld6_var.h"
#include "netinet6/nd6.h"

KERNEL_BEGIN

/* ICMPv6 counters, kept here until ICMPv6 itself is built. */
__weak struct icmp6_stats icmp6stat;

/* ICMPv6 */
__weak void icmp6_error(struct mbuf *m, int, int, int) { m_freem(m); }
__weak void icmp6_redirect_output(struct mbuf *m, struct rtentry *) { m_freem(m); }
__weak void icmp6_mtudisc_update(struct icmp6_ctlparam *, int) {}
__weak void icmp6_mtudisc_callback_register(void (*)(struct in6_addr *)) {}
/* No ICMPv6 option exists yet, nor a routing daemon to take the routing ones. */
__weak int
icmp6_ctloutput(int op, struct socket *, int, int, struct mbuf **mp)
{
	if (op == PRCO_SETOPT && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return ENOPROTOOPT;
}

namespace {
int
row_unhandled(struct mbuf **mp)
{
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}
} // namespace

/* The rows of later layers */
__weak int icmp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int ah6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int esp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int ipcomp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int encap6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }

__weak void *ah6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *esp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *encap6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }

/* Listener discovery runs from ICMPv6's start-up and fast timer. */
__weak void icmp6_init(void) { mld6_init(); }
__weak void icmp6_fasttimo(void) { mld6_fasttimeo(); }

KERNEL_END

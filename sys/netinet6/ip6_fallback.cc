// Until the rest of IPv6 is in the kernel: no multicast router runs and no listener is
// reported (queries and reports reaching listener discovery are freed), and the rows of
// TCP, the transforms and the tunnels free what reaches them.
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
#include "netinet6/icmp6_var.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

KERNEL_BEGIN

/* Multicast routing and listener discovery */
__weak struct socket *ip6_mrouter;
__weak int ip6_mforward(struct ip6_hdr *, struct ifnet *, struct mbuf *) { return 0; }
/* No routing daemon exists yet to take the routing options. */
__weak int ip6_mrouter_set(int, struct socket *, struct mbuf *) { return EOPNOTSUPP; }
__weak int ip6_mrouter_get(int, struct socket *, struct mbuf **) { return EOPNOTSUPP; }
__weak int ip6_mrouter_done(void) { return 0; }
__weak void mld6_start_listening(struct in6_multi *) {}
__weak void mld6_stop_listening(struct in6_multi *) {}
__weak void mld6_init(void) {}
__weak void mld6_input(struct mbuf *m, int) { m_freem(m); }
__weak void mld6_fasttimeo(void) {}
__weak void ip6_mrouter_detach(struct ifnet *) {}
__weak int mrt6_ioctl(u_long, void *) { return EINVAL; }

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
__weak int tcp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int ah6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int esp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int ipcomp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int encap6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int pim6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }

__weak void *tcp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *ah6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *esp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *encap6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }

KERNEL_END

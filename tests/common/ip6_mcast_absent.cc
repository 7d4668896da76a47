// Worlds built without listener discovery or multicast routing: no listener is reported,
// queries and reports are freed, no routing daemon registers, the routing options and counters are not there and PIM
// messages are freed. Weak, so that a world's own answers (or the real ones) win.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/mld6_var.h"

KERNEL_BEGIN

__weak void mld6_init(void) {}
__weak void mld6_fasttimeo(void) {}
__weak void mld6_input(struct mbuf *m, int) { m_freem(m); }
__weak void mld6_start_listening(struct in6_multi *) {}
__weak void mld6_stop_listening(struct in6_multi *) {}

__weak struct socket *ip6_mrouter;
__weak int ip6_mforward(struct ip6_hdr *, struct ifnet *, struct mbuf *) { return 0; }
__weak int ip6_mrouter_set(int, struct socket *, struct mbuf *) { return EOPNOTSUPP; }
__weak int ip6_mrouter_get(int, struct socket *, struct mbuf **) { return EOPNOTSUPP; }
__weak int ip6_mrouter_done(void) { return 0; }
__weak void ip6_mrouter_detach(struct ifnet *) {}
__weak int mrt6_ioctl(u_long, void *) { return EINVAL; }
__weak int
pim6_input(struct mbuf **mp, int *, int)
{
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}

KERNEL_END

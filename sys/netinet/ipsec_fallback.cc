// Until IPsec's packet path is in the kernel: every socket's policy record is empty and
// every packet bypasses. Where the transforms are not linked (host tests and fuzz targets
// of IP alone) their rows free what reaches them and count it.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

__weak int
ipsec_init_pcbpolicy(struct socket *, struct inpcbpolicy **policy)
{
	*policy = nullptr;
	return 0;
}

__weak void ipsec_pcbconn(struct inpcbpolicy *) {}
/* Every record is empty: a connection a listener made has nothing to inherit. */
__weak int ipsec_copy_pcbpolicy(struct inpcbpolicy *, struct inpcbpolicy *) { return 0; }
__weak void ipsec_pcbdisconn(struct inpcbpolicy *) {}
__weak void ipsec4_delete_pcbpolicy(struct inpcb *) {}
__weak int ipsec_getnhist(struct mbuf *) { return 0; }
__weak int ipsec4_in_reject(struct mbuf *, struct inpcb *) { return 0; }
/* IPv6: every packet bypasses, none is rejected, no transform adds a header. */
__weak int ipsec6_in_reject(struct mbuf *, struct in6pcb *) { return 0; }
__weak size_t ipsec6_hdrsiz(struct mbuf *, int, struct in6pcb *) { return 0; }
__weak void ipsec6_delete_pcbpolicy(struct in6pcb *) {}
__weak int ipsec6_in_reject_so(struct mbuf *, struct socket *) { return 0; }
__weak int ipsec6_set_policy(struct in6pcb *, int, void *, size_t, int) { return EOPNOTSUPP; }

namespace {
void
no_transform(struct mbuf *m)
{
	ipstat.unknown_protocol++;
	m_freem(m);
}
} // namespace

__weak void ah4_input(struct mbuf *m, ...) { no_transform(m); }
__weak void *ah4_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void esp4_input(struct mbuf *m, ...) { no_transform(m); }
__weak void *esp4_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void ipcomp4_input(struct mbuf *m, ...) { no_transform(m); }
/* No policy: nothing is rejected; without the key engine no SA follows a route. */
__weak int ipsec4_in_reject_so(struct mbuf *, struct socket *) { return 0; }
__weak void key_sa_routechange(struct sockaddr *) {}
/* No policy can be given to a socket. */
__weak int ipsec4_set_policy(struct inpcb *, int, void *, size_t, int) { return EOPNOTSUPP; }

KERNEL_END

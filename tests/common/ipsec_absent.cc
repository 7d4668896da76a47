// Host tests and fuzz targets of IP alone, without the IPsec policy code: every socket's
// policy record is empty and every packet bypasses. Where the transforms are not linked
// their rows free what reaches them and count it.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_var.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "ipsec_absent.h"

KERNEL_BEGIN

__weak int
ipsec_init_pcbpolicy(struct socket *, struct ipsec_pcbpolicy **policy)
{
	*policy = nullptr;
	return 0;
}

__weak int ipsec_pcbconn(struct ipsec_pcbpolicy *) { return 0; }
/* Every record is empty: a connection a listener made has nothing to inherit. */
__weak int ipsec_copy_pcbpolicy(struct ipsec_pcbpolicy *, struct ipsec_pcbpolicy *) { return 0; }
__weak int ipsec_pcbdisconn(struct ipsec_pcbpolicy *) { return 0; }
__weak int ipsec4_delete_pcbpolicy(struct inpcb *) { return 0; }
__weak int ipsec_getnhist(struct mbuf *) { return 0; }
__weak int ipsec4_in_reject(struct mbuf *, struct inpcb *) { return 0; }
/* IPv6: every packet bypasses, none is rejected, no transform adds a header. */
__weak int ipsec6_in_reject(struct mbuf *, struct in6pcb *) { return 0; }
__weak size_t ipsec6_hdrsiz(struct mbuf *, int, struct in6pcb *) { return 0; }
__weak size_t ipsec4_hdrsiz(struct mbuf *, u_int, struct inpcb *) { return 0; }
__weak int ipsec6_delete_pcbpolicy(struct in6pcb *) { return 0; }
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

/* Output asks for a policy: without the policy code every packet gets "none". */
__weak struct secpolicy *
ipsec4_getpolicybysock(struct mbuf *, u_int, struct socket *, int *error)
{
	return ipsec_absent_none(error);
}
__weak struct secpolicy *
ipsec4_getpolicybyaddr(struct mbuf *, u_int, int, int *error)
{
	return ipsec_absent_none(error);
}
__weak int
ipsec4_output(struct ipsec_output_state *state, struct secpolicy *, int)
{
	m_freem(state->m);
	state->m = nullptr;
	return EINVAL;
}
__weak struct ipsecstat ipsecstat;

KERNEL_END

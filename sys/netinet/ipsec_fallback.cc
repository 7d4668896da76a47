// Until IPsec is in the kernel: every socket's policy record is empty.
#include "kern/systm.h"
#include "kern/errno.h"
#include "netinet/in_pcb.h"

KERNEL_BEGIN

__weak int
ipsec_init_pcbpolicy(struct socket *, struct inpcbpolicy **policy)
{
	*policy = nullptr;
	return 0;
}

__weak void ipsec_pcbconn(struct inpcbpolicy *) {}
__weak void ipsec_pcbdisconn(struct inpcbpolicy *) {}
__weak void ipsec4_delete_pcbpolicy(struct inpcb *) {}
/* No policy: nothing is rejected, and none can be given to a socket. */
__weak int ipsec4_in_reject_so(struct mbuf *, struct socket *) { return 0; }
__weak int ipsec4_set_policy(struct inpcb *, int, void *, size_t, int) { return EOPNOTSUPP; }

KERNEL_END

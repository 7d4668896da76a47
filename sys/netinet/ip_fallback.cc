// Until ICMP replies and forwarding are in: a message to send back or a packet to relay
// is dropped.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/errno.h"
#include "kern/protosw.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

__weak void icmp_reflect(struct mbuf *m) { m_freem(m); }
__weak void ip_forward(struct mbuf *m, int) { m_freem(m); }

/*
 * Until IPv4 input, raw sockets and the address ioctls are in: no control messages, raw
 * sockets and ESP take nothing, no ioctl, no address to purge, no block list, and the
 * errors of control requests.
 */
__weak void ip_savecontrol(struct inpcb *, struct mbuf **, struct ip *, struct mbuf *) {}
__weak void rip_input(struct mbuf *m, ...) { m_freem(m); }
__weak void esp4_input(struct mbuf *m, ...) { m_freem(m); }
__weak int in_control(struct socket *, u_long, void *, struct ifnet *, struct proc *)
{
	return EOPNOTSUPP;
}
__weak void in_purgeif(struct ifnet *) {}
__weak int
sysctl_inpcblist(const int *, u_int, void *, size_t *, const void *, size_t, const int *,
    struct lwp *, const struct sysctlnode *)
{
	return EOPNOTSUPP;
}
extern const int inetctlerrmap[PRC_NCMDS] __weak = {
	0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH,
	EHOSTUNREACH, EHOSTUNREACH, ECONNREFUSED, ECONNREFUSED, EMSGSIZE, EHOSTUNREACH,
	0, 0, 0, 0, 0, 0, ENOPROTOOPT,
};

KERNEL_END

// Until forwarding, the protocol switch, the level-0 socket options, the receive-side
// control messages and the control-block list export are in: a packet to relay is
// dropped, every protocol number names one empty row, no option is known, no control
// message is built, the list cannot be read.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/sysctl.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

__weak void ip_forward(struct mbuf *m, int) { m_freem(m); }

extern __weak const struct protosw inetsw[1] = {};
__weak uint8_t ip_protox[IPPROTO_MAX];
extern const int inetctlerrmap[PRC_NCMDS] __weak = {
	0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH,
	EHOSTUNREACH, EHOSTUNREACH, ECONNREFUSED, ECONNREFUSED, EMSGSIZE, EHOSTUNREACH,
	0, 0, 0, 0, 0, 0, ENOPROTOOPT,
};
/* Made by ip_init with the input code. */
__weak struct rttimer_queue *ip_mtudisc_timeout_q;

__weak int
ip_ctloutput(int op, struct socket *, int, int, struct mbuf **mp)
{
	if (op == PRCO_SETOPT && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return ENOPROTOOPT;
}

__weak void ip_savecontrol(struct inpcb *, struct mbuf **, struct ip *, struct mbuf *) {}

__weak int
sysctl_inpcblist(SYSCTLFN_ARGS)
{
	return EOPNOTSUPP;
}

KERNEL_END

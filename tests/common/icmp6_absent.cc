// Worlds with IPv6 but without ICMPv6: its counters are kept, no error or redirect
// leaves, what reaches its row is freed, no size report is taken and it has no option.
// Weak, so that a world's own answers win.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "netinet6/in6.h"
#include "netinet6/icmp6.h"
#include "netinet6/icmp6_var.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

__weak struct icmp6_stats icmp6stat;
__weak void icmp6_init(void) {}
__weak void icmp6_fasttimo(void) {}
__weak int
icmp6_input(struct mbuf **mp, int *, int)
{
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}
__weak void icmp6_error(struct mbuf *m, int, int, int) { m_freem(m); }
__weak void icmp6_redirect_output(struct mbuf *m, struct rtentry *) { m_freem(m); }
__weak void icmp6_mtudisc_update(struct icmp6_ctlparam *, int) {}
__weak void icmp6_mtudisc_callback_register(void (*)(struct in6_addr *)) {}
__weak int
icmp6_ctloutput(int op, struct socket *, int, int, struct mbuf **mp)
{
	if (op == PRCO_SETOPT && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return ENOPROTOOPT;
}

KERNEL_END

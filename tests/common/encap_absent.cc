// Worlds whose protocol rows have no encapsulation dispatcher behind them: no tunnel owns
// an inner packet (it is freed; IPv6-only worlds have no IPv4 counters to count it in), no
// tunnel hears of an ICMPv6 error and the outer TTL is the default. Weak, so that a
// world's own answers win. (The radix key bound: encap_keylen_absent.cc.)
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "netinet/in.h"
#include "netinet/ip_encap.h"
#include "netinet6/in6.h"

KERNEL_BEGIN

__weak void encap4_input(struct mbuf *m, ...) { m_freem(m); }
__weak int
encap6_input(struct mbuf **mp, int *, int)
{
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}
__weak void *encap6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void encap_init(void) {}
__weak int ip_gif_ttl = 30;

KERNEL_END

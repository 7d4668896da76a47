// Worlds built with IPv6 input but without TCP: the TCP row frees what reaches it and
// hears no ICMPv6 report. Weak, so that a world's own answers win.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "netinet6/in6.h"

KERNEL_BEGIN

__weak int
tcp6_input(struct mbuf **mp, int *, int)
{
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}
__weak void *tcp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }

KERNEL_END

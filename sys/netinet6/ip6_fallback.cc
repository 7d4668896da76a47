// Until the rest of IPv6 is in the kernel: the rows of the transforms free what reaches
// them.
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
__weak int ah6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }
__weak int esp6_input(struct mbuf **mp, int *, int) { return row_unhandled(mp); }

__weak void *ah6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__weak void *esp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }

KERNEL_END

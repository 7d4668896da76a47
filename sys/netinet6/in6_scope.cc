// The conversions between the user's scoped socket addresses (a scope id) and the
// kernel's embedded form: the interface index in the second 16-bit word of a
// link-local-scope address, zero on the wire.
#include "kern/systm.h"
#include "kern/errno.h"
#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"

// Turns a table index into an interface and moves a link-local scope's index between sin6_scope_id
// and the address itself. in6_embedscope goes inward and reports the interface it chose,
// in6_recoverscope goes back out and checks the index against the interface table, and
// in6_clearscope wipes the embedded word. Addresses of other scopes keep all their bits.
KERNEL_BEGIN

struct ifnet *
in6_index2ifp(uint32_t index)
{
	if (index == 0 || ifindex2ifnet == nullptr || index >= (uint32_t)if_indexlim)
		return nullptr;
	return ifindex2ifnet[index];
}

int
in6_embedscope(struct in6_addr *in6, const struct sockaddr_in6 *sin6, struct in6pcb *in6p,
    struct ifnet **ifpp)
{
	*in6 = sin6->sin6_addr;
	if (ifpp != nullptr)
		*ifpp = nullptr;
	if (!in6_is_scope_linklocal(in6))
		return 0;
	struct ifnet *ifp = nullptr;
	struct ip6_pktinfo *pi = in6p != nullptr && in6p->in6p_outopts != nullptr ?
	    in6p->in6p_outopts->ip6po_pktinfo : nullptr;
	// The block's packet info wins, then its multicast interface for a group, then the caller's
	// scope id: fe80::1 with scope id 3 becomes fe80:3::1. With none of them the address stays as
	// given and the call still succeeds.
	if (pi != nullptr && pi->ipi6_ifindex != 0) {
		ifp = in6_index2ifp(pi->ipi6_ifindex);
		in6->s6_addr16[1] = htons((uint16_t)pi->ipi6_ifindex);
	} else if (in6_is_addr_multicast(in6) && in6p != nullptr &&
	    in6p->in6p_mcastopts != nullptr && in6p->in6p_mcastopts->im6o_ifp != nullptr) {
		ifp = in6p->in6p_mcastopts->im6o_ifp;
		in6->s6_addr16[1] = htons((uint16_t)ifp->if_table_index);
	} else if (sin6->sin6_scope_id != 0) {
		ifp = in6_index2ifp(sin6->sin6_scope_id);
		if (ifp == nullptr)
			return ENXIO;
		in6->s6_addr16[1] = htons((uint16_t)(sin6->sin6_scope_id & 0xffff));
	}
	if (ifpp != nullptr)
		*ifpp = ifp;
	return 0;
}

int
in6_recoverscope(struct sockaddr_in6 *sin6, const struct in6_addr *in6, struct ifnet *ifp)
{
	sin6->sin6_addr = *in6;
	sin6->sin6_scope_id = 0;
	if (!in6_is_scope_linklocal(in6))
		return 0;
	const uint32_t index = ntohs(in6->s6_addr16[1]);
	if (index == 0)
		return 0;
	// On ENXIO sin6 is left with the index still embedded in its address and a scope id of 0.
	if (in6_index2ifp(index) == nullptr ||
	    (ifp != nullptr && (uint32_t)ifp->if_table_index != index))
		return ENXIO;
	sin6->sin6_addr.s6_addr16[1] = 0;
	sin6->sin6_scope_id = index;
	return 0;
}

void
in6_clearscope(struct in6_addr *addr)
{
	if (in6_is_scope_linklocal(addr))
		addr->s6_addr16[1] = 0;
}

KERNEL_END

// IPv4 interface addresses: the list of every address and its hash by address.
#include "kern/systm.h"
#include "netinet/in.h"
#include "netinet/in_var.h"

KERNEL_BEGIN

TailQHead<in_ifaddr> in_ifaddrhead = {nullptr, &in_ifaddrhead.tqh_first};
ListHead<in_ifaddr> *in_ifaddrhashtbl;
u_long in_ifaddrhash;

struct in_ifaddr *
in_ifaddr_lookup(struct in_addr addr)
{
	if (in_ifaddrhashtbl == nullptr)
		return nullptr;
	for (struct in_ifaddr *ia = list_first(&in_ifaddrhashtbl[in_ifaddr_hashidx(addr.s_addr)]);
	    ia != nullptr; ia = list_next(ia, &in_ifaddr::ia_hash))
		if (ia->ia_addr.sin_addr.s_addr == addr.s_addr)
			return ia;
	return nullptr;
}

KERNEL_END

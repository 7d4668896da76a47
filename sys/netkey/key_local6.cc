// Whether an IPv6 address is this host's, for the key engine's SPI and tunnel checks: an
// interface address, a group joined on one, or the loopback address. Kept apart from the
// look-ups so that worlds without the IPv6 address layer keep the loopback-only answer.
#include "kern/systm.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netkey/key.h"
#include "lib/kernel-support/libkern.h"

KERNEL_BEGIN

int
key_is_local_v6(const struct sockaddr_in6 *sin6)
{
	const auto *sa = reinterpret_cast<const struct sockaddr *>(sin6);
	for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next) {
		if (key_sockaddr_cmp(sa, reinterpret_cast<const struct sockaddr *>(&ia->ia_address),
		    0) == 0)
			return 1;
		for (struct in6_multi *m = list_first(&ia->ia_groups); m != nullptr;
		    m = list_next(m, &in6_multi::in6m_link))
			if (memcmp(&m->in6m_group, &sin6->sin6_addr, 16) == 0)
				return 1;
	}
	return in6_is_addr_loopback(&sin6->sin6_addr);
}

KERNEL_END

// Lookups among this node's IPv6 addresses and the choice of a source address for a
// destination, over one interface or over all of them. The address records are only
// read here.
#include "kern/systm.h"
#include "net/if.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"

// Answers questions about local addresses by walking either one interface's list or the global
// in6_ifaddr chain. in6_ifawithscope considers the interfaces in the destination's zone and ranks
// candidates by scope, deprecation, outgoing interface and matching prefix length, while
// in6_ifawithifp stays on one interface and settles for less. Both skip anycast, not-ready and
// detached addresses. Results point into the live lists with no reference taken, and null means
// that nothing suited.
KERNEL_BEGIN

namespace {

// Entries of other families share the list, so this test must come before an entry is treated as
// an in6_ifaddr.
inline bool
is_in6(const struct ifaddr *ifa)
{
	return ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET6;
}

inline struct ifaddr *
next_ifa(struct ifaddr *ifa)
{
	return tailq_next(ifa, &ifaddr::ifa_list_link);
}

constexpr int unusable = IN6_IFF_ANYCAST | IN6_IFF_NOTREADY | IN6_IFF_DETACHED;

} // namespace

struct in6_ifaddr *
in6ifa_ifpwithaddr(struct ifnet *ifp, const struct in6_addr *addr)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = next_ifa(ifa))
		if (is_in6(ifa) && in6_are_addr_equal(&ifatoia6(ifa)->ia_address.sin6_addr, addr))
			return ifatoia6(ifa);
	return nullptr;
}

struct in6_ifaddr *
in6ifa_ifpforlinklocal(struct ifnet *ifp, int ignoreflags)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = next_ifa(ifa)) {
		if (!is_in6(ifa))
			continue;
		struct in6_ifaddr *ia = ifatoia6(ifa);
		if (in6_is_addr_linklocal(&ia->ia_address.sin6_addr) &&
		    (ia->ia_aflags & ignoreflags) == 0)
			return ia;
	}
	return nullptr;
}

int
in6_localaddr(const struct in6_addr *addr)
{
	if (in6_is_addr_loopback(addr) || in6_is_addr_linklocal(addr))
		return 1;
	for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next) {
		bool inside = true;
		// The XOR leaves one bits where the addresses differ and the mask discards those outside
		// the prefix, so zero in all four words puts addr on that prefix.
		for (int i = 0; i < 4 && inside; i++)
			inside = ((addr->s6_addr32[i] ^ ia->ia_address.sin6_addr.s6_addr32[i]) &
			    ia->ia_mask.sin6_addr.s6_addr32[i]) == 0;
		if (inside)
			return 1;
	}
	return 0;
}

// Compares whole addresses, so a link-local address must carry its embedded index to be found.
int
in6_is_addr_deprecated(const struct sockaddr_in6 *sin6)
{
	for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next)
		if (in6_are_addr_equal(&ia->ia_address.sin6_addr, &sin6->sin6_addr) &&
		    (ia->ia_aflags & IN6_IFF_DEPRECATED))
			return 1;
	return 0;
}

struct in6_ifaddr *
in6_ifawithscope(struct ifnet *oifp, const struct in6_addr *dst)
{
	if (oifp == nullptr) {
		printf("in6_ifawithscope: output interface is not specified\n");
		return nullptr;
	}
	const int dst_scope = in6_addrscope(dst);
	const int zone = in6_addr2scopeid(oifp, dst);
	struct in6_ifaddr *best = nullptr;
	struct ifnet *best_ifp = nullptr;
	int best_scope = 0, best_len = -1;

	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link)) {
		if (in6_addr2scopeid(ifp, dst) != zone)
			continue;
		for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
		    ifa = next_ifa(ifa)) {
			if (!is_in6(ifa))
				continue;
			struct in6_ifaddr *ia = ifatoia6(ifa);
			if (ia->ia_aflags & unusable)
				continue;
			const int scope = in6_addrscope(&ia->ia_address.sin6_addr);
			// -1 marks a length not yet measured. A win by an earlier rule stores it in best_len,
			// and the length is worked out once a later tie needs it.
			int len = -1;
			if (best == nullptr)
				goto replace;
			// A scope reaching the destination's beats one that does not.
			if (best_scope < dst_scope && scope >= dst_scope)
				goto replace;
			if (scope < dst_scope && best_scope >= dst_scope)
				continue;
			{
				// A candidate that is not deprecated beats a deprecated best outright. The braces
				// end the scope of these constants before the replace label, since a goto may not
				// jump past their initialisation.
				const bool dep = ia->ia_aflags & IN6_IFF_DEPRECATED;
				const bool best_dep = best->ia_aflags & IN6_IFF_DEPRECATED;
				if (dep && (!ip6_use_deprecated || !best_dep))
					continue;
				if (!dep && best_dep)
					goto replace;
			}
			{
				// d is the distance from the destination's scope, e from the best's. With
				// destination 5, best 14 and candidate 8, d is 3 and e is -6, so the narrower
				// scope that still reaches wins. Equal scopes that miss the destination's are
				// decided by the outgoing interface alone.
				const int d = scope - dst_scope, e = scope - best_scope;
				if (d != 0 && e == 0) {
					if (ifp == oifp)
						goto replace;
					continue;
				}
				if (d > 0) {
					if (e > 0)
						continue;
					goto replace;
				}
				if (d < 0) {
					if (e > 0)
						goto replace;
					continue;
				}
				if (e < 0)
					goto replace;
				if (e > 0)
					continue;
				len = in6_matchlen(&ia->ia_address.sin6_addr, dst);
				if (best_len < 0)
					best_len = in6_matchlen(&best->ia_address.sin6_addr, dst);
				if (len > best_len)
					goto replace;
				// At equal length a candidate on the outgoing interface replaces the best, so
				// among ties there the last one listed wins.
				if (len < best_len || ifp != oifp)
					continue;
			}
		replace:
			best = ia;
			best_ifp = ifp;
			best_scope = scope;
			best_len = len;
		}
	}

	if (best == nullptr) {
		ip6stat.sources_none++;
		return nullptr;
	}
	// The counters are indexed by the scope of the chosen address, not the destination's.
	if (best_ifp == oifp)
		ip6stat.sources_same_if[best_scope]++;
	else
		ip6stat.sources_other_if[best_scope]++;
	if (best_scope == dst_scope)
		ip6stat.sources_same_scope[best_scope]++;
	else
		ip6stat.sources_other_scope[best_scope]++;
	if (best->ia_aflags & IN6_IFF_DEPRECATED)
		ip6stat.sources_deprecated[best_scope]++;
	return best;
}

// Prefers an address of exactly the destination's scope with the longest match, then the first one
// of any scope that is not deprecated, then a deprecated one if ip6_use_deprecated allows. Unlike
// in6_ifawithscope, it keeps the earlier of two equal matches.
struct in6_ifaddr *
in6_ifawithifp(struct ifnet *ifp, const struct in6_addr *dst)
{
	const int dst_scope = in6_addrscope(dst);
	struct in6_ifaddr *best = nullptr, *dep[2] = {nullptr, nullptr};
	int best_len = -1;

	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = next_ifa(ifa)) {
		if (!is_in6(ifa))
			continue;
		struct in6_ifaddr *ia = ifatoia6(ifa);
		if (ia->ia_aflags & unusable)
			continue;
		if (ia->ia_aflags & IN6_IFF_DEPRECATED) {
			if (ip6_use_deprecated)
				dep[0] = ia;
			continue;
		}
		if (in6_addrscope(&ia->ia_address.sin6_addr) != dst_scope)
			continue;
		const int len = in6_matchlen(&ia->ia_address.sin6_addr, dst);
		if (best == nullptr || len > best_len) {
			best = ia;
			best_len = len;
		}
	}
	if (best != nullptr)
		return best;

	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = next_ifa(ifa)) {
		if (!is_in6(ifa))
			continue;
		struct in6_ifaddr *ia = ifatoia6(ifa);
		if (ia->ia_aflags & unusable)
			continue;
		if (ia->ia_aflags & IN6_IFF_DEPRECATED) {
			if (ip6_use_deprecated)
				dep[1] = ia;
			continue;
		}
		return ia;
	}
	return dep[0] != nullptr ? dep[0] : dep[1];
}

KERNEL_END

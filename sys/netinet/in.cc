// IPv4 interface addresses: the list of every address and its hash by address; group
// memberships per interface.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/pool.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"

// Answers questions about IPv4 addresses from the in_ifaddrhead list and the table hashed by
// address, and keeps a reference-counted record for each pair of group and interface. The first
// in_addmulti for a pair asks the driver to receive the group and calls igmp_joingroup; later ones
// merely add a reference. The in_delmulti that drops the last reference leaves the group and frees
// the record.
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

int
in_broadcast(struct in_addr a, struct ifnet *ifp)
{
	if (a.s_addr == htonl(INADDR_BROADCAST) || a.s_addr == htonl(INADDR_ANY))
		return 1;
	if ((ifp->if_status_flags & IFFL_BROADCAST) == 0)
		return 0;
	/* The interface's addresses are those of the list that name it. */
	for (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia != nullptr;
	    ia = tailq_next(ia, &in_ifaddr::ia_link)) {
		if (ia->ia_ifa.ifa_ifp != ifp || ia->ia_addr.sin_addr.s_addr == a.s_addr)
			continue;
		if (a.s_addr == ia->ia_bcastaddr.sin_addr.s_addr || a.s_addr == ia->ia_classbcast ||
		    (hostzeroisbroadcast && (a.s_addr == ia->ia_subnet || a.s_addr == ia->ia_classnet)))
			return 1;
	}
	return 0;
}

const struct in_addr zeroin_addr = {0};

int
in_canforward(struct in_addr a)
{
	const uint32_t i = ntohl(a.s_addr);
	if (IN_EXPERIMENTAL(i) || IN_MULTICAST(i))
		return 0;
	if (IN_CLASSA(i)) {
		const uint32_t net = i >> 24;
		if (net == 0 || net == IN_LOOPBACKNET)
			return 0;
	}
	return 1;
}

int
in_localaddr(struct in_addr a)
{
	for (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia != nullptr;
	    ia = tailq_next(ia, &in_ifaddr::ia_link)) {
		if (subnetsarelocal ? (a.s_addr & ia->ia_classmask) == ia->ia_classnet :
		    (a.s_addr & ia->ia_subnetmask) == ia->ia_subnet)
			return 1;
	}
	return 0;
}

POOL_INIT(inmulti_pool, sizeof(struct in_multi), 0, 0, 0, "inmltpl", nullptr);
ListHead<in_multi> *in_multihashtbl;
u_long in_multihash;
int in_multientries;

struct in_multi *
in_lookup_multi(struct in_addr group, struct ifnet *ifp)
{
	if (in_multihashtbl == nullptr)
		return nullptr;
	// The key is the group and the interface together, so one group joined on two interfaces has
	// two records.
	for (struct in_multi *inm = list_first(&in_multihashtbl[in_multi_hashidx(group.s_addr,
	    ifp->if_table_index)]); inm != nullptr; inm = list_next(inm, &in_multi::inm_hash))
		if (inm->inm_addr.s_addr == group.s_addr && inm->inm_ifp == ifp)
			return inm;
	return nullptr;
}

namespace {
/* Asks the interface to add or remove the group from its filter. */
int
multi_request(struct ifnet *ifp, u_long cmd, struct in_addr group)
{
	if (ifp->if_op_ioctl == nullptr)
		return EOPNOTSUPP;
	struct if_request ifr;
	memset(&ifr, 0, sizeof(ifr));
	auto *sin = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_u.ifru_addr);
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_addr = group;
	return (*ifp->if_op_ioctl)(ifp, cmd, &ifr);
}
} // namespace

struct in_multi *
in_addmulti(struct in_addr *group, struct ifnet *ifp)
{
	const int s = splsoftnet();
	struct in_multi *inm = in_lookup_multi(*group, ifp);
	if (inm != nullptr) {
		inm->inm_refcount++;
		splx(s);
		return inm;
	}
	inm = static_cast<struct in_multi *>(pool_get(&inmulti_pool, PR_NOSLEEP));
	if (inm == nullptr) {
		splx(s);
		return nullptr;
	}
	memset(inm, 0, sizeof(*inm));
	inm->inm_addr = *group;
	inm->inm_ifp = ifp;
	inm->inm_refcount = 1;
	list_insert_head(&in_multihashtbl[in_multi_hashidx(group->s_addr, ifp->if_table_index)],
	    inm, &in_multi::inm_hash);
	if (multi_request(ifp, SIOCADDMULTI, *group) != 0 || igmp_joingroup(inm) != 0) {
		list_remove(inm, &in_multi::inm_hash);
		pool_put(&inmulti_pool, inm);
		splx(s);
		return nullptr;
	}
	// Counted after both steps have succeeded, to match the decrement in in_delmulti.
	in_multientries++;
	splx(s);
	return inm;
}

void
in_delmulti(struct in_multi *inm)
{
	const int s = splsoftnet();
	if (--inm->inm_refcount == 0) {
		// Leaving comes first, while the record still holds the state and interface that decide
		// whether a message is due; the pool gets it back last, since multi_request reads it.
		igmp_leavegroup(inm);
		list_remove(inm, &in_multi::inm_hash);
		in_multientries--;
		(void)multi_request(inm->inm_ifp, SIOCDELMULTI, inm->inm_addr);
		pool_put(&inmulti_pool, inm);
	}
	splx(s);
}

KERNEL_END

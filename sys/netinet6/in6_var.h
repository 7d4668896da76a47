/*
 * IPv6 interface addresses, group memberships and the per-interface IPv6 data, and the
 * address services the input and output paths call.
 */
#ifndef _NETINET6_IN6_VAR_H_
#define _NETINET6_IN6_VAR_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "net/if.h"
#include "netinet6/in6.h"

KERNEL_BEGIN

struct nd_ifparams;
struct nd_prefix;
struct in6_multi;
struct in6_membership;

struct in6_lifetime {
	uint32_t	lt_expire;	/* time of day, seconds; 0: never */
	uint32_t	lt_preferred;
	uint32_t	lt_valid_secs;	/* 0xffffffff: infinite */
	uint32_t	lt_pref_secs;
};
static_assert(sizeof(struct in6_lifetime) == 16, "in6_lifetime is 16 bytes");

struct in6_ifaddr {
	struct ifaddr	ia_base;
	struct sockaddr_in6 ia_address;
	struct sockaddr_in6 ia_destination;
	struct sockaddr_in6 ia_mask;
	struct in6_ifaddr *ia_global_next;
	ListHead<in6_multi> ia_groups;
	int		ia_aflags;
	struct in6_lifetime ia_lifetime;
	uint32_t	ia_created;
	uint32_t	ia_updated;
	struct nd_prefix *ia_prefix;
	ListHead<in6_membership> ia_joined;
};

/* ia_aflags */
#define IN6_IFF_ANYCAST		0x01
#define IN6_IFF_TENTATIVE	0x02
#define IN6_IFF_DUPLICATED	0x04
#define IN6_IFF_DETACHED	0x08
#define IN6_IFF_DEPRECATED	0x10
#define IN6_IFF_NODAD		0x20
#define IN6_IFF_AUTOCONF	0x40
#define IN6_IFF_NOTREADY	(IN6_IFF_TENTATIVE | IN6_IFF_DUPLICATED)

struct in6_multi {
	ListEntry<in6_multi> in6m_link;
	struct in6_addr	in6m_group;
	struct ifnet	*in6m_ifnet;
	struct in6_ifaddr *in6m_owner;
	uint32_t	in6m_refs;
	uint32_t	in6m_mld_state;
	uint32_t	in6m_mld_timer;
};

struct in6_membership {
	struct in6_multi *mship_group;
	ListEntry<in6_membership> mship_link;
};

struct in6_if_stats;
struct icmp6_if_stats;
/* The interface's data slot of family 24. */
struct in6_ifdata {
	struct in6_if_stats *ifd_stats;
	struct icmp6_if_stats *ifd_icmp6_stats;
	struct nd_ifparams *ifd_nd;
};

/*
 * The per-interface counters input, output, fragmentation and reassembly raise. The
 * block's layout belongs to the address layer; callers name a counter, never an index.
 */
enum in6_ifstat_counter {
	IFS6_IN_RECEIVE,
	IFS6_IN_HDRERR,
	IFS6_IN_TOOBIG,
	IFS6_IN_NOROUTE,
	IFS6_IN_ADDRERR,
	IFS6_IN_PROTOUNKNOWN,
	IFS6_IN_TRUNCATED,
	IFS6_IN_DISCARD,
	IFS6_IN_DELIVER,
	IFS6_OUT_FORWARDED,
	IFS6_OUT_REQUEST,
	IFS6_OUT_DISCARD,
	IFS6_OUT_FRAGOK,
	IFS6_OUT_FRAGFAIL,
	IFS6_OUT_FRAGCREAT,
	IFS6_REASS_REQD,
	IFS6_REASS_OK,
	IFS6_REASS_FAIL,
	IFS6_IN_MCAST,
	IFS6_OUT_MCAST,
};
/* Counts on an interface with IPv6 data; one without any is passed over. */
void in6_ifstat_inc(struct ifnet *ifp, enum in6_ifstat_counter c);

/* Interface hooks of the domain */
void *in6_domifattach(struct ifnet *ifp);
void in6_domifdetach(struct ifnet *ifp, void *aux);

/* Address lookups and scopes */
struct in6_ifaddr *in6ifa_ifpwithaddr(struct ifnet *ifp, const struct in6_addr *addr);
struct in6_ifaddr *in6_ifawithifp(struct ifnet *ifp, const struct in6_addr *dst);
/* The group on the interface, found through its first IPv6 address; null: not a member. */
struct in6_multi *in6_lookup_multi(const struct in6_addr *group, struct ifnet *ifp);
int in6_addr2scopeid(struct ifnet *ifp, const struct in6_addr *addr);
/* Clears the embedded interface index of a link-local-scope address. */
void in6_clearscope(struct in6_addr *addr);
/* The text form of an address, in one of a few rotating buffers. */
const char *ip6_sprintf(const struct in6_addr *addr);

KERNEL_END

#endif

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

/* The interface's groups while it has no IPv6 address. */
struct in6_multi_saved {
	ListEntry<in6_multi_saved> mks_link;
	struct ifnet	*mks_ifp;
	ListHead<in6_multi> mks_groups;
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
	IFS6_NCOUNTERS
};
/* One 64-bit counter per in6_ifstat_counter, in that order. */
struct in6_if_stats {
	uint64_t	ifs6_counter[IFS6_NCOUNTERS];
};
static_assert(sizeof(struct in6_if_stats) == 160, "in6_if_stats is 20 counters");

/* The per-interface ICMPv6 counters: received kinds, then the same kinds sent. */
struct icmp6_if_stats {
	uint64_t	in_msg, in_error, in_dst_unreach, in_admin_prohib, in_time_exceeded,
			in_param_prob, in_packet_too_big, in_echo, in_echo_reply,
			in_router_solicit, in_router_advert, in_neighbor_solicit,
			in_neighbor_advert, in_redirect, in_mld_query, in_mld_report, in_mld_done;
	uint64_t	out_msg, out_error, out_dst_unreach, out_admin_prohib, out_time_exceeded,
			out_param_prob, out_packet_too_big, out_echo, out_echo_reply,
			out_router_solicit, out_router_advert, out_neighbor_solicit,
			out_neighbor_advert, out_redirect, out_mld_query, out_mld_report,
			out_mld_done;
};
static_assert(sizeof(struct icmp6_if_stats) == 272, "icmp6_if_stats is 34 counters");
static_assert(__builtin_offsetof(struct icmp6_if_stats, out_msg) == 17 * 8,
    "icmp6_if_stats order");

/* The interface's data slot of family 24. */
struct in6_ifdata {
	struct in6_if_stats *ifd_stats;
	struct icmp6_if_stats *ifd_icmp6_stats;
	struct nd_ifparams *ifd_nd;
};

/* User records of the address requests; one layout on every build. */
struct in6_ifreq {
	char		ifr_name[IFNAMSIZ];
	union {
		struct sockaddr_in6 ifru_addr;
		struct sockaddr_in6 ifru_dstaddr;
		int		ifru_flags;
		int		ifru_flags6;
		int		ifru_metric;
		struct in6_lifetime ifru_lifetime;
		struct in6_if_stats ifru_stat;
		struct icmp6_if_stats ifru_icmp6stat;
	} ifr_ifru;
};
static_assert(sizeof(struct in6_ifreq) == 288, "in6_ifreq is 288 bytes");
static_assert(__builtin_offsetof(struct in6_ifreq, ifr_ifru) == 16, "in6_ifreq layout");

struct in6_aliasreq {
	char		ifra_name[IFNAMSIZ];
	struct sockaddr_in6 ifra_addr;
	struct sockaddr_in6 ifra_dstaddr;
	struct sockaddr_in6 ifra_prefixmask;
	int		ifra_flags;
	struct in6_lifetime ifra_lifetime;
};
static_assert(sizeof(struct in6_aliasreq) == 120, "in6_aliasreq is 120 bytes");
static_assert(__builtin_offsetof(struct in6_aliasreq, ifra_lifetime) == 104,
    "in6_aliasreq layout");

/* The address requests (group 'i'); the link-address requests are netinet/in_var.h's. */
constexpr u_long SIOCSIFADDR_IN6 = 0x8120690c;
constexpr u_long SIOCSIFDSTADDR_IN6 = 0x8120690e;
constexpr u_long SIOCSIFNETMASK_IN6 = 0x81206916;
constexpr u_long SIOCDIFADDR_IN6 = 0x81206919;
constexpr u_long SIOCAIFADDR_IN6 = 0x8078691a;
constexpr u_long SIOCGIFADDR_IN6 = 0xc1206921;
constexpr u_long SIOCGIFDSTADDR_IN6 = 0xc1206922;
constexpr u_long SIOCGIFNETMASK_IN6 = 0xc1206925;
constexpr u_long SIOCGIFPSRCADDR_IN6 = 0xc1206947;
constexpr u_long SIOCGIFPDSTADDR_IN6 = 0xc1206948;
constexpr u_long SIOCGIFAFLAG_IN6 = 0xc1206949;
constexpr u_long SIOCGIFALIFETIME_IN6 = 0xc1206951;
constexpr u_long SIOCSIFALIFETIME_IN6 = 0xc1206952;
constexpr u_long SIOCGIFSTAT_IN6 = 0xc1206953;
constexpr u_long SIOCGIFSTAT_ICMP6 = 0xc1206954;
/* The retired prefix requests, refused. */
constexpr u_long SIOCSIFPREFIX_IN6 = 0x80406964;
constexpr u_long SIOCGIFPREFIX_IN6 = 0xc0406965;
constexpr u_long SIOCDIFPREFIX_IN6 = 0x80406966;
constexpr u_long SIOCAIFPREFIX_IN6 = 0x80606967;
constexpr u_long SIOCCIFPREFIX_IN6 = 0x80606968;
constexpr u_long SIOCSGIFPREFIX_IN6 = 0x80606969;
/* The multicast-routing counters (group 'u'). */
constexpr u_long SIOCGETSGCNT_IN6 = 0xc050756a;
constexpr u_long SIOCGETMIFCNT_IN6 = 0xc028756b;

/* A lifetime's seconds count that never runs out. */
#define ND6_INFINITE_LIFETIME	0xffffffffu

/* Counts on an interface with IPv6 data; one without any is passed over. */
void in6_ifstat_inc(struct ifnet *ifp, enum in6_ifstat_counter c);

/*
 * The global list of IPv6 addresses, linked through ia_global_next in creation order.
 * (The variable hides the record's name: write "struct in6_ifaddr" for the type.)
 */
extern struct in6_ifaddr *in6_ifaddr;
/* The largest link MTU of the IPv6 interfaces other than loopback; 0 until known. */
extern u_long in6_maxmtu;
/* 0: attachment gives an interface no link-local address. */
extern int ip6_auto_linklocal;

/* Interface hooks of the domain and the interface layer (in6_if_up: net/if.h) */
void *in6_domifattach(struct ifnet *ifp);
void in6_domifdetach(struct ifnet *ifp, void *aux);
int in6if_do_dad(struct ifnet *ifp);
void in6_setmaxmtu(void);
void in6_purgeif(struct ifnet *ifp);

/* Address records */
int in6_update_ifa(struct ifnet *ifp, struct in6_aliasreq *ifra, struct in6_ifaddr *ia);
void in6_purgeaddr(struct ifaddr *ifa);
void in6_unlink_ifa(struct in6_ifaddr *ia, struct ifnet *ifp);

/* Groups */
struct in6_multi *in6_addmulti(const struct in6_addr *group, struct ifnet *ifp, int *errorp);
void in6_delmulti(struct in6_multi *in6m);
struct in6_membership *in6_joingroup(struct ifnet *ifp, const struct in6_addr *group,
    int *errorp);
int in6_leavegroup(struct in6_membership *imm);
void in6_createmkludge(struct ifnet *ifp);
void in6_purgemkludge(struct ifnet *ifp);
void in6_savemkludge(struct in6_ifaddr *ia);
void in6_restoremkludge(struct in6_ifaddr *ia, struct ifnet *ifp);
/* The interface's first IPv6 address, which owns its groups; null: none. */
struct in6_ifaddr *in6_first_ifaddr(struct ifnet *ifp);
/* The group on the interface, found through its first IPv6 address; null: not a member. */
struct in6_multi *in6_lookup_multi(const struct in6_addr *group, struct ifnet *ifp);

/* The address requests */
int in6_control(struct socket *so, u_long cmd, void *data, struct ifnet *ifp,
    struct proc *p);
int in6_lifaddr_ioctl(struct socket *so, u_long cmd, void *data, struct ifnet *ifp,
    struct proc *p);

/* Arithmetic; scopes: 1 interface-local, 2 link-local, 5 site-local, 14 global */
int in6_mask2len(const struct in6_addr *mask, const uint8_t *lim);
void in6_prefixlen2mask(struct in6_addr *mask, int len);
int in6_are_prefix_equal(const struct in6_addr *a, const struct in6_addr *b, int len);
int in6_matchlen(const struct in6_addr *a, const struct in6_addr *b);
int in6_addrscope(const struct in6_addr *addr);
int in6_addr2scopeid(struct ifnet *ifp, const struct in6_addr *addr);
/* Clears the embedded interface index of a link-local-scope address. */
void in6_clearscope(struct in6_addr *addr);

/* Lookups of own addresses and source choice */
struct in6_ifaddr *in6ifa_ifpwithaddr(struct ifnet *ifp, const struct in6_addr *addr);
struct in6_ifaddr *in6ifa_ifpforlinklocal(struct ifnet *ifp, int ignoreflags);
int in6_localaddr(const struct in6_addr *addr);
int in6_is_addr_deprecated(const struct sockaddr_in6 *sin6);
struct in6_ifaddr *in6_ifawithscope(struct ifnet *oifp, const struct in6_addr *dst);
struct in6_ifaddr *in6_ifawithifp(struct ifnet *ifp, const struct in6_addr *dst);
/* The text form of an address, in one of eight rotating buffers. */
const char *ip6_sprintf(const struct in6_addr *addr);

/* Attachment and interface identifiers */
void in6_ifattach(struct ifnet *ifp, struct ifnet *altifp);
void in6_ifdetach(struct ifnet *ifp);
int in6_nigroup(struct ifnet *ifp, const char *name, int namelen, struct sockaddr_in6 *sa6);
int in6_ifid_hardware(struct ifnet *ifp, struct in6_addr *in6);
int in6_ifid_hostname(struct ifnet *ifp, struct in6_addr *in6);
int in6_ifid_select(struct ifnet *ifp, struct ifnet *altifp, struct in6_addr *in6);

static inline struct in6_ifaddr *
ifatoia6(struct ifaddr *ifa)
{
	return reinterpret_cast<struct in6_ifaddr *>(ifa);
}
static_assert(__builtin_offsetof(struct in6_ifaddr, ia_base) == 0, "ia_base first");

KERNEL_END

#endif

/*
 * IPv4 interface addresses and multicast memberships, and the tables that find them.
 */
#ifndef _NETINET_IN_VAR_H_
#define _NETINET_IN_VAR_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "net/if.h"
#include "netinet/in.h"

KERNEL_BEGIN

struct in_multi;
struct pool;
struct igmp_querier;

/* ifa_route_flags of an in_ifaddr */
#define IFA_ROUTE	0x1	/* the prefix route is installed */

struct in_ifaddr {
	struct ifaddr	ia_ifa;		/* ifa_addr, ifa_peer_addr, ifa_mask point below */
	uint32_t	ia_classnet;	/* network order, as are the four below */
	uint32_t	ia_classmask;
	uint32_t	ia_subnet;
	uint32_t	ia_subnetmask;
	uint32_t	ia_classbcast;
	ListEntry<in_ifaddr> ia_hash;	/* in in_ifaddrhashtbl */
	TailQEntry<in_ifaddr> ia_link;	/* in in_ifaddrhead */
	struct sockaddr_in ia_addr;
	struct sockaddr_in ia_bcastaddr; /* the peer on point-to-point and loopback */
	struct sockaddr_in ia_maskaddr;
	ListHead<in_multi> ia_memberships;
	struct in_multi	*ia_allhosts_inm; /* 224.0.0.1 joined for this address */
};

/* A membership of a group on an interface. */
struct in_multi {
	ListEntry<in_multi> inm_hash;	/* in in_multihashtbl */
	struct igmp_querier *inm_router;	/* the interface's querier record */
	struct ifnet	*inm_ifp;
	struct in_addr	inm_addr;	/* the group */
	u_int		inm_refcount;
	u_int		inm_timer;
	u_int		inm_state;
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct in_ifaddr) == 132, "in_ifaddr layout");
static_assert(__builtin_offsetof(struct in_ifaddr, ia_classnet) == 40, "in_ifaddr layout");
static_assert(__builtin_offsetof(struct in_ifaddr, ia_addr) == 76, "in_ifaddr layout");
static_assert(sizeof(struct in_multi) == 32, "in_multi layout");
#endif

/* Both tables have this many buckets, indexed by value % IN_HASHSIZE. */
#define IN_HASHSIZE	509
static inline unsigned in_ifaddr_hashidx(uint32_t a) { return a % IN_HASHSIZE; }
static inline unsigned
in_multi_hashidx(uint32_t group, unsigned ifindex)
{
	return (group ^ ifindex) % IN_HASHSIZE;
}

static inline struct in_ifaddr *
ifatoia(struct ifaddr *ifa)
{
	return reinterpret_cast<struct in_ifaddr *>(ifa);
}

/* Every address in configuration order, and the hash of them by address. */
extern TailQHead<in_ifaddr> in_ifaddrhead;
extern ListHead<in_ifaddr> *in_ifaddrhashtbl;
extern u_long in_ifaddrhash;
/* The address record holding addr, or null. */
struct in_ifaddr *in_ifaddr_lookup(struct in_addr addr);

/* Memberships: the hash by group and interface, and their count. */
extern struct pool inmulti_pool;	/* "inmltpl" */
extern ListHead<in_multi> *in_multihashtbl;
extern u_long in_multihash;
extern int in_multientries;
struct in_multi *in_lookup_multi(struct in_addr group, struct ifnet *ifp);
/* Whether a is a broadcast address on the interface. */
int in_broadcast(struct in_addr a, struct ifnet *ifp);
struct in_multi *in_addmulti(struct in_addr *group, struct ifnet *ifp);
void in_delmulti(struct in_multi *inm);
/* IGMP's part of joining and leaving, and of an interface's departure. */
int igmp_joingroup(struct in_multi *inm);
void igmp_leavegroup(struct in_multi *inm);
/* IGMP's protocol switch row. */
void igmp_input(struct mbuf *m, ...);
void igmp_fasttimo(void);
void igmp_slowtimo(void);
void igmp_purgeif(struct ifnet *ifp);

/* Address requests of in_control beside the interface layer's. */
constexpr u_long SIOCDIFADDR = 0x80206919;
constexpr u_long SIOCAIFADDR = 0x8040691a;
constexpr u_long SIOCGIFALIAS = 0xc040691b;
constexpr u_long SIOCALIFADDR = 0x8118691c;
constexpr u_long SIOCGLIFADDR = 0xc118691d;
constexpr u_long SIOCDLIFADDR = 0x8118691e;

/* The alias request: an address with its destination or broadcast address and mask. */
struct in_aliasreq {
	char		ifra_name[IFNAMSIZ];
	struct sockaddr_in ifra_addr;
	struct sockaddr_in ifra_dstaddr;	/* the broadcast address on a broadcast link */
	struct sockaddr_in ifra_mask;
};
#define ifra_broadaddr	ifra_dstaddr
static_assert(sizeof(struct in_aliasreq) == 64, "in_aliasreq is 64 bytes");

/* The prefix request: addresses in 128-byte storages. */
union in_lifaddr_storage {
	struct sockaddr_in sin;
	uint8_t		bytes[128];
};
struct if_laddrreq {
	char		iflr_name[IFNAMSIZ];
	uint32_t	flags;
	uint32_t	prefixlen;
	union in_lifaddr_storage addr;
	union in_lifaddr_storage dstaddr;
};
#define IFLR_PREFIX	0x8000
static_assert(sizeof(struct if_laddrreq) == 280, "if_laddrreq is 280 bytes");

struct proc;
struct socket;
extern int in_maxmtu;
extern const struct in_addr zeroin_addr;
int in_control(struct socket *so, u_long cmd, void *data, struct ifnet *ifp, struct proc *p);
int in_lifaddr_ioctl(struct socket *so, u_long cmd, void *data, struct ifnet *ifp,
    struct proc *p);
int in_ifinit(struct ifnet *ifp, struct in_ifaddr *ia, const struct sockaddr_in *sin,
    int scrub);
void in_ifscrub(struct ifnet *ifp, struct in_ifaddr *ia);
int in_prefix_install(struct in_ifaddr *ia, int flags);
int in_prefix_remove(struct in_ifaddr *ia);
void in_purgeaddr(struct ifaddr *ifa, struct ifnet *ifp);
void in_purgeif(struct ifnet *ifp);
/* 0 for class E, multicast and networks 0 and 127: never forwarded or replied to. */
int in_canforward(struct in_addr a);
int in_localaddr(struct in_addr a);
void in_socktrim(struct sockaddr_in *ap);
const char *in_fmtaddr(struct in_addr a);
void in_setmaxmtu(void);
int in_mask_prefixlen(struct in_addr mask);
void in_prefixlen_mask(struct in_addr *mask, int len);
/* The interface's first IPv4 address in configuration order, or null. */
static inline struct in_ifaddr *
in_ifp_first_ia(struct ifnet *ifp)
{
	for (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia != nullptr;
	    ia = tailq_next(ia, &in_ifaddr::ia_link))
		if (ia->ia_ifa.ifa_ifp == ifp)
			return ia;
	return nullptr;
}

KERNEL_END

#endif

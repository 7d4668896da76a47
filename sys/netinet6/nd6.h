/*
 * Neighbour discovery: the per-interface parameters, the neighbour cache entry hung on a
 * host route, parsed options, duplicate-address detection, default routers and prefixes,
 * the records user programs read through the ioctls and sysctl lists, and the tunables.
 */
#ifndef _NETINET6_ND6_H_
#define _NETINET6_ND6_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/callout.h"
#include "kern/malloc.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"

KERNEL_BEGIN

struct mbuf;
struct rtentry;
struct route_request_info;
struct ifaddr;
struct nd_prefix_router;

/* One per interface; travels whole in the 72-byte information request. */
struct nd_ifparams {
	uint32_t	ndp_linkmtu;		/* announced by routers; 0: none */
	uint32_t	ndp_maxmtu;
	uint32_t	ndp_basereachable;	/* milliseconds */
	uint32_t	ndp_reachable;		/* seconds */
	uint32_t	ndp_retrans;		/* milliseconds */
	uint32_t	ndp_flags;
	int		ndp_recalc;		/* seconds */
	uint8_t		ndp_curhlim;
	uint8_t		ndp_initialized;
	uint8_t		ndp_reserved[24];
};
static_assert(sizeof(struct nd_ifparams) == 56, "nd_ifparams is 56 bytes");

#define ND6_IFF_PERFORMNUD	0x1
#define ND6_IFF_ACCEPT_RTADV	0x2

/* Neighbour states */
#define ND6_LLINFO_NOSTATE	(-2)
#define ND6_LLINFO_INCOMPLETE	0
#define ND6_LLINFO_REACHABLE	1
#define ND6_LLINFO_STALE	2
#define ND6_LLINFO_DELAY	3
#define ND6_LLINFO_PROBE	4

struct llinfo_nd6 {
	struct llinfo_nd6 *ln_forw;
	struct llinfo_nd6 *ln_back;
	struct rtentry	*ln_rt;
	struct mbuf	*ln_held;
	int		ln_probes;
	uint32_t	ln_expiry;	/* time of day, seconds; 0: permanent */
	short		ln_nstate;
	short		ln_isrouter;
	int		ln_hints;
	struct callout	ln_callout;
};

/* Option types */
#define ND_OPT_SOURCE_LINKADDR	1
#define ND_OPT_TARGET_LINKADDR	2
#define ND_OPT_PREFIX_INFORMATION 3
#define ND_OPT_REDIRECTED_HEADER 4
#define ND_OPT_MTU		5
#define ND_OPT_MAX		5

/* The options of one message; pointers into it. */
struct nd_option_set {
	uint8_t		*nd_opt_array[ND_OPT_MAX + 1];	/* slot 0 unused */
	uint8_t		*nd_opts_search;
	uint8_t		*nd_opts_last;		/* end of the option area */
	int		nd_opts_done;
	uint8_t		*nd_opts_pi_end;	/* the last prefix-information option */
};
#define nd_opts_src_lladdr	nd_opt_array[ND_OPT_SOURCE_LINKADDR]
#define nd_opts_tgt_lladdr	nd_opt_array[ND_OPT_TARGET_LINKADDR]
#define nd_opts_pi		nd_opt_array[ND_OPT_PREFIX_INFORMATION]
#define nd_opts_rh		nd_opt_array[ND_OPT_REDIRECTED_HEADER]
#define nd_opts_mtu		nd_opt_array[ND_OPT_MTU]

struct dad_entry {
	TailQEntry<dad_entry> dad_link;
	struct ifaddr	*dad_addr;
	int		dad_quota;
	int		dad_ns_tries;
	int		dad_ns_out;
	int		dad_ns_in;
	int		dad_na_in;
	struct callout	dad_timer;
};
#define ND6_DAD_MAXTRIES	15

struct nd_defrouter {
	TailQEntry<nd_defrouter> dr_link;
	struct in6_addr	dr_addr;
	uint8_t		dr_raflags;
	uint16_t	dr_lifetime;
	uint32_t	dr_expire;	/* time of day, seconds */
	struct ifnet	*dr_ifp;
	int		dr_installed;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct nd_defrouter) == 40, "nd_defrouter is 40 bytes");
#endif

struct nd_prefix;
struct nd_prefix_router {
	ListEntry<nd_prefix_router> npr_link;
	struct nd_defrouter *npr_router;
};

/* An on-link or autonomous prefix; also the request record of lookups and additions. */
struct nd_prefix {
	struct ifnet	*pr_ifp;
	ListEntry<nd_prefix> pr_link;
	struct sockaddr_in6 pr_prefix;	/* masked to pr_plen */
	struct in6_addr	pr_mask;
	uint32_t	pr_vltime;	/* seconds; 0xffffffff: infinite */
	uint32_t	pr_pltime;
	uint32_t	pr_expire;	/* time of day; 0: never */
	uint32_t	pr_preferred;
	uint32_t	pr_lastupdate;
	uint8_t		pr_raflags;
	uint32_t	pr_state;
	ListHead<nd_prefix_router> pr_routers;
	uint8_t		pr_plen;
	int		pr_refs;	/* addresses whose ia_prefix this is */
};
/* pr_raflags, as advertised */
#define PR_RAF_ONLINK	0x1
#define PR_RAF_AUTO	0x2
/* pr_state */
#define PR_STATE_ONLINK		0x1
#define PR_STATE_DETACHED	0x2

#define ND6_MAX_REACHABLE_TIME	3600000u	/* milliseconds */
#define ND6_TWOHOURS		7200u

/* ---- User records of the ioctls (group 'i') ---- */
struct in6_ndifreq {
	char		ifname[IFNAMSIZ];
	uint32_t	ifindex;
};
static_assert(sizeof(struct in6_ndifreq) == 20, "in6_ndifreq is 20 bytes");

struct nd6_ifinfo_user {
	uint32_t	linkmtu;
	uint32_t	maxmtu;
	uint32_t	basereachable;
	uint32_t	reachable;
	uint32_t	retrans;
	uint32_t	flags;
	int		recalctm;
	uint8_t		chlim;
	uint8_t		pad[3];
};
struct in6_ndireq {
	char		ifname[IFNAMSIZ];
	struct nd6_ifinfo_user ndi;
};
static_assert(sizeof(struct in6_ndireq) == 48, "in6_ndireq is 48 bytes");

struct in6_ndparamreq {
	char		ifname[IFNAMSIZ];
	struct nd_ifparams ndp;
};
static_assert(sizeof(struct in6_ndparamreq) == 72, "in6_ndparamreq is 72 bytes");

struct in6_nbrinfo {
	char		ifname[IFNAMSIZ];
	struct in6_addr	addr;
	int		asked;
	int		isrouter;
	int		state;
	int		expire;
};
static_assert(sizeof(struct in6_nbrinfo) == 48, "in6_nbrinfo is 48 bytes");

#define DRLSTSIZ	10
#define PRLSTSIZ	10
struct in6_drlist_row {
	struct in6_addr	rtaddr;
	uint8_t		flags;
	uint8_t		pad;
	uint16_t	rtlifetime;
	uint32_t	expire;
	uint16_t	if_index;
	uint16_t	pad2;
};
static_assert(sizeof(struct in6_drlist_row) == 28, "a router row is 28 bytes");
struct in6_drlist {
	char		ifname[IFNAMSIZ];
	struct in6_drlist_row defrouter[DRLSTSIZ];
};
static_assert(sizeof(struct in6_drlist) == 296, "in6_drlist is 296 bytes");

struct in6_prlist_row {
	struct in6_addr	prefix;
	uint8_t		raflags;
	uint8_t		prefixlen;
	uint8_t		origin;
	uint8_t		pad;
	uint32_t	vltime;
	uint32_t	pltime;
	uint32_t	expire;
	uint16_t	if_index;
	uint16_t	advrtrs;
	struct in6_addr	advrtr[DRLSTSIZ];
};
static_assert(sizeof(struct in6_prlist_row) == 196, "a prefix row is 196 bytes");
struct in6_prlist {
	char		ifname[IFNAMSIZ];
	struct in6_prlist_row prefix[PRLSTSIZ];
};
static_assert(sizeof(struct in6_prlist) == 1976, "in6_prlist is 1976 bytes");

/* Neighbour-discovery requests (group 'i'); those marked need the super-user. */
constexpr u_long SIOCGDRLST_IN6 = 0xc128694a;
constexpr u_long SIOCGPRLST_IN6 = 0xc7b8694b;
constexpr u_long SIOCGIFINFO_IN6 = 0xc030694c;
constexpr u_long SIOCSNDFLUSH_IN6 = 0xc120694d;	/* super-user */
constexpr u_long SIOCGNBRINFO_IN6 = 0xc030694e;
constexpr u_long SIOCSPFXFLUSH_IN6 = 0xc120694f;	/* super-user */
constexpr u_long SIOCSRTRFLUSH_IN6 = 0xc1206950;	/* super-user */
constexpr u_long SIOCSDEFIFACE_IN6 = 0xc0146955;	/* super-user */
constexpr u_long SIOCGDEFIFACE_IN6 = 0xc0146956;
constexpr u_long SIOCSIFINFO_FLAGS = 0xc0486957;	/* super-user */
constexpr u_long SIOCGIFINFO_ND = 0xc048696c;

/* ---- Records of the sysctl lists ---- */
struct in6_defrouter {
	struct sockaddr_in6 rtaddr;
	uint8_t		flags;
	uint8_t		pad;
	uint16_t	rtlifetime;
	uint32_t	expire;
	uint16_t	if_index;
	uint16_t	pad2;
};
static_assert(sizeof(struct in6_defrouter) == 40, "a router record is 40 bytes");
struct in6_prefix_user {
	struct sockaddr_in6 prefix;
	uint8_t		raflags;
	uint8_t		prefixlen;
	uint8_t		origin;
	uint8_t		pad;
	uint32_t	vltime;
	uint32_t	pltime;
	uint32_t	expire;
	uint32_t	flags;
	int		refcnt;
	uint16_t	if_index;
	uint16_t	advrtrs;
	/* then advrtrs 28-byte socket addresses */
};
static_assert(sizeof(struct in6_prefix_user) == 56, "a prefix record is 56 bytes");
#define ICMPV6CTL_ND6_DRLIST	19
#define ICMPV6CTL_ND6_PRLIST	20

/* ---- Tunables and state ---- */
extern int nd6_prune, nd6_delay, nd6_umaxtries, nd6_mmaxtries, nd6_useloopback;
extern int nd6_gctimer, nd6_maxndopt, nd6_maxnudhint, nd6_debug;
extern int nd6_recalc_reachtm_interval, nd6_defifindex;
extern struct llinfo_nd6 llinfo_nd6;
extern TailQHead<nd_defrouter> nd_defrouter;
extern ListHead<nd_prefix> nd_prefix;
extern struct callout nd6_timer_ch, nd6_slowtimo_ch;

/* The interface's parameters (null without IPv6 data). */
struct nd_ifparams *nd6_ifparams(struct ifnet *ifp);

/* ---- The cache ---- */
void nd6_init(void);
struct nd_ifparams *nd6_ifattach(struct ifnet *ifp);
void nd6_ifdetach(struct nd_ifparams *nd);
void nd6_setmtu(struct ifnet *ifp);
void nd6_setmtu0(struct ifnet *ifp, struct nd_ifparams *nd);
/* The IPv6 link MTU of an interface, the one rule every caller uses. */
u_long nd6_linkmtu(struct ifnet *ifp);
/* Reachable time in seconds drawn from a base in milliseconds. */
uint32_t nd6_compute_rtime(uint32_t base);
/* Timer ticks for a time in milliseconds: 64-bit product, clamped to 1 .. INT_MAX. */
int nd6_ms_ticks(uint32_t ms);
void nd6_option_init(void *opt, int icmp6len, struct nd_option_set *ndopts);
uint8_t *nd6_option(struct nd_option_set *ndopts);
int nd6_options(struct nd_option_set *ndopts);
struct rtentry *nd6_lookup(const struct in6_addr *addr, int create, struct ifnet *ifp);
int nd6_is_addr_neighbor(const struct sockaddr_in6 *addr, struct ifnet *ifp);
void nd6_llinfo_settimer(struct llinfo_nd6 *ln, long ticks);
struct llinfo_nd6 *nd6_free_entry(struct rtentry *rt, int gc);
void nd6_rtrequest(int req, struct rtentry *rt, struct route_request_info *info);
struct rtentry *nd6_cache_lladdr(struct ifnet *ifp, struct in6_addr *from, const uint8_t *lladdr,
    int lladdrlen, int type, int code);
int nd6_output(struct ifnet *ifp, struct ifnet *origifp, struct mbuf *m,
    const struct sockaddr_in6 *dst, struct rtentry *rt);
int nd6_storelladdr(struct ifnet *ifp, struct rtentry *rt, struct mbuf *m,
    const struct sockaddr *dst, uint8_t *desten);
int nd6_need_cache(struct ifnet *ifp);
void nd6_nud_hint(struct rtentry *rt, struct in6_addr *dst, int force);
void nd6_timer(void *arg);
void nd6_purge(struct ifnet *ifp);

/* ---- Solicitations, advertisements, duplicate-address detection ---- */
void nd6_ns_input(struct mbuf *m, int off, int icmp6len);
void nd6_na_input(struct mbuf *m, int off, int icmp6len);
void nd6_ns_output(struct ifnet *ifp, const struct in6_addr *daddr, const struct in6_addr *taddr,
    struct llinfo_nd6 *ln, int dad);
void nd6_na_output(struct ifnet *ifp, const struct in6_addr *daddr, const struct in6_addr *taddr,
    u_long flags, int tlladdr, struct sockaddr *sdl0);
uint8_t *nd6_ifptomac(struct ifnet *ifp);
void nd6_dad_start(struct ifaddr *ifa, int *tick);
void nd6_dad_stop(struct ifaddr *ifa);
void nd6_dad_duplicated(struct ifaddr *ifa);

/* ---- Routers and prefixes ---- */
void nd6_rs_input(struct mbuf *m, int off, int icmp6len);
void nd6_ra_input(struct mbuf *m, int off, int icmp6len);
struct nd_defrouter *defrouter_lookup(const struct in6_addr *addr, struct ifnet *ifp);
void defrtrlist_del(struct nd_defrouter *dr);
void defrouter_select(void);
void defrouter_reset(void);
void defrouter_addreq(struct nd_defrouter *dr);
void defrouter_delreq(struct nd_defrouter *dr);
struct nd_defrouter *nd6_router_update(struct nd_defrouter *newdr);
int nd6_router_pref(const struct nd_defrouter *dr);
struct nd_prefix *nd6_prefix_lookup(struct nd_prefix *key);
int nd6_prelist_add(struct nd_prefix *pr, struct nd_defrouter *dr, struct nd_prefix **newp);
void prelist_remove(struct nd_prefix *pr);
int prelist_update(struct nd_prefix *newpr, struct nd_defrouter *dr, struct mbuf *m);
struct in6_ifaddr *in6_ifadd(struct nd_prefix *pr);
void pfxlist_onlink_check(void);
int nd6_prefix_onlink(struct nd_prefix *pr);
int nd6_prefix_offlink(struct nd_prefix *pr);
int in6_init_prefix_ltimes(struct nd_prefix *pr);
void rt6_flush(struct in6_addr *gateway, struct ifnet *ifp);
int nd6_setdefaultiface(int ifindex);

/* ---- User requests ---- */
int nd6_ioctl(u_long cmd, void *data, struct ifnet *ifp);
int nd6_sysctl(int name, void *oldp, size_t *oldlenp, const void *newp);

/* ---- Shared by the neighbour-discovery files ---- */
MALLOC_DECLARE(M_IP6NDP);
/* Bytes of a link-layer address option: the address and two, rounded up to 8. */
static inline int nd6_lladdr_optlen(int alen) { return (alen + 2 + 7) & ~7; }
/* Whether a link address of len bytes fits the record behind its name. */
static inline bool
nd6_sdl_fits(const struct sockaddr_link *sdl, int len)
{
	return 8 + sdl->sdl_namelen + len <= sdl->sdl_size;
}
/* The interface's ICMPv6 counters, or null. */
struct icmp6_if_stats *nd6_icmp6_ifstats(struct ifnet *ifp);
/* ndp_reachable in ticks. */
long nd6_reachable_ticks(struct ifnet *ifp);

KERNEL_END

#endif

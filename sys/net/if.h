/*
 * Network interfaces: the interface record every driver embeds, its exported data, the
 * addresses it carries, the bounded packet queue, cloners, the user request records and
 * the interface requests. docs/network.md describes the layer.
 */
#ifndef _NET_IF_H_
#define _NET_IF_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/malloc.h"
#include "kern/callout.h"
#include "kern/socket.h"
#include "net/pfil.h"
#include "net/if_dl.h"

KERNEL_BEGIN

struct mbuf;
struct proc;
struct route_request_info;
struct rtentry;
struct socket;

#define IFNAMSIZ	16

/* if_status_flags */
#define IFFL_UP			0x1
#define IFFL_BROADCAST		0x2
#define IFFL_DEBUG		0x4
#define IFFL_LOOPBACK		0x8
#define IFFL_POINTTOPOINT	0x10
#define IFFL_NOTRAILERS		0x20
#define IFFL_RUNNING		0x40
#define IFFL_NOARP		0x80
#define IFFL_PROMISC		0x100
#define IFFL_ALLMULTI		0x200
#define IFFL_OUTPUT_BUSY	0x400
#define IFFL_SIMPLEX		0x800
#define IFFL_LINK0		0x1000
#define IFFL_LINK1		0x2000
#define IFFL_LINK2		0x4000
#define IFFL_MULTICAST		0x8000
/* The bits a user's set-flags request cannot change. */
#define IFFL_FIXED_MASK		0x8f52

/* Capability bits */
#define IFCAPB_CSUM_IPv4	0x1
#define IFCAPB_CSUM_TCPv4	0x2
#define IFCAPB_CSUM_UDPv4	0x4
#define IFCAPB_CSUM_TCPv6	0x8
#define IFCAPB_CSUM_UDPv6	0x10
#define IFCAPB_CSUM_TCPv4_RX	0x20
#define IFCAPB_CSUM_UDPv4_RX	0x40

/* Checksum-offload flags of a packet and of if_csum_tx / if_csum_rx. */
#define M_CSUM_TCPv4		0x1
#define M_CSUM_UDPv4		0x2
#define M_CSUM_TCPv6		0x10
#define M_CSUM_UDPv6		0x20
#define M_CSUM_IPv4		0x40

/* Interface types */
#define IFT_ETHER		6
#define IFT_LOOP		24
#define IFT_L2VLAN		135
#define IFT_IEEE1394		144
#define IFT_FDDI		15
#define IFT_ARCNET		35
#define IFT_ATM			37
#define IFT_IEEE80211		71
#define IFT_BRIDGE		209
#define IFT_STF			215	/* 6to4 */
#define IFT_FAITH		242	/* loops packets back to this node */
#define IFT_PFLOG		245
#define IFT_PFSYNC		246

/* The bounded packet queue. */
struct ifq {
	struct mbuf	*ifq_first;
	struct mbuf	*ifq_last;
	int		ifq_count;
	int		ifq_limit;
	int		ifq_dropped;
};

#define IFQ_MAXLEN	256
extern int ifqmaxlen;

static inline bool ifq_full(const struct ifq *q) { return q->ifq_count >= q->ifq_limit; }
void ifq_enqueue(struct ifq *q, struct mbuf *m);
struct mbuf *ifq_dequeue(struct ifq *q);
/* A full queue: free the packet and count the drop. */
void ifq_drop(struct ifq *q, struct mbuf *m);

/* The interface's exported data: one layout on every build. */
struct if_time32 {
	int32_t		tv_sec;
	int32_t		tv_usec;
};
struct if_stats {
	uint8_t		ifs_type;
	uint8_t		ifs_addrlen;
	uint8_t		ifs_hdrlen;
	uint8_t		ifs_pad;
	int32_t		ifs_link_state;
	uint64_t	ifs_mtu;
	uint64_t	ifs_metric;
	uint64_t	ifs_baudrate;
	uint64_t	ifs_in_packets;
	uint64_t	ifs_in_errors;
	uint64_t	ifs_out_packets;
	uint64_t	ifs_out_errors;
	uint64_t	ifs_collisions;
	uint64_t	ifs_in_bytes;
	uint64_t	ifs_out_bytes;
	uint64_t	ifs_in_mcasts;
	uint64_t	ifs_out_mcasts;
	uint64_t	ifs_in_drops;
	uint64_t	ifs_no_proto;
	struct if_time32 ifs_last_change;
};
static_assert(sizeof(struct if_stats) == 128, "if_stats is 128 bytes");
static_assert(__builtin_offsetof(struct if_stats, ifs_link_state) == 4, "if_stats layout");
static_assert(__builtin_offsetof(struct if_stats, ifs_mtu) == 8, "if_stats layout");
static_assert(__builtin_offsetof(struct if_stats, ifs_baudrate) == 24, "if_stats layout");
static_assert(__builtin_offsetof(struct if_stats, ifs_in_packets) == 32, "if_stats layout");
static_assert(__builtin_offsetof(struct if_stats, ifs_collisions) == 64, "if_stats layout");
static_assert(__builtin_offsetof(struct if_stats, ifs_in_mcasts) == 88, "if_stats layout");
static_assert(__builtin_offsetof(struct if_stats, ifs_no_proto) == 112, "if_stats layout");
static_assert(__builtin_offsetof(struct if_stats, ifs_last_change) == 120, "if_stats layout");

struct ifaddr;

struct ifnet {
	void		*if_driver_softc;
	TailQEntry<ifnet> if_list_link;
	TailQHead<ifaddr> if_addr_list;
	char		if_fullname[IFNAMSIZ];
	int		if_promisc_refs;
	void		*if_capture;		/* the capture attachment, or null */
	uint16_t	if_table_index;
	int16_t		if_watchdog_timer;	/* seconds; 0: off */
	uint16_t	if_status_flags;
	struct if_stats	if_stats;
	int		(*if_op_output)(struct ifnet *, struct mbuf *, const struct sockaddr *,
			    struct rtentry *);
	void		(*if_op_input)(struct ifnet *, struct mbuf *);
	void		(*if_op_start)(struct ifnet *);
	int		(*if_op_ioctl)(struct ifnet *, u_long, void *);
	int		(*if_op_init)(struct ifnet *);
	void		(*if_op_stop)(struct ifnet *, int);
	void		(*if_op_watchdog)(struct ifnet *);
	void		(*if_op_drain)(struct ifnet *);
	struct ifq	if_sendq;
	struct sockaddr_link *if_sadl;
	const uint8_t	*if_bcast_addr;
	int		if_link_type;
	struct pfil_head if_filter_head;
	uint64_t	if_caps_supported;
	uint64_t	if_caps_enabled;
	int		if_csum_tx;
	int		if_csum_rx;
	void		*if_domain_data[AF_MAX];
};

struct ifaddr {
	struct sockaddr	*ifa_addr;
	struct sockaddr	*ifa_peer_addr;	/* peer, or broadcast address */
	struct sockaddr	*ifa_mask;
	struct ifnet	*ifa_ifp;
	TailQEntry<ifaddr> ifa_list_link;
	void		(*ifa_route_hook)(int, struct rtentry *, struct route_request_info *);
	uint32_t	ifa_route_flags;
	int		ifa_refcnt;
	int		ifa_cost;
};

#ifndef VORLIX_HOST
static_assert(__builtin_offsetof(struct ifnet, if_fullname) == 20, "ifnet layout");
static_assert(__builtin_offsetof(struct ifnet, if_table_index) == 44, "ifnet layout");
static_assert(__builtin_offsetof(struct ifnet, if_stats) == 56, "ifnet layout");
static_assert(__builtin_offsetof(struct ifnet, if_op_output) == 184, "ifnet layout");
static_assert(__builtin_offsetof(struct ifnet, if_sendq) == 216, "ifnet layout");
static_assert(sizeof(struct ifaddr) == 40, "ifaddr is ten words");
static_assert(sizeof(struct ifq) == 20, "ifq is five words");
#endif

/* A clonable interface kind. */
struct if_cloner {
	ListEntry<if_cloner> ifc_link;
	const char	*clone_prefix;
	int		clone_prefix_len;
	int		(*clone_create)(struct if_cloner *, int unit);
	int		(*clone_destroy)(struct ifnet *);
};

/* User request records: one layout on every build. */
struct if_request {
	char		ifr_name[IFNAMSIZ];
	union {
		struct sockaddr	ifru_addr;
		int16_t		ifru_flags;
		int32_t		ifru_value;	/* metric, MTU, link type, media word */
		uint8_t		ifru_bytes[16];
	} ifr_u;
};
struct if_cap_request {
	char		ifcr_name[IFNAMSIZ];
	uint64_t	ifcr_supported;
	uint64_t	ifcr_enabled;
};
struct if_data_request {
	char		ifdr_name[IFNAMSIZ];
	struct if_stats	ifdr_data;
};
struct if_list_request {
	int32_t		ifc_len;
	uint32_t	ifc_buf;	/* user address */
};
struct if_cloner_list_request {
	int32_t		ifcl_total;
	int32_t		ifcl_count;
	uint32_t	ifcl_buf;	/* user address: count names of 16 bytes */
};
static_assert(sizeof(struct if_request) == 32, "if_request is 32 bytes");
static_assert(sizeof(struct if_cap_request) == 32, "if_cap_request is 32 bytes");
static_assert(sizeof(struct if_data_request) == 144, "if_data_request is 144 bytes");
static_assert(sizeof(struct if_list_request) == 8, "if_list_request is 8 bytes");
static_assert(sizeof(struct if_cloner_list_request) == 12, "if_cloner_list_request is 12");

/* Interface requests (group 'i'). */
constexpr u_long SIOCSIFADDR = 0x8020690c;
constexpr u_long IFIOC_GET_ADDR_OLD = 0xc020690d;
constexpr u_long IFIOC_SET_DSTADDR = 0x8020690e;
constexpr u_long IFIOC_GET_DSTADDR_OLD = 0xc020690f;
constexpr u_long SIOCSIFFLAGS = 0x80206910;
constexpr u_long IFIOC_GET_FLAGS = 0xc0206911;
constexpr u_long IFIOC_GET_BRDADDR_OLD = 0xc0206912;
constexpr u_long IFIOC_SET_BRDADDR = 0x80206913;
constexpr u_long IFIOC_LIST_OLD = 0xc0086914;
constexpr u_long IFIOC_GET_NETMASK_OLD = 0xc0206915;
constexpr u_long IFIOC_SET_NETMASK = 0x80206916;
constexpr u_long IFIOC_GET_METRIC = 0xc0206917;
constexpr u_long IFIOC_SET_METRIC = 0x80206918;
constexpr u_long IFIOC_GET_ADDR = 0xc0206921;
constexpr u_long IFIOC_GET_DSTADDR = 0xc0206922;
constexpr u_long IFIOC_GET_BRDADDR = 0xc0206923;
constexpr u_long IFIOC_LIST = 0xc0086924;
constexpr u_long IFIOC_GET_NETMASK = 0xc0206925;
constexpr u_long SIOCADDMULTI = 0x80206931;
constexpr u_long SIOCDELMULTI = 0x80206932;
constexpr u_long SIOCSIFMEDIA = 0xc0206935;
constexpr u_long SIOCGIFMEDIA = 0xc0286936;
constexpr u_long IFIOC_SET_TUNNEL = 0x80406946;
constexpr u_long IFIOC_SET_TUNNEL6 = 0x80786946;
constexpr u_long IFIOC_GET_TUNNEL_SRC = 0xc0206947;
constexpr u_long IFIOC_GET_TUNNEL_DST = 0xc0206948;
constexpr u_long IFIOC_DEL_TUNNEL = 0x80206949;
constexpr u_long IFIOC_SET_TUNNEL_L = 0x8118694a;
constexpr u_long IFIOC_GET_TUNNEL_L = 0xc118694b;
constexpr u_long IFIOC_SET_CAPS = 0x80206975;
constexpr u_long IFIOC_GET_CAPS = 0xc0206976;
constexpr u_long IFIOC_GET_LINKTYPE = 0xc0206977;
constexpr u_long IFIOC_CLONE_NAMES = 0xc00c6978;
constexpr u_long IFIOC_CLONE_DESTROY = 0x80206979;
constexpr u_long IFIOC_CLONE_CREATE = 0x8020697a;
constexpr u_long IFIOC_SET_DRIVER_SPEC = 0x801c697b;
constexpr u_long IFIOC_GET_MTU = 0xc020697e;
constexpr u_long IFIOC_SET_MTU = 0x8020697f;
constexpr u_long IFIOC_GET_DATA = 0xc0906980;
constexpr u_long IFIOC_GET_ZERO_DATA = 0xc0906981;
constexpr u_long SIOCS80211NWID = 0xc02069e6;
constexpr u_long SIOCG80211NWID = 0xc02069e7;
constexpr u_long IFIOC_80211_SET_KEY = 0x803869e8;
constexpr u_long IFIOC_80211_SET_POWER = 0x801869ea;
constexpr u_long IFIOC_80211_SET_CHANNEL = 0x801269ee;
constexpr u_long IFIOC_80211_SET_BSSID = 0x801669f0;

MALLOC_DECLARE(M_IFADDR);	/* "ifaddr" */

/* Globals of the interface layer. */
extern TailQHead<struct ifnet> ifnet;		/* every interface, in attach order */
extern struct ifnet **ifindex2ifnet;
extern struct ifaddr **ifnet_addrs;
extern int if_indexlim;
extern int if_next_index;		/* the next-index counter */
extern int if_index_wraps;		/* times it came round */
extern ListHead<if_cloner> if_cloners;
extern int if_cloners_count;
extern struct pfil_head if_pfil;
extern struct callout if_slowtimo_ch;
extern struct ifq ipintrq, ip6intrq, arpintrq;

/* Interface layer */
void ifinit(void);
void if_attach(struct ifnet *ifp);
void if_attachdomain(void);
void if_attachdomain1(struct ifnet *ifp);
void if_alloc_sadl(struct ifnet *ifp);
void if_free_sadl(struct ifnet *ifp);
void if_deactivate(struct ifnet *ifp);
void if_detach(struct ifnet *ifp);
void if_down(struct ifnet *ifp);
void if_up(struct ifnet *ifp);
void if_slowtimo(void *arg);
int ifpromisc(struct ifnet *ifp, int on);
struct ifnet *ifunit(const char *name);
struct ifaddr *ifa_ifwithaddr(const struct sockaddr *sa);
struct ifaddr *ifa_ifwithdstaddr(const struct sockaddr *sa);
struct ifaddr *ifa_ifwithnet(const struct sockaddr *sa);
struct ifaddr *ifa_ifwithladdr(const struct sockaddr *sa);
struct ifaddr *ifa_ifwithaf(int af);
struct ifaddr *ifaof_ifpforaddr(const struct sockaddr *sa, struct ifnet *ifp);
void link_rtrequest(int cmd, struct rtentry *rt, struct route_request_info *info);
void if_clone_attach(struct if_cloner *ifc);
void if_clone_detach(struct if_cloner *ifc);
int if_rt_walktree(struct radix_node *rn, void *arg);
void if_drop_queued_from(struct ifq *q, struct ifnet *ifp);

int if_nulloutput(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
void if_nullinput(struct ifnet *, struct mbuf *);
void if_nullstart(struct ifnet *);
int if_nullioctl(struct ifnet *, u_long, void *);
int if_nullinit(struct ifnet *);
void if_nullstop(struct ifnet *, int);
void if_nullwatchdog(struct ifnet *);
void if_nulldrain(struct ifnet *);

/* Address references: every pointer that keeps an address holds one. */
void ifafree(struct ifaddr *ifa);
static inline void ifa_addref(struct ifaddr *ifa) { ifa->ifa_refcnt++; }
void ifa_delref_at(struct ifaddr *ifa, const char *file, int line);
#define ifa_delref(ifa)	ifa_delref_at((ifa), __FILE__, __LINE__)

/* Interface requests and cloning */
int ifconf(u_long cmd, void *data);
struct if_cloner *if_clone_lookup(const char *name, int *unitp);
int if_clone_create(const char *name);
int if_clone_destroy(const char *name);
int if_clone_list(struct if_cloner_list_request *req);

/* Parts of the stack that come later; weak stand-ins until then. */
void in6_if_up(struct ifnet *ifp);
void nd6_setmtu(struct ifnet *ifp);

/* The protocol input handlers that drain the queues above. */
void ipintr(void);
void ip6intr(void);
void arpintr(void);

KERNEL_END

#endif

/*
 * Protocol control blocks: the per-protocol table with its list and three hashes, the
 * header shared with the IPv6 blocks, and the IPv4 block.
 */
#ifndef _NETINET_IN_PCB_H_
#define _NETINET_IN_PCB_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"

KERNEL_BEGIN

struct ifnet;
struct in6pcb;
struct ipsec_pcbpolicy;
struct proc;
struct ip_moptions;
struct mbuf;
struct pcb_table;
struct pool;
struct socket;

/* ph_state */
#define PCB_ATTACHED	0
#define PCB_BOUND	1
#define PCB_CONNECTED	2

struct pcb_header {
	ListEntry<pcb_header> ph_hash;	/* bind or connect hash, as ph_state says */
	ListEntry<pcb_header> ph_lhash;	/* port hash */
	TailQEntry<pcb_header> ph_queue; /* pt_queue */
	int		ph_af;		/* AF_INET or AF_INET6 */
	void		*ph_ppcb;	/* the transport's block */
	int		ph_state;
	struct socket	*ph_socket;
	struct pcb_table *ph_table;
	struct ipsec_pcbpolicy *ph_sp;
};

struct pcb_table {
	TailQHead<pcb_header> pt_queue;	/* newest first */
	ListHead<pcb_header> *pt_porthash;
	ListHead<pcb_header> *pt_bindhash;
	ListHead<pcb_header> *pt_connecthash;
	u_long		pt_portmask;
	u_long		pt_bindmask;
	u_long		pt_connectmask;
	uint16_t	pt_lastport;	/* host order */
	uint16_t	pt_lastlow;
};

/* inp_flags */
#define INP_RECVOPTS	0x1
#define INP_RECVRETOPTS	0x2
#define INP_RECVDSTADDR	0x4
#define INP_HDRINCL	0x8
#define INP_LOWPORT	0x20
#define INP_ANONPORT	0x40
#define INP_RECVIF	0x80
#define INP_CONTROLOPTS	(INP_RECVOPTS | INP_RECVRETOPTS | INP_RECVDSTADDR | INP_RECVIF)

struct inpcb {
	struct pcb_header inp_head;
	struct route_cache inp_route;
	uint16_t	inp_fport;	/* network order */
	uint16_t	inp_lport;	/* network order */
	int		inp_flags;
	struct ip	inp_ip;		/* header template */
	struct mbuf	*inp_options;
	struct ip_moptions *inp_moptions;
	int		inp_errormtu;	/* -1: none */
};
/* The addresses are the template's. */
#define inp_laddr	inp_ip.ip_src
#define inp_faddr	inp_ip.ip_dst

#ifndef VORLIX_HOST
static_assert(sizeof(struct pcb_header) == 48, "pcb_header layout");
static_assert(__builtin_offsetof(struct pcb_header, ph_af) == 24, "pcb_header layout");
static_assert(sizeof(struct pcb_table) == 36, "pcb_table layout");
static_assert(sizeof(struct inpcb) == 108, "inpcb layout");
static_assert(__builtin_offsetof(struct inpcb, inp_fport) == 68, "inpcb layout");
static_assert(__builtin_offsetof(struct inpcb, inp_ip) == 76, "inpcb layout");
#endif

extern struct pool inpcb_pool;		/* "inpcbpl" */
extern int in_pcbnotifymiss;

void in_pcbinit(struct pcb_table *table, int bindhashsize, int connecthashsize);
int in_pcballoc(struct socket *so, struct pcb_table *table);
int in_pcbbind(struct inpcb *inp, struct mbuf *nam, struct proc *p);
void in_pcbstate(struct inpcb *inp, int state);
/* Gives a block its local port without a bind's checks (a connection a listener made). */
void in_pcbsetlport(struct inpcb *inp, uint16_t lport);
struct inpcb *in_pcblookup_port(struct pcb_table *table, struct in_addr laddr,
    uint16_t lport, int lookup_wildcard);
struct inpcb *in_pcblookup_connect(struct pcb_table *table, struct in_addr faddr,
    uint16_t fport, struct in_addr laddr, uint16_t lport);
struct inpcb *in_pcblookup_bind(struct pcb_table *table, struct in_addr laddr,
    uint16_t lport);
int in_pcbnotify(struct pcb_table *table, struct in_addr faddr, uint16_t fport,
    struct in_addr laddr, uint16_t lport, int error, void (*notify)(struct inpcb *, int));
void in_pcbnotifyall(struct pcb_table *table, struct in_addr faddr, int error,
    void (*notify)(struct inpcb *, int));
int in_pcbconnect(struct inpcb *inp, struct mbuf *nam, struct proc *p);
void in_pcbdisconnect(struct inpcb *inp);
void in_pcbdetach(struct inpcb *inp);
struct sockaddr_in *in_selectsrc(struct sockaddr_in *sin, struct route_cache *ro, int soopts,
    struct ip_moptions *mopts, int *errorp);
void in_rtchange(struct inpcb *inp, int error);
/* The cached route is failing: reported, and dropped when a redirect made it. */
void in_losing(struct inpcb *inp);
void in_pcbpurgeif0(struct pcb_table *table, struct ifnet *ifp);
void in_pcbpurgeif(struct pcb_table *table, struct ifnet *ifp);
struct rtentry *in_pcbrtentry(struct inpcb *inp);
void in_setsockaddr(struct inpcb *inp, struct mbuf *nam);
void in_setpeeraddr(struct inpcb *inp, struct mbuf *nam);
/*
 * One block as net.*.pcblist exports it: host order unless said, zero where not filled.
 * Kernel addresses are a low word and a zero high word, and zero for callers who are not
 * the super-user.
 */
#define PCBINFO_ADDRLEN	264
struct pcbinfo {
	uint64_t	pi_pcb_addr;
	uint64_t	pi_ppcb_addr;		/* the transport's block */
	uint64_t	pi_socket_addr;
	uint32_t	pi_family;		/* the socket's domain */
	uint32_t	pi_type;
	uint32_t	pi_protocol;
	uint32_t	pi_pcb_flags;
	uint32_t	pi_socket_state;
	uint32_t	pi_pcb_state;		/* ph_state */
	int32_t		pi_tcp_state;
	uint32_t	pi_tcp_flags;
	uint64_t	pi_rcv_queued;
	uint64_t	pi_snd_queued;
	uint8_t		pi_src[PCBINFO_ADDRLEN];	/* socket address, network order inside */
	uint8_t		pi_dst[PCBINFO_ADDRLEN];	/* only when connected */
	uint64_t	pi_inode;
	uint64_t	pi_vnode;
	uint64_t	pi_conn;
	uint64_t	pi_refs;
	uint64_t	pi_nextref;
};
static_assert(sizeof(struct pcbinfo) == 640, "pcbinfo is 640 bytes");
static_assert(__builtin_offsetof(struct pcbinfo, pi_tcp_state) == 48, "pcbinfo layout");
static_assert(__builtin_offsetof(struct pcbinfo, pi_src) == 72, "pcbinfo layout");
static_assert(__builtin_offsetof(struct pcbinfo, pi_dst) == 336, "pcbinfo layout");
static_assert(__builtin_offsetof(struct pcbinfo, pi_inode) == 600, "pcbinfo layout");

/* The blocks of the table its node names, for net.inet.*.pcblist. */
struct lwp;
struct sysctlnode;
int sysctl_inpcblist(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, const int *oname, struct lwp *l,
    const struct sysctlnode *rnode);

/* IPsec's per-socket policy and the IPv6 blocks' port look-up, as IPv4 calls them. */
int ipsec_init_pcbpolicy(struct socket *so, struct ipsec_pcbpolicy **policy);
int ipsec_pcbconn(struct ipsec_pcbpolicy *policy);
int ipsec_copy_pcbpolicy(struct ipsec_pcbpolicy *old, struct ipsec_pcbpolicy *nw);
int ipsec_pcbdisconn(struct ipsec_pcbpolicy *policy);
int ipsec4_delete_pcbpolicy(struct inpcb *inp);
/* Transforms already applied to a packet (0 from the wire). */
int ipsec_getnhist(struct mbuf *m);
/* 1 when the inbound policy wants IPsec the packet did not come through; counts it. */
int ipsec4_in_reject(struct mbuf *m, struct inpcb *inp);
int ipsec4_in_reject_so(struct mbuf *m, struct socket *so);
int ipsec6_in_reject(struct mbuf *m, struct in6pcb *in6p);
/* Bytes the outbound transforms would add to the packet (dir 2: outbound). */
size_t ipsec6_hdrsiz(struct mbuf *m, int dir, struct in6pcb *in6p);
size_t ipsec4_hdrsiz(struct mbuf *m, u_int dir, struct inpcb *inp);
void key_sa_routechange(struct sockaddr *dst);
/* IP_IPSEC_POLICY: a policy request of len bytes; priv when the caller is the super-user. */
int ipsec4_set_policy(struct inpcb *inp, int optname, void *request, size_t len, int priv);
/* The IPv6 blocks' policy record, inbound check and IPV6_SECURITY_POLICY. */
int ipsec6_delete_pcbpolicy(struct in6pcb *in6p);
int ipsec6_in_reject_so(struct mbuf *m, struct socket *so);
int ipsec6_set_policy(struct in6pcb *in6p, int optname, void *request, size_t len, int priv);
struct in6pcb *in6_pcblookup_port_mapped(struct pcb_table *table, struct in_addr addr,
    uint16_t lport, int lookup_wildcard);

KERNEL_END

#endif

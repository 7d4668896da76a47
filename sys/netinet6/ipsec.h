/*
 * IPsec bookkeeping shared by the transforms and the IP layers: the statistics records
 * of both families, the tunables, and the debug-gated log.
 */
#ifndef _NETINET6_IPSEC_H_
#define _NETINET6_IPSEC_H_

#include "kern/types.h"
#include "kern/systm.h"
#include "netkey/keydb.h"

KERNEL_BEGIN

/* One layout for IPv4 (ipsecstat) and IPv6 (ipsec6stat); read whole through sysctl. */
struct ipsecstat {
	uint64_t	in_ok;			/* packet accepted by AH, ESP or IPComp */
	uint64_t	in_policy_violation;
	uint64_t	in_missing_sa;
	uint64_t	in_bad_arg;
	uint64_t	in_nomemory;
	uint64_t	in_bad_spi;
	uint64_t	in_ah_replay;
	uint64_t	in_esp_replay;
	uint64_t	in_ah_auth_ok;
	uint64_t	in_ah_auth_fail;
	uint64_t	in_esp_auth_ok;
	uint64_t	in_esp_auth_fail;
	uint64_t	in_esp_by_alg[256];	/* by encryption algorithm */
	uint64_t	in_ah_by_alg[256];	/* by authentication algorithm */
	uint64_t	in_comp_by_alg[256];	/* by compression algorithm */
	uint64_t	out_ok;
	uint64_t	out_policy_violation;
	uint64_t	out_missing_sa;
	uint64_t	out_bad_arg;
	uint64_t	out_nomemory;
	uint64_t	out_unroutable;
	uint64_t	out_esp_by_alg[256];
	uint64_t	out_ah_by_alg[256];
	uint64_t	out_comp_by_alg[256];
	uint64_t	spd_cache_lookups;
	uint64_t	spd_cache_misses;
};
static_assert(sizeof(struct ipsecstat) == 12448, "the stats node exports 12448 bytes");
static_assert(__builtin_offsetof(struct ipsecstat, in_esp_by_alg) == 96, "ipsecstat layout");
static_assert(__builtin_offsetof(struct ipsecstat, in_comp_by_alg) == 4192, "ipsecstat layout");
static_assert(__builtin_offsetof(struct ipsecstat, out_ok) == 6240, "ipsecstat layout");
static_assert(__builtin_offsetof(struct ipsecstat, out_esp_by_alg) == 6288, "ipsecstat layout");
static_assert(__builtin_offsetof(struct ipsecstat, spd_cache_lookups) == 12432, "ipsecstat layout");

extern struct ipsecstat ipsecstat;
extern struct ipsecstat ipsec6stat;

extern int ipsec_debug;		/* non-zero: the IPsec code logs its diagnostics */
extern int ip4_ah_cleartos;	/* AH covers the IPv4 TOS byte as zero */
extern int ip4_ah_offsetmask;	/* the part of the fragment word AH covers */
extern int ip4_ipsec_ecn;	/* ECN mode of IPv4 tunnel headers */
extern int ip6_ipsec_ecn;	/* ECN mode of IPv6 tunnel headers */

struct mbuf;
struct secasvar;
struct ip;
struct ip6_hdr;

/* Anti-replay window: 1 acceptable, 0 replayed or too old; the update 0 done, 1 refused. */
int ipsec_chkreplay(uint32_t seq, struct secasvar *sav);
int ipsec_updatereplay(uint32_t seq, struct secasvar *sav);

/* The packet with storage of its own, or null with the packet freed. */
struct mbuf *ipsec_copypkt(struct mbuf *m);

/* The history tag: a packet that passed IPsec input carries it. */
#define PACKET_TAG_IPSEC_HISTORY	3
int ipsec_addhist(struct mbuf *m, int proto, uint32_t spi);
int ipsec_getnhist(struct mbuf *m);
void ipsec_clearhist(struct mbuf *m);
void ipsec_delaux(struct mbuf *m);
[[noreturn]] void ipsec_gethist(struct mbuf *m, int *lenp);

/* Texts for log messages, each in a static buffer the next call overwrites. */
const char *ipsec4_logpacketstr(const struct ip *ip, uint32_t spi);
const char *ipsec6_logpacketstr(const struct ip6_hdr *ip6, uint32_t spi);
const char *ipsec_logsastr(struct secasvar *sav);

/* 1 when a decapsulated packet belongs to the SA's tunnel (by the outer header). */
int ipsec4_tunnel_validate(const struct ip *ip, u_int nxt, struct secasvar *sav);
int ipsec6_tunnel_validate(const struct ip6_hdr *ip6, u_int nxt, struct secasvar *sav);
void ipsec_dumpmbuf(struct mbuf *m);

/*
 * The generation of the policy database: every change to it and every key-timer tick
 * advances it, so a per-socket policy cache filled under an older value is stale.
 */
extern uint32_t ipsec_spdgen;
void ipsec_invalpcbcacheall(void);

/* Logs only while ipsec_debug is set: ipseclog((LOG_ERR, "fmt", ...)). */
#define ipseclog(x)	do { if (ipsec_debug) log x; } while (0)


/* The tunables of the request levels, the tunnel header and the AH handling. */
extern int ip4_esp_trans_deflev, ip4_esp_net_deflev, ip4_ah_trans_deflev, ip4_ah_net_deflev;
extern int ip6_esp_trans_deflev, ip6_esp_net_deflev, ip6_ah_trans_deflev, ip6_ah_net_deflev;
extern int ip4_ipsec_dfbit;	/* tunnel DF: 0 clear, 1 set, other: the inner packet's */

struct socket;
struct inpcb;
struct in6pcb;
struct rtentry;
struct route_cache;
struct route_cache6;
struct sockaddr;

/* The last full policy lookup of one direction of a socket. */
struct alignas(8) ipsec_pcbcache {
	struct secpolicy *cached_policy;	/* holds a reference, or null */
	struct secpolicyindex selector;
	int		hint;
	uint32_t	generation;		/* ipsec_spdgen when filled; 0 never matches */
};
#define IPSEC_PCBHINT_UNKNOWN	0
#define IPSEC_PCBHINT_MAYBE	1
#define IPSEC_PCBHINT_NO	2	/* connected and no IPsec applies */

/* The IPsec record of every IPv4 and IPv6 control block. */
struct ipsec_pcbpolicy {
	struct secpolicy *in_policy;	/* referenced, never null */
	struct secpolicy *out_policy;
	int		privileged;	/* owner was the super-user at creation */
	struct ipsec_pcbcache cache[IPSEC_DIR_MAX];	/* [0] unused */
	int		conn_flags;
};
#define IPSEC_PCBCONN_CONNECTED	0x1

/* Policy lookups: a referenced policy or null with *error set. */
struct secpolicy *ipsec4_getpolicybysock(struct mbuf *m, u_int dir, struct socket *so,
    int *error);
struct secpolicy *ipsec6_getpolicybysock(struct mbuf *m, u_int dir, struct socket *so,
    int *error);
/* flag bit 0 (forwarding): the selector leaves the ports out. */
struct secpolicy *ipsec4_getpolicybyaddr(struct mbuf *m, u_int dir, int flag, int *error);
struct secpolicy *ipsec6_getpolicybyaddr(struct mbuf *m, u_int dir, int flag, int *error);

int ipsec_init_pcbpolicy(struct socket *so, struct ipsec_pcbpolicy **policy);
int ipsec_copy_pcbpolicy(struct ipsec_pcbpolicy *old, struct ipsec_pcbpolicy *nw);
int ipsec4_delete_pcbpolicy(struct inpcb *inp);
int ipsec6_delete_pcbpolicy(struct in6pcb *in6p);
int ipsec_pcbconn(struct ipsec_pcbpolicy *pcbsp);
int ipsec_pcbdisconn(struct ipsec_pcbpolicy *pcbsp);
/* The outbound hint of a socket's record is current and says no IPsec applies. */
bool ipsec_pcb_skip_ipsec(const struct ipsec_pcbpolicy *pcbsp, int dir);

int ipsec4_set_policy(struct inpcb *inp, int optname, void *request, size_t len, int priv);
int ipsec6_set_policy(struct in6pcb *in6p, int optname, void *request, size_t len, int priv);
int ipsec4_get_policy(struct inpcb *inp, void *request, size_t len, struct mbuf **mp);
int ipsec6_get_policy(struct in6pcb *in6p, void *request, size_t len, struct mbuf **mp);

/* Selector of a packet (with ports when needport): 0 or EINVAL. */
int ipsec_setspidx(struct mbuf *m, struct secpolicyindex *spidx, int needport);

/* Inbound checks: 1 when the packet lacks the protection its policy asks for. */
int ipsec_in_reject(struct secpolicy *sp, struct mbuf *m);
int ipsec4_in_reject_so(struct mbuf *m, struct socket *so);
int ipsec6_in_reject_so(struct mbuf *m, struct socket *so);
int ipsec4_in_reject(struct mbuf *m, struct inpcb *inp);
int ipsec6_in_reject(struct mbuf *m, struct in6pcb *in6p);

/* Bytes the applicable policy adds to a packet. */
size_t ipsec_hdrsiz(struct secpolicy *sp);
size_t ipsec4_hdrsiz(struct mbuf *m, u_int dir, struct inpcb *inp);
size_t ipsec6_hdrsiz(struct mbuf *m, int dir, struct in6pcb *in6p);

/*
 * One IPsec output call: the packet, the route the caller sends on and the next hop.
 * A tunnel switches ro/dst to the SA head's route cache and sets tunneled.
 */
struct ipsec_output_state {
	struct mbuf	*m;
	struct route_cache *ro;
	const struct sockaddr *dst;
	int		tunneled;
};
struct ipsec_output_state6 {
	struct mbuf	*m;
	struct route_cache6 *ro;
	const struct sockaddr *dst;
	int		tunneled;
};
int ipsec4_output(struct ipsec_output_state *state, struct secpolicy *sp, int flags);
int ipsec6_output_trans(struct ipsec_output_state6 *state, uint8_t *nexthdrp,
    struct mbuf *mprev, struct secpolicy *sp, int flags, int *tun);
int ipsec6_output_tunnel(struct ipsec_output_state6 *state, struct secpolicy *sp, int flags);
struct mbuf *ipsec4_splithdr(struct mbuf *m);
struct mbuf *ipsec6_splithdr(struct mbuf *m);
int ipsec4_encapsulate(struct mbuf *m, struct secasvar *sav);
int ipsec6_encapsulate(struct mbuf *m, struct secasvar *sav);

/* IPComp: input consumes the packet; output keeps it (maybe unchanged) on 0. */
void ipcomp4_input(struct mbuf *m, ...);
int ipcomp6_input(struct mbuf **mp, int *offp, int proto);
int ipcomp4_output(struct mbuf *m, struct ipsecrequest *isr);
int ipcomp6_output(struct mbuf *m, uint8_t *nexthdrp, struct mbuf *md,
    struct ipsecrequest *isr);

/* sysctl net.inet.ipsec and net.inet6.ipsec6 */
#define IPSECCTL_STATS			1
#define IPSECCTL_DEF_POLICY		2
#define IPSECCTL_DEF_ESP_TRANSLEV	3
#define IPSECCTL_DEF_ESP_NETLEV		4
#define IPSECCTL_DEF_AH_TRANSLEV	5
#define IPSECCTL_DEF_AH_NETLEV		6
#define IPSECCTL_AH_CLEARTOS		8
#define IPSECCTL_AH_OFFSETMASK		9
#define IPSECCTL_DFBIT			10
#define IPSECCTL_ECN			11
#define IPSECCTL_DEBUG			12

KERNEL_END


#endif

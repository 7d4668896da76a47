/*
 * IPsec bookkeeping shared by the transforms and the IP layers: the statistics records
 * of both families, the tunables, and the debug-gated log.
 */
#ifndef _NETINET6_IPSEC_H_
#define _NETINET6_IPSEC_H_

#include "kern/types.h"
#include "kern/systm.h"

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

KERNEL_END

#endif

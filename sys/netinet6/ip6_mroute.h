/*
 * IPv6 multicast routing: the records a routing daemon exchanges with the kernel through
 * its raw ICMPv6 socket (options, counter requests, upcalls), the multicast interfaces
 * (mifs), the forwarding cache and the counters. The entry points IPv6 input, output,
 * raw sockets and the address layer call are declared in netinet6/ip6_var.h.
 */
#ifndef _NETINET6_IP6_MROUTE_H_
#define _NETINET6_IP6_MROUTE_H_

#include "kern/types.h"
#include "kern/malloc.h"
#include "netinet6/in6.h"

KERNEL_BEGIN

struct ifnet;
struct mbuf;
struct socket;

/* The daemon's socket options (level 41). */
#define MRT6_DONE	101
#define MRT6_ADD_MIF	102
#define MRT6_DEL_MIF	103
#define MRT6_ADD_MFC	104
#define MRT6_DEL_MFC	105
#define MRT6_PIM	107
#define MRT6_INIT	108

#define MAXMIFS		64
#define MIFF_REGISTER	0x01	/* the mif of PIM registers */
#define MF6C_HASHSIZE	256
#define MF6C_INCOMPLETE_PARENT	0xffff	/* a pending entry's parent */
#define MRT6_MAX_STALLED	5	/* packets held per pending entry */
#define MRT6_UPCALL_EXPIRE	6	/* expiry ticks of hz/4: 1.5 seconds */
#define MRT6_NOMIF	0xffff

/* Up to 256 mifs as eight 32-bit words; mif i is bit i % 32 of word i / 32. */
struct mif6_set {
	uint32_t	ifs_bits[8];
};
static inline bool
mif6_isset(const struct mif6_set *s, unsigned mif)
{
	return (s->ifs_bits[mif / 32] >> (mif % 32)) & 1u;
}

/* MRT6_ADD_MIF: native byte order, 6 bytes. */
struct mif6ctl {
	uint16_t	mif6c_mifi;
	uint8_t		mif6c_flags;
	uint8_t		mif6c_pad;
	uint16_t	mif6c_pifi;	/* the interface's index */
};
static_assert(sizeof(struct mif6ctl) == 6, "the add-mif record is 6 bytes");

/* MRT6_ADD_MFC and MRT6_DEL_MFC: 92 bytes. */
struct mf6cctl {
	struct sockaddr_in6 mf6cc_origin;
	struct sockaddr_in6 mf6cc_mcastgrp;
	uint16_t	mf6cc_parent;
	uint16_t	mf6cc_pad;
	struct mif6_set	mf6cc_ifset;
};
static_assert(sizeof(struct mf6cctl) == 92, "the cache record is 92 bytes");

/* The origin/group counter request (SIOCGETSGCNT_IN6): 80 bytes. */
struct sioc_sg_req6 {
	struct sockaddr_in6 src;
	struct sockaddr_in6 grp;
	uint64_t	pktcnt;
	uint64_t	bytecnt;
	uint64_t	wrong_if;
};
static_assert(sizeof(struct sioc_sg_req6) == 80, "the origin/group request is 80 bytes");
static_assert(__builtin_offsetof(struct sioc_sg_req6, pktcnt) == 56, "sioc_sg_req6 layout");

/* The mif counter request (SIOCGETMIFCNT_IN6): 40 bytes. */
struct sioc_mif_req6 {
	uint16_t	mifi;
	uint8_t		pad[6];
	uint64_t	icount;
	uint64_t	ocount;
	uint64_t	ibytes;
	uint64_t	obytes;
};
static_assert(sizeof(struct sioc_mif_req6) == 40, "the mif request is 40 bytes");

/* An upcall: the packet's IPv6 header with its first 8 bytes overwritten. */
#define MRT6MSG_NOCACHE	1
#define MRT6MSG_WRONGMIF	2
#define MRT6MSG_WHOLEPKT	3
struct mrt6msg {
	uint8_t		im6_mbz;
	uint8_t		im6_msgtype;
	uint16_t	im6_mif;
	uint32_t	im6_pad;	/* the header's bytes, left as they were */
	struct in6_addr	im6_src;
	struct in6_addr	im6_dst;
};
static_assert(sizeof(struct mrt6msg) == 40, "an upcall is 40 bytes");

/* mrt6stat: 13 counters by position (those marked spare are never counted). */
struct mrt6_stats {
	uint64_t	lookups;
	uint64_t	misses;
	uint64_t	upcalls;
	uint64_t	no_route;
	uint64_t	spare5;
	uint64_t	spare6;
	uint64_t	wrong_if;
	uint64_t	upcall_overflow;
	uint64_t	cache_cleanups;
	uint64_t	spare10;
	uint64_t	spare11;
	uint64_t	spare12;
	uint64_t	upcall_socket_full;
};
static_assert(sizeof(struct mrt6_stats) == 13 * 8, "mrt6stat is 13 counters");

struct pim6_stats {
	uint64_t	received;
	uint64_t	too_short;
	uint64_t	bad_checksum;
	uint64_t	bad_version;
	uint64_t	registers;
	uint64_t	bad_registers;
	uint64_t	registers_sent;
};
static_assert(sizeof(struct pim6_stats) == 7 * 8, "pim6stat is 7 counters");

/* A multicast interface; in use while m6_ifp is set. */
struct mrt6_mif {
	uint8_t		m6_flags;
	struct ifnet	*m6_ifp;
	uint64_t	m6_pkt_in;
	uint64_t	m6_pkt_out;
	uint64_t	m6_bytes_in;
	uint64_t	m6_bytes_out;
};

/* A packet held for a pending entry; m6s_ifp is cleared when its interface goes. */
struct mrt6_stall {
	struct mbuf	*m6s_m;
	struct ifnet	*m6s_ifp;
	struct mrt6_stall *m6s_next;
};

/* A forwarding-cache entry; pending (waiting for the daemon) while it holds packets. */
struct mrt6_cache_entry {
	struct sockaddr_in6 mf6c_origin;
	struct sockaddr_in6 mf6c_mcastgrp;
	uint16_t	mf6c_parent;
	struct mif6_set	mf6c_ifset;
	uint64_t	mf6c_pkt_cnt;
	uint64_t	mf6c_byte_cnt;
	uint64_t	mf6c_wrong_if;
	int		mf6c_expire;
	struct mrt6_stall *mf6c_stall;
	struct mrt6_cache_entry *mf6c_next;
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct mrt6_mif) == 40, "a mif is 40 bytes");
static_assert(sizeof(struct mrt6_stall) == 12, "a stalled packet is 12 bytes");
static_assert(__builtin_offsetof(struct mrt6_cache_entry, mf6c_pkt_cnt) == 96,
    "mrt6_cache_entry layout");
static_assert(sizeof(struct mrt6_cache_entry) == 136, "a cache entry is 136 bytes");
#endif

/* The PIM header (4 bytes) and the register message's flag word behind it. */
struct pim6_hdr {
	uint8_t		pim_vt;		/* version (high 4 bits), type (low 4) */
	uint8_t		pim_reserved;
	uint16_t	pim_cksum;
};
#define PIM6_VERSION		2
#define PIM6_REGISTER		1
#define PIM6_NULL_REGISTER	0x40000000u	/* host order */
#define PIM6_MINLEN		8	/* header and register word */
#define PIM6_REG_MINLEN		(PIM6_MINLEN + 40)

extern struct socket *ip6_mrouter;
extern int ip6_mrouter_ver;
extern const int ip6_mrtproto;
extern struct mrt6_stats mrt6stat;
extern struct pim6_stats pim6stat;
extern struct mrt6_mif mif6table[MAXMIFS];
extern struct mrt6_cache_entry *mf6ctable[MF6C_HASHSIZE];
/* Per chain, the pending entries whose expiry runs (an int: a chain may hold hundreds). */
extern int n6expire[MF6C_HASHSIZE];
extern struct ifnet multicast_register_if;
MALLOC_DECLARE(M_MRTABLE);	/* "mrt" */

/* The chain of (origin, group). */
unsigned mf6c_hash(const struct in6_addr *origin, const struct in6_addr *group);
/* Forwards the packet that came over ifp (null: sent by this host) by the entry. */
int mrt6_forward_entry(struct mbuf *m, struct ifnet *ifp, struct mrt6_cache_entry *rt);
/* The input of protocol 103; returns 257. */
int pim6_input(struct mbuf **mp, int *offp, int proto);
/* Every hz/4: pending entries the daemon left unanswered for 1.5 s go with their packets. */
void mrt6_expire_upcalls(void *arg);

KERNEL_END

#endif

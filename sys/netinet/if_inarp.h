/*
 * Address resolution for IPv4 on broadcast links: the entries ARP keeps on the routing
 * table's host routes, its counters and tunables, the family-28 domain, and the
 * reverse-ARP client. docs/network.md describes both.
 */
#ifndef _NETINET_IF_INARP_H_
#define _NETINET_IF_INARP_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/callout.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "netinet/in.h"

KERNEL_BEGIN

struct domain;
struct mbuf;
struct route_request_info;
struct rtentry;

/* The ARP data of one entry; the rest of its state lives in the route. */
struct llinfo_arp {
	ListEntry<llinfo_arp> la_list;	/* in llinfo_arp */
	struct rtentry	*la_rt;		/* the host route owning it */
	struct mbuf	*la_hold;	/* the last packet waiting for resolution */
	long		la_asked;	/* requests since last resolved or declared down */
};

/* The routing key of an ARP look-up: a published entry carries SIN_PROXY in sin_other. */
struct sockaddr_inarp {
	uint8_t		sin_len;	/* 16 */
	uint8_t		sin_family;	/* AF_INET */
	uint16_t	sin_port;
	struct in_addr	sin_addr;
	struct in_addr	sin_srcaddr;
	uint16_t	sin_tos;
	uint16_t	sin_other;	/* host order */
};
static_assert(sizeof(struct sockaddr_inarp) == 16, "the ARP key is 16 bytes");
#define SIN_PROXY	1

struct arpstat {
	uint64_t	sent_total;
	uint64_t	sent_replies;
	uint64_t	sent_requests;
	uint64_t	rcv_total;
	uint64_t	rcv_requests;
	uint64_t	rcv_replies;
	uint64_t	rcv_multicast;	/* received as link broadcast or multicast */
	uint64_t	rcv_bad_protocol;
	uint64_t	rcv_bad_length;
	uint64_t	rcv_zero_target;
	uint64_t	rcv_zero_source;
	uint64_t	rcv_no_interface;
	uint64_t	rcv_local_sender;	/* our own packets */
	uint64_t	rcv_broadcast_sender;
	uint64_t	rcv_duplicate_address;
	uint64_t	rcv_overwrite_static;
	uint64_t	rcv_overwrite_other_if;
	uint64_t	rcv_overwritten;
	uint64_t	rcv_length_changed;
	uint64_t	deferred_total;	/* packets held */
	uint64_t	deferred_sent;
	uint64_t	deferred_dropped;
	uint64_t	alloc_failures;
};
static_assert(sizeof(struct arpstat) == 23 * 8, "23 counters");
extern struct arpstat arpstat;

/* Tunables (seconds; net.inet.arp) and fixed settings. */
extern int arpt_prune;		/* timer period, 300 */
extern int arpt_keep;		/* lifetime of a resolved entry, 1200 */
extern int arpt_down;		/* an unanswered neighbour stays rejected, 20 */
extern int arpt_refresh;	/* entries in use expiring sooner are refreshed, 300 */
extern int arp_maxtries;	/* 5 */
extern int useloopback;		/* 1: own addresses through lo0 */

/* Every entry (the list shares the record's name: code names the record through
 * llinfo_arp_rec); counts of those existing and ever made; the timer. */
using llinfo_arp_rec = struct llinfo_arp;
extern ListHead<llinfo_arp_rec> llinfo_arp;
extern int arp_inuse, arp_allocated;
extern int arpinit_done;
extern struct callout arptimer_ch;
extern int arp_lock_count;
extern struct domain arpdomain;

/* Entry points (arpresolve, arp_ifinit and revarpinput are in net/if_ether.h). */
void arp_rtrequest(int req, struct rtentry *rt, struct route_request_info *info);
void arp_drain(void);
int arpioctl(u_long cmd, void *data);
void arp_packet_input(struct mbuf *m);
void arp_send_request(struct ifnet *ifp, const struct in_addr *sip,
    const struct in_addr *tip, const uint8_t *enaddr);
struct llinfo_arp *arplookup(struct mbuf *m, const struct in_addr *addr, int create,
    int proxy);
void arptfree(struct llinfo_arp *la);
void arp_age_timer(void *arg);
const char *arp_lladdr_string(const uint8_t *addr, int len);

/* The ARP lock: a count taken at splnet; a plain try fails while it is held. */
bool arp_lock_try(bool recurse);
void arp_unlock(void);

/* The reverse-ARP client: one exchange at a time. */
extern int rarp_in_progress;
extern struct ifnet *rarp_interface;
extern int rarp_answered;
extern struct in_addr rarp_my_address;		/* also the channel the waiter sleeps on */
extern struct in_addr rarp_server_address;
void in_revarpinput(struct mbuf *m);
void revarprequest(struct ifnet *ifp);
int revarpwhoarewe(struct ifnet *ifp, struct in_addr *server, struct in_addr *me);

KERNEL_END

#endif

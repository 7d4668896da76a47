/*
 * IGMP's state: the per-interface querier records, the membership states and timers in
 * fast-timer ticks, the statistics, and the entry points.
 */
#ifndef _NETINET_IGMP_VAR_H_
#define _NETINET_IGMP_VAR_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "netinet/in.h"

KERNEL_BEGIN

struct ifnet;
struct in_multi;
struct mbuf;
struct pool;

struct igmpstat {
	uint64_t	received;
	uint64_t	too_short;
	uint64_t	bad_checksum;
	uint64_t	queries;
	uint64_t	bad_queries;
	uint64_t	reports;
	uint64_t	bad_reports;
	uint64_t	our_reports;	/* reports for a group this host is a member of */
	uint64_t	reports_sent;	/* leaves included */
};
static_assert(sizeof(struct igmpstat) == 72, "igmpstat is 9 counters");

/* Whether a version-1 querier was heard on an interface. */
struct igmp_querier {
	ListEntry<igmp_querier> iq_link;
	struct ifnet	*iq_ifp;
	int		iq_version;	/* 1 or 2 */
	int		iq_age;		/* slow ticks since the last version-1 query */
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct igmp_querier) == 20, "igmp_querier layout");
#endif

#define IGMP_v1_ROUTER		1
#define IGMP_v2_ROUTER		2

/* inm_state */
#define IGMP_DELAYING_MEMBER	1	/* a report is pending */
#define IGMP_IDLE_MEMBER	2
#define IGMP_LAZY_MEMBER	3	/* another member reported */
#define IGMP_SLEEPING_MEMBER	4	/* another member reported: no leave */
#define IGMP_AWAKENING_MEMBER	5	/* queried while sleeping */

/* Reports are delayed by 1..50 fast ticks (up to 10 s); a version-1 querier ages out at 540. */
#define IGMP_MAX_HOST_REPORT_DELAY	50
#define IGMP_AGE_THRESHOLD		540

extern struct igmpstat igmpstat;
extern struct pool igmp_rti_pool;	/* "igmppl" */
extern ListHead<igmp_querier> igmp_queriers;
extern int igmp_timers_are_running;

/* igmp_input(m, iphlen, proto): consumes m. */
void igmp_input(struct mbuf *m, ...);
int igmp_joingroup(struct in_multi *inm);
void igmp_leavegroup(struct in_multi *inm);
void igmp_fasttimo(void);
void igmp_slowtimo(void);
void igmp_purgeif(struct ifnet *ifp);
void igmp_sendpkt(struct in_multi *inm, int type);

KERNEL_END

#endif

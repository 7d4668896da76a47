/*
 * Multicast listener discovery: the reports, done messages and query answers this node
 * sends for its group memberships (in6_multi). mld6_start_listening and
 * mld6_stop_listening are declared with the other hooks in netinet6/ip6_var.h.
 */
#ifndef _NETINET6_MLD6_VAR_H_
#define _NETINET6_MLD6_VAR_H_

#include "kern/types.h"

KERNEL_BEGIN

struct in6_addr;
struct in6_multi;
struct mbuf;

/* A membership's timer counts fast-timer ticks of 200 ms; 0: no report pending. */
#define MLD_TIMER_TICK_MS	200
/* An unsolicited report is repeated after 1 to this many ticks (up to 10 s). */
#define MLD_UNSOLICITED_TICKS	50

/* in6m_mld_state: whether this node sent the last report for the group. */
#define MLD_OTHERLISTENER	0
#define MLD_IREPORTEDLAST	1

/* From icmp6_init. */
void mld6_init(void);
/* A query or report of at least 24 bytes at offset off; consumes the chain. */
void mld6_input(struct mbuf *m, int off);
/* Five times a second, from the ICMPv6 fast timer. */
void mld6_fasttimeo(void);
/* One report or done message for the membership, to dst or else to the group. */
void mld6_send(struct in6_multi *in6m, int type, const struct in6_addr *dst);

KERNEL_END

#endif

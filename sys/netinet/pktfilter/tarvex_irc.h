/*
 * The IRC proxy of address translation: a DCC request an inside client sends in a PRIVMSG
 * is rewritten to the address NAT shows, and the announced port opened.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_IRC_H_
#define _NETINET_PKTFILTER_TARVEX_IRC_H_

#include "netinet/pktfilter/tarvex_proxy.h"

KERNEL_BEGIN

/* What the last recognition found; pointers into the text it was handed. */
struct irc_request {
	int32_t		irc_len;	/* from the message start through its 0x01 CR LF */
	const char	*irc_snick;	/* the prefix's nick, none without prefix */
	const char	*irc_dest;	/* the PRIVMSG target */
	const char	*irc_type;	/* the DCC type word */
	const char	*irc_arg;	/* the DCC argument */
	const char	*irc_addr;	/* the address's first digit */
	uint32_t	irc_ipnum;	/* the announced address, host order */
	uint16_t	irc_port;
};

constexpr int IRC_BUFSZ = 96;

extern int irc_proxy_init;
extern struct fr_rule irc_proxy_rule;
extern const char *const ippr_irc_dcctypes[5];

int ippr_irc_init(void);
void ippr_irc_fini(void);
int ippr_irc_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_irc_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
/* 1 when text (length bytes) starts with a complete DCC request, recorded in req; else 0. */
int ippr_irc_complete(struct irc_request *req, const char *text, int length);
/* The length change of the packet's payload. */
int ippr_irc_send(struct fr_pktinfo *pi, struct nat_session *nat);

KERNEL_END

#endif

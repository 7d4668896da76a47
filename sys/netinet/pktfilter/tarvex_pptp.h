/*
 * The PPTP proxy of address translation: follows the control connection's messages and,
 * once a call is set up, opens a NAT session and a state entry for the call's GRE traffic.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_PPTP_H_
#define _NETINET_PKTFILTER_TARVEX_PPTP_H_

#include "netinet/pktfilter/tarvex_proxy.h"

KERNEL_BEGIN

constexpr int PPTP_MAXMSG = 512;
constexpr int PPTP_HDRLEN = 8;
constexpr uint32_t PPTP_COOKIE = 0x1a2b3c4d;

struct pptp_stream {
	uint32_t	pts_msgstart;	/* where the next message begins */
	uint32_t	pts_next;	/* the next byte expected */
	int32_t		pts_state;	/* the last control message taken from this side */
	int32_t		pts_hdrdone;
	int32_t		pts_len;	/* of the message being collected */
	int32_t		pts_got;	/* bytes of it collected */
	int32_t		pts_skip;	/* bytes of an over-long message still to pass over */
	char		*pts_wr;
	char		pts_buf[PPTP_MAXMSG];
};

struct pptp_session_data {
	/* Apart from this record: the GRE session made under it may outlive the proxy. */
	struct nat_rule	*pptp_rule;
	struct nat_session *pptp_nat;
	struct ipstate	*pptp_state;
	uint16_t	pptp_call[2];	/* as on the wire: the peer's call id, the reply's call id */
	int32_t		pptp_off;	/* a message too short for its own header: no longer followed */
	struct pptp_stream pptp_side[2];	/* [0] client to server, [1] server to client */
};

extern int ippr_pptp_gretimeout, ippr_pptp_debug, pptp_proxy_init;
extern struct fr_rule pptp_proxy_rule;

int ippr_pptp_init(void);
void ippr_pptp_fini(void);
int ippr_pptp_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
void ippr_pptp_del(struct ap_session *aps);
int ippr_pptp_inout(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_pptp_nextmessage(struct fr_pktinfo *pi, struct nat_session *nat,
    struct pptp_session_data *pptp, int side);
int ippr_pptp_message(struct fr_pktinfo *pi, struct nat_session *nat,
    struct pptp_session_data *pptp, int side);
int ippr_pptp_mctl(struct fr_pktinfo *pi, struct nat_session *nat, struct pptp_session_data *pptp,
    int side);
void ippr_pptp_donatstate(struct fr_pktinfo *pi, struct nat_session *nat,
    struct pptp_session_data *pptp);

KERNEL_END

#endif

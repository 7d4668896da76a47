/*
 * The RPC binding proxy of address translation: a redirect publishing an inside host's
 * binder; the calls through it and their replies decoded, the universal addresses in them
 * rewritten, and the services a reply names opened to the client.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_RPCB_H_
#define _NETINET_PKTFILTER_TARVEX_RPCB_H_

#include "netinet/pktfilter/tarvex_proxy.h"

KERNEL_BEGIN

constexpr int RPCB_MAXMSG = 888;
constexpr int RPCB_MAXREQS = 32;
constexpr int RPCB_MAXLIST = 3;

#define RPCB_GETPORT		0
#define RPCB_GETADDR		1
#define RPCB_GETADDRLIST	2

struct rpcb_request {
	struct rpcb_request *rq_next, *rq_prev;
	uint32_t	rq_xid;
	int32_t		rq_kind;
	int32_t		rq_ref;
	int32_t		rq_proto;
};

struct rpcb_session {
	struct rpcb_request *rs_list;	/* newest first */
};

/* A universal address found in a message: where its length word lies, what it says. */
struct rpcb_uaddr {
	int		ua_pos;		/* of the length word */
	int		ua_len;		/* of the text */
	uint8_t		ua_addr[4];
	uint8_t		ua_port[2];
};

struct rpcb_listent {
	struct rpcb_uaddr le_addr;
	int		le_proto;	/* of its protocol netid */
	int		le_rest;	/* the entry's netid length word */
	int		le_end;		/* just past its "more entries" word */
};

struct rpcb_message {
	char		rm_buf[RPCB_MAXMSG];
	int		rm_len;
	int		rm_vers, rm_proc;
	int		rm_proto;
	struct rpcb_uaddr rm_addr;
	int		rm_nlist;
	struct rpcb_listent rm_list[RPCB_MAXLIST];
};

extern int rpcb_proxy_init;
extern int32_t rpcb_request_count;
extern struct fr_rule rpcb_proxy_rule;

int ippr_rpcb_init(void);
void ippr_rpcb_fini(void);
int ippr_rpcb_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
void ippr_rpcb_del(struct ap_session *aps);
int ippr_rpcb_in(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_rpcb_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_rpcb_req(struct fr_pktinfo *pi, struct nat_session *nat, struct rpcb_session *rs,
    struct rpcb_message *rm);
int ippr_rpcb_decoderep(struct fr_pktinfo *pi, struct nat_session *nat, struct rpcb_session *rs,
    struct rpcb_message *rm, struct rpcb_request **rqp);
int rpcb_open_service(struct fr_pktinfo *pi, struct nat_session *nat, int proto, uint16_t port);

KERNEL_END

#endif

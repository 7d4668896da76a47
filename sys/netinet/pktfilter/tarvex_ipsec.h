/*
 * The IKE proxy of address translation: the NAT session of an inside host's IKE exchange
 * comes with an ESP session and state entry to the same peer through the same outside
 * address, and inbound IKE finds its session by the exchange's cookies.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_IPSEC_H_
#define _NETINET_PKTFILTER_TARVEX_IPSEC_H_

#include "netinet/pktfilter/tarvex_proxy.h"

KERNEL_BEGIN

struct ipsec_session_data {
	uint8_t		ipsc_icookie[8];
	uint8_t		ipsc_rcookie[8];
	int32_t		ipsc_rckset;	/* the responder cookie is known */
	/* Apart from this record: the ESP session made under it may outlive the proxy. */
	struct nat_rule	*ipsc_rule;
	struct nat_session *ipsc_nat;
	struct ipstate	*ipsc_state;
};

extern int ipsec_proxy_ttl, ipsec_proxy_init;
extern struct fr_rule ipsec_proxy_rule;
extern struct fr_timeoutqueue *ipsec_nat_queue, *ipsec_state_queue;

int ippr_ipsec_init(void);
void ippr_ipsec_fini(void);
int ippr_ipsec_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
void ippr_ipsec_del(struct ap_session *aps);
int ippr_ipsec_inout(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_ipsec_match(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);

KERNEL_END

#endif

/*
 * The H.323 proxies of address translation: "h323" on the call-signalling connection adds
 * a NAT rule for the H.245 address the peer names; "h245" on that connection opens the
 * media channels the inside host names and rewrites their address where it lies.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_H323_H_
#define _NETINET_PKTFILTER_TARVEX_H323_H_

#include "netinet/pktfilter/tarvex_proxy.h"

KERNEL_BEGIN

/* The most rules one call-signalling session adds. */
constexpr int H323_MAXRULES = 16;

extern int h323_proxy_init;

int ippr_h323_init(void);
void ippr_h323_fini(void);
int ippr_h323_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
void ippr_h323_del(struct ap_session *aps);
int ippr_h323_in(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_h245_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_h245_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
/*
 * The first place in data (len bytes) where the address (network order) is followed by a
 * port: 0 with *off and *port (host order) set, -1 when there is none (*port 0).
 */
int h323_find_address(uint32_t addr, const char *data, int len, int *off, uint16_t *port);

KERNEL_END

#endif

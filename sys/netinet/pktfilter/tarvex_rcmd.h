/*
 * Two small proxies of address translation: the remote-command protocols' back connection
 * (the client names a port in its first data, the server connects back to it) and the
 * addresses a NetBIOS datagram carries in its own header.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_RCMD_H_
#define _NETINET_PKTFILTER_TARVEX_RCMD_H_

#include "netinet/pktfilter/tarvex_proxy.h"

KERNEL_BEGIN

extern int rcmd_proxy_init, netbios_proxy_init;
extern struct fr_rule rcmd_proxy_rule;

int ippr_rcmd_init(void);
void ippr_rcmd_fini(void);
int ippr_rcmd_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_rcmd_in(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_rcmd_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_rcmd_portmsg(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
/* The leading decimal digits of text as an unsigned 16-bit number; 0 when there are none. */
uint16_t qzt_rcmd_atoi(const char *text);

int ippr_netbios_init(void);
void ippr_netbios_fini(void);
int ippr_netbios_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);

KERNEL_END

#endif

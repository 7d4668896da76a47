/*
 * The RealAudio proxy of address translation: the UDP ports a client and its server name
 * on their control connection, opened so the server's UDP data reaches the client.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_RAUDIO_H_
#define _NETINET_PKTFILTER_TARVEX_RAUDIO_H_

#include "netinet/pktfilter/tarvex_proxy.h"

KERNEL_BEGIN

#define RA_ID_END	0
#define RA_ID_UDP	1
#define RA_ID_ROBUST	7

#define RAP_M_UDP	0x1
#define RAP_M_ROBUST	0x2
#define RAP_M_TCP	0x4

constexpr int RA_SRVREPLY = 19;

struct raudio_state {
	int32_t		rap_seenpna;
	int32_t		rap_seenver;
	int32_t		rap_version;
	int32_t		rap_eos;	/* the option with id 0 was read */
	int32_t		rap_gotid;
	int32_t		rap_gotlen;
	int32_t		rap_mode;
	int32_t		rap_sdone;
	uint16_t	rap_plport;	/* the client's UDP data port */
	uint16_t	rap_prport;	/* the client's UDP resend port */
	uint16_t	rap_srport;	/* the server's UDP port */
	char		rap_svr[RA_SRVREPLY];
	uint32_t	rap_sbf;	/* bit i: byte i of the reply stored */
	uint32_t	rap_sseq;	/* the server segment the reply began in; 0 not yet */
};

extern int raudio_proxy_init;
extern struct fr_rule raudio_proxy_rule;

int ippr_raudio_init(void);
void ippr_raudio_fini(void);
int ippr_raudio_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_raudio_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_raudio_in(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);

KERNEL_END

#endif

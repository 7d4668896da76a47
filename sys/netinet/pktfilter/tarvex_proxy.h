/*
 * The application-proxy framework of address translation: proxies named by NAT rules, the
 * proxy session of each proxied NAT session, the per-packet call into the proxy with the
 * sequence-number and checksum repair after a length change, and proxy control.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_PROXY_H_
#define _NETINET_PKTFILTER_TARVEX_PROXY_H_

#include "netinet/pktfilter/tarvex_nat.h"

struct ip;

KERNEL_BEGIN

#define AP_DELETED	0x1

/* A handler's result: action in the upper 16 bits, signed length change in the lower. */
#define AP_ACT_PASS	0
#define AP_ACT_DROP	0x10000
#define AP_ACT_DETACH	0x20000

struct proxy_ctl_record;

struct ap_proxy {
	struct ap_proxy	*apr_next;
	char		apr_label[16];
	uint8_t		apr_p;
	int32_t		apr_ref;
	uint32_t	apr_flags;
	int		(*apr_init)(void);
	void		(*apr_fini)(void);
	int		(*apr_new)(struct fr_pktinfo *, struct ap_session *, struct nat_session *);
	void		(*apr_del)(struct ap_session *);
	int		(*apr_inpkt)(struct fr_pktinfo *, struct ap_session *, struct nat_session *);
	int		(*apr_outpkt)(struct fr_pktinfo *, struct ap_session *, struct nat_session *);
	int		(*apr_match)(struct fr_pktinfo *, struct ap_session *, struct nat_session *);
	int		(*apr_ctl)(struct ap_proxy *, struct proxy_ctl_record *);
};

/* The control record as user space passes it: 36 bytes, the data address 32 bits. */
constexpr size_t PROXY_CTL_RECLEN = 36;
/* The most a control record may hand its proxy. */
constexpr uint32_t PROXY_CTL_MAXDATA = 65536;
/* The kernel's form: the data area is a kernel buffer by the time a proxy sees it. */
struct proxy_ctl_record {
	char		apc_label[16];
	uint8_t		apc_p;
	uint32_t	apc_arg;
	uint32_t	apc_cmd;
	void		*apc_data;
	uint32_t	apc_dsize;
};

extern int qzt_proxy_debug;
/* The compiled-in proxies, ended by a row of protocol 0. */
extern struct ap_proxy ap_proxies[];
/* Proxies registered at run time, newest first. */
extern struct ap_proxy *ap_proxylist;

int appr_init(void);
void appr_unload(void);
int appr_add(struct ap_proxy *apr);
int appr_del(struct ap_proxy *apr);
int appr_ctl(struct proxy_ctl_record *ctl);
int appr_fixseqack(struct fr_pktinfo *pi, struct ip *ip, struct ap_session *aps, int inc);
/*
 * Whether a length change of inc on the packet's own stream keeps that stream's cumulative
 * offset representable in the session's 16-bit offsets; a proxy makes no rewrite otherwise.
 */
bool appr_canadjust(const struct fr_pktinfo *pi, const struct ap_session *aps, int inc);
/*
 * A proxy's private NAT rule, allocated apart from its session data and counted as a rule,
 * with the proxy's own use of 1 (none when memory is short). Releasing drops that use; the
 * last NAT session made under the rule then frees it.
 */
struct nat_rule *appr_private_rule(void);
void appr_private_rule_release(struct nat_rule *np);

KERNEL_END

#endif

// The remote-command proxy: the port the client announces in its first data segment gets a
// NAT session and a state entry, so the server's connection back to it reaches the client.
// The payload is never changed.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/pktfilter/tarvex_ftp.h"
#include "netinet/pktfilter/tarvex_rcmd.h"

KERNEL_BEGIN

int rcmd_proxy_init;
struct fr_rule rcmd_proxy_rule;

namespace {

constexpr int kOutbound = 1;	/* a map session: the client is inside */

}  // namespace

int
ippr_rcmd_init(void)
{
	memset(&rcmd_proxy_rule, 0, sizeof(rcmd_proxy_rule));
	rcmd_proxy_rule.rl_refcnt = 1;
	rcmd_proxy_rule.rl_flags = FR_INQUE | FR_PASS | FR_QUICK | FR_KEEPSTATE;
	rcmd_proxy_init = 1;
	return 0;
}

void
ippr_rcmd_fini(void)
{
	rcmd_proxy_init = 0;
}

int
ippr_rcmd_new(struct fr_pktinfo *, struct ap_session *aps, struct nat_session *)
{
	auto *seq = static_cast<uint32_t *>(malloc(sizeof(uint32_t), M_TEMP, M_NOSLEEP));
	if (seq == nullptr)
		return -1;
	*seq = 0;
	aps->aps_data = seq;
	aps->aps_psiz = sizeof(uint32_t);
	return 0;
}

uint16_t
qzt_rcmd_atoi(const char *text)
{
	uint16_t v = 0;
	for (const char *s = text; *s >= '0' && *s <= '9'; s++)
		v = (uint16_t)(v * 10 + (uint16_t)(*s - '0'));
	return v;
}

int
ippr_rcmd_portmsg(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	auto *expect = static_cast<uint32_t *>(aps->aps_data);
	if (expect == nullptr || pi->pk_dp == nullptr)
		return 0;
	auto *tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
	if ((tcp->th_flags & TH_SYN) != 0) {
		*expect = htonl(ntohl(tcp->th_seq) + 1);
		return 0;
	}
	/* Only the first data segment carries the announcement. */
	if (*expect != 0 && tcp->th_seq != *expect)
		return 0;
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	const int off = pi->pk_ipoff + (int)(pi->pk_dp - pi->pk_ip) + (tcp->th_offx2 >> 4) * 4;
	/* What trails the datagram in the chain is not payload. */
	int end = mbufchainlen(pi->pk_m);
	if (end > pi->pk_ipoff + ip->ip_len)
		end = pi->pk_ipoff + ip->ip_len;
	const int len = end - off;
	if (len <= 0)
		return 0;
	char text[8];
	memset(text, 0, sizeof(text));
	m_copydata(pi->pk_m, off, len < 8 ? len : 8, text);
	text[7] = '\0';
	const uint16_t port = qzt_rcmd_atoi(text);
	if (port == 0)
		return 0;
	const bool outbound = nat->nat_dir == kOutbound;
	const uint32_t src = outbound ? nat->nat_inip[0] : nat->nat_oip[0];
	ippr_open_conn(pi, nat, &rcmd_proxy_rule, false, port, 0, 0, src, ip->ip_dst.s_addr,
	    IPN_TCP | NAT_SEARCH, IPN_TCP | SI_W_DPORT, SI_W_DPORT);
	return 0;
}

int
ippr_rcmd_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	if (nat->nat_dir == kOutbound)
		(void)ippr_rcmd_portmsg(pi, aps, nat);
	return 0;
}

int
ippr_rcmd_in(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	if (nat->nat_dir == 0)
		(void)ippr_rcmd_portmsg(pi, aps, nat);
	return 0;
}

KERNEL_END

// The H.323 proxies: the messages are not decoded, only searched for an address followed
// by a port. "h323" adds a rule putting "h245" on the connection to the peer's H.245
// port; "h245" opens an outbound UDP session for each media port of the inside host and
// writes the translated address and port over the six bytes. Lengths never change.
#include "kern/systm.h"
#include "kern/filio.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/udp.h"
#include "netinet/pktfilter/tarvex_h323.h"

KERNEL_BEGIN

int h323_proxy_init;

namespace {

/* The TCP payload in the (contiguous) first buffer, bounded by the header's length. */
char *
payload(struct fr_pktinfo *pi, int *len)
{
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	auto *tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
	const int thoff = (tcp->th_offx2 >> 4) * 4;
	int n = pi->pk_dlen - thoff;
	const int iplen = (int)ip->ip_len - (ip->ip_hl << 2) - thoff;
	if (iplen < n)
		n = iplen;
	*len = n;
	return pi->pk_dp + thoff;
}

}  // namespace

int
ippr_h323_init(void)
{
	h323_proxy_init = 1;
	return 0;
}

void
ippr_h323_fini(void)
{
	h323_proxy_init = 0;
}

int
h323_find_address(uint32_t addr, const char *data, int len, int *off, uint16_t *port)
{
	*port = 0;
	*off = 0;
	if (len < 6)
		return -1;
	const uint32_t want = ntohl(addr);
	const auto *p = reinterpret_cast<const uint8_t *>(data);
	for (int i = 0; i <= len - 6; i++) {
		const uint32_t a = (uint32_t)p[i] << 24 | (uint32_t)p[i + 1] << 16 | (uint32_t)p[i + 2] << 8 | p[i + 3];
		if (a == want) {
			*off = i;
			*port = (uint16_t)(p[i + 4] << 8 | p[i + 5]);
			return 0;
		}
	}
	*off = len;
	return -1;
}

int
ippr_h323_new(struct fr_pktinfo *, struct ap_session *aps, struct nat_session *)
{
	aps->aps_data = nullptr;
	aps->aps_psiz = 0;
	return 0;
}

int
ippr_h323_in(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	if (pi->pk_dp == nullptr || nat->nat_ptr == nullptr)
		return 0;
	int len, off;
	uint16_t port;
	const char *data = payload(pi, &len);
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	if (h323_find_address(ip->ip_src.s_addr, data, len, &off, &port) != 0)
		return 0;
	auto *old = static_cast<struct nat_rule *>(aps->aps_data);
	const int n = aps->aps_psiz / (int)sizeof(struct nat_rule);
	/* A peer may name its address in every message: one rule per port, and a bound. */
	for (int i = 0; i < n; i++)
		if (old[i].in_tuc.tc_dport.pc_p1 == htons(port))
			return 0;
	if (n >= H323_MAXRULES)
		return 0;
	auto *arr = static_cast<struct nat_rule *>(
	    malloc((size_t)(n + 1) * sizeof(struct nat_rule), M_TEMP, M_NOSLEEP));
	if (arr == nullptr)
		return -1;
	struct nat_rule *np = &arr[n];
	memcpy(np, nat->nat_ptr, sizeof(*np));
	memset(np->in_plabel, 0, sizeof(np->in_plabel));
	strlcpy(np->in_plabel, "h245", sizeof(np->in_plabel));
	np->in_in[0] = nat->nat_inip[0];
	np->in_inmsk[0] = 0xffffffffu;
	np->in_tuc.tc_dport.pc_p1 = htons(port);
	if (fr_nat_ioctl(reinterpret_cast<caddr_t>(np), SIOCADNAT, (int)(NAT_KERNEL_CALLER | FWRITE)) != 0) {
		free(arr, M_TEMP);
		return -1;
	}
	if (n > 0)
		memcpy(arr, old, (size_t)n * sizeof(struct nat_rule));
	if (old != nullptr)
		free(old, M_TEMP);
	aps->aps_data = arr;
	aps->aps_psiz += (int)sizeof(struct nat_rule);
	return 0;
}

void
ippr_h323_del(struct ap_session *aps)
{
	auto *arr = static_cast<struct nat_rule *>(aps->aps_data);
	if (arr == nullptr)
		return;
	const int n = aps->aps_psiz / (int)sizeof(struct nat_rule);
	for (int i = 0; i < n; i++)
		(void)fr_nat_ioctl(reinterpret_cast<caddr_t>(&arr[i]), SIOCRMNAT,
		    (int)(NAT_KERNEL_CALLER | NAT_LOCKHELD | FWRITE));
	free(arr, M_TEMP);
	aps->aps_data = nullptr;
	aps->aps_psiz = 0;
}

int
ippr_h245_new(struct fr_pktinfo *, struct ap_session *aps, struct nat_session *)
{
	aps->aps_data = nullptr;
	aps->aps_psiz = 0;
	return 0;
}

int
ippr_h245_out(struct fr_pktinfo *pi, struct ap_session *, struct nat_session *nat)
{
	if (pi->pk_dp == nullptr || nat->nat_ptr == nullptr)
		return 0;
	int len, off;
	uint16_t port;
	char *data = payload(pi, &len);
	if (h323_find_address(nat->nat_inip[0], data, len, &off, &port) != 0)
		return 0;
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	struct udphdr udp;
	memset(&udp, 0, sizeof(udp));
	udp.uh_sport = htons(port);
	struct fr_pktinfo fi = *pi;
	fi.pk_proto = IPPROTO_UDP;
	fi.pk_flags = (fi.pk_flags & ~PK_TCPUDP) | PK_LOOKUPONLY;
	fi.pk_data[0] = port;
	fi.pk_data[1] = 0;
	fi.pk_dp = reinterpret_cast<char *>(&udp);
	fi.pk_dlen = sizeof(udp);
	fi.pk_nat = nullptr;
	fi.pk_state = nullptr;
	/* The description keeps the inside address; the header already has the outside one. */
	struct nat_session *m = nat_outlookup(&fi, IPN_UDP | NAT_SEARCH, IPPROTO_UDP, fi.pk_src[0],
	    ip->ip_dst.s_addr);
	if (m == nullptr) {
		const uint8_t saved_p = ip->ip_p;
		ip->ip_p = IPPROTO_UDP;
		m = nat_new(&fi, nat->nat_ptr, nullptr, IPN_UDP | NAT_NOTRULEPORT | SI_W_DPORT, 1);
		if (m != nullptr) {
			(void)nat_proto(&fi, m, IPN_UDP);
			nat_update(&fi, m, m->nat_ptr);
		}
		ip->ip_p = saved_p;
		if (m == nullptr)
			return 0;
	}
	/* A message sent again gets the same rewrite as the first time. */
	memcpy(data + off, &ip->ip_src.s_addr, 4);
	memcpy(data + off + 4, &m->nat_outport, 2);
	return 0;
}

KERNEL_END

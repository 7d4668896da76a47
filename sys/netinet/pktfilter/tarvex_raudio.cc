// The RealAudio proxy: the client's options name its UDP ports, the server's fixed reply
// may name the server's; once both are in, outbound UDP sessions and state entries are
// opened for them. The payload is never changed.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/udp.h"
#include "netinet/pktfilter/tarvex_raudio.h"

KERNEL_BEGIN

int raudio_proxy_init;
struct fr_rule raudio_proxy_rule;

namespace {

constexpr int kClientCopy = 513, kServerCopy = 31;
constexpr uint32_t kAllSeen = (1u << RA_SRVREPLY) - 1;

inline uint16_t rd16(const char *p) { return (uint16_t)((uint8_t)p[0] << 8 | (uint8_t)p[1]); }

/* The TCP payload's first bytes (at most max) into buf; how many. */
int
payload_copy(struct fr_pktinfo *pi, char *buf, int max)
{
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	auto *tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
	const int off = pi->pk_ipoff + (int)(pi->pk_dp - pi->pk_ip) + (tcp->th_offx2 >> 4) * 4;
	const int dlen = pi->pk_ipoff + ip->ip_len - off;
	if (dlen <= 0)
		return 0;
	const int n = dlen < max ? dlen : max;
	m_copydata(pi->pk_m, off, n, buf);
	return n;
}

/* One outbound UDP session (and its state entry) from the copy's ports. */
void
open_udp(struct fr_pktinfo *fi, struct nat_session *nat, uint32_t nflags, uint32_t stflags)
{
	struct nat_session *nat2 = nat_new(fi, nat->nat_ptr, nullptr, nflags, 1);
	if (nat2 == nullptr)
		return;
	(void)nat_proto(fi, nat2, IPN_UDP);
	nat_update(fi, nat2, nat->nat_ptr);
	(void)fr_addstate(fi, nullptr, stflags);
	fr_statederef(fi, &fi->pk_state);
}

}  // namespace

int
ippr_raudio_init(void)
{
	memset(&raudio_proxy_rule, 0, sizeof(raudio_proxy_rule));
	raudio_proxy_rule.rl_refcnt = 1;
	raudio_proxy_rule.rl_flags = FR_INQUE | FR_PASS | FR_QUICK | FR_KEEPSTATE;
	raudio_proxy_init = 1;
	return 0;
}

void
ippr_raudio_fini(void)
{
	raudio_proxy_init = 0;
}

int
ippr_raudio_new(struct fr_pktinfo *, struct ap_session *aps, struct nat_session *)
{
	auto *rap = static_cast<struct raudio_state *>(malloc(sizeof(struct raudio_state), M_TEMP, M_NOSLEEP));
	if (rap == nullptr)
		return -1;
	memset(rap, 0, sizeof(*rap));
	rap->rap_mode = RAP_M_TCP;
	aps->aps_data = rap;
	aps->aps_psiz = sizeof(*rap);
	return 0;
}

int
ippr_raudio_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *)
{
	auto *rap = static_cast<struct raudio_state *>(aps->aps_data);
	if (rap == nullptr || pi->pk_dp == nullptr || rap->rap_eos != 0)
		return 0;
	/* Two bytes of slack: a port read at the very end reads zeros, not beyond. */
	char buf[kClientCopy + 2];
	memset(buf, 0, sizeof(buf));
	const int len = payload_copy(pi, buf, kClientCopy);
	if (len == 0)
		return 0;
	int s = 0;
	if (rap->rap_seenpna == 0) {
		const char *p = memstr("PNA", buf, 3, len);
		if (p == nullptr)
			return 0;
		rap->rap_seenpna = 1;
		s = (int)(p - buf) + 3;
	}
	if (rap->rap_seenver == 0) {
		if (len - s < 2)
			return 0;
		rap->rap_version = rd16(buf + s);
		rap->rap_seenver = 1;
		s += 2;
	}
	/* An option's id and length count only within one segment. */
	int id = 0, olen = 0;
	while (rap->rap_eos == 0 && len - s >= 2) {
		if (rap->rap_gotid == 0) {
			id = rd16(buf + s);
			s += 2;
			rap->rap_gotid = 1;
			if (id == RA_ID_END) {
				rap->rap_eos = 1;
				break;
			}
		} else if (rap->rap_gotlen == 0) {
			olen = rd16(buf + s);
			s += 2;
			rap->rap_gotlen = 1;
		}
		if (rap->rap_gotid != 0 && rap->rap_gotlen != 0) {
			if (id == RA_ID_UDP) {
				rap->rap_mode = (rap->rap_mode & ~RAP_M_TCP) | RAP_M_UDP;
				rap->rap_plport = rd16(buf + s);
			} else if (id == RA_ID_ROBUST) {
				rap->rap_mode |= RAP_M_ROBUST;
				rap->rap_prport = rd16(buf + s);
			}
			rap->rap_gotid = rap->rap_gotlen = 0;
			s += olen;
		}
	}
	return 0;
}

int
ippr_raudio_in(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	auto *rap = static_cast<struct raudio_state *>(aps->aps_data);
	if (rap == nullptr || pi->pk_dp == nullptr || rap->rap_sdone != 0)
		return 0;
	char buf[kServerCopy];
	memset(buf, 0, sizeof(buf));
	const int len = payload_copy(pi, buf, kServerCopy);
	if (len == 0)
		return 0;
	auto *tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
	const uint32_t seq = ntohl(tcp->th_seq);
	int off, n;
	const char *from;
	if (rap->rap_sseq == 0) {
		const char *p = memstr("PNA", buf, 3, len);
		if (p == nullptr)
			return 0;
		rap->rap_sseq = seq;
		off = 0;
		from = p;
		n = (int)(buf + len - p);
		if (n > RA_SRVREPLY)
			n = RA_SRVREPLY;
	} else {
		/* Sequence space: the reply may straddle 2^32. */
		const int32_t d = (int32_t)(seq - rap->rap_sseq);
		if (d > RA_SRVREPLY)
			return 0;
		off = d;
		from = buf;
		/* What of this segment still falls inside the reply. */
		n = len < RA_SRVREPLY - off ? len : RA_SRVREPLY - off;
	}
	for (; n > 0 && off >= 0 && off < RA_SRVREPLY; n--, off++, from++) {
		rap->rap_svr[off] = *from;
		rap->rap_sbf |= 1u << off;
	}
	if (rap->rap_sbf != kAllSeen || rap->rap_eos == 0)
		return 0;
	rap->rap_sdone = 1;
	if (rd16(rap->rap_svr + 11) == RA_ID_ROBUST)
		rap->rap_srport = rd16(rap->rap_svr + 13);

	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	const uint8_t sp = ip->ip_p;
	const uint16_t slen = ip->ip_len;
	const uint32_t ssrc = ip->ip_src.s_addr, sdst = ip->ip_dst.s_addr;
	const int hlen = ip->ip_hl << 2;
	struct tcphdr hdr;	/* 20 bytes: room for the UDP header at its start */
	memset(&hdr, 0, sizeof(hdr));
	auto *udp = reinterpret_cast<struct udphdr *>(&hdr);
	ip->ip_p = IPPROTO_UDP;
	ip->ip_src.s_addr = nat->nat_inip[0];
	ip->ip_dst.s_addr = nat->nat_oip[0];
	ip->ip_len = (uint16_t)(hlen + sizeof(hdr));
	struct fr_pktinfo fi = *pi;
	fi.pk_flags |= PK_LOOKUPONLY;
	fi.pk_proto = IPPROTO_UDP;
	fi.pk_src[0] = nat->nat_inip[0];
	fi.pk_dst[0] = nat->nat_oip[0];
	fi.pk_dlen = sizeof(hdr);
	fi.pk_plen = hlen + (int)sizeof(hdr);
	fi.pk_rule = &raudio_proxy_rule;
	fi.pk_nat = nullptr;
	fi.pk_state = nullptr;
	fi.pk_dp = reinterpret_cast<char *>(&hdr);
	fi.pk_tcpflags = 0;
	if ((rap->rap_mode & RAP_M_UDP) != 0 && (rap->rap_mode & RAP_M_ROBUST) != 0 &&
	    rap->rap_srport != 0) {
		udp->uh_sport = htons(rap->rap_prport);
		udp->uh_dport = htons(rap->rap_srport);
		fi.pk_data[0] = rap->rap_prport;
		fi.pk_data[1] = rap->rap_srport;
		fi.pk_out = 0;
		const bool wild = rap->rap_prport == 0;
		open_udp(&fi, nat, IPN_UDP | NAT_NOTRULEPORT | (wild ? SI_W_SPORT : 0), wild ? SI_W_SPORT : 0);
	}
	if ((rap->rap_mode & RAP_M_UDP) != 0) {
		udp->uh_sport = htons(rap->rap_plport);
		udp->uh_dport = 0;
		fi.pk_data[0] = rap->rap_plport;
		fi.pk_data[1] = 0;
		fi.pk_out = 1;
		fi.pk_nat = nullptr;
		fi.pk_state = nullptr;
		open_udp(&fi, nat, IPN_UDP | NAT_NOTRULEPORT | SI_W_DPORT, SI_W_DPORT);
	}
	ip->ip_p = sp;
	ip->ip_len = slen;
	ip->ip_src.s_addr = ssrc;
	ip->ip_dst.s_addr = sdst;
	return 0;
}

KERNEL_END

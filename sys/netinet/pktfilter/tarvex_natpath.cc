// NAT on the packet path: finding a packet's session (an ICMP error's, a fragment's, an
// existing one or a new one from the first rule that can make it), rewriting addresses,
// ports and identifiers with incremental checksums, MSS clamping, and ICMP errors whose
// quoted packet went through a session translated back.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/pktfilter/tarvex_nat.h"

KERNEL_BEGIN

namespace {

inline uint16_t raw16(const char *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}
inline void put16(char *p, uint16_t v) { memcpy(p, &v, 2); }
inline uint32_t raw32(const char *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}
inline void put32(char *p, uint32_t v) { memcpy(p, &v, 4); }
inline uint16_t *sumat(char *p) { return reinterpret_cast<uint16_t *>(p); }
inline uint32_t swap16(uint32_t v) { return ((v & 0xff) << 8) | ((v >> 8) & 0xff); }

inline uint32_t rulebucket(uint32_t v, uint32_t size) { return (v + (v >> 12)) % size; }
inline uint32_t prefix(int n) { return n == 0 ? 0 : htonl(0xffffffffu << (32 - n)); }

/* Neither short nor a later fragment: the transport header is there. */
inline bool whole_l4(const struct fr_pktinfo *pi)
{
	return (pi->pk_flags & PK_SHORT) == 0 && pi->pk_fragoff == 0;
}

uint32_t
protoflags(const struct fr_pktinfo *pi)
{
	if (!whole_l4(pi))
		return 0;
	switch (pi->pk_proto) {
	case IPPROTO_TCP:
		return IPN_TCP;
	case IPPROTO_UDP:
		return IPN_UDP;
	case IPPROTO_ICMP:
		return pi->pk_dlen >= 8 && nat_icmpquery((uint8_t)pi->pk_dp[0]) ? IPN_ICMPQUERY : 0;
	default:
		return 0;
	}
}

bool
is_icmperr_candidate(const struct fr_pktinfo *pi)
{
	return pi->pk_proto == IPPROTO_ICMP && pi->pk_fragoff == 0 && pi->pk_dlen >= 1 &&
	    !nat_icmpquery((uint8_t)pi->pk_dp[0]);
}

/* UDP reads a zero sum as none: an adjusted sum that comes out 0 is sent as its equal. */
void
udp_nonzero(const struct fr_pktinfo *pi, uint16_t *csump)
{
	if (pi->pk_proto == IPPROTO_UDP && *csump == 0)
		*csump = 0xffff;
}

} // namespace

bool
nat_icmpquery(int type)
{
	switch (type) {
	case 0: case 8: case 13: case 14: case 15: case 16: case 17: case 18:
		return true;
	default:
		return false;
	}
}

void
nat_clampmss(char *tcp, uint32_t maxmss, struct fr_pktinfo *pi, uint16_t *csump)
{
	const int hl = ((uint8_t)tcp[12] >> 4) << 2;
	if (hl <= 20 || hl > pi->pk_dlen)
		return;
	int i = 20;
	while (i < hl) {
		const uint8_t kind = (uint8_t)tcp[i];
		if (kind == 0)
			break;
		if (kind == 1) {
			i++;
			continue;
		}
		if (i + 1 >= hl)
			break;
		const int len = (uint8_t)tcp[i + 1];
		if (len == 0 || i + len > hl)
			break;
		if (kind == 2 && len == 4) {
			const uint32_t mss = ntohs(raw16(tcp + i + 2));
			if (mss > maxmss) {
				put16(tcp + i + 2, htons((uint16_t)maxmss));
				/* At an odd offset the value's bytes sit in two words of the sum, swapped. */
				const bool odd = ((i + 2) & 1) != 0;
				fix_outcksum(pi, csump, odd ? fr_sumdelta(swap16(mss), swap16(maxmss))
				    : fr_sumdelta(mss, maxmss));
			}
		}
		i += len;
	}
}

uint16_t *
nat_proto(struct fr_pktinfo *pi, struct nat_session *nat, uint32_t nflags)
{
	pi->pk_rev = (pi->pk_out != 0) == (nat->nat_dir == 0) ? 1 : 0;
	char *l4 = pi->pk_dp;
	switch (pi->pk_proto) {
	case IPPROTO_ICMP:
		if ((nflags & IPN_ICMPQUERY) != 0 && pi->pk_dlen >= 4 && raw16(l4 + 2) != 0)
			return sumat(l4 + 2);
		return nullptr;
	case IPPROTO_TCP:
		if (pi->pk_dlen < 20)
			return nullptr;
		if (nat->nat_mssclamp != 0 && (pi->pk_tcpflags & TH_SYN) != 0)
			nat_clampmss(l4, nat->nat_mssclamp, pi, sumat(l4 + 16));
		return sumat(l4 + 16);
	case IPPROTO_UDP:
		if (pi->pk_dlen < 8 || raw16(l4 + 6) == 0)
			return nullptr;
		return sumat(l4 + 6);
	default:
		return nullptr;
	}
}

int
nat_rulematch(struct fr_pktinfo *pi, struct nat_rule *np)
{
	if (pi->pk_version != 4)
		return 0;
	if (np->in_p != 0 && np->in_p != pi->pk_proto)
		return 0;
	const uint32_t src = pi->pk_src[0], dst = pi->pk_dst[0];
	const bool notsrc = (np->in_flags & IPN_NOTSRC) != 0, notdst = (np->in_flags & IPN_NOTDST) != 0;
	if (pi->pk_out == 0) {
		if ((np->in_redir & NAT_REDIRECT) == 0)
			return 0;
		if ((((src & np->in_srcmsk[0]) == np->in_src[0]) ^ notsrc) == 0)
			return 0;
		if ((((dst & np->in_outmsk[0]) == np->in_out[0]) ^ notdst) == 0)
			return 0;
	} else {
		if ((np->in_redir & (NAT_MAP | NAT_MAPBLK)) == 0)
			return 0;
		if ((((src & np->in_inmsk[0]) == np->in_in[0]) ^ notsrc) == 0)
			return 0;
		if ((((dst & np->in_srcmsk[0]) == np->in_src[0]) ^ notdst) == 0)
			return 0;
	}
	if ((pi->pk_flags & PK_TCPUDP) != 0 && (pi->pk_flags & (PK_FRAGBODY | PK_SHORT)) == 0) {
		struct fr_ipdata id;
		memset(&id, 0, sizeof(id));
		id.id_tcpfmask = np->in_tuc.tc_tcpfm;
		id.id_tcpfval = np->in_tuc.tc_tcpf;
		id.id_sport = np->in_tuc.tc_sport;
		id.id_dport = np->in_tuc.tc_dport;
		return fr_porttests(pi, &id);
	}
	return np->in_tuc.tc_sport.pc_op == 0 && np->in_tuc.tc_dport.pc_op == 0;
}

struct nat_session *
nat_icmperrorlookup(struct fr_pktinfo *pi, int dir)
{
	if (pi->pk_hlen != 20 || pi->pk_dlen < 8 || !fr_icmp4errortype((uint8_t)pi->pk_dp[0]))
		return nullptr;
	/* The whole message in the first buffer: everything below reads it in place. */
	if (pi->pk_m != nullptr && pi->pk_m->m_len - pi->pk_ipoff < pi->pk_plen)
		return nullptr;
	if (pi->pk_plen < 20 + 8 + 20)
		return nullptr;
	const char *q = pi->pk_dp + 8;
	const int b = ((uint8_t)q[0] & 0xf) << 2;
	if (b < 20 || pi->pk_plen < b + 28)
		return nullptr;
	const uint32_t qsrc = raw32(q + 12), qdst = raw32(q + 16);
	if (qsrc != pi->pk_dst[0])
		return nullptr;
	const uint8_t qp = (uint8_t)q[9];
	const char *ql4 = q + b;
	const uint16_t save[2] = {pi->pk_data[0], pi->pk_data[1]};
	uint32_t flags = 0;
	if (qp == IPPROTO_TCP || qp == IPPROTO_UDP) {
		if (pi->pk_plen < b + 36)
			return nullptr;
		flags = qp == IPPROTO_TCP ? IPN_TCP : IPN_UDP;
		pi->pk_data[0] = ntohs(raw16(ql4 + 2));
		pi->pk_data[1] = ntohs(raw16(ql4));
	} else if (qp == IPPROTO_ICMP && pi->pk_plen >= b + 36 && nat_icmpquery((uint8_t)ql4[0])) {
		flags = IPN_ICMPERR | IPN_ICMPQUERY;
		pi->pk_data[0] = 0;
		pi->pk_data[1] = raw16(ql4 + 4);
	}
	struct nat_session *nat = dir == 1 ? nat_outlookup(pi, flags, qp, qdst, qsrc)
	    : nat_inlookup(pi, flags, qp, qdst, qsrc);
	pi->pk_data[0] = save[0];
	pi->pk_data[1] = save[1];
	return nat;
}

struct nat_session *
nat_icmperror(struct fr_pktinfo *pi, uint32_t *nflags, int dir)
{
	if (pi->pk_version != 4 || (pi->pk_flags & (PK_FRAGBODY | PK_SHORT)) != 0)
		return nullptr;
	struct nat_session *nat = nat_icmperrorlookup(pi, dir);
	if (nat == nullptr)
		return nullptr;
	*nflags = IPN_ICMPERR;
	char *icmp = pi->pk_dp;
	char *q = icmp + 8;
	const int b = ((uint8_t)q[0] & 0xf) << 2;
	char *ql4 = q + b;
	const int n = pi->pk_plen - (int)(ql4 - pi->pk_ip);

	uint32_t oldip, newip;
	if (raw32(q + 16) == nat->nat_oip[0]) {
		oldip = raw32(q + 12);
		newip = nat->nat_inip[0];
		put32(q + 12, newip);
	} else {
		oldip = raw32(q + 16);
		newip = nat->nat_outip[0];
		put32(q + 16, newip);
	}
	const uint32_t sumd2 = fr_sumdelta(ntohl(oldip), ntohl(newip));
	fix_datacksum(sumat(q + 10), sumd2);

	const uint8_t qp = (uint8_t)q[9];
	uint32_t psumd = 0;
	bool port_changed = false, l4sum = false;
	if ((qp == IPPROTO_TCP || qp == IPPROTO_UDP) && n >= 4) {
		const uint16_t qsport = raw16(ql4), qdport = raw16(ql4 + 2);
		if (qdport == nat->nat_oport) {
			if (nat->nat_inport != qsport) {
				put16(ql4, nat->nat_inport);
				psumd = fr_sumdelta(ntohs(qsport), ntohs(nat->nat_inport));
				port_changed = true;
			}
		} else if (qsport == nat->nat_oport) {
			if (nat->nat_outport != qdport) {
				put16(ql4 + 2, nat->nat_outport);
				psumd = fr_sumdelta(ntohs(qdport), ntohs(nat->nat_outport));
				port_changed = true;
			}
		}
		uint16_t *csum = nullptr;
		if (qp == IPPROTO_UDP && n >= 8 && raw16(ql4 + 6) != 0)
			csum = sumat(ql4 + 6);
		else if (qp == IPPROTO_TCP && n >= 18)
			csum = sumat(ql4 + 16);
		if (csum != nullptr) {
			fix_datacksum(csum, sumd2);
			if (port_changed)
				fix_datacksum(csum, psumd);
			if (qp == IPPROTO_UDP && *csum == 0)
				*csum = 0xffff;
			l4sum = true;
		}
	} else if (qp == IPPROTO_ICMP && n >= 8 && nat->nat_dir == 1) {
		const uint16_t id = raw16(ql4 + 4);
		if (id != nat->nat_inport) {
			put16(ql4 + 4, nat->nat_inport);
			fix_datacksum(sumat(ql4 + 2), fr_sumdelta(ntohs(id), ntohs(nat->nat_inport)));
		}
	}
	/* What does not cancel inside the message: the pseudo-header part, or a bare port. */
	if (l4sum)
		fix_incksum(pi, sumat(icmp + 2), sumd2);
	else if (port_changed)
		fix_outcksum(pi, sumat(icmp + 2), psumd);
	return nat;
}

int
fr_natout(struct fr_pktinfo *pi, struct nat_session *nat, int natadd, uint32_t nflags)
{
	struct nat_rule *np = nat->nat_ptr;
	struct ip *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	if (natadd != 0 && (pi->pk_flags & PK_FRAG) != 0 && np != nullptr)
		(void)fr_nat_newfrag(pi, 0, nat);
	nat->nat_bytes[1] += (uint64_t)pi->pk_plen;
	nat->nat_pkts[1]++;
	if (nflags == IPN_ICMPERR && pi->pk_version == 4)
		fix_outcksum(pi, &ip->ip_sum, fr_sumdelta(ntohl(pi->pk_src[0]), ntohl(nat->nat_outip[0])));
	uint16_t *csump = nullptr;
	if (whole_l4(pi)) {
		if (nat->nat_outport != 0) {
			if ((nflags & IPN_TCPUDP) != 0 && pi->pk_dlen >= 4) {
				put16(pi->pk_dp, nat->nat_outport);
				pi->pk_data[0] = ntohs(nat->nat_outport);
			} else if ((nflags & IPN_ICMPQUERY) != 0 && pi->pk_dlen >= 8) {
				put16(pi->pk_dp + 4, nat->nat_outport);
			}
		}
		csump = nat_proto(pi, nat, nflags);
	} else {
		pi->pk_rev = (nat->nat_dir == 0) ? 1 : 0;
	}
	ip->ip_src.s_addr = nat->nat_outip[0];
	nat_update(pi, nat, np);
	if (csump != nullptr) {
		if (nat->nat_dir == 1)
			fix_outcksum(pi, csump, nat->nat_sumd[1]);
		else
			fix_incksum(pi, csump, nat->nat_sumd[1]);
		udp_nonzero(pi, csump);
	}
	int rval = 1;
	if (np != nullptr && np->in_apr != nullptr) {
		const int r = appr_check(pi, nat);
		rval = r == 0 ? 1 : r;
	}
	pi->pk_flags |= PK_NATED;
	nat_stats.ns_mapped[1]++;
	return rval;
}

int
fr_natin(struct fr_pktinfo *pi, struct nat_session *nat, int natadd, uint32_t nflags)
{
	struct nat_rule *np = nat->nat_ptr;
	pi->pk_rule = nat->nat_fr;
	if (np != nullptr) {
		if (natadd != 0 && (pi->pk_flags & PK_FRAG) != 0)
			(void)fr_nat_newfrag(pi, 0, nat);
		if (np->in_apr != nullptr && appr_check(pi, nat) == -1)
			return -1;
	}
	/* Only now: the proxy may have made the packet contiguous elsewhere. */
	struct ip *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	ip->ip_dst.s_addr = nat->nat_inip[0];
	pi->pk_dst[0] = nat->nat_inip[0];
	nat->nat_bytes[0] += (uint64_t)pi->pk_plen;
	nat->nat_pkts[0]++;
	uint16_t *csump = nullptr;
	if (whole_l4(pi)) {
		if (nat->nat_inport != 0) {
			if ((nflags & IPN_TCPUDP) != 0 && pi->pk_dlen >= 4) {
				put16(pi->pk_dp + 2, nat->nat_inport);
				pi->pk_data[1] = ntohs(nat->nat_inport);
			} else if ((nflags & IPN_ICMPQUERY) != 0 && pi->pk_dlen >= 8) {
				put16(pi->pk_dp + 4, nat->nat_inport);
			}
		}
		csump = nat_proto(pi, nat, nflags);
	} else {
		pi->pk_rev = (nat->nat_dir == 1) ? 1 : 0;
	}
	nat_update(pi, nat, np);
	if (csump != nullptr) {
		if (nat->nat_dir == 1)
			fix_incksum(pi, csump, nat->nat_sumd[0]);
		else
			fix_outcksum(pi, csump, nat->nat_sumd[0]);
		udp_nonzero(pi, csump);
	}
	nat_stats.ns_mapped[0]++;
	pi->pk_flags |= PK_NATED;
	if (np != nullptr && (np->in_tag[0] | np->in_tag[1] | np->in_tag[2] | np->in_tag[3]) != 0)
		pi->pk_tag = np->in_tag;
	return 1;
}

int
fr_checknatout(struct fr_pktinfo *pi, uint32_t *passp)
{
	/* Sessions and rules are IPv4 only. */
	if (nat_list == nullptr || fr_nat_lock != 0 || fr_nat_init == 0 || pi->pk_version != 4)
		return 0;
	struct ifnet *const ifp = pi->pk_ifp;
	struct fr_rule *fr = pi->pk_rule;
	if (fr != nullptr && (fr->rl_flags & FR_DUP) == 0 && fr->rl_to.fd_ifp != nullptr &&
	    fr->rl_to.fd_ifp != FR_NOIF)
		pi->pk_ifp = fr->rl_to.fd_ifp;
	uint32_t nflags = protoflags(pi);
	char *tcp = (nflags & IPN_TCPUDP) != 0 ? pi->pk_dp : nullptr;
	struct nat_session *nat = nullptr;
	int natadd = 1, natfailed = 0;
	if (is_icmperr_candidate(pi) && (nat = nat_icmperror(pi, &nflags, 1)) != nullptr) {
	} else if ((pi->pk_flags & PK_FRAG) != 0 &&
	    (nat = static_cast<struct nat_session *>(fr_nat_knownfrag(pi))) != nullptr) {
		natadd = 0;
	} else if ((nat = nat_outlookup(pi, nflags | NAT_SEARCH, pi->pk_proto, pi->pk_src[0],
	    pi->pk_dst[0])) != nullptr) {
		nflags = nat->nat_flags;
	} else {
		const uint32_t src = pi->pk_src[0];
		for (int n = 32; n >= 0 && nat == nullptr; n--) {
			if (n < 32 && (nat_masks & (1u << n)) == 0)
				continue;
			const uint32_t msk = n == 32 ? 0xffffffffu : prefix(n);
			const uint32_t hv = rulebucket(src & msk, nat_rules_sz);
			for (struct nat_rule *np = nat_rules[hv]; np != nullptr; np = np->in_mnext) {
				if (np->in_ifps[0] != nullptr && np->in_ifps[0] != pi->pk_ifp)
					continue;
				if (np->in_v != pi->pk_version || (np->in_p != 0 && np->in_p != pi->pk_proto))
					continue;
				if ((np->in_flags & (IPN_TCPUDPICMP | IPN_DELETE)) != 0 &&
				    (np->in_flags & nflags) == 0)
					continue;
				if ((np->in_flags & IPN_FILTER) != 0) {
					if (nat_rulematch(pi, np) == 0)
						continue;
				} else if ((src & np->in_inmsk[0]) != np->in_in[0]) {
					continue;
				}
				if (fr != nullptr && !fr_matchtag(np->in_tag, fr->rl_tag))
					continue;
				if (np->in_plabel[0] != '\0') {
					if ((np->in_flags & IPN_FILTER) == 0 &&
					    (tcp == nullptr || raw16(tcp + 2) != np->in_tuc.tc_dport.pc_p1))
						continue;
					if (appr_ok(pi, tcp, np) == 0)
						continue;
				}
				nat = nat_new(pi, np, nullptr, nflags, 1);
				if (nat != nullptr) {
					np->in_hits++;
					break;
				}
				natfailed = -1;
			}
		}
	}
	int rval = natfailed;
	if (nat != nullptr) {
		rval = fr_natout(pi, nat, natadd, nflags);
		if (rval == 1) {
			pi->pk_nat = nat;
			nat->nat_ref++;
		}
	}
	pi->pk_ifp = ifp;
	if (rval == -1) {
		if (passp != nullptr)
			*passp = FR_BLOCK;
		pi->pk_flags |= PK_BADNAT;
	}
	return rval;
}

int
fr_checknatin(struct fr_pktinfo *pi, uint32_t *passp)
{
	if (nat_list == nullptr || fr_nat_lock != 0 || fr_nat_init == 0 || pi->pk_version != 4)
		return 0;
	uint32_t nflags = protoflags(pi);
	char *tcp = (nflags & IPN_TCPUDP) != 0 ? pi->pk_dp : nullptr;
	struct nat_session *nat = nullptr;
	int natadd = 1, natfailed = 0;
	if (is_icmperr_candidate(pi) && (nat = nat_icmperror(pi, &nflags, 0)) != nullptr) {
	} else if ((pi->pk_flags & PK_FRAG) != 0 &&
	    (nat = static_cast<struct nat_session *>(fr_nat_knownfrag(pi))) != nullptr) {
		natadd = 0;
	} else if ((nat = nat_inlookup(pi, nflags | NAT_SEARCH, pi->pk_proto, pi->pk_src[0],
	    pi->pk_dst[0])) != nullptr) {
		nflags = nat->nat_flags;
	} else {
		const uint32_t dst = pi->pk_dst[0];
		uint32_t port = 0;
		if ((nflags & IPN_TCPUDP) != 0)
			port = pi->pk_data[1];
		else if ((nflags & IPN_ICMPQUERY) != 0)
			port = ntohs(pi->pk_data[1]);
		for (int n = 32; n >= 0 && nat == nullptr; n--) {
			if (n < 32 && (rdr_masks & (1u << n)) == 0)
				continue;
			const uint32_t msk = n == 32 ? 0xffffffffu : prefix(n);
			const uint32_t hv = rulebucket(dst & msk, rdr_rules_sz);
			for (struct nat_rule *np = rdr_rules[hv]; np != nullptr; np = np->in_rnext) {
				if (np->in_ifps[0] != nullptr && np->in_ifps[0] != pi->pk_ifp)
					continue;
				if (np->in_v != pi->pk_version || (np->in_p != 0 && np->in_p != pi->pk_proto))
					continue;
				if ((np->in_flags & (IPN_TCPUDPICMP | IPN_DELETE)) != 0 &&
				    (np->in_flags & nflags) == 0)
					continue;
				if ((np->in_flags & IPN_FILTER) != 0) {
					if (nat_rulematch(pi, np) == 0)
						continue;
				} else {
					if ((dst & np->in_outmsk[0]) != np->in_out[0])
						continue;
					if (np->in_pmin != 0 &&
					    (port < ntohs(np->in_pmin) || port > ntohs(np->in_pmax)))
						continue;
				}
				if (np->in_plabel[0] != '\0' && appr_ok(pi, tcp, np) == 0)
					continue;
				nat = nat_new(pi, np, nullptr, nflags, 0);
				if (nat != nullptr) {
					np->in_hits++;
					break;
				}
				natfailed = -1;
			}
		}
	}
	int rval = natfailed;
	if (nat != nullptr) {
		rval = fr_natin(pi, nat, natadd, nflags);
		if (rval == 1) {
			pi->pk_nat = nat;
			nat->nat_ref++;
			if (nat->nat_state != nullptr) {
				/* The packet's pointer is dropped like one the state table gave. */
				nat->nat_state->is_ref++;
				pi->pk_state = nat->nat_state;
			}
		}
	}
	if (rval == -1) {
		if (passp != nullptr)
			*passp = FR_BLOCK;
		pi->pk_flags |= PK_BADNAT;
	}
	return rval;
}

KERNEL_END

// The PPTP proxy: the control connection's messages are collected per side in stream
// order; a call reply to the other side's request opens the call's GRE NAT session and
// state entry, keyed by the two call ids. The control stream is never changed.
#include "kern/systm.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/tcp.h"
#include "netinet/pktfilter/tarvex_pptp.h"

KERNEL_BEGIN

int ippr_pptp_gretimeout = 240;
int ippr_pptp_debug;
int pptp_proxy_init;
struct fr_rule pptp_proxy_rule;

namespace {

constexpr int kOutbound = 1, kRedirect = 0;
constexpr uint8_t kGre = 47;

inline bool seq_lt(uint32_t a, uint32_t b) { return (int32_t)(a - b) < 0; }
inline uint16_t rd16(const char *p) { return (uint16_t)((uint8_t)p[0] << 8 | (uint8_t)p[1]); }
inline uint32_t rd32(const char *p) { return (uint32_t)rd16(p) << 16 | rd16(p + 2); }
inline uint16_t raw16(const char *p) { uint16_t v; memcpy(&v, p, 2); return v; }

void
reset_msg(struct pptp_stream *s)
{
	s->pts_wr = s->pts_buf;
	s->pts_hdrdone = 0;
	s->pts_got = 0;
	s->pts_len = 0;
}

/* n bytes of the payload into the message buffer; the stream moves on with them. */
void
take(struct pptp_stream *s, const char *&p, int &dlen, int n)
{
	memcpy(s->pts_wr, p, (size_t)n);
	s->pts_wr += n;
	s->pts_got += n;
	s->pts_next += (uint32_t)n;
	p += n;
	dlen -= n;
}

}  // namespace

int
ippr_pptp_init(void)
{
	memset(&pptp_proxy_rule, 0, sizeof(pptp_proxy_rule));
	pptp_proxy_rule.rl_refcnt = 1;
	pptp_proxy_rule.rl_flags = FR_OUTQUE | FR_PASS | FR_QUICK | FR_KEEPSTATE;
	pptp_proxy_rule.rl_age[0] = (uint32_t)ippr_pptp_gretimeout;
	pptp_proxy_rule.rl_age[1] = (uint32_t)ippr_pptp_gretimeout;
	pptp_proxy_init = 1;
	return 0;
}

void
ippr_pptp_fini(void)
{
	pptp_proxy_init = 0;
}

int
ippr_pptp_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	struct fr_pktinfo fi = *pi;
	if (nat_outlookup(&fi, 0, kGre, nat->nat_inip[0], ip->ip_dst.s_addr) != nullptr) {
		if (ippr_pptp_debug > 0)
			printf("ippr_pptp_new: GRE session already exists\n");
		return -1;
	}
	auto *pptp = static_cast<struct pptp_session_data *>(
	    malloc(sizeof(struct pptp_session_data), M_TEMP, M_NOSLEEP));
	if (pptp == nullptr) {
		if (ippr_pptp_debug > 0)
			printf("ippr_pptp_new: malloc for aps_data failed\n");
		return -1;
	}
	struct nat_rule *np = appr_private_rule();
	if (np == nullptr) {
		free(pptp, M_TEMP);
		if (ippr_pptp_debug > 0)
			printf("ippr_pptp_new: malloc for aps_data failed\n");
		return -1;
	}
	memset(pptp, 0, sizeof(*pptp));
	pptp->pptp_rule = np;
	np->in_ifps[0] = pi->pk_ifp;
	if (nat->nat_ptr != nullptr)
		memcpy(np->in_ifnames[0], nat->nat_ptr->in_ifnames[0], sizeof(np->in_ifnames[0]));
	np->in_p = kGre;
	np->in_hits = 1;
	np->in_ippip = 1;
	np->in_v = 4;
	if (nat->nat_dir == kOutbound) {
		np->in_redir = NAT_MAP;
		np->in_out[0] = ip->ip_src.s_addr;
		np->in_nextip = ntohl(nat->nat_outip[0]);
	} else if (nat->nat_dir == kRedirect) {
		np->in_redir = NAT_REDIRECT;
		np->in_out[0] = nat->nat_outip[0];
	}
	np->in_in[0] = nat->nat_inip[0];
	np->in_inmsk[0] = 0xffffffffu;
	np->in_outmsk[0] = 0xffffffffu;
	np->in_src[0] = ip->ip_src.s_addr;
	np->in_srcmsk[0] = 0xffffffffu;
	for (struct pptp_stream &s : pptp->pptp_side)
		s.pts_wr = s.pts_buf;
	aps->aps_data = pptp;
	aps->aps_psiz = sizeof(*pptp);
	return 0;
}

void
ippr_pptp_donatstate(struct fr_pktinfo *pi, struct nat_session *nat, struct pptp_session_data *pptp)
{
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	const uint8_t saved_p = ip->ip_p;
	const uint32_t saved_src = ip->ip_src.s_addr, saved_dst = ip->ip_dst.s_addr;
	const uint16_t saved_len = ip->ip_len;
	const bool rdr = nat->nat_dir == kRedirect;
	struct fr_pktinfo fi = *pi;
	char gre[4];
	if (pptp->pptp_nat == nullptr || pptp->pptp_state == nullptr) {
		fi.pk_proto = kGre;
		fi.pk_rule = &pptp_proxy_rule;
		fi.pk_nat = nullptr;
		fi.pk_state = nullptr;
		fi.pk_flags = (fi.pk_flags & ~(PK_TCPUDP | PK_FRAG | PK_STATE)) | PK_LOOKUPONLY;
		const uint16_t key = htons(0x2000);
		memcpy(gre, &key, 2);
		memset(gre + 2, 0, 2);
		fi.pk_dp = gre;
		fi.pk_dlen = sizeof(gre);
		fi.pk_plen = (ip->ip_hl << 2) + (int)sizeof(gre);
		fi.pk_tcpflags = 0;
		const bool forward = (pi->pk_out != 0) == (nat->nat_dir == kOutbound);
		fi.pk_data[0] = forward ? pptp->pptp_call[0] : pptp->pptp_call[1];
		fi.pk_data[1] = forward ? pptp->pptp_call[1] : pptp->pptp_call[0];
		ip->ip_p = kGre;
		ip->ip_len = (uint16_t)fi.pk_plen;
		if (pi->pk_out != 0 && rdr) {
			fi.pk_src[0] = saved_dst;
			fi.pk_dst[0] = nat->nat_outip[0];
		} else if (pi->pk_out == 0 && nat->nat_dir == kOutbound) {
			fi.pk_dst[0] = saved_src;
			fi.pk_src[0] = nat->nat_inip[0];
		}
		ip->ip_src.s_addr = fi.pk_src[0];
		ip->ip_dst.s_addr = fi.pk_dst[0];
	}
	if (pptp->pptp_nat != nullptr) {
		fr_queueback(&pptp->pptp_nat->nat_tqe);
	} else {
		struct nat_session *gn = nat_new(&fi, pptp->pptp_rule, &pptp->pptp_nat, NAT_NOTRULEPORT,
		    nat->nat_dir);
		/* Only a session made here points back at the field that records it. */
		if (gn != nullptr && gn->nat_me == &pptp->pptp_nat) {
			pptp->pptp_nat = gn;
			(void)nat_proto(&fi, gn, 0);
			nat_update(&fi, gn, gn->nat_ptr);
		}
	}
	if (pptp->pptp_state != nullptr) {
		fr_queueback(&pptp->pptp_state->is_sti);
	} else if (pptp->pptp_nat != nullptr) {
		if (rdr)
			fi.pk_dst[0] = pptp->pptp_nat->nat_inip[0];
		else
			fi.pk_src[0] = pptp->pptp_nat->nat_inip[0];
		ip->ip_src.s_addr = fi.pk_src[0];
		ip->ip_dst.s_addr = fi.pk_dst[0];
		fi.pk_ifp = nullptr;
		(void)fr_addstate(&fi, reinterpret_cast<void **>(&pptp->pptp_state), 0);
		fr_statederef(&fi, &fi.pk_state);
	}
	ip->ip_p = saved_p;
	ip->ip_len = saved_len;
	ip->ip_src.s_addr = saved_src;
	ip->ip_dst.s_addr = saved_dst;
}

int
ippr_pptp_mctl(struct fr_pktinfo *pi, struct nat_session *nat, struct pptp_session_data *pptp, int side)
{
	struct pptp_stream *me = &pptp->pptp_side[side], *other = &pptp->pptp_side[1 - side];
	const char *msg = me->pts_buf;
	const int type = rd16(msg + 8);
	if (type == 0 || type >= 16)
		return 0;
	/* A reply counts only after the other side's matching request. */
	if ((type == 2 || type == 4 || type == 6 || type == 8 || type == 10) && other->pts_state != type - 1)
		return 0;
	me->pts_state = type;
	if ((type == 8 || type == 10) && me->pts_len >= 16) {
		pptp->pptp_call[0] = raw16(msg + 14);
		pptp->pptp_call[1] = raw16(msg + 12);
		ippr_pptp_donatstate(pi, nat, pptp);
	}
	return 0;
}

int
ippr_pptp_message(struct fr_pktinfo *pi, struct nat_session *nat, struct pptp_session_data *pptp, int side)
{
	if (rd16(pptp->pptp_side[side].pts_buf + 2) == 1)
		(void)ippr_pptp_mctl(pi, nat, pptp, side);
	return 0;
}

int
ippr_pptp_nextmessage(struct fr_pktinfo *pi, struct nat_session *nat, struct pptp_session_data *pptp, int side)
{
	static const char fn[] = "ippr_pptp_nextmessage";
	auto *ip = reinterpret_cast<struct ip *>(pi->pk_ip);
	auto *tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
	const int thoff = (tcp->th_offx2 >> 4) * 4;
	/* The header's length bounds what is read: padding past it is not stream data. */
	int dlen = pi->pk_dlen - thoff;
	const int iplen = (int)ip->ip_len - (ip->ip_hl << 2) - thoff;
	if (iplen < dlen)
		dlen = iplen;
	if (dlen <= 0)
		return 0;
	struct pptp_stream *s = &pptp->pptp_side[side];
	uint32_t seq = ntohl(tcp->th_seq);
	const char *p = pi->pk_dp + thoff;
	if (!seq_lt(s->pts_next, seq + (uint32_t)dlen))
		return 0;	/* all of it seen already */
	if (seq_lt(seq, s->pts_next)) {
		/* A retransmission that carries new bytes too: only those are taken. */
		const int seen = (int)(s->pts_next - seq);
		p += seen;
		dlen -= seen;
		seq = s->pts_next;
	}
	if (seq != s->pts_next) {
		if (ippr_pptp_debug > 5)
			printf("%s: next (%x) != start (%x)\n", fn, s->pts_next, seq);
		return -1;
	}
	while (dlen > 0) {
		if (s->pts_skip > 0) {
			const int n = s->pts_skip < dlen ? s->pts_skip : dlen;
			s->pts_skip -= n;
			s->pts_next += (uint32_t)n;
			p += n;
			dlen -= n;
			continue;
		}
		if (s->pts_hdrdone == 0) {
			int n = PPTP_HDRLEN - s->pts_got;
			if (n > dlen)
				n = dlen;
			take(s, p, dlen, n);
			if (s->pts_got < PPTP_HDRLEN)
				return 0;
			const uint32_t cookie = rd32(s->pts_buf + 4);
			if (cookie != PPTP_COOKIE) {
				if (ippr_pptp_debug > 1)
					printf("%s: bad cookie (%x)\n", fn, cookie);
				/* Not a control stream: nothing more of it is followed. */
				pptp->pptp_off = 1;
				reset_msg(s);
				return -1;
			}
			s->pts_hdrdone = 1;
			s->pts_len = rd16(s->pts_buf);
			if (s->pts_len < PPTP_HDRLEN) {
				/* Shorter than its own header: the stream cannot be followed further. */
				pptp->pptp_off = 1;
				reset_msg(s);
				return 0;
			}
			s->pts_msgstart += (uint32_t)s->pts_len;
			if (s->pts_len > PPTP_MAXMSG) {
				if (ippr_pptp_debug > 3)
					printf("%s: message too big (%d)\n", fn, s->pts_len);
				s->pts_skip = s->pts_len - PPTP_HDRLEN;
				reset_msg(s);
				continue;
			}
		}
		int n = s->pts_len - s->pts_got;
		if (n > dlen)
			n = dlen;
		take(s, p, dlen, n);
		if (s->pts_got < s->pts_len)
			return 0;
		(void)ippr_pptp_message(pi, nat, pptp, side);
		reset_msg(s);
	}
	return 0;
}

int
ippr_pptp_inout(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat)
{
	auto *pptp = static_cast<struct pptp_session_data *>(aps->aps_data);
	if (pptp == nullptr || pptp->pptp_off != 0 || pi->pk_dp == nullptr)
		return 0;
	const int side = (pi->pk_out != 0 && nat->nat_dir == kRedirect) ||
	    (pi->pk_out == 0 && nat->nat_dir == kOutbound) ? 1 : 0;
	auto *tcp = reinterpret_cast<struct tcphdr *>(pi->pk_dp);
	if ((tcp->th_flags & (TH_SYN | TH_ACK)) == (TH_SYN | TH_ACK)) {
		struct pptp_stream *o = &pptp->pptp_side[1 - side], *m = &pptp->pptp_side[side];
		o->pts_msgstart = o->pts_next = ntohl(tcp->th_ack);
		m->pts_msgstart = m->pts_next = ntohl(tcp->th_seq) + 1;
	}
	return ippr_pptp_nextmessage(pi, nat, pptp, side);
}

void
ippr_pptp_del(struct ap_session *aps)
{
	auto *pptp = static_cast<struct pptp_session_data *>(aps->aps_data);
	if (pptp == nullptr)
		return;
	if (pptp->pptp_state != nullptr) {
		struct ipstate *is = pptp->pptp_state;
		is->is_me = nullptr;
		is->is_sti.tqe_die = fr_ticks + 1;
		fr_queuefront(&is->is_sti);
	}
	/* The GRE session runs on to its own timeout, no longer recorded here. */
	if (pptp->pptp_nat != nullptr && pptp->pptp_nat->nat_me == &pptp->pptp_nat)
		pptp->pptp_nat->nat_me = nullptr;
	pptp->pptp_state = nullptr;
	pptp->pptp_nat = nullptr;
	appr_private_rule_release(pptp->pptp_rule);
	pptp->pptp_rule = nullptr;
}

KERNEL_END

// TCP input: accepting a segment (headers, checksum, the connection), the two
// header-prediction paths, the state machine, options, round-trip timing, congestion
// control and the reassembly queue.
#include <cstdarg>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "kern/time.h"
#include "lib/kernel-support/libkern.h"
#include "machine/in_cksum.h"
#include "machine/intr.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "kern/domain.h"
#include "kern/protosw.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

// Takes a TCP segment from the IP layers to its connection and applies it there. tcp_input finds
// the control block, puts the header in host order, leaves listening sockets to the SYN cache,
// tries two short paths for the expected segment and otherwise works through window trimming, RST,
// SYN, ACK, window update, urgent data, data and FIN in that order. Data that can't be delivered
// yet waits in tcp_reass, which must be called with the reassembly lock held. Answers leave
// through tcp_output or tcp_respond, and the exit labels at the end settle who frees the mbuf.
KERNEL_BEGIN

namespace {

const char kInputSource[] = "sys/netinet/tcp_input";
// Resets and the ACKs for suspect segments are rate-limited by separate state, so a flood of one
// kind does not use up the other's allowance.
struct timeval tcp_rst_ppslim_last, tcp_ackdrop_ppslim_last;
int tcp_rst_ppslim_count, tcp_ackdrop_ppslim_count;

/* Tells neighbour discovery the peer of an IPv6 connection answers. */
void
nd_hint(struct tcpcb *tp)
{
	if (tp->t_in6pcb != nullptr && tp->t_family == AF_INET6 &&
	    tp->t_in6pcb->in6p_route.rc_rt != nullptr)
		nd6_nud_hint(tp->t_in6pcb->in6p_route.rc_rt, nullptr, 0);
}

bool
peer_is_local(struct tcpcb *tp)
{
	if (tp->t_inpcb != nullptr)
		return in_localaddr(tp->t_inpcb->inp_faddr);
	if (tp->t_in6pcb == nullptr)
		return false;
	const struct in6_addr *fa = &tp->t_in6pcb->in6p_faddr;
	// An IPv6 socket can have an IPv4 peer, held as ::ffff:a.b.c.d; its last four bytes are then
	// judged by the IPv4 rule.
	if (in6_is_addr_v4mapped(fa)) {
		struct in_addr a;
		memcpy(&a, &fa->s6_addr[12], 4);
		return in_localaddr(a);
	}
	return in6_localaddr(fa);
}

void
set_mapped(struct in6_addr *a6, struct in_addr a)
{
	memset(a6, 0, sizeof(*a6));
	a6->s6_addr[10] = a6->s6_addr[11] = 0xff;
	memcpy(&a6->s6_addr[12], &a, 4);
}

uint32_t
get32(const uint8_t *p)
{
	// Reading byte by byte works at any alignment, which option values need: 01 02 03 04 gives
	// 0x01020304.
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void
check_segq(const struct tcpcb *tp)
{
	KASSERT(tp->t_segqlen >= 0);
	KASSERT(tp->t_segqlen != 0 || (tailq_empty(&tp->segq) && tailq_empty(&tp->timeq)));
}

void
unlink_block(struct tcpcb *tp, struct ipqent *q)
{
	// A block is linked on two queues, segq by sequence and timeq by age. Both links and the count
	// change together, or the check below fails.
	tailq_remove(&tp->segq, q, &ipqent::ipqe_link);
	tailq_remove(&tp->timeq, q, &ipqent::ipqe_time_link);
	tp->t_segqlen--;
	check_segq(tp);
}

/* Appends n to the block's chain, walking from the remembered last mbuf. */
void
block_append(struct ipqent *q, struct mbuf *n)
{
	// ipqe_m_last may lag behind the true end, since tcp_reass sets it to a new block's first
	// mbuf. It shortens the walk and is never taken as the end itself.
	struct mbuf *l = q->ipqe_m_last != nullptr ? q->ipqe_m_last : q->ipqe_m;
	while (l->m_next != nullptr)
		l = l->m_next;
	l->m_next = n;
	while (l->m_next != nullptr)
		l = l->m_next;
	q->ipqe_m_last = l;
}

struct mbuf *
chain_last(struct mbuf *m)
{
	while (m->m_next != nullptr)
		m = m->m_next;
	return m;
}

void
wake_readers(struct socket *so)
{
	if (so->so_rcv.sb_flags & SB_NOTIFYMASK)
		sowakeup(so, &so->so_rcv, 0);
}

void
wake_writers(struct socket *so)
{
	if (so->so_snd.sb_flags & SB_NOTIFYMASK)
		sowakeup(so, &so->so_snd, 0);
}

/* The ACK decision for in-order data: every second segment at once, else delayed. */
void
ack_decision(struct tcpcb *tp, int flags)
{
	// The first segment sets TF_DELAY_ACK and starts the timer; the next one to find the flag
	// still set asks for an immediate ACK. With tcp_ack_on_push, a pushed segment does not wait
	// either.
	if ((tp->t_flags & TF_DELAY_ACK) || (tcp_ack_on_push && (flags & TH_PUSH)))
		tp->t_flags |= TF_ACK_NOW;
	else {
		tp->t_flags |= TF_DELAY_ACK;
		callout_schedule(&tp->t_delack_callout, tcp_delack_ticks);
	}
}

void
pulloutofband(struct socket *so, const struct tcphdr *th, struct mbuf *m, int off)
{
	// off covers the headers and any data trimmed from the front, and th_urp points just past the
	// urgent byte: with off 40 and th_urp 3 the byte is at index 42. The caller has checked that
	// it lies inside the segment, hence the panic if the chain ends first.
	int cnt = off + th->th_urp - 1;
	while (cnt >= 0) {
		if (m == nullptr)
			break;
		if (m->m_len > cnt) {
			char *cp = m->m_data + cnt;
			struct tcpcb *tp = sototcpcb(so);
			tp->t_oob_byte = *cp;
			tp->t_oob_flags |= TCPOOB_HAVE_DATA;
			// The gap is closed in place. The caller's data_len stays as it was, so the byte still
			// uses up its sequence number.
			memmove(cp, cp + 1, (size_t)(m->m_len - cnt - 1));
			m->m_len--;
			return;
		}
		cnt -= m->m_len;
		m = m->m_next;
	}
	panic("tcp_pulloutofband");
}

void
rtt_sample(struct tcpcb *tp, const struct tcp_opt_info &opti, tcp_seq ack)
{
	// By now tcp_input has turned ts_ecr from the peer's echo into elapsed ticks, with 0 meaning
	// unusable. Otherwise the one segment being timed gives a sample once the ACK passes
	// t_rtt_seq.
	if (opti.ts_present && opti.ts_ecr != 0)
		tcp_xmit_timer(tp, opti.ts_ecr);
	else if (tp->t_rtt_start != 0 && seq_gt(ack, tp->t_rtt_seq))
		tcp_xmit_timer(tp, tcp_now - tp->t_rtt_start);
}

void
hton_header(struct tcphdr *th)
{
	// Puts the fields back in wire order so that the segment can go through lookup and checksum a
	// second time.
	th->th_seq = htonl(th->th_seq);
	th->th_ack = htonl(th->th_ack);
	th->th_win = htons(th->th_win);
	th->th_urp = htons(th->th_urp);
}

} // namespace

struct ipqent *
tcpipqent_alloc(void)
{
	const int s = spltty();
	// PR_NOSLEEP keeps the input path from blocking; the price is a possible null, on which
	// tcp_reass drops the segment.
	auto *q = static_cast<struct ipqent *>(pool_get(&tcpipqent_pool, PR_NOSLEEP));
	splx(s);
	return q;
}

void
tcpipqent_free(struct ipqent *q)
{
	const int s = spltty();
	pool_put(&tcpipqent_pool, q);
	splx(s);
}

int
tcp_input_checksum(int af, struct mbuf *m, const struct tcphdr *, int hdr_off, int hdr_len,
    int data_len)
{
	if (af == AF_INET6) {
		if ((m->m_flags & MB_LOOPED) && tcp_do_loopback_cksum == 0)
			return 0;
		if (in6_cksum(m, IPPROTO_TCP, (uint32_t)hdr_off, (uint32_t)(data_len + hdr_len)) != 0) {
			tcpstat.rcv_bad_sums++;
			return -1;
		}
		return 0;
	}
	if (af != AF_INET)
		return 0;
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	const int caps = ifp != nullptr ? ifp->if_csum_rx : 0;
	// The card's verdict counts just when the interface has TCPv4 receive checksums enabled.
	// Without that bit no hardware case matches and the default sums in software.
	const int mask = (caps & M_CSUM_TCPv4) | M_CSUM_TCP_UDP_BAD | M_CSUM_DATA;
	bool bad;
	switch (m->m_pkthdr.csum_flags & mask) {
	case M_CSUM_TCPv4 | M_CSUM_TCP_UDP_BAD:
		bad = true;
		break;
	case M_CSUM_TCPv4:
		bad = false;
		break;
	case M_CSUM_TCPv4 | M_CSUM_DATA: {
		uint32_t sum = m->m_pkthdr.csum_data;
		// The card summed the segment without the pseudo-header, so addresses, length and protocol
		// are added here. The address words are in network order, hence htons on the rest.
		if (m->m_pkthdr.csum_flags & M_CSUM_NO_PSEUDOHDR) {
			const struct ip *ip = reinterpret_cast<const struct ip *>(m->m_data);
			const uint8_t *s = reinterpret_cast<const uint8_t *>(&ip->ip_src);
			const uint8_t *d = reinterpret_cast<const uint8_t *>(&ip->ip_dst);
			uint16_t w[4];
			memcpy(w, s, 4);
			memcpy(w + 2, d, 4);
			sum += (uint32_t)w[0] + w[1] + w[2] + w[3] +
			    htons((uint16_t)(data_len + hdr_len + IPPROTO_TCP));
		}
		// Two folds bring the carries back into 16 bits: 0x2fffd becomes 2 + 0xfffd = 0xffff. An
		// intact segment sums to 0xffff, so the XOR leaves zero.
		sum = (sum >> 16) + (sum & 0xffff);
		sum += sum >> 16;
		bad = ((sum & 0xffff) ^ 0xffff) != 0;
		break;
	}
	default:
		if (ifp != nullptr && (ifp->if_status_flags & IFFL_LOOPBACK) && tcp_do_loopback_cksum == 0)
			bad = false;
		else
			bad = in4_cksum(m, IPPROTO_TCP, hdr_off, data_len + hdr_len) != 0;
		break;
	}
	if (bad) {
		tcpstat.rcv_bad_sums++;
		return -1;
	}
	return 0;
}

void
tcp4_log_refused(const struct ip *ip, const struct tcphdr *th)
{
	char src[16], dst[16];
	if (ip != nullptr) {
		strlcpy(src, intoa(ntohl(ip->ip_src.s_addr)), sizeof(src));
		strlcpy(dst, intoa(ntohl(ip->ip_dst.s_addr)), sizeof(dst));
	} else {
		strlcpy(src, "(unknown)", sizeof(src));
		strlcpy(dst, "(unknown)", sizeof(dst));
	}
	log(LOG_INFO, "Connection attempt to TCP %s:%d from %s:%d\n", dst, ntohs(th->th_dport),
	    src, ntohs(th->th_sport));
}

void
tcp6_log_refused(const struct ip6_hdr *ip6, const struct tcphdr *th)
{
	char src[46], dst[46];
	if (ip6 != nullptr) {
		strlcpy(src, ip6_sprintf(&ip6->ip6_src), sizeof(src));
		strlcpy(dst, ip6_sprintf(&ip6->ip6_dst), sizeof(dst));
	} else {
		strlcpy(src, "(unknown v6)", sizeof(src));
		strlcpy(dst, "(unknown v6)", sizeof(dst));
	}
	log(LOG_INFO, "Connection attempt to TCP [%s]:%d from [%s]:%d\n", dst, ntohs(th->th_dport),
	    src, ntohs(th->th_sport));
}

int
tcp6_input(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	if (m->m_flags & MB_ANYCAST6) {
		/* An anycast address may not be the end of a connection. */
		if (m->m_len < (int)sizeof(struct ip6_hdr) &&
		    (m = m_pullup(m, sizeof(struct ip6_hdr))) == nullptr) {
			tcpstat.rcv_shorts++;
			return IPPROTO_DONE;
		}
		icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR,
		    (int)__builtin_offsetof(struct ip6_hdr, ip6_dst));
		return IPPROTO_DONE;
	}
	// tcp_input takes over the mbuf, and IPPROTO_DONE tells the IPv6 input loop that no further
	// header remains to be handled.
	tcp_input(m, *offp, proto);
	return IPPROTO_DONE;
}

int
tcp_dooptions(struct tcpcb *tp, const uint8_t *cp, int cnt, struct tcphdr *th,
    struct mbuf *, int, struct tcp_opt_info *oi)
{
	for (int optlen; cnt > 0; cnt -= optlen, cp += optlen) {
		const int opt = cp[0];
		if (opt == TCPOPT_EOL)
			break;
		if (opt == TCPOPT_NOP)
			optlen = 1;
		else {
			if (cnt < 2)
				break;
			optlen = cp[1];
			// A length under 2 could stall the loop and one above cnt would read past the options.
			// Either ends the parse, keeping what was gathered so far.
			if (optlen < 2 || optlen > cnt)
				break;
		}
		const bool syn = (th->th_flags & TH_SYN) != 0;
		switch (opt) {
		case TCPOPT_MAXSEG:
			if (optlen == TCPOLEN_MAXSEG && syn)
				oi->peer_mss = (uint16_t)(cp[2] << 8 | cp[3]);
			break;
		case TCPOPT_WINDOW:
			if (optlen == TCPOLEN_WINDOW && syn) {
				tp->t_flags |= TF_RCVD_WSCALE;
				int sc = cp[2];
				if (sc > TCP_MAX_WINSHIFT) {
					log(LOG_ERR, "TCP: invalid wscale %d, assuming %d\n", sc,
					    TCP_MAX_WINSHIFT);
					sc = TCP_MAX_WINSHIFT;
				}
				tp->req_snd_scale = (uint8_t)sc;
			}
			break;
		case TCPOPT_SACK_PERMITTED:
			if (optlen == TCPOLEN_SACK_PERMITTED && syn && tcp_do_sack)
				tp->t_flags |= TF_SACK_PERMITTED | TF_USE_SACK;
			break;
		case TCPOPT_SACK:
			tcp_sack_option(tp, th, cp, optlen);
			break;
		case TCPOPT_TIMESTAMP:
			if (optlen == TCPOLEN_TIMESTAMP) {
				oi->ts_present = 1;
				oi->ts_val = get32(cp + 2);
				oi->ts_ecr = get32(cp + 6);
				// A SYN's timestamp seeds ts_recent. Values on later segments are stored by
				// tcp_input, after its sequence tests.
				if (syn) {
					tp->t_flags |= TF_RCVD_TSTAMP;
					tp->ts_recent = oi->ts_val;
					tp->ts_recent_age = tcp_now;
				}
			}
			break;
		default:
			break;
		}
	}
	return 0;
}

void
tcp_xmit_timer(struct tcpcb *tp, uint32_t rtt)
{
	tcpstat.rtt_updates++;
	if (tp->t_srtt != 0) {
		// t_srtt holds ticks times 32 and t_rttvar ticks times 16, so the shifts give gains of 1/8
		// and 1/4. From 320 and 80, a sample of 18 gives delta 72 - 40 = 32 and t_srtt 352 (11
		// ticks); then 32 - 20 = 12 makes t_rttvar 92.
		int32_t delta = (int32_t)(4 * rtt) - (tp->t_srtt >> 3);
		if ((tp->t_srtt += delta) <= 0)
			tp->t_srtt = 4;
		if (delta < 0)
			delta = -delta;
		delta -= tp->t_rttvar >> 2;
		if ((tp->t_rttvar += delta) <= 0)
			tp->t_rttvar = 4;
	} else {
		// The first sample is taken whole, with half of it as variance: 10 ticks store 320 and 80.
		tp->t_srtt = (int32_t)(rtt << 5);
		tp->t_rttvar = (int32_t)(rtt << 3);
	}
	// No segment is being timed now, and the retransmission backoff is over.
	tp->t_rtt_start = 0;
	tp->t_rexmt_shift = 0;
	// This is the smoothed time plus four times the variance, in ticks: 320 and 80 give (40 + 80)
	// >> 2 = 30. The lower bound of rtt + 2 keeps the timer above the delay just measured.
	uint32_t cur = (uint32_t)(((tp->t_srtt >> 3) + tp->t_rttvar) >> 2);
	uint32_t lo = rtt + 2 > tp->t_rtt_min ? rtt + 2 : tp->t_rtt_min;
	if (cur < lo)
		cur = lo;
	else if (cur > TCPTV_REXMTMAX)
		cur = TCPTV_REXMTMAX;
	tp->t_rexmt_cur = cur;
	tp->t_soft_error = 0;
}

void
tcp_reno_newack(struct tcpcb *tp, const struct tcphdr *)
{
	if (tp->t_partial_acks >= 0) {
		// t_partial_acks is -1 outside fast recovery. Leaving recovery takes back the window that
		// was inflated for duplicate ACKs.
		if (tp->snd_cwnd > tp->snd_ssthresh)
			tp->snd_cwnd = tp->snd_ssthresh;
		tp->t_partial_acks = -1;
	}
	tp->t_dupack_count = 0;
}

void
tcp_newreno_newack(struct tcpcb *tp, const struct tcphdr *th)
{
	const tcp_seq ack = th->th_ack;
	if (tp->t_partial_acks < 0) {
		tp->t_dupack_count = 0;
		return;
	}
	// An ACK short of snd_recover shows that another segment of the same flight was lost. It is
	// resent at once and recovery goes on, without waiting for more duplicates.
	if (seq_lt(ack, tp->snd_recover)) {
		if (++tp->t_partial_acks == 1)
			tcp_timer_disarm(tp, TCPT_REXMT);
		tp->t_rtt_start = 0;
		const tcp_seq onxt = tp->snd_nxt;
		const uint32_t ocwnd = tp->snd_cwnd;
		tp->snd_nxt = ack;
		// snd_una has not moved yet, so the window must span the newly acknowledged bytes plus one
		// segment for tcp_output to send exactly the missing one. snd_cwnd and snd_nxt are put
		// back afterwards.
		tp->snd_cwnd = tp->t_seg_size + (ack - tp->snd_una);
		(void)tcp_output(tp);
		tp->snd_cwnd = ocwnd;
		if (seq_gt(onxt, tp->snd_nxt))
			tp->snd_nxt = onxt;
		/* Deflate by what was newly acknowledged, keeping one segment. */
		const uint32_t acked = ack - tp->snd_una;
		// With 1000-byte segments and a window of 8000, an ACK for 3000 bytes leaves 6000, while
		// one for 400 bytes raises it to 8600.
		if (acked > tp->t_seg_size) {
			const uint32_t d = acked - tp->t_seg_size;
			tp->snd_cwnd = tp->snd_cwnd > d ? tp->snd_cwnd - d : tp->t_seg_size;
		} else
			tp->snd_cwnd += tp->t_seg_size - acked;
		return;
	}
	const uint32_t out = tp->snd_max - ack;
	// Recovery is complete. If little is in flight, the window becomes that amount plus one
	// segment, so that a sudden opening to ssthresh does not cause a burst.
	tp->snd_cwnd = out < tp->snd_ssthresh ? out + tp->t_seg_size : tp->snd_ssthresh;
	tp->t_partial_acks = -1;
	tp->t_dupack_count = 0;
}

int
tcp_reass(struct tcpcb *tp, const struct tcphdr *th, struct mbuf *m, int *tlen)
{
	// The queue is edited in several steps, so a caller without the lock is a programming error
	// and stops the system.
	if ((tp->t_flags & TF_REASS_LOCKED) == 0) {
		printf("%s:%d: tcpcb %p reass lock not held\n", kInputSource, __LINE__, (void *)tp);
		panic("tcp reass lock check");
	}
	struct socket *so = tcp_socket(tp);
	if (th != nullptr) {
		tcp_seq s = th->th_seq;
		uint32_t n = (uint32_t)*tlen;
		uint32_t f = th->th_flags;
		uint32_t pdup = 0, oob = n;
		struct ipqent *tiqe = nullptr, *p = nullptr;
		struct ipqent *last = tailq_last(&tp->segq, &ipqent::ipqe_link);
		struct ipqent *first = tailq_first(&tp->segq);
		// The two common cases, a segment that extends the last block or ends where the first
		// begins, are settled without a scan. The block leaves timeq because insert_time puts it
		// back at the head as the newest.
		if (last != nullptr && s == last->ipqe_seq + last->ipqe_len) {
			block_append(last, m);
			last->ipqe_len += n;
			last->ipqe_flags |= f;
			tailq_remove(&tp->timeq, last, &ipqent::ipqe_time_link);
			tiqe = last;
			goto insert_time;
		}
		if (last != nullptr && seq_gt(s, last->ipqe_seq + last->ipqe_len)) {
			p = last;
			goto insert;
		}
		if (first != nullptr && s + n == first->ipqe_seq) {
			struct mbuf *old = first->ipqe_m;
			struct mbuf *l = chain_last(m);
			l->m_next = old;
			first->ipqe_seq = s;
			first->ipqe_len += n;
			first->ipqe_flags |= f;
			first->ipqe_m = m;
			first->ipqe_m_last = chain_last(m);
			tailq_remove(&tp->timeq, first, &ipqent::ipqe_time_link);
			tiqe = first;
			goto insert_time;
		}
		// The scan grows the segment by each block it touches or overlaps, so s, n, f and m
		// describe the merged run so far. p trails as the last block wholly before it, which is
		// where the result is inserted.
		for (struct ipqent *q = tailq_first(&tp->segq), *nq; q != nullptr; q = nq) {
			nq = tailq_next(q, &ipqent::ipqe_link);
			const tcp_seq qend = q->ipqe_seq + q->ipqe_len;
			auto release = [&](struct ipqent *r) {
				unlink_block(tp, r);
				// The first absorbed block lends its ipqent to the merged one and later ones are
				// freed, so a merge needs no allocation.
				if (tiqe == nullptr)
					tiqe = r;
				else
					tcpipqent_free(r);
			};
			if (qend == s) {
				block_append(q, m);
				s = q->ipqe_seq;
				n += q->ipqe_len;
				f |= q->ipqe_flags;
				m = q->ipqe_m;
				release(q);
				continue;
			}
			if (seq_lt(qend, s)) {
				p = q;
				continue;
			}
			if (seq_gt(q->ipqe_seq, s + n))
				break;
			// The queue already has all these bytes, so the new copy is dropped. An ipqent saved
			// from an earlier merge would leak if it were not freed here.
			if (seq_leq(q->ipqe_seq, s) && seq_geq(qend, s + n)) {
				tcpstat.rcv_dup_packs++;
				tcpstat.rcv_dup_bytes += n;
				tcp_new_dsack(tp, s, n);
				m_freem(m);
				if (tiqe != nullptr)
					tcpipqent_free(tiqe);
				return 0;
			}
			if (seq_geq(q->ipqe_seq, s) && seq_leq(qend, s + n)) {
				pdup += q->ipqe_len;
				m_freem(q->ipqe_m);
				release(q);
				continue;
			}
			if (seq_lt(q->ipqe_seq, s) && seq_lt(qend, s + n)) {
				// The segment begins inside q and runs past it: q at 100-200 and a segment at
				// 150-250 overlap by 50, which is cut from the segment's front, leaving one run of
				// 150 bytes from 100.
				const uint32_t overlap = qend - s;
				m_adj(m, (int)overlap);
				block_append(q, m);
				s = q->ipqe_seq;
				m = q->ipqe_m;
				n += q->ipqe_len - overlap;
				f |= q->ipqe_flags;
				pdup += overlap;
				oob -= overlap;
				release(q);
				continue;
			}
			/* q starts inside the segment and runs past its end. */
			if (seq_lt(q->ipqe_seq, s + n)) {
				// Here the segment's tail is cut, so that it ends exactly where q starts and the
				// next test joins the two. The chain and n must shrink by the same amount.
				const uint32_t overlap = s + n - q->ipqe_seq;
				m_adj(m, -(int)overlap);
				n -= overlap;
				pdup += overlap;
				oob -= overlap;
			}
			if (q->ipqe_seq == s + n) {
				n += q->ipqe_len;
				f |= q->ipqe_flags;
				chain_last(m)->m_next = q->ipqe_m;
				unlink_block(tp, q);
				if (tiqe == nullptr)
					tiqe = q;
				else
					tcpipqent_free(q);
				break;
			}
			if (seq_leq(q->ipqe_seq, s))
				p = q;
		}
	insert:
		// A merge has already supplied tiqe; a separate block needs a new one. Without memory the
		// data is dropped unacknowledged, and the peer sends it again.
		if (tiqe == nullptr && (tiqe = tcpipqent_alloc()) == nullptr) {
			tcpstat.rcv_mem_drops++;
			m_freem(m);
			return 0;
		}
		tcpstat.rcv_oo_packs++;
		tcpstat.rcv_oo_bytes += oob;
		if (pdup != 0) {
			tcpstat.rcv_part_dup_packs++;
			tcpstat.rcv_part_dup_bytes += pdup;
		}
		tiqe->ipqe_m = m;
		tiqe->ipqe_m_last = m;
		tiqe->ipqe_seq = s;
		tiqe->ipqe_len = n;
		tiqe->ipqe_flags = f;
		if (p == nullptr)
			tailq_insert_head(&tp->segq, tiqe, &ipqent::ipqe_link);
		else
			tailq_insert_after(&tp->segq, p, tiqe, &ipqent::ipqe_link);
		tp->t_segqlen++;
	insert_time:
		tailq_insert_head(&tp->timeq, tiqe, &ipqent::ipqe_time_link);
	}
	/* Present: only the first block can start at rcv_nxt, adjacent blocks being merged. */
	if (tp->t_state < TCPS_ESTABLISHED)
		return 0;
	// Calls with a null th come straight to this point, to deliver what was queued before the
	// connection was established. A gap before the first block leaves the queue untouched.
	struct ipqent *q = tailq_first(&tp->segq);
	if (q == nullptr || q->ipqe_seq != tp->rcv_nxt)
		return 0;
	tp->rcv_nxt += q->ipqe_len;
	// The FIN is returned to the caller, which adds its sequence number to rcv_nxt; ipqe_len
	// covers data alone.
	const int fin = (int)(q->ipqe_flags & TH_FIN);
	nd_hint(tp);
	unlink_block(tp, q);
	if (so == nullptr || (so->so_status & SOS_CANTRCVMORE))
		m_freem(q->ipqe_m);
	else
		sbappendstream(&so->so_rcv, q->ipqe_m);
	tcpipqent_free(q);
	if (so != nullptr)
		wake_readers(so);
	return fin;
}

void
tcp_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int hdr_off = va_arg(ap, int);
	(void)va_arg(ap, int);
	va_end(ap);

	struct ip *ip = nullptr;
	struct ip6_hdr *ip6 = nullptr;
	struct tcphdr *th;
	struct inpcb *inp = nullptr;
	struct in6pcb *in6p = nullptr;
	struct tcpcb *tp = nullptr;
	struct socket *so = nullptr;
	struct tcp_opt_info opti;
	const uint8_t *opt_bytes = nullptr;
	int opt_len = 0, hdr_len, data_len, seg_flags, hdr_drop, af;
	uint32_t seg_win;
	bool need_output = false, dup_segment = false;
	int todrop;
	bool host_order = false;	/* sequence fields converted */
	int off0;

	memset(&opti, 0, sizeof(opti));
	tcpstat.rcv_total++;
	// TCP joins two single hosts, so segments that arrived by link broadcast or multicast, or for
	// an anycast address, are dropped without an answer.
	if (m->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST | MB_ANYCAST6))
		goto drop;
	switch (*reinterpret_cast<uint8_t *>(m->m_data) >> 4) {
	case 4:
		af = AF_INET;
		break;
	case 6:
		af = AF_INET6;
		break;
	default:
		goto drop;
	}
	{
		struct mbuf *n = m_pulldown(m, hdr_off, sizeof(struct tcphdr), &off0);
		// m_pulldown frees the chain when it fails, so this returns directly; going to drop would
		// free it twice.
		if (n == nullptr) {
			tcpstat.rcv_shorts++;
			return;
		}
		if (n->m_len < off0 + (int)sizeof(struct tcphdr))
			panic("m_pulldown malfunction");
		th = reinterpret_cast<struct tcphdr *>(n->m_data + off0);
	}
	if (af == AF_INET) {
		ip = reinterpret_cast<struct ip *>(m->m_data);
		data_len = (int)ntohs(ip->ip_len) - hdr_off;
	} else {
		ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		/* A mapped end would let IPv6 speak for an IPv4 host. */
		if (in6_is_addr_v4mapped(&ip6->ip6_src) || in6_is_addr_v4mapped(&ip6->ip6_dst) ||
		    in6_is_addr_unspecified(&ip6->ip6_src) || in6_is_addr_multicast(&ip6->ip6_dst))
			goto drop;
		data_len = m->m_pkthdr.len - hdr_off;
	}
	KASSERT(((uintptr_t)th & 3) == 0);
	// The offset counts 32-bit words: 5 gives 20 bytes and 8 gives 32. At this point data_len
	// still includes the TCP header, which is what bounds the claim.
	hdr_len = th_off(th) << 2;
	if (hdr_len < (int)sizeof(struct tcphdr) || hdr_len > data_len) {
		tcpstat.rcv_bad_offs++;
		goto drop;
	}
	data_len -= hdr_len;
	if (hdr_len > (int)sizeof(struct tcphdr)) {
		struct mbuf *n = m_pulldown(m, hdr_off, hdr_len, &off0);
		if (n == nullptr) {
			tcpstat.rcv_shorts++;
			return;
		}
		// The second m_pulldown may have moved the header, so th and the IP pointer are taken
		// again.
		th = reinterpret_cast<struct tcphdr *>(n->m_data + off0);
		KASSERT(((uintptr_t)th & 3) == 0);
		if (af == AF_INET)
			ip = reinterpret_cast<struct ip *>(m->m_data);
		else
			ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		opt_len = hdr_len - (int)sizeof(struct tcphdr);
		opt_bytes = reinterpret_cast<const uint8_t *>(th + 1);
		// Most data segments carry two no-ops and a timestamp and nothing else. That layout is
		// read here, and a null opt_bytes then skips tcp_dooptions. A SYN is left out because its
		// timestamp must also set connection state.
		if ((opt_len == TCPOLEN_TSTAMP_APPA ||
		    (opt_len > TCPOLEN_TSTAMP_APPA && opt_bytes[TCPOLEN_TSTAMP_APPA] == TCPOPT_EOL)) &&
		    opt_bytes[0] == TCPOPT_NOP && opt_bytes[1] == TCPOPT_NOP &&
		    opt_bytes[2] == TCPOPT_TIMESTAMP && opt_bytes[3] == TCPOLEN_TIMESTAMP &&
		    (th->th_flags & TH_SYN) == 0) {
			opti.ts_present = 1;
			opti.ts_val = get32(opt_bytes + 4);
			opti.ts_ecr = get32(opt_bytes + 8);
			opt_bytes = nullptr;
		}
	}
	seg_flags = th->th_flags;

findpcb:
	// Control can come back here from the tail trim, so both pointers are cleared first. An exact
	// connection match is tried before a bound socket, or a listener would take segments meant for
	// its own connections.
	inp = nullptr;
	in6p = nullptr;
	if (af == AF_INET) {
		inp = in_pcblookup_connect(&tcbtable, ip->ip_src, th->th_sport, ip->ip_dst,
		    th->th_dport);
		if (inp == nullptr) {
			tcpstat.pcb_hash_misses++;
			inp = in_pcblookup_bind(&tcbtable, ip->ip_dst, th->th_dport);
		}
		if (inp == nullptr) {
			/* IPv6 sockets take IPv4 peers through the mapped forms. */
			struct in6_addr s6, d6;
			set_mapped(&s6, ip->ip_src);
			set_mapped(&d6, ip->ip_dst);
			in6p = in6_pcblookup_connect(&tcbtable, &s6, th->th_sport, &d6, th->th_dport);
			if (in6p == nullptr) {
				tcpstat.pcb_hash_misses++;
				in6p = in6_pcblookup_bind(&tcbtable, &d6, th->th_dport, 0);
			}
		}
	} else {
		in6p = in6_pcblookup_connect(&tcbtable, &ip6->ip6_src, th->th_sport, &ip6->ip6_dst,
		    th->th_dport);
		if (in6p == nullptr) {
			tcpstat.pcb_hash_misses++;
			in6p = in6_pcblookup_bind(&tcbtable, &ip6->ip6_dst, th->th_dport, 0);
		}
	}
	if (inp == nullptr && in6p == nullptr) {
		tcpstat.no_port++;
		if (tcp_log_refused && (seg_flags & (TH_SYN | TH_RST | TH_ACK)) == TH_SYN) {
			if (af == AF_INET)
				tcp4_log_refused(ip, th);
			else
				tcp6_log_refused(ip6, th);
		}
		// With no control block there is nothing to update, and the reset is built from the
		// segment alone.
		tp = nullptr;
		goto dropwithreset_ratelim;
	}
	if (inp != nullptr) {
		so = inp->inp_head.ph_socket;
		// For a listener the policy check waits until the SYN case below, where a refusal is
		// answered with a reset.
		if ((so->so_opts & SO_ACCEPTCONN) == 0 && ipsec4_in_reject(m, inp))
			goto drop;
		tp = intotcpcb(inp);
	} else {
		so = in6p->in6p_head.ph_socket;
		if ((so->so_opts & SO_ACCEPTCONN) == 0) {
			if (af == AF_INET ? ipsec4_in_reject_so(m, so) : ipsec6_in_reject(m, in6p))
				goto drop;
		}
		tp = static_cast<struct tcpcb *>(in6p->in6p_head.ph_ppcb);
	}
	if (tp == nullptr)
		goto dropwithreset_ratelim;
	if (tp->t_state == TCPS_CLOSED)
		goto drop;
	if (tcp_input_checksum(af, m, th, hdr_off, hdr_len, data_len) != 0)
		goto drop;
	th->th_seq = ntohl(th->th_seq);
	th->th_ack = ntohl(th->th_ack);
	th->th_win = ntohs(th->th_win);
	th->th_urp = ntohs(th->th_urp);
	// From here on sequence fields are compared in host order. The flag lets dropwithreset tell
	// which form it has, since it is also reached from before this conversion.
	host_order = true;
	seg_win = th->th_win;
	// The window in a SYN is never scaled. Otherwise 1000 with a scale of 3 means 8000 bytes.
	if ((seg_flags & TH_SYN) == 0)
		seg_win <<= tp->snd_scale;
	if (in6p != nullptr && af == AF_INET6 && (in6p->in6p_flags & IN6P_CONTROLOPTS)) {
		if (in6p->in6p_inputopts != nullptr) {
			m_freem(in6p->in6p_inputopts);
			in6p->in6p_inputopts = nullptr;
		}
		ip6_savecontrol(in6p, &in6p->in6p_inputopts, ip6, m);
	}

	if (so->so_opts & SO_ACCEPTCONN) {
		union syn_cache_addr src, dst;
		memset(&src, 0, sizeof(src));
		memset(&dst, 0, sizeof(dst));
		if (af == AF_INET) {
			src.sin.sin_len = dst.sin.sin_len = sizeof(struct sockaddr_in);
			src.sin.sin_family = dst.sin.sin_family = AF_INET;
			src.sin.sin_addr = ip->ip_src;
			src.sin.sin_port = th->th_sport;
			dst.sin.sin_addr = ip->ip_dst;
			dst.sin.sin_port = th->th_dport;
		} else {
			src.sin6.sin6_len = dst.sin6.sin6_len = sizeof(struct sockaddr_in6);
			src.sin6.sin6_family = dst.sin6.sin6_family = AF_INET6;
			src.sin6.sin6_addr = ip6->ip6_src;
			src.sin6.sin6_port = th->th_sport;
			dst.sin6.sin6_addr = ip6->ip6_dst;
			dst.sin6.sin6_port = th->th_dport;
		}
		struct sockaddr *srcp = &src.sa;
		struct sockaddr *dstp = &dst.sa;
		const int f = seg_flags & (TH_RST | TH_SYN | TH_ACK);
		if (f == TH_SYN) {
			if (af == AF_INET6 && ip6_use_deprecated == 0) {
				struct in6_ifaddr *ia6 = m->m_pkthdr.rcvif != nullptr ?
				    in6ifa_ifpwithaddr(m->m_pkthdr.rcvif, &ip6->ip6_dst) : nullptr;
				if (ia6 != nullptr && (ia6->ia_aflags & IN6_IFF_DEPRECATED)) {
					tp = nullptr;
					goto dropwithreset;
				}
			}
			if (inp != nullptr ? ipsec4_in_reject(m, inp) :
			    af == AF_INET ? ipsec4_in_reject_so(m, so) : ipsec6_in_reject_so(m, so)) {
				tp = nullptr;
				goto dropwithreset;
			}
			// A SYN whose source and destination are the same address and port would connect the
			// listener to itself.
			if (th->th_sport == th->th_dport &&
			    (af == AF_INET ? ip->ip_src.s_addr == ip->ip_dst.s_addr :
			    in6_are_addr_equal(&ip6->ip6_src, &ip6->ip6_dst))) {
				tcpstat.bad_syns++;
				goto drop;
			}
			// No socket exists yet: the half-open connection lives in the SYN cache. A nonzero
			// return means the cache took the mbuf; in the other case, or with a full queue, the
			// SYN is dropped silently and the peer retries.
			if (so->so_readyqlen <= so->so_queuemax &&
			    syn_cache_add(srcp, dstp, th, (unsigned)hdr_len, so, m,
			    const_cast<uint8_t *>(opt_bytes), opt_len, &opti))
				return;
			goto drop;
		}
		if (seg_flags & TH_RST) {
			syn_cache_reset(srcp, dstp, th);
			goto drop;
		}
		if ((seg_flags & (TH_SYN | TH_ACK)) == (TH_SYN | TH_ACK) ||
		    (seg_flags & TH_ACK) == 0) {
			tcpstat.bad_syns++;
			tp = nullptr;
			goto dropwithreset;
		}
		// An ACK to a listener should finish a handshake held in the cache. Null means no such
		// entry, hence the reset; all ones means the cache has dealt with the segment and its
		// mbuf.
		struct socket *nso = syn_cache_get(srcp, dstp, th, (unsigned)hdr_len,
		    (unsigned)data_len, so, m);
		if (nso == nullptr) {
			tcpstat.bad_syns++;
			tp = nullptr;
			goto dropwithreset;
		}
		if (nso == reinterpret_cast<struct socket *>(~(uintptr_t)0))
			return;
		// The rest of the processing belongs to the new connection, so socket, block and control
		// block are all replaced, and the window is scaled by what that connection negotiated.
		so = nso;
		inp = nullptr;
		in6p = nullptr;
		if (so->so_protosw->pr_domain->dom_family == AF_INET6)
			in6p = sotoin6pcb(so);
		else
			inp = static_cast<struct inpcb *>(so->so_ctlblock);
		tp = sototcpcb(so);
		if (tp == nullptr) {
			tcpstat.bad_syns++;
			goto dropwithreset;
		}
		seg_win <<= tp->snd_scale;
	}
	if (tp->t_state == TCPS_LISTEN)
		panic("tcp_input: TCPS_LISTEN");

	tp->t_rcvtime = tcp_now;
	if (tp->t_state >= TCPS_ESTABLISHED)
		tcp_timer_arm(tp, TCPT_KEEP, (uint32_t)tcp_keepidle);
	if (opt_bytes != nullptr)
		(void)tcp_dooptions(tp, opt_bytes, opt_len, th, m, hdr_off, &opti);
	if (tp->t_flags & TF_USE_SACK)
		tcp_del_sackholes(tp, th);
	if (opti.ts_present && opti.ts_ecr != 0) {
		// Turns the echoed timestamp into elapsed ticks plus one, so a same-tick answer is not
		// mistaken for "none". An echo from the future wraps to a huge value and is discarded
		// along with overlong ones.
		opti.ts_ecr = tcp_now - tp->ts_timebase - opti.ts_ecr + 1;
		if (opti.ts_ecr > TCP_PAWS_IDLE)
			opti.ts_ecr = 0;
	}

	/* Header prediction. */
	if (tp->t_state == TCPS_ESTABLISHED &&
	    (seg_flags & (TH_SYN | TH_FIN | TH_RST | TH_URG | TH_ACK)) == TH_ACK &&
	    (!opti.ts_present || seq_geq(opti.ts_val, tp->ts_recent)) &&
	    th->th_seq == tp->rcv_nxt && seg_win != 0 && seg_win == tp->snd_wnd &&
	    tp->snd_nxt == tp->snd_max) {
		// ts_recent advances just when the segment covers the last acknowledged point, so a later
		// segment arriving early can't make a delayed one look stale.
		if (opti.ts_present && seq_leq(th->th_seq, tp->last_ack_sent) &&
		    seq_lt(tp->last_ack_sent, th->th_seq + (tcp_seq)data_len)) {
			tp->ts_recent_age = tcp_now;
			tp->ts_recent = opti.ts_val;
		}
		if (data_len == 0) {
			// A pure ACK for new data, outside recovery and with the congestion window not the
			// limit, needs no window arithmetic: drop the bytes, move snd_una and send more.
			if (seq_gt(th->th_ack, tp->snd_una) && seq_leq(th->th_ack, tp->snd_max) &&
			    tp->snd_cwnd >= tp->snd_wnd && tp->t_partial_acks < 0) {
				tcpstat.pred_acks++;
				rtt_sample(tp, opti, th->th_ack);
				const uint32_t acked = th->th_ack - tp->snd_una;
				tcpstat.rcv_ack_packs++;
				tcpstat.rcv_ack_bytes += acked;
				nd_hint(tp);
				// t_lastm caches a position in the send buffer. If the acknowledged bytes reach
				// beyond it, sbdrop will free that mbuf, so the cache is cleared first.
				if ((int32_t)acked > tp->t_last_off - tp->t_lastm_off)
					tp->t_lastm = nullptr;
				sbdrop(&so->so_snd, (int)acked);
				tp->t_last_off -= (int32_t)acked;
				tp->snd_una = th->th_ack;
				tp->snd_fack = th->th_ack;
				if (seq_lt(tp->snd_high, th->th_ack))
					tp->snd_high = th->th_ack;
				m_freem(m);
				// With everything acknowledged there is nothing to resend. Otherwise the timer
				// restarts, unless the persist timer is running.
				if (tp->snd_una == tp->snd_max)
					tcp_timer_disarm(tp, TCPT_REXMT);
				else if (!tcp_timer_pending(tp, TCPT_PERSIST))
					tcp_timer_arm(tp, TCPT_REXMT, tp->t_rexmt_cur);
				wake_writers(so);
				if (so->so_snd.sb_cc)
					(void)tcp_output(tp);
				return;
			}
		} else if (th->th_ack == tp->snd_una && tailq_empty(&tp->segq) &&
		    data_len <= sb_space(&so->so_rcv)) {
			// The next expected data with an empty queue and enough room goes straight to the
			// socket. The reader is woken before the ACK is decided, so an immediate ACK is sent
			// with the data already readable.
			tcpstat.pred_data++;
			tp->rcv_nxt += (tcp_seq)data_len;
			tcpstat.rcv_packs++;
			tcpstat.rcv_bytes += (uint64_t)data_len;
			nd_hint(tp);
			if (so->so_status & SOS_CANTRCVMORE)
				m_freem(m);
			else {
				m_adj(m, hdr_off + hdr_len);
				sbappendstream(&so->so_rcv, m);
			}
			wake_readers(so);
			ack_decision(tp, seg_flags);
			if (tp->t_flags & TF_ACK_NOW)
				(void)tcp_output(tp);
			return;
		}
	}

	/* The state machine. */
	hdr_drop = hdr_off + hdr_len;
	{
		long win = sb_space(&so->so_rcv);
		if (win < 0)
			win = 0;
		// The window already promised to the peer may not shrink: with 3000 bytes of room but 5000
		// still advertised, rcv_wnd is 5000.
		const long adv = (long)(int32_t)(tp->rcv_adv - tp->rcv_nxt);
		tp->rcv_wnd = (uint32_t)(win > adv ? win : adv);
	}

	if (tp->t_state == TCPS_SYN_SENT) {
		// The ACK must cover our SYN and nothing we have not sent; another value belongs to an
		// older connection and gets a reset.
		if ((seg_flags & TH_ACK) &&
		    (seq_leq(th->th_ack, tp->iss) || seq_gt(th->th_ack, tp->snd_max)))
			goto dropwithreset;
		if (seg_flags & TH_RST) {
			// A reset counts as a refusal just when it carries the ACK tested above. Without one
			// it could be a stray and is ignored.
			if (seg_flags & TH_ACK)
				tp = tcp_drop(tp, ECONNREFUSED);
			goto drop;
		}
		if ((seg_flags & TH_SYN) == 0)
			goto drop;
		if (seg_flags & TH_ACK) {
			tp->snd_una = th->th_ack;
			if (seq_lt(tp->snd_nxt, tp->snd_una))
				tp->snd_nxt = tp->snd_una;
			if (seq_lt(tp->snd_high, tp->snd_una))
				tp->snd_high = tp->snd_una;
			tcp_timer_disarm(tp, TCPT_REXMT);
		}
		tp->irs = th->th_seq;
		// The SYN takes one sequence number, so data starts at irs + 1.
		tp->rcv_nxt = tp->rcv_adv = tp->irs + 1;
		tp->t_flags |= TF_ACK_NOW;
		tcp_mss_from_peer(tp, opti.peer_mss);
		if (tp->t_flags & TF_SYN_REXMIT)
			tp->snd_cwnd = tp->t_peer_mss;
		else {
			const uint32_t iw = (uint32_t)(peer_is_local(tp) ?
			    tcp_init_win_local : tcp_init_win);
			tp->snd_cwnd = tcp_initial_window(iw, tp->t_peer_mss);
		}
		tcp_rmx_rtt(tp);
		// A SYN with an ACK completes the handshake. One without it is a simultaneous open, and
		// the connection waits in SYN_RECEIVED. Scaling applies if both sides offered it.
		if (seg_flags & TH_ACK) {
			tcpstat.connects++;
			soisconnected(so);
			tcp_established(tp);
			if ((tp->t_flags & (TF_RCVD_WSCALE | TF_REQ_WSCALE)) ==
			    (TF_RCVD_WSCALE | TF_REQ_WSCALE)) {
				tp->snd_scale = tp->req_snd_scale;
				tp->rcv_scale = tp->req_rcv_scale;
			}
			TCP_REASS_LOCK(tp, kInputSource);
			(void)tcp_reass(tp, nullptr, nullptr, nullptr);
			tcp_reass_unlock(tp);
			if (tp->t_rtt_start != 0)
				tcp_xmit_timer(tp, tcp_now - tp->t_rtt_start);
		} else
			tp->t_state = TCPS_SYN_RECEIVED;
		// Stepping past the SYN makes th_seq the first data byte. Data beyond the window is cut,
		// and the FIN with it, because a FIN may not count before the bytes in front of it.
		th->th_seq++;
		if ((uint32_t)data_len > tp->rcv_wnd) {
			todrop = data_len - (int)tp->rcv_wnd;
			m_adj(m, -todrop);
			data_len = (int)tp->rcv_wnd;
			seg_flags &= ~TH_FIN;
			tcpstat.rcv_packs_after_win++;
			tcpstat.rcv_bytes_after_win += (uint64_t)todrop;
		}
		// One below the segment's sequence, so that the test at step6 takes this segment's window.
		tp->snd_wl1 = th->th_seq - 1;
		tp->rcv_up = th->th_seq;
		goto step6;
	}

	if (tp->t_state == TCPS_SYN_RECEIVED && (seg_flags & TH_ACK) &&
	    (seq_leq(th->th_ack, tp->iss) || seq_gt(th->th_ack, tp->snd_max)))
		goto dropwithreset;

	/* PAWS. */
	if (opti.ts_present && (seg_flags & TH_RST) == 0 && tp->ts_recent != 0 &&
	    seq_lt(opti.ts_val, tp->ts_recent)) {
		// After a long idle time the stored timestamp may be stale and the peer's clock may have
		// wrapped, so it is forgotten and the segment accepted.
		if (tcp_now - tp->ts_recent_age > TCP_PAWS_IDLE)
			tp->ts_recent = 0;
		else {
			tcpstat.rcv_dup_packs++;
			tcpstat.rcv_dup_bytes += (uint64_t)data_len;
			tcpstat.paws_drops++;
			tcp_new_dsack(tp, th->th_seq, (uint32_t)data_len);
			goto dropafterack;
		}
	}

	/* Trim the front. */
	todrop = (int)(tp->rcv_nxt - th->th_seq);
	if (todrop > 0) {
		// A repeated SYN takes up the first sequence number, so it is removed first; the urgent
		// offset and todrop each lose one with it.
		if (seg_flags & TH_SYN) {
			seg_flags &= ~TH_SYN;
			th->th_seq++;
			if (th->th_urp > 1)
				th->th_urp--;
			else {
				seg_flags &= ~TH_URG;
				th->th_urp = 0;
			}
			todrop--;
		}
		// Everything here was received before. The data goes, but ACK processing continues, since
		// the ACK field may be new, and TF_ACK_NOW tells the peer where we stand.
		if (todrop > data_len || (todrop == data_len && (seg_flags & TH_FIN) == 0)) {
			if (seg_flags & TH_RST)
				goto drop;
			seg_flags &= ~(TH_FIN | TH_RST);
			tp->t_flags |= TF_ACK_NOW;
			todrop = data_len;
			dup_segment = true;
			tcpstat.rcv_dup_bytes += (uint64_t)todrop;
			tcpstat.rcv_dup_packs++;
		} else if ((seg_flags & TH_RST) && th->th_seq != tp->last_ack_sent)
			goto dropafter_ratelim_ack;
		else {
			tcpstat.rcv_part_dup_packs++;
			tcpstat.rcv_part_dup_bytes += (uint64_t)todrop;
		}
		tcp_new_dsack(tp, th->th_seq, (uint32_t)todrop);
		// The bytes stay in the mbuf and hdr_drop remembers them for a later m_adj. With rcv_nxt
		// 1000 and 200 bytes from 900, todrop is 100, leaving 100 bytes from 1000.
		hdr_drop += todrop;
		th->th_seq += (tcp_seq)todrop;
		data_len -= todrop;
		if (th->th_urp > todrop)
			th->th_urp = (uint16_t)(th->th_urp - todrop);
		else {
			seg_flags &= ~TH_URG;
			th->th_urp = 0;
		}
	}

	/* Data for a socket nobody holds any more. */
	if ((so->so_status & NOFDREF) && tp->t_state >= TCPS_FIN_WAIT_1 && data_len > 0) {
		// Nobody can read this data, so the connection is closed and the peer gets a reset.
		tp = tcp_close(tp);
		tcpstat.rcv_after_close++;
		goto dropwithreset;
	}

	/* Trim the tail. */
	todrop = (int)(th->th_seq + (tcp_seq)data_len - (tp->rcv_nxt + tp->rcv_wnd));
	if (todrop > 0) {
		tcpstat.rcv_packs_after_win++;
		// The whole segment lies beyond the window. The exceptions are a new SYN for a connection
		// in TIME_WAIT and a probe of a closed window.
		if (todrop >= data_len) {
			tcpstat.rcv_bytes_after_win += (uint64_t)data_len;
			if ((seg_flags & TH_SYN) && tp->t_state == TCPS_TIME_WAIT &&
			    seq_gt(th->th_seq, tp->rcv_nxt)) {
				/* A new incarnation: the SYN goes to whoever listens now. */
				tp = tcp_close(tp);
				// The checksum is computed again after the new lookup, so the header must be back
				// in its wire form.
				hton_header(th);
				host_order = false;
				tp = nullptr;
				goto findpcb;
			}
			// The probe's data is cut, but its ACK field is still processed; dropping it would
			// miss acknowledgements while our window is shut.
			if (tp->rcv_wnd == 0 && th->th_seq == tp->rcv_nxt) {
				tp->t_flags |= TF_ACK_NOW;
				tcpstat.rcv_win_probes++;
			} else
				goto dropafterack;
		} else
			tcpstat.rcv_bytes_after_win += (uint64_t)todrop;
		m_adj(m, -todrop);
		data_len -= todrop;
		seg_flags &= ~(TH_PUSH | TH_FIN);
	}

	if (opti.ts_present && seq_geq(opti.ts_val, tp->ts_recent) &&
	    seq_leq(th->th_seq, tp->last_ack_sent) &&
	    seq_lt(tp->last_ack_sent, th->th_seq + (tcp_seq)data_len +
	    ((seg_flags & (TH_SYN | TH_FIN)) != 0 ? 1 : 0))) {
		tp->ts_recent_age = tcp_now;
		tp->ts_recent = opti.ts_val;
	}

	/* Only an RST exactly at the acknowledgement we last sent is believed. */
	if (seg_flags & TH_RST) {
		if (th->th_seq != tp->last_ack_sent)
			goto dropafter_ratelim_ack;
		// States in which a user may still be waiting record an error; after both sides have
		// closed, the block is just released.
		switch (tp->t_state) {
		case TCPS_SYN_RECEIVED:
			so->so_err = ECONNREFUSED;
			tp->t_state = TCPS_CLOSED;
			tcpstat.drops++;
			tp = tcp_close(tp);
			break;
		case TCPS_ESTABLISHED:
		case TCPS_CLOSE_WAIT:
		case TCPS_FIN_WAIT_1:
		case TCPS_FIN_WAIT_2:
			so->so_err = ECONNRESET;
			tp->t_state = TCPS_CLOSED;
			tcpstat.drops++;
			tp = tcp_close(tp);
			break;
		default:
			tp = tcp_close(tp);
			break;
		}
		goto drop;
	}

	if (seg_flags & TH_SYN) {
		// An in-window SYN does not tear the connection down: it gets an ACK, and a peer that has
		// really restarted answers that with a reset.
		if (th->th_seq == tp->rcv_nxt) {
			(void)tcp_respond(tp, nullptr, m, th, 0, th->th_ack - 1, TH_ACK);
			return;
		}
		goto dropafter_ratelim_ack;
	}

	if ((seg_flags & TH_ACK) == 0) {
		if (tp->t_flags & TF_ACK_NOW)
			goto dropafterack;
		goto drop;
	}

	if (tp->t_state == TCPS_SYN_RECEIVED) {
		if (seq_gt(tp->snd_una, th->th_ack) || seq_gt(th->th_ack, tp->snd_max))
			goto dropwithreset;
		tcpstat.connects++;
		soisconnected(so);
		tcp_established(tp);
		if ((tp->t_flags & (TF_RCVD_WSCALE | TF_REQ_WSCALE)) ==
		    (TF_RCVD_WSCALE | TF_REQ_WSCALE)) {
			tp->snd_scale = tp->req_snd_scale;
			tp->rcv_scale = tp->req_rcv_scale;
		}
		TCP_REASS_LOCK(tp, kInputSource);
		(void)tcp_reass(tp, nullptr, nullptr, nullptr);
		tcp_reass_unlock(tp);
		tp->snd_wl1 = th->th_seq - 1;
	}

	if (seq_leq(th->th_ack, tp->snd_una)) {
		if (data_len == 0 && !dup_segment && seg_win == tp->snd_wnd) {
			tcpstat.rcv_dup_acks++;
			// Duplicates count as a loss sign just while data is in flight and the ACK stands
			// exactly at snd_una; otherwise the count starts over.
			if (!tcp_timer_pending(tp, TCPT_REXMT) || th->th_ack != tp->snd_una)
				tp->t_dupack_count = 0;
			else if (tp->t_partial_acks < 0) {
				const uint32_t seg = tp->t_seg_size != 0 ? tp->t_seg_size : 1;
				const bool start = ++tp->t_dupack_count == tcprexmtthresh ||
				    ((tp->t_flags & TF_USE_SACK) &&
				    (int32_t)(tp->snd_fack - (th->th_ack +
				    (tcp_seq)(tcprexmtthresh * (int)seg))) >= 1);
				if (start) {
					// Data below snd_high was already resent, so these duplicates may be echoes of
					// that and don't start another recovery.
					if (tcp_do_newreno && seq_lt(th->th_ack, tp->snd_high)) {
						tp->t_dupack_count = 0;
						goto step6;
					}
					uint32_t w = tp->snd_wnd < tp->snd_cwnd ? tp->snd_wnd :
					    tp->snd_cwnd;
					// Half the usable window in whole segments, and at least two: 10000 bytes with
					// 1000-byte segments gives ssthresh 5000.
					w = w / 2 / seg;
					if (w < 2)
						w = 2;
					tp->snd_ssthresh = w * seg;
					tp->snd_recover = tp->snd_max;
					tp->t_partial_acks = 0;
					tcp_timer_disarm(tp, TCPT_REXMT);
					tp->t_rtt_start = 0;
					// With SACK the window starts at one segment and tcp_output chooses what to
					// resend.
					if (tp->t_flags & TF_USE_SACK) {
						tp->t_dupack_count = (int16_t)tcprexmtthresh;
						tp->sack_new_data = tp->snd_nxt;
						tp->snd_cwnd = seg;
						(void)tcp_output(tp);
						goto drop;
					}
					// snd_nxt steps back to the hole and a one-segment window sends just that.
					// Afterwards each duplicate stands for a segment that has left the network:
					// ssthresh 5000 and three duplicates give 8000. snd_nxt then returns to where
					// it was.
					const tcp_seq onxt = tp->snd_nxt;
					tp->snd_nxt = th->th_ack;
					tp->snd_cwnd = seg;
					(void)tcp_output(tp);
					tp->snd_cwnd = tp->snd_ssthresh + seg * (uint32_t)tp->t_dupack_count;
					if (seq_gt(onxt, tp->snd_nxt))
						tp->snd_nxt = onxt;
					goto drop;
				}
			}
		} else if (data_len > 0 && th->th_seq != tp->rcv_nxt &&
		    seq_lt(th->th_ack, tp->snd_una - tp->snd_wnd_max))
			goto dropafterack;
		goto step6;
	}

	/* A new acknowledgement. */
	if (tp->t_flags & TF_USE_SACK)
		tcp_sack_newack(tp, th);
	else if (tcp_do_newreno)
		tcp_newreno_newack(tp, th);
	else
		tcp_reno_newack(tp, th);
	if (seq_gt(th->th_ack, tp->snd_max)) {
		tcpstat.rcv_ack_too_much++;
		goto dropafterack;
	}
	{
		const uint32_t acked = th->th_ack - tp->snd_una;
		bool ourfinisacked = false;
		tcpstat.rcv_ack_packs++;
		tcpstat.rcv_ack_bytes += acked;
		nd_hint(tp);
		rtt_sample(tp, opti, th->th_ack);
		if (th->th_ack == tp->snd_max) {
			tcp_timer_disarm(tp, TCPT_REXMT);
			need_output = true;
		} else if (!tcp_timer_pending(tp, TCPT_PERSIST))
			tcp_timer_arm(tp, TCPT_REXMT, tp->t_rexmt_cur);
		if (tp->t_partial_acks < 0) {
			const uint32_t seg = tp->t_seg_size;
			uint32_t incr = seg;
			// Below ssthresh the window grows by a segment per ACK, above it by about a segment
			// per round trip: 1000 * 1000 / 10000 = 100 bytes per ACK.
			if (tp->snd_cwnd >= tp->snd_ssthresh && tp->snd_cwnd != 0)
				incr = seg * seg / tp->snd_cwnd;
			const uint32_t cap = (uint32_t)TCP_MAXWIN << tp->snd_scale;
			const uint32_t c = tp->snd_cwnd + incr;
			tp->snd_cwnd = c < cap ? c : cap;
		}
		// The FIN takes a sequence number but no buffer space, so an ACK for more than the buffer
		// holds covers our FIN.
		if (acked > so->so_snd.sb_cc) {
			tp->snd_wnd -= so->so_snd.sb_cc;
			sbdrop(&so->so_snd, (int)so->so_snd.sb_cc);
			ourfinisacked = true;
		} else {
			if ((int32_t)acked > tp->t_last_off - tp->t_lastm_off)
				tp->t_lastm = nullptr;
			sbdrop(&so->so_snd, (int)acked);
			tp->t_last_off -= (int32_t)acked;
			tp->snd_wnd -= acked;
		}
		wake_writers(so);
		tp->snd_una = th->th_ack;
		if (seq_lt(tp->snd_fack, tp->snd_una))
			tp->snd_fack = tp->snd_una;
		// An ACK may pass snd_nxt after a step back for retransmission; resending acknowledged
		// bytes would then read from before the buffer's start.
		if (seq_lt(tp->snd_nxt, tp->snd_una))
			tp->snd_nxt = tp->snd_una;
		if (seq_lt(tp->snd_high, tp->snd_una))
			tp->snd_high = tp->snd_una;
		switch (tp->t_state) {
		case TCPS_FIN_WAIT_1:
			if (ourfinisacked) {
				if (so->so_status & SOS_CANTRCVMORE) {
					// If the user can receive no more, nothing but the peer's FIN is awaited, and
					// the timer keeps a silent peer from holding the block for ever.
					soisdisconnected(so);
					if (tcp_maxidle > 0)
						tcp_timer_arm(tp, TCPT_2MSL, (uint32_t)tcp_maxidle);
				}
				tp->t_state = TCPS_FIN_WAIT_2;
			}
			break;
		case TCPS_CLOSING:
			if (ourfinisacked) {
				tp->t_state = TCPS_TIME_WAIT;
				tcp_canceltimers(tp);
				tcp_timer_arm(tp, TCPT_2MSL, TCPTV_MSL2);
				soisdisconnected(so);
			}
			break;
		case TCPS_LAST_ACK:
			if (ourfinisacked) {
				tp = tcp_close(tp);
				goto drop;
			}
			break;
		case TCPS_TIME_WAIT:
			// In TIME_WAIT the likely segment is a repeated FIN, whose ACK was lost: the wait
			// starts over and the ACK is sent again.
			tcp_timer_arm(tp, TCPT_2MSL, TCPTV_MSL2);
			goto dropafterack;
		default:
			break;
		}
	}

step6:
	/* Window update; a segment with an older sequence but a larger window counts too. */
	if ((seg_flags & TH_ACK) &&
	    (seq_lt(tp->snd_wl1, th->th_seq) ||
	    (tp->snd_wl1 == th->th_seq && seq_lt(tp->snd_wl2, th->th_ack)) ||
	    (tp->snd_wl2 == th->th_ack && seg_win > tp->snd_wnd))) {
		if (data_len == 0 && tp->snd_wl2 == th->th_ack && seg_win > tp->snd_wnd)
			tcpstat.rcv_win_upds++;
		tp->snd_wnd = seg_win;
		tp->snd_wl1 = th->th_seq;
		tp->snd_wl2 = th->th_ack;
		if (tp->snd_wnd_max < seg_win)
			tp->snd_wnd_max = seg_win;
		need_output = true;
	}

	/* Urgent data. */
	if ((seg_flags & TH_URG) && th->th_urp != 0 && !tcps_havercvdfin(tp->t_state)) {
		if ((u_long)th->th_urp + so->so_rcv.sb_cc > sb_max) {
			th->th_urp = 0;
			seg_flags &= ~TH_URG;
			goto dodata;
		}
		if (seq_gt(th->th_seq + th->th_urp, tp->rcv_up)) {
			tp->rcv_up = th->th_seq + th->th_urp;
			// The mark counts buffered bytes before the urgent one: 100 in the buffer, rcv_nxt
			// 5000 and rcv_up 5003 give 102. Zero means the reader is there already.
			so->so_oobmark = so->so_rcv.sb_cc + (tp->rcv_up - tp->rcv_nxt) - 1;
			if (so->so_oobmark == 0)
				so->so_status |= SOS_RCVATMARK;
			sohasoutofband(so);
			tp->t_oob_flags &= ~(TCPOOB_HAVE_DATA | TCPOOB_HAD_DATA);
		}
		// The byte leaves the stream just when this segment holds it and the user has not asked
		// for it inline.
		if ((uint16_t)th->th_urp <= (uint16_t)data_len && (so->so_opts & SO_OOBINLINE) == 0)
			pulloutofband(so, th, m, hdr_drop);
	} else if (seq_gt(tp->rcv_nxt, tp->rcv_up))
		tp->rcv_up = tp->rcv_nxt;

dodata: {
	int fin = 0;
	if ((data_len > 0 || (seg_flags & TH_FIN)) && !tcps_havercvdfin(tp->t_state)) {
		TCP_REASS_LOCK(tp, kInputSource);
		// The direct path needs an empty queue, since a waiting block might adjoin this data;
		// tcp_reass handles the other cases.
		if (th->th_seq == tp->rcv_nxt && tailq_empty(&tp->segq) &&
		    tp->t_state == TCPS_ESTABLISHED) {
			ack_decision(tp, seg_flags);
			tp->rcv_nxt += (tcp_seq)data_len;
			fin = seg_flags & TH_FIN;
			tcpstat.rcv_packs++;
			tcpstat.rcv_bytes += (uint64_t)data_len;
			nd_hint(tp);
			if (so->so_status & SOS_CANTRCVMORE)
				m_freem(m);
			else {
				m_adj(m, hdr_drop);
				sbappendstream(&so->so_rcv, m);
			}
			wake_readers(so);
		} else {
			m_adj(m, hdr_drop);
			int tlen = data_len;
			// tcp_reass reads flags from the header it is given, so a copy carries seg_flags, from
			// which a trimmed FIN or SYN is already gone.
			struct tcphdr thc = *th;
			thc.th_flags = (uint8_t)seg_flags;
			fin = tcp_reass(tp, &thc, m, &tlen);
			// Data out of order is acknowledged at once, so that the peer sees duplicates and can
			// resend early.
			tp->t_flags |= TF_ACK_NOW;
		}
		tcp_reass_unlock(tp);
	} else {
		m_freem(m);
		fin = 0;
	}
	// Both branches gave the mbuf away.
	m = nullptr;

	if (fin && tp->t_state >= TCPS_ESTABLISHED) {
		if (!tcps_havercvdfin(tp->t_state)) {
			socantrcvmore(so);
			tp->t_flags |= TF_ACK_NOW;
			// The FIN uses one sequence number, which the ACK sent below then covers.
			tp->rcv_nxt++;
		}
		switch (tp->t_state) {
		case TCPS_ESTABLISHED:
			tp->t_state = TCPS_CLOSE_WAIT;
			break;
		case TCPS_FIN_WAIT_1:
			tp->t_state = TCPS_CLOSING;
			break;
		case TCPS_FIN_WAIT_2:
			tp->t_state = TCPS_TIME_WAIT;
			tcp_canceltimers(tp);
			tcp_timer_arm(tp, TCPT_2MSL, TCPTV_MSL2);
			soisdisconnected(so);
			break;
		case TCPS_TIME_WAIT:
			tcp_timer_arm(tp, TCPT_2MSL, TCPTV_MSL2);
			break;
		default:
			break;
		}
	}
	if (need_output || (tp->t_flags & TF_ACK_NOW))
		(void)tcp_output(tp);
	return;
}

dropafter_ratelim_ack:
	if (!ppsratecheck(&tcp_ackdrop_ppslim_last, &tcp_ackdrop_ppslim_count,
	    tcp_ackdrop_ppslim))
		goto drop;
	m_freem(m);
	tp->t_flags |= TF_ACK_NOW;
	(void)tcp_output(tp);
	return;

dropafterack:
	// A reset is never answered, or two hosts could keep replying to each other.
	if (seg_flags & TH_RST)
		goto drop;
	m_freem(m);
	tp->t_flags |= TF_ACK_NOW;
	(void)tcp_output(tp);
	return;

dropwithreset_ratelim:
	if (!ppsratecheck(&tcp_rst_ppslim_last, &tcp_rst_ppslim_count, tcp_rst_ppslim))
		goto drop;
dropwithreset:
	if (seg_flags & TH_RST)
		goto drop;
	// A reset to a group or broadcast address would draw answers from many hosts to one segment.
	if (af == AF_INET6 ? in6_is_addr_multicast(&ip6->ip6_dst) :
	    IN_MULTICAST(ntohl(ip->ip_dst.s_addr)) ||
	    (m->m_pkthdr.rcvif != nullptr && in_broadcast(ip->ip_dst, m->m_pkthdr.rcvif)))
		goto drop;
	{
		const tcp_seq seq = host_order ? th->th_seq : ntohl(th->th_seq);
		const tcp_seq ack = host_order ? th->th_ack : ntohl(th->th_ack);
		// With an ACK the reset takes its sequence from that field, so the peer finds it
		// acceptable. Without one it acknowledges the whole segment: a bare SYN at 5000 is
		// answered with ack 5001.
		if (seg_flags & TH_ACK)
			(void)tcp_respond(tp, nullptr, m, th, 0, ack, TH_RST);
		else
			(void)tcp_respond(tp, nullptr, m, th,
			    seq + (tcp_seq)data_len + ((seg_flags & TH_SYN) ? 1 : 0), 0,
			    TH_RST | TH_ACK);
	}
	return;

drop:
	if (m != nullptr)
		m_freem(m);
}

KERNEL_END

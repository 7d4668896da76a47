// TCP output: whether a segment is due, and building it from the header template and the
// send buffer; segment sizes, the data copy with its position cache, and the persist
// timer.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

KERNEL_BEGIN

namespace {

const char kOutputSource[] = "sys/netinet/tcp_output";
constexpr int kMaxBurst = 4;
constexpr int kMaxOptLen = TCP_MAXOLEN;
/* Below this a user's buffer size or segment size would leave no useful segment. */
constexpr int kMinTxSeg = 64;

inline uint32_t
umin(uint32_t a, uint32_t b)
{
	return a < b ? a : b;
}

inline long
lmin(long a, long b)
{
	return a < b ? a : b;
}

/* Whether the peer is on one of our networks, for either kind of block. */
bool
peer_is_local(struct tcpcb *tp)
{
	if (tp->t_inpcb != nullptr)
		return in_localaddr(tp->t_inpcb->inp_faddr);
	if (tp->t_in6pcb == nullptr)
		return false;
	const struct in6_addr *fa = &tp->t_in6pcb->in6p_faddr;
	if (in6_is_addr_v4mapped(fa)) {
		struct in_addr a;
		memcpy(&a, &fa->s6_addr[12], 4);
		return in_localaddr(a);
	}
	return in6_localaddr(fa);
}

void
put32(uint8_t *p, uint32_t v)
{
	v = htonl(v);
	memcpy(p, &v, 4);
}

} // namespace

int
tcp_segsize(struct tcpcb *tp, int *txsegp, int *rxsegp)
{
	if (tp->t_inpcb != nullptr && tp->t_in6pcb != nullptr)
		panic("tcp_segsize: both t_inpcb and t_in6pcb are set");
	struct inpcb *inp = tp->t_inpcb;
	struct in6pcb *in6p = tp->t_in6pcb;
	struct socket *so = tcp_socket(tp);
	long size = tcp_mssdflt;
	int iphlen = 0;
	if (tp->t_family == AF_INET)
		iphlen = (int)sizeof(struct ip);
	else if (tp->t_family == AF_INET6)
		iphlen = (int)sizeof(struct ip6_hdr);
	struct rtentry *rt = nullptr;
	if (iphlen != 0) {
		if (inp != nullptr)
			rt = in_pcbrtentry(inp);
		else if (in6p != nullptr)
			rt = in6_pcbrtentry(in6p);
	}
	if (rt != nullptr) {
		struct ifnet *ifp = rt->rt_ifp;
		const u_long rtmtu = rt->rt_metrics.rm_mtu;
		if (tp->t_mtudisc && rtmtu != 0) {
			/* Below the IPv6 minimum every packet carries a fragment header. */
			if (in6p != nullptr && rtmtu < IPV6_MMTU)
				size = IPV6_MMTU - (long)sizeof(struct ip6_frag) - (long)sizeof(struct tcphdr) -
				    iphlen;
			else
				size = (long)rtmtu - iphlen - 20;
		} else if (ifp == nullptr)
			;
		else if (ifp->if_status_flags & IFFL_LOOPBACK)
			size = (long)ifp->if_stats.ifs_mtu - iphlen - 20;
		else if (inp != nullptr) {
			if (tp->t_mtudisc || in_localaddr(inp->inp_faddr))
				size = (long)ifp->if_stats.ifs_mtu - iphlen - 20;
		} else if (in6p != nullptr && in6_is_addr_v4mapped(&in6p->in6p_faddr)) {
			struct in_addr a;
			memcpy(&a, &in6p->in6p_faddr.s6_addr[12], 4);
			if (tp->t_mtudisc || in_localaddr(a))
				size = (long)ifp->if_stats.ifs_mtu - iphlen - 20;
		} else if (in6p != nullptr)
			size = (long)(tp->t_mtudisc ? nd6_linkmtu(ifp) : IPV6_MMTU) - iphlen - 20;
	}
	long o = tcp_optlen(tp);
	if (inp != nullptr)
		o += (long)ipsec4_hdrsiz_tcp(tp) + ip_optlen(inp);
	else if (in6p != nullptr && tp->t_family == AF_INET)
		o += (long)ipsec4_hdrsiz_tcp(tp);
	else if (in6p != nullptr && tp->t_family == AF_INET6)
		o += (long)ipsec6_hdrsiz_tcp(tp) + ip6_optlen(in6p);
	size -= o;
	if (size < 0)
		return EMSGSIZE;
	/* The peer's MSS less our overhead must not wrap when a user set it small. */
	long txseg = (long)tp->t_peer_mss > o ? (long)tp->t_peer_mss - o : 0;
	if (txseg > size)
		txseg = size;
	if (so != nullptr && txseg > (long)(so->so_snd.sb_himark / 2))
		txseg = (long)(so->so_snd.sb_himark / 2);
	if (txseg < kMinTxSeg)
		txseg = kMinTxSeg;
	long rxseg = (long)tp->t_our_mss > o ? (long)tp->t_our_mss - o : 0;
	if (rxseg > size)
		rxseg = size;
	if (rxseg < 1)
		rxseg = 1;
	if (txseg != tp->t_seg_size) {
		const uint32_t old = tp->t_seg_size, nw = (uint32_t)txseg;
		if (nw < old && old != 0) {
			uint32_t c = tp->snd_cwnd / old * nw;
			tp->snd_cwnd = c > nw ? c : nw;
			c = tp->snd_ssthresh / old * nw;
			tp->snd_ssthresh = c > nw ? c : nw;
		}
		tp->t_seg_size = (uint16_t)txseg;
	}
	*txsegp = (int)txseg;
	*rxsegp = (int)rxseg;
	return 0;
}

void
tcp_setpersist(struct tcpcb *tp)
{
	uint32_t t = (uint32_t)(((tp->t_srtt >> 2) + tp->t_rttvar) >> 3);
	if (tcp_timer_pending(tp, TCPT_REXMT))
		panic("tcp_output REXMT");
	if (t < tp->t_rtt_min)
		t = tp->t_rtt_min;
	uint32_t ticks = t * tcp_backoff[tp->t_rexmt_shift];
	if (ticks < TCPTV_PERSMIN)
		ticks = TCPTV_PERSMIN;
	else if (ticks > TCPTV_PERSMAX)
		ticks = TCPTV_PERSMAX;
	tcp_timer_arm(tp, TCPT_PERSIST, ticks);
	if (tp->t_rexmt_shift < TCP_MAXRXTSHIFT)
		tp->t_rexmt_shift++;
}

int
tcp_build_data_packet(struct tcpcb *tp, struct socket *so, int off, long len, int hdrlen,
    struct mbuf **mp)
{
	if (tp->t_force_send && len == 1)
		tcpstat.snd_probes++;
	else if (seq_lt(tp->snd_nxt, tp->snd_max)) {
		tcpstat.snd_rexmit_packs++;
		tcpstat.snd_rexmit_bytes += (uint64_t)len;
	} else {
		tcpstat.snd_packs++;
		tcpstat.snd_bytes += (uint64_t)len;
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m == nullptr)
		return ENOBUFS;
	if (max_linkhdr + hdrlen > MHLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_freem(m);
			return ENOBUFS;
		}
	}
	m->m_data += max_linkhdr;
	m->m_len = hdrlen;
	/* Sequential sends continue where the last copy ended instead of walking the buffer. */
	if (off != 0 && tp->t_lastm != nullptr && off == tp->t_last_off + tp->t_last_len)
		tp->t_lastm_off += tp->t_last_len;
	else {
		tp->t_lastm = so->so_snd.sb_mb;
		tp->t_lastm_off = off;
	}
	while (tp->t_lastm_off > 0) {
		if (tp->t_lastm == nullptr)
			panic("tp->t_lastm == NULL");
		if (tp->t_lastm_off < tp->t_lastm->m_len)
			break;
		tp->t_lastm_off -= tp->t_lastm->m_len;
		tp->t_lastm = tp->t_lastm->m_next;
	}
	tp->t_last_off = off;
	tp->t_last_len = (int32_t)len;
	if (len <= m_trailingspace(m)) {
		m_copydata(tp->t_lastm, tp->t_lastm_off, (int)len, m->m_data + hdrlen);
		m->m_len += (int)len;
	} else {
		/* Shared by reference: loaned, read-only pages are never written here. */
		m->m_next = m_copym(tp->t_lastm, tp->t_lastm_off, (int)len, M_DONTWAIT);
		if (m->m_next == nullptr) {
			m_freem(m);
			return ENOBUFS;
		}
	}
	*mp = m;
	return 0;
}

int
tcp_output(struct tcpcb *tp)
{
	if (tp->t_inpcb != nullptr && tp->t_in6pcb != nullptr)
		panic("tcp_output: both t_inpcb and t_in6pcb are set");
	struct inpcb *inp = tp->t_inpcb;
	struct in6pcb *in6p = tp->t_in6pcb;
	if (tp->t_family == AF_INET) {
		if (inp == nullptr && in6p == nullptr)
			return EINVAL;
	} else if (tp->t_family == AF_INET6) {
		if (in6p == nullptr)
			return EINVAL;
	} else
		return EAFNOSUPPORT;
	struct socket *so = tcp_socket(tp);
	/* A mapped peer is reached through IPv4 with the IPv6 block's route cache. */
	struct route_cache *ro = inp != nullptr ? &inp->inp_route :
	    reinterpret_cast<struct route_cache *>(&in6p->in6p_route);

	int txseg, rxseg;
	if (tcp_segsize(tp, &txseg, &rxseg) != 0)
		return EMSGSIZE;
	const int txseg_nosack = txseg;
	const bool idle = tp->snd_max == tp->snd_una;

	/* Burst limit, or a restart after idle no faster than a new connection. */
	if (tcp_cwm) {
		const uint32_t c = (uint32_t)tcp_cwm_burstsize * (uint32_t)txseg +
		    (tp->snd_nxt - tp->snd_una);
		tp->snd_cwnd = umin(tp->snd_cwnd, c);
	} else if (idle && tcp_now - tp->t_rcvtime >= tp->t_rexmt_cur) {
		uint32_t iw = (uint32_t)tcp_init_win;
		if (peer_is_local(tp))
			iw = (uint32_t)tcp_init_win_local;
		tp->snd_cwnd = umin(tp->snd_cwnd, tcp_initial_window(iw, (uint32_t)txseg));
	}

	int maxburst = kMaxBurst;
	int error = 0;
again:
	TCP_REASS_LOCK(tp, kOutputSource);
	const int nsack = tcp_sack_numblks(tp);
	txseg = nsack > 0 ? txseg_nosack - (8 * nsack + 4) : txseg_nosack;
	if (txseg < 1)
		txseg = 1;
	bool sendalot = false;
	const uint32_t sbcc = so->so_snd.sb_cc;
	const bool use_sack = (tp->t_flags & TF_USE_SACK) != 0;
	if (use_sack && seq_lt(tp->snd_nxt, tp->snd_max))
		tcp_sack_adjust(tp);
	long off = (long)(tp->snd_nxt - tp->snd_una);
	long win = (long)umin(tp->snd_wnd, tp->snd_cwnd);
	int flags = tcp_outflags[tp->t_state];

	/* In recovery the scoreboard says what to resend, within the window less what was. */
	bool sack_rxmit = false;
	struct sackhole *p = nullptr;
	int sack_bytes_rxmt = 0;
	tcp_seq rxmit0 = 0;	/* the hole's mark before this segment, for a failed send */
	long len = 0;
	if (use_sack && tp->t_partial_acks >= 0)
		p = tcp_sack_output(tp, &sack_bytes_rxmt);
	if (p != nullptr) {
		const long cwin = win - sack_bytes_rxmt > 0 ? win - sack_bytes_rxmt : 0;
		if (seq_gt(p->end, tp->snd_recover)) {
			if (seq_geq(p->rxmit, tp->snd_recover))
				p = nullptr;
			else
				len = lmin(cwin, (long)(tp->snd_recover - p->rxmit));
		} else
			len = lmin(cwin, (long)(p->end - p->rxmit));
		/* The offset moves only with data to send: new data goes from snd_nxt. */
		if (p != nullptr && len > 0) {
			off = (long)(p->rxmit - tp->snd_una);
			if (off + len > (long)sbcc) {
				KASSERT(off + len == (long)sbcc + 1);	/* the FIN */
				len = (long)sbcc - off;
			}
			if (len > 0) {
				sack_rxmit = true;
				sendalot = true;
				rxmit0 = p->rxmit;
			}
		}
		if (!sack_rxmit)
			p = nullptr;
	}

	if (tp->t_force_send) {
		if (win == 0) {
			if (off < (long)sbcc)
				flags &= ~TH_FIN;
			win = 1;
		} else {
			tcp_timer_disarm(tp, TCPT_PERSIST);
			tp->t_rexmt_shift = 0;
		}
	}
	if (sack_rxmit)
		;
	else if (!use_sack || sack_bytes_rxmt == 0) {
		len = ((long)sbcc < win ? (long)sbcc : win) - off;
		if (win < (long)sbcc)
			flags &= ~TH_FIN;
	} else {
		/* New data during recovery: what the window leaves after the resends. */
		len = lmin((long)sbcc, (long)tp->snd_wnd) - off;
		if ((long)tp->snd_wnd < (long)sbcc)
			flags &= ~TH_FIN;
		if (len > 0) {
			const long cwin = (long)tp->snd_cwnd - (long)(tp->snd_nxt - tp->sack_new_data) -
			    sack_bytes_rxmt;
			if (len > (cwin > 0 ? cwin : 0)) {
				len = cwin > 0 ? cwin : 0;
				flags &= ~TH_FIN;
			}
		}
	}
	if (len < 0) {
		len = 0;
		flags &= ~TH_FIN;
		if (win == 0) {
			tcp_timer_disarm(tp, TCPT_REXMT);
			tp->t_rexmt_shift = 0;
			tp->snd_nxt = tp->snd_una;
			if (!tcp_timer_pending(tp, TCPT_PERSIST))
				tcp_setpersist(tp);
		}
	}
	if (len > txseg) {
		len = txseg;
		flags &= ~TH_FIN;
		sendalot = true;
	}
	if (sack_rxmit && seq_lt(p->rxmit + (tcp_seq)len, tp->snd_una + sbcc))
		flags &= ~TH_FIN;
	long rwin = sb_space(&so->so_rcv);

	bool send = false;
	if (len > 0) {
		if (len >= txseg)
			send = true;
		else if ((so->so_status & SOS_MORETOCOME) == 0 &&
		    (idle || (tp->t_flags & TF_NO_DELAY)) && off + len >= (long)sbcc)
			send = true;
		else if (tp->t_force_send)
			send = true;
		else if (len >= (long)(tp->snd_wnd_max / 2))
			send = true;
		else if (seq_lt(tp->snd_nxt, tp->snd_max))
			send = true;
		else if (sack_rxmit)
			send = true;
	}
	if (!send && rwin > 0) {
		const long maxwin = (long)TCP_MAXWIN << tp->rcv_scale;
		const long adv = (rwin < maxwin ? rwin : maxwin) - (long)(int32_t)(tp->rcv_adv -
		    tp->rcv_nxt);
		if (adv >= 2L * rxseg || 2 * adv >= (long)so->so_rcv.sb_himark)
			send = true;
	}
	if (!send && ((tp->t_flags & TF_ACK_NOW) || (flags & (TH_SYN | TH_FIN | TH_RST)) ||
	    seq_gt(tp->snd_up, tp->snd_una)))
		send = true;
	if (!send) {
		if (use_sack && seq_gt(tp->snd_max, tp->snd_una) &&
		    !tcp_timer_pending(tp, TCPT_REXMT) && !tcp_timer_pending(tp, TCPT_PERSIST))
			tcp_timer_arm(tp, TCPT_REXMT, tp->t_rexmt_cur);
		else if (sbcc != 0 && !tcp_timer_pending(tp, TCPT_REXMT) &&
		    !tcp_timer_pending(tp, TCPT_PERSIST)) {
			tp->t_rexmt_shift = 0;
			tcp_setpersist(tp);
		}
		tcp_reass_unlock(tp);
		return 0;
	}

	/* Send. */
	const bool v6 = tp->t_family == AF_INET6;
	const int iphdr_tcp = (int)((v6 ? sizeof(struct ip6_hdr) : sizeof(struct ip)) +
	    sizeof(struct tcphdr));
	uint8_t opt[kMaxOptLen];
	int optlen = 0;
	if (flags & TH_SYN) {
		tp->snd_nxt = tp->iss;
		struct rtentry *rt = inp != nullptr ? in_pcbrtentry(inp) : in6_pcbrtentry(in6p);
		tp->t_our_mss = (uint16_t)tcp_mss_to_advertise(rt != nullptr ? rt->rt_ifp : nullptr,
		    tp->t_family);
		if ((tp->t_flags & TF_NO_OPTIONS) == 0) {
			opt[0] = TCPOPT_MAXSEG;
			opt[1] = TCPOLEN_MAXSEG;
			opt[2] = (uint8_t)(tp->t_our_mss >> 8);
			opt[3] = (uint8_t)tp->t_our_mss;
			optlen = 4;
			if ((tp->t_flags & TF_REQ_WSCALE) &&
			    ((flags & TH_ACK) == 0 || (tp->t_flags & TF_RCVD_WSCALE))) {
				opt[optlen++] = TCPOPT_NOP;
				opt[optlen++] = TCPOPT_WINDOW;
				opt[optlen++] = TCPOLEN_WINDOW;
				opt[optlen++] = tp->req_rcv_scale;
			}
			if (tcp_do_sack) {
				opt[optlen++] = TCPOPT_SACK_PERMITTED;
				opt[optlen++] = TCPOLEN_SACK_PERMITTED;
				opt[optlen++] = TCPOPT_NOP;
				opt[optlen++] = TCPOPT_NOP;
			}
		}
	}
	if ((tp->t_flags & (TF_REQ_TSTAMP | TF_NO_OPTIONS)) == TF_REQ_TSTAMP &&
	    (flags & TH_RST) == 0 &&
	    ((flags & (TH_SYN | TH_ACK)) == TH_SYN || (tp->t_flags & TF_RCVD_TSTAMP))) {
		opt[optlen++] = TCPOPT_NOP;
		opt[optlen++] = TCPOPT_NOP;
		opt[optlen++] = TCPOPT_TIMESTAMP;
		opt[optlen++] = TCPOLEN_TIMESTAMP;
		put32(opt + optlen, tcp_now - tp->ts_timebase);
		put32(opt + optlen + 4, tp->ts_recent);
		optlen += 8;
	}
	if (nsack > 0) {
		/* A pending duplicate report first, then the newest reassembly blocks. */
		opt[optlen++] = TCPOPT_NOP;
		opt[optlen++] = TCPOPT_NOP;
		opt[optlen++] = TCPOPT_SACK;
		opt[optlen++] = (uint8_t)(TCPOLEN_SACK * nsack + 2);
		int left = nsack;
		if (tp->rcv_sack_flags & TCP_SACK_DSACK_PENDING) {
			tp->rcv_sack_flags &= (uint8_t)~TCP_SACK_DSACK_PENDING;
			put32(opt + optlen, tp->rcv_dsack_block[0]);
			put32(opt + optlen + 4, tp->rcv_dsack_block[1]);
			optlen += TCPOLEN_SACK;
			left--;
		}
		for (const struct ipqent *q = tailq_first(&tp->timeq); left > 0;
		    q = tailq_next(q, &ipqent::ipqe_time_link), left--) {
			KASSERT(q != nullptr);
			const tcp_seq end = q->ipqe_seq + q->ipqe_len +
			    ((q->ipqe_flags & TH_FIN) ? 1 : 0);
			put32(opt + optlen, q->ipqe_seq);
			put32(opt + optlen + 4, end);
			optlen += TCPOLEN_SACK;
		}
	}
	tcp_reass_unlock(tp);
	const int hdrlen = iphdr_tcp + optlen;
	/* Room for the options comes out of the data. */
	if (len + optlen > txseg_nosack + tcp_optlen(tp) && len > 0) {
		long room = (long)txseg_nosack + tcp_optlen(tp) - optlen;
		if (room < 1)
			room = 1;
		if (len > room) {
			len = room;
			flags &= ~TH_FIN;
			sendalot = true;
		}
	}
	if (len > txseg_nosack)
		panic("tcp data to be sent is larger than segment");
	if (max_linkhdr + hdrlen > MCLBYTES)
		panic("tcphdr too big");

	struct mbuf *m;
	if (len > 0) {
		error = tcp_build_data_packet(tp, so, (int)off, len, hdrlen, &m);
		if (error != 0)
			goto out;
		if (off + len == (long)sbcc)
			flags |= TH_PUSH;
	} else {
		if (tp->t_flags & TF_ACK_NOW)
			tcpstat.snd_acks++;
		else if (flags & (TH_SYN | TH_FIN | TH_RST))
			tcpstat.snd_ctrls++;
		else if (seq_gt(tp->snd_up, tp->snd_una))
			tcpstat.snd_urgs++;
		else
			tcpstat.snd_winupds++;
		m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m != nullptr && max_linkhdr + hdrlen > MHLEN) {
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & MB_EXTERNAL) == 0) {
				m_freem(m);
				m = nullptr;
			}
		}
		if (m == nullptr) {
			error = ENOBUFS;
			goto out;
		}
		m->m_data += max_linkhdr;
		m->m_len = hdrlen;
	}
	m->m_pkthdr.rcvif = nullptr;
	if (tp->t_template == nullptr || tp->t_template->m_len < iphdr_tcp)
		panic("tcp_output");
	{
		memcpy(m->m_data, tp->t_template->m_data, iphdr_tcp);
		auto *th = reinterpret_cast<struct tcphdr *>(m->m_data + iphdr_tcp -
		    sizeof(struct tcphdr));
		if (sack_rxmit) {
			th->th_seq = htonl(p->rxmit);
			p->rxmit += (tcp_seq)len;
		} else if (len > 0 || (flags & (TH_SYN | TH_FIN)) ||
		    tcp_timer_pending(tp, TCPT_PERSIST))
			th->th_seq = htonl(tp->snd_nxt);
		else
			th->th_seq = htonl(tp->snd_max);
		th->th_ack = htonl(tp->rcv_nxt);
		if (optlen != 0)
			memcpy(th + 1, opt, optlen);
		th_set_off(th, (int)(sizeof(struct tcphdr) + optlen) >> 2);
		th->th_flags = (uint8_t)flags;

		/* No small advertisements, and never shrink a window already offered. */
		if (rwin < (long)(so->so_rcv.sb_himark / 4) && rwin < rxseg)
			rwin = 0;
		if (rwin > ((long)TCP_MAXWIN << tp->rcv_scale))
			rwin = (long)TCP_MAXWIN << tp->rcv_scale;
		if (rwin < (long)(int32_t)(tp->rcv_adv - tp->rcv_nxt))
			rwin = (long)(int32_t)(tp->rcv_adv - tp->rcv_nxt);
		if (rwin < 0)
			rwin = 0;
		th->th_win = htons((uint16_t)(rwin >> tp->rcv_scale));
		if (seq_gt(tp->snd_up, tp->snd_nxt)) {
			const uint32_t u = tp->snd_up - tp->snd_nxt;
			th->th_urp = htons((uint16_t)umin(u, 65535));
			th->th_flags |= TH_URG;
		} else
			tp->snd_up = tp->snd_una;

		if (optlen + len > 0) {
			uint32_t sum = (uint32_t)th->th_sum + htons((uint16_t)(optlen + len));
			sum = (sum >> 16) + (sum & 0xffff);
			th->th_sum = (uint16_t)(sum + (sum >> 16));
		}
		if (v6) {
			m->m_pkthdr.len = hdrlen + (int)len;
			/* The template already holds the pseudo-header's part of the sum. */
			th->th_sum = (uint16_t)in6_cksum(m, 0, sizeof(struct ip6_hdr),
			    (uint32_t)(m->m_pkthdr.len - (int)sizeof(struct ip6_hdr)));
		} else {
			m->m_pkthdr.csum_data = __builtin_offsetof(struct tcphdr, th_sum);
			m->m_pkthdr.csum_flags = M_CSUM_TCPv4;
		}

		/* Timers and the send sequence. */
		if (tp->t_force_send && tcp_timer_pending(tp, TCPT_PERSIST)) {
			const tcp_seq xmit = tp->snd_nxt + (tcp_seq)len;
			if (seq_gt(xmit, tp->snd_max))
				tp->snd_max = xmit;
		} else if (sack_rxmit) {
			/*
			 * A resent FIN from a hole was counted when first sent: it moves the
			 * hole's mark past it, not snd_nxt.
			 */
			if (flags & TH_FIN)
				p->rxmit++;
			if (!tcp_timer_pending(tp, TCPT_REXMT) &&
			    (tp->snd_nxt != tp->snd_max || tp->snd_nxt != tp->snd_una)) {
				if (tcp_timer_pending(tp, TCPT_PERSIST)) {
					tcp_timer_disarm(tp, TCPT_PERSIST);
					tp->t_rexmt_shift = 0;
				}
				tcp_timer_arm(tp, TCPT_REXMT, tp->t_rexmt_cur);
			}
		} else {
			const tcp_seq start = tp->snd_nxt;
			if (flags & (TH_SYN | TH_FIN))
				tp->snd_nxt++;
			tp->snd_nxt += (tcp_seq)len;
			if (seq_gt(tp->snd_nxt, tp->snd_max)) {
				tp->snd_max = tp->snd_nxt;
				if (tp->t_rtt_start == 0) {
					tp->t_rtt_start = tcp_now;
					tp->t_rtt_seq = start;
					tcpstat.segs_timed++;
				}
			}
			if (!tcp_timer_pending(tp, TCPT_REXMT) && tp->snd_nxt != tp->snd_una) {
				if (tcp_timer_pending(tp, TCPT_PERSIST)) {
					tcp_timer_disarm(tp, TCPT_PERSIST);
					tp->t_rexmt_shift = 0;
				}
				tcp_timer_arm(tp, TCPT_REXMT, tp->t_rexmt_cur);
			}
		}
		m->m_pkthdr.len = hdrlen + (int)len;
		if (v6) {
			auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
			ip6->ip6_nxt = IPPROTO_TCP;
			ip6->ip6_plen = htons((uint16_t)(hdrlen + len - (long)sizeof(struct ip6_hdr)));
			struct rtentry *rt6 = in6p->in6p_route.rc_rt;
			ip6->ip6_hlim = (uint8_t)in6_selecthlim(in6p,
			    rt6 != nullptr ? rt6->rt_ifp : nullptr);
			error = ip6_output(m, in6p->in6p_outopts, &in6p->in6p_route,
			    so->so_opts & SO_DONTROUTE, nullptr, so, nullptr);
		} else {
			auto *ip = reinterpret_cast<struct ip *>(m->m_data);
			ip->ip_len = htons((uint16_t)(hdrlen + len));
			if (inp != nullptr) {
				ip->ip_ttl = inp->inp_ip.ip_ttl;
				ip->ip_tos = inp->inp_ip.ip_tos;
			} else {
				ip->ip_ttl = (uint8_t)in6_selecthlim(in6p, nullptr);
				ip->ip_tos = 0;
			}
			error = ip_output(m, inp != nullptr ? inp->inp_options : nullptr, ro,
			    ((so->so_opts & SO_DONTROUTE) ? IPOUT_ROUTETOIF : 0) |
			    (tp->t_mtudisc ? IPOUT_MTUDISC : 0), nullptr, so);
		}
	}
out:
	if (error != 0) {
		if (sack_rxmit)
			p->rxmit = rxmit0;
		if (tp->t_flags & TF_DELAY_ACK)
			callout_schedule(&tp->t_delack_callout, tcp_delack_ticks);
		if (error == ENOBUFS) {
			tcpstat.self_quench++;
			if (inp != nullptr)
				tcp_quench(inp, 0);
			else
				tcp6_quench(in6p, 0);
			return 0;
		}
		if ((error == EHOSTUNREACH || error == ENETDOWN) &&
		    tcps_havercvdsyn(tp->t_state)) {
			tp->t_soft_error = (int16_t)error;
			return 0;
		}
		return error;
	}
	tcpstat.snd_total++;
	if (tp->t_flags & TF_DELAY_ACK)
		tcpstat.delayed_acks++;
	if (rwin > 0 && seq_gt(tp->rcv_nxt + (tcp_seq)rwin, tp->rcv_adv))
		tp->rcv_adv = tp->rcv_nxt + (tcp_seq)rwin;
	tp->last_ack_sent = tp->rcv_nxt;
	tp->t_flags &= ~TF_ACK_NOW;
	if (tp->t_flags & TF_DELAY_ACK) {
		tp->t_flags &= ~TF_DELAY_ACK;
		callout_stop(&tp->t_delack_callout);
	}
	if (sendalot && (!tcp_do_newreno || --maxburst > 0))
		goto again;
	return 0;
}

KERNEL_END

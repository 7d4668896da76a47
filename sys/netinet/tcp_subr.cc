// TCP's shared routines: the control block's defaults and life, the header template,
// bare control segments, closing with the path's metrics, ICMP reports, segment sizes and
// the initial send sequence.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "dev/rnd.h"
#include "lib/kernel-support/md5.h"
#include "machine/in_cksum.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

// Carries a TCP connection's control block from allocation to release. tcp_init prepares a default
// block, and tcp_newtcpcb copies it for each connection and ties the copy to an IPv4 or IPv6
// protocol block; addresses, ports and route are then reached through whichever of the two
// pointers is set. During the connection's life, tcp_template and tcp_respond build headers and
// bare segments, while the ctlinput routines turn ICMP reports into socket errors, a smaller
// window or a resend. tcp_drop ends in tcp_close, which leaves path measurements in the route
// entry, where tcp_mss_from_peer and tcp_rmx_rtt pick them up for later connections. The
// reassembly queue may be emptied only while TF_REASS_LOCKED is held, and a block closed during
// its own timer calls is released afterwards by tcp_isdead.
KERNEL_BEGIN

struct tcpstat tcpstat;
struct pcb_table tcbtable;
POOL_INIT(tcpcb_pool, sizeof(struct tcpcb), 0, 0, 0, "tcpcbpl", nullptr);
POOL_INIT(tcpipqent_pool, sizeof(struct ipqent), 0, 0, 0, "tcpipqepl", nullptr);

// Indexed by connection state, so the order must match the TCPS_ constants. The first entry, for a
// closed connection, carries RST: tcp_drop relies on it by setting TCPS_CLOSED before it calls
// tcp_output.
const uint8_t tcp_outflags[TCP_NSTATES] = {
	TH_RST | TH_ACK, 0, TH_SYN, TH_SYN | TH_ACK, TH_ACK, TH_ACK,
	TH_FIN | TH_ACK, TH_FIN | TH_ACK, TH_FIN | TH_ACK, TH_ACK, TH_ACK,
};

// Serves both as the size assumed when the peer offers none and as the floor of what
// tcp_mss_to_advertise returns.
int tcp_mssdflt = TCP_MSS;
// Master switch for the two options below: tcp_tcpcb_template requests window scaling or
// timestamps only if this and the option's own flag are both set.
int tcp_do_rfc1323 = 1;
int tcp_do_win_scale = 1;
int tcp_do_timestamps = 1;
int tcp_rttdflt = 3;
int tcp_do_newreno = 1;
// Zero lets tcp_initial_window work the window out from the segment size; any other value is a
// count of segments.
int tcp_init_win = 0;
int tcp_init_win_local = 4;
int tcp_cwm = 0;
int tcp_cwm_burstsize = 4;
int tcprexmtthresh = 3;
int tcp_ack_on_push = 0;
int tcp_log_refused = 0;
int tcp_rst_ppslim = 100;
int tcp_ackdrop_ppslim = 100;
// When set, tcp_respond adds one filler byte after the header and tcp_new_iss1 clears the top bit
// of the initial sequence.
int tcp_compat_42 = 0;
// Zero lets the largest MTU of any interface raise the advertised segment size above what the
// outgoing interface alone would give.
int tcp_mss_ifmtu = 0;
int tcp_do_rfc1948 = 0;
int tcbhashsize = 128;
int tcp_sendspace = 32768;
int tcp_recvspace = 32768;
int tcp_do_loopback_cksum = 0;
// Base for initial sequences, moved on by 0x01000000 whenever tcp_new_iss1 draws on it. It wraps
// to its starting value after 256 such steps.
uint32_t tcp_iss_seq;

namespace {

// Written only by tcp_tcpcb_template and copied whole by tcp_newtcpcb, so it must hold nothing
// that points into itself.
struct tcpcb tcpcb_defaults;
uint8_t tcp_iss_secret[16];
int tcp_iss_secret_once;
const char kSubrSource[] = "sys/netinet/tcp_subr";

/* Control requests of ctlinput, as ICMP numbers them. */
constexpr int kPrcQuench = 4, kPrcMsgSize = 5, kPrcHostDead = 6, kPrcRedirectFirst = 14,
	      kPrcRedirectLast = 17, kPrcCount = 21;

inline struct sockaddr_in *
satosin(struct sockaddr *sa)
{
	return reinterpret_cast<struct sockaddr_in *>(sa);
}

// Bits of rm_locks. A locked metric is left alone by tcp_close, and a locked round-trip time also
// sets the retransmit floor in tcp_rmx_rtt.
constexpr uint32_t kMetricSsthresh = 0x20, kMetricRtt = 0x40,
		   kMetricRttvar = 0x80;

// Folds a 32-bit sum to 16 bits with end-around carry. Two additions are needed because the first
// can carry again: 0x2ffff gives 2 + 0xffff = 0x10001, the second makes it 0x10002, and the cast
// leaves 2. The result is not complemented.
uint16_t
fold(uint32_t sum)
{
	sum = (sum >> 16) + (sum & 0xffff);
	sum += sum >> 16;
	return (uint16_t)sum;
}

// Adds the address as two 16-bit words in memory order, without byte swapping, so the sum can be
// mixed with other network-order words before fold. The copies avoid any alignment demand on the
// address.
uint32_t
addr_halves(struct in_addr a)
{
	const uint8_t *p = reinterpret_cast<const uint8_t *>(&a);
	uint16_t w0, w1;
	memcpy(&w0, p, 2);
	memcpy(&w1, p + 2, 2);
	return (uint32_t)w0 + w1;
}

/* The cached route of whichever block the connection hangs from. */
struct rtentry *
tcp_rtentry(struct tcpcb *tp)
{
	if (tp->t_inpcb != nullptr)
		return in_pcbrtentry(tp->t_inpcb);
	if (tp->t_in6pcb != nullptr)
		return in6_pcbrtentry(tp->t_in6pcb);
	return nullptr;
}

// Builds the IPv4-mapped IPv6 form: ten zero bytes, two of 0xff, then the four address bytes. It
// lets an IPv4 report find connections held by an IPv6 protocol block.
void
mapped_of(struct in6_addr *a6, struct in_addr a)
{
	memset(a6, 0, sizeof(*a6));
	a6->s6_addr[10] = a6->s6_addr[11] = 0xff;
	memcpy(&a6->s6_addr[12], &a, 4);
}

uint16_t
addr6_word(const struct in6_addr *a, int i)
{
	uint16_t w;
	memcpy(&w, a->s6_addr + 2 * i, 2);
	return w;
}

// The floor is tested first, so a value below it is raised to lo without being compared with
// TCPTV_REXMTMAX; lo must itself not exceed that maximum.
uint32_t
clamp_rexmt(uint32_t v, uint32_t lo)
{
	if (v < lo)
		v = lo;
	else if (v > TCPTV_REXMTMAX)
		v = TCPTV_REXMTMAX;
	return v;
}

} // namespace

// With iw zero the result is the smaller of four segments and the larger of two segments and 4380
// bytes. For seg 1460, 2 * 1460 = 2920 gives way to 4380, which is below 5840, so 4380 is
// returned. For seg 536 the four segments win, at 2144.
uint32_t
tcp_initial_window(uint32_t iw, uint32_t seg)
{
	if (iw != 0)
		return iw * seg;
	uint32_t w = 2 * seg > 4380 ? 2 * seg : 4380;
	return 4 * seg < w ? 4 * seg : w;
}

// Changed knobs reach new connections only after this has run again, since tcp_newtcpcb copies the
// stored result. Existing blocks are not touched.
void
tcp_tcpcb_template(void)
{
	struct tcpcb *tp = &tcpcb_defaults;
	memset(tp, 0, sizeof(*tp));
	tp->t_partial_acks = -1;
	// The largest window that scaling can express, so neither the congestion window nor the
	// threshold limits anything until a real value replaces it.
	tp->snd_cwnd = tp->snd_ssthresh = (uint32_t)TCP_MAXWIN << TCP_MAX_WINSHIFT;
	tp->t_rtt_min = TCPTV_MIN;
	tp->t_peer_mss = tp->t_our_mss = tp->t_seg_size = (uint16_t)tcp_mssdflt;
	tp->t_flags = 0;
	if (tcp_do_rfc1323 && tcp_do_win_scale)
		tp->t_flags |= TF_REQ_WSCALE;
	if (tcp_do_rfc1323 && tcp_do_timestamps)
		tp->t_flags |= TF_REQ_TSTAMP;
	// No round trip has been measured yet, so t_srtt stays zero and the variance alone sets the
	// first timeout. With tcp_rttdflt at 3 it is 48, and (0 + 48) >> 2 makes t_rexmt_cur 12.
	tp->t_rttvar = tcp_rttdflt * 16;
	uint32_t v = (uint32_t)(((tp->t_srtt >> 3) + tp->t_rttvar) >> 2);
	if (v < 2)
		v = 2;
	else if (v > TCPTV_REXMTMAX)
		v = TCPTV_REXMTMAX;
	tp->t_rexmt_cur = v;
}

// Returns null when the pool is empty or the family is neither AF_INET nor AF_INET6. pcb must be
// the protocol block that matches family, as it is cast without a check; on success each of the
// two points at the other.
struct tcpcb *
tcp_newtcpcb(int family, void *pcb)
{
	// The block pool is shared with interrupt code, so in this file it is entered only at spltty.
	int s = spltty();
	auto *tp = static_cast<struct tcpcb *>(pool_get(&tcpcb_pool, PR_NOSLEEP));
	splx(s);
	if (tp == nullptr)
		return nullptr;
	*tp = tcpcb_defaults;
	// These must follow the structure copy. An empty tail queue points at its own head, so heads
	// copied from the defaults would not refer to this block.
	tailq_init(&tp->segq);
	tailq_init(&tp->timeq);
	tailq_init(&tp->snd_holes);
	list_init(&tp->t_syn_cache);
	tp->t_family = family;
	// Each timer gets the block as its argument, which is why the block may not go back to the
	// pool while tcp_timers_invoking reports a handler at work.
	for (int i = 0; i < TCPT_NTIMERS; i++) {
		callout_init(&tp->t_timer[i]);
		tp->t_timer[i].c_func = tcp_timer_funcs[i];
		tp->t_timer[i].c_arg = tp;
	}
	callout_init(&tp->t_delack_callout);
	tp->t_delack_callout.c_func = tcp_delack;
	tp->t_delack_callout.c_arg = tp;
	if (family == AF_INET6) {
		auto *in6p = static_cast<struct in6pcb *>(pcb);
		struct rtentry *rt = in6p->in6p_route.rc_rt;
		in6p->in6p_header.ip6_hlim = (uint8_t)in6_selecthlim(in6p,
		    rt != nullptr ? rt->rt_ifp : nullptr);
		in6p->in6p_head.ph_ppcb = tp;
		tp->t_in6pcb = in6p;
		tp->t_mtudisc = 1;
		tp->ts_timebase = tcp_now;
		return tp;
	}
	// The protocol block has not been written to at this point, so returning the new block to the
	// pool undoes everything.
	if (family != AF_INET) {
		s = spltty();
		pool_put(&tcpcb_pool, tp);
		splx(s);
		return nullptr;
	}
	auto *inp = static_cast<struct inpcb *>(pcb);
	inp->inp_head.ph_ppcb = tp;
	inp->inp_ip.ip_ttl = (uint8_t)ip_defttl;
	tp->t_inpcb = inp;
	tp->t_mtudisc = ip_mtudisc;
	tp->ts_timebase = tcp_now;
	return tp;
}

// Takes the flag that guards segq and timeq. It never waits: finding the flag already set is a
// fatal error, reported with the caller's file and line. Code that may meet a held lock has to
// test the flag first, as tcp_drain does.
void
tcp_reass_lock_at(struct tcpcb *tp, const char *file, int line)
{
	const int s = spltty();
	if (tp->t_flags & TF_REASS_LOCKED) {
		splx(s);
		printf("%s:%d: tcpcb %p reass already locked\n", file, line, (void *)tp);
		panic("tcp_reass_lock");
	}
	tp->t_flags |= TF_REASS_LOCKED;
	splx(s);
}

void
tcp_reass_unlock(struct tcpcb *tp)
{
	const int s = spltty();
	tp->t_flags &= ~TF_REASS_LOCKED;
	splx(s);
}

void
tcp_init(void)
{
	tcp_tcpcb_template();
	in_pcbinit(&tcbtable, tcbhashsize, tcbhashsize);
	// 60 is the 40-byte IPv6 header plus the 20-byte TCP header, the larger of the two families'
	// cases.
	if (max_protohdr < 60)
		max_protohdr = 60;
	// A link header and the protocol headers have to fit together in one header mbuf, so a kernel
	// configured otherwise stops at boot.
	if (max_linkhdr + 60 > MHLEN)
		panic("tcp_init");
	icmp_mtudisc_callback_register(tcp_mtudisc_callback);
	icmp6_mtudisc_callback_register(tcp6_mtudisc_callback);
	tcp_timer_init();
	syn_cache_init();
}

// Gives the header common to both kinds of protocol block, or null when the control block is
// attached to neither.
struct pcb_header *
tcp_pcbheader(struct tcpcb *tp)
{
	if (tp->t_inpcb != nullptr)
		return &tp->t_inpcb->inp_head;
	if (tp->t_in6pcb != nullptr)
		return &tp->t_in6pcb->in6p_head;
	return nullptr;
}

// Computes the uncomplemented pseudo-header sum. len and nxt must arrive in network order, as
// tcp_template passes them, because the address words are also added in memory order.
uint16_t
in6_phdr_sum(const struct in6_addr *src, const struct in6_addr *dst, uint32_t len,
    uint32_t nxt)
{
	uint32_t sum = 0;
	const struct in6_addr *ends[2] = {src, dst};
	for (const struct in6_addr *a : ends) {
		/* The second word of a link-local address holds the interface index. */
		const bool scoped = (a->s6_addr[0] == 0xfe && (a->s6_addr[1] & 0xc0) == 0x80) ||
		    (a->s6_addr[0] == 0xff && (a->s6_addr[1] & 0x0f) == 0x02);
		for (int i = 0; i < 8; i++)
			if (i != 1 || !scoped)
				sum += addr6_word(a, i);
	}
	sum += (len >> 16) + (len & 0xffff) + (nxt >> 16) + (nxt & 0xffff);
	return fold(sum);
}

// Builds the connection's IP and TCP headers with addresses, ports and a partial checksum filled
// in. Returns null if the block has no usable protocol block or no mbuf can be had. A newly
// allocated mbuf is not stored in t_template here, so the caller has to keep it; a returned mbuf
// that was already there still belongs to the block.
struct mbuf *
tcp_template(struct tcpcb *tp)
{
	struct inpcb *inp = tp->t_inpcb;
	struct in6pcb *in6p = tp->t_in6pcb;
	int iphlen;
	if (tp->t_family == AF_INET) {
		// An IPv4 connection may hang from an IPv6 block, but only if both of its addresses are
		// IPv4-mapped; otherwise there are no four-byte addresses to extract.
		if (inp == nullptr && (in6p == nullptr || !in6_is_addr_v4mapped(&in6p->in6p_laddr) ||
		    !in6_is_addr_v4mapped(&in6p->in6p_faddr)))
			return nullptr;
		iphlen = (int)sizeof(struct ip);
	} else if (tp->t_family == AF_INET6) {
		if (in6p == nullptr)
			return nullptr;
		iphlen = (int)sizeof(struct ip6_hdr);
	} else
		return nullptr;
	const int hlen = iphlen + (int)sizeof(struct tcphdr);
	if (hlen > MCLBYTES)
		panic("mclbytes too small for t_template");
	struct mbuf *m = tp->t_template;
	// A length mismatch means the old template was built for the other header size. Clearing
	// t_template along with the local pointer keeps the block from holding a freed mbuf if the
	// allocation below fails.
	if (m != nullptr && m->m_len != hlen) {
		m_freem(m);
		tp->t_template = m = nullptr;
	}
	if (m == nullptr) {
		m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m != nullptr && hlen > MHLEN) {
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & MB_EXTERNAL) == 0) {
				m_freem(m);
				m = nullptr;
			}
		}
		if (m == nullptr)
			return nullptr;
		m->m_len = m->m_pkthdr.len = hlen;
	}
	memset(m->m_data, 0, hlen);
	auto *th = reinterpret_cast<struct tcphdr *>(m->m_data + iphlen);
	if (tp->t_family == AF_INET) {
		auto *ip = reinterpret_cast<struct ip *>(m->m_data);
		ip->ip_v = IPVERSION;
		ip->ip_hl = sizeof(struct ip) >> 2;
		ip->ip_p = IPPROTO_TCP;
		ip->ip_sum = htons(sizeof(struct tcphdr));	/* the pseudo-header's length */
		if (inp != nullptr) {
			ip->ip_src = inp->inp_laddr;
			ip->ip_dst = inp->inp_faddr;
			th->th_sport = inp->inp_lport;
			th->th_dport = inp->inp_fport;
		} else {
			memcpy(&ip->ip_src, &in6p->in6p_laddr.s6_addr[12], 4);
			memcpy(&ip->ip_dst, &in6p->in6p_faddr.s6_addr[12], 4);
			th->th_sport = in6p->in6p_lport;
			th->th_dport = in6p->in6p_fport;
		}
		// Only the pseudo-header is summed, with the length of a bare header (20 + 6 = 26 for
		// length and protocol together), and the result is left uncomplemented so that more can be
		// added to it.
		th->th_sum = fold(addr_halves(ip->ip_src) + addr_halves(ip->ip_dst) +
		    htons(sizeof(struct tcphdr) + IPPROTO_TCP));
	} else {
		auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		// The top four bits belong to the IP version and are cleared before 6 is put there. With
		// automatic labels, the label bits from the protocol block are replaced by a fresh random
		// value and the remaining bits stay.
		uint32_t flow = in6p->in6p_flowinfo & ~htonl(0xf0000000u);
		if (ip6_auto_flowlabel) {
			flow &= ~htonl(IPV6_FLOWLABEL_MASK);
			flow |= htonl(ip6_randomflowlabel() & IPV6_FLOWLABEL_MASK);
		}
		ip6->ip6_flow = flow | htonl(0x60000000u);
		ip6->ip6_nxt = IPPROTO_TCP;
		ip6->ip6_plen = htons(sizeof(struct tcphdr));
		ip6->ip6_src = in6p->in6p_laddr;
		ip6->ip6_dst = in6p->in6p_faddr;
		th->th_sport = in6p->in6p_lport;
		th->th_dport = in6p->in6p_fport;
		th->th_sum = in6_phdr_sum(&in6p->in6p_laddr, &in6p->in6p_faddr,
		    htonl(sizeof(struct tcphdr)), htonl(IPPROTO_TCP));
	}
	th_set_off(th, 5);
	return m;
}

// Sends a segment without data, built in one of two ways. With m null it copies tmpl and sends a
// plain ACK, whatever flags says. Otherwise it turns the received packet m around as the reply,
// and m is consumed on every return, errors included. tp may be null when no connection exists;
// the window is then zero and no cached route is used. Returns an errno value or the result of the
// IP output routine.
int
tcp_respond(struct tcpcb *tp, struct mbuf *tmpl, struct mbuf *m, struct tcphdr *th0,
    tcp_seq ack, tcp_seq seq, int flags)
{
	struct tcphdr *th;
	int tlen, hlen, family;

	if (m == nullptr) {
		if (tmpl == nullptr)
			return EINVAL;
		// The template's first four bits hold the IP version, so the family comes from the packet
		// itself and works without a control block.
		const int v = (*reinterpret_cast<uint8_t *>(tmpl->m_data)) >> 4;
		if (v == 4)
			hlen = (int)sizeof(struct ip), family = AF_INET;
		else if (v == 6)
			hlen = (int)sizeof(struct ip6_hdr), family = AF_INET6;
		else
			return EAFNOSUPPORT;
		m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m == nullptr)
			return ENOBUFS;
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_freem(m);
			return ENOBUFS;
		}
		// Leaves room in front for the link header, so a lower layer can prepend it without
		// another mbuf.
		m->m_data += max_linkhdr;
		memcpy(m->m_data, tmpl->m_data, tmpl->m_len);
		th = reinterpret_cast<struct tcphdr *>(m->m_data + hlen);
		flags = TH_ACK;
		tlen = (int)sizeof(struct tcphdr);
	} else {
		if ((m->m_flags & M_PKTHDR) == 0) {
			m_freem(m);
			return EINVAL;
		}
		if (th0 == nullptr)
			panic("th0 == NULL in tcp_respond");
		const int v = (*reinterpret_cast<uint8_t *>(m->m_data)) >> 4;
		if (v == 4)
			hlen = (int)sizeof(struct ip), family = AF_INET;
		else if (v == 6)
			hlen = (int)sizeof(struct ip6_hdr), family = AF_INET6;
		else {
			m_freem(m);
			return EAFNOSUPPORT;
		}
		// The checksum flags describe the packet as it was received and say nothing about the
		// reply built from it.
		m->m_pkthdr.csum_flags = 0;
		// Only a SYN reply keeps TCP options, so the length comes from the header's offset,
		// counted in 32-bit words: an offset of 6 gives 24 bytes. Other replies are cut to the
		// bare 20.
		tlen = (flags & TH_SYN) && th_off(th0) >= 5 ? th_off(th0) << 2 :
		    (int)sizeof(struct tcphdr);
		const caddr_t thp = reinterpret_cast<caddr_t>(th0);
		// The received mbuf is reused only if its storage is internal, the TCP header directly
		// follows an IP header without options, and there is more than the headers in it. That
		// last condition leaves room for the filler byte. In all other cases the headers are
		// copied to a new mbuf, which also closes the gap left by IP options.
		if (m->m_len > hlen + tlen && (m->m_flags & MB_EXTERNAL) == 0 &&
		    thp == m->m_data + hlen) {
			m->m_len = hlen + tlen;
			if (m->m_next != nullptr) {
				m_freem(m->m_next);
				m->m_next = nullptr;
			}
		} else {
			if (max_linkhdr + hlen + tlen > MCLBYTES) {
				m_freem(m);
				return EMSGSIZE;
			}
			struct mbuf *n = m_gethdr(M_DONTWAIT, MT_HEADER);
			if (n != nullptr && max_linkhdr + hlen + tlen > MHLEN) {
				m_clget(n, M_DONTWAIT);
				if ((n->m_flags & MB_EXTERNAL) == 0) {
					m_freem(n);
					n = nullptr;
				}
			}
			if (n == nullptr) {
				m_freem(m);
				return ENOBUFS;
			}
			n->m_data += max_linkhdr;
			memcpy(n->m_data, m->m_data, hlen);
			memcpy(n->m_data + hlen, thp, tlen);
			m_freem(m);
			m = n;
		}
		th = reinterpret_cast<struct tcphdr *>(m->m_data + hlen);
		if (family == AF_INET) {
			auto *ip = reinterpret_cast<struct ip *>(m->m_data);
			// The reply goes back to the sender, so addresses and ports change places. The
			// template path skips this because a template already points towards the peer.
			const struct in_addr a = ip->ip_src;
			ip->ip_src = ip->ip_dst;
			ip->ip_dst = a;
			ip->ip_p = IPPROTO_TCP;
		} else {
			auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
			const struct in6_addr a = ip6->ip6_src;
			ip6->ip6_src = ip6->ip6_dst;
			ip6->ip6_dst = a;
			ip6->ip6_nxt = IPPROTO_TCP;
		}
		const uint16_t p = th->th_sport;
		th->th_sport = th->th_dport;
		th->th_dport = p;
	}
	th->th_seq = htonl(seq);
	th->th_ack = htonl(ack);
	th->th_offx2 &= 0xf0;
	struct socket *so = tp != nullptr ? tcp_socket(tp) : nullptr;
	// A SYN reply keeps the window, offset and options already in its header. For the rest, the
	// free receive space is shifted by the negotiated scale and capped at TCP_MAXWIN: 100000 bytes
	// with a scale of 2 are sent as 25000. A reset carries a zero window.
	if ((flags & TH_SYN) == 0) {
		long win = 0;
		if (tp != nullptr && (flags & TH_RST) == 0 && so != nullptr) {
			win = sb_space(&so->so_rcv);
			if (win < 0)
				win = 0;
			win >>= tp->rcv_scale;
			if (win > TCP_MAXWIN)
				win = TCP_MAXWIN;
		}
		th->th_win = htons((uint16_t)win);
		th_set_off(th, 5);
		tlen = (int)sizeof(struct tcphdr);
	}
	if (tcp_compat_42) {
		m->m_data[hlen + tlen] = 0;	/* the filler byte old peers want */
		tlen++;
	}
	th->th_flags = (uint8_t)flags;
	th->th_urp = 0;
	m->m_len = m->m_pkthdr.len = hlen + tlen;
	m->m_pkthdr.rcvif = nullptr;
	// Makes sure the segment really goes to the connection's peer before that connection's cached
	// route is used for it. A mismatch panics, so callers passing a tp must pass a packet
	// belonging to it.
	if (tp != nullptr) {
		if (tp->t_inpcb != nullptr && tp->t_in6pcb != nullptr)
			panic("tcp_respond: both t_inpcb and t_in6pcb are set");
		if (tp->t_inpcb != nullptr) {
			if (family != AF_INET)
				panic("tcp_respond: address family mismatch");
			const struct ip *ip = reinterpret_cast<const struct ip *>(m->m_data);
			if (ip->ip_dst.s_addr != tp->t_inpcb->inp_faddr.s_addr)
				panic("tcp_respond: ip_dst %x != inp_faddr %x",
				    ntohl(ip->ip_dst.s_addr), ntohl(tp->t_inpcb->inp_faddr.s_addr));
		} else if (tp->t_in6pcb != nullptr) {
			const struct in6_addr *fa = &tp->t_in6pcb->in6p_faddr;
			if (family == AF_INET) {
				const struct ip *ip = reinterpret_cast<const struct ip *>(m->m_data);
				if (!in6_is_addr_v4mapped(fa))
					panic("tcp_respond: not mapped addr");
				if (memcmp(&ip->ip_dst, &fa->s6_addr[12], 4) != 0)
					panic("tcp_respond: ip_dst != in6p_faddr");
			} else {
				const struct ip6_hdr *ip6 =
				    reinterpret_cast<const struct ip6_hdr *>(m->m_data);
				if (!in6_are_addr_equal(&ip6->ip6_dst, fa))
					panic("tcp_respond: ip6_dst != in6p_faddr");
			}
		}
	}
	if (family == AF_INET6) {
		auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		// The field must be zero while the sum is taken, since it lies inside the summed bytes.
		th->th_sum = 0;
		th->th_sum = (uint16_t)in6_cksum(m, IPPROTO_TCP, (uint32_t)hlen, (uint32_t)tlen);
		ip6->ip6_plen = htons((uint16_t)tlen);
		struct in6pcb *in6p = tp != nullptr ? tp->t_in6pcb : nullptr;
		if (in6p != nullptr) {
			struct rtentry *rt = in6p->in6p_route.rc_rt;
			ip6->ip6_hlim = (uint8_t)in6_selecthlim(in6p, rt != nullptr ? rt->rt_ifp : nullptr);
		} else
			ip6->ip6_hlim = (uint8_t)ip6_defhlim;
		uint32_t flow = htonl(0x60000000u);
		if (ip6_auto_flowlabel)
			flow |= htonl(ip6_randomflowlabel() & IPV6_FLOWLABEL_MASK);
		ip6->ip6_flow = flow;
		return ip6_output(m, nullptr, in6p != nullptr ? &in6p->in6p_route : nullptr, 0,
		    nullptr, so, nullptr);
	}
	auto *ip = reinterpret_cast<struct ip *>(m->m_data);
	/* The header overlays the pseudo-header for the sum. */
	memset(ip, 0, 9);
	// With the first nine bytes cleared, the protocol byte, this length and the two addresses are
	// all that remains of the IP header, which is exactly the pseudo-header. The real length and
	// TTL may be written only after in_cksum, or they would be counted in.
	ip->ip_sum = htons((uint16_t)tlen);
	th->th_sum = 0;
	th->th_sum = (uint16_t)in_cksum(m, hlen + tlen);
	ip->ip_len = htons((uint16_t)(hlen + tlen));
	ip->ip_ttl = (uint8_t)ip_defttl;
	struct route_cache *ro = nullptr;
	if (tp != nullptr && tp->t_inpcb != nullptr)
		ro = &tp->t_inpcb->inp_route;
	else if (tp != nullptr && tp->t_in6pcb != nullptr)	/* a mapped peer */
		ro = reinterpret_cast<struct route_cache *>(&tp->t_in6pcb->in6p_route);
	// Path MTU discovery follows the connection's own setting; replies sent without a connection
	// do not ask for it.
	const int oflags = tp != nullptr && tp->t_mtudisc ? IPOUT_MTUDISC : 0;
	return ip_output(m, nullptr, ro, oflags, nullptr, so);
}

// Ends a connection with an error. Always returns null, but a block without a socket is left as it
// is, not closed.
struct tcpcb *
tcp_drop(struct tcpcb *tp, int error)
{
	if (tp->t_inpcb != nullptr && tp->t_in6pcb != nullptr)
		panic("tcp_drop: both t_inpcb and t_in6pcb are set");
	struct socket *so = tcp_socket(tp);
	if (so == nullptr)
		return nullptr;
	// The state has to change first, because tcp_output picks its flags by state and the closed
	// one yields a reset. A peer whose SYN never arrived has no connection to reset, so nothing is
	// sent to it.
	if (tcps_havercvdsyn(tp->t_state)) {
		tp->t_state = TCPS_CLOSED;
		(void)tcp_output(tp);
		tcpstat.drops++;
	} else
		tcpstat.conn_drops++;
	// An error remembered earlier by tcp_notify_common, such as an unreachable host, explains a
	// timeout better than the timeout itself.
	if (error == ETIMEDOUT && tp->t_soft_error)
		error = tp->t_soft_error;
	so->so_err = (uint16_t)error;
	return tcp_close(tp);
}

// Releases what the connection holds and detaches its protocol block. Always returns null, so
// callers can overwrite their pointer with the result; tp must not be used afterwards.
struct tcpcb *
tcp_close(struct tcpcb *tp)
{
	// Fetched up front because tp may already be back in the pool when the detaching at the end
	// needs them.
	struct inpcb *inp = tp->t_inpcb;
	struct in6pcb *in6p = tp->t_in6pcb;
	struct socket *so = tcp_socket(tp);
	struct rtentry *rt = inp != nullptr ? inp->inp_route.rc_rt :
	    in6p != nullptr ? in6p->in6p_route.rc_rt : nullptr;
	/* Never the default route, of either family. */
	bool default_route = false;
	// The same threshold guards the saving below: more than sixteen send buffers must have been
	// sent. With a buffer of 32768 that is 524288 bytes past the initial sequence.
	if (so != nullptr && rt != nullptr &&
	    seq_lt(tp->iss + so->so_snd.sb_himark * 16, tp->snd_max)) {
		const struct sockaddr *key = rt_key(rt);
		if (key->sa_family == AF_INET6)
			default_route = in6_is_addr_unspecified(
			    &reinterpret_cast<const struct sockaddr_in6 *>(key)->sin6_addr);
		else
			default_route = reinterpret_cast<const struct sockaddr_in *>(key)->sin_addr
			    .s_addr == INADDR_ANY;
	}

	/*
	 * Keep what this connection learnt about the path once enough went out for the
	 * estimates to mean something; never on the default route, never over a locked
	 * metric.
	 */
	if (so != nullptr && rt != nullptr &&
	    seq_lt(tp->iss + so->so_snd.sb_himark * 16, tp->snd_max) && !default_route) {
		struct route_metrics *rm = &rt->rt_metrics;
		uint32_t v;
		if ((rm->rm_locks & kMetricRtt) == 0) {
			// tcp_rmx_rtt divides by the same factors, 15625 here and 31250 for the variance, so
			// the stored values do not depend on the block's scaling. An smoothed time of 64 is
			// stored as 1000000. When old and new are both nonzero, their average is kept.
			v = (uint32_t)tp->t_srtt * 15625u;
			rm->rm_rtt = rm->rm_rtt != 0 && v != 0 ? (rm->rm_rtt + v) / 2 : v;
		}
		if ((rm->rm_locks & kMetricRttvar) == 0) {
			v = (uint32_t)tp->t_rttvar * 31250u;
			rm->rm_rttvar = rm->rm_rttvar != 0 && v != 0 ? (rm->rm_rttvar + v) / 2 : v;
		}
		if ((rm->rm_locks & kMetricSsthresh) == 0 && tp->t_seg_size != 0) {
			v = tp->snd_ssthresh;
			if ((v != 0 && rm->rm_ssthresh != 0) || v < rm->rm_sendpipe / 2) {
				// The threshold is rounded to whole segments, at least two, then stored with 40
				// header bytes for each. With 14600 bytes and segments of 1460, (14600 + 730) /
				// 1460 is 10, and 10 * 1500 stores 15000.
				uint32_t n = (v + tp->t_seg_size / 2) / tp->t_seg_size;
				if (n < 2)
					n = 2;
				v = n * (tp->t_seg_size + 40u);
				rm->rm_ssthresh = rm->rm_ssthresh != 0 ? (rm->rm_ssthresh + v) / 2 : v;
			}
		}
	}
	// tcp_freeq panics unless the lock is held. Taking it here also means that closing a
	// connection in the middle of reassembly is fatal.
	TCP_REASS_LOCK(tp, kSubrSource);
	(void)tcp_freeq(tp);
	tcp_reass_unlock(tp);
	tcp_free_sackholes(tp);
	tcp_canceltimers(tp);
	if (tp->t_flags & TF_DELAY_ACK) {
		tp->t_flags &= ~TF_DELAY_ACK;
		callout_stop(&tp->t_delack_callout);
	}
	syn_cache_cleanup(tp);
	if (tp->t_template != nullptr) {
		m_freem(tp->t_template);
		tp->t_template = nullptr;
	}
	// A timer handler further up the call chain may still look at the block. It is then only
	// marked, and tcp_isdead returns it to the pool once no handler is running.
	if (tcp_timers_invoking(tp))
		tp->t_flags |= TF_DEAD;
	else {
		const int s = spltty();
		pool_put(&tcpcb_pool, tp);
		splx(s);
	}
	if (inp != nullptr) {
		// The back pointer is cleared before the socket is told and the protocol block detached,
		// so nothing reached from those calls can find the released control block.
		inp->inp_head.ph_ppcb = nullptr;
		soisdisconnected(so);
		in_pcbdetach(inp);
	} else if (in6p != nullptr) {
		in6p->in6p_head.ph_ppcb = nullptr;
		soisdisconnected(so);
		in6_pcbdetach(in6p);
	}
	tcpstat.closed++;
	return nullptr;
}

// Lets a timer handler learn whether its connection was closed. After a nonzero result the block
// may already be free and must not be touched. It is released only when no handler is active any
// more, so the last one to ask frees it.
int
tcp_isdead(struct tcpcb *tp)
{
	if ((tp->t_flags & TF_DEAD) == 0)
		return 0;
	if (tcp_timers_invoking(tp) == 0) {
		const int s = spltty();
		pool_put(&tcpcb_pool, tp);
		splx(s);
		tcpstat.delayed_frees++;
	}
	return 1;
}

// Empties the reassembly queue and returns 1 if anything was freed, 0 if it was already empty.
// Each entry sits on both segq and timeq and has to leave both before it is freed.
int
tcp_freeq(struct tcpcb *tp)
{
	if ((tp->t_flags & TF_REASS_LOCKED) == 0) {
		printf("%s:%d: tcpcb %p reass lock not held\n", kSubrSource, __LINE__, (void *)tp);
		panic("tcp reass lock check");
	}
	int rv = 0;
	struct ipqent *q;
	while ((q = tailq_first(&tp->segq)) != nullptr) {
		tailq_remove(&tp->segq, q, &ipqent::ipqe_link);
		tailq_remove(&tp->timeq, q, &ipqent::ipqe_time_link);
		m_freem(q->ipqe_m);
		tcpipqent_free(q);
		rv = 1;
	}
	tp->t_segqlen = 0;
	KASSERT(tailq_empty(&tp->timeq));
	return rv;
}

// Gives back memory by discarding out-of-order data, which the peer has to send again. Connections
// whose queue is in use are skipped, because taking a held lock would panic.
void
tcp_drain(void)
{
	for (struct pcb_header *ph = tailq_first(&tcbtable.pt_queue); ph != nullptr;
	    ph = tailq_next(ph, &pcb_header::ph_queue)) {
		if (ph->ph_af != AF_INET && ph->ph_af != AF_INET6)
			continue;
		auto *tp = static_cast<struct tcpcb *>(ph->ph_ppcb);
		if (tp == nullptr || (tp->t_flags & TF_REASS_LOCKED))
			continue;
		TCP_REASS_LOCK(tp, kSubrSource);
		if (tcp_freeq(tp))
			tcpstat.conns_drained++;
		tcp_reass_unlock(tp);
	}
}

namespace {

// Shared by both families. Unreachable reports are ignored on an established connection, since
// routes can recover. Elsewhere the error is only remembered, and becomes the socket's error when
// the connection is not yet established, more than three retransmit backoffs have passed and an
// earlier error is on record.
void
tcp_notify_common(struct pcb_header *ph, int error)
{
	auto *tp = static_cast<struct tcpcb *>(ph->ph_ppcb);
	struct socket *so = ph->ph_socket;
	if (tp == nullptr)
		return;
	if (tp->t_state == TCPS_ESTABLISHED &&
	    (error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN))
		return;
	if (tp->t_state < TCPS_ESTABLISHED && tp->t_rexmt_shift > 3 && tp->t_soft_error)
		so->so_err = (uint16_t)error;
	else
		tp->t_soft_error = (int16_t)error;
	// Sleepers are woken even if the error was just noted, so they can look at the socket's state
	// again.
	wakeup(&so->so_waitchan);
	if (so->so_rcv.sb_flags & SB_NOTIFYMASK)
		sowakeup(so, &so->so_rcv, 0);
	if (so->so_snd.sb_flags & SB_NOTIFYMASK)
		sowakeup(so, &so->so_snd, 0);
}

} // namespace

void
tcp_notify(struct inpcb *inp, int error)
{
	tcp_notify_common(&inp->inp_head, error);
}

void
tcp6_notify(struct in6pcb *in6p, int error)
{
	tcp_notify_common(&in6p->in6p_head, error);
}

// Shrinks the congestion window to one segment, so sending starts slowly again; nothing is
// retransmitted and no error is recorded.
void
tcp6_quench(struct in6pcb *in6p, int)
{
	auto *tp = static_cast<struct tcpcb *>(in6p->in6p_head.ph_ppcb);
	if (tp != nullptr)
		tp->snd_cwnd = tp->t_seg_size;
}

void
tcp_quench(struct inpcb *inp, int)
{
	struct tcpcb *tp = intotcpcb(inp);
	if (tp != nullptr)
		tp->snd_cwnd = tp->t_seg_size;
}

// Handles an IPv4 ICMP report. sa names the remote host, and v is the quoted IP header of a packet
// we sent, or null. With a header just the matching connection is told; without one, every
// connection to that host is. Always returns null.
void *
tcp_ctlinput(int cmd, struct sockaddr *sa, void *v)
{
	auto *ip = static_cast<struct ip *>(v);
	if (sa == nullptr || sa->sa_family != AF_INET || sa->sa_len != sizeof(struct sockaddr_in))
		return nullptr;
	if (cmd < 0 || cmd >= kPrcCount)
		return nullptr;
	const struct in_addr faddr = satosin(sa)->sin_addr;
	const int error = inetctlerrmap[cmd];
	void (*notify)(struct inpcb *, int) = tcp_notify;
	if (cmd == kPrcQuench)
		notify = tcp_quench;
	else if (cmd >= kPrcRedirectFirst && cmd <= kPrcRedirectLast) {
		// A redirect concerns the route and not one connection, so all connections to the host
		// drop their cached route.
		in_pcbnotifyall(&tcbtable, faddr, error, in_rtchange);
		return nullptr;
	} else if (cmd == kPrcMsgSize) {
		if (ip != nullptr) {
			auto *th = reinterpret_cast<struct tcphdr *>(
			    reinterpret_cast<caddr_t>(ip) + (ip->ip_hl << 2));
			struct in6_addr d6, s6;
			mapped_of(&d6, ip->ip_dst);
			mapped_of(&s6, ip->ip_src);
			// The MTU is acted on only if the quoted addresses and ports belong to a connection,
			// looked up both as IPv4 and in mapped form. The quoted packet is our own, so its
			// destination is the remote end.
			if (in_pcblookup_connect(&tcbtable, ip->ip_dst, th->th_dport, ip->ip_src,
			    th->th_sport) != nullptr ||
			    in6_pcblookup_connect(&tcbtable, &d6, th->th_dport, &s6,
			    th->th_sport) != nullptr) {
				// Steps back from the quoted header to the ICMP message around it, so v must point
				// inside a complete ICMP message and not at a copied IP header.
				auto *icp = reinterpret_cast<struct icmp *>(reinterpret_cast<caddr_t>(ip) -
				    __builtin_offsetof(struct icmp, icmp_ip));
				icmp_mtudisc(icp, ip->ip_dst);
			}
		}
		return nullptr;
	} else if (cmd == kPrcHostDead) {
		in_pcbnotifyall(&tcbtable, faddr, error, tcp_notify);
		return nullptr;
	} else if (error == 0)
		return nullptr;
	if (ip != nullptr) {
		auto *th = reinterpret_cast<struct tcphdr *>(
		    reinterpret_cast<caddr_t>(ip) + (ip->ip_hl << 2));
		const int n = in_pcbnotify(&tcbtable, faddr, th->th_dport, ip->ip_src, th->th_sport,
		    error, notify);
		// No connection matched, so the report may concern a handshake that so far exists only in
		// the SYN cache.
		if (n == 0 && syn_cache_count != 0 &&
		    (error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN)) {
			/*
			 * The entry is keyed by the peer's end, then ours, ports included: both
			 * come from the quoted packet, which we sent.
			 */
			struct sockaddr_in peer, local;
			memset(&peer, 0, sizeof(peer));
			peer.sin_len = sizeof(peer);
			peer.sin_family = AF_INET;
			local = peer;
			peer.sin_port = th->th_dport;
			peer.sin_addr = ip->ip_dst;
			local.sin_port = th->th_sport;
			local.sin_addr = ip->ip_src;
			syn_cache_unreach(reinterpret_cast<struct sockaddr *>(&peer),
			    reinterpret_cast<struct sockaddr *>(&local), th);
		}
	} else
		in_pcbnotifyall(&tcbtable, faddr, error, notify);
	return nullptr;
}

// Registered with ICMP by tcp_init. The IPv6 callback is run as well with the mapped address, so
// IPv4 peers served through IPv6 blocks are reached too.
void
tcp_mtudisc_callback(struct in_addr faddr)
{
	in_pcbnotifyall(&tcbtable, faddr, EMSGSIZE, tcp_mtudisc);
	struct in6_addr a6;
	mapped_of(&a6, faddr);
	tcp6_mtudisc_callback(&a6);
}

// Zero ports and an unspecified local address act as wildcards: the path's MTU matters to every
// connection to faddr.
void
tcp6_mtudisc_callback(struct in6_addr *faddr)
{
	struct sockaddr_in6 dst, any;
	memset(&dst, 0, sizeof(dst));
	dst.sin6_len = sizeof(dst);
	dst.sin6_family = AF_INET6;
	dst.sin6_addr = *faddr;
	memset(&any, 0, sizeof(any));
	any.sin6_len = sizeof(any);
	any.sin6_family = AF_INET6;
	(void)in6_pcbnotify(&tcbtable, reinterpret_cast<struct sockaddr *>(&dst), 0,
	    reinterpret_cast<struct sockaddr *>(&any), 0, kPrcMsgSize, nullptr, tcp6_mtudisc);
}

// Reacts to a changed path MTU by restarting the window and resending from the oldest
// unacknowledged byte.
void
tcp6_mtudisc(struct in6pcb *in6p, int error)
{
	auto *tp = static_cast<struct tcpcb *>(in6p->in6p_head.ph_ppcb);
	if (tp == nullptr)
		return;
	struct rtentry *rt = in6_pcbrtentry(in6p);
	if (rt != nullptr) {
		// A route covering a whole network cannot hold an MTU for one host. It is dropped and
		// looked up again; if no route comes back, nothing is sent.
		if ((rt->rt_flags & ROUTE_HOST) == 0) {
			in6_rtchange(in6p, error);
			if ((rt = in6_pcbrtentry(in6p)) == nullptr)
				return;
		}
		const uint32_t mtu = rt->rt_metrics.rm_mtu;
		if (mtu != 0)
			tp->snd_cwnd = tcp_initial_window((uint32_t)tcp_init_win, mtu);
	}
	// The segments in flight were too big to get through, so sending resumes at the first
	// unacknowledged byte without waiting for the retransmit timer.
	tp->snd_nxt = tp->snd_una;
	(void)tcp_output(tp);
}

// The IPv6 counterpart of tcp_ctlinput. Here the quoted packet comes as an mbuf with an offset to
// its TCP header. Clearing cp for redirects and dead hosts widens the report to all connections to
// the address in sa.
void *
tcp6_ctlinput(int cmd, struct sockaddr *sa, void *v)
{
	auto *cp = static_cast<struct icmp6_ctlparam *>(v);
	if (sa == nullptr || sa->sa_family != AF_INET6 || sa->sa_len != sizeof(struct sockaddr_in6))
		return nullptr;
	if (cmd < 0 || cmd >= kPrcCount)
		return nullptr;
	void (*notify)(struct in6pcb *, int) = tcp6_notify;
	if (cmd == kPrcQuench)
		notify = tcp6_quench;
	else if (cmd >= kPrcRedirectFirst && cmd <= kPrcRedirectLast) {
		notify = in6_rtchange;
		cp = nullptr;
	} else if (cmd == kPrcMsgSize) {
		/* handled below */
	} else if (cmd == kPrcHostDead)
		cp = nullptr;
	else if (inet6ctlerrmap[cmd] == 0)
		return nullptr;
	struct sockaddr_in6 any;
	memset(&any, 0, sizeof(any));
	any.sin6_len = sizeof(any);
	any.sin6_family = AF_INET6;
	if (cp == nullptr) {
		(void)in6_pcbnotify(&tcbtable, sa, 0, reinterpret_cast<struct sockaddr *>(&any), 0,
		    cmd, nullptr, notify);
		return nullptr;
	}
	struct mbuf *m = cp->packet;
	// The quoted packet must contain a whole TCP header, because m_copydata is asked for all of
	// it. A size report cut short is still passed on, marked as not validated.
	if (m == nullptr || cp->offset < 0 || m->m_pkthdr.len < cp->offset + (int)sizeof(struct tcphdr)) {
		if (cmd == kPrcMsgSize)
			icmp6_mtudisc_update(cp, 0);
		return nullptr;
	}
	struct tcphdr th;
	m_copydata(m, cp->offset, sizeof(th), reinterpret_cast<caddr_t>(&th));
	const auto *sa6 = reinterpret_cast<const struct sockaddr_in6 *>(sa);
	if (cmd == kPrcMsgSize) {
		/* Only a report about our own connection may lower the path MTU as asked. */
		const int valid = cp->src != nullptr && in6_pcblookup_connect(&tcbtable,
		    &sa6->sin6_addr, th.th_dport, &cp->src->sin6_addr, th.th_sport) != nullptr;
		icmp6_mtudisc_update(cp, valid);
		return nullptr;
	}
	const struct sockaddr *src = cp->src != nullptr ?
	    reinterpret_cast<const struct sockaddr *>(cp->src) :
	    reinterpret_cast<const struct sockaddr *>(&any);
	const int n = in6_pcbnotify(&tcbtable, sa, th.th_dport, src, th.th_sport, cmd, nullptr,
	    notify);
	const int error = inet6ctlerrmap[cmd];
	if (n == 0 && syn_cache_count != 0 && cp->inner_ip6 != nullptr &&
	    (error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN)) {
		/*
		 * The entry is keyed by the peer's end, then ours, ports included, with the
		 * addresses as the quoted packet (ours) carries them.
		 */
		struct sockaddr_in6 peer, local;
		memset(&peer, 0, sizeof(peer));
		peer.sin6_len = sizeof(peer);
		peer.sin6_family = AF_INET6;
		local = peer;
		peer.sin6_port = th.th_dport;
		peer.sin6_addr = cp->inner_ip6->ip6_dst;
		local.sin6_port = th.th_sport;
		local.sin6_addr = cp->inner_ip6->ip6_src;
		syn_cache_unreach(reinterpret_cast<struct sockaddr *>(&peer),
		    reinterpret_cast<struct sockaddr *>(&local), &th);
	}
	return nullptr;
}

// IPv4 twin of tcp6_mtudisc, with the same route replacement and resend.
void
tcp_mtudisc(struct inpcb *inp, int error)
{
	struct tcpcb *tp = intotcpcb(inp);
	if (tp == nullptr)
		return;
	struct rtentry *rt = in_pcbrtentry(inp);
	if (rt != nullptr) {
		if ((rt->rt_flags & ROUTE_HOST) == 0) {
			in_rtchange(inp, error);
			if ((rt = in_pcbrtentry(inp)) == nullptr)
				return;
		}
		const uint32_t mtu = rt->rt_metrics.rm_mtu;
		if (mtu != 0)
			tp->snd_cwnd = tcp_initial_window((uint32_t)tcp_init_win, mtu);
	}
	tp->snd_nxt = tp->snd_una;
	(void)tcp_output(tp);
}

// Works out the segment size to announce: the MTU less the IP and TCP headers, 40 bytes for IPv4
// and 60 for IPv6, and never below tcp_mssdflt. An MTU of 1500 gives 1460 or 1440. Without an
// interface and with no larger system-wide MTU, the default is returned.
u_long
tcp_mss_to_advertise(const struct ifnet *ifp, int af)
{
	u_long m = 0;
	if (ifp != nullptr && af == AF_INET)
		m = (u_long)ifp->if_stats.ifs_mtu;
	else if (ifp != nullptr && af == AF_INET6)
		m = nd6_linkmtu(const_cast<struct ifnet *>(ifp));
	if (!tcp_mss_ifmtu && af == AF_INET && (u_long)in_maxmtu > m)
		m = (u_long)in_maxmtu;
	if (!tcp_mss_ifmtu && af == AF_INET6 && in6_maxmtu > m)
		m = in6_maxmtu;
	const u_long h = af == AF_INET ? 40 : af == AF_INET6 ? 60 : 20;
	if (m > h)
		m -= h;
	return m > (u_long)tcp_mssdflt ? m : (u_long)tcp_mssdflt;
}

// Sets the send segment size from the peer's offer, where zero means none was made. The raw offer,
// at least 256, is kept in t_peer_mss; options sent with each segment are then taken off to leave
// room for data.
void
tcp_mss_from_peer(struct tcpcb *tp, int offer)
{
	if (tp->t_inpcb != nullptr && tp->t_in6pcb != nullptr)
		panic("tcp_mss_from_peer: both t_inpcb and t_in6pcb are set");
	struct socket *so = tcp_socket(tp);
	uint32_t mss = offer != 0 ? (uint32_t)offer : (uint32_t)tcp_mssdflt;
	if (mss < 256)
		mss = 256;
	tp->t_peer_mss = (uint16_t)mss;
	mss -= (uint32_t)tcp_optlen(tp);
	if (tp->t_inpcb != nullptr)
		mss -= (uint32_t)ip_optlen(tp->t_inpcb);
	else if (tp->t_in6pcb != nullptr)
		mss -= (uint32_t)ip6_optlen(tp->t_in6pcb);
	struct rtentry *rt = tcp_rtentry(tp);
	if (so != nullptr) {
		// A buffer smaller than a segment shrinks the segment instead. Otherwise the buffer is
		// rounded up to whole segments, up to sb_max: 32768 bytes with segments of 1460 become 23
		// * 1460 = 33580.
		u_long b = rt != nullptr && rt->rt_metrics.rm_sendpipe != 0 ?
		    rt->rt_metrics.rm_sendpipe : so->so_snd.sb_himark;
		if (b < mss)
			mss = (uint32_t)b;
		else {
			b = (b + mss - 1) / mss * mss;
			(void)sbreserve(&so->so_snd, b < sb_max ? b : sb_max, so);
		}
	}
	tp->t_seg_size = (uint16_t)(mss > 64 ? mss : 64);
	// Starts from the threshold an earlier connection left through tcp_close, but not below two
	// segments. It needs the final t_seg_size, so it comes last.
	if (rt != nullptr && rt->rt_metrics.rm_ssthresh != 0) {
		const uint32_t s = rt->rt_metrics.rm_ssthresh;
		tp->snd_ssthresh = s > 2 * (uint32_t)tp->t_seg_size ? s : 2u * tp->t_seg_size;
	}
}

// Enters the established state and starts the keepalive timer, even when no socket is attached.
// The receive buffer is rounded up to whole segments of our own size, unless it holds no more than
// one.
void
tcp_established(struct tcpcb *tp)
{
	if (tp->t_inpcb != nullptr && tp->t_in6pcb != nullptr)
		panic("tcp_established: both t_inpcb and t_in6pcb are set");
	struct socket *so = tcp_socket(tp);
	tp->t_state = TCPS_ESTABLISHED;
	tcp_timer_arm(tp, TCPT_KEEP, (uint32_t)tcp_keepidle);
	if (so == nullptr)
		return;
	struct rtentry *rt = tcp_rtentry(tp);
	u_long b = rt != nullptr && rt->rt_metrics.rm_recvpipe != 0 ? rt->rt_metrics.rm_recvpipe :
	    so->so_rcv.sb_himark;
	if (tp->t_our_mss != 0 && b > tp->t_our_mss) {
		b = (b + tp->t_our_mss - 1) / tp->t_our_mss * tp->t_our_mss;
		(void)sbreserve(&so->so_rcv, b < sb_max ? b : sb_max, so);
	}
}

// Seeds the round-trip estimate from the route. It does nothing once t_srtt is nonzero, so a
// measured value is never overwritten.
void
tcp_rmx_rtt(struct tcpcb *tp)
{
	if (tp->t_inpcb != nullptr && tp->t_in6pcb != nullptr)
		panic("tcp_rmx_rtt: both t_inpcb and t_in6pcb are set");
	struct rtentry *rt = tcp_rtentry(tp);
	if (rt == nullptr || tp->t_srtt != 0 || rt->rt_metrics.rm_rtt == 0)
		return;
	const uint32_t r = rt->rt_metrics.rm_rtt;
	// A locked time also becomes the floor for retransmits, held between 2 and 128: 3000000 gives
	// 6. It is set before t_rexmt_cur is clamped with it.
	if (rt->rt_metrics.rm_locks & kMetricRtt) {
		uint32_t m = r / 500000;
		tp->t_rtt_min = m < 2 ? 2 : m > 128 ? 128 : m;
	}
	// A stored time of 1000000 becomes 64. Without a stored variance half of that is taken, 32,
	// and the timeout below is (16 + 32) >> 3 = 6.
	tp->t_srtt = (int32_t)(r / 15625);
	tp->t_rttvar = rt->rt_metrics.rm_rttvar != 0 ? (int32_t)(rt->rt_metrics.rm_rttvar / 31250) :
	    tp->t_srtt / 2;
	tp->t_rexmt_cur = clamp_rexmt((uint32_t)(((tp->t_srtt >> 2) + tp->t_rttvar) >> 3),
	    tp->t_rtt_min);
}

// Picks addresses and ports from whichever protocol block is attached and panics if there is none.
// The address size tells tcp_new_iss1 how many bytes to read.
tcp_seq
tcp_new_iss(struct tcpcb *tp, tcp_seq addin)
{
	struct inpcb *inp = tp->t_inpcb;
	if (inp == nullptr) {
		struct in6pcb *in6p = tp->t_in6pcb;
		if (in6p == nullptr)
			panic("tcp_new_iss");
		return tcp_new_iss1(&in6p->in6p_laddr, &in6p->in6p_faddr, in6p->in6p_lport,
		    in6p->in6p_fport, sizeof(in6p->in6p_laddr), addin);
	}
	return tcp_new_iss1(&inp->inp_laddr, &inp->inp_faddr, inp->inp_lport, inp->inp_fport,
	    sizeof(inp->inp_laddr), addin);
}

// Chooses the initial send sequence. laddr and faddr must each point to addrsz bytes. A nonzero
// addin is a value the result has to be moved forward by, modulo 2^32.
tcp_seq
tcp_new_iss1(const void *laddr, const void *faddr, uint16_t lport, uint16_t fport,
    size_t addrsz, tcp_seq addin)
{
	tcp_seq iss;
	// The secret is drawn once and then kept, because the digest for the same addresses and ports
	// must come out the same each time; only tcp_iss_seq and addin then move the sequence.
	if (!tcp_iss_secret_once) {
		(void)rnd_extract_data(tcp_iss_secret, sizeof(tcp_iss_secret), RND_EXTRACT_ANY);
		tcp_iss_secret_once = 1;
	}
	if (tcp_do_rfc1948) {
		MD5_CTX ctx;
		u_char digest[MD5_DIGEST_LENGTH];
		MD5Init(&ctx);
		MD5Update(&ctx, static_cast<const u_char *>(laddr), (u_int)addrsz);
		MD5Update(&ctx, reinterpret_cast<const u_char *>(&lport), sizeof(lport));
		MD5Update(&ctx, static_cast<const u_char *>(faddr), (u_int)addrsz);
		MD5Update(&ctx, reinterpret_cast<const u_char *>(&fport), sizeof(fport));
		MD5Update(&ctx, tcp_iss_secret, sizeof(tcp_iss_secret));
		MD5Final(digest, &ctx);
		memcpy(&iss, digest, sizeof(iss));
		tcp_iss_seq += 0x01000000;
		iss += tcp_iss_seq + addin;
	} else {
		uint32_t r = 0;
		(void)rnd_extract_data(&r, sizeof(r), RND_EXTRACT_ANY);
		// The random part is below 0x01000000, so the result lies at least 0x01000000 and less
		// than 0x02000000 beyond addin. Without addin it is added to tcp_iss_seq, which then moves
		// on by one full random range, so successive results do not overlap until the counter
		// wraps.
		if (addin != 0)
			iss = (r & 0x00ffffff) + addin + 0x01000000;
		else {
			iss = (r & 0x00ffffff) + tcp_iss_seq;
			tcp_iss_seq += 0x01000000;
		}
	}
	if (tcp_compat_42)
		iss &= 0x7fffffff;
	return iss;
}

// Bytes of TCP options in each data segment. Timestamps count only when we requested them, the
// peer sent them too and options are not disabled.
int
tcp_optlen(const struct tcpcb *tp)
{
	if ((tp->t_flags & (TF_REQ_TSTAMP | TF_RCVD_TSTAMP | TF_NO_OPTIONS)) ==
	    (TF_REQ_TSTAMP | TF_RCVD_TSTAMP))
		return TCPOLEN_TSTAMP_APPA;
	return 0;
}

// Asks how much IPsec would add to this connection's outgoing segments. The policy is looked up
// with the header template, so the answer is 0 until one is stored.
size_t
ipsec4_hdrsiz_tcp(struct tcpcb *tp)
{
	if (tp == nullptr || tp->t_template == nullptr || tp->t_inpcb == nullptr ||
	    tp->t_family != AF_INET)
		return 0;
	return ipsec4_hdrsiz(tp->t_template, 2 /* outbound */, tp->t_inpcb);
}

size_t
ipsec6_hdrsiz_tcp(struct tcpcb *tp)
{
	if (tp == nullptr || tp->t_template == nullptr || tp->t_in6pcb == nullptr ||
	    tp->t_family != AF_INET6)
		return 0;
	return ipsec6_hdrsiz(tp->t_template, 2 /* outbound */, tp->t_in6pcb);
}

KERNEL_END

// The SYN cache: a listener answers each SYN from a small entry and makes the socket and
// control block only when the handshake's ACK arrives, so a flood of SYNs is bounded by
// the per-bucket and total limits instead of by socket memory.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "lib/kernel-support/libkern.h"
#include "machine/in_cksum.h"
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
#include "kern/domain.h"
#include "kern/protosw.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"

// Carries a half-open connection from its SYN to a socket. syn_cache_add records the SYN, answers
// it through syn_cache_respond and passes the entry to syn_cache_insert, which links it to a hash
// bucket and to the listener and starts its timer. syn_cache_timer repeats the answer until it
// gives up; a reset, repeated unreachable reports or the listener's cleanup can end the entry
// sooner. syn_cache_get takes the entry out and builds the connection from it. Dropping a linked
// entry takes two steps in fixed order, syn_cache_rm to unlink and syn_cache_put to release, and
// the unlinking is done at splsoftnet.
KERNEL_BEGIN

struct syn_cache_bucket tcp_syn_cache[TCP_SYN_CACHE_SIZE];
POOL_INIT(syn_cache_pool, sizeof(struct syn_cache), 0, 0, 0, "synpl", nullptr);
// Modulus that turns a hash into a bucket index. It must not exceed the array's size, and changing
// it while entries are stored would leave them in buckets that lookups no longer search.
int tcp_syn_cache_size = TCP_SYN_CACHE_SIZE;
int tcp_syn_cache_limit = TCP_SYN_CACHE_SIZE * 35;
// 105 entries in one bucket. The total limit averages 35 per bucket, so a bucket may hold three
// times its share before it evicts.
int tcp_syn_bucket_limit = 3 * 35;
// Counts linked entries only: one that syn_cache_add is still answering, or that waits for its
// timer to free it, is not included.
int syn_cache_count;
uint32_t syn_hash1, syn_hash2;

namespace {

constexpr int kSynAckRexmtFirst = 6;	/* slow ticks: 3 s */
constexpr uint32_t kSynCacheMaxTotal = TCPTV_KEEP_INIT;	/* 75 s of waiting, as an active open */
constexpr int kSynCacheMaxShift = TCP_MAXRXTSHIFT;

// Mixes the source address and both ports with the two random seeds. For IPv6 only the first and
// last 32 bits of the source go in, so different peers can share a hash; syn_cache_lookup compares
// the whole addresses afterwards. Any other family hashes to 0.
uint32_t
syn_hash(const struct sockaddr *src, const struct sockaddr *dst)
{
	if (src->sa_family == AF_INET6) {
		auto *s6 = reinterpret_cast<const struct sockaddr_in6 *>(src);
		auto *d6 = reinterpret_cast<const struct sockaddr_in6 *>(dst);
		uint32_t first, last;
		memcpy(&first, &s6->sin6_addr.s6_addr[0], 4);
		memcpy(&last, &s6->sin6_addr.s6_addr[12], 4);
		const uint32_t ports = (uint32_t)d6->sin6_port << 16 | s6->sin6_port;
		return ((first ^ last ^ syn_hash1) * (ports ^ syn_hash2)) & 0x7fffffff;
	}
	if (src->sa_family != AF_INET)
		return 0;
	auto *s = reinterpret_cast<const struct sockaddr_in *>(src);
	auto *d = reinterpret_cast<const struct sockaddr_in *>(dst);
	const uint32_t ports = (uint32_t)d->sin_port << 16 | s->sin_port;
	return (s->sin_addr.s_addr ^ syn_hash1) * (ports ^ syn_hash2);
}

// Converts slow ticks, two to a second, into clock ticks: with hz at 100 the first wait of 6
// becomes 6 * 50 = 300 ticks, or 3 s.
void
arm(struct syn_cache *sc)
{
	callout_reset(&sc->sc_timer, (int)(sc->sc_rexmt_cur * (uint32_t)(hz / 2)),
	    syn_cache_timer, sc);
}

// Uses the bucket index stored at insertion, not a new hash. The caller holds splsoftnet and
// passes only an entry that was inserted, since both links and both counts are undone here. The
// memory stays valid until syn_cache_put.
void
syn_cache_rm(struct syn_cache *sc)
{
	struct syn_cache_bucket *b = &tcp_syn_cache[sc->sc_bucket_idx];
	tailq_remove(&b->sch_bucket, sc, &syn_cache::sc_bucket_link);
	sc->sc_tp = nullptr;
	list_remove(sc, &syn_cache::sc_tp_link);
	b->sch_length--;
	callout_stop(&sc->sc_timer);
	syn_cache_count--;
}

/* A running timer holds the entry: it is handed the free through SCF_DEAD. */
void
syn_cache_put(struct syn_cache *sc)
{
	// Options and route go at once even if the entry itself must wait for its timer, and the
	// pointers are cleared so that a dead entry holds neither.
	if (sc->sc_ip_opts != nullptr) {
		m_freem(sc->sc_ip_opts);
		sc->sc_ip_opts = nullptr;
	}
	if (sc->sc_route.ro.rc_rt != nullptr) {
		rtfree(sc->sc_route.ro.rc_rt);
		sc->sc_route.ro.rc_rt = nullptr;
	}
	if (callout_invoking(&sc->sc_timer))
		sc->sc_flags |= SCF_DEAD;
	else
		pool_put(&syn_cache_pool, sc);
}

/* Our receive shift: the smallest that lets a 16-bit window cover the buffer. */
uint8_t
our_shift(const struct socket *so)
{
	// For a 262144-byte buffer, 65535 << 2 is 262140 and still too small, so the result is 3.
	// TCP_MAX_WINSHIFT ends the loop for buffers that no permitted shift covers.
	uint8_t s = 0;
	while (s < TCP_MAX_WINSHIFT && ((uint32_t)TCP_MAXWIN << s) < so->so_rcv.sb_himark)
		s++;
	return s;
}

// Marks a segment that has been dealt with. syn_cache_get returns it when the mbuf is gone, to
// keep that case apart from null (no entry) and from a real socket.
inline struct socket *
consumed()
{
	return reinterpret_cast<struct socket *>(~(uintptr_t)0);
}

} // namespace

void
syn_cache_init(void)
{
	for (int i = 0; i < TCP_SYN_CACHE_SIZE; i++) {
		tailq_init(&tcp_syn_cache[i].sch_bucket);
		tcp_syn_cache[i].sch_length = 0;
	}
}

// Expects sc_src, sc_dst and sc_tp to be filled in. At a limit it evicts one old entry and still
// stores the new one, so it has no failure to report.
void
syn_cache_insert(struct syn_cache *sc, struct tcpcb *tp)
{
	// Seeds change only while nothing is stored: a stored sc_hash was made with the old seeds, and
	// its entry could not be found with new ones. The hash below must therefore come after this
	// step.
	if (syn_cache_count == 0) {
		syn_hash1 = arc4random();
		syn_hash2 = arc4random();
	}
	sc->sc_hash = syn_hash(&sc->sc_src.sa, &sc->sc_dst.sa);
	sc->sc_bucket_idx = (int32_t)(sc->sc_hash % (uint32_t)tcp_syn_cache_size);
	struct syn_cache_bucket *scp = &tcp_syn_cache[sc->sc_bucket_idx];
	SplGuard s(splsoftnet());

	// Insertion is at the tail, so the head is the oldest entry in the bucket. Evicting it also
	// frees a place in the total count, which is why the total limit is tested only otherwise.
	if (scp->sch_length >= tcp_syn_bucket_limit) {
		tcpstat.sc_bucket_overflow++;
		struct syn_cache *old = tailq_first(&scp->sch_bucket);
		if (old == nullptr)
			panic("syn_cache_insert: bucketoverflow: impossible");
		syn_cache_rm(old);
		syn_cache_put(old);
	} else if (syn_cache_count >= tcp_syn_cache_limit) {
		tcpstat.sc_overflowed++;
		// Looks for a victim from the new entry's own bucket onwards, wrapping at the end of the
		// table. A full circle without one means syn_cache_count disagrees with the lists. The
		// victim is the oldest of its bucket, not of the whole cache.
		struct syn_cache_bucket *sce = scp;
		while (tailq_empty(&sce->sch_bucket)) {
			if (++sce == &tcp_syn_cache[tcp_syn_cache_size])
				sce = &tcp_syn_cache[0];
			if (sce == scp)
				panic("syn_cache_insert: cacheoverflow: impossible");
		}
		struct syn_cache *old = tailq_first(&sce->sch_bucket);
		syn_cache_rm(old);
		syn_cache_put(old);
	}

	sc->sc_rexmt_total = 0;
	sc->sc_rexmt_shift = 0;
	sc->sc_rexmt_cur = kSynAckRexmtFirst;
	arm(sc);
	list_insert_head(&tp->t_syn_cache, sc, &syn_cache::sc_tp_link);
	tailq_insert_tail(&scp->sch_bucket, sc, &syn_cache::sc_bucket_link);
	scp->sch_length++;
	syn_cache_count++;
	tcpstat.sc_added++;
}

// Runs when an entry's wait is over: frees a dead entry, repeats the SYN-ACK, or gives up. The
// dead test comes first because such an entry is already unlinked, and syn_cache_rm must not run
// on it twice.
void
syn_cache_timer(void *arg)
{
	auto *sc = static_cast<struct syn_cache *>(arg);
	SplGuard s(splsoftnet());
	callout_ack(&sc->sc_timer);
	if (sc->sc_flags & SCF_DEAD) {
		tcpstat.sc_delayed_frees++;
		pool_put(&syn_cache_pool, sc);
		return;
	}
	if (sc->sc_rexmt_shift != kSynCacheMaxShift) {
		// The wait just finished is added before the test, so the limit is noticed only when a
		// timer fires and an entry can outlive 75 s.
		sc->sc_rexmt_total += sc->sc_rexmt_cur;
		if (sc->sc_rexmt_total < kSynCacheMaxTotal) {
			tcpstat.sc_retransmitted++;
			(void)syn_cache_respond(sc, nullptr);
			sc->sc_rexmt_shift++;
			// The shift has already been raised, so the second wait uses tcp_backoff[1]. If that
			// table doubles from 1, the waits are 6, 12, 24, 48 and 96 ticks and the totals 6, 18,
			// 42, 90 and 186. Against a limit of 150 that gives repeats at 3, 9, 21 and 45 s and
			// removal at 93 s.
			uint32_t t = kSynAckRexmtFirst * tcp_backoff[sc->sc_rexmt_shift];
			sc->sc_rexmt_cur = t < TCPTV_MIN ? TCPTV_MIN : t > TCPTV_REXMTMAX ?
			    TCPTV_REXMTMAX : t;
			arm(sc);
			return;
		}
	}
	tcpstat.sc_timed_out++;
	syn_cache_rm(sc);
	syn_cache_put(sc);
}

// Finds the entry for a pair of addresses and ports, or returns null; *headp is set to the bucket
// either way. The guard ends with the return, so syn_cache_reset, syn_cache_unreach and
// syn_cache_get hold their own around lookup and removal.
struct syn_cache *
syn_cache_lookup(const struct sockaddr *src, const struct sockaddr *dst,
    struct syn_cache_bucket **headp)
{
	const uint32_t hash = syn_hash(src, dst);
	struct syn_cache_bucket *scp = &tcp_syn_cache[hash % (uint32_t)tcp_syn_cache_size];
	*headp = scp;
	SplGuard s(splsoftnet());
	for (struct syn_cache *sc = tailq_first(&scp->sch_bucket); sc != nullptr;
	    sc = tailq_next(sc, &syn_cache::sc_bucket_link)) {
		if (sc->sc_hash != hash)
			continue;
		// Equal hashes prove nothing, so the addresses decide. The comparison covers sa_len bytes,
		// so length, family, port and any padding must match as well.
		if (memcmp(&sc->sc_src, src, src->sa_len) == 0 &&
		    memcmp(&sc->sc_dst, dst, dst->sa_len) == 0)
			return sc;
	}
	return nullptr;
}

// Drops the entries of a listener that is going away. Each keeps the control block in sc_tp, and
// syn_cache_respond follows that pointer on a repeat, so none may outlive it.
void
syn_cache_cleanup(struct tcpcb *tp)
{
	SplGuard s(splsoftnet());
	struct syn_cache *next;
	for (struct syn_cache *sc = list_first(&tp->t_syn_cache); sc != nullptr; sc = next) {
		// The successor is read first because syn_cache_rm unlinks the entry and syn_cache_put may
		// free it.
		next = list_next(sc, &syn_cache::sc_tp_link);
		if (sc->sc_tp != tp)
			panic("invalid sc_tp in syn_cache_cleanup");
		syn_cache_rm(sc);
		syn_cache_put(sc);
	}
	list_init(&tp->t_syn_cache);
}

// Drops the entry if the reset's sequence number is sc_irs or sc_irs + 1. The subtraction is
// unsigned: with sc_irs 1000, 1000 and 1001 pass, while 999 gives 0xffffffff and is ignored.
// th_seq is in host order here.
void
syn_cache_reset(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th)
{
	struct syn_cache_bucket *scp;
	SplGuard s(splsoftnet());
	struct syn_cache *sc = syn_cache_lookup(src, dst, &scp);
	if (sc == nullptr)
		return;
	/* Only a reset naming the SYN itself: a blind one must guess the sequence. */
	if (th->th_seq - sc->sc_irs > 1)
		return;
	syn_cache_rm(sc);
	tcpstat.sc_reset++;
	syn_cache_put(sc);
}

void
syn_cache_unreach(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th)
{
	struct syn_cache_bucket *scp;
	SplGuard s(splsoftnet());
	struct syn_cache *sc = syn_cache_lookup(src, dst, &scp);
	if (sc == nullptr)
		return;
	// The header is the one we sent, quoted back in network order, hence ntohl and the comparison
	// with our own sc_iss.
	if (ntohl(th->th_seq) != sc->sc_iss)
		return;
	/* One report may be a passing routing fault; keep trying until it persists. */
	if ((sc->sc_flags & SCF_UNREACH) == 0 || sc->sc_rexmt_shift < 3) {
		// The first report only sets the flag, at whatever shift. Removal takes a further report
		// once the SYN-ACK has been repeated at least three times.
		sc->sc_flags |= SCF_UNREACH;
		return;
	}
	syn_cache_rm(sc);
	tcpstat.sc_unreach++;
	syn_cache_put(sc);
}

// Returns 1 when the SYN has been handled and m is consumed, even if the answer could not be sent.
// Returns 0 only when no entry could be allocated, and m then still belongs to the caller.
int
syn_cache_add(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th, unsigned int,
    struct socket *so, struct mbuf *m, uint8_t *optp, int optlen, struct tcp_opt_info *oi)
{
	struct tcpcb *listener = sototcpcb(so);
	long space = sb_space(&so->so_rcv);
	// The SYN-ACK carries this value in a 16-bit field without scaling, so it is capped at
	// TCP_MAXWIN; negative space counts as 0.
	const uint32_t win = space < 0 ? 0 : space > TCP_MAXWIN ? TCP_MAXWIN : (uint32_t)space;

	struct mbuf *ipopts = src->sa_family == AF_INET ? ip_srcroute() : nullptr;

	// tcp_dooptions stores what it parses in a control block, and the connection has none yet, so
	// a zeroed one on the stack collects the results.
	struct tcpcb tb;
	memset(&tb, 0, sizeof(tb));
	if (optp != nullptr) {
		tb.t_flags = tcp_do_rfc1323 ? (TF_REQ_WSCALE | TF_REQ_TSTAMP) : 0;
		(void)tcp_dooptions(&tb, optp, optlen, th, m, 0, oi);
	}

	struct syn_cache_bucket *scp;
	struct syn_cache *sc = syn_cache_lookup(src, dst, &scp);
	if (sc != nullptr) {
		/* A retransmitted SYN: answer again, leave the timers as they run. */
		tcpstat.sc_dupe_syns++;
		// The newer source route replaces the stored one, which is freed first; without a new one
		// the old stays in use.
		if (ipopts != nullptr) {
			if (sc->sc_ip_opts != nullptr)
				m_freem(sc->sc_ip_opts);
			sc->sc_ip_opts = ipopts;
		}
		sc->sc_ts_recent = tb.ts_recent;
		if (syn_cache_respond(sc, m) == 0) {
			tcpstat.snd_acks++;
			tcpstat.snd_total++;
		}
		return 1;
	}

	sc = static_cast<struct syn_cache *>(pool_get(&syn_cache_pool, PR_NOSLEEP));
	if (sc == nullptr) {
		if (ipopts != nullptr)
			m_freem(ipopts);
		return 0;
	}
	memset(sc, 0, sizeof(*sc));
	// Needed before any syn_cache_put, which asks the callout whether it is running, even for an
	// entry that was never inserted.
	callout_init(&sc->sc_timer);
	memcpy(&sc->sc_src, src, src->sa_len);
	memcpy(&sc->sc_dst, dst, dst->sa_len);
	sc->sc_ip_opts = ipopts;
	sc->sc_flags = 0;
	sc->sc_irs = th->th_seq;
	if (src->sa_family == AF_INET) {
		auto *s4 = reinterpret_cast<const struct sockaddr_in *>(src);
		auto *d4 = reinterpret_cast<const struct sockaddr_in *>(dst);
		sc->sc_iss = tcp_new_iss1(&d4->sin_addr, &s4->sin_addr, d4->sin_port, s4->sin_port,
		    sizeof(d4->sin_addr), 0);
	} else if (src->sa_family == AF_INET6) {
		auto *s6 = reinterpret_cast<const struct sockaddr_in6 *>(src);
		auto *d6 = reinterpret_cast<const struct sockaddr_in6 *>(dst);
		sc->sc_iss = tcp_new_iss1(&d6->sin6_addr, &s6->sin6_addr, d6->sin6_port,
		    s6->sin6_port, sizeof(d6->sin6_addr), 0);
	}
	sc->sc_peer_mss = oi->peer_mss;
	// The receiving interface is read from m here because syn_cache_respond frees m.
	sc->sc_our_mss = (uint16_t)tcp_mss_to_advertise(
	    (m->m_flags & M_PKTHDR) ? m->m_pkthdr.rcvif : nullptr, src->sa_family);
	sc->sc_win = win;
	// Our timestamps count from this moment, so the first SYN-ACK carries 0, and one sent 6 ticks
	// of tcp_now later carries 6.
	sc->sc_timebase = tcp_now;
	sc->sc_ts_recent = tb.ts_recent;

	if ((tb.t_flags & (TF_REQ_TSTAMP | TF_RCVD_TSTAMP)) == (TF_REQ_TSTAMP | TF_RCVD_TSTAMP))
		sc->sc_flags |= SCF_TIMESTAMP;
	// Scaling needs both our request and the peer's option. The peer's shift goes in the high four
	// bits and ours in the low four: 7 and 2 give 0x72. Without agreement both halves hold
	// SYN_CACHE_NOSHIFT.
	if ((tb.t_flags & (TF_REQ_WSCALE | TF_RCVD_WSCALE)) == (TF_REQ_WSCALE | TF_RCVD_WSCALE))
		sc->sc_wscale = (uint8_t)(tb.req_snd_scale << 4 | our_shift(so));
	else
		sc->sc_wscale = SYN_CACHE_NOSHIFT << 4 | SYN_CACHE_NOSHIFT;
	if ((tb.t_flags & TF_SACK_PERMITTED) && tcp_do_sack)
		sc->sc_flags |= SCF_SACK_PERMITTED;

	sc->sc_tp = listener;
	// The answer goes out before the entry is linked. On failure there is nothing to unlink, so
	// syn_cache_put alone is enough.
	if (syn_cache_respond(sc, m) == 0) {
		syn_cache_insert(sc, listener);
		tcpstat.snd_acks++;
		tcpstat.snd_total++;
	} else {
		syn_cache_put(sc);
		tcpstat.sc_dropped++;
	}
	return 1;
}

// Turns the handshake's ACK into a socket. Null means no entry and m untouched; consumed() means m
// is used up and there is no socket; otherwise the new socket is returned and m is still the
// caller's.
struct socket *
syn_cache_get(struct sockaddr *src, struct sockaddr *dst, struct tcphdr *th, unsigned int,
    unsigned int, struct socket *so, struct mbuf *m)
{
	struct syn_cache_bucket *scp;
	struct syn_cache *sc;
	{
		SplGuard s(splsoftnet());
		sc = syn_cache_lookup(src, dst, &scp);
		if (sc == nullptr)
			return nullptr;
		// The ACK must cover exactly our SYN, and the sequence must lie in the offered window.
		// With sc_irs 1000 and sc_win 4096, 1001 to 5097 pass. Anything else gets the SYN-ACK
		// again and the entry stays.
		if (th->th_ack != sc->sc_iss + 1 || seq_leq(th->th_seq, sc->sc_irs) ||
		    seq_gt(th->th_seq, sc->sc_irs + 1 + sc->sc_win)) {
			(void)syn_cache_respond(sc, m);
			return consumed();
		}
		// From here the entry is on no list and belongs to this call, so each way out below must
		// end in syn_cache_put.
		syn_cache_rm(sc);
	}

	struct socket *nso = sonewconn1(so, SOS_CONNECTED);
	struct inpcb *inp = nullptr;
	struct in6pcb *in6p = nullptr;
	struct tcpcb *tp = nullptr;
	struct mbuf *am = nullptr;
	const int peer_af = sc->sc_src.sa.sa_family;
	if (nso == nullptr)
		goto resetandabort;
	if (nso->so_protosw->pr_domain->dom_family == AF_INET6)
		in6p = sotoin6pcb(nso);
	else
		inp = static_cast<struct inpcb *>(nso->so_ctlblock);
	if (inp == nullptr && in6p == nullptr)
		goto resetandabort;
	if (inp != nullptr) {
		if (peer_af != AF_INET)
			goto resetandabort;
		inp->inp_laddr = sc->sc_dst.sin.sin_addr;
		in_pcbsetlport(inp, sc->sc_dst.sin.sin_port);
		// A source route that came with the ACK wins over the one saved from the SYN. If the saved
		// one is used, its pointer is cleared so that syn_cache_put does not free the socket's
		// options.
		inp->inp_options = ip_srcroute();
		if (inp->inp_options == nullptr) {
			inp->inp_options = sc->sc_ip_opts;
			sc->sc_ip_opts = nullptr;
		}
		in_pcbstate(inp, PCB_BOUND);
	} else if (peer_af == AF_INET) {
		/* An IPv4 peer on an IPv6 listener: the connection speaks IPv4. */
		struct in6_addr *la = &in6p->in6p_laddr;
		memset(la, 0, sizeof(*la));
		// Bytes 10 and 11 set to 0xff before the IPv4 address make the mapped form,
		// ::ffff:a.b.c.d.
		la->s6_addr[10] = la->s6_addr[11] = 0xff;
		memcpy(&la->s6_addr[12], &sc->sc_dst.sin.sin_addr, 4);
		in6_pcbsetlport(in6p, sc->sc_dst.sin.sin_port);
		sototcpcb(nso)->t_family = AF_INET;
		auto *lin6p = sotoin6pcb(so);
		if (lin6p->in6p_flags & IN6P_V6ONLY)
			in6p->in6p_flags |= IN6P_V6ONLY;
		else
			in6p->in6p_flags &= ~IN6P_V6ONLY;
		in6_pcbstate(in6p, PCB_BOUND);
	} else if (peer_af == AF_INET6) {
		in6p->in6p_laddr = sc->sc_dst.sin6.sin6_addr;
		in6_pcbsetlport(in6p, sc->sc_dst.sin6.sin6_port);
		in6_pcbstate(in6p, PCB_BOUND);
	} else
		goto resetandabort;
	if (in6p != nullptr && peer_af == AF_INET6) {
		auto *lin6p = sotoin6pcb(so);
		if (lin6p != nullptr) {
			in6p->in6p_flags |= lin6p->in6p_flags & IN6P_CONTROLOPTS;
			if (in6p->in6p_flags & IN6P_CONTROLOPTS) {
				if (in6p->in6p_inputopts != nullptr)
					m_freem(in6p->in6p_inputopts);
				in6p->in6p_inputopts = nullptr;
				ip6_savecontrol(in6p, &in6p->in6p_inputopts,
				    reinterpret_cast<struct ip6_hdr *>(m->m_data), m);
			}
		}
	}
	{
		auto *lph = static_cast<struct pcb_header *>(so->so_ctlblock);
		auto *nph = static_cast<struct pcb_header *>(nso->so_ctlblock);
		if (ipsec_copy_pcbpolicy(lph->ph_sp, nph->ph_sp) != 0)
			printf("tcp_input: could not copy policy\n");
	}
	/* The route towards the peer was found for the SYN-ACK: hand it over. */
	if (inp != nullptr) {
		// A route the new control block already holds is released before being overwritten, or its
		// reference would be lost.
		if (inp->inp_route.rc_rt != nullptr)
			rtfree(inp->inp_route.rc_rt);
		inp->inp_route = sc->sc_route.ro;
	} else {
		if (in6p->in6p_route.rc_rt != nullptr)
			rtfree(in6p->in6p_route.rc_rt);
		memset(&in6p->in6p_route, 0, sizeof(in6p->in6p_route));
		if (peer_af == AF_INET6)
			in6p->in6p_route = sc->sc_route.ro6;
		else
			memcpy(&in6p->in6p_route, &sc->sc_route.ro, sizeof(sc->sc_route.ro));
	}
	// The reference now belongs to the control block; left here, syn_cache_put would release it a
	// second time.
	sc->sc_route.ro.rc_rt = nullptr;

	am = m_get(M_DONTWAIT, MT_SONAME);
	if (am == nullptr)
		goto resetandabort;
	if (inp != nullptr) {
		am->m_len = sizeof(struct sockaddr_in);
		memcpy(am->m_data, &sc->sc_src.sin, sizeof(struct sockaddr_in));
		const int error = in_pcbconnect(inp, am, nullptr);
		m_free(am);
		if (error != 0)
			goto resetandabort;
	} else {
		struct sockaddr_in6 peer;
		if (peer_af == AF_INET6)
			peer = sc->sc_src.sin6;
		else {
			memset(&peer, 0, sizeof(peer));
			peer.sin6_len = sizeof(peer);
			peer.sin6_family = AF_INET6;
			peer.sin6_port = sc->sc_src.sin.sin_port;
			peer.sin6_addr.s6_addr[10] = peer.sin6_addr.s6_addr[11] = 0xff;
			memcpy(&peer.sin6_addr.s6_addr[12], &sc->sc_src.sin.sin_addr, 4);
		}
		am->m_len = sizeof(peer);
		memcpy(am->m_data, &peer, sizeof(peer));
		const int error = in6_pcbconnect(in6p, am, nullptr);
		m_free(am);
		if (error != 0)
			goto resetandabort;
	}

	tp = sototcpcb(nso);
	// TF_NO_DELAY is the one flag inherited from the listener. The flags for scaling, timestamps
	// and SACK come from what the entry recorded.
	tp->t_flags = sototcpcb(so)->t_flags & TF_NO_DELAY;
	if (sc->sc_wscale != (SYN_CACHE_NOSHIFT << 4 | SYN_CACHE_NOSHIFT)) {
		tp->req_snd_scale = tp->snd_scale = (uint8_t)(sc->sc_wscale >> 4);
		tp->req_rcv_scale = tp->rcv_scale = (uint8_t)(sc->sc_wscale & 0xf);
		tp->t_flags |= TF_REQ_WSCALE | TF_RCVD_WSCALE;
	}
	if (sc->sc_flags & SCF_TIMESTAMP)
		tp->t_flags |= TF_REQ_TSTAMP | TF_RCVD_TSTAMP;
	// Keeps the time base of the SYN-ACK, so the timestamps the peer sees carry on instead of
	// jumping.
	tp->ts_timebase = sc->sc_timebase;
	tp->t_template = tcp_template(tp);
	if (tp->t_template == nullptr) {
		(void)tcp_drop(tp, ENOBUFS);
		m_freem(m);
		goto abort;
	}

	tp->iss = sc->sc_iss;
	tp->irs = sc->sc_irs;
	// With iss 5000 and irs 1000, snd_una starts at 5000 and rcv_nxt at 1001. snd_nxt moves to
	// 5001 further down, which leaves our SYN counted as sent but not yet acknowledged.
	tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = tp->snd_recover =
	    tp->snd_high = tp->iss;
	tp->rcv_nxt = tp->rcv_adv = tp->irs + 1;
	tp->t_state = TCPS_SYN_RECEIVED;
	tcp_timer_arm(tp, TCPT_KEEP, TCPTV_KEEP_INIT);
	tcpstat.accepts++;
	if ((sc->sc_flags & SCF_SACK_PERMITTED) && tcp_do_sack)
		tp->t_flags |= TF_USE_SACK;
	tp->t_our_mss = sc->sc_our_mss;
	tcp_mss_from_peer(tp, sc->sc_peer_mss);
	// A repeated SYN-ACK hints at loss, so sending starts with one segment; otherwise the initial
	// window depends on whether the peer is local. That test goes by the peer's family, as an IPv4
	// peer may sit on an IPv6 socket.
	if (sc->sc_rexmt_shift != 0)
		tp->snd_cwnd = tp->t_peer_mss;
	else {
		bool local;
		if (peer_af == AF_INET)
			local = in_localaddr(sc->sc_src.sin.sin_addr);
		else
			local = in6_localaddr(&sc->sc_src.sin6.sin6_addr);
		const uint32_t iw = (uint32_t)(local ? tcp_init_win_local : tcp_init_win);
		tp->snd_cwnd = tcp_initial_window(iw, tp->t_peer_mss);
	}
	tcp_rmx_rtt(tp);
	tp->snd_wl1 = sc->sc_irs;
	tp->rcv_up = sc->sc_irs + 1;
	tp->snd_up = tp->snd_una;
	tp->snd_max = tp->snd_nxt = tp->iss + 1;
	tcp_timer_arm(tp, TCPT_REXMT, tp->t_rexmt_cur);
	// Records the right edge already promised in the SYN-ACK; it may only move forwards.
	if (sc->sc_win > 0 && seq_gt(tp->rcv_nxt + sc->sc_win, tp->rcv_adv))
		tp->rcv_adv = tp->rcv_nxt + sc->sc_win;
	tp->last_ack_sent = tp->rcv_nxt;
	tp->t_partial_acks = -1;
	tp->t_dupack_count = 0;
	tcpstat.sc_completed++;
	syn_cache_put(sc);
	return nso;

resetandabort:
	(void)tcp_respond(nullptr, nullptr, m, th, 0, th->th_ack, TH_RST);
	// Null when sonewconn1 failed; later failures leave a half-built socket to tear down.
	if (nso != nullptr)
		(void)soabort(nso);
// The template failure enters here, since it has already dropped the connection and freed m and no
// reset is to be sent.
abort:
	syn_cache_put(sc);
	tcpstat.sc_aborted++;
	return consumed();
}

// Builds and sends the SYN-ACK from the entry alone, so the timer can call it with no segment at
// hand. A given m is freed on every path; it is not reused for the reply. Returns 0 or an errno.
int
syn_cache_respond(struct syn_cache *sc, struct mbuf *m)
{
	int hlen;
	const int af = sc->sc_src.sa.sa_family;
	if (af == AF_INET)
		hlen = (int)sizeof(struct ip);
	else if (af == AF_INET6)
		hlen = (int)sizeof(struct ip6_hdr);
	else {
		if (m != nullptr)
			m_freem(m);
		return EAFNOSUPPORT;
	}
	const bool scaled = sc->sc_wscale != (SYN_CACHE_NOSHIFT << 4 | SYN_CACHE_NOSHIFT);
	// Each group of options is padded to a multiple of 4, as the header length is counted in
	// 32-bit words. With all of them this is 4 + 4 + 4 + 12 = 24, so the TCP header is 44 bytes
	// and its offset field 11.
	const int optlen = TCPOLEN_MAXSEG + (scaled ? 4 : 0) +
	    ((sc->sc_flags & SCF_SACK_PERMITTED) ? 4 : 0) +
	    ((sc->sc_flags & SCF_TIMESTAMP) ? TCPOLEN_TSTAMP_APPA : 0);
	const int tlen = hlen + (int)sizeof(struct tcphdr) + optlen;

	if (m != nullptr)
		m_freem(m);
	if (tlen + max_linkhdr > MCLBYTES)
		return ENOBUFS;
	m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	// Link header room and packet must fit in the mbuf's own storage, or a cluster is attached.
	// m_clget reports failure only by leaving MB_EXTERNAL unset.
	if (max_linkhdr + tlen > MHLEN) {
		m_clget(m, M_DONTWAIT);
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_freem(m);
			return ENOBUFS;
		}
	}
	m->m_data += max_linkhdr;
	m->m_len = m->m_pkthdr.len = tlen;
	m->m_pkthdr.rcvif = nullptr;
	// Header fields not set below, and the checksum field, rely on being zero.
	memset(m->m_data, 0, tlen);
	struct tcpcb *listener = sc->sc_tp;
	struct socket *so = listener != nullptr ? tcp_socket(listener) : nullptr;

	auto *ip = reinterpret_cast<struct ip *>(m->m_data);
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	auto *th = reinterpret_cast<struct tcphdr *>(m->m_data + hlen);
	if (af == AF_INET) {
		ip->ip_v = IPVERSION;
		ip->ip_hl = sizeof(struct ip) >> 2;
		// The entry keeps the addresses as the SYN had them, so source and destination swap here,
		// as do the ports.
		ip->ip_src = sc->sc_dst.sin.sin_addr;
		ip->ip_dst = sc->sc_src.sin.sin_addr;
		ip->ip_p = IPPROTO_TCP;
		th->th_sport = sc->sc_dst.sin.sin_port;
		th->th_dport = sc->sc_src.sin.sin_port;
	} else {
		ip6->ip6_flow = htonl(0x60000000u);
		ip6->ip6_src = sc->sc_dst.sin6.sin6_addr;
		ip6->ip6_dst = sc->sc_src.sin6.sin6_addr;
		ip6->ip6_nxt = IPPROTO_TCP;
		th->th_sport = sc->sc_dst.sin6.sin6_port;
		th->th_dport = sc->sc_src.sin6.sin6_port;
	}
	th->th_seq = htonl(sc->sc_iss);
	th->th_ack = htonl(sc->sc_irs + 1);
	th_set_off(th, ((int)sizeof(struct tcphdr) + optlen) >> 2);
	th->th_flags = TH_SYN | TH_ACK;
	th->th_win = htons((uint16_t)sc->sc_win);
	th->th_urp = 0;

	uint8_t *op = reinterpret_cast<uint8_t *>(th + 1);
	*op++ = TCPOPT_MAXSEG;
	*op++ = TCPOLEN_MAXSEG;
	*op++ = (uint8_t)(sc->sc_our_mss >> 8);
	*op++ = (uint8_t)sc->sc_our_mss;
	if (scaled) {
		*op++ = TCPOPT_NOP;
		*op++ = TCPOPT_WINDOW;
		*op++ = TCPOLEN_WINDOW;
		*op++ = (uint8_t)(sc->sc_wscale & 0xf);
	}
	if (sc->sc_flags & SCF_TIMESTAMP) {
		const uint32_t v[2] = {htonl(tcp_now - sc->sc_timebase), htonl(sc->sc_ts_recent)};
		*op++ = TCPOPT_NOP;
		*op++ = TCPOPT_NOP;
		*op++ = TCPOPT_TIMESTAMP;
		*op++ = TCPOLEN_TIMESTAMP;
		// Copied bytewise because op need not be seen as an aligned 32-bit pointer.
		memcpy(op, v, sizeof(v));
		op += sizeof(v);
	}
	if (sc->sc_flags & SCF_SACK_PERMITTED) {
		*op++ = TCPOPT_SACK_PERMITTED;
		*op++ = TCPOLEN_SACK_PERMITTED;
		*op++ = TCPOPT_NOP;
		*op++ = TCPOPT_NOP;
	}

	if (af == AF_INET6) {
		ip6->ip6_plen = htons((uint16_t)(sizeof(struct tcphdr) + optlen));
		th->th_sum = 0;
		th->th_sum = (uint16_t)in6_cksum(m, IPPROTO_TCP, (uint32_t)hlen,
		    (uint32_t)(sizeof(struct tcphdr) + optlen));
		struct rtentry *rt = sc->sc_route.ro6.rc_rt;
		ip6->ip6_hlim = (uint8_t)in6_selecthlim(nullptr, rt != nullptr ? rt->rt_ifp : nullptr);
		return ip6_output(m, nullptr, &sc->sc_route.ro6, 0, nullptr, so, nullptr);
	}
	// Holds the TCP length while the checksum is taken; the full packet length replaces it
	// afterwards.
	ip->ip_len = htons((uint16_t)(sizeof(struct tcphdr) + optlen));
	th->th_sum = 0;
	th->th_sum = (uint16_t)in4_cksum(m, IPPROTO_TCP, hlen,
	    (int)sizeof(struct tcphdr) + optlen);
	ip->ip_len = htons((uint16_t)tlen);
	ip->ip_ttl = (uint8_t)ip_defttl;
	return ip_output(m, sc->sc_ip_opts, &sc->sc_route.ro, ip_mtudisc ? IPOUT_MTUDISC : 0,
	    nullptr, so);
}

KERNEL_END

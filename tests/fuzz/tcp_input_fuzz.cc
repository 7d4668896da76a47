// Segments from the wire into a TCP connection. The first byte picks the state the
// connection is driven to (LISTEN to TIME_WAIT) against a scripted peer; the rest is cut
// into segments (flags, sequence and acknowledgement offsets from the connection's,
// window, option bytes, data length) completed into datagrams with good sums and handed
// to IPv4 input, which delivers them through the protocol switch. After every segment
// IPv4 has delivered it and TCP found its sum good, the send sequence is ordered, the
// reassembly queue is ascending, disjoint and counted, and the buffers' counts match
// their chains; at the end the connection is closed and every block and buffer is back.
// A listener takes SYNs, ACKs, resets and garbage from eight peer ports into its SYN
// cache, with entries' timers run between inputs; the cache's counts and lists must agree
// after every segment and the connections it makes are checked too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "kern/domain.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/malloc.h"
#include "kern/select.h"
#include "kern/sigio.h"
#include "kern/systm.h"
#include "kern/socket.h"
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

using namespace vx;

namespace {
long g_blocks;
struct tcphdr g_last_out;	/* the last segment TCP sent, host order */
bool g_sent;
}

namespace vx {
struct pool socket_pool;
ListHead<uidinfo> *uihashtbl;
u_long uihash;
int chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t) { *hiwat = to; return 1; }
void *
pool_get(struct pool *, int)
{
	g_blocks++;
	return std::calloc(1, 1024);
}
void
pool_put(struct pool *, void *v)
{
	g_blocks--;
	std::free(v);
}
void
callout_schedule(struct callout *c, int)
{
	c->c_flags |= CALLOUT_PENDING;
}
void callout_stop(struct callout *c) { c->c_flags &= ~CALLOUT_PENDING; }
int ppsratecheck(struct timeval *, int *, int) { return 1; }
uint32_t
rnd_extract_data(void *buf, uint32_t len, uint32_t)
{
	std::memset(buf, 0x5a, len);
	return len;
}
/* The address requests are not what is fuzzed here. */
int in_maxmtu;
int in_control(struct socket *, u_long, void *, struct ifnet *, struct proc *) { return EOPNOTSUPP; }
void in_purgeif(struct ifnet *) {}
void fownsignal(pid_t, int, int, int, void *) {}
void knote(struct knote *, long) {}
void selwakeup(struct select_info *) {}
void log(int, const char *, ...) {}
char *intoa(uint32_t) { static char b[] = "0.0.0.0"; return b; }
int ip_optlen(struct inpcb *) { return 0; }
void ip_freemoptions(struct ip_moptions *) {}
int
ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *)
{
	std::abort();	/* nothing here may sleep */
}
void *
hashinit(u_int elements, int, struct malloc_type *, int, u_long *hashmask)
{
	u_int n = 1;
	while (n < elements)
		n <<= 1;
	*hashmask = n - 1;
	return std::calloc(n, sizeof(void *));
}
void sofree(struct socket *) {}
int
soabort(struct socket *so)
{
	return (*so->so_protosw->pr_usrreq)(so, REQ_ABORT, nullptr, nullptr, nullptr, nullptr);
}
uint32_t arc4random(void) { return 0x2545f491; }
void sohasoutofband(struct socket *) {}
/* The switch's rows, as the domain layer finds them. */
const struct protosw *
pffindproto(int family, int protocol, int type)
{
	if (family != AF_INET)
		return nullptr;
	for (const struct protosw *pr = inetdomain.dom_protosw; pr < inetdomain.dom_protoswNPROTOSW;
	    pr++)
		if (pr->pr_protocol == protocol && pr->pr_type == type)
			return pr;
	return nullptr;
}
/*
 * Every datagram is this host's, so forwarding, the one user of routes here, never runs:
 * the routing table's fallback finds nothing, and no table is made.
 */
void
rtalloc(struct route_cache *ro)
{
	if (ro->rc_rt == nullptr)
		ro->rc_rt = rtalloc1(&ro->rc_dst, 1);
}
int rn_inithead(void **, int) { std::abort(); }
struct rttimer_queue *
rt_timer_queue_create(long)
{
	static struct rttimer_queue q;
	return &q;
}
void wakeup(const volatile void *) {}
int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
    struct socket *, u_long *)
{
	if (m->m_len >= 40) {
		std::memcpy(&g_last_out, m->m_data + 20, sizeof(g_last_out));
		g_last_out.th_seq = ntohl(g_last_out.th_seq);
		g_last_out.th_ack = ntohl(g_last_out.th_ack);
		g_sent = true;
	}
	m_freem(m);
	return 0;
}
} // namespace vx

namespace {

constexpr uint32_t kHost = 0x0a000001, kPeer = 0x0a000009;
const struct protosw *g_row;	/* the switch's TCP row */
struct in_ifaddr g_ia;
struct ifnet g_if;

uint16_t
sum16(const uint8_t *p, size_t n, uint32_t sum)
{
	for (size_t i = 0; i + 1 < n; i += 2)
		sum += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		sum += (uint32_t)p[n - 1] << 8;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

void
put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

/* A peer segment in a datagram to this host, as received on the interface, with good sums. */
struct mbuf *
segment(uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags, uint16_t win,
    const uint8_t *opt, size_t optlen, size_t dlen, uint8_t cuts, uint16_t sport = 80)
{
	optlen &= ~(size_t)3;
	std::vector<uint8_t> b(20 + 20 + optlen + dlen);
	uint8_t *ip = b.data(), *th = ip + 20;
	ip[0] = 0x45;
	ip[2] = (uint8_t)(b.size() >> 8);
	ip[3] = (uint8_t)b.size();
	ip[8] = 64;
	ip[9] = IPPROTO_TCP;
	put32(ip + 12, kPeer);
	put32(ip + 16, kHost);
	th[0] = (uint8_t)(sport >> 8);
	th[1] = (uint8_t)sport;
	th[2] = (uint8_t)(dport >> 8);
	th[3] = (uint8_t)dport;
	put32(th + 4, seq);
	put32(th + 8, ack);
	th[12] = (uint8_t)(((20 + optlen) / 4) << 4);
	th[13] = flags;
	th[14] = (uint8_t)(win >> 8);
	th[15] = (uint8_t)win;
	if (optlen != 0)
		std::memcpy(th + 20, opt, optlen);
	for (size_t i = 0; i < dlen; i++)
		th[20 + optlen + i] = (uint8_t)i;
	const size_t tl = b.size() - 20;
	uint8_t ph[12] = {};
	std::memcpy(ph, ip + 12, 8);
	ph[9] = IPPROTO_TCP;
	ph[10] = (uint8_t)(tl >> 8);
	ph[11] = (uint8_t)tl;
	uint32_t s = 0;
	for (int i = 0; i < 12; i += 2)
		s += (uint32_t)(ph[i] << 8 | ph[i + 1]);
	const uint16_t c = sum16(th, tl, s);
	th[16] = (uint8_t)(c >> 8);
	th[17] = (uint8_t)c;
	const uint16_t hc = sum16(ip, 20, 0);
	ip[10] = (uint8_t)(hc >> 8);
	ip[11] = (uint8_t)hc;
	return netfuzz::chain(b.data(), b.size(), cuts, &g_if);
}

/* Through IPv4 input, which must hand every such datagram to TCP. */
void
input(struct mbuf *m)
{
	const uint64_t delivered = ipstat.delivered, bad_sums = tcpstat.rcv_bad_sums;
	ip_input(m);
	if (ipstat.delivered != delivered + 1 || tcpstat.rcv_bad_sums != bad_sums)
		std::abort();
}

struct tcpcb *
tcb(struct socket *so)
{
	auto *inp = static_cast<struct inpcb *>(so->so_ctlblock);
	return inp != nullptr ? intotcpcb(inp) : nullptr;
}

void
check_buffer(const struct socket_buffer *sb)
{
	uint32_t n = 0;
	for (const struct mbuf *r = sb->sb_mb; r != nullptr; r = r->m_nextpkt)
		for (const struct mbuf *m = r; m != nullptr; m = m->m_next)
			n += (uint32_t)m->m_len;
	if (n != sb->sb_cc)
		std::abort();
}

void
check(struct socket *so)
{
	check_buffer(&so->so_snd);
	check_buffer(&so->so_rcv);
	struct tcpcb *tp = tcb(so);
	if (tp == nullptr)
		return;
	if (seq_gt(tp->snd_una, tp->snd_nxt) || seq_gt(tp->snd_nxt, tp->snd_max))
		std::abort();
	int n = 0;
	const struct ipqent *prev = nullptr;
	for (const struct ipqent *q = tailq_first(&tp->segq); q != nullptr;
	    q = tailq_next(q, &ipqent::ipqe_link)) {
		/* Blocks are merged when they touch: strictly apart, ascending. */
		if (prev != nullptr && seq_geq(prev->ipqe_seq + prev->ipqe_len, q->ipqe_seq))
			std::abort();
		/* Only a FIN may stand alone (one that came before the connection was up). */
		if (q->ipqe_len == 0 && (q->ipqe_flags & TH_FIN) == 0)
			std::abort();
		prev = q;
		n++;
	}
	if (n != tp->t_segqlen)
		std::abort();
}

/* The cache's three views of its entries agree, all the listener's. */
void
check_cache(struct tcpcb *listener)
{
	int in_buckets = 0, on_list = 0;
	for (int i = 0; i < TCP_SYN_CACHE_SIZE; i++) {
		int n = 0;
		for (const struct syn_cache *sc = tailq_first(&tcp_syn_cache[i].sch_bucket);
		    sc != nullptr; sc = tailq_next(sc, &syn_cache::sc_bucket_link), n++)
			if (sc->sc_bucket_idx != i || sc->sc_tp != listener)
				std::abort();
		if (n != tcp_syn_cache[i].sch_length || n > tcp_syn_bucket_limit)
			std::abort();
		in_buckets += n;
	}
	for (const struct syn_cache *sc = list_first(&listener->t_syn_cache); sc != nullptr;
	    sc = list_next(sc, &syn_cache::sc_tp_link))
		on_list++;
	if (in_buckets != syn_cache_count || on_list != syn_cache_count ||
	    syn_cache_count > tcp_syn_cache_limit)
		std::abort();
}

/* A listener on port 7002 fed segments from peer ports 1000-1007. */
int
fuzz_listener(const uint8_t *data, size_t size)
{
	constexpr uint16_t kPort = 7002;
	struct socket ls;
	std::memset(&ls, 0, sizeof(ls));
	tailq_init(&ls.so_partialq);
	tailq_init(&ls.so_readyq);
	ls.so_protosw = g_row;
	ls.so_socktype = SOCK_STREAM;
	if (tcp_usrreq(&ls, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr) != 0)
		std::abort();
	struct mbuf *nam = m_get(M_DONTWAIT, MT_SONAME);
	auto *sin = reinterpret_cast<struct sockaddr_in *>(nam->m_data);
	std::memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = htons(kPort);
	nam->m_len = sizeof(*sin);
	if (tcp_usrreq(&ls, REQ_BIND, nullptr, nam, nullptr, nullptr) != 0 ||
	    tcp_usrreq(&ls, REQ_LISTEN, nullptr, nullptr, nullptr, nullptr) != 0)
		std::abort();
	m_free(nam);
	ls.so_opts |= SO_ACCEPTCONN;
	ls.so_queuemax = 2;
	struct tcpcb *ltp = tcb(&ls);
	const uint32_t irs = 90000;
	auto entry = [&](uint16_t sport) -> struct syn_cache * {
		struct sockaddr_in src{}, dst{};
		src.sin_len = dst.sin_len = sizeof(src);
		src.sin_family = dst.sin_family = AF_INET;
		src.sin_addr.s_addr = htonl(kPeer);
		src.sin_port = htons(sport);
		dst.sin_addr.s_addr = htonl(kHost);
		dst.sin_port = htons(kPort);
		struct syn_cache_bucket *b;
		return syn_cache_lookup(reinterpret_cast<struct sockaddr *>(&src),
		    reinterpret_cast<struct sockaddr *>(&dst), &b);
	};
	while (size >= 10) {
		const uint8_t flags = data[0] & 0x3f;
		const int16_t soff = (int16_t)(data[1] << 8 | data[2]);
		const int16_t aoff = (int16_t)(data[3] << 8 | data[4]);
		const uint16_t win = (uint16_t)(data[5] << 8 | data[6]);
		size_t optlen = data[7] % 41;
		const size_t dlen = (size_t)data[8] * 8;
		const uint16_t sport = (uint16_t)(1000 + (data[9] >> 5));
		const uint8_t cuts = data[9] & 0x1f;
		const bool expire = (data[0] & 0x40) != 0;
		data += 10;
		size -= 10;
		if (optlen > size)
			optlen = size;
		/* Acknowledgements near the entry's own sequence, so some complete. */
		struct syn_cache *sc = entry(sport);
		const uint32_t iss = sc != nullptr ? sc->sc_iss : 0;
		input(segment(kPort, irs + (uint32_t)soff, iss + 1 + (uint32_t)aoff, flags, win,
		    data, optlen, dlen, cuts, sport));
		data += optlen & ~(size_t)3;
		size -= optlen & ~(size_t)3;
		check_cache(ltp);
		for (const struct socket *c = tailq_first(&ls.so_readyq); c != nullptr;
		    c = tailq_next(c, &socket::so_qlink))
			check(const_cast<struct socket *>(c));
		if (expire) {
			/* Every entry's timer fires once: resends, and expiry for the old. */
			std::vector<struct syn_cache *> due;
			for (struct syn_cache *e = list_first(&ltp->t_syn_cache); e != nullptr;
			    e = list_next(e, &syn_cache::sc_tp_link))
				due.push_back(e);
			for (struct syn_cache *e : due)
				syn_cache_timer(e);
			check_cache(ltp);
		}
	}
	/* The connections the listener made, then the listener with what it still holds. */
	for (int qn : {0, 1}) {
		TailQHead<socket> *q = qn == 0 ? &ls.so_partialq : &ls.so_readyq;
		while (struct socket *c = tailq_first(q)) {
			if (struct tcpcb *tp = tcb(c))
				(void)tcp_close(tp);
			(void)soqremque(c, qn);
			sbflush(&c->so_snd);
			sbflush(&c->so_rcv);
			pool_put(&socket_pool, c);
		}
	}
	(void)tcp_close(ltp);
	if (syn_cache_count != 0)
		std::abort();
	sbflush(&ls.so_snd);
	sbflush(&ls.so_rcv);
	return 0;
}

bool g_started;

void
start()
{
	if (g_started)
		return;
	g_started = true;
	ip_init();
	tcp_init();
	tcp_slowtimo();
	g_row = pffindproto(AF_INET, IPPROTO_TCP, SOCK_STREAM);
	in_maxmtu = 1500;
	/* One Ethernet-sized interface, up, holding this host's one address. */
	g_if.if_status_flags = IFFL_UP | IFFL_RUNNING;
	g_if.if_stats.ifs_mtu = 1500;
	tailq_init(&g_if.if_addr_list);
	g_ia.ia_addr.sin_len = sizeof(struct sockaddr_in);
	g_ia.ia_addr.sin_family = AF_INET;
	g_ia.ia_addr.sin_addr.s_addr = htonl(kHost);
	g_ia.ia_ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(&g_ia.ia_addr);
	g_ia.ia_ifa.ifa_ifp = &g_if;
	tailq_insert_tail(&g_if.if_addr_list, &g_ia.ia_ifa, &ifaddr::ifa_list_link);
	tailq_insert_tail(&in_ifaddrhead, &g_ia, &in_ifaddr::ia_link);
	list_insert_head(&in_ifaddrhashtbl[in_ifaddr_hashidx(g_ia.ia_addr.sin_addr.s_addr)], &g_ia,
	    &in_ifaddr::ia_hash);
	anonportmin = 49152;
	anonportmax = 65535;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	start();
	const long blocks0 = g_blocks, bufs0 = netfuzz::buffers_out();
	if (size < 1)
		return 0;
	const int target = TCPS_LISTEN + data[0] % (TCPS_TIME_WAIT - TCPS_LISTEN + 1);
	data++;
	size--;
	if (target == TCPS_LISTEN) {
		(void)fuzz_listener(data, size);
		if (g_blocks != blocks0 || netfuzz::buffers_out() != bufs0)
			std::abort();
		return 0;
	}

	struct socket so;
	std::memset(&so, 0, sizeof(so));
	so.so_protosw = g_row;
	so.so_socktype = SOCK_STREAM;
	if (tcp_usrreq(&so, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr) != 0)
		std::abort();
	struct mbuf *nam = m_get(M_DONTWAIT, MT_SONAME);
	auto *sin = reinterpret_cast<struct sockaddr_in *>(nam->m_data);
	std::memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = htons(80);
	sin->sin_addr.s_addr = htonl(kPeer);
	nam->m_len = sizeof(*sin);
	g_sent = false;
	if (tcp_usrreq(&so, REQ_CONNECT, nullptr, nam, nullptr, nullptr) != 0 || !g_sent)
		std::abort();
	m_free(nam);
	const uint16_t lport = ntohs(static_cast<struct inpcb *>(so.so_ctlblock)->inp_lport);
	const uint32_t irs = 70000;
	uint32_t pseq = irs;	/* the peer's next sequence number */
	auto write = [&](size_t n) {
		std::vector<uint8_t> d(n, 'w');
		struct mbuf *m = netfuzz::chain(d.data(), d.size(), 0, nullptr);
		m->m_flags &= ~M_PKTHDR;
		(void)tcp_usrreq(&so, REQ_SEND, m, nullptr, nullptr, nullptr);
	};
	/* Drive the connection to the chosen state. */
	struct tcpcb *tp = tcb(&so);
	if (target >= TCPS_SYN_RECEIVED) {
		const uint8_t f = target == TCPS_SYN_RECEIVED ? TH_SYN : TH_SYN | TH_ACK;
		const uint8_t mss[4] = {2, 4, 2, 0};
		input(segment(lport, pseq, tp->iss + 1, f, 65535, mss, 4, 0, 0));
		pseq++;
	}
	tp = tcb(&so);
	if (tp != nullptr && target >= TCPS_ESTABLISHED) {
		write(300);
		if (target == TCPS_CLOSE_WAIT || target == TCPS_LAST_ACK)
			input(segment(lport, pseq++, tp->snd_una, TH_FIN | TH_ACK, 65535, nullptr, 0,
			    0, 0));
		if (target >= TCPS_FIN_WAIT_1 && target != TCPS_CLOSE_WAIT &&
		    (tp = tcb(&so)) != nullptr)
			(void)tcp_usrreq(&so, REQ_SHUTDOWN, nullptr, nullptr, nullptr, nullptr);
		if ((tp = tcb(&so)) != nullptr &&
		    (target == TCPS_FIN_WAIT_2 || target == TCPS_TIME_WAIT))
			input(segment(lport, pseq, tp->snd_max, TH_ACK, 65535, nullptr, 0, 0, 0));
		if ((tp = tcb(&so)) != nullptr && target == TCPS_TIME_WAIT)
			input(segment(lport, pseq++, tp->snd_max, TH_FIN | TH_ACK, 65535, nullptr,
			    0, 0, 0));
	}
	check(&so);

	/* Segments: flags, seq offset (2), ack offset (2), window (2), option length, data, cuts. */
	while (size >= 10 && (tp = tcb(&so)) != nullptr) {
		const uint8_t flags = data[0] & 0x3f;
		const bool timeout = (data[0] & 0x40) != 0;
		const int16_t soff = (int16_t)(data[1] << 8 | data[2]);
		const int16_t aoff = (int16_t)(data[3] << 8 | data[4]);
		const uint16_t win = (uint16_t)(data[5] << 8 | data[6]);
		size_t optlen = data[7] % 41;
		const size_t dlen = (size_t)data[8] * 8;
		const uint8_t cuts = data[9];
		data += 10;
		size -= 10;
		if (optlen > size)
			optlen = size;
		input(segment(lport, tp->rcv_nxt + (uint32_t)soff, tp->snd_una + (uint32_t)aoff,
		    flags, win, data, optlen, dlen, cuts));
		data += optlen & ~(size_t)3;
		size -= optlen & ~(size_t)3;
		check(&so);
		if ((tp = tcb(&so)) != nullptr && timeout)
			tcp_timer_rexmt(tp);
	}
	if ((tp = tcb(&so)) != nullptr)
		(void)tcp_close(tp);
	sbflush(&so.so_snd);
	sbflush(&so.so_rcv);
	if (g_blocks != blocks0 || netfuzz::buffers_out() != bufs0)
		std::abort();
	return 0;
}

// Segments from the wire into TCP over IPv6 and IPv4-mapped TCP. The first byte picks the
// family of the segments (bit 0: IPv4 datagrams to mapped sockets, else IPv6 packets
// through ip6_input) and the listener's V6ONLY (bit 1). An IPv6 wildcard listener on port
// 7001 and a connection from an IPv6 socket (to [2001:db8::2]:80, or ::ffff:10.0.0.9:80
// in the mapped case) driven to ESTABLISHED take the rest, cut into segments: the target
// and peer port, flags, sequence and acknowledgement offsets, window, option and data
// lengths, and for IPv6 the bytes of extension headers before TCP with their first next
// header. Every segment gets a good TCP sum as if TCP started behind the extension bytes.
// After each, the connection's sequence, reassembly queue and buffers, and the SYN cache's
// lists agree; at the end every block, entry and buffer is back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

using namespace vx;

namespace {
// Blocks taken from any pool and not yet returned; the target compares it with its value from
// before the sockets were made.
long g_blocks;
struct tcphdr g_last_out;	/* the last segment TCP sent, host order */
// Cleared before the connect and set by `record_out`, which proves that the connect really sent a
// segment.
bool g_sent;
struct ifnet g_eth, g_lo;
struct rtentry g_local_rt, g_peer_rt, g_peer4_rt;
struct in_ifaddr g_ia4;
struct sockaddr_in6 g_local_key, g_peer_key;
struct in6_ifaddr g_ia;

// This host and the peer share their first eight bytes, which makes the peer local to
// `in6_localaddr`; the IPv4 pair shares a /24 in the same way.
const uint8_t kMe[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t kPeer6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
constexpr uint32_t kHost4 = 0x0a000001, kPeer4 = 0x0a000009;

bool
is_local(const struct in6_addr *a)
{
	return std::memcmp(a, kMe, 16) == 0;
}

// Copies the header, since `th` need not be aligned for a `tcphdr`. Only the sequence and
// acknowledgement are swapped; ports and window stay in wire order.
void
record_out(const uint8_t *th)
{
	std::memcpy(&g_last_out, th, sizeof(g_last_out));
	g_last_out.th_seq = ntohl(g_last_out.th_seq);
	g_last_out.th_ack = ntohl(g_last_out.th_ack);
	g_sent = true;
}
} // namespace

namespace vx {
/* Blocks over the host allocator, counted. */
void *
pool_get(struct pool *, int)
{
	// The pool is ignored: every item is a zeroed block of 1024 bytes, so anything allocated
	// through a pool must fit in that.
	g_blocks++;
	return std::calloc(1, 1024);
}
void
pool_put(struct pool *, void *v)
{
	g_blocks--;
	std::free(v);
}
// Timers are only marked pending or idle. None fires from here, so retransmission and expiry never
// run behind an input's back.
void callout_schedule(struct callout *c, int) { c->c_flags |= CALLOUT_PENDING; }
void callout_stop(struct callout *c) { c->c_flags &= ~CALLOUT_PENDING; }
int ppsratecheck(struct timeval *, int *, int) { return 1; }
uint32_t
rnd_extract_data(void *buf, uint32_t len, uint32_t)
{
	// Fixed bytes in place of random ones, here and in `arc4random`, so the same input takes the
	// same path each time.
	std::memset(buf, 0x5a, len);
	return len;
}
uint32_t arc4random(void) { return 0x2545f491; }
void log(int, const char *, ...) {}
char *intoa(uint32_t) { static char b[] = "0.0.0.0"; return b; }
void *
hashinit(u_int elements, int, struct malloc_type *, int, u_long *hashmask)
{
	// Rounds up to a power of two so that the mask selects a bucket: 100 elements give 128 buckets
	// and mask 127. The heads start out null.
	u_int n = 1;
	while (n < elements)
		n <<= 1;
	*hashmask = n - 1;
	return std::calloc(n, sizeof(void *));
}
int
ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *)
{
	std::abort();	/* nothing here may sleep */
}
void wakeup(const volatile void *) {}
void selwakeup(struct select_info *) {}
void knote(struct knote *, long) {}
void fownsignal(int, int, int, int, void *) {}
// Does nothing, so a socket outlives its connection and `check` can still look at it; `close`
// frees it.
void sofree(struct socket *) {}
int
soabort(struct socket *so)
{
	return (*so->so_protosw->pr_usrreq)(so, REQ_ABORT, nullptr, nullptr, nullptr, nullptr);
}
void sohasoutofband(struct socket *) {}
struct pool socket_pool;
ListHead<uidinfo> *uihashtbl;
u_long uihash;
// Grants every buffer reservation in full, with no per-user limit.
int chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t) { *hiwat = to; return 1; }
const struct protosw *
pffindproto(int family, int protocol, int type)
{
	// Only the IPv6 switch is searched, and both protocol and type must match exactly.
	if (family != AF_INET6)
		return nullptr;
	for (const struct protosw *pr = inet6domain.dom_protosw;
	    pr < inet6domain.dom_protoswNPROTOSW; pr++)
		if (pr->pr_protocol == protocol && pr->pr_type == type)
			return pr;
	return nullptr;
}

/* The IPv4 half mapped peers reach: one address, the peer's /24 local, output recorded. */
struct pcb_table udbtable;
TailQHead<in_ifaddr> in_ifaddrhead;
struct in_ifaddr *
in_ifaddr_lookup(struct in_addr a)
{
	return a.s_addr == g_ia4.ia_addr.sin_addr.s_addr ? &g_ia4 : nullptr;
}
int in_localaddr(struct in_addr a) { return (ntohl(a.s_addr) >> 8) == (kHost4 >> 8); }
int in_broadcast(struct in_addr, struct ifnet *) { return 0; }
void ip_freemoptions(struct ip_moptions *) {}
void in_delmulti(struct in_multi *) {}
int anonportmin = 49152, anonportmax = 65535, lowportmin = 600, lowportmax = 1023;
struct ipstat ipstat;
int ip_defttl = 64, ip_mtudisc = 1;
int in_maxmtu;
u_long in6_maxmtu = 1500;
int ip_optlen(struct inpcb *) { return 0; }
struct mbuf *ip_srcroute(void) { return nullptr; }
void icmp_mtudisc(struct icmp *, struct in_addr) {}
void icmp_mtudisc_callback_register(void (*)(struct in_addr)) {}
int in_control(struct socket *, u_long, void *, struct ifnet *, struct proc *) { return EOPNOTSUPP; }
void in_purgeif(struct ifnet *) {}
MALLOC_DEFINE(M_IPMOPTS, "ip_moptions", "multicast options");
int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
    struct socket *, u_long *)
{
	long len = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		len += n->m_len;
	// IP and TCP headers, 20 bytes each, must be contiguous, and the packet length must equal the
	// sum of the chain. The buffer is consumed, as the caller expects of output.
	if (m->m_len < 40 || len != m->m_pkthdr.len)
		std::abort();
	record_out(reinterpret_cast<const uint8_t *>(m->m_data) + 20);
	m_freem(m);
	return 0;
}

/* Routes: this host's address through the loopback interface, everything else on eth. */
struct rtentry *
rtalloc1(const struct sockaddr *dst, int)
{
	struct rtentry *rt = dst->sa_family == AF_INET ? &g_peer4_rt : &g_peer_rt;
	if (dst->sa_family == AF_INET6 &&
	    is_local(&reinterpret_cast<const struct sockaddr_in6 *>(dst)->sin6_addr))
		rt = &g_local_rt;
	// Each lookup takes a reference that the caller gives back through `rtfree`.
	rt->rt_refcnt++;
	return rt;
}
void
rtfree(struct rtentry *rt)
{
	// `start` leaves one reference on each route that belongs to no caller. Reaching zero
	// therefore means a route was freed more often than it was looked up.
	if (--rt->rt_refcnt < 1)
		std::abort();
}
int rn_inithead(void **, int) { std::abort(); }
struct in6_ifaddr *
in6ifa_ifpwithaddr(struct ifnet *ifp, const struct in6_addr *a)
{
	// The address is found only through `g_lo`, the interface of `g_local_rt`, although `g_ia`
	// itself names `g_eth`.
	return ifp == &g_lo && is_local(a) ? &g_ia : nullptr;
}
struct in6_ifaddr *in6_ifawithscope(struct ifnet *, const struct in6_addr *) { return &g_ia; }
struct rtentry *nd6_lookup(const struct in6_addr *, int, struct ifnet *) { return nullptr; }
/* No ICMP report reaches TCP here. */
extern const int inetctlerrmap[PRC_NCMDS] = {};
int in6_localaddr(const struct in6_addr *a) { return std::memcmp(a, kMe, 8) == 0; }
void in6_ifstat_inc(struct ifnet *, enum in6_ifstat_counter) {}
void *in6_domifattach(struct ifnet *) { return nullptr; }
void in6_domifdetach(struct ifnet *, void *) {}
void in6_purgeif(struct ifnet *) {}
struct in6_ifaddr *in6_ifawithifp(struct ifnet *, const struct in6_addr *) { return nullptr; }
struct in6_multi *in6_lookup_multi(const struct in6_addr *, struct ifnet *) { return nullptr; }
struct in6_membership *
in6_joingroup(struct ifnet *, const struct in6_addr *, int *errorp)
{
	*errorp = EADDRNOTAVAIL;
	return nullptr;
}
int in6_leavegroup(struct in6_membership *) { return 0; }
void icmp6_error(struct mbuf *m, int, int, int) { m_freem(m); }
int
nd6_output(struct ifnet *, struct ifnet *, struct mbuf *m, const struct sockaddr_in6 *,
    struct rtentry *)
{
	long len = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		len += n->m_len;
	// The IPv6 header takes 40 bytes and TCP 20; both must be in the first buffer, and the chain
	// must add up to the stated length.
	if (m->m_len < 60 || len != m->m_pkthdr.len)
		std::abort();
	const uint8_t *b = reinterpret_cast<const uint8_t *>(m->m_data);
	if (b[6] == IPPROTO_TCP)
		record_out(b + 40);
	m_freem(m);
	return 0;
}
int nd6_debug;
void nd6_init(void) {}
void nd6_timer(void *) {}
int nd6_is_addr_neighbor(const struct sockaddr_in6 *, struct ifnet *) { return 1; }
u_long nd6_linkmtu(struct ifnet *ifp) { return ifp->if_stats.ifs_mtu; }
void nd6_nud_hint(struct rtentry *, struct in6_addr *, int) {}
void pfctlinput2(int, struct sockaddr *, void *) {}
int ipsec_getnhist(struct mbuf *) { return 0; }
void encap_init(void) {}
/* The other rows of the switch are not what is fuzzed here. */
int
udp6_input(struct mbuf **mp, int *, int)
{
	// Extension bytes from the input can name UDP as the next header. The packet is freed here and
	// IPPROTO_DONE ends the walk over the headers.
	m_freem(*mp);
	return IPPROTO_DONE;
}
void *udp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
int udp6_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EOPNOTSUPP;
}
void udp6_init(void) {}
int
rip6_input(struct mbuf **mp, int *, int)
{
	m_freem(*mp);
	return IPPROTO_DONE;
}
int
rip6_output(struct mbuf *m, ...)
{
	m_freem(m);
	return EOPNOTSUPP;
}
void *rip6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
int rip6_ctloutput(int, struct socket *, int, int, struct mbuf **) { return ENOPROTOOPT; }
int rip6_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EOPNOTSUPP;
}
void rip6_init(void) {}
} // namespace vx

namespace {

// The TCP row of the IPv6 protocol switch, found by `start` and given to each socket from `make`.
const struct protosw *g_row;

// Returns the sum unfolded so that the pseudo-header and the segment can be added in turn. Only
// the last piece may have an odd length, because an odd byte is padded to a pair.
uint32_t
sum16(const uint8_t *p, size_t n, uint32_t sum)
{
	for (size_t i = 0; i + 1 < n; i += 2)
		sum += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		sum += (uint32_t)p[n - 1] << 8;
	return sum;
}
// Folds until no carry is left, then complements: 0x1fffe becomes 0xffff and is stored as 0.
uint16_t
fold(uint32_t s)
{
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}
void
put32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 24);
	p[1] = (uint8_t)(v >> 16);
	p[2] = (uint8_t)(v >> 8);
	p[3] = (uint8_t)v;
}

// One segment from the peer, numbers in host order; the defaults make a bare ACK from port 80.
// `opt` and `ext` point into memory the caller owns and must stay valid until the segment is sent.
struct Seg {
	uint16_t sport = 80, dport = 0;
	uint32_t seq = 0, ack = 0;
	uint8_t flags = TH_ACK;
	uint16_t win = 65535;
	const uint8_t *opt = nullptr;
	size_t optlen = 0, dlen = 0;
	const uint8_t *ext = nullptr;
	size_t extlen = 0;
	uint8_t ext_nxt = 0;
	uint8_t cuts = 0;
};

std::vector<uint8_t>
tcp_bytes(const Seg &s)
{
	// The header length counts 4-byte words, so options are cut to a multiple of four: 39 bytes
	// become 36, and (20 + 36) / 4 = 14 is stored as 0xe0. The longest, 40 bytes, gives 15, the
	// field's maximum.
	const size_t optlen = s.optlen & ~(size_t)3;
	std::vector<uint8_t> t(20 + optlen + s.dlen);
	t[0] = (uint8_t)(s.sport >> 8);
	t[1] = (uint8_t)s.sport;
	t[2] = (uint8_t)(s.dport >> 8);
	t[3] = (uint8_t)s.dport;
	put32(&t[4], s.seq);
	put32(&t[8], s.ack);
	t[12] = (uint8_t)(((20 + optlen) / 4) << 4);
	t[13] = s.flags;
	t[14] = (uint8_t)(s.win >> 8);
	t[15] = (uint8_t)s.win;
	if (optlen != 0)
		std::memcpy(&t[20], s.opt, optlen);
	for (size_t i = 0; i < s.dlen; i++)
		t[20 + optlen + i] = (uint8_t)i;
	// The sum field is still zero here; `input6` and `input4` fill it in, each with its own
	// pseudo-header.
	return t;
}

/* An IPv6 packet from the peer through IPv6 input, TCP's sum good behind the extensions. */
void
input6(const Seg &s)
{
	const std::vector<uint8_t> t = tcp_bytes(s);
	std::vector<uint8_t> b(40 + s.extlen);
	b[0] = 0x60;
	const size_t plen = s.extlen + t.size();
	b[4] = (uint8_t)(plen >> 8);
	b[5] = (uint8_t)plen;
	// With extensions present, TCP is reached only if the input's own bytes chain to it; otherwise
	// the packet ends in another handler or is dropped.
	b[6] = s.extlen != 0 ? s.ext_nxt : IPPROTO_TCP;
	b[7] = 64;
	std::memcpy(&b[8], kPeer6, 16);
	std::memcpy(&b[24], kMe, 16);
	if (s.extlen != 0)
		std::memcpy(&b[40], s.ext, s.extlen);
	const size_t th = b.size();
	b.insert(b.end(), t.begin(), t.end());
	// The pseudo-header is the two addresses at bytes 8 to 39, the TCP length without the
	// extensions, and the protocol number.
	uint32_t ps = sum16(&b[8], 32, 0) + (uint32_t)t.size() + IPPROTO_TCP;
	const uint16_t c = fold(sum16(&b[th], t.size(), ps));
	b[th + 16] = (uint8_t)(c >> 8);
	b[th + 17] = (uint8_t)c;
	/*
	 * Behind extension headers the pieces are 16 bytes, as drivers (one cluster) and
	 * reassembly (8-byte multiples) hand them: TCP takes its header aligned.
	 */
	ip6_input(netfuzz::chain(b.data(), b.size(), s.extlen != 0 ? 0xff : s.cuts, &g_eth));
}

/* An IPv4 datagram from the mapped peer, to TCP as IPv4 input would hand it on. */
void
input4(const Seg &s)
{
	const std::vector<uint8_t> t = tcp_bytes(s);
	std::vector<uint8_t> b(20);
	// The datagram goes straight to `tcp_input`, past IPv4 input, so the IP header's own sum is
	// left zero.
	b[0] = 0x45;
	const size_t len = 20 + t.size();
	b[2] = (uint8_t)(len >> 8);
	b[3] = (uint8_t)len;
	b[8] = 64;
	b[9] = IPPROTO_TCP;
	put32(&b[12], kPeer4);
	put32(&b[16], kHost4);
	b.insert(b.end(), t.begin(), t.end());
	uint32_t ps = sum16(&b[12], 8, 0) + (uint32_t)t.size() + IPPROTO_TCP;
	const uint16_t c = fold(sum16(&b[20], t.size(), ps));
	// TCP's sum sits 16 bytes into its header, which is byte 36 of the datagram.
	b[36] = (uint8_t)(c >> 8);
	b[37] = (uint8_t)c;
	/* IPv4 input hands TCP a datagram whose IP header is contiguous. */
	struct mbuf *m = m_pullup(netfuzz::chain(b.data(), b.size(), s.cuts, &g_eth), 20);
	// The datagram has at least 40 bytes, so a pullup of 20 cannot fail for want of data.
	if (m == nullptr)
		std::abort();
	tcp_input(m, 20, IPPROTO_TCP);
}

// Walks every record through `m_nextpkt` and every buffer of a record through `m_next`; the bytes
// found must equal the count the socket keeps.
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
	struct tcpcb *tp = sototcpcb(so);
	// A reset or a finished close may have taken the connection away; the buffers above are
	// checked even then.
	if (tp == nullptr)
		return;
	// A mapped connection also hangs on an IPv6 control block, never on an IPv4 one.
	if (tp->t_inpcb != nullptr || tp->t_in6pcb == nullptr)
		std::abort();
	// Oldest unacknowledged, next to send and highest sent must keep this order, compared modulo
	// 2^32 so that a wrap is no error.
	if (seq_gt(tp->snd_una, tp->snd_nxt) || seq_gt(tp->snd_nxt, tp->snd_max))
		std::abort();
	int n = 0;
	const struct ipqent *prev = nullptr;
	for (const struct ipqent *q = tailq_first(&tp->segq); q != nullptr;
	    q = tailq_next(q, &ipqent::ipqe_link), n++) {
		// Queued pieces must be sorted with a real gap between them, since touching ones have to
		// be merged: after a piece at 100 of length 50, the next may start at 151 but not at 150.
		if (prev != nullptr && seq_geq(prev->ipqe_seq + prev->ipqe_len, q->ipqe_seq))
			std::abort();
		prev = q;
	}
	if (n != tp->t_segqlen)
		std::abort();
}

// Each cache entry is linked twice, in a hash bucket and on its listener's list. Both walks must
// find `syn_cache_count` entries, and all of them must belong to the one listener there is.
void
check_cache(struct tcpcb *listener)
{
	int in_buckets = 0, on_list = 0;
	for (int i = 0; i < TCP_SYN_CACHE_SIZE; i++)
		for (const struct syn_cache *sc = tailq_first(&tcp_syn_cache[i].sch_bucket);
		    sc != nullptr; sc = tailq_next(sc, &syn_cache::sc_bucket_link), in_buckets++)
			if (sc->sc_bucket_idx != i || sc->sc_tp != listener)
				std::abort();
	for (const struct syn_cache *sc = list_first(&listener->t_syn_cache); sc != nullptr;
	    sc = list_next(sc, &syn_cache::sc_tp_link))
		on_list++;
	if (in_buckets != syn_cache_count || on_list != syn_cache_count)
		std::abort();
}

// Builds a socket address in a buffer the caller must free. A null `addr` leaves the address all
// zero, the wildcard.
struct mbuf *
nam6(const uint8_t *addr, uint16_t port)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(m->m_data);
	std::memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_len = sizeof(*sin6);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = htons(port);
	if (addr != nullptr)
		std::memcpy(&sin6->sin6_addr, addr, 16);
	m->m_len = sizeof(*sin6);
	return m;
}

void
start()
{
	static bool once;
	// Interfaces, routes and protocol tables are set up once per process and shared by all inputs.
	if (once)
		return;
	once = true;
	max_linkhdr = 16;
	ip6_init();
	for (struct ifnet *ifp : {&g_eth, &g_lo}) {
		ifp->if_status_flags = IFFL_UP | IFFL_RUNNING |
		    (ifp == &g_lo ? IFFL_LOOPBACK : IFFL_BROADCAST | IFFL_MULTICAST);
		ifp->if_stats.ifs_mtu = ifp == &g_lo ? 33192 : 1500;
		ifp->if_stats.ifs_type = ifp == &g_lo ? IFT_LOOP : IFT_ETHER;
		ifp->if_table_index = ifp == &g_lo ? 1 : 2;
		tailq_init(&ifp->if_addr_list);
	}
	lo0ifp = &g_lo;
	sin6_set(&g_ia.ia_address, reinterpret_cast<const struct in6_addr *>(kMe));
	g_ia.ia_base.ifa_ifp = &g_eth;
	sin6_set(&g_local_key, reinterpret_cast<const struct in6_addr *>(kMe));
	sin6_set(&g_peer_key, reinterpret_cast<const struct in6_addr *>(kPeer6));
	g_local_rt.rt_flags = ROUTE_UP | ROUTE_HOST;
	g_local_rt.rt_ifp = &g_lo;
	g_local_rt.rt_ifa = &g_ia.ia_base;
	// The lasting reference that `rtfree` guards; each of the three routes gets one.
	g_local_rt.rt_refcnt = 1;
	g_local_rt.rt_nodes[0].rn_u.rn_leaf.rn_key = reinterpret_cast<const char *>(&g_local_key);
	g_peer_rt.rt_flags = ROUTE_UP;
	g_peer_rt.rt_ifp = &g_eth;
	g_peer_rt.rt_ifa = &g_ia.ia_base;
	g_peer_rt.rt_refcnt = 1;
	g_peer_rt.rt_nodes[0].rn_u.rn_leaf.rn_key = reinterpret_cast<const char *>(&g_peer_key);
	g_ia4.ia_ifa.ifa_ifp = &g_eth;
	g_ia4.ia_addr.sin_len = sizeof(g_ia4.ia_addr);
	g_ia4.ia_addr.sin_family = AF_INET;
	g_ia4.ia_addr.sin_addr.s_addr = htonl(kHost4);
	g_ia4.ia_ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(&g_ia4.ia_addr);
	g_peer4_rt.rt_flags = ROUTE_UP;
	g_peer4_rt.rt_ifp = &g_eth;
	g_peer4_rt.rt_ifa = &g_ia4.ia_ifa;
	g_peer4_rt.rt_refcnt = 1;
	g_peer4_rt.rt_nodes[0].rn_u.rn_leaf.rn_key =
	    reinterpret_cast<const char *>(&g_ia4.ia_addr);
	tailq_init(&in_ifaddrhead);
	tailq_insert_tail(&in_ifaddrhead, &g_ia4, &in_ifaddr::ia_link);
	tcp_init();
	for (const struct protosw *pr = inet6domain.dom_protosw; pr < inet6domain.dom_protoswNPROTOSW;
	    pr++)
		if (pr->pr_type == SOCK_STREAM && pr->pr_protocol == IPPROTO_TCP)
			g_row = pr;
	// Without the TCP row `make` could not attach a socket.
	if (g_row == nullptr)
		std::abort();
	// Sockets may use mapped addresses unless told otherwise; the listener gets its own setting
	// through the socket option.
	ip6_v6only = 0;
	ip6_anonportmin = 49152;
	ip6_anonportmax = 65535;
}

struct socket *
make()
{
	// Comes from the host allocator, not from a pool, so `g_blocks` does not count it and `close`
	// must release it with `free`.
	auto *so = static_cast<struct socket *>(std::calloc(1, sizeof(struct socket)));
	so->so_protosw = g_row;
	so->so_socktype = SOCK_STREAM;
	tailq_init(&so->so_partialq);
	tailq_init(&so->so_readyq);
	if (tcp_usrreq(so, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr) != 0)
		std::abort();
	return so;
}

/* Closes the connections a listener made, then the socket itself. */
void
close(struct socket *so)
{
	// Children go first, from both queues, while the listener they hang on still exists.
	for (TailQHead<socket> *q : {&so->so_partialq, &so->so_readyq}) {
		while (struct socket *c = tailq_first(q)) {
			tailq_remove(q, c, &socket::so_qlink);
			// A socket may still have its connection, only a control block, or neither;
			// `tcp_close` is used for the first case and a plain detach for the second.
			if (sototcpcb(c) != nullptr)
				(void)tcp_close(sototcpcb(c));
			else if (c->so_ctlblock != nullptr)
				in6_pcbdetach(sotoin6pcb(c));
			sbflush(&c->so_snd);
			sbflush(&c->so_rcv);
			// Children were made inside the stack from the socket pool, so they go back there and
			// lower `g_blocks`.
			pool_put(&socket_pool, c);
		}
	}
	if (sototcpcb(so) != nullptr)
		(void)tcp_close(sototcpcb(so));
	else if (so->so_ctlblock != nullptr)
		in6_pcbdetach(sotoin6pcb(so));
	sbflush(&so->so_snd);
	sbflush(&so->so_rcv);
	std::free(so);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	start();
	if (size < 1)
		return 0;
	// Taken after `start`, so blocks that live for the whole process do not look like leaks.
	const long blocks0 = g_blocks, bufs0 = netfuzz::buffers_out();
	const bool mapped = data[0] & 1;
	const int v6only = (data[0] >> 1) & 1;
	data++;
	size--;

	/* The listener, [::]:7001. */
	struct socket *ls = make();
	{
		struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
		std::memcpy(m->m_data, &v6only, sizeof(v6only));
		m->m_len = sizeof(v6only);
		(void)tcp_ctloutput(PRCO_SETOPT, ls, IPPROTO_IPV6, IPV6_V6ONLY, &m);
		struct mbuf *nam = nam6(nullptr, 7001);
		if (tcp_usrreq(ls, REQ_BIND, nullptr, nam, nullptr, nullptr) != 0 ||
		    tcp_usrreq(ls, REQ_LISTEN, nullptr, nullptr, nullptr, nullptr) != 0)
			std::abort();
		m_free(nam);
		// The protocol is called directly, without the socket layer's listen call, so the accept
		// flag and queue limit are set by hand. Nothing accepts, so a limit of two is soon
		// reached.
		ls->so_opts |= SO_ACCEPTCONN;
		ls->so_queuemax = 2;
	}
	/* The connection, driven to ESTABLISHED by the peer's SYN-ACK. */
	struct socket *so = make();
	{
		uint8_t peer[16];
		std::memcpy(peer, kPeer6, 16);
		if (mapped) {
			// Ten zero bytes, two of 0xff and the IPv4 address form ::ffff:10.0.0.9.
			std::memset(peer, 0, 10);
			peer[10] = peer[11] = 0xff;
			put32(&peer[12], kPeer4);
		}
		struct mbuf *nam = nam6(peer, 80);
		g_sent = false;
		if (tcp_usrreq(so, REQ_CONNECT, nullptr, nam, nullptr, nullptr) != 0 || !g_sent)
			std::abort();
		m_free(nam);
	}
	struct tcpcb *tp = sototcpcb(so);
	// The connect picked this port. It is kept apart because later segments still need it after
	// the connection is gone.
	const uint16_t lport = ntohs(tp->t_in6pcb->in6p_lport);
	const uint32_t irs = 70000;
	Seg sa;
	sa.dport = lport;
	sa.seq = irs;
	// The SYN uses up one sequence number, so the acknowledgement is one past the initial one.
	sa.ack = tp->iss + 1;
	sa.flags = TH_SYN | TH_ACK;
	// Maximum segment size option: kind 2, length 4, value 0x0200, which is 512.
	const uint8_t mss[4] = {2, 4, 2, 0};
	sa.opt = mss;
	sa.optlen = 4;
	if (mapped)
		input4(sa);
	else
		input6(sa);
	// The handshake does not depend on the fuzzed segments, so failing here is an error in itself.
	if (sototcpcb(so) == nullptr || sototcpcb(so)->t_state != TCPS_ESTABLISHED)
		std::abort();

	while (size >= 11) {
		Seg s;
		const bool to_listener = data[0] & 0x80;
		s.flags = data[0] & 0x3f;
		// Signed, so segments fall on either side of the expected number: 0xffff is one before it,
		// 0x7fff is 32767 after.
		const int16_t soff = (int16_t)(data[1] << 8 | data[2]);
		const int16_t aoff = (int16_t)(data[3] << 8 | data[4]);
		s.win = (uint16_t)(data[5] << 8 | data[6]);
		s.optlen = data[7] % 41;
		// Data is a multiple of eight up to 2040 bytes, more than one segment of the offered size;
		// extensions reach 504.
		s.dlen = (size_t)data[8] * 8;
		s.cuts = data[9];
		s.extlen = mapped ? 0 : (size_t)(data[10] & 0x3f) * 8;
		s.ext_nxt = (data[10] & 0x40) ? IPPROTO_DSTOPTS : IPPROTO_HOPOPTS;
		data += 11;
		size -= 11;
		// Checked before the pointers are set, so options and extensions lie wholly inside the
		// input; a record cut short ends the run.
		if (s.optlen + s.extlen > size)
			break;
		s.ext = data;
		s.opt = data + s.extlen;
		data += s.optlen + s.extlen;
		size -= s.optlen + s.extlen;
		if (to_listener) {
			s.dport = 7001;
			// The top three bits of `cuts` pick one of eight peer ports, 1000 to 1007, so later
			// segments can meet the cache entry or child that an earlier SYN made.
			s.sport = (uint16_t)(1000 + (s.cuts >> 5));
			s.seq = 90000 + (uint32_t)soff;
			s.ack = (uint32_t)aoff;
		} else {
			struct tcpcb *t = sototcpcb(so);
			s.dport = lport;
			// Offsets are taken from the connection's current numbers, so they stay near the
			// window as it moves. Once it is closed, fixed bases keep segments coming to the dead
			// port.
			s.seq = (t != nullptr ? t->rcv_nxt : irs + 1) + (uint32_t)soff;
			s.ack = (t != nullptr ? t->snd_una : 0) + (uint32_t)aoff;
		}
		if (mapped)
			input4(s);
		else
			input6(s);
		check(so);
		check_cache(sototcpcb(ls));
		// Children that completed their handshake must meet the same rules as the connection
		// opened above.
		for (struct socket *c = tailq_first(&ls->so_readyq); c != nullptr;
		    c = tailq_next(c, &socket::so_qlink))
			check(c);
	}
	close(so);
	close(ls);
	/* Extension bytes may name a fragment header: what reassembly holds is not TCP's. */
	frag6_drain();
	// Compared only after both sockets are closed and the fragments drained, since each of these
	// holds blocks or buffers until then.
	if (syn_cache_count != 0 || g_blocks != blocks0 || netfuzz::buffers_out() != bufs0)
		std::abort();
	return 0;
}

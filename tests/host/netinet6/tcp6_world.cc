// The TCP-over-IPv6 tests' world (tcp6_world.h).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <memory>

#include "tcp6_world.h"
#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"
#include "netinet6/in6_var.h"

using namespace vx;

namespace {

// Owns the sockets that make() hands out; callers hold raw pointers, which stay valid as the
// vector grows and die when finish() clears it.
std::vector<std::unique_ptr<socket>> g_sockets;
// Address mbufs built by nam6() and nam4(), kept so that finish() can free them; a test must not
// free one itself.
std::vector<mbuf *> g_nams;
std::vector<t6w::Out> g_out4;
std::vector<std::string> g_log;
// Index of the first entry of in6fx::outs() that sent() has not yet returned.
size_t g_outs_seen;
struct in_ifaddr g_ia4;

// Folds the carries back into the low 16 bits, as one's complement addition needs. One pass may
// not be enough: 0x1fffe gives 0x10000, which a second pass turns into 1.
uint32_t
fold(uint32_t s)
{
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s;
}

// Adds the bytes as big-endian 16-bit words without folding, so partial sums can be added together
// before fold(). An odd last byte counts as the high half of a word padded with zero: 01 02 03
// gives 0x0102 + 0x0300 = 0x0402.
uint32_t
sum_bytes(const uint8_t *p, size_t n)
{
	uint32_t s = 0;
	for (size_t i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	return s;
}

// Builds header, options and data in network order. The checksum and urgent pointer stay zero;
// packet6() and input4() fill in the checksum once the addresses around the segment are known.
std::vector<uint8_t>
tcp_bytes(const t6w::Seg &s)
{
	const size_t hl = 20 + s.opts.size();
	std::vector<uint8_t> t(hl, 0);
	t[0] = (uint8_t)(s.sport >> 8);
	t[1] = (uint8_t)s.sport;
	t[2] = (uint8_t)(s.dport >> 8);
	t[3] = (uint8_t)s.dport;
	for (int i = 0; i < 4; i++) {
		t[4 + i] = (uint8_t)(s.seq >> (24 - 8 * i));
		t[8 + i] = (uint8_t)(s.ack >> (24 - 8 * i));
	}
	// The header length is stored in 32-bit words in the high four bits, so the options must come
	// padded to a multiple of four and be at most 40 bytes. Four bytes of options make hl 24 and
	// this byte 0x60.
	t[12] = (uint8_t)((hl / 4) << 4);
	t[13] = s.flags;
	t[14] = (uint8_t)(s.win >> 8);
	t[15] = (uint8_t)s.win;
	std::copy(s.opts.begin(), s.opts.end(), t.begin() + 20);
	t.insert(t.end(), s.data.begin(), s.data.end());
	return t;
}

/* The domain of the IPv4 sockets: only its family matters to TCP. */
struct domain test_inet = {AF_INET, "internet", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 32, sizeof(struct sockaddr_in), nullptr, nullptr, nullptr};
const struct protosw tcp4_row = {SOCK_STREAM, &test_inet, IPPROTO_TCP,
    PRF_CONNREQUIRED | PRF_WANTRCVD | PRF_LISTEN | PRF_ABRTACPT, nullptr, nullptr,
    tcp_ctlinput, tcp_ctloutput, tcp_usrreq, nullptr, nullptr, nullptr, nullptr};

// Takes the row from the real inet6 switch table, so IPv6 sockets run through the same entry
// points as in the kernel.
const struct protosw *
tcp6_row()
{
	for (const struct protosw *pr = inet6domain.dom_protosw; pr < inet6domain.dom_protoswNPROTOSW;
	    pr++)
		if (pr->pr_type == SOCK_STREAM && pr->pr_protocol == IPPROTO_TCP)
			return pr;
	return nullptr;
}

} // namespace

namespace vx {

/* The IPv4 half: one address, 198.51.100.2 on eth0, its /24 local, a recording output. */
TailQHead<in_ifaddr> in_ifaddrhead;
struct in_ifaddr *in_ifaddr_lookup(struct in_addr a)
{
	return a.s_addr == g_ia4.ia_addr.sin_addr.s_addr ? &g_ia4 : nullptr;
}
int in_localaddr(struct in_addr a) { return (ntohl(a.s_addr) >> 8) == (t6w::kHost4 >> 8); }
int in_broadcast(struct in_addr, struct ifnet *) { return 0; }
struct ifaddr *ifa_ifwithladdr(const struct sockaddr *) { return nullptr; }
void ip_freemoptions(struct ip_moptions *) {}
void in_delmulti(struct in_multi *) {}
MALLOC_DEFINE(M_IPMOPTS, "ip_moptions", "multicast options");
TailQHead<struct ifnet> ifnet;
int in_maxmtu = 1500;
u_long in6_maxmtu;
int ip_optlen(struct inpcb *) { return 0; }
/* Neighbour discovery's reachability hints: counted. */
void nd6_nud_hint(struct rtentry *, struct in6_addr *, int) { t6w::nud_hints()++; }
int suser(struct ucred *, u_short *) { return 0; }
int lwp_suser(struct lwp *) { return 0; }
int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
    struct socket *, u_long *)
{
	// The bytes are copied out before the chain is freed, as this function owns the mbuf it is
	// given.
	std::vector<uint8_t> b = in6fx::bytes(m);
	/* TCP sends no IPv4 options; ip_output fills the version of bare replies. */
	g_out4.push_back({b, AF_INET, 20});
	m_freem(m);
	return 0;
}
struct ifaddr *
ifa_ifwithaddr(const struct sockaddr *sa)
{
	if (sa->sa_family == AF_INET) {
		const auto *sin = reinterpret_cast<const struct sockaddr_in *>(sa);
		return sin->sin_addr.s_addr == g_ia4.ia_addr.sin_addr.s_addr ? &g_ia4.ia_ifa : nullptr;
	}
	if (sa->sa_family != AF_INET6)
		return nullptr;
	const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(sa);
	for (struct in6_ifaddr *ia : in6fx::locals())
		if (in6_are_addr_equal(&ia->ia_address.sin6_addr, &sin6->sin6_addr))
			return &ia->ia_base;
	return nullptr;
}
// Picks a usable address on the interface whose link-local scope agrees with the destination's,
// else the first usable one of the other scope. On eth0 a destination of 2001:db8::2 gets
// 2001:db8::1. The result is null when the interface has no usable address.
struct in6_ifaddr *
in6_ifawithscope(struct ifnet *ifp, const struct in6_addr *dst)
{
	struct in6_ifaddr *any = nullptr;
	for (struct in6_ifaddr *ia : in6fx::locals()) {
		if (ia->ia_base.ifa_ifp != ifp || (ia->ia_aflags & (IN6_IFF_ANYCAST | IN6_IFF_NOTREADY)))
			continue;
		if (in6_is_scope_linklocal(&ia->ia_address.sin6_addr) == in6_is_scope_linklocal(dst))
			return ia;
		if (any == nullptr)
			any = ia;
	}
	return any;
}
int
in6_localaddr(const struct in6_addr *a)
{
	if (in6_is_addr_loopback(a) || in6_is_addr_linklocal(a))
		return 1;
	// Sharing the first 8 bytes, a /64 prefix, with one of this host's addresses makes a
	// destination local, so 2001:db8::2 is on link through 2001:db8::1.
	for (struct in6_ifaddr *ia : in6fx::locals())
		if (std::memcmp(&ia->ia_address.sin6_addr, a, 8) == 0)
			return 1;
	return 0;
}
struct in6_membership *
in6_joingroup(struct ifnet *, const struct in6_addr *, int *errorp)
{
	*errorp = EADDRNOTAVAIL;
	return nullptr;
}
int in6_leavegroup(struct in6_membership *) { return 0; }
void icmp_mtudisc(struct icmp *, struct in_addr) {}
/* The size reports TCP hands ICMPv6: their verdicts. */
void icmp6_mtudisc_update(struct icmp6_ctlparam *, int validated) { t6w::mtudisc().push_back(validated); }
struct mbuf *ip_srcroute(void) { return nullptr; }
void icmp_mtudisc_callback_register(void (*)(struct in_addr)) {}
int in_control(struct socket *, u_long, void *, struct ifnet *, struct proc *) { return EOPNOTSUPP; }
void in_purgeif(struct ifnet *) {}
void sohasoutofband(struct socket *) {}
void
log(int, const char *fmt, ...)
{
	char b[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(b, sizeof(b), fmt, ap);
	va_end(ap);
	g_log.push_back(b);
}

/* Buffers are charged to nobody; sockets a listener made go back to their pool. */
ListHead<uidinfo> *uihashtbl;
u_long uihash;
// Grants whatever size is asked for by storing it and returning success, so no user limit can
// refuse a buffer reservation.
int chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t) { *hiwat = to; return 1; }
struct pool socket_pool;
void
sofree(struct socket *so)
{
	// Frees only when no descriptor refers to the socket and its control block is gone. Sockets
	// from make() never get NOFDREF here, since they start zeroed, which keeps storage owned by
	// g_sockets out of the pool unless the code under test sets that flag.
	if ((so->so_status & NOFDREF) == 0 || so->so_ctlblock != nullptr)
		return;
	// A socket that cannot be taken off the listener's partial queue still belongs to the
	// listener, so it is left alone.
	if (so->so_listener != nullptr && !soqremque(so, 0))
		return;
	sbflush(&so->so_snd);
	sbflush(&so->so_rcv);
	pool_put(&socket_pool, so);
}
int
soabort(struct socket *so)
{
	return (*so->so_protosw->pr_usrreq)(so, REQ_ABORT, nullptr, nullptr, nullptr, nullptr);
}

} // namespace vx

namespace t6w {

void
start()
{
	in6fx::start();
	static bool once;
	// The pools and the callout wheel live as long as the process, so they are set up on the first
	// call only; the state below is reset for each test.
	if (!once) {
		once = true;
		pool_init(&inpcb_pool, sizeof(struct inpcb), 0, 0, 0, "inpcbpl", nullptr);
		pool_init(&in6pcb_pool, sizeof(struct in6pcb), 0, 0, 0, "in6pcbpl", nullptr);
		pool_init(&tcpcb_pool, sizeof(struct tcpcb), 0, 0, 0, "tcpcbpl", nullptr);
		pool_init(&tcpipqent_pool, sizeof(struct ipqent), 0, 0, 0, "tcpipqepl", nullptr);
		pool_init(&syn_cache_pool, sizeof(struct syn_cache), 0, 0, 0, "synpl", nullptr);
		pool_init(&socket_pool, sizeof(struct socket), 0, 0, 0, "sockpl", nullptr);
		pool_init(&sackhole_pool, sizeof(struct sackhole), 0, 0, 0, "sackholepl", nullptr);
		callout_startup();
	}
	// The address is rebuilt and the lists are emptied before linking, so a second start() does
	// not insert an entry that is already on a list.
	g_ia4 = {};
	g_ia4.ia_ifa.ifa_ifp = in6fx::eth0();
	g_ia4.ia_addr.sin_len = sizeof(g_ia4.ia_addr);
	g_ia4.ia_addr.sin_family = AF_INET;
	g_ia4.ia_addr.sin_addr.s_addr = htonl(kHost4);
	g_ia4.ia_ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(&g_ia4.ia_addr);
	tailq_init(&in_ifaddrhead);
	tailq_insert_tail(&in_ifaddrhead, &g_ia4, &in_ifaddr::ia_link);
	tailq_init(&ifnet);
	for (struct ifnet *ifp : {in6fx::lo0(), in6fx::eth0(), in6fx::eth1()})
		tailq_insert_tail(&ifnet, ifp, &ifnet::if_list_link);

	// Starting from tick zero gives each test the same slow timer phase, since tick() derives it
	// from this counter.
	hardclock_ticks = 0;
	std::memset(&tcpstat, 0, sizeof(tcpstat));
	tcp_now = 0;
	tcp_init();
	tcp_slowtimo();
	tcbtable.pt_lastport = (uint16_t)ip6_anonportmax;
	ip6_v6only = 0;
	ip6_auto_flowlabel = 0;
	ip6_defhlim = 64;
	ip6_use_deprecated = 1;
	ip6_anonportmin = 49152;
	ip6_anonportmax = 65535;
	anonportmin = 49152;
	anonportmax = 65535;
	in6_maxmtu = 1500;
	tcp_log_refused = 0;
	g_out4.clear();
	g_log.clear();
	g_outs_seen = 0;
	nud_hints() = 0;
	mtudisc().clear();

	in6fx::add_local("2001:db8::1", in6fx::eth0());
	in6fx::add_local("fe80::1", in6fx::eth0());
	in6fx::add_local("::1", in6fx::lo0());
	in6fx::add_route("2001:db8::", 64, in6fx::eth0());
	/* Link-local routes are keyed by the embedded interface index (eth0: 2). */
	in6fx::add_route("fe80:2::", 64, in6fx::eth0());
}

void
finish()
{
	/* Connections a listener made first: they hold blocks and a pooled socket. */
	for (auto &so : g_sockets) {
		// The queue number goes with the queue: 0 is the partial queue, 1 the ready queue, as
		// soqremque() expects.
		for (int qn : {0, 1}) {
			TailQHead<socket> *q = qn == 0 ? &so->so_partialq : &so->so_readyq;
			while (struct socket *c = tailq_first(q)) {
				if (tcb(c) != nullptr)
					(void)tcp_close(tcb(c));
				if (c->so_whichq == q) {
					(void)soqremque(c, qn);
					sofree(c);
				}
			}
		}
	}
	// A socket with a TCP block is closed directly; one that has only a protocol control block is
	// detached through its row. Both must happen before g_sockets is cleared, while the blocks
	// still point at live sockets.
	for (auto &so : g_sockets) {
		if (tcb(so.get()) != nullptr)
			(void)tcp_close(tcb(so.get()));
		else if (so->so_ctlblock != nullptr)
			(void)(*so->so_protosw->pr_usrreq)(so.get(), REQ_DETACH, nullptr, nullptr,
			    nullptr, nullptr);
		sbflush(&so->so_snd);
		sbflush(&so->so_rcv);
	}
	g_sockets.clear();
	for (mbuf *m : g_nams)
		m_free(m);
	g_nams.clear();
	// Each pool must be empty by now, so a block leaked by a test shows up as a failure naming its
	// pool. These are non-fatal checks, so the others and the fixture's cleanup still run.
	EXPECT_EQ(in6pcb_pool.pr_nout, 0u) << "in6pcbpl";
	EXPECT_EQ(inpcb_pool.pr_nout, 0u) << "inpcbpl";
	EXPECT_EQ(tcpcb_pool.pr_nout, 0u) << "tcpcbpl";
	EXPECT_EQ(syn_cache_pool.pr_nout, 0u) << "synpl";
	EXPECT_EQ(socket_pool.pr_nout, 0u) << "sockpl";
	EXPECT_EQ(tcpipqent_pool.pr_nout, 0u) << "tcpipqepl";
	EXPECT_EQ(sackhole_pool.pr_nout, 0u) << "sackholepl";
	in6fx::finish();
}

socket *
make(int family)
{
	g_sockets.push_back(std::make_unique<socket>());
	socket *so = g_sockets.back().get();
	std::memset(so, 0, sizeof(*so));
	so->so_protosw = family == AF_INET6 ? tcp6_row() : &tcp4_row;
	so->so_socktype = SOCK_STREAM;
	// Zeroed memory is not a valid empty tail queue, because the head also keeps a pointer to its
	// last link.
	tailq_init(&so->so_partialq);
	tailq_init(&so->so_readyq);
	EXPECT_EQ(tcp_usrreq(so, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr), 0);
	return so;
}

mbuf *
nam6(const char *addr, uint16_t port, uint32_t scope)
{
	mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	auto *sin6 = reinterpret_cast<sockaddr_in6 *>(m->m_data);
	std::memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_len = sizeof(*sin6);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = htons(port);
	sin6->sin6_addr = in6fx::addr(addr);
	sin6->sin6_scope_id = scope;
	m->m_len = sizeof(*sin6);
	g_nams.push_back(m);
	return m;
}

// The address is in host order, such as kPeer4, and is converted here along with the port.
mbuf *
nam4(uint32_t addr, uint16_t port)
{
	mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	auto *sin = reinterpret_cast<sockaddr_in *>(m->m_data);
	std::memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = htons(port);
	sin->sin_addr.s_addr = htonl(addr);
	m->m_len = sizeof(*sin);
	g_nams.push_back(m);
	return m;
}

int
req(socket *so, int r, mbuf *nam)
{
	return tcp_usrreq(so, r, nullptr, nam, nullptr, nullptr);
}

tcpcb *tcb(socket *so) { return sototcpcb(so); }

// The socket must still have its TCP block. A block with an IPv6 control block takes the port from
// there, otherwise from the IPv4 one; the result is in host order.
uint16_t
lport(socket *so)
{
	const tcpcb *tp = tcb(so);
	if (tp->t_in6pcb != nullptr)
		return ntohs(tp->t_in6pcb->in6p_lport);
	return ntohs(tp->t_inpcb->inp_lport);
}

// Bytes 8 to 39 are the two addresses of the pseudo-header, and the length counts from th, past
// any extension headers. The checksum field is summed as it stands: left zero, the result is the
// value to store; holding the right value, the sum folds to 0xffff and the result is 0.
uint16_t
check6(const std::vector<uint8_t> &pkt, int th)
{
	const uint32_t len = (uint32_t)(pkt.size() - (size_t)th);
	uint32_t s = sum_bytes(&pkt[8], 32) + (len >> 16) + (len & 0xffff) + IPPROTO_TCP;
	s += sum_bytes(&pkt[(size_t)th], len);
	return (uint16_t)~fold(s);
}

uint16_t
check4(const std::vector<uint8_t> &pkt, int th)
{
	const uint32_t len = (uint32_t)(pkt.size() - (size_t)th);
	// The IPv4 addresses sit at bytes 12 to 19. The length needs no split into halves, as an IPv4
	// datagram's fits in 16 bits.
	uint32_t s = sum_bytes(&pkt[12], 8) + len + IPPROTO_TCP;
	s += sum_bytes(&pkt[(size_t)th], len);
	return (uint16_t)~fold(s);
}

std::vector<uint8_t>
packet6(const Seg &s)
{
	in6fx::Pkt p;
	p.src = s.src;
	p.dst = s.dst;
	std::vector<uint8_t> t = tcp_bytes(s);
	// With extension headers the fixed header names the first of them; the last one in s.ext must
	// itself name TCP as its next header.
	p.nxt = s.ext.empty() ? IPPROTO_TCP : s.ext_nxt;
	p.rest = s.ext;
	// Start of the TCP header: 8 bytes of extension headers put it at 48 and the checksum at 64
	// and 65.
	const size_t th = 40 + s.ext.size();
	p.rest.insert(p.rest.end(), t.begin(), t.end());
	std::vector<uint8_t> b = in6fx::build(p);
	uint16_t sum = (uint16_t)s.sum;
	if (s.sum < 0) {
		/* On the wire a link-local address has no interface index. */
		sum = check6(b, (int)th);
	}
	b[th + 16] = (uint8_t)(sum >> 8);
	b[th + 17] = (uint8_t)sum;
	return b;
}

// The flags are set on the first mbuf before input, so a test can present a packet as if a lower
// layer had marked it. The chain belongs to ip6_input afterwards.
void
input6(const Seg &s, struct ifnet *ifp, int mflags)
{
	mbuf *m = in6fx::chain(packet6(s), ifp != nullptr ? ifp : in6fx::eth0());
	m->m_flags |= mflags;
	ip6_input(m);
}

// The IP header checksum stays zero, because the datagram goes to tcp_input() without passing
// through IPv4 input.
void
input4(const Seg &s)
{
	std::vector<uint8_t> t = tcp_bytes(s);
	std::vector<uint8_t> b(20, 0);
	b[0] = 0x45;
	const size_t len = 20 + t.size();
	b[2] = (uint8_t)(len >> 8);
	b[3] = (uint8_t)len;
	b[8] = 64;
	b[9] = IPPROTO_TCP;
	for (int i = 0; i < 4; i++) {
		b[12 + i] = (uint8_t)(s.src4 >> (24 - 8 * i));
		b[16 + i] = (uint8_t)(s.dst4 >> (24 - 8 * i));
	}
	b.insert(b.end(), t.begin(), t.end());
	const uint16_t sum = s.sum >= 0 ? (uint16_t)s.sum : check4(b, 20);
	// Offset 36 is the 20-byte IP header plus 16, the checksum's place in the TCP header.
	b[36] = (uint8_t)(sum >> 8);
	b[37] = (uint8_t)sum;
	mbuf *m = in6fx::chain(b, in6fx::eth0());
	tcp_input(m, 20, IPPROTO_TCP);
}

// IPv6 packets come first and IPv4 ones after them, each family in sending order. The fixture's
// record is left intact and only the index moves on, while the IPv4 record is emptied.
std::vector<Out>
sent()
{
	std::vector<Out> r;
	auto &outs = in6fx::outs();
	for (size_t i = g_outs_seen; i < outs.size(); i++) {
		const std::vector<uint8_t> &b = outs[i].bytes;
		/* The TCP header is behind the extension headers (a fragment header at most). */
		int th = 40, nxt = b[6];
		// A fragment header is 8 bytes and its first byte names what follows, so one of them moves
		// th from 40 to 48. The bound keeps the read inside a short packet.
		while (nxt == IPPROTO_FRAGMENT && (size_t)th + 8 <= b.size()) {
			nxt = b[th];
			th += 8;
		}
		r.push_back({b, AF_INET6, th});
	}
	g_outs_seen = outs.size();
	r.insert(r.end(), g_out4.begin(), g_out4.end());
	g_out4.clear();
	return r;
}

// Each step advances the clock, then runs the slow timer if due, then the expired callouts. With
// hz at 100 the slow timer runs on ticks 50, 100 and so on, counted from start() and not from this
// call.
void
tick(int n)
{
	for (int i = 0; i < n; i++) {
		hardclock_ticks++;
		if (hardclock_ticks % (hz / 2) == 0)
			tcp_slowtimo();
		if (callout_hardclock())
			softclock(nullptr);
	}
}

// Copies the data without taking it from the buffer, so a second call returns the same bytes
// again.
std::string
received(socket *so)
{
	std::string r;
	for (struct mbuf *m = so->so_rcv.sb_mb; m != nullptr; m = m->m_next)
		r.append(m->m_data, (size_t)m->m_len);
	return r;
}

void
write(socket *so, const std::vector<uint8_t> &d)
{
	struct mbuf *m = in6fx::chain(d, nullptr);
	// Data handed to a send request is a plain chain, so the packet header mark that the fixture's
	// chain carries is removed.
	m->m_flags &= ~M_PKTHDR;
	EXPECT_EQ(tcp_usrreq(so, REQ_SEND, m, nullptr, nullptr, nullptr), 0);
}

std::vector<std::string> &logged() { return g_log; }
// Returned by reference so that the stub above can count and start() can reset it; a test may also
// zero it midway.
int &nud_hints() { static int n; return n; }
std::vector<int> &mtudisc() { static std::vector<int> v; return v; }

} // namespace t6w

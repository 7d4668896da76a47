// Tunnel input and tunnel requests. Byte 0 picks the kind (bits 0-1): an outer IPv4 or
// IPv6 packet (protocol 4 or 41 by bit 2) from the rest of the input through the
// dispatcher's input rows, split by byte 1, with three tunnels (gif0 10.0.0.1 <- 10.0.0.9,
// gif1 10.0.0.1 <- 10.0.0.10, gif2 2001:db8::1 <- 2001:db8::2) and two scoring function
// entries registered; or a 64-, 120- or 280-byte tunnel request (by byte 1) of the rest of
// the input to gif3 through gif_ioctl; or an inner packet queued on gif0 or gif2 and
// encapsulated. After each input the buffers are all back and every unit is wholly
// configured or wholly unconfigured.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_gif.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_encap.h"
#include "netinet/ip_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

using namespace vx;

namespace {
/* Soft interrupts established by the units; run after each input. */
std::vector<struct soft_intrhand *> g_sih;
// The queue starts empty with its tail pointer aimed at its own first pointer, as a tail queue
// needs: an insert writes through the tail pointer, so an all-zero head would fault. Handlers made
// by softintr_establish point here, and run_softintrs drains this queue rather than g_sih.
struct soft_intr g_softq = {{nullptr, &g_softq.softintr_q.tqh_first}, {}, IPL_SOFTNET};
int g_score[2];

void
check_outer(struct mbuf *m, size_t hdr)
{
	if ((m->m_flags & M_PKTHDR) == 0 || m->m_len < (int)hdr || m->m_pkthdr.len < (int)hdr)
		std::abort();
}
}

/* What the tunnels reach beyond the interface world. */
namespace vx {
MALLOC_DEFINE(M_NETADDR, "Export Host", "Export host address structure");
struct timeval mono_time;
TailQHead<in_ifaddr> in_ifaddrhead = {nullptr, &in_ifaddrhead.tqh_first};
ListHead<in_ifaddr> *in_ifaddrhashtbl;
u_long in_ifaddrhash;
struct ip6stat ip6stat;
// The 32 and 64 are the bit offsets of the address inside sockaddr_in and sockaddr_in6; start()
// gives rn_inithead the same offsets, and the two places must agree.
struct domain inetdomain = {AF_INET, "internet", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 32, 16, nullptr, nullptr, nullptr};
struct domain inet6domain = {AF_INET6, "internet6", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 64, 28, nullptr, nullptr, nullptr};
// Indexed by PRC_ code, so position matters: entry 5 gives EMSGSIZE, entry 20 ENOPROTOOPT, and 0
// means no error to report.
const int inet6ctlerrmap[PRC_NCMDS] = {
	0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH, EHOSTUNREACH, EHOSTUNREACH,
	ECONNREFUSED, ECONNREFUSED, EMSGSIZE, EHOSTUNREACH, 0, 0, 0, 0, 0, 0, ENOPROTOOPT,
};
// The pool's item size is ignored, so whatever the linked code takes from a pool must fit in 512
// bytes. The memory comes back zeroed.
void *pool_get(struct pool *, int) { return std::calloc(1, 512); }
void pool_put(struct pool *, void *v) { std::free(v); }
void wakeup(const volatile void *) {}
// Returns at once as if the timeout had run out. Since wakeup does nothing here, a real sleep
// would never end.
int
ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *)
{
	return EWOULDBLOCK;
}

void *
softintr_establish(int, void (*func)(void *), void *arg)
{
	auto *sih = static_cast<struct soft_intrhand *>(std::calloc(1, sizeof(struct soft_intrhand)));
	sih->sih_intrhead = &g_softq;
	sih->sih_fn = func;
	sih->sih_arg = arg;
	g_sih.push_back(sih);
	return sih;
}
void
softintr_disestablish(void *h)
{
	auto *sih = static_cast<struct soft_intrhand *>(h);
	// A handler still queued must be unlinked before it is freed, or run_softintrs would call
	// through freed memory.
	if (sih->sih_pending)
		tailq_remove(&g_softq.softintr_q, sih, &soft_intrhand::sih_q);
	for (auto &p : g_sih)
		if (p == sih)
			p = nullptr;
	std::free(sih);
}

// Where IPv4 encapsulation ends. The outer length, in network order, must equal the packet
// header's length and the TTL must be 30. The packet is consumed, so the buffer count balances.
int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
    struct socket *, u_long *)
{
	check_outer(m, sizeof(struct ip));
	const auto *ip = reinterpret_cast<const struct ip *>(m->m_data);
	if (ntohs(ip->ip_len) != m->m_pkthdr.len || ip->ip_ttl != 30)
		std::abort();
	m_freem(m);
	return 0;
}
int
ip6_output(struct mbuf *m, struct ip6_options *, struct route_cache6 *, int flags,
    struct ip6_moptions *, struct socket *, struct ifnet **)
{
	check_outer(m, sizeof(struct ip6_hdr));
	if (flags != IP6_OUT_MINMTU || reinterpret_cast<const struct ip6_hdr *>(m->m_data)->ip6_hlim != 30)
		std::abort();
	m_freem(m);
	return 0;
}
void
rip_input(struct mbuf *m, ...)
{
	check_outer(m, sizeof(struct ip));
	m_freem(m);
}
// Frees the packet and clears the caller's pointer; the IPv6 input case aborts if its pointer is
// still set afterwards.
int
rip6_input(struct mbuf **mp, int *, int)
{
	check_outer(*mp, sizeof(struct ip6_hdr));
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}
void *rip6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
void icmp6_mtudisc_update(struct icmp6_ctlparam *, int) {}
int
rip_output(struct mbuf *m, ...)
{
	m_freem(m);
	return 0;
}
int rip_ctloutput(int, struct socket *, int, int, struct mbuf **) { return 0; }
int
rip_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EOPNOTSUPP;
}
int
rip6_output(struct mbuf *m, ...)
{
	m_freem(m);
	return 0;
}
int rip6_ctloutput(int, struct socket *, int, int, struct mbuf **) { return 0; }
int
rip6_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EOPNOTSUPP;
}
// Undoes the cast made in g_fn_row6. IPv6 handlers are stored under the variadic IPv4 type and
// must be turned back to their real type before the call, as calling through the wrong type is
// undefined.
ip6_input_fn
ip6_row_input(const struct protosw *pr)
{
	return reinterpret_cast<ip6_input_fn>(reinterpret_cast<void (*)(void)>(pr->pr_input));
}
} // namespace vx

namespace {

struct ifnet g_eth;
struct in_ifaddr g_ia;
// Indexed by unit number. Units 0 to 2 get their tunnels in start(); unit 3 is left for the
// request case, and what one input does to it carries over to the next.
struct gif_softc *g_unit[4];
bool g_started;

int null_ioctl(struct ifnet *, u_long, void *) { return 0; }
int
null_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return 0;
}

// Both scores come from the input's third byte, so the fuzzer decides how these entries rank
// against the tunnels; they may be negative.
int score0(struct mbuf *, int, int, void *) { return g_score[0]; }
int score1(struct mbuf *, int, int, void *) { return g_score[1]; }
void drop_input(struct mbuf *m, ...) { m_freem(m); }
int
drop_input6(struct mbuf **mp, int *, int)
{
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}
const struct protosw g_fn_row = {SOCK_RAW, nullptr, 0, 0, drop_input, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};
const struct protosw g_fn_row6 = {SOCK_RAW, nullptr, 0, 0,
    reinterpret_cast<void (*)(struct mbuf *, ...)>(reinterpret_cast<void (*)(void)>(drop_input6)),
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Takes the address in host order: 0x0a000009 is 10.0.0.9.
struct sockaddr_in
sin(uint32_t a)
{
	struct sockaddr_in s = {};
	s.sin_len = sizeof(s);
	s.sin_family = AF_INET;
	s.sin_addr.s_addr = htonl(a);
	return s;
}
struct sockaddr_in6
sin6(uint16_t last)
{
	struct sockaddr_in6 s = {};
	s.sin6_len = sizeof(s);
	s.sin6_family = AF_INET6;
	s.sin6_addr.s6_addr[0] = 0x20;
	s.sin6_addr.s6_addr[1] = 0x01;
	s.sin6_addr.s6_addr[2] = 0x0d;
	s.sin6_addr.s6_addr[3] = 0xb8;
	s.sin6_addr.s6_addr[15] = (uint8_t)last;
	return s;
}

// Runs once, and the order matters: the routing tables must exist before rtinit and rtrequest add
// to them, and encap_init comes before the tunnels and function entries are registered. Any
// failure aborts, since later inputs rely on the whole setup.
void
start()
{
	netfuzz::reset_interfaces();
	std::strcpy(g_eth.if_fullname, "te0");
	g_eth.if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_BROADCAST;
	g_eth.if_op_ioctl = null_ioctl;
	g_eth.if_op_output = null_output;
	if_attach(&g_eth);
	rn_init();
	if (rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET]), 32) != 1 ||
	    rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET6]), 64) != 1)
		std::abort();
	in_ifaddrhash = IN_HASHSIZE - 1;
	in_ifaddrhashtbl = static_cast<ListHead<in_ifaddr> *>(
	    std::calloc(IN_HASHSIZE, sizeof(ListHead<in_ifaddr>)));
	g_ia.ia_addr = sin(0x0a000001);
	// The length of 8 covers the length, family, port and address fields and stops there, leaving
	// the zero padding out of the mask.
	g_ia.ia_maskaddr = {8, AF_INET, 0, {htonl(0xffffff00u)}, {}};
	g_ia.ia_bcastaddr = sin(0x0a0000ff);
	g_ia.ia_ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(&g_ia.ia_addr);
	g_ia.ia_ifa.ifa_mask = reinterpret_cast<struct sockaddr *>(&g_ia.ia_maskaddr);
	g_ia.ia_ifa.ifa_peer_addr = reinterpret_cast<struct sockaddr *>(&g_ia.ia_bcastaddr);
	g_ia.ia_ifa.ifa_ifp = &g_eth;
	// The address is static storage, so the count begins with one reference of its own; balanced
	// takes and releases then never bring it to zero.
	g_ia.ia_ifa.ifa_refcnt = 1;
	tailq_insert_tail(&g_eth.if_addr_list, &g_ia.ia_ifa, &ifaddr::ifa_list_link);
	tailq_insert_tail(&in_ifaddrhead, &g_ia, &in_ifaddr::ia_link);
	if (rtinit(&g_ia.ia_ifa, RTM_REQ_ADD, ROUTE_UP) != 0)
		std::abort();
	// te0 has no IPv6 address here, so the route to gif2's peer names te0's IPv4 address as its
	// gateway.
	struct sockaddr_in6 r6 = sin6(2);
	struct sockaddr_in gw = sin(0x0a000001);
	if (rtrequest(RTM_REQ_ADD, reinterpret_cast<struct sockaddr *>(&r6),
	    reinterpret_cast<struct sockaddr *>(&gw), nullptr, ROUTE_HOST | ROUTE_STATIC, nullptr) != 0)
		std::abort();

	encap_init();
	gifattach(4);
	for (int i = 0; i < 4; i++) {
		char name[8] = "gif0";
		name[3] = (char)('0' + i);
		if (if_clone_create(name) != 0)
			std::abort();
		g_unit[i] = static_cast<struct gif_softc *>(ifunit(name)->if_driver_softc);
		g_unit[i]->interface.if_status_flags |= IFFL_UP;
	}
	struct sockaddr_in a = sin(0x0a000001), b = sin(0x0a000009), c = sin(0x0a00000a);
	struct sockaddr_in6 a6 = sin6(1), b6 = sin6(2);
	if (gif_set_tunnel(&g_unit[0]->interface, reinterpret_cast<struct sockaddr *>(&a),
	    reinterpret_cast<struct sockaddr *>(&b)) != 0 ||
	    gif_set_tunnel(&g_unit[1]->interface, reinterpret_cast<struct sockaddr *>(&a),
	    reinterpret_cast<struct sockaddr *>(&c)) != 0 ||
	    gif_set_tunnel(&g_unit[2]->interface, reinterpret_cast<struct sockaddr *>(&a6),
	    reinterpret_cast<struct sockaddr *>(&b6)) != 0)
		std::abort();
	if (encap_attach_func(AF_INET, -1, score0, &g_fn_row, nullptr) == nullptr ||
	    encap_attach_func(AF_INET6, 41, score1, &g_fn_row6, nullptr) == nullptr)
		std::abort();
}

// Unlinks the handler and clears its pending mark before calling it, so the handler may schedule
// itself again or be disestablished; nothing touches it after the call. The head is read afresh
// each time, so work queued by a handler runs too.
void
run_softintrs()
{
	for (struct soft_intrhand *sih; (sih = tailq_first(&g_softq.softintr_q)) != nullptr;) {
		tailq_remove(&g_softq.softintr_q, sih, &soft_intrhand::sih_q);
		sih->sih_pending = 0;
		sih->sih_fn(sih->sih_arg);
	}
}

// A unit with any part set must have them all: both outer addresses, exactly one of the two encap
// entries, the soft interrupt and the running flag. A source address left behind by a refused
// request, for example, makes any true and all false, and aborts.
void
check_units()
{
	for (struct gif_softc *sc : g_unit) {
		const bool running = (sc->interface.if_status_flags & IFFL_RUNNING) != 0;
		const bool any = sc->outer_src != nullptr || sc->outer_dst != nullptr ||
		    sc->encap4 != nullptr || sc->encap6 != nullptr || sc->soft_intr != nullptr ||
		    running;
		const bool all = sc->outer_src != nullptr && sc->outer_dst != nullptr &&
		    (sc->encap4 != nullptr) != (sc->encap6 != nullptr) && sc->soft_intr != nullptr &&
		    running;
		if (any && !all)
			std::abort();
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3 || size > 2000)
		return 0;
	if (!g_started) {
		start();
		g_started = true;
	}
	// Taken after start(), so buffers held by the setup do not count against this input.
	const long before = netfuzz::buffers_out();
	const uint8_t ctl = data[0], arg = data[1];
	g_score[0] = (int8_t)data[2];
	// Flipping bit 6 keeps the two scores 64 apart: a byte of 0x05 gives 5 and 69, and 0xc0 gives
	// -64 and -128.
	g_score[1] = (int8_t)(data[2] ^ 0x40);
	data += 3;
	size -= 3;
	const int proto = (ctl & 4) ? IPPROTO_IPV6 : IPPROTO_IPV4;
	switch (ctl & 3) {
	case 0: {
		if (size < sizeof(struct ip))
			break;
		struct mbuf *m = netfuzz::chain(data, size, arg, (ctl & 8) ? &g_eth : nullptr);
		encap4_input(m, (int)sizeof(struct ip), proto);
		break;
	}
	case 1: {
		if (size < sizeof(struct ip6_hdr))
			break;
		struct mbuf *m = netfuzz::chain(data, size, arg, (ctl & 8) ? &g_eth : nullptr);
		int off = (int)sizeof(struct ip6_hdr);
		(void)encap6_input(&m, &off, proto);
		if (m != nullptr)
			std::abort();
		break;
	}
	case 2: {
		static const size_t sizes[3] = {64, 120, 280};
		static const u_long sets[3] = {IFIOC_SET_TUNNEL, IFIOC_SET_TUNNEL6, IFIOC_SET_TUNNEL_L};
		static const u_long gets[] = {IFIOC_GET_TUNNEL_SRC, IFIOC_GET_TUNNEL_DST,
		    SIOCGIFPSRCADDR_IN6, SIOCGIFPDSTADDR_IN6, IFIOC_GET_TUNNEL_L, IFIOC_DEL_TUNNEL,
		    IFIOC_SET_MTU};
		// The remainder picks size and request together, and the higher bits pick the follow-up.
		// With arg 22, 22 % 3 = 1 sends 120 bytes as IFIOC_SET_TUNNEL6, then (22 >> 2) % 7 = 5
		// deletes the tunnel. Short input leaves the record's tail zero. Results are ignored
		// because refusal is allowed; check_units judges the state left behind.
		const int which = arg % 3;
		uint8_t rec[288] = {};
		std::memcpy(rec, data, size < sizes[which] ? size : sizes[which]);
		(void)gif_ioctl(&g_unit[3]->interface, sets[which], rec);
		uint8_t out[288] = {};
		(void)gif_ioctl(&g_unit[3]->interface, gets[(arg >> 2) % 7], out);
		break;
	}
	case 3: {
		// Bit 3 picks the outer family and bit 4 the inner one, so all four pairings occur: ctl
		// 0x0b sends an IPv4 packet through gif2's IPv6 tunnel.
		struct gif_softc *sc = (ctl & 8) ? g_unit[2] : g_unit[0];
		struct sockaddr dst = {};
		dst.sa_len = 16;
		dst.sa_family = (ctl & 16) ? AF_INET6 : AF_INET;
		struct mbuf *m = netfuzz::chain(data, size, arg, nullptr);
		(void)gif_output(&sc->interface, m, &dst, nullptr);
		break;
	}
	}
	// The handlers run first because packets queued by gif_output are still waiting for them;
	// draining then frees what is left on the queues. Only after both can the buffer count be
	// compared with the one taken at the start.
	run_softintrs();
	netfuzz::drain_queues();
	check_units();
	if (netfuzz::buffers_out() != before)
		std::abort();
	return 0;
}

// ICMPv6 messages from the wire into icmp6_input over the real routing table, a test
// Ethernet with addresses, the neighbour cache, IPv6 output, node information and
// redirects, with two raw ICMPv6 sockets (one filtering echo requests) and a UDP control
// input that takes size reports. The first byte is a control byte: bits 0-1 the
// node-information setting (0, 1, 3, 5), bit 2 the node forwards, bit 3 the source is the
// registered router fe80::1:1 (else a neighbour), bit 4 sent to ff02::1, bit 5 the size
// reports count as validated, bits 6-7 the chain's cuts; the rest is the message (type,
// code, then anything, the quoted packet included), whose checksum the harness fixes.
// State persists; every 32 inputs the clock moves on and the timers run. After each
// input: the type's counter moved once (when the message was long enough), the buffers
// out are exactly the packets the neighbour entries hold, and every route-timer queue
// agrees with the timers on its routes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "net_fuzz_world.h"
#include "nd6_fuzz_world.h"
#include "testether.h"
#include "nd6_addrs.h"
#include "kern/callout.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/in_pcb.h"
#include "netinet6/icmp6.h"
#include "netinet6/icmp6_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

using namespace vx;
using nd6fuzz::a6;
using nd6fuzz::add;
using nd6fuzz::tlp0;

namespace {

bool g_started;
unsigned g_inputs;
bool g_validated;
const uint8_t kRouterMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x11};
struct socket g_so[2];
struct in6pcb g_pcb[2];
struct icmp6_filter g_filter[2];

} // namespace

namespace vx {
void key_sa_routechange(struct sockaddr *) {}
char hostname[MAXHOSTNAMELEN] = "host";
int hostnamelen = 4;
int
ppsratecheck(struct timeval *last, int *curpps, int maxpps)
{
	if (last->tv_sec != mono_time.tv_sec) {
		last->tv_sec = mono_time.tv_sec;
		*curpps = 0;
	}
	return maxpps < 0 || (*curpps)++ < maxpps;
}

/* Raw ICMPv6 sockets whose buffers take everything and keep nothing. */
struct pcb_table raw6cbtable;
int
sbappendaddr(struct socket_buffer *, const struct sockaddr *, struct mbuf *m0,
    struct mbuf *control)
{
	m_freem(m0);
	if (control != nullptr)
		m_freem(control);
	return 1;
}
void so_wake_readers(struct socket *) {}
void ip6_savecontrol(struct in6pcb *, struct mbuf **, struct ip6_hdr *, struct mbuf *) {}

/* UDP's control input: size reports go to path-MTU discovery. */
void *
udp6_ctlinput(int cmd, struct sockaddr *, void *param)
{
	if (cmd == PRC_MSGSIZE && param != nullptr)
		icmp6_mtudisc_update(static_cast<struct icmp6_ctlparam *>(param), g_validated);
	return nullptr;
}

} // namespace vx

namespace {

void
start()
{
	nd6fuzz::start_world();
	mono_time.tv_sec = 1000;

	/* The next-header map of the switch, as IPv6 start-up fills it. */
	const struct protosw *rows = inet6domain.dom_protosw, *raw = rows;
	for (const struct protosw *pr = rows; pr < inet6domain.dom_protoswNPROTOSW; pr++)
		if (pr->pr_protocol == IPPROTO_RAW)
			raw = pr;
	for (auto &e : ip6_protox)
		e = (uint8_t)(raw - rows);
	for (const struct protosw *pr = rows; pr < inet6domain.dom_protoswNPROTOSW; pr++)
		if (pr->pr_protocol != 0 && pr->pr_protocol != IPPROTO_RAW)
			ip6_protox[pr->pr_protocol & 0xff] = (uint8_t)(pr - rows);
	icmp6_init();

	/* The registered router: a neighbour, and the gateway of 2001:db8:7::/64. */
	const uint16_t idx = tlp0()->if_table_index;
	in6_addr router = a6({0xfe80, idx, 0, 0, 0, 0, 1, 1});
	(void)nd6_cache_lladdr(tlp0(), &router, kRouterMac, 6, ND_NEIGHBOR_SOLICIT, 0);
	struct sockaddr_in6 d, g, mk;
	const in6_addr net = a6({0x2001, 0xdb8, 7}), mask = a6({0xffff, 0xffff, 0xffff, 0xffff});
	sin6_set(&d, &net);
	sin6_set(&g, &router);
	sin6_set(&mk, &mask);
	if (rtrequest(RTM_REQ_ADD, reinterpret_cast<sockaddr *>(&d), reinterpret_cast<sockaddr *>(&g),
	    reinterpret_cast<sockaddr *>(&mk), ROUTE_GATEWAY | ROUTE_STATIC, nullptr) != 0)
		std::abort();

	tailq_init(&raw6cbtable.pt_queue);
	for (int i = 0; i < 2; i++) {
		g_pcb[i].in6p_head.ph_af = AF_INET6;
		g_pcb[i].in6p_head.ph_socket = &g_so[i];
		g_pcb[i].in6p_header.ip6_nxt = IPPROTO_ICMPV6;
		std::memset(&g_filter[i], 0xff, sizeof(g_filter[i]));
		g_pcb[i].in6p_icmp6filter = &g_filter[i];
		g_so[i].so_ctlblock = &g_pcb[i];
		tailq_insert_tail(&raw6cbtable.pt_queue, &g_pcb[i].in6p_head, &pcb_header::ph_queue);
	}
	g_filter[1].icmp6_filt[ICMP6_ECHO_REQUEST / 32] &= ~(1u << (ICMP6_ECHO_REQUEST % 32));
	g_pcb[1].in6p_flags = IN6P_PKTINFO;
	test_ether_free_sent(&nd6fuzz::te());
}

long
mbufs_of(struct mbuf *m)
{
	long n = 0;
	for (; m != nullptr; m = m->m_next)
		n += (m->m_flags & MB_EXTERNAL) ? 2 : 1;
	return n;
}

void
check_queue(struct rttimer_queue *q)
{
	unsigned long n = 0;
	for (struct rttimer *r = q->rtq_head; r != nullptr; r = r->rtt_next) {
		n++;
		if (r->rtt_queue != q || r->rtt_route == nullptr || (r->rtt_next == nullptr) != (q->rtq_tail == r))
			std::abort();
		bool on_route = false;
		for (struct rttimer *t = r->rtt_route->rt_timers; t != nullptr; t = t->rtt_rnext)
			on_route |= t == r;
		if (!on_route)
			std::abort();
	}
	if (n != q->rtq_count)
		std::abort();
}

void
check()
{
	long held = 0;
	for (struct llinfo_nd6 *ln = llinfo_nd6.ln_forw; ln != &llinfo_nd6; ln = ln->ln_forw) {
		struct rtentry *rt = ln->ln_rt;
		if (rt == nullptr || rt->rt_llinfo != ln || (rt->rt_flags & ROUTE_LLINFO) == 0 ||
		    ln->ln_forw->ln_back != ln)
			std::abort();
		held += mbufs_of(ln->ln_held);
	}
	if (netfuzz::buffers_out() != held)
		std::abort();
	check_queue(icmp6_pmtu_timeout_queue);
	check_queue(icmp6_redirect_timeout_queue);
}

/* The RFC 1071 sum of the message with its pseudo-header (addresses as on the wire). */
uint16_t
cksum(const in6_addr &s0, const in6_addr &d0, const uint8_t *p, size_t n)
{
	in6_addr s = s0, d = d0;
	in6_clearscope(&s);
	in6_clearscope(&d);
	uint32_t sum = 0;
	auto add16 = [&](const uint8_t *b, size_t len) {
		for (size_t i = 0; i + 1 < len; i += 2)
			sum += (uint32_t)(b[i] << 8 | b[i + 1]);
		if (len & 1)
			sum += (uint32_t)b[len - 1] << 8;
	};
	add16(s.s6_addr, 16);
	add16(d.s6_addr, 16);
	sum += (uint32_t)(n >> 16) + (uint32_t)(n & 0xffff) + IPPROTO_ICMPV6;
	add16(p, n);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 9000)
		return 0;
	if (!g_started) {
		start();
		g_started = true;
	}
	const uint8_t ctl = data[0];
	data++;
	size--;
	static const int kNodeinfo[4] = {0, 1, 3, 5};
	icmp6_nodeinfo = kNodeinfo[ctl & 3];
	ip6_forwarding = (ctl & 4) ? 1 : 0;
	g_validated = (ctl & 0x20) != 0;

	struct ifnet *ifp = tlp0();
	const uint16_t idx = ifp->if_table_index;
	const in6_addr peer = (ctl & 8) ? a6({0xfe80, idx, 0, 0, 0, 0, 1, 1}) :
	    a6({0xfe80, idx, 0, 0, 0x11, 0x22ff, 0xfe33, 0x4455});
	const in6_addr me = (ctl & 0x10) ? a6({0xff02, idx, 0, 0, 0, 0, 0, 1}) :
	    a6({0xfe80, idx, 0, 0, 0x0250, 0x64ff, 0xfe00, 1});

	/* The packet: IPv6 header (hop limit 255), then the message with its checksum. */
	uint8_t *pkt = static_cast<uint8_t *>(std::malloc(40 + size + 1));
	std::memset(pkt, 0, 40);
	pkt[0] = 0x60;
	pkt[4] = (uint8_t)(size >> 8);
	pkt[5] = (uint8_t)size;
	pkt[6] = IPPROTO_ICMPV6;
	pkt[7] = 255;
	std::memcpy(pkt + 8, &peer, 16);
	std::memcpy(pkt + 24, &me, 16);
	std::memcpy(pkt + 40, data, size);
	if (size >= 4) {
		pkt[42] = pkt[43] = 0;
		const uint16_t s = cksum(peer, me, pkt + 40, size);
		pkt[42] = (uint8_t)(s >> 8);
		pkt[43] = (uint8_t)s;
	}
	struct mbuf *m = netfuzz::chain(pkt, 40 + size, (uint8_t)(ctl >> 6), ifp);
	std::free(pkt);
	/* IPv6 input hands the header over whole. */
	if (m->m_len < 40 && (m = m_pullup(m, 40)) == nullptr)
		return 0;

	const int type = size >= 1 ? data[0] : -1;
	const uint64_t before = type >= 0 ? icmp6stat.in_hist[type] : 0;
	const uint64_t bad_sum = icmp6stat.bad_checksum;
	int off = 40;
	(void)icmp6_input(&m, &off, IPPROTO_ICMPV6);
	if (size >= 8 && icmp6stat.bad_checksum == bad_sum &&
	    icmp6stat.in_hist[type] != before + 1)
		std::abort();

	if (++g_inputs % 32 == 0) {
		const int secs = 1 + (ctl & 0x3f) * 20;
		vx::time.tv_sec += secs;
		mono_time.tv_sec += secs;
		nd6fuzz::ticks += secs * hz;
		nd6fuzz::run_due();
		rt_timer_timer(nullptr);
	}
	test_ether_free_sent(&nd6fuzz::te());
	netfuzz::drain_queues();
	check();
	return 0;
}

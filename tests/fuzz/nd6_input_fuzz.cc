// Neighbour-discovery messages from the wire into their input routines over the real
// routing table, a test Ethernet with addresses and the neighbour cache. The first byte
// picks the message (bits 0-2: 133 to 137), the node's role (bit 3: router, else a host
// accepting advertisements), a state to put the fixed neighbour in first (bits 4-5:
// none, incomplete with a held packet, stale, reachable), an unspecified source (bit 6)
// and a multicast destination (bit 7); the rest is the message after its type byte. The
// harness wraps it in an IPv6 header (hop limit 255, link-local source, the index
// embedded as input does). State persists; every 32 inputs the clock moves on and the
// timers run. After each input: every entry and its host route point at each other, each
// prefix's reference count equals the addresses naming it, at most one default route is
// installed, and the buffers out are exactly the packets the entries hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "net_fuzz_world.h"
#include "nd6_fuzz_world.h"
#include "testether.h"
#include "nd6_addrs.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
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

} // namespace

namespace vx {

void icmp6_error(struct mbuf *m, int, int, int) { m_freem(m); }

} // namespace vx

namespace {

void
start()
{
	nd6fuzz::start_world();
	test_ether_free_sent(&nd6fuzz::te());
}

/* One tentative address under detection at a time. */
void
keep_tentative()
{
	const in6_addr t = a6({0x2001, 0xdb8, 6, 0, 0, 0, 0, 5});
	if (in6ifa_ifpwithaddr(tlp0(), &t) != nullptr)
		return;
	add(t, IN6_IFF_TENTATIVE);
	nd6_dad_start(&in6ifa_ifpwithaddr(tlp0(), &t)->ia_base, nullptr);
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
	for (struct nd_prefix *pr = list_first(&nd_prefix); pr != nullptr;
	    pr = list_next(pr, &nd_prefix::pr_link)) {
		int refs = 0;
		for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next)
			if (ia->ia_prefix == pr)
				refs++;
		if (refs != pr->pr_refs)
			std::abort();
	}
	int installed = 0;
	for (struct nd_defrouter *dr = tailq_first(&nd_defrouter); dr != nullptr;
	    dr = tailq_next(dr, &nd_defrouter::dr_link))
		installed += dr->dr_installed != 0;
	if (installed > 1)
		std::abort();
	if (netfuzz::buffers_out() != held)
		std::abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 1500)
		return 0;
	if (!g_started) {
		start();
		g_started = true;
	}
	const uint8_t ctl = data[0];
	data++;
	size--;
	const uint8_t type = (uint8_t)(133 + (ctl & 7) % 5);
	const bool router = (ctl & 8) != 0;
	ip6_forwarding = router ? 1 : 0;
	ip6_accept_rtadv = router ? 0 : 1;
	keep_tentative();

	struct ifnet *ifp = tlp0();
	const uint16_t idx = ifp->if_table_index;
	const in6_addr peer = a6({0xfe80, idx, 0, 0, 0x11, 0x22ff, 0xfe33, 0x4455});
	const in6_addr me = a6({0xfe80, idx, 0, 0, 0x0250, 0x64ff, 0xfe00, 1});
	switch ((ctl >> 4) & 3) {
	case 1: {
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		struct ip6_hdr *h = reinterpret_cast<struct ip6_hdr *>(m->m_data);
		std::memset(h, 0, sizeof(*h));
		h->ip6_flow = htonl(0x60000000);
		h->ip6_nxt = IPPROTO_NONE;
		h->ip6_hlim = 64;
		h->ip6_src = me;
		h->ip6_dst = peer;
		m->m_len = m->m_pkthdr.len = sizeof(*h);
		struct route_cache6 ro{};
		(void)ip6_output(m, nullptr, &ro, 0, nullptr, nullptr, nullptr);
		rtcache6_free(&ro);
		break;
	}
	case 2:
	case 3: {
		in6_addr from = peer;
		struct rtentry *rt =
		    nd6_cache_lladdr(ifp, &from, nd6fuzz::kTlp0Mac, 6, ND_NEIGHBOR_SOLICIT, 0);
		if (rt != nullptr && ((ctl >> 4) & 3) == 3)
			nd6_nud_hint(rt, nullptr, 1);
		break;
	}
	default:
		break;
	}

	/* The IPv6 header and the message with the chosen type. */
	const size_t len = size + 1;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (len + sizeof(struct ip6_hdr) > MHLEN)
		m_clget(m, M_DONTWAIT);
	auto *h = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	std::memset(h, 0, sizeof(*h));
	h->ip6_flow = htonl(0x60000000);
	h->ip6_plen = htons((uint16_t)len);
	h->ip6_nxt = IPPROTO_ICMPV6;
	h->ip6_hlim = 255;
	h->ip6_src = (ctl & 0x40) ? in6_addr{} : peer;
	h->ip6_dst = (ctl & 0x80) ? a6({0xff02, idx, 0, 0, 0, 0, 0, 1}) : me;
	uint8_t *p = reinterpret_cast<uint8_t *>(h + 1);
	p[0] = type;
	if (size != 0)
		std::memcpy(p + 1, data, size);
	m->m_len = m->m_pkthdr.len = (int)(sizeof(*h) + len);
	m->m_pkthdr.rcvif = ifp;
	const int off = sizeof(*h);
	switch (type) {
	case ND_ROUTER_SOLICIT: nd6_rs_input(m, off, (int)len); break;
	case ND_ROUTER_ADVERT: nd6_ra_input(m, off, (int)len); break;
	case ND_NEIGHBOR_SOLICIT: nd6_ns_input(m, off, (int)len); break;
	case ND_NEIGHBOR_ADVERT: nd6_na_input(m, off, (int)len); break;
	default: m_freem(m); break;	/* redirects are the ICMPv6 layer's */
	}

	if (++g_inputs % 32 == 0) {
		vx::time.tv_sec += 1 + (ctl & 0x3f) * 20;
		nd6fuzz::ticks += (1 + (ctl & 0x3f) * 20) * hz;
		nd6fuzz::run_due();
	}
	test_ether_free_sent(&nd6fuzz::te());
	netfuzz::drain_queues();
	check();
	return 0;
}

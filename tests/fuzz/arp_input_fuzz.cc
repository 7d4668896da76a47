// ARP and reverse-ARP frames from the wire into a test Ethernet (10.0.0.2/24) and a VLAN
// bound to it with tag 7 (10.7.0.2/24), with a reverse-ARP exchange in progress: any
// payload after a forced frame type, split into a chain at any points, maybe after a
// datagram left waiting for a neighbour. No frame stops the system, reads past its bytes
// or loses an mbuf; arpstat stays consistent with rcv_total; an entry appears only for the
// sender of a packet addressed to the receiving interface; a reverse answer is taken only
// on the exchange's interface, for its own link address.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "net_fuzz_world.h"
#include "testether.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/if_vlan.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/if_inarp.h"
#include "netinet/in.h"
#include "netinet/in_var.h"

using namespace vx;

/* What the routing table and ARP need beyond the interface world. */
namespace vx {
struct timeval mono_time;
TailQHead<in_ifaddr> in_ifaddrhead = {nullptr, &in_ifaddrhead.tqh_first};
ListHead<in_ifaddr> *in_ifaddrhashtbl;
u_long in_ifaddrhash;
void *pool_get(struct pool *, int) { return std::calloc(1, 512); }
void pool_put(struct pool *, void *v) { std::free(v); }
void log(int, const char *, ...) {}
void wakeup(const volatile void *) {}
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *)
{
	return EWOULDBLOCK;
}
}

namespace {

const uint8_t kMac[6] = {0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03};
struct test_ether g_te;
struct ifnet *g_vlan;
struct in_ifaddr g_ia[2];
bool g_started;

void
add_address(struct in_ifaddr *ia, struct ifnet *ifp, uint32_t a)
{
	ia->ia_addr = {sizeof(struct sockaddr_in), AF_INET, 0, {htonl(a)}, {}};
	ia->ia_maskaddr = {8, AF_INET, 0, {htonl(0xffffff00u)}, {}};
	ia->ia_bcastaddr = {sizeof(struct sockaddr_in), AF_INET, 0, {htonl(a | 0xff)}, {}};
	ia->ia_ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(&ia->ia_addr);
	ia->ia_ifa.ifa_mask = reinterpret_cast<struct sockaddr *>(&ia->ia_maskaddr);
	ia->ia_ifa.ifa_peer_addr = reinterpret_cast<struct sockaddr *>(&ia->ia_bcastaddr);
	ia->ia_ifa.ifa_ifp = ifp;
	ia->ia_ifa.ifa_refcnt = 1;	/* static: never freed */
	tailq_insert_tail(&ifp->if_addr_list, &ia->ia_ifa, &ifaddr::ifa_list_link);
	tailq_insert_tail(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
	list_insert_head(&in_ifaddrhashtbl[in_ifaddr_hashidx(ia->ia_addr.sin_addr.s_addr)], ia,
	    &in_ifaddr::ia_hash);
	arp_ifinit(ifp, &ia->ia_ifa);
	if (rtinit(&ia->ia_ifa, RTM_REQ_ADD, ROUTE_UP) != 0)
		std::abort();
}

void
start()
{
	netfuzz::reset_interfaces();
	loopattach(1);
	test_ether_attach(&g_te, "te0", kMac);
	g_te.te_ec.ec_if.if_status_flags |= IFFL_UP | IFFL_RUNNING;
	vlanattach(1);
	(void)vlan_create_unit(&vlan_cloner, 7);
	g_vlan = &list_first(&vlan_list)->vs_ec.ec_if;
	if (vlan_attach_parent(g_vlan, &g_te.te_ec.ec_if) != 0)
		std::abort();
	list_first(&vlan_list)->vs_tag = 7;
	g_vlan->if_status_flags |= IFFL_UP | IFFL_RUNNING;
	rn_init();
	if (rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET]), 32) != 1)
		std::abort();
	in_ifaddrhash = IN_HASHSIZE - 1;
	in_ifaddrhashtbl = static_cast<ListHead<in_ifaddr> *>(
	    std::calloc(IN_HASHSIZE, sizeof(ListHead<in_ifaddr>)));
	vx::time.tv_sec = 1000;
	add_address(&g_ia[0], &g_te.te_ec.ec_if, 0x0a000002);
	add_address(&g_ia[1], g_vlan, 0x0a070002);
	test_ether_free_sent(&g_te);
}

std::set<uint32_t>
entries()
{
	std::set<uint32_t> s;
	for (struct llinfo_arp *la = list_first(&llinfo_arp); la != nullptr;
	    la = list_next(la, &llinfo_arp_rec::la_list))
		s.insert(reinterpret_cast<struct sockaddr_in *>(rt_key(la->la_rt))->sin_addr.s_addr);
	return s;
}

/*
 * The counters that end a packet ARP's input took from the queue, at most one each
 * (rcv_bad_length, also counted for a hardware length the input ignores, is apart).
 */
uint64_t
outcomes(const struct arpstat &s)
{
	return s.rcv_bad_protocol + s.rcv_zero_target + s.rcv_zero_source +
	    s.rcv_no_interface + s.rcv_local_sender + s.rcv_broadcast_sender +
	    s.rcv_overwrite_static + s.rcv_overwrite_other_if + s.rcv_requests + s.rcv_replies;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4 || size > 1600)
		return 0;
	if (!g_started) {
		start();
		g_started = true;
	}
	const uint8_t ctl = data[0], cuts = data[1], dt = data[2], neigh = data[3];
	data += 4;
	size -= 4;
	const int kind = ctl & 3;		/* ARP, reverse ARP, each inside tag 7 */
	const bool tagged = kind >= 2, reverse = (kind & 1) != 0;
	struct ifnet *const te = &g_te.te_ec.ec_if;
	struct ifnet *const rcv = tagged ? g_vlan : te;
	vx::time.tv_sec += dt;

	/* Maybe a datagram waiting for a neighbour on te0 first. */
	if (ctl & 4) {
		struct sockaddr_in sin = {sizeof(sin), AF_INET, 0, {htonl(0x0a000000u | neigh)}, {}};
		struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&sin), 1);
		if (rt != nullptr) {
			rt->rt_refcnt--;
			struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
			m->m_len = m->m_pkthdr.len = 20;
			std::memset(m->m_data, 0, 20);
			(void)ether_send(te, m, reinterpret_cast<struct sockaddr *>(&sin), rt);
		}
	}
	rarp_in_progress = 1;
	rarp_interface = (ctl & 8) ? g_vlan : te;
	rarp_answered = (ctl & 16) ? 1 : 0;
	rarp_my_address.s_addr = 0;

	/* The frame: addresses from the input, the type forced, then the payload. */
	std::vector<uint8_t> f(12, 0);
	std::memcpy(f.data(), data, size < 12 ? size : 12);
	const uint16_t inner = reverse ? 0x8035 : 0x0806;
	if (tagged)
		f.insert(f.end(), {0x81, 0x00, 0x00, 0x07});
	f.push_back((uint8_t)(inner >> 8));
	f.push_back((uint8_t)inner);
	const size_t body = f.size();
	if (size > 12)
		f.insert(f.end(), data + 12, data + size);
	const uint8_t *p = f.data() + body;
	const size_t plen = f.size() - body;

	const std::set<uint32_t> before = entries();
	const struct arpstat s0 = arpstat;
	/* Drivers hand over a frame in one buffer; a split one is dropped by the length checks. */
	struct mbuf *m;
	if (ctl & 32) {
		m = netfuzz::chain(f.data(), f.size(), cuts, te);
	} else {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (f.size() > MHLEN)
			m_clget(m, M_DONTWAIT);
		std::memcpy(m->m_data, f.data(), f.size());
		m->m_len = m->m_pkthdr.len = (int)f.size();
		m->m_pkthdr.rcvif = te;
	}
	ether_receive(te, m);
	arpintr();
	const struct arpstat &s1 = arpstat;

	const uint64_t taken = s1.rcv_total - s0.rcv_total;
	if (taken > 1 || (reverse && taken != 0))
		std::abort();
	if (!reverse && (outcomes(s1) - outcomes(s0) > taken ||
	    s1.rcv_bad_length - s0.rcv_bad_length > taken))
		std::abort();
	if (s1.sent_total != s1.sent_replies + s1.sent_requests)
		std::abort();

	/* A new entry: the sender of a packet for the receiving interface's own address. */
	for (uint32_t a : entries()) {
		if (before.count(a))
			continue;
		if (plen < 8 || p[5] != 4)
			std::abort();
		const int hln = p[4];
		const bool fw = (p[0] << 8 | p[1]) == ARPHRD_IEEE1394;
		const size_t spa = 8 + (size_t)hln, tpa = spa + 4 + (fw ? 0 : (size_t)hln);
		if (tpa + 4 > plen)
			std::abort();
		uint32_t s, t;
		std::memcpy(&s, p + spa, 4);
		std::memcpy(&t, p + tpa, 4);
		const uint32_t mine = (tagged ? g_ia[1] : g_ia[0]).ia_addr.sin_addr.s_addr;
		if (s != a || t != mine)
			std::abort();
	}
	/* A reverse answer only on the exchange's interface, for its own link address. */
	if (!(ctl & 16) && rarp_answered) {
		if (!reverse || rarp_interface != rcv || plen < 8 + 2u * (p[4] + 4u) || p[4] != 6)
			std::abort();
		if (std::memcmp(p + 8 + 6 + 4, sdl_lladdr(rcv->if_sadl), 6) != 0)
			std::abort();
	}

	/* Every entry goes, with what it held; nothing may stay allocated. */
	if (!arp_lock_try(false))
		std::abort();
	for (struct llinfo_arp *la = list_first(&llinfo_arp), *next; la != nullptr; la = next) {
		next = list_next(la, &llinfo_arp_rec::la_list);
		arptfree(la);
	}
	arp_unlock();
	if (list_first(&llinfo_arp) != nullptr || arp_inuse != 0)
		std::abort();
	rarp_in_progress = 0;
	test_ether_free_sent(&g_te);
	netfuzz::drain_queues();
	if (netfuzz::buffers_out() != 0)
		std::abort();
	return 0;
}

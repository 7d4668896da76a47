// ICMP messages from the wire through icmp_input. The first byte picks the receiving
// interface (bits 0-1: Ethernet, point-to-point, none), the mask-reply and redirect
// switches (bits 2, 3), the sender (bit 4: a peer or 0.0.0.0), the destination (bit 5:
// this host or all ones) and whether the ICMP sum is kept as given (bit 6; else it is made
// good, so that inputs reach past the check); the second cuts the chain (the IP header is then made whole, as
// input leaves it); the rest is the ICMP message. No input stops the system or reads past
// its bytes; every control request sees the quoted header and the 8 bytes after it as they
// arrived, whatever the quoted header's length; every message sent is as long as its
// header says and has a good ICMP sum; no buffer is left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "net_fuzz_world.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/time.h"
#include "machine/in_cksum.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

using namespace vx;

namespace {

const uint8_t *g_msg;	/* the ICMP message as it arrived */
size_t g_msglen;
struct ifnet g_eth, g_ppp;
struct in_ifaddr g_eth_ia, g_ppp_ia;
struct sockaddr_in g_gw = {16, AF_INET, 0, {0}, {0}};
struct rtentry g_net, g_host;
struct rttimer_queue g_queue;
long g_pool_items;

int
null_ioctl(struct ifnet *, u_long, void *)
{
	return 0;
}
int
null_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return 0;
}

/* A control request reads the quoted header and the 8 bytes after it. */
void
check_quote(struct sockaddr *sa, void *v)
{
	if (v == nullptr)
		return;
	if (g_msglen < 8 + 20)
		std::abort();
	const size_t qlen = (size_t)(g_msg[8] & 0xf) * 4 + 8;
	if (8 + qlen > g_msglen || std::memcmp(v, g_msg + 8, qlen) != 0)
		std::abort();
	if (std::memcmp(&reinterpret_cast<struct sockaddr_in *>(sa)->sin_addr, g_msg + 8 + 16, 4) != 0)
		std::abort();
}
void *
udp_ctl(int, struct sockaddr *sa, void *v)
{
	check_quote(sa, v);
	return nullptr;
}
void *
tcp_ctl(int cmd, struct sockaddr *sa, void *v)
{
	check_quote(sa, v);
	if (cmd == PRC_MSGSIZE && v != nullptr)
		icmp_mtudisc(reinterpret_cast<struct icmp *>(static_cast<uint8_t *>(v) - 8),
		    reinterpret_cast<struct sockaddr_in *>(sa)->sin_addr);
	return nullptr;
}

void
add_ia(struct in_ifaddr *ia, struct ifnet *ifp, uint32_t a, uint32_t mask, uint32_t bcast)
{
	ia->ia_addr = {16, AF_INET, 0, {htonl(a)}, {0}};
	ia->ia_bcastaddr = {16, AF_INET, 0, {htonl(bcast)}, {0}};
	ia->ia_maskaddr = {8, AF_INET, 0, {htonl(mask)}, {0}};
	ia->ia_subnetmask = htonl(mask);
	ia->ia_subnet = htonl(a & mask);
	ia->ia_ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(&ia->ia_addr);
	ia->ia_ifa.ifa_peer_addr = reinterpret_cast<struct sockaddr *>(&ia->ia_bcastaddr);
	ia->ia_ifa.ifa_mask = reinterpret_cast<struct sockaddr *>(&ia->ia_maskaddr);
	ia->ia_ifa.ifa_ifp = ifp;
	ia->ia_ifa.ifa_refcnt = 1;
	tailq_insert_tail(&ifp->if_addr_list, &ia->ia_ifa, &ifaddr::ifa_list_link);
	tailq_insert_tail(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
	list_insert_head(&in_ifaddrhashtbl[in_ifaddr_hashidx(ia->ia_addr.sin_addr.s_addr)], ia,
	    &in_ifaddr::ia_hash);
}

void
setup()
{
	static bool done;
	if (done)
		return;
	done = true;
	in_ifaddrhashtbl = static_cast<ListHead<in_ifaddr> *>(
	    std::calloc(IN_HASHSIZE, sizeof(ListHead<in_ifaddr>)));
	in_multihashtbl = static_cast<ListHead<in_multi> *>(
	    std::calloc(IN_HASHSIZE, sizeof(ListHead<in_multi>)));
	for (struct ifnet *ifp : {&g_eth, &g_ppp}) {
		tailq_init(&ifp->if_addr_list);
		ifp->if_op_ioctl = null_ioctl;
		ifp->if_op_output = null_output;
		ifp->if_stats.ifs_mtu = 1500;
	}
	g_eth.if_status_flags = IFFL_UP | IFFL_BROADCAST | IFFL_RUNNING;
	g_ppp.if_status_flags = IFFL_UP | IFFL_POINTTOPOINT | IFFL_RUNNING;
	add_ia(&g_eth_ia, &g_eth, 0x0a000001, 0xffffff00, 0x0a0000ff);
	add_ia(&g_ppp_ia, &g_ppp, 0x0a090001, 0xff000000, 0x0a090002);
	g_gw.sin_addr.s_addr = htonl(0x0a0000fe);
	for (struct rtentry *rt : {&g_net, &g_host}) {
		rt->rt_gateway = reinterpret_cast<struct sockaddr *>(&g_gw);
		rt->rt_ifp = &g_eth;
		rt->rt_ifa = &g_eth_ia.ia_ifa;
	}
	g_net.rt_flags = ROUTE_UP | ROUTE_GATEWAY;
	g_host.rt_flags = ROUTE_UP | ROUTE_GATEWAY | ROUTE_HOST | ROUTE_DYNAMIC;
	ip_mtudisc_timeout_q = &g_queue;
	icmp_redirect_timer_queue = &g_queue;
	icmperrppslim = -1;
}

} // namespace

namespace vx {

/* The rows a report can reach: UDP and TCP check what they are given. */
const struct protosw inetsw[] = {
	{},
	{SOCK_DGRAM, nullptr, 17, 0, nullptr, nullptr, udp_ctl, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr},
	{SOCK_STREAM, nullptr, 6, 0, nullptr, nullptr, tcp_ctl, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr},
	{SOCK_RAW, nullptr, 255, 0, rip_input, nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr},
	{SOCK_RAW, nullptr, 1, 0, icmp_input, nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr},
};
uint8_t ip_protox[IPPROTO_MAX] = {3, 4, 3, 3, 3, 3, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1};
/* Source-routed packets are not relayed here. */
void ip_forward(struct mbuf *m, int) { m_freem(m); }

void *
pool_get(struct pool *, int)
{
	g_pool_items++;
	return std::malloc(sizeof(struct in_multi));
}
void
pool_put(struct pool *, void *v)
{
	g_pool_items--;
	std::free(v);
}

/* Raw sockets: none listens. */
void
rip_input(struct mbuf *m, ...)
{
	m_freem(m);
}

/* Every message leaves as long as its header says, with a good ICMP sum. */
int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *, int, struct ip_moptions *,
    struct socket *, u_long *)
{
	const struct ip *ip = reinterpret_cast<const struct ip *>(m->m_data);
	const int hlen = ip->ip_hl << 2;
	if (m->m_len < hlen + ICMP_MINLEN || hlen < 20 || ntohs(ip->ip_len) != m->m_pkthdr.len ||
	    ip->ip_p != IPPROTO_ICMP)
		std::abort();
	m->m_data += hlen;
	m->m_len -= hlen;
	if (in_cksum(m, m->m_pkthdr.len - hlen) != 0)
		std::abort();
	m_freem(m);
	return 0;
}

/* One network route through a gateway on the Ethernet, and the host route cloned from it. */
struct rtentry *
rtalloc1(const struct sockaddr *dst, int)
{
	const uint32_t a = ntohl(reinterpret_cast<const struct sockaddr_in *>(dst)->sin_addr.s_addr);
	struct rtentry *rt = (a >> 24) == 10 ? &g_net : (a & 1) ? &g_host : nullptr;
	if (rt != nullptr)
		rt->rt_refcnt++;
	return rt;
}
void
rtfree(struct rtentry *rt)
{
	if (--rt->rt_refcnt < 0)
		std::abort();
}
int
rtrequest(int req, struct sockaddr *, struct sockaddr *, struct sockaddr *, int,
    struct rtentry **ret)
{
	if (req == RTM_REQ_ADD && ret != nullptr) {
		g_host.rt_refcnt++;
		*ret = &g_host;
	}
	return 0;
}
void
rtredirect(struct sockaddr *, struct sockaddr *, struct sockaddr *, int, struct sockaddr *,
    struct rtentry **rtp)
{
	g_host.rt_refcnt++;
	*rtp = &g_host;
}
int rt_timer_add(struct rtentry *, void (*)(struct rtentry *, struct rttimer *),
    struct rttimer_queue *) { return 0; }
struct rttimer_queue *rt_timer_queue_create(long) { return &g_queue; }
struct sockaddr_in *
in_selectsrc(struct sockaddr_in *, struct route_cache *, int, struct ip_moptions *, int *)
{
	return &g_eth_ia.ia_addr;
}
int ppsratecheck(struct timeval *, int *, int) { return 1; }

} // namespace vx

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 2 + 1480)
		return 0;
	setup();
	const uint8_t flags = data[0], cuts = data[1];
	static uint8_t pkt[20 + 1480];
	g_msg = pkt + 20;
	g_msglen = size - 2;
	icmpmaskrepl = (flags >> 2) & 1;
	icmp_redirect_accept = (flags >> 3) & 1;
	ip_nhops = 0;

	const uint32_t src = (flags & 0x10) ? 0 : htonl(0x0a000007);
	const uint32_t dst = (flags & 0x20) ? 0xffffffffu : htonl(0x0a000001);
	std::memset(pkt, 0, 20);
	pkt[0] = 0x45;
	const uint16_t len = htons((uint16_t)(20 + g_msglen));
	std::memcpy(&pkt[2], &len, 2);
	pkt[8] = 64;
	pkt[9] = IPPROTO_ICMP;
	std::memcpy(&pkt[12], &src, 4);
	std::memcpy(&pkt[16], &dst, 4);
	std::memcpy(pkt + 20, data + 2, g_msglen);
	if ((flags & 0x40) == 0 && g_msglen >= 4) {
		pkt[22] = pkt[23] = 0;
		const uint16_t sum = (uint16_t)~in_cksum_partial(pkt + 20, (int)g_msglen, 0, 0);
		std::memcpy(&pkt[22], &sum, 2);
	}
	struct ifnet *rcvif = (flags & 3) == 0 ? &g_eth : (flags & 3) == 1 ? &g_ppp : nullptr;

	const long before = netfuzz::buffers_out();
	struct mbuf *m = netfuzz::chain(pkt, 20 + g_msglen, cuts, rcvif);
	if ((m = m_pullup(m, 20)) == nullptr)
		std::abort();
	icmp_input(m, 20, IPPROTO_ICMP);
	if (netfuzz::buffers_out() != before || g_pool_items != 0)
		std::abort();
	if (g_net.rt_refcnt != 0 || g_host.rt_refcnt != 0)
		std::abort();
	return 0;
}

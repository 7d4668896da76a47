// Packets from the wire through IPv4 input: the checks, options, the ours test, forwarding
// with its reports, reassembly, IGMP over two memberships with its timers, and delivery
// through the protocol switch, UDP's to the world's sockets (bound, broadcast with its
// destination address asked for, two sharing a group's port, connected). The first byte
// of an input picks the receiving interface, the offload flags and the knobs; the rest is
// the packet. The layer persists across inputs and the slow timeout runs every 64 of them,
// so fragments meet. No input stops the system or reads past its bytes, and after each
// input the sockets' buffers agree with their chains and, emptied, the buffers out are
// exactly what the reassembly queues hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "net_fuzz_world.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/socket.h"
#include "kern/subr.h"
#include "lib/kernel-support/libkern.h"
#include "net/radix.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/igmp_var.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"
#include "netinet/in_pcb.h"
#include "netinet/udp_var.h"

using namespace vx;

namespace {
long g_items;
unsigned g_inputs;
struct ifnet g_eth, g_eth2, g_ppp, g_lo;
struct sockaddr_in g_gw_sa, g_key_sa;
struct rtentry g_route;
int g_route_refs;
}

namespace vx {
/* The entry and membership pools over the host allocator, counted. */
void *
pool_get(struct pool *pp, int)
{
	if (pp == &inpcb_pool)
		return std::calloc(1, sizeof(struct inpcb));
	if (pp != &ipqent_pool)
		return std::malloc(sizeof(struct in_multi));
	g_items++;
	return std::malloc(sizeof(struct ipqent));
}
void
pool_put(struct pool *pp, void *v)
{
	if (pp == &ipqent_pool)
		g_items--;
	std::free(v);
}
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
/* One route for every destination: a gateway on the first Ethernet. */
struct rtentry *
rtalloc1(const struct sockaddr *, int)
{
	g_route.rt_refcnt++;
	return &g_route;
}
void
rtalloc(struct route_cache *ro)
{
	if (ro->rc_rt == nullptr)
		ro->rc_rt = rtalloc1(&ro->rc_dst, 1);
}
void
rtfree(struct rtentry *rt)
{
	if (--rt->rt_refcnt < 0)
		std::abort();
}
struct rttimer_queue *
rt_timer_queue_create(long)
{
	static struct rttimer_queue q;
	return &q;
}
int ppsratecheck(struct timeval *, int *, int) { return 1; }
uint32_t arc4random(void) { return 0x12345678; }
/* Only its address is in the domain record: the fuzzed code makes no table. */
int rn_inithead(void **, int) { std::abort(); }
void *
hashinit(u_int elements, int, struct malloc_type *, int, u_long *hashmask)
{
	u_int n = 1;
	while (n < elements)
		n <<= 1;
	auto *t = static_cast<ListHead<in_ifaddr> *>(std::calloc(n, sizeof(ListHead<in_ifaddr>)));
	*hashmask = n - 1;
	return t;
}
/* The sockets' outside ends: nothing waits, nobody is charged, none is freed. */
struct pool socket_pool;
ListHead<uidinfo> *uihashtbl;
u_long uihash;
int chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t) { *hiwat = to; return 1; }
void sofree(struct socket *) { std::abort(); }
int ltsleep(const volatile void *, int, const char *, int, volatile struct simplelock *) { std::abort(); }
void wakeup(const volatile void *) {}
void selwakeup(struct select_info *) {}
void knote(struct knote *, long) {}
void fownsignal(int, int, int, int, void *) {}
int in_control(struct socket *, u_long, void *, struct ifnet *, struct proc *) { return EOPNOTSUPP; }
void in_purgeif(struct ifnet *) {}
int
sysctl_inpcblist(const int *, u_int, void *, size_t *, const void *, size_t, const int *,
    struct lwp *, const struct sysctlnode *)
{
	return EOPNOTSUPP;
}
} // namespace vx

namespace {

int
consume(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	/* What leaves must carry a whole, good header. */
	if (m->m_len < (int)sizeof(struct ip))
		std::abort();
	m_freem(m);
	return 0;
}

/* Group filters take every group. */
int
accept_ioctl(struct ifnet *, u_long, void *)
{
	return 0;
}

void
address(struct ifnet *ifp, uint32_t addr, int prefix, uint32_t peer)
{
	auto *ia = static_cast<in_ifaddr *>(std::calloc(1, sizeof(in_ifaddr)));
	const uint32_t mask = 0xffffffffu << (32 - prefix);
	const uint32_t cmask = IN_CLASSA(addr) ? IN_CLASSA_NET : IN_CLASSB(addr) ?
	    IN_CLASSB_NET : IN_CLASSC_NET;
	ia->ia_classmask = htonl(cmask);
	ia->ia_classnet = htonl(addr & cmask);
	ia->ia_classbcast = htonl((addr & cmask) | ~cmask);
	ia->ia_subnetmask = htonl(mask);
	ia->ia_subnet = htonl(addr & mask);
	for (struct sockaddr_in *s : {&ia->ia_addr, &ia->ia_maskaddr, &ia->ia_bcastaddr}) {
		s->sin_len = sizeof(*s);
		s->sin_family = AF_INET;
	}
	ia->ia_addr.sin_addr.s_addr = htonl(addr);
	ia->ia_maskaddr.sin_addr.s_addr = htonl(mask);
	ia->ia_bcastaddr.sin_addr.s_addr = htonl(peer != 0 ? peer : (addr & mask) | ~mask);
	ia->ia_ifa.ifa_addr = reinterpret_cast<sockaddr *>(&ia->ia_addr);
	ia->ia_ifa.ifa_mask = reinterpret_cast<sockaddr *>(&ia->ia_maskaddr);
	ia->ia_ifa.ifa_peer_addr = reinterpret_cast<sockaddr *>(&ia->ia_bcastaddr);
	ia->ia_ifa.ifa_ifp = ifp;
	tailq_insert_tail(&ifp->if_addr_list, &ia->ia_ifa, &ifaddr::ifa_list_link);
	tailq_insert_tail(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
	list_insert_head(&in_ifaddrhashtbl[in_ifaddr_hashidx(ia->ia_addr.sin_addr.s_addr)], ia,
	    &in_ifaddr::ia_hash);
}

void
interface(struct ifnet &ifp, uint16_t flags, uint64_t mtu, uint16_t index)
{
	ifp.if_status_flags = flags | IFFL_UP | IFFL_RUNNING;
	ifp.if_stats.ifs_mtu = mtu;
	ifp.if_op_output = consume;
	ifp.if_table_index = index;
	ifp.if_sendq.ifq_limit = 50;
	tailq_init(&ifp.if_addr_list);
}

void sockets();

void
start()
{
	max_linkhdr = 16;
	ip_init();
	interface(g_eth, IFFL_BROADCAST | IFFL_MULTICAST, 1500, 1);
	interface(g_eth2, IFFL_BROADCAST, 576, 2);
	interface(g_ppp, IFFL_POINTTOPOINT, 1500, 3);
	interface(g_lo, IFFL_LOOPBACK | IFFL_MULTICAST, 33000, 4);
	g_eth.if_csum_rx = M_CSUM_IPv4;
	address(&g_eth, 0x0a000002, 24, 0);
	address(&g_eth2, 0x0a010002, 24, 0);
	address(&g_ppp, 0x0a020001, 32, 0x0a020002);
	address(&g_lo, 0x7f000001, 8, 0);
	g_key_sa.sin_len = g_gw_sa.sin_len = sizeof(struct sockaddr_in);
	g_key_sa.sin_family = g_gw_sa.sin_family = AF_INET;
	g_gw_sa.sin_addr.s_addr = htonl(0x0a000001);
	g_route.rt_nodes[0].rn_u.rn_leaf.rn_key = reinterpret_cast<const char *>(&g_key_sa);
	g_route.rt_flags = ROUTE_UP | ROUTE_GATEWAY;
	g_route.rt_gateway = reinterpret_cast<sockaddr *>(&g_gw_sa);
	g_route.rt_ifp = &g_eth;
	g_route.rt_ifa = &tailq_first(&in_ifaddrhead)->ia_ifa;
	g_route.rt_refcnt = 1;	/* the table's own */
	/* Memberships for IGMP's queries and reports to act on, one of them local. */
	g_eth.if_op_ioctl = accept_ioctl;
	for (uint32_t group : {0xef010101u, 0xe0000005u}) {
		struct in_addr a = {htonl(group)};
		if (in_addmulti(&a, &g_eth) == nullptr)
			std::abort();
	}
	sockets();
	/* The table's own and the connected socket's cached one. */
	g_route_refs = g_route.rt_refcnt;
	if (g_route_refs != 2)
		std::abort();
}

/* The UDP sockets datagrams are delivered to, their receive buffers kept small. */
struct socket g_socks[5];
const int kRecvSpace = 4096;

struct mbuf *
sin_mbuf(uint32_t addr, uint16_t port)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	auto *sin = reinterpret_cast<sockaddr_in *>(m->m_data);
	std::memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = htons(port);
	sin->sin_addr.s_addr = htonl(addr);
	m->m_len = sizeof(*sin);
	return m;
}

void
setopt(struct socket *so, int level, int name, const void *v, int len)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	std::memcpy(m->m_data, v, (size_t)len);
	m->m_len = len;
	if (ip_ctloutput(PRCO_SETOPT, so, level, name, &m) != 0)
		std::abort();
}

void
udp_socket(struct socket *so, uint16_t port, uint32_t peer = 0, uint16_t peer_port = 0)
{
	so->so_protosw = pffindproto(AF_INET, IPPROTO_UDP, SOCK_DGRAM);
	so->so_socktype = SOCK_DGRAM;
	so->so_owneruid = SO_OWNER_NONE;
	if (so->so_protosw == nullptr ||
	    udp_usrreq(so, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr) != 0)
		std::abort();
	(void)sbreserve(&so->so_rcv, kRecvSpace, so);
	const int on = 1;
	/* The group's two share its address and port. */
	if (port == 7010)
		so->so_opts |= SO_REUSEADDR;
	struct mbuf *nam = sin_mbuf(port == 7010 ? 0xef010101u : 0, port);
	if (udp_usrreq(so, REQ_BIND, nullptr, nam, nullptr, nullptr) != 0)
		std::abort();
	m_free(nam);
	if (peer != 0) {
		nam = sin_mbuf(peer, peer_port);
		if (udp_usrreq(so, REQ_CONNECT, nullptr, nam, nullptr, nullptr) != 0)
			std::abort();
		m_free(nam);
	}
	if (port == 7008)
		setopt(so, IPPROTO_IP, IP_RECVDSTADDR, &on, sizeof(on));
	if (port == 7010) {
		const struct ip_mreq mr = {{htonl(0xef010101u)}, {htonl(0x0a000002)}};
		setopt(so, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr));
	}
}

void
sockets()
{
	udp_init();
	udp_socket(&g_socks[0], 7007);
	udp_socket(&g_socks[1], 7008);
	udp_socket(&g_socks[2], 7010);
	udp_socket(&g_socks[3], 7010);
	udp_socket(&g_socks[4], 7011, 0x0a000009, 5000);
}

/* Each receive buffer's counts match its chains; then it is emptied. */
void
check_and_drain_sockets()
{
	for (struct socket &so : g_socks) {
		struct socket_buffer *sb = &so.so_rcv;
		u_long cc = 0;
		for (struct mbuf *rec = sb->sb_mb; rec != nullptr; rec = rec->m_nextpkt)
			for (struct mbuf *m = rec; m != nullptr; m = m->m_next)
				cc += (u_long)m->m_len;	/* the sender's address and controls too */
		if (cc != sb->sb_cc || sb->sb_cc > sb->sb_himark)
			std::abort();
		sbflush(sb);
	}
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
check_held()
{
	long bufs = 0, entries = 0;
	for (auto &b : ipq)
		for (struct ipq *fp = list_first(&b); fp != nullptr; fp = list_next(fp, &ipq::ipq_hash))
			for (struct ipqent *q = tailq_first(&fp->ipq_fragq); q != nullptr;
			    q = tailq_next(q, &ipqent::ipqe_link)) {
				bufs += mbufs_of(q->ipqe_m);
				entries++;
			}
	if (entries != ip_nfrags || entries != g_items || bufs != netfuzz::buffers_out() ||
	    ipq_locked || g_route.rt_refcnt != g_route_refs + (ipforward_rt.rc_rt != nullptr))
		std::abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 9100)
		return 0;
	if (g_inputs == 0)
		start();
	const uint8_t ctl = data[0];
	data++;
	size--;

	struct ifnet *const ifs[4] = {&g_eth, &g_eth2, &g_ppp, &g_lo};
	static const int csum[4] = {0, M_CSUM_IPv4, M_CSUM_IPv4 | M_CSUM_IPv4_BAD,
	    M_CSUM_IPv4_BAD};
	ipforwarding = (ctl >> 4) & 1;
	ip_checkinterface = (ctl >> 5) & 1;
	ip_allowsrcrt = ip_forwsrcrt = (ctl >> 6) & 1;
	struct mbuf *m = netfuzz::chain(data, size, (uint8_t)(ctl & 0x80 ? 0xff : 0),
	    ifs[ctl & 3]);
	m->m_pkthdr.csum_flags = csum[(ctl >> 2) & 3];
	ip_input(m);

	if (++g_inputs % 64 == 0)
		ip_slowtimo();
	/* IGMP's timers: delayed reports go out, version-1 queriers age. */
	if (g_inputs % 4 == 0)
		igmp_fasttimo();
	if (g_inputs % 16 == 0)
		igmp_slowtimo();
	check_and_drain_sockets();
	check_held();
	return 0;
}

// Packets from the wire through IPv6 input: the checks, hop-by-hop and destination options,
// routing headers, the ours test, forwarding with its reports, reassembly and delivery
// along the header chain to live UDP and raw IPv6 sockets (every control message asked
// for). The first byte of an input picks the receiving interface (bits
// 0-1), the link-level marks (bits 2-3), forwarding (bit 4), the header nesting limit
// (bit 5: 0, no limit), the looped mark (bit 6) and small pieces (bit 7); the rest is the
// packet. The layer persists across inputs and the slow timeout runs every 64 of them,
// so fragments meet. A multicast routing daemon is registered (mifs on the first Ethernet
// and loopback, a register mif, PIM on, one forwarding entry) so that multicast packets
// are forwarded, held and upcalled and PIM messages reach their input; its expiry runs
// every 8 inputs. No input stops the system or reads past its bytes, and after each
// input the buffers out are exactly what the reassembly queues and the held packets hold.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "net_fuzz_world.h"
#include "sock6_fuzz_world.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_mroute.h"
#include "netinet6/in6_pcb.h"

using namespace vx;

namespace {
unsigned g_inputs;
struct ifnet g_eth, g_eth2, g_ppp, g_lo;
struct sockaddr_in6 g_gw_sa;
struct rtentry g_local_rt, g_gw_rt;
struct in6_ifaddr g_ia;
struct in6_multi g_group;
struct socket *g_socks[4];
struct socket *g_router;
struct ifnet *g_index[5];

/* 2001:db8::1 is this host's; ff02::1 is joined on the first Ethernet. */
bool
is_local(const struct in6_addr *a)
{
	static const uint8_t me[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	return std::memcmp(a, me, 16) == 0;
}

void
check_out(struct mbuf *m)
{
	/* What leaves, or is answered, holds a whole header in its first mbuf. */
	if (m == nullptr || m->m_len < (int)sizeof(struct ip6_hdr) ||
	    m->m_pkthdr.len < (int)sizeof(struct ip6_hdr))
		std::abort();
	long len = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		len += n->m_len;
	if (len != m->m_pkthdr.len)
		std::abort();
}
} // namespace

namespace vx {
const struct protosw *
pffindproto(int family, int protocol, int type)
{
	if (family != AF_INET6)
		return nullptr;
	for (const struct protosw *pr = inet6domain.dom_protosw;
	    pr < inet6domain.dom_protoswNPROTOSW; pr++)
		if (pr->pr_protocol == protocol && pr->pr_type == type)
			return pr;
	return nullptr;
}
struct rtentry *
rtalloc1(const struct sockaddr *dst, int)
{
	const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(dst);
	struct rtentry *rt = is_local(&sin6->sin6_addr) ? &g_local_rt : &g_gw_rt;
	rt->rt_refcnt++;
	return rt;
}
void
rtfree(struct rtentry *rt)
{
	if (--rt->rt_refcnt < 1)
		std::abort();
}
int rn_inithead(void **, int) { std::abort(); }
uint32_t arc4random(void) { return 0x12345678; }
void log(int, const char *, ...) {}
struct in6_ifaddr *
in6ifa_ifpwithaddr(struct ifnet *ifp, const struct in6_addr *a)
{
	return ifp == &g_lo && is_local(a) ? &g_ia : nullptr;
}
/* The address layer's per-interface data and source choice are not part of this world. */
void in6_ifstat_inc(struct ifnet *, enum in6_ifstat_counter) {}
void *in6_domifattach(struct ifnet *) { return nullptr; }
void in6_domifdetach(struct ifnet *, void *) {}
void in6_purgeif(struct ifnet *) {}
struct in6_ifaddr *in6_ifawithifp(struct ifnet *, const struct in6_addr *) { return nullptr; }
struct in6_multi *
in6_lookup_multi(const struct in6_addr *group, struct ifnet *ifp)
{
	static const uint8_t all[16] = {0xff, 0x02, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	return ifp == &g_eth && std::memcmp(group, all, 16) == 0 ? &g_group : nullptr;
}
void
icmp6_error(struct mbuf *m, int, int, int)
{
	check_out(m);
	m_freem(m);
}
int
nd6_output(struct ifnet *, struct ifnet *, struct mbuf *m, const struct sockaddr_in6 *,
    struct rtentry *)
{
	check_out(m);
	m_freem(m);
	return 0;
}
/* The rest of neighbour discovery the layer calls: no timers, the interface's MTU. */
int nd6_debug;
void nd6_init(void) {}
void nd6_timer(void *) {}
int nd6_is_addr_neighbor(const struct sockaddr_in6 *, struct ifnet *) { return 0; }
u_long nd6_linkmtu(struct ifnet *ifp) { return ifp->if_stats.ifs_mtu; }
int tcp_ctloutput(int, struct socket *, int, int, struct mbuf **) { return ENOPROTOOPT; }
int tcp_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EOPNOTSUPP;
}
void encap_init(void) {}
int ipsec_getnhist(struct mbuf *) { return 0; }
int ipsec6_in_reject(struct mbuf *, struct in6pcb *) { return 0; }
size_t ipsec6_hdrsiz(struct mbuf *, int, struct in6pcb *) { return 0; }
} // namespace vx

namespace {

int
consume(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return 0;
}

int ifioctl_ok(struct ifnet *, u_long, void *) { return 0; }

void
router_option(int name, const void *v, int len)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	m->m_len = len;
	std::memcpy(m->m_data, v, (size_t)len);
	const int error = ip6_mrouter_set(name, g_router, m);
	m_freem(m);
	if (error != 0)
		std::abort();
}

/* The daemon: mif 0 the first Ethernet, 1 loopback, 2 the register mif, PIM on, and
 * 2001:db8:5::1 -> ff0e::1 from mif 0 to mifs 1 and 2. */
void
start_router()
{
	g_index[1] = &g_eth;
	g_index[2] = &g_eth2;
	g_index[3] = &g_ppp;
	g_index[4] = &g_lo;
	ifindex2ifnet = g_index;
	if_indexlim = 5;
	g_eth.if_op_ioctl = g_lo.if_op_ioctl = ifioctl_ok;
	g_router = sock6fz::make(SOCK_RAW, IPPROTO_ICMPV6);
	const int one = 1;
	router_option(MRT6_INIT, &one, sizeof(one));
	const struct mif6ctl mifs[3] = {{0, 0, 0, 1}, {1, 0, 0, 4}, {2, MIFF_REGISTER, 0, 1}};
	for (const struct mif6ctl &c : mifs)
		router_option(MRT6_ADD_MIF, &c, sizeof(c));
	router_option(MRT6_PIM, &one, sizeof(one));
	struct mf6cctl mfc = {};
	static const uint8_t origin[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const uint8_t group[16] = {0xff, 0x0e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	struct in6_addr o, g;
	std::memcpy(&o, origin, 16);
	std::memcpy(&g, group, 16);
	sin6_set(&mfc.mf6cc_origin, &o);
	sin6_set(&mfc.mf6cc_mcastgrp, &g);
	mfc.mf6cc_ifset.ifs_bits[0] = 0x6;
	router_option(MRT6_ADD_MFC, &mfc, sizeof(mfc));
}


void
interface(struct ifnet &ifp, uint16_t flags, uint64_t mtu, uint16_t index, int type)
{
	ifp.if_status_flags = flags | IFFL_UP | IFFL_RUNNING;
	ifp.if_stats.ifs_mtu = mtu;
	ifp.if_stats.ifs_type = (uint8_t)type;
	ifp.if_op_output = consume;
	ifp.if_table_index = index;
	tailq_init(&ifp.if_addr_list);
}

void
start()
{
	max_linkhdr = 16;
	ip6_init();
	interface(g_eth, IFFL_BROADCAST | IFFL_MULTICAST, 1500, 1, IFT_ETHER);
	interface(g_eth2, IFFL_BROADCAST, 1280, 2, IFT_ETHER);
	interface(g_ppp, IFFL_POINTTOPOINT, 1500, 3, 23);
	interface(g_lo, IFFL_LOOPBACK | IFFL_MULTICAST, 33192, 4, IFT_LOOP);
	lo0ifp = &g_lo;
	g_ia.ia_base.ifa_ifp = &g_eth;
	g_local_rt.rt_flags = ROUTE_UP | ROUTE_HOST;
	g_local_rt.rt_ifp = &g_lo;
	g_local_rt.rt_ifa = &g_ia.ia_base;
	g_local_rt.rt_refcnt = 1;	/* the table's own */
	g_gw_sa.sin6_len = sizeof(g_gw_sa);
	g_gw_sa.sin6_family = AF_INET6;
	g_gw_sa.sin6_addr.s6_addr[0] = 0xfe;
	g_gw_sa.sin6_addr.s6_addr[1] = 0x80;
	g_gw_sa.sin6_addr.s6_addr[15] = 9;
	g_gw_rt.rt_flags = ROUTE_UP | ROUTE_GATEWAY;
	g_gw_rt.rt_gateway = reinterpret_cast<struct sockaddr *>(&g_gw_sa);
	g_gw_rt.rt_ifp = &g_eth2;
	g_gw_rt.rt_refcnt = 1;

	/* Sockets: UDP port 7 asking for everything, UDP on ff02::1, raw 253 with a checksum
	 * and raw of every protocol. */
	struct in6_addr me, all;
	static const uint8_t me_b[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const uint8_t all_b[16] = {0xff, 0x02, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	std::memcpy(&me, me_b, 16);
	std::memcpy(&all, all_b, 16);
	sin6_set(&g_ia.ia_address, &me);
	sock6fz::start(&g_ia);
	g_socks[0] = sock6fz::make(SOCK_DGRAM, IPPROTO_UDP);
	g_socks[1] = sock6fz::make(SOCK_DGRAM, IPPROTO_UDP);
	g_socks[2] = sock6fz::make(SOCK_RAW, 253);
	g_socks[3] = sock6fz::make(SOCK_RAW, 0);
	for (struct socket *so : g_socks)
		so->so_opts |= SO_REUSEADDR | SO_RCVSTAMP;
	struct in6pcb *p = sotoin6pcb(g_socks[0]);
	p->in6p_flags |= IN6P_CONTROLOPTS | IN6P_RECV_DSTADDR;
	p->in6p_lport = htons(7);
	in6_pcbstate(p, PCB_BOUND);
	p = sotoin6pcb(g_socks[1]);
	p->in6p_flags |= IN6P_PKTINFO | IN6P_DSTOPTS;
	p->in6p_laddr = all;
	p->in6p_lport = htons(7);
	in6_pcbstate(p, PCB_BOUND);
	sotoin6pcb(g_socks[2])->in6p_cksum_offset = 2;
	sotoin6pcb(g_socks[3])->in6p_flags |= IN6P_CONTROLOPTS;
	start_router();
}

/* mbufs, and their external storage once however many of them share it. */
long
mbufs_of(struct mbuf *m, std::vector<const void *> &storage)
{
	long n = 0;
	for (; m != nullptr; m = m->m_next) {
		n++;
		if ((m->m_flags & MB_EXTERNAL) == 0)
			continue;
		const void *base = m->m_extbuf.eb_base;
		if (std::find(storage.begin(), storage.end(), base) == storage.end()) {
			storage.push_back(base);
			n++;
		}
	}
	return n;
}

/* Pending entries: 1 to 5 held packets, the per-chain count exact; their buffers. */
long
check_router(std::vector<const void *> &storage)
{
	long bufs = 0;
	for (unsigned i = 0; i < MF6C_HASHSIZE; i++) {
		int pending = 0;
		for (struct mrt6_cache_entry *rt = mf6ctable[i]; rt != nullptr; rt = rt->mf6c_next) {
			int held = 0;
			for (struct mrt6_stall *st = rt->mf6c_stall; st != nullptr; st = st->m6s_next) {
				held++;
				bufs += mbufs_of(st->m6s_m, storage);
			}
			if (held > MRT6_MAX_STALLED || (held != 0) != (rt->mf6c_expire != 0))
				std::abort();
			pending += held != 0;
		}
		if (pending != n6expire[i])
			std::abort();
	}
	return bufs;
}

void
check_held()
{
	long bufs = 0, frags = 0, queues = 0;
	std::vector<const void *> storage;
	for (struct ip6q *q6 = ip6q.ip6q_next; q6 != &ip6q; q6 = q6->ip6q_next) {
		queues++;
		for (struct ip6asfrag *af = q6->ip6q_down;
		    af != reinterpret_cast<struct ip6asfrag *>(q6); af = af->ip6af_down) {
			bufs += mbufs_of(af->ip6af_m, storage);
			frags++;
		}
		if (q6->ip6q_nfrag < 0)
			std::abort();
	}
	bufs += check_router(storage);
	/* A queue's count settles when it goes; the pieces it still holds are exact. */
	if (queues != frag6_nfragpackets || frags > frag6_nfrags ||
	    bufs != netfuzz::buffers_out())
		std::abort();
	/* The tables' references, one for each of the two caches, nothing leaked. */
	if (g_gw_rt.rt_refcnt < 1 || g_local_rt.rt_refcnt < 1 ||
	    g_gw_rt.rt_refcnt + g_local_rt.rt_refcnt > 4)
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
	static const uint32_t marks[4] = {0, MB_LINK_BCAST, MB_LINK_MCAST, 0};
	ip6_forwarding = (ctl >> 4) & 1;
	ip6_hdrnestlimit = (ctl >> 5) & 1 ? 0 : 50;
	struct mbuf *m = netfuzz::chain(data, size, (uint8_t)(ctl & 0x80 ? 0xff : 0),
	    ifs[ctl & 3]);
	m->m_flags |= marks[(ctl >> 2) & 3];
	if (ctl & 0x40)
		m->m_flags |= MB_LOOPED;
	ip6_input(m);

	if (++g_inputs % 64 == 0)
		frag6_slowtimo();
	if (g_inputs % 8 == 0)
		mrt6_expire_upcalls(nullptr);
	for (struct socket *so : g_socks)
		sock6fz::drain(so);
	sock6fz::drain(g_router);
	/* Decapsulated registers and looped copies wait on the input queue. */
	netfuzz::drain_queues();
	check_held();
	return 0;
}

// Control messages and socket options from user space through the IPv6 option parsers,
// then one send. The first byte of an input picks: bit 0 the mode (0: the rest is one
// control chain, parsed by ip6_setpktoptions and then sent with a datagram; 1: the rest
// is option records for the socket's option routine, then a plain send), bit 1 the
// super-user, bits 2-3 the socket (UDP, raw 253, ICMPv6, raw of every protocol), bits 4-5
// the destination (2001:db8::2, fe80::2 scope 1, ff02::1, ::ffff:198.51.100.1) and bit 6
// IPV6_V6ONLY off. An option record is a selector byte (bits 0-1 the level: 41, 58, the
// socket level, 17; bit 7 a get), the option name, a length byte and that many bytes.
// Every pointer the parsed record holds lies inside its mbuf's storage, every packet that
// leaves is well formed, and after close no buffer and no control block is left.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "net_fuzz_world.h"
#include "sock6_fuzz_world.h"
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/cred.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

using namespace vx;

namespace {
bool g_started;
struct ifnet g_eth, g_lo;
struct rtentry g_rt;
struct in6_ifaddr g_ia;
struct lwp g_lwp;
struct proc g_proc;
struct ucred g_cred;
struct pcred g_pcred;

void
check_out(struct mbuf *m)
{
	long len = 0;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		len += n->m_len;
	if (m->m_len < (int)sizeof(struct ip6_hdr) || len != m->m_pkthdr.len)
		std::abort();
	const auto *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
	const long plen = ntohs(ip6->ip6_plen);
	if ((ip6->ip6_flow & htonl(0xf0000000u)) != htonl(0x60000000u) ||
	    (plen != 0 && plen != len - (long)sizeof(struct ip6_hdr)))
		std::abort();
	/* Every extension header lies inside the packet. */
	if (ip6_lasthdr(m, 0, IPPROTO_IPV6, nullptr) > len)
		std::abort();
}

int
consume(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	check_out(m);
	m_freem(m);
	return 0;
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
	if (dst->sa_family != AF_INET6)
		return nullptr;
	g_rt.rt_refcnt++;
	return &g_rt;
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
struct in6_ifaddr *in6ifa_ifpwithaddr(struct ifnet *, const struct in6_addr *) { return nullptr; }
struct in6_multi *in6_lookup_multi(const struct in6_addr *, struct ifnet *) { return nullptr; }
void
icmp6_error(struct mbuf *m, int, int, int)
{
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
	interface(g_lo, IFFL_LOOPBACK | IFFL_MULTICAST, 33192, 2, IFT_LOOP);
	lo0ifp = &g_lo;
	static struct ifnet *index[3] = {nullptr, &g_eth, &g_lo};
	ifindex2ifnet = index;
	if_indexlim = 3;
	static const uint8_t me[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	struct in6_addr a;
	std::memcpy(&a, me, 16);
	sin6_set(&g_ia.ia_address, &a);
	g_ia.ia_base.ifa_addr = reinterpret_cast<struct sockaddr *>(&g_ia.ia_address);
	g_ia.ia_base.ifa_ifp = &g_eth;
	g_rt.rt_flags = ROUTE_UP;
	g_rt.rt_ifp = &g_eth;
	g_rt.rt_ifa = &g_ia.ia_base;
	g_rt.rt_refcnt = 1;	/* the table's own */
	g_pcred.pc_ucred = &g_cred;
	g_proc.p_cred = &g_pcred;
	sock6fz::start(&g_ia);
}

/* The parsed record points into the storage of the mbuf it was parsed from. */
void
check_inside(const struct ip6_options &opt, struct mbuf *m)
{
	const uint8_t *lo = reinterpret_cast<const uint8_t *>(m_area(m));
	const uint8_t *hi = lo + m_area_size(m);
	auto inside = [&](const void *p, size_t len) {
		if (p == nullptr)
			return;
		const auto *b = static_cast<const uint8_t *>(p);
		if (b < lo || b > hi || len > (size_t)(hi - b))
			std::abort();
	};
	inside(opt.ip6po_pktinfo, sizeof(struct ip6_pktinfo));
	if (opt.ip6po_nexthop != nullptr)
		inside(opt.ip6po_nexthop, opt.ip6po_nexthop->sa_len);
	for (const struct ip6_ext *e : {opt.ip6po_hbh, opt.ip6po_dest1, opt.ip6po_dest2})
		if (e != nullptr)
			inside(e, (size_t)(e->ip6e_len + 1) * 8);
	if (opt.ip6po_rthdr != nullptr)
		inside(opt.ip6po_rthdr, (size_t)(opt.ip6po_rthdr->ip6r_len + 1) * 8);
	if (opt.ip6po_hlim < -1 || opt.ip6po_hlim > 255)
		std::abort();
}

struct mbuf *
control_of(const uint8_t *data, size_t size)
{
	struct mbuf *m = m_get(M_DONTWAIT, MT_CONTROL);
	if (size > (size_t)MLEN)
		m_clget(m, M_DONTWAIT);
	std::memcpy(m->m_data, data, size);
	m->m_len = (int)size;
	return m;
}

struct mbuf *
name_of(int which)
{
	static const uint8_t dsts[4][16] = {
		{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
		{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
		{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
		{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 198, 51, 100, 1},
	};
	struct mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(m->m_data);
	struct in6_addr a;
	std::memcpy(&a, dsts[which], 16);
	sin6_set(sin6, &a);
	sin6->sin6_port = htons(7);
	sin6->sin6_scope_id = which == 1 ? 1 : 0;
	m->m_len = sizeof(*sin6);
	return m;
}

void
send_one(struct socket *so, int dst, struct mbuf *control, bool priv)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 8;
	std::memset(m->m_data, 0x80, 8);
	struct mbuf *nam = name_of(dst);
	(void)(*so->so_protosw->pr_usrreq)(so, REQ_SEND, m, nam, control, priv ? &g_proc : nullptr);
	m_freem(nam);
}

void
options(struct socket *so, const uint8_t *data, size_t size)
{
	static const int levels[4] = {IPPROTO_IPV6, IPPROTO_ICMPV6, SOL_SOCKET, IPPROTO_UDP};
	while (size >= 3) {
		const uint8_t sel = data[0], name = data[1];
		size_t len = data[2];
		data += 3;
		size -= 3;
		if (len > size)
			len = size;
		struct mbuf *m = nullptr;
		if (sel & 0x80) {
			(void)(*so->so_protosw->pr_ctloutput)(PRCO_GETOPT, so, levels[sel & 3], name, &m);
			if (m != nullptr)
				m_freem(m);
		} else {
			m = m_get(M_DONTWAIT, MT_SOOPTS);
			if (len > (size_t)MLEN)
				m_clget(m, M_DONTWAIT);
			std::memcpy(m->m_data, data, len);
			m->m_len = (int)len;
			(void)(*so->so_protosw->pr_ctloutput)(PRCO_SETOPT, so, levels[sel & 3], name, &m);
			if (m != nullptr)
				std::abort();	/* a set always consumes its value */
		}
		data += len;
		size -= len;
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > (size_t)MCLBYTES)
		return 0;
	if (!g_started) {
		g_started = true;
		start();
	}
	const long bufs_before = netfuzz::buffers_out(), pcbs_before = sock6fz::pcbs();
	const uint8_t ctl = data[0];
	data++;
	size--;
	const bool priv = ctl & 2;
	ip6_v6only = (ctl & 0x40) ? 0 : 1;
	static const struct { int type, proto; } kinds[4] = {
		{SOCK_DGRAM, IPPROTO_UDP}, {SOCK_RAW, 253}, {SOCK_RAW, IPPROTO_ICMPV6}, {SOCK_RAW, 0},
	};
	const auto &k = kinds[(ctl >> 2) & 3];
	struct socket *so = sock6fz::make(k.type, k.proto);
	netfuzz::set_superuser(priv);
	g_lwp.l_proc = &g_proc;
	curlwp = priv ? &g_lwp : nullptr;
	const int dst = (ctl >> 4) & 3;

	if ((ctl & 1) == 0) {
		struct mbuf *c = control_of(data, size);
		struct ip6_options opt;
		if (ip6_setpktoptions(c, &opt, priv) == 0)
			check_inside(opt, c);
		rtcache6_free(&opt.ip6po_route);
		m_freem(c);
		send_one(so, dst, size != 0 ? control_of(data, size) : nullptr, priv);
	} else {
		options(so, data, size);
		send_one(so, dst, nullptr, priv);
	}
	netfuzz::set_superuser(true);
	sock6fz::close(so);
	curlwp = nullptr;
	if (netfuzz::buffers_out() != bufs_before || sock6fz::pcbs() != pcbs_before ||
	    g_rt.rt_refcnt != 1)
		std::abort();
	return 0;
}

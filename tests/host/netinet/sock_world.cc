// The IPv4 socket tests' world (see sock_world.h).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "machine/host.h"
#include "inet_fixture.h"
#include "sock_world.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet/igmp_var.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"
#include "netinet/udp.h"
#include "netinet/udp_var.h"

using namespace vx;

namespace {
// Packets are recorded as byte copies: record_output fills g_sent and looutput fills g_looped.
// start empties all three lists, while finish leaves g_icmp alone.
std::vector<sockw::Sent> g_sent, g_looped;
std::vector<sockw::IcmpError> g_icmp;
struct ifnet g_lo, g_bare;
struct ifnet *g_eth;
struct ifnet *g_index[4];
// The one route every lookup hands out. rtalloc1 and rtfree only move its reference count, which
// finish expects back at zero.
struct rtentry g_route;
bool g_no_routes;
// Owns the sockets. Holding them by pointer keeps each address stable while the vector grows, so
// the pointers make_udp returned stay valid until finish.
std::vector<std::unique_ptr<socket>> g_sockets;
std::vector<mbuf *> g_nams;

// Reads the address as IPv4 without looking at the family, and returns it in host order.
uint32_t
host_of(const struct sockaddr *sa)
{
	return ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
}

// Stands in for a driver's output routine. The bytes are copied before the chain is freed, and the
// sender is always told it succeeded.
int
record_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	g_sent.push_back({ifp, inetfx::bytes(m), host_of(dst), m->m_pkthdr.csum_flags});
	m_freem(m);
	return 0;
}

int
accept_ioctl(struct ifnet *, u_long, void *)
{
	return 0;
}

struct domain g_inet = {AF_INET, "internet", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 0, 0, nullptr, nullptr, nullptr};
struct protosw g_udp_row = {SOCK_DGRAM, &g_inet, IPPROTO_UDP, PRF_ATOMIC | PRF_ADDR,
    udp_input, nullptr, udp_ctlinput, udp_ctloutput, udp_usrreq, udp_init, nullptr, nullptr,
    nullptr};
} // namespace

namespace vx {
MALLOC_DEFINE(M_IFADDR, "ifaddr", "interface address");
struct ifnet **ifindex2ifnet;
int if_indexlim;

/* Every destination is on eth's link. */
struct rtentry *
rtalloc1(const struct sockaddr *, int)
{
	// No reference is taken on this path, so a failed lookup leaves nothing for rtfree to undo.
	if (g_no_routes)
		return nullptr;
	g_route.rt_refcnt++;
	return &g_route;
}
void rtfree(struct rtentry *rt) { rt->rt_refcnt--; }
struct ifaddr *
ifa_ifwithladdr(const struct sockaddr *sa)
{
	struct in_ifaddr *ia = tailq_first(&in_ifaddrhead);
	return ia != nullptr && (host_of(sa) >> 8) == (sockw::ME >> 8) ? &ia->ia_ifa : nullptr;
}
struct ifaddr *ifa_ifwithaddr(const struct sockaddr *) { return nullptr; }
int
looutput(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	g_looped.push_back({ifp, inetfx::bytes(m), host_of(dst), m->m_pkthdr.csum_flags});
	m_freem(m);
	return 0;
}
/* Buffers are charged to nobody; the socket records are the world's. */
ListHead<uidinfo> *uihashtbl;
u_long uihash;
int
chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t)
{
	*hiwat = to;
	return 1;
}
struct pool socket_pool;
/* The socket layer's part of a detach: the buffers go. */
void
sofree(struct socket *so)
{
	// Only the buffers are released here. The socket itself stays in g_sockets, so it can still be
	// read after a detach.
	sbrelease(&so->so_snd, so);
	sbrelease(&so->so_rcv, so);
}
} // namespace vx

/*
 * The other layers' ends the transports call, redirected at link time (netinet.host.cmake):
 * raw sockets take nothing, no control message, no address ioctl, nothing to purge. A test
 * that watches one defines it.
 */
extern "C" __attribute__((weak)) void
__wrap__ZN2vx9rip_inputEPNS_4mbufEz(struct mbuf *m, ...)
{
	m_freem(m);
}
extern "C" __attribute__((weak)) void
__wrap__ZN2vx14ip_savecontrolEPNS_5inpcbEPPNS_4mbufEPNS_2ipES3_(struct inpcb *, struct mbuf **,
    struct ip *, struct mbuf *)
{
}
// The linker looks for this exact name: a prefix plus the C++ mangled name, parameter types
// included. If in_control's signature changes, the name has to change with it; extern "C" stops
// the compiler mangling it again.
extern "C" int
__wrap__ZN2vx10in_controlEPNS_6socketEmPvPNS_5ifnetEPNS_4procE(struct socket *, u_long, void *,
    struct ifnet *, struct proc *)
{
	return EOPNOTSUPP;
}
extern "C" void __wrap__ZN2vx10in_purgeifEPNS_5ifnetE(struct ifnet *) {}
extern "C" void
__wrap__ZN2vx10icmp_errorEPNS_4mbufEiijPNS_5ifnetE(struct mbuf *m, int type, int code, uint32_t,
    struct ifnet *)
{
	// The packet that caused the error is consumed here, so only its type and code remain to be
	// checked.
	g_icmp.push_back({type, code});
	m_freem(m);
}

namespace sockw {

std::vector<Sent> &sent() { return g_sent; }
std::vector<Sent> &looped() { return g_looped; }
std::vector<IcmpError> &icmp_errors() { return g_icmp; }
struct ifnet *eth() { return g_eth; }
struct ifnet *lo() { return &g_lo; }
struct ifnet *bare() { return &g_bare; }
void set_no_routes(bool on) { g_no_routes = on; }

void
start()
{
	vxhost::reset();
	inetfx::start();
	// The pools and the UDP table are set up once per process and shared by later tests, which is
	// why finish checks that every inpcb went back.
	static bool once;
	if (!once) {
		pool_init(&inpcb_pool, sizeof(struct inpcb), 0, 0, 0, "inpcbpl", nullptr);
		pool_init(&igmp_rti_pool, sizeof(struct igmp_querier), 0, 0, 0, "igmppl", nullptr);
		udp_init();
		once = true;
	}
	inetfx::set_addresses({ME});
	// The list has to hold ME by now, because ia is used without a null check and the route below
	// points into it.
	struct in_ifaddr *ia = tailq_first(&in_ifaddrhead);
	ia->ia_subnet = htonl(ME & 0xffffff00u);
	ia->ia_subnetmask = htonl(0xffffff00u);
	ia->ia_classbcast = htonl(BCAST);

	/* The fixture's interface; its flags are set here once the addresses are in. */
	struct ifnet *e = g_eth = inetfx::test_ifnet();
	*e = {};
	e->if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_BROADCAST | IFFL_MULTICAST;
	e->if_stats.ifs_mtu = 1500;
	e->if_op_output = record_output;
	e->if_op_ioctl = accept_ioctl;
	e->if_sendq.ifq_limit = 50;
	// Each interface's index must equal its slot in g_index below: eth 1, lo 2, bare 3.
	e->if_table_index = 1;
	g_lo = {};
	g_lo.if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_LOOPBACK | IFFL_MULTICAST;
	g_lo.if_stats.ifs_mtu = 33000;
	// Packets sent through lo's own output routine land in sent(); only direct calls to looutput
	// land in looped().
	g_lo.if_op_output = record_output;
	g_lo.if_op_ioctl = accept_ioctl;
	g_lo.if_table_index = 2;
	g_bare = {};
	g_bare.if_status_flags = IFFL_UP | IFFL_RUNNING | IFFL_BROADCAST | IFFL_MULTICAST;
	g_bare.if_stats.ifs_mtu = 1500;
	g_bare.if_op_output = record_output;
	g_bare.if_op_ioctl = accept_ioctl;
	g_bare.if_sendq.ifq_limit = 50;
	g_bare.if_table_index = 3;
	// Slot 0 stays empty because the interfaces are numbered from 1, and if_indexlim equals the
	// array's size.
	g_index[0] = nullptr;
	g_index[1] = e;
	g_index[2] = &g_lo;
	g_index[3] = &g_bare;
	ifindex2ifnet = g_index;
	if_indexlim = 4;

	g_route = {};
	g_route.rt_flags = ROUTE_UP;
	g_route.rt_ifp = e;
	g_route.rt_ifa = &ia->ia_ifa;
	g_no_routes = false;
	g_sent.clear();
	g_looped.clear();
	// Zeroed counters let a test compare absolute values rather than differences. The settings
	// below are put back too, in case an earlier test changed them.
	std::memset(&udpstat, 0, sizeof(udpstat));
	std::memset(&igmpstat, 0, sizeof(igmpstat));
	g_icmp.clear();
	udpcksum = 1;
	udp_do_loopback_cksum = 0;
	ip_defttl = 64;
	igmp_timers_are_running = 0;
}

void
finish()
{
	// Detaching comes first, while the socket memory is still alive and before the leak checks. A
	// socket without a control block is skipped, so a test may detach one itself.
	for (auto &so : g_sockets) {
		if (so->so_ctlblock != nullptr) {
			EXPECT_EQ(udp_usrreq(so.get(), REQ_DETACH, nullptr, nullptr, nullptr, nullptr), 0);
		}
	}
	g_sockets.clear();
	for (mbuf *m : g_nams)
		m_free(m);
	g_nams.clear();
	EXPECT_EQ(inpcb_pool.pr_nout, 0u);
	EXPECT_EQ(in_multientries, 0) << "a membership outlived its socket";
	EXPECT_EQ(g_route.rt_refcnt, 0) << "a route reference kept";
	// The head is read afresh on each pass, so no entry is touched after it has gone back to the
	// pool.
	while (struct igmp_querier *rti = list_first(&igmp_queriers)) {
		list_remove(rti, &igmp_querier::iq_link);
		pool_put(&igmp_rti_pool, rti);
	}
	g_sent.clear();
	g_looped.clear();
	inetfx::set_addresses({});
}

socket *
make_udp(uint32_t uid, uint16_t opts)
{
	g_sockets.push_back(std::make_unique<socket>());
	socket *so = g_sockets.back().get();
	std::memset(so, 0, sizeof(*so));
	so->so_socktype = SOCK_DGRAM;
	so->so_protosw = &g_udp_row;
	so->so_owneruid = uid;
	// Owner and options are set before the attach, so the protocol sees them from its first call.
	so->so_opts = opts;
	EXPECT_EQ(udp_usrreq(so, REQ_ATTACH, nullptr, nullptr, nullptr, nullptr), 0);
	return so;
}

struct inpcb *pcb(socket *so) { return static_cast<struct inpcb *>(so->so_ctlblock); }

// Takes address and port in host order and stores them in network order. The mbuf is remembered in
// g_nams and freed by finish, so callers must not free it.
mbuf *
nam(uint32_t addr, uint16_t port)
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
bind(socket *so, uint32_t addr, uint16_t port)
{
	return udp_usrreq(so, REQ_BIND, nullptr, nam(addr, port), nullptr, nullptr);
}

int
connect(socket *so, uint32_t addr, uint16_t port)
{
	return udp_usrreq(so, REQ_CONNECT, nullptr, nam(addr, port), nullptr, nullptr);
}

int
send(socket *so, size_t len, uint32_t addr, uint16_t port)
{
	std::vector<uint8_t> b(len);
	// The pattern wraps at a byte: i = 0 gives 1, i = 1 gives 4, and i = 85 gives 256, stored as
	// 0.
	for (size_t i = 0; i < len; i++)
		b[i] = (uint8_t)(i * 3 + 1);
	mbuf *m = inetfx::chain(b);
	/* Data as sosend leaves it: room for the headers in front of a small first mbuf. */
	return udp_usrreq(so, REQ_SEND, m, port != 0 ? nam(addr, port) : nullptr, nullptr,
	    nullptr);
}

int
setopt(socket *so, int level, int name, const void *v, int len)
{
	mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	m->m_len = len;
	// With a length of zero v is not read and may be null, which lets a test pass an empty option.
	if (len > 0)
		std::memcpy(m->m_data, v, (size_t)len);
	return udp_ctloutput(PRCO_SETOPT, so, level, name, &m);
}

int
setint(socket *so, int level, int name, int v)
{
	return setopt(so, level, name, &v, sizeof(v));
}

std::vector<uint8_t>
getopt(socket *so, int level, int name, int *error)
{
	mbuf *m = nullptr;
	*error = udp_ctloutput(PRCO_GETOPT, so, level, name, &m);
	std::vector<uint8_t> out;
	if (*error == 0 && m != nullptr) {
		// Only the first mbuf is copied, though the whole chain is freed. On an error the result
		// is empty.
		out.assign(m->m_data, m->m_data + m->m_len);
		m_freem(m);
	}
	return out;
}

std::vector<Record>
receive(socket *so)
{
	std::vector<Record> out;
	// Records are linked by m_nextpkt and the mbufs inside one by m_next, in the order sender
	// address, control messages, data. The two inner loops share m, so data starts where the
	// controls end.
	for (mbuf *rec = so->so_rcv.sb_mb; rec != nullptr; rec = rec->m_nextpkt) {
		Record r{};
		mbuf *m = rec;
		EXPECT_EQ(m->m_type, MT_SONAME);
		const auto *sin = reinterpret_cast<const sockaddr_in *>(m->m_data);
		r.from = ntohl(sin->sin_addr.s_addr);
		r.port = ntohs(sin->sin_port);
		for (m = m->m_next; m != nullptr && m->m_type == MT_CONTROL; m = m->m_next)
			r.controls.emplace_back(m->m_data, m->m_data + m->m_len);
		for (; m != nullptr; m = m->m_next)
			r.data.insert(r.data.end(), m->m_data, m->m_data + m->m_len);
		out.push_back(r);
	}
	// Flushed only after everything is copied; a second call returns just what arrived since.
	sbflush(&so->so_rcv);
	return out;
}

std::vector<uint8_t>
default_payload()
{
	return {1, 2, 3, 4};
}

std::vector<uint8_t>
udp(const Udp &u)
{
	inetfx::Dgram d;
	d.src = u.src;
	d.dst = u.dst;
	d.proto = IPPROTO_UDP;
	// Resizing zero-fills, so the checksum field is 0 while the sum is computed, and stays 0 when
	// cksum is false. The default payload gives 8 + 4 = 12 bytes.
	d.payload.resize(8 + u.payload.size() + (size_t)u.extra);
	uint8_t *h = d.payload.data();
	inetfx::put16(h, u.sport);
	inetfx::put16(h + 2, u.dport);
	// A ulen of 0 or more is written as given, even if it is untrue. The checksum below still uses
	// the real length.
	inetfx::put16(h + 4, (uint16_t)(u.ulen >= 0 ? u.ulen : 8 + (int)u.payload.size()));
	std::copy(u.payload.begin(), u.payload.end(), h + 8);
	std::vector<uint8_t> b = inetfx::build(d);
	if (u.cksum) {
		/* Over the pseudo-header and the UDP datagram (not the extra bytes). */
		const size_t ulen = 8 + u.payload.size();
		std::vector<uint8_t> ph(12 + ulen);
		// Bytes 12 to 19 of the IP header are the two addresses. The fixed offsets here, including
		// 26 = 20 + 6 for the checksum, rely on a 20-byte header without options.
		std::copy(b.begin() + 12, b.begin() + 20, ph.begin());
		ph[9] = IPPROTO_UDP;
		inetfx::put16(&ph[10], (uint16_t)ulen);
		std::copy(b.begin() + 20, b.begin() + 20 + (long)ulen, ph.begin() + 12);
		uint16_t s = inetfx::cksum(ph.data(), ph.size());
		// In UDP a zero checksum means none was computed, so a computed zero is sent as 0xffff.
		inetfx::put16(&b[26], s == 0 ? 0xffff : s);
	}
	return b;
}

bool
udp_sum_ok(const std::vector<uint8_t> &b)
{
	// The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
	const size_t hl = (b[0] & 0xfu) * 4u;
	if (inetfx::get16(&b[hl + 6]) == 0)
		return true;
	// The length comes from the datagram's own field, so trailing bytes are left out; b must hold
	// at least hl + ulen bytes.
	const size_t ulen = inetfx::get16(&b[hl + 4]);
	std::vector<uint8_t> ph(12 + ulen);
	std::copy(b.begin() + 12, b.begin() + 20, ph.begin());
	ph[9] = IPPROTO_UDP;
	inetfx::put16(&ph[10], (uint16_t)ulen);
	std::copy(b.begin() + (long)hl, b.begin() + (long)(hl + ulen), ph.begin() + 12);
	// The stored checksum is part of the summed bytes, so an intact datagram comes out as 0.
	return inetfx::cksum(ph.data(), ph.size()) == 0;
}

void
input(const std::vector<uint8_t> &b, struct ifnet *ifp, int mflags)
{
	mbuf *m = inetfx::chain(b, {(int)((b[0] & 0xfu) * 4u)});
	m->m_pkthdr.rcvif = ifp != nullptr ? ifp : eth();
	// Added to the flags the chain already has, rather than replacing them.
	m->m_flags |= mflags;
	udp_input(m, (int)((b[0] & 0xfu) * 4u), IPPROTO_UDP);
}

} // namespace sockw

// IPv4 input and forwarding over a broadcast Ethernet pair, a point-to-point link and the
// loopback, with hand-made routes: the protocol switch and its map, what each malformed or
// foreign packet costs (the counter that moves and its fate), the ours test, delivery,
// the input queue, received control messages, forwarding with its reports to the source,
// and the net.inet.ip and net.inet.icmp nodes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine/host.h"
#include "../kern/mbuf_world.h"
#include "inet_fixture.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "net/if.h"
#include "net/pfil.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

using namespace vx;
using inetfx::get16;
using inetfx::put16;

namespace {

/* What reached a row's input routine. */
struct Delivery {
	std::string row;
	// Both are read from the variable arguments that the switch passes after the mbuf: the length
	// of the IPv4 header (20 without options), then the protocol number.
	int off, proto;
	std::vector<uint8_t> bytes;
};
std::vector<Delivery> g_delivered;

/* What asked for an ICMP error. */
struct IcmpAsk {
	int type, code;
	uint32_t dest;		/* network order */
	long mtu;		/* of the interface given, -1: none */
	std::vector<uint8_t> quoted;
};
std::vector<IcmpAsk> g_icmp;

// A packet that reached an output routine. It is noted before the routine's answer is chosen, so a
// packet refused with g_output_error is listed too.
struct Sent {
	struct ifnet *ifp;
	std::vector<uint8_t> bytes;
	uint32_t hop;		/* host order */
};
std::vector<Sent> g_sent;
/* What ICMP sent back while it answered an error: kept apart from what was relayed. */
std::vector<Sent> g_replies;
// True only while the real icmp_error runs inside its wrapper. record_output reads it to tell an
// ICMP answer from a relayed packet, so the tests can count the two separately.
bool g_replying;
// The answer of record_output to its caller, 0 for success. The forwarding cases set it to ENOBUFS
// or EHOSTDOWN to see which failures are reported to the source; it stays set until it is cleared
// again.
int g_output_error;

// Ends the life of a delivered packet: copies the bytes, then frees the chain. The two arguments
// must be taken as int and in this order, header length before protocol. Without the free, the
// mbuf count compared in TearDown would not come back to its start.
void
record(const char *row, struct mbuf *m, va_list ap)
{
	const int off = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	g_delivered.push_back({row, off, proto, inetfx::bytes(m)});
	m_freem(m);
}

// Output routine of the interfaces and, through looutput, of the loopback. It owns the mbuf and
// frees it even when it answers an error, so the caller must not touch the packet again. The
// recorded hop is the address it was told to send to: the gateway on an indirect route, otherwise
// the destination.
int
record_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	(g_replying ? g_replies : g_sent).push_back({ifp, inetfx::bytes(m),
	    ntohl(reinterpret_cast<const sockaddr_in *>(dst)->sin_addr.s_addr)});
	m_freem(m);
	return g_output_error;
}

/* The interfaces. */
struct ifnet g_eth, g_eth2, g_ppp, g_lo, g_down;

/* Hand-made routes: key, prefix, interface, gateway (host order, 0: none), flags. */
struct Route {
	uint32_t key;
	int prefix;
	struct ifnet *ifp;
	uint32_t gw;
	u_int extra_flags;
	// The entry handed out by rtalloc1, held by value. Its reference count is the only record of
	// who still uses it, and TearDown expects it to be back at 0.
	struct rtentry rt;
	struct sockaddr_in key_sa, gw_sa;
};
// Points at the static table inside build_routes. It is null until the first call of that
// function, so a lookup before then has nothing to read.
std::vector<Route> *g_routes;
std::vector<uint32_t> g_unroutable;	/* /16 prefixes without a route */

// Returns the first address record of the interface, or null if it has none; the loop body leaves
// on its first pass. Records on this list are taken to be IPv4 ones.
struct in_ifaddr *
ia_on(struct ifnet *ifp)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		return ifatoia(ifa);
	return nullptr;
}

// Fills the table in two passes. The entries are all pushed first and the pointers between their
// fields are set afterwards, because a route points into its own element and a vector that grew in
// between would leave such pointers dangling. A new route therefore belongs before the loop, and
// ahead of any shorter prefix that covers it.
void
build_routes()
{
	static std::vector<Route> routes;
	routes.clear();
	routes.reserve(8);
	/* Longest first: the first match wins. */
	routes.push_back({0x0a010200, 24, &g_eth, 0, 0, {}, {}, {}});
	routes.push_back({0x0a090000, 24, &g_eth2, 0, 0, {}, {}, {}});
	routes.push_back({0xc0a80000, 16, &g_eth, 0x0a010201, 0, {}, {}, {}});
	// 172.16/16 is reached directly over g_eth2, whose MTU is 1400 against the 1500 of g_eth. This
	// is the plain forwarding path of the tests, and the one where a full-sized packet no longer
	// fits.
	routes.push_back({0xac100000, 16, &g_eth2, 0, 0, {}, {}, {}});
	// The same path as 192.168/16, but marked as made by a redirect, so that only the flag can
	// explain a different outcome.
	routes.push_back({0xc6120000, 16, &g_eth, 0x0a010201, ROUTE_DYNAMIC, {}, {}, {}});
	// The default route has prefix 0 and matches every address, so it has to stay last.
	routes.push_back({0, 0, &g_eth, 0x0a010201, 0, {}, {}, {}});
	for (Route &r : routes) {
		r.key_sa = {};
		r.key_sa.sin_len = sizeof(r.key_sa);
		r.key_sa.sin_family = AF_INET;
		r.key_sa.sin_addr.s_addr = htonl(r.key);
		r.rt = {};
		r.rt.rt_nodes[0].rn_u.rn_leaf.rn_key = reinterpret_cast<const char *>(&r.key_sa);
		r.rt.rt_flags = ROUTE_UP | r.extra_flags;
		r.rt.rt_ifp = r.ifp;
		// The address record is dereferenced without a check: every interface named in the table
		// needs its address before the routes are built. The function addresses() keeps that
		// order.
		r.rt.rt_ifa = &ia_on(r.ifp)->ia_ifa;
		if (r.gw != 0) {
			// The copy brings the length and family along, so only the address has to be replaced.
			r.gw_sa = r.key_sa;
			r.gw_sa.sin_addr.s_addr = htonl(r.gw);
			r.rt.rt_gateway = reinterpret_cast<sockaddr *>(&r.gw_sa);
			r.rt.rt_flags |= ROUTE_GATEWAY;
		} else {
			// A direct route has its own key as gateway and leaves ROUTE_GATEWAY clear, so the
			// sender uses the packet's destination as the next hop.
			r.rt.rt_gateway = reinterpret_cast<sockaddr *>(&r.key_sa);
		}
	}
	g_routes = &routes;
}

uint32_t
host_of(const struct sockaddr *sa)
{
	return ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
}

} // namespace

namespace vx {
MALLOC_DEFINE(M_IFADDR, "ifaddr", "interface address");
// First match over the hand-made table, with the unroutable prefixes looked at before it, since
// the default route would otherwise answer for them. A found entry comes back with one more
// reference, which the caller gives up through rtfree; null takes none.
struct rtentry *
rtalloc1(const struct sockaddr *dst, int)
{
	const uint32_t a = host_of(dst);
	for (uint32_t p : g_unroutable)
		if ((a >> 16) == (p >> 16))
			return nullptr;
	for (Route &r : *g_routes) {
		const uint32_t mask = r.prefix == 0 ? 0 : 0xffffffffu << (32 - r.prefix);
		if ((a & mask) == r.key) {
			r.rt.rt_refcnt++;
			return &r.rt;
		}
	}
	return nullptr;
}
// Leaves a cache that holds a route marked up as it is, so a second call for it takes no further
// reference. Otherwise the destination stored in the cache is looked up, and the result may be
// null.
void
rtalloc(struct route_cache *ro)
{
	if (ro->rc_rt != nullptr && (ro->rc_rt->rt_flags & ROUTE_UP))
		return;
	ro->rc_rt = rtalloc1(&ro->rc_dst, 1);
}
// Only counts down. The entries live in the static table and are never freed, which lets TearDown
// inspect the counts after the last release.
void rtfree(struct rtentry *rt) { rt->rt_refcnt--; }
struct ifaddr *ifa_ifwithladdr(const struct sockaddr *) { return nullptr; }
// Answers from the address hash that the IPv4 code itself keeps, so it knows exactly the addresses
// entered there. The null test must come before the member's address is taken.
struct ifaddr *
ifa_ifwithaddr(const struct sockaddr *sa)
{
	struct in_ifaddr *ia = in_ifaddr_lookup(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr);
	return ia != nullptr ? &ia->ia_ifa : nullptr;
}
int
looutput(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt)
{
	return record_output(ifp, m, dst, rt);
}
/* The interface layer's queue operations (it is not linked here). */
void
ifq_enqueue(struct ifq *q, struct mbuf *m)
{
	// The queue is linked through m_nextpkt, so the new tail must end the list whatever the packet
	// carried there before. An empty queue is recognised by a null ifq_last; the limit is not
	// looked at and nothing is dropped.
	m->m_nextpkt = nullptr;
	if (q->ifq_last == nullptr)
		q->ifq_first = m;
	else
		q->ifq_last->m_nextpkt = m;
	q->ifq_last = m;
	q->ifq_count++;
}
struct mbuf *
ifq_dequeue(struct ifq *q)
{
	struct mbuf *m = q->ifq_first;
	if (m == nullptr)
		return nullptr;
	q->ifq_first = m->m_nextpkt;
	// When the last packet leaves, the tail pointer has to be cleared as well, because ifq_enqueue
	// tests that pointer for emptiness. A stale one would have the next packet linked behind an
	// mbuf already handed out.
	if (q->ifq_first == nullptr)
		q->ifq_last = nullptr;
	// Cuts the packet loose, so that its new owner does not see the rest of the queue as part of
	// it.
	m->m_nextpkt = nullptr;
	q->ifq_count--;
	return m;
}
struct ifaddr *ifaof_ifpforaddr(const struct sockaddr *, struct ifnet *) { return nullptr; }
/* Control messages as asked for: the bytes, type and level, one mbuf each. */
struct mbuf *
sbcreatecontrol(const void *p, int size, int type, int level)
{
	// Lays out two ints, type then level, followed by the payload; the control message test reads
	// them back in the same order. A 4-byte address therefore gives an m_len of 12.
	struct mbuf *m = m_get(M_DONTWAIT, MT_CONTROL);
	const int head[2] = {type, level};
	std::memcpy(m->m_data, head, sizeof(head));
	std::memcpy(m->m_data + sizeof(head), p, (size_t)size);
	m->m_len = (int)sizeof(head) + size;
	return m;
}
/* Queues as the routing code makes them; destroying one only records it (its owner frees). */
std::vector<struct rttimer_queue *> g_destroyed;
struct rttimer_queue *
rt_timer_queue_create(long timeout)
{
	// Allocated from M_RTABLE because the owner returns the record with free to that type. The
	// sysctl test counts the live records of the type to see that this happens.
	auto *q = static_cast<struct rttimer_queue *>(
	    malloc(sizeof(struct rttimer_queue), M_RTABLE, M_NOSLEEP));
	*q = {};
	q->rtq_timeout = timeout;
	return q;
}
void rt_timer_queue_change(struct rttimer_queue *q, long timeout) { q->rtq_timeout = timeout; }
void rt_timer_queue_destroy(struct rttimer_queue *q, int) { g_destroyed.push_back(q); }
} // namespace vx

/* The recording ends of the switch and of ICMP errors (linked with --wrap). */
extern "C" {
// The linker option binds calls of icmp_error to the __wrap_ name and leaves the original under
// __real_. The mangled name spells out the parameter types, so changing the signature of
// icmp_error means changing both names here and the option with them.
void __real__ZN2vx10icmp_errorEPNS_4mbufEiijPNS_5ifnetE(struct mbuf *, int, int, uint32_t,
    struct ifnet *);
// Notes what was asked for and then lets the real routine build and send its answer. The bytes are
// copied first, because the mbuf belongs to the real routine once it is called.
void
__wrap__ZN2vx10icmp_errorEPNS_4mbufEiijPNS_5ifnetE(struct mbuf *n, int type, int code,
    uint32_t dest, struct ifnet *destifp)
{
	g_icmp.push_back({type, code, dest, destifp != nullptr ? (long)destifp->if_stats.ifs_mtu : -1,
	    inetfx::bytes(n)});
	// Output happens within the call, so setting the flag just around it is enough to send the
	// answer to g_replies and leave g_sent with relayed packets alone.
	g_replying = true;
	__real__ZN2vx10icmp_errorEPNS_4mbufEiijPNS_5ifnetE(n, type, code, dest, destifp);
	g_replying = false;
}
/* The inbound policy, refusing while told to. */
bool g_reject;
int __real__ZN2vx16ipsec4_in_rejectEPNS_4mbufEPNS_5inpcbE(struct mbuf *, struct inpcb *);
// With g_reject set, every packet that asks is refused and the real check is not consulted;
// otherwise its verdict passes through unchanged.
int
__wrap__ZN2vx16ipsec4_in_rejectEPNS_4mbufEPNS_5inpcbE(struct mbuf *m, struct inpcb *inp)
{
	return g_reject ? 1 : __real__ZN2vx16ipsec4_in_rejectEPNS_4mbufEPNS_5inpcbE(m, inp);
}
// Defines a variadic wrapper for one input routine of the switch. It has no __real_ call: the
// packet ends in record(), so the tests see what the switch delivers without running the protocols
// behind it.
#define RECORDING_ROW(sym, row)						\
	void sym(struct mbuf *m, ...)					\
	{								\
		va_list ap;						\
		va_start(ap, m);					\
		record(row, m, ap);					\
		va_end(ap);						\
	}
// The trailing z in the mangled names stands for the variable arguments. Only these four routines
// record, so a case that expects a delivery must use a protocol that leads to one of them: 17, 1,
// 4, or one such as 47 that falls to the raw row.
RECORDING_ROW(__wrap__ZN2vx9udp_inputEPNS_4mbufEz, "udp")
RECORDING_ROW(__wrap__ZN2vx9rip_inputEPNS_4mbufEz, "raw")
RECORDING_ROW(__wrap__ZN2vx10icmp_inputEPNS_4mbufEz, "icmp")
RECORDING_ROW(__wrap__ZN2vx12encap4_inputEPNS_4mbufEz, "encap")
#undef RECORDING_ROW
}

namespace {

constexpr uint32_t ETH = 0x0a010203;	/* 10.1.2.3/24 on g_eth */
constexpr uint32_t ETH2 = 0x0a090001;	/* 10.9.0.1/24 on g_eth2 */
constexpr uint32_t PPP = 0x0a050001, PPP_PEER = 0x0a050002;
constexpr uint32_t DOWN = 0x0a070001;	/* on an interface that is down */
constexpr uint32_t PEER = 0x0a010209;	/* a neighbour on g_eth */

void
make_if(struct ifnet &ifp, const char *name, uint16_t flags, uint64_t mtu)
{
	// Clears the interface completely, leftovers of the previous test included. The address list
	// must be initialised after this, since an empty tail queue is not all zeros: its head holds a
	// pointer to itself. The zeroed name buffer also supplies the terminator that strncpy may
	// leave out.
	ifp = {};
	std::strncpy(ifp.if_fullname, name, IFNAMSIZ - 1);
	ifp.if_status_flags = flags;
	ifp.if_stats.ifs_mtu = mtu;
	ifp.if_op_output = record_output;
	ifp.if_sendq.ifq_limit = 50;
	tailq_init(&ifp.if_addr_list);
}

// Gives each test five fresh interfaces with addresses, the route table and known settings, and
// afterwards demands everything back: each route reference and each mbuf. A test that holds on to
// either fails in TearDown even if its own expectations were met.
class Input : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		inetfx::start();
		// The domain is attached once per process, as its initialisation registers things that
		// outlive a test. A repeated ip_init, for one, finds its hook point already registered and
		// prints a warning.
		static bool attached;
		if (!attached) {
			domain_attach(&inetdomain);
			attached = true;
		}
		// The old address records are removed while the interfaces still list them; make_if
		// empties those lists just below.
		inetfx::clear_addresses();
		inetfx::set_addresses({});
		const uint16_t up = IFFL_UP | IFFL_RUNNING;
		make_if(g_eth, "eth0", up | IFFL_BROADCAST | IFFL_MULTICAST, 1500);
		make_if(g_eth2, "eth1", up | IFFL_BROADCAST, 1400);
		make_if(g_ppp, "ppp0", up | IFFL_POINTTOPOINT, 1500);
		make_if(g_lo, "lo0", up | IFFL_LOOPBACK | IFFL_MULTICAST, 33000);
		make_if(g_down, "eth9", IFFL_BROADCAST, 1500);
		// Joining a multicast group makes the interface update its filter through this routine.
		// Answering 0 lets in_addmulti succeed on g_eth, the only interface on which a group is
		// joined.
		g_eth.if_op_ioctl = [](struct ifnet *, u_long, void *) { return 0; };
		// The index is visible to programs: the IP_RECVIF message for a packet from g_eth is
		// expected to carry this 1.
		g_eth.if_table_index = 1;
		g_eth2.if_table_index = 2;
		g_lo.if_table_index = 3;
		// Comes after all the make_if calls, which would wipe the addresses again, and ends by
		// building the routes that depend on them.
		addresses();
		// 100.64/16 has no route at all, although the default route would cover it.
		g_unroutable = {0x64400000};
		ipforward_rt.rc_rt = nullptr;
		ipforwarding = 0;
		ipsendredirects = 1;
		ip_checkinterface = 0;
		ip_do_loopback_cksum = 0;
		ip_directedbcast = 0;
		// A negative limit switches off the rate limit on ICMP errors. The tables below ask for
		// several within one moment, and a limit could swallow an expected one.
		icmperrppslim = -1;
		icmpstat = {};
		g_delivered.clear();
		g_icmp.clear();
		g_sent.clear();
		g_output_error = 0;
		// Taken last, so that mbufs held by the fixture itself do not count as a leak of the test.
		base_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		// The forwarding cache keeps its route, and with it one reference, after the last packet.
		// That is intended, so it is released here before the counts are compared.
		if (ipforward_rt.rc_rt != nullptr) {
			rtfree(ipforward_rt.rc_rt);
			ipforward_rt.rc_rt = nullptr;
		}
		for (const Route &r : *g_routes)
			EXPECT_EQ(r.rt.rt_refcnt, 0) << "a route reference kept";
		// Fragments still waiting for the rest of their datagram hold mbufs. They are freed before
		// the count is compared, otherwise the case that ends as Queued would look like a leak.
		inetfx::free_all_queues();
		EXPECT_EQ(inetfx::mbufs_in_use(), base_);
		inetfx::clear_addresses();
	}
	// Kept apart from SetUp because ip_init starts a new address hash: a test that runs it again
	// has to clear the addresses and enter them once more.
	static void addresses()
	{
		inetfx::add_address(&g_eth, ETH, 24);
		inetfx::add_address(&g_eth2, ETH2, 24);
		inetfx::add_address(&g_ppp, PPP, 32, PPP_PEER);
		inetfx::add_address(&g_lo, 0x7f000001, 8);
		inetfx::add_address(&g_down, DOWN, 24);
		build_routes();
	}
	/* A received packet: bytes on interface ifp, the first mbuf cut after cut bytes. */
	static mbuf *arrive(const std::vector<uint8_t> &b, struct ifnet *ifp,
	    const std::vector<int> &cuts = {})
	{
		// The cuts are the lengths of the leading mbufs, with the rest in one more: {10, 6} yields
		// three mbufs of 10 bytes, 6 bytes and the remainder. An empty list makes no cut.
		mbuf *m = inetfx::chain(b, cuts);
		m->m_pkthdr.rcvif = ifp;
		return m;
	}
	long base_ = 0;
};

// Summing a header together with its own checksum gives 0 when it is intact. The low four bits of
// the first byte count 4-byte words, so 0x45 means 20 bytes; anything shorter than that is refused
// before it is read.
bool
good_sum(const std::vector<uint8_t> &b)
{
	return b.size() >= 20 && inetfx::cksum(b.data(), (b[0] & 0xfu) * 4u) == 0;
}

TEST_F(Input, TheSwitchTheDomainAndTheProtocolMap)
{
	EXPECT_EQ(inetdomain.dom_family, AF_INET);
	EXPECT_STREQ(inetdomain.dom_name, "internet");
	EXPECT_EQ(inetdomain.dom_protoswNPROTOSW - inetdomain.dom_protosw, 12);
	EXPECT_EQ(inetdomain.dom_rtattach, rn_inithead);
	// The offset is in bits: the address starts 4 bytes into the socket address, behind length,
	// family and port. The longest key is the whole 16-byte structure.
	EXPECT_EQ(inetdomain.dom_rtoffset, 32);
	EXPECT_EQ(inetdomain.dom_maxrtkey, 16);
	EXPECT_EQ(inetdomain.dom_init, nullptr);
	/* Type, protocol and flags of each row, in the switch's order. */
	const int rows[12][3] = {
		{0, 0, 0x000}, {2, 17, 0x103}, {1, 6, 0x1ac}, {3, 255, 0x103}, {3, 1, 0x043},
		{3, 51, 0x003}, {3, 50, 0x003}, {3, 108, 0x003}, {3, 4, 0x043}, {3, 41, 0x043},
		{3, 2, 0x043}, {3, 0, 0x043},
	};
	// The flags are compared as plain numbers on purpose, so a changed row shows up even if the
	// constants change with it. The back pointer to the domain is checked as well.
	for (int i = 0; i < 12; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(inetsw[i].pr_type, rows[i][0]);
		EXPECT_EQ(inetsw[i].pr_protocol, rows[i][1]);
		EXPECT_EQ(inetsw[i].pr_flags, rows[i][2]);
		EXPECT_EQ(inetsw[i].pr_domain, &inetdomain);
	}
	EXPECT_EQ(inetsw[0].pr_init, ip_init);
	EXPECT_EQ(inetsw[0].pr_slowtimo, ip_slowtimo);
	EXPECT_EQ(inetsw[0].pr_drain, ip_drain);
	EXPECT_EQ(inetsw[4].pr_init, icmp_init);
	EXPECT_EQ(inetsw[10].pr_fasttimo, igmp_fasttimo);
	EXPECT_EQ(inetsw[11].pr_init, rip_init);
	/* The rows' protocols win; everything else, 0 and 255 included, goes to row 3. */
	for (int p = 0; p < 256; p++) {
		// Row 3 is the answer unless the protocol has a row of its own. Row 11 also carries
		// protocol 0, but it is not chosen for it here: the map sends 0 to row 3.
		int want = 3;
		switch (p) {
		case 17: want = 1; break;
		case 6: want = 2; break;
		case 1: want = 4; break;
		case 51: want = 5; break;
		case 50: want = 6; break;
		case 108: want = 7; break;
		case 4: want = 8; break;
		case 41: want = 9; break;
		case 2: want = 10; break;
		}
		EXPECT_EQ(ip_protox[p], want) << "protocol " << p;
	}
	/* The socket layer finds the raw wildcard row for an unknown raw protocol. */
	EXPECT_EQ(pffindproto(AF_INET, 47, SOCK_RAW), &inetsw[11]);
	EXPECT_EQ(pffindproto(AF_INET, 17, SOCK_DGRAM), &inetsw[1]);
	EXPECT_EQ(ipintrq.ifq_limit, 256);
	EXPECT_EQ(ip_maxfrags, nmbclusters / 4);
	EXPECT_NE(ip_mtudisc_timeout_q, nullptr);
	EXPECT_EQ(inet_pfil_hook.ph_kind, PFIL_KIND_AF);
	EXPECT_EQ(inet_pfil_hook.ph_owner_key, (uintptr_t)AF_INET);
	EXPECT_EQ(pfil_head_get(PFIL_KIND_AF, AF_INET), &inet_pfil_hook);
}

// The index is a control request and the value the error a socket gets for it, written as an errno
// number: requests 10 and 11 give 61, ECONNREFUSED. A 0 means that the request causes no error.
TEST_F(Input, TheControlRequestErrorMap)
{
	const int want[21] = {0, 0, 0, 0, 0, 40, 64, 65, 65, 65, 61, 61, 40, 65, 0, 0, 0, 0, 0, 0,
	    42};
	for (int i = 0; i < 21; i++)
		EXPECT_EQ(inetctlerrmap[i], want[i]) << "request " << i;
}

// What becomes of a packet. The fates exclude each other, and the test checks this by requiring
// the lists of the other fates to stay empty. Queued means held as a fragment awaiting the others.
enum class Fate { Delivered, Dropped, Forwarded, IcmpSent, Queued };
enum class Via { Eth, Eth2, Ppp, Lo };

struct InCase {
	const char *name;
	inetfx::Dgram d;
	std::function<void(std::vector<uint8_t> &)> edit;	/* after build, sum redone */
	// Without this flag the header sum is recomputed after the edit, so the packet is judged on
	// the edited field and not dropped earlier for its checksum.
	bool keep_bad_sum;	/* edit breaks the sum on purpose */
	int tail;		/* frame bytes beyond the datagram */
	Via via;
	std::function<void()> knobs;
	// A pointer to the one counter that must rise by exactly 1. Unless it is the delivered
	// counter, that one must also stand still.
	uint64_t ipstat::*counter;
	Fate fate;
	const char *row;	/* delivered: the row's input */
	int icmp_type, icmp_code;
};

// Builds a UDP datagram by default. The payload runs 1, 14, 27 and so on modulo 256, so bytes that
// were shifted, swapped or lost show up in a comparison, which a constant filling would hide.
inetfx::Dgram
dg(uint32_t src, uint32_t dst, uint8_t proto = 17, size_t payload = 20, uint16_t off = 0)
{
	inetfx::Dgram d;
	d.src = src;
	d.dst = dst;
	d.proto = proto;
	d.off = off;
	d.payload.assign(payload, 0x5a);
	for (size_t i = 0; i < payload; i++)
		d.payload[i] = (uint8_t)(i * 13 + 1);
	return d;
}

struct ifnet *
iface(Via v)
{
	switch (v) {
	case Via::Eth: return &g_eth;
	case Via::Eth2: return &g_eth2;
	case Via::Ppp: return &g_ppp;
	case Via::Lo: return &g_lo;
	}
	return nullptr;
}

void
on_forwarding() { ipforwarding = 1; }

TEST_F(Input, EachEdgeCaseMovesItsCounterAndMeetsItsFate)
{
	auto bad_sum = [](std::vector<uint8_t> &b) { b[10] ^= 0x55; };
	const std::vector<InCase> cases = {
		{"to us, delivered", dg(PEER, ETH), nullptr, false, 0, Via::Eth, nullptr,
		    &ipstat::delivered, Fate::Delivered, "udp", 0, 0},
		{"127.0.0.1 on an Ethernet", dg(PEER, 0x7f000001), nullptr, false, 0, Via::Eth,
		    nullptr, &ipstat::bad_address, Fate::Dropped, nullptr, 0, 0},
		{"from 127/8 on an Ethernet", dg(0x7f000005, ETH), nullptr, false, 0, Via::Eth,
		    nullptr, &ipstat::bad_address, Fate::Dropped, nullptr, 0, 0},
		{"127.0.0.1 on the loopback, bad sum unchecked", dg(0x7f000001, 0x7f000001),
		    bad_sum, true, 0, Via::Lo, nullptr, &ipstat::delivered, Fate::Delivered, "udp",
		    0, 0},
		{"loopback with its sums checked", dg(0x7f000001, 0x7f000001), bad_sum, true, 0,
		    Via::Lo, [] { ip_do_loopback_cksum = 1; }, &ipstat::bad_checksum, Fate::Dropped,
		    nullptr, 0, 0},
		{"multicast source", dg(0xe0000005, ETH), nullptr, false, 0, Via::Eth, nullptr,
		    &ipstat::bad_address, Fate::Dropped, nullptr, 0, 0},
		{"version 6", dg(PEER, ETH), [](std::vector<uint8_t> &b) { b[0] = 0x65; }, false, 0,
		    Via::Eth, nullptr, &ipstat::bad_version, Fate::Dropped, nullptr, 0, 0},
		{"header length 16", dg(PEER, ETH), [](std::vector<uint8_t> &b) { b[0] = 0x44; },
		    false, 0, Via::Eth, nullptr, &ipstat::bad_header_length, Fate::Dropped, nullptr,
		    0, 0},
		{"header length 24 in 22 bytes", dg(PEER, ETH, 17, 2),
		    [](std::vector<uint8_t> &b) { b[0] = 0x46; }, false, 0, Via::Eth, nullptr,
		    &ipstat::bad_header_length, Fate::Dropped, nullptr, 0, 0},
		{"bad header sum", dg(PEER, ETH), bad_sum, true, 0, Via::Eth, nullptr,
		    &ipstat::bad_checksum, Fate::Dropped, nullptr, 0, 0},
		{"total 100 in a 120-byte frame is trimmed", dg(PEER, ETH, 17, 80), nullptr, false,
		    20, Via::Eth, nullptr, &ipstat::delivered, Fate::Delivered, "udp", 0, 0},
		{"total 130 in a 120-byte frame", dg(PEER, ETH, 17, 110),
		    [](std::vector<uint8_t> &b) { b.resize(120); }, false, 0, Via::Eth, nullptr,
		    &ipstat::too_short, Fate::Dropped, nullptr, 0, 0},
		{"total below the header", dg(PEER, ETH),
		    [](std::vector<uint8_t> &b) { put16(&b[2], 16); }, false, 0, Via::Eth, nullptr,
		    &ipstat::bad_length, Fate::Dropped, nullptr, 0, 0},
		{"non-final fragment of 12 bytes", dg(PEER, ETH, 17, 12, IP_MF), nullptr, false, 0,
		    Via::Eth, nullptr, &ipstat::bad_fragments, Fate::Dropped, nullptr, 0, 0},
		{"non-final fragment of 16 bytes", dg(PEER, ETH, 17, 16, IP_MF), nullptr, false, 0,
		    Via::Eth, nullptr, &ipstat::fragments_received, Fate::Queued, nullptr, 0, 0},
		{"down interface's address, forwarding on", dg(PEER, DOWN), nullptr, false, 0,
		    Via::Eth, on_forwarding, &ipstat::cannot_forward, Fate::IcmpSent, nullptr,
		    ICMP_UNREACH, ICMP_UNREACH_HOST},
		{"down interface's address, forwarding off", dg(PEER, DOWN), nullptr, false, 0,
		    Via::Eth, nullptr, &ipstat::cannot_forward, Fate::Dropped, nullptr, 0, 0},
		{"strong host: B's address arriving on A", dg(PEER, ETH2), nullptr, false, 0,
		    Via::Eth, [] { ip_checkinterface = 1; }, &ipstat::cannot_forward, Fate::Dropped,
		    nullptr, 0, 0},
		{"strong host is off while forwarding", dg(PEER, ETH2), nullptr, false, 0, Via::Eth,
		    [] { ip_checkinterface = 1; ipforwarding = 1; }, &ipstat::delivered,
		    Fate::Delivered, "udp", 0, 0},
		{"weak host: B's address arriving on A", dg(PEER, ETH2), nullptr, false, 0,
		    Via::Eth, nullptr, &ipstat::delivered, Fate::Delivered, "udp", 0, 0},
		{"the subnet number", dg(PEER, 0x0a010200), nullptr, false, 0, Via::Eth, nullptr,
		    &ipstat::delivered, Fate::Delivered, "udp", 0, 0},
		{"the subnet broadcast", dg(PEER, 0x0a0102ff), nullptr, false, 0, Via::Eth, nullptr,
		    &ipstat::delivered, Fate::Delivered, "udp", 0, 0},
		{"the class network", dg(PEER, 0x0a000000), nullptr, false, 0, Via::Eth, nullptr,
		    &ipstat::delivered, Fate::Delivered, "udp", 0, 0},
		{"the class broadcast", dg(PEER, 0x0affffff), nullptr, false, 0, Via::Eth, nullptr,
		    &ipstat::delivered, Fate::Delivered, "udp", 0, 0},
		{"another interface's broadcast", dg(PEER, 0x0a0900ff), nullptr, false, 0, Via::Eth,
		    nullptr, &ipstat::cannot_forward, Fate::Dropped, nullptr, 0, 0},
		{"a subnet number on a point-to-point link", dg(PPP_PEER, 0x0a010200), nullptr,
		    false, 0, Via::Ppp, nullptr, &ipstat::cannot_forward, Fate::Dropped, nullptr, 0,
		    0},
		{"limited broadcast", dg(PEER, 0xffffffff), nullptr, false, 0, Via::Eth, nullptr,
		    &ipstat::delivered, Fate::Delivered, "udp", 0, 0},
		{"all zeros", dg(PEER, 0), nullptr, false, 0, Via::Ppp, nullptr, &ipstat::delivered,
		    Fate::Delivered, "udp", 0, 0},
		{"a group not joined", dg(PEER, 0xe0000063), nullptr, false, 0, Via::Eth, nullptr,
		    &ipstat::cannot_forward, Fate::Dropped, nullptr, 0, 0},
		{"protocol 47 goes to the raw row", dg(PEER, ETH, 47), nullptr, false, 0, Via::Eth,
		    nullptr, &ipstat::delivered, Fate::Delivered, "raw", 0, 0},
		{"ICMP to its row", dg(PEER, ETH, 1), nullptr, false, 0, Via::Eth, nullptr,
		    &ipstat::delivered, Fate::Delivered, "icmp", 0, 0},
		{"IPv4 in IPv4 to the tunnel row", dg(PEER, ETH, 4), nullptr, false, 0, Via::Eth,
		    nullptr, &ipstat::delivered, Fate::Delivered, "encap", 0, 0},
		{"foreign, forwarding off", dg(PEER, 0xac100005), nullptr, false, 0, Via::Eth,
		    nullptr, &ipstat::cannot_forward, Fate::Dropped, nullptr, 0, 0},
		{"foreign, forwarding on", dg(PEER, 0xac100005), nullptr, false, 0, Via::Eth,
		    on_forwarding, &ipstat::forwarded, Fate::Forwarded, nullptr, 0, 0},
		{"a bad option", [] { auto d = dg(PEER, ETH); d.options = {IPOPT_RR, 2, 4}; return d; }(),
		    nullptr, false, 0, Via::Eth, nullptr, &ipstat::bad_options, Fate::IcmpSent,
		    nullptr, ICMP_PARAMPROB, 21},
	};
	for (const InCase &c : cases) {
		SCOPED_TRACE(c.name);
		// Every case starts from the same switches and then applies its own, so no setting leaks
		// from one row into the next.
		ipforwarding = 0;
		ip_checkinterface = 0;
		ip_do_loopback_cksum = 0;
		if (c.knobs)
			c.knobs();
		std::vector<uint8_t> b = inetfx::build(c.d);
		if (c.edit) {
			c.edit(b);
			if (!c.keep_bad_sum)
				inetfx::fix_sum(b);
		}
		// The size before the surplus is added is what a delivery must have. In the trimming case
		// that is 20 + 80 = 100 bytes, and the 20 bytes of 0xee behind them must be gone.
		const size_t datagram = b.size();
		b.resize(b.size() + (size_t)c.tail, 0xee);
		g_delivered.clear();
		g_icmp.clear();
		g_sent.clear();
		// The counters run on through the whole table, so each case compares with a copy taken
		// just before its packet.
		const struct ipstat before = ipstat;
		const struct icmpstat ibefore = icmpstat;
		// The fragment queued by one case stays held through the later ones, so only the
		// difference is meaningful.
		const int held = inetfx::entries_held();

		ip_input(arrive(b, iface(c.via)));

		EXPECT_EQ(ipstat.received, before.received + 1);
		EXPECT_EQ(ipstat.*c.counter, before.*c.counter + 1);
		if (c.counter != &ipstat::delivered) {
			EXPECT_EQ(ipstat.delivered, before.delivered);
		}
		EXPECT_EQ(g_delivered.size(), c.fate == Fate::Delivered ? 1u : 0u);
		EXPECT_EQ(g_sent.size(), c.fate == Fate::Forwarded ? 1u : 0u);
		EXPECT_EQ(g_icmp.size(), c.fate == Fate::IcmpSent ? 1u : 0u);
		/* An error asked for goes back out, a well-formed ICMP message. */
		EXPECT_EQ(g_replies.size(), c.fate == Fate::IcmpSent ? 1u : 0u);
		for (const Sent &r : g_replies) {
			EXPECT_TRUE(good_sum(r.bytes));
			EXPECT_EQ(r.bytes[9], IPPROTO_ICMP);
		}
		g_replies.clear();
		EXPECT_EQ(inetfx::entries_held(), held + (c.fate == Fate::Queued ? 1 : 0));
		switch (c.fate) {
		case Fate::Delivered:
			if (g_delivered.size() == 1) {
				const Delivery &d = g_delivered[0];
				EXPECT_EQ(d.row, c.row);
				EXPECT_EQ(d.off, 20);
				EXPECT_EQ(d.proto, c.d.proto);
				/* The header as it came, the frame's surplus gone. */
				EXPECT_EQ(d.bytes, std::vector<uint8_t>(b.begin(),
				    b.begin() + (long)datagram));
				if (!c.keep_bad_sum) {
					EXPECT_TRUE(good_sum(d.bytes));
				}
			}
			break;
		case Fate::Forwarded:
			if (g_sent.size() == 1) {
				EXPECT_TRUE(good_sum(g_sent[0].bytes));
				// The datagram leaves with its TTL lowered by one, and the header sum checked
				// above must already match the new value.
				EXPECT_EQ(g_sent[0].bytes[8], c.d.ttl - 1);
			}
			break;
		case Fate::IcmpSent:
			if (g_icmp.size() == 1) {
				EXPECT_EQ(g_icmp[0].type, c.icmp_type);
				EXPECT_EQ(g_icmp[0].code, c.icmp_code);
				// The recorded request alone would not show that the real routine went on to
				// answer; its own count per message type does.
				EXPECT_EQ(icmpstat.out_by_type[c.icmp_type],
				    ibefore.out_by_type[c.icmp_type] + 1);
			}
			break;
		default:
			break;
		}
	}
}

TEST_F(Input, SetUpAgainWarnsOfTheHookAndWithoutTheRawRowStops)
{
	/* The hook point is registered already: a warning, and the rest still done. */
	ipintrq.ifq_limit = 5;
	// The second run fails with 17, EEXIST, at the hook point. The queue limit was spoilt
	// beforehand, so finding 256 again proves that the set-up went on after the warning.
	ip_init();
	EXPECT_EQ(vxhost::console(), "ip_init: WARNING: unable to register pfil hook, error 17\n");
	EXPECT_EQ(ipintrq.ifq_limit, 256);
	/* Re-enter this host's addresses in the new hash. */
	inetfx::clear_addresses();
	addresses();
	ip_input(arrive(inetfx::build(dg(PEER, ETH)), &g_eth));
	EXPECT_EQ(g_delivered.size(), 1u);

	// With the list of domains empty, the lookup of the raw row finds nothing and ip_init panics.
	// The host side throws vxhost::Panic for a panic, and the list is put back afterwards because
	// later tests need it.
	struct domain *const saved = domains.dh_first;
	domains.dh_first = nullptr;
	try {
		ip_init();
		ADD_FAILURE() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "ip_init");
	}
	domains.dh_first = saved;
}

TEST_F(Input, WithoutAnAddressNothingIsCounted)
{
	// A host without any address drops the packet before it is even counted as received. It still
	// has to free it, which the mbuf count shows.
	inetfx::clear_addresses();
	const struct ipstat before = ipstat;
	ip_input(arrive(inetfx::build(dg(PEER, ETH)), &g_eth));
	EXPECT_EQ(ipstat.received, before.received);
	EXPECT_TRUE(g_delivered.empty());
	EXPECT_EQ(inetfx::mbufs_in_use(), base_);
}

TEST_F(Input, AnUnconfiguredBroadcastInterfaceTakesEverything)
{
	struct ifnet fresh;
	make_if(fresh, "eth5", IFFL_UP | IFFL_RUNNING | IFFL_BROADCAST, 1500);
	inetfx::add_address(&fresh, 0, 0);
	ip_input(arrive(inetfx::build(dg(PEER, 0x0b0b0b0b)), &fresh));
	ASSERT_EQ(g_delivered.size(), 1u);
	// The address record refers to the local interface, so it must be gone before that variable
	// leaves scope.
	inetfx::clear_addresses();
}

TEST_F(Input, AJoinedGroupIsDelivered)
{
	struct in_addr group;
	group.s_addr = htonl(0xe0000063);
	struct in_multi *inm = in_addmulti(&group, &g_eth);
	ASSERT_NE(inm, nullptr);
	ip_input(arrive(inetfx::build(dg(PEER, 0xe0000063)), &g_eth));
	EXPECT_EQ(g_delivered.size(), 1u);
	/* Membership is per interface. */
	ip_input(arrive(inetfx::build(dg(ETH2 + 1, 0xe0000063)), &g_eth2));
	EXPECT_EQ(g_delivered.size(), 1u);
	// The membership is given up while the interface and its address still exist; SetUp of the
	// next test would clear both.
	in_delmulti(inm);
}

TEST_F(Input, TheHeaderIsMadeWholeAndAligned)
{
	auto d = dg(PEER, ETH, 17, 40);
	// Four option bytes make the header 24 bytes long, which is the offset each delivery must
	// report.
	d.options = {IPOPT_NOP, IPOPT_NOP, IPOPT_NOP, IPOPT_EOL};
	const std::vector<uint8_t> b = inetfx::build(d);
	/* The header split over three mbufs. */
	ip_input(arrive(b, &g_eth, {10, 6}));
	/* A first mbuf whose data starts off a word boundary. */
	mbuf *m = arrive(b, &g_eth);
	// Moves the data by two bytes and the data pointer with it, so the packet is unchanged but its
	// header no longer starts on a word boundary.
	std::memmove(m->m_data + 2, m->m_data, (size_t)m->m_len);
	m->m_data += 2;
	ip_input(m);
	ASSERT_EQ(g_delivered.size(), 2u);
	for (const Delivery &r : g_delivered) {
		EXPECT_EQ(r.bytes, b);
		EXPECT_EQ(r.off, 24);
	}
	/* A frame's surplus trimmed off a chain. */
	std::vector<uint8_t> frame = b;
	frame.resize(b.size() + 30, 0xee);
	// The frame has 64 + 30 = 94 bytes in mbufs of 24, 30 and 40. Trimming must take the 30
	// surplus bytes from the last one and leave 10 there.
	ip_input(arrive(frame, &g_eth, {24, 30}));
	ASSERT_EQ(g_delivered.size(), 3u);
	EXPECT_EQ(g_delivered[2].bytes, b);
	/* Shorter than a header: too small. */
	const struct ipstat before = ipstat;
	ip_input(arrive(std::vector<uint8_t>(b.begin(), b.begin() + 12), &g_eth));
	mbuf *odd = arrive(std::vector<uint8_t>(b.begin(), b.begin() + 12), &g_eth);
	// The same short packet off a word boundary: a header that needs realigning and one that does
	// not must both end in the same counter.
	odd->m_data += 1;
	ip_input(odd);
	EXPECT_EQ(ipstat.too_small, before.too_small + 2);
}

TEST_F(Input, HardwareChecksumFlags)
{
	struct Row {
		const char *name;
		// rx is what the interface is able to verify, flags is what the packet claims. The verdict
		// is believed only if both agree; otherwise the sum is computed in software, and then
		// sum_good decides.
		int rx, flags;
		bool sum_good, accepted;
	} rows[] = {
		{"verified by the interface", M_CSUM_IPv4, M_CSUM_IPv4, false, true},
		{"found bad by the interface", M_CSUM_IPv4, M_CSUM_IPv4 | M_CSUM_IPv4_BAD, true,
		    false},
		{"a verified mark from an interface that cannot", 0, M_CSUM_IPv4, false, false},
		{"a bad mark alone is checked in software", M_CSUM_IPv4, M_CSUM_IPv4_BAD, true, true},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		g_delivered.clear();
		g_eth.if_csum_rx = r.rx;
		std::vector<uint8_t> b = inetfx::build(dg(PEER, ETH));
		if (!r.sum_good)
			b[11] ^= 1;
		mbuf *m = arrive(b, &g_eth);
		m->m_pkthdr.csum_flags = r.flags;
		const uint64_t bad = ipstat.bad_checksum;
		ip_input(m);
		EXPECT_EQ(g_delivered.size(), r.accepted ? 1u : 0u);
		EXPECT_EQ(ipstat.bad_checksum, bad + (r.accepted ? 0 : 1));
	}
	g_eth.if_csum_rx = 0;
}

TEST_F(Input, FragmentsAreReassembledBeforeDelivery)
{
	auto d = dg(PEER, ETH, 17, 48);
	const std::vector<uint8_t> whole = inetfx::build(d);
	// Cuts a piece out of the payload with a header of its own. The offset field counts units of 8
	// bytes, so from must be a multiple of 8: the piece at 24 carries offset 3.
	auto piece = [&](int from, int len, bool more) {
		inetfx::Dgram f = d;
		f.payload.assign(d.payload.begin() + from, d.payload.begin() + from + len);
		f.off = (uint16_t)((from / 8) | (more ? IP_MF : 0));
		return inetfx::build(f);
	};
	// The last piece comes first, so reassembly cannot rely on the order of arrival. Nothing may
	// be delivered until the gap at 0 is filled.
	ip_input(arrive(piece(24, 24, false), &g_eth));
	EXPECT_TRUE(g_delivered.empty());
	ip_input(arrive(piece(0, 24, true), &g_eth));
	ASSERT_EQ(g_delivered.size(), 1u);
	const std::vector<uint8_t> &got = g_delivered[0].bytes;
	/* The payload whole, the total length back to the datagram's, offset 0. */
	ASSERT_EQ(got.size(), whole.size());
	EXPECT_EQ(get16(&got[2]), whole.size());
	EXPECT_EQ(get16(&got[6]), 0);
	EXPECT_EQ(std::vector<uint8_t>(got.begin() + 20, got.end()),
	    std::vector<uint8_t>(whole.begin() + 20, whole.end()));
	EXPECT_EQ(ipstat.reassembled, 1u);
	EXPECT_EQ(ipstat.fragments_received, 2u);
	/* A don't-fragment bit alone is no fragment. */
	inetfx::Dgram df = d;
	df.off = IP_DF;
	ip_input(arrive(inetfx::build(df), &g_eth));
	EXPECT_EQ(g_delivered.size(), 2u);
	EXPECT_EQ(ipstat.fragments_received, 2u);
}

int g_hook_calls;
uint32_t g_hook_rewrite;
// Either rewrites the destination and lets the packet continue, or frees it and nulls the caller's
// pointer. Answering 0 with a null pointer means that the hook took the packet, and input must
// stop without touching it.
int
hook(void *, struct mbuf **mp, struct ifnet *, int dir)
{
	EXPECT_EQ(dir, PFILF_IN);
	g_hook_calls++;
	if (g_hook_rewrite != 0) {
		auto *ip = reinterpret_cast<struct ip *>((*mp)->m_data);
		// The header sum is not redone for the new address. The packet is forwarded all the same,
		// so the sum is not checked again once the hooks have run.
		ip->ip_dst.s_addr = htonl(g_hook_rewrite);
		return 0;
	}
	m_freem(*mp);
	*mp = nullptr;
	return 0;
}

TEST_F(Input, TheInboundHooksRunAndMayTakeOrRewrite)
{
	ASSERT_EQ(pfil_add_hook(hook, nullptr, PFILF_IN, &inet_pfil_hook), 0);
	g_hook_calls = 0;
	g_hook_rewrite = 0;
	ip_input(arrive(inetfx::build(dg(PEER, ETH)), &g_eth));
	EXPECT_EQ(g_hook_calls, 1);
	EXPECT_TRUE(g_delivered.empty());
	/* A rewritten destination is forwarded as if source-routed: no redirect. */
	ipforwarding = 1;
	g_hook_rewrite = 0xc0a80101;
	ip_input(arrive(inetfx::build(dg(PEER, ETH)), &g_eth));
	EXPECT_EQ(g_hook_calls, 2);
	ASSERT_EQ(g_sent.size(), 1u);
	EXPECT_EQ(g_sent[0].hop, 0x0a010201u);
	EXPECT_TRUE(g_icmp.empty());
	(void)pfil_remove_hook(hook, nullptr, PFILF_IN, &inet_pfil_hook);
}

TEST_F(Input, TheInboundPolicyGuardsLastHeaderRowsAndForwarding)
{
	struct Row {
		const char *name;
		uint32_t dst;
		uint8_t proto;
		bool delivered;
	} rows[] = {
		{"UDP checks its own policy", ETH, 17, true},
		{"the raw default row too", ETH, 47, true},
		{"ICMP is a last header", ETH, 1, false},
		{"so is IPv4 in IPv4", ETH, 4, false},
		{"forwarding asks first", 0xac100005, 17, false},
	};
	ipforwarding = 1;
	// From here on the policy refuses everyone who asks. UDP and the raw default row are still
	// reached, because input leaves the question to them; the other rows and forwarding ask before
	// they go on.
	g_reject = true;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		g_delivered.clear();
		g_sent.clear();
		const struct ipstat before = ipstat;
		ip_input(arrive(inetfx::build(dg(PEER, r.dst, r.proto)), &g_eth));
		EXPECT_EQ(g_delivered.size(), r.delivered ? 1u : 0u);
		EXPECT_EQ(ipstat.delivered, before.delivered + (r.delivered ? 1 : 0));
		EXPECT_TRUE(g_sent.empty());
		EXPECT_EQ(ipstat.forwarded, before.forwarded);
		// A packet refused by the policy is dropped before forwarding counts anything, so neither
		// the success nor the failure counter moves.
		EXPECT_EQ(ipstat.cannot_forward, before.cannot_forward);
	}
	// SetUp does not reset this flag, so leaving it set would make later tests lose their packets.
	g_reject = false;
	EXPECT_EQ(inetfx::mbufs_in_use(), base_);
}

TEST_F(Input, TheSoftInterruptDrainsTheQueue)
{
	for (int i = 0; i < 3; i++)
		ifq_enqueue(&ipintrq, arrive(inetfx::build(dg(PEER, ETH)), &g_eth));
	EXPECT_EQ(ipintrq.ifq_count, 3);
	ipintr();
	EXPECT_EQ(ipintrq.ifq_count, 0);
	EXPECT_EQ(g_delivered.size(), 3u);
}

TEST_F(Input, APacketWithoutItsHeaderStopsTheSystem)
{
	// An mbuf from m_get has no packet header, hence no length or receiving interface for input to
	// work with. The panic comes before the mbuf is taken over, so the test frees it itself.
	mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	try {
		ip_input(m);
		FAIL() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "ipintr no HDR");
	}
	m_freem(m);
}

/* ---- Received control messages ---- */

TEST_F(Input, ControlMessagesFollowTheSocketsOptions)
{
	struct socket so{};
	struct inpcb inp{};
	inp.inp_head.ph_socket = &so;
	std::vector<uint8_t> b = inetfx::build(dg(PEER, ETH));
	mbuf *m = arrive(b, &g_eth);
	auto *ip = reinterpret_cast<struct ip *>(m->m_data);
	struct Row {
		int opts, flags;
		std::vector<std::pair<int, int>> want;	/* level, type */
	} rows[] = {
		{0, 0, {}},
		{SO_RCVSTAMP, 0, {{SOL_SOCKET, SCM_TIMESTAMP}}},
		{0, INP_RECVDSTADDR, {{IPPROTO_IP, IP_RECVDSTADDR}}},
		{SO_RCVSTAMP, INP_RECVDSTADDR | INP_RECVIF,
		    {{SOL_SOCKET, SCM_TIMESTAMP}, {IPPROTO_IP, IP_RECVDSTADDR}, {IPPROTO_IP, IP_RECVIF}}},
	};
	for (const Row &r : rows) {
		so.so_opts = (short)r.opts;
		inp.inp_flags = r.flags;
		struct mbuf *ctl = nullptr;
		ip_savecontrol(&inp, &ctl, ip, m);
		std::vector<std::pair<int, int>> got;
		for (struct mbuf *c = ctl; c != nullptr; c = c->m_next) {
			int head[2];
			std::memcpy(head, c->m_data, sizeof(head));
			// The message stores type before level; they are swapped here to match the pairs in
			// want. The comparison at the end also fixes the order of the messages: time stamp,
			// destination, interface.
			got.push_back({head[1], head[0]});
			const uint8_t *data = reinterpret_cast<uint8_t *>(c->m_data) + sizeof(head);
			const int len = c->m_len - (int)sizeof(head);
			if (head[0] == IP_RECVDSTADDR && head[1] == IPPROTO_IP) {
				EXPECT_EQ(len, 4);
				// Byte 16 of the header is where the destination address starts.
				EXPECT_EQ(std::memcmp(data, &b[16], 4), 0);
			}
			if (head[0] == IP_RECVIF) {
				/* A link-level address naming only the interface's index. */
				EXPECT_EQ(len, 8);
				// Total length 8, the family, then the index 1 of g_eth in two bytes, low byte
				// first. The remaining lengths are 0 because neither a name nor a link address is
				// given.
				const uint8_t want[8] = {8, AF_LINK, 1, 0, 0, 0, 0, 0};
				EXPECT_EQ(std::memcmp(data, want, 8), 0);
			}
			if (head[0] == SCM_TIMESTAMP) {
				EXPECT_EQ(len, (int)sizeof(vx::timeval));
			}
		}
		EXPECT_EQ(got, r.want);
		if (ctl != nullptr)
			m_freem(ctl);
	}
	m_freem(m);
}

/* ---- Forwarding ---- */

struct FwdCase {
	const char *name;
	inetfx::Dgram d;
	Via via;
	std::function<void()> knobs;
	uint64_t ipstat::*counter;
	// True when the packet got as far as the output routine, which includes the cases where that
	// routine then answers an error.
	bool sent;		/* a forwarded packet left */
	int icmp_type, icmp_code;	/* -1: no ICMP */
	uint32_t icmp_dest;	/* host order: the redirect's gateway */
	long icmp_mtu;		/* the MTU given, -1: none */
};

TEST_F(Input, ForwardingAndItsReports)
{
	// 20 + 1480 = 1500 bytes fit the link they arrive on but not the 1400 of g_eth2, and the
	// don't-fragment bit rules out cutting them.
	auto big_df = [] {
		auto d = dg(PEER, 0xac100005, 17, 1480);
		d.off = IP_DF;
		return d;
	}();
	auto ttl = [](uint8_t t) {
		auto d = dg(PEER, 0xac100005);
		d.ttl = t;
		return d;
	};
	const std::vector<FwdCase> cases = {
		{"TTL 1: time exceeded", ttl(1), Via::Eth, nullptr, &ipstat::received, false,
		    ICMP_TIMXCEED, ICMP_TIMXCEED_INTRANS, 0, -1},
		{"TTL 2 leaves with 1", ttl(2), Via::Eth, nullptr, &ipstat::forwarded, true, -1, 0, 0,
		    -1},
		{"back out of its link via a gateway: redirect", dg(PEER, 0xc0a80101), Via::Eth,
		    nullptr, &ipstat::redirects_sent, true, ICMP_REDIRECT, ICMP_REDIRECT_HOST,
		    0x0a010201, -1},
		{"redirects off", dg(PEER, 0xc0a80101), Via::Eth, [] { ipsendredirects = 0; },
		    &ipstat::forwarded, true, -1, 0, 0, -1},
		{"through the default route: no redirect", dg(PEER, 0x08080808), Via::Eth, nullptr,
		    &ipstat::forwarded, true, -1, 0, 0, -1},
		{"a route a redirect made: no redirect", dg(PEER, 0xc6120001), Via::Eth, nullptr,
		    &ipstat::forwarded, true, -1, 0, 0, -1},
		{"a source off the link's subnet: no redirect", dg(0x0b000001, 0xc0a80101), Via::Eth,
		    nullptr, &ipstat::forwarded, true, -1, 0, 0, -1},
		{"another interface out: no redirect", dg(0x0a090002, 0xc0a80101), Via::Eth2,
		    nullptr, &ipstat::forwarded, true, -1, 0, 0, -1},
		{"don't-fragment 1500 towards 1400: need-fragment", big_df, Via::Eth, nullptr,
		    &ipstat::cannot_forward, false, ICMP_UNREACH, ICMP_UNREACH_NEEDFRAG, 0, 1400},
		{"no route: host unreachable", dg(PEER, 0x64400001), Via::Eth, nullptr,
		    &ipstat::received, false, ICMP_UNREACH, ICMP_UNREACH_HOST, 0, -1},
		{"queue full: dropped silently", dg(PEER, 0xac100005), Via::Eth,
		    [] { g_output_error = ENOBUFS; }, &ipstat::cannot_forward, true, -1, 0, 0, -1},
		{"another output error: host unreachable", dg(PEER, 0xac100005), Via::Eth,
		    [] { g_output_error = EHOSTDOWN; }, &ipstat::cannot_forward, true, ICMP_UNREACH,
		    ICMP_UNREACH_HOST, 0, -1},
		{"127.0.0.5 on an Ethernet", dg(PEER, 0x7f000005), Via::Eth, nullptr,
		    &ipstat::bad_address, false, -1, 0, 0, -1},
		{"class E", dg(PEER, 0xf0000001), Via::Eth, nullptr, &ipstat::cannot_forward, false,
		    -1, 0, 0, -1},
	};
	for (const FwdCase &c : cases) {
		SCOPED_TRACE(c.name);
		ipforwarding = 1;
		ipsendredirects = 1;
		g_output_error = 0;
		if (c.knobs)
			c.knobs();
		g_sent.clear();
		g_icmp.clear();
		const struct ipstat before = ipstat;
		const std::vector<uint8_t> b = inetfx::build(c.d);

		ip_input(arrive(b, iface(c.via)));

		EXPECT_EQ(ipstat.*c.counter, before.*c.counter + 1);
		/* Output counts the refusal, and forwarding counts it again. */
		EXPECT_EQ(ipstat.cannot_fragment, before.cannot_fragment +
		    (c.icmp_code == ICMP_UNREACH_NEEDFRAG && c.icmp_type == ICMP_UNREACH ? 2 : 0));
		EXPECT_EQ(g_sent.size(), c.sent ? 1u : 0u);
		if (c.sent && !g_sent.empty()) {
			EXPECT_TRUE(good_sum(g_sent[0].bytes));
			EXPECT_EQ(g_sent[0].bytes[8], c.d.ttl - 1);
			// Forwarding may change the header only; everything behind the first 20 bytes has to
			// come out as it went in.
			EXPECT_EQ(std::vector<uint8_t>(g_sent[0].bytes.begin() + 20, g_sent[0].bytes.end()),
			    std::vector<uint8_t>(b.begin() + 20, b.end()));
		}
		if (c.icmp_type < 0) {
			EXPECT_TRUE(g_icmp.empty());
		} else {
			ASSERT_EQ(g_icmp.size(), 1u);
			const IcmpAsk &a = g_icmp[0];
			EXPECT_EQ(a.type, c.icmp_type);
			EXPECT_EQ(a.code, c.icmp_code);
			EXPECT_EQ(ntohl(a.dest), c.icmp_dest);
			EXPECT_EQ(a.mtu, c.icmp_mtu);
			/* The quote is the packet as it arrived but for the TTL: at most 68 bytes. */
			ASSERT_GE(a.quoted.size(), 20u);
			EXPECT_LE(a.quoted.size(), 68u);
			// Bytes 12 to 19 are the two addresses, by which the source recognises its packet.
			EXPECT_EQ(std::memcmp(a.quoted.data() + 12, b.data() + 12, 8), 0);
		}
	}
	// Counted over the whole table, so it also proves that none of the other rows sent a redirect.
	EXPECT_EQ(ipstat.redirects_sent, 1u);
}

TEST_F(Input, LinkBroadcastsAreNotForwarded)
{
	ipforwarding = 1;
	mbuf *m = arrive(inetfx::build(dg(PEER, 0xac100005)), &g_eth);
	// The IPv4 destination is an ordinary one, and only the mark of the link layer says that the
	// frame was a broadcast. Relaying it would let every router on the link send a copy, so it is
	// dropped with no report to the source.
	m->m_flags |= MB_LINK_BCAST;
	const uint64_t before = ipstat.cannot_forward;
	ip_input(m);
	EXPECT_EQ(ipstat.cannot_forward, before + 1);
	EXPECT_TRUE(g_sent.empty());
	EXPECT_TRUE(g_icmp.empty());
}

TEST_F(Input, TheForwardingCacheFollowsTheDestination)
{
	ipforwarding = 1;
	ip_input(arrive(inetfx::build(dg(PEER, 0xac100005)), &g_eth));
	ASSERT_NE(ipforward_rt.rc_rt, nullptr);
	struct rtentry *first = ipforward_rt.rc_rt;
	ip_input(arrive(inetfx::build(dg(PEER, 0xac100005)), &g_eth));
	EXPECT_EQ(ipforward_rt.rc_rt, first);
	// Two packets to one destination share a single reference: the one held by the cache.
	EXPECT_EQ(first->rt_refcnt, 1);
	ip_input(arrive(inetfx::build(dg(PEER, 0xc0a80101)), &g_eth));
	EXPECT_NE(ipforward_rt.rc_rt, first);
	// Changing the destination must release the old route before the new one is stored, otherwise
	// this count would stay at 1.
	EXPECT_EQ(first->rt_refcnt, 0);
	EXPECT_EQ(g_sent.size(), 3u);
}

/* ---- The sysctl nodes ---- */

struct lwp *
sysctl_lwp()
{
	// Static, since the caller keeps the pointer in curlwp for the length of the test. Writes are
	// made in the name of this process, and vxhost::set_superuser decides whether it may.
	static struct proc p;
	static struct lwp l;
	p.p_pid = 10;
	l.l_proc = &p;
	l.l_lid = 1;
	return &l;
}

// Writes one integer node. The name has four parts, with protocol 0 for the IPv4 nodes and 1 for
// the ICMP ones; the result is 0 or an errno value.
int
set_node(int proto, int num, int v)
{
	int name[4] = {CTL_NET, AF_INET, proto, num};
	return old_sysctl(name, 4, nullptr, nullptr, &v, sizeof(v), curlwp);
}

// Reads one integer node. No process is passed, so reading must work without any rights.
int
get_node(int proto, int num, int *v)
{
	int name[4] = {CTL_NET, AF_INET, proto, num};
	size_t len = sizeof(*v);
	return old_sysctl(name, 4, v, &len, nullptr, 0, nullptr);
}

TEST(IpSysctl, TheNodesTheirHandlersAndTheirFlags)
{
	vxhost::reset();
	inetfx::start();
	curlwp = sysctl_lwp();
	static bool init;
	if (!init) {
		sysctl_init();
		init = true;
	}
	/* Each node reads its variable. */
	struct {
		int num;
		int *var;
	} ip_nodes[] = {
		{1, &ipforwarding}, {2, &ipsendredirects}, {3, &ip_defttl}, {5, &ip_forwsrcrt},
		{6, &ip_directedbcast}, {7, &ip_allowsrcrt}, {8, &subnetsarelocal}, {9, &ip_mtudisc},
		{10, &anonportmin}, {11, &anonportmax}, {12, &ip_mtudisc_timeout},
		{14, &hostzeroisbroadcast}, {15, &ip_gif_ttl}, {16, &lowportmin}, {17, &lowportmax},
		{18, &ip_maxfragpackets}, {20, &ip_checkinterface}, {22, &ip_do_randomid},
		{23, &ip_do_loopback_cksum},
	};
	for (const auto &n : ip_nodes) {
		// The value is planted in the variable and then read through the node, which catches a
		// node tied to the wrong variable. The old value is put back, since some of these steer
		// the code under test.
		const int saved = *n.var;
		*n.var = 777;
		int v = -1;
		EXPECT_EQ(get_node(0, n.num, &v), 0) << n.num;
		EXPECT_EQ(v, 777) << n.num;
		*n.var = saved;
	}
	for (int unused : {4, 13, 19}) {
		int v;
		EXPECT_NE(get_node(0, unused, &v), 0) << unused;
	}
	EXPECT_EQ(set_node(0, 1, 1), 0);
	EXPECT_EQ(ipforwarding, 1);
	EXPECT_EQ(set_node(0, 1, 0), 0);

	/* Source-route forwarding is fixed once the security level is 1. */
	securelevel = 1;
	// Node 5 is refused even to the super-user at this level, while node 7 stays writable, so the
	// lock applies to forwarding alone.
	EXPECT_EQ(set_node(0, 5, 1), EPERM);
	EXPECT_EQ(set_node(0, 7, 1), 0);
	EXPECT_EQ(set_node(0, 7, 0), 0);
	securelevel = 0;
	EXPECT_EQ(set_node(0, 5, 1), 0);
	EXPECT_EQ(ip_forwsrcrt, 1);
	EXPECT_EQ(set_node(0, 5, 0), 0);

	/* The port ranges: (node, value, accepted) against 49152..65535 and 600..1023. */
	struct {
		int num, value;
		bool ok;
	} ports[] = {
		{10, 1024, true}, {10, 1023, false}, {10, 65535, false}, {10, 70000, false},
		{10, -1, false},
		{11, 65536, false}, {11, 1024, false}, {11, 60000, true},
		{16, 599, false}, {16, 1023, false}, {16, 700, true},
		{17, 1024, false}, {17, 600, false}, {17, 1000, true},
	};
	for (const auto &p : ports) {
		SCOPED_TRACE(testing::Message() << p.num << " = " << p.value);
		// Copied before the write, because a refused value must leave the old one in place. The
		// bounds are strict against each other: 65535 is refused for node 10 since it equals the
		// upper end, and 600 for node 17 since it equals the lower end.
		const int mins[4] = {anonportmin, anonportmax, lowportmin, lowportmax};
		EXPECT_EQ(set_node(0, p.num, p.value), p.ok ? 0 : EINVAL);
		int v;
		ASSERT_EQ(get_node(0, p.num, &v), 0);
		const int was = mins[p.num == 10 ? 0 : p.num == 11 ? 1 : p.num == 16 ? 2 : 3];
		EXPECT_EQ(v, p.ok ? p.value : was);
		// All four are restored after each row, so that every value is judged against the same two
		// ranges.
		anonportmin = 49152;
		anonportmax = 65535;
		lowportmin = 600;
		lowportmax = 1023;
	}

	/* A port node is a leaf: a longer name is refused. */
	{
		int name[5] = {CTL_NET, AF_INET, 0, 10, 0};
		int v = 2000;
		EXPECT_EQ(old_sysctl(name, 5, nullptr, nullptr, &v, sizeof(v), curlwp), EINVAL);
		EXPECT_EQ(anonportmin, 49152);
	}

	/* The MTU timeout: negative refused, else stored and given to the timer queue. */
	struct rttimer_queue q{};
	// Lets the handler work on a local queue whose timeout can be read back. The pointer is
	// cleared again below so that it does not outlive the variable.
	ip_mtudisc_timeout_q = &q;
	EXPECT_EQ(set_node(0, 12, -1), EINVAL);
	EXPECT_EQ(ip_mtudisc_timeout, 600);
	EXPECT_EQ(set_node(0, 12, 300), 0);
	EXPECT_EQ(ip_mtudisc_timeout, 300);
	EXPECT_EQ(q.rtq_timeout, 300);
	ip_mtudisc_timeout = 600;
	ip_mtudisc_timeout_q = nullptr;

	/* ICMP: 1, 3 to 6; no 2. */
	int v;
	EXPECT_NE(get_node(1, 2, &v), 0);
	EXPECT_EQ(set_node(1, 1, 1), 0);
	EXPECT_EQ(icmpmaskrepl, 1);
	icmpmaskrepl = 0;
	// 7 and 513 are refused and leave the 8 in place, while 512 is still accepted.
	EXPECT_EQ(set_node(1, 3, 7), EINVAL);
	EXPECT_EQ(set_node(1, 3, 513), EINVAL);
	EXPECT_EQ(icmpreturndatabytes, 8);
	EXPECT_EQ(set_node(1, 3, 512), 0);
	EXPECT_EQ(icmpreturndatabytes, 512);
	icmpreturndatabytes = 8;
	EXPECT_EQ(set_node(1, 4, 5), 0);
	EXPECT_EQ(icmperrppslim, 5);
	icmperrppslim = 100;
	EXPECT_EQ(set_node(1, 5, 0), 0);
	EXPECT_EQ(icmp_redirect_accept, 0);
	icmp_redirect_accept = 1;
	/* The redirect timeout: 0 ends the queue, a positive value makes a new one. */
	struct rttimer_queue *rq = rt_timer_queue_create(600);
	icmp_redirect_timer_queue = rq;
	EXPECT_EQ(set_node(1, 6, -5), EINVAL);
	EXPECT_EQ(set_node(1, 6, 100), 0);
	EXPECT_EQ(rq->rtq_timeout, 100);
	g_destroyed.clear();
	// Counted with the queue's record alive. Setting 0 must both call the destroy routine and free
	// the record, and as the destroy routine here only notes the pointer, the drop by one can only
	// come from the handler.
	const long records = mbw::malloc_live(M_RTABLE);
	EXPECT_EQ(set_node(1, 6, 0), 0);
	EXPECT_EQ(icmp_redirect_timer_queue, nullptr);
	ASSERT_EQ(g_destroyed.size(), 1u);
	EXPECT_EQ(g_destroyed[0], rq);
	EXPECT_EQ(mbw::malloc_live(M_RTABLE), records - 1) << "the queue's record is freed";
	// A second 0 finds no queue and must do nothing: the pointer stays null and nothing is
	// destroyed twice.
	EXPECT_EQ(set_node(1, 6, 0), 0);
	EXPECT_EQ(icmp_redirect_timer_queue, nullptr);
	EXPECT_EQ(g_destroyed.size(), 1u);
	EXPECT_EQ(set_node(1, 6, 50), 0);
	ASSERT_NE(icmp_redirect_timer_queue, nullptr);
	EXPECT_EQ(icmp_redirect_timer_queue->rtq_timeout, 50);
	EXPECT_EQ(icmp_redirect_timeout_secs, 50);
	icmp_redirect_timeout_secs = 600;
	// The handler made this queue from M_RTABLE, and the test now owns it. The global is cleared
	// afterwards so that nobody follows it to freed memory.
	free(icmp_redirect_timer_queue, M_RTABLE);
	icmp_redirect_timer_queue = nullptr;

	/* Nodes without a handler take any value; a user may not write. */
	vxhost::set_superuser(false);
	EXPECT_EQ(set_node(0, 3, 5), EPERM);
	// The rights are given back at once, before anything else runs; the refused write must have
	// left the default TTL at 64.
	vxhost::set_superuser(true);
	EXPECT_EQ(ip_defttl, 64);
	curlwp = nullptr;
}

} // namespace

// The IPv6 tests' world (inet6_fixture.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "machine/host.h"

#include "inet6_fixture.h"
#include "../kern/mbuf_world.h"
#include "kern/callout.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_var.h"

using namespace vx;

namespace {

struct ifnet g_lo0, g_eth0, g_eth1;
int g_output_error;
// Stays set for the life of the process, since the domain is attached once and not detached by
// finish().
bool g_attached;

// The rtentry points at the key and gateway beside it, and callers hold pointers to the rtentry.
// Each Route is therefore allocated on its own, so that growth of the vector moves only the owning
// pointers.
struct Route {
	struct rtentry rt{};
	struct sockaddr_in6 key{}, gw{};
	in6_addr prefix{};
	int plen = 0;
};
std::vector<std::unique_ptr<Route>> g_routes;

// Allocated singly for the same reason as Route: ifa_addr points into the record itself, and
// routes and tests keep its address.
struct Local {
	struct in6_ifaddr ia{};
};
std::vector<std::unique_ptr<Local>> g_locals;

struct Group {
	in6_addr group;
	struct ifnet *ifp;
	struct in6_multi m{};
};
std::vector<std::unique_ptr<Group>> g_groups;

std::vector<in6fx::Delivery> g_delivered;
std::vector<in6fx::Icmp> g_icmps;
std::vector<in6fx::Out> g_outs;
std::vector<std::vector<uint8_t>> g_looped;
std::vector<uint32_t> g_notices;
std::vector<std::vector<uint8_t>> g_redirects;
bool g_on_link;
// Slot 0 stays null because interface indexes start at 1; the size has to agree with if_indexlim.
struct ifnet *g_index[4];

void
init_if(struct ifnet *ifp, const char *name, int index, uint16_t flags, int type, int mtu)
{
	std::memset(ifp, 0, sizeof(*ifp));
	// Copying one byte less than the field, after the clearing, leaves the name terminated.
	std::strncpy(ifp->if_fullname, name, IFNAMSIZ - 1);
	ifp->if_table_index = (uint16_t)index;
	ifp->if_status_flags = flags;
	ifp->if_stats.ifs_type = (uint8_t)type;
	ifp->if_stats.ifs_mtu = (uint64_t)mtu;
}

bool
prefix_match(const in6_addr &a, const in6_addr &p, int plen)
{
	// Compares byte by byte with a shrinking length. For a /10 the first byte uses mask 0xff and
	// the second, with 2 bits left, 0xc0, so febf::1 matches fe80::/10. Length 0 skips the loop
	// and matches every address.
	for (int i = 0; i < 16 && plen > 0; i++, plen -= 8) {
		const uint8_t mask = plen >= 8 ? 0xff : (uint8_t)(0xff << (8 - plen));
		if ((a.s6_addr[i] & mask) != (p.s6_addr[i] & mask))
			return false;
	}
	return true;
}

std::vector<uint8_t>
to_bytes(struct mbuf *m)
{
	// Joins the pieces of one packet along m_next; the chain is only read, and freeing it remains
	// the caller's job.
	std::vector<uint8_t> b;
	for (; m != nullptr; m = m->m_next)
		b.insert(b.end(), m->m_data, m->m_data + m->m_len);
	return b;
}

// Ends a packet's path as an upper protocol would. It notes the protocol, the header offset, the
// bytes, whether the data starts on a 4-byte boundary and the mbuf flags. The copy has to precede
// the free; the cleared pointer and IPPROTO_DONE tell the input loop that the packet is gone.
int
record_row(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	g_delivered.push_back({proto, *offp, to_bytes(m),
	    (reinterpret_cast<uintptr_t>(m->m_data) & 3) == 0, m->m_flags});
	m_freem(m);
	*mp = nullptr;
	return IPPROTO_DONE;
}

} // namespace

namespace vx {

/* The interface layer is not linked: its queue primitive and malloc type are kept here. */
MALLOC_DEFINE(M_IFADDR, "ifaddr", "interface address");
struct mbuf *
ifq_dequeue(struct ifq *q)
{
	struct mbuf *m = q->ifq_first;
	if (m == nullptr)
		return nullptr;
	// When the last packet leaves, the tail is cleared too; otherwise the next enqueue would link
	// onto a packet no longer in the queue.
	q->ifq_first = m->m_nextpkt;
	if (q->ifq_first == nullptr)
		q->ifq_last = nullptr;
	// The packet leaves as a single one; a stale link would make its new owner treat the rest of
	// the queue as part of it.
	m->m_nextpkt = nullptr;
	q->ifq_count--;
	return m;
}

struct ifnet *lo0ifp;
struct ifnet **ifindex2ifnet = g_index;
int if_indexlim = 4;

int
looutput(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	// Recorded by copy and then freed, because an output routine owns the mbuf it is given.
	g_looped.push_back(to_bytes(m));
	m_freem(m);
	return 0;
}

void
icmp6_redirect_output(struct mbuf *m, struct rtentry *)
{
	g_redirects.push_back(to_bytes(m));
	m_freem(m);
}
// The answer is the same for every address and is chosen by the test with set_neighbor().
int nd6_is_addr_neighbor(const struct sockaddr_in6 *, struct ifnet *) { return g_on_link; }
/* The rest of neighbour discovery the layer calls: no timers, the interface's MTU. */
int nd6_debug;
void nd6_init(void) {}
void nd6_timer(void *) {}
u_long nd6_linkmtu(struct ifnet *ifp) { return ifp->if_stats.ifs_mtu; }

/*
 * The UDP row hears the protocols' size notices. The transports' own entry points are
 * weak here: a test that links UDP or raw IPv6 gets the real ones.
 */
__attribute__((weak)) void *
udp6_ctlinput(int cmd, struct sockaddr *, void *ctlparam)
{
	// Only size notices are expected here; the argument is read as a pointer to a 32-bit size,
	// which is copied because it belongs to the caller.
	EXPECT_EQ(cmd, PRC_MSGSIZE);
	g_notices.push_back(*static_cast<uint32_t *>(
	    static_cast<struct icmp6_ctlparam *>(ctlparam)->cmd_arg));
	return nullptr;
}

/* The rows of later layers record what reaches them. */
__attribute__((weak)) int
udp6_input(struct mbuf **mp, int *offp, int proto)
{
	return record_row(mp, offp, proto);
}
__attribute__((weak)) int
tcp6_input(struct mbuf **mp, int *offp, int proto)
{
	return record_row(mp, offp, proto);
}
__attribute__((weak)) void *tcp6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__attribute__((weak)) int
rip6_input(struct mbuf **mp, int *offp, int proto)
{
	return record_row(mp, offp, proto);
}
__attribute__((weak)) void *rip6_ctlinput(int, struct sockaddr *, void *) { return nullptr; }
__attribute__((weak)) int
ip6_ctloutput(int, struct socket *, int, int, struct mbuf **)
{
	return ENOPROTOOPT;
}
__attribute__((weak)) int
rip6_ctloutput(int, struct socket *, int, int, struct mbuf **)
{
	return ENOPROTOOPT;
}
__attribute__((weak)) int
rip6_output(struct mbuf *m, ...)
{
	// An output routine consumes its packet even when it fails, so it is freed before the error is
	// returned.
	m_freem(m);
	return EPROTONOSUPPORT;
}
__attribute__((weak)) int
udp6_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EPROTONOSUPPORT;
}
__attribute__((weak)) int
rip6_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EPROTONOSUPPORT;
}
__attribute__((weak)) void udp6_init(void) {}
__attribute__((weak)) void rip6_init(void) {}
int icmp6_input(struct mbuf **mp, int *offp, int proto) { return record_row(mp, offp, proto); }
// The offset of 1000 tells tunnel deliveries from ordinary ones in the same list: protocol 41 is
// recorded as 1041.
int encap6_input(struct mbuf **mp, int *offp, int proto) { return record_row(mp, offp, 1000 + proto); }
__attribute__((weak)) int
tcp_ctloutput(int, struct socket *, int, int, struct mbuf **)
{
	return ENOPROTOOPT;
}
__attribute__((weak)) int
tcp_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct proc *)
{
	return EOPNOTSUPP;
}
void encap_init(void) {}
// IPsec is neutral here: no history on a packet, nothing rejected and no header room requested.
int ipsec_getnhist(struct mbuf *) { return 0; }
int ipsec6_in_reject(struct mbuf *, struct in6pcb *) { return 0; }
size_t ipsec6_hdrsiz(struct mbuf *, int, struct in6pcb *) { return 0; }

// Keeps the error's arguments and the offending packet instead of building a reply, and frees the
// packet as its owner.
void
icmp6_error(struct mbuf *m, int type, int code, int param)
{
	g_icmps.push_back({type, code, param, to_bytes(m)});
	m_freem(m);
}

// The last step of output. The packet is recorded and freed before the chosen error is returned,
// so a transmission made to fail still shows up in outs().
int
nd6_output(struct ifnet *ifp, struct ifnet *origifp, struct mbuf *m,
    const struct sockaddr_in6 *dst, struct rtentry *)
{
	g_outs.push_back({ifp, origifp, dst->sin6_addr, to_bytes(m)});
	m_freem(m);
	return g_output_error;
}

struct in6_ifaddr *
in6ifa_ifpwithaddr(struct ifnet *ifp, const struct in6_addr *a)
{
	// Both interface and address must match. Link-local entries carry the interface index, so the
	// address asked for must carry it as well.
	for (auto &l : g_locals)
		if (l->ia.ia_base.ifa_ifp == ifp && in6_are_addr_equal(&l->ia.ia_address.sin6_addr, a))
			return &l->ia;
	return nullptr;
}

/* The address layer's per-interface data and source choice are not part of this world. */
__attribute__((weak)) void in6_ifstat_inc(struct ifnet *, enum in6_ifstat_counter) {}
void *in6_domifattach(struct ifnet *) { return nullptr; }
void in6_domifdetach(struct ifnet *, void *) {}
void in6_purgeif(struct ifnet *) {}
struct in6_ifaddr *in6_ifawithifp(struct ifnet *, const struct in6_addr *) { return nullptr; }
struct in6_multi *
in6_lookup_multi(const struct in6_addr *group, struct ifnet *ifp)
{
	// Membership is per interface: a group joined on eth0 is not found through eth1.
	for (auto &g : g_groups)
		if (g->ifp == ifp && in6_are_addr_equal(&g->group, group))
			return &g->m;
	return nullptr;
}

/* Longest prefix first; host routes are /128. */
struct rtentry *
rtalloc1(const struct sockaddr *dst, int)
{
	if (dst->sa_family != AF_INET6)
		return nullptr;
	const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(dst);
	Route *best = nullptr;
	// A linear scan in which only a strictly longer prefix replaces the best so far, so of two
	// equally long matches the one added first wins. A /64 beats a default route in either order.
	for (auto &r : g_routes)
		if (prefix_match(sin6->sin6_addr, r->prefix, r->plen) && (best == nullptr || r->plen > best->plen))
			best = r.get();
	if (best == nullptr)
		return nullptr;
	// The caller receives a reference of its own and gives it back through rtfree().
	best->rt.rt_refcnt++;
	return &best->rt;
}

void
rtfree(struct rtentry *rt)
{
	// Catches a reference released twice. The entry is not freed at zero, since g_routes owns it
	// until finish().
	EXPECT_GT(rt->rt_refcnt, 0);
	rt->rt_refcnt--;
}

} // namespace vx

namespace in6fx {

struct ifnet *lo0() { return &g_lo0; }
struct ifnet *eth0() { return &g_eth0; }
struct ifnet *eth1() { return &g_eth1; }

// Puts interfaces, settings and recordings back to known values. The mbuf world comes first
// because the rest may allocate from it, and the interfaces are ready before the domain is
// attached.
void
start()
{
	mbw::start();
	init_if(&g_lo0, "lo0", 1, IFFL_UP | IFFL_LOOPBACK | IFFL_MULTICAST | IFFL_RUNNING, IFT_LOOP,
	    33192);
	init_if(&g_eth0, "eth0", 2, IFFL_UP | IFFL_BROADCAST | IFFL_MULTICAST | IFFL_RUNNING,
	    IFT_ETHER, 1500);
	init_if(&g_eth1, "eth1", 3, IFFL_UP | IFFL_BROADCAST | IFFL_MULTICAST | IFFL_RUNNING,
	    IFT_ETHER, 1500);
	lo0ifp = &g_lo0;
	g_index[1] = &g_lo0;
	g_index[2] = &g_eth0;
	g_index[3] = &g_eth1;
	// Attaching the domain a second time would link it into the domain list twice, so later tests
	// reuse the first attachment.
	if (!g_attached) {
		g_attached = true;
		callout_startup();
		domain_attach(&inet6domain);
	}
	// Counters and settings are written after the attachment, so they hold whatever the protocols'
	// initialisation chose, and each test begins with the same ones.
	std::memset(&ip6stat, 0, sizeof(ip6stat));
	ip6_forwarding = 0;
	ip6_sendredirects = 1;
	ip6_maxfragpackets = 200;
	ip6_maxfrags = 200;
	ip6_hdrnestlimit = 50;
	ip6_log_interval = 5;
	ip6_log_time = 0;
	ip6_mrouter = nullptr;
	g_output_error = 0;
	g_delivered.clear();
	g_icmps.clear();
	g_outs.clear();
	g_looped.clear();
	g_notices.clear();
	g_redirects.clear();
	g_on_link = false;
	vxhost::console_clear();
}

void
finish()
{
	// Draining comes first: fragments still queued for reassembly hold mbufs and are counted by
	// the checks below.
	frag6_drain();
	g_icmps.clear();
	// The forwarding cache may hold a route and its reference; it must let go before the routes
	// are destroyed, or it would point at freed memory in the next test.
	rtcache6_free(&ip6_forward_rt);
	/* The reassembly cache keeps one reference of its own at most. */
	for (auto &r : g_routes)
		EXPECT_LE(r->rt.rt_refcnt, 1);
	g_routes.clear();
	g_locals.clear();
	g_groups.clear();
	EXPECT_EQ(frag6_nfrags, 0);
	EXPECT_EQ(frag6_nfragpackets, 0);
	EXPECT_EQ(mbufs_in_use(), 0);
}

/* Groups of hexadecimal digits with at most one "::", and a dotted IPv4 tail. */
in6_addr
addr(const char *text)
{
	std::vector<uint16_t> head, tail;
	// Groups go to head until "::" is met and to tail afterwards. For fe80::1, head gets fe80 and
	// tail gets 1; the gap between them is never stored.
	std::vector<uint16_t> *cur = &head;
	std::string t(text);
	size_t i = 0;
	// A leading "::" has no group in front of it, so it is taken here; the loop only notices a
	// double colon that follows a group.
	if (t.compare(0, 2, "::") == 0) {
		cur = &tail;
		i = 2;
	}
	while (i < t.size()) {
		size_t j = t.find(':', i);
		std::string part = t.substr(i, j == std::string::npos ? std::string::npos : j - i);
		if (part.find('.') != std::string::npos) {
			unsigned a, b, c, d;
			if (std::sscanf(part.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
				ADD_FAILURE() << text;
			cur->push_back((uint16_t)(a << 8 | b));
			cur->push_back((uint16_t)(c << 8 | d));
		} else if (!part.empty()) {
			cur->push_back((uint16_t)std::stoul(part, nullptr, 16));
		}
		if (j == std::string::npos)
			break;
		if (j + 1 < t.size() && t[j + 1] == ':') {
			// Moving j onto the second colon makes the next group start after both.
			cur = &tail;
			j++;
		}
		i = j + 1;
	}
	in6_addr a{};
	EXPECT_LE(head.size() + tail.size(), 8u) << text;
	for (size_t k = 0; k < head.size(); k++)
		a.s6_addr16[k] = htons(head[k]);
	// Tail words are aligned to the end: two of them land in words 6 and 7, and the words left
	// between head and tail stay zero.
	for (size_t k = 0; k < tail.size(); k++)
		a.s6_addr16[8 - tail.size() + k] = htons(tail[k]);
	return a;
}

namespace {
// Does the work for add_route() and add_local(); it takes a binary address so that add_local() can
// pass one with an embedded index, which the text form would not give.
struct rtentry *
add_route_to(const in6_addr &prefix, int plen, struct ifnet *ifp, const char *gateway,
    unsigned flags)
{
	auto r = std::make_unique<Route>();
	r->prefix = prefix;
	r->plen = plen;
	sin6_set(&r->key, &r->prefix);
	/* A route has its destination as key, as the table gives it (rt_key). */
	r->rt.rt_nodes[0].rn_u.rn_leaf.rn_key = reinterpret_cast<const char *>(&r->key);
	// A full-length prefix is marked as a host route, as the routing table would do.
	r->rt.rt_flags = ROUTE_UP | flags | (plen == 128 ? ROUTE_HOST : 0);
	r->rt.rt_ifp = ifp;
	if (gateway != nullptr) {
		const in6_addr g = addr(gateway);
		sin6_set(&r->gw, &g);
		r->rt.rt_gateway = reinterpret_cast<struct sockaddr *>(&r->gw);
		r->rt.rt_flags |= ROUTE_GATEWAY;
	}
	// Taken before the move, which empties r; the object itself stays where it is, so the pointer
	// remains good until finish().
	struct rtentry *rt = &r->rt;
	g_routes.push_back(std::move(r));
	return rt;
}
} // namespace

struct rtentry *
add_route(const char *prefix, int plen, struct ifnet *ifp, const char *gateway, unsigned flags)
{
	return add_route_to(addr(prefix), plen, ifp, gateway, flags);
}

/* Link-local addresses are kept with the interface index in their second word. */
void
add_local(const char *text, struct ifnet *ifp, int aflags)
{
	auto l = std::make_unique<Local>();
	in6_addr a = addr(text);
	if (in6_is_scope_linklocal(&a))
		a.s6_addr16[1] = htons(ifp->if_table_index);
	sin6_set(&l->ia.ia_address, &a);
	// The generic part has to point at the address in this same record, because code that knows
	// only the ifaddr reads it from there.
	l->ia.ia_base.ifa_addr = reinterpret_cast<struct sockaddr *>(&l->ia.ia_address);
	l->ia.ia_base.ifa_ifp = ifp;
	l->ia.ia_aflags = aflags;
	// A local address is also reachable as a /128 through lo0, whichever interface it is on. The
	// new route is the last in g_routes, and its rt_ifa leads from a lookup back to this record.
	add_route_to(a, 128, &g_lo0, nullptr, 0);
	g_routes.back()->rt.rt_ifa = &l->ia.ia_base;
	g_locals.push_back(std::move(l));
}

void
join(const char *text, struct ifnet *ifp)
{
	auto g = std::make_unique<Group>();
	g->group = addr(text);
	// Stored as lookups will ask for it: ff02::1 joined on eth0, index 2, is kept as ff02:2::1.
	// Groups of other scopes are kept as written.
	if (in6_is_addr_mc_linklocal(&g->group))
		g->group.s6_addr16[1] = htons(ifp->if_table_index);
	g->ifp = ifp;
	g_groups.push_back(std::move(g));
}

std::vector<uint8_t>
build(const Pkt &p)
{
	std::vector<uint8_t> b(40, 0);
	// The version, 6, is in the upper four bits; traffic class and flow label stay zero.
	b[0] = 0x60;
	// A negative plen means the true length of the rest; any other value is written as given,
	// which lets a test announce a length that differs from the bytes present.
	const size_t plen = p.plen >= 0 ? (size_t)p.plen : p.rest.size();
	// Network order, high byte first: 1280 is written as 05 00.
	b[4] = (uint8_t)(plen >> 8);
	b[5] = (uint8_t)plen;
	b[6] = p.nxt;
	b[7] = p.hlim;
	// Addresses go in as on the wire, without an interface index.
	const in6_addr s = addr(p.src.c_str()), d = addr(p.dst.c_str());
	std::memcpy(&b[8], &s, 16);
	std::memcpy(&b[24], &d, 16);
	b.insert(b.end(), p.rest.begin(), p.rest.end());
	return b;
}

// Lays the bytes out over an mbuf chain with boundaries where the test wants them. Cuts are
// offsets from the packet's start and must ascend, since each piece's length is its end less the
// previous one. A 100-byte packet with a cut at 40 becomes pieces of 40 and 60 bytes.
struct mbuf *
chain(const std::vector<uint8_t> &b, struct ifnet *ifp, const std::vector<int> &cuts, int lead)
{
	/* No piece is longer than a cluster holds. */
	std::vector<int> ends;
	int from = 0;
	std::vector<int> want = cuts;
	// The packet's end closes the last piece, so with no cuts there is still one mbuf, even for an
	// empty packet.
	want.push_back((int)b.size());
	for (int e : want) {
		// A piece too long for one cluster is split further; the lead is subtracted for every
		// piece, although only the first one uses it.
		while (e - from > MCLBYTES - lead) {
			from += MCLBYTES - lead;
			ends.push_back(from);
		}
		ends.push_back(e);
		from = e;
	}
	struct mbuf *top = nullptr, **mp = &top;
	int at = 0;
	for (int e : ends) {
		// Only the first mbuf carries a packet header, which also leaves it less room of its own:
		// MHLEN instead of MLEN.
		struct mbuf *m = top == nullptr ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
		const int n = e - at;
		if (n + lead > (top == nullptr ? MHLEN : MLEN))
			m_clget(m, M_DONTWAIT);
		// The lead shifts the start of the first piece, so a test can choose its alignment; the
		// later pieces start where their storage does.
		if (top == nullptr)
			m->m_data += lead;
		m->m_len = n;
		// A cut at 0 or a repeated cut gives an mbuf of length zero, which stays in the chain so
		// that such chains can be tested.
		if (n > 0)
			std::memcpy(m->m_data, b.data() + at, (size_t)n);
		at = e;
		*mp = m;
		mp = &m->m_next;
	}
	// The total goes in the first header only and must equal the sum of the pieces.
	top->m_pkthdr.len = (int)b.size();
	top->m_pkthdr.rcvif = ifp;
	return top;
}

std::vector<uint8_t> bytes(struct mbuf *m) { return to_bytes(m); }
std::vector<struct in6_ifaddr *>
locals()
{
	// The pointers refer to records owned by g_locals and last until finish().
	std::vector<struct in6_ifaddr *> v;
	for (auto &l : g_locals)
		v.push_back(&l->ia);
	return v;
}
// These return the live lists, so a test can clear one between two steps and see only what
// follows.
std::vector<Delivery> &delivered() { return g_delivered; }
std::vector<Icmp> &icmps() { return g_icmps; }
std::vector<Out> &outs() { return g_outs; }
std::vector<std::vector<uint8_t>> &looped() { return g_looped; }
std::vector<uint32_t> &msgsize_notices() { return g_notices; }
std::vector<std::vector<uint8_t>> &redirects() { return g_redirects; }
void set_neighbor(bool on_link) { g_on_link = on_link; }
void set_output_error(int error) { g_output_error = error; }
long mbufs_in_use() { return mbw::mbufs_in_use(); }

} // namespace in6fx

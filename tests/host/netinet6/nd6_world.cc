// The neighbour-discovery tests' world (nd6_world.h).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>

#include "machine/host.h"

#include "nd6_world.h"
#include "../kern/mbuf_world.h"
#include "../net/net_world.h"
#include "common/testether.h"
#include "common/nd6_addrs.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if_dl.h"
#include "net/if_loop.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

using namespace vx;

namespace {

// Builds a small IPv6 host for neighbour-discovery tests and lets a test drive it by hand. start()
// resets the lists, tunables and counters and attaches lo0 and two Ethernets. After that receive()
// and send_udp() push packets in, tick() moves the clock, and sent(), logs(), icmp_errors() and
// the entry and route queries show what came of it. finish() has to run before the next start(),
// which overwrites the address list and routing table without releasing what they hold. The state
// is global, so one world exists at a time.
struct test_ether g_te0, g_te1;
// Handed out front first by the arc4random wrapper below.
std::deque<uint32_t> g_random;
std::vector<std::string> g_logs;
std::vector<ndw::Icmp> g_icmps;
// Ticks since the last whole second, kept in 0 to hz - 1; tick() moves the time of day on when the
// count reaches hz.
int g_tick_phase;

// One interface's IPv6 block and the two statistics records it points at, in a single allocation.
// d must stay the first member: the interface stores the address of d, and drop_data() casts it
// back to the whole IfData.
struct IfData {
	struct in6_ifdata d{};
	struct icmp6_if_stats icmp{};
	struct in6_if_stats st{};
};

uint16_t
be16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

// Adds n bytes to s as big-endian 16-bit words and leaves the carries unfolded. An odd last byte
// is the high half of a word padded with zero, so 01 02 03 adds 0x0102 + 0x0300 = 0x0402. When
// calls are chained only the last piece may have an odd length.
uint32_t
sum16(const uint8_t *p, size_t n, uint32_t s)
{
	for (size_t i = 0; i + 1 < n; i += 2)
		s += be16(p + i);
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	return s;
}

/* The RFC 1071 checksum of an ICMPv6 message over its pseudo-header. */
uint16_t
cksum6(const in6_addr &src, const in6_addr &dst, const ndw::Bytes &msg)
{
	uint32_t s = 0;
	s = sum16(src.s6_addr, 16, s);
	s = sum16(dst.s6_addr, 16, s);
	// Length and next header are 32-bit fields of the pseudo-header; adding them as whole numbers
	// folds to the same result as adding their halves.
	s += (uint32_t)msg.size();
	s += IPPROTO_ICMPV6;
	s = sum16(msg.data(), msg.size(), s);
	// Carries go back in until 16 bits hold the sum: 0x1fffe becomes 0xffff, whose complement is
	// 0.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (uint16_t)~s;
}

void
set_data(struct ifnet *ifp)
{
	// The interface holds this block until drop_data() deletes it.
	auto *d = new IfData;
	d->d.ifd_stats = &d->st;
	d->d.ifd_icmp6_stats = &d->icmp;
	d->d.ifd_nd = nd6_ifattach(ifp);
	ifp->if_domain_data[AF_INET6] = &d->d;
}

// Undoes set_data(): the neighbour-discovery state goes first, then the interface's pointer is
// cleared before the block is deleted. An interface without a block is left alone, so a second
// call does nothing.
void
drop_data(struct ifnet *ifp)
{
	auto *d = reinterpret_cast<IfData *>(ifp->if_domain_data[AF_INET6]);
	if (d == nullptr)
		return;
	nd6_ifdetach(d->d.ifd_nd);
	ifp->if_domain_data[AF_INET6] = nullptr;
	delete d;
}

} // namespace

/* The log with its levels: "LEVEL text". */
namespace vx {
void
log(int level, const char *fmt, ...)
{
	// A line of more than 511 characters is cut by vsnprintf.
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	g_logs.push_back(std::to_string(level) + " " + buf);
}

/* Recorded unless the world links ICMPv6 itself. */
__attribute__((weak)) void
icmp6_error(struct mbuf *m, int type, int code, int)
{
	// The chain is flattened into one byte string before it is freed; the packet belongs to this
	// function once it is passed in.
	ndw::Icmp e{type, code, {}};
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		e.bytes.insert(e.bytes.end(), n->m_data, n->m_data + n->m_len);
	g_icmps.push_back(e);
	m_freem(m);
}

/* The protocol switch's rows the tests never reach. */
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

// The linker's --wrap option for the mangled name of vx::arc4random() brings its callers here, so
// a test decides each random value.
extern "C" uint32_t
__wrap__ZN2vx10arc4randomEv()
{
	if (g_random.empty())
		return 0;
	const uint32_t v = g_random.front();
	g_random.pop_front();
	return v;
}

namespace ndw {

const Bytes kMac0 = {0x00, 0x50, 0x64, 0x00, 0x00, 0x01};
const Bytes kMac1 = {0x00, 0x50, 0x64, 0x00, 0x00, 0x02};

struct ifnet *tlp0() { return &g_te0.te_ec.ec_if; }
struct ifnet *tlp1() { return &g_te1.te_ec.ec_if; }

void
start()
{
	netw::start();
	// The pool and the neighbour-discovery globals are set up once per process; the rest of
	// start() is repeated for each world.
	static bool once;
	if (!once) {
		link_pool_init();
		nd6_init();
		once = true;
	}
	g_random.clear();
	rn_init();
	// Cleared first, so that rn_inithead() builds a new tree and does not keep the one already
	// there.
	rt_tables[AF_INET6] = nullptr;
	ASSERT_EQ(rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET6]), 64), 1);
	in6_ifaddr = nullptr;
	tailq_init(&nd_defrouter);
	list_init(&nd_prefix);
	// Checked, not reset: the list must already be a ring of nothing but its head, so an entry
	// left by an earlier world shows up here.
	ASSERT_EQ(llinfo_nd6.ln_forw, &llinfo_nd6);
	nd6_defifindex = 0;
	nd6_prune = 1;
	nd6_delay = 5;
	nd6_umaxtries = 3;
	nd6_mmaxtries = 3;
	nd6_useloopback = 1;
	nd6_gctimer = 86400;
	nd6_maxndopt = 10;
	nd6_maxnudhint = 0;
	nd6_debug = 0;
	ip6_forwarding = 0;
	ip6_accept_rtadv = 1;
	ip6_dad_count = 1;
	ip6_defhlim = 64;
	ip6_defmcasthlim = 1;
	std::memset(&icmp6stat, 0, sizeof(icmp6stat));
	std::memset(&ip6stat, 0, sizeof(ip6stat));
	vx::time.tv_sec = 1000000;
	g_tick_phase = 0;

	loopattach(1);
	test_ether_attach(&g_te0, "tlp0", kMac0.data());
	test_ether_attach(&g_te1, "tlp1", kMac1.data());
	for (struct ifnet *ifp : {tlp0(), tlp1()})
		ifp->if_status_flags |= IFFL_UP | IFFL_RUNNING | IFFL_MULTICAST;
	for (struct ifnet *ifp : {lo0ifp, tlp0(), tlp1()})
		set_data(ifp);
	callout_init(&nd6_timer_ch);
	// The periodic timer first falls due after hz ticks, and only tick() makes it run.
	callout_reset(&nd6_timer_ch, hz, nd6_timer, nullptr);
	// The recorders are emptied last, so that nothing reported during set-up is taken for the
	// test's own.
	g_logs.clear();
	g_icmps.clear();
	nd6a::reset();
	vxhost::console_clear();
}

namespace {
// Called for each leaf of the table. The cast relies on a route entry beginning with its radix
// node, and the 0 lets the walk go on.
int
flush_route(struct radix_node *rn, void *)
{
	auto *rt = reinterpret_cast<struct rtentry *>(rn);
	(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt), 0, nullptr);
	return 0;
}
} // namespace

void
finish()
{
	// Off for the whole teardown; start() turns it on again.
	ip6_accept_rtadv = 0;
	// Takes the head each time instead of stepping along the list, since purging unlinks the
	// address it is given.
	while (in6_ifaddr != nullptr)
		in6_purgeaddr(&in6_ifaddr->ia_base);
	for (struct ifnet *ifp : {tlp0(), tlp1()})
		nd6_purge(ifp);
	struct radix_node_head *rnh = rt_tables[AF_INET6];
	(void)rnh->rnh_walktree(rnh, flush_route, nullptr);
	// These are EXPECTs, so a leftover is reported and the cleanup below still runs.
	EXPECT_EQ(llinfo_nd6.ln_forw, &llinfo_nd6) << "neighbour entries left";
	EXPECT_TRUE(tailq_empty(&nd_defrouter));
	EXPECT_TRUE(list_empty(&nd_prefix));
	EXPECT_EQ(nd6a::groups(), 0);
	callout_stop(&nd6_timer_ch);
	for (struct ifnet *ifp : {lo0ifp, tlp0(), tlp1()})
		drop_data(ifp);
	// Frames and packets still queued hold mbufs, so they are freed before the count is taken.
	test_ether_free_sent(&g_te0);
	test_ether_free_sent(&g_te1);
	netw::clear_queues();
	g_icmps.clear();
	EXPECT_EQ(mbufs_in_use(), 0);
}

/* Groups of hexadecimal digits with at most one "::". */
in6_addr
addr(const char *text)
{
	// Words before the "::" go to head and words after it to tail. "fe80::1" gives head {fe80} and
	// tail {1}; the tail is set against the end, so 1 lands in word 7 and words 1 to 6 stay zero.
	std::vector<uint16_t> head, tail;
	std::vector<uint16_t> *cur = &head;
	const std::string t = text;
	size_t i = 0;
	bool gap = false;
	while (i < t.size()) {
		// Tried before the single colon, or "::" would pass as two separators and the gap would be
		// lost.
		if (t.compare(i, 2, "::") == 0) {
			EXPECT_FALSE(gap) << text;
			gap = true;
			cur = &tail;
			i += 2;
			continue;
		}
		if (t[i] == ':') {
			i++;
			continue;
		}
		size_t j = i;
		unsigned v = 0;
		while (j < t.size() && std::isxdigit((unsigned char)t[j]))
			v = v * 16 + (unsigned)std::stoi(std::string(1, t[j++]), nullptr, 16);
		EXPECT_GT(j, i) << text;
		// A character that is neither a colon nor a digit does not move i on; without this the
		// loop would not end.
		if (j == i)
			break;
		cur->push_back((uint16_t)v);
		i = j;
	}
	EXPECT_LE(head.size() + tail.size(), 8u) << text;
	in6_addr a{};
	for (size_t k = 0; k < head.size() && k < 8; k++)
		a.s6_addr16[k] = htons(head[k]);
	for (size_t k = 0; k < tail.size() && k < 8; k++)
		a.s6_addr16[8 - tail.size() + k] = htons(tail[k]);
	return a;
}

in6_addr
scoped(const char *text, struct ifnet *ifp)
{
	in6_addr a = addr(text);
	// With interface index 2, fe80::1 becomes fe80:2::1.
	if (in6_is_scope_linklocal(&a))
		a.s6_addr16[1] = htons(ifp->if_table_index);
	return a;
}

struct in6_ifaddr *
add_addr(const char *text, struct ifnet *ifp, int plen, int aflags)
{
	const in6_addr a = scoped(text, ifp);
	int error = 0;
	struct in6_ifaddr *ia = nd6a::add(ifp, a, plen, aflags, ND6_INFINITE_LIFETIME,
	    ND6_INFINITE_LIFETIME, &error);
	EXPECT_EQ(error, 0);
	if (in6_is_addr_linklocal(&a)) {
		/* Attachment makes the link-local prefix on-link. */
		struct nd_prefix pr;
		std::memset(&pr, 0, sizeof(pr));
		pr.pr_ifp = ifp;
		pr.pr_plen = (uint8_t)plen;
		sin6_set(&pr.pr_prefix, &a);
		pr.pr_raflags = PR_RAF_ONLINK;
		pr.pr_vltime = pr.pr_pltime = ND6_INFINITE_LIFETIME;
		// A second link-local address under the same prefix finds it listed already and must not
		// add it twice.
		if (nd6_prefix_lookup(&pr) == nullptr) {
			EXPECT_EQ(nd6_prelist_add(&pr, nullptr, nullptr), 0);
		}
	}
	return ia;
}

struct in6_ifaddr *
find_addr(const char *text, struct ifnet *ifp)
{
	const in6_addr a = scoped(text, ifp);
	return in6ifa_ifpwithaddr(ifp, &a);
}

std::vector<std::string> &group_log() { return nd6a::group_log(); }

std::vector<Bytes>
sent(struct ifnet *ifp)
{
	// Anything but tlp0 is read as tlp1, so lo0 must not be passed.
	struct test_ether *te = ifp == tlp0() ? &g_te0 : &g_te1;
	std::vector<Bytes> out;
	while (struct mbuf *m = test_ether_take_sent(te)) {
		Bytes b;
		for (struct mbuf *n = m; n != nullptr; n = n->m_next)
			b.insert(b.end(), n->m_data, n->m_data + n->m_len);
		out.push_back(b);
		m_freem(m);
	}
	return out;
}

Bytes
ip6(const in6_addr &src, const in6_addr &dst, uint8_t nxt, uint8_t hlim, const Bytes &payload)
{
	Bytes b(40, 0);
	// Version 6, with traffic class and flow label zero.
	b[0] = 0x60;
	b[4] = (uint8_t)(payload.size() >> 8);
	b[5] = (uint8_t)payload.size();
	b[6] = nxt;
	b[7] = hlim;
	std::memcpy(&b[8], src.s6_addr, 16);
	std::memcpy(&b[24], dst.s6_addr, 16);
	b.insert(b.end(), payload.begin(), payload.end());
	return b;
}

Bytes
icmp6(const in6_addr &src0, const in6_addr &dst0, const Bytes &msg)
{
	in6_addr src = src0, dst = dst0;
	// The embedded interface index does not go on the wire, so it must not enter the checksum
	// either.
	in6_clearscope(&src);
	in6_clearscope(&dst);
	Bytes m = msg;
	// The field counts as zero while the sum is taken; msg needs at least 4 bytes.
	m[2] = m[3] = 0;
	const uint16_t c = cksum6(src, dst, m);
	m[2] = (uint8_t)(c >> 8);
	m[3] = (uint8_t)c;
	return m;
}

Bytes
frame(const Bytes &to, const Bytes &from, const in6_addr &src0, const in6_addr &dst0,
    uint8_t hlim, const Bytes &msg)
{
	in6_addr src = src0, dst = dst0;
	in6_clearscope(&src);
	in6_clearscope(&dst);
	Bytes f = to;
	f.insert(f.end(), from.begin(), from.end());
	f.push_back(0x86);
	f.push_back(0xdd);
	const Bytes p = ip6(src, dst, IPPROTO_ICMPV6, hlim, icmp6(src, dst, msg));
	f.insert(f.end(), p.begin(), p.end());
	return f;
}

Bytes
lladdr_opt(int type, const Bytes &mac)
{
	// The length counts units of 8 bytes: 2 of head and 6 of address make 1.
	Bytes o = {(uint8_t)type, 1};
	o.insert(o.end(), mac.begin(), mac.end());
	return o;
}

Bytes
ns_msg(const in6_addr &target0, const Bytes &opts)
{
	in6_addr target = target0;
	in6_clearscope(&target);
	// Type, code, checksum, 4 reserved bytes and the 16-byte target. The checksum stays zero until
	// icmp6() fills it in.
	Bytes m(24, 0);
	m[0] = 135;
	std::memcpy(&m[8], target.s6_addr, 16);
	m.insert(m.end(), opts.begin(), opts.end());
	return m;
}

Bytes
na_msg(uint8_t flags, const in6_addr &target0, const Bytes &opts)
{
	// An advertisement has the same layout, with the flags in the first reserved byte: 0x60 is
	// solicited plus override.
	Bytes m = ns_msg(target0, opts);
	m[0] = 136;
	m[4] = flags;
	return m;
}

void
receive(struct ifnet *ifp, const in6_addr &src0, const in6_addr &dst0, const Bytes &msg,
    uint8_t hlim, uint32_t mflags)
{
	in6_addr src = src0, dst = dst0;
	const Bytes wire = ip6(src, dst, IPPROTO_ICMPV6, hlim, icmp6(src, dst, msg));
	struct mbuf *m = netw::packet(wire);
	m->m_pkthdr.rcvif = ifp;
	m->m_flags |= mflags;
	auto *h = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	if (in6_is_scope_linklocal(&h->ip6_src))
		h->ip6_src.s6_addr16[1] = htons(ifp->if_table_index);
	if (in6_is_scope_linklocal(&h->ip6_dst))
		h->ip6_dst.s6_addr16[1] = htons(ifp->if_table_index);
	const int len = (int)msg.size();
	// The first byte picks the routine, so msg must not be empty.
	switch (msg[0]) {
	case ND_ROUTER_SOLICIT: nd6_rs_input(m, 40, len); break;
	case ND_ROUTER_ADVERT: nd6_ra_input(m, 40, len); break;
	case ND_NEIGHBOR_SOLICIT: nd6_ns_input(m, 40, len); break;
	case ND_NEIGHBOR_ADVERT: nd6_na_input(m, 40, len); break;
	default: m_freem(m); break;
	}
}

int
send_udp(const in6_addr &src, const in6_addr &dst, int n)
{
	// The payload is filler without a UDP header; it serves to get a packet through ip6_output.
	const Bytes wire = ip6(src, dst, 17, 64, Bytes((size_t)n, 0xab));
	struct mbuf *m = netw::packet(wire);
	// Starts empty, so each send looks its route up afresh; the reference it picks up is given
	// back below.
	struct route_cache6 ro{};
	const int error = ip6_output(m, nullptr, &ro, 0, nullptr, nullptr, nullptr);
	rtcache6_free(&ro);
	return error;
}

void
tick(int n)
{
	for (int i = 0; i < n; i++) {
		// The time of day moves before the callouts run, so a timer due on a second's boundary
		// sees the new second.
		if (++g_tick_phase == hz) {
			g_tick_phase = 0;
			vx::time.tv_sec++;
		}
		// Added as unsigned, so that passing the largest int wraps without signed overflow.
		hardclock_ticks = (int)((uint32_t)hardclock_ticks + 1);
		if (callout_hardclock())
			softclock(nullptr);
	}
}

void seconds(int n) { tick(n * hz); }

void
script_random(const std::vector<uint32_t> &values)
{
	g_random.assign(values.begin(), values.end());
}

std::vector<std::string> &logs() { return g_logs; }
std::vector<Icmp> &icmp_errors() { return g_icmps; }

struct llinfo_nd6 *
entry(const in6_addr &a, struct ifnet *ifp)
{
	struct rtentry *rt = nd6_lookup(&a, 0, ifp);
	return rt != nullptr ? static_cast<struct llinfo_nd6 *>(rt->rt_llinfo) : nullptr;
}

int
entry_ticks(const struct llinfo_nd6 *ln)
{
	if (!callout_pending(&ln->ln_callout))
		return -1;
	// c_time is an absolute tick: 1500 with the clock at 1200 gives 300.
	return ln->ln_callout.c_time - hardclock_ticks;
}

int
entries()
{
	int n = 0;
	// The list is a ring through its head, which is not itself an entry.
	for (struct llinfo_nd6 *ln = llinfo_nd6.ln_forw; ln != &llinfo_nd6; ln = ln->ln_forw)
		n++;
	return n;
}

std::string
default_gateway()
{
	const in6_addr any{};
	struct sockaddr_in6 sa;
	sin6_set(&sa, &any);
	struct radix_node_head *rnh = rt_tables[AF_INET6];
	// The zero address serves as both key and mask, so it asks for ::/0.
	struct radix_node *rn = rnh->rnh_lookup(&sa, &sa, rnh);
	if (rn == nullptr)
		return "";
	auto *rt = reinterpret_cast<struct rtentry *>(rn);
	// "?" stands for a default route that has no gateway.
	if ((rt->rt_flags & ROUTE_GATEWAY) == 0)
		return "?";
	in6_addr g = reinterpret_cast<struct sockaddr_in6 *>(rt->rt_gateway)->sin6_addr;
	in6_clearscope(&g);
	return ip6_sprintf(&g);
}

bool
has_route(const char *prefix, int plen)
{
	const in6_addr a = addr(prefix);
	in6_addr m;
	in6_prefixlen2mask(&m, plen);
	struct sockaddr_in6 sa, ma;
	sin6_set(&sa, &a);
	sin6_set(&ma, &m);
	struct radix_node_head *rnh = rt_tables[AF_INET6];
	return rnh->rnh_lookup(&sa, plen == 128 ? nullptr : &ma, rnh) != nullptr;
}

long mbufs_in_use() { return mbw::mbufs_in_use(); }

} // namespace ndw

// The IPv6 socket tests' world (sock6_world.h).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "sock6_world.h"
#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/udp_var.h"
#include "netinet6/in6_var.h"
#include "netinet6/raw_ip6.h"
#include "netinet6/udp6_var.h"

using namespace vx;

namespace {

// Gives tests a small host in which the kernel's IPv6 socket code runs with no real network. After
// start() resets the shared globals and lays out addresses and routes, make() attaches a socket
// through its protocol switch row; the later helpers drive that row's pr_usrreq and pr_ctloutput,
// and input() pushes packets into ip6_input. The kernel functions defined here keep what they are
// handed in file-level vectors that tests read back. finish() detaches, frees and checks for
// leaks, so it has to close each test that called start().
std::vector<std::unique_ptr<socket>> g_sockets;
std::vector<mbuf *> g_nams;
std::vector<s6w::Out4> g_out4;
std::vector<int> g_mtudisc;
struct ucred g_root_cred, g_user_cred;
struct pcred g_root_pcred, g_user_pcred;
struct proc g_root, g_user;
struct lwp g_lwp;
struct in_ifaddr g_ia4;

// Type and protocol are both compared because RAW and ICMP share SOCK_RAW. make() uses the result
// directly, so it relies on a row existing for the kind asked for.
const struct protosw *
row(s6w::Kind kind)
{
	for (const struct protosw *pr = inet6domain.dom_protosw; pr < inet6domain.dom_protoswNPROTOSW;
	    pr++) {
		if (kind == s6w::UDP && pr->pr_type == SOCK_DGRAM && pr->pr_protocol == IPPROTO_UDP)
			return pr;
		if (kind == s6w::RAW && pr->pr_type == SOCK_RAW && pr->pr_protocol == IPPROTO_RAW)
			return pr;
		if (kind == s6w::ICMP && pr->pr_type == SOCK_RAW && pr->pr_protocol == IPPROTO_ICMPV6)
			return pr;
	}
	return nullptr;
}

uint32_t
fold(uint32_t s)
{
	// One pass can carry again, hence the loop: 0x1ffff becomes 0x10000, which then becomes 1.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s;
}

uint32_t
sum_bytes(const uint8_t *p, size_t n)
{
	// Adds big-endian 16-bit words and leaves the carries in the upper half for fold(). A 64 KB
	// packet is 32768 words, whose sum stays below 2^31, so the total cannot wrap.
	uint32_t s = 0;
	for (size_t i = 0; i + 1 < n; i += 2)
		s += (uint32_t)(p[i] << 8 | p[i + 1]);
	// An odd last byte counts as the high half of a zero-padded word: 12 34 56 gives 0x1234 +
	// 0x5600 = 0x6834.
	if (n & 1)
		s += (uint32_t)p[n - 1] << 8;
	return s;
}

} // namespace

namespace vx {

/* The IPv4 half that mapped addresses reach: UDP's table and counters, one address. */
struct pcb_table udbtable;
struct udpstat udpstat;
int udp_do_loopback_cksum;
TailQHead<in_ifaddr> in_ifaddrhead;
struct in_ifaddr *in_ifaddr_lookup(struct in_addr a)
{
	return a.s_addr == g_ia4.ia_addr.sin_addr.s_addr ? &g_ia4 : nullptr;
}
struct ifaddr *ifa_ifwithladdr(const struct sockaddr *) { return nullptr; }
void ip_freemoptions(struct ip_moptions *) {}
void in_delmulti(struct in_multi *) {}
struct ipstat ipstat;
MALLOC_DEFINE(M_IPMOPTS, "ip_moptions", "multicast options");
TailQHead<struct ifnet> ifnet;
/* Rights are the user id's. */
int
suser(struct ucred *cred, u_short *)
{
	// A null credential is refused rather than treated as the kernel's own.
	return cred != nullptr && cred->cr_uid == 0 ? 0 : EPERM;
}
int
lwp_suser(struct lwp *l)
{
	struct proc *p = l->l_proc;
	return p != nullptr && p->p_cred != nullptr ? suser(p->p_cred->pc_ucred, nullptr) : EPERM;
}
int anonportmin = 49152, anonportmax = 65535, lowportmin = 600, lowportmax = 1023;

int
ip_output(struct mbuf *m, struct mbuf *, struct route_cache *ro, int flags,
    struct ip_moptions *, struct socket *, u_long *)
{
	std::vector<uint8_t> b;
	// Flattens the chain so that a test can compare bytes without caring where the mbuf boundaries
	// fall.
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		b.insert(b.end(), n->m_data, n->m_data + n->m_len);
	g_out4.push_back({b, flags});
	// The packet belongs to this function, as with the real output routine; the record above holds
	// its own copy.
	m_freem(m);
	(void)ro;
	return 0;
}

/* Own addresses: the fixture's IPv6 ones, compared by address only, and the IPv4 one. */
struct ifaddr *
ifa_ifwithaddr(const struct sockaddr *sa)
{
	if (sa->sa_family == AF_INET) {
		const auto *sin = reinterpret_cast<const struct sockaddr_in *>(sa);
		return sin->sin_addr.s_addr == g_ia4.ia_addr.sin_addr.s_addr ? &g_ia4.ia_ifa : nullptr;
	}
	if (sa->sa_family != AF_INET6)
		return nullptr;
	const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(sa);
	for (struct in6_ifaddr *ia : in6fx::locals())
		if (in6_are_addr_equal(&ia->ia_address.sin6_addr, &sin6->sin6_addr))
			return &ia->ia_base;
	return nullptr;
}

/* The interface's usable address of the destination's scope, else any usable one. */
struct in6_ifaddr *
in6_ifawithscope(struct ifnet *ifp, const struct in6_addr *dst)
{
	struct in6_ifaddr *any = nullptr;
	for (struct in6_ifaddr *ia : in6fx::locals()) {
		// Anycast and not-ready addresses are skipped outright, so they cannot become the fallback
		// either.
		if (ia->ia_base.ifa_ifp != ifp || (ia->ia_aflags & (IN6_IFF_ANYCAST | IN6_IFF_NOTREADY)))
			continue;
		// True when both are link-local or neither is. With start()'s addresses, a global
		// destination on eth0 passes over fe80::1 and gets 2001:db8::1, while on eth1 it falls
		// back to fe80::1.
		if (in6_is_scope_linklocal(&ia->ia_address.sin6_addr) == in6_is_scope_linklocal(dst))
			return ia;
		if (any == nullptr)
			any = ia;
	}
	return any;
}

/* The size reports handed to ICMPv6: their verdicts. */
void icmp6_mtudisc_update(struct icmp6_ctlparam *, int validated) { g_mtudisc.push_back(validated); }

/* Memberships: a group record per join, counted so that none outlives its socket. */
int g_memberships;
struct in6_membership *
in6_joingroup(struct ifnet *ifp, const struct in6_addr *group, int *errorp)
{
	// Each join gets a fresh group record, even for a group already joined, so in6_leavegroup()
	// can delete it without looking at the reference count.
	auto *m = new in6_multi{};
	m->in6m_group = *group;
	m->in6m_ifnet = ifp;
	m->in6m_refs = 1;
	auto *imm = new in6_membership{};
	imm->mship_group = m;
	g_memberships++;
	*errorp = 0;
	return imm;
}
int
in6_leavegroup(struct in6_membership *imm)
{
	// The group goes first because it is reached through the membership.
	delete imm->mship_group;
	delete imm;
	g_memberships--;
	return 0;
}

/* Buffers are charged to nobody; the socket records are the world's. */
ListHead<uidinfo> *uihashtbl;
u_long uihash;
int
chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t)
{
	*hiwat = to;
	// Nonzero means the charge was accepted; the limit is ignored, so a buffer reservation is not
	// refused on that account.
	return 1;
}
struct pool socket_pool;
// Releases the buffers but not the socket itself, which g_sockets owns and finish() destroys;
// freeing it here would free it twice.
void
sofree(struct socket *so)
{
	sbrelease(&so->so_snd, so);
	sbrelease(&so->so_rcv, so);
}

} // namespace vx

namespace s6w {

struct proc *root() { return &g_root; }
struct proc *user() { return &g_user; }

// All processes share one lwp, so the latest call decides who is running. A null process clears
// curlwp, leaving nobody current.
void
run_as(struct proc *p)
{
	g_lwp.l_proc = p;
	curlwp = p != nullptr ? &g_lwp : nullptr;
}

void
start()
{
	in6fx::start();
	static bool once;
	// The pools and the UDP table are set up once and carried from test to test, so a control
	// block left behind would still be counted in the next one.
	if (!once) {
		once = true;
		pool_init(&inpcb_pool, sizeof(struct inpcb), 0, 0, 0, "inpcbpl", nullptr);
		pool_init(&in6pcb_pool, sizeof(struct in6pcb), 0, 0, 0, "in6pcbpl", nullptr);
		tailq_init(&in_ifaddrhead);
		in_pcbinit(&udbtable, UDBHASHSIZE, UDBHASHSIZE);
	}
	g_root_cred.cr_uid = 0;
	g_user_cred.cr_uid = 1000;
	g_root_pcred.pc_ucred = &g_root_cred;
	g_user_pcred.pc_ucred = &g_user_cred;
	g_root.p_cred = &g_root_pcred;
	g_user.p_cred = &g_user_pcred;
	run_as(nullptr);

	// Clearing the address also wipes its list link and its ifa_addr pointer, so both are set
	// again below and the list head is emptied before the insert.
	g_ia4 = {};
	g_ia4.ia_ifa.ifa_ifp = in6fx::eth0();
	g_ia4.ia_addr.sin_len = sizeof(g_ia4.ia_addr);
	g_ia4.ia_addr.sin_family = AF_INET;
	g_ia4.ia_addr.sin_addr.s_addr = htonl(0xc6336402);	/* 198.51.100.2 */
	g_ia4.ia_ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(&g_ia4.ia_addr);
	tailq_init(&in_ifaddrhead);
	tailq_insert_tail(&in_ifaddrhead, &g_ia4, &in_ifaddr::ia_link);
	// The same interfaces are linked on each start(); without emptying the head they would be
	// inserted into a list that already holds them.
	tailq_init(&ifnet);
	for (struct ifnet *ifp : {in6fx::lo0(), in6fx::eth0(), in6fx::eth1()})
		tailq_insert_tail(&ifnet, ifp, &ifnet::if_list_link);

	udbtable.pt_lastport = (uint16_t)ip6_anonportmax;
	raw6cbtable.pt_lastport = (uint16_t)ip6_anonportmax;
	// Tests may change these tunables, so they are put back to known values here.
	ip6_v6only = 1;
	ip6_auto_flowlabel = 1;
	ip6_defhlim = 64;
	ip6_defmcasthlim = 1;
	ip6_anonportmin = 49152;
	ip6_anonportmax = 65535;
	ip6_lowportmin = 600;
	ip6_lowportmax = 1023;
	udp_do_loopback_cksum = 0;
	std::memset(&udp6stat, 0, sizeof(udp6stat));
	std::memset(&udpstat, 0, sizeof(udpstat));
	std::memset(&rip6stat, 0, sizeof(rip6stat));
	g_out4.clear();
	g_mtudisc.clear();

	/* This host: 2001:db8::1 and fe80::1 on eth0, fe80::1 on eth1, ::1 on lo0. */
	in6fx::add_local("2001:db8::1", in6fx::eth0());
	in6fx::add_local("fe80::1", in6fx::eth0());
	in6fx::add_local("fe80::1", in6fx::eth1());
	in6fx::add_local("::1", in6fx::lo0());
	// fe80::1 is now on three interfaces, so the bare address does not say which one is meant.
	in6fx::add_local("fe80::1", in6fx::lo0());
	in6fx::add_route("2001:db8::", 64, in6fx::eth0());
	in6fx::add_route("ff00::", 8, in6fx::eth0());
}

void
finish()
{
	run_as(nullptr);
	for (auto &so : g_sockets) {
		// A null control block means there is nothing left to detach, as after a test's own
		// detach.
		if (so->so_ctlblock != nullptr) {
			EXPECT_EQ((*so->so_protosw->pr_usrreq)(so.get(), REQ_DETACH, nullptr, nullptr,
			    nullptr, nullptr), 0);
		}
	}
	// Sockets are destroyed only after the detach loop, since the handlers still work on them.
	g_sockets.clear();
	// Each name is a single mbuf, so m_free is enough.
	for (mbuf *m : g_nams)
		m_free(m);
	g_nams.clear();
	// Checked after the detaches, so anything still counted was leaked, not merely still open.
	EXPECT_EQ(in6pcb_pool.pr_nout, 0u) << "a control block outlived its socket";
	EXPECT_EQ(g_memberships, 0) << "a membership outlived its socket";
	in6fx::finish();
}

// The socket stays owned by g_sockets and valid until finish(); growth of the vector moves the
// owning pointers, not the sockets.
socket *
make(Kind kind, int proto, struct proc *p, int *error, uint16_t opts, uint32_t uid)
{
	g_sockets.push_back(std::make_unique<socket>());
	socket *so = g_sockets.back().get();
	std::memset(so, 0, sizeof(*so));
	const struct protosw *pr = row(kind);
	so->so_socktype = (int16_t)pr->pr_type;
	so->so_protosw = pr;
	so->so_opts = opts;
	so->so_owneruid = uid;
	// The caller's protocol is ignored for ICMP.
	if (kind == ICMP)
		proto = IPPROTO_ICMPV6;
	// Raw kinds attach as root by default, so a test of the privilege check has to pass user()
	// explicitly.
	if (kind != UDP && p == nullptr)
		p = root();
	// Attach takes the protocol number in the mbuf argument slot; it is an integer in a pointer's
	// clothing and must not be dereferenced.
	const int e = (*pr->pr_usrreq)(so, REQ_ATTACH, nullptr,
	    reinterpret_cast<struct mbuf *>((uintptr_t)proto), nullptr, p);
	// Passing an error pointer lets a test expect failure; without one, the attach has to succeed.
	// The socket is returned in both cases.
	if (error != nullptr) {
		*error = e;
	} else {
		EXPECT_EQ(e, 0);
	}
	return so;
}

struct in6pcb *pcb(socket *so) { return sotoin6pcb(so); }

// The mbuf remains the world's: it is kept in g_nams and freed by finish(), so callers must not
// free it.
mbuf *
nam(const char *addr, uint16_t port, uint32_t scope)
{
	mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	auto *sin6 = reinterpret_cast<sockaddr_in6 *>(m->m_data);
	const in6_addr a = in6fx::addr(addr);
	sin6_set(sin6, &a);
	sin6->sin6_port = htons(port);
	sin6->sin6_scope_id = scope;
	m->m_len = sizeof(*sin6);
	g_nams.push_back(m);
	return m;
}

int
bind(socket *so, const char *addr, uint16_t port, struct proc *p, uint32_t scope)
{
	return (*so->so_protosw->pr_usrreq)(so, REQ_BIND, nullptr, nam(addr, port, scope), nullptr,
	    p);
}

int
connect(socket *so, const char *addr, uint16_t port, struct proc *p, uint32_t scope)
{
	return (*so->so_protosw->pr_usrreq)(so, REQ_CONNECT, nullptr, nam(addr, port, scope),
	    nullptr, p);
}

std::vector<uint8_t>
pattern(size_t len)
{
	std::vector<uint8_t> b(len);
	// Steps of 3 modulo 256 run through all 256 byte values before repeating (1, 4, 7, ...), so
	// shifted or dropped data shows up in a comparison.
	for (size_t i = 0; i < len; i++)
		b[i] = (uint8_t)(i * 3 + 1);
	return b;
}

int
send(socket *so, const std::vector<uint8_t> &data, const char *addr, uint16_t port,
    mbuf *control, uint32_t scope)
{
	/* Data as sosend leaves it: a packet header mbuf, clusters for the bulk. */
	mbuf *m = in6fx::chain(data, nullptr, {}, 0);
	m->m_pkthdr.rcvif = nullptr;
	// A null address passes no name, as for a send on a connected socket. The process argument is
	// null too; run_as() sets the current one.
	return (*so->so_protosw->pr_usrreq)(so, REQ_SEND, m,
	    addr != nullptr ? nam(addr, port, scope) : nullptr, control, nullptr);
}

mbuf *
control(const std::vector<Cmsg> &msgs)
{
	std::vector<uint8_t> b;
	for (const Cmsg &c : msgs) {
		// An offset is kept rather than a pointer because resize() may move the buffer.
		const size_t start = b.size();
		b.resize(start + CMSG_ALIGN_HDR + c.data.size());
		cmsghdr h{};
		// A non-negative len overrides the true length, so a test can build a header that lies
		// about its size; a negative one asks for header plus data.
		h.cmsg_len = c.len >= 0 ? (uint32_t)c.len : (uint32_t)(CMSG_ALIGN_HDR + c.data.size());
		h.cmsg_level = c.level;
		h.cmsg_type = c.type;
		std::memcpy(&b[start], &h, sizeof(h));
		if (!c.data.empty())
			std::memcpy(&b[start + CMSG_ALIGN_HDR], c.data.data(), c.data.size());
		// Pads so the next header starts aligned; cmsg_len does not count this padding.
		b.resize((size_t)CMSG_ALIGN((int)b.size()));
	}
	mbuf *m = m_get(M_DONTWAIT, MT_CONTROL);
	// The messages must lie contiguously in one mbuf, so a cluster is attached when they outgrow
	// its internal space.
	if (b.size() > MLEN) {
		m_clget(m, M_DONTWAIT);
		EXPECT_TRUE(m->m_flags & MB_EXTERNAL);
	}
	std::memcpy(m->m_data, b.data(), b.size());
	m->m_len = (int)b.size();
	return m;
}

int
setopt(socket *so, int level, int name, const void *v, int len)
{
	mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	m->m_len = len;
	// With a length of zero the value is not read and may be null. Otherwise it must fit a plain
	// mbuf, as no cluster is attached.
	if (len > 0)
		std::memcpy(m->m_data, v, (size_t)len);
	return (*so->so_protosw->pr_ctloutput)(PRCO_SETOPT, so, level, name, &m);
}

int
setint(socket *so, int level, int name, int v)
{
	return setopt(so, level, name, &v, sizeof(v));
}

std::vector<uint8_t>
getopt(socket *so, int level, int name, int *error)
{
	// Starts null so that a request that returns no mbuf yields an empty vector.
	mbuf *m = nullptr;
	*error = (*so->so_protosw->pr_ctloutput)(PRCO_GETOPT, so, level, name, &m);
	std::vector<uint8_t> out;
	if (m != nullptr) {
		for (mbuf *n = m; n != nullptr; n = n->m_next)
			out.insert(out.end(), n->m_data, n->m_data + n->m_len);
		m_freem(m);
	}
	return out;
}

int
getint(socket *so, int level, int name, int *error)
{
	int e;
	std::vector<uint8_t> b = getopt(so, level, name, &e);
	if (error != nullptr) {
		*error = e;
	} else {
		EXPECT_EQ(e, 0);
	}
	// An unlikely value, returned when the option did not come back as exactly one int, so a wrong
	// size fails the test's comparison.
	int v = -12345;
	if (b.size() == sizeof(int))
		std::memcpy(&v, b.data(), sizeof(v));
	return v;
}

std::vector<Record>
receive(socket *so)
{
	std::vector<Record> out;
	// Records hang off m_nextpkt and the mbufs of a record off m_next, in the order sender's name,
	// control messages, data.
	for (mbuf *rec = so->so_rcv.sb_mb; rec != nullptr; rec = rec->m_nextpkt) {
		Record r{};
		mbuf *m = rec;
		EXPECT_EQ(m->m_type, MT_SONAME);
		std::memcpy(&r.from, m->m_data, sizeof(r.from));
		for (m = m->m_next; m != nullptr && m->m_type == MT_CONTROL; m = m->m_next) {
			cmsghdr h;
			std::memcpy(&h, m->m_data, sizeof(h));
			// cmsg_len includes the header, so the payload runs from the aligned header's end to
			// cmsg_len.
			r.controls.push_back({h.cmsg_level, h.cmsg_type,
			    std::vector<uint8_t>(m->m_data + CMSG_ALIGN_HDR, m->m_data + h.cmsg_len)});
		}
		for (; m != nullptr; m = m->m_next)
			r.data.insert(r.data.end(), m->m_data, m->m_data + m->m_len);
		out.push_back(r);
	}
	// The records hold copies, so the buffer can be emptied; the next call sees only later
	// arrivals.
	sbflush(&so->so_rcv);
	return out;
}

// Computes the upper-layer checksum over the pseudo-header and everything from off. With the
// checksum field zeroed it gives the value to store; over a packet carrying a correct one it gives
// 0.
uint16_t
sum6(const std::vector<uint8_t> &pkt, int off, uint8_t nxt)
{
	const uint32_t len = (uint32_t)(pkt.size() - (size_t)off);
	// Copied because the link-local fix below must leave the packet untouched.
	uint8_t src[16], dst[16];
	std::memcpy(src, &pkt[8], 16);
	std::memcpy(dst, &pkt[24], 16);
	/* On the wire a link-local address has no interface index. */
	for (uint8_t *a : {src, dst})
		if ((a[0] == 0xfe && (a[1] & 0xc0) == 0x80) || (a[0] == 0xff && (a[1] & 0xf) == 2))
			a[2] = a[3] = 0;
	// The pseudo-header's length is 32 bits wide, so its two halves are added as separate words.
	uint32_t s = sum_bytes(src, 16) + sum_bytes(dst, 16) + (len >> 16) + (len & 0xffff) + nxt;
	s += sum_bytes(&pkt[(size_t)off], len);
	return (uint16_t)~fold(s);
}

std::vector<uint8_t>
udp6(const char *src, const char *dst, uint16_t sport, uint16_t dport,
    const std::vector<uint8_t> &payload, int cksum)
{
	in6fx::Pkt p;
	p.src = src;
	p.dst = dst;
	p.nxt = IPPROTO_UDP;
	const size_t ulen = 8 + payload.size();
	p.rest = {(uint8_t)(sport >> 8), (uint8_t)sport, (uint8_t)(dport >> 8), (uint8_t)dport,
	    (uint8_t)(ulen >> 8), (uint8_t)ulen, 0, 0};
	p.rest.insert(p.rest.end(), payload.begin(), payload.end());
	std::vector<uint8_t> b = in6fx::build(p);
	// A non-negative cksum is written as given, which allows wrong or zero checksums; a negative
	// one asks for the correct value.
	uint16_t s = (uint16_t)cksum;
	if (cksum < 0) {
		s = sum6(b, 40, IPPROTO_UDP);
		// In UDP a zero field means no checksum, so a computed zero is sent as 0xffff, its equal
		// in ones' complement.
		if (s == 0)
			s = 0xffff;
	}
	// The field sits at 46: 40 bytes of IPv6 header plus 6 into the UDP header.
	b[46] = (uint8_t)(s >> 8);
	b[47] = (uint8_t)s;
	return b;
}

void
input(const std::vector<uint8_t> &pkt, struct ifnet *ifp, int mflags)
{
	mbuf *m = in6fx::chain(pkt, ifp != nullptr ? ifp : in6fx::eth0());
	// The flags are added to those the chain already carries, not put in their place.
	m->m_flags |= mflags;
	ip6_input(m);
}

// Returned by reference, so a test can clear the record between sends.
std::vector<Out4> &out4() { return g_out4; }
std::vector<int> &mtudisc() { return g_mtudisc; }
struct udpstat &udpstat4() { return udpstat; }

} // namespace s6w

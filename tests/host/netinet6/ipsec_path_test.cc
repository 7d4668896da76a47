// The IPsec packet path over the real key engine: SAs and policies go in through PF_KEY,
// control blocks are plain records with their IPsec record, packets are built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "key_world.h"
#include "ipsec_fixture.h"

#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "net/if.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"
#include "netinet/udp.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ipcomp.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keysock.h"

using namespace vx;
using namespace keyworld;

namespace vx {
void kernfs_revoke_sa(struct secasvar *) {}
void kernfs_revoke_sp(uint32_t) {}
}

/* The world around the path: one route to everywhere, ICMPv6 errors recorded. */
namespace {
// The one route that rtalloc1 hands out. Its rt_flags decide whether a lookup succeeds and its
// rt_ifp which interface output sees, so a test steers routing by writing to it; SetUp wipes it
// and marks it up.
struct rtentry g_rt;
int g_rtallocs;
int g_icmp6_type = -1, g_icmp6_code = -1;
std::vector<int> g_delivered;	/* protocols handed up by IPComp input */
std::vector<bool> g_decrypted;
}

namespace vx {
struct ifnet **ifindex2ifnet;	/* no interfaces: no scope to recover */
int if_indexlim;
const char *ip6_sprintf(const struct in6_addr *) { return "addr"; }
uint16_t ip_id = 1000;
int ip_do_randomid = 0;
struct ipstat ipstat;
struct ip6stat ip6stat;
uint16_t ip_randomid(void) { return 0x4242; }
struct rtentry *
rtalloc1(const struct sockaddr *, int)
{
	// Counted before the ROUTE_UP test, so a failed lookup counts too.
	// Ipv4TunnelRouteDownIsReplacedAndTooLongDropped depends on that: one lookup that works, one
	// that fails and one that works again make 3.
	g_rtallocs++;
	if ((g_rt.rt_flags & ROUTE_UP) == 0)
		return nullptr;
	g_rt.rt_refcnt++;
	return &g_rt;
}
void rtalloc(struct route_cache *ro) { ro->rc_rt = rtalloc1(&ro->rc_dst, 1); }
// g_rt is static storage, so dropping a reference just lowers the count and nothing is freed when
// it reaches zero.
void rtfree(struct rtentry *rt) { rt->rt_refcnt--; }
void
icmp6_error(struct mbuf *m, int type, int code, int)
{
	g_icmp6_type = type;
	g_icmp6_code = code;
	m_freem(m);
}
void
record_input(struct mbuf *m, ...)
{
	// The protocol is read from the IPv4 header at the start of the packet and not from the
	// arguments, so it shows whether input has put the inner protocol back into ip_p before
	// handing the packet up.
	g_delivered.push_back(reinterpret_cast<struct ip *>(m->m_data)->ip_p);
	g_decrypted.push_back((m->m_flags & MB_DECRYPTED) != 0);
	m_freem(m);
}
// Row 0 is an empty row with no input function, row 1 the recorder. ip_protox starts out zeroed,
// so a protocol reaches the recorder only after its entry is set to 1, which SetUp does for ICMP
// and UDP.
const struct protosw inetsw[2] = {
	[] { struct protosw p{}; return p; }(),
	[] { struct protosw p{}; p.pr_flags = PRF_LASTHDR; p.pr_input = record_input; return p; }(),
};
uint8_t ip_protox[IPPROTO_MAX];
/* Forwarding's world: everything may be forwarded, no redirects. */
int ipprintfs, ipsendredirects, ip_directedbcast;
struct route_cache ipforward_rt;
int in_canforward(struct in_addr) { return 1; }
}

/* IPv6 forwarding's world: one scope, a 1500-byte link, no hooks; what left and how. */
namespace {
// Declared ahead of its definition because the output stubs below copy a packet with it before
// they free the mbuf.
Bytes bytes_of(struct mbuf *m);
std::vector<Bytes> g_sent4;	/* what the IPv4 interface was given */
struct Sent6 {
	Bytes bytes;
	int flags;	/* ip6_output's, or -1 for the neighbour output of a forwarded packet */
};
std::vector<Sent6> g_sent6;
}
namespace vx {
struct route_cache6 ip6_forward_rt;
int ip6_log_interval = 5;
int ip6_sendredirects;
struct pfil_head inet6_pfil_hook;
int in6_addr2scopeid(struct ifnet *, const struct in6_addr *) { return 0; }
void in6_ifstat_inc(struct ifnet *, enum in6_ifstat_counter) {}
u_long nd6_linkmtu(struct ifnet *) { return 1500; }
int nd6_is_addr_neighbor(const struct sockaddr_in6 *, struct ifnet *) { return 0; }
int pfil_run_hooks(struct pfil_head *, struct mbuf **, struct ifnet *, int) { return 0; }
void icmp6_redirect_output(struct mbuf *m, struct rtentry *) { m_freem(m); }
int
nd6_output(struct ifnet *, struct ifnet *, struct mbuf *m, const struct sockaddr_in6 *,
    struct rtentry *)
{
	g_sent6.push_back({bytes_of(m), -1});
	m_freem(m);
	return 0;
}
int
ip6_output(struct mbuf *m, struct ip6_options *, struct route_cache6 *, int flags,
    struct ip6_moptions *, struct socket *, struct ifnet **)
{
	// Like the function it stands in for, this takes over the mbuf: the bytes are copied first and
	// the packet is freed here, so the caller must not touch it again.
	g_sent6.push_back({bytes_of(m), flags});
	m_freem(m);
	return 0;
}
}

/* What forwarding sent back: the last ICMP error's type, code and reported MTU (-1: none). */
namespace {
int
record_output(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	g_sent4.push_back(bytes_of(m));
	m_freem(m);
	return 0;
}
int g_icmp_type = -1, g_icmp_code = -1;
// Three cases are kept apart: -2 is the value before any error was sent, -1 an error sent without
// an interface, and anything else the MTU of the interface handed to icmp_error.
long g_icmp_mtu = -2;
}

namespace vx {
void
icmp_error(struct mbuf *m, int type, int code, uint32_t, struct ifnet *destifp)
{
	g_icmp_type = type;
	g_icmp_code = code;
	g_icmp_mtu = destifp != nullptr ? (long)destifp->if_stats.ifs_mtu : -1;
	m_freem(m);
}
/* IPv4 output is the real one; what it needs around it is one interface's worth. */
int ip_do_loopback_cksum;
struct pfil_head inet_pfil_hook;
int in_broadcast(struct in_addr, struct ifnet *) { return 0; }
struct ifaddr *ifa_ifwithladdr(const struct sockaddr *) { return nullptr; }
struct in_multi *in_lookup_multi(struct in_addr, struct ifnet *) { return nullptr; }
void in_delmulti(struct in_multi *) {}
int looutput(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	m_freem(m);
	return 0;
}
}

namespace {

using ipsecfx::chain;

/* PF_KEY messages */

struct Req {
	// For a tunnel, src and dst are whole socket addresses as sin4 or sin6 build them; for
	// transport both stay empty and the request names no end points.
	uint16_t proto;
	uint8_t mode;
	uint8_t level;
	Bytes src, dst;
};

// Builds a PF_KEY policy extension: a 16-byte header with type and direction, then one record for
// each request. Direction 1 is inbound and 2 outbound, the same numbers the lookup functions take
// as their second argument. Bytes 8 to 11, the policy id, stay zero.
Bytes
policy_ext(uint16_t type, uint8_t dir, const std::vector<Req> &reqs = {})
{
	Bytes e(16, 0);
	put16(e, 2, SADB_X_EXT_POLICY);
	put16(e, 4, type);
	e[6] = dir;
	for (const Req &r : reqs) {
		// Rounded up to a multiple of 8. A transport request is 8 bytes; a tunnel between two
		// 16-byte IPv4 addresses is 8 + 16 + 16 = 40.
		size_t len = (8 + r.src.size() + r.dst.size() + 7) & ~size_t(7);
		Bytes q(len, 0);
		put16(q, 0, (uint16_t)len);
		put16(q, 2, r.proto);
		q[4] = r.mode;
		q[5] = r.level;
		std::copy(r.src.begin(), r.src.end(), q.begin() + 8);
		std::copy(r.dst.begin(), r.dst.end(), q.begin() + 8 + (long)r.src.size());
		e.insert(e.end(), q.begin(), q.end());
	}
	// Written last because the size is known only now, and in units of 8 bytes, unlike the request
	// lengths above, which are in bytes. With no request it is 16 / 8 = 2, with kEspTrans 24 / 8 =
	// 3.
	put16(e, 0, (uint16_t)(e.size() / 8));
	return e;
}

const Req kEspTrans = {IPPROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, {}, {}};

Bytes
a4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	return {a, b, c, d};
}

/* IPv4 packets */

Bytes
ip4(const Bytes &src, const Bytes &dst, uint8_t proto, const Bytes &payload,
    uint16_t off = 0, const Bytes &opts = {})
{
	Bytes b(20 + opts.size(), 0);
	// The low half is the header length in 32-bit words: 0x45 without options, 0x46 with four
	// bytes of them. Options must come in multiples of 4 bytes, or the division would cut the
	// length short.
	b[0] = (uint8_t)(0x40 | ((20 + opts.size()) / 4));
	const uint16_t len = (uint16_t)(b.size() + payload.size());
	b[2] = (uint8_t)(len >> 8);
	b[3] = (uint8_t)len;
	// off is the whole fragment word: the IP_DF and IP_MF flags together with the offset in 8-byte
	// units, so 3 means byte 24. The checksum at bytes 10 and 11 is left zero.
	b[6] = (uint8_t)(off >> 8);
	b[7] = (uint8_t)off;
	b[8] = 64;
	b[9] = proto;
	std::copy(src.begin(), src.end(), b.begin() + 12);
	std::copy(dst.begin(), dst.end(), b.begin() + 16);
	std::copy(opts.begin(), opts.end(), b.begin() + 20);
	b.insert(b.end(), payload.begin(), payload.end());
	return b;
}

Bytes
udp(uint16_t sport, uint16_t dport, size_t n = 8)
{
	// n counts payload bytes after the 8-byte header, so the default gives a 16-byte datagram and
	// one wrapped by ip4 is n + 28 bytes long. The zero checksum means "not computed" in IPv4.
	Bytes u(8 + n, 0x61);
	u[0] = (uint8_t)(sport >> 8);
	u[1] = (uint8_t)sport;
	u[2] = (uint8_t)(dport >> 8);
	u[3] = (uint8_t)dport;
	u[4] = (uint8_t)((8 + n) >> 8);
	u[5] = (uint8_t)(8 + n);
	u[6] = u[7] = 0;
	return u;
}

Bytes
bytes_of(struct mbuf *m)
{
	// The length comes from the packet header, so m must be the first mbuf of a packet and its
	// chain must really hold m_pkthdr.len bytes.
	Bytes b((size_t)m->m_pkthdr.len);
	m_copydata(m, 0, (int)b.size(), b.data());
	return b;
}

/* Control blocks: a socket, its protocol row and an IPv4 or IPv6 block. */
struct Pcb {
	// The members point at one another (block to socket to protocol row to domain), so a Pcb must
	// stay where it was built: a copy would still point into the original.
	struct domain dom{};
	struct protosw pr{};
	struct socket so{};
	struct inpcb inp{};
	struct in6pcb in6p{};
	bool v6;
	// The owner's uid makes the difference between the two kinds of socket in these tests: 0 for a
	// privileged one, 100 for an unprivileged one. It is stored before ipsec_init_pcbpolicy sees
	// the socket.
	Pcb(bool v6_, uint32_t uid = 0) : v6(v6_)
	{
		dom.dom_family = v6 ? AF_INET6 : AF_INET;
		pr.pr_domain = &dom;
		so.so_protosw = &pr;
		so.so_owneruid = uid;
		struct pcb_header *ph = v6 ? &in6p.in6p_head : &inp.inp_head;
		ph->ph_socket = &so;
		so.so_ctlblock = ph;
		EXPECT_EQ(ipsec_init_pcbpolicy(&so, &ph->ph_sp), 0);
	}
	~Pcb()
	{
		if (v6)
			ipsec6_delete_pcbpolicy(&in6p);
		else
			ipsec4_delete_pcbpolicy(&inp);
	}
	struct ipsec_pcbpolicy *rec() { return (v6 ? in6p.in6p_head : inp.inp_head).ph_sp; }
	// priv is the privilege of this one call and is independent of the uid given to the
	// constructor: a socket of uid 100 can still be given a bypass with priv 1.
	int set(const Bytes &ext, int priv)
	{
		// The setters take a writable buffer, so they get a copy and the caller's extension can be
		// used again.
		Bytes b = ext;
		return v6 ? ipsec6_set_policy(&in6p, IPV6_SECURITY_POLICY, b.data(), b.size(), priv) :
		    ipsec4_set_policy(&inp, IP_IPSEC_POLICY, b.data(), b.size(), priv);
	}
};

// Each test starts with an empty key database, zeroed IPsec counters and default knobs. ks is the
// PF_KEY socket that send and flush talk through, so it has to be open before either is called and
// is closed only after the last flush.
struct IpsecPath : ::testing::Test {
	Sockets s;
	socket *ks = nullptr;
	void SetUp() override
	{
		static bool once;
		if (!once) {
			reset_db();	/* only once: the shared socket policies live for the run */
			once = true;
		}
		ks = s.open();
		flush();
		std::memset(&ipsecstat, 0, sizeof(ipsecstat));
		std::memset(&ipsec6stat, 0, sizeof(ipsec6stat));
		// Tests and the sysctl handlers change these globals directly, so they are put back here
		// before each test: no default policy, and level 1 (use) for both families, under which a
		// missing SA is tolerated.
		ip4_def_policy->policy = IPSEC_POLICY_NONE;
		ip6_def_policy->policy = IPSEC_POLICY_NONE;
		ip4_esp_trans_deflev = ip4_esp_net_deflev = ip4_ah_trans_deflev =
		    ip4_ah_net_deflev = 1;
		ip6_esp_trans_deflev = ip6_esp_net_deflev = ip6_ah_trans_deflev =
		    ip6_ah_net_deflev = 1;
		ip4_ipsec_dfbit = 0;
		g_rt = {};
		g_rt.rt_flags = ROUTE_UP;
		g_rtallocs = 0;
		g_icmp6_type = g_icmp6_code = -1;
		g_delivered.clear();
		ip_protox[IPPROTO_ICMP] = 1;
		ip_protox[IPPROTO_UDP] = 1;
	}
	void TearDown() override
	{
		// The flush writes through ks, so it has to come before close_all.
		flush();
		s.close_all();
	}
	void flush()
	{
		(void)s.write(ks, Msg(SADB_FLUSH, SADB_SATYPE_UNSPEC).done());
		(void)s.write(ks, Msg(SADB_X_SPDFLUSH, SADB_SATYPE_UNSPEC).done());
		// The replies to both flush messages must be read away, or the next send would take one of
		// them for the answer to its own message.
		while (!s.read(ks).empty()) {
		}
	}
	// Returns the errno byte of the first reply, which sits at offset 2 of the 16-byte PF_KEY
	// message header: 0 is success, and 0xff means that no complete header came back. Further
	// messages are dropped so that they can't be mistaken for a later reply.
	uint8_t send(const Bytes &msg)
	{
		(void)s.write(ks, msg);
		Bytes r = s.read(ks);
		while (!s.read(ks).empty()) {
		}
		return r.size() >= 16 ? r[2] : 0xff;
	}
	/* A database policy between two IPv4 prefixes. */
	uint8_t spd4(const Bytes &src, uint8_t ps, const Bytes &dst, uint8_t pd, const Bytes &pol,
	    uint8_t ul = 255)
	{
		// ps and pd are prefix lengths for source and destination; ul is the upper protocol, 255
		// meaning any. Address extensions 5 and 6 are PF_KEY's source and destination.
		Msg m(SADB_X_SPDADD, 0, 4, 77);
		m.addr(5, sin4(src[0], src[1], src[2], src[3]), ps, ul)
		    .addr(6, sin4(dst[0], dst[1], dst[2], dst[3]), pd, ul).raw(pol);
		return send(m.done());
	}
	uint8_t sa4(uint8_t satype, uint32_t spi, const Bytes &src, const Bytes &dst, uint8_t auth,
	    uint8_t enc, const Bytes &akey, const Bytes &ekey, uint8_t mode = 1,
	    uint32_t flags = 0)
	{
		Msg m(SADB_ADD, satype, 5, 77);
		m.sa(spi, auth, enc, flags, satype == SADB_X_SATYPE_IPCOMP ? 0 : 4, 0)
		    .addr(5, sin4(src[0], src[1], src[2], src[3]))
		    .addr(6, sin4(dst[0], dst[1], dst[2], dst[3]));
		if (!akey.empty())
			m.key(8, (uint16_t)(akey.size() * 8), akey);
		// An ESP SA gets its encryption key extension even when the key is empty, as with the null
		// cipher, where the length is 0 bits. Lengths are in bits: a 20-byte key is announced as
		// 160.
		if (!ekey.empty() || satype == SADB_SATYPE_ESP)
			m.key(9, (uint16_t)(ekey.size() * 8), ekey);
		m.sa2(mode, 0);
		return send(m.done());
	}
};

/* Lookup */

TEST_F(IpsecPath, LookupOrderBySocketKind)
{
	// The order under test: a privileged socket's own policy goes before the database, which is
	// asked only when the socket entrusts the choice; for an unprivileged socket the database goes
	// first and its own policy applies when nothing there matches. The default policy comes last.
	const Bytes ipsec_own = policy_ext(IPSEC_POLICY_IPSEC, 2, {kEspTrans});
	const Bytes bypass_own = policy_ext(IPSEC_POLICY_BYPASS, 2);
	struct Row {
		bool priv;
		int own;		/* -1: entrust (untouched) */
		bool db;		/* a database policy matches */
		int want;		/* policy type found, or -1: EINVAL */
	} rows[] = {
		{true, -1, false, IPSEC_POLICY_NONE},		/* entrust: the default */
		{true, -1, true, IPSEC_POLICY_DISCARD},		/* entrust: the database */
		{true, IPSEC_POLICY_IPSEC, true, IPSEC_POLICY_IPSEC},	/* own wins */
		{true, IPSEC_POLICY_BYPASS, true, IPSEC_POLICY_BYPASS},
		{false, -1, false, IPSEC_POLICY_NONE},
		{false, -1, true, IPSEC_POLICY_DISCARD},
		{false, IPSEC_POLICY_IPSEC, true, IPSEC_POLICY_DISCARD},	/* database first */
		{false, IPSEC_POLICY_IPSEC, false, IPSEC_POLICY_IPSEC},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.priv << " " << r.own << " " << r.db);
		// Without this the discard policy of an earlier row would still match in the rows that
		// want an empty database.
		flush();
		if (r.db) {
			ASSERT_EQ(spd4(a4(10, 1, 0, 0), 16, a4(10, 2, 0, 0), 16,
			    policy_ext(IPSEC_POLICY_DISCARD, 2)), 0);
		}
		// A fresh block for each row, so its cache is empty and the first lookup has to miss.
		Pcb p(false, r.priv ? 0 : 100);
		if (r.own == IPSEC_POLICY_IPSEC) {
			ASSERT_EQ(p.set(ipsec_own, r.priv), 0);
		}
		if (r.own == IPSEC_POLICY_BYPASS) {
			// Set with priv 1 because a bypass is refused without privilege; the rows that ask for
			// one are privileged anyway.
			ASSERT_EQ(p.set(bypass_own, 1), 0);
		}
		struct mbuf *m = chain(ip4(a4(10, 1, 0, 5), a4(10, 2, 0, 9), IPPROTO_UDP, udp(1, 2)));
		// The counters keep running across the rows, so the checks compare with these snapshots.
		const uint64_t look = ipsecstat.spd_cache_lookups, miss = ipsecstat.spd_cache_misses;
		int error = -1;
		struct secpolicy *sp = ipsec4_getpolicybysock(m, 2, &p.so, &error);
		ASSERT_NE(sp, nullptr);
		EXPECT_EQ(error, 0);
		EXPECT_EQ((int)sp->policy, r.want);
		EXPECT_EQ(ipsecstat.spd_cache_lookups, look + 1);
		EXPECT_EQ(ipsecstat.spd_cache_misses, miss + 1);
		// A lookup returns the policy with a reference held for the caller, so each successful one
		// is paired with a key_freesp, the cached second one too.
		key_freesp(sp);
		/* The same packet again: a cache hit. */
		sp = ipsec4_getpolicybysock(m, 2, &p.so, &error);
		ASSERT_NE(sp, nullptr);
		EXPECT_EQ(ipsecstat.spd_cache_misses, miss + 1);
		key_freesp(sp);
		m_freem(m);
	}
}

TEST_F(IpsecPath, UnprivilegedBypassIsRefusedAtLookup)
{
	/* A bypass an unprivileged socket somehow holds is not honoured. */
	Pcb p(false, 0);
	ASSERT_EQ(p.set(policy_ext(IPSEC_POLICY_BYPASS, 2), 1), 0);
	// The setter refuses a bypass to an unprivileged caller, so the state is made by hand: the
	// bypass is set with privilege and the record's mark is cleared afterwards. The lookup must
	// then fail outright, with no policy and EINVAL, and not fall back to the default.
	p.rec()->privileged = 0;
	struct mbuf *m = chain(ip4(a4(10, 1, 0, 5), a4(10, 2, 0, 9), IPPROTO_UDP, udp(1, 2)));
	int error = 0;
	EXPECT_EQ(ipsec4_getpolicybysock(m, 2, &p.so, &error), nullptr);
	EXPECT_EQ(error, EINVAL);
	m_freem(m);
}

TEST_F(IpsecPath, PolicyAddedAfterCachedLookupAppliesToNextPacket)
{
	Pcb p(false);
	// A skip hint is kept only for a connected block, whose packets share one destination; without
	// this call the hint would stay unknown, as the next test shows.
	ipsec_pcbconn(p.rec());
	struct mbuf *m = chain(ip4(a4(10, 1, 0, 5), a4(10, 2, 0, 9), IPPROTO_UDP, udp(1, 2)));
	int error;
	struct secpolicy *sp = ipsec4_getpolicybysock(m, 2, &p.so, &error);
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(sp->policy, (uint32_t)IPSEC_POLICY_NONE);
	key_freesp(sp);
	/* Connected and none: the hint lets output skip IPsec. */
	EXPECT_EQ(p.rec()->cache[2].hint, IPSEC_PCBHINT_NO);
	EXPECT_TRUE(ipsec_pcb_skip_ipsec(p.rec(), 2));
	ASSERT_EQ(spd4(a4(10, 1, 0, 0), 16, a4(10, 2, 0, 0), 16, policy_ext(IPSEC_POLICY_DISCARD, 2)),
	    0);
	// Nothing has touched the block since the last check, so the skip test itself has to notice
	// that the policy database has changed. If it trusted the old hint, output would send packets
	// in the clear past the new discard policy.
	EXPECT_FALSE(ipsec_pcb_skip_ipsec(p.rec(), 2));
	sp = ipsec4_getpolicybysock(m, 2, &p.so, &error);
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(sp->policy, (uint32_t)IPSEC_POLICY_DISCARD);
	key_freesp(sp);
	m_freem(m);
}

TEST_F(IpsecPath, HintOnlyOnConnectedBlocks)
{
	Pcb p(false);
	struct mbuf *m = chain(ip4(a4(10, 1, 0, 5), a4(10, 2, 0, 9), IPPROTO_UDP, udp(1, 2)));
	int error;
	key_freesp(ipsec4_getpolicybysock(m, 2, &p.so, &error));
	// The lookup found no policy, yet this says nothing about the next packet, which an
	// unconnected socket may send elsewhere. The hint therefore stays unknown and output has to
	// ask again.
	EXPECT_EQ(p.rec()->cache[2].hint, IPSEC_PCBHINT_UNKNOWN);
	EXPECT_FALSE(ipsec_pcb_skip_ipsec(p.rec(), 2));
	m_freem(m);
}

TEST_F(IpsecPath, UnconnectedSocketReusesEntryOnlyWhileSelectorCovers)
{
	/* Own policy would say IPsec; the database's /24 policy covers only 10.2.0.x. */
	ASSERT_EQ(spd4(a4(10, 1, 0, 0), 16, a4(10, 2, 0, 0), 24, policy_ext(IPSEC_POLICY_DISCARD, 2)),
	    0);
	// Uid 100 makes the database go first, so the own IPsec policy shows up just for destinations
	// the /24 does not cover.
	Pcb p(false, 100);
	ASSERT_EQ(p.set(policy_ext(IPSEC_POLICY_IPSEC, 2, {kEspTrans}), 0), 0);
	int error;
	// Returns the type of the policy found for a packet to dst, or -1 for none. The calls share
	// one Pcb, so each sees the cache the one before left behind.
	auto type_for = [&](const Bytes &dst) {
		struct mbuf *m = chain(ip4(a4(10, 1, 0, 5), dst, IPPROTO_UDP, udp(1, 2)));
		struct secpolicy *sp = ipsec4_getpolicybysock(m, 2, &p.so, &error);
		m_freem(m);
		const int t = sp != nullptr ? (int)sp->policy : -1;
		if (sp != nullptr)
			key_freesp(sp);
		return t;
	};
	EXPECT_EQ(type_for(a4(10, 2, 0, 9)), IPSEC_POLICY_DISCARD);
	const uint64_t miss = ipsecstat.spd_cache_misses;
	EXPECT_EQ(type_for(a4(10, 2, 0, 10)), IPSEC_POLICY_DISCARD);	/* covered: a hit */
	EXPECT_EQ(ipsecstat.spd_cache_misses, miss);
	EXPECT_EQ(type_for(a4(10, 2, 1, 10)), IPSEC_POLICY_IPSEC);	/* outside: a miss */
	EXPECT_EQ(ipsecstat.spd_cache_misses, miss + 1);
	/* The own policy has no selector: the next destination misses again. */
	EXPECT_EQ(type_for(a4(10, 2, 0, 11)), IPSEC_POLICY_DISCARD);
	EXPECT_EQ(ipsecstat.spd_cache_misses, miss + 2);
}

/* Selectors */

uint16_t
port_of(const struct key_sockaddr_storage &ss)
{
	// Works for IPv6 too: sin_port and sin6_port both lie at offset 2.
	return ntohs(reinterpret_cast<const struct sockaddr_in *>(&ss)->sin_port);
}

TEST_F(IpsecPath, SelectorRows)
{
	// The selector has to step over this header to find the real protocol. The length byte 4 gives
	// (4 + 2) * 4 = 24 bytes, so the TCP ports start right behind them.
	Bytes ah = {IPPROTO_TCP, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
	    12};	/* 24-byte AH: (4 + 2) * 4 */
	Bytes tcp(20, 0);
	tcp[0] = 0x04;
	tcp[1] = 0xd2;	/* 1234 */
	tcp[2] = 0x00;
	tcp[3] = 0x50;	/* 80 */
	Bytes ahtcp = ah;
	ahtcp.insert(ahtcp.end(), tcp.begin(), tcp.end());
	// Fragments give protocol 255 (any) and no ports, the first one as well as the later ones, so
	// the pieces of a datagram select alike. The 10-byte TCP segment holds both port numbers but
	// not a whole TCP header, and its ports read as 0.
	struct Row {
		const char *what;
		Bytes pkt;
		int needport;
		int error, proto, sport, dport;
	} rows[] = {
		{"udp", ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, udp(53, 99)), 1, 0, 17, 53, 99},
		{"udp without ports", ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, udp(53, 99)), 0,
		    0, 17, 0, 0},
		{"first fragment", ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, udp(53, 99), IP_MF),
		    1, 0, 255, 0, 0},
		{"later fragment", ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, udp(53, 99), 3), 1,
		    0, 255, 0, 0},
		{"AH then TCP", ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_AH, ahtcp), 1, 0, 6, 1234, 80},
		{"short TCP", ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_TCP, Bytes(10, 0)), 1, 0, 6, 0,
		    0},
		{"ICMP", ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_ICMP, Bytes(8, 0)), 1, 0, 1, 0, 0},
		{"version 5", [] { Bytes b = ip4({1, 1, 1, 1}, {2, 2, 2, 2}, 17, udp(1, 2)); b[0] = 0x55;
		    return b; }(), 1, EINVAL, 0, 0, 0},
		{"short", Bytes(12, 0x45), 1, EINVAL, 0, 0, 0},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		struct mbuf *m = chain(r.pkt, {7});
		struct secpolicyindex idx;
		EXPECT_EQ(ipsec_setspidx(m, &idx, r.needport), r.error);
		if (r.error == 0) {
			EXPECT_EQ(idx.ul_proto, r.proto);
			EXPECT_EQ(port_of(idx.src), r.sport);
			EXPECT_EQ(port_of(idx.dst), r.dport);
			// A selector taken from a packet names single hosts, so the prefix is the full address
			// length: 32 bits here, 128 for IPv6.
			EXPECT_EQ(idx.prefs, 32);
			EXPECT_EQ(idx.src.ss_len, 16);
			EXPECT_EQ(idx.dst.ss_data[2], 2);	/* the address after the port */
		}
		m_freem(m);
	}
	/* A chain whose lengths disagree with its header: no selector. */
	struct mbuf *m = chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, udp(1, 2)));
	// The header now claims four bytes more than the mbufs hold. Both the selector and the lookup
	// built on it must fail with EINVAL, and the packet still belongs to the caller.
	m->m_pkthdr.len += 4;
	struct secpolicyindex idx;
	EXPECT_EQ(ipsec_setspidx(m, &idx, 1), EINVAL);
	int error = 0;
	EXPECT_EQ(ipsec4_getpolicybyaddr(m, 1, 0, &error), nullptr);
	EXPECT_EQ(error, EINVAL);
	m_freem(m);
}

TEST_F(IpsecPath, ForwardingFlagLeavesPortsOut)
{
	/* A policy for UDP port 99 only; forwarded packets are matched without ports. */
	Msg msg(SADB_X_SPDADD, 0, 4, 77);
	// Port 99 is part of the destination selector, so a packet whose ports were not read, and
	// count as 0, can't match it.
	msg.addr(5, sin4(1, 1, 1, 1), 32, 17).addr(6, sin4(2, 2, 2, 2, 99), 32, 17)
	    .raw(policy_ext(IPSEC_POLICY_DISCARD, 1));
	ASSERT_EQ(send(msg.done()), 0);
	struct mbuf *m = chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, udp(5, 99)));
	int error;
	struct secpolicy *sp = ipsec4_getpolicybyaddr(m, 1, 0, &error);
	EXPECT_EQ(sp->policy, (uint32_t)IPSEC_POLICY_DISCARD);
	key_freesp(sp);
	// The same packet as above. With the forwarding flag its selector carries no ports, the
	// port-99 policy is passed over and the default policy answers.
	sp = ipsec4_getpolicybyaddr(m, 1, IPOUT_FORWARDING, &error);
	EXPECT_EQ(sp->policy, (uint32_t)IPSEC_POLICY_NONE);
	key_freesp(sp);
	m_freem(m);
}

Bytes
ip6pkt(uint8_t nxt, const Bytes &rest)
{
	Bytes b(40, 0);
	b[0] = 0x60;
	// The IPv6 payload length leaves out the 40-byte fixed header. The addresses written below are
	// 2001::1 and 2001::2.
	b[4] = (uint8_t)(rest.size() >> 8);
	b[5] = (uint8_t)rest.size();
	b[6] = nxt;
	b[7] = 64;
	b[8] = 0x20;
	b[9] = 0x01;
	b[23] = 1;
	b[24] = 0x20;
	b[25] = 0x01;
	b[39] = 2;
	b.insert(b.end(), rest.begin(), rest.end());
	return b;
}

TEST_F(IpsecPath, Ipv6SelectorAfterOptionHeaders)
{
	// Each option header is 8 bytes: the next header, length 0 (counted in 8-byte units beyond the
	// first) and a padding option of 4 bytes. The selector must follow both next-header fields to
	// reach UDP 16 bytes into the payload.
	Bytes rest = {IPPROTO_DSTOPTS, 0, 1, 4, 0, 0, 0, 0};	/* hop-by-hop */
	Bytes dst = {IPPROTO_UDP, 0, 1, 4, 0, 0, 0, 0};		/* destination options */
	rest.insert(rest.end(), dst.begin(), dst.end());
	Bytes u = udp(546, 547);
	rest.insert(rest.end(), u.begin(), u.end());
	struct mbuf *m = chain(ip6pkt(IPPROTO_HOPOPTS, rest), {44});
	struct secpolicyindex idx;
	ASSERT_EQ(ipsec_setspidx(m, &idx, 1), 0);
	EXPECT_EQ(idx.ul_proto, IPPROTO_UDP);
	EXPECT_EQ(port_of(idx.src), 546);
	EXPECT_EQ(port_of(idx.dst), 547);
	EXPECT_EQ(idx.prefs, 128);
	EXPECT_EQ(idx.src.ss_len, sizeof(struct sockaddr_in6));
	m_freem(m);
}

/* Socket options */

TEST_F(IpsecPath, SetPolicyRefusals)
{
	// Bypass without privilege is a matter of permission and gives EACCES. The others are
	// malformed or not settable on a socket and give EINVAL even with privilege: types discard and
	// none, direction 3 and a cut-off extension.
	Pcb p(false, 100);
	EXPECT_EQ(p.set(policy_ext(IPSEC_POLICY_BYPASS, 2), 0), EACCES);
	EXPECT_EQ(p.set(policy_ext(IPSEC_POLICY_DISCARD, 2), 1), EINVAL);
	EXPECT_EQ(p.set(policy_ext(IPSEC_POLICY_NONE, 1), 1), EINVAL);
	EXPECT_EQ(p.set(policy_ext(IPSEC_POLICY_IPSEC, 3, {kEspTrans}), 1), EINVAL);
	Bytes shortreq = policy_ext(IPSEC_POLICY_BYPASS, 2);
	// The length field still says 2 units, 16 bytes, while 12 are passed, so the setter must
	// compare the two before it reads on.
	shortreq.resize(12);
	EXPECT_EQ(p.set(shortreq, 1), EINVAL);
	// The same extension as the first call, now with privilege: the EACCES above came from the
	// caller and not from the bytes.
	EXPECT_EQ(p.set(policy_ext(IPSEC_POLICY_BYPASS, 2), 1), 0);
}

TEST_F(IpsecPath, SetThenGetReturnsTheSameBytes)
{
	for (bool v6 : {false, true}) {
		Pcb p(v6);
		// Two requests make a 32-byte extension: 16 for the header and 8 for each of them. The
		// order of the requests must survive the round trip.
		const Bytes ext = policy_ext(IPSEC_POLICY_IPSEC, 1, {kEspTrans,
		    {IPPROTO_AH, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_USE, {}, {}}});
		ASSERT_EQ(p.set(ext, 1), 0);
		// The getter is given an extension as its request, and the copy keeps ext untouched for
		// the comparison below.
		Bytes q = ext;
		struct mbuf *out = nullptr;
		ASSERT_EQ(v6 ? ipsec6_get_policy(&p.in6p, q.data(), q.size(), &out) :
		    ipsec4_get_policy(&p.inp, q.data(), q.size(), &out), 0);
		ASSERT_NE(out, nullptr);
		EXPECT_EQ(out->m_type, MT_SOOPTS);
		Bytes got((size_t)out->m_len);
		std::memcpy(got.data(), out->m_data, got.size());
		got[8] = got[9] = got[10] = got[11] = 0;	/* the policy id is the kernel's */
		EXPECT_EQ(got, ext);
		m_freem(out);
	}
}

TEST_F(IpsecPath, AcceptedSocketCopyIsIndependent)
{
	Pcb listener(false);
	ASSERT_EQ(listener.set(policy_ext(IPSEC_POLICY_IPSEC, 2, {kEspTrans}), 1), 0);
	ASSERT_EQ(listener.set(policy_ext(IPSEC_POLICY_BYPASS, 1), 1), 0);
	Pcb child(false, 100);
	// An IPsec policy is copied in depth because its requests belong to it, while a bypass has
	// none and is shared by reference.
	ASSERT_EQ(ipsec_copy_pcbpolicy(listener.rec(), child.rec()), 0);
	// The child was created for uid 100, so this 1 has come over from the listener.
	EXPECT_EQ(child.rec()->privileged, 1);
	EXPECT_NE(child.rec()->out_policy, listener.rec()->out_policy);	/* deep copy */
	EXPECT_EQ(child.rec()->out_policy->policy, (uint32_t)IPSEC_POLICY_IPSEC);
	ASSERT_NE(child.rec()->out_policy->req, nullptr);
	EXPECT_EQ(child.rec()->out_policy->req->saidx.proto, IPPROTO_ESP);
	// The copied request must point back at the copied policy. If it still named the listener's,
	// it would dangle once the listener replaced its policy.
	EXPECT_EQ(child.rec()->out_policy->req->sp, child.rec()->out_policy);
	EXPECT_EQ(child.rec()->in_policy, listener.rec()->in_policy);	/* shared */
	/* The listener changes its policy; the child keeps its own. */
	ASSERT_EQ(listener.set(policy_ext(IPSEC_POLICY_BYPASS, 2), 1), 0);
	EXPECT_EQ(child.rec()->out_policy->policy, (uint32_t)IPSEC_POLICY_IPSEC);
}

/* Levels */

TEST_F(IpsecPath, RequestLevels)
{
	struct secpolicy sp{};
	struct Row {
		int family;
		uint16_t proto;
		uint8_t mode;
		uint32_t level;
		int *deflev;	/* set to 2 first, or null */
		unsigned want;
	} rows[] = {
		{AF_INET, IPPROTO_ESP, 1, IPSEC_LEVEL_DEFAULT, nullptr, 1},
		{AF_INET, IPPROTO_ESP, 1, IPSEC_LEVEL_DEFAULT, &ip4_esp_trans_deflev, 2},
		{AF_INET, IPPROTO_ESP, 2, IPSEC_LEVEL_DEFAULT, &ip4_esp_trans_deflev, 1},
		{AF_INET, IPPROTO_ESP, 2, IPSEC_LEVEL_DEFAULT, &ip4_esp_net_deflev, 2},
		{AF_INET, IPPROTO_AH, 1, IPSEC_LEVEL_DEFAULT, &ip4_ah_trans_deflev, 2},
		{AF_INET, IPPROTO_AH, 2, IPSEC_LEVEL_DEFAULT, &ip4_ah_net_deflev, 2},
		{AF_INET6, IPPROTO_ESP, 1, IPSEC_LEVEL_DEFAULT, &ip4_esp_trans_deflev, 1},
		{AF_INET6, IPPROTO_ESP, 1, IPSEC_LEVEL_DEFAULT, &ip6_esp_trans_deflev, 2},
		{AF_INET6, IPPROTO_AH, 2, IPSEC_LEVEL_DEFAULT, &ip6_ah_net_deflev, 2},
		{AF_INET, IPPROTO_IPCOMP, 1, IPSEC_LEVEL_DEFAULT, nullptr, 1},
		{AF_INET, IPPROTO_IPV4, 2, IPSEC_LEVEL_DEFAULT, nullptr, 2},
		{AF_INET6, IPPROTO_IPV6, 2, IPSEC_LEVEL_DEFAULT, nullptr, 2},
		{AF_INET, IPPROTO_ESP, 1, IPSEC_LEVEL_USE, &ip4_esp_trans_deflev, 1},
		{AF_INET, IPPROTO_AH, 1, IPSEC_LEVEL_REQUIRE, nullptr, 2},
		{AF_INET6, IPPROTO_ESP, 2, IPSEC_LEVEL_UNIQUE, nullptr, 2},
	};
	// The default level is looked up by family, protocol and mode, and the expected results are 1
	// for use and 2 for require. Raising the transport knob leaves tunnel mode at 1, and an IPv4
	// knob does nothing for IPv6. IPComp defaults to use and plain IP-in-IP to require. An
	// explicit level ignores the knobs, and unique counts as require.
	for (const Row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.family << "/" << r.proto << "/" << (int)r.mode
		    << "/" << r.level);
		// Puts the knobs back to 1, or a value raised for one row would leak into the next. It
		// opens another key socket each time; TearDown closes them together.
		SetUp();
		if (r.deflev != nullptr)
			*r.deflev = 2;
		struct ipsecrequest isr{};
		isr.sp = &sp;
		isr.saidx.proto = r.proto;
		isr.saidx.mode = r.mode;
		isr.level = r.level;
		EXPECT_EQ(ipsec_get_reqlevel(&isr, r.family), r.want);
	}
}

/* Inbound checks */

struct secasvar *
fake_sav(uint8_t auth, uint32_t flags)
{
	// One static record for all calls, so a second call changes the SA behind an earlier pointer.
	// The large reference count keeps a release from reaching zero, where the code under test
	// would try to free static storage.
	static struct secasvar sav;
	sav = {};
	sav.alg_auth = auth;
	sav.flags = flags;
	sav.refcnt = 1 << 20;
	return &sav;
}

TEST_F(IpsecPath, InboundRequirementsAgainstPacketFlags)
{
	struct secpolicy sp{};
	// Policy and request live on the stack and are linked both ways: the check walks from sp.req
	// to the request, and the request carries its policy in isr.sp.
	sp.policy = IPSEC_POLICY_IPSEC;
	struct ipsecrequest isr{};
	isr.sp = &sp;
	sp.req = &isr;
	isr.saidx.mode = IPSEC_MODE_TRANSPORT;
	isr.level = IPSEC_LEVEL_REQUIRE;
	const int flags[] = {0, MB_DECRYPTED, MB_AUTHIPDGM, MB_AUTHIPHDR,
	    MB_DECRYPTED | MB_AUTHIPDGM};
	struct Req {
		const char *what;
		uint16_t proto;
		struct secasvar *sav;
		// ESP asks for decryption, and for the datagram's authentication as well when its SA has
		// an authentication algorithm, so there only the last column passes. AH asks for the
		// authenticated header flag alone, and IPComp asks for nothing.
		int want[5];	/* by the flags above */
	} reqs[] = {
		{"ESP without auth SA", IPPROTO_ESP, nullptr, {1, 0, 1, 1, 0}},
		{"ESP with auth SA", IPPROTO_ESP, fake_sav(3 /* hmac-sha1 */, 0), {1, 1, 1, 1, 0}},
		{"AH", IPPROTO_AH, nullptr, {1, 1, 1, 0, 1}},
		{"IPComp", IPPROTO_IPCOMP, nullptr, {0, 0, 0, 0, 0}},
	};
	for (const Req &r : reqs) {
		isr.saidx.proto = r.proto;
		isr.sav = r.sav;
		for (int i = 0; i < 5; i++) {
			SCOPED_TRACE(testing::Message() << r.what << " flags " << flags[i]);
			struct mbuf *m = chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), 1, Bytes(8, 0)));
			m->m_flags |= flags[i];
			EXPECT_EQ(ipsec_in_reject(&sp, m), r.want[i]);
			m_freem(m);
		}
	}
	isr.sav = nullptr;
	/* Use level: nothing is required. */
	isr.saidx.proto = IPPROTO_ESP;
	// The packet carries no IPsec flag at all, and with level use even the ESP request lets it in.
	isr.level = IPSEC_LEVEL_USE;
	struct mbuf *m = chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), 1, Bytes(8, 0)));
	EXPECT_EQ(ipsec_in_reject(&sp, m), 0);
	/* Default level under the family's own default. */
	isr.level = IPSEC_LEVEL_DEFAULT;
	// The family comes from the packet and not from the request. With the IPv6 knob at 2, the IPv4
	// packet still passes and the IPv6 one is refused; swapping the knobs below lets the same IPv6
	// packet in.
	ip6_esp_trans_deflev = 2;
	EXPECT_EQ(ipsec_in_reject(&sp, m), 0);		/* an IPv4 packet: IPv4 defaults */
	m_freem(m);
	m = chain(ip6pkt(IPPROTO_UDP, udp(1, 2)));
	EXPECT_EQ(ipsec_in_reject(&sp, m), 1);		/* an IPv6 packet: IPv6 defaults */
	ip6_esp_trans_deflev = 1;
	ip4_esp_trans_deflev = 2;
	EXPECT_EQ(ipsec_in_reject(&sp, m), 0);
	m_freem(m);
	sp.policy = IPSEC_POLICY_DISCARD;
	m = chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), 1, Bytes(8, 0)));
	EXPECT_EQ(ipsec_in_reject(&sp, m), 1);
	// The policy type settles it before the requests are looked at: sp.req still names the ESP
	// request, yet a bypass accepts the plain packet.
	sp.policy = IPSEC_POLICY_BYPASS;
	EXPECT_EQ(ipsec_in_reject(&sp, m), 0);
	m_freem(m);
}

TEST_F(IpsecPath, InboundRequireEspRefusesPlainPacketsAndCounts)
{
	ASSERT_EQ(spd4(a4(1, 1, 1, 1), 32, a4(2, 2, 2, 2), 32,
	    policy_ext(IPSEC_POLICY_IPSEC, 1, {kEspTrans})), 0);
	struct mbuf *m = chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), 1, Bytes(8, 0)));
	// With no socket the policy is found in the database by address. The check leaves the packet
	// to the caller, so the same mbuf can be marked decrypted and tried again, and that accepted
	// try must not move the counter.
	EXPECT_EQ(ipsec4_in_reject(m, nullptr), 1);
	EXPECT_EQ(ipsecstat.in_policy_violation, 1u);
	m->m_flags |= MB_DECRYPTED;
	EXPECT_EQ(ipsec4_in_reject(m, nullptr), 0);
	EXPECT_EQ(ipsecstat.in_policy_violation, 1u);
	m_freem(m);
}

TEST_F(IpsecPath, HeaderSizes)
{
	/* Larval or missing SAs: ESP's estimate 121, AH's 76; tunnels add their header. */
	struct secpolicy sp{};
	sp.policy = IPSEC_POLICY_IPSEC;
	struct ipsecrequest esp{}, ah{}, comp{};
	esp.sp = ah.sp = comp.sp = &sp;
	esp.saidx.proto = IPPROTO_ESP;
	ah.saidx.proto = IPPROTO_AH;
	comp.saidx.proto = IPPROTO_IPCOMP;
	// The chain grows from ESP to AH to IPComp, and the sums run 197, then 201, then 221 with an
	// IPv4 tunnel header or 241 with an IPv6 one. The outer family comes from the request's
	// destination.
	sp.req = &esp;
	esp.next = &ah;
	EXPECT_EQ(ipsec_hdrsiz(&sp), 121u + 76u);
	ah.next = &comp;
	EXPECT_EQ(ipsec_hdrsiz(&sp), 121u + 76u + 4u);
	esp.saidx.mode = IPSEC_MODE_TUNNEL;
	esp.saidx.dst.ss_family = AF_INET;
	EXPECT_EQ(ipsec_hdrsiz(&sp), 121u + 76u + 4u + 20u);
	esp.saidx.dst.ss_family = AF_INET6;
	EXPECT_EQ(ipsec_hdrsiz(&sp), 121u + 76u + 4u + 40u);
	sp.policy = IPSEC_POLICY_NONE;
	EXPECT_EQ(ipsec_hdrsiz(&sp), 0u);
}

/* Output */

TEST_F(IpsecPath, Ipv4TunnelOuterHeader)
{
	const Bytes key(20, 0x11);
	ASSERT_EQ(sa4(SADB_SATYPE_ESP, 0x1001, a4(192, 168, 9, 1), a4(192, 168, 9, 2),
	    3 /* hmac-sha1 */, SADB_EALG_NULL, key, {}, IPSEC_MODE_TUNNEL), 0);
	// The end points in the request match the SA added above; they, and not the inner addresses,
	// must turn up in the outer header.
	const Bytes pol = policy_ext(IPSEC_POLICY_IPSEC, 2, {{IPPROTO_ESP, IPSEC_MODE_TUNNEL,
	    IPSEC_LEVEL_REQUIRE, sin4(192, 168, 9, 1), sin4(192, 168, 9, 2)}});
	ASSERT_EQ(spd4(a4(10, 0, 0, 0), 8, a4(10, 9, 0, 0), 16, pol), 0);
	const Bytes opts = {0x94, 4, 0, 0};	/* router alert: the inner header keeps it */
	struct Row {
		// 0 clears don't-fragment in the outer header, 1 sets it and 2 copies it from the inner
		// one. In out_off_hi 0x40 is that flag in the high byte of the fragment word, so the first
		// row shows an inner flag being dropped.
		int dfbit;
		uint16_t inner_off;
		uint8_t out_off_hi;
	} rows[] = {{0, IP_DF, 0x00}, {1, 0, 0x40}, {2, IP_DF, 0x40}, {2, 0, 0x00}};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.dfbit);
		ip4_ipsec_dfbit = r.dfbit;
		Bytes inner = ip4(a4(10, 0, 0, 1), a4(10, 9, 0, 7), IPPROTO_UDP, udp(7, 9), r.inner_off,
		    opts);
		inner[1] = 0x03;	/* ECN CE: the default mode clears it outside */
		struct mbuf *m = chain(inner);
		int error;
		struct secpolicy *sp = ipsec4_getpolicybyaddr(m, 2, 0, &error);
		ASSERT_NE(sp, nullptr);
		ASSERT_EQ(sp->policy, (uint32_t)IPSEC_POLICY_IPSEC);
		struct route_cache ro{};
		struct ipsec_output_state st{};
		st.m = m;
		st.ro = &ro;
		st.dst = &ro.rc_dst;
		ASSERT_EQ(ipsec4_output(&st, sp, 0), 0);
		key_freesp(sp);
		ASSERT_NE(st.m, nullptr);
		EXPECT_EQ(st.tunneled, 1);
		// The outer header stands alone in the first mbuf, with the ESP header and the inner
		// packet behind it in the chain.
		EXPECT_EQ(st.m->m_len, 20);
		const Bytes out = bytes_of(st.m);
		const size_t esp = 8;	/* SPI and sequence; the null cipher has no IV */
		ASSERT_GE(out.size(), 20 + esp + inner.size());
		EXPECT_EQ(out[0], 0x45);
		EXPECT_EQ(out[1], 0x00);
		EXPECT_EQ(out[6], r.out_off_hi);
		EXPECT_EQ(out[8], 64);
		EXPECT_EQ(out[9], IPPROTO_ESP);
		EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 20),
		    (Bytes{192, 168, 9, 1, 192, 168, 9, 2}));
		EXPECT_EQ(((size_t)out[2] << 8 | out[3]), out.size());
		/* The inner packet follows ESP's header whole, options and all. */
		Bytes in_copy(out.begin() + 28, out.begin() + 28 + (long)inner.size());
		// ip4 leaves the inner checksum zero and the tunnel path fills it in, so the two bytes are
		// blanked on both sides before comparing.
		in_copy[10] = in_copy[11] = 0;	/* the sum computed on the way */
		Bytes want = inner;
		want[10] = want[11] = 0;
		EXPECT_EQ(in_copy, want);
		EXPECT_EQ(ro.rc_rt, nullptr);	/* the caller's cache is not the tunnel's */
		m_freem(st.m);
	}
	EXPECT_EQ(ipsecstat.out_ok, 4u);
	/* Each packet reused the SA head's route; it was looked up once. */
	EXPECT_EQ(g_rtallocs, 1);
}

TEST_F(IpsecPath, Ipv4TunnelRouteDownIsReplacedAndTooLongDropped)
{
	ASSERT_EQ(sa4(SADB_SATYPE_ESP, 0x1002, a4(192, 168, 9, 1), a4(192, 168, 9, 2),
	    3 /* hmac-sha1 */, SADB_EALG_NULL, Bytes(20, 0x22), {}, IPSEC_MODE_TUNNEL), 0);
	const Bytes pol = policy_ext(IPSEC_POLICY_IPSEC, 2, {{IPPROTO_ESP, IPSEC_MODE_TUNNEL,
	    IPSEC_LEVEL_REQUIRE, sin4(192, 168, 9, 1), sin4(192, 168, 9, 2)}});
	ASSERT_EQ(spd4(a4(10, 0, 0, 0), 8, a4(10, 9, 0, 0), 16, pol), 0);
	// Sends one datagram through the tunnel and returns the output error. A fresh route_cache for
	// each call means that a reused route can only have come from the SA's side.
	auto out = [&](size_t payload) {
		struct mbuf *m = chain(ip4(a4(10, 0, 0, 1), a4(10, 9, 0, 7), IPPROTO_UDP,
		    udp(7, 9, payload)));
		int error;
		struct secpolicy *sp = ipsec4_getpolicybyaddr(m, 2, 0, &error);
		struct route_cache ro{};
		struct ipsec_output_state st{m, &ro, &ro.rc_dst, 0};
		error = ipsec4_output(&st, sp, 0);
		key_freesp(sp);
		// On failure the output path has consumed the packet and left st.m null.
		if (st.m != nullptr)
			m_freem(st.m);
		return error;
	};
	EXPECT_EQ(out(10), 0);
	EXPECT_EQ(g_rtallocs, 1);
	g_rt.rt_flags = 0;	/* the interface went down: the cached route is stale */
	EXPECT_EQ(out(10), EHOSTUNREACH);
	EXPECT_EQ(ipstat.no_route, 1u);
	g_rt.rt_flags = ROUTE_UP;
	EXPECT_EQ(out(10), 0);
	// The failed attempt left nothing usable behind, so the recovered interface costs one more
	// lookup: 1 + 1 + 1.
	EXPECT_EQ(g_rtallocs, 3);
}

TEST_F(IpsecPath, Ipv4EncapsulateLengthLimit)
{
	struct secashead sah{};
	// Encapsulation takes the outer addresses from the SA head, so a hand-made head with nothing
	// but its two ends is enough.
	std::memcpy(&sah.saidx.src, sin4(192, 168, 9, 1).data(), 16);
	std::memcpy(&sah.saidx.dst, sin4(192, 168, 9, 2).data(), 16);
	struct secasvar sav{};
	sav.sah = &sah;
	/* 65514 inner bytes make a 65534-byte packet; one more could not be stated. */
	for (size_t inner : {65514u, 65515u}) {
		SCOPED_TRACE(inner);
		// 28 is ip4's 20-byte header plus udp's 8, so the whole packet is exactly inner bytes
		// long. With the outer 20 added, 65514 gives 65534 and passes, while 65515 gets EMSGSIZE.
		struct mbuf *m = chain(ip4(a4(10, 0, 0, 1), a4(10, 9, 0, 7), IPPROTO_UDP,
		    udp(7, 9, inner - 28)), {20});
		const uint64_t bad = ipsecstat.out_bad_arg;
		const int error = ipsec4_encapsulate(m, &sav);
		if (inner == 65514u) {
			ASSERT_EQ(error, 0);
			EXPECT_EQ(m->m_pkthdr.len, 65534);
			const Bytes h = bytes_of(m);
			EXPECT_EQ(((unsigned)h[2] << 8 | h[3]), 65534u);
			EXPECT_EQ(h[9], IPPROTO_IPV4);
			m_freem(m);
		} else {
			EXPECT_EQ(error, EMSGSIZE);
			EXPECT_EQ(ipsecstat.out_bad_arg, bad + 1);
		}
	}
}

TEST_F(IpsecPath, UseLevelWithoutSaIsSkippedRequireFails)
{
	const Bytes use = policy_ext(IPSEC_POLICY_IPSEC, 2,
	    {{IPPROTO_AH, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_USE, {}, {}}});
	ASSERT_EQ(spd4(a4(1, 1, 1, 1), 32, a4(2, 2, 2, 2), 32, use), 0);
	struct mbuf *m = chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, udp(7, 9)));
	const Bytes before = bytes_of(m);
	int error;
	struct secpolicy *sp = ipsec4_getpolicybyaddr(m, 2, 0, &error);
	struct route_cache ro{};
	struct ipsec_output_state st{m, &ro, &ro.rc_dst, 0};
	ASSERT_EQ(ipsec4_output(&st, sp, 0), 0);
	key_freesp(sp);
	// Skipping the request means success with the packet unchanged, byte for byte.
	EXPECT_EQ(bytes_of(st.m), before);
	m_freem(st.m);

	// Both policies have the same selector, so the use-level one has to go before the other is
	// added.
	flush();
	ASSERT_EQ(spd4(a4(1, 1, 1, 1), 32, a4(2, 2, 2, 2), 32,
	    policy_ext(IPSEC_POLICY_IPSEC, 2, {kEspTrans})), 0);
	m = chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, udp(7, 9)));
	sp = ipsec4_getpolicybyaddr(m, 2, 0, &error);
	st = {m, &ro, &ro.rc_dst, 0};
	EXPECT_EQ(ipsec4_output(&st, sp, 0), ENOENT);
	EXPECT_EQ(st.m, nullptr);
	// One and not two: the request skipped above at level use did not count as a missing SA.
	EXPECT_EQ(ipsecstat.out_missing_sa, 1u);
	key_freesp(sp);
}

TEST_F(IpsecPath, Ipv6TransportWithoutSaSendsAdminProhibited)
{
	struct secpolicy *sp = key_newsp(0);
	sp->policy = IPSEC_POLICY_IPSEC;
	sp->state = IPSEC_SPSTATE_ALIVE;
	// The request comes from the kernel's allocator because it goes away together with the policy
	// in the final key_freesp; a stack object can't be used here.
	struct ipsecrequest *isr = static_cast<struct ipsecrequest *>(
	    malloc(sizeof(*isr), M_SECA, M_ZEROED));
	isr->saidx.proto = IPPROTO_ESP;
	isr->saidx.mode = IPSEC_MODE_TRANSPORT;
	isr->level = IPSEC_LEVEL_REQUIRE;
	isr->sp = sp;
	sp->req = isr;
	struct mbuf *m = chain(ip6pkt(IPPROTO_UDP, udp(1, 2)), {40});
	struct ipsec_output_state6 st{};
	st.m = m;
	int tun = -1;
	// Byte 6 of the IPv6 header is its next-header field, which transport output takes by pointer
	// because it has to rewrite it when it inserts a header.
	uint8_t *nxt = reinterpret_cast<uint8_t *>(m->m_data) + 6;
	EXPECT_EQ(ipsec6_output_trans(&st, nxt, m, sp, 0, &tun), ENOENT);
	EXPECT_EQ(st.m, nullptr);
	// Type 1 code 1 is ICMPv6's destination unreachable, administratively prohibited.
	EXPECT_EQ(g_icmp6_type, 1);
	EXPECT_EQ(g_icmp6_code, 1);
	EXPECT_EQ(ipsec6stat.out_missing_sa, 1u);
	key_freesp(sp);
}

TEST_F(IpsecPath, Ipv6TunnelRefusesIpcomp)
{
	struct secpolicy *sp = key_newsp(0);
	sp->policy = IPSEC_POLICY_IPSEC;
	sp->state = IPSEC_SPSTATE_ALIVE;
	struct ipsecrequest *isr = static_cast<struct ipsecrequest *>(
	    malloc(sizeof(*isr), M_SECA, M_ZEROED));
	isr->saidx.proto = IPPROTO_IPCOMP;
	isr->saidx.mode = IPSEC_MODE_TUNNEL;
	// At level use a request without an SA would be skipped and the call would succeed. The SA
	// added below has the same ends as the request, so EINVAL comes from the protocol being
	// refused.
	isr->level = IPSEC_LEVEL_USE;
	isr->sp = sp;
	sp->req = isr;
	/* An SA for the request, so it is not skipped. */
	Msg msg(SADB_ADD, SADB_X_SATYPE_IPCOMP, 5, 77);
	const uint8_t s6[16] = {0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xa};
	const uint8_t d6[16] = {0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xb};
	msg.sa(0x3000, 0, SADB_X_CALG_DEFLATE, 0, 0, 0).addr(5, sin6(s6)).addr(6, sin6(d6))
	    .sa2(IPSEC_MODE_TUNNEL, 0);
	ASSERT_EQ(send(msg.done()), 0);
	std::memcpy(&isr->saidx.src, sin6(s6).data(), sizeof(struct sockaddr_in6));
	std::memcpy(&isr->saidx.dst, sin6(d6).data(), sizeof(struct sockaddr_in6));
	struct mbuf *m = chain(ip6pkt(IPPROTO_UDP, udp(1, 2, 200)));
	struct route_cache6 ro{};
	struct ipsec_output_state6 st{};
	st.m = m;
	st.ro = &ro;
	st.dst = reinterpret_cast<const struct sockaddr *>(&ro.rc_dst);
	EXPECT_EQ(ipsec6_output_tunnel(&st, sp, 0), EINVAL);
	EXPECT_EQ(st.m, nullptr);
	EXPECT_EQ(ipsec6stat.out_bad_arg, 1u);
	key_freesp(sp);
}

/* IPComp */

struct secasvar *
comp_sav(uint32_t spi_host, uint32_t flags)
{
	// Static like fake_sav's record, with the same consequence: the next call changes what earlier
	// pointers see. The mature state marks the SA as usable, and the spi is kept in network order.
	static struct secasvar sav;
	static struct secashead sah;
	sav = {};
	sav.alg_enc = SADB_X_CALG_DEFLATE;
	sav.spi = htonl(spi_host);
	sav.flags = flags;
	sav.state = SADB_SASTATE_MATURE;
	sav.sah = &sah;
	sav.refcnt = 1 << 20;
	return &sav;
}

struct CompOut {
	int error;
	Bytes out;
};

CompOut
comp4(const Bytes &payload, struct secasvar *sav)
{
	struct secpolicy sp{};
	struct ipsecrequest isr{};
	isr.sp = &sp;
	// The SA is placed in the request directly, so ipcomp4_output can be tried without any policy
	// or SA in the database.
	isr.sav = sav;
	struct mbuf *m = chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, payload), {20});
	CompOut r;
	r.error = ipcomp4_output(m, &isr);
	// Only a successful call leaves the packet to this function; on an error, out stays empty and
	// m is not touched again.
	if (r.error == 0) {
		r.out = bytes_of(m);
		m_freem(m);
	}
	return r;
}

TEST_F(IpsecPath, IpcompOutputRows)
{
	// 60 bytes are too few to be worth compressing. The packet must leave exactly as it came,
	// without an IPComp header, and is not counted as an IPsec success.
	const Bytes small(60, 0x41);
	CompOut r = comp4(small, comp_sav(0x1234, 0));
	ASSERT_EQ(r.error, 0);
	EXPECT_EQ(r.out, ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, small));
	EXPECT_EQ(ipsecstat.out_ok, 0u);

	Bytes noise(1000);
	uint32_t x = 12345;
	for (auto &b : noise) {
		x = x * 1103515245 + 12345;
		// The upper bits are taken because the low bits of such a generator repeat in short
		// cycles, which deflate could find. Noise does not shrink, so the packet must again leave
		// unchanged.
		b = (uint8_t)(x >> 16);
	}
	r = comp4(noise, comp_sav(0x1234, 0));
	ASSERT_EQ(r.error, 0);
	EXPECT_EQ(r.out, ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, noise));

	const Bytes rep(1000, 0x61);
	for (uint32_t flags : {0u, (uint32_t)SADB_X_EXT_RAWCPI}) {
		SCOPED_TRACE(flags);
		r = comp4(rep, comp_sav(0x1234, flags));
		ASSERT_EQ(r.error, 0);
		// 24 is the IPv4 header plus the 4-byte IPComp header: the old protocol, a zero flags byte
		// and the 16-bit CPI.
		ASSERT_GT(r.out.size(), 24u);
		EXPECT_LT(r.out.size(), 200u);
		EXPECT_EQ(r.out[9], IPPROTO_IPCOMP);
		EXPECT_EQ(((size_t)r.out[2] << 8 | r.out[3]), r.out.size());
		EXPECT_EQ(r.out[20], IPPROTO_UDP);
		EXPECT_EQ(r.out[21], 0);
		const uint16_t cpi = (uint16_t)(r.out[22] << 8 | r.out[23]);
		// Without the raw flag the CPI is the well-known number of the algorithm, 2 for deflate;
		// with it, the SA's SPI is used as it is.
		EXPECT_EQ(cpi, flags ? 0x1234 : 2);
	}
	// 0x10000 needs 17 bits and a CPI has 16, so it must be refused and not cut down to 0.
	r = comp4(rep, comp_sav(0x10000, SADB_X_EXT_RAWCPI));
	EXPECT_EQ(r.error, EINVAL);
}

Bytes
deflated(const Bytes &plain)
{
	/* The kernel's own compressor makes the wire form the input tests feed back. */
	CompOut r = comp4(plain, comp_sav(0x1234, 0));
	// plain has to shrink when compressed. Otherwise comp4 returns the packet without an IPComp
	// header, and dropping 24 bytes would cut into the data.
	EXPECT_EQ(r.error, 0);
	return Bytes(r.out.begin() + 24, r.out.end());
}

TEST_F(IpsecPath, IpcompInputRows)
{
	Bytes icmp(1000, 0);
	icmp[0] = 8;	/* an echo request's bytes, compressible */
	const Bytes z = deflated(icmp);
	// deflated runs the output path and moves the counters, so they are zeroed once the compressed
	// data is ready.
	std::memset(&ipsecstat, 0, sizeof(ipsecstat));
	// Wraps body in an IPComp header (next protocol, flags 0, CPI) and an IPv4 header, and enters
	// input at offset 20, behind the latter.
	auto input = [&](uint16_t cpi, const Bytes &body, uint8_t nxt = IPPROTO_ICMP) {
		Bytes p = {nxt, 0, (uint8_t)(cpi >> 8), (uint8_t)cpi};
		p.insert(p.end(), body.begin(), body.end());
		ipcomp4_input(chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_IPCOMP, p)), 20,
		    IPPROTO_IPCOMP);
	};
	input(2, z);	/* a well-known CPI needs no SA */
	ASSERT_EQ(g_delivered.size(), 1u);
	EXPECT_EQ(g_delivered[0], IPPROTO_ICMP);
	EXPECT_EQ(ipsecstat.in_ok, 1u);
	EXPECT_EQ(ipsecstat.in_comp_by_alg[2], 1u);
	// 4096 is outside the well-known numbers, so it has to be resolved through an SA. There is
	// none, and the number of delivered packets stays at 1.
	input(4096, z);	/* negotiated CPI without an SA */
	EXPECT_EQ(g_delivered.size(), 1u);
	EXPECT_EQ(ipsecstat.in_missing_sa, 1u);

	/* A small packet that inflates past what an IPv4 packet can hold. */
	const Bytes bomb = deflated(Bytes(70000, 0));
	ASSERT_LT(bomb.size(), 1400u);
	std::memset(&ipsecstat, 0, sizeof(ipsecstat));
	input(2, bomb, IPPROTO_UDP);
	EXPECT_EQ(g_delivered.size(), 1u);
	EXPECT_EQ(ipsecstat.in_bad_arg, 1u);
	EXPECT_EQ(ipsecstat.in_ok, 0u);
	/* What fits is delivered, and decompression does not mark the packet decrypted. */
	input(2, deflated(Bytes(1400, 0)), IPPROTO_UDP);
	ASSERT_EQ(g_delivered.size(), 2u);
	EXPECT_FALSE(g_decrypted[1]);
	EXPECT_EQ(ipsecstat.in_ok, 1u);
}

TEST_F(IpsecPath, IpcompInputChecksIcmpAgainstPolicy)
{
	Bytes icmp(1000, 0);
	const Bytes z = deflated(icmp);
	// The policy is inbound and asks for ESP between these two hosts. The ICMP row in inetsw is
	// marked PRF_LASTHDR, so the packet is checked against policy before it is handed up.
	ASSERT_EQ(spd4(a4(1, 1, 1, 1), 32, a4(2, 2, 2, 2), 32,
	    policy_ext(IPSEC_POLICY_IPSEC, 1, {kEspTrans})), 0);
	std::memset(&ipsecstat, 0, sizeof(ipsecstat));
	Bytes p = {IPPROTO_ICMP, 0, 0, 2};
	p.insert(p.end(), z.begin(), z.end());
	ipcomp4_input(chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_IPCOMP, p)), 20,
	    IPPROTO_IPCOMP);
	/* Decompression is not decryption: ESP's requirement is not met. */
	EXPECT_TRUE(g_delivered.empty());
	EXPECT_EQ(ipsecstat.in_policy_violation, 1u);
}

/* sysctl */

const struct sysctlnode *
child(const struct sysctlnode *n, int num)
{
	// A linear search by number that returns null when there is no such child, which the tests use
	// to show that a node is absent.
	for (u_int i = 0; i < n->sysctl_clen; i++)
		if (n->sysctl_child[i].sysctl_num == num)
			return &n->sysctl_child[i];
	return nullptr;
}

const struct sysctlnode *
child_named(const struct sysctlnode *n, const char *name)
{
	for (u_int i = 0; i < n->sysctl_clen; i++)
		if (std::strcmp(n->sysctl_child[i].sysctl_name, name) == 0)
			return &n->sysctl_child[i];
	return nullptr;
}

struct IpsecSysctl : IpsecPath {
	static void SetUpTestSuite()
	{
		// sysctl_init must run once in a process, while the suite may be set up again when tests
		// are repeated.
		static bool done;
		if (!done) {
			sysctl_init();
			done = true;
		}
	}
	// Reads an int by its numeric path. len goes in as the room at v and comes back as the size
	// written.
	int get(std::vector<int> path, int *v)
	{
		size_t len = sizeof(*v);
		return old_sysctl(path.data(), (u_int)path.size(), v, &len, nullptr, 0, nullptr);
	}
	int put(std::vector<int> path, int v)
	{
		return old_sysctl(path.data(), (u_int)path.size(), nullptr, nullptr, &v, sizeof v,
		    nullptr);
	}
};

TEST_F(IpsecSysctl, NodesNumbersDefaultsAndFlags)
{
	const struct sysctlnode *net = child(&sysctl_root, CTL_NET);
	ASSERT_NE(net, nullptr);
	struct Tree {
		int af;
		const char *name;
		std::vector<std::pair<const char *, int>> nodes;
		std::vector<std::pair<const char *, int>> aliases;
	} trees[] = {
		{AF_INET, "ipsec", {{"def_policy", 2}, {"esp_trans_deflev", 3}, {"esp_net_deflev", 4},
		    {"ah_trans_deflev", 5}, {"ah_net_deflev", 6}, {"ah_cleartos", 8},
		    {"ah_offsetmask", 9}, {"dfbit", 10}, {"ecn", 11}, {"debug", 12}},
		    {{"esp", 50}, {"ipcomp", 108}, {"ah", -1}}},
		{AF_INET6, "ipsec6", {{"def_policy", 2}, {"esp_trans_deflev", 3}, {"esp_net_deflev", 4},
		    {"ah_trans_deflev", 5}, {"ah_net_deflev", 6}, {"ecn", 11}, {"debug", 12}},
		    {{"esp6", 50}, {"ipcomp6", 108}, {"ah6", -1}}},
	};
	// Number 7 has no node and its slot is a filler. def_policy, the four levels and ah_cleartos
	// start at 1, the others at 0; the same table serves both families.
	const int defaults[] = {0, 0, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0};	/* by number */
	for (const Tree &t : trees) {
		SCOPED_TRACE(t.name);
		const struct sysctlnode *fam = child(net, t.af);
		ASSERT_NE(fam, nullptr);
		const struct sysctlnode *top = child(fam, 51);
		ASSERT_NE(top, nullptr);
		EXPECT_STREQ(top->sysctl_name, t.name);
		for (const auto &[name, num] : t.nodes) {
			const struct sysctlnode *n = child(top, num);
			ASSERT_NE(n, nullptr) << name;
			EXPECT_STREQ(n->sysctl_name, name);
			// The mask hides the low four bits. A knob must show 0x270, whereas the stats node
			// further down has 0x200 and lacks the 0x70 bits.
			EXPECT_EQ(n->sysctl_flags & 0xfff0u, 0x270u) << name;
			int v = -1;
			ASSERT_EQ(get({CTL_NET, t.af, 51, num}, &v), 0) << name;
			EXPECT_EQ(v, defaults[num]) << name;
		}
		EXPECT_EQ(child(top, 7), nullptr);
		const struct sysctlnode *st = child(top, 1);
		ASSERT_NE(st, nullptr);
		EXPECT_STREQ(st->sysctl_name, "stats");
		EXPECT_EQ(st->sysctl_flags & 0xfff0u, 0x200u);
		std::vector<uint8_t> buf(20000);
		size_t len = buf.size();
		int path[4] = {CTL_NET, t.af, 51, 1};
		ASSERT_EQ(old_sysctl(path, 4, buf.data(), &len, nullptr, 0, nullptr), 0);
		// len went in as 20000, so this is the size the node itself reports. It pins the layout of
		// the statistics that programs read.
		EXPECT_EQ(len, 12448u);
		for (const auto &[name, num] : t.aliases) {
			const struct sysctlnode *a = child_named(fam, name);
			ASSERT_NE(a, nullptr) << name;
			EXPECT_EQ(a->sysctl_flags & 0xffff0u, 0x10200u) << name;
			// An alias listed with -1 has no fixed number, so the read below takes its path from
			// the node that was found.
			if (num > 0) {
				EXPECT_EQ(a->sysctl_num, num) << name;
			}
			/* Through the alias: the same node. */
			int v = -1;
			ASSERT_EQ(get({CTL_NET, t.af, a->sysctl_num, 3}, &v), 0) << name;
			EXPECT_EQ(v, 1);
		}
	}
}

TEST_F(IpsecSysctl, LevelHandlerRefusesAndInvalidates)
{
	const uint32_t gen = ipsec_spdgen;
	// Each refused write is just past an allowed range: def_policy takes 0 or 1, a level 1 or 2. A
	// refusal must leave both the value and the policy generation as they were.
	EXPECT_EQ(put({CTL_NET, AF_INET, 51, 2}, 2), EINVAL);
	EXPECT_EQ(put({CTL_NET, AF_INET, 51, 3}, 3), EINVAL);
	EXPECT_EQ(put({CTL_NET, AF_INET6, 51, 6}, 0), EINVAL);
	EXPECT_EQ(ipsec_spdgen, gen);
	EXPECT_EQ(ip4_def_policy->policy, (uint32_t)IPSEC_POLICY_NONE);
	EXPECT_EQ(ip4_esp_trans_deflev, 1);

	/* def_policy 0: traffic nothing else covers is discarded. */
	EXPECT_EQ(put({CTL_NET, AF_INET, 51, 2}, 0), 0);
	// The generation has to move, or sockets would go on using lookups cached under the old
	// default policy.
	EXPECT_NE(ipsec_spdgen, gen);
	EXPECT_EQ(ip4_def_policy->policy, (uint32_t)IPSEC_POLICY_DISCARD);
	EXPECT_EQ(ip6_def_policy->policy, (uint32_t)IPSEC_POLICY_NONE);
	struct mbuf *m = chain(ip4(a4(1, 1, 1, 1), a4(2, 2, 2, 2), IPPROTO_UDP, udp(7, 9)));
	int error;
	struct secpolicy *sp = ipsec4_getpolicybyaddr(m, 2, 0, &error);
	EXPECT_EQ(sp->policy, (uint32_t)IPSEC_POLICY_DISCARD);
	key_freesp(sp);
	EXPECT_EQ(ipsec4_in_reject(m, nullptr), 1);
	m_freem(m);
	EXPECT_EQ(put({CTL_NET, AF_INET, 51, 2}, 1), 0);

	/* esp_trans_deflev 2: a default-level request without SA fails, plain input refused. */
	EXPECT_EQ(put({CTL_NET, AF_INET, 51, 3}, 2), 0);
	EXPECT_EQ(ip4_esp_trans_deflev, 2);
	ASSERT_EQ(spd4(a4(3, 3, 3, 3), 32, a4(4, 4, 4, 4), 32, policy_ext(IPSEC_POLICY_IPSEC, 2,
	    {{IPPROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_DEFAULT, {}, {}}})), 0);
	ASSERT_EQ(spd4(a4(4, 4, 4, 4), 32, a4(3, 3, 3, 3), 32, policy_ext(IPSEC_POLICY_IPSEC, 1,
	    {{IPPROTO_ESP, IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_DEFAULT, {}, {}}})), 0);
	// A registered socket receives the kernel's ACQUIRE messages. The reply to the registration
	// itself is read away first so that the count below starts clean.
	socket *reg = s.open();
	(void)s.write(reg, Msg(SADB_REGISTER, SADB_SATYPE_ESP, 7, 99).done());
	while (!s.read(reg).empty()) {
	}
	m = chain(ip4(a4(3, 3, 3, 3), a4(4, 4, 4, 4), IPPROTO_UDP, udp(7, 9)));
	sp = ipsec4_getpolicybyaddr(m, 2, 0, &error);
	struct route_cache ro{};
	struct ipsec_output_state st{m, &ro, &ro.rc_dst, 0};
	EXPECT_EQ(ipsec4_output(&st, sp, 0), ENOENT);
	key_freesp(sp);
	size_t acquires = 0;
	// Byte 1 of a PF_KEY message is its type. Exactly one ACQUIRE must have gone out for the
	// missing SA.
	for (Bytes b; !(b = s.read(reg)).empty();)
		acquires += b[1] == SADB_ACQUIRE;
	EXPECT_EQ(acquires, 1u);
	// The reverse direction, for the inbound policy: a plain packet is refused because the default
	// level now means require.
	m = chain(ip4(a4(4, 4, 4, 4), a4(3, 3, 3, 3), IPPROTO_UDP, udp(9, 7)));
	EXPECT_EQ(ipsec4_in_reject(m, nullptr), 1);
	m_freem(m);
	EXPECT_EQ(put({CTL_NET, AF_INET, 51, 3}, 1), 0);
}

} // namespace

/*
 * A forwarded packet too big for the way out: the need-fragment error reports the route's
 * interface MTU without IPsec, and across a tunnel the tunnel route's MTU (its metric, else
 * its interface's) less what IPsec adds: rijndael-cbc with hmac-sha1 adds
 * 8 + 16 (IV) + 15 (padding) + 2 + 12 (ICV), and the tunnel 20, 73 in all. A transport SA
 * has no route of its own: no MTU is reported then.
 */
TEST_F(IpsecPath, ForwardNeedFragmentReportsTheTunnelMtu)
{
	struct ifnet out_if{};
	out_if.if_stats.ifs_mtu = 1400;
	out_if.if_op_output = record_output;
	g_rt.rt_ifp = &out_if;
	ip4_ipsec_dfbit = 1;	/* the tunnel keeps don't-fragment: too big stays too big */
	auto forward = [&](const Bytes &dst) {
		g_icmp_type = g_icmp_code = -1;
		g_icmp_mtu = -2;
		// 1400 payload bytes make a 1428-byte packet, over the 1400-byte link, and IP_DF forbids
		// cutting it.
		struct mbuf *m = chain(ip4(a4(10, 0, 0, 1), dst, IPPROTO_UDP, udp(7, 9, 1400), IP_DF));
		ip_forward(m, 0);
		EXPECT_EQ(g_icmp_type, ICMP_UNREACH);
		EXPECT_EQ(g_icmp_code, ICMP_UNREACH_NEEDFRAG);
		return g_icmp_mtu;
	};
	/* No policy of the database: the default one adds nothing. */
	EXPECT_EQ(forward(a4(10, 9, 0, 7)), 1400);

	ASSERT_EQ(sa4(SADB_SATYPE_ESP, 0x1101, a4(192, 168, 9, 1), a4(192, 168, 9, 2),
	    3 /* hmac-sha1 */, 12 /* rijndael-cbc */, Bytes(20, 0x33), Bytes(16, 0x44),
	    IPSEC_MODE_TUNNEL), 0);
	const Bytes pol = policy_ext(IPSEC_POLICY_IPSEC, 2, {{IPPROTO_ESP, IPSEC_MODE_TUNNEL,
	    IPSEC_LEVEL_REQUIRE, sin4(192, 168, 9, 1), sin4(192, 168, 9, 2)}});
	ASSERT_EQ(spd4(a4(10, 0, 0, 0), 8, a4(10, 9, 0, 0), 16, pol), 0);
	// 1400 - 73 = 1327. The next line asks for another host behind the same tunnel, so the answer
	// may not depend on the first destination.
	EXPECT_EQ(forward(a4(10, 9, 0, 7)), 1400 - 73);
	EXPECT_EQ(forward(a4(10, 9, 0, 8)), 1400 - 73);
	g_rt.rt_metrics.rm_mtu = 1300;
	// The route's own MTU goes before the interface's 1400: 1300 - 73 = 1227.
	EXPECT_EQ(forward(a4(10, 9, 0, 8)), 1300 - 73);
	g_rt.rt_metrics.rm_mtu = 0;
	/* Traffic outside the tunnel's selector still reports the interface. */
	EXPECT_EQ(forward(a4(10, 8, 0, 1)), 1400);
	ASSERT_EQ(sa4(SADB_SATYPE_ESP, 0x1102, a4(10, 0, 0, 1), a4(10, 7, 0, 1), 3, 12,
	    Bytes(20, 0x55), Bytes(16, 0x66)), 0);
	ASSERT_EQ(spd4(a4(10, 0, 0, 0), 8, a4(10, 7, 0, 1), 32,
	    policy_ext(IPSEC_POLICY_IPSEC, 2, {kEspTrans})), 0);
	EXPECT_EQ(forward(a4(10, 7, 0, 1)), -1);
	// Forwarding keeps its last route cached between calls. The reference is given back here so
	// that the next test does not start with a route from this one.
	if (ipforward_rt.rc_rt != nullptr) {
		rtfree(ipforward_rt.rc_rt);
		ipforward_rt.rc_rt = nullptr;
	}
	EXPECT_TRUE(g_sent4.empty());
	flush();
	// out_if lives on this test's stack and g_rt outlives it, so the pointer must not stay behind.
	g_rt.rt_ifp = nullptr;
}

/*
 * Forwarded IPv6 under the forwarding policy: a tunnel policy encapsulates (the outer
 * header from the tunnel's ends, hop limit 64, ESP inside; the inner packet's hop limit
 * already one less) and the packet leaves as this host's through IPv6 output with the
 * forwarding flag; a transport policy is not applied to a forwarded packet; discard drops
 * it and counts; no policy forwards it as it is.
 */
TEST_F(IpsecPath, Ip6ForwardUnderTheForwardingPolicy)
{
	struct ifnet out_if{};
	g_rt.rt_ifp = &out_if;
	auto a6 = [](uint8_t net, uint8_t last) {
		// Gives 2001:db8:<net>::<last>. The net byte is the last of the first six, so the /48
		// prefixes in spd6 tell the nets apart.
		uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, net};
		a[15] = last;
		return sin6(a);
	};
	auto spd6 = [&](uint8_t net, const Bytes &pol) {
		Msg m(SADB_X_SPDADD, 0, 4, 77);
		m.addr(5, a6(1, 0), 48).addr(6, a6(net, 0), 48).raw(pol);
		return send(m.done());
	};
	Msg sa(SADB_ADD, SADB_SATYPE_ESP, 5, 77);
	sa.sa(0x1201, 3 /* hmac-sha1 */, SADB_EALG_NULL).addr(5, a6(0, 0xa)).addr(6, a6(0, 0xb))
	    .key(SADB_EXT_KEY_AUTH, 160, Bytes(20, 0x77)).key(SADB_EXT_KEY_ENCRYPT, 0, {})
	    .sa2(IPSEC_MODE_TUNNEL, 0);
	ASSERT_EQ(send(sa.done()), 0);
	ASSERT_EQ(spd6(2, policy_ext(IPSEC_POLICY_IPSEC, 2, {{IPPROTO_ESP, IPSEC_MODE_TUNNEL,
	    IPSEC_LEVEL_REQUIRE, a6(0, 0xa), a6(0, 0xb)}})), 0);
	ASSERT_EQ(spd6(3, policy_ext(IPSEC_POLICY_DISCARD, 2)), 0);
	ASSERT_EQ(spd6(4, policy_ext(IPSEC_POLICY_IPSEC, 2, {{IPPROTO_ESP,
	    IPSEC_MODE_TRANSPORT, IPSEC_LEVEL_REQUIRE, {}, {}}})), 0);
	auto forward = [&](uint8_t net) {
		Bytes p = ip6pkt(IPPROTO_UDP, udp(7, 9, 100));
		const Bytes src = a6(1, 1), dst = a6(net, 2);	/* 2001:db8:1::1 to 2001:db8:<net>::2 */
		// In a sockaddr_in6 the 16 address bytes start at 8, and in the IPv6 header the source is
		// at 8 and the destination at 24.
		std::copy(src.begin() + 8, src.begin() + 24, p.begin() + 8);
		std::copy(dst.begin() + 8, dst.begin() + 24, p.begin() + 24);
		g_sent6.clear();
		ip6stat = {};
		ip6_forward(chain(p), 0);
		// The packet as it was before forwarding, so that callers can derive the expected output
		// from it.
		return p;
	};

	const Bytes inner = forward(2);
	ASSERT_EQ(g_sent6.size(), 1u);
	EXPECT_EQ(g_sent6[0].flags, IP6_OUT_FORWARDING);
	const Bytes &out = g_sent6[0].bytes;
	ASSERT_GE(out.size(), 40u + 8 + inner.size());
	EXPECT_EQ(out[0] >> 4, 6);
	EXPECT_EQ(out[6], IPPROTO_ESP);
	EXPECT_EQ(out[7], 64);
	const Bytes ta = a6(0, 0xa), tb = a6(0, 0xb);
	EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 24), Bytes(ta.begin() + 8, ta.begin() + 24));
	EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 40), Bytes(tb.begin() + 8, tb.begin() + 24));
	// The IPv6 length field leaves out its own 40-byte header, hence the addition.
	EXPECT_EQ(((size_t)out[4] << 8 | out[5]) + 40, out.size());
	/* ESP's SPI and sequence, then the inner packet (null cipher) with one hop less. */
	EXPECT_EQ(Bytes(out.begin() + 40, out.begin() + 48), (Bytes{0, 0, 0x12, 0x01, 0, 0, 0, 1}));
	Bytes want = inner;
	want[7] = 63;
	EXPECT_EQ(Bytes(out.begin() + 48, out.begin() + 48 + (long)want.size()), want);
	EXPECT_EQ(ipsec6stat.out_ok, 1u);
	// The encapsulated packet left through IPv6 output as the host's own and so is not counted as
	// forwarded.
	EXPECT_EQ(ip6stat.forwarded, 0u);

	forward(3);
	EXPECT_TRUE(g_sent6.empty());
	EXPECT_EQ(ip6stat.cant_forward, 1u);
	EXPECT_EQ(ipsec6stat.out_policy_violation, 1u);

	// Net 4 has the transport policy, net 5 none, and both must look alike: the neighbour output
	// is used and just the hop limit changes.
	for (uint8_t net : {4, 5}) {
		SCOPED_TRACE(net);
		Bytes plain = forward(net);
		plain[7] = 63;
		ASSERT_EQ(g_sent6.size(), 1u);
		EXPECT_EQ(g_sent6[0].flags, -1);
		EXPECT_EQ(g_sent6[0].bytes, plain);
		EXPECT_EQ(ip6stat.forwarded, 1u);
	}
	// ipsec6stat is not reset between the calls, so the 1 left from the tunnel shows that neither
	// of these packets was protected.
	EXPECT_EQ(ipsec6stat.out_ok, 1u);
	// Drops the cached route to g_rt before the test ends, as the IPv4 forwarding test does with
	// its own cache.
	rtcache6_free(&ip6_forward_rt);
	g_rt.rt_ifp = nullptr;
}

/*
 * ESP in UDP with a fragment size: a datagram longer than that size is cut first and each
 * piece protected on its own (each a whole UDP-encapsulated ESP packet within the link);
 * a shorter one is protected whole. Once the SA is known to the policy (the first packet),
 * the 1000-byte datagram leaves as ceil((1000 - 20) / 480) pieces of 480 payload bytes,
 * each carrying port 4500 and the SPI.
 */
TEST_F(IpsecPath, NatTraversalFragmentsFirst)
{
	struct ifnet out_if{};
	out_if.if_stats.ifs_mtu = 1500;
	out_if.if_op_output = record_output;
	out_if.if_sendq.ifq_limit = 50;
	g_rt.rt_ifp = &out_if;
	Msg sa(SADB_ADD, SADB_SATYPE_ESP, 5, 77);
	sa.sa(0x1301, 3 /* hmac-sha1 */, SADB_EALG_NULL).addr(5, sin4(10, 0, 0, 1))
	    .addr(6, sin4(10, 0, 0, 2)).key(SADB_EXT_KEY_AUTH, 160, Bytes(20, 0x21))
	    .key(SADB_EXT_KEY_ENCRYPT, 0, {}).sa2(IPSEC_MODE_TRANSPORT, 0);
	Bytes natt(8, 0), sport(8, 0), dport(8, 0), frag(8, 0);
	put16(natt, 0, 1);
	put16(natt, 2, SADB_X_EXT_NATT_TYPE);
	natt[4] = UDP_ENCAP_ESP;
	// Each of these extensions is 8 bytes, one unit long. The port goes in as network-order bytes,
	// 4500 being 0x1194.
	for (Bytes *p : {&sport, &dport}) {
		put16(*p, 0, 1);
		put16(*p, 2, p == &sport ? SADB_X_EXT_NATT_SPORT : SADB_X_EXT_NATT_DPORT);
		(*p)[4] = 4500 >> 8;
		(*p)[5] = 4500 & 0xff;
	}
	put16(frag, 0, 1);
	put16(frag, 2, SADB_X_EXT_NATT_OPT);
	// The fragment size covers the IPv4 header: 500 - 20 leaves 480 payload bytes, already a
	// multiple of 8 as fragment offsets require.
	put16(frag, 4, 500);
	sa.raw(natt).raw(sport).raw(dport).raw(frag);
	ASSERT_EQ(send(sa.done()), 0);
	ASSERT_EQ(spd4(a4(10, 0, 0, 1), 32, a4(10, 0, 0, 2), 32,
	    policy_ext(IPSEC_POLICY_IPSEC, 2, {kEspTrans})), 0);
	auto send4 = [&](size_t payload) {
		g_sent4.clear();
		Bytes p = ip4(a4(10, 0, 0, 1), a4(10, 0, 0, 2), IPPROTO_UDP, udp(7, 9, payload));
		struct route_cache ro{};
		// IPOUT_RAWOUTPUT tells output that the packet already has its IPv4 header, the one built
		// by ip4.
		const int error = ip_output(chain(p), nullptr, &ro, IPOUT_RAWOUTPUT, nullptr, nullptr);
		if (ro.rc_rt != nullptr)
			rtfree(ro.rc_rt);
		return error;
	};
	ASSERT_EQ(send4(100), 0);
	ASSERT_EQ(g_sent4.size(), 1u);	/* short: protected whole */
	// 972 payload bytes and 28 of headers make the 1000-byte datagram, of which 980 bytes follow
	// the IPv4 header.
	ASSERT_EQ(send4(1000 - 28), 0);
	ASSERT_EQ(g_sent4.size(), 3u);	/* 480 + 480 + 20 payload bytes */
	uint16_t next_off = 0;
	for (size_t i = 0; i < g_sent4.size(); i++) {
		SCOPED_TRACE(i);
		const Bytes &f = g_sent4[i];
		// Room for the IPv4, UDP and ESP headers, so the reads below stay inside: the UDP
		// destination port is at 22 and the SPI at 28.
		ASSERT_GE(f.size(), 20u + 8 + 8);
		EXPECT_LE(f.size(), 1500u);
		EXPECT_EQ(f[9], IPPROTO_UDP);
		EXPECT_EQ((f[22] << 8 | f[23]), 4500);	/* destination port */
		EXPECT_EQ(Bytes(f.begin() + 28, f.begin() + 32), (Bytes{0, 0, 0x13, 0x01}));
		/* The piece's own fragment word, kept under ESP: offsets 0, 480, 960. */
		const uint16_t word = (uint16_t)(f[6] << 8 | f[7]);
		EXPECT_EQ((word & 0x1fff) * 8, next_off);
		// The offset is in 8-byte units, so 60 stands for 480. The more-fragments bit, 0x2000,
		// must be set on each piece but the last.
		EXPECT_EQ((word & 0x2000) != 0, i + 1 < g_sent4.size());
		next_off = (uint16_t)(next_off + 480);
	}
	g_rt.rt_ifp = nullptr;
}

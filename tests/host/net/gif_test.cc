// Tunnels: the ECN routines, the encapsulation dispatcher (keys, priorities, delivery,
// ICMPv6 relay) and gif units (output, encapsulation, source checks, decapsulation,
// set-up and its failures, the interface requests).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "../kern/mbuf_world.h"
#include "../machine/standin_time.h"
#include "gif_world.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_gif.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_gif.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_ecn.h"
#include "netinet/ip_encap.h"
#include "netinet/ip_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_gif.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

using namespace vx;
using stackw::sin;

namespace {

// ---------------------------------------------------------------- ECN

TEST(Ecn, IngressTable)
{
	struct Row { int mode; uint8_t inner, outer; };
	// Bit 0x02 is ECT and bit 0x01 is CE. Mode 1 copies ECT outward but not CE, so 0x03 becomes
	// 0x02. Mode 0 clears both bits and mode -1 copies both. Mode 7 is unknown and has to act like
	// -1.
	const Row rows[] = {
		{1, 0x00, 0x00}, {1, 0x01, 0x00}, {1, 0x02, 0x02}, {1, 0x03, 0x02},
		{0, 0x00, 0x00}, {0, 0x01, 0x00}, {0, 0x02, 0x00}, {0, 0x03, 0x00},
		{-1, 0x00, 0x00}, {-1, 0x01, 0x01}, {-1, 0x02, 0x02}, {-1, 0x03, 0x03},
		{7, 0x00, 0x00}, {7, 0x01, 0x01}, {7, 0x02, 0x02}, {7, 0x03, 0x03},
	};
	for (const Row &r : rows)
		for (uint8_t upper : {0x00, 0xfc, 0xb8}) {
			const uint8_t inner = (uint8_t)(upper | r.inner);
			// Starts the outer byte with unrelated bits, so a routine that merges into the old
			// value where it should overwrite it would be caught.
			uint8_t outer = 0x5a;
			ip_ecn_ingress(r.mode, &outer, &inner);
			EXPECT_EQ(outer, upper | r.outer) << "mode " << r.mode << " inner " << (int)inner;
		}
}

TEST(Ecn, EgressTable)
{
	struct Row { int mode; uint8_t outer, inner, result; };
	// On the way out of the tunnel a CE mark on the outer header moves to the inner one in mode 1:
	// outer 0x03 over inner 0x02 gives 0x03. ECT alone on the outer header changes nothing, and
	// the other modes leave the inner byte as it was.
	const Row rows[] = {
		{1, 0x01, 0x00, 0x01}, {1, 0x03, 0x02, 0x03}, {1, 0x02, 0x00, 0x00},
		{1, 0x00, 0x02, 0x02}, {1, 0x01, 0x01, 0x01},
		{0, 0x01, 0x00, 0x00}, {0, 0x03, 0x02, 0x02},
		{-1, 0x01, 0x00, 0x00}, {-1, 0x03, 0x02, 0x02},
		{7, 0x01, 0x00, 0x00}, {7, 0x03, 0x02, 0x02},
	};
	for (const Row &r : rows)
		for (uint8_t upper : {0x00, 0xfc}) {
			// The upper bits 0xa0 differ from those of the inner byte, so a routine that copied
			// more than the CE mark would show.
			const uint8_t outer = (uint8_t)(0xa0 | r.outer);
			uint8_t inner = (uint8_t)(upper | r.inner);
			ip_ecn_egress(r.mode, &outer, &inner);
			EXPECT_EQ(inner, upper | r.result) << "mode " << r.mode;
		}
}

TEST(Ecn, FlowWordsKeepTheirOtherBits)
{
	// Class 0xab (ECT and CE set) in 0x6abcdef0; the outer word has label 0x12345.
	uint32_t outer = htonl(0x60012345);
	const uint32_t inner = htonl(0x6abcdef0);
	// The traffic class is in bits 20 to 27. Class 0xab becomes 0xaa when ECN is allowed (CE
	// dropped), 0xa8 when forbidden (both bits cleared) and 0xab otherwise. The version 6 and the
	// label 0x12345 must stay in each case, so the same outer word can be used again.
	ip6_ecn_ingress(ECN_MODE_ALLOWED, &outer, &inner);
	EXPECT_EQ(ntohl(outer), 0x6aa12345u);
	ip6_ecn_ingress(ECN_MODE_FORBIDDEN, &outer, &inner);
	EXPECT_EQ(ntohl(outer), 0x6a812345u);
	ip6_ecn_ingress(ECN_MODE_NOCARE, &outer, &inner);
	EXPECT_EQ(ntohl(outer), 0x6ab12345u);

	// The outer class is 0x01, which is CE alone. The inner class 0xaa turns into 0xab, while the
	// label 0xcdef0 stays.
	const uint32_t ce = htonl(0x60100000);
	uint32_t in2 = htonl(0x6aacdef0);
	ip6_ecn_egress(ECN_MODE_ALLOWED, &ce, &in2);
	EXPECT_EQ(ntohl(in2), 0x6abcdef0u);
	// The egress routine edits the inner word in place, so it is set afresh for the second mode.
	in2 = htonl(0x6aacdef0);
	ip6_ecn_egress(ECN_MODE_NOCARE, &ce, &in2);
	EXPECT_EQ(ntohl(in2), 0x6aacdef0u);
}

TEST(Ecn, NullPointersStopTheSystem)
{
	vxhost::reset();
	uint8_t b = 0;
	uint32_t w = 0;
	// On the host a panic arrives as a C++ exception, so the line after fn() is reached just when
	// the routine failed to stop. The text is looked for inside the message and need not be the
	// whole of it.
	auto expect_panic = [](auto fn, const char *text) {
		try {
			fn();
			ADD_FAILURE() << "no panic: " << text;
		} catch (const vxhost::Panic &p) {
			EXPECT_NE(std::string(p.what()).find(text), std::string::npos) << p.what();
		}
	};
	expect_panic([&] { ip_ecn_ingress(1, nullptr, &b); }, "NULL pointer passed to ip_ecn_ingress");
	expect_panic([&] { ip_ecn_egress(1, &b, nullptr); }, "NULL pointer passed to ip_ecn_egress");
	expect_panic([&] { ip6_ecn_ingress(1, &w, nullptr); }, "NULL pointer passed to ip6_ecn_ingress");
	expect_panic([&] { ip6_ecn_egress(1, nullptr, &w); }, "NULL pointer passed to ip6_ecn_egress");
}

TEST(Ecn, TosRewriteKeepsTheChecksum)
{
	inetfx::Dgram d;
	d.tos = 0x02;
	d.payload = {1, 2, 3, 4};
	std::vector<uint8_t> b = inetfx::build(d);
	// Changing the byte from 0x02 to 0x03 obliges the routine to adjust the header checksum.
	// Summing the 20 header bytes with their checksum included gives 0 when it is right.
	ip_tos_rewrite(reinterpret_cast<struct ip *>(b.data()), 0x03);
	EXPECT_EQ(b[1], 0x03);
	EXPECT_EQ(inetfx::cksum(b.data(), 20), 0);
}

// ---------------------------------------------------------------- fixture

constexpr uint32_t ME = 0x0a000001, PEER = 0x0a000009, OTHER = 0x0a010001;
constexpr uint32_t IN_ME = 0xc0000201, IN_PEER = 0xc0000202;	/* 192.0.2.1, .2 */

// One packet as a handler saw it. The bytes are copied out before the chain is freed, so the
// record stays readable afterwards.
struct Recorded {
	int off, proto;
	void *arg;
	std::vector<uint8_t> bytes;
};
std::vector<Recorded> g_delivered;
std::vector<int> g_ctl_cmds;
std::vector<void *> g_ctl_params;
std::vector<int> g_fn_protos;
// The answers of score_a and score_b, the match functions that bid for a packet against the
// address tree. SetUp puts both back to 0.
int g_score_a, g_score_b;

// The input slot of a protocol row is variadic, so offset and protocol are fetched as two ints in
// that order. The owner's argument travels with the mbuf and must be read before the chain is
// freed.
void
record_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int off = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);
	void *arg = encap_getarg(m);
	g_delivered.push_back({off, proto, arg, inetfx::bytes(m)});
	m_freem(m);
}
// The IPv6 handler takes over the chain: it frees it, clears the caller's pointer and returns
// IPPROTO_DONE, so that no further header is processed on a packet that is gone.
int
record_input6(struct mbuf **mp, int *offp, int proto)
{
	void *arg = encap_getarg(*mp);
	g_delivered.push_back({*offp, proto, arg, inetfx::bytes(*mp)});
	m_freem(*mp);
	*mp = nullptr;
	return IPPROTO_DONE;
}
// Keeps the parameter as well as the command, because a null parameter is one of the things the
// error tests look for.
void *
record_ctl(int cmd, struct sockaddr *, void *param)
{
	g_ctl_cmds.push_back(cmd);
	g_ctl_params.push_back(param);
	return nullptr;
}
// Records the protocol at each call, so a test can show that the dispatcher did not even ask this
// function.
int score_a(struct mbuf *, int, int proto, void *) { g_fn_protos.push_back(proto); return g_score_a; }
int score_b(struct mbuf *, int, int, void *) { return g_score_b; }

const struct protosw row4 = {SOCK_RAW, nullptr, 0, 0, record_input, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};
// The input slot has a variadic type that record_input6 does not share, so it is stored through
// casts. Whoever calls it must cast it back to its real signature first.
const struct protosw row6 = {SOCK_RAW, nullptr, 0, 0,
    reinterpret_cast<void (*)(struct mbuf *, ...)>(reinterpret_cast<void (*)(void)>(record_input6)),
    nullptr, record_ctl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// Stands for an owner that claims packets but has no input routine to give them to.
const struct protosw row_no_input = {SOCK_RAW, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};

sockaddr *
sa(void *p)
{
	return static_cast<sockaddr *>(p);
}

/* An outer IPv4 packet ME <- src (protocol proto) around an inner datagram. */
std::vector<uint8_t>
outer4(uint32_t src, uint32_t dst, uint8_t proto, const std::vector<uint8_t> &inner,
    uint8_t tos = 0)
{
	inetfx::Dgram d;
	d.src = src;
	d.dst = dst;
	d.proto = proto;
	d.tos = tos;
	d.payload = inner;
	return inetfx::build(d);
}

// An ICMP datagram (protocol 1) with a 20-byte header; the default 8 bytes of payload make it 28
// bytes long.
std::vector<uint8_t>
inner4(uint32_t src, uint32_t dst, uint8_t tos = 0, size_t payload = 8)
{
	inetfx::Dgram d;
	d.src = src;
	d.dst = dst;
	d.proto = 1;
	d.tos = tos;
	d.payload.assign(payload, 0x11);
	return inetfx::build(d);
}

// A 40-byte IPv6 header followed by the payload; the length field leaves out the header. flow is
// the first word in host order: the top 4 bits are the version, the next 8 the traffic class and
// the last 20 the flow label.
std::vector<uint8_t>
ip6pkt(const char *src, const char *dst, uint8_t nxt, const std::vector<uint8_t> &payload,
    uint32_t flow = 0x60000000)
{
	std::vector<uint8_t> b(40);
	const uint32_t f = htonl(flow);
	memcpy(&b[0], &f, 4);
	const uint16_t plen = htons((uint16_t)payload.size());
	memcpy(&b[4], &plen, 2);
	b[6] = nxt;
	b[7] = 64;
	const in6_addr s = gifw::a6(src), d = gifw::a6(dst);
	memcpy(&b[8], &s, 16);
	memcpy(&b[24], &d, 16);
	b.insert(b.end(), payload.begin(), payload.end());
	return b;
}

// Sets up two addressed interfaces and the gif cloner, and afterwards checks that nothing was left
// behind: no encapsulation entry, no extra mbuf and no extra M_NETADDR allocation.
class Tunnel : public ::testing::Test {
protected:
	netw::TestIf eth0, eth1;
	long mbufs_ = 0, netaddr_ = 0;

	void SetUp() override
	{
		vxhost::reset();
		gifw::start();
		netw::attach(eth0, "tst0", IFFL_UP | IFFL_BROADCAST | IFFL_RUNNING);
		netw::attach(eth1, "tst1", IFFL_UP | IFFL_BROADCAST | IFFL_RUNNING);
		ASSERT_EQ(stackw::add_addr(&eth0.ifp, ME, 0xffffff00), 0);
		ASSERT_EQ(stackw::add_addr(&eth1.ifp, OTHER, 0xffffff00), 0);
		ipstat = {};
		g_delivered.clear();
		g_ctl_cmds.clear();
		g_ctl_params.clear();
		g_fn_protos.clear();
		g_score_a = g_score_b = 0;
		gifattach(4);
		// The baselines are taken after the addresses and the cloner are in place, so what those
		// allocate is not mistaken for a leak.
		mbufs_ = inetfx::mbufs_in_use();
		netaddr_ = mbw::malloc_live(M_NETADDR);
	}
	void TearDown() override
	{
		// The loop reads the list head again each time, because destroying a unit takes it off the
		// list. Addresses go first, as routes through them refer to the interface. The
		// encapsulation table must then be empty, since a destroyed unit has to withdraw its
		// entry.
		for (struct gif_softc *sc; (sc = list_first(&gif_softc_list)) != nullptr;) {
			in_purgeif(&sc->interface);
			ASSERT_EQ(if_clone_destroy(sc->interface.if_fullname), 0);
		}
		if_clone_detach(&gif_cloner);
		netw::clear_queues();
		EXPECT_EQ(list_first(&encaptab), nullptr);
		EXPECT_EQ(inetfx::mbufs_in_use(), mbufs_);
		EXPECT_EQ(mbw::malloc_live(M_NETADDR), netaddr_);
		stackw::finish({&eth0.ifp, &eth1.ifp});
	}

	static struct mbuf *
	pkt(const std::vector<uint8_t> &b, struct ifnet *rcvif, const std::vector<int> &cuts = {})
	{
		struct mbuf *m = inetfx::chain(b, cuts);
		m->m_pkthdr.rcvif = rcvif;
		return m;
	}
	// Creates the unit at the first call for a number and returns the same one after that, so
	// tests can ask for it by number.
	struct gif_softc *
	unit(int n)
	{
		const std::string name = "gif" + std::to_string(n);
		if (ifunit(name.c_str()) == nullptr) {
			EXPECT_EQ(if_clone_create(name.c_str()), 0);
		}
		return static_cast<struct gif_softc *>(ifunit(name.c_str())->if_driver_softc);
	}
	// Goes through the interface request and not the set-up routine itself, so the result is the
	// error that a caller of the request would see.
	static int
	set4(struct gif_softc *sc, uint32_t src, uint32_t dst)
	{
		struct in_aliasreq r{};
		r.ifra_addr = sin(src);
		r.ifra_dstaddr = sin(dst);
		return gif_ioctl(&sc->interface, IFIOC_SET_TUNNEL, &r);
	}
	static int
	set6(struct gif_softc *sc, const char *src, const char *dst)
	{
		struct in6_aliasreq r{};
		r.ifra_addr = gifw::sin6(src);
		r.ifra_dstaddr = gifw::sin6(dst);
		return gif_ioctl(&sc->interface, IFIOC_SET_TUNNEL6, &r);
	}
	/* Queues an inner packet of the family on the unit and runs its soft interrupt. */
	static int
	send(struct gif_softc *sc, const std::vector<uint8_t> &inner, int af)
	{
		struct sockaddr dst{};
		dst.sa_len = 16;
		dst.sa_family = (uint8_t)af;
		// gif_output just queues the packet, and its result covers the queueing alone.
		// Encapsulation happens in the soft interrupt, so a failure there shows in ifs_out_errors
		// while this function still returns 0.
		const int error = gif_output(&sc->interface, inetfx::chain(inner), &dst, nullptr);
		vxhost::run_softintrs();
		return error;
	}
	// A configured unit has both outer addresses, one encapsulation entry and not two, a soft
	// interrupt and the running flag; an unconfigured one has none of these. A half-built unit
	// gives false for either question, so a set-up that fails midway cannot pass unnoticed.
	static bool
	wholly(const struct gif_softc *sc, bool configured)
	{
		const bool running = (sc->interface.if_status_flags & IFFL_RUNNING) != 0;
		const bool any = sc->outer_src != nullptr || sc->outer_dst != nullptr ||
		    sc->encap4 != nullptr || sc->encap6 != nullptr || sc->soft_intr != nullptr || running;
		const bool all = sc->outer_src != nullptr && sc->outer_dst != nullptr &&
		    (sc->encap4 != nullptr) != (sc->encap6 != nullptr) && sc->soft_intr != nullptr &&
		    running;
		return configured ? all : !any;
	}
};

// ---------------------------------------------------------------- dispatcher

class Encap : public Tunnel {};

TEST_F(Encap, PackedKeysHaveTheirGoldenBytes)
{
	sockaddr_in src = sin(0x0a000001), dst = sin(0x0a000002), m = sin(0xffffffff);
	struct encap_entry *ep = encap_attach(AF_INET, 4, sa(&src), sa(&m), sa(&dst), sa(&m), &row4, nullptr);
	ASSERT_NE(ep, nullptr);
	// Byte 0 is the total length, 34 = 2 + 16 + 16. Two IPv4 socket addresses follow from offset
	// 2, each with its length 16, family 2, a zero port and the address.
	const uint8_t golden4[34] = {34, 0,
	    16, 2, 0, 0, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
	    16, 2, 0, 0, 10, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(memcmp(ep->addr_pack, golden4, 34), 0);
	EXPECT_EQ(ep->mask_pack[0], 34);
	// The two full masks have 32 bits each, which makes 64. The IPv6 pair below gives 128 + 128 =
	// 256.
	EXPECT_EQ(encap_mask_len(ep->src_mask) + encap_mask_len(ep->dst_mask), 64);

	sockaddr_in6 s6 = gifw::sin6("2001:db8::1"), d6 = gifw::sin6("2001:db8::2");
	sockaddr_in6 m6 = gifw::sin6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
	struct encap_entry *e6 = encap_attach(AF_INET6, -1, sa(&s6), sa(&m6), sa(&d6), sa(&m6), &row6, nullptr);
	ASSERT_NE(e6, nullptr);
	// The IPv6 pack is 60 = 4 + 28 + 28 bytes, so the socket addresses begin at 4 and 32 and not
	// at 2. Their 16 address bytes lie 8 further on, at 12 and 40, and byte 55 is the last one of
	// the second address.
	uint8_t golden6[60] = {60, 0, 0, 0, 28, 24};
	golden6[32] = 28;
	golden6[33] = 24;
	const uint8_t a1[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	memcpy(golden6 + 12, a1, 16);
	memcpy(golden6 + 40, a1, 16);
	golden6[55] = 2;
	EXPECT_EQ(memcmp(e6->addr_pack, golden6, 60), 0);
	EXPECT_EQ(encap_mask_len(e6->src_mask) + encap_mask_len(e6->dst_mask), 256);

	EXPECT_EQ(encap_detach(ep), 0);
	EXPECT_EQ(encap_detach(ep), ENOENT);
	EXPECT_EQ(encap_detach(e6), 0);
}

TEST_F(Encap, RegistrationRefusals)
{
	sockaddr_in src = sin(ME), dst = sin(PEER), m = sin(0xffffffff);
	sockaddr_in6 s6 = gifw::sin6("2001:db8::1");
	// The extra arguments of sin override length and family. shortsa claims 8 bytes, and fam6 has
	// the right length for IPv4 but the family of IPv6.
	sockaddr_in shortsa = sin(PEER, 8);
	sockaddr_in fam6 = sin(PEER, 16, AF_INET6);
	struct encap_entry *ep = encap_attach(AF_INET, 4, sa(&src), sa(&m), sa(&dst), sa(&m), &row4, nullptr);
	ASSERT_NE(ep, nullptr);
	// Identical registration; the same pair under another protocol is a tree duplicate.
	EXPECT_EQ(encap_attach(AF_INET, 4, sa(&src), sa(&m), sa(&dst), sa(&m), &row4, nullptr), nullptr);
	EXPECT_EQ(encap_attach(AF_INET, 41, sa(&src), sa(&m), sa(&dst), sa(&m), &row4, nullptr), nullptr);
	// Mixed families and lengths, a wrong family, an unknown one.
	EXPECT_EQ(encap_attach(AF_INET, 4, sa(&src), sa(&m), sa(&s6), sa(&m), &row4, nullptr), nullptr);
	EXPECT_EQ(encap_attach(AF_INET, 4, sa(&src), sa(&m), sa(&shortsa), sa(&m), &row4, nullptr), nullptr);
	EXPECT_EQ(encap_attach(AF_INET, 4, sa(&src), sa(&m), sa(&fam6), sa(&m), &row4, nullptr), nullptr);
	EXPECT_EQ(encap_attach(AF_INET6, 4, sa(&src), sa(&m), sa(&dst), sa(&m), &row4, nullptr), nullptr);
	EXPECT_EQ(encap_attach_func(3, 4, score_a, &row4, nullptr), nullptr);
	EXPECT_EQ(encap_attach_func(AF_INET, 4, nullptr, &row4, nullptr), nullptr);
	EXPECT_EQ(mbw::malloc_live(M_NETADDR), netaddr_ + 3) << "one entry and its two packs";
	EXPECT_EQ(encap_detach(ep), 0);
}

TEST_F(Encap, NoMemoryFreesWhatWasTaken)
{
	sockaddr_in src = sin(ME), dst = sin(PEER), m = sin(0xffffffff);
	// A registration makes three allocations, the entry and its two packs. Each round fails a
	// different one, and the count must return to the baseline whichever it was.
	for (int n = 0; n < 3; n++) {
		mbw::fail_malloc_at(M_NETADDR, n);
		EXPECT_EQ(encap_attach(AF_INET, 4, sa(&src), sa(&m), sa(&dst), sa(&m), &row4, nullptr), nullptr);
		mbw::fail_malloc_at(M_NETADDR, -1);
		EXPECT_EQ(mbw::malloc_live(M_NETADDR), netaddr_) << n;
	}
}

TEST_F(Encap, PrioritiesBetweenTreeAndFunctions)
{
	struct Case {
		uint32_t mask;
		int score_a, score_b;
		const char *winner;	/* "tree", "a" (older function), "b" (newer) */
	};
	// The tree's priority is the number of mask bits, 32 + 32 = 64 or 24 + 24 = 48. A function has
	// to beat that: 64 loses to the full mask and 65 wins. Between two functions the higher score
	// wins, and at a tie of 70 the newer one does.
	const Case cases[] = {
		{0xffffffff, 64, 0, "tree"}, {0xffffffff, 65, 0, "a"},
		{0xffffff00, 48, 0, "tree"}, {0xffffff00, 49, 0, "a"},
		{0xffffffff, 70, 70, "b"}, {0xffffffff, 70, 71, "b"}, {0xffffffff, 71, 70, "a"},
		{0xffffffff, -5, 0, "tree"},
	};
	int tag_tree = 1, tag_a = 2, tag_b = 3;
	for (const Case &c : cases) {
		sockaddr_in src = sin(ME & c.mask), dst = sin(PEER & c.mask), m = sin(c.mask);
		// Registration names the local end as source. An arriving packet carries the pair the
		// other way round, from PEER to ME.
		struct encap_entry *t = encap_attach(AF_INET, -1, sa(&src), sa(&m), sa(&dst), sa(&m), &row4, &tag_tree);
		struct encap_entry *a = encap_attach_func(AF_INET, -1, score_a, &row4, &tag_a);
		struct encap_entry *b = encap_attach_func(AF_INET, -1, score_b, &row4, &tag_b);
		ASSERT_TRUE(t && a && b);
		g_score_a = c.score_a;
		g_score_b = c.score_b;
		g_delivered.clear();
		encap4_input(pkt(outer4(PEER, ME, 4, inner4(IN_PEER, IN_ME)), &eth0.ifp), 20, 4);
		ASSERT_EQ(g_delivered.size(), 1u);
		const void *want = std::string(c.winner) == "tree" ? (void *)&tag_tree :
		    std::string(c.winner) == "a" ? (void *)&tag_a : (void *)&tag_b;
		EXPECT_EQ(g_delivered[0].arg, want) << c.winner << " mask " << std::hex << c.mask;
		EXPECT_EQ(g_delivered[0].off, 20);
		EXPECT_EQ(g_delivered[0].proto, 4);
		// The entries must go before the next round, because many rounds register the same pair
		// again and a duplicate is refused.
		EXPECT_EQ(encap_detach(t), 0);
		EXPECT_EQ(encap_detach(a), 0);
		EXPECT_EQ(encap_detach(b), 0);
	}
}

TEST_F(Encap, FunctionEntryOfOneProtocolSeesOnlyIt)
{
	int tag = 1;
	struct encap_entry *a = encap_attach_func(AF_INET, 41, score_a, &row4, &tag);
	// A score of 100 would win if the function were asked, so the silence for protocol 4 must come
	// from the entry's own protocol, 41.
	g_score_a = 100;
	struct socket *so = stackw::raw_socket(4);
	(void)so;
	encap4_input(pkt(outer4(PEER, ME, 4, inner4(IN_PEER, IN_ME)), &eth0.ifp), 20, 4);
	EXPECT_TRUE(g_fn_protos.empty());
	EXPECT_TRUE(g_delivered.empty());
	// Unclaimed: the raw socket of protocol 4 gets the whole outer packet.
	ASSERT_EQ(stackw::recs().size(), 1u);
	EXPECT_EQ(stackw::recs()[0].src, PEER);
	EXPECT_EQ(stackw::recs()[0].bytes.size(), 20u + 28u);
	encap4_input(pkt(outer4(PEER, ME, 41, ip6pkt("2001:db8::2", "2001:db8::1", 59, {})), &eth0.ifp), 20, 41);
	EXPECT_EQ(g_fn_protos, std::vector<int>{41});
	ASSERT_EQ(g_delivered.size(), 1u);
	EXPECT_EQ(g_delivered[0].arg, &tag);
	EXPECT_EQ(encap_detach(a), 0);
}

TEST_F(Encap, DeliveryTagAndOwnersWithoutInput)
{
	sockaddr_in src = sin(ME), dst = sin(PEER), m = sin(0xffffffff);
	int tag = 7;
	struct encap_entry *ep = encap_attach(AF_INET, -1, sa(&src), sa(&m), sa(&dst), sa(&m), &row4, &tag);
	// The outer header split across buffers: the look-up pulls it up itself.
	encap4_input(pkt(outer4(PEER, ME, 4, inner4(IN_PEER, IN_ME)), &eth0.ifp, {6, 9}), 20, 4);
	ASSERT_EQ(g_delivered.size(), 1u);
	EXPECT_EQ(g_delivered[0].arg, &tag);
	EXPECT_EQ(encap_detach(ep), 0);

	// The tag is read once.
	struct mbuf *mm = inetfx::chain(outer4(PEER, ME, 4, {}));
	struct m_tag *t = m_tag_get(PACKET_TAG_ENCAP, sizeof(void *), M_NOSLEEP);
	void *arg = &tag;
	// The owner's argument is stored as a plain pointer right behind the tag header, which is
	// where encap_getarg reads it back.
	memcpy(t + 1, &arg, sizeof(arg));
	m_tag_prepend(mm, t);
	EXPECT_EQ(encap_getarg(mm), &tag);
	EXPECT_EQ(encap_getarg(mm), nullptr);
	m_freem(mm);

	ep = encap_attach(AF_INET, -1, sa(&src), sa(&m), sa(&dst), sa(&m), &row_no_input, &tag);
	encap4_input(pkt(outer4(PEER, ME, 4, inner4(IN_PEER, IN_ME)), &eth0.ifp), 20, 4);
	// The one delivery is the one from the start of this test. An owner without an input routine
	// still claims the packet, so it reaches neither a handler nor the raw sockets.
	EXPECT_TRUE(g_delivered.size() == 1u && stackw::recs().empty());
	EXPECT_EQ(encap_detach(ep), 0);

	// Shorter than an outer header: freed and counted, never read past its end.
	encap4_input(pkt(std::vector<uint8_t>(12, 0x45), &eth0.ifp), 20, 4);
	EXPECT_EQ(ipstat.no_tunnel, 1u);
}

TEST_F(Encap, Ipv6InputAndErrors)
{
	sockaddr_in6 s6 = gifw::sin6("2001:db8::1"), d6 = gifw::sin6("2001:db8::2");
	sockaddr_in6 m6 = gifw::sin6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
	int tag = 5;
	struct encap_entry *ep = encap_attach(AF_INET6, 41, sa(&s6), sa(&m6), sa(&d6), sa(&m6), &row6, &tag);
	ASSERT_NE(ep, nullptr);
	std::vector<uint8_t> inner = ip6pkt("2001:db8:9::2", "2001:db8:9::1", 59, {});
	struct mbuf *m = pkt(ip6pkt("2001:db8::2", "2001:db8::1", 41, inner), &eth0.ifp, {30});
	int off = 40;
	EXPECT_EQ(encap6_input(&m, &off, 41), IPPROTO_DONE);
	ASSERT_EQ(g_delivered.size(), 1u);
	EXPECT_EQ(g_delivered[0].arg, &tag);
	// Another pair: the raw IPv6 sockets.
	m = pkt(ip6pkt("2001:db8::3", "2001:db8::1", 41, inner), &eth0.ifp);
	EXPECT_EQ(encap6_input(&m, &off, 41), IPPROTO_DONE);
	EXPECT_EQ(gifw::rip6_inputs(), std::vector<int>{41});

	// Too big, quoting our own packet (source = the local end) and a stranger's.
	std::vector<uint8_t> quoted = ip6pkt("2001:db8::1", "2001:db8::2", 41, {});
	sockaddr_in6 from = gifw::sin6("2001:db8::2");
	// Describes the packet quoted by an ICMPv6 error: its header, the protocol that follows (41)
	// and the 40 bytes at which that begins.
	struct icmp6_ctlparam cp{};
	cp.inner_ip6 = reinterpret_cast<struct ip6_hdr *>(quoted.data());
	cp.next_header = 41;
	cp.offset = 40;
	encap6_ctlinput(PRC_MSGSIZE, sa(&from), &cp);
	std::vector<uint8_t> stranger = ip6pkt("2001:db8::7", "2001:db8::2", 41, {});
	struct icmp6_ctlparam cp2 = cp;
	cp2.inner_ip6 = reinterpret_cast<struct ip6_hdr *>(stranger.data());
	encap6_ctlinput(PRC_MSGSIZE, sa(&from), &cp2);
	// A packet that matches a registered tunnel gives 1 and a stranger's gives 0. The owner's
	// control routine hears of both, as the two recorded commands show.
	EXPECT_EQ(gifw::mtu_updates(), (std::vector<int>{1, 0}));
	EXPECT_EQ(g_ctl_cmds, (std::vector<int>{PRC_MSGSIZE, PRC_MSGSIZE}));

	// Host dead: owners without the parameter (so with next header -1: only the owner of
	// any protocol hears it), raw sockets with it; unmapped and out-of-range commands and
	// IPv4 addresses are ignored; another next header skips the protocol-41 owner.
	g_ctl_cmds.clear();
	g_ctl_params.clear();
	gifw::rip6_ctls().clear();
	struct encap_entry *any = encap_attach_func(AF_INET6, -1, score_b, &row6, nullptr);
	encap6_ctlinput(PRC_HOSTDEAD, sa(&from), &cp);
	ASSERT_EQ(g_ctl_params.size(), 1u);
	EXPECT_EQ(g_ctl_params[0], nullptr);
	EXPECT_EQ(encap_detach(any), 0);
	ASSERT_EQ(gifw::rip6_ctls().size(), 1u);
	EXPECT_EQ(gifw::rip6_ctls()[0].param, &cp);
	sockaddr_in v4 = sin(PEER);
	encap6_ctlinput(PRC_IFDOWN, sa(&from), &cp);
	encap6_ctlinput(21, sa(&from), &cp);
	encap6_ctlinput(PRC_UNREACH_HOST, sa(&v4), &cp);
	EXPECT_EQ(gifw::rip6_ctls().size(), 1u);
	cp.next_header = 4;
	encap6_ctlinput(PRC_UNREACH_HOST, sa(&from), &cp);
	// Still the single call made for the dead host: the owner is bound to protocol 41 and the
	// quoted packet now says 4. The raw sockets heard of both errors.
	EXPECT_EQ(g_ctl_cmds.size(), 1u);
	EXPECT_EQ(gifw::rip6_ctls().size(), 2u);
	EXPECT_EQ(encap_detach(ep), 0);
}

// ---------------------------------------------------------------- gif

class Gif : public Tunnel {};

TEST_F(Gif, CreatedUnconfigured)
{
	struct gif_softc *sc = unit(0);
	// 1280 is the smallest MTU that IPv6 allows on a link.
	EXPECT_EQ(sc->interface.if_stats.ifs_mtu, 1280u);
	EXPECT_EQ(sc->interface.if_stats.ifs_type, 240);
	EXPECT_EQ(sc->interface.if_status_flags, IFFL_POINTTOPOINT | IFFL_MULTICAST);
	EXPECT_EQ(sc->interface.if_link_type, 0);
	EXPECT_TRUE(wholly(sc, false));
	struct gif_softc *sc1 = unit(1);
	EXPECT_EQ(list_first(&gif_softc_list), sc1) << "newest first";
}

TEST_F(Gif, TwoTunnelsCarryIpv4BothWays)
{
	struct gif_softc *g0 = unit(0), *g1 = unit(1);
	ASSERT_EQ(set4(g0, ME, PEER), 0);
	ASSERT_EQ(set4(g1, PEER, ME), 0) << "the reversed pair is another tunnel";
	EXPECT_TRUE(wholly(g0, true));
	// Link option 2 lifts the ingress check, so the packet handed to gif1 below is not judged by
	// the route back to ME. SourceChecks covers that check on its own.
	for (auto *sc : {g0, g1})
		sc->interface.if_status_flags |= IFFL_UP | IFFL_LINK2;
	g0->interface.if_status_flags |= IFFL_LINK1;

	// Out of gif0 with inner ECT+CE: the outer header takes ECT only under link option 1.
	std::vector<uint8_t> echo = inner4(IN_ME, IN_PEER, 0x03, 56);
	EXPECT_EQ(send(g0, echo, AF_INET), 0);
	ASSERT_EQ(stackw::sent().size(), 1u);
	const std::vector<uint8_t> out = stackw::sent()[0].bytes;
	EXPECT_EQ(stackw::sent()[0].flags, 0);
	ASSERT_EQ(out.size(), echo.size() + 20);
	// The inner byte is 0x03. Link option 1 lets ECT through and holds back CE, hence 0x02.
	EXPECT_EQ(out[1], 0x02);
	EXPECT_EQ(inetfx::get16(&out[2]), echo.size() + 20);
	EXPECT_EQ(out[8], 30);
	EXPECT_EQ(out[9], 4);
	EXPECT_EQ(inetfx::get16(&out[12]), ME >> 16);
	EXPECT_EQ(inetfx::get16(&out[16]), PEER >> 16);
	EXPECT_EQ(std::vector<uint8_t>(out.begin() + 20, out.end()), echo);
	EXPECT_EQ(g0->interface.if_stats.ifs_out_packets, 1u);
	// The interface counts the inner packet; the 20 bytes of outer header are left out.
	EXPECT_EQ(g0->interface.if_stats.ifs_out_bytes, echo.size());
	// Listeners saw the family word, then the inner packet.
	ASSERT_FALSE(gifw::taps().empty());
	EXPECT_EQ(gifw::taps()[0].bytes.size(), echo.size() + 4);

	// The same packet arriving at the far end: gif1 takes it.
	std::vector<uint8_t> arrived = out;
	// Completes the outer header as it would arrive: version 4 with five header words (0x45) and
	// source 10.0.0.1. The checksum covers these bytes, so it has to be redone after them.
	arrived[0] = 0x45;
	arrived[12] = 10; arrived[13] = 0; arrived[14] = 0; arrived[15] = 1;
	inetfx::fix_sum(arrived);
	encap4_input(pkt(arrived, &eth0.ifp), 20, 4);
	EXPECT_EQ(netw::queued(ipintrq), 1);
	struct mbuf *in = ifq_dequeue(&ipintrq);
	ASSERT_NE(in, nullptr);
	// The receiving interface is rewritten from tst0 to the tunnel, so the layers above see the
	// inner packet as arriving on gif1.
	EXPECT_EQ(in->m_pkthdr.rcvif, &g1->interface);
	EXPECT_EQ(inetfx::bytes(in), echo);
	m_freem(in);
	EXPECT_EQ(g1->interface.if_stats.ifs_in_packets, 1u);

	// The reply back through gif1: no link option 1, so the outer byte is a copy.
	stackw::sent().clear();
	std::vector<uint8_t> reply = inner4(IN_PEER, IN_ME, 0x03, 56);
	EXPECT_EQ(send(g1, reply, AF_INET), 0);
	ASSERT_EQ(stackw::sent().size(), 1u);
	EXPECT_EQ(stackw::sent()[0].bytes[1], 0x03);
}

TEST_F(Gif, DecapsulationEcnAndChecksum)
{
	struct gif_softc *g0 = unit(0);
	ASSERT_EQ(set4(g0, ME, PEER), 0);
	g0->interface.if_status_flags |= IFFL_UP;
	for (bool link1 : {true, false}) {
		if (link1)
			g0->interface.if_status_flags |= IFFL_LINK1;
		else
			g0->interface.if_status_flags &= (uint16_t)~IFFL_LINK1;
		// The outer byte carries CE over an inner ECT. With link option 1 the mark moves inward
		// and 0x02 becomes 0x03; without it the inner byte stays 0x02. As the inner header may
		// change, its checksum has to follow.
		encap4_input(pkt(outer4(PEER, ME, 4, inner4(IN_PEER, IN_ME, 0x02), 0x03), &eth0.ifp), 20, 4);
		struct mbuf *in = ifq_dequeue(&ipintrq);
		ASSERT_NE(in, nullptr);
		std::vector<uint8_t> b = inetfx::bytes(in);
		m_freem(in);
		EXPECT_EQ(b[1], link1 ? 0x03 : 0x02);
		EXPECT_EQ(inetfx::cksum(b.data(), 20), 0) << "the inner header's sum stays good";

		// The same with IPv6 inside IPv4, so protocol 41 and the IPv6 queue. The inner class 0xaa
		// becomes 0xab, which turns the first word from 0x6aacdef0 into 0x6abcdef0.
		std::vector<uint8_t> i6 = ip6pkt("2001:db8:9::2", "2001:db8:9::1", 59, {}, 0x6aacdef0);
		encap4_input(pkt(outer4(PEER, ME, 41, i6, 0x01), &eth0.ifp), 20, 41);
		in = ifq_dequeue(&ip6intrq);
		ASSERT_NE(in, nullptr);
		b = inetfx::bytes(in);
		m_freem(in);
		uint32_t flow;
		memcpy(&flow, b.data(), 4);
		EXPECT_EQ(ntohl(flow), link1 ? 0x6abcdef0u : 0x6aacdef0u);
	}
	// Not up: counted as without tunnel.
	g0->interface.if_status_flags &= (uint16_t)~IFFL_UP;
	encap4_input(pkt(outer4(PEER, ME, 4, inner4(IN_PEER, IN_ME)), &eth0.ifp), 20, 4);
	EXPECT_EQ(ipstat.no_tunnel, 1u);
	EXPECT_EQ(netw::queued(ipintrq), 0);
}

TEST_F(Gif, SourceChecks)
{
	struct gif_softc *g0 = unit(0);
	g0->interface.if_status_flags |= IFFL_UP;
	struct Case {
		uint32_t remote;
		struct ifnet *rcvif;
		uint16_t link2;
		bool accepted;
	};
	const Case cases[] = {
		{PEER, &eth0.ifp, 0, true},		/* the route to the source is via tst0 */
		{PEER, &eth1.ifp, 0, false},		/* arrived elsewhere: the ingress check */
		{PEER, &eth1.ifp, IFFL_LINK2, true},
		{PEER, nullptr, 0, true},		/* no receiving interface: no check */
		{0x7f000001, nullptr, IFFL_LINK2, false},
		{0x00010203, nullptr, IFFL_LINK2, false},
		{0xff010101, nullptr, IFFL_LINK2, false},
		{0xe0000005, nullptr, IFFL_LINK2, false},
		{0x0a0000ff, nullptr, IFFL_LINK2, false},	/* tst0's broadcast address */
		{0x0a0100ff, nullptr, IFFL_LINK2, false},	/* tst1's */
	};
	// ipstat.no_tunnel is not cleared between cases, so the expected total is carried along.
	uint64_t dropped = 0;
	for (const Case &c : cases) {
		ASSERT_EQ(set4(g0, ME, c.remote), 0);
		g0->interface.if_status_flags = (uint16_t)((g0->interface.if_status_flags & ~IFFL_LINK2) | c.link2);
		encap4_input(pkt(outer4(c.remote, ME, 4, inner4(IN_PEER, IN_ME)), c.rcvif), 20, 4);
		if (!c.accepted)
			dropped++;
		EXPECT_EQ(ipstat.no_tunnel, dropped) << std::hex << c.remote;
		EXPECT_EQ(netw::queued(ipintrq), c.accepted ? 1 : 0) << std::hex << c.remote;
		netw::clear_queues();
	}
	// The pair must be the tunnel's, in the inbound sense.
	struct mbuf *m = pkt(outer4(ME, PEER, 4, inner4(IN_PEER, IN_ME)), nullptr);
	EXPECT_EQ(in_gif_check_source(g0, m), 0);
	m_freem(m);
	ASSERT_EQ(set4(g0, ME, PEER), 0);
	m = pkt(outer4(PEER, ME, 4, inner4(IN_PEER, IN_ME)), nullptr);
	// A full match returns the bits compared, 32 for each of the two addresses. That is the same
	// scale on which entries compete in the dispatcher.
	EXPECT_EQ(in_gif_check_source(g0, m), 64);
	m_freem(m);
	// An inner protocol the tunnel does not carry.
	encap4_input(pkt(outer4(PEER, ME, 4, {}), nullptr), 20, 17);
	EXPECT_EQ(ipstat.no_tunnel, dropped + 1);
}

TEST_F(Gif, RouteIntoTheTunnelIsRefusedFreshAndCached)
{
	struct gif_softc *g0 = unit(0);
	ASSERT_EQ(set4(g0, ME, PEER), 0);
	g0->interface.if_status_flags |= IFFL_UP;
	ASSERT_EQ(send(g0, inner4(IN_ME, IN_PEER), AF_INET), 0);
	ASSERT_EQ(stackw::sent().size(), 1u);
	// The cached route comes to point into the tunnel.
	struct rtentry *rt = g0->route_cache.rc4.rc_rt;
	ASSERT_NE(rt, nullptr);
	struct ifnet *was = rt->rt_ifp;
	rt->rt_ifp = &g0->interface;
	EXPECT_EQ(send(g0, inner4(IN_ME, IN_PEER), AF_INET), 0) << "queued fine";
	EXPECT_EQ(stackw::sent().size(), 1u);
	EXPECT_EQ(g0->interface.if_stats.ifs_out_errors, 1u);
	// The entry belongs to the routing table and not to the test, so its interface is put back
	// before going on.
	rt->rt_ifp = was;

	// A fresh look-up that finds a host route through the tunnel itself.
	ASSERT_EQ(stackw::add_addr(&g0->interface, IN_ME, 0xffffffff, PEER), 0);
	ASSERT_EQ(set4(g0, ME, PEER + 0), 0);
	// Drops a cached route, if there is one, together with its reference. The next send must then
	// look the route up and find the one into the tunnel.
	if (g0->route_cache.rc4.rc_rt != nullptr) {
		rtfree(g0->route_cache.rc4.rc_rt);
		g0->route_cache.rc4.rc_rt = nullptr;
	}
	EXPECT_EQ(send(g0, inner4(IN_ME, IN_PEER), AF_INET), 0);
	EXPECT_EQ(stackw::sent().size(), 1u);
	EXPECT_EQ(g0->interface.if_stats.ifs_out_errors, 2u);
	// Takes away the address and with it the route into the tunnel, so the errors counted below
	// have other causes.
	in_purgeif(&g0->interface);

	// No remote address, no family the tunnel carries.
	ASSERT_EQ(set4(g0, ME, 0), 0);
	EXPECT_EQ(send(g0, inner4(IN_ME, IN_PEER), AF_INET), 0);
	EXPECT_EQ(g0->interface.if_stats.ifs_out_errors, 3u);
	ASSERT_EQ(set4(g0, ME, PEER), 0);
	EXPECT_EQ(send(g0, inner4(IN_ME, IN_PEER), 7), 0);
	EXPECT_EQ(g0->interface.if_stats.ifs_out_errors, 4u);
}

TEST_F(Gif, OutputRefusals)
{
	struct gif_softc *g0 = unit(0);
	EXPECT_EQ(send(g0, inner4(IN_ME, IN_PEER), AF_INET), ENETDOWN) << "no tunnel";
	ASSERT_EQ(set4(g0, ME, PEER), 0);
	EXPECT_EQ(send(g0, inner4(IN_ME, IN_PEER), AF_INET), ENETDOWN) << "not up";
	g0->interface.if_status_flags |= IFFL_UP;

	vxhost::console_clear();
	// Pretends that one gif_output is already under way, so the next call is the second level and
	// is refused. The counter is expected back at 0 and not at 1, so a refusal must clear it.
	gif_output_depth = 1;
	EXPECT_EQ(send(g0, inner4(IN_ME, IN_PEER), AF_INET), EIO);
	EXPECT_EQ(gif_output_depth, 0);
	EXPECT_NE(vxhost::console().find("gif_output: recursively called too many times(2)"),
	    std::string::npos) << vxhost::console();
	// Three refusals so far, without a tunnel, not up and nested too deep, and each one counts as
	// an output error.
	EXPECT_EQ(g0->interface.if_stats.ifs_out_errors, 3u);

	// A full queue drops and counts.
	g0->interface.if_sendq.ifq_limit = 0;
	struct sockaddr dst{};
	dst.sa_family = AF_INET;
	EXPECT_EQ(gif_output(&g0->interface, inetfx::chain(inner4(IN_ME, IN_PEER)), &dst, nullptr), ENOBUFS);
	EXPECT_EQ(g0->interface.if_sendq.ifq_dropped, 1);
	g0->interface.if_sendq.ifq_limit = IFQ_MAXLEN;
	// The broadcast and multicast marks do not travel into the tunnel.
	struct mbuf *m = inetfx::chain(inner4(IN_ME, IN_PEER));
	m->m_flags |= MB_LINK_BCAST | MB_LINK_MCAST;
	// Calls gif_output directly and holds back the soft interrupt, so the packet can still be
	// inspected on the send queue.
	ASSERT_EQ(gif_output(&g0->interface, m, &dst, nullptr), 0);
	ASSERT_NE(g0->interface.if_sendq.ifq_first, nullptr);
	EXPECT_EQ(g0->interface.if_sendq.ifq_first->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST), 0);
	vxhost::run_softintrs();
	EXPECT_EQ(stackw::sent().size(), 1u);
}

TEST_F(Gif, DestroyFreesQueuedOutput)
{
	struct gif_softc *g0 = unit(0);
	ASSERT_EQ(set4(g0, ME, PEER), 0);
	g0->interface.if_status_flags |= IFFL_UP;
	struct sockaddr dst{};
	dst.sa_family = AF_INET;
	ASSERT_EQ(gif_output(&g0->interface, inetfx::chain(inner4(IN_ME, IN_PEER)), &dst, nullptr), 0);
	EXPECT_EQ(g0->interface.if_sendq.ifq_count, 1);
	ASSERT_EQ(if_clone_destroy("gif0"), 0);
	// Checked here and not just in TearDown, so the release is tied to destroying the unit with a
	// packet still queued.
	EXPECT_EQ(inetfx::mbufs_in_use(), mbufs_);
	// The output scheduled a soft interrupt that has not run yet. Running it now shows that
	// nothing pending still reaches for the destroyed unit.
	vxhost::run_softintrs();
}

TEST_F(Gif, Ipv6OuterTunnel)
{
	struct gif_softc *g0 = unit(0);
	// The far end needs a route, both for sending and for the ingress check: below, tst0 is
	// accepted as the receiving interface and tst1 is refused.
	gifw::add_route6("2001:db8::2", ME);
	ASSERT_EQ(set6(g0, "2001:db8::1", "2001:db8::2"), 0);
	EXPECT_NE(g0->encap6, nullptr);
	g0->interface.if_status_flags |= IFFL_UP | IFFL_LINK1;

	// 1400 bytes of payload make an inner packet of 1420 and an outer one of 1460, more than the
	// 1280 that IPv6 guarantees. IP6_OUT_MINMTU asks the output routine to work with that minimum.
	std::vector<uint8_t> i4 = inner4(IN_ME, IN_PEER, 0x03, 1400);
	EXPECT_EQ(send(g0, i4, AF_INET), 0);
	ASSERT_EQ(gifw::sent6().size(), 1u);
	const std::vector<uint8_t> &o = gifw::sent6()[0].bytes;
	EXPECT_EQ(gifw::sent6()[0].flags, IP6_OUT_MINMTU);
	ASSERT_EQ(o.size(), i4.size() + 40);
	uint32_t flow;
	memcpy(&flow, o.data(), 4);
	EXPECT_EQ(ntohl(flow), 0x60200000u) << "version 6, class ECT";
	EXPECT_EQ(o[6], 4);
	EXPECT_EQ(o[7], 30);
	in6_addr s, d;
	memcpy(&s, &o[8], 16);
	memcpy(&d, &o[24], 16);
	EXPECT_TRUE(in6_are_addr_equal(&s, &(const in6_addr &)gifw::a6("2001:db8::1")));
	EXPECT_TRUE(in6_are_addr_equal(&d, &(const in6_addr &)gifw::a6("2001:db8::2")));

	std::vector<uint8_t> i6 = ip6pkt("2001:db8:9::1", "2001:db8:9::2", 59, {}, 0x6ab00000);
	EXPECT_EQ(send(g0, i6, AF_INET6), 0);
	ASSERT_EQ(gifw::sent6().size(), 2u);
	EXPECT_EQ(gifw::sent6()[1].bytes[6], 41);
	memcpy(&flow, gifw::sent6()[1].bytes.data(), 4);
	// The inner class 0xab loses CE and goes out as 0xaa; version 6 is kept.
	EXPECT_EQ(ntohl(flow), 0x6aa00000u);

	// Input: accepted from the tunnel's far end over the routed interface, with CE.
	std::vector<uint8_t> in = ip6pkt("2001:db8::2", "2001:db8::1", 4, inner4(IN_PEER, IN_ME, 0x02), 0x60100000);
	struct mbuf *m = pkt(in, &eth0.ifp);
	int off = 40;
	EXPECT_EQ(encap6_input(&m, &off, 4), IPPROTO_DONE);
	struct mbuf *q = ifq_dequeue(&ipintrq);
	ASSERT_NE(q, nullptr);
	std::vector<uint8_t> b = inetfx::bytes(q);
	m_freem(q);
	EXPECT_EQ(b[1], 0x03);
	EXPECT_EQ(inetfx::cksum(b.data(), 20), 0);
	// Over another interface, refused; link option 2 lifts it.
	m = pkt(in, &eth1.ifp);
	EXPECT_EQ(encap6_input(&m, &off, 4), IPPROTO_DONE);
	EXPECT_EQ(ip6stat.no_gif, 1u);
	g0->interface.if_status_flags |= IFFL_LINK2;
	m = pkt(in, &eth1.ifp);
	EXPECT_EQ(encap6_input(&m, &off, 4), IPPROTO_DONE);
	EXPECT_EQ(netw::queued(ipintrq), 1);
	netw::clear_queues();

	// An error quoting a packet to the remote end flushes the cached route.
	ASSERT_NE(g0->route_cache.rc6.rc_rt, nullptr);
	// Two conditions guard the cached route: the quoted packet must have gone to the tunnel's
	// remote end, and the command must be one that the routine acts on. The address ending in 3
	// fails the first and PRC_HOSTDEAD the second, so just the last call drops the route.
	std::vector<uint8_t> quoted = ip6pkt("2001:db8::1", "2001:db8::3", 4, {});
	struct icmp6_ctlparam cp{};
	cp.inner_ip6 = reinterpret_cast<struct ip6_hdr *>(quoted.data());
	sockaddr_in6 from = gifw::sin6("2001:db8::2");
	in6_gif_ctlinput(PRC_MSGSIZE, sa(&from), &cp);
	EXPECT_NE(g0->route_cache.rc6.rc_rt, nullptr) << "another destination";
	quoted = ip6pkt("2001:db8::1", "2001:db8::2", 4, {});
	cp.inner_ip6 = reinterpret_cast<struct ip6_hdr *>(quoted.data());
	in6_gif_ctlinput(PRC_HOSTDEAD, sa(&from), &cp);
	EXPECT_NE(g0->route_cache.rc6.rc_rt, nullptr) << "host dead does nothing";
	in6_gif_ctlinput(PRC_MSGSIZE, sa(&from), &cp);
	EXPECT_EQ(g0->route_cache.rc6.rc_rt, nullptr);

	// An unspecified remote end.
	ASSERT_EQ(set6(g0, "2001:db8::1", "::"), 0);
	EXPECT_EQ(send(g0, i4, AF_INET), 0);
	EXPECT_EQ(gifw::sent6().size(), 2u);
	EXPECT_EQ(g0->interface.if_stats.ifs_out_errors, 1u);
}

TEST_F(Gif, SetTunnelFailuresLeaveTheUnitUnconfigured)
{
	struct gif_softc *g0 = unit(0), *g1 = unit(1);
	const long ifaddrs = mbw::malloc_live(M_IFADDR);	/* the units' link-level addresses */
	ASSERT_EQ(set4(g0, ME, PEER), 0);
	EXPECT_EQ(set4(g1, ME, PEER), EADDRNOTAVAIL);
	EXPECT_TRUE(wholly(g1, false));
	EXPECT_TRUE(wholly(g0, true));

	// The soft interrupt cannot be had.
	ASSERT_EQ(set4(g1, ME, PEER + 1), 0);
	vxhost::time_standin().softintr_fail = true;
	EXPECT_EQ(set4(g1, ME, PEER + 2), ENOMEM);
	vxhost::time_standin().softintr_fail = false;
	EXPECT_TRUE(wholly(g1, false));

	// The dispatcher refuses the pair (someone else holds it).
	sockaddr_in src = sin(ME), dst = sin(PEER + 3), m = sin(0xffffffff);
	int other;
	struct encap_entry *ep = encap_attach(AF_INET, -1, sa(&src), sa(&m), sa(&dst), sa(&m), &row4, &other);
	ASSERT_EQ(set4(g1, ME, PEER + 1), 0);
	EXPECT_EQ(set4(g1, ME, PEER + 3), EEXIST);
	EXPECT_TRUE(wholly(g1, false));
	g1->interface.if_status_flags |= IFFL_UP;
	EXPECT_EQ(send(g1, inner4(IN_ME, IN_PEER), AF_INET), ENETDOWN) << "nothing queued";
	EXPECT_EQ(g1->interface.if_sendq.ifq_count, 0);
	EXPECT_EQ(encap_detach(ep), 0);

	// Changing family replaces the entry; delete leaves nothing.
	ASSERT_EQ(set6(g0, "2001:db8::1", "2001:db8::2"), 0);
	EXPECT_TRUE(wholly(g0, true));
	// wholly() accepts either family, so this confirms that the IPv4 entry is really gone.
	EXPECT_EQ(g0->encap4, nullptr);
	gif_delete_tunnel(&g0->interface);
	EXPECT_TRUE(wholly(g0, false));
	EXPECT_EQ(mbw::malloc_live(M_IFADDR), ifaddrs) << "the tunnel addresses are freed";
}

TEST_F(Gif, InterfaceRequests)
{
	struct gif_softc *g0 = unit(0);
	struct ifnet *ifp = &g0->interface;
	// The three set records, good and bad.
	struct in_aliasreq r4{};
	strcpy(r4.ifra_name, "gif0");
	r4.ifra_addr = sin(ME);
	// The family is looked at before the length: a wrong family gives EAFNOSUPPORT, and a 12-byte
	// IPv4 address gives EINVAL.
	r4.ifra_dstaddr = sin(PEER, 16, AF_INET6);
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_SET_TUNNEL, &r4), EAFNOSUPPORT);
	r4.ifra_dstaddr = sin(PEER, 12);
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_SET_TUNNEL, &r4), EINVAL);
	struct in6_aliasreq r6{};
	r6.ifra_addr = gifw::sin6("2001:db8::1");
	r6.ifra_dstaddr = gifw::sin6("2001:db8::2");
	r6.ifra_dstaddr.sin6_len = 24;
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_SET_TUNNEL6, &r6), EINVAL);
	// The destination still has the wrong length 24 from the lines above, yet the result is
	// EAFNOSUPPORT, because the family is judged first.
	r6.ifra_addr.sin6_family = AF_INET;
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_SET_TUNNEL6, &r6), EAFNOSUPPORT);
	struct if_laddrreq rl{};
	rl.addr.sin = sin(ME);
	rl.dstaddr.sin = sin(PEER);
	// Overwrites the length byte of the address through the record's raw view.
	rl.dstaddr.bytes[0] = 200;	/* a length past the record's field */
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_SET_TUNNEL_L, &rl), EINVAL);
	rl.dstaddr.sin = sin(PEER, 16, 3);
	rl.addr.sin = sin(ME, 16, 3);
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_SET_TUNNEL_L, &rl), EAFNOSUPPORT);
	// With just one end put back to IPv4 the two families disagree, which is EINVAL; family 3 at
	// both ends was EAFNOSUPPORT.
	rl.addr.sin = sin(ME);
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_SET_TUNNEL_L, &rl), EINVAL) << "mixed families";
	EXPECT_TRUE(wholly(g0, false));

	// Nothing to get yet.
	struct if_request ifr{};
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_GET_TUNNEL_SRC, &ifr), EADDRNOTAVAIL);
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_GET_TUNNEL_L, &rl), EADDRNOTAVAIL);

	// The source was already repaired above, so this completes a valid pair.
	rl.dstaddr.sin = sin(PEER);
	ASSERT_EQ(gif_ioctl(ifp, IFIOC_SET_TUNNEL_L, &rl), 0);
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_GET_TUNNEL_DST, &ifr), 0);
	EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in *>(&ifr.ifr_u.ifru_addr)->sin_addr.s_addr), PEER);
	struct in6_ifreq i6r{};
	// The IPv6 form of the request also serves an IPv4 tunnel and returns the 16-byte address, as
	// its length shows.
	EXPECT_EQ(gif_ioctl(ifp, SIOCGIFPSRCADDR_IN6, &i6r), 0);
	EXPECT_EQ(i6r.ifr_ifru.ifru_addr.sin6_len, 16);
	struct if_laddrreq got{};
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_GET_TUNNEL_L, &got), 0);
	EXPECT_EQ(memcmp(&got.addr.sin, &rl.addr.sin, 16), 0);
	EXPECT_EQ(memcmp(&got.dstaddr.sin, &rl.dstaddr.sin, 16), 0);

	// An IPv6 pair does not fit the 16-byte get; it fits the 28-byte one.
	ASSERT_EQ(gif_ioctl(ifp, IFIOC_SET_TUNNEL6, &(r6 = {}, r6.ifra_addr = gifw::sin6("2001:db8::1"),
	    r6.ifra_dstaddr = gifw::sin6("2001:db8::2"), r6)), 0);
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_GET_TUNNEL_SRC, &ifr), EINVAL);
	EXPECT_EQ(gif_ioctl(ifp, SIOCGIFPDSTADDR_IN6, &i6r), 0);
	EXPECT_EQ(i6r.ifr_ifru.ifru_addr.sin6_addr.s6_addr[15], 2);

	// MTU bounds, multicast families, the rest.
	struct if_request mtu{};
	// The MTU may run from 1280 to 8192, both included. The value is signed, so -1 must be refused
	// as too small and not pass as a huge number.
	for (int v : {1279, 8193, -1}) {
		mtu.ifr_u.ifru_value = v;
		EXPECT_EQ(gif_ioctl(ifp, IFIOC_SET_MTU, &mtu), EINVAL) << v;
	}
	for (int v : {1280, 8192}) {
		mtu.ifr_u.ifru_value = v;
		EXPECT_EQ(gif_ioctl(ifp, IFIOC_SET_MTU, &mtu), 0);
		EXPECT_EQ(ifp->if_stats.ifs_mtu, (uint64_t)v);
	}
	struct if_request mc{};
	mc.ifr_u.ifru_addr.sa_family = AF_INET6;
	EXPECT_EQ(gif_ioctl(ifp, SIOCADDMULTI, &mc), 0);
	mc.ifr_u.ifru_addr.sa_family = AF_LINK;
	EXPECT_EQ(gif_ioctl(ifp, SIOCDELMULTI, &mc), EAFNOSUPPORT);
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_GET_MTU, &mtu), 0);
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_SET_METRIC, &mtu), EINVAL);
	// Setting an address does nothing here but bring the unit up, so the request must cope without
	// data.
	EXPECT_EQ(gif_ioctl(ifp, SIOCSIFADDR, nullptr), 0);
	EXPECT_TRUE(ifp->if_status_flags & IFFL_UP);
	EXPECT_EQ(gif_ioctl(ifp, IFIOC_DEL_TUNNEL, &ifr), 0);
	EXPECT_TRUE(wholly(g0, false));
}

TEST_F(Gif, PrivilegedRequestsThroughTheInterfaceLayer)
{
	unit(0);
	struct in_aliasreq r4{};
	strcpy(r4.ifra_name, "gif0");
	r4.ifra_addr = sin(ME);
	r4.ifra_dstaddr = sin(PEER);
	struct if_request mtu{};
	strcpy(mtu.ifr_name, "gif0");
	mtu.ifr_u.ifru_value = 1400;
	struct if_request del{};
	strcpy(del.ifr_name, "gif0");
	struct if_request get{};
	strcpy(get.ifr_name, "gif0");
	// The unprivileged round comes first, while no tunnel exists: the set, MTU and delete requests
	// all stop with EPERM. The second round repeats them as superuser and ends with the tunnel
	// deleted again.
	for (bool root : {false, true}) {
		vxhost::set_superuser(root);
		const int want = root ? 0 : EPERM;
		EXPECT_EQ(ifioctl(nullptr, IFIOC_SET_TUNNEL, &r4, stackw::proc()), want);
		EXPECT_EQ(ifioctl(nullptr, IFIOC_SET_MTU, &mtu, stackw::proc()), want);
		if (root) {
			EXPECT_EQ(ifioctl(nullptr, IFIOC_GET_TUNNEL_SRC, &get, stackw::proc()), 0);
		}
		EXPECT_EQ(ifioctl(nullptr, IFIOC_DEL_TUNNEL, &del, stackw::proc()), want);
	}
	vxhost::set_superuser(false);
	// Reading needs no privilege. The error is EADDRNOTAVAIL, because the tunnel was just deleted,
	// and not EPERM.
	EXPECT_EQ(ifioctl(nullptr, IFIOC_GET_TUNNEL_SRC, &get, stackw::proc()), EADDRNOTAVAIL);
	// The privilege setting is global, so it is given back before TearDown and the tests that
	// follow.
	vxhost::set_superuser(true);
}

} // namespace

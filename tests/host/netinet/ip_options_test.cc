// Options of received headers: the error pointers, source routes (refused, followed,
// saved and reversed), record route and timestamps with the overflow count; the option
// strip and the forwarding cache look-up.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "../kern/mbuf_world.h"
#include "inet_fixture.h"
#include "kern/mbuf.h"
#include "kern/time.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in_var.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

using namespace vx;

namespace {
/* This host: 10.0.0.2 and 10.1.0.2, both /24 on the test interface. */
constexpr uint32_t ME = 0x0a000002, ME2 = 0x0a010002, PEER = 0xac140005;
/* 192.168/16 and the groups are routed through 10.1.0.2's interface address; nothing else is. */
struct rtentry g_route;
int g_rtallocs, g_rtfrees;
struct Sent {
	int type, code;
};
// Filled by icmp_error in call order. A test that runs several packets clears it between them, or
// the size check would count earlier errors.
std::vector<Sent> g_icmp;
std::vector<std::vector<uint8_t>> g_forwarded;

struct in_ifaddr *
ia_for(uint32_t host)
{
	// Takes host order and converts for the look-up. The result is null unless the address was
	// given to set_addresses.
	return in_ifaddr_lookup(in_addr{htonl(host)});
}
uint32_t
sin_host(const struct sockaddr *sa)
{
	return ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
}
} // namespace

namespace vx {
struct ifaddr *
ifa_ifwithaddr(const struct sockaddr *sa)
{
	struct in_ifaddr *ia = ia_for(sin_host(sa));
	return ia != nullptr ? &ia->ia_ifa : nullptr;
}
/* On the link: an address of one of this host's /24s. */
struct ifaddr *
ifa_ifwithladdr(const struct sockaddr *sa)
{
	// Comparing the top 24 bits decides the strict route rows: 0x0a010007 shares 0x0a0100 with ME2
	// and is on the link, while 0xc0a80101 matches neither address and gives null.
	for (in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia; ia = tailq_next(ia, &in_ifaddr::ia_link))
		if ((ntohl(ia->ia_addr.sin_addr.s_addr) >> 8) == (sin_host(sa) >> 8))
			return &ia->ia_ifa;
	return nullptr;
}
struct ifaddr *
ifaof_ifpforaddr(const struct sockaddr *sa, struct ifnet *ifp)
{
	struct ifaddr *maybe = nullptr;
	// An address in the same /24 wins at once. Otherwise the last one walked on that interface is
	// returned, or null if the interface has none.
	for (in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia; ia = tailq_next(ia, &in_ifaddr::ia_link)) {
		if (ia->ia_ifa.ifa_ifp != ifp)
			continue;
		maybe = &ia->ia_ifa;
		if ((ntohl(ia->ia_addr.sin_addr.s_addr) >> 8) == (sin_host(sa) >> 8))
			return maybe;
	}
	return maybe;
}
struct rtentry *
rtalloc1(const struct sockaddr *dst, int)
{
	g_rtallocs++;
	// 0xc0a80101 passes by its top 16 bits and the group 0xe0000001 by its top 4. 0xac100001
	// passes neither test, which is what the "no route on" rows rely on.
	if ((sin_host(dst) >> 16) != 0xc0a8 && (sin_host(dst) >> 28) != 0xe)
		return nullptr;
	// A successful look-up hands out one reference on the single shared entry. rtfree takes it
	// back, so a count other than zero in TearDown means a reference was leaked or freed twice.
	g_route.rt_refcnt++;
	// Set at each look-up because SetUp clears g_route. ME2 must be among the host's addresses
	// here, as the look-up result is dereferenced unchecked.
	g_route.rt_ifa = &ia_for(ME2)->ia_ifa;
	return &g_route;
}
void
rtfree(struct rtentry *rt)
{
	g_rtfrees++;
	rt->rt_refcnt--;
}
void
icmp_error(struct mbuf *n, int type, int code, uint32_t, struct ifnet *)
{
	g_icmp.push_back({type, code});
	m_freem(n);
}
void
ip_forward(struct mbuf *m, int srcrt)
{
	EXPECT_EQ(srcrt, 1);
	// The bytes are copied out before the chain is freed; the tests look at this copy.
	g_forwarded.push_back(inetfx::bytes(m));
	m_freem(m);
}
/* The clock of timestamps: 3600250 ms after midnight. */
uint32_t iptime(void) { return htonl(3600250); }
} // namespace vx

namespace {

// 3600250 is 0x0036ef7a, here split in network byte order as iptime returns it.
constexpr uint8_t T0 = 0x00, T1 = 0x36, T2 = 0xef, T3 = 0x7a;	/* 3600250 */

std::vector<uint8_t>
addr(uint32_t a)
{
	return {(uint8_t)(a >> 24), (uint8_t)(a >> 16), (uint8_t)(a >> 8), (uint8_t)a};
}
std::vector<uint8_t>
cat(std::initializer_list<std::vector<uint8_t>> parts)
{
	std::vector<uint8_t> r;
	for (auto &p : parts)
		r.insert(r.end(), p.begin(), p.end());
	return r;
}

// Each test starts with both addresses set, no cached route, no saved source route and source
// routing off. What a test leaves allocated or referenced is found in TearDown.
class Options : public ::testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		inetfx::start();
		inetfx::set_addresses({ME, ME2});
		g_icmp.clear();
		g_forwarded.clear();
		g_rtallocs = g_rtfrees = 0;
		if (ipforward_rt.rc_rt != nullptr)
			rtfree(ipforward_rt.rc_rt);
		ipforward_rt = {};
		// Cleared after the cached reference is given back; the other way round the count would
		// start at -1.
		g_route = {};
		ip_nhops = 0;
		ip_allowsrcrt = 0;
		ip_forwsrcrt = 0;
		// Taken last, so that mbufs allocated while the stack starts are not held against the
		// test.
		base_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		// The forwarding cache may rightly still hold a reference when a test ends. It is released
		// first so that the count below can be expected to be zero.
		if (ipforward_rt.rc_rt != nullptr) {
			rtfree(ipforward_rt.rc_rt);
			ipforward_rt.rc_rt = nullptr;
		}
		EXPECT_EQ(g_route.rt_refcnt, 0);
		EXPECT_EQ(inetfx::mbufs_in_use(), base_);
		inetfx::set_addresses({});
		ip_allowsrcrt = ip_forwsrcrt = 0;
	}
	/* A packet from PEER to dst with the options (padded with end-of-list to 4). */
	mbuf *packet(uint32_t dst, const std::vector<uint8_t> &opts)
	{
		inetfx::Dgram d;
		d.src = PEER;
		d.dst = dst;
		d.options = opts;
		d.payload = {1, 2, 3, 4};
		mbuf *m = inetfx::chain(inetfx::build(d));
		m->m_pkthdr.rcvif = inetfx::test_ifnet();
		return m;
	}
	long base_ = 0;
};

/* The options of a header held as bytes. */
std::vector<uint8_t>
opts_of(const std::vector<uint8_t> &b)
{
	// The low four bits of the first byte give the header length in 32-bit words: 0x47 means 28
	// bytes, of which the 8 after the fixed 20 are options. Padding is included.
	return std::vector<uint8_t>(b.begin() + 20, b.begin() + (b[0] & 0xf) * 4);
}
uint32_t
dst_of(const std::vector<uint8_t> &b)
{
	return (uint32_t)b[16] << 24 | (uint32_t)b[17] << 16 | (uint32_t)b[18] << 8 | b[19];
}

// Runs ip_dooptions once per row. A return of 0 leaves the mbuf with the caller; 1 means it was
// consumed, either by an error or by forwarding, and the two recorders tell which.
TEST_F(Options, Table)
{
	constexpr uint8_t LSRR = IPOPT_LSRR, SSRR = IPOPT_SSRR, RR = IPOPT_RR, TS = IPOPT_TS;
	const std::vector<uint8_t> none;
	enum Fate { GOES_ON, ICMP, FORWARDED };
	struct Case {
		const char *name;
		uint32_t dst;
		int srcrt;			/* ip_allowsrcrt and ip_forwsrcrt */
		std::vector<uint8_t> opts;
		Fate fate;
		// For type 12 the code is the offset in the header of the byte at fault. The options begin
		// at 20, so a bad length in the first option gives 21, a bad pointer 22 and a bad
		// timestamp flag 23. One no-op in front moves a bad pointer to 23.
		int type, code;			/* the error sent */
		bool bad;			/* counted as bad_options */
		std::vector<uint8_t> after;	/* options after, when the packet went on or on */
		// Differs from dst when a route is followed. With LSRR 7, 4 and 0xc0a80101, that address
		// becomes the destination, ME2 is written in its slot and the pointer moves from 4 to 8,
		// past the length.
		uint32_t dst_after;
	};
	// The upper half of the timestamp's fourth byte counts overflows: a full option with 0x30
	// becomes 0x40, while 0xf0 cannot count further and is an error. An address with its timestamp
	// needs 8 bytes, so length 14 with pointer 9 leaves 6 and fails. In the row with a route and a
	// timestamp, the address recorded is ME, where the packet arrived, although the route has
	// already changed the destination.
	const std::vector<Case> cases = {
		{"no-ops and end of list", ME, 0, {1, 1, 0, 0}, GOES_ON, 0, 0, false, {1, 1, 0, 0}, ME},
		{"unknown option skipped", ME, 0, {0x99, 4, 7, 7}, GOES_ON, 0, 0, false, {0x99, 4, 7, 7}, ME},
		{"option length 1", ME, 0, {0x99, 1, 0, 0}, ICMP, 12, 21, true, none, 0},
		{"length past the options", ME, 0, {0x99, 5, 0, 0}, ICMP, 12, 21, true, none, 0},
		{"length byte missing", ME, 0, {1, 1, 1, 0x99}, ICMP, 12, 24, true, none, 0},
		{"pointer after a no-op", ME, 0, {1, RR, 7, 3, 0, 0, 0, 0}, ICMP, 12, 23, true, none, 0},
		{"source routes refused", ME, 0, cat({{LSRR, 7, 4}, addr(ME2)}), ICMP, 3, 9, true, none, 0},
		{"strict route refused", ME, 0, cat({{SSRR, 7, 4}, addr(ME2)}), ICMP, 3, 9, true, none, 0},
		{"route length 2", ME, 1, {LSRR, 2, 0, 0}, ICMP, 12, 21, true, none, 0},
		{"route pointer 3", ME, 1, cat({{LSRR, 7, 3}, addr(ME2)}), ICMP, 12, 22, true, none, 0},
		{"loose route passing by", 0xc0a80101, 1, cat({{LSRR, 7, 4}, addr(ME)}), GOES_ON, 0, 0,
		    false, cat({{LSRR, 7, 4}, addr(ME), {0}}), 0xc0a80101},
		{"strict route not to us", 0xc0a80101, 1, cat({{SSRR, 7, 4}, addr(ME)}), ICMP, 3, 5,
		    true, none, 0},
		{"loose route followed", ME, 1, cat({{LSRR, 7, 4}, addr(0xc0a80101)}), FORWARDED, 0, 0,
		    false, cat({{LSRR, 7, 8}, addr(ME2), {0}}), 0xc0a80101},
		{"loose route, no route on", ME, 1, cat({{LSRR, 7, 4}, addr(0xac100001)}), ICMP, 3, 5,
		    true, none, 0},
		{"strict route off the link", ME, 1, cat({{SSRR, 7, 4}, addr(0xc0a80101)}), ICMP, 3, 5,
		    true, none, 0},
		{"strict route on the link", ME, 1, cat({{SSRR, 7, 4}, addr(0x0a010007)}), FORWARDED, 0,
		    0, false, cat({{SSRR, 7, 8}, addr(ME2), {0}}), 0x0a010007},
		{"route to a group not forwarded", ME, 1, cat({{LSRR, 7, 4}, addr(0xe0000001)}), GOES_ON,
		    0, 0, false, cat({{LSRR, 7, 8}, addr(ME2), {0}}), 0xe0000001},
		{"record route full", ME, 0, cat({{RR, 7, 8}, addr(7)}), GOES_ON, 0, 0, false,
		    cat({{RR, 7, 8}, addr(7), {0}}), ME},
		{"record route to us", ME2, 0, cat({{RR, 11, 4}, addr(0), addr(0), {0}}), GOES_ON, 0, 0,
		    false, cat({{RR, 11, 8}, addr(ME2), addr(0), {0}}), ME2},
		{"record route passing by", 0xc0a80909, 0, cat({{RR, 7, 4}, addr(0), {0}}), GOES_ON, 0, 0,
		    false, cat({{RR, 7, 8}, addr(ME2), {0}}), 0xc0a80909},
		{"record route, no route on", 0xac100001, 0, cat({{RR, 7, 4}, addr(0), {0}}), ICMP, 3, 1,
		    true, none, 0},
		{"record route length 2", ME, 0, {RR, 2, 0, 0}, ICMP, 12, 21, true, none, 0},
		{"record route pointer 3", ME, 0, cat({{RR, 7, 3}, addr(0), {0}}), ICMP, 12, 22, true,
		    none, 0},
		{"timestamp length 3", ME, 0, {TS, 3, 5, 0}, ICMP, 12, 21, true, none, 0},
		{"timestamp pointer 4", ME, 0, cat({{TS, 8, 4, 0}, addr(0)}), ICMP, 12, 22, true, none, 0},
		{"timestamp overflow wraps", ME, 0, cat({{TS, 40, 41, 0xf0}, std::vector<uint8_t>(36)}),
		    ICMP, 12, 22, true, none, 0},
		{"timestamp overflow counted", ME, 0, cat({{TS, 40, 41, 0x30}, std::vector<uint8_t>(36)}),
		    GOES_ON, 0, 0, false, cat({{TS, 40, 41, 0x40}, std::vector<uint8_t>(36)}), ME},
		{"timestamp only", ME, 0, cat({{TS, 12, 5, 0}, addr(0), addr(0)}), GOES_ON, 0, 0, false,
		    cat({{TS, 12, 9, 0}, {T0, T1, T2, T3}, addr(0)}), ME},
		{"address and timestamp", ME2, 0, cat({{TS, 12, 5, 1}, addr(0), addr(0)}), GOES_ON, 0, 0,
		    false, cat({{TS, 12, 13, 1}, addr(ME2), {T0, T1, T2, T3}}), ME2},
		{"address and timestamp, one slot", ME, 0, cat({{TS, 14, 9, 1}, std::vector<uint8_t>(10)}),
		    ICMP, 12, 22, true, none, 0},
		{"prespecified: us", ME, 0, cat({{TS, 12, 5, 3}, addr(ME), addr(0)}), GOES_ON, 0, 0, false,
		    cat({{TS, 12, 13, 3}, addr(ME), {T0, T1, T2, T3}}), ME},
		{"prespecified: another", ME, 0, cat({{TS, 12, 5, 3}, addr(0x0a000009), addr(0)}),
		    GOES_ON, 0, 0, false, cat({{TS, 12, 5, 3}, addr(0x0a000009), addr(0)}), ME},
		{"timestamp by the address as received", ME, 1,
		    cat({{LSRR, 7, 4}, addr(0xc0a80101), {1, TS, 12, 5, 1}, addr(0), addr(0)}), FORWARDED,
		    0, 0, false,
		    cat({{LSRR, 7, 8}, addr(ME2), {1, TS, 12, 13, 1}, addr(ME), {T0, T1, T2, T3}}),
		    0xc0a80101},
		{"timestamp flag 2", ME, 0, cat({{TS, 12, 5, 2}, addr(0), addr(0)}), ICMP, 12, 23, true,
		    none, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_icmp.clear();
		g_forwarded.clear();
		ip_allowsrcrt = ip_forwsrcrt = c.srcrt;
		// The rows share one running counter, so each is judged by the difference.
		const uint64_t bad0 = ipstat.bad_options;
		mbuf *m = packet(c.dst, c.opts);
		const int r = ip_dooptions(m);
		EXPECT_EQ(r, c.fate == GOES_ON ? 0 : 1);
		EXPECT_EQ(ipstat.bad_options - bad0, c.bad ? 1u : 0u);
		if (c.fate == ICMP) {
			ASSERT_EQ(g_icmp.size(), 1u);
			EXPECT_EQ(g_icmp[0].type, c.type);
			EXPECT_EQ(g_icmp[0].code, c.code);
		} else
			EXPECT_TRUE(g_icmp.empty());
		EXPECT_EQ(g_forwarded.size(), c.fate == FORWARDED ? 1u : 0u);
		// Stays empty for the error rows, whose packet is gone, and the comparisons below are then
		// skipped.
		std::vector<uint8_t> b;
		if (c.fate == GOES_ON) {
			b = inetfx::bytes(m);
			m_freem(m);
		} else if (c.fate == FORWARDED && !g_forwarded.empty())
			b = g_forwarded[0];
		if (!b.empty()) {
			std::vector<uint8_t> o = opts_of(b);
			// Compared as a prefix, since the header's options may be longer than the row's by the
			// padding to 4.
			if (!c.after.empty()) {
				EXPECT_EQ(std::vector<uint8_t>(o.begin(), o.begin() + (long)c.after.size()),
				    c.after);
			}
			EXPECT_EQ(dst_of(b), c.dst_after);
		}
	}
}

TEST_F(Options, SourceRouteNotForwardedUnlessAllowed)
{
	ip_allowsrcrt = 1;
	ip_forwsrcrt = 0;
	// Unlike the failing routes in the table, this refusal sends the source route error without
	// counting a bad option.
	const uint64_t bad0 = ipstat.bad_options;
	EXPECT_EQ(ip_dooptions(packet(ME, cat({{IPOPT_LSRR, 7, 4}, addr(0xc0a80101)}))), 1);
	ASSERT_EQ(g_icmp.size(), 1u);
	EXPECT_EQ(g_icmp[0].type, ICMP_UNREACH);
	EXPECT_EQ(g_icmp[0].code, ICMP_UNREACH_SRCFAIL);
	EXPECT_TRUE(g_forwarded.empty());
	EXPECT_EQ(ipstat.bad_options, bad0);
}

// A pointer beyond the length (12 after 11) marks a route already used up, so the packet is for
// this host and the route is kept for the reply.
TEST_F(Options, EndedRouteSavedAndReversed)
{
	const uint32_t A1 = 0xc0a80001, A2 = 0xc0a80002;
	struct Case {
		const char *name;
		std::vector<uint8_t> opt;
	};
	/* A length with slack past the last address is answered with the length it needs. */
	const Case cases[] = {
		{"exact", cat({{IPOPT_LSRR, 11, 12}, addr(A1), addr(A2)})},
		{"two bytes of slack", cat({{IPOPT_SSRR, 13, 14}, addr(A1), addr(A2), {0, 0}})},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ip_nhops = 0;
		ip_allowsrcrt = 1;
		mbuf *m = packet(ME, c.opt);
		ASSERT_EQ(ip_dooptions(m), 0);
		m_freem(m);
		EXPECT_TRUE(g_icmp.empty());
		EXPECT_EQ(ip_nhops, 2);
		mbuf *r = ip_srcroute();
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->m_type, MT_SOOPTS);
		// The reply's first hop, A2, stands in front of the options. The no-op aligns the
		// addresses after the 3-byte option head, and the length is 3 + 2 * 4 = 11 even where the
		// received one was 13. The sender comes last, as the final destination.
		const std::vector<uint8_t> want =
		    cat({addr(A2), {IPOPT_NOP, c.opt[0], 11, 4}, addr(A1), addr(PEER)});
		EXPECT_EQ(inetfx::bytes(r), want);
		m_freem(r);
	}
	/* Refused source routes leave nothing to reply along. */
	ip_nhops = 0;
	ip_allowsrcrt = 0;
	// The packet is consumed on refusal too; the mbuf count in TearDown would show it otherwise.
	EXPECT_EQ(ip_dooptions(packet(ME, cases[0].opt)), 1);
	EXPECT_EQ(ip_nhops, 0);
	EXPECT_EQ(ip_srcroute(), nullptr);
}

TEST_F(Options, SaveRteBound)
{
	/* 43 bytes (ten addresses) is the most the saved record holds; a longer one is not taken. */
	for (int olen : {43, 44}) {
		SCOPED_TRACE(olen);
		// The fill byte tells the two routes apart afterwards. The hop count cannot, because ten
		// whole addresses fit in 43 bytes and in 44 alike.
		std::vector<uint8_t> opt(44, olen == 43 ? 0x11 : 0x22);
		opt[0] = IPOPT_LSRR;
		opt[1] = (uint8_t)olen;
		opt[2] = (uint8_t)(olen + 1);
		save_rte(opt.data(), in_addr{htonl(PEER)});
		EXPECT_EQ(ip_nhops, 10);
	}
	mbuf *r = ip_srcroute();
	ASSERT_NE(r, nullptr);	/* still the 43-byte route */
	// 4 bytes of first hop, 1 no-op and the 43-byte option make 48. The option's length byte is
	// therefore at index 6.
	EXPECT_EQ(r->m_len, 48);
	EXPECT_EQ(r->m_data[6], 43);
	EXPECT_EQ(inetfx::get16(reinterpret_cast<uint8_t *>(r->m_data)), 0x1111);
	m_freem(r);
}

TEST_F(Options, RtaddrCachesOneRoute)
{
	EXPECT_EQ(ip_rtaddr(in_addr{htonl(0xc0a80101)}), ia_for(ME2));
	// Answered from ipforward_rt: one allocation and one reference after two calls.
	EXPECT_EQ(ip_rtaddr(in_addr{htonl(0xc0a80101)}), ia_for(ME2));
	EXPECT_EQ(g_rtallocs, 1);
	EXPECT_EQ(g_route.rt_refcnt, 1);
	// Another destination gives up the cached route even though the new look-up finds nothing, so
	// no reference remains.
	EXPECT_EQ(ip_rtaddr(in_addr{htonl(0xac100001)}), nullptr);
	EXPECT_EQ(g_rtallocs, 2);
	EXPECT_EQ(g_rtfrees, 1);
	EXPECT_EQ(g_route.rt_refcnt, 0);
}

TEST_F(Options, StripOptions)
{
	// 20 bytes of header, 8 of options and 4 of payload shrink to 24. The header length, the total
	// length and the packet header's length must all follow, and the payload must close up behind
	// the fixed header.
	mbuf *m = packet(ME, {IPOPT_NOP, IPOPT_RR, 7, 4, 0, 0, 0, 0});
	ip_stripoptions(m, nullptr);
	const std::vector<uint8_t> b = inetfx::bytes(m);
	ASSERT_EQ(b.size(), 24u);
	EXPECT_EQ(b[0], 0x45);
	EXPECT_EQ(inetfx::get16(&b[2]), 24);
	EXPECT_EQ(m->m_pkthdr.len, 24);
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
	m_freem(m);
}

} // namespace

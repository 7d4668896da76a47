// Multicast listener discovery over the real address layer (in6_world.h): reports when
// groups are joined, done messages when they are left, query answers on a scripted clock
// and random numbers, other listeners' reports, and what reaches ip6_output (recorded
// here: the header, the hop-by-hop options and the message).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "machine/host.h"

#include "in6_world.h"
#include "../kern/mbuf_world.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/mld6_var.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

// What one call of ip6_output was given. hlim and loop are -1 when no multicast options came with
// the call, and opt_hlim is -2 when no packet options came, which keeps that case apart from the
// -1 that a report really passes there.
struct Sent {
	Bytes hdr, msg, hbh;
	int flags;
	struct ifnet *ifp;
	int hlim, loop, opt_hlim;
};
std::vector<Sent> g_sent;
std::deque<uint32_t> g_random;

// Turns pairs of hex digits into bytes, so "83001a" gives three. A last digit without a partner is
// dropped, and an empty string gives no bytes.
Bytes
hex(const std::string &h)
{
	Bytes b;
	for (size_t i = 0; i + 1 < h.size(); i += 2)
		b.push_back((uint8_t)std::stoul(h.substr(i, 2), nullptr, 16));
	return b;
}

/* The second word of link-local-scope addresses is cleared on the wire. */
void
clear_scope(uint8_t *a)
{
	// Covers fe80::/10 and multicast of scope 2 with any flag bits. Other scopes, ff01:: among
	// them, keep their second word.
	if ((a[0] == 0xfe && (a[1] & 0xc0) == 0x80) || (a[0] == 0xff && (a[1] & 0x0f) == 2))
		a[2] = a[3] = 0;
}

} // namespace

namespace vx {
// Takes the place of the real output routine: it copies the packet into g_sent, frees the whole
// chain as the owner of m, and reports success.
int
ip6_output(struct mbuf *m, struct ip6_options *opt, struct route_cache6 *, int flags,
    struct ip6_moptions *im6o, struct socket *, struct ifnet **)
{
	Bytes all;
	for (struct mbuf *n = m; n != nullptr; n = n->m_next)
		all.insert(all.end(), n->m_data, n->m_data + n->m_len);
	// The chain is flattened first because header and message may lie in different mbufs. The
	// packet length must equal the sum of their lengths.
	EXPECT_EQ((int)all.size(), m->m_pkthdr.len);
	Sent s{};
	s.hdr.assign(all.begin(), all.begin() + 40);
	// The message is kept exactly as passed. Only the two header addresses have their scope word
	// cleared, so an interface index left in the group field would make the comparisons of msg
	// fail.
	s.msg.assign(all.begin() + 40, all.end());
	clear_scope(&s.hdr[8]);
	clear_scope(&s.hdr[24]);
	if (opt != nullptr && opt->ip6po_hbh != nullptr) {
		// The second byte of the options header counts 8-byte units after the first, so 0 there
		// means 8 bytes are copied and 1 means 16.
		const auto *p = reinterpret_cast<const uint8_t *>(opt->ip6po_hbh);
		s.hbh.assign(p, p + (p[1] + 1) * 8);
	}
	s.opt_hlim = opt != nullptr ? opt->ip6po_hlim : -2;
	s.flags = flags;
	s.ifp = im6o != nullptr ? im6o->im6o_ifp : nullptr;
	s.hlim = im6o != nullptr ? im6o->im6o_hlim : -1;
	s.loop = im6o != nullptr ? im6o->im6o_loop : -1;
	g_sent.push_back(s);
	m_freem(m);
	return 0;
}
} // namespace vx

// Stands in for vx::arc4random() through the linker's symbol wrapping; the name is the mangled
// form and must match it exactly. Values come out in the order queued. An empty queue gives 0,
// which leads to the shortest delay: 0 % 50 + 1 is one tick.
extern "C" uint32_t
__wrap__ZN2vx10arc4randomEv()
{
	if (g_random.empty())
		return 0;
	const uint32_t v = g_random.front();
	g_random.pop_front();
	return v;
}

namespace {

/* The header as the node writes it, with the fields output rewrites (length, hop) zeroed. */
Bytes
header(const char *src, const char *dst)
{
	Bytes h(40, 0);
	h[0] = 0x60;
	h[6] = IPPROTO_ICMPV6;
	const in6_addr s = in6w::addr(src), d = in6w::addr(dst);
	std::memcpy(&h[8], &s, 16);
	std::memcpy(&h[24], &d, 16);
	return h;
}
Bytes
written(Bytes h)
{
	// Used on both sides of a comparison, so payload length and hop limit drop out of it. The hop
	// limit asked for is checked through Sent::hlim instead.
	h[4] = h[5] = h[7] = 0;
	return h;
}

// ip6_output has already cleared the scope word, so the text is the plain form, such as "ff02::5",
// with no interface index in it.
std::string
dst_of(const Sent &s)
{
	in6_addr a;
	std::memcpy(&a, &s.hdr[24], 16);
	return in6w::text(a);
}

std::vector<std::string>
dsts()
{
	std::vector<std::string> v;
	for (const Sent &s : g_sent)
		v.push_back(dst_of(s));
	return v;
}

const char kLL[] = "fe80::250:64ff:fe00:1";	/* te0's link-local address */

// Brings te0 up before each test and lets the reports this causes run out, so that a test begins
// with empty queues and sees only what it triggers itself. Memberships made with join() are
// released in TearDown unless leave() did so first.
class Mld6 : public ::testing::Test {
protected:
	void
	SetUp() override
	{
		in6w::start();
		std::memset(&icmp6stat, 0, sizeof(icmp6stat));
		ip6_mrouter = nullptr;
		mld6_init();
		// With no values queued, the groups joined by coming up draw 0 and their second report is
		// due after a single tick.
		g_random.clear();
		in6w::up(in6w::te0());
		// The groups of coming up have their first report and, a tick later, the second.
		mld6_fasttimeo();
		g_sent.clear();
		g_random.clear();
	}
	void
	TearDown() override
	{
		// Memberships are given up while the interfaces still exist. The done messages this may
		// send are freed by ip6_output, so the mbuf count below must come back to zero.
		for (struct in6_multi *m : joined_)
			in6_delmulti(m);
		ip6_mrouter = nullptr;
		in6w::finish();
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
	}

	struct in6_multi *
	join(const char *group, struct ifnet *ifp = nullptr)
	{
		if (ifp == nullptr)
			ifp = in6w::te0();
		in6_addr g = in6w::addr(group);
		// Link-local groups carry the interface index in their second 16-bit word inside the node,
		// while callers write the plain address.
		if (in6_is_addr_mc_linklocal(&g))
			g.s6_addr16[1] = htons(ifp->if_table_index);
		// Starts at a value that is not success, so a call that never sets it fails the check.
		int error = -1;
		struct in6_multi *m = in6_addmulti(&g, ifp, &error);
		EXPECT_EQ(error, 0) << group;
		if (m != nullptr)
			joined_.push_back(m);
		return m;
	}
	void
	leave(struct in6_multi *m)
	{
		for (auto it = joined_.begin(); it != joined_.end(); ++it)
			if (*it == m) {
				// The entry goes before the membership is released; otherwise TearDown would
				// release it a second time.
				joined_.erase(it);
				break;
			}
		in6_delmulti(m);
	}
	// Each call of mld6_fasttimeo stands for 200 ms, so ticks(5) is one second.
	static void
	ticks(int n)
	{
		for (int i = 0; i < n; i++)
			mld6_fasttimeo();
	}
	static struct icmp6_if_stats *
	te0_stats()
	{
		auto *d = static_cast<struct in6_ifdata *>(in6w::te0()->if_domain_data[AF_INET6]);
		return d->ifd_icmp6_stats;
	}

	/* A message received on ifp after the IPv6 and hop-by-hop headers, as ICMPv6 hands it. */
	static void
	receive(int type, uint16_t maxdelay, const char *group, const char *src = "fe80::99",
	    struct ifnet *ifp = nullptr, uint32_t mflags = 0, int msglen = 24)
	{
		if (ifp == nullptr)
			ifp = in6w::te0();
		// 40 bytes of IPv6 header and 8 of hop-by-hop options; the message is appended behind them
		// at offset 48.
		Bytes p(48, 0);
		p[0] = 0x60;
		p[6] = 0;	/* hop-by-hop */
		p[7] = 1;
		in6_addr s = in6w::addr(src);
		// A received link-local source has the index of its interface filled in, unlike the
		// destination and the group in the message, which stay as on the wire.
		if (in6_is_addr_linklocal(&s))
			s.s6_addr16[1] = htons(ifp->if_table_index);
		// Queries go to all-nodes even when they ask about one group; other messages go to the
		// group they name.
		const in6_addr d = in6w::addr(type == MLD_LISTENER_QUERY ? "ff02::1" : group);
		std::memcpy(&p[8], &s, 16);
		std::memcpy(&p[24], &d, 16);
		const uint8_t hbh[8] = {IPPROTO_ICMPV6, 0, 5, 2, 0, 0, 1, 0};
		std::memcpy(&p[40], hbh, 8);
		// The checksum bytes stay zero, as the message is handed straight to mld6_input.
		Bytes msg(24, 0);
		msg[0] = (uint8_t)type;
		msg[4] = (uint8_t)(maxdelay >> 8);
		msg[5] = (uint8_t)maxdelay;
		const in6_addr g = in6w::addr(group);
		std::memcpy(&msg[8], &g, 16);
		// A length of 23 cuts off the last byte of the group to make a message that is too short.
		msg.resize((size_t)msglen);
		p.insert(p.end(), msg.begin(), msg.end());
		// The payload length includes the options header: 8 + 24 gives 32 for a full message.
		p[4] = (uint8_t)((p.size() - 40) >> 8);
		p[5] = (uint8_t)(p.size() - 40);
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		// A failed assertion leaves only this function; the calling test goes on.
		ASSERT_NE(m, nullptr);
		std::memcpy(m->m_data, p.data(), p.size());
		m->m_len = m->m_pkthdr.len = (int)p.size();
		m->m_pkthdr.rcvif = ifp;
		m->m_flags |= mflags;
		// mld6_input takes over the mbuf, so it is not freed here.
		mld6_input(m, 48);
	}

	std::vector<struct in6_multi *> joined_;
};

// ---- Joining and leaving ----

TEST_F(Mld6, JoiningReportsAtOnceAndOnceMoreWithinTenSeconds)
{
	struct Row {
		const char *group;
		uint32_t random;
		int at_once;	/* reports when joined */
		int later_tick;	/* the tick of the second report; 0: none */
	} rows[] = {
		{"ff02::1", 0, 0, 0},		/* all-nodes: never reported */
		{"ff01::5", 0, 0, 0},		/* interface-local */
		{"ff00::5", 0, 0, 0},		/* reserved scope 0 */
		{"ff02::5", 49, 1, 50},		/* 49 % 50 + 1 ticks of 200 ms: 10 s */
		{"ff02::5", 99, 1, 50},
		{"ff02::5", 50, 1, 1},
		{"ff05::7", 3, 1, 4},		/* site-local */
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(std::string(r.group) + " random " + std::to_string(r.random));
		g_sent.clear();
		// Set before join(), which draws the delay: 3 gives 3 % 50 + 1, so the total is 1 up to
		// tick 3 and 2 from tick 4 on.
		g_random = {r.random};
		struct in6_multi *m = join(r.group);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ((int)g_sent.size(), r.at_once);
		EXPECT_EQ(m->in6m_mld_state, r.at_once ? 1u : 0u);
		// Longer than the largest possible delay of 50 ticks, so a third report would be noticed.
		const int horizon = 60;
		for (int t = 1; t <= horizon; t++) {
			mld6_fasttimeo();
			const int want = r.at_once + (r.later_tick != 0 && t >= r.later_tick ? 1 : 0);
			ASSERT_EQ((int)g_sent.size(), want) << "tick " << t;
		}
		for (const Sent &s : g_sent)
			EXPECT_EQ(dst_of(s), r.group);
		g_sent.clear();
		leave(m);
		// Only the node that reported last says it leaves.
		EXPECT_EQ((int)g_sent.size(), r.at_once) << "done";
	}
}

TEST_F(Mld6, ReportAndDoneAsSent)
{
	// Coming up has already sent reports, so these counters are compared with their values from
	// before the join.
	const uint64_t msgs = te0_stats()->out_msg;
	const uint64_t reports = te0_stats()->out_mld_report;
	const uint64_t hist = icmp6stat.out_hist[131];
	struct in6_multi *m = join("ff02::5");
	ASSERT_EQ(g_sent.size(), 1u);
	const Sent &r = g_sent[0];
	EXPECT_EQ(written(r.hdr), written(header(kLL, "ff02::5")));
	EXPECT_EQ(r.hbh, hex("0000010005020000"));
	EXPECT_EQ(r.msg, hex("83001acb00000000ff020000000000000000000000000005"));
	EXPECT_EQ(r.flags, 0);
	EXPECT_EQ(r.ifp, in6w::te0());
	EXPECT_EQ(r.hlim, 1);
	EXPECT_EQ(r.loop, 0);
	EXPECT_EQ(r.opt_hlim, -1);
	EXPECT_EQ(icmp6stat.out_hist[131], hist + 1);
	EXPECT_EQ(te0_stats()->out_msg, msgs + 1);
	EXPECT_EQ(te0_stats()->out_mld_report, reports + 1);

	// This ends the life of r, which refers into g_sent.
	g_sent.clear();
	// Any non-null pointer will do here; TearDown sets it back.
	ip6_mrouter = reinterpret_cast<struct socket *>(&g_sent);	/* a router runs: loop */
	leave(m);
	ASSERT_EQ(g_sent.size(), 1u);
	const Sent &d = g_sent[0];
	EXPECT_EQ(written(d.hdr), written(header(kLL, "ff02::2")));
	EXPECT_EQ(d.hbh, hex("0000010005020000"));
	EXPECT_EQ(d.msg, hex("840019ce00000000ff020000000000000000000000000005"));
	EXPECT_EQ(d.loop, 1);
	EXPECT_EQ(icmp6stat.out_hist[132], 1u);
	EXPECT_EQ(te0_stats()->out_mld_done, 1u);
	EXPECT_EQ(te0_stats()->out_msg, msgs + 2);
}

TEST_F(Mld6, SourceAddressRules)
{
	struct in6_ifaddr *ia = in6ifa_ifpforlinklocal(in6w::te0(), 0);
	ASSERT_NE(ia, nullptr);
	// The two messages differ only in their checksum, which also covers the source address.
	struct Row {
		int aflags;
		bool sent;
		const char *src;
		int flags;
		const char *msg;
	} rows[] = {
		{0, true, kLL, 0, "83001acb00000000ff020000000000000000000000000005"},
		{IN6_IFF_TENTATIVE, true, "::", IP6_OUT_UNSPEC_SOURCE,
		    "83007e9d00000000ff020000000000000000000000000005"},
		{IN6_IFF_DUPLICATED, false, nullptr, 0, nullptr},
		{IN6_IFF_ANYCAST, false, nullptr, 0, nullptr},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.aflags);
		ia->ia_aflags = r.aflags;
		g_sent.clear();
		struct in6_multi *m = join("ff02::5");
		// Restored at once, so that the flags affect the joining report and not the leave below.
		ia->ia_aflags = 0;
		if (!r.sent) {
			EXPECT_TRUE(g_sent.empty());
		} else {
			ASSERT_EQ(g_sent.size(), 1u);
			EXPECT_EQ(written(g_sent[0].hdr), written(header(r.src, "ff02::5")));
			EXPECT_EQ(g_sent[0].flags, r.flags);
			EXPECT_EQ(g_sent[0].msg, hex(r.msg));
		}
		leave(m);
	}
}

// ---- Queries ----

TEST_F(Mld6, GeneralQueryWithoutDelayAnswersEveryGroupAtOnce)
{
	struct in6_multi *m5 = join("ff02::5");
	struct in6_multi *m7 = join("ff05::7");
	struct in6_multi *m1 = join("ff01::9");
	ticks(1);	/* the second unsolicited reports (random 0: one tick) */
	g_sent.clear();
	receive(MLD_LISTENER_QUERY, 0, "::");
	std::vector<std::string> got = dsts();
	// The order in which groups answer is not part of the test.
	std::sort(got.begin(), got.end());
	// te0's own groups from coming up: solicited-node and node-information, not all-nodes.
	std::vector<std::string> want = {"ff02::1:ff00:1", "ff02::5", "ff05::7"};
	for (const in6w::Group &g : in6w::groups(in6w::te0()))
		if (g.group.rfind("ff02::2:", 0) == 0)
			want.push_back(g.group);
	std::sort(want.begin(), want.end());
	EXPECT_EQ(got, want);
	EXPECT_EQ(m5->in6m_mld_timer, 0u);
	EXPECT_EQ(m5->in6m_mld_state, 1u);
	EXPECT_EQ(m1->in6m_mld_state, 0u);
	g_sent.clear();
	ticks(60);
	EXPECT_TRUE(g_sent.empty());
	(void)m7;
}

TEST_F(Mld6, QueryDelayLimits)
{
	struct Row {
		uint16_t maxdelay;
		uint32_t start_timer;	/* the membership's timer when the query comes */
		uint32_t random;
		uint32_t timer;		/* after the query; 0: reported at once */
	} rows[] = {
		{0, 0, 0, 0},
		{1000, 0, 7, 3},	/* limit 5 ticks: 7 % 5 + 1 */
		{1000, 0, 4, 5},
		{1000, 2, 9, 2},	/* a running timer within the limit is kept */
		{1000, 5, 9, 5},
		{1000, 50, 6, 2},	/* one beyond it is drawn again */
		{100, 0, 12345, 1},	/* below one tick: raised to one */
		{199, 0, 7, 1},
		{400, 0, 1, 2},		/* limit 2 */
		{65535, 0, 400, 74},	/* limit 327: 400 % 327 + 1 */
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(std::to_string(r.maxdelay) + " ms, timer " + std::to_string(r.start_timer));
		struct in6_multi *m = join("ff02::5");
		// Overwrites the timer that joining started, so the query meets exactly the state of the
		// row.
		m->in6m_mld_timer = r.start_timer;
		g_sent.clear();
		// Queued after join(), which would otherwise use up the value.
		g_random = {r.random};
		receive(MLD_LISTENER_QUERY, r.maxdelay, "ff02::5");
		EXPECT_EQ(m->in6m_mld_timer, r.timer);
		if (r.timer == 0) {
			ASSERT_EQ(dsts(), std::vector<std::string>{"ff02::5"});
		} else {
			EXPECT_TRUE(g_sent.empty());
			ticks((int)r.timer - 1);
			EXPECT_TRUE(g_sent.empty());
			ticks(1);
			EXPECT_EQ(dsts(), std::vector<std::string>{"ff02::5"});
		}
		EXPECT_EQ(m->in6m_mld_state, 1u);
		// Rows that keep their running timer never draw, so their value is still queued.
		g_random.clear();
		leave(m);
	}
}

TEST_F(Mld6, QueriesThatAreIgnored)
{
	struct in6_multi *m = join("ff02::5");
	struct Row {
		const char *what;
		const char *group, *src;
		struct ifnet *ifp;
		int len;
		uint64_t too_short;
	} rows[] = {
		{"a global source", "::", "2001:db8::99", nullptr, 24, 0},
		{"a unicast subject", "2001:db8::5", "fe80::99", nullptr, 24, 0},
		{"another group", "ff02::6", "fe80::99", nullptr, 24, 0},
		{"23 bytes", "::", "fe80::99", nullptr, 23, 1},
		{"on loopback", "::", "fe80::99", in6w::lo0(), 24, 0},
		{"no IPv6 address", "::", "fe80::99", in6w::pp0(), 24, 0},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		// Lets the second report of joining pass, so the timer is 0 before the query and must
		// still be 0 after it.
		ticks(60);
		g_sent.clear();
		icmp6stat.too_short = 0;
		receive(MLD_LISTENER_QUERY, 0, r.group, r.src, r.ifp, 0, r.len);
		EXPECT_TRUE(g_sent.empty());
		EXPECT_EQ(icmp6stat.too_short, r.too_short);
		EXPECT_EQ(m->in6m_mld_timer, 0u);
	}
}

// ---- Other listeners ----

TEST_F(Mld6, AnotherListenersReportCancelsOursAndTheDone)
{
	g_random = {29};
	struct in6_multi *m = join("ff02::5");
	EXPECT_EQ(m->in6m_mld_timer, 30u);
	// Our own looped report, one about a unicast address and one on an interface without
	// an IPv6 address change nothing.
	receive(MLD_LISTENER_REPORT, 0, "ff02::5", "fe80::99", nullptr, MB_LOOPED);
	receive(MLD_LISTENER_REPORT, 0, "2001:db8::5", "fe80::99");
	receive(MLD_LISTENER_REPORT, 0, "ff02::5", "fe80::99", in6w::pp0());
	EXPECT_EQ(m->in6m_mld_timer, 30u);
	EXPECT_EQ(m->in6m_mld_state, 1u);
	receive(MLD_LISTENER_REPORT, 0, "ff02::5", "2001:db8::99");	/* not link-local */
	EXPECT_EQ(m->in6m_mld_timer, 30u);

	// Only this report meets every condition: it stops the timer and clears the state that marks
	// this node as the last to report.
	receive(MLD_LISTENER_REPORT, 0, "ff02::5", "fe80::99");
	EXPECT_EQ(m->in6m_mld_timer, 0u);
	EXPECT_EQ(m->in6m_mld_state, 0u);
	g_sent.clear();
	ticks(60);
	EXPECT_TRUE(g_sent.empty());
	leave(m);
	EXPECT_TRUE(g_sent.empty()) << "no done after another listener reported";
}

} // namespace

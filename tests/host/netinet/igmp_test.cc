// IGMP on a scripted clock (the fast and slow timers called by hand): reports at join and
// after a random delay, version-1 queriers and their ageing, query limits, other hosts'
// reports, leaves, message checks and the zero-source rewrite.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "machine/host.h"
#include "inet_fixture.h"
#include "sock_world.h"
#include "kern/mbuf.h"
#include "netinet/igmp.h"
#include "netinet/igmp_var.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"

using namespace vx;
using sockw::ME;

namespace {
// Filled by the wrapper below in the order packets arrive. SetUp empties it once per test, so a
// test that counts deliveries after earlier traffic clears it again first.
std::vector<std::vector<uint8_t>> g_raw;	/* what raw sockets were handed */
} // namespace

/* What IGMP hands raw sockets, redirected at link time (netinet.host.cmake). */
extern "C" void
__wrap__ZN2vx9rip_inputEPNS_4mbufEz(struct mbuf *m, ...)
{
	// The bytes are copied out before the chain is freed. The wrapper takes over the packet as a
	// raw socket would, so a missing free here would upset the mbuf count in TearDown.
	g_raw.push_back(inetfx::bytes(m));
	m_freem(m);
}

namespace {

constexpr uint32_t ALLHOSTS = 0xe0000001, G = 0xef010101, ROUTER = 0x0a000001;

struct Msg { int type; uint32_t group; };

// Tests drive IGMP through join, leave, input and the two timers, then drain what went out with
// sent or ticks. Memberships taken with join are tracked, so a test may end without leaving its
// groups.
class Igmp : public ::testing::Test {
protected:
	void SetUp() override
	{
		sockw::start();
		g_raw.clear();
		// Taken once the world is up, so that mbufs it already holds are not counted against the
		// test.
		base_ = inetfx::mbufs_in_use();
	}
	void TearDown() override
	{
		// Memberships go before the world is finished, since releasing one can still send a leave
		// through its interface.
		for (struct in_multi *inm : joined_)
			in_delmulti(inm);
		sockw::finish();
		// Querier records must all be back in their pool by now. They are counted apart from
		// mbufs, so a leak of either kind shows on its own.
		EXPECT_EQ(igmp_rti_pool.pr_nout, 0u);
		EXPECT_EQ(inetfx::mbufs_in_use(), base_);
	}
	struct in_multi *join(uint32_t group, struct ifnet *ifp = nullptr)
	{
		struct in_addr a = {htonl(group)};
		struct in_multi *inm = in_addmulti(&a, ifp != nullptr ? ifp : sockw::eth());
		EXPECT_NE(inm, nullptr);
		// One entry is stored per join, even if the same record comes back twice, so that releases
		// match joins one for one.
		joined_.push_back(inm);
		return inm;
	}
	void leave(struct in_multi *inm)
	{
		// Takes out a single entry, so TearDown does not release the membership again. The record
		// must have come from join and still be listed, because erasing the end iterator is
		// undefined.
		joined_.erase(std::find(joined_.begin(), joined_.end(), inm));
		in_delmulti(inm);
	}
	/* The IGMP messages sent since the last call, checked as the wire wants them. */
	std::vector<Msg> sent()
	{
		std::vector<Msg> out;
		for (const sockw::Sent &s : sockw::sent()) {
			const std::vector<uint8_t> &b = s.bytes;
			// A 20-byte IP header without options and 8 bytes of IGMP. The fixed offsets below
			// depend on this size.
			EXPECT_EQ(b.size(), 28u);
			EXPECT_EQ(b[9], IPPROTO_IGMP);
			EXPECT_EQ(b[8], 1) << "TTL";
			// A sum taken over data that includes its own correct checksum comes to zero.
			EXPECT_EQ(inetfx::cksum(b.data(), 20), 0);
			EXPECT_EQ(inetfx::cksum(b.data() + 20, 8), 0);
			EXPECT_EQ(inetfx::get16(&b[12]), ME >> 16) << "the interface's source";
			EXPECT_EQ(b[21], 0) << "code";
			// The first byte is widened before the shift because a group starts at 0xe0 or above,
			// which would not fit in a signed int once shifted by 24.
			const uint32_t group = (uint32_t)b[24] << 24 | b[25] << 16 | b[26] << 8 | b[27];
			const uint32_t dst = (uint32_t)b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19];
			// Leaves pass through this check as well, so they too are expected at the address of
			// the group being left.
			EXPECT_EQ(dst, group);
			out.push_back({b[20], group});
		}
		// Emptied so that each call returns only new messages. A bare call to sent therefore
		// discards earlier traffic while still checking its format.
		sockw::sent().clear();
		EXPECT_TRUE(sockw::looped().empty()) << "own reports never loop back";
		return out;
	}
	static std::vector<uint8_t> msg(int type, int code, uint32_t group, uint32_t dst,
	    uint32_t src = ROUTER)
	{
		inetfx::Dgram d;
		d.src = src;
		d.dst = dst;
		d.proto = IPPROTO_IGMP;
		d.ttl = 1;
		d.payload = {(uint8_t)type, (uint8_t)code, 0, 0, (uint8_t)(group >> 24),
		    (uint8_t)(group >> 16), (uint8_t)(group >> 8), (uint8_t)group};
		// The sum is computed while bytes 2 and 3 are still zero, then stored in them.
		inetfx::put16(&d.payload[2], inetfx::cksum(d.payload.data(), 8));
		return inetfx::build(d);
	}
	static void input(const std::vector<uint8_t> &b, struct ifnet *ifp = nullptr)
	{
		// The chain is handed over to igmp_input and not freed here; TearDown's count would show
		// one left behind.
		mbuf *m = inetfx::chain(b);
		m->m_pkthdr.rcvif = ifp != nullptr ? ifp : sockw::eth();
		igmp_input(m, 20, IPPROTO_IGMP);
	}
	/* Runs the fast timer n times; the messages sent, with the tick each went out. */
	std::vector<std::pair<int, Msg>> ticks(int n)
	{
		std::vector<std::pair<int, Msg>> out;
		// Ticks count from 1. Messages still waiting from before the call are reported under tick
		// 1, so callers that look at the result drain with sent first.
		for (int t = 1; t <= n; t++) {
			igmp_fasttimo();
			for (const Msg &m : sent())
				out.push_back({t, m});
		}
		return out;
	}
	std::vector<struct in_multi *> joined_;
	long base_ = 0;
};

TEST_F(Igmp, JoinReportsAtOnceAndOnceMoreWithinTenSeconds)
{
	struct in_multi *local = join(0xe0000005);
	EXPECT_TRUE(sent().empty());
	EXPECT_EQ(local->inm_timer, 0u);
	EXPECT_EQ(local->inm_state, (u_int)IGMP_IDLE_MEMBER);
	struct in_multi *onlo = join(G, sockw::lo());
	EXPECT_TRUE(sent().empty()) << "nothing on a loopback";
	EXPECT_EQ(onlo->inm_timer, 0u);

	struct in_multi *inm = join(G);
	std::vector<Msg> now = sent();
	ASSERT_EQ(now.size(), 1u);
	EXPECT_EQ(now[0].type, IGMP_v2_HOST_MEMBERSHIP_REPORT);
	EXPECT_EQ(now[0].group, G);
	// The first report is out and the timer for the second is armed.
	EXPECT_EQ(inm->inm_state, (u_int)IGMP_DELAYING_MEMBER);
	// Ten seconds are 50 fast ticks, so 60 run past the latest possible moment and would reveal a
	// third report.
	std::vector<std::pair<int, Msg>> later = ticks(60);
	ASSERT_EQ(later.size(), 1u);
	EXPECT_GE(later[0].first, 1);
	EXPECT_LE(later[0].first, IGMP_MAX_HOST_REPORT_DELAY);
	EXPECT_EQ(later[0].second.type, IGMP_v2_HOST_MEMBERSHIP_REPORT);
	EXPECT_EQ(inm->inm_state, (u_int)IGMP_IDLE_MEMBER);
	EXPECT_EQ(igmp_timers_are_running, 0);

	leave(inm);
	std::vector<Msg> gone = sent();
	ASSERT_EQ(gone.size(), 1u);
	EXPECT_EQ(gone[0].type, IGMP_HOST_LEAVE_MESSAGE);
	EXPECT_EQ(gone[0].group, G);
	leave(local);
	leave(onlo);
	EXPECT_TRUE(sent().empty());
	// The report at join, the delayed one and the leave, which this counter includes. The local
	// group and the loopback add nothing.
	EXPECT_EQ(igmpstat.reports_sent, 3u);
}

TEST_F(Igmp, VersionOneQuerierUntilItAgesOut)
{
	struct in_multi *a = join(G), *b = join(G + 1);
	(void)ticks(IGMP_MAX_HOST_REPORT_DELAY);
	sent();
	// Code 0 is what marks a query as version 1.
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 0, 0, ALLHOSTS));
	EXPECT_EQ(g_raw.size(), 1u) << "a valid query goes to raw sockets too";
	EXPECT_EQ(igmpstat.queries, 1u);
	std::vector<std::pair<int, Msg>> r = ticks(IGMP_MAX_HOST_REPORT_DELAY);
	ASSERT_EQ(r.size(), 2u);
	for (auto &x : r)
		EXPECT_EQ(x.second.type, IGMP_v1_HOST_MEMBERSHIP_REPORT);
	leave(a);
	EXPECT_TRUE(sent().empty()) << "no leave under a version-1 querier";

	// Stops one slow tick short of the limit: 539 ticks when the threshold is 540. The join below
	// falls on the last tick under version 1 and the next call crosses over.
	for (int i = 0; i < IGMP_AGE_THRESHOLD - 1; i++)
		igmp_slowtimo();
	struct in_multi *c = join(G + 2);
	std::vector<Msg> v = sent();
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0].type, IGMP_v1_HOST_MEMBERSHIP_REPORT) << "539 ticks: still version 1";
	igmp_slowtimo();
	// This host sent the last report for b, so a leave is due as soon as version 2 is back.
	leave(b);
	v = sent();
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0].type, IGMP_HOST_LEAVE_MESSAGE) << "540 ticks: back to version 2";
	leave(c);
	(void)sent();

	/* A version-1 query must go to all hosts. */
	g_raw.clear();
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 0, 0, G));
	EXPECT_EQ(igmpstat.bad_queries, 1u);
	EXPECT_TRUE(g_raw.empty());
}

TEST_F(Igmp, QueryLimits)
{
	std::vector<struct in_multi *> m;
	for (uint32_t i = 0; i < 20; i++)
		m.push_back(join(G + i));
	struct in_multi *local = join(0xe00000fb);
	(void)ticks(IGMP_MAX_HOST_REPORT_DELAY);
	sent();

	/* Code 1: a limit of one tick, every report at the next tick. */
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 1, 0, ALLHOSTS));
	for (struct in_multi *inm : m)
		EXPECT_EQ(inm->inm_timer, 1u);
	EXPECT_EQ(local->inm_timer, 0u) << "local groups are never reported";
	EXPECT_EQ(ticks(1).size(), 20u);

	/* Code 100 (10 s): up to 50 ticks. */
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 100, 0, ALLHOSTS));
	// The timers are saved because the next query is judged against them one by one.
	u_int longest = 0;
	std::vector<u_int> before;
	for (struct in_multi *inm : m) {
		EXPECT_GE(inm->inm_timer, 1u);
		EXPECT_LE(inm->inm_timer, 50u);
		longest = std::max(longest, inm->inm_timer);
		before.push_back(inm->inm_timer);
	}
	// With even draws from 1 to 50, each has one chance in ten of being 5 or less, so all twenty
	// would be 0.1 to the power 20.
	EXPECT_GT(longest, 5u) << "twenty draws all at 5 or less";
	/* Code 10: shorter timers stay, longer ones are drawn again within 5. */
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 10, 0, ALLHOSTS));
	for (size_t i = 0; i < m.size(); i++) {
		// A timer at 3 must still be 3 afterwards, while one at 37 must come down to 5 or less.
		if (before[i] <= 5)
			EXPECT_EQ(m[i]->inm_timer, before[i]);
		else
			EXPECT_LE(m[i]->inm_timer, 5u);
	}
	EXPECT_EQ(ticks(5).size(), 20u);

	/* A group-specific query touches that group only. */
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 4, G + 3, G + 3));
	// The other groups reported within the five ticks above, so their timers are at zero and a
	// stray restart would show.
	for (size_t i = 0; i < m.size(); i++)
		EXPECT_EQ(m[i]->inm_timer, i == 3 ? 1u : 0u);
	(void)ticks(1);

	/* A version-2 query needs a group destination. */
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 10, 0, ME));
	EXPECT_EQ(igmpstat.bad_queries, 1u);

	/* Sleeping becomes awakening, awakening delaying. */
	input(msg(IGMP_v1_HOST_MEMBERSHIP_REPORT, 0, G, G, 0x0a000009));
	// The member was idle, with no report pending, and another host's version-1 report still puts
	// it to sleep.
	EXPECT_EQ(m[0]->inm_state, (u_int)IGMP_SLEEPING_MEMBER);
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 10, G, G));
	EXPECT_EQ(m[0]->inm_state, (u_int)IGMP_AWAKENING_MEMBER);
	// The first query only wakes the member; the second one, below, starts a timer.
	EXPECT_EQ(m[0]->inm_timer, 0u);
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 10, G, G));
	EXPECT_EQ(m[0]->inm_state, (u_int)IGMP_DELAYING_MEMBER);
	EXPECT_LE(m[0]->inm_timer, 5u);
	(void)ticks(5);
	for (struct in_multi *inm : m)
		leave(inm);
	leave(local);
	sent();

	/* A query arriving on a loopback is only passed on. */
	g_raw.clear();
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 0, 0, ALLHOSTS), sockw::lo());
	EXPECT_EQ(g_raw.size(), 1u);
	// The list may hold a record for the Ethernet interface from the queries above, so it is
	// searched for the loopback rather than expected to be empty.
	for (struct igmp_querier *q = list_first(&igmp_queriers); q != nullptr;
	    q = list_next(q, &igmp_querier::iq_link))
		EXPECT_NE(q->iq_ifp, sockw::lo()) << "no querier record for it";
}

TEST_F(Igmp, AnotherHostsReportSilencesThisOne)
{
	struct in_multi *inm = join(G);
	sent();
	// The second report is still pending here, which gives the other host's report something to
	// cancel.
	ASSERT_EQ(inm->inm_state, (u_int)IGMP_DELAYING_MEMBER);
	input(msg(IGMP_v2_HOST_MEMBERSHIP_REPORT, 0, G, G, 0x0a000009));
	EXPECT_EQ(igmpstat.our_reports, 1u);
	EXPECT_EQ(inm->inm_state, (u_int)IGMP_LAZY_MEMBER);
	EXPECT_EQ(inm->inm_timer, 0u);
	EXPECT_TRUE(ticks(IGMP_MAX_HOST_REPORT_DELAY).empty());
	leave(inm);
	EXPECT_TRUE(sent().empty()) << "another member reported last";

	/* A version-1 report while delaying under a version-2 querier: sleeping. */
	inm = join(G + 1);
	sent();
	input(msg(IGMP_v1_HOST_MEMBERSHIP_REPORT, 0, G + 1, G + 1, 0x0a000009));
	EXPECT_EQ(inm->inm_state, (u_int)IGMP_SLEEPING_MEMBER);
	/* Reports for groups this host is not in are only passed on. */
	input(msg(IGMP_v2_HOST_MEMBERSHIP_REPORT, 0, G + 7, G + 7, 0x0a000009));
	// Reports for G, G + 1 and G + 7 have arrived. The first two matched a membership, and all
	// three went on to raw sockets.
	EXPECT_EQ(igmpstat.reports, 3u);
	EXPECT_EQ(igmpstat.our_reports, 2u);
	EXPECT_EQ(g_raw.size(), 3u);
	leave(inm);
	EXPECT_TRUE(sent().empty());
}

TEST_F(Igmp, BadMessages)
{
	// One malformed or unusual message with the counters it should raise and whether raw sockets
	// still get it.
	struct Row {
		const char *name;
		std::vector<uint8_t> b;
		bool delivered;
		uint64_t too_short, bad_checksum, bad_reports;
	};
	std::vector<uint8_t> short_one = msg(IGMP_HOST_MEMBERSHIP_QUERY, 0, 0, ALLHOSTS);
	short_one.pop_back();
	// The total length is cut to the 27 bytes left and the header sum redone, so the IP part stays
	// consistent and only the IGMP part, 7 bytes, is short.
	inetfx::put16(&short_one[2], 27);
	inetfx::fix_sum(short_one);
	std::vector<uint8_t> bad_sum = msg(IGMP_HOST_MEMBERSHIP_QUERY, 0, 0, ALLHOSTS);
	// Byte 23 is the low half of the IGMP checksum. The IP header's own sum is untouched.
	bad_sum[23] ^= 1;
	Row rows[] = {
		{"too short", short_one, false, 1, 0, 0},
		{"bad checksum", bad_sum, false, 0, 1, 0},
		{"report to another group", msg(IGMP_v2_HOST_MEMBERSHIP_REPORT, 0, G, G + 1),
		 false, 0, 0, 1},
		{"version-1 report of a non-group", msg(IGMP_v1_HOST_MEMBERSHIP_REPORT, 0, ME, ME),
		 false, 0, 0, 1},
		{"unknown type", msg(0x22, 0, 0, ALLHOSTS), true, 0, 0, 0},
		{"leave", msg(IGMP_HOST_LEAVE_MESSAGE, 0, G, 0xe0000002), true, 0, 0, 0},
	};
	for (const Row &r : rows) {
		// Zeroed for each row, since the expected counts are per message and not running totals.
		std::memset(&igmpstat, 0, sizeof(igmpstat));
		g_raw.clear();
		input(r.b);
		EXPECT_EQ(igmpstat.received, 1u) << r.name;
		EXPECT_EQ(g_raw.size(), r.delivered ? 1u : 0u) << r.name;
		EXPECT_EQ(igmpstat.too_short, r.too_short) << r.name;
		EXPECT_EQ(igmpstat.bad_checksum, r.bad_checksum) << r.name;
		EXPECT_EQ(igmpstat.bad_reports, r.bad_reports) << r.name;
	}
}

TEST_F(Igmp, ZeroSourceTakesTheSubnetWhereThereIsOne)
{
	// The same group on two interfaces makes two separate memberships, each with its own state.
	struct in_multi *on_eth = join(G);
	struct in_multi *on_bare = join(G, sockw::bare());	/* no IPv4 address there */
	sent();
	input(msg(IGMP_v2_HOST_MEMBERSHIP_REPORT, 0, G, G, 0));
	input(msg(IGMP_v2_HOST_MEMBERSHIP_REPORT, 0, G, G, 0), sockw::bare());
	ASSERT_EQ(g_raw.size(), 2u);
	EXPECT_EQ(std::vector<uint8_t>(g_raw[0].begin() + 12, g_raw[0].begin() + 16),
	    std::vector<uint8_t>({10, 0, 0, 0}));
	EXPECT_EQ(std::vector<uint8_t>(g_raw[1].begin() + 12, g_raw[1].begin() + 16),
	    std::vector<uint8_t>({0, 0, 0, 0})) << "left as it came";
	// The reports count as another member's on both interfaces, whether or not the source was
	// filled in.
	EXPECT_EQ(on_eth->inm_state, (u_int)IGMP_LAZY_MEMBER);
	EXPECT_EQ(on_bare->inm_state, (u_int)IGMP_LAZY_MEMBER);
	leave(on_eth);
	leave(on_bare);
}

TEST_F(Igmp, PurgeDropsTheInterfacesRecord)
{
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 0, 0, ALLHOSTS));
	input(msg(IGMP_HOST_MEMBERSHIP_QUERY, 0, 0, ALLHOSTS), sockw::bare());
	// One record for each interface a query came in on.
	EXPECT_EQ(igmp_rti_pool.pr_nout, 2u);
	igmp_purgeif(sockw::eth());
	ASSERT_EQ(igmp_rti_pool.pr_nout, 1u);
	// The purge must take only the named interface's record, so the survivor is checked by its
	// interface and not just by count.
	EXPECT_EQ(list_first(&igmp_queriers)->iq_ifp, sockw::bare());
	igmp_purgeif(sockw::bare());
	EXPECT_TRUE(list_empty(&igmp_queriers));
}

} // namespace

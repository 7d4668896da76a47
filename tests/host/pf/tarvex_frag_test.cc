// The fragment caches: later fragments get their first fragment's treatment, in order or
// not as the rule says, repeated firsts and the 258th datagram refused, expiry, stop and
// start, and the identification rewrite carried to every fragment.
#include <gtest/gtest.h>

#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "kern/errno.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_state.h"

using namespace vx;

namespace {

constexpr uint32_t PEER = 0x0b000002, ME = 0x0a000001;
constexpr uint32_t FR_INORDER = 0x100000;

class TarvexFrag : public ::testing::Test {
protected:
	void SetUp() override
	{
		pfx::start();
		ASSERT_EQ(pfx::enable(true), 0);
	}
	void TearDown() override { pfx::finish(); }
	/* Nothing in but UDP to port 9, whose first fragments leave an entry. */
	static void rules(uint32_t extra = 0)
	{
		pfx::add_rule(FR_BLOCK | FR_INQUE);
		pfx::Rule *r = pfx::rule(FR_PASS | FR_INQUE | FR_KEEPFRAG | extra);
		r->d.id_val.im_proto = 17;
		r->d.id_mask.im_proto = 0xff;
		r->d.id_dport = {1, 9, 0};
		ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	}
	static std::vector<uint8_t> dgram(uint16_t id = 1)
	{
		auto b = pfx::udp4(PEER, ME, 7, 9, 64);	/* 72 bytes after the header */
		inetfx::put16(&b[4], id);
		inetfx::fix_sum(b);
		return b;
	}
	static bool pass(const std::vector<uint8_t> &whole, size_t off, size_t len, bool more)
	{
		return pfx::run(&pfx::ifs[0].ifp, false, pfx::frag4(whole, off, len, more)).error == 0;
	}
};

TEST_F(TarvexFrag, InOrder)
{
	rules();
	const auto d = dgram();
	EXPECT_FALSE(pass(d, 24, 24, true)) << "no entry before its first fragment";
	EXPECT_TRUE(pass(d, 0, 24, true));
	EXPECT_EQ(fr_fragentries, 1u);
	EXPECT_TRUE(pass(d, 24, 24, true));
	EXPECT_TRUE(pass(d, 48, 24, false));
	EXPECT_EQ(ipfr_stats.ifs_hits, 2u);
	ASSERT_NE(ipfr_list, nullptr);
	EXPECT_EQ(ipfr_list->ipfr_ttl, fr_ticks + 1) << "its last fragment seen";
	EXPECT_EQ(ipfr_list->ipfr_off, 9u);
	pfx::ticks(1);
	EXPECT_EQ(fr_fragentries, 1u);
	pfx::ticks(1);
	EXPECT_EQ(fr_fragentries, 0u);
	EXPECT_EQ(ipfr_stats.ifs_expire, 1u);
	EXPECT_FALSE(pass(d, 48, 24, false)) << "gone with its entry";
}

TEST_F(TarvexFrag, OutOfOrder)
{
	struct Row {
		uint32_t extra;
		bool last_first, middle, last_again;
	};
	const Row rows[] = {
		{0, true, true, true},
		{FR_INORDER, false, true, true},	/* the last waits for the middle */
	};
	for (const Row &r : rows) {
		rules(r.extra);
		const auto d = dgram();
		EXPECT_TRUE(pass(d, 0, 24, true));
		EXPECT_EQ(pass(d, 48, 24, false), r.last_first);
		EXPECT_EQ(pass(d, 24, 24, true), r.middle);
		EXPECT_EQ(pass(d, 48, 24, false), r.last_again);
		fr_fragclear();
		(void)frflush(0, 0, 0xc000);
		EXPECT_EQ(fr_fragentries, 0u);
	}
}

TEST_F(TarvexFrag, RepeatedFirstIgnored)
{
	rules();
	const auto d = dgram();
	EXPECT_TRUE(pass(d, 0, 24, true));
	EXPECT_TRUE(pass(d, 0, 24, true)) << "its own ports still pass it";
	EXPECT_EQ(ipfr_stats.ifs_retrans0, 1u);
	EXPECT_EQ(ipfr_stats.ifs_exists, 1u);
	EXPECT_EQ(fr_fragentries, 1u);
}

TEST_F(TarvexFrag, At257EntriesNoMore)
{
	rules();
	for (uint16_t id = 1; id <= 258; id++)
		EXPECT_TRUE(pass(dgram(id), 0, 24, true));
	EXPECT_EQ(fr_fragentries, 257u);
	EXPECT_EQ(ipfr_stats.ifs_new, 257u);
	EXPECT_EQ(frstats[0].fs[FRS_BADFRAGS], 1u);
	EXPECT_EQ(frstats[0].fs[FRS_NEWFRAG], 257u);
	EXPECT_TRUE(pass(dgram(257), 24, 48, false));
	EXPECT_FALSE(pass(dgram(258), 24, 48, false));
}

TEST_F(TarvexFrag, ExpiresAfterItsLifetime)
{
	rules();
	EXPECT_TRUE(pass(dgram(), 0, 24, true));
	pfx::ticks(120);
	EXPECT_EQ(fr_fragentries, 1u);
	pfx::ticks(1);
	EXPECT_EQ(fr_fragentries, 0u);
	EXPECT_EQ(ipfr_stats.ifs_expire, 1u);
	EXPECT_EQ(tarvex[0][0]->rl_next->rl_refcnt, 1) << "the entry's reference is back";
}

TEST_F(TarvexFrag, StopAndStart)
{
	rules();
	for (uint16_t id = 1; id <= 5; id++)
		EXPECT_TRUE(pass(dgram(id), 0, 24, true));
	EXPECT_EQ(fr_fragentries, 5u);
	ASSERT_EQ(pfx::enable(false), 0);
	ASSERT_EQ(pfx::enable(true), 0);
	EXPECT_EQ(fr_fragentries, 0u);
	EXPECT_EQ(ipfr_list, nullptr);
	EXPECT_EQ(ipfr_natlist, nullptr);
	EXPECT_EQ(ipfr_ipidlist, nullptr);
	EXPECT_EQ(ipfr_stats.ifs_new, 0u);
}

TEST_F(TarvexFrag, LockedCachesStayIdle)
{
	rules();
	int lock = 1;
	ASSERT_EQ(pfx::ioctl(QZTIOC_SETLOCK, &lock), 0);
	EXPECT_TRUE(pass(dgram(), 0, 24, true));
	EXPECT_EQ(fr_fragentries, 0u);
	lock = 0;
	ASSERT_EQ(pfx::ioctl(QZTIOC_SETLOCK, &lock), 0);
}

/* Rewritten identifications: every fragment of a datagram leaves with its first's. */
TEST_F(TarvexFrag, IdentificationCache)
{
	pfx::add_rule(FR_PASS | FR_OUTQUE);
	fr_update_ipid = 1;
	auto d = pfx::udp4(ME, PEER, 7, 9, 64);
	auto a = pfx::run(&pfx::ifs[0].ifp, true, pfx::frag4(d, 0, 24, true));
	auto b = pfx::run(&pfx::ifs[0].ifp, true, pfx::frag4(d, 24, 48, false));
	ASSERT_EQ(a.error, 0);
	ASSERT_EQ(b.error, 0);
	EXPECT_EQ(inetfx::get16(&a.passed[4]), inetfx::get16(&b.passed[4]));
	EXPECT_EQ(inetfx::cksum(b.passed.data(), 20), 0);
	/* A later fragment of a datagram never seen first has no identification to take. */
	auto other = pfx::udp4(ME, PEER, 8, 9, 64);
	inetfx::put16(&other[4], 2);
	inetfx::fix_sum(other);
	auto c = pfx::run(&pfx::ifs[0].ifp, true, pfx::frag4(other, 24, 48, false));
	EXPECT_NE(c.error, 0);
	fr_update_ipid = 0;
}

} // namespace

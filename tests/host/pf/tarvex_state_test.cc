// The state table beyond TCP: queries and replies, the maxima and the forced flush,
// multicast ICMPv6, ICMP errors following their connection, flush classes, removal while
// a packet holds an entry, and the get and put commands with their checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "kern/errno.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet/pktfilter/tarvex_state.h"

using namespace vx;

namespace {

// Tests send from IN_HOST to OUT_HOST to make an entry, then swap the two, ports included, to
// build the answer that the entry should recognise on its way in.
constexpr uint32_t IN_HOST = 0x0a010001, OUT_HOST = 0x0b000002;

// Inbound IPv4 starts out blocked and no test adds an inbound pass rule. An inbound packet that
// returns error 0 was therefore let through by an entry or by the fragment cache, which is what
// the in() checks rely on.
class TarvexState : public ::testing::Test {
protected:
	void SetUp() override
	{
		pfx::start();
		ASSERT_EQ(pfx::enable(true), 0);
		pfx::add_rule(FR_BLOCK | FR_INQUE);
	}
	void TearDown() override
	{
		// The limit is a global and outlives the test object. MaximaAndTheForcedFlush lowers it to
		// 2, and restoring it here also covers a test that stops early on a failed ASSERT.
		fr_statemax = 4013;
		pfx::finish();
	}
	static pfx::Run out(const std::vector<uint8_t> &b) { return pfx::run(&pfx::ifs[1].ifp, true, b); }
	static pfx::Run in(const std::vector<uint8_t> &b) { return pfx::run(&pfx::ifs[1].ifp, false, b); }
	// Packs two results into one int: the command overwrites v with the number of entries removed,
	// while a failure comes back as a negated errno. So 1 means one entry went and -EINVAL means
	// the class was refused.
	static int flush(int cls, u_long cmd = QZTIOC_FLUSH)
	{
		int v = cls;
		const int e = pfx::ioctl(cmd, &v, QZT_MINOR_STATE);
		return e != 0 ? -e : v;
	}
	static int lock(int on)
	{
		int v = on;
		return pfx::ioctl(QZTIOC_SETLOCK, &v, QZT_MINOR_STATE);
	}
};

TEST_F(TarvexState, EchoRequestAndReply)
{
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 1);
	ASSERT_EQ(out(pfx::echo4(IN_HOST, OUT_HOST, 8, 0x1234)).error, 0);
	ASSERT_EQ(pfx::entries().size(), 1u);
	const ipstate *is = ips_list;
	EXPECT_EQ(is->is_sti.tqe_ifq, &ips_icmptq);
	EXPECT_EQ(pfx::ttl_left(is), 120);
	// The wrong identifier is tried before the right one, while the entry still waits on the
	// request queue. The correct reply then moves it to the acknowledged queue and cuts its time
	// from 120 half-seconds to 12.
	EXPECT_NE(in(pfx::echo4(OUT_HOST, IN_HOST, 0, 0x9999)).error, 0) << "another identifier";
	EXPECT_EQ(in(pfx::echo4(OUT_HOST, IN_HOST, 0, 0x1234)).error, 0);
	EXPECT_EQ(is->is_sti.tqe_ifq, &ips_icmpacktq);
	EXPECT_EQ(pfx::ttl_left(is), 12);
	EXPECT_EQ(is->is_pkts[2], 1u) << "reverse, inbound";
	/* A reply with no request behind it. */
	EXPECT_NE(in(pfx::echo4(0x0b000009, IN_HOST, 0, 0x1234)).error, 0);
	/* Not a query: no entry. */
	ASSERT_EQ(flush(0), 1);
	EXPECT_EQ(out(pfx::icmp4(IN_HOST, OUT_HOST, 0, 0, 16)).error, 0);
	EXPECT_EQ(ips_count, 0u);
}

TEST_F(TarvexState, MaximaAndTheForcedFlush)
{
	fr_statemax = 2;
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 17);
	// Ports 1001 and 1002 fill the table. Port 1003 still passes by its rule but gets no entry,
	// raises iss_max and sets the flush flag, which the next tick acts on and clears.
	for (uint16_t p = 1; p <= 3; p++)
		EXPECT_EQ(out(pfx::udp4(IN_HOST, OUT_HOST, 1000 + p, 53)).error, 0) << "passed anyway";
	EXPECT_EQ(ips_count, 2u);
	EXPECT_EQ(ips_stats.iss_max, 1u);
	EXPECT_EQ(fr_state_doflush, 1);
	pfx::ticks(1);
	EXPECT_EQ(fr_state_doflush, 0);

	/* A rule with its own limit is held to that one only. */
	pfx::Rule *r = pfx::rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE | FR_QUICK);
	// This limit replaces fr_statemax for the rule's own entries. Two UDP entries already fill the
	// global limit of 2, yet ports 2001 to 2003 still get entries and 2004 is counted in
	// iss_maxref. The total is 2 + 3 = 5, which also shows that the forced flush took neither UDP
	// entry.
	r->r.rl_statemax = 3;
	r->d.id_val.im_proto = 6;
	r->d.id_mask.im_proto = 0xff;
	ASSERT_EQ(pfx::request(QZTIOC_INSRULE, r), 0);
	for (uint16_t p = 1; p <= 4; p++)
		(void)out(pfx::tcp4(IN_HOST, OUT_HOST, 2000 + p, 80, 0x02));
	EXPECT_EQ(ips_count, 5u);
	EXPECT_EQ(ips_stats.iss_maxref, 1u);
	EXPECT_EQ(tarvex[1][0]->rl_statecnt, 3);
}

/* The forced flush removes the oldest entries first when nothing else can go. */
TEST_F(TarvexState, ForcedFlushTakesTheOldest)
{
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 6);
	fr_ticks = 5000;
	const uint8_t S = 0x02, A = 0x10;
	/* An established connection (5/5) that the class-2 walk must leave. */
	ASSERT_EQ(out(pfx::tcp4(IN_HOST, OUT_HOST, 3000, 80, S, 1)).error, 0);
	ASSERT_EQ(in(pfx::tcp4(OUT_HOST, IN_HOST, 80, 3000, S | A, 9, 2)).error, 0);
	ASSERT_EQ(out(pfx::tcp4(IN_HOST, OUT_HOST, 3000, 80, A, 2, 10)).error, 0);
	// The fourth segment is needed: after the third, side 0 is in state 5 but side 1 is still in
	// 3, and it moves to 5 when it sends an ACK of its own.
	ASSERT_EQ(in(pfx::tcp4(OUT_HOST, IN_HOST, 80, 3000, A, 10, 2)).error, 0);
	ASSERT_EQ(ips_list->is_state[0], 5u);
	ASSERT_EQ(ips_list->is_state[1], 5u);
	/* Long overdue (the timer never ran): the steps reach its expiry. */
	fr_ticks = 5000 + 864000 + 2 * 86400;
	// Clearing the time of the last flush keeps the ten-tick guard from refusing this one. The
	// clock was set directly, without running the timer, because a tick would expire the entry
	// before the flush could remove it. Its expiry is 5000 + 864000 = 869000, and the clock now
	// stands 172800 past that.
	ips_lastflush = 0;
	EXPECT_EQ(fr_stflush(2, 0), 1);
	EXPECT_EQ(ips_count, 0u);
	EXPECT_EQ(ips_lastflush, fr_ticks);
	/* Within ten ticks of the last one nothing is forced. */
	ASSERT_EQ(out(pfx::tcp4(IN_HOST, OUT_HOST, 3001, 80, S, 1)).error, 0);
	ASSERT_EQ(in(pfx::tcp4(OUT_HOST, IN_HOST, 80, 3001, S | A, 9, 2)).error, 0);
	ASSERT_EQ(out(pfx::tcp4(IN_HOST, OUT_HOST, 3001, 80, A, 2, 10)).error, 0);
	ASSERT_EQ(in(pfx::tcp4(OUT_HOST, IN_HOST, 80, 3001, A, 10, 2)).error, 0);
	// The flush above stored the current clock in ips_lastflush, so five ticks later the call
	// falls inside the guard, returns 0 and leaves the new connection alone.
	fr_ticks += 5;
	EXPECT_EQ(fr_stflush(2, 0), 0);
	EXPECT_EQ(ips_count, 1u);
}

TEST_F(TarvexState, MulticastEchoFilledByAUnicastReply)
{
	pfx::Rule *r = pfx::rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 6);
	r->d.id_val.im_proto = IPPROTO_ICMPV6;
	r->d.id_mask.im_proto = 0xff;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	// IPv6 gets a blocking rule of its own, so that the refusal of member 8 at the end of the test
	// comes from a rule.
	pfx::Rule *b6 = pfx::rule(FR_BLOCK | FR_INQUE, 6);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, b6), 0);
	const uint8_t me[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const uint8_t group[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	uint8_t member[16];
	memcpy(member, me, 16);
	member[15] = 7;
	std::vector<uint8_t> req = {128, 0, 0, 0, 0x12, 0x34, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8};
	ASSERT_EQ(pfx::run(&pfx::ifs[1].ifp, true, pfx::ip6(me, group, IPPROTO_ICMPV6, req)).error, 0);
	ASSERT_EQ(pfx::entries().size(), 1u);
	ipstate *is = ips_list;
	// The 0x800 flag stays set while the answering address is still unknown, because replies to a
	// group come from a member's own address. The first matching reply writes that address into
	// is_dst, clears the flag and lowers iss_wild. After that member 7 is fixed as the peer and
	// member 8 is refused.
	EXPECT_NE(is->is_flags & 0x800, 0u);
	EXPECT_EQ(ips_stats.iss_wild, 1u);
	auto rep = req;
	rep[0] = 129;
	EXPECT_EQ(pfx::run(&pfx::ifs[1].ifp, false, pfx::ip6(member, me, IPPROTO_ICMPV6, rep)).error, 0);
	EXPECT_EQ(is->is_flags & 0x800, 0u);
	EXPECT_EQ(memcmp(is->is_dst, member, 16), 0);
	EXPECT_EQ(ips_stats.iss_wild, 0u);
	/* Now filled, the entry answers that member through the full hash only. */
	EXPECT_EQ(pfx::run(&pfx::ifs[1].ifp, false, pfx::ip6(member, me, IPPROTO_ICMPV6, rep)).error, 0);
	member[15] = 8;
	EXPECT_NE(pfx::run(&pfx::ifs[1].ifp, false, pfx::ip6(member, me, IPPROTO_ICMPV6, rep)).error, 0);
}

TEST_F(TarvexState, IcmpErrorsFollowTheirConnection)
{
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 17);
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 1);
	const auto q = pfx::udp4(IN_HOST, OUT_HOST, 5000, 53);
	ASSERT_EQ(out(q).error, 0);
	ASSERT_EQ(ips_count, 1u);
	const ipstate *is = ips_list;
	/* One packet sent: two errors about it pass, a third is refused. */
	EXPECT_EQ(in(pfx::icmperr4(OUT_HOST, IN_HOST, q)).error, 0);
	EXPECT_EQ(in(pfx::icmperr4(0x0b000077, IN_HOST, q)).error, 0) << "a router on the way";
	// An error passes while the errors already counted do not exceed the packets sent: 0 and 1
	// pass against one packet, 2 does not. A refused error is not counted, so is_icmppkts stays at
	// 2.
	EXPECT_NE(in(pfx::icmperr4(OUT_HOST, IN_HOST, q)).error, 0);
	EXPECT_EQ(is->is_icmppkts[2], 2u);
	/* A quote of another flow finds nothing. */
	EXPECT_NE(in(pfx::icmperr4(OUT_HOST, IN_HOST, pfx::udp4(IN_HOST, OUT_HOST, 5001, 53))).error, 0);
	/* Outer options or a short packet: no match. */
	auto opt = pfx::icmperr4(OUT_HOST, IN_HOST, q);
	// A second packet raises the allowance before the malformed errors are tried. Without it they
	// would be refused by the count, and the checks on options and length would prove nothing.
	ASSERT_EQ(out(q).error, 0);
	{
		inetfx::Dgram d;
		d.src = OUT_HOST;
		d.dst = IN_HOST;
		d.proto = 1;
		d.options = {1, 1, 1, 0};
		// Everything after the good error's 20-byte IP header is reused, so the four option bytes
		// are what sets this packet apart from one that passes.
		d.payload.assign(opt.begin() + 20, opt.end());
		auto b = inetfx::build(d);
		EXPECT_NE(in(b).error, 0) << "outer options";
	}
	// The outer IP header, the ICMP header and the quote make 20 + 8 + 19 = 47 bytes, so the quote
	// is one byte short of a full IP header. Neither this refusal nor the one above uses up the
	// allowance, as the next line shows.
	EXPECT_NE(in(pfx::icmperr4(OUT_HOST, IN_HOST, q, 19)).error, 0) << "47 bytes";
	EXPECT_EQ(in(pfx::icmperr4(OUT_HOST, IN_HOST, q)).error, 0) << "the second packet's allowance";

	/* Echo requests are found by their identifier; a quoted reply matches nothing. */
	const auto ping = pfx::echo4(IN_HOST, OUT_HOST, 8, 0x4242);
	ASSERT_EQ(out(ping).error, 0);
	EXPECT_EQ(in(pfx::icmperr4(OUT_HOST, IN_HOST, ping, 28, 11)).error, 0);
	// One packet sent and one error counted would still allow another, so the refusal comes from
	// the quoted type 0 and not from the limit.
	EXPECT_NE(in(pfx::icmperr4(OUT_HOST, IN_HOST, pfx::echo4(IN_HOST, OUT_HOST, 0, 0x4242), 28, 11)).error, 0);
}

// The first error about this same flow passes in the test before. Here FR_NOICMPERR on the rule
// that made the entry turns it away.
TEST_F(TarvexState, EntryRefusingErrors)
{
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE | FR_NOICMPERR, 17);
	const auto q = pfx::udp4(IN_HOST, OUT_HOST, 5000, 53);
	ASSERT_EQ(out(q).error, 0);
	EXPECT_NE(in(pfx::icmperr4(OUT_HOST, IN_HOST, q)).error, 0);
}

TEST_F(TarvexState, Icmp6PacketTooBigQuotingTcp)
{
	pfx::Rule *r = pfx::rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 6);
	r->d.id_val.im_proto = 6;
	r->d.id_mask.im_proto = 0xff;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r), 0);
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, pfx::rule(FR_BLOCK | FR_INQUE, 6)), 0);
	const uint8_t me[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const uint8_t peer[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
	// The router is neither end of the connection, so the entry has to be found from the quoted
	// segment and not from the error's own source address.
	const uint8_t router[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	std::vector<uint8_t> tcp(20, 0);
	// A bare SYN from port 0x0401 = 1025 to port 80 with sequence number 1. The 0x50 gives a
	// header of five 32-bit words, the 20 bytes allocated above.
	tcp[0] = 0x04; tcp[1] = 0x01; tcp[3] = 80; tcp[7] = 1; tcp[12] = 0x50; tcp[13] = 0x02;
	tcp[14] = 0x10;
	const auto seg = pfx::ip6(me, peer, 6, tcp);
	ASSERT_EQ(pfx::run(&pfx::ifs[1].ifp, true, seg).error, 0);
	ASSERT_EQ(ips_count, 1u);
	// Type 2 is Packet Too Big, and the last four bytes carry the MTU, 0x0500 = 1280. The whole
	// segment follows as the quote.
	std::vector<uint8_t> err = {2, 0, 0, 0, 0, 0, 0x05, 0x00};
	err.insert(err.end(), seg.begin(), seg.end());
	EXPECT_EQ(pfx::run(&pfx::ifs[1].ifp, false, pfx::ip6(router, me, IPPROTO_ICMPV6, err)).error, 0);
	EXPECT_EQ(ips_list->is_icmppkts[2], 1u) << "reverse, inbound";
	/* The IPv4 counter rule holds here too: one segment, two errors. */
	EXPECT_EQ(pfx::run(&pfx::ifs[1].ifp, false, pfx::ip6(router, me, IPPROTO_ICMPV6, err)).error, 0);
	EXPECT_NE(pfx::run(&pfx::ifs[1].ifp, false, pfx::ip6(router, me, IPPROTO_ICMPV6, err)).error, 0);
}

TEST_F(TarvexState, FlushClasses)
{
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 6);
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 17);
	const uint8_t S = 0x02, A = 0x10;
	ASSERT_EQ(out(pfx::tcp4(IN_HOST, OUT_HOST, 3000, 80, S, 1)).error, 0);
	ASSERT_EQ(in(pfx::tcp4(OUT_HOST, IN_HOST, 80, 3000, S | A, 9, 2)).error, 0);
	ASSERT_EQ(out(pfx::tcp4(IN_HOST, OUT_HOST, 3000, 80, A, 2, 10)).error, 0);
	ASSERT_EQ(in(pfx::tcp4(OUT_HOST, IN_HOST, 80, 3000, A, 10, 2)).error, 0);
	ASSERT_EQ(out(pfx::tcp4(IN_HOST, OUT_HOST, 3001, 80, S, 1)).error, 0);
	ASSERT_EQ(out(pfx::udp4(IN_HOST, OUT_HOST, 3002, 53)).error, 0);
	ASSERT_EQ(ips_count, 3u);
	// The command refuses class 2, although ForcedFlushTakesTheOldest passes it straight to
	// fr_stflush. The classes then run from narrow to wide: class 1 leaves the 5/5 connection and
	// the UDP entry, and class 0 takes those two.
	EXPECT_EQ(flush(2), -EINVAL);
	EXPECT_EQ(flush(1, QZTIOC_FLUSH6), 0) << "no IPv6 entries";
	EXPECT_EQ(flush(1), 1) << "the half-open connection";
	EXPECT_EQ(ips_stats.iss_fin, 1u);
	EXPECT_EQ(flush(0), 2);
	EXPECT_EQ(ips_count, 0u);
	/* A read-only opener changes nothing. */
	int v = 0;
	EXPECT_EQ(pfx::ioctl(QZTIOC_FLUSH, &v, QZT_MINOR_STATE, 1), EPERM);
}

/* Removed while a packet holds it: no lookup finds it, the memory stays until released. */
TEST_F(TarvexState, RemoveWhileHeld)
{
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 17);
	const auto q = pfx::udp4(IN_HOST, OUT_HOST, 5000, 53);
	ASSERT_EQ(out(q).error, 0);
	void *held = ips_list;
	ips_list->is_ref++;	/* as a packet's description holds it */
	auto *rec = vxhost::user_new<ipstate>();
	*rec = *ips_list;
	// The entry to remove is found by comparing the record's contents, so a port that differs by
	// one gives ESRCH even though the rest was copied from the live entry.
	rec->is_ps.is_ts.ts_sport = htons(5001);
	EXPECT_EQ(pfx::ioctl(QZTIOC_STREMOVE, pfx::obj(rec, sizeof(*rec), QZTOBJ_STATE),
	    QZT_MINOR_STATE), ESRCH);
	rec->is_ps.is_ts.ts_sport = htons(5000);
	EXPECT_EQ(pfx::ioctl(QZTIOC_STREMOVE, pfx::obj(rec, sizeof(*rec), QZTOBJ_STATE),
	    QZT_MINOR_STATE), 0);
	EXPECT_EQ(ips_list, nullptr);
	// Removal unlinks the entry at once, but the extra reference keeps it allocated and counted.
	// ips_count drops when fr_statederef gives up the last reference, which also clears the
	// caller's pointer.
	EXPECT_EQ(ips_count, 1u);
	EXPECT_NE(in(pfx::udp4(OUT_HOST, IN_HOST, 53, 5000)).error, 0);
	fr_statederef(nullptr, &held);
	EXPECT_EQ(held, nullptr);
	EXPECT_EQ(ips_count, 0u);
}

TEST_F(TarvexState, GetWalkAndPutBack)
{
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 17);
	auto *sv = vxhost::user_new<ipstate_saved>();
	auto *o = pfx::obj(sv, sizeof(*sv), QZTOBJ_STATESAVE);
	EXPECT_EQ(pfx::ioctl(QZTIOC_STGET, o, QZT_MINOR_STATE), EACCES);
	ASSERT_EQ(lock(1), 0);
	EXPECT_EQ(pfx::ioctl(QZTIOC_STGET, o, QZT_MINOR_STATE), ENOENT);
	// A locked table makes no entries, so it has to be unlocked while the three flows are set up
	// and locked again for the walk.
	ASSERT_EQ(lock(0), 0);
	for (uint16_t p = 1; p <= 3; p++)
		ASSERT_EQ(out(pfx::udp4(IN_HOST, OUT_HOST, 6000 + p, 53)).error, 0);
	ASSERT_EQ(lock(1), 0);
	EXPECT_EQ(out(pfx::udp4(IN_HOST, OUT_HOST, 7000, 53)).error, 0);
	EXPECT_EQ(ips_count, 3u) << "nothing is made while locked";

	std::vector<ipstate_saved> got;
	// The record is both the cursor and the result: a null ips_next asks for the head of the list,
	// and each call leaves the next position in it. The loop must stop at a null, since another
	// call would start over. The bound of 10 turns a list that never ends into a failed size check
	// instead of a hang.
	memset(sv, 0, sizeof(*sv));
	for (int n = 0; n < 10; n++) {
		ASSERT_EQ(pfx::ioctl(QZTIOC_STGET, o, QZT_MINOR_STATE), 0);
		got.push_back(*sv);
		if (sv->ips_next == nullptr)
			break;
	}
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[0].ips_is.is_sport, htons(6003)) << "newest first";
	EXPECT_EQ(got[2].ips_is.is_sport, htons(6001));
	EXPECT_EQ(got[0].ips_is.is_ifp[2], nullptr) << "no kernel addresses beyond the walk's";
	/* A next pointer that is not an entry. */
	sv->ips_next = reinterpret_cast<ipstate *>(sv);
	EXPECT_EQ(pfx::ioctl(QZTIOC_STGET, o, QZT_MINOR_STATE), ESRCH);

	/* Flush, then put the first one back with its own rule copy. */
	ASSERT_EQ(lock(0), 0);
	ASSERT_EQ(flush(0), 3);
	EXPECT_EQ(pfx::ioctl(QZTIOC_STPUT, o, QZT_MINOR_STATE), EACCES);
	ASSERT_EQ(lock(1), 0);
	*sv = got[0];
	sv->ips_is.is_flags |= IPS_SAVED_RULE;
	// The stored hash value cannot be used as it stands. The put must compute a new one, or the
	// answers at the end of the test would look in another bucket and be blocked.
	sv->ips_is.is_hv = 12345;	/* taken under other seeds */
	sv->ips_is.is_tqflags |= 1;
	// The rule copy is filled with pointers and a count that mean nothing in this kernel. The put
	// must clear the pointers, because following one would reach an arbitrary address, and must
	// start both counts at 1 for the single entry that uses the rule.
	sv->ips_fr.rl_func = reinterpret_cast<fr_func_t>(0x1234);
	sv->ips_fr.rl_data = reinterpret_cast<void *>(0x5678);
	sv->ips_fr.rl_dsize = 152;
	sv->ips_fr.rl_next = reinterpret_cast<fr_rule *>(0x9abc);
	sv->ips_fr.rl_ifp[1] = reinterpret_cast<struct ifnet *>(0xdef0);
	sv->ips_fr.rl_statecnt = 77;
	ASSERT_EQ(pfx::ioctl(QZTIOC_STPUT, o, QZT_MINOR_STATE), 0);
	ASSERT_EQ(ips_count, 1u);
	ipstate *is = ips_list;
	ASSERT_NE(is->is_rule, nullptr);
	EXPECT_EQ(sv->ips_is.is_rule, is->is_rule) << "the record learns the rule's address";
	EXPECT_EQ(is->is_rule->rl_func, nullptr);
	EXPECT_EQ(is->is_rule->rl_data, nullptr);
	EXPECT_EQ(is->is_rule->rl_next, nullptr);
	EXPECT_EQ(is->is_rule->rl_ifp[1], nullptr);
	EXPECT_EQ(is->is_rule->rl_refcnt, 1);
	EXPECT_EQ(is->is_rule->rl_statecnt, 1);
	EXPECT_EQ(is->is_ref, 1);
	EXPECT_EQ(is->is_tqflags & 1, 0u);
	// The walk handed this pointer out as null, so the value seen here can only have come from
	// looking up the interface again.
	EXPECT_EQ(is->is_ifp[2], &pfx::ifs[1].ifp) << "resolved from its name";
	/* A second entry naming that rule shares it. */
	auto second = got[1];
	// The new address learned from the first put stands in for the old one. The put looks for it
	// among the rules of existing entries and takes another reference, which is why the made-up
	// 0x4444 below ends in ESRCH.
	second.ips_is.is_rule = is->is_rule;
	second.ips_is.is_flags &= ~IPS_SAVED_RULE;
	*sv = second;
	ASSERT_EQ(pfx::ioctl(QZTIOC_STPUT, o, QZT_MINOR_STATE), 0);
	EXPECT_EQ(ips_count, 2u);
	EXPECT_EQ(ips_list->is_rule, is->is_rule);
	EXPECT_EQ(is->is_rule->rl_refcnt, 2);
	fr_rule *shared = is->is_rule;
	/* A rule no entry uses. */
	sv->ips_is.is_rule = reinterpret_cast<fr_rule *>(0x4444);
	EXPECT_EQ(pfx::ioctl(QZTIOC_STPUT, o, QZT_MINOR_STATE), ESRCH);
	EXPECT_EQ(ips_count, 2u);
	/* A TCP state past the last is refused. */
	*sv = got[2];
	sv->ips_is.is_p = 6;
	// State 11 is the last one, and an entry in state 12 would make fr_tcp_age panic on its next
	// segment, so the number has to be refused on loading. The null rule keeps the rule lookup
	// from being the cause.
	sv->ips_is.is_state[1] = 12;
	sv->ips_is.is_rule = nullptr;
	EXPECT_EQ(pfx::ioctl(QZTIOC_STPUT, o, QZT_MINOR_STATE), EINVAL);
	/* A wildcard entry counts as one. */
	*sv = got[2];
	sv->ips_is.is_rule = shared;
	sv->ips_is.is_flags &= ~IPS_SAVED_RULE;
	// got[2] is the flow from port 6001. With its source port marked open it adds one to iss_wild,
	// and the answer to 6001 below fills the port in and brings the count back to 0.
	sv->ips_is.is_flags |= IPS_WSPORT;
	ASSERT_EQ(pfx::ioctl(QZTIOC_STPUT, o, QZT_MINOR_STATE), 0);
	EXPECT_EQ(ips_stats.iss_wild, 1u);
	ASSERT_EQ(lock(0), 0);
	/* The loaded entry is found where a lookup looks: its answer passes. */
	EXPECT_EQ(in(pfx::udp4(OUT_HOST, IN_HOST, 53, 6003)).error, 0);
	EXPECT_EQ(in(pfx::udp4(OUT_HOST, IN_HOST, 53, 6002)).error, 0);
	EXPECT_EQ(in(pfx::udp4(OUT_HOST, IN_HOST, 53, 6001)).error, 0) << "the wildcard's fill";
	EXPECT_EQ(ips_stats.iss_wild, 0u);
}

TEST_F(TarvexState, StatisticsAddressesOnlyForTheSuperUser)
{
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 17);
	ASSERT_EQ(out(pfx::udp4(IN_HOST, OUT_HOST, 5000, 53)).error, 0);
	auto *st = vxhost::user_new<ips_stat>();
	ASSERT_EQ(pfx::ioctl(QZTIOC_STGETSTATS, pfx::obj(st, sizeof(*st), QZTOBJ_STATESTATS),
	    QZT_MINOR_STATE, 1), 0);
	EXPECT_EQ(st->iss_active, 1u);
	EXPECT_EQ(st->iss_udp, 1u);
	EXPECT_EQ(st->iss_statesize, 5737u);
	EXPECT_EQ(st->iss_statemax, 4013u);
	EXPECT_EQ(st->iss_inuse, 1u);
	EXPECT_NE(st->iss_list, 0u);
	vxhost::set_superuser(false);
	// The same record is read again, so the zeros below replace the list address seen before.
	// Counters such as iss_active stay readable without the privilege.
	ASSERT_EQ(pfx::ioctl(QZTIOC_STGETSTATS, pfx::obj(st, sizeof(*st), QZTOBJ_STATESTATS),
	    QZT_MINOR_STATE, 1), 0);
	EXPECT_EQ(st->iss_list, 0u);
	EXPECT_EQ(st->iss_table, 0u);
	EXPECT_EQ(st->iss_bucketlen, 0u);
	EXPECT_EQ(st->iss_active, 1u);
}

/* A keep-state entry made for a first fragment lets its later fragments through. */
TEST_F(TarvexState, FragmentsOfAnEntry)
{
	pfx::add_rule(FR_PASS | FR_OUTQUE | FR_KEEPSTATE, 17);
	// The 64 data bytes and the 8-byte UDP header make 72 bytes, cut into 24 and 48. The ports lie
	// in the first piece, so that one can be matched against the entry.
	auto whole = pfx::udp4(IN_HOST, OUT_HOST, 5000, 53, 64);
	ASSERT_EQ(out(pfx::frag4(whole, 0, 24, true)).error, 0);
	EXPECT_EQ(ips_count, 1u);
	EXPECT_EQ(fr_fragentries, 1u);
	/* The answer, in two pieces: the first by the table, the second by the cache it makes. */
	auto back = pfx::udp4(OUT_HOST, IN_HOST, 53, 5000, 64);
	EXPECT_EQ(in(pfx::frag4(back, 0, 24, true)).error, 0);
	// This piece carries no ports for a state lookup. It passes through the fragment entry left by
	// the piece before it, and the single cache hit belongs to it.
	EXPECT_EQ(in(pfx::frag4(back, 24, 48, false)).error, 0);
	EXPECT_EQ(ipfr_stats.ifs_hits, 1u);
}

} // namespace

// The authentication queue: packets held by an authenticate rule, handed to a waiting
// program, decided and re-sent, and judged by the decision when they come back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "tarvex_fixture.h"
#include "tarvex_state_fixture.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/pktfilter/tarvex_state.h"

using namespace vx;

namespace {

constexpr uint32_t PEER = 0x0a000002, ME = 0x0a000001;

// Every test starts with the filter enabled and two rules loaded: an inbound one that holds
// protocol 17 and a quick outbound pass for protocol 1. The single user record rec_ is shared by
// wait() and reply(). A wait fills in the slot and packet description, and the reply hands the
// same record back, so a test must wait before it replies, and whatever it edits in between
// changes what the reply claims.
class TarvexAuth : public ::testing::Test {
protected:
	void SetUp() override
	{
		pfx::start();
		ASSERT_EQ(pfx::enable(true), 0);
		auth_ = pfx::add_rule(FR_AUTH | FR_INQUE, 17);
		pfx::add_rule(FR_PASS | FR_OUTQUE | FR_QUICK, 1);
		rec_ = vxhost::user_new<fr_authentry>();
		obj_ = pfx::obj(rec_, sizeof(*rec_), QZTOBJ_AUTH);
	}
	void TearDown() override
	{
		// Packets a test left on the input queue are freed here. The sleep script goes too, since
		// it can capture the fixture, which does not outlive the test.
		drain();
		vxhost::set_sleep_script(nullptr);
		pfx::finish();
	}
	/* Packets put back on the IP input queue. */
	static std::vector<std::vector<uint8_t>> drain()
	{
		std::vector<std::vector<uint8_t>> v;
		while (struct mbuf *m = ifq_dequeue(&ipintrq)) {
			v.push_back(inetfx::bytes(m));
			m_freem(m);
		}
		return v;
	}
	static pfx::Run hold(uint16_t sport = 7)
	{
		return pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(PEER, ME, sport, 7001));
	}
	// Mode 3 opens for reading and writing, mode 1 for reading only.
	int wait(uint32_t size = 0, void *buf = nullptr, int mode = 3)
	{
		rec_->fae_size = size;
		rec_->fae_buf = buf != nullptr ? vxhost::uaddr(buf) : 0;
		return pfx::ioctl(QZTIOC_AUTHWAIT, obj_, QZT_MINOR_AUTH, mode);
	}
	int reply(uint32_t pass, int mode = 3)
	{
		rec_->fae_pass = pass;
		return pfx::ioctl(QZTIOC_AUTHREPLY, obj_, QZT_MINOR_AUTH, mode);
	}
	pfx::Rule *auth_ = nullptr;
	fr_authentry *rec_ = nullptr;
	fr_ioobj *obj_ = nullptr;
};

TEST_F(TarvexAuth, The33rdIsRefused)
{
	for (int i = 0; i < 32; i++) {
		const auto r = hold((uint16_t)(100 + i));
		EXPECT_EQ(r.error, 0);
		EXPECT_TRUE(r.consumed);
	}
	EXPECT_EQ(hold(200).error, ENOSPC);
	EXPECT_EQ(fr_authstats.fas_added, 32u);
	EXPECT_EQ(fr_authstats.fas_nospace, 1u);
	/* Once the ring has wrapped, nothing more until it empties. */
	ASSERT_EQ(wait(), 0);
	EXPECT_EQ(rec_->fae_slot, 0);
	ASSERT_EQ(reply(FR_PASS | FR_INQUE), 0);
	EXPECT_EQ(hold(201).error, ENOSPC);
}

TEST_F(TarvexAuth, PassWithKeepStateThroughAPrivateRule)
{
	const auto held = pfx::udp4(PEER, ME, 7, 7001);
	ASSERT_TRUE(pfx::run(&pfx::ifs[0].ifp, false, held).consumed);
	ASSERT_EQ(wait(), 0);
	EXPECT_EQ(rec_->fae_slot, 0);
	EXPECT_EQ(rec_->fae_info.pk_ifp, nullptr) << "no kernel addresses handed out";
	EXPECT_EQ(rec_->fae_info.pk_rule, nullptr);
	ASSERT_EQ(reply(FR_PASS | FR_INQUE | FR_KEEPSTATE), 0);
	EXPECT_EQ(fr_authstats.fas_queok, 1u);
	auto back = drain();
	ASSERT_EQ(back.size(), 1u);
	EXPECT_EQ(back[0], held) << "put back as it came, in network order";
	/* Through the filter again: the decision applies, with the state it asks for. */
	const auto r = pfx::run(&pfx::ifs[0].ifp, false, back[0]);
	EXPECT_EQ(r.error, 0);
	EXPECT_FALSE(r.consumed);
	EXPECT_EQ(fr_authstats.fas_hits, 2u);
	EXPECT_EQ(fr_authused, 0);
	ASSERT_EQ(ips_count, 1u);
	// The state entry must not hang on the loaded rule, whose flags say authenticate. It points to
	// a separate rule that carries the replied flags and the arrival interface.
	fr_rule *priv = ips_list->is_rule;
	ASSERT_NE(priv, nullptr);
	EXPECT_NE(priv, tarvex[0][0]);
	EXPECT_EQ(priv, fr_authlist);
	EXPECT_EQ(priv->rl_ifp[0], &pfx::ifs[0].ifp);
	EXPECT_EQ(priv->rl_data, nullptr) << "the original's match data stays the original's";
	EXPECT_EQ(priv->rl_flags, FR_PASS | FR_INQUE | FR_KEEPSTATE);
	/* The next datagram of that exchange is the table's, not held again. */
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, held).error, 0);
	EXPECT_EQ(fr_authstats.fas_added, 1u);
	/* The private rule goes once the entry has. */
	int cls = 0;
	ASSERT_EQ(pfx::ioctl(QZTIOC_FLUSH, &cls, QZT_MINOR_STATE), 0);
	// Flushing the state only drops the entry's hold on the private rule. The rule is looked for
	// after the next tick, so the order flush, tick, check matters.
	pfx::ticks(1);
	EXPECT_EQ(fr_authlist, nullptr);
	// Down to one reference: neither the held packet nor the private rule keeps the loaded rule
	// any longer.
	EXPECT_EQ(tarvex[0][0]->rl_refcnt, 1);
}

TEST_F(TarvexAuth, DecisionsThatBlock)
{
	// None of these values carries a pass. Even a reply of authenticate must end as a block and
	// not hold the packet a second time.
	for (uint32_t decision : {0u, (uint32_t)FR_AUTH, (uint32_t)FR_BLOCK}) {
		ASSERT_TRUE(hold().consumed);
		ASSERT_EQ(wait(), 0);
		ASSERT_EQ(reply(decision), 0);
		auto back = drain();
		// A blocking reply still requeues the packet; the verdict falls only when it runs through
		// the filter again, and that also frees the slot for the next round.
		ASSERT_EQ(back.size(), 1u);
		EXPECT_NE(pfx::run(&pfx::ifs[0].ifp, false, back[0]).error, 0) << decision;
		EXPECT_EQ(fr_authused, 0);
	}
}

TEST_F(TarvexAuth, ReplyChecks)
{
	ASSERT_TRUE(hold().consumed);
	ASSERT_EQ(wait(), 0);
	const fr_authentry got = *rec_;
	// A slot number alone is not enough: the packet description must match too, so one flipped
	// identification bit is refused.
	rec_->fae_info.pk_ipid ^= 1;
	EXPECT_EQ(reply(FR_PASS), ESRCH);
	EXPECT_EQ(fr_authslots[0].fae_slot, 0) << "still waiting";
	*rec_ = got;
	// Slots run from 0 to 31, so 32 is the first index out of range.
	rec_->fae_slot = 32;
	EXPECT_EQ(reply(FR_PASS), ESRCH);
	rec_->fae_slot = 5;
	EXPECT_EQ(reply(FR_PASS), ESRCH) << "a free slot";
	*rec_ = got;
	/* Read-only openers neither see nor release held packets. */
	EXPECT_EQ(wait(0, nullptr, 1), EPERM);
	EXPECT_EQ(reply(FR_PASS, 1), EPERM);
	/* The held packet came in: a record claiming otherwise does not send it out. */
	rec_->fae_info.pk_out = 1;
	ASSERT_EQ(reply(FR_PASS), 0);
	EXPECT_EQ(fr_authstats.fas_queok, 1u);
	EXPECT_EQ(fr_authstats.fas_sendok, 0u);
	EXPECT_TRUE(pfx::outs().empty());
	EXPECT_EQ(drain().size(), 1u);
	/* Decided, its chain gone: a second reply has nothing to send. */
	*rec_ = got;
	// The drained packet was never run through the filter again, so its slot is still taken and
	// the record still matches. That is why the error differs from the ESRCH of a free slot.
	EXPECT_EQ(reply(FR_PASS), EINVAL);
}

TEST_F(TarvexAuth, FullInputQueue)
{
	const int limit = ipintrq.ifq_limit;
	// With a limit of 0 the queue takes nothing, so the requeue fails.
	ipintrq.ifq_limit = 0;
	ASSERT_TRUE(hold().consumed);
	ASSERT_EQ(wait(), 0);
	EXPECT_EQ(reply(FR_PASS), ENOBUFS);
	ipintrq.ifq_limit = limit;
	EXPECT_EQ(fr_authstats.fas_quefail, 1u);
	EXPECT_EQ(fr_authused, 0);
	// -1 marks a free slot. A failed requeue gives the slot up at once, as no packet will come
	// back to claim it.
	EXPECT_EQ(fr_authslots[0].fae_slot, -1);
}

TEST_F(TarvexAuth, OutboundReplySendsThroughIpOutput)
{
	// The fixture's rules hold inbound packets only.
	pfx::add_rule(FR_AUTH | FR_OUTQUE | FR_QUICK, 17);
	const auto sent = pfx::udp4(ME, PEER, 7001, 9);
	ASSERT_TRUE(pfx::run(&pfx::ifs[0].ifp, true, sent).consumed);
	// Emptied first, so that the one entry expected below can only come from the reply.
	stackw::sent().clear();
	ASSERT_EQ(wait(), 0);
	ASSERT_EQ(reply(FR_PASS | FR_OUTQUE), 0);
	EXPECT_EQ(fr_authstats.fas_sendok, 1u);
	ASSERT_EQ(stackw::sent().size(), 1u);
	EXPECT_EQ(stackw::sent()[0].flags, IPOUT_FORWARDING);
	EXPECT_EQ(stackw::sent()[0].bytes, sent);
	/* IP output hands it to the filter again, which lets it go as decided. */
	const auto r = pfx::run(&pfx::ifs[0].ifp, true, stackw::sent()[0].bytes);
	EXPECT_EQ(r.error, 0);
	EXPECT_FALSE(r.consumed);
	EXPECT_EQ(fr_authstats.fas_hits, 2u);
	stackw::sent().clear();
}

/* A held IPv6 packet goes back through IPv6's own input queue. */
TEST_F(TarvexAuth, Ipv6HeldAndPutBack)
{
	pfx::Rule *r6 = pfx::rule(FR_AUTH | FR_INQUE, 6);
	r6->d.id_val.im_proto = 17;
	r6->d.id_mask.im_proto = 0xff;
	ASSERT_EQ(pfx::request(QZTIOC_ADDRULE, r6), 0);
	const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
	const uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	// Ports 7 and 0x1b59 (7001), then length 12: 8 bytes of header and 4 of data.
	const std::vector<uint8_t> udp = {0, 7, 0x1b, 0x59, 0, 12, 0, 0, 1, 2, 3, 4};
	const auto pkt = pfx::ip6(a, b, 17, udp);
	ASSERT_TRUE(pfx::run(&pfx::ifs[0].ifp, false, pkt).consumed);
	ASSERT_EQ(wait(), 0);
	ASSERT_EQ(reply(FR_PASS | FR_INQUE), 0);
	EXPECT_EQ(ipintrq.ifq_count, 0);
	ASSERT_EQ(ip6intrq.ifq_count, 1);
	struct mbuf *m = ifq_dequeue(&ip6intrq);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(inetfx::bytes(m), pkt);
	m_freem(m);
	// The mbuf is already freed and a fresh copy is run, so the decision is found by the packet's
	// contents, not by its buffer.
	EXPECT_EQ(pfx::run(&pfx::ifs[0].ifp, false, pkt).error, 0);
	EXPECT_EQ(fr_authstats.fas_hits, 2u);
}

TEST_F(TarvexAuth, HeldPacketExpires)
{
	ASSERT_TRUE(hold().consumed);
	pfx::ticks(599);
	EXPECT_EQ(fr_authused, 1);
	pfx::ticks(1);
	EXPECT_EQ(fr_authused, 0);
	EXPECT_EQ(fr_authstats.fas_expire, 1u);
	EXPECT_EQ(fr_authpkts[0], nullptr);
	// Both ring indices return to 0 once the last packet is gone, which lets a wrapped ring fill
	// again.
	EXPECT_EQ(fr_authstart, 0);
	EXPECT_EQ(fr_authend, 0);
}

TEST_F(TarvexAuth, WaitCopiesTheBytesAsked)
{
	const auto held = pfx::udp4(PEER, ME, 7, 7001);
	ASSERT_TRUE(pfx::run(&pfx::ifs[0].ifp, false, held, {10}).consumed);
	ASSERT_TRUE(hold(8).consumed);
	ASSERT_TRUE(hold(9).consumed);
	auto *buf = static_cast<uint8_t *>(vxhost::user_low(100));
	// The fill value shows where each copy stops.
	memset(buf, 0xee, 100);
	ASSERT_EQ(wait(0, buf), 0);
	EXPECT_EQ(buf[0], 0xee) << "size 0: no bytes";
	// Each wait moves on to the next held packet without needing a reply, so this one describes
	// slot 1. Byte 14 lies in the source address, which all three packets share, so comparing it
	// with the first is valid.
	ASSERT_EQ(wait(15, buf), 0);
	EXPECT_EQ(rec_->fae_slot, 1);
	EXPECT_EQ(buf[0], 0x45);
	EXPECT_EQ(buf[14], held[14]);
	EXPECT_EQ(buf[15], 0xee);
	// Asking for more than the packet holds copies just its length.
	ASSERT_EQ(wait(100, buf), 0);
	EXPECT_EQ(memcmp(buf, pfx::udp4(PEER, ME, 9, 7001).data(), held.size()), 0);
	EXPECT_EQ(buf[held.size()], 0xee);
}

TEST_F(TarvexAuth, WaitSleepsUntilAPacketIsHeld)
{
	// An error from the sleep ends the wait at once: one sleep, no retry.
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EINTR; });
	EXPECT_EQ(wait(), EINTR);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "fr_authnext");
	// The packet arrives during the sleep; on waking, the wait looks again and finds it.
	vxhost::set_sleep_script([this](const volatile void *chan, int, const char *, int) {
		EXPECT_EQ(chan, &fr_authnext);
		EXPECT_TRUE(hold().consumed);
		return 0;
	});
	EXPECT_EQ(wait(), 0);
	EXPECT_EQ(rec_->fae_slot, 0);
}

TEST_F(TarvexAuth, FlushStatsAndLock)
{
	ASSERT_TRUE(hold(1).consumed);
	ASSERT_TRUE(hold(2).consumed);
	auto *count = vxhost::user_new<int>();
	// On this minor the flush argument is the user address where the count is written, unlike the
	// state flush, which takes its class number directly.
	uint32_t where = vxhost::uaddr(count);
	EXPECT_EQ(pfx::ioctl(QZTIOC_FLUSH, &where, QZT_MINOR_AUTH, 1), EPERM);
	ASSERT_EQ(pfx::ioctl(QZTIOC_FLUSH, &where, QZT_MINOR_AUTH), 0);
	EXPECT_EQ(*count, 2);
	EXPECT_EQ(fr_authused, 0);
	auto *st = vxhost::user_new<fr_authstat>();
	ASSERT_EQ(pfx::ioctl(QZTIOC_AUTHSTATS, pfx::obj(st, sizeof(*st), QZTOBJ_AUTHSTATS),
	    QZT_MINOR_AUTH, 1), 0);
	EXPECT_EQ(st->fas_added, 2u);
	// Flushed packets are counted as expired.
	EXPECT_EQ(st->fas_expire, 2u);
	int v = 1;
	ASSERT_EQ(pfx::ioctl(QZTIOC_SETLOCK, &v, QZT_MINOR_AUTH), 0);
	EXPECT_EQ(hold().error, ENOSPC) << "locked: nothing is held";
	where = vxhost::uaddr(count);
	EXPECT_EQ(pfx::ioctl(QZTIOC_FLUSH, &where, QZT_MINOR_AUTH), 0);
	// While locked, the flush itself succeeds and reports -1 in place of a count.
	EXPECT_EQ(*count, -1);
	v = 0;
	ASSERT_EQ(pfx::ioctl(QZTIOC_SETLOCK, &v, QZT_MINOR_AUTH), 0);
	EXPECT_EQ(pfx::ioctl(0xc0047299, &v, QZT_MINOR_AUTH), EINVAL);
}

/* Pre-authentication rules: loaded on minor 3, scanned for action 4, and aged out. */
TEST_F(TarvexAuth, PreAuthenticationRules)
{
	(void)frflush(0, 0, 0xc000);
	// The fixture's rules are flushed first; otherwise its authenticate rule would still be there
	// to hold these datagrams.
	pfx::add_rule(FR_PREAUTH | FR_INQUE, 17);
	pfx::Rule *pre = pfx::rule(FR_BLOCK | FR_INQUE);
	pre->d.id_val.im_proto = 17;
	pre->d.id_mask.im_proto = 0xff;
	pre->d.id_dport = {1, 7002, 0};
	EXPECT_EQ(pfx::request(QZTIOC_ADDRULE, pre, QZT_MINOR_AUTH), 0);
	ASSERT_NE(fae_list, nullptr);
	EXPECT_EQ(ipauth, &fae_list->fpa_rule);
	// Port 7001 does not match the block rule for 7002, so with a list loaded this datagram
	// passes.
	EXPECT_EQ(hold().error, 0);
	EXPECT_NE(pfx::run(&pfx::ifs[0].ifp, false, pfx::udp4(PEER, ME, 7, 7002)).error, 0);
	pfx::ticks(600);
	EXPECT_EQ(fae_list, nullptr);
	EXPECT_EQ(ipauth, nullptr);
	EXPECT_EQ(fr_authstats.fas_expire, 1u);
	// The same datagram passed before the list aged out; with the list empty, the
	// pre-authentication rule blocks it.
	EXPECT_NE(hold().error, 0) << "aged out: no list decides";
}

} // namespace

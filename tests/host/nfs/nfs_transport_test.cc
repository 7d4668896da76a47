// The transport over real local datagram and stream sockets against the scripted
// server: retransmission with its backoff and window, the not-responding report and
// recovery, soft limits, stray, late and foreign replies, the try-later backoff, the
// owner's identity as the one retry, and stream record marks with the reconnect.
// Figures are worked out by hand from the estimator rules: a first class-1 request
// times out after (((2400 + 3) >> 2) + 0 + 1) >> 1 = 300 timer ticks (one a clock tick),
// that is at the timer's 301st run after the send; each timeout doubles the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nfs_world.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/sched.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "netinet/in.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsm_subs.h"

using namespace vx;
using nfsworld::Act;
using nfsworld::Attr;
using nfsworld::Bytes;
using nfsworld::Call;
using nfsworld::NfsWorld;
using nfsworld::Step;
using nfsworld::XdrIn;
using nfsworld::XdrOut;

namespace {

struct NfsTransport : NfsWorld {
	struct vx::mount *m = nullptr;

	/* A GETATTR of the root that must go to the server. */
	int getattr()
	{
		VTONFS(rootvp())->n_attrstamp = 0;
		struct vattr va;
		return VOP_GETATTR(rootvp(), &va, cred(), proc());
	}
	std::vector<int> gaps() const
	{
		std::vector<int> g;
		for (size_t i = 1; i < calls.size(); i++)
			g.push_back(calls[i].tick - calls[i - 1].tick);
		return g;
	}
	size_t count(const std::string &text) const
	{
		size_t n = 0;
		std::string l = logged();
		for (size_t at = 0; (at = l.find(text, at)) != std::string::npos; at++)
			n++;
		return n;
	}
};

TEST_F(NfsTransport, ADroppedCallIsResentWithBackoffAndTheWindowHalved)
{
	serve(SOCK_DGRAM);
	script = {{Act::Drop}, {Act::Drop}};
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	/* Then the cookie heuristic's FSINFO and READDIR of the root. */
	ASSERT_EQ(calls.size(), 5u);
	EXPECT_EQ(calls[3].proc, 19u);
	EXPECT_EQ(calls[4].proc, 16u);
	calls.resize(3);
	/* The same call three times: one xid. */
	EXPECT_EQ(calls[1].xid, calls[0].xid);
	EXPECT_EQ(calls[2].xid, calls[0].xid);
	EXPECT_EQ(gaps(), (std::vector<int>{301, 601}));
	EXPECT_EQ(nfsstats.rpcretries, 2u);
	EXPECT_EQ(nfsstats.rpcrequests, 3u);	/* GETATTR, FSINFO, READDIR */
	/* 4096 halved twice; the retransmitted call was not timed: the estimator stays. */
	EXPECT_EQ(nmp()->nm_cwnd, 1024);
	EXPECT_EQ(nmp()->nm_srtt[0], 2400);
	EXPECT_EQ(nmp()->nm_sdrtt[0], 0);
	EXPECT_EQ(nmp()->nm_timeouts, 0);	/* a reply clears them */
	EXPECT_EQ(nmp()->nm_sent, 0);
}

TEST_F(NfsTransport, NotRespondingAfterTheDeadThresholdThenAliveAgain)
{
	serve(SOCK_DGRAM);
	script = {{Act::Drop}, {Act::Drop}, {Act::Drop}, {Act::Drop}};
	struct nfs_args a = args(SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_TIMEO | NFSMNT_DEADTHRESH);
	a.timeo = 10;
	a.deadthresh = 2;
	bool done = false;
	int error = -1;
	run([&] {
		error = mount(a, &m);
		done = true;
	});
	settle();
	/* The first send, then three retransmissions, and still nothing said. */
	while (calls.size() < 4)
		ticks(1);
	EXPECT_EQ(count("not responding"), 0u);
	while (calls.size() < 5)
		ticks(1);
	/* Said at the timeout after the third retransmission, before the fourth. */
	settle();
	ticks(1);
	EXPECT_TRUE(done);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(count("nfs server server:/export: not responding\n"), 1u);
	EXPECT_EQ(count("nfs server server:/export: is alive again\n"), 1u);
	EXPECT_LT(logged().find("not responding"), logged().find("is alive again"));
	calls.resize(5);	/* the GETATTRs; the cookie heuristic's calls follow */
	EXPECT_EQ(gaps(), (std::vector<int>{301, 601, 1201, 2401}));
}

TEST_F(NfsTransport, ASoftMountGivesUpAtItsRetryLimit)
{
	serve(SOCK_DGRAM);
	struct nfs_args a = args(SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_SOFT | NFSMNT_RETRANS);
	a.retrans = 2;
	ASSERT_EQ(mount(a, &m), 0);
	size_t before = calls.size();
	for (int i = 0; i < 10; i++)
		script.push_back({Act::Drop});
	EXPECT_EQ(getattr(), EINTR);
	EXPECT_EQ(calls.size() - before, 3u);	/* the send and two retransmissions */
	EXPECT_EQ(nfsstats.rpctimeouts, 1u);
	script.clear();
}

TEST_F(NfsTransport, StrayLateAndForeignRepliesAreCountedAndDropped)
{
	serve(SOCK_DGRAM);
	/* A local address is a path name: the mount stays connected (no-connect dropped). */
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_NOCONN), &m), 0);
	EXPECT_EQ(nmp()->nm_flag & NFSMNT_NOCONN, 0);
	EXPECT_TRUE(nmp()->nm_so->so_status & SOS_CONNECTED);
	/* Another xid: unexpected; the call is answered on its retransmission. */
	script = {{Act::OtherXid}};
	ASSERT_EQ(getattr(), 0);
	EXPECT_EQ(nfsstats.rpcunexpected, 1u);
	EXPECT_EQ(nfsstats.rpcretries, 1u);
	/* Twice: the second answer finds nobody waiting and is dropped at the next call. */
	script = {{Act::Twice}};
	ASSERT_EQ(getattr(), 0);
	ASSERT_EQ(getattr(), 0);
	EXPECT_EQ(nfsstats.rpcunexpected, 2u);
	EXPECT_EQ(nfsstats.rpcretries, 1u);
}

TEST_F(NfsTransport, ALateAnswerCompletesTheCallAndTheRetransmissionsAnswerIsStray)
{
	serve(SOCK_DGRAM);
	/* Answered 400 ticks late: after the resend at 301, to the same xid. */
	script = {{Act::Delay, 400}};
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	EXPECT_EQ(nfsstats.rpcretries, 1u);
	/* The late answer arrives during the cookie heuristic's FSINFO and READDIR. */
	EXPECT_EQ(nfsstats.rpcunexpected, 1u);
	ASSERT_EQ(calls.size(), 4u);
	EXPECT_EQ(calls[1].xid, calls[0].xid);
	ASSERT_EQ(getattr(), 0);
	EXPECT_EQ(nfsstats.rpcunexpected, 1u);
}

TEST_F(NfsTransport, RepliesOutOfOrderReachTheirOwnCallers)
{
	serve(SOCK_DGRAM);
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	/* Two files, two LWPs: the first answer is held until the second is given. */
	Bytes fa(32, 0x11), fb(32, 0x22);
	struct nfsnode *na, *nb;
	ASSERT_EQ(nfs_nget1(m, fa.data(), 32, &na, 0), 0);
	VOP_UNLOCK(NFSTOV(na), 0);
	ASSERT_EQ(nfs_nget1(m, fb.data(), 32, &nb, 0), 0);
	VOP_UNLOCK(NFSTOV(nb), 0);
	answer = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != 1)
			return std::nullopt;
		XdrIn in(c.args);
		Attr a;
		a.type = 1;
		a.fileid = in.opaque(64) == fa ? 101 : 202;
		return XdrOut().u32(0).raw(nfsworld::fattr3(a)).b;
	};
	script = {{Act::Hold}, {Act::Reply}};
	struct vattr va, vb;
	int ea = -1, eb = -1;
	run([&] { ea = VOP_GETATTR(NFSTOV(na), &va, cred(), proc()); });
	run([&] { eb = VOP_GETATTR(NFSTOV(nb), &vb, cred(), proc()); });
	settle();
	ticks(2);
	EXPECT_EQ(ea, 0);
	EXPECT_EQ(eb, 0);
	EXPECT_EQ(va.va_fileid, 101);
	EXPECT_EQ(vb.va_fileid, 202);
	EXPECT_EQ(nfsstats.rpcretries, 0u);
	vrele(NFSTOV(na));
	vrele(NFSTOV(nb));
}

struct NfsTryLater : NfsTransport, ::testing::WithParamInterface<int> {};

TEST_P(NfsTryLater, IsRetriedWithANewXidAfter1_2_4Up60Seconds)
{
	serve(GetParam());
	ASSERT_EQ(mount(args(GetParam(), NFSMNT_NFSV3), &m), 0);
	int later = 8;
	answer = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc == 1 && later > 0) {
			later--;
			return error_results(c, 10008);
		}
		return std::nullopt;
	};
	calls.clear();
	ASSERT_EQ(getattr(), 0);
	ASSERT_EQ(calls.size(), 9u);
	std::vector<int> secs;
	for (int g : gaps())
		secs.push_back((g + 50) / 100);	/* whole seconds of the clock */
	EXPECT_EQ(secs, (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60}));
	for (size_t i = 1; i < calls.size(); i++)
		EXPECT_NE(calls[i].xid, calls[i - 1].xid);
}

/* On a stream the new xid goes behind the record mark, whichever mbuf holds it. */
INSTANTIATE_TEST_SUITE_P(Sockets, NfsTryLater, ::testing::Values(SOCK_DGRAM, SOCK_STREAM));

/* A READ of a file owned by user 100 asked by user 200: refused, then the owner's. */
TEST_F(NfsTransport, AReadRefusedToTheCallerIsRetriedOnceAsTheOwner)
{
	serve(SOCK_DGRAM);
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	Bytes fh(32, 0x33);
	struct nfsnode *np;
	ASSERT_EQ(nfs_nget1(m, fh.data(), 32, &np, 0), 0);
	np->n_vattr->va_uid = 100;
	np->n_vattr->va_gid = 10;
	answer = [&](const Call &c) -> std::optional<Bytes> {
		if (c.proc != 6)
			return std::nullopt;
		if (c.uid != 100)
			return error_results(c, 13);
		return XdrOut().u32(0).u32(0).u32(4).u32(1).opaque({'d', 'a', 't', 'a'}).b;
	};
	struct ucred *u = crget();
	u->cr_uid = 200;
	u->cr_gid = 20;
	auto read = [&]() {
		struct nfsm_call c;
		nfsm_callstart(&c, NFSTOV(np), NFSPROC_READ, 76);
		nfsm_fhtom(&c, NFSTOV(np), true);
		uint32_t *tl = nfsm_buildw(&c, 12);
		tl[0] = 0;
		tl[1] = 0;
		tl[2] = htonl(4);
		struct nfsm_reply r;
		int error = nfsm_request(&c, NFSTOV(np), NFSPROC_READ, proc(), u, &r);
		nfsm_replydone(&r);
		return error;
	};
	calls.clear();
	EXPECT_EQ(read(), 0);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].uid, 200u);
	EXPECT_EQ(calls[1].uid, 100u);
	EXPECT_EQ(calls[1].gid, 10u);
	EXPECT_TRUE(calls[1].gids.empty());
	/* Every read goes first as its caller. */
	calls.clear();
	EXPECT_EQ(read(), 0);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].uid, 200u);
	/* Refused to both: the second refusal is the answer; only one retry. */
	answer = [&](const Call &c) -> std::optional<Bytes> {
		return c.proc == 6 ? std::optional<Bytes>(error_results(c, 13)) : std::nullopt;
	};
	calls.clear();
	EXPECT_EQ(read(), EACCES);
	EXPECT_EQ(calls.size(), 2u);
	crfree(u);
	vput(NFSTOV(np));
}

TEST_F(NfsTransport, StreamMarksUpToTheLimitAreReadAndAnImpossibleOneReconnects)
{
	serve(SOCK_STREAM);
	ASSERT_EQ(mount(args(SOCK_STREAM, NFSMNT_NFSV3), &m), 0);
	/* A record of exactly 65940 bytes: the reply and padding behind it. */
	Bytes probe = nfsworld::accepted(0, 0, XdrOut().u32(0).raw(nfsworld::fattr3(exp.root)).b);
	script = {{Act::Reply, 0, 0x80000000u | 65940, 65940 - probe.size()}};
	uint32_t retries = nfsstats.rpcretries;
	ASSERT_EQ(getattr(), 0);
	EXPECT_EQ(nfsstats.rpcretries, retries) << logged();
	EXPECT_EQ(count("short receive"), 0u);
	/* 65941: "impossible packet length", 27 inside, a reconnect resends the call. */
	calls.clear();
	script = {{Act::Reply, 0, 0x80000000u | 65941}};
	ASSERT_EQ(getattr(), 0);
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[1].xid, calls[0].xid);
	EXPECT_EQ(count("impossible packet length"), 1u);
}

} // namespace

// Leases in the client's host world: the server's lease table driven directly with two
// connection hosts (server socket records over local stream pairs, the far ends read
// back) and the server itself, on a scripted clock; the lease procedures through their
// descriptors; the client's lease queue, callbacks, lease requests against the scripted
// server, and the shift of every lease time when the clock is stepped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kern/errno.h"
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "nfs/nfsrv.h"
#include "nfs/nfs_var.h"
#include "nfs/nqnfs.h"
#include "common/testfs.h"
#include "machine/host.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs_world.h"

using namespace vx;
using nfsworld::Bytes;
using nfsworld::XdrOut;
using nfsworld::word;

namespace {

vx::timeval g_now;

uint32_t
be32(uint32_t v)
{
	const auto *p = reinterpret_cast<const uint8_t *>(&v);
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
void lease_clock(vx::timeval *tv) { *tv = g_now; }

/* One client host: a server socket record whose connection's far end the test reads. */
struct Host {
	struct socket *near = nullptr, *far = nullptr;
	struct nfssvc_sock *slp = nullptr;
};

class Leases : public nfsworld::NfsWorld {
protected:
	void SetUp() override
	{
		NfsWorld::SetUp();
		nqnfs_lease_init();
		saved_clock = nfsrv_clock;
		nfsrv_clock = lease_clock;
		g_now.tv_sec = 5000;
		g_now.tv_usec = 0;
		nfsstats.srvnqnfs_leases = nfsstats.srvnqnfs_maxleases = 0;
		nfsstats.srvnqnfs_getleases = 0;
		nqsrv_maxnumlease = 2048;
		nfsd_waiting = 0;
		for (Host *h : {&a, &b, &c})
			make_host(h);
	}

	void TearDown() override
	{
		end_all_leases();
		for (Host *h : {&a, &b, &c}) {
			h->slp->ns_so = nullptr;
			h->slp->ns_flag = 0;
			EXPECT_EQ(h->slp->ns_sref, 1u) << "every lease let its hosts go";
			nfsrv_slpderef(h->slp);
			(void)soclose(h->near);
			(void)soclose(h->far);
		}
		nfsrv_clock = saved_clock;
		nqsrv_maxnumlease = 2048;
		nfsd_waiting = 0;
		NfsWorld::TearDown();
	}

	void make_host(Host *h)
	{
		ASSERT_EQ(socreate(AF_LOCAL, &h->near, SOCK_STREAM, 0, proc()), 0);
		ASSERT_EQ(socreate(AF_LOCAL, &h->far, SOCK_STREAM, 0, proc()), 0);
		ASSERT_EQ(soconnect2(h->near, h->far), 0);
		h->slp = nfsrv_sockalloc();
		h->slp->ns_so = h->near;
		h->slp->ns_flag = SLP_VALID;
		h->slp->ns_sref = 1;
	}

	/* Lets every lease run out; write leases end once no waiting daemon extends them. */
	void end_all_leases()
	{
		nfsd_waiting = 1;
		for (int i = 0; i < 10 && nqtimerhead.lc_tqnext != &nqtimerhead; i++) {
			g_now.tv_sec += 1000;
			nqnfs_serverd();
		}
		EXPECT_EQ(nqtimerhead.lc_tqnext, &nqtimerhead);
		EXPECT_EQ(nfsstats.srvnqnfs_leases, 0u);
	}

	/* A regular file of the exported test file system, referenced and unlocked. */
	struct vnode *file(const char *name)
	{
		vx::ino_t ino = testfs_make(rootvnode->v_mount, TESTFS_ROOTINO, name, VREG, 0644, NODEV);
		EXPECT_NE(ino, 0u);
		struct vnode *vp = nullptr;
		EXPECT_EQ(testfs_vget(rootvnode->v_mount, ino, &vp), 0);
		VOP_UNLOCK(vp, 0);
		return vp;
	}

	/* The server's 28-byte handle of a vnode. */
	static Bytes handle(struct vnode *vp)
	{
		struct fhandle fh;
		std::memset(&fh, 0, sizeof fh);
		fh.fh_fsid = vp->v_mount->mnt_stat.f_fsidx;
		EXPECT_EQ(vp->v_mount->mnt_op->vfs_vptofh(vp, &fh.fh_fid), 0);
		const auto *p = reinterpret_cast<const uint8_t *>(&fh);
		return Bytes(p, p + 28);
	}

	struct Grant {
		int error = -1, cachable = -1;
		uint32_t duration = 0;
		bool done = false;
	};

	/* A lease request of a host (null: the server itself) in an LWP of its own. */
	Grant *ask(struct vnode *vp, Host *h, int flags, uint32_t duration)
	{
		auto *g = new Grant;
		g->duration = duration;
		grants.emplace_back(g);
		void *slp = h != nullptr ? static_cast<void *>(h->slp) : reinterpret_cast<void *>(-1L);
		run([=, this] {
			uint64_t frev;
			g->error = nqsrv_getlease(vp, &g->duration, flags, slp, proc(), nullptr,
			    &g->cachable, &frev, cred());
			g->done = true;
		});
		settle();
		return g;
	}

	/* Every byte that reached a host's far end. */
	Bytes received(Host *h)
	{
		Bytes out;
		run([&] {
			while (h->far->so_rcv.sb_cc > 0) {
				struct mbuf *m = nullptr;
				struct uio in {};
				in.uio_resid = 1 << 20;
				in.uio_space = UIO_SYSSPACE;
				in.uio_direction = UIO_READ;
				int flags = MSG_NOWAIT;
				if (soreceive(h->far, nullptr, &in, &m, nullptr, &flags) != 0)
					break;
				for (struct mbuf *n = m; n != nullptr; n = n->m_next)
					out.insert(out.end(), n->m_data, n->m_data + n->m_len);
				m_freem(m);
			}
		});
		settle();
		return out;
	}

	/* A VACATED of the handle from a host, through the server procedure. */
	void vacate(const Bytes &fh, Host *h)
	{
		XdrOut o;
		o.u32(28).raw(fh);
		run([&] {
			struct nfsrv_descript nd {};
			struct mbuf *m = m_get(M_WAIT, MT_DATA);
			std::memcpy(m->m_data, o.b.data(), o.b.size());
			m->m_len = (int)o.b.size();
			nd.nd_mrep = nd.nd_md = m;
			nd.nd_dpos = m->m_data;
			nd.nd_flag = ND_NFSV3 | ND_NQNFS;
			struct mbuf *mrq = reinterpret_cast<struct mbuf *>(1);
			EXPECT_EQ(nqnfsrv_vacated(&nd, h->slp, proc(), &mrq), 1);
			EXPECT_EQ(mrq, nullptr) << "no reply";
			EXPECT_EQ(nd.nd_mrep, nullptr) << "the request was freed";
		});
		settle();
	}

	static struct nqsrv_lease *lease_of(struct vnode *vp)
	{
		return static_cast<struct nqsrv_lease *>(vp->v_lease);
	}

	Host a, b, c;
	std::vector<std::unique_ptr<Grant>> grants;
	void (*saved_clock)(vx::timeval *) = nullptr;
};

TEST_F(Leases, ASecondReaderIsAddedWithoutEviction)
{
	struct vnode *vp = file("r1");
	Grant *ga = ask(vp, &a, ND_READ, 30);
	ASSERT_TRUE(ga->done);
	EXPECT_EQ(ga->error, 0);
	EXPECT_EQ(ga->cachable, 1);
	struct nqsrv_lease *lp = lease_of(vp);
	ASSERT_NE(lp, nullptr);
	EXPECT_EQ(lp->lc_flag, LC_VALID | LC_SREF) << "0x801, a read lease";
	EXPECT_EQ(lp->lc_host.lph_slp, a.slp);
	EXPECT_EQ(a.slp->ns_sref, 2u);
	EXPECT_EQ(lp->lc_expiry, 5000 + 30 + 3);

	g_now.tv_sec += 4;
	Grant *gb = ask(vp, &b, ND_READ, 30);
	ASSERT_TRUE(gb->done);
	EXPECT_EQ(gb->cachable, 1);
	ASSERT_NE(lp->lc_morehosts, nullptr);
	EXPECT_EQ(lp->lc_morehosts->lph_host[0].lph_flag, LC_VALID | LC_SREF);
	EXPECT_EQ(lp->lc_morehosts->lph_host[0].lph_slp, b.slp);
	EXPECT_EQ(lp->lc_morehosts->lph_host[1].lph_flag, 0);
	EXPECT_EQ(lp->lc_expiry, 5004 + 30 + 3);
	/* A again: already a holder, no new slot. */
	(void)ask(vp, &a, ND_READ, 30);
	EXPECT_EQ(lp->lc_morehosts->lph_host[1].lph_flag, 0);
	EXPECT_TRUE(received(&a).empty());
	EXPECT_TRUE(received(&b).empty());
	EXPECT_EQ(nfsstats.srvnqnfs_leases, 1u);
	EXPECT_EQ(nfsstats.srvnqnfs_maxleases, 1u);
	EXPECT_EQ(nfsstats.srvnqnfs_getleases, 3u);
	/* A check-only local read neither counts nor moves anything. */
	(void)ask(vp, nullptr, ND_READ | ND_CHECK, 0);
	EXPECT_EQ(nfsstats.srvnqnfs_getleases, 3u);
	EXPECT_EQ(lp->lc_expiry, 5004 + 30 + 3);
	vrele(vp);
}

TEST_F(Leases, AWriterEvictsTheOtherHolderAndWaitsForItsVacated)
{
	struct vnode *vp = file("w1");
	Bytes fh = handle(vp);
	(void)ask(vp, &a, ND_READ, 30);
	g_now.tv_sec += 1;
	Grant *gb = ask(vp, &b, ND_WRITE, 30);
	EXPECT_FALSE(gb->done) << "waits in nqexp";
	struct nqsrv_lease *lp = lease_of(vp);
	EXPECT_EQ(lp->lc_flag & (LC_NONCACHABLE | LC_LOCKED | LC_EXPIREDWANTED),
	    LC_NONCACHABLE | LC_LOCKED | LC_EXPIREDWANTED);

	/* The EVICTED call: record mark, call header, 20-byte user credential, handle. */
	Bytes ev = received(&a);
	ASSERT_EQ(ev.size(), 4u + 4 * 16 + 28);
	std::vector<uint32_t> want = {0x80000000u | (uint32_t)(ev.size() - 4), 0 /* xid */, 0, 2,
	    300105, 3, 24, 1, 20, 0, 0, cred()->cr_uid, cred()->cr_gid, 0, 0, 0, 28};
	for (size_t i = 0; i < want.size(); i++) {
		if (i != 1) {
			EXPECT_EQ(word(ev, 4 * i), want[i]) << "word " << i;
		}
	}
	EXPECT_EQ(Bytes(ev.end() - 28, ev.end()), fh);
	EXPECT_TRUE(received(&b).empty()) << "the requester is not called back";

	/* A VACATED from a host that holds nothing changes nothing. */
	vacate(fh, &c);
	EXPECT_FALSE(gb->done);
	EXPECT_EQ(lp->lc_host.lph_flag & LC_VACATED, 0);
	/* The holder's VACATED ends the wait. */
	vacate(fh, &a);
	settle();
	ASSERT_TRUE(gb->done);
	EXPECT_EQ(gb->error, 0);
	EXPECT_EQ(gb->cachable, 0) << "a lease being evicted is not cachable";
	EXPECT_EQ(lp->lc_flag & (LC_LOCKED | LC_EXPIREDWANTED), 0);
	EXPECT_EQ(lp->lc_host.lph_flag & LC_VACATED, LC_VACATED);
	vrele(vp);
}

TEST_F(Leases, AnUnansweredEvictionWaitsUntilTheLeaseExpires)
{
	struct vnode *vp = file("w2");
	(void)ask(vp, &a, ND_WRITE, 10);
	struct nqsrv_lease *lp = lease_of(vp);
	EXPECT_EQ(lp->lc_flag & (LC_WRITE | LC_WRITTEN), LC_WRITE | LC_WRITTEN);
	Grant *gb = ask(vp, &b, ND_READ, 10);
	EXPECT_FALSE(gb->done) << "a reader conflicts with a write lease";
	EXPECT_FALSE(received(&a).empty());
	/* Not yet expired: the tick leaves the waiter asleep. */
	g_now.tv_sec = 5000 + 13;
	nqnfs_serverd();
	settle();
	EXPECT_FALSE(gb->done);
	g_now.tv_sec = 5000 + 14;
	nqnfs_serverd();
	settle();
	ASSERT_TRUE(gb->done);
	EXPECT_EQ(gb->cachable, 0);
	/* The wait renewed the term from now. */
	EXPECT_EQ(lp->lc_expiry, 5014 + 10 + 3);
	vrele(vp);
}

TEST_F(Leases, DurationIsCutAndAWrittenWriteLeaseGetsTheSlack)
{
	struct vnode *vp = file("w3");
	Grant *g = ask(vp, &a, ND_WRITE, 1000);
	EXPECT_EQ(g->duration, 60u);
	struct nqsrv_lease *lp = lease_of(vp);
	EXPECT_EQ(lp->lc_expiry, 5000 + 60 + 3);
	/* Expired and written during its term: 5 s more for the writer to flush. */
	g_now.tv_sec = 5000 + 64;
	nfsd_waiting = 1;
	nqnfs_serverd();
	ASSERT_EQ(lease_of(vp), lp);
	EXPECT_EQ(lp->lc_expiry, 5064 + 5 + 3);
	EXPECT_EQ(lp->lc_flag & LC_WRITTEN, 0);
	/* Not written since and daemons wait for work: it ends, the host let go. */
	g_now.tv_sec = 5064 + 9;
	nqnfs_serverd();
	EXPECT_EQ(lease_of(vp), nullptr);
	EXPECT_EQ(nfsstats.srvnqnfs_leases, 0u);
	EXPECT_EQ(a.slp->ns_sref, 1u);
	vrele(vp);
}

TEST_F(Leases, TheTimerQueueIsInExpiryOrder)
{
	struct vnode *v1 = file("q1"), *v2 = file("q2"), *v3 = file("q3");
	(void)ask(v1, &a, ND_READ, 40);
	(void)ask(v2, &a, ND_READ, 10);
	(void)ask(v3, &b, ND_READ, 20);
	std::vector<int32_t> order;
	for (struct nqsrv_lease *lp = nqtimerhead.lc_tqnext; lp != &nqtimerhead; lp = lp->lc_tqnext)
		order.push_back(lp->lc_expiry);
	EXPECT_EQ(order, (std::vector<int32_t>{5013, 5023, 5043}));
	/* The tick ends only what has run out. */
	g_now.tv_sec = 5014;
	nqnfs_serverd();
	EXPECT_EQ(lease_of(v2), nullptr);
	EXPECT_NE(lease_of(v1), nullptr);
	EXPECT_NE(lease_of(v3), nullptr);
	EXPECT_EQ(nfsstats.srvnqnfs_leases, 2u);
	EXPECT_EQ(nfsstats.srvnqnfs_maxleases, 3u);
	for (struct vnode *vp : {v1, v2, v3})
		vrele(vp);
}

TEST_F(Leases, TooManyLeasesMakeTheNextRequesterWait)
{
	nqsrv_maxnumlease = 2;
	struct vnode *v[4] = {file("m1"), file("m2"), file("m3"), file("m4")};
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(ask(v[i], &a, ND_READ, 10)->done);
	EXPECT_EQ(nfsstats.srvnqnfs_leases, 3u);
	Grant *g = ask(v[3], &a, ND_READ, 10);
	EXPECT_FALSE(g->done) << "three in force exceed two";
	ticks(250);
	EXPECT_FALSE(g->done);
	std::string log = logged();
	size_t at = log.find("Nqnfs server, too many leases\n");
	ASSERT_NE(at, std::string::npos);
	EXPECT_EQ(log.find("Nqnfs server, too many leases\n", at + 1), std::string::npos)
	    << "said once";
	/* Leases end; within a second the waiter is granted. */
	g_now.tv_sec += 20;
	nqnfs_serverd();
	ticks(110);
	ASSERT_TRUE(g->done);
	EXPECT_EQ(g->cachable, 1);
	EXPECT_NE(lease_of(v[3]), nullptr);
	for (struct vnode *vp : v)
		vrele(vp);
}

TEST_F(Leases, TheLocalAccessIsTheServerItself)
{
	struct vnode *vp = file("l1");
	(void)ask(vp, &a, ND_READ, 30);
	/* The local writer's check conflicts with A's read lease: A is evicted. */
	Grant *g = ask(vp, nullptr, ND_WRITE | ND_CHECK, 0);
	EXPECT_FALSE(g->done);
	EXPECT_FALSE(received(&a).empty());
	vacate(handle(vp), &a);
	settle();
	EXPECT_TRUE(g->done);
	/* A lease made for the server itself holds the host 0x101. */
	struct vnode *v2 = file("l2");
	(void)ask(v2, nullptr, ND_READ, 30);
	ASSERT_NE(lease_of(v2), nullptr);
	EXPECT_EQ(lease_of(v2)->lc_flag, LC_VALID | LC_LOCAL);
	vrele(vp);
	vrele(v2);
}

TEST_F(Leases, ClockStepMovesServerLeasesAndTheGraceEnd)
{
	struct vnode *vp = file("s1");
	(void)ask(vp, &a, ND_READ, 30);
	vx::time_t start = nqnfsstarttime = 5068;
	nqnfs_lease_updatetime(100);
	EXPECT_EQ(lease_of(vp)->lc_expiry, 5033 + 100);
	EXPECT_EQ(nqnfsstarttime, start + 100);
	nqnfsstarttime = 0;
	nqnfs_lease_updatetime(-7);
	EXPECT_EQ(nqnfsstarttime, 0) << "unset stays unset";
	EXPECT_EQ(lease_of(vp)->lc_expiry, 5033 + 93);
	vrele(vp);
}

/* The client of a lease-protocol mount against the scripted server. */
class LeaseMount : public nfsworld::NfsWorld {
protected:
	void SetUp() override
	{
		NfsWorld::SetUp();
		exp.rootfh = Bytes(28, 0x51);
		answer_raw = [this](const nfsworld::Call &c) -> std::optional<Bytes> {
			return lease_answer(c);
		};
		serve(SOCK_DGRAM);
	}

	/* Lease-protocol calls: the lease words taken off, the lease word 0 put in. */
	std::optional<Bytes> lease_answer(const nfsworld::Call &c)
	{
		if (c.prog != 300105)
			return std::nullopt;
		nfsworld::XdrIn in(c.args);
		uint32_t lflags = in.u32();
		if (lflags != 0)
			(void)in.u32();
		nfsworld::Call plain = c;
		plain.prog = 100003;
		plain.args = Bytes(c.args.begin() + (long)in.at, c.args.end());
		XdrOut body;
		if (c.proc == NQNFSPROC_GETLEASE) {
			body.u32(0).u32(0).u32(cachable).u32(duration).u64(frev)
			    .raw(nfsworld::fattr3(exp.root));
		} else {
			Bytes r = default_results(plain);
			if (r.size() >= 4 && word(r, 0) == 0) {
				body.u32(0).u32(0).raw(Bytes(r.begin() + 4, r.end()));
			} else {
				body.raw(r);
			}
		}
		return nfsworld::accepted(c.xid, 0, body.b);
	}

	int lease_mount(int extra = 0)
	{
		struct nfs_args a = args(SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_NQNFS | extra);
		return mount(a, &m);
	}

	std::vector<const nfsworld::Call *> calls_of(uint32_t proc)
	{
		std::vector<const nfsworld::Call *> out;
		for (auto &c : calls)
			if (c.prog == 300105 && c.proc == proc)
				out.push_back(&c);
		return out;
	}

	/* The queue's expiries, first to last. */
	std::vector<int32_t> queue()
	{
		std::vector<int32_t> out;
		auto *head = reinterpret_cast<struct nfsnode *>(&nmp()->nm_timerhead);
		for (struct nfsnode *np = nmp()->nm_timerhead[0]; np != head; np = np->n_timer[0])
			out.push_back(np->n_expiry);
		return out;
	}

	/* An EVICTED call of the server for the handle (28 bytes unless told). */
	Bytes evicted(const Bytes &fh, uint32_t xid = 0x7701, uint32_t proc = 24)
	{
		XdrOut o;
		o.u32(xid).u32(0).u32(2).u32(300105).u32(3).u32(proc);
		o.u32(1).u32(20).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
		o.u32((uint32_t)fh.size()).raw(fh);
		return o.b;
	}

	/* One reception attempt, as the lease daemon makes it when nothing is outstanding. */
	void receive_once()
	{
		run([&] {
			struct nfsreq myrep;
			std::memset(&myrep, 0, sizeof myrep);
			myrep.r_flags = R_GETONEREP;
			myrep.r_nmp = nmp();
			myrep.r_procp = proc();
			(void)nfs_reply(&myrep, proc());
			m_freem(myrep.r_mrep);
		});
		settle();
	}

	int getlease(int mode, vx::time_t *t = nullptr)
	{
		int error = -1;
		bool done = false;
		run([&] {
			if (t != nullptr)
				*t = vx::time.tv_sec;
			error = nqnfs_getlease(rootvp(), mode, cred(), proc());
			done = true;
		});
		settle();
		for (int i = 0; i < 100 && !done; i++)
			ticks(10);
		return error;
	}

	/* The mount's own first lease (its root's attributes) is no part of a test. */
	void forget_root_lease()
	{
		struct nfsnode *np = VTONFS(rootvp());
		if (np->n_timer[0] != nullptr)
			nqnfs_lease_unlink(nmp(), np);
	}

	struct vx::mount *m = nullptr;
	uint32_t cachable = 1, duration = 30;
	uint64_t frev = 0x0000000500000007ull;
};

TEST_F(LeaseMount, GetleaseRecordsTheLeaseAndALateOneNothing)
{
	ASSERT_EQ(lease_mount(), 0);
	struct nfsnode *np = VTONFS(rootvp());
	forget_root_lease();
	size_t before = calls_of(NQNFSPROC_GETLEASE).size();
	uint32_t counted = nfsstats.rpccnt[NQNFSPROC_GETLEASE];
	vx::time_t t;
	ASSERT_EQ(getlease(ND_READ, &t), 0);
	auto gl = calls_of(NQNFSPROC_GETLEASE);
	ASSERT_EQ(gl.size(), before + 1);
	nfsworld::XdrIn in(gl.back()->args);
	EXPECT_EQ(in.u32(), 0u) << "no lease asked in passing";
	EXPECT_EQ(in.opaque(64), exp.rootfh);
	EXPECT_EQ(in.u32(), (uint32_t)ND_READ);
	EXPECT_EQ(in.u32(), 30u) << "the mount's lease term";
	EXPECT_EQ(nmp()->nm_timerhead[0], np);
	EXPECT_EQ(np->n_expiry, t + 30);
	EXPECT_EQ(np->n_lrev, frev);
	EXPECT_EQ(np->n_flag & (NQNFSWRITE | NQNFSNONCACHE), 0);
	EXPECT_EQ(nfsstats.rpccnt[NQNFSPROC_GETLEASE], counted + 1);

	/* A reply that comes when the lease has already run out: 500, nothing recorded. */
	nqnfs_lease_unlink(nmp(), np);
	duration = 0;
	EXPECT_EQ(getlease(ND_WRITE), NQNFS_EXPIRED);
	EXPECT_EQ(np->n_timer[0], nullptr);
	EXPECT_EQ(np->n_flag & NQNFSWRITE, 0);
	ASSERT_EQ(unmount(m), 0);
}

TEST_F(LeaseMount, ADelayedGrantThatEndedOnTheWayIsRefused)
{
	/* A fixed 5-s timer: the call is not sent again while the server sits on it. */
	struct nfs_args a = args(SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_NQNFS | NFSMNT_TIMEO |
	    NFSMNT_DUMBTIMR);
	a.timeo = 50;
	ASSERT_EQ(mount(a, &m), 0);
	forget_root_lease();
	size_t before = calls_of(NQNFSPROC_GETLEASE).size();
	duration = 2;
	script.push_back({nfsworld::Act::Delay, 300});
	EXPECT_EQ(getlease(ND_READ), NQNFS_EXPIRED);
	EXPECT_EQ(VTONFS(rootvp())->n_timer[0], nullptr);
	EXPECT_EQ(calls_of(NQNFSPROC_GETLEASE).size(), before + 1);
	ASSERT_EQ(unmount(m), 0);
}

TEST_F(LeaseMount, TheQueueKeepsExpiryOrderAndTheLeaseFlags)
{
	ASSERT_EQ(lease_mount(), 0);
	forget_root_lease();
	static struct nfsnode n[4];
	std::memset(n, 0, sizeof n);
	n[0].n_flag = NQNFSWRITE;
	nqnfs_clientlease(nmp(), &n[0], ND_READ, 1, 50, 1);
	nqnfs_clientlease(nmp(), &n[1], ND_WRITE, 0, 30, 2);
	nqnfs_clientlease(nmp(), &n[2], ND_READ, 1, 40, 3);
	nqnfs_clientlease(nmp(), &n[3], ND_READ, 1, 30, 4);
	EXPECT_EQ(queue(), (std::vector<int32_t>{30, 30, 40, 50}));
	EXPECT_EQ(nmp()->nm_timerhead[0], &n[1]) << "an equal expiry goes behind";
	EXPECT_EQ(n[0].n_flag & (NQNFSWRITE | NQNFSNONCACHE), 0) << "a new read lease";
	EXPECT_EQ(n[1].n_flag & (NQNFSWRITE | NQNFSNONCACHE), NQNFSWRITE | NQNFSNONCACHE);
	EXPECT_EQ(n[3].n_lrev, 4u);
	/* A renewal moves the node; a queued write holder keeps 0x40 under a read lease. */
	nqnfs_clientlease(nmp(), &n[1], ND_READ, 1, 60, 5);
	EXPECT_EQ(queue(), (std::vector<int32_t>{30, 40, 50, 60}));
	EXPECT_EQ(nmp()->nm_timerhead[1], &n[1]);
	EXPECT_EQ(n[1].n_flag & (NQNFSWRITE | NQNFSNONCACHE), NQNFSWRITE);
	nqnfs_clientlease(nmp(), &n[2], ND_WRITE, 1, 10, 6);
	EXPECT_EQ(nmp()->nm_timerhead[0], &n[2]);
	EXPECT_EQ(n[2].n_flag & NQNFSWRITE, NQNFSWRITE);
	/* A clock step moves every queued expiry. */
	nqnfs_lease_updatetime(100);
	EXPECT_EQ(queue(), (std::vector<int32_t>{110, 130, 150, 160}));
	for (auto &x : n)
		nqnfs_lease_unlink(nmp(), &x);
	EXPECT_TRUE(queue().empty());
	ASSERT_EQ(unmount(m), 0);
}

TEST_F(LeaseMount, TheLeaseWordsOfACall)
{
	ASSERT_EQ(lease_mount(), 0);
	struct nfsnode *np = VTONFS(rootvp());
	struct Row {
		const char *what;
		int dt;		/* expiry - now */
		int flags;
		int proc;
		std::vector<uint32_t> want;
	} rows[] = {
	    {"expired read", -1, 0, NFSPROC_READ, {1, 30}},
	    {"expired, evicted", -1, NQNFSEVICTED, NFSPROC_READ, {0}},
	    {"expired write", -1, 0, NFSPROC_WRITE, {2, 30}},
	    {"expired getattr", -1, 0, NFSPROC_GETATTR, {0}},
	    {"ending, read", 2, 0, NFSPROC_READ, {1, 30}},
	    {"ending, read of a write holder", 2, NQNFSWRITE, NFSPROC_READ, {2, 30}},
	    {"ending, getattr", 2, NQNFSWRITE, NFSPROC_GETATTR, {0}},
	    {"3 s left", 3, 0, NFSPROC_READ, {0}},
	    {"in force", 20, 0, NFSPROC_WRITE, {0}},
	};
	uint16_t saved = np->n_flag;
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		run([&] {
			np->n_expiry = (int32_t)(vx::time.tv_sec + r.dt);
			np->n_flag = (uint16_t)((saved & ~(NQNFSEVICTED | NQNFSWRITE)) | r.flags);
			caddr_t bpos;
			struct mbuf *mb = nfsm_reqh(np, (u_long)r.proc, 0, &bpos);
			Bytes b(mb->m_data, mb->m_data + mb->m_len);
			m_freem(mb);
			std::vector<uint32_t> got;
			for (size_t i = 0; i + 4 <= b.size(); i += 4)
				got.push_back(word(b, i));
			EXPECT_EQ(got, r.want);
		});
		settle();
	}
	np->n_flag = saved;
	ASSERT_EQ(unmount(m), 0);
}

TEST_F(LeaseMount, AnEvictionMarksTheNodeAndPutsItFirst)
{
	/* (The mount's socket is connected: only its server is heard.) */
	ASSERT_EQ(lease_mount(), 0);
	struct nfsnode *np = VTONFS(rootvp());
	ASSERT_EQ(getlease(ND_READ), 0);
	static struct nfsnode first;
	std::memset(&first, 0, sizeof first);
	nqnfs_clientlease(nmp(), &first, ND_READ, 1, np->n_expiry - 10, 0);
	ASSERT_EQ(nmp()->nm_timerhead[0], &first);

	uint32_t invalid = nfsstats.rpcinvalid;
	deliver(evicted(Bytes(32, 0x51)));
	receive_once();
	deliver(evicted(exp.rootfh, 0x7702, 1));
	receive_once();
	EXPECT_EQ(nfsstats.rpcinvalid, invalid + 2) << "a 32-byte handle; not EVICTED";
	EXPECT_EQ(np->n_flag & NQNFSEVICTED, 0);

	deliver(evicted(exp.rootfh));
	receive_once();
	EXPECT_EQ(np->n_flag & NQNFSEVICTED, NQNFSEVICTED);
	EXPECT_EQ(np->n_expiry, 0);
	EXPECT_EQ(nmp()->nm_timerhead[0], np);
	EXPECT_EQ(nfsstats.rpcinvalid, invalid + 2);
	nqnfs_lease_unlink(nmp(), &first);
	ASSERT_EQ(unmount(m), 0);
}

TEST_F(LeaseMount, TheDaemonRenewsFlushesVacatesAndFreesTheMount)
{
	ASSERT_EQ(lease_mount(), 0);
	struct nfsmount *nm = nmp();
	struct nfsnode *np = VTONFS(rootvp());
	ASSERT_EQ(getlease(ND_WRITE), 0);
	size_t leases_before = calls_of(NQNFSPROC_GETLEASE).size();
	uint32_t vacated_before = nfsstats.rpccnt[NQNFSPROC_VACATED];
	ASSERT_EQ(np->n_flag & NQNFSWRITE, NQNFSWRITE);
	int derror = -1;
	bool ddone = false;
	nm->nm_iflag |= NFSMNT_MNTD;
	run([&] {
		struct nfs_clientd_args ncd {};
		derror = nqnfs_clientd(nm, cred(), &ncd, 0, 0, proc());
		ddone = true;
	});
	settle();
	EXPECT_FALSE(ddone);
	EXPECT_EQ(nm->nm_iflag & NFSMNT_WAITAUTH, NFSMNT_WAITAUTH);

	/* A dirty write lease ending within 3 s is renewed as a write lease. */
	frev = 0x99;
	np->n_flag |= NMODIFIED;
	np->n_expiry = (int32_t)(vx::time.tv_sec + 2);
	ticks(40);
	auto gl = calls_of(NQNFSPROC_GETLEASE);
	ASSERT_EQ(gl.size(), leases_before + 1);
	nfsworld::XdrIn in(gl.back()->args);
	(void)in.u32();
	(void)in.opaque(64);
	EXPECT_EQ(in.u32(), (uint32_t)ND_WRITE);
	EXPECT_EQ(np->n_brev, 0x99u);
	EXPECT_GT(np->n_expiry, vx::time.tv_sec + 20);
	EXPECT_EQ(nm->nm_inprog, nullptr);

	/* An eviction: the daemon takes the callback, flushes the node and gives it up. */
	deliver(evicted(exp.rootfh));
	ticks(40);
	EXPECT_EQ(np->n_flag & NQNFSEVICTED, 0);
	EXPECT_EQ(np->n_timer[0], nullptr) << "off the queue";
	auto vac = calls_of(NQNFSPROC_VACATED);
	ASSERT_EQ(vac.size(), 1u);
	nfsworld::XdrIn vin(vac[0]->args);
	EXPECT_EQ(vin.u32(), 0u);
	EXPECT_EQ(vin.opaque(64), exp.rootfh);
	EXPECT_EQ(nfsstats.rpccnt[NQNFSPROC_VACATED], vacated_before + 1);

	/* Unmount waits while the daemon holds a vnode, then the daemon frees the mount. */
	nm->nm_inprog = rootvp();
	int uerror = -1;
	struct lwp *ul = run([&] { uerror = unmount(m); });
	ticks(5);
	EXPECT_EQ(uerror, -1);
	ASSERT_NE(ul->l_wmesg, nullptr);
	EXPECT_STREQ(ul->l_wmesg, "nfsdism");
	nm->nm_inprog = nullptr;
	ticks(150);
	EXPECT_EQ(uerror, 0);
	EXPECT_TRUE(ddone);
	EXPECT_EQ(derror, 0);
}

/* Kerberos credentials of a client mount: the authenticator hand-over and nicknames. */
class KerbMount : public nfsworld::NfsWorld {
protected:
	void SetUp() override
	{
		NfsWorld::SetUp();
		serve(SOCK_DGRAM);
		/* Kerberos from the start would send the mount's first call with a ticket the
		 * scripted server cannot read: the option is switched on once mounted. */
		ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_INT), &m), 0);
		nm = nmp();
		nm->nm_flag |= NFSMNT_KERB;
	}
	void TearDown() override
	{
		if (m != nullptr) {
			EXPECT_EQ(unmount(m), 0);
		}
		NfsWorld::TearDown();
	}

	/* A reply verifier of 12 bytes: timestamp and nickname. */
	int save(uint32_t uid, uint32_t sec, uint32_t nick)
	{
		int error = -1;
		run([&] {
			XdrOut o;
			o.u32(sec).u32(0).u32(nick).u32(0xabcdef);
			struct mbuf *mb = m_get(M_WAIT, MT_DATA);
			std::memcpy(mb->m_data, o.b.data(), o.b.size());
			mb->m_len = (int)o.b.size();
			caddr_t dpos = mb->m_data;
			struct mbuf *md = mb;
			struct ucred cr {};
			cr.cr_uid = uid;
			uint8_t key[2] = {0x12, 0x34};
			error = nfs_savenickauth(nm, &cr, 12, key, &md, &dpos, mb);
			/* The cursor is just behind the verifier. */
			uint32_t next;
			std::memcpy(&next, dpos, 4);
			EXPECT_EQ(be32(next), 0xabcdefu);
			m_freem(mb);
		});
		settle();
		return error;
	}

	/* A nickname credential for uid: 0 and its words, or the error. */
	int nick(uint32_t uid, std::vector<uint32_t> *cred_words = nullptr,
	    std::vector<uint32_t> *verf_words = nullptr)
	{
		int error = -1;
		run([&] {
			struct ucred cr {};
			cr.cr_uid = uid;
			char *auth = nullptr;
			int alen = 0;
			char verf[16];
			std::memset(verf, 0x77, sizeof verf);
			error = nfs_getnickauth(nm, &cr, &auth, &alen, verf, sizeof verf);
			if (error == 0) {
				EXPECT_EQ(alen, 8);
				Bytes a(auth, auth + alen), v(verf, verf + 16);
				if (cred_words != nullptr)
					*cred_words = {word(a, 0), word(a, 4)};
				if (verf_words != nullptr)
					*verf_words = {word(v, 0), word(v, 4), word(v, 8), word(v, 12)};
				free(auth, M_TEMP);
			}
		});
		settle();
		return error;
	}

	struct nfsuid *entry(uint32_t uid)
	{
		for (struct nfsuid *u = tailq_first(&nm->nm_uidlruhead); u != nullptr;
		    u = tailq_next(u, &nfsuid::nu_lru))
			if (u->nu_cr.cr_uid == uid)
				return u;
		return nullptr;
	}

	struct vx::mount *m = nullptr;
	struct nfsmount *nm = nullptr;
};

TEST_F(KerbMount, NicknamesAreCachedWithSkewLifetimeAndLru)
{
	uint32_t now = (uint32_t)vx::time.tv_sec;
	EXPECT_EQ(nick(500), EACCES) << "nothing cached";
	EXPECT_EQ(save(500, now + 301, 9), 0);
	EXPECT_EQ(nick(500), EACCES) << "301 s off is not taken";
	EXPECT_EQ(save(500, now - 300, 0x5005), 0);
	std::vector<uint32_t> cw, vw;
	ASSERT_EQ(nick(500, &cw, &vw), 0);
	EXPECT_EQ(cw, (std::vector<uint32_t>{1, 0x5005}));
	EXPECT_EQ(vw, (std::vector<uint32_t>{1, 0, 0, 0}));
	struct nfsuid *u = entry(500);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->nu_expire, (vx::time_t)(now + 1800));
	EXPECT_EQ(u->nu_key[0], 0x12);
	EXPECT_EQ(nm->nm_numuids, 1);

	/* Two timestamps asked for within one microsecond differ by one. */
	run([&] {
		struct ucred cr {};
		cr.cr_uid = 500;
		char *auth;
		int alen;
		char verf[16];
		ASSERT_EQ(nfs_getnickauth(nm, &cr, &auth, &alen, verf, 16), 0);
		free(auth, M_TEMP);
		vx::timeval first = u->nu_timestamp;
		ASSERT_EQ(nfs_getnickauth(nm, &cr, &auth, &alen, verf, 16), 0);
		free(auth, M_TEMP);
		int64_t d = ((int64_t)u->nu_timestamp.tv_sec - first.tv_sec) * 1000000 +
		    (u->nu_timestamp.tv_usec - first.tv_usec);
		EXPECT_EQ(d, 1);
	});
	settle();

	/* An expired entry is not used: the caller falls back to a full ticket. */
	u->nu_expire = (vx::time_t)(now - 1);
	EXPECT_EQ(nick(500), EACCES);

	/* 64 entries at most; the least recently used one is reused. */
	for (uint32_t uid = 1000; uid < 1063; uid++)
		ASSERT_EQ(save(uid, now, uid), 0);
	EXPECT_EQ(nm->nm_numuids, 64);
	ASSERT_EQ(nick(500), EACCES);
	ASSERT_EQ(nick(1000), 0) << "touched: no longer the oldest";
	ASSERT_EQ(save(2000, now, 2000), 0);
	EXPECT_EQ(nm->nm_numuids, 64);
	EXPECT_EQ(entry(500), nullptr) << "the least recently used went";
	ASSERT_EQ(save(2001, now, 2001), 0);
	EXPECT_EQ(entry(1001), nullptr);
	EXPECT_NE(entry(1000), nullptr);
	ASSERT_EQ(nick(2001, &cw), 0);
	EXPECT_EQ(cw[1], 2001u);
	/* A verifier of another length is skipped. */
	run([&] {
		XdrOut o;
		o.u32(1).u32(2).u32(0xfeed);
		struct mbuf *mb = m_get(M_WAIT, MT_DATA);
		std::memcpy(mb->m_data, o.b.data(), o.b.size());
		mb->m_len = (int)o.b.size();
		caddr_t dpos = mb->m_data;
		struct mbuf *md = mb;
		struct ucred cr {};
		EXPECT_EQ(nfs_savenickauth(nm, &cr, 7, nullptr, &md, &dpos, mb), 0);
		uint32_t next;
		std::memcpy(&next, dpos, 4);
		EXPECT_EQ(be32(next), 0xfeedu);
		m_freem(mb);
	});
	settle();
	EXPECT_EQ(nm->nm_numuids, 64);
}

TEST_F(KerbMount, TheAuthenticatorHandOver)
{
	/* The mount's program: in the daemon, asked for a user, answering through nfssvc. */
	auto *ncd_user = static_cast<struct nfs_clientd_args *>(vxhost::user_low(sizeof(struct nfs_clientd_args)));
	std::memset(ncd_user, 0, sizeof *ncd_user);
	auto *ticket = static_cast<char *>(vxhost::user_low(16));
	std::memcpy(ticket, "TICKET-for-user!", 16);
	auto *tverf = static_cast<char *>(vxhost::user_low(8));
	std::memcpy(tverf, "VERIFIER", 8);
	int derror = -1;
	auto daemon = [&](int flag) {
		derror = -1;
		run([&, flag] {
			struct nfs_clientd_args ncd = *ncd_user;
			derror = nqnfs_clientd(nm, cred(), &ncd, flag, vxhost::uaddr(ncd_user), proc());
		});
		settle();
	};
	nm->nm_iflag |= NFSMNT_MNTD;
	daemon(0);
	EXPECT_EQ(derror, -1) << "sleeping in nqnfstimr";
	EXPECT_EQ(nm->nm_iflag & NFSMNT_WAITAUTH, NFSMNT_WAITAUTH);

	struct Req {
		int error = -1, alen = 0, vlen = 16;
		Bytes text, verf;
		uint8_t key[2] = {};
	};
	auto request = [&](struct proc *q, uint32_t uid, Req *r) {
		run_in(q, [=, this] {
			struct nfsreq rep {};
			rep.r_nmp = nm;
			rep.r_procp = q;
			struct ucred cr {};
			cr.cr_uid = uid;
			char *auth = nullptr;
			char verf[16] = {};
			r->error = nfs_getauth(nm, &rep, &cr, &auth, &r->alen, verf, &r->vlen, r->key);
			if (r->error == 0) {
				r->text.assign(auth, auth + r->alen);
				r->verf.assign(verf, verf + r->vlen);
				free(auth, M_TEMP);
			}
		});
		settle();
	};
	Req r1;
	request(proc(), 777, &r1);
	ticks(40);
	EXPECT_EQ(derror, ENEEDAUTH) << "the program is told whom to authenticate";
	EXPECT_EQ(ncd_user->ncd_authuid, 777u);
	EXPECT_EQ(r1.error, -1) << "waiting in nfsauth2";
	ncd_user->ncd_authtype = 4;
	ncd_user->ncd_authlen = 16;
	ncd_user->ncd_authstr = vxhost::uaddr(ticket);
	ncd_user->ncd_verflen = 8;
	ncd_user->ncd_verfstr = vxhost::uaddr(tverf);
	daemon(NFSSVC_GOTAUTH);
	ticks(5);
	EXPECT_EQ(r1.error, 0);
	EXPECT_EQ(r1.text, Bytes(ticket, ticket + 16));
	EXPECT_EQ(r1.verf, Bytes(tverf, tverf + 8));
	EXPECT_EQ(nm->nm_iflag & (NFSMNT_WAITAUTH | NFSMNT_HASAUTH | NFSMNT_AUTHERR),
	    NFSMNT_WAITAUTH);

	/* A refusal from the program: EAUTH, the error mark cleared. */
	Req r2;
	request(proc(), 778, &r2);
	ticks(40);
	EXPECT_EQ(derror, ENEEDAUTH);
	daemon(NFSSVC_GOTAUTH | NFSSVC_AUTHINFAIL);
	ticks(5);
	EXPECT_EQ(r2.error, EAUTH);
	EXPECT_EQ(nm->nm_iflag & (NFSMNT_WAITAUTH | NFSMNT_HASAUTH | NFSMNT_AUTHERR),
	    NFSMNT_WAITAUTH);

	/* A ticket longer than the caller's buffer is a failure too. */
	Req r3;
	request(proc(), 779, &r3);
	ticks(40);
	ncd_user->ncd_authlen = 401;
	daemon(NFSSVC_GOTAUTH);
	ticks(5);
	EXPECT_EQ(r3.error, EAUTH);

	/* A signal ends the wait of an interruptible mount; a late answer is not taken. */
	struct proc *q = spawn();
	Req r4;
	request(q, 780, &r4);
	ticks(40);
	EXPECT_EQ(derror, ENEEDAUTH);
	sigaddset(&q->ps_siglist, SIGINT);
	ticks(250);
	EXPECT_EQ(r4.error, EINTR);
	EXPECT_EQ(nm->nm_iflag & (NFSMNT_WAITAUTH | NFSMNT_HASAUTH | NFSMNT_WANTAUTH),
	    NFSMNT_WAITAUTH);
	EXPECT_EQ(nm->nm_authstr, nullptr);
	ncd_user->ncd_authlen = 16;
	daemon(NFSSVC_GOTAUTH);
	EXPECT_EQ(nm->nm_iflag & NFSMNT_HASAUTH, 0);
	sigdelset(&q->ps_siglist, SIGINT);

	/* The unmount ends the daemon, which frees the mount. */
	int uerror = -1;
	run([&] { uerror = unmount(m); });
	ticks(100);
	EXPECT_EQ(uerror, 0);
	EXPECT_EQ(derror, 0);
	m = nullptr;
}

/*
 * A Kerberos mount from the start: the mount itself makes no call (its authenticator can
 * attach only once it is mounted); the first call waits for the authenticator and goes
 * out with the ticket it hands over.
 */
class KerbFirstCall : public nfsworld::NfsWorld {};

TEST_F(KerbFirstCall, TheMountReturnsAndItsFirstCallTakesTheAuthenticatorsTicket)
{
	serve(SOCK_DGRAM);
	struct vx::mount *m = nullptr;
	ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3 | NFSMNT_KERB | NFSMNT_INT), &m), 0);
	EXPECT_TRUE(calls.empty()) << "the mount waited for no authenticator";
	struct nfsmount *nm = nmp();
	struct vnode *root = rootvp();

	int gerror = -1;
	struct vattr va;
	run([&] { gerror = VOP_GETATTR(root, &va, cred(), proc()); });
	ticks(10);
	EXPECT_EQ(gerror, -1) << "waiting for the authenticator";
	EXPECT_TRUE(calls.empty());

	/* The program attaches to the finished mount and answers the request. */
	auto *ncd_user = static_cast<struct nfs_clientd_args *>(vxhost::user_low(sizeof(struct nfs_clientd_args)));
	std::memset(ncd_user, 0, sizeof *ncd_user);
	auto *ticket = static_cast<char *>(vxhost::user_low(16));
	std::memcpy(ticket, "TICKET-for-user!", 16);
	auto *tverf = static_cast<char *>(vxhost::user_low(16));
	std::memset(tverf, 0, 16);
	int derror = -1;
	auto daemon = [&](int flag) {
		derror = -1;
		run([&, flag] {
			struct nfs_clientd_args ncd = *ncd_user;
			derror = nqnfs_clientd(nm, cred(), &ncd, flag, vxhost::uaddr(ncd_user), proc());
		});
		settle();
	};
	nm->nm_iflag |= NFSMNT_MNTD;
	daemon(0);
	/* The waiting call looks again within its 2-s sleep. */
	ticks(250);
	ASSERT_EQ(derror, ENEEDAUTH);
	EXPECT_EQ(ncd_user->ncd_authuid, cred()->cr_uid);
	EXPECT_TRUE(calls.empty());
	ncd_user->ncd_authtype = 4;
	ncd_user->ncd_authlen = 16;
	ncd_user->ncd_authstr = vxhost::uaddr(ticket);
	ncd_user->ncd_verflen = 16;
	ncd_user->ncd_verfstr = vxhost::uaddr(tverf);
	daemon(NFSSVC_GOTAUTH);
	ticks(20);
	EXPECT_EQ(gerror, 0);
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].proc, 1u) << "GETATTR";
	EXPECT_EQ(calls[0].cred_flavor, 4u);
	/* xid, call, 2, program, version, procedure, flavour 4, length 16, the ticket. */
	const Bytes &raw = calls[0].raw;
	ASSERT_GE(raw.size(), 48u);
	EXPECT_EQ(word(raw, 28), 16u);
	EXPECT_EQ(Bytes(raw.begin() + 32, raw.begin() + 48), Bytes(ticket, ticket + 16));

	int uerror = -1;
	run([&] { uerror = unmount(m); });
	ticks(100);
	EXPECT_EQ(uerror, 0);
	EXPECT_EQ(derror, 0) << "the daemon freed the mount";
}

} // namespace

// Kernel events on an NFS file: the poller's notes for what changed on the server, one
// watch record per vnode, the poller's end with the last detach and its restart. The
// poller runs as an LWP of this world.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

#include "nfs_world.h"

#include "kern/errno.h"
#include "kern/event.h"
#include "kern/kernel.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"

using namespace vx;
using nfsworld::Attr;
using nfsworld::Bytes;
using nfsworld::Call;
using nfsworld::NfsWorld;
using nfsworld::XdrIn;
using nfsworld::XdrOut;

namespace {

int g_threads;
struct proc g_kprocs[8];

} // namespace

namespace {

const Bytes kFile(32, 0x52);

struct Kq : NfsWorld {
	struct vx::mount *m = nullptr;
	Attr a;
	size_t getattrs = 0;

	void SetUp() override
	{
		NfsWorld::SetUp();
		g_threads = 0;
		/* The poller runs as an LWP of the world. */
		nfsworld::kthread_hook = [this](void (*func)(void *), void *arg, struct proc **newpp) {
			if (newpp != nullptr)
				*newpp = &g_kprocs[g_threads % 8];
			g_threads++;
			run([func, arg] { func(arg); });
			return 0;
		};
		/* Attributes loaded long after the data's time: they stay fresh for 60 s. */
		vx::time.tv_sec = 1700000000;
		serve(SOCK_DGRAM);
		a.type = 1;
		a.size = 10;
		a.nlink = 1;
		a.fileid = 77;
		answer = [this](const Call &c) -> std::optional<Bytes> {
			if (c.proc != 1)
				return std::nullopt;
			XdrIn in(c.args);
			if (in.opaque(64) != kFile)
				return std::nullopt;
			getattrs++;
			return XdrOut().u32(0).raw(nfsworld::fattr3(a)).b;
		};
		ASSERT_EQ(mount(args(SOCK_DGRAM, NFSMNT_NFSV3), &m), 0);
	}

	struct vnode *file()
	{
		struct nfsnode *np = nullptr;
		EXPECT_EQ(nfs_nget1(m, kFile.data(), (int)kFile.size(), &np, 0), 0);
		struct vnode *vp = NFSTOV(np);
		VTONFS(vp)->n_attrstamp = 0;
		struct vattr va;
		EXPECT_EQ(VOP_GETATTR(vp, &va, cred(), proc()), 0);
		return vp;
	}

	void attach(struct vnode *vp, struct knote *kn, int filter, uint32_t want)
	{
		std::memset(kn, 0, sizeof *kn);
		kn->kn_kevent.filter = filter;
		kn->kn_wantflags = want;
		kn->kn_status = KN_DISABLED;	/* fired notes are read here, never queued */
		ASSERT_EQ(VOP_KQFILTER(vp, kn), 0);
	}

	/* The server's attributes changed: the next poll after the cache ages sees it. */
	void poll(struct vnode *vp)
	{
		VTONFS(vp)->n_attrstamp = 0;
		ticks(3 * hz);
	}

	static size_t records()
	{
		size_t n = 0;
		for (struct nfs_kq_watch *w = nfs_kq_watchlist; w != nullptr; w = w->kw_next)
			n++;
		return n;
	}
};

TEST_F(Kq, ServerChangesBecomeNotesOnTheNextPoll)
{
	struct vnode *vp = file();
	struct knote kn;
	attach(vp, &kn, EVFILT_VNODE, VNOTE_WRITE | VNOTE_EXTEND | VNOTE_ATTRIB | VNOTE_LINK);
	EXPECT_EQ(g_threads, 1);
	VOP_UNLOCK(vp, 0);
	settle();

	struct Case {
		const char *what;
		std::function<void()> change;
		uint32_t notes;
	} cases[] = {
	    {"grown", [&] { a.size = 20; }, VNOTE_WRITE | VNOTE_EXTEND},
	    {"shrunk", [&] { a.size = 5; }, VNOTE_WRITE},
	    {"owner", [&] { a.uid = 9; a.ctime += 1; }, VNOTE_ATTRIB},
	    {"linked", [&] { a.nlink = 2; }, VNOTE_LINK},
	};
	for (auto &cs : cases) {
		SCOPED_TRACE(cs.what);
		kn.kn_kevent.fflags = 0;
		cs.change();
		size_t before = getattrs;
		poll(vp);
		EXPECT_GT(getattrs, before);
		EXPECT_EQ(kn.kn_kevent.fflags, cs.notes);
	}
	/* A fresh cache is not polled. */
	kn.kn_kevent.fflags = 0;
	size_t before = getattrs;
	ticks(3 * hz);
	EXPECT_EQ(getattrs, before);
	EXPECT_EQ(kn.kn_kevent.fflags, 0u);
	kn.kn_filtops->f_detach(&kn);
	ticks(3 * hz);
	EXPECT_EQ(nfs_kq_pollproc, nullptr);
	vrele(vp);
}

TEST_F(Kq, KnotesShareARecordAndThePollerEndsWithTheLast)
{
	struct vnode *vp = file();
	struct knote k1, k2, k3;
	attach(vp, &k1, EVFILT_VNODE, VNOTE_WRITE);
	attach(vp, &k2, EVFILT_READ, 0);
	EXPECT_EQ(records(), 1u);
	EXPECT_EQ(nfs_kq_watchlist->kw_usecount, 2u);
	EXPECT_EQ(g_threads, 1);
	std::memset(&k3, 0, sizeof k3);
	k3.kn_kevent.filter = EVFILT_TIMER;
	EXPECT_EQ(VOP_KQFILTER(vp, &k3), 1);
	VOP_UNLOCK(vp, 0);
	settle();

	k1.kn_filtops->f_detach(&k1);
	EXPECT_EQ(records(), 1u);
	k2.kn_filtops->f_detach(&k2);
	EXPECT_EQ(records(), 0u);
	ticks(3 * hz);
	EXPECT_EQ(nfs_kq_pollproc, nullptr);

	/* The next attach starts a poller again. */
	(void)vn_lock(vp, LK_EXCLUSIVE);
	attach(vp, &k1, EVFILT_VNODE, VNOTE_WRITE);
	EXPECT_EQ(g_threads, 2);
	EXPECT_NE(nfs_kq_pollproc, nullptr);
	VOP_UNLOCK(vp, 0);
	k1.kn_filtops->f_detach(&k1);
	ticks(3 * hz);
	EXPECT_EQ(nfs_kq_pollproc, nullptr);
	vrele(vp);
}

} // namespace

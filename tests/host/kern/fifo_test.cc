// FIFO vnodes on the real local stream sockets and the real scheduler: a test file
// system's FIFO node opened, read and written by LWPs that sleep for real.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/host.h"
#include "sched_world.h"

#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/filio.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/rootconf.h"
#include "kern/select.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/un.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/fifofs/fifo.h"
#include "uvm/uvm_object.h"
#include "common/testfs.h"

namespace vx {
// Kernel globals and a pager table that this test program defines itself. The uvm_wait below
// throws instead of sleeping, so a call to it ends the test rather than hanging it.
dev_t rootdev = NODEV;
mountroot_t mountroot;
struct device *root_device;
const struct uvm_pagerops uvm_vnodeops = {};
void uvm_wait(const char *wmsg) { throw vxhost::Panic(std::string("uvm_wait: ") + wmsg); }
}

using namespace vx;
using schedworld::World;

namespace {

struct Fifo : ::testing::Test {
	World w;
	struct mount *mp = nullptr;
	struct vnode *vp = nullptr;
	void SetUp() override
	{
		// gtest builds a new fixture for each test, but these subsystems are set up once in the
		// life of the program, hence the static flag.
		static bool inited;
		if (!inited) {
			link_pool_init();
			vfsinit();
			mbinit();
			domaininit();
			soinit();
			inited = true;
		}
		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		ASSERT_EQ(testfs_mount_new(&mp), 0);
		vx::ino_t dir = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
		// testfs_vget hands back the vnode locked. It is unlocked at once because open, close and
		// io below each take the lock for themselves.
		ASSERT_EQ(testfs_vget(mp, testfs_make(mp, dir, "p", VFIFO, 0600, NODEV), &vp), 0);
		VOP_UNLOCK(vp, 0);
	}
	void TearDown() override
	{
		// Let any LWP still runnable finish first, since one inside an open or a read could still
		// hold the FIFO's state.
		w.settle();
		EXPECT_EQ(vp->v_fifoinfo, nullptr) << "every open was closed";
		EXPECT_EQ(unp_rights, 0);	// (and the local family is linked in)
		vrele(vp);
		(void)testfs_unmount(mp, VFLUSH_FORCE);
		(void)vfs_drainvnodes(0, nullptr);
		(void)vfs_detach(&testfs_vfsops);
	}
	int open(int mode)
	{
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		int error = VOP_OPEN(vp, mode, NOCRED, w.p());
		VOP_UNLOCK(vp, 0);
		return error;
	}
	int close(int mode)
	{
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		int error = VOP_CLOSE(vp, mode, NOCRED, w.p());
		VOP_UNLOCK(vp, 0);
		return error;
	}
	// For a write, *s is the data and n is ignored. For a read, n is the buffer size and *s
	// receives only what arrived: with n 64 and "hello" waiting, uio_resid ends at 59 and 64 - 59
	// = 5 bytes are kept. A failed read that moved nothing leaves *s empty.
	int io(int dir, std::string *s, size_t n, int ioflag = 0)
	{
		std::string buf = dir == UIO_WRITE ? *s : std::string(n, '\0');
		struct iovec iov = {buf.data(), (uint32_t)buf.size()};
		struct uio uio = {&iov, 1, 0, (uint32_t)buf.size(), UIO_SYSSPACE, dir, nullptr};
		vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		int error = dir == UIO_READ ? VOP_READ(vp, &uio, ioflag, NOCRED)
					    : VOP_WRITE(vp, &uio, ioflag, NOCRED);
		VOP_UNLOCK(vp, 0);
		if (dir == UIO_READ)
			*s = buf.substr(0, buf.size() - uio.uio_resid);
		return error;
	}
	// -1 means there is no FIFO state, which differs from state whose count is 0.
	long readers() { return vp->v_fifoinfo != nullptr ? vp->v_fifoinfo->fi_readers : -1; }
	long writers() { return vp->v_fifoinfo != nullptr ? vp->v_fifoinfo->fi_writers : -1; }
};

// The opener runs on an LWP of its own and got stays -1 until its open returns, so the test can
// look at it in mid-sleep.
TEST_F(Fifo, BlockingReadOpenWaitsForAWriter)
{
	int got = -1;
	const char *slept = nullptr;
	struct lwp *l = w.spawn([&] { got = open(FREAD); });
	w.settle();
	EXPECT_EQ(got, -1) << "still waiting";
	slept = l->l_wmesg;
	ASSERT_NE(slept, nullptr);
	EXPECT_STREQ(slept, "fifor");
	EXPECT_EQ(VOP_ISLOCKED(vp), 0) << "the vnode is unlocked while it waits";
	// This open needs the vnode lock, so it could not get through if the sleeping opener still
	// held it.
	ASSERT_EQ(open(FWRITE), 0);
	w.settle();
	EXPECT_EQ(got, 0);
	EXPECT_EQ(readers(), 1);
	EXPECT_EQ(writers(), 1);
	// A non-blocking read open returns at once, writer or not.
	EXPECT_EQ(open(FREAD | FF_NONBLOCK), 0);
	EXPECT_EQ(readers(), 2);
	// Closes must match opens, two readers and one writer here, or TearDown finds v_fifoinfo still
	// set.
	EXPECT_EQ(close(FREAD), 0);
	EXPECT_EQ(close(FREAD), 0);
	EXPECT_EQ(close(FWRITE), 0);
}

TEST_F(Fifo, NonBlockingWriteOpenWithoutAReader)
{
	// The refused open has to undo what it set up, as no close will follow it.
	EXPECT_EQ(open(FWRITE | FF_NONBLOCK), ENXIO);
	EXPECT_EQ(vp->v_fifoinfo, nullptr) << "counts back to none: the sockets went";
	// With a reader the same open succeeds.
	ASSERT_EQ(open(FREAD | FF_NONBLOCK), 0);
	EXPECT_EQ(readers(), 1);
	EXPECT_EQ(writers(), 0);
	EXPECT_EQ(open(FWRITE | FF_NONBLOCK), 0);
	EXPECT_EQ(writers(), 1);
	EXPECT_EQ(close(FWRITE), 0);
	EXPECT_EQ(close(FREAD), 0);
}

TEST_F(Fifo, EndOfFileOnceAndNonBlockingReads)
{
	ASSERT_EQ(open(FREAD | FF_NONBLOCK), 0);
	ASSERT_EQ(open(FWRITE), 0);
	std::string s = "hello";
	ASSERT_EQ(io(UIO_WRITE, &s, 0), 0);
	std::string got;
	ASSERT_EQ(io(UIO_READ, &got, 64), 0);
	EXPECT_EQ(got, "hello");
	// Empty with a writer: a non-blocking read would block.
	EXPECT_EQ(io(UIO_READ, &got, 64, IO_NDELAY), EWOULDBLOCK);
	EXPECT_EQ(close(FWRITE), 0);
	// The last writer gone: end of file, once; then empty without a writer reads 0.
	ASSERT_EQ(io(UIO_READ, &got, 64), 0);
	EXPECT_EQ(got, "");
	// The end-of-file mark must go once it is reported. Were it kept, the blocking read further
	// down would return 0 at once instead of waiting for a writer.
	EXPECT_FALSE(vp->v_fifoinfo->fi_readsock->so_status & SOS_CANTRCVMORE);
	EXPECT_EQ(io(UIO_READ, &got, 64, IO_NDELAY), 0);
	EXPECT_EQ(got, "");
	// IO_NDELAY holds for one call. SOS_NBIO left on the socket would turn the later blocking read
	// into a non-blocking one.
	EXPECT_FALSE(vp->v_fifoinfo->fi_readsock->so_status & SOS_NBIO);
	// A blocking reader now waits for new data: a writer's arrival wakes it.
	std::string late;
	int rerr = -1;
	struct lwp *l = w.spawn([&] { rerr = io(UIO_READ, &late, 64); });
	w.settle();
	EXPECT_EQ(rerr, -1);
	EXPECT_TRUE(l->l_wmesg != nullptr);
	ASSERT_EQ(open(FWRITE), 0);
	s = "again";
	ASSERT_EQ(io(UIO_WRITE, &s, 0), 0);
	w.settle();
	EXPECT_EQ(rerr, 0);
	EXPECT_EQ(late, "again");
	EXPECT_EQ(close(FWRITE), 0);
	EXPECT_EQ(close(FREAD), 0);
}

TEST_F(Fifo, WriteAfterTheLastReaderIsABrokenPipe)
{
	ASSERT_EQ(open(FREAD | FF_NONBLOCK), 0);
	ASSERT_EQ(open(FWRITE), 0);
	// The writer's own open keeps the FIFO state alive, so the write reaches a socket with no
	// reader rather than a missing FIFO.
	EXPECT_EQ(close(FREAD), 0);
	std::string s = "x";
	EXPECT_EQ(io(UIO_WRITE, &s, 0), EPIPE);
	EXPECT_EQ(close(FWRITE), 0);
}

TEST_F(Fifo, IoctlPollAndWriteFilter)
{
	ASSERT_EQ(open(FREAD | FF_NONBLOCK), 0);
	ASSERT_EQ(open(FWRITE), 0);
	// Valid only while an end is open, so fip is not used after the closes at the end.
	struct fifoinfo *fip = vp->v_fifoinfo;
	int on = 1;
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_IOCTL(vp, FIONBIO, &on, FREAD | FWRITE, NOCRED, w.p()), 0);
	EXPECT_FALSE(fip->fi_readsock->so_status & SOS_NBIO) << "accepted, nothing changed";
	EXPECT_FALSE(fip->fi_writesock->so_status & SOS_NBIO);
	int n = -1;
	EXPECT_EQ(VOP_IOCTL(vp, FIONREAD, &n, FREAD, NOCRED, w.p()), 0);
	EXPECT_EQ(n, 0);
	VOP_UNLOCK(vp, 0);

	// Poll: writable at once; readable once data is in.
	EXPECT_EQ(VOP_POLL(vp, POLLIN | POLLOUT, w.p()), POLLOUT);
	std::string s = "abc";
	ASSERT_EQ(io(UIO_WRITE, &s, 0), 0);
	EXPECT_EQ(VOP_POLL(vp, POLLIN | POLLOUT, w.p()), POLLIN | POLLOUT);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	EXPECT_EQ(VOP_IOCTL(vp, FIONREAD, &n, FREAD, NOCRED, w.p()), 0);
	EXPECT_EQ(n, 3);
	VOP_UNLOCK(vp, 0);

	// The write filter: the send buffer's free space, no end of file.
	struct knote kn = {};
	kn.kn_kevent.filter = EVFILT_WRITE;
	// The knote carries just the filter number. VOP_KQFILTER chooses kn_filtops from it and links
	// the knote into the send buffer's list.
	ASSERT_EQ(VOP_KQFILTER(vp, &kn), 0);
	EXPECT_TRUE(fip->fi_writesock->so_snd.sb_flags & SB_HASKNOTES);
	EXPECT_EQ(fip->fi_writesock->so_snd.sb_select.sel_klist, &kn);
	// f_event returns 1 when the filter is ready and leaves the amount in kn_kevent.data.
	EXPECT_EQ(kn.kn_filtops->f_event(&kn, 0), 1);
	EXPECT_EQ(kn.kn_kevent.data, sb_space(&fip->fi_writesock->so_snd));
	EXPECT_GT(kn.kn_kevent.data, 0);
	EXPECT_EQ(kn.kn_kevent.flags & KEV_EOF, 0u);
	// The list points at a knote on this stack, so it must be unlinked before the function ends.
	kn.kn_filtops->f_detach(&kn);
	EXPECT_FALSE(fip->fi_writesock->so_snd.sb_flags & SB_HASKNOTES);
	// The read filter: the bytes held.
	struct knote rk = {};
	rk.kn_kevent.filter = EVFILT_READ;
	ASSERT_EQ(VOP_KQFILTER(vp, &rk), 0);
	EXPECT_EQ(rk.kn_filtops->f_event(&rk, 0), 1);
	EXPECT_EQ(rk.kn_kevent.data, 3);
	rk.kn_filtops->f_detach(&rk);
	struct knote other = {};
	other.kn_kevent.filter = 7;
	// A filter that the FIFO does not offer is refused with 1.
	EXPECT_EQ(VOP_KQFILTER(vp, &other), 1);

	EXPECT_EQ(close(FWRITE), 0);
	EXPECT_EQ(close(FREAD), 0);
}

TEST_F(Fifo, RevokeWakesEverySleeper)
{
	ASSERT_EQ(open(FREAD | FF_NONBLOCK), 0);
	ASSERT_EQ(open(FWRITE), 0);
	// A reader asleep in the socket layer wakes with end of file; the sockets are
	// closed by it, the last one out, not under it.
	std::string got = "unset";
	int rerr = -1;
	w.spawn([&] { rerr = io(UIO_READ, &got, 64); });
	w.settle();
	EXPECT_EQ(rerr, -1);
	// Sockets in use before the revoke. A FIFO has two, one for each direction, so closing it
	// lowers the count by 2.
	const unsigned sockets = socket_pool.pr_nout;
	EXPECT_EQ(VOP_REVOKE(vp, REVOKEALL), 0);
	// The vnode loses its FIFO state at once, although the reader has not run yet and its sockets
	// still exist.
	EXPECT_EQ(vp->v_fifoinfo, nullptr);
	EXPECT_EQ(socket_pool.pr_nout, sockets) << "kept for the reader inside";
	w.settle();
	EXPECT_EQ(socket_pool.pr_nout, sockets - 2) << "closed by the reader on its way out";
	EXPECT_EQ(rerr, 0);
	// got began as "unset", so an empty string proves that the read returned and stored zero
	// bytes.
	EXPECT_EQ(got, "") << "woken with end of file";
	EXPECT_EQ(vp->v_fifoinfo, nullptr);
	EXPECT_EQ(vp->v_op, dead_vnodeop_p);
}

// Unlike the reader above, this LWP sleeps in the FIFO's own open wait and not in a socket. The
// sockets can therefore go immediately, and the opener must notice on waking that its FIFO is
// gone.
TEST_F(Fifo, RevokeWakesAnOpenerWaitingForAWriter)
{
	int got = -1;
	struct lwp *l = w.spawn([&] { got = open(FREAD); });
	w.settle();
	ASSERT_EQ(got, -1);
	EXPECT_STREQ(l->l_wmesg, "fifor");
	const unsigned sockets = socket_pool.pr_nout;
	EXPECT_EQ(VOP_REVOKE(vp, REVOKEALL), 0);
	EXPECT_EQ(socket_pool.pr_nout, sockets - 2) << "nobody inside: closed at once";
	w.settle();
	EXPECT_EQ(got, EIO) << "woken, the FIFO gone";
	EXPECT_EQ(vp->v_fifoinfo, nullptr);
}

TEST_F(Fifo, SmallEntries)
{
	register_t v = 0;
	struct Row { int name; int error; register_t value; };
	const Row rows[] = {{1, 0, 32767}, {6, 0, 512}, {7, 0, 1}, {10, 0, 1}, {2, EINVAL, 0}};
	for (const Row &r : rows) {
		// Cleared for each row, so the refused name is also seen to leave no value behind.
		v = 0;
		EXPECT_EQ(VOP_PATHCONF(vp, r.name, &v), r.error) << r.name;
		EXPECT_EQ(v, r.value) << r.name;
	}
	struct vnode *rvp = nullptr;
	vx::daddr_t bn = 0;
	int run = -1;
	// The mapping is the identity: block 9 of the vnode is block 9 of the same vnode, with no run
	// of blocks after it.
	EXPECT_EQ(VOP_BMAP(vp, 9, &rvp, &bn, &run), 0);
	EXPECT_EQ(rvp, vp);
	EXPECT_EQ(bn, 9);
	EXPECT_EQ(run, 0);
	ASSERT_EQ(open(FREAD | FF_NONBLOCK), 0);
	vxhost::console_clear();
	fifo_printinfo(vp);
	// The text opens with a comma and has no newline, as it continues a line begun by the caller.
	EXPECT_EQ(vxhost::console(), ", fifo with 1 readers and 0 writers");
	EXPECT_EQ(close(FREAD), 0);
}

} // namespace

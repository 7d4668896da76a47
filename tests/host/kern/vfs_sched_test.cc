// The cleaning protocol with real sleeps: threads that meet a vnode being cleaned wait
// on the scheduler of tests/host/kern/sched_world.h and see the outcome the cleaner left.
#include <gtest/gtest.h>

#include <string>

#include "machine/host.h"
#include "sched_world.h"

#include "kern/errno.h"
#include "kern/domain.h"
#include "kern/mount.h"
#include "kern/rootconf.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_object.h"
#include "common/testfs.h"

namespace vx {
dev_t rootdev = NODEV;
mountroot_t mountroot;
struct device *root_device;
const struct uvm_pagerops uvm_vnodeops = {};
void uvm_wait(const char *wmsg) { throw vxhost::Panic(std::string("uvm_wait: ") + wmsg); }
}

using namespace vx;
using schedworld::World;

namespace {

struct VfsSched : ::testing::Test {
	World w;
	struct mount *mp = nullptr;
	void SetUp() override
	{
		static bool inited;
		if (!inited) {
			vfsinit();
			inited = true;
		}
		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		ASSERT_EQ(testfs_mount_new(&mp), 0);
	}
	void TearDown() override
	{
		w.settle();
		(void)testfs_unmount(mp, VFLUSH_FORCE);
		(void)vfs_drainvnodes(0, nullptr);
		(void)vfs_detach(&testfs_vfsops);
	}
	vx::ino_t root() { return static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root; }
};

TEST_F(VfsSched, VgetDuringACleaningSleepsThenLooksAgain)
{
	vx::ino_t f = testfs_make(mp, root(), "f", VREG, 0644, NODEV);
	struct vnode *vp;
	ASSERT_EQ(testfs_vget(mp, f, &vp), 0);
	VOP_UNLOCK(vp, 0);
	testfs_node_of(vp)->tn_reclaim_sleep = 2;

	int got = -1;
	int uses_seen = -1;
	w.spawn([&] {
		got = vget(vp, 0);	// no lock asked: only vget itself may wait
		uses_seen = vp->v_usecount;
	});
	vgone(vp);	// its reclaim sleeps: the other thread runs and meets VXLOCK
	w.settle();
	EXPECT_EQ(got, ENOENT);
	EXPECT_EQ(uses_seen, 1);	// no reference was taken
	EXPECT_EQ(vp->v_op, dead_vnodeop_p);
	EXPECT_EQ(vp->v_flag & (VXLOCK | VXWANT), 0u);
	vrele(vp);
}

TEST_F(VfsSched, DeadReadWaitsOutASecondCleaning)
{
	vx::ino_t f = testfs_make(mp, root(), "g", VREG, 0644, NODEV);
	struct vnode *vp;
	ASSERT_EQ(testfs_vget(mp, f, &vp), 0);
	VOP_UNLOCK(vp, 0);
	vgone(vp);
	ASSERT_EQ(vp->v_op, dead_vnodeop_p);

	// A cleaning of the dead vnode is in progress; a reader waits in chkvnlock.
	vp->v_flag |= VXLOCK;
	int got = -1;
	w.spawn([&] {
		char b[4];
		struct iovec iov{b, (uint32_t)sizeof(b)};
		struct uio u{};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = sizeof(b);
		u.uio_space = UIO_SYSSPACE;
		u.uio_direction = UIO_READ;
		got = VOP_READ(vp, &u, 0, NOCRED);
	});
	w.settle();
	EXPECT_EQ(got, -1);	// still waiting
	EXPECT_TRUE(vp->v_flag & VXWANT);
	vp->v_flag &= ~(VXLOCK | VXWANT);
	wakeup(vp);
	w.settle();
	EXPECT_EQ(got, EIO);	// retried through the dead vector it still has
	vrele(vp);
}

} // namespace

// A FIFO through the test layer, on the real FIFO class, local sockets and scheduler:
// its size change stops at the layer, its opens, reads and writes pass down.
#include <gtest/gtest.h>

#include <string>

#include "machine/host.h"
#include "sched_world.h"

#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/file.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/rootconf.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/un.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/fifofs/fifo.h"
#include "miscfs/genfs/layer.h"
#include "uvm/uvm_object.h"
#include "common/testfs.h"
#include "layer_world.h"

namespace vx {
dev_t rootdev = NODEV;
mountroot_t mountroot;
struct device *root_device;
const struct uvm_pagerops uvm_vnodeops = {};
void uvm_wait(const char *wmsg) { throw vxhost::Panic(std::string("uvm_wait: ") + wmsg); }
void uvm_vnp_setsize(struct vnode *vp, uint64_t newsize) { vp->v_size = newsize; }
}

using namespace vx;
using schedworld::World;

namespace {

TEST(LayerFifo, SizeChangeStopsAtTheLayerAndIoPassesDown)
{
	World w;
	link_pool_init();
	vfsinit();
	mbinit();
	domaininit();
	soinit();
	testfs_reset();
	ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
	ASSERT_EQ(vfs_attach(&testlayer_vfsops), 0);
	struct mount *lower, *mp;
	struct layer_mount lm{};
	ASSERT_EQ(testfs_mount_new(&lower), 0);
	vx::ino_t dir = static_cast<struct testfs_mount *>(lower->mnt_data)->tm_root;
	ASSERT_EQ(layer_world_mount(lower, &lm, &mp), 0);
	ASSERT_NE(layer_world_root(mp, &lm, lower, dir), nullptr);
	vx::ino_t ino = testfs_make(lower, dir, "p", VFIFO, 0600, NODEV);
	struct vnode *vp;
	ASSERT_EQ(layerfs_vget(mp, ino, &vp), 0);
	struct vnode *lvp = LAYERVPTOLOWERVP(vp);
	EXPECT_EQ(vp->v_type, VFIFO);

	struct vattr va;
	vattr_null(&va);
	va.va_size = 0;
	int before = testfs_setattrs;
	EXPECT_EQ(VOP_SETATTR(vp, &va, NOCRED, w.p()), 0);
	EXPECT_EQ(testfs_setattrs, before) << "the lower file system is not asked";

	EXPECT_EQ(VOP_OPEN(vp, FREAD | FF_NONBLOCK, NOCRED, w.p()), 0);
	EXPECT_EQ(VOP_OPEN(vp, FWRITE | FF_NONBLOCK, NOCRED, w.p()), 0);
	ASSERT_NE(lvp->v_fifoinfo, nullptr) << "the FIFO lives below";
	EXPECT_EQ(lvp->v_fifoinfo->fi_readers, 1);
	EXPECT_EQ(lvp->v_fifoinfo->fi_writers, 1);
	std::string out = "through";
	struct iovec iov = {out.data(), (uint32_t)out.size()};
	struct uio uio = {&iov, 1, 0, (uint32_t)out.size(), UIO_SYSSPACE, UIO_WRITE, nullptr};
	EXPECT_EQ(VOP_WRITE(vp, &uio, 0, NOCRED), 0);
	char in[16] = {};
	struct iovec iov2 = {in, sizeof(in)};
	struct uio uio2 = {&iov2, 1, 0, sizeof(in), UIO_SYSSPACE, UIO_READ, nullptr};
	EXPECT_EQ(VOP_READ(vp, &uio2, IO_NDELAY, NOCRED), 0);
	EXPECT_EQ(std::string(in, sizeof(in) - uio2.uio_resid), "through");
	EXPECT_EQ(VOP_CLOSE(vp, FWRITE, NOCRED, w.p()), 0);
	EXPECT_EQ(VOP_CLOSE(vp, FREAD, NOCRED, w.p()), 0);
	EXPECT_EQ(lvp->v_fifoinfo, nullptr);
	vput(vp);

	w.settle();
	EXPECT_EQ(unp_rights, 0);	// (and the local family is linked in)
	EXPECT_EQ(layer_world_unmount(mp, &lm), 0);
	(void)testfs_unmount(lower, VFLUSH_FORCE);
	(void)vfs_drainvnodes(0, nullptr);
	(void)vfs_detach(&testlayer_vfsops);
	(void)vfs_detach(&testfs_vfsops);
}

} // namespace

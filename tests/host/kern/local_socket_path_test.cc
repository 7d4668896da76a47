// Local sockets bound and found by path name over the test file system: socket files made
// by bind, connect's checks on the file, the name freed again by the socket's close, and
// datagrams sent to a name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "descrip_world.h"

#include "kern/domain.h"
#include "kern/fcntl.h"
#include "kern/generic_io.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/socket.h"
#include "kern/socketcall.h"
#include "kern/sysctl.h"
#include "kern/un.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/rootconf.h"
#include "uvm/uvm_object.h"
#include "common/testfs.h"

namespace vx {
dev_t rootdev = NODEV;
mountroot_t mountroot;
struct device *root_device;
const struct uvm_pagerops uvm_vnodeops = {};
// Code that would wait for free pages ends in a Panic exception carrying its wait message, so a
// test that gets there fails instead of sleeping.
void uvm_wait(const char *wmsg) { throw vxhost::Panic(std::string("uvm_wait: ") + wmsg); }
}

extern void (*vxtest_malloc_sleep)(void);
extern vx::malloc_type *vxtest_malloc_sleep_type;
extern int vxtest_malloc_live;

using namespace vx;
using descripworld::World;

namespace {

// Each test gets a freshly mounted test file system whose root is both the root directory and the
// process's current directory, so "/srv" and "srv" name the same file.
struct PathTest : ::testing::Test {
	World w;
	struct mount *mp = nullptr;
	struct vnode *root = nullptr;
	vx::ino_t rootino = 0;

	void SetUp() override
	{
		static bool started;
		// The fixture is built anew for each test, but these subsystems are initialised once per
		// process.
		if (!started) {
			mbinit();
			domaininit();
			soinit();
			vfsinit();
			started = true;
		}
		testfs_reset();
		ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
		ASSERT_EQ(testfs_mount_new(&mp), 0);
		rootino = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
		// The root vnode comes back locked and referenced. That reference serves rootvnode, and
		// the vref below adds one for the current directory; TearDown drops both.
		ASSERT_EQ(testfs_vget(mp, TESTFS_ROOTINO, &root), 0);
		VOP_UNLOCK(root, 0);
		rootvnode = root;
		vref(root);
		w.p->p_cwdi->cwdi_curdir = root;
		w.p->p_cwdi->cwdi_umask = 022;
		// An ordinary uid makes file modes count: the 0555 case below relies on being refused.
		w.p->p_cred->pc_ucred->cr_uid = 1000;
		unp_ino = 0;
	}
	void TearDown() override
	{
		EXPECT_EQ(unp_rights, 0);
		// The pointers are cleared around the two releases so that nothing finds a directory whose
		// reference is gone.
		w.p->p_cwdi->cwdi_curdir = nullptr;
		vrele(root);
		rootvnode = nullptr;
		vrele(root);
		// The head of the list is read again on every pass, since unmounting takes the entry off
		// the list.
		while (struct mount *m = tailq_first(&mountlist))
			(void)testfs_unmount(m, VFLUSH_FORCE);
		(void)vfs_drainvnodes(0, nullptr);
		(void)vfs_detach(&testfs_vfsops);
	}

	// Returns the descriptor, or the error negated, so a caller can test for a result of at least
	// 0.
	int sock(int type)
	{
		struct sys_socket_args a = {AF_LOCAL, type, 0};
		register_t rv = -1;
		int error = w.call(sys_socket, &a, &rv);
		return error != 0 ? -error : (int)rv;
	}
	// Builds the address in user memory: a length byte, the family, then the path without its
	// terminating NUL. "/srv" gives a length of 2 + 4 = 6. The path must fit in the 106 bytes
	// after the header.
	static uint32_t name(const char *path, uint32_t *len)
	{
		auto *a = static_cast<uint8_t *>(vxhost::user_low(108));
		*len = (uint32_t)(2 + std::strlen(path));
		a[0] = (uint8_t)*len;
		a[1] = AF_LOCAL;
		std::memcpy(a + 2, path, std::strlen(path));
		return vxhost::uaddr(a);
	}
	int bind(int s, const char *path)
	{
		uint32_t len;
		uint32_t a = name(path, &len);
		struct sys_bind_args b = {s, a, len};
		return w.call(sys_bind, &b);
	}
	int connect(int s, const char *path)
	{
		uint32_t len;
		uint32_t a = name(path, &len);
		struct sys_connect_args c = {s, a, len};
		return w.call(sys_connect, &c);
	}
	int close(int fd)
	{
		struct sys_close_args a = {fd};
		return w.call(sys_close, &a);
	}
	// Looks only at direct children of this mount's root, and returns 0 when the name is absent.
	vx::ino_t find(const char *n) const
	{
		for (auto &t : testfs_nodes)
			if (t.tn_used && t.tn_mount == mp && t.tn_parent == rootino &&
			    std::strcmp(t.tn_name, n) == 0)
				return t.tn_ino;
		return 0;
	}
};

TEST_F(PathTest, BindMakesASocketFileAndConnectFindsIt)
{
	int s = sock(SOCK_STREAM);
	ASSERT_GE(s, 0);
	// The lookups in bind and connect take references on the root; comparing with this count later
	// shows that they were given back.
	int roots = root->v_usecount;
	ASSERT_EQ(bind(s, "/srv"), 0);
	vx::ino_t ino = find("srv");
	ASSERT_NE(ino, 0u);
	struct testfs_node *n = &testfs_nodes[ino];
	EXPECT_EQ(n->tn_type, VSOCK);
	EXPECT_EQ(n->tn_mode, 0755u);	// 0777 less the umask
	EXPECT_EQ(n->tn_uid, 1000u);
	ASSERT_NE(n->tn_vnode, nullptr);
	EXPECT_NE(n->tn_vnode->v_socket, nullptr);
	EXPECT_EQ(VOP_ISLOCKED(n->tn_vnode), 0);
	EXPECT_EQ(root->v_usecount, roots);
	EXPECT_EQ(bind(s, "/other"), EINVAL);	// already bound

	int t = sock(SOCK_STREAM);
	// The relative name reaches the file made as "/srv". The failed bind leaves t unbound but
	// still fit for the connect below.
	EXPECT_EQ(bind(t, "srv"), EADDRINUSE);
	struct sys_listen_args la = {s, 5};
	ASSERT_EQ(w.call(sys_listen, &la), 0);
	ASSERT_EQ(connect(t, "srv"), 0);
	EXPECT_EQ(VOP_ISLOCKED(n->tn_vnode), 0);

	// Connect's checks on the file it finds.
	int u = sock(SOCK_STREAM);
	// Mode 0666 lets the permission check pass, so the file's type is what decides.
	testfs_make(mp, rootino, "plain", VREG, 0666, NODEV);
	EXPECT_EQ(connect(u, "plain"), ENOTSOCK);
	EXPECT_EQ(connect(u, "nothing"), ENOENT);
	int d = sock(SOCK_DGRAM);
	EXPECT_EQ(connect(d, "srv"), EPROTOTYPE);
	// Connecting needs write permission on the socket file, and 0555 takes it from the owner too.
	n->tn_mode = 0555;
	EXPECT_EQ(connect(u, "srv"), EACCES);
	n->tn_mode = 0755;

	// The listener's close leaves the file but no socket in it.
	struct vnode *vp = n->tn_vnode;
	// This reference keeps the vnode valid after the closing socket lets go of it, so v_socket can
	// still be read.
	vref(vp);
	ASSERT_EQ(close(s), 0);
	EXPECT_EQ(vp->v_socket, nullptr);
	vrele(vp);
	EXPECT_EQ(connect(u, "srv"), ECONNREFUSED);
	EXPECT_EQ(root->v_usecount, roots);
	for (int fd : {t, u, d})
		close(fd);
}

TEST_F(PathTest, ConnectionRefusedThreeWays)
{
	// A bound stream socket that never listened.
	int quiet = sock(SOCK_STREAM);
	ASSERT_EQ(bind(quiet, "/quiet"), 0);
	int c1 = sock(SOCK_STREAM);
	EXPECT_EQ(connect(c1, "quiet"), ECONNREFUSED);

	// A listener with backlog 1 queues (3 * 1) / 2 + 1 = 2 connections, then refuses.
	int srv = sock(SOCK_STREAM);
	ASSERT_EQ(bind(srv, "/full"), 0);
	struct sys_listen_args la = {srv, 1};
	ASSERT_EQ(w.call(sys_listen, &la), 0);
	int c2 = sock(SOCK_STREAM), c3 = sock(SOCK_STREAM);
	// A connect succeeds here without any accept, because being queued at the listener is enough.
	// With nobody accepting, the queue never drains. c1 is also reused after its earlier refusal.
	EXPECT_EQ(connect(c1, "full"), 0);
	EXPECT_EQ(connect(c2, "full"), 0);
	EXPECT_EQ(connect(c3, "full"), ECONNREFUSED);

	// A socket file whose socket has closed, for a datagram socket too.
	int gone = sock(SOCK_DGRAM);
	ASSERT_EQ(bind(gone, "/gone"), 0);
	ASSERT_EQ(close(gone), 0);
	int d = sock(SOCK_DGRAM);
	EXPECT_EQ(connect(d, "gone"), ECONNREFUSED);
	for (int fd : {quiet, c1, srv, c2, c3, d})
		close(fd);
}

TEST_F(PathTest, AListenerClosedWhileConnectCopiesItsAddressRefuses)
{
	int srv = sock(SOCK_STREAM);
	ASSERT_EQ(bind(srv, "/srv"), 0);
	struct sys_listen_args la = {srv, 5};
	ASSERT_EQ(w.call(sys_listen, &la), 0);
	int c = sock(SOCK_STREAM);
	unsigned sockets = socket_pool.pr_nout;
	// The second waiting socket-name allocation of the connect is the copy of the
	// listener's address (the first holds the path); the listener closes in its sleep.
	static PathTest *self;
	// The hook is a plain function pointer, so its lambda can't capture and works through statics.
	static int listener, names, freed_by_close;
	self = this;
	listener = srv;
	names = 0;
	// A value still at -1 after the connect means that the hook never closed the listener.
	freed_by_close = -1;
	vxtest_malloc_sleep_type = M_SONAME;
	vxtest_malloc_sleep = [] {
		if (++names < 2)
			return;
		// The hook is removed before the close, so allocations made by the close can't enter it
		// again.
		vxtest_malloc_sleep = nullptr;
		int live = vxtest_malloc_live;
		EXPECT_EQ(self->close(listener), 0);
		freed_by_close = live - vxtest_malloc_live;
	};
	int live = vxtest_malloc_live;
	EXPECT_EQ(connect(c, "srv"), ECONNREFUSED);
	vxtest_malloc_sleep = nullptr;
	vxtest_malloc_sleep_type = nullptr;
	ASSERT_GE(freed_by_close, 0);
	// Nothing the connect took is left: its names are freed, no socket was made.
	EXPECT_EQ(vxtest_malloc_live, live - freed_by_close);
	// Both sockets existed when the count was taken; the listener has gone and no third socket
	// took its place.
	EXPECT_EQ(socket_pool.pr_nout, sockets - 1);
	auto *so = static_cast<struct socket *>(fd_getfile(w.p->p_fd, c)->f_data);
	EXPECT_EQ(so->so_status & (SOS_CONNECTED | SOS_CONNECTING), 0);
	EXPECT_EQ(close(c), 0);
}

TEST_F(PathTest, DatagramsToAName)
{
	int r = sock(SOCK_DGRAM);
	ASSERT_EQ(bind(r, "/dg"), 0);
	int s = sock(SOCK_DGRAM);
	auto *buf = static_cast<char *>(vxhost::user_low(8));
	std::memcpy(buf, "ping", 4);
	uint32_t len;
	uint32_t to = name("dg", &len);
	struct sys_sendto_args a = {s, vxhost::uaddr(buf), 4, 0, to, len};
	register_t rv = 0;
	ASSERT_EQ(w.call(sys_sendto, &a, &rv), 0);
	EXPECT_EQ(rv, 4);
	// Wiping the shared buffer ensures that the bytes compared below come from the read and aren't
	// left over from the send.
	std::memset(buf, 0, 8);
	struct sys_read_args ra = {r, vxhost::uaddr(buf), 8};
	ASSERT_EQ(w.call(sys_read, &ra, &rv), 0);
	EXPECT_EQ(std::string(buf, (size_t)rv), "ping");
	close(s);
	close(r);
}

TEST_F(PathTest, BindWaitsOutASuspendedFileSystem)
{
	int s = sock(SOCK_STREAM);
	mp->mnt_leaf->mnt_iflag |= IMNT_SUSPEND;
	int error = -1;
	uint32_t len;
	uint32_t a = name("late", &len);
	// The bind needs its own LWP, because it sleeps until the test lifts the suspension.
	lwp *binder = w.run([&] {
		struct sys_bind_args b = {s, a, len};
		error = sys_bind(curlwp, &b, nullptr);
	});
	w.settle();
	EXPECT_EQ(binder->l_stat, LSSLEEP);
	EXPECT_STREQ(binder->l_wmesg, "suspfs");
	EXPECT_EQ(VOP_ISLOCKED(root), 0);	// nothing held while it waits
	EXPECT_EQ(find("late"), 0u);
	mp->mnt_leaf->mnt_iflag &= ~IMNT_SUSPEND;
	// The flag is cleared before the wakeup, so that the binder finds the file system usable when
	// it runs.
	wakeup(&mp->mnt_leaf->mnt_flag);
	w.settle();
	EXPECT_EQ(error, 0);
	EXPECT_NE(find("late"), 0u);
	close(s);
}

} // namespace

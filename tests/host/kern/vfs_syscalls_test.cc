// The name-space, attribute and position calls through their rows, over the test file
// system with the descriptor layer: results, what the file system saw, and that nothing
// (references, locks, path buffers, write sections) is left behind.
#include <gtest/gtest.h>

#include <functional>

#include "vfs_syscalls_world.h"

#include "kern/sysent.h"
#include "kern/generic_io.h"
#include "kern/conf.h"
#include "kern/lockf.h"
#include "spec_world.h"

using namespace vx;
using vfscalls::ustr;

namespace {
/* Runs once in the next waiting allocation from the pool, as if the allocation slept. */
struct pool *g_sleep_pool;
std::function<void()> g_pool_sleep;
} // namespace

extern "C" void *__real__ZN2vx8pool_getEPNS_4poolEi(struct pool *, int);
extern "C" void *
__wrap__ZN2vx8pool_getEPNS_4poolEi(struct pool *pp, int flags)
{
	if (g_pool_sleep && pp == g_sleep_pool && (flags & PR_MAYSLEEP)) {
		auto fn = std::move(g_pool_sleep);
		g_pool_sleep = nullptr;
		fn();
	}
	return __real__ZN2vx8pool_getEPNS_4poolEi(pp, flags);
}

namespace {

struct Calls : vfscalls::World {
	// References of the root's vnode that the directories of the processes hold.
	int root_refs() const
	{
		int n = 1;	/* rootvnode */
		for (struct cwdinfo *c : {&cwdi0, p->p_cwdi}) {
			n += c->cwdi_curdir == rootvnode;
			n += c->cwdi_rootdir == rootvnode;
		}
		return n;
	}
	void expect_nothing_held(const char *what)
	{
		SCOPED_TRACE(what);
		for (auto &n : testfs_nodes) {
			if (!n.tn_used || n.tn_vnode == nullptr)
				continue;
			struct vnode *vp = n.tn_vnode;
			EXPECT_EQ(VOP_ISLOCKED(vp), 0) << "node " << n.tn_name << " locked";
			int want = vp == rootvnode ? root_refs() : 0;
			for (struct cwdinfo *c : {&cwdi0, p->p_cwdi})
				if (vp != rootvnode)
					want += (c->cwdi_curdir == vp) + (c->cwdi_rootdir == vp);
			if (vp->v_type == VDIR && vp->v_mountedhere != nullptr)
				want++;	/* the covered vnode's reference stays with the mount */
			EXPECT_EQ(vp->v_usecount, want) << "node " << n.tn_name;
		}
		EXPECT_EQ(pnbufs_out(), pnbufs_at_start) << "path buffers";
		for (struct mount *m = tailq_first(&mountlist); m != nullptr;
		    m = tailq_next(m, &mount::mnt_list))
			EXPECT_EQ(m->mnt_writeopcountupper, 0) << "write sections";
	}
};

TEST_F(Calls, OpenWithAccessMode3TakesNoDescriptor)
{
	int before = p->p_fd->fd_freehint;
	EXPECT_EQ(open("/f", O_CREAT | 3), -EINVAL);
	EXPECT_EQ(p->p_fd->fd_freehint, before);
	EXPECT_EQ(node("f"), nullptr);
	// The next open gets the lowest descriptor.
	int fd = open("/f", O_CREAT | 2);
	EXPECT_EQ(fd, 0);
	EXPECT_EQ(close(fd), 0);
	expect_nothing_held("open");
}

TEST_F(Calls, OpenTakesWholeFileLocks)
{
	int a = open("/f", O_CREAT | O_EXCLUSIVE_LOCK | 2);
	ASSERT_GE(a, 0);
	struct file *fp = fd_getfile(p->p_fd, a);
	EXPECT_NE(fp->f_flags & FF_HASLOCK, 0u);
	EXPECT_EQ(fp->f_flags & ~0x700cfu, FF_HASLOCK);
	// Another open file cannot have it; without the wait flag it does not wait.
	EXPECT_EQ(open("/f", O_SHARED_LOCK | O_NONBLOCK), -EWOULDBLOCK);
	EXPECT_EQ(open("/f", O_EXCLUSIVE_LOCK | O_NONBLOCK | 2), -EWOULDBLOCK);
	// Closed, the lock is gone with it.
	EXPECT_EQ(close(a), 0);
	int b = open("/f", O_SHARED_LOCK | O_NONBLOCK);
	ASSERT_GE(b, 0);
	int c = open("/f", O_SHARED_LOCK | O_NONBLOCK);
	ASSERT_GE(c, 0);
	EXPECT_EQ(close(b), 0);
	EXPECT_EQ(close(c), 0);
	EXPECT_EQ(node("f")->tn_lockf, nullptr);
	expect_nothing_held("locks");
}

TEST_F(Calls, OpenOfTheDescriptorDeviceDuplicates)
{
	constexpr int FD_MAJOR = 22;	/* a character major no driver of the test uses */
	const struct cdevsw *saved = specworld::cdevs[FD_MAJOR];
	specworld::cdevs[FD_MAJOR] = &filedesc_cdevsw;
	int fd = open("/f", O_CREAT | 2);
	ASSERT_EQ(fd, 0);
	struct sys_mknod_args mk = {ustr("/fd0"), int(0x2000 | 0666), int(makedev(FD_MAJOR, 0))};
	ASSERT_EQ(call(sys_mknod, mk), 0);
	struct sys_mknod_args mk7 = {ustr("/fd7"), int(0x2000 | 0666), int(makedev(FD_MAJOR, 7))};
	ASSERT_EQ(call(sys_mknod, mk7), 0);
	// The device names descriptor 0: the new slot shares its open file.
	int dup = open("/fd0", 2);
	ASSERT_EQ(dup, 1);
	EXPECT_EQ(fd_getfile(p->p_fd, dup), fd_getfile(p->p_fd, fd));
	EXPECT_EQ(fd_getfile(p->p_fd, fd)->f_refcount, 2u);
	// A closed descriptor: the error of the duplication, and the slot is free again.
	EXPECT_EQ(open("/fd7", 2), -EBADF);
	EXPECT_EQ(fd_getfile(p->p_fd, 2), nullptr);
	EXPECT_EQ(open("/f", 2), 2);
	EXPECT_EQ(close(2), 0);
	EXPECT_EQ(close(dup), 0);
	EXPECT_EQ(close(fd), 0);
	specworld::cdevs[FD_MAJOR] = saved;
	expect_nothing_held("descriptor device");
}

TEST_F(Calls, CreationModesUnderTheMask)
{
	p->p_cwdi->cwdi_umask = 027;
	int fd = open("/f", O_CREAT | 2, 07777);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(node("f")->tn_mode & 07777, 06750u);	/* 0xdff & ~027: sticky dropped */
	struct sys_mknod_args mk = {ustr("/dev"), int(0x2000 | 07777), 0x0102};
	ASSERT_EQ(call(sys_mknod, mk), 0);
	EXPECT_EQ(node("dev")->tn_mode & 07777, 07750u);	/* 0xfff keeps the sticky bit */
	EXPECT_EQ(node("dev")->tn_type, VCHR);
	EXPECT_EQ(node("dev")->tn_rdev, 0x0102u);
	struct sys_path_mode_args md = {ustr("/d"), 07777};
	ASSERT_EQ(call(sys_mkdir, md), 0);
	EXPECT_EQ(node("d")->tn_mode & 07777, 0750u);		/* 0x1ff */
	struct sys_path_mode_args ff = {ustr("/fifo"), 07777};
	ASSERT_EQ(call(sys_mkfifo, ff), 0);
	EXPECT_EQ(node("fifo")->tn_type, VFIFO);
	EXPECT_EQ(node("fifo")->tn_mode & 07777, 07750u);
	// Existing names are 17; unknown node types 22.
	EXPECT_EQ(call(sys_mkdir, md), EEXIST);
	EXPECT_EQ(call(sys_mkfifo, ff), EEXIST);
	struct sys_mknod_args bad = {ustr("/x"), int(0x8000 | 0644), 0};
	EXPECT_EQ(call(sys_mknod, bad), EINVAL);
	EXPECT_EQ(node("x"), nullptr);
	as_user(100);
	struct sys_mknod_args user = {ustr("/y"), int(0x2000 | 0644), 0};
	EXPECT_EQ(call(sys_mknod, user), EPERM);
	EXPECT_EQ(node("y"), nullptr);
	struct sys_umask_args um = {0177777};
	ASSERT_EQ(call(sys_umask, um), 0);
	EXPECT_EQ(rv[0], 027);
	EXPECT_EQ(p->p_cwdi->cwdi_umask, 07777);	/* bits above 0xfff dropped */
	EXPECT_EQ(close(fd), 0);
	expect_nothing_held("modes");
}

TEST_F(Calls, RemovingNames)
{
	struct sys_path_mode_args md = {ustr("/d"), 0755};
	ASSERT_EQ(call(sys_mkdir, md), 0);
	int fd = open("/d/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(close(fd), 0);
	struct sys_path_args rmd = {ustr("/d/.")};
	EXPECT_EQ(call(sys_rmdir, rmd), EINVAL);
	struct sys_path_args rmf = {ustr("/d/f")};
	EXPECT_EQ(call(sys_rmdir, rmf), ENOTDIR);
	struct sys_path_args rmroot = {ustr("/")};
	EXPECT_NE(call(sys_rmdir, rmroot), 0);
	EXPECT_EQ(call(sys_unlink, rmf), 0);
	EXPECT_EQ(node("d/f"), nullptr);
	struct sys_path_args rmdd = {ustr("/d")};
	EXPECT_EQ(call(sys_rmdir, rmdd), 0);
	EXPECT_EQ(node("d"), nullptr);
	expect_nothing_held("remove");
}

/* A file system's rmdir that removes whatever it is given, counting its calls. */
int g_rmdirs;
int
rmdir_removing_anything(void *v)
{
	auto *ap = static_cast<struct vop_rmdir_args *>(v);
	g_rmdirs++;
	return VOP_REMOVE(ap->a_dvp, ap->a_vp, ap->a_cnp);
}

TEST_F(Calls, RmdirOfANonDirectoryNeverReachesTheFileSystem)
{
	/* The test file system refuses too; with its rmdir taking anything, only the
	 * call's own check can keep these names. */
	vop_t saved = testfs_vnodeop_p[vop_rmdir_desc.slot];
	testfs_vnodeop_p[vop_rmdir_desc.slot] = rmdir_removing_anything;
	g_rmdirs = 0;
	int fd = open("/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(close(fd), 0);
	struct sys_path_mode_args ff = {ustr("/fifo"), 0644};
	ASSERT_EQ(call(sys_mkfifo, ff), 0);
	struct sys_mknod_args mk = {ustr("/cdev"), int(0x2000 | 0644), 0x0102};
	ASSERT_EQ(call(sys_mknod, mk), 0);
	struct sys_symlink_args sl = {ustr("/d"), ustr("/l")};
	ASSERT_EQ(call(sys_symlink, sl), 0);
	struct sys_path_mode_args md = {ustr("/d"), 0755};
	ASSERT_EQ(call(sys_mkdir, md), 0);
	/* The link names a directory; rmdir does not follow it. */
	for (const char *name : {"f", "fifo", "cdev", "l"}) {
		SCOPED_TRACE(name);
		struct sys_path_args rm = {ustr(std::string("/") + name)};
		EXPECT_EQ(call(sys_rmdir, rm), ENOTDIR);
		EXPECT_NE(node(name), nullptr) << "still there";
	}
	EXPECT_EQ(g_rmdirs, 0);
	/* A directory still goes through the file system's rmdir. */
	struct sys_path_args rmd = {ustr("/d")};
	EXPECT_EQ(call(sys_rmdir, rmd), 0);
	EXPECT_EQ(g_rmdirs, 1);
	EXPECT_EQ(node("d"), nullptr);
	testfs_vnodeop_p[vop_rmdir_desc.slot] = saved;
	expect_nothing_held("rmdir of non-directories");
}

TEST_F(Calls, LseekPreadAndTheOverflowMend)
{
	int fd = open("/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	char *buf = static_cast<char *>(vxhost::user_low(16));
	std::memcpy(buf, "abcdefgh", 8);
	struct sys_read_args w = {fd, vxhost::uaddr(buf), 8};
	ASSERT_EQ(call(sys_write, w), 0);
	EXPECT_EQ(rv[0], 8);
	struct sys_lseek_args s = {fd, 0, 2, 0};
	ASSERT_EQ(call(sys_lseek, s), 0);
	EXPECT_EQ(rv[0], 2);
	EXPECT_EQ(rv[1], 0);
	struct sys_pread_args pr = {fd, vxhost::uaddr(buf + 8), 3, 0, 5};
	ASSERT_EQ(call(sys_pread, pr), 0);
	EXPECT_EQ(rv[0], 3);
	EXPECT_EQ(std::string(buf + 8, 3), "fgh");
	// The offset stays where lseek left it.
	struct file *fp = fd_getfile(p->p_fd, fd);
	EXPECT_EQ(fp->f_offset, 2);
	struct sys_lseek_args big = {fd, 0, INT64_MAX, 1};
	EXPECT_EQ(call(sys_lseek, big), EOVERFLOW);
	struct sys_lseek_args end = {fd, 0, INT64_MAX, 2};
	EXPECT_EQ(call(sys_lseek, end), EOVERFLOW);
	EXPECT_EQ(fp->f_offset, 2);
	struct sys_lseek_args whence = {fd, 0, 0, 3};
	EXPECT_EQ(call(sys_lseek, whence), EINVAL);
	struct sys_lseek_args full = {fd, 0, 0x123456789ll, 0};
	ASSERT_EQ(call(sys_lseek, full), 0);
	EXPECT_EQ(rv[0], 0x23456789);
	EXPECT_EQ(rv[1], 0x1);
	EXPECT_EQ(close(fd), 0);
	expect_nothing_held("lseek");
}

TEST_F(Calls, RenameRules)
{
	struct sys_path_mode_args md = {ustr("/d"), 0755};
	ASSERT_EQ(call(sys_mkdir, md), 0);
	int fd = open("/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(close(fd), 0);
	struct testfs_node *f = node("f"), *d = node("d");
	struct Row {
		sy_call_t *fn;
		const char *from, *to;
		int error;
		int renames;	/* rename operations the file system saw for the source */
		const char *what;
	} rows[] = {
		{sys_rename, "/f", "/f", 0, 0, "a name onto itself: nothing changes"},
		{sys___posix_rename, "/f", "/f", 0, 0, "the same under the POSIX form"},
		{sys_rename, "/f", "/d", EISDIR, 0, "a file onto a directory"},
		{sys_rename, "/d", "/f", ENOTDIR, 0, "a directory onto a file"},
		{sys_rename, "/f", "/g/", ENOENT, 0, "a file to a name with a trailing slash"},
		{sys_rename, "/d", "/e/", 0, 1, "a directory to a name with a trailing slash"},
		{sys_rename, "/e", "/e/x", EINVAL, 0, "a directory into itself"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		struct testfs_node *src = std::string(r.from) == "/f" ? f : d;
		int before = src->tn_renames;
		struct sys_rename_args a = {ustr(r.from), ustr(r.to)};
		EXPECT_EQ(call(r.fn, a), r.error);
		EXPECT_EQ(src->tn_renames - before, r.renames);
		expect_nothing_held(r.what);
	}
	EXPECT_EQ(node("f"), f);
	EXPECT_EQ(node("e"), d);
	EXPECT_EQ(node("d"), nullptr);
}

TEST_F(Calls, UndeleteWantsAWhiteout)
{
	int fd = open("/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(close(fd), 0);
	struct sys_path_args f = {ustr("/f")};
	EXPECT_EQ(call(sys_undelete, f), EEXIST);
	// A name that is neither there nor whited out fails in the lookup.
	struct sys_path_args none = {ustr("/nothing")};
	EXPECT_EQ(call(sys_undelete, none), ENOENT);
	struct sys_mknod_args wh = {ustr("/w"), int(0xe000), 0};
	ASSERT_EQ(call(sys_mknod, wh), 0);
	struct sys_path_args w = {ustr("/w")};
	EXPECT_EQ(call(sys_undelete, w), 0);
	bool whiteout_left = false;
	for (auto &n : testfs_nodes)
		whiteout_left |= n.tn_used && n.tn_whiteout;
	EXPECT_FALSE(whiteout_left);
	expect_nothing_held("undelete");
}

TEST_F(Calls, ChrootMovesACurrentDirectoryOutsideIt)
{
	struct sys_path_mode_args a = {ustr("/a"), 0755}, b = {ustr("/b"), 0755};
	ASSERT_EQ(call(sys_mkdir, a), 0);
	ASSERT_EQ(call(sys_mkdir, b), 0);
	struct sys_path_args cd = {ustr("/a")};
	ASSERT_EQ(call(sys_chdir, cd), 0);
	struct vnode *avp = p->p_cwdi->cwdi_curdir;
	EXPECT_EQ(testfs_node_of(avp), node("a"));
	struct sys_path_args cr = {ustr("/b")};
	ASSERT_EQ(call(sys_chroot, cr), 0);
	EXPECT_EQ(p->p_cwdi->cwdi_rootdir, p->p_cwdi->cwdi_curdir);
	EXPECT_EQ(testfs_node_of(p->p_cwdi->cwdi_rootdir), node("b"));
	// "/" is now b; a is out of reach.
	struct sys_path_args up = {ustr("/../a")};
	EXPECT_EQ(call(sys_chdir, up), ENOENT);
	expect_nothing_held("chroot");
	// fchdir outside the root: 1.
	struct vnode *newroot = p->p_cwdi->cwdi_rootdir;
	p->p_cwdi->cwdi_rootdir = nullptr;
	int fd = open("/", 0);
	p->p_cwdi->cwdi_rootdir = newroot;
	ASSERT_GE(fd, 0);
	struct sys_fd_args fc = {fd};
	EXPECT_EQ(call(sys_fchdir, fc), EPERM);
	EXPECT_EQ(close(fd), 0);
	expect_nothing_held("fchdir outside");
	// A user may not chroot.
	as_user(100);
	EXPECT_EQ(call(sys_chroot, cr), EPERM);
}

TEST_F(Calls, RevokeOfAVnodeUsedOnceCallsNothing)
{
	int fd = open("/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	struct vnode *vp = static_cast<struct vnode *>(fd_getfile(p->p_fd, fd)->f_data);
	ASSERT_EQ(close(fd), 0);
	ASSERT_EQ(vp->v_usecount, 0);
	struct sys_path_args r = {ustr("/f")};
	EXPECT_EQ(call(sys_revoke, r), 0);
	EXPECT_NE(vp->v_type, VBAD);	/* not revoked */
	EXPECT_EQ(vp->v_op, testfs_vnodeop_p);
	// Open twice, it is revoked: the open file answers as a dead one.
	fd = open("/f", 2);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(call(sys_revoke, r), 0);
	EXPECT_EQ(vp->v_op, dead_vnodeop_p);
	EXPECT_EQ(close(fd), 0);
	// Neither the owner nor the super-user.
	as_user(100);
	EXPECT_EQ(call(sys_revoke, r), EPERM);
}

TEST_F(Calls, ARevokedFileTakesItsAdvisoryLocksAlong)
{
	const unsigned nout0 = lockfpool.pr_nout;
	struct sys_path_args r = {ustr("/f")};
	// A whole-file lock of the open file, and a byte-range lock of the process: the
	// dead vnode left by the revoke can no longer unlock either at the close.
	for (bool posix : {false, true}) {
		SCOPED_TRACE(posix ? "fcntl" : "open");
		int a = open("/f", O_CREAT | (posix ? 0 : O_EXCLUSIVE_LOCK) | 2);
		ASSERT_GE(a, 0);
		if (posix) {
			auto *fl = vxhost::user_new<struct flock>();
			*fl = {};
			fl->l_type = F_WRLCK;
			struct sys_fcntl_args f = {a, F_SETLK, vxhost::uaddr(fl)};
			ASSERT_EQ(call(sys_fcntl, f), 0);
		}
		ASSERT_NE(node("f")->tn_lockf, nullptr);
		ASSERT_EQ(call(sys_revoke, r), 0);
		EXPECT_EQ(node("f")->tn_lockf, nullptr);
		EXPECT_EQ(close(a), 0);
		int b = open("/f", O_EXCLUSIVE_LOCK | O_NONBLOCK | 2);
		EXPECT_GE(b, 0);
		if (b >= 0) {
			EXPECT_EQ(close(b), 0);
		}
		EXPECT_EQ(lockfpool.pr_nout, nout0);
	}
	expect_nothing_held("revoked");
}

TEST_F(Calls, ARevokeEndsTheLockWaitersOfADeviceWithEBADF)
{
	constexpr int QUIET_MAJOR = 23;	/* a character major no driver of the test uses */
	static const struct cdevsw quiet = {.d_open = nullop, .d_close = nullop};
	const struct cdevsw *saved = specworld::cdevs[QUIET_MAJOR];
	specworld::cdevs[QUIET_MAJOR] = &quiet;
	const unsigned nout0 = lockfpool.pr_nout;
	struct sys_mknod_args mk = {ustr("/q"), int(0x2000 | 0666), int(makedev(QUIET_MAJOR, 0))};
	ASSERT_EQ(call(sys_mknod, mk), 0);
	int a = open("/q", O_EXCLUSIVE_LOCK | 2);
	ASSERT_GE(a, 0);
	// The second open waits for the lock; the device is revoked meanwhile, freeing the
	// list the waiter sits on.
	struct sys_path_args r = {ustr("/q")};
	int waits = 0;
	vxhost::set_sleep_script([&](const volatile void *, int, const char *wmesg, int) {
		if (std::string(wmesg) != "lockf")
			return 0;
		if (waits++ > 0)
			return EINTR;	/* it waits again: the revoke did not end the request */
		EXPECT_EQ(call(sys_revoke, r), 0);
		return 0;
	});
	EXPECT_EQ(open("/q", O_EXCLUSIVE_LOCK | 2), -EBADF);
	vxhost::set_sleep_script(nullptr);
	EXPECT_EQ(waits, 1);
	EXPECT_EQ(close(a), 0);
	EXPECT_EQ(lockfpool.pr_nout, nout0);
	specworld::cdevs[QUIET_MAJOR] = saved;
	expect_nothing_held("device");
}

TEST_F(Calls, ARevokeWhileALockRequestAllocatesEndsTheRequest)
{
	constexpr int QUIET_MAJOR = 23;
	static const struct cdevsw quiet = {.d_open = nullop, .d_close = nullop};
	const struct cdevsw *saved = specworld::cdevs[QUIET_MAJOR];
	specworld::cdevs[QUIET_MAJOR] = &quiet;
	const unsigned nout0 = lockfpool.pr_nout;
	struct sys_mknod_args mk = {ustr("/q"), int(0x2000 | 0666), int(makedev(QUIET_MAJOR, 0))};
	ASSERT_EQ(call(sys_mknod, mk), 0);
	int a = open("/q", 2);
	ASSERT_GE(a, 0);
	// The device's list goes with the revoke while the request waits for its record.
	struct sys_path_args r = {ustr("/q")};
	g_sleep_pool = &lockfpool;
	g_pool_sleep = [&] { EXPECT_EQ(call(sys_revoke, r), 0); };
	auto *fl = vxhost::user_new<struct flock>();
	*fl = {};
	fl->l_type = F_WRLCK;
	struct sys_fcntl_args f = {a, F_SETLK, vxhost::uaddr(fl)};
	EXPECT_EQ(call(sys_fcntl, f), EBADF);
	EXPECT_FALSE(g_pool_sleep) << "the request allocated no record";
	g_pool_sleep = nullptr;
	EXPECT_EQ(lockfpool.pr_nout, nout0);
	EXPECT_EQ(close(a), 0);
	EXPECT_EQ(lockfpool.pr_nout, nout0);
	specworld::cdevs[QUIET_MAJOR] = saved;
	expect_nothing_held("revoked while allocating");
}

TEST_F(Calls, FileHandles)
{
	int fd = open("/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(close(fd), 0);
	auto *fh = vxhost::user_new<struct fhandle>();
	std::memset(fh, 0xa5, sizeof *fh);
	struct sys_getfh_args g = {ustr("/f"), vxhost::uaddr(fh)};
	ASSERT_EQ(call(sys_getfh, g), 0);
	EXPECT_EQ(fh->fh_fsid.__fsid_val[0], mp->mnt_stat.f_fsidx.__fsid_val[0]);
	EXPECT_EQ(fh->fh_fid.fid_len, 8);
	for (size_t i = 8; i < sizeof fh->fh_fid.fid_data; i++)
		EXPECT_EQ(fh->fh_fid.fid_data[i], 0) << i;	/* cleared first */
	auto *sb = vxhost::user_new<struct vx::stat>();
	struct sys_fhstat_args st = {vxhost::uaddr(fh), vxhost::uaddr(sb)};
	ASSERT_EQ(call(sys_fhstat, st), 0);
	EXPECT_EQ(sb->st_ino, node("f")->tn_ino);
	struct sys_fhopen_args fo = {vxhost::uaddr(fh), 0};
	ASSERT_EQ(call(sys_fhopen, fo), 0);
	int hfd = static_cast<int>(rv[0]);
	EXPECT_EQ(close(hfd), 0);
	struct sys_fhopen_args creat = {vxhost::uaddr(fh), O_CREAT};
	EXPECT_EQ(call(sys_fhopen, creat), EINVAL);
	// An unknown file-system id: 70.
	fh->fh_fsid.__fsid_val[0] ^= 0x5a5a;
	EXPECT_EQ(call(sys_fhstat, st), ESTALE);
	EXPECT_EQ(call(sys_fhopen, fo), ESTALE);
	expect_nothing_held("handles");
	as_user(100);
	EXPECT_EQ(call(sys_getfh, g), EPERM);
	EXPECT_EQ(call(sys_fhstat, st), EPERM);
}

TEST_F(Calls, OwnerChangesAndTheSetIdBits)
{
	struct Row {
		sy_call_t *fn;
		int32_t uid, gid;
		uint32_t caller;
		uint32_t mode;		/* the node's mode afterwards */
		bool mode_set;		/* whether the set-attributes call carried a mode */
		const char *what;
	} rows[] = {
		{sys_chown, -1, -1, 100, 06755, false, "native, nothing changes"},
		{sys_chown, 200, -1, 0, 02755, true, "native, a new owner clears set-user-id"},
		{sys_chown, -1, 200, 0, 04755, true, "native, a new group clears set-group-id"},
		{sys_chown, 200, 200, 0, 00755, true, "native, both"},
		{sys___posix_chown, -1, -1, 100, 00755, true, "POSIX, a user loses both"},
		{sys___posix_chown, 200, 200, 0, 06755, false, "POSIX, the super-user keeps both"},
		{sys_lchown, 200, -1, 0, 02755, true, "the link form, native"},
		{sys___posix_lchown, -1, -1, 100, 00755, true, "the link form, POSIX"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		as_user(0);
		int fd = open("/f", O_CREAT | 2, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(close(fd), 0);
		struct testfs_node *n = node("f");
		n->tn_mode = 06755;
		n->tn_uid = 100;
		n->tn_gid = 100;
		as_user(r.caller);
		struct sys_chown_args a = {ustr("/f"), r.uid, r.gid};
		ASSERT_EQ(call(r.fn, a), 0);
		EXPECT_EQ(n->tn_mode, r.mode);
		EXPECT_EQ(testfs_last_setattr.va_mode != (uint32_t)VNOVAL, r.mode_set);
		EXPECT_EQ(testfs_last_setattr.va_uid, (uint32_t)r.uid);
		EXPECT_EQ(testfs_last_setattr.va_gid, (uint32_t)r.gid);
		as_user(0);
		struct sys_path_args u = {ustr("/f")};
		ASSERT_EQ(call(sys_unlink, u), 0);
		expect_nothing_held(r.what);
	}
	// The descriptor forms take the same rules.
	int fd = open("/g", O_CREAT | 2, 0644);
	node("g")->tn_mode = 06755;
	as_user(100);
	struct sys_fchown_args fa = {fd, -1, -1};
	ASSERT_EQ(call(sys___posix_fchown, fa), 0);
	EXPECT_EQ(node("g")->tn_mode, 0755u);
	EXPECT_EQ(close(fd), 0);
}

TEST_F(Calls, TimesModesAndFlags)
{
	int fd = open("/f", O_CREAT | 2, 0644);
	ASSERT_GE(fd, 0);
	struct sys_utimes_args un = {ustr("/f"), 0};
	ASSERT_EQ(call(sys_utimes, un), 0);
	EXPECT_EQ(testfs_last_setattr.va_vaflags & VA_UTIMES_NULL, (uint32_t)VA_UTIMES_NULL);
	EXPECT_EQ(testfs_last_setattr.va_atime.tv_sec, testfs_last_setattr.va_mtime.tv_sec);
	EXPECT_EQ(testfs_last_setattr.va_atime.tv_nsec, testfs_last_setattr.va_mtime.tv_nsec);
	EXPECT_EQ(testfs_last_setattr.va_atime.tv_nsec % 1000, 0);
	// Given times: seconds and microseconds, sent on as nanoseconds, no flag.
	auto *tv = static_cast<int32_t *>(vxhost::user_low(16));
	tv[0] = 1000; tv[1] = 5; tv[2] = 2000; tv[3] = 7;
	struct sys_futimes_args ft = {fd, vxhost::uaddr(tv)};
	ASSERT_EQ(call(sys_futimes, ft), 0);
	EXPECT_EQ(testfs_last_setattr.va_vaflags & VA_UTIMES_NULL, 0u);
	EXPECT_EQ(testfs_last_setattr.va_atime.tv_sec, 1000);
	EXPECT_EQ(testfs_last_setattr.va_atime.tv_nsec, 5000);
	EXPECT_EQ(testfs_last_setattr.va_mtime.tv_sec, 2000);
	EXPECT_EQ(testfs_last_setattr.va_mtime.tv_nsec, 7000);
	struct sys_path_mode_args cm = {ustr("/f"), 0177777};
	ASSERT_EQ(call(sys_chmod, cm), 0);
	EXPECT_EQ(testfs_last_setattr.va_mode, 07777u);
	// Flags of a device node are the super-user's.
	struct sys_mknod_args mk = {ustr("/c"), int(0x2000 | 0666), 0x0303};
	ASSERT_EQ(call(sys_mknod, mk), 0);
	as_user(100);
	struct sys_path_flags_args cf = {ustr("/c"), 1};
	EXPECT_EQ(call(sys_chflags, cf), EINVAL);
	struct sys_path_flags_args ff = {ustr("/f"), 1};
	EXPECT_EQ(call(sys_chflags, ff), 0);
	EXPECT_EQ(testfs_last_setattr.va_flags, 1u);
	EXPECT_EQ(close(fd), 0);
	expect_nothing_held("times");
}

TEST_F(Calls, FlushesSizesAndAccess)
{
	int fd = open("/f", O_CREAT | 2, 0644);
	ASSERT_GE(fd, 0);
	struct Row { int flags; int64_t start, length; int error; } rows[] = {
		{0x30, 0, 0, EINVAL},		/* both data-only and file */
		{0x00, 0, 0, EINVAL},		/* neither */
		{0x40, 0, 0, EINVAL},		/* only the cache flush */
		{0x20, 0, 0, 0},		/* the whole file */
		{0x10 | 0x40, 10, 20, 0},
		{0x20, 10, INT64_MAX, EINVAL},	/* the end overflows */
		{0x20, 10, -11, EINVAL},	/* an end below the start */
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.flags);
		struct sys_fsync_range_args a = {fd, r.flags, r.start, r.length};
		EXPECT_EQ(call(sys_fsync_range, a), r.error);
	}
	// The descriptor is still usable.
	char *buf = static_cast<char *>(vxhost::user_low(4));
	struct sys_read_args w = {fd, vxhost::uaddr(buf), 4};
	EXPECT_EQ(call(sys_write, w), 0);
	EXPECT_EQ(rv[0], 4);
	struct sys_fd_args fs = {fd};
	EXPECT_EQ(call(sys_fsync, fs), 0);
	EXPECT_EQ(call(sys_fdatasync, fs), 0);
	// Read-only descriptors may not be flushed by range nor truncated.
	int rfd = open("/f", 0);
	ASSERT_GE(rfd, 0);
	struct sys_fsync_range_args rr = {rfd, 0x20, 0, 0};
	EXPECT_EQ(call(sys_fsync_range, rr), EBADF);
	struct sys_fd_args rs = {rfd};
	EXPECT_EQ(call(sys_fdatasync, rs), EBADF);
	struct sys_ftruncate_args rt = {rfd, 0, 2};
	EXPECT_EQ(call(sys_ftruncate, rt), EINVAL);
	struct sys_ftruncate_args t = {fd, 0, 2};
	EXPECT_EQ(call(sys_ftruncate, t), 0);
	EXPECT_EQ(node("f")->tn_size, 2u);
	struct sys_truncate_args pt = {ustr("/f"), 0, 1};
	EXPECT_EQ(call(sys_truncate, pt), 0);
	EXPECT_EQ(node("f")->tn_size, 1u);
	struct sys_truncate_args dt = {ustr("/"), 0, 0};
	EXPECT_EQ(call(sys_truncate, dt), EISDIR);
	// A running program cannot be written, whatever the permissions.
	struct vnode *vp = static_cast<struct vnode *>(fd_getfile(p->p_fd, fd)->f_data);
	vp->v_flag |= VTEXT;
	struct sys_path_mode_args aw = {ustr("/f"), 2};
	EXPECT_EQ(call(sys_access, aw), ETXTBSY);
	EXPECT_EQ(call(sys_truncate, pt), ETXTBSY);
	struct sys_path_mode_args ar = {ustr("/f"), 4};
	EXPECT_EQ(call(sys_access, ar), 0);
	vp->v_flag &= ~VTEXT;
	struct sys_path_mode_args ae = {ustr("/nothing"), 0};
	EXPECT_EQ(call(sys_access, ae), ENOENT);
	// The offset of a FIFO does not move; neither do positioned transfers on it.
	vp->v_type = VFIFO;
	struct sys_lseek_args s = {fd, 0, 0, 0};
	EXPECT_EQ(call(sys_lseek, s), ESPIPE);
	struct sys_pread_args pr = {fd, vxhost::uaddr(buf), 1, 0, 0};
	EXPECT_EQ(call(sys_pread, pr), ESPIPE);
	vp->v_type = VREG;
	EXPECT_EQ(call(sys_pread, rr.fd == rfd ? pr : pr), 0);
	struct sys_pread_args pw = {rfd, vxhost::uaddr(buf), 1, 0, 0};
	EXPECT_EQ(call(sys_pwrite, pw), EBADF);
	EXPECT_EQ(close(rfd), 0);
	EXPECT_EQ(close(fd), 0);
	struct sys_lseek_args closed = {fd, 0, 0, 0};
	EXPECT_EQ(call(sys_lseek, closed), EBADF);
	expect_nothing_held("flushes");
}

TEST_F(Calls, StatReadlinkPathconfAndDirectories)
{
	struct sys_symlink_args sl = {ustr("target"), ustr("/l")};
	ASSERT_EQ(call(sys_symlink, sl), 0);
	EXPECT_EQ(node("l")->tn_type, VLNK);
	EXPECT_EQ(node("l")->tn_mode & 0777, 0755u);	/* 0x1ff under the mask 022 */
	EXPECT_EQ(call(sys_symlink, sl), EEXIST);
	char *buf = static_cast<char *>(vxhost::user_low(64));
	struct sys_readlink_args rl = {ustr("/l"), vxhost::uaddr(buf), 64};
	ASSERT_EQ(call(sys_readlink, rl), 0);
	EXPECT_EQ(rv[0], 6);
	EXPECT_EQ(std::string(buf, 6), "target");
	struct sys_readlink_args rd = {ustr("/"), vxhost::uaddr(buf), 64};
	EXPECT_EQ(call(sys_readlink, rd), EINVAL);
	auto *sb = vxhost::user_new<struct vx::stat>();
	struct sys_stat_args ls = {ustr("/l"), vxhost::uaddr(sb)};
	ASSERT_EQ(call(sys___lstat13, ls), 0);
	EXPECT_EQ(sb->st_ino, node("l")->tn_ino);
	struct sys_stat_args fs = {ustr("/l"), vxhost::uaddr(sb)};
	EXPECT_EQ(call(sys___stat13, fs), ENOENT);	/* the target does not exist */
	struct sys_path_mode_args md = {ustr("/d"), 0755};
	ASSERT_EQ(call(sys_mkdir, md), 0);
	int dfd = open("/d", 0);
	ASSERT_GE(dfd, 0);
	struct sys_getdents_args gd = {dfd, vxhost::uaddr(buf), 64};
	EXPECT_EQ(call(sys_getdents, gd), 0);
	EXPECT_GE(rv[0], 0);
	EXPECT_EQ(close(dfd), 0);
	expect_nothing_held("stat");
}

// A descriptor of no vnode: closing it is all it does.
int misc_close(struct file *, struct proc *) { return 0; }
const struct fileops misc_ops = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    misc_close, nullptr};

TEST_F(Calls, ExtendedAttributes)
{
	int fd = open("/f", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	char *data = static_cast<char *>(vxhost::user_low(64));
	std::memcpy(data, "value", 5);
	struct sys_extattr_file_args set = {ustr("/f"), 1, ustr("user.a"), vxhost::uaddr(data), 5};
	ASSERT_EQ(call(sys_extattr_set_file, set), 0);
	EXPECT_EQ(rv[0], 5);
	// A null buffer asks for the size and moves nothing.
	struct sys_extattr_file_args size = {ustr("/f"), 1, ustr("user.a"), 0, 64};
	ASSERT_EQ(call(sys_extattr_get_file, size), 0);
	EXPECT_EQ(rv[0], 5);
	char *out = static_cast<char *>(vxhost::user_low(64));
	std::memset(out, 0, 64);
	struct sys_extattr_fd_args get = {fd, 1, ustr("user.a"), vxhost::uaddr(out), 64};
	ASSERT_EQ(call(sys_extattr_get_fd, get), 0);
	EXPECT_EQ(rv[0], 5);
	EXPECT_EQ(std::string(out), "value");
	struct sys_extattr_list_fd_args list = {fd, 1, vxhost::uaddr(out), 64};
	ASSERT_EQ(call(sys_extattr_list_fd, list), 0);
	EXPECT_EQ(rv[0], 7);
	EXPECT_EQ(out[0], 6);
	EXPECT_EQ(std::string(out + 1, 6), "user.a");
	struct sys_extattr_list_file_args lsize = {ustr("/f"), 1, 0, 0};
	ASSERT_EQ(call(sys_extattr_list_file, lsize), 0);
	EXPECT_EQ(rv[0], 7);
	// Other name spaces are not kept: 45.
	struct sys_extattr_file_args ns2 = {ustr("/f"), 2, ustr("user.a"), vxhost::uaddr(data), 5};
	EXPECT_EQ(call(sys_extattr_set_file, ns2), EOPNOTSUPP);
	// Lengths past 2147483647: 22.
	struct sys_extattr_fd_args huge = {fd, 1, ustr("user.a"), vxhost::uaddr(out), 0x80000000u};
	EXPECT_EQ(call(sys_extattr_get_fd, huge), EINVAL);
	EXPECT_EQ(call(sys_extattr_set_fd, huge), EINVAL);
	// Names: 254 characters are taken, 255 fail in the copy before any lookup.
	std::string n254(254, 'n'), n255(255, 'n');
	struct sys_extattr_file_args l254 = {ustr("/nothing"), 1, ustr(n254), 0, 0};
	EXPECT_EQ(call(sys_extattr_get_file, l254), ENOENT);
	struct sys_extattr_file_args l255 = {ustr("/nothing"), 1, ustr(n255), 0, 0};
	EXPECT_EQ(call(sys_extattr_get_file, l255), ENAMETOOLONG);
	struct sys_extattr_fd_args f255 = {-1, 1, ustr(n255), 0, 0};
	EXPECT_EQ(call(sys_extattr_get_fd, f255), ENAMETOOLONG);
	// Descriptors: closed 9, not a vnode 22.
	struct sys_extattr_fd_args closed = {17, 1, ustr("user.a"), 0, 0};
	EXPECT_EQ(call(sys_extattr_get_fd, closed), EBADF);
	struct file *mfp;
	int mfd;
	ASSERT_EQ(pw.as(p, [&](lwp *) { return falloc(p, &mfp, &mfd); }), 0);
	mfp->f_type = FT_SOCKET;
	mfp->f_ops = &misc_ops;
	mfp->f_state &= ~FILE_LARVAL;
	file_unuse(mfp, p);
	struct sys_extattr_fd_args sock = {mfd, 1, ustr("user.a"), vxhost::uaddr(data), 5};
	EXPECT_EQ(call(sys_extattr_set_fd, sock), EINVAL);
	struct sys_lseek_args sk = {mfd, 0, 0, 0};
	EXPECT_EQ(call(sys_lseek, sk), ESPIPE);
	EXPECT_EQ(close(mfd), 0);
	// The file system has no delete operation: a set without data removes it.
	struct sys_extattr_delete_fd_args del = {fd, 1, ustr("user.a")};
	EXPECT_EQ(call(sys_extattr_delete_fd, del), 0);
	EXPECT_EQ(call(sys_extattr_get_file, size), ENOATTR);
	EXPECT_EQ(call(sys_extattr_delete_fd, del), ENOATTR);
	EXPECT_EQ(close(fd), 0);
	expect_nothing_held("extended attributes");
}

TEST_F(Calls, ExtattrctlReleasesTheAttributeFile)
{
	int fd = open("/attrs", O_CREAT | 2);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(close(fd), 0);
	struct Row { const char *path; uint32_t file; int error; } rows[] = {
		{"/", ustr("/attrs"), EOPNOTSUPP},	/* the standard entry */
		{"/nothing", ustr("/attrs"), ENOENT},	/* the path's lookup fails */
		{"/", 0, EOPNOTSUPP},			/* no attribute file */
		{"/", ustr("/nothing"), ENOENT},	/* the attribute file's lookup fails */
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.path);
		struct sys_extattrctl_args a = {ustr(r.path), 1, r.file, 1, ustr("user.a")};
		EXPECT_EQ(call(sys_extattrctl, a), r.error);
		expect_nothing_held(r.path);
	}
}

} // namespace

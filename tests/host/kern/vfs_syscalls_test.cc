// The name-space, attribute and position calls through their rows, over the test file
// system with the descriptor layer: results, what the file system saw, and that nothing
// (references, locks, path buffers, write sections) is left behind.
#include <gtest/gtest.h>

#include "vfs_syscalls_world.h"

#include "kern/sysent.h"
#include "kern/generic_io.h"

using namespace vx;
using vfscalls::ustr;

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

} // namespace

// The descriptor file system mounted on /fdesc of the test root, driven through the
// system calls of a test process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vfs_syscalls_world.h"

#include "kern/fcntl.h"
#include "kern/generic_io.h"
#include "kern/stat.h"
#include "miscfs/fdesc/fdesc.h"
#include "miscfs/genfs/pseudo_dirent.h"

using namespace vx;
using vfscalls::ustr;

namespace {

struct Entry {
	std::string name;
	uint32_t fileno;
	int type;
	bool operator==(const Entry &o) const
	{
		return name == o.name && fileno == o.fileno && type == o.type;
	}
};

std::ostream &
operator<<(std::ostream &os, const Entry &e)
{
	return os << "{" << e.name << "," << e.fileno << "," << e.type << "}";
}

struct Fdesc : vfscalls::World {
	void SetUp() override
	{
		World::SetUp();
		struct sys_path_mode_args md = {ustr("/fdesc"), 0755};
		ASSERT_EQ(call(sys_mkdir, md), 0);
		struct sys_mount_args ma = {ustr("fdesc"), ustr("/fdesc"), 0, 0};
		ASSERT_EQ(call(sys_mount, ma), 0);
	}
	void TearDown() override
	{
		for (int fd = 0; fd < p->p_fd->fd_nslots; fd++)
			if (p->p_fd->fd_ofiles[fd] != nullptr)
				(void)close(fd);
		struct sys_unmount_args ua = {ustr("/fdesc"), 0};
		EXPECT_EQ(call(sys_unmount, ua), 0);
		World::TearDown();
	}
	/* A plain file of the test root, opened with flags. */
	int file(int flags = 2)
	{
		return open("/f", O_CREAT | flags);
	}
	int stat(const std::string &path, struct vx::stat *out)
	{
		auto *sb = vxhost::user_new<struct vx::stat>();
		struct sys_stat_args a = {ustr(path), vxhost::uaddr(sb)};
		int error = call(sys___stat13, a);
		if (out != nullptr)
			*out = *sb;
		return error;
	}
	/* A whole listing read in requests of room bytes, or -errno as the only name. */
	std::vector<Entry> list(const std::string &path, uint32_t room = 4096, off_t from = 0)
	{
		std::vector<Entry> out;
		int low = open(path, 0);
		if (low < 0)
			return {{"error", 0, -low}};
		/* The listing's own descriptor out of the way, in the last slot. */
		const int dfd = NDFILE - 1;
		struct sys_dup2_args da = {low, dfd};
		EXPECT_EQ(call(sys_dup2, da), 0);
		(void)close(low);
		if (from != 0) {
			struct file *fp = fd_getfile(p->p_fd, dfd);
			fp->f_offset = from;
		}
		auto *buf = static_cast<uint8_t *>(vxhost::user_low(room));
		for (;;) {
			struct sys_getdents_args gd = {dfd, vxhost::uaddr(buf), room};
			int error = call(sys_getdents, gd);
			if (error != 0) {
				out.push_back({"error", 0, error});
				break;
			}
			if (rv[0] == 0)
				break;
			for (long at = 0; at < rv[0]; at += sizeof(pseudo_dirent)) {
				pseudo_dirent d;
				std::memcpy(&d, buf + at, sizeof d);
				EXPECT_EQ(d.d_reclen, 32);
				EXPECT_EQ(d.d_name[d.d_namlen], '\0');
				out.push_back({std::string(d.d_name, d.d_namlen), d.d_fileno, d.d_type});
			}
		}
		(void)close(dfd);
		return out;
	}
};

// Descriptors 0, 1 and 5 open: "fd" lists them by number, the root leaves "stderr"
// (descriptor 2 closed) and "tty" (no terminal) out, and has no "." or "..".
TEST_F(Fdesc, ListingsFollowTheOpenDescriptors)
{
	for (int i = 0; i < 6; i++)
		ASSERT_EQ(file(), i);
	for (int i = 2; i < 5; i++)
		ASSERT_EQ(close(i), 0);
	std::vector<Entry> fd = {{".", 2, 4}, {"..", 2, 4}, {"0", 4, 0}, {"1", 5, 0}, {"5", 9, 0},
	    {"19", 23, 0}};	/* the listing's own descriptor */
	EXPECT_EQ(list("/fdesc/fd"), fd);
	EXPECT_EQ(list("/fdesc/fd", 32), fd);	/* one entry a request */
	std::vector<Entry> root = {{"fd", 3, 4}, {"stdin", 4, 10}, {"stdout", 5, 10}};
	EXPECT_EQ(list("/fdesc"), root);
	EXPECT_EQ(list("/fdesc", 4096, 5), std::vector<Entry>{});
	EXPECT_EQ(list("/fdesc", 31), (std::vector<Entry>{{"error", 0, EINVAL}}));
}

// Names in "fd": digits stop once the number reaches the table's 20 slots.
TEST_F(Fdesc, DescriptorNames)
{
	for (int i = 0; i < 8; i++)
		ASSERT_EQ(file(), i);
	ASSERT_EQ(close(6), 0);
	struct vx::stat sb;
	ASSERT_EQ(stat("/f", &sb), 0);
	uint32_t ino = sb.st_ino;
	const struct {
		const char *name;
		int error;
	} rows[] = {
		{"7", 0}, {"007", 0}, {"0", 0}, {"7x", ENOENT}, {"x", ENOENT}, {"6", EBADF},
		{"19", EBADF}, {"25", EBADF}, {"250", ENOENT}, {"99999999999", ENOENT},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_EQ(stat(std::string("/fdesc/fd/") + r.name, &sb), r.error);
		if (r.error == 0) {
			EXPECT_EQ(sb.st_ino, ino);	/* the open file's own attributes */
		}
	}
	EXPECT_EQ(stat("/fdesc/nothing", nullptr), ENOENT);
	EXPECT_EQ(stat("/fdesc/tty", nullptr), ENXIO);	/* no controlling terminal */
	EXPECT_EQ(stat("/fdesc/fd/..", &sb), 0);
	EXPECT_EQ(sb.st_ino, 2u);
}

// Opening fd/N duplicates descriptor N within its access; the links read "fd/N".
TEST_F(Fdesc, OpenDuplicatesAndLinks)
{
	ASSERT_EQ(file(2), 0);
	ASSERT_EQ(file(1), 1);	/* write-only */
	int n = open("/fdesc/fd/1", 1);
	ASSERT_GE(n, 2);
	EXPECT_EQ(p->p_fd->fd_ofiles[n], p->p_fd->fd_ofiles[1]);
	EXPECT_EQ(open("/fdesc/fd/1", 0), -EACCES);
	int s = open("/fdesc/stdout", 1);	/* through the link */
	ASSERT_GE(s, 0);
	EXPECT_EQ(p->p_fd->fd_ofiles[s], p->p_fd->fd_ofiles[1]);

	char *buf = static_cast<char *>(vxhost::user_low(64));
	struct sys_readlink_args rl = {ustr("/fdesc/stdout"), vxhost::uaddr(buf), 64};
	ASSERT_EQ(call(sys_readlink, rl), 0);
	EXPECT_EQ(rv[0], 4);
	EXPECT_EQ(std::string(buf, 4), "fd/1");
	struct sys_readlink_args rd = {ustr("/fdesc/fd"), vxhost::uaddr(buf), 64};
	EXPECT_EQ(call(sys_readlink, rd), EINVAL);	/* the call refuses a non-link itself */
}

// Attributes: a directory descriptor without execute bits, the synthetic nodes' modes.
TEST_F(Fdesc, Attributes)
{
	struct sys_path_mode_args md = {ustr("/d"), 0755};
	ASSERT_EQ(call(sys_mkdir, md), 0);
	ASSERT_EQ(open("/d", 0), 0);
	struct vx::stat sb;
	ASSERT_EQ(stat("/fdesc/fd/0", &sb), 0);
	EXPECT_EQ(sb.st_mode & 07777, 0644u);
	EXPECT_EQ(sb.st_mode & S_IFMT, S_IFDIR);
	const struct {
		const char *path;
		uint32_t mode, ino, nlink;
		int64_t size;
	} rows[] = {
		{"/fdesc", S_IFDIR | 0555, 2, 2, 512},
		{"/fdesc/fd", S_IFDIR | 0555, 3, 2, 512},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.path);
		ASSERT_EQ(stat(r.path, &sb), 0);
		EXPECT_EQ(sb.st_mode, r.mode);
		EXPECT_EQ(sb.st_ino, r.ino);
		EXPECT_EQ(sb.st_nlink, r.nlink);
		EXPECT_EQ(sb.st_size, r.size);
		EXPECT_EQ(sb.st_uid, 0u);
		EXPECT_EQ(sb.st_atim.tv_sec, boottime.tv_sec);
	}
	auto *lsb = vxhost::user_new<struct vx::stat>();
	struct sys_stat_args ls = {ustr("/fdesc/stderr"), vxhost::uaddr(lsb)};
	ASSERT_EQ(call(sys___lstat13, ls), 0);
	EXPECT_EQ(lsb->st_mode, S_IFLNK | 0555u);
	EXPECT_EQ(lsb->st_size, 4);
	EXPECT_EQ(lsb->st_ino, 6u);
}

// Nothing can be changed; a size-only request (an open with truncation) passes.
TEST_F(Fdesc, SetattrRefusesChanges)
{
	ASSERT_EQ(file(2), 0);
	struct sys_path_mode_args cm = {ustr("/fdesc/fd/0"), 0600};
	EXPECT_EQ(call(sys_chmod, cm), EOPNOTSUPP);
	struct sys_path_mode_args cr = {ustr("/fdesc"), 0700};
	EXPECT_EQ(call(sys_chmod, cr), EACCES);
	struct vx::stat sb;
	ASSERT_EQ(stat("/f", &sb), 0);
	EXPECT_EQ(sb.st_mode & 07777, 0644u);
}

TEST_F(Fdesc, UnmountWithBusyRoot)
{
	struct sys_path_args cd = {ustr("/fdesc")};
	ASSERT_EQ(call(sys_chdir, cd), 0);
	struct sys_unmount_args ua = {ustr("/fdesc"), 0};
	EXPECT_EQ(call(sys_unmount, ua), EBUSY);
	struct sys_path_args back = {ustr("/")};
	ASSERT_EQ(call(sys_chdir, back), 0);
}

} // namespace

namespace {

// With a controlling terminal "tty" is listed and is the terminal device's node.
TEST_F(Fdesc, ControllingTerminal)
{
	ASSERT_EQ(file(), 0);
	struct session *s = proc_session(p);
	struct vnode *saved = s->s_ttyvp;
	uint32_t saved_flag = p->p_flag;
	s->s_ttyvp = rootvnode;	/* any vnode: only its presence is asked */
	p->p_flag |= P_CONTROLT;
	auto root = list("/fdesc");
	ASSERT_FALSE(root.empty());
	EXPECT_EQ(root.back(), (Entry{"tty", 7, 0}));
	struct vx::stat sb;
	ASSERT_EQ(stat("/fdesc/tty", &sb), 0);
	EXPECT_EQ(sb.st_mode, S_IFCHR | 0666u);
	EXPECT_EQ(sb.st_rdev, devctty);
	EXPECT_EQ(sb.st_ino, 7u);
	p->p_flag = saved_flag;
	s->s_ttyvp = saved;
	EXPECT_EQ(stat("/fdesc/tty", nullptr), ENXIO);
}

// Free files: the empty slots up to the limit, counted beyond the table too.
TEST_F(Fdesc, Statistics)
{
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(file(), i);
	ASSERT_EQ(close(1), 0);
	auto saved = p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur;
	p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = 64;
	auto *st = vxhost::user_new<struct statvfs>();
	struct sys_statvfs1_args a = {ustr("/fdesc"), vxhost::uaddr(st), 1};
	ASSERT_EQ(call(sys_statvfs1, a), 0);
	EXPECT_EQ(st->f_files, 65u);
	EXPECT_EQ(st->f_ffree, (20u - 2u) + (64u - 20u));	/* slots 1 and 3..19, then 20..63 */
	EXPECT_EQ(st->f_blocks, 2u);
	EXPECT_EQ(st->f_bsize, 512u);
	EXPECT_STREQ(st->f_mntfromname, "fdesc");
	EXPECT_STREQ(st->f_fstypename, "fdesc");
	p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur = saved;
}

} // namespace

/*
 * The world of the file-system call tests: process 0 and a test process with its own
 * descriptor table and directories, the test file system mounted as the root, user
 * strings in low memory, and recording stand-ins of the syncer vnodes, the buffer wait
 * and the scheduler's suspension. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_VFS_SYSCALLS_WORLD_H_
#define _TESTS_HOST_KERN_VFS_SYSCALLS_WORLD_H_

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "proc_world.h"

#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/lock.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/stat.h"
#include "kern/syncer.h"
#include "kern/vfs_syscalls.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "common/testfs.h"

namespace vfscalls {

using namespace vx;

extern std::vector<struct mount *> syncer_allocs;
extern int busy_buffers;	/* what buf_syncwait answers */
extern int suspends;

/* A user copy of a string. */
inline uint32_t
ustr(const std::string &s)
{
	auto *p = static_cast<char *>(vxhost::user_low(s.size() + 1));
	std::memcpy(p, s.c_str(), s.size() + 1);
	return vxhost::uaddr(p);
}

struct World : ::testing::Test {
	ProcWorld pw;
	proc *p = nullptr;
	struct mount *mp = nullptr;	/* the root file system */
	register_t rv[2] = {};

	void SetUp() override;
	void TearDown() override;

	vx::ino_t root_ino() const { return static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root; }
	/* The node named by a path from the root of mp, or null. */
	struct testfs_node *node(const std::string &path, struct mount *m = nullptr);
	/* A system call of p; -1 in rv[0] first so a missing result shows. */
	template <class A> int call(sy_call_t *fn, const A &args)
	{
		rv[0] = rv[1] = -1;
		return pw.call(p, fn, &args, rv);
	}
	/* p's effective user and group from now on (its real ones too). */
	void as_user(uint32_t uid, uint32_t gid = 100)
	{
		struct ucred *cr = crdup(p->p_cred->pc_ucred);
		cr->cr_uid = uid;
		cr->cr_gid = gid;
		crfree(p->p_cred->pc_ucred);
		p->p_cred->pc_ucred = cr;
		p->p_cred->p_ruid = uid;
		p->p_cred->p_rgid = gid;
	}
	/* Opens a path as p, answering the descriptor or -errno. */
	int open(const std::string &path, int flags, int mode = 0644);
	int close(int fd);
	/* Vnodes with references beyond those the directories of the processes hold. */
	long extra_refs();
	int refs_at_start = 0;
	unsigned pnbufs_out() const;
	unsigned pnbufs_at_start = 0;
};

} // namespace vfscalls

#endif

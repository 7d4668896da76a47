// The file-system calls from user mode on the board: with the test file system mounted as
// the root, a forked process execs tests/userprog/fsops (found among the in-memory
// files) and runs mkdir, open, write, lseek, pread, __stat13, rename, getdents, unlink
// and rmdir through their rows on the root's files.
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "../common/testfs.h"
#include "../common/vnode_standin.h"
#include "userprog_images.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/wait.h"
#include "machine/vmparam.h"

void vfs_start_once();

namespace {

constexpr uint32_t UARGS = 0x10000000;
int exec_error;

void
fsops_start(void *)
{
	struct lwp *l = curlwp;
	struct vmspace *vm = l->l_proc->p_vmspace;
	// The path, an argument vector {path} and an empty environment in a page of their own.
	uint8_t page[64] = {};
	const char path[] = "/t/fsops";
	memcpy(page + 32, path, sizeof path);
	const uint32_t vec[3] = {UARGS + 32, 0, 0};
	memcpy(page, vec, sizeof vec);
	if (userspace::map_page(vm, UARGS, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::space_io(vm, UARGS, page, sizeof page, UIO_WRITE) != 0) {
		exec_error = -100;
		exit1(l, 0);
	}
	struct sys_execve_args a = {UARGS + 32, UARGS, UARGS + 8};
	register_t rv[2];
	exec_error = sys_execve(l, &a, rv);
	if (exec_error != EJUSTRETURN)
		exit1(l, (0x7f << 8));
}

struct testfs_node *
child_named(struct mount *mp, ino_t dir, const char *name)
{
	for (auto &n : testfs_nodes)
		if (n.tn_used && !n.tn_whiteout && n.tn_mount == mp && n.tn_parent == dir &&
		    n.tn_ino != dir && strcmp(n.tn_name, name) == 0)
			return &n;
	return nullptr;
}

} // namespace

void
vfs_user_calls(int *failures)
{
	KT_CHECK(initproc != nullptr);
	if (initproc == nullptr)
		return;
	if (nexecs == 0)
		exec_init(1);
	vfs_start_once();
	vnstandin::reset();
	vnstandin::add({"/t/fsops", userprog::fsops, sizeof(userprog::fsops), VREG, 0755, 0, 0,
	    1, 0, 0});

	struct mount *mp;
	KT_CHECK_EQ(testfs_mount_new(&mp), 0);
	strlcpy(mp->mnt_stat.f_mntonname, "/", sizeof mp->mnt_stat.f_mntonname);
	struct vnode *rvp;
	KT_CHECK_EQ(testfs_vfsops.vfs_root(mp, &rvp), 0);
	VOP_UNLOCK(rvp, 0);
	struct vnode *saved_root = rootvnode, *saved_cwd = cwdi0.cwdi_curdir;
	rootvnode = rvp;
	vref(rvp);
	cwdi0.cwdi_curdir = rvp;

	struct rlimit saved[2] = {limit0.pl_rlimit[RLIMIT_STACK], limit0.pl_rlimit[RLIMIT_DATA]};
	limit0.pl_rlimit[RLIMIT_STACK].rlim_cur = 2 << 20;
	limit0.pl_rlimit[RLIMIT_DATA].rlim_cur = 64 << 20;
	exec_error = 0;
	struct proc *m = nullptr;
	KT_CHECK_EQ(fork1(&lwp0, 0, SIGCHLD, nullptr, 0, fsops_start, nullptr, nullptr, &m), 0);
	if (m != nullptr) {
		const pid_t pid = m->p_pid;
		for (int t = 0; t < 500 && m->p_stat != SZOMB; t++)
			lwpworld::settle();
		KT_CHECK_EQ(m->p_stat, SZOMB);
		if (m->p_stat == SZOMB) {
			KT_CHECK_EQ(exec_error, EJUSTRETURN);
			/* The program's exit status: the first failed check, 0 if none. */
			KT_CHECK_EQ(m->p_xstat, 0);
			struct proc *c = nullptr;
			KT_CHECK_EQ(find_stopped_child(initproc, pid, WNOHANG, &c), 0);
			if (c == m)
				proc_free(c);
		}
	}
	limit0.pl_rlimit[RLIMIT_STACK] = saved[0];
	limit0.pl_rlimit[RLIMIT_DATA] = saved[1];

	// What the program left: /fsops/kept, and nothing else under /fsops.
	ino_t root = static_cast<struct testfs_mount *>(mp->mnt_data)->tm_root;
	struct testfs_node *dir = child_named(mp, root, "fsops");
	KT_CHECK(dir != nullptr);
	if (dir != nullptr) {
		KT_CHECK(child_named(mp, dir->tn_ino, "kept") != nullptr);
		KT_CHECK(child_named(mp, dir->tn_ino, "g") == nullptr);
		KT_CHECK(child_named(mp, dir->tn_ino, "sub") == nullptr);
	}

	cwdi0.cwdi_curdir = saved_cwd;
	rootvnode = saved_root;
	vrele(rvp);
	vrele(rvp);
	KT_CHECK_EQ(testfs_unmount(mp, VFLUSH_FORCE), 0);
	vnstandin::reset();
}

// The soft-dependency board image: main runs the kernel's start-up through the end of the
// autoconfiguration, starts the syncer, mounts partition a of the ATA disk the runner gives
// (a builder image marked for soft dependencies) as the root, runs a seeded workload of
// names and file data, unmounts and halts. The runner stops
// copies of the run at several instruction counts and checks each disk it leaves.
#include "ktest.h"
#include "dev/ata/wdvar.h"
#include "kern/buf.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/errno.h"
#include "kern/evcnt.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/kthread.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/rootconf.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/syncer.h"
#include "kern/sysctl.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "kern/vfs_syscalls.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "dev/rnd.h"
#include "machine/cpu.h"
#include "machine/locore.h"
#include "machine/vmparam.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ffs/ffs_extern.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_vmspace.h"
#include "vorir/machdep.h"

namespace {

// Boots enough of the kernel to mount a soft-dependency FFS root and drives it by direct vnode
// calls, with no user process. main brings the subsystems up in order and runs the one case, which
// mounts, runs the workload and unmounts. The helpers each pair a namei lookup with a vnode
// operation and follow its reference rules: what the operation consumes is not released again, and
// what it leaves is. All of them act as proc0 with its credentials.
struct ucred *
cred() { return proc0.p_cred->pc_ucred; }

// On success the caller owns the vnodes in n, locked or merely referenced as flags ask, and
// perhaps a path buffer. On an error the callers release nothing for this lookup.
int
lookup(struct lookup_request &n, uint32_t op, uint32_t flags, const char *path)
{
	n = {};
	n.path = path;
	n.segment = UIO_SYSSPACE;
	n.component.nameiop = op;
	n.component.flags = flags;
	n.component.proc = &proc0;
	n.component.cred = cred();
	return namei(&n);
}

// Clearing the flag with the put makes a second call harmless.
void
name_done(struct name_component *cnp)
{
	if (cnp->flags & HAS_BUFFER) {
		cnp->flags &= ~HAS_BUFFER;
		pool_cache_put(&pnbuf_cache, cnp->path_buf);
	}
}

// Gives up a create whose name turned out to exist. The leaf is released with vrele because make
// does not ask for LOCK_LEAF.
void
abort_create(struct lookup_request *n)
{
	VOP_ABORTOP(n->dvp, &n->component);
	// Without SAVE_START the path buffer goes with VOP_ABORTOP, so the flag is dropped to keep it
	// from being put back twice.
	if ((n->component.flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER)
		n->component.flags &= ~HAS_BUFFER;
	if (n->dvp == n->vp)
		vrele(n->dvp);
	else
		vput(n->dvp);
	if (n->vp != nullptr)
		vrele(n->vp);
}

/* A new file or directory; EEXIST when the name is taken. */
int
make(const char *path, bool is_dir)
{
	struct lookup_request n;
	int error = lookup(n, CREATE, LOCK_PARENT | SAVE_NAME | (is_dir ? CREATE_DIR : 0), path);
	if (error)
		return error;
	if (n.vp != nullptr) {
		abort_create(&n);
		return EEXIST;
	}
	struct vattr va;
	// Marks the attributes as unset, so that just the type and mode below are passed on.
	vattr_null(&va);
	va.va_type = is_dir ? VDIR : VREG;
	va.va_mode = is_dir ? 0755 : 0644;
	error = is_dir ? VOP_MKDIR(n.dvp, &n.vp, &n.component, &va) :
	    VOP_CREATE(n.dvp, &n.vp, &n.component, &va);
	name_done(&n.component);
	// The operation has consumed the parent and returned the new vnode locked, so this is the one
	// vnode left to release.
	if (error == 0)
		vput(n.vp);
	return error;
}

int
remove(const char *path, bool is_dir)
{
	struct lookup_request n;
	int error = lookup(n, DELETE, LOCK_PARENT | LOCK_LEAF | SAVE_NAME, path);
	if (error)
		return error;
	// Both calls consume the locked parent and leaf, whether they succeed or fail; the path buffer
	// alone may remain.
	error = is_dir ? VOP_RMDIR(n.dvp, n.vp, &n.component) : VOP_REMOVE(n.dvp, n.vp, &n.component);
	name_done(&n.component);
	return error;
}

// SAVE_START leaves an extra reference on the starting directory and keeps the path buffer, apart
// from the vnodes a rename consumes. Both are given back here.
void
release_start(struct lookup_request *n)
{
	if (n->component.flags & SAVE_START) {
		vrele(n->start_dir);
		n->component.flags &= ~SAVE_START;
	}
	name_done(&n->component);
}

/* A rename to a free name; EEXIST when it is taken. */
int
rename(const char *from, const char *to)
{
	struct lookup_request f, t;
	// WANT_PARENT leaves the source directory referenced but unlocked. With it locked, the second
	// lookup would block on this thread's own lock when both names share a directory.
	int error = lookup(f, DELETE, WANT_PARENT | SAVE_START, from);
	if (error)
		return error;
	error = lookup(t, RENAME, LOCK_PARENT | LOCK_LEAF | NO_CACHE | SAVE_START |
	    (f.vp->v_type == VDIR ? CREATE_DIR : 0), to);
	if (error) {
		// The target lookup failed, so the source's two references are all there is to undo.
		VOP_ABORTOP(f.dvp, &f.component);
		vrele(f.dvp);
		vrele(f.vp);
		release_start(&f);
		return error;
	}
	// The second test refuses to move a directory into itself.
	if (t.vp != nullptr || f.vp == t.dvp)
		error = EEXIST;
	// VOP_RENAME takes over the references to all the vnodes passed; the other branch must release
	// them by hand, unlocking the target side, which was locked.
	if (error == 0)
		error = VOP_RENAME(f.dvp, f.vp, &f.component, t.dvp, t.vp, &t.component);
	else {
		VOP_ABORTOP(t.dvp, &t.component);
		if (t.dvp == t.vp)
			vrele(t.dvp);
		else
			vput(t.dvp);
		if (t.vp != nullptr)
			vput(t.vp);
		VOP_ABORTOP(f.dvp, &f.component);
		vrele(f.dvp);
		vrele(f.vp);
	}
	release_start(&t);
	release_start(&f);
	return error;
}

/* Writes len pattern bytes at off, then, with sync, the file's fsync. */
int
write(const char *path, off_t off, int len, unsigned seed, bool sync)
{
	struct lookup_request n;
	int error = lookup(n, LOOKUP, LOCK_LEAF, path);
	if (error)
		return error;
	// Static to keep 24 KB off the kernel stack, so calls must not overlap. len must not exceed
	// 24576; the workload asks for at most 20000.
	static char buf[24576];
	// The low bit is forced on, so no pattern byte is zero and a block of zeros cannot pass for
	// written data. Seed 2 at i = 3 gives 262 + 21 = 283, stored as 27.
	for (int i = 0; i < len; i++)
		buf[i] = (char)((seed * 131 + (unsigned)i * 7) | 1);
	// IO_NODELOCKED tells vn_rdwr that the lookup already locked the vnode; locking it again would
	// hang.
	error = vn_rdwr(UIO_WRITE, n.vp, buf, len, off, UIO_SYSSPACE, IO_NODELOCKED, cred(), nullptr,
	    &proc0);
	if (error == 0 && sync)
		error = VOP_FSYNC(n.vp, cred(), FSYNC_WAIT, 0, 0, &proc0);
	vput(n.vp);
	return error;
}

uint32_t rng = 12345;
// Returns 0 to n - 1 from the upper half of the state, whose low bits repeat quickly; n must not
// be 0. The first step from 12345 yields 54236, so pick(9000) would return 236.
unsigned pick(unsigned n) { rng = rng * 1103515245u + 12345u; return (rng >> 16) % n; }

/* The workload: files and directories made, written, renamed and removed in rounds. */
void
workload(int *failures)
{
	char a[48], b[48];
	for (int round = 0; round < 24; round++) {
		snprintf(a, sizeof a, "/d%d", round % 4);
		int e = make(a, true);
		KT_CHECK(e == 0 || e == EEXIST);
		for (int i = 0; i < 6; i++) {
			// Six names out of ten, shifting by round: round 0 makes f0 to f5 and round 4, back in
			// /d0, makes f4 to f9. The overlap gives EEXIST and rewrites existing files.
			snprintf(a, sizeof a, "/d%d/f%d", round % 4, (round * 6 + i) % 10);
			e = make(a, false);
			KT_CHECK(e == 0 || e == EEXIST);
			// A write starts below 9000 and is 1 to 20000 bytes long, so files stay under 29000
			// bytes. About one in four is followed by an fsync, mixing forced and delayed writes.
			KT_CHECK_EQ(write(a, (off_t)pick(9000), 1 + (int)pick(20000), (unsigned)round,
			    pick(4) == 0), 0);
		}
		// This name is among the six just made: the first in even rounds, the last in odd ones.
		snprintf(a, sizeof a, "/d%d/f%d", round % 4, round % 10);
		snprintf(b, sizeof b, "/d%d/m%d", (round + 1) % 4, round);
		e = rename(a, b);
		// ENOENT is allowed because the target directory may not exist yet: round 0 renames into
		// /d1, which round 1 makes.
		KT_CHECK(e == 0 || e == ENOENT || e == EEXIST);
		if (round % 3 == 2) {
			snprintf(a, sizeof a, "/d%d/m%d", (round + 1) % 4, round - 1);
			e = remove(a, false);
			KT_CHECK(e == 0 || e == ENOENT);
		}
		printf("softdep board: round %d\n", round);
	}
}

void
softdep_board(int *failures)
{
	/* Partition a read-write, with soft dependencies. */
	struct vnode *devvp = nullptr;
	KT_CHECK_EQ(bdevvp(makedev(WD_BMAJOR, 0), &devvp), 0);
	if (devvp == nullptr)
		return;
	KT_CHECK_EQ(VOP_OPEN(devvp, FREAD | FWRITE, FSCRED, &proc0), 0);
	struct mount *mp = nullptr;
	KT_CHECK_EQ(vfs_rootmountalloc("ffs", "wd0a", &mp), 0);
	if (mp == nullptr)
		return;
	// A plain assignment, so any flag set at allocation, such as read-only, goes as well. It must
	// come before ffs_mountfs, which acts on the flags.
	mp->mnt_flag = MNT_SOFTDEP;
	int error = ffs_mountfs(devvp, mp, &proc0);
	KT_CHECK_EQ(error, 0);
	if (error != 0)
		return;
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	KT_CHECK_EQ(vfs_allocate_syncvnode(mp), 0);
	vfs_unbusy(mp);
	// Checked again after the mount, since the run would prove nothing about soft dependencies had
	// the file system dropped the flag.
	KT_CHECK((mp->mnt_flag & MNT_SOFTDEP) != 0);
	printf("softdep board: mounted with soft dependencies\n");
	KT_CHECK_EQ(mp->mnt_op->vfs_root(mp, &rootvnode), 0);
	// vfs_root returned one reference, kept by rootvnode; the current directory needs its own.
	// Both are dropped before the unmount. The lock is released below so that path lookups can
	// take it.
	vref(rootvnode);
	cwdi0.cwdi_curdir = rootvnode;
	cwdi0.cwdi_rootdir = nullptr;
	VOP_UNLOCK(rootvnode, 0);
	workload(failures);

	/* A clean unmount: what the runner's strict check reads. */
	vrele(cwdi0.cwdi_curdir);
	cwdi0.cwdi_curdir = nullptr;
	vrele(rootvnode);
	rootvnode = nullptr;
	(void)lockmgr(&syncer_lock, LK_REQ_EXCLUSIVE, nullptr);
	// The syncer lock, taken just above, keeps the syncer off this mount meanwhile. dounmount
	// expects the mount busy, and without a force flag it fails if a vnode is still in use.
	KT_CHECK_EQ(vfs_busy(mp, 0, nullptr), 0);
	error = dounmount(mp, 0, &proc0);
	KT_CHECK_EQ(error, 0);
	if (error == 0)
		printf("softdep board: unmounted\n");
}

// Must run first in main, as later start-up code relies on curlwp.
void
bind_lwp0()
{
	lwp0.l_cpu = &cpu_info_store;
	lwp0.l_proc = &proc0;
	lwp0.l_lid = 1;
	curlwp = &lwp0;
}

const ktest::Case cases[] = {
	{"softdep_board", softdep_board},
};

} // namespace

KERNEL_ASMLINKAGE void main(void);

void
main(void)
{
	bind_lwp0();
	consinit();
	uvm_init();
	cpu_startup();
	callout_startup();
	bufinit();
	mbinit();
	soinit();
	evcnt_init();
	tty_init();
	rnd_init();
	sysctl_init();
	procinit();
	filedesc_init();
	proc0_init();
	proc0_limits();
	uvmspace_init(&vmspace0, pmap_kernel(), 0, VM_MAXUSER_ADDRESS);
	lwp0.l_addr = proc0paddr;
	proc0.p_vmspace = &vmspace0;
	proc0_stats();
	rqinit();
	uvm_init_limits(&proc0);
	vfs_size_vnodes((uint32_t)physmem);
	vfsinit();
	configure();
	ubc_init();
	signal_init();
	proc0.p_sigacts = &sigacts0;
	siginit(&proc0);
	schedcpu_start();
	kthread_run_deferred_queue();
	// Devices may finish attaching in threads, which the deferred queue has just started; the disk
	// must be there before the case opens it.
	while (config_pending)
		(void)tsleep(&config_pending, PWAIT, "cfpend", 0);
	config_finalize();
	(void)kthread_create1(sched_sync, nullptr, nullptr, "ioflush");

	int passed = 0, failed = 0;
	printf("softdep board tests\n");
	ktest::run_cases(cases, &passed, &failed);
	printf("%d passed, %d failed\n", passed, failed);
	cpu_reboot(RB_HALT, nullptr);
}

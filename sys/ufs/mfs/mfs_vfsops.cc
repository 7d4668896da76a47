// The memory file system's operations table, mount, the server loop, the miniroot entry
// points and its sysctl node.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/signal.h"
#include "kern/syncer.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "kern/vfs_syscalls.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"
#include "ufs/mfs/mfsnode.h"

// Mounts an ffs file system on a pseudo block device whose blocks are a range of memory. mfs_mount
// makes the device vnode and its mfsnode from the caller's address range and passes them to
// ffs_mountfs; mfs_start then keeps that process in a loop, copying queued buffers until
// mfs_shutdown is 1. A boot image goes through mfs_initminiroot, which records base, size and root
// device, and then mfs_mountroot, which mounts it with a null server. Both paths take minor
// numbers from mfs_minor_next.
KERNEL_BEGIN

MALLOC_DEFINE(M_MFSNODE, "MFS node", "MFS vnode private part");

void *mfs_rootbase;
u_long mfs_rootsize;
int mfs_minor_next;

/* Where a miniroot's superblock must be: only UFS1 images are taken. */
constexpr int MFS_ROOT_SBLOCK = 8192;

namespace {

int
mfs_nosnapshot(struct mount *, struct vnode *, struct timespec *)
{
	return EOPNOTSUPP;
}

struct proc *
current_proc()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

// Ties node and vnode to each other; a null server marks an image in kernel memory, which
// mfs_strategy copies without queueing. May sleep for memory. Once attached, the node is normally
// freed by mfs_reclaim.
struct mfsnode *
node_alloc(struct vnode *vp, void *base, long size, struct proc *server)
{
	auto *mfsp = static_cast<struct mfsnode *>(
	    malloc(sizeof(struct mfsnode), M_MFSNODE, M_WAITOK | M_ZEROED));
	mfsp->mfs_vnode = vp;
	mfsp->mfs_baseoff = base;
	mfsp->mfs_size = size;
	mfsp->mfs_proc = server;
	mfsp->mfs_shutdown = 0;
	bufq_alloc(&mfsp->mfs_buflist, BUFQ_METHOD_FCFS);
	vp->v_data = mfsp;
	return mfsp;
}

/* The first pending signal the process does not block: the one that ended the sleep. */
int
current_signal(struct proc *p)
{
	// Signal numbers start at 1, which leaves 0 to mean none. The lowest number wins: with 2 and
	// 15 both pending and unblocked, 2 is returned.
	for (int sig = 1; sig < NSIG; sig++)
		if (sigismember(&p->ps_siglist, sig) && !sigismember(&p->ps_sigmask, sig))
			return sig;
	return 0;
}

} // namespace

// Entries are positional and must keep the member order of struct vfsops. The root mount is
// reached through the mountroot pointer that mfs_initminiroot sets.
struct vfsops mfs_vfsops = {
	"mfs",
	mfs_mount,
	mfs_start,
	ffs_unmount,
	ufs_root,
	ufs_quotactl,
	mfs_statvfs,
	ffs_sync,
	ffs_vget,
	ffs_fhtovp,
	ffs_vptofh,
	mfs_init,
	mfs_reinit,
	mfs_done,
	nullptr,
	nullptr,
	ufs_check_export,
	mfs_nosnapshot,
	vfs_stdextattrctl,
	mfs_vnodeopv_descs,
	0,
	{nullptr, nullptr},
};

// Returns the image size in bytes, or 0 with no global changed when the superblock is not
// acceptable.
u_long
mfs_initminiroot(void *base)
{
	auto *fs = reinterpret_cast<const struct superblock *>(static_cast<char *>(base) + MFS_ROOT_SBLOCK);
	if (fs->fs_signature != FS_UFS1_MAGIC || fs->fs_block_size < (int32_t)sizeof(struct superblock) ||
	    fs->fs_block_size > MAXBSIZE)
		return 0;
	mountroot = mfs_mountroot;
	mfs_rootbase = base;
	// For example, 1024-byte fragments times 4096 fragments gives 4194304 bytes.
	mfs_rootsize = (u_long)fs->fs_frag_size * (uint32_t)fs->fs_total_frags;
	rootdev = makedev(MFS_MAJOR, (uint32_t)mfs_minor_next);
	mfs_minor_next++;
	return mfs_rootsize;
}

int
mfs_mountroot(void)
{
	struct proc *p = current_proc();
	struct mount *mp;
	int error = vfs_rootmountalloc("mfs", "mfs_root", &mp);
	if (error) {
		if (rootvp != nullptr)
			vrele(rootvp);
		return error;
	}
	if (rootvp == nullptr && (error = bdevvp(rootdev, &rootvp)) != 0) {
		// Undoes vfs_rootmountalloc by hand; the memory goes last because the two steps before it
		// still use mp.
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		return error;
	}
	// The vector must be replaced and the node attached before ffs_mountfs, whose reads of the
	// device have to arrive at mfs_strategy.
	rootvp->v_op = mfs_vnodeop_p;
	rootvp->v_tag = VT_MFS;
	struct mfsnode *mfsp = node_alloc(rootvp, mfs_rootbase, (long)mfs_rootsize, nullptr);
	error = ffs_mountfs(rootvp, mp, p);
	if (error) {
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		// The queue is embedded in the node, so it is released first; v_data is cleared so that
		// rootvp does not keep a pointer to freed memory.
		bufq_free(&mfsp->mfs_buflist);
		free(mp, M_MOUNT);
		rootvp->v_data = nullptr;
		free(mfsp, M_MFSNODE);
		return error;
	}
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	mp->mnt_vnodecovered = nullptr;
	struct superblock *fs = VFSTOUFS(mp)->um_super;
	memset(fs->fs_mount_path, 0, sizeof(fs->fs_mount_path));
	(void)copystr(mp->mnt_stat.f_mntonname, fs->fs_mount_path, 89, nullptr);
	(void)ffs_statvfs(mp, &mp->mnt_stat, p);
	vfs_unbusy(mp);
	return 0;
}

int
mfs_mount(struct mount *mp, const char *path, void *data, struct nameidata *, struct proc *p)
{
	struct ufsmount *ump = VFSTOUFS(mp);
	struct mfs_args args;

	/* 1. */
	if (mp->mnt_flag & MNT_GETARGS) {
		if (ump == nullptr || ump->um_dev_vnode == nullptr || ump->um_dev_vnode->v_data == nullptr)
			return EIO;
		struct mfsnode *mfsp = VTOMFS(ump->um_dev_vnode);
		// Clears the fields not set below, so that no stack contents reach user space.
		memset(&args, 0, sizeof args);
		args.base = (uint32_t)(uintptr_t)mfsp->mfs_baseoff;
		args.size = (uint32_t)mfsp->mfs_size;
		return copyout(&args, data, sizeof args);
	}

	/* 2. */
	mp->mnt_flag &= ~MNT_ASYNC;
	mp->mnt_flag |= MNT_SYNCHRONOUS;
	int error = copyin(data, &args, sizeof args);
	if (error)
		return error;

	/* 3. */
	if (mp->mnt_flag & MNT_UPDATE) {
		struct superblock *fs = ump->um_super;
		if (fs->fs_read_only == 0 && (mp->mnt_flag & MNT_RDONLY)) {
			// Going from read-write to read-only first flushes the files open for writing; an
			// error ends the update before the exports are touched.
			int flags = VFLUSH_WRITERS_ONLY;
			if (mp->mnt_flag & MNT_FORCE)
				flags |= VFLUSH_FORCE;
			error = ffs_flushfiles(mp, flags, p);
			if (error)
				return error;
		}
		if (fs->fs_read_only && (mp->mnt_iflag & IMNT_WANTRDWR))
			fs->fs_read_only = 0;
		if (args.fspec == 0) {
			return ffs_mount_exports(mp, &ump->um_exports, &args);
		}
		return 0;
	}

	/* 4. */
	struct vnode *devvp;
	error = getnewvnode(VT_MFS, nullptr, mfs_vnodeop_p, &devvp);
	if (error)
		return error;
	devvp->v_type = VBLK;
	dev_t dev = makedev(MFS_MAJOR, (uint32_t)mfs_minor_next);
	if (checkalias(devvp, dev, nullptr) != nullptr)
		panic("mfs_mount: dup dev");
	// Advanced only once the number is in use, so a failed getnewvnode consumes no minor.
	mfs_minor_next++;
	struct mfsnode *mfsp = node_alloc(devvp, reinterpret_cast<void *>((uintptr_t)args.base),
	    (long)args.size, p);

	/* 5. */
	error = ffs_mountfs(devvp, mp, p);
	if (error) {
		// Dropping the reference leaves the queue and the node to mfs_reclaim, so neither is freed
		// here.
		mfsp->mfs_shutdown = 1;
		vrele(devvp);
		return error;
	}

	/* 6. */
	ump = VFSTOUFS(mp);
	struct superblock *fs = ump->um_super;
	error = set_statvfs_info(path, UIO_USERSPACE,
	    reinterpret_cast<const char *>((uintptr_t)args.fspec), UIO_USERSPACE, mp, p);
	if (error)
		return error;
	memset(fs->fs_mount_path, 0, sizeof(fs->fs_mount_path));
	// Needs f_mntonname, which set_statvfs_info has just filled. The copy stops one byte short of
	// the cleared field, which keeps a final NUL.
	strncpy(fs->fs_mount_path, mp->mnt_stat.f_mntonname, sizeof(fs->fs_mount_path) - 1);
	return 0;
}

// Must run in the mounting process, because mfs_doio uses copyin and copyout, which act on the
// current address space.
int
mfs_start(struct mount *mp, int, struct proc *p)
{
	struct vnode *vp = VFSTOUFS(mp)->um_dev_vnode;
	struct mfsnode *mfsp = VTOMFS(vp);
	struct proc *curproc = current_proc();
	KASSERT(curproc == p);
	/* The unmount below releases the device vnode; the hold keeps it and its node. */
	vholdl(vp);
	int sleepreturn = 0;
	while (mfsp->mfs_shutdown != 1) {
		while (struct buf *bp = BUFQ_GET(&mfsp->mfs_buflist)) {
			(void)mfs_doio(bp, mfsp->mfs_baseoff, mfsp->mfs_size);
			wakeup(bp);
		}
		// A non-zero result means a signal broke the sleep, which is taken as a request to
		// unmount. If that succeeds, mfs_close sets mfs_shutdown and the loop ends. If dounmount
		// fails, the signal is removed, since a pending one would end the next sleep at once, and
		// serving goes on.
		if (sleepreturn != 0) {
			(void)lockmgr(&syncer_lock, LK_REQ_EXCLUSIVE, nullptr);
			if (vfs_busy(mp, LK_OPT_NOWAIT, nullptr) != 0)
				(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
			else if (dounmount(mp, 0, p) != 0) {
				if (int sig = current_signal(p); sig != 0)
					sigdelset(&p->ps_siglist, sig);
			}
			// Going round again tests mfs_shutdown before sleeping; after a successful unmount no
			// further wakeup need come.
			sleepreturn = 0;
			continue;
		}
		// Sleeps without a time limit on the device vnode, the same channel that mfs_strategy and
		// mfs_close wake.
		sleepreturn = tsleep(vp, MFS_PRI, "mfsidl", 0);
	}
	if (BUFQ_PEEK(&mfsp->mfs_buflist) != nullptr)
		__assert("diagnostic ", __FILE__, __LINE__, "BUFQ_PEEK(&mfsp->mfs_buflist) == NULL");
	// Must precede the release of the hold, after which the vnode may be reclaimed and the node
	// freed.
	bufq_free(&mfsp->mfs_buflist);
	holdrelel(vp);
	return sleepreturn;
}

int
mfs_statvfs(struct mount *mp, struct statvfs *sbp, struct proc *p)
{
	int error = ffs_statvfs(mp, sbp, p);
	if (error)
		return error;
	strncpy(sbp->f_fstypename, mp->mnt_op->vfs_name, sizeof(sbp->f_fstypename));
	// strncpy writes no NUL when the name fills the field.
	sbp->f_fstypename[sizeof(sbp->f_fstypename) - 1] = '\0';
	return 0;
}

void mfs_init(void) { ffs_init(); }
void mfs_reinit(void) { ffs_reinit(); }
void mfs_done(void) { ffs_done(); }

// The vfs node comes first because the second path passes through it; mfs is then added as an
// alias of node number 1.
SYSCTL_SETUP(sysctl_vfs_mfs_setup, "sysctl vfs.mfs subtree setup")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_ALIAS,
	    CTLTYPE_NODE, "mfs", nullptr, nullptr, 1, nullptr, 0, CTL_VFS, 3, CTL_EOL);
}

KERNEL_END

// Mounting, unmounting, syncing and file-system statistics, and the shutdown's sync and
// unmount of everything.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/syncer.h"
#include "kern/sysent.h"
#include "kern/uio.h"
#include "kern/vfs_getcwd.h"
#include "kern/vfs_syscalls.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"

// Attaches file systems to directories and detaches them again, flushes them and reports their
// statistics, working through the operations table of each mount record. A record goes on
// mountlist near the end of a successful sys_mount and stays there until dounmount takes it off
// and frees it; meanwhile it owns a reference to the directory it covers. Walks of mountlist mark
// a record with vfs_busy before using it. An unmount takes syncer_lock first and the busy mark
// second, then hands both to dounmount, which gives them up whether it succeeds or fails. At
// shutdown the same dounmount runs over the whole list, newest mount first.
KERNEL_BEGIN

namespace {

// The part of mnt_flag that dostatvfs lets out in f_flag; bits 16 to 19 and 21 to 25 are held
// back. The cast is needed because the top bit does not fit a positive int.
constexpr int MNT_VISFLAGMASK = static_cast<int>(0xfc10ffffu);
// Taken from the caller on every mount and update (MNT_IGNORE is only ever added).
constexpr int MNT_SETTABLE = MNT_NOSUID | MNT_NOEXEC | MNT_NODEV | MNT_SYNCHRONOUS |
    MNT_UNION | MNT_ASYNC | MNT_NOCOREDUMP | MNT_NOATIME | MNT_NODEVMTIME | MNT_SYMPERM |
    MNT_SOFTDEP;
// These bits describe one mount call, not the mount. sys_mount puts them in mnt_flag so that
// vfs_mount can see them, and clears them again before it returns.
constexpr int MNT_OPFLAGS = MNT_UPDATE | MNT_RELOAD | MNT_FORCE | MNT_GETARGS;

struct ucred *
proc_cred(struct proc *p)
{
	return p->p_cred->pc_ucred;
}

void
nd_init(struct lookup_request *nd, int flags, uint32_t path, struct proc *p)
{
	*nd = {};
	// The path is a user address, so the segment below must say so for namei to fetch it from user
	// space.
	nd->path = static_cast<const char *>(uaddr_ptr(path));
	nd->segment = UIO_USERSPACE;
	nd->component.nameiop = LOOKUP;
	nd->component.flags = flags;
	nd->component.proc = p;
	nd->component.cred = proc_cred(p);
}

// A syncer vnode for a mount that writes lazily, none for one that does not.
int
fix_syncer(struct mount *mp)
{
	// Run after an update, which may have changed either flag: a mount turned read-only loses its
	// syncer vnode, and one turned writable gains one. An unchanged mount is left as it is.
	if (mp->mnt_flag & (MNT_RDONLY | MNT_ASYNC)) {
		if (mp->mnt_syncer != nullptr)
			vfs_deallocate_syncvnode(mp);
		return 0;
	}
	if (mp->mnt_syncer == nullptr)
		return vfs_allocate_syncvnode(mp);
	return 0;
}

} // namespace

// Moves everyone who stands in a directory that was just covered onto the root of the new file
// system. It finds that root through olddp->v_mountedhere, so sys_mount must set the field first.
void
checkdirs(struct vnode *olddp)
{
	struct vnode *newdp;
	// A count of 1 is the caller's own reference: no process and no rootvnode can be holding the
	// directory, so the walk is skipped.
	if (olddp->v_usecount == 1)
		return;
	if (olddp->v_mountedhere->mnt_op->vfs_root(olddp->v_mountedhere, &newdp) != 0)
		panic("mount: lost mount");
	// The list lock keeps processes from coming or going during the walk.
	proclist_lock_read();
	for (struct proc *p = list_first(&allproc); p != nullptr;
	    p = list_next(p, &proc::p_list)) {
		// Marker entries are place holders of other list walkers, not processes.
		if (p->p_flag & P_MARKER)
			continue;
		struct cwdinfo *cwdi = p->p_cwdi;
		if (cwdi == nullptr)
			continue;
		// Each slot owns one reference, so the old one is dropped and a new one taken. The
		// caller's reference keeps olddp alive through the vrele. If two processes share one
		// cwdinfo, the second finds it already moved and changes nothing.
		if (cwdi->cwdi_curdir == olddp) {
			vrele(cwdi->cwdi_curdir);
			vref(newdp);
			cwdi->cwdi_curdir = newdp;
		}
		if (cwdi->cwdi_rootdir == olddp) {
			vrele(cwdi->cwdi_rootdir);
			vref(newdp);
			cwdi->cwdi_rootdir = newdp;
		}
	}
	proclist_unlock_read();
	if (rootvnode == olddp) {
		vrele(rootvnode);
		vref(newdp);
		rootvnode = newdp;
	}
	// Gives back the lock and the reference that vfs_root returned newdp with; the slots above
	// took their own.
	vput(newdp);
}

// Serves three requests: a new mount, an update of an existing one and reading back its arguments.
// The last two check the mount and jump to the label update; a new mount first builds its record.
// All meet at the vfs_mount call and part again after it, told apart by the MNT_UPDATE and
// MNT_GETARGS bits in mnt_flag.
int
sys_mount(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_mount_args *>(v);
	struct proc *p = l->l_proc;
	struct ucred *cred = proc_cred(p);
	struct lookup_request nd;
	struct vnode *vp;
	struct mount *mp;
	struct vfsops *vfs;
	struct vattr va;
	char fstypename[16];
	int flags = uap->flags, mntflag = 0, error;

	// Reading arguments back cannot be combined with any other flag.
	if ((flags & MNT_GETARGS) && (flags & ~MNT_GETARGS) != 0)
		return EINVAL;
	// With dovfsusermount at 0 only the super-user gets past this point, except to read arguments
	// back, which has its own owner check below.
	if (dovfsusermount == 0 && (flags & MNT_GETARGS) == 0 &&
	    (error = suser(cred, &p->p_acflag)) != 0)
		return error;
	nd_init(&nd, FOLLOW, uap->path, p);
	if ((error = namei(&nd)) != 0)
		return error;
	vp = nd.vp;
	// The file system's mount may look this vnode up again.
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY | LK_OPT_CANRECURSE);

	// An existing mount is named by its root directory; any other vnode is refused.
	if (flags & (MNT_UPDATE | MNT_GETARGS)) {
		if ((vp->v_flag & VROOT) == 0) {
			vput(vp);
			return EINVAL;
		}
		mp = vp->v_mount;
		// Kept to undo a failed update: every refusal after the flags are merged below puts this
		// value back.
		mntflag = mp->mnt_flag;
		// A reload re-reads what is on the disk, so it is taken only while the mount is read-only.
		if ((flags & MNT_RELOAD) && (mp->mnt_flag & MNT_RDONLY) == 0) {
			vput(vp);
			return EOPNOTSUPP;
		}
		// At this level the only update let through is a forced, read-only reload whose other
		// flags equal the current ones exactly.
		if (securelevel >= 2 && flags != MNT_GETARGS &&
		    flags != (mntflag | MNT_RDONLY | MNT_UPDATE | MNT_RELOAD | MNT_FORCE)) {
			vput(vp);
			return EPERM;
		}
		mp->mnt_flag |= flags & MNT_OPFLAGS;
		// Reading arguments back can show a network mount's root file handle: only
		// the owner or the super-user may.
		if (mp->mnt_stat.f_owner != cred->cr_uid &&
		    (error = suser(cred, &p->p_acflag)) != 0) {
			mp->mnt_flag = mntflag;
			vput(vp);
			return error;
		}
		// An ordinary owner may not export, and always gets nosuid and nodev. An existing noexec
		// is carried over here because the settable flags are rebuilt from this call's flags
		// below, which would otherwise drop it.
		if (cred->cr_uid != 0 && (flags & MNT_GETARGS) == 0) {
			if (flags & MNT_EXPORTED) {
				mp->mnt_flag = mntflag;
				vput(vp);
				return EPERM;
			}
			flags |= MNT_NOSUID | MNT_NODEV;
			if (mntflag & MNT_NOEXEC)
				flags |= MNT_NOEXEC;
		}
		// Does not wait, since vp is locked here and the thread that holds the mount may need that
		// vnode.
		if (vfs_busy(mp, LK_OPT_NOWAIT, nullptr) != 0) {
			mp->mnt_flag = mntflag;
			vput(vp);
			return EPERM;
		}
		goto update;
	}

	if (securelevel >= 2) {
		vput(vp);
		return EPERM;
	}
	// A new mount needs the caller to own the directory or to be the super-user.
	if ((error = VOP_GETATTR(vp, &va, cred, p)) != 0 ||
	    (va.va_uid != cred->cr_uid && (error = suser(cred, &p->p_acflag)) != 0)) {
		vput(vp);
		return error;
	}
	if (cred->cr_uid != 0) {
		if (flags & MNT_EXPORTED) {
			vput(vp);
			return EPERM;
		}
		flags |= MNT_NOSUID | MNT_NODEV;
		// A noexec on the file system below carries over to what an ordinary user mounts on it.
		if (vp->v_mount->mnt_flag & MNT_NOEXEC)
			flags |= MNT_NOEXEC;
	}
	// Writes out and drops the buffers of the directory, which is about to be hidden.
	if ((error = vinvalbuf(vp, VINVAL_SAVE, cred, p, 0, 0)) != 0) {
		vput(vp);
		return error;
	}
	if (vp->v_type != VDIR) {
		vput(vp);
		return ENOTDIR;
	}
	// The type argument is either the address of a name or a small number. A failed copy means it
	// is tried as a number, so a bad address or a name of 16 characters or more normally ends in
	// ENODEV, being far above VFS_MAXTYPENUM.
	error = copyinstr(uaddr_ptr(uap->type), fstypename, sizeof fstypename, nullptr);
	if (error != 0) {
		// Not a string: one of the old type numbers.
		uint32_t fsindex = uap->type;
		if (fsindex >= static_cast<uint32_t>(VFS_MAXTYPENUM) ||
		    mountcompatnames[fsindex] == nullptr) {
			vput(vp);
			return ENODEV;
		}
		strlcpy(fstypename, mountcompatnames[fsindex], sizeof fstypename);
	}
	// The old name "ufs" is an alias of "ffs".
	if (strcmp(fstypename, "ufs") == 0)
		strlcpy(fstypename, "ffs", sizeof fstypename);
	if ((vfs = vfs_getopsbyname(fstypename)) == nullptr) {
		vput(vp);
		return ENODEV;
	}
	// Only one file system may cover a vnode directly.
	if (vp->v_mountedhere != nullptr) {
		vput(vp);
		return EBUSY;
	}
	// Zeroed memory matters: the flags start empty and mnt_syncer starts null.
	mp = static_cast<struct mount *>(malloc(sizeof *mp, M_MOUNT, M_WAITOK | M_ZEROED));
	// The busy mark taken next cannot meet another holder, as nobody else can reach the record
	// yet.
	lockinit(&mp->mnt_lock, PVFS, "vfslock", 0, 0);
	(void)vfs_busy(mp, LK_OPT_NOWAIT, nullptr);
	list_init(&mp->mnt_vnodelist);
	mp->mnt_op = vfs;
	// Counts the mounts of this type; the failure path below and dounmount take it back.
	vfs->vfs_refcount++;
	// The reference namei returned now belongs to the mount, which is why success ends in an
	// unlock and failure in a vput.
	mp->mnt_vnodecovered = vp;
	mp->mnt_stat.f_owner = cred->cr_uid;
	mp->mnt_unmounter = nullptr;
	mp->mnt_leaf = mp;
	// MNT_FORCE is the only call flag a new record gets. MNT_UPDATE and MNT_GETARGS stay clear, so
	// the test after vfs_mount does not take a new mount for an update.
	mp->mnt_flag |= flags & MNT_FORCE;
	mntflag = 0;

update:
	if ((flags & MNT_GETARGS) == 0) {
		// Going read-only takes effect at once. Going from read-only to writable is only noted in
		// IMNT_WANTRDWR, and MNT_RDONLY stays set until vfs_mount has returned.
		if (flags & MNT_RDONLY)
			mp->mnt_flag |= MNT_RDONLY;
		else if (mp->mnt_flag & MNT_RDONLY)
			mp->mnt_iflag |= IMNT_WANTRDWR;
		// The settable flags are replaced, not merged: an update that leaves out MNT_NOATIME turns
		// it off.
		mp->mnt_flag &= ~MNT_SETTABLE;
		mp->mnt_flag |= flags & (MNT_SETTABLE | MNT_IGNORE);
	}
	// A type that cannot be mounted by a call (the test type) answers 45.
	if (mp->mnt_op->vfs_mount == nullptr)
		error = EOPNOTSUPP;
	else
		error = mp->mnt_op->vfs_mount(mp, static_cast<const char *>(uaddr_ptr(uap->path)),
		    uaddr_ptr(uap->data), reinterpret_cast<struct nameidata *>(&nd), p);

	// An update or argument read ends here. On error the saved flags come back, including
	// MNT_RDONLY if it was just cleared. The call flags go last, and an error from fix_syncer is
	// reported only if vfs_mount itself succeeded.
	if (mp->mnt_flag & (MNT_UPDATE | MNT_GETARGS)) {
		if (mp->mnt_iflag & IMNT_WANTRDWR)
			mp->mnt_flag &= ~MNT_RDONLY;
		if (error != 0)
			mp->mnt_flag = mntflag;
		mp->mnt_flag &= ~MNT_OPFLAGS;
		mp->mnt_iflag &= ~IMNT_WANTRDWR;
		if (error == 0)
			error = fix_syncer(mp);
		else
			(void)fix_syncer(mp);
		vfs_unbusy(mp);
		vput(vp);
		return error;
	}

	// Names cached for this directory and below it would lead lookups past the new mount.
	cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	// A failed new mount is taken apart: the type count, the busy mark, the record and the
	// reference to the directory.
	if (error != 0) {
		vp->v_mountedhere = nullptr;
		const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
		vfs_unbusy(mp);
		free(mp, M_MOUNT);
		vput(vp);
		return error;
	}
	mp->mnt_flag &= ~MNT_OPFLAGS;
	mp->mnt_iflag &= ~IMNT_WANTRDWR;
	// From here lookups cross into the new file system. This must precede checkdirs, which reads
	// the field.
	vp->v_mountedhere = mp;
	tailq_insert_tail(&mountlist, mp, &mount::mnt_list);
	checkdirs(vp);
	// Unlocks but keeps the reference, now owned by mnt_vnodecovered.
	VOP_UNLOCK(vp, 0);
	if ((mp->mnt_flag & (MNT_RDONLY | MNT_ASYNC)) == 0)
		error = vfs_allocate_syncvnode(mp);
	vfs_unbusy(mp);
	(void)mp->mnt_op->vfs_statvfs(mp, &mp->mnt_stat, p);
	// The mount is already in place, so an error from here or from the syncer vnode is returned
	// without undoing it.
	int serror = mp->mnt_op->vfs_start != nullptr ? mp->mnt_op->vfs_start(mp, 0, p) : 0;
	return error != 0 ? error : serror;
}

namespace {

// Whether the caller may unmount mp: its owner or the super-user, never the root.
int
unmount_allowed(struct mount *mp, struct ucred *cred, struct proc *p)
{
	if (mp->mnt_stat.f_owner != cred->cr_uid) {
		int error = suser(cred, &p->p_acflag);
		if (error != 0)
			return error;
	}
	// Only sys_unmount asks this; vfs_unmountall calls dounmount directly and so can take the root
	// down too.
	return (mp->mnt_flag & MNT_ROOTFS) ? EINVAL : 0;
}

} // namespace

// Checks the request, drops the vnode, takes syncer_lock and the busy mark, and leaves the work to
// dounmount, which releases both.
int
sys_unmount(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_unmount_args *>(v);
	struct proc *p = l->l_proc;
	struct ucred *cred = proc_cred(p);
	struct lookup_request nd;
	int error;

	nd_init(&nd, FOLLOW | LOCK_LEAF, uap->path, p);
	if ((error = namei(&nd)) != 0)
		return error;
	struct vnode *vp = nd.vp;
	struct mount *mp = vp->v_mount;
	// The path must name the root of a mount, not just some file in it. If the caller has no right
	// to the mount, that error is the one returned.
	if ((error = unmount_allowed(mp, cred, p)) != 0 || (vp->v_flag & VROOT) == 0) {
		vput(vp);
		return error != 0 ? error : EINVAL;
	}
	// Copied while the vnode still pins the mount, because mp must not be read after the vput
	// until it has been looked up again.
	const fsid_t fsid = mp->mnt_stat.f_fsidx;
	// A reference held on the root vnode would itself keep the file system in use.
	vput(vp);
	// The syncer takes its lock before a mount's busy mark; so does an unmount.
	(void)lockmgr(&syncer_lock, LK_REQ_EXCLUSIVE, nullptr);
	/*
	 * Another unmount may have freed the mount in those sleeps, and a new mount of the
	 * type may have its id and even its address: only the same record goes on, and it
	 * is asked again whose it is.
	 */
	if (vfs_getvfs(&fsid) != mp || (error = unmount_allowed(mp, cred, p)) != 0) {
		(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
		// No error code here means the mount was gone or replaced, which gives EINVAL.
		return error != 0 ? error : EINVAL;
	}
	if (vfs_busy(mp, 0, nullptr) != 0) {
		(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
		return EBUSY;
	}
	return dounmount(mp, uap->flags, p);
}

namespace {

// Wakes the threads waiting in vfs_busy and waits until they have left the mount.
void
drain_waiters(struct mount *mp, const char *wmesg)
{
	// Waiters still touch the record after they wake, so dounmount must come through here before
	// it frees it.
	while (mp->mnt_wcnt > 0) {
		wakeup(mp);
		(void)tsleep(&mp->mnt_wcnt, PVFS, wmesg, 0);
	}
}

} // namespace

// Entered with mp busy and syncer_lock held; both are given up on every path. On success mp is
// freed, and on failure it stays mounted and usable.
int
dounmount(struct mount *mp, int flags, struct proc *p)
{
	struct mount *wmp = mp;
	int error = 0;

	// The drain below waits for every holder to leave the lock, so the caller's own mark must go
	// first.
	vfs_unbusy(mp);
	// Remembered now, because the syncer vnode is gone by the time the lock is released.
	bool used_syncer = mp->mnt_syncer != nullptr;
	if (!used_syncer)
		(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
	// Set before the drain so the mount is already marked as going away while threads leave it.
	mp->mnt_iflag |= IMNT_UNMOUNT;
	mp->mnt_unmounter = p;
	(void)lockmgr(&mp->mnt_lock, LK_REQ_DRAIN, nullptr);
	(void)vn_begin_write(nullptr, &wmp, WG_WAIT);
	if (mp->mnt_flag & MNT_EXPUBLIC)
		(void)vfs_setpublicfs(nullptr, nullptr, nullptr);
	// Turned off so that the final sync really writes; put back if the unmount fails.
	int async = mp->mnt_flag & MNT_ASYNC;
	mp->mnt_flag &= ~MNT_ASYNC;
	cache_purgevfs(mp);
	// The syncer vnode belongs to the mount itself and would count as a vnode still in use.
	if (mp->mnt_syncer != nullptr)
		vfs_deallocate_syncvnode(mp);
	if ((mp->mnt_flag & MNT_RDONLY) == 0)
		error = mp->mnt_op->vfs_sync(mp, MNT_WAIT, proc_cred(p), p);
	// A failed sync stops the unmount, as unwritten data would be lost, unless MNT_FORCE asks to
	// go on regardless.
	if (error == 0 || (mp->mnt_flag & MNT_RDONLY) || (flags & MNT_FORCE))
		error = mp->mnt_op->vfs_unmount(mp, flags, p);
	vn_finished_write(mp, 0);
	// The mount stays: its marks are undone, the drained lock is opened again and the waiters are
	// let go.
	if (error != 0) {
		if ((mp->mnt_flag & (MNT_RDONLY | MNT_ASYNC)) == 0 && mp->mnt_syncer == nullptr)
			(void)vfs_allocate_syncvnode(mp);
		mp->mnt_iflag &= ~IMNT_UNMOUNT;
		mp->mnt_unmounter = nullptr;
		mp->mnt_flag |= async;
		(void)lockmgr(&mp->mnt_lock, LK_REQ_RELEASE | LK_OPT_REENABLE, nullptr);
		if (used_syncer)
			(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
		drain_waiters(mp, "mntwcnt1");
		return error;
	}
	tailq_remove(&mountlist, mp, &mount::mnt_list);
	// Null for a file system that covers nothing. Otherwise the reference taken at mount time ends
	// here.
	struct vnode *coveredvp = mp->mnt_vnodecovered;
	if (coveredvp != nullptr) {
		coveredvp->v_mountedhere = nullptr;
		vrele(coveredvp);
	}
	const_cast<struct vfsops *>(mp->mnt_op)->vfs_refcount--;
	// A vnode left on the list would point at freed memory through v_mount.
	if (!list_empty(&mp->mnt_vnodelist))
		panic("unmount: dangling vnode");
	// Set before the lock is released, so waiters that wake find the mount gone.
	mp->mnt_iflag |= IMNT_GONE;
	(void)lockmgr(&mp->mnt_lock, LK_REQ_RELEASE, nullptr);
	if (used_syncer)
		(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
	drain_waiters(mp, "mntwcnt2");
	free(mp, M_MOUNT);
	return 0;
}

// Starts a write-out of each writable mount without waiting for it, and returns 0 whatever the
// file systems answer. With a null l, as may happen at shutdown, proc0 stands for the caller.
int
sys_sync(struct lwp *l, const void *, register_t *)
{
	struct proc *p = l != nullptr ? l->l_proc : &proc0;
	struct mount *mp, *nmp;

	// New mounts join at the tail, so walking backwards reaches a file system before the one it is
	// mounted on.
	for (mp = tailq_last(&mountlist, &mount::mnt_list); mp != nullptr; mp = nmp) {
		if (vfs_busy(mp, LK_OPT_NOWAIT, nullptr) != 0) {
			nmp = tailq_prev(&mountlist, mp, &mount::mnt_list);
			continue;
		}
		struct mount *wmp = mp;
		// A file system whose writes are suspended is passed over, not waited for.
		if ((mp->mnt_flag & MNT_RDONLY) == 0 &&
		    vn_begin_write(nullptr, &wmp, WG_NOWAIT) == 0) {
			int asyncflag = mp->mnt_flag & MNT_ASYNC;
			mp->mnt_flag &= ~MNT_ASYNC;
			(void)mp->mnt_op->vfs_sync(mp, MNT_NOWAIT, proc_cred(p), p);
			if (asyncflag)
				mp->mnt_flag |= MNT_ASYNC;
			vn_finished_write(wmp, 0);
		}
		// Read after the sync, which may sleep while the list changes, and before the busy mark is
		// dropped, after which mp may be freed.
		nmp = tailq_prev(&mountlist, mp, &mount::mnt_list);
		vfs_unbusy(mp);
	}
	return 0;
}

int
sys_quotactl(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_quotactl_args *>(v);
	struct proc *p = l->l_proc;
	struct lookup_request nd;
	struct mount *mp;
	int error;

	nd_init(&nd, FOLLOW, uap->path, p);
	if ((error = namei(&nd)) != 0)
		return error;
	// Entering the write section also yields mp; WG_CATCH lets a signal end the wait.
	error = vn_begin_write(nd.vp, &mp, WG_WAIT | WG_CATCH);
	vrele(nd.vp);
	if (error != 0)
		return error;
	if (mp->mnt_op->vfs_quotactl == nullptr)
		error = EOPNOTSUPP;
	else
		error = mp->mnt_op->vfs_quotactl(mp, uap->cmd, static_cast<uid_t>(uap->uid),
		    uaddr_ptr(uap->arg), p);
	vn_finished_write(mp, 0);
	return error;
}

/* ---- statistics ---- */

void
statvfs_encode(const struct statvfs *sb, uint8_t out[STATVFS_RECORD])
{
	// Lays the statistics out at fixed offsets, low byte first, whatever the layout of struct
	// statvfs. Clearing first keeps old stack bytes from reaching the user in the gaps.
	memset(out, 0, STATVFS_RECORD);
	auto put32 = [&](uint32_t off, uint32_t v) {
		for (int i = 0; i < 4; i++)
			out[off + i] = static_cast<uint8_t>(v >> (8 * i));
	};
	auto put64 = [&](uint32_t off, uint64_t v) {
		for (int i = 0; i < 8; i++)
			out[off + i] = static_cast<uint8_t>(v >> (8 * i));
	};
	put32(0, sb->f_flag);
	put32(4, sb->f_bsize);
	put32(8, sb->f_frsize);
	put32(12, sb->f_iosize);
	const uint64_t counts[] = {sb->f_blocks, sb->f_bfree, sb->f_bavail, sb->f_bresvd,
	    sb->f_files, sb->f_ffree, sb->f_favail, sb->f_fresvd, sb->f_syncreads,
	    sb->f_syncwrites, sb->f_asyncreads, sb->f_asyncwrites};
	// Twelve counters of 8 bytes: the first lands at 16 and the last at 104, ending just before
	// the id at 112. The order of counts is therefore part of the format.
	for (uint32_t i = 0; i < 12; i++)
		put64(16 + 8 * i, counts[i]);
	put32(112, static_cast<uint32_t>(sb->f_fsidx.__fsid_val[0]));
	put32(116, static_cast<uint32_t>(sb->f_fsidx.__fsid_val[1]));
	put32(120, sb->f_fsid);
	put32(124, sb->f_namemax);
	put32(128, sb->f_owner);
	// The spare words stay 0.
	memcpy(out + 148, sb->f_fstypename, sizeof sb->f_fstypename);
	// Forces a terminator into the last byte of the field, as is done for both names below.
	out[148 + 31] = 0;
	memcpy(out + 180, sb->f_mntonname, sizeof sb->f_mntonname);
	out[180 + 1023] = 0;
	memcpy(out + 1204, sb->f_mntfromname, sizeof sb->f_mntfromname);
	out[1204 + 1023] = 0;
}

// Fills sp for one mount as the calling process may see it. For a process with its own root, the
// mount name is cut to be relative to that root. A mount outside it gives EPERM, or is shown as
// "/" when root is set.
int
dostatvfs(struct mount *mp, struct statvfs *sp, struct proc *p, int flags, int root)
{
	struct cwdinfo *cwdi = p->p_cwdi;
	int error = 0;

	// These two values ask the file system; any other takes the copy kept in mnt_stat.
	if (flags == 0 || flags == MNT_WAIT) {
		memset(sp, 0, sizeof *sp);
		if ((error = mp->mnt_op->vfs_statvfs(mp, sp, p)) != 0)
			return error;
		// Only a process without its own root refreshes the kept copy.
		if (cwdi->cwdi_rootdir == nullptr)
			memcpy(&mp->mnt_stat, sp, sizeof *sp);
	} else
		memcpy(sp, &mp->mnt_stat, sizeof *sp);

	if (cwdi->cwdi_rootdir != nullptr) {
		size_t len;
		char *bp, *path = static_cast<char *>(malloc(MAXPATHLEN, M_TEMP, M_WAITOK));
		if (path == nullptr)
			return ENOMEM;
		// getcwd_common builds the path backwards from the end of the buffer and leaves bp at its
		// first character.
		bp = path + MAXPATHLEN;
		*--bp = '\0';
		error = getcwd_common(cwdi->cwdi_rootdir, rootvnode, &bp, path, MAXPATHLEN / 2, 0, p);
		if (error != 0) {
			free(path, M_TEMP);
			return error;
		}
		// With the root at "/jail", len is 5: "/jail/usr" becomes "/usr" and "/jail" becomes
		// empty, then "/". "/jailhouse" is no match, since the character after the prefix is
		// neither the end nor a slash.
		len = strlen(bp);
		// Mounts below the root are shown relative to it; others only when asked for.
		if (strncmp(bp, sp->f_mntonname, len) == 0 &&
		    (sp->f_mntonname[len] == '\0' || sp->f_mntonname[len] == '/' ||
		    (len == 1 && bp[0] == '/'))) {
			// A root path of "/" has nothing to cut; removing one character would lose the leading
			// slash.
			if (len == 1 && bp[0] == '/')
				len = 0;
			memmove(sp->f_mntonname, sp->f_mntonname + len,
			    sizeof sp->f_mntonname - len);
			memset(sp->f_mntonname + sizeof sp->f_mntonname - len, 0, len);
			if (sp->f_mntonname[0] == '\0')
				strlcpy(sp->f_mntonname, "/", sizeof sp->f_mntonname);
		} else if (root)
			strlcpy(sp->f_mntonname, "/", sizeof sp->f_mntonname);
		else
			error = EPERM;
		free(path, M_TEMP);
	}
	// Taken from the live flags even when the rest came from the kept copy.
	sp->f_flag = static_cast<uint32_t>(mp->mnt_flag & MNT_VISFLAGMASK);
	return error;
}

namespace {

int
copyout_statvfs(const struct statvfs *sb, void *uaddr)
{
	uint8_t rec[STATVFS_RECORD];
	statvfs_encode(sb, rec);
	return copyout(rec, uaddr, STATVFS_RECORD);
}

} // namespace

int
sys_statvfs1(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_statvfs1_args *>(v);
	struct proc *p = l->l_proc;
	struct lookup_request nd;
	struct statvfs sb;
	int error;

	nd_init(&nd, FOLLOW, uap->path, p);
	if ((error = namei(&nd)) != 0)
		return error;
	struct mount *mp = nd.vp->v_mount;
	vrele(nd.vp);
	if ((error = dostatvfs(mp, &sb, p, uap->flags, 1)) != 0)
		return error;
	return copyout_statvfs(&sb, uaddr_ptr(uap->buf));
}

int
sys_fstatvfs1(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_fstatvfs1_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	struct statvfs sb;
	int error = getvnode(p->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	struct mount *mp = static_cast<struct vnode *>(fp->f_data)->v_mount;
	if ((error = dostatvfs(mp, &sb, p, uap->flags, 1)) == 0)
		error = copyout_statvfs(&sb, uaddr_ptr(uap->buf));
	// getvnode returned the file in use, so both outcomes must pass here.
	file_unuse(fp, p);
	return error;
}

int
sys_fhstatvfs1(struct lwp *l, const void *v, register_t *)
{
	auto *uap = static_cast<const struct sys_fhstatvfs1_args *>(v);
	struct proc *p = l->l_proc;
	struct fhandle fh;
	struct statvfs sb;
	struct vnode *vp;
	int error;

	// A file handle reaches a file without any path permission check, so only the super-user may
	// use one.
	if ((error = suser(proc_cred(p), &p->p_acflag)) != 0)
		return error;
	if ((error = copyin(uaddr_ptr(uap->fhp), &fh, sizeof fh)) != 0)
		return error;
	struct mount *mp = vfs_getvfs(&fh.fh_fsid);
	if (mp == nullptr)
		return ESTALE;
	if ((error = mp->mnt_op->vfs_fhtovp(mp, &fh.fh_fid, &vp)) != 0)
		return error;
	error = dostatvfs(vp->v_mount, &sb, p, uap->flags, 1);
	vput(vp);
	if (error != 0)
		return error;
	return copyout_statvfs(&sb, uaddr_ptr(uap->buf));
}

// Writes one record per visible mount and returns their number. A null buffer only counts; with a
// buffer the result is held to the records that fit.
int
sys_getvfsstat(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys_getvfsstat_args *>(v);
	struct proc *p = l->l_proc;
	struct statvfs sb;
	struct mount *mp, *nmp;
	// Whole records only: room for two and a half gives 2.
	uint32_t maxcount = uap->bufsize / STATVFS_RECORD, count = 0;
	auto *sfsp = static_cast<uint8_t *>(uaddr_ptr(uap->buf));
	bool done_root = false;
	int error = 0;

	for (mp = tailq_first(&mountlist); mp != nullptr; mp = nmp) {
		if (vfs_busy(mp, LK_OPT_NOWAIT, nullptr) != 0) {
			nmp = tailq_next(mp, &mount::mnt_list);
			continue;
		}
		if (sfsp != nullptr && count < maxcount) {
			error = dostatvfs(mp, &sb, p, uap->flags, 0);
			// A mount the process may not see is passed over and not counted.
			if (error != 0) {
				nmp = tailq_next(mp, &mount::mnt_list);
				vfs_unbusy(mp);
				continue;
			}
			if ((error = copyout_statvfs(&sb, sfsp)) != 0) {
				vfs_unbusy(mp);
				return error;
			}
			sfsp += STATVFS_RECORD;
			done_root |= strcmp(sb.f_mntonname, "/") == 0;
		}
		count++;
		nmp = tailq_next(mp, &mount::mnt_list);
		vfs_unbusy(mp);
	}
	// Needed when the process root lies inside a file system mounted higher up, so that no mount
	// came out as "/".
	if (!done_root && p->p_cwdi->cwdi_rootdir != nullptr) {
		// The process root's own file system, shown as "/".
		mp = p->p_cwdi->cwdi_rootdir->v_mount;
		if ((error = dostatvfs(mp, &sb, p, uap->flags, 1)) != 0)
			return error;
		if (sfsp != nullptr && count < maxcount &&
		    (error = copyout_statvfs(&sb, sfsp)) != 0)
			return error;
		count++;
	}
	*retval = static_cast<register_t>(sfsp != nullptr && count > maxcount ? maxcount : count);
	return error;
}

/* ---- shutdown ---- */

void
vfs_shutdown(void)
{
	// The order matters: other processes stop first so they make no new dirty data, then the sync
	// starts and its buffers are waited for, and only then are file systems unmounted.
	struct lwp *l = curlwp;
	printf("syncing disks... ");
	suspendsched();
	(void)spl0();
	doing_shutdown = 1;
	(void)sys_sync(l, nullptr, nullptr);
	// With buffers still unwritten, nothing is unmounted.
	if (buf_syncwait() != 0) {
		printf("giving up\n");
		return;
	}
	printf("done\n");
	// After a panic the data is still synced, but the mount structures are left alone.
	if (panicstr == nullptr)
		vfs_unmountall(l != nullptr ? l->l_proc : &proc0);
}

void
vfs_unmountall(struct proc *p)
{
	struct mount *mp, *nmp;
	bool allerror = false;

	printf("unmounting file systems...");
	for (mp = tailq_last(&mountlist, &mount::mnt_list); mp != nullptr; mp = nmp) {
		// Read first, because a successful dounmount frees mp.
		nmp = tailq_prev(&mountlist, mp, &mount::mnt_list);
		(void)lockmgr(&syncer_lock, LK_REQ_EXCLUSIVE, nullptr);
		if (vfs_busy(mp, 0, nullptr) != 0) {
			(void)lockmgr(&syncer_lock, LK_REQ_RELEASE, nullptr);
			continue;
		}
		char name[_VFS_MNAMELEN];
		strlcpy(name, mp->mnt_stat.f_mntonname, sizeof name);
		// Forced, so open files do not keep a file system mounted. A failure is noted and the walk
		// goes on.
		int error = dounmount(mp, MNT_FORCE, p);
		if (error != 0) {
			printf("unmount of %s failed with error %d\n", name, error);
			allerror = true;
		}
	}
	printf(" done\n");
	if (allerror)
		printf("WARNING: some file systems would not unmount\n");
}

KERNEL_END

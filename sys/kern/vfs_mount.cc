// File-system types and mounts: the type registry, the mount list and busy marks, file-
// system ids, the write-suspension gate, the root mount, the statistics copy, the UNIX
// permission check and the debugger print of a mount.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "kern/filio.h"
#include "kern/filedesc.h"

// Keeps the registered file-system types in vfs_list, searches the mounts in mountlist, and
// controls who may use or write to a mount. vfs_busy holds mnt_lock shared and waits out an
// unmount in progress. vn_begin_write counts writers at an upper and a lower level, and
// vfs_write_suspend stops and drains the upper level, syncs, then does the same to the lower. Each
// successful vfs_busy needs a vfs_unbusy, and each counted vn_begin_write needs a
// vn_finished_write at the same level. Root mounting tries the registered types in list order, so
// the order of attachment matters.
KERNEL_BEGIN

MALLOC_DEFINE(M_MOUNT, "mount", "vfs mount struct");

// The tail pointer starts at the head's own first field, which is what an empty tail queue looks
// like, so the list works without a call to initialise it.
TailQHead<mount> mountlist = {nullptr, &mountlist.tqh_first};
ListHead<vfsops> vfs_list;
int dovfsusermount;

// The index is the type number, so entries must keep their places; a null slot is a number without
// a name.
const char *const mountcompatnames[VFS_MAXTYPENUM] = {
	nullptr, "ffs", "nfs", "mfs", "msdos", "cd9660", "fdesc", "kernfs", nullptr, "afs",
};

// Format for bitmask_snprintf: the first byte is the output base, here 16, and each name follows
// its bit number, written in octal and counted from 1. So \10EXRDONLY names bit 8, mask 0x80.
const char mount_flagbits[] =
    "\20\1RDONLY\2SYNCHRONOUS\3NOEXEC\4NOSUID\5NODEV\6UNION\7ASYNC\10EXRDONLY"
    "\11EXPORTED\12DEFEXPORTED\13EXPORTANON\14EXKERB\15LOCAL\16QUOTA\17ROOTFS"
    "\20NOCOREDUMP\21UPDATE\22DELEXPORT\23RELOAD\24FORCE\25IGNORE\26UNUSED4\27GETARGS"
    "\30UNUSED3\31UNUSED5\32UNUSED6\33NOATIME\34EXNORESPORT\35EXPUBLIC\36SYMPERM"
    "\37NODEVMTIME\40SOFTDEP";
const char mount_iflagbits[] =
    "\20\1GONE\2UNMOUNT\3WANTRDWR\4SUSPEND\5SUSPENDLOW\6SUSPENDED\7DTYPE";

namespace {

// Without a current LWP there is no process either; callers here must cope with null.
struct proc *
curproc_or_null()
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

/* The id of file systems mounted in this boot, for unique file-system ids. */
uint16_t xxxfs_mntid;

} // namespace

/* Types. */

struct vfsops *
vfs_getopsbyname(const char *name)
{
	for (struct vfsops *v = list_first(&vfs_list); v != nullptr;
	    v = list_next(v, &vfsops::vfs_list))
		if (strcmp(v->vfs_name, name) == 0)
			return v;
	return nullptr;
}

// Fails with EEXIST if the name is taken. The operation vectors are built before vfs_init runs,
// and the type joins the list last, so a search cannot find it half set up. Insertion at the head
// puts the newest type first, the order in which root mounting tries them.
int
vfs_attach(struct vfsops *vfs)
{
	/* The name check comes first, so a second attach leaves the vectors alone. */
	if (vfs_getopsbyname(vfs->vfs_name) != nullptr)
		return EEXIST;
	if (vfs->vfs_opv_descs != nullptr)
		vfs_opv_init(vfs->vfs_opv_descs);
	if (vfs->vfs_init != nullptr)
		(*vfs->vfs_init)();
	vfs->vfs_refcount = 0;
	list_insert_head(&vfs_list, vfs, &vfsops::vfs_list);
	return 0;
}

// Refuses with EBUSY while vfs_refcount is not zero. The type leaves the list before vfs_done runs
// and its vectors are freed, so no new search can reach it during teardown.
int
vfs_detach(struct vfsops *vfs)
{
	if (vfs->vfs_refcount != 0)
		return EBUSY;
	struct vfsops *v;
	// Looks for the very same structure, not an equal name: unlinking an entry that was never
	// linked would damage the list.
	for (v = list_first(&vfs_list); v != nullptr; v = list_next(v, &vfsops::vfs_list))
		if (v == vfs)
			break;
	if (v == nullptr)
		return ESRCH;
	list_remove(vfs, &vfsops::vfs_list);
	if (vfs->vfs_done != nullptr)
		(*vfs->vfs_done)();
	if (vfs->vfs_opv_descs != nullptr)
		vfs_opv_free(vfs->vfs_opv_descs);
	return 0;
}

void
vfs_reinit(void)
{
	for (struct vfsops *v = list_first(&vfs_list); v != nullptr;
	    v = list_next(v, &vfsops::vfs_list))
		if (v->vfs_reinit != nullptr)
			(*v->vfs_reinit)();
}

/* What root selection asks of the types: names and root-mount routines. */
bool
vfs_rootmount_lookup(const char *fsname, mountroot_t *fn)
{
	// A type without a root-mount routine is passed over even when its name matches, and *fn is
	// written only on a hit.
	for (struct vfsops *v = list_first(&vfs_list); v != nullptr;
	    v = list_next(v, &vfsops::vfs_list))
		if (v->vfs_mountroot != nullptr && strcmp(v->vfs_name, fsname) == 0) {
			*fn = v->vfs_mountroot;
			return true;
		}
	return false;
}

// The reverse of vfs_rootmount_lookup. A null fn gives null; without that test it would match the
// first type that has no routine.
const char *
vfs_rootmount_name(mountroot_t fn)
{
	for (struct vfsops *v = list_first(&vfs_list); v != nullptr;
	    v = list_next(v, &vfsops::vfs_list))
		if (fn != nullptr && v->vfs_mountroot == fn)
			return v->vfs_name;
	return nullptr;
}

// The next type is read after the callback returns, so the callback must not detach the type it
// was given.
void
vfs_rootmount_foreach(void (*fn)(const char *fsname))
{
	for (struct vfsops *v = list_first(&vfs_list); v != nullptr;
	    v = list_next(v, &vfsops::vfs_list))
		if (v->vfs_mountroot != nullptr)
			(*fn)(v->vfs_name);
}

/* Busy marks. */

int
vfs_busy(struct mount *mp, int flags, struct simplelock *interlkp)
{
	// Waits while an unmount is under way and tests again after each wake-up, since an unmount
	// that fails leaves the mount usable. LK_OPT_NOWAIT gives ENOENT at once, and
	// LK_OPT_RECURSEFAIL gives EDEADLK to the unmounting process, which would otherwise wait for
	// itself.
	while (mp->mnt_iflag & IMNT_UNMOUNT) {
		if (flags & LK_OPT_NOWAIT)
			return ENOENT;
		if ((flags & LK_OPT_RECURSEFAIL) && mp->mnt_unmounter != nullptr &&
		    mp->mnt_unmounter == curproc_or_null())
			return EDEADLK;
		/* The unmounter waits for mnt_wcnt to drain before it frees the mount. */
		mp->mnt_wcnt++;
		(void)ltsleep(mp, PVFS, "vfs_busy", 0,
		    reinterpret_cast<volatile struct simplelock *>(interlkp));
		// The last sleeper to leave wakes whoever waits on mnt_wcnt for the count to reach zero.
		mp->mnt_wcnt--;
		if (mp->mnt_wcnt == 0)
			wakeup(&mp->mnt_wcnt);
		if (mp->mnt_iflag & IMNT_GONE)
			return ENOENT;
	}
	// A shared lock lets many users keep the mount busy together. With an interlock given, lockmgr
	// releases it once the lock's own state is protected.
	unsigned lkflags = LK_REQ_SHARED;
	if (interlkp != nullptr)
		lkflags |= LK_OPT_INTERLOCK;
	if (lockmgr(&mp->mnt_lock, lkflags, interlkp))
		panic("vfs_busy: unexpected lock failure");
	return 0;
}

void
vfs_unbusy(struct mount *mp)
{
	(void)lockmgr(&mp->mnt_lock, LK_REQ_RELEASE, nullptr);
}

// Builds a read-only mount for the root file system and returns it already busy, so the caller
// must call vfs_unbusy later. It is not put on mountlist here. An unknown type gives ENODEV and
// leaves *mpp alone.
int
vfs_rootmountalloc(const char *fstypename, const char *devname, struct mount **mpp)
{
	struct vfsops *vfsp;
	for (vfsp = list_first(&vfs_list); vfsp != nullptr;
	    vfsp = list_next(vfsp, &vfsops::vfs_list))
		if (strncmp(vfsp->vfs_name, fstypename, 16) == 0)
			break;
	if (vfsp == nullptr)
		return ENODEV;

	auto *mp = static_cast<struct mount *>(
	    malloc(sizeof(struct mount), M_MOUNT, M_WAITOK | M_ZEROED));
	// The lock must be initialised before vfs_busy takes it. The zeroed mnt_iflag has no
	// IMNT_UNMOUNT bit, so that call neither sleeps nor fails, and its result can be ignored.
	lockinit(&mp->mnt_lock, PVFS, "vfslock", 0, 0);
	(void)vfs_busy(mp, LK_OPT_NOWAIT, nullptr);
	list_init(&mp->mnt_vnodelist);
	mp->mnt_op = vfsp;
	mp->mnt_flag = MNT_RDONLY;
	mp->mnt_vnodecovered = nullptr;
	// The write gate keeps its counts on mnt_leaf; pointing it at the mount itself makes this
	// mount hold its own.
	mp->mnt_leaf = mp;
	// From here on vfs_detach answers EBUSY for this type.
	vfsp->vfs_refcount++;
	strncpy(mp->mnt_stat.f_fstypename, vfsp->vfs_name, 16);
	mp->mnt_stat.f_mntonname[0] = '/';
	(void)copystr(devname, mp->mnt_stat.f_mntfromname, 89, nullptr);
	// A device name that does not fit in 89 bytes is cut by copystr without a NUL, so the last
	// byte is set by hand.
	mp->mnt_stat.f_mntfromname[88] = '\0';
	*mpp = mp;
	return 0;
}

/* File-system ids. */

struct mount *
vfs_getvfs(const fsid_t *fsid)
{
	// Both words of the id must match; mounts of the same type may share the second one.
	for (struct mount *mp = tailq_first(&mountlist); mp != nullptr;
	    mp = tailq_next(mp, &mount::mnt_list))
		if (mp->mnt_stat.f_fsidx.__fsid_val[0] == fsid->__fsid_val[0] &&
		    mp->mnt_stat.f_fsidx.__fsid_val[1] == fsid->__fsid_val[1])
			return mp;
	return nullptr;
}

// Folds a type name into a number by shifting left two bits and XORing in each character. "ffs"
// goes 0x66, 0x1fe, 0x78b. Different names can give the same number.
long
makefstype(const char *type)
{
	long rv = 0;
	for (; *type != '\0'; type++)
		rv = (long)(((unsigned long)rv << 2) ^ (unsigned long)(long)(signed char)*type);
	return rv;
}

void
vfs_getnewfsid(struct mount *mp)
{
	/* 1. */
	long t = makefstype(mp->mnt_op->vfs_name);
	// A provisional id; the first word is replaced at the end, while the second, the type number,
	// stays.
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)(((unsigned long)t << 8) & 0xfff00);
	mp->mnt_stat.f_fsidx.__fsid_val[1] = (int32_t)t;
	mp->mnt_stat.f_fsid = (uint32_t)mp->mnt_stat.f_fsidx.__fsid_val[0];

	/* 2. */
	if (xxxfs_mntid == 0)
		++xxxfs_mntid;
	fsid_t tfsid;
	// The first word combines the low byte of the type number as major with the mount counter as
	// minor. For "ffs", 0x78b gives major 0x8b.
	tfsid.__fsid_val[0] = (int32_t)makedev((uint32_t)t & 0xff, xxxfs_mntid);
	tfsid.__fsid_val[1] = (int32_t)t;

	/* 3. */
	if (!tailq_empty(&mountlist)) {
		// The id and the counter advance together until no listed mount has the id. The counter is
		// not advanced after a success, so a second "ffs" mount first meets the id of the first,
		// if that one is listed, and then takes the next.
		while (vfs_getvfs(&tfsid) != nullptr) {
			tfsid.__fsid_val[0]++;
			xxxfs_mntid++;
		}
	}

	/* 4. */
	mp->mnt_stat.f_fsidx.__fsid_val[0] = tfsid.__fsid_val[0];
	mp->mnt_stat.f_fsid = (uint32_t)tfsid.__fsid_val[0];
}

/* The write-suspension gate. */

int
vn_begin_write(struct vnode *vp, struct mount **mpp, int flags)
{
	/* 1. */
	if (vp != nullptr)
		*mpp = vp->v_mount;
	// The caller gets the mount back through *mpp to pass to vn_finished_write. A null mount has
	// no gate: both calls then do nothing.
	struct mount *mp = *mpp;
	if (mp == nullptr)
		return 0;

	/* 2, 3. */
	mp = mp->mnt_leaf;
	// Each level waits on its own flag. During the sync in vfs_write_suspend only IMNT_SUSPEND is
	// set, so lower sections may still begin while upper ones wait.
	int mask = (flags & WG_LOWER) ? IMNT_SUSPENDLOW : IMNT_SUSPEND;
	// Sleeps on mnt_flag, which vfs_write_resume wakes, and tests again because another suspension
	// may have started by then. With WG_CATCH a signal ends the wait with an error, and nothing
	// has been counted.
	while (mp->mnt_iflag & mask) {
		if ((flags & WG_WAIT) == 0)
			return EWOULDBLOCK;
		int error = tsleep(&mp->mnt_flag, (PUSER - 1) | ((flags & WG_CATCH) ? PCATCH : 0),
		    "suspfs", 0);
		if (error)
			return error;
	}

	/* 4. */
	if (flags & WG_SLEEPONLY)
		return 0;
	// Only this point counts the section. A WG_SLEEPONLY caller has returned already and must not
	// call vn_finished_write.
	if (flags & WG_LOWER)
		mp->mnt_writeopcountlower++;
	else
		mp->mnt_writeopcountupper++;
	return 0;
}

// Ends a section counted by vn_begin_write; WG_LOWER must be given as it was there, or the wrong
// counter drops. When the last section of a level ends during a suspension, the suspender sleeping
// on that counter is woken.
void
vn_finished_write(struct mount *mp, int flags)
{
	if (mp == nullptr)
		return;
	mp = mp->mnt_leaf;
	if (flags & WG_LOWER) {
		if (--mp->mnt_writeopcountlower < 0)
			printf("vn_finished_write: neg cnt lower=%d\n", mp->mnt_writeopcountlower);
		if ((mp->mnt_iflag & IMNT_SUSPENDLOW) && mp->mnt_writeopcountlower <= 0)
			wakeup(&mp->mnt_writeopcountlower);
	} else {
		if (--mp->mnt_writeopcountupper < 0)
			printf("vn_finished_write: neg cnt upper=%d\n", mp->mnt_writeopcountupper);
		if ((mp->mnt_iflag & IMNT_SUSPEND) && mp->mnt_writeopcountupper <= 0)
			wakeup(&mp->mnt_writeopcountupper);
	}
}

// Closes the write gate in two stages with a sync between them, and returns 0 with the mount
// suspended until vfs_write_resume. If another suspension is active it waits up to slptimeo, or
// returns EWOULDBLOCK at once when slptimeo is negative.
int
vfs_write_suspend(struct mount *mp, int slpflag, int slptimeo)
{
	struct proc *p = curproc_or_null();

	/* 1. One suspension at a time. */
	while (mp->mnt_iflag & IMNT_SUSPEND) {
		if (slptimeo < 0)
			return EWOULDBLOCK;
		int error = tsleep(&mp->mnt_flag, slpflag, "suspwt1", slptimeo);
		if (error)
			return error;
	}

	/* 2. Upper sections drain. */
	mp->mnt_iflag |= IMNT_SUSPEND;
	if (mp->mnt_writeopcountupper > 0)
		(void)ltsleep(&mp->mnt_writeopcountupper, PUSER - 1, "suspwt", 0,
		    reinterpret_cast<volatile struct simplelock *>(&mp->mnt_slock));

	/* 3. */
	struct ucred *cred = p != nullptr ? p->p_cred->pc_ucred : NOCRED;
	// Lower sections are still admitted here, because IMNT_SUSPENDLOW is set only afterwards. On
	// failure the gate is opened again before the error is returned.
	int error = (*mp->mnt_op->vfs_sync)(mp, MNT_WAIT, cred, p);
	if (error) {
		vfs_write_resume(mp);
		return error;
	}

	/* 4. Lower sections drain. */
	mp->mnt_iflag |= IMNT_SUSPENDLOW;
	if (mp->mnt_writeopcountlower > 0)
		(void)ltsleep(&mp->mnt_writeopcountlower, PUSER - 1, "suspwt", 0,
		    reinterpret_cast<volatile struct simplelock *>(&mp->mnt_slock));

	/* 5. */
	mp->mnt_iflag |= IMNT_SUSPENDED;
	return 0;
}

// Does nothing on a mount that is not suspended. Writers held at the gate and a second suspender
// sleep on the same channel, mnt_flag, so one wakeup reaches both and each tests its flag again.
void
vfs_write_resume(struct mount *mp)
{
	if ((mp->mnt_iflag & IMNT_SUSPEND) == 0)
		return;
	mp->mnt_iflag &= ~(IMNT_SUSPEND | IMNT_SUSPENDLOW | IMNT_SUSPENDED);
	wakeup(&mp->mnt_flag);
}

/* The root mount. */

namespace {

/* Step 5: the board's routine, or every type that can mount a root, newest first. */
int
mountroot_try_types()
{
	// When a routine is set, its result is final: the registered types are not tried after it
	// fails.
	if (mountroot != nullptr)
		return (*mountroot)();
	int error = ENODEV;
	for (struct vfsops *v = list_first(&vfs_list); v != nullptr;
	    v = list_next(v, &vfsops::vfs_list)) {
		if (v->vfs_mountroot == nullptr)
			continue;
		// A type's failure only moves the search on; if none succeeds, the caller sees EFTYPE
		// instead of the last error.
		error = (*v->vfs_mountroot)();
		if (error == 0) {
			printf("root file system type: %s\n", v->vfs_name);
			return 0;
		}
	}
	printf("no file system for %s", root_device->dv_xname);
	if (root_device->dv_class == DV_DISK)
		printf(" (dev 0x%x)", rootdev);
	printf("\n");
	return EFTYPE;
}

} // namespace

// Checks that root_device and rootdev agree, opens a disk root for reading, then lets the types
// try. After a successful disk mount rootvp stays open and referenced; if no type accepts it, it
// is closed and released here.
int
vfs_mountroot(void)
{
	struct proc *p = curproc_or_null();

	/* 1-4. */
	if (root_device == nullptr)
		panic("vfs_mountroot: root device unknown");
	switch (root_device->dv_class) {
	case DV_DISK:
		if (rootdev == NODEV)
			panic("vfs_mountroot: rootdev not set for DV_DISK");
		if (bdevvp(rootdev, &rootvp))
			panic("vfs_mountroot: can't get vnode for rootdev");
		if (int error = VOP_OPEN(rootvp, FREAD, FSCRED, p); error != 0) {
			printf("vfs_mountroot: can't open root device\n");
			return error;
		}
		break;
	case DV_IFNET:
		// A network root has no block device, so a rootdev that is set contradicts the device
		// class.
		if (rootdev != NODEV)
			panic("vfs_mountroot: rootdev set for DV_IFNET (0x%08x -> %d,%d)", rootdev,
			    major(rootdev), minor(rootdev));
		break;
	default:
		printf("%s: inappropriate for root file system\n", root_device->dv_xname);
		return ENODEV;
	}

	/* 5. */
	int error = mountroot_try_types();

	/* 6. */
	if (error && root_device->dv_class == DV_DISK) {
		(void)VOP_CLOSE(rootvp, FREAD, FSCRED, p);
		vrele(rootvp);
	}
	return error;
}

/* The statistics copy. */

void
copy_statvfs_info(struct statvfs *sbp, const struct mount *mp)
{
	const struct statvfs *mbp = &mp->mnt_stat;
	// The caller may pass the mount's own mnt_stat, which needs no copying. Block and file counts
	// are not among the fields copied below, so sbp keeps whatever it held for them.
	if (sbp == mbp)
		return;
	sbp->f_flag = mbp->f_flag;
	sbp->f_syncreads = mbp->f_syncreads;
	sbp->f_syncwrites = mbp->f_syncwrites;
	sbp->f_asyncreads = mbp->f_asyncreads;
	sbp->f_asyncwrites = mbp->f_asyncwrites;
	sbp->f_fsidx = mbp->f_fsidx;
	sbp->f_fsid = mbp->f_fsid;
	sbp->f_namemax = mbp->f_namemax;
	sbp->f_owner = mbp->f_owner;
	for (int i = 0; i < 4; i++)
		sbp->f_spare[i] = mbp->f_spare[i];
	memcpy(sbp->f_fstypename, mbp->f_fstypename, sizeof(sbp->f_fstypename));
	memcpy(sbp->f_mntonname, mbp->f_mntonname, sizeof(sbp->f_mntonname));
	memcpy(sbp->f_mntfromname, mbp->f_mntfromname, sizeof(sbp->f_mntfromname));
}

// Fills the type name and the two mount names in mnt_stat. A ukon or ukfrom of 1 means the string
// is in kernel space; other values mean user space. A null onp or fromp leaves that name
// unchanged.
int
set_statvfs_info(const char *onp, int ukon, const char *fromp, int ukfrom,
    struct mount *mp, struct proc *p)
{
	struct statvfs *sfs = &mp->mnt_stat;
	size_t size;
	int error;

	memset(sfs->f_fstypename, 0, sizeof(sfs->f_fstypename));
	strncpy(sfs->f_fstypename, mp->mnt_op->vfs_name, sizeof(sfs->f_fstypename) - 1);

	if (onp != nullptr) {
		auto fun = [ukon](const char *src, char *dst, size_t len, size_t *done) {
			return ukon == 1 ? copystr(src, dst, len, done) : copyinstr(src, dst, len, done);
		};
		struct vnode *rdir =
		    (p != nullptr && p->p_cwdi != nullptr) ? p->p_cwdi->cwdi_rootdir : nullptr;
		// For a process with its own root directory, the mount point is stored with that
		// directory's path in front, so the name holds from the system root.
		if (rdir != nullptr) {
			auto *path = static_cast<char *>(malloc(MAXPATHLEN, M_TEMP, M_WAITOK | M_MAYFAIL));
			if (path == nullptr)
				return ENOMEM;
			// getcwd_common builds the path backwards from the end of the buffer, so bp starts at
			// the closing NUL and finishes at the first character.
			char *bp = path + MAXPATHLEN;
			*--bp = '\0';
			error = getcwd_common(rdir, rootvnode, &bp, path, MAXPATHLEN / 2, 0, p);
			if (error) {
				free(path, M_TEMP);
				return error;
			}
			size_t len = strlen(bp);
			if (len > sizeof(sfs->f_mntonname) - 1)
				len = sizeof(sfs->f_mntonname) - 1;
			strncpy(sfs->f_mntonname, bp, len);
			free(path, M_TEMP);
			if (len < sizeof(sfs->f_mntonname) - 1) {
				error = fun(onp, &sfs->f_mntonname[len],
				    sizeof(sfs->f_mntonname) - len - 1, &size);
				if (error)
					return error;
				// size counts the NUL. With the prefix "/jail" and the name "/mnt", len is 5 and
				// size 5, giving 10, and the memset below clears from byte 10 on.
				size += len;
			} else {
				// The prefix alone fills the field; the memset below then writes the final NUL.
				size = len;
			}
		} else {
			error = fun(onp, sfs->f_mntonname, sizeof(sfs->f_mntonname) - 1, &size);
			if (error)
				return error;
		}
		memset(sfs->f_mntonname + size, 0, sizeof(sfs->f_mntonname) - size);
	}

	if (fromp != nullptr) {
		auto fun = [ukfrom](const char *src, char *dst, size_t len, size_t *done) {
			return ukfrom == 1 ? copystr(src, dst, len, done)
					   : copyinstr(src, dst, len, done);
		};
		error = fun(fromp, sfs->f_mntfromname, sizeof(sfs->f_mntfromname) - 1, &size);
		if (error)
			return error;
		memset(sfs->f_mntfromname + size, 0, sizeof(sfs->f_mntfromname) - size);
	}
	return 0;
}

/* Access. */

int
vaccess(enum vtype type, mode_t file_mode, uid_t uid, gid_t gid, mode_t acc_mode,
    struct ucred *cred)
{
	/* 1. The super-user may execute only what some execute bit allows. */
	if (cred->cr_uid == 0) {
		// Directories are exempt, so the super-user may search one with no execute bit set.
		if ((acc_mode & VEXEC) && type != VDIR && (file_mode & (0100 | 010 | 01)) == 0)
			return EACCES;
		return 0;
	}

	/* 2-4. Exactly one class is consulted. */
	mode_t mask = 0;
	// An owner is judged by the owner bits even when others have more: with mode 0077, a read by
	// the owner needs 0400 and fails. Every requested right must be present: a group member asking
	// to read and write under 0640 needs 060, has 040, and gets EACCES.
	if (cred->cr_uid == uid) {
		if (acc_mode & VEXEC)
			mask |= 0100;
		if (acc_mode & VREAD)
			mask |= 0400;
		if (acc_mode & VWRITE)
			mask |= 0200;
	} else if (cred->cr_gid == gid || groupmember(gid, cred)) {
		if (acc_mode & VEXEC)
			mask |= 010;
		if (acc_mode & VREAD)
			mask |= 040;
		if (acc_mode & VWRITE)
			mask |= 020;
	} else {
		if (acc_mode & VEXEC)
			mask |= 01;
		if (acc_mode & VREAD)
			mask |= 04;
		if (acc_mode & VWRITE)
			mask |= 02;
	}

	/* 5. */
	return (file_mode & mask) == mask ? 0 : EACCES;
}

// For file systems without extended-attribute control. It unlocks the vnode, which must arrive
// locked, before reporting the lack of support; its reference stays with the caller.
int
vfs_stdextattrctl(struct mount *, int, struct vnode *vp, int, const char *, struct proc *)
{
	if (vp != nullptr)
		VOP_UNLOCK(vp, 0);
	return EOPNOTSUPP;
}

int
extattr_check_cred(struct vnode *vp, int attrnamespace, struct ucred *cred, struct proc *p,
    int access)
{
	// NOCRED passes every namespace unchecked. Otherwise namespace 1 follows the file's own
	// permissions, 2 needs the super-user, and other values are refused.
	if (cred == NOCRED)
		return 0;
	switch (attrnamespace) {
	case 1:
		return VOP_ACCESS(vp, access, cred, p);
	case 2:
		return suser(cred, p != nullptr ? &p->p_acflag : nullptr);
	default:
		return EPERM;
	}
}

/* The debugger print. */

void
vfs_mount_print(struct mount *mp, int full, void (*pr)(const char *, ...))
{
	char sbuf[256];

	(*pr)("vnodecovered = %p syncer = %p data = %p\n", mp->mnt_vnodecovered,
	    mp->mnt_syncer, mp->mnt_data);
	(*pr)("fs_bshift %d dev_bshift = %d\n", mp->mnt_fs_bshift, mp->mnt_dev_bshift);
	// The cast to 32 bits first keeps a set top bit from being sign-extended into the upper half
	// of the 64-bit value.
	bitmask_snprintf((u_quad_t)(uint32_t)mp->mnt_flag, mount_flagbits, sbuf, sizeof(sbuf));
	(*pr)("flag = %s\n", sbuf);
	bitmask_snprintf((u_quad_t)(uint32_t)mp->mnt_iflag, mount_iflagbits, sbuf, sizeof(sbuf));
	(*pr)("iflag = %s\n", sbuf);

	struct lock *lk = &mp->mnt_lock;
	if (lk->lk_sharecount)
		(*pr)(" lock type %s: SHARED (count %d)", lk->lk_wmesg, lk->lk_sharecount);
	else if (lk->lk_flags & LK_ST_HAVEEXCL) {
		(*pr)(" lock type %s: EXCL (count %d) by ", lk->lk_wmesg, lk->lk_exclusivecount);
		// A spin lock is held by a processor, other locks by a process and LWP, so the holder is
		// printed differently.
		if (lk->lk_flags & LK_SPIN)
			(*pr)("processor %lu", (unsigned long)lk->lk_lockholder);
		else
			(*pr)("pid %d.%d", lk->lk_lockholder, lk->lk_locklwp);
	} else
		(*pr)(" not locked");
	if ((lk->lk_flags & LK_SPIN) == 0 && lk->lk_waitcount > 0)
		(*pr)(" with %d pending", lk->lk_waitcount);
	(*pr)("\n");

	if (mp->mnt_unmounter != nullptr)
		(*pr)("unmounter pid = %d ", mp->mnt_unmounter->p_pid);
	(*pr)("wcnt = %d, writeopcountupper = %d, writeopcountlower = %d\n", mp->mnt_wcnt,
	    mp->mnt_writeopcountupper, mp->mnt_writeopcountlower);

	// These are the numbers cached in the mount; the file system is not asked for fresh ones.
	const struct statvfs *s = &mp->mnt_stat;
	(*pr)("statvfs cache:\n");
	(*pr)("\tbsize = %lu\n", (unsigned long)s->f_bsize);
	(*pr)("\tfrsize = %lu\n", (unsigned long)s->f_frsize);
	(*pr)("\tiosize = %lu\n", (unsigned long)s->f_iosize);
	(*pr)("\tblocks = %llu\n", (unsigned long long)s->f_blocks);
	(*pr)("\tbfree = %llu\n", (unsigned long long)s->f_bfree);
	(*pr)("\tbavail = %llu\n", (unsigned long long)s->f_bavail);
	(*pr)("\tbresvd = %llu\n", (unsigned long long)s->f_bresvd);
	(*pr)("\tfiles = %llu\n", (unsigned long long)s->f_files);
	(*pr)("\tffree = %llu\n", (unsigned long long)s->f_ffree);
	(*pr)("\tfavail = %llu\n", (unsigned long long)s->f_favail);
	(*pr)("\tfresvd = %llu\n", (unsigned long long)s->f_fresvd);
	(*pr)("\tf_fsidx = { 0x%x, 0x%x }\n", s->f_fsidx.__fsid_val[0], s->f_fsidx.__fsid_val[1]);
	(*pr)("\tf_owner = %d\n", s->f_owner);
	(*pr)("\tnamemax = %lu\n", (unsigned long)s->f_namemax);
	bitmask_snprintf((u_quad_t)s->f_flag, mount_flagbits, sbuf, sizeof(sbuf));
	(*pr)("\tflag = %s\n", sbuf);
	(*pr)("\tsyncwrites = %llu\n", (unsigned long long)s->f_syncwrites);
	(*pr)("\tasyncwrites = %llu\n", (unsigned long long)s->f_asyncwrites);
	(*pr)("\tsyncreads = %llu\n", (unsigned long long)s->f_syncreads);
	(*pr)("\tasyncreads = %llu\n", (unsigned long long)s->f_asyncreads);
	(*pr)("\tfstypename = %s\n", s->f_fstypename);
	(*pr)("\tmntonname = %s\n", s->f_mntonname);
	(*pr)("\tmntfromname = %s\n", s->f_mntfromname);

	(*pr)("locked vnodes =");
	int cnt = 0;
	for (struct vnode *vp = list_first(&mp->mnt_vnodelist); vp != nullptr;
	    vp = list_next(vp, &vnode::v_mntvnodes)) {
		// Six pointers go on a line: a new line starts when the count is 1, 7, 13 and so on.
		if (VOP_ISLOCKED(vp)) {
			(*pr)((++cnt % 6) == 1 ? "\n\t%p" : " %p", vp);
		}
	}
	(*pr)("\n");
	if (full) {
		(*pr)("all vnodes =");
		// The count restarts so that the second list begins on a line of its own.
		cnt = 0;
		for (struct vnode *vp = list_first(&mp->mnt_vnodelist); vp != nullptr;
		    vp = list_next(vp, &vnode::v_mntvnodes))
			(*pr)((++cnt % 6) == 1 ? "\n\t%p" : " %p", vp);
		(*pr)("\n");
	}
}

KERNEL_END

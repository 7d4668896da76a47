// The operations that add, remove or move names: new inodes (create, mknod, symlink),
// remove, link, whiteouts, rename, mkdir and rmdir.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/kernel.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_vnode.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufsmount.h"

KERNEL_BEGIN

/* Entry records for new names: the largest entry, 264 bytes. */
POOL_INIT(ufs_direct_pool, sizeof(struct direct), 0, 0, 0, "ufsdirpl", &pool_allocator_nointr);

namespace {

constexpr uint32_t FLAG_IMMUTABLE = UF_IMMUTABLE | SF_IMMUTABLE;
constexpr uint32_t FLAG_APPEND = UF_APPEND | SF_APPEND;
constexpr uint32_t FLAG_NOCHANGE = FLAG_IMMUTABLE | FLAG_APPEND;
constexpr int16_t LINK_LIMIT = 32767;
constexpr uint32_t MODIFIER_MASK = 0xfc;
constexpr uint16_t MODE_ISGID = 0x400;
constexpr uint8_t DT_DIR = 4;

/* Hints for the watchers of a vnode. */
constexpr long HINT_DELETE = 0x1, HINT_WRITE = 0x2, HINT_LINK = 0x10, HINT_RENAME = 0x20;

bool
softdep_on(const struct vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_SOFTDEP) != 0;
}

void
note(struct vnode *vp, long hint)
{
	if (vp->v_klist != nullptr)
		knote(vp->v_klist, hint);
}

enum vtype
mode_vtype(uint16_t mode)
{
	switch (mode & IFMT) {
	case IFREG: return VREG;
	case IFDIR: return VDIR;
	case IFBLK: return VBLK;
	case IFCHR: return VCHR;
	case IFLNK: return VLNK;
	case IFSOCK: return VSOCK;
	case IFIFO: return VFIFO;
	case IFMT: return VBAD;
	default: return VNON;
	}
}

uint16_t
vtype_mode(enum vtype t)
{
	switch (t) {
	case VREG: return IFREG;
	case VDIR: return IFDIR;
	case VBLK: return IFBLK;
	case VCHR: return IFCHR;
	case VLNK: return IFLNK;
	case VSOCK: return IFSOCK;
	case VFIFO: return IFIFO;
	case VBAD: return IFMT;
	default: return 0;
	}
}

/* Moves the effective count and the on-disk count (both copies) together. */
void
links_add(struct inode *ip, int d, bool ondisk = true)
{
	ip->i_effective_links += d;
	if (ondisk)
		ino_set_links(ip, (int16_t)(ip->i_links + d));
	ip->i_state |= INODE_CHANGE_PENDING;
	if (softdep_on(ITOV(ip)))
		softdep_change_linkcnt(ip);
}

void
set_owner(struct inode *ip, uint32_t uid, uint32_t gid)
{
	ip->i_owner = uid;
	ip->i_group = gid;
	if (ino_ufs1(ip)) {
		ip->i_ondisk->d1.dn_owner = uid;
		ip->i_ondisk->d1.dn_group = gid;
	} else {
		ip->i_ondisk->d2.dn_owner = uid;
		ip->i_ondisk->d2.dn_group = gid;
	}
}

void
set_flags(struct inode *ip, uint32_t flags)
{
	ip->i_file_flags = flags;
	if (ino_ufs1(ip))
		ip->i_ondisk->d1.dn_flags = flags;
	else
		ip->i_ondisk->d2.dn_flags = flags;
}

int
update(struct vnode *vp, int flags)
{
	return VOP_UPDATE(vp, nullptr, nullptr, flags);
}

/* The new parent's link for a moved directory's "..", copied before any name needs it. */
int
raise_parent(struct vnode *tdvp)
{
	struct inode *dp = VTOI(tdvp);
	if (dp->i_links >= LINK_LIMIT)
		return EMLINK;
	links_add(dp, 1);
	int error = update(tdvp, UPDATE_DIROP);
	if (error)
		links_add(dp, -1);
	return error;
}

/* That link taken back when the move fails after it. */
void
unraise_parent(struct vnode *tdvp)
{
	links_add(VTOI(tdvp), -1);
	(void)update(tdvp, UPDATE_WAIT | UPDATE_DIROP);
}

/* The path buffer the lookup kept for this operation. */
void
free_pnbuf(struct name_component *cnp)
{
	if (cnp->flags & HAS_BUFFER) {
		cnp->flags &= ~HAS_BUFFER;
		pool_cache_put(&pnbuf_cache, cnp->path_buf);
	}
}

/* The abort operation frees the buffer unless the start is saved; the flag follows it. */
void
abort_component(struct vnode *dvp, struct name_component *cnp)
{
	VOP_ABORTOP(dvp, cnp);
	if ((cnp->flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER)
		cnp->flags &= ~HAS_BUFFER;
}

/* Builds the entry for ip under the component's name and inserts it in dvp. */
int
enter_name(struct vnode *dvp, struct inode *ip, struct vnode *tvp, struct name_component *cnp,
    struct buf *newdirbp)
{
	auto *newdir = static_cast<struct direct *>(pool_get(&ufs_direct_pool, PR_MAYSLEEP));
	ufs_makedirentry(ip, cnp, newdir);
	int error = ufs_direnter(dvp, tvp, newdir, cnp, newdirbp);
	pool_put(&ufs_direct_pool, newdir);
	return error;
}

/*
 * The component is turned into a removal lookup of its own name again. It keeps no saved
 * start any more, so the start reference the lookup took is dropped here: dvp arrives
 * with two references and relookup takes over the other one.
 */
void
as_removal(struct vnode *dvp, struct name_component *cnp)
{
	bool saved = (cnp->flags & SAVE_START) != 0;
	cnp->flags &= ~(MODIFIER_MASK | SAVE_START);
	cnp->flags |= LOCK_LEAF | LOCK_PARENT;
	cnp->nameiop = DELETE;
	if (saved)
		vrele(dvp);
}

/* A longer link target is the file's data, written under the lock the caller holds. */
int
write_target(struct vnode *vp, char *target, size_t len, struct name_component *cnp)
{
	struct iovec iov = {target, (uint32_t)len};
	struct uio uio = {&iov, 1, 0, (uint32_t)len, UIO_SYSSPACE, UIO_WRITE, cnp->proc};
	int error = VOP_WRITE(vp, &uio, IO_NODELOCKED, cnp->cred);
	if (error == 0 && uio.uio_resid != 0)
		error = EIO;
	return error;
}

} // namespace

int
ufs_makeinode(int mode, struct vnode *dvp, struct vnode **vpp, struct name_component *cnp)
{
	struct inode *pdir = VTOI(dvp);
	if (!(cnp->flags & HAS_BUFFER))
		panic("ufs_makeinode: no name");
	*vpp = nullptr;
	if ((mode & IFMT) == 0)
		mode |= IFREG;
	struct vnode *tvp;
	int error = VOP_VALLOC(dvp, mode, cnp->cred, &tvp);
	if (error) {
		free_pnbuf(cnp);
		vput(dvp);
		return error;
	}
	struct inode *ip = VTOI(tvp);
	set_owner(ip, cnp->cred->cr_uid, pdir->i_group);
	ip->i_state |= INODE_ACCESS_PENDING | INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	ino_set_mode(ip, (uint16_t)mode);
	tvp->v_type = mode_vtype((uint16_t)mode);
	ip->i_effective_links = 1;
	ino_set_links(ip, 1);
	if (softdep_on(tvp))
		softdep_change_linkcnt(ip);
	if ((ip->i_filemode & MODE_ISGID) && !groupmember(ip->i_group, cnp->cred) &&
	    suser(cnp->cred, nullptr) != 0)
		ino_set_mode(ip, (uint16_t)(ip->i_filemode & ~MODE_ISGID));
	if (cnp->flags & IS_WHITEOUT)
		set_flags(ip, ip->i_file_flags | UF_OPAQUE);

	/* The inode reaches the disk before the name that points at it. */
	if ((error = update(tvp, UPDATE_DIROP)) == 0)
		error = enter_name(dvp, ip, tvp, cnp, nullptr);
	if (error) {
		ip->i_effective_links = 0;
		ino_set_links(ip, 0);
		ip->i_state |= INODE_CHANGE_PENDING;
		if (softdep_on(tvp))
			softdep_change_linkcnt(ip);
		tvp->v_type = VNON;
		vput(tvp);
		free_pnbuf(cnp);
		vput(dvp);
		return error;
	}
	if (!(cnp->flags & SAVE_START))
		free_pnbuf(cnp);
	vput(dvp);
	*vpp = tvp;
	return 0;
}

int
ufs_create(void *v)
{
	auto *ap = static_cast<struct vop_create_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	/* Held across the creation, which releases the directory, for its watchers. */
	vref(dvp);
	int error = ufs_makeinode(vtype_mode(ap->a_vap->va_type) | (int)ap->a_vap->va_mode, dvp,
	    ap->a_vpp, ap->a_cnp);
	if (error == 0)
		note(dvp, HINT_WRITE);
	vrele(dvp);
	return error;
}

int
ufs_mknod(void *v)
{
	auto *ap = static_cast<struct vop_mknod_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct vattr *vap = ap->a_vap;
	struct vnode **vpp = ap->a_vpp;
	vref(dvp);
	int error = ufs_makeinode(vtype_mode(vap->va_type) | (int)vap->va_mode, dvp, vpp,
	    ap->a_cnp);
	if (error == 0)
		note(dvp, HINT_WRITE);
	vrele(dvp);
	if (error)
		return error;
	struct inode *ip = VTOI(*vpp);
	struct mount *mp = (*vpp)->v_mount;
	uint32_t ino = ip->i_inum;
	ip->i_state |= INODE_ACCESS_PENDING | INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	if (vap->va_rdev != (uint32_t)VNOVAL) {
		if (ino_ufs1(ip))
			ip->i_ondisk->d1.dn_direct[0] = (int32_t)vap->va_rdev;
		else
			ip->i_ondisk->d2.dn_direct[0] = (int64_t)vap->va_rdev;
	}
	/* Loaded again, so that the set-up finds an existing vnode of the same device. */
	struct vnode *vp = *vpp;
	vput(vp);
	vp->v_type = VNON;
	vgone(vp);
	error = mp->mnt_op->vfs_vget(mp, ino, vpp);
	if (error)
		*vpp = nullptr;
	return error;
}

int
ufs_remove(void *v)
{
	auto *ap = static_cast<struct vop_remove_args *>(v);
	struct vnode *vp = ap->a_vp, *dvp = ap->a_dvp;
	struct inode *ip = VTOI(vp);
	int error;
	if (vp->v_type == VDIR || (ip->i_file_flags & FLAG_NOCHANGE) ||
	    (VTOI(dvp)->i_file_flags & FLAG_APPEND))
		error = EPERM;
	else
		error = ufs_dirremove(dvp, ip, ap->a_cnp->flags, false);
	note(vp, HINT_DELETE);
	note(dvp, HINT_WRITE);
	if (dvp == vp)
		vrele(vp);
	else
		vput(vp);
	vput(dvp);
	return error;
}

int
ufs_link(void *v)
{
	auto *ap = static_cast<struct vop_link_args *>(v);
	struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;
	struct name_component *cnp = ap->a_cnp;
	int error = 0;
	bool locked = false;
	if (!(cnp->flags & HAS_BUFFER))
		panic("ufs_link: no name");
	if (vp->v_type == VDIR)
		error = EPERM;
	else if (dvp->v_mount != vp->v_mount)
		error = EXDEV;
	else if (dvp != vp && (error = vn_lock(vp, LK_EXCLUSIVE)) == 0)
		locked = true;
	struct inode *ip = VTOI(vp);
	if (error == 0 && ip->i_links >= LINK_LIMIT)
		error = EMLINK;
	else if (error == 0 && (ip->i_file_flags & FLAG_NOCHANGE))
		error = EPERM;
	if (error) {
		abort_component(dvp, cnp);
	} else {
		links_add(ip, 1);
		if ((error = update(vp, UPDATE_DIROP)) == 0)
			error = enter_name(dvp, ip, vp, cnp, nullptr);
		if (error)
			links_add(ip, -1);
		free_pnbuf(cnp);
	}
	if (locked)
		VOP_UNLOCK(vp, 0);
	note(vp, HINT_LINK);
	note(dvp, HINT_WRITE);
	vput(dvp);
	return error;
}

int
ufs_whiteout(void *v)
{
	auto *ap = static_cast<struct vop_whiteout_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	bool newfmt = VTOI(dvp)->i_mount->um_inline_symlink_max > 0;
	int error = 0;
	switch (ap->a_flags) {
	case 0:
		return newfmt ? 0 : EOPNOTSUPP;
	case 1: {
		if (!(cnp->flags & SAVE_NAME))
			panic("ufs_whiteout: missing name");
		if (!newfmt)
			panic("ufs_whiteout: old format filesystem");
		struct direct *newdir =
		    static_cast<struct direct *>(pool_get(&ufs_direct_pool, PR_MAYSLEEP));
		newdir->entry_inode = WHITEOUT_INO;
		newdir->entry_namelen = (uint8_t)cnp->name_len;
		memcpy(newdir->entry_name, cnp->name_ptr, (size_t)cnp->name_len);
		newdir->entry_name[cnp->name_len] = '\0';
		newdir->entry_type = DT_WHITEOUT;
		error = ufs_direnter(dvp, nullptr, newdir, cnp, nullptr);
		pool_put(&ufs_direct_pool, newdir);
		break;
	}
	case 2:
		if (!newfmt)
			panic("ufs_whiteout: old format filesystem");
		cnp->flags &= ~DO_WHITEOUT;
		error = ufs_dirremove(dvp, nullptr, cnp->flags, false);
		break;
	default:
		panic("ufs_whiteout: unknown op");
	}
	free_pnbuf(cnp);
	return error;
}

int
ufs_rename(void *v)
{
	auto *ap = static_cast<struct vop_rename_args *>(v);
	struct vnode *tvp = ap->a_tvp, *tdvp = ap->a_tdvp, *fvp = ap->a_fvp, *fdvp = ap->a_fdvp;
	struct name_component *tcnp = ap->a_tcnp, *fcnp = ap->a_fcnp;
	struct inode *ip, *xp, *dp;
	bool doingdirectory = false;
	uint32_t oldparent = 0, newparent = 0;
	int error = 0;

	if (!(tcnp->flags & HAS_BUFFER) || !(fcnp->flags & HAS_BUFFER))
		panic("ufs_rename: no name");

	/* Every refusal before anything changed leaves through here. */
	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount)) {
		error = EXDEV;
		goto abortit;
	}
	if (tvp != nullptr && ((VTOI(tvp)->i_file_flags & FLAG_NOCHANGE) ||
	    (VTOI(tdvp)->i_file_flags & FLAG_APPEND))) {
		error = EPERM;
		goto abortit;
	}
	if (fvp == tvp) {
		/* Two names of one file: the source name goes, nothing else changes. */
		if (fvp->v_type == VDIR) {
			error = EINVAL;
			goto abortit;
		}
		abort_component(tdvp, tcnp);
		vput(tdvp);
		vput(tvp);
		vrele(fvp);
		as_removal(fdvp, fcnp);
		if ((error = relookup(fdvp, &fvp, fcnp)) != 0)
			return error;
		return VOP_REMOVE(fdvp, fvp, fcnp);
	}
	if ((error = vn_lock(fvp, LK_EXCLUSIVE)) != 0)
		goto abortit;
	dp = VTOI(fdvp);
	ip = VTOI(fvp);
	if (ip->i_links >= LINK_LIMIT) {
		VOP_UNLOCK(fvp, 0);
		error = EMLINK;
		goto abortit;
	}
	if ((ip->i_file_flags & FLAG_NOCHANGE) || (dp->i_file_flags & FLAG_APPEND)) {
		VOP_UNLOCK(fvp, 0);
		error = EPERM;
		goto abortit;
	}
	if ((ip->i_filemode & IFMT) == IFDIR) {
		if ((fcnp->name_len == 1 && fcnp->name_ptr[0] == '.') || dp == ip ||
		    ((fcnp->flags | tcnp->flags) & ISDOTDOT) || (ip->i_state & INODE_RENAMING)) {
			VOP_UNLOCK(fvp, 0);
			error = EINVAL;
			goto abortit;
		}
		ip->i_state |= INODE_RENAMING;
		oldparent = dp->i_inum;
		doingdirectory = true;
	}
	note(fdvp, HINT_WRITE);

	dp = VTOI(tdvp);
	xp = tvp != nullptr ? VTOI(tvp) : nullptr;

	/* The source counts one link more until its old name is gone. */
	links_add(ip, 1);
	if ((error = update(fvp, UPDATE_DIROP)) != 0) {
		VOP_UNLOCK(fvp, 0);
		goto bad;
	}
	/* Moving a directory rewrites its "..", so it must be writable. */
	error = VOP_ACCESS(fvp, VWRITE, tcnp->cred, tcnp->proc);
	VOP_UNLOCK(fvp, 0);
	if (oldparent != dp->i_inum)
		newparent = dp->i_inum;
	if (doingdirectory && newparent) {
		if (error)
			goto bad;
		if (xp != nullptr) {
			vput(tvp);
			xp = nullptr;
		}
		vref(tdvp);	/* the ancestry test releases one */
		if ((error = ufs_checkpath(ip, dp, tcnp->cred)) != 0) {
			vrele(tdvp);
			goto out;
		}
		/* The saved start is no longer the caller's to release: drop it here. */
		if (tcnp->flags & SAVE_START) {
			tcnp->flags &= ~SAVE_START;
			vrele(tdvp);
		}
		if ((error = relookup(tdvp, &tvp, tcnp)) != 0)
			goto out;
		dp = VTOI(tdvp);
		xp = tvp != nullptr ? VTOI(tvp) : nullptr;
	}
	error = 0;
	if (doingdirectory && softdep_on(fvp) && (error = softdep_setup_directory_move(ip)) != 0)
		goto bad;

	if (xp == nullptr) {
		if (dp->i_devno != ip->i_devno)
			panic("rename: EXDEV");
		/* A directory moved to a new parent gives it a link through its "..". */
		if (doingdirectory && newparent && (error = raise_parent(tdvp)) != 0)
			goto bad;
		if ((error = enter_name(tdvp, ip, nullptr, tcnp, nullptr)) != 0) {
			if (doingdirectory && newparent)
				unraise_parent(tdvp);
			goto bad;
		}
		note(tdvp, HINT_WRITE);
		vput(tdvp);
	} else {
		if (xp->i_devno != dp->i_devno || xp->i_devno != ip->i_devno)
			panic("rename: EXDEV");
		if (xp->i_inum == ip->i_inum)
			panic("rename: same file");
		/* A sticky directory lets only the owner of it or of the file replace a name. */
		if ((dp->i_filemode & 0x200) && tcnp->cred->cr_uid != 0 &&
		    tcnp->cred->cr_uid != dp->i_owner && xp->i_owner != tcnp->cred->cr_uid) {
			error = EPERM;
			goto bad;
		}
		if ((xp->i_filemode & IFMT) == IFDIR) {
			if (xp->i_effective_links > 2 || !ufs_dirempty(xp, dp->i_inum, tcnp->cred)) {
				error = ENOTEMPTY;
				goto bad;
			}
			if (!doingdirectory) {
				error = ENOTDIR;
				goto bad;
			}
			cache_purge1(tdvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
		} else if (doingdirectory) {
			error = EISDIR;
			goto bad;
		}
		/*
		 * A directory moving to a new parent says so: the target's parent keeps its
		 * count. With soft dependencies the replaced directory's ".." stays on the disk
		 * until its name's change lands, while the moved directory's rewritten ".." (and
		 * a move away before either lands) is ordered on its own: so the parent takes
		 * the new ".." as a link of its own, and the replaced directory goes as a
		 * removed one, dropping its ".." link only once it is gone from the disk.
		 */
		bool raised = doingdirectory && newparent && softdep_on(tdvp);
		if (raised && (error = raise_parent(tdvp)) != 0)
			goto bad;
		int isrmdir = doingdirectory ? (newparent != 0 && !raised ? (int)newparent : 1) : 0;
		if ((error = ufs_dirrewrite(dp, xp, ip->i_inum, ip->i_filemode >> 12, isrmdir,
		    INODE_CHANGE_PENDING | INODE_UPDATE_PENDING)) != 0) {
			if (raised)
				unraise_parent(tdvp);
			goto bad;
		}
		if (doingdirectory) {
			/* The replaced directory's "." and its ".." in the target directory go. */
			bool sd = softdep_on(tdvp);
			if (!newparent || raised)
				links_add(dp, -1, !sd);
			links_add(xp, -1, !sd);
			if (!sd) {
				if ((error = VOP_TRUNCATE(tvp, 0, IOF_SYNC, tcnp->cred, tcnp->proc)) != 0)
					goto bad;
			}
		}
		note(tdvp, HINT_WRITE);
		vput(tdvp);
		note(tvp, HINT_DELETE);
		vput(tvp);
		xp = nullptr;
	}

	/* The old name goes last: until here the source keeps it. */
	as_removal(fdvp, fcnp);
	if ((error = relookup(fdvp, &fvp, fcnp)) != 0) {
		vrele(ap->a_fvp);
		return error;
	}
	if (fvp == nullptr) {
		if (doingdirectory)
			panic("rename: lost dir entry");
		vrele(ap->a_fvp);
		return 0;
	}
	xp = VTOI(fvp);
	dp = VTOI(fdvp);
	if (xp != ip) {
		/* Someone else removed or replaced the name meanwhile: nothing more to do. */
		if (doingdirectory)
			panic("rename: lost dir entry");
	} else {
		if (doingdirectory && newparent) {
			/* The moved directory's ".." now names the new parent. */
			xp->dir_entry_offset = 12;
			error = ufs_dirrewrite(xp, dp, newparent, DT_DIR, 0, INODE_CHANGE_PENDING);
			cache_purge1(fdvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
		}
		int rerror = ufs_dirremove(fdvp, xp, fcnp->flags, false);
		if (error == 0)
			error = rerror;
		xp->i_state &= ~INODE_RENAMING;
	}
	note(fvp, HINT_RENAME);
	vput(fdvp);
	if (fvp == fdvp)
		vrele(fvp);
	else
		vput(fvp);
	vrele(ap->a_fvp);
	return error;

abortit:
	abort_component(tdvp, tcnp);
	if (tdvp == tvp)
		vrele(tdvp);
	else
		vput(tdvp);
	if (tvp != nullptr)
		vput(tvp);
	abort_component(fdvp, fcnp);
	vrele(fdvp);
	vrele(fvp);
	return error;

bad:
	if (xp != nullptr)
		vput(ITOV(xp));
	vput(ITOV(dp));
out:
	if (doingdirectory)
		ip->i_state &= ~INODE_RENAMING;
	if (vn_lock(fvp, LK_EXCLUSIVE) == 0) {
		links_add(ip, -1);
		ip->i_state &= ~INODE_RENAMING;
		vput(fvp);
	} else
		vrele(fvp);
	vrele(fdvp);
	return error;
}

namespace {

/* The first block of a new directory: "." and "..", the rest of the block belongs to "..". */
struct dirtemplate
first_block(const struct inode *ip, const struct inode *dp)
{
	struct dirtemplate dirt = {};
	dirt.dot_ino = ip->i_inum;
	dirt.dot_reclen = 12;
	dirt.dot_name[0] = '.';
	dirt.dotdot_ino = dp->i_inum;
	dirt.dotdot_reclen = DIR_BLOCK_SIZE - 12;
	dirt.dotdot_name[0] = dirt.dotdot_name[1] = '.';
	if (ip->i_mount->um_inline_symlink_max > 0) {
		dirt.dot_type = dirt.dotdot_type = DT_DIR;
		dirt.dot_namlen = 1;
		dirt.dotdot_namlen = 2;
	} else {
		/* The old layout: a 16-bit name length where the type and length are. */
		dirt.dot_type = 1;
		dirt.dotdot_type = 2;
	}
	return dirt;
}

/* Everything of mkdir after the parent's new link, up to the name in the parent. */
int
mkdir_fill(struct vnode *dvp, struct vnode *tvp, struct name_component *cnp)
{
	struct inode *dp = VTOI(dvp), *ip = VTOI(tvp);
	int error = update(dvp, UPDATE_DIROP);
	if (error)
		return error;
	struct dirtemplate dirt = first_block(ip, dp);
	struct buf *bp;
	if ((error = VOP_BALLOC(tvp, 0, DIR_BLOCK_SIZE, cnp->cred, BA_CLRBUF, &bp)) != 0)
		return error;
	ino_set_size(ip, DIR_BLOCK_SIZE);
	ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	uvm_vnp_setsize(tvp, DIR_BLOCK_SIZE);
	memcpy(bp->b_data, &dirt, sizeof dirt);
	bool sd = softdep_on(dvp);
	if (sd) {
		for (int off = DIR_BLOCK_SIZE; off < bp->b_bcount; off += DIR_BLOCK_SIZE)
			reinterpret_cast<struct direct *>(bp->b_data + off)->entry_reclen =
			    DIR_BLOCK_SIZE;
	} else if ((error = VOP_BWRITE(bp)) != 0)
		return error;
	/* The new directory's body and inode reach the disk before its name. */
	if ((error = update(tvp, UPDATE_DIROP)) != 0) {
		if (sd)
			(void)VOP_BWRITE(bp);
		return error;
	}
	return enter_name(dvp, ip, tvp, cnp, bp);
}

} // namespace

int
ufs_mkdir(void *v)
{
	auto *ap = static_cast<struct vop_mkdir_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	struct inode *dp = VTOI(dvp);
	struct vnode *tvp;
	int error;
	*ap->a_vpp = nullptr;
	if (!(cnp->flags & HAS_BUFFER))
		panic("ufs_mkdir: no name");
	int dmode = IFDIR | (int)(ap->a_vap->va_mode & 0777);
	if (dp->i_links >= LINK_LIMIT)
		error = EMLINK;
	else if ((error = VOP_VALLOC(dvp, dmode, cnp->cred, &tvp)) == 0) {
		struct inode *ip = VTOI(tvp);
		set_owner(ip, cnp->cred->cr_uid, dp->i_group);
		ip->i_state |= INODE_ACCESS_PENDING | INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
		ino_set_mode(ip, (uint16_t)dmode);
		tvp->v_type = VDIR;
		ip->i_effective_links = 2;
		ino_set_links(ip, 2);
		if (softdep_on(tvp))
			softdep_change_linkcnt(ip);
		if (cnp->flags & IS_WHITEOUT)
			set_flags(ip, ip->i_file_flags | UF_OPAQUE);
		/* The parent gains the link of the new "..". */
		links_add(dp, 1);
		if ((error = mkdir_fill(dvp, tvp, cnp)) == 0) {
			note(dvp, HINT_WRITE | HINT_LINK);
			*ap->a_vpp = tvp;
		} else {
			links_add(dp, -1);
			/* Its last release frees the inode and its block. */
			ip->i_effective_links = 0;
			ino_set_links(ip, 0);
			ip->i_state |= INODE_CHANGE_PENDING;
			if (softdep_on(tvp))
				softdep_change_linkcnt(ip);
			vput(tvp);
		}
	}
	free_pnbuf(cnp);
	vput(dvp);
	return error;
}

int
ufs_rmdir(void *v)
{
	auto *ap = static_cast<struct vop_rmdir_args *>(v);
	struct vnode *vp = ap->a_vp, *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	struct inode *ip = VTOI(vp), *dp = VTOI(dvp);
	int error = 0;
	if (dp == ip || vp->v_mountedhere != nullptr) {
		vrele(dvp);
		if (vp->v_mountedhere != nullptr)
			VOP_UNLOCK(dvp, 0);
		vput(vp);
		return EINVAL;
	}
	bool sd = softdep_on(vp);
	if (ip->i_state & INODE_RENAMING)
		error = EINVAL;
	else if (ip->i_effective_links != 2 || !ufs_dirempty(ip, dp->i_inum, cnp->cred))
		error = ENOTEMPTY;
	else if ((dp->i_file_flags & FLAG_APPEND) || (ip->i_file_flags & FLAG_NOCHANGE))
		error = EPERM;
	if (error)
		goto out;
	if (sd) {
		dp->i_effective_links--;
		ip->i_effective_links--;
		softdep_change_linkcnt(dp);
		softdep_change_linkcnt(ip);
	}
	if ((error = ufs_dirremove(dvp, ip, cnp->flags, true)) != 0) {
		if (sd) {
			dp->i_effective_links++;
			ip->i_effective_links++;
			softdep_change_linkcnt(dp);
			softdep_change_linkcnt(ip);
		}
		goto out;
	}
	note(dvp, HINT_WRITE | HINT_LINK);
	cache_purge1(dvp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
	if (!sd) {
		/* Its ".." held a link to the parent, its "." one to itself. */
		links_add(dp, -1);
		links_add(ip, -1);
		error = VOP_TRUNCATE(vp, 0, IOF_SYNC, cnp->cred, cnp->proc);
	}
	cache_purge1(vp, nullptr, PURGE_PARENTS | PURGE_CHILDREN);
out:
	note(vp, HINT_DELETE);
	vput(dvp);
	vput(vp);
	return error;
}

int
ufs_symlink(void *v)
{
	auto *ap = static_cast<struct vop_symlink_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	vref(dvp);
	int error = ufs_makeinode(IFLNK | (int)ap->a_vap->va_mode, dvp, vpp, ap->a_cnp);
	if (error == 0)
		note(dvp, HINT_WRITE);
	vrele(dvp);
	if (error)
		return error;
	struct vnode *vp = *vpp;
	struct inode *ip = VTOI(vp);
	size_t len = strlen(ap->a_target);
	/* The mount clamps the limit to the pointer area; a target never runs past it. */
	size_t area = (size_t)(ino_ufs1(ip) ? UFS1_INLINE_AREA : UFS2_INLINE_AREA);
	if ((int64_t)len < ip->i_mount->um_inline_symlink_max && len <= area) {
		char *at = ino_ufs1(ip) ? reinterpret_cast<char *>(ip->i_ondisk->d1.dn_direct)
		    : reinterpret_cast<char *>(ip->i_ondisk->d2.dn_direct);
		memcpy(at, ap->a_target, len);
		ino_set_size(ip, len);
		uvm_vnp_setsize(vp, len);
		ip->i_state |= INODE_CHANGE_PENDING | INODE_UPDATE_PENDING;
	} else
		error = write_target(vp, ap->a_target, len, ap->a_cnp);
	if (error) {
		vput(vp);
		*vpp = nullptr;
	}
	return error;
}

KERNEL_END

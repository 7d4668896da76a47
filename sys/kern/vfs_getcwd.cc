// Working-directory lookup: up through "..", back down by the name cache's reverse index
// or by reading the parent. After every step the lower directory is either held locked or
// released and forgotten.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/uio.h"
#include "kern/vfs_getcwd.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

// Finds the path of a directory by climbing to a given root and writing each name in front of the
// last, from the end of the buffer. getcwd_common does the climbing; for each step it tries
// getcwd_from_cache and, on -1, getcwd_scan_parent, which looks up ".." and reads the parent for
// the child's file number. Both take over the locked lower vnode and set the caller's pointer to
// null once it is released. The same walk without a buffer only tests whether one directory lies
// under another.
KERNEL_BEGIN

namespace {

constexpr int DIRBUF_MIN = 512;
constexpr int SCAN_RETRIES = 3;

struct ucred *
cred_of(struct proc *p)
{
	return p->p_cred->pc_ucred;
}

int
getcwd_from_cache(struct vnode **lvpp, struct vnode **uvpp, char **bpp, char *bufp)
{
	struct vnode *lvp = *lvpp;
	char *obp = *bpp;
	int error = cache_revlookup(lvp, uvpp, bpp, bufp);
	if (error != 0) {
		if (error != -1) {
			vput(lvp);
			*lvpp = nullptr;
			*uvpp = nullptr;
		}
		return error;
	}
	struct vnode *uvp = *uvpp;
	// The child is unlocked before the parent is locked, to keep the parent-first order. It keeps
	// its reference, so it can be locked again if vget fails.
	VOP_UNLOCK(lvp, 0);
	if (vget(uvp, LK_EXCLUSIVE | LK_RETRY) != 0) {
		*uvpp = nullptr;
		(void)vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
		*bpp = obp;
		// The cache had already written the name, so the write position is put back before the
		// scan writes it again.
		return -1;
	}
	vrele(lvp);
	*lvpp = nullptr;
	return 0;
}

int
getcwd_scan_parent(struct vnode **lvpp, struct vnode **uvpp, char **bpp, char *bufp,
    struct proc *p)
{
	struct vnode *lvp = *lvpp;
	struct ucred *cred = cred_of(p);
	struct vattr va;
	int error;

	// The file number is what the scan looks for, and it must be read before the lookup gives up
	// the child. Without a buffer no name is needed, and va stays unset.
	if (bufp != nullptr) {
		error = VOP_GETATTR(lvp, &va, cred, p);
		if (error != 0) {
			vput(lvp);
			*lvpp = nullptr;
			*uvpp = nullptr;
			return error;
		}
	}

	struct name_component cn = {};
	cn.nameiop = LOOKUP;
	cn.flags = IS_LAST | ISDOTDOT | READ_ONLY;
	cn.proc = p;
	cn.cred = cred;
	cn.path_buf = nullptr;
	cn.name_ptr = "..";
	cn.name_len = 2;
	cn.hash = 0;
	*uvpp = nullptr;
	error = VOP_LOOKUP(lvp, uvpp, &cn);
	// The ".." step lets the child go before it locks the parent.
	bool lvp_locked = (cn.flags & PARENT_UNLOCKED) == 0;
	if (error != 0) {
		if (lvp_locked)
			vput(lvp);
		else
			vrele(lvp);
		*lvpp = nullptr;
		*uvpp = nullptr;
		return error;
	}
	struct vnode *uvp = *uvpp;
	if (bufp == nullptr) {
		if (lvp_locked)
			vput(lvp);
		else
			vrele(lvp);
		*lvpp = nullptr;
		return 0;
	}

	// One whole block is read at a time: a block size of 8192 gives 8192, one of 0 gives 512.
	int dirbuflen = va.va_blocksize > DIRBUF_MIN ? va.va_blocksize : DIRBUF_MIN;
	auto *dirbuf = static_cast<uint8_t *>(malloc(static_cast<unsigned long>(dirbuflen),
	    M_TEMP, M_WAITOK));
	off_t off = 0;
	int tries = 0;
	int eofflag = 0;
	do {
		struct iovec iov = {dirbuf, static_cast<uint32_t>(dirbuflen)};
		struct uio uio = {&iov, 1, off, static_cast<uint32_t>(dirbuflen), UIO_SYSSPACE,
		    UIO_READ, nullptr};
		eofflag = 0;
		error = VOP_READDIR(uvp, &uio, cred, &eofflag, nullptr, nullptr);
		off = uio.uio_offset;
		if (error == EINVAL && tries < SCAN_RETRIES) {
			// The directory changed under the offset: read it again from the start.
			off = 0;
			tries++;
			// continue jumps to the loop's condition, so a set flag would end the scan instead of
			// restarting it.
			eofflag = 0;
			continue;
		}
		if (error != 0)
			goto out;

		{
			const uint8_t *name;
			size_t namlen;
			error = getcwd_dirent_match(dirbuf, static_cast<size_t>(dirbuflen) -
			    uio.uio_resid, static_cast<uint32_t>(va.va_fileid), &name, &namlen);
			if (error == 0) {
				// As in cache_revlookup, one byte stays free for the leading slash.
				char *bp = *bpp - namlen;
				if (bp <= bufp) {
					error = ERANGE;
					goto out;
				}
				memcpy(bp, name, namlen);
				*bpp = bp;
				goto out;
			}
			if (error != -1)
				goto out;
		}
		// A chunk read without error resets the count, so SCAN_RETRIES limits failures in a row.
		tries = 0;
	} while (!eofflag);
	error = ENOENT;
out:
	if (lvp_locked)
		vput(lvp);
	else
		vrele(lvp);
	*lvpp = nullptr;
	free(dirbuf, M_TEMP);
	// On failure the parent is still in *uvpp, and getcwd_common releases it.
	return error;
}

}  // namespace

int
getcwd_common(struct vnode *lvp, struct vnode *rvp, char **bpp, char *bufp, int limit,
    int flags, struct proc *p)
{
	struct cwdinfo *cwdi = p->p_cwdi;
	struct vnode *uvp = nullptr;
	char *bp = nullptr;
	int perms = VEXEC;
	int error;

	if (rvp == nullptr) {
		rvp = cwdi->cwdi_rootdir;
		if (rvp == nullptr)
			rvp = rootvnode;
	}
	// The walk gives up its reference on lvp as it climbs, so it takes its own, and one on rvp to
	// keep the root in place.
	vref(rvp);
	vref(lvp);
	error = vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
	if (error != 0) {
		vrele(lvp);
		lvp = nullptr;
		goto out;
	}
	if (bufp != nullptr)
		bp = *bpp;
	if (lvp == rvp) {
		if (bp != nullptr)
			*(--bp) = '/';
		goto out;
	}

	do {
		if (lvp->v_type != VDIR) {
			error = ENOTDIR;
			goto out;
		}
		if (flags & GETCWD_CHECK_ACCESS) {
			error = VOP_ACCESS(lvp, perms, cred_of(p), p);
			if (error != 0)
				goto out;
			perms = VEXEC | VREAD;
		}
		// The root of a mounted file system has its name in the directory it covers, so the walk
		// moves there first. This repeats, as that directory may itself be a mount's root. Nothing
		// covered means the top was reached without meeting rvp: ENOENT.
		while (lvp->v_flag & VROOT) {
			if (lvp == rvp)
				goto out;
			struct vnode *tvp = lvp;
			lvp = lvp->v_mount->mnt_vnodecovered;
			vput(tvp);
			if (lvp == nullptr) {
				error = ENOENT;
				goto out;
			}
			vref(lvp);
			error = vn_lock(lvp, LK_EXCLUSIVE | LK_RETRY);
			if (error != 0) {
				vrele(lvp);
				lvp = nullptr;
				goto out;
			}
		}
		error = getcwd_from_cache(&lvp, &uvp, &bp, bufp);
		if (error == -1)
			error = getcwd_scan_parent(&lvp, &uvp, &bp, bufp, p);
		if (error != 0)
			goto out;
		if (lvp != nullptr)
			panic("getcwd: oops, forgot to null lvp");
		if (bufp != nullptr && bp <= bufp)
			panic("getcwd: oops, went back too far");
		if (bp != nullptr)
			*(--bp) = '/';
		// The parent becomes the lower directory, and uvp is cleared so that the exit path does
		// not release the same vnode twice.
		lvp = uvp;
		uvp = nullptr;
		limit--;
	} while (lvp != rvp && limit > 0);

out:
	if (bpp != nullptr)
		*bpp = bp;
	if (uvp != nullptr)
		vput(uvp);
	if (lvp != nullptr)
		vput(lvp);
	vrele(rvp);
	return error;
}

int
vn_isunder(struct vnode *dvp, struct vnode *rvp, struct proc *p)
{
	// Null buffers mean no names are collected, and flags of 0 skip the access checks.
	return getcwd_common(dvp, rvp, nullptr, nullptr, MAXPATHLEN / 2, 0, p) == 0;
}

int
proc_isunder(struct proc *p1, struct proc *p2)
{
	struct vnode *r1 = p1->p_cwdi->cwdi_rootdir;
	struct vnode *r2 = p2->p_cwdi->cwdi_rootdir;
	// Without a root of its own, p1 sees the whole tree, which lies under p2's only if p2 has none
	// either.
	if (r1 == nullptr)
		return r2 == nullptr;
	if (r2 == nullptr)
		return 1;
	return vn_isunder(r1, r2, p2);
}

int
sys___getcwd(struct lwp *l, const void *v, register_t *retval)
{
	auto *uap = static_cast<const struct sys___getcwd_args *>(v);
	struct proc *p = l->l_proc;
	size_t len = uap->length;
	if (len > MAXPATHLEN * 4)
		len = MAXPATHLEN * 4;
	else if (len < 2)
		return ERANGE;

	auto *path = static_cast<char *>(malloc(len, M_TEMP, M_WAITOK));
	if (path == nullptr)
		return ENOMEM;
	char *bend = path + len;
	char *bp = bend;
	*(--bp) = '\0';
	// Each component takes a slash and at least one character, so len / 2 steps cover any path
	// that fits.
	int error = getcwd_common(p->p_cwdi->cwdi_curdir, nullptr, &bp, path,
	    static_cast<int>(len / 2), GETCWD_CHECK_ACCESS, p);
	if (error == 0) {
		// The count includes the terminating null: "/usr" gives 5.
		size_t used = static_cast<size_t>(bend - bp);
		*retval = static_cast<register_t>(used);
		error = copyout(bp, uaddr_ptr(uap->bufp), used);
	}
	free(path, M_TEMP);
	return error;
}

KERNEL_END

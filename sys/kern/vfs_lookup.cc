// Path-name lookup: namei copies the path and follows symbolic links, lookup walks the
// components, relookup repeats the last step for rename.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/ktrace.h"
#include "kern/lock.h"
#include "kern/log.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/cred.h"
#include "kern/sched.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

// Turns a path string into a referenced vnode, and its parent when the caller asks for one. Each
// pass of namei hands a path buffer and a referenced start_dir to lookup, which takes over that
// reference. lookup returns the final vnode or, with IS_SYMLINK set, a link whose text namei puts
// in front of the unread rest. The two share that rest through next and path_left, which counts
// the closing NUL. On success the LOCK_PARENT, WANT_PARENT, LOCK_LEAF and SAVE_START flags decide
// which locks and references the caller receives.
KERNEL_BEGIN


uint32_t
namei_hash(const char *name, const char **ep)
{
	// With *ep set, the hash covers the bytes up to it; with *ep null, it stops at NUL or a slash
	// and stores the end there, which is how lookup measures a component. For "a", 5381 * 33 + 97
	// = 177670, and adding 177670 >> 5 = 5552 returns 183222.
	uint32_t h = 5381;
	if (*ep != nullptr) {
		for (; name < *ep; name++)
			h = h * 33 + static_cast<uint8_t>(*name);
	} else {
		for (; *name != '\0' && *name != '/'; name++)
			h = h * 33 + static_cast<uint8_t>(*name);
		*ep = name;
	}
	return h + (h >> 5);
}

static char *
pnbuf_get(void)
{
	return static_cast<char *>(pool_cache_get(&pnbuf_cache, PR_MAYSLEEP));
}

static void
pnbuf_put(char *buf)
{
	pool_cache_put(&pnbuf_cache, buf);
}

int
namei(struct lookup_request *ndp)
{
	struct name_component *cnp = &ndp->component;
	if (cnp->cred == nullptr || cnp->proc == nullptr)
		panic("namei: bad cred/proc");
	if (cnp->nameiop & ~OPMASK)
		panic("namei: nameiop contaminated with flags");
	if (cnp->flags & OPMASK)
		panic("namei: flags contaminated with nameiops");
	struct proc *p = cnp->proc;
	struct cwdinfo *cwdi = p->p_cwdi;

	if ((cnp->flags & HAS_BUFFER) == 0)
		cnp->path_buf = pnbuf_get();
	size_t len = 0;
	int error = ndp->segment == UIO_SYSSPACE ?
	    copystr(ndp->path, cnp->path_buf, MAXPATHLEN, &len) :
	    copyinstr(ndp->path, cnp->path_buf, MAXPATHLEN, &len);
	ndp->path_left = static_cast<uint32_t>(len);
	// The copied length includes the NUL, so an empty path has len 1.
	if (error == 0 && len <= 1)
		error = ENOENT;
	if (error != 0) {
		pnbuf_put(cnp->path_buf);
		ndp->vp = nullptr;
		return error;
	}

	if ((p->p_traceflag & ((1 << KTR_NAMEI) | KTRFAC_ACTIVE)) == (1 << KTR_NAMEI))
		ktrnamei(p, cnp->path_buf);

	ndp->link_count = 0;
	ndp->root_dir = cwdi->cwdi_rootdir != nullptr ? cwdi->cwdi_rootdir : rootvnode;
	struct vnode *dp = cnp->path_buf[0] == '/' ? ndp->root_dir : cwdi->cwdi_curdir;
	vref(dp);

	for (;;) {
		if (dp->v_mount == nullptr) {
			vrele(dp);
			pnbuf_put(cnp->path_buf);
			ndp->vp = nullptr;
			return ENOENT;
		}
		cnp->name_ptr = cnp->path_buf;
		ndp->start_dir = dp;
		// lookup uses up the reference on dp even when it fails, so only the buffer is left to
		// free.
		if ((error = lookup(ndp)) != 0) {
			pnbuf_put(cnp->path_buf);
			return error;
		}
		if ((cnp->flags & IS_SYMLINK) == 0) {
			if (cnp->flags & (SAVE_NAME | SAVE_START))
				cnp->flags |= HAS_BUFFER;
			else
				pnbuf_put(cnp->path_buf);
			return 0;
		}

		// The next pass has lookup lock this directory itself, so a parent still locked must be
		// unlocked first.
		if ((cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST))
			VOP_UNLOCK(ndp->dvp, 0);
		if (ndp->link_count >= MAXSYMLINKS) {
			error = ELOOP;
			break;
		}
		ndp->link_count++;
		if (ndp->vp->v_mount->mnt_flag & MNT_SYMPERM) {
			error = VOP_ACCESS(ndp->vp, VEXEC, cnp->cred, p);
			if (error != 0)
				break;
		}
		// Say "/x/b" is walked and x links to "usr": path_left is 3, for "/b" and its NUL. That
		// rest lives in the old buffer, so the link is read into a new one, and "usr/b" has
		// path_left 6. With only the NUL left, the link may overwrite the old buffer.
		bool second = ndp->path_left > 1;
		char *cp = second ? pnbuf_get() : cnp->path_buf;
		struct iovec aiov = {cp, MAXPATHLEN};
		struct uio auio = {&aiov, 1, 0, MAXPATHLEN, UIO_SYSSPACE, UIO_READ, nullptr};
		error = VOP_READLINK(ndp->vp, &auio, cnp->cred);
		uint32_t linklen = MAXPATHLEN - auio.uio_resid;
		if (error == 0 && linklen == 0)
			error = ENOENT;
		if (error == 0 && linklen + ndp->path_left >= MAXPATHLEN)
			error = ENAMETOOLONG;
		if (error != 0) {
			if (second)
				pnbuf_put(cp);
			break;
		}
		if (second) {
			memcpy(cp + linklen, ndp->next, ndp->path_left);
			pnbuf_put(cnp->path_buf);
			cnp->path_buf = cp;
		} else {
			cp[linklen] = '\0';
		}
		ndp->path_left += linklen;
		// A relative link continues from the directory that holds it, using the reference in dvp;
		// an absolute one trades that reference for one on root_dir.
		vput(ndp->vp);
		dp = ndp->dvp;
		if (cnp->path_buf[0] == '/') {
			vrele(dp);
			dp = ndp->root_dir;
			vref(dp);
		}
	}
	// Each break above leaves the parent referenced but unlocked and the link still locked, hence
	// vrele for one and vput for the other.
	pnbuf_put(cnp->path_buf);
	vrele(ndp->dvp);
	vput(ndp->vp);
	ndp->vp = nullptr;
	return error;
}

static bool
is_dotdot(const struct name_component *cnp)
{
	return cnp->name_len == 2 && cnp->name_ptr[0] == '.' && cnp->name_ptr[1] == '.';
}

int
lookup(struct lookup_request *ndp)
{
	struct name_component *cnp = &ndp->component;
	uint32_t op = cnp->nameiop & OPMASK;
	bool wantparent = (cnp->flags & (LOCK_PARENT | WANT_PARENT)) != 0;
	bool docache = (cnp->flags & NO_CACHE) == 0;
	// This matters for the last component only; earlier ones get MAKE_ENTRY regardless.
	if (op == DELETE || (wantparent && op != CREATE))
		docache = false;
	bool rdonly = (cnp->flags & READ_ONLY) != 0;
	int error = 0;
	int slashes = 0;
	bool dp_locked = true;

	cnp->flags &= ~IS_SYMLINK;
	ndp->dvp = nullptr;
	struct vnode *dp = ndp->start_dir;
	ndp->start_dir = nullptr;
	(void)vn_lock(dp, LK_EXCLUSIVE | LK_RETRY);

	const char *cp = cnp->name_ptr;
	if (*cp == '/') {
		while (*cp == '/') {
			cp++;
			ndp->path_left--;
		}
		cnp->name_ptr = cp;
		if (dp->v_type != VDIR) {
			error = ENOTDIR;
			goto bad;
		}
		// A path of slashes alone names the start directory, which has no parent to hand back
		// here.
		if (*cp == '\0') {
			if (wantparent) {
				error = EISDIR;
				goto bad;
			}
			ndp->vp = dp;
			cnp->flags |= IS_LAST;
			goto terminal;
		}
	}

	for (;;) {
		cnp->consume = 0;
		const char *end = nullptr;
		cnp->hash = namei_hash(cnp->name_ptr, &end);
		cnp->name_len = static_cast<int>(end - cnp->name_ptr);
		if (cnp->name_len > NAME_MAX) {
			error = ENAMETOOLONG;
			goto bad;
		}
		ndp->path_left -= static_cast<uint32_t>(cnp->name_len);
		ndp->next = end;

		// For "a//b" path_left goes from 5 to 4 after the name and to 2 after the slashes. Their
		// number is kept because a symbolic link has to give them back.
		if (*end == '/') {
			slashes = 0;
			while (*end == '/') {
				end++;
				slashes++;
			}
			ndp->path_left -= static_cast<uint32_t>(slashes);
			ndp->next = end;
			cnp->flags |= REQUIRE_DIR;
		} else {
			slashes = 0;
			cnp->flags &= ~REQUIRE_DIR;
		}

		if (*ndp->next == '\0') {
			cnp->flags |= IS_LAST;
			if (docache)
				cnp->flags |= MAKE_ENTRY;
			else
				cnp->flags &= ~MAKE_ENTRY;
		} else {
			cnp->flags &= ~IS_LAST;
			cnp->flags |= MAKE_ENTRY;
		}

		if (is_dotdot(cnp))
			cnp->flags |= ISDOTDOT;
		else
			cnp->flags &= ~ISDOTDOT;
		if (cnp->flags & ISDOTDOT) {
			bool answered = false;
			// Repeats because a covered directory may itself be the root of another mount. At a
			// root, ".." stays put, and the vnode needs a second reference since it serves as both
			// dvp and vp.
			for (;;) {
				if (dp == ndp->root_dir || dp == rootvnode) {
					ndp->dvp = dp;
					ndp->vp = dp;
					vref(dp);
					answered = true;
					break;
				}
				// The directory is unlocked during the ancestry check but keeps its reference. If
				// it does not lie under root_dir, the walk is moved to root_dir, with one
				// reference for dvp and one for vp.
				if (ndp->root_dir != rootvnode) {
					VOP_UNLOCK(dp, 0);
					int under = vn_isunder(dp, ndp->root_dir, cnp->proc);
					(void)vn_lock(dp, LK_EXCLUSIVE | LK_RETRY);
					if (!under) {
						struct proc *p = cnp->proc;
						log(LOG_WARNING, "chrooted pid %d uid %d (%s) detected "
						    "outside of its chroot\n", p->p_pid,
						    p->p_cred->pc_ucred->cr_uid, p->p_comm);
						vput(dp);
						dp = ndp->root_dir;
						vref(dp);
						vref(dp);
						(void)vn_lock(dp, LK_EXCLUSIVE | LK_RETRY);
						ndp->dvp = dp;
						ndp->vp = dp;
						answered = true;
						break;
					}
				}
				if ((dp->v_flag & VROOT) == 0 || (cnp->flags & NO_CROSS_MOUNT))
					break;
				struct vnode *tdp = dp;
				dp = dp->v_mount->mnt_vnodecovered;
				vput(tdp);
				vref(dp);
				(void)vn_lock(dp, LK_EXCLUSIVE | LK_RETRY);
			}
			if (answered)
				goto nextname;
		}

	unionlookup:
		ndp->dvp = dp;
		ndp->vp = nullptr;
		cnp->flags &= ~PARENT_UNLOCKED;
		error = VOP_LOOKUP(dp, &ndp->vp, cnp);
		if (error != 0) {
			if (ndp->vp != nullptr)
				panic("leaf `%s' should be empty", cnp->name_ptr);
			dp_locked = (cnp->flags & PARENT_UNLOCKED) == 0;
			ndp->dvp = nullptr;
			// A name missing from the root of a union mount is tried again in the covered
			// directory, with the same component.
			if (error == ENOENT && (dp->v_flag & VROOT) &&
			    (dp->v_mount->mnt_flag & MNT_UNION)) {
				struct vnode *tdp = dp;
				dp = dp->v_mount->mnt_vnodecovered;
				if (dp_locked)
					vput(tdp);
				else
					vrele(tdp);
				vref(dp);
				(void)vn_lock(dp, LK_EXCLUSIVE | LK_RETRY);
				dp_locked = true;
				goto unionlookup;
			}
			// EJUSTRETURN means the name is absent but may be created: the caller gets 0, a null
			// vp and the parent in dvp. A trailing slash is accepted only with CREATE_DIR.
			if (error != EJUSTRETURN)
				goto bad;
			if ((cnp->flags & REQUIRE_DIR) && (cnp->flags & CREATE_DIR) == 0) {
				error = ENOENT;
				goto bad;
			}
			if (rdonly) {
				error = EROFS;
				goto bad;
			}
			ndp->dvp = dp;
			if (cnp->flags & SAVE_START) {
				ndp->start_dir = ndp->dvp;
				vref(ndp->start_dir);
			}
			return 0;
		}

		if (cnp->consume > 0) {
			ndp->path_left -= static_cast<uint32_t>(cnp->consume - slashes);
			ndp->next += cnp->consume - slashes;
			cnp->consume = 0;
			if (*ndp->next == '\0')
				cnp->flags |= IS_LAST;
		}
		dp = ndp->vp;
		dp_locked = true;
		{
			struct mount *mp;
			// Mounts can be stacked, hence the loop. The busy mark is taken before dp is unlocked,
			// so the mount stays while its root is fetched; if vfs_busy fails, v_mountedhere is
			// read again.
			while (dp->v_type == VDIR && (mp = dp->v_mountedhere) != nullptr &&
			    (cnp->flags & NO_CROSS_MOUNT) == 0) {
				if (vfs_busy(mp, 0, nullptr) != 0)
					continue;
				VOP_UNLOCK(dp, 0);
				struct vnode *tdp;
				error = (*mp->mnt_op->vfs_root)(mp, &tdp);
				vfs_unbusy(mp);
				if (error != 0) {
					dp_locked = false;
					goto bad2;
				}
				vrele(dp);
				ndp->vp = dp = tdp;
			}
		}
		// A link with a slash after it is followed even without FOLLOW. The slashes return to the
		// rest so that the joined path keeps its separator.
		if (dp->v_type == VLNK && (cnp->flags & (FOLLOW | REQUIRE_DIR))) {
			ndp->path_left += static_cast<uint32_t>(slashes);
			ndp->next -= slashes;
			cnp->flags |= IS_SYMLINK;
			return 0;
		}
		if (dp->v_type != VDIR && (cnp->flags & REQUIRE_DIR)) {
			error = ENOTDIR;
			goto bad2;
		}

	nextname:
		if (cnp->flags & IS_LAST)
			break;
		cnp->name_ptr = ndp->next;
		vrele(ndp->dvp);
		ndp->dvp = nullptr;
	}

terminal:
	if (rdonly && (op == DELETE || op == RENAME)) {
		error = EROFS;
		goto bad2;
	}
	if (ndp->dvp != nullptr) {
		if (cnp->flags & SAVE_START) {
			ndp->start_dir = ndp->dvp;
			vref(ndp->start_dir);
		}
		if (!wantparent) {
			vrele(ndp->dvp);
			ndp->dvp = nullptr;
		}
	}
	if ((cnp->flags & LOCK_LEAF) == 0)
		VOP_UNLOCK(dp, 0);
	return 0;

bad2:
	if (ndp->dvp != nullptr) {
		// The parent is unlocked here only if the file system left it locked and it is not dp
		// itself, whose lock is dropped below.
		if ((cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST) &&
		    (cnp->flags & PARENT_UNLOCKED) == 0 && ndp->dvp != dp)
			VOP_UNLOCK(ndp->dvp, 0);
		vrele(ndp->dvp);
		ndp->dvp = nullptr;
	}
bad:
	if (dp_locked)
		vput(dp);
	else
		vrele(dp);
	ndp->vp = nullptr;
	return error;
}

// Needs a referenced, unlocked dvp and a component already filled in by an earlier lookup. It
// makes one VOP_LOOKUP call, without crossing mounts or expanding links. A name that may be
// created returns 0 with *vpp null; an error return has already dropped the reference on dvp.
int
relookup(struct vnode *dvp, struct vnode **vpp, struct name_component *cnp)
{
	uint32_t op = cnp->nameiop & OPMASK;
	bool wantparent = (cnp->flags & (LOCK_PARENT | WANT_PARENT)) != 0;
	bool rdonly = (cnp->flags & READ_ONLY) != 0;

	cnp->flags &= ~IS_SYMLINK;
	(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
	if (cnp->name_len == 0 || cnp->name_ptr[0] == '\0')
		panic("relookup: null name");
	if (cnp->flags & ISDOTDOT)
		panic("relookup: lookup on dot-dot");

	*vpp = nullptr;
	cnp->flags &= ~PARENT_UNLOCKED;
	int error = VOP_LOOKUP(dvp, vpp, cnp);
	if (error != 0) {
		if (*vpp != nullptr)
			panic("leaf `%s' should be empty", cnp->name_ptr);
		if (error == EJUSTRETURN && !rdonly) {
			if (cnp->flags & SAVE_START)
				vref(dvp);
			return 0;
		}
		if (error == EJUSTRETURN)
			error = EROFS;
		// A file system that let the directory go says so; it is then only released.
		if (cnp->flags & PARENT_UNLOCKED)
			vrele(dvp);
		else
			vput(dvp);
		*vpp = nullptr;
		return error;
	}
	struct vnode *vp = *vpp;
	if (vp->v_type == VLNK && (cnp->flags & FOLLOW))
		panic("relookup: symlink found.\n");
	if (rdonly && (op == DELETE || op == RENAME)) {
		if ((cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST) && vp != dvp)
			VOP_UNLOCK(dvp, 0);
		vrele(dvp);
		vput(vp);
		*vpp = nullptr;
		return EROFS;
	}
	if (cnp->flags & SAVE_START)
		vref(dvp);
	if (!wantparent)
		vrele(dvp);
	if ((cnp->flags & LOCK_LEAF) == 0)
		VOP_UNLOCK(vp, 0);
	return 0;
}

KERNEL_END

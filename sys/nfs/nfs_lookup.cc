// Name lookup on the client: "." locally, the name cache when the server's times say it
// is still right, otherwise a LOOKUP call whose handle becomes a node.
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "nfs/nfs.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"

// nfs_lookup turns one path component into a referenced vnode, and nfs_namecache_enter records the
// times that decide later whether a cached name may be used. A cached name needs an unchanged
// directory modification time, and a found vnode also an unchanged change time; otherwise the
// stale names are purged and the server is asked. A handle in the reply goes through nfs_nget1 to
// become a locked node, except the directory's own, which only gains a reference. The state of the
// parent's lock is reported to the caller through PARENT_UNLOCKED. nfs_lookitup does the same call
// without using or filling the name cache.
KERNEL_BEGIN

namespace {

inline bool
same_time(const struct timespec &a, const struct vattr_time &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* A reply's file handle: 32 bytes in version 2, 1 to 64 with their length in version 3. */
int
take_fh(struct nfsm_reply *r, bool v3, uint8_t **fhpp, int *fhlenp)
{
	uint32_t *tl;
	int fhlen = NFSX_V2FH;
	int error;
	if (v3) {
		if ((error = nfsm_take(r, NFSX_UNSIGNED, &tl)) != 0)
			return error;
		uint32_t n = ntohl(*tl);
		if (n == 0 || n > NFSX_V3FHMAX)
			return EBADRPC;
		fhlen = (int)n;
	}
	if ((error = nfsm_take(r, nfsm_rndup(fhlen), &tl)) != 0)
		return error;
	*fhpp = reinterpret_cast<uint8_t *>(tl);
	*fhlenp = fhlen;
	return 0;
}

bool
same_fh(struct nfsnode *np, const uint8_t *fh, int fhlen)
{
	return np->n_fhsize == fhlen && memcmp(np->n_fhp, fh, (size_t)fhlen) == 0;
}

/* The new node's attributes, and in version 3 the directory's after them. */
int
lookup_attrs(struct nfsm_reply *r, bool v3, struct vnode *newvp, struct vnode *dvp)
{
	if (!v3)
		return nfsm_loadattr(r, &newvp, nullptr, 0);
	int attrflag;
	int error = nfsm_postop_attr(r, &newvp, &attrflag, 0);
	if (error == 0)
		error = nfsm_postop_attr(r, &dvp, &attrflag, 0);
	return error;
}

// When the result is the directory itself, it holds an extra reference but no lock of its own, so
// only the reference is dropped. Any other node came locked from nfs_nget1.
void
release(struct vnode *vp, struct vnode *dvp)
{
	if (vp == dvp)
		vrele(vp);
	else
		vput(vp);
}

} // namespace

void
nfs_namecache_enter(struct vnode *dvp, struct vnode *vp, struct name_component *cnp)
{
	// A null vp makes a negative entry, which remembers that the name does not exist.
	struct nfsnode *dnp = VTONFS(dvp);
	if (vp != nullptr)
		VTONFS(vp)->n_ctime = VTONFS(vp)->n_vattr->va_ctime.tv_sec;
	// The directory's time is recorded only for the first name after a purge. If names were
	// entered at time 100 and another at 105, keeping 100 makes the next lookup see a mismatch and
	// purge them all; moving on to 105 would let the older names pass as current.
	if (dnp->n_nctime.tv_sec == 0 && dnp->n_nctime.tv_nsec == 0) {
		dnp->n_nctime.tv_sec = dnp->n_vattr->va_mtime.tv_sec;
		dnp->n_nctime.tv_nsec = dnp->n_vattr->va_mtime.tv_nsec;
	}
	cache_enter(dvp, vp, cnp);
}

int
nfs_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	struct name_component *cnp = ap->a_cnp;
	struct vnode *dvp = ap->a_dvp;
	struct vnode **vpp = ap->a_vpp;
	struct nfsnode *dnp = VTONFS(dvp);
	const bool v3 = nfs_isv3(dvp);
	const bool rdonly = (dvp->v_mount->mnt_flag & MNT_RDONLY) != 0;
	const uint32_t bothlocked = LOCK_PARENT | IS_LAST;
	struct vnode *newvp = nullptr;
	bool fromcache = false;
	int error;

	cnp->flags &= ~PARENT_UNLOCKED;
	const uint32_t flags = cnp->flags;
	const bool last = (flags & IS_LAST) != 0;
	*vpp = nullptr;
	// Refused before any lookup, as the name cannot be removed or renamed here whether it exists
	// or not.
	if (last && rdonly && (cnp->nameiop == DELETE || cnp->nameiop == RENAME))
		return EROFS;
	if (dvp->v_type != VDIR)
		return ENOTDIR;

	// The directory is already locked by the caller, so the result needs only another reference.
	if (cnp->name_len == 1 && cnp->name_ptr[0] == '.') {
		error = VOP_ACCESS(dvp, VEXEC, cnp->cred, cnp->proc);
		if (error)
			return error;
		if (cnp->nameiop == RENAME && last)
			return EISDIR;
		vref(dvp);
		*vpp = dvp;
		if (cnp->nameiop != LOOKUP && last)
			cnp->flags |= SAVE_NAME;
		return 0;
	}

	error = cache_lookup_raw(dvp, vpp, cnp);
	KASSERT(dvp != *vpp);
	// A negative result means that the cache knows nothing. Zero is a found vnode, referenced but
	// not locked, and ENOENT a name cached as missing.
	if (error >= 0) {
		if (error != 0 && error != ENOENT) {
			*vpp = nullptr;
			return error;
		}
		int err2 = VOP_ACCESS(dvp, VEXEC, cnp->cred, cnp->proc);
		if (err2 != 0) {
			if (*vpp != nullptr)
				vrele(*vpp);
			*vpp = nullptr;
			return err2;
		}
		struct vattr vattr;
		/* Whatever the directory gained or lost since its names were cached. */
		if (VOP_GETATTR(dvp, &vattr, cnp->cred, cnp->proc) != 0 ||
		    !same_time(dnp->n_nctime, vattr.va_mtime)) {
			if (*vpp != nullptr)
				vrele(*vpp);
			*vpp = nullptr;
			cache_purge1(dvp, nullptr, PURGE_CHILDREN);
			// Zero marks the time as unset, so that the next name entered records the directory's
			// current time.
			dnp->n_nctime = { 0, 0 };
			goto dorpc;
		}
		if (error == ENOENT) {
			fromcache = true;
			goto fail;
		}
		newvp = *vpp;
		// The change time is compared in whole seconds with the one saved when the name was
		// entered. On a mismatch the names leading to this vnode are purged and the server is
		// asked.
		if (VOP_GETATTR(newvp, &vattr, cnp->cred, cnp->proc) == 0 &&
		    vattr.va_ctime.tv_sec == VTONFS(newvp)->n_ctime) {
			nfsstats.lookupcache_hits++;
			KASSERT(newvp->v_type != VNON);
			/* Locks go parent before child: ".." is taken with the child let go. */
			if ((flags & ISDOTDOT) || (flags & bothlocked) != bothlocked) {
				(void)VOP_UNLOCK(dvp, 0);
				cnp->flags |= PARENT_UNLOCKED;
			}
			error = vn_lock(newvp, LK_EXCLUSIVE);
			if (error) {
				vrele(newvp);
				*vpp = nullptr;
				return error;
			}
			// The caller wants both locked, so after ".." the directory is locked again, now in
			// the order parent, then child.
			if ((cnp->flags & PARENT_UNLOCKED) && (flags & bothlocked) == bothlocked) {
				error = vn_lock(dvp, LK_EXCLUSIVE);
				if (error) {
					vput(newvp);
					*vpp = nullptr;
					return error;
				}
				cnp->flags &= ~PARENT_UNLOCKED;
			}
			if (cnp->nameiop != LOOKUP && last)
				cnp->flags |= SAVE_NAME;
			*vpp = newvp;
			return 0;
		}
		cache_purge1(newvp, nullptr, PURGE_PARENTS);
		vrele(newvp);
		newvp = nullptr;
		*vpp = nullptr;
	}

dorpc:
	{
		nfsstats.lookupcache_misses++;
		struct nfsm_call c;
		nfsm_callstart(&c, dvp, NFSPROC_LOOKUP, nfsm_rndup(cnp->name_len) + (v3 ? 72 : 36));
		nfsm_fhtom(&c, dvp, v3);
		error = nfsm_strtom(&c, cnp->name_ptr, cnp->name_len, NFS_MAXNAMLEN);
		if (error)
			goto fail;
		struct nfsm_reply r;
		error = nfsm_request(&c, dvp, NFSPROC_LOOKUP, cnp->proc, cnp->cred, &r);
		if (error) {
			// A failed call can still bring a reply with the directory's attributes. The result of
			// reading them is ignored, so that the error of the lookup itself stands.
			if (r.mrep != nullptr) {
				int attrflag;
				struct vnode *tdvp = dvp;
				(void)nfsm_postop_attr(&r, &tdvp, &attrflag, 0);
				nfsm_replydone(&r);
			}
			goto fail;
		}
		uint8_t *fhp;
		int fhlen;
		if ((error = take_fh(&r, v3, &fhp, &fhlen)) != 0) {
			nfsm_replydone(&r);
			goto fail;
		}
		struct nfsnode *np;
		// The last name of a rename gets its own path, which never enters the name in the cache. A
		// handle equal to the directory's own is refused as EISDIR.
		if (cnp->nameiop == RENAME && last && (flags & (LOCK_PARENT | WANT_PARENT))) {
			if (same_fh(dnp, fhp, fhlen)) {
				nfsm_replydone(&r);
				return EISDIR;
			}
			error = nfs_nget1(dvp->v_mount, fhp, fhlen, &np, 0);
			if (error) {
				nfsm_replydone(&r);
				return error;
			}
			newvp = NFSTOV(np);
			if ((error = lookup_attrs(&r, v3, newvp, dvp)) != 0) {
				nfsm_replydone(&r);
				goto fail;
			}
			*vpp = newvp;
			nfsm_replydone(&r);
			cnp->flags |= SAVE_NAME;
			if ((flags & LOCK_PARENT) == 0) {
				(void)VOP_UNLOCK(dvp, 0);
				cnp->flags |= PARENT_UNLOCKED;
			}
			goto done;
		}
		// The new node is the parent here, so the directory is unlocked before nfs_nget1 locks it.
		// Holding it would let two threads going opposite ways wait for each other.
		if (!same_fh(dnp, fhp, fhlen) && (flags & ISDOTDOT)) {
			(void)VOP_UNLOCK(dvp, 0);
			cnp->flags |= PARENT_UNLOCKED;
			error = nfs_nget1(dvp->v_mount, fhp, fhlen, &np, 0);
			if (error) {
				// No node was obtained, so the directory's lock is taken back; the flag is cleared
				// only if that worked.
				if (vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY) == 0)
					cnp->flags &= ~PARENT_UNLOCKED;
				nfsm_replydone(&r);
				return error;
			}
			newvp = NFSTOV(np);
			if ((error = lookup_attrs(&r, v3, newvp, dvp)) != 0) {
				nfsm_replydone(&r);
				goto fail;
			}
			if ((flags & bothlocked) == bothlocked) {
				error = vn_lock(dvp, LK_EXCLUSIVE);
				if (error) {
					nfsm_replydone(&r);
					vput(newvp);
					return error;
				}
				cnp->flags &= ~PARENT_UNLOCKED;
			}
		} else if (!same_fh(dnp, fhp, fhlen)) {
			error = nfs_nget1(dvp->v_mount, fhp, fhlen, &np, 0);
			if (error) {
				nfsm_replydone(&r);
				return error;
			}
			newvp = NFSTOV(np);
			if ((error = lookup_attrs(&r, v3, newvp, dvp)) != 0) {
				nfsm_replydone(&r);
				goto fail;
			}
			// The parent stays locked only if the caller set LOCK_PARENT and this is the last
			// component.
			if ((flags & bothlocked) != bothlocked) {
				(void)VOP_UNLOCK(dvp, 0);
				cnp->flags |= PARENT_UNLOCKED;
			}
		} else {
			// The handle names the directory itself, which is already locked; going through
			// nfs_nget1 would lock it a second time.
			vref(dvp);
			newvp = dvp;
			if ((error = lookup_attrs(&r, v3, dvp, dvp)) != 0) {
				nfsm_replydone(&r);
				goto fail;
			}
		}
		if (cnp->nameiop != LOOKUP && last)
			cnp->flags |= SAVE_NAME;
		// A name about to be deleted is not worth an entry.
		if ((cnp->flags & MAKE_ENTRY) && !(cnp->nameiop == DELETE && last))
			nfs_namecache_enter(dvp, newvp, cnp);
		*vpp = newvp;
		nfsm_replydone(&r);
	}

done:
	/* A version 3 reply may come without the object's attributes. */
	if (newvp->v_type == VNON) {
		KASSERT(VTONFS(newvp)->n_attrstamp == 0);
		struct vattr vattr;
		error = VOP_GETATTR(newvp, &vattr, cnp->cred, cnp->proc);
		if (error) {
			// This cannot be the directory, whose type was checked to be VDIR, so the node has a
			// lock to give up.
			vput(newvp);
			*vpp = nullptr;
		}
	}
	return error;

fail:
	// The missing name is remembered unless the cache itself said so or it is about to be created.
	if (error == ENOENT && (cnp->flags & MAKE_ENTRY) && cnp->nameiop != CREATE && !fromcache)
		nfs_namecache_enter(dvp, nullptr, cnp);
	if (newvp != nullptr)
		release(newvp, dvp);
	// For a create or the target of a rename, a missing last name is no failure: EJUSTRETURN tells
	// the caller to go on, with the name kept. On a read-only mount it becomes EROFS.
	if ((cnp->nameiop == CREATE || cnp->nameiop == RENAME) && last && error == ENOENT) {
		if (rdonly) {
			error = EROFS;
		} else {
			cnp->flags |= SAVE_NAME;
			error = EJUSTRETURN;
		}
	}
	*vpp = nullptr;
	return error;
}

// With a null npp this only tests whether the name exists. If *npp holds a node, the reply's
// handle is copied into that node; if *npp is null, the node found is returned there with a
// reference.
int
nfs_lookitup(struct vnode *dvp, const char *name, int len, struct ucred *cred, struct proc *p,
    struct nfsnode **npp)
{
	struct nfsnode *dnp = VTONFS(dvp);
	const bool v3 = nfs_isv3(dvp);
	struct nfsm_call c;
	nfsm_callstart(&c, dvp, NFSPROC_LOOKUP, nfsm_rndup(len) + (v3 ? 72 : 36));
	nfsm_fhtom(&c, dvp, v3);
	int error = nfsm_strtom(&c, name, len, NFS_MAXNAMLEN);
	if (error)
		return error;
	struct nfsm_reply r;
	error = nfsm_request(&c, dvp, NFSPROC_LOOKUP, p, cred, &r);
	if (error) {
		if (r.mrep != nullptr)
			nfsm_replydone(&r);
		return error;
	}
	struct nfsnode *np = nullptr;
	struct vnode *newvp = nullptr;
	if (npp != nullptr) {
		uint8_t *fhp;
		int fhlen;
		if ((error = take_fh(&r, v3, &fhp, &fhlen)) != 0) {
			nfsm_replydone(&r);
			return error;
		}
		if (*npp != nullptr) {
			np = *npp;
			if (np->n_fhsize > NFS_INLINEFH && fhlen <= NFS_INLINEFH) {
				free(np->n_fhp, M_NFSBIGFH);
				np->n_fhp = np->n_fh;
			} else if (np->n_fhsize <= NFS_INLINEFH && fhlen > NFS_INLINEFH) {
				np->n_fhp = static_cast<uint8_t *>(malloc((unsigned long)fhlen, M_NFSBIGFH,
				    M_WAITOK));
			}
			memcpy(np->n_fhp, fhp, (size_t)fhlen);
			np->n_fhsize = (int16_t)fhlen;
			newvp = NFSTOV(np);
		} else if (same_fh(dnp, fhp, fhlen)) {
			vref(dvp);
			newvp = dvp;
			np = dnp;
		} else {
			error = nfs_nget1(dvp->v_mount, fhp, fhlen, &np, 0);
			if (error) {
				nfsm_replydone(&r);
				return error;
			}
			newvp = NFSTOV(np);
		}
		if (v3) {
			int attrflag;
			error = nfsm_postop_attr(&r, &newvp, &attrflag, 0);
			// A new node without attributes is of no use to the caller and counts as not found; a
			// node passed in is accepted without them.
			if (error == 0 && !attrflag && *npp == nullptr)
				error = ENOENT;
		} else {
			error = nfsm_loadattr(&r, &newvp, nullptr, 0);
		}
	}
	nfsm_replydone(&r);
	// Only a node obtained here is released on failure. One that the caller passed in remains the
	// caller's.
	if (npp != nullptr && *npp == nullptr) {
		if (error) {
			if (newvp != nullptr)
				release(newvp, dvp);
		} else {
			*npp = np;
		}
	}
	return error;
}

KERNEL_END

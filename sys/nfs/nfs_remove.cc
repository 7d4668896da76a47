// Taking names away, moving them and adding them: REMOVE, RMDIR, RENAME and LINK, and
// the silly rename that hides a removed file still in use under a temporary name until
// its last reference goes.
#include "kern/systm.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/genfs/genfs.h"
#include "nfs/nfs.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"

// Removal, rename and link requests are built here, sent to the server, and followed by bringing
// the client's caches into line: directories are marked modified, attributes without fresh values
// from the reply are made stale, and cached names are purged. When a file to be removed or
// replaced is still referenced, nfs_sillyrename moves it to a spare name and hangs a sillyrename
// record on its node, which nfs_removeit later uses to delete it. The vnode operations also
// release the vnodes they were handed, on success and failure alike.
KERNEL_BEGIN

namespace {

constexpr int PURGE_ALL = PURGE_PARENTS | PURGE_CHILDREN;

/* A directory a call changed: its attributes are stale unless the reply brought them. */
void
dir_changed(struct vnode *dvp, int wccflag)
{
	struct nfsnode *dnp = VTONFS(dvp);
	dnp->n_flag |= NMODIFIED;
	if (!wccflag)
		dnp->n_attrstamp = 0;
}

// Works on a copy of the pointer, so the caller's dvp stays as it was, and drops the parse result,
// so that damaged directory attributes do not turn a finished call into a failure.
void
dir_wcc(struct nfsm_reply *r, struct vnode *dvp, int *wccflagp, int error)
{
	struct vnode *tdvp = dvp;
	*wccflagp = 0;
	(void)nfsm_wcc_data(r, &tdvp, wccflagp, 0, error == 0);
}

/* One name in one directory: REMOVE or RMDIR. */
int
dirname_call(int proc, struct vnode *dvp, const char *name, int namelen, struct ucred *cred,
    struct proc *p, int *rexmitp)
{
	const bool v3 = nfs_isv3(dvp);
	int wccflag = 0;
	struct nfsm_call c;
	// The size is the name rounded up to four bytes plus a fixed part: a 5-byte name on version 3
	// gives 8 + 72 = 80.
	nfsm_callstart(&c, dvp, proc, nfsm_rndup(namelen) + (v3 ? 72 : 36));
	nfsm_fhtom(&c, dvp, v3);
	int error = nfsm_strtom(&c, name, namelen, NFS_MAXNAMLEN);
	if (error == 0) {
		struct nfsm_reply r;
		error = nfsm_request(&c, dvp, proc, p, cred, &r, rexmitp);
		// A reply can come with an error too; version 3 still carries directory attributes then,
		// and the reply must be released either way.
		if (r.mrep != nullptr) {
			if (v3)
				dir_wcc(&r, dvp, &wccflag, error);
			nfsm_replydone(&r);
		}
	}
	// Runs even after a failure, because a call whose answer was lost may have changed the
	// directory. Version 2 replies bring no directory attributes, hence the 0.
	dir_changed(dvp, v3 ? wccflag : 0);
	return error;
}

const char hexdigits[] = "0123456789abcdef";

} // namespace

int
nfs_removerpc(struct vnode *dvp, const char *name, int namelen, struct ucred *cred,
    struct proc *p)
{
	int rexmit = 0;
	int error = dirname_call(NFSPROC_REMOVE, dvp, name, namelen, cred, p, &rexmit);
	/* The first transmission did it; the answer to the second is that it is gone. */
	if (rexmit && error == ENOENT)
		error = 0;
	return error;
}

// Deletes the temporary name with the directory and credential saved in the record, since the
// process that asked for the removal may be gone. The record and its references are left to the
// caller to release.
int
nfs_removeit(struct sillyrename *sp)
{
	return nfs_removerpc(sp->s_dvp, sp->s_name, (int)sp->s_namlen, sp->s_cred, nullptr);
}

int
nfs_remove(void *v)
{
	auto *ap = static_cast<struct vop_remove_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	struct nfsnode *np = VTONFS(vp);
	struct vattr vattr;
	int error = 0;

	// With one reference the file is simply removed. With two and no temporary name yet, it is
	// silly-renamed. If it already has a temporary name and the server counts, say, 2 links, this
	// name is only one of them and is removed. With 1 link left nothing is sent and the result is
	// 0.
	if (vp->v_type == VDIR) {
		error = EPERM;
	} else if (vp->v_usecount == 1 || (np->n_sillyrename != nullptr &&
	    VOP_GETATTR(vp, &vattr, cnp->cred, cnp->proc) == 0 && vattr.va_nlink > 1)) {
		cache_purge1(vp, nullptr, PURGE_ALL);
		/* Nothing of a file about to go needs writing; one still open under its
		 * temporary name keeps what was written to it. */
		error = nfs_vinvalbuf(vp, vp->v_usecount == 1 ? 0 : VINVAL_SAVE, cnp->cred,
		    cnp->proc, 1);
		// Only an interrupted flush stops the removal; other flush errors are replaced by its
		// result.
		if (error != EINTR)
			error = nfs_removerpc(dvp, cnp->name_ptr, cnp->name_len, cnp->cred, cnp->proc);
	} else if (np->n_sillyrename == nullptr) {
		error = nfs_sillyrename(dvp, vp, cnp);
	}
	nfs_put_pathbuf(cnp);
	// The link count must be read before the stamp is cleared below, which makes the cached
	// attributes unusable. A count of 1 means the name just taken away was the last.
	if (error == 0 && nfs_getattrcache(vp, &vattr) == 0 && vattr.va_nlink == 1)
		np->n_flag |= NREMOVED;
	np->n_attrstamp = 0;
	knote(vp->v_klist, VNOTE_DELETE);
	knote(dvp->v_klist, VNOTE_WRITE);
	// If both are the same vnode it carries two references but one lock, so it is unlocked only
	// once, by the vput of dvp.
	if (dvp == vp)
		vrele(vp);
	else
		vput(vp);
	vput(dvp);
	return error;
}

int
nfs_rmdir(void *v)
{
	auto *ap = static_cast<struct vop_rmdir_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	// A directory cannot be removed through itself; this is refused without asking the server.
	if (dvp == vp) {
		vrele(dvp);
		vput(dvp);
		nfs_put_pathbuf(cnp);
		return EINVAL;
	}
	int rexmit = 0;
	int error = dirname_call(NFSPROC_RMDIR, dvp, cnp->name_ptr, cnp->name_len, cnp->cred,
	    cnp->proc, &rexmit);
	nfs_put_pathbuf(cnp);
	knote(dvp->v_klist, VNOTE_WRITE | VNOTE_LINK);
	knote(vp->v_klist, VNOTE_DELETE);
	cache_purge1(vp, nullptr, PURGE_ALL);
	vput(vp);
	vput(dvp);
	// As in nfs_removerpc, a resent call that finds nothing means the first one worked.
	if (rexmit && error == ENOENT)
		error = 0;
	return error;
}

/*
 * The path buffer namei kept for this operation, unless the caller saved the start with
 * it (rename holds both names until it is done); the flag goes with the buffer, so the
 * caller's own release does not give it back a second time.
 */
void
nfs_put_pathbuf(struct name_component *cnp)
{
	if ((cnp->flags & (HAS_BUFFER | SAVE_START)) == HAS_BUFFER) {
		cnp->flags &= ~HAS_BUFFER;
		pool_cache_put(&pnbuf_cache, cnp->path_buf);
	}
}

int
nfs_renamerpc(struct vnode *fdvp, const char *fnameptr, int fnamelen, struct vnode *tdvp,
    const char *tnameptr, int tnamelen, struct ucred *cred, struct proc *p)
{
	const bool v3 = nfs_isv3(fdvp);
	int fwccflag = 0, twccflag = 0, rexmit = 0;
	struct nfsm_call c;
	nfsm_callstart(&c, fdvp, NFSPROC_RENAME,
	    nfsm_rndup(fnamelen) + nfsm_rndup(tnamelen) + (v3 ? 144 : 72));
	nfsm_fhtom(&c, fdvp, v3);
	int error = nfsm_strtom(&c, fnameptr, fnamelen, NFS_MAXNAMLEN);
	if (error == 0) {
		// The request order is fixed: source directory, source name, target directory, target
		// name.
		nfsm_fhtom(&c, tdvp, v3);
		error = nfsm_strtom(&c, tnameptr, tnamelen, NFS_MAXNAMLEN);
	}
	if (error == 0) {
		struct nfsm_reply r;
		error = nfsm_request(&c, fdvp, NFSPROC_RENAME, p, cred, &r, &rexmit);
		if (r.mrep != nullptr) {
			if (v3) {
				// The reply holds the source directory's attributes first, so the two must be
				// parsed in this order.
				dir_wcc(&r, fdvp, &fwccflag, error);
				dir_wcc(&r, tdvp, &twccflag, error);
			}
			nfsm_replydone(&r);
		}
	}
	dir_changed(fdvp, v3 ? fwccflag : 0);
	dir_changed(tdvp, v3 ? twccflag : 0);
	// The first transmission already moved the name, so the second found no source.
	if (rexmit && error == ENOENT)
		error = 0;
	return error;
}

// Source and target directory are the same, so hiding a file never moves it out of its directory.
int
nfs_renameit(struct vnode *sdvp, struct name_component *scnp, struct sillyrename *sp)
{
	return nfs_renamerpc(sdvp, scnp->name_ptr, scnp->name_len, sdvp, sp->s_name,
	    (int)sp->s_namlen, scnp->cred, scnp->proc);
}

int
nfs_rename(void *v)
{
	auto *ap = static_cast<struct vop_rename_args *>(v);
	struct vnode *fvp = ap->a_fvp;
	struct vnode *tvp = ap->a_tvp;
	struct vnode *fdvp = ap->a_fdvp;
	struct vnode *tdvp = ap->a_tdvp;
	struct name_component *tcnp = ap->a_tcnp;
	struct name_component *fcnp = ap->a_fcnp;
	int error;

	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount)) {
		error = EXDEV;
		goto out;
	}
	/* A target still open elsewhere survives under a temporary name. */
	if (tvp != nullptr && tvp->v_usecount > 1 && VTONFS(tvp)->n_sillyrename == nullptr &&
	    tvp->v_type != VDIR && nfs_sillyrename(tdvp, tvp, tcnp) == 0) {
		// The target now lives under its temporary name, so it is released here, and the null
		// keeps the code below from touching it again. If the silly rename fails, the RENAME is
		// sent all the same.
		knote(tvp->v_klist, VNOTE_DELETE);
		vput(tvp);
		tvp = nullptr;
	}
	error = nfs_renamerpc(fdvp, fcnp->name_ptr, fcnp->name_len, tdvp, tcnp->name_ptr,
	    tcnp->name_len, tcnp->cred, tcnp->proc);
	knote(fdvp->v_klist, VNOTE_WRITE);
	knote(tdvp->v_klist, VNOTE_WRITE);
	// EEXIST purges as well, since the cached names may disagree with the server. A directory
	// loses all its entries, parents and children; for a file the one name is enough.
	if (error == 0 || error == EEXIST) {
		if (fvp->v_type == VDIR)
			cache_purge1(fvp, nullptr, PURGE_ALL);
		else
			cache_purge1(fdvp, fcnp, 0);
		if (tvp != nullptr && tvp->v_type == VDIR)
			cache_purge1(tvp, nullptr, PURGE_ALL);
		else
			cache_purge1(tdvp, tcnp, 0);
	}
out:
	// The target directory and target arrive locked and the source pair only referenced, hence
	// vput for the former and vrele for the latter. If tdvp is also tvp, the single lock is left
	// for the second release.
	if (tdvp == tvp)
		vrele(tdvp);
	else
		vput(tdvp);
	if (tvp != nullptr)
		vput(tvp);
	vrele(fdvp);
	vrele(fvp);
	return error;
}

// On success the node owns the record, with its directory reference and credential copy; on
// failure all three are given back and the node is unchanged.
int
nfs_sillyrename(struct vnode *dvp, struct vnode *vp, struct name_component *cnp)
{
	cache_purge1(dvp, nullptr, PURGE_ALL);
	auto *sp = static_cast<struct sillyrename *>(malloc(sizeof(struct sillyrename), M_NFSREQ,
	    M_WAITOK | M_ZEROED));
	sp->s_cred = crdup(cnp->cred);
	sp->s_dvp = dvp;
	vref(dvp);
	// The low 16 bits of the process id become four hex digits, highest first: pid 4660 is 0x1234
	// and gives ".nfsA12344.4".
	uint32_t pid = cnp->proc != nullptr ? (uint32_t)cnp->proc->p_pid & 0xffff : 0;
	memcpy(sp->s_name, ".nfsA", 5);
	for (int i = 0; i < 4; i++)
		sp->s_name[5 + i] = hexdigits[(pid >> (12 - 4 * i)) & 0xf];
	// The fourth byte copied is the terminating NUL, which s_namlen of 12 leaves out.
	memcpy(sp->s_name + 9, "4.4", 4);
	sp->s_namlen = 12;
	int error;
	// A successful lookup means the name is taken, so the letter after ".nfs" moves on. From 'A'
	// to 'z' that allows 58 names before EINVAL.
	while (nfs_lookitup(dvp, sp->s_name, (int)sp->s_namlen, sp->s_cred, cnp->proc,
	    nullptr) == 0) {
		if (++sp->s_name[4] > 'z') {
			error = EINVAL;
			goto bad;
		}
	}
	error = nfs_renameit(dvp, cnp, sp);
	if (error)
		goto bad;
	{
		/* The node takes whatever handle and attributes the new name has. */
		struct nfsnode *np = VTONFS(vp);
		(void)nfs_lookitup(dvp, sp->s_name, (int)sp->s_namlen, sp->s_cred, cnp->proc, &np);
		// Set only once the server has renamed the file, so a node with a record really has a
		// temporary name to delete.
		np->n_sillyrename = sp;
	}
	return 0;
bad:
	vrele(sp->s_dvp);
	crfree(sp->s_cred);
	free(sp, M_NFSREQ);
	return error;
}

int
nfs_link(void *v)
{
	auto *ap = static_cast<struct vop_link_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	const bool v3 = nfs_isv3(vp);
	int error;

	if (dvp->v_mount != vp->v_mount) {
		(void)VOP_ABORTOP(dvp, cnp);
		vput(dvp);
		return EXDEV;
	}
	// When both are the same vnode it is already locked, and locking it again would wait on
	// itself.
	if (dvp != vp) {
		error = vn_lock(vp, LK_EXCLUSIVE);
		if (error) {
			(void)VOP_ABORTOP(dvp, cnp);
			vput(dvp);
			return error;
		}
	}
	/* The attributes the server answers with must match the data. */
	(void)VOP_FSYNC(vp, cnp->cred, FSYNC_WAIT, 0, 0, cnp->proc);

	int attrflag = 0, wccflag = 0, rexmit = 0;
	struct nfsm_call c;
	nfsm_callstart(&c, vp, NFSPROC_LINK, nfsm_rndup(cnp->name_len) + (v3 ? 140 : 68));
	nfsm_fhtom(&c, vp, v3);
	nfsm_fhtom(&c, dvp, v3);
	error = nfsm_strtom(&c, cnp->name_ptr, cnp->name_len, NFS_MAXNAMLEN);
	if (error == 0) {
		struct nfsm_reply r;
		error = nfsm_request(&c, vp, NFSPROC_LINK, cnp->proc, cnp->cred, &r, &rexmit);
		if (r.mrep != nullptr) {
			if (v3) {
				// The file's attributes precede the directory's in the reply.
				struct vnode *tvp = vp;
				(void)nfsm_postop_attr(&r, &tvp, &attrflag, 0);
				dir_wcc(&r, dvp, &wccflag, error);
			}
			nfsm_replydone(&r);
		}
	}
	if (error == 0 || error == EEXIST)
		cache_purge1(dvp, cnp, 0);
	nfs_put_pathbuf(cnp);
	VTONFS(dvp)->n_flag |= NMODIFIED;
	if (!v3 || !attrflag)
		VTONFS(vp)->n_attrstamp = 0;
	if (!v3 || !wccflag)
		VTONFS(dvp)->n_attrstamp = 0;
	// Undoes only the lock taken above; the reference to vp stays with the caller.
	if (dvp != vp)
		(void)VOP_UNLOCK(vp, 0);
	knote(vp->v_klist, VNOTE_LINK);
	knote(dvp->v_klist, VNOTE_WRITE);
	vput(dvp);
	// The first transmission made the link and the second ran into it. This comes after the purge,
	// which treats both results alike.
	if (rexmit && error == EEXIST)
		error = 0;
	return error;
}

KERNEL_END

// Making objects on the server: regular files (exclusively when asked), device nodes,
// FIFOs and sockets, directories and symbolic links, each ending with a node for the new
// object and the directory's caches brought up to date.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "netinet/in_var.h"
#include "nfs/nfs.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"

KERNEL_BEGIN

uint32_t nfs_excl_verifier_seq;

namespace {

constexpr uint32_t NFSV3CREATE_UNCHECKED = 0, NFSV3CREATE_EXCLUSIVE = 2;

void
release(struct vnode *vp, struct vnode *dvp)
{
	if (vp == dvp)
		vrele(vp);
	else
		vput(vp);
}

/* The creation form of the settable attributes: owner, group and size are never sent. */
void
creation_sattr3(struct nfsm_call *c, const struct vattr *vap)
{
	struct vattr va = *vap;
	va.va_uid = (uint32_t)VNOVAL;
	va.va_gid = (uint32_t)VNOVAL;
	va.va_size = (uint64_t)VNOVAL;
	nfsm_v3sattr(c, &va);
}

/* Version 2's eight words for an object of type vtype whose size word is size. */
void
creation_sattr2(struct nfsm_call *c, const struct vattr *vap, enum vtype vtype, uint32_t size)
{
	struct vattr va = *vap;
	va.va_uid = (uint32_t)VNOVAL;
	va.va_gid = (uint32_t)VNOVAL;
	va.va_size = size == 0xffffffffu ? (uint64_t)VNOVAL : size;
	nfsm_v2sattr(c, &va, vtype);
}

/*
 * The new object of a creation reply: its handle (version 3 may send none) and its
 * attributes. *vpp is the node, locked, or null when no handle came. A handle naming the
 * directory itself gives the directory with one more reference.
 */
int
take_newobj(struct nfsm_reply *r, struct vnode *dvp, bool v3, struct vnode **vpp)
{
	struct nfsnode *dnp = VTONFS(dvp);
	uint32_t *tl;
	int error;
	*vpp = nullptr;
	bool present = true;
	if (v3) {
		if ((error = nfsm_take(r, NFSX_UNSIGNED, &tl)) != 0)
			return error;
		present = *tl != 0;
	}
	struct vnode *newvp = nullptr;
	if (present) {
		int fhlen = NFSX_V2FH;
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
		const uint8_t *fh = reinterpret_cast<const uint8_t *>(tl);
		if (dnp->n_fhsize == fhlen && memcmp(dnp->n_fhp, fh, (size_t)fhlen) == 0) {
			vref(dvp);
			newvp = dvp;
		} else {
			uint8_t copy[NFSX_V3FHMAX];
			memcpy(copy, fh, (size_t)fhlen);
			struct nfsnode *np;
			if ((error = nfs_nget1(dvp->v_mount, copy, fhlen, &np, 0)) != 0)
				return error;
			newvp = NFSTOV(np);
		}
	}
	if (v3) {
		if ((error = nfsm_take(r, NFSX_UNSIGNED, &tl)) == 0 && *tl != 0) {
			if (newvp != nullptr)
				error = nfsm_loadattr(r, &newvp, nullptr, 0);
			else
				error = nfsm_skip(r, NFSX_V3FATTR);
		}
	} else {
		error = nfsm_loadattr(r, &newvp, nullptr, 0);
	}
	if (error) {
		if (newvp != nullptr)
			release(newvp, dvp);
		return error;
	}
	*vpp = newvp;
	return 0;
}

/* The node of a name the reply gave no handle for. */
int
lookup_new(struct vnode *dvp, struct name_component *cnp, struct vnode **vpp)
{
	struct nfsnode *np = nullptr;
	int error = nfs_lookitup(dvp, cnp->name_ptr, cnp->name_len, cnp->cred, cnp->proc, &np);
	if (error == 0)
		*vpp = NFSTOV(np);
	return error;
}

/* The directory's consistency data of a version 3 reply; the reply is freed. */
void
end_reply(struct nfsm_reply *r, struct vnode *dvp, bool v3, int *wccflagp, int *errorp)
{
	if (r->mrep == nullptr)
		return;
	if (v3) {
		struct vnode *tdvp = dvp;
		int e2 = nfsm_wcc_data(r, &tdvp, wccflagp, 0, *errorp == 0);
		if (*errorp == 0)
			*errorp = e2;
	}
	nfsm_replydone(r);
}

/* Every creation that built a request marks the directory changed here. */
void
dir_changed(struct vnode *dvp, bool v3, int wccflag)
{
	struct nfsnode *dnp = VTONFS(dvp);
	dnp->n_flag |= NMODIFIED;
	if (!v3 || !wccflag)
		dnp->n_attrstamp = 0;
}


/*
 * MKNOD for the mknod operation (frommknod) and for sockets made by create. The
 * directory is released on return.
 */
int
mknodrpc(struct vnode *dvp, struct vnode **vpp, struct name_component *cnp, struct vattr *vap,
    bool frommknod)
{
	const bool v3 = nfs_isv3(dvp);
	uint32_t rdev;
	switch (vap->va_type) {
	case VCHR:
	case VBLK:
		rdev = vap->va_rdev;
		break;
	case VFIFO:
	case VSOCK:
		rdev = 0xffffffffu;
		break;
	default:
		(void)VOP_ABORTOP(dvp, cnp);
		vput(dvp);
		return EOPNOTSUPP;
	}
	struct vnode *newvp = nullptr;
	int wccflag = 0;
	struct nfsm_call c;
	nfsm_callstart(&c, dvp, NFSPROC_MKNOD, nfsm_rndup(cnp->name_len) + (v3 ? 144 : 80));
	nfsm_fhtom(&c, dvp, v3);
	int error = nfsm_strtom(&c, cnp->name_ptr, cnp->name_len, NFS_MAXNAMLEN);
	if (error == 0) {
		if (v3) {
			*nfsm_buildw(&c, NFSX_UNSIGNED) = htonl(nfsv3_type[vap->va_type]);
			creation_sattr3(&c, vap);
			if (vap->va_type == VCHR || vap->va_type == VBLK) {
				uint32_t *tl = nfsm_buildw(&c, 2 * NFSX_UNSIGNED);
				tl[0] = htonl((rdev >> 8) & 0xfff);
				tl[1] = htonl(((rdev >> 20) << 8) | (rdev & 0xff));
			}
		} else {
			creation_sattr2(&c, vap, vap->va_type, rdev);
		}
		struct nfsm_reply r;
		error = nfsm_request(&c, dvp, NFSPROC_MKNOD, cnp->proc, cnp->cred, &r);
		if (error == 0) {
			error = take_newobj(&r, dvp, v3, &newvp);
			if (error == 0 && newvp == nullptr)
				error = lookup_new(dvp, cnp, &newvp);
		}
		end_reply(&r, dvp, v3, &wccflag, &error);
	}
	if (error == 0 && newvp == dvp)
		error = EEXIST;
	if (error) {
		if (newvp != nullptr)
			release(newvp, dvp);
	} else {
		if (cnp->flags & MAKE_ENTRY)
			nfs_namecache_enter(dvp, newvp, cnp);
		*vpp = newvp;
	}
	if (frommknod) {
		knote(dvp->v_klist, VNOTE_WRITE);
		/* A device or FIFO found by name would miss the special vector: no entry. */
		if (error == 0 || error == EEXIST)
			cache_purge1(dvp, cnp, 0);
	}
	nfs_put_pathbuf(cnp);
	dir_changed(dvp, v3, wccflag);
	vput(dvp);
	return error;
}

} // namespace

int
nfs_mknodrpc(struct vnode *dvp, struct vnode **vpp, struct name_component *cnp,
    struct vattr *vap)
{
	return mknodrpc(dvp, vpp, cnp, vap, false);
}

int
nfs_mknod(void *v)
{
	auto *ap = static_cast<struct vop_mknod_args *>(v);
	return mknodrpc(ap->a_dvp, ap->a_vpp, ap->a_cnp, ap->a_vap, true);
}

int
nfs_create(void *v)
{
	auto *ap = static_cast<struct vop_create_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct vattr *vap = ap->a_vap;
	struct name_component *cnp = ap->a_cnp;
	const bool v3 = nfs_isv3(dvp);

	if (vap->va_type == VSOCK)
		return nfs_mknodrpc(dvp, ap->a_vpp, cnp, vap);
	KASSERT(vap->va_type == VREG);
	bool excl = v3 && (vap->va_vaflags & VA_EXCLUSIVE) != 0;
	struct vnode *newvp = nullptr;
	int wccflag = 0;
	int error;
again:
	{
		struct nfsm_call c;
		nfsm_callstart(&c, dvp, NFSPROC_CREATE, nfsm_rndup(cnp->name_len) + (v3 ? 136 : 72));
		nfsm_fhtom(&c, dvp, v3);
		error = nfsm_strtom(&c, cnp->name_ptr, cnp->name_len, NFS_MAXNAMLEN);
		if (error == 0) {
			if (v3) {
				if (excl) {
					uint32_t *tl = nfsm_buildw(&c, 3 * NFSX_UNSIGNED);
					tl[0] = htonl(NFSV3CREATE_EXCLUSIVE);
					/* Unique to this client and this request, over retransmissions too. */
					struct in_ifaddr *ia = tailq_first(&in_ifaddrhead);
					tl[1] = ia != nullptr ? ia->ia_addr.sin_addr.s_addr : nfs_excl_verifier_seq;
					tl[2] = ++nfs_excl_verifier_seq;
				} else {
					*nfsm_buildw(&c, NFSX_UNSIGNED) = htonl(NFSV3CREATE_UNCHECKED);
					creation_sattr3(&c, vap);
				}
			} else {
				creation_sattr2(&c, vap, VREG, 0);
			}
			struct nfsm_reply r;
			error = nfsm_request(&c, dvp, NFSPROC_CREATE, cnp->proc, cnp->cred, &r);
			if (error == 0) {
				error = take_newobj(&r, dvp, v3, &newvp);
				if (error == 0 && newvp == nullptr)
					error = lookup_new(dvp, cnp, &newvp);
			}
			end_reply(&r, dvp, v3, &wccflag, &error);
			/* A server without exclusive creation gets an ordinary one. */
			if (error == ENOTSUP && excl) {
				if (newvp != nullptr) {
					release(newvp, dvp);
					newvp = nullptr;
				}
				excl = false;
				goto again;
			}
		}
	}
	if (error == 0 && newvp == dvp)
		error = EEXIST;
	if (error == 0 && excl) {
		/* The server keeps the verifier where the times go: they are set now. */
		struct timeval tv;
		microtime(&tv);
		if (vap->va_atime.tv_sec == VNOVAL)
			vap->va_atime = { (int32_t)tv.tv_sec, (int32_t)(tv.tv_usec * 1000) };
		if (vap->va_mtime.tv_sec == VNOVAL)
			vap->va_mtime = { (int32_t)tv.tv_sec, (int32_t)(tv.tv_usec * 1000) };
		error = nfs_setattrrpc(newvp, vap, cnp->cred, cnp->proc);
	}
	if (error) {
		if (newvp != nullptr)
			release(newvp, dvp);
		if (error == EEXIST)
			cache_purge1(dvp, cnp, 0);
	} else {
		if (cnp->flags & MAKE_ENTRY)
			nfs_namecache_enter(dvp, newvp, cnp);
		else
			cache_purge1(dvp, cnp, 0);
		*ap->a_vpp = newvp;
	}
	nfs_put_pathbuf(cnp);
	dir_changed(dvp, v3, wccflag);
	knote(dvp->v_klist, VNOTE_WRITE);
	vput(dvp);
	return error;
}

int
nfs_mkdir(void *v)
{
	auto *ap = static_cast<struct vop_mkdir_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	const bool v3 = nfs_isv3(dvp);
	struct vnode *newvp = nullptr;
	int wccflag = 0, rexmit = 0;

	struct nfsm_call c;
	nfsm_callstart(&c, dvp, NFSPROC_MKDIR, nfsm_rndup(cnp->name_len) + (v3 ? 132 : 68));
	nfsm_fhtom(&c, dvp, v3);
	int error = nfsm_strtom(&c, cnp->name_ptr, cnp->name_len, NFS_MAXNAMLEN);
	if (error == 0) {
		if (v3)
			creation_sattr3(&c, ap->a_vap);
		else
			creation_sattr2(&c, ap->a_vap, VDIR, 0xffffffffu);
		struct nfsm_reply r;
		error = nfsm_request(&c, dvp, NFSPROC_MKDIR, cnp->proc, cnp->cred, &r, &rexmit);
		if (error == 0)
			error = take_newobj(&r, dvp, v3, &newvp);
		end_reply(&r, dvp, v3, &wccflag, &error);
	}
	dir_changed(dvp, v3, wccflag);
	/* A retransmission may have made it already: what the name is now decides. */
	if ((error == EEXIST && rexmit) || (error == 0 && newvp == nullptr)) {
		if (newvp != nullptr) {
			release(newvp, dvp);
			newvp = nullptr;
		}
		error = lookup_new(dvp, cnp, &newvp);
		if (error == 0 && (newvp->v_type != VDIR || newvp == dvp))
			error = EEXIST;
	}
	if (error == 0 && newvp == dvp)
		error = EEXIST;
	if (error) {
		if (newvp != nullptr)
			release(newvp, dvp);
	} else {
		knote(dvp->v_klist, VNOTE_WRITE | VNOTE_LINK);
		if (cnp->flags & MAKE_ENTRY)
			nfs_namecache_enter(dvp, newvp, cnp);
		*ap->a_vpp = newvp;
	}
	nfs_put_pathbuf(cnp);
	vput(dvp);
	return error;
}

int
nfs_symlink(void *v)
{
	auto *ap = static_cast<struct vop_symlink_args *>(v);
	struct vnode *dvp = ap->a_dvp;
	struct name_component *cnp = ap->a_cnp;
	const bool v3 = nfs_isv3(dvp);
	struct vnode *newvp = nullptr;
	int wccflag = 0, rexmit = 0;
	*ap->a_vpp = nullptr;
	long slen = (long)strlen(ap->a_target);

	struct nfsm_call c;
	nfsm_callstart(&c, dvp, NFSPROC_SYMLINK,
	    nfsm_rndup(cnp->name_len) + nfsm_rndup((int)(slen < NFS_LINKBLKSIZ ? slen : 0)) +
	    (v3 ? 136 : 72));
	nfsm_fhtom(&c, dvp, v3);
	int error = nfsm_strtom(&c, cnp->name_ptr, cnp->name_len, NFS_MAXNAMLEN);
	if (error == 0 && v3)
		creation_sattr3(&c, ap->a_vap);
	if (error == 0)
		error = nfsm_strtom(&c, ap->a_target, slen, NFS_LINKBLKSIZ);
	if (error == 0) {
		if (!v3)
			creation_sattr2(&c, ap->a_vap, VLNK, 0xffffffffu);
		struct nfsm_reply r;
		error = nfsm_request(&c, dvp, NFSPROC_SYMLINK, cnp->proc, cnp->cred, &r, &rexmit);
		if (error == 0 && v3)
			error = take_newobj(&r, dvp, v3, &newvp);
		end_reply(&r, dvp, v3, &wccflag, &error);
	}
	if (rexmit && error == EEXIST)
		error = 0;
	if (error == 0 || error == EEXIST)
		cache_purge1(dvp, cnp, 0);
	if (error == 0 && newvp == nullptr)
		error = lookup_new(dvp, cnp, &newvp);
	if (error == 0 && newvp == dvp)
		error = EEXIST;
	if (error) {
		if (newvp != nullptr)
			release(newvp, dvp);
	} else {
		*ap->a_vpp = newvp;
	}
	nfs_put_pathbuf(cnp);
	dir_changed(dvp, v3, wccflag);
	knote(dvp->v_klist, VNOTE_WRITE);
	vput(dvp);
	return error;
}

KERNEL_END

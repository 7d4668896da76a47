// The client's vnode-operation vectors, the common steps of its call stubs, and the
// attribute operations: access with its per-node cache, getattr, setattr with the
// SETATTR call, pathconf and the NULL call.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/proc.h"
#include "kern/stat.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "miscfs/fifofs/fifo.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"
#include "uvm/uvm_vnode.h"

// Carries vnode operations to the server and holds the tables that route them for regular, special
// and fifo vnodes. The stubs share one path: nfsm_callstart and nfsm_fhtom build the request,
// nfsm_request sends it, and a reply left in r.mrep is parsed and then released with
// nfsm_replydone. nfs_access and nfs_getattr try what the node has cached before they ask.
// nfs_setattr changes the local size ahead of the call and puts it back if the call fails.
// nfs_null drives nfs_request directly and so looks after its own buffers.
KERNEL_BEGIN

namespace {

// Cache ages are measured on the monotonic clock, so setting the time of day neither expires an
// entry nor prolongs it.
inline long
mono_now()
{
	return read_mono_time().tv_sec;
}


/* RFC 1813's ACCESS bits. */
constexpr uint32_t ACCESS3_READ = 0x01, ACCESS3_LOOKUP = 0x02, ACCESS3_MODIFY = 0x04,
    ACCESS3_EXTEND = 0x08, ACCESS3_DELETE = 0x10, ACCESS3_EXECUTE = 0x20;

bool
rdonly(struct vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
}



} // namespace

/* ---- attribute operations ---- */

int
nfs_access(void *v)
{
	// The node remembers one verdict: the user, the mode bits, the error and the time. A verdict
	// that settles the question is returned at once; otherwise the server is asked and its answer
	// is merged into the entry or replaces it.
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	int mode = ap->a_mode;
	uint32_t uid = ap->a_cred->cr_uid;

	// A stamp of -1 marks an empty entry. The verdict holds for one user only and for as long as
	// the node's attributes would be trusted.
	bool cachevalid = np->n_accstamp != -1 && mono_now() - np->n_accstamp < nfs_attrtimeo(np) &&
	    np->n_accuid == uid;
	if (cachevalid) {
		// A grant answers any request for a subset of the granted bits: after read and write were
		// allowed, read alone is allowed too.
		if (np->n_accerror == 0 && ((uint32_t)mode & np->n_accmode) == (uint32_t)mode)
			return 0;
		// A refusal works the other way round and answers any request that includes all the
		// refused bits. If VREAD was refused, VREAD with VWRITE is refused as well, but VWRITE
		// alone still has to be asked.
		if (np->n_accerror != 0 && ((uint32_t)mode & np->n_accmode) == np->n_accmode)
			return np->n_accerror;
	}
	// Version 2 has no ACCESS call, so the decision is left to nfsspec_access.
	if (!nfs_isv3(vp))
		return nfsspec_access(v);

	struct nfsm_call c;
	nfsm_callstart(&c, vp, NFSPROC_ACCESS, NFSX_UNSIGNED + NFSX_V3FHMAX + 4);
	nfsm_fhtom(&c, vp, true);
	uint32_t want = 0;
	if (mode & VREAD)
		want |= ACCESS3_READ;
	// Writing a directory covers removing entries, and searching it is LOOKUP, not EXECUTE. VWRITE
	// with VEXEC thus asks for 0x04 | 0x08 | 0x10 | 0x02 = 0x1e on a directory and 0x04 | 0x08 |
	// 0x20 = 0x2c on a file.
	if (vp->v_type == VDIR) {
		if (mode & VWRITE)
			want |= ACCESS3_MODIFY | ACCESS3_EXTEND | ACCESS3_DELETE;
		if (mode & VEXEC)
			want |= ACCESS3_LOOKUP;
	} else {
		if (mode & VWRITE)
			want |= ACCESS3_MODIFY | ACCESS3_EXTEND;
		if (mode & VEXEC)
			want |= ACCESS3_EXECUTE;
	}
	*nfsm_buildw(&c, NFSX_UNSIGNED) = htonl(want);
	struct nfsm_reply r;
	int error = nfsm_request(&c, vp, NFSPROC_ACCESS, ap->a_p, ap->a_cred, &r);
	if (r.mrep != nullptr) {
		// The parser is given the bits asked for, because the server answers with the bits it
		// grants and a call can succeed with fewer than requested.
		error = nfsm_access_reply(&r, &vp, want, error);
		nfsm_replydone(&r);
	}
	// The parser takes vp by address and may change it, so the node is looked up again.
	np = VTONFS(vp);

	// The server knows nothing of a read-only mount on this side. Devices, sockets and fifos are
	// let through, since writing to them does not change the file system. Returning here keeps
	// this refusal out of the cache.
	if (error == 0 && (mode & VWRITE) && rdonly(vp) &&
	    (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK))
		return EROFS;
	// Only a grant or EACCES is a verdict on the user. Other errors, a lost connection for one,
	// must not be remembered as a refusal.
	if (error != 0 && error != EACCES)
		return error;
	// Verdicts of the same kind are merged. Grants add up: read, then write, makes both. Refusals
	// shrink to the smaller set: after read with write was refused, a refusal of read alone leaves
	// just read, which then answers more requests. The time stamp is not renewed, so merging does
	// not prolong the entry.
	if (cachevalid && np->n_accstamp != -1 && error == np->n_accerror) {
		if (error == 0)
			np->n_accmode |= (uint32_t)mode;
		else if (((uint32_t)mode & np->n_accmode) == (uint32_t)mode)
			np->n_accmode = (uint32_t)mode;
	} else {
		// The entry was empty, expired, another user's or of the other kind, so all four fields
		// are replaced together.
		np->n_accstamp = (int32_t)mono_now();
		np->n_accuid = uid;
		np->n_accmode = (uint32_t)mode;
		np->n_accerror = error;
	}
	return error;
}

int
nfs_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);

	if (np->n_flag & (NACC | NUPD))
		np->n_flag |= NCHG;
	// A truncation that was put off is carried out before the attributes are looked up.
	nfs_delayedtruncate(vp);
	// A hit has filled in the caller's attributes, and no call is made.
	if (nfs_getattrcache(vp, ap->a_vap) == 0)
		return 0;

	bool v3 = nfs_isv3(vp);
	struct nfsm_call c;
	nfsm_callstart(&c, vp, NFSPROC_GETATTR, v3 ? NFSX_V3FATTR - 16 : NFSX_V2FH);
	nfsm_fhtom(&c, vp, v3);
	struct nfsm_reply r;
	int error = nfsm_request(&c, vp, NFSPROC_GETATTR, ap->a_p, ap->a_cred, &r);
	if (r.mrep != nullptr) {
		// Unlike the other calls here, a failed GETATTR carries no attributes in either version,
		// so its reply is parsed only on success.
		if (error == 0)
			error = nfsm_getattr_reply(&r, &vp, ap->a_vap);
		nfsm_replydone(&r);
	}
	return error;
}

int
nfs_setattr(void *v)
{
	// A field equal to VNOVAL is one the caller does not want changed. A new size goes into the
	// node and the page cache first and is sent to the server last, so each failure after that
	// point has to restore it.
	auto *ap = static_cast<struct vop_setattr_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	struct vattr *vap = ap->a_vap;
	uint64_t tsize = 0;
	int error;

	// The protocol has no field for file flags, so a request to set them is refused before
	// anything is touched.
	if (vap->va_flags != (uint32_t)VNOVAL)
		return EOPNOTSUPP;
	// The size is left out of this test and checked below by type, because truncating a device or
	// fifo is a harmless no-op even on a read-only mount.
	if ((vap->va_uid != (uint32_t)VNOVAL || vap->va_gid != (uint32_t)VNOVAL ||
	    vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL ||
	    vap->va_mode != (uint32_t)VNOVAL) && rdonly(vp))
		return EROFS;
	if (vap->va_size != (uint64_t)VNOVAL) {
		switch (vp->v_type) {
		case VDIR:
			return EISDIR;
		case VCHR:
		case VBLK:
		case VSOCK:
		case VFIFO:
			// With only a size given there is nothing left to do, as when a device is opened with
			// truncation. Otherwise the size is struck out and the remaining attributes are sent.
			if (vap->va_mtime.tv_sec == VNOVAL && vap->va_atime.tv_sec == VNOVAL &&
			    vap->va_mode == (uint32_t)VNOVAL && vap->va_uid == (uint32_t)VNOVAL &&
			    vap->va_gid == (uint32_t)VNOVAL)
				return 0;
			vap->va_size = (uint64_t)VNOVAL;
			break;
		default:
			if (rdonly(vp))
				return EROFS;
			uvm_vnp_setsize(vp, (off_t)vap->va_size);
			// The old size is kept for the two places that undo the change.
			tsize = (uint64_t)np->n_size;
			np->n_size = (int64_t)vap->va_size;
			// When the file is cut to nothing its dirty data need not be written out; for any
			// other size VINVAL_SAVE writes it before the buffers are dropped.
			error = nfs_vinvalbuf(vp, vap->va_size == 0 ? 0 : VINVAL_SAVE, ap->a_cred,
			    ap->a_p, 1);
			if (error != 0) {
				/* The node's size too: nothing was changed. */
				np->n_size = (int64_t)tsize;
				uvm_vnp_setsize(vp, (off_t)tsize);
				return error;
			}
			// The cached attributes must show the new size too, or a getattr answered from the
			// cache would contradict the node.
			np->n_vattr->va_size = vap->va_size;
		}
	} else if ((vap->va_mtime.tv_sec != VNOVAL || vap->va_atime.tv_sec != VNOVAL) &&
	    vp->v_type == VREG) {
		// Dirty data is written before the times are set, since a write reaching the server later
		// would move the modification time again. Only an interrupt ends the operation here; after
		// other errors the times are still sent.
		error = nfs_vinvalbuf(vp, VINVAL_SAVE, ap->a_cred, ap->a_p, 1);
		if (error == EINTR)
			return error;
	}
	error = nfs_setattrrpc(vp, vap, ap->a_cred, ap->a_p);
	// A size still set here means the default case above ran and filled tsize: directories have
	// returned, and the special types have reset va_size to VNOVAL. Node, attributes and page
	// cache are put back together.
	if (error != 0 && vap->va_size != (uint64_t)VNOVAL) {
		np->n_size = (int64_t)tsize;
		np->n_vattr->va_size = tsize;
		uvm_vnp_setsize(vp, (off_t)tsize);
	}
	if (vp->v_klist != nullptr)
		knote(vp->v_klist, VNOTE_ATTRIB);
	return error;
}

int
nfs_setattrrpc(struct vnode *vp, struct vattr *vap, struct ucred *cred, struct proc *p)
{
	// Does the call alone; buffers and sizes are the business of the caller.
	bool v3 = nfs_isv3(vp);
	struct nfsm_call c;
	nfsm_callstart(&c, vp, NFSPROC_SETATTR, v3 ? 128 : 64);
	nfsm_fhtom(&c, vp, v3);
	if (v3) {
		nfsm_v3sattr(&c, vap);
		*nfsm_buildw(&c, NFSX_UNSIGNED) = nfs_false;	/* no change-time guard */
	} else {
		// The vnode's type is needed only for the version 2 encoding.
		nfsm_v2sattr(&c, vap, vp->v_type);
	}
	struct nfsm_reply r;
	int error = nfsm_request(&c, vp, NFSPROC_SETATTR, p, cred, &r);
	if (r.mrep != nullptr) {
		// The parser runs for a failed call as well, since a version 3 reply reports the file's
		// attributes in both cases.
		error = nfsm_setattr_reply(&r, &vp, error);
		nfsm_replydone(&r);
	}
	return error;
}

int
nfs_pathconf(void *v)
{
	auto *ap = static_cast<struct vop_pathconf_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	bool v3 = nfs_isv3(vp);
	// The credentials for a call are taken from the current process, or NOCRED is used if there is
	// none.
	struct proc *p = nfs_curproc();

	switch (ap->a_name) {
	// These four are answered by the server. Version 2 has no PATHCONF call, so there they are
	// refused with EINVAL.
	case NFS_PC_LINK_MAX:
	case NFS_PC_NAME_MAX:
	case NFS_PC_CHOWN_RESTRICTED:
	case NFS_PC_NO_TRUNC: {
		if (!v3)
			return EINVAL;
		struct nfsm_call c;
		nfsm_callstart(&c, vp, NFSPROC_PATHCONF, NFSX_UNSIGNED + NFSX_V3FHMAX);
		nfsm_fhtom(&c, vp, true);
		struct ucred *cred = p != nullptr ? p->p_cred->pc_ucred : NOCRED;
		struct nfsm_reply r;
		int error = nfsm_request(&c, vp, NFSPROC_PATHCONF, p, cred, &r);
		if (r.mrep != nullptr) {
			error = nfsm_pathconf_reply(&r, &vp, ap->a_name, ap->a_retval, error);
			nfsm_replydone(&r);
		}
		return error;
	}
	// 512 is the least that POSIX allows, so it can be promised without asking the server.
	case NFS_PC_PIPE_BUF:
		*ap->a_retval = 512;
		return 0;
	case NFS_PC_SYNC_IO:
		*ap->a_retval = 1;
		return 0;
	case NFS_PC_FILESIZEBITS: {
		if (!v3) {
			*ap->a_retval = 32;
			return 0;
		}
		// The largest file size is known only after FSINFO, so it is fetched here if no earlier
		// call did. Without it there is no answer to give, and the error is returned.
		if ((nmp->nm_iflag & NFSMNT_GOTFSINFO) == 0) {
			struct ucred *cred = p != nullptr ? p->p_cred->pc_ucred : NOCRED;
			int error = nfs_fsinfo(nmp, vp, cred, p);
			if (error != 0)
				return error;
		}
		// Counts the bits of the largest size and adds one for the sign of an offset: a limit of
		// 0x7fffffffffffffff has 63 bits and gives 64. A limit of zero would give 1.
		int bits = 0;
		for (uint64_t m = nmp->nm_maxfilesize; m != 0; m >>= 1)
			bits++;
		*ap->a_retval = bits + 1;
		return 0;
	}
	default:
		return EINVAL;
	}
}

int
nfs_null(struct vnode *vp, struct ucred *cred, struct proc *p)
{
	caddr_t bpos;
	struct mbuf *mreq = nfsm_reqh(VTONFS(vp), NFSPROC_NULL, 0, &bpos);
	struct mbuf *mrep = nullptr, *md;
	caddr_t dpos;
	int error = nfs_request(VTONFS(vp), mreq, NFSPROC_NULL, p, cred, &mrep, &md, &dpos, nullptr);
	// NFSERR_RETERR marks an error that came with a reply: the mark is stripped, and the reply is
	// still ours to free. On any other error there is no reply to free, so the pointer is cleared
	// before m_freem.
	if (error & NFSERR_RETERR)
		error &= ~NFSERR_RETERR;
	else if (error != 0)
		mrep = nullptr;
	m_freem(mrep);
	return error;
}

/* A pending truncation of the page cache is carried out before the vnode is let go. */
int
nfs_unlock(void *v)
{
	auto *ap = static_cast<struct vop_unlock_args *>(v);
	// After a reclaim the vnode has no node left, and so no truncation to carry out.
	if (ap->a_vp->v_data != nullptr)
		nfs_delayedtruncate(ap->a_vp);
	return genfs_unlock(v);
}

/* ---- the three vectors ---- */

vop_t *nfsv2_vnodeop_p, *spec_nfsv2nodeop_p, *fifo_nfsv2nodeop_p;

namespace {

// Each pair binds an operation to its function, and the null pair ends the table. An operation
// without a pair falls to the vop_default_desc entry. genfs_badop stands for operations that
// should not arrive on this kind of vnode.
const struct vnodeop_entry nfsv2_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, nfs_lookup},
	{&vop_create_desc, nfs_create},
	{&vop_mknod_desc, nfs_mknod},
	{&vop_open_desc, nfs_open},
	{&vop_close_desc, nfs_close},
	{&vop_access_desc, nfs_access},
	{&vop_getattr_desc, nfs_getattr},
	{&vop_setattr_desc, nfs_setattr},
	{&vop_read_desc, nfs_read},
	{&vop_write_desc, nfs_write},
	{&vop_lease_desc, genfs_nullop},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, nfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, nfs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, nfs_remove},
	{&vop_link_desc, nfs_link},
	{&vop_rename_desc, nfs_rename},
	{&vop_mkdir_desc, nfs_mkdir},
	{&vop_rmdir_desc, nfs_rmdir},
	{&vop_symlink_desc, nfs_symlink},
	{&vop_readdir_desc, nfs_readdir},
	{&vop_readlink_desc, nfs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, nfs_inactive},
	{&vop_reclaim_desc, nfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, nfs_unlock},
	{&vop_bmap_desc, nfs_bmap},
	{&vop_strategy_desc, nfs_strategy},
	{&vop_print_desc, nfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, nfs_pathconf},
	{&vop_advlock_desc, nfs_advlock},
	{&vop_blkatoff_desc, genfs_badop},
	{&vop_valloc_desc, genfs_badop},
	{&vop_reallocblks_desc, genfs_badop},
	{&vop_vfree_desc, genfs_badop},
	{&vop_truncate_desc, genfs_badop},
	{&vop_bwrite_desc, genfs_badop},
	{&vop_getpages_desc, nfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

// For device nodes that live on an NFS mount. Attributes, locking and reclaim remain with NFS,
// while data and control go to the device. Reads, writes and close pass through the nfsspec
// functions instead of going straight to the spec ones.
const struct vnodeop_entry spec_nfsv2nodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_open},
	{&vop_close_desc, nfsspec_close},
	{&vop_access_desc, nfsspec_access},
	{&vop_getattr_desc, nfs_getattr},
	{&vop_setattr_desc, nfs_setattr},
	{&vop_read_desc, nfsspec_read},
	{&vop_write_desc, nfsspec_write},
	{&vop_lease_desc, genfs_nullop},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_poll_desc, spec_poll},
	{&vop_kqfilter_desc, spec_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, spec_fsync},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, nfs_inactive},
	{&vop_reclaim_desc, nfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, nfs_unlock},
	{&vop_bmap_desc, spec_bmap},
	{&vop_strategy_desc, spec_strategy},
	{&vop_print_desc, nfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, spec_pathconf},
	{&vop_advlock_desc, spec_advlock},
	{&vop_blkatoff_desc, genfs_badop},
	{&vop_valloc_desc, genfs_badop},
	{&vop_reallocblks_desc, genfs_badop},
	{&vop_vfree_desc, genfs_badop},
	{&vop_truncate_desc, genfs_badop},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

// For fifos on an NFS mount, divided between NFS and the fifo code much as the device table is.
// There is no pair for vop_getpages_desc, so that operation gets the default error; mapping and
// seeking are listed as bad operations.
const struct vnodeop_entry fifo_nfsv2nodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fifo_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, fifo_open},
	{&vop_close_desc, nfsfifo_close},
	{&vop_access_desc, nfsspec_access},
	{&vop_getattr_desc, nfs_getattr},
	{&vop_setattr_desc, nfs_setattr},
	{&vop_read_desc, nfsfifo_read},
	{&vop_write_desc, nfsfifo_write},
	{&vop_lease_desc, genfs_nullop},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, fifo_ioctl},
	{&vop_poll_desc, fifo_poll},
	{&vop_kqfilter_desc, fifo_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_badop},
	{&vop_fsync_desc, nfs_fsync},
	{&vop_seek_desc, genfs_badop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, nfs_inactive},
	{&vop_reclaim_desc, nfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, nfs_unlock},
	{&vop_bmap_desc, fifo_bmap},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, nfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, fifo_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_blkatoff_desc, genfs_badop},
	{&vop_valloc_desc, genfs_badop},
	{&vop_reallocblks_desc, genfs_badop},
	{&vop_vfree_desc, genfs_badop},
	{&vop_truncate_desc, genfs_badop},
	{&vop_bwrite_desc, genfs_badop},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

// Pairs the table with the global pointer through which the finished vector is reached; the
// pointer is empty until the vnode layer has built the vector from the table.
const struct vnodeop_opv_desc nfsv2_vnodeop_opv_desc = {&nfsv2_vnodeop_p, nfsv2_vnodeop_entries};
const struct vnodeop_opv_desc spec_nfsv2nodeop_opv_desc =
    {&spec_nfsv2nodeop_p, spec_nfsv2nodeop_entries};
const struct vnodeop_opv_desc fifo_nfsv2nodeop_opv_desc =
    {&fifo_nfsv2nodeop_p, fifo_nfsv2nodeop_entries};
// The list that nfs_vfsops hands to the vnode layer. The null pointer ends it, so a further vector
// has to be added before that.
const struct vnodeop_opv_desc *const nfs_vnodeopv_descs[] = {
	&nfsv2_vnodeop_opv_desc, &spec_nfsv2nodeop_opv_desc, &fifo_nfsv2nodeop_opv_desc, nullptr,
};

KERNEL_END

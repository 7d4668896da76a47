// Open and close with close-to-open consistency, fsync and flush, and the operations that
// need no call of their own: strategy, bmap, local advisory locks, print, and the
// wrappers that keep device and FIFO times locally.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/filio.h"
#include "kern/file.h"
#include "kern/kernel.h"
#include "kern/lockf.h"
#include "kern/mount.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/fifofs/fifo.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_object.h"
#include "nfs/nfs.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"
#include "nfs/nfs_var.h"

// Open drops cached data that may be stale, and close and fsync write dirty pages back, mostly
// through nfs_flush. A write error noted in the node as NWRITEERR and n_error stays there until
// close or nfs_flush collects it. The device and FIFO wrappers mark the node NACC or NUPD, stamp a
// local time and forward the call to the spec or fifo vector. Their close wrappers send the marked
// times with VOP_SETATTR when the last reference closes, before forwarding.
KERNEL_BEGIN

namespace {

// Picks the handler by the operation's slot and passes the argument block on untouched.
int
forward(vop_t *vector, const struct vop_desc &desc, void *ap)
{
	return (*vector[desc.slot])(ap);
}

void
stamp_now(struct timespec *ts)
{
	struct timeval tv;
	microtime(&tv);
	ts->tv_sec = tv.tv_sec;
	// The clock gives microseconds, so a tv_usec of 250000 is stored as 250000000 nanoseconds.
	ts->tv_nsec = tv.tv_usec * 1000;
}

/* The credential that later calls for the node's data carry: the last opener's. */
void
replace_cred(struct ucred **slot, struct ucred *cred)
{
	// The new reference comes before the old one is dropped: when both are the same credential,
	// the count must not touch zero in between.
	cred->cr_ref++;
	if (*slot != nullptr)
		crfree(*slot);
	*slot = cred;
}

/* The last close of a device or FIFO on a writable mount pushes the local times. */
void
push_local_times(struct vnode *vp, struct ucred *cred, struct proc *p, bool fifo)
{
	struct nfsnode *np = VTONFS(vp);
	if ((np->n_flag & (NACC | NUPD)) == 0)
		return;
	// A FIFO's times are taken afresh at close; a device keeps those of its last read or write.
	if (fifo) {
		if (np->n_flag & NACC)
			stamp_now(&np->n_atim);
		if (np->n_flag & NUPD)
			stamp_now(&np->n_mtim);
	}
	np->n_flag |= NCHG;
	// A count of 1 means the closer holds the last reference. Earlier closes leave NACC and NUPD
	// set, so the times still go out later.
	if (vp->v_usecount == 1 && (vp->v_mount->mnt_flag & MNT_RDONLY) == 0) {
		struct vattr vattr;
		// Fields left at their null value are not changed by the setattr, so a node that was only
		// read sends no modification time.
		vattr_null(&vattr);
		if (np->n_flag & NACC)
			vattr.va_atime = { (int32_t)np->n_atim.tv_sec, (int32_t)np->n_atim.tv_nsec };
		if (np->n_flag & NUPD)
			vattr.va_mtime = { (int32_t)np->n_mtim.tv_sec, (int32_t)np->n_mtim.tv_nsec };
		(void)VOP_SETATTR(vp, &vattr, cred, p);
	}
}

} // namespace

int
nfs_open(void *v)
{
	auto *ap = static_cast<struct vop_open_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	if (vp->v_type != VREG && vp->v_type != VDIR && vp->v_type != VLNK)
		return EACCES;
	// A file opened for both reading and writing stores the credential twice, with one reference
	// for each slot.
	if (ap->a_mode & FREAD)
		replace_cred(&np->n_rcred, ap->a_cred);
	if (ap->a_mode & FWRITE)
		replace_cred(&np->n_wcred, ap->a_cred);
	int error;
	if (nmp->nm_flag & NFSMNT_NQNFS) {
		// A new lease is asked for only when the old one has run out and the server still seems to
		// answer; past the timeout threshold the open goes ahead on what is cached.
		if (np->n_expiry < time.tv_sec && nmp->nm_timeouts < nmp->nm_deadthresh) {
			do {
				error = nqnfs_getlease(vp, ND_READ, ap->a_cred, ap->a_p);
			} while (error == NQNFS_EXPIRED);
			if (error)
				return error;
		}
		// n_brev is the revision the cached buffers belong to and n_lrev the lease's. If they
		// differ, the buffers are dropped, after dirty ones are saved. An interrupted flush leaves
		// n_brev alone, so the next open finds the mismatch again.
		if (np->n_lrev != np->n_brev || (np->n_flag & NQNFSNONCACHE)) {
			error = nfs_vinvalbuf(vp, VINVAL_SAVE, ap->a_cred, ap->a_p, 1);
			if (error == EINTR)
				return error;
			np->n_brev = np->n_lrev;
		}
		return 0;
	}
	error = nfs_flushstalebuf(vp, ap->a_cred, ap->a_p, 0);
	if (error)
		return error;
	// A zero stamp makes the cached attributes count as stale, so the next user fetches them from
	// the server.
	np->n_attrstamp = 0;
	return 0;
}

int
nfs_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	int error = 0;
	if (vp->v_type != VREG)
		return 0;
	// Under NQNFS the lease guards the data, so close does not write it back. Otherwise version 3
	// flushes the pages and keeps them cached, while version 2 also throws the buffers away.
	if ((nmp->nm_flag & NFSMNT_NQNFS) == 0 && (np->n_flag & NMODIFIED)) {
		if (nfs_isv3(vp)) {
			error = nfs_flush(vp, ap->a_cred, 1, ap->a_p, 0);
			np->n_flag &= ~NMODIFIED;
		} else {
			error = nfs_vinvalbuf(vp, VINVAL_SAVE, ap->a_cred, ap->a_p, 1);
		}
		np->n_attrstamp = 0;
	}
	// Clearing the flag reports a stored write error once; it replaces the result of the flush
	// above.
	if (np->n_flag & NWRITEERR) {
		np->n_flag &= ~NWRITEERR;
		error = np->n_error;
	}
	return error;
}

int
nfs_fsync(void *v)
{
	auto *ap = static_cast<struct vop_fsync_args *>(v);
	struct vnode *vp = ap->a_vp;
	if (vp->v_type != VREG)
		return 0;
	return nfs_flush(vp, ap->a_cred, ap->a_flags & 1, ap->a_p, 1);
}

int
nfs_flush(struct vnode *vp, struct ucred *, int, struct proc *, int)
{
	struct nfsnode *np = VTONFS(vp);
	// PGO_WHOLEOBJ makes the zero offsets mean the whole file, and PGO_SYNCIO waits for the
	// writes, so errors they record are visible in the check below.
	int error = VOP_PUTPAGES(vp, 0, 0, PGO_CLEANIT | PGO_SYNCIO | PGO_WHOLEOBJ);
	if (np->n_flag & NWRITEERR) {
		np->n_flag &= ~NWRITEERR;
		error = np->n_error;
	}
	return error;
}

int
nfs_strategy(void *v)
{
	auto *ap = static_cast<struct vop_strategy_args *>(v);
	struct buf *bp = ap->a_bp;
	if ((bp->b_flags & (B_PHYS | B_ASYNC)) == (B_PHYS | B_ASYNC))
		panic("nfs physio/async");
	// An asynchronous buffer belongs to no process, even when no nfsio thread takes it and it is
	// done here.
	struct proc *p = (bp->b_flags & B_ASYNC) ? nullptr : nfs_curproc();
	/* The nfsio threads take what they can; the rest is done here and now. */
	if ((bp->b_flags & B_ASYNC) && nfs_asyncio(bp) == 0)
		return 0;
	return nfs_doio(bp, p);
}

int
nfs_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	struct vnode *vp = ap->a_vp;
	// Converts file system blocks to device blocks: with shifts of 13 and 9, block 3 becomes 3 <<
	// 4 = 48. Each result pointer may be null.
	int bshift = vp->v_mount->mnt_fs_bshift - vp->v_mount->mnt_dev_bshift;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = (daddr_t)((int64_t)ap->a_bn << bshift);
	if (ap->a_runp != nullptr)
		*ap->a_runp = 1024 * 1024;
	return 0;
}

int
nfs_advlock(void *v)
{
	auto *ap = static_cast<struct vop_advlock_args *>(v);
	struct nfsnode *np = VTONFS(ap->a_vp);
	// The locks live in this client's node and are not sent to the server; n_size serves ranges
	// counted from the end of the file.
	return lf_advlock(ap, &np->n_lockf, np->n_size);
}

int
nfs_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	printf("tag VT_NFS, fileid %ld fsid 0x%lx", (long)(uint32_t)np->n_vattr->va_fileid,
	    (unsigned long)(uint32_t)np->n_vattr->va_fsid);
	if (vp->v_type == VFIFO)
		fifo_printinfo(vp);
	printf("\n");
	return 0;
}

int
nfsspec_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct vattr va;
	int error = VOP_GETATTR(vp, &va, ap->a_cred, ap->a_p);
	if (error)
		return error;
	// A read-only mount refuses writes to what it stores itself. Devices and FIFOs pass, since
	// their data goes elsewhere.
	if ((ap->a_mode & VWRITE) && (vp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (vp->v_type == VREG || vp->v_type == VDIR || vp->v_type == VLNK))
		return EROFS;
	return vaccess(va.va_type, va.va_mode, va.va_uid, va.va_gid, ap->a_mode, ap->a_cred);
}

int
nfsspec_read(void *v)
{
	struct nfsnode *np = VTONFS(static_cast<struct vop_read_args *>(v)->a_vp);
	// The mark and the time are set before forwarding, so they stand even if the device read
	// fails.
	np->n_flag |= NACC;
	stamp_now(&np->n_atim);
	return forward(spec_vnodeop_p, vop_read_desc, v);
}

int
nfsspec_write(void *v)
{
	struct nfsnode *np = VTONFS(static_cast<struct vop_write_args *>(v)->a_vp);
	np->n_flag |= NUPD;
	stamp_now(&np->n_mtim);
	return forward(spec_vnodeop_p, vop_write_desc, v);
}

int
nfsfifo_read(void *v)
{
	struct nfsnode *np = VTONFS(static_cast<struct vop_read_args *>(v)->a_vp);
	np->n_flag |= NACC;
	stamp_now(&np->n_atim);
	return forward(fifo_vnodeop_p, vop_read_desc, v);
}

int
nfsfifo_write(void *v)
{
	struct nfsnode *np = VTONFS(static_cast<struct vop_write_args *>(v)->a_vp);
	np->n_flag |= NUPD;
	stamp_now(&np->n_mtim);
	return forward(fifo_vnodeop_p, vop_write_desc, v);
}

int
nfsspec_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	push_local_times(ap->a_vp, ap->a_cred, ap->a_p, false);
	return forward(spec_vnodeop_p, vop_close_desc, v);
}

int
nfsfifo_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	push_local_times(ap->a_vp, ap->a_cred, ap->a_p, true);
	return forward(fifo_vnodeop_p, vop_close_desc, v);
}

KERNEL_END

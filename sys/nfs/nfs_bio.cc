// The client's buffer and page I/O: file data through the page cache, links and
// directories through cache blocks, queued asynchronous I/O for the nfsio threads, and
// the unstable-write and commit bookkeeping of version 3.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mount.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vnode.h"
#include "miscfs/genfs/genfs.h"
#include "nfs/nfs.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"

// Moves file data between callers, the page cache and the server. nfs_bioread and nfs_write first
// check by lease or modification time that cached data still holds, then copy through page-cache
// windows; links and directories use cache blocks instead. nfs_doio turns a buffer into RPCs, and
// nfs_asyncio queues one on the mount. Version 3 writes may stay uncommitted on the server: their
// pages carry NFS_NEEDCOMMIT and the node keeps their byte ranges. Where both locks are held,
// nm_writeverflock is taken before n_commitlock, and nfs_clearcommit must be called with the
// former released.
KERNEL_BEGIN

namespace {

constexpr int NFS_MAXPUSHPAGES = MAXPHYS >> PAGE_SHIFT;

inline bool
ts_equal(const struct timespec &a, const struct vattr_time &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

inline void
ts_set(struct timespec *a, const struct vattr_time &b)
{
	a->tv_sec = b.tv_sec;
	a->tv_nsec = b.tv_nsec;
}

// Works for units that are not powers of two, unlike the page helpers below. v must not be
// negative, since % would then round toward zero. With unit 8192, 12288 goes down to 8192 and, in
// round_up, up to 16384.
inline off_t
round_down(off_t v, off_t unit)
{
	return v - v % unit;
}

inline off_t
round_up(off_t v, off_t unit)
{
	return round_down(v + unit - 1, unit);
}

inline off_t
page_trunc(off_t v)
{
	return v & ~(off_t)PAGE_MASK;
}

inline off_t
page_round(off_t v)
{
	return (v + PAGE_MASK) & ~(off_t)PAGE_MASK;
}

/* A lease mount's node needs a new lease before its cache may be trusted. */
bool
lease_stale(struct nfsmount *nmp, struct nfsnode *np, int rwflag)
{
	// Once nm_timeouts reaches the dead threshold an expired lease no longer counts as stale, so a
	// silent server does not bar use of the cache. Writing needs NQNFSWRITE however fresh the
	// lease is.
	return (time.tv_sec > np->n_expiry && nmp->nm_timeouts < nmp->nm_deadthresh) ||
	    (rwflag == ND_WRITE && (np->n_flag & NQNFSWRITE) == 0);
}

/* Gets a lease, retrying while the server says the old one ran out. */
int
lease_get(struct vnode *vp, int rwflag, struct ucred *cred, struct proc *p)
{
	int error;
	do {
		error = nqnfs_getlease(vp, rwflag, cred, p);
	} while (error == NQNFS_EXPIRED);
	return error;
}

int nfs_doio_fill(struct buf *bp, struct uio *uiop, struct proc *p);
int nfs_doio_push(struct buf *bp, struct uio *uiop);
int nfs_doio_raw(struct buf *bp, struct uio *uiop);

/* Regular-file data of one read pass, through mapping windows of the page cache. */
int
bioread_reg(struct vnode *vp, struct uio *uio)
{
	struct nfsnode *np = VTONFS(vp);
	int error = 0;
	nfsstats.biocache_reads++;
	while (uio->uio_resid > 0) {
		nfs_delayedtruncate(vp);
		if (np->n_size <= uio->uio_offset)
			break;
		// Reading a 10000-byte file at offset 8000 with room for 4096 gives 2000. ubc_alloc may
		// shorten that to its window; the loop then goes on from the offset that uiomove advanced.
		uint64_t left = (uint64_t)(np->n_size - uio->uio_offset);
		vsize_t bytelen = left < uio->uio_resid ? (vsize_t)left : uio->uio_resid;
		void *win = ubc_alloc(&vp->v_uobj, (uint64_t)uio->uio_offset, &bytelen, UBC_RD);
		error = uiomove(win, bytelen, uio);
		ubc_release(win, 0);
		if (error) {
			/* The file shrank under the copy: what is gone is not an error. */
			if (np->n_size <= uio->uio_offset)
				error = 0;
			break;
		}
	}
	return error;
}

/* The link text, from its one cache block. */
int
bioread_lnk(struct vnode *vp, struct uio *uio, struct proc *p)
{
	nfsstats.biocache_readlinks++;
	struct buf *bp = nfs_getcacheblk(vp, 0, NFS_LINKBLKSIZ, p);
	if (bp == nullptr)
		return EINTR;
	if ((bp->b_flags & B_DONE) == 0) {
		bp->b_flags |= B_READ;
		int error = nfs_doio(bp, p);
		if (error) {
			brelse(bp);
			return error;
		}
	}
	// b_resid keeps the unfilled part of the block, so a block found in the cache still tells how
	// long the text is.
	long valid = NFS_LINKBLKSIZ - bp->b_resid;
	if (valid < 0)
		valid = 0;
	size_t n = uio->uio_resid < (uint32_t)valid ? uio->uio_resid : (size_t)valid;
	int error = n > 0 ? uiomove(bp->b_data, n, uio) : 0;
	brelse(bp);
	return error;
}

/*
 * One directory block pass. *copied tells whether records were handed out; a partial
 * pass (the caller's room ran out) ends the read through *more.
 */
int
bioread_dir(struct vnode *vp, struct uio *uio, struct ucred *cred, struct proc *p, int cflag,
    bool *more)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	const bool xlate = (nmp->nm_flag & NFSMNT_XLATECOOKIE) != 0;
	*more = false;
diragain:
	nfsstats.biocache_readdirs++;
	struct nfsdircache *ndp = nfs_searchdircache(vp, uio->uio_offset, xlate, nullptr);
	if (ndp == nullptr) {
		/* A translated offset the cache forgot cannot be turned back into a cookie. */
		if (xlate)
			return EINVAL;
		ndp = nfs_enterdircache(vp, uio->uio_offset, uio->uio_offset, 0);
	}
	// The caller already stands at the known end: no block is needed and nothing is copied.
	if ((np->n_flag & NEOFVALID) && ndp->dc_cookie == np->n_direofoffset) {
		nfs_putdircache(np, ndp);
		nfsstats.direofcache_hits++;
		return 0;
	}
	struct buf *bp = nfs_getcacheblk(vp, (daddr_t)ndp->dc_blkcookie, NFS_DIRCACHEBLK, p);
	if (bp == nullptr) {
		nfs_putdircache(np, ndp);
		return EINTR;
	}
	if ((bp->b_flags & B_DONE) == 0) {
		// b_dcookie changes its meaning with the fill: before it, the cookie this block starts
		// from; after a successful nfs_doio, the cookie of the next block.
		bp->b_dcookie = (int64_t)ndp->dc_blkcookie;
		bp->b_flags |= B_READ;
		int error = nfs_doio(bp, p);
		if (error) {
			nfs_putdircache(np, ndp);
			brelse(bp);
			// The server rejects the cookie, so the cached positions and blocks built on such
			// cookies are dropped, and the reader gets EINVAL.
			if (error == NFSERR_BADCOOKIE) {
				nfs_invaldircache(vp, 0);
				(void)nfs_vinvalbuf(vp, 0, cred, p, 1);
				error = EINVAL;
			}
			return error;
		}
	}
	long valid = bp->b_bcount - bp->b_resid;
	// An empty block, or one starting at the known end, ends the read with success. B_NOCACHE
	// keeps it from being reused once released.
	if (valid == 0 || ((np->n_flag & NEOFVALID) && ndp->dc_blkcookie == np->n_direofoffset)) {
		KASSERT(bp->b_bcount != bp->b_resid || ndp->dc_blkcookie == (uint64_t)bp->b_dcookie);
		nfs_putdircache(np, ndp);
		bp->b_flags |= B_NOCACHE;
		brelse(bp);
		return 0;
	}

	/* The entry: as many whole records in as its number says. */
	caddr_t base = bp->b_data;
	caddr_t edp = base + valid;
	caddr_t dp = base, pdp = nullptr;
	int enn = 0;
	bool stale = false;
	// dc_entry counts the records of this block before the wanted offset. With 3, the loop steps
	// over three records and leaves pdp on the third, whose cookie must then equal dc_cookie;
	// entry 0 has no predecessor to compare. A bad length or too few records means that block and
	// position no longer belong together.
	while (enn < ndp->dc_entry) {
		int rl = nfs_dirent_reclen_at(dp);
		if (rl <= 0 || dp + rl > edp) {
			stale = true;
			break;
		}
		pdp = dp;
		dp += rl;
		enn++;
	}
	if (!stale && (dp >= edp || nfs_dirent_reclen_at(dp) <= 0 ||
	    dp + nfs_dirent_reclen_at(dp) > edp))
		stale = true;
	if (!stale && ndp->dc_entry != 0 && nfs_getcookie(pdp, nfs_dirent_reclen_at(pdp)) !=
	    ndp->dc_cookie)
		stale = true;
	// The block is released before the flush, which would otherwise wait for a buffer this thread
	// holds. After the flush the offset is looked up from scratch.
	if (stale) {
		nfs_putdircache(np, ndp);
		brelse(bp);
		nfs_invaldircache(vp, 0);
		(void)nfs_vinvalbuf(vp, 0, cred, p, 0);
		goto diragain;
	}

	/* Whole records that fit, their cookies entered when the caller wants them. */
	caddr_t start = dp;
	caddr_t ep = edp;
	bool partial = false;
	// Records are not split: with 1000 bytes of room and records of 300, three go out and 100
	// bytes stay unused.
	if ((uint32_t)(edp - dp) > uio->uio_resid) {
		ep = dp + uio->uio_resid;
		partial = true;
	}
	caddr_t last = nullptr;
	while (dp < ep) {
		int rl = nfs_dirent_reclen_at(dp);
		if (rl <= 0 || dp + rl > ep)
			break;
		if ((cflag & NFSBIO_CACHECOOKIES) && last != nullptr) {
			// enn already counts last, so it is the number of the record behind it, where a read
			// resuming from last's cookie has to begin.
			struct nfsdircache *nndp = nfs_enterdircache(vp,
			    (off_t)nfs_getcookie(last, nfs_dirent_reclen_at(last)),
			    (off_t)ndp->dc_blkcookie, enn);
			if (xlate)
				nfs_stashcookie32(last, nfs_dirent_reclen_at(last), nndp->dc_cookie32);
			nfs_putdircache(np, nndp);
		}
		last = dp;
		dp += rl;
		enn++;
	}
	size_t n = (size_t)(dp - start);
	if (last == nullptr) {
		/* Not even one record fits the room left. */
		nfs_putdircache(np, ndp);
		brelse(bp);
		return 0;
	}

	off_t curoff;
	// Stopping inside the block, the read resumes from the last record's cookie; at its end, from
	// the cookie of the next block. A translated cookie has to be stashed in the record here,
	// before uiomove copies the records out.
	if (dp < edp) {
		curoff = (off_t)nfs_getcookie(last, nfs_dirent_reclen_at(last));
		struct nfsdircache *nndp = nfs_enterdircache(vp, curoff, (off_t)ndp->dc_blkcookie, enn);
		if (xlate) {
			nfs_stashcookie32(last, nfs_dirent_reclen_at(last), nndp->dc_cookie32);
			curoff = nndp->dc_cookie32;
		}
		nfs_putdircache(np, nndp);
	} else {
		curoff = bp->b_dcookie;
	}
	nfs_putdircache(np, ndp);

	/* The next block begins where this one ends. */
	struct nfsdircache *nndp = nfs_enterdircache(vp, bp->b_dcookie, bp->b_dcookie, 0);
	if (xlate && curoff == bp->b_dcookie) {
		nfs_stashcookie32(last, nfs_dirent_reclen_at(last), nndp->dc_cookie32);
		curoff = nndp->dc_cookie32;
	}
	// Read-ahead is best effort: no buffer, or a refusal by nfs_asyncio, is not an error. Once
	// queued, the buffer is no longer this function's to release. A refused one is marked invalid,
	// since nothing was read into it, and a block already filled is just let go.
	if (nfs_numasync > 0 && nmp->nm_readahead > 0 && (np->n_flag & NEOFVALID) == 0 &&
	    (np->n_flag & NQNFSNONCACHE) == 0) {
		struct buf *rabp = nfs_getcacheblk(vp, (daddr_t)nndp->dc_blkcookie,
		    NFS_DIRCACHEBLK, p);
		if (rabp != nullptr) {
			if ((rabp->b_flags & (B_DONE | B_DELWRI)) == 0) {
				rabp->b_dcookie = (int64_t)nndp->dc_cookie;
				rabp->b_flags |= B_READ | B_ASYNC;
				if (nfs_asyncio(rabp)) {
					rabp->b_flags |= B_INVAL;
					brelse(rabp);
				}
			} else {
				brelse(rabp);
			}
		}
	}
	nfs_putdircache(np, nndp);

	int error = uiomove(start, n, uio);
	// uiomove advanced the offset by n bytes, which has no meaning in a directory; the cookie
	// chosen above replaces it.
	uio->uio_offset = curoff;
	if (np->n_flag & NQNFSNONCACHE)
		bp->b_flags |= B_INVAL;
	brelse(bp);
	// Asks nfs_bioread for another pass when the room did not limit this one, so that the next
	// block can fill what is left.
	if (error == 0 && !partial)
		*more = true;
	return error;
}

} // namespace

struct ucred *
nfs_curcred(void)
{
	struct proc *p = nfs_curproc();
	return p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
}

// Reads files, links and directories, checking the cache's freshness before the copy. Just
// bioread_dir can set more, so files and links are done after one pass. Reaching the end is a
// success that leaves uio_resid above zero.
int
nfs_bioread(struct vnode *vp, struct uio *uio, int, struct ucred *cred, int cflag)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct proc *p = nfs_curproc();
	int error = 0;

	if (uio->uio_direction != UIO_READ)
		panic("nfs_read mode");
	if (uio->uio_resid == 0)
		return 0;
	// Directory offsets are cookies, not byte positions, so one that looks negative is let
	// through.
	if (vp->v_type != VDIR && uio->uio_offset < 0)
		return EINVAL;
	if ((nmp->nm_flag & NFSMNT_NFSV3) && (nmp->nm_iflag & NFSMNT_GOTFSINFO) == 0)
		(void)nfs_fsinfo(nmp, vp, cred, p);
	if (vp->v_type != VDIR &&
	    (uint64_t)uio->uio_offset + uio->uio_resid > nmp->nm_maxfilesize)
		return EFBIG;
	// Without leases, freshness rests on the modification time. The flag keeps this client's own
	// unwritten file data in the cache instead of flushing it before each read.
	if ((nmp->nm_flag & NFSMNT_NQNFS) == 0 && (vp->v_type == VREG || vp->v_type == VDIR)) {
		error = nfs_flushstalebuf(vp, cred, p, NFS_FLUSHSTALEBUF_MYWRITE);
		if (error)
			return error;
	}
	bool more;
	do {
		if (nmp->nm_flag & NFSMNT_NQNFS) {
			bool fetched = false;
			if (lease_stale(nmp, np, ND_READ)) {
				error = lease_get(vp, ND_READ, cred, p);
				if (error)
					return error;
				fetched = true;
			}
			// n_lrev is compared with n_brev, the revision the cached data belongs to. If they
			// differ after a new lease, dirty data is saved, the cache is emptied, and n_brev
			// catches up only once the flush has succeeded.
			if (fetched && (np->n_lrev != np->n_brev || (np->n_flag & NQNFSNONCACHE) ||
			    ((np->n_flag & NMODIFIED) && vp->v_type == VDIR))) {
				if (vp->v_type == VDIR)
					nfs_invaldircache(vp, 0);
				error = nfs_vinvalbuf(vp, VINVAL_SAVE, cred, p, 1);
				if (error)
					return error;
				np->n_brev = np->n_lrev;
			} else if (!fetched && (np->n_flag & NMODIFIED) && vp->v_type == VDIR) {
				nfs_invaldircache(vp, 0);
				error = nfs_vinvalbuf(vp, VINVAL_SAVE, cred, p, 1);
				if (error)
					return error;
			}
		}
		// Uncached files, and links that are uncached or the root of a mount, are read straight
		// from the server. An uncached directory still goes through a block, which bioread_dir
		// invalidates after the copy.
		if ((np->n_flag & NQNFSNONCACHE) || ((vp->v_flag & VROOT) && vp->v_type == VLNK)) {
			switch (vp->v_type) {
			case VREG:
				return nfs_readrpc(vp, uio);
			case VLNK:
				return nfs_readlinkrpc(vp, uio, cred);
			case VDIR:
				break;
			default:
				printf(" NQNFSNONCACHE: type %x unexpected\n", vp->v_type);
			}
		}
		more = false;
		switch (vp->v_type) {
		case VREG:
			error = bioread_reg(vp, uio);
			break;
		case VLNK:
			error = bioread_lnk(vp, uio, p);
			break;
		case VDIR:
			error = bioread_dir(vp, uio, cred, p, cflag, &more);
			break;
		default:
			printf(" nfsbioread: type %x unexpected\n", vp->v_type);
			break;
		}
	} while (error == 0 && uio->uio_resid > 0 && more);
	return error;
}

// Copies the caller's data into the page cache and pushes it by blocks of wsize; without IOF_SYNC
// or an uncached node it returns before the server has everything. Errors of later pushes
// therefore surface in a following call.
int
nfs_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	struct uio *uio = ap->a_uio;
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	struct ucred *cred = ap->a_cred;
	struct proc *p = uio->uio_procp;
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	int ioflag = ap->a_ioflag;
	int error = 0;

	if (uio->uio_direction != UIO_WRITE)
		panic("nfs_write mode");
	if (uio->uio_space == UIO_USERSPACE && uio->uio_procp != nfs_curproc())
		panic("nfs_write proc");
	if (vp->v_type != VREG)
		return EIO;
	// set_writeerr parked the error of an earlier push in the node. It is handed out once, and
	// this call writes nothing.
	if (np->n_flag & NWRITEERR) {
		np->n_flag &= ~NWRITEERR;
		return np->n_error;
	}
	if ((nmp->nm_flag & NFSMNT_NFSV3) && (nmp->nm_iflag & NFSMNT_GOTFSINFO) == 0)
		(void)nfs_fsinfo(nmp, vp, cred, p);
	// Modified data goes out before the attributes are fetched, so that the size appended to
	// includes it. Zeroing n_attrstamp keeps VOP_GETATTR from answering with old attributes;
	// n_size is read after it.
	if (ioflag & (IO_APPEND | IOF_SYNC)) {
		if (np->n_flag & NMODIFIED) {
			np->n_attrstamp = 0;
			error = nfs_vinvalbuf(vp, VINVAL_SAVE, cred, p, 1);
			if (error)
				return error;
		}
		if (ioflag & IO_APPEND) {
			struct vattr vattr;
			np->n_attrstamp = 0;
			error = VOP_GETATTR(vp, &vattr, cred, p);
			if (error)
				return error;
			uio->uio_offset = np->n_size;
		}
	}
	if (uio->uio_offset < 0)
		return EINVAL;
	if ((uint64_t)uio->uio_offset + uio->uio_resid > nmp->nm_maxfilesize)
		return EFBIG;
	if (uio->uio_resid == 0)
		return 0;
	// The limit is applied to the whole request: 200 bytes at offset 900 under a limit of 1000
	// fail entirely, with no partial write.
	if (p != nullptr && p->p_limit != nullptr &&
	    uio->uio_offset + (int64_t)uio->uio_resid > p->p_limit->pl_rlimit[RLIMIT_FSIZE].rlim_cur) {
		psignal(p, SIGXFSZ);
		return EFBIG;
	}
	if ((np->n_flag & NQNFSNONCACHE) && uio->uio_iovcnt == 1) {
		int iomode = NFSV3WRITE_FILESYNC;
		bool stale = false;
		(void)lockmgr(&nmp->nm_writeverflock, LK_REQ_SHARED, nullptr);
		error = nfs_writerpc(vp, uio, &iomode, false, &stale);
		(void)lockmgr(&nmp->nm_writeverflock, LK_REQ_RELEASE, nullptr);
		// Runs after the shared lock is released, because nfs_clearcommit takes the same lock
		// exclusively and would wait for this very thread.
		if (stale)
			nfs_clearcommit(vp->v_mount);
		return error;
	}

	const off_t wsize = nmp->nm_wsize > 0 ? nmp->nm_wsize : NFS_WSIZE;
	off_t origoff = uio->uio_offset;
	bool wrotedata = false, extended = false;
	do {
		if (nmp->nm_flag & NFSMNT_NQNFS) {
			if (lease_stale(nmp, np, ND_WRITE)) {
				error = lease_get(vp, ND_WRITE, cred, p);
				if (error)
					break;
			}
			if (np->n_lrev != np->n_brev || (np->n_flag & NQNFSNONCACHE)) {
				error = nfs_vinvalbuf(vp, VINVAL_SAVE, cred, p, 1);
				if (error)
					break;
				np->n_brev = np->n_lrev;
			}
		}
		nfsstats.biocache_writes++;
		off_t oldoff = uio->uio_offset;
		int64_t oldsize = np->n_size;
		vsize_t bytelen = uio->uio_resid;
		np->n_flag |= NMODIFIED;
		if (np->n_size < oldoff + (off_t)bytelen)
			np->n_size = oldoff + (off_t)bytelen;
		/* Whole new pages are not read from the server only to be overwritten. */
		bool overwrite = (oldoff & PAGE_MASK) == 0 && (bytelen & PAGE_MASK) == 0 &&
		    (uint64_t)oldoff >= vp->v_size;
		void *win = ubc_alloc(&vp->v_uobj, (uint64_t)oldoff, &bytelen,
		    UBC_WR | (overwrite ? UBC_PREFAULT : 0));
		error = uiomove(win, bytelen, uio);
		ubc_release(win, 0);
		if (error) {
			// After a failed copy the prefaulted pages may hold no file data, so those past the
			// old end are freed and n_size returns to its value before this round.
			if (overwrite) {
				np->n_size = oldsize;
				(void)VOP_PUTPAGES(vp, page_round((off_t)vp->v_size),
				    oldoff + (off_t)bytelen, PGO_SYNCIO | PGO_FREE);
			}
			break;
		}
		wrotedata = true;
		if (vp->v_size < (uint64_t)uio->uio_offset) {
			uvm_vnp_setsize(vp, (uint64_t)uio->uio_offset);
			extended = true;
		}
		// Crossing a wsize boundary starts the write-back of the blocks touched, without waiting.
		// With wsize 8192, a copy from 4096 to 12288 crosses at 8192 and pushes 0 to 16384; one
		// from 0 to 4096 stays inside its block and pushes nothing.
		if (round_down(oldoff, wsize) != round_down(uio->uio_offset, wsize)) {
			(void)VOP_PUTPAGES(vp, page_trunc(round_down(oldoff, wsize)),
			    page_round(round_up(uio->uio_offset, wsize)), PGO_CLEANIT);
		}
	} while (uio->uio_resid > 0);
	if (wrotedata)
		knote(vp->v_klist, VNOTE_WRITE | (extended ? VNOTE_EXTEND : 0));
	// The whole request is pushed again, this time waiting, from the block holding origoff. That
	// offset was taken after IO_APPEND had moved it, so it is where the data really went.
	if (error == 0 && ((np->n_flag & NQNFSNONCACHE) || (ioflag & IOF_SYNC))) {
		error = VOP_PUTPAGES(vp, page_trunc(round_down(origoff, wsize)),
		    page_round(round_up(uio->uio_offset, wsize)), PGO_CLEANIT | PGO_SYNCIO);
	}
	return error;
}

// Returns null on an interruptible mount once nfs_sigintr reports a signal. The first try sleeps
// with PCATCH; the later ones use a two-second timeout instead, as a signal still pending would
// end each PCATCH sleep at once and make the loop spin.
struct buf *
nfs_getcacheblk(struct vnode *vp, daddr_t bn, int size, struct proc *p)
{
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	if ((nmp->nm_flag & NFSMNT_INT) == 0)
		return getblk(vp, bn, size, 0, 0);
	struct buf *bp = getblk(vp, bn, size, PCATCH, 0);
	while (bp == nullptr) {
		if (nfs_sigintr(nmp, nullptr, p))
			return nullptr;
		bp = getblk(vp, bn, size, 0, 2 * hz);
	}
	return bp;
}

// Flushes of one node run one at a time under NFLUSHINPROG, and vinvalbuf is retried until it
// succeeds or, if intrflg applies, a signal ends it. NMODIFIED is cleared on success alone, so a
// failed flush leaves the node marked as having unsaved data.
int
nfs_vinvalbuf(struct vnode *vp, int flags, struct ucred *cred, struct proc *p, int intrflg)
{
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	if ((nmp->nm_flag & NFSMNT_INT) == 0)
		intrflg = 0;
	int slpflag = intrflg ? PCATCH : 0;
	int slptimeo = intrflg ? 2 * hz : 0;
	while (np->n_flag & NFLUSHINPROG) {
		np->n_flag |= NFLUSHWANT;
		// Sleeps without PCATCH; on an interruptible mount the two-second timeout is what gives
		// nfs_sigintr its turn. Any other wakeup just tests the flag again.
		int error = tsleep(&np->n_flag, PRIBIO + 2, "nfsvinval", slptimeo);
		if (error && intrflg && nfs_sigintr(nmp, nullptr, p))
			return EINTR;
	}
	np->n_flag |= NFLUSHINPROG;
	int error = vinvalbuf(vp, flags, cred, p, slpflag, 0);
	while (error) {
		if (intrflg && nfs_sigintr(nmp, nullptr, p)) {
			error = EINTR;
			break;
		}
		error = vinvalbuf(vp, flags, cred, p, 0, slptimeo);
	}
	if (error == 0)
		np->n_flag &= ~NMODIFIED;
	np->n_flag &= ~NFLUSHINPROG;
	if (np->n_flag & NFLUSHWANT) {
		np->n_flag &= ~NFLUSHWANT;
		wakeup(&np->n_flag);
	}
	return error;
}

// Compares the server's modification time with n_datamtime, the time the cached data belongs to,
// and flushes on a difference. A modified node takes the other branch: its own writes move the
// server's time, so the new time is simply adopted after the optional flush.
int
nfs_flushstalebuf(struct vnode *vp, struct ucred *cred, struct proc *p, int flags)
{
	struct nfsnode *np = VTONFS(vp);
	struct vattr vattr;
	int error;
	if (np->n_flag & NMODIFIED) {
		if ((flags & NFS_FLUSHSTALEBUF_MYWRITE) == 0 || vp->v_type != VREG) {
			if (vp->v_type == VDIR)
				nfs_invaldircache(vp, 0);
			error = nfs_vinvalbuf(vp, VINVAL_SAVE, cred, p, 1);
			if (error)
				return error;
		}
		np->n_attrstamp = 0;
		error = VOP_GETATTR(vp, &vattr, cred, p);
		if (error)
			return error;
		ts_set(&np->n_datamtime, vattr.va_mtime);
		return 0;
	}
	error = VOP_GETATTR(vp, &vattr, cred, p);
	if (error)
		return error;
	if (!ts_equal(np->n_datamtime, vattr.va_mtime)) {
		if (vp->v_type == VDIR)
			nfs_invaldircache(vp, 0);
		error = nfs_vinvalbuf(vp, VINVAL_SAVE, cred, p, 1);
		if (error)
			return error;
		ts_set(&np->n_datamtime, vattr.va_mtime);
	}
	return 0;
}

// Queues bp on its mount and returns 0, after which the buffer belongs to the queue. On EIO or
// EINTR nothing was queued and the caller still has to do the I/O itself or release the buffer.
int
nfs_asyncio(struct buf *bp)
{
	struct nfsmount *nmp = VFSTONFS(bp->b_vp->v_mount);
	struct proc *p = nfs_curproc();
	if (nfs_numasync == 0)
		return EIO;
	int slpflag = 0, slptimeo = 0;
again:
	if (nmp->nm_flag & NFSMNT_INT)
		slpflag = PCATCH;
	bool gotiod = false;
	for (int i = 0; i < NFS_MAXASYNCDAEMON; i++) {
		struct nfs_iod *iod = &nfs_asyncdaemon[i];
		// A non-null nid_want marks an idle thread. It is cleared before the wakeup so that no
		// other caller picks the same thread, and nm_bufqiods counts it for this mount right away.
		if (iod->nid_want != nullptr) {
			iod->nid_want = nullptr;
			iod->nid_mount = nmp;
			wakeup(&iod->nid_want);
			nmp->nm_bufqiods++;
			gotiod = true;
			break;
		}
	}
	// With no idle thread the buffer may still be queued if some thread already serves this mount,
	// as it will come back to the queue.
	if (!gotiod && nmp->nm_bufqiods == 0)
		return EIO;
	/* The page daemon must not wait for the threads: they may need memory it frees. */
	if (p == nullptr || p != uvm.daemon_proc) {
		// Limits the queue to two buffers for each thread: with four threads the ninth has to
		// wait. An interrupted sleep that was no reason to give up goes on with a timeout and
		// without PCATCH.
		while (nmp->nm_bufqlen >= 2 * nfs_numasync) {
			nmp->nm_bufqwant = 1;
			int error = tsleep(&nmp->nm_bufq, slpflag | PRIBIO | PNORELOCK, "nfsaio",
			    slptimeo);
			if (error) {
				if (nfs_sigintr(nmp, nullptr, p))
					return EINTR;
				if (slpflag == PCATCH) {
					slpflag = 0;
					slptimeo = 2 * hz;
				}
			}
			/* The threads serving the mount may have gone while this one slept. */
			if (nmp->nm_bufqiods == 0)
				goto again;
		}
	}
	tailq_insert_tail(&nmp->nm_bufq, bp, &buf::b_freelist);
	nmp->nm_bufqlen++;
	return 0;
}

// Runs the I/O of one buffer to completion in the calling thread: B_PHYS bypasses the cache,
// B_READ fills the buffer, anything else pushes cached pages. The error travels in a local because
// biodone may give an asynchronous buffer away, so bp is not looked at afterwards.
int
nfs_doio(struct buf *bp, struct proc *p)
{
	struct iovec io;
	struct uio uio;
	io.iov_base = bp->b_data;
	io.iov_len = (uint32_t)bp->b_bcount;
	uio.uio_iov = &io;
	uio.uio_iovcnt = 1;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_procp = nullptr;
	uio.uio_resid = (uint32_t)bp->b_bcount;
	uio.uio_offset = (off_t)bp->b_blkno << DEV_BSHIFT;
	int error;
	if (bp->b_flags & B_PHYS)
		error = nfs_doio_raw(bp, &uio);
	else if (bp->b_flags & B_READ)
		error = nfs_doio_fill(bp, &uio, p);
	else
		error = nfs_doio_push(bp, &uio);
	bp->b_resid = uio.uio_resid;
	biodone(bp);
	return error;
}

namespace {

int
nfs_doio_fill(struct buf *bp, struct uio *uiop, struct proc *p)
{
	struct vnode *vp = bp->b_vp;
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	int error = 0;
	uiop->uio_direction = UIO_READ;
	switch (vp->v_type) {
	case VREG: {
		nfsstats.read_bios++;
		error = nfs_readrpc(vp, uiop);
		if (error == 0 && uiop->uio_resid > 0) {
			/* A hole the server does not have yet, or the end of the file. */
			KDASSERT(vp->v_size >= (uint64_t)uiop->uio_offset + uiop->uio_resid);
			// With b_bcount 8192 and 3192 bytes not delivered, done is 5000 and the last 3192
			// bytes are zeroed. Without this the buffer's former content would show up as file
			// data.
			long done = bp->b_bcount - (long)uiop->uio_resid;
			memset(bp->b_data + done, 0, uiop->uio_resid);
			uiop->uio_resid = 0;
		}
		bool changed;
		if (nmp->nm_flag & NFSMNT_NQNFS)
			changed = lease_stale(nmp, np, ND_READ) && np->n_lrev != np->n_brev;
		else
			changed = !ts_equal(np->n_datamtime, np->n_vattr->va_mtime);
		// A program whose text changed on the server would run on with a mix of old and new pages,
		// so it is killed. With p null there is no process to signal.
		if (p != nullptr && (vp->v_flag & VTEXT) && changed) {
			struct session *tp = tprintf_open(p);
			tprintf(tp, "Process killed due to text file modification\n");
			tprintf_close(tp);
			psignal(p, SIGKILL);
		}
		break;
	}
	case VDIR:
		nfsstats.readdir_bios++;
		uiop->uio_offset = bp->b_dcookie;
		if (nmp->nm_flag & NFSMNT_RDIRPLUS) {
			error = nfs_readdirplusrpc(vp, uiop, np->n_rcred);
			/* A server without READDIRPLUS is read with READDIR from now on. */
			if (error == NFSERR_NOTSUPP || error == ENOTSUP) {
				// Cleared on the mount, so its other directories skip the attempt as well.
				nmp->nm_flag &= ~NFSMNT_RDIRPLUS;
				error = 0;
			} else {
				goto dirdone;
			}
		}
		error = nfs_readdirrpc(vp, uiop, np->n_rcred);
	dirdone:
		if (error == 0)
			bp->b_dcookie = uiop->uio_offset;
		break;
	case VLNK:
		KASSERT(uiop->uio_offset == (off_t)0);
		nfsstats.readlink_bios++;
		error = nfs_readlinkrpc(vp, uiop, nfs_curcred());
		break;
	default:
		printf("nfs_doio:  type %x unexpected\n", vp->v_type);
		break;
	}
	if (error) {
		bp->b_error = error;
		bp->b_flags |= B_ERROR;
	}
	return error;
}

// Records the error twice: in the buffer for whoever waits on it, and in the node, where the next
// nfs_write finds NWRITEERR and returns it.
void
set_writeerr(struct buf *bp, struct nfsnode *np, int error)
{
	bp->b_flags |= B_ERROR;
	bp->b_error = np->n_error = error;
	np->n_flag |= NWRITEERR;
}

// Writes a buffer of cached pages, or merely commits them if the server already holds their data.
// Unstable mode is tried for asynchronous version 3 pushes; those pages stay marked NFS_NEEDCOMMIT
// so that a later push takes the commit branch.
int
nfs_doio_push(struct buf *bp, struct uio *uiop)
{
	struct vnode *vp = bp->b_vp;
	struct nfsnode *np = VTONFS(vp);
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	struct uvm_object *uobj = &vp->v_uobj;
	const off_t off = uiop->uio_offset;
	const off_t cnt = bp->b_bcount;
	const int npages = (int)((bp->b_bcount + PAGE_MASK) >> PAGE_SHIFT);
	struct vm_page *pgs[NFS_MAXPUSHPAGES];
	int error;
	KASSERT(npages <= NFS_MAXPUSHPAGES);
	for (int i = 0; i < npages; i++)
		pgs[i] = uvm_pageratop((vaddr_t)bp->b_data + ((vaddr_t)i << PAGE_SHIFT));

	int iomode = (bp->b_flags & B_ASYNC) && (nmp->nm_flag & NFSMNT_NFSV3) ?
	    NFSV3WRITE_UNSTABLE : NFSV3WRITE_FILESYNC;
again:
	(void)lockmgr(&nmp->nm_writeverflock, LK_REQ_SHARED, nullptr);
	bool needcommit = true;
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		if (pg->uobject == uobj && pg->offset == (uint64_t)off + ((uint64_t)i << PAGE_SHIFT)) {
			KASSERT(pg->flags & PG_BUSY);
			// Pages about to leave memory could not be sent again if the server lost uncommitted
			// data, so their write has to be stable. One such page, or one that is not the file's
			// own, decides for the whole buffer.
			if (pg->flags & (PG_PAGEOUT | PG_RELEASED))
				iomode = NFSV3WRITE_FILESYNC;
			if ((pg->flags & NFS_NEEDCOMMIT) == 0)
				needcommit = false;
		} else {
			iomode = NFSV3WRITE_FILESYNC;
			needcommit = false;
		}
	}

	if (needcommit) {
		(void)lockmgr(&np->n_commitlock, LK_REQ_EXCLUSIVE, nullptr);
		error = 0;
		// If an earlier commit covered this range, no RPC is needed. If the range lies within the
		// pending one, the entire pending span is committed in one call, which spares its other
		// pages their own; otherwise just this buffer's bytes are.
		if (!nfs_in_committed_range(vp, off, cnt)) {
			bool whole = nfs_in_tobecommitted_range(vp, off, cnt);
			off_t coff = whole ? np->n_pushlo : off;
			off_t ccnt = whole ? np->n_pushhi - np->n_pushlo : cnt;
			error = nfs_commit(vp, coff, (uint32_t)ccnt, nfs_curproc());
			if (error == 0) {
				if (whole)
					nfs_merge_commit_ranges(vp);
				else
					nfs_add_committed_range(vp, off, cnt);
			}
		}
		(void)lockmgr(&np->n_commitlock, LK_REQ_RELEASE, nullptr);
		(void)lockmgr(&nmp->nm_writeverflock, LK_REQ_RELEASE, nullptr);
		if (error == 0) {
			uiop->uio_resid = 0;
			for (int i = 0; i < npages; i++)
				pgs[i]->flags &= ~(NFS_NEEDCOMMIT | PG_RDONLY);
			return 0;
		}
		if (error == NFSERR_STALEWRITEVERF) {
			/* The server lost what it had not committed: write the pages again. */
			nfs_clearcommit(vp->v_mount);
			// nfs_clearcommit took NFS_NEEDCOMMIT off the pages, so the next pass finds needcommit
			// false and sends the data. Both locks were dropped above, and iomode keeps its value.
			goto again;
		}
		set_writeerr(bp, np, error);
		return error;
	}

	bool pageprotected = false;
	if (iomode == NFSV3WRITE_UNSTABLE) {
		/* Until the commit the pages must not change under the data the server holds. */
		for (int i = 0; i < npages; i++) {
			pgs[i]->flags |= NFS_NEEDCOMMIT | PG_RDONLY;
			pmap_page_protect(pgs[i], VM_PROT_READ);
		}
		pageprotected = true;
	}
	nfsstats.write_bios++;
	uiop->uio_direction = UIO_WRITE;
	bool stalewriteverf = false;
	error = nfs_writerpc(vp, uiop, &iomode, pageprotected, &stalewriteverf);
	if (error) {
		set_writeerr(bp, np, error);
	} else if (iomode != NFSV3WRITE_UNSTABLE) {
		(void)lockmgr(&np->n_commitlock, LK_REQ_EXCLUSIVE, nullptr);
		nfs_del_committed_range(vp, off, cnt);
		(void)lockmgr(&np->n_commitlock, LK_REQ_RELEASE, nullptr);
		for (int i = 0; i < npages; i++)
			pgs[i]->flags &= ~(NFS_NEEDCOMMIT | PG_RDONLY);
	} else {
		(void)lockmgr(&np->n_commitlock, LK_REQ_EXCLUSIVE, nullptr);
		nfs_add_tobecommitted_range(vp, off, cnt);
		// Keeps the pending span bounded by committing its front half. With a commit size of 1 MB,
		// a span of 1.2 MB has its first 512 KB committed and the rest left pending.
		if ((uint64_t)(np->n_pushhi - np->n_pushlo) > nfs_commitsize) {
			off_t clo = np->n_pushlo;
			off_t ccnt = (off_t)(nfs_commitsize >> 1);
			int cerror = nfs_commit(vp, clo, (uint32_t)ccnt, nfs_curproc());
			if (cerror == 0) {
				nfs_add_committed_range(vp, clo, ccnt);
				nfs_del_tobecommitted_range(vp, clo, ccnt);
			} else if (cerror == NFSERR_STALEWRITEVERF) {
				stalewriteverf = true;
			}
			/*
			 * Pages of this write the commit did not cover stay dirty, so that
			 * their next write-back commits them; clean, they would never be.
			 */
			if (!nfs_in_committed_range(vp, off, cnt))
				for (int i = 0; i < npages; i++)
					pgs[i]->flags &= ~PG_CLEAN;
		} else {
			// No commit was sent, so the pages stay dirty although the server has their data;
			// their next push then commits them.
			for (int i = 0; i < npages; i++)
				pgs[i]->flags &= ~PG_CLEAN;
		}
		(void)lockmgr(&np->n_commitlock, LK_REQ_RELEASE, nullptr);
	}
	(void)lockmgr(&nmp->nm_writeverflock, LK_REQ_RELEASE, nullptr);
	// Waits until the shared lock is released, since nfs_clearcommit takes it exclusively.
	if (stalewriteverf)
		nfs_clearcommit(vp->v_mount);
	return error;
}

// Transfers straight between the buffer and the server. Its writes ask for stable data, so no page
// is marked and no range recorded; a changed write verifier still invalidates what other writes of
// the mount left uncommitted.
int
nfs_doio_raw(struct buf *bp, struct uio *uiop)
{
	struct vnode *vp = bp->b_vp;
	struct nfsmount *nmp = VFSTONFS(vp->v_mount);
	int error;
	if (bp->b_flags & B_READ) {
		uiop->uio_direction = UIO_READ;
		nfsstats.read_physios++;
		error = nfs_readrpc(vp, uiop);
	} else {
		int iomode = NFSV3WRITE_DATASYNC;
		bool stale = false;
		uiop->uio_direction = UIO_WRITE;
		nfsstats.write_physios++;
		(void)lockmgr(&nmp->nm_writeverflock, LK_REQ_SHARED, nullptr);
		error = nfs_writerpc(vp, uiop, &iomode, false, &stale);
		(void)lockmgr(&nmp->nm_writeverflock, LK_REQ_RELEASE, nullptr);
		if (stale)
			nfs_clearcommit(vp->v_mount);
	}
	if (error) {
		bp->b_flags |= B_ERROR;
		bp->b_error = error;
	}
	return error;
}

} // namespace

// Lets genfs_getpages bring the pages in, then sets them up for the access. Pages fetched for
// writing lose their commit state, because the data the server holds is about to become outdated.
int
nfs_getpages(void *v)
{
	auto *ap = static_cast<struct vop_getpages_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct nfsnode *np = VTONFS(vp);
	struct vm_page **pgs = ap->a_m;
	const bool locked = (ap->a_flags & PGO_MAPLOCKED) != 0;
	const bool write = (ap->a_access_type & VM_PROT_WRITE) != 0;
	const bool v3 = nfs_isv3(vp);
	struct vm_page *opgs[NFS_MAXFAULTPAGES];
	int onpages = 0;

	// The caller's page array is saved before genfs_getpages overwrites it, for the one case below
	// that has to back out.
	if (write && v3 && locked) {
		KASSERT(pgs != nullptr);
		onpages = *ap->a_count < NFS_MAXFAULTPAGES ? *ap->a_count : NFS_MAXFAULTPAGES;
		memcpy(opgs, pgs, (size_t)onpages * sizeof(opgs[0]));
	}
	int error = genfs_getpages(v);
	if (error)
		return error;
	int npages = *ap->a_count;
	if (!write) {
		/* Unmodified, a store must fault so that the node learns it is modified. */
		if ((np->n_flag & NMODIFIED) == 0 && pgs != nullptr) {
			for (int i = 0; i < npages; i++) {
				struct vm_page *pg = pgs[i];
				if (pg != nullptr && pg != PGO_DONTCARE)
					pg->flags |= PG_RDONLY;
			}
		}
		return 0;
	}
	if (v3) {
		if (!locked) {
			(void)lockmgr(&np->n_commitlock, LK_REQ_EXCLUSIVE, nullptr);
		} else {
			// With PGO_MAPLOCKED the thread must not sleep. If the lock is taken, the pages are
			// unbusied, their waiters woken, the array restored and the count set to 0, as if
			// nothing had been fetched, and the error goes to the caller.
			error = lockmgr(&np->n_commitlock, LK_REQ_EXCLUSIVE | LK_OPT_NOWAIT, nullptr);
			if (error) {
				KASSERT(locked != 0);
				for (int i = 0; i < npages; i++) {
					struct vm_page *pg = pgs[i];
					if (pg == nullptr || pg == PGO_DONTCARE)
						continue;
					if (pg->flags & PG_WANTED)
						wakeup(pg);
					pg->flags &= ~(PG_BUSY | PG_WANTED);
				}
				*ap->a_count = 0;
				memcpy(pgs, opgs, (size_t)onpages * sizeof(opgs[0]));
				return error;
			}
		}
		off_t len = (off_t)npages << PAGE_SHIFT;
		// Both records must forget the range: left in either, a later push could take the new data
		// for committed, or commit it without sending it.
		nfs_del_committed_range(vp, ap->a_offset, len);
		nfs_del_tobecommitted_range(vp, ap->a_offset, len);
	}
	np->n_flag |= NMODIFIED;
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		if (pg == nullptr || pg == PGO_DONTCARE)
			continue;
		pg->flags &= ~(NFS_NEEDCOMMIT | PG_RDONLY);
	}
	if (v3)
		(void)lockmgr(&np->n_commitlock, LK_REQ_RELEASE, nullptr);
	return 0;
}

// Forgets all uncommitted state of the mount after the server's write verifier changed. The
// exclusive lock waits for pushes in progress. Page dirtiness is untouched, so pages left dirty
// for a commit are written in full at their next push. The stale flag is cleared last, when each
// node has been handled.
void
nfs_clearcommit(struct mount *mp)
{
	struct nfsmount *nmp = VFSTONFS(mp);
	(void)lockmgr(&nmp->nm_writeverflock, LK_REQ_EXCLUSIVE, nullptr);
	for (struct vnode *vp = list_first(&mp->mnt_vnodelist); vp != nullptr;
	    vp = list_next(vp, &vnode::v_mntvnodes)) {
		KASSERT(vp->v_mount == mp);
		if (vp->v_type != VREG || vp->v_data == nullptr)
			continue;
		struct nfsnode *np = VTONFS(vp);
		np->n_pushlo = np->n_pushhi = np->n_pushedlo = np->n_pushedhi = 0;
		np->n_commitflags &= ~(NFS_COMMIT_PUSH_VALID | NFS_COMMIT_PUSHED_VALID);
		for (struct vm_page *pg = tailq_first(&vp->v_uobj.memq); pg != nullptr;
		    pg = tailq_next(pg, &vm_page::listq))
			pg->flags &= ~NFS_NEEDCOMMIT;
	}
	nmp->nm_iflag &= ~NFSMNT_STALEWRITEVERF;
	(void)lockmgr(&nmp->nm_writeverflock, LK_REQ_RELEASE, nullptr);
}

KERNEL_END

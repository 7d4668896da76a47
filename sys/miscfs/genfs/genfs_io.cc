// Page-cache I/O of block-mapped file systems and block devices: pages found or made by
// the vnode pager, read in as few transfers as the block map allows (with read-ahead),
// and dirty pages written back in clusters. The compatibility pair goes through the
// file system's read and write instead, for those that cannot map blocks.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/buf.h"
#include "kern/cred.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "uvm/uvm_pmap.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "miscfs/genfs/genfs.h"
#include "uvm/uvm_aio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vnode.h"

// Moves file data between the page cache and storage. A fault or read enters genfs_getpages, which
// finds busy pages, fills the ones still marked PG_FAKE and hands the requested ones back busy;
// genfs_putpages walks a vnode's pages, gathers dirty neighbours and passes each cluster to the
// node's gop_write. Both transfer paths use one master buffer whose b_resid counts down as child
// transfers and skipped bytes are accounted for, so it completes once. The node's glock keeps
// block allocation apart from block lookups in getpages, and g_dirtygen tells a cleaning pass that
// a write fault happened meanwhile. The compat pair keeps the same page rules but moves data with
// VOP_READ and VOP_WRITE.
KERNEL_BEGIN

int genfs_rapages = 16;		/* pages per read-ahead request; at most 16 */
int genfs_racount = 2;		/* read-ahead requests per trigger */
// Counts read-ahead calls that return EBUSY, which means pages there are in use; those windows are
// stepped over, and one more than this ends the read-ahead.
int genfs_raskip = 2;		/* busy read-ahead windows tolerated */

namespace {

// Bounds a single getpages request and a putpages cluster, and sizes their on-stack page arrays.
constexpr int GENFS_MAXPAGES = 16;
// The highest page-aligned offset a signed 64-bit off_t can hold with 4096-byte pages; putpages
// uses it as "to the end of the object".
constexpr off_t GENFS_MAXOFF = 0x7ffffffffffff000LL;
constexpr int BPRIO_NONCRITICAL = 0;
constexpr int BPRIO_TIMELIMITED = 1;

struct proc *
current_proc(void)
{
	// curlwp may be null, so callers must cope with a null process.
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

struct ucred *
current_cred(void)
{
	struct proc *p = current_proc();
	return p != nullptr && p->p_cred != nullptr ? p->p_cred->pc_ucred : nullptr;
}

bool
is_pagedaemon(void)
{
	struct proc *p = current_proc();
	return p != nullptr && p == uvm.daemon_proc;
}

/* File-system and device block shifts: the mount's for a file, 512 bytes otherwise. */
void
block_shifts(const struct vnode *vp, int *fs_bshift, int *dev_bshift)
{
	if (vp->v_type == VREG && vp->v_mount != nullptr) {
		*fs_bshift = vp->v_mount->mnt_fs_bshift;
		*dev_bshift = vp->v_mount->mnt_dev_bshift;
	} else {
		*fs_bshift = 9;
		*dev_bshift = 9;
	}
}

bool
mount_flag(const struct vnode *vp, int flag)
{
	return vp->v_mount != nullptr && (vp->v_mount->mnt_flag & flag) != 0;
}

// Takes a zeroed buffer from the shared pool; callers raise to splbio around it. NOLIST and the -1
// index record that the buffer is on no vnode list and no free list.
struct buf *
pager_buf(void)
{
	struct buf *bp = static_cast<struct buf *>(pool_get(&bufpool, PR_MAYSLEEP));
	memset(bp, 0, sizeof(*bp));
	bp->b_prio = BPRIO_DEFAULT;
	bp->b_dev = NODEV;
	bp->b_vnbufs.le_prev = NOLIST;
	bp->b_freelistindex = -1;
	list_init(&bp->b_dep);
	return bp;
}

/* Pages being read are never handed out with stale contents: fake ones go. */
void
release_pages(struct vm_page **pgs, int npages)
{
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		// Arrays may have gaps: a failed no-wait lookup leaves null slots.
		if (pg == nullptr || pg == PGO_DONTCARE)
			continue;
		// A page still fake never got its data, so it is marked released and uvm_page_unbusy frees
		// it instead of leaving garbage in the cache.
		if (pg->flags & PG_FAKE)
			pg->flags |= PG_RELEASED;
	}
	uvm_page_unbusy(pgs, npages);
}

/* Bytes of a transfer that needed no I/O are charged to the master as if transferred. */
void
charge_skipped(struct buf *mbp, long skipbytes, int error)
{
	// Completion of child transfers changes the same b_resid at interrupt level, so the error, the
	// subtraction and the zero test must happen as one step under splbio.
	SplGuard s(splbio());
	if (error != 0) {
		mbp->b_flags |= B_ERROR;
		mbp->b_error = error;
	}
	mbp->b_resid -= skipbytes;
	// Whoever brings the count to zero completes the master. If children are still running, this
	// does nothing and the last of them does it.
	if (mbp->b_resid == 0)
		biodone(mbp);
}

void
set_device(struct buf *bp, struct vnode *devvp)
{
	bp->b_dev = devvp != nullptr && devvp->v_type == VBLK ? devvp->v_rdev : NODEV;
}

} // namespace

int
genfs_getpages(void *v)
{
	auto *ap = static_cast<struct vop_getpages_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct uvm_object *uobj = &vp->v_uobj;
	struct genfs_node *gp = VTOG(vp);
	const struct genfs_ops *gop = gp->g_op;
	int flags = ap->a_flags;
	off_t origoffset = ap->a_offset;

	/* 1. */
	bool async = (flags & PGO_SYNCIO) == 0;
	bool write = (ap->a_access_type & VM_PROT_WRITE) != 0;
	bool overwrite = (flags & PGO_WILLOVERWRITE) != 0;
	bool blockalloc = write && (flags & PGO_NOBLKALLOC) == 0;
	if (*ap->a_count > GENFS_MAXPAGES)
		panic("genfs_getpages: too many pages");

	/* 2. */
	off_t diskeof, memeof;
	// Two ends of file are kept: diskeof limits what is read from storage, memeof limits which
	// pages may exist. Bytes between them are zeroed instead of read.
	gop->gop_size(vp, (off_t)vp->v_size, &diskeof, GOP_SIZE_READ);
	if (flags & PGO_BEYONDEOF) {
		off_t want = origoffset + ((off_t)*ap->a_count << PAGE_SHIFT);
		// A caller extending the file asks for pages past the current size, so the larger of the
		// size and the end of the request counts.
		gop->gop_size(vp, (off_t)vp->v_size > want ? (off_t)vp->v_size : want, &memeof,
		    GOP_SIZE_READ | GOP_SIZE_MEM);
	} else
		gop->gop_size(vp, (off_t)vp->v_size, &memeof, GOP_SIZE_READ | GOP_SIZE_MEM);
	KASSERT(ap->a_centeridx >= 0 && ap->a_centeridx < *ap->a_count);
	KASSERT((origoffset & PAGE_MASK) == 0 && origoffset >= 0);
	KASSERT(*ap->a_count > 0);

	/* 3. */
	if (origoffset + ((off_t)ap->a_centeridx << PAGE_SHIFT) >= memeof)
		return EINVAL;

	/* 4. */
	if ((flags & PGO_NOTOUCHTIME) == 0 &&
	    (vp->v_type == VREG || !mount_flag(vp, MNT_NODEVMTIME))) {
		int updflags = 0;
		if (!mount_flag(vp, MNT_NOATIME))
			updflags = GOP_UPDATE_ACCESSED;
		if (write)
			updflags |= GOP_UPDATE_MODIFIED;
		if (updflags != 0 && gop->gop_markupdate != nullptr)
			gop->gop_markupdate(vp, updflags);
	}

	/* 5. */
	if (write) {
		// Lets a genfs_putpages pass that is asleep see, by comparing generations, that a page may
		// have become dirty behind it.
		gp->g_dirtygen++;
		if ((vp->v_flag & VONWORKLST) == 0)
			vn_syncer_add_to_worklist(vp, filedelay);
		if ((vp->v_flag & (VWRITEMAP | VWRITEMAPDIRTY)) == VWRITEMAP)
			vp->v_flag |= VWRITEMAPDIRTY;
	}

	/* 6. */
	if (flags & PGO_MAPLOCKED) {
		(void)uvn_findpages(uobj, (uint64_t)origoffset, ap->a_count, ap->a_m,
		    UFP_NOWAIT | UFP_NOALLOC | (write ? UFP_NORDONLY : 0));
		// The caller holds locks that forbid sleeping, so only resident pages are looked up and no
		// I/O starts. EBUSY tells it that the centre page was not available this way.
		return ap->a_m[ap->a_centeridx] == nullptr ? EBUSY : 0;
	}

	/* 7. */
	int fs_bshift, dev_bshift;
	block_shifts(vp, &fs_bshift, &dev_bshift);
	off_t fs_bsize = (off_t)1 << fs_bshift;
	auto round_pg = [](off_t x) { return (x + PAGE_MASK) & ~(off_t)PAGE_MASK; };
	int orignpages = *ap->a_count;
	// Drops pages wholly past memeof. With 4096-byte pages, offset 0x1000, a count of 4 and memeof
	// 0x2800, 0x1800 rounds up to 0x2000, so 2 pages remain.
	if (round_pg(memeof - origoffset) >> PAGE_SHIFT < orignpages)
		orignpages = (int)(round_pg(memeof - origoffset) >> PAGE_SHIFT);
	// Widens the request to whole file-system blocks. With 16 KB blocks and 4 KB pages, one page
	// at 0x5000 gives startoffset 0x4000, endoffset 0x8000, ridx 1 and npages 4, unless memeof
	// cuts the end shorter.
	off_t startoffset = origoffset & ~(fs_bsize - 1);
	off_t endoffset = round_pg((origoffset + ((off_t)orignpages << PAGE_SHIFT) + fs_bsize - 1) &
	    ~(fs_bsize - 1));
	if (endoffset > round_pg(memeof))
		endoffset = round_pg(memeof);
	int ridx = (int)((origoffset - startoffset) >> PAGE_SHIFT);
	int npages = (int)((endoffset - startoffset) >> PAGE_SHIFT);

	struct vm_page *pgs_onstack[GENFS_MAXPAGES];
	struct vm_page **pgs = pgs_onstack;
	// The request itself fits the stack array, but widening to large blocks can push it past 16
	// pages.
	if (npages > GENFS_MAXPAGES) {
		pgs = static_cast<struct vm_page **>(malloc((u_long)npages * sizeof(*pgs), M_DEVBUF,
		    M_NOSLEEP | M_ZEROED));
		if (pgs == nullptr)
			return ENOMEM;
	} else
		memset(pgs_onstack, 0, sizeof(pgs_onstack));
	auto free_array = [&]() {
		if (pgs != pgs_onstack)
			free(pgs, M_DEVBUF);
	};

	/* 8. */
	int n = orignpages;
	// Pages come back busy and so belong to this call. Without UFP_NOWAIT the lookup sleeps for
	// busy pages, which is why only an asynchronous request may come up short.
	int nfound = uvn_findpages(uobj, (uint64_t)origoffset, &n, &pgs[ridx],
	    async ? UFP_NOWAIT : 0);
	if (nfound != orignpages) {
		KASSERT(async != 0);
		release_pages(&pgs[ridx], orignpages);
		free_array();
		return EBUSY;
	}

	int error = 0;
	off_t raoffset = 0;
	bool do_readahead = true;

	/* 9. */
	bool all_valid = true;
	// A page needs work if it has no data yet, or if it is read-only, which marks a hole, and this
	// write must allocate blocks.
	for (int i = 0; i < orignpages; i++) {
		uint16_t f = pgs[ridx + i]->flags;
		if ((f & PG_FAKE) || (blockalloc && (f & PG_RDONLY)))
			all_valid = false;
	}
	if (all_valid) {
		raoffset = origoffset + ((off_t)orignpages << PAGE_SHIFT);
		goto raout;
	}

	/* 10. */
	if (overwrite) {
		// The caller will replace the contents, so nothing is read. Pages are made dirty and
		// writable, and PG_FAKE stays set on new ones so that the caller can tell they hold no
		// data.
		for (int i = 0; i < orignpages; i++)
			pgs[ridx + i]->flags &= (uint16_t)~(PG_RDONLY | PG_CLEAN);
		do_readahead = false;
		goto out;
	}

	/* 11. */
	if (startoffset != origoffset || npages != orignpages) {
		// The pages already held must be let go before the wider lookup: a synchronous
		// uvn_findpages would otherwise wait for pages that this very call holds busy.
		release_pages(&pgs[ridx], orignpages);
		memset(pgs, 0, (size_t)npages * sizeof(*pgs));
		n = npages;
		nfound = uvn_findpages(uobj, (uint64_t)startoffset, &n, pgs, async ? UFP_NOWAIT : 0);
		if (nfound != npages) {
			KASSERT(async != 0);
			release_pages(pgs, npages);
			free_array();
			return EBUSY;
		}
	}

	{
		/* 12. */
		long totalbytes = (long)npages << PAGE_SHIFT;
		off_t left = diskeof - startoffset;
		// Only bytes before diskeof are transferred; b_bufsize keeps the full page span while
		// b_bcount and b_resid cover just this part.
		long bytes = left <= 0 ? 0 : (left < totalbytes ? (long)left : totalbytes);
		vaddr_t kva = uvm_pagermapin(pgs, npages, PAGERMAP_FORREAD | PAGERMAP_WAIT);
		struct buf *mbp;
		{
			SplGuard s(splbio());
			mbp = pager_buf();
		}
		// An asynchronous master completes through b_iodone. A synchronous one has no B_CALL,
		// because this thread collects it with biowait.
		mbp->b_flags = B_BUSY | B_READ | (async ? B_CALL | B_ASYNC : 0);
		mbp->b_iodone = uvm_aio_biodone;
		mbp->b_bufsize = totalbytes;
		mbp->b_bcount = mbp->b_resid = bytes;
		mbp->b_data = reinterpret_cast<caddr_t>(kva);
		mbp->b_vp = vp;

		/* 13. A valid page holding the end of file keeps its bytes. */
		if (bytes < totalbytes) {
			// With 4 KB pages and bytes 0x1800, zeroing starts at 0x1800 if the second page is
			// fake. If that page is valid, it starts at 0x2000, because bytes already in memory
			// may be newer than the disk's.
			long tailstart = bytes;
			if ((pgs[bytes >> PAGE_SHIFT]->flags & PG_FAKE) == 0)
				tailstart = (long)round_pg(bytes);
			if (tailstart < totalbytes)
				memset(reinterpret_cast<void *>(kva + (vaddr_t)tailstart), 0,
				    (size_t)(totalbytes - tailstart));
		}

		/* 14. */
		(void)lockmgr(&gp->g_glock, blockalloc ? LK_REQ_EXCLUSIVE : LK_REQ_SHARED, nullptr);
		// Bytes settled without a transfer: valid pages, holes, and what is left after a mapping
		// error. They must be charged to the master later or its b_resid would never reach zero.
		long skipbytes = 0;
		bool sawhole = false, started = false;
		off_t offset = startoffset;
		long iobytes = 0;
		for (; bytes > 0; offset += iobytes, bytes -= iobytes) {
			int pidx = (int)((offset - startoffset) >> PAGE_SHIFT);
			// Valid pages are stepped over, since reading them again would overwrite unsaved
			// changes. A read-only one still counts as a hole, so that the allocation below covers
			// it.
			while ((pgs[pidx]->flags & PG_FAKE) == 0) {
				long b = bytes < PAGE_SIZE ? bytes : PAGE_SIZE;
				KASSERT((offset & PAGE_MASK) == 0);
				if (pgs[pidx]->flags & PG_RDONLY)
					sawhole = true;
				skipbytes += b;
				offset += b;
				bytes -= b;
				if (bytes == 0)
					goto loopdone;
				pidx++;
			}

			daddr_t lbn = (daddr_t)(offset >> fs_bshift), blkno;
			struct vnode *devvp = nullptr;
			int run = 0;
			error = VOP_BMAP(vp, lbn, &devvp, &blkno, &run);
			if (error != 0) {
				// The untransferred remainder is counted as skipped, so the master can still
				// complete, carrying the error, once the children already started have finished.
				skipbytes += bytes;
				bytes = 0;
				break;
			}
			// VOP_BMAP's run counts the contiguous blocks after lbn. With 16 KB blocks, offset
			// 0x5000 lies in block 1; a run of 2 ends at 0x10000, leaving 0xb000 bytes.
			off_t runend = ((off_t)(lbn + 1 + run) << fs_bshift) - offset;
			iobytes = runend < bytes ? (long)runend : bytes;
			// A transfer reaching beyond the current page must stop before the next valid page.
			// With two fake pages in a row and an offset 0x800 into the first, the cap is 0x2000 -
			// 0x800 = 0x1800 bytes.
			if (offset + iobytes > round_pg(offset)) {
				int pcount = 1;
				while (pidx + pcount < npages && (pgs[pidx + pcount]->flags & PG_FAKE))
					pcount++;
				long cap = ((long)pcount << PAGE_SHIFT) - (long)(offset & PAGE_MASK);
				if (iobytes > cap)
					iobytes = cap;
			}

			if (blkno < 0) {
				/* A hole: zeroes, read-only unless the block is being allocated. */
				memset(reinterpret_cast<void *>(kva + (vaddr_t)(offset - startoffset)), 0,
				    (size_t)iobytes);
				sawhole = true;
				skipbytes += iobytes;
				int last = (int)((offset + iobytes - 1 - startoffset) >> PAGE_SHIFT);
				for (int i = pidx; i <= last; i++) {
					if (write)
						pgs[i]->flags &= (uint16_t)~PG_CLEAN;
					// Read-only protection makes a later write fault again, and that fault then
					// allocates the missing block. When blocks are being allocated in this call,
					// the protection is not needed.
					if (!blockalloc)
						pgs[i]->flags |= PG_RDONLY;
				}
				continue;
			}

			struct buf *bp;
			// If one transfer covers the whole request, the master goes to the device itself and
			// no child is needed.
			if (offset == startoffset && iobytes == bytes)
				bp = mbp;
			else {
				{
					SplGuard s(splbio());
					bp = pager_buf();
				}
				// Children are asynchronous even in a synchronous request: they report to the
				// master through b_private, and only the master is waited for.
				bp->b_flags = B_BUSY | B_READ | B_CALL | B_ASYNC;
				bp->b_iodone = uvm_aio_biodone1;
				bp->b_data = reinterpret_cast<caddr_t>(kva + (vaddr_t)(offset - startoffset));
				bp->b_bcount = bp->b_resid = iobytes;
				bp->b_bufsize = iobytes;
				bp->b_vp = vp;
			}
			bp->b_lblkno = 0;
			bp->b_private = mbp;
			set_device(bp, devvp);
			// Adds the distance into the block, in device blocks. At offset 0x5000 in a 16 KB
			// block starting at 0x4000, with 512-byte device blocks, that is 0x1000 >> 9 = 8.
			bp->b_blkno = blkno + (daddr_t)((offset - ((off_t)lbn << fs_bshift)) >> dev_bshift);
			bp->b_prio = async ? BPRIO_TIMELIMITED : BPRIO_TIMECRITICAL;
			started = true;
			(void)VOP_STRATEGY(vp, bp);
		}
// When bytes was zero from the start, no child exists to complete the master, so it is completed
// here with nothing to charge.
loopdone:
		/* 15. A request that needed no I/O at all completes here too. */
		if (skipbytes != 0 || (!started && mbp->b_resid == 0))
			charge_skipped(mbp, skipbytes, error);

		/* 16. */
		if (async) {
			(void)lockmgr(&gp->g_glock, LK_REQ_RELEASE, nullptr);
			// Only the array is freed here. The mapping, the pages and the master now belong to
			// the completion handler, which may already have run, so none of them may be touched.
			free_array();
			return 0;
		}
		if (started || skipbytes != 0 || (mbp->b_flags & B_DONE))
			error = biowait(mbp);
		{
			SplGuard s(splbio());
			pool_put(&bufpool, mbp);
		}
		// The kernel mapping goes only after biowait, since the device writes through it until
		// then.
		uvm_pagermapout(kva, npages);
		raoffset = startoffset + totalbytes;
		// Blocks for the holes are allocated while glock is still held exclusively, so no other
		// fault can look up the block map in between. Clearing PG_CLEAN makes sure that the new
		// blocks get written, zeroes included.
		if (error == 0 && sawhole && blockalloc) {
			error = gop->gop_alloc(vp, startoffset, (off_t)npages << PAGE_SHIFT, 0,
			    current_cred());
			if (error == 0)
				for (int i = 0; i < npages; i++)
					pgs[i]->flags &= (uint16_t)~(PG_CLEAN | PG_RDONLY);
		}
		(void)lockmgr(&gp->g_glock, LK_REQ_RELEASE, nullptr);
	}

// Read-ahead starts only when the request ended on a 64 KB boundary. A read ending at 0x10000
// asks, with the default settings and 4 KB pages, for the windows at 0x10000 and 0x20000. Cached
// reads arrive here too, so a sequential reader keeps the windows moving.
raout:
	/* 17. */
	if (do_readahead && error == 0 && !async && !write && (raoffset & 0xffff) == 0) {
		int rapages = genfs_rapages < GENFS_MAXPAGES ? genfs_rapages : GENFS_MAXPAGES;
		int skipped = 0;
		for (int i = 0; i < genfs_racount && raoffset < memeof; i++) {
			// Set again each round because the call receives it by pointer. The call itself is
			// asynchronous and passes no page array, and its result stays in raerr, so failed
			// read-ahead never fails the original request.
			int racount = rapages;
			int raerr = VOP_GETPAGES(vp, raoffset, nullptr, &racount, 0, VM_PROT_READ, 0,
			    PGO_NOTOUCHTIME);
			if (raerr == EBUSY && skipped < genfs_raskip)
				skipped++;
			else if (raerr != 0)
				break;
			raoffset += (off_t)rapages << PAGE_SHIFT;
		}
	}

	/* 18. */
	if (error != 0) {
		// Pages whose read failed are still fake and are freed by this; valid ones are merely
		// unbusied.
		release_pages(pgs, npages);
		free_array();
		return error;
	}

out:
	/* 19. */
	for (int i = 0; i < npages; i++) {
		// Slots outside the requested window are null when the request was met without the wider
		// lookup.
		struct vm_page *pg = pgs[i];
		if (pg == nullptr)
			continue;
		// Filling the page through the kernel mapping may have set its modified bit, which would
		// make freshly read data look dirty.
		if ((pg->flags & PG_FAKE) && !overwrite) {
			pg->flags &= (uint16_t)~PG_FAKE;
			(void)pmap_clear_modify(pg);
		}
		// Requested pages of a synchronous call go back to the caller still busy. The surrounding
		// block's pages, and pages of an asynchronous call, have no one to unbusy them later, so
		// it happens here.
		if (i < ridx || i >= ridx + orignpages || async) {
			if (pg->flags & PG_WANTED)
				wakeup(pg);
			if (pg->flags & PG_FAKE) {
				KASSERT(overwrite);
				uvm_pagezero(pg);
			}
			// Someone asked for this page to be freed while it was busy, and whoever ends the busy
			// state must do it.
			if (pg->flags & PG_RELEASED) {
				uvm_pagefree(pg);
				continue;
			}
			uvm_pageactivate(pg);
			pg->flags &= (uint16_t)~(PG_WANTED | PG_BUSY | PG_FAKE);
		}
	}
	// Read-ahead passes no array, since it wants the pages in the cache and not in hand.
	if (ap->a_m != nullptr)
		memcpy(ap->a_m, &pgs[ridx], (size_t)orignpages * sizeof(*pgs));
	free_array();
	return 0;
}

int
genfs_putpages(void *v)
{
	auto *ap = static_cast<struct vop_putpages_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct uvm_object *uobj = &vp->v_uobj;
	struct genfs_node *gp = VTOG(vp);
	off_t startoff = ap->a_offlo, endoff = ap->a_offhi;
	int flags = ap->a_flags;
	int error = 0;

	/* 1. */
	KASSERT(flags & (PGO_CLEANIT | PGO_FREE | PGO_DEACTIVATE));
	KASSERT((startoff & PAGE_MASK) == 0 && (endoff & PAGE_MASK) == 0);
	KASSERT(startoff < endoff || endoff == 0);
	// A vnode with dirty mapped pages must be on the syncer's worklist, or nothing would come to
	// write them.
	KASSERT((vp->v_flag & VONWORKLST) != 0 || (vp->v_flag & VWRITEMAPDIRTY) == 0);

	/* 2. */
	if (uobj->uo_npages == 0) {
		SplGuard s(splbio());
		if (vp->v_flag & VONWORKLST) {
			vp->v_flag &= ~VWRITEMAPDIRTY;
			if (list_empty(&vp->v_dirtyblkhd))
				vn_syncer_remove_from_worklist(vp);
		}
		return 0;
	}

	/* 3. */
	bool async = (flags & PGO_SYNCIO) == 0;
	bool pagedaemon = is_pagedaemon();
	// True while no output was pending at entry and this pass has found nothing dirty or being
	// freed; it decides both the worklist removal and the final wait.
	bool wasclean = vp->v_numoutput == 0;
	bool modified = false;
	if (endoff == 0 || (flags & PGO_WHOLEOBJ))
		endoff = GENFS_MAXOFF;
	// Chooses the cheaper walk. For a range of 16 pages, an object of up to 64 pages is walked by
	// list; with 100 pages, each offset is looked up instead.
	bool by_list = (int64_t)uobj->uo_npages <= ((endoff - startoff) >> PAGE_SHIFT) * 4;

	/* 4. */
	if ((vp->v_flag & VONWORKLST) == 0) {
		// A vnode off the worklist has nothing dirty, so a pure clean request skips the scan and a
		// free or deactivate request drops the cleaning part.
		if ((flags & (PGO_FREE | PGO_DEACTIVATE)) == 0)
			goto skip_scan;
		flags &= ~PGO_CLEANIT;
	}

	{
		/* 5. Marker pages have no object; they keep a list walk valid across sleeps. */
		bool cleanall = (flags & PGO_CLEANIT) && wasclean && startoff == 0 &&
		    endoff == GENFS_MAXOFF && (vp->v_flag & VONWORKLST);
		// Compared again during and after the scan: a change means a write fault came in, and the
		// vnode must stay on the worklist.
		int dirtygen = gp->g_dirtygen;
		uint16_t freeflag = pagedaemon ? PG_PAGEOUT : PG_RELEASED;
		// The markers live on this stack, so they must be off the list before the function
		// returns. endmp also ends the walk: pages appended after it are not visited, which keeps
		// a growing object from holding the scan forever.
		struct vm_page curmp{}, endmp{};
		curmp.flags = endmp.flags = PG_BUSY;
		off_t off = startoff;
		struct vm_page *pg;
		if (by_list) {
			tailq_insert_tail(&uobj->memq, &endmp, &vm_page::listq);
			pg = tailq_first(&uobj->memq);
		} else
			pg = uvm_pagelookup(uobj, (uint64_t)off);

		/* 6. */
		for (;;) {
			if (by_list) {
				if (pg == &endmp)
					break;
				// A null uobject identifies a marker, possibly one of another thread's walk.
				if (pg->uobject == nullptr || (off_t)pg->offset < startoff ||
				    (off_t)pg->offset >= endoff) {
					pg = tailq_next(pg, &vm_page::listq);
					continue;
				}
				off = (off_t)pg->offset;
			} else {
				if (off >= endoff)
					break;
				if (pg == nullptr) {
					off += PAGE_SIZE;
					if (off < endoff)
						pg = uvm_pagelookup(uobj, (uint64_t)off);
					continue;
				}
			}
			// Another thread is already disposing of the page and its write may be unfinished, so
			// this pass can't call the object clean.
			if (pg->flags & (PG_RELEASED | PG_PAGEOUT)) {
				wasclean = false;
				if (by_list)
					pg = tailq_next(pg, &vm_page::listq);
				else {
					off += PAGE_SIZE;
					pg = off < endoff ? uvm_pagelookup(uobj, (uint64_t)off) : nullptr;
				}
				continue;
			}

			/* a. */
			bool yield = !pagedaemon && want_resched;
			if ((pg->flags & PG_BUSY) || yield) {
				if ((flags & PGO_BUSYFAIL) && (pg->flags & PG_BUSY)) {
					error = EDEADLK;
					break;
				}
				// The page daemon must not sleep on a busy page, as others may be waiting for it
				// to free memory.
				KASSERT(!pagedaemon);
				/* Before the page: the walk takes it up again after the wait. */
				if (by_list)
					tailq_insert_before(pg, &curmp, &vm_page::listq);
				if (pg->flags & PG_BUSY) {
					pg->flags |= PG_WANTED;
					(void)tsleep(pg, PVM, "genput", 0);
				} else
					preempt(1);
				if (by_list) {
					// The page may have been freed during the sleep, so only the marker's
					// successor can be trusted; it is the same page if that still exists.
					pg = tailq_next(&curmp, &vm_page::listq);
					tailq_remove(&uobj->memq, &curmp, &vm_page::listq);
				} else
					pg = uvm_pagelookup(uobj, (uint64_t)off);
				continue;
			}

			/* b. */
			if (flags & PGO_FREE)
				pmap_page_protect(pg, VM_PROT_NONE);
			else if ((flags & PGO_CLEANIT) && cleanall && wasclean &&
			    gp->g_dirtygen == dirtygen) {
				// A wired page can't have its write access removed, so it could be dirtied without
				// a fault that g_dirtygen would record.
				if (pg->wire_count != 0)
					cleanall = false;
				else
					pmap_page_protect(pg, VM_PROT_READ | VM_PROT_EXECUTE);
			}

			/* c. */
			bool needs_clean = false;
			if (flags & PGO_CLEANIT) {
				// pmap_clear_modify stands first so that it runs even if the page is already known
				// dirty. The state is reset before the write starts, so a store made during the
				// write marks the page dirty again.
				needs_clean = pmap_clear_modify(pg) || (pg->flags & PG_CLEAN) == 0;
				pg->flags |= PG_CLEAN;
			}

			/* d. */
			struct vm_page *pgs[GENFS_MAXPAGES] = {};
			int npages = 1, nback = 0;
			struct vm_page *nextpg = nullptr;
			if (needs_clean) {
				wasclean = false;
				pg->flags |= PG_BUSY;
				// Looks back at most 8 pages, and not past offset zero: page 3 of the object gives
				// 3, page 20 gives 8.
				int want = (int)(off >> PAGE_SHIFT) < GENFS_MAXPAGES / 2 ?
				    (int)(off >> PAGE_SHIFT) : GENFS_MAXPAGES / 2;
				if (want > 0) {
					nback = want;
					(void)uvn_findpages(uobj, (uint64_t)(off - PAGE_SIZE), &nback, pgs,
					    UFP_NOWAIT | UFP_NOALLOC | UFP_DIRTYONLY | UFP_BACKWARD);
					if (nback < want) {
						// The backward lookup fills the array from its end. With want 8 and 3
						// pages found, they sit in slots 5 to 7 and move to 0 to 2, so that the
						// cluster is contiguous with pg next.
						memmove(&pgs[0], &pgs[want - nback],
						    (size_t)nback * sizeof(pgs[0]));
						for (int i = nback; i < want; i++)
							pgs[i] = nullptr;
					}
				}
				pgs[nback] = pg;
				// One slot is taken by pg itself: after 3 pages behind it, up to 12 may follow.
				int nforw = GENFS_MAXPAGES - 1 - nback;
				(void)uvn_findpages(uobj, (uint64_t)(off + PAGE_SIZE), &nforw,
				    &pgs[nback + 1], UFP_NOWAIT | UFP_NOALLOC | UFP_DIRTYONLY);
				npages = nback + 1 + nforw;
			} else {
				pgs[0] = pg;
				// The successor is read now because the next step may free the page.
				if (by_list)
					nextpg = tailq_next(pg, &vm_page::listq);
			}

			/* e. */
			for (int i = 0; i < npages; i++) {
				struct vm_page *tpg = pgs[i];
				// Neighbours picked up for clustering are written, but those outside the caller's
				// range are neither deactivated nor freed.
				if ((off_t)tpg->offset < startoff || (off_t)tpg->offset >= endoff)
					continue;
				if ((flags & PGO_DEACTIVATE) && (tpg->pqflags & PQ_INACTIVE) == 0 &&
				    tpg->wire_count == 0) {
					(void)pmap_clear_reference(tpg);
					uvm_pagedeactivate(tpg);
				} else if (flags & PGO_FREE) {
					pmap_page_protect(tpg, VM_PROT_NONE);
					// A busy page here is about to be written, so it is only flagged and the
					// completion of the write frees it.
					if (tpg->flags & PG_BUSY) {
						tpg->flags |= freeflag;
						if (pagedaemon) {
							uvmexp.paging++;
							uvm_pagedequeue(tpg);
						}
					} else {
						if (pagedaemon)
							uvmexp.pd_freed++;
						uvm_pagefree(tpg);
					}
				}
			}

			/* f. */
			if (needs_clean) {
				modified = true;
				// gop_write may sleep, and pg may be gone when it returns, so the marker keeps the
				// place in the list.
				if (by_list)
					tailq_insert_after(&uobj->memq, pg, &curmp, &vm_page::listq);
				error = gp->g_op->gop_write(vp, pgs, npages, flags);
				if (by_list) {
					nextpg = tailq_next(&curmp, &vm_page::listq);
					tailq_remove(&uobj->memq, &curmp, &vm_page::listq);
				}
				if (error != 0)
					break;
			}

			/* g. */
			if (by_list)
				pg = nextpg;
			else {
				// Skips pg and the pages after it, not those behind it: with 16 pages of which 3
				// lie behind, off advances by 13.
				off += (off_t)(npages - nback) << PAGE_SHIFT;
				pg = off < endoff ? uvm_pagelookup(uobj, (uint64_t)off) : nullptr;
			}
		}

		/* 7. */
		if (by_list)
			tailq_remove(&uobj->memq, &endmp, &vm_page::listq);

		/* 8. */
		if (modified && (vp->v_flag & VWRITEMAPDIRTY) &&
		    (vp->v_type == VREG || !mount_flag(vp, MNT_NODEVMTIME)) &&
		    gp->g_op->gop_markupdate != nullptr)
			gp->g_op->gop_markupdate(vp, GOP_UPDATE_MODIFIED);

		/* 9. Off the wheel only after a full clean pass that found and made nothing dirty. */
		SplGuard s(splbio());
		if (cleanall && wasclean && gp->g_dirtygen == dirtygen &&
		    (vp->v_flag & VONWORKLST)) {
			vp->v_flag &= ~VWRITEMAPDIRTY;
			if (list_empty(&vp->v_dirtyblkhd))
				vn_syncer_remove_from_worklist(vp);
		}
	}

// Waits for the vnode's entire output, not just this pass's. The count is tested under splbio so a
// completion can't slip in between the test and the sleep, and the one-second timeout tests it
// again.
skip_scan:
	/* 11. */
	if (!wasclean && !async) {
		SplGuard s(splbio());
		while (vp->v_numoutput != 0) {
			vp->v_flag |= VBWAIT;
			(void)tsleep(&vp->v_numoutput, PRIBIO + 1, "genput2", hz);
		}
	}
	return error;
}

int
genfs_gop_write(struct vnode *vp, struct vm_page **pgs, int npages, int flags)
{
	struct genfs_node *gp = VTOG(vp);
	bool async = (flags & PGO_SYNCIO) == 0;
	bool pagedaemon = is_pagedaemon();
	int error = 0;

	/* 1. */
	off_t eof;
	gp->g_op->gop_size(vp, (off_t)vp->v_size, &eof, GOP_SIZE_WRITE);
	int fs_bshift, dev_bshift;
	block_shifts(vp, &fs_bshift, &dev_bshift);
	off_t startoffset = (off_t)pgs[0]->offset;
	off_t total = (off_t)npages << PAGE_SHIFT;
	// The last page may extend past the end of file: with eof 0x2400 and three 4 KB pages from
	// offset 0, 0x2400 bytes are written, not 0x3000.
	long bytes = (long)(eof - startoffset < total ? eof - startoffset : total);
	KASSERT(bytes != 0);

	/* 2. */
	vaddr_t kva = uvm_pagermapin(pgs, npages, PAGERMAP_WAIT);
	struct buf *mbp;
	{
		SplGuard s(splbio());
		// The master holds two counts, one dropped by biodone and one by uvm_aio_aiodone, so
		// putpages keeps waiting until the pages themselves have been dealt with.
		vp->v_numoutput += 2;
		mbp = pager_buf();
	}
	mbp->b_flags = B_AGE | B_BUSY | (async ? B_CALL | B_ASYNC : 0);
	mbp->b_iodone = uvm_aio_biodone;
	mbp->b_bufsize = (long)total;
	mbp->b_bcount = mbp->b_resid = bytes;
	mbp->b_data = reinterpret_cast<caddr_t>(kva);
	mbp->b_vp = vp;

	/* 3. */
	long skipbytes = 0, iobytes = 0;
	for (off_t offset = startoffset; bytes > 0; offset += iobytes, bytes -= iobytes) {
		daddr_t lbn = (daddr_t)(offset >> fs_bshift), blkno;
		struct vnode *devvp = nullptr;
		int run = 0;
		error = VOP_BMAP(vp, lbn, &devvp, &blkno, &run);
		if (error != 0) {
			skipbytes += bytes;
			bytes = 0;
			break;
		}
		off_t runend = ((off_t)(lbn + 1 + run) << fs_bshift) - offset;
		iobytes = runend < bytes ? (long)runend : bytes;
		// An unallocated block has nowhere to go on disk, so its bytes are only counted as done.
		// Only -1 is treated so; the read side takes any negative number for a hole.
		if (blkno == (daddr_t)-1) {
			skipbytes += iobytes;
			continue;
		}
		struct buf *bp;
		if (offset == startoffset && iobytes == bytes)
			bp = mbp;
		else {
			{
				SplGuard s(splbio());
				// Counted before the strategy call, since completion may drop the count at once.
				vp->v_numoutput++;
				bp = pager_buf();
			}
			bp->b_flags = B_BUSY | B_CALL | B_ASYNC;
			bp->b_iodone = uvm_aio_biodone1;
			bp->b_data = reinterpret_cast<caddr_t>(kva + (vaddr_t)(offset - startoffset));
			bp->b_bcount = bp->b_resid = iobytes;
			bp->b_bufsize = iobytes;
			bp->b_vp = vp;
		}
		bp->b_lblkno = 0;
		bp->b_private = mbp;
		set_device(bp, devvp);
		bp->b_blkno = blkno + (daddr_t)((offset - ((off_t)lbn << fs_bshift)) >> dev_bshift);
		bp->b_prio = pagedaemon ? BPRIO_TIMELIMITED : async ? BPRIO_NONCRITICAL :
		    BPRIO_TIMECRITICAL;
		(void)VOP_STRATEGY(vp, bp);
	}

	/* 4. */
	if (skipbytes != 0)
		charge_skipped(mbp, skipbytes, error);

	/* 5. */
	if (async)
		return 0;
	// uvm_aio_aiodone does in this thread the page work that the asynchronous case leaves to
	// b_iodone. The master is given up to it and must not be used afterwards.
	error = biowait(mbp);
	uvm_aio_aiodone(mbp);
	return error;
}

int
genfs_compat_getpages(void *v)
{
	auto *ap = static_cast<struct vop_getpages_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct uvm_object *uobj = &vp->v_uobj;
	int flags = ap->a_flags;
	off_t origoffset = ap->a_offset;
	int npages = *ap->a_count;
	struct vm_page **pgs = ap->a_m;

	if (ap->a_access_type & VM_PROT_WRITE)
		vn_syncer_add_to_worklist(vp, filedelay);
	if (flags & PGO_MAPLOCKED) {
		(void)uvn_findpages(uobj, (uint64_t)origoffset, ap->a_count, pgs,
		    UFP_NOWAIT | UFP_NOALLOC |
		    ((ap->a_access_type & VM_PROT_WRITE) ? UFP_NORDONLY : 0));
		return pgs[ap->a_centeridx] == nullptr ? EBUSY : 0;
	}
	if ((uint64_t)(origoffset + ((off_t)ap->a_centeridx << PAGE_SHIFT)) >= vp->v_size)
		return EINVAL;
	(void)uvn_findpages(uobj, (uint64_t)origoffset, &npages, pgs, 0);
	vaddr_t kva = uvm_pagermapin(pgs, npages, PAGERMAP_FORREAD | PAGERMAP_WAIT);
	int error = 0;
	struct ucred *cred = current_cred();
	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		// Valid pages are left alone, as reading over them would lose changes not yet written.
		if ((pg->flags & PG_FAKE) == 0)
			continue;
		struct iovec iov;
		struct uio uio;
		iov.iov_base = reinterpret_cast<void *>(kva + ((vaddr_t)i << PAGE_SHIFT));
		iov.iov_len = PAGE_SIZE;
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = origoffset + ((off_t)i << PAGE_SHIFT);
		uio.uio_direction = UIO_READ;
		uio.uio_resid = PAGE_SIZE;
		uio.uio_space = UIO_SYSSPACE;
		uio.uio_procp = nullptr;
		error = VOP_READ(vp, &uio, 0, cred);
		if (error != 0)
			break;
		// A short read leaves its remainder in uio_resid. For the first page with 0xc00 bytes left
		// of 0x1000, zeroing starts at 0x400, so no old memory contents become visible.
		if (uio.uio_resid != 0)
			memset(reinterpret_cast<void *>(kva + ((vaddr_t)(i + 1) << PAGE_SHIFT) -
			    uio.uio_resid), 0, uio.uio_resid);
	}
	uvm_pagermapout(kva, npages);
	if (error != 0) {
		// PG_FAKE is still set even on pages read before the failure, so those are freed too and a
		// later fault reads them again.
		release_pages(pgs, npages);
		return error;
	}
	for (int i = 0; i < npages; i++) {
		pgs[i]->flags &= (uint16_t)~PG_FAKE;
		(void)pmap_clear_modify(pgs[i]);
		uvm_pageactivate(pgs[i]);
	}
	return 0;
}

int
genfs_compat_gop_write(struct vnode *vp, struct vm_page **pgs, int npages, int flags)
{
	(void)flags;
	off_t offset = (off_t)pgs[0]->offset;
	vaddr_t kva = uvm_pagermapin(pgs, npages, PAGERMAP_WAIT);
	struct iovec iov;
	struct uio uio;
	iov.iov_base = reinterpret_cast<void *>(kva);
	iov.iov_len = (size_t)npages << PAGE_SHIFT;
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = offset;
	uio.uio_direction = UIO_WRITE;
	uio.uio_resid = (size_t)npages << PAGE_SHIFT;
	uio.uio_space = UIO_SYSSPACE;
	uio.uio_procp = nullptr;
	int error = VOP_WRITE(vp, &uio, 0, current_cred());

	// No transfer uses this buffer. It only carries the mapping, size and result to
	// uvm_aio_aiodone, which finishes the pages as after a real write; hence one count in
	// v_numoutput here and not two.
	struct buf *bp;
	{
		SplGuard s(splbio());
		vp->v_numoutput++;
		bp = pager_buf();
	}
	// A failed VOP_WRITE is passed on in the buffer, so the pages are not finished as if they had
	// been written.
	bp->b_flags = B_AGE | B_BUSY | (error != 0 ? B_ERROR : 0);
	bp->b_error = error;
	bp->b_lblkno = vp->v_mount != nullptr ? (daddr_t)(offset >> vp->v_mount->mnt_fs_bshift) :
	    (daddr_t)(offset >> 9);
	bp->b_data = reinterpret_cast<caddr_t>(kva);
	bp->b_bufsize = (long)npages << PAGE_SHIFT;
	bp->b_bcount = bp->b_bufsize;
	bp->b_resid = 0;
	bp->b_vp = vp;
	uvm_aio_aiodone(bp);
	return error;
}

KERNEL_END

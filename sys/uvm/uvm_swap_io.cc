/*
 * Swap transfers: pages to and from drum slots, the swap pseudo-device whose strategy
 * turns a drum block into a transfer on the device holding it, and the runs of file
 * blocks a swap file is written in. Completions arrive at interrupt time, so queues,
 * counts and transfer records are touched at splbio.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/buf.h"
#include "kern/bufq.h"
#include "kern/conf.h"
#include "kern/lock.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/lwp.h"
#include "kern/select.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_aio.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_swap.h"

// Moves pages between memory and swap in buffers addressed to the drum. uvm_swap_put and
// uvm_swap_get share uvm_swap_transfer, which maps the pages and sends a buffer to swapdev_vp;
// swstrategy finds the device and either redirects the buffer to a disk or has sw_reg_strategy cut
// it into pieces for a file. Those wait in the device's queue, swap_file_start issues them, and
// swap_file_iodone collects the results and starts more. uvm_swap_init must have run first, since
// the transfers need swapdev_vp.
KERNEL_BEGIN

struct vnode *swapdev_vp;
struct lock swap_syscall_lock;

/* A swap-file transfer: the drum buffer and its sub-transfers. */
struct vndxfer {
	struct buf	*vx_bp;
	struct swapdev	*vx_sdp;
	int		vx_error;
	int		vx_pending;	/* sub-transfers in flight */
	int		vx_flags;
};
#define VX_BUSY	0x1	/* sub-transfers still being issued */

/* A sub-transfer buffer knows its transfer. */
struct vndbuf {
	struct buf	vb_buf;
	struct vndxfer	*vb_xfer;
};

POOL_INIT(vndxfer_pool, sizeof(struct vndxfer), 0, 0, 0, "swp vnx", nullptr);
POOL_INIT(vndbuf_pool, sizeof(struct vndbuf), 0, 0, 0, "swp vnd", nullptr);

static void swap_file_iodone(struct buf *bp);

static void
buf_clear(struct buf *bp)
{
	// Zero alone does not describe an idle buffer: the vnode list link, freelist index and device
	// each have their own value for none.
	memset(bp, 0, sizeof(*bp));
	bp->b_prio = BPRIO_DEFAULT;
	bp->b_dev = NODEV;
	bp->b_vnbufs.le_prev = NOLIST;
	bp->b_freelistindex = -1;
	list_init(&bp->b_dep);
}

void
uvm_swap_init(void)
{
	list_init(&swap_priority);
	uvmexp.nswapdev = 0;
	lockinit(&swap_syscall_lock, PVM, "swapsys", 0, 0);
	if (bdevvp(makedev(1, 0), &swapdev_vp) != 0)
		panic("uvm_swap_init: can't get vnode for swap device");
	uvm_swap_slots_init();
}

/* flags: B_READ or B_WRITE, with B_ASYNC for a transfer finished by the completion thread. */
static int
uvm_swap_transfer(struct vm_page **pps, int startslot, int npages, int flags)
{
	bool write = (flags & B_READ) == 0;
	bool async = (flags & B_ASYNC) != 0;
	vaddr_t kva = uvm_pagermapin(pps, npages, PAGERMAP_WAIT | (write ? 0 : PAGERMAP_FORREAD));

	struct buf *bp;
	{
		SplGuard s(splbio());
		bp = static_cast<struct buf *>(pool_get(&bufpool, PR_MAYSLEEP));
	}
	buf_clear(bp);
	bp->b_flags = B_BUSY | B_NOCACHE | (flags & (B_READ | B_ASYNC));
	bp->b_proc = &proc0;
	bp->b_data = reinterpret_cast<caddr_t>(kva);
	// Slots count pages and b_blkno counts 512-byte blocks: with 4096-byte pages slot 5 starts at
	// block 40. swstrategy divides it back.
	bp->b_blkno = (daddr_t)startslot * (PAGE_SIZE / DEV_BSIZE);
	bp->b_bcount = bp->b_bufsize = (long)npages << PAGE_SHIFT;
	bp->b_vp = swapdev_vp;
	bp->b_dev = swapdev_vp->v_rdev;
	if (write) {
		SplGuard s(splbio());
		swapdev_vp->v_numoutput++;
	}
	if (async) {
		bp->b_flags |= B_CALL;
		// An asynchronous buffer and its mapping pass to uvm_aio_biodone. Nothing here may touch
		// bp after the strategy call, as the transfer may already be finished, and the 0 returned
		// says only that it was started.
		bp->b_iodone = uvm_aio_biodone;
		bp->b_prio = curlwp != nullptr && curlwp->l_proc == uvm.daemon_proc ? BPRIO_TIMECRITICAL : BPRIO_DEFAULT;
	} else
		bp->b_prio = BPRIO_TIMECRITICAL;

	(void)VOP_STRATEGY(swapdev_vp, bp);
	if (async)
		return 0;

	/* biodone has ended the write's output count on whichever vnode holds it now. */
	int error = biowait(bp);
	uvm_pagermapout(kva, npages);
	SplGuard s(splbio());
	pool_put(&bufpool, bp);
	return error;
}

int
uvm_swap_put(int swslot, struct vm_page **ppsp, int npages, int flags)
{
	return uvm_swap_transfer(ppsp, swslot, npages,
	    B_WRITE | ((flags & PGO_SYNCIO) ? 0 : B_ASYNC));
}

int
uvm_swap_get(struct vm_page *page, int swslot, int flags)
{
	uvmexp.nswget++;
	KASSERT(flags & PGO_SYNCIO);
	// Slot -1 is the bad-slot marker: there is nothing to read.
	if (swslot == -1)
		return EIO;
	int error = uvm_swap_transfer(&page, swslot, 1, B_READ);
	if (error == 0) {
		KASSERT(uvmexp.swpgonly > 0);
		// The page is now in memory as well as in its slot, which stays allocated.
		uvmexp.swpgonly--;
	}
	return error;
}

/*
 * Runs the queued sub-transfers of a swap file while fewer than its limit are in flight.
 * Called at splbio.
 */
static void
swap_file_start(struct swapdev *sdp)
{
	// VOP_STRATEGY may finish a buffer at once, and swap_file_iodone then calls back in here. The
	// nested call returns, and the outer loop sees the lowered swd_active, so the stack does not
	// grow with the queue.
	if (sdp->swd_flags & SWAPF_STARTING)
		return;
	sdp->swd_flags |= SWAPF_STARTING;
	while (sdp->swd_active < sdp->swd_maxactive) {
		struct buf *bp = BUFQ_GET(sdp->swd_tab);
		if (bp == nullptr)
			break;
		sdp->swd_active++;
		if ((bp->b_flags & B_READ) == 0)
			bp->b_vp->v_numoutput++;
		(void)VOP_STRATEGY(bp->b_vp, bp);
	}
	sdp->swd_flags &= ~SWAPF_STARTING;
}

static void
vndxfer_finish(struct vndxfer *vnx)
{
	// Runs once per transfer, when VX_BUSY is clear and no sub-transfer is pending. bp is fetched
	// first because vnx returns to its pool before biodone hands the buffer back.
	struct buf *bp = vnx->vx_bp;
	if (vnx->vx_error != 0) {
		bp->b_flags |= B_ERROR;
		bp->b_error = vnx->vx_error;
	}
	pool_put(&vndxfer_pool, vnx);
	biodone(bp);
}

/* bn: the transfer's first 512-byte block within the file. */
static void
sw_reg_strategy(struct swapdev *sdp, struct buf *bp, int bn)
{
	struct vndxfer *vnx;
	{
		SplGuard s(splbio());
		vnx = static_cast<struct vndxfer *>(pool_get(&vndxfer_pool, PR_MAYSLEEP));
	}
	// VX_BUSY keeps swap_file_iodone from finishing the transfer while the loop still issues
	// pieces, even if those issued so far are done.
	vnx->vx_flags = VX_BUSY;
	vnx->vx_error = 0;
	vnx->vx_pending = 0;
	vnx->vx_bp = bp;
	vnx->vx_sdp = sdp;

	off_t byteoff = (off_t)bn * DEV_BSIZE;
	long resid = bp->b_bcount;
	bp->b_resid = resid;
	caddr_t addr = bp->b_data;
	for (long sz; resid > 0; resid -= sz, byteoff += sz, addr += sz) {
		off_t off = byteoff % sdp->swd_bsize;
		struct vnode *vp = nullptr;
		daddr_t nbn;
		int nra = 0;
		int error = VOP_BMAP(sdp->swd_vp, (daddr_t)(byteoff / sdp->swd_bsize), &vp, &nbn,
		    &nra);
		/* A hole has no disk block: writing "there" would land on block -1's neighbours. */
		if (error == 0 && nbn == (daddr_t)-1)
			error = EIO;
		if (error != 0) {
			SplGuard s(splbio());
			vnx->vx_error = error;
			break;
		}
		// nra counts the further file blocks that follow on disk without a gap. With 8192-byte
		// blocks, off 4096 and nra 1, the piece is 16384 - 4096 = 12288 bytes, cut to resid if
		// that is less.
		sz = (long)((off_t)sdp->swd_bsize * (1 + nra) - off);
		if (sz > resid)
			sz = resid;

		struct vndbuf *nbp;
		{
			SplGuard s(splbio());
			nbp = static_cast<struct vndbuf *>(pool_get(&vndbuf_pool, PR_MAYSLEEP));
		}
		buf_clear(&nbp->vb_buf);
		nbp->vb_buf.b_flags = bp->b_flags | B_CALL;
		nbp->vb_buf.b_bcount = nbp->vb_buf.b_bufsize = sz;
		nbp->vb_buf.b_data = addr;
		nbp->vb_buf.b_blkno = nbp->vb_buf.b_rawblkno = nbn + (daddr_t)(off / DEV_BSIZE);
		nbp->vb_buf.b_proc = bp->b_proc;
		nbp->vb_buf.b_prio = bp->b_prio;
		nbp->vb_buf.b_iodone = swap_file_iodone;
		nbp->vb_buf.b_vp = vp;
		nbp->vb_buf.b_dev = vp->v_type == VBLK ? vp->v_rdev : NODEV;
		nbp->vb_xfer = vnx;

		SplGuard s(splbio());
		// An earlier piece may have failed since the last check, and then no more are issued.
		if (vnx->vx_error != 0) {
			pool_put(&vndbuf_pool, nbp);
			break;
		}
		vnx->vx_pending++;
		BUFQ_PUT(sdp->swd_tab, &nbp->vb_buf);
		swap_file_start(sdp);
	}

	SplGuard s(splbio());
	vnx->vx_flags &= ~VX_BUSY;
	// With nothing in flight no completion will come to finish the transfer, so it is done here;
	// this also covers a failure on the first block.
	if (vnx->vx_pending == 0)
		vndxfer_finish(vnx);
}

static void
swap_file_iodone(struct buf *bp)
{
	auto *vbp = reinterpret_cast<struct vndbuf *>(bp);
	struct vndxfer *vnx = vbp->vb_xfer;
	struct buf *pbp = vnx->vx_bp;
	// Read now, because vndxfer_finish may release vnx before sdp is used at the end.
	struct swapdev *sdp = vnx->vx_sdp;
	SplGuard s(splbio());

	// Takes off the bytes really moved: a piece of 8192 with 1024 left over counts as 7168.
	pbp->b_resid -= bp->b_bcount - bp->b_resid;
	vnx->vx_pending--;
	if (bp->b_flags & B_ERROR)
		vnx->vx_error = bp->b_error != 0 ? bp->b_error : EIO;
	pool_put(&vndbuf_pool, vbp);

	if (vnx->vx_error != 0) {
		pbp->b_flags |= B_ERROR;
		pbp->b_error = vnx->vx_error;
		if ((vnx->vx_flags & VX_BUSY) == 0 && vnx->vx_pending == 0)
			vndxfer_finish(vnx);
	} else if (pbp->b_resid == 0) {
		KASSERT(vnx->vx_pending == 0);
		if ((vnx->vx_flags & VX_BUSY) == 0)
			vndxfer_finish(vnx);
	}
	sdp->swd_active--;
	swap_file_start(sdp);
}

void
swstrategy(struct buf *bp)
{
	int pageno = (int)(bp->b_blkno / (PAGE_SIZE / DEV_BSIZE));
	struct swapdev *sdp = swap_slot_device(pageno);
	if (sdp == nullptr) {
		bp->b_error = EINVAL;
		bp->b_flags |= B_ERROR;
		biodone(bp);
		return;
	}
	// With 4096-byte pages block 840 is slot 105; on a device whose range starts at 101 that is
	// page 4, block 32.
	int bn = (pageno - sdp->swd_drumoffset) * (int)(PAGE_SIZE / DEV_BSIZE);
	struct vnode *vp = sdp->swd_vp;
	switch (vp->v_type) {
	case VBLK: {
		int s = splbio();
		bp->b_blkno = bn;
		bp->b_dev = sdp->swd_dev;
		if ((bp->b_flags & B_READ) == 0) {
			// vwakeup works on b_vp, so the write is taken off the drum vnode's output count
			// before b_vp changes, then counted on the disk's vnode, where biodone will look.
			vwakeup(bp);
			vp->v_numoutput++;
		}
		bp->b_vp = vp;
		splx(s);
		(void)VOP_STRATEGY(vp, bp);
		return;
	}
	case VREG:
		sw_reg_strategy(sdp, bp, bn);
		return;
	default:
		panic("swstrategy: vnode type 0x%x", (unsigned)vp->v_type);
	}
}

int
swread(dev_t dev, struct uio *uio, int)
{
	return physio(swstrategy, nullptr, dev, B_READ, minphys, uio);
}

int
swwrite(dev_t dev, struct uio *uio, int)
{
	return physio(swstrategy, nullptr, dev, B_WRITE, minphys, uio);
}

static int
swdump(dev_t, daddr_t, caddr_t, size_t)
{
	return ENODEV;
}

// The null entry is d_psize: swap_on refuses a device without it, so the drum cannot itself be
// added as swap.
const struct bdevsw swap_bdevsw = {
	enodev, enodev, swstrategy, enodev, swdump, nullptr, D_OTHER,
};

const struct cdevsw swap_cdevsw = {
	nullop, nullop, swread, swwrite, enodev, enodev, nullptr, seltrue, enodev,
	seltrue_kqfilter, D_OTHER,
};

KERNEL_END

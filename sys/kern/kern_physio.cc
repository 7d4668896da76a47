// Raw device I/O: a user request cut into transfers the driver accepts, each moved
// straight between the wired, mapped user pages and the device.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"

KERNEL_BEGIN

namespace {

/* Step 1: the caller's buffer waits its turn; a private one is ours alone. */
struct buf *
physio_acquire(struct buf *bp)
{
	if (bp == nullptr) {
		bp = getphysbuf();
		bp->b_flags = B_BUSY;
		return bp;
	}
	SplGuard s(splbio());
	while (bp->b_flags & B_BUSY) {
		bp->b_flags |= B_WANTED;
		(void)tsleep(bp, PRIBIO + 1, "physbuf", 0);
	}
	bp->b_flags |= B_BUSY;
	return bp;
}

/* Steps 4 and 8: the LWP's kernel stack stays resident through the transfer. */
void
lwp_hold(struct lwp *l)
{
	if (l != nullptr && l->l_holdcnt++ == 0 && (l->l_flag & L_INMEM) == 0)
		uvm_swapin(l);
}

void
lwp_unhold(struct lwp *l)
{
	if (l != nullptr)
		l->l_holdcnt--;
}

/* Steps 5 to 7: one transfer of n bytes; a failed wiring leaves the error bit set. */
void
physio_transfer(void (*strategy)(struct buf *), struct buf *bp, struct proc *p, long n,
    bool read)
{
	int error = uvm_vslock(p, bp->b_data, (size_t)n,
	    read ? VM_PROT_READ | VM_PROT_WRITE : VM_PROT_READ);
	if (error) {
		bp->b_flags |= B_ERROR;
		bp->b_error = error;
		/* Nothing moved. */
		bp->b_resid = bp->b_bcount;
		return;
	}
	vmapbuf(bp, (vsize_t)n);
	bp->b_prio = BPRIO_TIMECRITICAL;
	(*strategy)(bp);
	{
		SplGuard s(splbio());
		while ((bp->b_flags & B_DONE) == 0)
			(void)tsleep(bp, PRIBIO + 1, "physio", 0);
		bp->b_flags |= B_BUSY;
	}
	vunmapbuf(bp, (vsize_t)n);
	uvm_vsunlock(p, bp->b_data, (size_t)n);
}

} // namespace

int
physio(void (*strategy)(struct buf *), struct buf *obp, dev_t dev, int flags,
    void (*min_phys)(struct buf *), struct uio *uio)
{
	struct lwp *l = curlwp;
	struct proc *p = l != nullptr ? l->l_proc : nullptr;
	bool read = (flags & B_READ) != 0;
	int error = 0;

	/* 1, 2. */
	struct buf *bp = physio_acquire(obp);
	bp->b_dev = dev;
	bp->b_error = 0;
	bp->b_proc = p;
	list_init(&bp->b_dep);

	/* 3. */
	for (int i = 0; i < uio->uio_iovcnt && error == 0; i++) {
		struct iovec *iovp = &uio->uio_iov[i];
		while (iovp->iov_len > 0) {
			/* 3.1, 3.2. */
			bp->b_flags = B_BUSY | B_PHYS | B_RAW | (read ? B_READ : 0);
			bp->b_blkno = uio->uio_offset >> DEV_BSHIFT;
			bp->b_bcount = iovp->iov_len;
			bp->b_data = static_cast<caddr_t>(iovp->iov_base);

			/* 3.3. */
			(*min_phys)(bp);
			long todo = bp->b_bcount;
			if (todo <= 0)
				panic("todo(%ld) <= 0; minphys broken", todo);
			if (todo > MAXPHYS)
				panic("todo(%ld) > MAXPHYS; minphys broken", todo);

			/* 3.4 to 3.8. */
			lwp_hold(l);
			physio_transfer(strategy, bp, p, todo, read);
			lwp_unhold(l);

			/* 3.9. */
			if (bp->b_flags & B_ERROR)
				error = bp->b_error != 0 ? bp->b_error : EIO;

			/* 3.10. */
			long done = bp->b_bcount - bp->b_resid;
			KASSERT(done >= 0);
			KASSERT(done <= todo);
			iovp->iov_len -= (uint32_t)done;
			iovp->iov_base = static_cast<caddr_t>(iovp->iov_base) + done;
			uio->uio_offset += done;
			uio->uio_resid -= (uint32_t)done;

			/* 3.11. A short transfer ends the request without an error. */
			if (error || done < todo)
				goto done;
		}
	}
done:
	/* 4. */
	SplGuard s(splbio());
	bp->b_flags &= ~(B_BUSY | B_PHYS | B_RAW);
	if (obp == nullptr) {
		putphysbuf(bp);
	} else if (bp->b_flags & B_WANTED) {
		bp->b_flags &= ~B_WANTED;
		wakeup(bp);
	}
	return error;
}

void
minphys(struct buf *bp)
{
	if (bp->b_bcount > MAXPHYS)
		bp->b_bcount = MAXPHYS;
}

struct buf *
getphysbuf(void)
{
	SplGuard s(splbio());
	struct buf *bp = static_cast<struct buf *>(pool_get(&bufpool, PR_MAYSLEEP));
	memset(bp, 0, sizeof(*bp));
	bp->b_prio = BPRIO_DEFAULT;
	bp->b_dev = NODEV;
	bp->b_vnbufs.le_prev = NOLIST;
	bp->b_freelistindex = -1;
	list_init(&bp->b_dep);
	return bp;
}

void
putphysbuf(struct buf *bp)
{
	if (bp->b_flags & B_WANTED)
		panic("putphysbuf: private buf B_WANTED");
	SplGuard s(splbio());
	pool_put(&bufpool, bp);
}

KERNEL_END

// Completion of pager transfers: the buffer routines of asynchronous page-ins and
// page-outs, the per-child accounting of a split transfer, and the finishing of the pages
// that the "aiodoned" thread (and synchronous callers directly) run.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/buf.h"
#include "kern/pool.h"
#include "kern/vnode.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_aio.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_swap.h"

KERNEL_BEGIN

void
uvm_aio_biodone1(struct buf *bp)
{
	struct buf *mbp = static_cast<struct buf *>(bp->b_private);
	KASSERT(mbp != bp);
	if (bp->b_flags & B_ERROR) {
		mbp->b_flags |= B_ERROR;
		mbp->b_error = bp->b_error;
	}
	mbp->b_resid -= bp->b_bcount;
	pool_put(&bufpool, bp);
	if (mbp->b_resid == 0)
		biodone(mbp);
}

void
uvm_aio_biodone(struct buf *bp)
{
	int s = spltty();
	bp->b_iodone = uvm_aio_aiodone;
	tailq_insert_tail(&uvm.aio_done, bp, &buf::b_freelist);
	wakeup(&uvm.aiodone_chan);
	splx(s);
}

void
uvm_aio_aiodone(struct buf *bp)
{
	int npages = (int)(bp->b_bufsize >> PAGE_SHIFT);
	struct vm_page *pgs[16];
	KASSERT(npages <= 16);
	int error = (bp->b_flags & B_ERROR) ? (bp->b_error != 0 ? bp->b_error : EIO) : 0;
	bool write = (bp->b_flags & B_READ) == 0;
	if (write && (bp->b_flags & B_NOCACHE) == 0 && bioops.io_pageiodone != nullptr)
		(*bioops.io_pageiodone)(bp);

	vaddr_t kva = reinterpret_cast<vaddr_t>(bp->b_data);
	for (int i = 0; i < npages; i++)
		pgs[i] = uvm_pageratop(kva + ((vaddr_t)i << PAGE_SHIFT));
	uvm_pagermapout(kva, npages);

	struct uvm_object *uobj = pgs[0]->uobject;
	bool swap = (uobj == nullptr && pgs[0]->uanon != nullptr) ||
	    (pgs[0]->pqflags & PQ_AOBJ) != 0;
	int swslot = 0;
	if (!swap) {
		for (int i = 1; i < npages; i++)
			KASSERT(pgs[i]->uobject == uobj);
	} else if (error != 0) {
		swslot = uobj != nullptr ? uao_find_swslot(uobj, (int)(pgs[0]->offset >> PAGE_SHIFT)) :
		    pgs[0]->uanon->an_swslot;
		KASSERT(swslot != 0);
	}

	/*
	 * The written slots hold the only copy from now on. Counted before the pages are
	 * finished: freeing an anon whose owner went during the write takes its slot off the
	 * count again.
	 */
	if (swap) {
		KASSERT(write);
		KASSERT(uvmexp.swpgonly + npages <= uvmexp.swpginuse);
		if (error != ENOMEM)
			uvmexp.swpgonly += npages;
	}

	for (int i = 0; i < npages; i++) {
		struct vm_page *pg = pgs[i];
		if (error != 0) {
			if (!write) {
				pg->flags |= PG_RELEASED;
				continue;
			}
			/*
			 * A failed write keeps the page: it may hold the only copy. Only the
			 * slot's fate depends on the error: free again (ENOMEM) or bad.
			 */
			if (pg->flags & PG_PAGEOUT) {
				pg->flags &= (uint16_t)~PG_PAGEOUT;
				uvmexp.paging--;
			}
			/*
			 * Nor does a file page that a clean-and-free meant to free after the
			 * write. A truncation waits for the busy page and frees it then.
			 */
			if (!swap)
				pg->flags &= (uint16_t)~PG_RELEASED;
			pg->flags &= (uint16_t)~PG_CLEAN;
			uvm_pageactivate(pg);
			int slot = error == ENOMEM ? 0 : -1;
			if (swap) {
				if (pg->uobject != nullptr) {
					int old = uao_set_swslot(pg->uobject,
					    (int)(pg->offset >> PAGE_SHIFT), slot);
					KASSERT(old == swslot + i);
					(void)old;
				} else {
					KASSERT(pg->uanon->an_swslot == swslot + i);
					pg->uanon->an_swslot = slot;
				}
			}
		}
		if (pg->flags & PG_FAKE) {
			KASSERT(!write);
			pg->flags &= (uint16_t)~PG_FAKE;
			uvm_pageactivate(pg);
			(void)pmap_clear_modify(pg);
		}
		if (pg->flags & PG_PAGEOUT) {
			pg->flags &= (uint16_t)~PG_PAGEOUT;
			uvmexp.paging--;
			uvmexp.pd_freed++;
			pg->flags |= PG_RELEASED;
		}
		if (swap) {
			if (pg->uobject == nullptr && pg->uanon != nullptr && pg->uanon->an_ref == 0 &&
			    (pg->flags & PG_RELEASED))
				uvm_anon_release(pg->uanon);
			else
				uvm_page_unbusy(&pgs[i], 1);
		}
	}
	if (!swap)
		uvm_page_unbusy(pgs, npages);
	else {
		if (error == ENOMEM)
			uvm_swap_free(swslot, npages);
		else if (error != 0)
			uvm_swap_markbad(swslot, npages);
		uvmexp.pd_pending--;
	}

	int s = splbio();
	if (write && (bp->b_flags & B_AGE) && bp->b_vp != nullptr)
		vwakeup(bp);
	pool_put(&bufpool, bp);
	splx(s);
}

KERNEL_END

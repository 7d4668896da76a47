/*
 * The page daemon and the completion daemon. The page daemon keeps enough memory free:
 * woken by allocation below its targets, it frees clean inactive pages, writes dirty
 * anonymous ones to swap in clusters and refills the inactive queue from the active one.
 * The completion daemon runs the completion routines of asynchronous pager I/O outside
 * interrupt context.
 */
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/buf.h"
#include "kern/pool.h"
#include "kern/vnode.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_swap.h"
#include "uvm/uvm_pdaemon.h"

KERNEL_BEGIN

void
uvmpd_tune(void)
{
	int freemin = uvmexp.vmpages / 20;
	if (freemin < 4)
		freemin = 4;
	if (freemin > 64)
		freemin = 64;
	if (freemin < uvmexp.kernel_reserve + 1)
		freemin = uvmexp.kernel_reserve + 1;
	uvmexp.freemin = freemin;

	int target = freemin * 4 / 3;
	if (target <= freemin)
		target = freemin + 1;
	target += uvm_extrapages;
	uvm_extrapages = 0;
	uvmexp.free_target = target;

	uvmexp.wired_max = uvmexp.vmpages / 3;
}

/* A page without object must have an anon; a loaned one becomes its anon's own. */
static void
uvmpd_take_loan(struct vm_page *pg)
{
	if (pg->uanon == nullptr)
		panic("pagedaemon: page %p has neither object nor anon", pg);
	if ((pg->pqflags & PQ_ANON) == 0) {
		if (pg->loan_count == 0)
			panic("pagedaemon: anon page %p neither PQ_ANON nor loaned", pg);
		pg->loan_count--;
		pg->pqflags |= PQ_ANON;
	}
}

static int
uvmpd_aobj_index(const struct vm_page *pg)
{
	return (int)(pg->offset >> PAGE_SHIFT);
}

/* Kind of page for the balance; pages of other pagers are not balanced. */
enum pd_kind { PD_ANON, PD_FILE, PD_EXEC, PD_OTHER };

static enum pd_kind
uvmpd_kind(const struct vm_page *pg)
{
	if (pg->uobject == nullptr || (pg->pqflags & (PQ_ANON | PQ_AOBJ)))
		return PD_ANON;
	if (pg->uobject != nullptr && UVM_OBJ_IS_VNODE(pg->uobject)) {
		const struct vnode *vp = reinterpret_cast<const struct vnode *>(pg->uobject);
		return (vp->v_flag & VEXECMAP) ? PD_EXEC : PD_FILE;
	}
	return PD_OTHER;
}

void
uvmpd_scan_inactive(pglist *pglst)
{
	int64_t t = (int64_t)uvmexp.active + uvmexp.inactive + uvmexp.free;
	bool anonunder = uvmexp.anon_pages <= ((t * uvmexp.anon_min) >> 8);
	bool fileunder = uvmexp.file_pages <= ((t * uvmexp.file_min) >> 8);
	bool execunder = uvmexp.exec_pages <= ((t * uvmexp.exec_min) >> 8);
	bool anonover = uvmexp.anon_pages > ((t * uvmexp.anon_max) >> 8);
	bool fileover = uvmexp.file_pages > ((t * uvmexp.file_max) >> 8);
	bool execover = uvmexp.exec_pages > ((t * uvmexp.exec_max) >> 8);
	bool keep_anon = anonunder || (!anonover && (fileover || execover));
	bool keep_file = fileunder || (!fileover && (anonover || execover));
	bool keep_exec = execunder || (!execover && (anonover || fileover));

	struct vm_page *swpps[PD_CLUSTER];
	int swslot = 0, swnpages = 0, swcpages = 0;
	int dirtyreacts = 0;
	struct vm_page *nextpg = nullptr;

	for (struct vm_page *p = tailq_first(pglst); p != nullptr || swslot != 0; p = nextpg) {
		if (p != nullptr &&
		    (uvmexp.free + uvmexp.paging >= 4 * uvmexp.free_target ||
		    dirtyreacts == PD_DIRTYREACT_MAX)) {
			if (swslot == 0)
				return;
			p = nullptr;	/* finish the open cluster */
		}
		if (p != nullptr) {
			uvmexp.pd_scans++;
			nextpg = tailq_next(p, &vm_page::pageq);

			if (pmap_clear_reference(p)) {
				uvm_pageactivate(p);
				uvmexp.pd_reactivated++;
				continue;
			}
			switch (uvmpd_kind(p)) {
			case PD_EXEC:
				if (keep_exec) {
					uvm_pageactivate(p);
					uvmexp.pd_react_exec++;
					continue;
				}
				break;
			case PD_FILE:
				if (keep_file) {
					uvm_pageactivate(p);
					uvmexp.pd_react_file++;
					continue;
				}
				break;
			case PD_ANON:
				if (keep_anon) {
					uvm_pageactivate(p);
					uvmexp.pd_react_anon++;
					continue;
				}
				break;
			case PD_OTHER:
				break;
			}

			struct uvm_object *uobj = p->uobject;
			struct anon *anon = p->uanon;
			if (uobj == nullptr)
				uvmpd_take_loan(p);
			if (p->flags & PG_BUSY) {
				uvmexp.pd_busy++;
				continue;
			}
			if (uobj == nullptr)
				uvmexp.pd_anscans++;
			else
				uvmexp.pd_obscans++;

			if ((p->pqflags & (PQ_ANON | PQ_AOBJ)) == 0) {
				/* A file page: its own pager writes and frees it. */
				(void)(*uobj->pgops->op_put)(uobj, p->offset, p->offset + PAGE_SIZE,
				    PGO_CLEANIT | PGO_FREE);
				goto moved;
			}

			pmap_page_protect(p, VM_PROT_NONE);
			if ((p->flags & PG_CLEAN) && pmap_clear_modify(p))
				p->flags &= ~PG_CLEAN;

			if (p->flags & PG_CLEAN) {
				int slot;
				if (p->pqflags & PQ_ANON) {
					if (anon == nullptr || anon->an_swslot == 0)
						panic("pagedaemon: clean anon page %p without a slot", p);
					slot = anon->an_swslot;
					anon->an_page = nullptr;
				} else {
					slot = uao_find_swslot(uobj, uvmpd_aobj_index(p));
				}
				uvm_pagefree(p);
				uvmexp.pd_freed++;
				if (slot != 0) {
					/* Every allocated slot may hold the only copy: equal is legal. */
					uvmexp.swpgonly++;
					if (uvmexp.swpgonly > uvmexp.swpginuse)
						panic("pagedaemon: swpgonly %d above swpginuse %d",
						    uvmexp.swpgonly, uvmexp.swpginuse);
				}
				continue;
			}

			/* Dirty: any old copy in swap is stale. */
			if (p->pqflags & PQ_ANON) {
				if (anon->an_swslot != 0) {
					uvm_swap_free(anon->an_swslot, 1);
					anon->an_swslot = 0;
				}
			} else {
				uao_dropswap(uobj, uvmpd_aobj_index(p));
			}
			if (uvm_swapisfull()) {
				dirtyreacts++;
				uvm_pageactivate(p);
				continue;
			}
			if (swslot == 0) {
				swnpages = PD_CLUSTER;
				swslot = uvm_swap_alloc(&swnpages, true);
				if (swslot == 0)
					continue;	/* no run of slots: leave the page */
				swcpages = 0;
			}

			p->flags |= PG_BUSY | PG_PAGEOUT;
			uvmexp.paging++;
			uvm_pagedequeue(p);
			uvmexp.swapout_pages++;
			if (p->pqflags & PQ_ANON) {
				anon->an_swslot = swslot + swcpages;
			} else if (uao_set_swslot(uobj, uvmpd_aobj_index(p), swslot + swcpages) == -1) {
				/* The object is going away: this slot is left to the next page. */
				p->flags &= ~(PG_BUSY | PG_PAGEOUT);
				uvmexp.paging--;
				uvm_pageactivate(p);
				continue;
			}
			swpps[swcpages++] = p;
			if (swcpages < swnpages)
				continue;
		}

		/* Flush the cluster: it is full, or the scan stopped with it open. */
		if (swcpages < swnpages)
			uvm_swap_free(swslot + swcpages, swnpages - swcpages);
		/* A cluster whose every page refused its slot has nothing to write. */
		if (swcpages > 0) {
			uvmexp.pd_pageouts++;
			int error = uvm_swap_put(swslot, swpps, swcpages, 0);
			if (error != 0)
				panic("pagedaemon: uvm_swap_put of %d pages answered %d", swcpages,
				    error);
			uvmexp.pd_pending++;
		}
		swslot = 0;
		swcpages = 0;
		swnpages = 0;
		if (p == nullptr)
			return;
moved:
		/* The daemon may have slept: start again if the next page moved away. */
		if (nextpg != nullptr && (nextpg->pqflags & PQ_INACTIVE) == 0)
			nextpg = tailq_first(pglst);
	}
}

void
uvmpd_scan(void)
{
	uvmexp.pd_revs++;
	int freed = uvmexp.pd_freed;
	uvmpd_scan_inactive(&uvm.inactive_queue);
	freed = uvmexp.pd_freed - freed;

	int inactive_shortage = uvmexp.inactive_target - uvmexp.inactive;
	int swap_shortage = 0;
	if (uvmexp.free < uvmexp.free_target && uvmexp.swpginuse >= uvmexp.swpg_avail &&
	    !uvm_swapisfull() && freed == 0)
		swap_shortage = uvmexp.free_target - uvmexp.free;

	struct vm_page *nextpg;
	for (struct vm_page *p = tailq_first(&uvm.active_queue);
	    p != nullptr && (inactive_shortage > 0 || swap_shortage > 0); p = nextpg) {
		nextpg = tailq_next(p, &vm_page::pageq);
		if (p->flags & PG_BUSY)
			continue;
		if (p->uobject == nullptr)
			uvmpd_take_loan(p);

		if (swap_shortage > 0) {
			if ((p->pqflags & PQ_ANON) && p->uanon->an_swslot != 0) {
				uvm_swap_free(p->uanon->an_swslot, 1);
				p->uanon->an_swslot = 0;
				p->flags &= ~PG_CLEAN;
				swap_shortage--;
			} else if (p->pqflags & PQ_AOBJ) {
				int slot = uao_set_swslot(p->uobject, uvmpd_aobj_index(p), 0);
				if (slot > 0) {
					uvm_swap_free(slot, 1);
					p->flags &= ~PG_CLEAN;
					swap_shortage--;
				}
			}
		}
		if (inactive_shortage > 0) {
			uvm_pagedeactivate(p);
			uvmexp.pd_deactivated++;
			inactive_shortage--;
		}
	}
}

void
uvm_pageout(void *)
{
	uvm.daemon_proc = curlwp->l_proc;
	int npages = uvmexp.vmpages;
	int extrapages = 0;
	uvmpd_tune();

	for (;;) {
		int s = uvm_lock_fpageq();
		(void)tsleep(&uvm.daemon_chan, PVM, "pgdaemon", 0);
		uvm_unlock_fpageq(s);
		uvmexp.pd_woke++;

		if (npages != uvmexp.vmpages || extrapages != uvm_extrapages) {
			npages = uvmexp.vmpages;
			extrapages = uvm_extrapages;
			uvmpd_tune();
		}
		uvmexp.inactive_target = (uvmexp.active + uvmexp.inactive) / 3;
		if (uvmexp.inactive_target <= uvmexp.free_target)
			uvmexp.inactive_target = uvmexp.free_target + 1;

		int shortage = uvmexp.free_target - uvmexp.free;	/* before the scan */
		if (uvmexp.free + uvmexp.paging < uvmexp.free_target ||
		    uvmexp.inactive < uvmexp.inactive_target)
			uvmpd_scan();

		s = uvm_lock_fpageq();
		if (uvmexp.free > uvmexp.kernel_reserve || uvmexp.paging == 0)
			wakeup(&uvmexp.free);
		uvm_unlock_fpageq(s);

		(void)buf_drain(shortage > 0 ? (u_long)shortage << PAGE_SHIFT : 0);
		pool_drain(nullptr);
		uvm_uarea_drain(true);
	}
}

/* Takes the whole completed-I/O queue; sleeps while it is empty. */
static void
uvm_aiodone_take(TailQHead<buf> *q)
{
	int s = spltty();
	while (tailq_first(&uvm.aio_done) == nullptr)
		(void)tsleep(&uvm.aiodone_chan, PVM, "aiodoned", 0);
	tailq_init(q);
	while (struct buf *bp = tailq_first(&uvm.aio_done)) {
		tailq_remove(&uvm.aio_done, bp, &buf::b_freelist);
		tailq_insert_tail(q, bp, &buf::b_freelist);
	}
	splx(s);
}

void
uvm_aiodone_run_once(void)
{
	TailQHead<buf> q;
	uvm_aiodone_take(&q);
	int free = uvmexp.free;
	while (struct buf *bp = tailq_first(&q)) {
		tailq_remove(&q, bp, &buf::b_freelist);
		(*bp->b_iodone)(bp);
	}
	int s = uvm_lock_fpageq();
	if (free > uvmexp.kernel_reserve)
		wakeup(&uvmexp.free);
	else
		wakeup(&uvm.daemon_chan);
	uvm_unlock_fpageq(s);
}

void
uvm_aiodone_daemon(void *)
{
	for (;;)
		uvm_aiodone_run_once();
}

KERNEL_END

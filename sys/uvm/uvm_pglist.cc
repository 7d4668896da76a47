// Physical page lists for device memory: one contiguous run meeting an alignment and a
// boundary, or scattered pages that may wait for memory.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pglist.h"

// Both searches walk the physical segments under the free page queue lock and pull pages out with
// uvm_pglist_take, which keeps the free counts right. uvm_pglistalloc picks the search: contiguous
// when the caller allows too few segments, wants more than page alignment or sets a boundary,
// otherwise page by page. Only the page-by-page search can sleep and retry. The pages come back
// linked through pageq, and uvm_pglistfree returns them to the free lists.
KERNEL_BEGIN

namespace {
// The caller holds the free page queue lock and has seen PQ_FREE set. Freelist, color and PG_ZERO
// select the queue, so they are read before the flags are overwritten.
void uvm_pglist_take(struct vm_page *pg, pglist *rlist)
{
	int fl = uvm_page_lookup_freelist(pg);
	int color = (int)((pg->pa >> PAGE_SHIFT) & (uint32_t)uvmexp.color_mask);
	int q = (pg->flags & PG_ZERO) ? PGFL_ZEROS : PGFL_UNKNOWN;
	tailq_remove(&uvm.free_lists[fl][color].pgfl_queues[q], pg, &vm_page::pageq);
	uvmexp.free--;
	if (pg->flags & PG_ZERO)
		uvmexp.zeroed--;
	pg->flags = PG_CLEAN;
	pg->pqflags = 0;
	pg->uobject = nullptr;
	pg->uanon = nullptr;
	tailq_insert_tail(rlist, pg, &vm_page::pageq);
}

bool reserve_left(void)
{
	return uvmexp.free > uvmexp.kernel_reserve + uvmexp.daemon_reserve;
}

/* Frames throughout: low, high, alignment and boundary already divided by the page. */
int uvm_pglist_contig_seg(struct vm_physseg *ps, int num, paddr_t low, paddr_t high,
    paddr_t alignment, paddr_t boundary, pglist *rlist)
{
	paddr_t tryf = roundup(MAX(low, (paddr_t)ps->avail_lo), alignment);
	paddr_t limit = MIN(high, (paddr_t)ps->avail_hi);
	paddr_t n = (paddr_t)num;

	while (tryf + n <= limit) {
		// The bits above the boundary must agree in the first and last frame. With boundary 16,
		// tryf 14 and n 4, 14 ^ 17 is 31, so the run crosses and the search resumes at 17 & ~15 =
		// 16.
		if (boundary != 0 && ((tryf ^ (tryf + n - 1)) & ~(boundary - 1)) != 0) {
			/* Would cross a boundary: start again at it. */
			tryf = roundup((tryf + n - 1) & ~(boundary - 1), alignment);
			continue;
		}
		paddr_t idx = tryf - ps->start, i;
		for (i = 0; i < n; i++)
			if ((ps->pages[idx + i].pqflags & PQ_FREE) == 0)
				break;
		if (i == n) {
			for (i = 0; i < n; i++)
				uvm_pglist_take(&ps->pages[idx + i], rlist);
			return num;
		}
		tryf += alignment;
	}
	return 0;
}

int uvm_pglistalloc_contig(int num, paddr_t low, paddr_t high, paddr_t alignment,
    paddr_t boundary, pglist *rlist)
{
	int error = ENOMEM;
	int s = uvm_lock_fpageq();
	if (reserve_left())
		for (int fl = 0; fl < VM_NFREELIST && error != 0; fl++)
			for (int seg = 0; seg < vm_nphysseg; seg++) {
				struct vm_physseg *ps = &vm_physmem[seg];
				if (ps->free_list != (uint32_t)fl)
					continue;
				if (uvm_pglist_contig_seg(ps, num, low >> PAGE_SHIFT,
				    high >> PAGE_SHIFT, alignment >> PAGE_SHIFT,
				    boundary >> PAGE_SHIFT, rlist) == num) {
					error = 0;
					break;
				}
			}
	uvm_wake_daemon_if_low();
	uvm_unlock_fpageq(s);
	return error;
}

int uvm_pglist_simple_seg(struct vm_physseg *ps, int num, paddr_t low, paddr_t high,
    pglist *rlist)
{
	paddr_t limit = MIN(high, (paddr_t)ps->avail_hi);
	int got = 0;
	for (paddr_t f = MAX(low, (paddr_t)ps->avail_lo); f < limit && got < num; f++) {
		struct vm_page *pg = &ps->pages[f - ps->start];
		if (pg->pqflags & PQ_FREE) {
			uvm_pglist_take(pg, rlist);
			got++;
		}
	}
	return got;
}

int uvm_pglistalloc_simple(int num, paddr_t low, paddr_t high, pglist *rlist, int waitok)
{
	for (;;) {
		int s = uvm_lock_fpageq();
		if (reserve_left())
			for (int fl = 0; fl < VM_NFREELIST && num > 0; fl++)
				for (int seg = 0; seg < vm_nphysseg && num > 0; seg++) {
					struct vm_physseg *ps = &vm_physmem[seg];
					if (ps->free_list != (uint32_t)fl)
						continue;
					num -= uvm_pglist_simple_seg(ps, num, low >> PAGE_SHIFT,
					    high >> PAGE_SHIFT, rlist);
				}
		uvm_wake_daemon_if_low();
		uvm_unlock_fpageq(s);
		if (num == 0)
			return 0;
		if (!waitok) {
			// uvm_pglistfree takes the queue lock itself, so the partial list goes back only after
			// the unlock above.
			uvm_pglistfree(rlist);
			return ENOMEM;
		}
		// Pages already on rlist are kept, and num holds what the next pass still has to find.
		uvm_wait("pglalloc");
	}
}
} // namespace

int
uvm_pglistalloc(psize_t size, paddr_t low, paddr_t high, paddr_t alignment, paddr_t boundary,
    pglist *rlist, int nsegs, int waitok)
{
	KASSERT((alignment & (alignment - 1)) == 0);
	KASSERT((boundary & (boundary - 1)) == 0);

	alignment = MAX(alignment, (paddr_t)PAGE_SIZE);
	// Keeps the contiguous search finite: a run no longer than the boundary fits once it starts on
	// a multiple of it.
	if (boundary != 0 && boundary < size)
		return EINVAL;
	tailq_init(rlist);
	low = roundup(low, alignment);
	int num = (int)round_page(size) >> PAGE_SHIFT;

	// Eight pages with nsegs 4 must be contiguous, as scattered pages could need eight segments.
	// waitok is not passed on, so this path answers ENOMEM without waiting.
	if ((paddr_t)nsegs < size >> PAGE_SHIFT || alignment != PAGE_SIZE || boundary != 0)
		return uvm_pglistalloc_contig(num, low, high, alignment, boundary, rlist);
	return uvm_pglistalloc_simple(num, low, high, rlist, waitok);
}

void
uvm_pglistfree(pglist *list)
{
	int s = uvm_lock_fpageq();
	struct vm_page *pg;
	while ((pg = tailq_first(list)) != nullptr) {
		KASSERT((pg->pqflags & (PQ_ACTIVE | PQ_INACTIVE)) == 0);
		// pageq also links the free queues, so the page leaves this list before it is enqueued
		// there.
		tailq_remove(list, pg, &vm_page::pageq);
		uvm_pagefree_enqueue(pg);
	}
	uvm_unlock_fpageq(s);
}

KERNEL_END

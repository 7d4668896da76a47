/*
 * Invariant checks of pools and kernel malloc, written against kernel headers only so
 * that a target test image can run them as well as the host tests. Each returns null
 * when all holds, else a short description of the first broken invariant.
 */
#ifndef _TESTS_COMMON_ALLOC_INVARIANTS_H_
#define _TESTS_COMMON_ALLOC_INVARIANTS_H_

#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"

KERNEL_BEGIN

/* The page lists agree with the pool's counters, and pool_chk finds nothing. */
inline const char *
pool_check_invariants(struct pool *pp)
{
	unsigned int npages = 0, nidle = 0, nitems = 0, nout = 0;
	bool cur_found = false;
	struct { ListHead<pool_page_header> *list; int kind; } lists[] = {
		{ &pp->pr_emptypages, 0 }, { &pp->pr_partpages, 1 }, { &pp->pr_fullpages, 2 },
	};
	for (auto &l : lists) {
		for (pool_page_header *ph = list_first(l.list); ph != nullptr;
		    ph = list_next(ph, &pool_page_header::ph_pagelist)) {
			unsigned int m = ph->ph_nmissing;
			if (l.kind == 0 && m != 0)
				return "page on the empty list has items out";
			if (l.kind == 1 && (m == 0 || m >= pp->pr_itemsperpage))
				return "page on the partial list is empty or full";
			if (l.kind == 2 && m != pp->pr_itemsperpage)
				return "page on the full list has a free item";
			if (ph == pp->pr_curpage) {
				if (l.kind == 2)
					return "current page is full";
				cur_found = true;
			}
			if ((pp->pr_roflags & PR_NOTOUCH) == 0) {
				unsigned int nfree = 0;
				for (pool_item *pi = tailq_first(&ph->ph_u.phu_itemlist); pi != nullptr;
				    pi = tailq_next(pi, &pool_item::pi_list))
					nfree++;
				if (nfree != pp->pr_itemsperpage - m)
					return "free-list length differs from nmissing";
			}
			npages++;
			nidle += m == 0;
			nitems += pp->pr_itemsperpage - m;
			nout += m;
		}
	}
	if (npages != pp->pr_npages)
		return "pr_npages differs from the pages on the lists";
	if (nidle != pp->pr_nidle)
		return "pr_nidle differs from the empty pages";
	if (nitems != pp->pr_nitems)
		return "pr_nitems differs from the free items";
	if (nout != pp->pr_nout)
		return "pr_nout differs from the items out";
	if (pp->pr_curpage != nullptr && !cur_found)
		return "current page is on no list";
	if (pp->pr_curpage == nullptr && pp->pr_nitems != 0)
		return "free items but no current page";
	if (pp->pr_npages > pp->pr_hiwat)
		return "pr_hiwat below pr_npages";
	if (pool_chk(pp, nullptr) != 0)
		return "pool_chk found an inconsistency";
	return nullptr;
}

/* A bucket's free list: every block in kmem_map, of the bucket's size, pattern intact. */
inline const char *
kmem_check_bucket(int indx)
{
	struct kmembuckets *kbp = &bucket[indx];
	caddr_t last = nullptr;
	for (caddr_t cp = kbp->kb_next; cp != nullptr;) {
		if (cp < kmembase || cp >= kmemlimit)
			return "free block outside kmem_map";
		struct kmemusage *kup = &kmemusage[(cp - kmembase) >> PGSHIFT];
		if (kup->ku_indx != indx)
			return "free block on the wrong bucket";
		if (*reinterpret_cast<uint32_t *>(cp) != WEIRD_ADDR)
			return "free block without the pattern in word 0";
		last = cp;
		cp = reinterpret_cast<struct kmem_freelist *>(cp)->next;
	}
	if (last != nullptr && kbp->kb_last != last)
		return "kb_last is not the list's last block";
	return nullptr;
}

KERNEL_END

#endif

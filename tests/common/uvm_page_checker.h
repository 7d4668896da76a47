/*
 * Invariant checks of the physical page layer and a seeded random walk over its
 * operations, written against kernel headers only so that a target test image can run
 * them as well as the host tests. The check returns null when all holds, else a short
 * description of the first broken invariant.
 */
#ifndef _TESTS_COMMON_UVM_PAGE_CHECKER_H_
#define _TESTS_COMMON_UVM_PAGE_CHECKER_H_

#include <cstdint>

#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"

KERNEL_BEGIN

namespace uvm_page_checker_detail {
inline uint32_t total_records()
{
	uint32_t n = 0;
	for (int i = 0; i < vm_nphysseg; i++)
		n += vm_physmem[i].end - vm_physmem[i].start;
	return n;
}

/* Walks a queue bounded by the record count (a loop is a corruption); -1 on a bad page. */
template <class F>
inline long walk(pglist *q, TailQEntry<vm_page> vm_page::*link, uint32_t bound, F &&ok)
{
	long n = 0;
	for (struct vm_page *pg = tailq_first(q); pg != nullptr; pg = tailq_next(pg, link)) {
		if ((uint32_t)n > bound || !ok(pg))
			return -1;
		n++;
	}
	return n;
}
} // namespace uvm_page_checker_detail

/*
 * In a running kernel, kernel memory's pages are on no queue, neither wired nor busy: a
 * caller there names them, so that only other such pages count as lost.
 */
using uvm_page_in_use_fn = bool (*)(const struct vm_page *);

inline const char *
uvm_page_check(uvm_page_in_use_fn in_use = nullptr)
{
	using namespace uvm_page_checker_detail;
	uint32_t bound = total_records();
	long nfree = 0, nzero = 0;
	for (int fl = 0; fl < VM_NFREELIST; fl++)
		for (int c = 0; c < uvmexp.colors; c++)
			for (int q = 0; q < PGFL_NQUEUES; q++) {
				long n = walk(&uvm.free_lists[fl][c].pgfl_queues[q], &vm_page::pageq, bound,
				    [&](struct vm_page *pg) {
					    return pg->pqflags == PQ_FREE &&
						(int)((pg->pa >> 12) & (uint32_t)uvmexp.color_mask) == c &&
						uvm_page_lookup_freelist(pg) == fl &&
						((pg->flags & PG_ZERO) != 0) == (q == PGFL_ZEROS) &&
						pg->uobject == nullptr && pg->uanon == nullptr &&
						pg->wire_count == 0;
				    });
				if (n < 0)
					return "free queue holds a page of another queue, colour or state";
				nfree += n;
				if (q == PGFL_ZEROS)
					nzero += n;
			}
	if (nfree != uvmexp.free)
		return "free count differs from the free queues";
	if (nzero != uvmexp.zeroed)
		return "zeroed count differs from the known-zero queues";

	long nact = walk(&uvm.active_queue, &vm_page::pageq, bound, [](struct vm_page *pg) {
		return (pg->pqflags & (PQ_FREE | PQ_ACTIVE | PQ_INACTIVE)) == PQ_ACTIVE &&
		    pg->wire_count == 0;
	});
	if (nact < 0 || nact != uvmexp.active)
		return "active queue and count disagree";
	long ninact = walk(&uvm.inactive_queue, &vm_page::pageq, bound, [](struct vm_page *pg) {
		return (pg->pqflags & (PQ_FREE | PQ_ACTIVE | PQ_INACTIVE)) == PQ_INACTIVE &&
		    pg->wire_count == 0;
	});
	if (ninact < 0 || ninact != uvmexp.inactive)
		return "inactive queue and count disagree";

	long flagged_free = 0, flagged_act = 0, flagged_inact = 0, nwired = 0, ntabled = 0;
	long nanon = 0;
	for (int i = 0; i < vm_nphysseg; i++) {
		struct vm_physseg *seg = &vm_physmem[i];
		for (uint32_t f = seg->avail_lo; f < seg->avail_hi; f++) {
			struct vm_page *pg = &seg->pages[f - seg->start];
			int q = pg->pqflags & (PQ_FREE | PQ_ACTIVE | PQ_INACTIVE);
			if (q != 0 && q != PQ_FREE && q != PQ_ACTIVE && q != PQ_INACTIVE)
				return "page flagged for more than one queue";
			flagged_free += q == PQ_FREE;
			flagged_act += q == PQ_ACTIVE;
			flagged_inact += q == PQ_INACTIVE;
			if (q == 0 && pg->wire_count == 0 && (pg->flags & PG_BUSY) == 0 &&
			    (in_use == nullptr || !in_use(pg)))
				return "page on no queue is neither wired nor busy";
			if (pg->wire_count != 0)
				nwired++;
			if (pg->pqflags & PQ_ANON) {
				if (pg->uanon == nullptr || pg->uanon->an_page != pg)
					return "anon page and its anon disagree";
				nanon++;
			}
			if (pg->flags & PG_TABLED) {
				if (pg->uobject == nullptr)
					return "tabled page without an object";
				ntabled++;
				if (uvm_pagelookup(pg->uobject, pg->offset) != pg)
					return "lookup does not find a tabled page";
			} else if (pg->uobject != nullptr)
				return "page with an object is not tabled";
			if (pg->uobject != nullptr && UVM_OBJ_IS_AOBJ(pg->uobject))
				nanon++;
		}
	}
	if (flagged_free != nfree || flagged_act != nact || flagged_inact != ninact)
		return "queue flags and queue membership disagree";
	if (nwired != uvmexp.wired)
		return "wired count differs from the wired pages";
	if (nanon != uvmexp.anon_pages)
		return "anon_pages differs from the anon-owned pages";

	long nhashed = 0;
	for (int b = 0; b < uvm.page_hash_size; b++) {
		long n = walk(&uvm.page_hash[b], &vm_page::hashlink, bound, [&](struct vm_page *pg) {
			return (pg->flags & PG_TABLED) != 0 &&
			    (int)uvm_pagehash(pg->uobject, pg->offset, uvm.page_hash_mask) == b;
		});
		if (n < 0)
			return "hash bucket holds an untabled or misplaced page";
		nhashed += n;
	}
	if (nhashed != ntabled)
		return "hash and tabled pages differ in number";
	return nullptr;
}

/*
 * A seeded random walk: allocation with every flag and strategy, free, activate,
 * deactivate, wire, unwire and lookup over two objects (one the kernel's) and anons,
 * checking after every step. Returns null, or the broken invariant with its step.
 */
struct uvm_page_walk {
	static constexpr int maxheld = 64;
	struct uvm_object objs[2];
	struct anon anons[maxheld];
	bool anon_used[maxheld];
	struct vm_page *held[maxheld];
	uint64_t next_off[2];
	uint32_t seed;

	uint32_t next()
	{
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	}
};

inline const char *
uvm_page_random_walk(uvm_page_walk &w, uint32_t seed, int steps, int *failstep,
    uvm_page_in_use_fn in_use = nullptr)
{
	w = {};
	w.seed = seed;
	for (auto &o : w.objs) {
		tailq_init(&o.memq);
		o.uo_refcnt = 1;
	}
	w.objs[1].uo_refcnt = UVM_OBJ_KERN;
	int nheld = 0;
	*failstep = -1;
	for (int step = 0; step < steps; step++) {
		int op = (int)(w.next() % 8);
		if (nheld == 0)
			op = 0;
		if (op == 0 && nheld < uvm_page_walk::maxheld) {
			int kind = (int)(w.next() % 3); /* 0 nobody, 1 object, 2 anon */
			int flags = (int)(w.next() % 4);
			int strat = (int)(w.next() % 3);
			int fl = strat == UVM_PGA_STRAT_ANY ? 0 : (int)(w.next() % VM_NFREELIST);
			struct uvm_object *obj = nullptr;
			struct anon *anon = nullptr;
			uint64_t off = 0;
			if (kind == 1) {
				int o = (int)(w.next() % 2);
				obj = &w.objs[o];
				off = w.next_off[o];
				/* Offsets 4 GB apart share a bucket: the hash takes the low 32 bits. */
				w.next_off[o] += (w.next() % 2) ? 0x1000 : 0x100000000ull;
			} else if (kind == 2) {
				int a = 0;
				while (w.anon_used[a])
					a++;
				anon = &w.anons[a];
				*anon = {};
				anon->an_ref = 1;
			}
			struct vm_page *pg = uvm_pagealloc_strat(obj, off, anon, flags, strat, fl);
			if (pg != nullptr) {
				int want = PG_BUSY | PG_FAKE | (obj != nullptr ? PG_TABLED : 0) |
				    ((flags & UVM_PGA_ZEROFILL) ? 0 : PG_CLEAN);
				if (pg->flags != want ||
				    pg->uobject != obj || pg->uanon != anon || pg->offset != off) {
					*failstep = step;
					return "allocated page is not initialised as asked";
				}
				if (anon != nullptr)
					w.anon_used[anon - w.anons] = true;
				w.held[nheld++] = pg;
			}
		} else if (op == 1) {
			int i = (int)(w.next() % (uint32_t)nheld);
			struct vm_page *pg = w.held[i];
			if (pg->uanon != nullptr)
				w.anon_used[pg->uanon - w.anons] = false;
			uvm_pagefree(pg);
			w.held[i] = w.held[--nheld];
		} else if (op != 0) {
			struct vm_page *pg = w.held[w.next() % (uint32_t)nheld];
			switch (op) {
			case 2:
				uvm_pageactivate(pg);
				pg->flags &= (uint16_t)~PG_BUSY;
				break;
			case 3:
				if (pg->wire_count == 0) {
					uvm_pagedeactivate(pg);
					pg->flags &= (uint16_t)~PG_BUSY;
				}
				break;
			case 4:
				uvm_pagewire(pg);
				break;
			case 5:
				if (pg->wire_count != 0)
					uvm_pageunwire(pg);
				break;
			default:
				if (pg->uobject != nullptr &&
				    uvm_pagelookup(pg->uobject, pg->offset) != pg) {
					*failstep = step;
					return "lookup misses a held page";
				}
				break;
			}
		}
		if (const char *e = uvm_page_check(in_use)) {
			*failstep = step;
			return e;
		}
	}
	while (nheld > 0)
		uvm_pagefree(w.held[--nheld]);
	return uvm_page_check(in_use);
}

KERNEL_END

#endif

/*
 * Extent maps. Region lists are sorted by start and never overlap; ranges include both
 * ends; all arithmetic is 32-bit unsigned (modulo 2^32).
 *
 * Pool operations run at splhigh: extents are used by interrupt-level bus code. Sleepers
 * for space sleep on the extent, sleepers for a fixed store's descriptors on its free
 * list.
 */
#include "kern/extent.h"

#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/systm.h"
#include "machine/intr.h"
#include "uvm/uvm_km.h"

// Hands out ranges of numbers from a fixed span, keeping each allocated range as a region in a
// sorted list, so the free space is whatever lies between regions. An allocation first obtains a
// descriptor, then searches the list, and either enters the range, merging it with its neighbours,
// or sleeps until extent_free wakes it and searches anew. Descriptors come from a shared pool or,
// for an extent built in caller-supplied storage, from a free list inside that storage. Impossible
// arguments panic, while lack of space or descriptors is returned as an error.
KERNEL_BEGIN

namespace {

struct pool expool;
bool expool_initialized;

constexpr auto ER_LINK = &extent_region::er_link;

inline int
sleep_pri(int flags)
{
	// PCATCH lets a signal end the sleep, in which case the allocation fails with the error from
	// ltsleep.
	return PRIBIO | PNORELOCK | ((flags & EX_SIGNALS) ? PCATCH : 0);
}

/* a is a power of two; the result may wrap. */
constexpr uint32_t
extent_align(uint32_t x, uint32_t a, uint32_t skew)
{
	// With x = 0x1003, a = 0x100 and skew = 0x10, the sum before masking is 0x10f2, which masks to
	// 0x1000 and gives 0x1010. The results are those numbers that lie skew above a multiple of a.
	return ((x - skew + a - 1) & ~(a - 1)) + skew;
}

inline unsigned long
ul(uint32_t v)
{
	return (unsigned long)v;
}

// Called from every path that may need the pool first; the flag is tested and set at splhigh, so
// the pool is set up once.
void
expool_init(void)
{
	SplGuard s(splhigh());
	if (!expool_initialized) {
		pool_init(&expool, sizeof(struct extent_region), 0, 0, 0, "extent", nullptr);
		expool_initialized = true;
	}
}

struct extent_region *
pool_desc(int flags)
{
	expool_init();
	SplGuard s(splhigh());
	auto *rp = static_cast<extent_region *>(pool_get(&expool,
	    (flags & EX_SLEEPOK) ? PR_MAYSLEEP : PR_NOSLEEP));
	// The mark tells extent_free_region_descriptor where the descriptor must go back to when it
	// was used in a fixed-store extent.
	if (rp != nullptr)
		rp->er_flags = ER_FROMPOOL;
	return rp;
}

struct extent_region *
extent_alloc_region_descriptor(struct extent *ex, int flags)
{
	if ((ex->ex_flags & EXF_FIXEDSTORE) == 0)
		return pool_desc(flags);

	// The cast relies on the extent being the first member of extent_fixed; EXF_FIXEDSTORE tells
	// that the larger structure is really there.
	auto *fex = reinterpret_cast<extent_fixed *>(ex);
	// A loop, because another sleeper may take the freed descriptor before this one runs.
	while (list_empty(&fex->fex_freelist)) {
		// The pool can be used only once the kernel memory map exists, so before that even
		// EX_POOLOK falls through to sleeping or failing.
		if ((flags & EX_POOLOK) != 0 && kmem_map != nullptr)
			return pool_desc(flags);
		if ((flags & EX_SLEEPOK) == 0)
			return nullptr;
		ex->ex_flags |= EXF_DESC_WANTED;
		if (ltsleep(&fex->fex_freelist, sleep_pri(flags), "extnt", 0, nullptr) != 0)
			return nullptr;
	}
	extent_region *rp = list_first(&fex->fex_freelist);
	list_remove(rp, ER_LINK);
	return rp;
}

void
extent_free_region_descriptor(struct extent *ex, struct extent_region *rp)
{
	if ((ex->ex_flags & EXF_FIXEDSTORE) == 0) {
		SplGuard s(splhigh());
		pool_put(&expool, rp);
		return;
	}

	auto *fex = reinterpret_cast<extent_fixed *>(ex);
	if (rp->er_flags & ER_FROMPOOL) {
		/* A pool descriptor serves a waiter first; it keeps its origin. */
		if (ex->ex_flags & EXF_DESC_WANTED) {
			// The descriptor stays marked ER_FROMPOOL on the free list, so a later release with no
			// waiter returns it to the pool.
			list_insert_head(&fex->fex_freelist, rp, ER_LINK);
		} else {
			SplGuard s(splhigh());
			pool_put(&expool, rp);
		}
	} else {
		rp->er_flags = 0;
		list_insert_head(&fex->fex_freelist, rp, ER_LINK);
	}
	if (ex->ex_flags & EXF_DESC_WANTED) {
		// One flag stands for all the sleepers. The wakeup rouses them together, and those that
		// find the list empty set the flag again.
		ex->ex_flags &= ~EXF_DESC_WANTED;
		wakeup(&fex->fex_freelist);
	}
}

/* Enter [start, start + size - 1] after region after (or first), merging unless told not to. */
void
extent_insert_and_optimize(struct extent *ex, uint32_t start, uint32_t size,
    struct extent_region *after, struct extent_region *rp)
{
	// The caller has already made sure that the range is free and that it falls between after and
	// the next region. Whenever the range is absorbed by a neighbour, rp is not needed and is
	// released.
	if ((ex->ex_flags & EXF_NOMERGE) == 0) {
		if (after == nullptr) {
			extent_region *first = list_first(&ex->ex_regions);
			if (first != nullptr && start + size == first->er_start) {
				first->er_start = start;
				extent_free_region_descriptor(ex, rp);
				return;
			}
		} else {
			bool merged = false;
			if (after->er_end + 1 == start) {
				after->er_end += size;
				merged = true;
			}
			extent_region *nextr = list_next(after, ER_LINK);
			// With regions 0-9 and 20-29, entering 10-19 first extends the lower region to 19,
			// then finds the upper one adjacent, so the lower takes its end, 29, and the upper's
			// descriptor is released too.
			if (nextr != nullptr && start + size == nextr->er_start) {
				if (merged) {
					after->er_end = nextr->er_end;
					list_remove(nextr, ER_LINK);
					extent_free_region_descriptor(ex, nextr);
				} else {
					nextr->er_start = start;
					merged = true;
				}
			}
			if (merged) {
				extent_free_region_descriptor(ex, rp);
				return;
			}
		}
	}
	rp->er_start = start;
	rp->er_end = start + size - 1;
	if (after == nullptr)
		list_insert_head(&ex->ex_regions, rp, ER_LINK);
	else
		list_insert_after(after, rp, ER_LINK);
}

/*
 * The boundary test of a candidate [*newstart, *newstart + size - 1] whose gap ends at
 * gapend (inclusive): may move the candidate past a boundary. Returns 1 when it fits,
 * 0 when the gap is to be skipped, -1 when the candidate fails altogether.
 */
int
boundary_test(struct extent *ex, uint32_t *newstart, uint32_t size, uint32_t boundary,
    int flags, uint32_t gapend)
{
	uint32_t newend = *newstart + size - 1;
	// The last number before the next boundary line. Rounding up from *newstart + 1 matters when
	// the candidate sits exactly on a line: rounding *newstart itself would give that same line.
	// Lines are counted from the start of the extent unless EX_BOUNDFROMZERO is set.
	uint32_t dontcross = extent_align(*newstart + 1, boundary,
	    (flags & EX_BOUNDFROMZERO) ? 0 : ex->ex_start) - 1;
	// The rounding wrapped past 2^32, so no line lies above the candidate and the end of the
	// extent is the limit.
	if (dontcross < ex->ex_start) {
		dontcross = ex->ex_end;
	} else if (newend > dontcross) {
		*newstart = dontcross + 1;
		// With lines every 0x100 from 0, a candidate at 0xf0 of size 0x20 would end at 0x10f,
		// beyond 0xff. It moves to 0x100, ends at 0x11f, and is kept only if the gap reaches that
		// far.
		newend = dontcross + size;
		dontcross += boundary;
		if (newend < *newstart || newend > gapend)
			return 0;
	}
	// The sum is formed in 64 bits so that it cannot wrap and pass as a small number.
	if ((uint64_t)*newstart + size - 1 > ex->ex_end || dontcross < *newstart)
		return -1;
	return 1;
}

} // namespace

struct extent *
extent_create(const char *name, uint32_t start, uint32_t end, struct malloc_type *mtype,
    caddr_t storage, size_t storagesize, int flags)
{
	if (name == nullptr)
		panic("extent_create: name == NULL");
	if (end < start) {
		printf("extent_create: extent `%s', start 0x%lx, end 0x%lx\n", name, ul(start),
		    ul(end));
		panic("extent_create: end < start");
	}

	struct extent *ex;
	bool fixed = storage != nullptr;
	if (fixed) {
		if (storagesize < EXTENT_FIXED_HDRSIZE)
			panic("extent_create: fixed extent, bad storagesize 0x%lx",
			    (unsigned long)storagesize);
		// Zeroing also clears er_flags in the slots, which marks them as belonging to the storage
		// and not to the pool.
		memset(storage, 0, storagesize);
		auto *fex = reinterpret_cast<extent_fixed *>(storage);
		list_init(&fex->fex_freelist);
		fex->fex_storage = storage;
		fex->fex_storagesize = storagesize;
		caddr_t cp = storage + EXTENT_FIXED_HDRSIZE;
		// The storage after the header is cut into slots, and a remainder shorter than a slot
		// stays unused. Storage of just the header size is accepted, but gives an empty free list.
		for (size_t sz = storagesize - EXTENT_FIXED_HDRSIZE; sz >= EXTENT_REGION_SLOT;
		    sz -= EXTENT_REGION_SLOT, cp += EXTENT_REGION_SLOT)
			list_insert_head(&fex->fex_freelist,
			    reinterpret_cast<extent_region *>(cp), ER_LINK);
		ex = &fex->fex_extent;
	} else {
		if (storagesize != 0)
			panic("extent_create: storage provided for non-fixed");
		expool_init();
		ex = static_cast<struct extent *>(malloc(sizeof(struct extent), mtype,
		    (flags & EX_SLEEPOK) ? M_WAITOK : M_NOSLEEP));
		if (ex == nullptr)
			return nullptr;
	}

	// The pointer is kept, not the text, so the name must live as long as the extent.
	ex->ex_name = name;
	ex->ex_lock = 0;
	list_init(&ex->ex_regions);
	ex->ex_start = start;
	ex->ex_end = end;
	ex->ex_mtype = mtype;
	ex->ex_flags = 0;
	if (fixed)
		ex->ex_flags |= EXF_FIXEDSTORE;
	if (flags & EX_NOMERGE)
		ex->ex_flags |= EXF_NOMERGE;
	return ex;
}

void
extent_destroy(struct extent *ex)
{
	if (ex == nullptr)
		panic("extent_destroy: NULL extent");
	extent_region *rp;
	while ((rp = list_first(&ex->ex_regions)) != nullptr) {
		list_remove(rp, ER_LINK);
		extent_free_region_descriptor(ex, rp);
	}
	// Fixed storage belongs to the caller and is left alone.
	if ((ex->ex_flags & EXF_FIXEDSTORE) == 0)
		free(ex, ex->ex_mtype);
}

int
extent_alloc_region(struct extent *ex, uint32_t start, uint32_t size, int flags)
{
	if (ex == nullptr)
		panic("extent_alloc_region: NULL extent");
	// Must come before the end is computed, since a size of 0 would make end = start - 1.
	if (size < 1) {
		printf("extent_alloc_region: extent `%s', size 0x%lx\n", ex->ex_name, ul(size));
		panic("extent_alloc_region: bad size");
	}
	uint32_t end = start + size - 1;
	if (end < start) {
		printf("extent_alloc_region: extent `%s', start 0x%lx, size 0x%lx\n",
		    ex->ex_name, ul(start), ul(size));
		panic("extent_alloc_region: overflow");
	}
	if (start < ex->ex_start || end > ex->ex_end) {
		printf("extent_alloc_region: extent `%s' (0x%lx - 0x%lx)\n", ex->ex_name,
		    ul(ex->ex_start), ul(ex->ex_end));
		printf("extent_alloc_region: start 0x%lx, end 0x%lx\n", ul(start), ul(end));
		panic("extent_alloc_region: region lies outside extent");
	}

	/* The descriptor is taken before merging is tried. */
	extent_region *myrp = extent_alloc_region_descriptor(ex, flags);
	if (myrp == nullptr) {
		printf("extent_alloc_region: can't allocate region descriptor\n");
		return ENOMEM;
	}

	for (;;) {
		extent_region *last = nullptr, *rp;
		// Regions wholly below the request are passed over and the last of them is remembered as
		// the insertion point. With regions 0-9 and 20-29, a request for 10-19 passes the first,
		// stops at the second, and goes in between; a request for 5-12 breaks out at the first as
		// a conflict.
		for (rp = list_first(&ex->ex_regions); rp != nullptr && rp->er_start <= end;
		    rp = list_next(rp, ER_LINK)) {
			if (rp->er_end >= start)
				break;
			last = rp;
		}
		if (rp == nullptr || rp->er_start > end) {
			extent_insert_and_optimize(ex, start, size, last, myrp);
			return 0;
		}
		if ((flags & EX_WAITFORSPACE) == 0) {
			extent_free_region_descriptor(ex, myrp);
			return EAGAIN;
		}
		// The descriptor is kept during the sleep. The list may have changed by the time of
		// waking, so the search starts again from the first region.
		ex->ex_flags |= EXF_SPACE_WANTED;
		int error = ltsleep(ex, sleep_pri(flags), "extnt", 0, nullptr);
		if (error != 0) {
			extent_free_region_descriptor(ex, myrp);
			return error;
		}
	}
}

int
extent_alloc_subregion1(struct extent *ex, uint32_t substart, uint32_t subend,
    uint32_t size, uint32_t alignment, uint32_t skew, uint32_t boundary, int flags,
    uint32_t *result)
{
	if (ex == nullptr)
		panic("extent_alloc_subregion: NULL extent");
	if (result == nullptr)
		panic("extent_alloc_subregion: NULL result pointer");
	if (substart < ex->ex_start || substart > ex->ex_end || subend > ex->ex_end ||
	    subend < ex->ex_start || subend < substart) {
		printf("extent_alloc_subregion: extent `%s', ex_start 0x%lx, ex_end 0x%lx\n",
		    ex->ex_name, ul(ex->ex_start), ul(ex->ex_end));
		printf("extent_alloc_subregion: substart 0x%lx, subend 0x%lx\n", ul(substart),
		    ul(subend));
		panic("extent_alloc_subregion: bad subregion");
	}
	// Written with size - 1 so that a subregion covering the whole 32-bit range does not wrap to
	// 0.
	if (size == 0 || size - 1 > subend - substart) {
		printf("extent_alloc_subregion: extent `%s', size 0x%lx\n", ex->ex_name, ul(size));
		panic("extent_alloc_subregion: bad size");
	}
	if (alignment == 0)
		panic("extent_alloc_subregion: bad alignment");
	if (boundary != 0 && boundary < size) {
		printf("extent_alloc_subregion: extent `%s', size 0x%lx, boundary 0x%lx\n",
		    ex->ex_name, ul(size), ul(boundary));
		panic("extent_alloc_subregion: bad boundary");
	}

	extent_region *myrp = extent_alloc_region_descriptor(ex, flags);
	if (myrp == nullptr) {
		printf("extent_alloc_subregion: can't allocate region descriptor\n");
		return ENOMEM;
	}

	for (;;) {
		/* The best fit so far; an overhead of 0 means none (a 0 fit is taken at once). */
		uint32_t bestovh = 0, beststart = 0;
		extent_region *bestlast = nullptr;
		uint32_t exend = ex->ex_end;
		bool take = false;

		// The candidate start moves upward through the gaps; last is the region just below it,
		// after which a new region would be inserted.
		uint32_t newstart = extent_align(substart, alignment, skew);
		if (newstart < ex->ex_start) {
			printf("extent_alloc_subregion: extent `%s' (0x%lx - 0x%lx), "
			    "alignment 0x%lx\n", ex->ex_name, ul(ex->ex_start), ul(ex->ex_end),
			    ul(alignment));
			panic("extent_alloc_subregion: overflow after alignment");
		}

		extent_region *last = nullptr, *rp;
		for (rp = list_first(&ex->ex_regions); rp != nullptr && rp->er_start < newstart;
		    rp = list_next(rp, ER_LINK))
			last = rp;
		bool failed = false;
		// The region below reaches into the candidate, so the search starts after that region's
		// end.
		if (last != nullptr && last->er_end >= newstart) {
			newstart = extent_align(last->er_end + 1, alignment, skew);
			/* A region reaching the top of the number space leaves nothing above it. */
			if (newstart <= last->er_end)
				failed = true;
		}

		/* The gaps before each following region. */
		for (; !failed && rp != nullptr; rp = list_next(rp, ER_LINK)) {
			if (rp->er_start > subend) {
				exend = rp->er_start;
				break;
			}
			// Done in 64 bits, because near the top of the number space newstart + size could wrap
			// and seem to fit.
			if ((uint64_t)newstart + size <= rp->er_start) {
				int fit = 1;
				uint32_t cand = newstart;
				if (boundary != 0)
					fit = boundary_test(ex, &cand, size, boundary, flags,
					    rp->er_start - 1);
				if (fit < 0) {
					failed = true;
					break;
				}
				if (fit > 0) {
					// What stays free behind the candidate: a region at 0x40 with a candidate at
					// 0x10 of size 0x20 leaves 0x10. The space skipped in front of the candidate
					// for alignment is not counted.
					uint32_t overhead = rp->er_start - cand - size;
					if ((flags & EX_FIRSTFIT) || overhead == 0) {
						newstart = cand;
						take = true;
						break;
					}
					// The smallest remainder wins, and on a tie the lower address stays. The
					// predecessor is saved as well, since the walk moves on and insertion needs
					// the region just below the chosen gap.
					if (bestovh == 0 || overhead < bestovh) {
						bestovh = overhead;
						beststart = cand;
						bestlast = last;
					}
				}
			}
			newstart = extent_align(rp->er_end + 1, alignment, skew);
			// The region ends so high that the next aligned start wrapped to a low number; nothing
			// above it can be used.
			if (newstart < rp->er_end) {
				failed = true;
				break;
			}
			last = rp;
		}

		/* The last gap, up to subend. */
		if (!take && !failed && (uint64_t)newstart + size - 1 <= subend) {
			int fit = 1;
			uint32_t cand = newstart;
			if (boundary != 0)
				fit = boundary_test(ex, &cand, size, boundary, flags, subend);
			if (fit > 0) {
				uint32_t overhead = exend - cand - (size - 1);
				if ((flags & EX_FIRSTFIT) || overhead == 0) {
					newstart = cand;
					take = true;
				} else if (bestovh == 0 || overhead < bestovh) {
					bestovh = overhead;
					beststart = cand;
					bestlast = last;
				}
			}
		}

		// A best fit found earlier is used even if the walk then failed at the top of the number
		// space. EX_FIRSTFIT never gets here with a candidate, having taken its first fit at once.
		if (!take && (flags & EX_FIRSTFIT) == 0 && bestovh != 0) {
			newstart = beststart;
			last = bestlast;
			take = true;
		}
		if (take) {
			extent_insert_and_optimize(ex, newstart, size, last, myrp);
			*result = newstart;
			return 0;
		}

		if ((flags & EX_WAITFORSPACE) == 0) {
			extent_free_region_descriptor(ex, myrp);
			return EAGAIN;
		}
		ex->ex_flags |= EXF_SPACE_WANTED;
		int error = ltsleep(ex, sleep_pri(flags), "extnt", 0, nullptr);
		if (error != 0) {
			extent_free_region_descriptor(ex, myrp);
			return error;
		}
	}
}

int
extent_free(struct extent *ex, uint32_t start, uint32_t size, int flags)
{
	if (ex == nullptr)
		panic("extent_free: NULL extent");
	uint32_t end = start + size - 1;
	if (start < ex->ex_start || end > ex->ex_end) {
		extent_print(ex);
		printf("extent_free: extent `%s', start 0x%lx, size 0x%lx\n", ex->ex_name,
		    ul(start), ul(size));
		panic("extent_free: extent `%s', region not within extent", ex->ex_name);
	}
	if (end < start) {
		extent_print(ex);
		printf("extent_free: extent `%s', start 0x%lx, size 0x%lx\n", ex->ex_name,
		    ul(start), ul(size));
		panic("extent_free: overflow");
	}

	/* A split needs a second descriptor; take it before anything changes. */
	extent_region *nrp = nullptr;
	// This is why a free can sleep or return ENOMEM, depending on flags, even when it turns out
	// that no split is needed. Without merging, only whole regions are freed, so no second
	// descriptor is taken.
	if ((ex->ex_flags & EXF_NOMERGE) == 0) {
		nrp = extent_alloc_region_descriptor(ex, flags);
		if (nrp == nullptr)
			return ENOMEM;
	}

	bool found = false;
	for (extent_region *rp = list_first(&ex->ex_regions); rp != nullptr;
	    rp = list_next(rp, ER_LINK)) {
		if (rp->er_end < start)
			continue;
		// The list is sorted, so no later region can contain the range.
		if (rp->er_start > end)
			break;
		if (start == rp->er_start && end == rp->er_end) {
			list_remove(rp, ER_LINK);
			extent_free_region_descriptor(ex, rp);
			found = true;
			break;
		}
		// In such an extent a range must be freed exactly as it was allocated; freeing part of a
		// region ends in the panic below.
		if (ex->ex_flags & EXF_NOMERGE)
			continue;
		if (start == rp->er_start && end < rp->er_end) {
			rp->er_start += size;
			found = true;
			break;
		}
		if (end == rp->er_end && start > rp->er_start) {
			rp->er_end -= size;
			found = true;
			break;
		}
		if (start > rp->er_start && end < rp->er_end) {
			// Freeing 0x140-0x17f from 0x100-0x1ff leaves 0x100-0x13f in the old descriptor and
			// puts 0x180-0x1ff in the new one.
			nrp->er_start = end + 1;
			nrp->er_end = rp->er_end;
			rp->er_end = start - 1;
			list_insert_after(rp, nrp, ER_LINK);
			// The descriptor is now in the list and must not be released with the unused ones
			// below.
			nrp = nullptr;
			found = true;
			break;
		}
	}
	if (!found) {
		extent_print(ex);
		printf("extent_free: start 0x%lx, end 0x%lx\n", ul(start), ul(end));
		panic("extent_free: region not found");
	}

	if (nrp != nullptr)
		extent_free_region_descriptor(ex, nrp);
	if (ex->ex_flags & EXF_SPACE_WANTED) {
		// Cleared before the wakeup; a sleeper that still finds no room sets it again before going
		// back to sleep.
		ex->ex_flags &= ~EXF_SPACE_WANTED;
		wakeup(ex);
	}
	return 0;
}

void
extent_print(struct extent *ex)
{
	if (ex == nullptr)
		panic("extent_print: NULL extent");
	printf("extent `%s' (0x%lx - 0x%lx), flags = 0x%x\n", ex->ex_name, ul(ex->ex_start),
	    ul(ex->ex_end), ex->ex_flags);
	for (extent_region *rp = list_first(&ex->ex_regions); rp != nullptr;
	    rp = list_next(rp, ER_LINK))
		printf("     0x%lx - 0x%lx\n", ul(rp->er_start), ul(rp->er_end));
}

KERNEL_END

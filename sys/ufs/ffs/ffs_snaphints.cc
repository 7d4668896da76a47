/*
 * A snapshot's hint list as it comes from the disk: the count it claims, and the search
 * of its block numbers. Kept apart from the snapshot code, which needs a mounted world,
 * so that the fuzzing build takes it alone.
 */
#include "ufs/ffs/ffs_extern.h"

KERNEL_BEGIN

bool
snapshot_hint_count_valid(int64_t count, int64_t nblocks)
{
	/* Entry 0 is the count; at most one entry per block, read in one transfer. */
	return count >= 1 && count <= nblocks && count <= INT32_MAX / (int64_t)sizeof(int64_t);
}

bool
snapshot_hint_find(const int64_t *hints, int64_t lbn)
{
	if (hints == nullptr)
		return false;
	int64_t lo = 1, hi = hints[0] - 1;
	while (lo <= hi) {
		int64_t mid = lo + (hi - lo) / 2;
		if (hints[mid] == lbn)
			return true;
		if (hints[mid] < lbn)
			lo = mid + 1;
		else
			hi = mid - 1;
	}
	return false;
}

KERNEL_END

// Cache helpers of the pmap sources: colours, and write-back or invalidation of the
// primary data cache followed by the secondary when it has the operation.
#ifndef _MIPS_PMAP_CACHE_H_
#define _MIPS_PMAP_CACHE_H_

#include "kern/param.h"
#include "machine/cache.h"
#include "machine/pmap.h"

KERNEL_BEGIN

static inline bool pmap_colours_differ(vaddr_t a, vaddr_t b)
{
	return ((a ^ b) & mips_cache_alias_mask) != 0;
}

/* Primary data cache, then the secondary when it has the operation. */
static inline void pmap_dcache_wbinv_index(vaddr_t va, vsize_t len)
{
	(*mips_cache_ops.pdcache_wbinv_range_index)(va, len);
	if (mips_cache_ops.sdcache_wbinv_range_index)
		(*mips_cache_ops.sdcache_wbinv_range_index)(va, len);
}

static inline void pmap_dcache_inv(vaddr_t va, vsize_t len)
{
	(*mips_cache_ops.pdcache_inv_range)(va, len);
	if (mips_cache_ops.sdcache_inv_range)
		(*mips_cache_ops.sdcache_inv_range)(va, len);
}

/* Before handing out a KSEG0 view of a page: no dirty line of another colour may remain. */
void pmap_flush_other_colour(paddr_t pa, vaddr_t va);

KERNEL_END

#endif

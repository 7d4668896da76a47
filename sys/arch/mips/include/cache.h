/*
 * Cache geometry and the cache-operation table. Every cache maintenance goes through
 * `mips_cache_ops`, filled once at start-up for the CPU's geometry and revision.
 */
#ifndef _MIPS_CACHE_H_
#define _MIPS_CACHE_H_

#include <cstdint>

#include "machine/types.h"

/* Callers reach cache maintenance through macros that call function pointers in one shared table,
   so the same source serves CPUs with different caches. The data-cache macros run the primary
   operation first and then the matching secondary one if its pointer is set; the instruction-cache
   macros make a single call. The configuration routines have to run before any macro is used,
   since the primary and instruction entries are called without a null test. */
KERNEL_BEGIN

struct mips_cache_ops {
	void (*icache_sync_all)(void);
	void (*icache_sync_range)(vaddr_t, vsize_t);
	void (*icache_sync_range_index)(vaddr_t, vsize_t);
	void (*pdcache_wbinv_all)(void);
	void (*pdcache_wbinv_range)(vaddr_t, vsize_t);
	void (*pdcache_wbinv_range_index)(vaddr_t, vsize_t);
	void (*pdcache_inv_range)(vaddr_t, vsize_t);
	void (*pdcache_wb_range)(vaddr_t, vsize_t);
	void (*intern_pdcache_wbinv_all)(void);
	void (*intern_pdcache_wbinv_range_index)(vaddr_t, vsize_t);
	void (*intern_pdcache_wb_range)(vaddr_t, vsize_t);
	/* The sdcache entries used by the macros below may be null, which skips the secondary step.
	   Each is tested on its own, so setting one does not enable the others. */
	void (*sdcache_wbinv_all)(void);
	void (*sdcache_wbinv_range)(vaddr_t, vsize_t);
	void (*sdcache_wbinv_range_index)(vaddr_t, vsize_t);
	void (*sdcache_inv_range)(vaddr_t, vsize_t);
	void (*sdcache_wb_range)(vaddr_t, vsize_t);
	void (*intern_sdcache_wbinv_all)(void);
	void (*intern_sdcache_wbinv_range_index)(vaddr_t, vsize_t);
	void (*intern_sdcache_wb_range)(vaddr_t, vsize_t);
};

extern struct mips_cache_ops mips_cache_ops;

extern u_int mips_picache_size, mips_picache_line_size, mips_picache_ways,
    mips_picache_way_size, mips_picache_way_mask;
extern u_int mips_pdcache_size, mips_pdcache_line_size, mips_pdcache_ways,
    mips_pdcache_way_size, mips_pdcache_way_mask;
extern u_int mips_sdcache_size, mips_sdcache_line_size, mips_sdcache_ways,
    mips_sdcache_way_size, mips_sdcache_way_mask;
extern u_int mips_sicache_ways;
extern int mips_scache_unified, mips_sdcache_write_through;
extern u_int mips_tcache_line_size;
extern int mips_cache_virtual_alias;
extern u_int mips_cache_alias_mask, mips_cache_prefer_mask;
extern u_int mips_dcache_align, mips_dcache_align_mask;

void mips_config_cache(void);
void mips3_get_cache_config(int csizebase);
void mips_dcache_compute_align(void);

/*
 * The primary geometry a Config word describes (ways must already be set): the part of
 * mips3_get_cache_config that does not read the register, for testing.
 */
void mips3_decode_cache_config(uint32_t config, uint32_t cpu_id, int csizebase);

/* The cache configuration step on a given PRId and Config, for testing. */
void mips_config_cache_for(uint32_t cpu_id, uint32_t config);

#define mips_icache_sync_all()		(*mips_cache_ops.icache_sync_all)()
#define mips_icache_sync_range(v, s)	(*mips_cache_ops.icache_sync_range)((v), (s))
/* Primary before secondary: dirty primary lines may land in the secondary, so the reverse order
   could leave them there, short of memory. */
#define mips_dcache_wbinv_all()						\
	do {								\
		(*mips_cache_ops.pdcache_wbinv_all)();			\
		if (mips_cache_ops.sdcache_wbinv_all)			\
			(*mips_cache_ops.sdcache_wbinv_all)();		\
	} while (0)
/* The arguments are expanded once per cache level, so pass no side effects: p++ as v advances p
   twice when the secondary entry is set, and the second call gets the wrong address. */
#define mips_dcache_wbinv_range(v, s)					\
	do {								\
		(*mips_cache_ops.pdcache_wbinv_range)((v), (s));	\
		if (mips_cache_ops.sdcache_wbinv_range)			\
			(*mips_cache_ops.sdcache_wbinv_range)((v), (s)); \
	} while (0)
/* Invalidating discards cached data, so use this only where memory holds the wanted copy, as after
   a device has written it. */
#define mips_dcache_inv_range(v, s)					\
	do {								\
		(*mips_cache_ops.pdcache_inv_range)((v), (s));		\
		if (mips_cache_ops.sdcache_inv_range)			\
			(*mips_cache_ops.sdcache_inv_range)((v), (s));	\
	} while (0)
#define mips_dcache_wb_range(v, s)					\
	do {								\
		(*mips_cache_ops.pdcache_wb_range)((v), (s));		\
		if (mips_cache_ops.sdcache_wb_range)			\
			(*mips_cache_ops.sdcache_wb_range)((v), (s));	\
	} while (0)

KERNEL_END

#endif

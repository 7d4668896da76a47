// Cache geometry from the Config register and the choice of cache routines for it.
#include "kern/systm.h"
#include "machine/cpuregs.h"
#include "cache_ops.h"

// Turns a processor ID and a Config value into global cache sizes, masks and the mips_cache_ops
// table of routines. mips_config_cache_for clears the old state, lets config_cache_legacy pick
// routines by implementation number and line size, then panics if a needed entry is still null. On
// the way config_cache_legacy sets the way counts and calls mips3_decode_cache_config, which
// divides by one of them, so that order is fixed. The results are plain globals that the cache
// routines read when called, so no cache operation may run while they are being rebuilt.
KERNEL_BEGIN

struct mips_cache_ops mips_cache_ops;

u_int mips_picache_size, mips_picache_line_size, mips_picache_ways,
    mips_picache_way_size, mips_picache_way_mask;
u_int mips_pdcache_size, mips_pdcache_line_size, mips_pdcache_ways,
    mips_pdcache_way_size, mips_pdcache_way_mask;
u_int mips_sdcache_size, mips_sdcache_line_size, mips_sdcache_ways,
    mips_sdcache_way_size, mips_sdcache_way_mask;
u_int mips_sicache_ways;
int mips_scache_unified, mips_sdcache_write_through;
u_int mips_tcache_line_size;
int mips_cache_virtual_alias;
u_int mips_cache_alias_mask, mips_cache_prefer_mask;
u_int mips_dcache_align, mips_dcache_align_mask;

namespace {

/* The routines of one cache for one geometry, as they go into the table together. */
struct ICacheSet { void (*all)(void); void (*range)(vaddr_t, vsize_t); void (*index)(vaddr_t, vsize_t); };
// Serves primary and secondary alike. The constants below fill it by position and four members
// share one type, so a swapped pair compiles silently; inv_range in place of wb_range would
// discard dirty data instead of writing it back.
struct DCacheSet {
	void (*wbinv_all)(void);
	void (*wbinv_range)(vaddr_t, vsize_t);
	void (*wbinv_range_index)(vaddr_t, vsize_t);
	void (*inv_range)(vaddr_t, vsize_t);
	void (*wb_range)(vaddr_t, vsize_t);
};

constexpr ICacheSet r4k_icache_16 = { r4k_icache_sync_all_16, r4k_icache_sync_range_16, r4k_icache_sync_range_index_16 };
constexpr ICacheSet r4k_icache_32 = { r4k_icache_sync_all_32, r4k_icache_sync_range_32, r4k_icache_sync_range_index_32 };
constexpr ICacheSet r5k_icache_32 = { r5k_icache_sync_all_32, r5k_icache_sync_range_32, r5k_icache_sync_range_index_32 };
constexpr DCacheSet r4k_pdcache_16 = { r4k_pdcache_wbinv_all_16, r4k_pdcache_wbinv_range_16,
	r4k_pdcache_wbinv_range_index_16, r4k_pdcache_inv_range_16, r4k_pdcache_wb_range_16 };
constexpr DCacheSet r4k_pdcache_32 = { r4k_pdcache_wbinv_all_32, r4k_pdcache_wbinv_range_32,
	r4k_pdcache_wbinv_range_index_32, r4k_pdcache_inv_range_32, r4k_pdcache_wb_range_32 };
constexpr DCacheSet r5k_pdcache_16 = { r5k_pdcache_wbinv_all_16, r5k_pdcache_wbinv_range_16,
	r5k_pdcache_wbinv_range_index_16, r5k_pdcache_inv_range_16, r5k_pdcache_wb_range_16 };
constexpr DCacheSet r5k_pdcache_32 = { r5k_pdcache_wbinv_all_32, r5k_pdcache_wbinv_range_32,
	r5k_pdcache_wbinv_range_index_32, r5k_pdcache_inv_range_32, r5k_pdcache_wb_range_32 };
constexpr DCacheSet r4k_sdcache_generic = { r4k_sdcache_wbinv_all_generic, r4k_sdcache_wbinv_range_generic,
	r4k_sdcache_wbinv_range_index_generic, r4k_sdcache_inv_range_generic, r4k_sdcache_wb_range_generic };
constexpr DCacheSet r4k_sdcache_32 = { r4k_sdcache_wbinv_all_32, r4k_sdcache_wbinv_range_32,
	r4k_sdcache_wbinv_range_index_32, r4k_sdcache_inv_range_32, r4k_sdcache_wb_range_32 };
constexpr DCacheSet r4k_sdcache_128 = { r4k_sdcache_wbinv_all_128, r4k_sdcache_wbinv_range_128,
	r4k_sdcache_wbinv_range_index_128, r4k_sdcache_inv_range_128, r4k_sdcache_wb_range_128 };
/* The R5000's secondary cache is write-through: an invalidate is a write-back-invalidate. */
constexpr DCacheSet r5k_sdcache = { r5k_sdcache_wbinv_all, r5k_sdcache_wbinv_range,
	r5k_sdcache_wbinv_range_index, r5k_sdcache_wbinv_range, r5k_sdcache_wb_range };

void set_icache(const ICacheSet &c)
{
	mips_cache_ops.icache_sync_all = c.all;
	mips_cache_ops.icache_sync_range = c.range;
	mips_cache_ops.icache_sync_range_index = c.index;
}

// The whole set is replaced, so overrides for a single chip revision must come after this call.
void set_pdcache(const DCacheSet &c)
{
	mips_cache_ops.pdcache_wbinv_all = c.wbinv_all;
	mips_cache_ops.pdcache_wbinv_range = c.wbinv_range;
	mips_cache_ops.pdcache_wbinv_range_index = c.wbinv_range_index;
	mips_cache_ops.pdcache_inv_range = c.inv_range;
	mips_cache_ops.pdcache_wb_range = c.wb_range;
}

void set_sdcache(const DCacheSet &c)
{
	mips_cache_ops.sdcache_wbinv_all = c.wbinv_all;
	mips_cache_ops.sdcache_wbinv_range = c.wbinv_range;
	mips_cache_ops.sdcache_wbinv_range_index = c.wbinv_range_index;
	mips_cache_ops.sdcache_inv_range = c.inv_range;
	mips_cache_ops.sdcache_wb_range = c.wb_range;
}

constexpr uint32_t impl_of(uint32_t id) { return (id >> 8) & 0xff; }
// Just the upper half of the revision byte: ID 0x0450 gives implementation 0x04 and major revision
// 5.
constexpr uint32_t major_rev_of(uint32_t id) { return (id >> 4) & 0xf; }

// Entries left from an earlier call would pass the null checks in mips_config_cache_for, and a
// stale mips_sdcache_size would survive on chips that never set it.
void reset_geometry()
{
	mips_cache_ops = {};
	mips_picache_size = mips_picache_line_size = mips_picache_ways = 0;
	mips_picache_way_size = mips_picache_way_mask = 0;
	mips_pdcache_size = mips_pdcache_line_size = mips_pdcache_ways = 0;
	mips_pdcache_way_size = mips_pdcache_way_mask = 0;
	mips_sdcache_size = mips_sdcache_line_size = mips_sdcache_ways = 0;
	mips_sdcache_way_size = mips_sdcache_way_mask = 0;
	mips_scache_unified = mips_sdcache_write_through = 0;
	mips_cache_virtual_alias = 0;
	mips_cache_alias_mask = mips_cache_prefer_mask = 0;
	mips_dcache_align = mips_dcache_align_mask = 0;
}

void config_cache_legacy(uint32_t cpu_id, uint32_t config)
{
	uint32_t impl = impl_of(cpu_id), rev = major_rev_of(cpu_id);

	switch (impl) {
	case 0x04:
	case 0x0b:
	case 0x0c:
		// Major revision 8 of this implementation is set up as two-way, unlike the rest of 0x0c,
		// so it leaves before the direct-mapped setup.
		if (impl == 0x0c && rev == 8)
			goto two_way;
		// Must precede the decode, which divides the data cache size by its ways.
		mips_picache_ways = 1;
		mips_pdcache_ways = 1;
		mips3_decode_cache_config(config, cpu_id, 4096);

		switch (mips_picache_line_size) {
		case 16:
			set_icache(r4k_icache_16);
			break;
		case 32:
			set_icache(r4k_icache_32);
			break;
		default:
			panic("r4k picache line size %d", mips_picache_line_size);
		}
		switch (mips_pdcache_line_size) {
		case 16:
			set_pdcache(r4k_pdcache_16);
			break;
		case 32:
			set_pdcache(r4k_pdcache_32);
			break;
		default:
			panic("r4k pdcache line size %d", mips_pdcache_line_size);
		}
		/* A direct-mapped cache aliases when it is larger than a page. */
		if (mips_picache_size > 4096 || mips_pdcache_size > 4096)
			mips_cache_virtual_alias = 1;
		break;

	case 0x20:
	case 0x23:
	case 0x28:
	two_way:
		mips_picache_ways = 2;
		mips_pdcache_ways = 2;
		mips3_decode_cache_config(config, cpu_id, 4096);

		if (mips_picache_line_size != 32)
			panic("r5k picache line size %d", mips_picache_line_size);
		set_icache(r5k_icache_32);

		switch (mips_pdcache_line_size) {
		case 16:
			set_pdcache(r5k_pdcache_16);
			break;
		case 32:
			set_pdcache(r5k_pdcache_32);
			break;
		default:
			panic("r5k pdcache line size %d", mips_pdcache_line_size);
		}
		// What counts is one way: 16 KB in two ways gives 8192 and aliases, 8 KB gives 4096 and
		// does not.
		if (mips_picache_size / mips_picache_ways > 4096 ||
		    mips_pdcache_size / mips_pdcache_ways > 4096)
			mips_cache_virtual_alias = 1;

		// These revisions get their own address-range routines; the whole-cache and index entries
		// stay as set_pdcache left them. The replacements step 32 bytes, so with 16-byte lines
		// they would miss every second line, hence the assertion.
		if (impl == 0x20 && rev == 1) {
			KASSERT(mips_pdcache_line_size == 32);
			mips_cache_ops.pdcache_wbinv_range = r4600v1_pdcache_wbinv_range_32;
			mips_cache_ops.pdcache_inv_range = r4600v1_pdcache_inv_range_32;
			mips_cache_ops.pdcache_wb_range = r4600v1_pdcache_wb_range_32;
		} else if (impl == 0x20 && rev == 2) {
			KASSERT(mips_pdcache_line_size == 32);
			mips_cache_ops.pdcache_wbinv_range = r4600v2_pdcache_wbinv_range_32;
			mips_cache_ops.pdcache_inv_range = r4600v2_pdcache_inv_range_32;
			mips_cache_ops.pdcache_wb_range = r4600v2_pdcache_wb_range_32;
		}
		if (impl == 0x0c && rev == 8) {
			KASSERT(mips_pdcache_line_size == 16);
			mips_cache_ops.pdcache_wbinv_range = vr4131v1_pdcache_wbinv_range_16;
		}
		break;

	default:
		panic("can't handle primary cache on impl 0x%x", impl);
	}

	KASSERT(mips_picache_ways != 0);
	KASSERT(mips_pdcache_ways != 0);
	// For 32 KB in two ways this gives 16384 and mask 0x3fff, which the two-way index routines use
	// to reduce an address to a line within one way.
	mips_picache_way_size = mips_picache_size / mips_picache_ways;
	mips_picache_way_mask = mips_picache_way_size - 1;
	mips_pdcache_way_size = mips_pdcache_size / mips_pdcache_ways;
	mips_pdcache_way_mask = mips_pdcache_way_size - 1;
	// Needed before the return below, or chips without a secondary would keep an alignment of
	// zero.
	mips_dcache_compute_align();

	// Zero is the decoder's mark for an absent or disabled secondary; its size then stays zero and
	// its routines null.
	if (mips_sdcache_line_size == 0)
		return;

	/* Of these chips only the R5000 family shows the secondary's size in Config. */
	if (impl == 0x23 || impl == 0x28) {
		// The two-bit field counts doublings from 512 KB: 0 gives 512 KB, 1 gives 1 MB, 2 gives 2
		// MB.
		mips_sdcache_size = (512u * 1024) << ((config >> MIPS3_CONFIG_R5K_SS_SHIFT) & 3);
		mips_sdcache_ways = 1;	/* direct-mapped */
	}

	switch (impl) {
	case 0x04:
		mips_cache_alias_mask = 0x7000;
		mips_cache_prefer_mask = 0x7fff;
		mips_cache_virtual_alias = 0;
		[[fallthrough]];
	case 0x20:
		/*
		 * The size of these chips' secondary cache is set by the boot-time mode bits,
		 * which Config does not show: no whole-cache or index operation could cover
		 * the cache, and write-backs for DMA would be lost.
		 */
		if (mips_sdcache_size == 0)
			panic("secondary cache on impl 0x%x: its size is not in Config; "
			    "run with the secondary cache disabled", impl);
		if (mips_sdcache_ways != 1)
			panic("r4k sdcache %d way line size %d", mips_sdcache_ways,
			    mips_sdcache_line_size);
		switch (mips_sdcache_line_size) {
		case 16:
		case 64:
			set_sdcache(r4k_sdcache_generic);
			break;
		case 32:
			set_sdcache(r4k_sdcache_32);
			break;
		case 128:
			set_sdcache(r4k_sdcache_128);
			break;
		default:
			panic("r4k sdcache %d way line size %d", mips_sdcache_ways,
			    mips_sdcache_line_size);
		}
		break;
	case 0x23:
	case 0x28:
		set_sdcache(r5k_sdcache);
		mips_sdcache_write_through = 1;
		break;
	default:
		panic("can't handle secondary cache on impl 0x%x", impl);
	}

	KASSERT(mips_sdcache_ways != 0);
	mips_sdcache_way_size = mips_sdcache_size / mips_sdcache_ways;
	mips_sdcache_way_mask = mips_sdcache_way_size - 1;
	mips_dcache_compute_align();
}

} // namespace

// Fills the primary sizes and the secondary line size from Config. The caller must have set
// mips_pdcache_ways to a nonzero value, and the secondary's total size is left to the caller.
void
mips3_decode_cache_config(uint32_t config, uint32_t cpu_id, int csizebase)
{
	uint32_t impl = impl_of(cpu_id);

	mips_picache_size = (u_int)csizebase <<
	    ((config >> MIPS3_CONFIG_IC_SHIFT) & MIPS3_CONFIG_CACHE_SIZE_MASK);
	mips_picache_line_size = (config & MIPS3_CONFIG_IB) ? 32 : 16;
	mips_pdcache_size = (u_int)csizebase <<
	    ((config >> MIPS3_CONFIG_DC_SHIFT) & MIPS3_CONFIG_CACHE_SIZE_MASK);
	mips_pdcache_line_size = (config & MIPS3_CONFIG_DB) ? 32 : 16;

	// Keeps the index bits above a 4 KB page: a way of 8 KB gives 0x1fff, masked to 0x1000, and a
	// way of 4 KB gives 0.
	mips_cache_alias_mask = ((mips_pdcache_size / mips_pdcache_ways) - 1) & ~0xfffu;
	mips_cache_prefer_mask = (mips_picache_size > mips_pdcache_size ?
	    mips_picache_size : mips_pdcache_size) - 1;

	// The bit has inverted sense: set means no secondary cache.
	bool absent = (config & MIPS3_CONFIG_SC) != 0;
	// These two also have an enable bit, and a secondary that is switched off is treated as
	// missing.
	if ((impl == 0x23 || impl == 0x28) && (config & MIPS3_CONFIG_SE) == 0)
		absent = true;
	if (absent) {
		mips_sdcache_line_size = 0;
		return;
	}
	// Field values 0 to 3 give lines of 16, 32, 64 and 128 bytes.
	mips_sdcache_line_size = 16u << ((config >> MIPS3_CONFIG_SB_SHIFT) & 3);
	mips_scache_unified = (config & MIPS3_CONFIG_SS) == 0;
}

// Takes the largest data line of the levels, since an invalidate rounds outward to whole lines and
// would discard a neighbour's unwritten data sharing one. Primary lines of 32 and secondary lines
// of 128 give 128 and mask 0x7f.
void
mips_dcache_compute_align(void)
{
	u_int a = mips_pdcache_line_size;
	if (mips_sdcache_line_size > a)
		a = mips_sdcache_line_size;
	if (mips_tcache_line_size > a)
		a = mips_tcache_line_size;
	mips_dcache_align = a;
	mips_dcache_align_mask = a - 1;
}

void
mips_config_cache_for(uint32_t cpu_id, uint32_t config)
{
	reset_geometry();
	// A nonzero company field installs no routines, so such an ID panics at the first check below.
	if (((cpu_id >> 16) & 0xff) == 0)
		config_cache_legacy(cpu_id, config);

	// The instruction-cache syncs jump through primary entries without testing them, so a gap must
	// stop here and not as a jump to address zero later.
	if (mips_cache_ops.icache_sync_all == nullptr)
		panic("no icache_sync_all cache op");
	if (mips_cache_ops.icache_sync_range == nullptr)
		panic("no icache_sync_range cache op");
	if (mips_cache_ops.icache_sync_range_index == nullptr)
		panic("no icache_sync_range_index cache op");
	if (mips_cache_ops.pdcache_wbinv_all == nullptr)
		panic("no pdcache_wbinv_all");
	if (mips_cache_ops.pdcache_wbinv_range == nullptr)
		panic("no pdcache_wbinv_range");
	if (mips_cache_ops.pdcache_wbinv_range_index == nullptr)
		panic("no pdcache_wbinv_range_index");
	if (mips_cache_ops.pdcache_inv_range == nullptr)
		panic("no pdcache_inv_range");
	if (mips_cache_ops.pdcache_wb_range == nullptr)
		panic("no pdcache_wb_range");

	// Keyed on the size, so a machine without a secondary may keep these pointers null.
	if (mips_sdcache_size != 0) {
		if (mips_cache_ops.sdcache_wbinv_all == nullptr)
			panic("no sdcache_wbinv_all");
		if (mips_cache_ops.sdcache_wbinv_range == nullptr)
			panic("no sdcache_wbinv_range");
		if (mips_cache_ops.sdcache_wbinv_range_index == nullptr)
			panic("no sdcache_wbinv_range_index");
		if (mips_cache_ops.sdcache_inv_range == nullptr)
			panic("no sdcache_inv_range");
		if (mips_cache_ops.sdcache_wb_range == nullptr)
			panic("no sdcache_wb_range");
	}
}

KERNEL_END

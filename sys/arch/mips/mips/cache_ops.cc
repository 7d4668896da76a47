// Cache maintenance routines of the R4000 family, by cache geometry. Range routines
// round the start down and the end up to a line; address loops are unrolled 32 lines
// (16 per way for the two-way index forms) so page-sized operations cost few branches.
#include "kern/systm.h"
#include "machine/cpuregs.h"
#include "kern/param.h"
#include "cache_ops.h"

KERNEL_BEGIN

#ifdef VORLIX_HOST
/* Host builds have no cache: the host's machine stand-in sees each operation instead. */
void host_cache_op(int op, vaddr_t va);
#endif

namespace {

enum : int {
	INDEX_INV_I = 0x00,
	INDEX_WB_INV_D = 0x01,
	INDEX_WB_INV_SD = 0x03,
	HIT_INV_I = 0x10,
	HIT_INV_D = 0x11,
	HIT_INV_SD = 0x13,
	HIT_WB_INV_D = 0x15,
	HIT_WB_INV_SD = 0x17,	/* R5000: secondary page invalidate */
	HIT_WB_D = 0x19,
	HIT_WB_SD = 0x1b,
};

template <int OP>
inline void cache_op(vaddr_t va)
{
#ifndef VORLIX_HOST
	__asm volatile(".set push; .set mips3; cache %0, 0(%1); .set pop"
	    :: "i"(OP), "r"(va) : "memory");
#else
	host_cache_op(OP, va);
#endif
}

inline void cpu_sync()
{
#ifndef VORLIX_HOST
	__asm volatile(".set push; .set mips3; sync; .set pop" ::: "memory");
#endif
}

inline void nops4()
{
#ifndef VORLIX_HOST
	__asm volatile("nop; nop; nop; nop");
#endif
}

inline uint32_t status_read()
{
#ifndef VORLIX_HOST
	uint32_t s;
	__asm volatile("mfc0 %0, $12" : "=r"(s));
	return s;
#else
	return 0;
#endif
}

inline void status_write(uint32_t s)
{
#ifndef VORLIX_HOST
	__asm volatile("mtc0 %0, $12; nop; nop; nop; nop" :: "r"(s) : "memory");
#else
	(void)s;
#endif
}

inline void uncached_load()
{
#ifndef VORLIX_HOST
	(void)*(volatile uint32_t *)MIPS_KSEG1_START;
#endif
}

/* Hit (address) operation over [va, va + len), line size L. */
template <int OP, unsigned L>
void range(vaddr_t va, vsize_t len)
{
	vaddr_t eva = (va + len + L - 1) & ~(vaddr_t)(L - 1);
	va &= ~(vaddr_t)(L - 1);
	while (eva - va >= 32 * L) {
		for (unsigned i = 0; i < 32; i++)
			cache_op<OP>(va + i * L);
		va += 32 * L;
	}
	for (; va < eva; va += L)
		cache_op<OP>(va);
}

/* One line at a time with a run-time line size (the generic secondary routines). */
template <int OP>
void range_generic(vaddr_t va, vsize_t len)
{
	vaddr_t line = mips_sdcache_line_size;
	vaddr_t eva = (va + len + line - 1) & ~(line - 1);
	for (va &= ~(line - 1); va < eva; va += line)
		cache_op<OP>(va);
}

/* One-way index operation: the address picks the index within the cache. */
template <int OP, unsigned L>
void index1(vaddr_t va, vsize_t len, u_int cache_size)
{
	va = MIPS_KSEG0_START | (va & (cache_size - 1));
	range<OP, L>(va, len);
}

/* Two-way index operation: each line in both ways. */
template <int OP, unsigned L>
void index2(vaddr_t va, vsize_t len, u_int way_size, u_int way_mask)
{
	vaddr_t eva;
	va = MIPS_KSEG0_START | (va & way_mask);
	eva = (va + len + L - 1) & ~(vaddr_t)(L - 1);
	va &= ~(vaddr_t)(L - 1);
	while (eva - va >= 16 * L) {
		for (unsigned i = 0; i < 16; i++) {
			cache_op<OP>(va + i * L);
			cache_op<OP>(va + way_size + i * L);
		}
		va += 16 * L;
	}
	for (; va < eva; va += L) {
		cache_op<OP>(va);
		cache_op<OP>(va + way_size);
	}
}

/* Whole cache by index, KSEG0 .. KSEG0 + size. */
template <int OP, unsigned L>
void all(u_int size)
{
	range<OP, L>(MIPS_KSEG0_START, size);
}

template <int OP>
void all_generic(u_int size)
{
	range_generic<OP>(MIPS_KSEG0_START, size);
}

void sd_wb_range(vaddr_t va, vsize_t len)
{
	if (mips_cache_ops.sdcache_wb_range)
		(*mips_cache_ops.sdcache_wb_range)(va, len);
}

void sd_wbinv_range_index(vaddr_t va, vsize_t len)
{
	if (mips_cache_ops.sdcache_wbinv_range_index)
		(*mips_cache_ops.sdcache_wbinv_range_index)(va, len);
}

/* Instruction-cache syncs push the data first, then invalidate the instructions. */
template <unsigned L>
void icache_sync_all_impl()
{
	mips_dcache_wbinv_all();
	cpu_sync();
	all<INDEX_INV_I, L>(mips_picache_size);
}

template <unsigned L>
void icache_sync_range_impl(vaddr_t va, vsize_t len)
{
	(*mips_cache_ops.pdcache_wb_range)(va, len);
	sd_wb_range(va, len);
	cpu_sync();
	range<HIT_INV_I, L>(va, len);
}

} // namespace

/* R4000-style, direct-mapped primary caches. */
#define R4K_PRIMARY(L)								\
void r4k_icache_sync_all_##L(void) { icache_sync_all_impl<L>(); }		\
void r4k_icache_sync_range_##L(vaddr_t va, vsize_t len)			\
{ icache_sync_range_impl<L>(va, len); }						\
void r4k_icache_sync_range_index_##L(vaddr_t va, vsize_t len)			\
{										\
	(*mips_cache_ops.pdcache_wbinv_range_index)(va, len);			\
	sd_wbinv_range_index(va, len);						\
	cpu_sync();								\
	index1<INDEX_INV_I, L>(va, len, mips_picache_way_size);			\
}										\
void r4k_pdcache_wbinv_all_##L(void) { all<INDEX_WB_INV_D, L>(mips_pdcache_size); } \
void r4k_pdcache_wbinv_range_##L(vaddr_t va, vsize_t len) { range<HIT_WB_INV_D, L>(va, len); } \
void r4k_pdcache_wbinv_range_index_##L(vaddr_t va, vsize_t len)		\
{ index1<INDEX_WB_INV_D, L>(va, len, mips_pdcache_size); }			\
void r4k_pdcache_inv_range_##L(vaddr_t va, vsize_t len) { range<HIT_INV_D, L>(va, len); } \
void r4k_pdcache_wb_range_##L(vaddr_t va, vsize_t len) { range<HIT_WB_D, L>(va, len); }

R4K_PRIMARY(16)
R4K_PRIMARY(32)

/* R4000-style secondary caches with a fixed line. */
#define R4K_SECONDARY(L)							\
void r4k_sdcache_wbinv_all_##L(void) { all<INDEX_WB_INV_SD, L>(mips_sdcache_size); } \
void r4k_sdcache_wbinv_range_##L(vaddr_t va, vsize_t len) { range<HIT_WB_INV_SD, L>(va, len); } \
void r4k_sdcache_wbinv_range_index_##L(vaddr_t va, vsize_t len)		\
{ index1<INDEX_WB_INV_SD, L>(va, len, mips_sdcache_size); }			\
void r4k_sdcache_inv_range_##L(vaddr_t va, vsize_t len) { range<HIT_INV_SD, L>(va, len); } \
void r4k_sdcache_wb_range_##L(vaddr_t va, vsize_t len) { range<HIT_WB_SD, L>(va, len); }

R4K_SECONDARY(32)
R4K_SECONDARY(128)

void r4k_sdcache_wbinv_all_generic(void) { all_generic<INDEX_WB_INV_SD>(mips_sdcache_size); }
void r4k_sdcache_wbinv_range_generic(vaddr_t va, vsize_t len) { range_generic<HIT_WB_INV_SD>(va, len); }
void r4k_sdcache_wbinv_range_index_generic(vaddr_t va, vsize_t len)
{
	va = MIPS_KSEG0_START | (va & (mips_sdcache_size - 1));
	range_generic<INDEX_WB_INV_SD>(va, len);
}
void r4k_sdcache_inv_range_generic(vaddr_t va, vsize_t len) { range_generic<HIT_INV_SD>(va, len); }
void r4k_sdcache_wb_range_generic(vaddr_t va, vsize_t len) { range_generic<HIT_WB_SD>(va, len); }

/* Two-way primary caches (R4600, R5000, RM5200, VR4131). */
void r5k_icache_sync_all_32(void) { icache_sync_all_impl<32>(); }
void r5k_icache_sync_range_32(vaddr_t va, vsize_t len) { icache_sync_range_impl<32>(va, len); }
void r5k_icache_sync_range_index_32(vaddr_t va, vsize_t len)
{
	(*mips_cache_ops.pdcache_wbinv_range_index)(va, len);
	sd_wbinv_range_index(va, len);
	cpu_sync();
	index2<INDEX_INV_I, 32>(va, len, mips_picache_way_size, mips_picache_way_mask);
}

#define R5K_PRIMARY(L)								\
void r5k_pdcache_wbinv_all_##L(void) { all<INDEX_WB_INV_D, L>(mips_pdcache_size); } \
void r5k_pdcache_wbinv_range_##L(vaddr_t va, vsize_t len) { range<HIT_WB_INV_D, L>(va, len); } \
void r5k_pdcache_wbinv_range_index_##L(vaddr_t va, vsize_t len)		\
{ index2<INDEX_WB_INV_D, L>(va, len, mips_pdcache_way_size, mips_pdcache_way_mask); } \
void r5k_pdcache_inv_range_##L(vaddr_t va, vsize_t len) { range<HIT_INV_D, L>(va, len); } \
void r5k_pdcache_wb_range_##L(vaddr_t va, vsize_t len) { range<HIT_WB_D, L>(va, len); }

R5K_PRIMARY(16)
R5K_PRIMARY(32)

/* R4600 revision 1: one line at a time, interrupts off, four no-ops before each op. */
namespace {
template <int OP>
void r4600v1_range(vaddr_t va, vsize_t len)
{
	vaddr_t eva = (va + len + 31) & ~(vaddr_t)31;
	uint32_t s = status_read();
	status_write(s & ~(uint32_t)MIPS_SR_INT_IE);
	for (va &= ~(vaddr_t)31; va < eva; va += 32) {
		nops4();
		cache_op<OP>(va);
	}
	status_write(s);
}

/* R4600 revision 2: an uncached load before each 32-line block and before the tail. */
template <int OP>
void r4600v2_range(vaddr_t va, vsize_t len)
{
	vaddr_t eva = (va + len + 31) & ~(vaddr_t)31;
	uint32_t s = status_read();
	status_write(s & ~(uint32_t)MIPS_SR_INT_IE);
	va &= ~(vaddr_t)31;
	while (eva - va >= 32 * 32) {
		uncached_load();
		for (unsigned i = 0; i < 32; i++)
			cache_op<OP>(va + i * 32);
		va += 32 * 32;
	}
	uncached_load();
	for (; va < eva; va += 32)
		cache_op<OP>(va);
	status_write(s);
}
} // namespace

void r4600v1_pdcache_wbinv_range_32(vaddr_t va, vsize_t len)
{
	if (len >= mips_pdcache_size) {
		r5k_pdcache_wbinv_all_32();
		return;
	}
	r4600v1_range<HIT_WB_INV_D>(va, len);
}
void r4600v1_pdcache_inv_range_32(vaddr_t va, vsize_t len) { r4600v1_range<HIT_INV_D>(va, len); }
void r4600v1_pdcache_wb_range_32(vaddr_t va, vsize_t len) { r4600v1_range<HIT_WB_D>(va, len); }
void r4600v2_pdcache_wbinv_range_32(vaddr_t va, vsize_t len) { r4600v2_range<HIT_WB_INV_D>(va, len); }
void r4600v2_pdcache_inv_range_32(vaddr_t va, vsize_t len) { r4600v2_range<HIT_INV_D>(va, len); }
void r4600v2_pdcache_wb_range_32(vaddr_t va, vsize_t len) { r4600v2_range<HIT_WB_D>(va, len); }

/* VR4131 revision 1: write back, then invalidate, each line. */
void vr4131v1_pdcache_wbinv_range_16(vaddr_t va, vsize_t len)
{
	vaddr_t eva = (va + len + 15) & ~(vaddr_t)15;
	for (va &= ~(vaddr_t)15; va < eva; va += 16) {
		cache_op<HIT_WB_D>(va);
		cache_op<HIT_INV_D>(va);
	}
}

/* R5000 secondary cache: write-through, invalidated a page at a time. */
void r5k_sdcache_wbinv_range(vaddr_t va, vsize_t len)
{
	vaddr_t eva = round_page(va + len);
	uint32_t s = status_read();
	status_write(0);
#ifndef VORLIX_HOST
	__asm volatile("mtc0 $0, $28; nop; nop; nop; nop");	/* TagLo = 0 */
#endif
	for (va = trunc_page(va); va < eva; va += PAGE_SIZE)
		cache_op<HIT_WB_INV_SD>(va);
	status_write(s);
}

void r5k_sdcache_wbinv_range_index(vaddr_t va, vsize_t len)
{
	r5k_sdcache_wbinv_range(MIPS_KSEG0_START | (va & (mips_sdcache_size - 1)), len);
}

void r5k_sdcache_wbinv_all(void) { r5k_sdcache_wbinv_range(MIPS_KSEG0_START, mips_sdcache_size); }
void r5k_sdcache_wb_range(vaddr_t, vsize_t) {}

void r5k_enable_sdcache(void)
{
	if (mips_sdcache_size == 0)
		return;
#ifndef VORLIX_HOST
	uint32_t c;
	__asm volatile("mfc0 %0, $16" : "=r"(c));
	c |= MIPS3_CONFIG_SE;
	__asm volatile("mtc0 %0, $16; nop; nop; nop; nop" :: "r"(c) : "memory");
#endif
	r5k_sdcache_wbinv_all();
}

KERNEL_END

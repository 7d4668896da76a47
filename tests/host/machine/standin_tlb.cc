// Weak stand-ins of the TLB primitives over a software TLB, and of the cache-operation
// table and cache geometry, recording every call (see standin_tlb.h).
#include <cstring>

#include "host.h"
#include "standin_tlb.h"

#include "machine/cache.h"
#include "machine/locore.h"

namespace {
// Models the TLB as an array and answers the TLB primitives from it, while two logs keep the TLB
// and cache calls for a test to compare. Kernel code changes entries through the mips3_ functions;
// a test plays the refill handler with tlb_write_random and inspects the result with tlb_entry and
// tlb_probe. Both sides share the array, the wired count and the current ASID. Cache operations
// touch no data: cache_setup fills the operation table with functions that only log.
vxhost::TlbEntry g_tlb[vxhost::tlb_entries];
uint32_t g_entryhi, g_wired = 1, g_seed = 1;
bool g_ready;
std::vector<vxhost::TlbCall> g_tlb_calls;
std::vector<vxhost::CacheCall> g_cache_calls;

void ensure()
{
	// Lets the first access set up the array when a test has not called tlb_reset itself.
	if (!g_ready)
		vxhost::tlb_reset();
}

void invalidate(int i)
{
	// Each slot gets an address of its own, so no two empty slots match the same probe: slot 3
	// holds 0x80006000. The addresses lie in the unmapped kernel segment, which is not translated
	// through the TLB.
	g_tlb[i] = {0, 0x80000000u + (uint32_t)i * 8192u, 0, 0};
}

// An entry maps a pair of 4 KB pages, so the compare drops the low 13 bits.
constexpr uint32_t VPN2 = 0xffffe000u;

int probe(uint32_t hi)
{
	for (int i = 0; i < vxhost::tlb_entries; i++) {
		const vxhost::TlbEntry &e = g_tlb[i];
		if ((e.hi & VPN2) != (hi & VPN2))
			continue;
		// The ASID is ignored only if the global bit is set in both halves. The valid bit is not
		// asked, so an invalid entry can match too.
		if ((e.lo0 & e.lo1 & 1) || (e.hi & 0xff) == (hi & 0xff))
			return i;
	}
	return -1;
}

#define REC(name)							\
	void name(vx::vaddr_t va, vx::vsize_t len) { g_cache_calls.push_back({#name, va, len}); }
#define REC_ALL(name)							\
	void name() { g_cache_calls.push_back({#name, 0, 0}); }
REC_ALL(icache_sync_all)
REC(icache_sync_range)
REC(icache_sync_range_index)
REC_ALL(pdcache_wbinv_all)
REC(pdcache_wbinv_range)
REC(pdcache_wbinv_range_index)
REC(pdcache_inv_range)
REC(pdcache_wb_range)
REC(sdcache_wbinv_range)
REC(sdcache_wbinv_range_index)
REC(sdcache_inv_range)
REC(sdcache_wb_range)
REC_ALL(sdcache_wbinv_all)
} // namespace

namespace vxhost {
void tlb_reset(uint32_t seed)
{
	for (int i = 0; i < tlb_entries; i++)
		invalidate(i);
	g_entryhi = 0;
	g_wired = 1;
	g_seed = seed != 0 ? seed : 1;
	g_tlb_calls.clear();
	g_ready = true;
}

TlbEntry tlb_entry(int index) { ensure(); return g_tlb[index]; }
// Needs no ensure(): the static initial values equal those of a reset.
uint32_t tlb_asid() { return g_entryhi & 0xff; }
uint32_t tlb_wired() { return g_wired; }
int tlb_probe(uint32_t va, uint32_t asid) { ensure(); return probe((va & VPN2) | (asid & 0xff)); }

void tlb_write_random(uint32_t hi, uint32_t lo0, uint32_t lo1)
{
	ensure();
	g_seed = g_seed * 1103515245u + 12345u;
	// Uses the generator's upper bits, as its low bits repeat quickly. With Wired 1 the index
	// falls in 1 to 47; Wired must stay below tlb_entries.
	int i = (int)(g_wired + (g_seed >> 16) % (uint32_t)(tlb_entries - g_wired));
	g_tlb[i] = {0, hi, lo0 & 0x3fffffffu, lo1 & 0x3fffffffu};
}

std::vector<TlbCall> &tlb_calls() { return g_tlb_calls; }
std::vector<CacheCall> &cache_calls() { return g_cache_calls; }

void cache_setup(bool alias, bool secondary)
{
	// Cleared first, so the secondary slots are empty without a secondary cache even if an earlier
	// call filled them.
	vx::mips_cache_ops = {};
	vx::mips_cache_ops.icache_sync_all = icache_sync_all;
	vx::mips_cache_ops.icache_sync_range = icache_sync_range;
	vx::mips_cache_ops.icache_sync_range_index = icache_sync_range_index;
	vx::mips_cache_ops.pdcache_wbinv_all = pdcache_wbinv_all;
	vx::mips_cache_ops.pdcache_wbinv_range = pdcache_wbinv_range;
	vx::mips_cache_ops.pdcache_wbinv_range_index = pdcache_wbinv_range_index;
	vx::mips_cache_ops.pdcache_inv_range = pdcache_inv_range;
	vx::mips_cache_ops.pdcache_wb_range = pdcache_wb_range;
	if (secondary) {
		vx::mips_cache_ops.sdcache_wbinv_all = sdcache_wbinv_all;
		vx::mips_cache_ops.sdcache_wbinv_range = sdcache_wbinv_range;
		vx::mips_cache_ops.sdcache_wbinv_range_index = sdcache_wbinv_range_index;
		vx::mips_cache_ops.sdcache_inv_range = sdcache_inv_range;
		vx::mips_cache_ops.sdcache_wb_range = sdcache_wb_range;
	}
	vx::mips_cache_virtual_alias = alias;
	// Address bits 12 and 13 give four page colours: 0x1000 and 0x5000 share one, 0x1000 and
	// 0x2000 do not.
	vx::mips_cache_alias_mask = alias ? 0x3000 : 0;
	vx::mips_cache_prefer_mask = alias ? 0x3000 : 0;
	vx::mips_pdcache_way_mask = alias ? 0x3fff : 0xfff;
	g_cache_calls.clear();
}
} // namespace vxhost

namespace vx {
#define WEAK __attribute__((weak))

WEAK struct mips_cache_ops mips_cache_ops;
WEAK int mips_cache_virtual_alias;
WEAK u_int mips_cache_alias_mask, mips_cache_prefer_mask;
WEAK u_int mips_pdcache_way_mask;
WEAK uint32_t mips3_pg_cached = 0x18;
WEAK int mips_num_tlb_entries = vxhost::tlb_entries;

WEAK void mips3_wbflush(void) { g_cache_calls.push_back({"wbflush", 0, 0}); }

WEAK void mips3_SetPID(int asid)
{
	ensure();
	g_tlb_calls.push_back({"SetPID", (uint32_t)asid, 0});
	g_entryhi = (uint32_t)asid & 0xff;
}

WEAK void mips3_TLBUpdate(vaddr_t va_asid, uint32_t pte)
{
	ensure();
	g_tlb_calls.push_back({"TLBUpdate", (uint32_t)va_asid, pte});
	// The argument is a page address with the ASID in its low byte. Clearing bits 8 to 12 leaves
	// the pair: 0x00403005 probes as 0x00402005, and bit 12 then picks lo1.
	int i = probe((uint32_t)va_asid & ~0x1f00u);
	if (i < 0)
		return;
	pte &= 0x3fffffffu;
	if (va_asid & 0x1000)
		g_tlb[i].lo1 = pte;
	else
		g_tlb[i].lo0 = pte;
}

WEAK void mips3_TBIS(vaddr_t va_asid)
{
	ensure();
	g_tlb_calls.push_back({"TBIS", (uint32_t)va_asid, 0});
	// The whole pair goes, including the neighbour page, and a wired or global entry is not
	// spared.
	int i = probe((uint32_t)va_asid & ~0x1f00u);
	if (i >= 0)
		invalidate(i);
}

WEAK void mips3_TBIAP(int ntlb)
{
	ensure();
	g_tlb_calls.push_back({"TBIAP", (uint32_t)ntlb, 0});
	// Spares wired entries and those with the global bit in lo1; the others go whatever their
	// ASID.
	for (int i = (int)g_wired; i < ntlb && i < vxhost::tlb_entries; i++)
		if ((g_tlb[i].lo1 & 1) == 0)
			invalidate(i);
}

WEAK void mips3_TBIA(int ntlb)
{
	ensure();
	g_tlb_calls.push_back({"TBIA", (uint32_t)ntlb, 0});
	// Unlike mips3_TBIAP, this drops global entries too; only wired ones survive.
	for (int i = (int)g_wired; i < ntlb && i < vxhost::tlb_entries; i++)
		invalidate(i);
}

WEAK void mips3_TLBRead(int index, uint32_t out[4])
{
	ensure();
	const vxhost::TlbEntry &e = g_tlb[index];
	out[0] = e.pagemask;
	out[1] = e.hi;
	out[2] = e.lo0;
	out[3] = e.lo1;
}

WEAK uint32_t mips3_cp0_wired_read(void) { ensure(); return g_wired; }
WEAK void mips3_cp0_wired_write(uint32_t v) { ensure(); g_wired = v; }
} // namespace vx

/*
 * The host stand-in of the R4000-family TLB behind the TLB primitives, and a recording
 * cache-operation table. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_TLB_H_
#define _TESTS_HOST_MACHINE_STANDIN_TLB_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vxhost {

constexpr int tlb_entries = 48;

struct TlbEntry { uint32_t pagemask, hi, lo0, lo1; };

/*
 * Every entry invalid (EntryHi 0x80000000 + index * 8192), Wired 1, ASID 0, the random
 * replacement seeded; the call log cleared.
 */
void tlb_reset(uint32_t seed = 1);
TlbEntry tlb_entry(int index);
uint32_t tlb_asid();			/* the ASID of EntryHi (mips3_SetPID) */
uint32_t tlb_wired();

/* Index of the entry that matches the page pair of va for asid (global or equal), or -1. */
int tlb_probe(uint32_t va, uint32_t asid);

/* What the refill handler does: write the pair at the Random index (never below Wired). */
void tlb_write_random(uint32_t hi, uint32_t lo0, uint32_t lo1);

/* Calls of mips3_TLBUpdate, mips3_TBIS, mips3_TBIAP, mips3_TBIA and mips3_SetPID. */
struct TlbCall { std::string op; uint32_t arg; uint32_t pte; };
std::vector<TlbCall> &tlb_calls();

/*
 * The cache-operation table records every call, and the write-buffer flush as "wbflush". cache_setup: an aliasing primary cache
 * with alias and prefer masks 0x3000 (way mask 0x3fff) or none (masks 0, way mask
 * 0xfff), with or without the secondary-cache slots.
 */
struct CacheCall {
	std::string op;
	uintptr_t va;
	size_t len;
	bool operator==(const CacheCall &o) const { return op == o.op && va == o.va && len == o.len; }
};
void cache_setup(bool alias, bool secondary);
std::vector<CacheCall> &cache_calls();

} // namespace vxhost

#endif

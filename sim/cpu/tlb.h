// The joint TLB of an R4000-class CPU: 48 entries, each mapping an even/odd pair of pages
// of a size given by its page mask, tagged with an 8-bit ASID unless global.
#ifndef SIM_CPU_TLB_H
#define SIM_CPU_TLB_H

#include <cstdint>

namespace sim {

// EntryLo fields.
constexpr uint32_t ENTRYLO_G = 0x1, ENTRYLO_V = 0x2, ENTRYLO_D = 0x4;
constexpr uint32_t ENTRYLO_MASK = 0x3fffffff;
constexpr uint32_t PAGEMASK_MASK = 0x01ffe000;
// EntryHi: region (63:62), VPN2 (39:13), ASID (7:0).
constexpr uint64_t ENTRYHI_VPN2 = 0xc00000ffffffe000ull;
constexpr uint64_t ENTRYHI_MASK = ENTRYHI_VPN2 | 0xff;

struct TlbEntry {
	uint32_t mask = 0;	// PageMask as written (bits 24:13)
	uint64_t hi = 0;	// EntryHi as written (region, VPN2, ASID)
	uint32_t lo0 = 0, lo1 = 0; // EntryLo0/1 without the global bit
	bool global = false;	// both halves were written global
	uint64_t vmask = 0;	// the VPN2 bits compared (those above the page mask)
};

struct TlbHit {
	int index;		// matching entry, or -1
	uint32_t lo;		// EntryLo of the page the address falls in
	uint64_t paddr;		// physical address (valid only when lo has V)
	uint64_t page_bytes;	// size of that page
};

class Tlb {
public:
	static constexpr int SIZE = 48;

	Tlb()
	{
		for (int i = 0; i < SIZE; i++)
			where_[i] = LARGE;
		large_ = ~0ull >> (64 - SIZE);
		reset();
	}
	// The state at power-on, which is undefined on the real CPU. The pattern chosen maps
	// the start of kseg2 and of kuseg globally, valid and writable onto two physical pages
	// no board decodes (RESET_PFN): a kernel that uses the TLB without invalidating it
	// first takes a bus error at once.
	void reset();
	static constexpr uint32_t RESET_PFN = 0x1a000000 >> 12;

	const TlbEntry &entry(int i) const { return e_[i]; }
	// TLBWI/TLBWR: store an entry from the CP0 registers (full 64-bit EntryLo values).
	void write(int i, uint32_t pagemask, uint64_t entryhi, uint64_t lo0, uint64_t lo1);

	// Index of the first entry matching the address (sign-extended) and ASID, or -1.
	int match(uint64_t vaddr, uint8_t asid) const;
	// The translation of an address: the entry and the half it selects.
	TlbHit lookup(uint64_t vaddr, uint8_t asid) const;
	// Another entry that matches some address entry i matches (the condition that shuts
	// the real TLB down), or -1.
	int conflict(int i) const;

private:
	TlbEntry e_[SIZE];
	// The matching fields again, packed for the lookup loop.
	uint64_t key_[SIZE];		// hi & vmask
	uint64_t vmask_[SIZE];
	uint16_t asid_[SIZE];		// the ASID, or 0x100 | ASID when global
	// Candidates for an address: entries of the smallest page size by a hash of their
	// VPN2 (a bit per entry), and every entry of a larger page size. Scanning the
	// candidates in index order finds the same entry a scan of all would.
	static constexpr unsigned BUCKETS = 256;
	static constexpr uint8_t LARGE = 0xff;
	static unsigned bucket_of(uint64_t vpn2)
	{
		return (unsigned)((vpn2 >> 13) ^ (vpn2 >> 21) ^ (vpn2 >> 62)) & (BUCKETS - 1);
	}
	uint64_t candidates(uint64_t vaddr) const
	{
		return bucket_[bucket_of(vaddr & ENTRYHI_VPN2)] | large_;
	}
	uint64_t bucket_[BUCKETS] = {};
	uint64_t large_ = 0;
	uint8_t where_[SIZE];		// an entry's bucket, or LARGE
};

} // namespace sim

#endif

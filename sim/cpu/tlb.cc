/*
 * Translates virtual addresses through 48 paired-page entries. write() normalises an entry and
 * refreshes the packed copies and candidate bitmaps that match() scans, so entries must change
 * only through it. lookup() builds on match() to form the physical address, leaving the valid and
 * dirty bits for its caller to check.
 */
#include "cpu/tlb.h"

namespace sim {

void Tlb::reset()
{
	for (int i = 0; i < SIZE; i++) {
		uint64_t base = (i & 1) ? 0 : 0xffffffffc0000000ull;
		uint64_t hi = base + (uint64_t)(i / 2) * 0x2000;
		uint64_t lo = ENTRYLO_G | ENTRYLO_V | ENTRYLO_D | (3 << 3);
		write(i, 0, hi, lo | ((uint64_t)RESET_PFN << 6), lo | ((uint64_t)(RESET_PFN + 1) << 6));
	}
}

void Tlb::write(int i, uint32_t pagemask, uint64_t entryhi, uint64_t lo0, uint64_t lo1)
{
	TlbEntry &t = e_[i];
	t.mask = pagemask & PAGEMASK_MASK;
	t.hi = entryhi & ENTRYHI_MASK & ~(uint64_t)t.mask;
	t.vmask = ENTRYHI_VPN2 & ~(uint64_t)t.mask;
	// An entry is global only if both halves say so; lookup() puts the bit back into the half it
	// returns.
	t.global = (lo0 & lo1 & ENTRYLO_G) != 0;
	t.lo0 = (uint32_t)lo0 & ENTRYLO_MASK & ~ENTRYLO_G;
	t.lo1 = (uint32_t)lo1 & ENTRYLO_MASK & ~ENTRYLO_G;
	key_[i] = t.hi & t.vmask;
	vmask_[i] = t.vmask;
	asid_[i] = (uint16_t)((uint8_t)t.hi | (t.global ? 0x100 : 0));
	uint64_t bit = 1ull << i;
	if (where_[i] == LARGE)
		large_ &= ~bit;
	else
		bucket_[where_[i]] &= ~bit;
	if (t.mask == 0) {
		where_[i] = (uint8_t)bucket_of(key_[i]);
		bucket_[where_[i]] |= bit;
	} else {
		where_[i] = LARGE;
		large_ |= bit;
	}
}

int Tlb::match(uint64_t vaddr, uint8_t asid) const
{
	uint64_t key = vaddr & ENTRYHI_VPN2;
	for (uint64_t c = candidates(vaddr); c; c &= c - 1) {
		int i = __builtin_ctzll(c);
		// An 8-bit ASID can't equal a global tag, which is 0x100 or more, hence the second test.
		if (((key ^ key_[i]) & vmask_[i]) == 0 && (asid_[i] == asid || asid_[i] >= 0x100))
			return i;
	}
	return -1;
}

TlbHit Tlb::lookup(uint64_t vaddr, uint8_t asid) const
{
	TlbHit h{match(vaddr, asid), 0, 0, 0};
	if (h.index < 0)
		return h;
	const TlbEntry &t = e_[h.index];
	// A mask of 0 gives 0x1000 and 0x6000 gives 0x4000. That single bit of the address also picks
	// the odd page.
	uint64_t page = ((uint64_t)t.mask + 0x2000) >> 1;	// bytes per page of the pair
	h.lo = (vaddr & page) ? t.lo1 : t.lo0;
	if (t.global)
		h.lo |= ENTRYLO_G;
	h.page_bytes = page;
	uint64_t pfn = (h.lo >> 6) & 0xffffff;
	h.paddr = ((pfn << 12) & ~(page - 1)) | (vaddr & (page - 1));
	return h;
}

int Tlb::conflict(int i) const
{
	const TlbEntry &a = e_[i];
	// Entries of the smallest size overlap only when their VPN2s are equal.
	uint64_t c = where_[i] == LARGE ? ~0ull >> (64 - SIZE) : (bucket_[where_[i]] | large_);
	for (c &= ~(1ull << i); c; c &= c - 1) {
		int j = __builtin_ctzll(c);
		const TlbEntry &b = e_[j];
		// Only bits both entries compare count, so a small page inside a larger one is a conflict.
		uint64_t m = a.vmask & b.vmask;
		if (((a.hi ^ b.hi) & m) == 0 &&
		    (a.global || b.global || (uint8_t)a.hi == (uint8_t)b.hi))
			return j;
	}
	return -1;
}

} // namespace sim

// Pools on the board, with the board's 32-bit pointers and record sizes: a seeded run of
// gets and puts on the default allocator's pages (direct-mapped pages from the VM
// system), checking the page lists after every step.
#include "ktest.h"
#include "kern/pool.h"
#include "kern/param.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "../common/alloc_invariants.h"

namespace {

/* An item lies on a direct-mapped page the VM system has handed out. */
bool on_allocated_page(const void *item)
{
	const vaddr_t va = (vaddr_t)item;
	if (va < MIPS_KSEG0_START || va >= MIPS_KSEG1_START)
		return false;
	struct vm_page *pg = PHYS_TO_VM_PAGE(MIPS_KSEG0_TO_PHYS(va));
	return pg != nullptr && (pg->pqflags & PQ_FREE) == 0;
}

uint32_t lcg(uint32_t &s)
{
	s = s * 1103515245u + 12345u;
	return s >> 8;
}

} // namespace

void
pool_invariants(int *failures)
{
	/* In-page headers, then headers off the page (the header would cost an item), and
	 * off-page headers that also index the items (PR_NOTOUCH). */
	static const struct { size_t size; int flags; bool offpage; } kinds[] = {
		{16, 0, false}, {200, 0, false}, {264, 0, false}, {1000, 0, false},
		{512, 0, true}, {2048, 0, true}, {64, PR_NOTOUCH, true},
	};
	for (const auto &k : kinds) {
		size_t size = k.size;
		const int free0 = uvmexp.free;
		struct pool pp;
		pool_init(&pp, size, 0, 0, k.flags, "ktestpl", nullptr);
		KT_CHECK_EQ((pp.pr_roflags & PR_HDRINPAGE) == 0, k.offpage);
		void *held[64] = {};
		int got = 0;
		uint32_t seed = 0x5eed0000u + (uint32_t)size;
		for (int step = 0; step < 2000; step++) {
			int slot = (int)(lcg(seed) % 64);
			if (held[slot] == nullptr) {
				held[slot] = pool_get(&pp, PR_NOSLEEP);
				if (held[slot] != nullptr) {
					KT_CHECK(on_allocated_page(held[slot]));
					memset(held[slot], 0x5a, size);
					got++;
				}
			} else {
				pool_put(&pp, held[slot]);
				held[slot] = nullptr;
			}
			const char *why = pool_check_invariants(&pp);
			if (why != nullptr) {
				printf("  pool of %u-byte items, step %d: %s\n", (unsigned)size, step, why);
				++*failures;
				break;
			}
		}
		for (void *&p : held)
			if (p != nullptr) {
				pool_put(&pp, p);
				p = nullptr;
			}
		KT_CHECK(got > 500);
		KT_CHECK(pool_check_invariants(&pp) == nullptr);
		pool_destroy(&pp);
		/* Off-page headers keep their pages in the header pools; the items' go back. */
		if (!k.offpage)
			KT_CHECK_EQ(uvmexp.free, free0);
	}
}

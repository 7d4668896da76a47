// Pools on the board, with the board's 32-bit pointers and record sizes: a seeded run of
// gets and puts over a page allocator of static pages, checking the page lists after
// every step. Off-page headers come from the header pools, whose pages the stand-in
// kmem_map supplies.
#include "ktest.h"
#include "kern/pool.h"
#include "../common/alloc_invariants.h"

namespace {

constexpr int kPages = 24;
alignas(4096) char arena[kPages][4096];
bool page_used[kPages];

void *arena_alloc(struct pool *, int)
{
	for (int i = 0; i < kPages; i++)
		if (!page_used[i]) {
			page_used[i] = true;
			return arena[i];
		}
	return nullptr;
}

void arena_free(struct pool *, void *v)
{
	for (int i = 0; i < kPages; i++)
		if (arena[i] == v)
			page_used[i] = false;
}

struct pool_allocator arena_allocator = { arena_alloc, arena_free, 0, 0, {}, 0, 0, 0 };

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
		struct pool pp;
		pool_init(&pp, size, 0, 0, k.flags, "ktestpl", &arena_allocator);
		KT_CHECK_EQ((pp.pr_roflags & PR_HDRINPAGE) == 0, k.offpage);
		void *held[64] = {};
		int got = 0;
		uint32_t seed = 0x5eed0000u + (uint32_t)size;
		for (int step = 0; step < 2000; step++) {
			int slot = (int)(lcg(seed) % 64);
			if (held[slot] == nullptr) {
				held[slot] = pool_get(&pp, PR_NOSLEEP);
				if (held[slot] != nullptr) {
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
	}
}

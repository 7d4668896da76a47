// Pools on the board, with the board's 32-bit pointers and record sizes: a seeded run of
// gets and puts over a page allocator of static pages, checking the page lists after
// every step.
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
	static const size_t sizes[] = { 16, 200, 264, 1000 };
	for (size_t size : sizes) {
		struct pool pp;
		pool_init(&pp, size, 0, 0, 0, "ktestpl", &arena_allocator);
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

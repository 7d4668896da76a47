// malloc on the board: the 16-byte smallest bucket and free blocks of three 32-bit words,
// over the small stand-in kmem_map.
#include "ktest.h"
#include "kern/malloc.h"
#include "kmem_fake.h"

namespace {
uint32_t word(const void *p, int i) { return static_cast<const volatile uint32_t *>(p)[i]; }
uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }
}

void
malloc_board_layout(int *failures)
{
	fake_kmem_init();
	KT_CHECK_EQ(sizeof(struct kmem_freelist), 12u);

	/* Requests of 1 to 16 bytes share the 16-byte bucket: one page, carved top down. */
	char *a = static_cast<char *>(malloc(1, M_TEMP, M_NOSLEEP));
	char *b = static_cast<char *>(malloc(16, M_TEMP, M_NOSLEEP));
	KT_CHECK(a != nullptr && b != nullptr);
	KT_CHECK_EQ(addr(a) & 4095, 4096u - 16);
	KT_CHECK_EQ(addr(a) - addr(b), 16u);
	KT_CHECK_EQ(kmemusage[(a - kmembase) >> 12].ku_indx, 4);
	KT_CHECK_EQ(malloc_roundup(1), 16ul);

	/* A free block: the pattern word, the freeing type, the successor, the pattern. */
	free(a, M_TEMP);
	KT_CHECK_EQ(word(a, 0), 0xdeadbeefu);
	KT_CHECK_EQ(word(a, 1), addr(M_TEMP));
	KT_CHECK_EQ(word(a, 2), 0u);		/* the last free block */
	free(b, M_TEMP);
	KT_CHECK_EQ(word(a, 2), addr(b));	/* freed blocks join at the tail */
	KT_CHECK_EQ(word(b, 2), 0u);
	KT_CHECK_EQ(word(b, 3), 0xdeadbeefu);

	/* The 17th byte takes the next bucket; a handed-out block's first word is 0. */
	char *c = static_cast<char *>(malloc(17, M_TEMP, M_NOSLEEP));
	KT_CHECK_EQ(kmemusage[(c - kmembase) >> 12].ku_indx, 5);
	KT_CHECK_EQ(addr(c) & 31, 0u);
	KT_CHECK_EQ(word(c, 0), 0u);
	free(c, M_TEMP);

	/* Above 8192 bytes: a run of whole pages, freed back at once. */
	char *big = static_cast<char *>(malloc(8193, M_TEMP, M_NOSLEEP));
	KT_CHECK(big != nullptr);
	KT_CHECK_EQ(addr(big) & 4095, 0u);
	KT_CHECK_EQ(kmemusage[(big - kmembase) >> 12].ku_pagecnt, 3);
	KT_CHECK(fake_kmem_page_used(big + 8192));
	int freed = fake_kmem_freed_pages;
	free(big, M_TEMP);
	KT_CHECK_EQ(fake_kmem_freed_pages - freed, 3);
	KT_CHECK(!fake_kmem_page_used(big));

	/* Blocks are taken from the head and freed to the tail: the next 16-byte block is
	 * the carved one below b, not a freed one. */
	char *d = static_cast<char *>(malloc(8, M_TEMP, M_NOSLEEP));
	KT_CHECK_EQ(addr(d), addr(b) - 16);
	free(d, M_TEMP);
}

// malloc on the board over the kernel's kmem_map: the 16-byte smallest bucket and free
// blocks of three 32-bit words, and multi-page blocks mapped and unmapped on real pages.
#include "ktest.h"
#include "kern/malloc.h"
#include "uvm/uvm_extern.h"
#include "machine/pmap.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_pmap.h"

namespace {
uint32_t word(const void *p, int i) { return static_cast<const volatile uint32_t *>(p)[i]; }
uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }
bool mapped(const void *p) { return pmap_extract(pmap_kernel(), (vaddr_t)p, nullptr); }

/* The start-up has used the 16-byte bucket: take what it holds so a fresh page is carved. */
constexpr int kMaxDrained = 1024;
char *drained[kMaxDrained];
}

void
malloc_board_layout(int *failures)
{
	KT_CHECK_EQ(sizeof(struct kmem_freelist), 12u);
	KT_CHECK(kmem_map != nullptr);

	int ndrained = 0;
	while (bucket[4].kb_next != nullptr && ndrained < kMaxDrained)
		drained[ndrained++] = static_cast<char *>(malloc(16, M_TEMP, M_NOSLEEP));
	KT_CHECK(bucket[4].kb_next == nullptr);

	/* Requests of 1 to 16 bytes share the 16-byte bucket: one page, carved top down. */
	char *a = static_cast<char *>(malloc(1, M_TEMP, M_NOSLEEP));
	char *b = static_cast<char *>(malloc(16, M_TEMP, M_NOSLEEP));
	KT_CHECK(a != nullptr && b != nullptr);
	KT_CHECK(a >= kmembase && a < kmemlimit);
	KT_CHECK(mapped(a));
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

	/* Above 8192 bytes: a run of whole pages of kmem_map, given back to the free pages. */
	char *big = static_cast<char *>(malloc(8193, M_TEMP, M_NOSLEEP));
	KT_CHECK(big != nullptr);
	KT_CHECK_EQ(addr(big) & 4095, 0u);
	KT_CHECK_EQ(kmemusage[(big - kmembase) >> 12].ku_pagecnt, 3);
	KT_CHECK(mapped(big) && mapped(big + 8192) && !mapped(big + 12288));
	for (int i = 0; i < 8193; i++)
		big[i] = (char)i;
	const int free_before = uvmexp.free;
	free(big, M_TEMP);
	KT_CHECK_EQ(uvmexp.free - free_before, 3);
	KT_CHECK(!mapped(big) && !mapped(big + 8192));

	/* Blocks are taken from the head and freed to the tail: the next 16-byte block is
	 * the carved one below b, not a freed one. */
	char *d = static_cast<char *>(malloc(8, M_TEMP, M_NOSLEEP));
	KT_CHECK_EQ(addr(d), addr(b) - 16);
	free(d, M_TEMP);
	while (ndrained > 0)
		free(drained[--ndrained], M_TEMP);
}

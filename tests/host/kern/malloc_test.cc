// Kernel malloc: bucket selection with the board's sizes, carving and list order, the
// free-list corruption detectors, realloc, the type list and start-up sizing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_alloc.h"

#include "../../common/alloc_invariants.h"
#include "kern/malloc.h"
#include "kern/systm.h"
#include "uvm/uvm_km.h"

using namespace vx;

namespace vx {
// TypeList walks this link set by index to compare it with the list that kmeminit built.
__link_set_decl(malloc_types, struct malloc_type);
}

namespace {

// TypeList attaches and detaches these three by hand on a list it has emptied first.
MALLOC_JUSTDEFINE(M_TA, "ta", "test type a");
MALLOC_JUSTDEFINE(M_TB, "tb", "test type b");
MALLOC_JUSTDEFINE(M_TC, "tc", "test type c");

// Every test starts from a reset host, but kmeminit runs once for the whole program. Allocator
// globals are therefore shared: a test that alters one puts it back, and page counts are compared
// with a value taken beforehand.
struct MallocTest : ::testing::Test {
	void SetUp() override
	{
		vxhost::reset();
		vxhost::alloc_reset();
		static bool started;
		if (!started) {
			kmeminit();
			started = true;
		}
	}
};

// Indexes a block in 32-bit words, so word 6 is at byte 24.
uint32_t *words(void *p) { return static_cast<uint32_t *>(p); }

/* Take blocks of a size until one is the top block of a freshly carved page. */
void *fresh_top_block(unsigned long size, std::vector<void *> *taken)
{
	unsigned long bs = malloc_roundup(size);
	for (int i = 0; i < 10000; i++) {
		void *p = vx::malloc(size, M_TEMP, M_NOSLEEP);
		// Pages are carved from the top down, so the block ending at the page's end is the first
		// one handed out. For size 64 its page offset is 4096 - 64 = 4032.
		if (((uintptr_t)p & 4095) == 4096 - bs)
			return p;
		// Blocks passed over stay allocated, or malloc could hand them out again and never need a
		// new page. The caller frees them.
		taken->push_back(p);
	}
	return nullptr;
}

/* Leave the bucket of a size empty, with the blocks of one fresh page out. */
std::vector<void *> empty_bucket(unsigned long size)
{
	std::vector<void *> out;
	void *top = fresh_top_block(size, &out);
	out.push_back(top);
	unsigned long bs = malloc_roundup(size);
	// The top block is already out, so 4096 / bs - 1 remain: 63 for size 64. Taking them leaves
	// the bucket empty, and the next block freed is then the only one on the list.
	for (unsigned long i = 1; i < 4096 / bs; i++)
		out.push_back(vx::malloc(size, M_TEMP, M_NOSLEEP));
	EXPECT_EQ(bucket[malloc_bucket_index(size, MINBUCKET)].kb_next, nullptr);
	return out;
}

TEST(MallocGeometry, BucketsAndRoundupWithTheBoardsSizes)
{
	// Up to 8192 the size rounds to a power of two (17 gives 32, index 5). Above that it rounds to
	// whole pages: 8193 gives 3 pages, 12288, not 16384, though its index is 14. The index stops
	// at 19 however large the request.
	struct { unsigned long n; int indx; unsigned long roundup; } cases[] = {
		{ 0, 4, 16 }, { 1, 4, 16 }, { 16, 4, 16 }, { 17, 5, 32 }, { 4000, 12, 4096 },
		{ 8192, 13, 8192 }, { 8193, 14, 12288 }, { 262144, 18, 262144 },
		{ 262145, 19, 266240 }, { 1ul << 24, 19, 1ul << 24 },
	};
	for (auto &c : cases) {
		EXPECT_EQ(malloc_bucket_index(c.n, MINBUCKET_TARGET), c.indx) << c.n;
		EXPECT_EQ(malloc_roundup_geom(c.n, MINBUCKET_TARGET), c.roundup) << c.n;
	}
	EXPECT_EQ(malloc_roundup(8193), 12288u);
}

TEST_F(MallocTest, SmallAndLargeBlocks)
{
	void *a = vx::malloc(8192, M_TEMP, 0);
	// kmemusage has one entry per 4096-byte page, found by the block's distance from kmembase.
	struct kmemusage *ku = &kmemusage[((char *)a - kmembase) >> 12];
	EXPECT_EQ(ku->ku_indx, 13);
	EXPECT_EQ((uintptr_t)a & 8191 & 4095, 0u);

	size_t before = vxhost::kmem_pages_out();
	void *b = vx::malloc(8193, M_TEMP, M_ZEROED);
	ku = &kmemusage[((char *)b - kmembase) >> 12];
	EXPECT_EQ(ku->ku_indx, 14);
	// 8193 bytes need three pages, and the run's length is kept in the entry of its first page.
	EXPECT_EQ(ku->ku_pagecnt, 3);
	EXPECT_EQ(vxhost::kmem_pages_out(), before + 3);
	for (int i = 0; i < 8193; i++)
		ASSERT_EQ(((char *)b)[i], 0);
	vx::free(b, M_TEMP);
	EXPECT_EQ(vxhost::kmem_pages_out(), before);	// large runs go back to the map
	vx::free(a, M_TEMP);
}

TEST_F(MallocTest, CarvedTopDownAndFreedToTheTail)
{
	std::vector<void *> other;
	char *top = static_cast<char *>(fresh_top_block(512, &other));
	ASSERT_NE(top, nullptr);
	std::vector<char *> page;
	for (int i = 1; i < 8; i++)
		page.push_back(static_cast<char *>(vx::malloc(512, M_TEMP, 0)));
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(page[i], top - 512 * (i + 1));	// downwards through the page
	// The page's eight blocks are all out and the bucket is empty, so these frees make up the
	// whole list. Since each goes to the tail, malloc must return them in the order they were
	// freed.
	for (int i = 0; i < 7; i++)
		vx::free(page[i], M_TEMP);
	vx::free(top, M_TEMP);
	EXPECT_EQ(kmem_check_bucket(9), nullptr);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(vx::malloc(512, M_TEMP, 0), page[i]);
	EXPECT_EQ(vx::malloc(512, M_TEMP, 0), top);	// the last freed comes back last
	for (char *p : page)
		vx::free(p, M_TEMP);
	vx::free(top, M_TEMP);
	for (void *p : other)
		vx::free(p, M_TEMP);
}

// The first word past a free block's links on either build (words 1-2 on the board,
// 2-5 here) is word 6.
constexpr int FILL_WORD = 6;

TEST_F(MallocTest, ModifiedFreeBlockIsReportedWithItsWord)
{
	std::vector<void *> out = empty_bucket(64);
	void *b = out.back();
	out.pop_back();
	vx::free(b, M_TEMP);
	words(b)[FILL_WORD] = 0x12345678;
	words(b)[10] = 0x1;			// beyond the first 32 bytes: not checked
	vxhost::console_clear();
	// The damage is reported but the block is still handed out. Asking with M_DEVBUF shows that
	// the message names the type that last held the block, not the new one.
	EXPECT_EQ(vx::malloc(64, M_DEVBUF, 0), b);
	char want[200];
	::snprintf(want, sizeof want, "Data modified on freelist: word %d of object %p size 64 "
	    "previous type temp (0x12345678 != 0xdeadbeef)\n", FILL_WORD, b);
	EXPECT_EQ(vxhost::console(), want);
	EXPECT_EQ(words(b)[0], 0u);

	// A corrupted type word is compared with the registered types, never followed.
	vx::free(b, M_TEMP);
	*reinterpret_cast<void **>(words(b) + offsetof(kmem_freelist, type) / 4) =
	    reinterpret_cast<void *>(0x10);
	// A wrong fill word is needed to trigger the report, which then has to name the type from the
	// bad pointer and prints "?" instead.
	words(b)[FILL_WORD] = 0;
	vxhost::console_clear();
	EXPECT_EQ(vx::malloc(64, M_TEMP, 0), b);
	EXPECT_NE(vxhost::console().find("previous type ? (0x0 != 0xdeadbeef)"), std::string::npos);
	out.push_back(b);
	for (void *p : out)
		vx::free(p, M_TEMP);
}

TEST_F(MallocTest, SuccessorOutsideTheMapAbandonsTheList)
{
	std::vector<void *> out = empty_bucket(128);
	void *b1 = out.back();
	out.pop_back();
	void *b2 = out.back();
	out.pop_back();
	// Freed first, b1 is the head and its next link leads to b2. Overwriting that link cuts b2
	// off.
	vx::free(b1, M_TEMP);
	vx::free(b2, M_TEMP);
	*reinterpret_cast<void **>(words(b1) + offsetof(kmem_freelist, next) / 4) =
	    reinterpret_cast<void *>(0x1000);
	vxhost::console_clear();
	EXPECT_EQ(vx::malloc(128, M_TEMP, 0), b1);
	char want[200];
	::snprintf(want, sizeof want, "Data modified on freelist: word 0 of object %p size 128 "
	    "previous type temp (invalid addr %p)\n", b1, (void *)0x1000);
	EXPECT_EQ(vxhost::console(), want);
	EXPECT_EQ(bucket[7].kb_next, nullptr);		// b2 is lost with the rest of the list
	// Only b1 rejoins the blocks to free.
	out.push_back(b1);
	for (void *p : out)
		vx::free(p, M_TEMP);
}

TEST_F(MallocTest, FatalFrees)
{
	void *p = vx::malloc(32, M_TEMP, 0);
	vx::free(p, M_TEMP);
	vxhost::console_clear();
	try {
		// On the host a panic arrives as a C++ exception, so the test can check its text and carry
		// on.
		vx::free(p, M_TEMP);
		ADD_FAILURE();
	} catch (const vxhost::Panic &e) {
		EXPECT_STREQ(e.what(), "free: duplicated free");
		char want[64];
		::snprintf(want, sizeof want, "multiply freed item %p\n", p);
		EXPECT_EQ(vxhost::console(), want);
	}

	struct { unsigned long size; long off; long mask; } cases[] = {
		{ 4096, 16, 4095 }, { 32, 16, 31 },
	};
	for (auto &c : cases) {
		char *q = static_cast<char *>(vx::malloc(c.size, M_TEMP, 0));
		char want[160];
		::snprintf(want, sizeof want, "free: unaligned addr %p, size %ld, type temp, mask %ld",
		    q + c.off, (long)c.size, c.mask);
		try {
			vx::free(q + c.off, M_TEMP);
			ADD_FAILURE();
		} catch (const vxhost::Panic &e) {
			EXPECT_STREQ(e.what(), want);
		}
		// The refused free left the block allocated, so the correct address can still be freed.
		vx::free(q, M_TEMP);
	}

	int local;
	char want[80];
	::snprintf(want, sizeof want, "free: addr %p not within kmem_map", (void *)&local);
	try {
		vx::free(&local, M_TEMP);
		ADD_FAILURE();
	} catch (const vxhost::Panic &e) {
		EXPECT_STREQ(e.what(), want);
	}
}

TEST_F(MallocTest, ExhaustionFailsOnlyWhenAllowed)
{
	// 20000 bytes is five pages, above the largest bucket of 8192, so no free list can serve it
	// and the map must be asked.
	vxhost::set_kmem_fail(true);
	EXPECT_EQ(vx::malloc(20000, M_TEMP, M_NOSLEEP), nullptr);
	EXPECT_EQ(vx::malloc(20000, M_TEMP, M_MAYFAIL), nullptr);
	EXPECT_THROW(vx::malloc(20000, M_TEMP, 0), vxhost::Panic);
	vxhost::set_kmem_fail(false);
}

// More than 65535 pages is refused before any rounding: near 4 GB a rounded size would
// wrap to 0 on the board and slip past the check.
TEST_F(MallocTest, ARequestAboveTheLargestRunPanicsBeforeTheMapIsAsked)
{
	// The first size is one byte over 65535 pages. 0xfffff000 is the last that rounds to a page
	// without wrapping in 32 bits; 0xfffff001 would become 0.
	for (unsigned long size : {65535ul * 4096 + 1, 0xfffff000ul, 0xfffff001ul, 0xfffffffful}) {
		SCOPED_TRACE(size);
		size_t before = vxhost::kmem_pages_out();
		try {
			// M_NOSLEEP does not turn this refusal into a null return.
			void *v = vx::malloc(size, M_TEMP, M_NOSLEEP);
			ADD_FAILURE() << "no panic, gave " << v;
		} catch (const vxhost::Panic &e) {
			EXPECT_STREQ(e.what(), "malloc: allocation too large");
		}
		EXPECT_EQ(vxhost::kmem_pages_out(), before);
	}
}

TEST_F(MallocTest, Realloc)
{
	char *p = static_cast<char *>(vx::realloc(nullptr, 100, M_TEMP, 0));
	ASSERT_NE(p, nullptr);
	::memset(p, 'x', 100);
	EXPECT_EQ(vx::realloc(p, 50, M_TEMP, 0), p);
	EXPECT_EQ(vx::realloc(p, 128, M_TEMP, 0), p);	// fits its 128-byte block
	// 9000 bytes cannot fit the 128-byte block, so the data moves. Only the 100 bytes written
	// above are compared.
	char *q = static_cast<char *>(vx::realloc(p, 9000, M_TEMP, 0));
	ASSERT_NE(q, p);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(q[i], 'x');
	vxhost::set_kmem_fail(true);
	EXPECT_EQ(vx::realloc(q, 50000, M_TEMP, M_NOSLEEP), nullptr);	// q stays valid
	vxhost::set_kmem_fail(false);
	EXPECT_EQ(q[0], 'x');
	EXPECT_EQ(vx::realloc(q, 0, M_TEMP, 0), nullptr);
}

TEST_F(MallocTest, RandomisedLoadKeepsBucketsConsistent)
{
	// The fixed seed makes a failing step repeatable.
	std::mt19937 rng(7);
	std::vector<std::pair<char *, unsigned long>> out;
	for (int step = 0; step < 4000; step++) {
		if (rng() % 2 || out.empty()) {
			// Gives sizes from 1 to 16383, covering both the buckets and the page runs above 8192.
			unsigned long n = 1ul << (rng() % 14);
			n += rng() % n;
			char *p = static_cast<char *>(vx::malloc(n, M_TEMP, M_ZEROED));
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(p[n - 1], 0);
			::memset(p, 0x77, n);
			out.push_back({ p, n });
		} else {
			size_t i = rng() % out.size();
			vx::free(out[i].first, M_TEMP);
			// The last entry fills the gap, which avoids shifting the vector.
			out[i] = out.back();
			out.pop_back();
		}
		for (int b = MINBUCKET; b <= 13; b++)
			ASSERT_EQ(kmem_check_bucket(b), nullptr) << "bucket " << b << " step " << step;
	}
	vxhost::console_clear();
	for (auto &[p, n] : out)
		vx::free(p, M_TEMP);
	EXPECT_EQ(vxhost::console(), "");
}

TEST_F(MallocTest, TypeList)
{
	// kmeminit attached the link set's types in order, each at the head: the list
	// starts with the set's last entry.
	struct malloc_type *k = kmemstatistics;
	size_t n = __link_set_count(malloc_types);
	ASSERT_GE(n, 6u);
	// Walks the set backwards and the list forwards in step; the null check afterwards proves that
	// the list holds nothing more.
	for (size_t i = n; i-- > 0; k = k->ks_next) {
		ASSERT_NE(k, nullptr);
		EXPECT_EQ(k, __link_set_start(malloc_types)[i]);
	}
	EXPECT_EQ(k, nullptr);

	// The real list is set aside so that the attaches below start from an empty one, and is
	// restored at the end.
	struct malloc_type *saved = kmemstatistics;
	kmemstatistics = nullptr;
	// A stale limit, to show that attaching resets it.
	M_TA->ks_limit = 99;
	malloc_type_attach(M_TA);			// the only type
	EXPECT_EQ(M_TA->ks_limit, 0u);
	EXPECT_THROW(malloc_type_attach(M_TA), vxhost::Panic);
	malloc_type_detach(M_TA);
	EXPECT_EQ(kmemstatistics, nullptr);
	EXPECT_THROW(malloc_type_detach(M_TA), vxhost::Panic);

	malloc_type_attach(M_TA);
	malloc_type_attach(M_TB);
	malloc_type_attach(M_TC);			// list: tc, tb, ta
	malloc_type_detach(M_TC);			// the first
	EXPECT_EQ(kmemstatistics, M_TB);
	// The list is now tb, ta, so removing ta must clear tb's link.
	malloc_type_detach(M_TA);			// the last
	EXPECT_EQ(M_TB->ks_next, nullptr);
	malloc_type_detach(M_TB);

	struct malloc_type bad = *M_TA;
	bad.ks_magic = 0;
	try {
		malloc_type_attach(&bad);
		ADD_FAILURE();
	} catch (const vxhost::Panic &e) {
		EXPECT_STREQ(e.what(), "malloc_type_attach: bad magic");
	}
	EXPECT_THROW(malloc_type_detach(&bad), vxhost::Panic);
	kmemstatistics = saved;
}

TEST_F(MallocTest, NkmempagesFollowsPhysmem)
{
	int saved_n = nkmempages, saved_phys = physmem;
	// Below 2048 pages the result is raised to 2048, and above 32768 it is cut to 32768; 4096 lies
	// between and is kept.
	struct { int phys, want; } cases[] = { { 4096, 4096 }, { 1024, 2048 }, { 65536, 32768 } };
	for (auto &c : cases) {
		// Zeroed each time so that no earlier case's result carries over.
		nkmempages = 0;
		physmem = c.phys;
		kmeminit_nkmempages();
		EXPECT_EQ(nkmempages, c.want) << c.phys;
	}
	nkmempages = saved_n;
	physmem = saved_phys;
}

std::string g_pr;
// Keeps the format string unexpanded, which is enough because the expected message has no
// conversions.
void pr(const char *fmt, ...) { g_pr += fmt; }

TEST_F(MallocTest, DumpStats)
{
	dump_kmemstats(pr);
	EXPECT_EQ(g_pr, "Kmem stats are not being collected.\n");
}

} // namespace

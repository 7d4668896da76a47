// hashinit, humanize_number and format_bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "machine/host.h"

#include "kern/malloc.h"
#include "kern/subr.h"

// Runs fixed tables of inputs through three kernel helpers and compares the results, return values
// and panic texts. The hash tests build real tables through the test allocator and walk the
// buckets. Setting its failure counter shows both that a refused allocation is reported and that a
// bad count is rejected before memory is asked for. The formatting tests fill an oversized buffer
// with a marker and pass the length under test separately.
extern int vxtest_malloc_fail;

using namespace vx;

namespace {

TEST(Hashinit, RoundsToAPowerOfTwo)
{
	vxhost::reset();
	const struct { u_int count; u_long mask; } cases[] = {
		{1, 0}, {2, 1}, {3, 3}, {100, 127}, {128, 127}, {129, 255},
	};
	for (const auto &tc : cases) {
		for (int kind : {HASH_LIST, HASH_TAILQ}) {
			u_long mask = 12345;
			void *t = hashinit(tc.count, kind, M_TEMP, M_WAITOK, &mask);
			ASSERT_NE(t, nullptr);
			EXPECT_EQ(mask, tc.mask) << tc.count;
			// An empty list head is one null pointer. An empty tail queue head is two words, null
			// and then the address of its own first word, so bucket i starts at word 2 * i.
			for (u_long i = 0; i <= mask; i++) {
				if (kind == HASH_LIST) {
					EXPECT_EQ(static_cast<void **>(t)[i], nullptr);
				} else {
					void **head = static_cast<void **>(t) + 2 * i;
					EXPECT_EQ(head[0], nullptr);
					EXPECT_EQ(head[1], static_cast<void *>(&head[0]));
				}
			}
			hashdone(t, M_TEMP);
		}
	}
}

TEST(Hashinit, FailuresAndPanics)
{
	vxhost::reset();
	u_long mask = 7;
	vxtest_malloc_fail = 1;
	EXPECT_EQ(hashinit(16, HASH_LIST, M_TEMP, M_NOSLEEP, &mask), nullptr);
	// The caller's mask must keep its old value when no table is returned.
	EXPECT_EQ(mask, 7u);
	const struct { u_int count; int kind; const char *msg; } cases[] = {
		{0, HASH_LIST, "hashinit: bad cnt"},
		{4, 2, "hashinit: invalid table type"},
	};
	for (const auto &tc : cases) {
		try {
			hashinit(tc.count, tc.kind, M_TEMP, M_WAITOK, &mask);
			ADD_FAILURE() << tc.msg;
		} catch (const vxhost::Panic &e) {
			EXPECT_EQ(std::string(e.what()), tc.msg);
		}
	}

	// Counts above 2^31 cannot be rounded up to a power of two in 32 bits: refused
	// before any allocation (a failing one stands ready in case it is asked).
	for (u_int count : {0x80000001u, 0xffffffffu}) {
		vxtest_malloc_fail = 1;
		try {
			void *t = hashinit(count, HASH_TAILQ, M_TEMP, M_NOSLEEP, &mask);
			ADD_FAILURE() << count << " gave " << t;
		} catch (const vxhost::Panic &e) {
			EXPECT_EQ(std::string(e.what()), "hashinit: bad cnt");
		}
		// A counter still at 1 proves malloc was not reached. It is cleared so the failure cannot
		// leak into the next round.
		EXPECT_EQ(vxtest_malloc_fail, 1);
		vxtest_malloc_fail = 0;
	}
}

TEST(HumanizeNumber, Table)
{
	const struct {
		size_t len;
		uint64_t value;
		const char *suffix;
		int divisor;
		// Characters written without the final NUL, or -1. With length 8 and suffix "B", the
		// suffix, a space, a prefix letter and the NUL leave 4 digits: 9999 stays whole, while
		// 10000 is divided to "10 kB".
		int rv;
		const char *text;
	} cases[] = {
		{8, 1234567, "B", 1000, 7, "1234 kB"},
		{8, 999, "B", 1000, 5, "999 B"},
		{8, 9999, "B", 1000, 6, "9999 B"},
		{8, 10000, "B", 1000, 5, "10 kB"},
		{8, 1048576, "B", 1024, 7, "1024 KB"},
		{5, 1, "B", 1024, 3, "1 B"},
		{4, 1, "B", 1024, -1, ""},		/* smaller than suffix length + 4 */
		{8, UINT64_MAX, "B", 1024, 5, "15 EB"},
		{8, UINT64_MAX, "B", 1000, 5, "18 EB"},
		/* Wide buffers: the limit stays within 64 bits. */
		{24, 9000000000000000000ull, "B", 1000, 21, "9000000000000000000 B"},
		{32, 9999999999999999999ull, "", 1024, 20, "9999999999999999999 "},
		{32, UINT64_MAX, "", 1024, 19, "18014398509481983 K"},
		{32, 123, "bps", 1000, 7, "123 bps"},
	};
	for (const auto &tc : cases) {
		char buf[40] = "garbage";
		EXPECT_EQ(humanize_number(buf, tc.len, tc.value, tc.suffix, tc.divisor), tc.rv)
		    << tc.value << " in " << tc.len;
		EXPECT_EQ(std::string(buf), tc.text) << tc.value << " in " << tc.len;
	}
	char buf[8];
	EXPECT_EQ(humanize_number(nullptr, 8, 1, "B", 1000), -1);
	EXPECT_EQ(humanize_number(buf, 8, 1, nullptr, 1000), -1);
	EXPECT_EQ(humanize_number(buf, 8, 1, "B", 0), -1);
}

TEST(FormatBytes, Table)
{
	const struct { size_t len; uint64_t value; const char *text; } cases[] = {
		{8, 512, "512"},
		{8, 0, "0"},
		{8, 1048576, "1024 KB"},
		{8, 12 * 1024 * 1024ull, "12 MB"},
		{16, 268435456, "268435456"},
		{3, 1, ""},
	};
	for (const auto &tc : cases) {
		char buf[40] = "garbage";
		int rv = format_bytes(buf, tc.len, tc.value);
		EXPECT_EQ(std::string(buf), tc.text) << tc.value;
		// A refused buffer must come back as an empty string together with -1, not with the marker
		// text still in it.
		EXPECT_EQ(rv, tc.text[0] ? (int)std::string(tc.text).size() : -1) << tc.value;
	}
}

} // namespace

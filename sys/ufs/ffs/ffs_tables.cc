/*
 * The fragment-run tables, computed at compile time from their rule: for each way of
 * cutting a byte of the free map into blocks of f bits and each maximal run of k free
 * fragments inside one block, bit k + f - 1 of the entry is set for f = 1, 2, 4 (one
 * merged table) and bit k - 1 for f = 8.
 */
#include "ufs/ffs/fs.h"

KERNEL_BEGIN

const int64_t sblock_try[5] = {65536, 8192, 0, 262144, -1};

namespace {

constexpr uint8_t
runs_bits(int byte, int f, bool merged)
{
	uint8_t bits = 0;
	for (int start = 0; start < 8; start += f) {
		int run = 0;
		for (int i = start; i <= start + f; i++) {
			bool free = i < start + f && (byte >> i & 1);
			if (free) {
				run++;
				continue;
			}
			if (run > 0)
				bits |= (uint8_t)(1u << (merged ? run + f - 1 : run - 1));
			run = 0;
		}
	}
	return bits;
}

struct Table {
	uint8_t v[256];
};

constexpr Table
make_table(bool eight)
{
	Table t{};
	for (int b = 0; b < 256; b++)
		t.v[b] = eight ? runs_bits(b, 8, false)
			       : (uint8_t)(runs_bits(b, 1, true) | runs_bits(b, 2, true) |
				     runs_bits(b, 4, true));
	return t;
}

constexpr Table table124 = make_table(false);
constexpr Table table8 = make_table(true);

static_assert(table124.v[0] == 0 && table124.v[1] == 22 && table124.v[3] == 42 &&
    table124.v[15] == 138);
static_assert(table8.v[3] == 2 && table8.v[7] == 4 && table8.v[11] == 3 && table8.v[255] == 128);

} // namespace

const uint8_t fragtbl124[256] = {
#define E(i) table124.v[i]
#define R(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define S(i) R(i), R(i + 8), R(i + 16), R(i + 24), R(i + 32), R(i + 40), R(i + 48), R(i + 56)
	S(0), S(64), S(128), S(192)
#undef E
};
const uint8_t fragtbl8[256] = {
#define E(i) table8.v[i]
	S(0), S(64), S(128), S(192)
#undef E
#undef R
#undef S
};

const uint8_t *const fragtbl[9] = {nullptr, fragtbl124, fragtbl124, nullptr, fragtbl124,
    nullptr, nullptr, nullptr, fragtbl8};

/* A window of k + 2 bits, and the same window with only its k middle bits set. */
const int32_t around[9] = {3, 7, 15, 31, 63, 127, 255, 511, 1023};
const int32_t inside[9] = {0, 2, 6, 14, 30, 62, 126, 254, 510};

KERNEL_END

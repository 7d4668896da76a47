/*
 * RIPEMD-160: two parallel lines of 80 steps per block, unrolled at compile time from
 * the standard's word orders, rotation amounts and constants.
 */
#include <bit>
#include <utility>

#include "kern/systm.h"
#include "lib/kernel-support/byteorder.h"
#include "lib/kernel-support/wipe.h"
#include "crypto/hash_absorb.h"
#include "crypto/ripemd160/rmd160.h"

// Hashes a byte stream to 160 bits. RMD160Init loads the starting state, RMD160Update passes data
// through hash_absorb, and RMD160Final pads by calling RMD160Update again before it writes the
// digest and wipes the context. Each block goes through RMD160Transform, which starts two lines
// from the same state and folds both back into it. The bit count also tells how full the buffer
// is, so Init has to come first, and again before a finished context is reused.
KERNEL_BEGIN

namespace {

constexpr uint8_t word_left[80] = {
	0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
	7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
	3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
	1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
	4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13,
};

constexpr uint8_t word_right[80] = {
	5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
	6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
	15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
	8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
	12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11,
};

constexpr uint8_t rot_left[80] = {
	11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
	7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
	11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
	11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
	9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6,
};

constexpr uint8_t rot_right[80] = {
	8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
	9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
	9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
	15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
	8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11,
};

constexpr uint32_t k_left[5] = { 0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e };
constexpr uint32_t k_right[5] = { 0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000 };

/* The step functions, by round (0 to 4). */
template <int Round>
constexpr uint32_t
step_f(uint32_t x, uint32_t y, uint32_t z)
{
	if constexpr (Round == 0)
		return x ^ y ^ z;
	else if constexpr (Round == 1)
		return (x & y) | (~x & z);
	else if constexpr (Round == 2)
		return (x | ~y) ^ z;
	else if constexpr (Round == 3)
		return (x & z) | (y & ~z);
	else
		return x ^ (y | ~z);
}

struct Line {
	uint32_t a, b, c, d, e;
};

/* Step J of both lines; the right line runs the functions in reverse round order. */
template <size_t J>
inline void
step(Line &l, Line &r, const uint32_t x[16])
{
	// Step 20 is in round 1: the left line takes word 10, rotation 11 and function 1, the right
	// line word 0, rotation 12 and function 3. Both constants are indexed by the step's own round.
	constexpr int round = J / 16;
	// The sum needs the old a and e, so it is complete before the words move along.
	uint32_t t = std::rotl(l.a + step_f<round>(l.b, l.c, l.d) + x[word_left[J]] +
	    k_left[round], rot_left[J]) + l.e;
	l.a = l.e;
	l.e = l.d;
	l.d = std::rotl(l.c, 10);
	l.c = l.b;
	l.b = t;

	t = std::rotl(r.a + step_f<4 - round>(r.b, r.c, r.d) + x[word_right[J]] +
	    k_right[round], rot_right[J]) + r.e;
	r.a = r.e;
	r.e = r.d;
	r.d = std::rotl(r.c, 10);
	r.c = r.b;
	r.b = t;
}

// The comma fold runs step 0 to step 79 strictly in order, as each step reads what the one before
// left.
template <size_t... J>
inline void
all_steps(Line &l, Line &r, const uint32_t x[16], std::index_sequence<J...>)
{
	(step<J>(l, r, x), ...);
}

} // namespace

void
RMD160Transform(uint32_t state[5], const uint8_t block[RMD160_BLOCK_LENGTH])
{
	uint32_t x[16];
	for (int i = 0; i < 16; i++)
		x[i] = load_le32(block + 4 * i);

	Line l = { state[0], state[1], state[2], state[3], state[4] };
	Line r = l;
	all_steps(l, r, x, std::make_index_sequence<80>());

	// The new state[0] waits in t because the old one is still needed for state[4].
	uint32_t t = state[1] + l.c + r.d;
	state[1] = state[2] + l.d + r.e;
	state[2] = state[3] + l.e + r.a;
	state[3] = state[4] + l.a + r.b;
	state[4] = state[0] + l.b + r.c;
	state[0] = t;
}

void
RMD160Init(rmd160_state *ctx)
{
	ctx->state[0] = 0x67452301;
	ctx->state[1] = 0xefcdab89;
	ctx->state[2] = 0x98badcfe;
	ctx->state[3] = 0x10325476;
	ctx->state[4] = 0xc3d2e1f0;
	ctx->count = 0;
}

void
RMD160Update(rmd160_state *ctx, const uint8_t *input, uint32_t len)
{
	// 800 bits are 100 bytes, which leaves 36 in the buffer; the mask equals a remainder because
	// 64 is a power of two.
	size_t used = (size_t)((ctx->count >> 3) & (RMD160_BLOCK_LENGTH - 1));
	hash_absorb<RMD160_BLOCK_LENGTH>(ctx->buffer, used, input, len,
	    [ctx](size_t n) { ctx->count += (uint64_t)n << 3; },
	    [ctx](const uint8_t *b) { RMD160Transform(ctx->state, b); });
}

void
RMD160Final(uint8_t digest[RMD160_DIGEST_LENGTH], rmd160_state *ctx)
{
	static const uint8_t pad[RMD160_BLOCK_LENGTH] = { 0x80 };
	uint8_t count[8];

	// Stored before padding, since the two updates below raise ctx->count as well.
	store_le64(count, ctx->count);
	uint32_t used = (uint32_t)((ctx->count >> 3) & (RMD160_BLOCK_LENGTH - 1));
	// Fills up to byte 56 of a block, leaving 8 for the length. With 10 bytes used it adds 46;
	// with 60 it adds 60 and runs into the next block; with 56 it adds all 64, so the 0x80 byte is
	// never left out.
	RMD160Update(ctx, pad, used < 56 ? 56 - used : 120 - used);
	RMD160Update(ctx, count, 8);
	if (digest != nullptr)
		for (int i = 0; i < 5; i++)
			store_le32(digest + 4 * i, ctx->state[i]);
	explicit_wipe(ctx, sizeof(*ctx));
}

KERNEL_END

// The entropy pool: stirring words in, crediting and capping the estimate, and drawing
// output through SHA-1 so that no pool word is ever handed out directly.
#include "dev/rndpool.h"
#include "kern/systm.h"
#include "lib/kernel-support/byteorder.h"
#include "lib/kernel-support/sha1.h"

KERNEL_BEGIN

namespace {

/* Taps of the stir, relative to the cursor. */
constexpr uint32_t TAP1 = 99, TAP2 = 59, TAP3 = 31, TAP4 = 9, TAP5 = 7;

constexpr uint32_t
rotl(uint32_t v, uint32_t n)
{
	return n == 0 ? v : (v << n) | (v >> (32 - n));
}

void
add_one_word(struct rndpool *rp, uint32_t word)
{
	const uint32_t c = rp->cursor;
	uint32_t v = word
	    ^ rp->pool[(c + TAP1) % RND_POOLWORDS]
	    ^ rp->pool[(c + TAP2) % RND_POOLWORDS]
	    ^ rp->pool[(c + TAP3) % RND_POOLWORDS]
	    ^ rp->pool[(c + TAP4) % RND_POOLWORDS]
	    ^ rp->pool[(c + TAP5) % RND_POOLWORDS];
	rp->pool[c] ^= rotl(v, rp->rotate);
	if (++rp->cursor == RND_POOLWORDS) {
		rp->cursor = 0;
		rp->rotate = (rp->rotate + 7) & 31;
	}
}

/*
 * Credits bits to the estimate, cutting it at the pool size; the sum is taken in 64 bits
 * so that no stated amount can wrap the estimate round to a small value.
 */
void
credit(struct rndpool *rp, uint32_t bits)
{
	rp->stats.added += bits;
	uint64_t est = (uint64_t)rp->stats.curentropy + bits;
	if (est > rp->stats.maxentropy) {
		rp->stats.discarded += (uint32_t)(est - rp->stats.maxentropy);
		est = rp->stats.maxentropy;
	}
	rp->stats.curentropy = (uint32_t)est;
}

/* A wipe of secrets the compiler may not drop as a dead store. */
void
wipe(void *p, size_t n)
{
	volatile uint8_t *b = static_cast<volatile uint8_t *>(p);
	while (n-- > 0)
		*b++ = 0;
}

} // namespace

void
rndpool_init(struct rndpool *rp)
{
	memset(rp, 0, sizeof(*rp));
	rp->rotate = 1;
	rp->stats.poolsize = RND_POOLWORDS;
	rp->stats.threshold = RND_ENTROPY_THRESHOLD;
	rp->stats.maxentropy = RND_POOLBITS;
}

void
rndpool_add_data(struct rndpool *rp, const void *data, uint32_t len, uint32_t entropy)
{
	const uint8_t *p = static_cast<const uint8_t *>(data);

	for (; len >= 4; len -= 4, p += 4)
		add_one_word(rp, load_le32(p));
	if (len > 0) {
		uint32_t tail = 0;
		for (uint32_t i = 0; i < len; i++)
			tail = tail << 8 | p[i];
		add_one_word(rp, tail);
	}
	credit(rp, entropy);
}

void
rndpool_increment_entropy_count(struct rndpool *rp, uint32_t bits)
{
	credit(rp, bits);
}

/*
 * Each round hashes the whole pool, stirs the digest back in (so the next round sees a
 * changed pool) and hands out its two halves folded together: 10 bytes per round.
 */
uint32_t
rndpool_extract_data(struct rndpool *rp, void *buf, uint32_t len, uint32_t mode)
{
	constexpr uint32_t good = RND_ENTROPY_THRESHOLD * 8;
	uint8_t *out = static_cast<uint8_t *>(buf);
	uint32_t remain = len;
	SHA1_CTX hash;
	uint8_t digest[SHA1_DIGEST_LENGTH];

	if (mode == RND_EXTRACT_GOOD && rp->stats.curentropy < good)
		return 0;

	while (remain != 0) {
		if (mode == RND_EXTRACT_GOOD && rp->stats.curentropy < good)
			break;
		SHA1Init(&hash);
		SHA1Update(&hash, reinterpret_cast<const u_char *>(rp->pool), sizeof(rp->pool));
		SHA1Final(digest, &hash);
		for (uint32_t w = 0; w < SHA1_DIGEST_LENGTH / 4; w++)
			add_one_word(rp, load_le32(digest + 4 * w));

		uint32_t k = remain < RND_ENTROPY_THRESHOLD ? remain : RND_ENTROPY_THRESHOLD;
		for (uint32_t i = 0; i < k; i++)
			*out++ = digest[i] ^ digest[i + RND_ENTROPY_THRESHOLD];
		remain -= k;

		uint32_t bits = 8 * k;
		uint32_t d = bits < rp->stats.curentropy ? bits : rp->stats.curentropy;
		rp->stats.removed += d;
		rp->stats.curentropy -= d;
		if (rp->stats.curentropy == 0)
			rp->stats.generated += bits - d;
	}

	wipe(&hash, sizeof(hash));
	wipe(digest, sizeof(digest));
	return len - remain;
}

uint32_t
rndpool_get_entropy_count(const struct rndpool *rp)
{
	return rp->stats.curentropy;
}

void
rndpool_get_stats(const struct rndpool *rp, void *out, size_t size)
{
	if (size > sizeof(rp->stats))
		size = sizeof(rp->stats);
	memcpy(out, &rp->stats, size);
}

const uint32_t *
rndpool_get_pool(const struct rndpool *rp)
{
	return rp->pool;
}

uint32_t
rndpool_get_poolsize(void)
{
	return RND_POOLWORDS;
}

KERNEL_END

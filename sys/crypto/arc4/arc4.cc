/* ARC4: the key schedule and the keystream. */
#include "crypto/arc4/arc4.h"

// Keeps the whole cipher position in the caller's arc4_state: the table S and the indices x and y.
// arc4_setkey must run first, and each later call picks up where the last one stopped.
KERNEL_BEGIN

static_assert(sizeof(arc4_state) == 1032);

u_int
arc4_ctxlen(void)
{
	return sizeof(arc4_state);
}

void
arc4_setkey(void *ctx, const uint8_t *key, u_int keylen)
{
	arc4_state *st = static_cast<arc4_state *>(ctx);
	uint32_t j = 0;
	u_int k = 0;

	for (uint32_t n = 0; n < 256; n++)
		st->S[n] = n;
	for (uint32_t n = 0; n < 256; n++) {
		/* An empty key adds nothing rather than reading past it. */
		uint32_t kb = keylen != 0 ? key[k] : 0;
		// With key bytes 1, 2, 3 the first step gives j = 1 and swaps S[0] and S[1]; the second
		// gives 1 + 2 + 0 = 3. Swapping keeps S a permutation.
		j = (j + kb + st->S[n]) & 0xff;
		uint32_t t = st->S[n];
		st->S[n] = st->S[j];
		st->S[j] = t;
		if (++k >= keylen)
			k = 0;
	}
	st->x = 0;
	st->y = 0;
}

void
arc4_encrypt(void *ctx, uint8_t *dst, const uint8_t *src, int len)
{
	arc4_state *st = static_cast<arc4_state *>(ctx);
	uint32_t i = st->x, j = st->y;

	for (int n = 0; n < len; n++) {
		i = (i + 1) & 0xff;
		uint32_t si = st->S[i];
		j = (j + si) & 0xff;
		uint32_t sj = st->S[j];
		st->S[i] = sj;
		st->S[j] = si;
		dst[n] = src[n] ^ (uint8_t)st->S[(si + sj) & 0xff];
	}
	st->x = i;
	st->y = j;
}

void
arc4_decrypt(void *ctx, uint8_t *dst, const uint8_t *src, int len)
{
	arc4_encrypt(ctx, dst, src, len);
}

KERNEL_END

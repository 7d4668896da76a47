/*
 * The ARC4 stream cipher. The caller owns the state and sizes it with arc4_ctxlen;
 * encryption and decryption are the same keystream XOR, and consecutive calls continue
 * one keystream.
 */
#ifndef _CRYPTO_ARC4_ARC4_H_
#define _CRYPTO_ARC4_ARC4_H_

#include "kern/types.h"

KERNEL_BEGIN

struct arc4_state {
	uint32_t	x;		/* i */
	uint32_t	y;		/* j */
	uint32_t	S[256];		/* the permutation, one value 0-255 per word */
};

u_int arc4_ctxlen(void);
/* The key is repeated as often as the schedule needs. */
void arc4_setkey(void *ctx, const uint8_t *key, u_int keylen);
/* dst[k] = src[k] XOR keystream; dst may be src. */
void arc4_encrypt(void *ctx, uint8_t *dst, const uint8_t *src, int len);
void arc4_decrypt(void *ctx, uint8_t *dst, const uint8_t *src, int len);

KERNEL_END

#endif

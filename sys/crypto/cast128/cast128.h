/*
 * The CAST-128 block cipher (RFC 2144): 64-bit blocks as two big-endian words, keys of
 * 5 to 16 bytes, 12 rounds for keys of 10 bytes or less and 16 above.
 */
#ifndef _CRYPTO_CAST128_CAST128_H_
#define _CRYPTO_CAST128_CAST128_H_

#include "kern/types.h"

KERNEL_BEGIN

#define CAST128_MAXKEYLEN	16

/* The key record: masking subkeys Km1-Km16, rotation subkeys Kr1-Kr16, round count. */
struct cast128_subkeys {
	uint32_t	km[16];
	uint32_t	kr[16];		/* low 5 bits only */
	int32_t		rounds;		/* 12 or 16 */
};

/* A key shorter than 16 bytes is padded with zero bytes; bytes past 16 are ignored. */
void cast128_setkey(cast128_subkeys *sk, const uint8_t *key, int keylen);
/* One block; input and output may coincide. */
void cast128_encrypt(const cast128_subkeys *sk, const uint8_t in[8], uint8_t out[8]);
void cast128_decrypt(const cast128_subkeys *sk, const uint8_t in[8], uint8_t out[8]);

KERNEL_END

#endif

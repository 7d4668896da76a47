/*
 * The Blowfish block cipher: 64-bit blocks as two big-endian words L (bytes 0-3) and
 * R (bytes 4-7), keys of 1 to 72 bytes, 16 rounds.
 */
#ifndef _CRYPTO_BLOWFISH_BLOWFISH_H_
#define _CRYPTO_BLOWFISH_BLOWFISH_H_

#include "kern/types.h"

KERNEL_BEGIN

#define BF_ROUNDS	16
#define BF_MAXKEYLEN	72	/* bytes of key that take part in the schedule */

/* The key record: the P-array, then S-boxes 0 to 3. */
struct bf_key_state {
	uint32_t	P[BF_ROUNDS + 2];
	uint32_t	S[4][256];
};

/* A length above 72 uses the first 72 bytes; the key is read cyclically. */
void BF_set_key(bf_key_state *key, int len, const uint8_t *data);
void BF_encrypt(uint32_t data[2], const bf_key_state *key);
void BF_decrypt(uint32_t data[2], const bf_key_state *key);
/* enc non-zero encrypts; input and output may be the same block. */
void BF_ecb_encrypt(const uint8_t in[8], uint8_t out[8], const bf_key_state *key, int enc);
/* CBC as des_ncbc_encrypt: zero-padded final block, iv ends at the last ciphertext. */
void BF_cbc_encrypt(const uint8_t *in, uint8_t *out, long length, const bf_key_state *key,
    uint8_t iv[8], int enc);

KERNEL_END

#endif

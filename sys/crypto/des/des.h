/*
 * DES and triple DES (encrypt-decrypt-encrypt): key schedules, the odd-parity and
 * weak-key helpers, one-block and buffer-wide CBC entry points.
 *
 * The word routines take a block as two 32-bit words: the first holds bytes 0-3, the
 * second bytes 4-7, each little-endian (byte 0 in the low 8 bits).
 */
#ifndef _CRYPTO_DES_DES_H_
#define _CRYPTO_DES_DES_H_

#include "kern/types.h"

KERNEL_BEGIN

typedef uint8_t des_cblock[8];

/*
 * A key schedule: the 16 round keys as 32 words, two per round, round 1 first. The
 * last 64 bytes are room the callers reserve and are never touched.
 */
struct des_round_keys {
	uint32_t	rk[32];
	uint8_t		spare[64];
};

/* The S-boxes merged with P, in the arrangement the round function indexes. */
extern const uint32_t des_SPtrans[8][64];

/* Non-zero: des_set_key checks parity and weak keys. Nothing sets it. */
extern int des_check_key;

int des_set_key(const uint8_t key[8], des_round_keys *ks);
int des_key_sched(const uint8_t key[8], des_round_keys *ks);
/* -1 for a byte without odd parity, -2 for a weak or semi-weak key, else 0. */
int des_set_key_checked(const uint8_t key[8], des_round_keys *ks);
void des_set_key_unchecked(const uint8_t key[8], des_round_keys *ks);

int des_check_key_parity(const uint8_t key[8]);
void des_set_odd_parity(uint8_t key[8]);
void des_fixup_key_parity(uint8_t key[8]);
int des_is_weak_key(const uint8_t key[8]);

/* enc non-zero encrypts; input and output may be the same block. */
void des_ecb_encrypt(const uint8_t in[8], uint8_t out[8], const des_round_keys *ks, int enc);
void des_ecb3_encrypt(const uint8_t in[8], uint8_t out[8], const des_round_keys *ks1,
    const des_round_keys *ks2, const des_round_keys *ks3, int enc);

void des_encrypt1(uint32_t data[2], const des_round_keys *ks, int enc);
/* The rounds alone, without the initial and final permutations. */
void des_encrypt2(uint32_t data[2], const des_round_keys *ks, int enc);
void des_encrypt3(uint32_t data[2], const des_round_keys *ks1, const des_round_keys *ks2,
    const des_round_keys *ks3);
void des_decrypt3(uint32_t data[2], const des_round_keys *ks1, const des_round_keys *ks2,
    const des_round_keys *ks3);

/*
 * CBC over length bytes; iv is updated to the last ciphertext block. A final partial
 * block is padded with zeros when encrypting (the output takes the length rounded up
 * to 8) and read whole when decrypting (only its length is written).
 */
void des_ncbc_encrypt(const uint8_t *in, uint8_t *out, long length, const des_round_keys *ks,
    uint8_t iv[8], int enc);
void des_ede3_cbc_encrypt(const uint8_t *in, uint8_t *out, long length,
    const des_round_keys *ks1, const des_round_keys *ks2, const des_round_keys *ks3,
    uint8_t iv[8], int enc);

const char *des_options(void);

KERNEL_END

#endif

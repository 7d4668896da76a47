/*
 * AES (128-bit blocks; 128-, 192- and 256-bit keys, 10, 12 and 14 rounds) in three
 * layers: the core key expansions and one-block routines, the block-and-mode interface
 * with its key and cipher records, and the two-schedule context.
 *
 * Schedules are arrays of 32-bit words, key word i being key bytes 4i to 4i+3 read
 * big-endian. Blocks are 16 bytes; input and output blocks may coincide.
 */
#ifndef _CRYPTO_RIJNDAEL_RIJNDAEL_H_
#define _CRYPTO_RIJNDAEL_RIJNDAEL_H_

#include "kern/types.h"

KERNEL_BEGIN

#define RIJNDAEL_MAXKC		(256 / 32)
#define RIJNDAEL_MAXKB		(256 / 8)
#define RIJNDAEL_MAXNR		14
#define RIJNDAEL_SCHED_WORDS	(4 * (RIJNDAEL_MAXNR + 1))

/* The core. The key set-ups return the round count, or 0 for an unsupported length. */
int rijndaelKeySetupEnc(uint32_t rk[RIJNDAEL_SCHED_WORDS], const uint8_t *key, int keybits);
int rijndaelKeySetupDec(uint32_t rk[RIJNDAEL_SCHED_WORDS], const uint8_t *key, int keybits);
void rijndaelEncrypt(const uint32_t *rk, int nrounds, const uint8_t in[16], uint8_t out[16]);
void rijndaelDecrypt(const uint32_t *rk, int nrounds, const uint8_t in[16], uint8_t out[16]);

/* The block-and-mode interface. */
#define RIJNDAEL_DIR_ENCRYPT		0
#define RIJNDAEL_DIR_DECRYPT		1
#define RIJNDAEL_MODE_ECB		1
#define RIJNDAEL_MODE_CBC		2
#define RIJNDAEL_MODE_CFB1		3
#define RIJNDAEL_TRUE			1
#define RIJNDAEL_BAD_KEY_DIR		(-1)	/* direction neither 0 nor 1 */
#define RIJNDAEL_BAD_KEY_MAT		(-2)	/* key length not 128, 192 or 256 */
#define RIJNDAEL_BAD_KEY_INSTANCE	(-3)	/* no key record */
#define RIJNDAEL_BAD_CIPHER_MODE	(-4)	/* mode not 1, 2 or 3 */
#define RIJNDAEL_BAD_CIPHER_STATE	(-5)	/* missing record, wrong direction or mode */
#define RIJNDAEL_BAD_DATA		(-8)	/* length or padding wrong */
#define RIJNDAEL_MAX_KEY_SIZE		64
#define RIJNDAEL_MAX_IV_SIZE		16

struct rijndael_key_record {
	uint8_t		direction;
	int32_t		keyLen;					/* bits */
	uint8_t		keyMaterial[RIJNDAEL_MAX_KEY_SIZE];	/* raw key bytes */
	int32_t		Nr;
	uint32_t	rk[RIJNDAEL_SCHED_WORDS];	/* schedule for the direction */
	uint32_t	ek[RIJNDAEL_SCHED_WORDS];	/* encryption schedule for 1-bit CFB */
};

struct rijndael_cipher_record {
	uint8_t		IV[RIJNDAEL_MAX_IV_SIZE];
	uint8_t		mode;
};

int rijndael_makeKey(rijndael_key_record *key, uint8_t direction, int keyLen,
    const uint8_t *keyMaterial);
int rijndael_cipherInit(rijndael_cipher_record *cipher, uint8_t mode, const uint8_t *IV);
/* Lengths in bits; the result is the bits processed (128 per block). */
int rijndael_blockEncrypt(rijndael_cipher_record *cipher, const rijndael_key_record *key,
    const uint8_t *input, int inputLen, uint8_t *outBuffer);
int rijndael_blockDecrypt(rijndael_cipher_record *cipher, const rijndael_key_record *key,
    const uint8_t *input, int inputLen, uint8_t *outBuffer);
/* Lengths in bytes; the result is the bytes written. */
int rijndael_padEncrypt(rijndael_cipher_record *cipher, const rijndael_key_record *key,
    const uint8_t *input, int inputOctets, uint8_t *outBuffer);
int rijndael_padDecrypt(rijndael_cipher_record *cipher, const rijndael_key_record *key,
    const uint8_t *input, int inputOctets, uint8_t *outBuffer);

/* The two-schedule context of the one-block calls. */
struct rijndael_dual_keys {
	int32_t		reserved;	/* neither set nor read */
	int32_t		Nr;
	uint32_t	ek[RIJNDAEL_SCHED_WORDS];
	uint32_t	dk[RIJNDAEL_SCHED_WORDS];
};

void rijndael_set_key(rijndael_dual_keys *ctx, const uint8_t *key, int bits);
void rijndael_encrypt(const rijndael_dual_keys *ctx, const uint8_t in[16], uint8_t out[16]);
void rijndael_decrypt(const rijndael_dual_keys *ctx, const uint8_t in[16], uint8_t out[16]);

KERNEL_END

#endif

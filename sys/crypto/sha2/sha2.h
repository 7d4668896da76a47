/*
 * SHA-256, SHA-384 and SHA-512 in streaming form, with the block compressions. The
 * buffer of a context doubles as the 16-word message-schedule window, so a compression
 * does not keep what the buffer held.
 */
#ifndef _CRYPTO_SHA2_SHA2_H_
#define _CRYPTO_SHA2_SHA2_H_

#include "kern/types.h"

KERNEL_BEGIN

#define SHA256_BLOCK_LENGTH		64
#define SHA256_DIGEST_LENGTH		32
#define SHA384_BLOCK_LENGTH		128
#define SHA384_DIGEST_LENGTH		48
#define SHA512_BLOCK_LENGTH		128
#define SHA512_DIGEST_LENGTH		64

typedef uint8_t sha2_byte;
typedef uint32_t sha2_word32;
typedef uint64_t sha2_word64;

struct SHA256_CTX {
	sha2_word32	state[8];
	sha2_word64	bitcount;
	union {
		sha2_byte	buffer[SHA256_BLOCK_LENGTH];
		sha2_word32	window[16];
	};
};

struct SHA512_CTX {
	sha2_word64	state[8];
	sha2_word64	bitcount[2];	/* low word first */
	union {
		sha2_byte	buffer[SHA512_BLOCK_LENGTH];
		sha2_word64	window[16];
	};
};

typedef SHA512_CTX SHA384_CTX;

/* Init ignores a null context; Update and Final stop the system on one. */
void SHA256_Init(SHA256_CTX *context);
void SHA256_Update(SHA256_CTX *context, const sha2_byte *data, size_t len);
/* Writes the digest unless digest is null; clears the whole context in every case. */
void SHA256_Final(sha2_byte digest[SHA256_DIGEST_LENGTH], SHA256_CTX *context);
/* One 64-byte block, read as big-endian words at any alignment. */
void SHA256_Transform(SHA256_CTX *context, const sha2_word32 *data);

void SHA512_Init(SHA512_CTX *context);
void SHA512_Update(SHA512_CTX *context, const sha2_byte *data, size_t len);
/* The padding and the bit count, compressed. */
void SHA512_Last(SHA512_CTX *context);
void SHA512_Final(sha2_byte digest[SHA512_DIGEST_LENGTH], SHA512_CTX *context);
void SHA512_Transform(SHA512_CTX *context, const sha2_word64 *data);

void SHA384_Init(SHA384_CTX *context);
void SHA384_Update(SHA384_CTX *context, const sha2_byte *data, size_t len);
void SHA384_Final(sha2_byte digest[SHA384_DIGEST_LENGTH], SHA384_CTX *context);

KERNEL_END

#endif

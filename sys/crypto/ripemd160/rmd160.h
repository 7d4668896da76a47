/* The RIPEMD-160 digest: 160-bit result, 64-byte blocks, little-endian words. */
#ifndef _CRYPTO_RIPEMD160_RMD160_H_
#define _CRYPTO_RIPEMD160_RMD160_H_

#include "kern/types.h"

KERNEL_BEGIN

#define RMD160_BLOCK_LENGTH	64
#define RMD160_DIGEST_LENGTH	20

struct rmd160_state {
	uint32_t	state[5];	/* h0 to h4 */
	uint64_t	count;		/* bits absorbed */
	uint8_t		buffer[RMD160_BLOCK_LENGTH];
};

void RMD160Init(rmd160_state *ctx);
void RMD160Update(rmd160_state *ctx, const uint8_t *input, uint32_t len);
/* Writes the digest unless digest is null; clears the whole context in every case. */
void RMD160Final(uint8_t digest[RMD160_DIGEST_LENGTH], rmd160_state *ctx);
/* One compression; the block may be at any alignment. */
void RMD160Transform(uint32_t state[5], const uint8_t block[RMD160_BLOCK_LENGTH]);

KERNEL_END

#endif

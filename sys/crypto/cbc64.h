/*
 * CBC over a buffer for the 64-bit block ciphers whose libraries offer a buffer-wide
 * mode. A final partial block is zero-padded when encrypting (a whole block is written)
 * and read whole when decrypting (only its own bytes are written); iv ends at the last
 * ciphertext block. Each block is read in full before its output is stored, so the
 * output may be the input.
 */
#ifndef _CRYPTO_CBC64_H_
#define _CRYPTO_CBC64_H_

#include "kern/systm.h"

KERNEL_BEGIN

/* block(b, enc) transforms the 8 bytes of b in place. */
template <class Block>
inline void
cbc64_crypt(const uint8_t *in, uint8_t *out, long length, uint8_t iv[8], int enc, Block block)
{
	uint8_t chain[8], b[8];

	if (length <= 0)
		return;
	memcpy(chain, iv, 8);
	for (long off = 0; off < length; off += 8) {
		long n = length - off < 8 ? length - off : 8;
		if (enc) {
			for (long k = 0; k < 8; k++)
				b[k] = (uint8_t)((k < n ? in[off + k] : 0) ^ chain[k]);
			block(b, 1);
			memcpy(out + off, b, 8);
			memcpy(chain, b, 8);
		} else {
			uint8_t c[8];
			memcpy(c, in + off, 8);
			memcpy(b, c, 8);
			block(b, 0);
			for (long k = 0; k < n; k++)
				out[off + k] = b[k] ^ chain[k];
			memcpy(chain, c, 8);
		}
	}
	memcpy(iv, chain, 8);
}

KERNEL_END

#endif

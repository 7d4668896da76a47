/* Blowfish: the key schedule, the rounds and the ECB and CBC entry points. */
#include "kern/systm.h"
#include "lib/kernel-support/byteorder.h"
#include "crypto/cbc64.h"
#include "crypto/blowfish/blowfish.h"
#include "crypto/blowfish/bf_init.h"

// Builds the key record and runs single blocks through it. BF_set_key has to come first; it uses
// BF_encrypt on the half-built record to produce the final one. The ECB call converts bytes to
// big-endian words around the block functions, and the CBC call chains over the ECB one.
KERNEL_BEGIN

static_assert(sizeof(bf_key_state) == 4168);

namespace {

inline uint32_t
bf_f(const bf_key_state *k, uint32_t x)
{
	return ((k->S[0][x >> 24] + k->S[1][(x >> 16) & 0xff]) ^ k->S[2][(x >> 8) & 0xff]) +
	    k->S[3][x & 0xff];
}

} // namespace

void
BF_encrypt(uint32_t data[2], const bf_key_state *key)
{
	uint32_t l = data[0], r = data[1];

	l ^= key->P[0];
	// Each pass does two rounds with the halves in alternate roles, which saves the swap between
	// rounds. P[1] to P[16] are used here, P[0] before and P[17] after.
	for (int i = 1; i <= BF_ROUNDS; i += 2) {
		r ^= bf_f(key, l) ^ key->P[i];
		l ^= bf_f(key, r) ^ key->P[i + 1];
	}
	data[0] = r ^ key->P[BF_ROUNDS + 1];
	data[1] = l;
}

void
BF_decrypt(uint32_t data[2], const bf_key_state *key)
{
	uint32_t l = data[0], r = data[1];

	l ^= key->P[BF_ROUNDS + 1];
	// The same network with the P-array read backwards, from 17 down to 0, undoes the encryption.
	for (int i = BF_ROUNDS; i >= 1; i -= 2) {
		r ^= bf_f(key, l) ^ key->P[i];
		l ^= bf_f(key, r) ^ key->P[i - 1];
	}
	data[0] = r ^ key->P[0];
	data[1] = l;
}

void
BF_set_key(bf_key_state *key, int len, const uint8_t *data)
{
	*key = bf_init_state;
	if (len > BF_MAXKEYLEN)
		len = BF_MAXKEYLEN;

	/* An empty key leaves the P-array as it is rather than reading past the key. */
	if (len > 0) {
		int n = 0;
		for (int i = 0; i < BF_ROUNDS + 2; i++) {
			uint32_t w = 0;
			for (int b = 0; b < 4; b++) {
				// A key of bytes 1, 2, 3 gives the words 0x01020301, then 0x02030102.
				w = (w << 8) | data[n];
				n = n + 1 == len ? 0 : n + 1;
			}
			key->P[i] ^= w;
		}
	}

	uint32_t block[2] = { 0, 0 };
	for (int i = 0; i < BF_ROUNDS + 2; i += 2) {
		// The block is carried on, never reset, and each encryption already uses the entries
		// replaced before it, so the order, P first and then the S-boxes, determines the result.
		BF_encrypt(block, key);
		key->P[i] = block[0];
		key->P[i + 1] = block[1];
	}
	for (int s = 0; s < 4; s++)
		for (int i = 0; i < 256; i += 2) {
			BF_encrypt(block, key);
			key->S[s][i] = block[0];
			key->S[s][i + 1] = block[1];
		}
}

void
BF_ecb_encrypt(const uint8_t in[8], uint8_t out[8], const bf_key_state *key, int enc)
{
	uint32_t data[2] = { load_be32(in), load_be32(in + 4) };
	if (enc)
		BF_encrypt(data, key);
	else
		BF_decrypt(data, key);
	store_be32(out, data[0]);
	store_be32(out + 4, data[1]);
}

void
BF_cbc_encrypt(const uint8_t *in, uint8_t *out, long length, const bf_key_state *key,
    uint8_t iv[8], int enc)
{
	cbc64_crypt(in, out, length, iv, enc,
	    [key](uint8_t b[8], int e) { BF_ecb_encrypt(b, b, key, e); });
}

KERNEL_END

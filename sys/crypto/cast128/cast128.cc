/* CAST-128 (RFC 2144): the key schedule and the three round-function types. */
#include <bit>

#include "kern/systm.h"
#include "lib/kernel-support/byteorder.h"
#include "lib/kernel-support/wipe.h"
#include "crypto/cast128/cast128.h"
#include "crypto/cast128/cast128_sbox.h"

KERNEL_BEGIN

static_assert(sizeof(cast128_subkeys) == 132);

namespace {

const uint32_t (&S1)[256] = cast128_sbox[0];
const uint32_t (&S2)[256] = cast128_sbox[1];
const uint32_t (&S3)[256] = cast128_sbox[2];
const uint32_t (&S4)[256] = cast128_sbox[3];
const uint32_t (&S5)[256] = cast128_sbox[4];
const uint32_t (&S6)[256] = cast128_sbox[5];
const uint32_t (&S7)[256] = cast128_sbox[6];
const uint32_t (&S8)[256] = cast128_sbox[7];

/* z from x (the first transformation of each group of four subkeys). */
void
cast_zx(uint8_t z[16], const uint8_t x[16])
{
	store_be32(z, load_be32(x) ^ S5[x[13]] ^ S6[x[15]] ^ S7[x[12]] ^ S8[x[14]] ^ S7[x[8]]);
	store_be32(z + 4, load_be32(x + 8) ^ S5[z[0]] ^ S6[z[2]] ^ S7[z[1]] ^ S8[z[3]] ^ S8[x[10]]);
	store_be32(z + 8, load_be32(x + 12) ^ S5[z[7]] ^ S6[z[6]] ^ S7[z[5]] ^ S8[z[4]] ^ S5[x[9]]);
	store_be32(z + 12, load_be32(x + 4) ^ S5[z[10]] ^ S6[z[9]] ^ S7[z[11]] ^ S8[z[8]] ^ S6[x[11]]);
}

/* x from z. */
void
cast_xz(uint8_t x[16], const uint8_t z[16])
{
	store_be32(x, load_be32(z + 8) ^ S5[z[5]] ^ S6[z[7]] ^ S7[z[4]] ^ S8[z[6]] ^ S7[z[0]]);
	store_be32(x + 4, load_be32(z) ^ S5[x[0]] ^ S6[x[2]] ^ S7[x[1]] ^ S8[x[3]] ^ S8[z[2]]);
	store_be32(x + 8, load_be32(z + 4) ^ S5[x[7]] ^ S6[x[6]] ^ S7[x[5]] ^ S8[x[4]] ^ S5[z[1]]);
	store_be32(x + 12, load_be32(z + 12) ^ S5[x[10]] ^ S6[x[9]] ^ S7[x[11]] ^ S8[x[8]] ^ S6[z[3]]);
}

/*
 * The byte indices of the four subkeys of each group: S5, S6, S7, S8 of the first four,
 * then the fifth lookup through S5, S6, S7, S8 for the four subkeys in turn. Groups 0
 * and 2 read z, groups 1 and 3 read x.
 */
constexpr uint8_t subkey_index[4][4][5] = {
	{ { 8, 9, 7, 6, 2 }, { 10, 11, 5, 4, 6 }, { 12, 13, 3, 2, 9 }, { 14, 15, 1, 0, 12 } },
	{ { 3, 2, 12, 13, 8 }, { 1, 0, 14, 15, 13 }, { 7, 6, 8, 9, 3 }, { 5, 4, 10, 11, 7 } },
	{ { 3, 2, 12, 13, 9 }, { 1, 0, 14, 15, 12 }, { 7, 6, 8, 9, 2 }, { 5, 4, 10, 11, 6 } },
	{ { 8, 9, 7, 6, 3 }, { 10, 11, 5, 4, 7 }, { 12, 13, 3, 2, 8 }, { 14, 15, 1, 0, 13 } },
};

void
cast_subkeys(uint32_t k[4], const uint8_t a[16], int group)
{
	for (int n = 0; n < 4; n++) {
		const uint8_t *ix = subkey_index[group][n];
		k[n] = S5[a[ix[0]]] ^ S6[a[ix[1]]] ^ S7[a[ix[2]]] ^ S8[a[ix[3]]] ^
		    cast128_sbox[4 + n][a[ix[4]]];
	}
}

inline uint32_t
cast_f(int round, uint32_t d, uint32_t km, uint32_t kr)
{
	uint32_t i;
	switch (round % 3) {
	case 0:
		i = std::rotl(km + d, (int)kr);
		return ((S1[i >> 24] ^ S2[(i >> 16) & 0xff]) - S3[(i >> 8) & 0xff]) + S4[i & 0xff];
	case 1:
		i = std::rotl(km ^ d, (int)kr);
		return ((S1[i >> 24] - S2[(i >> 16) & 0xff]) + S3[(i >> 8) & 0xff]) ^ S4[i & 0xff];
	default:
		i = std::rotl(km - d, (int)kr);
		return ((S1[i >> 24] + S2[(i >> 16) & 0xff]) ^ S3[(i >> 8) & 0xff]) - S4[i & 0xff];
	}
}

} // namespace

void
cast128_setkey(cast128_subkeys *sk, const uint8_t *key, int keylen)
{
	uint8_t x[16] = {}, z[16];
	uint32_t *k[2] = { sk->km, sk->kr };

	/* Only the first 16 bytes are a CAST-128 key; more would overrun x. */
	if (keylen < 0)
		keylen = 0;
	if (keylen > CAST128_MAXKEYLEN)
		keylen = CAST128_MAXKEYLEN;
	memcpy(x, key, (size_t)keylen);
	sk->rounds = keylen <= 10 ? 12 : 16;

	for (int half = 0; half < 2; half++) {
		cast_zx(z, x);
		cast_subkeys(k[half], z, 0);
		cast_xz(x, z);
		cast_subkeys(k[half] + 4, x, 1);
		cast_zx(z, x);
		cast_subkeys(k[half] + 8, z, 2);
		cast_xz(x, z);
		cast_subkeys(k[half] + 12, x, 3);
	}
	for (int n = 0; n < 16; n++)
		sk->kr[n] &= 0x1f;

	explicit_wipe(x, sizeof(x));
	explicit_wipe(z, sizeof(z));
}

void
cast128_encrypt(const cast128_subkeys *sk, const uint8_t in[8], uint8_t out[8])
{
	uint32_t l = load_be32(in), r = load_be32(in + 4);

	for (int i = 0; i < sk->rounds; i++) {
		uint32_t t = r;
		r = l ^ cast_f(i, r, sk->km[i], sk->kr[i]);
		l = t;
	}
	store_be32(out, r);
	store_be32(out + 4, l);
}

void
cast128_decrypt(const cast128_subkeys *sk, const uint8_t in[8], uint8_t out[8])
{
	uint32_t r = load_be32(in), l = load_be32(in + 4);

	for (int i = sk->rounds - 1; i >= 0; i--) {
		uint32_t t = l;
		l = r ^ cast_f(i, l, sk->km[i], sk->kr[i]);
		r = t;
	}
	store_be32(out, l);
	store_be32(out + 4, r);
}

KERNEL_END

/*
 * The AES core by 32-bit round tables. The S-box comes from the field arithmetic of
 * GF(2^8) (inversion, then the affine map) at compile time, and the tables from it:
 * Te0-Te3 merge SubBytes with MixColumns, Td0-Td3 InvSubBytes with InvMixColumns, and
 * Te4 and Td4 hold the plain S-box values in every byte for the last round and the key
 * expansion. Decryption is the equivalent inverse cipher.
 */
#include <bit>

#include "kern/systm.h"
#include "lib/kernel-support/byteorder.h"
#include "crypto/rijndael/rijndael.h"

KERNEL_BEGIN

namespace {

constexpr uint8_t
xtime(uint8_t a)
{
	return (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

constexpr uint8_t
gmul(uint8_t a, uint8_t b)
{
	uint8_t p = 0;
	for (int i = 0; i < 8; i++) {
		if (b & 1)
			p ^= a;
		a = xtime(a);
		b >>= 1;
	}
	return p;
}

struct Tables {
	uint8_t sbox[256], inv[256];
	uint32_t te[5][256], td[5][256];
};

constexpr Tables
make_tables()
{
	Tables t{};
	/* Powers and logarithms of the generator 3 give the multiplicative inverses. */
	uint8_t exp[255] = {}, log[256] = {};
	uint8_t g = 1;
	for (int i = 0; i < 255; i++) {
		exp[i] = g;
		log[g] = (uint8_t)i;
		g = gmul(g, 3);
	}
	for (int x = 0; x < 256; x++) {
		uint8_t invx = x == 0 ? 0 : exp[(255 - log[x]) % 255];
		uint8_t s = invx;
		for (int r = 1; r <= 4; r++)
			s ^= (uint8_t)((invx << r) | (invx >> (8 - r)));
		s ^= 0x63;
		t.sbox[x] = s;
		t.inv[s] = (uint8_t)x;
	}
	for (int x = 0; x < 256; x++) {
		uint8_t s = t.sbox[x], v = t.inv[x];
		uint32_t e = ((uint32_t)gmul(s, 2) << 24) | ((uint32_t)s << 16) | ((uint32_t)s << 8) |
		    gmul(s, 3);
		uint32_t d = ((uint32_t)gmul(v, 14) << 24) | ((uint32_t)gmul(v, 9) << 16) |
		    ((uint32_t)gmul(v, 13) << 8) | gmul(v, 11);
		for (int n = 0; n < 4; n++) {
			t.te[n][x] = std::rotr(e, 8 * n);
			t.td[n][x] = std::rotr(d, 8 * n);
		}
		t.te[4][x] = 0x01010101u * s;
		t.td[4][x] = 0x01010101u * v;
	}
	return t;
}

constexpr Tables tables = make_tables();
static_assert(tables.sbox[0x00] == 0x63 && tables.sbox[0x53] == 0xed && tables.inv[0x63] == 0);

const auto &Te4 = tables.te[4];
const auto &Td0 = tables.td[0];
const auto &Td1 = tables.td[1];
const auto &Td2 = tables.td[2];
const auto &Td3 = tables.td[3];

/* Round constants, in the top byte of the word. */
constexpr uint32_t rcon[10] = {
	0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
	0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000,
};

inline uint32_t
sub_word(uint32_t w)
{
	return (Te4[w >> 24] & 0xff000000) ^ (Te4[(w >> 16) & 0xff] & 0x00ff0000) ^
	    (Te4[(w >> 8) & 0xff] & 0x0000ff00) ^ (Te4[w & 0xff] & 0x000000ff);
}

} // namespace

int
rijndaelKeySetupEnc(uint32_t rk[RIJNDAEL_SCHED_WORDS], const uint8_t *key, int keybits)
{
	int nk, nr;
	switch (keybits) {
	case 128: nk = 4; nr = 10; break;
	case 192: nk = 6; nr = 12; break;
	case 256: nk = 8; nr = 14; break;
	default: return 0;
	}
	for (int i = 0; i < nk; i++)
		rk[i] = load_be32(key + 4 * i);
	for (int i = nk; i < 4 * (nr + 1); i++) {
		uint32_t t = rk[i - 1];
		if (i % nk == 0)
			t = sub_word(std::rotl(t, 8)) ^ rcon[i / nk - 1];
		else if (nk > 6 && i % nk == 4)
			t = sub_word(t);
		rk[i] = rk[i - nk] ^ t;
	}
	return nr;
}

int
rijndaelKeySetupDec(uint32_t rk[RIJNDAEL_SCHED_WORDS], const uint8_t *key, int keybits)
{
	int nr = rijndaelKeySetupEnc(rk, key, keybits);
	if (nr == 0)
		return 0;

	/* The round keys in reverse order... */
	for (int i = 0, j = 4 * nr; i < j; i += 4, j -= 4)
		for (int n = 0; n < 4; n++) {
			uint32_t t = rk[i + n];
			rk[i + n] = rk[j + n];
			rk[j + n] = t;
		}
	/* ...and InvMixColumns on all but the first and the last. */
	for (int i = 4; i < 4 * nr; i++) {
		uint32_t w = rk[i];
		rk[i] = Td0[Te4[w >> 24] & 0xff] ^ Td1[Te4[(w >> 16) & 0xff] & 0xff] ^
		    Td2[Te4[(w >> 8) & 0xff] & 0xff] ^ Td3[Te4[w & 0xff] & 0xff];
	}
	return nr;
}

namespace {

/*
 * The rounds of either direction. Column c of a round reads the top byte of state word
 * c and the next bytes from words c + Step, c + 2 Step and c + 3 Step: Step 1 is
 * ShiftRows, Step 3 (that is, -1) InvShiftRows.
 */
template <int Step>
inline void
aes_rounds(const uint32_t (&t)[5][256], const uint32_t *rk, int nrounds, const uint8_t in[16],
    uint8_t out[16])
{
	uint32_t s[4], u[4];
	for (int c = 0; c < 4; c++)
		s[c] = load_be32(in + 4 * c) ^ rk[c];

	for (int r = 1; r < nrounds; r++) {
		rk += 4;
		for (int c = 0; c < 4; c++)
			u[c] = t[0][s[c] >> 24] ^ t[1][(s[(c + Step) & 3] >> 16) & 0xff] ^
			    t[2][(s[(c + 2 * Step) & 3] >> 8) & 0xff] ^ t[3][s[(c + 3 * Step) & 3] & 0xff] ^
			    rk[c];
		for (int c = 0; c < 4; c++)
			s[c] = u[c];
	}
	rk += 4;
	for (int c = 0; c < 4; c++)
		store_be32(out + 4 * c, ((t[4][s[c] >> 24] & 0xff000000) ^
		    (t[4][(s[(c + Step) & 3] >> 16) & 0xff] & 0x00ff0000) ^
		    (t[4][(s[(c + 2 * Step) & 3] >> 8) & 0xff] & 0x0000ff00) ^
		    (t[4][s[(c + 3 * Step) & 3] & 0xff] & 0x000000ff)) ^ rk[c]);
}

} // namespace

void
rijndaelEncrypt(const uint32_t *rk, int nrounds, const uint8_t in[16], uint8_t out[16])
{
	aes_rounds<1>(tables.te, rk, nrounds, in, out);
}

void
rijndaelDecrypt(const uint32_t *rk, int nrounds, const uint8_t in[16], uint8_t out[16])
{
	aes_rounds<3>(tables.td, rk, nrounds, in, out);
}

KERNEL_END

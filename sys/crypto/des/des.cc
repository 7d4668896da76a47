/*
 * DES by lookup tables: the S-boxes merged with P drive the rounds, and a table per
 * 6-bit group of the key halves (PC-2 merged with the round-key layout) drives the key
 * set-up. Both are generated at compile time from the standard's tables.
 *
 * Internally a block is the pair (L, R) of 32-bit words with bit 1 of the standard in
 * the most significant place; a round key is two words, byte b of the first holding the
 * 6 key bits for S-box b + 1 and byte b of the second those for S-box b + 5.
 */
#include <bit>

#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "lib/kernel-support/byteorder.h"
#include "crypto/cbc64.h"
#include "crypto/des/des.h"
#include "crypto/des/des_tables.h"

KERNEL_BEGIN

static_assert(sizeof(des_round_keys) == 192);

namespace {

using namespace des_std;

struct SpTable { uint32_t t[8][64]; };

constexpr SpTable
make_sptrans()
{
	SpTable sp{};
	for (int i = 0; i < 8; i++) {
		for (int v = 0; v < 64; v++) {
			int row = ((v >> 4) & 2) | (v & 1);
			int col = (v >> 1) & 15;
			uint32_t s = (uint32_t)sbox[i][row][col] << (28 - 4 * i);
			uint32_t out = 0;
			for (int j = 0; j < 32; j++)
				out |= ((s >> (32 - perm_p[j])) & 1) << (31 - j);
			sp.t[i][v] = out;
		}
	}
	return sp;
}

/*
 * The bits of C (groups 0-3) and D (groups 4-7) that PC-2 uses, six to a group; the
 * bits it drops (C 9, 18, 22, 25; D 7, 10, 15, 26) are in none.
 */
constexpr uint8_t key_groups[8][6] = {
	{ 1, 2, 3, 4, 5, 6 }, { 7, 8, 10, 11, 12, 13 },
	{ 14, 15, 16, 17, 19, 20 }, { 21, 23, 24, 26, 27, 28 },
	{ 1, 2, 3, 4, 5, 6 }, { 8, 9, 11, 12, 13, 14 },
	{ 16, 17, 18, 19, 20, 21 }, { 22, 23, 24, 25, 27, 28 },
};

/* The six bits of group g out of a 28-bit half (bit 1 at bit 27), first bit on top. */
constexpr uint32_t
key_group(int g, uint32_t h)
{
	switch (g) {
	case 0: case 4: return (h >> 22) & 0x3f;
	case 1: return ((h >> 16) & 0x30) | ((h >> 15) & 0x0f);
	case 2: return ((h >> 9) & 0x3c) | ((h >> 8) & 0x03);
	case 3: return ((h >> 2) & 0x20) | ((h >> 1) & 0x18) | (h & 0x07);
	case 5: return ((h >> 15) & 0x30) | ((h >> 14) & 0x0f);
	case 6: return (h >> 7) & 0x3f;
	default: return ((h >> 1) & 0x3c) | (h & 0x03);
	}
}

constexpr bool
key_groups_agree()
{
	for (int g = 0; g < 8; g++)
		for (int n = 1; n <= 28; n++) {
			uint32_t expect = 0;
			for (int k = 0; k < 6; k++)
				if (key_groups[g][k] == n)
					expect = 1u << (5 - k);
			if (key_group(g, 1u << (28 - n)) != expect)
				return false;
		}
	return true;
}
static_assert(key_groups_agree(), "the key-group extraction must match the group table");

struct SkbTable { uint32_t t[8][64]; };

constexpr SkbTable
make_skb()
{
	SkbTable skb{};
	for (int g = 0; g < 8; g++) {
		int base = g < 4 ? 0 : 28;	/* PC-2 numbers D's bits from 29 */
		int first = g < 4 ? 0 : 24;	/* C feeds round-key bits 1-24, D 25-48 */
		for (int v = 0; v < 64; v++) {
			uint32_t half = 0;
			for (int k = 0; k < 6; k++)
				if (v & (1 << (5 - k)))
					half |= 1u << (28 - key_groups[g][k]);
			uint32_t w = 0;
			for (int j = first; j < first + 24; j++) {
				int src = pc2[j] - base;
				if (((half >> (28 - src)) & 1) == 0)
					continue;
				int r = j - first;
				w |= 1u << (8 * (r / 6) + 5 - r % 6);
			}
			skb.t[g][v] = w;
		}
	}
	return skb;
}

constexpr SkbTable des_skb = make_skb();

constexpr uint8_t weak_keys[16][8] = {
	/* weak */
	{ 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01 },
	{ 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe },
	{ 0x1f, 0x1f, 0x1f, 0x1f, 0x0e, 0x0e, 0x0e, 0x0e },
	{ 0xe0, 0xe0, 0xe0, 0xe0, 0xf1, 0xf1, 0xf1, 0xf1 },
	/* semi-weak, in pairs */
	{ 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe },
	{ 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01 },
	{ 0x1f, 0xe0, 0x1f, 0xe0, 0x0e, 0xf1, 0x0e, 0xf1 },
	{ 0xe0, 0x1f, 0xe0, 0x1f, 0xf1, 0x0e, 0xf1, 0x0e },
	{ 0x01, 0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1 },
	{ 0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1, 0x01 },
	{ 0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e, 0xfe },
	{ 0xfe, 0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e },
	{ 0x01, 0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e },
	{ 0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e, 0x01 },
	{ 0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1, 0xfe },
	{ 0xfe, 0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1 },
};

struct ParityTable { uint8_t t[256]; };

constexpr ParityTable
make_odd_parity()
{
	ParityTable p{};
	for (int v = 0; v < 256; v++) {
		int hi = v & 0xfe;
		p.t[v] = (uint8_t)(hi | ((std::popcount((unsigned)hi) & 1) ^ 1));
	}
	return p;
}

constexpr ParityTable odd_parity = make_odd_parity();

constexpr bool
weak_keys_in_odd_parity()
{
	for (const auto &k : weak_keys)
		for (uint8_t b : k)
			if (odd_parity.t[b] != b)
				return false;
	return true;
}
static_assert(weak_keys_in_odd_parity());

inline void
swap_bits(uint32_t &a, uint32_t &b, int n, uint32_t mask)
{
	uint32_t t = ((a >> n) ^ b) & mask;
	b ^= t;
	a ^= t << n;
}

/* The initial permutation as five exchanges of bit groups; each undoes itself. */
inline void
initial_perm(uint32_t &l, uint32_t &r)
{
	swap_bits(l, r, 4, 0x0f0f0f0f);
	swap_bits(l, r, 16, 0x0000ffff);
	swap_bits(r, l, 2, 0x33333333);
	swap_bits(r, l, 8, 0x00ff00ff);
	swap_bits(l, r, 1, 0x55555555);
}

inline void
final_perm(uint32_t &l, uint32_t &r)
{
	swap_bits(l, r, 1, 0x55555555);
	swap_bits(r, l, 8, 0x00ff00ff);
	swap_bits(r, l, 2, 0x33333333);
	swap_bits(l, r, 16, 0x0000ffff);
	swap_bits(l, r, 4, 0x0f0f0f0f);
}

/* The round function: the expansion E read as eight 6-bit windows of R. */
inline uint32_t
feistel(uint32_t r, uint32_t k0, uint32_t k1)
{
	uint32_t t = std::rotr(r, 1);
	return des_SPtrans[0][((t >> 26) ^ k0) & 0x3f] ^
	    des_SPtrans[1][((t >> 22) ^ (k0 >> 8)) & 0x3f] ^
	    des_SPtrans[2][((t >> 18) ^ (k0 >> 16)) & 0x3f] ^
	    des_SPtrans[3][((t >> 14) ^ (k0 >> 24)) & 0x3f] ^
	    des_SPtrans[4][((t >> 10) ^ k1) & 0x3f] ^
	    des_SPtrans[5][((t >> 6) ^ (k1 >> 8)) & 0x3f] ^
	    des_SPtrans[6][((t >> 2) ^ (k1 >> 16)) & 0x3f] ^
	    des_SPtrans[7][((std::rotl(t, 2)) ^ (k1 >> 24)) & 0x3f];
}

/* A block in the byte order of the word routines, as the (L, R) pair and back. */
inline void
words_to_lr(const uint32_t data[2], uint32_t &l, uint32_t &r)
{
	l = bswap32(data[0]);
	r = bswap32(data[1]);
}

inline void
lr_to_words(uint32_t data[2], uint32_t l, uint32_t r)
{
	data[0] = bswap32(l);
	data[1] = bswap32(r);
}

} // namespace

constexpr SpTable sp_generated = make_sptrans();

/* The exported table is spelled out from the generated one, entry by entry. */
#define SP1(i, v)	sp_generated.t[i][v]
#define SP8(i, v)	SP1(i, v), SP1(i, v + 1), SP1(i, v + 2), SP1(i, v + 3), \
			SP1(i, v + 4), SP1(i, v + 5), SP1(i, v + 6), SP1(i, v + 7)
#define SP64(i)		{ SP8(i, 0), SP8(i, 8), SP8(i, 16), SP8(i, 24), \
			  SP8(i, 32), SP8(i, 40), SP8(i, 48), SP8(i, 56) }
const uint32_t des_SPtrans[8][64] = {
	SP64(0), SP64(1), SP64(2), SP64(3), SP64(4), SP64(5), SP64(6), SP64(7),
};
#undef SP64
#undef SP8
#undef SP1

int des_check_key = 0;


void
des_set_key_unchecked(const uint8_t key[8], des_round_keys *ks)
{
	uint64_t k = load_be64(key);
	uint32_t c = 0, d = 0;

	for (int j = 0; j < 28; j++) {
		c = (c << 1) | (uint32_t)((k >> (64 - pc1[j])) & 1);
		d = (d << 1) | (uint32_t)((k >> (64 - pc1[28 + j])) & 1);
	}
	for (int i = 0; i < 16; i++) {
		int n = shifts[i];
		c = ((c << n) | (c >> (28 - n))) & 0x0fffffff;
		d = ((d << n) | (d >> (28 - n))) & 0x0fffffff;
		ks->rk[2 * i] = des_skb.t[0][key_group(0, c)] | des_skb.t[1][key_group(1, c)] |
		    des_skb.t[2][key_group(2, c)] | des_skb.t[3][key_group(3, c)];
		ks->rk[2 * i + 1] = des_skb.t[4][key_group(4, d)] | des_skb.t[5][key_group(5, d)] |
		    des_skb.t[6][key_group(6, d)] | des_skb.t[7][key_group(7, d)];
	}
}

int
des_check_key_parity(const uint8_t key[8])
{
	uint8_t diff = 0;
	for (int i = 0; i < 8; i++)
		diff |= key[i] ^ odd_parity.t[key[i]];
	return diff == 0;
}

void
des_set_odd_parity(uint8_t key[8])
{
	for (int i = 0; i < 8; i++)
		key[i] = odd_parity.t[key[i]];
}

void
des_fixup_key_parity(uint8_t key[8])
{
	des_set_odd_parity(key);
}

int
des_is_weak_key(const uint8_t key[8])
{
	int found = 0;
	for (const auto &w : weak_keys) {
		uint8_t diff = 0;
		for (int i = 0; i < 8; i++)
			diff |= key[i] ^ w[i];
		found |= diff == 0;
	}
	return found;
}

int
des_set_key_checked(const uint8_t key[8], des_round_keys *ks)
{
	if (!des_check_key_parity(key))
		return -1;
	if (des_is_weak_key(key))
		return -2;
	des_set_key_unchecked(key, ks);
	return 0;
}

int
des_set_key(const uint8_t key[8], des_round_keys *ks)
{
	if (des_check_key)
		return des_set_key_checked(key, ks);
	des_set_key_unchecked(key, ks);
	return 0;
}

int
des_key_sched(const uint8_t key[8], des_round_keys *ks)
{
	return des_set_key(key, ks);
}

/*
 * The rounds on (L, R) = data; the result is (R16, L16), the pair the final
 * permutation takes, which is also what a following pass with the next key reads.
 */
void
des_encrypt2(uint32_t data[2], const des_round_keys *ks, int enc)
{
	uint32_t l = data[0], r = data[1];
	const uint32_t *k = ks->rk;

	if (enc) {
		for (int i = 0; i < 32; i += 4) {
			l ^= feistel(r, k[i], k[i + 1]);
			r ^= feistel(l, k[i + 2], k[i + 3]);
		}
	} else {
		for (int i = 30; i >= 0; i -= 4) {
			l ^= feistel(r, k[i], k[i + 1]);
			r ^= feistel(l, k[i - 2], k[i - 1]);
		}
	}
	data[0] = r;
	data[1] = l;
}

void
des_encrypt1(uint32_t data[2], const des_round_keys *ks, int enc)
{
	uint32_t lr[2];
	words_to_lr(data, lr[0], lr[1]);
	initial_perm(lr[0], lr[1]);
	des_encrypt2(lr, ks, enc);
	final_perm(lr[0], lr[1]);
	lr_to_words(data, lr[0], lr[1]);
}

/* Triple DES as three passes of rounds between one IP and one final permutation. */
static void
des_ede(uint32_t data[2], const des_round_keys *a, const des_round_keys *b,
    const des_round_keys *c, int enc)
{
	uint32_t lr[2];
	words_to_lr(data, lr[0], lr[1]);
	initial_perm(lr[0], lr[1]);
	des_encrypt2(lr, a, enc);
	des_encrypt2(lr, b, !enc);
	des_encrypt2(lr, c, enc);
	final_perm(lr[0], lr[1]);
	lr_to_words(data, lr[0], lr[1]);
}

void
des_encrypt3(uint32_t data[2], const des_round_keys *ks1, const des_round_keys *ks2,
    const des_round_keys *ks3)
{
	des_ede(data, ks1, ks2, ks3, 1);
}

void
des_decrypt3(uint32_t data[2], const des_round_keys *ks1, const des_round_keys *ks2,
    const des_round_keys *ks3)
{
	des_ede(data, ks3, ks2, ks1, 0);
}

void
des_ecb_encrypt(const uint8_t in[8], uint8_t out[8], const des_round_keys *ks, int enc)
{
	uint32_t data[2] = { load_le32(in), load_le32(in + 4) };
	des_encrypt1(data, ks, enc);
	store_le32(out, data[0]);
	store_le32(out + 4, data[1]);
}

void
des_ecb3_encrypt(const uint8_t in[8], uint8_t out[8], const des_round_keys *ks1,
    const des_round_keys *ks2, const des_round_keys *ks3, int enc)
{
	uint32_t data[2] = { load_le32(in), load_le32(in + 4) };
	if (enc)
		des_encrypt3(data, ks1, ks2, ks3);
	else
		des_decrypt3(data, ks1, ks2, ks3);
	store_le32(out, data[0]);
	store_le32(out + 4, data[1]);
}

void
des_ncbc_encrypt(const uint8_t *in, uint8_t *out, long length, const des_round_keys *ks,
    uint8_t iv[8], int enc)
{
	cbc64_crypt(in, out, length, iv, enc,
	    [ks](uint8_t b[8], int e) { des_ecb_encrypt(b, b, ks, e); });
}

void
des_ede3_cbc_encrypt(const uint8_t *in, uint8_t *out, long length,
    const des_round_keys *ks1, const des_round_keys *ks2, const des_round_keys *ks3,
    uint8_t iv[8], int enc)
{
	cbc64_crypt(in, out, length, iv, enc, [=](uint8_t b[8], int e) {
		des_ecb3_encrypt(b, b, ks1, ks2, ks3, e);
	});
}

const char *
des_options(void)
{
	static char buf[32];

	if (buf[0] == '\0')
		snprintf(buf, sizeof(buf), "des(%s,%s,%s,%s)", "idx", "cisc", "4", "long");
	return buf;
}

KERNEL_END

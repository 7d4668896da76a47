// One published vector of each cipher and digest on the board, where the 32-bit ABI and
// the board's byte order are in play; the schedule and context sizes the ESP framework
// reserves are checked at compile time on this build.
#include "ktest.h"
#include "../common/crypto_cases.h"
#include "crypto/arc4/arc4.h"
#include "crypto/blowfish/blowfish.h"
#include "crypto/cast128/cast128.h"
#include "crypto/des/des.h"
#include "crypto/rijndael/rijndael.h"
#include "crypto/ripemd160/rmd160.h"
#include "crypto/sha2/sha2.h"

// Each cipher is run against a known vector and then reversed to recover the plaintext, except
// ARC4, which is only encrypted, in two pieces. Block turns a hex case into bytes for the cipher
// tests, while check_digest hashes a case's message through a small adapter for each algorithm.
// Mismatches are reported through KT_CHECK, so one failing algorithm does not stop those after it.
static_assert(sizeof(des_round_keys) == 192);
// Triple DES uses three separate schedules, so its reservation is 3 * 192 = 576 bytes.
static_assert(3 * sizeof(des_round_keys) == 576);
static_assert(sizeof(bf_key_state) == 4168);
static_assert(sizeof(cast128_subkeys) == 132);
static_assert(sizeof(rijndael_dual_keys) == 488);
static_assert(sizeof(arc4_state) == 1032);

namespace {

using namespace vxcases;

struct Block {
	uint8_t key[32], in[16], want[16];
	size_t keylen, len;

	explicit Block(const cipher_case &c)
	{
		keylen = unhex(c.key, key, sizeof(key));
		len = unhex(c.plain, in, sizeof(in));
		unhex(c.cipher, want, sizeof(want));
	}
};

bool same(const uint8_t *a, const uint8_t *b, size_t n)
{
	return memcmp(a, b, n) == 0;
}

void
check_digest(int *failures, const digest_case &c, size_t len,
    void (*run)(const uint8_t *, size_t, uint8_t *))
{
	// 64 bytes fit the longest digest here, SHA-512; len limits the comparison to the bytes the
	// algorithm produces.
	uint8_t want[64], got[64];
	unhex(c.digest, want, sizeof(want));
	run((const uint8_t *)c.message, strlen(c.message), got);
	KT_CHECK(same(got, want, len));
}

/* Key records of a few kilobytes stay off the small kernel stack. */
bf_key_state bf_key;
uint8_t arc4_ctx[1032];

} // namespace

void
crypto_ciphers(int *failures)
{
	uint8_t out[16], back[16];

	Block d(des_case);
	des_round_keys ks;
	des_key_sched(d.key, &ks);
	des_ecb_encrypt(d.in, out, &ks, 1);
	KT_CHECK(same(out, d.want, 8));
	des_ecb_encrypt(out, back, &ks, 0);
	KT_CHECK(same(back, d.in, 8));

	Block t(des3_case);
	des_round_keys k1, k2, k3;
	// The 24-byte key is three 8-byte DES keys laid end to end, at offsets 0, 8 and 16.
	des_key_sched(t.key, &k1);
	des_key_sched(t.key + 8, &k2);
	des_key_sched(t.key + 16, &k3);
	des_ecb3_encrypt(t.in, out, &k1, &k2, &k3, 1);
	KT_CHECK(same(out, t.want, 8));
	// Input and output are the same buffer, so this also checks that decrypting in place works.
	des_ecb3_encrypt(out, out, &k1, &k2, &k3, 0);
	KT_CHECK(same(out, t.in, 8));

	Block b(blowfish_case);
	BF_set_key(&bf_key, (int)b.keylen, b.key);
	BF_ecb_encrypt(b.in, out, &bf_key, 1);
	KT_CHECK(same(out, b.want, 8));
	BF_ecb_encrypt(out, out, &bf_key, 0);
	KT_CHECK(same(out, b.in, 8));

	Block c(cast128_case);
	cast128_subkeys sk;
	cast128_setkey(&sk, c.key, (int)c.keylen);
	cast128_encrypt(&sk, c.in, out);
	KT_CHECK(same(out, c.want, 8));
	cast128_decrypt(&sk, out, out);
	KT_CHECK(same(out, c.in, 8));

	Block a(aes128_case);
	static rijndael_dual_keys ctx;
	rijndael_set_key(&ctx, a.key, 128);
	// AES with a 128-bit key has 10 rounds.
	KT_CHECK_EQ(ctx.Nr, 10);
	rijndael_encrypt(&ctx, a.in, out);
	KT_CHECK(same(out, a.want, 16));
	rijndael_decrypt(&ctx, out, out);
	KT_CHECK(same(out, a.in, 16));

	Block r(arc4_case);
	KT_CHECK_EQ(arc4_ctxlen(), 1032u);
	arc4_setkey(arc4_ctx, r.key, (u_int)r.keylen);
	arc4_encrypt(arc4_ctx, out, r.in, 7);
	// The context carries the keystream position between calls: this one must continue at byte 7,
	// or the last 9 bytes will not match.
	arc4_encrypt(arc4_ctx, out + 7, r.in + 7, 9);
	KT_CHECK(same(out, r.want, 16));
}

void
crypto_digests(int *failures)
{
	check_digest(failures, rmd160_case, 20, [](const uint8_t *m, size_t n, uint8_t *d) {
		rmd160_state c;
		RMD160Init(&c);
		RMD160Update(&c, m, (uint32_t)n);
		RMD160Final(d, &c);
	});
	check_digest(failures, sha256_case, 32, [](const uint8_t *m, size_t n, uint8_t *d) {
		SHA256_CTX c;
		SHA256_Init(&c);
		// Splitting the message after one byte makes the context hold a partial block between
		// updates. The message must not be empty, since n - 1 would wrap.
		SHA256_Update(&c, m, 1);
		SHA256_Update(&c, m + 1, n - 1);
		SHA256_Final(d, &c);
	});
	check_digest(failures, sha384_case, 48, [](const uint8_t *m, size_t n, uint8_t *d) {
		SHA384_CTX c;
		SHA384_Init(&c);
		SHA384_Update(&c, m, n);
		SHA384_Final(d, &c);
	});
	check_digest(failures, sha512_case, 64, [](const uint8_t *m, size_t n, uint8_t *d) {
		SHA512_CTX c;
		SHA512_Init(&c);
		SHA512_Update(&c, m, n);
		SHA512_Final(d, &c);
	});
}

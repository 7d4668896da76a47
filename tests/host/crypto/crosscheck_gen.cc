// crosscheck_gen ALG SEED: seeded random keys and messages through this library, one
// case a line in hexadecimal, for crosscheck.py to recompute with an independent
// implementation. Block ciphers print key, plaintext, our encryption, a random
// ciphertext and our decryption of it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto_test_util.h"
#include "crypto/arc4/arc4.h"
#include "crypto/blowfish/blowfish.h"
#include "crypto/cast128/cast128.h"
#include "crypto/des/des.h"
#include "crypto/rijndael/rijndael.h"
#include "crypto/ripemd160/rmd160.h"
#include "crypto/sha2/sha2.h"

using namespace vx;
using vxtest::hex;

namespace {

// Takes an algorithm name and a seed, and prints random cases computed by the library. Ciphers go
// through main's loop, which keys a state and hands it to block_line or cbc_line as lambdas, or
// prints the stream cipher case itself; digests bypass the loop and go to digest_lines. Everything
// draws from one generator that main seeds first, so adding or reordering a draw changes all later
// cases for the same seed. Wrong usage and an unknown cipher name exit with 2.
constexpr int cases = 200;
std::mt19937 rng;

std::vector<uint8_t> random_bytes(size_t n)
{
	std::vector<uint8_t> b(n);
	for (auto &x : b)
		x = (uint8_t)rng();
	return b;
}

// Both ends are included, so between(0, 0) is 0. lo must not exceed hi, because the unsigned
// difference would wrap.
size_t between(size_t lo, size_t hi) { return lo + rng() % (hi - lo + 1); }

// One line for a block cipher given its one-block encryption and decryption.
template <class Enc, class Dec>
void block_line(const char *alg, const std::vector<uint8_t> &key, size_t block, Enc enc, Dec dec)
{
	size_t blocks = between(1, 4);
	std::vector<uint8_t> p = random_bytes(block * blocks), c(p.size());
	// Decryption gets its own random input instead of the ciphertext just made, so an error that
	// encryption and decryption share cannot cancel out.
	std::vector<uint8_t> r = random_bytes(block * blocks), d(r.size());
	for (size_t off = 0; off < p.size(); off += block) {
		enc(&p[off], &c[off]);
		dec(&r[off], &d[off]);
	}
	std::printf("%s %s %s %s %s %s\n", alg, hex(key).c_str(), hex(p).c_str(), hex(c).c_str(),
	    hex(r).c_str(), hex(d).c_str());
}

// One line for a 64-bit CBC entry point: key, iv, length, plaintext, ciphertext.
template <class Cbc>
void cbc_line(const char *alg, const std::vector<uint8_t> &key, Cbc cbc)
{
	size_t len = between(1, 80);
	// The routine changes the vector it is given, so it works on a copy and the original is kept
	// for printing and for the decryption.
	std::vector<uint8_t> iv = random_bytes(8), iv2 = iv;
	// Ciphertext is rounded up to whole blocks: 13 bytes of text need (13 + 7) / 8 * 8 = 16.
	std::vector<uint8_t> p = random_bytes(len), c((len + 7) / 8 * 8), back(len);
	cbc(p.data(), c.data(), (long)len, iv2.data(), 1);
	std::string ivend = hex(iv2);
	iv2 = iv;
	cbc(c.data(), back.data(), (long)len, iv2.data(), 0);
	// The last field is 1 only if decryption restored the text and left the same final vector as
	// encryption did.
	std::printf("%s %s %s %s %s %s %d\n", alg, hex(key).c_str(), hex(iv).c_str(),
	    hex(p).c_str(), hex(c).c_str(), ivend.c_str(), back == p && hex(iv2) == ivend);
}

std::vector<size_t> message_lengths()
{
	// The fixed lengths sit on either side of the padding limits. With 64-byte blocks, 55 bytes
	// plus the marker and an 8-byte length just fill a block and 56 spill over; with 128-byte
	// blocks and a 16-byte length the same happens at 111 and 112.
	std::vector<size_t> n = { 0, 1, 55, 56, 63, 64, 111, 112, 127, 128, 129 };
	while (n.size() < (size_t)cases)
		n.push_back(between(0, 1200));
	return n;
}

template <class Ctx, class Init, class Update, class Final>
void digest_lines(const char *alg, size_t len, Init init, Update update, Final final)
{
	for (size_t n : message_lengths()) {
		std::vector<uint8_t> m = random_bytes(n);
		Ctx ctx;
		init(&ctx);
		for (size_t off = 0; off < n;) {
			// A piece may be empty, which also tries updates of length 0. An empty message gets no
			// update at all.
			size_t piece = between(0, n - off);
			update(&ctx, m.data() + off, piece);
			off += piece;
		}
		std::vector<uint8_t> d(len);
		final(d.data(), &ctx);
		// The dash keeps the message field from vanishing when a line is split at spaces.
		std::printf("%s %s %s\n", alg, n ? hex(m).c_str() : "-", hex(d).c_str());
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: crosscheck_gen ALG SEED\n");
		return 2;
	}
	std::string alg = argv[1];
	// Mixing in the name gives each algorithm its own cases for one seed. The hash depends on the
	// standard library, so a seed repeats its cases only with the same one.
	rng.seed((uint32_t)std::stoul(argv[2]) ^ (uint32_t)std::hash<std::string>{}(alg));

	// Digest names fail this condition at once, so their lines come only from the chain after the
	// loop.
	for (int i = 0; i < cases && alg != "rmd160" && alg.compare(0, 3, "sha") != 0; i++) {
		if (alg == "des") {
			auto key = random_bytes(8);
			des_round_keys ks;
			// Random bytes seldom have the odd parity of a proper DES key, so they go in through
			// the unchecked call.
			des_set_key_unchecked(key.data(), &ks);
			block_line("des", key, 8, [&](const uint8_t *in, uint8_t *out) {
				des_ecb_encrypt(in, out, &ks, 1);
			}, [&](const uint8_t *in, uint8_t *out) { des_ecb_encrypt(in, out, &ks, 0); });
		} else if (alg == "des3") {
			auto key = random_bytes(24);
			if (i % 2)	/* keying option 2 */
				std::memcpy(&key[16], &key[0], 8);
			des_round_keys k1, k2, k3;
			des_set_key_unchecked(&key[0], &k1);
			des_set_key_unchecked(&key[8], &k2);
			des_set_key_unchecked(&key[16], &k3);
			block_line("des3", key, 8, [&](const uint8_t *in, uint8_t *out) {
				des_ecb3_encrypt(in, out, &k1, &k2, &k3, 1);
			}, [&](const uint8_t *in, uint8_t *out) {
				des_ecb3_encrypt(in, out, &k1, &k2, &k3, 0);
			});
		} else if (alg == "descbc") {
			// Odd cases use one key and even ones three. The line carries its own name, descbc or
			// des3cbc, because the reader has to tell them apart.
			if (i % 2) {
				auto key = random_bytes(8);
				des_round_keys ks;
				des_set_key_unchecked(key.data(), &ks);
				cbc_line("descbc", key, [&](const uint8_t *in, uint8_t *out, long n,
				    uint8_t *iv, int enc) { des_ncbc_encrypt(in, out, n, &ks, iv, enc); });
			} else {
				auto key = random_bytes(24);
				des_round_keys k1, k2, k3;
				des_set_key_unchecked(&key[0], &k1);
				des_set_key_unchecked(&key[8], &k2);
				des_set_key_unchecked(&key[16], &k3);
				cbc_line("des3cbc", key, [&](const uint8_t *in, uint8_t *out, long n,
				    uint8_t *iv, int enc) {
					des_ede3_cbc_encrypt(in, out, n, &k1, &k2, &k3, iv, enc);
				});
			}
		} else if (alg == "bf" || alg == "bfcbc") {
			auto key = random_bytes(between(4, 56));
			// One state serves all cases and is keyed afresh in each. Being static, it needs no
			// capture by the lambdas and no room on the stack.
			static bf_key_state ks;
			BF_set_key(&ks, (int)key.size(), key.data());
			if (alg == "bf")
				block_line("bf", key, 8, [&](const uint8_t *in, uint8_t *out) {
					BF_ecb_encrypt(in, out, &ks, 1);
				}, [&](const uint8_t *in, uint8_t *out) { BF_ecb_encrypt(in, out, &ks, 0); });
			else
				cbc_line("bfcbc", key, [&](const uint8_t *in, uint8_t *out, long n,
				    uint8_t *iv, int enc) { BF_cbc_encrypt(in, out, n, &ks, iv, enc); });
		} else if (alg == "cast") {
			// The range spans the change from 12 to 16 rounds, which comes above 10 bytes.
			auto key = random_bytes(between(5, 16));
			cast128_subkeys sk;
			cast128_setkey(&sk, key.data(), (int)key.size());
			block_line("cast", key, 8, [&](const uint8_t *in, uint8_t *out) {
				cast128_encrypt(&sk, in, out);
			}, [&](const uint8_t *in, uint8_t *out) { cast128_decrypt(&sk, in, out); });
		} else if (alg == "aes") {
			// Cycles through 16, 24 and 32 bytes; rijndael_set_key takes the length in bits, hence
			// the multiplication by 8.
			auto key = random_bytes(16 + 8 * (i % 3));
			rijndael_dual_keys ctx;
			rijndael_set_key(&ctx, key.data(), (int)key.size() * 8);
			block_line("aes", key, 16, [&](const uint8_t *in, uint8_t *out) {
				rijndael_encrypt(&ctx, in, out);
			}, [&](const uint8_t *in, uint8_t *out) { rijndael_decrypt(&ctx, in, out); });
		} else if (alg == "rc4") {
			auto key = random_bytes(between(5, 32));
			auto p = random_bytes(between(1, 600));
			std::vector<uint8_t> c(p.size());
			arc4_state st;
			arc4_setkey(&st, key.data(), (u_int)key.size());
			// The message goes through in random pieces, possibly empty, so the state must carry
			// the keystream from one call to the next.
			for (size_t off = 0; off < p.size();) {
				size_t piece = between(0, p.size() - off);
				arc4_encrypt(&st, &c[off], &p[off], (int)piece);
				off += piece;
			}
			std::printf("rc4 %s %s %s\n", hex(key).c_str(), hex(p).c_str(), hex(c).c_str());
		} else {
			std::fprintf(stderr, "crosscheck_gen: unknown algorithm %s\n", alg.c_str());
			return 2;
		}
	}
	if (alg == "rmd160")
		digest_lines<rmd160_state>("rmd160", 20, RMD160Init,
		    [](rmd160_state *c, const uint8_t *p, size_t n) { RMD160Update(c, p, (uint32_t)n); },
		    RMD160Final);
	else if (alg == "sha256")
		digest_lines<SHA256_CTX>("sha256", 32, SHA256_Init, SHA256_Update, SHA256_Final);
	else if (alg == "sha384")
		digest_lines<SHA384_CTX>("sha384", 48, SHA384_Init, SHA384_Update, SHA384_Final);
	else if (alg == "sha512")
		digest_lines<SHA512_CTX>("sha512", 64, SHA512_Init, SHA512_Update, SHA512_Final);
	return 0;
}

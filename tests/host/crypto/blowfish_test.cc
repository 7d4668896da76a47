// Blowfish against the reference vectors (variable key and plaintext, key lengths 1 to
// 24, the CBC example), the key-length rules and the CBC edge cases.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_test_util.h"
#include "crypto/blowfish/blowfish.h"

using namespace vx;
using vxtest::bytes;
using vxtest::hex;

namespace {

// Checks single-block, word and CBC encryption against fixed hexadecimal vectors, and the
// key-length rules by comparing whole key states. Each test gets its own heap-allocated state from
// keyed(), where a negative len means the whole vector and any other value its first len bytes.
// The CBC tests share one key and start vector, and reload the start vector before each call
// because the routine overwrites it with the last ciphertext block.
std::unique_ptr<bf_key_state> keyed(const std::vector<uint8_t> &key, int len = -1)
{
	auto k = std::make_unique<bf_key_state>();
	BF_set_key(k.get(), len < 0 ? (int)key.size() : len, key.data());
	return k;
}

struct Vector { const char *key, *plain, *cipher; };

const Vector ecb_vectors[] = {
	{ "0000000000000000", "0000000000000000", "4ef997456198dd78" },
	{ "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a" },
	{ "3000000000000000", "1000000000000001", "7d856f9a613063f2" },
	{ "1111111111111111", "1111111111111111", "2466dd878b963c9d" },
	{ "0123456789abcdef", "1111111111111111", "61f9c3802281b096" },
	{ "1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7" },
	{ "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d" },
	{ "7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b" },
	{ "0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0" },
};

TEST(Blowfish, ReferenceVectorsBothWaysAndInPlace)
{
	for (const auto &v : ecb_vectors) {
		SCOPED_TRACE(v.key);
		auto k = keyed(bytes(v.key));
		std::vector<uint8_t> p = bytes(v.plain), c(8);
		BF_ecb_encrypt(p.data(), c.data(), k.get(), 1);
		EXPECT_EQ(hex(c), v.cipher);
		// Input and output are the same buffer, so the block must be read in full before any of it
		// is written.
		BF_ecb_encrypt(c.data(), c.data(), k.get(), 0);
		EXPECT_EQ(c, p);
	}
}

// The variable-key-length set: the first n bytes of one key, n = 1 to 24.
TEST(Blowfish, KeyLengthsOneToTwentyFour)
{
	static const char *const expect[24] = {
		"f9ad597c49db005e", "e91d21c1d961a6d6", "e9c2b70a1bc65cf3", "be1e639408640f05",
		"b39e44481bdb1e6e", "9457aa83b1928c0d", "8bb77032f960629d", "e87a244e2cc85e82",
		"15750e7a4f4ec577", "122ba70b3ab64ae0", "3a833c9affc537f6", "9409da87a90f6bf2",
		"884f80625060b8b4", "1f85031c19e11968", "79d9373a714ca34f", "93142887ee3be15c",
		"03429e838ce2d14b", "a4299e27469ff67b", "afd5aed1c1bc96a8", "10851c0e3858da9f",
		"e6f51ed79b9db21f", "64a6e14afd36b46f", "80c7d7d45a5479ad", "05044b62fa52d080",
	};
	std::vector<uint8_t> key = bytes("f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677");
	std::vector<uint8_t> p = bytes("fedcba9876543210");
	for (int n = 1; n <= 24; n++) {
		SCOPED_TRACE(n);
		// Only the first n bytes of the 24 are used, and the answer for n bytes is at index n - 1.
		auto k = keyed(key, n);
		std::vector<uint8_t> c(8);
		BF_ecb_encrypt(p.data(), c.data(), k.get(), 1);
		EXPECT_EQ(hex(c), expect[n - 1]);
	}
}

TEST(Blowfish, WordRoutinesUseBigEndianWords)
{
	auto k = keyed(bytes("fedcba9876543210"));
	// The same key and block as the seventh ECB vector: bytes 01 23 45 67 are the word 0x01234567,
	// and its ciphertext 0aceab0fc6a0a28d splits into the two words below.
	uint32_t w[2] = { 0x01234567, 0x89abcdef };
	BF_encrypt(w, k.get());
	EXPECT_EQ(w[0], 0x0aceab0fu);
	EXPECT_EQ(w[1], 0xc6a0a28du);
	BF_decrypt(w, k.get());
	EXPECT_EQ(w[0], 0x01234567u);
	EXPECT_EQ(w[1], 0x89abcdefu);
}

TEST(Blowfish, KeyLengthRules)
{
	std::vector<uint8_t> key(80);
	for (int i = 0; i < 80; i++)
		key[i] = (uint8_t)(i * 37 + 11);
	// Bytes past the 72nd take no part.
	EXPECT_EQ(std::memcmp(keyed(key, 80).get(), keyed(key, 72).get(), sizeof(bf_key_state)), 0);
	// The 72nd byte still counts. With 71 bytes the key wraps there and takes key[0], which is 11,
	// in place of key[71], which is 78.
	EXPECT_NE(std::memcmp(keyed(key, 72).get(), keyed(key, 71).get(), sizeof(bf_key_state)), 0);

	// The key is read cyclically: 5 bytes act as those bytes repeated.
	std::vector<uint8_t> five(key.begin(), key.begin() + 5), ten, twenty;
	// The repeated keys are whole multiples of 5 bytes, so reading them cyclically gives the same
	// byte stream as the short key.
	for (int i = 0; i < 10; i++)
		ten.push_back(five[i % 5]);
	for (int i = 0; i < 20; i++)
		twenty.push_back(five[i % 5]);
	auto k5 = keyed(five);
	EXPECT_EQ(std::memcmp(k5.get(), keyed(ten).get(), sizeof(bf_key_state)), 0);
	EXPECT_EQ(std::memcmp(k5.get(), keyed(twenty).get(), sizeof(bf_key_state)), 0);
}

const char cbc_key[] = "0123456789abcdeff0e1d2c3b4a59687";
const char cbc_iv[] = "fedcba9876543210";

// The reference CBC example: 29 bytes (the text and its terminating zero), zero padded.
TEST(BlowfishCbc, ReferenceExampleAndInPlace)
{
	auto k = keyed(bytes(cbc_key));
	std::vector<uint8_t> plain = vxtest::text("7654321 Now is the time for ");
	plain.push_back(0);
	const std::string want =
	    "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc";

	for (int in_place = 0; in_place < 2; in_place++) {
		std::vector<uint8_t> buf = plain, out(32);
		// Encryption writes whole blocks: a length of 29 gives 32 bytes, so the in-place buffer
		// needs the 3 extra bytes.
		buf.resize(32);
		std::vector<uint8_t> iv = bytes(cbc_iv);
		uint8_t *dst = in_place ? buf.data() : out.data();
		BF_cbc_encrypt(buf.data(), dst, 29, k.get(), iv.data(), 1);
		EXPECT_EQ(hex(dst, 32), want);
		// Character 48 of the hexadecimal text is byte 24, the start of the last block, which is
		// what the start vector must hold afterwards.
		EXPECT_EQ(hex(iv), want.substr(48));

		std::vector<uint8_t> c(dst, dst + 32), back(32, 0xee);
		iv = bytes(cbc_iv);
		uint8_t *pd = in_place ? c.data() : back.data();
		// Decryption reads all 32 ciphertext bytes but delivers only 29 bytes of text.
		BF_cbc_encrypt(c.data(), pd, 29, k.get(), iv.data(), 0);
		EXPECT_EQ(std::vector<uint8_t>(pd, pd + 29), plain);
		// In place, the ciphertext has been overwritten by now, so the routine must have kept its
		// last block before writing the text.
		EXPECT_EQ(hex(iv), want.substr(48));
		// Byte 29 of a separate buffer keeps its fill. In place that byte holds ciphertext, so
		// there is no fill to look for.
		if (!in_place) {
			EXPECT_EQ(back[29], 0xee);
		}
	}
}

TEST(BlowfishCbc, TwelveBytesAndEmptyBuffer)
{
	auto k = keyed(bytes(cbc_key));
	std::vector<uint8_t> plain = vxtest::text("7654321 Now "), out(20, 0xee);
	std::vector<uint8_t> iv = bytes(cbc_iv);
	BF_cbc_encrypt(plain.data(), out.data(), 12, k.get(), iv.data(), 1);
	// The first 8 bytes of text, the key and the start vector are those of the reference example,
	// so the first block is the same.
	EXPECT_EQ(hex(out.data(), 8), "6b77b4d63006dee6");
	// 12 bytes round up to 16 of ciphertext, and the byte after them must stay untouched.
	EXPECT_EQ(out[16], 0xee);
	EXPECT_EQ(hex(iv), hex(out.data() + 8, 8));
	std::vector<uint8_t> back(16, 0xee);
	iv = bytes(cbc_iv);
	BF_cbc_encrypt(out.data(), back.data(), 12, k.get(), iv.data(), 0);
	EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 12), plain);
	EXPECT_EQ(back[12], 0xee);

	iv = bytes(cbc_iv);
	// A length of 0 has no last block, so the start vector must come back unchanged.
	BF_cbc_encrypt(plain.data(), back.data(), 0, k.get(), iv.data(), 1);
	EXPECT_EQ(hex(iv), cbc_iv);
}

} // namespace

// AES: FIPS 197 examples through the core and the two-schedule context, the CBC
// vectors of SP 800-38A and RFC 3602 chained block by block as ESP does, and a few rows
// of the block-and-mode interface.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_test_util.h"
#include "crypto/rijndael/rijndael.h"

using namespace vx;
using vxtest::bytes;
using vxtest::hex;

namespace {

// Drives AES at three levels: the raw key setup and block functions, a context holding both
// schedules, and the key and cipher records with their modes and padding. The same vectors serve
// several levels, so a fault in the core shows up in more than one test. ModeFixture prepares an
// encryption and a decryption key record, and each mode test then initialises the cipher record
// before using it. The block calls count lengths in bits and the padding calls in bytes, and
// errors come back as negative numbers.
struct Vector { const char *key, *plain, *cipher; int rounds; };

const Vector fips197[] = {
	{ "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
	  "3925841d02dc09fbdc118597196a0b32", 10 },
	{ "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
	  "69c4e0d86a7b0430d8cdb78070b4c55a", 10 },
	{ "000102030405060708090a0b0c0d0e0f1011121314151617",
	  "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191", 12 },
	{ "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
	  "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 14 },
};

TEST(Aes, Fips197ThroughTheCore)
{
	for (const auto &v : fips197) {
		SCOPED_TRACE(v.key);
		std::vector<uint8_t> key = bytes(v.key), p = bytes(v.plain), c(16);
		uint32_t ek[RIJNDAEL_SCHED_WORDS], dk[RIJNDAEL_SCHED_WORDS];
		// Key sizes of 16, 24 and 32 bytes become 128, 192 and 256 bits, for which the setup
		// returns 10, 12 and 14 rounds.
		int bits = (int)key.size() * 8;
		EXPECT_EQ(rijndaelKeySetupEnc(ek, key.data(), bits), v.rounds);
		EXPECT_EQ(rijndaelKeySetupDec(dk, key.data(), bits), v.rounds);
		rijndaelEncrypt(ek, v.rounds, p.data(), c.data());
		EXPECT_EQ(hex(c), v.cipher);
		// Decryption needs its own schedule, dk, and is run in place here.
		rijndaelDecrypt(dk, v.rounds, c.data(), c.data());
		EXPECT_EQ(c, p);
		// Key word 0 is the first four key bytes, big-endian.
		EXPECT_EQ(ek[0], (uint32_t)key[0] << 24 | key[1] << 16 | key[2] << 8 | key[3]);
	}
}

TEST(Aes, Fips197ThroughTheContext)
{
	// Fixes the size of the context at build time, so a change to its layout stops the
	// compilation.
	static_assert(sizeof(rijndael_dual_keys) == 488);
	for (const auto &v : fips197) {
		SCOPED_TRACE(v.key);
		std::vector<uint8_t> key = bytes(v.key), p = bytes(v.plain), b = p;
		rijndael_dual_keys ctx;
		// One call prepares both directions, so the same context encrypts and then decrypts below.
		rijndael_set_key(&ctx, key.data(), (int)key.size() * 8);
		EXPECT_EQ(ctx.Nr, v.rounds);
		rijndael_encrypt(&ctx, b.data(), b.data());
		EXPECT_EQ(hex(b), v.cipher);
		rijndael_decrypt(&ctx, b.data(), b.data());
		EXPECT_EQ(b, p);
	}
}

TEST(Aes, UnsupportedKeyLengthGivesNoRounds)
{
	uint32_t rk[RIJNDAEL_SCHED_WORDS];
	uint8_t key[32] = {};
	// None of these is 128, 192 or 256. The key array has only 32 bytes, so 512 bits must be
	// refused before the key is read.
	for (int bits : { 0, 64, 160, 200, 512 }) {
		EXPECT_EQ(rijndaelKeySetupEnc(rk, key, bits), 0) << bits;
		EXPECT_EQ(rijndaelKeySetupDec(rk, key, bits), 0) << bits;
	}
}

struct CbcVector { const char *key, *iv, *plain, *cipher; };

// Four blocks, 64 bytes, shared by the CBC table and the mode tests.
const char sp800_plain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// Row 0 uses the same key and IV as ModeFixture, and a mode test reads its ciphertext by index, so
// it has to stay first.
const CbcVector cbc_vectors[] = {
	// SP 800-38A F.2.1 and F.2.5.
	{ "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f", sp800_plain,
	  "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
	  "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7" },
	{ "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
	  "000102030405060708090a0b0c0d0e0f", sp800_plain,
	  "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
	  "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b" },
	// RFC 3602 cases 1 and 2.
	{ "06a9214036b8a15b512e03d534120006", "3dafba429d9eb430b422da802c9fac41",
	  "53696e676c6520626c6f636b206d7367", "e353779c1079aeb82708942dbe77181a" },
	{ "c286696d887c9aa0611bbb3e2025a45a", "562e17996d093d28ddb3ba695a2e6f58",
	  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
	  "d296cd94c2cccf8a3a863028b5e1dc0a7586602d253cfff91b8266bea6d61ab1" },
};

// The chaining ESP does over the one-block calls, in place as it runs over packets.
TEST(AesCbc, VectorsChainedOverTheContextInPlace)
{
	for (const auto &v : cbc_vectors) {
		SCOPED_TRACE(v.key);
		std::vector<uint8_t> key = bytes(v.key), buf = bytes(v.plain), chain = bytes(v.iv);
		rijndael_dual_keys ctx;
		rijndael_set_key(&ctx, key.data(), (int)key.size() * 8);
		for (size_t off = 0; off < buf.size(); off += 16) {
			// CBC mixes the previous ciphertext block into the plaintext before encrypting; the
			// first block uses the IV instead.
			for (int i = 0; i < 16; i++)
				buf[off + i] ^= chain[i];
			rijndael_encrypt(&ctx, &buf[off], &buf[off]);
			std::memcpy(chain.data(), &buf[off], 16);
		}
		EXPECT_EQ(hex(buf), v.cipher);

		chain = bytes(v.iv);
		for (size_t off = 0; off < buf.size(); off += 16) {
			uint8_t c[16];
			// The ciphertext must be saved before the in-place decryption overwrites it, because
			// it is the chain value for the next block.
			std::memcpy(c, &buf[off], 16);
			rijndael_decrypt(&ctx, &buf[off], &buf[off]);
			for (int i = 0; i < 16; i++)
				buf[off + i] ^= chain[i];
			std::memcpy(chain.data(), c, 16);
		}
		EXPECT_EQ(hex(buf), v.plain);
	}
}

// Holds one 128-bit key as two records, since a record serves one direction. The test framework
// builds a new fixture for each test, so no cipher state carries over, and a failed assertion in
// SetUp keeps the test body from running.
struct ModeFixture : testing::Test {
	rijndael_key_record enc{}, dec{};
	rijndael_cipher_record cipher{};
	std::vector<uint8_t> key = bytes("2b7e151628aed2a6abf7158809cf4f3c");
	std::vector<uint8_t> iv = bytes("000102030405060708090a0b0c0d0e0f");

	void SetUp() override
	{
		ASSERT_EQ(rijndael_makeKey(&enc, RIJNDAEL_DIR_ENCRYPT, 128, key.data()), 1);
		ASSERT_EQ(rijndael_makeKey(&dec, RIJNDAEL_DIR_DECRYPT, 128, key.data()), 1);
	}
};

TEST_F(ModeFixture, CbcBlockCallsAndTheirIv)
{
	std::vector<uint8_t> p = bytes(sp800_plain), c(64), back(64);
	ASSERT_EQ(rijndael_cipherInit(&cipher, RIJNDAEL_MODE_CBC, iv.data()), 1);
	// Both the length and the result are in bits: 512 bits are the 64 bytes of p.
	EXPECT_EQ(rijndael_blockEncrypt(&cipher, &enc, p.data(), 512, c.data()), 512);
	EXPECT_EQ(hex(c), cbc_vectors[0].cipher);
	EXPECT_EQ(hex(cipher.IV, 16), hex(iv));	// encryption leaves the IV alone

	EXPECT_EQ(rijndael_blockDecrypt(&cipher, &dec, c.data(), 512, c.data()), 512);
	EXPECT_EQ(c, p);
	// Unlike encryption, decryption moves the IV on to the last ciphertext block, here bytes 48 to
	// 63, or hex digits 96 to 127. Starting a new message with this record therefore needs another
	// cipherInit.
	EXPECT_EQ(hex(cipher.IV, 16), std::string(cbc_vectors[0].cipher).substr(96));

	// Whole blocks only; the wrong direction is refused.
	EXPECT_EQ(rijndael_blockEncrypt(&cipher, &enc, p.data(), 200, c.data()), 128);
	EXPECT_EQ(rijndael_blockEncrypt(&cipher, &dec, p.data(), 128, c.data()), -5);
	EXPECT_EQ(rijndael_blockDecrypt(&cipher, &enc, p.data(), 128, c.data()), -5);
	// A null input gives 0, meaning nothing processed, while a null cipher record is an error.
	EXPECT_EQ(rijndael_blockEncrypt(&cipher, &enc, nullptr, 128, c.data()), 0);
	EXPECT_EQ(rijndael_blockEncrypt(nullptr, &enc, p.data(), 128, c.data()), -5);
}

// SP 800-38A F.3.1: the first 16 bits of CFB1 are 0110100010110011.
TEST_F(ModeFixture, Cfb1FirstBitsAndRoundTrip)
{
	std::vector<uint8_t> p = bytes(sp800_plain), c(16), back(16);
	ASSERT_EQ(rijndael_cipherInit(&cipher, RIJNDAEL_MODE_CFB1, iv.data()), 1);
	EXPECT_EQ(rijndael_blockEncrypt(&cipher, &enc, p.data(), 128, c.data()), 128);
	// 0110 1000 1011 0011 is 68 b3, so the first bit processed is the top bit of the first byte.
	EXPECT_EQ(hex(c.data(), 2), "68b3");
	// CFB1 decrypts with the encryption schedule, whatever the key record's direction.
	ASSERT_EQ(rijndael_cipherInit(&cipher, RIJNDAEL_MODE_CFB1, iv.data()), 1);
	EXPECT_EQ(rijndael_blockDecrypt(&cipher, &enc, c.data(), 128, back.data()), 128);
	EXPECT_EQ(hex(back), hex(p.data(), 16));
}

TEST_F(ModeFixture, PaddedEcbAndCbc)
{
	std::vector<uint8_t> p = bytes(sp800_plain);
	p.resize(32);
	for (uint8_t mode : { RIJNDAEL_MODE_ECB, RIJNDAEL_MODE_CBC }) {
		SCOPED_TRACE((int)mode);
		std::vector<uint8_t> c(48), back(48);
		ASSERT_EQ(rijndael_cipherInit(&cipher, mode, iv.data()), 1);
		// Lengths here are in bytes. The 32 bytes already fill two blocks, so a whole block of
		// padding is added and the result is 48.
		EXPECT_EQ(rijndael_padEncrypt(&cipher, &enc, p.data(), 32, c.data()), 48);
		// The last block is sixteen 0x10 bytes, after the chaining XOR in CBC.
		uint8_t last[16];
		// Decrypting the last block with the core function shows the padding before any mode
		// handling. In CBC it is still XORed with the ciphertext block before it, c[16] to c[31],
		// which the loop undoes.
		rijndaelDecrypt(dec.rk, dec.Nr, &c[32], last);
		for (int i = 0; i < 16; i++)
			EXPECT_EQ(last[i] ^ (mode == RIJNDAEL_MODE_CBC ? c[16 + i] : 0), 0x10);
		// The cipher record is reused without another cipherInit, which works in CBC only because
		// padEncrypt left the IV unchanged.
		EXPECT_EQ(rijndael_padDecrypt(&cipher, &dec, c.data(), 48, back.data()), 32);
		EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 32), p);
	}
}

TEST_F(ModeFixture, BadPaddingIsRefused)
{
	// ECB has no chaining, so the chosen plaintext bytes reach the padding check as they are.
	ASSERT_EQ(rijndael_cipherInit(&cipher, RIJNDAEL_MODE_ECB, nullptr), 1);
	// Encrypts one block that is zero except for its last two bytes and returns what padDecrypt
	// makes of it.
	auto with_last_bytes = [&](uint8_t before, uint8_t last) {
		uint8_t plain[16] = {}, c[16], out[16];
		plain[14] = before;
		plain[15] = last;
		rijndaelEncrypt(enc.rk, enc.Nr, plain, c);
		return rijndael_padDecrypt(&cipher, &dec, c, 16, out);
	};
	// The last byte n must be 1 to 16 and the last n bytes must all equal n. So 0 and 17 are out
	// of range, and 7, 3 fails because three equal bytes are needed. With 3, 1 only one byte is
	// padding, which leaves 15.
	EXPECT_EQ(with_last_bytes(0, 0), -8);
	EXPECT_EQ(with_last_bytes(0, 17), -8);
	EXPECT_EQ(with_last_bytes(7, 3), -8);
	EXPECT_EQ(with_last_bytes(3, 1), 15);
	uint8_t c[20] = {}, out[20];
	// 20 is not a multiple of the block size.
	EXPECT_EQ(rijndael_padDecrypt(&cipher, &dec, c, 20, out), -8);
}

TEST(AesMode, MakeKeyAndCipherInitResults)
{
	rijndael_key_record k{};
	uint8_t key[32] = {};
	EXPECT_EQ(rijndael_makeKey(nullptr, 0, 128, key), -3);
	EXPECT_EQ(rijndael_makeKey(&k, 2, 128, key), -1);
	// A refused direction is not stored.
	EXPECT_EQ(k.direction, 0);
	EXPECT_EQ(rijndael_makeKey(&k, 1, 100, key), -2);
	// The direction is stored before the key length is checked, so a failed call can still change
	// the record.
	EXPECT_EQ(k.direction, 1);
	EXPECT_EQ(rijndael_makeKey(&k, 0, 256, key), 1);
	EXPECT_EQ(k.Nr, 14);

	rijndael_cipher_record c{};
	EXPECT_EQ(rijndael_cipherInit(&c, 4, nullptr), -4);
	// A refused mode leaves the mode field as it was.
	EXPECT_EQ(c.mode, 0);
	// Filled with ones so that the zeroing done for a null IV can be seen.
	std::memset(c.IV, 0xff, sizeof(c.IV));
	EXPECT_EQ(rijndael_cipherInit(&c, RIJNDAEL_MODE_ECB, nullptr), 1);
	for (uint8_t b : c.IV)
		EXPECT_EQ(b, 0);
}

} // namespace

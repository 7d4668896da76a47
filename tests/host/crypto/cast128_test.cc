// CAST-128 against RFC 2144: the appendix B.1 vectors for 128-, 80- and 40-bit keys,
// the B.2 maintenance test, and the round-count and padding rules.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_test_util.h"
#include "crypto/cast128/cast128.h"

using namespace vx;
using vxtest::bytes;
using vxtest::hex;

namespace {

const char key128[] = "0123456712345678234567893456789a";

struct Vector { int len; const char *cipher; int rounds; };

TEST(Cast128, AppendixB1)
{
	const Vector vectors[] = {
		{ 16, "238b4fe5847e44b2", 16 },
		{ 10, "eb6a711a2c02271b", 12 },
		{ 5, "7ac816d16e9b302e", 12 },
	};
	std::vector<uint8_t> key = bytes(key128), p = bytes("0123456789abcdef");
	for (const auto &v : vectors) {
		SCOPED_TRACE(v.len);
		cast128_subkeys sk;
		cast128_setkey(&sk, key.data(), v.len);
		EXPECT_EQ(sk.rounds, v.rounds);
		std::vector<uint8_t> c(8);
		cast128_encrypt(&sk, p.data(), c.data());
		EXPECT_EQ(hex(c), v.cipher);
		cast128_decrypt(&sk, c.data(), c.data());
		EXPECT_EQ(c, p);

		std::vector<uint8_t> b = p;
		cast128_encrypt(&sk, b.data(), b.data());
		EXPECT_EQ(hex(b), v.cipher);
	}
}

// B.2: a and b encrypt each other's halves a million times; key-schedule faults show.
TEST(Cast128, AppendixB2MaintenanceTest)
{
	std::vector<uint8_t> a = bytes(key128), b = bytes(key128);
	cast128_subkeys sk;
	for (int i = 0; i < 1000000; i++) {
		cast128_setkey(&sk, b.data(), 16);
		cast128_encrypt(&sk, a.data(), a.data());
		cast128_encrypt(&sk, a.data() + 8, a.data() + 8);
		cast128_setkey(&sk, a.data(), 16);
		cast128_encrypt(&sk, b.data(), b.data());
		cast128_encrypt(&sk, b.data() + 8, b.data() + 8);
	}
	EXPECT_EQ(hex(a), "eea9d0a249fd3ba6b3436fb89d6dca92");
	EXPECT_EQ(hex(b), "b2c95eb00c31ad7180ac05b8e83d696e");
}

TEST(Cast128, RoundCountAndZeroPadding)
{
	std::vector<uint8_t> key = bytes(key128);
	cast128_subkeys sk10, sk11;
	cast128_setkey(&sk10, key.data(), 10);
	cast128_setkey(&sk11, key.data(), 11);
	EXPECT_EQ(sk10.rounds, 12);
	EXPECT_EQ(sk11.rounds, 16);

	// Five bytes are the same key as those five and eleven zeros, bar the round count.
	std::vector<uint8_t> padded(16, 0);
	std::memcpy(padded.data(), key.data(), 5);
	cast128_subkeys a, b;
	cast128_setkey(&a, key.data(), 5);
	cast128_setkey(&b, padded.data(), 16);
	EXPECT_EQ(std::memcmp(a.km, b.km, sizeof(a.km)), 0);
	EXPECT_EQ(std::memcmp(a.kr, b.kr, sizeof(a.kr)), 0);
	EXPECT_EQ(a.rounds, 12);
	EXPECT_EQ(b.rounds, 16);
	for (uint32_t r : b.kr)
		EXPECT_LT(r, 32u);

	// Both round counts decrypt what they encrypt.
	std::vector<uint8_t> p = bytes("fedcba9876543210");
	for (cast128_subkeys *sk : { &a, &b }) {
		std::vector<uint8_t> c(8), back(8);
		cast128_encrypt(sk, p.data(), c.data());
		EXPECT_NE(c, p);
		cast128_decrypt(sk, c.data(), back.data());
		EXPECT_EQ(back, p);
	}
}

// Only 16 bytes make a CAST-128 key: a longer length reads no further.
TEST(Cast128, LengthAboveSixteenUsesSixteen)
{
	std::vector<uint8_t> key = bytes(key128);
	key.resize(24, 0xff);
	cast128_subkeys a, b;
	cast128_setkey(&a, key.data(), 24);
	cast128_setkey(&b, key.data(), 16);
	EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
}

} // namespace

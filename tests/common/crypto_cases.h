/*
 * One published vector per cipher and digest, shared by the host unit tests and the
 * target test image (where the 32-bit ABI and the board's byte order are what is being
 * checked). Freestanding: only <cstdint> and <cstddef>. Values are hexadecimal text.
 */
#ifndef _TESTS_COMMON_CRYPTO_CASES_H_
#define _TESTS_COMMON_CRYPTO_CASES_H_

#include <cstddef>
#include <cstdint>

namespace vxcases {

/* Hexadecimal text into bytes; returns the byte count. */
inline size_t
unhex(const char *s, uint8_t *out, size_t max)
{
	auto nib = [](char c) -> int {
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		return -1;
	};
	size_t n = 0;
	while (s[0] != '\0' && s[1] != '\0' && n < max) {
		out[n++] = (uint8_t)(nib(s[0]) << 4 | nib(s[1]));
		s += 2;
	}
	return n;
}

struct cipher_case {
	const char *key, *plain, *cipher;
};

/* DES: the worked example of the standard's key schedule and rounds. */
inline constexpr cipher_case des_case = {
	"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405" };
/* Triple DES with three distinct keys (the recommendation's example, first block). */
inline constexpr cipher_case des3_case = {
	"0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663",
	"a826fd8ce53b855f" };
/* Blowfish, the 16-byte key of the reference CBC example, in ECB on one block. */
inline constexpr cipher_case blowfish_case = {
	"0123456789abcdef", "1111111111111111", "61f9c3802281b096" };
/* CAST-128, the 128-bit key of RFC 2144 B.1. */
inline constexpr cipher_case cast128_case = {
	"0123456712345678234567893456789a", "0123456789abcdef", "238b4fe5847e44b2" };
/* AES-128, FIPS 197 appendix C.1. */
inline constexpr cipher_case aes128_case = {
	"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
	"69c4e0d86a7b0430d8cdb78070b4c55a" };
/* ARC4, RFC 6229: the 40-bit key, keystream bytes 0-15 (plaintext zero). */
inline constexpr cipher_case arc4_case = {
	"0102030405", "00000000000000000000000000000000",
	"b2396305f03dc027ccc3524a0a1118a8" };

struct digest_case {
	const char *message;	/* text */
	const char *digest;
};

inline constexpr digest_case rmd160_case = { "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc" };
inline constexpr digest_case sha256_case = {
	"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
	"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" };
inline constexpr digest_case sha384_case = { "abc",
	"cb00753f45a35e8bb5a03d699ac65007272c32ab0eded163"
	"1a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7" };
inline constexpr digest_case sha512_case = { "abc",
	"ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
	"2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" };

} // namespace vxcases

#endif

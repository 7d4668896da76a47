// Hexadecimal helpers for the cipher and digest tests.
#ifndef _TESTS_HOST_CRYPTO_CRYPTO_TEST_UTIL_H_
#define _TESTS_HOST_CRYPTO_CRYPTO_TEST_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/crypto_cases.h"

namespace vxtest {

// Converts between hex strings and byte vectors so that tests can state keys, blocks and digests
// as literals. bytes() yields half as many bytes as there are digits, and hex() writes lowercase,
// so an expected string compared with its result must be lowercase too.
inline std::vector<uint8_t> bytes(const std::string &hex)
{
	std::vector<uint8_t> b(hex.size() / 2);
	vxcases::unhex(hex.c_str(), b.data(), b.size());
	return b;
}

inline std::string hex(const uint8_t *d, size_t n)
{
	std::string s;
	// Two digits plus the terminator that snprintf writes.
	char b[3];
	for (size_t i = 0; i < n; i++) {
		std::snprintf(b, sizeof(b), "%02x", d[i]);
		s += b;
	}
	return s;
}

inline std::string hex(const std::vector<uint8_t> &v) { return hex(v.data(), v.size()); }

inline std::string lower(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'F')
			c = (char)(c - 'A' + 'a');
	return s;
}

inline std::vector<uint8_t> text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::string repeat(const std::string &s, size_t times)
{
	std::string r;
	for (size_t i = 0; i < times; i++)
		r += s;
	return r;
}

} // namespace vxtest

#endif

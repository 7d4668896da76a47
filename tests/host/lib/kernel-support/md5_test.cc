// MD5 against the RFC 1321 test suite, however the input is split.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/kernel-support/md5.h"

using namespace vx;

namespace {

// Hashes the RFC's strings and compares the digests as lower-case hexadecimal text, which hex
// produces. Each input goes in as a first piece of every possible length and then in chunks of 1,
// 7 or 64 bytes, so partly filled blocks are continued from many positions. A separate test checks
// that MD5Final leaves the context all zero.
std::string hex(const u_char *d, size_t n)
{
	std::string s;
	char b[3];
	for (size_t i = 0; i < n; i++) {
		std::snprintf(b, sizeof(b), "%02x", d[i]);
		s += b;
	}
	return s;
}

struct Vector { const char *input; const char *digest; };

const Vector vectors[] = {
	{ "", "d41d8cd98f00b204e9800998ecf8427e" },
	{ "a", "0cc175b9c0f1b6a831c399e269772661" },
	{ "abc", "900150983cd24fb0d6963f7d28e17f72" },
	{ "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
	{ "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
	{ "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
	  "d174ab98d277d9f5a5611c2c9f419d9f" },
	{ "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
	  "57edf4a22be3c955ac49da2e2107b67a" },
};

TEST(Md5, Rfc1321SuiteHoweverSplit)
{
	for (const auto &v : vectors) {
		size_t len = std::strlen(v.input);
		for (size_t cut = 0; cut <= len; cut++)
			for (size_t chunk : { 1, 7, 64 }) {
				SCOPED_TRACE(testing::Message() << '"' << v.input << "\" cut " << cut << " chunk " << chunk);
				MD5_CTX ctx;
				u_char d[MD5_DIGEST_LENGTH];
				MD5Init(&ctx);
				MD5Update(&ctx, (const u_char *)v.input, (u_int)cut);
				for (size_t at = cut; at < len; at += chunk) {
					// The last chunk may be short: 26 bytes with cut 10 and chunk 7 go in as 10,
					// 7, 7 and 2.
					size_t n = len - at < chunk ? len - at : chunk;
					MD5Update(&ctx, (const u_char *)v.input + at, (u_int)n);
				}
				MD5Final(d, &ctx);
				EXPECT_EQ(hex(d, sizeof(d)), v.digest);
			}
	}
}

TEST(Md5, FinalWipesContext)
{
	MD5_CTX ctx;
	u_char d[MD5_DIGEST_LENGTH];
	MD5Init(&ctx);
	MD5Update(&ctx, (const u_char *)"secret", 6);
	MD5Final(d, &ctx);
	MD5_CTX zero;
	std::memset(&zero, 0, sizeof(zero));
	// Compares the whole object, so a field added to the context must be wiped as well.
	EXPECT_EQ(0, std::memcmp(&ctx, &zero, sizeof(ctx)));
}

} // namespace

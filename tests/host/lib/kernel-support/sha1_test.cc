// SHA-1 against the FIPS 180-1 / RFC 3174 vectors, however the input is split.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib/kernel-support/sha1.h"

using namespace vx;

namespace {

// Hashes standard inputs in pieces of many sizes and compares the digests as hexadecimal text. The
// sha1 function does a whole init, update and final cycle, and its one-update result is also the
// reference for the split-point test. The remaining tests call the context functions directly to
// look at alignment, the state left after SHA1Final and the 64-bit length count, which is kept in
// bits over two words.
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

std::string repeat(const std::string &s, size_t times)
{
	std::string r;
	for (size_t i = 0; i < times; i++)
		r += s;
	return r;
}

struct Vector { std::string input; const char *digest; };

const Vector vectors[] = {
	{ "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
	{ "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
	{ "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
	  "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
	{ repeat("a", 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
	{ repeat("01234567", 80), "dea356a2cddd90c7a7ecedc5ebb563934f460452" },
};

/* Hash the input fed in pieces of `chunk` bytes (0: one update). */
std::string sha1(const std::string &in, size_t chunk)
{
	SHA1_CTX ctx;
	u_char d[SHA1_DIGEST_LENGTH];
	SHA1Init(&ctx);
	const u_char *p = (const u_char *)in.data();
	size_t left = in.size();
	if (chunk == 0)
		chunk = left ? left : 1;
	while (left > 0) {
		size_t n = left < chunk ? left : chunk;
		SHA1Update(&ctx, p, (u_int)n);
		p += n;
		left -= n;
	}
	SHA1Final(d, &ctx);
	return hex(d, sizeof(d));
}

TEST(Sha1, StandardVectorsHoweverSplit)
{
	for (const auto &v : vectors)
		for (size_t chunk : { 0, 1, 3, 55, 56, 63, 64, 65, 127, 4096 }) {
			SCOPED_TRACE(testing::Message() << v.input.size() << " bytes in pieces of " << chunk);
			EXPECT_EQ(sha1(v.input, chunk), v.digest);
		}
}

/* Lengths around the padding boundary (55, 56, 63, 64 bytes), split at every point. */
TEST(Sha1, EverySplitPointNearPadding)
{
	std::string in = repeat("0123456789", 13);
	// With 55 bytes, the 0x80 marker and the 8-byte length just fill a 64-byte block; with 56 they
	// spill into another. 119 and 120 repeat this one block later.
	for (size_t len : { 55, 56, 63, 64, 65, 119, 120, 128 }) {
		std::string s = in.substr(0, len);
		std::string whole = sha1(s, 0);
		for (size_t cut = 0; cut <= len; cut++) {
			SHA1_CTX ctx;
			u_char d[SHA1_DIGEST_LENGTH];
			SHA1Init(&ctx);
			// A cut of 0 or len makes one of the two updates empty, and that must change nothing.
			SHA1Update(&ctx, (const u_char *)s.data(), (u_int)cut);
			SHA1Update(&ctx, (const u_char *)s.data() + cut, (u_int)(len - cut));
			SHA1Final(d, &ctx);
			EXPECT_EQ(hex(d, sizeof(d)), whole) << "len " << len << " cut " << cut;
		}
	}
}

TEST(Sha1, TransformTakesUnalignedBlocks)
{
	// The 3 spare bytes keep a full block readable at offset 3.
	alignas(8) u_char buf[SHA1_BLOCK_LENGTH + 3];
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = (u_char)(i * 13 + 1);
	for (size_t off = 1; off < 4; off++) {
		alignas(8) u_char aligned[SHA1_BLOCK_LENGTH];
		std::memcpy(aligned, buf + off, sizeof(aligned));
		// The starting state is arbitrary; only the equality of the two results matters.
		uint32_t s1[5] = { 1, 2, 3, 4, 5 }, s2[5] = { 1, 2, 3, 4, 5 };
		SHA1Transform(s1, aligned);
		SHA1Transform(s2, buf + off);
		EXPECT_EQ(0, std::memcmp(s1, s2, sizeof(s1))) << "offset " << off;
	}
}

TEST(Sha1, FinalWithoutDigestKeepsContext)
{
	SHA1_CTX ctx;
	SHA1Init(&ctx);
	SHA1Update(&ctx, (const u_char *)"abc", 3);
	SHA1Final(nullptr, &ctx);
	/* The state after padding is the digest of "abc", big-endian. */
	EXPECT_EQ(ctx.state[0], 0xa9993e36u);
	EXPECT_EQ(ctx.state[4], 0x9cd0d89du);
	// The count includes the padding: 3 bytes of input plus 61 of marker, zeros and length make 64
	// bytes, or 512 bits.
	EXPECT_EQ(ctx.count[0], 512u);
}

/*
 * One update of 2^29 bytes: 8 x length leaves the low count word without a carry, and
 * the bits above it must still reach the high word.
 */
TEST(Sha1, SingleUpdateOfHalfAGigabyte)
{
	constexpr size_t len = size_t(1) << 29;
	std::unique_ptr<u_char, decltype(&std::free)> zeros((u_char *)std::calloc(len, 1), &std::free);
	ASSERT_TRUE(zeros);
	SHA1_CTX ctx;
	u_char d[SHA1_DIGEST_LENGTH];
	SHA1Init(&ctx);
	SHA1Update(&ctx, zeros.get(), (u_int)len);
	// 2^29 bytes are 2^32 bits, so the low word is 0 and the high word 1. This is read before
	// SHA1Final, whose padding adds to the count.
	EXPECT_EQ(ctx.count[0], 0u);
	EXPECT_EQ(ctx.count[1], 1u);
	SHA1Final(d, &ctx);
	EXPECT_EQ(hex(d, sizeof(d)), "5b088492c9f4778f409b7ae61477dec124c99033");
}

} // namespace

// RIPEMD-160 against the published vectors, and the clearing of the context.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digests.h"

using namespace vx;
using vxtest::hex;

namespace {

// Checks RIPEMD-160 at three levels: whole messages through the shared digest table, the init,
// update and final calls on a context, and the block transform alone. The digest of "abc" appears
// in all three, so a mismatch in only one of them points to the layer at fault.
struct Vector { std::string message; const char *digest; };

TEST(Rmd160, PublishedVectors)
{
	const Vector vectors[] = {
		{ "", "9c1185a5c5e9fc54612808977ee8f548b2258d31" },
		{ "a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe" },
		{ "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc" },
		{ "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36" },
		{ "abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc" },
		{ "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		  "12a053384a9c0c88e405a06c27dcf49ada62eb2b" },
		{ "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
		  "b0e20b6e3116640286ed3a87a5713079b21f5189" },
		{ vxtest::repeat("1234567890", 8), "9b752e45573d4b39f4dbd3323cab82bf63326bfb" },
		{ std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528" },
	};
	for (const auto &v : vectors) {
		// Shortens the label, as one message is a million characters long.
		SCOPED_TRACE(v.message.substr(0, 20));
		// Row 0 of the table is rmd160, and an empty piece list hashes the message in one update.
		EXPECT_EQ(vxtest::digests[0].run(vxtest::text(v.message), {}), v.digest);
	}
}

TEST(Rmd160, FinalClearsTheContextWithOrWithoutADigest)
{
	for (int with_digest = 0; with_digest < 2; with_digest++) {
		rmd160_state ctx;
		RMD160Init(&ctx);
		RMD160Update(&ctx, (const uint8_t *)"abc", 3);
		uint8_t d[20];
		RMD160Final(with_digest ? d : nullptr, &ctx);
		rmd160_state zero;
		std::memset(&zero, 0, sizeof(zero));
		// Compares the whole object, so any padding bytes in it must be cleared too.
		EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof(ctx)), 0);
		if (with_digest) {
			EXPECT_EQ(hex(d, 20), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
		}
	}
}

TEST(Rmd160, TransformTakesAnUnalignedBlock)
{
	// "abc" padded by hand into one block, one byte off alignment.
	std::vector<uint8_t> raw(65, 0);
	uint8_t *block = raw.data() + 1;
	std::memcpy(block, "abc", 3);
	block[3] = 0x80;
	// The length is stored in bits, low byte first, in the last eight bytes: 3 bytes are 24 bits.
	block[56] = 24;
	// The standard starting state, given by hand because no context is used here.
	uint32_t h[5] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0 };
	RMD160Transform(h, block);
	uint8_t d[20];
	// The digest is the five state words written low byte first, so h[0] supplies bytes 0 to 3.
	for (int i = 0; i < 5; i++)
		for (int b = 0; b < 4; b++)
			d[4 * i + b] = (uint8_t)(h[i] >> (8 * b));
	EXPECT_EQ(hex(d, 20), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}

} // namespace

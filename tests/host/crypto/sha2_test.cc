// SHA-256, SHA-384 and SHA-512 against the FIPS 180-2 examples, the clearing and reuse
// of contexts, and the assertions on null pointers.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "digests.h"

using namespace vx;
using vxtest::hex;

namespace {

// Tests the SHA-2 functions through the shared digest table for whole messages, and through direct
// context calls for state that a digest alone does not show: clearing, reuse, the length counter
// and the raw transform. The last test passes null pointers and expects each call to end in a
// panic, which the host environment delivers as a C++ exception. Contexts are zero after the final
// call, so every reuse begins with an init.
const std::string two_block_256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// At 112 bytes the message fits one 128-byte block, but the 0x80 marker and the 16-byte length do
// not fit after it, which forces a second block. The 56-byte message above does the same for
// 64-byte blocks.
const std::string two_block_512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
    "klmnopqrlmnopqrsmnopqrstnopqrstu";

// The number is a row in vxtest::digests: 1 is sha256, 2 is sha384 and 3 is sha512.
struct Vector { int digest; std::string message; const char *expect; };

TEST(Sha2, Fips180Examples)
{
	const Vector vectors[] = {
		{ 1, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
		{ 1, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
		{ 1, two_block_256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
		{ 1, std::string(1000000, 'a'),
		  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
		{ 2, "", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da"
		  "274edebfe76f65fbd51ad2f14898b95b" },
		{ 2, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
		  "8086072ba1e7cc2358baeca134c825a7" },
		{ 2, two_block_512, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712"
		  "fcc7c71a557e2db966c3e9fa91746039" },
		{ 2, std::string(1000000, 'a'),
		  "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b"
		  "07b8b3dc38ecc4ebae97ddd87f3d8985" },
		{ 3, "", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
		  "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e" },
		{ 3, "abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
		  "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
		{ 3, two_block_512, "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
		  "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909" },
		{ 3, std::string(1000000, 'a'),
		  "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
		  "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b" },
	};
	for (const auto &v : vectors) {
		const auto &d = vxtest::digests[v.digest];
		// Cuts the label to 16 characters because some messages have a million.
		SCOPED_TRACE(std::string(d.name) + " " + v.message.substr(0, 16));
		EXPECT_EQ(d.run(vxtest::text(v.message), {}), v.expect);
	}
}

TEST(Sha2, NullDigestClearsAndInitReuses)
{
	SHA256_CTX c256;
	SHA256_Init(&c256);
	SHA256_Update(&c256, (const sha2_byte *)"abc", 3);
	// Without a place for the digest, the call must still wipe the context.
	SHA256_Final(nullptr, &c256);
	SHA256_CTX zero256;
	std::memset(&zero256, 0, sizeof(zero256));
	EXPECT_EQ(std::memcmp(&c256, &zero256, sizeof(c256)), 0);
	// The wiped context holds no starting state, so it has to be initialised again before it can
	// hash.
	SHA256_Init(&c256);
	SHA256_Update(&c256, (const sha2_byte *)"abc", 3);
	uint8_t d[64];
	SHA256_Final(d, &c256);
	EXPECT_EQ(hex(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	EXPECT_EQ(std::memcmp(&c256, &zero256, sizeof(c256)), 0);

	SHA512_CTX zero512;
	std::memset(&zero512, 0, sizeof(zero512));
	// Pass 0 covers SHA-512 and pass 1 SHA-384. They share a context type, so SHA512_Update feeds
	// both.
	for (int which = 0; which < 2; which++) {
		SHA512_CTX c;
		(which ? SHA384_Init : SHA512_Init)(&c);
		SHA512_Update(&c, (const sha2_byte *)"abc", 3);
		(which ? SHA384_Final : SHA512_Final)(nullptr, &c);
		EXPECT_EQ(std::memcmp(&c, &zero512, sizeof(c)), 0);
	}

	// Init ignores a null context; an empty piece may have a null pointer.
	SHA256_Init(nullptr);
	SHA512_Init(nullptr);
	SHA384_Init(nullptr);
	// From here zero512 is a working context, so the comparisons against it have to come earlier.
	SHA512_Init(&zero512);
	// A null pointer is accepted only because the length is 0; with a length of 1 the same call
	// panics, as the last test shows.
	SHA512_Update(&zero512, nullptr, 0);
	SHA512_Update(&zero512, (const sha2_byte *)"abc", 3);
	SHA512_Final(d, &zero512);
	EXPECT_EQ(hex(d, 8), "ddaf35a193617aba");
}

// The bit count is 128 bits wide: a low word at its limit carries into the high word.
TEST(Sha2, Sha512CountCarriesIntoTheHighWord)
{
	SHA512_CTX c;
	SHA512_Init(&c);
	// The low word starts at 2^64 - 8. Two bytes add 16 bits, which makes 2^64 + 8: the low word
	// wraps to 8 and the high word becomes 1.
	c.bitcount[0] = ~(uint64_t)0 - 7;	// one byte short of the carry
	SHA512_Update(&c, (const sha2_byte *)"ab", 2);
	EXPECT_EQ(c.bitcount[0], 8u);
	EXPECT_EQ(c.bitcount[1], 1u);
}

TEST(Sha2, TransformReadsBigEndianWords)
{
	// "abc" padded by hand; the word pointer is only a view of the bytes.
	alignas(8) uint8_t block[64] = { 'a', 'b', 'c', 0x80 };
	// The length, 24 bits, is stored high byte first in the last eight bytes, so it lands in the
	// very last one.
	block[63] = 24;
	SHA256_CTX c;
	SHA256_Init(&c);
	SHA256_Transform(&c, reinterpret_cast<const sha2_word32 *>(block));
	// The first and last state words are the first and last four bytes of the "abc" digest, with
	// no byte swapping needed to compare them.
	EXPECT_EQ(c.state[0], 0xba7816bfu);
	EXPECT_EQ(c.state[7], 0xf20015adu);
}

// Pairs a call with the assertion text it must trigger. The text has to match the source
// expression character for character, and the SHA-384 update is expected to report the SHA512_CTX
// one.
struct PanicCase { const char *what; void (*call)(); const char *expr; };

TEST(Sha2, NullPointersStopTheSystem)
{
	// Static storage lets the lambdas use these without capturing them; a lambda with a capture
	// would not convert to the plain function pointer in PanicCase.
	static SHA256_CTX c256;
	static SHA512_CTX c512;
	const PanicCase cases[] = {
		{ "update256 ctx", [] { SHA256_Update(nullptr, (const sha2_byte *)"a", 1); },
		  "context != (SHA256_CTX*)0 && data != (sha2_byte*)0" },
		{ "update256 data", [] { SHA256_Init(&c256); SHA256_Update(&c256, nullptr, 1); },
		  "context != (SHA256_CTX*)0 && data != (sha2_byte*)0" },
		{ "final256", [] { SHA256_Final(nullptr, nullptr); }, "context != (SHA256_CTX*)0" },
		{ "update512", [] { SHA512_Init(&c512); SHA512_Update(&c512, nullptr, 1); },
		  "context != (SHA512_CTX*)0 && data != (sha2_byte*)0" },
		{ "update384", [] { SHA384_Update(nullptr, (const sha2_byte *)"a", 1); },
		  "context != (SHA512_CTX*)0 && data != (sha2_byte*)0" },
		{ "final512", [] { SHA512_Final(nullptr, nullptr); }, "context != (SHA512_CTX*)0" },
		{ "final384", [] { SHA384_Final(nullptr, nullptr); }, "context != (SHA384_CTX*)0" },
	};
	for (const auto &pc : cases) {
		SCOPED_TRACE(pc.what);
		vxhost::reset();
		try {
			pc.call();
			// Reached only if the call returned normally, which is a failure here.
			ADD_FAILURE() << "no panic";
		} catch (const vxhost::Panic &p) {
			std::string want = std::string("kernel diagnostic assertion \"") + pc.expr +
			    "\" failed: file \"sys/crypto/sha2/sha2\"";
			// Only the start of the message is compared, so whatever follows the file name may
			// vary.
			EXPECT_EQ(std::string(p.what()).substr(0, want.size()), want);
		}
	}
}

} // namespace

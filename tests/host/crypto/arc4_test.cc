// ARC4 against the RFC 6229 keystream at the listed offsets, and the continuity and
// key-repetition rules.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_test_util.h"
#include "crypto/arc4/arc4.h"

using namespace vx;
using vxtest::bytes;
using vxtest::hex;

namespace {

// RFC 6229, the 40-bit key 0102030405.
struct Row { int offset; const char *keystream; };
// Each row is 16 bytes of keystream. The last one ends at 4096 + 16 = 4112, the size of the
// buffers in the test below; a row further out needs them larger.
const Row rfc6229_40[] = {
	{ 0, "b2396305f03dc027ccc3524a0a1118a8" }, { 16, "6982944f18fc82d589c403a47a0d0919" },
	{ 240, "28cb1132c96ce286421dcaadb8b69eae" }, { 256, "1cfcf62b03eddb641d77dfcf7f8d8c93" },
	{ 496, "42b7d0cdd918a8a33dd51781c81f4041" }, { 512, "6459844432a7da923cfb3eb4980661f6" },
	{ 752, "ec10327bde2beefd18f9277680457e22" }, { 768, "eb62638d4f0ba1fe9fca20e05bf8ff2b" },
	{ 1008, "45129048e6a0ed0b56b490338f078da5" }, { 1024, "30abbcc7c20b01609f23ee2d5f6bb7df" },
	{ 1520, "3294f744d8f9790507e70f62e5bbceea" }, { 1536, "d8729db41882259bee4f825325f5a130" },
	{ 2032, "1eb14a0c13b3bf47fa2a0ba93ad45b8b" }, { 2048, "cc582f8ba9f265e2b1be9112e975d2d7" },
	{ 3056, "f2e30f9bd102ecbf75aaade9bc35c43c" }, { 3072, "ec0e11c479dc329dc8da7968fe965681" },
	{ 4080, "068326a2118416d21f9d04b2cd1ca050" }, { 4096, "ff25b58995996707e51fbdf08b34d875" },
};

TEST(Arc4, Rfc6229KeystreamOffsets)
{
	ASSERT_EQ(arc4_ctxlen(), 1032u);
	arc4_state st;
	std::vector<uint8_t> key = bytes("0102030405");
	arc4_setkey(&st, key.data(), 5);
	// The keystream is what encrypting zeros gives, in one call per stretch.
	std::vector<uint8_t> zeros(4112, 0), ks(4112);
	int done = 0;
	// The stretches add up to 4112 and break at bytes 1 and 701, so the row at offset 0 already
	// spans two calls and fails if the state is not carried over.
	for (int stretch : { 1, 700, 3411 }) {
		arc4_encrypt(&st, ks.data() + done, zeros.data() + done, stretch);
		done += stretch;
	}
	for (const auto &r : rfc6229_40)
		EXPECT_EQ(hex(ks.data() + r.offset, 16), r.keystream) << r.offset;

	// The state has already produced 4112 bytes. Keying it again must wipe all of that, or this
	// first block would differ.
	arc4_setkey(&st, bytes("0102030405060708090a0b0c0d0e0f10").data(), 16);
	arc4_encrypt(&st, ks.data(), zeros.data(), 16);
	EXPECT_EQ(hex(ks.data(), 16), "9ac7cc9a609d1ef7b2932899cde41b97");
}

TEST(Arc4, CallsContinueOneKeystreamAndDecryptionUndoes)
{
	std::vector<uint8_t> key = bytes("0102030405");
	std::vector<uint8_t> plain = vxtest::text("ten bytes!"), one(10), split(10);
	arc4_state a, b;
	arc4_setkey(&a, key.data(), 5);
	arc4_setkey(&b, key.data(), 5);
	arc4_encrypt(&a, one.data(), plain.data(), 10);
	arc4_encrypt(&b, split.data(), plain.data(), 3);
	arc4_encrypt(&b, split.data() + 3, plain.data() + 3, 7);
	EXPECT_EQ(one, split);
	// Equal output is not enough: the whole state must match, so that later calls continue alike
	// too.
	EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);

	// In place, from a freshly keyed state.
	arc4_setkey(&a, key.data(), 5);
	// Decryption applies the same keystream again, so it has to start from byte 0; without the new
	// key, the state would be 10 bytes further on.
	arc4_decrypt(&a, one.data(), one.data(), 10);
	EXPECT_EQ(one, plain);
}

TEST(Arc4, ShortKeyIsRepeated)
{
	std::vector<uint8_t> five = bytes("0102030405"), ten = bytes("01020304050102030405");
	arc4_state a, b;
	arc4_setkey(&a, five.data(), 5);
	arc4_setkey(&b, ten.data(), 10);
	// Key setup reads the key cyclically, so 5 bytes and the same 5 written twice must give
	// identical states.
	EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
	EXPECT_EQ(a.x, 0u);
	EXPECT_EQ(a.y, 0u);
}

} // namespace

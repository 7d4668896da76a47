// DES and triple DES against the published vectors, the weak-key and parity helpers and
// the CBC entry points.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_test_util.h"
#include "crypto/des/des.h"

using namespace vx;
using vxtest::bytes;
using vxtest::hex;

namespace {

// Runs known keys and blocks through the DES calls and compares the results as lowercase hex
// strings. schedule() and ecb() hide the key setup, so most tests go from hex key to schedule to
// block call and back to hex. The CBC tests share one key, IV and ciphertext and also follow what
// happens to the caller's IV buffer. One test changes the global des_check_key and has to put it
// back, because the setting outlives the test.
struct EcbVector { const char *key, *plain, *cipher; };

// The standard's worked example, the NBS examples, and rows of the NBS/NIST validation
// sets (variable plaintext, variable key, substitution table).
const EcbVector ecb_vectors[] = {
	{ "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405" },
	{ "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815" },
	{ "0e329232ea6d0d73", "8787878787878787", "0000000000000000" },
	{ "0101010101010101", "8000000000000000", "95f8a5e5dd31d900" },
	{ "0101010101010101", "4000000000000000", "dd7f121ca5015619" },
	{ "0101010101010101", "2000000000000000", "2e8653104f3834ea" },
	{ "8001010101010101", "0000000000000000", "95a8d72813daa94d" },
	{ "4001010101010101", "0000000000000000", "0eec1487dd8c26d5" },
	{ "7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b" },
};

// Goes through the unchecked setup so that weak and wrong-parity keys can be scheduled whatever
// des_check_key holds. The key must have at least 8 bytes.
des_round_keys schedule(const std::vector<uint8_t> &key)
{
	des_round_keys ks;
	des_set_key_unchecked(key.data(), &ks);
	return ks;
}

// Handles exactly one block: in must decode to 8 bytes. A nonzero enc encrypts and 0 decrypts.
std::string ecb(const std::string &key, const std::string &in, int enc)
{
	des_round_keys ks = schedule(bytes(key));
	std::vector<uint8_t> b = bytes(in), out(8);
	des_ecb_encrypt(b.data(), out.data(), &ks, enc);
	return hex(out);
}

TEST(Des, PublishedVectorsBothWaysAndInPlace)
{
	for (const auto &v : ecb_vectors) {
		SCOPED_TRACE(v.key);
		EXPECT_EQ(ecb(v.key, v.plain, 1), v.cipher);
		EXPECT_EQ(ecb(v.key, v.cipher, 0), v.plain);

		// Repeats the row with one buffer as input and output, which fails if a routine stores
		// output before it has read the whole block.
		des_round_keys ks = schedule(bytes(v.key));
		std::vector<uint8_t> b = bytes(v.plain);
		des_ecb_encrypt(b.data(), b.data(), &ks, 1);
		EXPECT_EQ(hex(b), v.cipher);
		des_ecb_encrypt(b.data(), b.data(), &ks, 0);
		EXPECT_EQ(hex(b), v.plain);
	}
}

// Sixteen alternating encryptions and decryptions, each keyed with the block itself:
// a published check that reaches most of the S-box entries.
TEST(Des, IteratedSelfKeyedCheck)
{
	std::vector<uint8_t> x = bytes("9474b8e8c73bca7d");
	for (int i = 0; i < 16; i++) {
		// The schedule is built before the block is overwritten, so each step is keyed with the
		// previous result. Even steps encrypt and odd steps decrypt.
		des_round_keys ks = schedule(x);
		des_ecb_encrypt(x.data(), x.data(), &ks, i % 2 == 0);
	}
	EXPECT_EQ(hex(x), "1b1a2ddb4c642438");
}

TEST(Des, WordRoutinesUseLittleEndianWords)
{
	des_round_keys ks = schedule(bytes("133457799bbcdff1"));
	// Bytes 01 23 45 67 | 89 ab cd ef, byte 0 in the low 8 bits of each word.
	uint32_t data[2] = { 0x67452301, 0xefcdab89 };
	des_encrypt1(data, &ks, 1);
	// The ciphertext bytes 85 e8 13 54 | 0f 0a b4 05, read low byte first, give 0x5413e885 and
	// 0x05b40a0f.
	EXPECT_EQ(data[0], 0x5413e885u);
	EXPECT_EQ(data[1], 0x05b40a0fu);
	des_encrypt1(data, &ks, 0);
	EXPECT_EQ(data[0], 0x67452301u);
	EXPECT_EQ(data[1], 0xefcdab89u);
}

TEST(Des, ScheduleLeavesItsLast64BytesAlone)
{
	des_round_keys ks;
	// The fill pattern makes a stray write into spare visible after the key setup.
	std::memset(&ks, 0xa5, sizeof(ks));
	des_set_key_unchecked(bytes("133457799bbcdff1").data(), &ks);
	for (uint8_t b : ks.spare)
		EXPECT_EQ(b, 0xa5);
}

const char *const weak_keys[16] = {
	"0101010101010101", "fefefefefefefefe", "1f1f1f1f0e0e0e0e", "e0e0e0e0f1f1f1f1",
	"01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
	"01e001e001f101f1", "e001e001f101f101", "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e",
	"011f011f010e010e", "1f011f010e010e01", "e0fee0fef1fef1fe", "fee0fee0fef1fef1",
};

TEST(Des, WeakAndSemiWeakKeys)
{
	const std::vector<uint8_t> x = bytes("0123456789abcdef");
	for (int i = 0; i < 16; i++) {
		SCOPED_TRACE(weak_keys[i]);
		std::vector<uint8_t> k = bytes(weak_keys[i]);
		EXPECT_EQ(des_is_weak_key(k.data()), 1);
		EXPECT_EQ(des_check_key_parity(k.data()), 1);

		// What makes them weak: a weak key undoes itself, a semi-weak key its partner.
		des_round_keys a = schedule(k);
		// The first four keys are their own partners. The rest stand in adjacent pairs, and i ^ 1
		// picks the other one: 6 gives 7 and 7 gives 6. Reordering the table breaks this.
		des_round_keys b = schedule(bytes(weak_keys[i < 4 ? i : (i ^ 1)]));
		std::vector<uint8_t> y = x;
		des_ecb_encrypt(y.data(), y.data(), &a, 1);
		des_ecb_encrypt(y.data(), y.data(), &b, 1);
		EXPECT_EQ(y, x);

		// The table holds the odd-parity forms only.
		std::vector<uint8_t> cleared = k;
		// Clearing the low bit turns 01 into 00 but leaves fe as it is. Only the all-fe key comes
		// through unchanged, so it is the one row still expected to be reported as weak.
		for (uint8_t &c : cleared)
			c &= 0xfe;
		EXPECT_EQ(des_is_weak_key(cleared.data()), cleared == k ? 1 : 0);
	}
	EXPECT_EQ(des_is_weak_key(bytes("133457799bbcdff1").data()), 0);
}

TEST(Des, ParityHelpers)
{
	// A fixed seed gives the same 50 keys on every run.
	std::mt19937 rng(46);
	for (int n = 0; n < 50; n++) {
		std::vector<uint8_t> k(8);
		for (uint8_t &b : k)
			b = (uint8_t)rng();
		// DES ignores the low bit of each key byte, so the round keys taken before and after the
		// parity change must be identical.
		des_round_keys before = schedule(k);
		des_set_odd_parity(k.data());
		EXPECT_EQ(des_check_key_parity(k.data()), 1);
		for (uint8_t b : k)
			EXPECT_EQ(__builtin_popcount(b) % 2, 1);
		des_round_keys after = schedule(k);
		EXPECT_EQ(std::memcmp(before.rk, after.rk, sizeof(before.rk)), 0);
	}
	std::vector<uint8_t> k = bytes("133457799bbcdff1");
	EXPECT_EQ(des_check_key_parity(k.data()), 1);
	// Byte 3 goes from 0x79, with five bits set, to 0x78, with four. The fixup has to set that bit
	// again and leave the other bytes alone.
	k[3] ^= 1;
	EXPECT_EQ(des_check_key_parity(k.data()), 0);
	des_fixup_key_parity(k.data());
	EXPECT_EQ(hex(k), "133457799bbcdff1");
}

TEST(Des, CheckedScheduling)
{
	des_round_keys ks, untouched;
	std::memset(&ks, 0x5a, sizeof(ks));
	// Kept as a reference copy: the three refused keys below must leave every byte of ks as it
	// was.
	untouched = ks;

	std::vector<uint8_t> weak = bytes("fe01fe01fe01fe01");
	EXPECT_EQ(des_set_key_checked(weak.data(), &ks), -2);
	// The last byte f0 has four bits set where f1 has five, so this byte alone breaks the parity.
	std::vector<uint8_t> even = bytes("133457799bbcdff0");
	EXPECT_EQ(des_set_key_checked(even.data(), &ks), -1);
	// Parity is reported before weakness.
	std::vector<uint8_t> both = bytes("0001010101010101");
	EXPECT_EQ(des_set_key_checked(both.data(), &ks), -1);
	EXPECT_EQ(std::memcmp(&ks, &untouched, sizeof(ks)), 0);

	std::vector<uint8_t> good = bytes("133457799bbcdff1");
	EXPECT_EQ(des_set_key_checked(good.data(), &ks), 0);
	// Only rk is compared, because key setup does not write spare and those bytes differ between
	// the two objects.
	EXPECT_EQ(std::memcmp(ks.rk, schedule(good).rk, sizeof(ks.rk)), 0);

	// By default no check is made, and the ESP entry point always succeeds.
	EXPECT_EQ(des_check_key, 0);
	EXPECT_EQ(des_set_key(weak.data(), &ks), 0);
	EXPECT_EQ(des_key_sched(even.data(), &ks), 0);
	// This is a global, so it must return to 0 before the test ends. The EXPECT macros carry on
	// after a failure, so the reset below is still reached.
	des_check_key = 1;
	EXPECT_EQ(des_set_key(weak.data(), &ks), -2);
	EXPECT_EQ(des_key_sched(even.data(), &ks), -1);
	des_check_key = 0;
}

// The example of the triple-DES recommendation: three distinct keys, three blocks.
TEST(TripleDes, ThreeKeyExample)
{
	// Three 8-byte keys laid end to end, at offsets 0, 8 and 16.
	std::vector<uint8_t> key = bytes("0123456789abcdef23456789abcdef01456789abcdef0123");
	des_round_keys k1, k2, k3;
	des_set_key_unchecked(key.data(), &k1);
	des_set_key_unchecked(key.data() + 8, &k2);
	des_set_key_unchecked(key.data() + 16, &k3);
	// The odd spelling is part of the published text. Correcting it would change the first block,
	// "The qufc", and with it the expected ciphertext. The 24 characters make three blocks, each
	// encrypted on its own.
	std::vector<uint8_t> plain = vxtest::text("The qufck brown fox jump");
	std::vector<uint8_t> b = plain;
	for (int i = 0; i < 24; i += 8)
		des_ecb3_encrypt(b.data() + i, b.data() + i, &k1, &k2, &k3, 1);
	EXPECT_EQ(hex(b), "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
	for (int i = 0; i < 24; i += 8)
		des_ecb3_encrypt(b.data() + i, b.data() + i, &k1, &k2, &k3, 0);
	EXPECT_EQ(b, plain);
}

TEST(TripleDes, EqualKeysAreSingleDesAndOptionTwoIsEde)
{
	for (const auto &v : ecb_vectors) {
		des_round_keys k = schedule(bytes(v.key));
		std::vector<uint8_t> b = bytes(v.plain), out(8);
		// With equal keys the middle decryption cancels the first encryption and leaves a single
		// E(k, x), so the single-DES ciphertexts apply.
		des_ecb3_encrypt(b.data(), out.data(), &k, &k, &k, 1);
		EXPECT_EQ(hex(out), v.cipher);
	}

	// Keying option 2 (k3 = k1): E(k1, D(k2, E(k1, x))) through the single-DES calls.
	des_round_keys k1 = schedule(bytes("0123456789abcdef"));
	des_round_keys k2 = schedule(bytes("fedcba9876543210"));
	std::vector<uint8_t> x = bytes("4e6f772069732074"), want = x, got(8), back(8);
	des_ecb_encrypt(want.data(), want.data(), &k1, 1);
	des_ecb_encrypt(want.data(), want.data(), &k2, 0);
	des_ecb_encrypt(want.data(), want.data(), &k1, 1);
	des_ecb3_encrypt(x.data(), got.data(), &k1, &k2, &k1, 1);
	EXPECT_EQ(got, want);
	des_ecb3_encrypt(got.data(), back.data(), &k1, &k2, &k1, 0);
	EXPECT_EQ(back, x);

	// The word routines agree with the byte entry point.
	uint32_t w[2] = { 0x20776f4e, 0x74207369 };
	// w holds x as two little-endian words: bytes 4e 6f 77 20 become 0x20776f4e.
	des_encrypt3(w, &k1, &k2, &k1);
	// The cast on got[3] matters: without it the byte is promoted to int, and a shift by 24 can
	// reach the sign bit.
	EXPECT_EQ(w[0], (uint32_t)got[0] | got[1] << 8 | got[2] << 16 | (uint32_t)got[3] << 24);
	// Decryption takes the keys in the same order as encryption; the caller does not reverse them.
	des_decrypt3(w, &k1, &k2, &k1);
	EXPECT_EQ(w[0], 0x20776f4eu);
	EXPECT_EQ(w[1], 0x74207369u);
}

// The CBC example of the DES modes-of-operation standard.
const char fips81_key[] = "0123456789abcdef";
const char fips81_iv[] = "1234567890abcdef";
const char fips81_cipher[] = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";

TEST(DesCbc, ModesExampleBothEntryPointsAndInPlace)
{
	des_round_keys k = schedule(bytes(fips81_key));
	const std::vector<uint8_t> plain = vxtest::text("Now is the time for all ");

	// The triple-DES call gets the same key three times, which reduces it to single DES, so both
	// entry points share one expected ciphertext.
	for (int triple = 0; triple < 2; triple++) {
		for (int in_place = 0; in_place < 2; in_place++) {
			SCOPED_TRACE(testing::Message() << "triple " << triple << " in place " << in_place);
			// The IV is rebuilt for each run because the calls overwrite it.
			std::vector<uint8_t> iv = bytes(fips81_iv), buf = plain, out(24);
			uint8_t *dst = in_place ? buf.data() : out.data();
			if (triple)
				des_ede3_cbc_encrypt(buf.data(), dst, 24, &k, &k, &k, iv.data(), 1);
			else
				des_ncbc_encrypt(buf.data(), dst, 24, &k, iv.data(), 1);
			EXPECT_EQ(hex(dst, 24), fips81_cipher);
			// Encryption leaves the last ciphertext block in the IV buffer, which lets a later
			// call continue the chain. Hex digits 32 to 47 are bytes 16 to 23.
			EXPECT_EQ(hex(iv), std::string(fips81_cipher + 32));

			std::vector<uint8_t> c(dst, dst + 24), p(24);
			iv = bytes(fips81_iv);
			uint8_t *pd = in_place ? c.data() : p.data();
			if (triple)
				des_ede3_cbc_encrypt(c.data(), pd, 24, &k, &k, &k, iv.data(), 0);
			else
				des_ncbc_encrypt(c.data(), pd, 24, &k, iv.data(), 0);
			EXPECT_EQ(std::vector<uint8_t>(pd, pd + 24), plain);
			// Decryption must also leave the last ciphertext block here, even in place, where that
			// block has been overwritten with plaintext by the time the call returns.
			EXPECT_EQ(hex(iv), std::string(fips81_cipher + 32));
		}
	}
}

TEST(DesCbc, PartialFinalBlockAndEmptyBuffer)
{
	des_round_keys k = schedule(bytes(fips81_key));
	const std::vector<uint8_t> plain = vxtest::text("Now is the t");	// 12 bytes
	// Encryption rounds the length up to whole blocks, so 12 bytes in produce 16 bytes out, and
	// the output buffer needs room for them.
	std::vector<uint8_t> iv = bytes(fips81_iv), out(20, 0xee);
	des_ncbc_encrypt(plain.data(), out.data(), 12, &k, iv.data(), 1);
	// The second block is "the t" padded with zeros; four guard bytes stay.
	EXPECT_EQ(hex(out.data(), 8), "e5c7cdde872bf27c");
	for (int i = 16; i < 20; i++)
		EXPECT_EQ(out[i], 0xee);
	EXPECT_EQ(hex(iv), hex(out.data() + 8, 8));
	std::vector<uint8_t> padded = plain;
	padded.resize(16, 0);
	std::vector<uint8_t> iv2 = bytes(fips81_iv), whole(16);
	des_ncbc_encrypt(padded.data(), whole.data(), 16, &k, iv2.data(), 1);
	EXPECT_EQ(hex(whole), hex(out.data(), 16));

	std::vector<uint8_t> back(16, 0xee);
	iv = bytes(fips81_iv);
	// The length is that of the plaintext: the call reads both full ciphertext blocks but writes
	// only 12 bytes, so the last four of back keep their fill.
	des_ncbc_encrypt(out.data(), back.data(), 12, &k, iv.data(), 0);
	EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 12), plain);
	for (int i = 12; i < 16; i++)
		EXPECT_EQ(back[i], 0xee);
	EXPECT_EQ(hex(iv), hex(out.data() + 8, 8));

	// A zero length must change neither the IV nor the output.
	std::vector<uint8_t> iv0 = bytes(fips81_iv), none(8, 0xee);
	des_ncbc_encrypt(plain.data(), none.data(), 0, &k, iv0.data(), 1);
	EXPECT_EQ(hex(iv0), fips81_iv);
	EXPECT_EQ(none, std::vector<uint8_t>(8, 0xee));
}

TEST(Des, OptionsString)
{
	const char *a = des_options();
	EXPECT_STREQ(a, "des(idx,cisc,4,long)");
	// Compares addresses, not text: repeated calls must return the same string.
	EXPECT_EQ(des_options(), a);
}

} // namespace

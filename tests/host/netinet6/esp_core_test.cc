// The ESP table and cipher framework: lookups and key checks, schedules built once, the
// CBC and counter engines over chains of every shape against contiguous packets and the
// published vectors (RFC 3602, RFC 3686), the header forms, and esp_auth.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
#include "crypto/crypto_test_util.h"
#include "ipsec_fixture.h"
#include "crypto/blowfish/blowfish.h"
#include "crypto/cast128/cast128.h"
#include "crypto/des/des.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "netinet6/ah.h"
#include "netinet6/esp.h"
#include "netinet6/esp_aesctr.h"
#include "netinet6/ipsec.h"
#include "netkey/keydb.h"

using namespace vx;
using ipsecfx::Bytes;
using ipsecfx::Sa;
using vxtest::bytes;
using vxtest::hex;

namespace {

// Packets with a fixed 20-byte lead are run through the ESP algorithm table's encrypt and decrypt
// functions, and the resulting bytes are compared with published vectors, the cipher libraries or
// the result for an uncut chain. The usual order is to look up the algorithm, build the key
// schedule, set the SA's IV, build a chain and call the engine. The IV is set again before a
// repeated encryption because encrypting changes it. On success take() checks, copies and frees
// the chain; when an engine refuses, it has freed the chain itself, so the tests must not touch it
// again.
constexpr int kOff = 20;	/* the ESP header follows a 20-byte IPv4 header */

struct EspTest : ::testing::Test {
	void SetUp() override { mbw::start(); }
	void TearDown() override
	{
		// Refusal tests rely on this as well: a chain left behind by a failing call shows up here.
		// Schedules are allocated under M_SECA, which the schedule test measures on its own.
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
		EXPECT_EQ(mbw::malloc_live(M_TEMP), 0);
	}
};

/* IPv4 stand-in header, ESP SPI and sequence number, then the rest. */
Bytes
esp_packet(const Bytes &rest, uint32_t seq = 0x01020304, bool old = false)
{
	// The new form puts the rest at byte 28 and the old form, without a sequence number, at byte
	// 24. Callers begin the rest with room for the IV where the form carries one.
	Bytes b(kOff, 0x45);
	Bytes h = { 0, 0, 0x10, 0x01 };
	if (!old)
		h.insert(h.end(), { (uint8_t)(seq >> 24), (uint8_t)(seq >> 16), (uint8_t)(seq >> 8),
		    (uint8_t)seq });
	return ipsecfx::cat({ b, h, rest });
}

/* The packet's bytes from off, the chain freed. */
Bytes
take(mbuf *m, size_t off = 0)
{
	// The header's recorded length has to match the sum of the mbufs, so an engine that replaces
	// mbufs without keeping the two in step fails here. The chain is gone afterwards, and off must
	// not exceed its length.
	EXPECT_EQ(mbw::check_chain(m), "");
	EXPECT_EQ(mbw::chain_len(m), m->m_pkthdr.len);
	Bytes b = mbw::bytes_of(m);
	m_freem(m);
	return Bytes(b.begin() + (long)off, b.end());
}

TEST_F(EspTest, LookupAndMaxima)
{
	// The -1 for des-cbc says that the IV length is not fixed but depends on the SA, so it has to
	// be asked for through the ivlen function, as done further down.
	const struct { int id; const char *name; size_t pad; int ivlen; } rows[] = {
		{ 2, "des-cbc", 8, -1 }, { 3, "3des-cbc", 8, 8 }, { 11, "null", 1, 0 },
		{ 7, "blowfish-cbc", 8, 8 }, { 6, "cast128-cbc", 8, 8 },
		{ 12, "rijndael-cbc", 16, 16 }, { 13, "aes-ctr", 16, 8 },
	};
	int found = 0;
	// The range goes below zero and past 255, so out-of-range identifiers as well as the gaps
	// between the known ones must give null.
	for (int id = -1; id < 300; id++) {
		const esp_algorithm *a = esp_algorithm_lookup(id);
		const char *want = nullptr;
		for (auto &r : rows)
			if (r.id == id) {
				want = r.name;
				ASSERT_NE(a, nullptr);
				EXPECT_EQ(a->padbound, r.pad);
				EXPECT_EQ(a->fixed_ivlen, r.ivlen);
			}
		if (want == nullptr) {
			EXPECT_EQ(a, nullptr) << id;
		} else {
			EXPECT_STREQ(a->name, want);
			found++;
		}
	}
	EXPECT_EQ(found, 7);
	EXPECT_EQ(esp_max_padbound(), 16u);
	EXPECT_EQ(esp_max_ivlen(), 16);
	/* The DES rule: 8 bytes, 4 for the old form's short IV and the derived form. */
	const esp_algorithm *des = esp_algorithm_lookup(2);
	EXPECT_EQ(des->ivlen(des, nullptr), 8);
	// The 4-byte IV flag is tried on the old form, and the derived flag on both. Derivation
	// shortens the IV to 4 only on the new form; combined with the old form the length stays 8.
	Sa n(2, Bytes(8, 1), 0, {}), o4(2, Bytes(8, 1), 0, {}, SADB_X_EXT_OLD | SADB_X_EXT_IV4B),
	    d(2, Bytes(8, 1), 0, {}, SADB_X_EXT_DERIV), od(2, Bytes(8, 1), 0, {},
	    SADB_X_EXT_OLD | SADB_X_EXT_DERIV);
	EXPECT_EQ(des->ivlen(des, &n.sav), 8);
	EXPECT_EQ(des->ivlen(des, &o4.sav), 4);
	EXPECT_EQ(des->ivlen(des, &d.sav), 4);
	EXPECT_EQ(des->ivlen(des, &od.sav), 8);
}

TEST_F(EspTest, KeyChecks)
{
	const Bytes weak = bytes("0101010101010101"), good = bytes("0123456789abcdef"),
	    good2 = bytes("fedcba9876543210"), aes128 = Bytes(16, 0x42);
	// The mature function answers 0 for a usable SA and 1 for a refused one. Lengths must be
	// exact, not merely between the limits: 20 bytes is no AES key. A counter-mode key carries a
	// 4-byte nonce at its end, so 20 and 36 bytes hold 128- and 256-bit keys, while 24 would leave
	// 20 for the cipher and is refused.
	const struct { const char *what; int id; Bytes key; uint32_t flags; int want; } rows[] = {
		{ "des", 2, good, 0, 0 },
		{ "des weak", 2, weak, 0, 1 },
		{ "des 4-byte IV on the new form", 2, good, SADB_X_EXT_IV4B, 1 },
		{ "des 4-byte IV on the old form", 2, good, SADB_X_EXT_OLD | SADB_X_EXT_IV4B, 0 },
		{ "des no key", 2, {}, 0, 1 },
		{ "3des", 3, ipsecfx::cat({ good, good2, good }), 0, 0 },
		{ "3des middle weak", 3, ipsecfx::cat({ good, weak, good2 }), 0, 1 },
		{ "3des old", 3, ipsecfx::cat({ good, good2, good }), SADB_X_EXT_OLD, 1 },
		{ "blowfish 40 bits", 7, Bytes(5, 7), 0, 0 },
		{ "blowfish 32 bits", 7, Bytes(4, 7), 0, 1 },
		{ "cast 128", 6, Bytes(16, 7), 0, 0 },
		{ "aes 128", 12, aes128, 0, 0 },
		{ "aes 160 inside the bounds", 12, Bytes(20, 7), 0, 1 },
		{ "aes derived", 12, aes128, SADB_X_EXT_DERIV, 1 },
		{ "ctr 160", 13, Bytes(20, 7), 0, 0 },
		{ "ctr 288", 13, Bytes(36, 7), 0, 0 },
		{ "ctr 192 inside the bounds", 13, Bytes(24, 7), 0, 1 },
		{ "ctr old form", 13, Bytes(20, 7), SADB_X_EXT_OLD, 1 },
		{ "ctr derived", 13, Bytes(20, 7), SADB_X_EXT_DERIV, 1 },
		{ "null", 11, {}, 0, 0 },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		Sa sa(r.id, r.key, 0, {}, r.flags);
		EXPECT_EQ(esp_algorithm_lookup(r.id)->mature(&sa.sav), r.want);
	}
}

TEST_F(EspTest, ScheduleOncePerSaAndFailuresFreeIt)
{
	const esp_algorithm *aes = esp_algorithm_lookup(12);
	Sa sa(12, bytes("06a9214036b8a15b512e03d534120006"), 0, {});
	ASSERT_EQ(esp_schedule(aes, &sa.sav), 0);
	EXPECT_EQ(sa.sav.schedlen, 488u);
	void *first = sa.sav.sched;
	sa.eext[8] ^= 0xff;			/* a changed key does not reschedule */
	ASSERT_EQ(esp_schedule(aes, &sa.sav), 0);
	EXPECT_EQ(sa.sav.sched, first);
	// The result below is the published one for the key before the flip, which proves that the
	// kept schedule is really the one used and not just the same pointer.
	sa.set_iv(bytes("3dafba429d9eb430b422da802c9fac41"));
	mbuf *m = ipsecfx::chain(esp_packet(ipsecfx::cat({ Bytes(16, 0),
	    bytes("53696e676c6520626c6f636b206d7367") })));
	ASSERT_EQ(esp_cbc_encrypt(m, kOff, 0, &sa.sav, aes, 16), 0);
	// The ciphertext starts after the 8-byte ESP header and the 16-byte IV.
	EXPECT_EQ(hex(take(m, kOff + 24)), "e353779c1079aeb82708942dbe77181a");

	Sa shortkey(12, Bytes(8, 1), 0, {});
	EXPECT_EQ(esp_schedule(aes, &shortkey.sav), EINVAL);
	Sa nokey(12, {}, 0, {});
	EXPECT_EQ(esp_schedule(aes, &nokey.sav), EINVAL);
	EXPECT_EQ(nokey.sav.sched, nullptr);

	Sa nomem(12, Bytes(16, 1), 0, {});
	// Index 0 makes the next M_SECA allocation fail, and -1 turns the failure off again.
	mbw::fail_malloc_at(M_SECA, 0);
	EXPECT_EQ(esp_schedule(aes, &nomem.sav), ENOBUFS);
	mbw::fail_malloc_at(M_SECA, -1);
	// No length may be recorded when there is no schedule behind it.
	EXPECT_EQ(nomem.sav.schedlen, 0u);

	/* A DES key the library refuses (parity checked): the schedule is wiped and freed. */
	const long live = mbw::malloc_live(M_SECA);
	// This switch is global to the DES library and must be cleared again, or later tests would
	// have their keys parity checked too. The key's first byte is 00, which has an even number of
	// set bits where DES wants an odd number.
	des_check_key = 1;
	Sa bad(2, bytes("0023456789abcdef"), 0, {});
	EXPECT_EQ(esp_schedule(esp_algorithm_lookup(2), &bad.sav), EINVAL);
	des_check_key = 0;
	EXPECT_EQ(bad.sav.sched, nullptr);
	EXPECT_EQ(bad.sav.schedlen, 0u);
	EXPECT_EQ(mbw::malloc_live(M_SECA), live);
}

TEST_F(EspTest, Rfc3602ThroughTheCbcEngine)
{
	const struct { const char *key, *iv, *plain, *cipher; } rows[] = {
		{ "06a9214036b8a15b512e03d534120006", "3dafba429d9eb430b422da802c9fac41",
		  "53696e676c6520626c6f636b206d7367", "e353779c1079aeb82708942dbe77181a" },
		{ "c286696d887c9aa0611bbb3e2025a45a", "562e17996d093d28ddb3ba695a2e6f58",
		  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		  "d296cd94c2cccf8a3a863028b5e1dc0a7586602d253cfff91b8266bea6d61ab1" },
		{ "6c3ea0477630ce21a2ce334aa746c2cd", "c782dc4c098c66cbd9cd27d825682c81",
		  "5468697320697320612034382d62797465206d657373616765202865786163746c7920332041"
		  "455320626c6f636b7329",
		  "d0a02b3836451753d493665d33f0e8862dea54cdb293abc7506939276772f8d5021c19216bad"
		  "525c8579695d83ba2684" },
		{ "56e47a38c5598974bc46903dba290349", "8ce82eefbea0da3c44699ed7db51b7d9",
		  "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7"
		  "c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf",
		  "c30e32ffedc0774e6aff6af0869f71aa0f3af07a9a31a9c684db207eb0ef8e4e35907aa632c3ffdf"
		  "868bb7b29d3d46ad83ce9f9a102ee99d49a53e87f4c3da55" },
	};
	const esp_algorithm *aes = esp_algorithm_lookup(12);
	for (auto &r : rows) {
		SCOPED_TRACE(r.key);
		Sa sa(12, bytes(r.key), 0, {});
		ASSERT_EQ(esp_schedule(aes, &sa.sav), 0);
		sa.set_iv(bytes(r.iv));
		// Copied before encrypting, because the engine overwrites the SA's buffer.
		const Bytes iv = sa.ivbuf;
		// The IV occupies bytes 28 to 43 and the body starts at 44. The cut at 29 falls one byte
		// into the IV, its repeat makes an empty mbuf, and the one at 51 splits the first cipher
		// block after 7 bytes.
		mbuf *m = ipsecfx::chain(esp_packet(ipsecfx::cat({ Bytes(16, 0), bytes(r.plain) })),
		    { 29, 29, 51 });
		ASSERT_EQ(esp_cbc_encrypt(m, kOff, 0, &sa.sav, aes, 16), 0);
		const Bytes out = take(m, kOff + 8);
		EXPECT_EQ(hex(out), std::string(r.iv) + r.cipher);	/* the SA's IV was placed */
		EXPECT_NE(sa.ivbuf, iv);				/* and then stirred */
		m = ipsecfx::chain(esp_packet(out), { 40, 41 });
		// The SA's IV is deliberately not restored. It has been stirred by now, so the plaintext
		// can only come out right if decryption reads the IV from the packet.
		ASSERT_EQ(esp_cbc_decrypt(m, kOff, &sa.sav, aes, 16), 0);
		EXPECT_EQ(hex(take(m, kOff + 24)), r.plain);
	}
}

/* What a contiguous body must become: CBC by the cipher libraries' own chaining. */
Bytes
reference_cbc(int id, const Bytes &key, const Bytes &iv8, const Bytes &plain)
{
	Bytes out(plain.size());
	// The library calls advance the IV in place, so they work on a copy and leave the caller's
	// alone.
	Bytes iv = iv8;
	switch (id) {
	case 2: {
		des_round_keys ks;
		des_set_key_unchecked(key.data(), &ks);
		des_ncbc_encrypt(plain.data(), out.data(), (long)plain.size(), &ks, iv.data(), 1);
		break;
	}
	case 3: {
		des_round_keys k[3];
		for (int i = 0; i < 3; i++)
			des_set_key_unchecked(key.data() + 8 * i, &k[i]);
		des_ede3_cbc_encrypt(plain.data(), out.data(), (long)plain.size(), &k[0], &k[1],
		    &k[2], iv.data(), 1);
		break;
	}
	case 7: {
		static bf_key_state ks;
		BF_set_key(&ks, (int)key.size(), key.data());
		BF_cbc_encrypt(plain.data(), out.data(), (long)plain.size(), &ks, iv.data(), 1);
		break;
	}
	case 6: {
		cast128_subkeys ks;
		cast128_setkey(&ks, key.data(), (int)key.size());
		// CAST-128 is chained by hand here: XOR the plaintext block with the IV, encrypt, and keep
		// the ciphertext as the next IV. The plaintext must be a multiple of 8 bytes, or the last
		// round would run past its end.
		for (size_t o = 0; o < plain.size(); o += 8) {
			uint8_t b[8];
			for (int i = 0; i < 8; i++)
				b[i] = plain[o + i] ^ iv[i];
			cast128_encrypt(&ks, b, &out[o]);
			std::memcpy(iv.data(), &out[o], 8);
		}
		break;
	}
	}
	return out;
}

TEST_F(EspTest, LibraryCbcAgreesForTheEightByteCiphers)
{
	const struct { int id; Bytes key; } rows[] = {
		{ 2, bytes("0123456789abcdef") },
		{ 3, bytes("0123456789abcdeffedcba987654321089abcdef01234567") },
		{ 7, Bytes(56, 0x3c) },
		{ 6, bytes("0123456712345678234567893456789a") },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.id);
		const esp_algorithm *a = esp_algorithm_lookup(r.id);
		Sa sa(r.id, r.key, 0, {});
		ASSERT_EQ(esp_schedule(a, &sa.sav), 0);
		sa.set_iv(bytes("1122334455667788"));
		// 240 bytes make 30 blocks of 8, so the chaining is carried well beyond the first IV.
		const Bytes plain = ipsecfx::range(240, 3);
		mbuf *m = ipsecfx::chain(esp_packet(ipsecfx::cat({ Bytes(8, 0), plain })));
		ASSERT_EQ(esp_cbc_encrypt(m, kOff, 0, &sa.sav, a, 8), 0);
		EXPECT_EQ(hex(take(m, kOff + 16)),
		    hex(reference_cbc(r.id, r.key, bytes("1122334455667788"), plain)));
	}
}

TEST_F(EspTest, DesHeaderForms)
{
	const Bytes key = bytes("0123456789abcdef");
	const Bytes plain = ipsecfx::range(32, 9);
	const esp_algorithm *des = esp_algorithm_lookup(2);
	/* Derived: the sequence field is the IV, extended by its complement; body at 8. */
	Sa d(2, key, 0, {}, SADB_X_EXT_DERIV);
	ASSERT_EQ(esp_schedule(des, &d.sav), 0);
	// Set by hand because set_iv is not used: this form has no stored IV, and the engine still
	// compares its ivlen argument with the SA's.
	d.sav.ivlen = 4;
	mbuf *m = ipsecfx::chain(esp_packet(plain, 0xa1b2c3d4));
	ASSERT_EQ(esp_cbc_encrypt(m, kOff, 0, &d.sav, des, 4), 0);
	const Bytes body = take(m, kOff + 8);
	// The expected IV is worked out from the sequence number a1b2c3d4: inverting each byte gives
	// 5e4d3c2b, and the two halves together make the 8 bytes DES needs. Nothing extra is sent, so
	// the body follows the sequence field directly.
	EXPECT_EQ(hex(body), hex(reference_cbc(2, key, bytes("a1b2c3d45e4d3c2b"), plain)));
	// Byte 25 lies inside the sequence field (bytes 24 to 27), so the IV has to be gathered from
	// two mbufs.
	m = ipsecfx::chain(esp_packet(body, 0xa1b2c3d4), { 25 });
	ASSERT_EQ(esp_cbc_decrypt(m, kOff, &d.sav, des, 4), 0);
	EXPECT_EQ(take(m, kOff + 8), plain);
	/* Old form with a 4-byte IV: SPI, IV, body at 8. */
	Sa o(2, key, 0, {}, SADB_X_EXT_OLD | SADB_X_EXT_IV4B);
	ASSERT_EQ(esp_schedule(des, &o.sav), 0);
	o.set_iv(bytes("01020304"));
	// The four zero bytes are the place for the IV, which the engine fills from the SA. It is
	// extended in the same way, 01020304 becoming 01020304fefdfcfb, but only the first half
	// travels.
	m = ipsecfx::chain(esp_packet(ipsecfx::cat({ Bytes(4, 0), plain }), 0, true));
	ASSERT_EQ(esp_cbc_encrypt(m, kOff, 0, &o.sav, des, 4), 0);
	EXPECT_EQ(hex(take(m, kOff + 4)),
	    "01020304" + hex(reference_cbc(2, key, bytes("01020304fefdfcfb"), plain)));
}

TEST_F(EspTest, RefusalsFreeTheChain)
{
	const esp_algorithm *aes = esp_algorithm_lookup(12);
	Sa sa(12, Bytes(16, 1), 0, {});
	ASSERT_EQ(esp_schedule(aes, &sa.sav), 0);
	sa.set_iv(Bytes(16, 2));
	// A 16-byte IV and two whole blocks: valid in itself, so the first two rows can fail only
	// because of the IV length passed in. The short row ends at byte 38, before the body offset of
	// 44.
	const Bytes good = esp_packet(Bytes(16 + 32, 0));
	struct {
		const char *what;
		Bytes pkt;
		int ivlen;
		int want;
		bool enc;
	} rows[] = {
		{ "ivlen not the SA's", good, 8, EINVAL, false },
		{ "ivlen not the SA's, encrypting", good, 8, EINVAL, true },
		{ "body not whole blocks", esp_packet(Bytes(16 + 33, 0)), 16, EINVAL, false },
		{ "shorter than the body offset", esp_packet(Bytes(10, 0)), 16, EINVAL, false },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		mbuf *m = ipsecfx::chain(r.pkt);
		EXPECT_EQ(r.enc ? esp_cbc_encrypt(m, kOff, 0, &sa.sav, aes, r.ivlen)
		    : esp_cbc_decrypt(m, kOff, &sa.sav, aes, r.ivlen), r.want);
		// Checked inside the loop, so that a leak is reported against the row that caused it.
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
	}
	/* Output mbufs running out, first or halfway (a 3008-byte body takes two clusters):
	 * the input and the new mbufs so far are freed. */
	const Bytes big = esp_packet(Bytes(16 + 3008, 5));
	const struct { int mbuf_at, cluster_at; } fails[] = { { 0, -1 }, { 1, -1 }, { -1, 0 },
		{ -1, 1 } };
	for (auto &f : fails) {
		mbuf *m = ipsecfx::chain(big);
		// Armed only after the input chain exists; otherwise building the chain would use up the
		// failure meant for the engine's output. Both are disarmed again before the next round
		// builds its own chain.
		mbw::fail_mbuf_at(f.mbuf_at);
		mbw::fail_cluster_at(f.cluster_at);
		EXPECT_EQ(esp_cbc_decrypt(m, kOff, &sa.sav, aes, 16), ENOBUFS) << f.mbuf_at;
		mbw::fail_mbuf_at(-1);
		mbw::fail_cluster_at(-1);
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
	}
}

/* A random chain of the bytes: cuts anywhere, empty mbufs, an odd lead. */
mbuf *
random_chain(const Bytes &b, std::mt19937 &rng)
{
	std::vector<int> cuts;
	int at = 0;
	while (at < (int)b.size()) {
		// A step of 0 repeats the previous cut and gives an empty mbuf. One time in four the step
		// is limited to 0, 1 or 2 bytes, so a block of 16 can be spread over many mbufs.
		int step = (int)(rng() % 40);
		if (rng() % 4 == 0)
			step = (int)(rng() % 3);	/* blocks over several tiny mbufs */
		at = std::min((int)b.size(), at + step);
		cuts.push_back(at);
	}
	// The last cut is always the end of the data, which needs no cut of its own. The bytes must
	// not be empty, since there would then be nothing to remove.
	cuts.pop_back();
	return ipsecfx::chain(b, cuts, (int)(rng() % 4));
}

TEST_F(EspTest, ChainShapesGiveTheContiguousResult)
{
	// The fixed seed makes a failing shape come back on the next run. Adding or removing a call to
	// rng changes the shapes that follow it.
	std::mt19937 rng(20261229);
	const struct { int id; Bytes key; int ivlen; } rows[] = {
		{ 2, bytes("0123456789abcdef"), 8 },
		{ 3, bytes("0123456789abcdeffedcba987654321089abcdef01234567"), 8 },
		{ 7, Bytes(16, 0x3c), 8 },
		{ 6, Bytes(16, 0x5a), 8 },
		{ 12, Bytes(32, 0x77), 16 },
		{ 13, Bytes(20, 0x66), 8 },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.id);
		const esp_algorithm *a = esp_algorithm_lookup(r.id);
		Sa sa(r.id, r.key, 0, {});
		ASSERT_EQ(esp_schedule(a, &sa.sav), 0);
		for (int round = 0; round < 60; round++) {
			// The first 40 rounds use up to 20 blocks and the rest up to 60. For the 8-byte
			// ciphers that is at most 160 bytes and then up to 480, so only the later rounds can
			// pass the 224 bytes above which output goes into clusters.
			const size_t blocks = 1 + rng() % (round < 40 ? 20 : 60);
			Bytes body(blocks * a->padbound);
			for (auto &c : body)
				c = (uint8_t)rng();
			const Bytes pkt = esp_packet(ipsecfx::cat({ Bytes((size_t)r.ivlen, 0), body }));
			const Bytes iv = ipsecfx::range((size_t)r.ivlen, (uint8_t)round);
			// Counter mode takes its IV from this count, so it stays the same for both encryptions
			// of a round, or their results could not be equal.
			sa.replay.count = 1000 + (uint64_t)round;
			auto encrypt = [&](mbuf *m) {
				// Restored for each run because encryption stirs the stored IV; the second run
				// would otherwise start from another one.
				sa.set_iv(iv);
				EXPECT_EQ(a->encrypt(m, kOff, 0, &sa.sav, a, r.ivlen), 0);
				return take(m);
			};
			// The uncut chain sets the expected bytes, and the randomly cut one must reproduce the
			// whole packet, header and IV included.
			const Bytes want = encrypt(ipsecfx::chain(pkt));
			EXPECT_EQ(encrypt(random_chain(pkt, rng)), want);
			mbuf *m = random_chain(want, rng);
			sa.set_iv(iv);
			ASSERT_EQ(a->decrypt(m, kOff, &sa.sav, a, r.ivlen), 0);
			/* Output mbufs hold whole blocks; above 224 bytes they are clusters. */
			mbuf *n = m;
			// Walks to the mbuf that holds the body's first byte, at 36 with an 8-byte IV and 44
			// with a 16-byte one. The block check begins with the mbuf after it, since that one
			// may also hold header bytes.
			int body_at = kOff + 8 + r.ivlen;
			while (n != nullptr && body_at >= n->m_len && n->m_next != nullptr) {
				body_at -= n->m_len;
				n = n->m_next;
			}
			for (n = n->m_next; n != nullptr; n = n->m_next) {
				EXPECT_EQ(n->m_len % (int)a->padbound, 0);
				if (n->m_len > MLEN) {
					EXPECT_TRUE(n->m_flags & MB_EXTERNAL);
				}
			}
			EXPECT_EQ(take(m, kOff + 8 + r.ivlen), body);
		}
	}
}

TEST_F(EspTest, AesCtrRfc3686)
{
	const struct { const char *key, *nonce, *iv, *plain, *cipher; } rows[] = {
		{ "ae6852f8121067cc4bf7a5765577f39e", "00000030", "0000000000000000",
		  "53696e676c6520626c6f636b206d7367", "e4095d4fb7a7b3792d6175a3261311b8" },
		{ "7e24067817fae0d743d6ce1f32539163", "006cb6db", "c0543b59da48d90b",
		  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		  "5104a106168a72d9790d41ee8edad388eb2e1efc46da57c8fce630df9141be28" },
		{ "7691be035e5020a8ac6e618529f9a0dc", "00e0017b", "27777f3f4a1786f0",
		  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223",
		  "c1cf48a89f2ffdd9cf4652e9efdb72d74540a42bde6d7836d59a5ceaaef3105325b2072f" },
		{ "16af5b145fc9f579c175f93e3bfb0eed863d06ccfdb78515", "00000048", "36733c147d6d93cb",
		  "53696e676c6520626c6f636b206d7367", "4b55384fe259c9c84e7935a003cbe928" },
		{ "7c5cb2401b3dc33c19e7340819e0f69c678c3db8e6f6a91a", "0096b03b", "020c6eadc2cb500d",
		  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		  "453243fc609b23327edfaafa7131cd9f8490701c5ad4a79cfc1fe0ff42f4fb00" },
		{ "02bf391ee8ecb159b959617b0965279bf59b60a786d3e0fe", "0007bdfd", "5cbd60278dcc0912",
		  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223",
		  "96893fc55e5c722f540b7dd1ddf7e758d288bc95c69165884536c811662f2188abee0935" },
		{ "776beff2851db06f4c8a0542c8696f6c6a81af1eec96b4d37fc1d689e6c1c104", "00000060",
		  "db5672c97aa8f0b2", "53696e676c6520626c6f636b206d7367",
		  "145ad01dbf824ec7560863dc71e3e0c0" },
		{ "f6d66d6bd52d59bb0796365879eff886c66dd51a5b6a99744b50590c87a23884", "00faac24",
		  "c1585ef15a43d875",
		  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		  "f05e231b3894612c49ee000b804eb2a9b8306b508f839d6a5530831d9344af1c" },
		{ "ff7a617ce69148e4f1726e2f43581de2aa62d9f805532edff1eed687fb54153d", "001cc5b7",
		  "51a51d70a1c11148",
		  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223",
		  "eb6c52821d0bbbf7ce7594462aca4faab407df866569fd07f48cc0b583d6071f1ec0e6b8" },
	};
	const esp_algorithm *ctr = esp_algorithm_lookup(13);
	for (auto &r : rows) {
		SCOPED_TRACE(r.key);
		// The key handed to the SA is the cipher key with the 4-byte nonce appended.
		Sa sa(13, ipsecfx::cat({ bytes(r.key), bytes(r.nonce) }), 0, {});
		ASSERT_EQ(ctr->mature(&sa.sav), 0);
		ASSERT_EQ(esp_schedule(ctr, &sa.sav), 0);
		EXPECT_EQ(sa.sav.schedlen, 244u);
		// Needed for the IV length of 8. The zeros themselves never reach the packet, because the
		// IV sent is taken from the counter.
		sa.set_iv(Bytes(8, 0));
		const Bytes plain = bytes(r.plain);
		/* The IV sent is the SA's send counter. */
		uint64_t count = 0;
		// Folds the vector's IV into the counter with the first byte most significant, the order
		// in which it appears in the packet.
		for (uint8_t c : bytes(r.iv))
			count = count << 8 | c;
		sa.replay.count = count;
		// The 0xee bytes are a marker: the output must show the vector's IV in their place. The
		// cut at 30 falls inside the IV, which occupies bytes 28 to 35.
		mbuf *m = ipsecfx::chain(esp_packet(ipsecfx::cat({ Bytes(8, 0xee), plain })), { 30 });
		if (plain.size() % 16 == 0) {
			ASSERT_EQ(esp_aesctr_encrypt(m, kOff, 0, &sa.sav, ctr, 8), 0);
			EXPECT_EQ(hex(take(m, kOff + 8)), std::string(r.iv) + r.cipher);
		} else {
			/* Output pads to 16: a 36-byte payload is refused and freed. */
			EXPECT_EQ(esp_aesctr_encrypt(m, kOff, 0, &sa.sav, ctr, 8), EINVAL);
			EXPECT_EQ(mbw::mbufs_in_use(), 0);
		}
		/* Input accepts any length, the last keystream block cut short. */
		m = ipsecfx::chain(esp_packet(ipsecfx::cat({ bytes(r.iv), bytes(r.cipher) })),
		    { 37, 37, 45 });
		// The body starts at 36, so the cuts leave one byte, an empty mbuf and then 8 bytes before
		// the rest. With 36 bytes of data the third keystream block is used for only 4 of them.
		ASSERT_EQ(esp_aesctr_decrypt(m, kOff, &sa.sav, ctr, 8), 0);
		EXPECT_EQ(hex(take(m, kOff + 16)), r.plain);
	}
	Sa sa(13, Bytes(20, 1), 0, {});
	ASSERT_EQ(esp_schedule(ctr, &sa.sav), 0);
	sa.set_iv(Bytes(8, 0));
	mbuf *m = ipsecfx::chain(esp_packet(Bytes(8 + 16, 0)));
	EXPECT_EQ(esp_aesctr_decrypt(m, kOff, &sa.sav, ctr, 16), EINVAL);	/* ivlen */
	// Only 4 of the 8 IV bytes are there, so the packet ends at 32, before the body offset of 36.
	m = ipsecfx::chain(esp_packet(Bytes(4, 0)));
	EXPECT_EQ(esp_aesctr_decrypt(m, kOff, &sa.sav, ctr, 8), EINVAL);	/* short */
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
}

TEST_F(EspTest, AuthenticatorOverTheChain)
{
	Sa sa(11, {}, 3, Bytes(20, 0x0b));
	const Bytes pkt = esp_packet(ipsecfx::range(40, 7));
	const Bytes covered(pkt.begin() + kOff, pkt.end());
	/* hmac-sha1 of the covered bytes, from an independent HMAC. */
	const ah_algorithm *a = ah_algorithm_lookup(3);
	// The expected value comes from the algorithm's own init, loop and result over one contiguous
	// buffer. What the test compares is therefore the walk over the mbufs and the range covered,
	// not the HMAC itself.
	ah_calc_state st;
	ASSERT_EQ(a->init(&st, &sa.sav), 0);
	a->loop(&st, covered.data(), covered.size());
	uint8_t want[20];
	a->result(&st, want, sizeof(want));
	// The covered range is bytes 20 to 67. The shapes are an uncut chain, one with an empty and a
	// one-byte mbuf right at the start of the range, and one whose first mbuf ends well before it.
	for (std::vector<int> cuts : { std::vector<int>{}, { 20, 20, 21, 33 }, { 5, 60 } }) {
		mbuf *m = ipsecfx::chain(pkt, cuts);
		uint8_t sum[AH_MAXSUMSIZE];
		// The fill shows how far the result is written: 12 bytes of ICV, with byte 12 still 0xee.
		std::memset(sum, 0xee, sizeof(sum));
		ASSERT_EQ(esp_auth(m, kOff, covered.size(), &sa.sav, sum), 0);
		EXPECT_EQ(hex(sum, 12), hex(want, 12));
		EXPECT_EQ(sum[12], 0xee);
		// The refused cases are a length of 46, which is not a multiple of 4, a length of 52,
		// which runs past the end of the packet, an offset beyond the packet, no SA and an unknown
		// algorithm. Unlike the cipher engines, esp_auth leaves the chain alone when it refuses,
		// so the same m serves them all and is freed once at the end.
		EXPECT_EQ(esp_auth(m, kOff, covered.size() - 2, &sa.sav, sum), EINVAL);
		EXPECT_EQ(esp_auth(m, kOff, covered.size() + 4, &sa.sav, sum), EINVAL);
		EXPECT_EQ(esp_auth(m, pkt.size() + 1, 0, &sa.sav, sum), EINVAL);
		EXPECT_EQ(esp_auth(m, kOff, covered.size(), nullptr, sum), EINVAL);
		Sa unknown(11, {}, 4, Bytes(20, 1));
		EXPECT_EQ(esp_auth(m, kOff, covered.size(), &unknown.sav, sum), EINVAL);
		m_freem(m);
	}
}

} // namespace

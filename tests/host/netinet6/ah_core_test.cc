// The authentication algorithms against their published vectors (RFC 2202, 4231, 2286,
// 3566), the key checks, and the ICV of whole IPv4 and IPv6 packets: each row gives the
// packet and, written out by hand, the bytes the receiver must authenticate.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
#include "crypto/crypto_test_util.h"
#include "ipsec_fixture.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "netinet6/ah.h"
#include "netinet6/ah_aesxcbcmac.h"
#include "netinet6/ipsec.h"
#include "netinet/in.h"
#include "netkey/keydb.h"

using namespace vx;
using ipsecfx::Bytes;
using ipsecfx::Sa;
using vxtest::bytes;
using vxtest::hex;


namespace {

// The tests share two globals, ip4_ah_cleartos and ip4_ah_offsetmask, which the IPv4 rows change.
// SetUp gives both a known value before each test, so the order of tests does not matter. TearDown
// is the leak check for the whole suite.
struct AhTest : ::testing::Test {
	void SetUp() override
	{
		mbw::start();
		// Taken after start(), so TearDown compares with what the environment itself holds rather
		// than with zero.
		temp_before = mbw::malloc_live(M_TEMP);
		ip4_ah_cleartos = 1;
		ip4_ah_offsetmask = 0;
	}
	void TearDown() override
	{
		// A test must free every mbuf chain it builds, also after an expected error, or it fails
		// here.
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
		EXPECT_EQ(mbw::malloc_live(M_TEMP), temp_before);
		ipsec_debug = 0;
	}
	long temp_before = 0;
};

/* The digest of data under the row for id, fed in pieces of the given size (0: whole). */
std::string
digest(int id, Sa &sa, const Bytes &data, size_t len, size_t piece = 0)
{
	const ah_algorithm *a = ah_algorithm_lookup(id);
	ah_calc_state st;
	EXPECT_EQ(a->init(&st, &sa.sav), 0);
	// A step of 0 would never advance the loop below, so whole input has its own call. Empty data
	// differs too: with piece 0 loop() runs once with length 0, with any other piece it is not
	// called at all.
	if (piece == 0)
		a->loop(&st, data.data(), data.size());
	else
		for (size_t i = 0; i < data.size(); i += piece)
			a->loop(&st, data.data() + i, std::min(piece, data.size() - i));
	// The 0xee filler makes bytes that result() leaves alone visible in the returned hex. len is
	// also the room offered to result(), so 12 gives a truncated MAC and 80 shows where writing
	// stops.
	Bytes out(len, 0xee);
	a->result(&st, out.data(), out.size());
	return hex(out);
}

TEST_F(AhTest, LookupKnowsTheTenIdsOnly)
{
	const struct { int id; const char *name; } rows[] = {
		{ 2, "hmac-md5" }, { 3, "hmac-sha1" }, { 5, "hmac-sha2-256" },
		{ 6, "hmac-sha2-384" }, { 7, "hmac-sha2-512" }, { 8, "hmac-ripemd160" },
		{ 9, "aes-xcbc-mac" }, { 249, "keyed-md5" }, { 250, "keyed-sha1" }, { 251, "none" },
	};
	int found = 0;
	// The scan covers a negative id and the gaps between rows, such as 0, 1, 4 and 10 to 248,
	// where lookup must return null.
	for (int id = -1; id < 300; id++) {
		const ah_algorithm *a = ah_algorithm_lookup(id);
		const char *want = nullptr;
		for (auto &r : rows)
			if (r.id == id)
				want = r.name;
		if (want == nullptr) {
			EXPECT_EQ(a, nullptr) << id;
			continue;
		}
		ASSERT_NE(a, nullptr) << id;
		EXPECT_STREQ(a->name, want);
		found++;
	}
	// Catches a row whose id lies outside the scanned range, which the loop would otherwise pass
	// over silently.
	EXPECT_EQ(found, 10);
}

const char kBig[] = "Test Using Larger Than Block-Size Key - Hash Key First";

TEST_F(AhTest, HmacPublishedVectors)
{
	// The 80-byte key exceeds the 64-byte block of MD5, SHA-1, SHA-256 and RIPEMD-160, and the
	// 131-byte key also exceeds the 128-byte block of SHA-384 and SHA-512. HMAC replaces such a
	// key by its hash.
	const Bytes k0b20(20, 0x0b), k0b16(16, 0x0b), kaa16(16, 0xaa), kaa20(20, 0xaa),
	    kaa80(80, 0xaa), kaa131(131, 0xaa), jefe = vxtest::text("Jefe");
	const Bytes hi = vxtest::text("Hi There"), dd(50, 0xdd), big = vxtest::text(kBig),
	    what = vxtest::text("what do ya want for nothing?");
	const struct { int id; const Bytes &key, &data; const char *mac; } rows[] = {
		/* RFC 2202 */
		{ 2, k0b16, hi, "9294727a3638bb1c13f48ef8158bfc9d" },
		{ 2, jefe, what, "750c783e6ab0b503eaa86e310a5db738" },
		{ 2, kaa16, dd, "56be34521d144c88dbb8c733f0e8b3f6" },
		{ 2, kaa80, big, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd" },
		{ 3, k0b20, hi, "b617318655057264e28bc0b6fb378c8ef146be00" },
		{ 3, jefe, what, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
		{ 3, kaa20, dd, "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
		{ 3, kaa80, big, "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
		/* RFC 4231 cases 1, 2 and 6 (a 131-byte key, hashed first) */
		{ 5, k0b20, hi, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
		{ 5, jefe, what, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
		{ 5, kaa131, big, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
		{ 6, k0b20, hi, "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59c"
		    "faea9ea9076ede7f4af152e8b2fa9cb6" },
		{ 6, jefe, what, "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"
		    "8e2240ca5e69e2c78b3239ecfab21649" },
		{ 6, kaa131, big, "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c6"
		    "0c2ef6ab4030fe8296248df163f44952" },
		{ 7, k0b20, hi, "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
		    "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854" },
		{ 7, jefe, what, "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
		    "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737" },
		{ 7, kaa131, big, "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
		    "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598" },
		/* RFC 2286 */
		{ 8, k0b20, hi, "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668" },
		{ 8, jefe, what, "dda6c0213a485a9e24f4742064a7f033b43c4069" },
		{ 8, kaa20, dd, "b0b105360de759960ab4f35298e116e295d8e7c1" },
		{ 8, kaa80, big, "6466ca07ac5eac29e1bd523e5ada7605b791fd8b" },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(std::to_string(r.id) + " " + r.mac);
		const std::string mac = r.mac;
		// The SA goes straight to init() without mature(), since some vector keys fall outside the
		// accepted lengths: "Jefe" has 32 bits, while hmac-sha1 wants exactly 160.
		Sa sa(0, {}, r.id, r.key);
		EXPECT_EQ(digest(r.id, sa, r.data, mac.size() / 2), mac);
		// Pieces of 7 never line up with a hash block. The 8 bytes of "Hi There" arrive as 7 and
		// 1, the 50 bytes of dd as seven pieces of 7 and one of 1.
		EXPECT_EQ(digest(r.id, sa, r.data, mac.size() / 2, 7), mac);
		/* The ICV is the first 12 bytes, 16 for an old-format SA; no byte beyond it. */
		const ah_algorithm *a = ah_algorithm_lookup(r.id);
		EXPECT_EQ(a->sumsiz(&sa.sav), 12);
		// The strings are hex, two digits a byte, so 12 bytes are 24 digits and the 16 bytes below
		// are 32.
		EXPECT_EQ(digest(r.id, sa, r.data, 12), mac.substr(0, 24));
		Sa old(0, {}, r.id, r.key, SADB_X_EXT_OLD);
		EXPECT_EQ(a->sumsiz(&old.sav), 16);
		EXPECT_EQ(digest(r.id, old, r.data, 16), mac.substr(0, 32));
		// 80 bytes are 160 digits. HMAC-SHA-512 fills 64 bytes, or 128 digits, so the last 32
		// digits must still be filler.
		EXPECT_EQ(digest(r.id, sa, r.data, 80).substr(mac.size()),
		    std::string(160 - mac.size(), 'e'));
	}
}

TEST_F(AhTest, KeyedHashesWrapTheKeyAroundTheData)
{
	/* Goldens from an independent MD5/SHA-1 over key, 0x80, zeros to 56 (mod 64), the
	 * key's bit count little-endian, the data, the key again. */
	Sa md5(0, {}, 249, ipsecfx::range(16, 1));
	EXPECT_EQ(digest(249, md5, vxtest::text("abc"), 16), "7d6552e1c10ce07bdb3812d85e6146d4");
	Sa sha1(0, {}, 250, ipsecfx::range(20, 1));
	EXPECT_EQ(digest(250, sha1, vxtest::text("abc"), 20),
	    "8aff13038fc7e0eab08e935994c6dfb201d8230b");
}

TEST_F(AhTest, XcbcMacRfc3566WholeBytewiseAndInPieces)
{
	// XCBC treats a full last block and a padded one with different subkeys, so the lengths cover
	// empty, partial, exactly one or two blocks, and blocks with a tail. A full block must be held
	// back until it is known whether more data follows.
	const struct { size_t len; const char *mac; } rows[] = {
		{ 0, "75f0251d528ac01c4573dfd584d79f29" },
		{ 3, "5b376580ae2f19afe7219ceef172756f" },
		{ 16, "d2a246fa349b68a79998a4394ff7a263" },
		{ 20, "47f51b4564966215b8985c63055ed308" },
		{ 32, "f54f0ec8d2b9f3d36807734bd5283fd4" },
		{ 34, "becbb3bccdb518a30677d5481fb6b4d8" },
		{ 1000, "f0dafee895db30253761103b5d84528f" },
	};
	const ah_algorithm *a = ah_algorithm_lookup(9);
	for (auto &r : rows) {
		SCOPED_TRACE(r.len);
		Sa sa(0, {}, 9, ipsecfx::range(16));
		const Bytes msg = r.len == 1000 ? Bytes(1000, 0) : ipsecfx::range(r.len);
		EXPECT_EQ(digest(9, sa, msg, 16), r.mac);
		EXPECT_EQ(digest(9, sa, msg, 16, 1), r.mac);
		EXPECT_EQ(digest(9, sa, msg, 12), std::string(r.mac).substr(0, 24));
		/* Pieces ending inside and on block boundaries, with empty pieces between. */
		for (std::vector<size_t> cuts : { std::vector<size_t>{ 0, 16, 16, 17 },
		    { 15, 15, 32, 33 }, { 1, 31, 48 } }) {
			// Each cut list needs its own state. init() allocates from M_TEMP for this algorithm
			// and nothing is called after result(), so the count in TearDown holds only if that
			// memory is released by then.
			ah_calc_state st;
			ASSERT_EQ(a->init(&st, &sa.sav), 0);
			size_t at = 0;
			for (size_t c : cuts) {
				// Cuts past the end are clamped, so short messages get empty pieces instead of
				// reads beyond the buffer. For 34 bytes, { 0, 16, 16, 17 } gives pieces of 0, 16,
				// 0, 1 and then 17; for 3 bytes, { 1, 31, 48 } gives 1, 2, 0 and 0.
				c = std::min(c, msg.size());
				a->loop(&st, msg.data() + at, c - at);
				at = c;
			}
			a->loop(&st, msg.data() + at, msg.size() - at);
			uint8_t out[20];
			std::memset(out, 0xee, sizeof(out));
			a->result(&st, out, sizeof(out));
			EXPECT_EQ(hex(out, 16), r.mac);
			EXPECT_EQ(hex(out + 16, 4), "eeeeeeee");	/* 20 asked, 16 written */
		}
	}
}

TEST_F(AhTest, KeyChecks)
{
	// Only the two rows for id 251 use these heads. They differ in nothing but saidx.proto, so the
	// protocol alone decides between accept (0) and refuse (1).
	static secashead ah_head, esp_head;
	ah_head.saidx.proto = IPPROTO_AH;
	esp_head.saidx.proto = IPPROTO_ESP;
	const struct { int id; int bits; bool key; secashead *sah; int want; } rows[] = {
		{ 3, 160, true, nullptr, 0 },
		{ 3, 128, true, nullptr, 1 },		/* outside 160-160 */
		{ 3, 160, false, nullptr, 1 },		/* no key */
		{ 2, 128, true, nullptr, 0 },
		{ 249, 128, true, nullptr, 0 },
		{ 249, 64, true, nullptr, 1 },		/* keyed-md5 checks its key too */
		{ 7, 512, true, nullptr, 0 },
		{ 9, 128, true, nullptr, 0 },
		{ 9, 160, true, nullptr, 1 },
		{ 251, 0, false, &esp_head, 0 },	/* ESP without authentication */
		{ 251, 0, false, &ah_head, 1 },		/* AH must authenticate */
	};
	for (auto &r : rows) {
		SCOPED_TRACE(std::to_string(r.id) + "/" + std::to_string(r.bits));
		Sa sa(0, {}, r.id, r.key ? Bytes((size_t)r.bits / 8, 0x42) : Bytes{});
		sa.sav.sah = r.sah;
		EXPECT_EQ(ah_algorithm_lookup(r.id)->mature(&sa.sav), r.want);
	}
	// Id 4 has no table entry, so there is no mature pointer to call; the common check is called
	// directly and must refuse the unknown id itself.
	Sa unknown(0, {}, 4, Bytes(16, 1));
	EXPECT_EQ(ah_common_mature(&unknown.sav), 1);
}

/* IPv4 header (20 bytes plus options) with the given mutable fields. */
Bytes
ip4(uint8_t tos, uint8_t ttl, uint16_t frag, const Bytes &opts, uint8_t proto, size_t rest)
{
	// The options must be a multiple of 4 bytes, because the low nibble of the first byte counts
	// 32-bit words: no options give 0x45, 20 bytes of options give 0x4a. The usual rest of 40 is a
	// 24-byte AH plus the 16-byte payload.
	const size_t hlen = 20 + opts.size();
	const size_t tot = hlen + rest;
	// The checksum field holds a nonzero 0xabcd, so an ICV computed without clearing it would
	// differ.
	Bytes b = { (uint8_t)(0x40 | hlen / 4), tos, (uint8_t)(tot >> 8), (uint8_t)tot, 0x12, 0x34,
		(uint8_t)(frag >> 8), (uint8_t)frag, ttl, proto, 0xab, 0xcd, 10, 0, 0, 1, 10, 0, 0, 2 };
	b.insert(b.end(), opts.begin(), opts.end());
	return b;
}

/* The IPv4 header as AH covers it: TTL and checksum 0, the rest as given. */
Bytes
cov4(uint8_t tos, uint16_t frag, const Bytes &opts, uint8_t proto, size_t rest)
{
	// frag here is the value left after the offset mask, while opts must keep their full length
	// even when zeroed, or header and total length would no longer match the packet.
	Bytes b = ip4(tos, 0, frag, opts, proto, rest);
	b[10] = b[11] = 0;
	return b;
}

/* New-format AH: next header, 12-byte ICV field filled with fill. */
Bytes
ah_hdr(uint8_t nxt, uint8_t fill)
{
	// The length byte counts 32-bit words less two: 12 fixed bytes and 12 of ICV are 6 words, so
	// 4.
	Bytes b = { nxt, 4, 0, 0, 0, 0, 0x10, 0x01, 0, 0, 0, 7 };
	b.insert(b.end(), 12, fill);
	return b;
}

const Bytes kPayload = ipsecfx::range(16, 0xa0);

/* The hmac-sha1-96 of the bytes as one piece: what the ICV must be. */
Bytes
icv_of(Sa &sa, const Bytes &b)
{
	// Uses the same hmac-sha1 code as the kernel path, which HmacPublishedVectors checks on its
	// own. What is tested through here is therefore the choice of bytes, not the hash.
	return bytes(digest(3, sa, b, 12));
}

int
calc4(Sa &sa, const Bytes &pkt, Bytes *icv, std::vector<int> cuts = {}, size_t room = 12)
{
	mbuf *m = ipsecfx::chain(pkt, cuts, 1);
	icv->assign(12, 0);
	int e = ah4_calccksum(m, icv->data(), room, ah_algorithm_lookup(3), &sa.sav);
	// Runs before the error is returned, so a refused packet must be left intact as well.
	EXPECT_EQ(ipsecfx::Bytes(mbw::bytes_of(m)), pkt);	/* never changed */
	// ah4_calccksum does not take the chain over, on success or on error; the caller frees it.
	m_freem(m);
	return e;
}

TEST_F(AhTest, Ipv4MutableFieldsAndOptions)
{
	Sa sa(0, {}, 3, Bytes(20, 0x0b));
	// One NOP, a 7-byte record route, an 8-byte timestamp, end of list and 3 bytes after it: 20 in
	// all.
	const Bytes nop_rr_ts_eol = { 1, 7, 7, 4, 1, 2, 3, 4, 0x44, 8, 5, 0, 9, 9, 9, 9, 0, 0xee,
		0xee, 0xee };
	// The NOP stays. Record route and timestamp are zeroed whole, type and length bytes included,
	// and the bytes after end of list are covered as they came.
	const Bytes zeroed_opts = { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xee, 0xee,
		0xee };
	const Bytes ra = { 0x94, 4, 0, 0 };
	const Bytes sec = { 0x82, 4, 0x12, 0x34 };
	const struct {
		const char *what;
		// The fragment field is ANDed with mask: 0x4005 under 0x1fff leaves 0x0005, and mask 0
		// clears even the 0x4000 flag.
		int cleartos, mask;
		Bytes pkt, covered;	/* covered empty: want_error */
		// The bad options are a length of 1, too short for its own type and length bytes; a length
		// of 8 with 2 bytes left; and a type in the very last byte.
		int want_error;
	} rows[] = {
		{ "ttl 64", 1, 0, ip4(0, 64, 0, {}, 51, 40),
		  cov4(0, 0, {}, 51, 40), 0 },
		{ "ttl 3 and tos", 1, 0, ip4(0x10, 3, 0x4000, {}, 51, 40),
		  cov4(0, 0, {}, 51, 40), 0 },
		{ "tos kept without cleartos", 0, 0, ip4(0x10, 3, 0, {}, 51, 40),
		  cov4(0x10, 0, {}, 51, 40), 0 },
		{ "offset mask in network order", 1, 0x1fff, ip4(0, 9, 0x4005, {}, 51, 40),
		  cov4(0, 0x0005, {}, 51, 40), 0 },
		{ "nop rr ts eol", 1, 0, ip4(0, 9, 0, nop_rr_ts_eol, 51, 40),
		  cov4(0, 0, zeroed_opts, 51, 40), 0 },
		{ "router alert and security kept", 1, 0, ip4(0, 9, 0, ipsecfx::cat({ ra, sec }), 51, 40),
		  cov4(0, 0, ipsecfx::cat({ ra, sec }), 51, 40), 0 },
		{ "type 7 length 1", 1, 0, ip4(0, 9, 0, { 7, 1, 0, 0 }, 51, 40), {}, EINVAL },
		{ "length past the header", 1, 0, ip4(0, 9, 0, { 1, 1, 0x44, 8 }, 51, 40), {}, EINVAL },
		{ "length byte missing", 1, 0, ip4(0, 9, 0, { 1, 1, 1, 0x44 }, 51, 40), {}, EINVAL },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		ip4_ah_cleartos = r.cleartos;
		ip4_ah_offsetmask = r.mask;
		const Bytes pkt = ipsecfx::cat({ r.pkt, ah_hdr(17, 0x55), kPayload });
		Bytes icv;
		ASSERT_EQ(calc4(sa, pkt, &icv), r.want_error);
		if (r.want_error)
			continue;
		EXPECT_EQ(hex(icv), hex(icv_of(sa, ipsecfx::cat({ r.covered, ah_hdr(17, 0), kPayload }))));
		/* The same over a chain cut inside the header, the options and the AH. */
		Bytes cut_icv;
		// With 20 option bytes, 21 and 30 fall in the options and 45 in the AH, which starts at
		// 40. Without options the AH spans 20 to 43, so 21 and 30 fall in it and 45 in the
		// payload.
		ASSERT_EQ(calc4(sa, pkt, &cut_icv, { 3, 3, 21, 30, 45 }), 0);
		EXPECT_EQ(cut_icv, icv);
	}
}

TEST_F(AhTest, Ipv4AhHeadersAndRoom)
{
	Sa sa(0, {}, 3, Bytes(20, 0x0b));
	const Bytes hdr = ip4(0, 9, 0, {}, 51, 80);
	/* A second AH is covered as received, ICV and all. */
	const Bytes two = ipsecfx::cat({ hdr, ah_hdr(51, 0x55), ah_hdr(17, 0x66), kPayload });
	Bytes icv;
	ASSERT_EQ(calc4(sa, two, &icv), 0);
	EXPECT_EQ(icv, icv_of(sa, ipsecfx::cat({ cov4(0, 0, {}, 51, 80), ah_hdr(51, 0),
	    ah_hdr(17, 0x66), kPayload })));
	/* The old format's ICV field starts at byte 8 and is 16 bytes long. */
	Sa old(0, {}, 3, Bytes(20, 0x0b), SADB_X_EXT_OLD);
	// The length byte is 4 here too, but counts only the ICV words. Both formats take 24 bytes,
	// split 8 and 16 here and 12 and 12 in the new one, so only the SA's flag tells where zeroing
	// starts.
	Bytes oah = { 17, 4, 0, 0, 0, 0, 0x10, 0x01 };
	oah.insert(oah.end(), 16, 0x77);
	Bytes ozero(oah.begin(), oah.begin() + 8);
	ozero.insert(ozero.end(), 16, 0);
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ ip4(0, 9, 0, {}, 51, 40), oah, kPayload }));
	uint8_t o16[16];
	ASSERT_EQ(ah4_calccksum(m, o16, sizeof(o16), ah_algorithm_lookup(3), &old.sav), 0);
	m_freem(m);
	EXPECT_EQ(hex(o16, 16), digest(3, old, ipsecfx::cat({ cov4(0, 0, {}, 51, 40), ozero,
	    kPayload }), 16));

	const Bytes one = ipsecfx::cat({ ip4(0, 9, 0, {}, 51, 40), ah_hdr(17, 0x55), kPayload });
	EXPECT_EQ(calc4(sa, one, &icv, {}, 11), EINVAL);		/* room below the ICV */
	Bytes longah = ah_hdr(17, 0x55);
	// (40 + 2) * 4 is 168, while only 40 bytes follow the IP header.
	longah[1] = 40;							/* 168 bytes claimed */
	EXPECT_EQ(calc4(sa, ipsecfx::cat({ ip4(0, 9, 0, {}, 51, 40), longah, kPayload }), &icv),
	    EMSGSIZE);
	/* No packet header: refused before anything is allocated. */
	mbuf *plain = m_get(M_DONTWAIT, MT_DATA);
	plain->m_len = 0;
	EXPECT_EQ(ah4_calccksum(plain, icv.data(), 12, ah_algorithm_lookup(3), &sa.sav), EINVAL);
	m_free(plain);
}

TEST_F(AhTest, FailuresLeaveNoMemoryBehind)
{
	/* TearDown checks the M_TEMP count after every row of the other tests; here the
	 * allocations themselves fail. */
	Sa sa(0, {}, 3, Bytes(20, 0x0b));
	const Bytes pkt = ipsecfx::cat({ ip4(0, 9, 0, {}, 51, 40), ah_hdr(17, 0x55), kPayload });
	Bytes icv;
	mbw::fail_malloc_at(M_TEMP, 0);
	EXPECT_EQ(calc4(sa, pkt, &icv), ENOBUFS);
	// The injected failure must be switched off before the next case, or that one could fail for
	// the wrong reason.
	mbw::fail_malloc_at(M_TEMP, -1);
	mbw::fail_mbuf_at(1);		/* the chain takes the first; the AH copy fails */
	mbuf *m = ipsecfx::chain(pkt);
	EXPECT_EQ(ah4_calccksum(m, icv.data(), 12, ah_algorithm_lookup(3), &sa.sav), ENOBUFS);
	mbw::fail_mbuf_at(-1);
	m_freem(m);
	Sa x(0, {}, 9, Bytes(16, 1));
	// A failed init() gets no loop() or result() call, so it must not keep any memory itself.
	mbw::fail_malloc_at(M_TEMP, 0);
	ah_calc_state st;
	EXPECT_EQ(ah_algorithm_lookup(9)->init(&st, &x.sav), ENOBUFS);
	mbw::fail_malloc_at(M_TEMP, -1);
}

/* IPv6 header with the given mutable fields; addresses 2001:db8::2 or fe80::X%zone. */
Bytes
ip6(uint8_t tclass, uint32_t flow, uint8_t hlim, uint8_t nxt, size_t plen, bool linklocal,
    uint8_t zone)
{
	// Version, class and flow label share the first 32 bits: class 0xb8 and flow 0x12345 give 6b
	// 81 23 45.
	Bytes b = { (uint8_t)(0x60 | tclass >> 4), (uint8_t)(tclass << 4 | (flow >> 16 & 0xf)),
		(uint8_t)(flow >> 8), (uint8_t)flow, (uint8_t)(plen >> 8), (uint8_t)plen, nxt, hlim };
	Bytes src(16, 0), dst(16, 0);
	if (linklocal) {
		// The zone sits in the second 16-bit word, in the low byte for the source and the high
		// byte for the destination, so both bytes must be cleared. fe80 and febf are the two ends
		// of the 10-bit link-local prefix; a test for fe80 alone would miss the destination.
		src[0] = 0xfe, src[1] = 0x80, src[2] = 0, src[3] = zone, src[15] = 2;
		dst[0] = 0xfe, dst[1] = 0xbf, dst[2] = zone, dst[3] = 0, dst[15] = 1;
	} else {
		src[0] = 0x20, src[1] = 0x01, src[2] = 0x0d, src[3] = 0xb8, src[15] = 2;
		dst = src, dst[15] = 1;
	}
	return ipsecfx::cat({ b, src, dst });
}

TEST_F(AhTest, Ipv6MutableFieldsAndOptions)
{
	Sa sa(0, {}, 3, Bytes(20, 0x0b));
	const ah_algorithm *a = ah_algorithm_lookup(3);
	auto calc6 = [&](const Bytes &pkt, std::vector<int> cuts, Bytes *icv) {
		mbuf *m = ipsecfx::chain(pkt, cuts, 2);
		icv->assign(12, 0);
		int e = ah6_calccksum(m, icv->data(), 12, a, &sa.sav);
		EXPECT_EQ(Bytes(mbw::bytes_of(m)), pkt);
		m_freem(m);
		return e;
	};
	/* Hop-by-hop: PadN, an option with 0x20 (changes en route) and one without. */
	auto hbh = [](uint8_t d1, uint8_t d2) {
		// The length byte 1 means (1 + 1) * 8 = 16 bytes. For type 0x3e the 4 data bytes d1 are
		// covered as zeros but type and length stay; for 0x1e the data d2 is covered as sent.
		return Bytes{ 51, 1, 0x3e, 4, d1, d1, d1, d1, 0x1e, 2, d2, d2, 1, 0, 0, 0 };
	};
	// Hop-by-hop header, AH and payload.
	const size_t plen = 16 + 24 + 16;
	struct {
		const char *what;
		Bytes pkt, covered;
		int want_error;
	} rows[] = {
		{ "hop limit, class and flow", ipsecfx::cat({ ip6(0xb8, 0x12345, 9, 0, plen, false, 0),
			hbh(0, 7), ah_hdr(17, 0x55), kPayload }),
		  ipsecfx::cat({ ip6(0, 0, 0, 0, plen, false, 0), hbh(0, 7), ah_hdr(17, 0), kPayload }),
		  0 },
		{ "mutable option data zeroed", ipsecfx::cat({ ip6(0, 0, 64, 0, plen, false, 0),
			hbh(0x99, 7), ah_hdr(17, 0x55), kPayload }),
		  ipsecfx::cat({ ip6(0, 0, 0, 0, plen, false, 0), hbh(0, 7), ah_hdr(17, 0), kPayload }),
		  0 },
		{ "link-local zones zeroed", ipsecfx::cat({ ip6(0, 0, 64, 0, plen, true, 5),
			hbh(0, 7), ah_hdr(17, 0x55), kPayload }),
		  ipsecfx::cat({ ip6(0, 0, 0, 0, plen, true, 0), hbh(0, 7), ah_hdr(17, 0), kPayload }),
		  0 },
		{ "option past the header", ipsecfx::cat({ ip6(0, 0, 64, 0, plen, false, 0),
			Bytes{ 51, 1, 0x3e, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, ah_hdr(17, 0x55),
			kPayload }), {}, EINVAL },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		Bytes icv;
		ASSERT_EQ(calc6(r.pkt, {}, &icv), r.want_error);
		if (r.want_error)
			continue;
		EXPECT_EQ(hex(icv), hex(icv_of(sa, r.covered)));
		Bytes cut;
		// The cuts fall inside the fixed header (1, 39), the hop-by-hop header at 40 to 55 (47)
		// and the AH at 56 to 79 (60, 70).
		ASSERT_EQ(calc6(r.pkt, { 1, 39, 39, 47, 60, 70 }, &cut), 0);
		EXPECT_EQ(cut, icv);
	}
	/* A later IPv6 header (tunnel mode) and everything after it go in as they are. */
	const Bytes inner = ipsecfx::cat({ ip6(0xb8, 7, 9, 17, 16, false, 0), kPayload });
	const Bytes tun = ipsecfx::cat({ ip6(0, 1, 9, 51, 24 + inner.size(), false, 0),
	    ah_hdr(41, 0x55), inner });
	Bytes icv;
	ASSERT_EQ(calc6(tun, {}, &icv), 0);
	EXPECT_EQ(icv, icv_of(sa, ipsecfx::cat({ ip6(0, 0, 0, 51, 24 + inner.size(), false, 0),
	    ah_hdr(41, 0), inner })));
}

} // namespace

// The ESP AES-CBC operations over an SA: the schedule size ESP reserves, the key taken
// from the SA's key extension (bit count rounded down to whole bytes), and the RFC 3602
// vectors chained by the caller through the one-block operations.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto_test_util.h"
#include "netinet6/esp.h"
#include "netinet6/esp_rijndael.h"
#include "netkey/keydb.h"
#include "crypto/rijndael/rijndael.h"

using namespace vx;
using vxtest::bytes;
using vxtest::hex;

namespace {

// An SA whose encryption key extension holds key with the stated bit count.
struct Sa {
	std::vector<uint8_t> ext;
	alignas(8) uint8_t sched[488];
	secasvar sav{};

	Sa(const std::vector<uint8_t> &key, uint16_t bits)
	{
		ext.resize(sizeof(sadb_key) + ((key.size() + 7) & ~size_t(7)));
		sadb_key k{ (uint16_t)(ext.size() / 8), 8, bits, 0 };
		std::memcpy(ext.data(), &k, sizeof(k));
		std::memcpy(ext.data() + sizeof(k), key.data(), key.size());
		sav.key_enc = reinterpret_cast<sadb_key *>(ext.data());
		sav.sched = sched;
		sav.schedlen = sizeof(sched);
	}
};

esp_algorithm rijndael_row()
{
	esp_algorithm a{};
	a.padbound = 16;
	a.fixed_ivlen = 16;
	a.keymin = 128;
	a.keymax = 256;
	a.name = "rijndael-cbc";
	a.schedlen = esp_rijndael_schedlen;
	a.schedule = esp_rijndael_schedule;
	a.blockdecrypt = esp_rijndael_blockdecrypt;
	a.blockencrypt = esp_rijndael_blockencrypt;
	return a;
}

TEST(EspRijndael, ScheduleAreaIsTheTwoScheduleContext)
{
	esp_algorithm a = rijndael_row();
	EXPECT_EQ(a.schedlen(&a), 488u);
}

TEST(EspRijndael, KeyBitsRoundDownToWholeBytes)
{
	// FIPS 197 C.1: a 135-bit key length schedules the first 128 bits (the 17th byte is
	// ignored), so the 128-bit example vector comes out.
	std::vector<uint8_t> key = bytes("000102030405060708090a0b0c0d0e0fff");
	Sa sa(key, 135);
	esp_algorithm a = rijndael_row();
	ASSERT_EQ(a.schedule(&a, &sa.sav), 0);
	EXPECT_EQ(reinterpret_cast<rijndael_dual_keys *>(sa.sched)->Nr, 10);
	std::vector<uint8_t> b = bytes("00112233445566778899aabbccddeeff");
	EXPECT_EQ(a.blockencrypt(&a, &sa.sav, b.data(), b.data()), 0);
	EXPECT_EQ(hex(b), "69c4e0d86a7b0430d8cdb78070b4c55a");
	EXPECT_EQ(a.blockdecrypt(&a, &sa.sav, b.data(), b.data()), 0);
	EXPECT_EQ(hex(b), "00112233445566778899aabbccddeeff");
}

TEST(EspRijndael, Rfc3602ChainedByTheCaller)
{
	struct { const char *key, *iv, *plain, *cipher; } cases[] = {
		{ "06a9214036b8a15b512e03d534120006", "3dafba429d9eb430b422da802c9fac41",
		  "53696e676c6520626c6f636b206d7367", "e353779c1079aeb82708942dbe77181a" },
		{ "c286696d887c9aa0611bbb3e2025a45a", "562e17996d093d28ddb3ba695a2e6f58",
		  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
		  "d296cd94c2cccf8a3a863028b5e1dc0a7586602d253cfff91b8266bea6d61ab1" },
	};
	esp_algorithm a = rijndael_row();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		std::vector<uint8_t> key = bytes(c.key);
		Sa sa(key, (uint16_t)(key.size() * 8));
		ASSERT_EQ(a.schedule(&a, &sa.sav), 0);

		std::vector<uint8_t> buf = bytes(c.plain), chain = bytes(c.iv), out(buf.size());
		for (size_t off = 0; off < buf.size(); off += 16) {
			uint8_t blk[16];
			for (int i = 0; i < 16; i++)
				blk[i] = buf[off + i] ^ chain[i];
			a.blockencrypt(&a, &sa.sav, blk, &out[off]);
			std::memcpy(chain.data(), &out[off], 16);
		}
		EXPECT_EQ(hex(out), c.cipher);

		chain = bytes(c.iv);
		std::vector<uint8_t> back(out.size());
		for (size_t off = 0; off < out.size(); off += 16) {
			a.blockdecrypt(&a, &sa.sav, &out[off], &back[off]);
			for (int i = 0; i < 16; i++)
				back[off + i] ^= chain[i];
			std::memcpy(chain.data(), &out[off], 16);
		}
		EXPECT_EQ(hex(back), c.plain);
	}
}

} // namespace

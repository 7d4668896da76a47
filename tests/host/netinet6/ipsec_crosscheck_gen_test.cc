// The seeded generator of the IPsec cross-check: with IPSEC_CROSSCHECK_OUT set it writes
// one line per case (every ESP cipher through its engine over cut chains, every
// authentication row, the ICV of random IPv4 and IPv6 packets, ESP output packets of every
// cipher, authenticator, header form and pad mode, deflate) for ipsec_crosscheck.py to
// recompute with Python's own libraries. Without it, it does nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
#include "crypto/crypto_test_util.h"
#include "ipsec_fixture.h"
#include "netinet6/ah.h"
#include "netinet/in.h"
#include "netinet6/esp.h"
#include "netinet6/ipcomp.h"
#include "netinet6/ipsec.h"
#include "netkey/keydb.h"

using namespace vx;
using ipsecfx::Bytes;
using ipsecfx::Sa;
using vxtest::hex;

namespace {
// Keys, packets, cut points and choices all come from this one generator, so the same seed and
// build repeat the same lines, and an added or removed draw changes the cases after it. Write
// seeds it and runs five case writers in a fixed order. Each writer builds an SA or a packet, runs
// the kernel code over an mbuf chain or a buffer, and prints its inputs and the result in hex on
// one line. The chains are freed by take or by m_freem, and Write checks at the end that none is
// left.
std::mt19937 rng;
} // namespace

KERNEL_BEGIN
/* The key engine's parts ESP output calls: the random pad fill from the seeded
 * generator (Python does not check random padding), no lifetime record. */
void
key_randomfill(void *p, size_t len)
{
	// Each pad byte takes one draw from the shared generator, so random padding also shifts the
	// cases that follow.
	for (size_t i = 0; i < len; i++)
		static_cast<uint8_t *>(p)[i] = (uint8_t)rng();
}
void key_sa_recordxfer(struct secasvar *, struct mbuf *) {}
KERNEL_END

namespace {

Bytes
random_bytes(size_t n)
{
	Bytes b(n);
	for (auto &c : b)
		c = (uint8_t)rng();
	return b;
}

// The first cut falls at 0 to 29 and the next ones 1 to 50 bytes apart. A cut at 0 or a repeated
// cut gives an empty mbuf, and the data starts 0 to 3 bytes into its storage. The caller must free
// the chain.
mbuf *
random_chain(const Bytes &b)
{
	std::vector<int> cuts;
	for (int at = (int)(rng() % 30); at < (int)b.size(); at += 1 + (int)(rng() % 50)) {
		cuts.push_back(at);
		if (rng() % 5 == 0)
			cuts.push_back(at);
	}
	return ipsecfx::chain(b, cuts, (int)(rng() % 4));
}

// This consumes the chain and returns its bytes from off onwards in hex. The chain must hold at
// least off bytes, or the length wraps.
std::string
take(mbuf *m, size_t off)
{
	Bytes b = mbw::bytes_of(m);
	m_freem(m);
	return hex(b.data() + off, b.size() - off);
}

void
esp_cases(FILE *out)
{
	// Counter-mode keys carry a 4-byte nonce after the AES key, so 16, 24 and 32 become 20, 28 and
	// 36.
	const struct { int id; const char *name; std::vector<int> keybytes; } rows[] = {
		{ 2, "des", { 8 } }, { 3, "3des", { 24 } }, { 7, "blowfish", { 5, 16, 56 } },
		{ 6, "cast", { 5, 10, 16 } }, { 12, "aes-cbc", { 16, 24, 32 } },
		{ 13, "aes-ctr", { 20, 28, 36 } },
	};
	for (auto &r : rows) {
		const esp_algorithm *a = esp_algorithm_lookup(r.id);
		for (int i = 0; i < 40; i++) {
			Bytes key = random_bytes((size_t)r.keybytes[rng() % r.keybytes.size()]);
			Sa sa(r.id, key, 0, {});
			if (a->mature(&sa.sav) != 0)
				continue;	/* a weak DES key */
			// The key schedule must exist before encrypt runs; the destructor of Sa frees it.
			ASSERT_EQ(esp_schedule(a, &sa.sav), 0);
			const int ivlen = a->ivlen(a, &sa.sav);
			const Bytes iv = random_bytes((size_t)ivlen);
			sa.set_iv(iv);
			sa.replay.count = ((uint64_t)rng() << 32) | rng();
			// The length is 1 to 40 times the pad boundary, so the body needs no padding and the
			// line can hold it as it is.
			const Bytes plain = random_bytes(a->padbound * (1 + rng() % 40));
			// Eight bytes stand for the ESP header, then comes zeroed room that encrypt fills with
			// the IV.
			Bytes pkt = ipsecfx::cat({ Bytes(8, 0x11), Bytes((size_t)ivlen, 0), plain });
			mbuf *m = random_chain(pkt);
			ASSERT_EQ(a->encrypt(m, 0, 0, &sa.sav, a, ivlen), 0);
			const std::string ct = take(m, 8);	/* IV as placed, then the body */
			/* The IV the SA gave: its IV, or for counter mode its send counter. */
			Bytes given = iv;
			// The count goes in with its highest byte first. It is read after encrypt, so the line
			// is right only while encrypt leaves the count unchanged.
			if (r.id == 13)
				for (int k = 0; k < 8; k++)
					given[(size_t)k] = (uint8_t)(sa.replay.count >> (56 - 8 * k));
			std::fprintf(out, "esp %s %s %s %s %s\n", r.name, hex(key).c_str(),
			    hex(given).c_str(), hex(plain).c_str(), ct.c_str());
		}
	}
}

void
auth_cases(FILE *out)
{
	const struct { int id; const char *name; } rows[] = {
		{ 2, "hmac-md5" }, { 3, "hmac-sha1" }, { 5, "hmac-sha256" }, { 6, "hmac-sha384" },
		{ 7, "hmac-sha512" }, { 8, "hmac-ripemd160" }, { 9, "aes-xcbc-mac" },
		{ 249, "keyed-md5" }, { 250, "keyed-sha1" },
	};
	for (auto &r : rows) {
		const ah_algorithm *a = ah_algorithm_lookup(r.id);
		for (int i = 0; i < 30; i++) {
			// keymin counts bits, hence the division. AES-XCBC-MAC takes a 16-byte key, so it is
			// also kept out of the random lengths below.
			size_t klen = r.id == 9 ? 16 : (size_t)(a->keymin / 8);
			if (r.id != 9 && i % 3 == 1)
				klen = 1 + rng() % 200;		/* HMAC: short and long keys */
			const Bytes key = random_bytes(klen);
			const Bytes data = random_bytes(rng() % 300);
			Sa sa(0, {}, r.id, key);
			ah_calc_state st;
			ASSERT_EQ(a->init(&st, &sa.sav), 0);
			// A piece can be 0 to 69 bytes long, so the loop function also gets empty pieces;
			// these do not advance the position. Empty data skips the loop altogether.
			for (size_t at = 0; at < data.size();) {
				size_t n = std::min(data.size() - at, (size_t)(rng() % 70));
				a->loop(&st, data.data() + at, n);
				at += n;
			}
			uint8_t mac[AH_MAXSUMSIZE];
			a->result(&st, mac, sizeof(mac));
			// A dash stands for empty data so that the number of fields stays the same. For each
			// algorithm the first 16 bytes of the result are written, even where the digest is
			// longer.
			std::fprintf(out, "mac %s %s %s %s\n", r.name, hex(key).c_str(),
			    data.empty() ? "-" : hex(data).c_str(), hex(mac, 16).c_str());
		}
	}
}

Bytes
random_ip4_options()
{
	Bytes o;
	// At most four options of up to 8 bytes make 32, within the 40 bytes that an IPv4 header has
	// for options.
	const int n = (int)(rng() % 5);
	for (int i = 0; i < n && o.size() < 30; i++) {
		switch (rng() % 6) {
		case 0: o.push_back(1); break;
		case 1: { Bytes rr = { 7, 7, 4 }; Bytes a = random_bytes(4); rr.insert(rr.end(), a.begin(), a.end()); o.insert(o.end(), rr.begin(), rr.end()); break; }
		case 2: o.insert(o.end(), { 0x94, 4, 0, 0 }); break;
		case 3: { Bytes s = { 0x82, 6 }; Bytes a = random_bytes(4); s.insert(s.end(), a.begin(), a.end()); o.insert(o.end(), s.begin(), s.end()); break; }
		case 4: { Bytes t = { 0x44, 8, 5, 0 }; Bytes a = random_bytes(4); t.insert(t.end(), a.begin(), a.end()); o.insert(o.end(), t.begin(), t.end()); break; }
		// The random bytes after the end-of-list option are still part of the header. Setting i to
		// n stops the loop, so no option follows them.
		default: o.push_back(0); { Bytes junk = random_bytes(3); o.insert(o.end(), junk.begin(), junk.end()); } i = n; break;
		}
	}
	// The header length field counts 4-byte words, so the options are filled up to a multiple of
	// four.
	while (o.size() % 4)
		o.push_back(0);
	return o;
}

Bytes
ah_header(uint8_t nxt, bool old, size_t icvlen)
{
	// The length field counts 4-byte words less two. Both forms used here come to 24 bytes and so
	// to 4: 12 fixed bytes with an ICV of 12, or 8 with an ICV of 16 in the old form.
	Bytes h = { nxt, (uint8_t)(icvlen / 4 + (old ? 0 : 1)), 0, 0 };
	Bytes rest = random_bytes(old ? 4 : 8);
	h.insert(h.end(), rest.begin(), rest.end());
	// The ICV field holds random bytes instead of zeros, so a calculation that fails to blank it
	// gives a different result.
	Bytes icv = random_bytes(icvlen);
	h.insert(h.end(), icv.begin(), icv.end());
	return h;
}

void
icv_cases(FILE *out)
{
	const int ids[] = { 2, 3, 5, 8, 9 };
	for (int i = 0; i < 120; i++) {
		const int id = ids[rng() % 5];
		const ah_algorithm *a = ah_algorithm_lookup(id);
		const bool old = rng() % 4 == 0;
		const Bytes key = random_bytes(id == 9 ? 16 : (size_t)(a->keymin / 8));
		Sa sa(0, {}, id, key, old ? SADB_X_EXT_OLD : 0);
		const size_t icvlen = old ? 16 : 12;
		const bool v6 = i % 2;
		Bytes pkt;
		if (!v6) {
			const Bytes opts = random_ip4_options();
			const Bytes payload = random_bytes(rng() % 100);
			const Bytes ah = ah_header(17, old, icvlen);
			const size_t tot = 20 + opts.size() + ah.size() + payload.size();
			// The header starts out random, so the fields that routers may change, such as TTL and
			// checksum, hold arbitrary values. Only the fields needed to parse the packet are set.
			Bytes h = random_bytes(20);
			h[0] = (uint8_t)(0x40 | (20 + opts.size()) / 4);
			h[2] = (uint8_t)(tot >> 8), h[3] = (uint8_t)tot, h[9] = 51;
			pkt = ipsecfx::cat({ h, opts, ah, payload });
		} else {
			// A length of 1 means 16 bytes: 2 here, two options of 5 and a PadN of 4.
			Bytes hbh = { 51, 1 };
			for (int k = 0; k < 2; k++) {
				/* Two 5-byte options of random type (never Pad1), 0x20 or not. */
				uint8_t type = (uint8_t)(rng() | 1);
				// The 0x20 bit marks option data that may change on the way, which the ICV counts
				// as zeros.
				hbh.push_back(type);
				hbh.push_back(3);
				Bytes d = random_bytes(3);
				hbh.insert(hbh.end(), d.begin(), d.end());
			}
			hbh.insert(hbh.end(), { 1, 2, 0, 0 });	/* PadN of 4 */
			const Bytes ah = ah_header(17, old, icvlen);
			const Bytes payload = random_bytes(rng() % 100);
			Bytes h = random_bytes(40);
			h[0] = (uint8_t)(0x60 | (h[0] & 0x0f));
			const size_t plen = hbh.size() + ah.size() + payload.size();
			h[4] = (uint8_t)(plen >> 8), h[5] = (uint8_t)plen, h[6] = 0;
			// About half of the sources, and below of the destinations, become link-local. Only
			// the top ten bits are fixed, so the word where the stack keeps a zone stays random.
			if (rng() % 2)
				h[8] = 0xfe, h[9] = (uint8_t)(0x80 | (h[9] & 0x3f));
			if (rng() % 2)
				h[24] = 0xfe, h[25] = (uint8_t)(0x80 | (h[25] & 0x3f));
			pkt = ipsecfx::cat({ h, hbh, ah, payload });
		}
		mbuf *m = random_chain(pkt);
		uint8_t icv[16];
		ASSERT_EQ(v6 ? ah6_calccksum(m, icv, icvlen, a, &sa.sav)
		    : ah4_calccksum(m, icv, icvlen, a, &sa.sav), 0) << hex(pkt);
		m_freem(m);
		std::fprintf(out, "icv%d %d %d %s %s %s\n", v6 ? 6 : 4, id, old ? 1 : 0,
		    hex(key).c_str(), hex(pkt).c_str(), hex(icv, icvlen).c_str());
	}
}

/* ESP output of random IPv4 packets: every cipher row, authenticator row, header form and
 * pad mode; the line carries the keys, the flags, the packet before and after. */
void
esp_packet_cases(FILE *out)
{
	const struct { int id; std::vector<int> keybytes; } encs[] = {
		{ 2, { 8 } }, { 3, { 24 } }, { 11, { 0 } }, { 7, { 5, 16, 56 } }, { 6, { 5, 16 } },
		{ 12, { 16, 24, 32 } }, { 13, { 20, 28, 36 } },
	};
	const int auths[] = { 0, 2, 3, 5, 6, 7, 8, 9, 249, 250, 251 };
	const uint32_t pads[] = { SADB_X_EXT_PSEQ, SADB_X_EXT_PRAND, SADB_X_EXT_PZERO,
		SADB_X_EXT_PMASK };
	for (auto &e : encs) {
		const esp_algorithm *a = esp_algorithm_lookup(e.id);
		for (int auth : auths) {
			/* DES also in the old form (8- and 4-byte IVs) and the derived one. */
			const std::vector<uint32_t> forms = e.id == 2
			    ? std::vector<uint32_t>{ 0, SADB_X_EXT_OLD, SADB_X_EXT_OLD | SADB_X_EXT_IV4B,
				SADB_X_EXT_DERIV }
			    : std::vector<uint32_t>{ 0 };
			for (uint32_t form : forms) {
				// One pad mode is drawn for each combination, so the seed decides which modes meet
				// which cipher.
				const uint32_t flags = form | pads[rng() % 4];
				const Bytes ekey = random_bytes((size_t)e.keybytes[rng() % e.keybytes.size()]);
				const ah_algorithm *aa = ah_algorithm_lookup(auth);
				Bytes akey;
				// Neither 0 nor 251 gets a key, and aa is read only for the other algorithms.
				if (auth != 0 && auth != 251)
					akey = random_bytes(auth == 9 ? 16 : (size_t)(aa->keymin / 8));
				Sa sa(e.id, ekey, auth, akey, flags);
				if (a->mature(&sa.sav) != 0)
					continue;	/* a weak DES key */
				sa.sav.spi = (uint32_t)rng();
				sa.set_iv(random_bytes((size_t)a->ivlen(a, &sa.sav)));
				// Two counts in three fit in 32 bits; the rest use the whole 64-bit range.
				sa.replay.count = rng() % 3 ? rng() : ((uint64_t)rng() << 32 | rng());
				const Bytes payload = random_bytes(rng() % 300);
				const size_t tot = 20 + payload.size();
				Bytes h = random_bytes(20);
				h[0] = 0x45, h[2] = (uint8_t)(tot >> 8), h[3] = (uint8_t)tot, h[9] = 17;
				const Bytes pkt = ipsecfx::cat({ h, payload });
				// The cut at 20 gives the IP header an mbuf of its own, and the payload is cut at
				// random after it.
				std::vector<int> cuts = { 20 };
				for (int at = 20 + (int)(rng() % 40); at < (int)pkt.size();
				    at += 1 + (int)(rng() % 90))
					cuts.push_back(at);
				mbuf *m = ipsecfx::chain(pkt, cuts);
				ipsecrequest isr{};
				isr.saidx.proto = IPPROTO_ESP;
				isr.sav = &sa.sav;
				ASSERT_EQ(esp4_output(m, &isr), 0);
				std::fprintf(out, "espout %d %d %x %s %s %s %s\n", e.id, auth, flags,
				    ekey.empty() ? "-" : hex(ekey).c_str(),
				    akey.empty() ? "-" : hex(akey).c_str(), hex(pkt).c_str(),
				    take(m, 0).c_str());
			}
		}
	}
}

void
deflate_cases(FILE *out)
{
	// Lengths run from 90, the minimum the algorithm declares, to 9089. The alphabet grows from
	// one letter to twelve and then starts again.
	for (int i = 0; i < 20; i++) {
		/* Text from a small alphabet with repeats, so that deflate finds matches. */
		Bytes plain(90 + rng() % 9000);
		for (auto &c : plain)
			c = (uint8_t)('a' + rng() % (1 + i % 12));
		// The payload's first mbuf holds 80 bytes and the next one none, so the compressor has to
		// step over an empty mbuf.
		mbuf *m = ipsecfx::chain(ipsecfx::cat({ Bytes(20, 0x45), plain }), { 20, 100, 100 });
		size_t len;
		ASSERT_EQ(deflate_compress(m, m->m_next, &len), 0);
		std::fprintf(out, "deflate %s %s\n", hex(plain).c_str(), take(m, 20).c_str());
	}
}

TEST(IpsecCrosscheckGen, Write)
{
	const char *path = std::getenv("IPSEC_CROSSCHECK_OUT");
	if (path == nullptr)
		GTEST_SKIP() << "run by ipsec_crosscheck.py";
	mbw::start();
	// The seed is 1 when the variable is unset, and text that is not a number gives 0.
	rng.seed((unsigned)std::strtoul(std::getenv("IPSEC_CROSSCHECK_SEED") ?: "1", nullptr, 10));
	FILE *out = std::fopen(path, "w");
	ASSERT_NE(out, nullptr);
	// A failed ASSERT inside a writer leaves only that writer; the following ones still run and
	// the file is still closed.
	esp_cases(out);
	auth_cases(out);
	icv_cases(out);
	esp_packet_cases(out);
	deflate_cases(out);
	std::fclose(out);
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
}

} // namespace

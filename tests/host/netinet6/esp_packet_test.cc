// ESP output and input: golden packets for the header forms, padding, NAT traversal and
// the ICV; the size limits and the send counter; then input over such packets, each row
// naming the packet's fate, the counter it moves and the flags it carries. The SA
// lookup, the next protocol's row and the input queues are this test's own.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
#include "crypto/crypto_test_util.h"
#include "ipsec_fixture.h"
#include "ipsec_input_world.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "lib/kernel-support/libkern.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"
#include "netinet/udp_var.h"
#include "netinet6/ah.h"
#include "netinet6/esp.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

using namespace vx;
using ipsecfx::Bytes;
using ipsecfx::Sa;
using ipsecfx::g_got;
using vxtest::bytes;
using vxtest::hex;

namespace {
secasvar *g_sav;		/* the one SA the lookup knows */
int g_refs, g_reject, g_lookups, g_sane = 1, g_ctlinputs;
uint16_t g_ports[2];		/* what the last lookup was given */
} // namespace

KERNEL_BEGIN
uint32_t key_debug_level;
struct secasvar *
key_allocsa(int, const void *, const void *, uint16_t proto, uint32_t spi, uint16_t sport,
    uint16_t dport)
{
	g_lookups++;
	g_ports[0] = sport;
	g_ports[1] = dport;
	if (g_sav == nullptr || proto != IPPROTO_ESP || spi != g_sav->spi)
		return nullptr;
	g_refs++;
	return g_sav;
}
void key_freesav(struct secasvar *) { g_refs--; }
int recordxfer_calls;
void key_sa_recordxfer(struct secasvar *, struct mbuf *) { recordxfer_calls++; }
int key_checktunnelsanity(struct secasvar *, unsigned, const void *, const void *) { return g_sane; }
/* Random fill that a test can recognise. */
void key_randomfill(void *p, size_t len) { memset(p, 0xee, len); }
/* As the policy code does: a refusal is counted by the check itself. */
int
ipsec4_in_reject(struct mbuf *, struct inpcb *)
{
	if (g_reject)
		ipsecstat.in_policy_violation++;
	return g_reject;
}
int ip_mtudisc = 1;
int mtudisc_calls, mtudisc_valid = -1;
void icmp_mtudisc(struct icmp *, struct in_addr) { mtudisc_calls++; }
void
icmp6_mtudisc_update(struct icmp6_ctlparam *, int validated)
{
	mtudisc_calls++;
	mtudisc_valid = validated;
}
KERNEL_END

/* The notice to every socket, redirected at link time (ipsec_xform.host.cmake). */
icmp6_ctlparam g_bare;
extern "C" void
__wrap__ZN2vx11pfctlinput2EiPNS_8sockaddrEPv(int, struct sockaddr *, void *p)
{
	g_ctlinputs++;
	g_bare = *static_cast<icmp6_ctlparam *>(p);
}

namespace {

const Bytes kKey20 = Bytes(20, 0x0b);
const Bytes kDesKey = bytes("0123456789abcdef");
const Bytes kPay7 = { 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6 };

struct EspTest : ::testing::Test {
	secashead head{};
	void SetUp() override
	{
		mbw::start();
		ipsecstat = {};
		ipsec6stat = {};
		g_got = {};
		g_refs = g_reject = g_lookups = g_ctlinputs = 0;
		g_sane = 1;
		recordxfer_calls = 0;
		std::memset(ip_protox, 1, sizeof(ip_protox));
		head.saidx.mode = IPSEC_MODE_ANY;
		auto *s = reinterpret_cast<sockaddr_in *>(&head.saidx.src);
		auto *d = reinterpret_cast<sockaddr_in *>(&head.saidx.dst);
		s->sin_family = d->sin_family = AF_INET;
		s->sin_len = d->sin_len = sizeof(*d);
		s->sin_port = htons(4501);
		d->sin_port = htons(4500);
		const uint8_t a[4] = { 10, 0, 0, 1 }, b[4] = { 10, 0, 0, 2 };
		std::memcpy(&s->sin_addr, a, 4);
		std::memcpy(&d->sin_addr, b, 4);
	}
	void TearDown() override
	{
		EXPECT_EQ(g_refs, 0);
		ipsecfx::drain_input_queues();
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
		g_sav = nullptr;
	}
	/* An SA of this test's head with SPI 0x1001. */
	void own(Sa &sa)
	{
		sa.sav.spi = htonl(0x1001);
		sa.sav.sah = &head;
	}
};

Bytes
ip4_header(size_t total, uint8_t proto = 17)
{
	return { 0x45, 0, (uint8_t)(total >> 8), (uint8_t)total, 0, 7, 0, 0, 64, proto, 0, 0,
		10, 0, 0, 1, 10, 0, 0, 2 };
}

/* The IPv4 packet header + payload through esp4_output; the error in *err. */
Bytes
protect4(Sa &sa, const Bytes &payload, int *err = nullptr, std::vector<int> cuts = { 20 },
    uint8_t proto = 17)
{
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ ip4_header(20 + payload.size(), proto),
	    payload }), cuts);
	ipsecrequest isr{};
	isr.saidx.proto = IPPROTO_ESP;
	isr.sav = &sa.sav;
	const int e = esp4_output(m, &isr);
	if (err != nullptr)
		*err = e;
	else
		EXPECT_EQ(e, 0);
	if (e != 0)
		return {};
	EXPECT_EQ(mbw::check_chain(m), "");
	Bytes b = mbw::bytes_of(m);
	EXPECT_EQ(m->m_pkthdr.len, (int)b.size());
	m_freem(m);
	return b;
}

/* The body of an output packet decrypted by the SA's (separately tested) engine. */
Bytes
decrypt_body(const Bytes &pkt, Sa &sa, int off)
{
	mbuf *m = ipsecfx::chain(pkt);
	const esp_algorithm *a = esp_algorithm_lookup(sa.sav.alg_enc);
	if (sa.sav.iv != nullptr)
		sa.set_iv(Bytes(sa.ivbuf.size(), 0));	/* the engine reads the packet's IV */
	EXPECT_EQ(a->decrypt(m, (size_t)off, &sa.sav, a, sa.sav.ivlen), 0);
	Bytes b = mbw::bytes_of(m);
	m_freem(m);
	return b;
}

TEST_F(EspTest, GoldenIpv4NullWithHmacSha1)
{
	Sa sa(11, {}, 3, kKey20);
	own(sa);
	const Bytes out = protect4(sa, kPay7);
	/* 7 bytes leave room for one trailer byte only: the tail is 4 + 1 (3 padding). */
	EXPECT_EQ(hex(out), "4500003400070000403200000a0000010a000002"
	    "0000100100000001" "a0a1a2a3a4a5a6" "0102030311" "db2bb8cc46934cbe6a37aae2");
	EXPECT_EQ(ipsecstat.out_ok, 1u);
	EXPECT_EQ(ipsecstat.out_esp_by_alg[11], 1u);
	EXPECT_EQ(recordxfer_calls, 1);
	/* The second packet is numbered 2. */
	EXPECT_EQ(hex(protect4(sa, kPay7)).substr(40),
	    "0000100100000002a0a1a2a3a4a5a60102030311511a6bea2eb6e8d28a327bd6");
}

TEST_F(EspTest, RoomInThePayloadsMbufIsUsed)
{
	/* The payload's mbuf has room in front and behind: header, tail and ICV go in it. */
	Sa sa(11, {}, 3, kKey20);
	own(sa);
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ ip4_header(27), kPay7 }), { 20 });
	mbuf *n = m->m_next;
	std::memmove(n->m_data + 40, n->m_data, (size_t)n->m_len);
	n->m_data += 40;
	ipsecrequest isr{};
	isr.saidx.proto = IPPROTO_ESP;
	isr.sav = &sa.sav;
	ASSERT_EQ(esp4_output(m, &isr), 0);
	EXPECT_EQ(mbw::chain_count(m), 2);
	EXPECT_EQ(hex(mbw::bytes_of(m)).substr(40),
	    "0000100100000001a0a1a2a3a4a5a60102030311db2bb8cc46934cbe6a37aae2");
	m_freem(m);
}

TEST_F(EspTest, NatTraversalHeaders)
{
	const struct { int type; const char *udp; size_t pre; } rows[] = {
		/* Type 1: port 500 and the non-IKE marker; the length covers UDP to the ICV. */
		{ 1, "01f411940030" "0000" "0000000000000000", 16 },
		/* Other types: the SA head's own source port, no marker. */
		{ 2, "1195119400280000", 8 },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.type);
		Sa sa(11, {}, 3, kKey20);
		own(sa);
		sa.sav.natt_type = (uint16_t)r.type;
		const Bytes out = protect4(sa, kPay7);
		ASSERT_EQ(out.size(), 52 + r.pre);
		EXPECT_EQ(out[9], IPPROTO_UDP);
		EXPECT_EQ(out[2] << 8 | out[3], (int)out.size());
		EXPECT_EQ(hex(out.data() + 20, r.pre), r.udp);
		/* The ESP part is the one without encapsulation, the trailer still naming UDP's
		 * payload protocol 17 as ESP's next header. */
		EXPECT_EQ(hex(out.data() + 20 + r.pre, 32),
		    "0000100100000001a0a1a2a3a4a5a60102030311db2bb8cc46934cbe6a37aae2");
	}
	Sa sa(11, {}, 3, kKey20);
	own(sa);
	ipsecrequest isr{};
	isr.saidx.proto = IPPROTO_ESP;
	isr.sav = &sa.sav;
	EXPECT_EQ(esp_hdrsiz(&isr), 8u + 0 + 15 + 2 + 12);
	sa.sav.natt_type = 1;
	EXPECT_EQ(esp_hdrsiz(&isr), 8u + 0 + 15 + 2 + 12 + 16);
	sa.sav.state = SADB_SASTATE_LARVAL;
	EXPECT_EQ(esp_hdrsiz(&isr), 121u);
	isr.sav = nullptr;
	EXPECT_EQ(esp_hdrsiz(&isr), 121u);
}

TEST_F(EspTest, TailSizesAndPadModes)
{
	const struct {
		const char *what;
		int alg;
		uint32_t flags;
		size_t plen;
		const char *tail;	/* padding, pad length, next header */
	} rows[] = {
		{ "DES, 15 bytes: 9 added", 2, 0, 15, "010203040506070711" },
		{ "DES, 16 bytes: 8 added", 2, 0, 16, "0102030405060611" },
		{ "null, boundary 4", 11, 0, 6, "0011" },
		{ "null, 7 bytes: boundary + 1", 11, 0, 7, "0102030311" },
		{ "AES-CBC, 14 bytes", 12, 0, 14, "0011" },
		{ "zero fill", 2, SADB_X_EXT_PZERO, 16, "0000000000000611" },
		{ "random fill", 2, SADB_X_EXT_PRAND, 16, "eeeeeeeeeeee0611" },
		/* Both bits name no fill: zeros, never the buffer's old bytes. */
		{ "both mode bits", 2, SADB_X_EXT_PMASK, 16, "0000000000000611" },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		const Bytes key = r.alg == 2 ? kDesKey : r.alg == 12 ? Bytes(16, 0x42) : Bytes{};
		Sa sa(r.alg, key, 0, {}, r.flags);
		own(sa);
		const int ivlen = r.alg == 2 ? 8 : r.alg == 12 ? 16 : 0;
		if (ivlen)
			sa.set_iv(ipsecfx::range((size_t)ivlen, 0x70));
		const Bytes payload = ipsecfx::range(r.plen, 0x30);
		Bytes out = protect4(sa, payload);
		const size_t tlen = std::strlen(r.tail) / 2;
		ASSERT_EQ(out.size(), 20 + 8 + ivlen + r.plen + tlen);
		EXPECT_EQ(out[2] << 8 | out[3], (int)out.size());
		if (ivlen) {
			/* The SA's IV goes out in front of the body. */
			EXPECT_EQ(Bytes(out.begin() + 28, out.begin() + 28 + ivlen),
			    ipsecfx::range((size_t)ivlen, 0x70));
			out = decrypt_body(out, sa, 20);
		}
		EXPECT_EQ(Bytes(out.begin() + 28 + ivlen, out.begin() + 28 + ivlen + (long)r.plen),
		    payload);
		EXPECT_EQ(hex(out.data() + 28 + ivlen + r.plen, tlen), r.tail);
	}
}

TEST_F(EspTest, OldAndDerivedForms)
{
	/* Old format: SPI and IV, no sequence number, and no ICV despite the key. */
	Sa old(2, kDesKey, 3, kKey20, SADB_X_EXT_OLD);
	own(old);
	old.set_iv(ipsecfx::range(8, 0x70));
	Bytes out = protect4(old, ipsecfx::range(16, 0x30));
	ASSERT_EQ(out.size(), 20u + 4 + 8 + 16 + 8);
	EXPECT_EQ(hex(out.data() + 20, 12), "00001001" "7071727374757677");
	/* Derived IV: the sequence number is the IV, the body right behind it. */
	Sa der(2, kDesKey, 0, {}, SADB_X_EXT_DERIV);
	own(der);
	der.set_iv(Bytes(4, 0));
	out = protect4(der, ipsecfx::range(16, 0x30));
	ASSERT_EQ(out.size(), 20u + 8 + 16 + 8);
	EXPECT_EQ(hex(out.data() + 20, 8), "0000100100000001");
	out = decrypt_body(out, der, 20);
	EXPECT_EQ(Bytes(out.begin() + 28, out.begin() + 44), ipsecfx::range(16, 0x30));
}

TEST_F(EspTest, CounterAndAesCtrIv)
{
	Sa sa(13, ipsecfx::range(20, 1), 0, {});
	own(sa);
	sa.set_iv(Bytes(8, 0));
	sa.replay.count = 0x0102030405060708ull;
	const Bytes out = protect4(sa, ipsecfx::range(16, 0x30));
	/* The sequence number is the counter's low half; the IV all of it. */
	EXPECT_EQ(hex(out.data() + 20, 16), "00001001" "05060709" "0102030405060709");

	const struct { uint32_t flags; int err; const char *seq; } rows[] = {
		{ 0, EINVAL, "" },
		{ SADB_X_EXT_CYCSEQ, 0, "00000000" },	/* the cycle flag lets it wrap */
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.flags);
		Sa s(11, {}, 0, {}, r.flags);
		own(s);
		s.replay.count = ~0ull;
		int err = -1;
		const Bytes b = protect4(s, kPay7, &err);
		EXPECT_EQ(err, r.err);
		if (err == 0) {
			EXPECT_EQ(hex(b.data() + 24, 4), r.seq);
		}
	}
	EXPECT_EQ(ipsecstat.out_bad_arg, 1u);
}

TEST_F(EspTest, OutputRefusals)
{
	const struct {
		const char *what;
		size_t claimed;	/* total length the header claims */
		uint32_t flags;
		bool replay;
		int alg;
		int err;
		uint64_t bad_arg;
	} rows[] = {
		/* 8 header bytes would reach 65535. */
		{ "header over the limit", 65527, 0, true, 11, EMSGSIZE, 1 },
		/* The header fits, the 5-byte tail does not. */
		{ "tail over the limit", 65522, 0, true, 11, EMSGSIZE, 1 },
		/* Header and tail fit, the 12-byte ICV does not. */
		{ "ICV over the limit", 65510, 0, true, 11, EMSGSIZE, 1 },
		{ "new format without replay state", 27, 0, false, 11, EINVAL, 1 },
		{ "unknown algorithm", 27, 0, true, 4, EINVAL, 0 },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		ipsecstat = {};
		Sa sa(r.alg, {}, 3, kKey20, r.flags);
		own(sa);
		if (!r.replay)
			sa.sav.replay = nullptr;
		mbuf *m = ipsecfx::chain(ipsecfx::cat({ ip4_header(r.claimed), kPay7 }), { 20 });
		ipsecrequest isr{};
		isr.saidx.proto = IPPROTO_ESP;
		isr.sav = &sa.sav;
		EXPECT_EQ(esp4_output(m, &isr), r.err);
		EXPECT_EQ(ipsecstat.out_bad_arg, r.bad_arg);
		EXPECT_EQ(ipsecstat.out_ok, 0u);
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
	}
	/* A first mbuf shorter than the IPv4 header. */
	Sa sa(11, {}, 0, {});
	own(sa);
	ipsecrequest isr{};
	isr.saidx.proto = IPPROTO_ESP;
	isr.sav = &sa.sav;
	EXPECT_EQ(esp4_output(ipsecfx::chain(ipsecfx::cat({ ip4_header(27), kPay7 }), { 12 }),
	    &isr), EINVAL);
	/* The request of another family names no record: the packet stays as it was. */
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ ip4_header(27), kPay7 }), { 20 });
	EXPECT_EQ(esp_output(m, reinterpret_cast<uint8_t *>(m->m_data) + 9, m->m_next, &isr, 7), 0);
	EXPECT_EQ(m->m_pkthdr.len, 27);
	m_freem(m);
}

TEST_F(EspTest, SharedPayloadStorageIsNotEncryptedInPlace)
{
	Sa sa(12, Bytes(16, 0x42), 3, kKey20);
	own(sa);
	sa.set_iv(Bytes(16, 0x11));
	const Bytes payload = ipsecfx::range(300, 0x10);
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ ip4_header(320), payload }), { 20 });
	ASSERT_TRUE(m->m_next->m_flags & MB_EXTERNAL);
	/* A second reference to the payload's cluster, as a socket buffer would keep. */
	mbuf *keep = m_copym(m, 20, M_COPYALL, M_DONTWAIT);
	ASSERT_NE(keep, nullptr);
	ipsecrequest isr{};
	isr.saidx.proto = IPPROTO_ESP;
	isr.sav = &sa.sav;
	ASSERT_EQ(esp4_output(m, &isr), 0);
	EXPECT_EQ(mbw::bytes_of(keep), payload);
	EXPECT_EQ(mbw::check_chain(m), "");
	EXPECT_EQ(m->m_pkthdr.len, 20 + 8 + 16 + 300 + 4 + 12);
	m_freem(keep);
	m_freem(m);
}

TEST_F(EspTest, Ipv6OutputAndItsEncapsulationRefusal)
{
	Sa sa(11, {}, 3, kKey20);
	own(sa);
	Bytes h(40, 0);
	h[0] = 0x60, h[6] = 60, h[7] = 64, h[8] = 0x20, h[9] = 1, h[23] = 1, h[24] = 0x20,
	h[25] = 1, h[39] = 2;
	const Bytes dst = { 17, 0, 1, 4, 0, 0, 0, 0 };		/* destination options */
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ h, dst, kPay7 }), { 48 });
	ipsecrequest isr{};
	isr.saidx.proto = IPPROTO_ESP;
	isr.sav = &sa.sav;
	ASSERT_EQ(esp6_output(m, reinterpret_cast<uint8_t *>(m->m_data) + 40, m->m_next, &isr), 0);
	const Bytes out = mbw::bytes_of(m);
	m_freem(m);
	EXPECT_EQ(out[40], IPPROTO_ESP);		/* the options announce ESP */
	EXPECT_EQ(out[4] << 8 | out[5], 0);		/* the payload length is IPv6 output's */
	EXPECT_EQ(hex(out.data() + 48, 32),
	    "0000100100000001a0a1a2a3a4a5a60102030311db2bb8cc46934cbe6a37aae2");
	EXPECT_EQ(ipsec6stat.out_ok, 1u);

	/* UDP over IPv6 would need a checksum: an encapsulating SA is refused. */
	sa.sav.natt_type = 2;
	m = ipsecfx::chain(ipsecfx::cat({ h, dst, kPay7 }), { 48 });
	EXPECT_EQ(esp6_output(m, reinterpret_cast<uint8_t *>(m->m_data) + 40, m->m_next, &isr),
	    EINVAL);
	EXPECT_EQ(ipsec6stat.out_bad_arg, 1u);
}

/* IPv6: a header and destination options in front of ESP. */
Bytes
ip6_packet(const Bytes &payload, uint8_t optsnext)
{
	Bytes h(40, 0);
	h[0] = 0x60, h[4] = (uint8_t)((8 + payload.size()) >> 8),
	h[5] = (uint8_t)(8 + payload.size()), h[6] = 60, h[7] = 64, h[8] = 0x20, h[9] = 1,
	h[23] = 1, h[24] = 0x20, h[25] = 1, h[39] = 2;
	const Bytes dst = { optsnext, 0, 1, 4, 0, 0, 0, 0 };
	return ipsecfx::cat({ h, dst, payload });
}

/* Input. */

void
input4(const Bytes &pkt, std::vector<int> cuts = {})
{
	esp4_input(ipsecfx::chain(pkt, cuts), 20, IPPROTO_ESP);
}

/* The receiving side of sa: same keys, its own 4-byte window. */
struct Rx {
	Sa sa;
	std::vector<char> bitmap = std::vector<char>(4);
	Rx(int enc, const Bytes &ekey, int auth, const Bytes &akey, secashead *head,
	    uint32_t flags = 0)
	    : sa(enc, ekey, auth, akey, flags)
	{
		sa.sav.spi = htonl(0x1001);
		sa.sav.sah = head;
		sa.replay.wsize = 4;
		sa.replay.bitmap = bitmap.data();
		g_sav = &sa.sav;
	}
};

TEST_F(EspTest, Ipv4InputRows)
{
	Sa tx(12, Bytes(16, 0x42), 3, kKey20);
	own(tx);
	tx.set_iv(Bytes(16, 0x11));
	Rx rx(12, Bytes(16, 0x42), 3, kKey20, &head);
	rx.sa.set_iv(Bytes(16, 0));
	const Bytes payload = ipsecfx::range(45, 0x30);
	const Bytes orig = ipsecfx::cat({ ip4_header(65), payload });

	const Bytes p1 = protect4(tx, payload);
	/* Every cut through the ESP header, the IV and the body. */
	input4(p1, { 22, 22, 31, 47, 50 });
	EXPECT_EQ(g_got.proto, 17);
	EXPECT_EQ(g_got.off, 20);
	EXPECT_EQ(g_got.bytes, orig);
	EXPECT_EQ(g_got.flags & (MB_AUTHIPDGM | MB_DECRYPTED), MB_AUTHIPDGM | MB_DECRYPTED);
	EXPECT_EQ(g_got.hist, 1);
	EXPECT_EQ(ipsecstat.in_ok, 1u);
	EXPECT_EQ(ipsecstat.in_esp_auth_ok, 1u);
	EXPECT_EQ(ipsecstat.in_esp_by_alg[12], 1u);

	struct {
		const char *what;
		Bytes pkt;
		uint64_t vx::ipsecstat::*counter;
		int lookups;
	} rows[] = {
		{ "replayed", p1, &vx::ipsecstat::in_esp_replay, 1 },
		/* A replay is refused before its ICV is looked at. */
		{ "replayed with a bad ICV", [&] { Bytes b = p1; b.back() ^= 1; return b; }(),
		  &vx::ipsecstat::in_esp_replay, 1 },
		{ "ICV changed", [&] { Bytes b = protect4(tx, payload); b.back() ^= 1; return b; }(),
		  &vx::ipsecstat::in_esp_auth_fail, 1 },
		{ "ciphertext changed", [&] { Bytes b = protect4(tx, payload); b[60] ^= 1; return b; }(),
		  &vx::ipsecstat::in_esp_auth_fail, 1 },
		{ "unknown SPI", [&] { Bytes b = protect4(tx, payload); b[23] ^= 1; return b; }(),
		  &vx::ipsecstat::in_missing_sa, 1 },
		/* Dropped before any SA is looked up. */
		{ "length not a multiple of 4", [&] { Bytes b = protect4(tx, payload); b.pop_back();
		  return b; }(), &vx::ipsecstat::in_bad_arg, 0 },
		{ "ICV region too short", [&] { Bytes b = protect4(tx, payload); b.resize(36);
		  return b; }(),
		  &vx::ipsecstat::in_bad_arg, 1 },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		const struct ipsecstat before = ipsecstat;
		const uint64_t last = rx.sa.replay.lastseq;
		g_got = {};
		g_lookups = 0;
		input4(r.pkt);
		EXPECT_EQ(g_got.proto, -1);
		EXPECT_EQ(ipsecstat.*r.counter, before.*r.counter + 1);
		EXPECT_EQ(ipsecstat.in_ok, before.in_ok);
		EXPECT_EQ(g_lookups, r.lookups);
		EXPECT_EQ(rx.sa.replay.lastseq, last);		/* the window never moved */
	}
	/* A good ICV moves the window. */
	input4(protect4(tx, payload));
	EXPECT_EQ(g_got.proto, 17);
	EXPECT_EQ(rx.sa.replay.lastseq, 7u);		/* the seventh packet sent */

	/* A larval SA; an authenticator the table lacks; a row whose policy refuses. */
	rx.sa.sav.state = SADB_SASTATE_LARVAL;
	input4(protect4(tx, payload));
	EXPECT_EQ(ipsecstat.in_bad_spi, 1u);
	rx.sa.sav.state = SADB_SASTATE_MATURE;
	rx.sa.sav.alg_auth = 4;
	g_got = {};
	input4(protect4(tx, payload));
	EXPECT_EQ(g_got.proto, -1);
	EXPECT_EQ(ipsecstat.in_bad_spi, 2u);
	rx.sa.sav.alg_auth = 3;
	g_reject = 1;
	input4(protect4(tx, payload));
	EXPECT_EQ(g_got.proto, -1);
	EXPECT_EQ(ipsecstat.in_policy_violation, 1u);
}

TEST_F(EspTest, InputWithoutIcv)
{
	/* Old format, and the "none" authenticator: no number tested, nothing stripped. */
	const struct { const char *what; uint32_t flags; int auth; Bytes akey; } rows[] = {
		{ "old format with a key", SADB_X_EXT_OLD, 3, kKey20 },
		{ "authentication none", 0, 251, {} },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		ipsecstat = {};
		Sa tx(2, kDesKey, r.auth, r.akey, r.flags);
		own(tx);
		tx.set_iv(ipsecfx::range(8, 0x70));
		Rx rx(2, kDesKey, r.auth, r.akey, &head, r.flags);
		rx.sa.set_iv(Bytes(8, 0));
		if (r.flags & SADB_X_EXT_OLD)
			rx.sa.sav.replay = nullptr;
		const Bytes payload = ipsecfx::range(21, 0x30);
		const Bytes p = protect4(tx, payload);
		for (int i = 0; i < 2; i++) {		/* the same packet twice: no window */
			g_got = {};
			input4(p, { 30 });
			EXPECT_EQ(g_got.bytes, ipsecfx::cat({ ip4_header(41), payload }));
			EXPECT_EQ(g_got.flags & (MB_AUTHIPDGM | MB_DECRYPTED), MB_DECRYPTED);
		}
		EXPECT_EQ(ipsecstat.in_esp_auth_ok, 0u);
		EXPECT_EQ(ipsecstat.in_ok, 2u);
	}
}

TEST_F(EspTest, BadPadLengthAndTooShort)
{
	/* Null encryption without authentication: the trailer is as sent. */
	Rx rx(11, {}, 0, {}, &head);
	const Bytes spi = bytes("0000100100000001");
	const struct { const char *what; Bytes body; } rows[] = {
		{ "pad length 255", bytes("a0a1a2a3a4a5ff11") },
		{ "pad length covers the payload", bytes("a0a1a2a3a4a50611") },
		{ "no room for a trailer", bytes("") },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		const Bytes pkt = ipsecfx::cat({ ip4_header(28 + r.body.size(), 50), spi, r.body });
		const uint64_t before = ipsecstat.in_bad_arg;
		g_got = {};
		input4(pkt);
		EXPECT_EQ(g_got.proto, -1);
		EXPECT_EQ(ipsecstat.in_bad_arg, before + 1);
	}
	/* Pad length 4 leaves the two payload bytes. */
	input4(ipsecfx::cat({ ip4_header(36, 50), spi, bytes("a0a1010203040411") }));
	EXPECT_EQ(g_got.bytes, ipsecfx::cat({ ip4_header(22), bytes("a0a1") }));

	/* IPv6: a trailer that reaches back into the ESP header is refused, not stripped
	 * into a wrapped payload length; one that ends at the header leaves no payload. */
	const struct { const char *body; uint8_t nxt; } v6[] = {
		{ "a0a10611", 0 }, { "01020211", 17 },
	};
	for (auto &r : v6) {
		SCOPED_TRACE(r.body);
		Bytes pkt = ip6_packet(ipsecfx::cat({ spi, bytes(r.body) }), 50);
		mbuf *m = ipsecfx::chain(pkt);
		int off = 48;
		const uint64_t before = ipsec6stat.in_bad_arg;
		const int got = esp6_input(&m, &off, IPPROTO_ESP);
		EXPECT_EQ(got, r.nxt ? r.nxt : 257);
		if (r.nxt) {
			EXPECT_EQ(mbw::bytes_of(m), ip6_packet({}, 17));
			m_freem(m);
		} else {
			EXPECT_EQ(ipsec6stat.in_bad_arg, before + 1);
		}
	}
}

TEST_F(EspTest, EspInUdpPortsReachTheLookup)
{
	Sa tx(11, {}, 3, kKey20);
	own(tx);
	Rx rx(11, {}, 3, kKey20, &head);
	const Bytes p = protect4(tx, kPay7);
	mbuf *m = ipsecfx::chain(p);
	m_tag *tag = m_tag_get(PACKET_TAG_IPSEC_NAT_T_PORTS, 4, M_NOSLEEP);
	ASSERT_NE(tag, nullptr);
	const uint16_t ports[2] = { htons(4501), htons(4500) };
	std::memcpy(tag + 1, ports, sizeof(ports));
	m_tag_prepend(m, tag);
	esp4_input(m, 20, IPPROTO_ESP);
	EXPECT_EQ(g_got.proto, 17);
	EXPECT_EQ(g_ports[0], htons(4501));
	EXPECT_EQ(g_ports[1], htons(4500));
	/* Plain ESP asks for no ports. */
	input4(protect4(tx, kPay7));
	EXPECT_EQ(g_ports[0], 0);
	EXPECT_EQ(g_ports[1], 0);
}

TEST_F(EspTest, Ipv4TunnelRequeuedOrRefused)
{
	head.saidx.mode = IPSEC_MODE_TUNNEL;
	Sa tx(3, bytes("0123456789abcdef23456789abcdef01456789abcdef0123"), 2, Bytes(16, 0x0c));
	own(tx);
	tx.set_iv(ipsecfx::range(8, 0x70));
	Rx rx(3, bytes("0123456789abcdef23456789abcdef01456789abcdef0123"), 2, Bytes(16, 0x0c),
	    &head);
	rx.sa.set_iv(Bytes(8, 0));
	const Bytes inner = { 0x45, 0, 0, 28, 0, 1, 0, 0, 9, 17, 0, 0, 192, 0, 2, 1, 192, 0, 2, 2,
		1, 2, 3, 4, 0, 8, 0, 0 };
	input4(protect4(tx, inner, nullptr, { 20 }, IPPROTO_IPV4));
	EXPECT_EQ(g_got.proto, -1);
	ASSERT_EQ(ipintrq.ifq_count, 1);
	EXPECT_EQ(mbw::bytes_of(ipintrq.ifq_first), inner);
	EXPECT_EQ(ipsec_getnhist(ipintrq.ifq_first), 1);
	EXPECT_EQ(ipintrq.ifq_first->m_flags & (MB_AUTHIPDGM | MB_DECRYPTED),
	    MB_AUTHIPDGM | MB_DECRYPTED);
	EXPECT_EQ(ipsecstat.in_ok, 1u);
	/* Inner addresses the SA's tunnel does not name. */
	g_sane = 0;
	input4(protect4(tx, inner, nullptr, { 20 }, IPPROTO_IPV4));
	EXPECT_EQ(ipintrq.ifq_count, 1);
	EXPECT_EQ(ipsecstat.in_bad_arg, 1u);
	EXPECT_EQ(ipsecstat.in_ok, 1u);
}

Bytes
protect6(Sa &sa, const Bytes &payload)
{
	mbuf *m = ipsecfx::chain(ip6_packet(payload, 17), { 48 });
	ipsecrequest isr{};
	isr.saidx.proto = IPPROTO_ESP;
	isr.sav = &sa.sav;
	EXPECT_EQ(esp6_output(m, reinterpret_cast<uint8_t *>(m->m_data) + 40, m->m_next, &isr), 0);
	/* IPv6 output sets the payload length. */
	auto *h = reinterpret_cast<uint8_t *>(m->m_data);
	h[4] = (uint8_t)((m->m_pkthdr.len - 40) >> 8);
	h[5] = (uint8_t)(m->m_pkthdr.len - 40);
	Bytes b = mbw::bytes_of(m);
	m_freem(m);
	return b;
}

TEST_F(EspTest, Ipv6Transport)
{
	Sa tx(7, Bytes(16, 0x33), 5, Bytes(32, 0x44));
	own(tx);
	tx.set_iv(ipsecfx::range(8, 0x70));
	Rx rx(7, Bytes(16, 0x33), 5, Bytes(32, 0x44), &head);
	rx.sa.set_iv(Bytes(8, 0));
	const Bytes payload = ipsecfx::range(37, 0x30);
	const Bytes p = protect6(tx, payload);
	/* Headers in the first mbuf (the slide), and cut inside the ESP header (the split). */
	for (const std::vector<int> &cuts : { std::vector<int>{ 80 }, std::vector<int>{ 45, 52 } }) {
		SCOPED_TRACE(cuts.size());
		g_sav = &rx.sa.sav;
		rx.sa.replay.lastseq = 0;
		std::fill(rx.bitmap.begin(), rx.bitmap.end(), 0);
		mbuf *m = ipsecfx::chain(p, cuts);
		int off = 48;
		ASSERT_EQ(esp6_input(&m, &off, IPPROTO_ESP), 17);
		EXPECT_EQ(off, 48);
		EXPECT_EQ(mbw::bytes_of(m), ip6_packet(payload, 17));
		EXPECT_EQ(m->m_pkthdr.len, 48 + 37);
		EXPECT_EQ(m->m_flags & (MB_AUTHIPDGM | MB_DECRYPTED), MB_AUTHIPDGM | MB_DECRYPTED);
		EXPECT_EQ(ipsec_getnhist(m), 1);
		m_freem(m);
	}
	EXPECT_EQ(ipsec6stat.in_ok, 2u);
	EXPECT_EQ(ipsec6stat.in_esp_by_alg[7], 2u);

	/* A jumbogram (payload length 0), and a negative IV length. */
	Bytes jumbo = p;
	jumbo[4] = jumbo[5] = 0;
	mbuf *m = ipsecfx::chain(jumbo);
	int off = 48;
	EXPECT_EQ(esp6_input(&m, &off, IPPROTO_ESP), 257);
	EXPECT_EQ(ipsec6stat.in_bad_arg, 1u);
	rx.sa.sav.ivlen = -1;
	m = ipsecfx::chain(p);
	EXPECT_EQ(esp6_input(&m, &off, IPPROTO_ESP), 257);
	EXPECT_EQ(ipsec6stat.in_bad_spi, 1u);
}

TEST_F(EspTest, Ipv6TunnelRequeued)
{
	/* The tunnel ends at the outer destination 2001::2 (the packets' own). */
	head.saidx.mode = IPSEC_MODE_TUNNEL;
	auto *d = reinterpret_cast<sockaddr_in6 *>(&head.saidx.dst);
	std::memset(&head.saidx.dst, 0, sizeof(head.saidx.dst));
	d->sin6_family = AF_INET6;
	d->sin6_len = sizeof(*d);
	const uint8_t a[16] = { 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2 };
	std::memcpy(&d->sin6_addr, a, 16);
	Sa tx(12, Bytes(16, 0x42), 9, Bytes(16, 0x43));
	own(tx);
	tx.set_iv(Bytes(16, 0x11));
	Rx rx(12, Bytes(16, 0x42), 9, Bytes(16, 0x43), &head);
	rx.sa.set_iv(Bytes(16, 0));
	Bytes inner(48, 0);
	inner[0] = 0x60, inner[5] = 8, inner[6] = 59, inner[7] = 9, inner[8] = 0x20,
	inner[23] = 7;
	/* The outer packet: IPv6 header, ESP right after it (next header 50). */
	Bytes h(40, 0);
	h[0] = 0x60, h[6] = 50, h[7] = 64, h[8] = 0x20, h[9] = 1, h[23] = 1, h[24] = 0x20,
	h[25] = 1, h[39] = 2;
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ h, inner }), { 40 });
	ipsecrequest isr{};
	isr.saidx.proto = IPPROTO_ESP;
	isr.sav = &tx.sav;
	uint8_t nxt = IPPROTO_IPV6;
	ASSERT_EQ(esp6_output(m, &nxt, m->m_next, &isr), 0);
	auto *p = reinterpret_cast<uint8_t *>(m->m_data);
	p[4] = (uint8_t)((m->m_pkthdr.len - 40) >> 8);
	p[5] = (uint8_t)(m->m_pkthdr.len - 40);
	const Bytes pkt = mbw::bytes_of(m);
	m_freem(m);
	m = ipsecfx::chain(pkt, { 41, 63 });
	int off = 40;
	EXPECT_EQ(esp6_input(&m, &off, IPPROTO_ESP), 257);
	ASSERT_EQ(ip6intrq.ifq_count, 1);
	EXPECT_EQ(mbw::bytes_of(ip6intrq.ifq_first), inner);
	EXPECT_EQ(ip6intrq.ifq_first->m_flags & (MB_AUTHIPDGM | MB_DECRYPTED),
	    MB_AUTHIPDGM | MB_DECRYPTED);
	EXPECT_EQ(ipsec_getnhist(ip6intrq.ifq_first), 1);
	EXPECT_EQ(ipsec6stat.in_ok, 1u);
	EXPECT_EQ(ipsec6stat.in_esp_by_alg[12], 1u);
}

TEST_F(EspTest, ControlInput)
{
	Sa sa(11, {}, 0, {});
	own(sa);
	g_sav = &sa.sav;
	/* ICMP header, quoted IPv4 header to 10.0.0.2, the first 8 bytes of its ESP. */
	Bytes icmp = { 3, 4, 0, 0, 0, 0, 0x05, 0xdc, 0x45, 0, 0, 60, 0, 0, 0, 0, 64, 50, 0, 0,
		10, 0, 0, 1, 10, 0, 0, 2, 0, 0, 0x10, 0x01, 0, 0, 0, 1 };
	sockaddr_in sin{};
	sin.sin_len = sizeof(sin);
	const struct { const char *what; int cmd; uint8_t state; uint8_t spi; int calls; } rows[] = {
		{ "message too big", PRC_MSGSIZE, SADB_SASTATE_MATURE, 0x01, 1 },
		{ "dying SA", PRC_MSGSIZE, SADB_SASTATE_DYING, 0x01, 1 },
		{ "larval SA", PRC_MSGSIZE, SADB_SASTATE_LARVAL, 0x01, 0 },
		{ "unknown SPI", PRC_MSGSIZE, SADB_SASTATE_MATURE, 0x02, 0 },
		{ "another report", 3, SADB_SASTATE_MATURE, 0x01, 0 },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		mtudisc_calls = 0;
		sa.sav.state = r.state;
		sin.sin_family = AF_INET;
		icmp[31] = r.spi;
		EXPECT_EQ(esp4_ctlinput(r.cmd, reinterpret_cast<sockaddr *>(&sin), icmp.data() + 8),
		    nullptr);
		EXPECT_EQ(mtudisc_calls, r.calls);
		EXPECT_EQ(g_refs, 0);
	}

	/* IPv6: every socket is told by addresses, then the path MTU for a known SA. */
	sa.sav.state = SADB_SASTATE_MATURE;
	Bytes quoted(40, 0);
	quoted[0] = 0x60, quoted[6] = 50;
	const Bytes esp = { 0, 0, 0x10, 0x01, 0, 0, 0, 9 };
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ quoted, esp }));
	sockaddr_in6 src{}, dst{};
	src.sin6_len = dst.sin6_len = sizeof(src);
	src.sin6_family = dst.sin6_family = AF_INET6;
	icmp6_ctlparam p{};
	p.packet = m;
	p.inner_ip6 = reinterpret_cast<ip6_hdr *>(m->m_data);
	p.offset = 40;
	p.src = &src;
	mtudisc_calls = 0;
	EXPECT_EQ(esp6_ctlinput(PRC_MSGSIZE, reinterpret_cast<sockaddr *>(&dst), &p), nullptr);
	EXPECT_EQ(g_ctlinputs, 1);
	EXPECT_EQ(g_bare.src, &src);
	EXPECT_EQ(g_bare.inner_ip6, nullptr);		/* no quoted packet handed on */
	EXPECT_EQ(g_bare.packet, nullptr);
	EXPECT_EQ(mtudisc_calls, 1);
	EXPECT_EQ(mtudisc_valid, 1);
	/* The bare record itself is ignored. */
	EXPECT_EQ(esp6_ctlinput(PRC_MSGSIZE, reinterpret_cast<sockaddr *>(&dst), &g_bare), nullptr);
	EXPECT_EQ(g_ctlinputs, 1);
	m_freem(m);
	EXPECT_EQ(g_refs, 0);
}

/*
 * Run by ipsec_crosscheck.py: ESP input of the packets the script built with Python's
 * own ciphers and digests (one "espin ENC AUTH FLAGS EKEY AKEY PACKET WANT" per line),
 * each over a chain cut at seeded places; one line out per packet: "ok BYTES" with what
 * the next protocol got, or "drop".
 */
TEST_F(EspTest, CrosscheckInput)
{
	const char *in = std::getenv("IPSEC_CROSSCHECK_IN");
	const char *outp = std::getenv("IPSEC_CROSSCHECK_OUT");
	if (in == nullptr || outp == nullptr)
		GTEST_SKIP() << "run by ipsec_crosscheck.py";
	std::mt19937 rng((unsigned)std::strtoul(std::getenv("IPSEC_CROSSCHECK_SEED") ?: "1",
	    nullptr, 10));
	std::ifstream f(in);
	FILE *out = std::fopen(outp, "w");
	ASSERT_NE(out, nullptr);
	std::string line;
	while (std::getline(f, line)) {
		std::istringstream ls(line);
		std::string kind, ekey, akey, pkt;
		int enc, auth;
		unsigned flags;
		ls >> kind >> enc >> auth >> std::hex >> flags >> std::dec >> ekey >> akey >> pkt;
		Rx rx(enc, ekey == "-" ? Bytes{} : bytes(ekey), auth, akey == "-" ? Bytes{} : bytes(akey),
		    &head, flags);
		const esp_algorithm *a = esp_algorithm_lookup(enc);
		rx.sa.set_iv(Bytes((size_t)a->ivlen(a, &rx.sa.sav), 0));
		const Bytes p = bytes(pkt);
		std::vector<int> cuts;
		for (int at = 20 + (int)(rng() % 40); at < (int)p.size(); at += 1 + (int)(rng() % 60))
			cuts.push_back(at);
		g_got = {};
		input4(p, cuts);
		if (g_got.proto == 17)
			std::fprintf(out, "ok %s\n", hex(g_got.bytes).c_str());
		else
			std::fprintf(out, "drop\n");
	}
	std::fclose(out);
}

} // namespace

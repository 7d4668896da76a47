// AH output: the header's layout for both formats, the sequence number and its limit,
// room found or made, the source route's final destination, the size limits, and an ICV
// the receiver's computation confirms after the packet changed in transit.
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
#include "kern/mbuf.h"
#include "netinet/in.h"
#include "netinet6/ah.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

using namespace vx;
using ipsecfx::Bytes;
using ipsecfx::Sa;
using vxtest::hex;

KERNEL_BEGIN
/* The key engine's record of a transfer, counted. */
int recordxfer_calls;
void
key_sa_recordxfer(struct secasvar *, struct mbuf *)
{
	recordxfer_calls++;
}
KERNEL_END

namespace {

struct AhOutTest : ::testing::Test {
	void SetUp() override
	{
		mbw::start();
		ipsecstat = {};
		ipsec6stat = {};
		recordxfer_calls = 0;
	}
	void TearDown() override { EXPECT_EQ(mbw::mbufs_in_use(), 0); }
};

/* A request for the SA. */
struct Req {
	ipsecrequest isr{};
	explicit Req(Sa &sa)
	{
		isr.saidx.proto = IPPROTO_AH;
		isr.sav = &sa.sav;
	}
};

/* An IPv4 header (with options) alone in the first mbuf, the payload after it. */
mbuf *
ip4_packet(const Bytes &opts, const Bytes &payload, int lead2 = 0)
{
	const size_t hlen = 20 + opts.size(), tot = hlen + payload.size();
	Bytes h = { (uint8_t)(0x40 | hlen / 4), 0x10, (uint8_t)(tot >> 8), (uint8_t)tot, 0, 7,
		0x40, 0, 64, 17, 0x12, 0x34, 10, 0, 0, 1, 10, 0, 0, 2 };
	h.insert(h.end(), opts.begin(), opts.end());
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ h, payload }), { (int)hlen });
	if (lead2 > 0) {
		/* Move the payload lead2 bytes into its mbuf: room for AH in front. */
		mbuf *n = m->m_next;
		std::memmove(n->m_data + lead2, n->m_data, (size_t)n->m_len);
		n->m_data += lead2;
	}
	return m;
}

/* The ICV the receiver computes over the packet as it arrives. */
Bytes
receiver_icv(const Bytes &pkt, Sa &sa, bool v6, size_t len)
{
	mbuf *m = ipsecfx::chain(pkt, { 7, 33 });
	Bytes icv(len);
	const ah_algorithm *a = ah_algorithm_lookup(sa.sav.alg_auth);
	EXPECT_EQ(v6 ? ah6_calccksum(m, icv.data(), len, a, &sa.sav)
	    : ah4_calccksum(m, icv.data(), len, a, &sa.sav), 0);
	m_freem(m);
	return icv;
}

TEST_F(AhOutTest, Ipv4HeaderLayoutAndIcv)
{
	const Bytes payload = ipsecfx::range(40, 0x30);
	const struct { int alg; uint32_t flags; size_t keylen, hdr, icv; uint8_t lenbyte; } rows[] = {
		{ 2, 0, 16, 24, 12, 4 },			/* hmac-md5, new format */
		{ 3, SADB_X_EXT_OLD, 20, 24, 16, 4 },		/* hmac-sha1, old: no sequence */
		{ 9, 0, 16, 24, 12, 4 },			/* aes-xcbc-mac */
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.alg);
		Sa sa(0, {}, r.alg, Bytes(r.keylen, 0x5a), r.flags);
		sa.sav.spi = htonl(0x1234);
		sa.sav.state = SADB_SASTATE_MATURE;
		Req req(sa);
		EXPECT_EQ(ah_hdrsiz(&req.isr), r.hdr);
		mbuf *m = ip4_packet({}, payload);
		ASSERT_EQ(ah4_output(m, &req.isr), 0);
		EXPECT_EQ(mbw::check_chain(m), "");
		Bytes out = mbw::bytes_of(m);
		m_freem(m);
		ASSERT_EQ(out.size(), 20 + r.hdr + payload.size());
		EXPECT_EQ(out[9], IPPROTO_AH);
		EXPECT_EQ(out[2] << 8 | out[3], (int)out.size());
		const uint8_t *ah = out.data() + 20;
		EXPECT_EQ(ah[0], 17);
		EXPECT_EQ(ah[1], r.lenbyte);
		EXPECT_EQ(hex(ah + 4, 4), "00001234");
		const size_t icvoff = (r.flags & SADB_X_EXT_OLD) ? 8 : 12;
		if (!(r.flags & SADB_X_EXT_OLD)) {
			EXPECT_EQ(hex(ah + 8, 4), "00000001");		/* the first packet: 1 */
		}
		EXPECT_EQ(Bytes(out.begin() + 20 + (long)r.hdr, out.end()), payload);
		const Bytes icv(ah + icvoff, ah + icvoff + r.icv);
		/* In transit the TTL and the checksum change: the receiver still agrees. */
		out[8] = 3;
		out[10] ^= 0x55;
		EXPECT_EQ(receiver_icv(out, sa, false, r.icv), icv);
		out.back() ^= 1;	/* the payload does not change */
		EXPECT_NE(receiver_icv(out, sa, false, r.icv), icv);
	}
	EXPECT_EQ(ipsecstat.out_ok, 3u);
	EXPECT_EQ(ipsecstat.out_ah_by_alg[2], 1u);
	EXPECT_EQ(recordxfer_calls, 3);
}

TEST_F(AhOutTest, RoomInFrontOfThePayloadIsUsed)
{
	Sa sa(0, {}, 3, Bytes(20, 1));
	Req req(sa);
	mbuf *m = ip4_packet({}, ipsecfx::range(40), 64);
	mbuf *second = m->m_next;
	ASSERT_EQ(ah4_output(m, &req.isr), 0);
	EXPECT_EQ(m->m_next, second);
	EXPECT_EQ(second->m_len, 24 + 40);
	EXPECT_EQ(m->m_pkthdr.len, 20 + 24 + 40);
	m_freem(m);
	/* A shared cluster gives no room: a new mbuf goes in between. */
	m = ip4_packet({}, Bytes(300, 9), 64);
	mbuf *other = m_copym(m->m_next, 0, M_COPYALL, M_DONTWAIT);
	second = m->m_next;
	ASSERT_EQ(ah4_output(m, &req.isr), 0);
	EXPECT_NE(m->m_next, second);
	EXPECT_EQ(m->m_next->m_next, second);
	EXPECT_EQ(Bytes(mbw::bytes_of(other)), Bytes(300, 9));	/* the other reader's bytes */
	m_freem(m);
	m_freem(other);
}

TEST_F(AhOutTest, SourceRouteFinalDestination)
{
	Sa sa(0, {}, 3, Bytes(20, 1));
	Req req(sa);
	/* NOP, loose source route to 192.0.2.7 then 192.0.2.9, NOP, NOP, EOL. */
	const Bytes lsrr = { 1, 131, 11, 4, 192, 0, 2, 7, 192, 0, 2, 9, 1, 1, 0, 0 };
	mbuf *m = ip4_packet(lsrr, ipsecfx::range(16));
	ASSERT_EQ(ah4_output(m, &req.isr), 0);
	Bytes out = mbw::bytes_of(m);
	m_freem(m);
	EXPECT_EQ(hex(out.data() + 16, 4), "0a000002");	/* leaves as it was */
	const Bytes icv(out.begin() + 36 + 12, out.begin() + 36 + 24);
	Bytes seen = out;					/* what the last hop receives */
	seen[16] = 192, seen[17] = 0, seen[18] = 2, seen[19] = 9;
	EXPECT_EQ(receiver_icv(seen, sa, false, 12), icv);

	const struct { const char *what; Bytes opts; bool found; } rows[] = {
		{ "strict route", { 137, 7, 4, 1, 2, 3, 4, 0 }, true },
		{ "route too short", { 131, 5, 4, 1, 2, 0, 0, 0 }, false },
		{ "route past the options", { 1, 131, 11, 4, 1, 2, 3, 4 }, false },
		{ "after EOL", { 0, 131, 7, 4, 1, 2, 3, 4 }, false },
		{ "no length byte", { 1, 1, 1, 0x44 }, false },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		m = ip4_packet(r.opts, {});
		in_addr *a = ah4_finaldst(m);
		EXPECT_EQ(a != nullptr, r.found);
		if (a != nullptr) {
			EXPECT_EQ(hex(reinterpret_cast<uint8_t *>(a), 4), "01020304");
		}
		m_freem(m);
	}
}

TEST_F(AhOutTest, Refusals)
{
	Sa sa(0, {}, 3, Bytes(20, 1));
	Req req(sa);
	/* The send counter used up, without the cycle flag. */
	sa.replay.count = ~0ull;
	EXPECT_EQ(ah4_output(ip4_packet({}, Bytes(8, 0)), &req.isr), EINVAL);
	sa.sav.flags = SADB_X_EXT_CYCSEQ;
	mbuf *cyc = ip4_packet({}, Bytes(8, 0));
	EXPECT_EQ(ah4_output(cyc, &req.isr), 0);	/* with it the counter cycles */
	m_freem(cyc);
	sa.sav.flags = 0;
	sa.replay.count = 0;
	/* Would pass 65535 bytes. */
	mbuf *m = ip4_packet({}, Bytes(8, 0));
	m->m_data[2] = (char)0xff, m->m_data[3] = (char)0xf0;
	EXPECT_EQ(ah4_output(m, &req.isr), EMSGSIZE);
	/* No replay state on a new-format SA; an unknown algorithm. */
	sa.sav.replay = nullptr;
	EXPECT_EQ(ah4_output(ip4_packet({}, Bytes(8, 0)), &req.isr), EINVAL);
	sa.sav.replay = &sa.replay;
	sa.sav.alg_auth = 4;
	EXPECT_EQ(ah4_output(ip4_packet({}, Bytes(8, 0)), &req.isr), EINVAL);
	EXPECT_EQ(ah_hdrlen(&sa.sav), 0u);
	EXPECT_EQ(ipsecstat.out_bad_arg, 4u);
	/* No mbuf for the header. */
	sa.sav.alg_auth = 3;
	m = ip4_packet({}, Bytes(8, 0));
	mbw::fail_mbuf_at(0);
	EXPECT_EQ(ah4_output(m, &req.isr), ENOBUFS);
	mbw::fail_mbuf_at(-1);
	/* An SA not yet usable is estimated at the largest header. */
	sa.sav.state = SADB_SASTATE_LARVAL;
	EXPECT_EQ(ah_hdrsiz(&req.isr), 76u);
	req.isr.sav = nullptr;
	EXPECT_EQ(ah_hdrsiz(&req.isr), 76u);
}

TEST_F(AhOutTest, Ipv6)
{
	Sa sa(0, {}, 5, Bytes(32, 3));
	Req req(sa);
	Bytes h(40, 0);
	h[0] = 0x60, h[1] = 0x0a, h[6] = 17, h[7] = 64;
	h[8] = 0xfe, h[9] = 0x80, h[11] = 4, h[23] = 1;		/* fe80:4::1, zone embedded */
	h[24] = 0x20, h[25] = 0x01, h[39] = 2;
	const Bytes payload = ipsecfx::range(30);
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ h, payload }), { 40 });
	uint8_t *nxt = reinterpret_cast<uint8_t *>(m->m_data) + 6;
	ASSERT_EQ(ah6_output(m, nxt, m->m_next, &req.isr), 0);
	Bytes out = mbw::bytes_of(m);
	m_freem(m);
	ASSERT_EQ(out.size(), 40u + 24 + 30);
	EXPECT_EQ(out[6], IPPROTO_AH);
	EXPECT_EQ(out[4] << 8 | out[5], 24 + 30);
	EXPECT_EQ(out[40], 17);
	const Bytes icv(out.begin() + 52, out.begin() + 64);
	out[7] = 1;			/* hop limit spent in transit */
	EXPECT_EQ(receiver_icv(out, sa, true, 12), icv);
	EXPECT_EQ(ipsec6stat.out_ok, 1u);

	/* A payload that with AH passes 65535 bytes would need a jumbogram. */
	m = ipsecfx::chain(ipsecfx::cat({ h, Bytes(65535 - 23, 0) }), { 40 });
	nxt = reinterpret_cast<uint8_t *>(m->m_data) + 6;
	EXPECT_EQ(ah6_output(m, nxt, m->m_next, &req.isr), EINVAL);
	/* md not in the chain; a first mbuf shorter than the header. */
	mbuf *stray = m_get(M_DONTWAIT, MT_DATA);
	m = ipsecfx::chain(ipsecfx::cat({ h, payload }), { 40 });
	EXPECT_EQ(ah6_output(m, reinterpret_cast<uint8_t *>(m->m_data) + 6, stray, &req.isr),
	    EINVAL);
	m_free(stray);
	m = ipsecfx::chain(ipsecfx::cat({ h, payload }), { 20 });
	EXPECT_EQ(ah6_output(m, nullptr, m->m_next, &req.isr), EINVAL);
}

} // namespace

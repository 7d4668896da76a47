// AH input over packets AH output built: each row names the packet's fate, the counter
// it moves and the flags it carries; the SA lookup, the next protocol's row and the input
// queues are this test's own.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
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
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/ah.h"
#include "netinet6/ipsec.h"
#include "netkey/key.h"
#include "netkey/keydb.h"

using namespace vx;
using ipsecfx::Bytes;
using ipsecfx::Sa;
using ipsecfx::g_got;

namespace {
// Packets are built by ah4_output or ah6_output with a sending SA, often edited byte by byte, and
// then fed to the AH input routines. The key-engine stubs below stand between the two: key_allocsa
// hands out whatever g_sav points at and counts a reference, and key_freesav gives it back. A test
// therefore has to set g_sav before it calls input. Results are read from g_got, the IPv4 input
// queue, the statistics and the mtudisc_ variables. TearDown then checks that references and mbufs
// are back to zero.
secasvar *g_sav;		/* the one SA the lookup knows */
int g_refs, g_reject;
} // namespace

KERNEL_BEGIN
struct secasvar *
key_allocsa(int, const void *, const void *, uint16_t proto, uint32_t spi, uint16_t, uint16_t)
{
	// The addresses are ignored, so a lookup misses only when no SA is installed or when the
	// protocol or SPI differs. The SPI is compared as stored, in network byte order, which is why
	// the tests set it with htonl.
	if (g_sav == nullptr || proto != IPPROTO_AH || spi != g_sav->spi)
		return nullptr;
	// The SA's state is not looked at, so a larval SA is returned with a reference like a usable
	// one. The code under test has to refuse it and still release it.
	g_refs++;
	return g_sav;
}
// Only the count goes down. The SAs are locals of the tests, so nothing may be freed here.
void key_freesav(struct secasvar *) { g_refs--; }
void key_sa_recordxfer(struct secasvar *, struct mbuf *) {}
int key_checktunnelsanity(struct secasvar *, unsigned, const void *, const void *) { return 1; }
/* As the policy code does: a refusal is counted by the check itself. */
int
ipsec4_in_reject(struct mbuf *, struct inpcb *)
{
	if (g_reject)
		ipsecstat.in_policy_violation++;
	return g_reject;
}
int ip_mtudisc = 1;
// Both notification stubs share this counter, so a test zeroes it before the call it measures. The
// -1 in mtudisc_valid means no IPv6 notification has arrived yet.
int mtudisc_calls, mtudisc_valid = -1;
struct in_addr mtudisc_dst;
void
icmp_mtudisc(struct icmp *, struct in_addr faddr)
{
	mtudisc_calls++;
	mtudisc_dst = faddr;
}
void
icmp6_mtudisc_update(struct icmp6_ctlparam *, int validated)
{
	mtudisc_calls++;
	mtudisc_valid = validated;
}
KERNEL_END

namespace {

struct AhInTest : ::testing::Test {
	secashead head{};
	void SetUp() override
	{
		mbw::start();
		ipsecstat = {};
		ipsec6stat = {};
		g_got = {};
		g_refs = 0;
		g_reject = 0;
		// Every protocol number gets the same index, so whatever protocol follows AH is dispatched
		// through the same switch entry.
		std::memset(ip_protox, 1, sizeof(ip_protox));
		head.saidx.mode = IPSEC_MODE_ANY;
		auto *d = reinterpret_cast<sockaddr_in *>(&head.saidx.dst);
		d->sin_family = AF_INET;
		d->sin_len = sizeof(*d);
		const uint8_t dst[4] = { 10, 0, 0, 2 };
		std::memcpy(&d->sin_addr, dst, 4);
		head.saidx.src.ss_family = AF_INET;
	}
	void TearDown() override
	{
		EXPECT_EQ(g_refs, 0);
		// Draining comes before the mbuf count because a packet requeued by the tunnel test is
		// still on the input queue and would be counted as a leak.
		ipsecfx::drain_input_queues();
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
		// The SA was a local of the test body and is gone by now, so the pointer must not survive
		// into the next test.
		g_sav = nullptr;
	}
};

const Bytes kPayload = ipsecfx::range(40, 0x30);

/* An IPv4 packet with the payload (protocol proto), through AH output. */
Bytes
protect4(Sa &sa, const Bytes &payload, uint8_t proto = 17)
{
	// With the 40-byte payload the total is 60. AH output adds 24 bytes (12 fixed, 12 of ICV), so
	// the packet returned is 84 bytes long.
	const size_t tot = 20 + payload.size();
	Bytes h = { 0x45, 0, (uint8_t)(tot >> 8), (uint8_t)tot, 0, 7, 0, 0, 64, proto, 0, 0,
		10, 0, 0, 1, 10, 0, 0, 2 };
	// The cut at 20 leaves the IPv4 header alone in the first mbuf, with the payload behind it.
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ h, payload }), { 20 });
	ipsecrequest isr{};
	isr.saidx.proto = IPPROTO_AH;
	isr.sav = &sa.sav;
	EXPECT_EQ(ah4_output(m, &isr), 0);
	Bytes b = mbw::bytes_of(m);
	m_freem(m);
	return b;
}

void
input4(const Bytes &pkt, std::vector<int> cuts = {})
{
	// Input takes over the chain. Nothing is freed here, and the count in TearDown would show a
	// packet that was neither delivered nor dropped properly.
	ah4_input(ipsecfx::chain(pkt, cuts), 20, IPPROTO_AH);
}

TEST_F(AhInTest, Ipv4Rows)
{
	Sa sa(0, {}, 3, Bytes(20, 0x0b));
	sa.sav.spi = htonl(0x77);
	sa.sav.sah = &head;
	sa.replay.wsize = 4;
	std::vector<char> bitmap(4);
	sa.replay.bitmap = bitmap.data();
	g_sav = &sa.sav;
	/* The receiving SA: its own replay window. */
	Sa rx(0, {}, 3, Bytes(20, 0x0b));
	rx.sav.spi = sa.sav.spi;
	rx.sav.sah = &head;
	rx.replay.wsize = 4;
	std::vector<char> rxmap(4);
	rx.replay.bitmap = rxmap.data();
	g_sav = &rx.sav;

	Bytes want(20);
	const Bytes p1 = protect4(sa, kPayload);
	std::memcpy(want.data(), p1.data(), 20);
	// Removing AH must take the total length from 84 back to 60 and the protocol from 51 to 17.
	// The other header bytes are expected exactly as they were sent.
	want[2] = 0, want[3] = 60, want[9] = 17;
	want.insert(want.end(), kPayload.begin(), kPayload.end());

	input4(p1, { 27, 27, 41 });		/* the AH header straddles three mbufs */
	EXPECT_EQ(g_got.proto, 17);
	EXPECT_EQ(g_got.off, 20);
	EXPECT_EQ(g_got.bytes, want);
	EXPECT_EQ(g_got.flags & (MB_AUTHIPHDR | MB_AUTHIPDGM), MB_AUTHIPHDR | MB_AUTHIPDGM);
	EXPECT_EQ(g_got.hist, 1);
	EXPECT_EQ(ipsecstat.in_ok, 1u);
	EXPECT_EQ(ipsecstat.in_ah_auth_ok, 1u);
	EXPECT_EQ(ipsecstat.in_ah_by_alg[3], 1u);

	// The packets are built while the table is initialised, so each protect4 call uses up a
	// sequence number: p1 has 1 and the four fresh rows have 2 to 5. AH starts at byte 20, so byte
	// 21 is its length field, byte 27 the last SPI byte and byte 32 the first ICV byte. A length
	// of 5 means (5 + 2) * 4 = 28 bytes, which leaves 16 for the ICV.
	struct {
		const char *what;
		Bytes pkt;
		uint64_t vx::ipsecstat::*counter;
	} rows[] = {
		{ "replayed", p1, &vx::ipsecstat::in_ah_replay },
		{ "ICV changed", [&] { Bytes b = protect4(sa, kPayload); b[32] ^= 1; return b; }(),
		  &vx::ipsecstat::in_ah_auth_fail },
		{ "payload changed", [&] { Bytes b = protect4(sa, kPayload); b.back() ^= 1; return b; }(),
		  &vx::ipsecstat::in_ah_auth_fail },
		/* A replay is refused before its ICV is looked at. */
		{ "replayed with a bad ICV", [&] { Bytes b = p1; b[32] ^= 1; return b; }(),
		  &vx::ipsecstat::in_ah_replay },
		{ "16-byte ICV field for a 12-byte ICV",
		  [&] { Bytes b = protect4(sa, kPayload); b[21] = 5; return b; }(),
		  &vx::ipsecstat::in_bad_arg },
		{ "unknown SPI", [&] { Bytes b = protect4(sa, kPayload); b[27] ^= 1; return b; }(),
		  &vx::ipsecstat::in_missing_sa },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		// The counters run on through the test, so a row is judged by the difference from this
		// copy: its own counter up by one and in_ok unchanged.
		const struct ipsecstat before = ipsecstat;
		g_got = {};
		input4(r.pkt);
		EXPECT_EQ(g_got.proto, -1);
		EXPECT_EQ(ipsecstat.*r.counter, before.*r.counter + 1);
		EXPECT_EQ(ipsecstat.in_ok, before.in_ok);
	}
	/* A good ICV moves the window; a bad one never does. */
	EXPECT_EQ(rx.replay.lastseq, 1u);
	const Bytes p7 = protect4(sa, kPayload);
	input4(p7);
	EXPECT_EQ(g_got.proto, 17);
	EXPECT_EQ(rx.replay.lastseq, 6u);		/* the sixth packet sent */

	/* A larval SA; a row whose policy refuses the packet. */
	rx.sav.state = SADB_SASTATE_LARVAL;
	input4(protect4(sa, kPayload));
	EXPECT_EQ(ipsecstat.in_bad_spi, 1u);
	rx.sav.state = SADB_SASTATE_MATURE;
	g_reject = 1;
	// The accepted packet above left protocol 17 in g_got. Without this reset the check for -1
	// would fail even if the packet was refused.
	g_got = {};
	input4(protect4(sa, kPayload));
	EXPECT_EQ(g_got.proto, -1);
	// The stub does the counting, so exactly 1 also shows that AH input does not count the refusal
	// a second time.
	EXPECT_EQ(ipsecstat.in_policy_violation, 1u);
}

TEST_F(AhInTest, Ipv4TunnelIsRequeued)
{
	// Both SAs' packets meet this head only on the receiving side: sa points at it, while tx
	// merely shares the key and SPI.
	head.saidx.mode = IPSEC_MODE_TUNNEL;
	Sa sa(0, {}, 2, Bytes(16, 0x0c));
	sa.sav.spi = htonl(0x78);
	sa.sav.sah = &head;
	g_sav = &sa.sav;
	const Bytes inner = { 0x45, 0, 0, 28, 0, 1, 0, 0, 9, 17, 0, 0, 192, 0, 2, 1, 192, 0, 2, 2,
		1, 2, 3, 4, 0, 8, 0, 0 };
	Sa tx(0, {}, 2, Bytes(16, 0x0c));
	tx.sav.spi = sa.sav.spi;
	input4(protect4(tx, inner, IPPROTO_IPV4));
	EXPECT_EQ(g_got.proto, -1);
	ASSERT_EQ(ipintrq.ifq_count, 1);
	// The packet is inspected in place and stays on the queue, to be freed by the drain in
	// TearDown.
	mbuf *m = ipintrq.ifq_first;
	EXPECT_EQ(Bytes(mbw::bytes_of(m)), inner);
	EXPECT_EQ(ipsec_getnhist(m), 1);
	EXPECT_EQ(ipsecstat.in_ok, 1u);
}

TEST_F(AhInTest, Ipv6TransportAndJumbogram)
{
	Sa sa(0, {}, 3, Bytes(20, 0x0b));
	sa.sav.spi = htonl(0x79);
	sa.sav.sah = &head;
	g_sav = &sa.sav;
	Bytes h(40, 0);
	// The payload length in bytes 4 and 5 stays zero here, since ah6_output fills it in.
	h[0] = 0x60, h[6] = 60, h[7] = 64, h[8] = 0x20, h[9] = 1, h[23] = 1, h[24] = 0x20,
	h[25] = 1, h[39] = 2;
	const Bytes dst = { 17, 0, 1, 4, 0, 0, 0, 0 };		/* destination options */
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ h, dst, kPayload }), { 48 });
	ipsecrequest isr{};
	isr.saidx.proto = IPPROTO_AH;
	Sa tx(0, {}, 3, Bytes(20, 0x0b));
	tx.sav.spi = sa.sav.spi;
	isr.sav = &tx.sav;
	/* AH goes after the destination options, which announce it. */
	ASSERT_EQ(ah6_output(m, reinterpret_cast<uint8_t *>(m->m_data) + 40, m->m_next, &isr), 0);
	const Bytes pkt = mbw::bytes_of(m);
	m_freem(m);

	// AH occupies bytes 48 to 71, so the cut at 45 splits the options and the one at 50 splits AH
	// itself. Input may replace the first mbuf, hence the pointer to m.
	m = ipsecfx::chain(pkt, { 45, 50 });
	int off = 48;
	ASSERT_EQ(ah6_input(&m, &off, IPPROTO_AH), 17);
	// The offset does not move: with AH taken out, the payload begins where AH began.
	EXPECT_EQ(off, 48);
	const Bytes got = mbw::bytes_of(m);
	EXPECT_EQ(got[40], 17);					/* the options now announce UDP */
	EXPECT_EQ(got[4] << 8 | got[5], 8 + 40);
	EXPECT_EQ(Bytes(got.begin() + 48, got.end()), kPayload);
	EXPECT_EQ(m->m_pkthdr.len, 48 + 40);
	EXPECT_EQ(ipsec_getnhist(m), 1);
	m_freem(m);
	EXPECT_EQ(ipsec6stat.in_ok, 1u);

	Bytes jumbo = pkt;
	// A zero payload length marks a jumbogram. The refused chain is not freed here, because input
	// has already disposed of it.
	jumbo[4] = jumbo[5] = 0;
	m = ipsecfx::chain(jumbo);
	off = 48;
	EXPECT_EQ(ah6_input(&m, &off, IPPROTO_AH), 257);
	EXPECT_EQ(ipsec6stat.in_bad_arg, 1u);
}

TEST_F(AhInTest, ControlInputUpdatesPathMtuForKnownSas)
{
	Sa sa(0, {}, 3, Bytes(20, 0x0b));
	sa.sav.spi = htonl(0x7a);
	g_sav = &sa.sav;
	/* ICMP header, quoted IPv4 header to 10.0.0.2, the first 8 bytes of its AH. */
	Bytes icmp = { 3, 4, 0, 0, 0, 0, 0x05, 0xdc, 0x45, 0, 0, 60, 0, 0, 0, 0, 64, 51, 0, 0,
		10, 0, 0, 1, 10, 0, 0, 2, 17, 4, 0, 0, 0, 0, 0, 0x7a };
	sockaddr_in sin{};
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	const struct { const char *what; int cmd; uint8_t state; int family; int calls; } rows[] = {
		{ "message too big", PRC_MSGSIZE, SADB_SASTATE_MATURE, AF_INET, 1 },
		{ "dying SA", PRC_MSGSIZE, SADB_SASTATE_DYING, AF_INET, 1 },
		{ "larval SA", PRC_MSGSIZE, SADB_SASTATE_LARVAL, AF_INET, 0 },
		{ "another report", 3, SADB_SASTATE_MATURE, AF_INET, 0 },
		{ "out of range", 21, SADB_SASTATE_MATURE, AF_INET, 0 },
		{ "not IPv4", PRC_MSGSIZE, SADB_SASTATE_MATURE, AF_INET6, 0 },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		mtudisc_calls = 0;
		sa.sav.state = r.state;
		sin.sin_family = (uint8_t)r.family;
		// The handler gets the quoted IPv4 header, and the ICMP header lies in the 8 bytes before
		// it, so the two must stay contiguous in this buffer.
		EXPECT_EQ(ah4_ctlinput(r.cmd, reinterpret_cast<sockaddr *>(&sin), icmp.data() + 8),
		    nullptr);
		EXPECT_EQ(mtudisc_calls, r.calls);
		if (r.calls) {
			EXPECT_EQ(mtudisc_dst.s_addr, htonl(0x0a000002));
		}
		// The larval row does find the SA, so a zero here shows that the reference is dropped on
		// the refusing path too.
		EXPECT_EQ(g_refs, 0);
	}

	/* IPv6: the new-format header quoted after the inner header, whole or cut short. */
	sa.sav.state = SADB_SASTATE_MATURE;
	Bytes quoted(40, 0);
	quoted[0] = 0x60, quoted[6] = 51;
	const Bytes ah = { 17, 4, 0, 0, 0, 0, 0, 0x7a, 0, 0, 0, 9 };
	// All 12 bytes lead to a notification. With 11 the SPI is still complete, yet the header
	// counts as cut short and nothing may be reported.
	for (size_t keep : { ah.size(), ah.size() - 1 }) {
		SCOPED_TRACE(keep);
		Bytes b = ipsecfx::cat({ quoted, Bytes(ah.begin(), ah.begin() + (long)keep) });
		mbuf *m = ipsecfx::chain(b);
		sockaddr_in6 src{}, dst{};
		src.sin6_len = dst.sin6_len = sizeof(src);
		src.sin6_family = dst.sin6_family = AF_INET6;
		icmp6_ctlparam p{};
		p.packet = m;
		p.inner_ip6 = reinterpret_cast<ip6_hdr *>(m->m_data);
		p.offset = 40;
		p.src = &src;
		mtudisc_calls = 0;
		mtudisc_valid = -1;
		EXPECT_EQ(ah6_ctlinput(PRC_MSGSIZE, reinterpret_cast<sockaddr *>(&dst), &p), nullptr);
		EXPECT_EQ(mtudisc_calls, keep == ah.size() ? 1 : 0);
		if (keep == ah.size()) {
			EXPECT_EQ(mtudisc_valid, 1);
		}
		// The control input only reads the packet, so the chain still belongs to the test.
		m_freem(m);
		EXPECT_EQ(g_refs, 0);
	}
}

} // namespace

// The inbound bookkeeping: the replay window by its rows and against a set model, the
// counter's wrap, the history tag, the writable copy and the log texts.
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
#include "ipsec_fixture.h"
#include "kern/mbuf.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ipsec.h"
#include "netkey/keydb.h"

using namespace vx;
using ipsecfx::Bytes;
using ipsecfx::Sa;

namespace {

// Each test starts a fresh mbuf world and an empty console, calls the kernel functions directly
// and compares results, stored state and log text. The teardown demands that no mbuf is left, so a
// test must free each chain it builds or pass it to a call that consumes it. The replay tests go
// through Window, which ties a bitmap to an SA, and the address tests through HeadSa, which ties
// an SA to its head. Both hold pointers into themselves and contain an Sa that cannot be copied,
// so they stay where they are built.
struct BookTest : ::testing::Test {
	void SetUp() override
	{
		mbw::start();
		vxhost::console_clear();
	}
	void TearDown() override { EXPECT_EQ(mbw::mbufs_in_use(), 0); }
};

/* An SA whose replay window is wsize bytes. */
struct Window {
	std::vector<char> bits;
	Sa sa{ 11, {}, 0, {} };
	// A size of 0 still allocates one byte, but the bitmap pointer stays null and the byte is not
	// used.
	explicit Window(uint32_t wsize, uint32_t flags = 0) : bits(wsize ? wsize : 1)
	{
		// The flags are set after the Sa is built without any, so its replay pointer is set
		// whatever flags the caller asks for.
		sa.sav.flags = flags;
		sa.replay.wsize = wsize;
		sa.replay.bitmap = wsize ? bits.data() : nullptr;
	}
	// The two calls report in opposite senses: check gives 1 for an acceptable number, update
	// gives 0 when it has recorded one. A check must leave the state alone, since the tests follow
	// it with an update of the same number.
	int check(uint32_t s) { return ipsec_chkreplay(s, &sa.sav); }
	int update(uint32_t s) { return ipsec_updatereplay(s, &sa.sav); }
};

TEST_F(BookTest, ReplayWindowRows)
{
	Window w(4);	/* 32 numbers */
	// Sequence number 0 is refused even by a window that has seen nothing.
	EXPECT_EQ(w.check(0), 0);
	EXPECT_EQ(w.update(0), 1);
	EXPECT_EQ(w.check(100), 1);
	ASSERT_EQ(w.update(100), 0);
	EXPECT_EQ(w.sa.replay.lastseq, 100u);
	EXPECT_EQ(w.check(68), 0);		/* 32 back: too old */
	EXPECT_EQ(w.update(68), 1);
	EXPECT_EQ(w.check(69), 1);		/* the oldest the window holds */
	EXPECT_EQ(w.update(69), 0);
	EXPECT_EQ(w.check(69), 0);		/* once only */
	EXPECT_EQ(w.update(69), 1);
	EXPECT_EQ(w.check(100), 0);
	ASSERT_EQ(w.update(101), 0);		/* shifts by one: 69 falls out */
	EXPECT_EQ(w.check(69), 0);
	EXPECT_EQ(w.check(70), 1);
	EXPECT_EQ(w.check(100), 0);
	/* Big-endian bitmap: bit 0 of the last byte is lastseq, 100 is bit 1 and 69 fell off. */
	EXPECT_EQ((uint8_t)w.bits[3], 0x03);
	// The number lastseq - n sits in bit n. Before the shift 69 was bit 31, the top bit of the
	// first byte, so that byte is now empty.
	EXPECT_EQ((uint8_t)w.bits[0], 0x00);
	// Only accepted updates count: 100, 69 and 101. The refused 0, 68 and second 69 leave the
	// count alone.
	EXPECT_EQ(w.sa.replay.count, 3u);
	// 133 - 101 = 32 reaches the full width, so no old bit survives and 101 itself is now too old.
	ASSERT_EQ(w.update(101 + 32), 0);	/* a jump of the window's size clears it */
	EXPECT_EQ((uint8_t)w.bits[3], 0x01);
	EXPECT_EQ(w.bits[0] | w.bits[1] | w.bits[2], 0);
	EXPECT_EQ(w.check(101), 0);
	/* No window: everything passes and is counted. */
	Window none(0);
	EXPECT_EQ(none.check(5), 1);
	EXPECT_EQ(none.update(5), 0);
	EXPECT_EQ(none.update(5), 0);
	EXPECT_EQ(none.sa.replay.count, 2u);
}

TEST_F(BookTest, CounterWrapNeedsTheCycleFlag)
{
	for (uint32_t flags : { 0u, (uint32_t)SADB_X_EXT_CYCSEQ }) {
		Window w(4, flags);
		// The count starts one short of the 32-bit maximum. The first update brings it to
		// 0xffffffff; the second has to pass it, which raises overflow in both cases but succeeds
		// only with the flag. Numbers 11 and 12 are new to the window, so a refusal can only come
		// from the counter.
		w.sa.replay.count = 0xfffffffeull;
		w.sa.replay.lastseq = 10;
		EXPECT_EQ(w.update(11), 0);
		EXPECT_EQ(w.sa.replay.count, 0xffffffffull);
		EXPECT_EQ(w.update(12), flags ? 0 : 1);
		EXPECT_EQ(w.sa.replay.overflow, 1u);
		EXPECT_EQ(w.sa.replay.count, flags ? 0x100000000ull : 0xffffffffull);
	}
}

TEST_F(BookTest, ReplayWindowAgainstASetModel)
{
	std::mt19937 rng(961);
	// The sizes include no window, a single byte, and 7 and 255, which do not fill whole 32-bit
	// words.
	for (uint32_t wsize : { 0u, 1u, 2u, 4u, 7u, 16u, 64u, 255u }) {
		SCOPED_TRACE(wsize);
		Window w(wsize);
		std::set<uint32_t> seen;
		uint32_t last = 0;
		// The span is four numbers wider than the window, so draws also land just behind its old
		// edge.
		const uint32_t span = wsize * 8 + 4;
		for (int i = 0; i < 4000; i++) {
			uint32_t s;
			switch (rng() % 8) {
			case 0: s = last + 1 + rng() % (2 * span); break;	/* ahead, maybe far */
			case 1: s = rng() % 3; break;				/* near zero */
			// This draws from last - span to last + 2. With one byte, span is 12, so for last = 50
			// the draws run from 38 to 52, while the window holds 43 to 50.
			default: s = last > span ? last - span + rng() % (span + 3) : rng() % (span + 3);
			}
			const bool fresh = seen.count(s) == 0;
			bool want;
			if (wsize == 0)
				want = true;
			else if (s == 0)
				want = false;
			else
				want = fresh && (seen.empty() || s > last || last - s < wsize * 8);
			ASSERT_EQ(w.check(s), want ? 1 : 0) << i << " seq " << s << " last " << last;
			ASSERT_EQ(w.update(s), want ? 0 : 1) << i << " seq " << s;
			// Without a window nothing is remembered, so duplicates go on being accepted.
			if (want && wsize != 0) {
				seen.insert(s);
				if (s > last)
					last = s;
			}
		}
	}
}

TEST_F(BookTest, HistoryTag)
{
	mbuf *m = ipsecfx::chain(Bytes(40, 1));
	EXPECT_EQ(ipsec_getnhist(m), 0);
	ASSERT_EQ(ipsec_addhist(m, 50, 0x1234), 0);
	ASSERT_EQ(ipsec_addhist(m, 51, 0x5678), 0);
	// The result is 1 after two additions, so it cannot be read as the number of entries. Both
	// entries share one tag of 16 bytes.
	EXPECT_EQ(ipsec_getnhist(m), 1);
	m_tag *t = m_tag_find(m, PACKET_TAG_IPSEC_HISTORY, nullptr);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->m_tag_len, 16);
	EXPECT_EQ(m_tag_find(m, PACKET_TAG_IPSEC_HISTORY, t), nullptr);	/* one tag */
	ipsec_clearhist(m);
	EXPECT_EQ(ipsec_getnhist(m), 0);
	// An entry is added again so that ipsec_delaux has a tag to remove.
	ASSERT_EQ(ipsec_addhist(m, 50, 0), 0);
	ipsec_delaux(m);
	EXPECT_EQ(m_tag_find(m, PACKET_TAG_IPSEC_HISTORY, nullptr), nullptr);
	m_freem(m);
}

TEST_F(BookTest, CopyPktReplacesOnlySharedStorage)
{
	Bytes b(3000);
	for (size_t i = 0; i < b.size(); i++)
		b[i] = (uint8_t)(i * 7);
	/* A 150-byte header mbuf, a private cluster of 1000, then 1850 bytes in a cluster
	 * another chain shares, then 0 bytes. */
	mbuf *m = ipsecfx::chain(b, { 150, 1150, 3000 });
	ASSERT_EQ(ipsec_addhist(m, 50, 0), 0);
	mbuf *first = m, *own = m->m_next, *shared = own->m_next;
	// The copy refers to the same cluster instead of duplicating it, which is what makes this mbuf
	// read-only.
	mbuf *other = m_copym(shared, 0, M_COPYALL, M_DONTWAIT);
	ASSERT_NE(other, nullptr);
	ASSERT_TRUE(m_ext_shared(shared));
	m = ipsec_copypkt(m);
	ASSERT_NE(m, nullptr);
	// The header mbuf and the private cluster must stay the same objects; only the shared mbuf is
	// replaced.
	EXPECT_EQ(m, first);
	EXPECT_EQ(m->m_next, own);
	EXPECT_NE(m->m_next->m_next, shared);
	EXPECT_EQ(mbw::check_chain(m), "");
	EXPECT_EQ(mbw::bytes_of(m), b);
	for (mbuf *n = m; n != nullptr; n = n->m_next)
		EXPECT_FALSE(m_readonly(n));
	EXPECT_EQ(ipsec_getnhist(m), 1);
	m_freem(m);
	m_freem(other);

	/* A header mbuf over caller storage: the copy takes the header and the tags. */
	mbw::CallerBuf cb;
	cb.storage.assign(b.begin(), b.begin() + 300);
	mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
	mbw::attach_caller(h, &cb, true);
	h->m_len = h->m_pkthdr.len = 300;
	h->m_flags |= MB_DECRYPTED;
	ASSERT_EQ(ipsec_addhist(h, 50, 0), 0);
	h = ipsec_copypkt(h);
	ASSERT_NE(h, nullptr);
	// The caller's storage must be released exactly once, when its mbuf is replaced.
	EXPECT_EQ(cb.free_calls, 1);
	EXPECT_EQ(mbw::check_chain(h), "");
	EXPECT_EQ(mbw::bytes_of(h), Bytes(b.begin(), b.begin() + 300));
	EXPECT_EQ(h->m_pkthdr.len, 300);
	EXPECT_TRUE(h->m_flags & MB_DECRYPTED);
	EXPECT_EQ(ipsec_getnhist(h), 1);
	m_freem(h);

	/* No memory for the copy: the packet is gone. */
	m = ipsecfx::chain(b, { 150 });
	other = m_copym(m->m_next, 0, M_COPYALL, M_DONTWAIT);
	// The failure is armed after m_copym, so it hits the first mbuf that ipsec_copypkt asks for.
	// The test does not free m, because the failed call has to.
	mbw::fail_mbuf_at(0);
	EXPECT_EQ(ipsec_copypkt(m), nullptr);
	mbw::fail_mbuf_at(-1);
	m_freem(other);
}

TEST_F(BookTest, LogTexts)
{
	struct ip ip {};
	const uint8_t src[4] = { 10, 0, 0, 1 }, dst[4] = { 192, 168, 200, 254 };
	std::memcpy(&ip.ip_src, src, 4);
	std::memcpy(&ip.ip_dst, dst, 4);
	const uint32_t spi = htonl(4097);
	EXPECT_STREQ(ipsec4_logpacketstr(&ip, spi), "packet(SPI=4097 src=10.0.0.1 dst=192.168.200.254)");

	// The cuts give mbufs of 5, 0 and 13 bytes. Rows of 16 must run across the boundaries, and the
	// empty mbuf must leave no trace.
	mbuf *m = ipsecfx::chain(ipsecfx::range(18), { 5, 5 });
	ipsec_dumpmbuf(m);
	m_freem(m);
	EXPECT_EQ(vxhost::console(), "---\n00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"
	    "10 11 \n---\n");
	vxhost::console_clear();
	ipsec_dumpmbuf(nullptr);
	EXPECT_EQ(vxhost::console(), "---\n---\n");
}

/* An SA whose head names the addresses (IPv4 when the texts hold a dot). */
struct HeadSa {
	secashead head{};
	Sa sa{ 11, {}, 0, {} };
	// The v6 argument picks the family and how much is read from src and dst: 16 bytes or 4. The
	// scope goes into both IPv6 addresses and is ignored for IPv4.
	HeadSa(const uint8_t *src, const uint8_t *dst, bool v6, uint8_t mode, uint32_t scope = 0)
	{
		head.saidx.mode = mode;
		for (auto *ss : { &head.saidx.src, &head.saidx.dst }) {
			const uint8_t *a = ss == &head.saidx.src ? src : dst;
			if (v6) {
				auto *s6 = reinterpret_cast<sockaddr_in6 *>(ss);
				s6->sin6_len = sizeof(*s6);
				s6->sin6_family = AF_INET6;
				std::memcpy(&s6->sin6_addr, a, 16);
				s6->sin6_scope_id = scope;
			} else {
				auto *s4 = reinterpret_cast<sockaddr_in *>(ss);
				s4->sin_len = sizeof(*s4);
				s4->sin_family = AF_INET;
				std::memcpy(&s4->sin_addr, a, 4);
			}
		}
		sa.sav.sah = &head;
		sa.sav.spi = htonl(0x1001);
	}
};

TEST_F(BookTest, SaTextsAndTunnelValidation)
{
	const uint8_t a4[4] = { 10, 0, 0, 1 }, b4[4] = { 10, 0, 0, 2 };
	HeadSa t4(a4, b4, false, IPSEC_MODE_TUNNEL);
	EXPECT_STREQ(ipsec_logsastr(&t4.sa.sav), "SA(SPI=4097 src=10.0.0.1 dst=10.0.0.2)");
	Bytes hdr = { 0x45, 0, 0, 40, 0, 0, 0, 0, 64, 4, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2 };
	auto *ip = reinterpret_cast<const struct ip *>(hdr.data());
	EXPECT_EQ(ipsec4_tunnel_validate(ip, IPPROTO_IPV4, &t4.sa.sav), 1);
	EXPECT_EQ(ipsec4_tunnel_validate(ip, IPPROTO_TCP, &t4.sa.sav), 0);
	HeadSa tr4(a4, b4, false, IPSEC_MODE_TRANSPORT);
	EXPECT_EQ(ipsec4_tunnel_validate(ip, IPPROTO_IPV4, &tr4.sa.sav), 0);
	HeadSa other(a4, a4, false, IPSEC_MODE_TUNNEL);
	EXPECT_EQ(ipsec4_tunnel_validate(ip, IPPROTO_IPV4, &other.sa.sav), 0);
	Bytes opts = hdr;
	opts[0] = 0x46;				/* an outer header with options */
	opts.insert(opts.end(), { 1, 1, 1, 0 });
	EXPECT_EQ(ipsec4_tunnel_validate(reinterpret_cast<const struct ip *>(opts.data()),
	    IPPROTO_IPV4, &t4.sa.sav), 0);

	uint8_t a6[16] = { 0x20, 0x01, 0x0d, 0xb8 }, ll[16] = { 0xfe, 0x80 };
	a6[15] = 1;
	ll[15] = 2;
	HeadSa t6(a6, ll, true, IPSEC_MODE_ANY, 3);
	/* The addresses in the address layer's own text. */
	in6_addr x6, xll;
	std::memcpy(&x6, a6, 16);
	std::memcpy(&xll, ll, 16);
	const std::string s6 = ip6_sprintf(&x6), sll = ip6_sprintf(&xll);
	EXPECT_EQ(std::string(ipsec_logsastr(&t6.sa.sav)), "SA(SPI=4097 src=" + s6 + " dst=" + sll + ")");
	ip6_hdr h6{};
	std::memcpy(&h6.ip6_dst, ll, 16);
	EXPECT_EQ(ipsec6_tunnel_validate(&h6, IPPROTO_IPV6, &t6.sa.sav), 0);	/* zone missing */
	// The header carries the zone inside the link-local address, in its second 16-bit word, while
	// the SA keeps it in sin6_scope_id; both are now 3. The header's source is still all zero and
	// the packet must pass, so the source is not compared here.
	reinterpret_cast<uint8_t *>(&h6.ip6_dst)[3] = 3;
	EXPECT_EQ(ipsec6_tunnel_validate(&h6, IPPROTO_IPV6, &t6.sa.sav), 1);
	EXPECT_EQ(ipsec6_tunnel_validate(&h6, IPPROTO_IPV4, &t6.sa.sav), 0);
}

} // namespace

// Deflate over mbuf chains: the output zlib gives for the IPComp settings, chains of any
// shape, output buffers with their leading space, bad streams and the inflation limit.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
#include "ipsec_fixture.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "netinet6/ipcomp.h"
#include "netinet6/ipsec.h"

using namespace vx;
using ipsecfx::Bytes;

namespace {

struct IpcompTest : ::testing::Test {
	void SetUp() override
	{
		mbw::start();
		vxhost::console_clear();
	}
	void TearDown() override
	{
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
		EXPECT_EQ(mbw::malloc_live(M_TEMP), 0);
		ipsec_debug = 0;
	}
};

/* The host zlib's raw deflate with the given window, the whole input at once. */
Bytes
host_deflate(const Bytes &in, int window)
{
	z_stream zs{};
	EXPECT_EQ(::deflateInit2(&zs, -1, 8, window, 9, Z_DEFAULT_STRATEGY), Z_OK);
	Bytes out(::deflateBound(&zs, in.size()) + 64);
	zs.next_in = const_cast<Bytef *>(in.data());
	zs.avail_in = (uInt)in.size();
	zs.next_out = out.data();
	zs.avail_out = (uInt)out.size();
	EXPECT_EQ(::deflate(&zs, Z_FINISH), Z_STREAM_END);
	out.resize(zs.total_out);
	::deflateEnd(&zs);
	return out;
}

/* A 20-byte header mbuf, then the payload cut at the offsets; md is the payload's first. */
mbuf *
packet(const Bytes &payload, std::vector<int> cuts, mbuf **md)
{
	std::vector<int> all = { 20 };
	for (int c : cuts)
		all.push_back(20 + c);
	mbuf *m = ipsecfx::chain(ipsecfx::cat({ Bytes(20, 0x45), payload }), all);
	*md = m->m_next;
	return m;
}

Bytes
payload_of(mbuf *m)
{
	Bytes b = mbw::bytes_of(m->m_next);
	m_freem(m);
	return b;
}

const Bytes kText = [] {
	std::string s;
	while (s.size() < 1400)
		s += "The quick brown fox jumps over the lazy dog. ";
	s.resize(1400);
	return Bytes(s.begin(), s.end());
}();

TEST_F(IpcompTest, LookupKnowsDeflateOnly)
{
	const ipcomp_algorithm *d = ipcomp_algorithm_lookup(2);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->minplen, 90u);
	for (int id : { 0, 1, 3, 255, 256 })
		EXPECT_EQ(ipcomp_algorithm_lookup(id), nullptr) << id;
}

TEST_F(IpcompTest, CompressesAsZlibWithTheIpcompSettingsAndBack)
{
	const Bytes want = host_deflate(kText, -12);
	mbuf *md;
	mbuf *m = packet(kText, {}, &md);
	size_t len = 0;
	ASSERT_EQ(deflate_compress(m, md, &len), 0);
	EXPECT_EQ(len, want.size());
	/* One output buffer, a cluster whose first byte sits 4 bytes in. */
	mbuf *out = m->m_next;
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(out->m_next, nullptr);
	ASSERT_TRUE(out->m_flags & MB_EXTERNAL);
	EXPECT_EQ(out->m_data - out->m_extbuf.eb_base, 4);
	EXPECT_EQ(out->m_len, (int)len);
	m->m_pkthdr.len = 20 + (int)len;
	const Bytes packed = mbw::bytes_of(out);
	EXPECT_EQ(packed, want);

	/* The same bytes spread over many mbufs, some empty, compress alike. */
	m_freem(m);
	m = packet(kText, { 0, 0, 1, 100, 100, 700, 1399 }, &md);
	ASSERT_EQ(deflate_compress(m, md, &len), 0);
	EXPECT_EQ(payload_of(m), want);

	/* A repeat 5000 bytes back lies outside the 4 KB window: zlib's output shows it. */
	Bytes twice(5000);
	uint32_t x = 7;
	for (auto &c : twice)
		c = (uint8_t)((x = x * 1103515245 + 12345) >> 16);
	twice.insert(twice.end(), twice.begin(), twice.end());
	m = packet(twice, {}, &md);
	ASSERT_EQ(deflate_compress(m, md, &len), 0);
	EXPECT_EQ(payload_of(m), host_deflate(twice, -12));

	for (std::vector<int> cuts : { std::vector<int>{}, { 0, 5, 5, 6, (int)packed.size() - 1 } }) {
		m = packet(packed, cuts, &md);
		ASSERT_EQ(deflate_decompress(m, md, &len, 65535 - 4), 0);
		EXPECT_EQ(len, kText.size());
		EXPECT_EQ(payload_of(m), kText);
	}
}

TEST_F(IpcompTest, LargeResultsChainSeveralBuffers)
{
	Bytes big(10000);
	uint32_t x = 1;
	for (auto &c : big) {
		x = x * 1103515245 + 12345;
		c = (uint8_t)('a' + (x >> 16) % 8);
	}
	mbuf *md;
	mbuf *m = packet(host_deflate(big, -15), {}, &md);
	size_t len = 0;
	ASSERT_EQ(deflate_decompress(m, md, &len, 65535 - 4), 0);
	EXPECT_EQ(len, big.size());
	int n = 0, sum = 0;
	for (mbuf *o = m->m_next; o != nullptr; o = o->m_next, n++) {
		sum += o->m_len;
		EXPECT_EQ(o->m_data - m_area(o), 4);
	}
	EXPECT_GE(n, 5);
	EXPECT_EQ(sum, (int)len);
	EXPECT_EQ(payload_of(m), big);
}

TEST_F(IpcompTest, FailuresFreeThePacket)
{
	ipsec_debug = 1;
	mbuf *md;
	size_t len = 0;
	/* Block type 3 does not exist: not a raw deflate stream. */
	mbuf *m = packet(Bytes(64, 0xff), { 10 }, &md);
	EXPECT_EQ(deflate_decompress(m, md, &len, 65535 - 4), EINVAL);
	EXPECT_NE(vxhost::console().find("ipcomp_decompress: inflate(Z_"), std::string::npos)
	    << vxhost::console();
	EXPECT_EQ(mbw::mbufs_in_use(), 0);

	/* 1400 bytes that would inflate to 1 MB stop at the limit. */
	const Bytes bomb = host_deflate(Bytes(1 << 20, 0), -15);
	ASSERT_LT(bomb.size(), 1400u);
	m = packet(bomb, {}, &md);
	EXPECT_EQ(deflate_decompress(m, md, &len, 65535 - 4), EINVAL);
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
	EXPECT_EQ(mbw::malloc_live(M_TEMP), 0);

	/* No output mbuf, for the first buffer or a later one (5000 bytes in plain mbufs). */
	const Bytes packed = host_deflate(Bytes(5000, 0x11), -15);
	for (int at : { 0, 3 }) {
		m = packet(packed, {}, &md);
		mbw::fail_mbuf_at(at);
		mbw::fail_all_clusters(true);
		EXPECT_EQ(deflate_decompress(m, md, &len, 65535 - 4), ENOBUFS) << at;
		mbw::fail_mbuf_at(-1);
		mbw::fail_all_clusters(false);
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
	}
	/* Without clusters the plain mbufs serve. */
	m = packet(packed, {}, &md);
	mbw::fail_all_clusters(true);
	ASSERT_EQ(deflate_decompress(m, md, &len, 65535 - 4), 0);
	mbw::fail_all_clusters(false);
	EXPECT_EQ(payload_of(m), Bytes(5000, 0x11));
	m = packet(kText, {}, &md);
	mbw::fail_malloc_at(M_TEMP, 0);
	EXPECT_EQ(deflate_compress(m, md, &len), ENOBUFS);
	mbw::fail_malloc_at(M_TEMP, -1);
}

} // namespace

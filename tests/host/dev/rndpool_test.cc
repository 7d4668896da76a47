// The entropy pool against a small reference model of its stir, its estimate and its
// SHA-1 output stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "dev/rndpool.h"
#include "lib/kernel-support/sha1.h"

using namespace vx;

namespace {

/* The reference: the pool as a plain shift register, the estimate as a saturating count. */
struct Model {
	std::array<uint32_t, 128> w{};
	unsigned cur = 0, rot = 1;
	uint64_t est = 0, added = 0, removed = 0, discarded = 0, generated = 0;

	void stir(uint32_t x)
	{
		static const unsigned taps[] = {99, 59, 31, 9, 7};
		for (unsigned t : taps)
			x ^= w[(cur + t) % 128];
		if (rot)
			x = (x << rot) | (x >> (32 - rot));
		w[cur] ^= x;
		if (++cur == 128) {
			cur = 0;
			rot = (rot + 7) % 32;
		}
	}
	void credit(uint64_t bits)
	{
		added += bits;
		est += bits;
		if (est > 4096) {
			discarded += est - 4096;
			est = 4096;
		}
	}
	void add(const std::vector<uint8_t> &d, uint32_t ent)
	{
		size_t i = 0;
		for (; i + 4 <= d.size(); i += 4)
			stir(d[i] | d[i + 1] << 8 | d[i + 2] << 16 | (uint32_t)d[i + 3] << 24);
		if (i < d.size()) {
			uint32_t t = 0;
			for (; i < d.size(); i++)
				t = t << 8 | d[i];
			stir(t);
		}
		credit(ent);
	}
	std::vector<uint8_t> extract(size_t n, bool good)
	{
		std::vector<uint8_t> out;
		while (out.size() < n && !(good && est < 80)) {
			uint8_t bytes[512], dg[20];
			std::memcpy(bytes, w.data(), 512);
			SHA1_CTX c;
			SHA1Init(&c);
			SHA1Update(&c, bytes, 512);
			SHA1Final(dg, &c);
			for (int k = 0; k < 5; k++)
				stir(dg[4 * k] | dg[4 * k + 1] << 8 | dg[4 * k + 2] << 16 |
				    (uint32_t)dg[4 * k + 3] << 24);
			size_t k = std::min<size_t>(n - out.size(), 10);
			for (size_t i = 0; i < k; i++)
				out.push_back(dg[i] ^ dg[i + 10]);
			uint64_t d = std::min<uint64_t>(8 * k, est);
			removed += d;
			est -= d;
			if (est == 0)
				generated += 8 * k - d;
		}
		return out;
	}
};

void
expect_same(const Model &m, const rndpool &rp)
{
	ASSERT_EQ(0, std::memcmp(m.w.data(), rndpool_get_pool(&rp), 512));
	EXPECT_EQ(m.cur, rp.cursor);
	EXPECT_EQ(m.rot, rp.rotate);
	EXPECT_EQ(m.est, rp.stats.curentropy);
	EXPECT_EQ((uint32_t)m.added, rp.stats.added);
	EXPECT_EQ(m.removed, rp.stats.removed);
	EXPECT_EQ(m.discarded, rp.stats.discarded);
	EXPECT_EQ(m.generated, rp.stats.generated);
}

class RndPool : public ::testing::Test {
protected:
	void SetUp() override { rndpool_init(&rp); }
	rndpool rp;
	Model m;
};

TEST_F(RndPool, InitialState)
{
	rndpool_stats st;
	rndpool_get_stats(&rp, &st, sizeof(st));
	EXPECT_EQ(128u, st.poolsize);
	EXPECT_EQ(10u, st.threshold);
	EXPECT_EQ(4096u, st.maxentropy);
	EXPECT_EQ(0u, st.curentropy);
	EXPECT_EQ(1u, rp.rotate);
	EXPECT_EQ(128u, rndpool_get_poolsize());
	/* A short copy gives only the leading words. */
	uint32_t two[3] = {0, 0, 0xdead};
	rndpool_get_stats(&rp, two, 8);
	EXPECT_EQ(128u, two[0]);
	EXPECT_EQ(10u, two[1]);
	EXPECT_EQ(0xdeadu, two[2]);
}

/* Random data of every tail length, stated entropies up past the maximum. */
TEST_F(RndPool, AddMatchesModel)
{
	std::mt19937 gen(7);
	const size_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 64, 255, 512, 1000};
	for (int round = 0; round < 3; round++)
		for (size_t len : lengths) {
			std::vector<uint8_t> d(len);
			for (auto &b : d)
				b = (uint8_t)gen();
			uint32_t ent = (uint32_t)(gen() % 700);
			m.add(d, ent);
			rndpool_add_data(&rp, d.data(), (uint32_t)len, ent);
			expect_same(m, rp);
		}
}

TEST_F(RndPool, TailIsOneBigEndianWord)
{
	const uint8_t tail[3] = {0x01, 0x02, 0x03};
	rndpool other;
	rndpool_init(&other);
	const uint8_t word[4] = {0x03, 0x02, 0x01, 0x00};	/* 0x00010203 little-endian */
	rndpool_add_data(&rp, tail, 3, 0);
	rndpool_add_data(&other, word, 4, 0);
	EXPECT_EQ(0, std::memcmp(rp.pool, other.pool, sizeof(rp.pool)));
	EXPECT_EQ(0x00010203u << 1, rp.pool[0]);	/* the first stir rotates by 1 */
}

TEST_F(RndPool, RotationAdvancesPerPass)
{
	const struct { unsigned words; uint32_t rotate; } cases[] = {
		{127, 1}, {128, 8}, {256, 15}, {640, 4},
	};
	for (const auto &c : cases) {
		rndpool_init(&rp);
		std::vector<uint8_t> d(4 * c.words, 0x5a);
		rndpool_add_data(&rp, d.data(), (uint32_t)d.size(), 0);
		EXPECT_EQ(c.rotate, rp.rotate) << c.words;
		EXPECT_EQ(c.words % 128, rp.cursor) << c.words;
	}
}

TEST_F(RndPool, EstimateIsCappedAndNeverWraps)
{
	rndpool_add_data(&rp, "x", 1, 4100);
	EXPECT_EQ(4096u, rndpool_get_entropy_count(&rp));
	EXPECT_EQ(4u, rp.stats.discarded);
	rndpool_increment_entropy_count(&rp, 10);
	EXPECT_EQ(4096u, rndpool_get_entropy_count(&rp));
	EXPECT_EQ(14u, rp.stats.discarded);

	/* A huge stated amount saturates instead of wrapping to a small estimate. */
	rndpool_init(&rp);
	rndpool_add_data(&rp, "x", 1, 100);
	rndpool_add_data(&rp, "y", 1, 0xffffffffu);
	EXPECT_EQ(4096u, rndpool_get_entropy_count(&rp));
}

TEST_F(RndPool, ExtractMatchesModel)
{
	const struct { uint32_t entropy; uint32_t n; uint32_t mode; } cases[] = {
		{1000, 25, RND_EXTRACT_ANY},	/* three rounds: 10 + 10 + 5, 200 bits removed */
		{100, 25, RND_EXTRACT_ANY},	/* runs dry: the rest is counted as generated */
		{0, 7, RND_EXTRACT_ANY},
		{250, 100, RND_EXTRACT_GOOD},	/* stops once below 80 bits */
		{79, 10, RND_EXTRACT_GOOD},	/* nothing at all */
		{4096, 512, RND_EXTRACT_GOOD},
	};
	for (const auto &c : cases) {
		rndpool_init(&rp);
		m = Model();
		std::vector<uint8_t> seed(300);
		for (size_t i = 0; i < seed.size(); i++)
			seed[i] = (uint8_t)(i * 37 + c.n);
		m.add(seed, c.entropy);
		rndpool_add_data(&rp, seed.data(), (uint32_t)seed.size(), c.entropy);

		std::vector<uint8_t> want = m.extract(c.n, c.mode == RND_EXTRACT_GOOD);
		std::vector<uint8_t> got(c.n + 1, 0xee);
		uint32_t k = rndpool_extract_data(&rp, got.data(), c.n, c.mode);
		ASSERT_EQ(want.size(), k) << c.entropy << "/" << c.n;
		EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
		EXPECT_EQ(0xee, got[k]) << "wrote past what it produced";
		expect_same(m, rp);
	}
}

TEST_F(RndPool, ExtractionCosts)
{
	rndpool_add_data(&rp, "seed", 4, 1000);
	uint8_t out[25];
	EXPECT_EQ(25u, rndpool_extract_data(&rp, out, 25, RND_EXTRACT_ANY));
	EXPECT_EQ(800u, rndpool_get_entropy_count(&rp));
	EXPECT_EQ(200u, rp.stats.removed);
	/* Every round stirs the five digest words back: three rounds, 15 words. */
	EXPECT_EQ(1u + 15u, rp.cursor);

	/* Mode 1 with 170 bits: two rounds (170 -> 90 -> 10), then it stops. */
	rndpool_init(&rp);
	rndpool_add_data(&rp, "seed", 4, 170);
	EXPECT_EQ(20u, rndpool_extract_data(&rp, out, 25, RND_EXTRACT_GOOD));
	EXPECT_EQ(10u, rndpool_get_entropy_count(&rp));
}

} // namespace

// When the generator re-keys: the call count, arc4randbytes' share of it, the 300-second
// limit, and the retry period after a refused key. Observed through the requests made
// of the scripted entropy source.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"

#include "kern/kernel.h"
#include "lib/kernel-support/libkern.h"

using namespace vx;

namespace {

class Arc4random : public testing::Test {
protected:
	void SetUp() override
	{
		vxhost::reset();
		force_rekey();
	}

	/* A re-key by time, after which the call count is 0 and the next is due in 300 s. */
	void force_rekey()
	{
		vx::arc4random();	/* past the first use, which counts itself */
		mono_time.tv_sec += 1000;
		vxhost::rnd_requests().clear();
		vx::arc4random();
		ASSERT_FALSE(vxhost::rnd_requests().empty());
		vxhost::rnd_requests().clear();
	}

	size_t requests() { return vxhost::rnd_requests().size(); }
};

TEST_F(Arc4random, RekeysOnThe16385thCallSinceTheLast)
{
	for (int n = 1; n <= 16384; n++)
		vx::arc4random();
	EXPECT_EQ(requests(), 0u);
	vx::arc4random();
	ASSERT_EQ(requests(), 1u);
	EXPECT_EQ(vxhost::rnd_requests()[0].len, 32u);
	EXPECT_EQ(vxhost::rnd_requests()[0].mode, 1u);
}

TEST_F(Arc4random, RekeysOnceMoreThan300SecondsPassed)
{
	mono_time.tv_sec += 300;
	vx::arc4random();
	EXPECT_EQ(requests(), 0u);
	mono_time.tv_sec += 1;
	vx::arc4random();
	EXPECT_EQ(requests(), 1u);
	vx::arc4random();
	EXPECT_EQ(requests(), 1u);
}

TEST_F(Arc4random, RandbytesCountsAQuarterOfItsLengthAndRekeysAfterwards)
{
	std::vector<uint8_t> buf(4 * 16384);
	vx::arc4randbytes(buf.data(), buf.size());
	EXPECT_EQ(requests(), 0u);
	vx::arc4randbytes(buf.data(), 3);	/* 3 / 4 adds nothing */
	EXPECT_EQ(requests(), 0u);
	vx::arc4randbytes(buf.data(), 4);
	EXPECT_EQ(requests(), 1u);
	/* The re-key reset the count. */
	vx::arc4randbytes(buf.data(), 4 * 16000);
	EXPECT_EQ(requests(), 1u);
}

TEST_F(Arc4random, RandbytesRekeysAfterTheTimeLimit)
{
	mono_time.tv_sec += 301;
	uint8_t b[8];
	vx::arc4randbytes(b, sizeof(b));
	EXPECT_EQ(requests(), 1u);
}

TEST_F(Arc4random, RefusedKeyWaitsAFullPeriod)
{
	/* The last re-key got 32 good bytes: 31 are too few, and no any-quality top-up is asked. */
	vxhost::set_rnd_script([](void *, uint32_t len, uint32_t mode) -> uint32_t {
		return mode == 1 ? 31u : len;
	});
	mono_time.tv_sec += 301;
	vx::arc4random();
	EXPECT_EQ(requests(), 1u);

	/* The next attempt is 16385 calls (or 300 s) away, not on the next call. */
	for (int n = 1; n <= 16384; n++)
		vx::arc4random();
	EXPECT_EQ(requests(), 1u);
	vx::arc4random();
	EXPECT_EQ(requests(), 2u);
	mono_time.tv_sec += 300;
	vx::arc4random();
	EXPECT_EQ(requests(), 2u);
	mono_time.tv_sec += 1;
	vx::arc4random();
	EXPECT_EQ(requests(), 3u);
}

} // namespace

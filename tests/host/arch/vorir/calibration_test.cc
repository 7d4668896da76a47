#include <gtest/gtest.h>

#include "vorir/calibration.h"

using namespace vx;

namespace {

struct Clock {
	uint32_t count;		/* next counter value */
	uint32_t step;		/* counter cycles per read; 0 for a dead counter */
	int tick_after;		/* polls before the interrupt shows; -1 never */
	int polls = 0;
};

bool poll(Clock &c, uint32_t max_cycles, uint32_t max_polls, uint32_t *cycles)
{
	return vorir_cal_poll_tick(
	    [&] { bool tick = c.tick_after >= 0 && c.polls >= c.tick_after; c.polls++; return tick; },
	    [&] { uint32_t v = c.count; c.count += c.step; return v; },
	    max_cycles, max_polls, cycles);
}

TEST(CalibrationPoll, CountsTheCyclesUpToTheTick)
{
	Clock c{0xfffffff0, 10, 5};	/* the counter wraps during the wait */
	uint32_t cycles = 0;
	ASSERT_TRUE(poll(c, 1000, 1000, &cycles));
	EXPECT_EQ(cycles, 60u);		/* six polls, each one counter read after the start */
}

TEST(CalibrationPoll, GivesUpWithoutATick)
{
	/* Live: 7 cycles a read, past 1000 at the 143rd poll; dead: the poll bound ends it. */
	const struct { const char *what; uint32_t step; int polls; } cases[] = {
		{"live counter", 7, 143},
		{"dead counter", 0, 5000},
	};
	for (const auto &k : cases) {
		Clock c{100, k.step, -1};
		uint32_t cycles = 12345;
		EXPECT_FALSE(poll(c, 1000, 5000, &cycles)) << k.what;
		EXPECT_EQ(cycles, 12345u) << k.what;
		EXPECT_EQ(c.polls, k.polls) << k.what;
	}
}

} // namespace

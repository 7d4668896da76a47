// Setting and slewing the time of day, and the rate limiters.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "machine/host.h"
#include "machine/standin_time.h"

#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/timex.h"
#include "machine/intr.h"

using namespace vx;

namespace {

struct TimeTest : ::testing::Test {
	void SetUp() override
	{
		vxhost::reset();
		vxhost::time_standin_reset();
		hz = 100;
		tick = 10000;
		vx::time = {1000000, 250000};
		mono_time = {500, 0};
		boottime = {999500, 250000};
		timedelta = tickdelta = 0;
		securelevel = 0;
		ntp_init();
	}
};

TEST_F(TimeTest, SettimeShiftsBoottimeAndWritesTheChip)
{
	struct vx::timeval tv = {1000100, 750000};
	EXPECT_EQ(settime(&tv), 0);
	EXPECT_EQ(vx::time.tv_sec, 1000100);
	EXPECT_EQ(vx::time.tv_usec, 750000);
	EXPECT_EQ(boottime.tv_sec, 999600);
	EXPECT_EQ(boottime.tv_usec, 750000);
	EXPECT_EQ(vxhost::time_standin().resettodr_calls, 1);
	EXPECT_EQ(vxhost::status(), 0xff01u);	/* the caller's level is back */

	tv = {1000000, 0};			/* backwards, 100.75 s */
	EXPECT_EQ(settime(&tv), 0);
	EXPECT_EQ(boottime.tv_sec, 999500);
	EXPECT_EQ(boottime.tv_usec, 0);
}

// The scheduler's run-start time moves by the whole step, the leases by its seconds, both
// at the soft-clock level after the time itself was set.
TEST_F(TimeTest, SettimeShiftsTheRunStartTimeAndTheLeases)
{
	struct vx::timeval tv = {1000100, 750000};
	EXPECT_EQ(settime(&tv), 0);
	tv = {1000000, 0};			/* back by 100.75 s */
	EXPECT_EQ(settime(&tv), 0);
	const auto &ts = vxhost::time_standin();
	ASSERT_EQ(ts.runtime_steps.size(), 2u);
	EXPECT_EQ(ts.runtime_steps[0].tv_sec, 100);
	EXPECT_EQ(ts.runtime_steps[0].tv_usec, 500000);
	EXPECT_EQ(ts.runtime_steps[1].tv_sec, -101);
	EXPECT_EQ(ts.runtime_steps[1].tv_usec, 250000);
	EXPECT_EQ(ts.lease_steps, (std::vector<int>{100, -101}));
	EXPECT_EQ(ts.step_level, 0xff00u & ~ipl_sr_bits[IPL_SOFTCLOCK]);

	// A refused step shifts nothing.
	securelevel = 2;
	tv = {999000, 0};
	EXPECT_EQ(settime(&tv), EPERM);
	EXPECT_EQ(ts.runtime_steps.size(), 2u);
	EXPECT_EQ(ts.lease_steps.size(), 2u);
}

TEST_F(TimeTest, SettimeLimits)
{
	struct vx::timeval tv = {TIME_SET_MAX, 0};
	EXPECT_EQ(settime(&tv), 0);
	EXPECT_EQ(vxhost::console(), "");

	tv.tv_sec = TIME_SET_MAX + 1;
	EXPECT_EQ(settime(&tv), EPERM);
	EXPECT_EQ(vx::time.tv_sec, TIME_SET_MAX);
	EXPECT_EQ(vxhost::console(),
	    "pid 7 (date) invoked by uid 0 ppid 1 (init) tried to set clock forward to 2115947648\n");

	/* Backwards only below secure level 2. */
	securelevel = 2;
	tv = {1000, 0};
	EXPECT_EQ(settime(&tv), EPERM);
	EXPECT_EQ(vx::time.tv_sec, TIME_SET_MAX);
	tv = {TIME_SET_MAX, 1};
	EXPECT_EQ(settime(&tv), 0);

	/* Microseconds outside 0..999999 would corrupt the clock. */
	securelevel = 0;
	for (int32_t us : {-1, 1000000, INT_MAX}) {
		tv = {5000, us};
		EXPECT_EQ(settime(&tv), EINVAL) << us;
	}
	EXPECT_EQ(vx::time.tv_usec, 1);
}

TEST_F(TimeTest, Settimeofday1)
{
	struct vx::timeval tv = {2000000, 1};
	struct vx::timezone tz = {60, 1};
	EXPECT_EQ(settimeofday1(&tv, nullptr, nullptr), 0);
	EXPECT_EQ(vx::time.tv_sec, 2000000);

	/* Either fault stops everything before the clock is touched. */
	tv.tv_sec = 3000000;
	vxhost::set_user_fault(&tz, &tz + 1);
	EXPECT_EQ(settimeofday1(&tv, &tz, nullptr), EFAULT);
	EXPECT_EQ(vx::time.tv_sec, 2000000);
	vxhost::clear_user_fault();

	/* A time-zone record is logged and ignored. */
	EXPECT_EQ(settimeofday1(nullptr, &tz, nullptr), 0);
	EXPECT_EQ(vxhost::console(), "pid 7 attempted to set the (obsolete) kernel time zone\n");
	EXPECT_EQ(vx::time.tv_sec, 2000000);
}

TEST_F(TimeTest, Adjtime1)
{
	const struct {
		int32_t sec, usec;
		int rv;
		int32_t timedelta, tickdelta;
	} cases[] = {
		{1, 500000, 0, 1500000, 400},		/* above bigadj: ten times tickadj */
		{0, 500000, 0, 500000, 40},
		{0, 50, 0, 40, 40},			/* truncated toward zero */
		{0, -50, 0, -40, -40},
		{-1, -500000, 0, -1500000, -400},
		{0, 1000000, 0, 1000000, 40},		/* bigadj itself is small */
		{-2147, -483648, 0, INT_MIN + 48, -400},	/* the 32-bit limit, exactly */
		{2147, 483648, EINVAL, 0, 0},		/* one past it */
		{3000, 0, EINVAL, 0, 0},
		{INT_MIN, 0, EINVAL, 0, 0},
	};
	for (const auto &tc : cases) {
		timedelta = tickdelta = 0;
		struct vx::timeval d = {tc.sec, tc.usec};
		EXPECT_EQ(adjtime1(&d, nullptr), tc.rv) << tc.sec << "." << tc.usec;
		EXPECT_EQ(timedelta, tc.timedelta) << tc.sec << "." << tc.usec;
		EXPECT_EQ(tickdelta, tc.tickdelta) << tc.sec << "." << tc.usec;
	}
}

TEST_F(TimeTest, Adjtime1ReturnsTheOldCorrection)
{
	struct vx::timeval d = {-1, -500000}, old = {99, 99};
	EXPECT_EQ(adjtime1(&d, &old), 0);
	d = {0, 0};
	EXPECT_EQ(adjtime1(&d, &old), 0);
	EXPECT_EQ(old.tv_sec, -1);
	EXPECT_EQ(old.tv_usec, -500000);

	/* A new call replaces what remained; a copy-out fault comes after the change. */
	d = {0, 800};
	vxhost::set_user_fault(&old, &old + 1);
	EXPECT_EQ(adjtime1(&d, &old), EFAULT);
	EXPECT_EQ(timedelta, 800);
	vxhost::set_user_fault(&d, &d + 1);
	EXPECT_EQ(adjtime1(&d, nullptr), EFAULT);
}

TEST_F(TimeTest, ClockSettime1)
{
	struct vx::timespec ts = {4000000, 999999999};
	EXPECT_EQ(clock_settime1(CLOCK_MONOTONIC, &ts), EINVAL);
	EXPECT_EQ(clock_settime1(CLOCK_REALTIME, &ts), 0);
	EXPECT_EQ(vx::time.tv_sec, 4000000);
	EXPECT_EQ(vx::time.tv_usec, 999999);

	for (int32_t ns : {-1, 1000000000}) {
		ts = {5000000, ns};
		EXPECT_EQ(clock_settime1(CLOCK_REALTIME, &ts), EINVAL) << ns;
	}
	vxhost::set_user_fault(&ts, &ts + 1);
	EXPECT_EQ(clock_settime1(CLOCK_MONOTONIC, &ts), EFAULT);	/* copy first */
	EXPECT_EQ(vx::time.tv_sec, 4000000);
}

TEST_F(TimeTest, Ratecheck)
{
	struct vx::timeval last = {0, 0};
	const struct vx::timeval interval = {2, 0};
	mono_time = {1, 0};
	EXPECT_EQ(ratecheck(&last, &interval), 1);	/* first call ever */
	EXPECT_EQ(last.tv_sec, 1);
	mono_time = {2, 999999};
	EXPECT_EQ(ratecheck(&last, &interval), 0);
	mono_time = {3, 0};
	EXPECT_EQ(ratecheck(&last, &interval), 1);
	EXPECT_EQ(last.tv_sec, 3);
	EXPECT_EQ(ratecheck(&last, &interval), 0);
}

TEST_F(TimeTest, Ppsratecheck)
{
	const struct { int maxpps; const char *results; } cases[] = {
		{0, "0000"}, {-1, "1111"}, {2, "1100"}, {3, "1110"},
	};
	for (const auto &tc : cases) {
		struct vx::timeval last = {0, 0};
		int cur = 0;
		mono_time = {10, 100};
		std::string got;
		for (int i = 0; i < 4; i++) {
			got += ppsratecheck(&last, &cur, tc.maxpps) ? '1' : '0';
			mono_time.tv_usec += 200000;
		}
		EXPECT_EQ(got, tc.results) << tc.maxpps;
		/* A whole second after the start of the window the count starts again. */
		mono_time = {11, 100};
		EXPECT_EQ(ppsratecheck(&last, &cur, tc.maxpps), tc.maxpps != 0) << tc.maxpps;
		EXPECT_EQ(cur, 1);
	}

	/* The counter stops at INT_MAX instead of overflowing. */
	struct vx::timeval last = {10, 0};
	int cur = INT_MAX;
	mono_time = {10, 5};
	EXPECT_EQ(ppsratecheck(&last, &cur, -1), 1);
	EXPECT_EQ(cur, INT_MAX);
}

} // namespace

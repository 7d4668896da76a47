// Calendar conversion: every day from 1970 to 2037 against the host's timegm, and the
// edges of the 32-bit range.
#include <gtest/gtest.h>

#include <ctime>

#include "dev/clock_subr.h"

using namespace vx;

namespace {

TEST(ClockSubr, EveryDayRoundTripsAgainstTimegm)
{
	int checked = 0;
	for (int64_t day = 0;; day++) {
		/* A different time of day each day. */
		int64_t secs = day * 86400 + (day * 7919) % 86400;
		if (secs > INT32_MAX)
			break;
		::time_t hs = (::time_t)secs;
		struct tm tm;
		ASSERT_NE(gmtime_r(&hs, &tm), nullptr);

		struct clock_ymdhms dt;
		clock_secs_to_ymdhms((vx::time_t)secs, &dt);
		ASSERT_EQ(dt.dt_year, tm.tm_year + 1900) << secs;
		ASSERT_EQ(dt.dt_mon, tm.tm_mon + 1) << secs;
		ASSERT_EQ(dt.dt_day, tm.tm_mday) << secs;
		ASSERT_EQ(dt.dt_wday, tm.tm_wday) << secs;
		ASSERT_EQ(dt.dt_hour, tm.tm_hour) << secs;
		ASSERT_EQ(dt.dt_min, tm.tm_min) << secs;
		ASSERT_EQ(dt.dt_sec, tm.tm_sec) << secs;

		ASSERT_EQ(timegm(&tm), hs);
		ASSERT_EQ(clock_ymdhms_to_secs(&dt), (vx::time_t)secs);
		checked++;
	}
	EXPECT_GE(checked, 24837);	/* 1970-01-01 .. 2038-01-18 */
}

TEST(ClockSubr, Edges)
{
	const struct {
		clock_ymdhms dt;
		int64_t secs;
	} cases[] = {
		{{1970, 1, 1, 0, 0, 0, 0}, 0},
		{{2000, 3, 1, 0, 0, 0, 0}, 951868800},
		{{1969, 12, 31, 0, 23, 59, 59}, -1},
		{{2038, 1, 19, 0, 3, 14, 7}, 2147483647},
		{{2038, 1, 19, 0, 3, 14, 8}, -1},
		{{2100, 1, 1, 0, 0, 0, 0}, -1},
		/* The month indexes the table: out of range is refused. */
		{{2000, 0, 1, 0, 0, 0, 0}, -1},
		{{2000, 13, 1, 0, 0, 0, 0}, -1},
		{{2000, 255, 1, 0, 0, 0, 0}, -1},
		/* Other fields are taken as given; the weekday is not read. */
		{{1970, 1, 2, 6, 0, 0, 0}, 86400},
		{{1970, 1, 1, 0, 0, 0, 60}, 60},
	};
	for (const auto &tc : cases)
		EXPECT_EQ(clock_ymdhms_to_secs(&tc.dt), tc.secs)
		    << tc.dt.dt_year << "-" << (int)tc.dt.dt_mon << "-" << (int)tc.dt.dt_day;

	struct clock_ymdhms dt;
	clock_secs_to_ymdhms(951782400, &dt);
	EXPECT_EQ(dt.dt_year, 2000);
	EXPECT_EQ(dt.dt_mon, 2);
	EXPECT_EQ(dt.dt_day, 29);
	EXPECT_EQ(dt.dt_wday, 2);
	clock_secs_to_ymdhms(0, &dt);
	EXPECT_EQ(dt.dt_year, 1970);
	EXPECT_EQ(dt.dt_mon, 1);
	EXPECT_EQ(dt.dt_day, 1);
	EXPECT_EQ(dt.dt_wday, 4);
}

} // namespace

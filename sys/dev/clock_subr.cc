// Calendar conversion for the time-of-day clock code.
#include "dev/clock_subr.h"

// Converts both ways between a calendar record and seconds since 1970, by walking whole years and
// then months. The two functions share one table of month lengths and keep no state.
KERNEL_BEGIN

namespace {
constexpr uint8_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}

time_t
clock_ymdhms_to_secs(const struct clock_ymdhms *dt)
{
	unsigned year = dt->dt_year;
	unsigned mon = dt->dt_mon;
	if (year < POSIX_BASE_YEAR)
		return -1;
	/* The month indexes the table; the other fields are taken as given. */
	if (mon < 1 || mon > 12)
		return -1;

	int64_t days = 0;
	for (unsigned y = POSIX_BASE_YEAR; y < year; y++)
		days += days_per_year(y);
	// The table gives February 28 days, so the leap day is added from March on: 2004-03-01 is
	// 12418 + 1 + 59 = 12478 days.
	if (is_leap_year(year) && mon > 2)
		days++;
	for (unsigned m = 1; m < mon; m++)
		days += month_days[m - 1];
	days += (int64_t)dt->dt_day - 1;

	// Worked out in 64 bits, so dates past the 32-bit limit are detected instead of wrapping.
	int64_t secs = ((days * 24 + dt->dt_hour) * 60 + dt->dt_min) * 60 + dt->dt_sec;
	if (secs < 0 || secs > INT32_MAX)
		return -1;
	return (time_t)secs;
}

void
clock_secs_to_ymdhms(time_t secs, struct clock_ymdhms *dt)
{
	uint32_t s = (uint32_t)secs;
	uint32_t days = s / SECDAY;
	uint32_t rest = s % SECDAY;

	dt->dt_wday = (uint8_t)((days + 4) % 7);	/* 1970-01-01 was a Thursday */

	unsigned year = POSIX_BASE_YEAR;
	while (days >= (uint32_t)days_per_year(year)) {
		days -= (uint32_t)days_per_year(year);
		year++;
	}
	dt->dt_year = (uint16_t)year;

	uint8_t mdays[12];
	for (int i = 0; i < 12; i++)
		mdays[i] = month_days[i];
	if (is_leap_year(year))
		mdays[1] = 29;
	unsigned m = 0;
	// Stops within the year, because days is already less than its length.
	while (days >= mdays[m]) {
		days -= mdays[m];
		m++;
	}
	dt->dt_mon = (uint8_t)(m + 1);
	dt->dt_day = (uint8_t)(days + 1);
	dt->dt_hour = (uint8_t)(rest / 3600);
	dt->dt_min = (uint8_t)((rest % 3600) / 60);
	dt->dt_sec = (uint8_t)(rest % 60);
}

KERNEL_END

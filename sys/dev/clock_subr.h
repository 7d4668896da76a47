/* Conversion between seconds since 1970 and a calendar record, for the clock-chip code. */
#ifndef _DEV_CLOCK_SUBR_H_
#define _DEV_CLOCK_SUBR_H_

#include "kern/types.h"

KERNEL_BEGIN

struct clock_ymdhms {
	uint16_t	dt_year;	/* full year, e.g. 2005 */
	uint8_t		dt_mon;		/* 1..12 */
	uint8_t		dt_day;		/* 1..31 */
	uint8_t		dt_wday;	/* 0 Sunday .. 6 Saturday */
	uint8_t		dt_hour;
	uint8_t		dt_min;
	uint8_t		dt_sec;
};
static_assert(sizeof(struct clock_ymdhms) == 8, "clock_ymdhms layout");

constexpr int POSIX_BASE_YEAR = 1970;
constexpr int SECDAY = 86400;

constexpr bool is_leap_year(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
constexpr int days_per_year(unsigned y) { return is_leap_year(y) ? 366 : 365; }

/* Seconds since 1970-01-01 00:00:00, or -1 before 1970, past 2^31 - 1 or for a bad month. */
time_t clock_ymdhms_to_secs(const struct clock_ymdhms *dt);
/* Meaningful for non-negative seconds only. */
void clock_secs_to_ymdhms(time_t secs, struct clock_ymdhms *dt);

KERNEL_END

#endif

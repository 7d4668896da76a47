/*
 * times: the process's and its reaped children's user and system times in clock ticks,
 * and the time of day in ticks since 1970 as the result. Tick counts are 32 bits wide
 * and wrap.
 */
#include <cstdint>

#include "c-compat/compat.h"

LIBC_BEGIN

static long clk_tck;		/* ticks per second, read once */

/* A rate the conversion below can use: at least one microsecond per tick. */
static bool clk_tck_usable(long rate) { return rate > 0 && rate <= 1000000; }

static clock_t to_ticks(const timeval &tv)
{
	int32_t rate = (int32_t)clk_tck;
	int32_t usec_per_tick = 1000000 / rate;
	/* Unsigned, so that the seconds wrap instead of overflowing. */
	return (clock_t)((uint32_t)tv.tv_sec * (uint32_t)rate + (uint32_t)(tv.tv_usec / usec_per_tick));
}

clock_t __times13(struct tms *tp)
{
	if (clk_tck == 0) {
		long rate = __sysconf(sc_clk_tck);
		if (!clk_tck_usable(rate))
			return -1;
		clk_tck = rate;
	}

	struct rusage ru;
	if (getrusage(rusage_self, &ru) == -1)
		return -1;
	tp->tms_utime = to_ticks(ru.ru_utime);
	tp->tms_stime = to_ticks(ru.ru_stime);

	if (getrusage(rusage_children, &ru) == -1)
		return -1;
	tp->tms_cutime = to_ticks(ru.ru_utime);
	tp->tms_cstime = to_ticks(ru.ru_stime);

	timeval now;
	if (gettimeofday(&now, nullptr) == -1)
		return -1;
	return to_ticks(now);
}

LIBC_END

// The board's clock glue: the tick, the time of day kept in the clock chip, the
// busy-wait and the microsecond time stamp.
#include <bit>

#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/time.h"
#include "dev/clock_subr.h"
#include "machine/intr.h"
#include "machine/locore.h"
#include "vorir/clockvar.h"

KERNEL_BEGIN

int cpuspeed = 150;	/* busy-loop iterations per microsecond */
int tickfix;
int tickfixinterval;

const struct clockfns *clockfns;
struct device *clockdev;
int clockinitted;

namespace {
/* Time stamps before the system existed: a file system showing one has no real time. */
constexpr time_t EARLIEST_BASE = 883008000;
constexpr int FIRST_GOOD_YEAR = 1998, LAST_GOOD_YEAR = 2037;
}

void
clockattach(struct device *dev, const struct clockfns *fns)
{
	if (clockfns != nullptr)
		panic("clockattach: multiple clocks");
	clockdev = dev;
	clockfns = fns;
}

void
cpu_initclocks(void)
{
	if (clockfns == nullptr)
		panic("cpu_initclocks: no clock attached");

	mips3_cp0_compare_write(mips3_cp0_count_read() + cycles_per_hz);

	tick = 1000000 / hz;
	int r = 1000000 - hz * tick;
	tickfix = r;
	if (r != 0) {
		/* Both divided by their largest common power of two. */
		int zh = std::countr_zero((unsigned)hz), zr = std::countr_zero((unsigned)r);
		int s = zh < zr ? zh : zr;
		tickfixinterval = hz >> s;
		tickfix = r >> s;
	}

	(*clockfns->cf_init)(clockdev);
}

namespace {

enum class Base { GOOD, BAD, NONE };

/*
 * The time of day from the clock chip, checked against base (how far base can be trusted:
 * a good one is compared with the chip, a bad one was already reported, none is a board
 * without a root, whose chip alone knows the time).
 */
void
settodr_from_chip(time_t base, Base kind)
{
	struct clocktime ct;
	(*clockfns->cf_get)(clockdev, base, &ct);
	clockinitted = 1;

	int year = ct.year + 1900;
	if (year < 1970)
		year = ct.year + 2000;

	bool good = year >= FIRST_GOOD_YEAR && year <= LAST_GOOD_YEAR &&
	    ct.mon >= 1 && ct.mon <= 12 && ct.day >= 1 && ct.day <= 31 &&
	    ct.hour < 24 && ct.min < 60 && ct.sec < 60;
	if (!good) {
		time.tv_sec = base;
		if (kind != Base::BAD) {
			printf("WARNING: preposterous clock chip time\n");
			resettodr();
		}
		printf(" -- CHECK AND RESET THE DATE!\n");
		return;
	}

	struct clock_ymdhms dt;
	dt.dt_year = (uint16_t)year;
	dt.dt_mon = (uint8_t)ct.mon;
	dt.dt_day = (uint8_t)ct.day;
	dt.dt_wday = (uint8_t)ct.dow;
	dt.dt_hour = (uint8_t)ct.hour;
	dt.dt_min = (uint8_t)ct.min;
	dt.dt_sec = (uint8_t)ct.sec;
	time.tv_sec = clock_ymdhms_to_secs(&dt);

	if (kind == Base::BAD) {
		printf(" -- CHECK AND RESET THE DATE!\n");
		return;
	}
	if (kind == Base::NONE)
		return;
	long deltat = (long)(time.tv_sec - base);
	if (deltat < 0)
		deltat = -deltat;
	if (deltat < 2 * SECDAY)
		return;
	printf("WARNING: clock %s %ld days", time.tv_sec < base ? "lost" : "gained",
	    deltat / SECDAY);
	printf(" -- CHECK AND RESET THE DATE!\n");
}

} // namespace

void
inittodr(time_t base)
{
	Base kind = Base::GOOD;
	if (base < EARLIEST_BASE) {
		printf("WARNING: preposterous time in file system");
		base = EARLIEST_BASE;
		kind = Base::BAD;
	}
	settodr_from_chip(base, kind);
}

/* A refused chip falls back to the earliest sane time, which goes back into the chip. */
void
inittodr_chip(void)
{
	settodr_from_chip(EARLIEST_BASE, Base::NONE);
}

void
resettodr(void)
{
	if (!clockinitted)
		return;

	struct clock_ymdhms dt;
	clock_secs_to_ymdhms(time.tv_sec, &dt);
	struct clocktime ct;
	ct.year = dt.dt_year % 100;
	ct.mon = dt.dt_mon;
	ct.day = dt.dt_day;
	ct.hour = dt.dt_hour;
	ct.min = dt.dt_min;
	ct.sec = dt.dt_sec;
	ct.dow = dt.dt_wday;
	(*clockfns->cf_set)(clockdev, &ct);
}

void
delay(unsigned int n)
{
	/* The loop body survives optimisation: the iterations are the delay. */
	volatile unsigned long i = (unsigned long)cpuspeed * n;
	while (i > 0)
		i = i - 1;
}

/* Never the same answer twice: within one tick successive calls are 1 us apart. */
void
microtime(struct timeval *tvp)
{
	static struct timeval lasttime;
	int s = splhigh();
	struct timeval t = time;
	if (t.tv_usec >= 1000000) {
		t.tv_usec -= 1000000;
		t.tv_sec++;
	}
	if (t.tv_sec < lasttime.tv_sec ||
	    (t.tv_sec == lasttime.tv_sec && t.tv_usec <= lasttime.tv_usec)) {
		t = lasttime;
		if (++t.tv_usec >= 1000000) {
			t.tv_usec -= 1000000;
			t.tv_sec++;
		}
	}
	lasttime = t;
	*tvp = t;
	splx(s);
}

/* There is no separate statistics clock on this board. */
void
setstatclockrate(int)
{
}

KERNEL_END

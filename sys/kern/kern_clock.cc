// The machine-independent clock: start-up of the rates, the per-tick work of hardclock,
// the statistics tick, and conversion of absolute times to tick counts.
#include "kern/callout.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/timex.h"
#include "machine/cpu.h"
#include "machine/intr.h"

KERNEL_BEGIN

int hz = HZ;
int tick = 1000000 / HZ;
int fixtick;
int stathz;
int profhz;
int psratio;
int schedhz;
int rrticks;
int statclock_divisor;
int schedclock_divisor;
int profprocs;
int shifthz;

int hardclock_ticks;
struct timeval time;
struct timeval mono_time;
struct timeval boottime;
int timedelta;
int tickdelta;

void *softclock_si;

namespace {

/* shifthz: 22 - log2 of the smallest power of two at or above hz. */
struct hz_shift { int hz; int shift; };
constexpr hz_shift hz_shifts[] = {
	{1, 22}, {2, 21}, {4, 20}, {8, 19}, {16, 18}, {32, 17},
	{50, 16}, {60, 16}, {64, 16}, {96, 15}, {100, 15}, {128, 15},
	{256, 14}, {512, 13}, {1000, 12}, {1024, 12}, {1200, 11}, {2048, 11},
	{4096, 10}, {8192, 9}, {16384, 8}, {32768, 7}, {65536, 6},
};

/* Adds us microseconds (|us| < 1000000) to a time value; seconds wrap modulo 2^32. */
void
timeval_add_us(struct timeval *tv, int us)
{
	int32_t u = tv->tv_usec + us;
	uint32_t s = (uint32_t)tv->tv_sec;
	if (u > 999999) {
		u -= 1000000;
		s++;
	} else if (u < 0) {
		u += 1000000;
		s--;
	}
	tv->tv_sec = (time_t)s;
	tv->tv_usec = u;
}

/* Steps 5-8 of the tick: the monotonic clock and the time of day. Called at ipl_high. */
void
advance_time(void)
{
	int step = tick;
	if (timedelta != 0) {
		step += tickdelta;
		timedelta -= tickdelta;
	}
	timeval_add_us(&mono_time, step);

	/* NTP phase corrections reach the time of day only. */
	time_phase += time_adj;
	if (time_phase <= -(1 << 22)) {
		int32_t n = (-time_phase) >> 22;
		time_phase += n << 22;
		step -= n;
	} else if (time_phase >= (1 << 22)) {
		int32_t n = time_phase >> 22;
		time_phase -= n << 22;
		step += n;
	}
	time.tv_usec += step;
	if (time.tv_usec > 999999) {
		time.tv_usec -= 1000000;
		time.tv_sec = (time_t)((uint32_t)time.tv_sec + 1);
		ntp_second();
	}
}

/* Step 9: hand due callouts to softclock, directly when the tick interrupted base level. */
void
run_callouts(struct clockframe *frame)
{
	if (!callout_hardclock())
		return;
	if (clkf_basepri(frame)) {
		int s = spllowersoftclock();
		softclock(nullptr);
		splx(s);
	} else {
		softintr_post(softclock_si);
	}
}

} // namespace

void
initclocks(void)
{
	softclock_si = softintr_establish(IPL_SOFTCLOCK, softclock, nullptr);
	if (softclock_si == nullptr)
		panic("initclocks: unable to register softclock intr");
	statclock_divisor = 1;
	cpu_initclocks();

	int i = stathz ? stathz : hz;
	if (profhz == 0)
		profhz = i;
	psratio = profhz / i;
	rrticks = hz / 10;
	if (schedhz == 0) {
		schedclock_divisor = i / 16;
		if (schedclock_divisor <= 0)
			panic("statscheddiv");
	}

	shifthz = 0;
	for (const auto &e : hz_shifts)
		if (e.hz == hz)
			shifthz = e.shift;
	if (shifthz == 0)
		panic("weird hz");

	if (fixtick == 0)
		fixtick = 1000000 - hz * tick;
}

/* The clock interrupt, at ipl_high, once per tick. */
void
hardclock(struct clockframe *frame)
{
	struct lwp *l = curlwp;
	if (l != nullptr)
		clock_proc_timers(l, clkf_usermode(frame));
	if (stathz == 0)
		statclock(frame);
	if (--cpu_info_store.spc_rrticks <= 0)
		roundrobin(&cpu_info_store);
	hardclock_ticks = (int)((uint32_t)hardclock_ticks + 1);
	advance_time();
	run_callouts(frame);
}

/* The statistics tick, at ipl_high. */
void
statclock(struct clockframe *frame)
{
	struct cpu_info *ci = &cpu_info_store;
	struct lwp *l = curlwp;

	if (ci->ci_statdiv != statclock_divisor) {
		ci->ci_statdiv = statclock_divisor;
		ci->ci_statcount = statclock_divisor;
		setstatclockrate(statclock_divisor == 1 ? stathz : profhz);
	}

	if (clkf_usermode(frame)) {
		if (l != nullptr)
			clock_proc_profile(l, frame->pc);
		if (--ci->ci_statcount > 0)
			return;
		int niced = l != nullptr ? clock_proc_charge(l, 1) : 0;
		ci->ci_cp_time[niced ? CP_NICE : CP_USER]++;
	} else {
		if (--ci->ci_statcount > 0)
			return;
		/* Interrupt time is not told apart from system time. */
		if (l != nullptr) {
			(void)clock_proc_charge(l, 0);
			ci->ci_cp_time[CP_SYS]++;
		} else {
			ci->ci_cp_time[CP_IDLE]++;
		}
	}
	ci->ci_statcount = statclock_divisor;

	if (l != nullptr && schedhz == 0) {
		if (--ci->ci_schedcount <= 0) {
			schedclock(l);
			ci->ci_schedcount = schedclock_divisor;
		}
	}
}

void
profclock_count(int delta)
{
	SplGuard s(splhigh());
	if (delta > 0) {
		if (profprocs++ == 0 && stathz != 0)
			statclock_divisor = psratio;
	} else if (delta < 0 && profprocs > 0) {
		if (--profprocs == 0 && stathz != 0)
			statclock_divisor = 1;
	}
}

/* Ticks from now until tv, rounded up, plus one; 0 when already due. */
int
hzto(const struct timeval *tv)
{
	struct timeval now;
	{
		SplGuard s(splhigh());
		now = time;
	}
	int64_t sec = (int64_t)tv->tv_sec - now.tv_sec;
	int32_t usec = tv->tv_usec - now.tv_usec;
	if (usec < 0) {
		sec--;
		usec += 1000000;
	}
	if (sec < 0 || (sec == 0 && usec <= 0))
		return 0;

	uint64_t ticks;
	if (sec <= 2147) {
		uint32_t us = (uint32_t)sec * 1000000u + (uint32_t)usec + (uint32_t)tick - 1;
		ticks = us / (uint32_t)tick + 1;
	} else if (sec <= 0x7fffffff / hz) {
		ticks = (uint64_t)sec * (uint32_t)hz +
		    ((uint32_t)usec + (uint32_t)tick - 1) / (uint32_t)tick + 1;
	} else {
		ticks = 0x7fffffff;
	}
	return ticks > 0x7fffffff ? 0x7fffffff : (int)ticks;
}

KERNEL_END

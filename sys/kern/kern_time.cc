// Setting and slewing the time of day, the two rate limiters, and the system calls of the
// time of day and the clocks. The calls' privilege checks sit in front of the
// bodies; the clock-control device calls the bodies directly.
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/timevar.h"
#include "machine/intr.h"

// Steps and slews the system clock, limits event rates and serves the time system calls. Every
// step made here, whether from settimeofday, clock_settime or a changed RTC offset, ends in
// settime, which takes a kernel pointer and keeps the values derived from the time in line. The
// bodies behind the setting calls take user addresses and do the copyin themselves. The rate
// limiters read monotonic time, so stepping the clock does not disturb them.
KERNEL_BEGIN

int tickadj = 40;
// In microseconds: corrections beyond one second either way are slewed with ten times tickadj.
int bigadj = 1000000;
int rtc_offset;

namespace {

constexpr int kLogWarning = 4;

} // namespace

int
settime(const struct timeval *tv)
{
	if (tv->tv_usec < 0 || tv->tv_usec > 999999)
		return EINVAL;
	if (tv->tv_sec > TIME_SET_MAX) {
		struct time_caller who;
		time_caller_get(&who);
		log(kLogWarning, "pid %d (%s) invoked by uid %d ppid %d (%s) tried to set clock forward to %ld\n",
		    who.pid, who.comm, (int)who.parent_uid, who.ppid, who.parent_comm, (long)tv->tv_sec);
		return EPERM;
	}

	// The clock interrupt must stay out between reading and storing the time, or delta would not
	// match the step actually made.
	int s = splhigh();
	struct timeval delta;
	timersub(tv, &time, &delta);
	// timersub leaves the microseconds non-negative, so even a step back of 1 us gives tv_sec ==
	// -1 and is caught here.
	if (delta.tv_sec < 0 && securelevel > 1) {
		splx(s);
		return EPERM;
	}
	time = *tv;
	/* The bookkeeping needs no clock-level protection. */
	(void)spllowersoftclock();
	// Moving the boot time by the same delta keeps time minus boottime, the uptime, unchanged by
	// the step.
	timeradd(&boottime, &delta, &boottime);
	sched_runtime_step(&delta);
	nqnfs_lease_updatetime((int)delta.tv_sec);
	splx(s);
	resettodr();
	return 0;
}

int
rtc_offset_set(int minutes)
{
	if (minutes == rtc_offset)
		return 0;
	// The clock moves by the change in offset: going from 0 to 60 minutes adds 3600 seconds.
	struct timeval tv;
	{
		SplGuard s(splhigh());
		tv = time;
	}
	/* A shift that does not fit the seconds would wrap the clock. */
	int64_t sec = (int64_t)tv.tv_sec + ((int64_t)minutes - rtc_offset) * 60;
	if (sec > INT32_MAX || sec < INT32_MIN)
		return EINVAL;
	tv.tv_sec = (time_t)sec;
	rtc_offset = minutes;
	return settime(&tv);
}

int
settimeofday1(const struct timeval *utv, const struct timezone *utzp, struct proc *)
{
	struct timeval atv;
	struct timezone atz;
	int error;

	if (utv != nullptr && (error = copyin(utv, &atv, sizeof(atv))) != 0)
		return error;
	// Both arguments are copied in before the clock is touched, so a bad zone pointer fails with
	// the time unchanged.
	if (utzp != nullptr && (error = copyin(utzp, &atz, sizeof(atz))) != 0)
		return error;
	if (utv != nullptr && (error = settime(&atv)) != 0)
		return error;
	// The zone's contents are ignored; the attempt is logged and the call still succeeds.
	if (utzp != nullptr) {
		struct time_caller who;
		time_caller_get(&who);
		log(kLogWarning, "pid %d attempted to set the (obsolete) kernel time zone\n", who.pid);
	}
	return 0;
}

int
adjtime1(const struct timeval *udelta, struct timeval *uolddelta)
{
	struct timeval atv;
	int error = copyin(udelta, &atv, sizeof(atv));
	if (error)
		return error;

	/* In 64 bits: a correction that does not fit the 32-bit microsecond count is refused. */
	int64_t n64 = (int64_t)atv.tv_sec * 1000000 + atv.tv_usec;
	if (n64 > INT32_MAX || n64 < INT32_MIN)
		return EINVAL;
	int32_t n = (int32_t)n64;
	// Rounding makes the total a whole number of steps: 100 us becomes 80 in steps of 40, and
	// 1000050 us becomes 1000000 in steps of 400. A delta under 40 us becomes 0, replacing any
	// correction still pending.
	int32_t step = (n > bigadj || n < -bigadj) ? 10 * tickadj : tickadj;
	n -= n % step;	/* toward zero */

	int32_t old;
	{
		SplGuard s(splhigh());
		tickdelta = n < 0 ? -step : step;
		old = timedelta;
		timedelta = n;
	}

	if (uolddelta != nullptr) {
		// Division truncates toward zero, so both fields carry the sign: -1500000 gives -1 s and
		// -500000 us.
		atv.tv_sec = old / 1000000;
		atv.tv_usec = old % 1000000;
		return copyout(&atv, uolddelta, sizeof(atv));
	}
	return 0;
}

int
clock_settime1(clockid_t clock_id, const struct timespec *utp)
{
	struct timespec ats;
	int error = copyin(utp, &ats, sizeof(ats));
	if (error)
		return error;
	if (clock_id != CLOCK_REALTIME)
		return EINVAL;
	if (!timespec_nsec_valid(ats.tv_nsec))
		return EINVAL;
	struct timeval atv = {ats.tv_sec, ats.tv_nsec / 1000};
	return settime(&atv);
}

int
ratecheck(struct timeval *last, const struct timeval *interval)
{
	struct timeval now = read_mono_time();
	struct timeval delta;
	timersub(&now, last, &delta);
	// A zero last means no event has passed yet, so the first is let through even when uptime is
	// shorter than the interval.
	if (timercmp3(&delta, interval) >= 0 || !timerisset(last)) {
		*last = now;
		return 1;
	}
	return 0;
}

int
ppsratecheck(struct timeval *last, int *curpps, int maxpps)
{
	struct timeval now = read_mono_time();
	struct timeval delta;
	timersub(&now, last, &delta);
	// Each window opens at the first event seen a second or more after the previous one opened.
	if (!timerisset(last) || delta.tv_sec >= 1) {
		*last = now;
		*curpps = 0;
	}
	// A negative maxpps means no limit and 0 refuses everything. With 3, the counts 0, 1 and 2
	// pass and the fourth event is refused.
	int rv = maxpps < 0 || *curpps < maxpps;
	// Refused events count too; stopping at the maximum keeps the counter from overflowing to a
	// negative value that would pass again.
	if (*curpps < INT32_MAX)
		(*curpps)++;
	return rv;
}

/* ---- System calls ---- */

namespace {

void
timeval_to_ts(const struct timeval *tv, struct timespec *ts)
{
	ts->tv_sec = tv->tv_sec;
	ts->tv_nsec = tv->tv_usec * 1000;
}

} // namespace

int
sys_gettimeofday(struct lwp *, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_gettimeofday_args *>(v);
	int error;
	if (uap->tp != 0) {
		struct timeval atv;
		microtime(&atv);
		if ((error = copyout(&atv, uaddr_ptr(uap->tp), sizeof(atv))) != 0)
			return error;
	}
	if (uap->tzp != 0) {
		// The kernel keeps no zone, so callers asking for one get zeros.
		struct timezone tzfake = {0, 0};
		return copyout(&tzfake, uaddr_ptr(uap->tzp), sizeof(tzfake));
	}
	return 0;
}

int
sys_settimeofday(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_settimeofday_args *>(v);
	int error = lwp_suser(l);
	if (error)
		return error;
	return settimeofday1(static_cast<const struct timeval *>(uaddr_ptr(uap->tv)),
	    static_cast<const struct timezone *>(uaddr_ptr(uap->tzp)), l->l_proc);
}

int
sys_adjtime(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_adjtime_args *>(v);
	int error = lwp_suser(l);
	if (error)
		return error;
	return adjtime1(static_cast<const struct timeval *>(uaddr_ptr(uap->delta)),
	    static_cast<struct timeval *>(uaddr_ptr(uap->olddelta)));
}

int
sys_clock_gettime(struct lwp *, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_clock_gettime_args *>(v);
	struct timeval atv;
	switch (uap->clock_id) {
	case CLOCK_REALTIME:
		microtime(&atv);
		break;
	case CLOCK_MONOTONIC:
		atv = read_mono_time();
		break;
	default:
		return EINVAL;
	}
	struct timespec ats;
	timeval_to_ts(&atv, &ats);
	return copyout(&ats, uaddr_ptr(uap->tp), sizeof(ats));
}

int
sys_clock_settime(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_clock_settime_args *>(v);
	int error = lwp_suser(l);
	if (error)
		return error;
	return clock_settime1(uap->clock_id, static_cast<const struct timespec *>(uaddr_ptr(uap->tp)));
}

int
sys_clock_getres(struct lwp *, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_clock_getres_args *>(v);
	if (uap->clock_id != CLOCK_REALTIME && uap->clock_id != CLOCK_MONOTONIC)
		return EINVAL;
	// A null result pointer is allowed, but only after the clock id has been validated.
	if (uap->tp == 0)
		return 0;
	// The resolution is one tick: at hz 100, 10000000 ns.
	struct timespec ts = {0, 1000000000 / hz};
	return copyout(&ts, uaddr_ptr(uap->tp), sizeof(ts));
}

int
copyin_timespec_tv(uint32_t uts, struct timeval *tv)
{
	struct timespec ts;
	int error = copyin(uaddr_ptr(uts), &ts, sizeof(ts));
	if (error == 0 && !timespec_nsec_valid(ts.tv_nsec))
		error = EINVAL;
	// The caller's timeval is written only on success; nanoseconds are cut to whole microseconds,
	// so 1999 becomes 1.
	if (error == 0) {
		tv->tv_sec = ts.tv_sec;
		tv->tv_usec = ts.tv_nsec / 1000;
	}
	return error;
}

KERNEL_END

// Setting and slewing the time of day, and the two rate limiters. The system calls'
// privilege checks sit in front of these bodies; the clock-control device calls them
// directly.
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "machine/intr.h"

KERNEL_BEGIN

int tickadj = 40;
int bigadj = 1000000;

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

	int s = splhigh();
	struct timeval delta;
	timersub(tv, &time, &delta);
	if (delta.tv_sec < 0 && securelevel > 1) {
		splx(s);
		return EPERM;
	}
	time = *tv;
	/* The bookkeeping needs no clock-level protection. */
	(void)spllowersoftclock();
	timeradd(&boottime, &delta, &boottime);
	sched_runtime_step(&delta);
	nqnfs_lease_updatetime((int)delta.tv_sec);
	splx(s);
	resettodr();
	return 0;
}

int
settimeofday1(const struct timeval *utv, const struct timezone *utzp, struct proc *)
{
	struct timeval atv;
	struct timezone atz;
	int error;

	if (utv != nullptr && (error = copyin(utv, &atv, sizeof(atv))) != 0)
		return error;
	if (utzp != nullptr && (error = copyin(utzp, &atz, sizeof(atz))) != 0)
		return error;
	if (utv != nullptr && (error = settime(&atv)) != 0)
		return error;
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
	if (ats.tv_nsec < 0 || ats.tv_nsec >= 1000000000)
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
	if (!timerisset(last) || delta.tv_sec >= 1) {
		*last = now;
		*curpps = 0;
	}
	int rv = maxpps < 0 || *curpps < maxpps;
	if (*curpps < INT32_MAX)
		(*curpps)++;
	return rv;
}

KERNEL_END

/*
 * The time of day: setting and slewing it, the two rate limiters, and the time-value
 * arithmetic the clock code shares. The clock globals themselves are in kern/kernel.h.
 */
#ifndef _KERN_TIME_H_
#define _KERN_TIME_H_

#include "kern/kernel.h"
#include "kern/types.h"

KERNEL_BEGIN

struct proc;

#undef CLOCK_REALTIME
#define CLOCK_REALTIME	0
#undef CLOCK_VIRTUAL
#define CLOCK_VIRTUAL	1
#undef CLOCK_PROF
#define CLOCK_PROF	2
#undef CLOCK_MONOTONIC
#define CLOCK_MONOTONIC	3

/* The obsolete time-zone record of settimeofday: 8 bytes. */
struct timezone {
	int32_t	tz_minuteswest;
	int32_t	tz_dsttime;
};
static_assert(sizeof(struct timezone) == 8, "timezone layout");
static_assert(sizeof(struct timeval) == 8 && sizeof(struct timespec) == 8, "time records");

extern int tickadj;		/* slew per tick of a small adjtime correction, us */
extern int bigadj;		/* above this correction the slew is ten times faster, us */
extern int rtc_offset;		/* minutes the clock chip is off the time of day (kern.rtc_offset) */

/* Latest time setting accepted: 0x7fffffff less 365 days. */
constexpr time_t TIME_SET_MAX = 2115947647;

/* The host C library has macros of these names. */
#undef timerisset
#undef timerclear
#undef timercmp
#undef timersub
#undef timeradd
constexpr bool timerisset(const struct timeval *t) { return t->tv_sec != 0 || t->tv_usec != 0; }
constexpr void timerclear(struct timeval *t) { t->tv_sec = 0; t->tv_usec = 0; }
constexpr int timercmp3(const struct timeval *a, const struct timeval *b)
{
	if (a->tv_sec != b->tv_sec)
		return a->tv_sec < b->tv_sec ? -1 : 1;
	return a->tv_usec < b->tv_usec ? -1 : a->tv_usec > b->tv_usec ? 1 : 0;
}
/* a - b with the microseconds normalised into 0..999999; seconds wrap modulo 2^32. */
constexpr void timersub(const struct timeval *a, const struct timeval *b, struct timeval *r)
{
	int32_t us = a->tv_usec - b->tv_usec;
	uint32_t s = (uint32_t)a->tv_sec - (uint32_t)b->tv_sec;
	if (us < 0) {
		us += 1000000;
		s--;
	}
	r->tv_sec = (time_t)s;
	r->tv_usec = us;
}
constexpr void timeradd(const struct timeval *a, const struct timeval *b, struct timeval *r)
{
	int32_t us = a->tv_usec + b->tv_usec;
	uint32_t s = (uint32_t)a->tv_sec + (uint32_t)b->tv_sec;
	if (us >= 1000000) {
		us -= 1000000;
		s++;
	}
	r->tv_sec = (time_t)s;
	r->tv_usec = us;
}

/* 1 when at least *interval has passed since *last (and *last is updated), else 0. */
int ratecheck(struct timeval *last, const struct timeval *interval);
/* 1 while fewer than maxpps events happened in the current second (maxpps < 0: always). */
int ppsratecheck(struct timeval *last, int *curpps, int maxpps);

/* Checks an interval: EINVAL when out of range; below one tick (but not 0) becomes one tick. */
int itimerfix(struct timeval *tv);
/*
 * Whether the nanoseconds of a user's timespec are in range. They are checked before
 * becoming microseconds: -1..-999 would divide to 0 and pass itimerfix.
 */
constexpr bool timespec_nsec_valid(int32_t nsec) { return nsec >= 0 && nsec < 1000000000; }
/* Copies in a user's timespec as microseconds: EINVAL for nanoseconds out of range. */
int copyin_timespec_tv(uint32_t uts, struct timeval *tv);

int settime(const struct timeval *tv);
/* kern.rtc_offset's change: the time of day moves by the difference in minutes. */
int rtc_offset_set(int minutes);
int settimeofday1(const struct timeval *utv, const struct timezone *utzp, struct proc *p);
int adjtime1(const struct timeval *udelta, struct timeval *uolddelta);
int clock_settime1(clockid_t clock_id, const struct timespec *utp);

/* Supplied by the board layer: the time of day, strictly increasing; and the clock chip. */
void microtime(struct timeval *tv);
void resettodr(void);
void inittodr(time_t base);	/* base: the root file system's time stamp, 0 if none */
void inittodr_chip(void);	/* a board without a root: the chip's time, nothing to check */

/*
 * When settime steps the clock by delta: the scheduler moves the running LWP's run-start
 * time by it, and the network file system shifts its leases by its seconds.
 */
void sched_runtime_step(const struct timeval *delta);
void nqnfs_lease_updatetime(int deltat);

/*
 * Supplied by the process layer: who is setting the clock, for the warning logs (the
 * current process's id and name, its parent's effective uid, id and name).
 */
struct time_caller {
	pid_t		pid;
	const char	*comm;
	uid_t		parent_uid;
	pid_t		ppid;
	const char	*parent_comm;
};
void time_caller_get(struct time_caller *who);

struct proc;
/* Frees p's timers: all of them (exit), or the POSIX ones only (exec). */
#define TIMERS_ALL	0
#define TIMERS_POSIX	1
void timers_free(struct proc *p, int which);

KERNEL_END

#endif

/*
 * Per-process timers: the three interval timers of setitimer and the POSIX timers, their
 * table, the records the time calls exchange with user space, and the calls themselves.
 *
 * Virtual-time and profiling-time timers sit on delta lists: summing the values from the
 * front up to and including a member gives its remaining time, so the clock tick only
 * counts down the first member. Timer settings and both lists are touched at ipl_high.
 */
#ifndef _KERN_TIMEVAR_H_
#define _KERN_TIMEVAR_H_

#include "kern/callout.h"
#include "kern/malloc.h"
#include "kern/queue.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/time.h"
#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct proc;
struct malloc_type;

/* setitimer's record (kern/resource.h): 16 bytes. */
static_assert(sizeof(struct itimerval) == 16, "itimerval is 16 bytes");

/* A timer's setting (interval and first expiry) as user programs pass it: 16 bytes. */
struct itimerspec {
	struct timespec	it_interval;
	struct timespec	it_value;
};
static_assert(sizeof(struct itimerspec) == 16, "itimerspec is 16 bytes");

/* A timer's notification, copied whole from user space: 20 bytes. */
union sigval {
	int32_t		sival_int;
	uint32_t	sival_ptr;	/* user address */
};
/* The host C library has macros of these field names. */
#undef sigev_notify_function
#undef sigev_notify_attributes
struct sigevent {
	int32_t		sigev_notify;
	int32_t		sigev_signo;
	union sigval	sigev_value;
	uint32_t	sigev_notify_function;	/* stored, never used */
	uint32_t	sigev_notify_attributes;	/* stored, never used */
};
static_assert(sizeof(struct sigevent) == 20, "sigevent is 20 bytes");

#undef SIGEV_NONE
#define SIGEV_NONE	0
#undef SIGEV_SIGNAL
#define SIGEV_SIGNAL	1
#undef SIGEV_THREAD
#define SIGEV_THREAD	2
#undef SIGEV_SA
#define SIGEV_SA	3

#undef TIMER_ABSTIME
#define TIMER_ABSTIME	0x1

#undef ITIMER_REAL
#define ITIMER_REAL	0
#undef ITIMER_VIRTUAL
#define ITIMER_VIRTUAL	1
#undef ITIMER_PROF
#define ITIMER_PROF	2

/* Slots of the timer table: 0..2 the interval timers, 3..31 the POSIX ones. */
constexpr int TIMER_MAX = 32;
constexpr int TIMER_MIN = 3;

struct ptimer {
	union {
		struct callout	pt_ch;		/* real time */
		struct {			/* virtual and profiling time */
			ListEntry<ptimer> pt_list;
			int		pt_active;	/* on its list */
		};
	};
	struct sigevent	pt_ev;
	struct itimerval pt_time;
	struct ksiginfo	pt_info;	/* prepared by timer_create */
	int		pt_overruns;	/* since the last delivery */
	int		pt_poverruns;	/* reported for the last delivery */
	int		pt_type;	/* clock id 0, 1 or 2 */
	int		pt_entry;	/* slot */
	struct proc	*pt_proc;
};

struct ptimer_table {
	ListHead<ptimer> pts_virtual;
	ListHead<ptimer> pts_prof;
	struct ptimer	*pts_timers[TIMER_MAX];
	uint32_t	pts_fired;	/* slots with an upcall owed */
};

MALLOC_DECLARE(M_SUBPROC);

int itimerdecr(struct ptimer *pt, int usec);
void itimerfire(struct ptimer *pt);
void timer_settime(struct ptimer *pt);
void timer_gettime(struct ptimer *pt, struct itimerval *aitv);
void realtimerexpire(void *arg);
void ptimer_upcall(struct lwp *l, void *arg);
void timers_alloc(struct proc *p);

/* System calls (argument blocks of 32-bit words). */
struct sys_setitimer_args { int32_t which; uaddr32_t itv; uaddr32_t oitv; };
struct sys_getitimer_args { int32_t which; uaddr32_t itv; };
struct sys_gettimeofday_args { uaddr32_t tp; uaddr32_t tzp; };
struct sys_settimeofday_args { uaddr32_t tv; uaddr32_t tzp; };
struct sys_adjtime_args { uaddr32_t delta; uaddr32_t olddelta; };
struct sys_clock_gettime_args { int32_t clock_id; uaddr32_t tp; };
struct sys_clock_settime_args { int32_t clock_id; uaddr32_t tp; };
struct sys_clock_getres_args { int32_t clock_id; uaddr32_t tp; };
struct sys_timer_create_args { int32_t clock_id; uaddr32_t evp; uaddr32_t timerid; };
struct sys_timer_delete_args { int32_t timerid; };
struct sys_timer_settime_args { int32_t timerid; int32_t flags; uaddr32_t value; uaddr32_t ovalue; };
struct sys_timer_gettime_args { int32_t timerid; uaddr32_t value; };
struct sys_timer_getoverrun_args { int32_t timerid; };
struct sys_nanosleep_args { uaddr32_t rqtp; uaddr32_t rmtp; };

int sys_setitimer(struct lwp *l, const void *v, register_t *retval);
int sys_getitimer(struct lwp *l, const void *v, register_t *retval);
int sys_gettimeofday(struct lwp *l, const void *v, register_t *retval);
int sys_settimeofday(struct lwp *l, const void *v, register_t *retval);
int sys_adjtime(struct lwp *l, const void *v, register_t *retval);
int sys_clock_gettime(struct lwp *l, const void *v, register_t *retval);
int sys_clock_settime(struct lwp *l, const void *v, register_t *retval);
int sys_clock_getres(struct lwp *l, const void *v, register_t *retval);
int sys_timer_create(struct lwp *l, const void *v, register_t *retval);
int sys_timer_delete(struct lwp *l, const void *v, register_t *retval);
int sys_timer_settime(struct lwp *l, const void *v, register_t *retval);
int sys_timer_gettime(struct lwp *l, const void *v, register_t *retval);
int sys_timer_getoverrun(struct lwp *l, const void *v, register_t *retval);
int sys_nanosleep(struct lwp *l, const void *v, register_t *retval);

KERNEL_END

#endif

// Per-process timers: the interval timers of setitimer and the POSIX timers, their delta
// lists, expiry by signal or upcall, and the clock tick's share of them; and nanosleep.
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/timevar.h"
#include "machine/intr.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_SUBPROC, "subproc", "process timer tables");
POOL_INIT(ptimer_pool, sizeof(struct ptimer), 0, 0, 0, "ptimerpl", nullptr);

namespace {

ListHead<ptimer> *
timer_list(struct ptimer_table *pts, int type)
{
	return type == CLOCK_VIRTUAL ? &pts->pts_virtual : &pts->pts_prof;
}

/*
 * Takes an active virtual or profiling timer off its list: its successor keeps its
 * remaining time by taking over the timer's share. At ipl_high.
 */
void
timer_unlink(struct ptimer *pt)
{
	struct ptimer *ptn = list_next(pt, &ptimer::pt_list);
	if (ptn != nullptr)
		timeradd(&ptn->pt_time.it_value, &pt->pt_time.it_value, &ptn->pt_time.it_value);
	list_remove(pt, &ptimer::pt_list);
	pt->pt_active = 0;
}

/* Frees slot i of p's table. */
void
timer_free_slot(struct ptimer_table *pts, int i)
{
	struct ptimer *pt = pts->pts_timers[i];
	if (pt == nullptr)
		return;
	{
		SplGuard s(splhigh());
		if (pt->pt_type == CLOCK_REALTIME)
			callout_stop(&pt->pt_ch);
		else if (pt->pt_active)
			timer_unlink(pt);
		pts->pts_timers[i] = nullptr;
	}
	pool_put(&ptimer_pool, pt);
}

/* The timer of a POSIX call, or null (EINVAL). */
struct ptimer *
timer_lookup(struct proc *p, int id)
{
	struct ptimer_table *pts = p->p_timers;
	if (pts == nullptr || id < TIMER_MIN || id >= TIMER_MAX)
		return nullptr;
	return pts->pts_timers[id];
}

void
timeval_to_timespec(const struct timeval *tv, struct timespec *ts)
{
	ts->tv_sec = tv->tv_sec;
	ts->tv_nsec = tv->tv_usec * 1000;
}

void
itimerval_to_spec(const struct itimerval *itv, struct itimerspec *its)
{
	timeval_to_timespec(&itv->it_interval, &its->it_interval);
	timeval_to_timespec(&itv->it_value, &its->it_value);
}

int64_t
tv_us(const struct timeval *tv)
{
	return (int64_t)tv->tv_sec * 1000000 + tv->tv_usec;
}

void
us_tv(int64_t us, struct timeval *tv)
{
	tv->tv_sec = (time_t)(us / 1000000);
	tv->tv_usec = (suseconds_t)(us % 1000000);
}

/* Makes sure p has a table; the allocation may sleep, and another LWP may make one meanwhile. */
struct ptimer_table *
timers_get(struct proc *p)
{
	if (p->p_timers == nullptr)
		timers_alloc(p);
	return p->p_timers;
}

} // namespace

void
timers_alloc(struct proc *p)
{
	auto *pts = static_cast<struct ptimer_table *>(
	    malloc(sizeof(struct ptimer_table), M_SUBPROC, M_WAITOK | M_ZEROED));
	if (p->p_timers != nullptr) {
		free(pts, M_SUBPROC);
		return;
	}
	list_init(&pts->pts_virtual);
	list_init(&pts->pts_prof);
	for (struct ptimer *&slot : pts->pts_timers)
		slot = nullptr;
	pts->pts_fired = 0;
	p->p_timers = pts;
}

void
timers_free(struct proc *p, int which)
{
	struct ptimer_table *pts = p->p_timers;
	if (pts == nullptr)
		return;
	int first = 0;
	if (which == TIMERS_POSIX) {
		SplGuard s(splhigh());
		for (int type = CLOCK_VIRTUAL; type <= CLOCK_PROF; type++) {
			ListHead<ptimer> *list = timer_list(pts, type);
			struct ptimer *itimer = pts->pts_timers[type];
			struct timeval ahead = {0, 0};
			bool found = false;
			for (struct ptimer *pt = list_first(list); pt != nullptr;) {
				struct ptimer *next = list_next(pt, &ptimer::pt_list);
				if (pt == itimer) {
					timeradd(&ahead, &pt->pt_time.it_value, &pt->pt_time.it_value);
					found = true;
				} else if (!found) {
					timeradd(&ahead, &pt->pt_time.it_value, &ahead);
				}
				pt->pt_active = 0;
				pt = next;
			}
			list_init(list);
			if (found) {
				list_insert_head(list, itimer, &ptimer::pt_list);
				itimer->pt_active = 1;
			}
		}
		first = TIMER_MIN;
	}
	for (int i = first; i < TIMER_MAX; i++)
		timer_free_slot(pts, i);
	if (pts->pts_timers[0] == nullptr && pts->pts_timers[1] == nullptr &&
	    pts->pts_timers[2] == nullptr) {
		p->p_timers = nullptr;
		free(pts, M_SUBPROC);
	}
}

int
itimerfix(struct timeval *tv)
{
	if (tv->tv_sec < 0 || tv->tv_usec < 0 || tv->tv_usec >= 1000000)
		return EINVAL;
	if (tv->tv_sec == 0 && tv->tv_usec != 0 && tv->tv_usec < tick)
		tv->tv_usec = tick;
	return 0;
}

void
timer_settime(struct ptimer *pt)
{
	if (pt->pt_type == CLOCK_REALTIME) {
		callout_stop(&pt->pt_ch);
		if (timerisset(&pt->pt_time.it_value))
			callout_reset(&pt->pt_ch, hzto(&pt->pt_time.it_value), realtimerexpire, pt);
		return;
	}
	/*
	 * A caller that changes a member's value takes it off first (timer_unlink), so what
	 * an active timer holds here is still its share of the list.
	 */
	if (pt->pt_active)
		timer_unlink(pt);
	if (!timerisset(&pt->pt_time.it_value))
		return;
	ListHead<ptimer> *list = timer_list(pt->pt_proc->p_timers, pt->pt_type);
	struct ptimer *prev = nullptr;
	for (struct ptimer *ptn = list_first(list); ptn != nullptr;
	    ptn = list_next(ptn, &ptimer::pt_list)) {
		if (timercmp3(&pt->pt_time.it_value, &ptn->pt_time.it_value) <= 0)
			break;
		timersub(&pt->pt_time.it_value, &ptn->pt_time.it_value, &pt->pt_time.it_value);
		prev = ptn;
	}
	if (prev == nullptr)
		list_insert_head(list, pt, &ptimer::pt_list);
	else
		list_insert_after(prev, pt, &ptimer::pt_list);
	struct ptimer *next = list_next(pt, &ptimer::pt_list);
	if (next != nullptr)
		timersub(&next->pt_time.it_value, &pt->pt_time.it_value, &next->pt_time.it_value);
	pt->pt_active = 1;
}

void
timer_gettime(struct ptimer *pt, struct itimerval *aitv)
{
	*aitv = pt->pt_time;
	if (pt->pt_type == CLOCK_REALTIME) {
		if (timerisset(&aitv->it_value)) {
			if (timercmp3(&aitv->it_value, &time) < 0)
				timerclear(&aitv->it_value);
			else
				timersub(&aitv->it_value, &time, &aitv->it_value);
		}
		return;
	}
	if (!pt->pt_active) {
		timerclear(&aitv->it_value);
		return;
	}
	struct timeval sum = {0, 0};
	struct ptimer *ptn = list_first(timer_list(pt->pt_proc->p_timers, pt->pt_type));
	for (; ptn != nullptr; ptn = list_next(ptn, &ptimer::pt_list)) {
		timeradd(&sum, &ptn->pt_time.it_value, &sum);
		if (ptn == pt)
			break;
	}
	if (ptn == nullptr)
		__assert("diagnostic ", __FILE__, __LINE__, "ptn != NULL");
	aitv->it_value = sum;
}

int
itimerdecr(struct ptimer *pt, int usec)
{
	struct itimerval *itp = &pt->pt_time;
	if (itp->it_value.tv_usec < usec) {
		if (itp->it_value.tv_sec == 0) {
			usec -= itp->it_value.tv_usec;
			goto expire;
		}
		itp->it_value.tv_usec += 1000000;
		itp->it_value.tv_sec--;
	}
	itp->it_value.tv_usec -= usec;
	usec = 0;
	if (timerisset(&itp->it_value))
		return 1;
expire:
	/* The head's share is used up: its successor loses nothing when it leaves. */
	timerclear(&itp->it_value);
	timer_unlink(pt);
	if (timerisset(&itp->it_interval)) {
		itp->it_value = itp->it_interval;
		itp->it_value.tv_usec -= usec;
		if (itp->it_value.tv_usec < 0) {
			itp->it_value.tv_usec += 1000000;
			itp->it_value.tv_sec--;
		}
		timer_settime(pt);
	}
	return 0;
}

void
itimerfire(struct ptimer *pt)
{
	struct proc *p = pt->pt_proc;
	if (pt->pt_ev.sigev_notify == SIGEV_SIGNAL) {
		if (sigismember(&p->ps_siglist, pt->pt_ev.sigev_signo)) {
			if (pt->pt_overruns < INT32_MAX)
				pt->pt_overruns++;
			return;
		}
		struct ksiginfo ksi = {};
		ksi.ksi_info.ksi_signo = pt->pt_ev.sigev_signo;
		ksi.ksi_info.ksi_code = SI_TIMER;
		ksi.ksi_info.ksi_reason.sender.value = pt->pt_ev.sigev_value.sival_int;
		pt->pt_poverruns = pt->pt_overruns;
		pt->pt_overruns = 0;
		kpsignal1(p, &ksi, nullptr, 1);
		return;
	}
	if (pt->pt_ev.sigev_notify != SIGEV_SA || (p->p_flag & P_SA) == 0)
		return;

	struct ptimer_table *pts = p->p_timers;
	uint32_t bit = 1u << pt->pt_entry;
	if (p->p_userret == nullptr) {
		pt->pt_poverruns = pt->pt_overruns;
		pt->pt_overruns = 0;
		pts->pts_fired = bit;
		p->p_userret = ptimer_upcall;
		p->p_userret_arg = pts;
		/* Each idle virtual processor's LWP is marked idle; wake the first. */
		SplGuard s(splhigh());
		for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
		    l = list_next(l, &lwp::l_sibling)) {
			if (l->l_flag & L_SA_IDLE) {
				l->l_flag &= ~L_SA_IDLE;
				sched_wakeup(l);
				break;
			}
		}
	} else if (p->p_userret == ptimer_upcall) {
		if ((pts->pts_fired & bit) == 0) {
			pt->pt_poverruns = pt->pt_overruns;
			pt->pt_overruns = 0;
			pts->pts_fired |= bit;
		} else if (pt->pt_overruns < INT32_MAX) {
			pt->pt_overruns++;
		}
	} else {
		if (pt->pt_overruns < INT32_MAX)
			pt->pt_overruns++;
		if ((p->p_flag & P_WEXIT) == 0)
			printf("itimerfire(%d): overrun %d on timer %x (userret is %p)\n",
			    p->p_pid, pt->pt_overruns, (unsigned)pt->pt_ev.sigev_value.sival_int,
			    (void *)p->p_userret);
	}
}

void
ptimer_upcall(struct lwp *l, void *arg)
{
	auto *pts = static_cast<struct ptimer_table *>(arg);
	struct proc *p = l->l_proc;
	if (!sa_is_vp_lwp(l))
		return;
	uint32_t done = 0;
	for (int i = 0; i < TIMER_MAX; i++) {
		uint32_t bit = 1u << i;
		if ((pts->pts_fired & bit) == 0)
			continue;
		int saflag = l->l_flag & L_SA;
		l->l_flag &= ~L_SA;
		void *si = siginfo_alloc(PR_MAYSLEEP);
		/* The allocation may sleep: the timer may have gone meanwhile. */
		struct ptimer *pt = p->p_timers == pts ? pts->pts_timers[i] : nullptr;
		if (si == nullptr || pt == nullptr) {
			if (si != nullptr)
				siginfo_free(si);
			if (pt == nullptr)
				done |= bit;
			l->l_flag |= saflag;
			continue;
		}
		memcpy(si, &pt->pt_info.ksi_info, sizeof(pt->pt_info.ksi_info));
		if (sa_upcall(l, SA_UPCALL_SIGEV | SA_UPCALL_DEFER, l, nullptr, SIGINFO_SIZE, si,
		    siginfo_free) != 0)
			siginfo_free(si);
		else
			done |= bit;
		l->l_flag |= saflag;
	}
	if (p->p_timers != pts)
		return;
	pts->pts_fired &= ~done;
	if (pts->pts_fired == 0)
		p->p_userret = nullptr;
}

/*
 * Expiry of a real-time timer, from softclock. The missed intervals of a late handler
 * are counted by division: a clock stepped a day ahead would otherwise hold the
 * processor for millions of passes.
 */
void
realtimerexpire(void *arg)
{
	auto *pt = static_cast<struct ptimer *>(arg);
	itimerfire(pt);
	if (!timerisset(&pt->pt_time.it_interval)) {
		timerclear(&pt->pt_time.it_value);
		return;
	}
	SplGuard s(splhigh());
	int64_t value = tv_us(&pt->pt_time.it_value);
	int64_t interval = tv_us(&pt->pt_time.it_interval);
	int64_t now = tv_us(&time);
	int64_t n = 1;
	if (value + interval <= now)
		n = (now - value) / interval + 1;
	int64_t overruns = (int64_t)pt->pt_overruns + (n - 1);
	pt->pt_overruns = overruns > INT32_MAX ? INT32_MAX : (int)overruns;
	us_tv(value + n * interval, &pt->pt_time.it_value);
	callout_reset(&pt->pt_ch, hzto(&pt->pt_time.it_value), realtimerexpire, pt);
}

/* The clock tick: count down the first virtual (user mode only) and profiling timers. */
void
clock_proc_timers(struct lwp *l, int usermode)
{
	struct proc *p = l->l_proc;
	struct ptimer_table *pts = p != nullptr ? p->p_timers : nullptr;
	if (pts == nullptr)
		return;
	struct ptimer *pt;
	if (usermode && (pt = list_first(&pts->pts_virtual)) != nullptr && itimerdecr(pt, tick) == 0)
		itimerfire(pt);
	if ((pt = list_first(&pts->pts_prof)) != nullptr && itimerdecr(pt, tick) == 0)
		itimerfire(pt);
}

/* ---- System calls ---- */

namespace {
/* nanosleep's channel: nothing wakes it, so only the timeout or a signal ends the sleep. */
int nanowait;
} // namespace

int
sys_nanosleep(struct lwp *, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_nanosleep_args *>(v);
	struct timespec rqt;
	int error = copyin(uaddr_ptr(uap->rqtp), &rqt, sizeof(rqt));
	if (error)
		return error;
	struct timeval atv = {rqt.tv_sec, rqt.tv_nsec / 1000};
	if (!timespec_nsec_valid(rqt.tv_nsec) || itimerfix(&atv))
		return EINVAL;

	int timo;
	{
		SplGuard s(splhigh());
		timeradd(&atv, &time, &atv);
		timo = hzto(&atv);
	}
	if (timo <= 0)
		timo = 1;
	error = ltsleep(&nanowait, PWAIT | PCATCH, "nanosleep", timo, nullptr);
	if (error == ERESTART)
		error = EINTR;
	if (error == EWOULDBLOCK)
		error = 0;

	if (uap->rmtp != 0) {
		struct timeval now, rem;
		{
			SplGuard s(splhigh());
			now = time;
		}
		timersub(&atv, &now, &rem);
		if (rem.tv_sec < 0)
			timerclear(&rem);
		struct timespec rmt;
		timeval_to_timespec(&rem, &rmt);
		int error2 = copyout(&rmt, uaddr_ptr(uap->rmtp), sizeof(rmt));
		if (error2)
			return error2;
	}
	return error;
}


int
sys_timer_create(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_timer_create_args *>(v);
	struct proc *p = l->l_proc;
	int id = uap->clock_id;
	if ((uint32_t)id > CLOCK_PROF)
		return EINVAL;
	struct ptimer_table *pts = timers_get(p);
	int slot = TIMER_MIN;
	while (slot < TIMER_MAX && pts->pts_timers[slot] != nullptr)
		slot++;
	if (slot == TIMER_MAX)
		return EAGAIN;

	auto *pt = static_cast<struct ptimer *>(pool_get(&ptimer_pool, PR_MAYSLEEP));
	*pt = {};
	if (uap->evp != 0) {
		int error = copyin(uaddr_ptr(uap->evp), &pt->pt_ev, sizeof(pt->pt_ev));
		if (error == 0 && (uint32_t)pt->pt_ev.sigev_notify > SIGEV_SA)
			error = EINVAL;
		/* The pending set and the posting code hold signals 1..63 only. */
		if (error == 0 && pt->pt_ev.sigev_notify == SIGEV_SIGNAL &&
		    (pt->pt_ev.sigev_signo < 1 || pt->pt_ev.sigev_signo >= NSIG))
			error = EINVAL;
		if (error != 0) {
			pool_put(&ptimer_pool, pt);
			return error;
		}
	} else {
		pt->pt_ev.sigev_notify = SIGEV_SIGNAL;
		pt->pt_ev.sigev_signo = id == CLOCK_REALTIME ? SIGALRM :
		    id == CLOCK_VIRTUAL ? SIGVTALRM : SIGPROF;
	}

	/* The allocation and the copy may sleep: find the lowest free slot again. */
	pts = p->p_timers;
	slot = TIMER_MIN;
	while (pts != nullptr && slot < TIMER_MAX && pts->pts_timers[slot] != nullptr)
		slot++;
	if (pts == nullptr || slot == TIMER_MAX) {
		pool_put(&ptimer_pool, pt);
		return pts == nullptr ? EINVAL : EAGAIN;
	}
	if (uap->evp == 0)
		pt->pt_ev.sigev_value.sival_int = slot;

	pt->pt_info.ksi_info.ksi_signo = pt->pt_ev.sigev_signo;
	pt->pt_info.ksi_info.ksi_code = 0;
	pt->pt_info.ksi_info.ksi_errno = 0;
	pt->pt_info.ksi_info.ksi_reason.sender.pid = p->p_pid;
	pt->pt_info.ksi_info.ksi_reason.sender.uid = (int32_t)p->p_cred->p_ruid;
	pt->pt_info.ksi_info.ksi_reason.sender.value = pt->pt_ev.sigev_value.sival_int;
	pt->pt_type = id;
	pt->pt_entry = slot;
	pt->pt_proc = p;
	pt->pt_overruns = pt->pt_poverruns = 0;
	timerclear(&pt->pt_time.it_value);
	timerclear(&pt->pt_time.it_interval);
	if (id == CLOCK_REALTIME)
		callout_init(&pt->pt_ch);
	else
		pt->pt_active = 0;
	pts->pts_timers[slot] = pt;

	int32_t uid = slot;
	return copyout(&uid, uaddr_ptr(uap->timerid), sizeof(uid));
}

int
sys_timer_delete(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_timer_delete_args *>(v);
	struct proc *p = l->l_proc;
	if (timer_lookup(p, uap->timerid) == nullptr)
		return EINVAL;
	timer_free_slot(p->p_timers, uap->timerid);
	return 0;
}

int
sys_timer_settime(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_timer_settime_args *>(v);
	struct proc *p = l->l_proc;
	if (timer_lookup(p, uap->timerid) == nullptr)
		return EINVAL;
	struct itimerspec value;
	int error = copyin(uaddr_ptr(uap->value), &value, sizeof(value));
	if (error)
		return error;
	struct itimerval val;
	val.it_interval = {value.it_interval.tv_sec, value.it_interval.tv_nsec / 1000};
	val.it_value = {value.it_value.tv_sec, value.it_value.tv_nsec / 1000};
	if (!timespec_nsec_valid(value.it_value.tv_nsec) ||
	    !timespec_nsec_valid(value.it_interval.tv_nsec) || itimerfix(&val.it_value) ||
	    itimerfix(&val.it_interval))
		return EINVAL;

	struct itimerval ovalue;
	{
		SplGuard s(splhigh());
		/* The copy may have slept: the timer may have been deleted. */
		struct ptimer *pt = timer_lookup(p, uap->timerid);
		if (pt == nullptr)
			return EINVAL;
		timer_gettime(pt, &ovalue);
		if (pt->pt_type != CLOCK_REALTIME && pt->pt_active)
			timer_unlink(pt);
		pt->pt_time = val;
		if (timerisset(&pt->pt_time.it_value)) {
			if (pt->pt_type == CLOCK_REALTIME) {
				if ((uap->flags & TIMER_ABSTIME) == 0)
					timeradd(&pt->pt_time.it_value, &time, &pt->pt_time.it_value);
			} else if (uap->flags & TIMER_ABSTIME) {
				timersub(&pt->pt_time.it_value, &time, &pt->pt_time.it_value);
				if (!timerisset(&pt->pt_time.it_value) || pt->pt_time.it_value.tv_sec < 0)
					pt->pt_time.it_value = {0, 1};
			}
		}
		timer_settime(pt);
	}
	if (uap->ovalue != 0) {
		itimerval_to_spec(&ovalue, &value);
		return copyout(&value, uaddr_ptr(uap->ovalue), sizeof(value));
	}
	return 0;
}

int
sys_timer_gettime(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_timer_gettime_args *>(v);
	struct ptimer *pt = timer_lookup(l->l_proc, uap->timerid);
	if (pt == nullptr)
		return EINVAL;
	struct itimerval aitv;
	{
		SplGuard s(splhigh());
		timer_gettime(pt, &aitv);
	}
	struct itimerspec its;
	itimerval_to_spec(&aitv, &its);
	return copyout(&its, uaddr_ptr(uap->value), sizeof(its));
}

int
sys_timer_getoverrun(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_timer_getoverrun_args *>(v);
	struct ptimer *pt = timer_lookup(l->l_proc, uap->timerid);
	if (pt == nullptr)
		return EINVAL;
	retval[0] = pt->pt_poverruns;
	return 0;
}

namespace {

int
getitimer1(struct proc *p, int which, struct itimerval *aitv)
{
	if ((uint32_t)which > ITIMER_PROF)
		return EINVAL;
	SplGuard s(splhigh());
	struct ptimer_table *pts = p->p_timers;
	if (pts == nullptr || pts->pts_timers[which] == nullptr)
		*aitv = {};
	else
		timer_gettime(pts->pts_timers[which], aitv);
	return 0;
}

} // namespace

int
sys_getitimer(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_getitimer_args *>(v);
	struct itimerval aitv;
	int error = getitimer1(l->l_proc, uap->which, &aitv);
	if (error)
		return error;
	return copyout(&aitv, uaddr_ptr(uap->itv), sizeof(aitv));
}

int
sys_setitimer(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_setitimer_args *>(v);
	struct proc *p = l->l_proc;
	int which = uap->which;
	if ((uint32_t)which > ITIMER_PROF)
		return EINVAL;
	struct itimerval aitv;
	int error;
	if (uap->itv != 0 && (error = copyin(uaddr_ptr(uap->itv), &aitv, sizeof(aitv))) != 0)
		return error;
	if (uap->oitv != 0) {
		struct itimerval oitv;
		if ((error = getitimer1(p, which, &oitv)) != 0 ||
		    (error = copyout(&oitv, uaddr_ptr(uap->oitv), sizeof(oitv))) != 0)
			return error;
	}
	if (uap->itv == 0)
		return 0;
	if (itimerfix(&aitv.it_value) || itimerfix(&aitv.it_interval))
		return EINVAL;
	if (!timerisset(&aitv.it_value) &&
	    (p->p_timers == nullptr || p->p_timers->pts_timers[which] == nullptr))
		return 0;

	/* The table and the timer may sleep for memory; look again after each. */
	struct ptimer *spare = nullptr;
	for (;;) {
		struct ptimer_table *pts = timers_get(p);
		if (pts->pts_timers[which] == nullptr && spare == nullptr) {
			spare = static_cast<struct ptimer *>(pool_get(&ptimer_pool, PR_MAYSLEEP));
			continue;
		}
		int s = splhigh();
		if (p->p_timers != pts) {
			splx(s);
			continue;
		}
		struct ptimer *pt = pts->pts_timers[which];
		if (pt == nullptr) {
			pt = spare;
			spare = nullptr;
			*pt = {};
			pt->pt_ev.sigev_notify = SIGEV_SIGNAL;
			pt->pt_ev.sigev_value.sival_int = which;
			pt->pt_overruns = pt->pt_poverruns = 0;
			pt->pt_proc = p;
			pt->pt_type = pt->pt_entry = which;
			switch (which) {
			case ITIMER_REAL:
				callout_init(&pt->pt_ch);
				pt->pt_ev.sigev_signo = SIGALRM;
				break;
			case ITIMER_VIRTUAL:
				pt->pt_active = 0;
				pt->pt_ev.sigev_signo = SIGVTALRM;
				break;
			default:
				pt->pt_active = 0;
				pt->pt_ev.sigev_signo = SIGPROF;
				break;
			}
			pts->pts_timers[which] = pt;
		}
		if (which != ITIMER_REAL && pt->pt_active)
			timer_unlink(pt);
		pt->pt_time = aitv;
		if (which == ITIMER_REAL && timerisset(&pt->pt_time.it_value))
			timeradd(&pt->pt_time.it_value, &time, &pt->pt_time.it_value);
		timer_settime(pt);
		splx(s);
		break;
	}
	if (spare != nullptr)
		pool_put(&ptimer_pool, spare);
	return 0;
}

KERNEL_END

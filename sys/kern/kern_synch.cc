// The scheduler: sleeping and waking, the run queues, priorities from the decayed CPU
// estimate, the once-a-second decay, the clock hooks and the machine-independent switch.
#include "kern/ktrace.h"
#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"

// Decides which LWP runs and for how long. ltsleep queues the current LWP under its wait channel
// and switches away; a wakeup, time-out or setrunnable takes it off and makes it runnable again.
// Run queues are picked by l_priority, where lower numbers win, and sched_whichqs keeps a bit for
// each non-empty queue. schedclock raises p_estcpu as a process runs, schedcpu decays it, and
// resetpriority turns it into l_usrpri. Queues and LWP states belong to splhigh; helpers such as
// setrunqueue, unsleep and awaken leave raising the level to their callers.
KERNEL_BEGIN

struct slpque sched_slpque[SLPQUE_TABLESIZE];
struct prochd sched_qs[RUNQUE_NQS];
volatile uint32_t sched_whichqs;

const fixpt_t ccpu = 1948;
const int fscale = FSCALE;
int autonicetime;
int autoniceval = 4;
int lbolt;

namespace {

struct callout schedcpu_ch;

/* 2 x the one-minute load average, the decay's load factor. */
fixpt_t
load_factor(void)
{
	return 2 * averunnable.ldavg[0];
}

// At a load average of 1 loadfac stands for 2, so an estimate of 90 becomes 90 * 2 / 3 = 60.
// Higher load forgets more slowly, and zero load clears the estimate at once.
u_int
decay_cpu(fixpt_t loadfac, u_int cpu)
{
	return (loadfac * cpu) / (loadfac + FSCALE);
}

// These are the states allowed on a sleep queue: an LWP stopped or suspended during a sleep keeps
// its channel.
bool
asleep_or_parked(const struct lwp *l)
{
	return l->l_stat == LSSLEEP || l->l_stat == LSSTOP || l->l_stat == LSSUSPENDED;
}

/* Takes l, whose predecessor link is *prev, off qp. */
void
slpque_unlink(struct slpque *qp, struct lwp **prev, struct lwp *l)
{
	*prev = l->l_forw;
	// When l was last, the tail moves back to the link that pointed at it, which is sq_head for a
	// sole sleeper. Otherwise the next append would write into an LWP that has left.
	if (qp->sq_tailp == &l->l_forw)
		qp->sq_tailp = prev;
	l->l_wchan = nullptr;
}

void
trace_switch(struct lwp *l, int out)
{
	struct proc *p = l->l_proc;
	if ((p->p_traceflag & KTRFAC_CSW) && !(p->p_traceflag & KTRFAC_ACTIVE))
		ktrcsw(l, out, 0);
}

} // namespace

// Nothing switches here; the pending AST makes the current process act on want_resched on its way
// back to user mode.
void
need_resched(struct cpu_info *ci)
{
	want_resched = 1;
	if (curlwp != nullptr && curlwp->l_proc != nullptr)
		curlwp->l_proc->p_md.md_astpending = 1;
}

/* ---- Sleep queues ---- */

int
ltsleep(const volatile void *chan, int priority, const char *wmesg, int timo,
    volatile struct simplelock *interlock)
{
	struct lwp *l = curlwp;
	struct cpu_info *ci = &cpu_info_store;

	// This returns 0 just as a wakeup does, so callers must test their condition again after the
	// sleep.
	if (cold || (doing_shutdown && (panicstr != nullptr || l == nullptr))) {
		/* Let pending interrupts in for a moment; nothing can switch yet. */
		int s = splhigh();
		(void)spl0();
		splx(s);
		return 0;
	}
	KASSERT(l != nullptr);
	struct proc *p = l->l_proc;

	trace_switch(l, 1);
	struct sadata_upcall *sau = nullptr;
	if (l->l_flag & L_SA)
		sau = sadata_upcall_alloc(0);

	// Interrupts stay blocked until the switch, so a wakeup from a handler cannot slip in between
	// queueing and sleeping and be lost.
	int s = splhigh();
	if (chan == nullptr)
		panic("ltsleep: ident == NULL");
	if (l->l_stat != LSONPROC)
		panic("ltsleep: l_stat %d != LSONPROC", l->l_stat);
	if (l->l_back != nullptr)
		panic("ltsleep: p_back != NULL");

	l->l_priority = (u_char)(priority & PRIMASK);
	l->l_wmesg = wmesg;
	l->l_wchan = chan;
	l->l_slptime = 0;
	struct slpque *qp = slpque_of(chan);
	if (qp->sq_head == nullptr)
		qp->sq_head = l;
	else
		*qp->sq_tailp = l;
	l->l_forw = nullptr;
	qp->sq_tailp = &l->l_forw;
	if (timo > 0)
		callout_reset(&l->l_tsleep_ch, timo, endtsleep, l);

	bool catches = (priority & PCATCH) != 0;
	int sig = 0;
	if (catches) {
		// L_SINTR tells issignal that the level is already raised. The LWP is queued before that
		// call because issignal may stop it and switch away; a wakeup during the stop then clears
		// l_wchan, which is tested below.
		l->l_flag |= L_SINTR;
		if (p->ps_sigcheck)
			sig = issignal(l);
		if (sig != 0 || ((p->p_flag & P_WEXIT) && p->p_nlwps > 1)) {
			if (l->l_wchan != nullptr)
				unsleep(l);
			l->l_stat = LSONPROC;
			goto resume;
		}
		if (l->l_wchan == nullptr) {
			// The sleep is already over, so signals are not looked at again and the result is 0,
			// or EWOULDBLOCK if the time-out ended it.
			catches = false;	/* woken meanwhile */
			goto resume;
		}
	}

	l->l_stat = LSSLEEP;
	// p_nrlwps counts running and runnable LWPs; awaken or setrunnable adds this one back.
	p->p_nrlwps--;
	p->p_stats->pst_ru.ru_nvcsw++;
	if (l->l_flag & L_SA)
		sa_switch(l, sau, SA_UPCALL_BLOCKED);
	else
		mi_switch(l, nullptr);

resume:
	ci->spc_curpriority = l->l_usrpri;
	splx(s);
	l->l_flag &= ~L_SINTR;

	// A signal found before sleeping outranks the time-out, but the flag is cleared either way so
	// that the next sleep does not see it.
	if (l->l_flag & L_TIMEOUT) {
		l->l_flag &= ~(L_TIMEOUT | L_CANCELLED);
		if (sig == 0) {
			trace_switch(l, 0);
			return EWOULDBLOCK;
		}
	} else if (timo > 0) {
		callout_stop(&l->l_tsleep_ch);
	}

	if (catches) {
		bool cancelled = (l->l_flag & L_CANCELLED) != 0;
		l->l_flag &= ~L_CANCELLED;
		// A signal may also have arrived during the sleep, so it is looked for once more.
		if (sig == 0 && p->ps_sigcheck)
			sig = issignal(l);
		if (sig != 0 || cancelled) {
			trace_switch(l, 0);
			if (cancelled)
				return EINTR;
			return sigacts_restarts(p, sig) ? ERESTART : EINTR;
		}
	}
	trace_switch(l, 0);
	if (catches && (p->p_flag & P_WEXIT) && p->p_nlwps > 1 && !(priority & PNOEXITERR))
		return EINTR;
	return 0;
}

void
endtsleep(void *arg)
{
	struct lwp *l = static_cast<struct lwp *>(arg);
	int s = splhigh();
	/* Only a time-out that ends the sleep reports one. */
	if (l->l_wchan != nullptr) {
		// An LWP that is stopped only loses its channel; it stays stopped and finds L_TIMEOUT once
		// it is continued.
		if (l->l_stat == LSSLEEP)
			setrunnable(l);
		else
			unsleep(l);
		l->l_flag |= L_TIMEOUT;
	}
	splx(s);
}

// The search has no end test: a non-null l_wchan promises that l is on that channel's queue.
void
unsleep(struct lwp *l)
{
	if (l->l_wchan == nullptr)
		return;
	struct slpque *qp = slpque_of(l->l_wchan);
	struct lwp **prev = &qp->sq_head;
	while (*prev != l)
		prev = &(*prev)->l_forw;
	slpque_unlink(qp, prev, l);
}

// l must already be off its sleep queue, since setrunqueue panics on a set channel. An LWP that is
// not in memory goes on no run queue; proc0 is woken instead.
void
awaken(struct lwp *l)
{
	struct proc *p = l->l_proc;
	if (p->p_flag & P_SA)
		sa_awaken(l);
	if (l->l_slptime > 1)
		updatepri(l);
	l->l_stat = LSRUN;
	l->l_slptime = 0;
	p->p_nrlwps++;
	if (l->l_flag & L_INMEM) {
		KASSERT(l->l_cpu != nullptr);
		setrunqueue(l);
		need_resched(l->l_cpu);
	} else {
		sched_wakeup(&proc0);
	}
}

void
sched_wakeup(const volatile void *chan)
{
	struct slpque *qp = slpque_of(chan);
restart:
	for (struct lwp **prev = &qp->sq_head, *l; (l = *prev) != nullptr;) {
		if (l->l_back != nullptr || !asleep_or_parked(l))
			panic("wakeup");
		if (l->l_wchan != chan) {
			prev = &l->l_forw;
			continue;
		}
		slpque_unlink(qp, prev, l);
		if (l->l_stat == LSSLEEP) {
			awaken(l);
			// awaken can call sched_wakeup for proc0 and so change this same queue, leaving prev
			// stale; the scan starts again from the head.
			goto restart;
		}
		/* Stopped and suspended sleepers lose the channel and stay as they are. */
	}
}

void
wakeup(const volatile void *chan)
{
	int s = splhigh();
	sched_wakeup(chan);
	splx(s);
}

void
wakeup_one(const volatile void *chan)
{
	int s = splhigh();
	struct slpque *qp = slpque_of(chan);
	struct lwp **best_sleep = nullptr, **best_other = nullptr;
	for (struct lwp **prev = &qp->sq_head, *l; (l = *prev) != nullptr; prev = &l->l_forw) {
		if (l->l_back != nullptr || !asleep_or_parked(l))
			panic("wakeup_one");
		if (l->l_wchan != chan)
			continue;
		// Real sleepers are preferred to stopped or suspended ones, then the lowest l_priority
		// wins, and the strict comparison keeps the earliest among equals. If a parked LWP is
		// chosen, it loses its channel and nothing starts running.
		struct lwp ***best = l->l_stat == LSSLEEP ? &best_sleep : &best_other;
		if (*best == nullptr || l->l_priority < (**best)->l_priority)
			*best = prev;
	}
	struct lwp **prev = best_sleep != nullptr ? best_sleep : best_other;
	if (prev != nullptr) {
		struct lwp *l = *prev;
		slpque_unlink(qp, prev, l);
		if (l->l_stat == LSSLEEP)
			awaken(l);
	}
	splx(s);
}

void
setrunnable(struct lwp *l)
{
	struct proc *p = l->l_proc;
	switch (l->l_stat) {
	case LSSTOP:
		/* A traced process resumed by its debugger takes the signal it was given. */
		if ((p->p_flag & P_TRACED) && p->p_xstat != 0) {
			// Signals count from 1 and bits from 0: signal 9 is bit 8 of word 0, signal 33 is bit
			// 0 of word 1.
			int sig = p->p_xstat - 1;
			p->ps_siglist.__bits[sig / 32] |= 1u << (sig % 32);
			p->ps_sigcheck = 1;
			p->p_md.md_astpending = 1;
		}
		// A stopped LWP may still be on a sleep queue; unsleep returns at once if it is not.
		[[fallthrough]];
	case LSSLEEP:
		unsleep(l);
		break;
	case LSIDL:
	case LSSUSPENDED:
		break;
	default:
		panic("setrunnable: lwp %p state was %d", l, l->l_stat);
	}
	if (p->p_flag & P_SA)
		sa_awaken(l);
	l->l_stat = LSRUN;
	p->p_nrlwps++;
	if (l->l_flag & L_INMEM)
		setrunqueue(l);
	// updatepri changes l_usrpri but not l_priority, so an LWP queued just above stays in the
	// queue its priority names.
	if (l->l_slptime > 1)
		updatepri(l);
	l->l_slptime = 0;
	if (!(l->l_flag & L_INMEM))
		sched_wakeup(&proc0);
	else if (l->l_priority < cpu_info_store.spc_curpriority)
		need_resched(l->l_cpu);
}

/* ---- Run queues ---- */

void
rqinit(void)
{
	for (int i = 0; i < RUNQUE_NQS; i++) {
		struct lwp *head = runque_head(i);
		// Each head is handled as an LWP in a circular list, and an empty queue points to itself.
		head->l_forw = head->l_back = head;
	}
	sched_whichqs = 0;
}

void
setrunqueue(struct lwp *l)
{
	if (l->l_back != nullptr || l->l_wchan != nullptr || l->l_stat != LSRUN)
		panic("setrunqueue");
	// Priorities within one band of PPQ share a queue, and adding at the tail gives them turns.
	int i = l->l_priority / PPQ;
	struct lwp *head = runque_head(i);
	l->l_forw = head;
	l->l_back = head->l_back;
	head->l_back->l_forw = l;
	head->l_back = l;
	sched_whichqs = sched_whichqs | (1u << i);
}

// The queue is found from l_priority, so that field must not change while l is queued. A null
// l_back marks an LWP as off the run queues, which setrunqueue and ltsleep check.
void
remrunqueue(struct lwp *l)
{
	int i = l->l_priority / PPQ;
	if (!(sched_whichqs & (1u << i)))
		panic("remrunqueue: bit %d not set", i);
	l->l_back->l_forw = l->l_forw;
	l->l_forw->l_back = l->l_back;
	l->l_back = nullptr;
	if (runque_head(i)->l_forw == runque_head(i))
		sched_whichqs = sched_whichqs & ~(1u << i);
}

/* ---- Priorities ---- */

void
resetpriority(struct lwp *l)
{
	struct proc *p = l->l_proc;
	// An estimate of 12 with nice 20 gives 12 + 40 + 10 = 62; larger values are worse and are
	// capped at MAXPRI.
	u_int newpri = p->p_estcpu + 2 * (u_int)p->p_nice + 10;
	if (newpri > MAXPRI)
		newpri = MAXPRI;
	l->l_usrpri = (u_char)newpri;
	if (newpri < cpu_info_store.spc_curpriority)
		need_resched(l->l_cpu);
}

void
resetprocpriority(struct proc *p)
{
	for (struct lwp *l = list_first(&p->p_lwps); l != nullptr; l = list_next(l, &lwp::l_sibling))
		resetpriority(l);
}

void
updatepri(struct lwp *l)
{
	struct proc *p = l->l_proc;
	fixpt_t loadfac = load_factor();
	u_int newcpu = p->p_estcpu;
	/* Seconds asleep against the load factor, both in whole units. */
	if ((uint64_t)l->l_slptime * FSCALE > 5 * (uint64_t)loadfac) {
		// At a load average of 1 the limit is 10, so a longer sleep drops the estimate without
		// looping.
		newcpu = 0;
	} else {
		// A sleep of 4 becomes 3 here, and the loop then decays twice. Callers ensure that
		// l_slptime is above 1, which keeps the countdown from passing zero.
		l->l_slptime--;	/* schedcpu has decayed the last second */
		while (newcpu != 0 && --l->l_slptime != 0)
			newcpu = decay_cpu(loadfac, newcpu);
	}
	p->p_estcpu = newcpu;
	resetpriority(l);
}

void
schedcpu(void *arg)
{
	fixpt_t loadfac = load_factor();
	int clkhz = stathz != 0 ? stathz : hz;

	proclist_lock_read();
	for (struct proc *p = list_first(&allproc); p != nullptr; p = list_next(p, &proc::p_list)) {
		if (p->p_flag & P_MARKER)
			continue;
		// The value stays at 2 when no LWP has been awake or slept less than two passes. Such a
		// process is skipped below, and updatepri makes up the missed decay when an LWP wakes.
		u_int minslp = 2;
		for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
		    l = list_next(l, &lwp::l_sibling)) {
			l->l_swtime++;
			if (asleep_or_parked(l)) {
				l->l_slptime++;
				if (l->l_slptime < minslp)
					minslp = l->l_slptime;
			} else {
				minslp = 0;
			}
		}
		p->p_pctcpu = (p->p_pctcpu * ccpu) >> FSHIFT;
		if (minslp > 1)
			continue;

		int s = splhigh();
		// Ticks are scaled to a 100 Hz clock: 64 ticks at 128 Hz add 50.
		if (clkhz == 100)
			p->p_pctcpu += (fixpt_t)p->p_cpticks;
		else
			p->p_pctcpu += 100 * (fixpt_t)p->p_cpticks / (fixpt_t)clkhz;
		p->p_cpticks = 0;
		p->p_estcpu = decay_cpu(loadfac, p->p_estcpu);
		splx(s);

		s = splhigh();
		for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
		    l = list_next(l, &lwp::l_sibling)) {
			if (l->l_slptime > 1)
				continue;
			resetpriority(l);
			// A priority better than PUSER was set for a sleep in the kernel and is left alone.
			if (l->l_priority < PUSER)
				continue;
			if (l->l_stat == LSRUN && (l->l_flag & L_INMEM) &&
			    l->l_priority / PPQ != l->l_usrpri / PPQ) {
				// Removal needs the old l_priority to find the queue and insertion the new one, so
				// the assignment sits between them.
				remrunqueue(l);
				l->l_priority = l->l_usrpri;
				setrunqueue(l);
			} else {
				l->l_priority = l->l_usrpri;
			}
		}
		splx(s);
	}
	proclist_unlock_read();

	uvm_meter();
	wakeup(&lbolt);
	callout_reset(&schedcpu_ch, hz, schedcpu, nullptr);
}

void
schedcpu_start(void)
{
	// schedcpu re-arms this callout each time it ends, so the callout must be initialised before
	// the first call starts the cycle.
	callout_init(&schedcpu_ch);
	schedcpu(nullptr);
}

// The estimate belongs to the process, but only l gets its new priority here; schedcpu reaches the
// other LWPs.
void
schedclock(struct lwp *l)
{
	struct proc *p = l->l_proc;
	if (p->p_estcpu + 1 < ESTCPULIM)
		p->p_estcpu++;
	else
		p->p_estcpu = ESTCPULIM;
	int s = splhigh();
	resetpriority(l);
	if (l->l_priority >= PUSER)
		l->l_priority = l->l_usrpri;
	splx(s);
}

void
roundrobin(struct cpu_info *ci)
{
	ci->spc_rrticks = rrticks;
	if (curlwp != nullptr) {
		// The first call in a time slice only marks it as seen, and the second asks for a yield.
		// mi_switch clears both flags.
		if (ci->spc_flags & SPCF_SEENRR)
			ci->spc_flags |= SPCF_SHOULDYIELD;
		else
			ci->spc_flags |= SPCF_SEENRR;
	}
	need_resched(ci);
}

int
clock_proc_charge(struct lwp *l, int usermode)
{
	struct proc *p = l->l_proc;
	if (usermode)
		p->p_uticks++;
	else
		p->p_sticks++;
	// schedcpu turns this count into p_pctcpu and resets it.
	p->p_cpticks++;
	return p->p_nice > NZERO;
}

bool
sched_should_yield(void)
{
	return (cpu_info_store.spc_flags & SPCF_SHOULDYIELD) != 0;
}

void
sched_runtime_step(const struct timeval *delta)
{
	/* A step of the clock is not run time of the LWP on the processor. */
	struct cpu_info *ci = &cpu_info_store;
	int s = splhigh();
	// Moving the start along with the clock keeps the difference right: with a start of 100, a
	// step of 50 and a reading of 152, the run still measures 2 seconds.
	timeradd(&ci->spc_runtime, delta, &ci->spc_runtime);
	splx(s);
}

void
sched_oncpu_time(const struct lwp *l, struct timeval *tv)
{
	struct timeval now;
	microtime(&now);
	timersub(&now, &cpu_info_store.spc_runtime, tv);
}

/* ---- Switching ---- */

int
mi_switch(struct lwp *l, struct lwp *newl)
{
	struct cpu_info *ci = &cpu_info_store;
	struct proc *p = l->l_proc;

	spinlock_switchcheck();

	struct timeval tv;
	microtime(&tv);
	// Adds this run to the total, then normalises the microseconds. A total of 3.1 s and a run
	// from 10.8 to 11.0 give u = -700000 and s = 4, which becomes 3.3 s.
	long u = p->p_rtime.tv_usec + (tv.tv_usec - ci->spc_runtime.tv_usec);
	int64_t s = (int64_t)p->p_rtime.tv_sec + (tv.tv_sec - ci->spc_runtime.tv_sec);
	while (u < 0) {
		u += 1000000;
		s--;
	}
	while (u >= 1000000) {
		u -= 1000000;
		s++;
	}
	p->p_rtime.tv_sec = (decltype(p->p_rtime.tv_sec))s;
	p->p_rtime.tv_usec = (decltype(p->p_rtime.tv_usec))u;

	struct rlimit *rlim = &p->p_limit->pl_rlimit[RLIMIT_CPU];
	if (s >= rlim->rlim_cur) {
		if (s >= rlim->rlim_max) {
			psignal1(p, SIGKILL, 0);
		} else {
			psignal1(p, SIGXCPU, 0);
			/*
			 * Fork gives the child a private record while soft is below hard, so
			 * this raise is the process's own; a record still shared is left alone.
			 * Soft never passes hard.
			 */
			if (p->p_limit->pl_refcnt <= 1 && rlim->rlim_cur < rlim->rlim_max) {
				// Raising the soft limit spaces out the SIGXCPU signals, which would otherwise
				// come at each switch. Soft 60 and hard 62 leave a gap of 2, so soft becomes 62
				// and reaching it brings SIGKILL.
				int64_t gap = rlim->rlim_max - rlim->rlim_cur;
				rlim->rlim_cur += gap < 5 ? gap : 5;
			}
		}
	}

	if (autonicetime != 0 && s > autonicetime && p->p_cred->pc_ucred->cr_uid != 0 &&
	    p->p_nice == NZERO) {
		p->p_nice = (u_char)(autoniceval + NZERO);
		resetpriority(l);
	}

	ci->spc_flags &= ~(SPCF_SEENRR | SPCF_SHOULDYIELD);
	uvmexp.ctxswitch++;

	int retval;
	if (newl != nullptr) {
		// A running LWP is on no run queue, so newl has to come off before it gets the processor.
		remrunqueue(newl);
		cpu_switchto(l, newl);
		retval = 0;
	} else {
		retval = cpu_switch(l, nullptr);
	}

	// Execution gets here when l is switched back in, so the new start time leaves out the time it
	// spent off the processor.
	microtime(&ci->spc_runtime);
	return retval;
}

namespace {

/* Puts the running LWP back on its queue at its user priority and switches. */
int
requeue_and_switch(struct lwp *l, int32_t *counter)
{
	int s = splhigh();
	// setrunqueue files by l_priority, so this comes first. p_nrlwps stays as it is because the
	// LWP remains runnable.
	l->l_priority = l->l_usrpri;
	l->l_stat = LSRUN;
	setrunqueue(l);
	(*counter)++;
	int r = mi_switch(l, nullptr);
	splx(s);
	return r;
}

} // namespace

void
preempt(int more)
{
	struct lwp *l = curlwp;
	int r = requeue_and_switch(l, &l->l_proc->p_stats->pst_ru.ru_nivcsw);
	if ((l->l_flag & L_SA) && r != 0 && more == 0)
		sa_preempt(l);
}

void
yield(void)
{
	struct lwp *l = curlwp;
	(void)requeue_and_switch(l, &l->l_proc->p_stats->pst_ru.ru_nvcsw);
}

void
suspendsched(void)
{
	proclist_lock_read();
	int s = splhigh();
	for (struct lwp *l = list_first(&alllwp); l != nullptr; l = list_next(l, &lwp::l_list)) {
		if (l->l_proc->p_flag & P_SYSTEM)
			continue;
		switch (l->l_stat) {
		case LSRUN:
			l->l_proc->p_nrlwps--;
			if (l->l_flag & L_INMEM)
				remrunqueue(l);
			[[fallthrough]];
		case LSSLEEP:
			// A sleeper keeps its place on the sleep queue; a later wakeup clears its channel
			// without running it. ltsleep has already taken it out of p_nrlwps, so only the LSRUN
			// case lowers the count.
			l->l_stat = LSSUSPENDED;
			break;
		default:
			break;
		}
	}
	splx(s);
	proclist_unlock_read();
}

KERNEL_END

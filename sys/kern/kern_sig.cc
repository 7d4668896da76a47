/*
 * Signals: properties, the per-process action tables, the queue of signal information and
 * the posting engine with its stop and continue machinery.
 *
 * Signal sets change at ipl_high, because interrupt handlers post; the information queue
 * changes at ipl_softclock.
 */
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/hooks.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Turns a posted signal into a pending bit, a wakeup, a stop or a continue. The entry points build
// or pass on a ksiginfo and end in kpsignal_post, which picks an action from the process's sets
// and sigprop, updates ps_siglist, chooses an LWP and acts according to the process state. The
// pending bit is the signal itself; the queued information is an extra that may be lost. proc_stop
// and proc_unstop move the LWPs between states and keep the parent's count of stopped children in
// step. Action tables are reference counted and may be shared between processes until exec.
KERNEL_BEGIN

const int sigprop[NSIG] = {
	0,
	SA_KILL,			/* 1 SIGHUP */
	SA_KILL,			/* 2 SIGINT */
	SA_KILL | SA_CORE,		/* 3 SIGQUIT */
	SA_KILL | SA_CORE | SA_NORESET,	/* 4 SIGILL */
	SA_KILL | SA_CORE | SA_NORESET,	/* 5 SIGTRAP */
	SA_KILL | SA_CORE,		/* 6 SIGABRT */
	SA_KILL | SA_CORE,		/* 7 SIGEMT */
	SA_KILL | SA_CORE,		/* 8 SIGFPE */
	SA_KILL | SA_CANTMASK,		/* 9 SIGKILL */
	SA_KILL | SA_CORE,		/* 10 SIGBUS */
	SA_KILL | SA_CORE,		/* 11 SIGSEGV */
	SA_KILL | SA_CORE,		/* 12 SIGSYS */
	SA_KILL,			/* 13 SIGPIPE */
	SA_KILL,			/* 14 SIGALRM */
	SA_KILL,			/* 15 SIGTERM */
	SA_IGNORE,			/* 16 SIGURG */
	SA_STOP | SA_CANTMASK,		/* 17 SIGSTOP */
	SA_STOP | SA_TTYSTOP,		/* 18 SIGTSTP */
	SA_IGNORE | SA_CONT,		/* 19 SIGCONT */
	SA_IGNORE,			/* 20 SIGCHLD */
	SA_STOP | SA_TTYSTOP,		/* 21 SIGTTIN */
	SA_STOP | SA_TTYSTOP,		/* 22 SIGTTOU */
	SA_IGNORE,			/* 23 SIGIO */
	SA_KILL,			/* 24 SIGXCPU */
	SA_KILL,			/* 25 SIGXFSZ */
	SA_KILL,			/* 26 SIGVTALRM */
	SA_KILL,			/* 27 SIGPROF */
	SA_IGNORE,			/* 28 SIGWINCH */
	SA_IGNORE,			/* 29 SIGINFO */
	SA_KILL,			/* 30 SIGUSR1 */
	SA_KILL,			/* 31 SIGUSR2 */
	SA_IGNORE | SA_NORESET,		/* 32 SIGPWR */
	SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL,	/* 33-40 */
	SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL,	/* 41-48 */
	SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL,	/* 49-56 */
	SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL,		/* 57-63 */
};

// Derived from sigprop by siginit. kpsignal_post uses the stop and continue masks to cancel
// pending signals of the opposite kind.
sigset_t stopsigmask, sigcantmask, contsigmask;
struct sigacts sigacts0;
struct pool sigacts_pool;
POOL_INIT(ksiginfo_pool, sizeof(struct ksiginfo), 0, 0, 0, "ksiginfo", nullptr);
POOL_INIT(siginfo_pool, SIGINFO_SIZE, 0, 0, 0, "siginfo", nullptr);

/* ---- Action tables ---- */

void
signal_init(void)
{
	/* An item fits in a page, so the ordinary allocator serves. */
	pool_init(&sigacts_pool, sizeof(struct sigacts), 0, 0, 0, "sigapl", nullptr);
	(void)exithook_establish(ksiginfo_drain, nullptr);
	(void)exechook_establish(ksiginfo_drain, nullptr);
}

void
siginit(struct proc *p)
{
	struct sigacts *ps = p->p_sigacts;
	sigemptyset(&stopsigmask);
	sigemptyset(&sigcantmask);
	sigemptyset(&contsigmask);
	sigemptyset(&p->ps_sigignore);
	for (int n = 1; n < NSIG; n++) {
		int prop = sigprop[n];
		if (prop & SA_STOP)
			sigaddset(&stopsigmask, n);
		if (prop & SA_CANTMASK)
			sigaddset(&sigcantmask, n);
		if (prop & SA_CONT)
			sigaddset(&contsigmask, n);
		// SIGCONT carries SA_IGNORE but stays out of the set: choose_action drops an ignored
		// signal before proc_unstop could be reached, so a stopped process would not resume.
		if ((prop & SA_IGNORE) && n != SIGCONT)
			sigaddset(&p->ps_sigignore, n);
		sigemptyset(&sigact(ps, n)->sa_mask);
		sigact(ps, n)->sa_flags = SA_RESTART;
	}
	sigemptyset(&p->ps_sigcatch);
	p->ps_sigwaited = nullptr;
	p->p_flag &= ~P_NOCLDSTOP;
	p->ps_sigstk = {0, 0, SS_DISABLE};
	ps->sa_refcnt = 1;
}

void
sigactsinit(struct proc *np, struct proc *pp, int share)
{
	if (share) {
		// Sharing needs a parent; pp may be null only when share is 0.
		np->p_sigacts = pp->p_sigacts;
		pp->p_sigacts->sa_refcnt++;
		return;
	}
	auto *ps = static_cast<struct sigacts *>(pool_get(&sigacts_pool, PR_MAYSLEEP));
	if (pp != nullptr)
		memcpy(ps->sa_sigdesc, pp->p_sigacts->sa_sigdesc, sizeof(ps->sa_sigdesc));
	else
		memset(ps->sa_sigdesc, 0, sizeof(ps->sa_sigdesc));
	ps->sa_refcnt = 1;
	np->p_sigacts = ps;
}

// Gives the process a table of its own before exec resets it. The new one is zeroed, not copied,
// so it suits a caller that rebuilds the actions; which signals are ignored is kept in
// ps_sigignore, outside the table.
void
sigactsunshare(struct proc *p)
{
	struct sigacts *old = p->p_sigacts;
	if (old->sa_refcnt == 1)
		return;
	auto *ps = static_cast<struct sigacts *>(pool_get(&sigacts_pool, PR_MAYSLEEP));
	memset(ps->sa_sigdesc, 0, sizeof(ps->sa_sigdesc));
	ps->sa_refcnt = 1;
	p->p_sigacts = ps;
	// The allocation may sleep while other users drop the table, so this reference can have become
	// the last; sigactsfree handles both cases.
	sigactsfree(old);
}

void
sigactsfree(struct sigacts *ps)
{
	if (--ps->sa_refcnt > 0)
		return;
	pool_put(&sigacts_pool, ps);
}

void
execsigs(struct proc *p)
{
	sigactsunshare(p);
	struct sigacts *ps = p->p_sigacts;
	for (int n = 1; n < NSIG; n++) {
		// Handlers belong to the program being replaced, so caught signals return to the default.
		// The ignored and blocked sets otherwise carry over.
		if (sigismember(&p->ps_sigcatch, n)) {
			int prop = sigprop[n];
			if ((prop & SA_IGNORE) && !(prop & SA_CONT))
				sigaddset(&p->ps_sigignore, n);
			// A signal ignored by default must not stay pending once its handler is gone: a
			// caught, pending SIGCHLD goes back to ps_sigignore and loses its bit. SIGCONT loses
			// the bit too but is not put in the ignored set.
			if (prop & SA_IGNORE)
				sigdelset(&p->ps_siglist, n);
			sigact(ps, n)->sa_handler = SIG_DFL;
		}
		sigemptyset(&sigact(ps, n)->sa_mask);
		sigact(ps, n)->sa_flags = SA_RESTART;
	}
	sigemptyset(&p->ps_sigcatch);
	p->ps_sigwaited = nullptr;
	p->p_flag &= ~P_NOCLDSTOP;
	p->ps_sigstk = {0, 0, SS_DISABLE};
}

bool
sigismasked(struct proc *p, int n)
{
	return sigismember(&p->ps_sigignore, n) || sigismember(&p->ps_sigmask, n);
}

bool
sigacts_restarts(struct proc *p, int n)
{
	return (sigact(p->p_sigacts, n)->sa_flags & SA_RESTART) != 0;
}

/* ---- The information queue ---- */

void
ksiginfo_save(struct proc *p, const struct ksiginfo *info)
{
	int n = info->ksi_info.ksi_signo;
	// Information is worth keeping only for an SA_SIGINFO action, and a KSI_EMPTY post has none to
	// keep.
	if (!(sigact(p->p_sigacts, n)->sa_flags & SA_SIGINFO) || (info->ksi_flags & KSI_EMPTY))
		return;
	SplGuard s(splsoftclock());
	for (struct ksiginfo *k = tailq_first(&p->ps_siginfo); k != nullptr;
	    k = tailq_next(k, &ksiginfo::ksi_list)) {
		// One entry per signal, matching the single pending bit. Two SIGCHLD posts, for children
		// 10 and 11, leave one entry that describes 11.
		if (k->ksi_info.ksi_signo == n) {
			k->ksi_info = info->ksi_info;
			return;
		}
	}
	// Posts can come from interrupt handlers, so this must not sleep. On failure the signal is
	// still posted and just its information is lost.
	auto *k = static_cast<struct ksiginfo *>(pool_get(&ksiginfo_pool, PR_NOSLEEP));
	if (k == nullptr) {
		printf("Out of memory allocating siginfo for pid %d\n", p->p_pid);
		return;
	}
	k->ksi_flags = info->ksi_flags;
	k->ksi_info = info->ksi_info;
	tailq_insert_tail(&p->ps_siginfo, k, &ksiginfo::ksi_list);
}

// Unlinks the entry for signal n and hands it to the caller, who then owns it and must return it
// to ksiginfo_pool. Null means nothing was queued.
struct ksiginfo *
ksiginfo_take(struct proc *p, int n)
{
	SplGuard s(splsoftclock());
	for (struct ksiginfo *k = tailq_first(&p->ps_siginfo); k != nullptr;
	    k = tailq_next(k, &ksiginfo::ksi_list)) {
		if (k->ksi_info.ksi_signo == n) {
			tailq_remove(&p->ps_siginfo, k, &ksiginfo::ksi_list);
			return k;
		}
	}
	return nullptr;
}

// Empties the queue at exit and at exec; signal_init registers it for both hooks, hence the unused
// second argument.
void
ksiginfo_drain(struct proc *p, void *)
{
	SplGuard s(splsoftclock());
	struct ksiginfo *k;
	while ((k = tailq_first(&p->ps_siginfo)) != nullptr) {
		tailq_remove(&p->ps_siginfo, k, &ksiginfo::ksi_list);
		pool_put(&ksiginfo_pool, k);
	}
}

void *
siginfo_alloc(int flags)
{
	return pool_get(&siginfo_pool, flags);
}

void
siginfo_free(void *si)
{
	pool_put(&siginfo_pool, si);
}

/* ---- Posting entry points ---- */

void
psignal1(struct proc *p, int n, int lock)
{
	struct ksiginfo ksi = {};
	// Makes ksiginfo_save skip this post, since there is nothing beyond the number.
	ksi.ksi_flags = KSI_EMPTY;
	ksi.ksi_info.ksi_signo = n;
	kpsignal_post(p, &ksi, lock);
}

void
kpsignal1(struct proc *p, struct ksiginfo *info, void *data, int lock)
{
	// The same data may sit at a different descriptor in each process, so the lookup is made per
	// target and written into the caller's info, which kpgsignal reuses across the group.
	if (!(p->p_flag & P_WEXIT) && data != nullptr)
		info->ksi_info.ksi_reason.io.fd = fd_lookup_data(p, data);
	kpsignal_post(p, info, lock);
}

void
gsignal(pid_t pgid, int n)
{
	struct ksiginfo ksi = {};
	ksi.ksi_flags = KSI_EMPTY;
	ksi.ksi_info.ksi_signo = n;
	kgsignal(pgid, &ksi, nullptr);
}

void
kgsignal(pid_t pgid, struct ksiginfo *info, void *data)
{
	if (pgid == 0)
		return;
	struct pgrp *pg = pg_find(pgid, 0);
	if (pg != nullptr)
		kpgsignal(pg, info, data, 0);
}

void
pgsignal(struct pgrp *pg, int n, int checkctty)
{
	struct ksiginfo ksi = {};
	ksi.ksi_flags = KSI_EMPTY;
	ksi.ksi_info.ksi_signo = n;
	kpgsignal(pg, &ksi, nullptr, checkctty);
}

void
kpgsignal(struct pgrp *pg, struct ksiginfo *info, void *data, int checkctty)
{
	if (pg == nullptr)
		return;
	// A nonzero checkctty limits the post to members with a controlling terminal.
	for (struct proc *p = list_first(&pg->pg_members); p != nullptr;
	    p = list_next(p, &proc::p_pglist))
		if (!checkctty || (p->p_flag & P_CONTROLT))
			kpsignal1(p, info, data, 1);
}

void
child_stop_notify(struct proc *p, int lock)
{
	struct ksiginfo ksi = {};
	struct ksiginfo_info *si = &ksi.ksi_info;
	si->ksi_signo = SIGCHLD;
	// p_xstat must be set before the call: it selects the code here and is also reported as the
	// status.
	si->ksi_code = p->p_xstat == SIGCONT ? CLD_CONTINUED : CLD_STOPPED;
	si->ksi_reason.child.pid = p->p_pid;
	si->ksi_reason.child.uid = (int32_t)p->p_cred->p_ruid;
	si->ksi_reason.child.status = p->p_xstat;
	// Without statistics the times stay 0. Fractions are dropped, so 1.9 seconds is reported as 1.
	if (p->p_stats != nullptr) {
		si->ksi_reason.child.utime = (int32_t)p->p_stats->pst_ru.ru_utime.tv_sec;
		si->ksi_reason.child.stime = (int32_t)p->p_stats->pst_ru.ru_stime.tv_sec;
	}
	kpsignal_post(p->p_pptr, &ksi, lock);
}

/* ---- The engine ---- */

namespace {

enum class Action { dfl, ign, hold, catch_ };

/* Step 3: the action, or false when the signal is discarded. */
bool
choose_action(struct proc *p, const struct ksiginfo *info, int n, int prop, Action *action)
{
	struct sigacts *ps = p->p_sigacts;
	if (p->p_flag & P_TRACED) {
		*action = Action::dfl;
		// The default action keeps finish from saving the information, so that of a caught signal
		// is queued here. Returning before the tests below lets the tracer see ignored and blocked
		// signals too.
		if (sigismember(&p->ps_sigcatch, n))
			ksiginfo_save(p, info);
		return true;
	}
	if ((info->ksi_flags & KSI_TRAP) && sigismember(&p->ps_sigmask, n) &&
	    !sigismember(&p->ps_sigcatch, n)) {
		/* A trap must not loop on a blocked signal: it takes the default. */
		sigdelset(&p->ps_sigignore, n);
		sigdelset(&p->ps_sigcatch, n);
		sigdelset(&p->ps_sigmask, n);
		sigact(ps, n)->sa_handler = SIG_DFL;
	}
	// Tested before the mask, so a signal both ignored and blocked is dropped, not held.
	if (sigismember(&p->ps_sigignore, n))
		return false;
	if (sigismember(&p->ps_sigmask, n)) {
		*action = Action::hold;
	} else if (sigismember(&p->ps_sigcatch, n)) {
		*action = Action::catch_;
	} else {
		*action = Action::dfl;
		// A process niced below normal is brought back to NZERO so that it gets the CPU to die
		// promptly.
		if ((prop & SA_KILL) && p->p_nice > NZERO)
			p->p_nice = NZERO;
		// An orphaned process group has no job-control shell to continue it, so terminal stops are
		// discarded. SIGSTOP lacks SA_TTYSTOP and still stops it.
		if ((prop & SA_TTYSTOP) && p->p_pgrp->pg_jobc == 0)
			return false;
	}
	return true;
}

/* Step 5: hands the signal to a sigtimedwait caller that waits for it. */
bool
handed_to_waiter(struct proc *p, const struct ksiginfo *info, int n, int prop, int lock)
{
	if ((prop & SA_CANTMASK) || p->ps_sigwaited == nullptr || p->p_stat == SSTOP ||
	    !sigismember(p->ps_sigwait, n))
		return false;
	p->ps_sigwaited->ksi_info = info->ksi_info;
	// Cleared so that a second signal does not overwrite the information before the waiter runs.
	// The signal handed over is not made pending.
	p->ps_sigwaited = nullptr;
	if (lock)
		wakeup_one(&p->ps_sigwait);
	else
		sched_wakeup(&p->ps_sigwait);
	return true;
}

/* Step 9 for a scheduler-activation process; sets *out when only the AST is needed. */
struct lwp *
pick_sa_lwp(struct proc *p, bool *out)
{
	// The first scan looks for a yielding or idle LWP, the second for a running one, which needs
	// just the AST, or an interruptible sleeper. LWPs without a VP are passed over. Null with *out
	// still false means that no LWP can take the signal now.
	struct lwp *l;
	if (p->p_stat == SACTIVE) {
		for (l = list_first(&p->p_lwps); l != nullptr; l = list_next(l, &lwp::l_sibling)) {
			if (l->l_savp == nullptr)
				continue;
			if (l->l_flag & L_SA_YIELD) {
				*out = true;
				return nullptr;
			}
			if (l->l_flag & L_SA_IDLE)
				return l;
		}
		for (l = list_first(&p->p_lwps); l != nullptr; l = list_next(l, &lwp::l_sibling)) {
			if (l->l_savp == nullptr)
				continue;
			if (l->l_stat == LSRUN || l->l_stat == LSONPROC) {
				p->p_md.md_astpending = 1;
				*out = true;
				return nullptr;
			}
			if (l->l_stat == LSSLEEP && (l->l_flag & L_SINTR))
				return l;
		}
		return nullptr;
	}
	if (p->p_stat == SSTOP)
		for (l = list_first(&p->p_lwps); l != nullptr; l = list_next(l, &lwp::l_sibling))
			if (l->l_savp != nullptr && l->l_stat == LSSLEEP && (l->l_flag & L_SINTR))
				return l;
	return nullptr;
}

} // namespace

namespace {

/* Where step 10 sends the post: the labels of step 11. */
enum class Next { runfast, run, out, done };

/* The LWP step 9 chose, and what the scan saw. */
struct Choice {
	struct lwp *l = nullptr;
	struct lwp *suspended = nullptr;	/* a suspended LWP, remembered */
	// Stays false for a P_SA process, where choose_lwp returns before its scan.
	bool allsusp = false;			/* every LWP suspended, zombie or dead */
};

/* Step 9: the LWP to act on; false when the AST alone will do (go to out). */
bool
choose_lwp(struct proc *p, Choice *c)
{
	if (p->p_flag & P_SA) {
		bool out = false;
		c->l = pick_sa_lwp(p, &out);
		return !out;
	}
	// A running or runnable LWP will notice the signal through the AST on its way back to user
	// mode, so no sleeper need be disturbed. A stopped process goes on to the scan because SIGCONT
	// or SIGKILL must still resume it.
	if (p->p_nrlwps > 0 && p->p_stat != SSTOP) {
		p->p_md.md_astpending = 1;
		return false;
	}
	// Assumed true until an LWP disproves it. One uninterruptible sleeper clears it while leaving
	// l null, and the signal then simply stays pending.
	c->allsusp = true;
	for (struct lwp *t = list_first(&p->p_lwps); t != nullptr; t = list_next(t, &lwp::l_sibling)) {
		if (t->l_stat == LSSLEEP && (t->l_flag & L_SINTR)) {
			c->l = t;
			c->allsusp = false;
			return true;
		}
		if (t->l_stat == LSSUSPENDED)
			c->suspended = t;
		else if (t->l_stat != LSZOMB && t->l_stat != LSDEAD)
			c->allsusp = false;
	}
	return true;
}

/* Step 10 for an active process. */
Next
post_active(struct proc *p, int n, int prop, Action action, Choice *c)
{
	// Comes before the default stop and continue cases so that the tracer gets to see those
	// signals too.
	if (c->l != nullptr && (p->p_flag & P_TRACED))
		return Next::run;
	if ((prop & SA_CONT) && action == Action::dfl) {
		sigdelset(&p->ps_siglist, n);
		return Next::done;
	}
	if ((prop & SA_STOP) && action == Action::dfl) {
		/* A vfork child holding its parent keeps the stop for later. */
		if (p->p_flag & P_PPWAIT)
			return Next::out;
		// The stop is carried out here on the process's behalf, so the signal is used up. p_xstat
		// is set first because child_stop_notify reads it.
		sigdelset(&p->ps_siglist, n);
		p->p_xstat = (uint16_t)n;
		if (!(p->p_pptr->p_flag & P_NOCLDSTOP))
			child_stop_notify(p, 0);
		// Wakes the parent even if P_NOCLDSTOP suppressed the SIGCHLD, so a waiting parent still
		// learns of the stop.
		proc_stop(p, 1);
		return Next::done;
	}
	if (c->l == nullptr) {
		// With every LWP suspended nobody would act on SIGKILL, so one is continued to carry it
		// out. Other signals wait in ps_siglist.
		if (c->allsusp && n == SIGKILL && c->suspended != nullptr)
			lwp_continue(c->suspended);
		return Next::done;
	}
	return Next::runfast;
}

/* Step 10 for a stopped process. */
Next
post_stopped(struct proc *p, int n, int prop, Action action, Choice *c)
{
	// The pending bit from step 6 is enough; the process stays stopped under its tracer's control.
	if (p->p_flag & P_TRACED)
		return Next::done;
	if (n == SIGKILL) {
		c->l = proc_unstop(p);
		return c->l != nullptr ? Next::runfast : Next::done;
	}
	if (prop & SA_CONT) {
		// Continuing is itself the default action, so no bit remains. A caught SIGCONT keeps its
		// bit and needs an LWP to run the handler, while a held one stays pending after the
		// process resumes.
		if (action == Action::dfl)
			sigdelset(&p->ps_siglist, n);
		c->l = proc_unstop(p);
		return c->l != nullptr && action == Action::catch_ ? Next::runfast : Next::out;
	}
	if (prop & SA_STOP) {
		// Already stopped: a bit left behind would stop the process again as soon as it was
		// continued.
		sigdelset(&p->ps_siglist, n);
		return Next::done;
	}
	/* It stops again on its way out, since the process is still stopped. */
	return c->l != nullptr ? Next::run : Next::out;
}

/* Step 11. */
void
finish(struct proc *p, const struct ksiginfo *info, Action action, struct lwp *l, Next next)
{
	switch (next) {
	case Next::runfast:
		if (action == Action::catch_) {
			ksiginfo_save(p, info);
			// The information is saved now, so the changed action keeps the fallthrough into run
			// from saving it twice.
			action = Action::hold;
		}
		// A larger number is a worse priority; the LWP is raised to at least PUSER so that it
		// responds soon.
		if (l->l_priority > PUSER)
			l->l_priority = PUSER;
		[[fallthrough]];
	case Next::run:
		if (action == Action::catch_)
			ksiginfo_save(p, info);
		setrunnable(l);
		break;
	case Next::out:
		if (action == Action::catch_)
			ksiginfo_save(p, info);
		break;
	case Next::done:
		break;
	}
}

} // namespace

// Posts one signal to one process. Pass lock as 0 when already at splhigh, as post_active does
// when it notifies the parent from inside steps 9 to 11; the flag also selects the wakeup call
// used for a sigtimedwait caller.
void
kpsignal_post(struct proc *p, const struct ksiginfo *info, int lock)
{
	/* Step 1 */
	int n = info->ksi_info.ksi_signo;
	if (n <= 0 || n >= NSIG)
		panic("psignal signal number %d", n);
	int prop = sigprop[n];

	/* Step 2 */
	if (slist_first(&p->p_klist) != nullptr)
		knote(slist_first(&p->p_klist), (long)(0x08000000 | n));

	/* Step 3 */
	Action action;
	// Comes after the knotes are told, so they hear even of signals that are then discarded.
	if (!choose_action(p, info, n, prop, &action))
		return;

	/* Step 4 */
	if (prop & SA_CONT)
		sigminusset(&p->ps_siglist, &stopsigmask);
	if (prop & SA_STOP)
		sigminusset(&p->ps_siglist, &contsigmask);

	/* Step 5 */
	if (handed_to_waiter(p, info, n, prop, lock))
		return;

	/* Step 6 */
	sigaddset(&p->ps_siglist, n);
	p->ps_sigcheck = 1;

	/* Step 7 */
	if (action == Action::hold && (!(prop & SA_CONT) || p->p_stat != SSTOP)) {
		// A held signal just waits in ps_siglist. SIGCONT to a stopped process is let through,
		// because it must resume the process even while blocked.
		ksiginfo_save(p, info);
		return;
	}

	/* Step 8 */
	int s = 0;
	if (lock)
		s = splhigh();

	/* Steps 9-11 */
	Choice c;
	// Stands when choose_lwp returns false: the AST does the rest and finish just saves the
	// information of a caught signal.
	Next next = Next::out;
	if (choose_lwp(p, &c)) {
		switch (p->p_stat) {
		case SACTIVE:
			next = post_active(p, n, prop, action, &c);
			break;
		case SSTOP:
			next = post_stopped(p, n, prop, action, &c);
			break;
		case SIDL:
			next = Next::done;
			break;
		default:
			panic("psignal: Invalid process state %d.", p->p_stat);
		}
	}
	finish(p, info, action, c.l, next);
	if (lock)
		splx(s);
}

/* ---- Stop and continue ---- */

void
proc_stop(struct proc *p, int wakeparent)
{
	// A new stop has not been waited for yet. proc_unstop takes the count back only while P_WAITED
	// is still clear, so the flag and the count must change together.
	p->p_flag &= ~P_WAITED;
	p->p_stat = SSTOP;
	p->p_pptr->p_nstopchild++;
	bool sa = (p->p_flag & P_SA) != 0;
	for (struct lwp *l = list_first(&p->p_lwps); l != nullptr; l = list_next(l, &lwp::l_sibling)) {
		if (sa && l->l_savp == nullptr)
			continue;
		switch (l->l_stat) {
		case LSONPROC:
			l->l_stat = LSSTOP;
			p->p_nrlwps--;
			break;
		case LSRUN:
			// Must leave the run queue before its state changes, or the scheduler could still pick
			// a stopped LWP.
			remrunqueue(l);
			l->l_stat = LSSTOP;
			p->p_nrlwps--;
			break;
		case LSSLEEP:
			// Other sleepers stay asleep, and p_stat alone marks them as stopped. An idle
			// activation LWP becomes LSSTOP, and proc_unstop puts it back to sleep if it still has
			// a wait channel.
			if (sa && (l->l_flag & L_SA_IDLE)) {
				l->l_flag &= ~L_SA_IDLE;
				l->l_stat = LSSTOP;
			}
			break;
		case LSSUSPENDED:
		case LSZOMB:
		case LSDEAD:
			break;
		default:
			if (sa)
				break;
			panic("proc_stop: process %d lwp %d in unstoppable state %d.\n",
			    p->p_pid, l->l_lid, l->l_stat);
		}
	}
	if (wakeparent)
		sched_wakeup(p->p_pptr);
}

// Resumes a stopped process and returns an interruptible sleeper for the caller to wake for the
// signal, or null when there is none to wake or a runnable LWP can take the signal itself.
struct lwp *
proc_unstop(struct proc *p)
{
	if (!(p->p_flag & P_WAITED))
		p->p_pptr->p_nstopchild--;
	p->p_stat = SACTIVE;
	struct lwp *result = nullptr;
	bool maychoose = true;
	for (struct lwp *l = list_first(&p->p_lwps); l != nullptr; l = list_next(l, &lwp::l_sibling)) {
		if (l->l_stat == LSRUN) {
			result = nullptr;
			maychoose = false;
		} else if (l->l_stat == LSSTOP) {
			if (l->l_wchan != nullptr) {
				l->l_stat = LSSLEEP;
				if (maychoose && (l->l_flag & L_SINTR)) {
					result = l;
					maychoose = false;
				}
			} else {
				setrunnable(l);
				// A runnable LWP overrides an earlier candidate: if the first LWP returns to an
				// interruptible sleep and the second is made runnable here, the result goes from
				// the first back to null.
				result = nullptr;
				maychoose = false;
			}
		}
	}
	if (p->p_flag & P_SA) {
		// For activations the choice is made afresh among sleepers that have a VP. A yielding one
		// is made runnable on the spot, which leaves nothing for the caller to wake.
		result = nullptr;
		for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
		    l = list_next(l, &lwp::l_sibling)) {
			if (l->l_savp == nullptr || l->l_stat != LSSLEEP)
				continue;
			if (l->l_flag & L_SA_YIELD) {
				setrunnable(l);
				return nullptr;
			}
			if (l->l_flag & L_SINTR)
				return l;
		}
	}
	return result;
}

KERNEL_END

/*
 * The signal system calls and their bodies (the functions ending in 1, which the old
 * calls reuse), user contexts, sigtimedwait and the event-queue signal filter. Signal
 * sets change at ipl_high; each body restores the caller's level when it is done.
 */
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "machine/intr.h"
#include "uvm/uvm_vmspace.h"

// Sends signals, sets actions and masks, waits for signals, and saves and restores user contexts.
// Most calls only copy arguments in and results out around a body that works on the process. There
// ps_siglist holds what is pending, ps_sigmask what is blocked, and ps_sigignore and ps_sigcatch
// follow from the installed actions. Code that may unblock a signal also sets ps_sigcheck and
// md_astpending, so that pending signals are looked at on the way back to user mode. sigtimedwait
// hangs a set and a record on the process for a poster to use, and unhooks both before freeing
// them.
KERNEL_BEGIN

/* ---- kill ---- */

bool
cansignal(struct proc *p, struct proc *q, int n)
{
	const struct pcred *pc = p->p_cred, *qc = q->p_cred;
	uint32_t euid = pc->pc_ucred->cr_uid, qeuid = qc->pc_ucred->cr_uid;
	if (euid == 0)
		return true;
	// Any match between a real or effective id of the sender and one of the target is enough.
	if (pc->p_ruid == qc->p_ruid || pc->p_ruid == qeuid || euid == qc->p_ruid ||
	    euid == qeuid)
		return true;
	// Job control needs this: a shell must be able to continue a job of its session that runs
	// under other ids.
	return n == SIGCONT && proc_session(p) == proc_session(q);
}

// Processes the caller may not signal are passed over without an error; ESRCH means that none was
// left. Signal 0 posts nothing but still counts, so it probes for existence and permission.
int
killpg1(struct proc *cp, struct ksiginfo *info, pid_t pgid, int all)
{
	int n = info->ksi_info.ksi_signo;
	int found = 0;
	if (all) {
		for (struct proc *p = list_first(&allproc); p != nullptr;
		    p = list_next(p, &proc::p_list)) {
			// A marker is a list entry and no real process, so it must be skipped before cansignal
			// reads its credentials.
			if ((p->p_flag & (P_MARKER | P_SYSTEM)) || p->p_pid <= 1 || p == cp)
				continue;
			if (!cansignal(cp, p, n))
				continue;
			found++;
			if (n != 0)
				kpsignal_post(p, info, 1);
		}
	} else {
		struct pgrp *pg = pgid == 0 ? cp->p_pgrp : pg_find(pgid, PFIND_UNLOCK);
		if (pg == nullptr)
			return ESRCH;
		for (struct proc *p = list_first(&pg->pg_members); p != nullptr;
		    p = list_next(p, &proc::p_pglist)) {
			// Unlike the walk above, this one does not leave out the caller: a signal to its own
			// group reaches it too.
			if (p->p_pid <= 1 || (p->p_flag & P_SYSTEM) || !cansignal(cp, p, n))
				continue;
			found++;
			if (n != 0 && p->p_stat != SZOMB)
				kpsignal_post(p, info, 1);
		}
	}
	return found != 0 ? 0 : ESRCH;
}

int
sys_kill(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_kill_args *>(v);
	struct proc *p = l->l_proc;
	int n = uap->signum;
	// The cast turns negative numbers into large ones, so one comparison covers both ends. 0
	// passes, as the probe.
	if ((u_int)n >= NSIG)
		return EINVAL;
	struct ksiginfo ksi = {};
	ksi.ksi_info.ksi_signo = n;
	ksi.ksi_info.ksi_code = SI_USER;
	ksi.ksi_info.ksi_reason.sender.pid = p->p_pid;
	ksi.ksi_info.ksi_reason.sender.uid = (int32_t)p->p_cred->pc_ucred->cr_uid;
	// pid 0 names the caller's own group, -1 all processes it may signal, and -5 group 5.
	if (uap->pid <= 0)
		return killpg1(p, &ksi, -uap->pid, uap->pid == -1);
	struct proc *q = p_find(uap->pid, PFIND_UNLOCK);
	if (q == nullptr)
		return ESRCH;
	if (!cansignal(p, q, n))
		return EPERM;
	if (n != 0)
		kpsignal_post(q, &ksi, 1);
	return 0;
}

/* ---- Actions and masks ---- */

namespace {

/* sigaction1 step 3, at ipl_high. */
void
install_action(struct proc *p, int n, const struct sigaction *nsa, uint32_t tramp, int vers)
{
	struct sigacts *ps = p->p_sigacts;
	int prop = sigprop[n];
	struct sigaction *sa = sigact(ps, n);
	sa->sa_handler = nsa->sa_handler;
	sa->sa_mask = nsa->sa_mask;
	// Signals that cannot be blocked must not get blocked through a handler's mask either.
	sigminusset(&sa->sa_mask, &sigcantmask);
	sa->sa_flags = nsa->sa_flags;
	if (prop & SA_NORESET)
		sa->sa_flags &= ~SA_RESETHAND;
	ps->sa_sigdesc[n].sd_tramp = tramp;
	ps->sa_sigdesc[n].sd_vers = vers;
	if (n == SIGCHLD) {
		if (nsa->sa_flags & SA_NOCLDSTOP)
			p->p_flag |= P_NOCLDSTOP;
		else
			p->p_flag &= ~P_NOCLDSTOP;
		// For process 1 the request is dropped without an error and the flag cleared.
		if ((nsa->sa_flags & SA_NOCLDWAIT) && p->p_pid != 1)
			p->p_flag |= P_NOCLDWAIT;
		else
			p->p_flag &= ~P_NOCLDWAIT;
	}
	// The stored mask decides whether the signal is blocked while its own handler runs. SA_NODEFER
	// wins even if the caller listed the signal in its mask.
	if (nsa->sa_flags & SA_NODEFER)
		sigdelset(&sa->sa_mask, n);
	else
		sigaddset(&sa->sa_mask, n);
	// Ignoring a signal also discards a pending one. SIGCONT stays out of ps_sigignore even then,
	// since it has to resume a stopped process whatever its action is.
	if (sa->sa_handler == SIG_IGN || (sa->sa_handler == SIG_DFL && (prop & SA_IGNORE))) {
		sigdelset(&p->ps_siglist, n);
		if (n != SIGCONT)
			sigaddset(&p->ps_sigignore, n);
		sigdelset(&p->ps_sigcatch, n);
	} else {
		// A default action other than ignoring leaves the signal in neither set; a handler puts it
		// in ps_sigcatch. It is never in both.
		sigdelset(&p->ps_sigignore, n);
		if (sa->sa_handler == SIG_DFL)
			sigdelset(&p->ps_sigcatch, n);
		else
			sigaddset(&p->ps_sigcatch, n);
	}
}

} // namespace

// A null nsa makes this a query. osa is filled before the change and so holds the previous action;
// it is filled even if step 3 then refuses, which is why sigaction_call copies it out only on
// success.
int
sigaction1(struct proc *p, int n, const struct sigaction *nsa, struct sigaction *osa,
    uint32_t tramp, int vers)
{
	/* Step 1 */
	if (n <= 0 || n >= NSIG)
		return EINVAL;
	// A trampoline and its version come together or not at all. Without them a handler depends on
	// the signal code of the emulation, which must then exist.
	if ((vers != 0) != (tramp != 0))
		return EINVAL;
	if (nsa != nullptr && ((vers == 0 && p->p_emul->e_sigcode == nullptr) || vers > 2))
		return EINVAL;

	/* Step 2 */
	if (osa != nullptr)
		*osa = *sigact(p->p_sigacts, n);

	/* Step 3 */
	if (nsa != nullptr) {
		// Unknown flags are refused, and so is any new action for a signal that cannot be masked;
		// its present action can still be read.
		if ((nsa->sa_flags & ~SA_ALLBITS) || (sigprop[n] & SA_CANTMASK))
			return EINVAL;
		SplGuard s(splhigh());
		install_action(p, n, nsa, tramp, vers);
	}
	return 0;
}

// With a null nss, how is not looked at. oss receives the old mask even when how is then refused.
int
sigprocmask1(struct proc *p, int how, const sigset_t *nss, sigset_t *oss)
{
	if (oss != nullptr)
		*oss = p->ps_sigmask;
	if (nss == nullptr)
		return 0;
	SplGuard s(splhigh());
	switch (how) {
	case SIG_BLOCK:
		sigplusset(&p->ps_sigmask, nss);
		break;
	case SIG_UNBLOCK:
		sigminusset(&p->ps_sigmask, nss);
		// A signal already pending may have become deliverable, so it must be looked for again.
		// Blocking more signals cannot have that effect.
		p->ps_sigcheck = 1;
		p->p_md.md_astpending = 1;
		break;
	case SIG_SETMASK:
		p->ps_sigmask = *nss;
		p->ps_sigcheck = 1;
		p->p_md.md_astpending = 1;
		break;
	default:
		return EINVAL;
	}
	// Done after the change, whichever it was, so that the unblockable signals do not stay in the
	// mask.
	sigminusset(&p->ps_sigmask, &sigcantmask);
	return 0;
}

void
sigpending1(struct proc *p, sigset_t *ss)
{
	*ss = p->ps_siglist;
	sigminusset(ss, &p->ps_sigmask);
}

int
sigsuspend1(struct proc *p, const sigset_t *ss)
{
	if (ss != nullptr) {
		// The old mask is set aside and not restored by this function, because the signal that
		// ends the sleep must still be delivered under the temporary one.
		p->ps_oldmask = p->ps_sigmask;
		p->ps_flags |= SAS_OLDMASK;
		SplGuard s(splhigh());
		p->ps_sigmask = *ss;
		sigminusset(&p->ps_sigmask, &sigcantmask);
		p->ps_sigcheck = 1;
		p->p_md.md_astpending = 1;
	}
	// Only a signal ends the wait: PCATCH makes tsleep return an error for it, 0 sets no time
	// limit, and a plain wake-up sleeps again. With a null ss the wait runs under the current
	// mask.
	while (tsleep(p->p_sigacts, PPAUSE | PCATCH, "pause", 0) == 0)
		;
	/* The saved mask comes back after the handler has run. */
	return EINTR;
}

int
sigaltstack1(struct proc *p, const stack_t *nss, stack_t *oss)
{
	if (oss != nullptr)
		*oss = p->ps_sigstk;
	if (nss == nullptr)
		return 0;
	if (nss->ss_flags & ~(SS_ONSTACK | SS_DISABLE))
		return EINVAL;
	// A stack that is in use cannot be disabled. The size matters only when one is being set: 8192
	// bytes pass, 8191 give ENOMEM.
	if (nss->ss_flags & SS_DISABLE) {
		if (p->ps_sigstk.ss_flags & SS_ONSTACK)
			return EINVAL;
	} else if (nss->ss_size < 8192) {
		return ENOMEM;
	}
	p->ps_sigstk = *nss;
	return 0;
}

/* ---- The calls ---- */

namespace {

/* The exchange of the action calls. */
int
sigaction_call(struct lwp *l, int n, uint32_t unsa, uint32_t uosa, uint32_t tramp, int vers)
{
	struct sigaction nsa, osa;
	if (unsa != 0) {
		int error = copyin(uaddr_ptr(unsa), &nsa, sizeof(nsa));
		if (error)
			return error;
	}
	int error = sigaction1(l->l_proc, n, unsa != 0 ? &nsa : nullptr,
	    uosa != 0 ? &osa : nullptr, tramp, vers);
	// osa has contents only after a successful call that asked for it. A failing copyout does not
	// undo the new action.
	if (error || uosa == 0)
		return error;
	return copyout(&osa, uaddr_ptr(uosa), sizeof(osa));
}

} // namespace

int
compat_16_sys___sigaction14(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___sigaction14_args *>(v);
	// No trampoline and version 0 select the emulation's signal code.
	return sigaction_call(l, uap->signum, uap->nsa, uap->osa, 0, 0);
}

int
sys___sigaction_sigtramp(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___sigaction_sigtramp_args *>(v);
	return sigaction_call(l, uap->signum, uap->nsa, uap->osa, uap->tramp, uap->vers);
}

int
sys___sigprocmask14(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___sigprocmask14_args *>(v);
	sigset_t nss, oss;
	if (uap->set != 0) {
		int error = copyin(uaddr_ptr(uap->set), &nss, sizeof(nss));
		if (error)
			return error;
	}
	int error = sigprocmask1(l->l_proc, uap->how, uap->set != 0 ? &nss : nullptr,
	    uap->oset != 0 ? &oss : nullptr);
	if (error || uap->oset == 0)
		return error;
	return copyout(&oss, uaddr_ptr(uap->oset), sizeof(oss));
}

int
sys___sigpending14(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___sigpending14_args *>(v);
	sigset_t ss;
	sigpending1(l->l_proc, &ss);
	return copyout(&ss, uaddr_ptr(uap->set), sizeof(ss));
}

int
sys___sigsuspend14(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___sigsuspend14_args *>(v);
	sigset_t ss;
	if (uap->set != 0) {
		int error = copyin(uaddr_ptr(uap->set), &ss, sizeof(ss));
		if (error)
			return error;
	}
	return sigsuspend1(l->l_proc, uap->set != 0 ? &ss : nullptr);
}

int
sys___sigaltstack14(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___sigaltstack14_args *>(v);
	stack_t nss, oss;
	if (uap->nss != 0) {
		int error = copyin(uaddr_ptr(uap->nss), &nss, sizeof(nss));
		if (error)
			return error;
	}
	int error = sigaltstack1(l->l_proc, uap->nss != 0 ? &nss : nullptr,
	    uap->oss != 0 ? &oss : nullptr);
	if (error || uap->oss == 0)
		return error;
	return copyout(&oss, uaddr_ptr(uap->oss), sizeof(oss));
}

/* ---- User contexts ---- */

void
getucontext(struct lwp *l, ucontext_t *ucp)
{
	struct proc *p = l->l_proc;
	ucp->uc_flags = 0;
	ucp->uc_link = (uint32_t)(uintptr_t)l->l_ctxlink;
	ucp->uc_sigmask = p->ps_sigmask;
	ucp->uc_flags |= _UC_SIGMASK;
	// On the alternate stack its own record is reported. Otherwise it is the main stack at its
	// present size, 3 pages giving 12288 bytes, with flags 0, so that setucontext will later clear
	// SS_ONSTACK.
	if (p->ps_sigstk.ss_flags & SS_ONSTACK) {
		ucp->uc_stack = p->ps_sigstk;
	} else {
		uint32_t pages = p->p_vmspace != nullptr ? (uint32_t)p->p_vmspace->vm_stack_pages : 0;
		ucp->uc_stack = {0x7ffff000u, pages * 4096u, 0};
	}
	ucp->uc_flags |= _UC_STACK;
	// The machine part is handed the flags gathered so far, and what it leaves there replaces
	// them.
	unsigned int flags = ucp->uc_flags;
	(void)cpu_getmcontext(l, &ucp->uc_mcontext, &flags);
	ucp->uc_flags = flags;
}

int
setucontext(struct lwp *l, const ucontext_t *ucp)
{
	struct proc *p = l->l_proc;
	// This comes first because it can fail: on an error the link, the mask and the stack state are
	// still untouched.
	int error = cpu_setmcontext(l, &ucp->uc_mcontext, ucp->uc_flags);
	if (error)
		return error;
	l->l_ctxlink = reinterpret_cast<void *>((uintptr_t)ucp->uc_link);
	if (ucp->uc_flags & _UC_SIGMASK)
		(void)sigprocmask1(p, SIG_SETMASK, &ucp->uc_sigmask, nullptr);
	// Only the SS_ONSTACK bit is taken over; base and size stay as sigaltstack1 set them, whatever
	// the context says.
	if (ucp->uc_flags & _UC_STACK) {
		if (ucp->uc_stack.ss_flags & SS_ONSTACK)
			p->ps_sigstk.ss_flags |= SS_ONSTACK;
		else
			p->ps_sigstk.ss_flags &= ~SS_ONSTACK;
	}
	return 0;
}

int
sys_getcontext(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_getcontext_args *>(v);
	// Cleared so that whatever getucontext leaves unset goes out as zeros and not as old kernel
	// stack contents.
	ucontext_t uc = {};
	getucontext(l, &uc);
	return copyout(&uc, uaddr_ptr(uap->ucp), sizeof(uc));
}

int
sys_setcontext(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_setcontext_args *>(v);
	// exit1 does not return, so a null pointer never gets to the copyin.
	if (uap->ucp == 0)
		exit1(l, 0);
	ucontext_t uc;
	int error = copyin(uaddr_ptr(uap->ucp), &uc, sizeof(uc));
	if (error)
		return error;
	error = setucontext(l, &uc);
	if (error)
		return error;
	// Tells the system call return to leave the registers alone; a plain 0 would be written over
	// those just loaded.
	return EJUSTRETURN;
}

/* ---- sigtimedwait ---- */

namespace {

/* Step 3: the sleep's ticks for a time-out, clamped to what a sleep takes; <= 0 none. */
int
timeout_ticks(const struct timespec *ts)
{
	int64_t ms = (int64_t)ts->tv_sec * 1000 + ts->tv_nsec / 1000000;
	// Long time-outs count whole seconds only. With hz 100, 1.5 s gives 150 ticks and 200.9 s
	// gives 20000.
	int64_t ticks = ms < 131072 ? ms * hz / 1000 : (ms / 1000) * hz;
	// With hz 100, 5 ms would round down to 0 ticks, which the caller takes as a request not to
	// wait at all.
	if (ticks == 0 && ts->tv_sec == 0 && ts->tv_nsec > 0)
		ticks = 1;
	if (ticks > INT32_MAX)
		ticks = INT32_MAX;
	return ticks <= 0 ? 0 : (int)ticks;
}

/* Step 7: writes back the rest of the time-out; EAGAIN when none is left. */
int
write_back_rest(uint32_t uts, const struct timespec *ts, const struct timeval *start)
{
	struct timeval now = read_mono_time();
	int64_t elapsed = ((int64_t)now.tv_sec - start->tv_sec) * 1000000 +
	    (now.tv_usec - start->tv_usec);
	// Counted in microseconds: of a 2 s time-out with 0.75 s gone, 1250000 are left, written back
	// as 1 s and 250000000 ns.
	int64_t left = (int64_t)ts->tv_sec * 1000000 + ts->tv_nsec / 1000 - elapsed;
	if (left < 0)
		return EAGAIN;
	struct timespec rest = {(int32_t)(left / 1000000), (int32_t)(left % 1000000 * 1000)};
	return copyout(&rest, uaddr_ptr(uts), sizeof(rest));
}

// *ksip is set once the record is allocated, and the caller returns it to the pool whatever
// happens here, so no path below frees it.
int
sigtimedwait_body(struct lwp *l, const struct sys___sigtimedwait_args *uap,
    sigset_t *waitset, struct ksiginfo **ksip)
{
	struct proc *p = l->l_proc;

	/* Step 1 */
	int error = copyin(uaddr_ptr(uap->set), waitset, sizeof(*waitset));
	if (error)
		return error;
	sigminusset(waitset, &sigcantmask);

	/*
	 * Step 3, then step 4's record, before step 2: both may sleep, and a signal posted
	 * meanwhile finds no waiter and stays pending, to be found by the check below.
	 */
	struct timespec ts = {};
	struct timeval start = {};
	int timo = 0;
	if (uap->timeout != 0) {
		error = copyin(uaddr_ptr(uap->timeout), &ts, sizeof(ts));
		if (error)
			return error;
		timo = timeout_ticks(&ts);
	}
	*ksip = static_cast<struct ksiginfo *>(pool_get(&ksiginfo_pool, PR_MAYSLEEP));

	/* Step 2: checked and the waiter set at one level, so no post falls between. */
	int s = splhigh();
	sigset_t ready = p->ps_siglist;
	for (int i = 0; i < 4; i++)
		ready.__bits[i] &= waitset->__bits[i];
	// A pending signal is taken before the time-out is examined, so a zero time-out still collects
	// one.
	int n = firstsig(&ready);
	if (n != 0) {
		sigdelset(&p->ps_siglist, n);
		struct ksiginfo *k = ksiginfo_take(p, n);
		// The signal is already off the pending set; the level drops first because copyout may
		// fault and sleep.
		splx(s);
		struct ksiginfo_info si = {};
		si.ksi_signo = n;
		// A signal can be pending without a queued record; the user then gets its number and
		// zeros.
		if (k != nullptr) {
			si = k->ksi_info;
			pool_put(&ksiginfo_pool, k);
		}
		return copyout(&si, uaddr_ptr(uap->info), sizeof(si));
	}
	if (uap->timeout != 0) {
		// A time-out of 0 ticks means poll and return. With no time-out given, the same 0 goes to
		// tsleep and means no limit.
		if (timo == 0) {
			splx(s);
			return EAGAIN;
		}
		start = read_mono_time();
	}

	/* Step 4 */
	p->ps_sigwaited = *ksip;
	p->ps_sigwait = waitset;
	error = tsleep(&p->ps_sigwait, PPAUSE | PCATCH, "sigwait", timo);
	splx(s);

	/* Step 5 */
	if (error == 0) {
		// A record still hooked up shows that the wake-up brought no signal, so the call starts
		// over.
		if (p->ps_sigwaited != nullptr)
			return ERESTART;
		return copyout(&(*ksip)->ksi_info, uaddr_ptr(uap->info), sizeof((*ksip)->ksi_info));
	}

	/* Step 6 */
	sigset_t pending;
	sigpending1(p, &pending);
	// An interruption with no signal handed over and none in sigpending1's set is reported as
	// ECANCELED.
	if (error == EINTR && p->ps_sigwaited != nullptr && sigisempty(&pending))
		error = ECANCELED;
	p->ps_sigwaited = nullptr;

	/* Step 7 */
	if (uap->timeout != 0 && (error == ERESTART || error == ECANCELED)) {
		// The user's time-out is shortened in place, so a restarted call waits only for the rest.
		// If the time is used up, EAGAIN takes the place of the restart.
		int e = write_back_rest(uap->timeout, &ts, &start);
		if (e != 0)
			error = e;
	}
	return error;
}

} // namespace

int
sys___sigtimedwait(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys___sigtimedwait_args *>(v);
	struct proc *p = l->l_proc;
	/* The poster reads the set at interrupt level while this LWP may be swapped out. */
	auto *waitset = static_cast<sigset_t *>(malloc(sizeof(sigset_t), M_TEMP, M_WAITOK));
	struct ksiginfo *ksi = nullptr;
	int error = sigtimedwait_body(l, uap, waitset, &ksi);
	/* Step 8 */
	p->ps_sigwaited = nullptr;
	// Both pointers are cleared before the memory goes; otherwise a later post would read a freed
	// set or fill a freed record.
	p->ps_sigwait = nullptr;
	free(waitset, M_TEMP);
	// Null if the body failed before it got to the allocation.
	if (ksi != nullptr)
		pool_put(&ksiginfo_pool, ksi);
	return error;
}

/* ---- The event-queue filter ---- */

namespace {

int
filt_sig_attach(struct knote *kn)
{
	struct proc *p = curlwp->l_proc;
	// Detach takes the process from here, as the current one may be another by then.
	kn->kn_hook = p;
	kn->kn_kevent.flags |= KEV_CLEAR;	/* cleared after retrieval */
	klist_insert(&p->p_klist.slh_first, kn);
	return 0;
}

void
filt_sig_detach(struct knote *kn)
{
	struct proc *p = static_cast<struct proc *>(kn->kn_hook);
	klist_remove(&p->p_klist.slh_first, kn);
}

/* Counts the posts of the note's signal; exit, fork and exec events share the list. */
int
filt_sig_event(struct knote *kn, long hint)
{
	// The high bit marks a signal post and the bits below carry the number: hint 0x0800000f
	// matches a note whose ident is 15.
	if ((hint & 0x08000000) && (uint32_t)(hint & 0x07ffffff) == kn->kn_kevent.ident)
		kn->kn_kevent.data++;
	// Counts from earlier posts keep the note active even when this event was not for it.
	return kn->kn_kevent.data != 0;
}

} // namespace

// The leading 0 says that ident is not a file descriptor.
const struct filtops sig_filtops = {0, filt_sig_attach, filt_sig_detach, filt_sig_event};

KERNEL_END

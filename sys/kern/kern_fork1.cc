/*
 * fork1: a new process copied from the caller's, with one LWP, in its steps. The
 * process lists change under the process-list write lock; the child's state and its
 * run-queue entry change at ipl_high.
 */
#include "kern/errno.h"
#include "kern/filedesc.h"
#include "kern/fork.h"
#include "kern/hooks.h"
#include "kern/kernel.h"
#include "kern/ktrace.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/ras.h"
#include "kern/resource.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
/* After the process record: the note list names the note record, not this function. */
#include "kern/event.h"

KERNEL_BEGIN

namespace {

struct timeval fork_tfm_last;	/* last table-full message */

/* A refused fork: the optional pause, then EAGAIN. */
int
fork_refused(const char *wmesg)
{
	if (forkfsleep != 0)
		(void)tsleep(&nprocs, PUSER, wmesg, forkfsleep);
	return EAGAIN;
}

/* Steps 1-2: the system-wide and per-user process limits; counts taken on success. */
int
fork_limits(struct lwp *l1, uid_t uid)
{
	if ((nprocs >= maxproc - 5 && uid != 0) || nprocs >= maxproc) {
		if (ratecheck(&fork_tfm_last, &fork_tfmrate))
			tablefull("proc", "increase kern.maxproc or NPROC");
		return fork_refused("forkmx");
	}
	nprocs++;
	int count = chgproccnt(uid, 1);
	if (uid != 0 &&
	    (uint64_t)count > (uint64_t)l1->l_proc->p_limit->pl_rlimit[RLIMIT_NPROC].rlim_cur) {
		(void)chgproccnt(uid, -1);
		nprocs--;
		return fork_refused("forkulim");
	}
	return 0;
}

/* Steps 4-5: the record, its zeroed and copied ranges, inherited flags and emulation. */
struct proc *
fork_record(struct proc *p1)
{
	struct proc *p2 = proc_alloc();
	memset(&p2->p_startzero, 0, sizeof(p2->p_startzero));
	memcpy(&p2->p_startcopy, &p1->p_startcopy, sizeof(p2->p_startcopy));
	p2->p_flag = p1->p_flag & (P_SUGID | P_STOPFORK | P_STOPEXEC);
	p2->p_emul = p1->p_emul;
	p2->p_execsw = p1->p_execsw;
	tailq_init(&p2->ps_siginfo);
	list_init(&p2->p_lwps);
	if (p1->p_flag & P_PROFIL)
		startprofclock(p2);
	return p2;
}

/* Step 6: own real ids, the shared effective credential; restartable sequences. */
void
fork_creds(struct proc *p1, struct proc *p2)
{
	auto *pc = static_cast<struct pcred *>(pool_get(&pcred_pool, PR_MAYSLEEP));
	*pc = *p1->p_cred;
	pc->p_refcnt = 1;
	pc->pc_ucred->cr_ref++;
	p2->p_cred = pc;
	list_init(&p2->p_raslist);
	(void)ras_fork(p1, p2);
}

/* Steps 7-8: the executable, descriptors and directories. */
void
fork_files(struct proc *p1, struct proc *p2, int flags)
{
	p2->p_textvp = p1->p_textvp;
	if (p2->p_textvp != nullptr)
		vref(p2->p_textvp);
	if (flags & FORK_SHAREFILES)
		fdshare(p1, p2);
	else if (flags & FORK_CLEANFILES)
		p2->p_fd = fdinit(p1);
	else
		p2->p_fd = fdcopy(p1);
	if (flags & FORK_SHARECWD)
		cwdshare(p1, p2);
	else
		p2->p_cwdi = cwdinit(p1);
}

/*
 * Step 9: a shared-modify record is copied; so is one whose CPU soft limit is below its
 * hard limit, because the CPU-time check raises the soft limit in place and must only
 * ever write the process's own record.
 */
void
fork_limit(struct proc *p1, struct proc *p2)
{
	struct plimit *lim = p1->p_limit;
	const struct rlimit &cpu = lim->pl_rlimit[RLIMIT_CPU];
	if ((lim->pl_flags & PL_SHAREMOD) || cpu.rlim_cur < cpu.rlim_max) {
		p2->p_limit = limcopy(lim);
	} else {
		p2->p_limit = lim;
		lim->pl_refcnt++;
	}
}

/* Steps 10-11: terminal and vfork flags; the parent and the group and child lists. */
void
fork_link(struct proc *p1, struct proc *p2, int flags)
{
	if (proc_session(p1)->s_ttyvp != nullptr && (p1->p_flag & P_CONTROLT))
		p2->p_flag |= P_CONTROLT;
	if (flags & FORK_PPWAIT)
		p2->p_flag |= P_PPWAIT;
	struct proc *parent = (flags & FORK_NOWAIT) ? initproc : p1;
	p2->p_pptr = parent;
	list_init(&p2->p_children);
	int s = proclist_lock_write();
	// The group copied with the record may be gone: the parent can have moved while
	// the allocations before slept. The child joins the group it is linked into.
	p2->p_pgrp = p1->p_pgrp;
	list_insert_after(p1, p2, &proc::p_pglist);
	list_insert_head(&parent->p_children, p2, &proc::p_sibling);
	proclist_unlock_write(s);
}

/* Steps 12-13: tracing, the scheduling estimate, signal actions, statistics, hooks. */
void
fork_inherit(struct proc *p1, struct proc *p2, int flags)
{
	if (p1->p_traceflag & KTRFAC_INHERIT) {
		p2->p_traceflag = p1->p_traceflag;
		p2->p_tracep = p1->p_tracep;
		if (p2->p_tracep != nullptr)
			ktradref(p2);
	}
	p2->p_estcpu = p1->p_estcpu;
	sigactsinit(p2, p1, flags & FORK_SHARESIGS);
	p2->p_stats = pstatscopy(p1->p_stats);
	if (p2->p_emul->e_proc_fork != nullptr)
		(*p2->p_emul->e_proc_fork)(p2, p1, flags);
	doforkhooks(p2, p1);
}

/* Step 17: start time, accounting flag, and the first state of child and LWP. */
void
fork_start(struct proc *p1, struct proc *p2, struct lwp *l2)
{
	int s = splhigh();
	p2->p_stats->pst_start = time;
	p2->p_acflag = AFORK;
	if (p1->p_flag & P_STOPFORK) {
		p2->p_stat = SSTOP;
		p2->p_pptr->p_nstopchild++;	/* init's, with FORK_NOWAIT */
		p2->p_nrlwps = 0;
		l2->l_stat = LSSTOP;
	} else {
		p2->p_stat = SACTIVE;
		p2->p_nrlwps = 1;
		l2->l_stat = LSRUN;
		setrunqueue(l2);
	}
	splx(s);
}

} // namespace

int
fork1(struct lwp *l1, int flags, int exitsig, void *stack, size_t stacksize,
    void (*func)(void *), void *arg, register_t *retval, struct proc **rnewprocp)
{
	struct proc *p1 = l1->l_proc;
	uid_t uid = p1->p_cred->p_ruid;

	int error = fork_limits(l1, uid);
	if (error)
		return error;

	/* Step 3 */
	vaddr_t uaddr;
	bool inmem = uvm_uarea_alloc(&uaddr);
	if (uaddr == 0) {
		(void)chgproccnt(uid, -1);
		nprocs--;
		return ENOMEM;
	}

	struct proc *p2 = fork_record(p1);
	fork_creds(p1, p2);
	fork_files(p1, p2, flags);
	fork_limit(p1, p2);
	fork_link(p1, p2, flags);
	fork_inherit(p1, p2, flags);

	/* Step 14: the caller stays resident while its address space is copied. */
	if (!(l1->l_flag & L_INMEM))
		uvm_swapin(l1);
	l1->l_holdcnt++;
	uvm_proc_fork(p1, p2, (flags & FORK_SHAREVM) != 0);

	/* Step 15 */
	struct lwp *l2;
	(void)newlwp(l1, p2, uaddr, inmem, 0, stack, stacksize,
	    func != nullptr ? func : child_return, arg, &l2);

	/* Step 16 */
	int s = proclist_lock_write();
	p2->p_exitsig = exitsig;
	list_insert_head(&allproc, p2, &proc::p_list);
	proclist_unlock_write(s);
	if (p2->p_emul->e_syscall_intern != nullptr)
		(*p2->p_emul->e_syscall_intern)(p2);

	fork_start(p1, p2, l2);

	/* Step 18 */
	l1->l_holdcnt--;
	if (slist_first(&p1->p_klist) != nullptr)
		knote(slist_first(&p1->p_klist), 0x40000000 | p2->p_pid);

	/* Step 19 */
	uvmexp.forks++;
	if (flags & FORK_PPWAIT)
		uvmexp.forks_waited++;
	if (flags & FORK_SHAREVM)
		uvmexp.forks_shared++;

	/* Step 20 */
	if (rnewprocp != nullptr)
		*rnewprocp = p2;
	if ((p2->p_traceflag & KTRFAC_EMUL) && !(p2->p_traceflag & KTRFAC_ACTIVE))
		p2->p_traceflag |= KTRFAC_TRC_EMUL;

	/*
	 * Step 21: exec and exit clear P_PPWAIT and wake the parent. Once the child has
	 * let go another LWP of ours may collect it, so it is found again by pid.
	 */
	const pid_t pid2 = p2->p_pid;
	if (flags & FORK_PPWAIT) {
		for (;;) {
			struct proc *c = p_find(pid2, PFIND_ZOMBIE | PFIND_UNLOCK);
			if (c == nullptr || !(c->p_flag & P_PPWAIT))
				break;
			(void)tsleep(p1, PWAIT, "ppwait", 0);
		}
	}

	/* Step 22 */
	if (retval != nullptr) {
		retval[0] = pid2;
		retval[1] = 0;
	}
	return 0;
}

void
startprofclock(struct proc *p)
{
	if (!(p->p_flag & P_PROFIL)) {
		p->p_flag |= P_PROFIL;
		profclock_count(1);
	}
}

void
stopprofclock(struct proc *p)
{
	if (p->p_flag & P_PROFIL) {
		p->p_flag &= ~P_PROFIL;
		profclock_count(-1);
	}
}

int
sys_fork(struct lwp *l, const void *, register_t *retval)
{
	return fork1(l, 0, SIGCHLD, nullptr, 0, nullptr, nullptr, retval, nullptr);
}

int
sys_vfork(struct lwp *l, const void *, register_t *retval)
{
	return fork1(l, FORK_PPWAIT, SIGCHLD, nullptr, 0, nullptr, nullptr, retval, nullptr);
}

int
sys___vfork14(struct lwp *l, const void *, register_t *retval)
{
	return fork1(l, FORK_PPWAIT | FORK_SHAREVM, SIGCHLD, nullptr, 0, nullptr, nullptr,
	    retval, nullptr);
}

int
sys___clone(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys___clone_args *>(v);
	uint32_t cflags = (uint32_t)uap->flags;

	if (cflags & (CLONE_PID | CLONE_PTRACE))
		return EINVAL;
	if ((cflags & CLONE_SIGHAND) && !(cflags & CLONE_VM))
		return EINVAL;
	int sig = (int)(cflags & CLONE_CSIGNAL);
	if (sig >= NSIG)
		return EINVAL;

	int flags = 0;
	if (cflags & CLONE_VM)
		flags |= FORK_SHAREVM;
	if (cflags & CLONE_FS)
		flags |= FORK_SHARECWD;
	if (cflags & CLONE_FILES)
		flags |= FORK_SHAREFILES;
	if (cflags & CLONE_SIGHAND)
		flags |= FORK_SHARESIGS;
	if (cflags & CLONE_VFORK)
		flags |= FORK_PPWAIT;
	return fork1(l, flags, sig, uaddr_ptr(uap->stack), 0, nullptr, nullptr, retval,
	    nullptr);
}

KERNEL_END

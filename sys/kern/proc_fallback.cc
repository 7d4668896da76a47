// Until the process subsystem is in the kernel: the services the clock, the lock manager
// and the time-of-day code ask of it, for the only context there is (the start-up).
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lock.h"
#include "kern/proc.h"
#include "kern/time.h"

KERNEL_BEGIN

__weak int securelevel;

/* No credentials exist yet, so nobody can prove super-user rights. */
__weak int suser(struct ucred *, u_short *) { return EPERM; }

__weak pid_t lwp_lock_pid(const struct lwp *l) { return l && l->l_proc ? l->l_proc->p_pid : -2; }
__weak lwpid_t lwp_lock_lid(const struct lwp *l) { return l ? l->l_lid : 0; }
/* The LWP record keeps no count of held locks yet. */
__weak void lwp_lock_count(struct lwp *, int) {}
__weak struct lwp *lwp_lock_lwp0(void) { return &lwp0; }

__weak void time_caller_get(struct time_caller *who)
{
	who->pid = 0;
	who->comm = "swapper";
	who->parent_uid = 0;
	who->ppid = 0;
	who->parent_comm = "swapper";
}

/* No process runs user code, holds timers or profiles yet. */
__weak void clock_proc_timers(struct lwp *, int) {}
__weak void clock_proc_profile(struct lwp *, vaddr_t) {}
__weak int clock_proc_charge(struct lwp *, int) { return 0; }
__weak void schedclock(struct lwp *) {}
__weak void roundrobin(void) {}

/* No scheduler: no round robin asks anyone to yield, and no run-start time is kept. */
__weak bool sched_should_yield(void) { return false; }
__weak void preempt(int) { panic("preempt: no scheduler"); }
__weak void sched_runtime_step(const struct timeval *) {}

KERNEL_END

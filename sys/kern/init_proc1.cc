/*
 * The start-up's process steps: the fork of process 1 and its kernel half up to the
 * release by main, and the time stamps every process gets once the clock is set.
 */
#include "kern/fork.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "machine/cpu.h"
#include "machine/intr.h"

KERNEL_BEGIN

int start_init_exec;

void
initproc_start(void *arg)
{
	struct lwp *l = static_cast<struct lwp *>(arg);
	struct proc *p = l->l_proc;

	strlcpy(p->p_comm, "init", sizeof(p->p_comm));
	while (start_init_exec == 0)
		(void)tsleep(&start_init_exec, PWAIT, "initexec", 0);
	panic("initproc_start: no program execution in this kernel");
}

void
fork_init(void)
{
	if (fork1(&lwp0, 0, SIGCHLD, nullptr, 0, initproc_start, nullptr, nullptr, &initproc))
		panic("fork init");
}

void
stamp_processes(void)
{
	proclist_lock_read();
	int s = splhigh();
	for (struct proc *p = list_first(&allproc); p != nullptr; p = list_next(p, &proc::p_list)) {
		KASSERT((p->p_flag & P_MARKER) == 0);
		mono_time = boottime = time;
		p->p_stats->pst_start = mono_time;
		for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
		    l = list_next(l, &lwp::l_sibling))
			if (l->l_cpu != nullptr)
				l->l_cpu->spc_runtime = time;
		p->p_rtime = {0, 0};
	}
	splx(s);
	proclist_unlock_read();
}

KERNEL_END

// The statically allocated first process and LWP, the boot flags, and the set-up of
// process 0 that main runs: kept apart from main so that a test image can supply a main
// of its own and the host tests can run the steps.
#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN

KERNEL_ASMLINKAGE [[noreturn]] void main_returned(void);

struct lwp lwp0;
struct proc proc0;
int boothowto;

/* Reached from the entry code if main ever comes back. */
void
main_returned(void)
{
	panic("main() returned");
}

/* Process 0 around lwp0: its lists, identity, emulation, credentials and limit record. */
void
proc0_init(void)
{
	struct proc *p = &proc0;
	struct lwp *l = &lwp0;

	proc0_insert(p, l, &pgrp0, &session0);
	p->p_stat = SACTIVE;
	p->p_nice = NZERO;
	p->p_flag = P_SYSTEM | P_NOCLDWAIT;
	p->p_emul = &emul_vorlix;
	(*p->p_emul->e_syscall_intern)(p);
	strlcpy(p->p_comm, "swapper", sizeof(p->p_comm));

	l->l_flag = L_INMEM;
	l->l_stat = LSONPROC;
	p->p_nrlwps = 1;
	callout_init(&l->l_tsleep_ch);

	cred0.p_refcnt = 1;
	cred0.pc_ucred = crget();
	cred0.pc_ucred->cr_ngroups = 1;	/* group 0 */
	p->p_cred = &cred0;

	fdinit_proc0(p);
	cwdinit_proc0(p);
	p->p_limit = &limit0;
}

/* Process 0's limits; the VM start-up narrows the data, stack and resident ones later. */
void
proc0_limits(void)
{
	struct rlimit *rl = limit0.pl_rlimit;
	for (int i = 0; i < RLIM_NLIMITS; i++)
		rl[i].rlim_cur = rl[i].rlim_max = RLIM_INFINITY;

	rl[RLIMIT_NOFILE].rlim_max = maxfiles;
	rl[RLIMIT_NOFILE].rlim_cur = nofile < maxfiles ? nofile : maxfiles;
	rl[RLIMIT_NPROC].rlim_max = maxproc;
	rl[RLIMIT_NPROC].rlim_cur = maxuprc < maxproc ? maxuprc : maxproc;

	int64_t mem = (int64_t)(uint32_t)uvmexp.free * PAGE_SIZE;
	rl[RLIMIT_RSS].rlim_max = mem;
	rl[RLIMIT_MEMLOCK].rlim_max = mem;
	rl[RLIMIT_MEMLOCK].rlim_cur = mem / 3;

	limit0.pl_corename = defcorename;
	limit0.pl_flags = 0;
	limit0.pl_refcnt = 1;
}

/* Process 0's statistics record, and its place in the per-user counts. */
void
proc0_stats(void)
{
	proc0.p_stats = &pstat0;
	(void)chgproccnt(0, 1);
}

KERNEL_END

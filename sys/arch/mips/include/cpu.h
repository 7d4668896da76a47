/* The per-CPU record; this uniprocessor has one instance. */
#ifndef _MIPS_CPU_H_
#define _MIPS_CPU_H_

#include <cstddef>
#include <cstdint>

#include "kern/kernel.h"
#include "kern/time.h"
#include "kern/types.h"

KERNEL_BEGIN

struct lwp;
struct pool;

/* The scheduler's per-CPU state. */
struct cpu_info {
	struct timeval	spc_runtime;	/* when the running LWP started */
	int		spc_flags;
	int		spc_rrticks;	/* round-robin countdown */
	uint8_t		spc_curpriority;	/* priority of the running LWP */

	/* The clock's countdowns and the CPU-state tick counters (kern.cp_time). */
	int		ci_statcount;	/* statistics countdown */
	int		ci_statdiv;	/* statclock_divisor the countdown was loaded from */
	int		ci_schedcount;	/* schedclock countdown */
	uint64_t	ci_cp_time[CPUSTATES];
};

/* spc_flags */
#define SPCF_SEENRR		0x1	/* a round-robin tick has passed */
#define SPCF_SHOULDYIELD	0x2	/* a second one passed: the running LWP should yield */

extern struct cpu_info cpu_info_store;

/* Set to ask for a reschedule on the way back to user mode (with the AST word). */
extern volatile int want_resched;

/*
 * The context switch. cpu_switch saves l's context, runs the first LWP of the
 * lowest non-empty run queue (idling while all are empty), makes it LSONPROC and
 * current, clears want_resched and returns 1 when it differs from l, else 0.
 * cpu_switchto does the same for newl, already off its queue.
 */
KERNEL_ASMLINKAGE int cpu_switch(struct lwp *l, struct lwp *newl);
KERNEL_ASMLINKAGE void cpu_switchto(struct lwp *l, struct lwp *newl);
/* Switches away from the exiting l for good; lwp_exit2(l) runs on the way. */
KERNEL_ASMLINKAGE [[noreturn]] void cpu_exit(struct lwp *l);
/* Builds l2's kernel context so that it first runs func(arg). */
void cpu_lwp_fork(struct lwp *l1, struct lwp *l2, void *stack, size_t stacksize,
    void (*func)(void *), void *arg);
/* Makes l's kernel context start in func(arg) the next time it runs. */
void cpu_setfunc(struct lwp *l, void (*func)(void *), void *arg);
/* Drops l's claim on the floating-point unit. */
void cpu_lwp_free(struct lwp *l, int proc);

/*
 * The first code of an LWP made by _lwp_create: loads the user context copy arg (a
 * record of lwp_uc_pool, "lwpucpl"), frees it and returns to user mode.
 */
void startlwp(void *arg);
/*
 * Points l at an activation upcall: the 24-byte block (four home words, the argument, the
 * routine) below the user stack sp, the routine's arguments in a0-a3. A stack that cannot
 * take the block ends the process with SIGILL.
 */
void cpu_upcall(struct lwp *l, int type, int nevents, int ninterrupted, uint32_t sas,
    uint32_t ap, uint32_t sp, uint32_t upcall);
/* The way back to user mode once an upcall is set up. */
void upcallret(struct lwp *l);
/* The first code of a forked child's LWP: result words 0 and 1, then user mode. */
void child_return(void *arg);
extern struct pool lwp_uc_pool;

/* machdep sysctl node numbers. */
#define CPU_CONSDEV		1	/* the console device */
#define CPU_ROOT_DEVICE		3	/* the root device's name */
#define CPU_LLSC		4	/* load-linked/store-conditional usable */

struct pcb;
struct cfattach;

/* Prints the processor, FPU and cache report at the CPU's attachment. */
void cpu_identify(void);
extern struct cfattach cpu_ca;

/*
 * Crash dumps: memory at the end of dumpdev, from block dumplo, behind one header
 * block; dumpsize is the page count (0: no dump possible).
 */
extern long dumplo;
extern int dumpsize;
extern struct pcb dumppcb;
void cpu_dumpconf(void);
int cpu_dumpsize(void);
u_long cpu_dump_mempagecnt(void);
int cpu_dump(void);

/* Writes physical memory to the dump device, when one is configured. */
void dumpsys(void);

KERNEL_END

#endif

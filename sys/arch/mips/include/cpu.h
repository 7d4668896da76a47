/* The per-CPU record; this uniprocessor has one instance. */
#ifndef _MIPS_CPU_H_
#define _MIPS_CPU_H_

#include <cstdint>

#include "kern/time.h"
#include "kern/types.h"

KERNEL_BEGIN

/* The scheduler's per-CPU state; the scheduler issues complete it in field order. */
struct cpu_info {
	struct timeval	spc_runtime;	/* when the running LWP started */
	int		spc_flags;
	int		spc_rrticks;	/* round-robin countdown */
	uint8_t		spc_curpriority;
};

extern struct cpu_info cpu_info_store;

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

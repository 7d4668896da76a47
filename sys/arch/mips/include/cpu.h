/* The per-CPU record; this uniprocessor has one instance. */
#ifndef _MIPS_CPU_H_
#define _MIPS_CPU_H_

#include <cstdint>

#include "kern/time.h"

KERNEL_BEGIN

/* The scheduler's per-CPU state; the scheduler issues complete it in field order. */
struct cpu_info {
	struct timeval	spc_runtime;	/* when the running LWP started */
	int		spc_flags;
	int		spc_rrticks;	/* round-robin countdown */
	uint8_t		spc_curpriority;
};

extern struct cpu_info cpu_info_store;

/* Writes physical memory to the dump device, when one is configured. */
void dumpsys(void);

KERNEL_END

#endif

/* Kernel stack traces reconstructed from the code: prologues give frame sizes and saves. */
#ifndef _MIPS_STACKTRACE_H_
#define _MIPS_STACKTRACE_H_

#include <cstddef>
#include <cstdint>

#include "kern/types.h"

KERNEL_BEGIN

typedef int (*stacktrace_pr_t)(const char *, ...);

/* Traces from the given registers through pr. */
void stacktrace_subr(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, vaddr_t pc, vaddr_t sp,
    vaddr_t fp, vaddr_t ra, stacktrace_pr_t pr);

/* Trace the caller, through printf (logstacktrace is the same routine). */
KERNEL_ASMLINKAGE void stacktrace(void);
KERNEL_ASMLINKAGE void logstacktrace(void);

/* A word of kernel memory for the unwinder: -1 unaligned, 0xdeadfeed for address 0. */
uint32_t kdbpeek(vaddr_t addr);
uint32_t kdbrpeek(vaddr_t addr);

/* The name of the function starting at addr, or its address in hexadecimal. */
const char *fn_name(vaddr_t addr);

/* The unwinder over a given memory and text range (the kernel's own, or a test's). */
struct stacktrace_name {
	vaddr_t		addr;
	const char	*name;
};
struct stacktrace_env {
	uint32_t	(*load)(vaddr_t);	/* an aligned, non-null word */
	vaddr_t		verylocore;		/* just after the start-up entry code */
	vaddr_t		edata;
	const struct stacktrace_name *names;
	size_t		nnames;
};
void stacktrace_walk(const struct stacktrace_env *env, uint32_t a0, uint32_t a1, uint32_t a2,
    uint32_t a3, vaddr_t pc, vaddr_t sp, vaddr_t fp, vaddr_t ra, stacktrace_pr_t pr);

/* The debugger's symbol table (null: no symbol). */
void *db_search_symbol(vaddr_t addr, int strategy, long *offp);
void db_symbol_values(void *sym, const char **namep, long *valuep);
#define DB_STGY_ANY	0

KERNEL_END

#endif

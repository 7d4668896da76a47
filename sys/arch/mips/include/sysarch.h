/* The machine-specific system call (165) and its cache operations. */
#ifndef _MIPS_SYSARCH_H_
#define _MIPS_SYSARCH_H_

#include <cstdint>

#include "kern/cdefs.h"
#include "kern/sysent.h"

#define MIPS_CACHEFLUSH	0	/* record: address, byte count, cache selector */
#define MIPS_CACHECTL	1	/* record: address, byte count, operation */

/* Cache selectors of MIPS_CACHEFLUSH. */
#define ICACHE	0x1
#define DCACHE	0x2
#define BCACHE	(ICACHE | DCACHE)
/* Operations of MIPS_CACHECTL. */
#define CACHEABLE	0
#define UNCACHEABLE	1

KERNEL_BEGIN

struct mips_cache_args {
	uint32_t va;
	int32_t nbytes;
	int32_t which;	/* cache selector or operation */
};
static_assert(sizeof(struct mips_cache_args) == 12, "sysarch records are 12 bytes");

struct sys_sysarch_args { int32_t op; uaddr32_t parms; };
int sys_sysarch(struct lwp *l, const void *v, register_t *retval);

struct proc;
int mips_user_cacheflush(struct proc *p, uint32_t va, int nbytes, int whichcache);
int mips_user_cachectl(struct proc *p, uint32_t va, int nbytes, int cachectl);
/* No CPU information for the process file system: *lenp = 0. */
int procfs_getcpuinfstr(char *buf, int *lenp);

KERNEL_END

#endif

// sysarch: a user program asks for its caches to be made coherent (after writing code).
// Ranges are not trusted to be mapped, so every flush covers the whole caches.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "machine/cache.h"
#include "machine/sysarch.h"

KERNEL_BEGIN

int
sys_sysarch(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_sysarch_args *>(v);
	struct mips_cache_args a;
	int error;
	switch (uap->op) {
	case MIPS_CACHEFLUSH:
	case MIPS_CACHECTL:
		if ((error = copyin(uaddr_ptr(uap->parms), &a, sizeof a)) != 0)
			return error;
		if (uap->op == MIPS_CACHEFLUSH)
			return mips_user_cacheflush(l->l_proc, a.va, a.nbytes, a.which);
		return mips_user_cachectl(l->l_proc, a.va, a.nbytes, a.which);
	default:
		return ENOSYS;
	}
}

int
mips_user_cacheflush(struct proc *, uint32_t, int, int whichcache)
{
	if (whichcache < ICACHE || whichcache > BCACHE)
		return EINVAL;
	mips_icache_sync_all();
	mips_dcache_wbinv_all();
	return 0;
}

int
mips_user_cachectl(struct proc *, uint32_t, int, int cachectl)
{
	if (cachectl == CACHEABLE || cachectl == UNCACHEABLE)
		return EOPNOTSUPP;
	return EINVAL;
}

int
procfs_getcpuinfstr(char *, int *lenp)
{
	*lenp = 0;
	return 0;
}

KERNEL_END

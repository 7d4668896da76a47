// Restartable atomic sequences: the per-process list, rasctl, and the lookup the context
// switch makes for an interrupted user program counter.
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/ras.h"
#include "kern/systm.h"

// Keeps a list of user address ranges for each process, and tells whether an interrupted program
// counter lies inside one so that it can be moved back to the start. Ranges are half-open and may
// not overlap, so a lookup can stop at its first match. Allocating an entry may sleep, so install
// and fork check the list again after they allocate.
KERNEL_BEGIN

POOL_INIT(ras_pool, sizeof(struct ras), 0, 0, 0, "raspl", nullptr);

namespace {

/* User addresses lie below this; the sequence's end may equal it. */
constexpr uint32_t kUserTop = 0x80000000u;

uintptr_t ua(const void *p) { return reinterpret_cast<uintptr_t>(p); }

} // namespace

void *
ras_lookup(struct proc *p, void *pc)
{
	uintptr_t v = ua(pc);
	if (v > kUserTop)
		return (void *)-1;
	for (struct ras *rp = list_first(&p->p_raslist); rp != nullptr;
	    rp = list_next(rp, &ras::ras_list)) {
		// Both comparisons are strict: at the start address nothing has run yet, and at the end
		// address the sequence is complete, so neither needs a restart.
		if (v > ua(rp->ras_startaddr) && v < ua(rp->ras_endaddr)) {
			rp->ras_hits++;
			return rp->ras_startaddr;
		}
	}
	return (void *)-1;
}

void
ras_purgeall(struct proc *p)
{
	struct ras *rp;
	while ((rp = list_first(&p->p_raslist)) != nullptr) {
		list_remove(rp, &ras::ras_list);
		pool_put(&ras_pool, rp);
	}
}

int
ras_fork(struct proc *p1, struct proc *p2)
{
	for (;;) {
		// Entries are allocated first and filled afterwards in a pass that does not sleep, which
		// gives the child one consistent picture of the parent's list.
		int nras = 0;
		for (struct ras *rp = list_first(&p1->p_raslist); rp != nullptr;
		    rp = list_next(rp, &ras::ras_list))
			nras++;
		for (int i = 0; i < nras; i++) {
			auto *nrp = static_cast<struct ras *>(pool_get(&ras_pool, PR_MAYSLEEP));
			list_insert_head(&p2->p_raslist, nrp, &ras::ras_list);
		}
		/* The allocations may have slept while p1's list changed: then start again. */
		struct ras *rp = list_first(&p1->p_raslist);
		struct ras *nrp = list_first(&p2->p_raslist);
		for (; rp != nullptr && nrp != nullptr;
		    rp = list_next(rp, &ras::ras_list), nrp = list_next(nrp, &ras::ras_list)) {
			nrp->ras_startaddr = rp->ras_startaddr;
			nrp->ras_endaddr = rp->ras_endaddr;
			nrp->ras_hits = 0;
		}
		// Both lists ending together means the counts still agree. Otherwise the child's entries
		// are released and the count is taken anew.
		if (rp == nullptr && nrp == nullptr)
			return 0;
		ras_purgeall(p2);
	}
}

int
ras_install(struct proc *p, void *addr, size_t len)
{
	/* User addresses are 32 bits; compared without a sum, which would wrap near 2^32. */
	if (ua(addr) > UINT32_MAX || len > UINT32_MAX)
		return EINVAL;
	uint32_t start = (uint32_t)ua(addr);
	uint32_t len32 = (uint32_t)len;
	// The end may touch the limit: start 0x7ffffff0 with length 0x10 is accepted, length 0x11 is
	// refused.
	if (len32 == 0 || start > kUserTop || len32 > kUserTop - start)
		return EINVAL;
	uintptr_t end = start + len32;
	struct ras *newrp = nullptr;
	for (;;) {
		int nras = 0;
		int error = 0;
		for (struct ras *rp = list_first(&p->p_raslist); rp != nullptr;
		    rp = list_next(rp, &ras::ras_list)) {
			// The count refuses a new entry once ras_per_proc exist. Adjacent ranges are allowed:
			// 0x1000-0x1020 does not overlap 0x1020-0x1040.
			if (++nras >= ras_per_proc ||
			    (start < ua(rp->ras_endaddr) && end > ua(rp->ras_startaddr))) {
				error = EINVAL;
				break;
			}
		}
		if (error != 0) {
			if (newrp != nullptr)
				pool_put(&ras_pool, newrp);
			return error;
		}
		if (newrp != nullptr)
			break;
		// This may sleep, so the loop repeats the checks with the entry in hand and only then
		// inserts it.
		newrp = static_cast<struct ras *>(pool_get(&ras_pool, PR_MAYSLEEP));
	}
	newrp->ras_startaddr = addr;
	newrp->ras_endaddr = reinterpret_cast<void *>(end);
	newrp->ras_hits = 0;
	list_insert_head(&p->p_raslist, newrp, &ras::ras_list);
	return 0;
}

int
ras_purge(struct proc *p, void *addr, size_t len)
{
	uintptr_t end = ua(addr) + len;
	for (struct ras *rp = list_first(&p->p_raslist); rp != nullptr;
	    rp = list_next(rp, &ras::ras_list)) {
		// Only an exact match of start and end is removed; part of a sequence gives ESRCH.
		if (rp->ras_startaddr == addr && ua(rp->ras_endaddr) == end) {
			list_remove(rp, &ras::ras_list);
			pool_put(&ras_pool, rp);
			return 0;
		}
	}
	return ESRCH;
}

int
sys_rasctl(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_rasctl_args *>(v);
	struct proc *p = l->l_proc;
	void *addr = uaddr_ptr(uap->addr);
	switch (uap->op) {
	case RAS_INSTALL:
		return ras_install(p, addr, uap->len);
	case RAS_PURGE:
		return ras_purge(p, addr, uap->len);
	case RAS_PURGE_ALL:
		ras_purgeall(p);
		return 0;
	default:
		return EINVAL;
	}
}

KERNEL_END

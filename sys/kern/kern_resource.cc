// Resource limits and usage: shared limit records copied on change, usage statistics and
// the run-time split, nice values, and the per-user process counts.
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"

// Keeps the limit records, usage figures, nice values and per-user process counts behind the
// resource system calls. A plimit is shared by reference count, and dosetrlimit replaces a shared
// one with a private copy before changing it, unless PL_SHAREMOD is set. Because that work can
// sleep, dosetrlimit is a loop that repeats its checks after each sleep. CPU times are not
// measured per mode: calcru divides the total run time in proportion to the tick counts. The
// priority calls reach their targets through one template, and donice decides whether a nice value
// may change.
KERNEL_BEGIN

POOL_INIT(plimit_pool, sizeof(struct plimit), 0, 0, 0, "plimitpl", nullptr);
POOL_INIT(pstats_pool, sizeof(struct pstats), 0, 0, 0, "pstatspl", nullptr);
POOL_INIT(rusage_pool, sizeof(struct rusage), 0, 0, 0, "rusgepl", nullptr);

struct plimit limit0;
struct pstats pstat0;
// Ceilings in bytes that dosetrlimit applies to the data and stack limits, whoever asks.
int64_t maxdmap = 512LL * 1024 * 1024;
int64_t maxsmap = 32LL * 1024 * 1024;
// Recognised by its address, not its text: a record pointing here does not own its pattern, and
// limfree leaves it alone.
char defcorename[1024] = "%n.core";
int maxuprc = 160;
int nofile = 64;
ListHead<uidinfo> *uihashtbl;
// Used as a mask on the user id, so it must be one less than a power of two.
u_long uihash;

#ifndef VORLIX_HOST
static_assert(sizeof(struct uidinfo) == 24, "uidinfo is 24 bytes");
#endif

namespace {

constexpr int PRIO_MIN = -20;
constexpr int PRIO_MAX = 20;
constexpr int PRIO_PROCESS = 0;
constexpr int PRIO_PGRP = 1;
constexpr int PRIO_USER = 2;

void
clamp(struct rlimit *r, int64_t ceiling)
{
	if (r->rlim_cur > ceiling)
		r->rlim_cur = ceiling;
	if (r->rlim_max > ceiling)
		r->rlim_max = ceiling;
}

/* Opens or closes the stack between the old and the new soft limit. */
void
adjust_stack_access(struct proc *p, int64_t oldcur, int64_t newcur)
{
	vaddr_t addr;
	vsize_t size;
	int prot;

	// The stack grows down from USRSTACK, so the range that changes lies at its low end. Going
	// from 2 MB to 3 MB opens the 1 MB that starts at USRSTACK - 3 MB; going back closes the same
	// range.
	if (newcur > oldcur) {
		prot = VM_PROT_READ | VM_PROT_WRITE;
		size = (vsize_t)(newcur - oldcur);
		addr = (vaddr_t)(USRSTACK - newcur);
	} else {
		prot = 0;
		size = (vsize_t)(oldcur - newcur);
		addr = (vaddr_t)(USRSTACK - oldcur);
	}
	(void)uvm_map_protect(vmspace_map(p->p_vmspace), addr, addr + size, prot, 0);
}

void
set_timeval(struct timeval *tv, uint64_t us)
{
	tv->tv_sec = (time_t)(us / 1000000);
	tv->tv_usec = (suseconds_t)(us % 1000000);
}

} // namespace

/*
 * a * b / c, truncating, through a 128-bit product: the run-time split multiplies
 * microseconds by ticks, which overflows 64 bits after days of CPU time.
 */
uint64_t
muldiv64(uint64_t a, uint64_t b, uint64_t c)
{
	uint64_t al = a & 0xffffffffu, ah = a >> 32;
	uint64_t bl = b & 0xffffffffu, bh = b >> 32;
	uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
	// Sums three values below 2^32, so it cannot overflow; its upper half is the carry into hi.
	uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
	uint64_t lo = (ll & 0xffffffffu) | (mid << 32);
	uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);

	/* Shift-subtract division of hi:lo by c; the quotient's high word is dropped. */
	uint64_t q = 0, r = 0;
	for (int i = 127; i >= 0; i--) {
		// The bit shifted out of r is kept, because with a large c the remainder can need 65 bits.
		// When it is set, the true remainder exceeds c, and the subtraction modulo 2^64 still
		// gives the right result. c must not be zero; calcru returns before that case.
		uint64_t top = r >> 63;
		r = r << 1 | ((i >= 64 ? hi >> (i - 64) : lo >> i) & 1);
		q <<= 1;
		if (top || r >= c) {
			r -= c;
			q |= 1;
		}
	}
	return q;
}

struct plimit *
limcopy(struct plimit *lim)
{
	struct plimit *newlim = static_cast<struct plimit *>(pool_get(&plimit_pool, PR_MAYSLEEP));
	memcpy(newlim->pl_rlimit, lim->pl_rlimit, sizeof(newlim->pl_rlimit));
	if (lim->pl_corename == defcorename)
		newlim->pl_corename = defcorename;
	else {
		size_t len = strlen(lim->pl_corename) + 1;
		newlim->pl_corename = static_cast<char *>(malloc(len, M_TEMP, M_WAITOK));
		memcpy(newlim->pl_corename, lim->pl_corename, len);
	}
	// The copy starts unshared and without PL_SHAREMOD, so a later sharer of it gets a private
	// copy on change again.
	newlim->pl_flags = 0;
	newlim->pl_refcnt = 1;
	return newlim;
}

void
limfree(struct plimit *lim)
{
	int n = --lim->pl_refcnt;
	if (n > 0)
		return;
	// A negative count means that someone dropped a reference they did not hold, so the record may
	// already be in use elsewhere.
	if (n < 0)
		panic("limfree");
	if (lim->pl_corename != defcorename)
		free(lim->pl_corename, M_TEMP);
	pool_put(&plimit_pool, lim);
}

struct pstats *
pstatscopy(const struct pstats *ps)
{
	struct pstats *newps = static_cast<struct pstats *>(pool_get(&pstats_pool, PR_MAYSLEEP));
	// Usage starts from zero in the new record, while the timers and profiling state are carried
	// over.
	memset(&newps->pst_ru, 0, sizeof(newps->pst_ru));
	memset(&newps->pst_cru, 0, sizeof(newps->pst_cru));
	memcpy(newps->pst_timer, ps->pst_timer, sizeof(newps->pst_timer));
	newps->pst_prof = ps->pst_prof;
	return newps;
}

void
pstatsfree(struct pstats *ps)
{
	pool_put(&pstats_pool, ps);
}

// Sets one limit of p, with cred as the requester's credential, which need not be p's own. Each
// pass starts from the caller's unchanged limp and reads the current limit anew. The value is
// stored only in a pass that reached the end without copying the record or changing stack
// protection. A null refind means that p cannot go away during the call.
int
dosetrlimit(struct proc *p, struct pcred *cred, int which, const struct rlimit *limp,
    proc_refind_t refind, void *arg)
{
	/* Unsigned, so that a negative index cannot reach outside the array. */
	if ((u_int)which >= RLIM_NLIMITS)
		return EINVAL;
	if (limp->rlim_cur < 0 || limp->rlim_max < 0)
		return EINVAL;

	/* The stack protection already set for this change, should a later sleep repeat it. */
	int64_t opened_from = -1, opened_to = -1;
	for (bool slept = false;; slept = true) {
		int error;
		if (slept && refind != nullptr && (error = refind(arg, &p)) != 0)
			return error;
		// Must be computed in every pass, since p_limit may point to another record after a sleep.
		struct rlimit *alimp = &p->p_limit->pl_rlimit[which];
		if (limp->rlim_cur == alimp->rlim_cur && limp->rlim_max == alimp->rlim_max)
			return 0;
		if (limp->rlim_cur > limp->rlim_max)
			return EINVAL;
		// Only raising the hard limit needs privilege; lowering it, or moving the soft limit below
		// it, does not.
		if (limp->rlim_max > alimp->rlim_max &&
		    (error = suser(cred->pc_ucred, &p->p_acflag)) != 0)
			return error;

		struct plimit *old = p->p_limit;
		if (old->pl_refcnt > 1 && (old->pl_flags & PL_SHAREMOD) == 0) {
			// Our reference keeps the old record (and its address) while limcopy sleeps.
			old->pl_refcnt++;
			struct plimit *lim = limcopy(old);
			if (refind != nullptr && (error = refind(arg, &p)) != 0) {
				limfree(lim);
				limfree(old);
				return error;
			}
			// The copy is installed only if the process still uses the record it was made from.
			// This limfree drops the process's reference, and the one after the branch drops the
			// extra one taken above.
			if (p->p_limit == old) {
				p->p_limit = lim;
				limfree(old);
			} else
				limfree(lim);
			limfree(old);
			continue;
		}

		// Clamping works on a copy, so a repeated pass compares and clamps the original request.
		struct rlimit nl = *limp;
		switch (which) {
		case RLIMIT_DATA:
			clamp(&nl, maxdmap);
			break;
		case RLIMIT_STACK: {
			clamp(&nl, maxsmap);
			int64_t ssize = (int64_t)vmspace_ssize(p->p_vmspace) * PAGE_SIZE;
			// The stack cannot be limited below what it already uses.
			if (nl.rlim_cur < ssize || nl.rlim_max < ssize)
				return EINVAL;
			// Protection works on whole pages: with 4096-byte pages, 10000 becomes 12288.
			nl.rlim_cur = (nl.rlim_cur + PAGE_MASK) & ~(int64_t)PAGE_MASK;
			// Changing the protection may sleep, so the limit is not stored in the same pass. The
			// next pass finds the same pair in opened_from and opened_to, skips this step and
			// stores. If the old limit changed meanwhile, the pair differs and the protection is
			// adjusted again.
			if (nl.rlim_cur != alimp->rlim_cur &&
			    (opened_from != alimp->rlim_cur || opened_to != nl.rlim_cur)) {
				adjust_stack_access(p, alimp->rlim_cur, nl.rlim_cur);
				opened_from = alimp->rlim_cur;
				opened_to = nl.rlim_cur;
				continue;
			}
			break;
		}
		case RLIMIT_NOFILE:
			clamp(&nl, maxfiles);
			break;
		case RLIMIT_NPROC:
			clamp(&nl, maxproc);
			break;
		}
		*alimp = nl;
		return 0;
	}
}

void
calcru(struct proc *p, struct timeval *up, struct timeval *sp, struct timeval *ip)
{
	uint64_t ut, st, it;
	{
		// With interrupts blocked, the three counts belong to the same moment.
		SplGuard s(splhigh());
		ut = p->p_uticks;
		st = p->p_sticks;
		it = p->p_iticks;
	}

	uint64_t u = (uint64_t)p->p_rtime.tv_sec * 1000000 + (uint64_t)p->p_rtime.tv_usec;
	for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
	    l = list_next(l, &lwp::l_sibling)) {
		// An LWP on a CPU has a current run that is added to p_rtime here.
		if (l->l_stat != LSONPROC)
			continue;
		struct timeval run;
		sched_oncpu_time(l, &run);
		u += (uint64_t)run.tv_sec * 1000000 + (uint64_t)run.tv_usec;
	}

	uint64_t tot = ut + st + it;
	// Without ticks there is no ratio to use, and a zero divisor must not reach muldiv64, so the
	// time is split evenly.
	if (tot == 0) {
		set_timeval(up, u / 2);
		set_timeval(sp, u / 2);
		if (ip != nullptr)
			set_timeval(ip, 0);
		return;
	}
	// With 10 s of run time and 30 user, 10 system and 0 interrupt ticks, this gives 7.5 s and 2.5
	// s. Each share is at most u, so the quotient fits in 64 bits.
	set_timeval(up, muldiv64(u, ut, tot));
	set_timeval(sp, muldiv64(u, st, tot));
	if (ip != nullptr)
		set_timeval(ip, muldiv64(u, it, tot));
}

void
ruadd(struct rusage *ru, const struct rusage *ru2)
{
	ru->ru_utime.tv_sec += ru2->ru_utime.tv_sec;
	ru->ru_utime.tv_usec += ru2->ru_utime.tv_usec;
	// One carry is enough while both inputs are below a million: 700000 + 600000 becomes one
	// second and 300000.
	if (ru->ru_utime.tv_usec > 999999) {
		ru->ru_utime.tv_sec++;
		ru->ru_utime.tv_usec -= 1000000;
	}
	ru->ru_stime.tv_sec += ru2->ru_stime.tv_sec;
	ru->ru_stime.tv_usec += ru2->ru_stime.tv_usec;
	if (ru->ru_stime.tv_usec > 999999) {
		ru->ru_stime.tv_sec++;
		ru->ru_stime.tv_usec -= 1000000;
	}
	// The peak is the larger of the two, not their sum.
	if (ru->ru_maxrss < ru2->ru_maxrss)
		ru->ru_maxrss = ru2->ru_maxrss;
	// Adds the fields from ru_ixrss through ru_nivcsw as one array, so they must remain adjacent
	// int32_t members in that order.
	int32_t *dst = &ru->ru_ixrss;
	const int32_t *src = &ru2->ru_ixrss;
	for (int i = 0; i <= &ru->ru_nivcsw - &ru->ru_ixrss; i++)
		dst[i] += src[i];
}

int
donice(struct proc *caller, struct proc *target, int n)
{
	struct pcred *pc = caller->p_cred;
	uid_t teuid = target->p_cred->pc_ucred->cr_uid;

	// The caller must be super-user by real or effective id, or have one of them equal to the
	// target's effective id.
	if (pc->p_ruid != 0 && pc->pc_ucred->cr_uid != 0 && pc->pc_ucred->cr_uid != teuid &&
	    pc->p_ruid != teuid)
		return EPERM;
	if (n > PRIO_MAX)
		n = PRIO_MAX;
	if (n < PRIO_MIN)
		n = PRIO_MIN;
	// p_nice is unsigned and holds the value shifted by NZERO. A request of -30 is first limited
	// to -20 and then stored as NZERO - 20.
	n += NZERO;
	// Giving a process a better priority needs an effective super-user, even for one's own
	// process.
	if (n < target->p_nice && suser(pc->pc_ucred, &caller->p_acflag) != 0)
		return EACCES;
	target->p_nice = (u_char)n;
	SplGuard s(splhigh());
	resetprocpriority(target);
	return 0;
}

int
chgproccnt(uid_t uid, int diff)
{
	if (diff == 0)
		return 0;

	// With a mask of 63, user id 1000 falls in bucket 40.
	ListHead<uidinfo> *bucket = &uihashtbl[uid & uihash];
	struct uidinfo *uip;
	for (uip = list_first(bucket); uip != nullptr; uip = list_next(uip, &uidinfo::ui_hash))
		if (uip->ui_uid == uid)
			break;

	if (uip != nullptr) {
		uip->ui_proccnt += diff;
		KASSERT(uip->ui_proccnt >= 0);
		if (uip->ui_proccnt > 0)
			return (int)uip->ui_proccnt;
		// An entry with no processes left stays while it still has socket buffer space charged to
		// it.
		if (uip->ui_sbsize == 0) {
			list_remove(uip, &uidinfo::ui_hash);
			free(uip, M_PROC);
		}
		return 0;
	}

	// A decrease for a user without an entry means the counts are already inconsistent.
	if (diff < 0)
		panic("chgproccnt: lost user %lu", (unsigned long)uid);
	uip = static_cast<struct uidinfo *>(malloc(sizeof(*uip), M_PROC, M_WAITOK));
	list_insert_head(bucket, uip, &uidinfo::ui_hash);
	uip->ui_uid = uid;
	uip->ui_proccnt = diff;
	uip->ui_sbsize = 0;
	return diff;
}

int
chgsbsize(struct uidinfo *, u_long *hiwat, u_long to, rlim_t)
{
	*hiwat = to;
	return 1;
}

/* ---- System calls. ---- */

int
sys_getrlimit(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_getrlimit_args *>(v);
	if ((u_int)uap->which >= RLIM_NLIMITS)
		return EINVAL;
	return copyout(&l->l_proc->p_limit->pl_rlimit[uap->which], uaddr_ptr(uap->rlp),
	    sizeof(struct rlimit));
}

int
sys_setrlimit(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_setrlimit_args *>(v);
	struct proc *p = l->l_proc;
	struct rlimit alim;
	int error = copyin(uaddr_ptr(uap->rlp), &alim, sizeof(alim));
	if (error != 0)
		return error;
	// The caller is its own target and cannot exit during the call, so no refind function is
	// passed.
	return dosetrlimit(p, p->p_cred, uap->which, &alim);
}

int
sys_getrusage(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_getrusage_args *>(v);
	struct proc *p = l->l_proc;
	struct rusage *rup;

	switch (uap->who) {
	case RUSAGE_SELF:
		rup = &p->p_stats->pst_ru;
		// The times are written into the process's own statistics before the copy out; interrupt
		// time is not requested.
		calcru(p, &rup->ru_utime, &rup->ru_stime, nullptr);
		break;
	case RUSAGE_CHILDREN:
		rup = &p->p_stats->pst_cru;
		break;
	default:
		return EINVAL;
	}
	return copyout(rup, uaddr_ptr(uap->rusage), sizeof(*rup));
}

namespace {

/* Calls fn on every process the (which, who) pair names; ESRCH when none, EINVAL for which. */
template <class Fn>
int
for_each_prio_target(struct proc *curp, int which, int who, Fn fn)
{
	bool found = false;
	switch (which) {
	case PRIO_PROCESS: {
		// With PFIND_UNLOCK_FAIL a successful find returns with the list still locked, so fn runs
		// under the lock, which is released here afterwards. For who 0 no search was made and
		// there is no lock to release.
		struct proc *p = who == 0 ? curp : p_find(who, PFIND_UNLOCK_FAIL);
		if (p != nullptr) {
			found = true;
			fn(p);
			if (who != 0)
				proclist_unlock_read();
		}
		break;
	}
	case PRIO_PGRP: {
		struct pgrp *pg = who == 0 ? curp->p_pgrp : pg_find(who, PFIND_UNLOCK_FAIL);
		if (pg != nullptr) {
			for (struct proc *p = list_first(&pg->pg_members); p != nullptr;
			    p = list_next(p, &proc::p_pglist)) {
				found = true;
				fn(p);
			}
			if (who != 0)
				proclist_unlock_read();
		}
		break;
	}
	case PRIO_USER: {
		uid_t uid = who == 0 ? curp->p_cred->pc_ucred->cr_uid : (uid_t)who;
		proclist_lock_read();
		for (struct proc *p = list_first(&allproc); p != nullptr;
		    p = list_next(p, &proc::p_list)) {
			// Marker entries must be skipped before the credential is read, as they are not real
			// processes.
			if (p->p_flag & P_MARKER)
				continue;
			if (p->p_cred->pc_ucred->cr_uid == uid) {
				found = true;
				fn(p);
			}
		}
		proclist_unlock_read();
		break;
	}
	default:
		return EINVAL;
	}
	return found ? 0 : ESRCH;
}

} // namespace

int
sys_getpriority(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_getpriority_args *>(v);
	// One above the highest stored nice value, so the first target always replaces it.
	int low = NZERO + PRIO_MAX + 1;
	int error = for_each_prio_target(l->l_proc, uap->which, uap->who, [&](struct proc *p) {
		if (p->p_nice < low)
			low = p->p_nice;
	});
	if (error != 0)
		return error;
	// Removes the shift again: a stored NZERO - 5 is returned as -5, so a negative result is not
	// an error.
	retval[0] = low - NZERO;
	return 0;
}

int
sys_setpriority(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_setpriority_args *>(v);
	struct proc *curp = l->l_proc;
	int result = 0;
	int error = for_each_prio_target(curp, uap->which, uap->who, [&](struct proc *p) {
		result = donice(curp, p, uap->prio);
	});
	// A failed selection takes precedence, since result then still has its initial 0.
	return error != 0 ? error : result;
}

KERNEL_END

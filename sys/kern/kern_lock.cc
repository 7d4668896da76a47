/*
 * The lock manager.
 *
 * One CPU, no kernel preemption: a request runs alone between its sleeps, except for
 * interrupt handlers, so a sleep lock needs no interlock. A spin-lock request runs at
 * splhigh; a spinning waiter drops back to its caller's level while it spins so that
 * the interrupt handler that may release the lock can run.
 */
#include "kern/lock.h"

#include "kern/errno.h"
#include "kern/param.h"
#include "kern/systm.h"
#include "machine/intr.h"

// Grants shared, exclusive, upgrade, downgrade and drain requests on one lock structure that
// serves both sleep and spin locks. lockmgr works out who is asking, checks the drain state and
// hands the request to a handler, which waits through wait_clear for the bits in its way to clear
// and then records the hold. Claim bits set during a wait keep later requests from overtaking.
// Handlers take a pointer to the lock pointer, because transferlockers can move a sleeping waiter
// to another lock.
KERNEL_BEGIN

unsigned long spin_locks;

namespace {

// A claimed exclusive or upgrade request already blocks new readers, so a steady stream of them
// cannot starve a writer.
constexpr uint32_t BUSY_FOR_SHARED = LK_ST_HAVEEXCL | LK_ST_WANTEXCL | LK_ST_WANTUPGRADE;
// LK_ST_WANTEXCL is left out because req_exclusive has set that bit itself by the time it waits on
// this mask.
constexpr uint32_t BUSY_FOR_EXCL = LK_ST_HAVEEXCL | LK_ST_WANTUPGRADE | LK_ST_SHARED;
constexpr uint32_t BUSY_FOR_DRAIN = LK_ST_HAVEEXCL | LK_ST_WANTEXCL | LK_ST_WANTUPGRADE |
    LK_ST_SHARED | LK_WAIT_NONZERO;
constexpr pid_t THIS_CPU = 0;

/* Who makes a request: the LWP (sleep locks) or the CPU (spin locks). */
struct requester {
	struct lwp	*l;
	pid_t		pid;		/* or the CPU number */
	lwpid_t		lid;
	bool		spin;
	int		spl;		/* the caller's level (spin locks) */
	uint32_t	extflags;
};

inline bool
spinlock_p(const struct lock *lkp)
{
	return (lkp->lk_flags & LK_SPIN) != 0;
}

// The volatile read forces a fresh load on each pass of a spin loop; with a plain read the
// compiler could load once and loop forever.
inline uint32_t
flags_now(const struct lock *lkp)
{
	return *reinterpret_cast<const volatile uint32_t *>(&lkp->lk_flags);
}

// For a spin lock the CPU is the owner, so an interrupt handler running on it counts as the holder
// too. A sleep lock needs both process and LWP to match.
inline bool
held_by_me(const struct lock *lkp, const requester &r)
{
	if (r.spin)
		return lkp->lk_lockholder == THIS_CPU;
	return lkp->lk_lockholder == r.pid && lkp->lk_locklwp == r.lid;
}

inline void
count_hold(const requester &r, int delta)
{
	if (r.spin)
		spin_locks += (unsigned long)(long)delta;
	else
		lwp_lock_count(r.l, delta);
}

// Spin waiters poll the flags, so only sleep locks need a wakeup. It wakes all ordinary sleepers
// on the lock, and each tests its own bits again.
inline void
wakeup_waiters(struct lock *lkp)
{
	if ((lkp->lk_flags & LK_WAIT_NONZERO) != 0 && !spinlock_p(lkp))
		wakeup(lkp);
}

void
set_holder(struct lock *lkp, const requester &r)
{
	lkp->lk_lockholder = r.pid;
	lkp->lk_locklwp = r.spin ? 0 : r.lid;
}

void
clear_holder(struct lock *lkp)
{
	lkp->lk_lockholder = spinlock_p(lkp) ? LK_NOCPU : LK_NOPROC;
	lkp->lk_locklwp = 0;
}

void
drop_shared(struct lock *lkp, const requester &r)
{
	if (--lkp->lk_sharecount == 0)
		lkp->lk_flags &= ~LK_ST_SHARED;
	count_hold(r, -1);
}

/* Spin at the caller's level until every wanted bit is clear at splhigh. */
int
spin_wait_clear(struct lock *lkp, uint32_t wanted, bool drain, const requester &r)
{
	// A drainer is not counted as a waiter, since it waits for LK_WAIT_NONZERO to clear and would
	// otherwise wait for itself.
	if (!drain) {
		lkp->lk_waitcount++;
		lkp->lk_flags |= LK_WAIT_NONZERO;
	}
	// An interrupt may set a bit again between the inner loop and splhigh, so the test is repeated
	// at splhigh. The function returns at that level, and the caller can change the flags with no
	// gap.
	while ((flags_now(lkp) & wanted) != 0) {
		splx(r.spl);
		while ((flags_now(lkp) & wanted) != 0)
			;
		(void)splhigh();
	}
	if (!drain && --lkp->lk_waitcount == 0)
		lkp->lk_flags &= ~LK_WAIT_NONZERO;
	return 0;
}

/*
 * Sleep until every wanted bit is clear. A waiter moved by transferlockers continues on
 * the new lock, which the rest of the request then works on (*lkpp).
 */
int
sleep_wait_clear(struct lock **lkpp, uint32_t wanted, bool drain, const requester &r)
{
	struct lock *lkp = *lkpp;
	while ((lkp->lk_flags & wanted) != 0) {
		int error;
		if (drain) {
			// Drainers sleep on the address of lk_flags, apart from ordinary waiters, and lockmgr
			// wakes them once no busy bit is left.
			lkp->lk_flags |= LK_WAITDRAIN;
			error = ltsleep(&lkp->lk_flags, lkp->lk_prio, lkp->lk_wmesg,
			    lkp->lk_timo, nullptr);
		} else {
			lkp->lk_waitcount++;
			lkp->lk_flags |= LK_WAIT_NONZERO;
			error = ltsleep(lkp, lkp->lk_prio, lkp->lk_wmesg, lkp->lk_timo, nullptr);
			if (--lkp->lk_waitcount == 0)
				lkp->lk_flags &= ~LK_WAIT_NONZERO;
		}
		struct lock *newlock = lkp->lk_newlock;
		/* The last waiter to leave a lock being transferred wakes the transferer. */
		if (newlock != nullptr && lkp->lk_waitcount == 0)
			wakeup(&lkp->lk_newlock);
		// This comes before the move to the new lock: on an error *lkpp still names the old lock,
		// so the caller's drop_claim takes its claim bit back there.
		if (error != 0)
			return error;
		if (r.extflags & LK_OPT_SLEEPFAIL)
			return ENOLCK;
		if (newlock != nullptr)
			*lkpp = lkp = newlock;
	}
	return 0;
}

int
wait_clear(struct lock **lkpp, uint32_t wanted, bool drain, const requester &r)
{
	if (r.spin)
		return spin_wait_clear(*lkpp, wanted, drain, r);
	return sleep_wait_clear(lkpp, wanted, drain, r);
}

/* The last reader gave up its hold: a pending upgrade may go on. */
void
wake_if_unshared(struct lock *lkp)
{
	if (lkp->lk_sharecount == 0)
		wakeup_waiters(lkp);
}

/*
 * Give up a claim bit set on `claimed` once the wait is over on `now`. A waiter moved to
 * another lock leaves both alone: transferlockers clears the old lock's claims, and the
 * new lock's belong to its own waiters.
 */
void
drop_claim(struct lock *claimed, struct lock *now, uint32_t bit)
{
	if (claimed == now)
		now->lk_flags &= ~bit;
}

void
take_exclusive(struct lock *lkp, const requester &r)
{
	lkp->lk_flags |= LK_ST_HAVEEXCL;
	set_holder(lkp, r);
	if (lkp->lk_exclusivecount != 0)
		panic("lockmgr: non-zero exclusive count");
	lkp->lk_exclusivecount = 1;
	if (r.extflags & LK_OPT_SETRECURSE)
		lkp->lk_recurselevel = 1;
	count_hold(r, 1);
}

void
downgrade(struct lock *lkp, const requester &r)
{
	if (!held_by_me(lkp, r) || lkp->lk_exclusivecount == 0)
		panic("lockmgr: not holding exclusive lock");
	// The holds change kind but not number, so count_hold is not called.
	lkp->lk_sharecount += lkp->lk_exclusivecount;
	lkp->lk_flags |= LK_ST_SHARED;
	lkp->lk_exclusivecount = 0;
	lkp->lk_recurselevel = 0;
	lkp->lk_flags &= ~LK_ST_HAVEEXCL;
	clear_holder(lkp);
	wakeup_waiters(lkp);
}

int
req_shared(struct lock **lkpp, const requester &r)
{
	struct lock *lkp = *lkpp;
	if (held_by_me(lkp, r)) {
		/* An exclusive holder asking for shared: all its holds become shared. */
		lkp->lk_sharecount++;
		lkp->lk_flags |= LK_ST_SHARED;
		count_hold(r, 1);
		// With two exclusive holds the share count is 1 at this point and 3 after the downgrade,
		// so three releases are due.
		downgrade(lkp, r);
		return 0;
	}
	if ((r.extflags & LK_OPT_NOWAIT) && (lkp->lk_flags & BUSY_FOR_SHARED))
		return EBUSY;
	int error = wait_clear(lkpp, BUSY_FOR_SHARED, false, r);
	if (error)
		return error;
	lkp = *lkpp;
	lkp->lk_sharecount++;
	lkp->lk_flags |= LK_ST_SHARED;
	count_hold(r, 1);
	return 0;
}

int
req_exclusive(struct lock **lkpp, const requester &r)
{
	struct lock *lkp = *lkpp;
	if (held_by_me(lkp, r)) {
		if ((r.extflags & LK_OPT_CANRECURSE) || lkp->lk_recurselevel != 0) {
			lkp->lk_exclusivecount++;
			// The recurse level records the count at which recursion was allowed. Taking a second
			// hold with LK_OPT_SETRECURSE stores 2; a third hold then needs no flag, and
			// req_release clears the level when it gives up hold 2.
			if ((r.extflags & LK_OPT_SETRECURSE) && lkp->lk_recurselevel == 0)
				lkp->lk_recurselevel = lkp->lk_exclusivecount;
			count_hold(r, 1);
			return 0;
		}
		if (r.extflags & LK_OPT_RECURSEFAIL)
			return EDEADLK;
		panic("lockmgr: locking against myself");
	}
	if ((r.extflags & LK_OPT_NOWAIT) && (lkp->lk_flags & (BUSY_FOR_EXCL | LK_ST_WANTEXCL)))
		return EBUSY;
	// Exclusive requests take turns: first wait until no other has the lock or a claim, then set
	// the claim, then wait for readers and upgrades to finish. The claim stops new readers during
	// that second wait.
	int error = wait_clear(lkpp, LK_ST_HAVEEXCL | LK_ST_WANTEXCL, false, r);
	if (error)
		return error;
	struct lock *claimed = *lkpp;
	claimed->lk_flags |= LK_ST_WANTEXCL;
	error = wait_clear(lkpp, BUSY_FOR_EXCL, false, r);
	lkp = *lkpp;
	drop_claim(claimed, lkp, LK_ST_WANTEXCL);
	if (error) {
		/* Nobody must wait on a claim that was given up. */
		wakeup_waiters(lkp);
		return error;
	}
	take_exclusive(lkp, r);
	return 0;
}

// The shared hold is given up before any wait, so on an error the caller holds nothing. If another
// upgrade is pending, this one becomes an ordinary exclusive request, and the other holder may
// change the data before it is granted.
int
req_upgrade(struct lock **lkpp, const requester &r)
{
	struct lock *lkp = *lkpp;
	if (held_by_me(lkp, r) || lkp->lk_sharecount <= 0)
		panic("lockmgr: upgrade exclusive lock");
	drop_shared(lkp, r);
	/* A no-wait upgrade never sleeps: any reader left would make it wait. */
	if ((r.extflags & LK_OPT_NOWAIT) &&
	    ((lkp->lk_flags & LK_ST_WANTUPGRADE) || lkp->lk_sharecount > 0)) {
		wake_if_unshared(lkp);
		return EBUSY;
	}
	if ((lkp->lk_flags & LK_ST_WANTUPGRADE) == 0) {
		struct lock *claimed = lkp;
		lkp->lk_flags |= LK_ST_WANTUPGRADE;
		// Waiting for readers alone is enough, because LK_ST_WANTUPGRADE is in the busy masks of
		// both shared and exclusive requests and keeps them out.
		int error = wait_clear(lkpp, LK_ST_SHARED, false, r);
		lkp = *lkpp;
		drop_claim(claimed, lkp, LK_ST_WANTUPGRADE);
		if (error) {
			wakeup_waiters(lkp);
			return error;
		}
		take_exclusive(lkp, r);
		return 0;
	}
	/* Another upgrade is pending: let it proceed, and queue as an exclusive request. */
	wake_if_unshared(lkp);
	return req_exclusive(lkpp, r);
}

void
req_release(struct lock *lkp, const requester &r)
{
	if (lkp->lk_exclusivecount != 0) {
		if (!held_by_me(lkp, r)) {
			if (r.spin)
				panic("lockmgr: processor %lu, not exclusive lock holder %lu unlocking",
				    (unsigned long)THIS_CPU, (unsigned long)lkp->lk_lockholder);
			panic("lockmgr: pid %d, not exclusive lock holder %d unlocking",
			    r.pid, lkp->lk_lockholder);
		}
		if (lkp->lk_exclusivecount == lkp->lk_recurselevel)
			lkp->lk_recurselevel = 0;
		lkp->lk_exclusivecount--;
		count_hold(r, -1);
		if (lkp->lk_exclusivecount == 0) {
			lkp->lk_flags &= ~LK_ST_HAVEEXCL;
			clear_holder(lkp);
		}
	} else if (lkp->lk_sharecount != 0) {
		drop_shared(lkp, r);
	} else {
		panic("lockmgr: release of unlocked lock!");
	}
	wakeup_waiters(lkp);
}

int
req_drain(struct lock **lkpp, const requester &r)
{
	struct lock *lkp = *lkpp;
	if (held_by_me(lkp, r))
		panic("lockmgr: draining against myself");
	if ((r.extflags & LK_OPT_NOWAIT) && (lkp->lk_flags & BUSY_FOR_DRAIN))
		return EBUSY;
	int error = wait_clear(lkpp, BUSY_FOR_DRAIN, true, r);
	if (error)
		return error;
	lkp = *lkpp;
	// The drainer ends up as exclusive holder, with LK_ST_DRAINING making lockmgr refuse
	// everything but its release.
	lkp->lk_flags |= LK_ST_DRAINING | LK_ST_HAVEEXCL;
	set_holder(lkp, r);
	lkp->lk_exclusivecount = 1;
	if (r.extflags & LK_OPT_SETRECURSE)
		lkp->lk_recurselevel = 1;
	count_hold(r, 1);
	return 0;
}

/* The caller's identity for lockstatus; no context is the kernel itself. */
void
identify_quietly(const struct lock *lkp, requester *r)
{
	r->spin = spinlock_p(lkp);
	r->l = nullptr;
	r->lid = 0;
	if (r->spin) {
		r->pid = THIS_CPU;
		return;
	}
	struct lwp *l = curlwp;
	if (l == nullptr && doing_shutdown)
		l = lwp_lock_lwp0();
	if (l == nullptr) {
		r->pid = LK_KERNPROC;
		return;
	}
	r->l = l;
	r->pid = lwp_lock_pid(l);
	r->lid = lwp_lock_lid(l);
}

} // namespace

void
lockinit(struct lock *lkp, int prio, const char *wmesg, int timo, int flags)
{
	memset(lkp, 0, sizeof *lkp);
	lkp->lk_flags = (uint32_t)flags & LK_EXTFLG_MASK;
	lkp->lk_wmesg = wmesg;
	lkp->lk_newlock = nullptr;
	clear_holder(lkp);
	if ((flags & LK_SPIN) == 0) {
		lkp->lk_prio = prio;
		lkp->lk_timo = timo;
	}
}

int
lockmgr(struct lock *lkp, unsigned int flags, struct simplelock *)
{
	KASSERT((flags & LK_RETRY) == 0);

	requester r{};
	r.spin = spinlock_p(lkp);
	// The level must go up before the lock's state is tested; r.spl keeps the old one for use
	// while spinning and for the splx at the end.
	if (r.spin)
		r.spl = splhigh();
	if (((flags ^ lkp->lk_flags) & LK_SPIN) != 0)
		panic("lockmgr: sleep/spin mismatch");
	// Flags given to lockinit apply to every request on the lock, so a lock set up with
	// LK_OPT_CANRECURSE recurses without being asked.
	r.extflags = (flags | lkp->lk_flags) & LK_EXTFLG_MASK;

	bool after_panic = false;
	if (r.spin) {
		r.pid = THIS_CPU;
	} else {
		struct lwp *l = curlwp;
		if (l == nullptr) {
			if (!doing_shutdown)
				panic("lockmgr: no context");
			l = lwp_lock_lwp0();
			/* After a panic nothing may wait: a request that would is fatal. */
			if (panicstr != nullptr && (r.extflags & LK_OPT_NOWAIT) == 0) {
				r.extflags |= LK_OPT_NOWAIT;
				after_panic = true;
			}
		}
		r.l = l;
		r.pid = lwp_lock_pid(l);
		r.lid = lwp_lock_lid(l);
	}

	unsigned int type = flags & LK_TYPE_MASK;
	if (lkp->lk_flags & LK_ST_DRAINED)
		panic("lockmgr: using decommissioned lock");
	// A draining lock accepts one thing, the drainer's release. With LK_OPT_REENABLE the lock
	// becomes usable again; without it LK_ST_DRAINED makes any later request panic.
	if (lkp->lk_flags & LK_ST_DRAINING) {
		if (type != LK_REQ_RELEASE || !held_by_me(lkp, r))
			panic("lockmgr: non-release on draining lock: %d", (int)type);
		lkp->lk_flags &= ~LK_ST_DRAINING;
		if ((flags & LK_OPT_REENABLE) == 0)
			lkp->lk_flags |= LK_ST_DRAINED;
	}

	int error = 0;
	switch (type) {
	case LK_REQ_SHARED:
		error = req_shared(&lkp, r);
		break;
	case LK_REQ_DOWNGRADE:
		downgrade(lkp, r);
		break;
	case LK_REQ_EXCLUPGRADE:
		if (held_by_me(lkp, r) || lkp->lk_sharecount <= 0)
			panic("lockmgr: upgrade exclusive lock");
		if (lkp->lk_flags & LK_ST_WANTUPGRADE) {
			drop_shared(lkp, r);
			wake_if_unshared(lkp);
			// Unlike LK_REQ_UPGRADE, this request fails rather than let another upgrader go first,
			// and the shared hold is gone.
			error = EBUSY;
			break;
		}
		error = req_upgrade(&lkp, r);
		break;
	case LK_REQ_UPGRADE:
		error = req_upgrade(&lkp, r);
		break;
	case LK_REQ_EXCLUSIVE:
		error = req_exclusive(&lkp, r);
		break;
	case LK_REQ_RELEASE:
		req_release(lkp, r);
		break;
	case LK_REQ_DRAIN:
		error = req_drain(&lkp, r);
		break;
	default:
		if (r.spin)
			splx(r.spl);
		panic("lockmgr: unknown locktype request %d", (int)type);
	}

	// This runs after failed requests too, since a waiter that gives up may have been the last
	// thing a drainer was waiting for.
	if (!r.spin && (lkp->lk_flags & LK_WAITDRAIN) != 0 &&
	    (lkp->lk_flags & BUSY_FOR_DRAIN) == 0) {
		lkp->lk_flags &= ~LK_WAITDRAIN;
		wakeup(&lkp->lk_flags);
	}
	if (after_panic && error != 0)
		panic("lockmgr: deadlock (see previous panic)");
	if (r.spin)
		splx(r.spl);
	return error;
}

int
lockstatus(struct lock *lkp)
{
	requester r{};
	identify_quietly(lkp, &r);
	int s = r.spin ? splhigh() : 0;
	int result = 0;
	if (lkp->lk_exclusivecount != 0)
		result = held_by_me(lkp, r) ? LK_REQ_EXCLUSIVE : LK_HELD_OTHER;
	else if (lkp->lk_sharecount != 0)
		result = LK_REQ_SHARED;
	if (r.spin)
		splx(s);
	return result;
}

// Moves the sleeping waiters, not the holds. Each woken waiter leaves the old count and goes on
// with the new lock; the last one out wakes this function, which then clears lk_newlock. No
// drainer may be waiting on the old lock.
void
transferlockers(struct lock *from, struct lock *to)
{
	KASSERT(from != to);
	KASSERT((from->lk_flags & LK_WAITDRAIN) == 0);
	if ((from->lk_flags & LK_WAIT_NONZERO) == 0)
		return;
	from->lk_newlock = to;
	wakeup(from);
	(void)ltsleep(&from->lk_newlock, from->lk_prio, "lkxfer", 0, nullptr);
	// Moved waiters leave their claim bits behind on the old lock, and drop_claim does not touch
	// them.
	from->lk_flags &= ~(LK_ST_WANTUPGRADE | LK_ST_WANTEXCL);
	from->lk_newlock = nullptr;
	KASSERT((from->lk_flags & LK_WAIT_NONZERO) == 0);
}

void
lockmgr_printinfo(struct lock *lkp)
{
	if (lkp->lk_sharecount != 0) {
		printf(" lock type %s: SHARED (count %d)", lkp->lk_wmesg, lkp->lk_sharecount);
	} else if (lkp->lk_flags & LK_ST_HAVEEXCL) {
		printf(" lock type %s: EXCL (count %d) by ", lkp->lk_wmesg,
		    lkp->lk_exclusivecount);
		if (spinlock_p(lkp))
			printf("processor %lu", (unsigned long)lkp->lk_lockholder);
		else
			printf("pid %d.%d", lkp->lk_lockholder, lkp->lk_locklwp);
	} else {
		printf(" not locked");
	}
	if (!spinlock_p(lkp) && lkp->lk_waitcount > 0)
		printf(" with %d pending", lkp->lk_waitcount);
}

void
spinlock_switchcheck(void)
{
	if (spin_locks != 0)
		panic("spinlock_switchcheck: CPU %lu has %lu spin locks",
		    (unsigned long)THIS_CPU, spin_locks);
}

// Gives up all recursive holds at once and returns their number for spinlock_acquire_count to
// restore. Zero means the lock was not held exclusively and must not be passed on, as that
// function asserts a positive count.
int
spinlock_release_all(struct lock *lkp)
{
	KASSERT(spinlock_p(lkp));
	SplGuard s(splhigh());
	int count = 0;
	if (lkp->lk_exclusivecount != 0) {
		KASSERT(lkp->lk_lockholder == THIS_CPU);
		count = lkp->lk_exclusivecount;
		spin_locks -= (unsigned long)count;
		lkp->lk_exclusivecount = 0;
		lkp->lk_recurselevel = 0;
		lkp->lk_flags &= ~LK_ST_HAVEEXCL;
		clear_holder(lkp);
	}
	return count;
}

void
spinlock_acquire_count(struct lock *lkp, int count)
{
	KASSERT(spinlock_p(lkp));
	KASSERT(count > 0);
	requester r{};
	r.spin = true;
	r.pid = THIS_CPU;
	r.spl = splhigh();
	r.extflags = lkp->lk_flags & LK_EXTFLG_MASK;
	struct lock *l = lkp;
	(void)wait_clear(&l, LK_ST_HAVEEXCL | LK_ST_WANTEXCL, false, r);
	lkp->lk_flags |= LK_ST_WANTEXCL;
	(void)wait_clear(&l, BUSY_FOR_EXCL, false, r);
	lkp->lk_flags &= ~LK_ST_WANTEXCL;
	lkp->lk_flags |= LK_ST_HAVEEXCL;
	set_holder(lkp, r);
	lkp->lk_exclusivecount = (uint16_t)count;
	// With three holds restored, a level of 1 keeps recursion allowed until the third ordinary
	// release clears it.
	lkp->lk_recurselevel = 1;
	spin_locks += (unsigned long)count;
	splx(r.spl);
}

KERNEL_END

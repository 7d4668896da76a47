// Advisory byte-range locks. A file's granted locks form one list through lf_next,
// each owner's locks ordered by start and never overlapping; a request that has to wait
// sits in the waiter queue of the lock that blocks it and searches again from scratch
// after every wake-up, since the list may have changed meanwhile.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/fcntl.h"
#include "kern/lockf.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

KERNEL_BEGIN

POOL_INIT(lockfpool, sizeof(struct lockf), 0, 0, 0, "lockfpl", nullptr);

int maxlockdepth = 50;
const char lockf_wmesg[] = "lockf";

static int lf_clear_range(struct lockf *unlock, struct lockf **sparep);

static void
lf_free(struct lockf *lock)
{
	pool_put(&lockfpool, lock);
}

// Wakes every request queued on a lock; each searches for blockers again.
static void
lf_wake_waiters(struct lockf *listhead)
{
	struct lockf *wakelock;

	while ((wakelock = tailq_first(&listhead->lf_waiters)) != nullptr) {
		KASSERT(wakelock->lf_next == listhead);
		tailq_remove(&listhead->lf_waiters, wakelock, &lockf::lf_waitlink);
		wakelock->lf_next = nullptr;
		wakeup(wakelock);
	}
}

int
lf_findoverlap(struct lockf *lf, struct lockf *lock, int which, struct lockf ***prev,
    struct lockf **overlap)
{
	const off_t start = lock->lf_start, end = lock->lf_end;

	*overlap = lf;
	while (lf != nullptr) {
		if ((which == LF_SELF && lf->lf_owner != lock->lf_owner) ||
		    (which == LF_OTHERS && lf->lf_owner == lock->lf_owner)) {
			*prev = &lf->lf_next;
			*overlap = lf = lf->lf_next;
			continue;
		}
		// End -1 stands for infinity throughout; the compares are signed.
		if ((lf->lf_end != -1 && lf->lf_end < start) ||
		    (end != -1 && lf->lf_start > end)) {
			// Own locks are ordered by start: none further on can overlap.
			if (which == LF_SELF && end != -1 && lf->lf_start > end)
				return LF_NOOVERLAP;
			*prev = &lf->lf_next;
			*overlap = lf = lf->lf_next;
			continue;
		}
		if (lf->lf_start == start && lf->lf_end == end)
			return LF_SAME;
		if (lf->lf_start <= start && end != -1 &&
		    (lf->lf_end == -1 || lf->lf_end >= end))
			return LF_CONTAINS;
		if (start <= lf->lf_start &&
		    (end == -1 || (lf->lf_end != -1 && lf->lf_end <= end)))
			return LF_CONTAINED;
		if (lf->lf_start < start && (lf->lf_end == -1 || lf->lf_end >= start))
			return LF_STARTSBEFORE;
		if (lf->lf_start > start && end != -1 &&
		    (lf->lf_end == -1 || lf->lf_end > end))
			return LF_ENDSAFTER;
		panic("lf_findoverlap: default");
	}
	return LF_NOOVERLAP;
}

// Splits an existing lock around a range it contains, the contained record taking the
// middle; a cut through the middle takes the caller's spare record.
static void
lf_split_range(struct lockf *lock1, struct lockf *lock2, struct lockf **sparep)
{
	if (lock1->lf_start == lock2->lf_start) {
		lock1->lf_start = lock2->lf_end + 1;
		lock2->lf_next = lock1;
		return;
	}
	if (lock1->lf_end == lock2->lf_end) {
		lock1->lf_end = lock2->lf_start - 1;
		lock2->lf_next = lock1->lf_next;
		lock1->lf_next = lock2;
		return;
	}
	struct lockf *splitlock = *sparep;
	*sparep = nullptr;
	KASSERT(splitlock != nullptr);
	*splitlock = *lock1;
	splitlock->lf_start = lock2->lf_end + 1;
	tailq_init(&splitlock->lf_waiters);
	lock1->lf_end = lock2->lf_start - 1;
	splitlock->lf_next = lock1->lf_next;
	lock2->lf_next = splitlock;
	lock1->lf_next = lock2;
}

struct lockf *
lf_find_block(struct lockf *lock)
{
	struct lockf **prev = lock->lf_list;
	struct lockf *lf = *prev, *overlap;

	while (lf_findoverlap(lf, lock, LF_OTHERS, &prev, &overlap) != LF_NOOVERLAP) {
		if (lock->lf_kind == F_WRLCK || overlap->lf_kind == F_WRLCK)
			return overlap;
		lf = overlap->lf_next;
	}
	return nullptr;
}

/*
 * Whether a process-owned request that must wait for a process-owned lock would close a
 * cycle of waits. Granted locks do not keep a thread, so the chain goes from a blocking
 * lock to its owner process, to an LWP of that process asleep in "lockf" on a
 * process-owned request (its wait channel is the request), to the lock that request waits
 * on (its lf_next), to that lock's owner, and so on. Reaching the requester's process is a
 * cycle; a chain longer than maxlockdepth counts as one.
 */
static bool
lf_deadlock(struct lockf *lock, struct lockf *block)
{
	int depth = 0;

	while (block != nullptr && (block->lf_style & ADV_POSIX) != 0) {
		auto *owner = static_cast<struct proc *>(block->lf_owner);
		if (owner == lock->lf_owner)
			return true;
		if (++depth > maxlockdepth)
			return true;
		struct lockf *waitblock = nullptr;
		for (struct lwp *wl = list_first(&owner->p_lwps); wl != nullptr;
		    wl = list_next(wl, &lwp::l_sibling)) {
			if (wl->l_wchan == nullptr || wl->l_wmesg != lockf_wmesg)
				continue;
			auto *req = static_cast<struct lockf *>(const_cast<void *>(wl->l_wchan));
			if ((req->lf_style & ADV_POSIX) != 0 && req->lf_next != nullptr) {
				waitblock = req->lf_next;
				break;
			}
		}
		block = waitblock;
	}
	return false;
}

// Sets a lock, waiting for blockers when asked; consumes the record.
static int
lf_set_range(struct lockf *lock, struct lockf **sparep, struct simplelock *interlock)
{
	struct lockf *block;
	struct lockf **head = lock->lf_list;
	int priority = PLOCK;

	if (lock->lf_kind == F_WRLCK)
		priority += 4;
	priority |= PCATCH;

	while ((block = lf_find_block(lock)) != nullptr) {
		if ((lock->lf_style & ADV_WAIT) == 0) {
			lf_free(lock);
			return EWOULDBLOCK;
		}
		if ((lock->lf_style & ADV_POSIX) != 0 && (block->lf_style & ADV_POSIX) != 0 &&
		    lf_deadlock(lock, block)) {
			lf_free(lock);
			return EDEADLK;
		}
		// An upgrade of a whole-file lock gives up the shared lock before it waits,
		// so that two upgrading owners cannot wait for each other.
		if ((lock->lf_style & ADV_FLOCK) != 0 && lock->lf_kind == F_WRLCK) {
			lock->lf_kind = F_UNLCK;
			(void)lf_clear_range(lock, sparep);
			lock->lf_kind = F_WRLCK;
		}
		lock->lf_next = block;
		tailq_insert_tail(&block->lf_waiters, lock, &lockf::lf_waitlink);
		int error = ltsleep(lock, priority, lockf_wmesg, 0, interlock);
		// The file was cleaned meanwhile: its list may be freed memory by now.
		if (lock->lf_list == nullptr) {
			lf_free(lock);
			return EBADF;
		}
		// Still queued: the sleep ended without a wake-up (a signal).
		if (lock->lf_next != nullptr) {
			tailq_remove(&lock->lf_next->lf_waiters, lock, &lockf::lf_waitlink);
			lock->lf_next = nullptr;
		}
		if (error != 0) {
			lf_free(lock);
			return error;
		}
	}

	lock->lf_waiter = nullptr;
	struct lockf **prev = head;
	block = *head;
	bool needtolink = true;
	for (;;) {
		struct lockf *overlap;
		int ovcase = lf_findoverlap(block, lock, LF_SELF, &prev, &overlap);
		if (ovcase != LF_NOOVERLAP)
			block = overlap->lf_next;
		switch (ovcase) {
		case LF_NOOVERLAP:
			if (needtolink) {
				*prev = lock;
				lock->lf_next = overlap;
			}
			break;
		case LF_SAME:
			if (lock->lf_kind == F_RDLCK && overlap->lf_kind == F_WRLCK)
				lf_wake_waiters(overlap);
			overlap->lf_kind = lock->lf_kind;
			lf_free(lock);
			break;
		case LF_CONTAINS:
			if (overlap->lf_kind == lock->lf_kind) {
				lf_free(lock);
				break;
			}
			if (overlap->lf_start == lock->lf_start) {
				*prev = lock;
				lock->lf_next = overlap;
				overlap->lf_start = lock->lf_end + 1;
			} else
				lf_split_range(overlap, lock, sparep);
			lf_wake_waiters(overlap);
			break;
		case LF_CONTAINED:
			if (lock->lf_kind == F_RDLCK && overlap->lf_kind == F_WRLCK)
				lf_wake_waiters(overlap);
			else {
				struct lockf *ltmp;
				while ((ltmp = tailq_first(&overlap->lf_waiters)) != nullptr) {
					KASSERT(ltmp->lf_next == overlap);
					tailq_remove(&overlap->lf_waiters, ltmp, &lockf::lf_waitlink);
					ltmp->lf_next = lock;
					tailq_insert_tail(&lock->lf_waiters, ltmp, &lockf::lf_waitlink);
				}
			}
			if (needtolink) {
				*prev = lock;
				lock->lf_next = overlap->lf_next;
				prev = &lock->lf_next;
				needtolink = false;
			} else
				*prev = overlap->lf_next;
			lf_free(overlap);
			continue;
		case LF_STARTSBEFORE:
			lock->lf_next = overlap->lf_next;
			overlap->lf_next = lock;
			overlap->lf_end = lock->lf_start - 1;
			prev = &lock->lf_next;
			lf_wake_waiters(overlap);
			needtolink = false;
			continue;
		case LF_ENDSAFTER:
			if (needtolink) {
				*prev = lock;
				lock->lf_next = overlap;
			}
			overlap->lf_start = lock->lf_end + 1;
			lf_wake_waiters(overlap);
			break;
		}
		break;
	}
	return 0;
}

// Removes an owner's locks on a range; the unlock record itself stays the caller's.
static int
lf_clear_range(struct lockf *unlock, struct lockf **sparep)
{
	struct lockf **head = unlock->lf_list;
	struct lockf *lf = *head, *overlap;
	struct lockf **prev = head;
	int ovcase;

	if (lf == nullptr)
		return 0;
	while ((ovcase = lf_findoverlap(lf, unlock, LF_SELF, &prev, &overlap)) != LF_NOOVERLAP) {
		lf_wake_waiters(overlap);
		switch (ovcase) {
		case LF_SAME:
			*prev = overlap->lf_next;
			lf_free(overlap);
			break;
		case LF_CONTAINS:
			if (overlap->lf_start == unlock->lf_start) {
				overlap->lf_start = unlock->lf_end + 1;
				break;
			}
			lf_split_range(overlap, unlock, sparep);
			overlap->lf_next = unlock->lf_next;
			break;
		case LF_CONTAINED:
			*prev = overlap->lf_next;
			lf = overlap->lf_next;
			lf_free(overlap);
			continue;
		case LF_STARTSBEFORE:
			overlap->lf_end = unlock->lf_start - 1;
			prev = &overlap->lf_next;
			lf = overlap->lf_next;
			continue;
		case LF_ENDSAFTER:
			overlap->lf_start = unlock->lf_end + 1;
			break;
		}
		break;
	}
	return 0;
}

void
lf_purge(void **headv)
{
	auto **head = reinterpret_cast<struct lockf **>(headv);
	struct lockf *lf;

	while ((lf = *head) != nullptr) {
		struct lockf *wakelock;
		while ((wakelock = tailq_first(&lf->lf_waiters)) != nullptr) {
			tailq_remove(&lf->lf_waiters, wakelock, &lockf::lf_waitlink);
			wakelock->lf_next = nullptr;
			wakelock->lf_list = nullptr;
			wakeup(wakelock);
		}
		*head = lf->lf_next;
		lf_free(lf);
	}
}

// The get request: the first lock that would block the request, or unlock.
static int
lf_report_block(struct lockf *lock, struct flock *fl)
{
	struct lockf *block = lf_find_block(lock);

	if (block == nullptr) {
		fl->l_type = F_UNLCK;
		return 0;
	}
	fl->l_type = block->lf_kind;
	fl->l_whence = 0;
	fl->l_start = block->lf_start;
	fl->l_len = block->lf_end == -1 ? 0 : block->lf_end - block->lf_start + 1;
	if ((block->lf_style & ADV_POSIX) != 0)
		fl->l_pid = static_cast<struct proc *>(block->lf_owner)->p_pid;
	else
		fl->l_pid = -1;
	return 0;
}

int
lf_advlock(struct vop_advlock_args *ap, void **headv, off_t size)
{
	struct flock *fl = ap->a_fl;
	auto **head = reinterpret_cast<struct lockf **>(headv);
	struct lockf *lock, *sparelock = nullptr;
	off_t start, end;
	int error;

	if (ap->a_op == F_LOCKOP_PURGE) {
		lf_purge(headv);
		return 0;
	}

	switch (fl->l_whence) {
	case 0:
	case 1:
		// For 1 the caller has added the file position already.
		start = fl->l_start;
		break;
	case 2:
		if (__builtin_add_overflow(size, fl->l_start, &start))
			return EINVAL;
		break;
	default:
		return EINVAL;
	}
	if (start < 0)
		return EINVAL;
	// A negative length, or an end past the largest offset, would make a range that
	// ends before it starts; refused here rather than met by lf_findoverlap.
	if (fl->l_len < 0)
		return EINVAL;
	if (fl->l_len == 0)
		end = -1;
	else if (__builtin_add_overflow(start, fl->l_len - 1, &end))
		return EINVAL;
	// A range up to the largest offset is one to the end: every byte after one end is
	// then a representable offset, also where a lock is cut.
	if (end == INT64_MAX)
		end = -1;

	switch (ap->a_op) {
	case F_LOCKOP_UNLCK:
	case F_LOCKOP_SETLK:
		// A cut through the middle of a lock needs a second record.
		sparelock = static_cast<struct lockf *>(pool_get(&lockfpool, PR_MAYSLEEP));
		if (sparelock == nullptr)
			return ENOMEM;
		break;
	case F_LOCKOP_GETLK:
		break;
	default:
		return EINVAL;
	}

	lock = static_cast<struct lockf *>(pool_get(&lockfpool, PR_MAYSLEEP));
	if (lock == nullptr) {
		error = ENOMEM;
		goto out;
	}
	// The allocations may have slept: a file revoked meanwhile took its list along.
	if (ap->a_vp != nullptr && ap->a_vp->v_type == VBAD) {
		lf_free(lock);
		error = EBADF;
		goto out;
	}

	// Nothing to clear and nothing to report on an empty list.
	if (*head == nullptr && ap->a_op != F_LOCKOP_SETLK) {
		fl->l_type = F_UNLCK;
		lf_free(lock);
		error = 0;
		goto out;
	}

	lock->lf_start = start;
	lock->lf_end = end;
	lock->lf_owner = ap->a_id;
	lock->lf_list = head;
	lock->lf_kind = fl->l_type;
	lock->lf_style = static_cast<int16_t>(ap->a_flags);
	lock->lf_next = nullptr;
	tailq_init(&lock->lf_waiters);
	lock->lf_waitlink = {};
	lock->lf_waiter = curlwp;
	if ((ap->a_flags & ADV_POSIX) != 0) {
		struct proc *curproc = curlwp != nullptr ? curlwp->l_proc : nullptr;
		KASSERT(curproc == (struct proc *)ap->a_id);
	}

	switch (ap->a_op) {
	case F_LOCKOP_SETLK:
		// No vnode interlock on one processor: the sleep drops nothing.
		error = lf_set_range(lock, &sparelock, nullptr);
		break;
	case F_LOCKOP_UNLCK:
		error = lf_clear_range(lock, &sparelock);
		lf_free(lock);
		break;
	default:
		error = lf_report_block(lock, fl);
		lf_free(lock);
		break;
	}
out:
	if (sparelock != nullptr)
		lf_free(sparelock);
	return error;
}

KERNEL_END

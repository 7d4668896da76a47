/*
 * select, pselect, poll and pollts, and the selector record of waitable objects.
 *
 * No wake-up between a scan and the sleep is lost: selwakeup either clears the
 * scanner's L_SELECT flag or bumps nselcoll, and the decision to sleep tests both at
 * splhigh, so a changed object makes the thread scan again instead of sleeping.
 */
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sched.h"
#include "kern/select.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "machine/intr.h"

// Waits until descriptors become ready or a time-out passes. The system calls fetch their time-out
// and mask from user space and go through selcommon or pollcommon, which bring the request into
// kernel memory and make the time-out absolute. Both run sel_loop with their own scan, selscan or
// pollscan, and copy results out only if it succeeds. On the other side, selrecord notes a waiting
// process in an object's select_info and selwakeup wakes it. The two sides meet in selwait,
// nselcoll and the L_SELECT flag of each thread.
KERNEL_BEGIN

int selwait;
// Counts the wake-ups of records that several processes share. sel_loop compares it with the value
// read before its scan.
int nselcoll;

namespace {

constexpr int SEL_STACKWORDS = 48;	/* 192 bytes: six sets of nd <= 256 */
constexpr int POLL_STACKFDS = 32;	/* 256 bytes */
constexpr int SELPRI = PSOCK | PCATCH;	/* 280 */
// One entry per set, in selcommon's order: in, out, exceptional. Hang-up and error make a
// descriptor both readable and writable, so a selecting thread does not sleep through them.
constexpr int sel_flags[3] = {POLLRDNORM | POLLHUP | POLLERR, POLLWRNORM | POLLHUP | POLLERR,
    POLLRDBAND};

/* Checks a time-out and makes it absolute. */
int
timeout_absolute(struct timeval *tv)
{
	if (itimerfix(tv) != 0)
		return EINVAL;
	struct timeval now;
	{
		// Read at splhigh so that the clock interrupt cannot change the seconds between the two
		// fields.
		SplGuard s(splhigh());
		now = time;
	}
	// With an absolute end, sel_loop may sleep many times without stretching the wait.
	timeradd(tv, &now, tv);
	return 0;
}

// Counts set bits, not descriptors: one ready in two sets counts twice. obits is not cleared here;
// a pass that is followed by another found nothing and so set no bit.
int
selscan(struct proc *p, const uint32_t *ibits, uint32_t *obits, int nd, register_t *retval)
{
	struct filedesc *fdp = p->p_fd;
	int nwords = (nd + 31) >> 5, n = 0;

	for (int msk = 0; msk < 3; msk++) {
		const uint32_t *in = ibits + msk * nwords;
		uint32_t *out = obits + msk * nwords;
		for (int w = 0; w < nwords; w++) {
			// Each round drops the lowest set bit. In word 2, bit 3 is descriptor 67.
			for (uint32_t bits = in[w]; bits != 0; bits &= bits - 1) {
				int j = __builtin_ctz(bits), fd = (w << 5) + j;
				struct file *fp = fd_getfile(fdp, fd);
				if (fp == nullptr)
					return EBADF;
				file_use(fp);
				if ((*fp->f_ops->fo_poll)(fp, sel_flags[msk], p) != 0) {
					out[w] |= 1u << j;
					n++;
				}
				file_unuse(fp, p);
			}
		}
	}
	*retval = n;
	return 0;
}

// Unlike selscan, this does not fail on a bad descriptor: the entry gets POLLNVAL and counts as
// ready, which also keeps the caller from sleeping. Each entry's revents is written on every pass.
int
pollscan(struct proc *p, struct pollfd *fds, u_int nfd, register_t *retval)
{
	struct filedesc *fdp = p->p_fd;
	int n = 0;

	for (u_int i = 0; i < nfd; i++, fds++) {
		if (fds->fd >= fdp->fd_nslots) {
			fds->revents = POLLNVAL;
			n++;
		} else if (fds->fd < 0) {
			// A negative descriptor marks an entry to be passed over; it is not counted.
			fds->revents = 0;
		} else {
			struct file *fp = fd_getfile(fdp, fds->fd);
			if (fp == nullptr) {
				fds->revents = POLLNVAL;
				n++;
			} else {
				file_use(fp);
				int r = (*fp->f_ops->fo_poll)(fp, fds->events | POLLERR | POLLHUP, p);
				fds->revents = (int16_t)r;
				// Only the low 16 bits fit revents, so only they may make the entry count.
				if ((r & 0xffff) != 0)
					n++;
				file_unuse(fp, p);
			}
		}
	}
	*retval = n;
	return 0;
}

/*
 * Steps 4 to 7 of both engines: the mask, the scan-and-sleep loop, the mask restored,
 * the sleep's results mapped.
 */
template <class Scan>
int
sel_loop(struct lwp *l, struct timeval *atv, const void *mask, const char *wmesg,
    Scan scan, register_t *retval)
{
	struct proc *p = l->l_proc;
	sigset_t oldmask;
	int error = 0;

	if (mask != nullptr) {
		if ((error = sigprocmask1(p, SIG_SETMASK, static_cast<const sigset_t *>(mask),
		    &oldmask)) != 0)
			return error;
	}
	for (;;) {
		// Flag and count are set up before the scan, so an object that changes after its poll
		// routine has answered still leaves a trace.
		l->l_flag |= L_SELECT;
		int ncoll = nselcoll;
		if ((error = scan(retval)) != 0 || *retval != 0)
			break;
		int timo = 0;
		if (atv != nullptr) {
			// An end already reached leaves error and *retval at 0, the answer for a time-out.
			// Without atv, timo stays 0, which tsleep takes as no limit.
			timo = hzto(atv);
			if (timo <= 0)
				break;
		}
		int s = splhigh();
		if ((l->l_flag & L_SELECT) == 0 || nselcoll != ncoll) {
			splx(s);
			continue;
		}
		// The level stays raised into tsleep, so no interrupt falls between the test and the
		// sleep. From then on selwakeup finds the thread by its wait channel, not by the flag.
		l->l_flag &= ~L_SELECT;
		error = tsleep(&selwait, SELPRI, wmesg, timo);
		splx(s);
		// All selectors share selwait, so a plain wake-up says only that something may have
		// changed, and the loop scans again.
		if (error != 0)
			break;
	}
	if (mask != nullptr)
		(void)sigprocmask1(p, SIG_SETMASK, &oldmask, nullptr);
	l->l_flag &= ~L_SELECT;
	// A restarted call would read the relative time-out again and begin it anew, so a signal gives
	// EINTR. A sleep that ran out is no error.
	if (error == ERESTART)
		error = EINTR;
	else if (error == EWOULDBLOCK)
		error = 0;
	return error;
}

int
user_timeval(uaddr32_t utv, struct timeval *tv)
{
	struct timeval t;
	int error = copyin(uaddr_ptr(utv), &t, sizeof(t));
	if (error == 0)
		*tv = t;
	return error;
}


} // namespace

int
selcommon(struct lwp *l, register_t *retval, int nd, void *u_in, void *u_ou, void *u_ex,
    struct timeval *tv, const void *mask)
{
	struct proc *p = l->l_proc;
	uint32_t stkbits[SEL_STACKWORDS];
	uint32_t *bits = stkbits;
	void *uptrs[3] = {u_in, u_ou, u_ex};
	int error = 0;

	if (nd < 0)
		return EINVAL;
	// Descriptors past the table cannot be open; cutting nd also bounds the allocation below.
	if (nd > p->p_fd->fd_nslots)
		nd = p->p_fd->fd_nslots;
	int nwords = (nd + 31) >> 5;
	size_t setbytes = nwords * sizeof(uint32_t);
	// nd 256 takes 8 words a set, 48 in all, and fits the stack; nd 257 takes 9, 54 in all, and is
	// allocated.
	if (6 * nwords > SEL_STACKWORDS)
		bits = static_cast<uint32_t *>(malloc(6 * setbytes, M_TEMP, M_WAITOK));
	// Three input sets, then three result sets. With nd 70, nwords is 3: inputs start at words 0,
	// 3 and 6, results at 9, 12 and 15. Clearing makes a set passed as null scan as empty.
	uint32_t *ibits = bits, *obits = bits + 3 * nwords;
	memset(bits, 0, 6 * setbytes);
	for (int i = 0; i < 3 && error == 0; i++)
		if (uptrs[i] != nullptr)
			error = copyin(uptrs[i], ibits + i * nwords, setbytes);
	if (error == 0 && tv != nullptr)
		error = timeout_absolute(tv);
	if (error == 0)
		error = sel_loop(l, tv, mask, "select",
		    [&](register_t *rv) { return selscan(p, ibits, obits, nd, rv); }, retval);
	// After an error such as EBADF or EINTR the user's sets still hold what was asked.
	if (error == 0)
		for (int i = 0; i < 3 && error == 0; i++)
			if (uptrs[i] != nullptr)
				error = copyout(obits + i * nwords, uptrs[i], setbytes);
	if (bits != stkbits)
		free(bits, M_TEMP);
	return error;
}

int
pollcommon(struct lwp *l, register_t *retval, void *u_fds, u_int nfds, struct timeval *tv,
    const void *mask)
{
	struct proc *p = l->l_proc;
	struct pollfd stkfds[POLL_STACKFDS];
	struct pollfd *fds = stkfds;
	int error;

	// Every entry is examined and copied back, up to what a process may have open.
	if (nfds > (u_int)fd_limit(p))
		return EINVAL;
	size_t bytes = nfds * sizeof(struct pollfd);
	if (nfds > POLL_STACKFDS)
		fds = static_cast<struct pollfd *>(malloc(bytes, M_TEMP, M_WAITOK));
	error = copyin(u_fds, fds, bytes);
	if (error == 0 && tv != nullptr)
		error = timeout_absolute(tv);
	if (error == 0)
		error = sel_loop(l, tv, mask, "poll",
		    [&](register_t *rv) { return pollscan(p, fds, nfds, rv); }, retval);
	if (error == 0)
		error = copyout(fds, u_fds, bytes);
	if (fds != stkfds)
		free(fds, M_TEMP);
	return error;
}

int
sys_select(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_select_args *>(v);
	struct timeval atv, *tv = nullptr;

	if (uap->tv != 0) {
		int error = user_timeval(uap->tv, &atv);
		if (error != 0)
			return error;
		tv = &atv;
	}
	return selcommon(l, retval, uap->nd, uaddr_ptr(uap->in), uaddr_ptr(uap->ou),
	    uaddr_ptr(uap->ex), tv, nullptr);
}

int
sys_pselect(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_pselect_args *>(v);
	struct timeval atv, *tv = nullptr;
	sigset_t amask;
	const sigset_t *mask = nullptr;
	int error;

	if (uap->ts != 0) {
		if ((error = copyin_timespec_tv(uap->ts, &atv)) != 0)
			return error;
		tv = &atv;
	}
	if (uap->mask != 0) {
		if ((error = copyin(uaddr_ptr(uap->mask), &amask, sizeof(amask))) != 0)
			return error;
		mask = &amask;
	}
	return selcommon(l, retval, uap->nd, uaddr_ptr(uap->in), uaddr_ptr(uap->ou),
	    uaddr_ptr(uap->ex), tv, mask);
}

int
sys_poll(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_poll_args *>(v);
	struct timeval atv, *tv = nullptr;

	if (uap->timeout != -1) {
		// 1500 becomes 1 s and 500000 us. Only -1 means no limit.
		atv.tv_sec = uap->timeout / 1000;
		atv.tv_usec = (uap->timeout % 1000) * 1000;
		tv = &atv;
	}
	return pollcommon(l, retval, uaddr_ptr(uap->fds), uap->nfds, tv, nullptr);
}

int
sys_pollts(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_pollts_args *>(v);
	struct timeval atv, *tv = nullptr;
	sigset_t amask;
	const sigset_t *mask = nullptr;
	int error;

	if (uap->ts != 0) {
		if ((error = copyin_timespec_tv(uap->ts, &atv)) != 0)
			return error;
		tv = &atv;
	}
	if (uap->mask != 0) {
		if ((error = copyin(uaddr_ptr(uap->mask), &amask, sizeof(amask))) != 0)
			return error;
		mask = &amask;
	}
	return pollcommon(l, retval, uaddr_ptr(uap->fds), uap->nfds, tv, mask);
}

/* The selector record. */

void
selrecord(struct proc *selector, struct select_info *sip)
{
	pid_t mypid = selector->p_pid;

	// selwakeup visits each LWP of the recorded process, so a second thread of it needs no record
	// of its own.
	if (sip->sel_pid == mypid)
		return;
	if (sip->sel_pid != 0) {
		struct proc *p = p_find(sip->sel_pid, PFIND_UNLOCK);
		if (p != nullptr) {
			for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
			    l = list_next(l, &lwp::l_sibling)) {
				// The record has room for one pid. If a thread of that process still sleeps in
				// select or poll, the record is marked shared; otherwise the new pid replaces the
				// old.
				if (l->l_wchan == (void *)&selwait) {
					sip->sel_collision = 1;
					return;
				}
			}
		}
	}
	sip->sel_pid = mypid;
}

void
selwakeup(struct select_info *sip)
{
	if (sip->sel_pid == 0)
		return;
	// The further waiters are not recorded, so all sleeping selectors are woken, and those still
	// scanning notice the changed count.
	if (sip->sel_collision) {
		sip->sel_pid = 0;
		sip->sel_collision = 0;
		nselcoll++;
		wakeup(&selwait);
		return;
	}
	struct proc *p = p_find(sip->sel_pid, PFIND_UNLOCK);
	sip->sel_pid = 0;
	if (p == nullptr)
		return;
	for (struct lwp *l = list_first(&p->p_lwps); l != nullptr;
	    l = list_next(l, &lwp::l_sibling)) {
		SplGuard s(splhigh());
		if (l->l_wchan == (void *)&selwait) {
			// A thread on selwait that is not in plain sleep, such as a stopped one, is only taken
			// off the sleep queue and not made runnable.
			if (l->l_stat == LSSLEEP)
				setrunnable(l);
			else
				unsleep(l);
		} else if (l->l_flag & L_SELECT) {
			l->l_flag &= ~L_SELECT;
		}
	}
}

KERNEL_END

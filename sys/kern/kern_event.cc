/*
 * Kernel event queues: the filter registry, registration of knotes, the scan that
 * returns fired ones, the built-in filters (kqueues, processes, timers, always-ready
 * devices) and the kqueue file operations.
 *
 * The active queue and kq_count change only at splhigh, because event sources call
 * knote() from interrupt handlers. The scan puts a marker at the tail and stops there, so
 * a knote it re-queues (or one queued meanwhile) is not seen twice in one pass.
 */
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/select.h"
#include "kern/stat.h"
#include "kern/subr.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "machine/intr.h"

// A change enters through sys_kevent and kqueue_register, which find or make the knote for an
// identifier, filter and kqueue and attach it to its event source. The source later calls knote(),
// which asks each filter whether it fired and puts the knote on its kqueue's active queue.
// kqueue_scan_events takes knotes off that queue, asks the filter again and copies the events out.
// A knote can thus be on three lists at once: the descriptor table's, the source's and the active
// queue. Teardown calls knote_detach for the source first, while the knote's file or process
// pointer is still good, and then unlinks and frees it.
KERNEL_BEGIN

MALLOC_DEFINE(M_KEVENT, "kevent", "kevents/knotes");

struct pool knote_pool;
struct pool kqueue_pool;
int kq_timer_count;
int kq_timer_max = 4096;

namespace {

constexpr int KQ_PRI = PSOCK | PCATCH | PNORELOCK;	/* 792 */
constexpr int KQ_FILTER_GROWTH = 8;
constexpr size_t KQ_NAMEMAX = 256;
constexpr int TIMER_SLOW = 131072;	/* ms: above this, hz * (m / 1000) cannot overflow */

// Null filtops mark a number that exists but cannot be registered on: EVFILT_AIO, or an added
// filter since unregistered.
struct kfilter {
	const char		*name;
	int			filter;
	const struct filtops	*filtops;
};

struct timer_hook {
	struct callout	th_callout;
	int		th_ticks;
};

int filt_file_attach(struct knote *kn);
void filt_kqueue_detach(struct knote *kn);
int filt_kqueue_event(struct knote *kn, long hint);
int filt_proc_attach(struct knote *kn);
void filt_proc_detach(struct knote *kn);
int filt_proc_event(struct knote *kn, long hint);
int filt_timer_attach(struct knote *kn);
void filt_timer_detach(struct knote *kn);
int filt_timer_event(struct knote *kn, long hint);
int kqueue_register_change(struct kqueue *kq, struct kevent *kev, struct proc *p,
    bool cansleep);

// Only a starting point for descriptor filters. Attaching calls the file's fo_kqfilter, which has
// to replace kn_filtops with a table that has an event function, because kqueue_register_change
// calls f_event right after a successful attach.
const struct filtops file_event_filtops = {1, filt_file_attach, nullptr, nullptr};
const struct filtops kqueue_read_filtops = {1, nullptr, filt_kqueue_detach, filt_kqueue_event};
const struct filtops proc_event_filtops = {0, filt_proc_attach, filt_proc_detach,
    filt_proc_event};
const struct filtops timer_event_filtops = {0, filt_timer_attach, filt_timer_detach,
    filt_timer_event};

// kfilter_find_number indexes this table by filter number, so the order of the entries must follow
// the EVFILT values.
const struct kfilter kfilter_builtin_table[EVFILT_SYSCOUNT] = {
	{"EVFILT_READ", EVFILT_READ, &file_event_filtops},
	{"EVFILT_WRITE", EVFILT_WRITE, &file_event_filtops},
	{"EVFILT_AIO", EVFILT_AIO, nullptr},
	{"EVFILT_VNODE", EVFILT_VNODE, &file_event_filtops},
	{"EVFILT_PROC", EVFILT_PROC, &proc_event_filtops},
	{"EVFILT_SIGNAL", EVFILT_SIGNAL, &sig_filtops},
	{"EVFILT_TIMER", EVFILT_TIMER, &timer_event_filtops},
};

struct kfilter *kfilter_added_table;
int kfilter_added_count;
int kfilter_added_capacity;
// The name an unregistered slot points at once its own copy is freed, so that the strcmp in
// kfilter_byname still has a string to read.
char kfilter_no_name[1];

// Added filters are numbered on from EVFILT_SYSCOUNT, so number EVFILT_SYSCOUNT + 2 is entry 2 of
// the added table. The pointer returned goes stale when kfilter_register replaces that table.
const struct kfilter *
kfilter_find_number(int filter)
{
	const struct kfilter *kf;
	if (filter >= 0 && filter < EVFILT_SYSCOUNT)
		kf = &kfilter_builtin_table[filter];
	else if (filter >= EVFILT_SYSCOUNT && filter - EVFILT_SYSCOUNT < kfilter_added_count)
		kf = &kfilter_added_table[filter - EVFILT_SYSCOUNT];
	else
		return nullptr;
	KASSERT(kf->filter == filter);
	return kf;
}

const struct kfilter *
kfilter_byname(const char *name, bool *builtin)
{
	for (const auto &kf : kfilter_builtin_table)
		if (strcmp(kf.name, name) == 0) {
			*builtin = true;
			return &kf;
		}
	*builtin = false;
	for (int i = 0; i < kfilter_added_count; i++)
		if (strcmp(kfilter_added_table[i].name, name) == 0)
			return &kfilter_added_table[i];
	return nullptr;
}

// Folds the second byte into the first before masking: with mask 63, ident 0x1234 gives 0x34 ^
// 0x12 = 0x26, bucket 38.
u_long
kn_hash(uint32_t ident, u_long mask)
{
	return (ident ^ (ident >> 8)) & mask;
}

/* The list a knote hangs on in its kqueue's table. */
struct knote **
kn_tablelist(struct knote *kn, struct filedesc *fdp)
{
	if (kn->kn_filtops->f_isfd)
		return &fdp->fd_knlists[kn->kn_kevent.ident];
	return &fdp->fd_knhtable[kn_hash(kn->kn_kevent.ident, fdp->fd_knhmask)];
}

// Three kinds of waiter are told: threads asleep in the scan, pollers recorded by kqueue_poll_op,
// and knotes of other kqueues that watch this one. Clearing KQ_SLEEPING spares further wakeups
// until a scan sleeps again.
void
kqueue_wakeup_waiters(struct kqueue *kq)
{
	if (kq->kq_flags & KQ_SLEEPING) {
		kq->kq_flags &= ~KQ_SLEEPING;
		wakeup(kq);
	}
	selwakeup(&kq->kq_selinfo);
	knote(kq->kq_selinfo.sel_klist, 0);
}

/* Called at splhigh. */
void
knote_enqueue_active(struct knote *kn)
{
	struct kqueue *kq = kn->kn_kq;
	KASSERT((kn->kn_status & KN_QUEUED) == 0);
	tailq_insert_tail(&kq->kq_active, kn, &knote::kn_queue);
	kn->kn_status |= KN_QUEUED;
	// Scan markers sit on the queue without being counted, so kq_count, and not an empty queue,
	// tells whether events are pending.
	kq->kq_count++;
	kqueue_wakeup_waiters(kq);
}

/* Called at splhigh. */
void
knote_dequeue(struct knote *kn)
{
	struct kqueue *kq = kn->kn_kq;
	KASSERT(kn->kn_status & KN_QUEUED);
	tailq_remove(&kq->kq_active, kn, &knote::kn_queue);
	kn->kn_status &= ~KN_QUEUED;
	kq->kq_count--;
}

// A disabled knote only gets KN_ACTIVE, which is how a later KEV_ENABLE knows to queue it. One
// already queued is not queued again, so several firings before a scan become one event.
void
knote_activate(struct knote *kn)
{
	SplGuard s(splhigh());
	kn->kn_status |= KN_ACTIVE;
	if ((kn->kn_status & (KN_QUEUED | KN_DISABLED)) == 0)
		knote_enqueue_active(kn);
}

/*
 * Room in the table for a knote of ident: the descriptor lists grown past it, or the hash
 * made. With M_NOSLEEP nothing sleeps and a shortage is ENOMEM.
 */
int
knote_list_room(struct filedesc *fdp, bool isfd, uint32_t ident, int mflags)
{
	if (isfd) {
		while ((u_int)fdp->fd_knsize <= ident) {
			int oldsize = fdp->fd_knsize < 0 ? 0 : fdp->fd_knsize, size = oldsize;
			while ((u_int)size <= ident)
				size += KQ_EXTENT;
			auto *list = static_cast<struct knote **>(
			    malloc(size * sizeof(struct knote *), M_KEVENT, mflags | M_ZEROED));
			if (list == nullptr)
				return ENOMEM;
			// malloc may have slept, and another thread may have put in a larger array. The size
			// is compared with the one read before the call, and on a change the work starts over
			// with the new array.
			if ((fdp->fd_knsize < 0 ? 0 : fdp->fd_knsize) != oldsize) {
				free(list, M_KEVENT);	// grown while we slept
				continue;
			}
			if (fdp->fd_knlists != nullptr) {
				memcpy(list, fdp->fd_knlists, oldsize * sizeof(struct knote *));
				free(fdp->fd_knlists, M_KEVENT);
			}
			fdp->fd_knlists = list;
			fdp->fd_knsize = size;
		}
	} else if (fdp->fd_knhmask == 0) {
		u_long mask;
		void *table = hashinit(KN_HASHSIZE, HASH_LIST, M_KEVENT, mflags, &mask);
		if (table == nullptr)
			return ENOMEM;
		// Tested again because hashinit may sleep. A table made meanwhile is kept, since knotes
		// may already hang in it, and ours is discarded.
		if (fdp->fd_knhmask == 0) {
			fdp->fd_knhtable = static_cast<struct knote **>(table);
			fdp->fd_knhmask = mask;
		} else {
			hashdone(table, M_KEVENT);
		}
	}
	return 0;
}

/* Links a new knote into its kqueue's table, which has room for it (knote_list_room). */
void
knote_attach_list(struct knote *kn, struct filedesc *fdp)
{
	struct knote **list = kn_tablelist(kn, fdp);
	kn->kn_link = *list;
	*list = kn;
	kn->kn_status = 0;
}

// Takes the knote off its event source only. Its table link, queue entry and memory are left to
// knote_drop_free.
void
knote_detach(struct knote *kn)
{
	if (kn->kn_filtops->f_detach != nullptr)
		(*kn->kn_filtops->f_detach)(kn);
}

/* Unlinks, dequeues, ends the file use of a descriptor filter, and frees. */
void
knote_drop_free(struct knote *kn, struct proc *p, struct filedesc *fdp)
{
	for (struct knote **kp = kn_tablelist(kn, fdp); *kp != nullptr; kp = &(*kp)->kn_link)
		if (*kp == kn) {
			*kp = kn->kn_link;
			break;
		}
	{
		SplGuard s(splhigh());
		if (kn->kn_status & KN_QUEUED)
			knote_dequeue(kn);
	}
	if (kn->kn_filtops->f_isfd)
		file_unuse(kn->kn_fp, p);
	pool_put(&knote_pool, kn);
}

/* Filters. */

int
filt_file_attach(struct knote *kn)
{
	struct file *fp = kn->kn_fp;
	return (*fp->f_ops->fo_kqfilter)(fp, kn);
}

void
filt_kqueue_detach(struct knote *kn)
{
	auto *kq = static_cast<struct kqueue *>(kn->kn_fp->f_data);
	klist_remove(&kq->kq_selinfo.sel_klist, kn);
}

// The hint is ignored; the event's data is the number of knotes now pending on the watched kqueue.
int
filt_kqueue_event(struct knote *kn, long)
{
	auto *kq = static_cast<struct kqueue *>(kn->kn_fp->f_data);
	kn->kn_kevent.data = kq->kq_count;
	return kn->kn_kevent.data > 0;
}

int
filt_proc_attach(struct knote *kn)
{
	struct proc *p = p_find((pid_t)kn->kn_kevent.ident, PFIND_UNLOCK);
	if (p == nullptr)
		return ESRCH;
	struct proc *curp = curlwp->l_proc;
	if ((p->p_cred->p_ruid != curp->p_cred->p_ruid || (p->p_flag & P_SUGID) != 0) &&
	    suser(curp->p_cred->pc_ucred, &curp->p_acflag) != 0)
		return EACCES;

	kn->kn_proc = p;
	// Forced on, so the scan zeroes fflags after each report and a process event is delivered
	// once.
	kn->kn_kevent.flags |= KEV_CLEAR;
	// Set by filt_proc_event for a tracked child, with the parent's pid as the wanted data. The
	// non-zero fflags make the check after attaching fire at once.
	if (kn->kn_kevent.flags & KEV_CHILD) {
		// The first event of a tracked child: who forked it.
		kn->kn_kevent.data = kn->kn_wantdata;
		kn->kn_kevent.fflags = PNOTE_CHILD;
		kn->kn_kevent.flags &= ~KEV_CHILD;
	}
	klist_insert(&p->p_klist.slh_first, kn);
	return 0;
}

void
filt_proc_detach(struct knote *kn)
{
	// The exit event has already taken this knote off the process's list, and the process may be
	// gone, so kn_proc must not be followed.
	if (kn->kn_status & KN_DETACHED)
		return;
	struct proc *p = kn->kn_proc;
	KASSERT(p->p_stat == SZOMB || p_find((pid_t)kn->kn_kevent.ident, PFIND_UNLOCK) == p);
	klist_remove(&p->p_klist.slh_first, kn);
}

int
filt_proc_event(struct knote *kn, long hint)
{
	// The hint packs the event bits together with, for a fork, the child's pid. The scan passes 0,
	// which adds no event and just asks whether any flag has been collected.
	uint32_t event = (uint32_t)hint & PNOTE_PCTRLMASK;

	if (kn->kn_wantflags & event)
		kn->kn_kevent.fflags |= event;
	// Exit fires even when it was not asked for. KEV_ONESHOT makes the scan deliver the knote
	// without asking the filter again and then free it, as nothing more can happen to it.
	if (event == PNOTE_EXIT) {
		klist_remove(&kn->kn_proc->p_klist.slh_first, kn);
		kn->kn_status |= KN_DETACHED;
		kn->kn_kevent.flags |= KEV_EOF | KEV_ONESHOT;
		return 1;
	}
	if (event == PNOTE_FORK && (kn->kn_wantflags & PNOTE_TRACK)) {
		// The child gets a knote of its own, with the same wants and user data, on its own process
		// list. The null proc passed below does no harm: it is only used for giving back a file
		// use, which this filter has none of.
		struct kevent kev;
		kev.ident = (uint32_t)hint & PNOTE_PDATAMASK;
		kev.filter = kn->kn_kevent.filter;
		kev.flags = kn->kn_kevent.flags | KEV_ADD | KEV_ENABLE | KEV_CHILD;
		kev.fflags = kn->kn_wantflags;
		kev.data = kn->kn_proc->p_pid;
		kev.udata = kn->kn_kevent.udata;
		kev.kev_pad = 0;
		// Inside knote(), whose walk holds the next knote: no sleep here.
		if (kqueue_register_change(kn->kn_kq, &kev, nullptr, false) != 0)
			kn->kn_kevent.fflags |= PNOTE_TRACKERR;
	}
	return kn->kn_kevent.fflags != 0;
}

// data counts the expiries since the last report, so a slow reader sees how many it missed. A
// one-shot timer is not set again.
void
filt_timer_expire(void *arg)
{
	auto *kn = static_cast<struct knote *>(arg);
	auto *th = static_cast<struct timer_hook *>(kn->kn_hook);

	kn->kn_kevent.data++;
	knote_activate(kn);
	if ((kn->kn_kevent.flags & KEV_ONESHOT) == 0)
		callout_schedule(&th->th_callout, th->th_ticks);
}

int
filt_timer_attach(struct knote *kn)
{
	if (kq_timer_count >= kq_timer_max)
		return ENOMEM;
	// The period is the user's signed data word: a negative one is no period.
	int32_t m = (int32_t)kn->kn_wantdata;
	if (m < 0)
		return EINVAL;
	// With hz 100, 25 ms gives 2 ticks. 5 ms gives 0, which is raised to 1 below. 200500 ms takes
	// the second form and gives 100 * 200 = 20000 ticks, dropping the odd half second.
	int64_t ticks = m < TIMER_SLOW ? (int64_t)m * hz / 1000 : (int64_t)hz * (m / 1000);
	if (ticks > INT32_MAX)
		ticks = INT32_MAX;
	if (ticks == 0) {
		if (m == 0)
			return EINVAL;
		ticks = 1;
	}
	// Past this point the function returns no error, so each increment is matched by the decrement
	// in filt_timer_detach. A failed attach is dropped without a detach and must not have counted.
	kq_timer_count++;
	kn->kn_kevent.flags |= KEV_CLEAR;
	auto *th = static_cast<struct timer_hook *>(malloc(sizeof(struct timer_hook), M_KEVENT, M_WAITOK));
	callout_init(&th->th_callout);
	th->th_ticks = (int)ticks;
	kn->kn_hook = th;
	// Set last, because the expiry function reads kn_hook and th_ticks.
	callout_reset(&th->th_callout, th->th_ticks, filt_timer_expire, kn);
	return 0;
}

void
filt_timer_detach(struct knote *kn)
{
	auto *th = static_cast<struct timer_hook *>(kn->kn_hook);
	// The callout is stopped before its memory is freed, as the callout structure lies inside th.
	callout_stop(&th->th_callout);
	free(th, M_KEVENT);
	kq_timer_count--;
}

int
filt_timer_event(struct knote *kn, long)
{
	return kn->kn_kevent.data != 0;
}

/* The kqueue file operations. */

int
kqueue_read_op(struct file *, off_t *, struct uio *, struct ucred *, int)
{
	return ENXIO;
}

int
kqueue_ioctl_op(struct file *, u_long com, void *data, struct proc *)
{
	auto *km = static_cast<struct kfilter_mapping *>(data);

	switch (com) {
	case KQ_FILTERNAME: {
		const struct kfilter *kf = kfilter_find_number((int)km->filter);
		if (kf == nullptr)
			return ENOENT;
		return copyoutstr(kf->name, uaddr_ptr(km->name), km->len, nullptr);
	}
	case KQ_FILTERNUMBER: {
		auto *name = static_cast<char *>(malloc(KQ_NAMEMAX, M_KEVENT, M_WAITOK));
		int error = copyinstr(uaddr_ptr(km->name), name, KQ_NAMEMAX, nullptr);
		if (error == 0) {
			bool builtin;
			const struct kfilter *kf = kfilter_byname(name, &builtin);
			// A built-in name is answered even when it has no operations, so EVFILT_AIO has a
			// number though registering on it fails. An added entry without operations counts as
			// absent.
			if (kf == nullptr || (kf->filtops == nullptr && !builtin))
				error = ENOENT;
			else
				km->filter = (uint32_t)kf->filter;
		}
		free(name, M_KEVENT);
		return error;
	}
	default:
		return ENOTTY;
	}
}

int
kqueue_fcntl_op(struct file *, u_int, void *, struct proc *)
{
	return ENOTTY;
}

int
kqueue_poll_op(struct file *fp, int events, struct proc *p)
{
	auto *kq = static_cast<struct kqueue *>(fp->f_data);
	int revents = 0;

	if (events & (POLLIN | POLLRDNORM)) {
		if (kq->kq_count > 0)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(p, &kq->kq_selinfo);
	}
	return revents;
}

int
kqueue_stat_op(struct file *fp, struct stat *st, struct proc *)
{
	auto *kq = static_cast<struct kqueue *>(fp->f_data);
	memset(st, 0, sizeof(*st));
	st->st_mode = S_IFIFO;
	st->st_size = kq->kq_count;
	st->st_blksize = sizeof(struct kevent);
	return 0;
}

/* Drops this kqueue's knotes from a table list; descriptor lists end their file uses. */
void
kqueue_drop_list(struct kqueue *kq, struct knote **list, struct proc *p, bool isfd)
{
	for (struct knote **kp = list; *kp != nullptr;) {
		struct knote *kn = *kp;
		if (kn->kn_kq != kq) {
			kp = &kn->kn_link;
			continue;
		}
		*kp = kn->kn_link;
		knote_detach(kn);
		if (isfd)
			file_unuse(kn->kn_fp, p);
		pool_put(&knote_pool, kn);
	}
}

int
kqueue_close_op(struct file *fp, struct proc *p)
{
	auto *kq = static_cast<struct kqueue *>(fp->f_data);
	struct filedesc *fdp = kq->kq_fdtable;

	for (int i = 0; i < fdp->fd_knsize; i++)
		kqueue_drop_list(kq, &fdp->fd_knlists[i], p, true);
	// The mask is one less than the number of buckets, hence the inclusive loop; a mask of 0 means
	// the hash was never made.
	if (fdp->fd_knhmask != 0)
		for (u_long i = 0; i <= fdp->fd_knhmask; i++)
			kqueue_drop_list(kq, &fdp->fd_knhtable[i], p, false);
	pool_put(&kqueue_pool, kq);
	fp->f_data = nullptr;
	return 0;
}

// A kqueue can itself be watched, but only for reading. The knote's operations are replaced here,
// as file_event_filtops expects.
int
kqueue_kqfilter_op(struct file *fp, struct knote *kn)
{
	auto *kq = static_cast<struct kqueue *>(fp->f_data);
	if (kn->kn_kevent.filter != EVFILT_READ)
		return EPERM;
	KASSERT(fp == kn->kn_fp);
	kn->kn_filtops = &kqueue_read_filtops;
	klist_insert(&kq->kq_selinfo.sel_klist, kn);
	return 0;
}

/* One time-out in ticks for the scan: -1 do not sleep, 0 no time-out. */
int
scan_ticks(const struct timeval *atv)
{
	if (atv == nullptr)
		return 0;
	int ticks = hzto(atv);
	return ticks <= 0 ? -1 : ticks;
}

int
kqueue_scan_events(struct file *fp, int maxevents, uint8_t *ulistp, const struct timeval *utv,
    struct proc *p, register_t *retval)
{
	auto *kq = static_cast<struct kqueue *>(fp->f_data);
	struct timeval atv;
	const struct timeval *tvp = nullptr;
	int count = maxevents, nkev = 0, error = 0;

	*retval = 0;
	if (count <= 0)
		return 0;
	if (utv != nullptr) {
		atv = *utv;
		if (itimerfix(&atv) != 0)
			return EINVAL;
		struct timeval now;
		{
			SplGuard s(splhigh());
			now = time;
		}
		// Made an absolute deadline, so that every later scan_ticks call gives what is left: a
		// 5-second wait woken in vain after 2 seconds sleeps 3 more. A zero time-out is already
		// due and never sleeps.
		timeradd(&atv, &now, &atv);
		tvp = &atv;
	}
	int timeout = scan_ticks(tvp);

	// Zeroed so that kn_filtops is null, the sign by which another scanner knows a marker from a
	// real knote.
	auto *marker = static_cast<struct knote *>(
	    malloc(sizeof(struct knote), M_KEVENT, M_WAITOK | M_ZEROED));
	struct kevent *kevp = kq->kq_evbuf;

	for (;;) {
		// Held from the test of kq_count until tsleep, so an interrupt cannot queue a knote
		// between the two and have its wakeup lost.
		int s = splhigh();
		if (kq->kq_count == 0) {
			if (timeout < 0) {
				error = EWOULDBLOCK;
			} else {
				kq->kq_flags |= KQ_SLEEPING;
				error = tsleep(kq, KQ_PRI, "kqread", timeout);
			}
			splx(s);
			// Being woken does not promise an event, since another scanner may have taken it; the
			// count is tested again unless the deadline has passed.
			if (error == 0) {
				if (tvp != nullptr && (timeout = scan_ticks(tvp)) < 0)
					break;
				continue;
			}
			// An interrupted wait is reported as EINTR and not restarted, while a time-out is a
			// success with no events.
			if (error == ERESTART)
				error = EINTR;
			else if (error == EWOULDBLOCK)
				error = 0;
			break;
		}

		tailq_insert_tail(&kq->kq_active, marker, &knote::kn_queue);
		bool again = false;
		while (count != 0) {
			struct knote *kn = tailq_first(&kq->kq_active);
			tailq_remove(&kq->kq_active, kn, &knote::kn_queue);
			if (kn == marker) {
				// True only when the pass reached its marker without returning anything, because
				// the queued knotes were disabled or no longer ready. The call then goes back to
				// waiting.
				again = count == maxevents;
				break;
			}
			if (kn->kn_filtops == nullptr) {
				// Another scanner's marker.
				tailq_insert_tail(&kq->kq_active, kn, &knote::kn_queue);
				continue;
			}
			kq->kq_count--;
			// KN_ACTIVE is left set, so KEV_ENABLE puts the knote back on the queue.
			if (kn->kn_status & KN_DISABLED) {
				kn->kn_status &= ~KN_QUEUED;
				continue;
			}
			// The condition may have passed since the knote was queued, for instance when a
			// watched kqueue has been emptied, so the filter is asked again. One-shot knotes are
			// delivered without asking.
			if ((kn->kn_kevent.flags & KEV_ONESHOT) == 0 &&
			    (*kn->kn_filtops->f_event)(kn, 0) == 0) {
				kn->kn_status &= ~(KN_QUEUED | KN_ACTIVE);
				continue;
			}
			*kevp++ = kn->kn_kevent;
			nkev++;
			if (kn->kn_kevent.flags & KEV_ONESHOT) {
				// The knote was taken off the queue by hand above. With the flag still set,
				// knote_drop_free would try to remove it a second time.
				kn->kn_status &= ~KN_QUEUED;
				splx(s);
				knote_detach(kn);
				knote_drop_free(kn, p, kq->kq_fdtable);
				s = splhigh();
			} else if (kn->kn_kevent.flags & KEV_CLEAR) {
				kn->kn_kevent.data = 0;
				kn->kn_kevent.fflags = 0;
				kn->kn_status &= ~(KN_QUEUED | KN_ACTIVE);
			} else {
				// Without KEV_CLEAR the knote goes back behind the marker and stays pending, so
				// later scans report it for as long as its filter says it is ready.
				tailq_insert_tail(&kq->kq_active, kn, &knote::kn_queue);
				kq->kq_count++;
			}
			count--;
			// The kqueue's buffer holds KQ_NEVENTS events, so a longer request goes out in
			// batches. The priority level is lowered around copyout, and both the buffer and the
			// user pointer move on before the loop resumes.
			if (nkev == KQ_NEVENTS) {
				splx(s);
				error = copyout(kq->kq_evbuf, ulistp, sizeof(struct kevent) * nkev);
				ulistp += sizeof(struct kevent) * nkev;
				nkev = 0;
				kevp = kq->kq_evbuf;
				s = splhigh();
				if (error != 0)
					break;
			}
		}
		splx(s);
		if (again) {
			if (tvp != nullptr && (timeout = scan_ticks(tvp)) < 0)
				break;
			continue;
		}
		break;
	}
	// The marker is still queued when the scan stopped on the count or an error.
	{
		// Looked for and not simply removed, because a scan that met its marker or ended in the
		// sleep has none queued. It must be off the queue before it is freed.
		SplGuard s(splhigh());
		for (struct knote *kn = tailq_first(&kq->kq_active); kn != nullptr;
		    kn = tailq_next(kn, &knote::kn_queue))
			if (kn == marker) {
				tailq_remove(&kq->kq_active, marker, &knote::kn_queue);
				break;
			}
	}
	if (nkev != 0 && error == 0)
		error = copyout(kq->kq_evbuf, ulistp, sizeof(struct kevent) * nkev);
	free(marker, M_KEVENT);
	*retval = maxevents - count;
	return error;
}

struct timespec32 {
	int32_t		tv_sec;
	int32_t		tv_nsec;
};

} // namespace

const struct fileops kqueue_fileops = {
	kqueue_read_op, kqueue_read_op, kqueue_ioctl_op, kqueue_fcntl_op, kqueue_poll_op,
	kqueue_stat_op, kqueue_close_op, kqueue_kqfilter_op,
};

void
kqueue_init(void)
{
	pool_init(&knote_pool, sizeof(struct knote), 0, 0, 0, "knotepl", nullptr);
	pool_init(&kqueue_pool, sizeof(struct kqueue), 0, 0, 0, "kqueuepl", nullptr);
}

void
klist_insert(struct knote **list, struct knote *kn)
{
	kn->kn_objnext = *list;
	*list = kn;
}

void
klist_remove(struct knote **list, struct knote *kn)
{
	for (struct knote **kp = list; *kp != nullptr; kp = &(*kp)->kn_objnext)
		if (*kp == kn) {
			*kp = kn->kn_objnext;
			return;
		}
}

// Event sources call this with their own list. Knotes stay on the list after firing, so they can
// fire again, unless the filter unlinks them.
void
knote(struct knote *list, long hint)
{
	for (struct knote *kn = list, *next; kn != nullptr; kn = next) {
		next = kn->kn_objnext;	// an exit event unlinks kn
		if ((*kn->kn_filtops->f_event)(kn, hint))
			knote_activate(kn);
	}
}

// The list must be one of the descriptor table's own, since the loop ends only because
// knote_drop_free unlinks the head each time.
void
knote_remove(struct proc *p, struct knote **list)
{
	struct knote *kn;
	while ((kn = *list) != nullptr) {
		knote_detach(kn);
		knote_drop_free(kn, p, kn->kn_kq->kq_fdtable);
	}
}

// fd indexes the lists without a check, so the caller must know that it is below fd_knsize.
void
knote_fdclose(struct proc *p, int fd)
{
	struct filedesc *fdp = p->p_fd;
	knote_remove(p, &fdp->fd_knlists[fd]);
}

namespace {

/*
 * One change. A new knote's record and its room in the table are taken before anything
 * is looked up, since those allocations may sleep and a close or another change may come
 * meanwhile; after them nothing sleeps. Without cansleep none sleeps either (ENOMEM).
 */
int
kqueue_register_change(struct kqueue *kq, struct kevent *kev, struct proc *p, bool cansleep)
{
	struct filedesc *fdp = kq->kq_fdtable;
	const struct kfilter *kf = kfilter_find_number(kev->filter);
	struct file *fp = nullptr;
	struct knote *kn = nullptr, *newkn = nullptr;
	int error = 0;

	if (kf == nullptr || kf->filtops == nullptr)
		return EINVAL;
	const struct filtops *fops = kf->filtops;

	if (kev->flags & KEV_ADD) {
		// A descriptor that is not open grows no list.
		if (fops->f_isfd && fd_getfile(fdp, (int)kev->ident) == nullptr)
			return EBADF;
		newkn = static_cast<struct knote *>(
		    pool_get(&knote_pool, cansleep ? PR_MAYSLEEP : PR_NOSLEEP));
		if (newkn == nullptr)
			return ENOMEM;
		error = knote_list_room(fdp, fops->f_isfd != 0, kev->ident,
		    cansleep ? M_WAITOK : M_NOSLEEP);
		if (error != 0)
			goto done;
	}

	if (fops->f_isfd) {
		if ((fp = fd_getfile(fdp, (int)kev->ident)) == nullptr) {
			error = EBADF;
			goto done;
		}
		// This use belongs to the local fp until a new knote takes it over; on every other path it
		// is given back at done.
		file_use(fp);
		// The lists may be shorter than the descriptor number when nothing was ever added for it,
		// and then there is no knote to find.
		if ((int)kev->ident < fdp->fd_knsize)
			for (kn = fdp->fd_knlists[kev->ident]; kn != nullptr; kn = kn->kn_link)
				if (kn->kn_kq == kq && kn->kn_kevent.filter == kev->filter)
					break;
	} else if (fdp->fd_knhmask != 0) {
		for (kn = fdp->fd_knhtable[kn_hash(kev->ident, fdp->fd_knhmask)]; kn != nullptr;
		    kn = kn->kn_link)
			if (kn->kn_kevent.ident == kev->ident && kn->kn_kq == kq &&
			    kn->kn_kevent.filter == kev->filter)
				break;
	}

	if (kn == nullptr && (kev->flags & KEV_ADD) == 0) {
		error = ENOENT;
		goto done;
	}

	if (kev->flags & KEV_ADD) {
		if (kn == nullptr) {
			kn = newkn;
			newkn = nullptr;
			memset(kn, 0, sizeof(*kn));
			kn->kn_fp = fp;
			// What the user asked for is kept apart from what has happened. fflags and data are
			// cleared before the event is copied, so the knote starts with nothing fired.
			kn->kn_wantflags = kev->fflags;
			kn->kn_wantdata = (uint32_t)kev->data;
			kev->fflags = 0;
			kev->data = 0;
			kn->kn_kevent = *kev;
			kn->kn_kq = kq;
			kn->kn_filtops = fops;
			knote_attach_list(kn, fdp);
			error = (*fops->f_attach)(kn);
			// The knote now holds the file use, through success or its drop.
			fp = nullptr;
			if (error != 0) {
				// The attach may have swapped the operations before failing. They are put back so
				// that the drop looks in the right list.
				kn->kn_filtops = fops;
				knote_drop_free(kn, p, fdp);
				goto done;
			}
		} else {
			// Adding an existing knote changes only its wants and user data. The filter is not
			// attached again, so a running timer keeps its old period. The spare record is
			// returned at done.
			kn->kn_wantflags = kev->fflags;
			kn->kn_wantdata = (uint32_t)kev->data;
			kn->kn_kevent.udata = kev->udata;
		}
		// Asked at once, so a condition that already holds is reported without waiting for the
		// source to signal it.
		int s = splhigh();
		if ((*kn->kn_filtops->f_event)(kn, 0)) {
			kn->kn_status |= KN_ACTIVE;
			if ((kn->kn_status & (KN_QUEUED | KN_DISABLED)) == 0)
				knote_enqueue_active(kn);
		}
		splx(s);
	} else if (kev->flags & KEV_DELETE) {
		knote_detach(kn);
		knote_drop_free(kn, p, fdp);
		goto done;
	}

	// A knote already queued stays there, and the scan discards it when it gets that far. If both
	// flags are given, the enable below wins.
	if (kev->flags & KEV_DISABLE) {
		SplGuard s(splhigh());
		kn->kn_status |= KN_DISABLED;
	}
	if (kev->flags & KEV_ENABLE) {
		SplGuard s(splhigh());
		kn->kn_status &= ~KN_DISABLED;
		// Fired while disabled and not on the queue: it is queued now, so the event is late but
		// not lost.
		if ((kn->kn_status & (KN_ACTIVE | KN_QUEUED)) == KN_ACTIVE)
			knote_enqueue_active(kn);
	}
done:
	if (newkn != nullptr)
		pool_put(&knote_pool, newkn);
	if (fp != nullptr)
		file_unuse(fp, p);
	return error;
}

} // namespace

int
kqueue_register(struct kqueue *kq, struct kevent *kev, struct proc *p)
{
	return kqueue_register_change(kq, kev, p, true);
}

int
sys_kqueue(struct lwp *l, const void *, register_t *retval)
{
	struct proc *p = l->l_proc;
	struct file *fp;
	int fd;

	int error = falloc(p, &fp, &fd);
	if (error != 0)
		return error;
	fp->f_flags = FF_READ | FF_WRITE;
	fp->f_type = FT_KQUEUE;
	fp->f_ops = &kqueue_fileops;
	auto *kq = static_cast<struct kqueue *>(pool_get(&kqueue_pool, PR_MAYSLEEP));
	memset(kq, 0, sizeof(*kq));
	tailq_init(&kq->kq_active);
	kq->kq_fdtable = p->p_fd;
	fp->f_data = kq;
	*retval = fd;
	// A negative size means the table has had no kqueue yet. knote_list_room compares the size as
	// unsigned, where a negative one would look huge and the lists would never be grown.
	if (p->p_fd->fd_knsize < 0)
		p->p_fd->fd_knsize = 0;
	// Cleared only once f_data points at a complete kqueue, as until then the file is marked
	// unfinished.
	fp->f_state &= ~FILE_LARVAL;
	file_unuse(fp, p);
	return 0;
}

int
sys_kevent(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_kevent_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp = fd_getfile(p->p_fd, uap->fd);
	struct timeval atv, *tvp = nullptr;
	int error = 0, nerrors = 0;

	if (fp == nullptr || fp->f_type != FT_KQUEUE)
		return EBADF;
	file_use(fp);
	// Read before any change is applied, so a bad time-out address leaves the kqueue as it was.
	// Nanoseconds are cut to microseconds: 1999 becomes 1.
	if (uap->timeout != 0) {
		struct timespec32 ts;
		if ((error = copyin(uaddr_ptr(uap->timeout), &ts, sizeof(ts))) != 0)
			goto done;
		atv.tv_sec = ts.tv_sec;
		atv.tv_usec = ts.tv_nsec / 1000;
		tvp = &atv;
	}

	{
		auto *kq = static_cast<struct kqueue *>(fp->f_data);
		auto *changes = static_cast<uint8_t *>(uaddr_ptr(uap->changelist));
		auto *events = static_cast<uint8_t *>(uaddr_ptr(uap->eventlist));
		int nchanges = uap->nchanges, nevents = uap->nevents;

		while (nchanges > 0) {
			// Changes pass through the kqueue's buffer in batches; KQ_NEVENTS + 1 changes take two
			// rounds.
			int n = nchanges > KQ_NEVENTS ? KQ_NEVENTS : nchanges;
			if ((error = copyin(changes, kq->kq_evbuf, n * sizeof(struct kevent))) != 0)
				goto done;
			for (int i = 0; i < n; i++) {
				struct kevent *kevp = &kq->kq_evbuf[i];
				// The system flags are for the kernel's own use, so they are dropped from what the
				// user passed.
				kevp->flags &= ~KEV_SYSFLAGS;
				error = kqueue_register(kq, kevp, p);
				if (error == 0)
					continue;
				// With no room left to report in, the error becomes the result of the call.
				// Changes already made stay in force, and the rest are not tried.
				if (nevents <= 0)
					goto done;
				// Otherwise the failed change is returned as an event whose data is the error
				// number, and the loop carries on with the next one.
				kevp->flags = KEV_ERROR;
				kevp->data = error;
				if ((error = copyout(kevp, events, sizeof(*kevp))) != 0)
					goto done;
				events += sizeof(*kevp);
				nevents--;
				nerrors++;
			}
			nchanges -= n;
			changes += n * sizeof(struct kevent);
		}
		// Reported errors replace the scan: the call returns their count at once and does not wait
		// for events.
		if (nerrors != 0) {
			*retval = nerrors;
			error = 0;
			goto done;
		}
		error = kqueue_scan_events(fp, nevents, events, tvp, p, retval);
	}
done:
	file_unuse(fp, p);
	return error;
}

int
kfilter_register(const char *name, const struct filtops *filtops, int *retfilter)
{
	bool builtin;

	if (name == nullptr || name[0] == '\0' || filtops == nullptr)
		return EINVAL;
	if (kfilter_byname(name, &builtin) != nullptr)
		return EEXIST;
	if (kfilter_added_count >= INT32_MAX - EVFILT_SYSCOUNT)
		return EINVAL;
	// The table grows 8 entries at a time. The copied entries keep their name and operation
	// pointers, so only the old array is freed.
	if (kfilter_added_count == kfilter_added_capacity) {
		int cap = kfilter_added_capacity + KQ_FILTER_GROWTH;
		auto *table = static_cast<struct kfilter *>(
		    malloc(cap * sizeof(struct kfilter), M_KEVENT, M_WAITOK | M_ZEROED));
		if (kfilter_added_table != nullptr) {
			memcpy(table, kfilter_added_table,
			    kfilter_added_count * sizeof(struct kfilter));
			free(kfilter_added_table, M_KEVENT);
		}
		kfilter_added_table = table;
		kfilter_added_capacity = cap;
	}
	size_t len = strlen(name) + 1;
	// Both the name and the operations are copied, so the caller need not keep its own.
	auto *copy = static_cast<char *>(malloc(len, M_KEVENT, M_WAITOK));
	memcpy(copy, name, len);
	auto *ops = static_cast<struct filtops *>(malloc(sizeof(struct filtops), M_KEVENT, M_WAITOK));
	*ops = *filtops;
	struct kfilter *kf = &kfilter_added_table[kfilter_added_count];
	kf->name = copy;
	kf->filtops = ops;
	// The number follows from the slot. As kfilter_added_count never goes down, a number is not
	// handed out twice.
	kf->filter = EVFILT_SYSCOUNT + kfilter_added_count;
	kfilter_added_count++;
	if (retfilter != nullptr)
		*retfilter = kf->filter;
	return 0;
}

int
kfilter_unregister(const char *name)
{
	bool builtin;

	if (name == nullptr || name[0] == '\0')
		return EINVAL;
	const struct kfilter *found = kfilter_byname(name, &builtin);
	// Tested before the null check; kfilter_byname sets builtin to false when it finds nothing, so
	// an unknown name gets ENOENT.
	if (builtin)
		return EINVAL;
	if (found == nullptr)
		return ENOENT;
	auto *kf = const_cast<struct kfilter *>(found);
	free(const_cast<char *>(kf->name), M_KEVENT);
	// The slot is emptied but not removed, since closing the gap would renumber the filters after
	// it.
	kf->name = kfilter_no_name;
	free(const_cast<struct filtops *>(kf->filtops), M_KEVENT);
	kf->filtops = nullptr;
	return 0;
}

KERNEL_END

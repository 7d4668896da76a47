// Kernel threads and the queue of creation requests made before process 1 exists.
#include <stdarg.h>

#include "kern/fork.h"
#include "kern/kthread.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/systm.h"

// Forks kernel threads from lwp0 and holds back callbacks that come too early to do so. Until
// kthread_run_deferred_queue runs, kthread_create appends each callback to a first-in, first-out
// list. That function sets kthread_create_now and drains the list, and from then on kthread_create
// calls straight through.
KERNEL_BEGIN

namespace {

struct kthread_q {
	struct kthread_q *kq_next;
	void (*kq_func)(void *);
	void *kq_arg;
};

struct kthread_q *kthread_q_first;
// Points at the link to fill next, so appending to an empty list needs no special case.
struct kthread_q **kthread_q_last = &kthread_q_first;

} // namespace

int kthread_create_now;

int
kthread_create1(void (*func)(void *), void *arg, struct proc **newpp, const char *fmt, ...)
{
	struct proc *p2;
	int error = fork1(&lwp0, FORK_SHAREVM | FORK_SHARECWD | FORK_SHAREFILES | FORK_SHARESIGS,
	    SIGCHLD, nullptr, 0, func, arg, nullptr, &p2);
	if (error)
		return error;

	/* Its stack is never swapped, and its exiting children go to init. */
	p2->p_flag |= P_SYSTEM | P_NOCLDWAIT;
	list_first(&p2->p_lwps)->l_flag |= L_INMEM;

	va_list ap;
	va_start(ap, fmt);
	/* Kernel-thread names are kept to 15 characters. */
	vsnprintf(p2->p_comm, 16, fmt, ap);
	va_end(ap);

	if (newpp != nullptr)
		*newpp = p2;
	return 0;
}

void
kthread_exit(int ecode)
{
	struct lwp *l = curlwp;
	if (ecode != 0)
		printf("WARNING: thread `%s' (%d) exits with status %d\n", l->l_proc->p_comm,
		    l->l_proc->p_pid, ecode);
	// exit1 takes a wait status with the exit code in its second byte: ecode 1 becomes 0x100.
	exit1(l, ecode << 8);
}

void
kthread_create(void (*func)(void *), void *arg)
{
	if (kthread_create_now) {
		(*func)(arg);
		return;
	}
	auto *kq = static_cast<struct kthread_q *>(malloc(sizeof(struct kthread_q), M_TEMP, M_NOSLEEP));
	if (kq == nullptr)
		panic("unable to allocate kthread_q");
	kq->kq_next = nullptr;
	kq->kq_func = func;
	kq->kq_arg = arg;
	*kthread_q_last = kq;
	kthread_q_last = &kq->kq_next;
}

void
kthread_run_deferred_queue(void)
{
	// Set before draining, so a callback that itself calls kthread_create is served at once.
	kthread_create_now = 1;
	struct kthread_q *kq;
	while ((kq = kthread_q_first) != nullptr) {
		kthread_q_first = kq->kq_next;
		// The tail would otherwise point into the entry freed below.
		if (kthread_q_first == nullptr)
			kthread_q_last = &kthread_q_first;
		(*kq->kq_func)(kq->kq_arg);
		free(kq, M_TEMP);
	}
}

KERNEL_END

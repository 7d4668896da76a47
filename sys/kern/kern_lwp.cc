// LWP records: the list of every LWP, and the identity and lock count the lock manager
// and the copy routines ask of an LWP.
#include "kern/lock.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/uio.h"

KERNEL_BEGIN

ListHead<lwp> alllwp;

pid_t lwp_lock_pid(const struct lwp *l) { return l->l_proc->p_pid; }
lwpid_t lwp_lock_lid(const struct lwp *l) { return l->l_lid; }
void lwp_lock_count(struct lwp *l, int delta) { l->l_locks += delta; }
struct lwp *lwp_lock_lwp0(void) { return &lwp0; }

struct proc *
lwp_proc(const struct lwp *l)
{
	return l->l_proc;
}

KERNEL_END

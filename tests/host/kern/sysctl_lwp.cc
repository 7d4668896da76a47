// The LWP identity the lock manager asks of the process layer, over the fields of
// struct lwp and struct proc that exist so far; sysctl tests link the real lock manager.
#include "kern/sysctl_host.h"
#include "kern/lock.h"
#include "kern/proc.h"

namespace {
int g_held;
struct vx::proc g_proc0;
struct vx::lwp
make_lwp0()
{
	struct vx::lwp l{};
	l.l_proc = &g_proc0;
	l.l_lid = 1;
	return l;
}
struct vx::lwp g_lwp0 = make_lwp0();
}

namespace vxhost {
int locks_held() { return g_held; }
}

namespace vx {
pid_t lwp_lock_pid(const struct lwp *l) { return l->l_proc->p_pid; }
lwpid_t lwp_lock_lid(const struct lwp *l) { return l->l_lid; }
void lwp_lock_count(struct lwp *, int delta) { g_held += delta; }
struct lwp *lwp_lock_lwp0(void) { return &g_lwp0; }
}

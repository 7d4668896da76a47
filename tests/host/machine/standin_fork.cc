// Weak recording stand-ins of what fork asks of subsystems not built yet. The records
// those subsystems own stay null, as in process 0; the address space is not built.
#include "host.h"
#include "standin_fork.h"

#include "kern/filedesc.h"
#include "kern/ktrace.h"
#include "kern/proc.h"
#include "kern/ras.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "kern/vnode.h"
#include "machine/cpu.h"
#include "uvm/uvm_extern.h"

namespace {
std::vector<vxhost::ForkCall> g_calls;
void rec(const char *name, vx::proc *a, vx::proc *b = nullptr, long v = 0)
{
	g_calls.push_back({name, a, b, v});
}
}

namespace vxhost {
std::function<void(void *)> child_entry;
std::vector<ForkCall> &fork_calls() { return g_calls; }
void fork_reset()
{
	g_calls.clear();
	child_entry = nullptr;
}
} // namespace vxhost

namespace vx {

__weak struct filedesc *fdcopy(struct proc *p) { rec("fdcopy", p); return nullptr; }
__weak struct filedesc *fdinit(struct proc *p) { rec("fdinit", p); return nullptr; }
__weak void fdshare(struct proc *p1, struct proc *p2) { rec("fdshare", p1, p2); }
__weak struct cwdinfo *cwdinit(struct proc *p) { rec("cwdinit", p); return nullptr; }
__weak void cwdshare(struct proc *p1, struct proc *p2) { rec("cwdshare", p1, p2); }
__weak void sigactsinit(struct proc *p, struct proc *parent, int share)
{
	rec("sigactsinit", p, parent, share);
}
__weak int ras_fork(struct proc *p1, struct proc *p2) { rec("ras_fork", p1, p2); return 0; }
__weak void ras_purgeall(struct proc *p) { rec("ras_purgeall", p); }
__weak void ktradref(struct proc *p) { rec("ktradref", p); }
__weak void vref(struct vnode *) { rec("vref", nullptr); }
__weak void vrele(struct vnode *) { rec("vrele", nullptr); }
__weak void uvm_uarea_drain(boolean_t wait) { rec("uvm_uarea_drain", nullptr, nullptr, wait); }
__weak void sa_release(struct proc *p) { rec("sa_release", p); }
__weak void uvm_proc_fork(struct proc *p1, struct proc *p2, boolean_t shared)
{
	rec("uvm_proc_fork", p1, p2, shared);
}
__weak void child_return(void *arg)
{
	if (!vxhost::child_entry)
		panic("child_return: stand-in without a child entry");
	vxhost::child_entry(arg);
	panic("child_return: the child entry returned");
}

} // namespace vx

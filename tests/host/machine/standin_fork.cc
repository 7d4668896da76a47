// Weak recording stand-ins of what fork and exit ask of subsystems not built yet. The records
// those subsystems own stay null, as in process 0.
#include "host.h"
#include "standin_fork.h"

#include "kern/acct.h"
#include "kern/filedesc.h"
#include "kern/ktrace.h"
#include "kern/proc.h"
#include "kern/ras.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/vnode.h"
#include "machine/cpu.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"

namespace {
std::vector<vxhost::ForkCall> g_calls;
std::vector<vxhost::PostedInfo> g_infos;
void rec(const char *name, vx::proc *a, vx::proc *b = nullptr, long v = 0)
{
	g_calls.push_back({name, a, b, v});
}
}

namespace vxhost {
std::function<void(void *)> child_entry;
std::vector<ForkCall> &fork_calls() { return g_calls; }
std::vector<PostedInfo> &posted_infos() { return g_infos; }
void fork_reset()
{
	g_calls.clear();
	g_infos.clear();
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
// A ForkCall holds process pointers only, so the vnode is not kept; the record shows just that the
// call came, and at which point.
__weak void vref(struct vnode *) { rec("vref", nullptr); }
__weak void vrele(struct vnode *) { rec("vrele", nullptr); }
__weak void sa_release(struct proc *p) { rec("sa_release", p); }
__weak void fdfree(struct proc *p) { rec("fdfree", p); }
__weak void cwdfree(struct cwdinfo *) { rec("cwdfree", nullptr); }
__weak void sigactsfree(struct sigacts *) { rec("sigactsfree", nullptr); }
__weak void kpsignal1(struct proc *p, struct ksiginfo *ksi, void *data, int lock)
{
	// The lock argument goes into the value field, where a test can see how the caller asked for
	// locking.
	rec("kpsignal1", p, nullptr, lock);
	const auto &i = ksi->ksi_info;
	const auto &c = i.ksi_reason.child;
	// The values fill PostedInfo by position, so their order must follow its fields. The child
	// member is read for every signal and has meaning only where the sender filled it.
	g_infos.push_back({p, i.ksi_signo, i.ksi_code, c.pid, c.uid, c.status, c.utime, c.stime});
	// This check comes after both records, so they already hold the call when it panics.
	if (data != nullptr)
		panic("kpsignal1: stand-in given data");
}
__weak int VOP_REVOKE(struct vnode *, int flags) { rec("VOP_REVOKE", nullptr, nullptr, flags); return 0; }
__weak void ktrderef(struct proc *p) { rec("ktrderef", p); }
__weak int acct_process(struct proc *p) { rec("acct_process", p); return 0; }
__weak void timers_free(struct proc *p, int which) { rec("timers_free", p, nullptr, which); }
/*
 * Tests that fork or exit processes link the real VM glue (recorded through link-time
 * wrappers, tests/host/kern/vm_glue_record.cc); these only let the others link.
 */
__weak void uvm_proc_fork(struct proc *, struct proc *, boolean_t)
{
	panic("uvm_proc_fork: the VM glue is not linked in this test");
}
__weak void uvm_proc_exit(struct proc *) { panic("uvm_proc_exit: the VM glue is not linked in this test"); }
__weak void uvm_uarea_drain(boolean_t)
{
	panic("uvm_uarea_drain: the VM glue is not linked in this test");
}
/* Here as well as with the pmap stand-ins, so that exit does not pull those in. */
__weak void pmap_deactivate(struct lwp *) {}
__weak void sa_exit_cached(struct proc *) { panic("sa_exit_cached: stand-in"); }
__weak void child_return(void *arg)
{
	// Calling an empty std::function would throw bad_function_call; the check stops with a message
	// that names the cause.
	if (!vxhost::child_entry)
		panic("child_return: stand-in without a child entry");
	vxhost::child_entry(arg);
	// Reached only if the entry returns. It has to leave some other way, such as by exiting the
	// LWP or throwing.
	panic("child_return: the child entry returned");
}

} // namespace vx

// Weak stand-ins of the services the process code uses from subsystems not built yet:
// signal posting (recorded), the scheduler, stopping address-space calls, a fake
// terminal and the exec format list, and the machine layer's slots of the native emulation.
#include "host.h"
#include "standin_proc.h"

#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/ktrace.h"
#include "uvm/uvm_extern.h"

namespace {
std::vector<vxhost::PostedSignal> g_posted;
std::vector<vx::proc *> g_resets;
}

namespace vxhost {
long long oncpu_usec;
bool format_uses_emul;
std::vector<PostedSignal> &posted_signals() { return g_posted; }
std::vector<vx::proc *> &priority_resets() { return g_resets; }

void proc_reset()
{
	g_posted.clear();
	g_resets.clear();
	oncpu_usec = 0;
	format_uses_emul = false;
}
} // namespace vxhost

namespace vx {
#define WEAK __attribute__((weak))

WEAK void psignal1(struct proc *p, int signo, int) { g_posted.push_back({p, signo, false}); }
WEAK void pgsignal(struct pgrp *pg, int signo, int) { g_posted.push_back({pg, signo, true}); }
WEAK void trapsignal(struct lwp *, const struct ksiginfo *) { panic("trapsignal: stand-in"); }
WEAK void sendsig(const struct ksiginfo *, const void *) { panic("sendsig: stand-in"); }
WEAK void setregs(struct lwp *, struct exec_image *, u_long) { panic("setregs: stand-in"); }
/* The system-call table names execve; tests without the exec sources never call it. */
WEAK int sys_execve(struct lwp *, const void *, register_t *) { panic("sys_execve: stand-in"); }
/* The same for ptrace without its sources. */
WEAK int sys_ptrace(struct lwp *, const void *, register_t *) { panic("sys_ptrace: stand-in"); }
WEAK int sys_acct(struct lwp *, const void *, register_t *) { panic("sys_acct: stand-in"); }
/* And for the tracing calls without the tracing sources. */
WEAK int sys_ktrace(struct lwp *, const void *, register_t *) { panic("sys_ktrace: stand-in"); }
WEAK int sys_fktrace(struct lwp *, const void *, register_t *) { panic("sys_fktrace: stand-in"); }
WEAK int sys_utrace(struct lwp *, const void *, register_t *) { panic("sys_utrace: stand-in"); }
/* Accounting is off in tests without its sources: exit writes no record. */
WEAK int acct_process(struct proc *) { return 0; }
WEAK void syscall_intern(struct proc *) {}
WEAK char sigcode[1];
WEAK char esigcode[1];

WEAK void resetprocpriority(struct proc *p) { g_resets.push_back(p); }
WEAK void sched_oncpu_time(const struct lwp *, struct timeval *tv)
{
	tv->tv_sec = (time_t)(vxhost::oncpu_usec / 1000000);
	tv->tv_usec = (suseconds_t)(vxhost::oncpu_usec % 1000000);
}

/*
 * The process library links these without the VM; a test that swaps LWPs in, maps a
 * space, changes its protection or reads its stack size boots the VM and links it.
 */
WEAK void uvm_swapin(struct lwp *) { panic("uvm_swapin: stand-in, no VM linked"); }
WEAK struct vm_map *vmspace_map(struct vmspace *) { panic("vmspace_map: stand-in, no VM linked"); }
WEAK segsz_t vmspace_ssize(const struct vmspace *) { panic("vmspace_ssize: stand-in, no VM linked"); }
WEAK int uvm_map_protect(struct vm_map *, vaddr_t, vaddr_t, int, boolean_t)
{
	panic("uvm_map_protect: stand-in, no VM linked");
}

namespace {
vxhost::FakeTty *fake(const struct tty *tp)
{
	return reinterpret_cast<vxhost::FakeTty *>(const_cast<struct tty *>(tp));
}
}
WEAK struct pgrp *tty_pgrp(const struct tty *tp) { return fake(tp)->pgrp; }
WEAK struct session *tty_session(const struct tty *tp) { return fake(tp)->session; }
WEAK void tty_clear_pgrp(struct tty *tp) { fake(tp)->pgrp = nullptr; }
WEAK void tty_clear_session(struct tty *tp) { fake(tp)->session = nullptr; }
WEAK int ttywait(struct tty *tp)
{
	fake(tp)->waits++;
	return 0;
}

WEAK bool exec_format_uses_emul(const struct emul *) { return vxhost::format_uses_emul; }
WEAK void fdinit_proc0(struct proc *) {}
WEAK void cwdinit_proc0(struct proc *) {}
WEAK char defcorename[1024] = "%n.core";
WEAK struct uvmexp uvmexp;
WEAK void callout_init(struct callout *c) { __builtin_memset(c, 0, sizeof(*c)); }
} // namespace vx

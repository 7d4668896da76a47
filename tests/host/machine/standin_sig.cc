// The signal code's neighbours for host tests: the signal calls of the system-call table
// for tests that link the table without the signal code (reaching one names itself), a
// recording core dump, no descriptor tables, no tracing, no activations, and machine
// contexts that only count.
#include "standin_sig.h"

#include "kern/ktrace.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/systm.h"

#define WEAK __attribute__((weak))

namespace vxhost {
int coredump_result = 78;
std::vector<int> coredumps;
std::function<void()> coredump_work;
int mcontext_gets, mcontext_sets;
unsigned int mcontext_set_flags;
void
sig_reset()
{
	coredump_result = 78;
	coredumps.clear();
	coredump_work = nullptr;
	mcontext_gets = mcontext_sets = 0;
	mcontext_set_flags = 0;
}
} // namespace vxhost

namespace vx {

#define SIG_STANDIN(name) \
	WEAK int name(struct lwp *, const void *, register_t *) { panic(#name ": stand-in"); }
SIG_STANDIN(sys_kill)
SIG_STANDIN(compat_16_sys___sigaction14)
SIG_STANDIN(sys___sigaction_sigtramp)
SIG_STANDIN(sys___sigprocmask14)
SIG_STANDIN(sys___sigpending14)
SIG_STANDIN(sys___sigsuspend14)
SIG_STANDIN(sys___sigaltstack14)
SIG_STANDIN(sys_getcontext)
SIG_STANDIN(sys_setcontext)
SIG_STANDIN(sys___sigtimedwait)
SIG_STANDIN(compat_16_sys___sigreturn14)
SIG_STANDIN(compat_13_sys_sigreturn)
SIG_STANDIN(compat_13_sys_sigaction)
SIG_STANDIN(compat_13_sys_sigprocmask)
SIG_STANDIN(compat_13_sys_sigpending)
SIG_STANDIN(compat_13_sys_sigaltstack)
SIG_STANDIN(compat_13_sys_sigsuspend)
SIG_STANDIN(compat_43_sys_sigvec)
SIG_STANDIN(compat_43_sys_sigblock)
SIG_STANDIN(compat_43_sys_sigsetmask)
SIG_STANDIN(compat_43_sys_sigstack)
SIG_STANDIN(compat_43_sys_killpg)
#undef SIG_STANDIN

WEAK int coredump(struct lwp *l, const char *)
{
	vxhost::coredumps.push_back(l->l_proc->p_pid);
	if (vxhost::coredump_work)
		vxhost::coredump_work();
	return vxhost::coredump_result;
}
/* The format's core writer, for tests that link the exec switch without core dumps. */
WEAK int coredump_elf32(struct lwp *, struct vnode *, struct ucred *) { panic("coredump_elf32: stand-in"); }
WEAK int fd_lookup_data(struct proc *, const void *) { return -1; }
WEAK void ktrpsig(struct proc *, int, uint32_t, const struct sigset *, const struct ksiginfo *) {}
WEAK bool sa_is_vp_lwp(const struct lwp *) { panic("sa_is_vp_lwp: stand-in"); }
WEAK int sa_upcall(struct lwp *, int, struct lwp *, struct lwp *, size_t, void *, void (*)(void *))
{
	panic("sa_upcall: stand-in");
}
WEAK int cpu_getmcontext(struct lwp *, mcontext_t *mcp, unsigned int *flags)
{
	vxhost::mcontext_gets++;
	for (uint32_t &w : mcp->mc_words)
		w = 0;
	*flags |= _UC_CPU;
	return 0;
}
WEAK int cpu_setmcontext(struct lwp *, const mcontext_t *, unsigned int flags)
{
	vxhost::mcontext_sets++;
	vxhost::mcontext_set_flags = flags;
	return 0;
}

} // namespace vx

// The signal calls of the system-call table, for tests that link the table without the
// signal code: reaching one names itself.
#include "kern/signal.h"
#include "kern/systm.h"

#define WEAK __attribute__((weak))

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
#undef SIG_STANDIN

} // namespace vx

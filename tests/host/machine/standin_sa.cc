// The activation calls of the system-call table, for tests that link the table without
// the activation code (reaching one names itself).
#include "kern/savar.h"
#include "kern/systm.h"

#define WEAK __attribute__((weak))

namespace vx {

#define SA_STANDIN(name) \
	WEAK int name(struct lwp *, const void *, register_t *) { panic(#name ": stand-in"); }
SA_STANDIN(sys_sa_register)
SA_STANDIN(sys_sa_stacks)
SA_STANDIN(sys_sa_enable)
SA_STANDIN(sys_sa_setconcurrency)
SA_STANDIN(sys_sa_yield)
SA_STANDIN(sys_sa_preempt)
#undef SA_STANDIN

} // namespace vx

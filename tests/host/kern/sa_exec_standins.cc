// What the activation code calls that the exec tests' world does not link: reaching one is
// a test fault that names it.
#include "kern/lwp.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/systm.h"
#include "machine/cpu.h"

#define WEAK __attribute__((weak))

namespace vx {

WEAK void upcallret(struct lwp *) { panic("upcallret: not in this world"); }
WEAK void cpu_upcall(struct lwp *, int, int, int, uint32_t, uint32_t, uint32_t, uint32_t)
{
	panic("cpu_upcall: not in this world");
}
WEAK void sched_wakeup(const volatile void *) { panic("sched_wakeup: not in this world"); }
WEAK void need_resched(struct cpu_info *) { panic("need_resched: not in this world"); }
WEAK void updatepri(struct lwp *) { panic("updatepri: not in this world"); }
WEAK void getucontext(struct lwp *, ucontext_t *) { panic("getucontext: not in this world"); }
WEAK void sigexit(struct lwp *, int) { panic("sigexit: not in this world"); }

} // namespace vx

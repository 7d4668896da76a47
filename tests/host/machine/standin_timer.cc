// The time and timer calls of the system-call table, for tests that link the table
// without the timer code (reaching one names itself).
#include "kern/ras.h"
#include "kern/systm.h"
#include "kern/timevar.h"

#define WEAK __attribute__((weak))

namespace vx {

#define TIMER_STANDIN(name) \
	WEAK int name(struct lwp *, const void *, register_t *) { panic(#name ": stand-in"); }
TIMER_STANDIN(sys_setitimer)
TIMER_STANDIN(sys_getitimer)
TIMER_STANDIN(sys_gettimeofday)
TIMER_STANDIN(sys_settimeofday)
TIMER_STANDIN(sys_adjtime)
TIMER_STANDIN(sys_clock_gettime)
TIMER_STANDIN(sys_clock_settime)
TIMER_STANDIN(sys_clock_getres)
TIMER_STANDIN(sys_timer_create)
TIMER_STANDIN(sys_timer_delete)
TIMER_STANDIN(sys_timer_settime)
TIMER_STANDIN(sys_timer_gettime)
TIMER_STANDIN(sys_timer_getoverrun)
TIMER_STANDIN(sys_nanosleep)
TIMER_STANDIN(sys_rasctl)
#undef TIMER_STANDIN

} // namespace vx

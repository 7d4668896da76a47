// Weak stand-ins of what the scheduler asks of neighbours not built yet: signal checks
// scripted by the test, trace records and the VM meter counted, scheduler activations
// unreachable.
#include "host.h"
#include "standin_switch.h"

#include "kern/sched.h"
#include "kern/systm.h"

namespace {
vxhost::SchedNeighbours g_nb;
}

namespace vxhost {
SchedNeighbours &sched_neighbours() { return g_nb; }
}

namespace vx {
#define WEAK __attribute__((weak))
struct lwp;
struct proc;

WEAK int issignal(struct lwp *) { g_nb.issignal_calls++; return g_nb.signal; }
WEAK bool sigacts_restarts(struct proc *, int) { return g_nb.restart; }
WEAK void ktrcsw(struct lwp *, int out, int) { (out ? g_nb.trace_out : g_nb.trace_in)++; }
WEAK void uvm_meter(void) { g_nb.meter_calls++; }
WEAK struct loadavg averunnable = {{0, 0, 0}, FSCALE};
WEAK struct sadata_upcall *sadata_upcall_alloc(int) { panic("sadata_upcall_alloc: stand-in"); }
WEAK void sa_switch(struct lwp *, struct sadata_upcall *, int) { panic("sa_switch: stand-in"); }
WEAK void sa_awaken(struct lwp *) { panic("sa_awaken: stand-in"); }
WEAK void sa_preempt(struct lwp *) { panic("sa_preempt: stand-in"); }

/* The scheduler's tunables, for the sysctl tests. */
WEAK int autonicetime;
WEAK int autoniceval = 4;
WEAK extern const fixpt_t ccpu = 1948;

/* For tests that link the LWP records without the scheduler. */
WEAK struct prochd sched_qs[RUNQUE_NQS];
WEAK volatile uint32_t sched_whichqs;
WEAK int mi_switch(struct lwp *, struct lwp *) { panic("mi_switch: stand-in, no scheduler linked"); }
WEAK void setrunnable(struct lwp *) { panic("setrunnable: stand-in, no scheduler linked"); }
WEAK void setrunqueue(struct lwp *) { panic("setrunqueue: stand-in, no scheduler linked"); }
WEAK void remrunqueue(struct lwp *) { panic("remrunqueue: stand-in, no scheduler linked"); }
} // namespace vx

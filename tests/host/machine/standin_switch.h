/*
 * Controls of the host context switch (standin_switch.cc): LWPs run on host stacks,
 * one at a time, and the idle loop advances the tick source. Include after system and
 * GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_SWITCH_H_
#define _TESTS_HOST_MACHINE_STANDIN_SWITCH_H_

#include <functional>

namespace vx {
struct lwp;
}

namespace vxhost {

/*
 * One tick of the idle loop. The default runs hardclock (from a kernel-mode frame at
 * base priority, so due callouts run at once) when the test links the clock.
 */
void set_idle_tick(std::function<void()> tick);
/* Ticks the idle loop waits before failing with "cpu_switch: nothing can run again". */
void set_idle_limit(int ticks);
int idle_ticks();		/* ticks spent idle since the last reset */
int switches();			/* switches to a different LWP since the last reset */

/*
 * Forgets every host context (stacks of LWPs that never exited are freed). The test
 * thread becomes the context of whichever LWP first switches away from it.
 */
void switch_reset();

/*
 * What the scheduler asks of neighbours not built yet (standin_sched.cc): issignal
 * answers `signal` while the process's ps_sigcheck is set; sigacts_restarts answers
 * `restart`; switch trace records and uvm_meter calls are counted.
 */
struct SchedNeighbours {
	int signal = 0;
	bool restart = false;
	int issignal_calls = 0;
	int trace_out = 0, trace_in = 0;
	int meter_calls = 0;
};
SchedNeighbours &sched_neighbours();

/*
 * The LWP glue: the wrapped uvm_uarea_alloc (tests/host/kern/vm_glue_record.cc) finds no
 * u-area while uarea_fail is set; startlwp runs
 * user_entry(l, context copy) as the new LWP's user mode (it must not return: it ends
 * with _lwp_exit or parks).
 */
extern bool uarea_fail;
extern std::function<void(vx::lwp *, void *)> user_entry;

} // namespace vxhost

#endif

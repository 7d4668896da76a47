/*
 * Controls of the stand-ins for what the clock, callout and subroutine code needs of the
 * board, scheduler and process layers (see standin_time.cc). Include after system and
 * GoogleTest headers, like any kernel header.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_TIME_H_
#define _TESTS_HOST_MACHINE_STANDIN_TIME_H_

#include <vector>

#include "kern/time.h"

namespace vxhost {

struct TimeStandin {
	int resettodr_calls = 0;
	int cpu_initclocks_calls = 0;
	std::vector<int> statclock_rates;	/* setstatclockrate arguments */
	int proc_timer_ticks = 0, proc_timer_user_ticks = 0;
	int profile_samples = 0;
	int charge_user = 0, charge_sys = 0;
	int charge_niced = 0;			/* what clock_proc_charge answers */
	int schedclock_calls = 0;
	int roundrobin_calls = 0;
	bool softintr_fail = false;		/* softintr_establish returns null */
	std::vector<const vx::proc *> copy_proc_calls;
	vx::proc *self = nullptr;		/* what lwp_proc answers */
	vx::time_caller caller = {7, "date", 0, 1, "init"};
	/* The clock-step hooks of settime: each step, and the level it was made at. */
	std::vector<vx::timeval> runtime_steps;
	std::vector<int> lease_steps;
	uint32_t step_level = 0;
	/* The scheduler asks the running LWP to yield; preempt calls with their argument. */
	bool should_yield = false;
	std::vector<int> preempts;
};
TimeStandin &time_standin();
void time_standin_reset();

/* Runs the pending soft-interrupt handlers, as the interrupt return path would. */
void run_softintrs();

} // namespace vxhost

#endif

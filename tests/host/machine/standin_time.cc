// Weak stand-ins for what the clock, callouts and kernel subroutines need of the board
// (timer start, microtime, clock chip, soft interrupts), the scheduler and the process
// layer (per-process tick work, the caller's identity, cross-process copies).
#include <cstring>
#include <vector>

#include "host.h"
#include "standin_time.h"

#include "kern/kernel.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "machine/cpu.h"
#include "machine/intr.h"

namespace {
// Replaces the clock, scheduler and process hooks with weak functions that mostly count calls or
// record arguments in one shared TimeStandin, which a test reads and presets through
// time_standin(). Soft interrupts have a small model of their own: softintr_establish binds a
// handler to a queue, and run_softintrs drains the queues. time_standin_reset clears the record,
// the microtime history and the queues, but established handlers stay valid.
vxhost::TimeStandin g_ts;

// Soft-interrupt queues of the stand-in establish (the board's queues are not linked).
vx::soft_intr g_softq[SI_NQUEUES];
std::vector<vx::soft_intrhand *> g_softintrs;
void softq_init()
{
	for (int i = 0; i < SI_NQUEUES; i++) {
		vx::tailq_init(&g_softq[i].softintr_q);
		g_softq[i].softintr_ipl = IPL_SOFT + i;
	}
}
vx::timeval g_last_microtime;
}

namespace vxhost {
TimeStandin &time_standin() { return g_ts; }
void time_standin_reset()
{
	g_ts = TimeStandin();
	g_last_microtime = {0, 0};
	softq_init();
	// The queues were emptied without unlinking their handlers, so a flag left set would make
	// softintr_disestablish remove a handler from a list it is no longer on.
	for (vx::soft_intrhand *sih : g_softintrs)
		sih->sih_pending = 0;
}
void run_softintrs()
{
	// Highest queue first. A handler queued on the same or a lower queue meanwhile still runs in
	// this pass; one queued higher waits for the next call.
	for (int i = SI_NQUEUES - 1; i >= 0; i--) {
		vx::soft_intrhand *sih;
		while ((sih = vx::tailq_first(&g_softq[i].softintr_q)) != nullptr) {
			vx::tailq_remove(&g_softq[i].softintr_q, sih, &vx::soft_intrhand::sih_q);
			// Cleared before the call, so the handler can be scheduled again while it runs.
			sih->sih_pending = 0;
			// Masks this level's own sources and keeps interrupts enabled (bit 0): level bits of
			// 0x0100 would give 0xfe01.
			int s = vx::_splset((int)((0xff00u & ~vx::ipl_sr_bits[IPL_SOFT + i]) | 1));
			sih->sih_fn(sih->sih_arg);
			vx::_splset(s);
		}
	}
}
}

namespace vx {
#define WEAK __attribute__((weak))
struct device;

/* The clock globals, for tests that do not link the clock. */
WEAK int hz = 100;
WEAK int tick = 10000;
WEAK int rrticks;
WEAK struct timeval time;

WEAK void cpu_initclocks(void)
{
	g_ts.cpu_initclocks_calls++;
	// Microseconds per tick, truncated: 100 Hz gives 10000, 1024 Hz gives 976.
	tick = 1000000 / hz;
}
WEAK void setstatclockrate(int rate) { g_ts.statclock_rates.push_back(rate); }
WEAK void resettodr(void) { g_ts.resettodr_calls++; }
WEAK void sched_runtime_step(const struct timeval *delta)
{
	g_ts.runtime_steps.push_back(*delta);
	g_ts.step_level = vxhost::status() & 0xff00;
}
WEAK void nqnfs_lease_updatetime(int deltat) { g_ts.lease_steps.push_back(deltat); }
WEAK bool sched_should_yield(void) { return g_ts.should_yield; }
WEAK void preempt(int more) { g_ts.preempts.push_back(more); }

WEAK void microtime(struct timeval *tv)
{
	int s = splhigh();
	struct timeval t = time;
	splx(s);
	// Readings must strictly increase. If the clock has not passed the last answer, that answer
	// plus one microsecond is given: after 5 s 999999 us, a clock still at 5 s yields 6 s 0 us.
	if (t.tv_sec < g_last_microtime.tv_sec ||
	    (t.tv_sec == g_last_microtime.tv_sec && t.tv_usec <= g_last_microtime.tv_usec)) {
		t = g_last_microtime;
		if (++t.tv_usec > 999999) {
			t.tv_usec = 0;
			t.tv_sec++;
		}
	}
	g_last_microtime = t;
	*tv = t;
}

WEAK void *softintr_establish(int level, void (*func)(void *), void *arg)
{
	if (g_ts.softintr_fail || level < 1 || level > 4)
		return nullptr;
	// A level of 0 in the first queue means no reset has set the queues up yet.
	if (g_softq[0].softintr_ipl == 0)
		softq_init();
	auto *sih = new soft_intrhand{};
	sih->sih_intrhead = &g_softq[level - IPL_SOFT];
	sih->sih_fn = func;
	sih->sih_arg = arg;
	g_softintrs.push_back(sih);
	return sih;
}
WEAK void softintr_disestablish(void *h)
{
	for (auto it = g_softintrs.begin(); it != g_softintrs.end(); ++it)
		if (*it == h) {
			// A pending handler must leave its queue before it is deleted, or run_softintrs would
			// follow a freed pointer.
			if ((*it)->sih_pending)
				tailq_remove(&(*it)->sih_intrhead->softintr_q, *it, &soft_intrhand::sih_q);
			delete *it;
			g_softintrs.erase(it);
			return;
		}
}

WEAK void clock_proc_timers(struct lwp *, int usermode)
{
	g_ts.proc_timer_ticks++;
	if (usermode)
		g_ts.proc_timer_user_ticks++;
}
WEAK void clock_proc_profile(struct lwp *, vaddr_t) { g_ts.profile_samples++; }
WEAK int clock_proc_charge(struct lwp *, int usermode)
{
	(usermode ? g_ts.charge_user : g_ts.charge_sys)++;
	return usermode ? g_ts.charge_niced : 0;
}
WEAK void schedclock(struct lwp *) { g_ts.schedclock_calls++; }
WEAK void roundrobin(struct cpu_info *ci)
{
	g_ts.roundrobin_calls++;
	ci->spc_rrticks = rrticks;
}

WEAK void time_caller_get(struct time_caller *who) { *who = g_ts.caller; }

WEAK struct proc *lwp_proc(const struct lwp *) { return g_ts.self; }
WEAK int copyin_proc(struct proc *p, const void *uaddr, void *kaddr, size_t len)
{
	// Only the record uses p; the copy is a plain copyin.
	g_ts.copy_proc_calls.push_back(p);
	return copyin(uaddr, kaddr, len);
}
WEAK int copyout_proc(struct proc *p, const void *kaddr, void *uaddr, size_t len)
{
	g_ts.copy_proc_calls.push_back(p);
	return copyout(kaddr, uaddr, len);
}

WEAK void spinlock_switchcheck(void) {}
WEAK struct device *root_device;
} // namespace vx

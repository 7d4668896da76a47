/*
 * Processes for the timer and sequence tests: a record with credentials and one LWP, the
 * clock at hz 100 with the time of day at 1000 s, a recording signal post, and the calls
 * made through their argument blocks. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_TIMER_WORLD_H_
#define _TESTS_HOST_KERN_TIMER_WORLD_H_

#include <cstdint>
#include <vector>

#include "machine/host.h"

#include "kern/callout.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/signal.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/timevar.h"
#include "machine/intr.h"

extern int vxtest_malloc_live;

namespace timerworld {

using namespace vx;

/* One post through kpsignal1: the target and the information block. */
struct Post {
	proc *p;
	int signo, code, value;
};
std::vector<Post> &posts();
/* Whether each post also marks its signal pending (as an undelivered signal stays). */
extern bool mark_pending;

inline void
set_pending(proc *p, int signo, bool on)
{
	uint32_t n = (uint32_t)(signo - 1);
	if (on)
		p->ps_siglist.__bits[n / 32] |= 1u << (n % 32);
	else
		p->ps_siglist.__bits[n / 32] &= ~(1u << (n % 32));
}

struct TProc {
	proc p{};
	pcred pc{};
	ucred uc{};
	lwp l{};
	explicit TProc(pid_t pid, uint32_t ruid = 100)
	{
		p.p_pid = pid;
		p.p_stat = SACTIVE;
		p.p_cred = &pc;
		pc.pc_ucred = &uc;
		pc.p_ruid = ruid;
		uc.cr_uid = ruid;
		list_init(&p.p_lwps);
		list_init(&p.p_raslist);
		l.l_proc = &p;
		l.l_stat = LSONPROC;
		list_insert_head(&p.p_lwps, &l, &lwp::l_sibling);
		p.p_nlwps = 1;
		curlwp = &l;
	}
	~TProc()
	{
		if (curlwp == &l)
			curlwp = nullptr;
	}
};

inline void
boot()
{
	static bool pools_ready;
	if (!pools_ready) {
		link_pool_init();
		pools_ready = true;
	}
	vxhost::reset();
	cold = 0;
	hz = 100;
	tick = 10000;
	hardclock_ticks = 0;
	vx::time = {1000, 0};
	mono_time = {0, 0};
	callout_startup();
	posts().clear();
	mark_pending = false;
}

/* Moves the time of day forward by us microseconds. */
inline void
advance_time_us(int64_t us)
{
	int s = splhigh();
	int64_t t = (int64_t)vx::time.tv_sec * 1000000 + vx::time.tv_usec + us;
	vx::time = {(int32_t)(t / 1000000), (int32_t)(t % 1000000)};
	splx(s);
}

/* One real-time tick: the tick counter, the time of day, due callouts and softclock. */
inline void
tick_real()
{
	hardclock_ticks = (int)((uint32_t)hardclock_ticks + 1);
	advance_time_us(tick);
	if (callout_hardclock())
		softclock(nullptr);
}

template <class A>
int
call(sy_call_t *fn, lwp *l, const A &args, register_t *rv = nullptr)
{
	register_t r[2] = {0, 0};
	int error = fn(l, &args, rv != nullptr ? rv : r);
	return error;
}

inline uint32_t ua(const void *p) { return vxhost::uaddr(p); }

} // namespace timerworld

#endif

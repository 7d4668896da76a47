// Weak stand-ins of the services the allocators and the lock manager use from subsystems
// built elsewhere: ratecheck, shutdown state, and the LWP's identity and lock count.
#include <deque>
#include <map>

#include "host.h"
#include "standin_alloc.h"

#include "kern/lock.h"
#include "kern/time.h"

namespace {
// Gives the lock manager LWPs to work with and the allocators a clock that tests set by hand.
// Behind each opaque vx::lwp pointer made here lies a HostLwp, and host_of casts back to it, so
// the lwp_lock routines accept only pointers from make_lwp or lwp_lock_lwp0.
struct HostLwp {
	int pid;
	int lid;
	int locks;
};
std::deque<HostLwp> g_lwps;
HostLwp g_lwp0 = { 0, 1, 0 };

HostLwp *host_of(const vx::lwp *l)
{
	return reinterpret_cast<HostLwp *>(const_cast<vx::lwp *>(l));
}
} // namespace

namespace vx {
#define WEAK __attribute__((weak))

WEAK int doing_shutdown;

WEAK int ratecheck(struct timeval *last, const struct timeval *interval)
{
	struct timeval now = { mono_time.tv_sec, mono_time.tv_usec };
	long long d = ((long long)now.tv_sec - last->tv_sec) * 1000000 + (now.tv_usec - last->tv_usec);
	long long m = (long long)interval->tv_sec * 1000000 + interval->tv_usec;
	// With an interval of 1 s, last at 5.0 and now at 5.4, d is 400000 against 1000000: the answer
	// is 0 and last stays. A zero last counts as never passed.
	if (d >= m || (last->tv_sec == 0 && last->tv_usec == 0)) {
		*last = now;
		return 1;
	}
	return 0;
}

WEAK pid_t lwp_lock_pid(const struct lwp *l) { return host_of(l)->pid; }
WEAK lwpid_t lwp_lock_lid(const struct lwp *l) { return host_of(l)->lid; }
WEAK void lwp_lock_count(struct lwp *l, int delta) { host_of(l)->locks += delta; }
WEAK struct lwp *lwp_lock_lwp0(void) { return reinterpret_cast<struct lwp *>(&g_lwp0); }
} // namespace vx

namespace vxhost {
void set_mono_time(long sec, long usec)
{
	vx::mono_time.tv_sec = (vx::time_t)sec;
	vx::mono_time.tv_usec = (vx::suseconds_t)usec;
}

vx::lwp *make_lwp(int pid, int lid)
{
	// push_back on a deque leaves existing elements in place, so pointers handed out earlier stay
	// valid.
	g_lwps.push_back({ pid, lid, 0 });
	return reinterpret_cast<vx::lwp *>(&g_lwps.back());
}

int lwp_locks(const vx::lwp *l) { return host_of(l)->locks; }

void alloc_reset()
{
	set_poolpage_limit(-1);
	set_kmem_fail(false);
	set_mono_time(0, 0);
	vx::doing_shutdown = 0;
	g_lwp0.locks = 0;
}
} // namespace vxhost

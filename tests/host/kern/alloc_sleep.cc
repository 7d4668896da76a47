// The waiting-allocation hooks: a link-time wrapper of pool_get.
#include <gtest/gtest.h>

#include <map>

#include "alloc_sleep.h"

#include "kern/pool.h"

using namespace vx;

namespace {
// At most one hook and one failing pool are remembered at a time: a second at_pool_sleep or
// fail_pool_nosleep replaces the first, even for another pool.
struct pool *g_sleep_pool;
std::function<void()> g_pool_sleep;
struct pool *g_fail_pool;
int g_fail_left;
std::map<struct pool *, int> g_sleeps;
} // namespace

void
vxhost::at_pool_sleep(vx::pool *pp, std::function<void()> fn)
{
	g_sleep_pool = pp;
	g_pool_sleep = std::move(fn);
}

void
vxhost::fail_pool_nosleep(vx::pool *pp, int n)
{
	g_fail_pool = pp;
	g_fail_left = n;
}

int
vxhost::pool_sleeps(vx::pool *pp)
{
	auto it = g_sleeps.find(pp);
	return it == g_sleeps.end() ? 0 : it->second;
}

bool
vxhost::alloc_sleep_pending()
{
	return g_pool_sleep != nullptr;
}

void
vxhost::alloc_sleep_reset()
{
	g_sleep_pool = nullptr;
	g_pool_sleep = nullptr;
	g_fail_pool = nullptr;
	g_fail_left = 0;
	g_sleeps.clear();
}

extern "C" void *__real__ZN2vx8pool_getEPNS_4poolEi(struct pool *, int);
extern "C" void *
__wrap__ZN2vx8pool_getEPNS_4poolEi(struct pool *pp, int flags)
{
	if (flags & PR_MAYSLEEP) {
		g_sleeps[pp]++;
		if (g_pool_sleep && pp == g_sleep_pool) {
			// The hook is moved out and cleared before it runs, so fn may allocate from the same
			// pool or set a new hook without running again.
			auto fn = std::move(g_pool_sleep);
			g_pool_sleep = nullptr;
			fn();
		}
	} else if (pp == g_fail_pool && g_fail_left > 0) {
		// With n = 2 the first two no-sleep requests answer null and the third reaches the real
		// pool_get.
		g_fail_left--;
		return nullptr;
	}
	return __real__ZN2vx8pool_getEPNS_4poolEi(pp, flags);
}

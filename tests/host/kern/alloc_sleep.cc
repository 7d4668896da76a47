// The waiting-allocation hooks: link-time wrappers of pool_get and malloc.
#include <gtest/gtest.h>

#include <map>

#include "alloc_sleep.h"

#include "kern/malloc.h"
#include "kern/pool.h"

using namespace vx;

namespace {
struct pool *g_sleep_pool;
std::function<void()> g_pool_sleep;
struct malloc_type *g_sleep_type;
std::function<void()> g_malloc_sleep;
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
vxhost::at_malloc_sleep(vx::malloc_type *type, std::function<void()> fn)
{
	g_sleep_type = type;
	g_malloc_sleep = std::move(fn);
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
	return g_pool_sleep != nullptr || g_malloc_sleep != nullptr;
}

void
vxhost::alloc_sleep_reset()
{
	g_sleep_pool = nullptr;
	g_pool_sleep = nullptr;
	g_sleep_type = nullptr;
	g_malloc_sleep = nullptr;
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
			auto fn = std::move(g_pool_sleep);
			g_pool_sleep = nullptr;
			fn();
		}
	} else if (pp == g_fail_pool && g_fail_left > 0) {
		g_fail_left--;
		return nullptr;
	}
	return __real__ZN2vx8pool_getEPNS_4poolEi(pp, flags);
}

extern "C" void *__real__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long, struct malloc_type *,
    int);
extern "C" void *
__wrap__ZN2vx6mallocEmPNS_11malloc_typeEi(unsigned long size, struct malloc_type *type,
    int flags)
{
	if ((flags & M_NOSLEEP) == 0 && g_malloc_sleep && type == g_sleep_type) {
		auto fn = std::move(g_malloc_sleep);
		g_malloc_sleep = nullptr;
		fn();
	}
	return __real__ZN2vx6mallocEmPNS_11malloc_typeEi(size, type, flags);
}

/*
 * The sleep of a waiting pool allocation, as a test hook. A test built with
 * vorlix_alloc_sleep_hook (alloc_sleep.cmake) runs a function once inside the next
 * pool_get with PR_MAYSLEEP from a given pool, as if another LWP had run while the
 * allocation slept; it may also make the next allocations of a pool that must not sleep
 * fail. (Waiting mallocs have their hook in subr_fake_malloc.cc.) Include after system
 * and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_ALLOC_SLEEP_H_
#define _TESTS_HOST_KERN_ALLOC_SLEEP_H_

#include <functional>

namespace vx {
struct pool;
}

namespace vxhost {

/* fn runs once in the next waiting allocation from pp (replacing one not yet run). */
void at_pool_sleep(vx::pool *pp, std::function<void()> fn);
/* The next n allocations from pp that may not sleep answer null. */
void fail_pool_nosleep(vx::pool *pp, int n);
/* Waiting allocations from pp so far (since the last reset). */
int pool_sleeps(vx::pool *pp);
/* A hook is set and has not run yet. */
bool alloc_sleep_pending();
/* Forgets every hook, failure and count. */
void alloc_sleep_reset();

} // namespace vxhost

#endif

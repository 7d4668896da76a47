/*
 * Controls of the host stand-ins used by the allocator and lock tests: pool pages and
 * kmem_map pages with failure injection, the monotonic clock, and LWP identities for the
 * lock manager. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_ALLOC_H_
#define _TESTS_HOST_MACHINE_STANDIN_ALLOC_H_

#include <cstddef>

namespace vx {
struct lwp;
}

namespace vxhost {

/* Pool pages: at most n outstanding (-1: no limit); pages handed out now. */
void set_poolpage_limit(long n);
size_t poolpages_out();

/* kmem_map page runs fail while set. */
void set_kmem_fail(bool on);
/* Pages of kmem_map handed out now. */
size_t kmem_pages_out();

/* The monotonic clock read by the allocators. */
void set_mono_time(long sec, long usec);

/* A test LWP with a process id and LWP id; its count of held sleep locks. */
vx::lwp *make_lwp(int pid, int lid);
int lwp_locks(const vx::lwp *l);

/* Reset the controls above (LWPs made earlier stay valid). */
void alloc_reset();

} // namespace vxhost

#endif

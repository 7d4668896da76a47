// Weak stand-ins of what the sysctl tree's tests use: kernel malloc (with failure injection
// and a live-block count), the state of the recording wiring wrappers, and stopping forms of
// the wiring of user buffers for tests that link no VM.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "kern/sysctl_host.h"
#include "kern/malloc.h"

namespace {
int g_fail_at = -1;
long g_live;
std::vector<vxhost::WireRecord> g_wirings;
int g_vslock_error;
}

namespace vxhost {
void malloc_fail_at(int n) { g_fail_at = n; }
long malloc_live() { return g_live; }
std::vector<WireRecord> &wirings() { return g_wirings; }
void vslock_error(int e) { g_vslock_error = e; }
bool malloc_take_failure() { return g_fail_at >= 0 && g_fail_at-- == 0; }
void malloc_count(long delta) { g_live += delta; }
int vslock_error_now() { return g_vslock_error; }
void sysctl_standin_reset()
{
	g_fail_at = -1;
	g_wirings.clear();
	g_vslock_error = 0;
}
}

namespace vx {
#define WEAK __attribute__((weak))
struct malloc_type;
struct proc;
[[noreturn]] void panic(const char *fmt, ...);

constexpr int kM_ZEROED = 0x2;

WEAK void *malloc(unsigned long size, struct malloc_type *, int flags)
{
	if (vxhost::malloc_take_failure())
		return nullptr;
	void *p = std::malloc(size ? size : 1);
	if (p == nullptr)
		panic("malloc: out of space in kmem_map");
	if (flags & kM_ZEROED)
		std::memset(p, 0, size);
	else
		std::memset(p, 0xdb, size);	/* no caller may count on zeros */
	g_live++;
	return p;
}

WEAK void *realloc(void *p, unsigned long size, struct malloc_type *, int)
{
	void *q = std::realloc(p, size ? size : 1);
	if (q == nullptr)
		panic("realloc: out of space in kmem_map");
	if (p == nullptr)
		g_live++;
	return q;
}

/* The sizes the kernel's allocator would really hand out. */
WEAK unsigned long malloc_roundup(unsigned long size) { return malloc_roundup_geom(size, MINBUCKET); }

WEAK void free(void *p, struct malloc_type *)
{
	if (p == nullptr)
		panic("free: null");
	g_live--;
	std::free(p);
}

/*
 * The wiring of user buffers is the VM glue's; a test whose requests name user memory links
 * it (and the recording wrappers of sysctl_vm_record.cc).
 */
WEAK int uvm_vslock(struct proc *, void *, size_t, int)
{
	panic("uvm_vslock: the VM glue is not linked in this test");
}

WEAK void uvm_vsunlock(struct proc *, void *, size_t)
{
	panic("uvm_vsunlock: the VM glue is not linked in this test");
}
} // namespace vx

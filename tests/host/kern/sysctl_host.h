/*
 * Controls of the host stand-ins the sysctl tests use (tests/host/machine/standin_sysctl.cc;
 * the real allocator and wiring behind wrappers in tests/host/kern/sysctl_vm_record.cc):
 * malloc with failure injection and a count of live blocks and the wiring of user buffers;
 * and of the LWP identity the lock manager asks for (tests/host/kern/sysctl_lwp.cc).
 */
#ifndef _TESTS_HOST_KERN_SYSCTL_HOST_H_
#define _TESTS_HOST_KERN_SYSCTL_HOST_H_

#include <cstddef>
#include <vector>

namespace vxhost {

/* The n-th next malloc (0 = the next one) returns null; -1 (initially): none fails. */
void malloc_fail_at(int n);
/* Blocks handed out by the stand-in malloc and not yet freed. */
long malloc_live();

/* Wirings the VM wrappers recorded; the next ones fail with this error when it is non-zero. */
struct WireRecord { void *addr; size_t len; bool wired; };
std::vector<WireRecord> &wirings();
void vslock_error(int error);

/*
 * For tests that link the real allocator and VM glue with link-time wrappers: whether
 * this allocation is the one to fail (counts it down), a change of the live count, and
 * the error the next wirings fail with.
 */
bool malloc_take_failure();
void malloc_count(long delta);
int vslock_error_now();

/* Sleep locks held now by all LWPs together, as the lock manager counts them. */
int locks_held();

void sysctl_standin_reset();

} // namespace vxhost

#endif

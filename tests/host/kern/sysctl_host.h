/*
 * Controls of the host stand-ins the sysctl tests use (tests/host/machine/standin_sysctl.cc):
 * malloc with failure injection and a count of live blocks, the lock manager's tree lock,
 * and the wiring of user buffers.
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

/* Calls of uvm_vslock; the next ones fail with this error when it is non-zero. */
struct WireRecord { void *addr; size_t len; bool wired; };
std::vector<WireRecord> &wirings();
void vslock_error(int error);

/* Whether the stand-in lock manager's locks are held now (all locks together). */
int locks_held();

void sysctl_standin_reset();

} // namespace vxhost

#endif

// Test-local allocator for the autoconfiguration, disk and device-switch tests: host
// memory with a failure switch for no-sleep requests and a record of the flags asked for.
#ifndef _TESTS_HOST_KERN_AUTOCONF_FAKES_H_
#define _TESTS_HOST_KERN_AUTOCONF_FAKES_H_

#include <vector>

namespace fakes {
/* After `skip` more no-sleep requests succeed, the next `count` fail. */
void fail_nosleep(int skip, int count);
/* Flags of every malloc since the last reset. */
extern std::vector<int> malloc_flags;
void reset();
} // namespace fakes

#endif

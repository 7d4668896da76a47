/*
 * A test's handler of the host's memory faults: called with the faulting address; when it
 * returns the access is retried (as after the board's trap handler).
 */
#ifndef _TESTS_HOST_UVM_HOST_FAULT_HOOK_H_
#define _TESTS_HOST_UVM_HOST_FAULT_HOOK_H_

namespace hostfault {
void install(void (*fn)(void *addr));
void remove();
}

#endif

// The process records the VM tests need where the process code is not linked; tests of the
// process code that boot the VM fixture get these from the real files instead.
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/resource.h"

namespace vx {
ListHead<lwp> alllwp;
struct lwp lwp0;
struct proc proc0;
void proclist_lock_read(void) {}
void proclist_unlock_read(void) {}
int64_t maxdmap = 512LL << 20;
int64_t maxsmap = 32LL << 20;
} // namespace vx

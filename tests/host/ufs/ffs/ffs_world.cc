// What the fast file system's host tests need of the rest of the kernel that the VM
// world does not give.
#include "kern/types.h"

namespace vx {
time_t rootfstime_seen = -1;
void setrootfstime(time_t t) { rootfstime_seen = t; }
/* The callout wheel's clock, for worlds without the clock source; nothing ticks it. */
__attribute__((weak)) int hardclock_ticks;
} // namespace vx

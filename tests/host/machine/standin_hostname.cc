// The host name for tests that do not link the kernel's sysctl set-up: empty.
#include "kern/param.h"
#include "kern/sysctl.h"

namespace vx {

__attribute__((weak)) char hostname[MAXHOSTNAMELEN];
__attribute__((weak)) int hostnamelen;

} // namespace vx

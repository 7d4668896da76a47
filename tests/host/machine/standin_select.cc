// Weak stand-ins of the descriptor layer's readiness helpers for always-ready devices.
#include "kern/select.h"

namespace vx {
#define WEAK __attribute__((weak))

WEAK int seltrue(dev_t, int events, struct lwp *)
{
	return events & (POLLIN | POLLOUT | POLLRDNORM);
}
/* No kernel event queues on the host either: every filter is refused. */
WEAK int seltrue_kqfilter(dev_t, struct knote *) { return 1; }
} // namespace vx

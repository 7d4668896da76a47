// Weak stand-ins of the network interface layer and the network soft interrupt, for tests
// that link the buffers, the sockets or the protocols without them: no interface to drain,
// no interface request served (ENXIO), and a soft-network handle that only records.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/socket.h"
#include "machine/intr.h"

#define WEAK __attribute__((weak))

KERNEL_BEGIN

WEAK void if_drain_all(void) {}
WEAK int ifioctl(struct socket *, u_long, void *, struct proc *) { return ENXIO; }

WEAK volatile int netisr;
namespace {
struct soft_intr g_softnet_queue = {{nullptr, &g_softnet_queue.softintr_q.tqh_first}, {},
    IPL_SOFTNET};
struct soft_intrhand g_softnet = {{nullptr, nullptr}, &g_softnet_queue, nullptr, nullptr, 0};
}
WEAK void *softnet_intrhand = &g_softnet;

KERNEL_END

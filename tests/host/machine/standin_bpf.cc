// Weak stand-ins of the capture device's entry points for drivers, for tests that link
// the interfaces without it: nothing attaches, if_capture stays null, no tap is reached.
#include "kern/systm.h"
#include "net/bpf.h"

#define WEAK __attribute__((weak))

KERNEL_BEGIN

WEAK void bpfattach(struct ifnet *, u_int, u_int) {}
WEAK void bpfdetach(struct ifnet *) {}
WEAK void bpf_mtap(void *, struct mbuf *) {}
WEAK void bpf_mtap_af(void *, uint32_t, struct mbuf *) {}

KERNEL_END

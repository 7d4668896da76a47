// Until the capture device is in the kernel: nothing attaches, if_capture stays null and
// no tap is ever reached.
#include "kern/systm.h"
#include "net/bpf.h"

KERNEL_BEGIN

__weak void bpfattach(struct ifnet *, u_int, u_int) {}
__weak void bpfdetach(struct ifnet *) {}
__weak void bpf_mtap(void *, struct mbuf *) {}
__weak void bpf_mtap_af(void *, uint32_t, struct mbuf *) {}

KERNEL_END

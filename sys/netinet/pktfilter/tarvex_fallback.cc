// Until the filter's NAT and proxies are in: nothing is translated, no NAT lookup finds
// anything, the NAT device answers EIO.
#include "kern/systm.h"
#include "kern/errno.h"
#include "netinet/pktfilter/tarvex.h"

KERNEL_BEGIN

__attribute__((weak)) int fr_checknatin(struct fr_pktinfo *, uint32_t *) { return 0; }
__attribute__((weak)) int fr_checknatout(struct fr_pktinfo *, uint32_t *) { return 0; }
__attribute__((weak)) void fr_natderef(void **natp) { *natp = nullptr; }
__attribute__((weak)) int fr_natinit(void) { return 0; }
__attribute__((weak)) int appr_init(void) { return 0; }
__attribute__((weak)) void fr_natunload(void) {}
__attribute__((weak)) void appr_unload(void) {}
__attribute__((weak)) void fr_natexpire(void) {}
__attribute__((weak)) void fr_natsync(struct ifnet *) {}
__attribute__((weak)) int fr_nat_ioctl(caddr_t, u_long, int) { return EIO; }

/* No NAT session holds a fragment link until NAT exists. */
__attribute__((weak)) void **fr_natfraglink(void *) { return nullptr; }

KERNEL_END

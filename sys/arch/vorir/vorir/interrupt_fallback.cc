// Until the network protocols are in the kernel: nothing may request their input.
#include "kern/systm.h"
#include "machine/intr.h"

KERNEL_BEGIN

__weak void arpintr(void) { panic("arpintr: no ARP input yet"); }
__weak void ipintr(void) { panic("ipintr: no IPv4 input yet"); }
__weak void ip6intr(void) { panic("ip6intr: no IPv6 input yet"); }

KERNEL_END

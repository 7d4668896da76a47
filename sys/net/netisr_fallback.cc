// Until every build that has the interface layer also has IPv6 input: the IPv6 input
// queue lives here for the builds without it, so that interfaces can still drop what
// they queued for a detached interface.
#include "kern/systm.h"
#include "net/if.h"

KERNEL_BEGIN

__weak struct ifq ip6intrq = {nullptr, nullptr, 0, IFQ_MAXLEN, 0};

KERNEL_END

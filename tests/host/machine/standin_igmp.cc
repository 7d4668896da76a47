// Weak stand-ins of IGMP for tests that link the memberships without it: joining and
// leaving a group send nothing, a departing interface has no querier record.
#include "kern/systm.h"
#include "netinet/in_var.h"

#define WEAK __attribute__((weak))

KERNEL_BEGIN

WEAK int igmp_joingroup(struct in_multi *) { return 0; }
WEAK void igmp_leavegroup(struct in_multi *) {}
WEAK void igmp_purgeif(struct ifnet *) {}

KERNEL_END

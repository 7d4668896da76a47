// Until IGMP is in the kernel: joining and leaving a group send no report.
#include "kern/systm.h"
#include "netinet/in_var.h"

KERNEL_BEGIN

__weak int igmp_joingroup(struct in_multi *) { return 0; }
__weak void igmp_leavegroup(struct in_multi *) {}
__weak void igmp_purgeif(struct ifnet *) {}

KERNEL_END

// Until disk wedges are in the kernel a disk has none: none is found, none to remove.
#include "kern/disk.h"

KERNEL_BEGIN

__weak void dkwedge_discover(struct disk *) {}
__weak void dkwedge_delall(struct disk *) {}

KERNEL_END

// Until disk wedges are in the kernel a disk has none: none is found, none to remove,
// and none can be made, removed or listed.
#include "kern/disk.h"
#include "kern/errno.h"

KERNEL_BEGIN

__weak void dkwedge_discover(struct disk *) {}
__weak void dkwedge_delall(struct disk *) {}
__weak int dkwedge_add(struct dkwedge_desc *) { return ENODEV; }
__weak int dkwedge_del(struct dkwedge_desc *) { return ENODEV; }
__weak int dkwedge_list(struct disk *, struct dkwedge_listreq *, struct lwp *) { return ENODEV; }

KERNEL_END

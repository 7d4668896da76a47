// Until file systems and network interfaces are in the kernel: root selection finds no
// file-system type and no interface.
#include "kern/systm.h"
#include "kern/rootconf.h"

KERNEL_BEGIN

__weak bool vfs_rootmount_lookup(const char *, mountroot_t *) { return false; }
__weak const char *vfs_rootmount_name(mountroot_t) { return nullptr; }
__weak void vfs_rootmount_foreach(void (*)(const char *)) {}
__weak const char *if_first_broadcast_name(void) { return nullptr; }

KERNEL_END

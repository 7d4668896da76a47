// Until the buffer cache is in the kernel no block I/O is ever started, so none can
// complete; until the mount layer is in, no file system is mounted, so none needs
// syncing or unmounting at shutdown.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/mount.h"

KERNEL_BEGIN

__weak void biodone(struct buf *) { panic("biodone: no buffer cache in this kernel"); }
__weak void vfs_shutdown(void) {}

KERNEL_END

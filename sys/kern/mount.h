/* Mounted file systems: the calls the rest of the kernel makes on the mount layer. */
#ifndef _KERN_MOUNT_H_
#define _KERN_MOUNT_H_

#include "kern/cdefs.h"

KERNEL_BEGIN

/* Syncs the disks and unmounts every file system; called by the board's reboot. */
void vfs_shutdown(void);

KERNEL_END

#endif

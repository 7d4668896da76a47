/* Mounted file systems: the calls the rest of the kernel makes on the mount layer. */
#ifndef _KERN_MOUNT_H_
#define _KERN_MOUNT_H_

#include "kern/cdefs.h"

KERNEL_BEGIN

struct pool;
struct pool_cache;

/* What the rest of the kernel reads of a mounted file system. */
struct mount {
	int	mnt_flag;
};

/* mnt_flag */
#define MNT_NOEXEC	0x00000004	/* no program runs from it */
#define MNT_NOSUID	0x00000008	/* set-id bits are not honoured */

/* The 1024-byte path buffers ("pnbufpl"). */
extern struct pool pnbuf_pool;
extern struct pool_cache pnbuf_cache;

/* Syncs the disks and unmounts every file system; called by the board's reboot. */
void vfs_shutdown(void);

KERNEL_END

#endif

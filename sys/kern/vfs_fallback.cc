// Services the VFS layer calls into subsystems that are not in the kernel yet.

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/vnode.h"

KERNEL_BEGIN


KERNEL_END

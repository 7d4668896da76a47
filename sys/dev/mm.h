/* The memory devices (character major 2): their control entry point. */
#ifndef _DEV_MM_H_
#define _DEV_MM_H_

#include "kern/types.h"

KERNEL_BEGIN

struct proc;

int mmioctl(dev_t dev, u_long cmd, caddr_t data, int flags, struct proc *p);

KERNEL_END

#endif

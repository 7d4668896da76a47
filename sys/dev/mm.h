/*
 * The memory devices (character major 2): their control entry point, with the switch's
 * ioctl signature. The switch row waits for the board's read/write and mapping entries.
 */
#ifndef _DEV_MM_H_
#define _DEV_MM_H_

#include "kern/types.h"

KERNEL_BEGIN

struct lwp;

int mmioctl(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l);

KERNEL_END

#endif

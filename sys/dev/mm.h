/*
 * The memory devices (character major 2): the switch entry, the read and write routine
 * of the machine layer and the control entry point.
 */
#ifndef _DEV_MM_H_
#define _DEV_MM_H_

#include "kern/types.h"

KERNEL_BEGIN

struct lwp;

struct uio;
struct cdevsw;

int mmioctl(dev_t dev, u_long cmd, caddr_t data, int flags, struct lwp *l);
int mmrw(dev_t dev, struct uio *uio, int flags);
extern const struct cdevsw mem_cdevsw;
extern caddr_t zeropage;	/* the zero device's source, allocated at its first read */

KERNEL_END

#endif

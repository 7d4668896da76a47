/*
 * What the fast file system reads but nothing in the kernel sets yet. Weak, so a real
 * definition wins when it lands.
 */
#include "ufs/ffs/ffs_extern.h"

KERNEL_BEGIN

__attribute__((weak)) int doforce = 1;

KERNEL_END

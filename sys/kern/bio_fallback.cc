// Until the buffer cache is in the kernel no buffer can be had for a disk label read, and
// no transfer is ever waited for.
#include "kern/systm.h"
#include "kern/buf.h"

KERNEL_BEGIN

__weak struct buf *geteblk(int) { panic("geteblk: no buffer cache in this kernel"); }
__weak void brelse(struct buf *) { panic("brelse: no buffer cache in this kernel"); }
__weak int biowait(struct buf *) { panic("biowait: no buffer cache in this kernel"); }

KERNEL_END

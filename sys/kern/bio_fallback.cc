// Until the buffer cache is in the kernel no buffer can be had for a disk label read, and
// no transfer is ever waited for, and nothing is cached to be trimmed.
#include "kern/systm.h"
#include "kern/buf.h"

KERNEL_BEGIN

__weak struct buf *geteblk(int) { panic("geteblk: no buffer cache in this kernel"); }
__weak void brelse(struct buf *) { panic("brelse: no buffer cache in this kernel"); }
/* An empty cache has nothing to give back. */
__weak u_long buf_drain(u_long) { return 0; }
__weak int biowait(struct buf *) { panic("biowait: no buffer cache in this kernel"); }

KERNEL_END

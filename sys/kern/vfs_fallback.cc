// Until the buffer cache is in the kernel no block I/O is ever started, so none can
// complete.
#include "kern/systm.h"
#include "kern/buf.h"

KERNEL_BEGIN

__weak void biodone(struct buf *) { panic("biodone: no buffer cache in this kernel"); }

KERNEL_END

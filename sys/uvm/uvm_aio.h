/* Completion routines of pager transfers through pager-mapped buffers. */
#ifndef _UVM_UVM_AIO_H_
#define _UVM_UVM_AIO_H_

#include "kern/types.h"

KERNEL_BEGIN

struct buf;

/* An asynchronous transfer's buffer: queued for "aiodoned", which finishes its pages. */
void uvm_aio_biodone(struct buf *bp);
/* One child of a split transfer: its bytes and error are charged to b_private's master. */
void uvm_aio_biodone1(struct buf *bp);
/* Finishes the pages of a pager-mapped transfer and frees its buffer. */
void uvm_aio_aiodone(struct buf *bp);

KERNEL_END

#endif

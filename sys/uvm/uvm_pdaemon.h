/* The page daemon and the completion daemon of asynchronous pager I/O. */
#ifndef _UVM_UVM_PDAEMON_H_
#define _UVM_UVM_PDAEMON_H_

#include "kern/types.h"
#include "uvm/uvm_page.h"

KERNEL_BEGIN

/* Pages written to swap in one transfer: one run of slots. */
#define PD_CLUSTER		16
/* Dirty pages reactivated for want of swap before an inactive scan gives up. */
#define PD_DIRTYREACT_MAX	16

/* Recomputes freemin, free_target and wired_max from the managed pages. */
void uvmpd_tune(void);
/* One pass: the inactive queue, then the active queue. */
void uvmpd_scan(void);
void uvmpd_scan_inactive(pglist *pglst);
/* The thread bodies of "pagedaemon" and "aiodoned"; neither returns. */
[[noreturn]] void uvm_pageout(void *arg);
[[noreturn]] void uvm_aiodone_daemon(void *arg);
/* One round of the completion daemon: waits for, then completes, the queued buffers. */
void uvm_aiodone_run_once(void);

KERNEL_END

#endif

/* Lists of physical pages meeting a device's address, alignment and boundary limits. */
#ifndef _UVM_UVM_PGLIST_H_
#define _UVM_UVM_PGLIST_H_

#include "kern/types.h"
#include "uvm/uvm_page.h"

KERNEL_BEGIN

int uvm_pglistalloc(psize_t size, paddr_t low, paddr_t high, paddr_t alignment,
    paddr_t boundary, pglist *rlist, int nsegs, int waitok);
void uvm_pglistfree(pglist *list);

KERNEL_END

#endif

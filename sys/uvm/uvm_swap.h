/* Swap space as the rest of the VM system sees it: slots of pages on the swap devices. */
#ifndef _UVM_UVM_SWAP_H_
#define _UVM_UVM_SWAP_H_

#include "kern/types.h"

KERNEL_BEGIN

struct vm_page;

boolean_t uvm_swapisfull(void);
int uvm_swap_alloc(int *nslots, boolean_t lessok);
void uvm_swap_free(int startslot, int nslots);
void uvm_swap_markbad(int startslot, int nslots);
int uvm_swap_get(struct vm_page *page, int swslot, int flags);
int uvm_swap_put(int swslot, struct vm_page **ppsp, int npages, int flags);

KERNEL_END

#endif

/* What the machine-independent VM code calls of the pmap. */
#ifndef _UVM_UVM_PMAP_H_
#define _UVM_UVM_PMAP_H_

#include "kern/types.h"

KERNEL_BEGIN

void pmap_bootstrap(void);
void pmap_virtual_space(vaddr_t *start, vaddr_t *end);
vaddr_t pmap_steal_memory(vsize_t size, vaddr_t *vstart, vaddr_t *vend);

KERNEL_END

#endif

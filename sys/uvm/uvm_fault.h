/* The page-fault handler. */
#ifndef _UVM_UVM_FAULT_H_
#define _UVM_UVM_FAULT_H_

#include "kern/types.h"

#define VM_FAULT_INVALID	0	/* an invalid mapping */

KERNEL_BEGIN

struct vm_map;

/* Resolves a fault at va (page aligned) for access (VM_PROT_*): 0 or an error number. */
int uvm_fault(struct vm_map *map, vaddr_t va, int fault_type, int access);

KERNEL_END

#endif

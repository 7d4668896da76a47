/* The page-fault handler. */
#ifndef _UVM_UVM_FAULT_H_
#define _UVM_UVM_FAULT_H_

#include "kern/types.h"

#define VM_FAULT_INVALID	0	/* an invalid mapping */

/* Fault types. */
#define VM_FAULT_ORDINARY	0	/* what the trap handler passes */
#define VM_FAULT_PROTFAULT	1	/* treated as ordinary */
#define VM_FAULT_WIRING		2	/* fault in and wire, checking the access asked for */
#define VM_FAULT_WIREMAX	3	/* fault in and wire, checking the maximum protection */

KERNEL_BEGIN

struct vm_map;

/* Resolves a fault at va (page aligned) for access (VM_PROT_*): 0 or an error number. */
int uvm_fault(struct vm_map *map, vaddr_t va, int fault_type, int access);
/* Faults in and wires each page of [start, end); on an error unwires those done. */
int uvm_fault_wire(struct vm_map *map, vaddr_t start, vaddr_t end, int fault_type, int access);
/* Unwires [start, end) after a wiring, read-locking the map. */
void uvm_fault_unwire(struct vm_map *map, vaddr_t start, vaddr_t end);

KERNEL_END

#endif

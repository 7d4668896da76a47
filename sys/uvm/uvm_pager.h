/* The pager map: kernel address space through which pages are mapped for I/O. */
#ifndef _UVM_UVM_PAGER_H_
#define _UVM_UVM_PAGER_H_

#include "kern/types.h"

KERNEL_BEGIN

struct vm_map;

extern struct vm_map *pager_map;

KERNEL_END

#endif

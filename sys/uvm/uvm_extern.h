/*
 * Services of the virtual-memory system to the rest of the kernel. The VM system owns and
 * extends this header.
 */
#ifndef _UVM_UVM_EXTERN_H_
#define _UVM_UVM_EXTERN_H_

#include "kern/types.h"

KERNEL_BEGIN

struct proc;

/*
 * Wire the pages of the page-rounded user range [addr, addr + len) of a process for the
 * given access (1 read, 2 write), and unwire them again.
 */
int uvm_vslock(struct proc *p, void *addr, size_t len, int access);
void uvm_vsunlock(struct proc *p, void *addr, size_t len);

KERNEL_END

#endif

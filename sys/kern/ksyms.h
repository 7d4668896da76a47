/* The kernel symbol table service. */
#ifndef _KERN_KSYMS_H_
#define _KERN_KSYMS_H_

#include "kern/cdefs.h"

KERNEL_BEGIN

extern int ksyms_ready;

/* The board start-up hands over the kernel's own table (size 0: none). */
void ksyms_init(int size, void *start, void *end);

KERNEL_END

#endif

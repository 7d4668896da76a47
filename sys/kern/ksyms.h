/* The kernel symbol table service. */
#ifndef _KERN_KSYMS_H_
#define _KERN_KSYMS_H_

#include "kern/types.h"

KERNEL_BEGIN

extern int ksyms_ready;

/* The board start-up hands over the kernel's own table (size 0: none). */
void ksyms_init(int size, void *start, void *end);

/*
 * The symbol with the greatest value at or below the address (flags: 0x40 functions only,
 * 0x80 any type, 0x2 the value must equal the address): 0 with its table and name, or
 * ENOENT.
 */
int ksyms_getname(const char **mod, const char **sym, vaddr_t v, int flags);

KERNEL_END

#endif

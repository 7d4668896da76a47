/* Machine-dependent basic types of the MIPS layer (32-bit ABI). */
#ifndef _MIPS_TYPES_H_
#define _MIPS_TYPES_H_

#include <cstdint>
#include <cstddef>

#include "kern/cdefs.h"

KERNEL_BEGIN
typedef unsigned long	vaddr_t;	/* virtual address, pointer width */
typedef unsigned long	paddr_t;	/* physical address */
typedef unsigned long	vsize_t;
typedef unsigned long	psize_t;
typedef long		register_t;	/* a general register in the 32-bit ABI */
typedef unsigned long	u_register_t;
typedef int32_t		mips_reg_t;
typedef long		ssize_t;
typedef volatile int	__cpu_simple_lock_t;
KERNEL_END

#define MIPS_BOARD_POINTER_BITS 32

#endif

/* The MIPS address-space bounds the VM system manages. */
#ifndef _MIPS_VMPARAM_H_
#define _MIPS_VMPARAM_H_

#include "kern/types.h"

KERNEL_BEGIN

/* User space: [0, 0x80000000); the stack grows down from USRSTACK (machine/param.h). */
constexpr vaddr_t VM_MIN_ADDRESS = 0x00000000;
constexpr vaddr_t VM_MAXUSER_ADDRESS = 0x80000000;
constexpr vaddr_t VM_MAX_ADDRESS = 0x80000000;

/* Process 0's data and stack limits (current, ceiling), in bytes. */
constexpr int64_t DFLDSIZ = 128LL * 1024 * 1024;
constexpr int64_t MAXDSIZ = 512LL * 1024 * 1024;
constexpr int64_t DFLSSIZ = 2LL * 1024 * 1024;
constexpr int64_t MAXSSIZ = 32LL * 1024 * 1024;

/* Kernel virtual space: the mapped segment from 0xc0000000 to the last page. */
constexpr vaddr_t VM_MIN_KERNEL_ADDRESS = 0xc0000000;
constexpr vaddr_t VM_MAX_KERNEL_ADDRESS = 0xfffff000;

KERNEL_END

#endif

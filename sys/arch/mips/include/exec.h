/* The machine's own executable recogniser; no row of the format switch calls it. */
#ifndef _MIPS_EXEC_H_
#define _MIPS_EXEC_H_

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

struct exec_image;
struct proc;

/* Where its stack goes: the lowest address the stack may reach, and the top. */
constexpr uint32_t MIPS_ELF_STACK_LIMIT = 0x7dfff000u;
constexpr uint32_t MIPS_ELF_STACK_TOP = 0x7ffff000u;

int mips_elf_makecmds(struct proc *p, struct exec_image *epp);
int cpu_exec_aout_makecmds(struct proc *p, struct exec_image *epp);

KERNEL_END

#endif

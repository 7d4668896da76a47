/* The context switch's internal entry points and the services it calls. */
#ifndef _MIPS_SWITCH_H_
#define _MIPS_SWITCH_H_

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

struct lwp;
struct pcb;
struct proc;
struct frame;

/* Leaves the dying l for good: exit2(l) runs on lwp0's stack, then the queue scan. */
KERNEL_ASMLINKAGE [[noreturn]] void switch_exit(struct lwp *l, void (*exit2)(struct lwp *));
/* Recomputes l's two u-area PTEs from Sysmap (after its u-area came back in). */
void cpu_swapin(struct lwp *l);

/* The switch code's C steps: take an LWP off the queues or by name, then enter it. */
KERNEL_ASMLINKAGE struct pcb *mips_switch_pick(void);
KERNEL_ASMLINKAGE struct pcb *mips_switch_take(struct lwp *l);
KERNEL_ASMLINKAGE void mips_switch_enter(struct lwp *l, int check_ras);
KERNEL_ASMLINKAGE void mips_idle_zero_page(void);
/* Where a new LWP's function returns to: the return to user mode on frame f. */
KERNEL_ASMLINKAGE [[noreturn]] void mips3_lwp_return_user(struct frame *f);
KERNEL_ASMLINKAGE void mips3_pagezero(void *va);

/*
 * The LWP whose registers are live in the FPU (none possible). savefpregs moves the unit
 * into l's pcb and clears CU1 in l's frame; loadfpregs loads l's pcb, cause bits cleared.
 */
extern struct lwp *fpcurlwp;
KERNEL_ASMLINKAGE void savefpregs(struct lwp *l);
KERNEL_ASMLINKAGE void loadfpregs(struct lwp *l);
/* The live unit's registers and FCSR, each access with CU1 on and interrupts masked. */
KERNEL_ASMLINKAGE uint32_t mips_fpu_csr_read(void);
KERNEL_ASMLINKAGE void mips_fpu_csr_write(uint32_t fcsr);
KERNEL_ASMLINKAGE void mips_fpu_regs_read(uint32_t regs[32]);
KERNEL_ASMLINKAGE void mips_fpu_regs_write(const uint32_t regs[32]);

KERNEL_END

#endif

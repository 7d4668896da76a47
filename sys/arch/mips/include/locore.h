/* The MIPS layer's low-level routines and CPU state, for C code. */
#ifndef _MIPS_LOCORE_H_
#define _MIPS_LOCORE_H_

#include <cstdint>

#include "machine/types.h"

KERNEL_BEGIN

struct lwp;

extern uint32_t cpu_id;		/* PRId, stored by start */
extern uint32_t fpu_id;		/* FPU implementation word, stored by start */
extern int cpu_arch;		/* ISA level of the CPU table row */
extern int mips_num_tlb_entries;
extern int mips_has_r4k_mmu;
extern int mips_has_llsc;
extern uint32_t mips_cpu_flags;
extern uint32_t mips3_pg_cached;	/* cache attribute of cacheable PTEs */
extern uint32_t cycles_per_hz;		/* Count cycles per clock tick */
extern uint32_t delay_divisor;		/* Count cycles per half microsecond */
extern vaddr_t proc0paddr;		/* lwp0's u-area */

/* TLB and coprocessor-0 primitives. */
KERNEL_ASMLINKAGE void mips3_SetPID(int asid);
KERNEL_ASMLINKAGE void mips3_TLBUpdate(vaddr_t va_asid, uint32_t pte);
KERNEL_ASMLINKAGE void mips3_TBIS(vaddr_t va_asid);
KERNEL_ASMLINKAGE void mips3_TBIAP(int ntlb);
KERNEL_ASMLINKAGE void mips3_TBIA(int ntlb);
KERNEL_ASMLINKAGE void mips3_TLBRead(int index, uint32_t out[4]);
KERNEL_ASMLINKAGE void mips3_wbflush(void);
KERNEL_ASMLINKAGE uint32_t mips3_cp0_compare_read(void);
KERNEL_ASMLINKAGE void mips3_cp0_compare_write(uint32_t);
KERNEL_ASMLINKAGE uint32_t mips3_cp0_count_read(void);
KERNEL_ASMLINKAGE void mips3_cp0_count_write(uint32_t);
KERNEL_ASMLINKAGE uint32_t mips3_cp0_config_read(void);
KERNEL_ASMLINKAGE void mips3_cp0_config_write(uint32_t);
KERNEL_ASMLINKAGE uint32_t mips3_cp0_wired_read(void);
KERNEL_ASMLINKAGE void mips3_cp0_wired_write(uint32_t);
KERNEL_ASMLINKAGE void mips3_cp0_pg_mask_write(uint32_t);
KERNEL_ASMLINKAGE uint32_t mips3_cp0_tlb_entryhi_read(void);
KERNEL_ASMLINKAGE void mips3_cp0_tlb_entryhi_write(uint32_t);
KERNEL_ASMLINKAGE uint32_t mips_cp0_status_read(void);
KERNEL_ASMLINKAGE void mips_cp0_status_write(uint32_t);
KERNEL_ASMLINKAGE uint32_t mips_cp0_cause_read(void);
KERNEL_ASMLINKAGE void mips_cp0_cause_write(uint32_t);
KERNEL_ASMLINKAGE uint64_t mips3_ld(vaddr_t);
KERNEL_ASMLINKAGE void mips3_sd(vaddr_t, uint32_t lo, uint32_t hi);
KERNEL_ASMLINKAGE void _delay(int n);

/* Zero and copy one page through KSEG0 addresses. */
KERNEL_ASMLINKAGE void mips_pagezero(void *dst);
KERNEL_ASMLINKAGE void mips_pagecopy(void *dst, const void *src);

/* The three routines the switch code reaches through, set at start-up. */
struct locoresw {
	void (*lsw_cpu_switch_resume)(struct lwp *);
	void (*lsw_lwp_trampoline)(void);
	void (*lsw_cpu_idle)(void);
};
extern struct locoresw mips_locoresw;
extern const struct locoresw mips3_locoresw;	/* what the start-up copies there */

/* The switch routines of the CPU family; the idle loops are entered from cpu_switch. */
KERNEL_ASMLINKAGE void mips3_cpu_switch_resume(struct lwp *l);
KERNEL_ASMLINKAGE void mips3_proc_trampoline(void);
KERNEL_ASMLINKAGE void mips_idle(void);
KERNEL_ASMLINKAGE void mips_wait_idle(void);

/* The low-level MMU and write-buffer routines of the CPU family, filled at start-up. */
struct locore_jumpvec {
	void (*ljv_setpid)(int asid);
	void (*ljv_tbiap)(int ntlb);
	void (*ljv_tbis)(vaddr_t va_asid);
	void (*ljv_tlbupdate)(vaddr_t va_asid, uint32_t pte);
	void (*ljv_wbflush)(void);
};
extern struct locore_jumpvec mips_locore_jumpvec;
extern const struct locore_jumpvec mips3_locore_vec;

void mips_vector_init(void);

/* Set once exceptions reach the kernel's own vectors. */
extern int mips_vectors_installed;

/* Makes `flush` the write-buffer flush routine and runs it once. */
void mips_set_wbflush(void (*flush)(void));

/* Places the message buffer at the top of the last physical segment. */
void mips_init_msgbuf(void);

KERNEL_END

#endif

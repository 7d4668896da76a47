/* Assembler definitions shared by the MIPS layer's .S files. */
#ifndef _MIPS_ASM_H_
#define _MIPS_ASM_H_

#include "machine/regdef.h"

#define MIPS_COP_0_INDEX	$0
#define MIPS_COP_0_RANDOM	$1
#define MIPS_COP_0_TLB_LO0	$2
#define MIPS_COP_0_TLB_LO1	$3
#define MIPS_COP_0_TLB_CONTEXT	$4
#define MIPS_COP_0_TLB_PG_MASK	$5
#define MIPS_COP_0_TLB_WIRED	$6
#define MIPS_COP_0_BAD_VADDR	$8
#define MIPS_COP_0_COUNT	$9
#define MIPS_COP_0_TLB_HI	$10
#define MIPS_COP_0_COMPARE	$11
#define MIPS_COP_0_STATUS	$12
#define MIPS_COP_0_CAUSE	$13
#define MIPS_COP_0_EXC_PC	$14
#define MIPS_COP_0_PRID		$15
#define MIPS_COP_0_CONFIG	$16
#define MIPS_COP_0_LLADDR	$17
#define MIPS_COP_0_TLB_XCONTEXT	$20
#define MIPS_COP_0_ECC		$26
#define MIPS_COP_0_CACHE_ERR	$27
#define MIPS_COP_0_TAG_LO	$28
#define MIPS_COP_0_TAG_HI	$29
#define MIPS_COP_0_ERROR_PC	$30

/* Constants for assembler sources (the C headers' values). */
#define MIPS3_TLB_INVALID_BASE_ASM	0x80000000
#define MIPS3_PG_G_ASM			0x1
#define MIPS_SR_INT_IE_ASM		0x1

/* Offsets in struct lwp for the switch code (checked against the C layout). */
#define LWP_ADDR_OFFSET			112	/* l_addr: the u-area */
#define LWP_MD_REGS_OFFSET		116	/* l_md.md_regs: the user trap frame */
#define LWP_MD_UPTE_OFFSET		124	/* l_md.md_upte[2] */
#define LWP_PROC_OFFSET			16	/* l_proc */

/* Offsets in struct proc for the user entries. */
#define PROC_MD_ASTPENDING_OFFSET	376	/* p_md.md_astpending */
#define PROC_MD_SYSCALL_OFFSET		380	/* p_md.md_syscall */

/* The boot stack: the top of the reserved pages below the kernel image. */
#define KERNEL_BOOT_STACK_TOP	0x80100000

#endif

/*
 * Exception vectors and kernel-mode entries of the MIPS III family. The four vectors are
 * copied to the bottom of KSEG0 at start-up and jump back here; until the frame is saved
 * they use only k0 and k1.
 */
#include "machine/asm.h"
#include "machine/frame.h"
#include "machine/pcb.h"

#define PTE_CLEAR_SW(r)	sll r, r, 2; srl r, r, 2	/* drop the two software bits */
#define PG_V_ASM	0x2

	.text
	.set	noreorder
	.set	noat

/*
 * TLB refill for user addresses: the even/odd PTE pair of the faulting double page from
 * the current segment table; a segment without a page table goes to trap. `readva` reads
 * BadVAddr (the 64-bit vector reads it with a 64-bit move).
 */
#define TLB_REFILL(name, readva)			\
	.globl	name;					\
	.globl	name##End;				\
	.ent	name;					\
name:							\
	readva	k0, MIPS_COP_0_BAD_VADDR;		\
	bltz	k0, 1f;		/* kernel address */	\
	lui	k1, %hi(segbase);			\
	lw	k1, %lo(segbase)(k1);			\
	srl	k0, k0, 22;				\
	sll	k0, k0, 2;				\
	addu	k1, k1, k0;				\
	lw	k1, 0(k1);	/* page-table page */	\
	readva	k0, MIPS_COP_0_BAD_VADDR;		\
	beqz	k1, 2f;					\
	srl	k0, k0, 10;				\
	andi	k0, k0, 0xff8;				\
	addu	k1, k1, k0;				\
	lw	k0, 0(k1);				\
	lw	k1, 4(k1);				\
	PTE_CLEAR_SW(k0);				\
	mtc0	k0, MIPS_COP_0_TLB_LO0;			\
	PTE_CLEAR_SW(k1);				\
	mtc0	k1, MIPS_COP_0_TLB_LO1;			\
	nop;						\
	tlbwr;						\
	nop;						\
	nop;						\
	eret;						\
1:	j	mips3_TLBMissException;			\
	nop;						\
2:	j	mips3_exceptionEnd;			\
	nop;						\
name##End:						\
	.end	name

TLB_REFILL(mips3_TLBMiss, mfc0)		/* copied to 0x80000000 */
TLB_REFILL(mips3_XTLBMiss, dmfc0)	/* copied to 0x80000080 */

/* Cache error (copied to 0x80000100): continue uncached, the caches cannot be trusted. */
	.globl	mips3_cache
	.globl	mips3_cacheEnd
	.ent	mips3_cache
mips3_cache:
	lui	k0, %hi(mips3_cacheException)
	addiu	k0, k0, %lo(mips3_cacheException)
	lui	k1, 0x1fff
	ori	k1, k1, 0xffff
	and	k0, k0, k1
	lui	k1, 0xa000
	or	k0, k0, k1
	jr	k0
	nop
mips3_cacheEnd:
	.end	mips3_cache

/* General exception (copied to 0x80000180): dispatch by exception code and mode. */
	.globl	mips3_exception
	.globl	mips3_exceptionEnd
	.ent	mips3_exception
mips3_exception:
	mfc0	k0, MIPS_COP_0_STATUS
	mfc0	k1, MIPS_COP_0_CAUSE
	andi	k0, k0, 0x10			/* KSU user */
	sll	k0, k0, 3			/* 128: the user half of the table */
	andi	k1, k1, 0x7c
	or	k0, k0, k1
	lui	k1, %hi(mips3_exception_dispatch)
	addu	k1, k1, k0
	lw	k0, %lo(mips3_exception_dispatch)(k1)
	nop
	jr	k0
	nop
mips3_exceptionEnd:
	/* Not copied: where a refill that cannot be served continues. */
	mfc0	k0, MIPS_COP_0_STATUS
	nop
	andi	k0, k0, 0x10
	bnez	k0, 1f
	nop
	j	mips3_KernGenException
	nop
1:	j	mips3_UserGenException
	nop
	.end	mips3_exception

/*
 * Kernel TLB refill, from the refill vectors with k0 = BadVAddr: the even/odd pair of
 * Sysmap entries of the faulting double page.
 */
	.globl	mips3_TLBMissException
	.ent	mips3_TLBMissException
mips3_TLBMissException:
	lui	k1, 0x4000
	addu	k0, k0, k1			/* - 0xc0000000 */
	srl	k0, k0, 12
	lui	k1, %hi(Sysmapsize)
	lw	k1, %lo(Sysmapsize)(k1)
	nop
	sltu	k1, k0, k1
	beqz	k1, mips3_outofworld
	srl	k0, k0, 1
	sll	k0, k0, 3			/* byte offset of the even entry */
	lui	k1, %hi(Sysmap)
	lw	k1, %lo(Sysmap)(k1)
	nop
	addu	k1, k1, k0
	lw	k0, 0(k1)
	lw	k1, 4(k1)
	PTE_CLEAR_SW(k0)
	mtc0	k0, MIPS_COP_0_TLB_LO0
	PTE_CLEAR_SW(k1)
	mtc0	k1, MIPS_COP_0_TLB_LO1
	nop
	tlbwr
	nop
	nop
	eret
	.end	mips3_TLBMissException

/*
 * A kernel address outside the kernel page table: return from the exception into panic,
 * on the start-up stack when sp is not a kernel address.
 */
	.ent	mips3_outofworld
mips3_outofworld:
	lui	a0, %hi(mips3_outofworld_msg)
	addiu	a0, a0, %lo(mips3_outofworld_msg)
	move	a1, sp
	mfc0	a2, MIPS_COP_0_EXC_PC
	mfc0	a3, MIPS_COP_0_BAD_VADDR
	srl	a3, a3, 12
	sll	a3, a3, 12
	lui	k0, %hi(locore_panic)
	addiu	k0, k0, %lo(locore_panic)
	mtc0	k0, MIPS_COP_0_EXC_PC
	bltz	sp, 1f
	nop
	lui	sp, %hi(KERNEL_BOOT_STACK_TOP - 24)
	addiu	sp, sp, %lo(KERNEL_BOOT_STACK_TOP - 24)
1:	nop
	nop
	eret
	.end	mips3_outofworld

/*
 * TLB miss or invalid entry on a kernel-mode load or store. A kernel page whose entry is
 * in the TLB but stale is reloaded from Sysmap; an invalid one is a real fault for trap.
 */
	.globl	mips3_TLBInvalidException
	.ent	mips3_TLBInvalidException
mips3_TLBInvalidException:
	mfc0	k0, MIPS_COP_0_BAD_VADDR
	nop
	bgez	k0, mips3_KernGenException	/* user address */
	lui	k1, 0x4000
	addu	k0, k0, k1
	srl	k0, k0, 12			/* Sysmap index */
	lui	k1, %hi(Sysmapsize)
	lw	k1, %lo(Sysmapsize)(k1)
	nop
	sltu	k1, k0, k1
	beqz	k1, mips3_outofworld
	nop
	tlbp
	nop
	nop
	mfc0	k1, MIPS_COP_0_INDEX
	nop
	bltz	k1, mips3_outofworld		/* no entry matches */
	sll	k0, k0, 2
	lui	k1, %hi(Sysmap)
	lw	k1, %lo(Sysmap)(k1)
	nop
	addu	k1, k1, k0			/* &Sysmap[index] */
	andi	k0, k0, 4
	bnez	k0, 1f				/* odd page */
	nop
	lw	k0, 0(k1)
	nop
	PTE_CLEAR_SW(k0)
	mtc0	k0, MIPS_COP_0_TLB_LO0
	andi	k0, k0, PG_V_ASM
	beqz	k0, mips3_KernGenException
	nop
	lw	k0, 4(k1)
	nop
	PTE_CLEAR_SW(k0)
	b	2f
	mtc0	k0, MIPS_COP_0_TLB_LO1
1:	lw	k0, 0(k1)
	nop
	PTE_CLEAR_SW(k0)
	mtc0	k0, MIPS_COP_0_TLB_LO1
	andi	k0, k0, PG_V_ASM
	beqz	k0, mips3_KernGenException
	nop
	lw	k0, -4(k1)
	nop
	PTE_CLEAR_SW(k0)
	mtc0	k0, MIPS_COP_0_TLB_LO0
2:	nop
	tlbwi
	nop
	nop
	eret
	.end	mips3_TLBInvalidException

/* Build the kernel_trap_frame below sp; k0 = sp before the exception. */
#define SAVE_KERNEL_FRAME				\
	move	k0, sp;					\
	addiu	sp, sp, -KTF_SIZE;			\
	sw	AT, KTF_AT(sp);				\
	sw	v0, KTF_V0(sp);				\
	sw	v1, KTF_V1(sp);				\
	sw	a0, KTF_A0(sp);				\
	sw	a1, KTF_A1(sp);				\
	sw	a2, KTF_A2(sp);				\
	sw	a3, KTF_A3(sp);				\
	sw	t0, KTF_T0(sp);				\
	sw	t1, KTF_T1(sp);				\
	sw	t2, KTF_T2(sp);				\
	sw	t3, KTF_T3(sp);				\
	sw	t4, KTF_T4(sp);				\
	sw	t5, KTF_T5(sp);				\
	sw	t6, KTF_T6(sp);				\
	sw	t7, KTF_T7(sp);				\
	sw	t8, KTF_T8(sp);				\
	sw	t9, KTF_T9(sp);				\
	sw	ra, KTF_RA(sp);				\
	mfc0	a0, MIPS_COP_0_STATUS;			\
	mfc0	a1, MIPS_COP_0_CAUSE;			\
	mfc0	a3, MIPS_COP_0_EXC_PC;			\
	mflo	v0;					\
	mfhi	v1;					\
	sw	a0, KTF_SR(sp);				\
	sw	v0, KTF_MULLO(sp);			\
	sw	v1, KTF_MULHI(sp);			\
	sw	a3, KTF_EPC(sp);			\
	addiu	v0, sp, KTF_REGS;			\
	sw	v0, KTF_ARG_REGS(sp);			\
	sw	k0, KTF_ARG_SP(sp);			\
	sw	a3, KTF_ARG_PC(sp)

/* Restore from the frame (a handler may have changed its pc) and leave the exception. */
#define RESTORE_KERNEL_FRAME				\
	mtc0	zero, MIPS_COP_0_STATUS;		\
	nop; nop; nop;					\
	lw	t0, KTF_MULLO(sp);			\
	lw	t1, KTF_MULHI(sp);			\
	mtlo	t0;					\
	mthi	t1;					\
	lw	AT, KTF_AT(sp);				\
	lw	v0, KTF_V0(sp);				\
	lw	v1, KTF_V1(sp);				\
	lw	a0, KTF_A0(sp);				\
	lw	a1, KTF_A1(sp);				\
	lw	a2, KTF_A2(sp);				\
	lw	a3, KTF_A3(sp);				\
	lw	t0, KTF_T0(sp);				\
	lw	t1, KTF_T1(sp);				\
	lw	t2, KTF_T2(sp);				\
	lw	t3, KTF_T3(sp);				\
	lw	t4, KTF_T4(sp);				\
	lw	t5, KTF_T5(sp);				\
	lw	t6, KTF_T6(sp);				\
	lw	t7, KTF_T7(sp);				\
	lw	t8, KTF_T8(sp);				\
	lw	t9, KTF_T9(sp);				\
	lw	ra, KTF_RA(sp);				\
	lw	k0, KTF_SR(sp);				\
	lw	k1, KTF_EPC(sp);			\
	addiu	sp, sp, KTF_SIZE;			\
	mtc0	k1, MIPS_COP_0_EXC_PC;			\
	mtc0	k0, MIPS_COP_0_STATUS;			\
	nop; nop; nop;					\
	eret

	.globl	mips3_KernGenException
	.ent	mips3_KernGenException
mips3_KernGenException:
	lui	k0, %hi(kdbaux)
	addiu	k0, k0, %lo(kdbaux)
	sw	s0, 0(k0)
	sw	s1, 4(k0)
	sw	s2, 8(k0)
	sw	s3, 12(k0)
	sw	s4, 16(k0)
	sw	s5, 20(k0)
	sw	s6, 24(k0)
	sw	s7, 28(k0)
	sw	sp, 32(k0)
	sw	s8, 36(k0)
	sw	gp, 40(k0)
	SAVE_KERNEL_FRAME
	mfc0	a2, MIPS_COP_0_BAD_VADDR
	mtc0	zero, MIPS_COP_0_STATUS		/* everything masked, EXL off */
	nop
	nop
	nop
	jal	trap				/* (status, cause, vaddr, pc, regs) */
	nop
	RESTORE_KERNEL_FRAME
	.end	mips3_KernGenException

	.globl	mips3_KernIntr
	.ent	mips3_KernIntr
mips3_KernIntr:
	SAVE_KERNEL_FRAME
	move	a2, a3				/* (status, cause, pc, status & cause) */
	and	a3, a0, a1
	mtc0	zero, MIPS_COP_0_STATUS
	nop
	nop
	nop
	jal	cpu_intr
	nop
	RESTORE_KERNEL_FRAME
	.end	mips3_KernIntr

/*
 * The user entries. The LWP's trap frame sits at the top of its u-area (curpcb +
 * UFRAME); the kernel stack starts 24 bytes below it, and the sixth word of that area
 * holds the interrupted pc for stack traces. Status during the handler call: the user's
 * interrupt mask, kernel mode, FPU off; IE kept only for system calls.
 */
#define UF(n)		((n) * 4)
#define UFRAME		(MIPS_UAREA_SIZE - MIPS_FRAME_SIZE)
#define SR_TO_KERNEL	0xdfffffe4	/* ~(CU1 | KSU | EXL | IE) */
#define SR_TO_KERNEL_IE	0xdfffffe5	/* ~(CU1 | KSU | EXL) */
#define SR_EXL_ASM	0x2
#define SR_AST		0xfc01		/* hardware lines and IE; soft lines masked */
#define CP0_HAZARD	nop; nop; nop

/* k1 = the current LWP's trap frame. */
#define USER_FRAME				\
	lui	k1, %hi(curpcb);		\
	lw	k1, %lo(curpcb)(k1);		\
	nop;					\
	addiu	k1, k1, UFRAME

#define SAVE_S_REGS(f)				\
	sw	s0, UF(FRAME_S0 + 0)(f);	\
	sw	s1, UF(FRAME_S0 + 1)(f);	\
	sw	s2, UF(FRAME_S0 + 2)(f);	\
	sw	s3, UF(FRAME_S0 + 3)(f);	\
	sw	s4, UF(FRAME_S0 + 4)(f);	\
	sw	s5, UF(FRAME_S0 + 5)(f);	\
	sw	s6, UF(FRAME_S0 + 6)(f);	\
	sw	s7, UF(FRAME_S0 + 7)(f);	\
	sw	s8, UF(FRAME_S8)(f)

#define LOAD_S_REGS(f)				\
	lw	s0, UF(FRAME_S0 + 0)(f);	\
	lw	s1, UF(FRAME_S0 + 1)(f);	\
	lw	s2, UF(FRAME_S0 + 2)(f);	\
	lw	s3, UF(FRAME_S0 + 3)(f);	\
	lw	s4, UF(FRAME_S0 + 4)(f);	\
	lw	s5, UF(FRAME_S0 + 5)(f);	\
	lw	s6, UF(FRAME_S0 + 6)(f);	\
	lw	s7, UF(FRAME_S0 + 7)(f);	\
	lw	s8, UF(FRAME_S8)(f)

/* The registers a system call keeps: results, arguments, gp, sp, ra. */
#define SAVE_CALL_REGS(f)			\
	sw	v0, UF(FRAME_V0)(f);		\
	sw	v1, UF(FRAME_V1)(f);		\
	sw	a0, UF(FRAME_A0)(f);		\
	sw	a1, UF(FRAME_A1)(f);		\
	sw	a2, UF(FRAME_A2)(f);		\
	sw	a3, UF(FRAME_A3)(f);		\
	sw	gp, UF(FRAME_GP)(f);		\
	sw	sp, UF(FRAME_SP)(f);		\
	sw	ra, UF(FRAME_RA)(f)

/* The temporaries a system call does not keep. */
#define SAVE_TEMPS(f)				\
	sw	AT, UF(FRAME_AST)(f);		\
	sw	t0, UF(FRAME_T0 + 0)(f);	\
	sw	t1, UF(FRAME_T0 + 1)(f);	\
	sw	t2, UF(FRAME_T0 + 2)(f);	\
	sw	t3, UF(FRAME_T0 + 3)(f);	\
	sw	t4, UF(FRAME_T0 + 4)(f);	\
	sw	t5, UF(FRAME_T0 + 5)(f);	\
	sw	t6, UF(FRAME_T0 + 6)(f);	\
	sw	t7, UF(FRAME_T0 + 7)(f);	\
	sw	t8, UF(FRAME_T8)(f);		\
	sw	t9, UF(FRAME_T9)(f)

/* a0-a3 <- Status, Cause, `third`, EPC; the frame gets Status, LO, HI and EPC. */
#define SAVE_CP0(f, third)			\
	mfc0	a0, MIPS_COP_0_STATUS;		\
	mfc0	a1, MIPS_COP_0_CAUSE;		\
	mfc0	a2, third;			\
	mfc0	a3, MIPS_COP_0_EXC_PC;		\
	mflo	v0;				\
	mfhi	v1;				\
	sw	a0, UF(FRAME_SR)(f);		\
	sw	v0, UF(FRAME_MULLO)(f);		\
	sw	v1, UF(FRAME_MULHI)(f);		\
	sw	a3, UF(FRAME_PC)(f);		\
	addiu	sp, f, -24;			\
	sw	zero, 16(sp);			\
	sw	a3, 20(sp);			\
	lui	gp, %hi(_gp);			\
	addiu	gp, gp, %lo(_gp)

/* t0 = the current process's AST-pending word. */
#define LOAD_ASTPENDING				\
	lui	t0, %hi(curlwp);		\
	lw	t0, %lo(curlwp)(t0);		\
	nop;					\
	lw	t0, LWP_PROC_OFFSET(t0);	\
	nop;					\
	lw	t0, PROC_MD_ASTPENDING_OFFSET(t0);	\
	nop

/* Status = a0 with the bits of `mask` kept: the handler's interrupt state. */
#define ENTER_KERNEL_STATUS(mask)		\
	lui	t0, %hi(mask);			\
	ori	t0, t0, %lo(mask);		\
	and	t0, a0, t0;			\
	mtc0	t0, MIPS_COP_0_STATUS;		\
	CP0_HAZARD

/* Status 0, then exception level alone: nothing can interrupt from here on. */
#define EXL_ONLY				\
	mtc0	zero, MIPS_COP_0_STATUS;	\
	CP0_HAZARD;				\
	li	t0, SR_EXL_ASM;			\
	mtc0	t0, MIPS_COP_0_STATUS;		\
	CP0_HAZARD

/* ast when the process's AST-pending word is set, then the return on the frame. */
#define AST_THEN_RETURN				\
	LOAD_ASTPENDING;			\
	beqz	t0, 1f;				\
	nop;					\
	jal	ast;				\
	lw	a0, 24 + UF(FRAME_PC)(sp);	\
1:	j	mips3_lwp_return_user;		\
	addiu	a0, sp, 24

	.globl	mips3_UserGenException
	.ent	mips3_UserGenException
mips3_UserGenException:
	USER_FRAME
	SAVE_CALL_REGS(k1)
	SAVE_TEMPS(k1)
	SAVE_S_REGS(k1)
	SAVE_CP0(k1, MIPS_COP_0_BAD_VADDR)
	ENTER_KERNEL_STATUS(SR_TO_KERNEL)
	jal	trap				/* (status, cause, vaddr, pc) */
	nop
	AST_THEN_RETURN
	.end	mips3_UserGenException

	.globl	mips3_SystemCall
	.ent	mips3_SystemCall
mips3_SystemCall:
	USER_FRAME
	SAVE_CALL_REGS(k1)
	SAVE_S_REGS(k1)
	SAVE_CP0(k1, MIPS_COP_0_CAUSE)
	ENTER_KERNEL_STATUS(SR_TO_KERNEL_IE)	/* interrupts on for the call */
	move	a1, a0				/* (curlwp, status, cause, pc) */
	lui	a0, %hi(curlwp)
	lw	a0, %lo(curlwp)(a0)
	nop
	lw	t1, LWP_PROC_OFFSET(a0)
	nop
	lw	t1, PROC_MD_SYSCALL_OFFSET(t1)
	nop
	jalr	t1
	nop
	AST_THEN_RETURN
	.end	mips3_SystemCall

	.globl	mips3_UserIntr
	.ent	mips3_UserIntr
mips3_UserIntr:
	USER_FRAME
	SAVE_CALL_REGS(k1)
	SAVE_TEMPS(k1)
	SAVE_CP0(k1, MIPS_COP_0_EXC_PC)		/* (status, cause, pc, pending) */
	ENTER_KERNEL_STATUS(SR_TO_KERNEL)
	jal	cpu_intr
	and	a3, a0, a1
	EXL_ONLY
	LOAD_ASTPENDING
	beqz	t0, 1f
	nop
	addiu	k1, sp, 24			/* interrupts are masked: k1 is safe */
	SAVE_S_REGS(k1)
	li	t0, SR_AST
	mtc0	t0, MIPS_COP_0_STATUS
	CP0_HAZARD
	jal	ast
	lw	a0, 24 + UF(FRAME_PC)(sp)
	EXL_ONLY
	addiu	a0, sp, 24
	j	mips3_lwp_return_user		/* the frame's s0-s7, fp: ast may have changed them */
	nop
1:	j	mips3_user_return_keep_s	/* s0-s7 and fp still hold the user's */
	addiu	a0, sp, 24
	.end	mips3_UserIntr

/*
 * Return to user mode from the frame at a0: Status 0, then exception level alone so
 * nothing interrupts the restore, every register but zero/k0/k1, then eret with the
 * frame's Status. The second entry leaves s0-s7 and fp as they are.
 */
	.globl	mips3_lwp_return_user
	.ent	mips3_lwp_return_user
mips3_lwp_return_user:
	LOAD_S_REGS(a0)
mips3_user_return_keep_s:
	EXL_ONLY
	move	k1, a0				/* no exception can take k1 from here on */
	lw	t0, UF(FRAME_MULLO)(k1)
	lw	t1, UF(FRAME_MULHI)(k1)
	lw	t2, UF(FRAME_PC)(k1)
	mtlo	t0
	mthi	t1
	mtc0	t2, MIPS_COP_0_EXC_PC
	lw	AT, UF(FRAME_AST)(k1)
	lw	v0, UF(FRAME_V0)(k1)
	lw	v1, UF(FRAME_V1)(k1)
	lw	a0, UF(FRAME_A0)(k1)
	lw	a1, UF(FRAME_A1)(k1)
	lw	a2, UF(FRAME_A2)(k1)
	lw	a3, UF(FRAME_A3)(k1)
	lw	t0, UF(FRAME_T0 + 0)(k1)
	lw	t1, UF(FRAME_T0 + 1)(k1)
	lw	t2, UF(FRAME_T0 + 2)(k1)
	lw	t3, UF(FRAME_T0 + 3)(k1)
	lw	t4, UF(FRAME_T0 + 4)(k1)
	lw	t5, UF(FRAME_T0 + 5)(k1)
	lw	t6, UF(FRAME_T0 + 6)(k1)
	lw	t7, UF(FRAME_T0 + 7)(k1)
	lw	t8, UF(FRAME_T8)(k1)
	lw	t9, UF(FRAME_T9)(k1)
	lw	gp, UF(FRAME_GP)(k1)
	lw	sp, UF(FRAME_SP)(k1)
	lw	ra, UF(FRAME_RA)(k1)
	lw	k0, UF(FRAME_SR)(k1)
	nop
	mtc0	k0, MIPS_COP_0_STATUS		/* EXL stays set until the eret */
	CP0_HAZARD
	eret
	.end	mips3_lwp_return_user

/* Virtual coherency: write back and invalidate the line in both levels, then retry. */
	.globl	mips3_VCED
	.ent	mips3_VCED
mips3_VCED:
	mfc0	k0, MIPS_COP_0_BAD_VADDR
	nop
	srl	k0, k0, 4
	sll	k0, k0, 4
	cache	0x17, 0(k0)			/* secondary Hit_Writeback_Invalidate */
	cache	0x11, 0(k0)			/* primary data Hit_Invalidate */
	nop
	eret
	.end	mips3_VCED

	.globl	mips3_VCEI
	.ent	mips3_VCEI
mips3_VCEI:
	mfc0	k0, MIPS_COP_0_BAD_VADDR
	nop
	cache	0x17, 0(k0)
	cache	0x10, 0(k0)			/* primary instruction Hit_Invalidate */
	nop
	eret
	.end	mips3_VCEI

/* Cache error, running uncached: panic with further cache errors disabled. */
	.globl	mips3_cacheException
	.ent	mips3_cacheException
mips3_cacheException:
	lui	a0, %hi(mips3_cacheerr_msg)
	addiu	a0, a0, %lo(mips3_cacheerr_msg)
	mfc0	a1, MIPS_COP_0_ERROR_PC
	mfc0	a2, MIPS_COP_0_ECC
	mfc0	a3, MIPS_COP_0_CACHE_ERR
	lui	k0, %hi(locore_panic)
	addiu	k0, k0, %lo(locore_panic)
	mtc0	k0, MIPS_COP_0_ERROR_PC
	mfc0	k0, MIPS_COP_0_STATUS
	lui	k1, 0x0001			/* DE */
	or	k0, k0, k1
	mtc0	k0, MIPS_COP_0_STATUS
	nop
	nop
	nop
	eret
	.end	mips3_cacheException

/*
 * Enter the kernel debugger: trap's breakpoint path. Until the start-up has installed
 * the kernel's vectors a breakpoint would reach the firmware's, so nothing is entered.
 */
	.globl	cpu_Debugger
	.ent	cpu_Debugger
cpu_Debugger:
	lui	t0, %hi(mips_vectors_installed)
	lw	t0, %lo(mips_vectors_installed)(t0)
	nop
	beqz	t0, 1f
	nop
	break	0
1:	j	ra
	nop
	.end	cpu_Debugger

/* void stacktrace(void), logstacktrace: trace the caller from its own registers. */
	.globl	stacktrace
	.globl	logstacktrace
	.ent	stacktrace
stacktrace:
logstacktrace:
	addiu	sp, sp, -40
	sw	ra, 36(sp)
	sw	ra, 16(sp)			/* pc: in the caller */
	addiu	t0, sp, 40
	sw	t0, 20(sp)			/* the caller's sp */
	jal	stacktrace_subr_from
	sw	s8, 24(sp)			/* the caller's fp */
	lw	ra, 36(sp)
	j	ra
	addiu	sp, sp, 40
	.end	stacktrace

	.rdata
mips3_outofworld_msg:
	.asciz	"TLB out of universe: ksp %p epc %p vaddr %p"
mips3_cacheerr_msg:
	.asciz	"cache error @ EPC 0x%x ErrCtl 0x%x CacheErr 0x%x"

	.data
	.align	2
	.globl	kdbaux
kdbaux:
	.space	KDBAUX_NWORDS * 4

/* Entry routine by exception code, kernel half then user half. */
	.globl	mips3_exception_dispatch
mips3_exception_dispatch:
	.word	mips3_KernIntr			/* 0 interrupt */
	.word	mips3_KernGenException		/* 1 TLB modification */
	.word	mips3_TLBInvalidException	/* 2 TLB miss, load or fetch */
	.word	mips3_TLBInvalidException	/* 3 TLB miss, store */
	.rept	10
	.word	mips3_KernGenException		/* 4-13 */
	.endr
	.word	mips3_VCEI			/* 14 */
	.rept	16
	.word	mips3_KernGenException		/* 15-30 */
	.endr
	.word	mips3_VCED			/* 31 */
	.word	mips3_UserIntr			/* 32 interrupt */
	.rept	7
	.word	mips3_UserGenException		/* 33-39 */
	.endr
	.word	mips3_SystemCall		/* 40 system call */
	.rept	5
	.word	mips3_UserGenException		/* 41-45 */
	.endr
	.word	mips3_VCEI			/* 46 */
	.rept	15
	.word	mips3_UserGenException		/* 47-61 */
	.endr
	.word	mips3_UserGenException		/* 62 */
	.word	mips3_VCED			/* 63 */

/*
 * The floating-point unit's save and load, and the live accessors of the emulator. The
 * kernel runs with CU1 off; each routine turns it on with interrupts masked (an interrupt
 * must not find the unit open to the kernel) and puts Status back. The unit is in the
 * 32-bit register model: 32 single words, a double in an even/odd pair.
 */
#include "machine/asm.h"
#include "machine/cpuregs.h"
#include "machine/frame.h"

	.text
	.set	noreorder
	.set	noat
	.set	mips3
	.set	hardfloat

#define HAZARD	nop; nop; nop; nop
#define PCB_FPCSR	(32 * 4)

/* t0 = old Status; Status = old | CU1, IE clear. */
#define FPU_OPEN \
	mfc0	t0, MIPS_COP_0_STATUS; \
	li	t1, MIPS_SR_COP_1_BIT; \
	or	t1, t0, t1; \
	li	t2, ~MIPS_SR_INT_IE; \
	and	t1, t1, t2; \
	mtc0	t1, MIPS_COP_0_STATUS; \
	HAZARD

#define FPU_CLOSE \
	mtc0	t0, MIPS_COP_0_STATUS; \
	HAZARD

#define FP_ALL(op, base) \
	op	$f0, 0(base);  op	$f1, 4(base);  op	$f2, 8(base);  op	$f3, 12(base); \
	op	$f4, 16(base); op	$f5, 20(base); op	$f6, 24(base); op	$f7, 28(base); \
	op	$f8, 32(base); op	$f9, 36(base); op	$f10, 40(base); op	$f11, 44(base); \
	op	$f12, 48(base); op	$f13, 52(base); op	$f14, 56(base); op	$f15, 60(base); \
	op	$f16, 64(base); op	$f17, 68(base); op	$f18, 72(base); op	$f19, 76(base); \
	op	$f20, 80(base); op	$f21, 84(base); op	$f22, 88(base); op	$f23, 92(base); \
	op	$f24, 96(base); op	$f25, 100(base); op	$f26, 104(base); op	$f27, 108(base); \
	op	$f28, 112(base); op	$f29, 116(base); op	$f30, 120(base); op	$f31, 124(base)

/* void savefpregs(struct lwp *l): nothing for no LWP. */
	.globl	savefpregs
	.ent	savefpregs
savefpregs:
	beqz	a0, 1f
	nop
	FPU_OPEN
	cfc1	t3, $31			/* FCSR first: stores must not wait on the unit */
	nop
	lw	t4, LWP_MD_REGS_OFFSET(a0)
	li	t2, ~MIPS_SR_COP_1_BIT
	lw	t5, (FRAME_SR * 4)(t4)
	and	t5, t5, t2
	sw	t5, (FRAME_SR * 4)(t4)	/* l loses the unit */
	lw	t6, LWP_ADDR_OFFSET(a0)	/* its pcb opens the u-area */
	sw	t3, PCB_FPCSR(t6)
	FP_ALL(swc1, t6)
	FPU_CLOSE
1:	j	ra
	nop
	.end	savefpregs

/* void loadfpregs(struct lwp *l) */
	.globl	loadfpregs
	.ent	loadfpregs
loadfpregs:
	bnez	a0, 1f
	nop
	j	mips_fpu_null_load	/* panics */
	nop
1:	FPU_OPEN
	lw	t6, LWP_ADDR_OFFSET(a0)
	FP_ALL(lwc1, t6)
	lw	t3, PCB_FPCSR(t6)
	li	t2, ~0x0003f000		/* an enabled cause would trap in kernel mode */
	and	t3, t3, t2
	ctc1	t3, $31
	nop
	FPU_CLOSE
	j	ra
	nop
	.end	loadfpregs

/* uint32_t mips_fpu_csr_read(void) */
	.globl	mips_fpu_csr_read
	.ent	mips_fpu_csr_read
mips_fpu_csr_read:
	FPU_OPEN
	cfc1	v0, $31
	nop
	FPU_CLOSE
	j	ra
	nop
	.end	mips_fpu_csr_read

/* void mips_fpu_csr_write(uint32_t fcsr) */
	.globl	mips_fpu_csr_write
	.ent	mips_fpu_csr_write
mips_fpu_csr_write:
	FPU_OPEN
	ctc1	a0, $31
	nop
	FPU_CLOSE
	j	ra
	nop
	.end	mips_fpu_csr_write

/* void mips_fpu_regs_read(uint32_t regs[32]) */
	.globl	mips_fpu_regs_read
	.ent	mips_fpu_regs_read
mips_fpu_regs_read:
	FPU_OPEN
	FP_ALL(swc1, a0)
	FPU_CLOSE
	j	ra
	nop
	.end	mips_fpu_regs_read

/* void mips_fpu_regs_write(const uint32_t regs[32]) */
	.globl	mips_fpu_regs_write
	.ent	mips_fpu_regs_write
mips_fpu_regs_write:
	FPU_OPEN
	FP_ALL(lwc1, a0)
	FPU_CLOSE
	j	ra
	nop
	.end	mips_fpu_regs_write

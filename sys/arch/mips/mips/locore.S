/*
 * Kernel entry and the small context routines. The firmware jumps to `start` with
 * a0 = argc, a1 = argv, a2 = envp and interrupts off.
 */
#include "machine/asm.h"
#include "machine/pcb.h"

	.section .text.start, "ax"
	.set	noreorder
	.globl	start
	.globl	kernel_text
	.ent	start
start:
kernel_text:
	mtc0	zero, MIPS_COP_0_STATUS		/* interrupts off, kernel mode */
	nop; nop; nop; nop
	/*
	 * Always the reserved pages just below the image: the firmware's stack may lie in
	 * memory that is handed to the VM system and cleared while mach_init still runs.
	 */
	li	sp, KERNEL_BOOT_STACK_TOP - 24
	la	gp, _gp
	li	t0, 0x20000000			/* coprocessor 1 usable, to read its id */
	mtc0	t0, MIPS_COP_0_STATUS
	nop; nop; nop; nop; nop; nop
	mfc0	t1, MIPS_COP_0_PRID
	sw	t1, cpu_id
	cfc1	t2, $0
	sw	t2, fpu_id
	jal	mach_init			/* a0-a2 from the firmware */
	nop
	lw	t0, proc0paddr
	beqz	t0, 1f				/* no u-area: stay on the boot stack */
	li	t1, MIPS_UAREA_SIZE - MIPS_FRAME_SIZE - 24
	addu	sp, t0, t1			/* lwp0's kernel stack, below its trap frame */
1:
	jal	main
	nop
	jal	main_returned
	nop
	.end	start

/* The end of the start-up entry code: a stack trace that scans back to here stops. */
	.globl	verylocore
verylocore:

	.text

/* int savectx(struct pcb *): the caller's callee-saved context into the pcb. */
	.globl	savectx
	.ent	savectx
savectx:
	addiu	a0, a0, PCB_CONTEXT_OFFSET
	/* FALLTHROUGH into the setjmp body */
	.end	savectx

/* int setjmp(struct mips_label *) */
	.globl	setjmp
	.ent	setjmp
setjmp:
	mfc0	v0, MIPS_COP_0_STATUS
	sw	s0, 0(a0)
	sw	s1, 4(a0)
	sw	s2, 8(a0)
	sw	s3, 12(a0)
	sw	s4, 16(a0)
	sw	s5, 20(a0)
	sw	s6, 24(a0)
	sw	s7, 28(a0)
	sw	sp, 32(a0)
	sw	s8, 36(a0)
	sw	ra, 40(a0)
	sw	v0, 44(a0)
	j	ra
	move	v0, zero
	.end	setjmp

/* void longjmp(struct mips_label *): the matching setjmp returns 1, Status restored. */
	.globl	longjmp
	.ent	longjmp
longjmp:
	lw	v0, 44(a0)
	lw	ra, 40(a0)
	lw	s0, 0(a0)
	lw	s1, 4(a0)
	lw	s2, 8(a0)
	lw	s3, 12(a0)
	lw	s4, 16(a0)
	lw	s5, 20(a0)
	lw	s6, 24(a0)
	lw	s7, 28(a0)
	lw	sp, 32(a0)
	lw	s8, 36(a0)
	mtc0	v0, MIPS_COP_0_STATUS
	nop; nop; nop; nop
	j	ra
	li	v0, 1
	.end	longjmp

/* void _delay(int n): subtract delay_divisor until n is no longer positive. */
	.globl	_delay
	.ent	_delay
_delay:
	lw	t0, delay_divisor
	blez	a0, 2f
	subu	a0, a0, t0
1:	bgtz	a0, 1b
	subu	a0, a0, t0			/* two instructions per iteration */
2:	j	ra
	nop
	.end	_delay

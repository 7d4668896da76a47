/*
 * The context switch, the idle loops and the first code of a new LWP. Only the
 * callee-saved registers and Status travel in the pcb: cpu_switch is called from
 * compiled code that saves the rest.
 */
#include "machine/asm.h"
#include "machine/pcb.h"

#define HAZARD	nop; nop; nop; nop
#define CTX(n)	(PCB_CONTEXT_OFFSET + 4 * (n))

	.text
	.set	noreorder

/* Saves the caller's callee-saved context and Status in the pcb at t0. */
#define SAVE_CONTEXT			\
	mfc0	t1, MIPS_COP_0_STATUS;	\
	sw	s0, CTX(0)(t0);		\
	sw	s1, CTX(1)(t0);		\
	sw	s2, CTX(2)(t0);		\
	sw	s3, CTX(3)(t0);		\
	sw	s4, CTX(4)(t0);		\
	sw	s5, CTX(5)(t0);		\
	sw	s6, CTX(6)(t0);		\
	sw	s7, CTX(7)(t0);		\
	sw	sp, CTX(8)(t0);		\
	sw	s8, CTX(9)(t0);		\
	sw	ra, CTX(10)(t0);	\
	sw	t1, CTX(11)(t0)

/* int cpu_switch(struct lwp *old, struct lwp *): 1 if another LWP ran, else 0. */
	.globl	cpu_switch
	.ent	cpu_switch
cpu_switch:
	lw	t0, curpcb
	SAVE_CONTEXT
	move	s0, t0				/* the old pcb, to recognise a switch to self */
	li	s3, 1				/* a scan: the sequence check applies */

/*
 * The queue scan; s0 is the old pcb, or 0 when nothing returns to the old LWP; s3 is
 * non-zero when the restartable-sequence check is to run.
 */
mips_switch_scan:
	lw	t0, sched_whichqs
	bnez	t0, 1f
	nop
	lw	t1, mips_locoresw + 8		/* the idle routine: back with Status 0 */
	jalr	t1
	nop
1:	jal	mips_switch_pick		/* unlinks it, LSONPROC, curlwp */
	nop
	move	s2, v0				/* the new pcb */
mips_switch_resume:
	beq	s2, s0, 2f
	move	s1, zero			/* (delay slot) result 0: the caller itself */
	lw	t1, mips_locoresw + 0		/* wire the u-area; touches no stack */
	lw	a0, curlwp
	jalr	t1
	nop
	lw	sp, CTX(8)(s2)			/* onto the new LWP's stack */
	lw	a0, curlwp
	jal	mips_switch_enter		/* address space, restartable sequences */
	move	a1, s3
	li	s1, 1
2:	sw	zero, want_resched
	sw	s2, curpcb
	move	v0, s1
	lw	t1, CTX(11)(s2)
	lw	ra, CTX(10)(s2)
	lw	s0, CTX(0)(s2)
	lw	s1, CTX(1)(s2)
	lw	s3, CTX(3)(s2)
	lw	s4, CTX(4)(s2)
	lw	s5, CTX(5)(s2)
	lw	s6, CTX(6)(s2)
	lw	s7, CTX(7)(s2)
	lw	sp, CTX(8)(s2)
	lw	s8, CTX(9)(s2)
	lw	s2, CTX(2)(s2)
	mtc0	t1, MIPS_COP_0_STATUS
	HAZARD
	j	ra
	nop
	.end	cpu_switch

/* void cpu_switchto(struct lwp *old, struct lwp *new): new is already off its queue. */
	.globl	cpu_switchto
	.ent	cpu_switchto
cpu_switchto:
	lw	t0, curpcb
	SAVE_CONTEXT
	move	s0, t0
	move	s3, zero			/* no sequence check for a named LWP */
	jal	mips_switch_take		/* (new): LSONPROC, curlwp, its pcb */
	move	a0, a1
	b	mips_switch_resume
	move	s2, v0
	.end	cpu_switchto

/* void switch_exit(struct lwp *l, void (*exit2)(struct lwp *)): never returns. */
	.globl	switch_exit
	.ent	switch_exit
switch_exit:
	lw	t0, proc0paddr			/* lwp0's pcb and its saved stack */
	sw	t0, curpcb
	lw	sp, CTX(8)(t0)
	addiu	sp, sp, -24
	jalr	a1
	li	s3, 1
	b	mips_switch_scan
	move	s0, zero
	.end	switch_exit

/*
 * void mips3_cpu_switch_resume(struct lwp *l): wires TLB entry 0 to l's u-area unless it
 * lies in KSEG0. Uses no stack: the old u-area may be unmapped once entry 0 is written.
 */
	.globl	mips3_cpu_switch_resume
	.ent	mips3_cpu_switch_resume
mips3_cpu_switch_resume:
	lw	a1, LWP_ADDR_OFFSET(a0)
	li	t0, 0xc0000000
	sltu	t1, a1, t0
	bnez	t1, 9f
	andi	t1, a1, 0x1000
	bnez	t1, 8f
	move	t9, ra				/* (delay slot) mips3_TBIS is a leaf: no stack */
	move	a2, a0
	jal	mips3_TBIS			/* drop any other entry that maps it */
	move	a0, a1
	lw	t0, LWP_MD_UPTE_OFFSET(a2)
	lw	t1, LWP_MD_UPTE_OFFSET + 4(a2)
	ori	t0, t0, MIPS3_PG_G_ASM
	ori	t1, t1, MIPS3_PG_G_ASM
	mfc0	t5, MIPS_COP_0_TLB_HI		/* keep the current ASID */
	andi	t2, t5, 0xff
	or	t2, a1, t2
	mtc0	zero, MIPS_COP_0_INDEX
	mtc0	t2, MIPS_COP_0_TLB_HI
	mtc0	t0, MIPS_COP_0_TLB_LO0
	mtc0	t1, MIPS_COP_0_TLB_LO1
	HAZARD
	tlbwi
	HAZARD
	mtc0	t5, MIPS_COP_0_TLB_HI
	HAZARD
	j	t9
	nop
9:	j	ra
	nop
8:	lui	a0, %hi(mips_uspace_odd_msg)
	j	locore_panic			/* the message has no conversions */
	addiu	a0, a0, %lo(mips_uspace_odd_msg)
	.end	mips3_cpu_switch_resume

/*
 * The first code of a new LWP, entered from cpu_switch's return: func (s0) with its
 * argument (s1), then back to user mode on the frame just above.
 */
	.globl	mips3_proc_trampoline
	.ent	mips3_proc_trampoline
mips3_proc_trampoline:
	addiu	sp, sp, -24
	jalr	s0
	move	a0, s1
	j	mips3_lwp_return_user
	addiu	a0, sp, 24			/* (delay slot) the trap frame */
	.end	mips3_proc_trampoline

/*
 * The idle loops: curlwp NULL and every interrupt enabled until a run queue fills, then
 * back into cpu_switch with interrupts masked and a queue still non-empty. Called on
 * whatever stack cpu_switch has. mips_wait_idle sleeps in WAIT between tests (CPUs whose
 * WAIT works); t8 tells them apart.
 */
	.globl	mips_idle
	.globl	mips_wait_idle
	.ent	mips_idle
mips_idle:
	b	1f
	move	t8, zero
mips_wait_idle:
	li	t8, 1
1:	addiu	sp, sp, -24
	sw	ra, 20(sp)
	sw	t8, 16(sp)
	sw	zero, curlwp
	li	t0, 0xff01
	mtc0	t0, MIPS_COP_0_STATUS
	HAZARD
	jal	mips_idle_zero_page
	nop
	lw	t8, 16(sp)
2:	lw	t0, sched_whichqs
	bnez	t0, 3f
	nop
	beqz	t8, 2b
	nop
	.set	push
	.set	mips32
	wait
	.set	pop
	b	2b
	nop
3:	mtc0	zero, MIPS_COP_0_STATUS
	HAZARD
	/*
	 * An interrupt between the test and the mask may have emptied the queues again:
	 * only a test with interrupts masked counts.
	 */
	lw	t0, sched_whichqs
	li	t1, 0xff01
	bnez	t0, 4f
	nop
	mtc0	t1, MIPS_COP_0_STATUS
	b	2b
	nop
4:	lw	ra, 20(sp)
	j	ra
	addiu	sp, sp, 24
	.end	mips_idle

/* void mips_pagezero(void *va), mips3_pagezero: 64-bit stores, 64 bytes a loop. */
	.globl	mips_pagezero
	.globl	mips3_pagezero
	.ent	mips3_pagezero
mips_pagezero:
mips3_pagezero:
	.set	push
	.set	mips3				/* real 64-bit stores */
	addiu	a1, a0, 4096
1:	sd	zero, 0(a0)
	sd	zero, 8(a0)
	sd	zero, 16(a0)
	sd	zero, 24(a0)
	sd	zero, 32(a0)
	sd	zero, 40(a0)
	sd	zero, 48(a0)
	addiu	a0, a0, 64
	bne	a0, a1, 1b
	sd	zero, -8(a0)
	.set	pop
	j	ra
	nop
	.end	mips3_pagezero

/* void mips_pagecopy(void *dst, const void *src): 32-byte blocks of word moves. */
	.globl	mips_pagecopy
	.ent	mips_pagecopy
mips_pagecopy:
	addiu	a2, a1, 4096
1:	lw	t0, 0(a1)
	lw	t1, 4(a1)
	lw	t2, 8(a1)
	lw	t3, 12(a1)
	lw	t4, 16(a1)
	lw	t5, 20(a1)
	lw	t6, 24(a1)
	lw	t7, 28(a1)
	sw	t0, 0(a0)
	sw	t1, 4(a0)
	sw	t2, 8(a0)
	sw	t3, 12(a0)
	sw	t4, 16(a0)
	sw	t5, 20(a0)
	sw	t6, 24(a0)
	sw	t7, 28(a0)
	addiu	a1, a1, 32
	bne	a1, a2, 1b
	addiu	a0, a0, 32
	j	ra
	nop
	.end	mips_pagecopy

	.rdata
mips_uspace_odd_msg:
	.asciz	"USPACE sat on odd page boundary"

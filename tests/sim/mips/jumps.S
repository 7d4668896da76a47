/* Jumps and delay slots written out in assembly: the delay slot of each jump runs before
 * the target, a not-taken branch-likely nullifies a store, JAL/BAL/JALR link past the
 * delay slot, and MOVN/MOVZ move on the right condition. main returns 0 or calls fail. */
	.set	noreorder
	.set	noat
	.set	mips4
	.text
	.globl	main
	.ent	main
main:
	addiu	$sp, $sp, -32
	sw	$ra, 28($sp)

	/* J and JR: the delay-slot instruction has run when the target is reached. */
	li	$t0, 0
	j	1f
	addiu	$t0, $t0, 1
	addiu	$t0, $t0, 100
1:	li	$t1, 1
	bne	$t0, $t1, bad
	nop
	la	$t2, 2f
	jr	$t2
	addiu	$t0, $t0, 1
	addiu	$t0, $t0, 100
2:	li	$t1, 2
	bne	$t0, $t1, bad
	nop

	/* A load in a delay slot: its value is there at the target. */
	la	$t3, word
	b	3f
	lw	$t4, 0($t3)
	nop
3:	li	$t1, 0x12345678
	bne	$t4, $t1, bad
	nop

	/* Not-taken branch-likely: the store in its delay slot never happens. */
	la	$t3, scratch
	sw	$zero, 0($t3)
	li	$t5, 7
	beql	$t5, $zero, bad
	sw	$t5, 0($t3)
	lw	$t6, 0($t3)
	bne	$t6, $zero, bad
	nop
	/* Taken: it does. */
	bnel	$t5, $zero, 4f
	sw	$t5, 0($t3)
	b	bad
	nop
4:	lw	$t6, 0($t3)
	bne	$t6, $t5, bad
	nop

	/* Links point past the delay slot. */
	jal	5f
	nop
here_jal:
	b	6f
	nop
5:	la	$t1, here_jal
	bne	$ra, $t1, bad
	nop
	jr	$ra
	nop
6:	bal	7f
	nop
here_bal:
	b	8f
	nop
7:	la	$t1, here_bal
	bne	$ra, $t1, bad
	nop
	jr	$ra
	nop
8:	la	$t2, 9f
	jalr	$t7, $t2
	nop
here_jalr:
	b	10f
	nop
9:	la	$t1, here_jalr
	bne	$t7, $t1, bad
	nop
	jr	$t7
	nop

	/* MOVZ moves when rt is zero, MOVN when it is not. */
10:	li	$t0, 5
	li	$t1, 9
	movz	$t0, $t1, $zero
	bne	$t0, $t1, bad
	li	$t0, 5
	movn	$t0, $t1, $zero
	li	$t2, 5
	bne	$t0, $t2, bad
	li	$t3, 1
	movn	$t0, $t1, $t3
	bne	$t0, $t1, bad
	nop

	lw	$ra, 28($sp)
	addiu	$sp, $sp, 32
	jr	$ra
	move	$v0, $zero

bad:	la	$a0, msg
	jal	fail
	nop
	.end	main

	.data
	.align	2
word:	.word	0x12345678
scratch: .word	0
msg:	.asciz	"jump and delay-slot checks"

/* Entry from the firmware: a0 argc, a1 argv, a2 envp, sp a stack the firmware gave. */
	.set	noreorder
	.section .text.start, "ax"
	.globl	start
	.ent	start
start:
	la	$t0, fw_sp
	sw	$sp, 0($t0)
	la	$t0, fw_ra
	sw	$ra, 0($t0)
	addiu	$sp, $sp, -32
	jal	test_main
	nop
	bnez	$v0, 1f
	nop
	jal	pass
	nop
1:	la	$a0, fail_msg
	jal	fail
	nop
	.end	start

	.section .rodata
fail_msg:
	.asciz	"checks failed"

	.data
	.globl	fw_sp, fw_ra
fw_sp:	.word	0
fw_ra:	.word	0

/* Exception entry: the vectors jump here with k1 = the vector offset. */
	.text
	.set	noat
	.globl	exc_entry
	.ent	exc_entry
exc_entry:
	la	$k0, exc_frame
	sw	$1, 4($k0)
	sw	$2, 8($k0)
	sw	$3, 12($k0)
	sw	$4, 16($k0)
	sw	$5, 20($k0)
	sw	$6, 24($k0)
	sw	$7, 28($k0)
	sw	$8, 32($k0)
	sw	$9, 36($k0)
	sw	$10, 40($k0)
	sw	$11, 44($k0)
	sw	$12, 48($k0)
	sw	$13, 52($k0)
	sw	$14, 56($k0)
	sw	$15, 60($k0)
	sw	$16, 64($k0)
	sw	$17, 68($k0)
	sw	$18, 72($k0)
	sw	$19, 76($k0)
	sw	$20, 80($k0)
	sw	$21, 84($k0)
	sw	$22, 88($k0)
	sw	$23, 92($k0)
	sw	$24, 96($k0)
	sw	$25, 100($k0)
	sw	$28, 112($k0)
	sw	$29, 116($k0)
	sw	$30, 120($k0)
	sw	$31, 124($k0)
	mfhi	$t0
	sw	$t0, 128($k0)
	mflo	$t0
	sw	$t0, 132($k0)
	mfc0	$t0, $12
	sw	$t0, 136($k0)
	mfc0	$t0, $13
	sw	$t0, 140($k0)
	mfc0	$t0, $14
	sw	$t0, 144($k0)
	mfc0	$t0, $8
	sw	$t0, 148($k0)
	sw	$k1, 152($k0)
	mfc0	$t0, $10
	sw	$t0, 156($k0)
	mfc0	$t0, $4
	sw	$t0, 160($k0)
	la	$sp, exc_stack_top
	addiu	$sp, $sp, -32
	jal	exc_dispatch
	move	$a0, $k0
	la	$k0, exc_frame
	lw	$t0, 144($k0)
	mtc0	$t0, $14
	lw	$t0, 128($k0)
	mthi	$t0
	lw	$t0, 132($k0)
	mtlo	$t0
	lw	$1, 4($k0)
	lw	$2, 8($k0)
	lw	$3, 12($k0)
	lw	$4, 16($k0)
	lw	$5, 20($k0)
	lw	$6, 24($k0)
	lw	$7, 28($k0)
	lw	$8, 32($k0)
	lw	$9, 36($k0)
	lw	$10, 40($k0)
	lw	$11, 44($k0)
	lw	$12, 48($k0)
	lw	$13, 52($k0)
	lw	$14, 56($k0)
	lw	$15, 60($k0)
	lw	$16, 64($k0)
	lw	$17, 68($k0)
	lw	$18, 72($k0)
	lw	$19, 76($k0)
	lw	$20, 80($k0)
	lw	$21, 84($k0)
	lw	$22, 88($k0)
	lw	$23, 92($k0)
	lw	$24, 96($k0)
	lw	$25, 100($k0)
	lw	$28, 112($k0)
	lw	$29, 116($k0)
	lw	$30, 120($k0)
	lw	$31, 124($k0)
	nop
	eret
	.end	exc_entry

/* Vector code copied to 0x80000000 (k1 = 0) and 0x80000180 (k1 = 0x180). */
	.globl	vec_refill, vec_refill_end, vec_general, vec_general_end
vec_refill:
	la	$k0, exc_entry
	jr	$k0
	li	$k1, 0
vec_refill_end:
vec_general:
	la	$k0, exc_entry
	jr	$k0
	li	$k1, 0x180
vec_general_end:

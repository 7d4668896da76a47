#include "usys.h"
# The start of the suite's programs. Exec leaves the stack pointer at argc, the argument
# vector above it, then a null word and the environment; a3 holds the ps_strings record.
# main(argc, argv, envp) runs on an 8-byte aligned stack with the calling convention's
# 16-byte argument area, and its result is the exit status.
	.set mips3
	.set reorder
	.section .note.vorlix, "a", @note
	.p2align 2
	.word 7, 4, 1
	.asciz "Vorlix"
	.p2align 2
	.word 0

	.text
	.globl __start
	.type __start, @function
__start:
	lw $4, 0($29)		# argc
	addiu $5, $29, 4	# argv
	sll $6, $4, 2
	addu $6, $6, $5
	addiu $6, $6, 4		# envp: past argv's null word
	sw $6, environ
	sw $7, __ps_strings
	li $8, -8
	and $29, $29, $8
	addiu $29, $29, -32
	jal main
	move $4, $2
	jal exit
	break
	.size __start, .-__start

# pipe: the kernel answers both descriptors in v0 and v1.
	.globl pipe
	.type pipe, @function
pipe:
	li $2, SYS_pipe
	syscall
	bnez $7, 1f
	sw $2, 0($4)
	sw $3, 4($4)
	move $2, $0
	jr $31
1:	sw $2, errno
	li $2, -1
	jr $31
	.size pipe, .-pipe

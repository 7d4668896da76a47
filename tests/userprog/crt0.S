# The start of every test program: main(stack pointer, exec_arginfo address), then exit
# with its result. The native note marks the program for the kernel's probe.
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
__start:
	move $4, $29		# the stack as exec left it
	move $5, $7		# a3: exec_arginfo
	addiu $29, $29, -32
	jal main
	move $4, $2
	jal exit
	break

# The test interpreter: linked at 0, position-independent, no relocations. It checks
# that AT_BASE is where its file was loaded and that AT_PHDR shows the program's headers,
# then enters the program at AT_ENTRY with the stack and a3 as exec left them; a failed
# check exits with 100 + its number.
	.set mips3
	.set noreorder
	.text
	.globl _ldstart
_ldstart:
	move $16, $29			# the stack
	move $17, $7			# exec_arginfo
	bal 1f
	nop
1:	move $18, $31			# an address inside our text
	lw $8, 0($16)			# argc
	addiu $9, $16, 4
	sll $8, $8, 2
	addu $9, $9, $8
	addiu $9, $9, 4			# envp
2:	lw $8, 0($9)
	bnez $8, 2b
	addiu $9, $9, 4			# past the environment's null word: the vector
	li $19, 0			# AT_BASE
	li $20, 0			# AT_PHDR
	li $21, 0			# AT_ENTRY
3:	lw $8, 0($9)
	lw $10, 4($9)
	beqz $8, 5f
	addiu $9, $9, 8
	li $11, 7
	bne $8, $11, 4f
	nop
	move $19, $10
4:	li $11, 3
	bne $8, $11, 6f
	nop
	move $20, $10
6:	li $11, 9
	bne $8, $11, 3b
	nop
	b 3b
	move $21, $10
5:	li $4, 101
	lw $8, 0($19)			# AT_BASE holds our file's first bytes...
	li $11, 0x464c457f
	bne $8, $11, 9f
	subu $8, $18, $19		# ...and our text lies within its first page
	sltiu $8, $8, 0x1000
	beqz $8, 9f
	nop
	li $4, 102
	beqz $20, 9f
	nop
	lw $8, 0($20)			# the program's first header: PT_PHDR
	li $11, 6
	bne $8, $11, 9f
	nop
	li $4, 103
	beqz $21, 9f
	nop
	move $29, $16
	move $4, $16
	move $7, $17
	jr $21
	move $31, $0
9:	li $2, 1
	syscall
	break

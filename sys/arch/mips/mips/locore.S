/*
 * Kernel entry. The firmware jumps here with a0 = argc, a1 = argv, a2 = envp and
 * interrupts off. The boot stack is the reserved page just below the image: the
 * firmware's own stack may lie in pages the VM system is about to be handed.
 */
#include "machine/asm.h"

	.section .text.start, "ax"
	.set	noreorder
	.globl	start
	.globl	kernel_text
	.ent	start
start:
kernel_text:
	mtc0	zero, MIPS_COP_0_STATUS		/* interrupts off, kernel mode */
	li	sp, KERNEL_BOOT_STACK_TOP - 4 * 4
	la	gp, _gp
	jal	mach_init			/* a0-a2 passed through from the firmware */
	nop
	jal	main
	nop
1:	b	1b
	nop
	.end	start

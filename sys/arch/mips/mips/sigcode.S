/*
 * The signal trampoline of version-0 handlers, copied into every process: the handler
 * returns here with sp 16 bytes below its signal context (the argument home area), which
 * the old sigreturn call restores; the break is reached only if that call returns.
 */
#include "machine/asm.h"

	.section .rodata
	.align	2
	.globl	sigcode
	.globl	esigcode
sigcode:
	.word	0x27a40010	/* addiu a0, sp, 16 */
	.word	0x24020127	/* li v0, 295 */
	.word	0x0000000c	/* syscall */
	.word	0x0000000d	/* break */
esigcode:

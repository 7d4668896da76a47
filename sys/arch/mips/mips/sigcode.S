/*
 * The signal trampoline of version-0 handlers, copied into every process: the handler
 * returns here with sp at its signal context, which the old sigreturn call restores; the
 * break is reached only if that call returns.
 */
#include "machine/asm.h"

	.section .rodata
	.align	2
	.globl	sigcode
	.globl	esigcode
sigcode:
	.word	0x03a02021	/* move a0, sp */
	.word	0x24020127	/* li v0, 295 */
	.word	0x0000000c	/* syscall */
	.word	0x0000000d	/* break */
esigcode:

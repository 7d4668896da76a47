# The interpreter the PT_INTERP variant of the checker names.
	.section .interp, "a"
	.asciz "/t/ld"

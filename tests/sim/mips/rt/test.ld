/* Bare-metal simulator test programs: loaded at 0x80100000 in KSEG0, entered at start. */
OUTPUT_ARCH(mips)
ENTRY(start)
SECTIONS
{
	. = 0x80100000;
	.text : { *(.text.start) *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) *(.sdata .sdata.*) }
	.bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
	. = ALIGN(16);
	. += 0x4000;
	exc_stack_top = .;
	_end = .;
	/DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.comment) *(.gnu.attributes) }
}

/* The checker with an interpreter: link.ld's segments after PT_PHDR and PT_INTERP. */
ENTRY(__start)
PHDRS
{
	phdr PT_PHDR PHDRS FLAGS(4);
	interp PT_INTERP FLAGS(4);
	text PT_LOAD FILEHDR PHDRS FLAGS(5);
	data PT_LOAD FLAGS(6);
	note PT_NOTE FLAGS(4);
}
SECTIONS
{
	. = 0x400000 + SIZEOF_HEADERS;
	.interp : { KEEP(*(.interp)) } :text :interp
	.note.vorlix : { KEEP(*(.note.vorlix)) } :text :note
	.text : { *(.text .text.*) } :text
	.rodata : { *(.rodata .rodata.*) } :text
	. = ALIGN(0x1000) + (. & 0xfff);
	.data : { *(.data .data.* .sdata .sdata.*) } :data
	.bss : { *(.bss .bss.* .sbss .sbss.* COMMON) } :data
	/DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.comment)
		*(.gnu.attributes) *(.note.GNU-stack) }
}

/* Test programs: headers, text and rodata read/execute; data and bss read/write; the note. */
ENTRY(__start)
PHDRS
{
	text PT_LOAD FILEHDR PHDRS FLAGS(5);
	data PT_LOAD FLAGS(6);
	note PT_NOTE FLAGS(4);
}
SECTIONS
{
	. = 0x400000 + SIZEOF_HEADERS;
	.note.vorlix : { KEEP(*(.note.vorlix)) } :text :note
	.text : { *(.text .text.*) } :text
	.rodata : { *(.rodata .rodata.*) } :text
	. = ALIGN(0x1000) + (. & 0xfff);
	.data : { *(.data .data.* .sdata .sdata.*) } :data
	.bss : { *(.bss .bss.* .sbss .sbss.* COMMON) } :data
	/DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.comment)
		*(.gnu.attributes) *(.note.GNU-stack) }
}

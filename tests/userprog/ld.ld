/* The interpreter: one read/execute segment at 0, a data segment after a hole. */
ENTRY(_ldstart)
PHDRS
{
	text PT_LOAD FILEHDR PHDRS FLAGS(5);
	data PT_LOAD FLAGS(6);
}
SECTIONS
{
	. = SIZEOF_HEADERS;
	.text : { *(.text .text.*) } :text
	. = 0x3000;
	.data : { LONG(0x5a5a5a5a) *(.data .data.*) } :data
	.bss : { *(.bss .bss.*) . += 0x1000; } :data
	/DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.comment)
		*(.gnu.attributes) *(.note.GNU-stack) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash)
		*(.interp) *(.got) }
}

// The kernel symbol table service, as far as the start-up needs it. Neither board
// start-up hands over a table, so the service stays uninitialised. A table that is
// handed over is checked for its ELF header; reading its symbols joins with the
// symbol-table service itself.
#include "kern/systm.h"
#include "kern/ksyms.h"

KERNEL_BEGIN

int ksyms_ready;	/* a table was accepted */

void
ksyms_init(int size, void *start, void *end)
{
	if (size < 1) {
		printf("[ Kernel symbol table missing! ]\n");
		return;
	}
	if (((unsigned long)start & 3) != 0) {
		printf("[ Kernel symbol table has bad start address %p ]\n", start);
		return;
	}
	const unsigned char *e = static_cast<const unsigned char *>(start);
	if (e[0] != 0x7f || e[1] != 'E' || e[2] != 'L' || e[3] != 'F' || e[4] != 1 || e[6] > 1) {
		printf("[ Kernel symbol table invalid! ]\n");
		return;
	}
}

KERNEL_END

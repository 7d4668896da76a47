// The kernel symbol table service. Neither board start-up passes a table, so it stays
// uninitialised and every lookup answers ENOENT.
#include "kern/systm.h"
#include "kern/errno.h"

KERNEL_BEGIN

int ksyms_ready;

void
ksyms_init(int size, void *start, void *end)
{
	if (size < 1) {
		printf("[ Kernel symbol table missing! ]\n");
		return;
	}
	/* Reading a loader-supplied table joins with the symbol-table service. */
	printf("[ Kernel symbol table invalid! ]\n");
}

int
ksyms_getval(const char *mod, const char *sym, unsigned long *val, int type)
{
	if (!ksyms_ready)
		return ENOENT;
	return ENOENT;
}

KERNEL_END

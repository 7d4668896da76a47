// Calling into a module's text. Kept apart from the module table so that host tests can
// run host functions in place of module code.
#include "kern/lkm.h"
#include "kern/proc.h"
#include "machine/pmap.h"

KERNEL_BEGIN

int
lkm_call_entry(struct lkm_module_entry *lkmtp, int cmd)
{
	/* The text was written through the data cache: the instruction cache must see it. */
	if (cmd == LKM_E_LOAD)
		pmap_procwr(&proc0, lkmtp->area, lkmtp->size);
	auto *entry = reinterpret_cast<lkm_entry_t *>(lkmtp->entry);
	return (*entry)(lkmtp, cmd, LKM_VERSION);
}

KERNEL_END

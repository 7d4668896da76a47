// Stand-ins for what trap calls of subsystems that are not in the kernel yet. Each is
// weak and replaced by the real one; none of them resolves anything.
#include "kern/systm.h"
#include "machine/frame.h"
#include "machine/pmap.h"
#include "machine/stacktrace.h"
#include "machine/trap.h"

KERNEL_BEGIN

// Until the kernel debugger's symbol table is in the kernel: no symbol is ever found.
__weak void *db_search_symbol(vaddr_t, int, long *offp)
{
	*offp = 0;
	return nullptr;
}
__weak void db_symbol_values(void *, const char **namep, long *valuep)
{
	*namep = nullptr;
	*valuep = 0;
}

KERNEL_END

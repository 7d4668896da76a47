// Until the symbol-table service keeps tables, none is ever accepted (neither board
// start-up hands one over), and a lookup finds nothing, as it does without a table.
#include "kern/errno.h"
#include "kern/ksyms.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak int ksyms_getname(const char **, const char **, vaddr_t, int) { return ENOENT; }

KERNEL_END

// Until signal delivery of the MIPS layer exists: a signal frame cannot be built; the
// signal trampoline is an empty range.
#include "kern/sysent.h"
#include "machine/cpu.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void sendsig(const struct ksiginfo *, const void *) { panic("sendsig: no signal delivery"); }
__weak char sigcode[1];
extern char esigcode[] __attribute__((weak, alias("sigcode")));

KERNEL_END

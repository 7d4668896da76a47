// Until signal delivery and program start of the MIPS layer exist: a signal frame or a
// new program's registers cannot be built; the signal trampoline is an empty range.
#include "kern/sysent.h"
#include "machine/cpu.h"
#include "kern/systm.h"

KERNEL_BEGIN

__weak void sendsig(const struct ksiginfo *, const void *) { panic("sendsig: no signal delivery"); }
__weak void setregs(struct lwp *, struct exec_package *, u_long) { panic("setregs: no program start"); }
__weak char sigcode[1];
extern char esigcode[] __attribute__((weak, alias("sigcode")));

KERNEL_END

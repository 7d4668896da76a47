// Weak stand-ins of the debugger's output and of the symbol lookup, for tests that do not
// link the printing code or a symbol table: db_printf writes into the captured console,
// and no symbol is found.
#include <cstdarg>
#include <cstdio>

#include "host.h"

#include "kern/errno.h"
#include "kern/ksyms.h"
#include "kern/systm.h"

namespace vx {
#define WEAK __attribute__((weak))

WEAK void db_printf(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	vxhost::console() += buf;
}

WEAK int ksyms_getname(const char **, const char **, vaddr_t, int) { return ENOENT; }

/* Without the debugger no watchpoint protects any page. */
struct kernel_trap_regs;
WEAK bool kdb_watch_trap(vaddr_t, struct kernel_trap_regs *) { return false; }

} // namespace vx

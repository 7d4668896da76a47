// Weak fallbacks for the services of kern/prf_services.h
// whose owners are not in the tree yet, so that an image with printing links: the
// debugger returns at once, and the log device cannot be reached. Each owner's definition
// replaces the one here.
#include "dev/cons.h"
#include "kern/errno.h"
#include "kern/prf_services.h"
#include "kern/systm.h"
#include "kern/uio.h"

KERNEL_BEGIN

__weak int db_onpanic = 1;
__weak int db_tee_msgbuf;
__weak int db_fromconsole = 1;
__weak void db_putchar(int c) { cnputc(c); }
__weak void db_stack_trace_print(db_expr_t addr, bool have_addr, db_expr_t count,
    const char *modif, int (*pr)(const char *, ...)) {}

KERNEL_END

// The debugger's error exit: an error anywhere below a command unwinds to the innermost
// command loop's recovery point.
#include "ddb/ddb.h"
#include "kern/systm.h"
#include "machine/pcb.h"

KERNEL_BEGIN

struct mips_label *db_recover;

void
db_error(const char *msg)
{
	if (msg != nullptr)
		db_printf("%s", msg);
	db_flush_lex();
	if (db_recover == nullptr)
		panic("db_error: no command loop to return to");
	longjmp(db_recover);
}

KERNEL_END

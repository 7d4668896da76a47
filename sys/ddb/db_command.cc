// The debugger's command-loop state: the current address and its companions.
#include "ddb/ddb.h"

KERNEL_BEGIN

db_addr_t db_dot, db_prev, db_next, db_last_addr;

void
db_skip_to_eol(void)
{
	int t;
	do {
		t = db_read_token();
	} while (t != tEOL);
}

KERNEL_END

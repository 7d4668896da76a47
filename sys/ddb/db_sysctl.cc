// The debugger's variables in the sysctl tree, under "ddb".
#include "ddb/ddb.h"
#include "kern/errno.h"
#include "kern/prf_services.h"
#include "kern/sysctl.h"
#include "kern/systm.h"

// The setup routine creates the ddb node and hangs one integer under it for each row of a table.
// The nodes point at the same variables the debugger's own commands use, so a write takes effect
// at once on either side. Only the tab width goes through a handler, because it has a range to
// keep.
KERNEL_BEGIN

namespace {

constexpr int DDBCTL_RADIX = 1, DDBCTL_MAXOFF = 2, DDBCTL_MAXWIDTH = 3, DDBCTL_LINES = 4,
	DDBCTL_TABSTOPS = 5, DDBCTL_ONPANIC = 6, DDBCTL_FROMCONSOLE = 7;

// Output pads to tab stops and divides by the width: it stays positive.
int
sysctl_ddb_tabstops(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int t = db_tab_stop_width;
	// The lookup works on a copy of the node that points at t, so a refused value never reaches
	// db_tab_stop_width.
	node.sysctl_data = &t;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// A null newp means a plain read, which has nothing to store.
	if (error != 0 || newp == nullptr)
		return error;
	if (t < 1)
		return EINVAL;
	db_tab_stop_width = t;
	return 0;
}

} // namespace

SYSCTL_SETUP(sysctl_ddb_setup, "ddb subtree setup")
{
	constexpr int rw = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ddb",
	    nullptr, nullptr, 0, nullptr, 0, CTL_DDB, CTL_EOL);
	// CTL_CREATE in the last row asks sysctl to choose the number; the others have fixed ones. A
	// null fn leaves the access to the default handling.
	static const struct {
		const char *name;
		int32_t *var;
		int num;
		sysctlfn fn;
	} rows[] = {
		{"radix", &db_radix, DDBCTL_RADIX, nullptr},
		{"maxoff", reinterpret_cast<int32_t *>(&db_maxoff), DDBCTL_MAXOFF, nullptr},
		{"maxwidth", &db_max_width, DDBCTL_MAXWIDTH, nullptr},
		{"lines", &db_max_line, DDBCTL_LINES, nullptr},
		{"tabstops", &db_tab_stop_width, DDBCTL_TABSTOPS, sysctl_ddb_tabstops},
		{"onpanic", &db_onpanic, DDBCTL_ONPANIC, nullptr},
		{"fromconsole", &db_fromconsole, DDBCTL_FROMCONSOLE, nullptr},
		{"tee_msgbuf", &db_tee_msgbuf, CTL_CREATE, nullptr},
	};
	for (const auto &r : rows)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, rw, CTLTYPE_INT, r.name, nullptr,
		    r.fn, 0, r.var, 0, CTL_DDB, r.num, CTL_EOL);
}

KERNEL_END

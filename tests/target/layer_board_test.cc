// The layered toolkit on the board: its start-up left the node vfs.layerfs.
#include "ktest.h"
#include "kern/sysctl.h"

namespace {
struct sysctlnode lb_nodes[48];
}

void
layer_sysctl_node(int *failures)
{
	int qname[2] = { CTL_VFS, CTL_QUERY };
	struct sysctlnode q = {};
	q.sysctl_flags = SYSCTL_VERSION;
	size_t len = sizeof lb_nodes;
	KT_CHECK_EQ(old_sysctl(qname, 2, lb_nodes, &len, &q, sizeof q, nullptr), 0);
	int found = 0;
	for (size_t i = 0; i < len / sizeof lb_nodes[0]; i++)
		if (strcmp(lb_nodes[i].sysctl_name, "layerfs") == 0) {
			found++;
			KT_CHECK_EQ(SYSCTL_TYPE(lb_nodes[i].sysctl_flags), (uint32_t)CTLTYPE_NODE);
		}
	KT_CHECK_EQ(found, 1);
}

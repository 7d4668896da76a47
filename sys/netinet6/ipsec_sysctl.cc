// net.inet.ipsec and net.inet6.ipsec6: the statistics records, the default policy, the
// default request levels and the tunnel and AH switches.
#include "netinet6/ipsec.h"

#include "kern/errno.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "netinet/in.h"
#include "netkey/key.h"

// Builds two parallel sysctl subtrees, one for IPv4 and one for IPv6, from a single routine,
// ipsec_tree, which a setup hook calls for each family. The leaves point at the kernel's own
// variables rather than at copies. The default policy and the default levels go through
// ipsec_sysctl_level, which checks a new value and starts a new policy generation; the other
// integer leaves use sysctl's own handling.
KERNEL_BEGIN

namespace {

/*
 * def_policy and the four levels: only the values that make sense are stored, and every
 * socket's cached lookup is dropped first so no packet runs on the old answer.
 */
int
ipsec_sysctl_level(SYSCTLFN_ARGS)
{
	// A copy of the node is aimed at the local t, so sysctl_lookup reads and writes t and the live
	// setting stays untouched until the new value has passed the checks.
	struct sysctlnode node = *rnode;
	const int num = rnode->sysctl_num;
	const bool def = num == IPSECCTL_DEF_POLICY;
	// The same data pointer has two shapes: the def_policy node carries the address of a secpolicy
	// pointer, the level nodes the address of an int. num decides which one may be followed.
	struct secpolicy **defsp = static_cast<struct secpolicy **>(rnode->sysctl_data);
	int *var = static_cast<int *>(rnode->sysctl_data);
	int t = def ? (int)(*defsp)->policy : *var;
	node.sysctl_data = &t;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// A plain read ends here, with the old value already copied out by sysctl_lookup.
	if (error != 0 || newp == nullptr)
		return error;
	// Relies on the level numbers lying between these two bounds; a level numbered outside them
	// could be read but not set.
	if (num < IPSECCTL_DEF_POLICY || num > IPSECCTL_DEF_AH_NETLEV)
		return EINVAL;
	if (def ? t != IPSEC_POLICY_DISCARD && t != IPSEC_POLICY_NONE :
	    t != IPSEC_LEVEL_USE && t != IPSEC_LEVEL_REQUIRE)
		return EINVAL;
	// Reached only by an accepted write, so a refused value leaves the cached lookups valid.
	ipsec_invalpcbcacheall();
	if (def)
		(*defsp)->policy = (uint32_t)t;
	else
		*var = t;
	return 0;
}

struct level_row {
	const char *name;
	int num;
	int *v4, *v6;
};

const level_row kLevels[] = {
	{"esp_trans_deflev", IPSECCTL_DEF_ESP_TRANSLEV, &ip4_esp_trans_deflev, &ip6_esp_trans_deflev},
	{"esp_net_deflev", IPSECCTL_DEF_ESP_NETLEV, &ip4_esp_net_deflev, &ip6_esp_net_deflev},
	{"ah_trans_deflev", IPSECCTL_DEF_AH_TRANSLEV, &ip4_ah_trans_deflev, &ip6_ah_trans_deflev},
	{"ah_net_deflev", IPSECCTL_DEF_AH_NETLEV, &ip4_ah_net_deflev, &ip6_ah_net_deflev},
};

constexpr int kRW = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;

// Parents are created before children, since each call names its place by the numeric path from
// CTL_NET down. Results are ignored, so a node that cannot be made does not stop the later calls.
void
ipsec_tree(struct sysctllog **clog, bool v6)
{
	const int af = v6 ? AF_INET6 : AF_INET;
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    v6 ? "inet6" : "inet", nullptr, nullptr, 0, nullptr, 0, CTL_NET, af, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    v6 ? "ipsec6" : "ipsec", nullptr, nullptr, 0, nullptr, 0, CTL_NET, af, IPPROTO_AH,
	    CTL_EOL);
	/* esp, ipcomp and ah lead to the same node. */
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_ALIAS,
	    CTLTYPE_NODE, v6 ? "esp6" : "esp", nullptr, nullptr, IPPROTO_AH, nullptr, 0, CTL_NET,
	    af, IPPROTO_ESP, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_ALIAS,
	    CTLTYPE_NODE, v6 ? "ipcomp6" : "ipcomp", nullptr, nullptr, IPPROTO_AH, nullptr, 0,
	    CTL_NET, af, IPPROTO_IPCOMP, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_ALIAS,
	    CTLTYPE_NODE, v6 ? "ah6" : "ah", nullptr, nullptr, IPPROTO_AH, nullptr, 0, CTL_NET,
	    af, CTL_CREATE, CTL_EOL);

	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "stats", nullptr, nullptr, 0, v6 ? &ipsec6stat : &ipsecstat, sizeof(struct ipsecstat),
	    CTL_NET, af, IPPROTO_AH, IPSECCTL_STATS, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, kRW, CTLTYPE_INT, "def_policy", nullptr,
	    ipsec_sysctl_level, 0, v6 ? &ip6_def_policy : &ip4_def_policy, 0, CTL_NET, af,
	    IPPROTO_AH, IPSECCTL_DEF_POLICY, CTL_EOL);
	for (const auto &r : kLevels)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, kRW, CTLTYPE_INT, r.name, nullptr,
		    ipsec_sysctl_level, 0, v6 ? r.v6 : r.v4, 0, CTL_NET, af, IPPROTO_AH, r.num,
		    CTL_EOL);
	struct plain_row {
		const char *name;
		int num;
		int *var;
	};
	// These rows get no handler, so an integer written to them is stored without a range check.
	const plain_row v4rows[] = {
		{"ah_cleartos", IPSECCTL_AH_CLEARTOS, &ip4_ah_cleartos},
		{"ah_offsetmask", IPSECCTL_AH_OFFSETMASK, &ip4_ah_offsetmask},
		{"dfbit", IPSECCTL_DFBIT, &ip4_ipsec_dfbit},
		{"ecn", IPSECCTL_ECN, &ip4_ipsec_ecn},
		{"debug", IPSECCTL_DEBUG, &ipsec_debug},
	};
	// debug is the same ipsec_debug in both trees: setting it under one family changes it for the
	// other.
	const plain_row v6rows[] = {
		{"ecn", IPSECCTL_ECN, &ip6_ipsec_ecn},
		{"debug", IPSECCTL_DEBUG, &ipsec_debug},
	};
	const plain_row *rows = v6 ? v6rows : v4rows;
	const size_t n = v6 ? sizeof(v6rows) / sizeof(v6rows[0]) : sizeof(v4rows) / sizeof(v4rows[0]);
	for (size_t i = 0; i < n; i++)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, kRW, CTLTYPE_INT, rows[i].name,
		    nullptr, nullptr, 0, rows[i].var, 0, CTL_NET, af, IPPROTO_AH, rows[i].num,
		    CTL_EOL);
}

} // namespace

SYSCTL_SETUP(ipsec4_sysctl_setup, "sysctl net.inet.ipsec subtree setup")
{
	ipsec_tree(clog, false);
}

SYSCTL_SETUP(ipsec6_sysctl_setup, "sysctl net.inet6.ipsec6 subtree setup")
{
	ipsec_tree(clog, true);
}

KERNEL_END

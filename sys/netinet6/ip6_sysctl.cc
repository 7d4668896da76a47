// The net.inet6.ip6 sysctl nodes: the layer's tunables and its version text.
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "netinet/in.h"
#include "netinet6/in6.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

namespace {
constexpr int RW = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
constexpr int kTeskVersion = 20;
} // namespace

SYSCTL_SETUP(ip6_sysctl_setup, "sysctl net.inet6.ip6 subtree setup")
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet6",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET6, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ip6",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET6, IPPROTO_IPV6, CTL_EOL);
	const struct {
		int num;
		const char *name;
		int *var;
	} nodes[] = {
		{1, "forwarding", &ip6_forwarding},
		{2, "redirect", &ip6_sendredirects},
		{3, "hlim", &ip6_defhlim},
		{9, "maxfragpackets", &ip6_maxfragpackets},
		{12, "accept_rtadv", &ip6_accept_rtadv},
		{13, "keepfaith", &ip6_keepfaith},
		{14, "log_interval", &ip6_log_interval},
		{15, "hdrnestlimit", &ip6_hdrnestlimit},
		{16, "dad_count", &ip6_dad_count},
		{17, "auto_flowlabel", &ip6_auto_flowlabel},
		{18, "defmcasthlim", &ip6_defmcasthlim},
		{19, "gifhlim", &ip6_gif_hlim},
		{21, "use_deprecated", &ip6_use_deprecated},
		{22, "rr_prune", &ip6_rr_prune},
		{24, "v6only", &ip6_v6only},
		{41, "maxfrags", &ip6_maxfrags},
	};
	for (const auto &n : nodes)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, RW, CTLTYPE_INT, n.name, nullptr,
		    nullptr, 0, n.var, 0, CTL_NET, AF_INET6, IPPROTO_IPV6, n.num, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READONLY,
	    CTLTYPE_STRING, "tesk_version", nullptr, nullptr, 0, const_cast<char *>(version), 0,
	    CTL_NET, AF_INET6, IPPROTO_IPV6, kTeskVersion, CTL_EOL);
}

KERNEL_END

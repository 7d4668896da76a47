// The net.inet.ip and net.inet.icmp sysctl nodes: the layer's tunables, and the handlers
// that check a port range or a timeout before storing it.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "kern/malloc.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

// Hangs the layer's global variables on the sysctl tree and guards those that need more than a
// plain store. Each setup routine creates the parent nodes first, then one leaf per tunable that
// points at its variable. A leaf with a handler passes reads and writes through it: the handler
// runs sysctl_lookup on a private copy, checks the result and only then stores it, so a refused
// value never reaches the global. The two timeout handlers also keep a route timer queue in step
// with the stored value.
KERNEL_BEGIN

int
sysctl_net_inet_ip_ports(SYSCTLFN_ARGS)
{
	// The family is read from the grandparent node. Only a node two levels below the AF_INET one
	// goes on, because the limits compared below are IPv4's.
	const struct sysctlnode *ip = rnode->sysctl_parent;
	const struct sysctlnode *fam = ip != nullptr ? ip->sysctl_parent : nullptr;
	if (namelen != 0 || fam == nullptr || fam->sysctl_num != AF_INET)
		return EINVAL;

	int *const var = static_cast<int *>(rnode->sysctl_data);
	int tmp = *var;
	struct sysctlnode node = *rnode;
	// With the copy's data pointer moved to tmp, sysctl_lookup reports the old value from tmp and
	// leaves a new one there.
	node.sysctl_data = &tmp;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// A null newp is a plain read: the value has been copied out and nothing is left to check.
	if (error != 0 || newp == nullptr)
		return error;
	if (tmp < 0 || tmp > IPPORT_MAX)
		return EINVAL;
	bool ok;
	// Each bound is tested against the other's current value and must stay strictly apart, so
	// moving a range depends on the order of writes. Going from 49152-65535 to 20000-30000,
	// writing the maximum first fails, as 30000 is not above 49152; the minimum has to go first.
	switch (rnode->sysctl_num) {
	case IPCTL_ANONPORTMIN:
		ok = tmp < anonportmax && tmp >= IPPORT_RESERVED;
		break;
	case IPCTL_ANONPORTMAX:
		ok = tmp > anonportmin && tmp >= IPPORT_RESERVED;
		break;
	case IPCTL_LOWPORTMIN:
		ok = tmp < lowportmax && tmp >= IPPORT_RESERVEDMIN && tmp <= IPPORT_RESERVEDMAX;
		break;
	case IPCTL_LOWPORTMAX:
		ok = tmp > lowportmin && tmp >= IPPORT_RESERVEDMIN && tmp <= IPPORT_RESERVEDMAX;
		break;
	default:
		return EINVAL;
	}
	if (!ok)
		return EINVAL;
	*var = tmp;
	return 0;
}

namespace {

int
sysctl_net_inet_ip_pmtudto(SYSCTLFN_ARGS)
{
	int tmp = ip_mtudisc_timeout;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &tmp;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (tmp < 0)
		return EINVAL;
	ip_mtudisc_timeout = tmp;
	// Without a queue there is nothing to retime, and storing the value is enough.
	if (ip_mtudisc_timeout_q != nullptr)
		rt_timer_queue_change(ip_mtudisc_timeout_q, tmp);
	return 0;
}

int
icmp_returndatabytes_sysctl(SYSCTLFN_ARGS)
{
	int tmp = icmpreturndatabytes;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &tmp;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Both ends are allowed: 8 and 512 are stored, 7 and 513 give EINVAL and leave the old value.
	if (tmp < 8 || tmp > 512)
		return EINVAL;
	icmpreturndatabytes = tmp;
	return 0;
}

int
icmp_redirtimeout_sysctl(SYSCTLFN_ARGS)
{
	int tmp = icmp_redirect_timeout_secs;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &tmp;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (tmp < 0)
		return EINVAL;
	icmp_redirect_timeout_secs = tmp;
	// A timeout of 0 goes with having no queue. An existing queue is retimed by a nonzero value
	// and torn down by 0; with no queue, a positive value creates one and 0 does nothing. Writing
	// 0 and later 300 therefore ends with a fresh queue.
	if (icmp_redirect_timer_queue != nullptr) {
		if (tmp != 0) {
			rt_timer_queue_change(icmp_redirect_timer_queue, tmp);
		} else {
			/* Routes made by redirects go with the queue; its record is ours to free. */
			struct rttimer_queue *q = icmp_redirect_timer_queue;
			// Cleared first, so the global never points at a queue being torn down; q keeps the
			// address for the two calls below, and the free has to come last.
			icmp_redirect_timer_queue = nullptr;
			rt_timer_queue_destroy(q, 1);
			free(q, M_RTABLE);
		}
	} else if (tmp > 0) {
		icmp_redirect_timer_queue = rt_timer_queue_create(tmp);
	}
	return 0;
}

constexpr int RW = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;

// The variable's address becomes the node's data, which is where sysctl_net_inet_ip_ports finds
// it. A null fn leaves the leaf to sysctl's own integer handling, with no range check here.
void
int_node(struct sysctllog **clog, int flags, const char *name, int num, int *var,
    sysctlfn fn, int proto)
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, flags, CTLTYPE_INT, name, nullptr, fn,
	    0, var, 0, CTL_NET, AF_INET, proto, num, CTL_EOL);
}

// The path is made from the top down, since a node needs its parents in place. Both setups ask for
// net and inet, and the results are discarded, so a failure on one node does not stop the next
// call.
void
inet_node(struct sysctllog **clog, const char *proto, int num)
{
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, proto,
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET, num, CTL_EOL);
}

} // namespace

SYSCTL_SETUP(ip_sysctl_setup, "sysctl net.inet.ip subtree setup")
{
	inet_node(clog, "ip", IPPROTO_IP);
	const struct {
		int num;
		const char *name;
		int *var;
		sysctlfn fn;
	} nodes[] = {
		{IPCTL_FORWARDING, "forwarding", &ipforwarding, nullptr},
		{IPCTL_SENDREDIRECTS, "redirect", &ipsendredirects, nullptr},
		{IPCTL_DEFTTL, "ttl", &ip_defttl, nullptr},
		{IPCTL_FORWSRCRT, "forwsrcrt", &ip_forwsrcrt, nullptr},
		{IPCTL_DIRECTEDBCAST, "directed-broadcast", &ip_directedbcast, nullptr},
		{IPCTL_ALLOWSRCRT, "allowsrcrt", &ip_allowsrcrt, nullptr},
		{IPCTL_SUBNETSARELOCAL, "subnetsarelocal", &subnetsarelocal, nullptr},
		{IPCTL_MTUDISC, "mtudisc", &ip_mtudisc, nullptr},
		{IPCTL_ANONPORTMIN, "anonportmin", &anonportmin, sysctl_net_inet_ip_ports},
		{IPCTL_ANONPORTMAX, "anonportmax", &anonportmax, sysctl_net_inet_ip_ports},
		{IPCTL_MTUDISCTIMEOUT, "mtudisctimeout", &ip_mtudisc_timeout,
		    sysctl_net_inet_ip_pmtudto},
		{IPCTL_HOSTZEROBROADCAST, "hostzerobroadcast", &hostzeroisbroadcast, nullptr},
		{IPCTL_GIF_TTL, "gifttl", &ip_gif_ttl, nullptr},
		{IPCTL_LOWPORTMIN, "lowportmin", &lowportmin, sysctl_net_inet_ip_ports},
		{IPCTL_LOWPORTMAX, "lowportmax", &lowportmax, sysctl_net_inet_ip_ports},
		{IPCTL_MAXFRAGPACKETS, "maxfragpackets", &ip_maxfragpackets, nullptr},
		{IPCTL_CHECKINTERFACE, "checkinterface", &ip_checkinterface, nullptr},
		{IPCTL_RANDOMID, "random_id", &ip_do_randomid, nullptr},
		{IPCTL_LOOPBACKCKSUM, "do_loopback_cksum", &ip_do_loopback_cksum, nullptr},
	};
	for (const auto &n : nodes) {
		/* Source-route forwarding is turned on only before the security level rises. */
		const int flags = n.num == IPCTL_FORWSRCRT ?
		    CTLFLAG_PERMANENT | CTLFLAG_READONLY1 : RW;
		int_node(clog, flags, n.name, n.num, n.var, n.fn, IPPROTO_IP);
	}
}

SYSCTL_SETUP(icmp_sysctl_setup, "sysctl net.inet.icmp subtree setup")
{
	inet_node(clog, "icmp", IPPROTO_ICMP);
	int_node(clog, RW, "maskrepl", ICMPCTL_MASKREPL, &icmpmaskrepl, nullptr, IPPROTO_ICMP);
	int_node(clog, RW, "returndatabytes", ICMPCTL_RETURNDATABYTES, &icmpreturndatabytes,
	    icmp_returndatabytes_sysctl, IPPROTO_ICMP);
	int_node(clog, RW, "errppslimit", ICMPCTL_ERRPPSLIMIT, &icmperrppslim, nullptr,
	    IPPROTO_ICMP);
	int_node(clog, RW, "rediraccept", ICMPCTL_REDIRACCEPT, &icmp_redirect_accept, nullptr,
	    IPPROTO_ICMP);
	int_node(clog, RW, "redirtimeout", ICMPCTL_REDIRTIMEOUT, &icmp_redirect_timeout_secs,
	    icmp_redirtimeout_sysctl, IPPROTO_ICMP);
}

KERNEL_END

// The net.inet.tcp sysctl tree: TCP's tunables, the SACK limits, the owner of a connection
// ("ident") and the list of control blocks. The tree is built by one routine for each
// family that carries TCP; all point at the same variables.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/tcp_var.h"
#include "netinet6/in6_pcb.h"

// Publishes TCP's variables to userland and vets writes where a bad value would do harm.
// tcp_sysctl_tree_setup creates the nodes from the top down, taking the plain integers from a
// table whose rows may name a handler. The handlers for limits let sysctl_lookup work on a private
// copy and store it only after a check. As both families share the variables, a write through one
// tree shows in the other.
KERNEL_BEGIN

int
tcp_mssdflt_sysctl(SYSCTLFN_ARGS)
{
	// The node copy points at tmp, so sysctl_lookup reports the current value and takes the new
	// one without touching tcp_mssdflt. A plain read has no newp and stops after the lookup; a
	// value below TCP_MSSDFLT_MIN is refused with the old one still in force.
	int tmp = tcp_mssdflt;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &tmp;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (tmp < TCP_MSSDFLT_MIN)
		return EINVAL;
	tcp_mssdflt = tmp;
	return 0;
}

/*
 * The SYN cache's limits: an insertion at a limit evicts an entry, so a limit below 1
 * would ask an empty cache for one (the cache's "impossible" panics).
 */
int
tcp_syn_limit_sysctl(SYSCTLFN_ARGS)
{
	// One handler serves both limits, as the node says which variable is meant. Writing 0 to a
	// bucket limit of 105 returns EINVAL and leaves 105. Lowering a limit evicts nothing by
	// itself: an insertion removes one entry and adds one, so the excess goes only as entries
	// finish or time out.
	int *const var = static_cast<int *>(rnode->sysctl_data);
	int tmp = *var;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &tmp;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (tmp < 1)
		return EINVAL;
	*var = tmp;
	return 0;
}

// Reports the uid that owns a connection. The connection is named either by four numbers after the
// node's own name, for IPv4 only, or by two socket addresses passed as the new value. The family
// comes from the node's grandparent in the tree.
int
tcp_ident_sysctl(SYSCTLFN_ARGS)
{
	const struct sysctlnode *protonode = rnode->sysctl_parent;
	const struct sysctlnode *famnode = protonode != nullptr ? protonode->sysctl_parent : nullptr;
	if ((namelen != 4 && namelen != 0) || famnode == nullptr ||
	    protonode->sysctl_num != IPPROTO_TCP)
		return EINVAL;
	const int family = famnode->sysctl_num;
	struct inpcb *inp = nullptr;
	struct in6pcb *in6p = nullptr;
	if (namelen == 4) {
		if (family != AF_INET)
			return EPROTONOSUPPORT;
		struct in_addr faddr, laddr;
		// The order is foreign address, foreign port, local address, local port. Nothing is
		// byte-swapped, so the numbers must be in the same order as in a socket address.
		faddr.s_addr = (uint32_t)name[0];
		laddr.s_addr = (uint32_t)name[2];
		inp = in_pcblookup_connect(&tcbtable, faddr, (uint16_t)name[1], laddr,
		    (uint16_t)name[3]);
	} else {
		/* Two socket-address slots: the foreign end, then the local end. */
		constexpr size_t kSlot = 128;
		uint8_t buf[2 * kSlot];
		// The size must be exactly 256 bytes, two full slots, whichever family is asked for.
		if (newp == nullptr || newlen != sizeof(buf))
			return EINVAL;
		int error = copy_in(l, newp, buf, sizeof(buf));
		if (error != 0)
			return error;
		// Byte 0 of a slot is the address length and byte 1 the family; both ends must match the
		// family of the tree.
		if (buf[1] != family || buf[kSlot + 1] != family)
			return EINVAL;
		if (family == AF_INET) {
			if (buf[0] != sizeof(struct sockaddr_in) ||
			    buf[kSlot] != sizeof(struct sockaddr_in))
				return EINVAL;
			struct sockaddr_in f, lo;
			memcpy(&f, buf, sizeof(f));
			memcpy(&lo, buf + kSlot, sizeof(lo));
			inp = in_pcblookup_connect(&tcbtable, f.sin_addr, f.sin_port, lo.sin_addr,
			    lo.sin_port);
		} else if (family == AF_INET6) {
			if (buf[0] != sizeof(struct sockaddr_in6) ||
			    buf[kSlot] != sizeof(struct sockaddr_in6))
				return EINVAL;
			struct sockaddr_in6 f, lo;
			memcpy(&f, buf, sizeof(f));
			memcpy(&lo, buf + kSlot, sizeof(lo));
			in6p = in6_pcblookup_connect(&tcbtable, &f.sin6_addr, f.sin6_port,
			    &lo.sin6_addr, lo.sin6_port);
		} else
			return EPROTONOSUPPORT;
	}
	struct socket *so = inp != nullptr ? inp->inp_head.ph_socket :
	    in6p != nullptr ? in6p->in6p_head.ph_socket : nullptr;
	if (so == nullptr)
		return ESRCH;
	const uint32_t uid = so->so_owneruid;
	// With no oldp the caller only learns the size needed, 4 bytes.
	if (oldp != nullptr) {
		const size_t n = *oldlenp < sizeof(uid) ? *oldlenp : sizeof(uid);
		const int error = copy_out(l, &uid, oldp, n);
		if (error != 0)
			return error;
	}
	*oldlenp = sizeof(uid);
	return 0;
}

namespace {

// One integer tunable. A null fn means no handler of our own, so a variable with a forbidden range
// needs one.
struct tcp_int_node {
	int num;
	const char *name;
	int *var;
	sysctlfn fn;
};

const struct tcp_int_node tcp_ints[] = {
	{TCPCTL_RFC1323, "rfc1323", &tcp_do_rfc1323, nullptr},
	{TCPCTL_SENDSPACE, "sendspace", &tcp_sendspace, nullptr},
	{TCPCTL_RECVSPACE, "recvspace", &tcp_recvspace, nullptr},
	{TCPCTL_MSSDFLT, "mssdflt", &tcp_mssdflt, tcp_mssdflt_sysctl},
	{TCPCTL_SYN_CACHE_LIMIT, "syn_cache_limit", &tcp_syn_cache_limit, tcp_syn_limit_sysctl},
	{TCPCTL_SYN_BUCKET_LIMIT, "syn_bucket_limit", &tcp_syn_bucket_limit,
	    tcp_syn_limit_sysctl},
	{TCPCTL_INIT_WIN, "init_win", &tcp_init_win, nullptr},
	{TCPCTL_MSS_IFMTU, "mss_ifmtu", &tcp_mss_ifmtu, nullptr},
	{TCPCTL_WSCALE, "win_scale", &tcp_do_win_scale, nullptr},
	{TCPCTL_TSTAMP, "timestamps", &tcp_do_timestamps, nullptr},
	{TCPCTL_COMPAT_42, "compat_42", &tcp_compat_42, nullptr},
	{TCPCTL_CWM, "cwm", &tcp_cwm, nullptr},
	{TCPCTL_CWM_BURSTSIZE, "cwm_burstsize", &tcp_cwm_burstsize, nullptr},
	{TCPCTL_ACK_ON_PUSH, "ack_on_push", &tcp_ack_on_push, nullptr},
	{TCPCTL_KEEPIDLE, "keepidle", &tcp_keepidle, nullptr},
	{TCPCTL_KEEPINTVL, "keepintvl", &tcp_keepintvl, nullptr},
	{TCPCTL_KEEPCNT, "keepcnt", &tcp_keepcnt, nullptr},
	{TCPCTL_NEWRENO, "newreno", &tcp_do_newreno, nullptr},
	{TCPCTL_LOG_REFUSED, "log_refused", &tcp_log_refused, nullptr},
	{TCPCTL_RSTPPSLIMIT, "rstppslimit", &tcp_rst_ppslim, nullptr},
	{TCPCTL_DELACK_TICKS, "delack_ticks", &tcp_delack_ticks, nullptr},
	{TCPCTL_INIT_WIN_LOCAL, "init_win_local", &tcp_init_win_local, nullptr},
	{TCPCTL_LOOPBACKCKSUM, "do_loopback_cksum", &tcp_do_loopback_cksum, nullptr},
};

} // namespace

// Parents come before children, since each node is placed by its full numeric path. Results are
// ignored, so one node that cannot be created does not stop the rest.
void
tcp_sysctl_tree_setup(struct sysctllog **clog, int pf, const char *pfname,
    const char *tcpname)
{
	const int P = CTLFLAG_PERMANENT, RW = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, pfname, nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, pf, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, tcpname, nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, pf, IPPROTO_TCP, CTL_EOL);
	for (const auto &n : tcp_ints)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, RW, CTLTYPE_INT, n.name, nullptr,
		    n.fn, 0, n.var, 0, CTL_NET, pf, IPPROTO_TCP, n.num, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P | CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	    "slowhz", nullptr, nullptr, PR_SLOWHZ, nullptr, 0, CTL_NET, pf, IPPROTO_TCP,
	    TCPCTL_SLOWHZ, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, RW, CTLTYPE_STRUCT, "ident", nullptr,
	    tcp_ident_sysctl, 0, nullptr, sizeof(uint32_t), CTL_NET, pf, IPPROTO_TCP,
	    TCPCTL_IDENT, CTL_EOL);

	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, "sack", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, pf, IPPROTO_TCP, TCPCTL_SACK, CTL_EOL);
	// The flags differ per row: globalholes lacks CTLFLAG_READWRITE and can only be read.
	const struct {
		const char *name;
		int *var;
		int flags;
	} sack[] = {
		{"enable", &tcp_do_sack, RW},
		{"maxholes", &tcp_sack_tp_maxholes, RW},
		{"globalmaxholes", &tcp_sack_globalmaxholes, RW},
		{"globalholes", &tcp_sack_globalholes, P},
	};
	// CTL_CREATE leaves the choice of number to the sysctl code, so these nodes are to be found by
	// name.
	for (const auto &n : sack)
		(void)sysctl_createv(clog, 0, nullptr, nullptr, n.flags, CTLTYPE_INT, n.name, nullptr,
		    nullptr, 0, n.var, 0, CTL_NET, pf, IPPROTO_TCP, TCPCTL_SACK, CTL_CREATE,
		    CTL_EOL);

	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_STRUCT, "pcblist", nullptr,
	    sysctl_inpcblist, 0, &tcbtable, 0, CTL_NET, pf, IPPROTO_TCP, CTL_CREATE, CTL_EOL);
}

SYSCTL_SETUP(tcp4_sysctl_setup, "sysctl net.inet.tcp subtree setup")
{
	tcp_sysctl_tree_setup(clog, AF_INET, "inet", "tcp");
}

SYSCTL_SETUP(tcp6_sysctl_setup, "sysctl net.inet6.tcp6 subtree setup")
{
	tcp_sysctl_tree_setup(clog, AF_INET6, "inet6", "tcp6");
}

KERNEL_END

// net.route.rtable: the routing tables and the interface list in routing-message form.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/radix.h"
#include "net/route.h"
#include "net/rtsock.h"

KERNEL_BEGIN

namespace {

/* The dump's room check after a layout: the record fits and has its scratch copy. */
bool
dump_has_room(const struct rtdump_walk_state *w)
{
	return w->w_where != nullptr && w->w_tmem != nullptr && w->w_needed <= 0;
}

void
dump_store(struct rtdump_walk_state *w, int len)
{
	memcpy(w->w_where, w->w_tmem, (size_t)len);
	w->w_where += len;
}

int
rt_dump_entry(struct radix_node *rn, void *arg)
{
	auto *w = static_cast<struct rtdump_walk_state *>(arg);
	auto *rt = reinterpret_cast<struct rtentry *>(rn);
	if (w->w_op == 2 && w->w_arg != 0 && (rt->rt_flags & (uint32_t)w->w_arg) == 0)
		return 0;
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	info.rri_info[RTADDR_DST] = rt_key(rt);
	info.rri_info[RTADDR_GATEWAY] = rt->rt_gateway;
	info.rri_info[RTADDR_NETMASK] = rt_mask(rt);
	info.rri_info[RTADDR_GENMASK] = const_cast<struct sockaddr *>(rt->rt_genmask);
	if (rt->rt_ifp != nullptr) {
		struct ifaddr *first = tailq_first(&rt->rt_ifp->if_addr_list);
		info.rri_info[RTADDR_IFP] = first != nullptr ? first->ifa_addr : nullptr;
		info.rri_info[RTADDR_IFA] = rt->rt_ifa != nullptr ? rt->rt_ifa->ifa_addr : nullptr;
		if ((rt->rt_ifp->if_status_flags & IFFL_POINTTOPOINT) && rt->rt_ifa != nullptr)
			info.rri_info[RTADDR_BRD] = rt->rt_ifa->ifa_peer_addr;
	}
	int len, error = rt_msg_layout(RTMSG_GET, &info, nullptr, w, &len);
	if (error)
		return error;
	if (dump_has_room(w)) {
		auto *rtm = reinterpret_cast<struct rtsock_route_msg *>(w->w_tmem);
		memset(w->w_tmem + sizeof(rtm->rtm_hdr), 0, sizeof(*rtm) - sizeof(rtm->rtm_hdr));
		rtm->rtm_flags = rt->rt_flags;
		rtm->rtm_use = (uint32_t)rt->rt_use;
		rtm->rtm_rmx = rt->rt_metrics;
		rtm->rtm_index = rt->rt_ifp != nullptr ? rt->rt_ifp->if_table_index : 0;
		rtm->rtm_addrs = info.rri_addrs;
		dump_store(w, len);
	}
	return 0;
}

int
sysctl_iflist(int af, struct rtdump_walk_state *w, int op)
{
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link)) {
		if (w->w_arg != 0 && w->w_arg != ifp->if_table_index)
			continue;
		struct ifaddr *first = tailq_first(&ifp->if_addr_list);
		info.rri_info[RTADDR_IFP] = first != nullptr ? first->ifa_addr : nullptr;
		int len, error;
		switch (op) {
		case 4:
			error = rt_msg_layout(RTMSG_IFINFO, &info, nullptr, w, &len);
			break;
		case 3:
			error = rt_msg_layout(RTMSG_OIFINFO, &info, nullptr, w, &len);
			break;
		default:
			panic("sysctl_iflist(1)");
		}
		if (error)
			return error;
		if (dump_has_room(w)) {
			switch (op) {
			case 4: {
				struct rtsock_ifinfo_msg ifm;
				rt_fill_ifinfo(&ifm, ifp);
				ifm.ifm_addrs = info.rri_addrs;
				memcpy(w->w_tmem + sizeof(ifm.ifm_hdr), &ifm.ifm_addrs,
				    sizeof(ifm) - sizeof(ifm.ifm_hdr));
				break;
			}
			case 3: {
				struct rtsock_old_ifinfo_msg oifm;
				rt_fill_old_ifinfo(&oifm, ifp);
				oifm.ifm_addrs = info.rri_addrs;
				memcpy(w->w_tmem + sizeof(oifm.ifm_hdr), &oifm.ifm_addrs,
				    sizeof(oifm) - sizeof(oifm.ifm_hdr));
				break;
			}
			default:
				panic("sysctl_iflist(2)");
			}
			dump_store(w, len);
		}
		info.rri_info[RTADDR_IFP] = nullptr;
		for (struct ifaddr *ifa = first != nullptr ?
			 tailq_next(first, &ifaddr::ifa_list_link) : nullptr;
		    ifa != nullptr; ifa = tailq_next(ifa, &ifaddr::ifa_list_link)) {
			if (af != 0 && af != ifa->ifa_addr->sa_family)
				continue;
			info.rri_info[RTADDR_IFA] = ifa->ifa_addr;
			info.rri_info[RTADDR_NETMASK] = ifa->ifa_mask;
			info.rri_info[RTADDR_BRD] = ifa->ifa_peer_addr;
			if ((error = rt_msg_layout(RTMSG_NEWADDR, &info, nullptr, w, &len)) != 0)
				return error;
			if (dump_has_room(w)) {
				auto *ifam = reinterpret_cast<struct rtsock_addr_msg *>(w->w_tmem);
				ifam->ifam_addrs = info.rri_addrs;
				ifam->ifam_flags = (int32_t)ifa->ifa_route_flags;
				ifam->ifam_index = ifp->if_table_index;
				ifam->ifam_pad = 0;
				ifam->ifam_metric = ifa->ifa_cost;
				dump_store(w, len);
			}
		}
		info.rri_info[RTADDR_IFA] = info.rri_info[RTADDR_NETMASK] = nullptr;
		info.rri_info[RTADDR_BRD] = nullptr;
	}
	return 0;
}

/* One pass over the tables or the interfaces at soft-network priority, nothing copied out. */
int
rtable_walk(int af, struct rtdump_walk_state *w)
{
	SplGuard g(splsoftnet());
	int error = EINVAL;
	switch (w->w_op) {
	case 1:
	case 2:
		for (int i = 1; i <= AF_MAX; i++) {
			struct radix_node_head *rnh = rt_tables[i];
			if (rnh == nullptr || (af != 0 && af != i))
				continue;
			if ((error = rnh->rnh_walktree(rnh, rt_dump_entry, w)) != 0)
				break;
		}
		break;
	case 3:
	case 4:
		error = sysctl_iflist(af, w, w->w_op);
		break;
	}
	return error;
}

/* Rounds of growing the kernel buffer behind a table that keeps growing. */
constexpr int RTABLE_GROW_ROUNDS = 4;

} // namespace

/*
 * net.route.rtable.<family>.<operation>.<argument>. The walk runs at soft-network priority
 * into a kernel buffer, sized by a measuring pass (never beyond what the caller offers), and
 * the copy to the caller happens after it, so a fault there sleeps with nothing half-walked.
 */
int
sysctl_route_table(SYSCTLFN_ARGS)
{
	(void)newlen;
	(void)oname;
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (newp != nullptr)
		return EPERM;
	if (namelen != 3)
		return EINVAL;
	int af = name[0];
	/* Only families 1 to 31 have a table slot. */
	if (af < 0 || af > AF_MAX)
		return EINVAL;
	size_t given = oldp != nullptr ? *oldlenp : 0;
	struct rtdump_walk_state w;
	memset(&w, 0, sizeof(w));
	char *kbuf = nullptr;
	int cap = 0, rounds = 0, error;
	for (;;) {
		w.w_op = name[1];
		w.w_arg = name[2];
		w.w_given = cap;
		w.w_needed = -cap;
		w.w_where = kbuf;
		w.w_tmemneeded = 0;
		error = rtable_walk(af, &w);
		if (error == ENOBUFS && w.w_tmemneeded != 0) {
			if (w.w_tmem != nullptr)
				free(w.w_tmem, M_RTABLE);
			w.w_tmem = static_cast<char *>(
			    malloc((size_t)w.w_tmemneeded, M_RTABLE, M_WAITOK));
			w.w_tmemsize = w.w_tmemneeded;
			continue;
		}
		int needed = w.w_needed + cap;
		if (error == 0 && (size_t)cap < given && needed > cap &&
		    rounds++ < RTABLE_GROW_ROUNDS) {
			cap = (size_t)needed < given ? needed : (int)given;
			if (kbuf != nullptr)
				free(kbuf, M_RTABLE);
			kbuf = static_cast<char *>(malloc((size_t)cap, M_RTABLE, M_WAITOK));
			continue;
		}
		break;
	}
	if (w.w_tmem != nullptr)
		free(w.w_tmem, M_RTABLE);
	int needed = w.w_needed + cap;
	if (oldp != nullptr) {
		size_t copied = kbuf != nullptr ? (size_t)(w.w_where - kbuf) : 0;
		if (copied != 0) {
			int cerr = copy_out(l, kbuf, oldp, copied);
			if (cerr != 0)
				error = cerr;
		}
		if (kbuf != nullptr)
			free(kbuf, M_RTABLE);
		*oldlenp = copied;
		if (error == 0 && copied < (size_t)needed)
			return ENOMEM;
	} else {
		*oldlenp = (size_t)needed * 11 / 10;
	}
	return error;
}

SYSCTL_SETUP(route_sysctl_setup, "sysctl net.route subtree setup")
{
	const struct sysctlnode *rnode = nullptr;
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "route",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_ROUTE, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "rtable",
	    nullptr, sysctl_route_table, 0, nullptr, 0, CTL_NET, AF_ROUTE, 0, CTL_EOL);
}

KERNEL_END

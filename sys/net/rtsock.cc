// The routing socket: requests written by any process (changes by the super-user only),
// their answers and the kernel's route and interface events to every listener.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/radix.h"
#include "net/raw_cb.h"
#include "net/route.h"
#include "net/rtsock.h"

KERNEL_BEGIN

struct route_cb route_cb;

namespace {

struct sockaddr route_src = {2, AF_ROUTE, {}};
struct sockaddr route_dst = {2, AF_ROUTE, {}};
struct sockproto route_proto = {AF_ROUTE, 0};

int *
listener_count(int family)
{
	switch (family) {
	case 2: return &route_cb.ip_count;
	case 24: return &route_cb.ip6_count;
	case 23: return &route_cb.f23_count;
	case 6: return &route_cb.f6_count;
	case 7: return &route_cb.f7_count;
	default: return nullptr;
	}
}

bool
is_superuser(struct proc *p)
{
	return p != nullptr && suser(p->p_cred->pc_ucred, &p->p_acflag) == 0;
}

void
send_to_listeners(struct mbuf *m, int family)
{
	route_proto.sp_protocol = (uint16_t)family;
	raw_input(m, &route_proto, &route_src, &route_dst);
}

} // namespace

/*
 * Lays out header and addresses into buf when given; the length goes to *lenp. Without a
 * buffer but with a dump state it also measures, and while the dump's buffer still has room
 * lays the record out again into the state's scratch buffer, which is grown without waiting
 * (55, with the size wanted recorded, when that fails).
 */
int
rt_msg_layout(int type, struct route_request_info *info, char *buf,
    struct rtdump_walk_state *w, int *lenp)
{
	int len = rt_msg_header_len(type);
	info->rri_addrs = 0;
	for (int i = 0; i < RTADDR_MAX; i++) {
		struct sockaddr *sa = info->rri_info[i];
		if (sa == nullptr)
			continue;
		info->rri_addrs |= 1 << i;
		int dlen = rt_roundup(sa->sa_len);
		if (buf != nullptr) {
			memset(buf + len, 0, (size_t)dlen);
			memcpy(buf + len, sa, sa->sa_len);
		}
		len += dlen;
	}
	if (buf == nullptr && w != nullptr) {
		w->w_needed += len;
		if (w->w_needed <= 0 && w->w_where != nullptr) {
			if (w->w_tmemsize < len) {
				if (w->w_tmem != nullptr)
					free(w->w_tmem, M_RTABLE);
				w->w_tmem = static_cast<char *>(
				    malloc((size_t)len, M_RTABLE, M_NOSLEEP));
				if (w->w_tmem == nullptr) {
					w->w_tmemsize = 0;
					w->w_tmemneeded = len;
					return ENOBUFS;
				}
				w->w_tmemsize = len;
			}
			(void)rt_msg_layout(type, info, w->w_tmem, nullptr, nullptr);
		}
	}
	if (buf != nullptr) {
		auto *h = reinterpret_cast<struct rtsock_header *>(buf);
		h->rsh_msglen = (uint16_t)len;
		h->rsh_version = RTSOCK_VERSION;
		h->rsh_type = (uint8_t)type;
	}
	if (lenp != nullptr)
		*lenp = len;
	return 0;
}

void
rt_fill_ifinfo(struct rtsock_ifinfo_msg *ifm, const struct ifnet *ifp)
{
	memset(ifm, 0, sizeof(*ifm));
	ifm->ifm_index = ifp->if_table_index;
	ifm->ifm_flags = (int16_t)ifp->if_status_flags;
	ifm->ifm_data = ifp->if_stats;
}

void
rt_fill_old_ifinfo(struct rtsock_old_ifinfo_msg *oifm, const struct ifnet *ifp)
{
	memset(oifm, 0, sizeof(*oifm));
	oifm->ifm_index = ifp->if_table_index;
	oifm->ifm_flags = (int16_t)ifp->if_status_flags;
	const struct if_stats &st = ifp->if_stats;
	oifm->ifm_type = st.ifs_type;
	oifm->ifm_addrlen = st.ifs_addrlen;
	oifm->ifm_hdrlen = st.ifs_hdrlen;
	const uint64_t *v = &st.ifs_mtu;
	for (int i = 0; i < 14; i++)
		oifm->ifm_values[i] = (uint32_t)v[i];
	oifm->ifm_last_sec = (uint32_t)st.ifs_last_change.tv_sec;
	oifm->ifm_last_usec = (uint32_t)st.ifs_last_change.tv_usec;
}


int
rt_msg_header_len(int type)
{
	switch (type) {
	case RTMSG_NEWADDR:
	case RTMSG_DELADDR:
		return (int)sizeof(struct rtsock_addr_msg);
	case RTMSG_OIFINFO:
		return (int)sizeof(struct rtsock_old_ifinfo_msg);
	case RTMSG_IFINFO:
		return (int)sizeof(struct rtsock_ifinfo_msg);
	case RTMSG_IFANNOUNCE:
		return (int)sizeof(struct rtsock_announce_msg);
	default:
		return (int)sizeof(struct rtsock_route_msg);
	}
}

int
rt_parse_addrs(int type, const char *cp, const char *end, struct route_request_info *info)
{
	int consumed = 0, i;
	const struct sockaddr *last = nullptr;
	for (i = 0; i < RTADDR_MAX && cp < end; i++) {
		if ((info->rri_addrs & (1 << i)) == 0)
			continue;
		auto *sa = reinterpret_cast<const struct sockaddr *>(cp);
		/* The length byte is outside input: at least its own two bytes, inside the message. */
		if (end - cp < 2 || sa->sa_len < 2 || sa->sa_len > end - cp)
			return 1;
		info->rri_info[i] = const_cast<struct sockaddr *>(sa);
		last = sa;
		consumed++;
		cp += rt_roundup(sa->sa_len);
	}
	int left = info->rri_addrs & ~((1 << i) - 1);
	if (type == RTMSG_GET)
		left &= ~((1 << RTADDR_IFP) | (1 << RTADDR_IFA));
	if (left != 0)
		return 1;
	if (cp == end)
		return 0;
	/* A netmask sent last without its padding. */
	if (consumed == 3 && last != nullptr &&
	    reinterpret_cast<const char *>(last) + last->sa_len == end)
		return 0;
	return 1;
}

void
rt_setmetrics(uint32_t which, const struct route_metrics *in, struct route_metrics *out)
{
	if (which & METRIC_RECVPIPE)
		out->rm_recvpipe = in->rm_recvpipe;
	if (which & METRIC_SENDPIPE)
		out->rm_sendpipe = in->rm_sendpipe;
	if (which & METRIC_SSTHRESH)
		out->rm_ssthresh = in->rm_ssthresh;
	if (which & METRIC_RTT)
		out->rm_rtt = in->rm_rtt;
	if (which & METRIC_RTTVAR)
		out->rm_rttvar = in->rm_rttvar;
	if (which & METRIC_HOPCOUNT)
		out->rm_hopcount = in->rm_hopcount;
	if (which & METRIC_MTU)
		out->rm_mtu = in->rm_mtu;
	if (which & METRIC_EXPIRE)
		out->rm_expire = in->rm_expire;
}

struct mbuf *
rt_msg_build(int type, struct route_request_info *info, const void *header, int header_len)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	int hlen = rt_msg_header_len(type);
	if (hlen > MHLEN) {
		m_freem(m);
		return nullptr;
	}
	m->m_len = m->m_pkthdr.len = hlen;
	m->m_pkthdr.rcvif = nullptr;
	memset(m->m_data, 0, (size_t)hlen);
	memcpy(m->m_data, header, (size_t)(header_len < hlen ? header_len : hlen));
	int total = hlen;
	info->rri_addrs = 0;
	for (int i = 0; i < RTADDR_MAX; i++) {
		struct sockaddr *sa = info->rri_info[i];
		if (sa == nullptr)
			continue;
		info->rri_addrs |= 1 << i;
		int dlen = rt_roundup(sa->sa_len);
		uint8_t pad[256] = {};
		memcpy(pad, sa, sa->sa_len);
		(void)m_copyback(m, total, dlen, pad);
		total += dlen;
	}
	if (m->m_pkthdr.len != total) {
		m_freem(m);
		return nullptr;
	}
	auto *h = reinterpret_cast<struct rtsock_header *>(m->m_data);
	h->rsh_msglen = (uint16_t)total;
	h->rsh_version = RTSOCK_VERSION;
	h->rsh_type = (uint8_t)type;
	return m;
}

void
rt_missmsg(int type, struct route_request_info *info, int flags, int error)
{
	if (route_cb.any_count == 0)
		return;
	struct rtsock_route_msg rtm;
	memset(&rtm, 0, sizeof(rtm));
	rtm.rtm_flags = (uint32_t)(ROUTE_DONE | flags);
	rtm.rtm_errno = error;
	struct mbuf *m = rt_msg_build(type, info, &rtm, sizeof(rtm));
	if (m == nullptr)
		return;
	reinterpret_cast<struct rtsock_route_msg *>(m->m_data)->rtm_addrs = info->rri_addrs;
	struct sockaddr *dst = info->rri_info[RTADDR_DST];
	send_to_listeners(m, dst != nullptr ? dst->sa_family : 0);
}

void
rt_ifmsg(struct ifnet *ifp)
{
	if (route_cb.any_count == 0)
		return;
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	struct rtsock_ifinfo_msg ifm;
	rt_fill_ifinfo(&ifm, ifp);
	struct mbuf *m = rt_msg_build(RTMSG_IFINFO, &info, &ifm, sizeof(ifm));
	if (m != nullptr)
		send_to_listeners(m, 0);
	struct rtsock_old_ifinfo_msg oifm;
	rt_fill_old_ifinfo(&oifm, ifp);
	m = rt_msg_build(RTMSG_OIFINFO, &info, &oifm, sizeof(oifm));
	if (m != nullptr)
		send_to_listeners(m, 0);
}

void
rt_newaddrmsg(int cmd, struct ifaddr *ifa, int error, struct rtentry *rt)
{
	if (route_cb.any_count == 0)
		return;
	struct ifnet *ifp = ifa->ifa_ifp;
	for (int pass = 1; pass < 3; pass++) {
		struct route_request_info info;
		memset(&info, 0, sizeof(info));
		if ((cmd == RTM_REQ_ADD && pass == 1) || (cmd == RTM_REQ_DELETE && pass == 2)) {
			int type = cmd == RTM_REQ_ADD ? RTMSG_NEWADDR : RTMSG_DELADDR;
			info.rri_info[RTADDR_IFA] = ifa->ifa_addr;
			struct ifaddr *first = tailq_first(&ifp->if_addr_list);
			info.rri_info[RTADDR_IFP] = first != nullptr ? first->ifa_addr : nullptr;
			info.rri_info[RTADDR_NETMASK] = ifa->ifa_mask;
			info.rri_info[RTADDR_BRD] = ifa->ifa_peer_addr;
			struct rtsock_addr_msg ifam;
			memset(&ifam, 0, sizeof(ifam));
			ifam.ifam_index = ifp->if_table_index;
			ifam.ifam_metric = ifa->ifa_cost;
			ifam.ifam_flags = (int32_t)ifa->ifa_route_flags;
			struct mbuf *m = rt_msg_build(type, &info, &ifam, sizeof(ifam));
			if (m == nullptr)
				continue;
			reinterpret_cast<struct rtsock_addr_msg *>(m->m_data)->ifam_addrs =
			    info.rri_addrs;
			send_to_listeners(m, ifa->ifa_addr->sa_family);
		}
		if (rt != nullptr &&
		    ((cmd == RTM_REQ_ADD && pass == 2) || (cmd == RTM_REQ_DELETE && pass == 1))) {
			info.rri_info[RTADDR_NETMASK] = rt_mask(rt);
			info.rri_info[RTADDR_DST] = rt_key(rt);
			info.rri_info[RTADDR_GATEWAY] = rt->rt_gateway;
			struct rtsock_route_msg rtm;
			memset(&rtm, 0, sizeof(rtm));
			rtm.rtm_index = ifp->if_table_index;
			rtm.rtm_flags = rt->rt_flags;
			rtm.rtm_errno = error;
			struct mbuf *m = rt_msg_build(cmd, &info, &rtm, sizeof(rtm));
			if (m == nullptr)
				continue;
			reinterpret_cast<struct rtsock_route_msg *>(m->m_data)->rtm_addrs =
			    info.rri_addrs;
			send_to_listeners(m, rt_key(rt)->sa_family);
		}
	}
}

void
rt_ifannouncemsg(struct ifnet *ifp, int what)
{
	if (route_cb.any_count == 0)
		return;
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	struct rtsock_announce_msg ifan;
	memset(&ifan, 0, sizeof(ifan));
	ifan.ifan_index = ifp->if_table_index;
	strlcpy(ifan.ifan_name, ifp->if_fullname, sizeof(ifan.ifan_name));
	ifan.ifan_what = (uint16_t)what;
	struct mbuf *m = rt_msg_build(RTMSG_IFANNOUNCE, &info, &ifan, sizeof(ifan));
	if (m != nullptr)
		send_to_listeners(m, 0);
}

int
route_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam, struct mbuf *control,
    struct proc *p)
{
	struct raw_control_block *rp = sotorawcb(so);
	if (req == REQ_ATTACH) {
		rp = static_cast<struct raw_control_block *>(
		    malloc(sizeof(*rp), M_PCB, M_WAITOK | M_ZEROED));
		so->so_ctlblock = rp;
	} else if (req == REQ_DETACH && rp != nullptr) {
		int *n = listener_count(rp->rcb_proto.sp_protocol);
		if (n != nullptr)
			(*n)--;
		route_cb.any_count--;
	}
	SplGuard g(splsoftnet());
	if (req != REQ_ATTACH)
		return raw_usrreq(so, req, m, nam, control, p);
	/* Any process may listen: no super-user check here. */
	int error = p != nullptr ? raw_attach(so, (int)reinterpret_cast<intptr_t>(nam)) : EACCES;
	if (error) {
		free(rp, M_PCB);
		so->so_ctlblock = nullptr;
		return error;
	}
	int *n = listener_count(rp->rcb_proto.sp_protocol);
	if (n != nullptr)
		(*n)++;
	route_cb.any_count++;
	rp->rcb_laddr = &route_src;
	rp->rcb_faddr = &route_dst;
	soisconnected(so);
	so->so_opts |= SO_LOOPBACKCOPY;
	return 0;
}

/* route_output(m, so): one request message; the answer goes to every listener. */
int
route_output(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	struct socket *so = va_arg(ap, struct socket *);
	va_end(ap);

	struct rtsock_route_msg *rtm = nullptr;
	struct rtentry *rt = nullptr, *saved_nrt = nullptr;
	struct radix_node_head *rnh;
	struct route_request_info info;
	struct sockaddr *genmask = nullptr;
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	int len, error = 0, family = -1;
	struct raw_control_block *rp;

	if (m == nullptr || (m->m_len < 4 && (m = m_pullup(m, 4)) == nullptr))
		return ENOBUFS;
	if ((m->m_flags & M_PKTHDR) == 0)
		panic("route_output");
	SplGuard g(splsoftnet());
	memset(&info, 0, sizeof(info));
	len = m->m_pkthdr.len;
	if (len < (int)sizeof(struct rtsock_route_msg) ||
	    len != reinterpret_cast<struct rtsock_header *>(m->m_data)->rsh_msglen) {
		error = EINVAL;
		goto flush;
	}
	rtm = static_cast<struct rtsock_route_msg *>(malloc((size_t)len, M_RTABLE, M_NOSLEEP));
	if (rtm == nullptr) {
		error = ENOBUFS;
		goto flush;
	}
	m_copydata(m, 0, len, rtm);
	if (rtm->rtm_hdr.rsh_version != RTSOCK_VERSION) {
		error = EPROTONOSUPPORT;
		goto flush;
	}
	rtm->rtm_pid = p != nullptr ? p->p_pid : 0;
	info.rri_addrs = rtm->rtm_addrs;
	if (rt_parse_addrs(rtm->rtm_hdr.rsh_type, reinterpret_cast<const char *>(rtm + 1),
		reinterpret_cast<const char *>(rtm) + len, &info)) {
		error = EINVAL;
		goto flush;
	}
	info.rri_flags = (int)rtm->rtm_flags;
	if (info.rri_info[RTADDR_DST] == nullptr ||
	    info.rri_info[RTADDR_DST]->sa_family >= AF_MAX ||
	    (info.rri_info[RTADDR_GATEWAY] != nullptr &&
		info.rri_info[RTADDR_GATEWAY]->sa_family >= AF_MAX)) {
		error = EINVAL;
		goto flush;
	}
	family = info.rri_info[RTADDR_DST]->sa_family;
	if (info.rri_info[RTADDR_GENMASK] != nullptr) {
		struct radix_node *t = rn_addmask(info.rri_info[RTADDR_GENMASK], 0, 1);
		if (t == nullptr || info.rri_info[RTADDR_GENMASK]->sa_len <
					reinterpret_cast<const uint8_t *>(t->rn_u.rn_leaf.rn_key)[0]) {
			error = ENOBUFS;
			goto flush;
		}
		genmask = reinterpret_cast<struct sockaddr *>(
		    const_cast<char *>(t->rn_u.rn_leaf.rn_key));
		info.rri_info[RTADDR_GENMASK] = genmask;
	}
	if (rtm->rtm_hdr.rsh_type != RTMSG_GET && !is_superuser(p)) {
		error = EACCES;
		goto flush;
	}
	switch (rtm->rtm_hdr.rsh_type) {
	case RTMSG_ADD:
		if (info.rri_info[RTADDR_GATEWAY] == nullptr) {
			error = EINVAL;
			goto flush;
		}
		error = rtrequest1(RTM_REQ_ADD, &info, &saved_nrt);
		if (error == 0 && saved_nrt != nullptr) {
			rt_setmetrics(rtm->rtm_inits, &rtm->rtm_rmx, &saved_nrt->rt_metrics);
			saved_nrt->rt_genmask = genmask;
			saved_nrt->rt_refcnt--;
		}
		break;
	case RTMSG_DELETE:
		error = rtrequest1(RTM_REQ_DELETE, &info, &saved_nrt);
		if (error == 0) {
			(rt = saved_nrt)->rt_refcnt++;
			goto report;
		}
		break;
	case RTMSG_GET:
	case RTMSG_CHANGE:
	case RTMSG_LOCK:
		if ((rnh = rt_tables[family]) == nullptr) {
			error = EAFNOSUPPORT;
			goto flush;
		}
		rt = reinterpret_cast<struct rtentry *>(rnh->rnh_lookup(info.rri_info[RTADDR_DST],
		    info.rri_info[RTADDR_NETMASK], rnh));
		if (rt == nullptr || (rt->rt_nodes[0].rn_flags & RNODE_ROOT)) {
			rt = nullptr;
			error = ESRCH;
			goto flush;
		}
		rt->rt_refcnt++;
		if (rtm->rtm_hdr.rsh_type != RTMSG_GET) {
			struct sockaddr *dst = info.rri_info[RTADDR_DST];
			if (dst->sa_len != rt_key(rt)->sa_len ||
			    memcmp(dst, rt_key(rt), dst->sa_len) != 0) {
				error = ESRCH;
				goto flush;
			}
			const char *mask = nullptr;
			if (info.rri_info[RTADDR_NETMASK] != nullptr) {
				struct radix_node *t = rn_addmask(info.rri_info[RTADDR_NETMASK], 1,
				    rnh->rnh_top->rn_u.rn_node.rn_offset);
				mask = t != nullptr ? t->rn_u.rn_leaf.rn_key : nullptr;
			}
			struct radix_node *x = rt->rt_nodes;
			while (x != nullptr && x->rn_u.rn_leaf.rn_mask != mask)
				x = x->rn_u.rn_leaf.rn_dupkey;
			if (x == nullptr) {
				error = ETOOMANYREFS;
				goto flush;
			}
			rt->rt_refcnt--;
			rt = reinterpret_cast<struct rtentry *>(x);
			rt->rt_refcnt++;
		}
		if (rtm->rtm_hdr.rsh_type == RTMSG_GET)
			goto report;
		if (rtm->rtm_hdr.rsh_type == RTMSG_CHANGE) {
			if ((error = rt_getifa(&info)) != 0)
				goto flush;
			struct sockaddr *gate = info.rri_info[RTADDR_GATEWAY];
			if (gate != nullptr && rt_setgate(rt, rt_key(rt), gate)) {
				error = EDQUOT;
				goto flush;
			}
			struct ifaddr *ifa = nullptr;
			struct sockaddr *ifpaddr = info.rri_info[RTADDR_IFP];
			struct sockaddr *ifaaddr = info.rri_info[RTADDR_IFA];
			struct ifaddr *found;
			if (ifpaddr != nullptr && (found = ifa_ifwithnet(ifpaddr)) != nullptr &&
			    found->ifa_ifp != nullptr) {
				if (ifaaddr != nullptr || gate != nullptr)
					ifa = ifaof_ifpforaddr(ifaaddr ? ifaaddr : gate, found->ifa_ifp);
				else
					ifa = found;
			} else if (ifaaddr != nullptr && (ifa = ifa_ifwithaddr(ifaaddr)) != nullptr) {
			} else if (gate != nullptr) {
				ifa = ifa_ifwithroute((int)rt->rt_flags, rt_key(rt), gate);
			}
			if (ifa != nullptr && ifa != rt->rt_ifa) {
				struct ifaddr *oifa = rt->rt_ifa;
				if (oifa != nullptr) {
					if (oifa->ifa_route_hook != nullptr)
						(*oifa->ifa_route_hook)(RTM_REQ_DELETE, rt, &info);
					ifa_delref(oifa);
				}
				ifa_addref(ifa);
				rt->rt_ifa = ifa;
				rt->rt_ifp = ifa->ifa_ifp;
			}
			rt_setmetrics(rtm->rtm_inits, &rtm->rtm_rmx, &rt->rt_metrics);
			if (rt->rt_ifa != nullptr && rt->rt_ifa->ifa_route_hook != nullptr)
				(*rt->rt_ifa->ifa_route_hook)(RTM_REQ_ADD, rt, &info);
			if (genmask != nullptr)
				rt->rt_genmask = genmask;
		}
		rt->rt_metrics.rm_locks &= ~rtm->rtm_inits;
		rt->rt_metrics.rm_locks |= rtm->rtm_inits & rtm->rtm_rmx.rm_locks;
		break;
	default:
		error = EOPNOTSUPP;
		break;
	}
	goto flush;

report:
	{
		info.rri_info[RTADDR_DST] = rt_key(rt);
		info.rri_info[RTADDR_GATEWAY] = rt->rt_gateway;
		info.rri_info[RTADDR_NETMASK] = rt_mask(rt);
		info.rri_info[RTADDR_GENMASK] = const_cast<struct sockaddr *>(rt->rt_genmask);
		info.rri_info[RTADDR_IFP] = info.rri_info[RTADDR_IFA] = nullptr;
		info.rri_info[RTADDR_BRD] = info.rri_info[RTADDR_AUTHOR] = nullptr;
		if ((rtm->rtm_addrs & ((1 << RTADDR_IFP) | (1 << RTADDR_IFA))) &&
		    rt->rt_ifp != nullptr) {
			struct ifaddr *first = tailq_first(&rt->rt_ifp->if_addr_list);
			info.rri_info[RTADDR_IFP] = first != nullptr ? first->ifa_addr : nullptr;
			info.rri_info[RTADDR_IFA] = rt->rt_ifa->ifa_addr;
			if (rt->rt_ifp->if_status_flags & IFFL_POINTTOPOINT)
				info.rri_info[RTADDR_BRD] = rt->rt_ifa->ifa_peer_addr;
			rtm->rtm_index = rt->rt_ifp->if_table_index;
		}
		int need;
		(void)rt_msg_layout(rtm->rtm_hdr.rsh_type, &info, nullptr, nullptr, &need);
		if (need > len) {
			auto *bigger = static_cast<struct rtsock_route_msg *>(
			    malloc((size_t)need, M_RTABLE, M_NOSLEEP));
			if (bigger == nullptr) {
				error = ENOBUFS;
				goto flush;
			}
			memcpy(bigger, rtm, (size_t)len);
			free(rtm, M_RTABLE);
			rtm = bigger;
			len = need;
		}
		(void)rt_msg_layout(rtm->rtm_hdr.rsh_type, &info, reinterpret_cast<char *>(rtm),
		    nullptr, nullptr);
		rtm->rtm_flags = rt->rt_flags;
		rtm->rtm_rmx = rt->rt_metrics;
		rtm->rtm_addrs = info.rri_addrs;
	}

flush:
	if (rtm != nullptr) {
		if (error)
			rtm->rtm_errno = error;
		else
			rtm->rtm_flags |= ROUTE_DONE;
	}
	if (rt != nullptr)
		rtfree(rt);
	rp = sotorawcb(so);
	if (!(so->so_opts & SO_LOOPBACKCOPY) && route_cb.any_count <= 1) {
		if (rtm != nullptr)
			free(rtm, M_RTABLE);
		m_freem(m);
		return error;
	}
	if (rtm != nullptr) {
		int mlen = rtm->rtm_hdr.rsh_msglen;
		(void)m_copyback(m, 0, mlen, rtm);
		if (m->m_pkthdr.len < mlen) {
			m_freem(m);
			m = nullptr;
		} else if (m->m_pkthdr.len > mlen) {
			m_adj(m, mlen - m->m_pkthdr.len);
		}
		free(rtm, M_RTABLE);
	}
	if (m != nullptr) {
		if (!(so->so_opts & SO_LOOPBACKCOPY))
			rp->rcb_proto.sp_family = 0;
		if (family >= 0)
			route_proto.sp_protocol = (uint16_t)family;
		raw_input(m, &route_proto, &route_src, &route_dst);
		rp->rcb_proto.sp_family = AF_ROUTE;
	}
	return error;
}

extern const struct protosw routesw[];
const struct protosw routesw[] = {
	{SOCK_RAW, &routedomain, 0, PRF_ATOMIC | PRF_ADDR, raw_input, route_output,
	    raw_ctlinput, nullptr, route_usrreq, raw_init, nullptr, nullptr, nullptr},
};

struct domain routedomain = {AF_ROUTE, "route", route_init, nullptr, nullptr, routesw,
    routesw + 1, nullptr, 0, 0, nullptr, nullptr, nullptr};
DOMAIN_DEFINE(routedomain);

KERNEL_END

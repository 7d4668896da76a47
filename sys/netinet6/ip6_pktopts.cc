// IPv6-level socket options, the packet options of a send or a socket (parsed from
// control messages into pointers inside the control mbuf), the multicast options with
// their memberships, and the control data built for a received packet.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/time.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/ip_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_IP6OPT, "ip6_options", "IPv6 packet options");

namespace {

constexpr int CMSG_HDRLEN = CMSG_ALIGN_HDR;	/* CMSG_LEN(0) */

inline bool
caller_is_super(void)
{
	return curlwp != nullptr && lwp_suser(curlwp) == 0;
}

int
get_int(const struct mbuf *m, int *v)
{
	if (m == nullptr || m->m_len != (int)sizeof(int))
		return EINVAL;
	memcpy(v, m->m_data, sizeof(int));
	return 0;
}

struct mbuf *
int_result(int v)
{
	struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
	m->m_len = (int)sizeof(int);
	memcpy(m->m_data, &v, sizeof(int));
	return m;
}

int
set_flag(struct in6pcb *in6p, int flag, const struct mbuf *m)
{
	int v;
	const int error = get_int(m, &v);
	if (error != 0)
		return error;
	if (v != 0)
		in6p->in6p_flags |= flag;
	else
		in6p->in6p_flags &= ~flag;
	return 0;
}

/* The option's flag bit, 0 for an option that is not a plain flag. */
int
flag_of(int optname)
{
	switch (optname) {
	case IPV6_RECV_OPTIONS: return IN6P_RECV_OPTIONS;
	case IPV6_RECV_RETOPTIONS: return IN6P_RECV_RETOPTIONS;
	case IPV6_RECV_DSTADDR: return IN6P_RECV_DSTADDR;
	case IPV6_PKTINFO: return IN6P_PKTINFO;
	case IPV6_HOPLIMIT: return IN6P_HOPLIMIT;
	case IPV6_HOPOPTS: return IN6P_HOPOPTS;
	case IPV6_DSTOPTS: return IN6P_DSTOPTS;
	case IPV6_RTHDR: return IN6P_RTHDR;
	case IPV6_ACCEPT_TRANSLATED: return IN6P_ACCEPT_TRANSLATED;
	case IPV6_USE_MIN_MTU: return IN6P_USE_MIN_MTU;
	}
	return 0;
}

bool
moptions_default(const struct ip6_moptions *im6o)
{
	return im6o->im6o_ifp == nullptr && im6o->im6o_hlim == (uint8_t)ip6_defmcasthlim &&
	    im6o->im6o_loop == 1 && list_empty(&im6o->im6o_memberships);
}

/* A membership request's group and interface: the checks join and leave share. */
int
group_request(const struct mbuf *m, struct in6_addr *group, uint32_t *index)
{
	if (m == nullptr || m->m_len != (int)sizeof(struct ipv6_mreq))
		return EINVAL;
	struct ipv6_mreq mreq;
	memcpy(&mreq, m->m_data, sizeof(mreq));
	if (in6_is_addr_unspecified(&mreq.ipv6mr_multiaddr)) {
		/* Every group at once is the routing daemon's. */
		if (!caller_is_super())
			return EACCES;
	} else if (!in6_is_addr_multicast(&mreq.ipv6mr_multiaddr)) {
		return EINVAL;
	}
	*group = mreq.ipv6mr_multiaddr;
	*index = mreq.ipv6mr_interface;
	return 0;
}

int
join_group(struct ip6_moptions *im6o, const struct mbuf *m)
{
	struct in6_addr group;
	uint32_t index;
	int error = group_request(m, &group, &index);
	if (error != 0)
		return error;
	struct ifnet *ifp;
	if (index != 0) {
		ifp = in6_index2ifp(index);
		if (ifp == nullptr)
			return ENXIO;
	} else if (in6_is_addr_mc_nodelocal(&group)) {
		ifp = lo0ifp;
	} else {
		struct route_cache6 ro = {};
		sin6_set(&ro.rc_dst, &group);
		ro.rc_rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&ro.rc_dst), 1);
		if (ro.rc_rt == nullptr)
			return EADDRNOTAVAIL;
		ifp = ro.rc_rt->rt_ifp;
		rtcache6_free(&ro);
	}
	if (ifp == nullptr || (ifp->if_status_flags & IFFL_MULTICAST) == 0)
		return EADDRNOTAVAIL;
	if (in6_is_addr_mc_linklocal(&group))
		group.s6_addr16[1] = htons((uint16_t)ifp->if_table_index);
	for (struct in6_membership *imm = list_first(&im6o->im6o_memberships); imm != nullptr;
	    imm = list_next(imm, &in6_membership::mship_link))
		if (imm->mship_group->in6m_ifnet == ifp &&
		    in6_are_addr_equal(&imm->mship_group->in6m_group, &group))
			return EADDRINUSE;
	error = 0;
	struct in6_membership *imm = in6_joingroup(ifp, &group, &error);
	if (imm != nullptr)
		list_insert_head(&im6o->im6o_memberships, imm, &in6_membership::mship_link);
	return error;
}

int
leave_group(struct ip6_moptions *im6o, const struct mbuf *m)
{
	struct in6_addr group;
	uint32_t index;
	const int error = group_request(m, &group, &index);
	if (error != 0)
		return error;
	struct ifnet *ifp = nullptr;
	if (index != 0) {
		ifp = in6_index2ifp(index);
		if (ifp == nullptr)
			return ENXIO;
	}
	if (in6_is_addr_mc_linklocal(&group))
		group.s6_addr16[1] = htons((uint16_t)index);
	for (struct in6_membership *imm = list_first(&im6o->im6o_memberships); imm != nullptr;
	    imm = list_next(imm, &in6_membership::mship_link)) {
		if ((ifp == nullptr || imm->mship_group->in6m_ifnet == ifp) &&
		    in6_are_addr_equal(&imm->mship_group->in6m_group, &group)) {
			list_remove(imm, &in6_membership::mship_link);
			in6_leavegroup(imm);
			return 0;
		}
	}
	return EADDRNOTAVAIL;
}

/* A header option's length is the header's own: (second byte + 1) * 8, exactly. */
bool
exthdr_fits(const uint8_t *data, int datalen, int minlen)
{
	if (datalen < minlen)
		return false;
	return datalen == (data[1] + 1) * 8;
}

int
pktinfo_check(struct ip6_pktinfo *pi)
{
	struct ifnet *ifp = nullptr;
	if (pi->ipi6_ifindex != 0) {
		if (pi->ipi6_ifindex >= (uint32_t)if_indexlim)
			return ENXIO;
		ifp = in6_index2ifp(pi->ipi6_ifindex);
		if (ifp == nullptr)
			return ENXIO;
		if (in6_is_addr_linklocal(&pi->ipi6_addr))
			pi->ipi6_addr.s6_addr16[1] = htons((uint16_t)pi->ipi6_ifindex);
	}
	if (in6_is_addr_unspecified(&pi->ipi6_addr))
		return 0;
	if (in6_is_addr_multicast(&pi->ipi6_addr))
		return EADDRNOTAVAIL;
	struct sockaddr_in6 sin6;
	sin6_set(&sin6, &pi->ipi6_addr);
	struct ifaddr *ifa = ifa_ifwithaddr(reinterpret_cast<struct sockaddr *>(&sin6));
	if (ifa == nullptr || (ifp != nullptr && ifa->ifa_ifp != ifp))
		return EADDRNOTAVAIL;
	if (ifa->ifa_addr->sa_family == AF_INET6 &&
	    (ifatoia6(ifa)->ia_aflags & (IN6_IFF_ANYCAST | IN6_IFF_NOTREADY)))
		return EADDRNOTAVAIL;
	return 0;
}

} // namespace

int
ip6_setpktoptions(struct mbuf *control, struct ip6_options *opt, int priv)
{
	if (control == nullptr || opt == nullptr)
		return EINVAL;
	memset(opt, 0, sizeof(*opt));
	opt->ip6po_hlim = -1;
	if (control->m_next != nullptr)
		return EINVAL;
	opt->ip6po_m = control;

	while (control->m_len > 0) {
		/* The head itself must be there before its level and type are read. */
		if (control->m_len < CMSG_HDRLEN)
			return EINVAL;
		struct cmsghdr cm;
		memcpy(&cm, control->m_data, sizeof(cm));
		if (cm.cmsg_len < (uint32_t)CMSG_HDRLEN || cm.cmsg_len > (uint32_t)control->m_len)
			return EINVAL;
		uint8_t *data = reinterpret_cast<uint8_t *>(control->m_data) + CMSG_HDRLEN;
		const int datalen = (int)cm.cmsg_len - CMSG_HDRLEN;
		if (cm.cmsg_level == IPPROTO_IPV6) {
			switch (cm.cmsg_type) {
			case IPV6_PKTINFO: {
				if (datalen != (int)sizeof(struct ip6_pktinfo))
					return EINVAL;
				opt->ip6po_pktinfo = reinterpret_cast<struct ip6_pktinfo *>(data);
				const int error = pktinfo_check(opt->ip6po_pktinfo);
				if (error != 0)
					return error;
				break;
			}
			case IPV6_HOPLIMIT: {
				int v;
				if (datalen != (int)sizeof(int))
					return EINVAL;
				memcpy(&v, data, sizeof(v));
				if (v < -1 || v > 255)
					return EINVAL;
				opt->ip6po_hlim = v;
				break;
			}
			case IPV6_NEXTHOP:
				if (!priv)
					return EPERM;
				if (datalen < 1 || datalen < data[0])
					return EINVAL;
				/* Read as a 28-byte address by the source choice and output. */
				if (data[0] < (int)sizeof(struct sockaddr_in6))
					return EINVAL;
				opt->ip6po_nexthop = reinterpret_cast<struct sockaddr *>(data);
				break;
			case IPV6_HOPOPTS:
				if (!exthdr_fits(data, datalen, 2))
					return EINVAL;
				opt->ip6po_hbh = reinterpret_cast<struct ip6_ext *>(data);
				break;
			case IPV6_DSTOPTS:
				if (!exthdr_fits(data, datalen, 2))
					return EINVAL;
				if (opt->ip6po_rthdr == nullptr)
					opt->ip6po_dest1 = reinterpret_cast<struct ip6_ext *>(data);
				else
					opt->ip6po_dest2 = reinterpret_cast<struct ip6_ext *>(data);
				break;
			case IPV6_RTHDR:
				if (!exthdr_fits(data, datalen, 4) || data[2] != IPV6_RTHDR_TYPE_0 ||
				    data[3] == 0)
					return EINVAL;
				opt->ip6po_rthdr = reinterpret_cast<struct ip6_rthdr *>(data);
				break;
			default:
				return ENOPROTOOPT;
			}
		}
		const int step = CMSG_ALIGN((int)cm.cmsg_len);
		if (step >= control->m_len) {
			control->m_data += control->m_len;
			control->m_len = 0;
		} else {
			control->m_data += step;
			control->m_len -= step;
		}
	}
	return 0;
}

void
ip6_freemoptions(struct ip6_moptions *im6o)
{
	if (im6o == nullptr)
		return;
	while (struct in6_membership *imm = list_first(&im6o->im6o_memberships)) {
		list_remove(imm, &in6_membership::mship_link);
		in6_leavegroup(imm);
	}
	free(im6o, M_IPMOPTS);
}

int
ip6_pcb_options(struct ip6_options **pktopt, struct mbuf *m, struct socket *)
{
	struct ip6_options *opt = *pktopt;
	if (opt != nullptr) {
		if (opt->ip6po_m != nullptr)
			m_freem(opt->ip6po_m);
		opt->ip6po_m = nullptr;
		rtcache6_free(&opt->ip6po_route);
	} else {
		opt = static_cast<struct ip6_options *>(malloc(sizeof(*opt), M_IP6OPT, M_WAITOK));
	}
	*pktopt = nullptr;
	if (m == nullptr || m->m_len == 0) {
		free(opt, M_IP6OPT);
		if (m != nullptr)
			m_freem(m);
		return 0;
	}
	const int error = ip6_setpktoptions(m, opt, caller_is_super());
	if (error != 0) {
		m_freem(m);
		free(opt, M_IP6OPT);
		return error;
	}
	*pktopt = opt;
	return 0;
}

int
ip6_set_moptions(int optname, struct ip6_moptions **im6op, struct mbuf *m)
{
	struct ip6_moptions *im6o = *im6op;
	if (im6o == nullptr) {
		im6o = static_cast<struct ip6_moptions *>(malloc(sizeof(*im6o), M_IPMOPTS,
		    M_NOSLEEP));
		if (im6o == nullptr)
			return ENOBUFS;
		memset(im6o, 0, sizeof(*im6o));
		im6o->im6o_hlim = (uint8_t)ip6_defmcasthlim;
		im6o->im6o_loop = 1;
		list_init(&im6o->im6o_memberships);
		*im6op = im6o;
	}
	int error = 0, v;
	switch (optname) {
	case IPV6_MULTICAST_IF: {
		if ((error = get_int(m, &v)) != 0)
			break;
		if (v == 0) {
			im6o->im6o_ifp = nullptr;
			break;
		}
		struct ifnet *ifp = v < 0 ? nullptr : in6_index2ifp((uint32_t)v);
		if (ifp == nullptr)
			error = ENXIO;
		else if ((ifp->if_status_flags & IFFL_MULTICAST) == 0)
			error = EADDRNOTAVAIL;
		else
			im6o->im6o_ifp = ifp;
		break;
	}
	case IPV6_MULTICAST_HOPS:
		if ((error = get_int(m, &v)) != 0)
			break;
		if (v < -1 || v > 255)
			error = EINVAL;
		else
			im6o->im6o_hlim = (uint8_t)(v == -1 ? ip6_defmcasthlim : v);
		break;
	case IPV6_MULTICAST_LOOP:
		if ((error = get_int(m, &v)) != 0)
			break;
		if (v != 0 && v != 1)
			error = EINVAL;
		else
			im6o->im6o_loop = (uint8_t)v;
		break;
	case IPV6_JOIN_GROUP:
		error = join_group(im6o, m);
		break;
	case IPV6_LEAVE_GROUP:
		error = leave_group(im6o, m);
		break;
	default:
		error = EOPNOTSUPP;
		break;
	}
	if (moptions_default(im6o)) {
		free(im6o, M_IPMOPTS);
		*im6op = nullptr;
	}
	return error;
}

int
ip6_get_moptions(int optname, struct ip6_moptions *im6o, struct mbuf **mp)
{
	switch (optname) {
	case IPV6_MULTICAST_IF:
		*mp = int_result(im6o != nullptr && im6o->im6o_ifp != nullptr ?
		    im6o->im6o_ifp->if_table_index : 0);
		return 0;
	case IPV6_MULTICAST_HOPS:
		*mp = int_result(im6o != nullptr ? im6o->im6o_hlim : ip6_defmcasthlim);
		return 0;
	case IPV6_MULTICAST_LOOP:
		*mp = int_result(im6o != nullptr ? im6o->im6o_loop : 1);
		return 0;
	}
	return EOPNOTSUPP;
}

int
ip6_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	struct mbuf *m = *mp;
	struct in6pcb *in6p = sotoin6pcb(so);
	if (level != IPPROTO_IPV6 || in6p == nullptr) {
		if (op == PRCO_SETOPT && m != nullptr) {
			m_freem(m);
			*mp = nullptr;
		}
		return EINVAL;
	}
	const bool super_only = optname == IPV6_HOPOPTS || optname == IPV6_DSTOPTS;
	int error = 0;
	if (op == PRCO_SETOPT) {
		if (super_only && !caller_is_super()) {
			error = EPERM;
		} else if (optname == IPV6_PKTOPTIONS) {
			*mp = nullptr;
			return ip6_pcb_options(&in6p->in6p_outopts, m, so);
		} else if (const int flag = flag_of(optname)) {
			/* Taking IPv4 traffic addressed elsewhere is the translator's right. */
			if (optname == IPV6_ACCEPT_TRANSLATED && !caller_is_super())
				error = EPERM;
			else
				error = set_flag(in6p, flag, m);
		} else {
			int v;
			switch (optname) {
			case IPV6_UNICAST_HOPS:
				if ((error = get_int(m, &v)) != 0)
					break;
				if (v < -1 || v > 255)
					error = EINVAL;
				else
					in6p->in6p_hoplimit = v;
				break;
			case IPV6_MULTICAST_IF:
			case IPV6_MULTICAST_HOPS:
			case IPV6_MULTICAST_LOOP:
			case IPV6_JOIN_GROUP:
			case IPV6_LEAVE_GROUP:
				error = ip6_set_moptions(optname, &in6p->in6p_mcastopts, m);
				break;
			case IPV6_ANON_PORT_RANGE:
				if ((error = get_int(m, &v)) != 0)
					break;
				if (v == 0)
					in6p->in6p_flags &= ~(IN6P_PORTS_HIGH | IN6P_PORTS_LOW);
				else if (v == 1)
					in6p->in6p_flags = (in6p->in6p_flags & ~IN6P_PORTS_LOW) |
					    IN6P_PORTS_HIGH;
				else if (v == 2)
					in6p->in6p_flags = (in6p->in6p_flags & ~IN6P_PORTS_HIGH) |
					    IN6P_PORTS_LOW;
				else
					error = EINVAL;
				break;
			case IPV6_V6ONLY:
				if (in6p->in6p_lport != 0 || !in6_is_addr_unspecified(&in6p->in6p_laddr))
					error = EINVAL;
				else
					error = set_flag(in6p, IN6P_V6ONLY, m);
				break;
			case IPV6_SECURITY_POLICY:
				error = ipsec6_set_policy(in6p, optname,
				    m != nullptr ? m->m_data : nullptr,
				    m != nullptr ? (size_t)m->m_len : 0, caller_is_super());
				break;
			default:
				error = ENOPROTOOPT;
				break;
			}
		}
		if (m != nullptr)
			m_freem(m);
		*mp = nullptr;
		return error;
	}
	if (op != PRCO_GETOPT)
		return EINVAL;
	if (super_only && !caller_is_super())
		return EPERM;
	if (const int flag = flag_of(optname)) {
		*mp = int_result((in6p->in6p_flags & flag) ? 1 : 0);
		return 0;
	}
	switch (optname) {
	case IPV6_UNICAST_HOPS:
		*mp = int_result(in6p->in6p_hoplimit);
		return 0;
	case IPV6_V6ONLY:
		*mp = int_result((in6p->in6p_flags & IN6P_V6ONLY) ? 1 : 0);
		return 0;
	case IPV6_ANON_PORT_RANGE:
		*mp = int_result((in6p->in6p_flags & IN6P_PORTS_HIGH) ? 1 :
		    (in6p->in6p_flags & IN6P_PORTS_LOW) ? 2 : 0);
		return 0;
	case IPV6_MULTICAST_IF:
	case IPV6_MULTICAST_HOPS:
	case IPV6_MULTICAST_LOOP:
	case IPV6_JOIN_GROUP:
	case IPV6_LEAVE_GROUP:
		return ip6_get_moptions(optname, in6p->in6p_mcastopts, mp);
	case IPV6_PKTOPTIONS:
		if (in6p->in6p_inputopts != nullptr)
			*mp = m_copym(in6p->in6p_inputopts, 0, M_COPYALL, M_WAIT);
		else {
			*mp = m_get(M_WAIT, MT_SOOPTS);
			(*mp)->m_len = 0;
		}
		return 0;
	}
	return ENOPROTOOPT;
}

int
ip6_raw_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp)
{
	struct mbuf *m = *mp;
	struct in6pcb *in6p = sotoin6pcb(so);
	const bool set = op == PRCO_SETOPT;
	int error = 0;
	if (level != IPPROTO_IPV6 || in6p == nullptr) {
		error = EINVAL;
	} else if (optname != IPV6_CHECKSUM) {
		error = ENOPROTOOPT;
	} else if (set) {
		int v;
		if ((error = get_int(m, &v)) != 0) {
			/* refused */
		} else if ((v & 1) != 0) {
			error = EINVAL;	/* the field is 16 bits on a 16-bit boundary */
		} else if (so->so_protosw->pr_protocol == IPPROTO_ICMPV6) {
			if (v != 2)
				error = EINVAL;
		} else {
			in6p->in6p_cksum_offset = v;
		}
	} else {
		*mp = int_result(so->so_protosw->pr_protocol == IPPROTO_ICMPV6 ? 2 :
		    in6p->in6p_cksum_offset);
		return 0;
	}
	if (set && m != nullptr) {
		m_freem(m);
		*mp = nullptr;
	}
	return error;
}

void
ip6_savecontrol(struct in6pcb *in6p, struct mbuf **mp, struct ip6_hdr *ip6, struct mbuf *m)
{
	struct socket *so = in6p->in6p_head.ph_socket;
	auto append = [&mp](const void *p, int size, int type, int level) {
		*mp = sbcreatecontrol(p, size, type, level);
		if (*mp != nullptr)
			mp = &(*mp)->m_next;
	};
	if (so->so_opts & SO_RCVSTAMP) {
		struct timeval tv;
		microtime(&tv);
		append(&tv, sizeof(tv), SCM_TIMESTAMP, SOL_SOCKET);
	}
	if (in6p->in6p_flags & IN6P_RECV_DSTADDR)
		append(&ip6->ip6_dst, sizeof(ip6->ip6_dst), IPV6_RECV_DSTADDR, IPPROTO_IPV6);
	if (in6p->in6p_flags & IN6P_PKTINFO) {
		struct ip6_pktinfo pi;
		pi.ipi6_addr = ip6->ip6_dst;
		in6_clearscope(&pi.ipi6_addr);
		pi.ipi6_ifindex = m != nullptr && m->m_pkthdr.rcvif != nullptr ?
		    (uint32_t)m->m_pkthdr.rcvif->if_table_index : 0;
		append(&pi, sizeof(pi), IPV6_PKTINFO, IPPROTO_IPV6);
	}
	if (in6p->in6p_flags & IN6P_HOPLIMIT) {
		const int hlim = ip6->ip6_hlim;
		append(&hlim, sizeof(hlim), IPV6_HOPLIMIT, IPPROTO_IPV6);
	}
	if ((in6p->in6p_flags & IN6P_HOPOPTS) && ip6->ip6_nxt == IPPROTO_HOPOPTS) {
		struct mbuf *ext = ip6_pullexthdr(m, sizeof(struct ip6_hdr), IPPROTO_HOPOPTS);
		if (ext == nullptr) {
			ip6stat.too_short++;
			return;
		}
		const auto *hbh = reinterpret_cast<const struct ip6_ext *>(ext->m_data);
		const int len = (hbh->ip6e_len + 1) << 3;
		if (len != ext->m_len) {
			m_freem(ext);
			ip6stat.too_short++;
			return;
		}
		append(hbh, len, IPV6_HOPOPTS, IPPROTO_IPV6);
		m_freem(ext);
	}
	if ((in6p->in6p_flags & (IN6P_DSTOPTS | IN6P_RTHDR)) == 0)
		return;
	int nxt = ip6->ip6_nxt, off = sizeof(struct ip6_hdr);
	while (nxt == IPPROTO_HOPOPTS || nxt == IPPROTO_DSTOPTS || nxt == IPPROTO_ROUTING ||
	    nxt == IPPROTO_AH) {
		struct mbuf *ext = ip6_pullexthdr(m, (size_t)off, nxt);
		if (ext == nullptr) {
			ip6stat.too_short++;
			return;
		}
		const auto *e = reinterpret_cast<const struct ip6_ext *>(ext->m_data);
		const int len = nxt == IPPROTO_AH ? (e->ip6e_len + 2) << 2 : (e->ip6e_len + 1) << 3;
		if (len != ext->m_len) {
			m_freem(ext);
			ip6stat.too_short++;
			return;
		}
		KASSERT((reinterpret_cast<uintptr_t>(e) & 3) == 0);
		if (nxt == IPPROTO_DSTOPTS && (in6p->in6p_flags & IN6P_DSTOPTS))
			append(e, len, IPV6_DSTOPTS, IPPROTO_IPV6);
		else if (nxt == IPPROTO_ROUTING && (in6p->in6p_flags & IN6P_RTHDR))
			append(e, len, IPV6_RTHDR, IPPROTO_IPV6);
		off += len;
		nxt = e->ip6e_nxt;
		m_freem(ext);
	}
}

KERNEL_END

// gif tunnel interfaces (if_gif.h): units, output queueing, the encapsulating soft
// interrupt, delivery of decapsulated packets, tunnel set-up and the interface requests.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/bpf.h"
#include "net/if.h"
#include "net/if_gif.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/in_gif.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_gif.h"

KERNEL_BEGIN

ListHead<gif_softc> gif_softc_list;
struct if_cloner gif_cloner = {{nullptr, nullptr}, "gif", 3, gif_clone_create,
    gif_clone_destroy};
int gif_output_depth;
const int gif_max_nesting = 1;

namespace {

bool
same_sa(const struct sockaddr *a, const struct sockaddr *b)
{
	return a->sa_len == b->sa_len && memcmp(a, b, a->sa_len) == 0;
}

void
set_running(struct gif_softc *sc)
{
	if (sc->outer_src != nullptr && sc->outer_dst != nullptr)
		sc->interface.if_status_flags |= IFFL_RUNNING;
	else
		sc->interface.if_status_flags &= (uint16_t)~IFFL_RUNNING;
}

struct sockaddr *
copy_sa(const struct sockaddr *sa)
{
	auto *p = static_cast<struct sockaddr *>(malloc(sa->sa_len, M_IFADDR, M_WAITOK));
	memcpy(p, sa, sa->sa_len);
	return p;
}

void
free_addresses(struct gif_softc *sc)
{
	if (sc->outer_src != nullptr)
		free(sc->outer_src, M_IFADDR);
	if (sc->outer_dst != nullptr)
		free(sc->outer_dst, M_IFADDR);
	sc->outer_src = sc->outer_dst = nullptr;
}

void
drop_route(struct gif_softc *sc)
{
	if (sc->route_cache.rc4.rc_rt != nullptr) {
		rtfree(sc->route_cache.rc4.rc_rt);
		sc->route_cache.rc4.rc_rt = nullptr;
	}
}

/* No addresses, no entries, no soft interrupt, no cached route: nothing can send. */
void
unconfigure(struct gif_softc *sc)
{
	if (sc->soft_intr != nullptr) {
		softintr_disestablish(sc->soft_intr);
		sc->soft_intr = nullptr;
	}
	free_addresses(sc);
	if (sc->encap4 != nullptr)
		(void)in_gif_detach(sc);
	if (sc->encap6 != nullptr)
		(void)in6_gif_detach(sc);
	drop_route(sc);
	set_running(sc);
}

/* The family checks shared by the three set-tunnel records. */
int
check_pair(const struct sockaddr *src, const struct sockaddr *dst)
{
	if (src->sa_family != dst->sa_family)
		return EINVAL;
	switch (src->sa_family) {
	case AF_INET:
		if (src->sa_len != sizeof(struct sockaddr_in) ||
		    dst->sa_len != sizeof(struct sockaddr_in))
			return EINVAL;
		return 0;
	case AF_INET6:
		if (src->sa_len != sizeof(struct sockaddr_in6) ||
		    dst->sa_len != sizeof(struct sockaddr_in6))
			return EINVAL;
		return 0;
	default:
		return EAFNOSUPPORT;
	}
}

int
get_address(const struct sockaddr *sa, void *field, size_t room)
{
	if (sa == nullptr)
		return EADDRNOTAVAIL;
	if (sa->sa_len > room)
		return EINVAL;
	memcpy(field, sa, sa->sa_len);
	return 0;
}

} // namespace

void
gifattach(int)
{
	list_init(&gif_softc_list);
	if_clone_attach(&gif_cloner);
}

int
gif_clone_create(struct if_cloner *ifc, int unit)
{
	auto *sc = static_cast<struct gif_softc *>(malloc(sizeof(struct gif_softc), M_DEVBUF,
	    M_WAITOK | M_ZEROED));
	snprintf(sc->interface.if_fullname, sizeof(sc->interface.if_fullname), "%s%d",
	    ifc->clone_prefix, unit);
	gifattach0(sc);
	list_insert_head(&gif_softc_list, sc, &gif_softc::list_link);
	return 0;
}

void
gifattach0(struct gif_softc *sc)
{
	struct ifnet *ifp = &sc->interface;
	sc->encap4 = sc->encap6 = nullptr;
	ifp->if_driver_softc = sc;
	ifp->if_stats.ifs_mtu = GIF_MTU;
	ifp->if_status_flags = IFFL_POINTTOPOINT | IFFL_MULTICAST;
	ifp->if_stats.ifs_type = IFT_GIF;
	ifp->if_stats.ifs_addrlen = 0;
	ifp->if_op_output = gif_output;
	ifp->if_op_ioctl = gif_ioctl;
	ifp->if_op_start = gif_start;
	ifp->if_link_type = DLT_NULL;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpfattach(ifp, DLT_NULL, sizeof(uint32_t));
}

int
gif_clone_destroy(struct ifnet *ifp)
{
	auto *sc = static_cast<struct gif_softc *>(ifp->if_driver_softc);
	gif_delete_tunnel(ifp);
	list_remove(sc, &gif_softc::list_link);
	bpfdetach(ifp);
	if_detach(ifp);
	free(sc, M_DEVBUF);
	return 0;
}

int
gif_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *)
{
	auto *sc = static_cast<struct gif_softc *>(ifp->if_driver_softc);
	int error = 0;

	// A route that leads back into a tunnel would otherwise recurse without end.
	if (++gif_output_depth > gif_max_nesting) {
		log(LOG_NOTICE, "gif_output: recursively called too many times(%d)\n",
		    gif_output_depth);
		m_freem(m);
		error = EIO;
		goto end;
	}
	m->m_flags &= ~(MB_LINK_BCAST | MB_LINK_MCAST);
	if ((ifp->if_status_flags & IFFL_UP) == 0 || sc->outer_src == nullptr ||
	    sc->outer_dst == nullptr) {
		m_freem(m);
		error = ENETDOWN;
		goto end;
	}

	if (m_leadingspace(m) >= (int)sizeof(uint32_t)) {
		m->m_data -= sizeof(uint32_t);
		m->m_len += (int)sizeof(uint32_t);
	} else if ((m = m_prepend(m, sizeof(uint32_t), M_DONTWAIT)) == nullptr) {
		error = ENOBUFS;
		goto end;
	}
	m->m_pkthdr.len += (int)sizeof(uint32_t);
	{
		const uint32_t af = dst->sa_family;
		memcpy(m->m_data, &af, sizeof(af));
	}
	{
		const int s = splnet();
		if (ifq_full(&ifp->if_sendq)) {
			ifq_drop(&ifp->if_sendq, m);
			splx(s);
			error = ENOBUFS;
			goto end;
		}
		ifq_enqueue(&ifp->if_sendq, m);
		splx(s);
	}
	gif_start(ifp);
end:
	gif_output_depth = 0;
	if (error != 0)
		ifp->if_stats.ifs_out_errors++;
	return error;
}

void
gif_start(struct ifnet *ifp)
{
	auto *sc = static_cast<struct gif_softc *>(ifp->if_driver_softc);
	if (sc->soft_intr != nullptr)
		softintr_post(sc->soft_intr);
}

void
gifintr(void *arg)
{
	auto *sc = static_cast<struct gif_softc *>(arg);
	struct ifnet *ifp = &sc->interface;
	for (;;) {
		int s = splnet();
		struct mbuf *m = ifq_dequeue(&ifp->if_sendq);
		splx(s);
		if (m == nullptr)
			break;
		if (m->m_len < (int)sizeof(uint32_t) &&
		    (m = m_pullup(m, sizeof(uint32_t))) == nullptr) {
			ifp->if_stats.ifs_out_errors++;
			continue;
		}
		uint32_t af;
		memcpy(&af, m->m_data, sizeof(af));
		if (ifp->if_capture != nullptr)
			bpf_mtap(ifp->if_capture, m);
		m_adj(m, sizeof(uint32_t));
		const int len = m->m_pkthdr.len;

		int error;
		switch (sc->outer_src != nullptr ? sc->outer_src->sa_family : AF_UNSPEC) {
		case AF_INET:
			error = in_gif_output(ifp, (int)af, m);
			break;
		case AF_INET6:
			error = in6_gif_output(ifp, (int)af, m);
			break;
		default:
			m_freem(m);
			error = ENETDOWN;
			break;
		}
		if (error != 0)
			ifp->if_stats.ifs_out_errors++;
		else {
			ifp->if_stats.ifs_out_packets++;
			ifp->if_stats.ifs_out_bytes += (uint64_t)len;
		}
	}
}

void
gif_input(struct mbuf *m, int af, struct ifnet *ifp)
{
	if (ifp == nullptr) {
		m_freem(m);
		return;
	}
	m->m_pkthdr.rcvif = ifp;
	if (ifp->if_capture != nullptr)
		bpf_mtap_af(ifp->if_capture, (uint32_t)af, m);

	struct ifq *q;
	int isr;
	switch (af) {
	case AF_INET:
		q = &ipintrq;
		isr = NETISR_IP;
		break;
	case AF_INET6:
		q = &ip6intrq;
		isr = NETISR_IPV6;
		break;
	default:
		m_freem(m);
		return;
	}
	const int s = splnet();
	if (ifq_full(q)) {
		ifq_drop(q, m);
		splx(s);
		return;
	}
	ifp->if_stats.ifs_in_packets++;
	ifp->if_stats.ifs_in_bytes += (uint64_t)m->m_pkthdr.len;
	ifq_enqueue(q, m);
	schednetisr(isr);
	splx(s);
}

int
gif_set_tunnel(struct ifnet *ifp, const struct sockaddr *src, const struct sockaddr *dst)
{
	auto *sc = static_cast<struct gif_softc *>(ifp->if_driver_softc);
	// The copies first: the allocation may sleep, and nothing found after it may change.
	struct sockaddr *nsrc = copy_sa(src), *ndst = copy_sa(dst);
	struct sockaddr *osrc, *odst;
	SplGuard guard(splsoftnet());
	int error = 0;

	for (struct gif_softc *sc2 = list_first(&gif_softc_list); sc2 != nullptr;
	    sc2 = list_next(sc2, &gif_softc::list_link)) {
		if (sc2 == sc || sc2->outer_src == nullptr || sc2->outer_dst == nullptr)
			continue;
		if (same_sa(sc2->outer_dst, dst) && same_sa(sc2->outer_src, src)) {
			error = EADDRNOTAVAIL;
			goto bad_copies;
		}
	}

	if (sc->outer_src != nullptr) {
		if (sc->outer_src->sa_family == AF_INET)
			(void)in_gif_detach(sc);
		else if (sc->outer_src->sa_family == AF_INET6)
			(void)in6_gif_detach(sc);
	}

	if (sc->soft_intr != nullptr) {
		softintr_disestablish(sc->soft_intr);
		sc->soft_intr = nullptr;
	}
	sc->soft_intr = softintr_establish(IPL_SOFTNET, gifintr, sc);
	if (sc->soft_intr == nullptr) {
		error = ENOMEM;
		goto bad_copies;
	}

	osrc = sc->outer_src;
	odst = sc->outer_dst;
	sc->outer_src = nsrc;
	sc->outer_dst = ndst;
	switch (nsrc->sa_family) {
	case AF_INET:
		error = in_gif_attach(sc);
		break;
	case AF_INET6:
		error = in6_gif_attach(sc);
		break;
	default:
		error = EINVAL;
		break;
	}
	if (error != 0) {
		free(nsrc, M_IFADDR);
		free(ndst, M_IFADDR);
		sc->outer_src = osrc;
		sc->outer_dst = odst;
		goto bad;
	}
	if (osrc != nullptr)
		free(osrc, M_IFADDR);
	if (odst != nullptr)
		free(odst, M_IFADDR);
	set_running(sc);
	return 0;

bad_copies:
	free(nsrc, M_IFADDR);
	free(ndst, M_IFADDR);
bad:
	// A half-set tunnel could queue output for a soft interrupt that is gone.
	unconfigure(sc);
	return error;
}

void
gif_delete_tunnel(struct ifnet *ifp)
{
	auto *sc = static_cast<struct gif_softc *>(ifp->if_driver_softc);
	SplGuard guard(splsoftnet());
	unconfigure(sc);
}

int
gif_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	auto *sc = static_cast<struct gif_softc *>(ifp->if_driver_softc);
	auto *ifr = static_cast<struct if_request *>(data);

	switch (cmd) {
	case SIOCSIFADDR:
		ifp->if_status_flags |= IFFL_UP;
		return 0;
	case IFIOC_SET_DSTADDR:
	case SIOCSIFFLAGS:
		return 0;
	case SIOCADDMULTI:
	case SIOCDELMULTI: {
		if (ifr == nullptr)
			return EAFNOSUPPORT;
		const int af = ifr->ifr_u.ifru_addr.sa_family;
		return af == AF_INET || af == AF_INET6 ? 0 : EAFNOSUPPORT;
	}
	case IFIOC_GET_MTU:
		return 0;
	case IFIOC_SET_MTU: {
		const int32_t mtu = ifr->ifr_u.ifru_value;
		if (mtu < GIF_MTU_MIN || mtu > GIF_MTU_MAX)
			return EINVAL;
		ifp->if_stats.ifs_mtu = (uint64_t)mtu;
		return 0;
	}
	case IFIOC_SET_TUNNEL:
	case IFIOC_SET_TUNNEL6:
	case IFIOC_SET_TUNNEL_L: {
		const struct sockaddr *src, *dst;
		if (cmd == IFIOC_SET_TUNNEL) {
			auto *r = static_cast<struct in_aliasreq *>(data);
			src = reinterpret_cast<const struct sockaddr *>(&r->ifra_addr);
			dst = reinterpret_cast<const struct sockaddr *>(&r->ifra_dstaddr);
			if (src->sa_family != AF_INET || dst->sa_family != AF_INET)
				return EAFNOSUPPORT;
		} else if (cmd == IFIOC_SET_TUNNEL6) {
			auto *r = static_cast<struct in6_aliasreq *>(data);
			src = reinterpret_cast<const struct sockaddr *>(&r->ifra_addr);
			dst = reinterpret_cast<const struct sockaddr *>(&r->ifra_dstaddr);
			if (src->sa_family != AF_INET6 || dst->sa_family != AF_INET6)
				return EAFNOSUPPORT;
		} else {
			auto *r = static_cast<struct if_laddrreq *>(data);
			src = reinterpret_cast<const struct sockaddr *>(r->addr.bytes);
			dst = reinterpret_cast<const struct sockaddr *>(r->dstaddr.bytes);
		}
		const int error = check_pair(src, dst);
		if (error != 0)
			return error;
		return gif_set_tunnel(ifp, src, dst);
	}
	case IFIOC_DEL_TUNNEL:
		gif_delete_tunnel(ifp);
		return 0;
	case IFIOC_GET_TUNNEL_SRC:
	case IFIOC_GET_TUNNEL_DST:
		return get_address(cmd == IFIOC_GET_TUNNEL_SRC ? sc->outer_src : sc->outer_dst,
		    &ifr->ifr_u.ifru_addr, sizeof(ifr->ifr_u));
	case SIOCGIFPSRCADDR_IN6:
	case SIOCGIFPDSTADDR_IN6: {
		auto *r = static_cast<struct in6_ifreq *>(data);
		return get_address(cmd == SIOCGIFPSRCADDR_IN6 ? sc->outer_src : sc->outer_dst,
		    &r->ifr_ifru.ifru_addr, sizeof(struct sockaddr_in6));
	}
	case IFIOC_GET_TUNNEL_L: {
		auto *r = static_cast<struct if_laddrreq *>(data);
		if (sc->outer_src == nullptr || sc->outer_dst == nullptr)
			return EADDRNOTAVAIL;
		if (sc->outer_src->sa_len > sizeof(r->addr) || sc->outer_dst->sa_len > sizeof(r->dstaddr))
			return EINVAL;
		memcpy(r->addr.bytes, sc->outer_src, sc->outer_src->sa_len);
		memcpy(r->dstaddr.bytes, sc->outer_dst, sc->outer_dst->sa_len);
		return 0;
	}
	default:
		return EINVAL;
	}
}

KERNEL_END

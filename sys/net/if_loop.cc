// The loopback interface: output puts the packet straight on its protocol's input queue.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/route.h"

// Provides interfaces whose output comes back as their own input. looutput() marks a packet as
// received on the interface, puts it on ipintrq or ip6intrq and schedules the protocol's software
// interrupt, so the sender does not run protocol input itself. loopattach() must come first: it
// prepares the unit list and creates unit 0, which lo0ifp points to.
KERNEL_BEGIN

ListHead<loop_softc> loop_softc_list;
struct ifnet *lo0ifp;
struct if_cloner loop_cloner = {{nullptr, nullptr}, "lo", 2, loop_clone_create,
    loop_clone_destroy};

void
loopattach(int)
{
	// Before the first create, which inserts into this list.
	list_init(&loop_softc_list);
	(void)loop_clone_create(&loop_cloner, 0);
	if_clone_attach(&loop_cloner);
}

int
loop_clone_create(struct if_cloner *ifc, int unit)
{
	// M_WAITOK lets the allocation sleep, so it has no failure path here; M_ZEROED gives the
	// fields not set below their null or zero start.
	auto *sc = static_cast<struct loop_softc *>(malloc(sizeof(struct loop_softc),
	    M_DEVBUF, M_WAITOK | M_ZEROED));
	struct ifnet *ifp = &sc->sc_if;
	snprintf(ifp->if_fullname, sizeof(ifp->if_fullname), "%s%d", ifc->clone_prefix, unit);
	ifp->if_driver_softc = sc;
	ifp->if_status_flags = IFFL_LOOPBACK | IFFL_MULTICAST;
	ifp->if_stats.ifs_mtu = LOMTU;
	ifp->if_stats.ifs_type = IFT_LOOP;
	ifp->if_stats.ifs_addrlen = 0;
	ifp->if_stats.ifs_hdrlen = 0;
	ifp->if_link_type = DLT_NULL;
	ifp->if_op_output = looutput;
	ifp->if_op_ioctl = loioctl;
	if (unit == 0)
		lo0ifp = ifp;
	if_attach(ifp);
	if_alloc_sadl(ifp);
	bpfattach(ifp, DLT_NULL, sizeof(uint32_t));
	list_insert_head(&loop_softc_list, sc, &loop_softc::sc_link);
	return 0;
}

int
loop_clone_destroy(struct ifnet *ifp)
{
	// Unit 0 stays for good: lo0ifp points into its softc and would be left dangling.
	if (ifp == lo0ifp)
		return EPERM;
	auto *sc = static_cast<struct loop_softc *>(ifp->if_driver_softc);
	// ifp lies inside sc, so the capture and interface layers must let go of it before the free.
	bpfdetach(ifp);
	if_detach(ifp);
	list_remove(sc, &loop_softc::sc_link);
	free(sc, M_DEVBUF);
	return 0;
}

int
looutput(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt)
{
	if ((m->m_flags & M_PKTHDR) == 0)
		panic("looutput: no header mbuf");
	// An interface without IFFL_LOOPBACK that sends its broadcasts through here is not captured at
	// this point.
	if (ifp->if_capture != nullptr && (ifp->if_status_flags & IFFL_LOOPBACK))
		bpf_mtap_af(ifp->if_capture, dst->sa_family, m);
	m->m_pkthdr.rcvif = ifp;

	if (rt != nullptr && (rt->rt_flags & (ROUTE_REJECT | ROUTE_BLACKHOLE))) {
		// With both flags set the blackhole wins: the packet vanishes and the sender sees success.
		// Otherwise the error tells a host route from a network route.
		m_freem(m);
		if (rt->rt_flags & ROUTE_BLACKHOLE)
			return 0;
		return (rt->rt_flags & ROUTE_HOST) ? EHOSTUNREACH : ENETUNREACH;
	}

	// Saved now because after the enqueue the packet belongs to the queue, while the input byte
	// count is still to be updated.
	const int len = m->m_pkthdr.len;
	ifp->if_stats.ifs_out_packets++;
	ifp->if_stats.ifs_out_bytes += (uint64_t)len;
	m_tag_delete_nonpersistent(m);

	struct ifq *q;
	int isr;
	switch (dst->sa_family) {
	case AF_INET:
		q = &ipintrq;
		isr = NETISR_IP;
		break;
	case AF_INET6:
		m->m_flags |= MB_LOOPED;
		q = &ip6intrq;
		isr = NETISR_IPV6;
		break;
	default:
		printf("%s: can't handle af%d\n", ifp->if_fullname, dst->sa_family);
		m_freem(m);
		return EAFNOSUPPORT;
	}

	// Covers the full test, the enqueue and the input counters. A packet dropped here has been
	// counted as output but not as input.
	const int s = splnet();
	if (ifq_full(q)) {
		ifq_drop(q, m);
		splx(s);
		return ENOBUFS;
	}
	ifq_enqueue(q, m);
	schednetisr(isr);
	ifp->if_stats.ifs_in_packets++;
	ifp->if_stats.ifs_in_bytes += (uint64_t)len;
	splx(s);
	return 0;
}

void
lortrequest(int, struct rtentry *rt, struct route_request_info *)
{
	// Every route handled here takes the MTU of lo0, even when its address sits on another
	// loopback unit.
	if (rt != nullptr && lo0ifp != nullptr)
		rt->rt_metrics.rm_mtu = (uint32_t)lo0ifp->if_stats.ifs_mtu;
}

int
loioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	switch (cmd) {
	case SIOCSIFADDR: {
		// Setting an address is enough to bring the interface up. For this command data is an
		// ifaddr, not the if_request of the other cases.
		ifp->if_status_flags |= IFFL_UP;
		auto *ifa = static_cast<struct ifaddr *>(data);
		if (ifa != nullptr)
			ifa->ifa_route_hook = lortrequest;
		return 0;
	}
	case SIOCADDMULTI:
	case SIOCDELMULTI: {
		auto *ifr = static_cast<struct if_request *>(data);
		if (ifr == nullptr)
			return EAFNOSUPPORT;
		const int af = ifr->ifr_u.ifru_addr.sa_family;
		return af == AF_INET || af == AF_INET6 ? 0 : EAFNOSUPPORT;
	}
	case IFIOC_SET_MTU: {
		auto *ifr = static_cast<struct if_request *>(data);
		// The unsigned cast lets one comparison catch negative values too: -1 becomes 4294967295.
		if ((uint32_t)ifr->ifr_u.ifru_value > LOMTU_MAX)
			return EINVAL;
		ifp->if_stats.ifs_mtu = (uint32_t)ifr->ifr_u.ifru_value;
		return 0;
	}
	}
	return EINVAL;
}

KERNEL_END

// Ethernet framing: attach and detach, the send and receive paths, multicast ranges, the
// common requests, the address text and the two CRC-32 routines drivers hash with.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/kernel.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/bpf.h"
#include "net/route.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_IFMADDR, "ether_multi", "Ethernet multicast address range");

const uint8_t etherbroadcastaddr[ETHER_ADDR_LEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t ether_ipmulticast_min[ETHER_ADDR_LEN] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x00};
const uint8_t ether_ipmulticast_max[ETHER_ADDR_LEN] = {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xff};
const uint8_t ether_ip6multicast_min[ETHER_ADDR_LEN] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x00};
const uint8_t ether_ip6multicast_max[ETHER_ADDR_LEN] = {0x33, 0x33, 0xff, 0xff, 0xff, 0xff};

static inline uint8_t *
if_lladdr(struct ifnet *ifp)
{
	return sdl_lladdr(ifp->if_sadl);
}

static int
ether_init_if(struct ifnet *ifp)
{
	return ifp->if_op_init != nullptr ? (*ifp->if_op_init)(ifp) : 0;
}

// ---- Attach and detach ----

void
ether_ifattach(struct ifnet *ifp, const uint8_t *lla)
{
	auto *ec = reinterpret_cast<struct ether_common *>(ifp);
	ifp->if_stats.ifs_type = IFT_ETHER;
	ifp->if_stats.ifs_addrlen = ETHER_ADDR_LEN;
	ifp->if_stats.ifs_hdrlen = ETHER_HDR_LEN;
	ifp->if_link_type = DLT_EN10MB;
	ifp->if_stats.ifs_mtu = ETHERMTU;
	ifp->if_op_output = ether_send;
	ifp->if_op_input = ether_receive;
	if (ifp->if_stats.ifs_baudrate == 0)
		ifp->if_stats.ifs_baudrate = 10000000;
	if_alloc_sadl(ifp);
	memcpy(if_lladdr(ifp), lla, ETHER_ADDR_LEN);
	ifp->if_bcast_addr = etherbroadcastaddr;
	list_init(&ec->eth_multi_list);
	bpfattach(ifp, DLT_EN10MB, ETHER_HDR_LEN);
}

void
ether_ifdetach(struct ifnet *ifp)
{
	auto *ec = reinterpret_cast<struct ether_common *>(ifp);
	bpfdetach(ifp);
	if (ec->eth_vlan_count != 0)
		vlan_ifdetach(ifp);
	const int s = splnet();
	for (struct ether_multi *enm; (enm = list_first(&ec->eth_multi_list)) != nullptr;) {
		list_remove(enm, &ether_multi::enm_link);
		free(enm, M_IFMADDR);
		ec->eth_multi_count--;
	}
	splx(s);
}

// ---- Send ----

/* The route checks of a send; 0, or the error the packet fails with. */
static int
ether_route_check(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst,
    struct rtentry *rt0, bool *handed, int *result)
{
	struct rtentry *rt = rt0;
	if ((rt->rt_flags & ROUTE_UP) == 0) {
		rt0 = rt = rtalloc1(dst, 1);
		if (rt == nullptr)
			return EHOSTUNREACH;
		rt->rt_refcnt--;
		if (rt->rt_ifp != ifp) {
			*handed = true;
			*result = (*rt->rt_ifp->if_op_output)(rt->rt_ifp, m, dst, rt);
			return 0;
		}
	}
	if ((rt->rt_flags & ROUTE_GATEWAY) && dst->sa_family != 6) {
		struct rtentry *gw = rt->rt_gwroute;
		if (gw != nullptr && (gw->rt_flags & ROUTE_UP) == 0) {
			rtfree(gw);
			rt0->rt_gwroute = gw = nullptr;
		}
		if (gw == nullptr) {
			gw = rt0->rt_gwroute = rtalloc1(rt0->rt_gateway, 1);
			if (gw == nullptr)
				return EHOSTUNREACH;
			if ((gw->rt_flags & ROUTE_GATEWAY) || gw->rt_ifp != ifp) {
				rtfree(gw);
				rt0->rt_gwroute = nullptr;
				return EHOSTUNREACH;
			}
		}
		rt = gw;
	}
	if (rt->rt_flags & ROUTE_REJECT) {
		const uint32_t expire = rt->rt_metrics.rm_expire;
		if (expire == 0 || (uint32_t)time.tv_sec < expire)
			return rt == rt0 ? EHOSTDOWN : EHOSTUNREACH;
	}
	return 0;
}

int
ether_send(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *dst, struct rtentry *rt)
{
	uint8_t edst[ETHER_ADDR_LEN];
	uint8_t esrc[ETHER_ADDR_LEN];
	uint8_t etype[2] = {0, 0};	/* network order */
	bool own_src = true;
	struct mbuf *mcopy = nullptr;
	int error = 0;

	if ((ifp->if_status_flags & (IFFL_UP | IFFL_RUNNING)) != (IFFL_UP | IFFL_RUNNING)) {
		error = ENETDOWN;
		goto bad;
	}
	if (rt != nullptr) {
		bool handed = false;
		int result = 0;
		error = ether_route_check(ifp, m, dst, rt, &handed, &result);
		if (handed)
			return result;
		if (error != 0)
			goto bad;
	}

	switch (dst->sa_family) {
	case AF_INET: {
		const auto *sa = reinterpret_cast<const uint8_t *>(dst);
		if (m->m_flags & MB_LINK_BCAST) {
			memcpy(edst, etherbroadcastaddr, ETHER_ADDR_LEN);
		} else if (m->m_flags & MB_LINK_MCAST) {
			/* 01:00:5e and the group's low 23 bits. */
			edst[0] = 0x01;
			edst[1] = 0x00;
			edst[2] = 0x5e;
			edst[3] = sa[5] & 0x7f;
			edst[4] = sa[6];
			edst[5] = sa[7];
		} else if (!arpresolve(ifp, rt, m, dst, edst)) {
			return 0;	/* kept or freed until the address is known */
		}
		if ((m->m_flags & MB_LINK_BCAST) && (ifp->if_status_flags & IFFL_SIMPLEX))
			mcopy = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
		put_be16(etype, ETHERTYPE_IP);
		break;
	}
	case AF_INET6:
		if (!nd6_storelladdr(ifp, rt, m, dst, edst))
			return 0;	/* disposed of */
		put_be16(etype, ETHERTYPE_IPV6);
		break;
	case AF_ARP: {
		if (m->m_len < (int)sizeof(struct arp_header) &&
		    (m = m_pullup(m, sizeof(struct arp_header))) == nullptr)
			return ENOBUFS;
		auto *ah = reinterpret_cast<struct arp_header *>(m->m_data);
		if (m->m_flags & MB_LINK_BCAST) {
			memcpy(edst, etherbroadcastaddr, ETHER_ADDR_LEN);
		} else {
			const int tha = (int)sizeof(struct arp_header) + ah->ar_hln + ah->ar_pln;
			if (m->m_pkthdr.len < tha + ETHER_ADDR_LEN) {
				error = EINVAL;
				goto bad;
			}
			m_copydata(m, tha, ETHER_ADDR_LEN, edst);
		}
		put_be16(&ah->ar_hrd, ARPHRD_ETHER);
		const uint16_t op = get_be16(&ah->ar_op);
		put_be16(etype, op == ARPOP_REVREQUEST || op == ARPOP_REVREPLY ?
		    ETHERTYPE_REVARP : ETHERTYPE_ARP);
		break;
	}
	case AF_FULLHDR: {
		const auto *sa = reinterpret_cast<const uint8_t *>(dst);
		memcpy(edst, sa + 2, ETHER_ADDR_LEN);
		memcpy(esrc, sa + 8, ETHER_ADDR_LEN);
		own_src = false;
		memcpy(etype, sa + 14, 2);
		break;
	}
	case AF_UNSPEC: {
		const auto *sa = reinterpret_cast<const uint8_t *>(dst);
		memcpy(edst, sa + 2, ETHER_ADDR_LEN);
		memcpy(etype, sa + 14, 2);
		break;
	}
	default:
		printf("%s: can't handle af%d\n", ifp->if_fullname, dst->sa_family);
		error = EAFNOSUPPORT;
		goto bad;
	}

	if (mcopy != nullptr)
		(void)looutput(ifp, mcopy, dst, rt);

	/* An 802.3 frame: its length in place of a type. */
	if (etype[0] == 0 && etype[1] == 0)
		put_be16(etype, (uint16_t)m->m_pkthdr.len);

	if (m_leadingspace(m) >= ETHER_HDR_LEN) {
		m->m_data -= ETHER_HDR_LEN;
		m->m_len += ETHER_HDR_LEN;
		m->m_pkthdr.len += ETHER_HDR_LEN;
	} else {
		m = m_prepend(m, ETHER_HDR_LEN, M_DONTWAIT);
		if (m == nullptr)
			return ENOBUFS;
		m->m_pkthdr.len += ETHER_HDR_LEN;
	}
	{
		auto *eh = reinterpret_cast<struct ether_header *>(m->m_data);
		memcpy(eh->ether_dhost, edst, ETHER_ADDR_LEN);
		memcpy(eh->ether_shost, own_src ? if_lladdr(ifp) : esrc, ETHER_ADDR_LEN);
		memcpy(&eh->ether_type, etype, 2);
	}

	error = pfil_run_hooks(&ifp->if_filter_head, &m, ifp, PFILF_OUT);
	if (error != 0)
		return error;
	if (m == nullptr)
		return 0;

	{
		const int s = splnet();
		if (ifq_full(&ifp->if_sendq)) {
			ifq_drop(&ifp->if_sendq, m);
			splx(s);
			return ENOBUFS;
		}
		const int len = m->m_pkthdr.len;
		const bool mcast = (m->m_flags & MB_LINK_MCAST) != 0;
		ifq_enqueue(&ifp->if_sendq, m);
		ifp->if_stats.ifs_out_bytes += (uint64_t)len;
		if (mcast)
			ifp->if_stats.ifs_out_mcasts++;
		if ((ifp->if_status_flags & IFFL_OUTPUT_BUSY) == 0)
			(*ifp->if_op_start)(ifp);
		splx(s);
	}
	return 0;

bad:
	if (m != nullptr)
		m_freem(m);
	return error;
}

// ---- Receive ----

void
ether_receive(struct ifnet *ifp, struct mbuf *m)
{
	auto *ec = reinterpret_cast<struct ether_common *>(ifp);
	if ((ifp->if_status_flags & IFFL_UP) == 0) {
		m_freem(m);
		return;
	}
	/* A runt has no whole header to read; a split header is gathered first. */
	const int fcs = (m->m_flags & MB_HASFCS) ? ETHER_CRC_LEN : 0;
	if (m->m_pkthdr.len < ETHER_HDR_LEN + fcs) {
		ifp->if_stats.ifs_in_errors++;
		m_freem(m);
		return;
	}
	if (m->m_len < ETHER_HDR_LEN && (m = m_pullup(m, ETHER_HDR_LEN)) == nullptr) {
		ifp->if_stats.ifs_in_drops++;
		return;
	}
	auto *eh = reinterpret_cast<struct ether_header *>(m->m_data);
	uint16_t etype = get_be16(&eh->ether_type);

	int maxlen = (int)ifp->if_stats.ifs_mtu + ETHER_HDR_LEN + fcs;
	if (etype == ETHERTYPE_VLAN)
		maxlen += ETHER_VLAN_ENCAP_LEN;
	if (m->m_pkthdr.len > maxlen) {
		printf("%s: discarding oversize frame (len=%d)\n", ifp->if_fullname,
		    m->m_pkthdr.len);
		m_freem(m);
		return;
	}

	if (eh->ether_dhost[0] & 1) {
		if ((ifp->if_status_flags & IFFL_SIMPLEX) == 0 &&
		    memcmp(eh->ether_shost, if_lladdr(ifp), ETHER_ADDR_LEN) == 0) {
			/* Our own transmission, heard back. */
			m_freem(m);
			return;
		}
		if (memcmp(eh->ether_dhost, etherbroadcastaddr, ETHER_ADDR_LEN) == 0)
			m->m_flags |= MB_LINK_BCAST;
		else
			m->m_flags |= MB_LINK_MCAST;
		ifp->if_stats.ifs_in_mcasts++;
	}

	if (m->m_flags & MB_HASFCS) {
		m_adj(m, -ETHER_CRC_LEN);
		m->m_flags &= ~MB_HASFCS;
	}
	ifp->if_stats.ifs_in_bytes += (uint64_t)m->m_pkthdr.len;

	if ((m->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST)) == 0 &&
	    (ifp->if_status_flags & IFFL_PROMISC) &&
	    memcmp(eh->ether_dhost, if_lladdr(ifp), ETHER_ADDR_LEN) != 0)
		m->m_flags |= MB_PROMISC;

	if ((m->m_flags & MB_PROMISC) == 0) {
		if (pfil_run_hooks(&ifp->if_filter_head, &m, ifp, PFILF_IN) != 0 || m == nullptr)
			return;
		/* A hook may have rewritten the packet. */
		if (m->m_pkthdr.len < ETHER_HDR_LEN) {
			ifp->if_stats.ifs_in_errors++;
			m_freem(m);
			return;
		}
		if (m->m_len < ETHER_HDR_LEN && (m = m_pullup(m, ETHER_HDR_LEN)) == nullptr) {
			ifp->if_stats.ifs_in_drops++;
			return;
		}
		eh = reinterpret_cast<struct ether_header *>(m->m_data);
		etype = get_be16(&eh->ether_type);
	}

	if (ec->eth_vlan_count != 0 && m_tag_find(m, PACKET_TAG_VLAN, nullptr) != nullptr) {
		vlan_input(ifp, m);
		return;
	}
	if (etype == ETHERTYPE_VLAN) {
		if (ec->eth_vlan_count != 0)
			vlan_input(ifp, m);
		else
			m_freem(m);
		return;
	}
	if (m->m_flags & MB_PROMISC) {
		m_freem(m);
		return;
	}

	m_adj(m, ETHER_HDR_LEN);
	struct ifq *q;
	switch (etype) {
	case ETHERTYPE_IP:
		schednetisr(NETISR_IP);
		q = &ipintrq;
		break;
	case ETHERTYPE_ARP:
		schednetisr(NETISR_ARP);
		q = &arpintrq;
		break;
	case ETHERTYPE_REVARP:
		revarpinput(m);
		return;
	case ETHERTYPE_IPV6:
		schednetisr(NETISR_IPV6);
		q = &ip6intrq;
		break;
	default:
		m_freem(m);
		return;
	}
	const int s = splnet();
	if (ifq_full(q))
		ifq_drop(q, m);
	else
		ifq_enqueue(q, m);
	splx(s);
}

// ---- Multicast ranges ----

int
ether_multiaddr(const struct sockaddr *sa, uint8_t *lo, uint8_t *hi)
{
	const auto *b = reinterpret_cast<const uint8_t *>(sa);
	switch (sa->sa_family) {
	case AF_UNSPEC:
		memcpy(lo, b + 2, ETHER_ADDR_LEN);
		memcpy(hi, lo, ETHER_ADDR_LEN);
		return 0;
	case AF_INET: {
		const uint8_t *a = b + 4;
		if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) {
			memcpy(lo, ether_ipmulticast_min, ETHER_ADDR_LEN);
			memcpy(hi, ether_ipmulticast_max, ETHER_ADDR_LEN);
			return 0;
		}
		lo[0] = 0x01;
		lo[1] = 0x00;
		lo[2] = 0x5e;
		lo[3] = a[1] & 0x7f;
		lo[4] = a[2];
		lo[5] = a[3];
		memcpy(hi, lo, ETHER_ADDR_LEN);
		return 0;
	}
	case AF_INET6: {
		/* The address lies at bytes 8-23: only read it when the record holds it. */
		if (sa->sa_len < 24)
			return EINVAL;
		const uint8_t *a = b + 8;
		bool unspecified = true;
		for (int i = 0; i < 16; i++)
			unspecified = unspecified && a[i] == 0;
		if (unspecified) {
			memcpy(lo, ether_ip6multicast_min, ETHER_ADDR_LEN);
			memcpy(hi, ether_ip6multicast_max, ETHER_ADDR_LEN);
			return 0;
		}
		lo[0] = 0x33;
		lo[1] = 0x33;
		memcpy(lo + 2, a + 12, 4);
		memcpy(hi, lo, ETHER_ADDR_LEN);
		return 0;
	}
	}
	return EAFNOSUPPORT;
}

struct ether_multi *
ether_lookup_multi(struct ether_common *ec, const uint8_t *lo, const uint8_t *hi)
{
	for (struct ether_multi *enm = list_first(&ec->eth_multi_list); enm != nullptr;
	    enm = list_next(enm, &ether_multi::enm_link))
		if (memcmp(enm->enm_low, lo, ETHER_ADDR_LEN) == 0 &&
		    memcmp(enm->enm_high, hi, ETHER_ADDR_LEN) == 0)
			return enm;
	return nullptr;
}

/* The range of a request's address; an address longer than its room is refused. */
static int
ether_request_range(struct if_request *ifr, uint8_t *lo, uint8_t *hi)
{
	// The IPv6 address layer's own requests are 288-byte records holding the whole
	// 28-byte address; a user's request was bounded to its 32 bytes where it came in.
	const size_t room = ifr->ifr_u.ifru_addr.sa_family == AF_INET6 ? 28 : sizeof(ifr->ifr_u);
	if (ifr->ifr_u.ifru_addr.sa_len > room)
		return EINVAL;
	return ether_multiaddr(&ifr->ifr_u.ifru_addr, lo, hi);
}

int
ether_addmulti(struct if_request *ifr, struct ether_common *ec)
{
	uint8_t lo[ETHER_ADDR_LEN], hi[ETHER_ADDR_LEN];
	const int s = splnet();
	int error = ether_request_range(ifr, lo, hi);
	if (error == 0 && ((lo[0] & 1) == 0 || (hi[0] & 1) == 0))
		error = EINVAL;
	if (error != 0) {
		splx(s);
		return error;
	}
	struct ether_multi *enm = ether_lookup_multi(ec, lo, hi);
	if (enm != nullptr) {
		enm->enm_refs++;
		splx(s);
		return 0;
	}
	enm = static_cast<struct ether_multi *>(malloc(sizeof(*enm), M_IFMADDR,
	    M_NOSLEEP | M_MAYFAIL));
	if (enm == nullptr) {
		splx(s);
		return ENOBUFS;
	}
	memcpy(enm->enm_low, lo, ETHER_ADDR_LEN);
	memcpy(enm->enm_high, hi, ETHER_ADDR_LEN);
	enm->enm_refs = 1;
	list_insert_head(&ec->eth_multi_list, enm, &ether_multi::enm_link);
	ec->eth_multi_count++;
	splx(s);
	return ENETRESET;
}

int
ether_delmulti(struct if_request *ifr, struct ether_common *ec)
{
	uint8_t lo[ETHER_ADDR_LEN], hi[ETHER_ADDR_LEN];
	const int s = splnet();
	int error = ether_request_range(ifr, lo, hi);
	if (error != 0) {
		splx(s);
		return error;
	}
	struct ether_multi *enm = ether_lookup_multi(ec, lo, hi);
	if (enm == nullptr) {
		splx(s);
		return ENXIO;
	}
	if (--enm->enm_refs != 0) {
		splx(s);
		return 0;
	}
	list_remove(enm, &ether_multi::enm_link);
	free(enm, M_IFMADDR);
	ec->eth_multi_count--;
	splx(s);
	return ENETRESET;
}

int
ether_multi_request(struct ether_common *ec, u_long cmd, void *data, bool enabled,
    void (*reload)(void *), void *arg)
{
	if (!enabled)
		return EIO;
	auto *ifr = static_cast<struct if_request *>(data);
	int error = cmd == SIOCADDMULTI ? ether_addmulti(ifr, ec) : ether_delmulti(ifr, ec);
	if (error != ENETRESET)
		return error;
	if (ec->ec_if.if_status_flags & IFFL_RUNNING)
		reload(arg);
	return 0;
}

// ---- Requests ----

int
ether_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	auto *ec = reinterpret_cast<struct ether_common *>(ifp);
	auto *ifr = static_cast<struct if_request *>(data);
	switch (cmd) {
	case SIOCSIFADDR: {
		auto *ifa = static_cast<struct ifaddr *>(data);
		ifp->if_status_flags |= IFFL_UP;
		switch (ifa->ifa_addr->sa_family) {
		case AF_INET: {
			if ((ifp->if_status_flags & IFFL_RUNNING) == 0) {
				const int error = ether_init_if(ifp);
				if (error != 0)
					return error;
			}
			arp_ifinit(ifp, ifa);
			return 0;
		}
		case AF_LINK: {
			auto *sdl = reinterpret_cast<struct sockaddr_link *>(ifa->ifa_addr);
			if (sdl->sdl_iftype != IFT_ETHER || sdl->sdl_alen != ifp->if_stats.ifs_addrlen ||
			    8 + sdl->sdl_namelen + sdl->sdl_alen > sdl->sdl_size)
				return EINVAL;
			memcpy(if_lladdr(ifp), sdl_lladdr(sdl), ETHER_ADDR_LEN);
			return ether_init_if(ifp);
		}
		}
		if ((ifp->if_status_flags & IFFL_RUNNING) == 0)
			return ether_init_if(ifp);
		return 0;
	}
	case SIOCSIFFLAGS: {
		const uint16_t f = ifp->if_status_flags & (IFFL_UP | IFFL_RUNNING);
		if (f == IFFL_RUNNING) {
			if (ifp->if_op_stop != nullptr)
				(*ifp->if_op_stop)(ifp, 1);
			return 0;
		}
		if (f & IFFL_UP)
			return ether_init_if(ifp);
		return 0;
	}
	case IFIOC_SET_MTU: {
		const int limit = (ec->eth_caps & ETHCAPB_JUMBO_MTU) ? ETHERMTU_JUMBO : ETHERMTU;
		const int mtu = ifr->ifr_u.ifru_value;
		if (mtu < ETHERMIN_MTU || mtu > limit)
			return EINVAL;
		ifp->if_stats.ifs_mtu = (uint64_t)mtu;
		if (ifp->if_status_flags & IFFL_UP)
			return ether_init_if(ifp);
		return 0;
	}
	case SIOCADDMULTI:
		return ether_addmulti(ifr, ec);
	case SIOCDELMULTI:
		return ether_delmulti(ifr, ec);
	case IFIOC_GET_ADDR:
		memcpy(ifr->ifr_u.ifru_addr.sa_data, if_lladdr(ifp), ETHER_ADDR_LEN);
		return 0;
	}
	return ENOTTY;
}

// ---- Text and CRCs ----

char *
ether_sprintf(const uint8_t *ap)
{
	static char buf[3 * ETHER_ADDR_LEN];
	static const char digits[] = "0123456789abcdef";
	char *cp = buf;
	for (int i = 0; i < ETHER_ADDR_LEN; i++) {
		*cp++ = digits[ap[i] >> 4];
		*cp++ = digits[ap[i] & 0xf];
		*cp++ = ':';
	}
	cp[-1] = '\0';
	return buf;
}

namespace {
struct NibbleTable {
	uint32_t v[16];
	constexpr NibbleTable() : v()
	{
		for (uint32_t i = 0; i < 16; i++) {
			uint32_t c = i;
			for (int k = 0; k < 4; k++)
				c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
			v[i] = c;
		}
	}
};
constexpr NibbleTable crc_nibbles;
}

uint32_t
ether_crc32_le(const uint8_t *buf, size_t len)
{
	uint32_t crc = 0xffffffffu;
	for (size_t i = 0; i < len; i++) {
		crc ^= buf[i];
		crc = (crc >> 4) ^ crc_nibbles.v[crc & 0xf];
		crc = (crc >> 4) ^ crc_nibbles.v[crc & 0xf];
	}
	return crc;
}

uint32_t
ether_crc32_be(const uint8_t *buf, size_t len)
{
	uint32_t crc = 0xffffffffu;
	for (size_t i = 0; i < len; i++) {
		uint8_t rem = buf[i];
		for (int bit = 0; bit < 8; bit++, rem >>= 1) {
			const uint32_t carry = ((crc & 0x80000000u) ? 1u : 0u) ^ (rem & 1u);
			crc <<= 1;
			if (carry)
				crc = (crc ^ 0x04c11db6u) | carry;
		}
	}
	return crc;
}

KERNEL_END

// Address resolution for IPv4 on broadcast links. An entry is a cloned host route whose
// gateway is a link-level address and whose rt_llinfo is an llinfo_arp; the tree does
// the look-ups, this file keeps the link addresses, the held packet, the requests and
// the aging. The reverse-ARP client shares the packet layout and sits at the end.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "machine/intr.h"
#include "ddb/db_printers.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/if_inarp.h"

KERNEL_BEGIN

struct arpstat arpstat;
int arpt_prune = 300;
int arpt_keep = 1200;
int arpt_down = 20;
int arpt_refresh = 300;
int arp_maxtries = 5;
int useloopback = 1;

ListHead<llinfo_arp_rec> llinfo_arp;
int arp_inuse, arp_allocated;
int arpinit_done;
struct callout arptimer_ch;
int arp_lock_count;
struct ifq arpintrq = {nullptr, nullptr, 0, 50, 0};

int rarp_in_progress;
struct ifnet *rarp_interface;
int rarp_answered;
struct in_addr rarp_my_address;
struct in_addr rarp_server_address;

namespace {

constexpr int ARP_HDR = 8;	/* hardware type to operation */
constexpr int ARP_PLN = 4;	/* the only protocol address length read */
constexpr uint16_t ETHERTYPE_IPTRAILERS = 0x1000;

/* The packet's fields at their offsets; tha is null in the form without one. */
struct ArpView {
	uint8_t *p;
	int hln, pln;
	bool has_tha;

	uint16_t hrd() const { return get_be16(p); }
	uint16_t pro() const { return get_be16(p + 2); }
	uint16_t op() const { return get_be16(p + 6); }
	uint8_t *sha() const { return p + ARP_HDR; }
	uint8_t *spa() const { return p + ARP_HDR + hln; }
	uint8_t *tha() const { return has_tha ? p + ARP_HDR + hln + pln : nullptr; }
	uint8_t *tpa() const { return p + ARP_HDR + hln + pln + (has_tha ? hln : 0); }
};

ArpView
view_of(struct mbuf *m)
{
	auto *p = reinterpret_cast<uint8_t *>(m->m_data);
	return ArpView{p, p[4], p[5], get_be16(p) != ARPHRD_IEEE1394};
}

/* Bytes a well-formed packet needs in its first buffer on ifp. */
int
arp_needed(const uint8_t *p, const struct ifnet *ifp)
{
	const int hln = p[4], pln = p[5];
	if (ifp != nullptr && ifp->if_stats.ifs_type == IFT_IEEE1394)
		return ARP_HDR + hln + 2 * pln;
	return ARP_HDR + 2 * hln + 2 * pln;
}

uint32_t
get_addr(const uint8_t *p)
{
	uint32_t a;
	memcpy(&a, p, 4);
	return a;
}

void
put_addr(uint8_t *p, uint32_t a)
{
	memcpy(p, &a, 4);
}

uint8_t *
if_lladdr(struct ifnet *ifp)
{
	return sdl_lladdr(ifp->if_sadl);
}

int
if_addrlen(const struct ifnet *ifp)
{
	return ifp->if_stats.ifs_addrlen;
}

struct sockaddr_link *
satosdl(struct sockaddr *sa)
{
	return reinterpret_cast<struct sockaddr_link *>(sa);
}

struct sockaddr_in *
satosin(struct sockaddr *sa)
{
	return reinterpret_cast<struct sockaddr_in *>(sa);
}

/* Whether a link address of len bytes fits the record behind its name. */
bool
sdl_fits(const struct sockaddr_link *sdl, int len)
{
	return 8 + sdl->sdl_namelen + len <= sdl->sdl_size;
}

/* The interface's IPv4 address a (network order), or null. */
struct in_ifaddr *
ia_on(struct ifnet *ifp, uint32_t a)
{
	if (in_ifaddrhashtbl == nullptr)
		return nullptr;
	for (struct in_ifaddr *ia = list_first(&in_ifaddrhashtbl[in_ifaddr_hashidx(a)]);
	    ia != nullptr; ia = list_next(ia, &in_ifaddr::ia_hash))
		if (ia->ia_addr.sin_addr.s_addr == a && ia->ia_ifa.ifa_ifp == ifp)
			return ia;
	return nullptr;
}

struct in_ifaddr *
ia_first(struct ifnet *ifp)
{
	for (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia != nullptr;
	    ia = tailq_next(ia, &in_ifaddr::ia_link))
		if (ia->ia_ifa.ifa_ifp == ifp)
			return ia;
	return nullptr;
}

/* Dotted text of a network-order address; two rotating buffers (a log line may hold two). */
const char *
inet_text(uint32_t a)
{
	static char bufs[2][16];
	static int next;
	char *b = bufs[next];
	next = (next + 1) % 2;
	const auto *q = reinterpret_cast<const uint8_t *>(&a);
	snprintf(b, sizeof(bufs[0]), "%u.%u.%u.%u", q[0], q[1], q[2], q[3]);
	return b;
}

const struct sockaddr arp_dst = {2, AF_ARP, {}};

/* The routing key of a look-up: one buffer, as the routines below run one at a time. */
struct sockaddr_inarp arp_key;

bool
mask_is_host(const struct sockaddr *mask)
{
	const auto *m = reinterpret_cast<const uint8_t *>(mask);
	if (mask->sa_len < 8)
		return false;
	return m[4] == 0xff && m[5] == 0xff && m[6] == 0xff && m[7] == 0xff;
}

void
gateway_set_if(struct sockaddr *gate, struct ifnet *ifp)
{
	struct sockaddr_link *sdl = satosdl(gate);
	sdl->sdl_iftype = ifp->if_stats.ifs_type;
	sdl->sdl_ifindex = ifp->if_table_index;
}

/* Sends a request from the route's interface address for the entry's destination. */
void
arp_request_for(struct rtentry *rt)
{
	struct ifnet *ifp = rt->rt_ifp;
	if (rt->rt_ifa == nullptr || rt->rt_ifa->ifa_addr->sa_family != AF_INET)
		return;
	arp_send_request(ifp, &satosin(rt->rt_ifa->ifa_addr)->sin_addr,
	    &satosin(rt_key(rt))->sin_addr, if_lladdr(ifp));
}

struct mbuf *
take_hold(struct llinfo_arp *la)
{
	const int s = splnet();
	struct mbuf *m = la->la_hold;
	la->la_hold = nullptr;
	splx(s);
	return m;
}

#define ARP_LOCK_CHECK()						\
	do {								\
		if (arp_lock_count == 0) {				\
			printf("%s:%d: arp lock not held\n", __FILE__, __LINE__); \
			panic("arp lock check");			\
		}							\
	} while (0)

} // namespace

// ---- The lock ----

bool
arp_lock_try(bool recurse)
{
	const int s = splnet();
	if (!recurse && arp_lock_count != 0) {
		splx(s);
		return false;
	}
	arp_lock_count++;
	splx(s);
	return true;
}

void
arp_unlock(void)
{
	const int s = splnet();
	arp_lock_count--;
	splx(s);
}

// ---- Text ----

const char *
arp_lladdr_string(const uint8_t *addr, int len)
{
	static char bufs[3][3 * 16];
	static int next;
	static const char digits[] = "0123456789abcdef";
	char *b = bufs[next];
	next = (next + 1) % 3;
	if (len > 16)
		len = 16;
	char *cp = b;
	for (int i = 0; i < len; i++) {
		if (i > 0)
			*cp++ = ':';
		*cp++ = digits[addr[i] >> 4];
		*cp++ = digits[addr[i] & 0xf];
	}
	*cp = '\0';
	return b;
}

// ---- Requests ----

void
arp_send_request(struct ifnet *ifp, const struct in_addr *sip, const struct in_addr *tip,
    const uint8_t *enaddr)
{
	const int hln = if_addrlen(ifp);
	const bool fw = ifp->if_stats.ifs_type == IFT_IEEE1394;
	const int len = ARP_HDR + 2 * ARP_PLN + (fw ? hln : 2 * hln);
	if (len > MHLEN)
		return;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	m->m_len = m->m_pkthdr.len = len;
	m_align(m, len);
	auto *p = reinterpret_cast<uint8_t *>(m->m_data);
	memset(p, 0, (size_t)len);
	if (fw)
		put_be16(p, ARPHRD_IEEE1394);
	put_be16(p + 2, ETHERTYPE_IP);
	p[4] = (uint8_t)hln;
	p[5] = ARP_PLN;
	put_be16(p + 6, ARPOP_REQUEST);
	ArpView v{p, hln, ARP_PLN, !fw};
	memcpy(v.sha(), enaddr, (size_t)hln);
	memcpy(v.spa(), sip, 4);
	memcpy(v.tpa(), tip, 4);
	m->m_flags |= MB_LINK_BCAST;
	arpstat.sent_total++;
	arpstat.sent_requests++;
	(void)(*ifp->if_op_output)(ifp, m, &arp_dst, nullptr);
}

void
arp_ifinit(struct ifnet *ifp, struct ifaddr *ifa)
{
	const struct in_addr *a = &satosin(ifa->ifa_addr)->sin_addr;
	if (a->s_addr != htonl(INADDR_ANY))
		arp_send_request(ifp, a, a, if_lladdr(ifp));
	ifa->ifa_route_flags |= ROUTE_CLONING;
	ifa->ifa_route_hook = arp_rtrequest;
}

// ---- Route hook ----

void
arp_rtrequest(int req, struct rtentry *rt, struct route_request_info *)
{
	if (!arpinit_done) {
		arpinit_done = 1;
		/* An expiry of 0 means permanent: the clock must not read 0 once entries age. */
		if (time.tv_sec == 0)
			time.tv_sec = 1;
		callout_init(&arptimer_ch);
		callout_reset(&arptimer_ch, hz, arp_age_timer, nullptr);
	}
	if (rt->rt_flags & ROUTE_GATEWAY)
		return;
	(void)arp_lock_try(true);
	struct sockaddr *gate = rt->rt_gateway;
	auto *la = static_cast<struct llinfo_arp *>(rt->rt_llinfo);

	switch (req) {
	case RTM_REQ_ADD:
		if ((rt->rt_flags & ROUTE_HOST) == 0 && rt_mask(rt) != nullptr &&
		    !mask_is_host(rt_mask(rt)))
			rt->rt_flags |= ROUTE_CLONING;
		if (rt->rt_flags & ROUTE_CLONING) {
			/* Clones start from an empty link address: unresolved. */
			struct sockaddr_link null_sdl;
			memset(&null_sdl, 0, sizeof(null_sdl));
			null_sdl.sdl_size = sizeof(null_sdl);
			null_sdl.sdl_af = AF_LINK;
			if (rt_setgate(rt, rt_key(rt), reinterpret_cast<struct sockaddr *>(&null_sdl))
			    == 0)
				gateway_set_if(rt->rt_gateway, rt->rt_ifp);
			rt->rt_metrics.rm_expire = (uint32_t)time.tv_sec;
			break;
		}
		if ((rt->rt_flags & ROUTE_ANNOUNCE) && gate->sa_family == AF_LINK &&
		    gate->sa_len >= (int)sizeof(struct sockaddr_link) &&
		    sdl_fits(satosdl(gate), if_addrlen(rt->rt_ifp)))
			arp_send_request(rt->rt_ifp, &satosin(rt_key(rt))->sin_addr,
			    &satosin(rt_key(rt))->sin_addr, sdl_lladdr(satosdl(gate)));
		[[fallthrough]];
	case RTM_REQ_RESOLVE: {
		/* The address must lie inside the record a user may have sized. */
		if (gate->sa_family != AF_LINK || gate->sa_len < (int)sizeof(struct sockaddr_link) ||
		    !sdl_fits(satosdl(gate), satosdl(gate)->sdl_alen)) {
			log(LOG_DEBUG, "arp_rtrequest: bad gateway value\n");
			break;
		}
		gateway_set_if(gate, rt->rt_ifp);
		if (la != nullptr)
			break;	/* a change of an entry */
		la = static_cast<struct llinfo_arp *>(malloc(sizeof(*la), M_RTABLE,
		    M_NOSLEEP | M_MAYFAIL));
		if (la == nullptr) {
			log(LOG_DEBUG, "arp_rtrequest: malloc failed\n");
			break;
		}
		rt->rt_llinfo = la;
		arp_inuse++;
		arp_allocated++;
		memset(la, 0, sizeof(*la));
		la->la_rt = rt;
		rt->rt_flags |= ROUTE_LLINFO;
		list_insert_head(&llinfo_arp, la, &llinfo_arp_rec::la_list);

		struct in_ifaddr *ia = ia_on(rt->rt_ifp, satosin(rt_key(rt))->sin_addr.s_addr);
		if (ia != nullptr) {
			/* One of ours: permanent, and looped back rather than sent. */
			struct ifnet *ifp = rt->rt_ifp;
			struct sockaddr_link *sdl = satosdl(gate);
			rt->rt_metrics.rm_expire = 0;
			if (sdl_fits(sdl, if_addrlen(ifp))) {
				memcpy(sdl_lladdr(sdl), if_lladdr(ifp), (size_t)if_addrlen(ifp));
				sdl->sdl_alen = (uint8_t)if_addrlen(ifp);
			}
			if (useloopback && lo0ifp != nullptr)
				rt->rt_ifp = lo0ifp;
			if (rt->rt_ifa != &ia->ia_ifa) {
				ifa_delref(rt->rt_ifa);
				rt->rt_ifa = &ia->ia_ifa;
				ifa_addref(rt->rt_ifa);
			}
		}
		break;
	}
	case RTM_REQ_DELETE:
		if (la == nullptr)
			break;
		arp_inuse--;
		list_remove(la, &llinfo_arp_rec::la_list);
		rt->rt_llinfo = nullptr;
		rt->rt_flags &= ~ROUTE_LLINFO;
		if (struct mbuf *m = take_hold(la))
			m_freem(m);
		free(la, M_RTABLE);
		break;
	}
	arp_unlock();
}

// ---- Resolution ----

int
arpresolve(struct ifnet *ifp, struct rtentry *rt, struct mbuf *m, const struct sockaddr *dst,
    uint8_t *desten)
{
	struct llinfo_arp *la = nullptr;
	const long now = (long)time.tv_sec;
	const struct in_addr *dip = &reinterpret_cast<const struct sockaddr_in *>(dst)->sin_addr;

	if (rt != nullptr)
		la = static_cast<struct llinfo_arp *>(rt->rt_llinfo);
	else if ((la = arplookup(m, dip, 1, 0)) != nullptr)
		rt = la->la_rt;
	if (la == nullptr || rt == nullptr) {
		arpstat.alloc_failures++;
		log(LOG_DEBUG, "arpresolve: can't allocate llinfo on %s for %s\n", ifp->if_fullname,
		    inet_text(dip->s_addr));
		m_freem(m);
		return 0;
	}
	struct sockaddr_link *sdl = satosdl(rt->rt_gateway);
	const uint32_t expire = rt->rt_metrics.rm_expire;
	if ((expire == 0 || (long)expire > now) && sdl->sdl_af == AF_LINK && sdl->sdl_alen != 0) {
		const int n = sdl->sdl_alen < if_addrlen(ifp) ? sdl->sdl_alen : if_addrlen(ifp);
		memcpy(desten, sdl_lladdr(sdl), (size_t)n);
		rt->rt_metrics.rm_pksent = (uint32_t)now;
		return 1;
	}

	arpstat.deferred_total++;
	struct mbuf *old;
	{
		const int s = splnet();
		old = la->la_hold;
		la->la_hold = m;
		splx(s);
	}
	if (old != nullptr) {
		m_freem(old);
		arpstat.deferred_dropped++;
	}
	if (rt->rt_metrics.rm_expire == 0) {
		printf("arpresolve: unresolved and rt_expire == 0\n");
		rt->rt_metrics.rm_expire = (uint32_t)now;
	}
	rt->rt_flags &= ~ROUTE_REJECT;
	/* At most one request a second, arp_maxtries of them per down period. */
	if (la->la_asked == 0 || (long)rt->rt_metrics.rm_expire != now) {
		rt->rt_metrics.rm_expire = (uint32_t)now;
		if (la->la_asked++ < arp_maxtries) {
			arp_request_for(rt);
		} else {
			rt->rt_flags |= ROUTE_REJECT;
			rt->rt_metrics.rm_expire += (uint32_t)arpt_down;
			la->la_asked = 0;
		}
	}
	return 0;
}

struct llinfo_arp *
arplookup(struct mbuf *m, const struct in_addr *addr, int create, int proxy)
{
	memset(&arp_key, 0, sizeof(arp_key));
	arp_key.sin_len = sizeof(arp_key);
	arp_key.sin_family = AF_INET;
	arp_key.sin_addr = *addr;
	arp_key.sin_other = proxy ? SIN_PROXY : 0;
	struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&arp_key), create);
	if (rt == nullptr)
		return nullptr;
	rt->rt_refcnt--;
	if ((rt->rt_flags & ROUTE_LLINFO) && (rt->rt_flags & ROUTE_GATEWAY) == 0 &&
	    rt->rt_gateway->sa_family == AF_LINK)
		return static_cast<struct llinfo_arp *>(rt->rt_llinfo);
	if (!create)
		return nullptr;

	const char *why;
	if (rt->rt_flags & ROUTE_GATEWAY) {
		why = "host is not on local network";
	} else if ((rt->rt_flags & ROUTE_LLINFO) == 0) {
		why = "could not allocate llinfo";
		arpstat.alloc_failures++;
	} else {
		why = "gateway route is not ours";
	}
	/* The text names the link address an ARP packet carries; bound it by the buffer. */
	int lllen = 0;
	const uint8_t *ll = nullptr;
	if (m != nullptr && m->m_len > ARP_HDR) {
		ll = reinterpret_cast<const uint8_t *>(m->m_data) + ARP_HDR;
		lllen = reinterpret_cast<const uint8_t *>(m->m_data)[4];
		if (lllen > m->m_len - ARP_HDR)
			lllen = m->m_len - ARP_HDR;
	}
	log(LOG_DEBUG, "arplookup: unable to enter address for %s@%s on %s (%s)\n",
	    inet_text(addr->s_addr), ll != nullptr ? arp_lladdr_string(ll, lllen) : "",
	    m != nullptr && m->m_pkthdr.rcvif != nullptr ? m->m_pkthdr.rcvif->if_fullname : "?",
	    why);
	if (rt->rt_refcnt <= 0 && (rt->rt_flags & ROUTE_CLONED))
		(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt),
		    (int)rt->rt_flags, nullptr);
	return nullptr;
}

// ---- Input ----

void
arpintr(void)
{
	for (;;) {
		struct mbuf *m;
		{
			const int s = splnet();
			m = ifq_dequeue(&arpintrq);
			splx(s);
		}
		if (m == nullptr)
			return;
		if ((m->m_flags & M_PKTHDR) == 0)
			panic("arpintr");
		arpstat.rcv_total++;
		const auto *p = reinterpret_cast<const uint8_t *>(m->m_data);
		/* Protocol addresses are read as 4 bytes: any other length is malformed. */
		if (m->m_len >= ARP_HDR && p[5] == ARP_PLN &&
		    m->m_len >= arp_needed(p, m->m_pkthdr.rcvif)) {
			const uint16_t pro = get_be16(p + 2);
			if (pro == ETHERTYPE_IP || pro == ETHERTYPE_IPTRAILERS) {
				arp_packet_input(m);
				continue;
			}
			arpstat.rcv_bad_protocol++;
		} else {
			arpstat.rcv_bad_length++;
		}
		m_freem(m);
	}
}

void
arp_packet_input(struct mbuf *m)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	if (ifp == nullptr || ifp->if_sadl == nullptr) {
		m_freem(m);
		return;
	}
	auto *p = reinterpret_cast<uint8_t *>(m->m_data);
	if (ifp->if_stats.ifs_type == IFT_IEEE1394 && get_be16(p) != ARPHRD_IEEE1394)
		put_be16(p, ARPHRD_IEEE1394);
	ArpView v = view_of(m);
	const uint16_t op = v.op();
	const int ifalen = if_addrlen(ifp);
	uint32_t isaddr = get_addr(v.spa());
	uint32_t itaddr = get_addr(v.tpa());
	uint32_t myaddr;
	struct in_ifaddr *ia;
	struct llinfo_arp *la;

	if (m->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST))
		arpstat.rcv_multicast++;
	if (itaddr == htonl(INADDR_ANY)) {
		arpstat.rcv_zero_target++;
		goto out;
	}
	if (isaddr == htonl(INADDR_ANY)) {
		arpstat.rcv_zero_source++;
		goto out;
	}
	if ((ia = ia_on(ifp, itaddr)) == nullptr && (ia = ia_on(ifp, isaddr)) == nullptr &&
	    (ia = ia_first(ifp)) == nullptr) {
		arpstat.rcv_no_interface++;
		goto out;
	}
	myaddr = ia->ia_addr.sin_addr.s_addr;
	if (v.hln >= ifalen && memcmp(v.sha(), if_lladdr(ifp), (size_t)ifalen) == 0) {
		arpstat.rcv_local_sender++;
		goto out;
	}
	if (ifp->if_bcast_addr != nullptr && v.hln >= ifalen &&
	    memcmp(v.sha(), ifp->if_bcast_addr, (size_t)ifalen) == 0) {
		arpstat.rcv_broadcast_sender++;
		log(LOG_ERR, "%s: arp: link address is broadcast for IP address %s!\n",
		    ifp->if_fullname, inet_text(isaddr));
		goto out;
	}
	if (isaddr == myaddr) {
		arpstat.rcv_duplicate_address++;
		log(LOG_ERR, "duplicate IP address %s sent from link address %s\n",
		    inet_text(isaddr), arp_lladdr_string(v.sha(), v.hln));
		itaddr = myaddr;
		goto reply;
	}
	{
		const struct in_addr is = {isaddr};
		la = arplookup(m, &is, itaddr == myaddr, 0);
	}
	if (la != nullptr && la->la_rt != nullptr && la->la_rt->rt_gateway != nullptr) {
		struct rtentry *rt = la->la_rt;
		struct sockaddr_link *sdl = satosdl(rt->rt_gateway);
		const int shorter = sdl->sdl_alen < v.hln ? sdl->sdl_alen : v.hln;
		if (sdl->sdl_alen != 0 && memcmp(sdl_lladdr(sdl), v.sha(), (size_t)shorter) != 0) {
			if (rt->rt_flags & ROUTE_STATIC) {
				arpstat.rcv_overwrite_static++;
				log(LOG_INFO, "%s tried to overwrite permanent arp info for %s\n",
				    arp_lladdr_string(v.sha(), v.hln), inet_text(isaddr));
				goto out;
			}
			if (rt->rt_ifp != ifp) {
				arpstat.rcv_overwrite_other_if++;
				log(LOG_INFO, "%s on %s tried to overwrite arp info for %s on %s\n",
				    arp_lladdr_string(v.sha(), v.hln), ifp->if_fullname,
				    inet_text(isaddr), rt->rt_ifp->if_fullname);
				goto out;
			}
			arpstat.rcv_overwritten++;
			log(LOG_INFO, "arp info overwritten for %s by %s\n", inet_text(isaddr),
			    arp_lladdr_string(v.sha(), v.hln));
		}
		if (sdl->sdl_alen != 0 && sdl->sdl_alen != v.hln) {
			arpstat.rcv_length_changed++;
			log(LOG_WARNING, "arp from %s: new addr len %d, was %d", inet_text(isaddr),
			    v.hln, sdl->sdl_alen);
		}
		if (ifalen != v.hln) {
			arpstat.rcv_bad_length++;
			log(LOG_WARNING, "arp from %s: addr len: new %d, i/f %d (ignored)",
			    inet_text(isaddr), v.hln, ifalen);
			goto reply;
		}
		if (sdl_fits(sdl, v.hln)) {
			memcpy(sdl_lladdr(sdl), v.sha(), (size_t)v.hln);
			sdl->sdl_alen = (uint8_t)v.hln;
		}
		if (rt->rt_metrics.rm_expire != 0)
			rt->rt_metrics.rm_expire = (uint32_t)(time.tv_sec + arpt_keep);
		rt->rt_flags &= ~ROUTE_REJECT;
		la->la_asked = 0;
		if (struct mbuf *held = take_hold(la)) {
			arpstat.deferred_sent++;
			(void)(*ifp->if_op_output)(ifp, held, rt_key(rt), rt);
		}
	}

reply:
	if (op != ARPOP_REQUEST) {
		if (op == ARPOP_REPLY)
			arpstat.rcv_replies++;
		goto out;
	}
	arpstat.rcv_requests++;
	if (v.hln != ifalen)
		goto out;
	if (itaddr == myaddr) {
		if (v.tha() != nullptr)
			memcpy(v.tha(), v.sha(), (size_t)v.hln);
		memcpy(v.sha(), if_lladdr(ifp), (size_t)v.hln);
	} else {
		const struct in_addr it = {itaddr};
		la = arplookup(m, &it, 0, 1);
		if (la == nullptr)
			goto out;
		struct sockaddr_link *sdl = satosdl(la->la_rt->rt_gateway);
		if (v.tha() != nullptr)
			memcpy(v.tha(), v.sha(), (size_t)v.hln);
		const int n = sdl->sdl_alen < v.hln ? sdl->sdl_alen : v.hln;
		memset(v.sha(), 0, (size_t)v.hln);
		memcpy(v.sha(), sdl_lladdr(sdl), (size_t)n);
	}
	memcpy(v.tpa(), v.spa(), 4);
	put_addr(v.spa(), itaddr);
	put_be16(p + 6, ARPOP_REPLY);
	put_be16(p + 2, ETHERTYPE_IP);
	{
		int len;
		if (ifp->if_stats.ifs_type == IFT_IEEE1394) {
			m->m_flags |= MB_LINK_BCAST;
			len = ARP_HDR + 2 * v.pln + v.hln;
		} else {
			m->m_flags &= ~(MB_LINK_BCAST | MB_LINK_MCAST);
			len = ARP_HDR + 2 * v.pln + 2 * v.hln;
		}
		/* Whatever followed the packet (link padding) is not sent back. */
		if (m->m_pkthdr.len > len)
			m_adj(m, len - m->m_pkthdr.len);
	}
	arpstat.sent_total++;
	arpstat.sent_replies++;
	(void)(*ifp->if_op_output)(ifp, m, &arp_dst, nullptr);
	return;

out:
	m_freem(m);
}

// ---- Aging and freeing ----

void
arptfree(struct llinfo_arp *la)
{
	ARP_LOCK_CHECK();
	struct rtentry *rt = la->la_rt;
	if (rt == nullptr)
		panic("arptfree");
	if (rt->rt_refcnt > 0 && rt->rt_gateway != nullptr &&
	    rt->rt_gateway->sa_family == AF_LINK) {
		satosdl(rt->rt_gateway)->sdl_alen = 0;
		la->la_asked = 0;
		rt->rt_flags &= ~ROUTE_REJECT;
		return;
	}
	(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), nullptr, rt_mask(rt), 0, nullptr);
}

void
arp_age_timer(void *)
{
	SplGuard g(splsoftnet());
	/* Re-armed on every run: a run that finds the lock taken must not stop the aging. */
	callout_reset(&arptimer_ch, arpt_prune * hz, arp_age_timer, nullptr);
	if (!arp_lock_try(false))
		return;
	const long now = (long)time.tv_sec;
	for (struct llinfo_arp *la = list_first(&llinfo_arp), *next; la != nullptr; la = next) {
		next = list_next(la, &llinfo_arp_rec::la_list);
		struct rtentry *rt = la->la_rt;
		const long expire = (long)rt->rt_metrics.rm_expire;
		if (expire == 0)
			continue;
		if (expire > now) {
			if (expire - now < arpt_refresh &&
			    (long)rt->rt_metrics.rm_pksent > now - arpt_keep)
				arp_request_for(rt);
		} else {
			arptfree(la);
		}
	}
	arp_unlock();
}

void
arp_drain(void)
{
	if (!arp_lock_try(false)) {
		printf("arp_drain: locked; punting\n");
		return;
	}
	for (struct llinfo_arp *la = list_first(&llinfo_arp); la != nullptr;
	    la = list_next(la, &llinfo_arp_rec::la_list)) {
		if (struct mbuf *m = take_hold(la)) {
			m_freem(m);
			arpstat.deferred_dropped++;
		}
	}
	arp_unlock();
}

int
arpioctl(u_long, void *)
{
	return EOPNOTSUPP;
}

// ---- The family, the sysctl nodes and the debugger listing ----

extern const struct protosw arpsw[];
const struct protosw arpsw[] = {
	{0, &arpdomain, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr, arp_drain},
};
struct domain arpdomain = {AF_ARP, "arp", nullptr, nullptr, nullptr, arpsw, arpsw + 1, nullptr,
    0, 0, nullptr, nullptr, nullptr};
DOMAIN_DEFINE(arpdomain);

SYSCTL_SETUP(arp_sysctl_setup, "sysctl net.inet.arp subtree setup")
{
	const struct sysctlnode *node = nullptr;
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "net",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "inet",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, &node, CTLFLAG_PERMANENT, CTLTYPE_NODE, "arp",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET, CTL_CREATE, CTL_EOL);
	if (node == nullptr)
		return;
	const int arp = node->sysctl_num;
	struct { const char *name; int *var; } const knobs[] = {
		{"prune", &arpt_prune}, {"keep", &arpt_keep}, {"down", &arpt_down},
		{"refresh", &arpt_refresh},
	};
	for (const auto &k : knobs)
		(void)sysctl_createv(clog, 0, nullptr, nullptr,
		    CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT, k.name, nullptr, nullptr, 0,
		    k.var, 0, CTL_NET, AF_INET, arp, CTL_CREATE, CTL_EOL);
}

namespace {

void
db_print_sa(const struct sockaddr *sa, db_pr_t pr)
{
	if (sa == nullptr) {
		(*pr)("[NULL]");
		return;
	}
	const auto *b = reinterpret_cast<const uint8_t *>(sa);
	(*pr)("[");
	for (int i = 0; i < sa->sa_len; i++)
		(*pr)(i == 0 ? "%d" : ",%d", b[i]);
	(*pr)("]\n");
}

int
db_show_rtentry(struct radix_node *rn, void *arg)
{
	auto pr = reinterpret_cast<db_pr_t>(arg);
	auto *rt = reinterpret_cast<struct rtentry *>(rn);
	(*pr)("rtentry=%p", rt);
	(*pr)(" flags=0x%x refcnt=%d use=%ld expire=%ld\n", rt->rt_flags, rt->rt_refcnt,
	    (long)rt->rt_use, (long)rt->rt_metrics.rm_expire);
	(*pr)(" key=");
	db_print_sa(rt_key(rt), pr);
	(*pr)(" mask=");
	db_print_sa(rt_mask(rt), pr);
	(*pr)(" gw=");
	db_print_sa(rt->rt_gateway, pr);
	(*pr)(" ifp=%p ", rt->rt_ifp);
	(*pr)("(%s)", rt->rt_ifp != nullptr ? rt->rt_ifp->if_fullname : "NULL");
	(*pr)(" ifa=%p\n", rt->rt_ifa);
	if (struct ifaddr *ifa = rt->rt_ifa) {
		(*pr)("  ifa_addr=");
		db_print_sa(ifa->ifa_addr, pr);
		(*pr)("  ifa_dsta=");
		db_print_sa(ifa->ifa_peer_addr, pr);
		(*pr)("  ifa_mask=");
		db_print_sa(ifa->ifa_mask, pr);
		(*pr)("  flags=0x%x,refcnt=%d,metric=%d\n", ifa->ifa_route_flags, ifa->ifa_refcnt,
		    ifa->ifa_cost);
	}
	(*pr)(" genmask=");
	db_print_sa(rt->rt_genmask, pr);
	(*pr)(" gwroute=%p llinfo=%p\n", rt->rt_gwroute, rt->rt_llinfo);
	if (auto *la = static_cast<struct llinfo_arp *>(rt->rt_llinfo))
		(*pr)("  la_rt=%p la_hold=%p, la_asked=0x%lx\n", la->la_rt, la->la_hold,
		    (unsigned long)la->la_asked);
	return 0;
}

} // namespace

void
db_show_arptab(db_pr_t pr)
{
	(*pr)("Route tree for AF_INET\n");
	struct radix_node_head *rnh = rt_tables[AF_INET];
	if (rnh == nullptr) {
		(*pr)(" (not initialized)\n");
		return;
	}
	(void)rnh->rnh_walktree(rnh, db_show_rtentry, reinterpret_cast<void *>(pr));
}

// ---- Reverse ARP ----

void
revarpinput(struct mbuf *m)
{
	const auto *p = reinterpret_cast<const uint8_t *>(m->m_data);
	if (m->m_len < ARP_HDR || m->m_len < ARP_HDR + 2 * (p[4] + p[5]) || p[5] != ARP_PLN) {
		m_freem(m);
		return;
	}
	const uint16_t pro = get_be16(p + 2);
	if (pro != ETHERTYPE_IP && pro != ETHERTYPE_IPTRAILERS) {
		m_freem(m);
		return;
	}
	in_revarpinput(m);
}

void
in_revarpinput(struct mbuf *m)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	if (ifp == nullptr || ifp->if_stats.ifs_type == IFT_IEEE1394) {
		m_freem(m);
		return;
	}
	ArpView v = view_of(m);
	switch (v.op()) {
	case ARPOP_REQUEST:
	case ARPOP_REPLY:
		arp_packet_input(m);
		return;
	case ARPOP_REVREPLY:
		break;
	default:
		goto out;
	}
	if (!rarp_in_progress || ifp != rarp_interface)
		goto out;
	if (!rarp_answered) {
		/* Only a reply naming this interface's own link address is ours. */
		if (v.tha() == nullptr || v.hln != if_addrlen(ifp) ||
		    memcmp(v.tha(), if_lladdr(ifp), (size_t)v.hln) != 0)
			goto out;
		rarp_server_address.s_addr = get_addr(v.spa());
		rarp_my_address.s_addr = get_addr(v.tpa());
		rarp_answered = 1;
	}
	/* Every accepted reply wakes the waiter: an earlier wake-up may have been missed. */
	wakeup(&rarp_my_address);
out:
	m_freem(m);
}

void
revarprequest(struct ifnet *ifp)
{
	const int hln = if_addrlen(ifp);
	const int len = ARP_HDR + 2 * ARP_PLN + 2 * hln;
	if (len > MHLEN)
		return;
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	m->m_len = m->m_pkthdr.len = len;
	m_align(m, len);
	auto *p = reinterpret_cast<uint8_t *>(m->m_data);
	memset(p, 0, (size_t)len);
	put_be16(p + 2, ETHERTYPE_IP);
	p[4] = (uint8_t)hln;
	p[5] = ARP_PLN;
	put_be16(p + 6, ARPOP_REVREQUEST);
	ArpView v{p, hln, ARP_PLN, true};
	memcpy(v.sha(), if_lladdr(ifp), (size_t)hln);
	memcpy(v.tha(), if_lladdr(ifp), (size_t)hln);
	m->m_flags |= MB_LINK_BCAST;
	(void)(*ifp->if_op_output)(ifp, m, &arp_dst, nullptr);
}

int
revarpwhoarewe(struct ifnet *ifp, struct in_addr *server, struct in_addr *me)
{
	rarp_answered = 0;
	rarp_interface = ifp;
	rarp_in_progress = 1;
	for (int tries = 0; tries < 20; tries++) {
		revarprequest(ifp);
		if (tsleep(&rarp_my_address, 24, "revarp", hz / 2) != EWOULDBLOCK)
			break;
	}
	rarp_in_progress = 0;
	if (!rarp_answered)
		return ENETUNREACH;
	*server = rarp_server_address;
	*me = rarp_my_address;
	return 0;
}

KERNEL_END

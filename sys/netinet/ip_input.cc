// IPv4 input: the layer's set-up, the input queue and its soft interrupt, the checks of
// every received datagram, the decision whether it is ours, and delivery through the
// protocol switch; the control messages datagram sockets receive.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/subr.h"
#include "kern/time.h"
#include "machine/in_cksum.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/pfil.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

struct ifq ipintrq = {nullptr, nullptr, 0, IFQ_MAXLEN, 0};
uint8_t ip_protox[IPPROTO_MAX];

void
ip_init(void)
{
	const struct protosw *pr = pffindproto(AF_INET, IPPROTO_RAW, SOCK_RAW);
	if (pr == nullptr)
		panic("ip_init");
	const struct protosw *const rows = inetdomain.dom_protosw;
	for (auto &e : ip_protox)
		e = (uint8_t)(pr - rows);
	for (pr = rows; pr < inetdomain.dom_protoswNPROTOSW; pr++)
		if (pr->pr_domain->dom_family == AF_INET && pr->pr_protocol != 0 &&
		    pr->pr_protocol != IPPROTO_RAW)
			ip_protox[pr->pr_protocol & 0xff] = (uint8_t)(pr - rows);

	ip_reass_init();
	ip_id = (uint16_t)(time.tv_sec & 0xffff);
	ipintrq.ifq_limit = ipqmaxlen;
	ip_maxfrags_refresh();

	tailq_init(&in_ifaddrhead);
	in_ifaddrhashtbl = static_cast<ListHead<in_ifaddr> *>(
	    hashinit(IN_HASHSIZE, HASH_LIST, M_IFADDR, M_WAITOK, &in_ifaddrhash));
	in_multihashtbl = static_cast<ListHead<in_multi> *>(
	    hashinit(IN_HASHSIZE, HASH_LIST, M_IFADDR, M_WAITOK, &in_multihash));

	ip_mtudisc_timeout_q = rt_timer_queue_create(ip_mtudisc_timeout);

	inet_pfil_hook.ph_kind = PFIL_KIND_AF;
	inet_pfil_hook.ph_owner_key = AF_INET;
	const int error = pfil_head_register(&inet_pfil_hook);
	if (error != 0)
		printf("ip_init: WARNING: unable to register pfil hook, error %d\n", error);
}

void
ipintr(void)
{
	for (;;) {
		const int s = splnet();
		struct mbuf *m = ifq_dequeue(&ipintrq);
		splx(s);
		if (m == nullptr)
			return;
		ip_input(m);
	}
}

namespace {

inline bool
on_loopback(const struct ifnet *ifp)
{
	return ifp != nullptr && (ifp->if_status_flags & IFFL_LOOPBACK) != 0;
}

/* Whether dst is one of the broadcast or network forms of an address of ifp. */
bool
broadcast_of(struct ifnet *ifp, uint32_t dst)
{
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link)) {
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
			continue;
		struct in_ifaddr *ia = ifatoia(ifa);
		if (dst == ia->ia_bcastaddr.sin_addr.s_addr || dst == ia->ia_classbcast ||
		    dst == ia->ia_subnet || dst == ia->ia_classnet)
			return true;
		/* An interface without an address yet takes whatever is sent to it. */
		if (ia->ia_addr.sin_addr.s_addr == INADDR_ANY)
			return true;
	}
	return false;
}

} // namespace

void
ip_input(struct mbuf *m)
{
	if ((m->m_flags & M_PKTHDR) == 0)
		panic("ipintr no HDR");
	if (tailq_empty(&in_ifaddrhead)) {
		m_freem(m);
		return;
	}
	ipstat.received++;

	/* The header is read as words: it must start on a word boundary and be whole. */
	if ((reinterpret_cast<uintptr_t>(m->m_data) & 3) != 0) {
		m = m_copyup(m, sizeof(struct ip), (max_linkhdr + 3) & ~3);
		if (m == nullptr) {
			ipstat.too_small++;
			return;
		}
	} else if (m->m_len < (int)sizeof(struct ip)) {
		m = m_pullup(m, sizeof(struct ip));
		if (m == nullptr) {
			ipstat.too_small++;
			return;
		}
	}
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	if (ip->ip_v != IPVERSION) {
		ipstat.bad_version++;
		goto bad;
	}
	{
	int hlen = ip->ip_hl << 2;
	if (hlen < (int)sizeof(struct ip)) {
		ipstat.bad_header_length++;
		goto bad;
	}
	if (hlen > m->m_len) {
		m = m_pullup(m, hlen);
		if (m == nullptr) {
			ipstat.bad_header_length++;
			return;
		}
		ip = reinterpret_cast<struct ip *>(m->m_data);
	}

	struct ifnet *const ifp = m->m_pkthdr.rcvif;
	const uint32_t src = ntohl(ip->ip_src.s_addr), dst0 = ntohl(ip->ip_dst.s_addr);
	if (IN_MULTICAST(src)) {
		ipstat.bad_address++;
		goto bad;
	}
	if (((src >> 24) == IN_LOOPBACKNET || (dst0 >> 24) == IN_LOOPBACKNET) &&
	    !on_loopback(ifp)) {
		ipstat.bad_address++;
		goto bad;
	}

	const int rx = ifp != nullptr ? ifp->if_csum_rx : 0;
	switch (m->m_pkthdr.csum_flags & ((rx & M_CSUM_IPv4) | M_CSUM_IPv4_BAD)) {
	case M_CSUM_IPv4:
		break;
	case M_CSUM_IPv4 | M_CSUM_IPv4_BAD:
		ipstat.bad_checksum++;
		goto bad;
	default:
		if (on_loopback(ifp) && !ip_do_loopback_cksum)
			break;
		if (in_cksum(m, hlen) != 0) {
			ipstat.bad_checksum++;
			goto bad;
		}
		break;
	}

	const int len = ntohs(ip->ip_len);
	if (len < hlen) {
		ipstat.bad_length++;
		goto bad;
	}
	if (m->m_pkthdr.len < len) {
		ipstat.too_short++;
		goto bad;
	}
	if (m->m_pkthdr.len > len) {
		if (m->m_len == m->m_pkthdr.len) {
			m->m_len = len;
			m->m_pkthdr.len = len;
		} else {
			m_adj(m, len - m->m_pkthdr.len);
		}
	}
	m->m_flags &= ~MB_LINK_MARK;

	int rewritten = 0;
	if (ipsec_getnhist(m) == 0) {
		const uint32_t before = ip->ip_dst.s_addr;
		if (pfil_run_hooks(&inet_pfil_hook, &m, ifp, PFILF_IN) != 0 || m == nullptr)
			return;
		ip = reinterpret_cast<struct ip *>(m->m_data);
		hlen = ip->ip_hl << 2;
		rewritten = before != ip->ip_dst.s_addr;
	}

	ip_nhops = 0;
	if (hlen > (int)sizeof(struct ip) && ip_dooptions(m))
		return;

	{
	const bool strong = ip_checkinterface && !ipforwarding && !on_loopback(ifp);
	const uint32_t dst = ip->ip_dst.s_addr;
	bool ours = false;
	int downmatch = 0;
	for (struct in_ifaddr *ia = list_first(&in_ifaddrhashtbl[in_ifaddr_hashidx(dst)]);
	    ia != nullptr && !ours; ia = list_next(ia, &in_ifaddr::ia_hash)) {
		if (ia->ia_addr.sin_addr.s_addr != dst)
			continue;
		if (strong && ia->ia_ifa.ifa_ifp != ifp)
			continue;
		if (ia->ia_ifa.ifa_ifp->if_status_flags & IFFL_UP)
			ours = true;
		else
			downmatch++;
	}
	if (!ours && ifp != nullptr && (ifp->if_status_flags & IFFL_BROADCAST))
		ours = broadcast_of(ifp, dst);
	if (!ours && IN_MULTICAST(ntohl(dst))) {
		if (ifp == nullptr || in_lookup_multi(ip->ip_dst, ifp) == nullptr) {
			ipstat.cannot_forward++;
			goto bad;
		}
		ours = true;
	}
	if (!ours && (dst == htonl(INADDR_BROADCAST) || dst == htonl(INADDR_ANY)))
		ours = true;

	if (!ours) {
		if (!ipforwarding) {
			ipstat.cannot_forward++;
			goto bad;
		}
		if (downmatch) {
			icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_HOST, 0, nullptr);
			ipstat.cannot_forward++;
			return;
		}
		/* The policy check counts its own refusals. */
		if (ipsec4_in_reject(m, nullptr))
			goto bad;
		ip_forward(m, rewritten);
		return;
	}
	}

	if ((ip->ip_off & ~htons(IP_DF | IP_RF)) != 0) {
		m = ip_reass_packet(m, ip);
		if (m == nullptr)
			return;
		ip = reinterpret_cast<struct ip *>(m->m_data);
		hlen = ip->ip_hl << 2;
	}

	const struct protosw *const pr = &inetdomain.dom_protosw[ip_protox[ip->ip_p]];
	if ((pr->pr_flags & PRF_LASTHDR) && ipsec4_in_reject(m, nullptr))
		goto bad;
	ipstat.delivered++;
	(*pr->pr_input)(m, hlen, (int)ip->ip_p);
	return;
	}
bad:
	m_freem(m);
}

void
ip_savecontrol(struct inpcb *inp, struct mbuf **mp, struct ip *ip, struct mbuf *m)
{
	struct socket *const so = inp->inp_head.ph_socket;
	if (so->so_opts & SO_RCVSTAMP) {
		struct timeval tv;
		microtime(&tv);
		*mp = sbcreatecontrol(&tv, sizeof(tv), SCM_TIMESTAMP, SOL_SOCKET);
		if (*mp != nullptr)
			mp = &(*mp)->m_next;
	}
	if (inp->inp_flags & INP_RECVDSTADDR) {
		*mp = sbcreatecontrol(&ip->ip_dst, sizeof(ip->ip_dst), IP_RECVDSTADDR, IPPROTO_IP);
		if (*mp != nullptr)
			mp = &(*mp)->m_next;
	}
	if (inp->inp_flags & INP_RECVIF) {
		/* Only the index: the header of a link-level address, 8 bytes. */
		uint8_t sdl[8] = {8, AF_LINK, 0, 0, 0, 0, 0, 0};
		struct ifnet *ifp = m->m_pkthdr.rcvif;
		const uint16_t index = ifp != nullptr ? ifp->if_table_index : 0;
		memcpy(&sdl[2], &index, sizeof(index));
		*mp = sbcreatecontrol(sdl, sizeof(sdl), IP_RECVIF, IPPROTO_IP);
		if (*mp != nullptr)
			mp = &(*mp)->m_next;
	}
}

KERNEL_END

// ICMP: errors about received and forwarded packets (refusals, rate limit, the quote),
// input (replies, redirects, reports to the protocols), turning a message round, path-MTU
// discovery and its route timers, and the clock of timestamps.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/time.h"
#include "machine/in_cksum.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

struct icmpstat icmpstat;
int icmpmaskrepl = 0;
int icmpreturndatabytes = 8;
int icmperrppslim = 100;
int icmp_redirect_accept = 1;
int icmp_redirect_timeout_secs = 600;
struct rttimer_queue *icmp_redirect_timer_queue;

const int icmp_mtu_plateaus[ICMP_NPLATEAUS] = {
	65535, 65280, 32000, 17914, 9180, 8166, 4352, 2002, 1492, 1006, 508, 296, 68, 0,
};

namespace {

struct icmp_mtudisc_callback {
	ListEntry<icmp_mtudisc_callback> mc_list;
	void (*mc_func)(struct in_addr);
};
ListHead<icmp_mtudisc_callback> icmp_mtudisc_callbacks;

/* Filled right before each call that reads them. */
struct sockaddr_in icmp_src_addr = {sizeof(struct sockaddr_in), AF_INET, 0, {0}, {0}};
struct sockaddr_in icmp_dst_addr = {sizeof(struct sockaddr_in), AF_INET, 0, {0}, {0}};
struct sockaddr_in icmp_gw_addr = {sizeof(struct sockaddr_in), AF_INET, 0, {0}, {0}};

inline struct sockaddr *
sintosa(struct sockaddr_in *sin)
{
	return reinterpret_cast<struct sockaddr *>(sin);
}

struct timeval icmperr_last;
int icmperr_count;

bool
icmp_error_ratelimited(void)
{
	return !ppsratecheck(&icmperr_last, &icmperr_count, icmperrppslim);
}

int
chain_bytes(const struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += m->m_len;
	return n;
}

} // namespace

void
icmp_error(struct mbuf *n, int type, int code, uint32_t dest, struct ifnet *destifp)
{
	const struct ip *oip = reinterpret_cast<const struct ip *>(n->m_data);
	const int oiphlen = oip->ip_hl << 2;
	struct mbuf *m;

	if (type != ICMP_REDIRECT)
		icmpstat.errors++;
	if (n->m_flags & MB_DECRYPTED)
		goto freeit;
	/* Only about a first fragment. */
	if (oip->ip_off & ~htons(IP_MF | IP_DF))
		goto freeit;
	/*
	 * Never an error about an ICMP error, wherever in the chain its type byte lies: two
	 * hosts must not trade errors about each other's errors.
	 */
	if (oip->ip_p == IPPROTO_ICMP && type != ICMP_REDIRECT &&
	    chain_bytes(n) >= oiphlen + ICMP_MINLEN) {
		uint8_t itype;
		m_copydata(n, oiphlen, 1, &itype);
		if (!ICMP_INFOTYPE(itype)) {
			icmpstat.old_icmp++;
			goto freeit;
		}
	}
	if (n->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST))
		goto freeit;
	if (icmp_error_ratelimited())
		goto freeit;

	{
		/* The quote: the header and the first data bytes, as far as the chain holds them. */
		const int datalen = ntohs(oip->ip_len) > oiphlen ? ntohs(oip->ip_len) - oiphlen : 0;
		int icmplen = oiphlen + (datalen < icmpreturndatabytes ? datalen : icmpreturndatabytes);
		const int held = chain_bytes(n);
		if (icmplen > held)
			icmplen = held;
		/* Room for the message and the header put in front, in one buffer. */
		constexpr int most = MCLBYTES - ICMP_MINLEN - (int)sizeof(struct ip);
		if (icmplen > most)
			icmplen = most;
		const int len = icmplen + ICMP_MINLEN;

		m = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (m != nullptr && len + (int)sizeof(struct ip) > MHLEN) {
			m_clget(m, M_DONTWAIT);
			if ((m->m_flags & MB_EXTERNAL) == 0) {
				m_freem(m);
				m = nullptr;
			}
		}
		if (m == nullptr)
			goto freeit;
		m->m_len = len;
		/* At the end of the storage, so the header goes in front. */
		m->m_data += (m_trailingspace(m) - len) & ~3;

		if (type > ICMP_MAXTYPE)
			panic("icmp_error");
		icmpstat.out_by_type[type]++;
		struct icmp *icp = reinterpret_cast<struct icmp *>(m->m_data);
		icp->icmp_type = (uint8_t)type;
		icp->icmp_cksum = 0;
		if (type == ICMP_REDIRECT)
			icp->icmp_gwaddr.s_addr = dest;
		else {
			icp->icmp_void = 0;
			if (type == ICMP_PARAMPROB) {
				icp->icmp_pptr = (uint8_t)code;
				code = 0;
			} else if (type == ICMP_UNREACH && code == ICMP_UNREACH_NEEDFRAG &&
			    destifp != nullptr)
				icp->icmp_nextmtu = htons((uint16_t)destifp->if_stats.ifs_mtu);
		}
		icp->icmp_code = (uint8_t)code;
		m_copydata(n, 0, icmplen, reinterpret_cast<caddr_t>(&icp->icmp_ip));

		if (m_leadingspace(m) < (int)sizeof(struct ip))
			panic("icmp len");
		m->m_data -= sizeof(struct ip);
		m->m_len += (int)sizeof(struct ip);
		m->m_pkthdr.len = m->m_len;
		m->m_pkthdr.rcvif = n->m_pkthdr.rcvif;
		struct ip *nip = reinterpret_cast<struct ip *>(m->m_data);
		nip->ip_hl = sizeof(struct ip) >> 2;
		nip->ip_v = IPVERSION;
		nip->ip_tos = 0;
		nip->ip_len = htons((uint16_t)m->m_len);
		nip->ip_off = 0;
		nip->ip_p = IPPROTO_ICMP;
		nip->ip_sum = 0;
		nip->ip_src = oip->ip_src;
		nip->ip_dst = oip->ip_dst;
		icmp_reflect(m);
	}
freeit:
	m_freem(n);
}

void
icmp_init(void)
{
	if (icmp_redirect_timeout_secs != 0)
		icmp_redirect_timer_queue = rt_timer_queue_create(icmp_redirect_timeout_secs);
}

void
icmp_mtudisc_callback_register(void (*func)(struct in_addr))
{
	for (struct icmp_mtudisc_callback *mc = list_first(&icmp_mtudisc_callbacks);
	    mc != nullptr; mc = list_next(mc, &icmp_mtudisc_callback::mc_list))
		if (mc->mc_func == func)
			return;
	auto *mc = static_cast<struct icmp_mtudisc_callback *>(
	    malloc(sizeof(struct icmp_mtudisc_callback), M_PCB, M_NOSLEEP));
	if (mc == nullptr)
		panic("icmp_mtudisc_callback_register");
	mc->mc_func = func;
	list_insert_head(&icmp_mtudisc_callbacks, mc, &icmp_mtudisc_callback::mc_list);
}

namespace {

/* The control request of an error report, or -1 for a code this host does not know. */
int
icmp_error_request(int type, int code)
{
	switch (type) {
	case ICMP_UNREACH:
		switch (code) {
		case ICMP_UNREACH_NET: case ICMP_UNREACH_HOST: case ICMP_UNREACH_PROTOCOL:
		case ICMP_UNREACH_PORT: case ICMP_UNREACH_SRCFAIL:
			return code + PRC_UNREACH_NET;
		case ICMP_UNREACH_NEEDFRAG:
			return PRC_MSGSIZE;
		case ICMP_UNREACH_NET_UNKNOWN: case ICMP_UNREACH_NET_PROHIB: case ICMP_UNREACH_TOSNET:
			return PRC_UNREACH_NET;
		case ICMP_UNREACH_HOST_UNKNOWN: case ICMP_UNREACH_ISOLATED:
		case ICMP_UNREACH_HOST_PROHIB: case ICMP_UNREACH_TOSHOST:
			return PRC_UNREACH_HOST;
		}
		return -1;
	case ICMP_TIMXCEED:
		return code > 1 ? -1 : PRC_TIMXCEED_INTRANS + code;
	case ICMP_PARAMPROB:
		return code > 1 ? -1 : PRC_PARAMPROB;
	case ICMP_SOURCEQUENCH:
		return code != 0 ? -1 : PRC_QUENCH;
	}
	return -1;
}

/* Whether an error report quotes a whole header and the 8 bytes after it. */
bool
icmp_quote_ok(const struct icmp *icp, int icmplen)
{
	return icmplen >= ICMP_ADVLENMIN && icmplen >= ICMP_ADVLEN(icp) &&
	    icp->icmp_ip.ip_hl >= (sizeof(struct ip) >> 2);
}

} // namespace

void
icmp_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int hlen = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);

	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	const int icmplen = (int)ntohs(ip->ip_len) - hlen;
	if (icmplen < ICMP_MINLEN) {
		icmpstat.too_short++;
		m_freem(m);
		return;
	}
	int i = hlen + (icmplen < ICMP_ADVLENMIN ? icmplen : ICMP_ADVLENMIN);
	if (m->m_len < i && (m = m_pullup(m, i)) == nullptr) {
		icmpstat.too_short++;
		return;
	}
	ip = reinterpret_cast<struct ip *>(m->m_data);
	m->m_data += hlen;
	m->m_len -= hlen;
	const int sum = in_cksum(m, icmplen);
	m->m_data -= hlen;
	m->m_len += hlen;
	if (sum != 0) {
		icmpstat.bad_checksum++;
		m_freem(m);
		return;
	}
	struct icmp *icp = reinterpret_cast<struct icmp *>(m->m_data + hlen);
	const int code = icp->icmp_code;
	if (icp->icmp_type > ICMP_MAXTYPE) {
		rip_input(m, hlen, proto);
		return;
	}
	icmpstat.in_by_type[icp->icmp_type]++;

	switch (icp->icmp_type) {
	case ICMP_UNREACH: case ICMP_TIMXCEED: case ICMP_PARAMPROB: case ICMP_SOURCEQUENCH: {
		const int req = icmp_error_request(icp->icmp_type, code);
		if (req < 0)
			goto badcode;
		if (!icmp_quote_ok(icp, icmplen)) {
			icmpstat.bad_length++;
			goto freeit;
		}
		if (IN_MULTICAST(ntohl(icp->icmp_ip.ip_dst.s_addr)))
			goto badcode;
		/*
		 * The protocols read the ports after the quoted header, whatever its length:
		 * all of it and the 8 bytes after it must lie in the first mbuf.
		 */
		i = hlen + ICMP_ADVLEN(icp);
		if (m->m_len < i && (m = m_pullup(m, i)) == nullptr) {
			icmpstat.too_short++;
			return;
		}
		ip = reinterpret_cast<struct ip *>(m->m_data);
		icp = reinterpret_cast<struct icmp *>(m->m_data + hlen);
		icmp_src_addr.sin_addr = icp->icmp_ip.ip_dst;
		const struct protosw *pr = &inetsw[ip_protox[icp->icmp_ip.ip_p]];
		if (pr->pr_ctlinput != nullptr)
			(void)(*pr->pr_ctlinput)(req, sintosa(&icmp_src_addr), &icp->icmp_ip);
		break;
	}
	badcode:
		icmpstat.bad_code++;
		break;

	case ICMP_ECHO:
		icp->icmp_type = ICMP_ECHOREPLY;
		goto reflect;

	case ICMP_TSTAMP:
		if (icmplen < ICMP_TSLEN) {
			icmpstat.bad_length++;
			break;
		}
		icp->icmp_type = ICMP_TSTAMPREPLY;
		icp->icmp_rtime = iptime();
		icp->icmp_ttime = icp->icmp_rtime;
		goto reflect;

	case ICMP_MASKREQ: {
		if (icmpmaskrepl == 0)
			break;
		if (icmplen < ICMP_MASKLEN) {
			icmpstat.bad_length++;
			break;
		}
		if (ip->ip_dst.s_addr == htonl(INADDR_BROADCAST) || ip->ip_dst.s_addr == INADDR_ANY)
			icmp_dst_addr.sin_addr = ip->ip_src;
		else
			icmp_dst_addr.sin_addr = ip->ip_dst;
		struct ifnet *rcvif = m->m_pkthdr.rcvif;
		struct ifaddr *ifa = rcvif != nullptr ?
		    ifaof_ifpforaddr(sintosa(&icmp_dst_addr), rcvif) : nullptr;
		if (ifa == nullptr)
			break;
		struct in_ifaddr *ia = ifatoia(ifa);
		icp->icmp_type = ICMP_MASKREPLY;
		icp->icmp_mask = ia->ia_subnetmask;
		/* From 0.0.0.0: answered to the link's broadcast address or the peer. */
		if (ip->ip_src.s_addr == INADDR_ANY &&
		    (rcvif->if_status_flags & (IFFL_BROADCAST | IFFL_POINTTOPOINT)))
			ip->ip_src = ia->ia_bcastaddr.sin_addr;
		goto reflect;
	}

	case ICMP_REDIRECT: {
		if (code > ICMP_REDIRECT_TOSHOST)
			goto badcode;
		if (icmp_redirect_accept == 0)
			goto freeit;
		if (!icmp_quote_ok(icp, icmplen)) {
			icmpstat.bad_length++;
			break;
		}
		icmp_gw_addr.sin_addr = ip->ip_src;
		icmp_dst_addr.sin_addr = icp->icmp_gwaddr;
		icmp_src_addr.sin_addr = icp->icmp_ip.ip_dst;
		struct rtentry *rt = nullptr;
		rtredirect(sintosa(&icmp_src_addr), sintosa(&icmp_dst_addr), nullptr,
		    ROUTE_GATEWAY | ROUTE_HOST, sintosa(&icmp_gw_addr), &rt);
		if (rt != nullptr && icmp_redirect_timeout_secs != 0) {
			const int error = rt_timer_add(rt, icmp_redirect_timeout,
			    icmp_redirect_timer_queue);
			if (error != 0)
				log(LOG_ERR, "ICMP:  redirect failed to register timeout for route to %x, "
				    "code %d\n", icp->icmp_ip.ip_dst.s_addr, error);
		}
		if (rt != nullptr)
			rtfree(rt);
		pfctlinput(PRC_REDIRECT_HOST, sintosa(&icmp_src_addr));
		key_sa_routechange(sintosa(&icmp_src_addr));
		break;
	}

	default:
		break;
	}
	rip_input(m, hlen, proto);
	return;

reflect:
	icmpstat.reflected++;
	icmpstat.out_by_type[icp->icmp_type]++;
	icmp_reflect(m);
	return;

freeit:
	m_freem(m);
}

namespace {

/* The address record of ifp holding a, or null. */
struct in_ifaddr *
ifp_addr(struct ifnet *ifp, uint32_t a)
{
	for (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia != nullptr;
	    ia = tailq_next(ia, &in_ifaddr::ia_link))
		if (ia->ia_ifa.ifa_ifp == ifp && ia->ia_addr.sin_addr.s_addr == a)
			return ia;
	return nullptr;
}

/* The source of a reply to a message that was sent to t. */
struct in_ifaddr *
icmp_reflect_source(struct mbuf *m, struct in_addr t, struct in_addr dst)
{
	struct in_ifaddr *ia = in_ifaddr_lookup(t);
	if (ia != nullptr)
		return ia;
	struct ifnet *rcvif = m->m_pkthdr.rcvif;
	if (rcvif != nullptr && (rcvif->if_status_flags & IFFL_BROADCAST)) {
		for (ia = tailq_first(&in_ifaddrhead); ia != nullptr;
		    ia = tailq_next(ia, &in_ifaddr::ia_link))
			if (ia->ia_ifa.ifa_ifp == rcvif &&
			    ia->ia_bcastaddr.sin_addr.s_addr == t.s_addr)
				return ia;
	}
	if (rcvif != nullptr) {
		/* The source a connection to the sender would use, if it is this interface's. */
		struct route_cache ro;
		memset(&ro, 0, sizeof(ro));
		struct sockaddr_in sin;
		memset(&sin, 0, sizeof(sin));
		sin.sin_len = sizeof(sin);
		sin.sin_family = AF_INET;
		sin.sin_addr = dst;
		int error = 0;
		struct sockaddr_in *src = in_selectsrc(&sin, &ro, 0, nullptr, &error);
		ia = src != nullptr ? ifp_addr(rcvif, src->sin_addr.s_addr) : nullptr;
		if (ro.rc_rt != nullptr)
			rtfree(ro.rc_rt);
		if (ia != nullptr)
			return ia;
		for (ia = tailq_first(&in_ifaddrhead); ia != nullptr;
		    ia = tailq_next(ia, &in_ifaddr::ia_link))
			if (ia->ia_ifa.ifa_ifp == rcvif)
				return ia;
	}
	for (ia = tailq_first(&in_ifaddrhead); ia != nullptr;
	    ia = tailq_next(ia, &in_ifaddr::ia_link))
		if ((ia->ia_ifa.ifa_ifp->if_status_flags & IFFL_LOOPBACK) == 0)
			return ia;
	return nullptr;
}

/*
 * Appends the record-route, timestamp and security options of a received header to
 * opts (first hop, then options), as far as an options area holds them, padded to 4.
 */
void
icmp_copy_reply_options(struct mbuf *opts, const uint8_t *cp, int cnt)
{
	for (int optlen; cnt > 0; cnt -= optlen, cp += optlen) {
		const int opt = cp[IPOPT_OPTVAL];
		if (opt == IPOPT_EOL)
			break;
		if (opt == IPOPT_NOP) {
			optlen = 1;
			continue;
		}
		if (cnt < IPOPT_OLEN + 1)
			break;
		optlen = cp[IPOPT_OLEN];
		if (optlen < IPOPT_OLEN + 1 || optlen > cnt)
			break;
		if (opt != IPOPT_RR && opt != IPOPT_TS && opt != IPOPT_SECURITY)
			continue;
		if (opts->m_len - 4 + optlen > MAX_IPOPTLEN)
			continue;
		memcpy(opts->m_data + opts->m_len, cp, (size_t)optlen);
		opts->m_len += optlen;
	}
	while ((opts->m_len - 4) % 4 != 0 && opts->m_len - 4 < MAX_IPOPTLEN)
		opts->m_data[opts->m_len++] = IPOPT_EOL;
}

} // namespace

void
icmp_reflect(struct mbuf *m)
{
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	const int hlen = ip->ip_hl << 2;
	struct mbuf *opts = nullptr;

	if (!in_canforward(ip->ip_src) &&
	    (ntohl(ip->ip_src.s_addr) >> 24) != IN_LOOPBACKNET) {
		m_freem(m);
		return;
	}
	const struct in_addr t = ip->ip_dst;
	ip->ip_dst = ip->ip_src;
	struct in_ifaddr *ia = icmp_reflect_source(m, t, ip->ip_dst);
	if (ia == nullptr) {
		m_freem(m);
		return;
	}
	icmp_dst_addr.sin_addr = t;
	ip->ip_src = ia->ia_addr.sin_addr;
	ip->ip_ttl = MAXTTL;

	if (hlen > (int)sizeof(struct ip)) {
		opts = ip_srcroute();
		if (opts == nullptr && (opts = m_get(M_DONTWAIT, MT_HEADER)) != nullptr) {
			opts->m_len = 4;
			memset(opts->m_data, 0, 4);
		}
		if (opts != nullptr)
			icmp_copy_reply_options(opts, reinterpret_cast<uint8_t *>(ip + 1),
			    hlen - (int)sizeof(struct ip));
		ip_stripoptions(m, nullptr);
	}
	m_tag_delete_nonpersistent(m);
	m->m_flags &= ~(MB_LINK_BCAST | MB_LINK_MCAST);
	m->m_pkthdr.csum_flags = 0;
	icmp_send(m, opts);
	if (opts != nullptr)
		m_free(opts);
}

void
icmp_send(struct mbuf *m, struct mbuf *opts)
{
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	const int hlen = ip->ip_hl << 2;
	/* The sum is written into the ICMP header: it must follow the IP header. */
	if (m->m_len < hlen + ICMP_MINLEN) {
		if ((m = m_pullup(m, hlen + ICMP_MINLEN)) == nullptr) {
			return;
		}
		ip = reinterpret_cast<struct ip *>(m->m_data);
	}
	m->m_data += hlen;
	m->m_len -= hlen;
	struct icmp *icp = reinterpret_cast<struct icmp *>(m->m_data);
	icp->icmp_cksum = 0;
	icp->icmp_cksum = (uint16_t)in_cksum(m, (int)ntohs(ip->ip_len) - hlen);
	m->m_data -= hlen;
	m->m_len += hlen;
	(void)ip_output(m, opts, nullptr, 0, nullptr, nullptr);
}

int
ip_next_mtu(int mtu, int dir)
{
	int i = 0;
	while (i < ICMP_NPLATEAUS && mtu < icmp_mtu_plateaus[i])
		i++;
	if (dir < 0)
		return i == 0 ? 0 : icmp_mtu_plateaus[i - 1];
	if (i >= ICMP_NPLATEAUS || icmp_mtu_plateaus[i] == 0)
		return 0;
	if (icmp_mtu_plateaus[i] < mtu)
		return icmp_mtu_plateaus[i];
	return i + 1 < ICMP_NPLATEAUS ? icmp_mtu_plateaus[i + 1] : 0;
}

void
icmp_mtudisc(struct icmp *icp, struct in_addr faddr)
{
	int mtu = ntohs(icp->icmp_nextmtu);
	struct rtentry *rt = rtalloc1(sintosa(&icmp_src_addr), 1);
	if (rt == nullptr)
		return;
	if ((rt->rt_flags & ROUTE_HOST) == 0) {
		struct rtentry *nrt = nullptr;
		const int error = rtrequest(RTM_REQ_ADD, sintosa(&icmp_src_addr), rt->rt_gateway,
		    nullptr, ROUTE_GATEWAY | ROUTE_HOST | ROUTE_DYNAMIC, &nrt);
		if (error != 0 || nrt == nullptr) {
			rtfree(rt);
			return;
		}
		nrt->rt_metrics = rt->rt_metrics;
		rtfree(rt);
		rt = nrt;
	}
	if (rt_timer_add(rt, icmp_mtudisc_timeout, ip_mtudisc_timeout_q) != 0) {
		rtfree(rt);
		return;
	}
	const int ifmtu = rt->rt_ifp != nullptr ? (int)rt->rt_ifp->if_stats.ifs_mtu : 0;
	if (mtu == 0) {
		/* An old router does not say; guess from the length it could not pass. */
		mtu = ntohs(icp->icmp_ip.ip_len);
		if (rt->rt_metrics.rm_mtu != 0 && mtu > (int)rt->rt_metrics.rm_mtu)
			mtu -= icp->icmp_ip.ip_hl << 2;
		if (mtu == 0)
			mtu = rt->rt_metrics.rm_mtu != 0 ? (int)rt->rt_metrics.rm_mtu : ifmtu;
		int i = 0;
		while (i < ICMP_NPLATEAUS - 1 && icmp_mtu_plateaus[i] >= mtu)
			i++;
		mtu = icmp_mtu_plateaus[i];
	}
	if ((rt->rt_metrics.rm_locks & METRIC_MTU) == 0) {
		if (mtu < 296 || mtu > ifmtu) {
			/* A report that cannot be trusted: discovery stops for this route. */
			rt->rt_metrics.rm_locks |= METRIC_MTU;
		} else if (rt->rt_metrics.rm_mtu == 0 || (int)rt->rt_metrics.rm_mtu > mtu) {
			rt->rt_metrics.rm_mtu = (uint32_t)mtu;
			icmpstat.pmtu_changes++;
		}
	}
	rtfree(rt);
	for (struct icmp_mtudisc_callback *mc = list_first(&icmp_mtudisc_callbacks);
	    mc != nullptr; mc = list_next(mc, &icmp_mtudisc_callback::mc_list))
		(*mc->mc_func)(faddr);
}

namespace {
void
delete_route(struct rtentry *rt)
{
	(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt),
	    (int)rt->rt_flags, nullptr);
}
} // namespace

void
icmp_mtudisc_timeout(struct rtentry *rt, struct rttimer *)
{
	if (rt == nullptr)
		panic("icmp_mtudisc_timeout:  bad route to timeout");
	if ((rt->rt_flags & (ROUTE_DYNAMIC | ROUTE_HOST)) == (ROUTE_DYNAMIC | ROUTE_HOST))
		delete_route(rt);
	else if ((rt->rt_metrics.rm_locks & METRIC_MTU) == 0)
		rt->rt_metrics.rm_mtu = 0;
}

void
icmp_redirect_timeout(struct rtentry *rt, struct rttimer *)
{
	if (rt == nullptr)
		panic("icmp_redirect_timeout:  bad route to timeout");
	if ((rt->rt_flags & (ROUTE_DYNAMIC | ROUTE_HOST)) == (ROUTE_DYNAMIC | ROUTE_HOST))
		delete_route(rt);
}

uint32_t
iptime(void)
{
	struct timeval tv;
	microtime(&tv);
	const uint32_t ms = (uint32_t)(tv.tv_sec % 86400) * 1000 + (uint32_t)(tv.tv_usec / 1000);
	return htonl(ms);
}

KERNEL_END

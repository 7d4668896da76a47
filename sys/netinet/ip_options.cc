// Options of received IPv4 headers: validation, source routes, record route and
// timestamps; the saved source route and its reversal; the option strip.
#include "kern/systm.h"
#include "kern/mbuf.h"
#include "kern/subr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/ip_var.h"

KERNEL_BEGIN

struct route_cache ipforward_rt;
int ip_nhops;

namespace {

/* A look-up address, rewritten before every use. */
struct sockaddr_in ipaddr;

/* The last completed source route: its sender, then the option as received (≤ 43 bytes). */
struct {
	struct in_addr	dst;
	uint8_t		nop;
	uint8_t		srcopt[3];	/* code, length, pointer */
	struct in_addr	route[MAX_IPOPTLEN / 4];
} ip_saved_route;
static_assert(sizeof(ip_saved_route) == 4 + 4 + MAX_IPOPTLEN, "saved route layout");
constexpr unsigned SAVED_OPT_MAX = sizeof(ip_saved_route.srcopt) + sizeof(ip_saved_route.route);

struct sockaddr *
lookup_addr(struct in_addr a)
{
	ipaddr.sin_len = sizeof(ipaddr);
	ipaddr.sin_family = AF_INET;
	ipaddr.sin_addr = a;
	return reinterpret_cast<struct sockaddr *>(&ipaddr);
}

struct in_ifaddr *
ia_of(struct ifaddr *ifa)
{
	return ifa == nullptr ? nullptr : ifatoia(ifa);
}

} // namespace

struct in_ifaddr *
ip_rtaddr(struct in_addr dst)
{
	auto *sin = reinterpret_cast<struct sockaddr_in *>(&ipforward_rt.rc_dst);
	if (ipforward_rt.rc_rt == nullptr || sin->sin_family != AF_INET ||
	    sin->sin_addr.s_addr != dst.s_addr) {
		if (ipforward_rt.rc_rt != nullptr) {
			rtfree(ipforward_rt.rc_rt);
			ipforward_rt.rc_rt = nullptr;
		}
		sin->sin_len = sizeof(*sin);
		sin->sin_family = AF_INET;
		sin->sin_addr = dst;
		ipforward_rt.rc_rt = rtalloc1(&ipforward_rt.rc_dst, 1);
	}
	if (ipforward_rt.rc_rt == nullptr)
		return nullptr;
	return ia_of(ipforward_rt.rc_rt->rt_ifa);
}

void
save_rte(const uint8_t *option, struct in_addr src)
{
	const unsigned olen = option[IPOPT_OLEN];
	if (ipprintfs)
		printf("save_rte: olen %d\n", olen);
	if (olen > SAVED_OPT_MAX)
		return;
	memcpy(ip_saved_route.srcopt, option, olen);
	ip_nhops = (int)(olen - IPOPT_OFFSET - 1) / 4;
	ip_saved_route.dst = src;
}

struct mbuf *
ip_srcroute(void)
{
	if (ip_nhops <= 0)
		return nullptr;
	struct mbuf *m = m_get(M_DONTWAIT, MT_SOOPTS);
	if (m == nullptr)
		return nullptr;
	const int nhops = ip_nhops;
	m->m_len = 8 + 4 * nhops;
	uint8_t *q = reinterpret_cast<uint8_t *>(m->m_data);
	if (ipprintfs)
		printf("ip_srcroute: nhops %d mlen %d", nhops, m->m_len);
	/* The first hop is the last address the route listed. */
	memcpy(q, &ip_saved_route.route[nhops - 1], 4);
	if (ipprintfs)
		printf(" hops %x", ntohl(ip_saved_route.route[nhops - 1].s_addr));
	q[4] = IPOPT_NOP;
	q[5] = ip_saved_route.srcopt[IPOPT_OPTVAL];
	/* The length of what follows, whatever slack the received option carried. */
	q[6] = (uint8_t)(IPOPT_OFFSET + 1 + 4 * nhops);
	q[7] = IPOPT_MINOFF;
	q += 8;
	for (int i = nhops - 2; i >= 0; i--, q += 4) {
		memcpy(q, &ip_saved_route.route[i], 4);
		if (ipprintfs)
			printf(" %x", ntohl(ip_saved_route.route[i].s_addr));
	}
	memcpy(q, &ip_saved_route.dst, 4);
	if (ipprintfs)
		printf(" %x\n", ntohl(ip_saved_route.dst.s_addr));
	return m;
}

int
ip_dooptions(struct mbuf *m)
{
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	uint8_t *const base = reinterpret_cast<uint8_t *>(ip);
	const struct in_addr dst = ip->ip_dst;
	int type = ICMP_PARAMPROB, code = 0;
	bool forward = false;
	int cnt = (ip->ip_hl << 2) - (int)sizeof(struct ip);
	uint8_t *cp = base + sizeof(struct ip);
	int optlen;

	for (; cnt > 0; cnt -= optlen, cp += optlen) {
		const uint8_t opt = cp[IPOPT_OPTVAL];
		if (opt == IPOPT_EOL)
			break;
		if (opt == IPOPT_NOP)
			optlen = 1;
		else {
			if (cnt < IPOPT_OLEN + 1) {
				code = (int)(&cp[IPOPT_OLEN] - base);
				goto bad;
			}
			optlen = cp[IPOPT_OLEN];
			if (optlen < IPOPT_OLEN + 1 || optlen > cnt) {
				code = (int)(&cp[IPOPT_OLEN] - base);
				goto bad;
			}
		}
		switch (opt) {
		case IPOPT_LSRR:
		case IPOPT_SSRR: {
			if (!ip_allowsrcrt) {
				type = ICMP_UNREACH;
				code = ICMP_UNREACH_NET_PROHIB;
				goto bad;
			}
			if (optlen < IPOPT_OFFSET + 1) {
				code = (int)(&cp[IPOPT_OLEN] - base);
				goto bad;
			}
			int off = cp[IPOPT_OFFSET];
			if (off < IPOPT_MINOFF) {
				code = (int)(&cp[IPOPT_OFFSET] - base);
				goto bad;
			}
			if (ifa_ifwithaddr(lookup_addr(ip->ip_dst)) == nullptr) {
				if (opt == IPOPT_SSRR) {
					type = ICMP_UNREACH;
					code = ICMP_UNREACH_SRCFAIL;
					goto bad;
				}
				break;	/* a loose route passing by: not ours to act on */
			}
			off--;	/* from 0 */
			if (off > optlen - 4) {
				save_rte(cp, ip->ip_src);
				break;
			}
			struct in_addr next;
			memcpy(&next, cp + off, 4);
			struct in_ifaddr *ia = opt == IPOPT_SSRR ?
			    ia_of(ifa_ifwithladdr(lookup_addr(next))) : ip_rtaddr(next);
			if (ia == nullptr) {
				type = ICMP_UNREACH;
				code = ICMP_UNREACH_SRCFAIL;
				goto bad;
			}
			ip->ip_dst = next;
			memcpy(cp + off, &ia->ia_addr.sin_addr, 4);
			cp[IPOPT_OFFSET] = (uint8_t)(cp[IPOPT_OFFSET] + 4);
			if (!IN_MULTICAST(ntohl(next.s_addr)))
				forward = true;
			break;
		}
		case IPOPT_RR: {
			if (optlen < IPOPT_OFFSET + 1) {
				code = (int)(&cp[IPOPT_OLEN] - base);
				goto bad;
			}
			int off = cp[IPOPT_OFFSET];
			if (off < IPOPT_MINOFF) {
				code = (int)(&cp[IPOPT_OFFSET] - base);
				goto bad;
			}
			off--;
			if (off > optlen - 4)
				break;	/* full */
			struct in_ifaddr *ia = ia_of(ifa_ifwithaddr(lookup_addr(ip->ip_dst)));
			if (ia == nullptr)
				ia = ip_rtaddr(ip->ip_dst);
			if (ia == nullptr) {
				type = ICMP_UNREACH;
				code = ICMP_UNREACH_HOST;
				goto bad;
			}
			memcpy(cp + off, &ia->ia_addr.sin_addr, 4);
			cp[IPOPT_OFFSET] = (uint8_t)(cp[IPOPT_OFFSET] + 4);
			break;
		}
		case IPOPT_TS: {
			if (optlen < 4 || optlen > MAX_IPOPTLEN) {
				code = (int)(&cp[IPOPT_OLEN] - base);
				goto bad;
			}
			int off = cp[IPOPT_OFFSET];
			if (off < 5) {
				code = (int)(&cp[IPOPT_OFFSET] - base);
				goto bad;
			}
			if (off > optlen - 4) {
				/* No room: count it in the upper nibble; a wrap is an error. */
				const unsigned overflow = ((cp[3] >> 4) + 1) & 0xf;
				cp[3] = (uint8_t)((cp[3] & 0xf) | overflow << 4);
				if (overflow == 0) {
					code = (int)(&cp[IPOPT_OFFSET] - base);
					goto bad;
				}
				break;
			}
			off--;
			switch (cp[3] & 0xf) {
			case IPOPT_TS_TSONLY:
				break;
			case IPOPT_TS_TSANDADDR: {
				if (off + 8 > optlen) {
					code = (int)(&cp[IPOPT_OFFSET] - base);
					goto bad;
				}
				struct in_ifaddr *ia = m->m_pkthdr.rcvif == nullptr ? nullptr :
				    ia_of(ifaof_ifpforaddr(lookup_addr(dst), m->m_pkthdr.rcvif));
				if (ia == nullptr)
					continue;	/* option left as it came */
				memcpy(cp + off, &ia->ia_addr.sin_addr, 4);
				off += 4;
				cp[IPOPT_OFFSET] = (uint8_t)(cp[IPOPT_OFFSET] + 4);
				break;
			}
			case IPOPT_TS_PRESPEC: {
				if (off + 8 > optlen) {
					code = (int)(&cp[IPOPT_OFFSET] - base);
					goto bad;
				}
				struct in_addr named;
				memcpy(&named, cp + off, 4);
				if (ifa_ifwithaddr(lookup_addr(named)) == nullptr)
					continue;	/* not for this host to stamp */
				off += 4;
				cp[IPOPT_OFFSET] = (uint8_t)(cp[IPOPT_OFFSET] + 4);
				break;
			}
			default:
				code = (int)(&cp[3] - base);
				goto bad;
			}
			const uint32_t now = iptime();
			memcpy(cp + off, &now, 4);
			cp[IPOPT_OFFSET] = (uint8_t)(cp[IPOPT_OFFSET] + 4);
			break;
		}
		default:
			break;
		}
	}
	if (forward) {
		if (ip_forwsrcrt)
			ip_forward(m, 1);
		else
			icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_SRCFAIL, 0, nullptr);
		return 1;
	}
	return 0;
bad:
	icmp_error(m, type, code, 0, nullptr);
	ipstat.bad_options++;
	return 1;
}

void
ip_stripoptions(struct mbuf *m, struct mbuf *)
{
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	const int olen = (ip->ip_hl << 2) - (int)sizeof(struct ip);
	if (olen <= 0)
		return;
	uint8_t *opts = reinterpret_cast<uint8_t *>(ip + 1);
	const int rest = m->m_len - (int)sizeof(struct ip) - olen;
	if (rest > 0)
		memmove(opts, opts + olen, (size_t)rest);
	m->m_len -= olen;
	if (m->m_flags & M_PKTHDR)
		m->m_pkthdr.len -= olen;
	ip->ip_len = htons((uint16_t)(ntohs(ip->ip_len) - olen));
	ip->ip_hl = sizeof(struct ip) >> 2;
}

KERNEL_END

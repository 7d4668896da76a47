// ICMPv6 redirects: a host takes a better first hop (or learns a destination is on-link)
// from its current router; a router tells a neighbour when it sends a packet back out of
// the interface it came in by.
#include "kern/systm.h"
#include "kern/domain.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "netinet/in_pcb.h"
#include "netinet6/icmp6.h"
#include "netinet6/icmp6_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

// Handles both sides of an ICMPv6 redirect, split by ip6_forwarding: a host acts on what it
// receives, a forwarding node only sends. The receiving path checks the sender against the current
// route to the destination, feeds the neighbour cache, installs a host route through the new
// router if there is one, and then tells the transports and the key code. The sending path builds
// the message in a fresh mbuf, appends the offending packet as a quote and passes the chain to
// ip6_output. Link-local addresses carry the interface index in their second 16-bit word while
// inside the kernel, so one path inserts it and the other clears it.
KERNEL_BEGIN

namespace {

constexpr int kHdr = sizeof(struct ip6_hdr);
// 8 fixed bytes, then two 16-byte addresses: the target at offset 8, the destination at 24,
// options from 40 on.
constexpr int kRedirect = 40;	/* type to destination */
constexpr int kRedirHdrOpt = 8;	/* the redirected-header option's own bytes */

struct sockaddr *
sa(struct sockaddr_in6 *s)
{
	return reinterpret_cast<struct sockaddr *>(s);
}

} // namespace

const char *
icmp6_redirect_diag(const struct in6_addr *src, const struct in6_addr *dst,
    const struct in6_addr *tgt)
{
	// One buffer serves every call, so the text holds only until the next one; callers here pass
	// it straight to log.
	static char buf[1024];
	snprintf(buf, sizeof(buf), "(src=%s dst=%s tgt=%s)", ip6_sprintf(src), ip6_sprintf(dst),
	    ip6_sprintf(tgt));
	return buf;
}

// Consumes m on every path. The checks run before anything is changed, so a message that fails one
// leaves routes and neighbour cache as they were; those that end at bad are counted in
// bad_redirect.
void
icmp6_redirect_input(struct mbuf *m, int off)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	if (ifp == nullptr || ip6_forwarding || !icmp6_rediraccept) {
		m_freem(m);
		return;
	}
	// The header is copied out because m_pulldown may rearrange the chain, which would leave a
	// pointer into it stale.
	struct ip6_hdr ip6;
	m_copydata(m, 0, kHdr, &ip6);
	const int icmp6len = ntohs(ip6.ip6_plen);
	if (icmp6len < kRedirect) {
		icmp6stat.too_short++;
		m_freem(m);
		return;
	}
	int noff;
	// m_pulldown frees the whole chain when it fails, so that path must not free m again. On
	// success m is still the head and is what gets freed later.
	struct mbuf *n = m_pulldown(m, off, icmp6len, &noff);
	if (n == nullptr) {
		icmp6stat.too_short++;
		return;
	}
	uint8_t *p = reinterpret_cast<uint8_t *>(n->m_data) + noff;
	struct in6_addr tgt, dst;
	memcpy(&tgt, p + 8, sizeof(tgt));
	memcpy(&dst, p + 24, sizeof(dst));
	// On the wire this word is zero; the kernel's form is needed for the comparisons and lookups
	// below. On interface 3, fe80::1 becomes fe80:3::1.
	if (in6_is_addr_linklocal(&tgt))
		tgt.s6_addr16[1] = htons(ifp->if_table_index);
	if (in6_is_addr_linklocal(&dst))
		dst.s6_addr16[1] = htons(ifp->if_table_index);
	const struct in6_addr src = ip6.ip6_src;
	// Declared ahead of the first goto, since C++ forbids a jump past an initialised variable into
	// its scope. The later locals sit in inner blocks for the same reason.
	bool is_router = false, is_onlink = false;
	struct nd_option_set ndopts;
	uint8_t *lladdr = nullptr;
	int lladdrlen = 0;

	if (!in6_is_addr_linklocal(&src)) {
		if (nd6_debug)
			log(LOG_ERR, "ICMP6 redirect sent from %s rejected; must be from linklocal\n",
			    ip6_sprintf(&src));
		goto bad;
	}
	// Each router lowers the hop limit, so 255 on arrival shows that the packet was not forwarded
	// and comes from this link.
	if (ip6.ip6_hlim != 255) {
		if (nd6_debug)
			log(LOG_ERR, "ICMP6 redirect sent from %s rejected; hlim=%d (must be 255)\n",
			    ip6_sprintf(&src), ip6.ip6_hlim);
		goto bad;
	}
	{
		/* Only the router we use for the destination may send us elsewhere. */
		struct sockaddr_in6 sdst;
		sin6_set(&sdst, &dst);
		struct rtentry *rt = rtalloc1(sa(&sdst), 0);
		if (rt == nullptr) {
			if (nd6_debug)
				log(LOG_ERR, "ICMP6 redirect rejected; no route found for redirect "
				    "dst: %s\n", icmp6_redirect_diag(&src, &dst, &tgt));
			goto bad;
		}
		if (rt->rt_gateway == nullptr || rt->rt_gateway->sa_family != AF_INET6) {
			if (nd6_debug)
				log(LOG_ERR, "ICMP6 redirect rejected; no route with inet6 gateway "
				    "found for redirect dst: %s\n", icmp6_redirect_diag(&src, &dst, &tgt));
			rtfree(rt);
			goto bad;
		}
		// Copied before rtfree, because the gateway's storage belongs to the route and may go with
		// it.
		const struct in6_addr gw =
		    reinterpret_cast<struct sockaddr_in6 *>(rt->rt_gateway)->sin6_addr;
		rtfree(rt);
		if (!in6_are_addr_equal(&src, &gw)) {
			if (nd6_debug)
				log(LOG_ERR, "ICMP6 redirect rejected; not equal to gw-for-src=%s "
				    "(must be same): %s\n", ip6_sprintf(&gw),
				    icmp6_redirect_diag(&src, &dst, &tgt));
			goto bad;
		}
	}
	if (in6_is_addr_multicast(&dst)) {
		if (nd6_debug)
			log(LOG_ERR, "ICMP6 redirect rejected; redirect dst must be unicast: %s\n",
			    icmp6_redirect_diag(&src, &dst, &tgt));
		goto bad;
	}
	is_router = in6_is_addr_linklocal(&tgt);
	// A target equal to the destination means the destination is itself a neighbour. A link-local
	// destination can make both flags true, and the on-link reading then wins in the code below.
	is_onlink = in6_are_addr_equal(&tgt, &dst);
	if (!is_router && !is_onlink) {
		if (nd6_debug)
			log(LOG_ERR, "ICMP6 redirect rejected; neither router case nor onlink case: "
			    "%s\n", icmp6_redirect_diag(&src, &dst, &tgt));
		goto bad;
	}

	nd6_option_init(p + kRedirect, icmp6len - kRedirect, &ndopts);
	if (nd6_options(&ndopts) < 0) {
		if (nd6_debug)
			log(LOG_INFO, "icmp6_redirect_input: invalid ND option, rejected: %s\n",
			    icmp6_redirect_diag(&src, &dst, &tgt));
		m_freem(m);
		return;
	}
	if (ndopts.nd_opts_tgt_lladdr != nullptr) {
		lladdr = ndopts.nd_opts_tgt_lladdr + 2;
		// The length field counts units of 8 bytes and includes the type and length bytes: a
		// 6-byte address gives 2 + 6 = 8 bytes, a field of 1. The check that follows therefore
		// compares whole option sizes, not address sizes.
		lladdrlen = ndopts.nd_opts_tgt_lladdr[1] << 3;
	}
	if (lladdr != nullptr && nd6_lladdr_optlen(ifp->if_stats.ifs_addrlen) != lladdrlen) {
		if (nd6_debug)
			log(LOG_INFO, "icmp6_redirect_input: lladdrlen mismatch for %s "
			    "(if %d, icmp6 packet %d): %s\n", ip6_sprintf(&tgt),
			    ifp->if_stats.ifs_addrlen, lladdrlen - 2,
			    icmp6_redirect_diag(&src, &dst, &tgt));
		goto bad;
	}

	(void)nd6_cache_lladdr(ifp, &tgt, lladdr, lladdrlen, ND_REDIRECT, is_onlink ? 0 : 1);

	{
		struct sockaddr_in6 sdst;
		sin6_set(&sdst, &dst);
		// Only the router case needs a route with a gateway; for an on-link destination the
		// neighbour cache update above is the change.
		if (!is_onlink) {
			struct sockaddr_in6 sgw, ssrc;
			sin6_set(&sgw, &tgt);
			sin6_set(&ssrc, &src);
			struct rtentry *newrt = nullptr;
			rtredirect(sa(&sdst), sa(&sgw), nullptr, ROUTE_GATEWAY | ROUTE_HOST, sa(&ssrc),
			    &newrt);
			// The timer lets the learned route expire after the queue's period; with no queue the
			// route gets no timer. rtfree gives back only the reference that rtredirect handed
			// out.
			if (newrt != nullptr) {
				if (icmp6_redirect_timeout_queue != nullptr)
					(void)rt_timer_add(newrt, icmp6_redirect_timeout,
					    icmp6_redirect_timeout_queue);
				rtfree(newrt);
			}
		}
		// Done in both cases, so that transports and security associations holding a cached route
		// to this destination look it up again.
		pfctlinput(PRC_REDIRECT_HOST, sa(&sdst));
		key_sa_routechange(sa(&sdst));
	}
	m_freem(m);
	return;
bad:
	icmp6stat.bad_redirect++;
	m_freem(m);
}

// Takes over m0 whatever happens: it is either quoted in the redirect or freed. rt stays the
// caller's.
void
icmp6_redirect_output(struct mbuf *m0, struct rtentry *rt)
{
	icmp6_count_error(&icmp6stat.out_error_hist, ND_REDIRECT, 0);
	// These are declared without initialisers so that the jumps to fail are legal; m alone must be
	// null from the start, since fail tests it.
	struct mbuf *m = nullptr;
	struct ifnet *ifp;
	int room, len;
	uint8_t *p;
	struct ip6_hdr *ip6;
	struct in6_ifaddr *ll;
	struct in6_addr tgt, dst;

	if (!ip6_forwarding || m0 == nullptr || rt == nullptr || (rt->rt_flags & ROUTE_UP) == 0 ||
	    rt->rt_ifp == nullptr)
		goto fail;
	ifp = rt->rt_ifp;
	// m_pullup frees the chain on failure, and the assignment leaves m0 null, so fail does not
	// free it twice.
	if (m0->m_len < kHdr && (m0 = m_pullup(m0, kHdr)) == nullptr)
		goto fail;
	{
		const auto *sip6 = reinterpret_cast<const struct ip6_hdr *>(m0->m_data);
		struct sockaddr_in6 src_sa;
		sin6_set(&src_sa, &sip6->ip6_src);
		src_sa.sin6_scope_id = (uint32_t)in6_addr2scopeid(ifp, &sip6->ip6_src);
		// A redirect only helps a sender that shares the outgoing link, so the packet's source
		// must be a neighbour on that interface.
		if (!nd6_is_addr_neighbor(&src_sa, ifp))
			goto fail;
		if (in6_is_addr_multicast(&sip6->ip6_dst))
			goto fail;
		if (icmp6_rate_limited())
			goto fail;
	}

	m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m == nullptr)
		goto fail;
	m_clget(m, M_DONTWAIT);
	m->m_pkthdr.rcvif = nullptr;
	m->m_len = 0;
	room = m_trailingspace(m);
	// Capping the whole message at the IPv6 minimum MTU lets it cross any link without
	// fragmentation.
	if (room > IPV6_MMTU)
		room = IPV6_MMTU;
	if (room < kHdr + 8 + nd6_lladdr_optlen(ifp->if_stats.ifs_addrlen))
		goto fail;

	ll = in6ifa_ifpforlinklocal(ifp, IN6_IFF_NOTREADY | IN6_IFF_ANYCAST);
	if (ll == nullptr)
		goto fail;

	ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	// Also zeroes the code, checksum and reserved fields; the checksum has to be zero when
	// in6_cksum runs over the message.
	memset(ip6, 0, kHdr + kRedirect);
	{
		const auto *sip6 = reinterpret_cast<const struct ip6_hdr *>(m0->m_data);
		*reinterpret_cast<uint8_t *>(&ip6->ip6_flow) = IPV6_VERSION;
		ip6->ip6_nxt = IPPROTO_ICMPV6;
		ip6->ip6_hlim = 255;
		ip6->ip6_src = ll->ia_address.sin6_addr;
		ip6->ip6_dst = sip6->ip6_src;
		// With a gateway route the better hop is that gateway, which must be known by its
		// link-local address because the receiver accepts no other router target. Otherwise target
		// and destination are equal, which tells the receiver that the destination is on-link.
		if (rt->rt_flags & ROUTE_GATEWAY) {
			const struct sockaddr *g = rt->rt_gateway;
			if (g == nullptr || g->sa_family != AF_INET6)
				goto fail;
			tgt = reinterpret_cast<const struct sockaddr_in6 *>(g)->sin6_addr;
			if (!in6_is_addr_linklocal(&tgt))
				goto fail;
		} else {
			tgt = sip6->ip6_dst;
		}
		dst = sip6->ip6_dst;
	}
	p = reinterpret_cast<uint8_t *>(m->m_data) + kHdr;
	p[0] = ND_REDIRECT;
	memcpy(p + 8, &tgt, sizeof(tgt));
	memcpy(p + 24, &dst, sizeof(dst));
	len = kHdr + kRedirect;

	/* The target's link address, when the neighbour cache knows it. */
	if (struct rtentry *rt_router = nd6_lookup(&tgt, 0, ifp)) {
		auto *sdl = reinterpret_cast<struct sockaddr_link *>(rt_router->rt_gateway);
		// Only a resolved neighbour entry will do: a route with link-layer data whose gateway is a
		// non-empty link address. Otherwise the option is left out and the redirect still goes.
		if (rt_router->rt_llinfo != nullptr && (rt_router->rt_flags & ROUTE_GATEWAY) == 0 &&
		    (rt_router->rt_flags & ROUTE_LLINFO) && sdl != nullptr &&
		    sdl->sdl_af == AF_LINK && sdl->sdl_alen != 0) {
			const int olen = nd6_lladdr_optlen(sdl->sdl_alen);
			if (len + olen <= room) {
				uint8_t *o = reinterpret_cast<uint8_t *>(m->m_data) + len;
				memset(o, 0, (size_t)olen);
				o[0] = ND_OPT_TARGET_LINKADDR;
				o[1] = (uint8_t)(olen >> 3);
				memcpy(o + 2, sdl_lladdr(sdl), sdl->sdl_alen);
				len += olen;
			}
		}
	}
	m->m_pkthdr.len = m->m_len = len;

	/* As much of the packet as fits; none of one that came decrypted. */
	if ((m0->m_flags & MB_DECRYPTED) == 0 && len + kRedirHdrOpt <= room) {
		// Options are multiples of 8 bytes, so the quote is cut to fit. With room 1280 and len 88,
		// optlen is 1192 and a 1500-byte packet loses 316 bytes from its tail to leave 1184,
		// giving a length field of 149. A 100-byte packet is cut to 96, giving 13.
		const int optlen = (room - len) & ~7;
		if (m0->m_pkthdr.len > optlen - kRedirHdrOpt)
			m_adj(m0, (optlen - kRedirHdrOpt) - m0->m_pkthdr.len);
		else if (m0->m_pkthdr.len % 8 != 0)
			m_adj(m0, -(m0->m_pkthdr.len % 8));
		uint8_t *o = reinterpret_cast<uint8_t *>(m->m_data) + len;
		memset(o, 0, kRedirHdrOpt);
		o[0] = ND_OPT_REDIRECTED_HEADER;
		o[1] = (uint8_t)((kRedirHdrOpt + m0->m_pkthdr.len) >> 3);
		len += kRedirHdrOpt;
		m->m_len = len;
		/* The quote goes on the wire: no interface index in its addresses. */
		if (m0->m_pkthdr.len >= kHdr) {
			const auto *q = reinterpret_cast<const struct ip6_hdr *>(m0->m_data);
			if ((in6_is_scope_linklocal(&q->ip6_src) || in6_is_scope_linklocal(&q->ip6_dst)) &&
			    m_makewritable(&m0, 0, kHdr, M_DONTWAIT) == 0) {
				// The pointer is taken afresh, since m_makewritable may have replaced the mbuf
				// that q points into.
				auto *w = reinterpret_cast<struct ip6_hdr *>(m0->m_data);
				in6_clearscope(&w->ip6_src);
				in6_clearscope(&w->ip6_dst);
			}
		}
		m->m_pkthdr.len = len + m0->m_pkthdr.len;
		m->m_next = m0;
		m0 = nullptr;
	} else {
		m_freem(m0);
		m0 = nullptr;
	}

	{
		// The index had to stay in the target until nd6_lookup was done. It goes now, before the
		// checksum, which must cover the bytes as they are sent, quote included.
		p = reinterpret_cast<uint8_t *>(m->m_data) + kHdr;
		struct in6_addr t, d;
		memcpy(&t, p + 8, sizeof(t));
		memcpy(&d, p + 24, sizeof(d));
		in6_clearscope(&t);
		in6_clearscope(&d);
		memcpy(p + 8, &t, sizeof(t));
		memcpy(p + 24, &d, sizeof(d));
		ip6->ip6_plen = htons((uint16_t)(m->m_pkthdr.len - kHdr));
		const uint16_t sum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, kHdr,
		    (uint32_t)(m->m_pkthdr.len - kHdr));
		memcpy(p + 2, &sum, sizeof(sum));
	}
	{
		struct ifnet *outif = nullptr;
		const int error = ip6_output(m, nullptr, nullptr, 0, nullptr, nullptr, &outif);
		if (struct icmp6_if_stats *st = nd6_icmp6_ifstats(outif)) {
			if (error != 0)
				st->out_error++;
			// Counts the attempt even when ip6_output failed. The mbuf chain is gone by now in
			// either case.
			st->out_msg++;
			st->out_redirect++;
		}
		icmp6stat.out_hist[ND_REDIRECT]++;
	}
	return;
fail:
	if (m != nullptr)
		m_freem(m);
	if (m0 != nullptr)
		m_freem(m0);
}

KERNEL_END

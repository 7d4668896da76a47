// IPsec output: a policy's requests applied in order to an outgoing packet, each with the
// SA the key engine picks for it; tunnel requests wrap the packet in a new outer header
// and send it on the route to the tunnel's far end.
#include "netinet6/ipsec.h"

#include "kern/errno.h"
#include "kern/log.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "machine/in_cksum.h"
#include "machine/intr.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_ecn.h"
#include "netinet/ip_var.h"
#include "netinet6/ah.h"
#include "netinet6/esp.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netkey/key.h"
#include "netkey/key_debug.h"

// Walks a policy's request list and hands the packet to ESP, AH or IPComp once per request, so a
// later request covers the result of the earlier ones. Each round finds an SA from the packet's
// current header, adds an outer header for a tunnel request, and isolates the IP header in the
// first mbuf before a transform that expects it there. IPv4 does this in one function; IPv6 runs
// ipsec6_output_trans up to the first tunnel request and ipsec6_output_tunnel from there on. The
// state record carries packet, route and next hop between rounds, and its packet pointer is null
// after a failure.
KERNEL_BEGIN

/* An SA head's route cache stands in for the caller's route while a tunnel is in use. */
static_assert(__builtin_offsetof(struct secashead_route, rc_dst) ==
    __builtin_offsetof(struct route_cache, rc_dst), "route cache layouts agree");
static_assert(__builtin_offsetof(struct secashead_route, rc_dst) ==
    __builtin_offsetof(struct route_cache6, rc_dst), "route cache layouts agree");
// ipsec6_output_tunnel writes a whole sockaddr_in6 into that field; a smaller one would let it
// overwrite what follows in the SA head.
static_assert(sizeof(struct key_sockaddr_storage) >= sizeof(struct sockaddr_in6),
    "the SA head's route destination holds an IPv6 address");

namespace {

constexpr int kIp4 = sizeof(struct ip);
constexpr int kIp6 = sizeof(struct ip6_hdr);
/* Largest inner packets whose outer header still states their length truly. */
constexpr int kMaxInner4 = 65534 - kIp4;
// 65494 plus the 40-byte outer header is 65534, the same total that kMaxInner4 allows for IPv4.
constexpr int kMaxInner6 = 65494;

inline bool
sa_usable(const struct secasvar *sav)
{
	// A dying SA has passed its soft lifetime but may still be used, which leaves time to
	// negotiate its successor.
	return sav->state == SADB_SASTATE_MATURE || sav->state == SADB_SASTATE_DYING;
}

inline const struct sockaddr_in *
sin_of(const struct key_sockaddr_storage *ss)
{
	return reinterpret_cast<const struct sockaddr_in *>(ss);
}

inline const struct sockaddr_in6 *
sin6_of(const struct key_sockaddr_storage *ss)
{
	return reinterpret_cast<const struct sockaddr_in6 *>(ss);
}

void
fill_sin(struct key_sockaddr_storage *ss, struct in_addr a)
{
	// Port and padding stay zero, so the index describes the host alone.
	memset(ss, 0, sizeof(*ss));
	auto *sin = reinterpret_cast<struct sockaddr_in *>(ss);
	sin->sin_len = sizeof(struct sockaddr_in);
	sin->sin_family = AF_INET;
	sin->sin_addr = a;
}

void
fill_sin6(struct key_sockaddr_storage *ss, const struct in6_addr *a)
{
	// The packet's address may carry its zone inside; in6_recoverscope below moves that into the
	// scope field, the form the SA index uses.
	memset(ss, 0, sizeof(*ss));
	auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(ss);
	sin6->sin6_len = sizeof(struct sockaddr_in6);
	sin6->sin6_family = AF_INET6;
	(void)in6_recoverscope(sin6, a, nullptr);
}

int
ipsec4_checksa(struct ipsecrequest *isr, struct ipsec_output_state *state)
{
	// A copy is filled in, so the policy's own template keeps its open addresses for the next
	// packet.
	struct secasindex saidx = isr->saidx;
	const struct ip *ip = reinterpret_cast<const struct ip *>(state->m->m_data);
	// Length zero means the policy leaves the address open, and the packet's current header
	// supplies it. After a tunnel round from G1 to G2, a following transport request with open
	// addresses therefore asks for an SA between G1 and G2, not between the inner hosts.
	if (saidx.src.ss_len == 0)
		fill_sin(&saidx.src, ip->ip_src);
	if (saidx.dst.ss_len == 0)
		fill_sin(&saidx.dst, ip->ip_dst);
	return key_checkrequest(isr, &saidx);
}

int
ipsec6_checksa(struct ipsecrequest *isr, struct ipsec_output_state6 *state, int tunnel)
{
	struct secasindex saidx;
	// A tunnel request names its endpoints itself, so the packet's addresses are not consulted.
	// ipsec6_output_trans stops before such a request, which keeps the panic below from firing.
	if (isr->saidx.mode == IPSEC_MODE_TUNNEL) {
		if (!tunnel)
			panic("ipsec6_checksa/inconsistent tunnel attribute");
		saidx = isr->saidx;
	} else {
		// Behind a tunnel, a transport request protects the outer header. Only protocol, mode and
		// reqid are taken from the policy, and both addresses come from the packet even if the
		// policy states some.
		if (tunnel) {
			memset(&saidx, 0, sizeof(saidx));
			saidx.proto = isr->saidx.proto;
			saidx.mode = isr->saidx.mode;
			saidx.reqid = isr->saidx.reqid;
		} else
			saidx = isr->saidx;
		const struct ip6_hdr *ip6 = reinterpret_cast<const struct ip6_hdr *>(state->m->m_data);
		if (saidx.src.ss_len == 0 || tunnel)
			fill_sin6(&saidx.src, &ip6->ip6_src);
		if (saidx.dst.ss_len == 0 || tunnel)
			fill_sin6(&saidx.dst, &ip6->ip6_dst);
	}
	return key_checkrequest(isr, &saidx);
}

/* h bytes in front of the packet's second segment: its own leading space or a new mbuf. */
struct mbuf *
room_after_first(struct mbuf *m, int h)
{
	// Only segment lengths change here; the caller fills the bytes and corrects m_pkthdr.len.
	struct mbuf *n = m->m_next;
	if (n != nullptr && m_leadingspace(n) >= h) {
		n->m_data -= h;
		n->m_len += h;
		return n;
	}
	n = m_get(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return nullptr;
	// Placing the bytes at the end of the mbuf leaves space in front for later headers.
	m_align(n, h);
	n->m_len = h;
	n->m_next = m->m_next;
	m->m_next = n;
	return n;
}

} // namespace

/* Header split */

struct mbuf *
ipsec4_splithdr(struct mbuf *m)
{
	// Returns the packet with the IP header and its options alone in the first mbuf, or null with
	// the packet freed. The total length does not change.
	if (m->m_len < kIp4)
		panic("ipsec4_splithdr: first mbuf too short");
	const int hlen = reinterpret_cast<struct ip *>(m->m_data)->ip_hl << 2;
	// With 120 bytes in the first mbuf and ip_hl 5, a new mbuf takes the 20 header bytes and the
	// old one keeps 100.
	if (m->m_len > hlen) {
		struct mbuf *mh = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (mh == nullptr) {
			m_freem(m);
			return nullptr;
		}
		m_move_pkthdr(mh, m);
		// Only packet-level flags are kept, because mh uses its own storage whatever kind m has.
		mh->m_flags = (mh->m_flags & MB_HEADER_FLAGS) | M_PKTHDR;
		m_align(mh, hlen);
		memcpy(mh->m_data, m->m_data, (size_t)hlen);
		m->m_data += hlen;
		m->m_len -= hlen;
		mh->m_len = hlen;
		mh->m_next = m;
		return mh;
	}
	// m_pullup frees the packet when it fails, which matches the other null return.
	if (m->m_len < hlen)
		return m_pullup(m, hlen);
	return m;
}

struct mbuf *
ipsec6_splithdr(struct mbuf *m)
{
	// The fixed header must already be contiguous, so there is no pullup case. Extension headers
	// stay with the payload in the second mbuf.
	if (m->m_len < kIp6)
		panic("ipsec6_splithdr: first mbuf too short");
	if (m->m_len > kIp6) {
		struct mbuf *mh = m_gethdr(M_DONTWAIT, MT_HEADER);
		if (mh == nullptr) {
			m_freem(m);
			return nullptr;
		}
		m_move_pkthdr(mh, m);
		mh->m_flags = (mh->m_flags & MB_HEADER_FLAGS) | M_PKTHDR;
		m_align(mh, kIp6);
		memcpy(mh->m_data, m->m_data, kIp6);
		m->m_data += kIp6;
		m->m_len -= kIp6;
		mh->m_len = kIp6;
		mh->m_next = m;
		return mh;
	}
	return m;
}

/* Tunnel headers */

int
ipsec4_encapsulate(struct mbuf *m, struct secasvar *sav)
{
	// Expects the first mbuf to hold exactly the IPv4 header, as ipsec4_splithdr leaves it. Each
	// error return has already freed the packet, so the caller must forget its pointer.
	const struct secasindex *idx = &sav->sah->saidx;
	if (idx->src.ss_family != AF_INET || idx->dst.ss_family != AF_INET) {
		m_freem(m);
		return EINVAL;
	}
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	const int hlen = ip->ip_hl << 2;
	if (m->m_len < kIp4 || m->m_len != hlen)
		panic("ipsec4_encapsulate: assumption failed (first mbuf length)");
	// This header becomes payload, which nobody downstream will correct, so its checksum has to be
	// final before the copy. The field is zeroed first because the sum covers it.
	ip->ip_sum = 0;
	ip->ip_sum = (uint16_t)in_cksum(m, hlen);
	const int plen = m->m_pkthdr.len;
	/* The outer length field cannot say more; such a packet would leave malformed. */
	if (plen > kMaxInner4) {
		ipseclog((LOG_ERR, "IPv4 ipsec: size exceeds limit: dropping the packet\n"));
		ipsecstat.out_bad_arg++;
		m_freem(m);
		return EMSGSIZE;
	}
	// The full header, options included, is copied behind the first mbuf, and the original is then
	// rewritten as the outer one without options. A 124-byte packet with a 24-byte header keeps
	// those 24 bytes inside and grows by 20 to 144.
	struct mbuf *n = room_after_first(m, hlen);
	if (n == nullptr) {
		m_freem(m);
		return ENOBUFS;
	}
	memcpy(n->m_data, ip, (size_t)hlen);
	const struct ip *inner = reinterpret_cast<const struct ip *>(n->m_data);
	m->m_pkthdr.len = plen + kIp4;
	m->m_len = kIp4;

	// The outer TOS is derived from the inner copy, under the configured ECN mode.
	ip_ecn_ingress(ip4_ipsec_ecn, &ip->ip_tos, &inner->ip_tos);
	ip->ip_hl = kIp4 >> 2;
	// The outer packet is a new, unfragmented one even if the inner is a fragment. DF is still the
	// inner packet's at this point, which is what the default case below relies on.
	ip->ip_off &= htons((uint16_t)~IP_OFFMASK);
	ip->ip_off &= htons((uint16_t)~IP_MF);
	switch (ip4_ipsec_dfbit) {
	case 0:
		ip->ip_off &= htons((uint16_t)~IP_DF);
		break;
	case 1:
		ip->ip_off |= htons(IP_DF);
		break;
	default:
		break;
	}
	ip->ip_p = IPPROTO_IPV4;
	ip->ip_len = htons((uint16_t)(plen + kIp4));
	if (ip_do_randomid)
		ip->ip_id = ip_randomid();
	else
		ip->ip_id = htons(ip_id++);
	ip->ip_src = sin_of(&idx->src)->sin_addr;
	ip->ip_dst = sin_of(&idx->dst)->sin_addr;
	ip->ip_ttl = IPDEFTTL;
	return 0;
}

int
ipsec6_encapsulate(struct mbuf *m, struct secasvar *sav)
{
	// Same contract as ipsec4_encapsulate: a header-only first mbuf on entry, and the packet freed
	// on error.
	const struct secasindex *idx = &sav->sah->saidx;
	if (idx->src.ss_family != AF_INET6 || idx->dst.ss_family != AF_INET6) {
		m_freem(m);
		return EINVAL;
	}
	if (m->m_len != kIp6)
		panic("ipsec6_encapsulate: assumption failed (first mbuf length)");
	const int plen = m->m_pkthdr.len;
	if (plen > kMaxInner6) {
		ipseclog((LOG_ERR, "IPv6 ipsec: size exceeds limit: dropping the packet\n"));
		ipsec6stat.out_bad_arg++;
		m_freem(m);
		return EMSGSIZE;
	}
	struct mbuf *n = room_after_first(m, kIp6);
	if (n == nullptr) {
		m_freem(m);
		return ENOBUFS;
	}
	struct ip6_hdr *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	memcpy(n->m_data, ip6, kIp6);
	auto *inner = reinterpret_cast<struct ip6_hdr *>(n->m_data);
	m->m_pkthdr.len = plen + kIp6;
	// Embedded zones mean something only inside this host, so they are removed from the copy that
	// travels as payload. The outer addresses get theirs embedded again below for local routing.
	in6_clearscope(&inner->ip6_src);
	in6_clearscope(&inner->ip6_dst);

	ip6_ecn_ingress(ip6_ipsec_ecn, &ip6->ip6_flow, &inner->ip6_flow);
	// The IPv6 length leaves out the outer header itself: a 1000-byte inner packet gives 1000 here
	// and 1040 in m_pkthdr.len.
	ip6->ip6_plen = htons((uint16_t)plen);
	ip6->ip6_nxt = IPPROTO_IPV6;
	(void)in6_embedscope(&ip6->ip6_src, sin6_of(&idx->src), nullptr, nullptr);
	(void)in6_embedscope(&ip6->ip6_dst, sin6_of(&idx->dst), nullptr, nullptr);
	ip6->ip6_hlim = 64;	/* the tunnel header's own hop limit */
	return 0;
}

/* IPv4 */

int
ipsec4_output(struct ipsec_output_state *state, struct secpolicy *sp, int)
{
	// All three pointers must be set on entry. On an error return the packet is gone and state->m
	// is null; on success state->ro and state->dst may point into an SA head.
	if (state == nullptr)
		panic("state == NULL in ipsec4_output");
	if (state->m == nullptr)
		panic("state->m == NULL in ipsec4_output");
	if (state->ro == nullptr)
		panic("state->ro == NULL in ipsec4_output");
	if (state->dst == nullptr)
		panic("state->dst == NULL in ipsec4_output");
	if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_DATA)) {
		printf("ipsec4_output: applyed SP\n");
		kdebug_secpolicy(sp);
	}
	int error = 0;
	for (struct ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next) {
		if ((error = ipsec4_checksa(isr, state)) != 0) {
			ipsecstat.out_missing_sa++;
			goto bad;
		}
		struct secasvar *sav = isr->sav;
		// No SA and no error is acceptable only at level "use", where the packet goes on without
		// this protection.
		if (sav == nullptr) {
			if (ipsec_get_reqlevel(isr, AF_INET) == IPSEC_LEVEL_USE)
				continue;
			panic("ipsec4_output: no SA found, but required.");
		}
		if (!sa_usable(sav)) {
			ipsecstat.out_missing_sa++;
			error = EINVAL;
			goto bad;
		}
		{
			// Network soft interrupts stay blocked while the tunnel header is built from the SA;
			// each way out of this block has to restore the level.
			int s = splsoftnet();
			if (isr->saidx.mode == IPSEC_MODE_TUNNEL) {
				if (sav->sah->saidx.src.ss_family != AF_INET) {
					ipseclog((LOG_ERR, "ipsec4_output: family mismatched between inner "
					    "and outer spi=%u\n", ntohl(sav->spi)));
					splx(s);
					error = EAFNOSUPPORT;
					goto bad;
				}
				// On failure the split has already freed the packet, so there is nothing left for
				// the bad label.
				state->m = ipsec4_splithdr(state->m);
				if (state->m == nullptr) {
					splx(s);
					return ENOMEM;
				}
				error = ipsec4_encapsulate(state->m, sav);
				splx(s);
				// The packet was freed by ipsec4_encapsulate; clearing the pointer keeps the
				// caller from freeing it again.
				if (error != 0) {
					state->m = nullptr;
					return error;
				}
				const struct ip *ip = reinterpret_cast<const struct ip *>(state->m->m_data);
				// The route is cached in the SA head, so later packets through the same tunnel
				// skip the lookup.
				auto *ro = reinterpret_cast<struct route_cache *>(&sav->sah->sa_route);
				auto *dst = reinterpret_cast<struct sockaddr_in *>(&ro->rc_dst);
				state->ro = ro;
				state->dst = &ro->rc_dst;
				// A cached route is dropped when it is down or leads to another destination than
				// the new outer header.
				if (ro->rc_rt != nullptr && ((ro->rc_rt->rt_flags & ROUTE_UP) == 0 ||
				    dst->sin_addr.s_addr != ip->ip_dst.s_addr)) {
					rtfree(ro->rc_rt);
					ro->rc_rt = nullptr;
				}
				if (ro->rc_rt == nullptr) {
					// rtalloc looks up whatever rc_dst holds, so the address must be complete
					// before the call.
					memset(dst, 0, sizeof(*dst));
					dst->sin_len = sizeof(*dst);
					dst->sin_family = AF_INET;
					dst->sin_addr = ip->ip_dst;
					rtalloc(ro);
				}
				if (ro->rc_rt == nullptr) {
					ipstat.no_route++;
					ipsecstat.out_unroutable++;
					error = EHOSTUNREACH;
					goto bad;
				}
				// Behind a router the next hop is the gateway, not the tunnel's far end.
				if ((ro->rc_rt->rt_flags & ROUTE_GATEWAY) && ro->rc_rt->rt_gateway != nullptr)
					state->dst = ro->rc_rt->rt_gateway;
				state->tunneled = 1;
			} else
				splx(s);
		}
		// Does the real split for a transport request. After a tunnel round the first mbuf is
		// already just the 20-byte outer header and comes back unchanged.
		state->m = ipsec4_splithdr(state->m);
		if (state->m == nullptr)
			return ENOMEM;
		switch (isr->saidx.proto) {
		case IPPROTO_ESP:
			error = esp4_output(state->m, isr);
			break;
		case IPPROTO_AH:
			error = ah4_output(state->m, isr);
			break;
		case IPPROTO_IPCOMP:
			error = ipcomp4_output(state->m, isr);
			break;
		// Plain IP-in-IP: the outer header added above is all this request asks for.
		case IPPROTO_IPV4:
			break;
		case IPPROTO_IPV6:
			ipseclog((LOG_ERR, "ipsec4_output: family mismatched between inner and outer "
			    "header\n"));
			error = EAFNOSUPPORT;
			goto bad;
		default:
			ipseclog((LOG_ERR, "ipsec4_output: unknown ipsec protocol %d\n",
			    isr->saidx.proto));
			error = EINVAL;
			goto bad;
		}
		// A transform that fails is taken to have consumed the packet, so the pointer is dropped
		// without a free.
		if (error != 0) {
			state->m = nullptr;
			return error;
		}
		if (state->m == nullptr)
			return ENOMEM;
	}
	return 0;
// Reached only while state->m still belongs to this function.
bad:
	m_freem(state->m);
	state->m = nullptr;
	return error;
}

/* IPv6 */

namespace {

/* The payload length after a transform; jumbograms cannot be protected. */
int
set_plen6(struct ipsec_output_state6 *state, const char *fn)
{
	// The length without the fixed header must fit a 16-bit field: a total of 65575 gives 65535
	// and passes, 65576 gives 65536 and is dropped.
	const int plen = state->m->m_pkthdr.len - kIp6;
	if (plen > IPV6_MAXPACKET) {
		ipseclog((LOG_ERR, "%s: IPsec with IPv6 jumbogram is not supported\n", fn));
		ipsec6stat.out_bad_arg++;
		m_freem(state->m);
		state->m = nullptr;
		return EINVAL;
	}
	reinterpret_cast<struct ip6_hdr *>(state->m->m_data)->ip6_plen = htons((uint16_t)plen);
	return 0;
}

} // namespace

int
ipsec6_output_trans(struct ipsec_output_state6 *state, uint8_t *nexthdrp, struct mbuf *mprev,
    struct secpolicy *sp, int, int *tun)
{
	// Handles the transport requests in front of the first tunnel. nexthdrp is the next-header
	// byte each transform is given, and mprev is the mbuf after which the protected part starts.
	if (state == nullptr)
		panic("state == NULL in ipsec6_output_trans");
	if (state->m == nullptr)
		panic("state->m == NULL in ipsec6_output_trans");
	if (nexthdrp == nullptr)
		panic("nexthdrp == NULL in ipsec6_output_trans");
	if (mprev == nullptr)
		panic("mprev == NULL in ipsec6_output_trans");
	if (sp == nullptr)
		panic("sp == NULL in ipsec6_output_trans");
	if (tun == nullptr)
		panic("tun == NULL in ipsec6_output_trans");
	if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_DATA)) {
		printf("ipsec6_output_trans: applyed SP\n");
		kdebug_secpolicy(sp);
	}
	*tun = 0;
	int error = 0;
	for (struct ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next) {
		// Tested before the SA lookup, which panics on a tunnel request with flag 0. Whatever
		// follows in the list belongs to the outer header, so it is left to ipsec6_output_tunnel,
		// and *tun tells the caller to go there.
		if (isr->saidx.mode == IPSEC_MODE_TUNNEL) {
			*tun = 1;
			return 0;
		}
		error = ipsec6_checksa(isr, state, 0);
		if (error == ENOENT) {
			/* The sender learns that policy, not the network, refused the packet. */
			ipsec6stat.out_missing_sa++;
			// The packet is outgoing, so the ICMPv6 code must not see a receiving interface.
			if (state->m->m_flags & M_PKTHDR)
				state->m->m_pkthdr.rcvif = nullptr;
			icmp6_error(state->m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADMIN, 0);
			// icmp6_error has taken the packet over.
			state->m = nullptr;
			return ENOENT;
		}
		struct secasvar *sav = isr->sav;
		// At level "use" even a failed lookup other than ENOENT lets the packet pass without this
		// request. At stricter levels an error drops it, and only a missing SA without an error
		// panics.
		if (sav == nullptr) {
			if (ipsec_get_reqlevel(isr, AF_INET6) == IPSEC_LEVEL_USE)
				continue;
			if (error != 0)
				goto bad;
			panic("ipsec6_output_trans: no SA found, but required.");
		}
		if (!sa_usable(sav)) {
			ipsec6stat.out_missing_sa++;
			error = EINVAL;
			goto bad;
		}
		// mprev->m_next is read anew in each round, so a second transform starts at whatever the
		// first one linked there.
		switch (isr->saidx.proto) {
		case IPPROTO_ESP:
			error = esp6_output(state->m, nexthdrp, mprev->m_next, isr);
			break;
		case IPPROTO_AH:
			error = ah6_output(state->m, nexthdrp, mprev->m_next, isr);
			break;
		case IPPROTO_IPCOMP:
			error = ipcomp6_output(state->m, nexthdrp, mprev->m_next, isr);
			break;
		default:
			ipseclog((LOG_ERR, "ipsec6_output_trans: unknown ipsec protocol %d\n",
			    isr->saidx.proto));
			ipsec6stat.out_bad_arg++;
			error = EINVAL;
			goto bad;
		}
		if (error != 0) {
			state->m = nullptr;
			return error;
		}
		// The length is corrected after every transform, before the next one reads the header. On
		// failure set_plen6 has already freed the packet.
		if ((error = set_plen6(state, "ipsec6_output_trans")) != 0)
			return error;
	}
	return 0;
bad:
	m_freem(state->m);
	state->m = nullptr;
	return error;
}

int
ipsec6_output_tunnel(struct ipsec_output_state6 *state, struct secpolicy *sp, int)
{
	if (state == nullptr)
		panic("state == NULL in ipsec6_output_tunnel");
	if (state->m == nullptr)
		panic("state->m == NULL in ipsec6_output_tunnel");
	if (sp == nullptr)
		panic("sp == NULL in ipsec6_output_tunnel");
	if (key_debug_on(key_debug_level, KEYDEBUG_IPSEC_DATA)) {
		printf("ipsec6_output_tunnel: applyed SP\n");
		kdebug_secpolicy(sp);
	}
	// Transport requests ahead of the first tunnel are skipped as ipsec6_output_trans has applied
	// them; those behind it are handled in the loop below.
	struct ipsecrequest *isr = sp->req;
	while (isr != nullptr && isr->saidx.mode != IPSEC_MODE_TUNNEL)
		isr = isr->next;
	int error = 0;
	for (; isr != nullptr; isr = isr->next) {
		error = ipsec6_checksa(isr, state, 1);
		// Here the packet is dropped without the ICMPv6 error that ipsec6_output_trans sends.
		if (error == ENOENT) {
			ipsec6stat.out_missing_sa++;
			goto bad;
		}
		struct secasvar *sav = isr->sav;
		if (sav == nullptr) {
			if (ipsec_get_reqlevel(isr, AF_INET6) == IPSEC_LEVEL_USE)
				continue;
			if (error != 0)
				goto bad;
			panic("ipsec6_output_tunnel: no SA found, but required.");
		}
		if (!sa_usable(sav)) {
			ipsec6stat.out_missing_sa++;
			error = EINVAL;
			goto bad;
		}
		{
			int s = splsoftnet();
			if (isr->saidx.mode == IPSEC_MODE_TUNNEL) {
				if (sav->sah->saidx.src.ss_family != AF_INET6) {
					ipseclog((LOG_ERR, "ipsec6_output_tunnel: family mismatched between "
					    "inner and outer, spi=%u\n", ntohl(sav->spi)));
					splx(s);
					ipsec6stat.out_bad_arg++;
					error = EAFNOSUPPORT;
					goto bad;
				}
				state->m = ipsec6_splithdr(state->m);
				if (state->m == nullptr) {
					splx(s);
					ipsec6stat.out_nomemory++;
					return ENOMEM;
				}
				// Frees the packet on error, hence the cleared pointer and direct return below.
				error = ipsec6_encapsulate(state->m, sav);
				splx(s);
				if (error != 0) {
					state->m = nullptr;
					return error;
				}
				const struct ip6_hdr *ip6 =
				    reinterpret_cast<const struct ip6_hdr *>(state->m->m_data);
				auto *ro = reinterpret_cast<struct route_cache6 *>(&sav->sah->sa_route);
				state->ro = ro;
				state->dst = reinterpret_cast<const struct sockaddr *>(&ro->rc_dst);
				// All 16 bytes are compared, embedded zone included, so equal link-local addresses
				// in different zones do not share a route.
				if (ro->rc_rt != nullptr && ((ro->rc_rt->rt_flags & ROUTE_UP) == 0 ||
				    memcmp(&ro->rc_dst.sin6_addr, &ip6->ip6_dst, 16) != 0))
					rtcache6_free(ro);
				if (ro->rc_rt == nullptr) {
					memset(&ro->rc_dst, 0, sizeof(ro->rc_dst));
					ro->rc_dst.sin6_len = sizeof(struct sockaddr_in6);
					ro->rc_dst.sin6_family = AF_INET6;
					ro->rc_dst.sin6_addr = ip6->ip6_dst;
					rtalloc6(ro);
				}
				if (ro->rc_rt == nullptr) {
					ip6stat.no_route++;
					ipsec6stat.out_unroutable++;
					error = EHOSTUNREACH;
					goto bad;
				}
				// For an off-link tunnel end the packet is sent to the gateway, while rc_dst keeps
				// the end's own address for the next comparison.
				if ((ro->rc_rt->rt_flags & ROUTE_GATEWAY) && ro->rc_rt->rt_gateway != nullptr)
					state->dst = ro->rc_rt->rt_gateway;
				state->tunneled = 1;
			} else
				splx(s);
		}
		state->m = ipsec6_splithdr(state->m);
		if (state->m == nullptr) {
			ipsec6stat.out_nomemory++;
			return ENOMEM;
		}
		// Read only after the split, which may have moved the header into a new mbuf. In this path
		// the transform sits directly behind the fixed header, so ip6_nxt is the byte it has to
		// update.
		auto *ip6 = reinterpret_cast<struct ip6_hdr *>(state->m->m_data);
		switch (isr->saidx.proto) {
		case IPPROTO_ESP:
			error = esp6_output(state->m, &ip6->ip6_nxt, state->m->m_next, isr);
			break;
		case IPPROTO_AH:
			error = ah6_output(state->m, &ip6->ip6_nxt, state->m->m_next, isr);
			break;
		default:
			/* IPComp included: an IPv6 tunnel carries only ESP and AH here. */
			ipseclog((LOG_ERR, "ipsec6_output_tunnel: unknown ipsec protocol %d\n",
			    isr->saidx.proto));
			ipsec6stat.out_bad_arg++;
			error = EINVAL;
			goto bad;
		}
		// As in the other output functions, a failed transform leaves no packet to free.
		if (error != 0) {
			state->m = nullptr;
			return error;
		}
		if ((error = set_plen6(state, "ipsec6_output_tunnel")) != 0)
			return error;
	}
	return 0;
// The packet is still owned here, unlike at the direct returns above.
bad:
	m_freem(state->m);
	state->m = nullptr;
	return error;
}

KERNEL_END

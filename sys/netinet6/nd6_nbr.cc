// Neighbour solicitations and advertisements, received and sent, with proxy answers; and
// duplicate-address detection of new addresses.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "lib/kernel-support/libkern.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/in6_pcb.h"

// Answers and sends neighbour discovery messages, updates the neighbour cache from them, and runs
// the timed probing that decides whether a new address may be used. nd6_ns_input checks a
// solicitation, finds the owned or proxied target and replies through nd6_na_output; nd6_na_input
// updates the entry nd6_lookup finds and sends the packet held for it. Both pass messages about
// tentative addresses to duplicate detection. Detection begins in nd6_dad_start, which queues an
// entry on dadq; its probes leave through nd6_ns_output, and the entry is released by the timer,
// by a detected duplicate or by nd6_dad_stop. Both output functions write the message first, then
// the IPv6 header, then the checksum.
KERNEL_BEGIN

namespace {

constexpr int ND_NS_LEN = 24;	/* type to target */
constexpr int IP6_HLEN = sizeof(struct ip6_hdr);
constexpr uint8_t ND_NA_FLAG_ROUTER = 0x80;
constexpr uint8_t ND_NA_FLAG_SOLICITED = 0x40;
constexpr uint8_t ND_NA_FLAG_OVERRIDE = 0x20;

struct sockaddr_link *
satosdl(struct sockaddr *sa)
{
	return reinterpret_cast<struct sockaddr_link *>(sa);
}

/* ff02:(index)::1 */
struct in6_addr
all_nodes(struct ifnet *ifp)
{
	struct in6_addr a{};
	a.s6_addr16[0] = htons(0xff02);
	a.s6_addr16[1] = htons(ifp->if_table_index);
	a.s6_addr32[3] = htonl(1);
	return a;
}

/* A packet-header mbuf for an IPv6 header and an ND message of maxlen bytes in all. */
struct mbuf *
nd6_getpkt(const char *who, int maxlen)
{
	// A message that cannot fit even in a cluster is a configuration error, so it panics instead
	// of returning null.
	if (max_linkhdr + maxlen >= MCLBYTES) {
		printf("%s: max_linkhdr + maxlen >= MCLBYTES (%d + %d > %d)\n", who, max_linkhdr,
		    maxlen, MCLBYTES);
		panic("%s: insufficient MCLBYTES", who);
	}
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	// A plain header mbuf holds less than MHLEN bytes of link header and message; anything larger
	// gets a cluster.
	if (m != nullptr && max_linkhdr + maxlen >= MHLEN) {
		m_clget(m, M_DONTWAIT);
		// m_clget reports failure only by leaving this flag unset.
		if ((m->m_flags & MB_EXTERNAL) == 0) {
			m_freem(m);
			m = nullptr;
		}
	}
	if (m == nullptr)
		return nullptr;
	m->m_pkthdr.rcvif = nullptr;
	// Leaves room in front so the link-layer header can be prepended without another mbuf.
	m->m_data += max_linkhdr;
	return m;
}

// Must run before put_cksum, whose pseudo-header takes the source and destination from here. The
// payload length excludes the 40-byte header, while the mbuf lengths include it.
void
fill_ip6(struct mbuf *m, const struct in6_addr *src, const struct in6_addr *dst, int icmp6len)
{
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	memset(ip6, 0, sizeof(*ip6));
	ip6->ip6_flow = htonl((uint32_t)IPV6_VERSION << 24);
	ip6->ip6_plen = htons((uint16_t)icmp6len);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	// Receivers drop discovery messages with any other hop limit: a router would have lowered it,
	// so 255 proves the sender is on the link.
	ip6->ip6_hlim = 255;
	ip6->ip6_src = *src;
	ip6->ip6_dst = *dst;
	m->m_len = m->m_pkthdr.len = IP6_HLEN + icmp6len;
}

// Call this last, once flags, target and options are in place. The checksum field has to be zero
// while the sum is taken.
void
put_cksum(struct mbuf *m, int icmp6len)
{
	uint8_t *p = reinterpret_cast<uint8_t *>(m->m_data) + IP6_HLEN;
	p[2] = p[3] = 0;
	const uint16_t sum = (uint16_t)in6_cksum(m, IPPROTO_ICMPV6, IP6_HLEN, (uint32_t)icmp6len);
	memcpy(p + 2, &sum, 2);
}

/* The link-layer option after the message: type, length in 8-byte units, address, zeroes. */
int
put_lladdr_opt(uint8_t *opt, int type, const uint8_t *mac, int alen)
{
	const int optlen = nd6_lladdr_optlen(alen);
	memset(opt, 0, (size_t)optlen);
	opt[0] = (uint8_t)type;
	// A 6-byte address with the two leading bytes fills 8 bytes, so the length field is 1.
	opt[1] = (uint8_t)(optlen >> 3);
	memcpy(opt + 2, mac, (size_t)alen);
	return optlen;
}

void
count_out(struct ifnet *outif, int type)
{
	icmp6stat.out_hist[type]++;
	if (struct icmp6_if_stats *st = nd6_icmp6_ifstats(outif)) {
		st->out_msg++;
		if (type == ND_NEIGHBOR_SOLICIT)
			st->out_neighbor_solicit++;
		else if (type == ND_NEIGHBOR_ADVERT)
			st->out_neighbor_advert++;
	}
}

// One entry for each address under detection; nd6_dad_start refuses a second. Every entry holds a
// reference on its address until dad_free.
TailQHead<dad_entry> dadq;
// Set by the first nd6_dad_start. Until then the queue has no valid head, and nd6_dad_lookup must
// not walk it.
bool dad_init;

struct dad_entry *
nd6_dad_lookup(struct ifaddr *ifa)
{
	if (!dad_init)
		return nullptr;
	for (struct dad_entry *dp = tailq_first(&dadq); dp != nullptr;
	    dp = tailq_next(dp, &dad_entry::dad_link))
		if (dp->dad_addr == ifa)
			return dp;
	return nullptr;
}

// The timer is stopped before the memory goes, so it cannot fire on a freed entry. The address
// pointer is saved first because the reference is dropped last.
void
dad_free(struct dad_entry *dp)
{
	struct ifaddr *ifa = dp->dad_addr;
	callout_stop(&dp->dad_timer);
	tailq_remove(&dadq, dp, &dad_entry::dad_link);
	free(dp, M_IP6NDP);
	ifa_delref_at(ifa, "sys/netinet6/nd6_nbr", __LINE__);
}

// Counts a try even when the interface is not up and running, but counts a sent probe only when
// one is handed to nd6_ns_output. The gap between the two lets nd6_dad_timer give up on an
// interface that never comes up.
void
nd6_dad_send_probe(struct ifaddr *ifa, struct dad_entry *dp)
{
	struct ifnet *ifp = ifa->ifa_ifp;
	dp->dad_ns_tries++;
	if ((ifp->if_status_flags & IFFL_UP) == 0 || (ifp->if_status_flags & IFFL_RUNNING) == 0)
		return;
	dp->dad_ns_out++;
	nd6_ns_output(ifp, nullptr, &ifatoia6(ifa)->ia_address.sin6_addr, nullptr, 1);
}

// Falls back to 1000 ms when the interface has no discovery parameters.
int
retrans_ticks(struct ifnet *ifp)
{
	const struct nd_ifparams *nd = nd6_ifparams(ifp);
	return nd6_ms_ticks(nd != nullptr ? nd->ndp_retrans : 1000);
}

// Runs one interval after each probe and either sends the next, gives up, or settles the result.
// With a quota of 1, nd6_dad_start sends the single probe, and the first run finds 1 < 1 false and
// decides.
void
nd6_dad_timer(void *arg)
{
	SplGuard s(splsoftnet());
	auto *ifa = static_cast<struct ifaddr *>(arg);
	if (ifa == nullptr) {
		log(LOG_ERR, "nd6_dad_timer: called with null parameter\n");
		return;
	}
	struct in6_ifaddr *ia = ifatoia6(ifa);
	struct dad_entry *dp = nd6_dad_lookup(ifa);
	if (dp == nullptr) {
		log(LOG_ERR, "nd6_dad_timer: DAD structure not found\n");
		return;
	}
	const char *ifname = ifa->ifa_ifp != nullptr ? ifa->ifa_ifp->if_fullname : "???";
	if (ia->ia_aflags & IN6_IFF_DUPLICATED) {
		log(LOG_ERR, "nd6_dad_timer: called with duplicated address %s(%s)\n",
		    ip6_sprintf(&ia->ia_address.sin6_addr), ifname);
		return;
	}
	if ((ia->ia_aflags & IN6_IFF_TENTATIVE) == 0) {
		log(LOG_ERR, "nd6_dad_timer: called with non-tentative address %s(%s)\n",
		    ip6_sprintf(&ia->ia_address.sin6_addr), ifname);
		return;
	}
	// Giving up frees the entry but leaves the address tentative, because nothing was proved about
	// it.
	if (dp->dad_ns_tries > ND6_DAD_MAXTRIES) {
		if (nd6_debug)
			log(LOG_INFO, "%s: could not run DAD, driver problem?\n", ifname);
		dad_free(dp);
		return;
	}
	if (dp->dad_ns_out < dp->dad_quota) {
		nd6_dad_send_probe(ifa, dp);
		callout_reset(&dp->dad_timer, retrans_ticks(ifa->ifa_ifp), nd6_dad_timer, ifa);
		return;
	}
	// Probes from other nodes seen since our first one count as a conflict. nd6_dad_duplicated
	// frees dp, so it must not be touched afterwards.
	if (dp->dad_na_in != 0 || dp->dad_ns_in != 0) {
		nd6_dad_duplicated(ifa);
		return;
	}
	// Quiet for the whole quota: the address may now be used.
	ia->ia_aflags &= ~IN6_IFF_TENTATIVE;
	if (nd6_debug)
		log(LOG_DEBUG, "%s: DAD complete for %s - no duplicates found\n", ifname,
		    ip6_sprintf(&ia->ia_address.sin6_addr));
	dad_free(dp);
}

void
nd6_dad_ns_input(struct ifaddr *ifa)
{
	if (ifa == nullptr)
		panic("ifa == NULL in nd6_dad_ns_input");
	struct dad_entry *dp = nd6_dad_lookup(ifa);
	/* Another node probes before our first probe left: it wins. */
	if (dp == nullptr || dp->dad_ns_out == 0) {
		nd6_dad_duplicated(ifa);
		return;
	}
	// Only counted here; the verdict waits for nd6_dad_timer, after the last interval.
	dp->dad_ns_in++;
}

// An advertisement means some node already holds the address, so detection fails at once without
// waiting for the timer.
void
nd6_dad_na_input(struct ifaddr *ifa)
{
	if (ifa == nullptr)
		panic("ifa == NULL in nd6_dad_na_input");
	if (struct dad_entry *dp = nd6_dad_lookup(ifa))
		dp->dad_na_in++;
	nd6_dad_duplicated(ifa);
}

} // namespace

// Returns a pointer into the interface's own link-level address, not a copy. Null, for other
// interface types or when no address is set, makes the output functions leave out the link-layer
// option.
uint8_t *
nd6_ifptomac(struct ifnet *ifp)
{
	switch (ifp->if_stats.ifs_type) {
	case IFT_ETHER:
	case IFT_FDDI:
	case IFT_ARCNET:
	case 53:	/* proprietary virtual */
	case IFT_IEEE80211:
	case IFT_L2VLAN:
	case IFT_IEEE1394:
		return ifp->if_sadl != nullptr ? sdl_lladdr(ifp->if_sadl) : nullptr;
	default:
		return nullptr;
	}
}

// ---- Solicitations ----

void
nd6_ns_input(struct mbuf *m, int off, int icmp6len)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	const auto *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
	// Copied out of the header so that the later checks, the reply and the logging do not depend
	// on the mbuf layout.
	const struct in6_addr saddr6 = ip6->ip6_src, daddr6 = ip6->ip6_dst;
	const int hlim = ip6->ip6_hlim;
	struct in6_addr taddr6;
	const uint8_t *lladdr = nullptr;
	int lladdrlen = 0;
	bool proxy = false;
	uint8_t proxybuf[sizeof(struct sockaddr_link) + 32];
	struct sockaddr *proxydl = nullptr;
	// Declared without initialisers up here because C++ does not let a goto to freeit or bad jump
	// over an initialised variable in the same scope.
	struct ifaddr *ifa;
	struct in6_ifaddr *ia;
	bool anycast, tlladdr;
	uint8_t flags;
	struct nd_option_set ndopts;

	if (icmp6len < ND_NS_LEN) {
		icmp6stat.too_short++;
		m_freem(m);
		return;
	}
	int noff;
	// Makes the whole message contiguous, so it can be read through one pointer. On failure
	// m_pulldown has already freed the chain, hence no m_freem.
	struct mbuf *n = m_pulldown(m, off, icmp6len, &noff);
	if (n == nullptr) {
		icmp6stat.too_short++;
		return;
	}
	if (n->m_len < noff + icmp6len)
		panic("m_pulldown malfunction");
	uint8_t *p = reinterpret_cast<uint8_t *>(n->m_data) + noff;
	memcpy(&taddr6, p + 8, sizeof(taddr6));

	if (hlim != 255) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_ns_input: invalid hlim (%d) from %s to %s on %s\n", hlim,
			    ip6_sprintf(&saddr6), ip6_sprintf(&daddr6), ifp->if_fullname);
		goto bad;
	}
	if (in6_is_addr_unspecified(&saddr6)) {
		/* A detection probe goes to a solicited-node group only. */
		if (daddr6.s6_addr16[0] == htons(0xff02) && daddr6.s6_addr32[1] == 0 &&
		    daddr6.s6_addr32[2] == htonl(1) && daddr6.s6_addr[12] == 0xff) {
			/* good */
		} else {
			if (nd6_debug)
				log(LOG_INFO, "nd6_ns_input: bad DAD packet (wrong ip6 dst)\n");
			goto bad;
		}
	}
	if (in6_is_addr_multicast(&taddr6)) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: bad NS target (multicast)\n");
		goto bad;
	}
	// Our own addresses are kept with the index in this word: fe80::1 arriving on interface 3 must
	// become fe80:3::1 to match.
	if (in6_is_addr_linklocal(&taddr6))
		taddr6.s6_addr16[1] = htons(ifp->if_table_index);

	nd6_option_init(p + ND_NS_LEN, icmp6len - ND_NS_LEN, &ndopts);
	if (nd6_options(&ndopts) < 0) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: invalid ND option, ignored\n");
		goto freeit;
	}
	if (ndopts.nd_opts_src_lladdr != nullptr) {
		// Skips the type and length bytes. lladdrlen is the size of the whole option, so a length
		// field of 1 gives 8, not the 6 bytes of an Ethernet address; the later check compares it
		// with the option size for the same reason.
		lladdr = ndopts.nd_opts_src_lladdr + 2;
		lladdrlen = ndopts.nd_opts_src_lladdr[1] << 3;
	}
	if (in6_is_addr_unspecified(&saddr6) && lladdr != nullptr) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: bad DAD packet (link-layer address option)\n");
		goto bad;
	}
	// A solicitation sent to a group suggests that the asker lacks our link address, so the reply
	// must carry it. A unicast one already reached us by that address, and the option may be left
	// out.
	tlladdr = in6_is_addr_multicast(&daddr6);

	ia = in6ifa_ifpwithaddr(ifp, &taddr6);
	ifa = ia != nullptr ? &ia->ia_base : nullptr;
	if (ifa == nullptr) {
		/* An address published by a proxy route: answered with its link address. */
		struct sockaddr_in6 tsin6;
		sin6_set(&tsin6, &taddr6);
		struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&tsin6), 0);
		if (rt != nullptr && (rt->rt_flags & ROUTE_ANNOUNCE) && rt->rt_gateway != nullptr &&
		    rt->rt_gateway->sa_family == AF_LINK &&
		    rt->rt_gateway->sa_len <= (int)sizeof(proxybuf)) {
			// The proxied address is not ours, so a usable link-local address of this interface
			// stands in for it. The gateway is copied to proxybuf because the route is released
			// below, before the reply is built.
			ia = in6ifa_ifpforlinklocal(ifp, IN6_IFF_NOTREADY | IN6_IFF_ANYCAST);
			if (ia != nullptr) {
				ifa = &ia->ia_base;
				proxy = true;
				memcpy(proxybuf, rt->rt_gateway, (size_t)rt->rt_gateway->sa_len);
				proxydl = reinterpret_cast<struct sockaddr *>(proxybuf);
			}
		}
		if (rt != nullptr)
			rtfree(rt);
	}
	if (ifa == nullptr)
		goto freeit;
	anycast = (ia->ia_aflags & IN6_IFF_ANYCAST) != 0;

	if (ia->ia_aflags & IN6_IFF_DUPLICATED)
		goto freeit;
	if (lladdr != nullptr && nd6_lladdr_optlen(ifp->if_stats.ifs_addrlen) != lladdrlen) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: lladdrlen mismatch for %s (if %d, NS packet %d)\n",
			    ip6_sprintf(&taddr6), ifp->if_stats.ifs_addrlen, lladdrlen - 2);
		goto bad;
	}
	// The sender is using our own address, so there is nobody distinct to answer or to cache.
	if (in6_are_addr_equal(&ia->ia_address.sin6_addr, &saddr6)) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_ns_input: duplicate IP6 address %s\n",
			    ip6_sprintf(&saddr6));
		goto freeit;
	}
	// A tentative address is not ours yet, so no reply is sent. Only a probe from the unspecified
	// address counts as a rival; ordinary solicitations are dropped.
	if (ia->ia_aflags & IN6_IFF_TENTATIVE) {
		if (in6_is_addr_unspecified(&saddr6))
			nd6_dad_ns_input(ifa);
		goto freeit;
	}

	// For an ordinary address asked by multicast, the flags are 0x20; forwarding makes them 0xa0,
	// and the solicited bit added for a known sender gives 0xe0. Anycast and proxy answers do not
	// claim override, so they cannot displace another node's answer.
	flags = (anycast || proxy || !tlladdr) ? 0 : ND_NA_FLAG_OVERRIDE;
	if (ip6_forwarding && !proxy)
		flags |= ND_NA_FLAG_ROUTER;
	// The unspecified address cannot be replied to or cached, so the answer goes to all nodes
	// without the solicited flag.
	if (in6_is_addr_unspecified(&saddr6)) {
		/* Someone probes an address we hold: tell every node. */
		const struct in6_addr dst = all_nodes(ifp);
		nd6_na_output(ifp, &dst, &taddr6, flags, tlladdr, proxydl);
		goto freeit;
	}
	{
		// The asker's address is cached before the reply goes out, so the reply need not trigger a
		// solicitation when the option was supplied.
		struct in6_addr from = saddr6;
		(void)nd6_cache_lladdr(ifp, &from, lladdr, lladdrlen, ND_NEIGHBOR_SOLICIT, 0);
	}
	nd6_na_output(ifp, &saddr6, &taddr6, flags | ND_NA_FLAG_SOLICITED, tlladdr, proxydl);
freeit:
	m_freem(m);
	return;
bad:
	if (nd6_debug) {
		log(LOG_ERR, "nd6_ns_input: src=%s\n", ip6_sprintf(&saddr6));
		log(LOG_ERR, "nd6_ns_input: dst=%s\n", ip6_sprintf(&daddr6));
		log(LOG_ERR, "nd6_ns_input: tgt=%s\n", ip6_sprintf(&taddr6));
	}
	icmp6stat.bad_neighbor_solicit++;
	m_freem(m);
}

// Sends one solicitation for taddr6. A null daddr6 means the target's solicited-node group; dad
// selects the unspecified source and no link-layer option. Failures are silent to the caller,
// which relies on its timer to try again.
void
nd6_ns_output(struct ifnet *ifp, const struct in6_addr *daddr6, const struct in6_addr *taddr6,
    struct llinfo_nd6 *ln, int dad)
{
	if (in6_is_addr_multicast(taddr6))
		return;
	const int alen = ifp->if_stats.ifs_addrlen;
	const int maxlen = IP6_HLEN + ND_NS_LEN + nd6_lladdr_optlen(alen);
	struct mbuf *m = nd6_getpkt("nd6_ns_output", maxlen);
	if (m == nullptr)
		return;

	struct ip6_moptions im6o{};
	bool mcast = false;
	struct in6_addr dst;
	if (daddr6 != nullptr) {
		dst = *daddr6;
	} else {
		dst = {};
		dst.s6_addr16[0] = htons(0xff02);
		dst.s6_addr16[1] = htons(ifp->if_table_index);
		dst.s6_addr32[2] = htonl(1);
		// The group takes the low 24 bits of the target: a last word of 02123456 is copied and its
		// first byte then overwritten, giving ff02::1:ff12:3456 with the index embedded.
		dst.s6_addr32[3] = taddr6->s6_addr32[3];
		dst.s6_addr[12] = 0xff;
	}
	if (daddr6 == nullptr || in6_is_addr_multicast(daddr6)) {
		mcast = true;
		m->m_flags |= MB_LINK_MCAST;
		im6o.im6o_ifp = ifp;
		im6o.im6o_hlim = 255;
		im6o.im6o_loop = 0;
	}

	struct route_cache6 ro{};
	struct in6_addr src{};
	if (!dad) {
		// The waiting packet's source is preferred when it belongs to this interface, as the
		// neighbour will probably have to resolve that address to answer it.
		struct mbuf *held = ln != nullptr ? ln->ln_held : nullptr;
		const struct in6_addr *hsrc = nullptr;
		if (held != nullptr && held->m_len > IP6_HLEN) {
			const auto *hip6 = reinterpret_cast<const struct ip6_hdr *>(held->m_data);
			if (in6ifa_ifpwithaddr(ifp, &hip6->ip6_src) != nullptr)
				hsrc = &hip6->ip6_src;
		}
		if (hsrc != nullptr) {
			src = *hsrc;
		} else {
			struct sockaddr_in6 dst_sa;
			sin6_set(&dst_sa, &dst);
			int error = 0;
			const struct in6_addr *s = in6_selectsrc(&dst_sa, nullptr,
			    mcast ? &im6o : nullptr, &ro, nullptr, &error);
			if (s == nullptr) {
				if (nd6_debug)
					log(LOG_DEBUG,
					    "nd6_ns_output: source can't be determined: dst=%s, error=%d\n",
					    ip6_sprintf(&dst_sa.sin6_addr), error);
				m_freem(m);
				// Source selection may have left a route in the cache, so this early return
				// releases it too.
				rtcache6_free(&ro);
				return;
			}
			src = *s;
		}
	}

	int icmp6len = ND_NS_LEN;
	uint8_t *p = reinterpret_cast<uint8_t *>(m->m_data) + IP6_HLEN;
	memset(p, 0, ND_NS_LEN);
	p[0] = ND_NEIGHBOR_SOLICIT;
	struct in6_addr tgt = *taddr6;
	// The embedded index has meaning only inside this host and must not go out on the wire.
	in6_clearscope(&tgt);
	memcpy(p + 8, &tgt, sizeof(tgt));
	// A probe has no source address for a link address to belong to; nd6_ns_input rejects a probe
	// that carries the option.
	const uint8_t *mac = dad ? nullptr : nd6_ifptomac(ifp);
	if (mac != nullptr)
		icmp6len += put_lladdr_opt(p + ND_NS_LEN, ND_OPT_SOURCE_LINKADDR, mac, alen);
	fill_ip6(m, &src, &dst, icmp6len);
	put_cksum(m, icmp6len);

	struct ifnet *outif = nullptr;
	(void)ip6_output(m, nullptr, &ro, dad ? IP6_OUT_UNSPEC_SOURCE : 0, mcast ? &im6o : nullptr,
	    nullptr, &outif);
	count_out(outif, ND_NEIGHBOR_SOLICIT);
	rtcache6_free(&ro);
}

// ---- Advertisements ----

void
nd6_na_input(struct mbuf *m, int off, int icmp6len)
{
	struct ifnet *ifp = m->m_pkthdr.rcvif;
	const auto *ip6 = reinterpret_cast<const struct ip6_hdr *>(m->m_data);
	const struct in6_addr saddr6 = ip6->ip6_src, daddr6 = ip6->ip6_dst;
	const int hlim = ip6->ip6_hlim;
	struct in6_addr taddr6;
	const uint8_t *lladdr = nullptr;
	int lladdrlen = 0;
	struct nd_option_set ndopts;
	struct rtentry *rt;
	struct llinfo_nd6 *ln;
	struct sockaddr_link *sdl;
	struct in6_ifaddr *ia;
	bool is_router, is_solicited, is_override;
	const int alen = ifp->if_stats.ifs_addrlen;

	if (hlim != 255) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_na_input: invalid hlim (%d) from %s to %s on %s\n", hlim,
			    ip6_sprintf(&saddr6), ip6_sprintf(&daddr6), ifp->if_fullname);
		icmp6stat.bad_neighbor_advert++;
		m_freem(m);
		return;
	}
	if (icmp6len < ND_NS_LEN) {
		icmp6stat.too_short++;
		m_freem(m);
		return;
	}
	int noff;
	struct mbuf *n = m_pulldown(m, off, icmp6len, &noff);
	// The chain was already freed by m_pulldown.
	if (n == nullptr) {
		icmp6stat.too_short++;
		return;
	}
	if (n->m_len < noff + icmp6len)
		panic("m_pulldown malfunction");
	uint8_t *p = reinterpret_cast<uint8_t *>(n->m_data) + noff;
	is_router = (p[4] & ND_NA_FLAG_ROUTER) != 0;
	is_solicited = (p[4] & ND_NA_FLAG_SOLICITED) != 0;
	is_override = (p[4] & ND_NA_FLAG_OVERRIDE) != 0;
	memcpy(&taddr6, p + 8, sizeof(taddr6));
	// Puts the target into the kept form, so both the address search and nd6_lookup can match it.
	if (in6_is_scope_linklocal(&taddr6))
		taddr6.s6_addr16[1] = htons(ifp->if_table_index);
	if (in6_is_addr_multicast(&taddr6)) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_na_input: invalid target address %s\n", ip6_sprintf(&taddr6));
		goto bad;
	}
	// A solicited reply goes to the one node that asked, so this combination is malformed.
	if (is_solicited && in6_is_addr_multicast(&daddr6)) {
		if (nd6_debug)
			log(LOG_ERR, "nd6_na_input: a solicited adv is multicasted\n");
		goto bad;
	}
	nd6_option_init(p + ND_NS_LEN, icmp6len - ND_NS_LEN, &ndopts);
	if (nd6_options(&ndopts) < 0) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_na_input: invalid ND option, ignored\n");
		goto freeit;
	}
	if (ndopts.nd_opts_tgt_lladdr != nullptr) {
		lladdr = ndopts.nd_opts_tgt_lladdr + 2;
		lladdrlen = ndopts.nd_opts_tgt_lladdr[1] << 3;
	}

	/* 1. Our own address: a duplicate somewhere. */
	ia = in6ifa_ifpwithaddr(ifp, &taddr6);
	if (ia != nullptr) {
		// During detection this settles the matter as a duplicate. Once the address is in use it
		// is only logged, and our own address stays as it is.
		if (ia->ia_aflags & IN6_IFF_TENTATIVE)
			nd6_dad_na_input(&ia->ia_base);
		else
			log(LOG_ERR, "nd6_na_input: duplicate IP6 address %s\n", ip6_sprintf(&taddr6));
		goto freeit;
	}
	/* 2. */
	if (lladdr != nullptr && nd6_lladdr_optlen(alen) != lladdrlen) {
		if (nd6_debug)
			log(LOG_INFO, "nd6_na_input: lladdrlen mismatch for %s (if %d, NA packet %d)\n",
			    ip6_sprintf(&taddr6), alen, lladdrlen - 2);
		goto bad;
	}
	/* 3. Only a neighbour we asked about, or know, is updated. */
	rt = nd6_lookup(&taddr6, 0, ifp);
	// The lookup is asked not to create an entry, so unrequested advertisements do not fill the
	// cache.
	if (rt == nullptr || (ln = static_cast<struct llinfo_nd6 *>(rt->rt_llinfo)) == nullptr ||
	    rt->rt_gateway == nullptr || rt->rt_gateway->sa_family != AF_LINK)
		goto freeit;
	sdl = satosdl(rt->rt_gateway);
	// The link address is written into the route's gateway below, which must have room for alen
	// bytes.
	if (!nd6_sdl_fits(sdl, alen))
		goto freeit;

	// No link address was known yet, so the override flag does not matter: any usable address is
	// taken.
	if (ln->ln_nstate == ND6_LLINFO_INCOMPLETE) {
		/* 4. */
		if (alen != 0 && lladdr == nullptr)
			goto freeit;
		if (lladdr != nullptr) {
			sdl->sdl_alen = (uint8_t)alen;
			memcpy(sdl_lladdr(sdl), lladdr, (size_t)alen);
		}
		// Only a solicited reply proves that the neighbour can hear us. An unsolicited one
		// supplies an address but leaves reachability to be confirmed, hence stale.
		if (is_solicited) {
			ln->ln_nstate = ND6_LLINFO_REACHABLE;
			ln->ln_hints = 0;
			// A zero expiry marks an entry without a running timer, and it stays that way.
			if (ln->ln_expiry != 0)
				nd6_llinfo_settimer(ln, nd6_reachable_ticks(rt->rt_ifp));
		} else {
			ln->ln_nstate = ND6_LLINFO_STALE;
			nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
		}
		// A newly resolved router can change which prefixes count as on-link, so they are checked
		// again.
		if ((ln->ln_isrouter = is_router) != 0)
			pfxlist_onlink_check();
	} else {
		/* 5. */
		const bool llchange = lladdr != nullptr &&
		    (sdl->sdl_alen == 0 || memcmp(lladdr, sdl_lladdr(sdl), (size_t)alen) != 0);
		// Leaving through freeit also skips the router flag and the held packet. An entry that is
		// not reachable keeps its state.
		if (!is_override && llchange) {
			/* Another address without authority to replace ours: only suspicion. */
			if (ln->ln_nstate == ND6_LLINFO_REACHABLE) {
				ln->ln_nstate = ND6_LLINFO_STALE;
				nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
			}
			goto freeit;
		}
		if (lladdr != nullptr) {
			sdl->sdl_alen = (uint8_t)alen;
			memcpy(sdl_lladdr(sdl), lladdr, (size_t)alen);
		}
		if (is_solicited) {
			ln->ln_nstate = ND6_LLINFO_REACHABLE;
			ln->ln_hints = 0;
			if (ln->ln_expiry != 0)
				nd6_llinfo_settimer(ln, nd6_reachable_ticks(rt->rt_ifp));
		} else if (llchange) {
			// An unsolicited message that brings no new link address changes neither state nor
			// timer.
			ln->ln_nstate = ND6_LLINFO_STALE;
			nd6_llinfo_settimer(ln, (long)nd6_gctimer * hz);
		}
		if (ln->ln_isrouter && !is_router) {
			/* No longer a router: forget it as one. */
			SplGuard s(splsoftnet());
			// The route key is the neighbour's own address, in the form the router list uses for
			// its lookup.
			struct in6_addr in6 = reinterpret_cast<struct sockaddr_in6 *>(rt_key(rt))->sin6_addr;
			struct nd_defrouter *dr = defrouter_lookup(&in6, rt->rt_ifp);
			if (dr != nullptr) {
				defrtrlist_del(dr);
			} else if (!ip6_forwarding) {
				struct in6_addr gw = saddr6;
				rt6_flush(&gw, rt->rt_ifp);
			}
		}
		ln->ln_isrouter = is_router;
	}
	/* 6. */
	rt->rt_flags &= ~ROUTE_REJECT;
	ln->ln_probes = 0;
	// Detached before sending, so the entry no longer points at an mbuf that nd6_output now owns.
	if (struct mbuf *held = ln->ln_held) {
		ln->ln_held = nullptr;
		(void)nd6_output(ifp, ifp, held,
		    reinterpret_cast<const struct sockaddr_in6 *>(rt_key(rt)), rt);
	}
freeit:
	m_freem(m);
	return;
bad:
	icmp6stat.bad_neighbor_advert++;
	m_freem(m);
}

// Sends an advertisement for taddr6. tlladdr asks for the link-layer option, taken from sdl0 for a
// proxy answer or from the interface when sdl0 is null.
void
nd6_na_output(struct ifnet *ifp, const struct in6_addr *daddr6_0, const struct in6_addr *taddr6,
    u_long flags, int tlladdr, struct sockaddr *sdl0)
{
	const int alen = ifp->if_stats.ifs_addrlen;
	const int maxlen = IP6_HLEN + ND_NS_LEN + nd6_lladdr_optlen(alen);
	struct mbuf *m = nd6_getpkt("nd6_na_output", maxlen);
	if (m == nullptr)
		return;

	struct in6_addr dst = *daddr6_0;
	// With no node to address, everyone is told, and the reply can no longer be called solicited.
	if (in6_is_addr_unspecified(&dst)) {
		dst = all_nodes(ifp);
		flags &= ~(u_long)ND_NA_FLAG_SOLICITED;
	}
	struct ip6_moptions im6o{};
	const bool mcast = in6_is_addr_multicast(&dst);
	if (mcast) {
		m->m_flags |= MB_LINK_MCAST;
		im6o.im6o_ifp = ifp;
		im6o.im6o_hlim = 255;
		im6o.im6o_loop = 0;
	}

	struct route_cache6 ro{};
	struct sockaddr_in6 dst_sa;
	sin6_set(&dst_sa, &dst);
	int error = 0;
	const struct in6_addr *s = in6_selectsrc(&dst_sa, nullptr, mcast ? &im6o : nullptr, &ro,
	    nullptr, &error);
	if (s == nullptr) {
		if (nd6_debug)
			log(LOG_DEBUG, "nd6_na_output: source can't be determined: dst=%s, error=%d\n",
			    ip6_sprintf(&dst_sa.sin6_addr), error);
		m_freem(m);
		rtcache6_free(&ro);
		return;
	}
	const struct in6_addr src = *s;

	int icmp6len = ND_NS_LEN;
	uint8_t *p = reinterpret_cast<uint8_t *>(m->m_data) + IP6_HLEN;
	memset(p, 0, ND_NS_LEN);
	p[0] = ND_NEIGHBOR_ADVERT;
	struct in6_addr tgt = *taddr6;
	in6_clearscope(&tgt);
	memcpy(p + 8, &tgt, sizeof(tgt));

	const uint8_t *mac = nullptr;
	if (tlladdr) {
		if (sdl0 == nullptr) {
			mac = nd6_ifptomac(ifp);
		} else if (sdl0->sa_family == AF_LINK) {
			struct sockaddr_link *sdl = satosdl(sdl0);
			// A proxy address of the wrong length is ignored, so the option cannot outgrow the
			// space reserved in maxlen.
			if (sdl->sdl_alen == alen && nd6_sdl_fits(sdl, alen))
				mac = sdl_lladdr(sdl);
		}
	}
	// Without a link address there is nothing for the receiver to override with, so that flag is
	// dropped as well.
	if (tlladdr && mac != nullptr)
		icmp6len += put_lladdr_opt(p + ND_NS_LEN, ND_OPT_TARGET_LINKADDR, mac, alen);
	else
		flags &= ~(u_long)ND_NA_FLAG_OVERRIDE;
	p[4] = (uint8_t)flags;
	fill_ip6(m, &src, &dst, icmp6len);
	put_cksum(m, icmp6len);

	struct ifnet *outif = nullptr;
	(void)ip6_output(m, nullptr, nullptr, 0, mcast ? &im6o : nullptr, nullptr, &outif);
	count_out(outif, ND_NEIGHBOR_ADVERT);
	rtcache6_free(&ro);
}

// ---- Duplicate-address detection ----

void
nd6_dad_start(struct ifaddr *ifa, int *tick)
{
	struct in6_ifaddr *ia = ifatoia6(ifa);
	// Done before anything else here, since the lookup below walks the queue.
	if (!dad_init) {
		tailq_init(&dadq);
		dad_init = true;
	}
	if ((ia->ia_aflags & IN6_IFF_TENTATIVE) == 0) {
		log(LOG_DEBUG, "nd6_dad_start: called with non-tentative address %s(%s)\n",
		    ip6_sprintf(&ia->ia_address.sin6_addr),
		    ifa->ifa_ifp != nullptr ? ifa->ifa_ifp->if_fullname : "???");
		return;
	}
	// Anycast addresses may be held by several nodes on purpose, and a count of zero turns
	// detection off; either way the address is usable at once.
	if ((ia->ia_aflags & IN6_IFF_ANYCAST) || ip6_dad_count == 0) {
		ia->ia_aflags &= ~IN6_IFF_TENTATIVE;
		return;
	}
	struct ifnet *ifp = ifa->ifa_ifp;
	if (ifp == nullptr)
		panic("nd6_dad_start: ifa->ifa_ifp == NULL");
	// The address stays tentative while the interface is down, and detection has to be started
	// again later.
	if ((ifp->if_status_flags & IFFL_UP) == 0)
		return;
	if (nd6_dad_lookup(ifa) != nullptr)
		return;
	auto *dp = static_cast<struct dad_entry *>(malloc(sizeof(struct dad_entry), M_IP6NDP,
	    M_NOSLEEP | M_MAYFAIL | M_ZEROED));
	if (dp == nullptr) {
		log(LOG_ERR, "nd6_dad_start: memory allocation failed for %s(%s)\n",
		    ip6_sprintf(&ia->ia_address.sin6_addr), ifp->if_fullname);
		return;
	}
	callout_init(&dp->dad_timer);
	tailq_insert_tail(&dadq, dp, &dad_entry::dad_link);
	if (nd6_debug)
		log(LOG_DEBUG, "%s: starting DAD for %s\n", ifp->if_fullname,
		    ip6_sprintf(&ia->ia_address.sin6_addr));
	dp->dad_addr = ifa;
	// The timer keeps ifa as its argument, so the address must outlive the entry; dad_free drops
	// this reference.
	ifa_addref(ifa);
	dp->dad_quota = ip6_dad_count;
	dp->dad_ns_tries = dp->dad_ns_out = dp->dad_ns_in = dp->dad_na_in = 0;
	// A null tick sends the first probe now. Otherwise the timer sends it, as no probe is counted
	// yet and 0 is below the quota.
	if (tick == nullptr) {
		nd6_dad_send_probe(ifa, dp);
		callout_reset(&dp->dad_timer, retrans_ticks(ifp), nd6_dad_timer, ifa);
	} else {
		int ntick;
		// The delay is written back so that a caller passing the same tick for several addresses
		// spreads them out. With hz at 100, the first waits 0 to 99 ticks and each later one 0 to
		// 49 ticks more than the one before.
		if (*tick == 0)
			ntick = (int)(arc4random() % (uint32_t)hz);
		else
			ntick = *tick + (int)(arc4random() % (uint32_t)(hz / 2 > 0 ? hz / 2 : 1));
		*tick = ntick;
		callout_reset(&dp->dad_timer, ntick, nd6_dad_timer, ifa);
	}
}

// Abandons detection without changing the address flags; does nothing when none is running.
void
nd6_dad_stop(struct ifaddr *ifa)
{
	if (struct dad_entry *dp = nd6_dad_lookup(ifa))
		dad_free(dp);
}

// Marks the address as a duplicate and ends detection. It needs a live queue entry, without which
// the flags stay unchanged, and it frees that entry, so callers must not use theirs afterwards.
void
nd6_dad_duplicated(struct ifaddr *ifa)
{
	struct in6_ifaddr *ia = ifatoia6(ifa);
	struct dad_entry *dp = nd6_dad_lookup(ifa);
	if (dp == nullptr) {
		log(LOG_ERR, "nd6_dad_duplicated: DAD structure not found\n");
		return;
	}
	const char *ifname = ifa->ifa_ifp->if_fullname;
	log(LOG_ERR, "%s: DAD detected duplicate IPv6 address %s: NS in/out=%d/%d, NA in=%d\n",
	    ifname, ip6_sprintf(&ia->ia_address.sin6_addr), dp->dad_ns_in, dp->dad_ns_out,
	    dp->dad_na_in);
	// Tentative is replaced by duplicated, after which nd6_ns_input no longer answers for the
	// address.
	ia->ia_aflags &= ~IN6_IFF_TENTATIVE;
	ia->ia_aflags |= IN6_IFF_DUPLICATED;
	callout_stop(&dp->dad_timer);
	log(LOG_ERR, "%s: DAD complete for %s - duplicate found\n", ifname,
	    ip6_sprintf(&ia->ia_address.sin6_addr));
	log(LOG_ERR, "%s: manual intervention required\n", ifname);
	dad_free(dp);
}

KERNEL_END

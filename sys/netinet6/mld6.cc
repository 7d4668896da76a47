// Multicast listener discovery: a report when a group is joined and again after a random
// delay, answers to queries unless another listener answers first, and a done message
// when the last reporter leaves.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "lib/kernel-support/libkern.h"
#include "net/if.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/mld6_var.h"
#include "netinet6/nd6.h"

// Keeps one countdown per group membership and sends a report when it runs out. Joining sends a
// report at once and arms the countdown; a query arms or shortens it; a report heard from another
// listener stops it and passes on the duty of the done message. mld6_fasttimeo does the counting
// and mld6_send builds the outgoing message. mld_timers_are_running must be set whenever a timer
// is armed, or the countdown is skipped.
KERNEL_BEGIN

namespace {

constexpr int kHdr = sizeof(struct ip6_hdr);
constexpr int kMsg = sizeof(struct mld_hdr);

/* Set while some membership's timer runs, so that the fast timer can skip its walk. */
bool mld_timers_are_running;

/* Hop-by-hop options of every message: PadN of two bytes, then router alert 0 (MLD). */
constexpr uint8_t kHbh[8] = {0, 0, 1, 0, 5, 2, 0, 0};
uint8_t mld_hbh[8];
struct ip6_options mld_opts;

/* ff02::1 or ff02::2 with the interface's index in the second word, as kept inside. */
struct in6_addr
linklocal_group(uint8_t last, const struct ifnet *ifp)
{
	struct in6_addr a = {};
	a.s6_addr[0] = 0xff;
	a.s6_addr[1] = 0x02;
	a.s6_addr16[1] = htons(ifp->if_table_index);
	a.s6_addr[15] = last;
	return a;
}

/* Neither all-nodes nor below link scope: the groups MLD speaks about. */
bool
reportable(const struct in6_multi *in6m)
{
	const struct in6_addr allnodes = linklocal_group(1, in6m->in6m_ifnet);
	return !in6_are_addr_equal(&in6m->in6m_group, &allnodes) &&
	    in6_mcast_scope(&in6m->in6m_group) > IPV6_ADDR_SCOPE_NODELOCAL;
}

// Gives 1 to limit, never 0, because a timer of 0 means that no report is pending. limit must not
// be 0: it is the divisor.
uint32_t
random_ticks(uint32_t limit)
{
	return arc4random() % limit + 1;
}

} // namespace

void
mld6_init(void)
{
	mld_timers_are_running = false;
	memcpy(mld_hbh, kHbh, sizeof(mld_hbh));	/* output fills in the next header */
	mld_opts = {};
	mld_opts.ip6po_hlim = -1;	/* the multicast options give the hop limit */
	mld_opts.ip6po_hbh = reinterpret_cast<struct ip6_ext *>(mld_hbh);
}

void
mld6_start_listening(struct in6_multi *in6m)
{
	// Groups that are not reported get no timer and count as another's, so leaving them sends no
	// done message.
	if (!reportable(in6m)) {
		in6m->in6m_mld_timer = 0;
		in6m->in6m_mld_state = MLD_OTHERLISTENER;
		return;
	}
	mld6_send(in6m, MLD_LISTENER_REPORT, nullptr);
	in6m->in6m_mld_timer = random_ticks(MLD_UNSOLICITED_TICKS);
	in6m->in6m_mld_state = MLD_IREPORTEDLAST;
	mld_timers_are_running = true;
}

void
mld6_stop_listening(struct in6_multi *in6m)
{
	// Only the last reporter speaks up: if another listener has reported since, the group still
	// has a member on the link.
	if (in6m->in6m_mld_state != MLD_IREPORTEDLAST || !reportable(in6m))
		return;
	const struct in6_addr allrouters = linklocal_group(2, in6m->in6m_ifnet);
	mld6_send(in6m, MLD_LISTENER_DONE, &allrouters);
}

void
mld6_input(struct mbuf *m, int off)
{
	struct ip6_hdr ip6;
	struct mld_hdr mld;
	// Copied out: the message may lie at any alignment or across mbufs.
	if (off < kHdr || off > m->m_pkthdr.len - kMsg) {
		// Taken when the 24 message bytes at off do not fit: a 64-byte packet allows off 40 and no
		// more. Passing the test also proves that the 40 header bytes exist.
		icmp6stat.too_short++;
		m_freem(m);
		return;
	}
	m_copydata(m, 0, kHdr, &ip6);
	m_copydata(m, off, kMsg, &mld);
	struct ifnet *ifp = m->m_pkthdr.rcvif;

	if (!in6_is_addr_linklocal(&ip6.ip6_src) || ifp == nullptr) {
		m_freem(m);
		return;
	}
	struct in6_addr group = mld.mld_addr;
	// Stored link-local groups carry the interface index in their second word, so the received one
	// gets it too before any comparison.
	if (in6_is_addr_mc_linklocal(&group))
		group.s6_addr16[1] = htons(ifp->if_table_index);

	switch (mld.mld_type) {
	case MLD_LISTENER_QUERY: {
		if (ifp->if_status_flags & IFFL_LOOPBACK)
			break;
		const bool general = in6_is_addr_unspecified(&group);
		if (!general && !in6_is_addr_multicast(&group))
			break;
		struct in6_ifaddr *ia = in6_first_ifaddr(ifp);
		if (ia == nullptr)
			break;
		const uint32_t maxdelay = ntohs(mld.mld_maxdelay);
		// Milliseconds to 200 ms ticks: 10000 gives 50, while 150 gives 0 and is raised to 1, so
		// that only a true 0 asks for an answer at once.
		uint32_t limit = maxdelay / MLD_TIMER_TICK_MS;
		if (limit == 0 && maxdelay != 0)
			limit = 1;
		for (struct in6_multi *in6m = list_first(&ia->ia_groups); in6m != nullptr;
		    in6m = list_next(in6m, &in6_multi::in6m_link)) {
			if (!reportable(in6m))
				continue;
			if (!general && !in6_are_addr_equal(&group, &in6m->in6m_group))
				continue;
			if (limit == 0) {
				mld6_send(in6m, MLD_LISTENER_REPORT, nullptr);
				in6m->in6m_mld_timer = 0;
				in6m->in6m_mld_state = MLD_IREPORTEDLAST;
			} else if (in6m->in6m_mld_timer == 0 || in6m->in6m_mld_timer > limit) {
				// A timer that would fire within the limit is left alone; a later one, such as 40
				// ticks left against a limit of 10, is drawn again from 1 to 10.
				in6m->in6m_mld_timer = random_ticks(limit);
				mld_timers_are_running = true;
			}
		}
		break;
	}
	case MLD_LISTENER_REPORT: {
		// Our own report can come back through the loop that mld6_send requests; taking it for
		// another listener's would cancel our timer.
		if ((m->m_flags & MB_LOOPED) || !in6_is_addr_multicast(&group))
			break;
		// Without an IPv6 address the interface holds no membership.
		if (struct in6_multi *in6m = in6_lookup_multi(&group, ifp)) {
			in6m->in6m_mld_timer = 0;
			in6m->in6m_mld_state = MLD_OTHERLISTENER;
		}
		break;
	}
	default:
		break;
	}
	m_freem(m);
}

void
mld6_fasttimeo(void)
{
	if (!mld_timers_are_running)
		return;
	SplGuard g(splsoftnet());
	// Cleared before the walk and set again by any timer still counting, so the flag goes out with
	// the last timer.
	mld_timers_are_running = false;
	for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr; ia = ia->ia_global_next)
		for (struct in6_multi *in6m = list_first(&ia->ia_groups); in6m != nullptr;
		    in6m = list_next(in6m, &in6_multi::in6m_link)) {
			if (in6m->in6m_mld_timer == 0)
				continue;
			if (--in6m->in6m_mld_timer == 0) {
				mld6_send(in6m, MLD_LISTENER_REPORT, nullptr);
				in6m->in6m_mld_state = MLD_IREPORTEDLAST;
			} else {
				mld_timers_are_running = true;
			}
		}
}

void
mld6_send(struct in6_multi *in6m, int type, const struct in6_addr *dst)
{
	struct ifnet *ifp = in6m->in6m_ifnet;
	struct in6_ifaddr *ia =
	    in6ifa_ifpforlinklocal(ifp, IN6_IFF_DUPLICATED | IN6_IFF_ANYCAST);
	if (ia == nullptr)
		return;
	// A tentative address may not serve as a source yet, so the message leaves from the
	// unspecified address and ip6_output gets a flag saying so.
	const bool unspec = (ia->ia_aflags & IN6_IFF_TENTATIVE) != 0;

	struct mbuf *mh = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (mh == nullptr)
		return;
	struct mbuf *md = m_get(M_DONTWAIT, MT_DATA);
	if (md == nullptr) {
		m_freem(mh);
		return;
	}
	mh->m_next = md;
	mh->m_pkthdr.len = kHdr + kMsg;
	mh->m_pkthdr.rcvif = nullptr;
	mh->m_len = kHdr;
	m_align(mh, kHdr);
	md->m_len = kMsg;

	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(mh->m_data);
	ip6->ip6_flow = htonl((uint32_t)IPV6_VERSION << 24);
	ip6->ip6_plen = htons((uint16_t)kMsg);
	ip6->ip6_nxt = IPPROTO_ICMPV6;
	ip6->ip6_hlim = 1;
	ip6->ip6_src = unspec ? in6_addr{} : ia->ia_address.sin6_addr;
	ip6->ip6_dst = dst != nullptr ? *dst : in6m->in6m_group;

	auto *mld = reinterpret_cast<struct mld_hdr *>(md->m_data);
	*mld = {};
	mld->mld_type = (uint8_t)type;
	mld->mld_addr = in6m->in6m_group;
	in6_clearscope(&mld->mld_addr);
	// Computed last: it needs the finished IPv6 header in mh, the group without its interface
	// index, and a checksum field that is still zero.
	mld->mld_cksum = (uint16_t)in6_cksum(mh, IPPROTO_ICMPV6, kHdr, kMsg);

	struct ip6_moptions im6o = {};
	im6o.im6o_ifp = ifp;
	im6o.im6o_hlim = 1;
	// Looped back only while a multicast router runs here, which has to hear this node's own
	// memberships.
	im6o.im6o_loop = ip6_mrouter != nullptr;

	icmp6stat.out_hist[type & 0xff]++;
	if (struct icmp6_if_stats *st = nd6_icmp6_ifstats(ifp)) {
		st->out_msg++;
		if (type == MLD_LISTENER_QUERY)
			st->out_mld_query++;
		else if (type == MLD_LISTENER_REPORT)
			st->out_mld_report++;
		else if (type == MLD_LISTENER_DONE)
			st->out_mld_done++;
	}
	(void)ip6_output(mh, &mld_opts, nullptr, unspec ? IP6_OUT_UNSPEC_SOURCE : 0, &im6o,
	    nullptr, nullptr);
}

KERNEL_END

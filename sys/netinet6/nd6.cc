// The neighbour cache: one llinfo_nd6 per on-link neighbour, hung on its host route; the
// unreachability state machine with a timer per entry; resolution for output; the option
// parser of every neighbour-discovery message; the per-interface parameters and the
// global timers that also age routers, prefixes and addresses.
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
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

// Tracks which neighbours can be reached and decides whether a packet is sent, held or refused.
// nd6_output finds the entry for a packet's next hop; nd6_rtrequest creates and frees entries as
// the routing code adds, clones and deletes host routes. nd6_output starts resolution and probing,
// nd6_entry_timer retries or gives up, and nd6_cache_lladdr records the link addresses that
// neighbours announce. The entries form one global list, and an ln_expiry of 0 marks an entry as
// permanent. Options are read in two steps, nd6_option_init and then nd6_options.
KERNEL_BEGIN

MALLOC_DEFINE(M_IP6NDP, "NDP", "IPv6 neighbour discovery");

int nd6_prune = 1;
// Seconds an entry waits in DELAY before its first probe, which leaves time for something to
// confirm the neighbour.
int nd6_delay = 5;
// Probes to a known neighbour before its entry is deleted, counting the one that opens PROBE.
int nd6_umaxtries = 3;
// Multicast solicitations for an unresolved address, counting the one nd6_output sends, before the
// held packet is answered with an error.
int nd6_mmaxtries = 3;
int nd6_useloopback = 1;
int nd6_gctimer = 60 * 60 * 24;
int nd6_maxndopt = 10;
int nd6_maxnudhint = 0;
int nd6_debug = 0;
int nd6_recalc_reachtm_interval = 60 * 120;

// Head of the circular entry list, linked to itself while empty, so linking and unlinking need no
// end checks. The variable shares its name with the type, which is why the type is written with
// struct.
struct llinfo_nd6 llinfo_nd6 = {&llinfo_nd6, &llinfo_nd6, nullptr, nullptr, 0, 0, 0, 0, 0, {}};
struct callout nd6_slowtimo_ch;
/* The mask of every neighbour's host route. */
struct sockaddr_in6 all1_sa;

namespace {

int nd6_init_done;

constexpr int IFT_GIF = 240;
constexpr int ARCNET_MAXMTU = 60480;
constexpr int FDDI_MAXMTU = 4352;

struct sockaddr_link *
satosdl(struct sockaddr *sa)
{
	return reinterpret_cast<struct sockaddr_link *>(sa);
}

const struct sockaddr_in6 *
rtkey6(struct rtentry *rt)
{
	return reinterpret_cast<const struct sockaddr_in6 *>(rt_key(rt));
}

void
nd6_entry_timer(void *arg);

void
nd6_slowtimo(void *)
{
	SplGuard s(splsoftnet());
	callout_reset(&nd6_slowtimo_ch, 3600 * hz, nd6_slowtimo, nullptr);
	for (int i = 1; i < if_indexlim; i++) {
		struct ifnet *ifp = ifindex2ifnet[i];
		if (ifp == nullptr)
			continue;
		struct nd_ifparams *nd = nd6_ifparams(ifp);
		if (nd == nullptr || nd->ndp_basereachable == 0)
			continue;
		// ndp_recalc counts seconds in steps of an hour. It is 0 after nd6_ifattach, so the first
		// run redraws the reachable time at once; after that 7200 falls to 3600 and then 0, a
		// redraw every second run.
		nd->ndp_recalc -= 3600;
		if (nd->ndp_recalc <= 0) {
			nd->ndp_recalc = nd6_recalc_reachtm_interval;
			nd->ndp_reachable = nd6_compute_rtime(nd->ndp_basereachable);
		}
	}
}

void
list_unlink(struct llinfo_nd6 *ln)
{
	ln->ln_forw->ln_back = ln->ln_back;
	ln->ln_back->ln_forw = ln->ln_forw;
	ln->ln_forw = ln->ln_back = nullptr;
}

void
list_insert_front(struct llinfo_nd6 *ln)
{
	ln->ln_forw = llinfo_nd6.ln_forw;
	ln->ln_back = &llinfo_nd6;
	llinfo_nd6.ln_forw->ln_back = ln;
	llinfo_nd6.ln_forw = ln;
}

/* ff02:(index)::1:ffXX:XXXX of an address. */
struct in6_addr
solicited_node(const struct in6_addr *a, struct ifnet *ifp)
{
	struct in6_addr g{};
	g.s6_addr16[0] = htons(0xff02);
	g.s6_addr16[1] = htons(ifp->if_table_index);
	g.s6_addr32[2] = htonl(1);
	g.s6_addr32[3] = a->s6_addr32[3];
	// Leaves the low 24 bits of the address: an ending of 1234:5678 becomes ff34:5678.
	g.s6_addr[12] = 0xff;
	return g;
}

int
ifaddrlen(const struct ifnet *ifp)
{
	return ifp->if_stats.ifs_addrlen;
}

bool
is_p2p(const struct ifnet *ifp)
{
	return (ifp->if_status_flags & IFFL_POINTTOPOINT) != 0;
}

int
sendpkt(struct ifnet *ifp, struct ifnet *origifp, struct mbuf *m, const struct sockaddr_in6 *dst,
    struct rtentry *rt)
{
	const struct sockaddr *sa = reinterpret_cast<const struct sockaddr *>(dst);
	if (ifp->if_status_flags & IFFL_LOOPBACK)
		return (*ifp->if_op_output)(origifp, m, sa, rt);
	return (*ifp->if_op_output)(ifp, m, sa, rt);
}

} // namespace

// ---- Parameters ----

struct icmp6_if_stats *
nd6_icmp6_ifstats(struct ifnet *ifp)
{
	if (ifp == nullptr)
		return nullptr;
	auto *d = static_cast<struct in6_ifdata *>(ifp->if_domain_data[AF_INET6]);
	return d != nullptr ? d->ifd_icmp6_stats : nullptr;
}

// ndp_reachable is in seconds, unlike the base it is drawn from; 30 is used when the interface has
// no parameters.
long
nd6_reachable_ticks(struct ifnet *ifp)
{
	const struct nd_ifparams *nd = nd6_ifparams(ifp);
	return (long)(nd != nullptr ? nd->ndp_reachable : 30) * hz;
}

struct nd_ifparams *
nd6_ifparams(struct ifnet *ifp)
{
	if (ifp == nullptr)
		return nullptr;
	auto *d = static_cast<struct in6_ifdata *>(ifp->if_domain_data[AF_INET6]);
	return d != nullptr ? d->ifd_nd : nullptr;
}

// Turns a base in milliseconds into a random number of seconds, so that nodes do not probe in
// step. For 30000, k is 29: the fixed part is 14848, the random part at most 29696, and the result
// lies between 14 and 44.
uint32_t
nd6_compute_rtime(uint32_t base)
{
	const uint32_t k = base >> 10;
	return (512 * k + (arc4random() & (1024 * k))) / 1000;
}

// Computed in 64 bits so that the product cannot overflow, then held between 1 and INT32_MAX. At
// hz 100, 1000 ms is 100 ticks, and 5 ms, which divides to 0, becomes 1.
int
nd6_ms_ticks(uint32_t ms)
{
	const int64_t t = (int64_t)ms * hz / 1000;
	if (t < 1)
		return 1;
	if (t > INT32_MAX)
		return INT32_MAX;
	return (int)t;
}

void
nd6_init(void)
{
	// A second run would empty nd_defrouter and set up a callout that is already running.
	if (nd6_init_done) {
		log(LOG_NOTICE, "nd6_init called more than once(ignored)\n");
		return;
	}
	/* An expiry of 0 means permanent: the clock must not read 0 once entries age. */
	if (time.tv_sec == 0)
		time.tv_sec = 1;
	all1_sa = {};
	all1_sa.sin6_len = sizeof(all1_sa);
	all1_sa.sin6_family = AF_INET6;
	memset(&all1_sa.sin6_addr, 0xff, sizeof(all1_sa.sin6_addr));
	tailq_init(&nd_defrouter);
	nd6_init_done = 1;
	callout_init(&nd6_slowtimo_ch);
	callout_reset(&nd6_slowtimo_ch, 3600 * hz, nd6_slowtimo, nullptr);
}

struct nd_ifparams *
nd6_ifattach(struct ifnet *ifp)
{
	auto *nd = static_cast<struct nd_ifparams *>(malloc(sizeof(struct nd_ifparams), M_IP6NDP,
	    M_WAITOK | M_ZEROED));
	nd->ndp_initialized = 1;
	nd->ndp_curhlim = 64;
	nd->ndp_basereachable = 30000;
	nd->ndp_reachable = nd6_compute_rtime(nd->ndp_basereachable);
	nd->ndp_retrans = 1000;
	nd->ndp_flags = ND6_IFF_PERFORMNUD | ND6_IFF_ACCEPT_RTADV;
	// nd is passed directly because the caller has not been given the record yet, so nd6_ifparams
	// cannot be relied on to find it.
	nd6_setmtu0(ifp, nd);
	return nd;
}

void
nd6_ifdetach(struct nd_ifparams *nd)
{
	free(nd, M_IP6NDP);
}

void
nd6_setmtu(struct ifnet *ifp)
{
	if (struct nd_ifparams *nd = nd6_ifparams(ifp))
		nd6_setmtu0(ifp, nd);
}

void
nd6_setmtu0(struct ifnet *ifp, struct nd_ifparams *nd)
{
	// The old limit is kept to warn only as the MTU falls from a usable size to one below
	// IPV6_MMTU. On attach it is 0, so a link that starts out small gives no warning.
	const uint32_t omaxmtu = nd->ndp_maxmtu;
	const uint32_t mtu = (uint32_t)ifp->if_stats.ifs_mtu;
	switch (ifp->if_stats.ifs_type) {
	case IFT_FDDI:
		nd->ndp_maxmtu = mtu < FDDI_MAXMTU ? mtu : FDDI_MAXMTU;
		break;
	case IFT_ARCNET:
		nd->ndp_maxmtu = mtu < ARCNET_MAXMTU ? mtu : ARCNET_MAXMTU;
		break;
	default:
		nd->ndp_maxmtu = mtu;
		break;
	}
	if (omaxmtu >= IPV6_MMTU && nd->ndp_maxmtu < IPV6_MMTU)
		log(LOG_NOTICE,
		    "nd6_setmtu0: new link MTU on %s (%lu) is too small for IPv6 which needs %lu\n",
		    ifp->if_fullname, (unsigned long)nd->ndp_maxmtu, (unsigned long)IPV6_MMTU);
	if (nd->ndp_maxmtu > in6_maxmtu)
		in6_setmaxmtu();
}

// ndp_linkmtu is tried first, then ndp_maxmtu; each counts only if nonzero and below the
// interface's own MTU. An interface of 1500 with ndp_linkmtu 1400 gives 1400; with both at 0 it
// gives 1500.
u_long
nd6_linkmtu(struct ifnet *ifp)
{
	const u_long ifmtu = (u_long)ifp->if_stats.ifs_mtu;
	const struct nd_ifparams *nd = nd6_ifparams(ifp);
	if (nd == nullptr)
		return ifmtu;
	if (nd->ndp_linkmtu != 0 && nd->ndp_linkmtu < ifmtu)
		return nd->ndp_linkmtu;
	if (nd->ndp_maxmtu != 0 && nd->ndp_maxmtu < ifmtu)
		return nd->ndp_maxmtu;
	return ifmtu;
}

// ---- Options ----

void
nd6_option_init(void *opt, int icmp6len, struct nd_option_set *ndopts)
{
	// opt is the first option and icmp6len the number of option bytes. nd_opts_last points one
	// past the end; if it is null later, a malformed option has wiped the set.
	memset(ndopts, 0, sizeof(*ndopts));
	ndopts->nd_opts_search = static_cast<uint8_t *>(opt);
	ndopts->nd_opts_last = static_cast<uint8_t *>(opt) + icmp6len;
	if (icmp6len == 0) {
		ndopts->nd_opts_done = 1;
		ndopts->nd_opts_search = nullptr;
	}
}

// Returns the next option and steps past it, or null. Null has two meanings that the caller tells
// apart by nd_opts_last: still set at the regular end, cleared with the whole set when an option
// is malformed.
uint8_t *
nd6_option(struct nd_option_set *ndopts)
{
	if (ndopts == nullptr)
		panic("ndopts == NULL in nd6_option");
	if (ndopts->nd_opts_last == nullptr)
		panic("uninitialized ndopts in nd6_option");
	if (ndopts->nd_opts_search == nullptr || ndopts->nd_opts_done)
		return nullptr;
	uint8_t *nd_opt = ndopts->nd_opts_search;
	/* The length byte itself must lie inside the area. */
	if (nd_opt + 1 >= ndopts->nd_opts_last) {
		memset(ndopts, 0, sizeof(*ndopts));
		return nullptr;
	}
	// The length byte counts units of 8 bytes, header included: 1 is 8 bytes, 4 is 32. A 0 would
	// keep the walk on the same spot for ever.
	const int olen = nd_opt[1] << 3;
	if (olen == 0 || olen > ndopts->nd_opts_last - nd_opt) {
		/* Zero or running past the end: the message is malformed. */
		memset(ndopts, 0, sizeof(*ndopts));
		return nullptr;
	}
	ndopts->nd_opts_search += olen;
	if (ndopts->nd_opts_search >= ndopts->nd_opts_last) {
		ndopts->nd_opts_done = 1;
		ndopts->nd_opts_search = nullptr;
	}
	return nd_opt;
}

// Sorts the options by type into nd_opt_array as pointers into the message, which must therefore
// stay in place while the set is used. Returns -1 with the set cleared if an option is malformed;
// unknown types are skipped.
int
nd6_options(struct nd_option_set *ndopts)
{
	if (ndopts == nullptr)
		panic("ndopts == NULL in nd6_options");
	if (ndopts->nd_opts_last == nullptr)
		panic("uninitialized ndopts in nd6_options");
	if (ndopts->nd_opts_search == nullptr)
		return 0;
	int i = 0;
	for (;;) {
		uint8_t *nd_opt = nd6_option(ndopts);
		if (nd_opt == nullptr && ndopts->nd_opts_last == nullptr) {
			icmp6stat.nd_bad_option++;
			memset(ndopts, 0, sizeof(*ndopts));
			return -1;
		}
		if (nd_opt == nullptr)
			break;
		const int type = nd_opt[0];
		switch (type) {
		case ND_OPT_SOURCE_LINKADDR:
		case ND_OPT_TARGET_LINKADDR:
		case ND_OPT_MTU:
		case ND_OPT_REDIRECTED_HEADER:
			if (ndopts->nd_opt_array[type] != nullptr) {
				if (nd6_debug)
					log(LOG_INFO, "duplicated ND6 option found (type=%d)\n", type);
			} else {
				ndopts->nd_opt_array[type] = nd_opt;
			}
			break;
		case ND_OPT_PREFIX_INFORMATION:
			if (ndopts->nd_opt_array[type] == nullptr)
				ndopts->nd_opt_array[type] = nd_opt;
			// Prefix options may repeat: the array keeps the first and nd_opts_pi_end moves to the
			// last, so a reader can walk the stretch between them.
			ndopts->nd_opts_pi_end = nd_opt;
			break;
		default:
			if (nd6_debug)
				log(LOG_DEBUG,
				    "nd6_options: unsupported option %d - option ignored\n", type);
			break;
		}
		i++;
		// Not an error: with a limit of 10 the walk stops after the eleventh option, what was
		// gathered is kept, and 0 is returned.
		if (i > nd6_maxndopt) {
			icmp6stat.nd_too_many_options++;
			if (nd6_debug)
				log(LOG_INFO, "too many loop in nd opt\n");
			break;
		}
		if (ndopts->nd_opts_done)
			break;
	}
	return 0;
}

// ---- Look-ups ----

struct rtentry *
nd6_lookup(const struct in6_addr *addr6, int create, struct ifnet *ifp)
{
	struct sockaddr_in6 sin6;
	sin6_set(&sin6, addr6);
	struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&sin6), create);
	if (rt != nullptr && (rt->rt_flags & ROUTE_LLINFO) == 0) {
		/* Not a neighbour's route: a creating caller wants one, so make it below. */
		if (create) {
			rtfree(rt);
			rt = nullptr;
		}
	}
	if (rt == nullptr) {
		if (create && ifp != nullptr) {
			struct ifaddr *ifa =
			    ifaof_ifpforaddr(reinterpret_cast<struct sockaddr *>(&sin6), ifp);
			if (ifa == nullptr)
				return nullptr;
			// The new route is for one address, so it takes the interface address's flags without
			// cloning; ROUTE_LLINFO makes nd6_rtrequest attach an entry to it.
			const int flags = (int)((ifa->ifa_route_flags & ~ROUTE_CLONING) |
			    ROUTE_HOST | ROUTE_LLINFO);
			if (rtrequest(RTM_REQ_ADD, reinterpret_cast<struct sockaddr *>(&sin6),
			    ifa->ifa_addr, reinterpret_cast<struct sockaddr *>(&all1_sa), flags,
			    &rt) != 0 || rt == nullptr)
				return nullptr;
			// nd6_rtrequest marks an added route as REACHABLE, as for a manual entry; this one has
			// no link address yet, so it starts over as NOSTATE.
			if (rt->rt_llinfo != nullptr)
				static_cast<struct llinfo_nd6 *>(rt->rt_llinfo)->ln_nstate =
				    ND6_LLINFO_NOSTATE;
		} else {
			return nullptr;
		}
	}
	// The caller gets a borrowed pointer: the reference is given back here, on the success path
	// too, and must not be released again.
	rt->rt_refcnt--;
	if ((rt->rt_flags & ROUTE_GATEWAY) || (rt->rt_flags & ROUTE_LLINFO) == 0 ||
	    rt->rt_gateway == nullptr || rt->rt_gateway->sa_family != AF_LINK ||
	    rt->rt_llinfo == nullptr ||
	    (ifp != nullptr && (rt->rt_ifa == nullptr || rt->rt_ifa->ifa_ifp != ifp))) {
		if (create && nd6_debug)
			log(LOG_DEBUG, "nd6_lookup: failed to lookup %s (if = %s)\n",
			    ip6_sprintf(addr6), ifp != nullptr ? ifp->if_fullname : "unspec");
		return nullptr;
	}
	return rt;
}

// True for a link-local address scoped to ifp, an address under an on-link prefix of ifp, any
// address when a host without routers has ifp as its default interface, or one that already has an
// entry. create is 0 in the last test, so asking makes no entry.
int
nd6_is_addr_neighbor(const struct sockaddr_in6 *addr, struct ifnet *ifp)
{
	const struct in6_addr *a = &addr->sin6_addr;
	if (in6_is_addr_linklocal(a) && ntohs(a->s6_addr16[1]) == ifp->if_table_index)
		return 1;
	for (struct nd_prefix *pr = list_first(&nd_prefix); pr != nullptr;
	    pr = list_next(pr, &nd_prefix::pr_link)) {
		if (pr->pr_ifp != ifp || (pr->pr_state & PR_STATE_ONLINK) == 0)
			continue;
		bool match = true;
		for (int i = 0; i < 4; i++)
			if ((a->s6_addr32[i] & pr->pr_mask.s6_addr32[i]) !=
			    (pr->pr_prefix.sin6_addr.s6_addr32[i] & pr->pr_mask.s6_addr32[i]))
				match = false;
		if (match)
			return 1;
	}
	if (!ip6_forwarding && tailq_empty(&nd_defrouter) && nd6_defifindex == ifp->if_table_index)
		return 1;
	if (nd6_lookup(a, 0, ifp) != nullptr)
		return 1;
	return 0;
}

// ---- Entry timers ----

void
nd6_llinfo_settimer(struct llinfo_nd6 *ln, long ticks)
{
	// Keeps ln_expiry and the callout in step. Negative ticks stop the timer and make the entry
	// permanent; 0 fires as soon as possible but still leaves a nonzero expiry, the current
	// second.
	SplGuard s(splsoftnet());
	if (ticks < 0) {
		ln->ln_expiry = 0;
		callout_stop(&ln->ln_callout);
		return;
	}
	if (ticks > INT32_MAX)
		ticks = INT32_MAX;
	ln->ln_expiry = (uint32_t)(time.tv_sec + ticks / hz);
	callout_reset(&ln->ln_callout, (int)ticks, nd6_entry_timer, ln);
}

namespace {

long
gc_ticks()
{
	return (long)nd6_gctimer * hz;
}

// Runs when an entry's time in its present state is up. At the default settings an unanswered
// resolution sends three solicitations a second apart, counting the first from nd6_output, and
// gives up a second after the third.
void
nd6_entry_timer(void *arg)
{
	SplGuard s(splsoftnet());
	auto *ln = static_cast<struct llinfo_nd6 *>(arg);
	struct rtentry *rt = ln->ln_rt;
	if (rt == nullptr)
		panic("ln->ln_rt == NULL");
	if (rt->rt_ifp == nullptr)
		panic("ln->ln_rt->rt_ifp == NULL");
	if (rt->rt_llinfo != ln)
		panic("rt_llinfo(%p) is not equal to ln(%p)", rt->rt_llinfo, ln);
	const struct sockaddr_in6 *dst = rtkey6(rt);
	if (dst == nullptr)
		panic("dst=0 in nd6_timer(ln=%p)", ln);
	struct ifnet *ifp = rt->rt_ifp;
	struct nd_ifparams *nd = nd6_ifparams(ifp);
	const long retrans = nd != nullptr ? nd6_ms_ticks(nd->ndp_retrans) : hz;

	switch (ln->ln_nstate) {
	case ND6_LLINFO_INCOMPLETE:
		if (ln->ln_probes < nd6_mmaxtries) {
			ln->ln_probes++;
			nd6_llinfo_settimer(ln, retrans);
			nd6_ns_output(ifp, nullptr, &dst->sin6_addr, ln, 0);
		} else {
			// The waiting packet goes back to its sender as an address-unreachable error. It is
			// detached first because icmp6_error takes it over, and deleting the entry would free
			// it again.
			struct mbuf *m = ln->ln_held;
			if (m != nullptr) {
				ln->ln_held = nullptr;
				m->m_pkthdr.rcvif = rt->rt_ifp;
				icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR, 0);
			}
			(void)nd6_free_entry(rt, 0);
		}
		break;
	case ND6_LLINFO_REACHABLE:
		if (ln->ln_expiry != 0) {
			// Packets still flow to a STALE neighbour; probing waits until nd6_output uses the
			// entry again.
			ln->ln_nstate = ND6_LLINFO_STALE;
			nd6_llinfo_settimer(ln, gc_ticks());
		}
		break;
	case ND6_LLINFO_STALE:
		// The entry has sat unused for its whole collection time. The 1 lets nd6_free_entry keep
		// it if it belongs to a default router.
		if (ln->ln_expiry != 0)
			(void)nd6_free_entry(rt, 1);
		break;
	case ND6_LLINFO_DELAY:
		// Nothing confirmed the neighbour during the delay. Without ND6_IFF_PERFORMNUD no probe is
		// sent and the entry goes back to STALE.
		if (nd != nullptr && (nd->ndp_flags & ND6_IFF_PERFORMNUD)) {
			ln->ln_probes = 1;
			ln->ln_nstate = ND6_LLINFO_PROBE;
			nd6_llinfo_settimer(ln, retrans);
			// Probes name the neighbour itself as destination, since its link address is known;
			// the solicitations sent in INCOMPLETE pass null there instead.
			nd6_ns_output(ifp, &dst->sin6_addr, &dst->sin6_addr, ln, 0);
		} else {
			ln->ln_nstate = ND6_LLINFO_STALE;
			nd6_llinfo_settimer(ln, gc_ticks());
		}
		break;
	case ND6_LLINFO_PROBE:
		if (ln->ln_probes < nd6_umaxtries) {
			ln->ln_probes++;
			nd6_llinfo_settimer(ln, retrans);
			nd6_ns_output(ifp, &dst->sin6_addr, &dst->sin6_addr, ln, 0);
		} else {
			(void)nd6_free_entry(rt, 0);
		}
		break;
	default:
		break;
	}
}

} // namespace

// Deletes an entry by deleting its route, which brings in nd6_rtrequest to free it, and returns
// the following entry for callers that walk the list. gc is set when a STALE entry merely timed
// out; then the entry of a default router with a lifetime is kept and its timer set again.
struct llinfo_nd6 *
nd6_free_entry(struct rtentry *rt, int gc)
{
	auto *ln = static_cast<struct llinfo_nd6 *>(rt->rt_llinfo);
	struct in6_addr in6 = rtkey6(rt)->sin6_addr;
	nd6_llinfo_settimer(ln, -1);

	if (!ip6_forwarding) {
		SplGuard s(splsoftnet());
		struct nd_defrouter *dr = defrouter_lookup(&in6, rt->rt_ifp);
		if (dr != nullptr && dr->dr_expire != 0 && ln->ln_nstate == ND6_LLINFO_STALE && gc) {
			/* A router in use: its entry lives as long as the router does. */
			const uint32_t now = (uint32_t)time.tv_sec;
			if (dr->dr_expire > now)
				nd6_llinfo_settimer(ln, (long)(dr->dr_expire - now) * hz);
			else
				nd6_llinfo_settimer(ln, gc_ticks());
			return ln->ln_forw;
		}
		if (ln->ln_isrouter || dr != nullptr) {
			struct in6_addr gw = in6;
			rt6_flush(&gw, rt->rt_ifp);
		}
		if (dr != nullptr) {
			/* Unreachable for the selection below. */
			ln->ln_nstate = ND6_LLINFO_INCOMPLETE;
			pfxlist_onlink_check();
			defrouter_select();
		}
	}
	// Read after the calls above, in case they remove other entries, and before the delete frees
	// ln.
	struct llinfo_nd6 *next = ln->ln_forw;
	(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), nullptr, rt_mask(rt), 0, nullptr);
	return next;
}

// ---- The route hook ----

void
nd6_rtrequest(int req, struct rtentry *rt, struct route_request_info *)
{
	struct sockaddr *gate = rt->rt_gateway;
	auto *ln = static_cast<struct llinfo_nd6 *>(rt->rt_llinfo);
	struct ifnet *ifp = rt->rt_ifp;

	// The neighbour entry belongs to the gateway's own host route, not to the routes that lead
	// through it.
	if (rt->rt_flags & ROUTE_GATEWAY)
		return;
	if (!nd6_need_cache(ifp) && (rt->rt_flags & ROUTE_HOST) == 0)
		return;
	// A clone whose address is not a neighbour keeps no entry; clearing ROUTE_LLINFO tells later
	// look-ups so.
	if (req == RTM_REQ_RESOLVE &&
	    (!nd6_need_cache(ifp) || !nd6_is_addr_neighbor(rtkey6(rt), ifp))) {
		rt->rt_flags &= ~ROUTE_LLINFO;
		return;
	}

	switch (req) {
	case RTM_REQ_ADD:
		if ((rt->rt_flags & ROUTE_CLONING) ||
		    ((rt->rt_flags & ROUTE_LLINFO) && ln == nullptr)) {
			// An empty link address with the right type and index becomes the gateway, to be
			// filled in once the neighbour's address is learned. A cloning route needs no more
			// than this and leaves the switch without an entry.
			struct sockaddr_link null_sdl;
			memset(&null_sdl, 0, sizeof(null_sdl));
			null_sdl.sdl_size = sizeof(null_sdl);
			null_sdl.sdl_af = AF_LINK;
			null_sdl.sdl_iftype = ifp->if_stats.ifs_type;
			null_sdl.sdl_ifindex = ifp->if_table_index;
			(void)rt_setgate(rt, rt_key(rt), reinterpret_cast<struct sockaddr *>(&null_sdl));
			gate = rt->rt_gateway;
			if (ln != nullptr)
				nd6_llinfo_settimer(ln, 0);
			if (rt->rt_flags & ROUTE_CLONING)
				break;
		}
		[[fallthrough]];
	case RTM_REQ_RESOLVE: {
		if ((ifp->if_status_flags & (IFFL_POINTTOPOINT | IFFL_LOOPBACK)) == 0) {
			if (gate->sa_family != AF_LINK ||
			    gate->sa_len < (int)sizeof(struct sockaddr_link)) {
				log(LOG_DEBUG, "nd6_rtrequest: bad gateway value: %s\n",
				    ifp->if_fullname);
				break;
			}
			satosdl(gate)->sdl_iftype = ifp->if_stats.ifs_type;
			satosdl(gate)->sdl_ifindex = ifp->if_table_index;
		}
		if (ln != nullptr)
			break;	/* a change of the route */
		ln = static_cast<struct llinfo_nd6 *>(malloc(sizeof(*ln), M_RTABLE,
		    M_NOSLEEP | M_MAYFAIL | M_ZEROED));
		if (ln == nullptr) {
			log(LOG_DEBUG, "nd6_rtrequest: malloc failed\n");
			break;
		}
		rt->rt_llinfo = ln;
		ln->ln_rt = rt;
		callout_init(&ln->ln_callout);
		if (req == RTM_REQ_ADD) {
			/* A manual entry: taken as reachable. */
			ln->ln_nstate = ND6_LLINFO_REACHABLE;
			ln->ln_hints = 0;
		} else {
			// A clone starts with nothing known. The zero timer makes ln_expiry nonzero, so that
			// the entry is not permanent and nd6_output will solicit for it; the timer itself does
			// nothing in NOSTATE.
			ln->ln_nstate = ND6_LLINFO_NOSTATE;
			nd6_llinfo_settimer(ln, 0);
		}
		rt->rt_flags |= ROUTE_LLINFO;
		list_insert_front(ln);

		const struct in6_addr *key = &rtkey6(rt)->sin6_addr;
		struct in6_ifaddr *ia = in6ifa_ifpwithaddr(ifp, key);
		if (ia != nullptr) {
			/* One of ours: permanent, and reached through the loopback interface. */
			nd6_llinfo_settimer(ln, -1);
			ln->ln_nstate = ND6_LLINFO_REACHABLE;
			ln->ln_hints = 0;
			const uint8_t *mac = nd6_ifptomac(ifp);
			if (mac != nullptr && gate->sa_family == AF_LINK &&
			    nd6_sdl_fits(satosdl(gate), ifaddrlen(ifp))) {
				memcpy(sdl_lladdr(satosdl(gate)), mac, (size_t)ifaddrlen(ifp));
				satosdl(gate)->sdl_alen = (uint8_t)ifaddrlen(ifp);
			}
			if (nd6_useloopback && lo0ifp != nullptr) {
				// rt_ifp moves to the loopback interface, but sdl_ifindex in the gateway still
				// names the real one, and nd6_purge finds the entry by it.
				rt->rt_ifp = lo0ifp;
				if (rt->rt_ifa != &ia->ia_base) {
					ifa_delref(rt->rt_ifa);
					rt->rt_ifa = &ia->ia_base;
					ifa_addref(rt->rt_ifa);
				}
			}
		} else if (rt->rt_flags & ROUTE_ANNOUNCE) {
			// An address this node announces: the entry is permanent, and the node joins the
			// solicited-node group so that solicitations for the address reach it.
			nd6_llinfo_settimer(ln, -1);
			ln->ln_nstate = ND6_LLINFO_REACHABLE;
			ln->ln_hints = 0;
			if (ifp->if_status_flags & IFFL_MULTICAST) {
				struct in6_addr g = solicited_node(key, ifp);
				int error = 0;
				if (in6_addmulti(&g, ifp, &error) == nullptr && nd6_debug)
					log(LOG_ERR, "%s: failed to join %s (errno=%d)\n",
					    ifp->if_fullname, ip6_sprintf(&g), error);
			}
		}
		break;
	}
	case RTM_REQ_DELETE: {
		if (ln == nullptr)
			break;
		if ((rt->rt_flags & ROUTE_ANNOUNCE) && (ifp->if_status_flags & IFFL_MULTICAST)) {
			struct in6_addr g = solicited_node(&rtkey6(rt)->sin6_addr, ifp);
			if (struct in6_multi *in6m = in6_lookup_multi(&g, ifp))
				in6_delmulti(in6m);
		}
		// The entry leaves the list and its timer is stopped before the memory goes, or a later
		// walk or callout would use a freed entry.
		list_unlink(ln);
		nd6_llinfo_settimer(ln, -1);
		rt->rt_llinfo = nullptr;
		rt->rt_flags &= ~ROUTE_LLINFO;
		if (ln->ln_held != nullptr)
			m_freem(ln->ln_held);
		free(ln, M_RTABLE);
		break;
	}
	}
}

// ---- Learning link addresses ----

struct rtentry *
nd6_cache_lladdr(struct ifnet *ifp, struct in6_addr *from, const uint8_t *lladdr, int lladdrlen,
    int type, int code)
{
	if (ifp == nullptr)
		panic("ifp == NULL in nd6_cache_lladdr");
	if (from == nullptr)
		panic("from == NULL in nd6_cache_lladdr");
	(void)lladdrlen;
	if (in6_is_addr_unspecified(from))
		return nullptr;

	bool is_newentry = false;
	struct rtentry *rt = nd6_lookup(from, 0, ifp);
	if (rt == nullptr) {
		rt = nd6_lookup(from, 1, ifp);
		is_newentry = true;
	} else if (rt->rt_flags & ROUTE_STATIC) {
		return nullptr;	/* set by hand: left alone */
	}
	if (rt == nullptr)
		return nullptr;
	auto *ln = static_cast<struct llinfo_nd6 *>(rt->rt_llinfo);
	struct sockaddr_link *sdl = satosdl(rt->rt_gateway);
	const int alen = ifaddrlen(ifp);
	if (!nd6_sdl_fits(sdl, alen))
		return nullptr;

	// The old address has to be judged before the new one overwrites it below.
	const bool olladdr = sdl->sdl_alen != 0;
	const bool llchange = olladdr && lladdr != nullptr &&
	    memcmp(lladdr, sdl_lladdr(sdl), (size_t)alen) != 0;
	if (lladdr != nullptr) {
		sdl->sdl_alen = (uint8_t)alen;
		memcpy(sdl_lladdr(sdl), lladdr, (size_t)alen);
	}

	bool do_update;
	int newstate = ND6_LLINFO_NOSTATE;
	// An existing entry changes state only when it learns a first address or a different one;
	// hearing the same address again leaves its state and timer as they were. A new entry becomes
	// STALE with an address, usable but unproven, and NOSTATE without one.
	if (!is_newentry) {
		do_update = (!olladdr && lladdr != nullptr) || llchange;
		if (do_update)
			newstate = ND6_LLINFO_STALE;
	} else {
		do_update = true;
		newstate = lladdr != nullptr ? ND6_LLINFO_STALE : ND6_LLINFO_NOSTATE;
	}
	if (do_update) {
		ln->ln_nstate = (short)newstate;
		if (newstate == ND6_LLINFO_STALE) {
			// Set before the held packet goes out, because nd6_output turns STALE into DELAY with
			// its own shorter timer, which a later call here would overwrite.
			nd6_llinfo_settimer(ln, gc_ticks());
			if (struct mbuf *m = ln->ln_held) {
				ln->ln_held = nullptr;
				(void)nd6_output(ifp, ifp, m, rtkey6(rt), rt);
			}
		}
	}

	// A router solicitation clears ln_isrouter and a redirect with code 1 sets it. A router
	// advertisement sets it once a link address is known. A neighbour solicitation or any other
	// redirect clears it for a new entry only, leaving what is known of an old one.
	switch (type) {
	case ND_NEIGHBOR_SOLICIT:
		if (is_newentry)
			ln->ln_isrouter = 0;
		break;
	case ND_REDIRECT:
		if (code == 1)
			ln->ln_isrouter = 1;
		else if (is_newentry)
			ln->ln_isrouter = 0;
		break;
	case ND_ROUTER_SOLICIT:
		ln->ln_isrouter = 0;
		break;
	case ND_ROUTER_ADVERT:
		if ((!is_newentry && (olladdr || lladdr != nullptr)) ||
		    (is_newentry && lladdr != nullptr))
			ln->ln_isrouter = 1;
		break;
	}
	if (do_update && ln->ln_isrouter && !ip6_forwarding && ip6_accept_rtadv)
		defrouter_select();
	return rt;
}

// ---- Output ----

int
nd6_output(struct ifnet *ifp, struct ifnet *origifp, struct mbuf *m,
    const struct sockaddr_in6 *dst, struct rtentry *rt0)
{
	// m is given away on each path: passed to the interface, held in the entry, or freed before an
	// error is returned. A held packet also returns 0, so 0 does not mean that it has left.
	struct rtentry *rt = rt0;
	struct llinfo_nd6 *ln = nullptr;

	// Multicast needs no resolution, as nd6_storelladdr derives the link address from the group or
	// the link type; links without a cache have nothing to look up.
	if (in6_is_addr_multicast(&dst->sin6_addr) || !nd6_need_cache(ifp))
		return sendpkt(ifp, origifp, m, dst, rt);

	/* 1. A route that went down is looked up again; a gateway's own route is found. */
	if (rt != nullptr) {
		if ((rt->rt_flags & ROUTE_UP) == 0) {
			rt0 = rt = rtalloc1(reinterpret_cast<const struct sockaddr *>(dst), 1);
			if (rt == nullptr) {
				m_freem(m);
				return EHOSTUNREACH;
			}
			rt->rt_refcnt--;
			if (rt->rt_ifp != ifp) {
				m_freem(m);
				return EHOSTUNREACH;
			}
		}
		if (rt->rt_flags & ROUTE_GATEWAY) {
			auto *gw6 = reinterpret_cast<struct sockaddr_in6 *>(rt->rt_gateway);
			if (gw6->sin6_family != AF_INET6 || !nd6_is_addr_neighbor(gw6, ifp) ||
			    in6ifa_ifpwithaddr(ifp, &gw6->sin6_addr) != nullptr) {
				// On a point-to-point link the peer gets the packet whatever the gateway says;
				// elsewhere a gateway that is off link, or is this node itself, ends the attempt.
				if (is_p2p(ifp))
					return sendpkt(ifp, origifp, m, dst, rt);
				m_freem(m);
				return EHOSTUNREACH;
			}
			// The gateway's route is cached with a counted reference, which is released here once
			// that route has gone down.
			struct rtentry *gwrt = rt->rt_gwroute;
			if (gwrt != nullptr && (gwrt->rt_flags & ROUTE_UP) == 0) {
				rt->rt_gwroute = nullptr;
				rtfree(gwrt);
				gwrt = nullptr;
			}
			if (gwrt == nullptr) {
				gwrt = rtalloc1(rt->rt_gateway, 1);
				if (gwrt == nullptr) {
					m_freem(m);
					return EHOSTUNREACH;
				}
				if (gwrt == rt) {
					/* A route through itself: never cached. */
					rtfree(gwrt);
					m_freem(m);
					return EHOSTUNREACH;
				}
				rt->rt_gwroute = gwrt;
			}
			if ((gwrt->rt_flags & ROUTE_GATEWAY) || gwrt->rt_ifp != ifp) {
				m_freem(m);
				return EHOSTUNREACH;
			}
			rt = gwrt;
		}
	}

	/* 2. The entry. */
	if (rt != nullptr && (rt->rt_flags & ROUTE_LLINFO)) {
		ln = static_cast<struct llinfo_nd6 *>(rt->rt_llinfo);
	} else if (nd6_is_addr_neighbor(dst, ifp)) {
		rt = nd6_lookup(&dst->sin6_addr, 1, ifp);
		if (rt != nullptr)
			ln = static_cast<struct llinfo_nd6 *>(rt->rt_llinfo);
	}
	if (ln == nullptr || rt == nullptr) {
		struct nd_ifparams *nd = nd6_ifparams(ifp);
		// No entry could be had. A point-to-point link, or one with ND6_IFF_PERFORMNUD, still
		// tries a plain send; others report EIO.
		if (!is_p2p(ifp) && (nd == nullptr || (nd->ndp_flags & ND6_IFF_PERFORMNUD) == 0)) {
			log(LOG_DEBUG, "nd6_output: can't allocate llinfo for %s (ln=%p, rt=%p)\n",
			    ip6_sprintf(&dst->sin6_addr), static_cast<void *>(ln),
			    static_cast<void *>(rt));
			m_freem(m);
			return EIO;
		}
		return sendpkt(ifp, origifp, m, dst, rt);
	}

	/* 3. On a point-to-point link the peer needs no resolution. */
	if (is_p2p(ifp) && ln->ln_nstate < ND6_LLINFO_REACHABLE) {
		ln->ln_nstate = ND6_LLINFO_STALE;
		nd6_llinfo_settimer(ln, gc_ticks());
	}
	/* 4. Traffic to a stale neighbour starts the delay before probing. */
	if (ln->ln_nstate == ND6_LLINFO_STALE) {
		ln->ln_probes = 0;
		ln->ln_nstate = ND6_LLINFO_DELAY;
		nd6_llinfo_settimer(ln, (long)nd6_delay * hz);
	}
	/* 5. */
	if (ln->ln_nstate > ND6_LLINFO_INCOMPLETE)
		return sendpkt(ifp, origifp, m, dst, rt);
	if (ln->ln_nstate == ND6_LLINFO_NOSTATE)
		ln->ln_nstate = ND6_LLINFO_INCOMPLETE;
	// One packet is held per entry: a newer one replaces it, so only the last packet sent during
	// resolution survives.
	if (ln->ln_held != nullptr)
		m_freem(ln->ln_held);
	ln->ln_held = m;
	// Only the first packet sends a solicitation: ln_probes is then 1, and repeats are left to
	// nd6_entry_timer.
	if (ln->ln_expiry != 0 && ln->ln_probes == 0) {
		struct nd_ifparams *nd = nd6_ifparams(ifp);
		ln->ln_probes = 1;
		nd6_llinfo_settimer(ln, nd != nullptr ? nd6_ms_ticks(nd->ndp_retrans) : hz);
		nd6_ns_output(ifp, nullptr, &dst->sin6_addr, ln, 0);
	}
	return 0;
}

int
nd6_need_cache(struct ifnet *ifp)
{
	switch (ifp->if_stats.ifs_type) {
	case IFT_ETHER:
	case IFT_FDDI:
	case IFT_ARCNET:
	case IFT_IEEE1394:
	case IFT_GIF:
		return 1;
	default:
		return 0;
	}
}

// Fills desten with the link address for dst. Returns 1, or 0 with m already freed, so the caller
// must not touch the packet after a 0.
int
nd6_storelladdr(struct ifnet *ifp, struct rtentry *rt, struct mbuf *m, const struct sockaddr *dst,
    uint8_t *desten)
{
	if (m->m_flags & MB_LINK_MCAST) {
		const auto *a = &reinterpret_cast<const struct sockaddr_in6 *>(dst)->sin6_addr;
		switch (ifp->if_stats.ifs_type) {
		case IFT_ETHER:
		case IFT_FDDI:
			// Ethernet and FDDI put the group's last 32 bits behind 33:33, so ff02::1:ff12:3456
			// goes to 33:33:ff:12:34:56.
			desten[0] = 0x33;
			desten[1] = 0x33;
			memcpy(desten + 2, &a->s6_addr[12], 4);
			return 1;
		case IFT_ARCNET:
			desten[0] = 0;
			return 1;
		case IFT_IEEE1394:
			memcpy(desten, ifp->if_bcast_addr, (size_t)ifaddrlen(ifp));
			return 1;
		default:
			m_freem(m);
			return 0;
		}
	}
	if (rt == nullptr) {
		m_freem(m);
		return 0;
	}
	if (rt->rt_gateway == nullptr || rt->rt_gateway->sa_family != AF_LINK) {
		printf("nd6_storelladdr: something odd happens\n");
		m_freem(m);
		return 0;
	}
	struct sockaddr_link *sdl = satosdl(rt->rt_gateway);
	// Length 0 means that no link address has been learned; the size is checked too, because the
	// copy below takes sdl_alen bytes.
	if (sdl->sdl_alen == 0 || !nd6_sdl_fits(sdl, sdl->sdl_alen)) {
		printf("nd6_storelladdr: sdl_alen == 0, dst=%s, if=%s\n",
		    ip6_sprintf(&reinterpret_cast<const struct sockaddr_in6 *>(dst)->sin6_addr),
		    ifp->if_fullname);
		m_freem(m);
		return 0;
	}
	memcpy(desten, sdl_lladdr(sdl), sdl->sdl_alen);
	return 1;
}

// Takes a caller's word that the neighbour answers and returns a resolved entry to REACHABLE,
// sparing it a probe. rt may be null if dst6 names the neighbour.
void
nd6_nud_hint(struct rtentry *rt, struct in6_addr *dst6, int force)
{
	if (rt == nullptr) {
		if (dst6 == nullptr)
			return;
		if ((rt = nd6_lookup(dst6, 0, nullptr)) == nullptr)
			return;
	}
	if ((rt->rt_flags & ROUTE_GATEWAY) || (rt->rt_flags & ROUTE_LLINFO) == 0 ||
	    rt->rt_llinfo == nullptr || rt->rt_gateway == nullptr ||
	    rt->rt_gateway->sa_family != AF_LINK)
		return;
	auto *ln = static_cast<struct llinfo_nd6 *>(rt->rt_llinfo);
	if (ln->ln_nstate < ND6_LLINFO_REACHABLE)
		return;
	if (!force) {
		// With nd6_maxnudhint at 0 the first unforced hint counts to 1 and is already ignored.
		ln->ln_hints++;
		if (ln->ln_hints > nd6_maxnudhint)
			return;
	}
	ln->ln_nstate = ND6_LLINFO_REACHABLE;
	// A permanent entry keeps its expiry of 0 and gets no timer.
	if (ln->ln_expiry != 0)
		nd6_llinfo_settimer(ln, nd6_reachable_ticks(rt->rt_ifp));
}

// ---- The global timer and interface removal ----

void
nd6_timer(void *)
{
	SplGuard s(splsoftnet());
	callout_reset(&nd6_timer_ch, nd6_prune * hz, nd6_timer, nullptr);
	const uint32_t now = (uint32_t)time.tv_sec;

	for (struct nd_defrouter *dr = tailq_first(&nd_defrouter); dr != nullptr;) {
		// Taken before the removal, after which dr may no longer be followed; the two loops below
		// do the same.
		struct nd_defrouter *next = tailq_next(dr, &nd_defrouter::dr_link);
		if (dr->dr_expire != 0 && dr->dr_expire < now)
			defrtrlist_del(dr);
		dr = next;
	}

	for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr;) {
		struct in6_ifaddr *next = ia->ia_global_next;
		const struct in6_lifetime *lt = &ia->ia_lifetime;
		// Ages are unsigned differences in seconds, and the last second still counts as valid: an
		// address updated at 1000 with a lifetime of 100 goes at 1101.
		if (lt->lt_valid_secs != ND6_INFINITE_LIFETIME &&
		    now - ia->ia_updated > lt->lt_valid_secs) {
			in6_purgeaddr(&ia->ia_base);
		} else if (lt->lt_pref_secs != ND6_INFINITE_LIFETIME &&
		    now - ia->ia_updated > lt->lt_pref_secs) {
			ia->ia_aflags |= IN6_IFF_DEPRECATED;
		} else {
			/* A newer advertisement may have extended the lifetime. */
			ia->ia_aflags &= ~IN6_IFF_DEPRECATED;
		}
		ia = next;
	}

	for (struct nd_prefix *pr = list_first(&nd_prefix); pr != nullptr;) {
		struct nd_prefix *next = list_next(pr, &nd_prefix::pr_link);
		if (pr->pr_vltime != ND6_INFINITE_LIFETIME && now - pr->pr_lastupdate > pr->pr_vltime)
			prelist_remove(pr);
		pr = next;
	}
}

void
nd6_purge(struct ifnet *ifp)
{
	SplGuard s(splsoftnet());
	/* Routers not installed first, so that the selection sees no dead candidates. */
	for (struct nd_defrouter *dr = tailq_first(&nd_defrouter); dr != nullptr;) {
		struct nd_defrouter *next = tailq_next(dr, &nd_defrouter::dr_link);
		if (dr->dr_ifp == ifp && !dr->dr_installed)
			defrtrlist_del(dr);
		dr = next;
	}
	for (struct nd_defrouter *dr = tailq_first(&nd_defrouter); dr != nullptr;) {
		struct nd_defrouter *next = tailq_next(dr, &nd_defrouter::dr_link);
		if (dr->dr_ifp == ifp)
			defrtrlist_del(dr);
		dr = next;
	}
	for (struct nd_prefix *pr = list_first(&nd_prefix); pr != nullptr;) {
		struct nd_prefix *next = list_next(pr, &nd_prefix::pr_link);
		if (pr->pr_ifp == ifp) {
			// The interface is going away, so its prefix is removed no matter how many users it
			// still counts.
			pr->pr_refs = 0;
			prelist_remove(pr);
		}
		pr = next;
	}
	if (nd6_defifindex == ifp->if_table_index)
		(void)nd6_setdefaultiface(0);
	if (!ip6_forwarding && ip6_accept_rtadv)
		defrouter_select();

	// Entries are matched by the index in the gateway, not by rt_ifp, which nd6_rtrequest may have
	// set to lo0ifp for this node's own addresses. nd6_free_entry supplies the next entry, because
	// the one saved before the call could be gone by then.
	for (struct llinfo_nd6 *ln = llinfo_nd6.ln_forw; ln != nullptr && ln != &llinfo_nd6;) {
		struct rtentry *rt = ln->ln_rt;
		struct llinfo_nd6 *next = ln->ln_forw;
		if (rt != nullptr && rt->rt_gateway != nullptr &&
		    rt->rt_gateway->sa_family == AF_LINK &&
		    satosdl(rt->rt_gateway)->sdl_ifindex == ifp->if_table_index)
			next = nd6_free_entry(rt, 0);
		ln = next;
	}
}

KERNEL_END

// Neighbour discovery for programs: the interface requests in6_control hands over and
// the read-only router and prefix lists under net.inet6.icmp6.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/nd6.h"
#include "netinet6/in6_pcb.h"

// Copies router, prefix and neighbour state out to programs, and lets them flush the lists or set
// an interface's flags and the default interface. nd6_ioctl fills fixed-size structures with the
// embedded interface index cleared from link-local addresses, so long lists are cut short there.
// nd6_sysctl has no fixed row limit: it picks one of two fill functions, calls it once to measure
// and again to write into a temporary buffer, and copies that buffer out after the fill has
// returned. Both paths walk the shared lists nd_defrouter and nd_prefix at splsoftnet.
KERNEL_BEGIN

namespace {

// Link-local addresses are kept with the interface index in their second 16-bit word: fe80:3::1 on
// interface 3 becomes fe80::1 here. Other addresses are left alone, since that word is a real part
// of them.
void
clear_linklocal_index(struct in6_addr *a)
{
	if (in6_is_addr_linklocal(a))
		a->s6_addr16[1] = 0;
}

int
routers_of(struct nd_prefix *pr)
{
	int n = 0;
	for (struct nd_prefix_router *npr = list_first(&pr->pr_routers); npr != nullptr;
	    npr = list_next(npr, &nd_prefix_router::npr_link))
		n++;
	return n;
}

/* A 28-byte family-24 name for a kept address, its scope id restored. */
int
user_sin6(struct sockaddr_in6 *sin6, const struct in6_addr *addr, struct ifnet *ifp)
{
	sin6->sin6_len = sizeof(struct sockaddr_in6);
	sin6->sin6_family = AF_INET6;
	return in6_recoverscope(sin6, addr, ifp);
}

/* The bytes the list needs, and (with buf) the whole records that fit in len written. */
size_t
fill_drlist(uint8_t *buf, size_t len)
{
	// Held for the whole walk, so the list stays the same from one record to the next.
	SplGuard s(splsoftnet());
	size_t need = 0;
	for (struct nd_defrouter *dr = tailq_first(&nd_defrouter); dr != nullptr;
	    dr = tailq_next(dr, &nd_defrouter::dr_link)) {
		// The test uses the running total, so need keeps growing after the buffer is full: with
		// three routers and room for two records, two are written and the size of three is
		// returned.
		if (buf != nullptr && need + sizeof(struct in6_defrouter) <= len) {
			struct in6_defrouter d;
			// Cleared first because the whole structure, padding included, ends up in the
			// program's memory.
			memset(&d, 0, sizeof(d));
			(void)user_sin6(&d.rtaddr, &dr->dr_addr, dr->dr_ifp);
			d.flags = dr->dr_raflags;
			d.rtlifetime = dr->dr_lifetime;
			d.expire = dr->dr_expire;
			d.if_index = dr->dr_ifp->if_table_index;
			memcpy(buf + need, &d, sizeof(d));
		}
		need += sizeof(struct in6_defrouter);
	}
	return need;
}

// Writes each prefix record followed directly by one sockaddr_in6 for each router advertising it,
// and returns the full size like fill_drlist.
size_t
fill_prlist(uint8_t *buf, size_t len)
{
	SplGuard s(splsoftnet());
	size_t need = 0;
	for (struct nd_prefix *pr = list_first(&nd_prefix); pr != nullptr;
	    pr = list_next(pr, &nd_prefix::pr_link)) {
		if (buf != nullptr && need + sizeof(struct in6_prefix_user) <= len) {
			struct in6_prefix_user p;
			memset(&p, 0, sizeof(p));
			// A scope error is only logged; the record still goes out, so the size stays equal to
			// what was measured.
			if (user_sin6(&p.prefix, &pr->pr_prefix.sin6_addr, pr->pr_ifp) != 0)
				log(LOG_ERR, "scope error in prefix list (%s)\n",
				    ip6_sprintf(&pr->pr_prefix.sin6_addr));
			p.raflags = pr->pr_raflags;
			p.prefixlen = pr->pr_plen;
			p.origin = 0;
			p.vltime = pr->pr_vltime;
			p.pltime = pr->pr_pltime;
			if (pr->pr_vltime == ND6_INFINITE_LIFETIME) {
				p.expire = 0;
			} else {
				// Added in 64 bits so that a long lifetime cannot wrap, then capped: an update at
				// 1000 with a lifetime of 3600 gives 4600, while a sum of 0x7fffffff or more gives
				// 0x7fffffff. Zero is kept for prefixes that do not expire.
				const uint64_t sum = (uint64_t)pr->pr_lastupdate + pr->pr_vltime;
				p.expire = sum >= 0x7fffffff ? 0x7fffffffu : (uint32_t)sum;
			}
			p.flags = pr->pr_state;
			p.refcnt = pr->pr_refs;
			p.if_index = pr->pr_ifp->if_table_index;
			// A reader needs this count to step over the router addresses that follow and find the
			// next prefix record.
			p.advrtrs = (uint16_t)routers_of(pr);
			memcpy(buf + need, &p, sizeof(p));
		}
		need += sizeof(struct in6_prefix_user);
		for (struct nd_prefix_router *npr = list_first(&pr->pr_routers); npr != nullptr;
		    npr = list_next(npr, &nd_prefix_router::npr_link)) {
			if (buf != nullptr && need + sizeof(struct sockaddr_in6) <= len) {
				struct sockaddr_in6 sin6;
				memset(&sin6, 0, sizeof(sin6));
				(void)user_sin6(&sin6, &npr->npr_router->dr_addr,
				    npr->npr_router->dr_ifp);
				memcpy(buf + need, &sin6, sizeof(sin6));
			}
			need += sizeof(struct sockaddr_in6);
		}
	}
	return need;
}

} // namespace

// The command decides which structure data points to. Returns 0 or an errno value; an unknown
// command also returns 0. Requests that need the interface's parameters give EINVAL when nd is
// null.
int
nd6_ioctl(u_long cmd, void *data, struct ifnet *ifp)
{
	struct nd_ifparams *nd = nd6_ifparams(ifp);

	switch (cmd) {
	case SIOCGDRLST_IN6: {
		auto *drl = static_cast<struct in6_drlist *>(data);
		memset(drl, 0, sizeof(*drl));
		SplGuard s(splsoftnet());
		int i = 0;
		// Routers past DRLSTSIZ are dropped; with fewer, the unused rows stay zero from the
		// memset.
		for (struct nd_defrouter *dr = tailq_first(&nd_defrouter);
		    dr != nullptr && i < DRLSTSIZ; dr = tailq_next(dr, &nd_defrouter::dr_link), i++) {
			struct in6_drlist_row *row = &drl->defrouter[i];
			row->rtaddr = dr->dr_addr;
			// The index is cleared in the row's copy; the kept entry still needs its own.
			if (in6_is_addr_linklocal(&row->rtaddr))
				clear_linklocal_index(&row->rtaddr);
			else
				log(LOG_ERR, "default router list contains a non-linklocal address(%s)\n",
				    ip6_sprintf(&row->rtaddr));
			row->flags = dr->dr_raflags;
			row->rtlifetime = dr->dr_lifetime;
			row->expire = dr->dr_expire;
			row->if_index = dr->dr_ifp->if_table_index;
		}
		return 0;
	}
	case SIOCGPRLST_IN6: {
		auto *prl = static_cast<struct in6_prlist *>(data);
		memset(prl, 0, sizeof(*prl));
		SplGuard s(splsoftnet());
		int i = 0;
		for (struct nd_prefix *pr = list_first(&nd_prefix); pr != nullptr && i < PRLSTSIZ;
		    pr = list_next(pr, &nd_prefix::pr_link), i++) {
			struct in6_prlist_row *row = &prl->prefix[i];
			row->prefix = pr->pr_prefix.sin6_addr;
			row->raflags = pr->pr_raflags;
			row->prefixlen = pr->pr_plen;
			row->origin = 0;
			row->vltime = pr->pr_vltime;
			row->pltime = pr->pr_pltime;
			row->expire = pr->pr_expire;
			row->if_index = pr->pr_ifp->if_table_index;
			int j = 0;
			for (struct nd_prefix_router *npr = list_first(&pr->pr_routers); npr != nullptr;
			    npr = list_next(npr, &nd_prefix_router::npr_link), j++) {
				// Keeps counting without storing, so advrtrs can exceed the DRLSTSIZ addresses
				// present in the row.
				if (j >= DRLSTSIZ)
					continue;
				row->advrtr[j] = npr->npr_router->dr_addr;
				if (in6_is_addr_linklocal(&row->advrtr[j]))
					clear_linklocal_index(&row->advrtr[j]);
				else
					log(LOG_ERR, "a router(%s) advertises a prefix with non-link local "
					    "address\n", ip6_sprintf(&row->advrtr[j]));
			}
			row->advrtrs = (uint16_t)j;
		}
		return 0;
	}
	case SIOCGIFINFO_IN6: {
		if (nd == nullptr)
			return EINVAL;
		auto *ndi = static_cast<struct in6_ndireq *>(data);
		memset(&ndi->ndi, 0, sizeof(ndi->ndi));
		ndi->ndi.linkmtu = (uint32_t)nd6_linkmtu(ifp);
		ndi->ndi.maxmtu = nd->ndp_maxmtu;
		ndi->ndi.basereachable = nd->ndp_basereachable;
		ndi->ndi.reachable = nd->ndp_reachable;
		ndi->ndi.retrans = nd->ndp_retrans;
		ndi->ndi.flags = nd->ndp_flags;
		ndi->ndi.recalctm = nd->ndp_recalc;
		ndi->ndi.chlim = nd->ndp_curhlim;
		return 0;
	}
	case SIOCGIFINFO_ND: {
		if (nd == nullptr)
			return EINVAL;
		static_cast<struct in6_ndparamreq *>(data)->ndp = *nd;
		return 0;
	}
	case SIOCSIFINFO_FLAGS: {
		if (nd == nullptr)
			return EINVAL;
		nd->ndp_flags = static_cast<struct in6_ndparamreq *>(data)->ndp.ndp_flags;
		return 0;
	}
	case SIOCGNBRINFO_IN6: {
		auto *nbi = static_cast<struct in6_nbrinfo *>(data);
		struct in6_addr addr = nbi->addr;
		// Programs may pass a link-local address without an index, but the lookup needs the kept
		// form, so the index of ifp is filled in when that word is zero.
		if (ifp != nullptr && in6_is_scope_linklocal(&addr) && addr.s6_addr16[1] == 0)
			addr.s6_addr16[1] = htons(ifp->if_table_index);
		SplGuard s(splsoftnet());
		struct rtentry *rt = nd6_lookup(&addr, 0, ifp);
		const auto *ln = rt != nullptr ? static_cast<struct llinfo_nd6 *>(rt->rt_llinfo) :
		    nullptr;
		if (ln == nullptr)
			return EINVAL;
		nbi->asked = ln->ln_probes;
		nbi->isrouter = ln->ln_isrouter;
		nbi->state = ln->ln_nstate;
		nbi->expire = (int)ln->ln_expiry;
		return 0;
	}
	case SIOCSNDFLUSH_IN6:
		defrouter_reset();
		defrouter_select();
		return 0;
	case SIOCSPFXFLUSH_IN6: {
		SplGuard s(splsoftnet());
		for (struct nd_prefix *pr = list_first(&nd_prefix); pr != nullptr;) {
			// Read before pr is removed, since its link cannot be relied on afterwards.
			struct nd_prefix *next = list_next(pr, &nd_prefix::pr_link);
			if (in6_is_addr_linklocal(&pr->pr_prefix.sin6_addr)) {
				pr = next;
				continue;
			}
			// Autoconfigured addresses made from this prefix are purged while pr is still on the
			// list, before prelist_remove takes it away. Link-local prefixes were skipped above.
			for (struct in6_ifaddr *ia = in6_ifaddr; ia != nullptr;) {
				struct in6_ifaddr *ianext = ia->ia_global_next;
				if ((ia->ia_aflags & IN6_IFF_AUTOCONF) && ia->ia_prefix == pr)
					in6_purgeaddr(&ia->ia_base);
				ia = ianext;
			}
			prelist_remove(pr);
			pr = next;
		}
		return 0;
	}
	case SIOCSRTRFLUSH_IN6: {
		SplGuard s(splsoftnet());
		defrouter_reset();
		for (struct nd_defrouter *dr = tailq_first(&nd_defrouter); dr != nullptr;) {
			struct nd_defrouter *next = tailq_next(dr, &nd_defrouter::dr_link);
			defrtrlist_del(dr);
			dr = next;
		}
		// Selection runs after the list has been emptied, so it cannot choose an entry that is
		// about to be deleted.
		defrouter_select();
		return 0;
	}
	case SIOCSDEFIFACE_IN6:
		return nd6_setdefaultiface((int)static_cast<struct in6_ndifreq *>(data)->ifindex);
	case SIOCGDEFIFACE_IN6:
		static_cast<struct in6_ndifreq *>(data)->ifindex = (uint32_t)nd6_defifindex;
		return 0;
	default:
		return 0;
	}
}

// Read-only: a new value gives EPERM. With a null oldp only the size is reported, through oldlenp.
int
nd6_sysctl(int name, void *oldp, size_t *oldlenp, const void *newp)
{
	if (newp != nullptr)
		return EPERM;
	if (oldp != nullptr && oldlenp == nullptr)
		return EINVAL;
	size_t (*fill)(uint8_t *, size_t);
	switch (name) {
	case ICMPV6CTL_ND6_DRLIST:
		fill = fill_drlist;
		break;
	case ICMPV6CTL_ND6_PRLIST:
		fill = fill_prlist;
		break;
	default:
		return ENOPROTOOPT;
	}
	const size_t ol = oldlenp != nullptr ? *oldlenp : 0;

	/*
	 * The caller's length is only a ceiling: the buffer is what the lists need now, so a
	 * huge request cannot exhaust the kernel map. The allocation may sleep and the lists
	 * change meanwhile; the fill measures again and a grown need is retried.
	 */
	size_t need = fill(nullptr, 0);
	uint8_t *buf = nullptr;
	size_t cap = 0;
	// If the lists need 400 bytes and the caller offers 4096, cap is 400; should they grow to 500
	// before the fill, the buffer is freed and the next pass allocates 500. An empty list leaves
	// buf null and the fill only measures.
	for (int tries = 0; oldp != nullptr; tries++) {
		cap = need < ol ? need : ol;
		if (cap != 0) {
			buf = static_cast<uint8_t *>(malloc(cap, M_TEMP, M_WAITOK | M_MAYFAIL));
			if (buf == nullptr)
				return ENOMEM;
		}
		need = fill(buf, cap);
		// Stops when everything fits, when the caller's own length is the limit, or after the
		// ninth pass.
		if (need <= cap || cap == ol || tries == 8)
			break;
		free(buf, M_TEMP);
		buf = nullptr;
	}
	int error = 0;
	// A short buffer gets no partial copy: offering 300 for 400 bytes returns ENOMEM.
	if (oldp != nullptr && need > cap)
		error = ENOMEM;
	if (error == 0 && oldp != nullptr && need != 0)
		error = copyout(buf, oldp, need);
	// Set on ENOMEM from a short buffer too, so the caller learns which size to try next.
	if (oldlenp != nullptr)
		*oldlenp = need;
	if (buf != nullptr)
		free(buf, M_TEMP);
	return error;
}

KERNEL_END

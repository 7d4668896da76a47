// The interface layer: attach and detach, the index tables, link-level addresses, the
// watchdog, promiscuous counting, look-ups by name, index and address, cloners, the input
// queues' sysctl nodes and address references.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/domain.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/kernel.h"
#include "kern/time.h"
#include "kern/sysctl.h"
#include "kern/uuid.h"
#include "kern/rootconf.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"

// Keeps the set of network interfaces, on the list ifnet and in two tables indexed by interface
// number. if_attach assigns the number and grows the tables, so it has to run before
// if_alloc_sadl, which stores the link-level address in one of them. if_deactivate replaces an
// interface's operations with null ones, and the address look-ups then pass over it; if_detach
// purges addresses, routes, per-family data and queued packets before taking it off the list.
// Addresses are reference counted, and the last release frees them.
KERNEL_BEGIN

MALLOC_DEFINE(M_IFADDR, "ifaddr", "interface address");

TailQHead<struct ifnet> ifnet;
struct ifnet **ifindex2ifnet;
struct ifaddr **ifnet_addrs;
// Slots in both tables. Zero also means that no interface was ever attached and the list head is
// not set up, which the look-ups test before walking it.
int if_indexlim;
// Starts at 1 because index 0 stands for no interface, as ifa_ifwithnet shows.
int if_next_index = 1;
int if_index_wraps;
ListHead<if_cloner> if_cloners;
int if_cloners_count;
struct pfil_head if_pfil;
struct callout if_slowtimo_ch;
int ifqmaxlen = IFQ_MAXLEN;

// ---- Queues ----

void
ifq_enqueue(struct ifq *q, struct mbuf *m)
{
	// The packet becomes the tail, so its link must be null. Neither ifq_limit nor the interrupt
	// level is dealt with here; both are left to the caller.
	m->m_nextpkt = nullptr;
	if (q->ifq_last == nullptr)
		q->ifq_first = m;
	else
		q->ifq_last->m_nextpkt = m;
	q->ifq_last = m;
	q->ifq_count++;
}

struct mbuf *
ifq_dequeue(struct ifq *q)
{
	struct mbuf *m = q->ifq_first;
	if (m == nullptr)
		return nullptr;
	q->ifq_first = m->m_nextpkt;
	// ifq_enqueue recognises an empty queue by a null ifq_last, so it must be cleared along with
	// the last packet; otherwise the next packet would be linked behind one that has already left.
	if (q->ifq_first == nullptr)
		q->ifq_last = nullptr;
	m->m_nextpkt = nullptr;
	q->ifq_count--;
	return m;
}

// Counts the drop and frees the packet. It does not touch the links or ifq_count, so the packet
// must already be off the queue.
void
ifq_drop(struct ifq *q, struct mbuf *m)
{
	q->ifq_dropped++;
	m_freem(m);
}

// Removes the packets received on ifp, so that none on this queue still points to it through
// rcvif. From A, B, C with only B matching, A is linked to C and the count goes from 3 to 2.
void
if_drop_queued_from(struct ifq *q, struct ifnet *ifp)
{
	const int s = splnet();
	struct mbuf *prev = nullptr;
	for (struct mbuf *m = q->ifq_first, *next; m != nullptr; m = next) {
		// Read before ifq_drop frees m.
		next = m->m_nextpkt;
		if (m->m_pkthdr.rcvif != ifp) {
			prev = m;
			continue;
		}
		if (prev == nullptr)
			q->ifq_first = next;
		else
			prev->m_nextpkt = next;
		// When the tail goes, the last kept packet becomes the tail. If none was kept, prev is
		// null and the queue reads as empty again.
		if (q->ifq_last == m)
			q->ifq_last = prev;
		q->ifq_count--;
		m->m_nextpkt = nullptr;
		ifq_drop(q, m);
	}
	splx(s);
}

// ---- Null operations of a vanished interface ----

int
if_nulloutput(struct ifnet *, struct mbuf *m, const struct sockaddr *, struct rtentry *)
{
	// The packet is consumed although the call fails, so the caller must not free it again.
	m_freem(m);
	return ENXIO;
}
void if_nullinput(struct ifnet *, struct mbuf *m) { m_freem(m); }
void if_nullstart(struct ifnet *) {}
int if_nullioctl(struct ifnet *, u_long, void *) { return ENXIO; }
int if_nullinit(struct ifnet *) { return ENXIO; }
void if_nullstop(struct ifnet *, int) {}
void if_nullwatchdog(struct ifnet *) {}
void if_nulldrain(struct ifnet *) {}

// The null output routine doubles as the mark of a deactivated interface; no separate flag exists
// to keep in step.
static inline bool
if_dead(const struct ifnet *ifp)
{
	return ifp->if_op_output == if_nulloutput;
}

// ---- Address references ----

void
ifafree(struct ifaddr *ifa)
{
	if (ifa == nullptr)
		panic("ifafree: null ifa");
	// Only a record whose count has come down to 0 may be freed; a direct call while references
	// remain panics.
	if (ifa->ifa_refcnt != 0)
		panic("ifafree: ifa_refcnt != 0 (%d)", ifa->ifa_refcnt);
	free(ifa, M_IFADDR);
}

void
ifa_delref_at(struct ifaddr *ifa, const char *file, int line)
{
	// Tested before the decrement, so one release too many panics and names the file and line
	// passed in.
	if (ifa->ifa_refcnt <= 0)
		panic("%s:%d: %p ifa_refcnt <= 0", file, line, ifa);
	if (--ifa->ifa_refcnt == 0)
		ifafree(ifa);
}

// ---- Start-up ----

void
ifinit(void)
{
	callout_init(&if_slowtimo_ch);
	// Called directly for the first pass; it arms the callout itself, so callout_init has to come
	// first.
	if_slowtimo(nullptr);
	if_pfil.ph_kind = PFIL_KIND_IFNET;
	if_pfil.ph_owner_key = 0;
	if (pfil_head_register(&if_pfil) != 0)
		printf("WARNING: unable to register pfil hook\n");
}

void
if_attachdomain1(struct ifnet *ifp)
{
	const int s = splnet();
	// A family without an attach hook leaves its slot null, and if_detach relies on that to skip
	// its detach hook.
	for (int i = 0; i < AF_MAX; i++)
		ifp->if_domain_data[i] = nullptr;
	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next)
		if (dp->dom_ifattach != nullptr && dp->dom_family >= 0 &&
		    dp->dom_family < AF_MAX)
			ifp->if_domain_data[dp->dom_family] = (*dp->dom_ifattach)(ifp);
	splx(s);
}

// if_attach omits the per-family data while the domain list is empty; this supplies it to the
// interfaces already on the list.
void
if_attachdomain(void)
{
	const int s = splnet();
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link))
		if_attachdomain1(ifp);
	splx(s);
}

// ---- Attach ----

void
if_attach(struct ifnet *ifp)
{
	if (if_indexlim == 0) {
		tailq_init(&ifnet);
		if_indexlim = 8;
	}
	tailq_init(&ifp->if_addr_list);
	tailq_insert_tail(&ifnet, ifp, &ifnet::if_list_link);
	ifp->if_table_index = (uint16_t)if_next_index;

	// The first attach takes index 1 and moves the counter to 2. Later ones move it only past
	// occupied slots: the second takes 2 and leaves the counter there, the third finds 2 in use
	// and goes on to 3.
	if (ifindex2ifnet == nullptr) {
		if_next_index++;
	} else {
		/* An index is reused once the counter has come round to a free slot. */
		while (ifp->if_table_index < if_indexlim &&
		    ifindex2ifnet[ifp->if_table_index] != nullptr) {
			++if_next_index;
			if (if_next_index == 0) {
				if_next_index = 1;
			} else if (if_next_index == 0xffff) {
				// 0xffff is never handed out. The wrap count is not reset between attaches, so the
				// second wrap panics whenever it comes.
				if_next_index = 1;
				if (++if_index_wraps > 1)
					panic("too many interfaces");
			}
			ifp->if_table_index = (uint16_t)if_next_index;
		}
	}

	if (ifnet_addrs == nullptr || ifindex2ifnet == nullptr ||
	    ifp->if_table_index >= if_indexlim) {
		// Taken before the limit grows, because the copies below must cover only the slots the old
		// tables had.
		const int oldlim = ifnet_addrs == nullptr ? 0 : if_indexlim;
		// Doubles until the index fits: index 8 with limit 8 gives 16 slots. The added slots are
		// zeroed, which the index search reads as free.
		while (ifp->if_table_index >= if_indexlim)
			if_indexlim <<= 1;
		const size_t n = (size_t)if_indexlim;
		struct ifaddr **addrs = static_cast<struct ifaddr **>(
		    malloc(n * sizeof(struct ifaddr *), M_IFADDR, M_WAITOK | M_ZEROED));
		struct ifnet **ifps = static_cast<struct ifnet **>(
		    malloc(n * sizeof(struct ifnet *), M_IFADDR, M_WAITOK | M_ZEROED));
		if (ifnet_addrs != nullptr) {
			memcpy(addrs, ifnet_addrs, (size_t)oldlim * sizeof(struct ifaddr *));
			free(ifnet_addrs, M_IFADDR);
		}
		if (ifindex2ifnet != nullptr) {
			memcpy(ifps, ifindex2ifnet, (size_t)oldlim * sizeof(struct ifnet *));
			free(ifindex2ifnet, M_IFADDR);
		}
		ifnet_addrs = addrs;
		ifindex2ifnet = ifps;
	}
	ifindex2ifnet[ifp->if_table_index] = ifp;

	// A limit the driver set before attaching is kept.
	if (ifp->if_sendq.ifq_limit == 0)
		ifp->if_sendq.ifq_limit = ifqmaxlen;
	ifp->if_bcast_addr = nullptr;
	ifp->if_stats.ifs_link_state = 0;
	ifp->if_caps_enabled = 0;
	ifp->if_csum_tx = 0;
	ifp->if_csum_rx = 0;

	ifp->if_filter_head.ph_kind = PFIL_KIND_IFNET;
	// The interface's own address is the key of its filter head, while the head shared by all
	// interfaces uses key 0.
	ifp->if_filter_head.ph_owner_key = reinterpret_cast<uintptr_t>(ifp);
	if (pfil_head_register(&ifp->if_filter_head) != 0)
		printf("%s: WARNING: unable to register pfil hook\n", ifp->if_fullname);

	(void)pfil_run_hooks(&if_pfil, pfil_event_arg(PFIL_IFNET_ATTACH), ifp, PFILF_IF_EVENT);

	if (domains.dh_first != nullptr)
		if_attachdomain1(ifp);

	// Announced last, once the index, the tables and the per-family data are in place.
	rt_ifannouncemsg(ifp, 0);
}

// ---- Link-level address ----

void
if_alloc_sadl(struct ifnet *ifp)
{
	// Makes a repeated call possible: the old address is released first, since the table slot and
	// if_sadl hold just one.
	if (ifp->if_sadl != nullptr)
		if_free_sadl(ifp);

	const int namelen = (int)strlen(ifp->if_fullname);
	// Eight leading bytes, then the name, then the link address. The result is raised to at least
	// the structure's size and rounded up to a multiple of 4, so 21 becomes 24.
	int socksize = 8 + namelen + ifp->if_stats.ifs_addrlen;
	if (socksize < (int)sizeof(struct sockaddr_link))
		socksize = (int)sizeof(struct sockaddr_link);
	socksize = (socksize + 3) & ~3;
	// One allocation holds the ifaddr, the address and the mask, so freeing the ifaddr releases
	// all three and the two socket addresses must never be freed by themselves.
	const size_t ifasize = sizeof(struct ifaddr) + 2 * (size_t)socksize;
	auto *ifa = static_cast<struct ifaddr *>(malloc(ifasize, M_IFADDR,
	    M_WAITOK | M_ZEROED));
	auto *base = reinterpret_cast<char *>(ifa + 1);
	auto *sdl = reinterpret_cast<struct sockaddr_link *>(base);
	auto *mask = reinterpret_cast<struct sockaddr_link *>(base + socksize);

	sdl->sdl_size = (uint8_t)socksize;
	sdl->sdl_af = AF_LINK;
	memcpy(sdl->sdl_bytes, ifp->if_fullname, (size_t)namelen);
	sdl->sdl_namelen = (uint8_t)namelen;
	// Only the length is filled in; the address bytes stay zero from the allocation until
	// something else stores them.
	sdl->sdl_alen = ifp->if_stats.ifs_addrlen;
	sdl->sdl_iftype = ifp->if_stats.ifs_type;
	sdl->sdl_ifindex = ifp->if_table_index;

	ifnet_addrs[ifp->if_table_index] = ifa;
	// One reference for the table slot, and a second below for the interface's list. if_free_sadl
	// gives back both.
	ifa_addref(ifa);
	ifa->ifa_ifp = ifp;
	ifa->ifa_route_hook = link_rtrequest;
	tailq_insert_head(&ifp->if_addr_list, ifa, &ifaddr::ifa_list_link);
	ifa_addref(ifa);
	ifa->ifa_addr = reinterpret_cast<struct sockaddr *>(sdl);
	ifp->if_sadl = sdl;

	/* The name is significant, the address is not. */
	ifa->ifa_mask = reinterpret_cast<struct sockaddr *>(mask);
	// The mask ends after the name. Its leading bytes are zero and the name bytes 0xff, so a
	// masked match compares just the name: with a 3-byte name, bytes 8 to 10.
	mask->sdl_size = (uint8_t)(8 + namelen);
	memset(mask->sdl_bytes, 0xff, (size_t)namelen);
}

void
if_free_sadl(struct ifnet *ifp)
{
	struct ifaddr *ifa = ifnet_addrs[ifp->if_table_index];
	// The slot and if_sadl are set and cleared together; with both empty there is nothing to free,
	// so a second call does no harm.
	if (ifa == nullptr) {
		if (ifp->if_sadl != nullptr)
			__assert("diagnostic ", __FILE__, __LINE__, "ifp->if_sadl == NULL");
		return;
	}
	if (ifp->if_sadl == nullptr)
		__assert("diagnostic ", __FILE__, __LINE__, "ifp->if_sadl != NULL");

	const int s = splnet();
	(void)rtinit(ifa, RTM_REQ_DELETE, 0);
	// The route is deleted while both references are still held. The second release may free the
	// record, so the slot and if_sadl are cleared before it.
	tailq_remove(&ifp->if_addr_list, ifa, &ifaddr::ifa_list_link);
	ifa_delref(ifa);
	ifnet_addrs[ifp->if_table_index] = nullptr;
	ifp->if_sadl = nullptr;
	ifa_delref(ifa);
	splx(s);
}

// ---- Deactivate and detach ----

void
if_deactivate(struct ifnet *ifp)
{
	// The operations are exchanged at splnet, so network interrupt code does not meet a
	// half-replaced set.
	const int s = splnet();
	ifp->if_op_output = if_nulloutput;
	ifp->if_op_input = if_nullinput;
	ifp->if_op_start = if_nullstart;
	ifp->if_op_ioctl = if_nullioctl;
	ifp->if_op_init = if_nullinit;
	ifp->if_op_stop = if_nullstop;
	ifp->if_op_watchdog = if_nullwatchdog;
	ifp->if_op_drain = if_nulldrain;
	/* Nothing more can be queued. */
	ifp->if_sendq.ifq_limit = 0;
	splx(s);
}

static void
if_purge(struct socket *so, const struct protosw *pr, struct ifnet *ifp)
{
	// The socket is only a carrier for the protocol pointer. The interface travels in an mbuf
	// argument, and the protocol's handler must cast it back.
	so->so_protosw = pr;
	(void)(*pr->pr_usrreq)(so, REQ_PURGEIF, nullptr, nullptr,
	    reinterpret_cast<struct mbuf *>(ifp), nullptr);
}

int
if_rt_walktree(struct radix_node *rn, void *arg)
{
	auto *ifp = static_cast<struct ifnet *>(arg);
	// The cast needs the radix node to sit at the very start of the rtentry.
	auto *rt = reinterpret_cast<struct rtentry *>(rn);
	if (rt->rt_ifp != ifp)
		return 0;
	const int error = rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt),
	    (int)rt->rt_flags, nullptr);
	if (error != 0)
		printf("%s: warning: unable to delete rtentry @ %p, error = %d\n",
		    ifp->if_fullname, rt, error);
	// Zero is returned after a failed delete too, so the walk goes on to the remaining routes.
	return 0;
}

void
if_detach(struct ifnet *ifp)
{
	struct socket so;
	memset(&so, 0, sizeof(so));
	const int s = splnet();

	// Comes first, while the addresses are still listed, because if_down notifies the protocols
	// once for each address.
	if_down(ifp);

	(void)pfil_run_hooks(&if_pfil, pfil_event_arg(PFIL_IFNET_DETACH), ifp, PFILF_IF_EVENT);
	(void)pfil_head_unregister(&ifp->if_filter_head);

	/*
	 * Each family's purge removes all of this interface's addresses of the family; the
	 * walk then looks at the same position again.
	 */
	struct ifaddr *prev = nullptr;
	// prev is the last link-level address passed over, and the walk resumes behind it. With link,
	// inet, inet, inet6 on the list, the inet purge takes both inet entries and the next look
	// finds inet6.
	for (;;) {
		struct ifaddr *ifa = prev == nullptr ? tailq_first(&ifp->if_addr_list) :
		    tailq_next(prev, &ifaddr::ifa_list_link);
		if (ifa == nullptr)
			break;
		// Copied out before the purge, which may free ifa.
		const int family = ifa->ifa_addr->sa_family;
		if (family == AF_LINK) {
			prev = ifa;
			continue;
		}
		struct domain *dp = pffinddomain(family);
		if (dp == nullptr)
			panic("if_detach: no domain for AF %d", family);
		bool purged = false;
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW;
		    pr++)
			if (pr->pr_usrreq != nullptr) {
				if_purge(&so, pr, ifp);
				purged = true;
			}
		// Only the pointer value is compared with ifa, to learn whether the entry still heads the
		// rest of the list.
		struct ifaddr *now = prev == nullptr ? tailq_first(&ifp->if_addr_list) :
		    tailq_next(prev, &ifaddr::ifa_list_link);
		if (!purged || now == ifa) {
			/* Nothing took it off: unlink it here, or the walk would not end. */
			printf("if_detach: WARNING: AF %d not purged\n", family);
			tailq_remove(&ifp->if_addr_list, ifa, &ifaddr::ifa_list_link);
		}
	}

	if_free_sadl(ifp);

	// Deletes the routes through this interface that are still in the tables after the address
	// purges.
	for (int i = 0; i < RT_NTABLES; i++) {
		struct radix_node_head *rnh = rt_tables[i];
		if (rnh != nullptr)
			(void)(*rnh->rnh_walktree)(rnh, if_rt_walktree, ifp);
	}

	for (struct domain *dp = domains.dh_first; dp != nullptr; dp = dp->dom_next) {
		// The hook gets back the pointer that the family's attach hook returned.
		if (dp->dom_ifdetach != nullptr && dp->dom_family >= 0 &&
		    dp->dom_family < AF_MAX && ifp->if_domain_data[dp->dom_family] != nullptr)
			(*dp->dom_ifdetach)(ifp, ifp->if_domain_data[dp->dom_family]);
		// Protocols with PRF_PURGEIF are called even when the interface had no address of their
		// family, as they may hold other state for it.
		for (const struct protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW;
		    pr++)
			if ((pr->pr_flags & PRF_PURGEIF) && pr->pr_usrreq != nullptr)
				if_purge(&so, pr, ifp);
	}

	rt_ifannouncemsg(ifp, 1);

	// From here on the index may be given to another interface, so the announcement that uses it
	// comes earlier.
	ifindex2ifnet[ifp->if_table_index] = nullptr;
	tailq_remove(&ifnet, ifp, &ifnet::if_list_link);

	if_drop_queued_from(&arpintrq, ifp);
	if_drop_queued_from(&ipintrq, ifp);
	if_drop_queued_from(&ip6intrq, ifp);
	splx(s);
}

// ---- Up, down, watchdog, promiscuous mode ----

static void
if_mark_change(struct ifnet *ifp)
{
	struct timeval tv;
	microtime(&tv);
	ifp->if_stats.ifs_last_change.tv_sec = (int32_t)tv.tv_sec;
	ifp->if_stats.ifs_last_change.tv_usec = (int32_t)tv.tv_usec;
}

void
if_down(struct ifnet *ifp)
{
	// The flag goes down before the protocols are told and before the queue is emptied.
	ifp->if_status_flags &= ~IFFL_UP;
	if_mark_change(ifp);
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))
		pfctlinput(0, ifa->ifa_addr);
	const int s = splnet();
	// Packets still waiting to be sent are freed and not counted as drops.
	for (struct mbuf *m; (m = ifq_dequeue(&ifp->if_sendq)) != nullptr;)
		m_freem(m);
	splx(s);
	rt_ifmsg(ifp);
}

void
if_up(struct ifnet *ifp)
{
	ifp->if_status_flags |= IFFL_UP;
	if_mark_change(ifp);
	rt_ifmsg(ifp);
	// Runs with IFFL_UP already set and the change already reported.
	in6_if_up(ifp);
}

void
if_slowtimo(void *)
{
	const int s = splnet();
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link)) {
		// Zero means the watchdog is not armed. A timer of 3 fires on the third pass and is then
		// 0, so the handler must set it again to stay armed. The next link is read after the
		// handler returns, so the handler must not free its interface.
		if (ifp->if_watchdog_timer == 0 || --ifp->if_watchdog_timer != 0)
			continue;
		if (ifp->if_op_watchdog != nullptr)
			(*ifp->if_op_watchdog)(ifp);
	}
	splx(s);
	// Runs again after hz ticks, one second, so if_watchdog_timer counts seconds.
	callout_reset(&if_slowtimo_ch, hz, if_slowtimo, nullptr);
}

// Counts the requests for promiscuous mode; only the first on and the last off change the flag and
// can reach the driver. After two ons and one off the count is 1 and the mode stays.
int
ifpromisc(struct ifnet *ifp, int on)
{
	// Kept so that a refusal by the driver can be undone completely.
	const int pcount = ifp->if_promisc_refs;
	const uint16_t flags = ifp->if_status_flags;
	if (on) {
		if (ifp->if_promisc_refs++ != 0)
			return 0;
		ifp->if_status_flags |= IFFL_PROMISC;
	} else {
		/* An unmatched off would leave the count negative and on would never set it. */
		if (ifp->if_promisc_refs <= 0)
			return EINVAL;
		if (--ifp->if_promisc_refs > 0)
			return 0;
		ifp->if_status_flags &= ~IFFL_PROMISC;
	}
	// On an interface that is down, the count and flag are recorded and the call succeeds without
	// telling the driver.
	if ((ifp->if_status_flags & IFFL_UP) == 0 || ifp->if_op_ioctl == nullptr)
		return 0;
	struct if_request ifr;
	memset(&ifr, 0, sizeof(ifr));
	ifr.ifr_u.ifru_flags = (int16_t)ifp->if_status_flags;
	const int error = (*ifp->if_op_ioctl)(ifp, SIOCSIFFLAGS, &ifr);
	if (error != 0) {
		ifp->if_promisc_refs = pcount;
		ifp->if_status_flags = flags;
	}
	return error;
}

// ---- Look-ups ----

struct ifnet *
ifunit(const char *name)
{
	if (if_indexlim == 0)
		return nullptr;
	// A name made up wholly of digits is an index: "12" means slot 12. Digits followed by other
	// characters fall through to the name comparison.
	if (name[0] >= '0' && name[0] <= '9') {
		uint32_t idx = 0;
		int i = 0;
		// The value stops growing once above 0xffff, so it never exceeds 655359 and cannot
		// overflow however many digits follow; the limit test then refuses it.
		for (; i < IFNAMSIZ && name[i] >= '0' && name[i] <= '9'; i++)
			idx = idx > 0xffffu ? idx : idx * 10 + (uint32_t)(name[i] - '0');
		// The length is tested first, so name[IFNAMSIZ] is never read.
		if (i == IFNAMSIZ || name[i] == '\0') {
			if (ifindex2ifnet == nullptr || idx >= (uint32_t)if_indexlim)
				return nullptr;
			struct ifnet *ifp = ifindex2ifnet[idx];
			return ifp == nullptr || if_dead(ifp) ? nullptr : ifp;
		}
	}
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link))
		if (!if_dead(ifp) && strcmp(ifp->if_fullname, name) == 0)
			return ifp;
	return nullptr;
}

/* Byte equality over the length byte of a. */
static bool
sa_equal(const struct sockaddr *a, const struct sockaddr *b)
{
	return memcmp(a, b, a->sa_len) == 0;
}

/* Whether sa lies in the network of addr under mask; bytes beyond an address are 0. */
static bool
sa_masked_match(const struct sockaddr *sa, const struct sockaddr *addr,
    const struct sockaddr *mask)
{
	const auto *s = reinterpret_cast<const uint8_t *>(sa);
	const auto *a = reinterpret_cast<const uint8_t *>(addr);
	const auto *m = reinterpret_cast<const uint8_t *>(mask);
	for (int i = 2; i < mask->sa_len; i++) {
		const uint8_t sb = i < sa->sa_len ? s[i] : 0;
		const uint8_t ab = i < addr->sa_len ? a[i] : 0;
		if ((sb ^ ab) & m[i])
			return false;
	}
	return true;
}

// Ends in an open if, so an else written after the body would attach to that if.
#define FOREACH_LIVE_IFP(ifp)							\
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;			\
	    ifp = tailq_next(ifp, &ifnet::if_list_link))				\
		if (!if_dead(ifp))
#define FOREACH_IFA(ifp, ifa)							\
	for (struct ifaddr *ifa = tailq_first(&(ifp)->if_addr_list); ifa != nullptr;	\
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link))

// Finds the address equal to sa, or whose broadcast address is. As in the other look-ups here, no
// reference is added, so a caller that keeps the result must take its own.
struct ifaddr *
ifa_ifwithaddr(const struct sockaddr *sa)
{
	if (if_indexlim == 0)
		return nullptr;
	FOREACH_LIVE_IFP(ifp) {
		FOREACH_IFA(ifp, ifa) {
			if (ifa->ifa_addr->sa_family != sa->sa_family)
				continue;
			if (sa_equal(sa, ifa->ifa_addr))
				return ifa;
			const struct sockaddr *peer = ifa->ifa_peer_addr;
			if ((ifp->if_status_flags & IFFL_BROADCAST) && peer != nullptr &&
			    peer->sa_len != 0 && sa_equal(peer, sa))
				return ifa;
		}
	}
	return nullptr;
}

struct ifaddr *
ifa_ifwithdstaddr(const struct sockaddr *sa)
{
	if (if_indexlim == 0)
		return nullptr;
	FOREACH_LIVE_IFP(ifp) {
		// On point-to-point interfaces the peer field holds the far end; elsewhere it is not a
		// destination, so those are skipped.
		if ((ifp->if_status_flags & IFFL_POINTTOPOINT) == 0)
			continue;
		FOREACH_IFA(ifp, ifa) {
			if (ifa->ifa_addr->sa_family != sa->sa_family ||
			    ifa->ifa_peer_addr == nullptr)
				continue;
			if (sa_equal(sa, ifa->ifa_peer_addr))
				return ifa;
		}
	}
	return nullptr;
}

struct ifaddr *
ifa_ifwithnet(const struct sockaddr *sa)
{
	if (if_indexlim == 0)
		return nullptr;
	if (sa->sa_family == AF_LINK) {
		const auto *sdl = reinterpret_cast<const struct sockaddr_link *>(sa);
		const int idx = sdl->sdl_ifindex;
		// A usable index answers at once, with null if that interface has no link-level address.
		// Index 0, or one out of range, empty or deactivated, falls through to the mask search.
		if (idx != 0 && idx < if_indexlim && ifindex2ifnet[idx] != nullptr &&
		    !if_dead(ifindex2ifnet[idx]))
			return ifnet_addrs[idx];
	}
	struct ifaddr *maybe = nullptr;
	FOREACH_LIVE_IFP(ifp) {
		FOREACH_IFA(ifp, ifa) {
			if (ifa->ifa_addr->sa_family != sa->sa_family || ifa->ifa_mask == nullptr)
				continue;
			if (!sa_masked_match(sa, ifa->ifa_addr, ifa->ifa_mask))
				continue;
			if (maybe == nullptr || rn_refines(ifa->ifa_mask, maybe->ifa_mask))
				maybe = ifa;
		}
	}
	return maybe;
}

// Goes from the narrowest test to the widest, so an exact address is preferred to a peer, and a
// peer to a containing network.
struct ifaddr *
ifa_ifwithladdr(const struct sockaddr *sa)
{
	struct ifaddr *ifa = ifa_ifwithaddr(sa);
	if (ifa == nullptr)
		ifa = ifa_ifwithdstaddr(sa);
	if (ifa == nullptr)
		ifa = ifa_ifwithnet(sa);
	return ifa;
}

struct ifaddr *
ifa_ifwithaf(int af)
{
	if (if_indexlim == 0)
		return nullptr;
	FOREACH_LIVE_IFP(ifp) {
		FOREACH_IFA(ifp, ifa)
			if (ifa->ifa_addr->sa_family == af)
				return ifa;
	}
	return nullptr;
}

struct ifaddr *
ifaof_ifpforaddr(const struct sockaddr *sa, struct ifnet *ifp)
{
	if (if_dead(ifp) || sa->sa_family >= AF_MAX)
		return nullptr;
	struct ifaddr *maybe = nullptr;
	FOREACH_IFA(ifp, ifa) {
		if (ifa->ifa_addr->sa_family != sa->sa_family)
			continue;
		// Remembered as a fallback, so a non-null result does not prove that sa lies in its
		// network; it may be merely the last address of the right family.
		maybe = ifa;
		if (ifa->ifa_mask == nullptr) {
			if (sa_equal(sa, ifa->ifa_addr) ||
			    (ifa->ifa_peer_addr != nullptr && sa_equal(sa, ifa->ifa_peer_addr)))
				return ifa;
			continue;
		}
		if (sa_masked_match(sa, ifa->ifa_addr, ifa->ifa_mask))
			return ifa;
	}
	return maybe;
}

// When a route is added through a link-level address, this replaces that address with one of the
// destination's family on the same interface, then hands the request to the new address's hook.
void
link_rtrequest(int cmd, struct rtentry *rt, struct route_request_info *info)
{
	if (cmd != RTM_REQ_ADD || rt == nullptr || rt->rt_ifa == nullptr)
		return;
	struct ifnet *ifp = rt->rt_ifa->ifa_ifp;
	const struct sockaddr *dst = rt_key(rt);
	if (ifp == nullptr || dst == nullptr)
		return;
	struct ifaddr *ifa = ifaof_ifpforaddr(dst, ifp);
	if (ifa == nullptr)
		return;
	/* The new reference first: the old address may be the same record. */
	ifa_addref(ifa);
	ifa_delref(rt->rt_ifa);
	rt->rt_ifa = ifa;
	// If the address found is again one with this hook, calling it would recurse without end.
	if (ifa->ifa_route_hook != nullptr && ifa->ifa_route_hook != link_rtrequest)
		(*ifa->ifa_route_hook)(cmd, rt, info);
}

// ---- Cloners ----

void
if_clone_attach(struct if_cloner *ifc)
{
	// The record is linked in place, not copied, so it must stay valid until if_clone_detach.
	list_insert_head(&if_cloners, ifc, &if_cloner::ifc_link);
	if_cloners_count++;
}

void
if_clone_detach(struct if_cloner *ifc)
{
	list_remove(ifc, &if_cloner::ifc_link);
	if_cloners_count--;
}

// ---- What other layers ask of the interface list ----

void
if_drain_all(void)
{
	if (if_indexlim == 0)
		return;
	// Deactivated interfaces need no test here, as their drain operation does nothing.
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link))
		if (ifp->if_op_drain != nullptr)
			(*ifp->if_op_drain)(ifp);
}

// Copies the first link address of an Ethernet interface that is long enough; node is left
// untouched when the result is false.
bool
if_first_ether_address(uint8_t node[UUID_NODE_LEN])
{
	if (if_indexlim == 0)
		return false;
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link)) {
		if (ifp->if_stats.ifs_type != IFT_ETHER)
			continue;
		FOREACH_IFA(ifp, ifa) {
			if (ifa->ifa_addr->sa_family != AF_LINK)
				continue;
			auto *sdl = reinterpret_cast<struct sockaddr_link *>(ifa->ifa_addr);
			// A shorter address would make the copy read past its end.
			if (sdl->sdl_alen < UUID_NODE_LEN)
				continue;
			memcpy(node, sdl_lladdr(sdl), UUID_NODE_LEN);
			return true;
		}
	}
	return false;
}

// The result points into the interface's own record, so it is valid only as long as the interface
// is.
const char *
if_first_broadcast_name(void)
{
	if (if_indexlim == 0)
		return nullptr;
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link))
		if ((ifp->if_status_flags & (IFFL_LOOPBACK | IFFL_POINTTOPOINT)) == 0)
			return ifp->if_fullname;
	return nullptr;
}

// ---- The input queues' sysctl nodes ----

static void
ifq_sysctl_setup(struct sysctllog **clog, const char *fam, int pf, const char *proto,
    int ipproto, int qid, struct ifq *q)
{
	// Nodes are created from the top down, because each path names its parents by number. The
	// leaves point straight at the queue's fields, so reads see live values, a write to maxlen
	// changes the limit at once, and the queue must outlive the nodes.
	const int P = CTLFLAG_PERMANENT;
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, "net", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, fam, nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, pf, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, proto, nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, pf, ipproto, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_NODE, "ifq", nullptr,
	    nullptr, 0, nullptr, 0, CTL_NET, pf, ipproto, qid, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_INT, "len", nullptr,
	    nullptr, 0, &q->ifq_count, 0, CTL_NET, pf, ipproto, qid, 1, CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "maxlen", nullptr, nullptr, 0, &q->ifq_limit, 0, CTL_NET, pf, ipproto, qid, 2,
	    CTL_EOL);
	(void)sysctl_createv(clog, 0, nullptr, nullptr, P, CTLTYPE_INT, "drops", nullptr,
	    nullptr, 0, &q->ifq_dropped, 0, CTL_NET, pf, ipproto, qid, 4, CTL_EOL);
}

// Both set-ups share one helper, so a leaf added there appears under the IPv4 and the IPv6 queue
// alike.
SYSCTL_SETUP(ifq_sysctl_inet_setup, "sysctl net.inet.ip.ifq subtree setup")
{
	ifq_sysctl_setup(clog, "inet", AF_INET, "ip", 0, 21, &ipintrq);
}

SYSCTL_SETUP(ifq_sysctl_inet6_setup, "sysctl net.inet6.ip6.ifq subtree setup")
{
	ifq_sysctl_setup(clog, "inet6", AF_INET6, "ip6", 41, 42, &ip6intrq);
}

KERNEL_END

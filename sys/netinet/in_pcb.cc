// Protocol control blocks: one table per protocol, its list and three hashes; binding
// with the port rules and the anonymous-port walk, the look-ups input uses and the
// notification of matching blocks.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/cred.h"
#include "kern/proc.h"
#include "kern/socket.h"
#include "kern/subr.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"

// Keeps the IPv4 control blocks of a protocol findable by port, by local address and by full
// connection. A block is on the table's queue and one port chain from in_pcballoc until
// in_pcbdetach; in_pcbstate also puts it on the bind or the connect hash, according to its state.
// Binding settles the local port, connecting settles the source address and the peer, and both
// then rehash the block. The queue may hold blocks of another family too, so walkers test ph_af.
// Each block also caches a route, which source selection fills and the routines near the end drop
// or renew.
KERNEL_BEGIN

POOL_INIT(inpcb_pool, sizeof(struct inpcb), 0, 0, 0, "inpcbpl", nullptr);

int in_pcbnotifymiss = 0;

namespace {

// The cast needs inp_head to be the first member of struct inpcb. Blocks of another address family
// share these lists, so a result is meaningful only once ph_af is AF_INET.
inline struct inpcb *
as_inpcb(struct pcb_header *ph)
{
	return reinterpret_cast<struct inpcb *>(ph);
}

ListHead<pcb_header> *
porthash(struct pcb_table *t, uint16_t lport)
{
	// The mask is the bucket count less one, a power of two from hashinit: with 128 buckets port
	// 8080 falls in bucket 8080 & 127 = 16.
	return &t->pt_porthash[ntohs(lport) & t->pt_portmask];
}
ListHead<pcb_header> *
bindhash(struct pcb_table *t, struct in_addr laddr, uint16_t lport)
{
	return &t->pt_bindhash[(ntohl(laddr.s_addr) + ntohs(lport)) & t->pt_bindmask];
}
ListHead<pcb_header> *
connecthash(struct pcb_table *t, struct in_addr faddr, uint16_t fport, struct in_addr laddr,
    uint16_t lport)
{
	// A plain sum of all four values, so different connections can share a bucket and every
	// look-up must still compare each field.
	return &t->pt_connecthash[(ntohl(faddr.s_addr) + ntohs(fport) + ntohl(laddr.s_addr) +
	    ntohs(lport)) & t->pt_connectmask];
}

/* The hit goes to the head of its bucket, so a busy connection is found first. */
void
to_front(ListHead<pcb_header> *head, struct pcb_header *ph)
{
	if (list_first(head) == ph)
		return;
	list_remove(ph, &pcb_header::ph_hash);
	list_insert_head(head, ph, &pcb_header::ph_hash);
}

// The port is stored as given, so it must already be in network order. The mbuf needs room for a
// whole sockaddr_in, and its length is overwritten.
void
put_sockaddr(struct mbuf *nam, struct in_addr addr, uint16_t port)
{
	auto *sin = reinterpret_cast<struct sockaddr_in *>(nam->m_data);
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = port;
	sin->sin_addr = addr;
	nam->m_len = sizeof(*sin);
}

/* Looks up the cache's destination. */
void
route_lookup(struct route_cache *ro)
{
	ro->rc_rt = rtalloc1(&ro->rc_dst, 1);
}

void
route_release(struct route_cache *ro)
{
	if (ro->rc_rt != nullptr) {
		rtfree(ro->rc_rt);
		ro->rc_rt = nullptr;
	}
}

inline struct sockaddr_in *
satosin(struct sockaddr *sa)
{
	return reinterpret_cast<struct sockaddr_in *>(sa);
}

} // namespace

void
in_pcbinit(struct pcb_table *table, int bindhashsize, int connecthashsize)
{
	tailq_init(&table->pt_queue);
	table->pt_porthash = static_cast<ListHead<pcb_header> *>(
	    hashinit((u_int)bindhashsize, HASH_LIST, M_PCB, M_WAITOK, &table->pt_portmask));
	table->pt_bindhash = static_cast<ListHead<pcb_header> *>(
	    hashinit((u_int)bindhashsize, HASH_LIST, M_PCB, M_WAITOK, &table->pt_bindmask));
	table->pt_connecthash = static_cast<ListHead<pcb_header> *>(
	    hashinit((u_int)connecthashsize, HASH_LIST, M_PCB, M_WAITOK, &table->pt_connectmask));
	// The anonymous walk steps down before each probe, so the first port tried is the one below
	// this value if it is in range.
	table->pt_lastport = (uint16_t)anonportmax;
	table->pt_lastlow = IPPORT_RESERVED - 1;
}

int
in_pcballoc(struct socket *so, struct pcb_table *table)
{
	// The pool and the lists are touched only with network interrupts blocked; the level is
	// dropped again in between, while the block is still private.
	int s = splnet();
	auto *inp = static_cast<struct inpcb *>(pool_get(&inpcb_pool, PR_NOSLEEP));
	splx(s);
	if (inp == nullptr)
		return ENOBUFS;
	// Zeroing also leaves ph_state no higher than PCB_ATTACHED, so the first in_pcbstate call does
	// not try to unlink a block that is on no hash.
	memset(inp, 0, sizeof(*inp));
	inp->inp_head.ph_af = AF_INET;
	inp->inp_errormtu = -1;
	inp->inp_head.ph_table = table;
	inp->inp_head.ph_socket = so;
	const int error = ipsec_init_pcbpolicy(so, &inp->inp_head.ph_sp);
	// Nothing refers to the block yet, so returning it to the pool undoes everything.
	if (error != 0) {
		s = splnet();
		pool_put(&inpcb_pool, inp);
		splx(s);
		return error;
	}
	so->so_ctlblock = inp;
	s = splnet();
	tailq_insert_head(&table->pt_queue, &inp->inp_head, &pcb_header::ph_queue);
	// An unbound block waits on the chain for port 0. That lets bind, setlport and detach unlink
	// it without asking whether it is on a chain.
	list_insert_head(porthash(table, 0), &inp->inp_head, &pcb_header::ph_lhash);
	in_pcbstate(inp, PCB_ATTACHED);
	splx(s);
	return 0;
}

// Called with a null nam, it picks a port and leaves the local address alone; in_pcbconnect uses
// it that way. A port of 0 in nam also asks for an anonymous port, on the given address.
int
in_pcbbind(struct inpcb *inp, struct mbuf *nam, struct proc *p)
{
	if (inp->inp_head.ph_af != AF_INET)
		return EINVAL;
	struct socket *so = inp->inp_head.ph_socket;
	struct pcb_table *table = inp->inp_head.ph_table;
	int reuse = so->so_opts & SO_SHAREPORT;
	// With neither sharing option set, overlapping wildcard bindings count as conflicts too; with
	// either one, only an exact match does.
	const int wild = (so->so_opts & (SO_REUSEADDR | SO_SHAREPORT)) ? 0 : 1;
	uint16_t lport = 0;

	if (tailq_empty(&in_ifaddrhead))
		return EADDRNOTAVAIL;
	// A block is bound once: a port or a local address already set is refused.
	if (inp->inp_lport != 0 || inp->inp_laddr.s_addr != INADDR_ANY)
		return EINVAL;

	if (nam != nullptr) {
		auto *sin = reinterpret_cast<struct sockaddr_in *>(nam->m_data);
		if (nam->m_len != (int)sizeof(*sin))
			return EINVAL;
		if (sin->sin_family != AF_INET)
			return EAFNOSUPPORT;
		lport = sin->sin_port;
		const bool mcast = IN_MULTICAST(ntohl(sin->sin_addr.s_addr));
		if (mcast) {
			/* Either option on the other socket then allows sharing a group's port. */
			if (so->so_opts & SO_REUSEADDR)
				reuse = SO_REUSEADDR | SO_SHAREPORT;
		} else if (sin->sin_addr.s_addr != INADDR_ANY) {
			// The port is cleared because ifa_ifwithaddr compares whole socket addresses, and
			// interface addresses carry port 0. The wanted port was saved in lport above.
			sin->sin_port = 0;
			if (in_ifaddr_lookup(sin->sin_addr) == nullptr &&
			    ifa_ifwithaddr(reinterpret_cast<struct sockaddr *>(sin)) == nullptr)
				return EADDRNOTAVAIL;
		}
		if (lport != 0) {
			// Ports below IPPORT_RESERVED need superuser rights; a null p counts as having none.
			if (ntohs(lport) < IPPORT_RESERVED &&
			    (p == nullptr || suser(p->p_cred->pc_ucred, &p->p_acflag) != 0))
				return EACCES;
			// IPv6 sockets in the same table may hold the port through a mapped address, so they
			// are asked as well.
			struct in6pcb *in6p = in6_pcblookup_port_mapped(table, sin->sin_addr, lport,
			    wild);
			if (in6p != nullptr &&
			    (reuse & reinterpret_cast<struct pcb_header *>(in6p)->ph_socket->so_opts) == 0)
				return EADDRINUSE;
			if (so->so_owneruid != 0 && !mcast) {
				/* Another user's socket on the port, unless both share it openly. */
				struct inpcb *t = in_pcblookup_port(table, sin->sin_addr, lport, 1);
				if (t != nullptr &&
				    !(sin->sin_addr.s_addr == INADDR_ANY &&
				      t->inp_laddr.s_addr == INADDR_ANY &&
				      (t->inp_head.ph_socket->so_opts & SO_SHAREPORT)) &&
				    t->inp_head.ph_socket->so_owneruid != so->so_owneruid)
					return EADDRINUSE;
			}
			struct inpcb *t = in_pcblookup_port(table, sin->sin_addr, lport, wild);
			if (t != nullptr && (reuse & t->inp_head.ph_socket->so_opts) == 0)
				return EADDRINUSE;
		}
		// Stored before the port walk, which looks for conflicts on this address.
		inp->inp_laddr = sin->sin_addr;
	}

	if (lport == 0) {
		int min, max;
		uint16_t *lastport;
		if (inp->inp_flags & INP_LOWPORT) {
			if (p == nullptr || suser(p->p_cred->pc_ucred, &p->p_acflag) != 0)
				return EACCES;
			min = lowportmin;
			max = lowportmax;
			lastport = &table->pt_lastlow;
		} else {
			min = anonportmin;
			max = anonportmax;
			lastport = &table->pt_lastport;
		}
		// The limits may be set in either order; the walk needs min to be the lower.
		if (min > max) {
			const int t = min;
			min = max;
			max = t;
		}
		bool found = false;
		// Tries each port of the range at most once, downwards, resuming where the table's last
		// walk ended. With a range of 100 to 102 and a last port of 100, the candidate 99 is out
		// of range and wraps to 102, then 101 and 100 follow.
		for (int count = max - min + 1; count > 0; count--) {
			uint16_t candidate = (uint16_t)(*lastport - 1);
			if (candidate < min || candidate > max)
				candidate = (uint16_t)max;
			*lastport = candidate;
			// Wildcard matching is on whatever the socket options say, so an anonymous port is
			// never one that an overlapping binding holds.
			if (in_pcblookup_port(table, inp->inp_laddr, htons(candidate), 1) == nullptr) {
				found = true;
				break;
			}
		}
		if (!found) {
			// Undoes the address stored above, so that the block is unbound again and a later bind
			// is not refused.
			inp->inp_laddr.s_addr = INADDR_ANY;
			return EAGAIN;
		}
		inp->inp_flags |= INP_ANONPORT;
		lport = htons(*lastport);
	}

	inp->inp_lport = lport;
	// Leaves the chain for port 0, or wherever the block was, for that of its new port. The port
	// must be stored before in_pcbstate, which hashes on it.
	list_remove(&inp->inp_head, &pcb_header::ph_lhash);
	list_insert_head(porthash(table, lport), &inp->inp_head, &pcb_header::ph_lhash);
	in_pcbstate(inp, PCB_BOUND);
	return 0;
}

// Forgets the peer but keeps the local address and port, so the block goes back to the bind hash.
// The caller must not use inp afterwards if the socket has no descriptor, as the block is then
// freed.
void
in_pcbdisconnect(struct inpcb *inp)
{
	if (inp->inp_head.ph_af != AF_INET)
		return;
	inp->inp_faddr.s_addr = INADDR_ANY;
	inp->inp_fport = 0;
	in_pcbstate(inp, PCB_BOUND);
	ipsec_pcbdisconn(inp->inp_head.ph_sp);
	/* Nobody can reach a socket without a descriptor: it goes now. */
	if (inp->inp_head.ph_socket->so_status & NOFDREF)
		in_pcbdetach(inp);
}

void
in_pcbdetach(struct inpcb *inp)
{
	if (inp->inp_head.ph_af != AF_INET)
		return;
	struct socket *so = inp->inp_head.ph_socket;
	// The policy is removed while the block still points at its socket; sofree below may release
	// that socket, so it is not touched afterwards.
	ipsec4_delete_pcbpolicy(inp);
	so->so_ctlblock = nullptr;
	sofree(so);
	if (inp->inp_options != nullptr)
		m_freem(inp->inp_options);
	route_release(&inp->inp_route);
	ip_freemoptions(inp->inp_moptions);
	const int s = splnet();
	// Going back to PCB_ATTACHED takes the block off the bind or connect hash. With the port chain
	// and queue unlinked next, no list still points at it when it returns to the pool.
	in_pcbstate(inp, PCB_ATTACHED);
	list_remove(&inp->inp_head, &pcb_header::ph_lhash);
	tailq_remove(&inp->inp_head.ph_table->pt_queue, &inp->inp_head, &pcb_header::ph_queue);
	pool_put(&inpcb_pool, inp);
	splx(s);
}

void
in_pcbsetlport(struct inpcb *inp, uint16_t lport)
{
	inp->inp_lport = lport;
	list_remove(&inp->inp_head, &pcb_header::ph_lhash);
	list_insert_head(porthash(inp->inp_head.ph_table, lport), &inp->inp_head,
	    &pcb_header::ph_lhash);
}

// Moves the block to the hash that fits the new state. Addresses and ports must be final before
// the call, since they choose the bucket. Calling it again with the same state is how a block is
// rehashed.
void
in_pcbstate(struct inpcb *inp, int state)
{
	if (inp->inp_head.ph_af != AF_INET)
		return;
	// Only states above PCB_ATTACHED have a ph_hash link to undo.
	if (inp->inp_head.ph_state > PCB_ATTACHED)
		list_remove(&inp->inp_head, &pcb_header::ph_hash);
	struct pcb_table *table = inp->inp_head.ph_table;
	switch (state) {
	case PCB_BOUND:
		list_insert_head(bindhash(table, inp->inp_laddr, inp->inp_lport), &inp->inp_head,
		    &pcb_header::ph_hash);
		break;
	case PCB_CONNECTED:
		list_insert_head(connecthash(table, inp->inp_faddr, inp->inp_fport, inp->inp_laddr,
		    inp->inp_lport), &inp->inp_head, &pcb_header::ph_hash);
		break;
	}
	inp->inp_head.ph_state = state;
}

// Finds the block that fits a local address and port best, counting one point for a connected peer
// and one when just one side's address is INADDR_ANY. The lowest count wins, and without
// lookup_wildcard only 0 is accepted.
struct inpcb *
in_pcblookup_port(struct pcb_table *table, struct in_addr laddr, uint16_t lport,
    int lookup_wildcard)
{
	struct inpcb *match = nullptr;
	// One more than the highest possible count of 2, so the first acceptable block always becomes
	// the match.
	int matchwild = 3;
	for (struct pcb_header *ph = list_first(porthash(table, lport)); ph != nullptr;
	    ph = list_next(ph, &pcb_header::ph_lhash)) {
		if (ph->ph_af != AF_INET)
			continue;
		struct inpcb *inp = as_inpcb(ph);
		if (inp->inp_lport != lport)
			continue;
		int wildcard = 0;
		if (inp->inp_faddr.s_addr != INADDR_ANY)
			wildcard++;
		if (inp->inp_laddr.s_addr == INADDR_ANY) {
			if (laddr.s_addr != INADDR_ANY)
				wildcard++;
		} else {
			// Two specific addresses that differ do not conflict at all, whatever the wildcard
			// setting.
			if (laddr.s_addr == INADDR_ANY)
				wildcard++;
			else if (inp->inp_laddr.s_addr != laddr.s_addr)
				continue;
		}
		if (wildcard != 0 && !lookup_wildcard)
			continue;
		if (wildcard < matchwild) {
			match = inp;
			matchwild = wildcard;
			if (matchwild == 0)
				break;
		}
	}
	return match;
}

// Needs all four values to match, with no wildcards. A hit reorders the bucket, so the table is
// changed even by a look-up.
struct inpcb *
in_pcblookup_connect(struct pcb_table *table, struct in_addr faddr, uint16_t fport,
    struct in_addr laddr, uint16_t lport)
{
	ListHead<pcb_header> *head = connecthash(table, faddr, fport, laddr, lport);
	for (struct pcb_header *ph = list_first(head); ph != nullptr;
	    ph = list_next(ph, &pcb_header::ph_hash)) {
		if (ph->ph_af != AF_INET)
			continue;
		struct inpcb *inp = as_inpcb(ph);
		if (inp->inp_faddr.s_addr == faddr.s_addr && inp->inp_fport == fport &&
		    inp->inp_lport == lport && inp->inp_laddr.s_addr == laddr.s_addr) {
			to_front(head, ph);
			return inp;
		}
	}
	if (in_pcbnotifymiss)
		printf("in_pcblookup_connect: faddr=%08x fport=%d laddr=%08x lport=%d\n",
		    ntohl(faddr.s_addr), ntohs(fport), ntohl(laddr.s_addr), ntohs(lport));
	return nullptr;
}

struct inpcb *
in_pcblookup_bind(struct pcb_table *table, struct in_addr laddr, uint16_t lport)
{
	const struct in_addr tries[2] = {laddr, {INADDR_ANY}};
	for (struct in_addr a : tries) {
		ListHead<pcb_header> *head = bindhash(table, a, lport);
		for (struct pcb_header *ph = list_first(head); ph != nullptr;
		    ph = list_next(ph, &pcb_header::ph_hash)) {
			if (ph->ph_af != AF_INET)
				continue;
			struct inpcb *inp = as_inpcb(ph);
			if (inp->inp_lport == lport && inp->inp_laddr.s_addr == a.s_addr) {
				to_front(head, ph);
				return inp;
			}
		}
	}
	if (in_pcbnotifymiss)
		printf("in_pcblookup_bind: laddr=%08x lport=%d\n", ntohl(laddr.s_addr),
		    ntohs(lport));
	return nullptr;
}

// Calls notify for each block with exactly this connection and returns how many there were; 0 also
// stands for a missing peer address or a null notify.
int
in_pcbnotify(struct pcb_table *table, struct in_addr faddr, uint16_t fport,
    struct in_addr laddr, uint16_t lport, int error, void (*notify)(struct inpcb *, int))
{
	if (faddr.s_addr == INADDR_ANY || notify == nullptr)
		return 0;
	int nmatch = 0;
	ListHead<pcb_header> *head = connecthash(table, faddr, fport, laddr, lport);
	for (struct pcb_header *ph = list_first(head), *next; ph != nullptr; ph = next) {
		/* Read first: the routine may free the block. */
		next = list_next(ph, &pcb_header::ph_hash);
		if (ph->ph_af != AF_INET)
			continue;
		struct inpcb *inp = as_inpcb(ph);
		if (inp->inp_faddr.s_addr == faddr.s_addr && inp->inp_fport == fport &&
		    inp->inp_laddr.s_addr == laddr.s_addr && inp->inp_lport == lport) {
			(*notify)(inp, error);
			nmatch++;
		}
	}
	return nmatch;
}

// Walks the whole queue instead of one bucket, because a peer address alone does not determine a
// connect hash bucket. The next link is read before the call, so notify may free the current
// block.
void
in_pcbnotifyall(struct pcb_table *table, struct in_addr faddr, int error,
    void (*notify)(struct inpcb *, int))
{
	if (faddr.s_addr == INADDR_ANY || notify == nullptr)
		return;
	for (struct pcb_header *ph = tailq_first(&table->pt_queue), *next; ph != nullptr;
	    ph = next) {
		next = tailq_next(ph, &pcb_header::ph_queue);
		if (ph->ph_af != AF_INET)
			continue;
		if (as_inpcb(ph)->inp_faddr.s_addr == faddr.s_addr)
			(*notify)(as_inpcb(ph), error);
	}
}

// Chooses a source address by falling back in steps: the route's interface, an address matched to
// the destination, then the first one not on a loopback interface. The result points into the
// interface's address entry, so the caller must not free or alter it. On null, errorp holds the
// error.
struct sockaddr_in *
in_selectsrc(struct sockaddr_in *sin, struct route_cache *ro, int soopts,
    struct ip_moptions *mopts, int *errorp)
{
	struct in_ifaddr *ia = nullptr;
	struct sockaddr_in *dst = satosin(&ro->rc_dst);

	// A cached route is dropped when it is for another destination, or when SO_DONTROUTE forbids
	// using one.
	if (ro->rc_rt != nullptr && (dst->sin_family != AF_INET ||
	    dst->sin_addr.s_addr != sin->sin_addr.s_addr || (soopts & SO_DONTROUTE)))
		route_release(ro);
	if ((soopts & SO_DONTROUTE) == 0 && (ro->rc_rt == nullptr || ro->rc_rt->rt_ifp == nullptr)) {
		memset(&ro->rc_dst, 0, sizeof(ro->rc_dst));
		dst->sin_len = sizeof(*dst);
		dst->sin_family = AF_INET;
		dst->sin_addr = sin->sin_addr;
		route_lookup(ro);
	}
	if (ro->rc_rt != nullptr && ro->rc_rt->rt_ifp != nullptr &&
	    (ro->rc_rt->rt_ifp->if_status_flags & IFFL_LOOPBACK) == 0 && ro->rc_rt->rt_ifa != nullptr)
		ia = ifatoia(ro->rc_rt->rt_ifa);
	if (ia == nullptr) {
		const uint16_t fport = sin->sin_port;
		// The port is hidden during the look-up, which works on whole socket addresses, and put
		// back because the caller still needs it.
		sin->sin_port = 0;
		struct ifaddr *ifa = ifa_ifwithladdr(reinterpret_cast<struct sockaddr *>(sin));
		sin->sin_port = fport;
		if (ifa != nullptr)
			ia = ifatoia(ifa);
	}
	if (ia == nullptr) {
		for (struct in_ifaddr *i = tailq_first(&in_ifaddrhead); i != nullptr;
		    i = tailq_next(i, &in_ifaddr::ia_link))
			if ((i->ia_ifa.ifa_ifp->if_status_flags & IFFL_LOOPBACK) == 0) {
				ia = i;
				break;
			}
		if (ia == nullptr) {
			*errorp = EADDRNOTAVAIL;
			return nullptr;
		}
	}
	/* A group sent through a chosen interface leaves from that interface's address. */
	if (IN_MULTICAST(ntohl(sin->sin_addr.s_addr)) && mopts != nullptr &&
	    mopts->imo_ifp != nullptr) {
		// The earlier choice is discarded outright: if the chosen interface has no IPv4 address
		// the call fails instead of sending from another one.
		ia = nullptr;
		for (struct in_ifaddr *i = tailq_first(&in_ifaddrhead); i != nullptr;
		    i = tailq_next(i, &in_ifaddr::ia_link))
			if (i->ia_ifa.ifa_ifp == mopts->imo_ifp) {
				ia = i;
				break;
			}
		if (ia == nullptr) {
			*errorp = EADDRNOTAVAIL;
			return nullptr;
		}
	}
	return &ia->ia_addr;
}

// Settles source address, port and peer in that order. The peer address in nam may be rewritten,
// so the caller's mbuf can come back with a different address.
int
in_pcbconnect(struct inpcb *inp, struct mbuf *nam, struct proc *p)
{
	auto *sin = reinterpret_cast<struct sockaddr_in *>(nam->m_data);
	if (inp->inp_head.ph_af != AF_INET || nam->m_len != (int)sizeof(*sin))
		return EINVAL;
	if (sin->sin_family != AF_INET)
		return EAFNOSUPPORT;
	if (sin->sin_port == 0)
		return EADDRNOTAVAIL;

	// INADDR_ANY as the peer means this host and becomes its first address; the all-ones broadcast
	// becomes that of the first interface that can broadcast. With no addresses configured both
	// stay as they are.
	if (!tailq_empty(&in_ifaddrhead)) {
		if (sin->sin_addr.s_addr == INADDR_ANY) {
			sin->sin_addr = tailq_first(&in_ifaddrhead)->ia_addr.sin_addr;
		} else if (sin->sin_addr.s_addr == INADDR_BROADCAST) {
			for (struct in_ifaddr *ia = tailq_first(&in_ifaddrhead); ia != nullptr;
			    ia = tailq_next(ia, &in_ifaddr::ia_link))
				if (ia->ia_ifa.ifa_ifp->if_status_flags & IFFL_BROADCAST) {
					sin->sin_addr = ia->ia_bcastaddr.sin_addr;
					break;
				}
		}
	}

	struct in_addr laddr = inp->inp_laddr;
	struct socket *so = inp->inp_head.ph_socket;
	if (laddr.s_addr == INADDR_ANY) {
		int error = 0;
		struct sockaddr_in *src = in_selectsrc(sin, &inp->inp_route, so->so_opts,
		    inp->inp_moptions, &error);
		if (src == nullptr)
			return error != 0 ? error : EADDRNOTAVAIL;
		// The chosen source must be one of the host's own addresses before it is put in the block.
		if (in_ifaddr_lookup(src->sin_addr) == nullptr)
			return EADDRNOTAVAIL;
		laddr = src->sin_addr;
	}
	// No two blocks may share the same four values; this is tested before the block's own
	// addresses are changed.
	if (in_pcblookup_connect(inp->inp_head.ph_table, sin->sin_addr, sin->sin_port, laddr,
	    inp->inp_lport) != nullptr)
		return EADDRINUSE;
	if (inp->inp_laddr.s_addr == INADDR_ANY) {
		/* The implicit bind's every error is the connect's, with the caller's rights. */
		if (inp->inp_lport == 0) {
			// Runs while inp_laddr is still INADDR_ANY, since in_pcbbind refuses a block that has
			// an address. That is why laddr is stored only afterwards.
			const int error = in_pcbbind(inp, nullptr, p);
			if (error != 0)
				return error;
		}
		inp->inp_laddr = laddr;
	}
	inp->inp_faddr = sin->sin_addr;
	inp->inp_fport = sin->sin_port;
	// All four values are in place now, as the connect hash needs. This also takes the block off
	// the bind hash.
	in_pcbstate(inp, PCB_CONNECTED);
	if (so->so_socktype == SOCK_STREAM)
		ipsec_pcbconn(inp->inp_head.ph_sp);
	return 0;
}

// Removes a departing interface from multicast options, both as the sending interface and as the
// home of joined groups.
void
in_pcbpurgeif0(struct pcb_table *table, struct ifnet *ifp)
{
	for (struct pcb_header *ph = tailq_first(&table->pt_queue); ph != nullptr;
	    ph = tailq_next(ph, &pcb_header::ph_queue)) {
		struct ip_moptions *imo = as_inpcb(ph)->inp_moptions;
		if (ph->ph_af != AF_INET || imo == nullptr)
			continue;
		if (imo->imo_ifp == ifp)
			imo->imo_ifp = nullptr;
		/* Leave the departing interface's groups; the rest keep their order. */
		int gap = 0;
		// Closes the gaps in one pass: with groups A, B and C and only B on the interface, gap
		// becomes 1, C moves to slot 1 and the count drops to 2.
		for (int i = 0; i < imo->imo_count; i++) {
			if (imo->imo_groups[i]->inm_ifp == ifp) {
				in_delmulti(imo->imo_groups[i]);
				gap++;
			} else if (gap != 0) {
				imo->imo_groups[i - gap] = imo->imo_groups[i];
			}
		}
		imo->imo_count = (uint16_t)(imo->imo_count - gap);
	}
}

// Drops cached routes through the interface, leaving the blocks and their connections in place;
// the next use looks up a route again.
void
in_pcbpurgeif(struct pcb_table *table, struct ifnet *ifp)
{
	for (struct pcb_header *ph = tailq_first(&table->pt_queue), *next; ph != nullptr;
	    ph = next) {
		next = tailq_next(ph, &pcb_header::ph_queue);
		struct rtentry *rt = as_inpcb(ph)->inp_route.rc_rt;
		if (ph->ph_af == AF_INET && rt != nullptr && rt->rt_ifp == ifp)
			in_rtchange(as_inpcb(ph), 0);
	}
}

// Gives up the cached route of a connection that is making no progress, and reports it on the
// routing socket.
void
in_losing(struct inpcb *inp)
{
	struct rtentry *rt = inp->inp_route.rc_rt;
	if (inp->inp_head.ph_af != AF_INET || rt == nullptr)
		return;
	// Detached from the cache first; the reference is held in rt until the rtfree at the end,
	// which keeps the entry valid for the message and the delete.
	inp->inp_route.rc_rt = nullptr;
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	info.rri_info[RTADDR_DST] = rt_key(rt);
	info.rri_info[RTADDR_GATEWAY] = rt->rt_gateway;
	info.rri_info[RTADDR_NETMASK] = rt_mask(rt);
	// Only addresses that are present get their bit in the mask; a host route, for one, may have
	// no netmask.
	for (int i = RTADDR_DST; i <= RTADDR_NETMASK; i++)
		if (info.rri_info[i] != nullptr)
			info.rri_addrs |= 1 << i;
	rt_missmsg(RTMSG_LOSING, &info, (int)rt->rt_flags, 0);
	/* A route a redirect made is dropped: the next look-up finds another. */
	if (rt->rt_flags & ROUTE_DYNAMIC)
		(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt),
		    (int)rt->rt_flags, nullptr);
	/* The cache's own reference goes in both cases. */
	rtfree(rt);
}

// Has the signature of a notify routine, so it can be passed to in_pcbnotify or in_pcbnotifyall;
// the error is ignored.
void
in_rtchange(struct inpcb *inp, int)
{
	if (inp->inp_head.ph_af != AF_INET)
		return;
	route_release(&inp->inp_route);
}

// Returns the route to the peer, renewing the cache if needed, or null when there is no peer or no
// route. The reference stays with the cache, so the caller must not free it.
struct rtentry *
in_pcbrtentry(struct inpcb *inp)
{
	if (inp->inp_head.ph_af != AF_INET)
		return nullptr;
	struct route_cache *ro = &inp->inp_route;
	struct sockaddr_in *dst = satosin(&ro->rc_dst);
	// A route that has gone down or was cached for another peer is released first, so the look-up
	// below replaces it.
	if (ro->rc_rt != nullptr && ((ro->rc_rt->rt_flags & ROUTE_UP) == 0 ||
	    dst->sin_addr.s_addr != inp->inp_faddr.s_addr))
		route_release(ro);
	if (ro->rc_rt == nullptr && inp->inp_faddr.s_addr != INADDR_ANY) {
		memset(&ro->rc_dst, 0, sizeof(ro->rc_dst));
		dst->sin_len = sizeof(*dst);
		dst->sin_family = AF_INET;
		dst->sin_addr = inp->inp_faddr;
		route_lookup(ro);
	}
	return ro->rc_rt;
}

// Fills nam with the local end; an unbound block yields INADDR_ANY and port 0. For another family
// nam is left untouched.
void
in_setsockaddr(struct inpcb *inp, struct mbuf *nam)
{
	if (inp->inp_head.ph_af != AF_INET)
		return;
	put_sockaddr(nam, inp->inp_laddr, inp->inp_lport);
}

void
in_setpeeraddr(struct inpcb *inp, struct mbuf *nam)
{
	if (inp->inp_head.ph_af != AF_INET)
		return;
	put_sockaddr(nam, inp->inp_faddr, inp->inp_fport);
}

KERNEL_END

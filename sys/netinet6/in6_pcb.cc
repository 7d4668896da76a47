// IPv6 protocol control blocks in the shared pcb_tables: allocation, binding with the
// reuse, owner and address rules, connecting (IPv4-mapped peers included), the three
// look-ups, notification of control events and the per-block route cache.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/cred.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"

// Keeps IPv6 control blocks on a table's queue, in a port bucket through ph_lhash and, once bound
// or connected, in an address bucket through ph_hash. in6_pcballoc creates a block, in6_pcbbind
// and in6_pcbconnect fill in its addresses, in6_pcbstate files it under them, and in6_pcbdetach
// unlinks and frees it. Addresses and ports must be set before in6_pcbstate runs, because the
// bucket is computed from them. Blocks of another family can sit in the same lists, so walkers
// test ph_af first. Ports are held in network byte order.
KERNEL_BEGIN

POOL_INIT(in6pcb_pool, sizeof(struct in6pcb), 0, 0, 0, "in6pcbpl", nullptr);

// Maps a control command to an errno; 0 means the event carries no error. in6_pcbnotify checks the
// command against PRC_NCMDS before indexing.
const int inet6ctlerrmap[PRC_NCMDS] = {
	0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH, EHOSTUNREACH, EHOSTUNREACH,
	ECONNREFUSED, ECONNREFUSED, EMSGSIZE, EHOSTUNREACH, 0, 0, 0, 0, 0, 0, ENOPROTOOPT,
};

namespace {

inline struct in6pcb *
as_in6pcb(struct pcb_header *ph)
{
	return reinterpret_cast<struct in6pcb *>(ph);
}

inline uint32_t
xor_words(const struct in6_addr *a)
{
	return a->s6_addr32[0] ^ a->s6_addr32[1] ^ a->s6_addr32[2] ^ a->s6_addr32[3];
}

// A block without a port sits in bucket 0, where in6_pcballoc puts it.
ListHead<pcb_header> *
porthash(struct pcb_table *t, u_int lport)
{
	return &t->pt_porthash[ntohs((uint16_t)lport) & t->pt_portmask];
}
ListHead<pcb_header> *
bindhash(struct pcb_table *t, const struct in6_addr *laddr, u_int lport)
{
	return &t->pt_bindhash[(xor_words(laddr) + ntohs((uint16_t)lport)) & t->pt_bindmask];
}
// Uses pt_bindhash just as bindhash does, so bound and connected blocks share buckets; the lookups
// tell them apart by foreign address and port.
ListHead<pcb_header> *
connecthash(struct pcb_table *t, const struct in6_addr *faddr, u_int fport,
    const struct in6_addr *laddr, u_int lport)
{
	return &t->pt_bindhash[((xor_words(faddr) + ntohs((uint16_t)fport)) +
	    (xor_words(laddr) + ntohs((uint16_t)lport))) & t->pt_bindmask];
}

inline bool
is_mapped_any(const struct in6_addr *a)
{
	return in6_is_addr_v4mapped(a) && a->s6_addr32[3] == 0;
}

inline struct in_addr
v4_of(const struct in6_addr *a)
{
	struct in_addr v4;
	memcpy(&v4, &a->s6_addr[12], sizeof(v4));
	return v4;
}

void
set_mapped(struct in6_addr *a, struct in_addr v4)
{
	memset(a, 0, sizeof(*a));
	// 0xffff reads the same in either byte order, so no htons is needed.
	a->s6_addr16[5] = 0xffff;
	memcpy(&a->s6_addr[12], &v4, sizeof(v4));
}

void
set_sin(struct sockaddr_in *sin, struct in_addr a)
{
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_addr = a;
}

// A null process has no privilege, so a bind without one cannot take a reserved port.
inline bool
suser_proc(struct proc *p)
{
	return p != nullptr && suser(p->p_cred->pc_ucred, &p->p_acflag) == 0;
}

// nam must have room for a whole sockaddr_in6. The address is passed through in6_recoverscope so
// that the caller does not see the embedded interface index.
void
put_sockaddr(struct mbuf *nam, const struct in6_addr *addr, uint16_t port)
{
	auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(nam->m_data);
	memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_len = sizeof(*sin6);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = port;
	if (in6_recoverscope(sin6, addr, nullptr) != 0)
		sin6->sin6_addr = *addr;	/* an interface that went: the address as held */
	nam->m_len = sizeof(*sin6);
}

// Moving a found block to the head shortens the next search for it.
void
to_front(ListHead<pcb_header> *head, struct pcb_header *ph)
{
	if (list_first(head) == ph)
		return;
	list_remove(ph, &pcb_header::ph_hash);
	list_insert_head(head, ph, &pcb_header::ph_hash);
}

/* A port held by another user's block is theirs unless both sides share it openly. */
bool
other_owner(struct socket *so, struct pcb_header *t, bool wild_both)
{
	// A socket owned by user 0 is exempt here, and blocks of one user do not clash; the reuse
	// tests in in6_pcbbind still apply to both.
	if (t == nullptr || so->so_owneruid == 0)
		return false;
	if (wild_both && (t->ph_socket->so_opts & SO_SHAREPORT))
		return false;
	return t->ph_socket->so_owneruid != so->so_owneruid;
}

} // namespace

// The block must already be on a port list, as it is from in6_pcballoc on. Unlinking does not need
// the old port, so in6p_lport can be overwritten first.
void
in6_pcbsetlport(struct in6pcb *in6p, uint16_t lport)
{
	in6p->in6p_lport = lport;
	list_remove(&in6p->in6p_head, &pcb_header::ph_lhash);
	list_insert_head(porthash(in6p->in6p_head.ph_table, lport), &in6p->in6p_head,
	    &pcb_header::ph_lhash);
}

void
in6_pcbinit(struct pcb_table *table, int bindhashsize, int connecthashsize)
{
	in_pcbinit(table, bindhashsize, connecthashsize);
	table->pt_lastport = (uint16_t)ip6_anonportmax;
}

int
in6_pcballoc(struct socket *so, struct pcb_table *table)
{
	int s = splnet();
	auto *in6p = static_cast<struct in6pcb *>(pool_get(&in6pcb_pool, PR_NOSLEEP));
	splx(s);
	if (in6p == nullptr)
		return ENOBUFS;
	memset(in6p, 0, sizeof(*in6p));
	in6p->in6p_head.ph_af = AF_INET6;
	// -1 stands for no hop limit chosen, which the zero left by memset could not express.
	in6p->in6p_hoplimit = -1;
	in6p->in6p_head.ph_socket = so;
	in6p->in6p_head.ph_table = table;
	// Nothing is linked yet and so_ctlblock is untouched, so on failure it is enough to give the
	// block back to the pool.
	const int error = ipsec_init_pcbpolicy(so, &in6p->in6p_head.ph_sp);
	if (error != 0) {
		s = splnet();
		pool_put(&in6pcb_pool, in6p);
		splx(s);
		return error;
	}
	s = splnet();
	tailq_insert_head(&table->pt_queue, &in6p->in6p_head, &pcb_header::ph_queue);
	list_insert_head(porthash(table, 0), &in6p->in6p_head, &pcb_header::ph_lhash);
	// The state is still zero from the memset, so in6_pcbstate does not try to unlink a ph_hash
	// entry that was never made.
	in6_pcbstate(in6p, PCB_ATTACHED);
	splx(s);
	if (ip6_v6only)
		in6p->in6p_flags |= IN6P_V6ONLY;
	so->so_ctlblock = in6p;
	return 0;
}

// Leaves the old address bucket, if there was one, and enters the one for the current addresses.
// Calling it with the state already held is therefore a rehash, while PCB_ATTACHED leaves the
// block in no address bucket.
void
in6_pcbstate(struct in6pcb *in6p, int state)
{
	if (in6p->in6p_head.ph_af != AF_INET6)
		return;
	if (in6p->in6p_head.ph_state > PCB_ATTACHED)
		list_remove(&in6p->in6p_head, &pcb_header::ph_hash);
	struct pcb_table *table = in6p->in6p_head.ph_table;
	switch (state) {
	case PCB_BOUND:
		list_insert_head(bindhash(table, &in6p->in6p_laddr, in6p->in6p_lport),
		    &in6p->in6p_head, &pcb_header::ph_hash);
		break;
	case PCB_CONNECTED:
		list_insert_head(connecthash(table, &in6p->in6p_faddr, in6p->in6p_fport,
		    &in6p->in6p_laddr, in6p->in6p_lport), &in6p->in6p_head, &pcb_header::ph_hash);
		break;
	}
	in6p->in6p_head.ph_state = state;
}

// A null nam asks for any address and an anonymous port. Checks come before the block is changed,
// so a refused address leaves it unbound, but the address in nam is rewritten in place with its
// scope embedded.
int
in6_pcbbind(struct in6pcb *in6p, struct mbuf *nam, struct proc *p)
{
	if (in6p->in6p_head.ph_af != AF_INET6)
		return EINVAL;
	struct socket *so = in6p->in6p_head.ph_socket;
	struct pcb_table *table = in6p->in6p_head.ph_table;
	if (in6p->in6p_lport != 0 || !in6_is_addr_unspecified(&in6p->in6p_laddr))
		return EINVAL;
	// 0 limits the conflict lookup to exact matches. With no reuse option set, and unless a
	// connection-oriented socket is listening, it is 1, and a block on :: then also conflicts with
	// a bind to one specific address.
	const int wild = (so->so_opts & (SO_REUSEADDR | SO_SHAREPORT)) ||
	    ((so->so_protosw->pr_flags & PRF_CONNREQUIRED) && (so->so_opts & SO_ACCEPTCONN)) ?
	    0 : 1;

	if (nam != nullptr) {
		auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(nam->m_data);
		if (nam->m_len != (int)sizeof(*sin6))
			return EINVAL;
		if (sin6->sin6_family != AF_INET6)
			return EAFNOSUPPORT;
		if (in6_embedscope(&sin6->sin6_addr, sin6, in6p, nullptr) != 0)
			return EINVAL;
		sin6->sin6_scope_id = 0;
		// Saved now, because the unicast branch below zeroes the port in the caller's buffer.
		const uint16_t lport = sin6->sin6_port;
		int reuse = so->so_opts & SO_SHAREPORT;
		const struct in6_addr *a = &sin6->sin6_addr;
		const bool mcast = in6_is_addr_multicast(a);
		const bool mapped = in6_is_addr_v4mapped(a);
		if (in6_is_addr_unspecified(a)) {
			/* any address */
		} else if (mcast) {
			// For a group, SO_REUSEADDR counts as SO_SHAREPORT too, so a holder with either option
			// lets the bind through.
			if (so->so_opts & SO_REUSEADDR)
				reuse = SO_REUSEADDR | SO_SHAREPORT;
		} else if (mapped) {
			if (in6p->in6p_flags & IN6P_V6ONLY)
				return EINVAL;
			// The mapped wildcard passes as it is; any other IPv4 address must belong to an
			// interface.
			if (a->s6_addr32[3] != 0) {
				struct sockaddr_in sin;
				set_sin(&sin, v4_of(a));
				if (ifa_ifwithaddr(reinterpret_cast<struct sockaddr *>(&sin)) == nullptr)
					return EADDRNOTAVAIL;
			}
		} else {
			sin6->sin6_port = 0;
			if ((in6p->in6p_flags & IN6P_ACCEPT_TRANSLATED) == 0) {
				struct sockaddr_in6 key;
				sin6_set(&key, a);
				struct ifaddr *ifa = ifa_ifwithaddr(reinterpret_cast<struct sockaddr *>(&key));
				if (ifa == nullptr)
					return EADDRNOTAVAIL;
				// Being configured is not enough: anycast, not-ready and detached addresses get
				// the same error as an unknown one.
				if (ifa->ifa_addr->sa_family == AF_INET6 &&
				    (ifatoia6(ifa)->ia_aflags & (IN6_IFF_ANYCAST | IN6_IFF_NOTREADY |
				    IN6_IFF_DETACHED)))
					return EADDRNOTAVAIL;
			}
		}
		if (lport != 0) {
			if (ntohs(lport) < IPPORT_RESERVED && !suser_proc(p))
				return EACCES;
			const bool any = in6_is_addr_unspecified(a);
			// IPv4 blocks compete with mapped addresses for ports, so they are tested too, in the
			// same two steps as the IPv6 ones below: ownership with a wildcard lookup, then reuse.
			if (mapped) {
				const struct in_addr v4 = v4_of(a);
				if (!mcast) {
					struct inpcb *t = in_pcblookup_port(table, v4, lport, 1);
					if (other_owner(so, t != nullptr ? &t->inp_head : nullptr,
					    v4.s_addr == INADDR_ANY && t != nullptr &&
					    t->inp_laddr.s_addr == INADDR_ANY))
						return EADDRINUSE;
				}
				struct inpcb *t = in_pcblookup_port(table, v4, lport, wild);
				if (t != nullptr && (reuse & t->inp_head.ph_socket->so_opts) == 0)
					return EADDRINUSE;
			}
			if (!mcast) {
				struct in6pcb *t = in6_pcblookup_port(table, a, lport, 1);
				if (other_owner(so, t != nullptr ? &t->in6p_head : nullptr,
				    any && t != nullptr && in6_is_addr_unspecified(&t->in6p_laddr)))
					return EADDRINUSE;
			}
			struct in6pcb *t = in6_pcblookup_port(table, a, lport, wild);
			// Outside multicast both sockets need SO_SHAREPORT: if either lacks it the AND is 0
			// and the holder is a conflict.
			if (t != nullptr && (reuse & t->in6p_head.ph_socket->so_opts) == 0)
				return EADDRINUSE;
		}
		in6p->in6p_laddr = *a;
		// With port 0 the address is stored but the block is not filed until a port is chosen
		// below.
		if (lport != 0) {
			in6_pcbsetlport(in6p, lport);
			in6_pcbstate(in6p, PCB_BOUND);
		}
	}
	if (in6p->in6p_lport == 0) {
		const int error = in6_pcbsetport(&in6p->in6p_laddr, in6p, p);
		if (error != 0) {
			// The test at the top demands an empty address, so it is cleared to let a later bind
			// be tried.
			in6p->in6p_laddr = {};
			return error;
		}
	}
	return 0;
}

int
in6_pcbconnect(struct in6pcb *in6p, struct mbuf *nam, struct proc *p)
{
	if (in6p->in6p_head.ph_af != AF_INET6)
		return EINVAL;
	auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(nam->m_data);
	if (nam->m_len != (int)sizeof(*sin6))
		return EINVAL;
	if (sin6->sin6_family != AF_INET6)
		return EAFNOSUPPORT;
	if (sin6->sin6_port == 0)
		return EADDRNOTAVAIL;

	// laddr and dst are working copies, so the block and the caller's sockaddr keep their
	// addresses if a check fails.
	struct in6_addr laddr = in6p->in6p_laddr;
	if (in6_is_addr_v4mapped(&sin6->sin6_addr)) {
		if (in6p->in6p_flags & IN6P_V6ONLY)
			return EINVAL;
		if (in6_is_addr_unspecified(&laddr))
			laddr.s6_addr16[5] = 0xffff;
		else if (!in6_is_addr_v4mapped(&laddr))
			return EINVAL;
	} else if (in6_is_addr_v4mapped(&laddr)) {
		return EINVAL;
	}

	struct sockaddr_in6 dst = *sin6;
	struct ifnet *ifp = nullptr;
	if (in6_embedscope(&dst.sin6_addr, sin6, in6p, &ifp) != 0)
		return EINVAL;

	struct in6_addr src;
	struct socket *so = in6p->in6p_head.ph_socket;
	int error = 0;
	// With no fixed local address, the source for a mapped peer comes from the IPv4 routine. It
	// fills the same cache viewed as a route_cache, so the two layouts must agree on rc_rt, which
	// is read below.
	if (is_mapped_any(&laddr)) {
		struct sockaddr_in sin;
		set_sin(&sin, v4_of(&dst.sin6_addr));
		sin.sin_port = dst.sin6_port;
		struct sockaddr_in *s4 = in_selectsrc(&sin,
		    reinterpret_cast<struct route_cache *>(&in6p->in6p_route), so->so_opts, nullptr,
		    &error);
		if (s4 == nullptr)
			return error != 0 ? error : EADDRNOTAVAIL;
		set_mapped(&src, s4->sin_addr);
	} else {
		struct in6_addr *s6 = in6_selectsrc(&dst, in6p->in6p_outopts,
		    in6p->in6p_mcastopts, &in6p->in6p_route, &in6p->in6p_laddr, &error);
		if (s6 == nullptr)
			return error != 0 ? error : EADDRNOTAVAIL;
		src = *s6;
	}
	// The route found during source selection names the interface really used, so it overrides the
	// one from scope embedding before the hop limit is chosen.
	if (in6p->in6p_route.rc_rt != nullptr)
		ifp = in6p->in6p_route.rc_rt->rt_ifp;
	in6p->in6p_header.ip6_hlim = (uint8_t)in6_selecthlim(in6p, ifp);

	const bool unbound = in6_is_addr_unspecified(&in6p->in6p_laddr) ||
	    is_mapped_any(&in6p->in6p_laddr);
	// Refuses a second block with the same addresses and ports. An unbound block is tested with
	// the source it is about to take, before that source is stored.
	if (in6_pcblookup_connect(in6p->in6p_head.ph_table, &dst.sin6_addr, dst.sin6_port,
	    unbound ? &src : &in6p->in6p_laddr, in6p->in6p_lport) != nullptr)
		return EADDRINUSE;
	if (unbound) {
		/* The implicit bind's every error is the connect's, with the caller's rights. */
		if (in6p->in6p_lport == 0) {
			/*
			 * The anonymous port is chosen in the family the peer is in (mapped any
			 * walks the IPv4 blocks too); its error is the connect's.
			 */
			in6p->in6p_laddr = laddr;
			error = in6_pcbsetport(&in6p->in6p_laddr, in6p, p);
			if (error != 0) {
				in6p->in6p_laddr = {};
				return error;
			}
		}
		// Replaces the wildcard only after the port has been chosen against it. Changing the key
		// of a filed block is harmless here, since in6_pcbstate below unlinks it without using the
		// key.
		in6p->in6p_laddr = src;
	}
	// Peer address and port go in before in6_pcbstate, which hashes both ends.
	in6p->in6p_faddr = dst.sin6_addr;
	in6p->in6p_fport = dst.sin6_port;
	in6_pcbstate(in6p, PCB_CONNECTED);
	// The label is cleared even when no new one is drawn, so none survives from an earlier
	// connection; the other bits stay.
	in6p->in6p_flowinfo &= ~htonl(IPV6_FLOWLABEL_MASK);
	if (ip6_auto_flowlabel)
		in6p->in6p_flowinfo |= htonl(ip6_randomflowlabel() & IPV6_FLOWLABEL_MASK);
	if (so->so_socktype == SOCK_STREAM)
		ipsec_pcbconn(in6p->in6p_head.ph_sp);
	return 0;
}

// Keeps the local address and port, so the block goes back to its bound bucket. If the socket has
// no descriptor left, the block is freed here and the caller must not touch it again.
void
in6_pcbdisconnect(struct in6pcb *in6p)
{
	if (in6p->in6p_head.ph_af != AF_INET6)
		return;
	in6p->in6p_faddr = {};
	in6p->in6p_fport = 0;
	in6_pcbstate(in6p, PCB_BOUND);
	in6p->in6p_flowinfo &= ~htonl(IPV6_FLOWLABEL_MASK);
	ipsec_pcbdisconn(in6p->in6p_head.ph_sp);
	if (in6p->in6p_head.ph_socket->so_status & NOFDREF)
		in6_pcbdetach(in6p);
}

// Releases the cached route and the mbuf along with the structure, so opt must come from M_IP6OPT
// memory and is invalid afterwards. Null is accepted.
void
ip6_freepcbopts(struct ip6_options *opt)
{
	if (opt == nullptr)
		return;
	rtcache6_free(&opt->ip6po_route);
	if (opt->ip6po_m != nullptr)
		m_freem(opt->ip6po_m);
	free(opt, M_IP6OPT);
}

void
in6_pcbdetach(struct in6pcb *in6p)
{
	if (in6p->in6p_head.ph_af != AF_INET6)
		return;
	struct socket *so = in6p->in6p_head.ph_socket;
	ipsec6_delete_pcbpolicy(in6p);
	// Cleared before sofree, which may release the socket; so is not used after that.
	so->so_ctlblock = nullptr;
	sofree(so);
	if (in6p->in6p_inputopts != nullptr)
		m_freem(in6p->in6p_inputopts);
	ip6_freepcbopts(in6p->in6p_outopts);
	in6p->in6p_outopts = nullptr;
	rtcache6_free(&in6p->in6p_route);
	ip6_freemoptions(in6p->in6p_mcastopts);
	const int s = splnet();
	// Unlinks ph_hash; the port list and the queue follow. The block may return to the pool only
	// when no list points to it, and splnet keeps network interrupts from meeting it half removed.
	in6_pcbstate(in6p, PCB_ATTACHED);
	list_remove(&in6p->in6p_head, &pcb_header::ph_lhash);
	tailq_remove(&in6p->in6p_head.ph_table->pt_queue, &in6p->in6p_head,
	    &pcb_header::ph_queue);
	pool_put(&in6pcb_pool, in6p);
	splx(s);
}

void
in6_setsockaddr(struct in6pcb *in6p, struct mbuf *nam)
{
	if (in6p->in6p_head.ph_af != AF_INET6)
		return;
	put_sockaddr(nam, &in6p->in6p_laddr, in6p->in6p_lport);
}

void
in6_setpeeraddr(struct in6pcb *in6p, struct mbuf *nam)
{
	if (in6p->in6p_head.ph_af != AF_INET6)
		return;
	put_sockaddr(nam, &in6p->in6p_faddr, in6p->in6p_fport);
}

// Runs notify on the blocks touched by an event about dst and returns how many matched, counting
// them even when notify is null. Ports are in network order and 0 fits any port. A null src fits
// any source; otherwise it must point to a whole sockaddr_in6.
int
in6_pcbnotify(struct pcb_table *table, const struct sockaddr *dst, u_int fport_arg,
    const struct sockaddr *src, u_int lport_arg, int cmd, void *,
    void (*notify)(struct in6pcb *, int))
{
	if ((unsigned)cmd >= PRC_NCMDS || dst->sa_family != AF_INET6)
		return 0;
	const auto *sa6_dst = reinterpret_cast<const struct sockaddr_in6 *>(dst);
	if (in6_is_addr_unspecified(&sa6_dst->sin6_addr))
		return 0;
	struct sockaddr_in6 sa6_src;
	if (src != nullptr) {
		memcpy(&sa6_src, src, sizeof(sa6_src));
	} else {
		const struct in6_addr any = {};
		sin6_set(&sa6_src, &any);
	}
	// Compared whole against a block's label bits, so a source with other flow bits set never
	// matches by label.
	const uint32_t flowinfo = sa6_src.sin6_flowinfo;
	uint16_t fport = (uint16_t)fport_arg, lport = (uint16_t)lport_arg;
	const bool redirect = cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST;
	// These events concern a host, not one connection, so ports and source are wiped and the last
	// test below then matches by peer address alone. A redirect also swaps the caller's notify for
	// in6_rtchange, which drops the cached route.
	if (redirect || cmd == PRC_HOSTDEAD) {
		fport = 0;
		lport = 0;
		sa6_src.sin6_addr = {};
		if (redirect)
			notify = in6_rtchange;
	}
	const int error = inet6ctlerrmap[cmd];
	int nmatch = 0;
	for (struct pcb_header *ph = tailq_first(&table->pt_queue), *next; ph != nullptr;
	    ph = next) {
		// Read before notify runs, because the callback may detach and free the block.
		next = tailq_next(ph, &pcb_header::ph_queue);
		if (ph->ph_af != AF_INET6)
			continue;
		struct in6pcb *in6p = as_in6pcb(ph);
		bool hit = false;
		struct rtentry *rt = in6p->in6p_route.rc_rt;
		// A block with no local address may have no peer to compare either, so its cached network
		// route is matched by destination instead.
		if ((redirect || cmd == PRC_HOSTDEAD) && in6_is_addr_unspecified(&in6p->in6p_laddr) &&
		    rt != nullptr && (rt->rt_flags & ROUTE_HOST) == 0 &&
		    in6_are_addr_equal(&in6p->in6p_route.rc_dst.sin6_addr, &sa6_dst->sin6_addr)) {
			hit = true;
		} else if (lport == 0 && fport == 0 && flowinfo != 0 && ph->ph_socket != nullptr &&
		    (in6p->in6p_flowinfo & htonl(IPV6_FLOWLABEL_MASK)) == flowinfo &&
		    in6_are_addr_equal(&in6p->in6p_laddr, &sa6_src.sin6_addr)) {
			hit = true;
		} else if (in6_are_addr_equal(&in6p->in6p_faddr, &sa6_dst->sin6_addr) &&
		    ph->ph_socket != nullptr &&
		    (lport == 0 || in6p->in6p_lport == lport) &&
		    (in6_is_addr_unspecified(&sa6_src.sin6_addr) ||
		     in6_are_addr_equal(&in6p->in6p_laddr, &sa6_src.sin6_addr)) &&
		    (fport == 0 || in6p->in6p_fport == fport)) {
			hit = true;
		}
		if (!hit)
			continue;
		if (notify != nullptr)
			(*notify)(in6p, error);
		nmatch++;
	}
	return nmatch;
}

// The multicast half of removing an interface: forgets it as the outgoing interface for multicast
// and leaves the groups joined on it. The blocks themselves stay.
void
in6_pcbpurgeif0(struct pcb_table *table, struct ifnet *ifp)
{
	for (struct pcb_header *ph = tailq_first(&table->pt_queue); ph != nullptr;
	    ph = tailq_next(ph, &pcb_header::ph_queue)) {
		if (ph->ph_af != AF_INET6)
			continue;
		struct ip6_moptions *im6o = as_in6pcb(ph)->in6p_mcastopts;
		if (im6o == nullptr)
			continue;
		if (im6o->im6o_ifp == ifp)
			im6o->im6o_ifp = nullptr;
		for (struct in6_membership *imm = list_first(&im6o->im6o_memberships), *nx;
		    imm != nullptr; imm = nx) {
			// Saved first, since imm is unlinked and handed to in6_leavegroup.
			nx = list_next(imm, &in6_membership::mship_link);
			if (imm->mship_group->in6m_ifnet == ifp) {
				list_remove(imm, &in6_membership::mship_link);
				in6_leavegroup(imm);
			}
		}
	}
}

// Drops cached routes that leave through ifp, so that in6_pcbrtentry looks up a new one when next
// asked.
void
in6_pcbpurgeif(struct pcb_table *table, struct ifnet *ifp)
{
	for (struct pcb_header *ph = tailq_first(&table->pt_queue), *next; ph != nullptr;
	    ph = next) {
		next = tailq_next(ph, &pcb_header::ph_queue);
		if (ph->ph_af != AF_INET6)
			continue;
		struct rtentry *rt = as_in6pcb(ph)->in6p_route.rc_rt;
		if (rt != nullptr && rt->rt_ifp == ifp)
			in6_rtchange(as_in6pcb(ph), 0);
	}
}

// Gives up the cached route so that another can be found, reports the loss, and deletes the route
// itself if it was created dynamically.
void
in6_losing(struct in6pcb *in6p)
{
	struct rtentry *rt = in6p->in6p_route.rc_rt;
	if (in6p->in6p_head.ph_af != AF_INET6 || rt == nullptr)
		return;
	// The cache is emptied at once, but rt still holds its reference. The message and the delete
	// request read the entry, so rtfree must come last.
	in6p->in6p_route.rc_rt = nullptr;
	struct route_request_info info;
	memset(&info, 0, sizeof(info));
	info.rri_info[RTADDR_DST] = reinterpret_cast<struct sockaddr *>(&in6p->in6p_route.rc_dst);
	info.rri_info[RTADDR_GATEWAY] = rt->rt_gateway;
	info.rri_info[RTADDR_NETMASK] = rt_mask(rt);
	// Marks the addresses that are present; a route without a netmask leaves that bit clear.
	// RTADDR_GATEWAY must lie between the two bounds.
	for (int i = RTADDR_DST; i <= RTADDR_NETMASK; i++)
		if (info.rri_info[i] != nullptr)
			info.rri_addrs |= 1 << i;
	rt_missmsg(RTMSG_LOSING, &info, (int)rt->rt_flags, 0);
	if (rt->rt_flags & ROUTE_DYNAMIC)
		(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt),
		    (int)rt->rt_flags, nullptr);
	rtfree(rt);
}

// The unnamed argument is the error that in6_pcbnotify passes; it is there so that the function
// fits the notify type.
void
in6_rtchange(struct in6pcb *in6p, int)
{
	if (in6p->in6p_head.ph_af != AF_INET6)
		return;
	rtcache6_free(&in6p->in6p_route);
}

// Returns the cached route, or looks one up when the cache is empty, its route is down or its
// destination is not the peer. The result is null without a peer or a route. The reference stays
// with the cache, so callers must not free it.
struct rtentry *
in6_pcbrtentry(struct in6pcb *in6p)
{
	if (in6p->in6p_head.ph_af != AF_INET6)
		return nullptr;
	struct route_cache6 *ro = &in6p->in6p_route;
	if (ro->rc_rt != nullptr && ((ro->rc_rt->rt_flags & ROUTE_UP) == 0 ||
	    !in6_are_addr_equal(&ro->rc_dst.sin6_addr, &in6p->in6p_faddr)))
		rtcache6_free(ro);
	if (ro->rc_rt == nullptr && !in6_is_addr_unspecified(&in6p->in6p_faddr)) {
		if (in6_is_addr_v4mapped(&in6p->in6p_faddr)) {
			auto *ro4 = reinterpret_cast<struct route_cache *>(ro);
			// Wipes what an IPv6 destination left behind before the shorter IPv4 form is laid over
			// the same storage.
			memset(&ro->rc_dst, 0, sizeof(ro->rc_dst));
			set_sin(reinterpret_cast<struct sockaddr_in *>(&ro4->rc_dst),
			    v4_of(&in6p->in6p_faddr));
			ro->rc_rt = rtalloc1(&ro4->rc_dst, 1);
		} else {
			sin6_set(&ro->rc_dst, &in6p->in6p_faddr);
			ro->rc_rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&ro->rc_dst), 1);
		}
	}
	return ro->rc_rt;
}

// Finds the block on a port that fits laddr best, where a lower score is better. For an
// unconnected block, the exact address scores 0 and ends the search, while :: scores 1 against a
// specific address; being connected adds 1. With lookup_wildcard 0, nothing above 0 is accepted.
struct in6pcb *
in6_pcblookup_port(struct pcb_table *table, const struct in6_addr *laddr, u_int lport,
    int lookup_wildcard)
{
	struct in6pcb *match = nullptr;
	// One more than the highest possible score, 2, so the first acceptable block is taken.
	int matchwild = 3;
	const bool lmapped = in6_is_addr_v4mapped(laddr);
	for (struct pcb_header *ph = list_first(porthash(table, lport)); ph != nullptr;
	    ph = list_next(ph, &pcb_header::ph_lhash)) {
		if (ph->ph_af != AF_INET6)
			continue;
		struct in6pcb *in6p = as_in6pcb(ph);
		if (in6p->in6p_lport != lport)
			continue;
		const bool v6only = in6p->in6p_flags & IN6P_V6ONLY;
		int wildcard = 0;
		if (in6_is_addr_v4mapped(&in6p->in6p_faddr) && v6only)
			continue;
		if (!in6_is_addr_unspecified(&in6p->in6p_faddr))
			wildcard++;
		if (in6_is_addr_v4mapped(&in6p->in6p_laddr)) {
			if (v6only || !lmapped)
				continue;
			// Scoring starts again by IPv4 rules. Two mapped wildcards score 0, a wildcard against
			// a specific address scores 1, and two different specific addresses do not match; a
			// mapped peer adds 1.
			wildcard = 0;
			if (in6_is_addr_v4mapped(&in6p->in6p_faddr) && in6p->in6p_faddr.s6_addr32[3] != 0)
				wildcard++;
			if (in6p->in6p_laddr.s6_addr32[3] == 0) {
				if (laddr->s6_addr32[3] != 0)
					wildcard++;
			} else {
				if (laddr->s6_addr32[3] == 0)
					wildcard++;
				else if (in6p->in6p_laddr.s6_addr32[3] != laddr->s6_addr32[3])
					continue;
			}
		} else if (in6_is_addr_unspecified(&in6p->in6p_laddr)) {
			// A block on :: covers mapped addresses as well, unless it is restricted to IPv6.
			if (lmapped && v6only)
				continue;
			if (!in6_is_addr_unspecified(laddr))
				wildcard++;
		} else {
			if (lmapped && v6only)
				continue;
			if (in6_is_addr_unspecified(laddr))
				wildcard++;
			else if (!in6_are_addr_equal(&in6p->in6p_laddr, laddr))
				continue;
		}
		if (wildcard != 0 && !lookup_wildcard)
			continue;
		if (wildcard < matchwild) {
			match = in6p;
			matchwild = wildcard;
			if (matchwild == 0)
				break;
		}
	}
	return match;
}

// Lets code that holds an IPv4 address find the IPv6 blocks in its way on a port.
struct in6pcb *
in6_pcblookup_port_mapped(struct pcb_table *table, struct in_addr addr, uint16_t lport,
    int lookup_wildcard)
{
	struct in6_addr a;
	set_mapped(&a, addr);
	return in6_pcblookup_port(table, &a, lport, lookup_wildcard);
}

// Matches both addresses and both ports exactly, with no wildcards. The addresses must be in
// stored form, embedded index included.
struct in6pcb *
in6_pcblookup_connect(struct pcb_table *table, const struct in6_addr *faddr, u_int fport,
    const struct in6_addr *laddr, u_int lport)
{
	const bool mapped = in6_is_addr_v4mapped(faddr) || in6_is_addr_v4mapped(laddr);
	ListHead<pcb_header> *head = connecthash(table, faddr, fport, laddr, lport);
	for (struct pcb_header *ph = list_first(head); ph != nullptr;
	    ph = list_next(ph, &pcb_header::ph_hash)) {
		if (ph->ph_af != AF_INET6)
			continue;
		struct in6pcb *in6p = as_in6pcb(ph);
		if (mapped && (in6p->in6p_flags & IN6P_V6ONLY))
			continue;
		// Bound blocks can share the bucket, and the tests for unspecified addresses keep them
		// out.
		if (in6p->in6p_fport == fport && in6p->in6p_lport == lport &&
		    !in6_is_addr_unspecified(&in6p->in6p_faddr) &&
		    in6_are_addr_equal(&in6p->in6p_faddr, faddr) &&
		    !in6_is_addr_unspecified(&in6p->in6p_laddr) &&
		    in6_are_addr_equal(&in6p->in6p_laddr, laddr))
			return in6p;
	}
	return nullptr;
}

struct in6pcb *
in6_pcblookup_bind(struct pcb_table *table, const struct in6_addr *laddr, u_int lport,
    int faith)
{
	const bool mapped = in6_is_addr_v4mapped(laddr);
	struct in6_addr mapped_any = {};
	mapped_any.s6_addr16[5] = 0xffff;
	const struct in6_addr any = {};
	for (int pass = 0; pass < 3; pass++) {
		const struct in6_addr *a = pass == 0 ? laddr : pass == 1 ? &mapped_any : &any;
		if (pass == 1 && !mapped)
			continue;
		ListHead<pcb_header> *head = bindhash(table, a, lport);
		for (struct pcb_header *ph = list_first(head); ph != nullptr;
		    ph = list_next(ph, &pcb_header::ph_hash)) {
			if (ph->ph_af != AF_INET6)
				continue;
			struct in6pcb *in6p = as_in6pcb(ph);
			// A foreign port means the block is connected; finding those is the task of
			// in6_pcblookup_connect.
			if (in6p->in6p_fport != 0 || in6p->in6p_lport != lport)
				continue;
			if (faith && (in6p->in6p_flags & IN6P_ACCEPT_TRANSLATED) == 0)
				continue;
			if (!in6_are_addr_equal(&in6p->in6p_laddr, a))
				continue;
			// An IPv6-only block must not receive for a mapped address, even when it is bound to
			// ::.
			if ((pass == 1 || mapped) && (in6p->in6p_flags & IN6P_V6ONLY))
				continue;
			// Relinking changes the list being walked, which is harmless because the function
			// returns at once.
			to_front(head, ph);
			return in6p;
		}
	}
	return nullptr;
}

KERNEL_END

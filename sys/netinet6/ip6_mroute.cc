// IPv6 multicast routing, the kernel half: a daemon's raw ICMPv6 socket declares the mifs
// and installs (origin, group) entries; packets are forwarded by them, the daemon hears of
// misses, wrong interfaces and registers through upcalls on its socket, and PIM registers
// are decapsulated onto the register interface.
#include "kern/systm.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_mroute.h"
#include "netinet6/ip6_var.h"
#include "netinet6/raw_ip6.h"

// Keeps one forwarding cache, mf6ctable, whose entries are either real, with a parent and an
// outgoing set from the daemon, or pending, with packets held in mf6c_stall. ip6_mforward sends a
// packet by its real entry through mrt6_forward_entry; on a miss it holds a copy and queues an
// upcall. The daemon's answer reaches add_m6fc, which turns the pending entry real and replays the
// held packets, while mrt6_expire_upcalls removes entries left unanswered. MRT6_INIT must come
// first, and ip6_mrouter_done returns the state to empty. Cache changes after start-up run at
// splsoftnet.
KERNEL_BEGIN

MALLOC_DEFINE(M_MRTABLE, "mrt", "multicast routing tables");

// The daemon's socket, null while no router is active. It is both the permission check for the
// options and the target of the upcalls.
struct socket *ip6_mrouter;
int ip6_mrouter_ver;
const int ip6_mrtproto = IPPROTO_PIM;
struct mrt6_stats mrt6stat;
struct pim6_stats pim6stat;
struct mrt6_mif mif6table[MAXMIFS];
struct mrt6_cache_entry *mf6ctable[MF6C_HASHSIZE];
// Must equal the number of pending entries in the same chain of mf6ctable: ip6_mforward adds one,
// add_m6fc and mrt6_expire_upcalls take one off. The expiry and ip6_mrouter_detach skip chains
// whose count is 0, so a count that is too low would leave held packets behind.
int n6expire[MF6C_HASHSIZE];
struct ifnet multicast_register_if;

// Folds bytes 0, 4, 8 and 12 of both addresses into a chain index. Origin 2001:db8::1 with group
// ff1e::1 gives 0x20 ^ 0xff = 0xdf, chain 223, as the other sampled bytes are zero. Flows that
// differ only in unsampled bytes share a chain, so a search has to compare both full addresses.
unsigned
mf6c_hash(const struct in6_addr *origin, const struct in6_addr *group)
{
	unsigned h = 0;
	for (int i = 0; i < 16; i += 4)
		h ^= origin->s6_addr[i] ^ group->s6_addr[i];
	return h & (MF6C_HASHSIZE - 1);
}

namespace {

constexpr int kHdr = sizeof(struct ip6_hdr);

// One more than the highest mif number in use, not a count of mifs: with only mif 5 configured it
// is 6. Slots below it may be empty, so loops over them must test m6_ifp.
uint16_t nummifs;
// The slot of the PIM register mif, MRT6_NOMIF until one is added after start-up or
// ip6_mrouter_done.
uint16_t reg_mif_num = MRT6_NOMIF;
// Set through MRT6_PIM. While it is 0, packets from a wrong interface are counted but raise no
// upcall.
int pim;
struct callout expire_upcalls_ch;
/* The route this host's own forwarded copies go out by, kept across sends. */
struct route_cache6 phys_route;

bool
same_flow(const struct mrt6_cache_entry *rt, const struct in6_addr *origin,
    const struct in6_addr *group)
{
	return in6_are_addr_equal(&rt->mf6c_origin.sin6_addr, origin) &&
	    in6_are_addr_equal(&rt->mf6c_mcastgrp.sin6_addr, group);
}

/* The real (not pending) entry of (origin, group); the caller holds ipl_softnet. */
struct mrt6_cache_entry *
find_real(const struct in6_addr *origin, const struct in6_addr *group)
{
	for (struct mrt6_cache_entry *rt = mf6ctable[mf6c_hash(origin, group)]; rt != nullptr;
	    rt = rt->mf6c_next)
		if (same_flow(rt, origin, group) && rt->mf6c_stall == nullptr)
			return rt;
	return nullptr;
}

// Frees the held packets along with their records. The entry itself stays linked, and would pass
// for a real one with its list empty, so callers free it straight afterwards.
void
free_stalled(struct mrt6_cache_entry *rt)
{
	for (struct mrt6_stall *s = rt->mf6c_stall, *next; s != nullptr; s = next) {
		// Read before the record is freed, since the link lives inside it.
		next = s->m6s_next;
		m_freem(s->m6s_m);
		free(s, M_MRTABLE);
	}
	rt->mf6c_stall = nullptr;
}

/* A copy of len bytes (M_COPYALL: all) whose IPv6 header may be written in place. */
struct mbuf *
writable_copy(struct mbuf *m, int len)
{
	// m_copym may share external storage with the original, so a write through the copy would
	// change the original as well. m_pullup moves the first 40 bytes into an mbuf of the copy's
	// own. When it fails it has already freed the chain, so callers only have the null to handle.
	struct mbuf *c = m_copym(m, 0, len, M_DONTWAIT);
	if (c == nullptr)
		return nullptr;
	if ((c->m_flags & MB_EXTERNAL) || c->m_len < kHdr)
		c = m_pullup(c, kHdr);
	return c;
}

/* The request that makes the interface take (or stop taking) every multicast frame. */
int
all_multicast(struct ifnet *ifp, u_long cmd)
{
	if (ifp->if_op_ioctl == nullptr)
		return EOPNOTSUPP;
	struct in6_ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	memcpy(ifr.ifr_name, ifp->if_fullname, IFNAMSIZ);
	const struct in6_addr any = {};
	sin6_set(&ifr.ifr_ifru.ifru_addr, &any);
	return (*ifp->if_op_ioctl)(ifp, cmd, &ifr);
}

/* The mif whose interface is ifp; nummifs when none. */
uint16_t
mif_of(const struct ifnet *ifp)
{
	uint16_t mifi = 0;
	while (mifi < nummifs && mif6table[mifi].m6_ifp != ifp)
		mifi++;
	return mifi;
}

// Overwrites the first four bytes of the 40 at the front of mm, which must be contiguous and
// writable. In a copied IPv6 header the zero replaces the byte that holds version 6, which tells
// an upcall from a packet. The addresses stay at offsets 8 and 24, where mrt6msg has im6_src and
// im6_dst.
void
set_upcall(struct mbuf *mm, int type, uint16_t mif)
{
	auto *im = reinterpret_cast<struct mrt6msg *>(mm->m_data);
	im->im6_mbz = 0;
	im->im6_msgtype = (uint8_t)type;
	im->im6_mif = mif;
}

/* Appends the message to the daemon's socket from src; the message is consumed. */
int
mrt6_socket_send(struct socket *so, struct mbuf *mm, const struct in6_addr *src)
{
	if (so != nullptr) {
		struct sockaddr_in6 from;
		sin6_set(&from, src);
		// A nonzero return means the buffer has taken mm over. On zero it still belongs to this
		// function and is freed below, so callers must not touch it after either result.
		if (sbappendaddr(&so->so_rcv, reinterpret_cast<const struct sockaddr *>(&from), mm,
		    nullptr) != 0) {
			so_wake_readers(so);
			return 0;
		}
	}
	m_freem(mm);
	return -1;
}

int
mrt6_init_router(struct socket *so, int v, int cmd)
{
	// Only a raw ICMPv6 socket may become the router, and only one at a time; a second MRT6_INIT
	// gets EADDRINUSE until ip6_mrouter_done has run.
	if (so->so_socktype != SOCK_RAW || so->so_protosw == nullptr ||
	    so->so_protosw->pr_protocol != IPPROTO_ICMPV6)
		return EOPNOTSUPP;
	if (v != 1)
		return ENOPROTOOPT;
	if (ip6_mrouter != nullptr)
		return EADDRINUSE;
	ip6_mrouter = so;
	ip6_mrouter_ver = cmd;
	// Clearing the chains loses no memory, because ip6_mrouter is null only before the first start
	// or after ip6_mrouter_done, which frees the entries.
	memset(mf6ctable, 0, sizeof(mf6ctable));
	memset(n6expire, 0, sizeof(n6expire));
	pim = 0;
	callout_init(&expire_upcalls_ch);
	callout_reset(&expire_upcalls_ch, hz / 4, mrt6_expire_upcalls, nullptr);
	return 0;
}

int
mrt6_set_pim(int v)
{
	if (v != 0 && v != 1)
		return EINVAL;
	pim = v;
	return 0;
}

// Fills an empty slot of mif6table. The slot is written only after the interface has accepted the
// multicast request, so a failure leaves the table as it was.
int
mrt6_add_mif(const struct mif6ctl *mifcp)
{
	if (mifcp->mif6c_mifi >= MAXMIFS)
		return EINVAL;
	struct mrt6_mif *mifp = &mif6table[mifcp->mif6c_mifi];
	if (mifp->m6_ifp != nullptr)
		return EADDRINUSE;
	// Index 0 is refused along with unknown ones. The check covers a register mif too, although
	// multicast_register_if then replaces the interface found.
	if (mifcp->mif6c_pifi == 0 || mifcp->mif6c_pifi >= if_indexlim ||
	    ifindex2ifnet[mifcp->mif6c_pifi] == nullptr)
		return ENXIO;
	struct ifnet *ifp = ifindex2ifnet[mifcp->mif6c_pifi];
	if (mifcp->mif6c_flags & MIFF_REGISTER) {
		if (reg_mif_num == MRT6_NOMIF) {
			memset(&multicast_register_if, 0, sizeof(multicast_register_if));
			strlcpy(multicast_register_if.if_fullname, "register_mif", IFNAMSIZ);
			multicast_register_if.if_status_flags |= IFFL_LOOPBACK;
			multicast_register_if.if_table_index = mifcp->mif6c_mifi;
			reg_mif_num = mifcp->mif6c_mifi;
		}
		ifp = &multicast_register_if;
	} else {
		if ((ifp->if_status_flags & IFFL_MULTICAST) == 0)
			return EOPNOTSUPP;
		SplGuard g(splsoftnet());
		if (const int error = all_multicast(ifp, SIOCADDMULTI); error != 0)
			return error;
	}
	// Setting m6_ifp is what puts the slot in use, so it and nummifs change under the guard that
	// the forwarding path also takes.
	SplGuard g(splsoftnet());
	mifp->m6_flags = mifcp->mif6c_flags;
	mifp->m6_pkt_in = mifp->m6_pkt_out = 0;
	mifp->m6_bytes_in = mifp->m6_bytes_out = 0;
	mifp->m6_ifp = ifp;
	if (nummifs <= mifcp->mif6c_mifi)
		nummifs = (uint16_t)(mifcp->mif6c_mifi + 1);
	return 0;
}

// Empties a slot but leaves the cache entries alone. Bits for this mif may remain in their sets,
// which is why mrt6_forward_entry tests m6_ifp as well as the bit.
int
mrt6_del_mif(uint16_t mifi)
{
	if (mifi >= nummifs || mif6table[mifi].m6_ifp == nullptr)
		return EINVAL;
	SplGuard g(splsoftnet());
	struct mrt6_mif *mifp = &mif6table[mifi];
	// Takes back the request made by mrt6_add_mif. A register mif made none, so it has nothing to
	// take back.
	if ((mifp->m6_flags & MIFF_REGISTER) == 0)
		(void)all_multicast(mifp->m6_ifp, SIOCDELMULTI);
	*mifp = {};
	// Drops trailing empty slots. With mifs 0, 2 and 5, nummifs is 6; deleting 5 brings it to 3,
	// while deleting 2 instead leaves it at 6.
	uint16_t n = nummifs;
	while (n > 0 && mif6table[n - 1].m6_ifp == nullptr)
		n--;
	nummifs = n;
	return 0;
}

// Installs the daemon's decision in one of three ways: a real entry gets a new parent and set, a
// pending one is completed and its packets sent, and otherwise a new entry is linked in.
int
add_m6fc(const struct mf6cctl *mfccp)
{
	const struct in6_addr *origin = &mfccp->mf6cc_origin.sin6_addr;
	const struct in6_addr *group = &mfccp->mf6cc_mcastgrp.sin6_addr;
	SplGuard g(splsoftnet());
	mrt6stat.lookups++;
	// An update in place keeps the packet, byte and wrong-interface counters running.
	if (struct mrt6_cache_entry *rt = find_real(origin, group)) {
		rt->mf6c_parent = mfccp->mf6cc_parent;
		rt->mf6c_ifset = mfccp->mf6cc_ifset;
		return 0;
	}
	mrt6stat.misses++;
	const unsigned hash = mf6c_hash(origin, group);
	int found = 0;
	for (struct mrt6_cache_entry *rt = mf6ctable[hash]; rt != nullptr; rt = rt->mf6c_next) {
		if (!same_flow(rt, origin, group) || rt->mf6c_stall == nullptr)
			continue;
		if (found++ != 0)
			log(LOG_ERR, "add_m6fc: %s o %s g %s p %x dbx %p\n",
			    "multiple kernel entries", ip6_sprintf(origin), ip6_sprintf(group),
			    mfccp->mf6cc_parent, static_cast<void *>(rt->mf6c_stall));
		rt->mf6c_origin = mfccp->mf6cc_origin;
		rt->mf6c_mcastgrp = mfccp->mf6cc_mcastgrp;
		rt->mf6c_parent = mfccp->mf6cc_parent;
		rt->mf6c_ifset = mfccp->mf6cc_ifset;
		rt->mf6c_pkt_cnt = rt->mf6c_byte_cnt = rt->mf6c_wrong_if = 0;
		// The entry stops being pending here, so it leaves the chain's count and its timer is
		// cleared; otherwise n6expire would stay above zero with nothing to expire.
		if (rt->mf6c_expire != 0)
			n6expire[hash]--;
		rt->mf6c_expire = 0;
		struct mrt6_stall *s = rt->mf6c_stall;
		// The entry is real from here on, so the held packets are forwarded by it.
		rt->mf6c_stall = nullptr;
		// The list was detached from the entry above and is walked on its own. mrt6_forward_entry
		// sends copies and never consumes its packet, so each one is freed here whether or not it
		// was sent. A null m6s_ifp means the arrival interface has gone, and the packet is
		// dropped.
		for (struct mrt6_stall *next; s != nullptr; s = next) {
			next = s->m6s_next;
			if (s->m6s_ifp != nullptr)
				(void)mrt6_forward_entry(s->m6s_m, s->m6s_ifp, rt);
			m_freem(s->m6s_m);
			free(s, M_MRTABLE);
		}
	}
	if (found != 0)
		return 0;
	// M_NOSLEEP because splsoftnet is held. Zeroed memory gives the new entry an empty stall list,
	// no timer and zero counters, which makes it real at once.
	auto *rt = static_cast<struct mrt6_cache_entry *>(
	    malloc(sizeof(struct mrt6_cache_entry), M_MRTABLE, M_NOSLEEP | M_ZEROED));
	if (rt == nullptr)
		return ENOBUFS;
	rt->mf6c_origin = mfccp->mf6cc_origin;
	rt->mf6c_mcastgrp = mfccp->mf6cc_mcastgrp;
	rt->mf6c_parent = mfccp->mf6cc_parent;
	rt->mf6c_ifset = mfccp->mf6cc_ifset;
	rt->mf6c_next = mf6ctable[hash];
	mf6ctable[hash] = rt;
	return 0;
}

// Removes a real entry only. A flow that is still pending yields EADDRNOTAVAIL and is left to its
// answer or its expiry.
int
mrt6_del_mfc(const struct mf6cctl *mfccp)
{
	const struct in6_addr *origin = &mfccp->mf6cc_origin.sin6_addr;
	const struct in6_addr *group = &mfccp->mf6cc_mcastgrp.sin6_addr;
	SplGuard g(splsoftnet());
	for (struct mrt6_cache_entry **pp = &mf6ctable[mf6c_hash(origin, group)]; *pp != nullptr;
	    pp = &(*pp)->mf6c_next) {
		struct mrt6_cache_entry *rt = *pp;
		if (same_flow(rt, origin, group) && rt->mf6c_stall == nullptr) {
			*pp = rt->mf6c_next;
			free(rt, M_MRTABLE);
			return 0;
		}
	}
	return EADDRNOTAVAIL;
}

int
mrt6_get_sg_count(struct sioc_sg_req6 *req)
{
	SplGuard g(splsoftnet());
	mrt6stat.lookups++;
	// A pending entry counts as absent here, so the daemon gets ESRCH for a flow it has not yet
	// answered.
	const struct mrt6_cache_entry *rt = find_real(&req->src.sin6_addr, &req->grp.sin6_addr);
	if (rt == nullptr) {
		mrt6stat.misses++;
		return ESRCH;
	}
	req->pktcnt = rt->mf6c_pkt_cnt;
	req->bytecnt = rt->mf6c_byte_cnt;
	req->wrong_if = rt->mf6c_wrong_if;
	return 0;
}

int
mrt6_get_mif_count(struct sioc_mif_req6 *req)
{
	// An empty slot below nummifs passes this test and reports zeros, since deleting a mif clears
	// its record.
	if (req->mifi >= nummifs)
		return EINVAL;
	const struct mrt6_mif *mifp = &mif6table[req->mifi];
	req->icount = mifp->m6_pkt_in;
	req->ocount = mifp->m6_pkt_out;
	req->ibytes = mifp->m6_bytes_in;
	req->obytes = mifp->m6_bytes_out;
	return 0;
}

// Sends a copy of m out of one mif and leaves m to the caller, which may have more mifs to serve.
// If no copy can be made, this mif is skipped.
void
mrt6_send_physical(struct ip6_hdr *ip6, struct mrt6_mif *mifp, struct mbuf *m)
{
	SplGuard g(splsoftnet());
	struct ifnet *ifp = mifp->m6_ifp;
	struct mbuf *copy = writable_copy(m, M_COPYALL);
	if (copy == nullptr)
		return;
	copy->m_flags |= MB_LINK_MCAST;
	// No receiving interface means this host sent the packet, so the copy goes through ip6_output.
	// The options pin the interface and carry over the packet's hop limit in place of a default.
	if (m->m_pkthdr.rcvif == nullptr) {
		struct ip6_moptions im6o = {};
		im6o.im6o_ifp = ifp;
		im6o.im6o_hlim = ip6->ip6_hlim;
		im6o.im6o_loop = 1;
		(void)ip6_output(copy, nullptr, &phys_route, IP6_OUT_FORWARDING, &im6o, nullptr,
		    nullptr);
		return;
	}
	// A received packet goes straight to the driver. Group members on this host are served before
	// the size test, so a packet too large for the link still reaches them.
	struct sockaddr_in6 dst;
	sin6_set(&dst, &ip6->ip6_dst);
	// Without an IPv6 address the interface is a member of no group.
	if (in6_lookup_multi(&ip6->ip6_dst, ifp) != nullptr)
		ip6_mloopback(ifp, copy, &dst);
	// No copy larger than the link takes reaches the driver, whatever the link's MTU.
	if ((u_long)copy->m_pkthdr.len > nd6_linkmtu(ifp)) {
		in6_ifstat_inc(ifp, IFS6_OUT_DISCARD);
		m_freem(copy);
		return;
	}
	(void)(*ifp->if_op_output)(ifp, copy, reinterpret_cast<const struct sockaddr *>(&dst),
	    nullptr);
}

// Hands the daemon a whole packet for it to encapsulate: a 40-byte upcall head followed by a copy
// of m, so a 100-byte packet becomes a 140-byte message. The head is a separate mbuf and m is not
// changed.
int
mrt6_send_register(struct ip6_hdr *ip6, struct mbuf *m)
{
	pim6stat.registers_sent++;
	struct mbuf *mm = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (mm == nullptr)
		return ENOBUFS;
	mm->m_data += max_linkhdr;
	mm->m_len = kHdr;
	mm->m_next = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	if (mm->m_next == nullptr) {
		m_freem(mm);
		return ENOBUFS;
	}
	mm->m_pkthdr.len = m->m_pkthdr.len + kHdr;
	// Pulls up as much as fits behind the space reserved for a link header, or the whole message
	// if it is shorter. On failure m_pullup has freed mm, so nothing is left to free here.
	int len = MHLEN - max_linkhdr;
	if (len > mm->m_pkthdr.len)
		len = mm->m_pkthdr.len;
	if ((mm = m_pullup(mm, len)) == nullptr)
		return ENOBUFS;
	memset(mm->m_data, 0, kHdr);
	set_upcall(mm, MRT6MSG_WHOLEPKT, reg_mif_num);
	mrt6stat.upcalls++;
	if (mrt6_socket_send(ip6_mrouter, mm, &ip6->ip6_src) < 0) {
		mrt6stat.upcall_socket_full++;
		return ENOBUFS;
	}
	return 0;
}

} // namespace

// Sends copies of m to the mifs in the entry's set, provided it came in over the parent mif. It
// runs at splsoftnet, leaves m to the caller, and returns 0 even when a single mif could not be
// served.
int
mrt6_forward_entry(struct mbuf *m, struct ifnet *ifp, struct mrt6_cache_entry *rt)
{
	auto *ip6 = reinterpret_cast<struct ip6_hdr *>(m->m_data);
	const uint16_t parent = rt->mf6c_parent;
	// The range test must come first, as the parent is the daemon's number and is used as an
	// index. A packet from another interface is not forwarded, which keeps loops and duplicates
	// from spreading.
	if (parent >= nummifs || mif6table[parent].m6_ifp != ifp) {
		mrt6stat.wrong_if++;
		rt->mf6c_wrong_if++;
		// The daemon is told only if the parent mif still exists, PIM is on and the packet is not
		// marked MB_LOOPED. The counters above rise in each case.
		if (parent < nummifs && mif6table[parent].m6_ifp != nullptr && pim != 0 &&
		    (m->m_flags & MB_LOOPED) == 0) {
			struct mbuf *mm = writable_copy(m, kHdr);
			if (mm == nullptr)
				return ENOBUFS;
			mm->m_pkthdr.len = kHdr;
			set_upcall(mm, MRT6MSG_WRONGMIF, mif_of(ifp));
			mrt6stat.upcalls++;
			if (mrt6_socket_send(ip6_mrouter, mm, &ip6->ip6_src) < 0) {
				mrt6stat.upcall_socket_full++;
				return ENOBUFS;
			}
		}
		return 0;
	}
	const uint64_t plen = (uint64_t)m->m_pkthdr.len;
	// A packet this host sent counts as output on the parent mif, a received one as input.
	if (m->m_pkthdr.rcvif == nullptr) {
		mif6table[parent].m6_pkt_out++;
		mif6table[parent].m6_bytes_out += plen;
	} else {
		mif6table[parent].m6_pkt_in++;
		mif6table[parent].m6_bytes_in += plen;
	}
	rt->mf6c_pkt_cnt++;
	rt->mf6c_byte_cnt += plen;
	for (uint16_t mifi = 0; mifi < nummifs; mifi++) {
		struct mrt6_mif *mifp = &mif6table[mifi];
		if (!mif6_isset(&rt->mf6c_ifset, mifi) || mifp->m6_ifp == nullptr)
			continue;
		// Counted before the copy is made, so a packet that is dropped while being sent still
		// shows as output.
		mifp->m6_pkt_out++;
		mifp->m6_bytes_out += plen;
		if (mifp->m6_flags & MIFF_REGISTER)
			(void)mrt6_send_register(ip6, m);
		else
			mrt6_send_physical(ip6, mifp, m);
	}
	return 0;
}

// Dispatches the daemon's options. Apart from MRT6_INIT, they are accepted only from the socket
// that became the router.
int
ip6_mrouter_set(int cmd, struct socket *so, struct mbuf *m)
{
	if (cmd != MRT6_INIT && so != ip6_mrouter)
		return EACCES;
	// Only the first mbuf is measured, so a record has to lie there whole. Extra bytes are
	// ignored, and the memcpy calls into locals avoid any need for alignment.
	const int have = m != nullptr ? m->m_len : 0;
	auto need = [&](int len) { return have >= len; };
	switch (cmd) {
	case MRT6_DONE:
		return ip6_mrouter_done();
	case MRT6_ADD_MIF: {
		if (!need((int)sizeof(struct mif6ctl)))
			return EINVAL;
		struct mif6ctl mifc;
		memcpy(&mifc, m->m_data, sizeof(mifc));
		return mrt6_add_mif(&mifc);
	}
	case MRT6_DEL_MIF: {
		if (!need((int)sizeof(uint16_t)))
			return EINVAL;
		uint16_t mifi;
		memcpy(&mifi, m->m_data, sizeof(mifi));
		return mrt6_del_mif(mifi);
	}
	case MRT6_ADD_MFC:
	case MRT6_DEL_MFC: {
		if (!need((int)sizeof(struct mf6cctl)))
			return EINVAL;
		struct mf6cctl mfcc;
		memcpy(&mfcc, m->m_data, sizeof(mfcc));
		return cmd == MRT6_ADD_MFC ? add_m6fc(&mfcc) : mrt6_del_mfc(&mfcc);
	}
	case MRT6_PIM:
	case MRT6_INIT: {
		if (!need((int)sizeof(int)))
			return EINVAL;
		int v;
		memcpy(&v, m->m_data, sizeof(v));
		return cmd == MRT6_PIM ? mrt6_set_pim(v) : mrt6_init_router(so, v, cmd);
	}
	default:
		return EOPNOTSUPP;
	}
}

int
ip6_mrouter_get(int cmd, struct socket *so, struct mbuf **mp)
{
	if (so != ip6_mrouter)
		return EACCES;
	if (cmd != MRT6_PIM) {
		*mp = nullptr;
		return EOPNOTSUPP;
	}
	struct mbuf *m = m_get(M_WAIT, MT_SOOPTS);
	if (m == nullptr)
		return ENOBUFS;
	m->m_len = sizeof(int);
	memcpy(m->m_data, &pim, sizeof(int));
	*mp = m;
	return 0;
}

int
mrt6_ioctl(u_long cmd, void *data)
{
	if (cmd == SIOCGETSGCNT_IN6)
		return mrt6_get_sg_count(static_cast<struct sioc_sg_req6 *>(data));
	if (cmd == SIOCGETMIFCNT_IN6)
		return mrt6_get_mif_count(static_cast<struct sioc_mif_req6 *>(data));
	return EINVAL;
}

// Forwards a multicast packet or parks a copy until the daemon answers. The packet itself stays
// with the caller in each outcome.
int
ip6_mforward(struct ip6_hdr *ip6, struct ifnet *ifp, struct mbuf *m)
{
	const int scope = in6_mcast_scope(&ip6->ip6_dst);
	// These packets may not leave the link or have no hops left. The return comes before the
	// decrement, so their header is unchanged.
	if (ip6->ip6_hlim <= 1 || scope == IPV6_ADDR_SCOPE_NODELOCAL ||
	    scope == IPV6_ADDR_SCOPE_LINKLOCAL)
		return 0;
	// Lowered once in the packet's own header, so the copies made below, held ones included,
	// already carry the new value and a later replay must not lower it again.
	ip6->ip6_hlim--;

	if (in6_is_addr_unspecified(&ip6->ip6_src)) {
		ip6stat.cant_forward++;
		// Limits the log to one message per ip6_log_interval; the counter above still records each
		// packet.
		if (ip6_log_time + ip6_log_interval < time.tv_sec) {
			ip6_log_time = time.tv_sec;
			struct ifnet *rcvif = m->m_pkthdr.rcvif;
			log(LOG_DEBUG, "cannot forward from %s to %s nxt %d received on %s\n",
			    ip6_sprintf(&ip6->ip6_src), ip6_sprintf(&ip6->ip6_dst), ip6->ip6_nxt,
			    rcvif != nullptr ? rcvif->if_fullname : "?");
		}
		return 0;
	}

	SplGuard g(splsoftnet());
	mrt6stat.lookups++;
	if (struct mrt6_cache_entry *rt = find_real(&ip6->ip6_src, &ip6->ip6_dst))
		return mrt6_forward_entry(m, ifp, rt);
	mrt6stat.misses++;

	// The record and the held copy are made before the chain is searched, so each later exit has
	// to either link both or free both.
	mrt6stat.no_route++;
	auto *stall = static_cast<struct mrt6_stall *>(
	    malloc(sizeof(struct mrt6_stall), M_MRTABLE, M_NOSLEEP | M_ZEROED));
	if (stall == nullptr)
		return ENOBUFS;
	struct mbuf *held = writable_copy(m, M_COPYALL);
	if (held == nullptr) {
		free(stall, M_MRTABLE);
		return ENOBUFS;
	}
	stall->m6s_m = held;
	stall->m6s_ifp = ifp;

	const unsigned hash = mf6c_hash(&ip6->ip6_src, &ip6->ip6_dst);
	// If the flow is already pending, the daemon has been asked, so the packet just joins the
	// queue without another upcall.
	for (struct mrt6_cache_entry *rt = mf6ctable[hash]; rt != nullptr; rt = rt->mf6c_next) {
		if (!same_flow(rt, &ip6->ip6_src, &ip6->ip6_dst) || rt->mf6c_stall == nullptr)
			continue;
		int n = 0;
		struct mrt6_stall **sp = &rt->mf6c_stall;
		// Counts the held packets and leaves sp at the list's last link, so the new one goes to
		// the end and replay keeps the order of arrival. With five already held, the sixth is
		// dropped and 0 is returned.
		for (; *sp != nullptr; sp = &(*sp)->m6s_next)
			n++;
		if (n >= MRT6_MAX_STALLED) {
			mrt6stat.upcall_overflow++;
			m_freem(held);
			free(stall, M_MRTABLE);
			return 0;
		}
		*sp = stall;
		return 0;
	}

	auto *rt = static_cast<struct mrt6_cache_entry *>(
	    malloc(sizeof(struct mrt6_cache_entry), M_MRTABLE, M_NOSLEEP | M_ZEROED));
	// The upcall is built from the held copy, so it shows the lowered hop limit.
	struct mbuf *mm = rt != nullptr ? writable_copy(held, kHdr) : nullptr;
	if (mm == nullptr) {
		if (rt != nullptr)
			free(rt, M_MRTABLE);
		m_freem(held);
		free(stall, M_MRTABLE);
		return ENOBUFS;
	}
	mm->m_pkthdr.len = kHdr;
	set_upcall(mm, MRT6MSG_NOCACHE, mif_of(ifp));
	// The entry is linked only once the upcall is queued. If the queue is full, everything is
	// undone and the flow's next packet can ask again; a pending entry without an upcall would
	// hold packets for an answer nobody was asked for.
	if (mrt6_socket_send(ip6_mrouter, mm, &ip6->ip6_src) < 0) {
		log(LOG_WARNING, "ip6_mforward: ip6_mrouter socket queue full\n");
		mrt6stat.upcall_socket_full++;
		free(rt, M_MRTABLE);
		m_freem(held);
		free(stall, M_MRTABLE);
		return ENOBUFS;
	}
	mrt6stat.upcalls++;
	sin6_set(&rt->mf6c_origin, &ip6->ip6_src);
	sin6_set(&rt->mf6c_mcastgrp, &ip6->ip6_dst);
	// From here the entry is pending: it has a packet, a running timer and a place in the chain's
	// count, and these three must be set together.
	rt->mf6c_expire = MRT6_UPCALL_EXPIRE;
	n6expire[hash]++;
	rt->mf6c_parent = MF6C_INCOMPLETE_PARENT;
	rt->mf6c_stall = stall;
	rt->mf6c_next = mf6ctable[hash];
	mf6ctable[hash] = rt;
	return 0;
}

// Runs every quarter second and takes one off each pending entry's timer. Starting at 6, an entry
// goes on the sixth run, 1.25 to 1.5 seconds after its first packet.
void
mrt6_expire_upcalls(void *)
{
	{
		SplGuard g(splsoftnet());
		for (unsigned i = 0; i < MF6C_HASHSIZE; i++) {
			if (n6expire[i] == 0)
				continue;
			// pp points at the link that leads to the entry, so removal needs no special case for
			// the chain's head. It moves on only when the entry stays; after a removal it already
			// leads to the next one.
			for (struct mrt6_cache_entry **pp = &mf6ctable[i]; *pp != nullptr;) {
				struct mrt6_cache_entry *rt = *pp;
				if (rt->mf6c_stall != nullptr && rt->mf6c_expire != 0 &&
				    --rt->mf6c_expire == 0) {
					free_stalled(rt);
					mrt6stat.cache_cleanups++;
					n6expire[i]--;
					*pp = rt->mf6c_next;
					free(rt, M_MRTABLE);
				} else {
					pp = &rt->mf6c_next;
				}
			}
		}
	}
	// The callout fires once per setting, so it has to be set again on each run.
	callout_reset(&expire_upcalls_ch, hz / 4, mrt6_expire_upcalls, nullptr);
}

// Checks a PIM message and passes it to the raw sockets. A register with data is also unwrapped:
// its inner packet enters the system again as if received on the register interface.
int
pim6_input(struct mbuf **mp, int *offp, int proto)
{
	struct mbuf *m = *mp;
	const int off = *offp;
	const int len = m->m_pkthdr.len - off;
	pim6stat.received++;
	*mp = nullptr;
	if (len < PIM6_MINLEN) {
		pim6stat.too_short++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	// Read by copy: the message may lie at any alignment and across mbufs.
	struct pim6_hdr pim_hdr;
	m_copydata(m, off, sizeof(pim_hdr), &pim_hdr);
	if ((pim_hdr.pim_vt >> 4) != PIM6_VERSION) {
		pim6stat.bad_version++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	// The low four bits are the type, so 0x21 is version 2, type 1, a register. Its checksum
	// covers just the first 8 bytes, while other messages are summed over their full length.
	const bool reg = (pim_hdr.pim_vt & 0x0f) == PIM6_REGISTER;
	if (in6_cksum(m, IPPROTO_PIM, (uint32_t)off, (uint32_t)(reg ? PIM6_MINLEN : len)) != 0) {
		pim6stat.bad_checksum++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	if (!reg) {
		*mp = m;
		return rip6_input(mp, offp, proto);
	}

	pim6stat.registers++;
	// mrt6_del_mif leaves reg_mif_num as it was, so the slot must be tested besides the number.
	if (reg_mif_num == MRT6_NOMIF || reg_mif_num >= nummifs ||
	    mif6table[reg_mif_num].m6_ifp == nullptr) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	uint32_t word;
	m_copydata(m, off + (int)sizeof(pim_hdr), sizeof(word), &word);
	// A null register carries no packet to forward, so the daemon gets the message as it is. This
	// test precedes the length test because such a message may be shorter than 48 bytes.
	if (ntohl(word) & PIM6_NULL_REGISTER) {
		*mp = m;
		return rip6_input(mp, offp, proto);
	}
	if (len < PIM6_REG_MINLEN) {
		pim6stat.too_short++;
		pim6stat.bad_registers++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	struct ip6_hdr inner;
	m_copydata(m, off + PIM6_MINLEN, kHdr, &inner);
	// The inner packet must have version 6 in its top four bits and a multicast destination, or it
	// is dropped before anything is injected.
	if ((inner.ip6_flow & htonl(0xf0000000u)) != htonl(0x60000000u) ||
	    !in6_is_addr_multicast(&inner.ip6_dst)) {
		pim6stat.bad_registers++;
		m_freem(m);
		return IPPROTO_DONE;
	}
	// The daemon gets only the headers: with off 40 that is 88 bytes, made up of the outer header,
	// the 8 PIM bytes and the inner header. The copy must be made before m_adj cuts the outer part
	// away and looutput takes m.
	struct mbuf *daemon_copy = m_copym(m, 0, off + PIM6_REG_MINLEN, M_DONTWAIT);
	if (daemon_copy == nullptr) {
		m_freem(m);
		return IPPROTO_DONE;
	}
	m_adj(m, off + PIM6_MINLEN);
	struct sockaddr_in6 dst;
	sin6_set(&dst, &inner.ip6_dst);
	(void)looutput(mif6table[reg_mif_num].m6_ifp, m, reinterpret_cast<struct sockaddr *>(&dst),
	    nullptr);
	*mp = daemon_copy;
	(void)rip6_input(mp, offp, proto);
	return IPPROTO_DONE;
}

// Ends routing and frees what it held, so that a later MRT6_INIT starts from empty tables.
int
ip6_mrouter_done(void)
{
	SplGuard g(splsoftnet());
	// The interfaces are released first, since clearing mif6table loses the pointers to them.
	for (uint16_t mifi = 0; mifi < nummifs; mifi++) {
		struct mrt6_mif *mifp = &mif6table[mifi];
		if (mifp->m6_ifp != nullptr && (mifp->m6_flags & MIFF_REGISTER) == 0)
			(void)all_multicast(mifp->m6_ifp, SIOCDELMULTI);
	}
	memset(mif6table, 0, sizeof(mif6table));
	nummifs = 0;
	pim = 0;
	callout_stop(&expire_upcalls_ch);
	for (unsigned i = 0; i < MF6C_HASHSIZE; i++) {
		for (struct mrt6_cache_entry *rt = mf6ctable[i], *next; rt != nullptr; rt = next) {
			next = rt->mf6c_next;
			free_stalled(rt);
			free(rt, M_MRTABLE);
		}
		mf6ctable[i] = nullptr;
		n6expire[i] = 0;
	}
	rtcache6_free(&phys_route);
	reg_mif_num = MRT6_NOMIF;
	ip6_mrouter = nullptr;
	ip6_mrouter_ver = 0;
	return 0;
}

// Removes references to an interface that is going away, both in the mifs and in the held packets.
void
ip6_mrouter_detach(struct ifnet *ifp)
{
	if (ip6_mrouter == nullptr)
		return;
	SplGuard g(splsoftnet());
	// mrt6_del_mif may lower nummifs during the loop, but it drops only empty slots at the end, so
	// no mif is missed.
	for (uint16_t mifi = 0; mifi < nummifs; mifi++)
		if (mif6table[mifi].m6_ifp == ifp)
			(void)mrt6_del_mif(mifi);
	// Held packets stay queued with a null interface, which makes add_m6fc free them unsent.
	// Chains with a zero count have no pending entry and so hold no packets.
	for (unsigned i = 0; i < MF6C_HASHSIZE; i++) {
		if (n6expire[i] == 0)
			continue;
		for (struct mrt6_cache_entry *rt = mf6ctable[i]; rt != nullptr; rt = rt->mf6c_next)
			for (struct mrt6_stall *s = rt->mf6c_stall; s != nullptr; s = s->m6s_next)
				if (s->m6s_ifp == ifp)
					s->m6s_ifp = nullptr;
	}
}

KERNEL_END

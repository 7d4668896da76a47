// Which security policy governs a packet: the per-socket records with their one-entry
// caches, the lookups by socket and by address, the selector taken from a packet, the
// socket options, the request levels, the inbound checks and the header estimates.
#include "netinet6/ipsec.h"

#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/domain.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "net/pfkeyv2.h"
#include "netinet/in.h"
#include "netinet/in_pcb.h"
#include "netinet/ip.h"
#include "netinet6/ah.h"
#include "netinet6/esp.h"
#include "netinet6/in6.h"
#include "netinet6/ipcomp.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netkey/key.h"
#include "netkey/key_debug.h"

// Resolves a packet to one security policy and then either judges the packet against it or sizes
// the headers it calls for. Most paths start with ipsec_setspidx, which turns the packet into a
// selector; the socket lookup tries the per-direction cache first, then weighs the socket's own
// policy against the policy database and stores the outcome in the cache. A policy returned by a
// lookup carries a reference that the receiver drops with key_freesp, while socket records and
// caches hold references of their own. Cache entries count as valid while their generation equals
// ipsec_spdgen, and connecting, disconnecting or setting a policy empties them.
KERNEL_BEGIN

namespace {

// Shared by the sockets whose own policy has not been changed, one per direction.
// ipsec_init_pcbpolicy creates them on first use and leaves either both set or both null.
struct secpolicy *ipsec_pcb_entrust_in;
struct secpolicy *ipsec_pcb_entrust_out;

inline bool
dbg(uint32_t bits)
{
	return key_debug_on(key_debug_level, bits);
}

// Works for both address families because the control block is read through the common pcb_header,
// which therefore has to lie at its start. Yields null when the socket has no control block or no
// policy record.
inline struct ipsec_pcbpolicy *
pcbsp_of(struct socket *so)
{
	auto *ph = static_cast<struct pcb_header *>(so->so_ctlblock);
	return ph != nullptr ? ph->ph_sp : nullptr;
}

inline int
socket_family(const struct socket *so)
{
	return so->so_protosw->pr_domain->dom_family;
}

// Adds up the bytes actually present in the chain, so that ipsec_setspidx can compare them with
// the length claimed in the packet header. An empty chain gives 0.
int
chain_len(const struct mbuf *m)
{
	int n = 0;
	for (; m != nullptr; m = m->m_next)
		n += m->m_len;
	return n;
}

// Needs at least a full struct ip in the chain, which ipsec_setspidx checks beforehand. The header
// is copied out, so it may be split over several mbufs.
void
ipsec4_spidx_addrs(struct mbuf *m, struct secpolicyindex *spidx)
{
	struct ip ip;
	m_copydata(m, 0, sizeof(ip), &ip);
	struct key_sockaddr_storage *ss[2] = {&spidx->src, &spidx->dst};
	const struct in_addr a[2] = {ip.ip_src, ip.ip_dst};
	for (int i = 0; i < 2; i++) {
		auto *sin = reinterpret_cast<struct sockaddr_in *>(ss[i]);
		sin->sin_len = sizeof(struct sockaddr_in);
		sin->sin_family = AF_INET;
		sin->sin_addr = a[i];
	}
	// Full-length prefixes: the selector names two single hosts, not networks.
	spidx->prefs = spidx->prefd = 32;
}

// IPv6 twin of ipsec4_spidx_addrs; the caller must have checked for a whole struct ip6_hdr.
// Addresses go in through in6_recoverscope instead of a plain assignment, so that the scope is
// handled along with the address.
void
ipsec6_spidx_addrs(struct mbuf *m, struct secpolicyindex *spidx)
{
	struct ip6_hdr ip6;
	m_copydata(m, 0, sizeof(ip6), &ip6);
	struct key_sockaddr_storage *ss[2] = {&spidx->src, &spidx->dst};
	const struct in6_addr *a[2] = {&ip6.ip6_src, &ip6.ip6_dst};
	for (int i = 0; i < 2; i++) {
		auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(ss[i]);
		sin6->sin6_len = sizeof(struct sockaddr_in6);
		sin6->sin6_family = AF_INET6;
		(void)in6_recoverscope(sin6, a[i], nullptr);
	}
	spidx->prefs = spidx->prefd = 128;
}

// Takes the first four bytes of a TCP or UDP header: bytes 0-1 are the source port and bytes 2-3
// the destination port. No byte swapping takes place, so selectors compare in network order.
void
set_ports(struct secpolicyindex *spidx, const uint8_t p[4])
{
	/* Both families keep the port at the same place, in network order. */
	memcpy(&reinterpret_cast<struct sockaddr_in *>(&spidx->src)->sin_port, p, 2);
	memcpy(&reinterpret_cast<struct sockaddr_in *>(&spidx->dst)->sin_port, p + 2, 2);
}

// Walks from the IPv4 header over any AH headers to the upper-layer protocol. Protocol "any" with
// zero ports is stored first, so every early return leaves a well-defined, less specific selector.
void
ipsec4_get_ulp(struct mbuf *m, struct secpolicyindex *spidx, int needport)
{
	if (m == nullptr)
		panic("ipsec4_get_ulp: NULL pointer was passed.");
	if (m->m_pkthdr.len < (int)sizeof(struct ip))
		panic("ipsec4_get_ulp: too short");
	spidx->ul_proto = IPSEC_ULPROTO_ANY;
	uint8_t zero[4] = {};
	set_ports(spidx, zero);
	struct ip ip;
	m_copydata(m, 0, sizeof(ip), &ip);
	// Any fragment, the first one included, keeps the "any" protocol and zero ports, since later
	// fragments carry no transport header to read.
	if (ip.ip_off & htons(IP_MF | IP_OFFMASK))
		return;
	// The header length field counts 32-bit words: a value of 5 gives an offset of 20 bytes.
	int off = ip.ip_hl << 2;
	int nxt = ip.ip_p;
	while (off < m->m_pkthdr.len) {
		switch (nxt) {
		case IPPROTO_TCP:
		case IPPROTO_UDP:
			spidx->ul_proto = (uint16_t)nxt;
			// Ports are read when the whole fixed transport header fits. With off at 20, UDP needs
			// a packet of at least 28 bytes and TCP one of 40; a shorter packet still gets its
			// protocol, but with zero ports.
			if (needport && off + (nxt == IPPROTO_TCP ? 20 : 8) <= m->m_pkthdr.len) {
				uint8_t p[4];
				m_copydata(m, off, 4, p);
				set_ports(spidx, p);
			}
			return;
		case IPPROTO_AH: {
			if (off + 2 > m->m_pkthdr.len)
				return;
			uint8_t ah[2];
			m_copydata(m, off, 2, ah);
			nxt = ah[0];
			// AH gives its length in 32-bit words minus 2, so a length byte of 4 means (4 + 2) <<
			// 2 = 24 bytes. The step is at least 8 bytes even for a length of 0, so the loop keeps
			// moving forward and ends.
			off += (ah[1] + 2) << 2;
			break;
		}
		default:
			spidx->ul_proto = (uint16_t)nxt;
			return;
		}
	}
}

// Same result as the IPv4 version, but ip6_lasthdr does the walk over the extension headers and
// reports the last protocol in nxt.
void
ipsec6_get_ulp(struct mbuf *m, struct secpolicyindex *spidx, int needport)
{
	if (m == nullptr)
		panic("ipsec6_get_ulp: NULL pointer was passed.");
	if (dbg(KEYDEBUG_IPSEC_DUMP)) {
		printf("ipsec6_get_ulp:\n");
		kdebug_mbuf(m);
	}
	spidx->ul_proto = IPSEC_ULPROTO_ANY;
	uint8_t zero[4] = {};
	set_ports(spidx, zero);
	int nxt = -1;
	// A negative offset, or one past the end of the packet, leaves the selector at "any" with zero
	// ports.
	const int off = ip6_lasthdr(m, 0, IPPROTO_IPV6, &nxt);
	if (off < 0 || m->m_pkthdr.len < off)
		return;
	switch (nxt) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
		spidx->ul_proto = (uint16_t)nxt;
		if (needport && off + (nxt == IPPROTO_TCP ? 20 : 8) <= m->m_pkthdr.len) {
			uint8_t p[4];
			m_copydata(m, off, 4, p);
			set_ports(spidx, p);
		}
		break;
	default:
		spidx->ul_proto = (uint16_t)nxt;
		break;
	}
}

// Wrapper for the database lookups that reduces a failure to EINVAL and hands back a zeroed
// selector, so no half-filled one can be used for a search.
int
ipsec_setspidx_mbuf(struct secpolicyindex *spidx, struct mbuf *m, int needport)
{
	if (spidx == nullptr || m == nullptr)
		panic("ipsec_setspidx_mbuf: NULL pointer was passed.");
	memset(spidx, 0, sizeof(*spidx));
	if (ipsec_setspidx(m, spidx, needport) != 0) {
		memset(spidx, 0, sizeof(*spidx));
		return EINVAL;
	}
	return 0;
}

// Drops the cache's own reference and resets the entry for one direction, or for both with
// IPSEC_DIR_ANY. The hint has to go as well, because ipsec_pcb_skip_ipsec reads it without looking
// at the cached policy.
void
ipsec_pcbcache_clear(struct ipsec_pcbpolicy *pcbsp, int dir)
{
	for (int i = IPSEC_DIR_INBOUND; i <= IPSEC_DIR_OUTBOUND; i++) {
		if (dir != IPSEC_DIR_ANY && dir != i)
			continue;
		struct ipsec_pcbcache *c = &pcbsp->cache[i];
		if (c->cached_policy != nullptr)
			key_freesp(c->cached_policy);
		c->cached_policy = nullptr;
		c->hint = IPSEC_PCBHINT_UNKNOWN;
		c->generation = 0;
		memset(&c->selector, 0, sizeof(c->selector));
	}
}

// Returns the cached policy with an extra reference for the caller, or null on a miss. The checks
// run from cheap to costly: generation, presence, state, and finally the packet's selector.
struct secpolicy *
ipsec_checkpcbcache(struct mbuf *m, struct ipsec_pcbpolicy *pcbsp, int dir)
{
	if (dir < 0 || dir >= IPSEC_DIR_MAX)
		return nullptr;
	struct ipsec_pcbcache *c = &pcbsp->cache[dir];
	// A changed ipsec_spdgen makes the entry stale whatever it holds, so it is dropped and the
	// caller does a full lookup.
	if (c->generation != ipsec_spdgen) {
		ipsec_pcbcache_clear(pcbsp, dir);
		return nullptr;
	}
	if (c->cached_policy == nullptr)
		return nullptr;
	if (c->cached_policy->state != IPSEC_SPSTATE_ALIVE) {
		ipsec_pcbcache_clear(pcbsp, dir);
		return nullptr;
	}
	// On a connected socket the selector comparison is skipped, as the peer is fixed. This is why
	// ipsec_pcbconn and ipsec_pcbdisconn must clear the cache when that assumption changes.
	if ((pcbsp->conn_flags & IPSEC_PCBCONN_CONNECTED) == 0) {
		struct secpolicyindex spidx;
		// The whole structure is compared with memcmp below, padding included, so both selectors
		// must start from zeroed memory.
		memset(&spidx, 0, sizeof(spidx));
		if (ipsec_setspidx(m, &spidx, 1) != 0)
			return nullptr;
		// An exact match is the quick path. Otherwise the cached policy may still cover the packet
		// through its masks, for example another port under a policy that matches any port; the
		// new selector is then remembered so that the next such packet matches exactly. A policy
		// without a selector of its own cannot be tested this way and counts as a miss.
		if (memcmp(&c->selector, &spidx, sizeof(spidx)) != 0) {
			if (c->cached_policy->spidx == nullptr ||
			    !key_cmpspidx_withmask(c->cached_policy->spidx, &spidx))
				return nullptr;
			c->selector = spidx;
		}
	}
	c->cached_policy->lastused = (int)read_mono_time().tv_sec;
	c->cached_policy->refcnt++;
	if (dbg(KEYDEBUG_IPSEC_STAMP))
		printf("DP ipsec_checkpcbcache cause refcnt++:%d SP:%p\n",
		    c->cached_policy->refcnt, c->cached_policy);
	return c->cached_policy;
}

// Replaces the entry for one direction and takes a separate reference for the cache; the caller's
// reference is untouched. The old policy is released before the new one is counted, so when both
// are the same policy the caller's reference is what keeps it alive in between.
int
ipsec_fillpcbcache(struct ipsec_pcbpolicy *pcbsp, struct mbuf *m, struct secpolicy *sp, int dir)
{
	if (dir != IPSEC_DIR_INBOUND && dir != IPSEC_DIR_OUTBOUND)
		return EINVAL;
	struct ipsec_pcbcache *c = &pcbsp->cache[dir];
	if (c->cached_policy != nullptr)
		key_freesp(c->cached_policy);
	c->cached_policy = nullptr;
	c->hint = IPSEC_PCBHINT_UNKNOWN;
	memset(&c->selector, 0, sizeof(c->selector));
	// If no selector can be built, the entry stays empty and nothing is cached.
	if (ipsec_setspidx(m, &c->selector, 1) != 0)
		return EINVAL;
	c->cached_policy = sp;
	if (sp != nullptr) {
		sp->refcnt++;
		if (dbg(KEYDEBUG_IPSEC_STAMP))
			printf("DP ipsec_fillpcbcache cause refcnt++:%d SP:%p\n", sp->refcnt, sp);
	}
	// The hint lets a connected socket bypass IPsec work altogether, so it is set to NO just for
	// policies that ask for no processing. An unconnected socket keeps UNKNOWN, since its next
	// packet may go elsewhere.
	if (pcbsp->conn_flags & IPSEC_PCBCONN_CONNECTED) {
		const bool none = sp != nullptr &&
		    (sp->policy == IPSEC_POLICY_NONE || sp->policy == IPSEC_POLICY_BYPASS);
		c->hint = none ? IPSEC_PCBHINT_NO : IPSEC_PCBHINT_MAYBE;
	}
	c->generation = ipsec_spdgen;
	return 0;
}

// Hands out the family's default policy with a reference added, so that callers can free it like
// any policy found in the database.
struct secpolicy *
def_policy_of(bool v6)
{
	struct secpolicy *sp = v6 ? ip6_def_policy : ip4_def_policy;
	sp->refcnt++;
	return sp;
}

/* The two families' lookups by socket differ only in their names and records. */
struct secpolicy *
getpolicybysock(struct mbuf *m, u_int dir, struct socket *so, int *error, bool v6)
{
	const char *const fn = v6 ? "ipsec6_getpolicybysock" : "ipsec4_getpolicybysock";
	if (m == nullptr || so == nullptr || error == nullptr)
		panic("%s: NULL pointer was passed.", fn);
	const int af = socket_family(so);
	// The IPv4 lookup also accepts an AF_INET6 socket, which can carry IPv4 packets; the IPv6
	// lookup insists on AF_INET6. The v6 flag, not the socket's family, later picks the counters
	// and the default policy.
	if (v6 ? af != AF_INET6 : af != AF_INET && af != AF_INET6)
		panic(v6 ? "ipsec6_getpolicybysock: socket domain != inet6" :
		    "ipsec4_getpolicybysock: unsupported address family");
	struct ipsec_pcbpolicy *pcbsp = pcbsp_of(so);
	if (pcbsp == nullptr)
		panic("%s: pcbsp is NULL.", fn);
	struct ipsecstat *st = v6 ? &ipsec6stat : &ipsecstat;

	st->spd_cache_lookups++;
	// On a hit the reference was already taken by ipsec_checkpcbcache, so the policy can be
	// returned as it is.
	if (struct secpolicy *sp = ipsec_checkpcbcache(m, pcbsp, (int)dir)) {
		*error = 0;
		return sp;
	}
	st->spd_cache_misses++;

	struct secpolicy *currsp;
	switch (dir) {
	case IPSEC_DIR_INBOUND:
		currsp = pcbsp->in_policy;
		break;
	case IPSEC_DIR_OUTBOUND:
		currsp = pcbsp->out_policy;
		break;
	default:
		panic("%s: illegal direction.", fn);
	}
	if (currsp == nullptr)
		panic("%s: currsp is NULL.", fn);

	// Common exit for a successful lookup. The policy must already carry the caller's reference,
	// and the cache adds its own. A failure to fill the cache is ignored, as it costs no more than
	// another lookup next time; from_db affects the debug output alone.
	auto give = [&](struct secpolicy *sp, bool from_db) {
		(void)ipsec_fillpcbcache(pcbsp, m, sp, (int)dir);
		if (from_db && dbg(KEYDEBUG_IPSEC_STAMP))
			printf("DP %s called to allocate SP:%p\n", fn, sp);
		*error = 0;
		return sp;
	};
	// Null means either that no selector could be built or that no database entry matched; the
	// code below treats the two alike.
	auto db_lookup = [&]() -> struct secpolicy * {
		struct secpolicyindex spidx;
		if (ipsec_setspidx_mbuf(&spidx, m, 1) != 0)
			return nullptr;
		return key_allocsp(0, &spidx, (uint8_t)dir);
	};

	// For a privileged socket its own policy comes first: BYPASS and IPSEC win outright, and the
	// database is asked just for ENTRUST, with the family default as the last resort.
	if (pcbsp->privileged) {
		switch (currsp->policy) {
		case IPSEC_POLICY_BYPASS:
		case IPSEC_POLICY_IPSEC:
			currsp->refcnt++;
			return give(currsp, false);
		case IPSEC_POLICY_ENTRUST:
			if (struct secpolicy *sp = db_lookup())
				return give(sp, true);
			return give(def_policy_of(v6), false);
		default:
			ipseclog((LOG_ERR, "%s: Invalid policy for PCB %d\n", fn, currsp->policy));
			*error = EINVAL;
			return nullptr;
		}
	}

	// For an unprivileged socket the order is reversed: a database match overrides the socket's
	// own policy, which counts on a miss alone. BYPASS is refused here, matching ipsec_set_policy,
	// which does not let such a caller set it.
	if (struct secpolicy *sp = db_lookup())
		return give(sp, true);
	switch (currsp->policy) {
	case IPSEC_POLICY_IPSEC:
		currsp->refcnt++;
		return give(currsp, false);
	case IPSEC_POLICY_ENTRUST:
		return give(def_policy_of(v6), false);
	case IPSEC_POLICY_BYPASS:
		ipseclog((LOG_ERR, "%s: Illegal policy for non-privileged defined %d\n", fn,
		    currsp->policy));
		*error = EINVAL;
		return nullptr;
	default:
		ipseclog((LOG_ERR, v6 ? "ipsec6_policybysock: Invalid policy for PCB %d\n" :
		    "ipsec4_getpolicybysock: Invalid policy for PCB %d\n", currsp->policy));
		*error = EINVAL;
		return nullptr;
	}
}

// Lookup without a socket, hence without a cache. Returns a referenced policy, or null with *error
// set when the packet yields no selector; a database miss gives the family default and is not an
// error.
struct secpolicy *
getpolicybyaddr(struct mbuf *m, u_int dir, int flag, int *error, bool v6)
{
	const char *const fn = v6 ? "ipsec6_getpolicybyaddr" : "ipsec4_getpolicybyaddr";
	if (m == nullptr || error == nullptr)
		panic("%s: NULL pointer was passed.", fn);
	// Bit 0 of flag suppresses the ports: flag 1 gives needport 0, so the selector carries zero
	// ports, while flag 0 reads them from the packet.
	struct secpolicyindex spidx;
	*error = ipsec_setspidx_mbuf(&spidx, m, (flag & 1) == 0);
	if (*error != 0)
		return nullptr;
	struct secpolicy *sp = key_allocsp(0, &spidx, (uint8_t)dir);
	if (sp != nullptr) {
		if (dbg(KEYDEBUG_IPSEC_STAMP))
			printf("DP %s called to allocate SP:%p\n", fn, sp);
		return sp;
	}
	return def_policy_of(v6);
}

// Builds a policy that defers the decision to the database. It is marked alive at once, and
// read-only and persistent because many sockets share it.
struct secpolicy *
make_entrust(uint8_t dir)
{
	struct secpolicy *sp = key_newsp(0);
	if (sp == nullptr)
		return nullptr;
	sp->dir = dir;
	sp->state = IPSEC_SPSTATE_ALIVE;
	sp->policy = IPSEC_POLICY_ENTRUST;
	sp->readonly = 1;
	sp->persist = 1;
	sp->aux = 0;
	return sp;
}

// Deep copy, so that two sockets do not share one list of requests. The read-only and persistent
// marks and any SA attached to a request are not carried over. Returns null when an allocation
// fails, with the partial copy released.
struct secpolicy *
ipsec_policy_clone(const struct secpolicy *src)
{
	if (src == nullptr)
		return nullptr;
	struct secpolicy *dst = key_newsp(0);
	if (dst == nullptr)
		return nullptr;
	// Appending through a pointer to the last link keeps the requests in their original order,
	// which is the order in which the policy lists its transforms.
	struct ipsecrequest **tail = &dst->req;
	for (const struct ipsecrequest *r = src->req; r != nullptr; r = r->next) {
		auto *n = static_cast<struct ipsecrequest *>(
		    malloc(sizeof(struct ipsecrequest), M_SECA, M_NOSLEEP | M_ZEROED));
		if (n == nullptr) {
			key_freesp(dst);	/* frees the requests linked so far */
			return nullptr;
		}
		n->saidx.proto = r->saidx.proto;
		n->saidx.mode = r->saidx.mode;
		n->saidx.reqid = r->saidx.reqid;
		n->saidx.src = r->saidx.src;
		n->saidx.dst = r->saidx.dst;
		n->level = r->level;
		// The back pointer must name the copy, since ipsec_get_reqlevel panics on a request
		// without an owning policy.
		n->sp = dst;
		*tail = n;
		tail = &n->next;
	}
	if (src->spidx != nullptr && keydb_setsecpolicyindex(dst, src->spidx) != 0) {
		key_freesp(dst);
		return nullptr;
	}
	dst->dir = src->dir;
	dst->state = src->state;
	dst->policy = src->policy;
	dst->aux = src->aux;
	return dst;
}

// Replaces the policy in *slot with one parsed from a sadb_x_policy message. The new policy is
// complete before the old one is released, so on any error the slot keeps its former policy and
// reference.
int
ipsec_set_policy(struct secpolicy **slot, void *request, size_t len, int priv)
{
	// 16 bytes is the size of the fixed sadb_x_policy header, so the fields read below lie within
	// the buffer.
	if (slot == nullptr || *slot == nullptr || request == nullptr || len < 16)
		return EINVAL;
	auto *xpl = static_cast<struct sadb_x_policy *>(request);
	if (dbg(KEYDEBUG_IPSEC_DUMP)) {
		printf("ipsec_set_policy: passed policy\n");
		kdebug_sadb_x_policy(reinterpret_cast<const struct sadb_ext *>(xpl));
	}
	uint16_t type;
	// The policy type is the 16-bit field at offset 4, after the extension's length and type.
	memcpy(&type, static_cast<uint8_t *>(request) + 4, 2);
	// Types ordered below IPSEC_POLICY_IPSEC cannot be set on a socket. BYPASS further requires
	// priv, or the result is EACCES.
	if (type < IPSEC_POLICY_IPSEC)
		return EINVAL;
	if (type == IPSEC_POLICY_BYPASS && !priv)
		return EACCES;
	int error = 0;
	struct secpolicy *sp = key_msg2sp(xpl, len, &error);
	if (sp == nullptr)
		return error;
	sp->state = IPSEC_SPSTATE_ALIVE;
	key_freesp(*slot);
	*slot = sp;
	if (dbg(KEYDEBUG_IPSEC_DUMP)) {
		printf("ipsec_set_policy: new policy\n");
		kdebug_secpolicy(sp);
	}
	return 0;
}

// On success *mp receives a new mbuf that the caller owns; the policy's reference count is left
// alone.
int
ipsec_get_policy(struct secpolicy *sp, struct mbuf **mp)
{
	if (sp == nullptr || mp == nullptr)
		return EINVAL;
	*mp = key_sp2msg(sp);
	if (*mp == nullptr) {
		ipseclog((LOG_DEBUG, "ipsec_get_policy: No more memory.\n"));
		return ENOBUFS;
	}
	(*mp)->m_type = MT_SOOPTS;
	if (dbg(KEYDEBUG_IPSEC_DUMP)) {
		printf("ipsec_get_policy:\n");
		kdebug_mbuf(*mp);
	}
	return 0;
}

int
set_policy(struct ipsec_pcbpolicy *pcbsp, void *request, size_t len, int priv, const char *fn)
{
	if (pcbsp == nullptr || request == nullptr || len < 16)
		return EINVAL;
	// Byte 6 of the message is the direction, following the two-byte policy type at offset 4.
	const uint8_t dir = static_cast<uint8_t *>(request)[6];
	struct secpolicy **slot;
	switch (dir) {
	case IPSEC_DIR_INBOUND:
		slot = &pcbsp->in_policy;
		break;
	case IPSEC_DIR_OUTBOUND:
		slot = &pcbsp->out_policy;
		break;
	default:
		ipseclog((LOG_ERR, "%s: invalid direction=%u\n", fn, dir));
		return EINVAL;
	}
	// Both directions are emptied before the change, because a cached result may rest on the
	// socket policy about to be replaced. If the change then fails, the cost is just a fresh
	// lookup.
	ipsec_pcbcache_clear(pcbsp, IPSEC_DIR_ANY);
	return ipsec_set_policy(slot, request, len, priv);
}

int
get_policy(struct ipsec_pcbpolicy *pcbsp, void *request, size_t len, struct mbuf **mp,
    const char *fn)
{
	if (request == nullptr || mp == nullptr || len < 16)
		return EINVAL;
	if (pcbsp == nullptr)
		panic("policy in PCB is NULL");
	const uint8_t dir = static_cast<uint8_t *>(request)[6];
	struct secpolicy *sp;
	switch (dir) {
	case IPSEC_DIR_INBOUND:
		sp = pcbsp->in_policy;
		break;
	case IPSEC_DIR_OUTBOUND:
		sp = pcbsp->out_policy;
		break;
	default:
		ipseclog((LOG_ERR, "%s: invalid direction=%u\n", fn, dir));
		return EINVAL;
	}
	return ipsec_get_policy(sp, mp);
}

// Gives up the record's references, then the cache's, and then the memory; the cache must be
// cleared before free, as it lives inside the record. Nulling *pp makes a second call return 0
// without effect.
int
delete_pcbpolicy(struct ipsec_pcbpolicy **pp)
{
	struct ipsec_pcbpolicy *pcbsp = *pp;
	if (pcbsp == nullptr)
		return 0;
	if (pcbsp->in_policy != nullptr)
		key_freesp(pcbsp->in_policy);
	if (pcbsp->out_policy != nullptr)
		key_freesp(pcbsp->out_policy);
	pcbsp->in_policy = pcbsp->out_policy = nullptr;
	ipsec_pcbcache_clear(pcbsp, IPSEC_DIR_ANY);
	free(pcbsp, M_SECA);
	*pp = nullptr;
	return 0;
}

/* The rejection is counted here for the callers, in the packet's family. */
int
count_reject(int r, bool v6)
{
	if (r)
		(v6 ? ipsec6stat : ipsecstat).in_policy_violation++;
	return r;
}

// Finds the inbound policy by socket, or by address without ports when so is null, and applies it.
// The lookup's reference is dropped only after the verdict, because ipsec_in_reject walks the
// policy's request list.
int
in_reject_so(struct mbuf *m, struct socket *so, bool v6)
{
	if (m == nullptr)
		return 0;
	int error = 0;
	struct secpolicy *sp;
	if (so != nullptr)
		sp = v6 ? ipsec6_getpolicybysock(m, IPSEC_DIR_INBOUND, so, &error) :
		    ipsec4_getpolicybysock(m, IPSEC_DIR_INBOUND, so, &error);
	else
		sp = v6 ? ipsec6_getpolicybyaddr(m, IPSEC_DIR_INBOUND, 1, &error) :
		    ipsec4_getpolicybyaddr(m, IPSEC_DIR_INBOUND, 1, &error);
	if (sp == nullptr)
		return 0;
	const int r = ipsec_in_reject(sp, m);
	if (dbg(KEYDEBUG_IPSEC_STAMP))
		printf(v6 ? "DP ipsec6_in_reject_so call free SP:%p\n" :
		    "DP ipsec4_in_reject_so call free SP:%p\n", sp);
	key_freesp(sp);
	return r;
}

} // namespace

/* Selectors */

int
ipsec_setspidx(struct mbuf *m, struct secpolicyindex *spidx, int needport)
{
	if (m == nullptr)
		panic("ipsec_setspidx: m == 0 passed.");
	memset(spidx, 0, sizeof(*spidx));
	const int total = chain_len(m);
	// The stored packet length must equal the bytes in the chain. The parsers bound their reads by
	// pkthdr.len, so a larger claimed length would make m_copydata run past the end of the chain.
	if (total != m->m_pkthdr.len) {
		if (dbg(KEYDEBUG_IPSEC_DUMP))
			printf("ipsec_setspidx: total of m_len(%d) != pkthdr.len(%d), ignored.\n",
			    total, m->m_pkthdr.len);
		return EINVAL;
	}
	if (m->m_pkthdr.len < (int)sizeof(struct ip)) {
		if (dbg(KEYDEBUG_IPSEC_DUMP))
			printf("ipsec_setspidx: pkthdr.len(%d) < sizeof(struct ip), ignored.\n",
			    m->m_pkthdr.len);
		return EINVAL;
	}
	uint8_t first;
	m_copydata(m, 0, 1, &first);
	// The IP version is the upper half of the first byte: 0x45 >> 4 is 4 and 0x60 >> 4 is 6. IPv6
	// then needs its own length check, since the one above covers just the 20 bytes of an IPv4
	// header.
	switch (first >> 4) {
	case 4:
		ipsec4_spidx_addrs(m, spidx);
		ipsec4_get_ulp(m, spidx, needport);
		return 0;
	case 6:
		if (m->m_pkthdr.len < (int)sizeof(struct ip6_hdr)) {
			if (dbg(KEYDEBUG_IPSEC_DUMP))
				printf("ipsec_setspidx: pkthdr.len(%d) < sizeof(struct ip6_hdr), "
				    "ignored.\n", m->m_pkthdr.len);
			return EINVAL;
		}
		ipsec6_spidx_addrs(m, spidx);
		ipsec6_get_ulp(m, spidx, needport);
		return 0;
	default:
		if (dbg(KEYDEBUG_IPSEC_DUMP))
			printf("ipsec_setspidx: unknown IP version %u, ignored.\n", first >> 4);
		return EINVAL;
	}
}

/* Lookups */

struct secpolicy *
ipsec4_getpolicybysock(struct mbuf *m, u_int dir, struct socket *so, int *error)
{
	return getpolicybysock(m, dir, so, error, false);
}

struct secpolicy *
ipsec6_getpolicybysock(struct mbuf *m, u_int dir, struct socket *so, int *error)
{
	return getpolicybysock(m, dir, so, error, true);
}

struct secpolicy *
ipsec4_getpolicybyaddr(struct mbuf *m, u_int dir, int flag, int *error)
{
	return getpolicybyaddr(m, dir, flag, error, false);
}

struct secpolicy *
ipsec6_getpolicybyaddr(struct mbuf *m, u_int dir, int flag, int *error)
{
	return getpolicybyaddr(m, dir, flag, error, true);
}

/* Records */

int
ipsec_init_pcbpolicy(struct socket *so, struct ipsec_pcbpolicy **policy)
{
	if (so == nullptr || policy == nullptr)
		panic("ipsec_init_pcbpolicy: NULL pointer was passed.");
	if (ipsec_pcb_entrust_in == nullptr) {
		ipsec_pcb_entrust_in = make_entrust(IPSEC_DIR_INBOUND);
		if (ipsec_pcb_entrust_in == nullptr)
			return ENOBUFS;
	}
	if (ipsec_pcb_entrust_out == nullptr) {
		ipsec_pcb_entrust_out = make_entrust(IPSEC_DIR_OUTBOUND);
		// The inbound policy is undone too, so that the pair exists completely or not at all and
		// the next call starts over.
		if (ipsec_pcb_entrust_out == nullptr) {
			key_freesp(ipsec_pcb_entrust_in);
			ipsec_pcb_entrust_in = nullptr;
			return ENOBUFS;
		}
	}
	auto *p = static_cast<struct ipsec_pcbpolicy *>(
	    malloc(sizeof(struct ipsec_pcbpolicy), M_SECA, M_NOSLEEP | M_ZEROED));
	if (p == nullptr) {
		ipseclog((LOG_DEBUG, "ipsec_init_pcbpolicy: No more memory.\n"));
		return ENOBUFS;
	}
	memset(p, 0, sizeof(*p));
	// Decided once, from the socket owner's uid; it selects which branch of getpolicybysock
	// applies to this socket.
	p->privileged = so->so_owneruid == 0 ? 1 : 0;
	p->in_policy = ipsec_pcb_entrust_in;
	p->out_policy = ipsec_pcb_entrust_out;
	// One reference for each slot filled, matching the key_freesp calls in delete_pcbpolicy.
	ipsec_pcb_entrust_in->refcnt++;
	ipsec_pcb_entrust_out->refcnt++;
	*policy = p;
	return 0;
}

// Both records must already hold policies in both slots, as ipsec_init_pcbpolicy leaves them.
// IPSEC policies are cloned; other kinds are shared by adding a reference. If cloning fails
// midway, a direction already copied stays copied and the rest keep their old policy, so every
// slot still owns a valid reference.
int
ipsec_copy_pcbpolicy(struct ipsec_pcbpolicy *old, struct ipsec_pcbpolicy *nw)
{
	if (old == nullptr || nw == nullptr)
		return 0;
	struct secpolicy **from[2] = {&old->in_policy, &old->out_policy};
	struct secpolicy **to[2] = {&nw->in_policy, &nw->out_policy};
	for (int i = 0; i < 2; i++) {
		struct secpolicy *sp = *from[i];
		struct secpolicy *copy;
		if (sp->policy == IPSEC_POLICY_IPSEC) {
			copy = ipsec_policy_clone(sp);
			if (copy == nullptr)
				return ENOBUFS;
		} else {
			copy = sp;
			copy->refcnt++;
		}
		key_freesp(*to[i]);
		*to[i] = copy;
	}
	nw->privileged = old->privileged;
	return 0;
}

int
ipsec4_delete_pcbpolicy(struct inpcb *inp)
{
	if (inp == nullptr)
		panic("ipsec4_delete_pcbpolicy: NULL pointer was passed.");
	return delete_pcbpolicy(&inp->inp_head.ph_sp);
}

int
ipsec6_delete_pcbpolicy(struct in6pcb *in6p)
{
	if (in6p == nullptr)
		panic("ipsec6_delete_pcbpolicy: NULL pointer was passed.");
	return delete_pcbpolicy(&in6p->in6p_head.ph_sp);
}

// From here on cache hits skip the selector test, so entries gathered while the socket was
// unconnected must not survive.
int
ipsec_pcbconn(struct ipsec_pcbpolicy *pcbsp)
{
	if (pcbsp == nullptr)
		return 0;
	pcbsp->conn_flags |= IPSEC_PCBCONN_CONNECTED;
	ipsec_pcbcache_clear(pcbsp, IPSEC_DIR_ANY);
	return 0;
}

// Entries cached while connected were stored with hints that no longer apply; clearing them makes
// the next packet go through a full lookup.
int
ipsec_pcbdisconn(struct ipsec_pcbpolicy *pcbsp)
{
	if (pcbsp == nullptr)
		return 0;
	pcbsp->conn_flags &= ~IPSEC_PCBCONN_CONNECTED;
	ipsec_pcbcache_clear(pcbsp, IPSEC_DIR_ANY);
	return 0;
}

// Quick test for callers that want to avoid the lookup. The generation must match as well, because
// a hint from before a database change says nothing about the present policies. The direction
// indexes the cache directly and must be a valid one.
bool
ipsec_pcb_skip_ipsec(const struct ipsec_pcbpolicy *pcbsp, int dir)
{
	return pcbsp != nullptr && pcbsp->cache[dir].hint == IPSEC_PCBHINT_NO &&
	    pcbsp->cache[dir].generation == ipsec_spdgen;
}

/* Socket options */

int
ipsec4_set_policy(struct inpcb *inp, int, void *request, size_t len, int priv)
{
	if (inp == nullptr || request == nullptr || len < 16)
		return EINVAL;
	return set_policy(inp->inp_head.ph_sp, request, len, priv, "ipsec4_set_policy");
}

int
ipsec6_set_policy(struct in6pcb *in6p, int, void *request, size_t len, int priv)
{
	if (in6p == nullptr || request == nullptr || len < 16)
		return EINVAL;
	return set_policy(in6p->in6p_head.ph_sp, request, len, priv, "ipsec6_set_policy");
}

int
ipsec4_get_policy(struct inpcb *inp, void *request, size_t len, struct mbuf **mp)
{
	if (inp == nullptr)
		return EINVAL;
	return get_policy(inp->inp_head.ph_sp, request, len, mp, "ipsec4_get_policy");
}

int
ipsec6_get_policy(struct in6pcb *in6p, void *request, size_t len, struct mbuf **mp)
{
	if (in6p == nullptr)
		return EINVAL;
	return get_policy(in6p->in6p_head.ph_sp, request, len, mp, "ipsec6_get_policy");
}

/* Levels */

unsigned
ipsec_get_reqlevel(struct ipsecrequest *isr, int family)
{
	if (isr == nullptr || isr->sp == nullptr)
		panic("ipsec_get_reqlevel: NULL pointer is passed.");
	int esp_trans, esp_net, ah_trans, ah_net;
	switch (family) {
	case AF_INET:
		esp_trans = ip4_esp_trans_deflev;
		esp_net = ip4_esp_net_deflev;
		ah_trans = ip4_ah_trans_deflev;
		ah_net = ip4_ah_net_deflev;
		break;
	case AF_INET6:
		esp_trans = ip6_esp_trans_deflev;
		esp_net = ip6_esp_net_deflev;
		ah_trans = ip6_ah_trans_deflev;
		ah_net = ip6_ah_net_deflev;
		break;
	default:
		panic("key_get_reqlevel: Unknown family. %d",
		    isr->sp->spidx != nullptr ? isr->sp->spidx->src.ss_family : -1);
	}
	switch (isr->level) {
	case IPSEC_LEVEL_USE:
		return IPSEC_LEVEL_USE;
	case IPSEC_LEVEL_REQUIRE:
	case IPSEC_LEVEL_UNIQUE:
		return IPSEC_LEVEL_REQUIRE;
	case IPSEC_LEVEL_DEFAULT: {
		const bool tunnel = isr->saidx.mode == IPSEC_MODE_TUNNEL;
		switch (isr->saidx.proto) {
		case IPPROTO_ESP:
			return (unsigned)(tunnel ? esp_net : esp_trans);
		case IPPROTO_AH:
			return (unsigned)(tunnel ? ah_net : ah_trans);
		case IPPROTO_IPCOMP:
			// Compression adds no protection, so by default a packet that arrives uncompressed is
			// acceptable.
			return IPSEC_LEVEL_USE;
		case IPPROTO_IPV4:
		case IPPROTO_IPV6:
			return IPSEC_LEVEL_REQUIRE;
		default:
			panic("ipsec_get_reqlevel: Illegal protocol defined %u\n", isr->saidx.proto);
		}
	}
	default:
		panic("ipsec_get_reqlevel: Illegal IPsec level %u", isr->level);
	}
}

/* Inbound checks */

int
ipsec_in_reject(struct secpolicy *sp, struct mbuf *m)
{
	if (dbg(KEYDEBUG_IPSEC_DATA)) {
		printf("ipsec_in_reject: using SP\n");
		kdebug_secpolicy(sp);
	}
	switch (sp->policy) {
	case IPSEC_POLICY_DISCARD:
		return 1;
	case IPSEC_POLICY_NONE:
	case IPSEC_POLICY_BYPASS:
		return 0;
	case IPSEC_POLICY_IPSEC:
		break;
	default:
		panic("ipsec_in_reject: Invalid policy found. %d", sp->policy);
	}
	/* The packet's own family decides the default levels. */
	uint8_t first = 0x40;
	if (m->m_len > 0)
		first = *reinterpret_cast<const uint8_t *>(m->m_data);
	const int family = (first >> 4) == 6 ? AF_INET6 : AF_INET;
	int need_auth = 0, need_conf = 0, need_icv = 0;
	// Requests below REQUIRE cannot cause a rejection and are skipped. The counters matter only as
	// zero or nonzero.
	for (struct ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next) {
		if (ipsec_get_reqlevel(isr, family) != IPSEC_LEVEL_REQUIRE)
			continue;
		switch (isr->saidx.proto) {
		case IPPROTO_ESP:
			need_conf++;
			// ESP demands an integrity check just when an SA is attached that uses an
			// authentication algorithm; otherwise decryption alone is required.
			if (isr->sav != nullptr && isr->sav->flags == SADB_X_EXT_NONE &&
			    isr->sav->alg_auth != SADB_AALG_NONE)
				need_icv++;
			break;
		case IPPROTO_AH:
			need_auth++;
			need_icv++;
			break;
		default:
			break;
		}
	}
	if (dbg(KEYDEBUG_IPSEC_DUMP))
		printf("ipsec_in_reject: auth:%d conf:%d icv:%d m_flags:%x\n", need_auth,
		    need_conf, need_icv, m->m_flags);
	// Confidentiality is tested first and must hold in addition to the rest. With both ESP and AH
	// required, a packet marked MB_DECRYPTED but not MB_AUTHIPHDR passes this line and is rejected
	// by the next test. AH also raises need_icv, but the header check settles that case, so
	// MB_AUTHIPDGM is consulted only when no AH is required.
	if (need_conf && (m->m_flags & MB_DECRYPTED) == 0)
		return 1;
	if (need_auth)
		return (m->m_flags & MB_AUTHIPHDR) ? 0 : 1;
	if (need_icv)
		return (m->m_flags & MB_AUTHIPDGM) ? 0 : 1;
	return 0;
}

int
ipsec4_in_reject_so(struct mbuf *m, struct socket *so)
{
	return count_reject(in_reject_so(m, so, false), false);
}

int
ipsec6_in_reject_so(struct mbuf *m, struct socket *so)
{
	return count_reject(in_reject_so(m, so, true), true);
}

// Without a control block the check falls back to the lookup by address; a control block without a
// socket is a broken invariant and panics.
int
ipsec4_in_reject(struct mbuf *m, struct inpcb *inp)
{
	if (inp == nullptr)
		return ipsec4_in_reject_so(m, nullptr);
	if (inp->inp_head.ph_socket == nullptr)
		panic("ipsec4_in_reject: invalid inpcb/socket");
	return ipsec4_in_reject_so(m, inp->inp_head.ph_socket);
}

int
ipsec6_in_reject(struct mbuf *m, struct in6pcb *in6p)
{
	if (in6p == nullptr)
		return ipsec6_in_reject_so(m, nullptr);
	if (in6p->in6p_head.ph_socket == nullptr)
		panic("ipsec6_in_reject: invalid in6p/socket");
	return ipsec6_in_reject_so(m, in6p->in6p_head.ph_socket);
}

/* Header sizes */

size_t
ipsec_hdrsiz(struct secpolicy *sp)
{
	if (dbg(KEYDEBUG_IPSEC_DATA)) {
		printf("ipsec_hdrsiz: using SP\n");
		kdebug_secpolicy(sp);
	}
	switch (sp->policy) {
	case IPSEC_POLICY_DISCARD:
	case IPSEC_POLICY_NONE:
	case IPSEC_POLICY_BYPASS:
		return 0;
	case IPSEC_POLICY_IPSEC:
		break;
	default:
		panic("ipsec_hdrsiz: Invalid policy found. %d", sp->policy);
	}
	size_t siz = 0;
	for (struct ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next) {
		size_t n = 0;
		switch (isr->saidx.proto) {
		case IPPROTO_ESP:
			n = esp_hdrsiz(isr);
			break;
		case IPPROTO_AH:
			n = ah_hdrsiz(isr);
			break;
		case IPPROTO_IPCOMP:
			n = sizeof(struct ipcomp);
			break;
		default:
			break;
		}
		// Tunnel mode adds an outer IP header whose size depends on the tunnel endpoint's family,
		// not on the packet being sent. An unknown family is logged and adds nothing.
		if (isr->saidx.mode == IPSEC_MODE_TUNNEL) {
			switch (isr->saidx.dst.ss_family) {
			case AF_INET:
				n += sizeof(struct ip);
				break;
			case AF_INET6:
				n += sizeof(struct ip6_hdr);
				break;
			default:
				ipseclog((LOG_ERR, "ipsec_hdrsiz: unknown AF %d in IPsec tunnel SA\n",
				    isr->saidx.dst.ss_family));
				break;
			}
		}
		siz += n;
	}
	return siz;
}

// Finds the policy the same way as the inbound check, by socket or by address without ports, and
// frees it after measuring. A null packet or a failed lookup gives 0, which a caller cannot tell
// from a policy that needs no headers.
size_t
ipsec4_hdrsiz(struct mbuf *m, u_int dir, struct inpcb *inp)
{
	if (m == nullptr)
		return 0;
	int error = 0;
	struct secpolicy *sp;
	if (inp != nullptr) {
		if (inp->inp_head.ph_socket == nullptr)
			panic("ipsec4_hdrsize: why is socket NULL but there is PCB.");
		sp = ipsec4_getpolicybysock(m, dir, inp->inp_head.ph_socket, &error);
	} else
		sp = ipsec4_getpolicybyaddr(m, dir, 1, &error);
	if (sp == nullptr)
		return 0;
	const size_t size = ipsec_hdrsiz(sp);
	if (dbg(KEYDEBUG_IPSEC_STAMP))
		printf("DP ipsec4_hdrsiz call free SP:%p\n", sp);
	if (dbg(KEYDEBUG_IPSEC_DATA))
		printf("ipsec4_hdrsiz: size:%lu.\n", (unsigned long)size);
	key_freesp(sp);
	return size;
}

// IPv6 counterpart of ipsec4_hdrsiz, with the same ownership rule: the looked-up policy is
// released here and only the size leaves the function.
size_t
ipsec6_hdrsiz(struct mbuf *m, int dir, struct in6pcb *in6p)
{
	if (m == nullptr)
		return 0;
	int error = 0;
	struct secpolicy *sp;
	if (in6p != nullptr) {
		if (in6p->in6p_head.ph_socket == nullptr)
			panic("ipsec6_hdrsize: why is socket NULL but there is PCB.");
		sp = ipsec6_getpolicybysock(m, (u_int)dir, in6p->in6p_head.ph_socket, &error);
	} else
		sp = ipsec6_getpolicybyaddr(m, (u_int)dir, 1, &error);
	if (sp == nullptr)
		return 0;
	const size_t size = ipsec_hdrsiz(sp);
	if (dbg(KEYDEBUG_IPSEC_STAMP))
		printf("DP ipsec6_hdrsiz call free SP:%p\n", sp);
	if (dbg(KEYDEBUG_IPSEC_DATA))
		printf("ipsec6_hdrsiz: size:%lu.\n", (unsigned long)size);
	key_freesp(sp);
	return size;
}

KERNEL_END

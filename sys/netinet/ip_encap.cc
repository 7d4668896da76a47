// The encapsulation dispatcher (ip_encap.h): registration, look-up, delivery and the
// relay of ICMPv6 errors to tunnel owners.
#include <cstdarg>

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "machine/intr.h"
#include "net/radix.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_var.h"
#include "netinet/ip_encap.h"
#include "netinet6/in6.h"
#include "netinet6/ip6.h"
#include "netinet6/ip6_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/raw_ip6.h"

KERNEL_BEGIN

ListHead<encap_entry> encaptab;
struct radix_node_head *encap_head[2];

namespace {

bool encap_inited;

int
head_index(int af)
{
	return af == AF_INET ? 0 : 1;
}

int
check_family(int af, const struct sockaddr *sp, const struct sockaddr *dp)
{
	if ((sp == nullptr) != (dp == nullptr))
		return EINVAL;
	if (sp != nullptr && (sp->sa_len != dp->sa_len || sp->sa_family != af ||
	    dp->sa_family != af))
		return EINVAL;
	switch (af) {
	case AF_INET:
		if (sp != nullptr && sp->sa_len != sizeof(struct sockaddr_in))
			return EINVAL;
		return 0;
	case AF_INET6:
		if (sp != nullptr && sp->sa_len != sizeof(struct sockaddr_in6))
			return EINVAL;
		return 0;
	default:
		return EAFNOSUPPORT;
	}
}

bool
same_sa(const struct sockaddr *a, const struct sockaddr *b)
{
	return a->sa_len == b->sa_len && memcmp(a, b, a->sa_len) == 0;
}

/* Links the entry; an address entry also enters its family's tree. */
int
encap_insert(struct encap_entry *ep)
{
	list_insert_head(&encaptab, ep, &encap_entry::chain);
	if (ep->match_fn != nullptr)
		return 0;
	struct radix_node_head *rnh = encap_head[head_index(ep->af)];
	if (rnh == nullptr ||
	    rnh->rnh_addaddr(ep->addr_pack, ep->mask_pack, rnh, ep->nodes) == nullptr) {
		list_remove(ep, &encap_entry::chain);
		return EEXIST;
	}
	return 0;
}

int
encap_unlink(struct encap_entry *ep)
{
	list_remove(ep, &encap_entry::chain);
	if (ep->match_fn != nullptr)
		return 0;
	struct radix_node_head *rnh = encap_head[head_index(ep->af)];
	if (rnh == nullptr || rnh->rnh_deladdr(ep->addr_pack, ep->mask_pack, rnh) == nullptr)
		return ESRCH;
	return 0;
}

void
free_entry(struct encap_entry *ep)
{
	if (ep->addr_pack != nullptr)
		free(ep->addr_pack, M_NETADDR);
	if (ep->mask_pack != nullptr)
		free(ep->mask_pack, M_NETADDR);
	free(ep, M_NETADDR);
}

bool
is_root(const struct radix_node *rn, const struct radix_node_head *rnh)
{
	return (rn->rn_flags & RNODE_ROOT) != 0 || rn == &rnh->rnh_nodes[0] ||
	    rn == &rnh->rnh_nodes[1] || rn == &rnh->rnh_nodes[2];
}

/* The tree's best match, then the function entries that score strictly higher. */
struct encap_entry *
lookup(int af, const void *key, struct mbuf *m, int off, int proto)
{
	struct encap_entry *match = nullptr;
	int prio = 0;
	struct radix_node_head *rnh = encap_head[head_index(af)];
	if (rnh != nullptr) {
		struct radix_node *rn = rnh->rnh_matchaddr(key, rnh);
		if (rn != nullptr && !is_root(rn, rnh)) {
			match = reinterpret_cast<struct encap_entry *>(rn);
			prio = encap_mask_len(match->src_mask) + encap_mask_len(match->dst_mask);
		}
	}
	for (struct encap_entry *ep = list_first(&encaptab); ep != nullptr;
	    ep = list_next(ep, &encap_entry::chain)) {
		if (ep->af != af || (ep->proto != -1 && ep->proto != proto) ||
		    ep->match_fn == nullptr)
			continue;
		const int score = ep->match_fn(m, off, proto, ep->arg);
		if (score > 0 && score > prio) {
			match = ep;
			prio = score;
		}
	}
	return match;
}

void
pack4(uint8_t key[ENCAP_PACK4_LEN], struct in_addr local, struct in_addr remote)
{
	memset(key, 0, ENCAP_PACK4_LEN);
	key[0] = ENCAP_PACK4_LEN;
	struct sockaddr_in sin = {};
	sin.sin_len = sizeof(sin);
	sin.sin_family = AF_INET;
	sin.sin_addr = local;
	memcpy(key + ENCAP_PACK4_ADDR, &sin, sizeof(sin));
	sin.sin_addr = remote;
	memcpy(key + ENCAP_PACK4_ADDR + sizeof(sin), &sin, sizeof(sin));
}

void
pack6(uint8_t key[ENCAP_PACK6_LEN], const struct in6_addr &local, const struct in6_addr &remote)
{
	memset(key, 0, ENCAP_PACK6_LEN);
	key[0] = ENCAP_PACK6_LEN;
	struct sockaddr_in6 sin6 = {};
	sin6.sin6_len = sizeof(sin6);
	sin6.sin6_family = AF_INET6;
	sin6.sin6_addr = local;
	memcpy(key + ENCAP_PACK6_ADDR, &sin6, sizeof(sin6));
	sin6.sin6_addr = remote;
	memcpy(key + ENCAP_PACK6_ADDR + sizeof(sin6), &sin6, sizeof(sin6));
}

struct encap_entry *
lookup6_hdr(const struct ip6_hdr *ip6, struct mbuf *m, int off, int proto, int dir)
{
	uint8_t key[ENCAP_PACK6_LEN];
	if (dir == ENCAP_INBOUND)
		pack6(key, ip6->ip6_dst, ip6->ip6_src);
	else
		pack6(key, ip6->ip6_src, ip6->ip6_dst);
	return lookup(AF_INET6, key, m, off, proto);
}

/* The owner's argument rides on the packet; without a tag the owner sees none. */
void
encap_tag_arg(struct mbuf *m, void *arg)
{
	struct m_tag *t = m_tag_get(PACKET_TAG_ENCAP, sizeof(void *), M_NOSLEEP);
	if (t == nullptr)
		return;
	memcpy(t + 1, &arg, sizeof(void *));
	m_tag_prepend(m, t);
}

} // namespace

void
encap_setkeylen(void)
{
	if (max_keylen < ENCAP_PACK4_LEN)
		max_keylen = ENCAP_PACK4_LEN;
	if (max_keylen < ENCAP_PACK6_LEN)
		max_keylen = ENCAP_PACK6_LEN;
}

void
encap_init(void)
{
	if (encap_inited)
		return;
	encap_inited = true;
	list_init(&encaptab);
	rn_init();
	// The key's length byte and padding are skipped: comparison starts at bit 16.
	(void)rn_inithead(reinterpret_cast<void **>(&encap_head[0]), 16);
	(void)rn_inithead(reinterpret_cast<void **>(&encap_head[1]), 16);
}

int
encap_mask_len(const struct sockaddr *sa)
{
	int len = 0;
	const auto *p = reinterpret_cast<const uint8_t *>(sa);
	for (int i = 2; i < sa->sa_len; i++)
		if (p[i] != 0)
			len += 8;
	return len;
}

struct encap_entry *
encap_attach(int af, int proto, const struct sockaddr *sp, const struct sockaddr *sm,
    const struct sockaddr *dp, const struct sockaddr *dm, const struct protosw *psw, void *arg)
{
	SplGuard guard(splsoftnet());
	if (sp == nullptr || dp == nullptr || sm == nullptr || dm == nullptr ||
	    check_family(af, sp, dp) != 0)
		return nullptr;
	// A mask is read with its address's length: it must be as long.
	if (sm->sa_len != sp->sa_len || dm->sa_len != dp->sa_len)
		return nullptr;

	for (struct encap_entry *ep = list_first(&encaptab); ep != nullptr;
	    ep = list_next(ep, &encap_entry::chain)) {
		if (ep->af != af || ep->proto != proto || ep->match_fn != nullptr)
			continue;
		if (ep->src == nullptr || ep->dst == nullptr || ep->src_mask == nullptr ||
		    ep->dst_mask == nullptr)
			panic("null pointers in encaptab");
		if (same_sa(ep->src, sp) && same_sa(ep->src_mask, sm) && same_sa(ep->dst, dp) &&
		    same_sa(ep->dst_mask, dm))
			return nullptr;
	}

	const int keylen = af == AF_INET ? ENCAP_PACK4_LEN : ENCAP_PACK6_LEN;
	const int at = af == AF_INET ? ENCAP_PACK4_ADDR : ENCAP_PACK6_ADDR;
	auto *ep = static_cast<struct encap_entry *>(
	    malloc(sizeof(struct encap_entry), M_NETADDR, M_NOSLEEP | M_ZEROED));
	if (ep == nullptr)
		return nullptr;
	ep->addr_pack = static_cast<uint8_t *>(malloc((size_t)keylen, M_NETADDR,
	    M_NOSLEEP | M_ZEROED));
	ep->mask_pack = static_cast<uint8_t *>(malloc((size_t)keylen, M_NETADDR,
	    M_NOSLEEP | M_ZEROED));
	if (ep->addr_pack == nullptr || ep->mask_pack == nullptr) {
		free_entry(ep);
		return nullptr;
	}
	ep->af = af;
	ep->proto = proto;
	ep->addr_pack[0] = (uint8_t)keylen;
	ep->mask_pack[0] = (uint8_t)keylen;
	ep->src = reinterpret_cast<struct sockaddr *>(ep->addr_pack + at);
	ep->src_mask = reinterpret_cast<struct sockaddr *>(ep->mask_pack + at);
	ep->dst = reinterpret_cast<struct sockaddr *>(ep->addr_pack + at + sp->sa_len);
	ep->dst_mask = reinterpret_cast<struct sockaddr *>(ep->mask_pack + at + sp->sa_len);
	memcpy(ep->src, sp, sp->sa_len);
	memcpy(ep->src_mask, sm, sp->sa_len);
	memcpy(ep->dst, dp, dp->sa_len);
	memcpy(ep->dst_mask, dm, dp->sa_len);
	ep->psw = psw;
	ep->arg = arg;
	if (encap_insert(ep) != 0) {
		free_entry(ep);
		return nullptr;
	}
	return ep;
}

struct encap_entry *
encap_attach_func(int af, int proto, encap_match_fn fn, const struct protosw *psw, void *arg)
{
	SplGuard guard(splsoftnet());
	if (fn == nullptr || check_family(af, nullptr, nullptr) != 0)
		return nullptr;
	auto *ep = static_cast<struct encap_entry *>(
	    malloc(sizeof(struct encap_entry), M_NETADDR, M_NOSLEEP | M_ZEROED));
	if (ep == nullptr)
		return nullptr;
	ep->af = af;
	ep->proto = proto;
	ep->match_fn = fn;
	ep->psw = psw;
	ep->arg = arg;
	(void)encap_insert(ep);
	return ep;
}

int
encap_detach(struct encap_entry *cookie)
{
	struct encap_entry *ep = list_first(&encaptab);
	while (ep != nullptr && ep != cookie)
		ep = list_next(ep, &encap_entry::chain);
	if (ep == nullptr)
		return ENOENT;
	const int error = encap_unlink(ep);
	// Off the list either way: nothing can find the entry again, so it is freed too.
	free_entry(ep);
	return error;
}

struct encap_entry *
encap4_lookup(struct mbuf **mp, int off, int proto, int dir)
{
	if ((*mp)->m_len < (int)sizeof(struct ip) &&
	    (*mp = m_pullup(*mp, (int)sizeof(struct ip))) == nullptr)
		return nullptr;
	const auto *ip = reinterpret_cast<const struct ip *>((*mp)->m_data);
	uint8_t key[ENCAP_PACK4_LEN];
	if (dir == ENCAP_INBOUND)
		pack4(key, ip->ip_dst, ip->ip_src);
	else
		pack4(key, ip->ip_src, ip->ip_dst);
	return lookup(AF_INET, key, *mp, off, proto);
}

struct encap_entry *
encap6_lookup(struct mbuf **mp, int off, int proto, int dir)
{
	if ((*mp)->m_len < (int)sizeof(struct ip6_hdr) &&
	    (*mp = m_pullup(*mp, (int)sizeof(struct ip6_hdr))) == nullptr)
		return nullptr;
	return lookup6_hdr(reinterpret_cast<const struct ip6_hdr *>((*mp)->m_data), *mp, off,
	    proto, dir);
}

void
encap4_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	const int off = va_arg(ap, int);
	const int proto = va_arg(ap, int);
	va_end(ap);

	struct encap_entry *ep = encap4_lookup(&m, off, proto, ENCAP_INBOUND);
	if (m == nullptr) {
		ipstat.no_tunnel++;
		return;
	}
	if (ep == nullptr) {
		rip_input(m, off, proto);
		return;
	}
	if (ep->psw == nullptr || ep->psw->pr_input == nullptr) {
		m_freem(m);
		return;
	}
	encap_tag_arg(m, ep->arg);
	(*ep->psw->pr_input)(m, off, proto);
}

int
encap6_input(struct mbuf **mp, int *offp, int proto)
{
	struct encap_entry *ep = encap6_lookup(mp, *offp, proto, ENCAP_INBOUND);
	if (*mp == nullptr) {
		ip6stat.no_gif++;
		return IPPROTO_DONE;
	}
	if (ep == nullptr)
		return rip6_input(mp, offp, proto);
	if (ep->psw == nullptr || ep->psw->pr_input == nullptr) {
		m_freem(*mp);
		*mp = nullptr;
		return IPPROTO_DONE;
	}
	encap_tag_arg(*mp, ep->arg);
	return ip6_row_input(ep->psw)(mp, offp, proto);
}

void *
encap6_ctlinput(int cmd, struct sockaddr *sa, void *param)
{
	if (sa == nullptr || sa->sa_family != AF_INET6 || sa->sa_len != sizeof(struct sockaddr_in6))
		return nullptr;
	if ((unsigned)cmd >= PRC_NCMDS)
		return nullptr;
	void *const received = param;
	void *d = param;
	if (cmd == PRC_HOSTDEAD)
		d = nullptr;
	else if (cmd != PRC_MSGSIZE && inet6ctlerrmap[cmd] == 0)
		return nullptr;

	struct icmp6_ctlparam *ip6cp = static_cast<struct icmp6_ctlparam *>(d);
	int nxt = -1;
	if (ip6cp != nullptr)
		nxt = ip6cp->next_header;

	if (ip6cp != nullptr && ip6cp->inner_ip6 != nullptr && cmd == PRC_MSGSIZE) {
		// The quoted packet is ours: its source is the local end.
		const bool owned = lookup6_hdr(ip6cp->inner_ip6, ip6cp->packet, ip6cp->offset, nxt,
		    ENCAP_OUTBOUND) != nullptr;
		icmp6_mtudisc_update(ip6cp, owned ? 1 : 0);
	}

	for (struct encap_entry *ep = list_first(&encaptab); ep != nullptr;
	    ep = list_next(ep, &encap_entry::chain)) {
		if (ep->af != AF_INET6 || (ep->proto != -1 && ep->proto != nxt))
			continue;
		if (ep->psw != nullptr && ep->psw->pr_ctlinput != nullptr)
			(void)(*ep->psw->pr_ctlinput)(cmd, sa, d);
	}
	rip6_ctlinput(cmd, sa, received);
	return nullptr;
}

void *
encap_getarg(struct mbuf *m)
{
	struct m_tag *t = m_tag_find(m, PACKET_TAG_ENCAP, nullptr);
	if (t == nullptr)
		return nullptr;
	void *arg;
	memcpy(&arg, t + 1, sizeof(void *));
	m_tag_delete(m, t);
	return arg;
}

KERNEL_END

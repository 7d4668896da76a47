// Making an interface IPv6-capable when it comes up (::1 on loopback, a link-local
// address from the interface identifier, the fe80::/64 prefix), the identifier itself,
// the node-information group, and taking all IPv6 state away when the interface goes.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/log.h"
#include "kern/socket.h"
#include "kern/sysctl.h"
#include "lib/kernel-support/md5.h"
#include "net/if.h"
#include "net/route.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

// Brings IPv6 up on an interface: in6_ifattach screens it by type, MTU and multicast ability, then
// installs addresses through in6_update_ifa with requests built by new_request. The link-local
// path asks in6_ifid_select for the low 64 bits, which tries the interface, an alternate, the
// other interfaces and finally a hash of the host name. in6_ifdetach undoes this and purges
// neighbour state both before and after the addresses go. Link-scoped addresses carry the
// interface index in their second 16-bit word, so code that builds or compares them must embed it
// too.
KERNEL_BEGIN

u_long in6_maxmtu;
int ip6_auto_linklocal = 1;

namespace {

constexpr uint8_t EUI64_GBIT = 0x01;	/* group */
constexpr uint8_t EUI64_UBIT = 0x02;	/* universal */

/* An alias request for a new address of the interface with infinite lifetimes. */
struct in6_aliasreq
new_request(struct ifnet *ifp, const struct in6_addr *addr, int plen)
{
	struct in6_aliasreq ifra;
	// Fields not set below, such as ifra_dstaddr, reach in6_update_ifa as zero unless the caller
	// fills them in.
	memset(&ifra, 0, sizeof(ifra));
	memcpy(ifra.ifra_name, ifp->if_fullname, IFNAMSIZ);
	sin6_set(&ifra.ifra_addr, addr);
	ifra.ifra_prefixmask.sin6_len = sizeof(struct sockaddr_in6);
	ifra.ifra_prefixmask.sin6_family = AF_INET6;
	in6_prefixlen2mask(&ifra.ifra_prefixmask.sin6_addr, plen);
	ifra.ifra_flags = IN6_IFF_NODAD;
	ifra.ifra_lifetime.lt_valid_secs = ND6_INFINITE_LIFETIME;
	ifra.ifra_lifetime.lt_pref_secs = ND6_INFINITE_LIFETIME;
	return ifra;
}

// An empty range counts as a match, so callers must pass a length they have already checked.
bool
all_bytes(const uint8_t *p, int len, uint8_t v)
{
	for (int i = 0; i < len; i++)
		if (p[i] != v)
			return false;
	return true;
}

int
in6_ifattach_loopback(struct ifnet *ifp)
{
	struct in6_addr lo = {};
	lo.s6_addr32[3] = htonl(1);
	struct in6_aliasreq ifra = new_request(ifp, &lo, 128);
	sin6_set(&ifra.ifra_dstaddr, &lo);
	const int error = in6_update_ifa(ifp, &ifra, nullptr);
	if (error != 0) {
		if (nd6_debug)
			log(LOG_ERR, "in6_ifattach_loopback: failed to configure the loopback "
			    "address on %s (errno=%d)\n", ifp->if_fullname, error);
		return -1;
	}
	return 0;
}

// Returns 0 when the address and its prefix are in place, -1 when the address is refused, and
// otherwise the result of nd6_prelist_add.
int
in6_ifattach_linklocal(struct ifnet *ifp, struct ifnet *altifp)
{
	struct in6_addr a = {};
	a.s6_addr16[0] = htons(0xfe80);
	// For interface index 3 the address starts fe80:3::. The embedded index keeps equal link-local
	// addresses on different links distinct.
	a.s6_addr16[1] = htons(ifp->if_table_index);
	if (ifp->if_status_flags & IFFL_LOOPBACK)
		a.s6_addr32[3] = htonl(1);
	else
		(void)in6_ifid_select(ifp, altifp, &a);
	struct in6_aliasreq ifra = new_request(ifp, &a, 64);
	const int error = in6_update_ifa(ifp, &ifra, nullptr);
	if (error != 0) {
		if (error != EAFNOSUPPORT && nd6_debug)
			log(LOG_NOTICE, "in6_ifattach_linklocal: failed to configure a link-local "
			    "address on %s (errno=%d)\n", ifp->if_fullname, error);
		return -1;
	}
	// The request gives back no pointer, so the new record is looked up. Not finding it after a
	// successful update is treated as fatal.
	struct in6_ifaddr *ia = in6ifa_ifpforlinklocal(ifp, 0);
	if (ia == nullptr)
		panic("ia == NULL in in6_ifattach_linklocal");
	// Made without detection so that in6_if_up starts it for every tentative address.
	if (in6if_do_dad(ifp) && !(ifp->if_status_flags & IFFL_POINTTOPOINT)) {
		ia->ia_aflags &= ~IN6_IFF_NODAD;
		ia->ia_aflags |= IN6_IFF_TENTATIVE;
	}

	struct nd_prefix pr;
	memset(&pr, 0, sizeof(pr));
	pr.pr_ifp = ifp;
	in6_prefixlen2mask(&pr.pr_mask, 64);
	struct in6_addr prefix;
	// Masking to 64 bits drops the identifier but keeps the embedded index, so the prefix entry is
	// particular to this link.
	for (int i = 0; i < 4; i++)
		prefix.s6_addr32[i] = a.s6_addr32[i] & pr.pr_mask.s6_addr32[i];
	sin6_set(&pr.pr_prefix, &prefix);
	pr.pr_plen = (uint8_t)in6_mask2len(&pr.pr_mask, nullptr);
	pr.pr_vltime = pr.pr_pltime = ND6_INFINITE_LIFETIME;
	pr.pr_raflags = PR_RAF_ONLINK | PR_RAF_AUTO;
	// A prefix already on the list is kept, so a repeated call adds no duplicate.
	if (nd6_prefix_lookup(&pr) == nullptr)
		return nd6_prelist_add(&pr, nullptr, nullptr);
	return 0;
}

} // namespace

// Takes the first link-level address of nonzero length and turns it into bytes 8 to 15 of in6. On
// -1 those bytes may already have been overwritten, so a caller must not rely on them after a
// failure.
int
in6_ifid_hardware(struct ifnet *ifp, struct in6_addr *in6)
{
	struct sockaddr_link *sdl = nullptr;
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list); ifa != nullptr;
	    ifa = tailq_next(ifa, &ifaddr::ifa_list_link)) {
		if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_LINK)
			continue;
		auto *s = reinterpret_cast<struct sockaddr_link *>(ifa->ifa_addr);
		if (s->sdl_alen == 0)
			continue;
		sdl = s;
		break;
	}
	// The 8 fixed bytes, the interface name and the address must together fit in sdl_size, because
	// the address lies behind the name.
	if (sdl == nullptr || 8 + sdl->sdl_namelen + sdl->sdl_alen > sdl->sdl_size)
		return -1;
	const uint8_t *ll = sdl_lladdr(sdl);
	int len = sdl->sdl_alen;
	const int type = ifp->if_stats.ifs_type;
	if ((type == IFT_IEEE80211 || type == IFT_IEEE1394) && len > 8)
		len = 8;
	uint8_t *id = &in6->s6_addr[8];
	switch (type) {
	case IFT_ETHER:
	case IFT_FDDI:
	case IFT_ATM:
	case IFT_IEEE80211:
	case IFT_IEEE1394:
		if (len != 8 && len != 6)
			return -1;
		// An address of all zeros or all ones cannot tell one interface from another.
		if (all_bytes(ll, len, 0x00) || all_bytes(ll, len, 0xff))
			return -1;
		if (len == 8) {
			memcpy(id, ll, 8);
		} else {
			// A 6-byte address is split around ff fe: 00 11 22 33 44 55 becomes 00 11 22 ff fe 33
			// 44 55, and the flip below makes the first byte 02.
			id[0] = ll[0];
			id[1] = ll[1];
			id[2] = ll[2];
			id[3] = 0xff;
			id[4] = 0xfe;
			id[5] = ll[3];
			id[6] = ll[4];
			id[7] = ll[5];
		}
		break;
	case IFT_ARCNET:
		if (len != 1 || ll[0] == 0)
			return -1;
		memset(id, 0, 8);
		id[7] = ll[0];
		// Set here so that the flip below clears it: address 2a ends as seven zero bytes and 2a,
		// marked as local, which stops in6_ifid_select from lending it to another link.
		id[0] = EUI64_UBIT;
		break;
	default:
		return -1;
	}
	// A group address cannot name a single interface.
	if (id[0] & EUI64_GBIT)
		return -1;
	id[0] ^= EUI64_UBIT;
	// Runs after the flip, so 02 followed by seven zeros is refused just as eight zeros are.
	if ((id[0] & ~(EUI64_GBIT | EUI64_UBIT)) == 0 && all_bytes(id + 1, 7, 0x00))
		return -1;
	return 0;
}

// The interface is ignored, so interfaces that fall back to this share one identifier, and it
// stays the same as long as the host name does.
int
in6_ifid_hostname(struct ifnet *, struct in6_addr *in6)
{
	MD5_CTX ctx;
	uint8_t digest[MD5_DIGEST_LENGTH];
	MD5Init(&ctx);
	MD5Update(&ctx, reinterpret_cast<const u_char *>(hostname), (u_int)hostnamelen);
	MD5Final(digest, &ctx);
	memcpy(&in6->s6_addr[8], digest, 8);
	// With both bits clear the result claims neither global uniqueness nor a group.
	in6->s6_addr[8] &= (uint8_t)~(EUI64_GBIT | EUI64_UBIT);
	return 0;
}

// Always returns 0, since the host name hash cannot fail. Failed or rejected candidates may leave
// bytes behind, but the source finally used overwrites all eight.
int
in6_ifid_select(struct ifnet *ifp, struct ifnet *altifp, struct in6_addr *in6)
{
	if (in6_ifid_hardware(ifp, in6) == 0) {
		if (nd6_debug)
			log(LOG_DEBUG, "%s: got interface identifier from itself\n",
			    ifp->if_fullname);
		goto success;
	}
	if (altifp != nullptr && in6_ifid_hardware(altifp, in6) == 0) {
		if (nd6_debug)
			log(LOG_DEBUG, "%s: got interface identifier from %s\n", ifp->if_fullname,
			    altifp->if_fullname);
		goto success;
	}
	for (struct ifnet *other = tailq_first(&ifnet); other != nullptr;
	    other = tailq_next(other, &ifnet::if_list_link)) {
		if (other == ifp)
			continue;
		if (in6_ifid_hardware(other, in6) != 0)
			continue;
		// Only a globally unique identifier may be used on a second link.
		if ((in6->s6_addr[8] & EUI64_UBIT) == 0)
			continue;
		if (nd6_debug)
			log(LOG_DEBUG, "%s: borrow interface identifier from %s\n",
			    ifp->if_fullname, other->if_fullname);
		goto success;
	}
	(void)in6_ifid_hostname(ifp, in6);
	if (nd6_debug)
		log(LOG_DEBUG, "%s: interface identifier generated by random number\n",
		    ifp->if_fullname);
success:
	if (nd6_debug)
		log(LOG_INFO, "%s: ifid: %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x\n",
		    ifp->if_fullname, in6->s6_addr[8], in6->s6_addr[9], in6->s6_addr[10],
		    in6->s6_addr[11], in6->s6_addr[12], in6->s6_addr[13], in6->s6_addr[14],
		    in6->s6_addr[15]);
	return 0;
}

int
in6_nigroup(struct ifnet *ifp, const char *name, int namelen, struct sockaddr_in6 *sa6)
{
	if (name == nullptr || namelen <= 0)
		return -1;
	int len = 0;
	while (len < namelen && name[len] != '\0' && name[len] != '.')
		len++;
	// A label of 63 bytes plus its length byte fills the 64-byte buffer exactly.
	if (len > 63)
		return -1;
	u_char label[64];
	// The first label is hashed as a length byte and lower-case letters: Foo.example gives 3, f,
	// o, o. Names that differ in case alone therefore share a group.
	label[0] = (u_char)len;
	for (int i = 0; i < len; i++) {
		const char c = name[i];
		label[1 + i] = (u_char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
	}
	MD5_CTX ctx;
	uint8_t digest[MD5_DIGEST_LENGTH];
	MD5Init(&ctx);
	MD5Update(&ctx, label, (u_int)(1 + len));
	MD5Final(digest, &ctx);
	struct in6_addr g = {};
	// The result is ff02::2:xxxx:xxxx, where the x digits are the first four digest bytes, with
	// the interface index embedded as well.
	g.s6_addr16[0] = htons(0xff02);
	g.s6_addr16[1] = htons(ifp->if_table_index);
	g.s6_addr[11] = 0x02;
	memcpy(&g.s6_addr[12], digest, 4);
	sin6_set(sa6, &g);
	return 0;
}

void
in6_ifattach(struct ifnet *ifp, struct ifnet *altifp)
{
	const int type = ifp->if_stats.ifs_type;
	if (type == IFT_BRIDGE || type == IFT_PFLOG || type == IFT_PFSYNC)
		return;
	if (ifp->if_stats.ifs_mtu < IPV6_MMTU) {
		if (nd6_debug)
			log(LOG_INFO, "in6_ifattach: %s has too small MTU, IPv6 not enabled\n",
			    ifp->if_fullname);
		return;
	}
	// Done before the IFT_STF exit, so such an interface gets this step but no automatic address.
	in6_createmkludge(ifp);
	if (type == IFT_STF)
		return;
	if (!(ifp->if_status_flags & IFFL_MULTICAST)) {
		if (nd6_debug)
			log(LOG_INFO, "in6_ifattach: %s is not multicast capable, IPv6 not "
			    "enabled\n", ifp->if_fullname);
		return;
	}
	if (ifp->if_status_flags & IFFL_LOOPBACK) {
		struct in6_addr lo = {};
		lo.s6_addr32[3] = htonl(1);
		// An existing ::1 is kept, which allows repeated calls. If adding it fails, the link-local
		// address is not tried either.
		if (in6ifa_ifpwithaddr(ifp, &lo) == nullptr && in6_ifattach_loopback(ifp) != 0)
			return;
	}
	if (ip6_auto_linklocal != 0 && in6ifa_ifpforlinklocal(ifp, 0) == nullptr)
		(void)in6_ifattach_linklocal(ifp, altifp);
}

void
in6_ifdetach(struct ifnet *ifp)
{
	ip6_mrouter_detach(ifp);
	nd6_purge(ifp);

	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list), *next; ifa != nullptr;
	    ifa = next) {
		// Read first, because in6_purgeaddr may unlink and free ifa.
		next = tailq_next(ifa, &ifaddr::ifa_list_link);
		if (ifa->ifa_addr->sa_family == AF_INET6)
			in6_purgeaddr(ifa);
	}

	// Whatever link-local record removal left behind is taken down by hand.
	for (struct ifaddr *ifa = tailq_first(&ifp->if_addr_list), *next; ifa != nullptr;
	    ifa = next) {
		next = tailq_next(ifa, &ifaddr::ifa_list_link);
		if (ifa->ifa_addr->sa_family != AF_INET6 ||
		    !in6_is_addr_linklocal(&ifatoia6(ifa)->ia_address.sin6_addr))
			continue;
		struct in6_ifaddr *ia = ifatoia6(ifa);
		// Restarts from the head, since each pass removes the first membership.
		for (struct in6_membership *imm; (imm = list_first(&ia->ia_joined)) != nullptr;) {
			list_remove(imm, &in6_membership::mship_link);
			in6_leavegroup(imm);
		}
		if (ifa->ifa_route_flags & IFA_ROUTE) {
			struct rtentry *rt = rtalloc1(ifa->ifa_addr, 0);
			if (rt != nullptr) {
				// Copied before rtfree, because rt may be gone afterwards.
				const int flags = (int)rt->rt_flags;
				rtfree(rt);
				(void)rtrequest(RTM_REQ_DELETE, ifa->ifa_addr, ifa->ifa_addr,
				    ifa->ifa_mask, flags, nullptr);
			}
		}
		tailq_remove(&ifp->if_addr_list, ifa, &ifaddr::ifa_list_link);
		// ia is still read after this release, so the record must hold another reference until the
		// last ifa_delref in the loop.
		ifa_delref(ifa);
		struct in6_ifaddr **pp = &in6_ifaddr;
		// pp walks the links themselves, so removing the first record needs no special case.
		while (*pp != nullptr && *pp != ia)
			pp = &(*pp)->ia_global_next;
		if (*pp != nullptr)
			*pp = ia->ia_global_next;
		else if (nd6_debug)
			log(LOG_ERR, "%s: didn't unlink in6ifaddr from list\n", ifp->if_fullname);
		ifa_delref(ifa);
	}

	in6_purgemkludge(ifp);
	nd6_purge(ifp);

	struct in6_addr g = {};
	g.s6_addr16[0] = htons(0xff02);
	g.s6_addr16[1] = htons(ifp->if_table_index);
	g.s6_addr32[3] = htonl(1);
	struct sockaddr_in6 sin6;
	sin6_set(&sin6, &g);
	// The lookup for ff02::1 can return a route through another interface, which must stay; hence
	// the rt_ifp test.
	struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&sin6), 0);
	if (rt != nullptr) {
		if (rt->rt_ifp == ifp)
			(void)rtrequest(RTM_REQ_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt),
			    (int)rt->rt_flags, nullptr);
		rtfree(rt);
	}
}

KERNEL_END

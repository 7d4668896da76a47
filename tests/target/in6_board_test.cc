// IPv6 addresses on the board: the user records' sizes, lo0 and a test Ethernet with the
// on-board address 00:50:64:00:00:01 given their IPv6 identity when they come up, and the
// Ethernet's filter holding the solicited-node group; a cloned interface's addresses
// going with it.
#include "ktest.h"
#include "common/testether.h"
#include "kern/param.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "netinet/in_var.h"
#include "netinet6/in6.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_mroute.h"
#include "netinet6/ip6_var.h"
#include "netinet6/nd6.h"

namespace {

const uint8_t kMac[6] = {0x00, 0x50, 0x64, 0x00, 0x00, 0x01};
struct test_ether g_te;

// Arguments are in host byte order and fill words 0, 1, 5, 6 and 7; words 2 to 4 stay zero. Word 1
// doubles as the slot where this stack keeps the interface index of a link-scoped address, so
// a6(0xff02, 3, 1, 0xff00, 1) is ff02::1:ff00:1 on interface 3.
struct in6_addr
a6(uint16_t w0, uint16_t w1, uint16_t w5, uint16_t w6, uint16_t w7)
{
	struct in6_addr a = {};
	a.s6_addr16[0] = htons(w0);
	a.s6_addr16[1] = htons(w1);
	a.s6_addr16[5] = htons(w5);
	a.s6_addr16[6] = htons(w6);
	a.s6_addr16[7] = htons(w7);
	return a;
}

// True only when the /64 is listed for this very interface and never expires; a prefix found with
// a finite lifetime counts as missing.
bool
has_prefix64(struct ifnet *ifp, const struct in6_addr *prefix)
{
	struct nd_prefix key;
	memset(&key, 0, sizeof(key));
	key.pr_ifp = ifp;
	key.pr_plen = 64;
	sin6_set(&key.pr_prefix, prefix);
	struct nd_prefix *pr = nd6_prefix_lookup(&key);
	return pr != nullptr && pr->pr_vltime == ND6_INFINITE_LIFETIME;
}

} // namespace

void
in6_board(int *failures)
{
	// User programs hand these records over by layout, so a changed field or padding would break
	// them even though the kernel still compiled.
	KT_CHECK_EQ(sizeof(struct in6_ifreq), 288u);
	KT_CHECK_EQ(sizeof(struct in6_aliasreq), 120u);
	KT_CHECK_EQ(sizeof(struct if_laddrreq), 280u);
	KT_CHECK_EQ(sizeof(struct in6_lifetime), 16u);
	KT_CHECK_EQ(sizeof(struct in6_if_stats), 160u);
	KT_CHECK_EQ(sizeof(struct icmp6_if_stats), 272u);
	KT_CHECK_EQ(sizeof(struct mld_hdr), 24u);
	KT_CHECK_EQ(sizeof(struct mrt6_mif), 40u);
	KT_CHECK_EQ(sizeof(struct mrt6_cache_entry), 136u);
	KT_CHECK_EQ(sizeof(struct mrt6_stall), 12u);
	KT_CHECK_EQ(sizeof(struct mrt6_stats), 104u);
	KT_CHECK_EQ(sizeof(struct pim6_stats), 56u);
	KT_CHECK_EQ(sizeof(struct mif6ctl), 6u);
	KT_CHECK_EQ(sizeof(struct mf6cctl), 92u);
	KT_CHECK_EQ(sizeof(struct sioc_sg_req6), 80u);
	KT_CHECK_EQ(sizeof(struct sioc_mif_req6), 40u);
	KT_CHECK_EQ(sizeof(struct mrt6msg), 40u);

	struct ifnet *lo = lo0ifp;
	KT_CHECK(lo != nullptr && lo->if_domain_data[AF_INET6] != nullptr);
	if (lo == nullptr)
		return;
	// Bringing the interface up is what assigns the addresses, prefix and groups looked up below.
	if_up(lo);
	const struct in6_addr one = a6(0, 0, 0, 0, 1);
	struct in6_ifaddr *ia = in6ifa_ifpwithaddr(lo, &one);
	KT_CHECK(ia != nullptr);
	if (ia != nullptr)
		KT_CHECK_EQ(in6_mask2len(&ia->ia_mask.sin6_addr, nullptr), 128);
	// The index in word 1 is part of the stored address; a plain fe80::1 would not match.
	const struct in6_addr ll = a6(0xfe80, lo->if_table_index, 0, 0, 1);
	KT_CHECK(in6ifa_ifpwithaddr(lo, &ll) != nullptr);
	const struct in6_addr llp = a6(0xfe80, lo->if_table_index, 0, 0, 0);
	KT_CHECK(has_prefix64(lo, &llp));
	const struct in6_addr sol = a6(0xff02, lo->if_table_index, 1, 0xff00, 1);
	struct in6_multi *m = in6_lookup_multi(&sol, lo);
	KT_CHECK(m != nullptr);
	// A solicited-node group takes just the low 24 bits of an address. ::1 and fe80::1 both end in
	// 00:0001, so they share ff02::1:ff00:1 and hold one reference each.
	if (m != nullptr)
		KT_CHECK_EQ(m->in6m_refs, 2u);
	const struct in6_addr all = a6(0xff02, lo->if_table_index, 0, 0, 1);
	KT_CHECK(in6_lookup_multi(&all, lo) != nullptr);
	const struct in6_addr node = a6(0xff01, 0, 0, 0, 1);
	KT_CHECK(in6_lookup_multi(&node, lo) != nullptr);

	test_ether_attach(&g_te, "te0", kMac);
	struct ifnet *ifp = &g_te.te_ec.ec_if;
	KT_CHECK(ifp->if_domain_data[AF_INET6] != nullptr);
	KT_CHECK_EQ((*ifp->if_op_init)(ifp), 0);
	if_up(ifp);
	struct in6_addr lla = a6(0xfe80, ifp->if_table_index, 0, 0, 0);
	// The interface identifier comes from the MAC: ff:fe goes in the middle and bit 0x02 of the
	// first byte is flipped, so 00:50:64:00:00:01 gives 02:50:64:ff:fe:00:00:01.
	lla.s6_addr32[2] = htonl(0x025064ff);
	lla.s6_addr32[3] = htonl(0xfe000001);
	struct in6_ifaddr *eia = in6ifa_ifpwithaddr(ifp, &lla);
	KT_CHECK(eia != nullptr);
	/* Duplicate-address detection runs for it. */
	if (eia != nullptr)
		KT_CHECK_EQ(eia->ia_aflags & (IN6_IFF_TENTATIVE | IN6_IFF_NODAD), IN6_IFF_TENTATIVE);
	const struct in6_addr esol = a6(0xff02, ifp->if_table_index, 1, 0xff00, 1);
	struct in6_multi *em = in6_lookup_multi(&esol, ifp);
	KT_CHECK(em != nullptr);
	/* Listener discovery reported the group when it was joined. */
	if (em != nullptr)
		KT_CHECK_EQ(em->in6m_mld_state, 1u);
	const auto *edata = static_cast<const struct in6_ifdata *>(ifp->if_domain_data[AF_INET6]);
	if (edata != nullptr)
		KT_CHECK(edata->ifd_icmp6_stats->out_mld_report >= 1);
	// An IPv6 group maps to 33:33 followed by its last four bytes, here ff:00:00:01. The lookup
	// takes a range, so the same address serves as both ends.
	const uint8_t mac[6] = {0x33, 0x33, 0xff, 0x00, 0x00, 0x01};
	KT_CHECK(ether_lookup_multi(&g_te.te_ec, mac, mac) != nullptr);

	// Purging must also leave the group the address had joined, which is what empties the Ethernet
	// filter; it comes before the detach, while the interface still exists.
	in6_purgeif(ifp);
	KT_CHECK(in6ifa_ifpforlinklocal(ifp, 0) == nullptr);
	KT_CHECK(ether_lookup_multi(&g_te.te_ec, mac, mac) == nullptr);
	test_ether_detach(&g_te);

	// A cloned interface that goes takes its addresses with it.
	KT_CHECK_EQ(if_clone_create("lo5"), 0);
	struct ifnet *lo5 = ifunit("lo5");
	KT_CHECK(lo5 != nullptr);
	if (lo5 == nullptr)
		return;
	// (Coming up gives it nothing: ::1's route is lo0's, so its attachment stops there.)
	if_up(lo5);
	struct in6_aliasreq r;
	memset(&r, 0, sizeof(r));
	// Four bytes include the terminator.
	memcpy(r.ifra_name, "lo5", 4);
	const struct in6_addr a5 = a6(0x2001, 0xdb8, 0, 0, 5);
	sin6_set(&r.ifra_addr, &a5);
	struct in6_addr m64;
	in6_prefixlen2mask(&m64, 64);
	sin6_set(&r.ifra_prefixmask, &m64);
	// Without detection the address has no tentative phase to wait out.
	r.ifra_flags = IN6_IFF_NODAD;
	r.ifra_lifetime.lt_valid_secs = r.ifra_lifetime.lt_pref_secs = ND6_INFINITE_LIFETIME;
	KT_CHECK_EQ(in6_update_ifa(lo5, &r, nullptr), 0);
	KT_CHECK(in6ifa_ifpwithaddr(lo5, &a5) != nullptr);
	KT_CHECK_EQ(if_clone_destroy("lo5"), 0);
	// With te0 purged and lo5 destroyed, lo0 must own whatever is left; an entry still pointing at
	// either of the others fails here.
	for (struct in6_ifaddr *x = in6_ifaddr; x != nullptr; x = x->ia_global_next)
		KT_CHECK(x->ia_base.ifa_ifp == lo);
}

// The interface layer: index tables, the counter's wrap, look-ups by name, index and
// address, link-level addresses, detach and deactivate, promiscuous counting, the watchdog,
// address references, and what the other layers ask of the interface list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "net_world.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/uuid.h"
#include "kern/lwp.h"
#include "kern/systm.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "kern/rootconf.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/pfil.h"
#include "net/route.h"

using namespace vx;

namespace vx {
// Declared at namespace scope so that the detach test can put it at the head of the domain list,
// giving if_detach a family whose purge gets recorded.
extern struct domain t_netdomain;
}

namespace {

/* A mask that refines another: more bits set, all of the other's among them. */
bool g_refines_real;

// Owns the interfaces of one test. They are held by unique_ptr because the interface list,
// ifindex2ifnet and queued packets keep raw pointers to them: the vector may move its elements
// while growing, but each TestIf stays at its address.
class IfTest : public ::testing::Test {
protected:
	// The tests write literal indexes such as ifnet_addrs[3] and compare the whole console text,
	// so they rely on this reset to start numbering at 1 with nothing printed.
	void SetUp() override { netw::start(); }
	std::vector<std::unique_ptr<netw::TestIf>> ifs;
	// Stores the interface before attaching it, so the address that attach registers is the final
	// one. The returned reference stays valid through later calls, and the newest interface is
	// ifs.back().
	netw::TestIf &make(const char *name, uint16_t flags = 0)
	{
		ifs.push_back(std::make_unique<netw::TestIf>());
		netw::attach(*ifs.back(), name, flags);
		return *ifs.back();
	}
};

TEST_F(IfTest, NineAttachesTakeIndexesOneToNineAndTheTablesGrowKeepingEntries)
{
	// The first attach sets the limit to 8. Index 9 cannot fit in that, so by the end the tables
	// have doubled to 16.
	for (int i = 0; i < 9; i++) {
		auto &t = make(("t" + std::to_string(i)).c_str());
		EXPECT_EQ(t.ifp.if_table_index, i + 1);
		if (i == 0) {
			EXPECT_EQ(if_indexlim, 8);
		}
	}
	EXPECT_EQ(if_indexlim, 16);
	// Read after the growth, so this fails if enlarging the table loses or shifts an entry. Slot 0
	// stays null because numbering starts at 1.
	for (int i = 0; i < 9; i++)
		EXPECT_EQ(ifindex2ifnet[i + 1], &ifs[(size_t)i]->ifp) << i;
	EXPECT_EQ(ifindex2ifnet[0], nullptr);
	EXPECT_EQ(ifs[0]->ifp.if_sendq.ifq_limit, 256);
	/* Attach order is list order. */
	int n = 0;
	for (struct ifnet *ifp = tailq_first(&ifnet); ifp != nullptr;
	    ifp = tailq_next(ifp, &ifnet::if_list_link))
		EXPECT_EQ(ifp, &ifs[(size_t)n++]->ifp);
	EXPECT_EQ(n, 9);
}

TEST_F(IfTest, TheCounterWrapsToAFreedIndexAndTheSecondWrapPanics)
{
	for (int i = 0; i < 5; i++)
		make(("t" + std::to_string(i)).c_str());
	if_detach(&ifs[2]->ifp);		/* index 3 is free */
	// Setting the counter by hand reaches the wrap without some 65,000 attaches. Index 0xfffd then
	// forces the tables up in one step: 8 doubled thirteen times is 0x10000.
	if_next_index = 0xfffd;
	EXPECT_EQ(make("a").ifp.if_table_index, 0xfffd);
	EXPECT_EQ(if_indexlim, 0x10000);
	EXPECT_EQ(make("b").ifp.if_table_index, 0xfffe);
	EXPECT_EQ(make("c").ifp.if_table_index, 3);	/* came round: 1, 2 taken, 3 free */
	EXPECT_EQ(ifindex2ifnet[3], &ifs.back()->ifp);
	// Starts the search again where both 0xfffd and 0xfffe are now taken, so it has to wrap once
	// more. Index 6 is still free at this point: the panic comes from the second wrap, not from a
	// full table.
	if_next_index = 0xfffd;
	try {
		make("d");
		FAIL() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "too many interfaces");
	}
}

TEST_F(IfTest, IfunitByIndexAndByName)
{
	make("t0");
	auto &lo = make("lo0");
	make("t2");
	// A name made only of digits is taken as an index, leading zeros included, so "2" and "0002"
	// both give the second interface attached. "2x" has a letter in it, is compared as a name and
	// matches nothing.
	struct {
		const char *name;
		struct ifnet *want;
	} rows[] = {
		{"2", &lo.ifp}, {"lo0", &lo.ifp}, {"0002", &lo.ifp},
		{"1234567890123456", nullptr},	/* 16 digits: an index, far too large */
		{"9", nullptr}, {"0", nullptr}, {"2x", nullptr}, {"lo1", nullptr},
	};
	for (auto &r : rows)
		EXPECT_EQ(ifunit(r.name), r.want) << r.name;
	// Deactivation does not detach: the interface is still attached, yet neither form of the name
	// may find it any more.
	if_deactivate(&lo.ifp);
	EXPECT_EQ(ifunit("2"), nullptr);
	EXPECT_EQ(ifunit("lo0"), nullptr);
}

TEST_F(IfTest, LinkLevelAddressSizesAndMasks)
{
	// The size is 8 header bytes plus name plus address, rounded up, with 20 as the least. Ten
	// name bytes and 6 address bytes give exactly 24; 8 + 8 + 7 = 23 becomes 24; 8 + 2 + 9 = 19
	// becomes 20; and "lo0" needs only 11 but still gets 20.
	struct {
		const char *name;
		uint8_t addrlen;
		int size;
	} rows[] = {{"abcdefghi0", 6, 24}, {"lo0", 0, 20}, {"x0", 9, 20}, {"abcdefg0", 7, 24}};
	// Taken before the first attach, so the index tables, which are allocated under the same type,
	// show up in the final count.
	const long base = mbw::malloc_live(M_IFADDR);
	for (auto &r : rows) {
		auto &t = make(r.name);
		t.ifp.if_stats.ifs_addrlen = r.addrlen;
		t.ifp.if_stats.ifs_type = 6;
		if_alloc_sadl(&t.ifp);
		struct sockaddr_link *sdl = t.ifp.if_sadl;
		ASSERT_NE(sdl, nullptr);
		const int n = (int)std::strlen(r.name);
		EXPECT_EQ(sdl->sdl_size, r.size) << r.name;
		EXPECT_EQ(sdl->sdl_af, 18);
		EXPECT_EQ(sdl->sdl_namelen, n);
		EXPECT_EQ(sdl->sdl_alen, r.addrlen);
		EXPECT_EQ(sdl->sdl_iftype, 6);
		EXPECT_EQ(sdl->sdl_ifindex, t.ifp.if_table_index);
		EXPECT_EQ(std::string(sdl->sdl_bytes, (size_t)n), r.name);
		struct ifaddr *ifa = ifnet_addrs[t.ifp.if_table_index];
		EXPECT_EQ(tailq_first(&t.ifp.if_addr_list), ifa);
		// One reference belongs to the interface's address list, as for any inet address here; the
		// second is for its role as the link address.
		EXPECT_EQ(ifa->ifa_refcnt, 2);
		EXPECT_EQ(ifa->ifa_route_hook, link_rtrequest);
		// The mask covers the header length and the name but not the hardware address. For "lo0"
		// its length byte is 11, bytes 8 to 10 are 0xff and byte 11 is zero.
		auto *mask = reinterpret_cast<const uint8_t *>(ifa->ifa_mask);
		EXPECT_EQ(mask[0], 8 + n);
		for (int i = 0; i < n; i++)
			EXPECT_EQ(mask[8 + i], 0xff);
		EXPECT_EQ(mask[8 + n], 0);
		/* Made again: the old one goes, one address stays. */
		if_alloc_sadl(&t.ifp);
		int count = 0;
		for (struct ifaddr *a = tailq_first(&t.ifp.if_addr_list); a != nullptr;
		    a = tailq_next(a, &ifaddr::ifa_list_link))
			count++;
		EXPECT_EQ(count, 1);
		if_free_sadl(&t.ifp);
		EXPECT_EQ(t.ifp.if_sadl, nullptr);
		EXPECT_EQ(ifnet_addrs[t.ifp.if_table_index], nullptr);
	}
	EXPECT_EQ(mbw::malloc_live(M_IFADDR), base + 2);	/* only the two tables */
}

TEST_F(IfTest, AddressLookups)
{
	const uint8_t a1[] = {10, 0, 0, 1}, m24[] = {255, 255, 255, 0}, b1[] = {10, 0, 0, 255};
	const uint8_t a2[] = {10, 0, 1, 1}, m16[] = {255, 255, 0, 0};
	const uint8_t p1[] = {192, 168, 9, 9}, a3[] = {172, 16, 0, 1};
	// Attach order matters below: eth0, eth1 and ptp0 get indexes 1, 2 and 3, and look-ups that
	// find several candidates go through the list in this order.
	auto &eth = make("eth0", IFFL_BROADCAST);
	auto &wide = make("eth1", IFFL_BROADCAST);
	auto &ptp = make("ptp0", IFFL_POINTTOPOINT);
	struct ifaddr *e = netw::add_inet(&eth.ifp, a1, m24, b1);
	struct ifaddr *w = netw::add_inet(&wide.ifp, a2, m16);
	struct ifaddr *p = netw::add_inet(&ptp.ifp, a3, nullptr, p1);
	// Only ptp0 is given a link-level address, which is why the search by family AF_LINK further
	// down must end at index 3.
	ptp.ifp.if_stats.ifs_addrlen = 0;
	if_alloc_sadl(&ptp.ifp);

	auto sa = [](const uint8_t *b) { return netw::inet_sa(b); };
	struct sockaddr s;
	s = sa(a1);
	EXPECT_EQ(ifa_ifwithaddr(&s), e);
	s = sa(b1);
	EXPECT_EQ(ifa_ifwithaddr(&s), e);		/* broadcast peer */
	s = sa(p1);
	EXPECT_EQ(ifa_ifwithaddr(&s), nullptr);		/* a peer of a non-broadcast link */
	EXPECT_EQ(ifa_ifwithdstaddr(&s), p);
	EXPECT_EQ(ifa_ifwithladdr(&s), p);
	const uint8_t in24[] = {10, 0, 0, 77}, in16[] = {10, 0, 200, 1};
	s = sa(in24);
	/* Both networks hold it; without a refining answer the first is kept. */
	EXPECT_EQ(ifa_ifwithnet(&s), e);
	s = sa(in16);
	EXPECT_EQ(ifa_ifwithnet(&s), w);
	EXPECT_EQ(ifa_ifwithaf(AF_INET), e);
	EXPECT_EQ(ifa_ifwithaf(AF_LINK), ifnet_addrs[3]);

	/* The family-18 path: by index, the live interface's link address. */
	struct sockaddr_link sdl{};
	sdl.sdl_size = 20;
	sdl.sdl_af = AF_LINK;
	sdl.sdl_ifindex = 3;
	EXPECT_EQ(ifa_ifwithnet(reinterpret_cast<struct sockaddr *>(&sdl)), ifnet_addrs[3]);

	/* One interface: the masked match, else the equal or peer, else the last seen. */
	const uint8_t other[] = {10, 9, 9, 9}, a4[] = {10, 5, 0, 2};
	struct ifaddr *e2 = netw::add_inet(&eth.ifp, a4);
	s = sa(in24);
	EXPECT_EQ(ifaof_ifpforaddr(&s, &eth.ifp), e);
	s = sa(a4);
	EXPECT_EQ(ifaof_ifpforaddr(&s, &eth.ifp), e2);
	s = sa(other);
	EXPECT_EQ(ifaof_ifpforaddr(&s, &eth.ifp), e2);	/* last of the family */
	s.sa_family = 30;
	EXPECT_EQ(ifaof_ifpforaddr(&s, &eth.ifp), nullptr);
	s.sa_family = 31;
	EXPECT_EQ(ifaof_ifpforaddr(&s, &eth.ifp), nullptr);

	/* Dead interfaces are skipped by every look-up. */
	if_deactivate(&eth.ifp);
	s = sa(a1);
	EXPECT_EQ(ifa_ifwithaddr(&s), nullptr);
	s = sa(in24);
	EXPECT_EQ(ifa_ifwithnet(&s), w);
	EXPECT_EQ(ifaof_ifpforaddr(&s, &eth.ifp), nullptr);
	EXPECT_EQ(ifa_ifwithaf(AF_INET), w);
}

/* The more specific mask wins when the radix code says it refines the first. */
TEST_F(IfTest, TheMoreSpecificMaskWins)
{
	g_refines_real = true;
	const uint8_t a1[] = {10, 0, 0, 1}, m16[] = {255, 255, 0, 0}, m24[] = {255, 255, 255, 0};
	auto &wide = make("w0");
	auto &narrow = make("n0");
	netw::add_inet(&wide.ifp, a1, m16);
	struct ifaddr *n = netw::add_inet(&narrow.ifp, a1, m24);
	const uint8_t in[] = {10, 0, 0, 9};
	struct sockaddr s = netw::inet_sa(in);
	EXPECT_EQ(ifa_ifwithnet(&s), n);
	// The flag is global and SetUp does not reset it; left on, it would change the answers in
	// later tests. The EXPECT above does not return on failure, so this line is still reached.
	g_refines_real = false;
}

// Counts interface events by number. For these events mp carries the event number cast to a
// pointer and must not be dereferenced; in the detach test slot 1 counts the detach.
int g_events[2];
int
event_hook(void *, struct mbuf **mp, struct ifnet *, int dir)
{
	EXPECT_EQ(dir, PFILF_IF_EVENT);
	g_events[reinterpret_cast<uintptr_t>(mp)]++;
	return 0;
}

TEST_F(IfTest, DetachLeavesNoTraceAndKeepsOthers)
{
	domains.dh_first = &t_netdomain;
	const long base = mbw::malloc_live(M_IFADDR);
	auto &keep = make("keep0");
	auto &gone = make("gone0");
	ASSERT_EQ(pfil_add_hook(event_hook, nullptr, PFILF_IF_EVENT, &if_pfil), 0);
	// Cleared after both attaches, so that the counts cover only what if_detach reports.
	g_events[0] = g_events[1] = 0;
	gone.ifp.if_stats.ifs_addrlen = 6;
	if_alloc_sadl(&gone.ifp);
	const uint8_t a[] = {10, 0, 0, 1}, b[] = {10, 0, 0, 2};
	netw::add_inet(&gone.ifp, a);
	netw::add_inet(&gone.ifp, b);
	// The same address as on the interface that goes away, so removal has to follow the interface
	// and not the address value.
	struct ifaddr *kept = netw::add_inet(&keep.ifp, a);
	/* Packets of both on all three queues. */
	for (struct ifq *q : {&ipintrq, &ip6intrq, &arpintrq})
		for (struct ifnet *ifp : {&gone.ifp, &keep.ifp, &gone.ifp}) {
			struct mbuf *m = netw::packet({1, 2, 3});
			m->m_pkthdr.rcvif = ifp;
			ifq_enqueue(q, m);
		}
	// A packet waiting to be sent has to be freed too. It shows up in the mbuf count at the end if
	// the send queue is merely forgotten.
	struct mbuf *s = netw::packet({9});
	ifq_enqueue(&gone.ifp.if_sendq, s);
	gone.ifp.if_status_flags |= IFFL_UP;

	if_detach(&gone.ifp);

	EXPECT_EQ(g_events[1], 1);
	EXPECT_EQ(g_events[0], 0);
	EXPECT_TRUE(tailq_empty(&gone.ifp.if_addr_list));
	EXPECT_EQ(gone.ifp.if_sadl, nullptr);
	EXPECT_EQ(ifindex2ifnet[2], nullptr);
	EXPECT_EQ(ifindex2ifnet[1], &keep.ifp);
	EXPECT_EQ(tailq_first(&ifnet), &keep.ifp);
	EXPECT_EQ(tailq_next(&keep.ifp, &ifnet::if_list_link), nullptr);
	EXPECT_EQ(gone.ifp.if_sendq.ifq_count, 0);
	EXPECT_EQ(gone.ifp.if_status_flags & IFFL_UP, 0);
	// Each queue held gone, keep, gone, so the purge must unlink both the head and the tail. The
	// one packet left has to be first and last at once; a stale tail pointer would send the next
	// enqueue to a freed packet.
	for (struct ifq *q : {&ipintrq, &ip6intrq, &arpintrq}) {
		EXPECT_EQ(q->ifq_count, 1);
		EXPECT_EQ(q->ifq_dropped, 2);
		EXPECT_EQ(q->ifq_first->m_pkthdr.rcvif, &keep.ifp);
		EXPECT_EQ(q->ifq_first, q->ifq_last);
	}
	EXPECT_EQ(pfil_head_get(PFIL_KIND_IFNET, reinterpret_cast<uintptr_t>(&gone.ifp)), nullptr);
	EXPECT_NE(pfil_head_get(PFIL_KIND_IFNET, reinterpret_cast<uintptr_t>(&keep.ifp)), nullptr);
	/* The family's purge ran for the addresses and again for its purge-on-detach row. */
	EXPECT_EQ(netw::purges(), (std::vector<struct ifnet *>{&gone.ifp, &gone.ifp}));
	EXPECT_EQ(tailq_first(&keep.ifp.if_addr_list), kept);
	EXPECT_EQ(kept->ifa_refcnt, 1);
	EXPECT_EQ(vxhost::console(), "");
	// The kept interface's three packets are still queued. Only once they are freed can a count of
	// zero show that the purged ones were freed as well.
	netw::clear_queues();
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
	/* Of the interface's addresses nothing is left but the tables and the kept one. */
	EXPECT_EQ(mbw::malloc_live(M_IFADDR), base + 4);	/* two tables, the hook, kept */
	(void)pfil_remove_hook(event_hook, nullptr, PFILF_IF_EVENT, &if_pfil);
}

TEST_F(IfTest, DetachWarnsOfAFamilyWithoutPurge)
{
	auto &t = make("t0");
	static const struct protosw none_sw[] = {
		{ SOCK_DGRAM, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
		  nullptr, nullptr, nullptr },
	};
	// An AF_INET family whose one protocol has no handlers at all. if_detach finds the domain but
	// nobody to purge the address, so it warns and takes the address off the list itself.
	static struct domain nopurge = {AF_INET, "np", nullptr, nullptr, nullptr, none_sw,
	    none_sw + 1, nullptr, 0, 0, nullptr, nullptr, nullptr};
	domains.dh_first = &nopurge;
	const uint8_t a[] = {10, 0, 0, 1};
	struct ifaddr *ifa = netw::add_inet(&t.ifp, a);
	if_detach(&t.ifp);
	EXPECT_EQ(vxhost::console(), "if_detach: WARNING: AF 2 not purged\n");
	EXPECT_TRUE(tailq_empty(&t.ifp.if_addr_list));
	// Detaching unlinked the address but left its reference, so the test gives up the last one
	// here.
	ifa_delref(ifa);

	auto &u = make("u0");
	// With no domain at all there is not even a family to ask, and the leftover address causes a
	// panic instead of a warning. A new interface is needed because the first is already detached.
	domains.dh_first = nullptr;
	netw::add_inet(&u.ifp, a);
	try {
		if_detach(&u.ifp);
		FAIL() << "no panic";
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "if_detach: no domain for AF 2");
	}
}

// Calls whatever ioctl operation is installed now, despite the name. The null data pointer is
// acceptable because the operation put in by if_deactivate refuses with ENXIO.
int
null_output_probe(struct ifnet *ifp, u_long cmd)
{
	return (*ifp->if_op_ioctl)(ifp, cmd, nullptr);
}

TEST_F(IfTest, DeactivateInstallsTheNullOperationsAndFreesWhatTheyAreHanded)
{
	auto &t = make("t0");
	if_deactivate(&t.ifp);
	EXPECT_EQ(t.ifp.if_sendq.ifq_limit, 0);
	EXPECT_EQ(null_output_probe(&t.ifp, SIOCSIFFLAGS), ENXIO);
	EXPECT_EQ((*t.ifp.if_op_init)(&t.ifp), ENXIO);
	struct sockaddr sa{};
	// The caller hands over the packet even when output fails, so the null operation must free it
	// before returning ENXIO. The same holds for input, which has no result; the mbuf count below
	// checks both.
	EXPECT_EQ((*t.ifp.if_op_output)(&t.ifp, netw::packet({1, 2}), &sa, nullptr), ENXIO);
	(*t.ifp.if_op_input)(&t.ifp, netw::packet({1, 2}));
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
	(*t.ifp.if_op_start)(&t.ifp);
	(*t.ifp.if_op_stop)(&t.ifp, 1);
	(*t.ifp.if_op_watchdog)(&t.ifp);
	(*t.ifp.if_op_drain)(&t.ifp);
}

TEST_F(IfTest, PromiscuousCounting)
{
	auto &t = make("t0", IFFL_UP);
	/* Only the transitions reach the driver. */
	EXPECT_EQ(ifpromisc(&t.ifp, 1), 0);
	// The count goes from 1 to 2, so the driver is not called and the list of requests still has
	// one entry. The first release takes it back to 1 and must leave the flag set.
	EXPECT_EQ(ifpromisc(&t.ifp, 1), 0);
	EXPECT_EQ(t.flag_requests, (std::vector<uint16_t>{IFFL_UP | IFFL_PROMISC}));
	EXPECT_EQ(ifpromisc(&t.ifp, 0), 0);
	EXPECT_EQ(t.ifp.if_status_flags & IFFL_PROMISC, IFFL_PROMISC);
	EXPECT_EQ(ifpromisc(&t.ifp, 0), 0);
	EXPECT_EQ(t.flag_requests, (std::vector<uint16_t>{IFFL_UP | IFFL_PROMISC, IFFL_UP}));
	EXPECT_EQ(t.ifp.if_promisc_refs, 0);

	/* Off with nothing held: refused, nothing changed; on still works afterwards. */
	EXPECT_EQ(ifpromisc(&t.ifp, 0), EINVAL);
	EXPECT_EQ(t.ifp.if_promisc_refs, 0);
	EXPECT_EQ(ifpromisc(&t.ifp, 1), 0);
	EXPECT_EQ(t.ifp.if_status_flags & IFFL_PROMISC, IFFL_PROMISC);
	EXPECT_EQ(ifpromisc(&t.ifp, 0), 0);

	/* A failing driver restores count and flags. */
	t.ioctl_error = EIO;
	// The driver refuses the change from 0 to 1, so the count must return to 0. If it stayed at 1,
	// the next request would look like a second holder and skip the driver.
	EXPECT_EQ(ifpromisc(&t.ifp, 1), EIO);
	EXPECT_EQ(t.ifp.if_promisc_refs, 0);
	EXPECT_EQ(t.ifp.if_status_flags, IFFL_UP);

	/* Down: only the flag; the driver reads it when it comes up. */
	t.ioctl_error = 0;
	// Clears IFFL_UP along with everything else, which leads ifpromisc to the path that records
	// the flag without an ioctl.
	t.ifp.if_status_flags = 0;
	const int before = t.ioctls;
	EXPECT_EQ(ifpromisc(&t.ifp, 1), 0);
	EXPECT_EQ(t.ifp.if_status_flags, IFFL_PROMISC);
	EXPECT_EQ(t.ioctls, before);
}

TEST_F(IfTest, TheWatchdogRunsWhenItsTimerRunsOut)
{
	auto &a = make("a0");
	auto &b = make("b0");
	// A timer of 2 drops to 1 on the first tick and to 0 on the second, where the watchdog runs
	// once. Zero means not armed, so the third tick does nothing for a0 and b0 never fires.
	a.ifp.if_watchdog_timer = 2;
	b.ifp.if_watchdog_timer = 0;
	if_slowtimo(nullptr);
	EXPECT_EQ(a.watchdogs, 0);
	EXPECT_EQ(a.ifp.if_watchdog_timer, 1);
	if_slowtimo(nullptr);
	EXPECT_EQ(a.watchdogs, 1);
	EXPECT_EQ(a.ifp.if_watchdog_timer, 0);
	if_slowtimo(nullptr);
	EXPECT_EQ(a.watchdogs, 1);
	EXPECT_EQ(b.watchdogs, 0);
	// if_slowtimo schedules its next run, which must be cancelled because the interfaces are freed
	// when the test ends.
	callout_stop(&if_slowtimo_ch);
}

TEST_F(IfTest, AddressReferencesAndTheirPanics)
{
	const long base = mbw::malloc_live(M_IFADDR);
	// Zeroed memory starts with a count of 0. Two references make 2, the first release leaves 1
	// with the block still allocated, and the second reaches 0 and frees it.
	auto *ifa = static_cast<struct ifaddr *>(malloc(sizeof(struct ifaddr), M_IFADDR,
	    M_WAITOK | M_ZEROED));
	ifa_addref(ifa);
	ifa_addref(ifa);
	ifa_delref(ifa);
	EXPECT_EQ(mbw::malloc_live(M_IFADDR), base + 1);
	ifa_delref(ifa);
	EXPECT_EQ(mbw::malloc_live(M_IFADDR), base);

	// This one is on the stack with a count of 0, so the panic has to come before any attempt to
	// free it. The file and line passed in must appear in the message.
	struct ifaddr local{};
	try {
		ifa_delref_at(&local, "x.cc", 7);
		FAIL();
	} catch (const vxhost::Panic &p) {
		char want[64];
		::snprintf(want, sizeof(want), "x.cc:7: %p ifa_refcnt <= 0", static_cast<void *>(&local));
		EXPECT_STREQ(p.what(), want);
	}
	EXPECT_THROW(ifafree(nullptr), vxhost::Panic);
	// ifafree is for addresses whose count has already reached zero; with references left it
	// panics and reports how many.
	local.ifa_refcnt = 3;
	try {
		ifafree(&local);
		FAIL();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "ifafree: ifa_refcnt != 0 (3)");
	}
}

TEST_F(IfTest, WhatOtherLayersAskOfTheList)
{
	uint8_t node[UUID_NODE_LEN];
	EXPECT_FALSE(if_first_ether_address(node));
	EXPECT_EQ(if_first_broadcast_name(), nullptr);
	auto &lo = make("lo0", IFFL_LOOPBACK);
	auto &ptp = make("ppp0", IFFL_POINTTOPOINT);
	auto &eth = make("eth0", IFFL_BROADCAST);
	(void)lo;
	(void)ptp;
	EXPECT_FALSE(if_first_ether_address(node));	/* no type-6 interface yet */
	EXPECT_STREQ(if_first_broadcast_name(), "eth0");
	eth.ifp.if_stats.ifs_type = 6;
	eth.ifp.if_stats.ifs_addrlen = 6;
	// Type and address length must be set first, because the link address takes both when it is
	// built. The hardware address can then be copied into the space reserved after the name.
	if_alloc_sadl(&eth.ifp);
	const uint8_t mac[] = {0, 0xa0, 0xc9, 1, 2, 3};
	std::memcpy(sdl_lladdr(eth.ifp.if_sadl), mac, 6);
	ASSERT_TRUE(if_first_ether_address(node));
	EXPECT_EQ(std::memcmp(node, mac, 6), 0);
}

TEST_F(IfTest, LinkRouteRequestMovesTheRouteToTheMatchingAddress)
{
	auto &t = make("t0");
	t.ifp.if_stats.ifs_addrlen = 0;
	if_alloc_sadl(&t.ifp);
	const uint8_t a[] = {10, 0, 0, 1}, m[] = {255, 0, 0, 0}, d[] = {10, 1, 2, 3};
	struct ifaddr *inet = netw::add_inet(&t.ifp, a, m);
	struct ifaddr *link = ifnet_addrs[1];
	struct sockaddr dst = netw::inet_sa(d);
	struct rtentry rt{};
	rt.rt_nodes[0].rn_u.rn_leaf.rn_key = reinterpret_cast<const char *>(&dst);
	rt.rt_ifa = link;
	// Stands for the reference the route holds through rt_ifa. The add request drops it when it
	// replaces the address; without it the interface's own count would be one short.
	ifa_addref(link);
	link_rtrequest(RTM_REQ_DELETE, &rt, nullptr);
	EXPECT_EQ(rt.rt_ifa, link);
	link_rtrequest(RTM_REQ_ADD, &rt, nullptr);
	EXPECT_EQ(rt.rt_ifa, inet);
	EXPECT_EQ(inet->ifa_refcnt, 2);
	EXPECT_EQ(link->ifa_refcnt, 2);
	ifa_delref(rt.rt_ifa);
}

} // namespace

namespace vx {
/* The radix code's answer: real when the test asks for it, else "not more specific". */
int
rn_refines(const void *mv, const void *nv)
{
	if (!g_refines_real)
		return 0;
	auto *m = static_cast<const uint8_t *>(mv);
	auto *n = static_cast<const uint8_t *>(nv);
	// Byte 0 of a mask is its length, and bytes past the end of the shorter one count as zero. The
	// loop starts at 2 to skip the length and family bytes.
	const int len = m[0] > n[0] ? m[0] : n[0];
	bool more = false;
	for (int i = 2; i < len; i++) {
		const uint8_t mb = i < m[0] ? m[i] : 0, nb = i < n[0] ? n[i] : 0;
		// A bit set in n but not in m means that m does not refine n. For /24 against /16 the
		// third address byte is 255 against 0, so the result is true; the other way round it stops
		// here with 0, and equal masks also give 0.
		if ((mb & nb) != nb)
			return 0;
		if (mb != nb)
			more = true;
	}
	return more;
}
}

namespace {

// Both objects are static because curlwp keeps pointing at them after the function returns.
struct lwp *
sysctl_lwp()
{
	static struct proc p;
	static struct lwp l;
	p.p_pid = 10;
	l.l_proc = &p;
	l.l_lid = 1;
	return &l;
}

// Reads one integer of an input queue through the old sysctl call; the null new value makes it a
// pure read. Leaf 1 is the current length, 2 the limit and 4 the drop count.
int
ifq_read(int pf, int proto, int leaf, int *v)
{
	int name[5] = {CTL_NET, pf, proto, pf == AF_INET ? 21 : 42, leaf};
	size_t len = sizeof(*v);
	return old_sysctl(name, 5, v, &len, nullptr, 0, nullptr);
}

TEST(IfqSysctl, TheInputQueuesNodes)
{
	netw::start();
	curlwp = sysctl_lwp();
	sysctl_init();
	ipintrq.ifq_dropped = 3;
	for (int i = 0; i < 2; i++)
		ifq_enqueue(&ip6intrq, netw::packet({1}));
	int v = -1;
	EXPECT_EQ(ifq_read(AF_INET, 0, 1, &v), 0);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(ifq_read(AF_INET, 0, 2, &v), 0);
	EXPECT_EQ(v, 256);
	EXPECT_EQ(ifq_read(AF_INET, 0, 4, &v), 0);
	EXPECT_EQ(v, 3);
	EXPECT_EQ(ifq_read(AF_INET6, 41, 1, &v), 0);
	EXPECT_EQ(v, 2);
	EXPECT_EQ(ifq_read(AF_INET6, 41, 2, &v), 0);
	EXPECT_EQ(v, 256);
	/* maxlen is writable, the others are not. */
	int name[5] = {CTL_NET, AF_INET, 0, 21, 2};
	const int nv = 100;
	EXPECT_EQ(old_sysctl(name, 5, nullptr, nullptr, &nv, sizeof(nv), nullptr), 0);
	EXPECT_EQ(ipintrq.ifq_limit, 100);
	// Leaf 1 is the current length. Writing it must fail and leave ipintrq empty, since a changed
	// count would no longer agree with the packets linked in the queue.
	name[4] = 1;
	EXPECT_NE(old_sysctl(name, 5, nullptr, nullptr, &nv, sizeof(nv), nullptr), 0);
	EXPECT_EQ(ipintrq.ifq_count, 0);
	curlwp = nullptr;
	netw::clear_queues();
}

} // namespace

namespace {

/* A routing table of three routes, walked in order; deletes are recorded. */
struct rtentry g_routes[3];
std::vector<struct rtentry *> g_deleted;
int g_delete_error;

// Hands the callback each route's first radix node, from which it gets back to the route. The
// callback's result is ignored, so a failed delete does not end the walk, and since deletes are
// only recorded the array stays intact.
int
fake_walktree(struct radix_node_head *, radix_walker_t *fn, void *arg)
{
	for (struct rtentry &rt : g_routes)
		(void)(*fn)(rt.rt_nodes, arg);
	return 0;
}

TEST(IfDetachRoutes, EveryRouteThroughTheInterfaceIsDeleted)
{
	netw::start();
	netw::TestIf a, b;
	netw::attach(a, "a0");
	netw::attach(b, "b0");
	struct sockaddr keys[3], gws[3];
	// Routes 0 and 1 go through a0 and route 2 through b0; route 1 is a host route, so both kinds
	// are covered. The keys and gateways live in local arrays that must outlast both detaches.
	for (int i = 0; i < 3; i++) {
		g_routes[i] = {};
		keys[i] = netw::inet_sa(std::vector<uint8_t>{10, 0, 0, (uint8_t)i}.data());
		gws[i] = netw::inet_sa(std::vector<uint8_t>{10, 0, 9, (uint8_t)i}.data());
		g_routes[i].rt_nodes[0].rn_u.rn_leaf.rn_key = reinterpret_cast<const char *>(&keys[i]);
		g_routes[i].rt_gateway = &gws[i];
		g_routes[i].rt_flags = ROUTE_UP | (i == 1 ? ROUTE_HOST : 0);
		g_routes[i].rt_ifp = i == 2 ? &b.ifp : &a.ifp;
	}
	struct radix_node_head head{};
	head.rnh_walktree = fake_walktree;
	rt_tables[AF_INET] = &head;
	g_deleted.clear();
	g_delete_error = 0;
	if_detach(&a.ifp);
	EXPECT_EQ(g_deleted, (std::vector<struct rtentry *>{&g_routes[0], &g_routes[1]}));
	EXPECT_EQ(vxhost::console(), "");

	g_deleted.clear();
	// The delete now reports ESRCH, which is the 3 in the warning. The detach still completes, and
	// the message names the interface and the route.
	g_delete_error = ESRCH;
	if_detach(&b.ifp);
	char want[128];
	::snprintf(want, sizeof(want), "b0: warning: unable to delete rtentry @ %p, error = 3\n",
	    static_cast<void *>(&g_routes[2]));
	EXPECT_EQ(vxhost::console(), want);
	// The table head is a local variable, so the global pointer to it must be cleared before the
	// test returns.
	rt_tables[AF_INET] = nullptr;
}

} // namespace

namespace vx {
// Takes the place of the routing code's request. It finds the route by the address of its key, not
// by its contents, checks that if_detach passed that route's own gateway, mask and flags, and
// returns the error the test chose.
int
rtrequest(int req, struct sockaddr *dst, struct sockaddr *gateway, struct sockaddr *netmask,
    int flags, struct rtentry **)
{
	EXPECT_EQ(req, RTM_REQ_DELETE);
	for (struct rtentry &rt : g_routes)
		if (rt_key(&rt) == dst) {
			EXPECT_EQ(rt.rt_gateway, gateway);
			EXPECT_EQ(rt_mask(&rt), netmask);
			EXPECT_EQ((u_int)flags, rt.rt_flags);
			g_deleted.push_back(&rt);
		}
	return g_delete_error;
}
}

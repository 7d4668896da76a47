// The loopback interface: lo0 at attach, output onto the protocol queues with its
// counters and refusals, its requests, its route hook and its cloned units.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/host.h"

#include "mbuf_world.h"
#include "net_world.h"
#include "kern/errno.h"
#include "kern/mbuf.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_loop.h"
#include "net/route.h"

using namespace vx;

namespace {

// Each test gets a new world whose first interface is lo0, so lo0 has index 1 and its counters
// start at zero.
class LoopTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		netw::start();
		loopattach(1);
	}
	// A 16-byte address with nothing but its family filled in, which is all that looutput needs to
	// pick a queue.
	static struct sockaddr af(int family)
	{
		struct sockaddr sa{};
		sa.sa_len = 16;
		sa.sa_family = (uint8_t)family;
		return sa;
	}
};

TEST_F(LoopTest, Lo0AsAttached)
{
	ASSERT_NE(lo0ifp, nullptr);
	EXPECT_STREQ(lo0ifp->if_fullname, "lo0");
	EXPECT_EQ(lo0ifp->if_table_index, 1);
	// The up flag is not part of this; it comes with the first address, as the Requests test
	// shows.
	EXPECT_EQ(lo0ifp->if_status_flags, 0x8008);
	EXPECT_EQ(lo0ifp->if_stats.ifs_mtu, 33192u);
	EXPECT_EQ(lo0ifp->if_stats.ifs_type, 24);
	EXPECT_EQ(lo0ifp->if_stats.ifs_addrlen, 0);
	EXPECT_EQ(lo0ifp->if_stats.ifs_hdrlen, 0);
	EXPECT_EQ(lo0ifp->if_link_type, 0);
	EXPECT_EQ(lo0ifp->if_sadl->sdl_size, 20);
	EXPECT_EQ(lo0ifp->if_capture, nullptr);	/* no capture device yet */
	EXPECT_EQ(list_first(&if_cloners), &loop_cloner);
	EXPECT_EQ(if_cloners_count, 1);
	EXPECT_EQ(ifunit("lo0"), lo0ifp);
}

// Output is input here: a packet sent is put straight on the protocol's queue, counted in both
// directions and announced by its bit in netisr.
TEST_F(LoopTest, OutputQueuesOnTheProtocolAndCounts)
{
	struct sockaddr in = af(AF_INET), in6 = af(AF_INET6);
	EXPECT_EQ(looutput(lo0ifp, netw::packet(std::vector<uint8_t>(84, 7)), &in, nullptr), 0);
	EXPECT_EQ(ipintrq.ifq_count, 1);
	EXPECT_EQ(ipintrq.ifq_first->m_pkthdr.rcvif, lo0ifp);
	EXPECT_EQ(netisr, 1 << NETISR_IP);
	EXPECT_EQ(lo0ifp->if_stats.ifs_out_packets, 1u);
	EXPECT_EQ(lo0ifp->if_stats.ifs_in_packets, 1u);
	EXPECT_EQ(lo0ifp->if_stats.ifs_out_bytes, 84u);
	EXPECT_EQ(lo0ifp->if_stats.ifs_in_bytes, 84u);
	// IPv4 packets do not carry the looped mark; the IPv6 packet below does.
	EXPECT_EQ(ipintrq.ifq_first->m_flags & MB_LOOPED, 0u);

	EXPECT_EQ(looutput(lo0ifp, netw::packet({1, 2, 3}), &in6, nullptr), 0);
	EXPECT_EQ(ip6intrq.ifq_count, 1);
	EXPECT_EQ(ip6intrq.ifq_first->m_flags & MB_LOOPED, MB_LOOPED);
	EXPECT_EQ(netisr, (1 << NETISR_IP) | (1 << NETISR_IPV6));

	struct sockaddr other = af(7);
	// The refused packet is freed by looutput; the final count of mbufs would show it otherwise.
	EXPECT_EQ(looutput(lo0ifp, netw::packet({1}), &other, nullptr), EAFNOSUPPORT);
	EXPECT_EQ(vxhost::console(), "lo0: can't handle af7\n");

	/* A full queue refuses and counts. */
	ipintrq.ifq_limit = 1;
	// One packet is already queued, so a limit of 1 makes the queue full for the next. That packet
	// is freed and counted as dropped.
	EXPECT_EQ(looutput(lo0ifp, netw::packet({1}), &in, nullptr), ENOBUFS);
	EXPECT_EQ(ipintrq.ifq_dropped, 1);
	EXPECT_EQ(ipintrq.ifq_count, 1);
	netw::clear_queues();
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
}

// Route flags are looked at before the family: blackhole wins over reject and reports success, and
// reject answers by whether the route is for a host or a network. In every row the packet is freed
// without being counted as sent.
TEST_F(LoopTest, RejectAndBlackholeRoutes)
{
	struct sockaddr in = af(AF_INET);
	struct {
		u_int flags;
		int error;
	} rows[] = {
		{ROUTE_UP | ROUTE_BLACKHOLE, 0},
		{ROUTE_UP | ROUTE_REJECT | ROUTE_HOST, EHOSTUNREACH},
		{ROUTE_UP | ROUTE_REJECT, ENETUNREACH},
		{ROUTE_UP | ROUTE_BLACKHOLE | ROUTE_REJECT | ROUTE_HOST, 0},
	};
	for (auto &r : rows) {
		struct rtentry rt{};
		rt.rt_flags = r.flags;
		EXPECT_EQ(looutput(lo0ifp, netw::packet({1, 2}), &in, &rt), r.error) << r.flags;
	}
	EXPECT_EQ(ipintrq.ifq_count, 0);
	EXPECT_EQ(lo0ifp->if_stats.ifs_out_packets, 0u);
	EXPECT_EQ(mbw::mbufs_in_use(), 0);
}

TEST_F(LoopTest, AHeaderlessPacketPanics)
{
	struct sockaddr in = af(AF_INET);
	// m_get gives an mbuf without a packet header, which looutput needs for the length and the
	// receiving interface.
	struct mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	m->m_len = 0;
	try {
		(void)looutput(lo0ifp, m, &in, nullptr);
		FAIL();
	} catch (const vxhost::Panic &p) {
		EXPECT_STREQ(p.what(), "looutput: no header mbuf");
	}
	// The panic arrives as an exception before looutput has disposed of the mbuf, so it still
	// belongs to the test.
	m_freem(m);
}

TEST_F(LoopTest, Requests)
{
	struct if_request ifr{};
	// The rows run in order, and after is the MTU that must stand once each is done: refused
	// values leave the last good one. The final 1500 is what the route hook hands out below.
	struct {
		int32_t mtu;
		int error;
		uint64_t after;
	} mtus[] = {{65960, 0, 65960}, {65961, EINVAL, 65960}, {-1, EINVAL, 65960}, {0, 0, 0},
	    {1500, 0, 1500}};
	for (auto &r : mtus) {
		ifr.ifr_u.ifru_value = r.mtu;
		EXPECT_EQ(loioctl(lo0ifp, IFIOC_SET_MTU, &ifr), r.error) << r.mtu;
		EXPECT_EQ(lo0ifp->if_stats.ifs_mtu, r.after) << r.mtu;
	}
	// A null argument is answered like an unsupported family.
	EXPECT_EQ(loioctl(lo0ifp, SIOCADDMULTI, nullptr), EAFNOSUPPORT);
	for (int family : {AF_INET, AF_INET6, 7, 0}) {
		ifr.ifr_u.ifru_addr = af(family);
		const int want = family == AF_INET || family == AF_INET6 ? 0 : EAFNOSUPPORT;
		EXPECT_EQ(loioctl(lo0ifp, SIOCADDMULTI, &ifr), want) << family;
		EXPECT_EQ(loioctl(lo0ifp, SIOCDELMULTI, &ifr), want) << family;
	}
	// For this request the argument is an interface address and not a request record.
	struct ifaddr ifa{};
	EXPECT_EQ(loioctl(lo0ifp, SIOCSIFADDR, &ifa), 0);
	EXPECT_EQ(ifa.ifa_route_hook, lortrequest);
	EXPECT_EQ(lo0ifp->if_status_flags & IFFL_UP, IFFL_UP);
	// The generic interface layer answers this one, so loioctl itself does not know it.
	EXPECT_EQ(loioctl(lo0ifp, IFIOC_GET_MTU, &ifr), EINVAL);

	/* The route hook gives routes lo0's MTU. */
	struct rtentry rt{};
	lortrequest(RTM_REQ_ADD, &rt, nullptr);
	EXPECT_EQ(rt.rt_metrics.rm_mtu, 1500u);
	// A null route is accepted and nothing is done.
	lortrequest(RTM_REQ_ADD, nullptr, nullptr);
}

TEST_F(LoopTest, ClonedUnits)
{
	// Taken with lo0 already attached, so the later comparison covers just what lo1 allocates and
	// frees.
	const long base = mbw::malloc_live(M_DEVBUF);
	EXPECT_EQ(if_clone_create("lo1"), 0);
	struct ifnet *lo1 = ifunit("lo1");
	ASSERT_NE(lo1, nullptr);
	EXPECT_EQ(lo1->if_stats.ifs_mtu, 33192u);
	EXPECT_EQ(lo1->if_table_index, 2);
	EXPECT_EQ(lo0ifp->if_table_index, 1);
	EXPECT_EQ(if_clone_create("lo1"), EEXIST);
	EXPECT_EQ(if_clone_create("lo00"), EEXIST);	/* would be a second lo0 */
	EXPECT_EQ(if_clone_destroy("lo0"), EPERM);
	EXPECT_EQ(if_clone_destroy("lo1"), 0);
	EXPECT_EQ(ifunit("lo1"), nullptr);
	EXPECT_EQ(if_clone_destroy("lo1"), ENXIO);
	EXPECT_EQ(mbw::malloc_live(M_DEVBUF), base);
	// Destroying lo1 leaves lo0 at the head of the list with its index unchanged.
	EXPECT_EQ(list_first(&loop_softc_list)->sc_if.if_table_index, 1);
}

} // namespace

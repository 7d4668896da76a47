// Ethernet framing over the recording test driver: attach, the send and receive tables,
// multicast ranges, the common requests, the address text and both CRCs against zlib.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "net_world.h"
#include "testether.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "machine/intr.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/pfil.h"
#include "net/route.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;
// The station address of te0. A frame received for it counts as ours, and a frame sent carries it
// as source except where the caller hands over a complete header.
const Bytes kMac = {0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03};
const Bytes kBcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// The first byte is 0x02, so the group bit (0x01) is clear. That makes this a unicast address,
// which is why ether_addmulti refuses it with EINVAL further down.
const Bytes kPeer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Joins the parts in the order given, so a frame reads as destination, source, type and payload.
// An empty part adds nothing.
Bytes
cat(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// Gives a test a freshly attached te0 that is up and running over the recording driver. Whatever a
// test takes from the driver or leaves on the send queue it must free itself, because TearDown
// expects no mbuf to be in use.
class EtherTest : public ::testing::Test {
protected:
	struct test_ether te;
	// Points into te, so the interface lives exactly as long as the fixture and needs no freeing
	// of its own.
	struct ifnet *ifp = &te.te_ec.ec_if;
	void SetUp() override
	{
		netw::start();
		test_ether_attach(&te, "te0", kMac.data());
		ifp->if_status_flags |= IFFL_UP | IFFL_RUNNING;
	}
	void TearDown() override
	{
		// Recorded frames and packets on the protocol queues still hold mbufs, so both are
		// released before the count. What is left after that is a leak.
		test_ether_free_sent(&te);
		netw::clear_queues();
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
	}
	// Builds a 16-byte sockaddr whose data is cut at 14 bytes and padded with zeros. For AF_UNSPEC
	// the 14 bytes are a whole Ethernet header: 6 destination, 6 source, 2 type. For AF_INET two
	// port bytes come first, so {0, 0, 10, 0, 0, 9} means 10.0.0.9.
	static struct sockaddr sa(int family, const Bytes &data = {})
	{
		struct sockaddr s{};
		s.sa_len = 16;
		s.sa_family = (uint8_t)family;
		if (!data.empty())
			std::memcpy(s.sa_data, data.data(), data.size() < 14 ? data.size() : 14);
		return s;
	}
};

TEST_F(EtherTest, AttachMakesAnEthernetInterface)
{
	EXPECT_EQ(ifp->if_stats.ifs_type, 6);
	EXPECT_EQ(ifp->if_stats.ifs_addrlen, 6);
	EXPECT_EQ(ifp->if_stats.ifs_hdrlen, 14);
	EXPECT_EQ(ifp->if_stats.ifs_mtu, 1500u);
	EXPECT_EQ(ifp->if_stats.ifs_baudrate, 10000000u);
	EXPECT_EQ(ifp->if_link_type, 1);
	EXPECT_EQ(ifp->if_op_output, ether_send);
	EXPECT_EQ(ifp->if_op_input, ether_receive);
	EXPECT_EQ(ifp->if_bcast_addr, etherbroadcastaddr);
	EXPECT_EQ(Bytes(sdl_lladdr(ifp->if_sadl), sdl_lladdr(ifp->if_sadl) + 6), kMac);
	EXPECT_EQ(ifp->if_sadl->sdl_size, 20);
	struct test_ether fast;
	std::memset(&fast, 0, sizeof(fast));
	// A speed filled in before the attach has to survive it: 100000000 goes in and must still be
	// there after ether_ifattach, whereas te0 ends up with 10000000.
	fast.te_ec.ec_if.if_stats.ifs_baudrate = 100000000;
	std::strcpy(fast.te_ec.ec_if.if_fullname, "fast0");
	if_attach(&fast.te_ec.ec_if);
	ether_ifattach(&fast.te_ec.ec_if, kPeer.data());
	EXPECT_EQ(fast.te_ec.ec_if.if_stats.ifs_baudrate, 100000000u);
}

// One call of ether_send. The destination is built from family and addr, mflags go on the payload
// mbuf, and clear_ifflags are taken from an interface that is otherwise up, running and simplex.
// Rows with an error have an empty frame, as nothing may reach the driver then.
struct SendRow {
	const char *what;
	int family;
	Bytes addr;		/* sa_data bytes */
	uint32_t mflags;
	uint16_t clear_ifflags;
	Bytes payload;
	int error;
	Bytes frame;		/* expected sent frame, empty: none */
	int looped;		/* copies on ipintrq */
};

// Writes a 28-byte ARP payload (8 + 6 + 4 + 6 + 4) to *out; the return value is 0 whatever the
// operation. The target hardware address is kPeer, and that is where the unicast ARP rows expect
// the frame to go.
int
arp_payload_op(uint16_t op, Bytes *out)
{
	/* hardware type 6 (to be rewritten), IPv4, lengths 6 and 4, operation, addresses */
	*out = cat({{0x00, 0x06, 0x08, 0x00, 6, 4, (uint8_t)(op >> 8), (uint8_t)op}, kMac,
	    {10, 0, 0, 1}, kPeer, {10, 0, 0, 2}});
	return 0;
}

TEST_F(EtherTest, SendTable)
{
	Bytes arp1, arp3;
	arp_payload_op(1, &arp1);
	arp_payload_op(3, &arp3);
	// The expected payloads differ from the input in one byte: hardware type 6 goes in and 1 must
	// come out. Operation 1 is expected under Ethernet type 0x0806, operation 3 under 0x8035.
	Bytes arp1_out = arp1, arp3_out = arp3;
	arp1_out[1] = 1;
	arp3_out[1] = 1;
	const Bytes p = {0xde, 0xad, 0xbe, 0xef};
	const Bytes in_bc = {0, 0, 10, 0, 0, 255};
	const Bytes in_mc = {0, 0, 239, 129, 2, 3};
	// The raw row's source 09:09:09:09:09:09 is replaced by kMac, while the complete-header row
	// keeps the source it was given. With a type of zero the payload length, here 4, takes its
	// place. The ARP rows leave the sockaddr empty, so the destination has to come from the
	// payload or from MB_LINK_BCAST.
	SendRow rows[] = {
		{"down", AF_UNSPEC, cat({kPeer, {0, 0, 0, 0, 0, 0, 0x88, 0xb5}}), 0, IFFL_UP, p,
		    ENETDOWN, {}, 0},
		{"not running", AF_UNSPEC, cat({kPeer, {0, 0, 0, 0, 0, 0, 0x88, 0xb5}}), 0,
		    IFFL_RUNNING, p, ENETDOWN, {}, 0},
		{"raw", AF_UNSPEC, cat({kPeer, {9, 9, 9, 9, 9, 9, 0x88, 0xb5}}), 0, 0, p, 0,
		    cat({kPeer, kMac, {0x88, 0xb5}, p}), 0},
		{"raw 802.3", AF_UNSPEC, cat({kPeer, {0, 0, 0, 0, 0, 0, 0, 0}}), 0, 0, p, 0,
		    cat({kPeer, kMac, {0x00, 0x04}, p}), 0},
		{"complete header", AF_FULLHDR, cat({kPeer, kBcast, {0x08, 0x06}}), 0, 0, p, 0,
		    cat({kPeer, kBcast, {0x08, 0x06}, p}), 0},
		{"IPv4 broadcast, simplex", AF_INET, in_bc, MB_LINK_BCAST, 0, p, 0,
		    cat({kBcast, kMac, {0x08, 0x00}, p}), 1},
		{"IPv4 broadcast, not simplex", AF_INET, in_bc, MB_LINK_BCAST, IFFL_SIMPLEX, p, 0,
		    cat({kBcast, kMac, {0x08, 0x00}, p}), 0},
		{"IPv4 multicast", AF_INET, in_mc, MB_LINK_MCAST, 0, p, 0,
		    cat({{0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}, kMac, {0x08, 0x00}, p}), 0},
		{"ARP request", AF_ARP, {}, 0, 0, arp1, 0, cat({kPeer, kMac, {0x08, 0x06}, arp1_out}), 0},
		{"ARP broadcast", AF_ARP, {}, MB_LINK_BCAST, 0, arp1, 0,
		    cat({kBcast, kMac, {0x08, 0x06}, arp1_out}), 0},
		{"reverse ARP", AF_ARP, {}, 0, 0, arp3, 0, cat({kPeer, kMac, {0x80, 0x35}, arp3_out}), 0},
		{"unknown family", 7, {}, 0, 0, p, EAFNOSUPPORT, {}, 0},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		netw::clear_queues();
		vxhost::console_clear();
		// Restores the flags before the row's own are cleared. The "down" and "not running" rows
		// would otherwise leave the interface unusable for the rows after them.
		ifp->if_status_flags |= IFFL_UP | IFFL_RUNNING | IFFL_SIMPLEX;
		ifp->if_status_flags &= ~r.clear_ifflags;
		// The counters run on from row to row, so the differences are compared and not the totals.
		const uint64_t bytes0 = ifp->if_stats.ifs_out_bytes;
		const uint64_t mc0 = ifp->if_stats.ifs_out_mcasts;
		struct mbuf *m = netw::packet(r.payload);
		m->m_flags |= r.mflags;
		struct sockaddr dst = sa(r.family, r.addr);
		// ether_send takes over the mbuf whether it succeeds or fails. The test frees just the
		// frame that the driver recorded.
		EXPECT_EQ(ether_send(ifp, m, &dst, nullptr), r.error);
		struct mbuf *sent = test_ether_take_sent(&te);
		if (r.frame.empty()) {
			EXPECT_EQ(sent, nullptr);
		} else {
			ASSERT_NE(sent, nullptr);
			EXPECT_EQ(netw::bytes(sent), r.frame);
			EXPECT_EQ(sent->m_pkthdr.len, (int)r.frame.size());
			/* A looped copy is counted by the loopback output on this interface too. */
			EXPECT_EQ(ifp->if_stats.ifs_out_bytes - bytes0,
			    r.frame.size() + (r.looped ? r.payload.size() : 0));
			EXPECT_EQ(ifp->if_stats.ifs_out_mcasts - mc0,
			    (r.mflags & MB_LINK_MCAST) ? 1u : 0u);
			m_freem(sent);
		}
		// The looped copy is the bare payload without an Ethernet header. In the simplex broadcast
		// row the driver gets 18 bytes and ipintrq gets 4, so ifs_out_bytes rises by 22.
		EXPECT_EQ(ipintrq.ifq_count, r.looped);
		if (r.looped) {
			EXPECT_EQ(netw::bytes(ipintrq.ifq_first), r.payload);
		}
		if (r.error == EAFNOSUPPORT) {
			EXPECT_EQ(vxhost::console(), "te0: can't handle af7\n");
		}
	}
}

TEST_F(EtherTest, SendQueueAndHeaderSpace)
{
	const Bytes p = {1, 2, 3};
	struct sockaddr dst = sa(AF_UNSPEC, cat({kPeer, {0, 0, 0, 0, 0, 0, 0x88, 0xb5}}));
	/* No leading space: the header goes into a new mbuf. */
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->m_len = m->m_pkthdr.len = 3;
	std::memcpy(m->m_data, p.data(), 3);
	EXPECT_EQ(ether_send(ifp, m, &dst, nullptr), 0);
	struct mbuf *sent = test_ether_take_sent(&te);
	EXPECT_EQ(netw::bytes(sent), cat({kPeer, kMac, {0x88, 0xb5}, p}));
	EXPECT_EQ(mbw::check_chain(sent), "");
	m_freem(sent);
	/* A full queue with the transmitter busy: 55, counted; the driver is not started. */
	ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
	// With room for one packet and the busy flag set, the first send is queued and reports
	// success. The second finds the queue full and gets ENOBUFS.
	ifp->if_sendq.ifq_limit = 1;
	EXPECT_EQ(ether_send(ifp, netw::packet(p), &dst, nullptr), 0);
	EXPECT_EQ(ether_send(ifp, netw::packet(p), &dst, nullptr), ENOBUFS);
	EXPECT_EQ(ifp->if_sendq.ifq_count, 1);
	EXPECT_EQ(ifp->if_sendq.ifq_dropped, 1);
	EXPECT_EQ(te.te_sent_count, 0);
	// The accepted packet still sits on the interface's send queue, so it is taken off and freed
	// for TearDown's count.
	m_freem(ifq_dequeue(&ifp->if_sendq));
}

TEST_F(EtherTest, SendRouteChecks)
{
	struct sockaddr dst = sa(AF_UNSPEC, cat({kPeer, {0, 0, 0, 0, 0, 0, 0x88, 0xb5}}));
	struct sockaddr gw = sa(AF_INET, {0, 0, 10, 0, 0, 9});
	struct {
		const char *what;
		u_int flags;
		uint32_t expire;
		int error;
	} rows[] = {
		{"not up, no new route", 0, 0, EHOSTUNREACH},
		{"reject for ever", ROUTE_UP | ROUTE_REJECT, 0, EHOSTDOWN},
		{"reject expired", ROUTE_UP | ROUTE_REJECT, 1, 0},
		{"gateway, none found", ROUTE_UP | ROUTE_GATEWAY, 0, EHOSTUNREACH},
		{"up", ROUTE_UP, 0, 0},
	};
	// Fixes the clock at 1000, so an expiry of 1 is long past and the reject flag no longer holds.
	// An expiry of 0 means that the rejection does not run out.
	vx::time.tv_sec = 1000;
	for (auto &r : rows) {
		// This route is a local object and not an entry in the routing table. A fresh look-up made
		// because it is down, or to resolve its gateway, therefore finds nothing and ends in
		// EHOSTUNREACH.
		struct rtentry rt{};
		rt.rt_flags = r.flags;
		rt.rt_metrics.rm_expire = r.expire;
		rt.rt_gateway = &gw;
		rt.rt_ifp = ifp;
		EXPECT_EQ(ether_send(ifp, netw::packet({1}), &dst, &rt), r.error) << r.what;
		test_ether_free_sent(&te);
	}
}

int g_hook_answer;
bool g_hook_consume;
int g_hook_runs;
// A filter hook with three outcomes: it swallows the packet and reports success, refuses it with
// g_hook_answer, or lets it pass. The pointer is cleared whenever the packet is freed, so the
// caller is not left holding a freed chain.
int
hook(void *, struct mbuf **mp, struct ifnet *, int)
{
	g_hook_runs++;
	if (g_hook_consume) {
		m_freem(*mp);
		*mp = nullptr;
		return 0;
	}
	if (g_hook_answer != 0) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return g_hook_answer;
}

TEST_F(EtherTest, SendAndReceiveRunTheInterfaceHooks)
{
	ASSERT_EQ(pfil_add_hook(hook, nullptr, PFILF_IN | PFILF_OUT, &ifp->if_filter_head), 0);
	struct sockaddr dst = sa(AF_UNSPEC, cat({kPeer, {0, 0, 0, 0, 0, 0, 0x08, 0x00}}));
	g_hook_consume = true;
	// A swallowed packet is no error to the sender: the result is 0 although the driver got
	// nothing. A refusal, tried next, comes back as the hook's own EACCES.
	EXPECT_EQ(ether_send(ifp, netw::packet({1}), &dst, nullptr), 0);
	EXPECT_EQ(te.te_sent_count, 0);
	g_hook_consume = false;
	g_hook_answer = EACCES;
	EXPECT_EQ(ether_send(ifp, netw::packet({1}), &dst, nullptr), EACCES);
	ether_receive(ifp, netw::packet(cat({kMac, kPeer, {0x08, 0x00}, {1, 2}})));
	EXPECT_EQ(ipintrq.ifq_count, 0);
	g_hook_answer = 0;
	g_hook_runs = 0;
	ether_receive(ifp, netw::packet(cat({kMac, kPeer, {0x08, 0x00}, {1, 2}})));
	EXPECT_EQ(ipintrq.ifq_count, 1);
	EXPECT_EQ(g_hook_runs, 1);
	/* A promiscuous catch skips the hooks. */
	ifp->if_status_flags |= IFFL_PROMISC;
	// The frame is addressed to kPeer, so it is accepted just because the interface is
	// promiscuous. The count stays at 1 from the frame before.
	ether_receive(ifp, netw::packet(cat({kPeer, kPeer, {0x08, 0x00}, {1, 2}})));
	EXPECT_EQ(g_hook_runs, 1);
	(void)pfil_remove_hook(hook, nullptr, PFILF_IN | PFILF_OUT, &ifp->if_filter_head);
}

// One call of ether_receive. A null queue goes with bit -1: the frame is dropped and no protocol
// is scheduled. landed_flags are the flags expected on the queued packet, not those it came with,
// so MB_HASFCS must be gone by then.
struct RecvRow {
	const char *what;
	Bytes frame;
	std::vector<int> split;
	uint32_t mflags;
	uint16_t set_ifflags, clear_ifflags;
	struct ifq *queue;	/* where it lands, or null */
	int bit;		/* netisr bit raised, -1 none */
	uint32_t landed_flags;	/* link flags on the queued packet */
	uint64_t in_errors, in_mcasts;
	std::string console;
};

// Pads the frame to total with bytes that equal their own position modulo 256, so data cut at the
// wrong place shows up in a comparison. A total below 14 does not shorten the header.
Bytes
frame(const Bytes &dst, const Bytes &src, uint16_t type, size_t total)
{
	Bytes f = cat({dst, src, {(uint8_t)(type >> 8), (uint8_t)type}});
	while (f.size() < total)
		f.push_back((uint8_t)f.size());
	return f;
}

TEST_F(EtherTest, ReceiveTable)
{
	const Bytes mc = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	// The limit is 1500 + 14 = 1514 bytes. A frame check sequence or a VLAN type raises it by 4 to
	// 1518. At the low end, 17 bytes less a 4-byte check leave 13, one short of a header, which
	// counts as an input error; oversize frames are reported on the console and not counted there.
	RecvRow rows[] = {
		{"1514", frame(kMac, kPeer, 0x0800, 1514), {}, 0, 0, 0, &ipintrq, NETISR_IP, 0, 0, 0, ""},
		{"1515", frame(kMac, kPeer, 0x0800, 1515), {}, 0, 0, 0, nullptr, -1, 0, 0, 0,
		    "te0: discarding oversize frame (len=1515)\n"},
		{"1518 with FCS", frame(kMac, kPeer, 0x0800, 1518), {}, MB_HASFCS, 0, 0, &ipintrq,
		    NETISR_IP, 0, 0, 0, ""},
		{"1519 with FCS", frame(kMac, kPeer, 0x0800, 1519), {}, MB_HASFCS, 0, 0, nullptr, -1,
		    0, 0, 0, "te0: discarding oversize frame (len=1519)\n"},
		{"VLAN 1518", frame(kMac, kPeer, 0x8100, 1518), {}, 0, 0, 0, nullptr, -1, 0, 0, 0, ""},
		{"VLAN 1519", frame(kMac, kPeer, 0x8100, 1519), {}, 0, 0, 0, nullptr, -1, 0, 0, 0,
		    "te0: discarding oversize frame (len=1519)\n"},
		{"13 bytes", Bytes(13, 0x11), {}, 0, 0, 0, nullptr, -1, 0, 1, 0, ""},
		{"17 bytes with FCS", frame(kMac, kPeer, 0x0800, 17), {}, MB_HASFCS, 0, 0, nullptr, -1,
		    0, 1, 0, ""},
		{"split header", frame(kMac, kPeer, 0x0800, 60), {6, 8}, 0, 0, 0, &ipintrq, NETISR_IP,
		    0, 0, 0, ""},
		{"own echo", frame(kBcast, kMac, 0x0800, 60), {}, 0, 0, IFFL_SIMPLEX, nullptr, -1, 0, 0,
		    0, ""},
		{"own broadcast, simplex", frame(kBcast, kMac, 0x0800, 60), {}, 0, 0, 0, &ipintrq,
		    NETISR_IP, MB_LINK_BCAST, 0, 1, ""},
		{"broadcast", frame(kBcast, kPeer, 0x0806, 60), {}, 0, 0, 0, &arpintrq, NETISR_ARP,
		    MB_LINK_BCAST, 0, 1, ""},
		{"multicast", frame(mc, kPeer, 0x86dd, 60), {}, 0, 0, 0, &ip6intrq, NETISR_IPV6,
		    MB_LINK_MCAST, 0, 1, ""},
		{"promiscuous catch", frame(kPeer, kPeer, 0x0800, 60), {}, 0, IFFL_PROMISC, 0, nullptr,
		    -1, 0, 0, 0, ""},
		{"promiscuous, ours", frame(kMac, kPeer, 0x0800, 60), {}, 0, IFFL_PROMISC, 0, &ipintrq,
		    NETISR_IP, 0, 0, 0, ""},
		{"802.3 length", frame(kMac, kPeer, 0x0600, 60), {}, 0, 0, 0, nullptr, -1, 0, 0, 0, ""},
		{"unknown type", frame(kMac, kPeer, 0x88b5, 60), {}, 0, 0, 0, nullptr, -1, 0, 0, 0, ""},
		{"reverse ARP", frame(kMac, kPeer, 0x8035, 60), {}, 0, 0, 0, nullptr, -1, 0, 0, 0, ""},
		{"interface down", frame(kMac, kPeer, 0x0800, 60), {}, 0, 0, IFFL_UP, nullptr, -1, 0, 0,
		    0, ""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		netw::clear_queues();
		vxhost::console_clear();
		netisr = 0;
		ifp->if_status_flags |= IFFL_UP | IFFL_SIMPLEX;
		ifp->if_status_flags &= ~IFFL_PROMISC;
		// The row's flags are applied last, on top of a known start of up, simplex and not
		// promiscuous, so the order of the rows does not matter.
		ifp->if_status_flags |= r.set_ifflags;
		ifp->if_status_flags &= ~r.clear_ifflags;
		// Clears eleven consecutive 64-bit counters starting at ifs_in_packets, so the checks
		// below can use exact values. This leans on the order of the fields in the statistics
		// structure.
		std::memset(&ifp->if_stats.ifs_in_packets, 0, 11 * sizeof(uint64_t));
		struct mbuf *m = netw::packet(r.frame, r.split);
		m->m_flags |= r.mflags;
		m->m_pkthdr.rcvif = ifp;
		ether_receive(ifp, m);
		for (struct ifq *q : {&ipintrq, &arpintrq, &ip6intrq})
			EXPECT_EQ(q->ifq_count, q == r.queue ? 1 : 0);
		// Compares the whole word, so a second protocol scheduled by mistake would fail too.
		EXPECT_EQ(netisr, r.bit < 0 ? 0 : 1 << r.bit);
		if (r.queue != nullptr) {
			struct mbuf *got = r.queue->ifq_first;
			const size_t fcs = (r.mflags & MB_HASFCS) ? 4 : 0;
			// The queued packet has lost its 14-byte header and the check sequence. ifs_in_bytes
			// still includes the header: 1518 bytes with FCS count as 1514 and land as 1500.
			EXPECT_EQ(netw::bytes(got),
			    Bytes(r.frame.begin() + 14, r.frame.end() - (long)fcs));
			EXPECT_EQ(got->m_flags & (MB_LINK_BCAST | MB_LINK_MCAST | MB_HASFCS | MB_PROMISC),
			    r.landed_flags);
			EXPECT_EQ(ifp->if_stats.ifs_in_bytes, r.frame.size() - fcs);
		}
		EXPECT_EQ(ifp->if_stats.ifs_in_errors, r.in_errors);
		EXPECT_EQ(ifp->if_stats.ifs_in_mcasts, r.in_mcasts);
		EXPECT_EQ(vxhost::console(), r.console);
		EXPECT_EQ(mbw::mbufs_in_use(), r.queue != nullptr ? mbw::mbufs_in_use() : 0);
	}
	/* A full queue counts the drop. */
	netw::clear_queues();
	ifp->if_status_flags |= IFFL_UP;
	// A limit of 0 makes the empty queue count as full. The queue is global, so the limit is put
	// back for the tests that follow.
	ipintrq.ifq_limit = 0;
	ether_receive(ifp, netw::packet(frame(kMac, kPeer, 0x0800, 60)));
	EXPECT_EQ(ipintrq.ifq_dropped, 1);
	EXPECT_EQ(ipintrq.ifq_count, 0);
	ipintrq.ifq_limit = 256;
}

TEST_F(EtherTest, LoopedFramesComeBackThroughTheDriver)
{
	// With this flag the test driver feeds a sent frame back into the receive path. It is
	// addressed to kMac with type 0x0806, so the payload must turn up on the ARP queue without its
	// header.
	ifp->if_status_flags |= IFFL_LINK0;
	struct sockaddr dst = sa(AF_UNSPEC, cat({kMac, {0, 0, 0, 0, 0, 0, 0x08, 0x06}}));
	EXPECT_EQ(ether_send(ifp, netw::packet({1, 2, 3, 4}), &dst, nullptr), 0);
	EXPECT_EQ(arpintrq.ifq_count, 1);
	EXPECT_EQ(netw::bytes(arpintrq.ifq_first), (Bytes{1, 2, 3, 4}));
	EXPECT_EQ(ifp->if_stats.ifs_out_packets, 1u);
}

TEST_F(EtherTest, MulticastRanges)
{
	struct ether_common *ec = &te.te_ec;
	struct if_request ifr{};
	auto set_in = [&](const Bytes &a) {
		std::memset(&ifr.ifr_u, 0, sizeof(ifr.ifr_u));
		ifr.ifr_u.ifru_addr = sa(AF_INET, cat({{0, 0}, a}));
	};
	set_in({224, 0, 0, 1});
	// ENETRESET is no failure here: it says that the set of ranges changed and the receive filter
	// must be reloaded. A second add just raises enm_refs to 2 and returns 0. Deleting mirrors
	// this, and a range that is not listed gives ENXIO.
	EXPECT_EQ(ether_addmulti(&ifr, ec), ENETRESET);
	EXPECT_EQ(ether_addmulti(&ifr, ec), 0);
	EXPECT_EQ(ec->eth_multi_count, 1);
	struct ether_multi *enm = list_first(&ec->eth_multi_list);
	EXPECT_EQ(Bytes(enm->enm_low, enm->enm_low + 6), (Bytes{0x01, 0x00, 0x5e, 0, 0, 1}));
	EXPECT_EQ(enm->enm_refs, 2u);
	EXPECT_EQ(ether_delmulti(&ifr, ec), 0);
	EXPECT_EQ(ec->eth_multi_count, 1);
	EXPECT_EQ(ether_delmulti(&ifr, ec), ENETRESET);
	EXPECT_EQ(ec->eth_multi_count, 0);
	EXPECT_EQ(ether_delmulti(&ifr, ec), ENXIO);

	set_in({0, 0, 0, 0});
	EXPECT_EQ(ether_addmulti(&ifr, ec), ENETRESET);
	enm = list_first(&ec->eth_multi_list);
	EXPECT_EQ(Bytes(enm->enm_low, enm->enm_low + 6), (Bytes{0x01, 0x00, 0x5e, 0, 0, 0}));
	EXPECT_EQ(Bytes(enm->enm_high, enm->enm_high + 6), (Bytes{0x01, 0x00, 0x5e, 0x7f, 0xff, 0xff}));

	ifr.ifr_u.ifru_addr = sa(AF_UNSPEC, kPeer);
	EXPECT_EQ(ether_addmulti(&ifr, ec), EINVAL);	/* not a group address */
	ifr.ifr_u.ifru_addr = sa(AF_UNSPEC, {0x33, 0x33, 0, 0, 0, 1});
	EXPECT_EQ(ether_addmulti(&ifr, ec), ENETRESET);
	EXPECT_EQ(ec->eth_multi_count, 2);
	ifr.ifr_u.ifru_addr = sa(7);
	EXPECT_EQ(ether_addmulti(&ifr, ec), EAFNOSUPPORT);
	/* An IPv6 group runs past the 16 bytes of the union, never past its own 28 (the
	 * address layer's requests are 288-byte records; ifioctl bounds a user's). */
	ifr.ifr_u.ifru_addr = sa(AF_INET6);
	ifr.ifr_u.ifru_addr.sa_len = 29;
	EXPECT_EQ(ether_addmulti(&ifr, ec), EINVAL);
	EXPECT_EQ(ether_delmulti(&ifr, ec), EINVAL);

	/* The IPv6 ranges through the address routine itself. */
	uint8_t in6[28] = {28, AF_INET6};
	uint8_t lo[6], hi[6];
	// An unspecified IPv6 address asks for the whole 33:33 block.
	ASSERT_EQ(ether_multiaddr(reinterpret_cast<struct sockaddr *>(in6), lo, hi), 0);
	EXPECT_EQ(Bytes(lo, lo + 6), (Bytes{0x33, 0x33, 0, 0, 0, 0}));
	EXPECT_EQ(Bytes(hi, hi + 6), (Bytes{0x33, 0x33, 0xff, 0xff, 0xff, 0xff}));
	in6[8] = 0xff;
	// The address starts at offset 8, so bytes 20 to 23 are its last four. They follow 33:33 in
	// the Ethernet address, and both ends of the range are then equal.
	in6[20] = 1, in6[21] = 2, in6[22] = 3, in6[23] = 4;
	ASSERT_EQ(ether_multiaddr(reinterpret_cast<struct sockaddr *>(in6), lo, hi), 0);
	EXPECT_EQ(Bytes(lo, lo + 6), (Bytes{0x33, 0x33, 1, 2, 3, 4}));
	EXPECT_EQ(Bytes(hi, hi + 6), Bytes(lo, lo + 6));

	/* Detach frees every range. */
	const long before = mbw::malloc_live(M_IFMADDR);
	// One allocation for each range still listed: the IPv4 block and 33:33:00:00:00:01. The
	// refused requests and the deleted range must have left none.
	EXPECT_EQ(before, 2);
	ether_ifdetach(ifp);
	EXPECT_EQ(mbw::malloc_live(M_IFMADDR), 0);
	EXPECT_EQ(ec->eth_multi_count, 0);
}

TEST_F(EtherTest, CommonRequests)
{
	struct if_request ifr{};
	// Without jumbo support the MTU may run from 46 to 1500, both included. ETHCAPB_JUMBO_MTU
	// moves the upper end to 9000.
	struct {
		int32_t mtu;
		int caps;
		int error;
	} mtus[] = {{45, 0, EINVAL}, {46, 0, 0}, {1500, 0, 0}, {1501, 0, EINVAL}, {9000, 0, EINVAL},
	    {9000, ETHCAPB_JUMBO_MTU, 0}, {9001, ETHCAPB_JUMBO_MTU, EINVAL}};
	for (auto &r : mtus) {
		te.te_ec.eth_caps = r.caps;
		ifr.ifr_u.ifru_value = r.mtu;
		const int inits = te.te_inits;
		EXPECT_EQ(ether_ioctl(ifp, IFIOC_SET_MTU, &ifr), r.error) << r.mtu;
		if (r.error == 0) {
			EXPECT_EQ(ifp->if_stats.ifs_mtu, (uint64_t)r.mtu);
			EXPECT_EQ(te.te_inits, inits + 1);	/* up: the driver starts again */
		}
	}
	/* Flags: down and running stops; up starts. */
	ifp->if_status_flags = IFFL_RUNNING;
	// The request acts on the flags already stored in the interface. Running but not up stops the
	// driver, up but not running starts it and passes its error back, and with neither set the
	// driver is left alone.
	EXPECT_EQ(ether_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	EXPECT_EQ(te.te_stops, 1);
	ifp->if_status_flags = IFFL_UP;
	te.te_init_error = EIO;
	EXPECT_EQ(ether_ioctl(ifp, SIOCSIFFLAGS, &ifr), EIO);
	te.te_init_error = 0;
	ifp->if_status_flags = 0;
	const int inits = te.te_inits;
	EXPECT_EQ(ether_ioctl(ifp, SIOCSIFFLAGS, &ifr), 0);
	EXPECT_EQ(te.te_inits, inits);

	/* A new station address through a link-level address. */
	uint8_t sdlbuf[20] = {20, AF_LINK, 0, 0, 6, 3, 6, 0, 'x', 'x', '0'};
	// The link-level address has 8 fixed bytes and then a 3-byte name, so the hardware address
	// begins at offset 11.
	std::memcpy(sdlbuf + 11, kPeer.data(), 6);
	struct ifaddr ifa{};
	ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(sdlbuf);
	EXPECT_EQ(ether_ioctl(ifp, SIOCSIFADDR, &ifa), 0);
	EXPECT_EQ(Bytes(sdl_lladdr(ifp->if_sadl), sdl_lladdr(ifp->if_sadl) + 6), kPeer);
	EXPECT_EQ(ifp->if_status_flags & IFFL_UP, IFFL_UP);
	// The refusals change one field at a time: byte 4 is the interface type, which must be 6, byte
	// 6 the address length, also 6, and byte 0 the total length. A total of 16 is one short of 8 +
	// 3 + 6 = 17.
	sdlbuf[4] = 24;
	EXPECT_EQ(ether_ioctl(ifp, SIOCSIFADDR, &ifa), EINVAL);
	sdlbuf[4] = 6;
	sdlbuf[6] = 4;
	EXPECT_EQ(ether_ioctl(ifp, SIOCSIFADDR, &ifa), EINVAL);
	sdlbuf[6] = 6;
	sdlbuf[0] = 16;	/* the address would run past the record */
	EXPECT_EQ(ether_ioctl(ifp, SIOCSIFADDR, &ifa), EINVAL);

	std::memset(&ifr, 0, sizeof(ifr));
	EXPECT_EQ(ether_ioctl(ifp, IFIOC_GET_ADDR, &ifr), 0);
	EXPECT_EQ(Bytes(ifr.ifr_u.ifru_bytes + 2, ifr.ifr_u.ifru_bytes + 8), kPeer);
	EXPECT_EQ(ether_ioctl(ifp, SIOCGIFMEDIA, &ifr), ENOTTY);
}

TEST(EtherText, SprintfAndCrcs)
{
	const uint8_t a[] = {0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03};
	EXPECT_STREQ(ether_sprintf(a), "00:a0:c9:01:02:03");
	const uint8_t b[] = {0xff, 0xfe, 0x10, 0xab, 0xcd, 0xef};
	EXPECT_STREQ(ether_sprintf(b), "ff:fe:10:ab:cd:ef");
	// With no input the starting value of all ones comes back unchanged, which shows that these
	// routines do not complement their result.
	EXPECT_EQ(ether_crc32_le(nullptr, 0), 0xffffffffu);
	EXPECT_EQ(ether_crc32_be(nullptr, 0), 0xffffffffu);
	std::vector<Bytes> inputs = {{0}, {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01},
	    {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, Bytes(6, 0xff)};
	Bytes longer;
	for (int i = 0; i < 300; i++)
		longer.push_back((uint8_t)(i * 37 + 5));
	inputs.push_back(longer);
	for (auto &in : inputs) {
		const uint32_t z = (uint32_t)crc32(0, in.data(), (uInt)in.size());
		const uint32_t le = ether_crc32_le(in.data(), in.size());
		// zlib complements the CRC at the end and this routine does not, hence ~z.
		EXPECT_EQ(le, ~z);
		// The big-endian form is the same CRC with its 32 bits in reverse order, so it can be
		// checked without a second reference.
		uint32_t rev = 0;
		for (int i = 0; i < 32; i++)
			rev |= ((le >> i) & 1u) << (31 - i);
		EXPECT_EQ(ether_crc32_be(in.data(), in.size()), rev);
	}
}

} // namespace

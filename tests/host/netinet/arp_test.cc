// ARP over the real routing table, two recording test Ethernet interfaces with one IPv4
// address each (10.0.0.2/24 on te0, 10.1.0.2/24 on te1) and lo0: what is sent byte for
// byte, what every received packet does to the entries, arpstat and the log, the timer,
// the drain, the listing; then the reverse-ARP client over te0.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "machine/host.h"

#include "../kern/mbuf_world.h"
#include "../net/net_world.h"
#include "testether.h"
#include "ddb/db_printers.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/domain.h"
#include "kern/protosw.h"
#include "kern/subr.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "net/if_vlan.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/if_inarp.h"
#include "netinet/in.h"
#include "netinet/in_var.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;
// Log lines since the last clear, each as its level number, a space and the text. The tests
// compare this list whole, so an unexpected line fails them too.
std::vector<std::string> g_logs;

} // namespace

/* The log with its levels: "LEVEL text". */
namespace vx {
void
log(int level, const char *fmt, ...)
{
	// Text beyond 511 characters is cut off by vsnprintf, so the recorder cannot overrun its
	// buffer.
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	g_logs.push_back(std::to_string(level) + " " + buf);
}
}

namespace {

const Bytes kMac0 = {0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03};
const Bytes kMac1 = {0x00, 0xa0, 0xc9, 0x0a, 0x0b, 0x0c};
const Bytes kPeer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kOther = {0x02, 0x66, 0x77, 0x88, 0x99, 0xaa};
const Bytes kBcast(6, 0xff);
const Bytes kZero6(6, 0);
const Bytes kPub = {0x02, 0x00, 0x00, 0x00, 0x00, 0x50};

Bytes
ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	return {a, b, c, d};
}

Bytes
cat(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

Bytes
be16(uint16_t v)
{
	return {(uint8_t)(v >> 8), (uint8_t)v};
}

/* An ARP packet of the Ethernet form. */
Bytes
arp(uint16_t op, const Bytes &sha, const Bytes &spa, const Bytes &tha, const Bytes &tpa,
    uint16_t pro = 0x0800)
{
	// Both length bytes come from the sizes of the arguments. Passing an 8-byte hardware address
	// or a 2-byte protocol address therefore gives a packet that is consistent in itself but wrong
	// for Ethernet and IPv4.
	return cat({be16(1), be16(pro), {(uint8_t)sha.size(), (uint8_t)spa.size()}, be16(op), sha,
	    spa, tha, tpa});
}

/* A frame as the wire gives it: header, payload, padded to 60 bytes. */
Bytes
frame(const Bytes &dst, const Bytes &src, uint16_t type, const Bytes &payload)
{
	Bytes f = cat({dst, src, be16(type), payload});
	// An ARP packet is 14 + 28 = 42 bytes, so 18 zero bytes follow it. The receiver must go by the
	// lengths in the packet and not by the frame's size.
	while (f.size() < 60)
		f.push_back(0);
	return f;
}

uint32_t
addr_of(const Bytes &a)
{
	uint32_t v;
	// Copies the four bytes as they lie in memory, which is the network order that s_addr holds.
	std::memcpy(&v, a.data(), 4);
	return v;
}

sockaddr_in
sin_of(const Bytes &a)
{
	sockaddr_in s{};
	s.sin_len = sizeof(s);
	s.sin_family = AF_INET;
	s.sin_addr.s_addr = addr_of(a);
	return s;
}

std::string
counters(const struct arpstat &s)
{
	// The names follow the order of the structure's fields, which are read below as 23 consecutive
	// 64-bit numbers. A field added or moved in arpstat has to be added or moved here as well.
	static const char *const names[23] = {"sent_total", "sent_replies", "sent_requests",
	    "rcv_total", "rcv_requests", "rcv_replies", "rcv_multicast", "rcv_bad_protocol",
	    "rcv_bad_length", "rcv_zero_target", "rcv_zero_source", "rcv_no_interface",
	    "rcv_local_sender", "rcv_broadcast_sender", "rcv_duplicate_address",
	    "rcv_overwrite_static", "rcv_overwrite_other_if", "rcv_overwritten",
	    "rcv_length_changed", "deferred_total", "deferred_sent", "deferred_dropped",
	    "alloc_failures"};
	const auto *v = reinterpret_cast<const uint64_t *>(&s);
	std::string out;
	for (int i = 0; i < 23; i++)
		if (v[i] != 0)
			out += std::string(names[i]) + "=" + std::to_string(v[i]) + " ";
	return out;
}

// Gives each test two Ethernet interfaces with one address each, a new routing table and ARP state
// at known values. Tests push frames in with input(), push datagrams out with send_ip(), and look
// at what sent(), entry(), arpstat and g_logs then show. The clock moves when a test sets it.
class Arp : public ::testing::Test {
public:
	struct test_ether te0, te1;
	struct ifnet *if0 = &te0.te_ec.ec_if, *if1 = &te1.te_ec.ec_if;
	struct in_ifaddr *ia0 = nullptr, *ia1 = nullptr;
	long mbufs_before = 0;

	void SetUp() override
	{
		netw::start();
		static bool once;
		// Once per process, while the rest of SetUp runs for each test.
		if (!once) {
			link_pool_init();
			once = true;
		}
		// An earlier test may have left the timer armed; it must not stay pending across the reset
		// of the lists below.
		callout_stop(&arptimer_ch);
		rn_init();
		rt_tables[AF_INET] = nullptr;
		// The 32 is a bit offset: the length, family and port bytes of an IPv4 socket address come
		// before the part the tree compares.
		ASSERT_EQ(rn_inithead(reinterpret_cast<void **>(&rt_tables[AF_INET]), 32), 1);
		// The hash table is allocated by the first test and emptied by the later ones.
		// in_ifaddrhash is a mask, the highest index, hence the <= in the loop below.
		if (in_ifaddrhashtbl == nullptr)
			in_ifaddrhashtbl = static_cast<ListHead<in_ifaddr> *>(
			    hashinit(IN_HASHSIZE, HASH_LIST, M_TEMP, M_WAITOK, &in_ifaddrhash));
		for (u_long i = 0; i <= in_ifaddrhash; i++)
			list_init(&in_ifaddrhashtbl[i]);
		tailq_init(&in_ifaddrhead);
		std::memset(&arpstat, 0, sizeof(arpstat));
		list_init(&llinfo_arp);
		arp_inuse = arp_allocated = 0;
		arpinit_done = 0;
		arp_lock_count = 0;
		// The expected times below are worked out from these values, in seconds: a learned entry
		// lives for 1200, a silent neighbour is rejected for 20 and the timer runs every 300.
		arpt_prune = 300;
		arpt_keep = 1200;
		arpt_down = 20;
		arpt_refresh = 300;
		arp_maxtries = 5;
		useloopback = 1;
		rarp_in_progress = rarp_answered = 0;
		rarp_interface = nullptr;
		// The clock starts above 0, since an expiry time of 0 marks a permanent entry.
		vx::time.tv_sec = 1000;
		g_logs.clear();

		loopattach(1);
		test_ether_attach(&te0, "te0", kMac0.data());
		test_ether_attach(&te1, "te1", kMac1.data());
		// Marked up and running before the addresses are added, because adding an address already
		// sends a frame.
		for (struct ifnet *ifp : {if0, if1})
			ifp->if_status_flags |= IFFL_UP | IFFL_RUNNING;
		ia0 = add_address(if0, ip(10, 0, 0, 2));
		ia1 = add_address(if1, ip(10, 1, 0, 2));
		// Each address announced itself, so those frames, their counts and any log lines are
		// thrown away. The tests can then compare whole records, and mbufs_before is a baseline
		// with nothing in flight.
		test_ether_free_sent(&te0);
		test_ether_free_sent(&te1);
		std::memset(&arpstat, 0, sizeof(arpstat));
		g_logs.clear();
		vxhost::console_clear();
		mbufs_before = mbw::mbufs_in_use();
	}

	void TearDown() override
	{
		callout_stop(&arptimer_ch);
		test_ether_free_sent(&te0);
		test_ether_free_sent(&te1);
		netw::clear_queues();
	}

	/* An address as the IPv4 layer sets one: ARP's set-up, then its prefix route. */
	struct in_ifaddr *add_address(struct ifnet *ifp, const Bytes &a)
	{
		// Zeroed, as the fields not set below have to start empty.
		auto *ia = static_cast<in_ifaddr *>(vx::malloc(sizeof(in_ifaddr), M_IFADDR,
		    M_WAITOK | M_ZEROED));
		ia->ia_addr = sin_of(a);
		ia->ia_maskaddr = sin_of(ip(255, 255, 255, 0));
		// Eight bytes cover the length, family, port and the four mask bytes; the debugger listing
		// shows the mask with this length.
		ia->ia_maskaddr.sin_len = 8;
		ia->ia_bcastaddr = sin_of(Bytes{a[0], a[1], a[2], 255});
		ia->ia_ifa.ifa_addr = reinterpret_cast<sockaddr *>(&ia->ia_addr);
		ia->ia_ifa.ifa_mask = reinterpret_cast<sockaddr *>(&ia->ia_maskaddr);
		// The peer field holds the broadcast address, which the listing prints as ifa_dsta.
		ia->ia_ifa.ifa_peer_addr = reinterpret_cast<sockaddr *>(&ia->ia_bcastaddr);
		ia->ia_ifa.ifa_ifp = ifp;
		tailq_insert_tail(&ifp->if_addr_list, &ia->ia_ifa, &ifaddr::ifa_list_link);
		ifa_addref(&ia->ia_ifa);
		// The address is entered in the global list and in the hash before ARP's set-up runs. The
		// test that removes one again takes it out of both.
		tailq_insert_tail(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
		list_insert_head(&in_ifaddrhashtbl[in_ifaddr_hashidx(ia->ia_addr.sin_addr.s_addr)],
		    ia, &in_ifaddr::ia_hash);
		// The prefix route is built from the address after ARP has prepared it; the first test
		// checks that the route clones.
		arp_ifinit(ifp, &ia->ia_ifa);
		EXPECT_EQ(rtinit(&ia->ia_ifa, RTM_REQ_ADD, ROUTE_UP), 0);
		return ia;
	}

	/* A frame into the interface's receive path, then the ARP handler. */
	void input(struct ifnet *ifp, const Bytes &f)
	{
		struct mbuf *m = netw::packet(f);
		// The receiving interface decides which of our addresses can answer and which interface an
		// entry is learned on.
		m->m_pkthdr.rcvif = ifp;
		ether_receive(ifp, m);
		// ARP frames wait in a queue after ether_receive and are handled here. Reverse-ARP frames
		// are handled before this call and do not pass that queue.
		arpintr();
	}

	Bytes request_from_peer(const Bytes &spa, const Bytes &tpa, const Bytes &sha = kPeer)
	{
		return frame(kBcast, sha, 0x0806, arp(1, sha, spa, kZero6, tpa));
	}
	Bytes reply_from_peer(const Bytes &spa, const Bytes &sha, const Bytes &tha, const Bytes &tpa)
	{
		return frame(kMac0, sha, 0x0806, arp(2, sha, spa, tha, tpa));
	}

	std::vector<Bytes> sent(struct test_ether &te)
	{
		std::vector<Bytes> out;
		// Empties the interface's list, so a second call returns just what was sent since the
		// first.
		while (struct mbuf *m = test_ether_take_sent(&te)) {
			out.push_back(netw::bytes(m));
			m_freem(m);
		}
		return out;
	}

	/* A datagram for dst out through ifp as the IPv4 output path hands it over. */
	int send_ip(struct ifnet *ifp, const Bytes &dst, uint8_t tag, bool keep_ref = false,
	    struct mbuf **mp = nullptr)
	{
		sockaddr_in sin = sin_of(dst);
		// The 1 lets the look-up clone a host route from the prefix route, so the first datagram
		// to a neighbour creates its ARP entry.
		struct rtentry *rt = rtalloc1(reinterpret_cast<sockaddr *>(&sin), 1);
		EXPECT_NE(rt, nullptr);
		// The look-up returned a counted reference. It is dropped here unless the caller wants it,
		// because a route with references is not removed when its ARP entry is freed.
		if (!keep_ref)
			rt->rt_refcnt--;
		// The payload is the tag repeated 20 times, which shows later which of several packets was
		// held and released.
		struct mbuf *m = netw::packet(Bytes(20, tag));
		if (mp != nullptr)
			*mp = m;
		// The packet belongs to the output path from here on. A pointer obtained through mp serves
		// to compare with la_hold.
		return ether_send(ifp, m, reinterpret_cast<sockaddr *>(&sin), rt);
	}

	/* The host route of a neighbour (null: none, only the prefix route). */
	struct rtentry *entry(const Bytes &a)
	{
		sockaddr_in sin = sin_of(a);
		// The 0 forbids cloning, so asking for an entry cannot create one.
		struct rtentry *rt = rtalloc1(reinterpret_cast<sockaddr *>(&sin), 0);
		if (rt == nullptr)
			return nullptr;
		rt->rt_refcnt--;
		// A neighbour without an entry matches the prefix route, which is not a host route and
		// therefore counts as none.
		return (rt->rt_flags & ROUTE_HOST) ? rt : nullptr;
	}
	static Bytes lladdr(struct rtentry *rt)
	{
		auto *sdl = reinterpret_cast<sockaddr_link *>(rt->rt_gateway);
		const uint8_t *p = sdl_lladdr(sdl);
		// An unresolved entry has address length 0 and gives an empty result.
		return Bytes(p, p + sdl->sdl_alen);
	}
	static struct llinfo_arp *la_of(struct rtentry *rt)
	{
		return static_cast<struct llinfo_arp *>(rt->rt_llinfo);
	}

	/* A route entered from user space: a host route with a link-level gateway. */
	int add_static(struct ifnet *ifp, const Bytes &a, const Bytes &mac, int flags, bool proxy)
	{
		sockaddr_inarp key{};
		key.sin_len = sizeof(key);
		key.sin_family = AF_INET;
		key.sin_addr.s_addr = addr_of(a);
		// The proxy mark is part of the route's key, so a published entry and an ordinary one for
		// the same address are different routes.
		key.sin_other = proxy ? SIN_PROXY : 0;
		sockaddr_link gw{};
		gw.sdl_size = sizeof(gw);
		gw.sdl_af = AF_LINK;
		gw.sdl_ifindex = ifp->if_table_index;
		gw.sdl_alen = (uint8_t)mac.size();
		// The name length is 0, so the hardware address starts right at sdl_bytes.
		std::memcpy(gw.sdl_bytes, mac.data(), mac.size());
		return rtrequest(RTM_REQ_ADD, reinterpret_cast<sockaddr *>(&key),
		    reinterpret_cast<sockaddr *>(&gw), nullptr, ROUTE_HOST | flags, nullptr);
	}

	/* A resolved entry for a on te0, learned from the neighbour's reply to our request. */
	struct rtentry *learn(const Bytes &a, const Bytes &mac)
	{
		// Sending creates the unresolved entry and the reply fills it in. The request and the
		// released datagram are then discarded and the counters and log cleared, so a test sees
		// just what it does itself. The entry expires arpt_keep seconds after the clock's present
		// value.
		EXPECT_EQ(send_ip(if0, a, 0x11), 0);
		input(if0, reply_from_peer(a, mac, kMac0, ip(10, 0, 0, 2)));
		(void)sent(te0);
		std::memset(&arpstat, 0, sizeof(arpstat));
		g_logs.clear();
		return entry(a);
	}
};

/* The request for tip from 10.0.0.2 on te0, as it leaves: 42 bytes. */
Bytes
our_request(const Bytes &tip)
{
	// No padding here: the test interface records frames at the length ARP built them, 14 + 28
	// bytes.
	return cat({kBcast, kMac0, be16(0x0806), be16(1), be16(0x0800), {6, 4}, be16(1), kMac0,
	    ip(10, 0, 0, 2), kZero6, tip});
}

TEST_F(Arp, AnAddressAnnouncesItselfAndItsPrefixRouteClones)
{
	/* A fresh interface's address: a gratuitous request, the timer started. */
	struct test_ether te2;
	test_ether_attach(&te2, "te2", kOther.data());
	te2.te_ec.ec_if.if_status_flags |= IFFL_UP | IFFL_RUNNING;
	// Cleared so that this address starts the timer again, as the first one on a system does.
	arpinit_done = 0;
	// With the clock at 0 an expiry time could be mistaken for the permanent mark, so the set-up
	// is expected to move it to 1.
	vx::time.tv_sec = 0;
	(void)add_address(&te2.te_ec.ec_if, ip(10, 2, 0, 9));
	auto frames = sent(te2);
	ASSERT_EQ(frames.size(), 1u);
	// In a gratuitous request the sender and target protocol addresses are both the new address.
	EXPECT_EQ(frames[0], cat({kBcast, kOther, be16(0x0806), be16(1), be16(0x0800), {6, 4},
	    be16(1), kOther, ip(10, 2, 0, 9), kZero6, ip(10, 2, 0, 9)}));
	EXPECT_EQ(vx::time.tv_sec, 1);
	EXPECT_TRUE(arpinit_done);
	EXPECT_TRUE(callout_pending(&arptimer_ch));
	// The first run is due after one second; later runs use arpt_prune.
	EXPECT_EQ(arptimer_ch.c_time - hardclock_ticks, hz);
	EXPECT_EQ(counters(arpstat), "sent_total=1 sent_requests=1 ");

	/* The prefix route clones; its gateway is the empty link address. */
	sockaddr_in net = sin_of(ip(10, 2, 0, 0));
	// The network's own address with cloning off finds the prefix route itself.
	struct rtentry *prefix = rtalloc1(reinterpret_cast<sockaddr *>(&net), 0);
	ASSERT_NE(prefix, nullptr);
	prefix->rt_refcnt--;
	EXPECT_TRUE(prefix->rt_flags & ROUTE_CLONING);
	auto *gw = reinterpret_cast<sockaddr_link *>(prefix->rt_gateway);
	EXPECT_EQ(gw->sdl_size, 20);
	EXPECT_EQ(gw->sdl_af, AF_LINK);
	// Hosts cloned from this route start out without a hardware address, which is what marks them
	// as unresolved.
	EXPECT_EQ(gw->sdl_alen, 0);
	EXPECT_EQ(gw->sdl_iftype, IFT_ETHER);
	EXPECT_EQ(gw->sdl_ifindex, te2.te_ec.ec_if.if_table_index);
	EXPECT_EQ(prefix->rt_llinfo, nullptr);
}


/* A reply as te0 sends it for a request from (sha, spa) for tpa, answered with mac. */
Bytes
our_reply(const Bytes &mac, const Bytes &spa_ours, const Bytes &to_mac, const Bytes &to_ip)
{
	// The Ethernet source is te0's address in any case, while mac fills the sender field inside
	// the packet. The two differ when te0 answers for a published entry.
	return cat({to_mac, kMac0, be16(0x0806), be16(1), be16(0x0800), {6, 4}, be16(2), mac,
	    spa_ours, to_mac, to_ip});
}

/* Received and sent traffic: each row's counters (those not named are 0) and log lines. */
struct Case {
	const char *name;
	// Takes the fixture as an argument, because the table exists before any fixture does.
	std::function<void(Arp &)> run;
	// Must match the output of counters() exactly, including the space after the last entry.
	std::string stats;
	std::vector<std::string> logs;
};

const Bytes kN7 = ip(10, 0, 0, 7), kUs = ip(10, 0, 0, 2);

const Case kCases[] = {
    {"SilentNeighbour", [](Arp &t) {
	/* Six packets a second apart: five requests, the sixth rejects for arpt_down. */
	for (int i = 0; i < 6; i++) {
		// The packets at 1000 to 1004 each send a request. At 1005 arp_maxtries is reached, so the
		// route is rejected until 1005 + 20 = 1025 and the count of tries goes back to 0.
		vx::time.tv_sec = 1000 + i;
		EXPECT_EQ(t.send_ip(t.if0, kN7, (uint8_t)i), 0);
	}
	auto f = t.sent(t.te0);
	ASSERT_EQ(f.size(), 5u);
	for (auto &x : f)
		EXPECT_EQ(x, our_request(kN7));
	struct rtentry *rt = t.entry(kN7);
	ASSERT_NE(rt, nullptr);
	EXPECT_TRUE(rt->rt_flags & ROUTE_REJECT);
	EXPECT_EQ(rt->rt_metrics.rm_expire, 1025u);
	EXPECT_EQ(Arp::la_of(rt)->la_asked, 0);
	/* Refused while down, without a request or a held packet. */
	vx::time.tv_sec = 1024;
	// One second before the end of the down period. The refused packet is not counted as deferred,
	// which is why the total is 7 and not 8.
	EXPECT_EQ(t.send_ip(t.if0, kN7, 9), EHOSTDOWN);
	EXPECT_TRUE(t.sent(t.te0).empty());
	/* After the down period the requests start over. */
	vx::time.tv_sec = 1025;
	// This packet takes the place of the one held since 1005. That is the sixth drop, and this one
	// stays held.
	EXPECT_EQ(t.send_ip(t.if0, kN7, 10), 0);
	EXPECT_EQ(t.sent(t.te0).size(), 1u);
	EXPECT_FALSE(rt->rt_flags & ROUTE_REJECT);
	EXPECT_EQ(Arp::la_of(rt)->la_asked, 1);
    }, "sent_total=6 sent_requests=6 deferred_total=7 deferred_dropped=6 ", {}},

    {"SameSecondOnlyReplacesTheHeldPacket", [](Arp &t) {
	struct mbuf *m2 = nullptr;
	EXPECT_EQ(t.send_ip(t.if0, kN7, 1), 0);
	// A second request within the same second is suppressed, and the newer packet replaces the
	// held one.
	EXPECT_EQ(t.send_ip(t.if0, kN7, 2, false, &m2), 0);
	EXPECT_EQ(t.sent(t.te0).size(), 1u);
	struct rtentry *rt = t.entry(kN7);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(Arp::la_of(rt)->la_hold, m2);
	/* The answer resolves the entry and lets the held packet go. */
	t.input(t.if0, t.reply_from_peer(kN7, kPeer, kMac0, kUs));
	EXPECT_EQ(Arp::lladdr(rt), kPeer);
	EXPECT_EQ(rt->rt_metrics.rm_expire, 1000u + 1200u);
	EXPECT_EQ(Arp::la_of(rt)->la_hold, nullptr);
	auto f = t.sent(t.te0);
	ASSERT_EQ(f.size(), 1u);
	// Tag 2 shows that the replacement went out, addressed with the newly learned link address.
	EXPECT_EQ(f[0], cat({kPeer, kMac0, be16(0x0800), Bytes(20, 2)}));
    }, "sent_total=1 sent_requests=1 rcv_total=1 rcv_replies=1 deferred_total=2 deferred_sent=1 "
       "deferred_dropped=1 ", {}},

    {"RequestForUsIsAnsweredAndTeachesTheAsker", [](Arp &t) {
	t.input(t.if0, t.request_from_peer(kN7, kUs));
	auto f = t.sent(t.te0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], our_reply(kMac0, kUs, kPeer, kN7));
	// The asker is entered without a request of our own: it asked for our address, so a reply to
	// it is likely to be needed.
	struct rtentry *rt = t.entry(kN7);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(Arp::lladdr(rt), kPeer);
	EXPECT_EQ(rt->rt_metrics.rm_expire, 1000u + 1200u);
    }, "sent_total=1 sent_replies=1 rcv_total=1 rcv_requests=1 rcv_multicast=1 ", {}},

    {"DuplicateClaimIsLoggedAndAnswered", [](Arp &t) {
	// The sender claims our own address with another link address. The claim is logged and
	// answered with our address, and no entry is made from it.
	t.input(t.if0, t.request_from_peer(kUs, kUs));
	auto f = t.sent(t.te0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], our_reply(kMac0, kUs, kPeer, kUs));
	EXPECT_EQ(t.entry(kUs), nullptr);
    }, "sent_total=1 sent_replies=1 rcv_total=1 rcv_requests=1 rcv_multicast=1 "
       "rcv_duplicate_address=1 ",
     {"3 duplicate IP address 10.0.0.2 sent from link address 02:11:22:33:44:55\n"}},

    {"PublishedEntryIsAnnouncedAndAnswered", [](Arp &t) {
	const Bytes pub = ip(10, 0, 0, 50);
	// ROUTE_ANNOUNCE makes the new entry broadcast itself. The sender inside the packet is the
	// published link address, while the Ethernet source remains te0's.
	ASSERT_EQ(t.add_static(t.if0, pub, kPub, ROUTE_STATIC | ROUTE_ANNOUNCE, true), 0);
	auto f = t.sent(t.te0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], cat({kBcast, kMac0, be16(0x0806), be16(1), be16(0x0800), {6, 4}, be16(1),
	    kPub, pub, kZero6, pub}));
	/* An ordinary look-up does not see it: the proxy mark is part of its key. */
	EXPECT_EQ(t.entry(pub), nullptr);
	t.input(t.if0, t.request_from_peer(kN7, pub));
	f = t.sent(t.te0);
	ASSERT_EQ(f.size(), 1u);
	// The reply gives kPub as the owner of the address, not te0's own link address.
	EXPECT_EQ(f[0], our_reply(kPub, pub, kPeer, kN7));
	/* Not addressed to us: no entry for the asker. */
	EXPECT_EQ(t.entry(kN7), nullptr);
    }, "sent_total=2 sent_replies=1 sent_requests=1 rcv_total=1 rcv_requests=1 rcv_multicast=1 ",
     {}},

    {"RequestForAnUnknownForeignAddressIsIgnored", [](Arp &t) {
	t.input(t.if0, t.request_from_peer(kN7, ip(10, 0, 0, 99)));
	EXPECT_TRUE(t.sent(t.te0).empty());
	EXPECT_EQ(list_first(&llinfo_arp), nullptr);
    }, "rcv_total=1 rcv_requests=1 rcv_multicast=1 ", {}},

    {"StaticEntryIsNotOverwritten", [](Arp &t) {
	// An entry without an expiry time is permanent, and a different sender must not replace it.
	// The packet is dropped before its operation is looked at, so rcv_replies stays 0.
	ASSERT_EQ(t.add_static(t.if0, kN7, kPeer, ROUTE_STATIC, false), 0);
	t.input(t.if0, t.reply_from_peer(kN7, kOther, kMac0, kUs));
	struct rtentry *rt = t.entry(kN7);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(Arp::lladdr(rt), kPeer);
	EXPECT_EQ(rt->rt_metrics.rm_expire, 0u);
    }, "rcv_total=1 rcv_overwrite_static=1 ",
     {"6 02:66:77:88:99:aa tried to overwrite permanent arp info for 10.0.0.7\n"}},

    {"EntryOfAnotherInterfaceIsNotOverwritten", [](Arp &t) {
	struct rtentry *rt = t.learn(kN7, kPeer);
	ASSERT_NE(rt, nullptr);
	t.input(t.if1, frame(kMac1, kOther, 0x0806, arp(2, kOther, kN7, kMac1, ip(10, 1, 0, 2))));
	EXPECT_EQ(Arp::lladdr(rt), kPeer);
	EXPECT_EQ(rt->rt_ifp, t.if0);
    }, "rcv_total=1 rcv_overwrite_other_if=1 ",
     {"6 02:66:77:88:99:aa on te1 tried to overwrite arp info for 10.0.0.7 on te0\n"}},

    {"OrdinaryEntryIsOverwrittenAndLogged", [](Arp &t) {
	struct rtentry *rt = t.learn(kN7, kPeer);
	ASSERT_NE(rt, nullptr);
	// The clock is moved on to show that an overwrite also renews the lifetime: the new expiry is
	// 1100 + 1200 = 2300.
	vx::time.tv_sec = 1100;
	t.input(t.if0, t.reply_from_peer(kN7, kOther, kMac0, kUs));
	EXPECT_EQ(Arp::lladdr(rt), kOther);
	EXPECT_EQ(rt->rt_metrics.rm_expire, 1100u + 1200u);
    }, "rcv_total=1 rcv_replies=1 rcv_overwritten=1 ",
     {"6 arp info overwritten for 10.0.0.7 by 02:66:77:88:99:aa\n"}},

    {"OtherHardwareLengthIsNeitherAppliedNorAnswered", [](Arp &t) {
	// An 8-byte sender address, while the interface uses 6. The entry is created by the look-up
	// but gets no address, and no reply is sent.
	const Bytes sha8 = cat({kPeer, {0x66, 0x77}});
	t.input(t.if0, frame(kBcast, kPeer, 0x0806, arp(1, sha8, kN7, Bytes(8, 0), kUs)));
	EXPECT_TRUE(t.sent(t.te0).empty());
	struct rtentry *rt = t.entry(kN7);
	ASSERT_NE(rt, nullptr);
	EXPECT_TRUE(Arp::lladdr(rt).empty());
    }, "rcv_total=1 rcv_requests=1 rcv_multicast=1 rcv_bad_length=1 ",
     {"4 arp from 10.0.0.7: addr len: new 8, i/f 6 (ignored)"}},

    {"ChangedHardwareLengthOnAResolvedEntryIsLoggedAndIgnored", [](Arp &t) {
	struct rtentry *rt = t.learn(kN7, kPeer);
	ASSERT_NE(rt, nullptr);
	const Bytes sha8 = cat({kPeer, {0x66, 0x77}});
	// On a resolved entry the changed length is logged by itself before the address is refused,
	// hence two log lines and two counters. The entry keeps its old address.
	t.input(t.if0, frame(kMac0, kPeer, 0x0806, arp(2, sha8, kN7, cat({kMac0, {0, 0}}), kUs)));
	EXPECT_EQ(Arp::lladdr(rt), kPeer);
    }, "rcv_total=1 rcv_replies=1 rcv_bad_length=1 rcv_length_changed=1 ",
     {"4 arp from 10.0.0.7: new addr len 8, was 6", "4 arp from 10.0.0.7: addr len: new 8, i/f 6 (ignored)"}},

    {"OwnAddressIsPermanentThroughLoopback", [](Arp &t) {
	sockaddr_in us = sin_of(kUs);
	// Cloning a route to our own address gives a permanent entry that holds the interface's link
	// address.
	struct rtentry *rt = rtalloc1(reinterpret_cast<sockaddr *>(&us), 1);
	ASSERT_NE(rt, nullptr);
	rt->rt_refcnt--;
	EXPECT_TRUE(rt->rt_flags & ROUTE_LLINFO);
	EXPECT_EQ(rt->rt_metrics.rm_expire, 0u);
	EXPECT_EQ(Arp::lladdr(rt), kMac0);
	// Traffic to ourselves goes over lo0, but the route still belongs to te0's address.
	EXPECT_EQ(rt->rt_ifp, lo0ifp);
	EXPECT_EQ(rt->rt_ifa, &t.ia0->ia_ifa);
	/* Without useloopback it stays on its interface. */
	useloopback = 0;
	// SetUp sets useloopback back to 1, so the change ends with this case.
	sockaddr_in them = sin_of(ip(10, 1, 0, 2));
	rt = rtalloc1(reinterpret_cast<sockaddr *>(&them), 1);
	ASSERT_NE(rt, nullptr);
	rt->rt_refcnt--;
	EXPECT_EQ(rt->rt_metrics.rm_expire, 0u);
	EXPECT_EQ(Arp::lladdr(rt), kMac1);
	EXPECT_EQ(rt->rt_ifp, t.if1);
    }, "", {}},

    {"ProtocolAddressLengthOtherThanFourIsDropped", [](Arp &t) {
	/* Both forms were read at offsets built from pln, 4 bytes at a time. */
	t.input(t.if0, frame(kBcast, kPeer, 0x0806, arp(1, kPeer, Bytes(8, 10), kZero6, Bytes(8, 10))));
	// Both lengths, 8 and 2, are refused. The third frame is not in the counters, since it never
	// enters the ARP queue.
	t.input(t.if0, frame(kBcast, kPeer, 0x0806, arp(1, kPeer, {10, 0}, kZero6, {10, 0})));
	/* The same in a reverse-ARP frame: dropped before reaching ARP's input. */
	t.input(t.if0, frame(kBcast, kPeer, 0x8035, arp(1, kPeer, {10, 0}, kZero6, {10, 0})));
	EXPECT_TRUE(t.sent(t.te0).empty());
	EXPECT_EQ(list_first(&llinfo_arp), nullptr);
    }, "rcv_total=2 rcv_bad_length=2 ", {}},

    {"ProtocolTypes", [](Arp &t) {
	t.input(t.if0, frame(kBcast, kPeer, 0x0806, arp(1, kPeer, kN7, kZero6, kUs, 0x86dd)));
	// Protocol type 0x1000 is handled like IPv4 and answered with an ordinary reply, whereas
	// 0x86dd is counted as a bad protocol.
	t.input(t.if0, frame(kBcast, kPeer, 0x0806, arp(1, kPeer, kN7, kZero6, kUs, 0x1000)));
	auto f = t.sent(t.te0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], our_reply(kMac0, kUs, kPeer, kN7));
    }, "sent_total=1 sent_replies=1 rcv_total=2 rcv_requests=1 rcv_multicast=1 "
       "rcv_bad_protocol=1 ", {}},

    {"SendersAndTargetsRefused", [](Arp &t) {
	t.input(t.if0, t.request_from_peer(kN7, ip(0, 0, 0, 0)));
	t.input(t.if0, t.request_from_peer(ip(0, 0, 0, 0), kUs));
	t.input(t.if0, t.request_from_peer(kN7, kUs, kMac0));
	// The Ethernet source is an ordinary address; it is the sender field in the packet that holds
	// the broadcast address. Of the five refusals this is the one that is logged.
	t.input(t.if0, frame(kBcast, kPeer, 0x0806, arp(1, kBcast, kN7, kZero6, kUs)));
	/* An interface without IPv4 addresses. */
	tailq_remove(&in_ifaddrhead, t.ia1, &in_ifaddr::ia_link);
	// The address leaves both places it was entered in, so neither the list nor the hash can still
	// find it.
	list_remove(t.ia1, &in_ifaddr::ia_hash);
	t.input(t.if1, frame(kBcast, kPeer, 0x0806, arp(1, kPeer, ip(10, 1, 0, 7), kZero6,
	    ip(10, 1, 0, 2))));
	EXPECT_TRUE(t.sent(t.te0).empty());
	EXPECT_TRUE(t.sent(t.te1).empty());
	EXPECT_EQ(list_first(&llinfo_arp), nullptr);
    }, "rcv_total=5 rcv_multicast=5 rcv_zero_target=1 rcv_zero_source=1 rcv_no_interface=1 "
       "rcv_local_sender=1 rcv_broadcast_sender=1 ",
     {"3 te0: arp: link address is broadcast for IP address 10.0.0.7!\n"}},

    {"EntryWithoutArpData", [](Arp &t) {
	/* The clone's key and gateway, its radix mask, then its ARP data. */
	mbw::fail_malloc_at(M_RTABLE, 2);
	// Allocations are numbered from 0, so number 2 is the third. Sending reports success even
	// though no request leaves, as the packet was taken over.
	EXPECT_EQ(t.send_ip(t.if0, kN7, 1), 0);
	mbw::fail_malloc_at(M_RTABLE, -1);
	EXPECT_TRUE(t.sent(t.te0).empty());
	struct rtentry *rt = t.entry(kN7);
	ASSERT_NE(rt, nullptr);
	// The route itself was made and stays; it is the ARP data that is missing.
	EXPECT_EQ(rt->rt_llinfo, nullptr);
	/* A reply to us then cannot enter its sender: the useless clone goes. The mask is
	 * entered by now: key and gateway, then ARP data. */
	mbw::fail_malloc_at(M_RTABLE, 1);
	// One allocation fewer comes first this time, so the ARP data is number 1. The route cloned
	// for the sender is of no use without it and is removed again.
	t.input(t.if0, t.reply_from_peer(ip(10, 0, 0, 8), kPeer, kMac0, kUs));
	mbw::fail_malloc_at(M_RTABLE, -1);
	EXPECT_EQ(t.entry(ip(10, 0, 0, 8)), nullptr);
    }, "rcv_total=1 rcv_replies=1 alloc_failures=2 ",
     {"7 arp_rtrequest: malloc failed\n",
      "7 arpresolve: can't allocate llinfo on te0 for 10.0.0.7\n",
      "7 arp_rtrequest: malloc failed\n",
      "7 arplookup: unable to enter address for 10.0.0.8@02:11:22:33:44:55 on te0 "
      "(could not allocate llinfo)\n"}},

    {"BadGatewayValues", [](Arp &t) {
	/* A link address whose name and address run past the record, and no link address. */
	sockaddr_inarp key{};
	key.sin_len = sizeof(key);
	key.sin_family = AF_INET;
	key.sin_addr.s_addr = addr_of(ip(10, 0, 0, 60));
	sockaddr_link gw{};
	gw.sdl_size = sizeof(gw);
	gw.sdl_af = AF_LINK;
	gw.sdl_ifindex = t.if0->if_table_index;
	// Name 10 and address 6 make 16 bytes after the 8 fixed ones, 24 in all, while the record says
	// it is 20 long.
	gw.sdl_namelen = 10;
	gw.sdl_alen = 6;
	ASSERT_EQ(rtrequest(RTM_REQ_ADD, reinterpret_cast<sockaddr *>(&key),
	    reinterpret_cast<sockaddr *>(&gw), nullptr, ROUTE_HOST | ROUTE_STATIC, nullptr), 0);
	// The second route has an IPv4 address as its gateway, where ARP needs a link address.
	sockaddr_in dst = sin_of(ip(10, 0, 0, 61)), via = sin_of(kUs);
	ASSERT_EQ(rtrequest(RTM_REQ_ADD, reinterpret_cast<sockaddr *>(&dst),
	    reinterpret_cast<sockaddr *>(&via), nullptr, ROUTE_HOST, nullptr), 0);
	for (auto a : {ip(10, 0, 0, 60), ip(10, 0, 0, 61)}) {
		struct rtentry *rt = t.entry(a);
		ASSERT_NE(rt, nullptr);
		// Both routes are added, but without ARP data, so nothing may treat them as ARP entries.
		EXPECT_EQ(rt->rt_llinfo, nullptr);
		EXPECT_FALSE(rt->rt_flags & ROUTE_LLINFO);
	}
	EXPECT_EQ(arp_inuse, 0);
    }, "", {"7 arp_rtrequest: bad gateway value\n", "7 arp_rtrequest: bad gateway value\n"}},

    {"SenderBehindAGatewayIsNotEntered", [](Arp &t) {
	sockaddr_in dst = sin_of(ip(192, 168, 5, 0)), gw = sin_of(ip(10, 0, 0, 1));
	sockaddr_in mask = sin_of(ip(255, 255, 255, 0));
	mask.sin_len = 8;
	ASSERT_EQ(rtrequest(RTM_REQ_ADD, reinterpret_cast<sockaddr *>(&dst),
	    reinterpret_cast<sockaddr *>(&gw), reinterpret_cast<sockaddr *>(&mask), ROUTE_GATEWAY,
	    nullptr), 0);
	(void)t.sent(t.te0);
	t.input(t.if0, t.reply_from_peer(ip(192, 168, 5, 9), kPeer, kMac0, kUs));
	EXPECT_EQ(t.entry(ip(192, 168, 5, 9)), nullptr);
    }, "rcv_total=1 rcv_replies=1 ",
     {"7 arplookup: unable to enter address for 192.168.5.9@02:11:22:33:44:55 on te0 "
      "(host is not on local network)\n"}},
};

// Each row of the table runs as its own test on a new fixture, so no row sees another's entries.
class ArpTraffic : public Arp, public ::testing::WithParamInterface<Case> {};

TEST_P(ArpTraffic, CountersAndLog)
{
	GetParam().run(*this);
	// Compared after the row's own checks: every counter it does not name must be 0, and the log
	// must hold exactly its lines.
	EXPECT_EQ(counters(arpstat), GetParam().stats);
	EXPECT_EQ(g_logs, GetParam().logs);
	(void)sent(te0);
	(void)sent(te1);
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, ArpTraffic, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });


/* Runs the timer as its callout would; the callout must be armed again each time. */
void
run_timer()
{
	// Stopped first, so that a pending callout afterwards can come only from the function arming
	// it again.
	callout_stop(&arptimer_ch);
	arp_age_timer(nullptr);
}

TEST_F(Arp, TimerAgesRefreshesAndFreesEntries)
{
	struct rtentry *stale = learn(kN7, kPeer);			/* expires at 2200 */
	vx::time.tv_sec = 1500;
	struct rtentry *busy = learn(ip(10, 0, 0, 8), kOther);		/* expires at 2700 */
	ASSERT_NE(stale, nullptr);
	ASSERT_NE(busy, nullptr);
	EXPECT_EQ(arp_inuse, 2);

	/* 2450: the busy one is within arpt_refresh of its end and was used lately. */
	vx::time.tv_sec = 2450;
	// The entry expires at 2700, which is 250 seconds away and within the 300 of arpt_refresh. It
	// was used 50 seconds ago, within arpt_keep, so a new request goes out before the entry runs
	// out.
	busy->rt_metrics.rm_pksent = 2400;
	run_timer();
	// This entry ended at 2200 and is removed in the same run.
	EXPECT_EQ(entry(kN7), nullptr);
	EXPECT_EQ(arp_inuse, 1);
	auto f = sent(te0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], our_request(ip(10, 0, 0, 8)));
	EXPECT_EQ(counters(arpstat), "sent_total=1 sent_requests=1 ");
	EXPECT_TRUE(callout_pending(&arptimer_ch));
	EXPECT_EQ(arptimer_ch.c_time - hardclock_ticks, 300 * hz);

	/* Not used within arpt_keep: no refresh. */
	busy->rt_metrics.rm_pksent = 2450 - 1200;
	run_timer();
	EXPECT_TRUE(sent(te0).empty());
	EXPECT_EQ(entry(ip(10, 0, 0, 8)), busy);

	/* Permanent entries stay. */
	ASSERT_EQ(add_static(if0, ip(10, 0, 0, 9), kPub, ROUTE_STATIC, false), 0);
	// Far beyond every expiry time; the static entry survives because its expiry is 0.
	vx::time.tv_sec = 100000;
	run_timer();
	EXPECT_EQ(entry(ip(10, 0, 0, 8)), nullptr);
	EXPECT_NE(entry(ip(10, 0, 0, 9)), nullptr);
	EXPECT_EQ(arp_inuse, 1);
	EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before);
}

TEST_F(Arp, TimerFindingTheLockTakenStillRearms)
{
	struct rtentry *rt = learn(kN7, kPeer);
	ASSERT_NE(rt, nullptr);
	// The entry expired at 2200, so a run that gets the lock would remove it.
	vx::time.tv_sec = 5000;
	ASSERT_TRUE(arp_lock_try(false));
	// The lock does not nest: a second attempt fails even in the same thread.
	EXPECT_FALSE(arp_lock_try(false));
	run_timer();
	/* That run did nothing, but the aging goes on. */
	EXPECT_EQ(entry(kN7), rt);
	// Without arming itself on this path too, the timer would stop for good after one run that met
	// the lock.
	EXPECT_TRUE(callout_pending(&arptimer_ch));
	EXPECT_EQ(arptimer_ch.c_time - hardclock_ticks, 300 * hz);
	arp_unlock();
	// With the lock free again the overdue entry goes, and the run gives the lock back.
	run_timer();
	EXPECT_EQ(entry(kN7), nullptr);
	EXPECT_EQ(arp_lock_count, 0);
}

TEST_F(Arp, PruneSetThroughSysctlTakesEffectFromTheNextRun)
{
	/* Requests need a calling process. */
	static struct proc p;
	static struct lwp l;
	p.p_pid = 10;
	l.l_proc = &p;
	l.l_lid = 1;
	curlwp = &l;
	// The tree is set up once per process, so a later run of this test in the same process uses
	// the existing one.
	static bool inited;
	if (!inited) {
		sysctl_init();
		inited = true;
	}
	/* net.inet.arp: its number and those of its four children are chosen at set-up. */
	auto child = [](const struct sysctlnode *n, const char *name) -> const struct sysctlnode * {
		// A null parent skips the loop and gives null, so the three look-ups can follow one
		// another and be checked at the end.
		for (u_int i = 0; n != nullptr && i < n->sysctl_clen; i++)
			if (std::strcmp(n->sysctl_child[i].sysctl_name, name) == 0)
				return &n->sysctl_child[i];
		return nullptr;
	};
	const struct sysctlnode *net = child(&sysctl_root, "net");
	const struct sysctlnode *inet = child(net, "inet");
	const struct sysctlnode *arpn = child(inet, "arp");
	ASSERT_NE(arpn, nullptr);
	EXPECT_EQ(net->sysctl_num, CTL_NET);
	EXPECT_EQ(inet->sysctl_num, AF_INET);
	EXPECT_GE(arpn->sysctl_num, 0);
	struct { const char *name; int *var; int def; } knobs[] = {
	    {"prune", &arpt_prune, 300}, {"keep", &arpt_keep, 1200}, {"down", &arpt_down, 20},
	    {"refresh", &arpt_refresh, 300}};
	for (auto &k : knobs) {
		const struct sysctlnode *n = child(arpn, k.name);
		ASSERT_NE(n, nullptr) << k.name;
		EXPECT_EQ(SYSCTL_TYPE(n->sysctl_flags), (uint32_t)CTLTYPE_INT);
		// The last two parts of the name were assigned at set-up and are read from the tree, not
		// written as constants.
		int name[4] = {CTL_NET, AF_INET, arpn->sysctl_num, n->sysctl_num}, v = -1;
		size_t len = sizeof(v);
		EXPECT_EQ(old_sysctl(name, 4, &v, &len, nullptr, 0, nullptr), 0);
		EXPECT_EQ(v, k.def) << k.name;
	}

	(void)learn(kN7, kPeer);	/* starts the timer: a second away */
	EXPECT_EQ(arptimer_ch.c_time - hardclock_ticks, hz);
	const struct sysctlnode *prune = child(arpn, "prune");
	int name[4] = {CTL_NET, AF_INET, arpn->sysctl_num, prune->sysctl_num};
	const int nv = 60;
	// Writing the value changes the variable at once but leaves the armed timer alone; the new
	// interval takes hold when the timer next arms itself.
	EXPECT_EQ(old_sysctl(name, 4, nullptr, nullptr, &nv, sizeof(nv), nullptr), 0);
	EXPECT_EQ(arpt_prune, 60);
	EXPECT_EQ(arptimer_ch.c_time - hardclock_ticks, hz);
	arp_age_timer(nullptr);
	EXPECT_EQ(arptimer_ch.c_time - hardclock_ticks, 60 * hz);
	curlwp = nullptr;
}

TEST_F(Arp, ArptfreeKeepsAReferencedRouteAndNeedsTheLock)
{
	struct rtentry *rt = learn(kN7, kPeer);
	ASSERT_NE(rt, nullptr);
	struct llinfo_arp *la = la_of(rt);
	// A try count and the reject flag are set so that the checks below can tell whether arptfree
	// resets them.
	la->la_asked = 3;
	rt->rt_flags |= ROUTE_REJECT;
	// A panic arrives as an exception in the host build, so the missing lock can be tested and the
	// test goes on.
	EXPECT_THROW(arptfree(la), vxhost::Panic);
	EXPECT_NE(vxhost::console().find(": arp lock not held\n"), std::string::npos);

	// Holding a reference keeps the route alive: arptfree then clears its link address and state
	// but leaves the route and its ARP data in place.
	rt->rt_refcnt++;	/* a route cache holds it */
	ASSERT_TRUE(arp_lock_try(false));
	arptfree(la);
	EXPECT_EQ(entry(kN7), rt);
	EXPECT_TRUE(lladdr(rt).empty());
	EXPECT_EQ(la->la_asked, 0);
	EXPECT_FALSE(rt->rt_flags & ROUTE_REJECT);
	EXPECT_EQ(arp_inuse, 1);
	/* Resolved again by the next answer, then freed for good once nobody holds it. */
	arp_unlock();
	input(if0, reply_from_peer(kN7, kPeer, kMac0, kUs));
	EXPECT_EQ(lladdr(rt), kPeer);
	// With the last reference gone the next arptfree removes the route and the ARP data with it,
	// so la and rt must not be used after that.
	rt->rt_refcnt--;
	ASSERT_TRUE(arp_lock_try(false));
	arptfree(la);
	arp_unlock();
	EXPECT_EQ(entry(kN7), nullptr);
	EXPECT_EQ(arp_inuse, 0);
	EXPECT_EQ(list_first(&llinfo_arp), nullptr);
}

TEST_F(Arp, DrainFreesHeldPacketsUnlessLocked)
{
	// Two neighbours that do not answer, so each entry holds one packet.
	EXPECT_EQ(send_ip(if0, kN7, 1), 0);
	EXPECT_EQ(send_ip(if0, ip(10, 0, 0, 8), 2), 0);
	(void)sent(te0);
	const long held = mbw::mbufs_in_use();
	ASSERT_TRUE(arp_lock_try(false));
	// With the lock taken the drain gives up and leaves every held packet where it is.
	arp_drain();
	EXPECT_EQ(vxhost::console(), "arp_drain: locked; punting\n");
	EXPECT_EQ(mbw::mbufs_in_use(), held);
	arp_unlock();
	arp_drain();
	// Back to the baseline: both held packets are freed, while the entries themselves remain.
	EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before);
	EXPECT_EQ(arpstat.deferred_dropped, 2u);
	EXPECT_EQ(la_of(entry(kN7))->la_hold, nullptr);
	/* The family's one row drains. */
	EXPECT_EQ(arpdomain.dom_family, AF_ARP);
	EXPECT_STREQ(arpdomain.dom_name, "arp");
	// The end pointer is one past the last row, so a difference of 1 means a single protocol.
	ASSERT_EQ(arpdomain.dom_protoswNPROTOSW - arpdomain.dom_protosw, 1);
	EXPECT_EQ(arpdomain.dom_protosw[0].pr_drain, arp_drain);
	EXPECT_EQ(arpdomain.dom_rtattach, nullptr);
	EXPECT_EQ(arpioctl(0, nullptr), EOPNOTSUPP);
}

TEST_F(Arp, DeletingThePrefixRouteFreesItsEntriesAndHeldPackets)
{
	// One unresolved entry with a held packet and one resolved entry, so both kinds are covered by
	// the deletion.
	EXPECT_EQ(send_ip(if0, kN7, 1), 0);
	(void)learn(ip(10, 0, 0, 8), kOther);
	EXPECT_EQ(arp_inuse, 2);
	// Removing the prefix route takes the routes cloned from it along, and their ARP data and held
	// packets with them.
	EXPECT_EQ(rtinit(&ia0->ia_ifa, RTM_REQ_DELETE, 0), 0);
	EXPECT_EQ(arp_inuse, 0);
	// arp_allocated counts what was ever allocated and does not go down, unlike arp_inuse.
	EXPECT_EQ(arp_allocated, 2);
	EXPECT_EQ(list_first(&llinfo_arp), nullptr);
	EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before);
}

TEST_F(Arp, LladdrTextRotatesThreeBuffers)
{
	const uint8_t a[20] = {0x00, 0x0f, 0xa0, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
	// Three results can be in use at once, as in one log line. The fourth call reuses the buffer
	// behind t1, so t1 must not be read after it.
	const char *t1 = arp_lladdr_string(a, 2);
	const char *t2 = arp_lladdr_string(a + 2, 2);
	const char *t3 = arp_lladdr_string(a, 20);
	EXPECT_STREQ(t1, "00:0f");
	EXPECT_STREQ(t2, "a0:ff");
	// Of 20 bytes the first 16 are printed; a longer address is cut rather than written past the
	// buffer.
	EXPECT_STREQ(t3, "00:0f:a0:ff:01:02:03:04:05:06:07:08:09:0a:0b:0c");
	EXPECT_STREQ(arp_lladdr_string(a, 0), "");
	EXPECT_STREQ(t2, "a0:ff");	/* the fourth text took the first buffer */
}

// Collects everything printed through listing_pr. It is cleared by hand before each listing.
std::string g_listing;

void
listing_pr(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	// The listing is printed in many small pieces; appending them gives one text to compare.
	g_listing += buf;
}

// Formats an address with the same %p as the listing, so the expected text is right for null as
// well, however the C library prints it.
std::string
ptr(const void *p)
{
	char b[32];
	::snprintf(b, sizeof b, "%p", p);
	return b;
}

TEST_F(Arp, DebuggerListing)
{
	/* One resolved entry with a held packet on te0; the prefix routes of both. */
	struct rtentry *rt = learn(kN7, kPeer);
	ASSERT_NE(rt, nullptr);
	// These fields are given fixed values so that the expected text can be written out. The length
	// 20 also sets how many gateway bytes are printed.
	rt->rt_metrics.rm_expire = 0;
	rt->rt_gateway->sa_len = 20;
	auto *la = la_of(rt);
	la->la_asked = 0x1f;
	sockaddr_in n0 = sin_of(ip(10, 0, 0, 0)), n1 = sin_of(ip(10, 1, 0, 0));
	struct rtentry *p0 = rtalloc1(reinterpret_cast<sockaddr *>(&n0), 0);
	struct rtentry *p1 = rtalloc1(reinterpret_cast<sockaddr *>(&n1), 0);
	// The references from the look-ups are returned before the counts are read for the expected
	// text, so both sides show the same number.
	p0->rt_refcnt--;
	p1->rt_refcnt--;
	g_listing.clear();
	db_show_arptab(listing_pr);

	// Builds the lines of one interface address. Each starts with length 16, family 2 and two port
	// bytes, while the mask has its short length 8. The reference count is read at run time.
	auto ifa_lines = [](struct in_ifaddr *ia, const std::string &a, const std::string &b) {
		return "  ifa_addr=[16,2,0,0," + a + ",0,0,0,0,0,0,0,0]\n"
		    "  ifa_dsta=[16,2,0,0," + b + ",0,0,0,0,0,0,0,0]\n"
		    "  ifa_mask=[8,2,0,0,255,255,255,0]\n"
		    "  flags=0x100,refcnt=" + std::to_string(ia->ia_ifa.ifa_refcnt) + ",metric=0\n";
	};
	const std::string want =
	    "Route tree for AF_INET\n"
	    "rtentry=" + ptr(p0) + " flags=0x101 refcnt=" + std::to_string(p0->rt_refcnt) +
	    " use=0 expire=1000\n"
	    " key=[16,2,0,0,10,0,0,0,0,0,0,0,0,0,0,0]\n"
	    /* The tree keeps a mask up to its last non-zero byte, the bytes before the key's
	     * offset set. */
	    " mask=[7,255,255,255,255,255,255]\n"
	    " gw=[20,18,2,0,6,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]\n"
	    " ifp=" + ptr(if0) + " (te0) ifa=" + ptr(&ia0->ia_ifa) + "\n" +
	    ifa_lines(ia0, "10,0,0,2", "10,0,0,255") +
	    " genmask=[NULL] gwroute=" + ptr(nullptr) + " llinfo=" + ptr(nullptr) + "\n"
	    "rtentry=" + ptr(rt) + " flags=0x2405 refcnt=0 use=0 expire=0\n"
	    " key=[16,2,0,0,10,0,0,7,0,0,0,0,0,0,0,0]\n"
	    " mask=[NULL] gw=[20,18,2,0,6,0,6,0,2,17,34,51,68,85,0,0,0,0,0,0]\n"
	    " ifp=" + ptr(if0) + " (te0) ifa=" + ptr(&ia0->ia_ifa) + "\n" +
	    ifa_lines(ia0, "10,0,0,2", "10,0,0,255") +
	    " genmask=[NULL] gwroute=" + ptr(nullptr) + " llinfo=" + ptr(la) + "\n"
	    "  la_rt=" + ptr(rt) + " la_hold=" + ptr(nullptr) + ", la_asked=0x1f\n"
	    "rtentry=" + ptr(p1) + " flags=0x101 refcnt=" + std::to_string(p1->rt_refcnt) +
	    " use=0 expire=1000\n"
	    " key=[16,2,0,0,10,1,0,0,0,0,0,0,0,0,0,0]\n"
	    " mask=[7,255,255,255,255,255,255]\n"
	    " gw=[20,18,3,0,6,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]\n"
	    " ifp=" + ptr(if1) + " (te1) ifa=" + ptr(&ia1->ia_ifa) + "\n" +
	    ifa_lines(ia1, "10,1,0,2", "10,1,0,255") +
	    " genmask=[NULL] gwroute=" + ptr(nullptr) + " llinfo=" + ptr(nullptr) + "\n";
	EXPECT_EQ(g_listing, want);

	// The table's pointer is put aside and set to null to get the message for a missing tree, then
	// put back.
	struct radix_node_head *saved = rt_tables[AF_INET];
	rt_tables[AF_INET] = nullptr;
	g_listing.clear();
	db_show_arptab(listing_pr);
	EXPECT_EQ(g_listing, "Route tree for AF_INET\n (not initialized)\n");
	rt_tables[AF_INET] = saved;
}

// ---- Reverse ARP ----

const Bytes kServerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
// Both lie outside the prefixes of te0 and te1, so the exchange has to work without a matching
// interface address.
const Bytes kServer = ip(198, 51, 100, 1), kAssigned = ip(198, 51, 100, 2);

/* A reverse reply from the server telling tha it is tpa. */
Bytes
rev_reply(const Bytes &tha, const Bytes &tpa, const Bytes &dst = kMac0)
{
	// Operation 4 is the reverse reply. The target pair is the answer: the client's link address
	// with the protocol address it is to use.
	return frame(dst, kServerMac, 0x8035, arp(4, kServerMac, kServer, tha, tpa));
}

/* What reaches the client during one of its sleeps, and whether it then sees its wake-up. */
struct Nap {
	// Fed in through the normal receive path while the client sleeps, in this order.
	std::vector<std::pair<int, Bytes>> frames;	/* interface 0 or 1, frame */
	// Reports a time-out to the client even though a wake-up was made, as when it came too early.
	bool missed_wakeup = false;
};
struct RevCase {
	const char *name;
	std::vector<Nap> naps;		/* naps past the list pass quietly */
	int rc;
	// Also the number of requests expected, since the client sends one before each sleep.
	size_t sleeps;
	Bytes me;
};

// Without a usable answer the client gives up after 20 sleeps of half a second. In the last row
// the first answer, .2, arrives but its wake-up is missed; the second reply offers .3 and wakes
// the client, which must still return .2.
const RevCase kRevCases[] = {
    {"NoServer", {}, ENETUNREACH, 20, {}},
    {"ReplyForAnotherLinkAddressIsIgnored",
     {{{{0, rev_reply(kOther, ip(198, 51, 100, 9))}}}, {{{0, rev_reply(kMac0, kAssigned)}}}},
     0, 2, kAssigned},
    {"ReplyOnAnotherInterfaceIsIgnored",
     {{{{1, rev_reply(kMac0, ip(198, 51, 100, 9), kMac1)}}}, {{{0, rev_reply(kMac0, kAssigned)}}}},
     0, 2, kAssigned},
    {"ReverseRequestsAndOtherOperationsAreIgnored",
     {{{{0, frame(kBcast, kOther, 0x8035, arp(3, kOther, ip(0, 0, 0, 0), kOther,
         ip(0, 0, 0, 0)))},
        {0, frame(kBcast, kOther, 0x8035, arp(7, kServerMac, kServer, kMac0, kAssigned))}}}},
     ENETUNREACH, 20, {}},
    /* The first answer stays; a later one wakes a waiter that missed the first wake-up. */
    {"FirstAnswerKeptLaterRepliesWake",
     {{{{0, rev_reply(kMac0, kAssigned)}}, true},
      {{{0, rev_reply(kMac0, ip(198, 51, 100, 3))}}}},
     0, 2, kAssigned},
};

class RevArp : public Arp, public ::testing::WithParamInterface<RevCase> {};

TEST_P(RevArp, Exchange)
{
	const RevCase &c = GetParam();
	struct ifnet *ifs[2] = {if0, if1};
	size_t nap = 0;
	int requests_seen = 0;
	// Runs in place of each sleep, which lets a single thread play both the client and the
	// network. It returns 0 for a wake-up and EWOULDBLOCK for a time-out.
	vxhost::set_sleep_script([&](const volatile void *chan, int, const char *, int) {
		/* Each sleep follows exactly one request. */
		auto f = sent(te0);
		EXPECT_EQ(f.size(), 1u);
		requests_seen += (int)f.size();
		// The record of wake-ups grows through the whole test; noting its length here limits the
		// search below to those of this sleep.
		const size_t woken = vxhost::wakeups().size();
		if (nap < c.naps.size()) {
			for (auto &[i, fr] : c.naps[nap].frames)
				input(ifs[i], fr);
		}
		bool wake = false;
		// Only a wake-up on the channel the client sleeps on counts, so one meant for something
		// else ends as a time-out.
		for (size_t k = woken; k < vxhost::wakeups().size(); k++)
			wake = wake || vxhost::wakeups()[k] == chan;
		const bool missed = nap < c.naps.size() && c.naps[nap].missed_wakeup;
		nap++;
		return wake && !missed ? 0 : EWOULDBLOCK;
	});
	struct in_addr server{}, me{};
	EXPECT_EQ(revarpwhoarewe(if0, &server, &me), c.rc);
	EXPECT_EQ(vxhost::sleeps().size(), c.sleeps);
	EXPECT_EQ((size_t)requests_seen, c.sleeps);
	for (auto &sl : vxhost::sleeps()) {
		// Every sleep has to use the channel, priority, name and half-second limit expected here,
		// including those after ignored frames.
		EXPECT_EQ(sl.chan, &rarp_my_address);
		EXPECT_EQ(sl.pri, 24);
		EXPECT_EQ(sl.wmesg, "revarp");
		EXPECT_EQ(sl.timo, hz / 2);
	}
	EXPECT_FALSE(rarp_in_progress);
	// On failure the two results are not looked at.
	if (c.rc == 0) {
		EXPECT_EQ(server.s_addr, addr_of(kServer));
		EXPECT_EQ(me.s_addr, addr_of(c.me));
	}
	/* Reverse ARP's frames change no ARP counter. */
	EXPECT_EQ(counters(arpstat), "");
	EXPECT_TRUE(sent(te1).empty());
	// The script captures local variables by reference, so it has to be removed before this
	// function returns.
	vxhost::set_sleep_script(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, RevArp, ::testing::ValuesIn(kRevCases),
    [](const ::testing::TestParamInfo<RevCase> &i) { return std::string(i.param.name); });

TEST_F(Arp, ReverseRequestLeavesAsBroadcast)
{
	revarprequest(if0);
	auto f = sent(te0);
	ASSERT_EQ(f.size(), 1u);
	// A client that does not know its address puts its own link address in both the sender and
	// target fields and leaves both protocol addresses 0.
	EXPECT_EQ(f[0], cat({kBcast, kMac0, be16(0x8035), be16(1), be16(0x0800), {6, 4}, be16(3),
	    kMac0, ip(0, 0, 0, 0), kMac0, ip(0, 0, 0, 0)}));
	EXPECT_EQ(counters(arpstat), "");
}

TEST_F(Arp, ReverseReplyOutsideAnExchangeIsIgnored)
{
	// A global that SetUp does not reset, so it may still hold the answer of an earlier exchange.
	rarp_my_address.s_addr = 0;
	// A well-formed reply, but no exchange is in progress: it must leave no address, wake nobody,
	// and be freed.
	input(if0, rev_reply(kMac0, kAssigned));
	EXPECT_FALSE(rarp_answered);
	EXPECT_EQ(rarp_my_address.s_addr, 0u);
	EXPECT_TRUE(vxhost::wakeups().empty());
	EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before);
}

TEST_F(Arp, ArpRequestInAReverseArpFrameIsAnswered)
{
	// The frame has the reverse-ARP type but the operation of an ordinary request, so it goes to
	// ARP's own input and gets an ordinary reply.
	input(if0, frame(kBcast, kPeer, 0x8035, arp(1, kPeer, kN7, kZero6, kUs)));
	auto f = sent(te0);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0], our_reply(kMac0, kUs, kPeer, kN7));
	/* It never passed the ARP queue. */
	EXPECT_EQ(counters(arpstat), "sent_total=1 sent_replies=1 rcv_requests=1 rcv_multicast=1 ");
}

TEST_F(Arp, EntriesOnAVlanAreTaggedAndLearnedThere)
{
	vlanattach(1);
	ASSERT_EQ(vlan_create_unit(&vlan_cloner, 7), 0);
	struct vlan_state *vs = list_first(&vlan_list);
	struct ifnet *v = &vs->vs_ec.ec_if;
	ASSERT_EQ(vlan_attach_parent(v, if0), 0);
	// The tag is set directly, and the frames below are expected to carry it.
	vs->vs_tag = 7;
	v->if_status_flags |= IFFL_UP | IFFL_RUNNING;
	(void)add_address(v, ip(10, 7, 0, 2));
	/* The announcement leaves inside tag 7, padded to 68 bytes. */
	auto f = sent(te0);
	ASSERT_EQ(f.size(), 1u);
	Bytes want = cat({kBcast, kMac0, be16(0x8100), be16(7), be16(0x0806), be16(1),
	    be16(0x0800), {6, 4}, be16(1), kMac0, ip(10, 7, 0, 2), kZero6, ip(10, 7, 0, 2)});
	// Tagged, the frame has 14 + 4 + 28 = 46 bytes. It is padded to 68, the tag's four bytes on
	// top of 64.
	want.resize(68, 0);
	EXPECT_EQ(f[0], want);
	/* The neighbour's request inside tag 7 teaches the VLAN's entry and is answered there. */
	const Bytes n = ip(10, 7, 0, 9);
	Bytes req = cat({kBcast, kPeer, be16(0x8100), be16(7), be16(0x0806),
	    arp(1, kPeer, n, kZero6, ip(10, 7, 0, 2))});
	req.resize(64, 0);
	// Received on te0 and passed to the VLAN by its tag, so the entry has to belong to the VLAN
	// interface and not to its parent.
	input(if0, req);
	struct rtentry *rt = entry(n);
	ASSERT_NE(rt, nullptr);
	EXPECT_EQ(rt->rt_ifp, v);
	EXPECT_EQ(lladdr(rt), kPeer);
	f = sent(te0);
	ASSERT_EQ(f.size(), 1u);
	// The reply goes out through te0 inside the same tag and names te0's link address, which the
	// VLAN interface shares.
	want = cat({kPeer, kMac0, be16(0x8100), be16(7), be16(0x0806), be16(1), be16(0x0800),
	    {6, 4}, be16(2), kMac0, ip(10, 7, 0, 2), kPeer, n});
	want.resize(68, 0);
	EXPECT_EQ(f[0], want);
}
} // namespace

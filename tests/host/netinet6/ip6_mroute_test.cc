// IPv6 multicast routing driven by a test daemon: a raw ICMPv6 socket of the socket world
// (sock6_world.h) registers as the router and sets its options through the raw row;
// packets come through ip6_input or straight to ip6_mforward; the mifs' interfaces record
// their output and multicast requests; upcalls are read off the daemon's socket.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "sock6_world.h"
#include "../kern/mbuf_world.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_mroute.h"
#include "netinet6/ip6_var.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;

// What a mif's interface was told to send, kept as a copy because the mbuf is freed at once.
// Forwarded packets end here, while packets sent by this host go through the IPv6 output path and
// end in in6fx::outs().
struct PhysOut {
	struct ifnet *ifp;
	Bytes bytes;
	in6_addr dst;
	uint32_t flags;
};
std::vector<PhysOut> g_phys;
// A multicast request made to an interface: adding a mif should ask with SIOCADDMULTI and deleting
// it with SIOCDELMULTI, both for the address ::.
struct Ioctl {
	struct ifnet *ifp;
	u_long cmd;
	bool unspecified;
};
std::vector<Ioctl> g_ioctls;
// The answer phys_ioctl gives to the next requests; 0 accepts them.
int g_ioctl_error;
std::vector<std::string> g_logs;
// Discards by interface index: lo0 is 1, eth0 2 and eth1 3, so slot 0 stays unused.
int g_discards[4];

// Takes the place of the interface's output routine. The routine owns the mbuf, so it must free it
// after copying, or the packets would leak.
int
phys_output(struct ifnet *ifp, struct mbuf *m, const struct sockaddr *sa, struct rtentry *)
{
	PhysOut o{ifp, in6fx::bytes(m), reinterpret_cast<const struct sockaddr_in6 *>(sa)->sin6_addr,
	    (uint32_t)m->m_flags};
	g_phys.push_back(o);
	m_freem(m);
	return 0;
}

int
phys_ioctl(struct ifnet *ifp, u_long cmd, void *data)
{
	const auto *ifr = static_cast<const struct in6_ifreq *>(data);
	const struct sockaddr_in6 &a = ifr->ifr_ifru.ifru_addr;
	// True only for a well-formed IPv6 socket address (family, length 28) that holds ::, so a
	// request with a half-filled address fails the tests as well.
	g_ioctls.push_back({ifp, cmd, a.sin6_family == AF_INET6 && a.sin6_len == 28 &&
	    in6_is_addr_unspecified(&a.sin6_addr)});
	return g_ioctl_error;
}

} // namespace

namespace vx {
// Takes the kernel's log and keeps each line with its level in front, so that a test can compare
// both in one string.
void
log(int level, const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	g_logs.push_back(std::to_string(level) + " " + buf);
}
// Only discards on output are of interest; the index is checked because the array has just four
// slots.
void
in6_ifstat_inc(struct ifnet *ifp, enum in6_ifstat_counter c)
{
	if (c == IFS6_OUT_DISCARD && ifp != nullptr && ifp->if_table_index < 4)
		g_discards[ifp->if_table_index]++;
}
} // namespace vx

namespace {

constexpr int kV6 = 41;	/* IPPROTO_IPV6, the options' level */

// Advances the callout clock by n ticks and runs what falls due on the way. It leaves vx::time
// alone, so the log interval does not move with it.
void
tick(int n)
{
	for (int i = 0; i < n; i++) {
		// The sum is made unsigned because signed overflow is undefined; the tick count may wrap.
		hardclock_ticks = (int)((uint32_t)hardclock_ticks + 1);
		if (callout_hardclock())
			softclock(nullptr);
	}
}

// Here len is the length of the whole packet, header included, and must be at least 40, or the
// subtraction below wraps. The payload bytes count upwards, so a lost or shifted byte shows in a
// comparison.
Bytes
packet(const char *src, const char *dst, uint8_t hlim, size_t len = 48, uint8_t nxt = 17)
{
	in6fx::Pkt p;
	p.src = src;
	p.dst = dst;
	p.hlim = hlim;
	p.nxt = nxt;
	p.rest.assign(len - 40, 0);
	for (size_t i = 0; i < p.rest.size(); i++)
		p.rest[i] = (uint8_t)i;
	return in6fx::build(p);
}

/* ip6_mforward as input calls it: the header in the first mbuf, the caller keeps m. */
int
forward(const Bytes &pkt, struct ifnet *rcvif, uint32_t mflags = 0,
    struct ifnet *arrival = nullptr)
{
	// A null rcvif stands for a packet sent by this host; arrival then names the interface it is
	// sent on. For a received packet both are the same.
	struct mbuf *m = in6fx::chain(pkt, rcvif);
	m->m_flags |= mflags;
	const int error = ip6_mforward(reinterpret_cast<struct ip6_hdr *>(m->m_data),
	    arrival != nullptr ? arrival : rcvif, m);
	// Freed here whatever the answer: ip6_mforward has to make its own copies of what it holds or
	// sends.
	m_freem(m);
	return error;
}

Bytes
mifctl(uint16_t mif, uint8_t flags, uint16_t pifi)
{
	// The option's value is the bare structure, so its bytes are copied out as they lie in memory,
	// in the host's byte order.
	struct mif6ctl c{mif, flags, 0, pifi};
	Bytes b(sizeof(c));
	std::memcpy(b.data(), &c, sizeof(c));
	return b;
}

Bytes
mfcctl(const char *origin, const char *group, uint16_t parent, std::vector<int> mifs)
{
	// Zeroed first, so that the set of mifs starts empty and just the bits below are set.
	struct mf6cctl c{};
	const in6_addr o = in6fx::addr(origin), g = in6fx::addr(group);
	sin6_set(&c.mf6cc_origin, &o);
	sin6_set(&c.mf6cc_mcastgrp, &g);
	c.mf6cc_parent = parent;
	// One bit per mif in 32-bit words: mif 1 is bit 1 of word 0, mif 33 would be bit 1 of word 1.
	for (int i : mifs)
		c.mf6cc_ifset.ifs_bits[i / 32] |= 1u << (i % 32);
	Bytes b(sizeof(c));
	std::memcpy(b.data(), &c, sizeof(c));
	return b;
}

/* The upcall the daemon should read: the packet's header with its first 8 bytes rewritten. */
Bytes
upcall(const Bytes &pkt, int type, uint16_t mif)
{
	// Bytes 4 to 7 stay as they are in the packet, and byte 7 is the hop limit. Callers therefore
	// pass the packet as it was held, with the hop limit already lowered, rather than as it was
	// sent.
	Bytes u(pkt.begin(), pkt.begin() + 40);
	u[0] = 0;
	u[1] = (uint8_t)type;
	std::memcpy(&u[2], &mif, 2);	/* native order */
	return u;
}

// The world of the routing tests: the socket world is started, eth0 and eth1 get recording output
// and request routines, and one raw ICMPv6 socket acts as the daemon. It is not registered as the
// router until a test does so itself or calls start_router(), which leaves eth0 as mif 0 and eth1
// as mif 1.
class Mroute : public ::testing::Test {
protected:
	void
	SetUp() override
	{
		s6w::start();
		for (struct ifnet *ifp : {in6fx::eth0(), in6fx::eth1()}) {
			ifp->if_op_output = phys_output;
			ifp->if_op_ioctl = phys_ioctl;
		}
		g_phys.clear();
		g_ioctls.clear();
		g_logs.clear();
		g_ioctl_error = 0;
		std::memset(g_discards, 0, sizeof(g_discards));
		// The statistics are globals that outlive a test, and the tests compare them with absolute
		// numbers.
		std::memset(&mrt6stat, 0, sizeof(mrt6stat));
		std::memset(&pim6stat, 0, sizeof(pim6stat));
		daemon_ = s6w::make(s6w::ICMP);
	}
	void
	TearDown() override
	{
		// The checks below hold only after this call: closing the socket has to end the routing
		// and free its cache entries, held packets included, even in tests that never send
		// MRT6_DONE.
		s6w::finish();	/* closing the daemon's socket ends the routing */
		EXPECT_EQ(ip6_mrouter, nullptr);
		EXPECT_EQ(mbw::malloc_live(M_MRTABLE), 0);
	}

	// Sets an option as the daemon unless another socket is given.
	int
	opt(int name, const Bytes &v, struct socket *so = nullptr)
	{
		return s6w::setopt(so != nullptr ? so : daemon_, kV6, name, v.data(), (int)v.size());
	}
	void
	start_router()
	{
		ASSERT_EQ(s6w::setint(daemon_, kV6, MRT6_INIT, 1), 0);
		ASSERT_EQ(opt(MRT6_ADD_MIF, mifctl(0, 0, 2)), 0);	/* eth0 */
		ASSERT_EQ(opt(MRT6_ADD_MIF, mifctl(1, 0, 3)), 0);	/* eth1 */
		// Drops the two requests made by adding the mifs, so tests see just the ones they cause.
		g_ioctls.clear();
	}
	// Reading takes the upcalls off the socket, so a second call returns only what came in
	// between.
	std::vector<s6w::Record> upcalls() { return s6w::receive(daemon_); }
	// Returns the error of the request, so it also tells whether a mif number is below the count
	// of mifs; out, when given, receives the counters.
	static int
	mif_count(uint16_t mif, struct sioc_mif_req6 *out = nullptr)
	{
		struct sioc_mif_req6 r{};
		r.mifi = mif;
		const int error = mrt6_ioctl(SIOCGETMIFCNT_IN6, &r);
		if (out != nullptr)
			*out = r;
		return error;
	}
	// Reads the counters of the cache entry for one origin and group; ESRCH means there is none.
	static int
	sg_count(const char *origin, const char *group, struct sioc_sg_req6 *out)
	{
		*out = {};
		const in6_addr o = in6fx::addr(origin), g = in6fx::addr(group);
		sin6_set(&out->src, &o);
		sin6_set(&out->grp, &g);
		return mrt6_ioctl(SIOCGETSGCNT_IN6, out);
	}

	struct socket *daemon_ = nullptr;
};

// ---- The daemon's options ----

TEST_F(Mroute, RegistrationAndRights)
{
	struct socket *other = s6w::make(s6w::ICMP);
	struct socket *raw = s6w::make(s6w::RAW, 17);
	EXPECT_EQ(s6w::setint(raw, kV6, MRT6_INIT, 1), EOPNOTSUPP);	/* not ICMPv6 */
	// 1 is the only version accepted, and a value of the wrong length is refused before its number
	// matters.
	EXPECT_EQ(s6w::setint(daemon_, kV6, MRT6_INIT, 2), ENOPROTOOPT);
	EXPECT_EQ(opt(MRT6_INIT, Bytes(3, 0)), EINVAL);
	EXPECT_EQ(s6w::setint(daemon_, kV6, MRT6_INIT, 1), 0);
	EXPECT_EQ(ip6_mrouter, daemon_);
	EXPECT_EQ(ip6_mrouter_ver, MRT6_INIT);
	EXPECT_EQ(ip6_mrtproto, 103);

	// One router at a time, and the daemon itself cannot register twice either.
	EXPECT_EQ(s6w::setint(other, kV6, MRT6_INIT, 1), EADDRINUSE);
	EXPECT_EQ(s6w::setint(daemon_, kV6, MRT6_INIT, 1), EADDRINUSE);
	// 92 bytes is as long as the longest of these structures, so the length is no reason to
	// refuse; what counts is that the socket is not the router's.
	for (int name : {MRT6_DONE, MRT6_ADD_MIF, MRT6_DEL_MIF, MRT6_ADD_MFC, MRT6_DEL_MFC, MRT6_PIM}) {
		EXPECT_EQ(opt(name, Bytes(92, 0), other), EACCES) << name;
	}
	int error = 0;
	(void)s6w::getint(other, kV6, MRT6_PIM, &error);
	EXPECT_EQ(error, EACCES);

	// Lengths one byte short of what the option takes: a mif6ctl has 2 + 1 + 1 + 2 = 6 bytes, a
	// mif number 2, an mf6cctl 92 and an integer 4. The last row gives no value at all.
	struct Short {
		int name;
		size_t len;
	} shorts[] = {{MRT6_ADD_MIF, 5}, {MRT6_DEL_MIF, 1}, {MRT6_ADD_MFC, 91},
	    {MRT6_DEL_MFC, 91}, {MRT6_PIM, 3}, {MRT6_ADD_MIF, 0}};
	for (const Short &s : shorts)
		EXPECT_EQ(opt(s.name, Bytes(s.len, 0)), EINVAL) << s.name << " " << s.len;

	EXPECT_EQ(s6w::setint(daemon_, kV6, MRT6_PIM, 2), EINVAL);
	EXPECT_EQ(s6w::getint(daemon_, kV6, MRT6_PIM), 0);
	EXPECT_EQ(s6w::setint(daemon_, kV6, MRT6_PIM, 1), 0);
	EXPECT_EQ(s6w::getint(daemon_, kV6, MRT6_PIM), 1);
	EXPECT_EQ(s6w::getopt(daemon_, kV6, MRT6_INIT, &error), Bytes{});
	EXPECT_EQ(error, EOPNOTSUPP);

	// Leaving frees the place for another socket, and the PIM switch turned on above must not
	// carry over to it.
	EXPECT_EQ(opt(MRT6_DONE, {}), 0);
	EXPECT_EQ(ip6_mrouter, nullptr);
	EXPECT_EQ(ip6_mrouter_ver, 0);
	EXPECT_EQ(s6w::setint(other, kV6, MRT6_INIT, 1), 0);
	EXPECT_EQ(s6w::getint(other, kV6, MRT6_PIM), 0) << "a new router starts with PIM off";
	// The first daemon has lost its rights with its registration.
	EXPECT_EQ(opt(MRT6_ADD_MIF, mifctl(0, 0, 2)), EACCES);
}

TEST_F(Mroute, MifsAddedAndDeleted)
{
	ASSERT_EQ(s6w::setint(daemon_, kV6, MRT6_INIT, 1), 0);
	// Mif numbers run from 0 to 63, interface indexes from 1 to 3. A mif number can be used once,
	// but an interface may serve several mifs: eth0 is behind 0 and 63, eth1 behind 1 and 5.
	struct Row {
		uint16_t mif;
		uint8_t flags;
		uint16_t pifi;
		int error;
	} rows[] = {
		{64, 0, 2, EINVAL},
		{0, 0, 0, ENXIO},
		{0, 0, 4, ENXIO},	/* beyond the index table */
		{0, 0, 2, 0},
		{0, 0, 3, EADDRINUSE},
		{1, 0, 3, 0},
		{5, 0, 3, 0},
		{63, 0, 2, 0},
	};
	for (const Row &r : rows)
		EXPECT_EQ(opt(MRT6_ADD_MIF, mifctl(r.mif, r.flags, r.pifi)), r.error) << r.mif;
	// Four rows succeed and make one request each; the refused rows make none. The second to
	// succeed is mif 1, on eth1.
	ASSERT_EQ(g_ioctls.size(), 4u);
	for (const Ioctl &i : g_ioctls) {
		EXPECT_EQ(i.cmd, SIOCADDMULTI);
		EXPECT_TRUE(i.unspecified);
	}
	EXPECT_EQ(g_ioctls[1].ifp, in6fx::eth1());
	// The count is one above the highest mif in use, 64 here, and a number below it can be asked
	// about even when no mif has it.
	EXPECT_EQ(mif_count(63), 0);
	EXPECT_EQ(mif_count(64), EINVAL);

	// The interface's refusal is the answer; one without multicast cannot be a mif.
	g_ioctl_error = ENETDOWN;
	// When the interface refuses, the mif must not stay behind; the number 7 is still free for the
	// next attempt.
	EXPECT_EQ(opt(MRT6_ADD_MIF, mifctl(7, 0, 3)), ENETDOWN);
	g_ioctl_error = 0;
	in6fx::eth1()->if_status_flags &= (uint16_t)~IFFL_MULTICAST;
	EXPECT_EQ(opt(MRT6_ADD_MIF, mifctl(7, 0, 3)), EOPNOTSUPP);
	in6fx::eth1()->if_status_flags |= IFFL_MULTICAST;
	EXPECT_EQ(mif_count(7), 0) << "below the count, not in use";

	g_ioctls.clear();
	auto del = [&](uint16_t mif) {
		Bytes b(2);
		std::memcpy(b.data(), &mif, 2);
		return opt(MRT6_DEL_MIF, b);
	};
	// Deleting the highest mif lowers the count past the unused numbers below it: without 63 it
	// falls from 64 to 6, and without 5 to 2.
	EXPECT_EQ(del(63), 0);
	EXPECT_EQ(mif_count(6), EINVAL) << "the count is one above mif 5 now";
	EXPECT_EQ(mif_count(5), 0);
	EXPECT_EQ(del(63), EINVAL);
	EXPECT_EQ(del(3), EINVAL) << "not in use";
	EXPECT_EQ(del(5), 0);
	EXPECT_EQ(mif_count(2), EINVAL);
	EXPECT_EQ(mif_count(1), 0);
	// Only the two deletions that succeeded asked an interface to stop, 63 on eth0 first and then
	// 5 on eth1.
	ASSERT_EQ(g_ioctls.size(), 2u);
	EXPECT_EQ(g_ioctls[0].cmd, SIOCDELMULTI);
	EXPECT_EQ(g_ioctls[0].ifp, in6fx::eth0());
	EXPECT_TRUE(g_ioctls[0].unspecified);

	// A register mif takes no interface request and names the register interface.
	g_ioctls.clear();
	EXPECT_EQ(opt(MRT6_ADD_MIF, mifctl(9, MIFF_REGISTER, 2)), 0);
	EXPECT_TRUE(g_ioctls.empty());
	EXPECT_STREQ(multicast_register_if.if_fullname, "register_mif");
	EXPECT_TRUE(multicast_register_if.if_status_flags & IFFL_LOOPBACK);
	// The register interface's index is the number of its mif, not the index of an interface in
	// the table.
	EXPECT_EQ(multicast_register_if.if_table_index, 9);

	// Shutdown asks every physical mif's interface to stop.
	g_ioctls.clear();
	EXPECT_EQ(opt(MRT6_DONE, {}), 0);
	// Mifs 0 and 1 are physical and are left to stop; register mif 9 took no request and needs
	// none now.
	ASSERT_EQ(g_ioctls.size(), 2u);
	EXPECT_EQ(g_ioctls[0].cmd, SIOCDELMULTI);
	EXPECT_EQ(g_ioctls[1].cmd, SIOCDELMULTI);
	EXPECT_EQ(mif_count(0), EINVAL);
}

// ---- Forwarding ----

TEST_F(Mroute, MissesAreStalledUpcalledAndExpired)
{
	start_router();
	const Bytes p = packet("2001:db8:1::5", "ff05::101", 64);
	// The first packet makes the pending entry and the one upcall, the next four are held with it,
	// and the sixth finds five held and is dropped.
	for (int i = 0; i < 6; i++)
		s6w::input(p, in6fx::eth0());
	std::vector<s6w::Record> u = upcalls();
	ASSERT_EQ(u.size(), 1u);
	Bytes hop63 = p;
	hop63[7] = 63;	/* forwarding took one hop */
	EXPECT_EQ(u[0].data, upcall(hop63, MRT6MSG_NOCACHE, 0));
	EXPECT_EQ(u[0].from.sin6_family, AF_INET6);
	EXPECT_EQ(u[0].from.sin6_len, 28);
	const in6_addr origin = in6fx::addr("2001:db8:1::5"), group = in6fx::addr("ff05::101");
	EXPECT_TRUE(in6_are_addr_equal(&u[0].from.sin6_addr, &origin));
	EXPECT_EQ(mrt6stat.lookups, 6u);
	EXPECT_EQ(mrt6stat.misses, 6u);
	EXPECT_EQ(mrt6stat.no_route, 6u);
	EXPECT_EQ(mrt6stat.upcalls, 1u);
	EXPECT_EQ(mrt6stat.upcall_overflow, 1u) << "the sixth held packet";
	EXPECT_EQ(mbw::malloc_live(M_MRTABLE), 6) << "one entry, five held packets";
	// 0x20 ^ 0xff: the first bytes of the four words of origin and group.
	EXPECT_EQ(mf6c_hash(&origin, &group), 0xdfu);
	// n6expire counts the pending entries of a hash chain; the expiry run looks at it to know
	// which chains need a walk.
	EXPECT_EQ(n6expire[0xdf], 1);
	EXPECT_TRUE(g_phys.empty());

	// An expiry run comes every 25 ticks. After 149 ticks there have been five, and the entry is
	// still there; the sixth, at 150, frees it together with its held packets.
	tick(149);
	EXPECT_EQ(mbw::malloc_live(M_MRTABLE), 6);
	tick(1);	/* six expiry runs of hz/4: 1.5 s */
	EXPECT_EQ(mbw::malloc_live(M_MRTABLE), 0);
	EXPECT_EQ(mrt6stat.cache_cleanups, 1u);
	EXPECT_EQ(n6expire[0xdf], 0);

	// A miss from an interface that is no mif names the count of mifs.
	EXPECT_EQ(forward(packet("2001:db8:1::6", "ff05::101", 64), in6fx::lo0()), 0);
	u = upcalls();
	ASSERT_EQ(u.size(), 1u);
	EXPECT_EQ(u[0].data[1], MRT6MSG_NOCACHE);
	uint16_t mif;
	std::memcpy(&mif, &u[0].data[2], 2);
	// Mifs 0 and 1 exist, so the count is 2, a number that no mif has.
	EXPECT_EQ(mif, 2);
}

TEST_F(Mroute, ThePendingEntryIsCompletedWithItsHeldPackets)
{
	start_router();
	const Bytes p = packet("2001:db8:1::5", "ff05::101", 64, 100);
	for (int i = 0; i < 3; i++)
		s6w::input(p, in6fx::eth0());
	ASSERT_EQ(upcalls().size(), 1u);
	// The daemon's answer turns the pending entry into a real one and sends the held packets at
	// once, without waiting for another to arrive.
	ASSERT_EQ(opt(MRT6_ADD_MFC, mfcctl("2001:db8:1::5", "ff05::101", 0, {1})), 0);
	ASSERT_EQ(g_phys.size(), 3u);
	Bytes hop63 = p;
	hop63[7] = 63;
	const in6_addr group = in6fx::addr("ff05::101");
	for (const PhysOut &o : g_phys) {
		EXPECT_EQ(o.ifp, in6fx::eth1());
		// The hop limit was lowered before the packets were held, and sending them must not take a
		// second hop.
		EXPECT_EQ(o.bytes, hop63);
		EXPECT_TRUE(in6_are_addr_equal(&o.dst, &group));
		EXPECT_TRUE(o.flags & MB_LINK_MCAST);
	}
	EXPECT_EQ(mbw::malloc_live(M_MRTABLE), 1) << "the held packets went with their records";
	EXPECT_EQ(n6expire[0xdf], 0);
	// Well past the 150 ticks at which a pending entry would go.
	tick(200);
	EXPECT_EQ(mbw::malloc_live(M_MRTABLE), 1) << "a real entry does not expire";

	s6w::input(p, in6fx::eth0());
	// The fourth packet finds the entry, so it leaves directly and the daemon hears nothing.
	EXPECT_EQ(g_phys.size(), 4u);
	EXPECT_TRUE(upcalls().empty());
	struct sioc_sg_req6 sg;
	ASSERT_EQ(sg_count("2001:db8:1::5", "ff05::101", &sg), 0);
	// Held packets count like any other: 4 packets of 100 bytes make 400, in the entry as well as
	// on both mifs.
	EXPECT_EQ(sg.pktcnt, 4u);
	EXPECT_EQ(sg.bytecnt, 400u);
	EXPECT_EQ(sg.wrong_if, 0u);
	struct sioc_mif_req6 in, out;
	ASSERT_EQ(mif_count(0, &in), 0);
	ASSERT_EQ(mif_count(1, &out), 0);
	EXPECT_EQ(in.icount, 4u);
	EXPECT_EQ(in.ibytes, 400u);
	EXPECT_EQ(out.ocount, 4u);
	EXPECT_EQ(out.obytes, 400u);
	EXPECT_EQ(sg_count("2001:db8:1::9", "ff05::101", &sg), ESRCH);
	EXPECT_EQ(mrt6_ioctl(0xc0107500, &sg), EINVAL);

	// The daemon changes the entry in place, then deletes it.
	ASSERT_EQ(opt(MRT6_ADD_MFC, mfcctl("2001:db8:1::5", "ff05::101", 0, {})), 0);
	// The entry now has an empty set of mifs: the packet matches it and goes nowhere, and there is
	// no miss to report.
	s6w::input(p, in6fx::eth0());
	EXPECT_EQ(g_phys.size(), 4u);
	EXPECT_EQ(opt(MRT6_DEL_MFC, mfcctl("2001:db8:1::5", "ff05::101", 0, {})), 0);
	EXPECT_EQ(opt(MRT6_DEL_MFC, mfcctl("2001:db8:1::5", "ff05::101", 0, {})), EADDRNOTAVAIL);
	// An answer for a flow that had no miss makes a real entry.
	ASSERT_EQ(opt(MRT6_ADD_MFC, mfcctl("2001:db8:2::5", "ff05::102", 1, {0})), 0);
	EXPECT_EQ(sg_count("2001:db8:2::5", "ff05::102", &sg), 0);
}

TEST_F(Mroute, WhatIsNeverForwarded)
{
	start_router();
	struct Row {
		const char *src, *dst;
		uint8_t hlim;
	} rows[] = {
		{"2001:db8:1::5", "ff02::1:3", 64},	/* link-local scope */
		{"2001:db8:1::5", "ff01::3", 64},	/* interface-local */
		{"2001:db8:1::5", "ff05::101", 1},
		{"2001:db8:1::5", "ff05::101", 0},
	};
	for (const Row &r : rows) {
		EXPECT_EQ(forward(packet(r.src, r.dst, r.hlim), in6fx::eth0()), 0);
		// Zero lookups show that the packet was turned away before the cache was searched, so it
		// cannot leave a pending entry either.
		EXPECT_EQ(mrt6stat.lookups, 0u) << r.dst << " hop limit " << (int)r.hlim;
	}
	EXPECT_TRUE(upcalls().empty());

	// From ::: not forwardable, logged at most once per interval.
	vx::time.tv_sec = 1000;
	// With the last log time at 0, the first packet at 1000 is logged and the next two fall within
	// the interval. At 1006 more than five seconds have passed, and the fourth is logged again.
	ip6_log_time = 0;
	ip6_log_interval = 5;
	const uint64_t cant = ip6stat.cant_forward;
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(forward(packet("::", "ff05::101", 64), in6fx::eth0()), 0);
	vx::time.tv_sec += 6;
	EXPECT_EQ(forward(packet("::", "ff05::101", 64), nullptr, 0, in6fx::eth0()), 0);
	// All four are counted, though only two were logged.
	EXPECT_EQ(ip6stat.cant_forward, cant + 4);
	/* ip6_sprintf writes every group with four digits. */
	EXPECT_EQ(g_logs, (std::vector<std::string>{
	    "7 cannot forward from :: to ff05::0101 nxt 17 received on eth0\n",
	    "7 cannot forward from :: to ff05::0101 nxt 17 received on ?\n"}));
	EXPECT_EQ(mrt6stat.lookups, 0u);
	EXPECT_TRUE(upcalls().empty());
}

TEST_F(Mroute, OversizedCopiesAreDroppedWhateverTheMtu)
{
	start_router();
	ASSERT_EQ(opt(MRT6_ADD_MFC, mfcctl("2001:db8:1::5", "ff05::101", 0, {1})), 0);
	// Routers do not fragment IPv6, so a copy longer than the outgoing MTU is dropped. The MTU is
	// taken as it is, even below the 1280 every IPv6 link should carry: at 1000, a packet of 1000
	// bytes passes and one of 1001 does not.
	struct Row {
		uint64_t mtu;
		size_t len;
		bool sent;
	} rows[] = {
		{1500, 1500, true},
		{1280, 1500, false},
		{1000, 1500, false},
		{1000, 1000, true},
		{1000, 1001, false},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(std::to_string(r.mtu) + " " + std::to_string(r.len));
		g_phys.clear();
		g_discards[3] = 0;
		in6fx::eth1()->if_stats.ifs_mtu = r.mtu;
		EXPECT_EQ(forward(packet("2001:db8:1::5", "ff05::101", 64, r.len), in6fx::eth0()), 0);
		EXPECT_EQ(g_phys.size(), r.sent ? 1u : 0u);
		// Slot 3 is eth1, the interface the copy could not leave by.
		EXPECT_EQ(g_discards[3], r.sent ? 0 : 1);
	}
	// A member of the group on the outgoing interface hears a looped copy.
	in6fx::eth1()->if_stats.ifs_mtu = 1500;
	in6fx::join("ff05::101", in6fx::eth1());
	in6fx::looped().clear();
	g_phys.clear();
	EXPECT_EQ(forward(packet("2001:db8:1::5", "ff05::101", 64), in6fx::eth0()), 0);
	// The looped copy comes in addition to the one on the wire, not in its place.
	EXPECT_EQ(in6fx::looped().size(), 1u);
	EXPECT_EQ(g_phys.size(), 1u);
}

TEST_F(Mroute, OwnPacketsLeaveThroughOutputOnTheMif)
{
	start_router();
	ASSERT_EQ(opt(MRT6_ADD_MFC, mfcctl("2001:db8::1", "ff05::101", 0, {1})), 0);
	in6fx::outs().clear();
	// Sent by this host on eth0: no receiving interface.
	EXPECT_EQ(forward(packet("2001:db8::1", "ff05::101", 9), nullptr, 0, in6fx::eth0()), 0);
	// An own packet does not go straight to the interface's output routine but through the IPv6
	// output path, which the records of outs() show.
	EXPECT_TRUE(g_phys.empty());
	ASSERT_EQ(in6fx::outs().size(), 1u);
	EXPECT_EQ(in6fx::outs()[0].ifp, in6fx::eth1());
	EXPECT_EQ(in6fx::outs()[0].bytes[7], 8) << "the packet's hop limit, one hop taken";
	struct sioc_mif_req6 mif0;
	ASSERT_EQ(mif_count(0, &mif0), 0);
	EXPECT_EQ(mif0.ocount, 1u) << "the parent counts an own packet as output";
	EXPECT_EQ(mif0.icount, 0u);
}

TEST_F(Mroute, WrongInterfaceTellsThePimDaemon)
{
	start_router();
	ASSERT_EQ(opt(MRT6_ADD_MFC, mfcctl("2001:db8:1::5", "ff05::101", 0, {1})), 0);
	const Bytes p = packet("2001:db8:1::5", "ff05::101", 64);
	// The entry expects the flow on mif 0, but it comes in over eth1, mif 1. The same packet is
	// tried three times: with PIM off, with PIM on but looped back, and with PIM on from the wire.
	// Only the last may tell the daemon.
	EXPECT_EQ(forward(p, in6fx::eth1()), 0);
	EXPECT_TRUE(upcalls().empty()) << "PIM off";
	ASSERT_EQ(s6w::setint(daemon_, kV6, MRT6_PIM, 1), 0);
	EXPECT_EQ(forward(p, in6fx::eth1(), MB_LOOPED), 0);
	EXPECT_TRUE(upcalls().empty()) << "looped back by this host";
	EXPECT_EQ(forward(p, in6fx::eth1()), 0);
	std::vector<s6w::Record> u = upcalls();
	ASSERT_EQ(u.size(), 1u);
	Bytes hop63 = p;
	hop63[7] = 63;
	// The upcall names the mif the packet came in on, not the one the entry expects.
	EXPECT_EQ(u[0].data, upcall(hop63, MRT6MSG_WRONGMIF, 1));
	// All three are counted as wrong, upcall or not.
	EXPECT_EQ(mrt6stat.wrong_if, 3u);
	EXPECT_TRUE(g_phys.empty());
	struct sioc_sg_req6 sg;
	ASSERT_EQ(sg_count("2001:db8:1::5", "ff05::101", &sg), 0);
	EXPECT_EQ(sg.wrong_if, 3u);
}

TEST_F(Mroute, RegisterMifHandsTheWholePacketUp)
{
	start_router();
	ASSERT_EQ(opt(MRT6_ADD_MIF, mifctl(2, MIFF_REGISTER, 2)), 0);
	ASSERT_EQ(opt(MRT6_ADD_MFC, mfcctl("2001:db8:1::5", "ff05::101", 0, {2})), 0);
	const Bytes p = packet("2001:db8:1::5", "ff05::101", 64, 60);
	EXPECT_EQ(forward(p, in6fx::eth0()), 0);
	std::vector<s6w::Record> u = upcalls();
	ASSERT_EQ(u.size(), 1u);
	// A register upcall is a 40-byte header, zero but for the type and the register mif's number,
	// followed by the whole packet with one hop taken: 40 + 60 = 100 bytes. The upcall for a miss
	// has only the header.
	Bytes want(40, 0);
	want[1] = MRT6MSG_WHOLEPKT;
	const uint16_t reg = 2;
	std::memcpy(&want[2], &reg, 2);
	Bytes hop63 = p;
	hop63[7] = 63;
	want.insert(want.end(), hop63.begin(), hop63.end());
	EXPECT_EQ(u[0].data, want);
	EXPECT_EQ(pim6stat.registers_sent, 1u);
	EXPECT_EQ(mrt6stat.upcalls, 1u);
}

TEST_F(Mroute, DetachedInterfaceLeavesItsMifsAndHeldPackets)
{
	start_router();
	const Bytes p = packet("2001:db8:1::5", "ff05::101", 64);
	// Both packets belong to one flow, so they share a pending entry and one upcall, but each held
	// packet remembers the interface it came over.
	s6w::input(p, in6fx::eth1());
	s6w::input(p, in6fx::eth0());
	ASSERT_EQ(upcalls().size(), 1u);
	g_ioctls.clear();
	ip6_mrouter_detach(in6fx::eth1());
	EXPECT_EQ(mif_count(1), EINVAL);
	ASSERT_EQ(g_ioctls.size(), 1u);
	EXPECT_EQ(g_ioctls[0].ifp, in6fx::eth1());
	// Of the two held packets only the one that came over eth0 is forwarded (to mif 0).
	ASSERT_EQ(opt(MRT6_ADD_MFC, mfcctl("2001:db8:1::5", "ff05::101", 0, {0})), 0);
	ASSERT_EQ(g_phys.size(), 1u);
	EXPECT_EQ(g_phys[0].ifp, in6fx::eth0());
	EXPECT_EQ(mrt6stat.wrong_if, 0u) << "the other was dropped, not tried";
}

TEST_F(Mroute, AFullDaemonSocketLosesTheUpcall)
{
	start_router();
	// A limit of 0 leaves no room in the daemon's receive buffer, so the upcall cannot be queued.
	daemon_->so_rcv.sb_himark = 0;
	EXPECT_EQ(forward(packet("2001:db8:1::5", "ff05::101", 64), in6fx::eth0()), ENOBUFS);
	EXPECT_EQ(g_logs, std::vector<std::string>{"4 ip6_mforward: ip6_mrouter socket queue full\n"});
	EXPECT_EQ(mrt6stat.upcall_socket_full, 1u);
	EXPECT_EQ(mrt6stat.upcalls, 0u);
	// A flow the daemon never heard of must not stay pending: neither the entry nor a held packet
	// is left.
	EXPECT_EQ(mbw::malloc_live(M_MRTABLE), 0);
}

// 256 pending entries in one chain: the count per chain must not wrap, or the expiry walk
// passes the chain over and its held packets are never freed.
TEST_F(Mroute, TwoHundredFiftySixPendingEntriesInOneChainExpire)
{
	start_router();
	const in6_addr group = in6fx::addr("ff05::101");
	unsigned hash = 0;
	for (int i = 1; i <= 256; i++) {
		char src[64];
		std::snprintf(src, sizeof(src), "2001:db8:1::%x", i);	/* last bytes: not hashed */
		const in6_addr o = in6fx::addr(src);
		if (i == 1)
			hash = mf6c_hash(&o, &group);
		// The addresses differ only in their last 16 bits, which the hash does not use, so the
		// entries all land in one chain.
		ASSERT_EQ(mf6c_hash(&o, &group), hash);
		ASSERT_EQ(forward(packet(src, "ff05::101", 64), in6fx::eth0()), 0);
		ASSERT_EQ(upcalls().size(), 1u);	/* read at once: the socket holds only so many */
	}
	EXPECT_EQ(n6expire[hash], 256);
	// One entry and one held packet for each of the 256 flows.
	EXPECT_EQ(mbw::malloc_live(M_MRTABLE), 512);
	tick(150);
	EXPECT_EQ(mrt6stat.cache_cleanups, 256u);
	EXPECT_EQ(n6expire[hash], 0);
	EXPECT_EQ(mbw::malloc_live(M_MRTABLE), 0);
}

// ---- PIM ----

class Pim : public Mroute {
protected:
	/* A PIM message to this host (2001:db8::1) with its checksum over covered bytes. */
	static Bytes
	pim(uint8_t vt, const Bytes &body, int cover = -1, bool good = true)
	{
		// The checksum bytes are 0 while the sum is made and are filled in afterwards. A negative
		// cover sums the whole message; 8 sums just the PIM header and the register word, as a
		// register requires, since the packet inside is left out.
		in6fx::Pkt p;
		p.src = "2001:db8:9::1";
		p.dst = "2001:db8::1";
		p.nxt = IPPROTO_PIM;
		p.rest = {vt, 0, 0, 0};
		p.rest.insert(p.rest.end(), body.begin(), body.end());
		Bytes b = in6fx::build(p);
		Bytes covered = b;
		if (cover >= 0) {
			covered.resize(40 + (size_t)cover);
		}
		uint16_t sum = s6w::sum6(covered, 40, IPPROTO_PIM);
		if (!good)
			sum ^= 0x0101;
		// The checksum is at offset 2 of the PIM message, so at byte 42 of the packet, high byte
		// first.
		b[42] = (uint8_t)(sum >> 8);
		b[43] = (uint8_t)sum;
		return b;
	}
	static Bytes
	register_body(uint32_t word, const Bytes &inner)
	{
		// The register word goes in front of the inner packet, high byte first whatever the host's
		// byte order.
		Bytes b = {(uint8_t)(word >> 24), (uint8_t)(word >> 16), (uint8_t)(word >> 8),
		    (uint8_t)word};
		b.insert(b.end(), inner.begin(), inner.end());
		return b;
	}
};

TEST_F(Pim, RegistersAreDecapsulatedOntoTheRegisterInterface)
{
	start_router();
	ASSERT_EQ(opt(MRT6_ADD_MIF, mifctl(2, MIFF_REGISTER, 2)), 0);
	struct socket *pimsock = s6w::make(s6w::RAW, IPPROTO_PIM);
	const Bytes inner = packet("2001:db8:1::5", "ff05::101", 64, 56);
	in6fx::looped().clear();
	// 0x21 is PIM version 2, type 1, a register. The inner packet comes out of the register
	// interface unchanged, hop limit included.
	s6w::input(pim(0x21, register_body(0, inner), 8));
	ASSERT_EQ(in6fx::looped().size(), 1u);
	EXPECT_EQ(in6fx::looped()[0], inner);
	std::vector<s6w::Record> raw = s6w::receive(pimsock);
	ASSERT_EQ(raw.size(), 1u);
	// 4 + 4 + 40 bytes: the raw socket gets the message without the 16 bytes of inner payload.
	EXPECT_EQ(raw[0].data.size(), 48u) << "header, register word and the inner header";
	EXPECT_EQ(pim6stat.received, 1u);
	EXPECT_EQ(pim6stat.registers, 1u);
	EXPECT_EQ(pim6stat.bad_registers, 0u);

	// A faulty message neither comes out of the register interface nor reaches the raw socket. A
	// hello and a null register reach the socket but carry nothing to decapsulate. The short
	// register has 39 bytes inside, one less than an IPv6 header; the message of 7 bytes is one
	// short of the smallest accepted.
	struct Row {
		const char *what;
		Bytes pkt;
		uint64_t pim6_stats::*counter;
		bool raw;
	} rows[] = {
		{"version 4 inside", pim(0x21, register_body(0, [] {
			Bytes v4 = packet("2001:db8:1::5", "ff05::101", 64, 56);
			v4[0] = 0x45;
			return v4;
		}()), 8), &pim6_stats::bad_registers, false},
		{"unicast inside", pim(0x21, register_body(0, packet("2001:db8:1::5", "2001:db8::7", 64)), 8),
		    &pim6_stats::bad_registers, false},
		{"short register", pim(0x21, register_body(0, Bytes(39, 0x60)), 8),
		    &pim6_stats::bad_registers, false},
		{"version 1", pim(0x11, Bytes(4, 0)), &pim6_stats::bad_version, false},
		{"bad checksum", pim(0x20, Bytes(8, 1), -1, false), &pim6_stats::bad_checksum, false},
		{"register checksum over 8 bytes only", pim(0x21, register_body(0, inner)),
		    &pim6_stats::bad_checksum, false},
		{"7 bytes", pim(0x20, Bytes(3, 0)), &pim6_stats::too_short, false},
		{"hello", pim(0x20, Bytes(8, 1)), &pim6_stats::received, true},
		{"null register", pim(0x21, register_body(PIM6_NULL_REGISTER, inner), 8),
		    &pim6_stats::registers, true},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		// Cleared for each row, so that the named counter must be exactly 1 afterwards.
		std::memset(&pim6stat, 0, sizeof(pim6stat));
		in6fx::looped().clear();
		s6w::input(r.pkt);
		EXPECT_EQ(pim6stat.*r.counter, 1u);
		EXPECT_TRUE(in6fx::looped().empty());
		EXPECT_EQ(s6w::receive(pimsock).size(), r.raw ? 1u : 0u);
	}

	// Without a register mif a register is counted and dropped.
	ASSERT_EQ(opt(MRT6_DONE, {}), 0);
	std::memset(&pim6stat, 0, sizeof(pim6stat));
	s6w::input(pim(0x21, register_body(0, inner), 8));
	// The register mif went with the routing, but the message is still counted as a register
	// before it is dropped, and the raw socket does not see it either.
	EXPECT_EQ(pim6stat.registers, 1u);
	EXPECT_TRUE(in6fx::looped().empty());
	EXPECT_TRUE(s6w::receive(pimsock).empty());
}

} // namespace

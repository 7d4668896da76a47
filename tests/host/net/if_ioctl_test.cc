// Interface requests: every request number as the super-user and as another user, the
// generic requests, the compatibility conversions through a recording protocol row, the
// interface list and the cloner requests.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "net_world.h"
#include "testether.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_loop.h"

using namespace vx;

namespace vx {
// Protocol table defined in another source; the fixture's socket uses its first row, whose control
// calls turn up in controls().
extern const struct protosw tfam_sw[];
}

namespace {

using netw::controls;
constexpr uint8_t kMac[6] = {0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03};

// Drives ifioctl as a socket layer would. Every test starts from a new world with lo0 attached
// before te0, so lo0 has index 1 and comes first in the interface list; the list offsets below
// depend on that order.
class IoctlTest : public ::testing::Test {
protected:
	struct test_ether te;
	struct socket so{};
	struct pcred pc{};
	struct proc p{};
	void SetUp() override
	{
		netw::start();
		loopattach(1);
		test_ether_attach(&te, "te0", kMac);
		// Address requests are passed to the socket's protocol, so without this row they would end
		// in EOPNOTSUPP.
		so.so_protosw = &tfam_sw[0];
		p.p_cred = &pc;
	}
	void TearDown() override { test_ether_free_sent(&te); }
	/* A request record naming ifname, with the union's first word set. */
	struct Req {
		// A BSD request number carries its argument length in bits 16 and up. The largest in the
		// privilege table is 0x118 = 280 bytes (0xc118694b), which fits here.
		uint8_t b[288];
	};
	// Builds a zeroed record with the name in bytes 0 to 15 and value at byte 16 in host order.
	// strncpy leaves a 16-character name without a terminator.
	static Req req(const char *ifname, int32_t value = 0)
	{
		Req r{};
		std::strncpy(reinterpret_cast<char *>(r.b), ifname, 16);
		std::memcpy(r.b + 16, &value, 4);
		return r;
	}
	// Hands ifioctl the record itself, so whatever a get request returns is read back from r.b. A
	// false with_proc passes a null process, which stands for a kernel caller.
	int io(u_long cmd, Req &r, bool with_proc = true)
	{
		return ifioctl(&so, cmd, r.b, with_proc ? &p : nullptr);
	}
};

// Each row is tried as an ordinary user. A privileged request must give EPERM; for the others any
// result but EPERM will do, because a zeroed record may well be refused for its contents.
TEST_F(IoctlTest, PrivilegeOfEveryRequest)
{
	struct {
		u_long cmd;
		bool priv;
	} rows[] = {
		{0x8020690c, true}, {0xc020690d, false}, {0x8020690e, true}, {0xc020690f, false},
		{0x80206910, true}, {0xc0206911, false}, {0xc0206912, false}, {0x80206913, true},
		{0xc0206915, false}, {0x80206916, true}, {0xc0206917, false}, {0x80206918, true},
		{0xc0206921, false}, {0xc0206922, false}, {0xc0206923, false}, {0xc0206925, false},
		{0x80206931, true}, {0x80206932, true}, {0xc0206935, true}, {0xc0286936, false},
		{0x80406946, true}, {0x80786946, true}, {0xc0206947, false}, {0xc0206948, false},
		{0x80206949, true}, {0x8118694a, true}, {0xc118694b, false}, {0x80206975, true},
		{0xc0206976, false}, {0xc0206977, false}, {0x801c697b, true}, {0xc020697e, false},
		{0x8020697f, true}, {0xc0906980, false}, {0xc0906981, true}, {0xc02069e6, true},
		{0x803869e8, true}, {0x801869ea, true}, {0x801269ee, true}, {0x801669f0, true},
		{0x80206979, true}, {0x8020697a, true},
	};
	vxhost::set_superuser(false);
	for (auto &r : rows) {
		Req q = req("lo0");
		// A new record for each row, since get requests and conversions write into it.
		const int error = io(r.cmd, q);
		if (r.priv)
			EXPECT_EQ(error, EPERM) << std::hex << r.cmd;
		else
			EXPECT_NE(error, EPERM) << std::hex << r.cmd;
	}
	/* A kernel caller (no process) is never checked. */
	Req q = req("lo0", 1500);
	// 1500 is below lo0's limit of 65960, so the only thing that could refuse this is the
	// privilege check.
	EXPECT_EQ(io(IFIOC_SET_MTU, q, false), 0);
	/* An unknown interface is 6 before any check; so is a name cut at its 15th byte. */
	Req n = req("nosuch0");
	// The flags request is a privileged one and the caller is still an ordinary user, so ENXIO
	// rather than EPERM shows that the name lookup comes first.
	EXPECT_EQ(io(SIOCSIFFLAGS, n), ENXIO);
	/* What reached the protocol were only the get requests. */
	for (auto &c : controls())
		EXPECT_EQ(c.cmd & 0xc0000000, 0xc0000000u) << std::hex << c.cmd;
}



// Setting flags merges the user's word with bits that a user may not change: 0xffff asks for
// everything, 0x70ad of it is taken, and 0x8000 stays from before.
TEST_F(IoctlTest, FlagsNeverTouchRunningOrPromiscuous)
{
	Req q = req("lo0");
	EXPECT_EQ(io(IFIOC_GET_FLAGS, q), 0);
	// The flags are 16 bits wide at the start of the union. 0x8008 lacks the up flag, which
	// attaching alone does not set.
	EXPECT_EQ(*reinterpret_cast<uint16_t *>(q.b + 16), 0x8008);
	q = req("lo0", 0xffff);
	EXPECT_EQ(io(SIOCSIFFLAGS, q), 0);
	EXPECT_EQ(lo0ifp->if_status_flags, 0xf0ad);	/* 0x8000 kept, 0x70ad the user's */
	// Changing the flags stamps the time. Seconds and microseconds are combined so that a zero in
	// one of them does not matter.
	EXPECT_NE(lo0ifp->if_stats.ifs_last_change.tv_sec | lo0ifp->if_stats.ifs_last_change.tv_usec,
	    0);
	// Set in the structure directly, because a request could not turn these two on.
	lo0ifp->if_status_flags |= IFFL_RUNNING | IFFL_PROMISC;
	q = req("lo0", 0);
	EXPECT_EQ(io(SIOCSIFFLAGS, q), 0);
	// A zero word clears all the bits of 0x70ad, the 0x0008 seen at the start included, and leaves
	// the three others standing.
	EXPECT_EQ(lo0ifp->if_status_flags, 0x8000 | IFFL_RUNNING | IFFL_PROMISC);

	/* Up on the Ethernet: if_up, then the driver, which starts. */
	q = req("te0", IFFL_UP);
	EXPECT_EQ(io(SIOCSIFFLAGS, q), 0);
	EXPECT_EQ(te.te_inits, 1);
	EXPECT_EQ(te.te_ec.ec_if.if_status_flags & (IFFL_UP | IFFL_RUNNING), IFFL_UP | IFFL_RUNNING);
	q = req("te0", 0);
	EXPECT_EQ(io(SIOCSIFFLAGS, q), 0);
	// Taking the up flag from a running interface stops the driver once.
	EXPECT_EQ(te.te_stops, 1);
}

TEST_F(IoctlTest, MetricMtuLinkType)
{
	Req q = req("te0", -5);
	EXPECT_EQ(io(IFIOC_SET_METRIC, q), 0);
	// The 32-bit value is sign-extended into the 64-bit field; the get request returns the low 32
	// bits, which read as -5 again.
	EXPECT_EQ(te.te_ec.ec_if.if_stats.ifs_metric, (uint64_t)-5);
	q = req("te0");
	EXPECT_EQ(io(IFIOC_GET_METRIC, q), 0);
	EXPECT_EQ(*reinterpret_cast<int32_t *>(q.b + 16), -5);
	q = req("lo0");
	EXPECT_EQ(io(IFIOC_GET_MTU, q), 0);
	EXPECT_EQ(*reinterpret_cast<int32_t *>(q.b + 16), 33192);
	struct {
		const char *ifname;
		int32_t mtu;
		int error;
	} mtus[] = {{"lo0", 65961, EINVAL}, {"lo0", 65960, 0}, {"te0", 45, EINVAL},
	    {"te0", 46, 0}, {"te0", 1500, 0}, {"te0", 1501, EINVAL}, {"te0", 9000, EINVAL}};
	// Both ends of each range: loopback takes up to 65960, Ethernet 46 to 1500. The rows run in
	// order and change the interfaces as they go.
	for (auto &r : mtus) {
		q = req(r.ifname, r.mtu);
		EXPECT_EQ(io(IFIOC_SET_MTU, q), r.error) << r.ifname << " " << r.mtu;
	}
	q = req("te0");
	EXPECT_EQ(io(IFIOC_GET_LINKTYPE, q), 0);
	EXPECT_EQ(*reinterpret_cast<int32_t *>(q.b + 16), 1);
	q = req("lo0");
	EXPECT_EQ(io(IFIOC_GET_LINKTYPE, q), 0);
	EXPECT_EQ(*reinterpret_cast<int32_t *>(q.b + 16), 0);

	/* A multicast address running past the 32 bytes copied in is refused. */
	for (u_long cmd : {SIOCADDMULTI, SIOCDELMULTI}) {
		q = req("te0");
		// The length byte claims 28 bytes from offset 16, which ends at 44 and so past the 32-byte
		// request.
		q.b[16] = 28;
		q.b[17] = AF_INET6;
		EXPECT_EQ(io(cmd, q), EINVAL) << std::hex << cmd;
	}

	/* Without a driver request routine: 45 for what needs one. */
	netw::TestIf bare;
	netw::attach(bare, "bare0");
	bare.ifp.if_op_ioctl = nullptr;
	for (u_long cmd : {IFIOC_SET_MTU, IFIOC_SET_CAPS, SIOCADDMULTI, SIOCDELMULTI, SIOCGIFMEDIA,
	    IFIOC_SET_TUNNEL}) {
		q = req("bare0");
		// The multicast records are zeroed here, so their length byte of 0 passes the bound tested
		// above and the absent driver routine decides.
		EXPECT_EQ(io(cmd, q), EOPNOTSUPP) << std::hex << cmd;
	}
}

// Enabled capabilities are turned into a transmit and a receive checksum word. Bits 0x20 and 0x40
// count for receive alone: 0x60 gives tx 0 and rx 0x03, while in 0x6d the 0x20 bit adds 0x01 to
// rx, making 0x53 against tx 0x52.
TEST_F(IoctlTest, CapabilitiesAndTheirChecksumWords)
{
	struct ifnet *ifp = &te.te_ec.ec_if;
	ifp->if_caps_supported = 0x7f;
	ifp->if_status_flags |= IFFL_UP;
	Req q = req("te0");
	// The union holds two 64-bit words, supported then enabled. The first is sent as 0 each time,
	// yet the supported set still reads 0x7f at the end, so a caller cannot change it.
	uint64_t caps[2] = {0, 0x80};
	std::memcpy(q.b + 16, caps, 16);
	// 0x80 lies outside the supported 0x7f, and one unsupported bit refuses the whole request.
	EXPECT_EQ(io(IFIOC_SET_CAPS, q), EINVAL);
	struct {
		uint64_t enabled;
		int tx, rx;
	} rows[] = {
		{0x1f, 0x73, 0x73},
		{0x6d, 0x52, 0x53},	/* TCPv4 by its receive-only bit, UDPv4 already on */
		{0x60, 0x00, 0x03},
		{0x00, 0x00, 0x00},
	};
	for (auto &r : rows) {
		const int before = te.te_ioctls;
		caps[1] = r.enabled;
		std::memcpy(q.b + 16, caps, 16);
		EXPECT_EQ(io(IFIOC_SET_CAPS, q), 0);
		EXPECT_EQ(ifp->if_caps_enabled, r.enabled);
		EXPECT_EQ(ifp->if_csum_tx, r.tx) << std::hex << r.enabled;
		EXPECT_EQ(ifp->if_csum_rx, r.rx) << std::hex << r.enabled;
		EXPECT_EQ(te.te_ioctls, before + 1);
		// The driver hears of new capabilities as a flags request, so it can set itself up again
		// with them.
		EXPECT_EQ(te.te_last_ioctl, SIOCSIFFLAGS);
	}
	/* The same set again reaches nobody. */
	const int before = te.te_ioctls;
	// The record still holds the last row's 0, which equals the enabled set by now.
	EXPECT_EQ(io(IFIOC_SET_CAPS, q), 0);
	EXPECT_EQ(te.te_ioctls, before);
	q = req("te0");
	EXPECT_EQ(io(IFIOC_GET_CAPS, q), 0);
	std::memcpy(caps, q.b + 16, 16);
	EXPECT_EQ(caps[0], 0x7fu);
	EXPECT_EQ(caps[1], 0u);
}

TEST_F(IoctlTest, DataAndZeroData)
{
	struct if_stats *st = &lo0ifp->if_stats;
	uint64_t v = 1;
	// Walks the counters as one array of 64-bit words and numbers them 1 to 11. This depends on
	// the counters being declared next to each other, from ifs_in_packets to ifs_no_proto.
	for (uint64_t *c = &st->ifs_in_packets; c <= &st->ifs_no_proto; c++)
		*c = v++;
	st->ifs_last_change = {1234, 5678};
	Req q = req("lo0");
	EXPECT_EQ(io(IFIOC_GET_DATA, q), 0);
	struct if_stats got;
	// 16 bytes of name and 128 of data make the 144 (0x90) bytes of the data request.
	std::memcpy(&got, q.b + 16, 128);
	EXPECT_EQ(got.ifs_mtu, 33192u);
	EXPECT_EQ(got.ifs_in_packets, 1u);
	EXPECT_EQ(got.ifs_no_proto, 11u);
	EXPECT_EQ(got.ifs_type, 24);
	EXPECT_EQ(io(IFIOC_GET_ZERO_DATA, q), 0);
	std::memcpy(&got, q.b + 16, 128);
	// The zeroing request copies the counters out before it clears them, so the caller still gets
	// 11.
	EXPECT_EQ(got.ifs_no_proto, 11u);
	for (uint64_t *c = &st->ifs_in_packets; c <= &st->ifs_no_proto; c++)
		EXPECT_EQ(*c, 0u);
	// Clearing stops at the counters: the MTU and the time of the last change lie outside that
	// range and are kept.
	EXPECT_EQ(st->ifs_mtu, 33192u);
	EXPECT_EQ(st->ifs_last_change.tv_sec, 1234);
	EXPECT_EQ(st->ifs_last_change.tv_usec, 5678);
}

TEST_F(IoctlTest, ProtocolControlAndTheConversions)
{
	/* An old-style set address: family in the length byte. */
	Req q = req("te0");
	// Read as a little-endian 16-bit family, these two bytes are AF_INET. In the new layout they
	// would be a length of 2 and a family of 0, which is how the old form is recognised; the
	// conversion makes them 16 and AF_INET.
	q.b[16] = AF_INET;
	q.b[17] = 0;
	ASSERT_EQ(io(SIOCSIFADDR, q), 0);
	ASSERT_EQ(controls().size(), 1u);
	EXPECT_EQ(controls()[0].cmd, SIOCSIFADDR);
	EXPECT_EQ(controls()[0].ifp, &te.te_ec.ec_if);
	EXPECT_EQ(controls()[0].data[16], 16);
	EXPECT_EQ(controls()[0].data[17], AF_INET);
	/* A new-style one is left alone. */
	q = req("te0");
	// The family is 0 here too, but a length of 16 marks the new layout, so nothing is rewritten.
	q.b[16] = 16;
	q.b[17] = 0;
	ASSERT_EQ(io(IFIOC_SET_NETMASK, q), 0);
	EXPECT_EQ(controls()[1].data[16], 16);
	EXPECT_EQ(controls()[1].data[17], 0);
	/* Old get requests go on as the new ones; the family comes back as 16 bits. */
	struct {
		u_long old, now;
	} gets[] = {{0xc020690d, 0xc0206921}, {0xc020690f, 0xc0206922}, {0xc0206912, 0xc0206923},
	    {0xc0206915, 0xc0206925}};
	for (auto &g : gets) {
		q = req("te0");
		ASSERT_EQ(io(g.old, q), 0);
		EXPECT_EQ(controls().back().cmd, g.now);
		uint16_t family;
		// The length byte has been zeroed, so length and family read together as a 16-bit number
		// give AF_INET.
		std::memcpy(&family, q.b + 16, 2);
		EXPECT_EQ(family, AF_INET);
	}
	/* The row's error is the answer; no row at all is 45. */
	netw::set_control_result(EADDRNOTAVAIL);
	q = req("te0");
	EXPECT_EQ(io(IFIOC_GET_ADDR, q), EADDRNOTAVAIL);
	EXPECT_EQ(ifioctl(nullptr, IFIOC_GET_ADDR, q.b, nullptr), EOPNOTSUPP);
	struct socket bare{};
	// A null socket and a socket without a protocol get the same answer.
	EXPECT_EQ(ifioctl(&bare, IFIOC_GET_ADDR, q.b, nullptr), EOPNOTSUPP);
	/* Requests for the driver do not reach the protocol. */
	const size_t n = controls().size();
	q = req("te0");
	// ENOTTY comes from the Ethernet's own request routine, and the count of protocol calls stays
	// as it was.
	EXPECT_EQ(io(SIOCGIFMEDIA, q), ENOTTY);
	EXPECT_EQ(io(IFIOC_SET_TUNNEL, q), ENOTTY);
	EXPECT_EQ(controls().size(), n);
}

// The 16th byte of a name is treated as its terminator whatever it holds, so a full field cannot
// run on into the union behind it.
TEST_F(IoctlTest, NamesAreCutAtTheirSixteenthByte)
{
	netw::TestIf t;
	netw::attach(t, "abcdefghijklmno");
	Req q = req("");
	std::memcpy(q.b, "abcdefghijklmnoX", 16);
	// A nonzero byte right after the name would spoil the match if the lookup read past the field.
	q.b[16] = 0x55;
	EXPECT_EQ(io(IFIOC_GET_FLAGS, q), 0);
	std::memcpy(q.b, "lo0", 3);
	std::memset(q.b + 3, 'z', 13);
	EXPECT_EQ(io(IFIOC_GET_FLAGS, q), ENXIO);
	std::memcpy(q.b, "lo00000000000042", 16);
	EXPECT_EQ(io(IFIOC_CLONE_CREATE, q), 0);	/* lo0000000000004: unit 4 */
	EXPECT_NE(ifunit("lo4"), nullptr);
}

/* The list into a user buffer of len bytes (0: no buffer). */
std::vector<uint8_t>
list(u_long cmd, int len, int *reported, int *error)
{
	auto *ifc = vxhost::user_new<struct if_list_request>();
	uint8_t *buf = len > 0 ? static_cast<uint8_t *>(vxhost::user_low((size_t)len)) : nullptr;
	// Marks every byte so that the tests can see where copying stopped.
	if (buf != nullptr)
		std::memset(buf, 0xee, (size_t)len);
	ifc->ifc_len = len;
	ifc->ifc_buf = buf != nullptr ? vxhost::uaddr(buf) : 0;
	*error = ifioctl(nullptr, cmd, ifc, nullptr);
	*reported = ifc->ifc_len;
	// Returns the whole buffer and not just the reported part, because the callers look at bytes
	// beyond the last entry.
	return buf != nullptr ? std::vector<uint8_t>(buf, buf + len) : std::vector<uint8_t>{};
}

// An entry is a 16-byte name followed by an address of its own length, and only whole entries are
// copied. The length reported back is the space that the full list needs, whatever was given.
TEST_F(IoctlTest, TheInterfaceList)
{
	int reported, error;
	(void)list(IFIOC_LIST, 0, &reported, &error);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(reported, 72);	/* two 36-byte entries: 16 + a 20-byte link address */
	auto b = list(IFIOC_LIST, 72, &reported, &error);
	EXPECT_EQ(reported, 72);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(b.data())), "lo0");
	EXPECT_EQ(b[16], 20);
	EXPECT_EQ(b[17], AF_LINK);
	EXPECT_EQ(b[18] | b[19] << 8, 1);	/* index */
	EXPECT_EQ(b[20], 24);		/* type */
	EXPECT_EQ(b[21], 3);		/* name length */
	EXPECT_EQ(std::string(reinterpret_cast<char *>(b.data()) + 24, 3), "lo0");
	EXPECT_EQ(std::string(reinterpret_cast<char *>(b.data()) + 36), "te0");
	// The hardware address of te0 starts at byte 63: one 36-byte entry, 16 of name, 8 of link
	// address header and 3 of interface name.
	EXPECT_EQ(std::memcmp(b.data() + 36 + 16 + 8 + 3, kMac, 6), 0);
	/* 35 bytes hold no entry; the total is reported all the same. */
	b = list(IFIOC_LIST, 35, &reported, &error);
	EXPECT_EQ(reported, 72);
	EXPECT_EQ(b[0], 0xee);
	b = list(IFIOC_LIST, 40, &reported, &error);
	EXPECT_EQ(reported, 72);
	// 40 bytes take one 36-byte entry; the 4 left over stay untouched.
	EXPECT_EQ(b[36], 0xee);
	/* A negative length copies nothing and still reports the total. */
	{
		auto *ifc = vxhost::user_new<struct if_list_request>();
		auto *buf = static_cast<uint8_t *>(vxhost::user_low(8));
		buf[0] = 0xee;
		ifc->ifc_len = INT32_MIN;
		ifc->ifc_buf = vxhost::uaddr(buf);
		EXPECT_EQ(ifioctl(nullptr, IFIOC_LIST, ifc, nullptr), 0);
		EXPECT_EQ(ifc->ifc_len, 72);
		EXPECT_EQ(buf[0], 0xee);
	}
	/* The old form skips addresses longer than 16 bytes. */
	(void)list(IFIOC_LIST_OLD, 0, &reported, &error);
	// Both interfaces have just their 20-byte link address so far, so the old list is empty.
	EXPECT_EQ(reported, 0);
	/* An address that fits, in the old form: a 16-bit family, no length byte. */
	const uint8_t a[] = {10, 1, 2, 3};
	netw::add_inet(lo0ifp, a);
	b = list(IFIOC_LIST_OLD, 64, &reported, &error);
	// One entry of 16 + 16 bytes for lo0; te0 still adds nothing.
	EXPECT_EQ(reported, 32);
	EXPECT_EQ(b[16] | b[17] << 8, AF_INET);
	EXPECT_EQ(std::memcmp(b.data() + 20, a, 4), 0);
	/* A copy error ends the walk and is returned. */
	auto *ifc = vxhost::user_new<struct if_list_request>();
	auto *buf = static_cast<uint8_t *>(vxhost::user_low(128));
	ifc->ifc_len = 128;
	ifc->ifc_buf = vxhost::uaddr(buf);
	vxhost::set_user_fault(buf, buf + 128);
	EXPECT_EQ(ifioctl(nullptr, IFIOC_LIST, ifc, nullptr), EFAULT);
	// The fault range is global to the host world and would otherwise outlast this test.
	vxhost::clear_user_fault();
}

// Runs without the fixture, so no interface has a link address. Each then gets a 32-byte entry
// with a zeroed address: two need 64 bytes, and 40 hold one.
TEST(IoctlListAlone, TwoInterfacesWithoutAddressesInFortyBytes)
{
	netw::start();
	netw::TestIf a, b;
	netw::attach(a, "a0");
	netw::attach(b, "b0");
	int reported, error;
	auto buf = list(IFIOC_LIST, 40, &reported, &error);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(reported, 64);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data())), "a0");
	for (int i = 16; i < 32; i++)
		EXPECT_EQ(buf[(size_t)i], 0) << i;
	EXPECT_EQ(buf[32], 0xee);
	(void)list(IFIOC_LIST, 0, &reported, &error);
	EXPECT_EQ(reported, 64);
}

// Units passed to vlan_create: the mask keeps the last four, while the count goes on rising.
int g_vlan_units[4], g_vlan_n;
int
vlan_create(struct if_cloner *, int unit)
{
	g_vlan_units[g_vlan_n++ & 3] = unit;
	return 0;
}
// Has no destroy routine, and creating a unit attaches no interface; both facts are used below.
struct if_cloner t_vlan_cloner = {{nullptr, nullptr}, "vlan", 4, vlan_create, nullptr};

TEST_F(IoctlTest, Cloners)
{
	if_clone_attach(&t_vlan_cloner);
	g_vlan_n = 0;
	// A name needs a known cloner followed by nothing but digits, with a unit of at most
	// 2147483647. The lo12 rows depend on their order: the second finds the unit made by the
	// first.
	struct {
		const char *name;
		int error;
	} rows[] = {
		{"vlan", EINVAL}, {"vlan0x", EINVAL}, {"vlan12", 0}, {"12", EINVAL}, {"", EINVAL},
		{"vlan2147483648", EINVAL}, {"vlan2147483647", 0}, {"nosuch3", EINVAL},
		{"lo12", 0}, {"lo12", EEXIST}, {"lo0", EEXIST},
	};
	for (auto &r : rows) {
		Req q = req(r.name);
		EXPECT_EQ(io(IFIOC_CLONE_CREATE, q), r.error) << r.name;
	}
	// Names that were refused did not get as far as the create routine.
	EXPECT_EQ(g_vlan_n, 2);
	EXPECT_EQ(g_vlan_units[0], 12);
	EXPECT_EQ(g_vlan_units[1], 2147483647);
	EXPECT_NE(ifunit("lo12"), nullptr);
	struct {
		const char *name;
		// vlan3 has a cloner but no interface, te0 an interface but no cloner, and lo0 may not be
		// destroyed at all.
		int error;
	} destroys[] = {{"lo0", EPERM}, {"vlan3", ENXIO}, {"te0", EINVAL}, {"lo12", 0},
	    {"lo12", ENXIO}};
	for (auto &r : destroys) {
		Req q = req(r.name);
		EXPECT_EQ(io(IFIOC_CLONE_DESTROY, q), r.error) << r.name;
	}
	/* vlan has no destroy routine. */
	netw::TestIf v;
	// Attached by hand, as vlan_create makes no interface to destroy.
	netw::attach(v, "vlan5");
	Req q = req("vlan5");
	EXPECT_EQ(io(IFIOC_CLONE_DESTROY, q), EOPNOTSUPP);

	/* The names: a count query, one name, a negative count, all. */
	auto *cl = vxhost::user_new<struct if_cloner_list_request>();
	cl->ifcl_count = 5;
	cl->ifcl_buf = 0;
	// A null buffer asks for the total alone, and the count of 5 is not used.
	EXPECT_EQ(ifioctl(nullptr, IFIOC_CLONE_NAMES, cl, nullptr), 0);
	EXPECT_EQ(cl->ifcl_total, 2);
	auto *names = static_cast<char *>(vxhost::user_low(64));
	std::memset(names, 'x', 64);
	cl->ifcl_buf = vxhost::uaddr(names);
	cl->ifcl_count = -1;
	EXPECT_EQ(ifioctl(nullptr, IFIOC_CLONE_NAMES, cl, nullptr), EINVAL);
	cl->ifcl_count = 1;
	EXPECT_EQ(ifioctl(nullptr, IFIOC_CLONE_NAMES, cl, nullptr), 0);
	EXPECT_STREQ(names, "vlan");
	// Each name fills a 16-byte slot, so with a count of 1 the second slot is untouched.
	EXPECT_EQ(names[16], 'x');
	cl->ifcl_count = 4;
	EXPECT_EQ(ifioctl(nullptr, IFIOC_CLONE_NAMES, cl, nullptr), 0);
	EXPECT_STREQ(names + 16, "lo");
	// Room for four names, but two exist: copying stops after 32 bytes. The cloner attached last
	// is listed first.
	EXPECT_EQ(names[32], 'x');
	if_clone_detach(&t_vlan_cloner);
	EXPECT_EQ(if_cloners_count, 1);
}

} // namespace

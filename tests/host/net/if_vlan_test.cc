// VLAN interfaces over two recording test Ethernet parents: create and destroy, binding
// and its errors, the requests, multicast passed to the parent with its undo, the
// promiscuous reference, and the tagged send and receive paths byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"

#include "mbuf_world.h"
#include "net_world.h"
#include "testether.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "net/if_ether.h"
#include "net/if_vlan.h"

using namespace vx;

namespace {

using Bytes = std::vector<uint8_t>;
// The two parents have different addresses, so a VLAN that moves from te0 to te1 shows by its link
// address which parent it copied from.
const Bytes kMac0 = {0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03};
const Bytes kMac1 = {0x00, 0xa0, 0xc9, 0x0a, 0x0b, 0x0c};
// The low bit of the first byte tells the two destinations apart: 0x02 leaves it clear, an
// individual address, while 0x01 in kGroup sets it, a group address.
const Bytes kPeer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kGroup = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};

Bytes
cat(std::initializer_list<Bytes> parts)
{
	Bytes out;
	for (auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// The bytes count up from first and wrap past 0xff, so a shifted, lost or repeated byte in a frame
// shows in a comparison. fill(3, 0xfe) gives 0xfe, 0xff, 0x00.
Bytes
fill(size_t n, uint8_t first)
{
	Bytes b(n);
	for (size_t i = 0; i < n; i++)
		b[i] = (uint8_t)(first + i);
	return b;
}

// This is just a non-null value for curlwp. No object lives at the address, so code run by these
// tests must not read through it.
struct lwp *const kSomeLwp = reinterpret_cast<struct lwp *>(0x1000);

class VlanTest : public ::testing::Test {
protected:
	struct test_ether te0, te1;
	// Both pointers lead into the fixture's own test_ether members, so they keep their value when
	// a test detaches a parent and attaches it again.
	struct ifnet *p0 = &te0.te_ec.ec_if, *p1 = &te1.te_ec.ec_if;
	long devbuf_before = 0;
	void SetUp() override
	{
		// start() empties the interface list and the cloner list, so it has to run before
		// vlanattach and before the parents attach; run later, it would drop them again.
		netw::start();
		curlwp = kSomeLwp;
		vlanattach(1);
		// The baseline is taken here and compared in TearDown, so a multicast entry (allocated as
		// M_DEVBUF) that outlives its VLAN fails the test that leaked it.
		devbuf_before = mbw::malloc_live(M_DEVBUF);
		test_ether_attach(&te0, "te0", kMac0.data());
		test_ether_attach(&te1, "te1", kMac1.data());
		// The flags are set by hand, without a request to the driver. Binding takes the VLAN's up
		// state from its parent, so most tests need the parents up first.
		p0->if_status_flags |= IFFL_UP | IFFL_RUNNING;
		p1->if_status_flags |= IFFL_UP | IFFL_RUNNING;
		// Some tests compare the whole console text, so anything printed while attaching has to go
		// first.
		vxhost::console_clear();
	}
	void TearDown() override
	{
		// The head is fetched afresh on each turn because destroying a unit unlinks and releases
		// its state. The VLANs go before the counts below, which would otherwise still include
		// their multicast entries.
		while (struct vlan_state *vs = list_first(&vlan_list))
			EXPECT_EQ(vlan_destroy_unit(&vs->vs_ec.ec_if), 0);
		// Frames held by the test parents and by the input queues are live mbufs too, so they are
		// released before the count is expected to be 0.
		test_ether_free_sent(&te0);
		test_ether_free_sent(&te1);
		netw::clear_queues();
		EXPECT_EQ(mbw::mbufs_in_use(), 0);
		EXPECT_EQ(mbw::malloc_live(M_DEVBUF), devbuf_before);
		curlwp = nullptr;
	}
	struct ifnet *create(const char *name)
	{
		// EXPECT is used because GoogleTest's ASSERT macros return without a value and so do not
		// compile in a function that returns one. Callers that depend on the interface check the
		// pointer or the next step.
		EXPECT_EQ(if_clone_create(name), 0);
		return ifunit(name);
	}
	static struct vlan_state *vs_of(struct ifnet *ifp)
	{
		return static_cast<struct vlan_state *>(ifp->if_driver_softc);
	}
	// The cast relies on the ifnet being the first member of ether_common. It holds for VLANs and
	// for the test parents, which both embed an ether_common, but not for a plain netw::TestIf.
	static struct ether_common *ec_of(struct ifnet *ifp)
	{
		return reinterpret_cast<struct ether_common *>(ifp);
	}
	/* VLANIOC_SET with a parent name of up to 16 bytes (no terminator added) and a tag. */
	static int set(struct ifnet *ifp, const std::string &parent, unsigned tag)
	{
		// The interface request carries a 32-bit user address instead of the record itself, so the
		// record has to come from the host's user memory, where uaddr can express its address.
		auto *vr = vxhost::user_new<struct vlan_request>();
		std::memset(vr, 0, sizeof(*vr));
		// The zeroed record terminates a shorter name: "te0" leaves 13 zero bytes behind it. A
		// 16-byte name fills the field to its end, and an empty one asks for an unbind.
		std::memcpy(vr->vr_parent, parent.data(), parent.size() < 16 ? parent.size() : 16);
		vr->vr_tag = (uint16_t)tag;
		struct if_request ifr{};
		const uint32_t a = vxhost::uaddr(vr);
		std::memcpy(ifr.ifr_u.ifru_bytes, &a, sizeof(a));
		return vlan_if_ioctl(ifp, VLANIOC_SET, &ifr);
	}
	static int get(struct ifnet *ifp, Bytes *out)
	{
		// The record is 18 bytes, 16 of name and 2 of tag. The buffer has 20, prefilled with 0xee,
		// so a reply that writes too much shows in the last two bytes.
		auto *vr = static_cast<uint8_t *>(vxhost::user_low(20));
		std::memset(vr, 0xee, 20);
		struct if_request ifr{};
		const uint32_t a = vxhost::uaddr(vr);
		std::memcpy(ifr.ifr_u.ifru_bytes, &a, sizeof(a));
		const int error = vlan_if_ioctl(ifp, VLANIOC_GET, &ifr);
		out->assign(vr, vr + 20);
		return error;
	}
	// The multicast requests take the six address bytes raw at the start of sa_data, which is what
	// the AF_UNSPEC family announces here.
	static struct if_request group(const Bytes &mac)
	{
		struct if_request ifr{};
		ifr.ifr_u.ifru_addr.sa_len = 16;
		ifr.ifr_u.ifru_addr.sa_family = AF_UNSPEC;
		std::memcpy(ifr.ifr_u.ifru_addr.sa_data, mac.data(), 6);
		return ifr;
	}
	/* An Ethernet frame to dst of the given type, sent on ifp (AF_UNSPEC output). */
	static int send(struct ifnet *ifp, const Bytes &dst, uint16_t type, const Bytes &payload)
	{
		// For AF_UNSPEC the address data is laid out as an Ethernet header: destination in bytes 0
		// to 5, type in bytes 12 and 13, high byte first. Type 0x0806 becomes 0x08, 0x06. The
		// source bytes stay zero; the frames that come out carry the interface's own address
		// there.
		struct sockaddr sa{};
		sa.sa_len = 16;
		sa.sa_family = AF_UNSPEC;
		std::memcpy(sa.sa_data, dst.data(), 6);
		sa.sa_data[12] = (char)(type >> 8);
		sa.sa_data[13] = (char)type;
		return ether_send(ifp, netw::packet(payload), &sa, nullptr);
	}
	// Takes one frame off the parent's sent list and frees it after copying. With nothing sent the
	// result is empty, so a comparison with the wanted frame fails instead of crashing.
	static Bytes take(struct test_ether *te)
	{
		struct mbuf *m = test_ether_take_sent(te);
		if (m == nullptr)
			return {};
		Bytes b = netw::bytes(m);
		m_freem(m);
		return b;
	}
};

TEST_F(VlanTest, CreateGivesAnUnboundInterfaceNewestFirst)
{
	struct ifnet *v = create("vlan3");
	struct ifnet *w = create("vlan9");
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(v->if_status_flags, 0x8802);
	EXPECT_EQ(v->if_stats.ifs_type, 135);
	EXPECT_EQ(v->if_link_type, 0);
	EXPECT_EQ(v->if_stats.ifs_addrlen, 0);
	ASSERT_NE(v->if_sadl, nullptr);
	EXPECT_EQ(v->if_sadl->sdl_alen, 0);
	EXPECT_EQ(v->if_sadl->sdl_iftype, 135);
	EXPECT_EQ(v->if_op_start, vlan_start);
	EXPECT_EQ(v->if_op_ioctl, vlan_if_ioctl);
	EXPECT_EQ(list_first(&vlan_list), vs_of(w));
	// The second create goes in at the head of the list, so vlan9 stands before vlan3, and
	// removing vlan9 must make vlan3 the head again with nothing after it.
	EXPECT_EQ(list_next(vs_of(w), &vlan_state::vs_link), vs_of(v));

	EXPECT_EQ(if_clone_destroy("vlan9"), 0);
	EXPECT_EQ(ifunit("vlan9"), nullptr);
	EXPECT_EQ(list_first(&vlan_list), vs_of(v));
	EXPECT_EQ(list_next(vs_of(v), &vlan_state::vs_link), nullptr);
}

TEST_F(VlanTest, BindingTakesTheParentsMtuAndCapabilities)
{
	// A tag costs 4 bytes. A parent without ETHCAPB_VLAN_MTU leaves 1500 - 4 = 1496 for the VLAN;
	// with it the parent takes the longer frame, the VLAN gets the full 1500, and the parent must
	// be re-initialised to switch the capability on. Hardware tagging alone does not enlarge the
	// MTU.
	struct Case {
		int caps;
		uint64_t mtu;
		bool reinit;
	} cases[] = {
		{0, 1496, false},
		{ETHCAPB_VLAN_MTU, 1500, true},
		{ETHCAPB_VLAN_HWTAG, 1496, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.caps);
		ec_of(p0)->eth_caps = c.caps;
		// The parent offers more bits than a VLAN may inherit: from 0x7f just 0x1f is expected
		// with hardware tagging, and nothing without it.
		p0->if_caps_supported = 0x7f;
		struct ifnet *v = create("vlan1");
		// The parent's counter runs on through the whole table, so the checks below use the
		// difference from this point.
		const int ioctls = te0.te_ioctls;
		ASSERT_EQ(set(v, "te0", 7), 0);
		struct vlan_state *vs = vs_of(v);
		EXPECT_EQ(vs->vs_parent, p0);
		EXPECT_EQ(vs->vs_tag, 7);
		EXPECT_EQ(v->if_stats.ifs_mtu, c.mtu);
		// Binding turns the interface from type 135 into type 6 with a 6-byte address; unbinding
		// below must turn both back.
		EXPECT_EQ(v->if_stats.ifs_type, 6);
		EXPECT_EQ(v->if_stats.ifs_addrlen, 6);
		// The header length covers the 14-byte Ethernet header and the 4 tag bytes.
		EXPECT_EQ(v->if_stats.ifs_hdrlen, 18);
		EXPECT_EQ(v->if_link_type, 1);
		EXPECT_EQ(Bytes(sdl_lladdr(v->if_sadl), sdl_lladdr(v->if_sadl) + 6), kMac0);
		EXPECT_EQ(v->if_status_flags, IFFL_UP | IFFL_BROADCAST | IFFL_SIMPLEX |
		    IFFL_MULTICAST | IFFL_RUNNING);
		EXPECT_EQ(v->if_caps_supported, (c.caps & ETHCAPB_VLAN_HWTAG) ? 0x1fu : 0u);
		EXPECT_EQ(ec_of(p0)->eth_vlan_count, 1);
		EXPECT_EQ((ec_of(p0)->eth_caps_enabled & ETHCAPB_VLAN_MTU) != 0, c.reinit);
		EXPECT_EQ(te0.te_ioctls - ioctls, c.reinit ? 1 : 0);
		if (c.reinit) {
			EXPECT_EQ(te0.te_last_ioctl, SIOCSIFFLAGS);
			// The re-initialisation is a flags request that repeats the parent's present flags, so
			// its up and running state is not changed by it.
			EXPECT_EQ(te0.te_last_flags, p0->if_status_flags);
			/* A second VLAN on the parent does not re-initialise it again. */
			struct ifnet *w = create("vlan2");
			ASSERT_EQ(set(w, "te0", 8), 0);
			EXPECT_EQ(w->if_stats.ifs_mtu, 1500u);
			EXPECT_EQ(te0.te_ioctls - ioctls, 1);
			EXPECT_EQ(if_clone_destroy("vlan2"), 0);
			// One VLAN is still bound, so the capability has to stay on and the parent is left
			// alone. The count on the parent decides this.
			EXPECT_EQ(te0.te_ioctls - ioctls, 1);
		}
		/* Unbinding the last VLAN turns the capability off and re-initialises. */
		EXPECT_EQ(set(v, "", 0), 0);
		EXPECT_EQ(ec_of(p0)->eth_vlan_count, 0);
		EXPECT_EQ(ec_of(p0)->eth_caps_enabled & ETHCAPB_VLAN_MTU, 0);
		EXPECT_EQ(te0.te_last_ioctl, SIOCSIFFLAGS);
		EXPECT_EQ(vs->vs_parent, nullptr);
		EXPECT_EQ(v->if_stats.ifs_type, 135);
		EXPECT_EQ(v->if_stats.ifs_addrlen, 0);
		EXPECT_EQ(v->if_sadl->sdl_alen, 0);
		EXPECT_EQ(v->if_stats.ifs_mtu, 0u);
		EXPECT_EQ(v->if_status_flags & (IFFL_UP | IFFL_RUNNING), 0);
		EXPECT_EQ(v->if_caps_supported, 0u);
		EXPECT_EQ(if_clone_destroy("vlan1"), 0);
	}
}

// Turning on the capability is the step that can fail halfway through a binding. The parent's
// count, its enabled capabilities and the VLAN's type must all be back to their unbound values
// afterwards.
TEST_F(VlanTest, FailedParentReinitialisationLeavesTheVlanUnbound)
{
	ec_of(p0)->eth_caps = ETHCAPB_VLAN_MTU;
	te0.te_ioctl_error = EIO;
	struct ifnet *v = create("vlan1");
	EXPECT_EQ(set(v, "te0", 7), EIO);
	EXPECT_EQ(vs_of(v)->vs_parent, nullptr);
	EXPECT_EQ(ec_of(p0)->eth_vlan_count, 0);
	EXPECT_EQ(ec_of(p0)->eth_caps_enabled, 0);
	EXPECT_EQ(v->if_stats.ifs_type, 135);
	te0.te_ioctl_error = 0;
	// The same request works once the parent answers again. A leftover binding from the failed
	// attempt would answer EBUSY here.
	EXPECT_EQ(set(v, "te0", 7), 0);
}

TEST_F(VlanTest, SetRequestAnswers)
{
	netw::TestIf plain;
	netw::attach(plain, "pl0");
	/* A parent with a 15-character name, sent without a terminator. */
	struct test_ether longname;
	test_ether_attach(&longname, "abcdefghijklmn0", kPeer.data());

	// Tags are 12 bits wide, so 4095 (0xfff) is the highest accepted and 4096 (0x1000) the first
	// refused. In the last row 16 bytes are sent; the 'X' at index 15 gives way to the terminator,
	// and the remaining 15 characters match the long-named parent.
	struct Case {
		const char *what;
		std::string parent;
		unsigned tag;
		bool superuser;
		int error;
	} cases[] = {
		{"tag 0", "te0", 0, true, 0},
		{"tag 4095", "te0", 4095, true, 0},
		{"tag 4096", "te0", 4096, true, EINVAL},
		{"tag 0xffff", "te0", 0xffff, true, EINVAL},
		{"unknown parent", "nosuch0", 7, true, ENOENT},
		{"not Ethernet", "pl0", 7, true, EPROTONOSUPPORT},
		{"not the super-user", "te0", 7, false, EPERM},
		{"name cut at byte 15", "abcdefghijklmn0X", 7, true, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		struct ifnet *v = create("vlan5");
		// The privilege is dropped around the SET alone, so the refusal comes from that request
		// and not from creating or destroying the interface.
		vxhost::set_superuser(c.superuser);
		EXPECT_EQ(set(v, c.parent, c.tag), c.error);
		vxhost::set_superuser(true);
		// A refused request must leave the VLAN unbound, and an accepted one must bind it; a
		// single comparison covers both.
		EXPECT_EQ(vs_of(v)->vs_parent != nullptr, c.error == 0);
		if (c.error == 0) {
			EXPECT_EQ(vs_of(v)->vs_tag, c.tag);
		}
		EXPECT_EQ(if_clone_destroy("vlan5"), 0);
	}
	// The last row destroyed its VLAN while it was still bound, so a count of 0 shows that
	// destroying also releases the parent.
	EXPECT_EQ(ec_of(&longname.te_ec.ec_if)->eth_vlan_count, 0);
	// The parent is a local variable, so it has to leave the interface list before the function
	// returns.
	test_ether_detach(&longname);
}

TEST_F(VlanTest, RebindingNeedsAnUnbindFirst)
{
	struct ifnet *v = create("vlan1");
	ASSERT_EQ(set(v, "te0", 7), 0);
	// The refusal must come before anything is changed: parent and tag still read te0 and 7
	// afterwards, and te1 has gained no VLAN.
	EXPECT_EQ(set(v, "te1", 8), EBUSY);
	EXPECT_EQ(vs_of(v)->vs_parent, p0);
	EXPECT_EQ(vs_of(v)->vs_tag, 7);
	EXPECT_EQ(set(v, "", 0), 0);
	EXPECT_EQ(set(v, "", 0), 0);	/* unbinding an unbound VLAN does nothing */
	ASSERT_EQ(set(v, "te1", 8), 0);
	EXPECT_EQ(vs_of(v)->vs_parent, p1);
	EXPECT_EQ(Bytes(sdl_lladdr(v->if_sadl), sdl_lladdr(v->if_sadl) + 6), kMac1);
	EXPECT_EQ(ec_of(p0)->eth_vlan_count, 0);
	EXPECT_EQ(ec_of(p1)->eth_vlan_count, 1);
}

TEST_F(VlanTest, GetRequestAnswers)
{
	struct test_ether longname;
	test_ether_attach(&longname, "abcdefghijklmn0", kPeer.data());
	struct ifnet *v = create("vlan1");
	Bytes got;
	ASSERT_EQ(get(v, &got), 0);
	// An unbound VLAN answers with an empty name and tag 0, 18 zero bytes, and the two guard bytes
	// stay untouched.
	EXPECT_EQ(got, cat({Bytes(18, 0), {0xee, 0xee}}));

	ASSERT_EQ(set(v, "te0", 0x123), 0);
	ASSERT_EQ(get(v, &got), 0);
	Bytes want = cat({{'t', 'e', '0'}, Bytes(13, 0)});
	const uint16_t tag = 0x123;
	// The tag is copied out of memory as it lies there, because the reply holds it in host byte
	// order, unlike the tag in a frame.
	want.insert(want.end(), reinterpret_cast<const uint8_t *>(&tag),
	    reinterpret_cast<const uint8_t *>(&tag) + 2);
	EXPECT_EQ(got, cat({want, {0xee, 0xee}}));

	ASSERT_EQ(set(v, "", 0), 0);
	ASSERT_EQ(set(v, "abcdefghijklmn0", 1), 0);
	ASSERT_EQ(get(v, &got), 0);
	// Fifteen characters and the terminator fill the 16-byte name field exactly, so the longest
	// name comes back whole.
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(got.data()), 16),
	    std::string("abcdefghijklmn0") + '\0');
	ASSERT_EQ(set(v, "", 0), 0);
	test_ether_detach(&longname);
}

TEST_F(VlanTest, OtherRequests)
{
	struct ifnet *v = create("vlan1");
	struct if_request ifr{};
	ifr.ifr_u.ifru_value = 1000;
	// Without a parent there is no range to check an MTU against and no one to pass a group to, so
	// these requests are refused. Setting flags is still accepted.
	EXPECT_EQ(vlan_if_ioctl(v, IFIOC_SET_MTU, &ifr), EINVAL);
	struct if_request g = group(kGroup);
	EXPECT_EQ(vlan_if_ioctl(v, SIOCADDMULTI, &g), EINVAL);
	EXPECT_EQ(vlan_if_ioctl(v, SIOCDELMULTI, &g), EINVAL);
	EXPECT_EQ(vlan_if_ioctl(v, SIOCSIFFLAGS, &ifr), 0);
	EXPECT_EQ(vlan_if_ioctl(v, IFIOC_GET_FLAGS, &ifr), EINVAL);

	/* An address on an unbound VLAN is refused; bound, it brings the VLAN up. */
	struct sockaddr_link sdl{};
	sdl.sdl_size = sizeof(sdl);
	sdl.sdl_af = AF_LINK;
	struct ifaddr ifa{};
	ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(&sdl);
	EXPECT_EQ(vlan_if_ioctl(v, SIOCSIFADDR, &ifa), EINVAL);
	// The parent is taken down before binding, so the VLAN does not come up with it. The up flag
	// seen further down can then come from the address request alone.
	p0->if_status_flags &= ~IFFL_UP;
	ASSERT_EQ(set(v, "te0", 7), 0);
	EXPECT_EQ(v->if_status_flags & IFFL_UP, 0);
	EXPECT_EQ(vlan_if_ioctl(v, SIOCSIFADDR, &ifa), 0);
	EXPECT_NE(v->if_status_flags & IFFL_UP, 0);

	std::memset(&ifr, 0, sizeof(ifr));
	ASSERT_EQ(vlan_if_ioctl(v, IFIOC_GET_ADDR, &ifr), 0);
	// The reply places the six link address bytes at the start of sa_data; the two bytes after
	// them must still be zero.
	EXPECT_EQ(Bytes(ifr.ifr_u.ifru_addr.sa_data, ifr.ifr_u.ifru_addr.sa_data + 8),
	    cat({kMac0, {0, 0}}));

	/* The MTU lies between the minimum and the parent's, both less the fudge of 4. */
	struct {
		// With a parent MTU of 1500 the highest value is 1500 - 4 = 1496, so 1497 fails, and 42 is
		// the lowest. A negative value must be refused and not taken as a huge unsigned one.
		int mtu;
		int error;
	} mtus[] = {{41, EINVAL}, {42, 0}, {1496, 0}, {1497, EINVAL}, {-1, EINVAL}};
	for (auto &c : mtus) {
		ifr.ifr_u.ifru_value = c.mtu;
		EXPECT_EQ(vlan_if_ioctl(v, IFIOC_SET_MTU, &ifr), c.error) << c.mtu;
		if (c.error == 0) {
			EXPECT_EQ(v->if_stats.ifs_mtu, (uint64_t)c.mtu);
		}
	}
}

TEST_F(VlanTest, DestroyingTheParentUnbindsItsVlans)
{
	struct ifnet *v = create("vlan1");
	struct ifnet *w = create("vlan2");
	struct ifnet *x = create("vlan3");
	ASSERT_EQ(set(v, "te0", 1), 0);
	ASSERT_EQ(set(w, "te0", 2), 0);
	ASSERT_EQ(set(x, "te1", 3), 0);
	test_ether_detach(&te0);
	// Both VLANs on te0 have to be found, not just the first one in the list, while the one on te1
	// keeps its parent and stays running.
	for (struct ifnet *ifp : {v, w}) {
		EXPECT_EQ(vs_of(ifp)->vs_parent, nullptr);
		EXPECT_EQ(ifp->if_status_flags & (IFFL_UP | IFFL_RUNNING), 0);
		EXPECT_EQ(ifp->if_stats.ifs_type, 135);
	}
	EXPECT_EQ(vs_of(x)->vs_parent, p1);
	EXPECT_NE(x->if_status_flags & IFFL_RUNNING, 0);
	/* te0 is gone: attach it again for the fixture's end. */
	test_ether_attach(&te0, "te0", kMac0.data());
}

TEST_F(VlanTest, SendInsertsTheTagAndPadsTo68)
{
	struct ifnet *v = create("vlan1");
	ASSERT_EQ(set(v, "te0", 0x7), 0);
	// The wire length is the payload plus 18 bytes of header, but at least 68. A payload of 26
	// gives 44 and is padded by 24; 50 gives exactly 68 and needs none; 60 gives 78 and 1500 gives
	// 1518.
	struct {
		size_t payload;
		size_t wire;
	} cases[] = {{26, 68}, {50, 68}, {60, 78}, {1500, 1518}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.payload);
		const Bytes payload = fill(c.payload, 0x40);
		ASSERT_EQ(send(v, kPeer, 0x0800, payload), 0);
		// The tag goes between the source address and the original type: 0x8100, then the tag in
		// network byte order, then 0x0800 moved back by 4 bytes.
		Bytes want = cat({kPeer, kMac0, {0x81, 0x00, 0x00, 0x07, 0x08, 0x00}, payload});
		want.resize(c.wire, 0);
		EXPECT_EQ(take(&te0), want);
	}
	EXPECT_EQ(v->if_stats.ifs_out_packets, 4u);
	EXPECT_EQ(v->if_stats.ifs_out_errors, 0u);
	// The busy flag must be clear again once the queue is drained, or the next frame would wait in
	// the VLAN's queue.
	EXPECT_EQ(v->if_status_flags & IFFL_OUTPUT_BUSY, 0);
}

TEST_F(VlanTest, SendWithAHardwareTaggerLeavesTheFrameAndTagsThePacket)
{
	ec_of(p0)->eth_caps = ETHCAPB_VLAN_HWTAG;
	te0.te_ec.ec_if.if_status_flags |= IFFL_OUTPUT_BUSY;	/* hold frames in the queue */
	struct ifnet *v = create("vlan1");
	ASSERT_EQ(set(v, "te0", 0xabc), 0);
	const Bytes payload = fill(26, 1);
	ASSERT_EQ(send(v, kPeer, 0x0806, payload), 0);
	struct mbuf *m = ifq_dequeue(&p0->if_sendq);
	ASSERT_NE(m, nullptr);
	// The frame keeps its plain 14-byte header and is not padded: 14 + 26 = 40 bytes. The tag
	// travels beside the data, in a packet tag.
	EXPECT_EQ(netw::bytes(m), cat({kPeer, kMac0, {0x08, 0x06}, payload}));
	struct m_tag *t = m_tag_find(m, PACKET_TAG_VLAN, nullptr);
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(t->m_tag_len, 4);
	uint32_t tag;
	// The tag value is a 32-bit word in host order directly behind the m_tag header, hence t + 1.
	std::memcpy(&tag, t + 1, 4);
	EXPECT_EQ(tag, 0xabcu);
	m_freem(m);
	EXPECT_EQ(te0.te_sent_count, 0);
}

TEST_F(VlanTest, SendFailuresCountOnTheVlan)
{
	struct ifnet *v = create("vlan1");
	ASSERT_EQ(set(v, "te0", 7), 0);
	/* A parent that is busy keeps its queue; a full one drops. */
	p0->if_status_flags |= IFFL_OUTPUT_BUSY;
	p0->if_sendq.ifq_limit = 1;
	// Both sends answer 0 because the VLAN's own queue accepts the frame. What happens on the
	// parent's queue shows in the counters: with a limit of 1 the first frame is queued and the
	// second is dropped and counted as an error.
	ASSERT_EQ(send(v, kPeer, 0x0800, fill(40, 0)), 0);
	ASSERT_EQ(send(v, kPeer, 0x0800, fill(40, 0)), 0);
	EXPECT_EQ(p0->if_sendq.ifq_count, 1);
	EXPECT_EQ(p0->if_sendq.ifq_dropped, 1);
	EXPECT_EQ(v->if_stats.ifs_out_packets, 1u);
	EXPECT_EQ(v->if_stats.ifs_out_errors, 1u);
	m_freem(ifq_dequeue(&p0->if_sendq));

	/* No mbuf for the tag in front of a header mbuf without room. */
	p0->if_sendq.ifq_limit = 50;
	// The VLAN is already bound, yet the next frame takes the hardware path, so the send path
	// reads the parent's capability for each frame and keeps no copy from the binding.
	ec_of(p0)->eth_caps = ETHCAPB_VLAN_HWTAG;
	// Index 0 fails the next M_PACKET_TAGS allocation, and -1 switches the failure off again. The
	// frame cannot go out without its tag, so it is dropped before it reaches the parent's queue.
	mbw::fail_malloc_at(M_PACKET_TAGS, 0);
	ASSERT_EQ(send(v, kPeer, 0x0800, fill(40, 0)), 0);
	mbw::fail_malloc_at(M_PACKET_TAGS, -1);
	EXPECT_EQ(v->if_stats.ifs_out_errors, 2u);
	EXPECT_EQ(p0->if_sendq.ifq_count, 0);
}

/* A frame whose 14-byte header starts its mbuf (no room in front), payload behind. */
struct mbuf *
no_room_frame(const Bytes &header, const Bytes &payload)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	std::memcpy(m->m_data, header.data(), header.size());
	m->m_len = (int)header.size();
	// The packet header counts the bytes of both mbufs, while m_len counts those of its own: with
	// a 14-byte header and 100 bytes of payload they are 114 and 14. The payload must fit in one
	// mbuf without a cluster.
	m->m_pkthdr.len = (int)(header.size() + payload.size());
	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	std::memcpy(n->m_data, payload.data(), payload.size());
	n->m_len = (int)payload.size();
	m->m_next = n;
	return m;
}

TEST_F(VlanTest, SendPrependsWhenTheHeaderHasNoRoom)
{
	struct ifnet *v = create("vlan1");
	ASSERT_EQ(set(v, "te0", 7), 0);
	const Bytes header = cat({kPeer, kMac0, {0x08, 0x00}});
	const Bytes payload = fill(100, 0);
	// The frame goes straight into the VLAN's queue and vlan_start is called by hand, because
	// ether_send would lay out the header itself and might leave room in front.
	ifq_enqueue(&v->if_sendq, no_room_frame(header, payload));
	vlan_start(v);
	EXPECT_EQ(take(&te0), cat({kPeer, kMac0, {0x81, 0x00, 0x00, 0x07, 0x08, 0x00},
	    payload}));
	EXPECT_EQ(vxhost::console(), "");

	/* With no mbuf to prepend, the frame is counted and dropped. */
	ifq_enqueue(&v->if_sendq, no_room_frame(header, payload));
	// The failure is armed after the frame has been built, so the mbuf that cannot be had is the
	// one needed for the prepend.
	mbw::fail_mbuf_at(0);
	vlan_start(v);
	mbw::fail_mbuf_at(-1);
	EXPECT_EQ(v->if_stats.ifs_out_errors, 1u);
	EXPECT_EQ(te0.te_sent_count, 0);
	// The message names the parent, though the error is counted on the VLAN.
	EXPECT_EQ(vxhost::console(), "te0: unable to prepend encap header");
}

TEST_F(VlanTest, ReceiveTable)
{
	struct ifnet *v = create("vlan1");
	struct ifnet *w = create("vlan2");
	ASSERT_EQ(set(v, "te0", 7), 0);
	ASSERT_EQ(set(w, "te0", 9), 0);
	// This VLAN is bound to tag 9 but down, so a frame for it must be treated like one with an
	// unknown tag.
	w->if_status_flags &= ~IFFL_UP;
	/* Promiscuous: a frame whose header came out wrong would not reach the protocols. */
	v->if_status_flags |= IFFL_PROMISC;
	const Bytes payload = fill(46, 0x20);
	struct Case {
		const char *what;
		Bytes frame;
		// A split of {13, 3} cuts inside the 0x8100 type and again after the tag, at bytes 13 and
		// 16. The 18-byte header then lies in three mbufs and must be gathered before it is read.
		std::vector<int> split;
		// The low 12 bits choose the VLAN: 0x3007 and the in-frame 0xe007 both give 7, while 0x008
		// gives 8, which no VLAN has.
		int hwtag;	/* -1: none */
		struct ifnet *to;	/* null: dropped */
		// An unclaimed tag counts as no_proto on the parent. The runt has 6 + 6 + 3 = 15 bytes,
		// less than the 18 of a tagged header, and counts as an input error instead.
		int no_proto, in_errors;
	} cases[] = {
		{"tag 7", cat({kMac0, kPeer, {0x81, 0x00, 0x00, 0x07, 0x08, 0x00}, payload}), {},
		    -1, v, 0, 0},
		{"priority bits ignored", cat({kMac0, kPeer, {0x81, 0x00, 0xe0, 0x07, 0x08, 0x00},
		    payload}), {}, -1, v, 0, 0},
		{"split header", cat({kMac0, kPeer, {0x81, 0x00, 0x00, 0x07, 0x08, 0x00}, payload}),
		    {13, 3}, -1, v, 0, 0},
		{"unknown tag", cat({kMac0, kPeer, {0x81, 0x00, 0x00, 0x08, 0x08, 0x00}, payload}),
		    {}, -1, nullptr, 1, 0},
		{"VLAN down", cat({kMac0, kPeer, {0x81, 0x00, 0x00, 0x09, 0x08, 0x00}, payload}),
		    {}, -1, nullptr, 1, 0},
		{"hardware tag", cat({kMac0, kPeer, {0x08, 0x00}, payload}), {}, 0x3007, v, 0, 0},
		{"hardware tag unknown", cat({kMac0, kPeer, {0x08, 0x00}, payload}), {}, 0x008,
		    nullptr, 1, 0},
		{"runt", cat({kMac0, kPeer, {0x81, 0x00, 0x00}}), {}, -1, nullptr, 0, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// The counters are not reset between rows, so each row compares with the values from
		// before its own frame.
		const uint64_t np = p0->if_stats.ifs_no_proto, ie = p0->if_stats.ifs_in_errors;
		const uint64_t vin = v->if_stats.ifs_in_packets;
		struct mbuf *m = netw::packet(c.frame, c.split);
		m->m_pkthdr.rcvif = p0;
		if (c.hwtag >= 0) {
			struct m_tag *t = m_tag_get(PACKET_TAG_VLAN, 4, M_NOSLEEP);
			const uint32_t tag = (uint32_t)c.hwtag;
			std::memcpy(t + 1, &tag, 4);
			m_tag_prepend(m, t);
		}
		ether_receive(p0, m);
		EXPECT_EQ(p0->if_stats.ifs_no_proto - np, (uint64_t)c.no_proto);
		EXPECT_EQ(p0->if_stats.ifs_in_errors - ie, (uint64_t)c.in_errors);
		if (c.to == nullptr) {
			EXPECT_EQ(ipintrq.ifq_count, 0);
			continue;
		}
		EXPECT_EQ(v->if_stats.ifs_in_packets - vin, 1u);
		struct mbuf *got = ifq_dequeue(&ipintrq);
		ASSERT_NE(got, nullptr);
		EXPECT_EQ(got->m_pkthdr.rcvif, c.to);
		// The IP queue must receive the payload alone, with the Ethernet header and the tag
		// removed, and the packet must name the VLAN as its receiving interface.
		EXPECT_EQ(netw::bytes(got), payload);
		// A hardware tag is used up by the VLAN and must not travel on with the packet.
		EXPECT_EQ(m_tag_find(got, PACKET_TAG_VLAN, nullptr), nullptr);
		m_freem(got);
	}
	EXPECT_EQ(vxhost::console(), "");
}

TEST_F(VlanTest, SentFramesComeBackThroughAParentThatLoops)
{
	struct ifnet *v = create("vlan1");
	ASSERT_EQ(set(v, "te0", 7), 0);
	p0->if_status_flags |= IFFL_LINK0;
	const Bytes payload = fill(30, 5);
	// The frame is addressed to the VLAN's own address, which it copied from te0, so it is
	// accepted when it comes back.
	ASSERT_EQ(send(v, kMac0, 0x0800, payload), 0);
	struct mbuf *got = ifq_dequeue(&ipintrq);
	ASSERT_NE(got, nullptr);
	EXPECT_EQ(got->m_pkthdr.rcvif, v);
	/* The padding to 68 comes back as part of the payload. */
	EXPECT_EQ(netw::bytes(got), cat({payload, Bytes(68 - 18 - 30, 0)}));
	m_freem(got);
}

TEST_F(VlanTest, MulticastGoesToTheParent)
{
	struct ifnet *v = create("vlan1");
	ASSERT_EQ(set(v, "te0", 7), 0);
	struct ether_common *vec = ec_of(v), *pec = ec_of(p0);
	struct vlan_state *vs = vs_of(v);
	struct if_request g = group(kGroup);

	ASSERT_EQ(vlan_if_ioctl(v, SIOCADDMULTI, &g), 0);
	EXPECT_EQ(vec->eth_multi_count, 1);
	EXPECT_EQ(pec->eth_multi_count, 1);
	EXPECT_EQ(te0.te_last_ioctl, SIOCADDMULTI);
	/* A second join is only counted. */
	const int ioctls = te0.te_ioctls;
	ASSERT_EQ(vlan_if_ioctl(v, SIOCADDMULTI, &g), 0);
	EXPECT_EQ(te0.te_ioctls, ioctls);
	// The VLAN counts joins of the same range itself, so the first leave just lowers the count
	// from 2 to 1 and the parent is asked again at the last one.
	EXPECT_EQ(list_first(&vec->eth_multi_list)->enm_refs, 2u);
	ASSERT_EQ(vlan_if_ioctl(v, SIOCDELMULTI, &g), 0);
	EXPECT_EQ(te0.te_ioctls, ioctls);
	EXPECT_EQ(pec->eth_multi_count, 1);

	/* A failed leave on the parent joins the range again; the entry follows it. */
	te0.te_ioctl_error = EIO;
	EXPECT_EQ(vlan_if_ioctl(v, SIOCDELMULTI, &g), EIO);
	EXPECT_EQ(vec->eth_multi_count, 1);
	ASSERT_NE(list_first(&vs->vs_multi_entries), nullptr);
	// Joining again may create a new range record. The VLAN's entry finds its range by pointer, so
	// it must point at the record now in the list; a stale pointer would make the later leave miss
	// it.
	EXPECT_EQ(list_first(&vs->vs_multi_entries)->vme_range, list_first(&vec->eth_multi_list));
	te0.te_ioctl_error = 0;
	ASSERT_EQ(vlan_if_ioctl(v, SIOCDELMULTI, &g), 0);
	EXPECT_EQ(vec->eth_multi_count, 0);
	EXPECT_EQ(pec->eth_multi_count, 0);
	EXPECT_EQ(list_first(&vs->vs_multi_entries), nullptr);
	// With the range gone from the VLAN's own list, another leave has nothing to release.
	EXPECT_EQ(vlan_if_ioctl(v, SIOCDELMULTI, &g), ENXIO);

	/* A failed join on the parent leaves nothing behind. */
	te0.te_ioctl_error = EIO;
	EXPECT_EQ(vlan_if_ioctl(v, SIOCADDMULTI, &g), EIO);
	te0.te_ioctl_error = 0;
	EXPECT_EQ(vec->eth_multi_count, 0);
	EXPECT_EQ(list_first(&vs->vs_multi_entries), nullptr);

	/* No memory for the entry: 12, the range left again, the parent not asked. */
	const int before = te0.te_ioctls;
	mbw::fail_malloc_at(M_DEVBUF, 0);
	EXPECT_EQ(vlan_if_ioctl(v, SIOCADDMULTI, &g), ENOMEM);
	mbw::fail_malloc_at(M_DEVBUF, -1);
	// The entry is allocated before the parent is asked, so a shortage needs no undo on the
	// parent.
	EXPECT_EQ(te0.te_ioctls, before);
	EXPECT_EQ(vec->eth_multi_count, 0);

	/* Not a group: the VLAN's own range check answers. */
	struct if_request u = group(kPeer);
	EXPECT_EQ(vlan_if_ioctl(v, SIOCADDMULTI, &u), EINVAL);
}

TEST_F(VlanTest, UnbindPurgesTheParentsGroups)
{
	struct ifnet *v = create("vlan1");
	ASSERT_EQ(set(v, "te0", 7), 0);
	struct if_request g1 = group(kGroup);
	struct if_request g2 = group({0x01, 0x00, 0x5e, 0x00, 0x00, 0x02});
	ASSERT_EQ(vlan_if_ioctl(v, SIOCADDMULTI, &g1), 0);
	ASSERT_EQ(vlan_if_ioctl(v, SIOCADDMULTI, &g2), 0);
	// Two groups are joined so that the purge has to walk the whole list. Both must go from the
	// parent as well as from the VLAN, or te0 would keep receiving for a VLAN it no longer has.
	EXPECT_EQ(ec_of(p0)->eth_multi_count, 2);
	ASSERT_EQ(set(v, "", 0), 0);
	EXPECT_EQ(ec_of(p0)->eth_multi_count, 0);
	EXPECT_EQ(ec_of(v)->eth_multi_count, 0);
	EXPECT_EQ(list_first(&vs_of(v)->vs_multi_entries), nullptr);
}

TEST_F(VlanTest, PromiscuousReferenceFollowsTheVlan)
{
	struct ifnet *v = create("vlan1");
	ASSERT_EQ(set(v, "te0", 7), 0);
	struct if_request ifr{};
	// Changing the flag word alone has no effect on the parent; the SIOCSIFFLAGS request that
	// follows makes the VLAN compare it with the reference it holds.
	v->if_status_flags |= IFFL_PROMISC;
	ASSERT_EQ(vlan_if_ioctl(v, SIOCSIFFLAGS, &ifr), 0);
	EXPECT_EQ(p0->if_promisc_refs, 1);
	EXPECT_NE(p0->if_status_flags & IFFL_PROMISC, 0);
	ASSERT_EQ(vlan_if_ioctl(v, SIOCSIFFLAGS, &ifr), 0);
	EXPECT_EQ(p0->if_promisc_refs, 1);	/* held once */
	v->if_status_flags &= ~IFFL_PROMISC;
	ASSERT_EQ(vlan_if_ioctl(v, SIOCSIFFLAGS, &ifr), 0);
	EXPECT_EQ(p0->if_promisc_refs, 0);
	EXPECT_EQ(p0->if_status_flags & IFFL_PROMISC, 0);

	/* The parent refusing keeps the VLAN without a reference. */
	v->if_status_flags |= IFFL_PROMISC;
	te0.te_ioctl_error = EIO;
	EXPECT_EQ(vlan_if_ioctl(v, SIOCSIFFLAGS, &ifr), EIO);
	// The VLAN must not note a reference it did not get, or a later unbind would give back one
	// that was never taken.
	EXPECT_EQ(vs_of(v)->vs_flags, 0);
	EXPECT_EQ(p0->if_promisc_refs, 0);
	te0.te_ioctl_error = 0;

	/* A promiscuous VLAN takes its reference when bound, and gives it back unbound. */
	ASSERT_EQ(set(v, "", 0), 0);
	v->if_status_flags |= IFFL_PROMISC;
	ASSERT_EQ(set(v, "te1", 7), 0);
	EXPECT_EQ(p1->if_promisc_refs, 1);
	ASSERT_EQ(set(v, "", 0), 0);
	EXPECT_EQ(p1->if_promisc_refs, 0);
	EXPECT_EQ(p1->if_status_flags & IFFL_PROMISC, 0);
}

} // namespace

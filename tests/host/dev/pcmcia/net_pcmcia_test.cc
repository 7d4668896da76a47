// The four Ethernet front ends over the PC-Card bus, the 82365 model and the simulator's
// Ethernet card kinds, with the real chip cores: which card attaches as what, where each
// takes its address from, the ne row walk and its vendor check, the 3c562's ports and
// option register, failed attaches leaving nothing behind, interrupts that cannot be
// had, frames both ways through each kind, removal and re-insertion.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mbuf_world.h"
#include "pcmcia_world.h"
#include "sim/dev/pccard_net.h"

#include "kern/errno.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "dev/ic/dp8390var.h"
#include "dev/ic/elink3var.h"
#include "dev/ic/mb86960var.h"
#include "dev/ic/ne2000var.h"
#include "dev/ic/smc91cxxvar.h"
#include "dev/mii/miivar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "machine/host.h"
#include "net/if.h"
#include "net/if_ether.h"

using namespace vx;

namespace vx {
void aprint_naive(const char *, ...) {}
void rnd_add_uint32(struct rnd_source *, uint32_t) {}
void rnd_attach_source(struct rnd_source *, const char *, uint32_t, uint32_t) {}
void rnd_detach_source(struct rnd_source *) {}
extern struct cfattach qsphy_ca, ukphy_ca;
int g_shutdown_hooks;
void *shutdownhook_establish(void (*)(void *), void *arg)
{
	g_shutdown_hooks++;
	return arg;
}
void shutdownhook_disestablish(void *) { g_shutdown_hooks--; }
} // namespace vx

namespace {

using Bytes = std::vector<uint8_t>;

struct Wire : sim::EtherWire {
	std::vector<Bytes> frames;
	void transmit(const uint8_t *f, size_t n) override { frames.emplace_back(f, f + n); }
};

std::vector<Bytes> g_input;
void
capture(struct ifnet *, struct mbuf *m)
{
	g_input.push_back(mbw::bytes_of(m));
	m_freem(m);
}

std::string
mac_text(const std::array<uint8_t, 6> &m)
{
	char b[32];
	std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
	return b;
}

Bytes
frame(const uint8_t *dst, size_t len, uint8_t seed)
{
	Bytes f(len);
	std::memcpy(f.data(), dst, 6);
	const uint8_t src[6] = {0x02, 0, 0, 0, 0, 0x07};
	std::memcpy(f.data() + 6, src, 6);
	f[12] = 0x08;
	f[13] = 0x00;
	for (size_t i = 14; i < len; i++)
		f[i] = (uint8_t)(seed * 31 + i * 7);
	return f;
}

sim::NetCardSpec
spec(const char *kind)
{
	sim::NetCardSpec s;
	EXPECT_TRUE(sim::net_card_spec(kind, s)) << kind;
	return s;
}

struct NetTest : ::testing::Test {
	void SetUp() override
	{
		g_input.clear();
		w.offer("ne", &ne_pcmcia_ca);
		w.offer("sm", &sm_pcmcia_ca);
		w.offer("mbe", &mbe_pcmcia_ca);
		w.offer("ep", &ep_pcmcia_ca);
		w.offer("qsphy", &qsphy_ca, "mii");
		w.offer("ukphy", &ukphy_ca, "mii");
		sc = w.attach_pcic();
		ASSERT_NE(sc, nullptr);
		vxhost::console_clear();
		mbufs_before = mbw::mbufs_in_use();
	}
	/* The interfaces are on the stack's global lists: detach them before the world goes. */
	void TearDown() override
	{
		w.remove(0);
		w.remove(1);
		w.settle(100);
	}

	std::shared_ptr<sim::NetCard> insert(const sim::NetCardSpec &s, unsigned socket = 0)
	{
		auto card = std::make_shared<sim::NetCard>(w.clock, s);
		card->set_wire(&wire);
		w.insert(socket, card);
		w.settle(100);
		return card;
	}
	void remove(unsigned socket = 0)
	{
		w.remove(socket);
		w.settle(100);
	}
	/* The interface of the front end attached as xname. */
	struct ifnet *ifp(const std::string &xname)
	{
		struct device *d = w.find(xname);
		if (d == nullptr)
			return nullptr;
		switch (xname[0]) {
		case 'n':
			return &reinterpret_cast<struct ne2000_softc *>(d)->sc_dp8390.sc_ec.ec_if;
		case 's':
			return &reinterpret_cast<struct smc91cxx_softc *>(d)->sc_ec.ec_if;
		case 'm':
			return &reinterpret_cast<struct mb86960_softc *>(d)->sc_ec.ec_if;
		default:
			return &reinterpret_cast<struct ep_softc *>(d)->sc_ethercom.ec_if;
		}
	}
	int set_flags(struct ifnet *i, uint16_t set, uint16_t clear = 0)
	{
		i->if_status_flags = (uint16_t)((i->if_status_flags | set) & ~clear);
		if_request ifr{};
		int error = 0;
		as_thread([&] { error = i->if_op_ioctl(i, SIOCSIFFLAGS, &ifr); });
		return error;
	}
	void send(struct ifnet *i, const Bytes &f)
	{
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (f.size() > MHLEN)
			m_clget(m, M_DONTWAIT);
		std::memcpy(m->m_data, f.data(), f.size());
		m->m_len = m->m_pkthdr.len = (int)f.size();
		ifq_enqueue(&i->if_sendq, m);
		i->if_op_start(i);
		w.run_us(2000);
	}
	template <class F>
	void as_thread(F fn)
	{
		static char lwp[256];
		struct lwp *saved = curlwp;
		curlwp = reinterpret_cast<struct lwp *>(lwp);
		fn();
		curlwp = saved;
	}
	bool console_has(const std::string &line) const
	{
		return vxhost::console().find(line) != std::string::npos;
	}

	/* The mbuf world first: starting it resets what the PC-Card world scripts. */
	struct MbufWorld {
		MbufWorld() { mbw::start(); }
	} mbuf_world;
	pcw::World w;
	Wire wire;
	pcic_softc *sc = nullptr;
	long mbufs_before = 0;
};

/*
 * Every kind: the driver it attaches to, the address from where that card keeps it, the
 * chip type the ne front end chose, powered down after attach; up, a frame each way,
 * down; removal leaves nothing allocated; re-insertion attaches again.
 */
TEST_F(NetTest, EveryKindAttachesCarriesFramesAndComesBack)
{
	struct Row {
		const char *kind;
		const char *dev;
		int ne_type;	/* -1: not an ne */
		bool phy;	/* a PHY attaches under it */
	};
	const Row rows[] = {
		{"ne2000", "ne", NE2000_TYPE_NE2000, false},
		{"ne1000", "ne", NE2000_TYPE_NE1000, false},
		{"rtl8019", "ne", NE2000_TYPE_NE2000, false},
		{"dl10019", "ne", NE2000_TYPE_DL10019, true},
		{"dl10022", "ne", NE2000_TYPE_DL10022, true},
		{"ax88190", "ne", NE2000_TYPE_AX88190, true},
		{"smc91c96", "sm", -1, false},
		{"smc91c96-ascii", "sm", -1, false},
		{"smc91c111", "sm", -1, true},
		{"mbh10302", "mbe", -1, false},
		{"fmv-j182", "mbe", -1, false},
		{"3c589", "ep", -1, false},
		{"3c562", "ep", -1, false},
		{"3c574", "ep", -1, true},
	};
	ASSERT_EQ(sizeof rows / sizeof rows[0], sim::net_card_kinds().size());
	std::map<std::string, int> units;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.kind);
		vxhost::console_clear();
		const sim::NetCardSpec s = spec(r.kind);
		auto card = insert(s);
		const std::string xname = std::string(r.dev) + std::to_string(units[r.dev]++);
		const std::string con = vxhost::console();
		ASSERT_NE(w.find(xname), nullptr) << con;
		EXPECT_EQ(con.rfind(xname + " at pcmcia0 function 0: <", 0), 0u) << con;
		ASSERT_NE(con.find(mac_text(s.mac)), std::string::npos) << con;
		EXPECT_EQ(con.find("ukphy") != std::string::npos || con.find("qsphy") != std::string::npos,
		    r.phy) << con;
		EXPECT_FALSE(w.pcic.powered(0)) << "powered after attach";
		if (r.ne_type >= 0) {
			auto *nsc = reinterpret_cast<struct ne2000_softc *>(w.find(xname));
			EXPECT_EQ(nsc->sc_type, r.ne_type);
			EXPECT_EQ(nsc->sc_dp8390.sc_mediachange == rtl80x9_mediachange,
			    std::string(r.kind) == "rtl8019");
		}

		struct ifnet *i = ifp(xname);
		ASSERT_NE(i, nullptr);
		i->if_op_input = capture;
		ASSERT_EQ(set_flags(i, IFFL_UP), 0) << vxhost::console();
		EXPECT_TRUE(w.pcic.powered(0));
		g_input.clear();
		const Bytes in = frame(s.mac.data(), 200, 1);
		ASSERT_TRUE(card->receive(in.data(), in.size()));
		w.run_us(2000);
		ASSERT_EQ(g_input.size(), 1u) << vxhost::console();
		EXPECT_EQ(g_input[0], in);
		wire.frames.clear();
		const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		Bytes out = frame(bcast, 1514, 2);
		std::memcpy(out.data() + 6, s.mac.data(), 6);
		send(i, out);
		ASSERT_EQ(wire.frames.size(), 1u) << vxhost::console();
		EXPECT_EQ(wire.frames[0], out);
		/* A burst queued at once: every frame out, and counted. */
		const uint64_t before = i->if_stats.ifs_out_packets;
		for (int n = 0; n < 3; n++) {
			mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
			std::memcpy(m->m_data, out.data(), 100);
			m->m_len = m->m_pkthdr.len = 100;
			ifq_enqueue(&i->if_sendq, m);
		}
		i->if_op_start(i);
		w.run_us(5000);
		EXPECT_EQ(wire.frames.size(), 4u);
		EXPECT_EQ(i->if_stats.ifs_out_packets - before, 3u);
		ASSERT_EQ(set_flags(i, 0, IFFL_UP), 0);
		EXPECT_FALSE(w.pcic.powered(0));

		vxhost::console_clear();
		remove();
		EXPECT_TRUE(console_has(xname + " detached\n")) << vxhost::console();
		EXPECT_EQ(w.find(xname), nullptr);
		EXPECT_TRUE(w.io_used.empty());
		EXPECT_TRUE(w.handlers.size() <= 1u);	/* the controller's own, if any */

		/* Back in, and pulled again while up with frames arriving. */
		vxhost::console_clear();
		auto again_card = insert(s);
		const std::string again = std::string(r.dev) + std::to_string(units[r.dev]++);
		ASSERT_NE(w.find(again), nullptr) << vxhost::console();
		EXPECT_NE(vxhost::console().find(mac_text(s.mac)), std::string::npos);
		struct ifnet *i2 = ifp(again);
		i2->if_op_input = capture;
		ASSERT_EQ(set_flags(i2, IFFL_UP), 0);
		for (int n = 0; n < 5; n++) {
			const Bytes f = frame(s.mac.data(), 300, (uint8_t)n);
			again_card->receive(f.data(), f.size());
		}
		vxhost::console_clear();
		remove();
		EXPECT_TRUE(console_has(again + " detached\n")) << vxhost::console();
		EXPECT_EQ(w.find(again), nullptr);
		EXPECT_FALSE(w.pcic.powered(0));
		EXPECT_TRUE(w.io_used.empty());
		EXPECT_TRUE(w.handlers.size() <= 1u);
	}
	EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before);
}

/* The 3c562 takes the first free one of 0x300-0x370, whatever its CIS says. */
TEST_F(NetTest, The3c562TakesTheFirstFreeFixedPortAndClearsItsOptionBit)
{
	w.io_used = {{0x300, 0x310}, {0x310, 0x320}};
	const sim::NetCardSpec s = spec("3c562");
	auto card = insert(s);
	ASSERT_NE(w.find("ep0"), nullptr) << vxhost::console();
	auto *psc = reinterpret_cast<struct ep_softc *>(w.find("ep0"));
	EXPECT_EQ(psc->sc_ioh, 0x320u);
	/* The address came from tuple 0x88, byte pairs swapped back. */
	EXPECT_TRUE(console_has("ep0: address " + mac_text(s.mac))) << vxhost::console();
	/* Enable wrote the configuration, read bit 0x08 back set and wrote it clear. */
	std::vector<uint8_t> options;
	for (auto &cw : card->ccr_writes())
		if (cw.first == PCMCIA_CCR_OPTION && cw.second != 0)
			options.push_back(cw.second);
	ASSERT_GE(options.size(), 2u);
	EXPECT_EQ(options[0] & 0x3f, 1);
	EXPECT_EQ(options[1], options[0] & ~0x08);
	w.io_used.erase(w.io_used.begin(), w.io_used.begin() + 2);
	remove();
	EXPECT_TRUE(w.io_used.empty());

	/* Every one of the eight taken: no I/O space, and detach touches nothing. */
	for (unsigned p = 0x300; p < 0x380; p += 0x10)
		w.io_used.push_back({p, p + 0x10});
	vxhost::console_clear();
	auto card2 = insert(s);
	EXPECT_TRUE(console_has("ep1: failed to allocate I/O space\n")) << vxhost::console();
	EXPECT_EQ(w.io_used.size(), 8u);
	const uint64_t touched = card2->chip_accesses();
	remove();
	EXPECT_EQ(card2->chip_accesses(), touched);
	EXPECT_EQ(w.io_used.size(), 8u);
}

/*
 * A 0x0149/0xc1ab card matches rows 21 (DL10019), 22 (AX88190) and 28 (plain, 00:80:c8):
 * a good DL10019 checksum makes it a DL10019; a bad one with I/O base register 0 in the
 * mask an AX88190; neither a plain NE2000.
 */
TEST_F(NetTest, TheDl10019CodesAreTriedAsDl10019ThenAx88190ThenPlain)
{
	struct Row {
		sim::Ne2000::Variant chip;
		uint8_t skew, mask;
		int type;
		void *hook;
	};
	const Row rows[] = {
		{sim::Ne2000::Variant::DL10019, 0, 0x03, NE2000_TYPE_DL10019, (void *)dl10019_mediachange},
		{sim::Ne2000::Variant::AX88190, 0, 0x2f, NE2000_TYPE_AX88190, (void *)ax88190_mediachange},
		{sim::Ne2000::Variant::NE2000, 0, 0x03, NE2000_TYPE_NE2000, nullptr},
		/* A DL10019 whose checksum does not add up and no I/O base register: row 28,
		 * and the core's own detection finds no NE2000 it knows. */
		{sim::Ne2000::Variant::DL10019, 1, 0x03, NE2000_TYPE_UNKNOWN, (void *)nullptr},
	};
	int unit = 0;
	for (const Row &r : rows) {
		SCOPED_TRACE(unit);
		sim::NetCardSpec s = spec("dl10019");
		s.ne_variant = r.chip;
		s.dl_checksum_skew = r.skew;
		s.ccr_mask = r.mask;
		vxhost::console_clear();
		insert(s);
		const std::string xname = "ne" + std::to_string(unit++);
		auto *nsc = reinterpret_cast<struct ne2000_softc *>(w.find(xname));
		ASSERT_NE(nsc, nullptr) << vxhost::console();
		EXPECT_EQ((void *)nsc->sc_dp8390.sc_mediachange, r.hook);
		if (r.type == NE2000_TYPE_UNKNOWN) {
			EXPECT_TRUE(console_has(xname + ": where did the card go?\n")) << vxhost::console();
		} else {
			EXPECT_EQ(nsc->sc_type, r.type);
			EXPECT_TRUE(console_has(mac_text(s.mac))) << vxhost::console();
		}
		remove();
	}
}

/* Row 19 (0x00a4/0x0002) takes any address at attribute 0xff0. */
TEST_F(NetTest, AnAnyPrefixRowAcceptsWhateverAddressTheCardHolds)
{
	sim::NetCardSpec s = spec("ne2000");
	s.vers1 = {"Some", "Card"};
	s.manufacturer = 0x00a4;
	s.product = 0x0002;
	s.attr_addr = 0xff0;
	s.mac = {0x42, 0x13, 0x37, 0x01, 0x02, 0x03};
	insert(s);
	ASSERT_NE(w.find("ne0"), nullptr) << vxhost::console();
	EXPECT_TRUE(console_has("ne0: Ethernet address 42:13:37:01:02:03\n")) << vxhost::console();
}

/* A DE-650 whose address does not start 00:80:c8: both lines, nothing left behind. */
TEST_F(NetTest, AWrongVendorPrefixFailsTheAttachAndLeavesNothingAllocated)
{
	sim::NetCardSpec s = spec("ne2000");
	s.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	auto card = insert(s);
	ASSERT_NE(w.find("ne0"), nullptr);
	EXPECT_EQ(vxhost::console(),
	    "ne0 at pcmcia0 function 0: <D-Link, DE-650, Ver 01.00>\n"
	    "pcic0: port 0x400-0x41f\n"
	    "pcmcia0: card irq 3\n"
	    "ne0: can't match ethernet vendor code\n"
	    "ne0: ethernet vendor code 00:11:22\n");
	EXPECT_FALSE(w.pcic.powered(0));
	EXPECT_EQ(card->config_index(), 0u);
	EXPECT_TRUE(w.io_used.empty());
	EXPECT_TRUE(w.handlers.size() <= 1u);
	/* Its detach reports success without touching the card. */
	const uint64_t touched = card->chip_accesses();
	const auto writes = card->ccr_writes().size();
	vxhost::console_clear();
	remove();
	EXPECT_TRUE(console_has("ne0 detached\n"));
	EXPECT_EQ(card->chip_accesses(), touched);
	EXPECT_EQ(card->ccr_writes().size(), writes);
}

/*
 * The SMC address: the fourth VERS_1 string as 12 hex digits; when neither the fourth
 * nor the third string decodes, the line, and the core reads the chip's own address.
 */
TEST_F(NetTest, SmcAddressFromTheStringsOrFromTheChip)
{
	struct Row {
		std::vector<std::string> vers1;
		const char *want;	/* the address the core takes */
		bool unable;
	};
	const Row rows[] = {
		{{"Megahertz", "CC10BT/2", "", "0000868a8b8C"}, "00:00:86:8a:8b:8c", false},
		{{"Megahertz", "CC10BT/2", "00008699AABB", "not hex"}, "00:00:86:99:aa:bb", false},
		/* Cut short, a bad digit, too short: the chip's own address. */
		{{"Megahertz", "CC10BT/2", "0000", "00C0ZZ000000"}, nullptr, true},
		{{"Megahertz", "CC10BT/2"}, nullptr, true},
	};
	int unit = 0;
	for (const Row &r : rows) {
		sim::NetCardSpec s = spec("smc91c96-ascii");
		s.vers1 = r.vers1;
		vxhost::console_clear();
		insert(s);
		const std::string xname = "sm" + std::to_string(unit++);
		SCOPED_TRACE(xname);
		ASSERT_NE(w.find(xname), nullptr) << vxhost::console();
		EXPECT_EQ(console_has(xname + ": unable to get Ethernet address\n"), r.unable)
		    << vxhost::console();
		const std::string want = r.want ? r.want : mac_text(s.mac);
		EXPECT_TRUE(console_has(xname + ": MAC address " + want + ", ")) << vxhost::console();
		remove();
	}
}

/* Row 4 (MBH10302): the address in registers 26-31 once 0x1d is in register 16. */
TEST_F(NetTest, Mbh10302AddressFromTheGlueRegisters)
{
	const sim::NetCardSpec s = spec("mbh10302");
	insert(s);
	auto *msc = reinterpret_cast<struct mb86960_softc *>(w.find("mbe0"));
	ASSERT_NE(msc, nullptr) << vxhost::console();
	EXPECT_TRUE(console_has("mbe0: Ethernet address " + mac_text(s.mac) + "\n")) << vxhost::console();
	EXPECT_NE(msc->sc_flags & FE_FLAGS_MB86960, 0u);
	remove();
	/* Row 0 by codes: no attribute address, no flag, and no node id in the CIS. */
	sim::NetCardSpec f = spec("fmv-j182");
	f.vers1 = {"Some", "Card"};
	f.manufacturer = 0x0105;
	f.product = 0x0200;
	f.attr_addr = -1;
	vxhost::console_clear();
	auto card = insert(f);
	EXPECT_TRUE(console_has("mbe1: couldn't get ethernet address from CIS\n")) << vxhost::console();
	EXPECT_TRUE(w.io_used.empty());
	EXPECT_EQ(card->config_index(), 0u);
}

/* An interface brought up while no interrupt can be had: the core's line and EIO. */
TEST_F(NetTest, AnEnableWithoutAnInterruptFailsWithEio)
{
	for (const char *kind : {"ne2000", "smc91c96", "fmv-j182", "3c589"}) {
		SCOPED_TRACE(kind);
		const sim::NetCardSpec s = spec(kind);
		insert(s);
		std::string xname;
		for (auto *d : w.devices)
			if (w.find(d->dv_xname) == d && d->dv_parent != nullptr &&
			    std::strncmp(d->dv_parent->dv_xname, "pcmcia", 6) == 0)
				xname = d->dv_xname;
		struct ifnet *i = ifp(xname);
		ASSERT_NE(i, nullptr) << vxhost::console();
		for (int irq = 0; irq < 16; irq++)
			w.busy_irqs.push_back(irq);
		vxhost::console_clear();
		EXPECT_EQ(set_flags(i, IFFL_UP), EIO);
		EXPECT_TRUE(console_has(xname + ": device enable failed\n")) << vxhost::console();
		EXPECT_FALSE(w.pcic.powered(0));
		w.busy_irqs.clear();
		remove();
		EXPECT_TRUE(w.io_used.empty());
	}
}

} // namespace

// The ray driver over the Raylink card model in a socket of the 82365 model: the PC-Card
// bus configures the card from its CIS and the driver reaches its shared memory through
// the memory window and its extended registers through the configuration-register
// window; callouts and sleeps run on the world's clock, the interface layer is the real
// one, with a recording input routine and a recording capture listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pcmcia_world.h"
#include "mbuf_world.h"
#include "sim/dev/pccard.h"
#include "sim/dev/raylink.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/proc.h"
#include "kern/cred.h"
#include "kern/socket.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "net/bpf.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "dev/pcmcia/pcmciachip.h"
#include "dev/pcmcia/if_rayvar.h"
#include "machine/host.h"

using namespace vx;
using Bytes = std::vector<uint8_t>;

namespace {

/* What the capture listener and the input routine were shown. */
int g_tap;
std::vector<Bytes> g_captured, g_input;
std::vector<struct ifaddr *> g_arp;
struct proc *g_proc;

Bytes
bytes_of(struct mbuf *m)
{
	return mbw::bytes_of(m);
}

void
record_input(struct ifnet *, struct mbuf *m)
{
	g_input.push_back(bytes_of(m));
	m_freem(m);
}

} // namespace

namespace vx {
void bpfattach(struct ifnet *ifp, u_int, u_int) { ifp->if_capture = nullptr; }
void bpfdetach(struct ifnet *) {}
void
bpf_mtap(void *arg, struct mbuf *m)
{
	if (arg == &g_tap)
		g_captured.push_back(bytes_of(m));
}
void arp_ifinit(struct ifnet *, struct ifaddr *ifa) { g_arp.push_back(ifa); }
struct proc *curproc_get(void) { return g_proc; }
int g_shutdownhooks;
void *shutdownhook_establish(void (*)(void *), void *arg)
{
	g_shutdownhooks++;
	return arg;
}
void shutdownhook_disestablish(void *) { g_shutdownhooks--; }
void powerhook_disestablish(void *) {}
} // namespace vx

namespace {

const uint8_t kMac[6] = {0x00, 0x00, 0x8f, 0x12, 0x34, 0x56};
const uint8_t kPeer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
const uint8_t kAdhocBssid[6] = {0x02, 0x8f, 0x12, 0x34, 0x56, 0x01};
const uint8_t kAp[6] = {0x00, 0x40, 0x96, 0x01, 0x02, 0x03};
const uint8_t kSnap[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};

/* The card's CIS: its maker, registers 0, 5 and 6 at 0x200, one I/O entry with 48 KB. */
std::vector<uint8_t>
ray_cis(uint8_t ccr_mask = 0x61, uint8_t memlen_hi = 0xc0, bool io = true)
{
	std::vector<uint8_t> c;
	auto add = [&](const std::vector<uint8_t> &t) { c.insert(c.end(), t.begin(), t.end()); };
	add(sim::cis_vers_1({"RAYLINK", "WLAN card", "1.0"}));
	add(sim::cis_tuple(0x20, {0xa6, 0x01, 0x00, 0x00}));
	add(sim::cis_tuple(0x21, {0x06, 0x00}));
	add(sim::cis_tuple(0x1a, {0x01, 0x01, 0x00, 0x02, ccr_mask}));
	/* Index 1 (default), interface I/O or memory, IRQ mask 0xdeb8, memory length only. */
	add(sim::cis_tuple(0x1b, {0xc1, (uint8_t)(io ? 0x41 : 0x40), 0x30, 0x30, 0xb8, 0xde, memlen_hi, 0x00}));
	add(sim::cis_tuple(0x14, {}));
	c.push_back(0xff);
	return c;
}

Bytes
ether(const uint8_t *dst, const uint8_t *src, uint16_t type, size_t payload, uint32_t seed)
{
	Bytes f(14 + payload);
	::memcpy(f.data(), dst, 6);
	::memcpy(f.data() + 6, src, 6);
	f[12] = (uint8_t)(type >> 8);
	f[13] = (uint8_t)type;
	for (size_t i = 0; i < payload; i++)
		f[14 + i] = (uint8_t)(seed * 31 + i * 7 + 1);
	return f;
}

/* An 802.11 data frame from the air: direction flags, three addresses, body. */
Bytes
wlan_data(uint8_t flags, const uint8_t *a1, const uint8_t *a2, const uint8_t *a3, const Bytes &body)
{
	Bytes f(24);
	f[0] = 0x08;
	f[1] = flags;
	::memcpy(f.data() + 4, a1, 6);
	::memcpy(f.data() + 10, a2, 6);
	::memcpy(f.data() + 16, a3, 6);
	f.insert(f.end(), body.begin(), body.end());
	return f;
}

struct RayTest : ::testing::Test {
	void SetUp() override
	{
		mbw::start();
		g_captured.clear();
		g_input.clear();
		g_arp.clear();
		g_proc = nullptr;
		vxhost::set_sleep_script([this](const volatile void *chan, int, const char *wmesg, int timo) {
			return sleep(chan, wmesg, timo);
		});
		w.offer("ray", &ray_ca);
		ASSERT_NE(w.attach_pcic(), nullptr);
		vxhost::console_clear();
		/* Requests come from a thread: the socket's power-up waits by sleeping. */
		curlwp = reinterpret_cast<struct lwp *>(lwp_);
	}
	void TearDown() override
	{
		/* The interface layer's lists outlive the world: take the interface out of them. */
		if (sc != nullptr && sc->sc_attached)
			ray_ca_detach(&sc->sc_dev, 0);
		vxhost::set_sleep_script(nullptr);
		curlwp = nullptr;
	}

	/* The card goes in; returns the attached driver or null. */
	struct ray_softc *insert(sim::RayCard::Setup setup = {}, std::vector<uint8_t> cis = ray_cis())
	{
		card = std::make_shared<sim::RayCard>(w.clock, setup);
		card->set_cis(std::move(cis));
		w.insert(0, card);
		w.settle(100);
		auto *d = w.find("ray0");
		sc = reinterpret_cast<struct ray_softc *>(d);
		if (sc != nullptr && sc->sc_attached) {
			ifp = &sc->sc_ec.ec_if;
			ifp->if_op_input = record_input;
			ifp->if_capture = &g_tap;
		}
		return sc;
	}
	/* Attached, brought up and given time to download, start and settle. */
	void up(uint16_t extra_flags = 0)
	{
		ASSERT_NE(insert(), nullptr);
		ASSERT_TRUE(sc->sc_attached) << vxhost::console();
		ifp->if_status_flags |= IFFL_UP | extra_flags;
		ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0);
		w.ticks(10);
		ASSERT_TRUE(sc->sc_havenet) << vxhost::console();
		vxhost::console_clear();
		card->commands().clear();
	}
	int ioctl(u_long cmd, uint32_t value = 0)
	{
		struct if_request ifr = {};
		ifr.ifr_u.ifru_value = (int32_t)value;
		return (*ifp->if_op_ioctl)(ifp, cmd, &ifr);
	}
	void send(const Bytes &f, int split = 0)
	{
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		size_t first = split > 0 ? (size_t)split : f.size();
		if (first > MHLEN)
			m_clget(m, M_DONTWAIT);
		m->m_data += 64;
		::memcpy(m->m_data, f.data(), first);
		m->m_len = (int)first;
		m->m_pkthdr.len = (int)f.size();
		if (first < f.size()) {
			struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
			if (f.size() - first > MLEN)
				m_clget(n, M_DONTWAIT);
			::memcpy(n->m_data, f.data() + first, f.size() - first);
			n->m_len = (int)(f.size() - first);
			m->m_next = n;
		}
		ifq_enqueue(&ifp->if_sendq, m);
	}
	void start() { (*ifp->if_op_start)(ifp); }
	/* The sleeps the driver's user requests take; hooks let a test act while one waits. */
	int sleep(const volatile void *chan, const char *wmesg, int timo)
	{
		std::string what = wmesg;
		if (timo == 0 && what != "cmd in use")
			throw pcw::Parked{};	/* an event thread with nothing to do */
		sleeps.push_back(what);
		if (what == "cmd in use")
			return EINTR;
		if (what == "waiting cmd") {
			auto *pr = const_cast<struct ray_param_request *>(static_cast<const volatile struct ray_param_request *>(chan));
			for (int n = 0; n < timo && pr->r_failcause == RAY_FAILCAUSE_WAITING; n++) {
				if (while_waiting) {
					auto f = while_waiting;
					while_waiting = nullptr;
					f();
					continue;
				}
				w.tick();
			}
			return pr->r_failcause == RAY_FAILCAUSE_WAITING ? EWOULDBLOCK : 0;
		}
		w.ticks(timo);
		return EWOULDBLOCK;
	}
	uint8_t ccs_status(int i) { return card->mem(0x400 + 16 * i); }
	int command_ccs_in_use()
	{
		int n = 0;
		for (int i = 14; i < 64; i++)
			n += sc->sc_ccsinuse[i] != 0;
		return n;
	}
	std::string console_lines() { return vxhost::console(); }

	pcw::World w;
	std::shared_ptr<sim::RayCard> card;
	struct ray_softc *sc = nullptr;
	struct ifnet *ifp = nullptr;
	std::vector<std::string> sleeps;
	std::function<void()> while_waiting;
	alignas(16) char lwp_[512] = {};
};

/* ---- Attachment ---- */

TEST_F(RayTest, AttachWithFirmware5PrintsItsRatesAndLeavesTheCardOff)
{
	ASSERT_NE(insert(), nullptr);
	EXPECT_EQ(vxhost::console(),
	    "ray0 at pcmcia0 function 0: <RAYLINK, WLAN card, 1.0>\n"
	    "pcmcia0: card irq 3\n"
	    "ray0: firmware version 5\n"
	    "ray0: supported rates 82:84:0:0:0:0:0:0\n"
	    "ray0: 802.11 address 00:00:8f:12:34:56\n");
	EXPECT_TRUE(sc->sc_attached);
	EXPECT_FALSE(w.pcic.powered(0));
	EXPECT_EQ(sc->sc_ih, nullptr);
	EXPECT_EQ(std::string((char *)sc->sc_dnwid.name, sc->sc_dnwid.len), "NETWORK_NAME");
	EXPECT_EQ(sc->sc_countrycode, 1);
	EXPECT_EQ(sc->sc_ec.ec_if.if_status_flags & 0xffff, IFFL_BROADCAST | IFFL_SIMPLEX | IFFL_MULTICAST);
	EXPECT_EQ(sc->sc_ec.ec_if.if_stats.ifs_mtu, 1500u);
	EXPECT_EQ(sc->sc_ec.ec_if.if_stats.ifs_hdrlen, 38);
	EXPECT_EQ(sc->sc_media.im_current->ime_word, 0x184);
}

TEST_F(RayTest, AttachWithFirmware55HasNoRatesLine)
{
	sim::RayCard::Setup s;
	s.firmware = 0x55;
	ASSERT_NE(insert(s), nullptr);
	EXPECT_EQ(vxhost::console(),
	    "ray0 at pcmcia0 function 0: <RAYLINK, WLAN card, 1.0>\n"
	    "pcmcia0: card irq 3\n"
	    "ray0: firmware version 85\n"
	    "ray0: 802.11 address 00:00:8f:12:34:56\n");
}

void
refused(RayTest &t, uint8_t self_test, uint8_t firmware, const char *line)
{
	sim::RayCard::Setup s;
	s.self_test = self_test;
	s.firmware = firmware;
	t.insert(s);
	ASSERT_NE(t.sc, nullptr);
	EXPECT_EQ(vxhost::console(),
	    std::string("ray0 at pcmcia0 function 0: <RAYLINK, WLAN card, 1.0>\n"
			"pcmcia0: card irq 3\n") + line);
	EXPECT_FALSE(t.sc->sc_attached);
	EXPECT_FALSE(t.w.pcic.powered(0));
	EXPECT_EQ(t.w.pcic.reg(0, 0x06) & 0x1f, 0) << "memory windows left mapped";
	for (auto *h : t.w.handlers)
		EXPECT_NE(h->fn, ray_intr);
}

TEST_F(RayTest, AFailedSelfTestIsRefusedAndTheCardDisabled)
{
	refused(*this, 0x40, 0x05, "ray0: card failed self test: status 64\n");
}

TEST_F(RayTest, AnUnknownFirmwareIsRefusedAndTheCardDisabled)
{
	refused(*this, 0x80, 0x33, "ray0: unsupported firmware version 51\n");
}

TEST_F(RayTest, TheValidatorWantsOneIoEntryWithExactly48KbOfMemory)
{
	struct pcmcia_config_table_entry cfe = {};
	auto check = [&](int iftype, int nmem, u_long len, int nio) {
		cfe.iftype = iftype;
		cfe.num_memspace = nmem;
		cfe.memspace[0].length = len;
		cfe.num_iospace = nio;
		return ray_ca_validate_config(&cfe);
	};
	EXPECT_EQ(check(PCMCIA_IFTYPE_IO, 1, 0xc000, 0), 0);
	EXPECT_EQ(check(PCMCIA_IFTYPE_MEMORY, 1, 0xc000, 0), EINVAL);
	EXPECT_EQ(check(PCMCIA_IFTYPE_IO, 2, 0xc000, 0), EINVAL);
	EXPECT_EQ(check(PCMCIA_IFTYPE_IO, 1, 0x8000, 0), EINVAL);
	EXPECT_EQ(check(PCMCIA_IFTYPE_IO, 1, 0xc000, 1), EINVAL);
	/* A card whose only entry is a memory card is not configured. */
	insert({}, ray_cis(0x61, 0xc0, false));
	ASSERT_NE(sc, nullptr);
	EXPECT_NE(vxhost::console().find("ray0: configure failed, error=22\n"), std::string::npos) << vxhost::console();
	EXPECT_FALSE(sc->sc_attached);
}

TEST_F(RayTest, MatchTakesOnlyTheRaylinkIdentity)
{
	struct pcmcia_attach_info pa = {};
	for (auto [mfr, prod, want] : {std::tuple{0x01a6, 0, 1}, {0x01a6, 1, 0}, {0x01a7, 0, 0}}) {
		pa.manufacturer = mfr;
		pa.product = prod;
		EXPECT_EQ(ray_ca_match(nullptr, nullptr, &pa), want);
	}
}

/* ---- Startup parameters ---- */

void
download_golden(RayTest &t, uint8_t fw)
{
	{
		sim::RayCard::Setup s;
		s.firmware = fw;
		t.insert(s);
		ASSERT_TRUE(t.sc && t.sc->sc_attached);
		t.ifp->if_status_flags |= IFFL_UP;
		ASSERT_EQ(t.ioctl(SIOCSIFFLAGS), 0);
		t.w.ticks(5);
		ASSERT_FALSE(t.card->downloads().empty());
		const auto &d = t.card->downloads().back();
		Bytes head(75, 0);
		::memcpy(head.data() + 2, "NETWORK_NAME", 12);
		head[34] = 1;
		::memcpy(head.data() + 36, kMac, 6);
		head[42] = 0x7f, head[43] = 0xff;
		const Bytes h44 = fw == 0x55 ? Bytes{0x02, 0x00, 0x00, 0x01} : Bytes{0x00, 0x80, 0x01, 0x00};
		std::copy(h44.begin(), h44.end(), head.begin() + 44);
		const Bytes h48 = {0x01, 0x07, 0xa3, 0x1d, 0x82};
		std::copy(h48.begin(), h48.end(), head.begin() + 48);
		head[53] = fw == 0x55 ? 0xce : 0x4e;
		head[54] = 0x7f, head[55] = 0xff;
		const Bytes h56 = fw == 0x55 ? Bytes{0xfb, 0x1e, 0xc7, 0x5c} : Bytes{0x04, 0xe2, 0x38, 0xa4};
		std::copy(h56.begin(), h56.end(), head.begin() + 56);
		head[60] = 0x05;
		const Bytes h61 = fw == 0x55 ? Bytes{0x08, 0x01, 0x18} : Bytes{0x08, 0x02, 0x08};
		std::copy(h61.begin(), h61.end(), head.begin() + 61);
		head[64] = 0;
		head[65] = 0x0c, head[66] = 0xbd;
		head[67] = fw == 0x55 ? 0x4e : 0x32;
		head[68] = 0xff, head[69] = 0xff, head[70] = 0x05, head[71] = 0xff;
		head[72] = 1;
		head[73] = 0x0b;
		head[74] = fw == 0x55 ? 0x4e : 0x4f;
		EXPECT_EQ(d.head, head) << "firmware " << (int)fw;
		const Bytes tail = fw == 0x55 ? Bytes{0x3f, 0x0f, 0x04, 0x08, 0x28, 0x28, 0x07, 0x00, 0x02, 0x02}
					      : Bytes{0x00, 0x3f, 0x00, 0x0f, 0x04, 0x08, 0x28, 0x28, 0x07, 0x00, 0x02,
						  0x02, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0};
		EXPECT_EQ(d.tail, tail) << "firmware " << (int)fw;
		/* Then the ad-hoc start on the network just downloaded (nothing new written), the
		 * multicast list it schedules, and transmission allowed. */
		EXPECT_EQ(t.card->commands(), (Bytes{1, 1, 6, 4})) << "attach's download, then the bring-up";
		EXPECT_TRUE(t.card->networks().empty());
		EXPECT_TRUE(t.sc->sc_havenet);
		EXPECT_EQ(t.ifp->if_status_flags & IFFL_OUTPUT_BUSY, 0);
		EXPECT_EQ(0, ::memcmp(t.sc->sc_bssid, kAdhocBssid, 6));
		EXPECT_EQ(t.sc->sc_deftxrate, 3);
	}
}

TEST_F(RayTest, TheStartupParametersOfFirmware5AreDownloadedByteForByte)
{
	download_golden(*this, 0x05);
}

TEST_F(RayTest, TheStartupParametersOfFirmware55AreDownloadedByteForByte)
{
	download_golden(*this, 0x55);
}

TEST_F(RayTest, ABusyCardAtEnableFailsTheInitialisationWithoutWritingParameters)
{
	ASSERT_NE(insert(), nullptr);
	vxhost::console_clear();
	size_t downloads = card->downloads().size();
	/* The firmware comes up busy and stays so. */
	card->busy_forever(true);
	ifp->if_status_flags |= IFFL_UP;
	EXPECT_EQ(ioctl(SIOCSIFFLAGS), EIO);
	EXPECT_EQ(vxhost::console(), "pcmcia0: card irq 3\n"
				     "ray0: card busy, cannot download parameters\n");
	EXPECT_EQ(card->downloads().size(), downloads);
	EXPECT_EQ(card->handovers(), 1u) << "only the attach's download";
	for (int i = 0x200; i < 0x300; i++)
		ASSERT_EQ(card->mem(i), 0) << "parameter area written at " << i;
	EXPECT_EQ(ifp->if_status_flags & IFFL_RUNNING, 0);
	EXPECT_EQ(sc->sc_ih, nullptr);
	EXPECT_FALSE(w.pcic.powered(0));
	/* Once the card behaves, bringing the interface up works. */
	card->busy_forever(false);
	EXPECT_EQ(ioctl(SIOCSIFFLAGS), 0);
	w.ticks(5);
	EXPECT_TRUE(sc->sc_havenet);
}

} // namespace

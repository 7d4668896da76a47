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
#include <set>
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
// Globals, because the kernel hooks get no test object; SetUp() empties them for each test.
std::vector<Bytes> g_captured, g_input;
std::vector<struct ifaddr *> g_arp;
// What curproc_get() returns. Null by default; the privilege test points it at a process with
// credentials.
struct proc *g_proc;

Bytes
bytes_of(struct mbuf *m)
{
	return mbw::bytes_of(m);
}

// The input routine owns the mbuf, so it must free it after copying; the oracle's final mbuf
// balance depends on that.
void
record_input(struct ifnet *, struct mbuf *m)
{
	g_input.push_back(bytes_of(m));
	m_freem(m);
}

} // namespace

namespace vx {
// Leaves the interface without a listener; RayTest::insert() sets g_tap once the driver has
// attached.
void bpfattach(struct ifnet *ifp, u_int, u_int) { ifp->if_capture = nullptr; }
void bpfdetach(struct ifnet *) {}
void
bpf_mtap(void *arg, struct mbuf *m)
{
	// Frames are recorded just for the listener the fixture installed.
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
// The network id expected in sc_bssid after an ad-hoc start; its bytes 1 to 4 repeat the last four
// of kMac.
const uint8_t kAdhocBssid[6] = {0x02, 0x8f, 0x12, 0x34, 0x56, 0x01};
const uint8_t kAp[6] = {0x00, 0x40, 0x96, 0x01, 0x02, 0x03};
// LLC/SNAP header without the two type bytes, which follow it in a frame.
const uint8_t kSnap[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};

/* The card's CIS: its maker, registers 0, 5 and 6 at 0x200, one I/O entry with 48 KB. */
std::vector<uint8_t>
ray_cis(uint8_t ccr_mask = 0x61, uint8_t memlen_hi = 0xc0, bool io = true)
{
	// The memory length closes the configuration entry as a little-endian count of 256-byte units:
	// 0xc0, 0x00 gives 0xc0 * 256 = 0xc000 bytes. With io false the interface byte becomes 0x40, a
	// memory card, which the driver must refuse.
	std::vector<uint8_t> c;
	auto add = [&](const std::vector<uint8_t> &t) { c.insert(c.end(), t.begin(), t.end()); };
	add(sim::cis_vers_1({"RAYLINK", "WLAN card", "1.0"}));
	// Little-endian: maker 0x01a6 and product 0, the one pair the match test accepts.
	add(sim::cis_tuple(0x20, {0xa6, 0x01, 0x00, 0x00}));
	add(sim::cis_tuple(0x21, {0x06, 0x00}));
	// The register base is stored low byte first, 0x00, 0x02 for 0x0200. The mask 0x61 has bits 0,
	// 5 and 6 set, one for each register present.
	add(sim::cis_tuple(0x1a, {0x01, 0x01, 0x00, 0x02, ccr_mask}));
	/* Index 1 (default), interface I/O or memory, IRQ mask 0xdeb8, memory length only. */
	add(sim::cis_tuple(0x1b, {0xc1, (uint8_t)(io ? 0x41 : 0x40), 0x30, 0x30, 0xb8, 0xde, memlen_hi, 0x00}));
	add(sim::cis_tuple(0x14, {}));
	c.push_back(0xff);
	return c;
}

// The payload is a pattern the tests can predict: byte i is seed * 31 + i * 7 + 1, so seed 1
// starts with 0x20, 0x27, the two bytes the debug dump shows. A type below 1500 acts as a length
// field.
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
	// The 24-byte header has its addresses at 4, 10 and 16; duration and sequence control stay
	// zero. 0x08 marks a data frame.
	Bytes f(24);
	f[0] = 0x08;
	f[1] = flags;
	::memcpy(f.data() + 4, a1, 6);
	::memcpy(f.data() + 10, a2, 6);
	::memcpy(f.data() + 16, a3, 6);
	f.insert(f.end(), body.begin(), body.end());
	return f;
}

// One card in socket 0 of a fresh world for each test. The world is a member, so it exists before
// SetUp() runs. A test normally calls up(), queues frames with send(), hands them to the driver
// with start() and moves time with w.ticks().
struct RayTest : ::testing::Test {
	void SetUp() override
	{
		mbw::start();
		g_captured.clear();
		g_input.clear();
		g_arp.clear();
		g_proc = nullptr;
		// Replaces the script the World constructor set, which would report a timeout for every
		// timed sleep, even for a request the card has answered.
		vxhost::set_sleep_script([this](const volatile void *chan, int, const char *wmesg, int timo) {
			return sleep(chan, wmesg, timo);
		});
		// Offered before the controller attaches, so that the driver is known by the time a card
		// is found.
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
		// The script holds a pointer to this fixture and must not outlive it.
		vxhost::set_sleep_script(nullptr);
		curlwp = nullptr;
		// These are globals of the driver; a test that fails while tracing would otherwise leave
		// them on for the next.
		ray_debug = ray_debug_dump_tx = ray_debug_dump_rx = 0;
	}

	/* The card goes in; returns the attached driver or null. */
	struct ray_softc *insert(sim::RayCard::Setup setup = {}, std::vector<uint8_t> cis = ray_cis())
	{
		card = std::make_shared<sim::RayCard>(w.clock, setup);
		card->set_cis(std::move(cis));
		w.insert(0, card);
		// Time for the card to be noticed, powered, configured and attached by the event thread.
		w.settle(100);
		auto *d = w.find("ray0");
		// The device is the first member of the softc, which makes this cast valid.
		sc = reinterpret_cast<struct ray_softc *>(d);
		// A refused card still leaves a ray0 device, so a non-null result does not mean attached.
		// In that case ifp stays null and must not be used.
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
		// The driver reads the flag during the request, so it has to be set first.
		ifp->if_status_flags |= IFFL_UP | extra_flags;
		ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0);
		w.ticks(10);
		ASSERT_TRUE(sc->sc_havenet) << vxhost::console();
		// From here on the console and the command list hold just what the test itself causes.
		vxhost::console_clear();
		card->commands().clear();
	}
	// The value also carries a user address as 32 bits; callers pass vxhost::uaddr() of memory
	// taken from vxhost's user allocators.
	int ioctl(u_long cmd, uint32_t value = 0)
	{
		struct if_request ifr = {};
		ifr.ifr_u.ifru_value = (int32_t)value;
		return (*ifp->if_op_ioctl)(ifp, cmd, &ifr);
	}
	// Queues a frame without starting output, so several can be waiting when start() is called. A
	// split of n puts the first n bytes in one mbuf and the rest in a second, which makes the
	// driver gather a chain.
	void send(const Bytes &f, int split = 0)
	{
		struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		size_t first = split > 0 ? (size_t)split : f.size();
		/* Room in front for the card's headers, as the stack leaves it. */
		if (first + 64 > MHLEN)
			m_clget(m, M_DONTWAIT);
		// The test above took a cluster if 64 bytes plus the data exceed the header mbuf's own
		// space.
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
		// Thrown through the driver back to run_threads(). A wait for the command slot has no
		// timeout either, but it belongs to a request and is handled below.
		if (timo == 0 && what != "cmd in use")
			throw pcw::Parked{};	/* an event thread with nothing to do */
		sleeps.push_back(what);
		// The holder of the slot sits further up this same stack, so waiting could not end; the
		// sleep is reported as interrupted instead.
		if (what == "cmd in use")
			return EINTR;
		if (what == "waiting cmd") {
			// The driver sleeps on the request itself, so its r_failcause shows when the answer
			// has come. Polling it tick by tick ends the wait as soon as the card completes, or
			// after timo rounds.
			auto *pr = const_cast<struct ray_param_request *>(static_cast<const volatile struct ray_param_request *>(chan));
			for (int n = 0; n < timo && pr->r_failcause == RAY_FAILCAUSE_WAITING; n++) {
				if (while_waiting) {
					// Taken out before the call, so that it runs once even if the hook sleeps here
					// itself. That round passes no time.
					auto f = while_waiting;
					while_waiting = nullptr;
					f();
					continue;
				}
				w.tick();
			}
			return pr->r_failcause == RAY_FAILCAUSE_WAITING ? EWOULDBLOCK : 0;
		}
		// Other timed sleeps are plain delays and last their full length.
		w.ticks(timo);
		return EWOULDBLOCK;
	}
	// Control blocks are 16 bytes each from 0x400, with the status in the first byte: block 14 is
	// at 0x4e0. Zero means free.
	uint8_t ccs_status(int i) { return card->mem(0x400 + 16 * i); }
	int command_ccs_in_use()
	{
		// Blocks 0 to 13 are for transmission and 14 to 63 for commands; from 64 on they are the
		// card's own. This counts the driver's marks, not the card's status bytes.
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
	// Storage whose address alone serves as curlwp; a request without one could not sleep.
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
	// Attaching powers the card to read its identity and turns it off again; it stays off until
	// the interface is brought up.
	EXPECT_FALSE(w.pcic.powered(0));
	EXPECT_EQ(sc->sc_ih, nullptr);
	EXPECT_EQ(std::string((char *)sc->sc_dnwid.name, sc->sc_dnwid.len), "NETWORK_NAME");
	EXPECT_EQ(sc->sc_countrycode, 1);
	EXPECT_EQ(sc->sc_ec.ec_if.if_status_flags & 0xffff, IFFL_BROADCAST | IFFL_SIMPLEX | IFFL_MULTICAST);
	EXPECT_EQ(sc->sc_ec.ec_if.if_stats.ifs_mtu, 1500u);
	// Room for the larger framing used below: 24 bytes of 802.11 header and 14 of Ethernet with
	// LINK0 make 38, while SNAP framing needs 24 + 6 + 2 = 32.
	EXPECT_EQ(sc->sc_ec.ec_if.if_stats.ifs_hdrlen, 38);
	EXPECT_EQ(sc->sc_media.im_current->ime_word, 0x184);
}

TEST_F(RayTest, AttachWithFirmware55HasNoRatesLine)
{
	sim::RayCard::Setup s;
	s.firmware = 0x55;
	ASSERT_NE(insert(s), nullptr);
	// The version is printed in decimal, 0x55 as 85.
	EXPECT_EQ(vxhost::console(),
	    "ray0 at pcmcia0 function 0: <RAYLINK, WLAN card, 1.0>\n"
	    "pcmcia0: card irq 3\n"
	    "ray0: firmware version 85\n"
	    "ray0: 802.11 address 00:00:8f:12:34:56\n");
}

// Shared checks for a card turned down while attaching: the device exists, but is not marked
// attached, and power, memory windows and interrupt handler are all given back. The console prints
// the values in decimal, so 0x40 shows as 64 and 0x33 as 51.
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
	// Other handlers may remain; the driver's own must not.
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
	// Each later call changes one field of the accepted entry, so a wrong result names the field
	// at fault.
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
	// 22 is EINVAL: the validator refused the card's single entry and nothing else was left to
	// try.
	EXPECT_NE(vxhost::console().find("ray0: configure failed, error=22\n"), std::string::npos) << vxhost::console();
	EXPECT_FALSE(sc->sc_attached);
}

TEST_F(RayTest, MatchTakesOnlyTheRaylinkIdentity)
{
	struct pcmcia_attach_info pa = {};
	// A different product of the right maker fails, as does the right product of another maker.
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
		// The expected block starts as zeros and is filled field by field. Bytes that do not
		// depend on the firmware are written once; the others are picked by fw, so a byte missing
		// below is expected to be zero.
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
		// The end of the block differs in size, 10 bytes against 23: the older layout gives the
		// first two fields two bytes each, 00 3f and 00 0f, and carries more at the end. Hence the
		// separate comparison.
		const Bytes tail = fw == 0x55 ? Bytes{0x3f, 0x0f, 0x04, 0x08, 0x28, 0x28, 0x07, 0x00, 0x02, 0x02}
					      : Bytes{0x00, 0x3f, 0x00, 0x0f, 0x04, 0x08, 0x28, 0x28, 0x07, 0x00, 0x02,
						  0x02, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0};
		EXPECT_EQ(d.tail, tail) << "firmware " << (int)fw;
		/* Then the ad-hoc start on the network just downloaded (nothing new written), the
		 * multicast list it schedules, and transmission allowed. */
		EXPECT_EQ(t.card->commands(), (Bytes{1, 1, 6, 4})) << "attach's download, then the bring-up";
		// The start names no network, because the download already carried the name.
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
	// The attach has downloaded once already, so the test compares with this count and not with
	// zero.
	size_t downloads = card->downloads().size();
	/* The firmware comes up busy and stays so. */
	card->busy_forever(true);
	ifp->if_status_flags |= IFFL_UP;
	EXPECT_EQ(ioctl(SIOCSIFFLAGS), EIO);
	EXPECT_EQ(vxhost::console(), "pcmcia0: card irq 3\n"
				     "ray0: card busy, cannot download parameters\n");
	EXPECT_EQ(card->downloads().size(), downloads);
	EXPECT_EQ(card->handovers(), 1u) << "only the attach's download";
	// The area must be zero after the power-up, so any other value would be a parameter written in
	// spite of the busy card.
	for (int i = 0x200; i < 0x300; i++)
		ASSERT_EQ(card->mem(i), 0) << "parameter area written at " << i;
	EXPECT_EQ(ifp->if_status_flags & IFFL_RUNNING, 0);
	// A failed bring-up is undone completely: no handler, no power, not running.
	EXPECT_EQ(sc->sc_ih, nullptr);
	EXPECT_FALSE(w.pcic.powered(0));
	/* Once the card behaves, bringing the interface up works. */
	card->busy_forever(false);
	EXPECT_EQ(ioctl(SIOCSIFFLAGS), 0);
	w.ticks(5);
	EXPECT_TRUE(sc->sc_havenet);
}

/* ---- The scheduler ---- */

TEST_F(RayTest, ACardBusyFor51PollsIsRetriedOneSecondLater)
{
	up();
	/* The allocation finds the card idle, the hand-over finds it busy 51 times. */
	std::vector<bool> polls(52, true);
	// 52 entries with the first cleared leave one idle answer and then 51 busy ones.
	polls[0] = false;
	card->script_polls(polls);
	// The request takes a length byte and up to 32 bytes of name, 33 in all.
	uint8_t name[33] = {5, 'O', 'T', 'H', 'E', 'R'};
	auto *u = static_cast<uint8_t *>(vxhost::user_low(33));
	::memcpy(u, name, 33);
	ASSERT_EQ(ioctl(SIOCS80211NWID, vxhost::uaddr(u)), 0);
	EXPECT_TRUE(card->commands().empty());
	EXPECT_EQ(command_ccs_in_use(), 0) << "the block goes back";
	// The start keeps its bit 0x0200, and 0x0001 beside it shows that the retry timer is set.
	EXPECT_TRUE(ray_cmd_is_scheduled(sc, 0x0200));
	EXPECT_TRUE(ray_cmd_is_scheduled(sc, 0x0001));
	// One tick short of a second nothing may have gone out; the two ticks after it cross the mark.
	w.ticks(hz - 1);
	EXPECT_TRUE(card->commands().empty());
	w.ticks(2);
	ASSERT_FALSE(card->commands().empty());
	EXPECT_EQ(card->commands()[0], 6);
	ASSERT_FALSE(card->networks().empty());
	EXPECT_EQ(card->networks().back()[1], 'O');
}

TEST_F(RayTest, PromiscuousAndMulticastUpdatesFollowTheStartInOrder)
{
	up();
	// Set directly, without a request, so the driver meets the change when the new start makes it
	// look again.
	ifp->if_promisc_refs = 1;
	ifp->if_status_flags |= IFFL_PROMISC;
	uint8_t name[33] = {3, 'N', 'E', 'W'};
	auto *u = static_cast<uint8_t *>(vxhost::user_low(33));
	::memcpy(u, name, 33);
	ASSERT_EQ(ioctl(SIOCS80211NWID, vxhost::uaddr(u)), 0);
	w.ticks(5);
	// Start, parameter update, multicast list: the order of their bits 0x0200, 0x0400 and 0x0800.
	EXPECT_EQ(card->commands(), (Bytes{6, 2, 4}));
	ASSERT_EQ(card->updates().size(), 1u);
	// Parameter 0x16 with value 1 turns promiscuous reception on.
	EXPECT_EQ(card->updates()[0].first, 0x16);
	EXPECT_EQ(card->updates()[0].second, Bytes{1});
	EXPECT_EQ(sc->sc_promisc, 1);
	EXPECT_EQ(sc->sc_running, 0);
	EXPECT_EQ(sc->sc_scheduled, 0);
	EXPECT_EQ(command_ccs_in_use(), 0);
	uint8_t got[33] = {};
	// Read back through the driver into fresh user memory, to show that the name in use is the new
	// one.
	auto *g = static_cast<uint8_t *>(vxhost::user_low(33));
	ASSERT_EQ(ioctl(SIOCG80211NWID, vxhost::uaddr(g)), 0);
	::memcpy(got, g, 33);
	EXPECT_EQ(got[0], 3);
	EXPECT_EQ(std::string((char *)got + 1, 3), "NEW");
}

TEST_F(RayTest, ALowerSubCommandRunsFirstAndALaterOneWaitsForTheRunningOne)
{
	up();
	ifp->if_promisc_refs = 1;
	ifp->if_status_flags |= IFFL_PROMISC;
	/* Download and promiscuous both scheduled: only the download goes now. */
	ray_cmd_schedule(sc, 0x0400);
	// Scheduled second but with the lower bit, so it must still go first.
	ray_cmd_schedule(sc, 0x0100);
	ray_update_subcmd(sc);
	EXPECT_EQ(card->commands(), Bytes{1});
	// 0x0100 is the download, and 0x0001 marks that some sub-command is running.
	EXPECT_TRUE(ray_cmd_is_running(sc, 0x0101));
	/* Scheduled while the download runs: kept, without bit 0x0001 or the timer. */
	ray_cmd_schedule(sc, 0x0800);
	// 0x0400 and 0x0800 wait together. Bit 0x0001 stays clear, because the end of the running
	// download picks them up without a timer.
	EXPECT_EQ(sc->sc_scheduled, 0x0c00);
	w.ticks(10);
	ASSERT_GE(card->commands().size(), 3u);
	EXPECT_EQ(card->commands()[1], 2) << "promiscuous right after the download";
	// The start that follows the download also wants the multicast list sent; the two wishes must
	// merge into one command.
	EXPECT_EQ(std::count(card->commands().begin(), card->commands().end(), 4), 1);
	EXPECT_EQ(sc->sc_scheduled, 0);
	EXPECT_EQ(sc->sc_running, 0);
}

TEST_F(RayTest, AHigherSubCommandWaitsWhileALowerOneIsStillScheduled)
{
	up();
	ifp->if_promisc_refs = 1;
	ifp->if_status_flags |= IFFL_PROMISC;
	ray_cmd_schedule(sc, 0x0200 | 0x0400);
	/* The start finds the card busy at its allocation and stays scheduled. */
	card->script_polls({false, false, true});
	ray_update_subcmd(sc);
	EXPECT_TRUE(card->commands().empty()) << "promiscuous went before the start";
	// 0x0200 and 0x0400 are both still there: a busy card must neither lose the start nor let a
	// higher bit overtake it.
	EXPECT_EQ(sc->sc_scheduled & 0xff00, 0x0600);
	// Past the one-second retry, with a few ticks for the commands to complete.
	w.ticks(hz + 5);
	ASSERT_GE(card->commands().size(), 2u);
	EXPECT_EQ(card->commands()[0], 6);
	EXPECT_EQ(card->commands()[1], 2);
}

TEST_F(RayTest, SubCommandsLeftWaitingOnABusyCardRunLater)
{
	up();
	// Copied straight into the wanted network id, so that no request starts the command and the
	// check below is the first to try it.
	uint8_t name[33] = {4, 'L', 'A', 'T', 'E'};
	::memcpy(&sc->sc_dnwid, name, 33);
	ray_cmd_schedule(sc, 0x0200);
	/* The check runs the sub-commands, which find the card busy at once. */
	card->script_polls({false, true});
	ray_check_scheduled(sc);
	EXPECT_TRUE(card->commands().empty());
	// The attempt made from inside the check must have set the retry timer again; otherwise the
	// start would stay scheduled for ever.
	w.ticks(hz + 5);
	ASSERT_FALSE(card->commands().empty()) << "scheduled 0x" << std::hex << sc->sc_scheduled;
	EXPECT_EQ(card->commands()[0], 6);
	EXPECT_EQ(sc->sc_scheduled, 0);
}

TEST_F(RayTest, AnInterruptNamingCcs200IsReportedAndAcknowledged)
{
	up();
	// Outside the range of control blocks, so the driver must not use it as an index.
	card->raise(200);
	w.run_us(100);
	EXPECT_EQ(vxhost::console(), "ray0: intr: bad cmd index 200\n");
	// The line has to drop even for an index it refuses, or the card would hold its interrupt from
	// then on.
	EXPECT_FALSE(card->ireq());
}

TEST_F(RayTest, ALostCompletionInterruptIsMadeUpByTheCheckTimerOneTickLater)
{
	up();
	// The next multicast command, code 4, completes on the card but raises no interrupt.
	card->no_interrupt_next(4, 1);
	struct if_request ifr = {};
	ifr.ifr_u.ifru_addr.sa_len = 16;
	ifr.ifr_u.ifru_addr.sa_family = AF_UNSPEC;
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	::memcpy(ifr.ifr_u.ifru_addr.sa_data, group, 6);
	ASSERT_EQ((*ifp->if_op_ioctl)(ifp, SIOCADDMULTI, &ifr), 0);
	ASSERT_EQ(card->commands(), Bytes{4});
	// At half a second the block is still taken; the check timer fires on the tick after and
	// completes the command from its status byte.
	w.ticks(hz / 2);
	EXPECT_EQ(command_ccs_in_use(), 1);
	EXPECT_TRUE(ray_cmd_is_running(sc, 0x0800));
	w.ticks(1);
	EXPECT_EQ(command_ccs_in_use(), 0);
	EXPECT_FALSE(ray_cmd_is_running(sc, 0x0800));
	// With no command outstanding the check timer must not stay armed.
	EXPECT_EQ(sc->sc_ccs_armed, 0);
}

TEST_F(RayTest, ALateInterruptForABlockTheTimerCompletedIsIgnored)
{
	ASSERT_NE(insert(), nullptr);
	card->no_interrupt_next(1, 1);
	ifp->if_status_flags |= IFFL_UP;
	ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0);
	// Beyond the half-second check, which stands in for the lost download interrupt and lets the
	// start follow.
	w.ticks(hz / 2 + 5);
	ASSERT_TRUE(sc->sc_havenet);
	EXPECT_EQ(std::count(card->commands().begin(), card->commands().end(), 6), 1);
	/* The download's interrupt comes after all: nothing is completed twice. */
	card->raise(14);
	w.ticks(5);
	EXPECT_EQ(std::count(card->commands().begin(), card->commands().end(), 6), 1);
	EXPECT_EQ(command_ccs_in_use(), 0);
}

// Joins 01:00:5e:00:00:last. The address family is AF_UNSPEC, so sa_data holds the six raw bytes.
void
add_group(RayTest &t, uint8_t last)
{
	struct if_request ifr = {};
	ifr.ifr_u.ifru_addr.sa_len = 16;
	ifr.ifr_u.ifru_addr.sa_family = AF_UNSPEC;
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, last};
	::memcpy(ifr.ifr_u.ifru_addr.sa_data, group, 6);
	ASSERT_EQ((*t.ifp->if_op_ioctl)(t.ifp, SIOCADDMULTI, &ifr), 0);
}

TEST_F(RayTest, TheThirdMulticastFailureWithin30SecondsDisablesTheCard)
{
	up();
	card->fail_next(4, 3);
	// One join is enough for three failures: each reset brings the card up again, which sends the
	// list again.
	add_group(*this, 1);
	w.ticks(20);
	EXPECT_EQ(vxhost::console(),
	    "ray0: unexpected failure resetting hw [2 more]\n"
	    "ray0: unexpected failure resetting hw [1 more]\n"
	    "ray0: unable to correct, disabling\n");
	EXPECT_EQ(ifp->if_status_flags & IFFL_RUNNING, 0);
	EXPECT_EQ(sc->sc_ih, nullptr);
	EXPECT_FALSE(w.pcic.powered(0));
}

TEST_F(RayTest, AMulticastFailureAfterTheThirtySecondWindowStartsTheCountAgain)
{
	up();
	card->fail_next(4, 2);
	add_group(*this, 1);
	w.ticks(20);
	EXPECT_EQ(vxhost::console(),
	    "ray0: unexpected failure resetting hw [2 more]\n"
	    "ray0: unexpected failure resetting hw [1 more]\n");
	// Lets the window that opened with the first failure run out, so the next one counts as the
	// first of a new series.
	w.ticks(30 * hz);
	vxhost::console_clear();
	card->fail_next(4, 1);
	add_group(*this, 2);
	w.ticks(20);
	EXPECT_EQ(vxhost::console(), "ray0: unexpected failure resetting hw [2 more]\n");
	// Two failures in one window and one in the next stay below the limit, so the card keeps
	// running.
	EXPECT_NE(ifp->if_status_flags & IFFL_RUNNING, 0);
	EXPECT_TRUE(sc->sc_havenet);
}

TEST_F(RayTest, AStartStillBusyAfter30SecondsIsHandedOverAgain)
{
	up();
	// The card takes this start and does not finish it, so its block stays busy and no timer check
	// can complete it.
	card->hold_next(6, 1);
	uint8_t name[33] = {4, 'S', 'L', 'O', 'W'};
	auto *u = static_cast<uint8_t *>(vxhost::user_low(33));
	::memcpy(u, name, 33);
	ASSERT_EQ(ioctl(SIOCS80211NWID, vxhost::uaddr(u)), 0);
	EXPECT_EQ(card->commands(), Bytes{6});
	// One tick before the limit the driver must still be waiting; the ticks after it cover the
	// repeat and its completion.
	w.ticks(30 * hz - 1);
	EXPECT_EQ(card->commands(), Bytes{6});
	w.ticks(10);
	ASSERT_GE(card->commands().size(), 2u);
	EXPECT_EQ(card->commands()[1], 6) << "the same start again, not another command";
	EXPECT_TRUE(sc->sc_havenet);
	EXPECT_EQ(command_ccs_in_use(), 0);
}

TEST_F(RayTest, CardEventsReassociateOrDropTheNetwork)
{
	up();
	card->set_ap({0x00, 0x40, 0x96, 0x01, 0x02, 0x03});
	struct if_request ifr = {};
	ifr.ifr_u.ifru_value = RAY_MEDIA_INFRA;
	ASSERT_EQ((*ifp->if_op_ioctl)(ifp, SIOCSIFMEDIA, &ifr), 0);
	w.ticks(5);
	card->commands().clear();
	const uint8_t ap2[6] = {0x00, 0x40, 0x96, 0x09, 0x09, 0x09};
	// The event arrives in block 70, one of the card's own, and must be given back by the driver.
	card->new_ap(70, {0x00, 0x40, 0x96, 0x09, 0x09, 0x09});
	w.ticks(2);
	// An association with the new access point and nothing more: no new join, no multicast list.
	EXPECT_EQ(card->commands(), Bytes{8});
	EXPECT_EQ(0, ::memcmp(sc->sc_bssid, ap2, 6));
	EXPECT_EQ(card->mem(0x400 + 16 * 70), 0);
	// Losing the network clears sc_havenet without a command of the driver's own.
	card->network_lost(71);
	w.ticks(1);
	EXPECT_FALSE(sc->sc_havenet);
	// -1 means that none of the card's blocks is still in use.
	EXPECT_EQ(card->card_ccs_in_use(), -1);
	/* In ad-hoc mode a new access point means nothing. */
	ifr.ifr_u.ifru_value = RAY_MEDIA_ADHOC;
	ASSERT_EQ((*ifp->if_op_ioctl)(ifp, SIOCSIFMEDIA, &ifr), 0);
	w.ticks(5);
	card->commands().clear();
	card->new_ap(72, {0x00, 0x40, 0x96, 0x07, 0x07, 0x07});
	w.ticks(2);
	EXPECT_TRUE(card->commands().empty());
	/* An unknown card code is reported, except this firmware's 0x55 in CCS 0x55. */
	vxhost::console_clear();
	// The second byte of a block is its command code: block 73 at 0x890, code at 0x891.
	card->poke(0x400 + 16 * 73 + 1, 0x99);
	card->raise(73);
	w.ticks(1);
	EXPECT_EQ(vxhost::console(), "ray0: intr: unknown command 0x99\n");
}

TEST_F(RayTest, ActivateAndTheDebugTrace)
{
	up();
	ray_debug = 1;
	ray_debug_dump_tx = 1;
	vxhost::console_clear();
	// The interface is already up, so this request changes nothing on the card and serves to
	// produce a trace line.
	ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0);
	const std::string c = vxhost::console();
	ray_debug = 0;
	ray_debug_dump_tx = 0;
	/* "%ld:%ld %ld:%06ld: " then the message. */
	size_t colon = c.find(' ');
	ASSERT_NE(colon, std::string::npos) << c;
	EXPECT_NE(c.find(":0000"), std::string::npos) << c;
	EXPECT_NE(c.find(": ray0: ioctl: cmd SIOCSIFFLAGS\n"), std::string::npos) << c;
	// The smallest payload that leaves a short third line in the dump; seed 1 makes it 20 27.
	Bytes f = ether(kPeer, kMac, 0x0800, 2, 1);
	ray_debug = 1;
	ray_debug_dump_tx = 1;
	vxhost::console_clear();
	send(f);
	start();
	const std::string d = vxhost::console();
	ray_debug = 0;
	ray_debug_dump_tx = 0;
	/* 24 + 6 + 2 + 2 bytes: two full lines and one of two bytes. */
	EXPECT_NE(d.find("ray0: pkt dump:\n 08 00 00 00 02 00 00 00 00 07 00 00 8f 12 34 56\n"
			 " 02 8f 12 34 56 01 00 00 aa aa 03 00 00 00 08 00\n 20 27\n"),
	    std::string::npos) << d;
	// Only deactivation is supported, and after it requests fail with ENXIO.
	EXPECT_EQ(ray_ca_activate(&sc->sc_dev, DVACT_ACTIVATE), EOPNOTSUPP);
	EXPECT_EQ(ray_ca_activate(&sc->sc_dev, DVACT_DEACTIVATE), 0);
	EXPECT_EQ(ioctl(SIOCSIFFLAGS), ENXIO) << "a deactivated interface takes no requests";
}

/* ---- Frames out ---- */

Bytes
wlan_header(uint8_t fc1, const uint8_t *a1, const uint8_t *a2, const uint8_t *a3)
{
	// As wlan_data(), without a body: for frames the driver should send, with fc1 giving the
	// direction. 0x00 is station to station and 0x01 towards an access point.
	Bytes h(24, 0);
	h[0] = 0x08;
	h[1] = fc1;
	::memcpy(h.data() + 4, a1, 6);
	::memcpy(h.data() + 10, a2, 6);
	::memcpy(h.data() + 16, a3, 6);
	return h;
}

TEST_F(RayTest, AdHocFramesLeaveWithTheSnapHeaderAndAreCapturedAs80211)
{
	up();
	Bytes f = ether(kPeer, kMac, 0x0800, 46, 1);
	// The first mbuf ends 6 bytes into the payload, so the frame has to be copied from two pieces.
	send(f, 20);
	start();
	ASSERT_EQ(card->air().size(), 1u);
	Bytes want = wlan_header(0x00, kPeer, kMac, kAdhocBssid);
	want.insert(want.end(), kSnap, kSnap + 6);
	// From byte 12 on: the Ethernet addresses have moved into the 802.11 header, and the type
	// continues the SNAP header.
	want.insert(want.end(), f.begin() + 12, f.end());
	EXPECT_EQ(card->air()[0].frame, want);
	// The default rate, sc_deftxrate, as no other was asked for.
	EXPECT_EQ(card->air()[0].rate, 3);
	ASSERT_EQ(g_captured.size(), 1u);
	EXPECT_EQ(g_captured[0], want);
	EXPECT_EQ(ifp->if_stats.ifs_out_packets, 1u);
	w.ticks(1);
	// The transmit block is released once the card has finished with it, not at the hand-over.
	EXPECT_EQ(ccs_status(0), 0);
}

TEST_F(RayTest, InfrastructureFramesGoToTheAccessPoint)
{
	up();
	card->set_ap({0x00, 0x40, 0x96, 0x01, 0x02, 0x03});
	struct if_request ifr = {};
	ifr.ifr_u.ifru_value = RAY_MEDIA_INFRA;
	ASSERT_EQ((*ifp->if_op_ioctl)(ifp, SIOCSIFMEDIA, &ifr), 0);
	w.ticks(5);
	/* The updates the join schedules are checked before its continuation runs. */
	EXPECT_EQ(card->commands(), (Bytes{7, 4, 8}));
	ASSERT_TRUE(sc->sc_havenet);
	Bytes f = ether(kPeer, kMac, 0x0806, 28, 2);
	send(f);
	start();
	ASSERT_EQ(card->air().size(), 1u);
	// Towards an access point the first address is the access point's and the third the final
	// destination's; in ad-hoc mode the destination is first and the network id third.
	Bytes want = wlan_header(0x01, kAp, kMac, kPeer);
	want.insert(want.end(), kSnap, kSnap + 6);
	want.insert(want.end(), f.begin() + 12, f.end());
	EXPECT_EQ(card->air()[0].frame, want);
	struct if_media_request imr = {};
	ASSERT_EQ((*ifp->if_op_ioctl)(ifp, SIOCGIFMEDIA, &imr), 0);
	EXPECT_EQ(imr.imr_active, 0x84);
	EXPECT_EQ(imr.imr_status, 3);
}

TEST_F(RayTest, WithLink0TheEthernetHeaderFollowsAndLengthFramesAreDropped)
{
	up(IFFL_LINK0);
	// 46 in the type field is a length, not a protocol. With the Ethernet header kept, such a
	// frame is refused and counted as an output error.
	send(ether(kPeer, kMac, 46, 46, 3));
	start();
	EXPECT_TRUE(card->air().empty());
	EXPECT_EQ(ifp->if_stats.ifs_out_errors, 1u);
	Bytes f = ether(kPeer, kMac, 0x0800, 60, 4);
	// Splits inside the 14-byte Ethernet header, so the driver can't expect to find the header in
	// the first mbuf.
	send(f, 10);
	start();
	ASSERT_EQ(card->air().size(), 1u);
	Bytes want = wlan_header(0x00, kPeer, kMac, kAdhocBssid);
	// The whole Ethernet frame follows the 802.11 header, with no SNAP header between them.
	want.insert(want.end(), f.begin(), f.end());
	EXPECT_EQ(card->air()[0].frame, want);
	ASSERT_EQ(g_captured.size(), 1u);
	EXPECT_EQ(g_captured[0], f) << "listeners do not see the card's header";
}

TEST_F(RayTest, AnLlcFrameKeepsItsWholePayload)
{
	up();
	// A type of 50 is a length, so the payload already begins with its own LLC header.
	Bytes f = ether(kPeer, kMac, 50, 50, 5);
	send(f);
	start();
	ASSERT_EQ(card->air().size(), 1u);
	Bytes want = wlan_header(0x00, kPeer, kMac, kAdhocBssid);
	// From byte 14: the Ethernet header goes away entirely and no SNAP header is added.
	want.insert(want.end(), f.begin() + 14, f.end());
	EXPECT_EQ(card->air()[0].frame, want);
}

TEST_F(RayTest, ThreeFramesGoInOneHandOverAlongTheLinks)
{
	up();
	// Counted relative to now, since the bring-up has handed over commands already.
	unsigned before = card->handovers();
	std::vector<Bytes> sent;
	// Lengths of 100, 101 and 102 give frames of 132, 133 and 134 bytes, so frames in the wrong
	// order show up by size.
	for (int i = 0; i < 3; i++) {
		sent.push_back(ether(kPeer, kMac, 0x0800, 100 + i, 10 + i));
		send(sent.back());
	}
	start();
	EXPECT_EQ(card->handovers(), before + 1);
	ASSERT_EQ(card->air().size(), 3u);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(card->air()[i].frame.size(), 24u + 6 + 2 + 100 + i);
	// The third byte of a transmit block is the index of the next one: 0 leads to 1, 1 to 2, and
	// 0xff ends the chain. The card needs to be told just the first.
	EXPECT_EQ(card->mem(0x400 + 2), 1);
	EXPECT_EQ(card->mem(0x410 + 2), 2);
	EXPECT_EQ(card->mem(0x420 + 2), 0xff);
	EXPECT_EQ(ifp->if_stats.ifs_out_packets, 3u);
	w.ticks(2);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(ccs_status(i), 0);
}

TEST_F(RayTest, ACardBusyAtTheHandOverDropsTheBatch)
{
	up();
	for (int i = 0; i < 3; i++)
		send(ether(kPeer, kMac, 0x0800, 50, 20 + i));
	// Idle when the blocks are taken, busy when the chain is handed over, after the frames have
	// left the queue.
	card->script_polls({false, true});
	start();
	EXPECT_EQ(vxhost::console(), "ray0: dropping tx packets device busy\n");
	EXPECT_TRUE(card->air().empty());
	EXPECT_EQ(ifp->if_stats.ifs_out_errors, 3u);
	EXPECT_EQ(ifp->if_stats.ifs_out_packets, 0u);
	// A block left in use here would be lost to later frames, as the card was never told of it.
	for (int i = 0; i < 14; i++)
		EXPECT_EQ(ccs_status(i), 0);
	// The frames are dropped, not put back for another try.
	EXPECT_EQ(ifp->if_sendq.ifq_count, 0);
}

/* ---- Frames in ---- */

Bytes
snap_body(uint16_t type, size_t n, uint32_t seed)
{
	// Body of a received frame: SNAP header, type, then n bytes of seed + i * 13. That is 8 bytes
	// before the payload.
	Bytes b(kSnap, kSnap + 6);
	b.push_back((uint8_t)(type >> 8));
	b.push_back((uint8_t)type);
	for (size_t i = 0; i < n; i++)
		b.push_back((uint8_t)(seed + i * 13));
	return b;
}

void
rx(RayTest &t, const Bytes &f, std::vector<sim::RayCard::Fragment> frags = {}, int total = -1)
{
	// By default the whole frame lies in one piece at 0x8000, the start of the receive ring,
	// described by block 64.
	if (frags.empty())
		frags = {{64, 0x8000, (uint16_t)f.size()}};
	t.card->receive(f, frags, total);
	// The interrupt is noted by receive() and served while this time runs; between the two a test
	// can still alter the card's memory.
	t.w.run_us(100);
}

TEST_F(RayTest, ReceivedFramesByDirection)
{
	up();
	const uint8_t src3[6] = {0x02, 0x33, 0x33, 0x33, 0x33, 0x33};
	Bytes body = snap_body(0x0800, 40, 1);
	// The flags say where the source address is. 0x00, station to station, has it second; 0x02,
	// from an access point, has it third. Frames to an access point (0x01) or between two (0x03)
	// are not for this station and are dropped.
	struct Row {
		uint8_t flags;
		bool delivered;
		const uint8_t *src;
	} rows[] = {{0x00, true, kPeer}, {0x02, true, src3}, {0x01, false, nullptr}, {0x03, false, nullptr}};
	for (auto &r : rows) {
		g_input.clear();
		g_captured.clear();
		rx(*this, wlan_data(r.flags, kMac, kPeer, src3, body));
		// Checked for the dropped frames as well: their blocks have to go back too.
		EXPECT_EQ(card->card_ccs_in_use(), -1);
		if (!r.delivered) {
			EXPECT_TRUE(g_input.empty()) << "flags " << (int)r.flags;
			continue;
		}
		ASSERT_EQ(g_input.size(), 1u) << "flags " << (int)r.flags;
		Bytes want(kMac, kMac + 6);
		want.insert(want.end(), r.src, r.src + 6);
		// Skips the six SNAP bytes; the type that follows them completes the Ethernet header.
		want.insert(want.end(), body.begin() + 6, body.end());
		EXPECT_EQ(g_input[0], want);
		EXPECT_EQ(g_captured.size(), 1u);
	}
	EXPECT_EQ(ifp->if_stats.ifs_in_packets, 2u);
}

TEST_F(RayTest, AFrameWithoutSnapIsTakenOnlyWithLink0)
{
	up();
	// An Ethernet frame as body begins with an address instead of aa aa 03, which is how the other
	// framing is told apart.
	Bytes body = ether(kMac, kPeer, 0x0800, 30, 7);
	rx(*this, wlan_data(0x00, kMac, kPeer, kAdhocBssid, body));
	EXPECT_TRUE(g_input.empty());
	ifp->if_status_flags |= IFFL_LINK0;
	rx(*this, wlan_data(0x00, kMac, kPeer, kAdhocBssid, body));
	ASSERT_EQ(g_input.size(), 1u);
	EXPECT_EQ(g_input[0], body);
}

TEST_F(RayTest, FragmentsWrapAtTheEndOfTheRing)
{
	up();
	// 24 bytes of 802.11 header and 8 of SNAP and type make the 32 taken off, so the frame is
	// 0x280 bytes long.
	Bytes body = snap_body(0x0800, 0x280 - 32, 3);
	Bytes f = wlan_data(0x00, kMac, kPeer, kAdhocBssid, body);
	ASSERT_EQ(f.size(), 0x280u);
	// The ring ends at 0xc000. The first piece starts at 0xbf00, so 0x100 of its 0x200 bytes lie
	// before the end and the other 0x100 continue at 0x8000. The second adds 0x80, and its block,
	// 90, does not follow 64: the link has to be used.
	rx(*this, f, {{64, 0xbf00, 0x200}, {90, 0x9000, 0x80}});
	ASSERT_EQ(g_input.size(), 1u);
	Bytes want(kMac, kMac + 6);
	want.insert(want.end(), kPeer, kPeer + 6);
	want.insert(want.end(), body.begin() + 6, body.end());
	EXPECT_EQ(g_input[0], want);
	EXPECT_EQ(card->card_ccs_in_use(), -1);
}

TEST_F(RayTest, BadTotalsAndLinksAreDroppedAndEveryBlockGoesBack)
{
	up();
	// 24 + 8 + 40 = 72 bytes, the correct total for the rows below.
	Bytes f = wlan_data(0x00, kMac, kPeer, kAdhocBssid, snap_body(0x0800, 40, 4));
	// Each row breaks one rule: a total above 2048, a total below the 24-byte header, pieces
	// adding up to 80 for a total of 72, pieces adding up to 40 for 72, and a buffer below the
	// ring's start. Each costs one input error and no block.
	struct Row {
		const char *what;
		std::vector<sim::RayCard::Fragment> frags;
		int total;
		uint64_t errors;
		const char *line;
	} rows[] = {
	    {"2049 total", {{64, 0x8000, 72}}, 2049, 1, ""},
	    {"23 total", {{64, 0x8000, 23}}, 23, 1, ""},
	    {"fragments past the total", {{64, 0x8000, 40}, {65, 0x8100, 40}}, 72, 1, ""},
	    {"fragments short of the total", {{64, 0x8000, 40}}, 72, 1, ""},
	    {"buffer outside the ring", {{64, 0x7000, 72}}, 72, 1, ""},
	};
	for (auto &r : rows) {
		uint64_t before = ifp->if_stats.ifs_in_errors;
		vxhost::console_clear();
		rx(*this, f, r.frags, r.total);
		EXPECT_TRUE(g_input.empty()) << r.what;
		EXPECT_EQ(ifp->if_stats.ifs_in_errors - before, r.errors) << r.what;
		EXPECT_EQ(card->card_ccs_in_use(), -1) << r.what;
	}
	/* A link above 127 ends the walk like one below 64. */
	for (uint8_t bad : {0x10, 0xc8}) {
		vxhost::console_clear();
		card->receive(f, {{64, 0x8000, 40}, {66, 0x8100, 32}});
		// Block 64 is at 0x400 + 16 * 64 = 0x800, with its link at byte 8. Changed before the
		// interrupt is served, so the driver meets the bad index after one good block.
		card->poke(0x800 + 8, bad);
		w.run_us(100);
		char line[64];
		::snprintf(line, sizeof(line), "ray_recv: bad ccs index 0x%x\n", bad);
		EXPECT_EQ(vxhost::console(), line);
		EXPECT_TRUE(g_input.empty());
		// The block already visited is given back even though the rest of the chain can't be
		// followed.
		EXPECT_EQ(card->mem(0x800), 0);
		card->poke(0x820, 0);	/* never reached: the card's to take back */
	}
	/* A chain that comes back on itself. */
	uint64_t before = ifp->if_stats.ifs_in_errors;
	card->receive(f, {{64, 0x8000, 20}, {65, 0x8100, 20}});
	// Block 65 now links back to 64. The walk must notice this and stop, with one error and both
	// blocks returned.
	card->poke(0x810 + 8, 64);
	w.run_us(100);
	EXPECT_TRUE(g_input.empty());
	EXPECT_EQ(ifp->if_stats.ifs_in_errors - before, 1u);
	EXPECT_EQ(card->card_ccs_in_use(), -1);
}

// An 802.11 authentication frame: type byte 0xb0, the 24-byte header, then algorithm, sequence
// number at 26 and status. Sequence 1 is a request and 2 the answer.
Bytes
auth_frame(const uint8_t *dst, const uint8_t *src, const uint8_t *bssid, uint8_t seq)
{
	Bytes a(30, 0);
	a[0] = 0xb0;
	::memcpy(a.data() + 4, dst, 6);
	::memcpy(a.data() + 10, src, 6);
	::memcpy(a.data() + 16, bssid, 6);
	a[26] = seq;
	return a;
}

TEST_F(RayTest, AnAdHocPeerIsAnsweredAndAskedBeforeTheNextDataFrame)
{
	up();
	// The peer's request is answered at once with sequence 2.
	rx(*this, auth_frame(kMac, kPeer, kAdhocBssid, 1));
	ASSERT_EQ(card->air().size(), 1u);
	EXPECT_EQ(card->air()[0].frame, auth_frame(kPeer, kMac, kAdhocBssid, 2));
	EXPECT_EQ(sc->sc_authstate, 3);
	EXPECT_NE(vxhost::console().find("b0 00 00 00 "), std::string::npos) << "the request is dumped";
	w.ticks(1);
	// The peer has been let in, but this station has not asked it in return, so the first start
	// sends its own request in place of the data.
	send(ether(kPeer, kMac, 0x0800, 40, 9));
	start();
	ASSERT_EQ(card->air().size(), 2u);
	EXPECT_EQ(card->air()[1].frame, auth_frame(kPeer, kMac, kAdhocBssid, 1));
	EXPECT_EQ(sc->sc_authstate, 1);
	w.ticks(1);
	// The data frame follows on the next start, without waiting for the peer's answer, which
	// arrives further down.
	start();
	ASSERT_EQ(card->air().size(), 3u);
	EXPECT_EQ(card->air()[2].frame[0], 0x08);
	rx(*this, auth_frame(kMac, kPeer, kAdhocBssid, 2));
	EXPECT_EQ(sc->sc_authstate, 2);
}

/* ---- Requests ---- */

TEST_F(RayTest, NetworkNameRequests)
{
	up();
	auto *u = static_cast<uint8_t *>(vxhost::user_low(33));
	// One more than the 32 bytes a name may have.
	u[0] = 33;
	EXPECT_EQ(ioctl(SIOCS80211NWID, vxhost::uaddr(u)), EINVAL);
	::memset(u, 0, 33);
	u[0] = 12;
	::memcpy(u + 1, "NETWORK_NAME", 12);
	EXPECT_EQ(ioctl(SIOCS80211NWID, vxhost::uaddr(u)), 0);
	EXPECT_TRUE(card->commands().empty()) << "the same name starts nothing";
	EXPECT_EQ(ioctl(0xc0206999), EINVAL) << "an unknown request";
}

TEST_F(RayTest, AnAddressBringsTheCardUpAndAnIpv4OneReachesArp)
{
	ASSERT_NE(insert(), nullptr);
	struct sockaddr sa = {};
	sa.sa_len = 16;
	// The family decides whether arp_ifinit() is called; setting an address brings the interface
	// up either way.
	sa.sa_family = AF_INET;
	struct ifaddr ifa = {};
	ifa.ifa_addr = &sa;
	ASSERT_EQ((*ifp->if_op_ioctl)(ifp, SIOCSIFADDR, &ifa), 0);
	EXPECT_NE(ifp->if_status_flags & IFFL_UP, 0);
	EXPECT_NE(ifp->if_status_flags & IFFL_RUNNING, 0);
	ASSERT_EQ(g_arp.size(), 1u);
	EXPECT_EQ(g_arp[0], &ifa);
	w.ticks(5);
	EXPECT_TRUE(sc->sc_havenet);
	/* A failing enable is returned and leaves the interface down. */
	ifp->if_status_flags &= ~IFFL_UP;
	ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0);
	// Takes effect at the next power-up, which the address request below causes.
	card->setup().self_test = 0x40;
	vxhost::console_clear();
	EXPECT_EQ((*ifp->if_op_ioctl)(ifp, SIOCSIFADDR, &ifa), EIO);
	EXPECT_EQ(ifp->if_status_flags & IFFL_UP, 0);
	// Still the single entry from before: ARP must not learn of an address whose enable failed.
	EXPECT_EQ(g_arp.size(), 1u);
	EXPECT_NE(vxhost::console().find("ray0: card failed self test: status 64\n"), std::string::npos);
}

TEST_F(RayTest, InterfaceFlagsEnableAndDisableTheCard)
{
	up();
	ifp->if_status_flags &= ~IFFL_UP;
	ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0);
	EXPECT_FALSE(w.pcic.powered(0));
	// Taking the interface down also removes the interrupt handler, since the card is about to
	// lose power.
	EXPECT_EQ(sc->sc_ih, nullptr);
	EXPECT_EQ(ifp->if_status_flags & IFFL_RUNNING, 0);
	ifp->if_status_flags |= IFFL_UP;
	ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0);
	EXPECT_TRUE(w.pcic.powered(0));
	w.ticks(5);
	EXPECT_TRUE(sc->sc_havenet);
}

TEST_F(RayTest, SeventeenGroupsMakeTheCardPromiscuousAndSixteenAreListed)
{
	up();
	// Sixteen groups is the most the card's list can hold, so this is the last count without
	// promiscuous mode.
	for (int i = 1; i <= 16; i++)
		add_group(*this, (uint8_t)i);
	w.ticks(20);
	ASSERT_FALSE(card->mcast_lists().empty());
	EXPECT_EQ(card->mcast_lists().back().size(), 16u);
	std::vector<int> lasts;
	for (auto &a : card->mcast_lists().back())
		lasts.push_back(a[5]);
	// The order within the list is left open; the sort makes the check one for presence alone.
	std::sort(lasts.begin(), lasts.end());
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(lasts[i], i + 1);
	EXPECT_EQ(sc->sc_promisc, 0);
	// The seventeenth does not fit. The driver sets both flags and receives everything through
	// parameter 0x16.
	add_group(*this, 17);
	w.ticks(20);
	EXPECT_NE(ifp->if_status_flags & IFFL_ALLMULTI, 0);
	EXPECT_NE(ifp->if_status_flags & IFFL_PROMISC, 0);
	EXPECT_EQ(sc->sc_promisc, 1);
	ASSERT_FALSE(card->updates().empty());
	EXPECT_EQ(card->updates().back(), (std::pair<uint8_t, Bytes>{0x16, {1}}));
}

// The request lies in vxhost's user memory, so that its address fits the 32 bits of ioctl(). r_len
// is a byte and the data must fit r_data; with no data the request suits reading.
struct ray_param_request *
user_request(uint8_t id, Bytes data = {})
{
	auto *pr = vxhost::user_new<struct ray_param_request>();
	::memset(pr, 0, sizeof(*pr));
	pr->r_paramid = id;
	pr->r_len = (uint8_t)data.size();
	if (!data.empty())
		::memcpy(pr->r_data, data.data(), data.size());
	return pr;
}

TEST_F(RayTest, ParameterRequestsRoundTripThroughTheCard)
{
	up();
	// The model has to know the size of the parameter for the length check and for the later
	// report.
	card->set_param_size(0x20, 2);
	auto *pr = user_request(0x20, {0x12, 0x34});
	ASSERT_EQ(ioctl(SIOCSRAYPARAM, vxhost::uaddr(pr)), 0);
	EXPECT_EQ(pr->r_failcause, 0u);
	EXPECT_EQ(card->param(0x20), (Bytes{0x12, 0x34}));
	w.ticks(5);
	// The update itself is command 2; the start that comes after it applies the new value.
	EXPECT_EQ(card->commands().front(), 2);
	EXPECT_NE(std::find(card->commands().begin(), card->commands().end(), 6), card->commands().end())
	    << "a new start follows a user update";
	auto *rp = user_request(0x20);
	ASSERT_EQ(ioctl(SIOCGRAYPARAM, vxhost::uaddr(rp)), 0);
	EXPECT_EQ(rp->r_failcause, 0u);
	EXPECT_EQ(rp->r_len, 2);
	EXPECT_EQ(rp->r_data[0], 0x12);
	EXPECT_EQ(rp->r_data[1], 0x34);
	// One wait for the update and one for the report: both requests sleep until the card answers.
	EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), "waiting cmd"), 2);
}

TEST_F(RayTest, ASecondCallerWaitsCmdInUse)
{
	up();
	int second = -1;
	// Runs while the first request sleeps and the command slot is taken, the only point where a
	// second caller can collide with it.
	while_waiting = [&] {
		auto *p2 = user_request(0x21);
		second = ioctl(SIOCGRAYPARAM, vxhost::uaddr(p2));
	};
	auto *pr = user_request(0x20);
	ASSERT_EQ(ioctl(SIOCGRAYPARAM, vxhost::uaddr(pr)), 0);
	// The interrupted sleep's error reaches the second caller, while the first request goes on and
	// succeeds.
	EXPECT_EQ(second, EINTR);
	EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), "cmd in use"), 1);
}

TEST_F(RayTest, AStoppedCardFailsTheWaitingRequest)
{
	up();
	// Holds the report, command 3, so the request is still waiting when the hook takes the
	// interface down.
	card->hold_next(3, 1);
	while_waiting = [&] {
		ifp->if_status_flags &= ~IFFL_UP;
		ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0);
	};
	auto *pr = user_request(0x20);
	EXPECT_EQ(ioctl(SIOCGRAYPARAM, vxhost::uaddr(pr)), EIO);
	// Stopping the card must wake the request with a cause of its own, or it would sleep on for an
	// answer that can't come.
	EXPECT_EQ(pr->r_failcause, 0x100u);
	/* Not running: refused at once. */
	pr = user_request(0x20);
	EXPECT_EQ(ioctl(SIOCGRAYPARAM, vxhost::uaddr(pr)), EIO);
	EXPECT_EQ(pr->r_failcause, 0x100u);
}

TEST_F(RayTest, ARequestTheCardNeverCompletesFailsAfter30Seconds)
{
	up();
	// One update and one report are held, one for each pass of the loop.
	card->hold_next(2, 1);
	card->hold_next(3, 1);
	for (u_long cmd : {SIOCSRAYPARAM, SIOCGRAYPARAM}) {
		auto *pr = user_request(0x20, {1});
		int start = hardclock_ticks;
		EXPECT_EQ(ioctl(cmd, vxhost::uaddr(pr)), EIO);
		EXPECT_EQ(pr->r_failcause, 0x100u);
		// Measured in clock ticks: neither an early return nor a second wait is allowed.
		EXPECT_EQ(hardclock_ticks - start, 30 * hz);
	}
	/* The next request is not blocked by the abandoned ones. */
	auto *pr = user_request(0x20);
	EXPECT_EQ(ioctl(SIOCGRAYPARAM, vxhost::uaddr(pr)), 0);
}

TEST_F(RayTest, SettingParametersNeedsPrivilegeReadingThemDoesNot)
{
	up();
	// Static, hence zeroed: just the pointers from process to credentials are filled in.
	static struct ucred cred;
	static struct pcred pc;
	static struct proc p;
	pc.pc_ucred = &cred;
	p.p_cred = &pc;
	g_proc = &p;
	vxhost::set_superuser(false);
	auto *pr = user_request(0x20, {1});
	// Refused before anything reaches the card, as the empty update list shows.
	EXPECT_EQ(ioctl(SIOCSRAYPARAM, vxhost::uaddr(pr)), EPERM);
	EXPECT_TRUE(card->updates().empty());
	EXPECT_EQ(ioctl(SIOCGRAYPARAM, vxhost::uaddr(pr)), 0);
	vxhost::set_superuser(true);
	EXPECT_EQ(ioctl(SIOCSRAYPARAM, vxhost::uaddr(pr)), 0);
	// The fixture's other requests run without a process.
	g_proc = nullptr;
}

/* ---- Dumps ---- */

std::string
dump(const Bytes &b, int width, int groups, int flags)
{
	// Cleared first, so that the result is this dump alone.
	vxhost::console_clear();
	hexdump(b.data(), (int)b.size(), width, groups, flags);
	return vxhost::console();
}

TEST(RayHexdump, Table)
{
	// Covers the edges of the printable range: 0x01 and 0x80 become dots, while 0x7f and the blank
	// are printed as they are.
	Bytes abc = {'A', 'B', 'C', 0x01, 'D', 0x7f, 0x80, ' '};
	Bytes zeros(48, 0);
	Bytes twenty(20);
	for (int i = 0; i < 20; i++)
		twenty[i] = (uint8_t)('a' + i);
	/* A short last line is padded so that its characters line up with the full ones. */
	const std::string partial = std::string("10: 71 72 73 74") + std::string(43, ' ') + "qrst\n";
	const std::string full_first =
	    "00: 61 62 63 64  65 66 67 68  69 6a 6b 6c  6d 6e 6f 70    abcd efgh ijkl mnop\n";
	const std::string twenty_want = full_first + partial;
	struct Row {
		const Bytes *data;
		// Flag 0x1 prints repeated lines in full, 0x2 leaves out the offset and 0x4 the
		// characters. Without 0x1 the 48 zero bytes shrink to one line, a star and the end offset,
		// 0x30.
		int width, groups, flags;
		const char *want;
	} rows[] = {
	    {&abc, 8, 2, 0, "00: 41 42 43 01  44 7f 80 20    ABC. D\x7f. \n"},
	    {&abc, 8, 2, 0x2, "41 42 43 01  44 7f 80 20    ABC. D\x7f. \n"},
	    {&abc, 8, 2, 0x4, "00: 41 42 43 01  44 7f 80 20 \n"},
	    {&twenty, 16, 4, 0,
		twenty_want.c_str()},
	    {&zeros, 16, 4, 0,
		"00: 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00    .... .... .... ....\n"
		"*\n"
		"30\n"},
	    {&zeros, 16, 4, 0x1,
		"00: 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00    .... .... .... ....\n"
		"10: 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00    .... .... .... ....\n"
		"20: 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00    .... .... .... ....\n"},
	};
	for (auto &r : rows)
		EXPECT_EQ(dump(*r.data, r.width, r.groups, r.flags), r.want);
	/* Equal lines in the middle: one star, then the next line with its offset. */
	Bytes mid(40, 0);
	// Byte 39 is the last of the third line, which makes that line differ from the two before it.
	mid[39] = 'z';
	EXPECT_EQ(dump(mid, 16, 4, 0x4),
	    "00: 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00 \n"
	    "*\n"
	    "20: 00 00 00 00  00 00 00 7a \n");
}

/* ---- The randomised scheduler oracle ---- */

/*
 * Seeded runs mix transmits, multicast joins and leaves, parameter requests, network
 * name and media changes with card delays, busy periods, lost completion interrupts and
 * failing commands. After every step the command bits obey their rules (at most one
 * sub-command, and bit 0x0001 with it) and no command block is both free and in use;
 * at the end every scheduled bit has run or been cancelled, every block is back, every
 * frame reached the air once and in order or was counted, and the mbufs are back.
 */
TEST_F(RayTest, RandomisedSchedulerOracle)
{
	up();
	card->set_ap({0x00, 0x40, 0x96, 0x01, 0x02, 0x03});
	// Taken after the bring-up, so that the comparison at the end covers just what the runs
	// allocate.
	const long mbufs_before = mbw::mbufs_in_use();
	const uint64_t oerr0 = ifp->if_stats.ifs_out_errors;
	// A seed fixes its run's choices, but all forty share one interface and card, so the state a
	// run starts from also depends on the runs before it.
	for (unsigned seed = 1; seed <= 40; seed++) {
		std::mt19937 rng(seed);
		auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
		std::vector<uint32_t> sent;
		// Air and error counters run on across the seeds; these marks limit the final count to
		// this one.
		size_t air0 = card->air().size();
		uint64_t oerr_seed = ifp->if_stats.ifs_out_errors;
		std::set<int> joined;
		// Leaves each seed its own range of frame numbers; 200 steps of at most 4 frames stay far
		// below 100000.
		uint32_t next_id = seed * 100000;
		int last = -1;
		auto check = [&](int step) {
			// The high byte holds the sub-commands, the low one the marker 0x0001.
			const int sub = sc->sc_running & 0xff00;
			ASSERT_LE(__builtin_popcount(sub), 1) << "seed " << seed << " step " << step;
			if (sub) {
				ASSERT_TRUE(sc->sc_running & 0x0001) << "seed " << seed << " step " << step;
			}
			// A stopped card has no power, so its status bytes say nothing about the driver's
			// blocks.
			if (!(ifp->if_status_flags & IFFL_RUNNING))
				return;
			for (int i = 14; i < 64; i++)
				ASSERT_EQ(sc->sc_ccsinuse[i] != 0, ccs_status(i) != 0)
				    << "ccs " << i << " seed " << seed << " step " << step << " cmd " << (int)card->mem(0x400 + 16 * i + 1)
				    << " status " << (int)ccs_status(i) << " inuse " << (int)sc->sc_ccsinuse[i] << " running " << sc->sc_running << " last " << last;
		};
		for (int step = 0; step < 200; step++) {
			int what = pick(0, 11);
			last = what;
			switch (what) {
			case 0:
			case 1: {
				int n = pick(1, 4);
				for (int k = 0; k < n; k++) {
					// At least 20 bytes of payload, so that the four-byte frame number always fits
					// at its start.
					Bytes f = ether(kPeer, kMac, 0x0800, (size_t)pick(20, 1400), next_id);
					::memcpy(f.data() + 14, &next_id, 4);
					sent.push_back(next_id++);
					// Half of the frames have the Ethernet header alone in the first mbuf.
					send(f, pick(0, 1) ? 0 : 14);
				}
				start();
				break;
			}
			case 2: {
				// Twenty possible groups let a run cross the limit of sixteen in both directions.
				int g = pick(1, 20);
				struct if_request ifr = {};
				ifr.ifr_u.ifru_addr.sa_len = 16;
				ifr.ifr_u.ifru_addr.sa_family = AF_UNSPEC;
				const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x01, (uint8_t)g};
				::memcpy(ifr.ifr_u.ifru_addr.sa_data, group, 6);
				// A group is left if this seed has joined it and joined otherwise, so the same
				// number switches it to and fro.
				bool in = joined.count(g);
				(void)(*ifp->if_op_ioctl)(ifp, in ? SIOCDELMULTI : SIOCADDMULTI, &ifr);
				if (in)
					joined.erase(g);
				else
					joined.insert(g);
				break;
			}
			case 3: {
				auto *pr = user_request((uint8_t)pick(0x20, 0x22), {(uint8_t)pick(0, 255)});
				int e = ioctl(pick(0, 1) ? SIOCSRAYPARAM : SIOCGRAYPARAM, vxhost::uaddr(pr));
				// Held up or failed commands may end in EIO; other errors are wrong. Whatever the
				// result, the request must not still be marked as waiting.
				ASSERT_TRUE(e == 0 || e == EIO) << e;
				ASSERT_NE(pr->r_failcause, (uint32_t)RAY_FAILCAUSE_WAITING);
				break;
			}
			case 4: {
				static const char *names[] = {"NETWORK_NAME", "ALPHA", "BETA"};
				const char *nm = names[pick(0, 2)];
				auto *u = static_cast<uint8_t *>(vxhost::user_low(33));
				::memset(u, 0, 33);
				u[0] = (uint8_t)::strlen(nm);
				::memcpy(u + 1, nm, u[0]);
				ASSERT_EQ(ioctl(SIOCS80211NWID, vxhost::uaddr(u)), 0);
				break;
			}
			case 5: {
				struct if_request ifr = {};
				ifr.ifr_u.ifru_value = pick(0, 1) ? RAY_MEDIA_INFRA : RAY_MEDIA_ADHOC;
				ASSERT_EQ((*ifp->if_op_ioctl)(ifp, SIOCSIFMEDIA, &ifr), 0);
				break;
			}
			case 6:
				card->set_latency((uint64_t)pick(1, 500) * 100);
				break;
			case 7:
				// Between 1 and 80 polls lies on both sides of the 51 after which the driver gave
				// up in the earlier test, so some waits succeed and others end in a retry.
				card->busy_for_polls((unsigned)pick(1, 80));
				break;
			case 8: {
				// Download, parameter update and multicast list may each lose their completion
				// interrupt.
				static const uint8_t codes[] = {1, 2, 4};
				card->no_interrupt_next(codes[pick(0, 2)], 1);
				break;
			}
			case 9:
				card->fail_next(pick(0, 1) ? 4 : 2, 1);
				break;
			case 10:
				// Repeated failures may have disabled the card; it is brought up again here. For a
				// running one the request is repeated one time in eight.
				if (!(ifp->if_status_flags & IFFL_RUNNING) || pick(0, 7) == 0) {
					ifp->if_status_flags |= IFFL_UP;
					(void)ioctl(SIOCSIFFLAGS);
				}
				break;
			default:
				w.ticks(pick(1, 60));
				break;
			}
			check(step);
			// A failed ASSERT in the lambda returns from the lambda alone, so the test has to stop
			// itself.
			if (HasFatalFailure())
				return;
		}
		/* Quiet: everything scheduled runs or is cancelled. */
		card->busy_for_polls(0);
		// Faults armed but not yet used would otherwise strike during the quiet period.
		card->clear_faults();
		w.ticks(2);
		if (!(ifp->if_status_flags & IFFL_RUNNING)) {
			ifp->if_status_flags |= IFFL_UP;
			ASSERT_EQ(ioctl(SIOCSIFFLAGS), 0) << "seed " << seed << vxhost::console();
		}
		// Longer than the 30 seconds after which an unfinished start is handed over again, and
		// than the retry and check timers.
		w.ticks(40 * hz);
		// Frames may still be queued if no block was free or no network was up when they were
		// sent.
		start();
		w.ticks(5);
		EXPECT_EQ(sc->sc_scheduled, 0) << "seed " << seed;
		EXPECT_EQ(sc->sc_running, 0) << "seed " << seed;
		EXPECT_EQ(command_ccs_in_use(), 0) << "seed " << seed << vxhost::console();
		for (int i = 0; i < 14; i++)
			EXPECT_EQ(ccs_status(i), 0) << "transmit ccs " << i << " seed " << seed;
		EXPECT_TRUE(sc->sc_havenet) << "seed " << seed << vxhost::console();
		EXPECT_EQ(ifp->if_sendq.ifq_count, 0) << "seed " << seed;
		/* Frames: in order, each at most once, the rest counted as output errors. */
		std::vector<uint32_t> got;
		for (size_t k = air0; k < card->air().size(); k++) {
			const Bytes &f = card->air()[k].frame;
			// Leaves out authentication and short frames. The number follows 24 bytes of header, 6
			// of SNAP and 2 of type, at 32, so 36 bytes are needed.
			if (f.size() < 36 || f[0] != 0x08)
				continue;
			uint32_t id;
			::memcpy(&id, f.data() + 32, 4);
			got.push_back(id);
		}
		// Walks the sent list once, moving past each match. A frame missing from the air is
		// skipped, but one that comes twice or too late finds nothing ahead and runs off the end.
		size_t at = 0;
		for (uint32_t id : got) {
			while (at < sent.size() && sent[at] != id)
				at++;
			ASSERT_LT(at, sent.size()) << "frame " << id << " out of order or twice, seed " << seed;
			at++;
		}
		// Nothing may vanish unnoticed: with 10 frames sent and 8 on the air, the error count must
		// have grown by 2.
		EXPECT_EQ(got.size() + (ifp->if_stats.ifs_out_errors - oerr_seed), sent.size()) << "seed " << seed;
		vxhost::console_clear();
	}
	(void)oerr0;
	EXPECT_EQ(mbw::mbufs_in_use(), mbufs_before);
}

} // namespace

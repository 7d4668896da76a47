// The wireless PC-Card front end: product matching by codes and by strings, the I/O
// configuration it takes, attach with the card powered only while used, Spectrum24 CF
// detection, the firmware download into the simulator's blank Symbol chip (which then
// starts as a Symbol card), and the image writer's bounds on a recording chip. The chip
// sits behind a card of this test's own (CIS, one 64-port I/O entry, the chip's window);
// the wi core is stood in for at its entry points, its own tests cover it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pcmcia_world.h"
#include "sim/dev/hermes.h"
#include "sim/dev/irq.h"
#include "sim/dev/pccard.h"

#include "kern/errno.h"
#include "kern/systm.h"
#include "dev/ic/wireg.h"
#include "dev/ic/wivar.h"
#include "dev/pcmcia/if_wi_pcmciavar.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"
#include "machine/host.h"

using namespace vx;
using sim::Hermes;
using Bytes = std::vector<uint8_t>;

namespace {

const uint8_t kMac[6] = {0x00, 0xa0, 0xf8, 0x01, 0x02, 0x03};

// A wireless card: its CIS names it and offers one I/O entry of 64 ports.
class WiCard : public sim::PcCard {
public:
	WiCard(sim::Clock &clock, Hermes::Firmware fw, uint16_t manf, uint16_t prod,
	    std::vector<std::string> strings, int ports = 64)
	    : line_([this](bool) { irq_changed(); }), chip(clock, &line_, fw, kMac)
	{
		ports_ = ports;
		Bytes c;
		auto add = [&](const Bytes &t) { c.insert(c.end(), t.begin(), t.end()); };
		add(sim::cis_vers_1(strings));
		add(sim::cis_tuple(0x20, {(uint8_t)manf, (uint8_t)(manf >> 8), (uint8_t)prod,
		    (uint8_t)(prod >> 8)}));
		add(sim::cis_tuple(0x21, {0x06, 0x00}));
		add(sim::cis_tuple(0x22, {0x04, 0x06, kMac[0], kMac[1], kMac[2], kMac[3], kMac[4], kMac[5]}));
		add(sim::cis_tuple(0x1a, {0x01, 0x01, 0x00, 0x02, 0x03}));
		// Index 1, I/O card, 16-bit ports on 5, 6 or 7 address lines, IRQ mask 0xdeb8.
		const uint8_t lines = ports == 128 ? 7 : ports == 64 ? 6 : 5;
		add(sim::cis_tuple(0x1b, {0xc1, 0x41, 0x18, (uint8_t)(0x60 | lines), 0x30, 0xb8, 0xde}));
		add(sim::cis_tuple(0x14, {}));
		c.push_back(0xff);
		set_cis(c);
	}
	uint64_t io_read(uint32_t port, unsigned size) override
	{
		uint64_t v = ~0ull;
		if (config_index() == 0 || !chip.read(port & mask(), size, v))
			return ~0ull;
		return v;
	}
	void io_write(uint32_t port, unsigned size, uint64_t v) override
	{
		if (config_index() != 0)
			chip.write(port & mask(), size, v);
	}
	bool ireq() const override { return config_index() != 0 && chip.irq_level(); }
	void reset() override
	{
		PcCard::reset();
		chip.power_reset();
		resets++;
	}
	uint64_t next_event() const override { return chip.next_event(); }
	void tick(uint64_t now) override { chip.tick(now); }

	uint32_t mask() const { return ports_ - 1; }
	sim::FnIrqLine line_;
	Hermes chip;
	int ports_ = 64;
	int resets = 0;
};

// ---- the wi core stood in for ----
struct Core {
	int attach_calls = 0, detach_calls = 0;
	bool had_mac = false;
	int attach_result = 0;
	bool chip_started = false;	// an INIT answered without a refusal
} g_core;

} // namespace

namespace vx {
int wi_attach(struct wi_softc *sc, const uint8_t *mac)
{
	g_core.attach_calls++;
	g_core.had_mac = mac != nullptr && std::memcmp(mac, kMac, 6) == 0;
	// What the core's reset does first: an INIT, answered with CMD and a status.
	bus_space_write_2(sc->sc_iot, sc->sc_ioh, WI_COMMAND, WI_CMD_INI);
	for (int i = 0; i < 2000; i++) {
		if (bus_space_read_2(sc->sc_iot, sc->sc_ioh, WI_EVENT_STAT) & WI_EV_CMD) {
			g_core.chip_started =
			    (bus_space_read_2(sc->sc_iot, sc->sc_ioh, WI_STATUS) & 0x7F00) == 0;
			bus_space_write_2(sc->sc_iot, sc->sc_ioh, WI_EVENT_ACK, WI_EV_CMD);
			break;
		}
		delay(100);
	}
	printf(" stood-in core\n");
	return g_core.attach_result;
}
int wi_detach(struct wi_softc *)
{
	g_core.detach_calls++;
	return 0;
}
int wi_activate(struct device *, int) { return 0; }
/* The hooks the world does not keep: counted. */
int g_sdhooks;
void *shutdownhook_establish(void (*)(void *), void *arg)
{
	g_sdhooks++;
	return arg;
}
void shutdownhook_disestablish(void *) { g_sdhooks--; }
void powerhook_disestablish(void *) { pcw::g_world->powerhooks--; }
int wi_intr(void *) { return 0; }
void wi_power(struct wi_softc *, int) {}
void wi_shutdown(struct wi_softc *) {}
} // namespace vx

namespace {

struct WiPcmcia : ::testing::Test {
	void SetUp() override
	{
		g_core = {};
		vx::g_sdhooks = 0;
		w.offer("wi", &wi_pcmcia_ca);
		sc = w.attach_pcic();
		ASSERT_NE(sc, nullptr);
		vxhost::console_clear();
	}
	std::shared_ptr<WiCard> insert(Hermes::Firmware fw, uint16_t manf, uint16_t prod,
	    std::vector<std::string> strings = {"VORLIX", "wireless", "1.0"}, int ports = 64)
	{
		auto card = std::make_shared<WiCard>(w.clock, fw, manf, prod, strings, ports);
		w.insert(0, card);
		w.settle();
		return card;
	}
	wi_pcmcia_softc *dev(const char *name = "wi0")
	{
		return reinterpret_cast<wi_pcmcia_softc *>(w.find(name));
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
	pcw::World w;
	pcic_softc *sc = nullptr;
};

TEST(WiPcmciaMatch, RowsByCodesAndByStrings)
{
	struct Row {
		int32_t manf, prod;
		const char *s0, *s1;
		int want;
	} rows[] = {
	    {0x0156, 0x0002, "x", "y", 1},			// row 4, codes
	    {0x0156, 0x0004, "x", "y", 0},
	    {-1, -1, "INTERSIL", "HFA384x/IEEE", 1},		// row 13, strings
	    {-1, -1, "INTERSIL", "HFA384x/IEEE2", 0},
	    {0xc00f, 0x1234, "corega K.K.", "Wireless LAN PCC-11", 1},	// row 7
	    {0x0274, 0x1612, "x", "y", 1},			// row 34 by codes
	    {0x1111, 0x2222, "NANOSPEED", "HFA384x/IEEE", 1},	// row 1 / 34 by strings
	    {0x02aa, 0x0002, "x", "y", 1},			// the last row
	    {0x026c, 0x0001, "x", "y", 1},			// Spectrum24 CF
	    {0x1111, 0x2222, "D-Link Corporation", "D-Link DWL-650H 11Mbps WLAN Adapter", 1},
	};
	for (const Row &r : rows) {
		struct pcmcia_card card{};
		card.cis1_info[0] = const_cast<char *>(r.s0);
		card.cis1_info[1] = const_cast<char *>(r.s1);
		struct pcmcia_attach_info pa{};
		pa.manufacturer = r.manf;
		pa.product = r.prod;
		pa.card = &card;
		EXPECT_EQ(wi_pcmcia_match(nullptr, nullptr, &pa), r.want) << r.s0 << " " << std::hex << r.manf;
	}
	EXPECT_EQ(wi_pcmcia_nproducts, 44u);
	EXPECT_EQ(wi_pcmcia_products[0].pp_cisinfo[1], std::string("SMC2632W"));
	EXPECT_EQ(wi_pcmcia_products[43].pp_vendor, 0x02aa);
}

TEST(WiPcmciaMatch, ValidatorWantsOneIoSpaceOf64Ports)
{
	struct pcmcia_config_table_entry cfe{};
	cfe.iftype = PCMCIA_IFTYPE_IO;
	cfe.num_iospace = 1;
	cfe.iospace[0].length = 64;
	cfe.num_memspace = 1;
	EXPECT_EQ(wi_pcmcia_validate_config(&cfe), 0);
	EXPECT_EQ(cfe.num_memspace, 0);
	cfe.iospace[0].length = 32;
	EXPECT_EQ(wi_pcmcia_validate_config(&cfe), EINVAL);
	cfe.iospace[0].length = 64;
	cfe.num_iospace = 2;
	EXPECT_EQ(wi_pcmcia_validate_config(&cfe), EINVAL);
	cfe.num_iospace = 1;
	cfe.iftype = PCMCIA_IFTYPE_MEMORY;
	EXPECT_EQ(wi_pcmcia_validate_config(&cfe), EINVAL);
}

TEST_F(WiPcmcia, PrismCardAttachesAndIsLeftPoweredDown)
{
	const int hooks = w.powerhooks;
	auto card = insert(Hermes::Firmware::Intersil, 0x0156, 0x0002);
	auto *psc = dev();
	ASSERT_NE(psc, nullptr) << vxhost::console();
	EXPECT_EQ(psc->sc_state, WI_PCMCIA_ATTACHED);
	EXPECT_EQ(psc->sc_symbol_cf, 0);
	EXPECT_EQ(g_core.attach_calls, 1);
	EXPECT_TRUE(g_core.had_mac);
	EXPECT_TRUE(g_core.chip_started);
	EXPECT_FALSE(w.pcic.powered(0));
	EXPECT_EQ(psc->sc_wi.sc_ih, nullptr);
	EXPECT_EQ(vx::g_sdhooks, 1);
	EXPECT_EQ(w.powerhooks, hooks + 1);
	// Removal detaches the core and drops both hooks.
	w.remove(0);
	w.settle();
	EXPECT_EQ(g_core.detach_calls, 1);
	EXPECT_EQ(vx::g_sdhooks, 0);
	EXPECT_EQ(w.powerhooks, hooks);
	EXPECT_NE(vxhost::console().find("wi0: stood-in core\n"), std::string::npos) << vxhost::console();
	EXPECT_EQ(card->chip.aux_word((uint32_t)sim::hermes::kPdaPage << 7), 0);
}

TEST_F(WiPcmcia, A32PortCardIsNotConfigured)
{
	insert(Hermes::Firmware::Intersil, 0x0156, 0x0002, {"VORLIX", "wireless", "1.0"}, 32);
	EXPECT_EQ(g_core.attach_calls, 0);
	EXPECT_NE(vxhost::console().find("configure failed, error=22"), std::string::npos)
	    << vxhost::console();
}

TEST_F(WiPcmcia, CodesOfTheSymbolCfWithoutItsRegisterArePlainPrism)
{
	for (int ports : {64, 128}) {
		auto card = insert(Hermes::Firmware::Intersil, 0x0089, 0x0001,
		    {"VORLIX", "wireless", "1.0"}, ports);
		auto *psc = dev(ports == 64 ? "wi0" : "wi1");
		ASSERT_NE(psc, nullptr) << vxhost::console();
		EXPECT_EQ(psc->sc_symbol_cf, 0) << ports;
		EXPECT_FALSE(card->chip.aux_open());
		EXPECT_TRUE(g_core.chip_started);
		w.remove(0);
		w.settle();
		g_core.chip_started = false;
	}
}

TEST_F(WiPcmcia, SpectrumCfGetsItsFirmwareAtEveryEnable)
{
	auto card = insert(Hermes::Firmware::SymbolBlank, 0x0089, 0x0001,
	    {"VORLIX", "wireless", "1.0"}, 128);
	auto *psc = dev();
	ASSERT_NE(psc, nullptr) << vxhost::console();
	EXPECT_EQ(psc->sc_symbol_cf, 1);
	EXPECT_TRUE(g_core.chip_started) << vxhost::console();
	// Powered down after attach: blank again; the next enable downloads again.
	EXPECT_FALSE(w.pcic.powered(0));
	EXPECT_EQ(card->chip.firmware(), Hermes::Firmware::SymbolBlank);
	int r = -1;
	as_thread([&] { r = wi_pcmcia_enable(&psc->sc_wi); });
	EXPECT_EQ(r, 0);
	EXPECT_TRUE(w.pcic.powered(0));
	EXPECT_EQ(card->chip.aux_word(sim::hermes::kSecondaryAddr), 'V' | 'X' << 8);
	// The plug record carried the card's own production data.
	EXPECT_EQ(card->chip.aux_word(sim::hermes::kPlugAddr), kMac[0] | kMac[1] << 8);
	as_thread([&] { wi_pcmcia_disable(&psc->sc_wi); });
}

TEST_F(WiPcmcia, ProductionDataLongerThanItsBufferFailsTheEnable)
{
	auto card = std::make_shared<WiCard>(w.clock, Hermes::Firmware::SymbolBlank, 0x026c, 0x0001,
	    std::vector<std::string>{"VORLIX", "wireless", "1.0"}, 128);
	card->chip.set_production_length(258);
	w.insert(0, card);
	w.settle();
	EXPECT_EQ(g_core.attach_calls, 0);
	EXPECT_NE(vxhost::console().find("wi0: couldn't load firmware\n"), std::string::npos)
	    << vxhost::console();
	EXPECT_FALSE(w.pcic.powered(0));
}

// ---------------------------------------------------------------- the writer on its own

struct Recorder {
	std::vector<std::pair<uint32_t, uint16_t>> writes;
} g_rec;
uint16_t rec_r2(void *, bus_space_handle_t, bus_size_t) { return 0; }
void rec_w2(void *, bus_space_handle_t, bus_size_t o, uint16_t v) { g_rec.writes.emplace_back((uint32_t)o, v); }

struct Writer : ::testing::Test {
	bus_space_tag tag{};
	wi_softc sc{};
	void SetUp() override
	{
		g_rec = {};
		tag.bs_r_2 = rec_r2;
		tag.bs_w_2 = rec_w2;
		sc.sc_iot = &tag;
	}
	static Bytes le32(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }
	// An image: header text, blocks {addr, data}, plugs {id, addr, len}.
	static Bytes image(const std::vector<std::pair<uint32_t, Bytes>> &blocks,
	    const std::vector<std::array<uint32_t, 3>> &plugs, bool eoh = true)
	{
		std::string h = "T1 T2 T3 " + std::to_string(blocks.size()) + "," +
		    std::to_string(plugs.size() * 12) + "\r\n";
		Bytes b(h.begin(), h.end());
		if (eoh)
			b.push_back(0x1a);
		for (auto &[a, d] : blocks) {
			Bytes x = le32(a);
			b.insert(b.end(), x.begin(), x.end());
			b.push_back((uint8_t)d.size());
			b.push_back((uint8_t)(d.size() >> 8));
			b.insert(b.end(), d.begin(), d.end());
		}
		for (auto &p : plugs)
			for (uint32_t v : p) {
				Bytes x = le32(v);
				b.insert(b.end(), x.begin(), x.end());
			}
		return b;
	}
	// The data words written after each seek, keyed by address.
	std::vector<std::pair<uint32_t, std::vector<uint16_t>>> runs()
	{
		std::vector<std::pair<uint32_t, std::vector<uint16_t>>> r;
		uint32_t page = 0;
		for (auto &[o, v] : g_rec.writes) {
			if (o == WI_AUX_PAGE)
				page = v;
			else if (o == WI_AUX_OFFSET)
				r.push_back({page << 7 | v, {}});
			else if (o == WI_AUX_DATA && !r.empty())
				r.back().second.push_back(v);
		}
		return r;
	}
};

TEST_F(Writer, BlocksAndPlugs)
{
	const Bytes img = image({{0x001234, {1, 2, 3, 4}}, {0x7f0000, {5, 6}}},
	    {{0x0103, 0x000400, 4}, {0x0999, 0x000500, 2}});
	// Production records: {3, 0x0103, a, b}, {2, 0x0104, c}, end.
	const uint16_t pda[] = {3, 0x0103, 0xAAAA, 0xBBBB, 2, 0x0104, 0xCCCC, 1, 0};
	ASSERT_EQ(wi_pcmcia_write_firmware(&sc, img.data(), (int)img.size(),
	    reinterpret_cast<const uint8_t *>(pda), sizeof(pda)), 0);
	auto r = runs();
	ASSERT_EQ(r.size(), 3u);	// the missing plug id writes nothing
	EXPECT_EQ(r[0].first, 0x001234u);
	EXPECT_EQ(r[0].second, (std::vector<uint16_t>{0x0201, 0x0403}));
	EXPECT_EQ(r[1].first, 0x7f0000u);
	EXPECT_EQ(r[2].first, 0x000400u);
	EXPECT_EQ(r[2].second, (std::vector<uint16_t>{0xAAAA, 0xBBBB}));
}

TEST_F(Writer, BoundsOfImageAndProductionData)
{
	// No end of header: EIO, nothing written.
	Bytes img = image({{0x10, {1, 2}}}, {}, false);
	EXPECT_EQ(wi_pcmcia_write_firmware(&sc, img.data(), (int)img.size(), nullptr, 0), EIO);
	// A block longer than the image.
	img = image({{0x10, Bytes(8, 1)}}, {});
	img.resize(img.size() - 2);
	EXPECT_EQ(wi_pcmcia_write_firmware(&sc, img.data(), (int)img.size(), nullptr, 0), EIO);
	// Plug records running past the image.
	img = image({}, {{1, 2, 3}});
	img.resize(img.size() - 1);
	EXPECT_EQ(wi_pcmcia_write_firmware(&sc, img.data(), (int)img.size(), nullptr, 0), EIO);
	EXPECT_TRUE(g_rec.writes.empty());
	// A plug asking for more than its record holds copies only the record's words; a
	// record claiming to run past the data read stops at the end of it.
	img = image({}, {{0x0103, 0x40, 40}, {0x0104, 0x80, 40}});
	const uint16_t pda[] = {2, 0x0103, 0x1111, 200, 0x0104, 0x2222, 0x3333};
	ASSERT_EQ(wi_pcmcia_write_firmware(&sc, img.data(), (int)img.size(),
	    reinterpret_cast<const uint8_t *>(pda), sizeof(pda)), 0);
	auto r = runs();
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].second, (std::vector<uint16_t>{0x1111}));
	EXPECT_EQ(r[1].second, (std::vector<uint16_t>{0x2222, 0x3333}));
}

TEST_F(Writer, OnlyTheShippedImagesAreLoaded)
{
	Bytes prim(spectrum24t_primsym, spectrum24t_primsym + sizeof(spectrum24t_primsym));
	prim[100] ^= 1;
	EXPECT_EQ(wi_pcmcia_load_firmware(&sc, prim.data(), (int)prim.size(), spectrum24t_secsym,
	    sizeof(spectrum24t_secsym)), EIO);
	EXPECT_TRUE(g_rec.writes.empty());
	EXPECT_EQ(sizeof(spectrum24t_primsym), 4594u);
	EXPECT_EQ(sizeof(spectrum24t_secsym), 63890u);
}

} // namespace

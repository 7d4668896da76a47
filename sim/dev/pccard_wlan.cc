/*
 * Builds wireless cards whose radio side ends at an access point held in the same object. The
 * spec's chip value decides in the constructor whether wi_ or ray_ is created; exactly one exists,
 * and the other methods branch on which. A Hermes card uses the PcCard base for its CIS and
 * configuration, whereas a Ray card is a full card of its own to which accesses are forwarded.
 * Frames leave through the air_out callback into ap_, which gets associated() and to_station() as
 * callbacks for the way back.
 */
#include "pccard_wlan.h"

#include <cstring>

#include "pccard.h"

namespace sim {

namespace {

using Chip = WlanCardSpec::Chip;
using Fw = Hermes::Firmware;

void
append(std::vector<uint8_t> &to, const std::vector<uint8_t> &t)
{
	to.insert(to.end(), t.begin(), t.end());
}

WlanCardSpec
wi(const char *kind, Fw fw, std::vector<std::string> vers1, int m, int p, std::array<uint8_t, 6> mac)
{
	WlanCardSpec s;
	s.kind = kind;
	s.chip = Chip::Hermes;
	s.firmware = fw;
	s.vers1 = std::move(vers1);
	s.manufacturer = m;
	s.product = p;
	s.mac = mac;
	return s;
}

const std::vector<WlanCardSpec> &
kinds()
{
	static const std::vector<WlanCardSpec> k = [] {
		std::vector<WlanCardSpec> v;
		v.push_back(wi("wi-lucent", Fw::Lucent, {"Lucent Technologies", "WaveLAN/IEEE", "Version 01.01"},
		    0x0156, 0x0002, {0x00, 0x02, 0x2d, 0x21, 0x22, 0x23}));
		v.push_back(wi("wi-intersil", Fw::Intersil, {"INTERSIL", "HFA384x/IEEE", "Version 01.02"},
		    -1, -1, {0x00, 0x09, 0x5b, 0x31, 0x32, 0x33}));
		v.push_back(wi("wi-symbol", Fw::SymbolBlank, {"Symbol Technologies", "Spectrum24 CF"},
		    0x026c, 0x0001, {0x00, 0xa0, 0xf8, 0x41, 0x42, 0x43}));
		// Offset 0x42 has to survive the mask in io_read(): with 64 ports it would fold to 0x02.
		v.back().ports = 128;
		WlanCardSpec r;
		r.kind = "ray";
		r.chip = Chip::Ray;
		r.vers1 = {"RAYLINK", "WLAN card", "1.0"};
		r.manufacturer = RayCard::kManufacturer;
		r.product = RayCard::kProduct;
		r.mac = RayCard::Setup{}.mac;
		v.push_back(r);
		return v;
	}();
	return k;
}

} // namespace

const std::vector<std::string> &
wlan_card_kinds()
{
	static const std::vector<std::string> names = card_kind_names(kinds());
	return names;
}

bool
wlan_card_spec(const std::string &kind, WlanCardSpec &spec)
{
	return card_kind_find(kinds(), kind, spec);
}

std::vector<uint8_t>
wlan_card_cis(const WlanCardSpec &s)
{
	std::vector<uint8_t> c;
	append(c, cis_vers_1(s.vers1));
	if (s.manufacturer >= 0)
		append(c, cis_tuple(0x20, {(uint8_t)s.manufacturer, (uint8_t)(s.manufacturer >> 8),
		    (uint8_t)s.product, (uint8_t)(s.product >> 8)}));
	append(c, cis_tuple(0x21, {0x06, 0x00}));
	if (s.chip == Chip::Hermes) {
		append(c, cis_tuple(0x22, {0x04, 0x06, s.mac[0], s.mac[1], s.mac[2], s.mac[3], s.mac[4], s.mac[5]}));
		append(c, cis_tuple(0x1a, {0x01, 0x01, 0x00, 0x02, 0x03}));
		/* Index 1, I/O, 16-bit ports on 6 (7) address lines, level interrupt, IRQ mask 0xdeb8. */
		const uint8_t lines = s.ports > 64 ? 7 : 6;
		append(c, cis_tuple(0x1b, {0xc1, 0x41, 0x18, (uint8_t)(0x60 | lines), 0x30, 0xb8, 0xde}));
	} else {
		/* Registers 0, 5 and 6; index 1 with an interrupt and a 0xC000-byte memory space. */
		append(c, cis_tuple(0x1a, {0x01, 0x01, 0x00, 0x02, 0x61}));
		// The memory length follows the interrupt bytes, in units of 256 bytes, low byte first:
		// 0xC000 becomes c0 00.
		append(c, cis_tuple(0x1b, {0xc1, 0x41, 0x30, 0x30, 0xb8, 0xde,
		    (uint8_t)(RayCard::kMemSize >> 8), (uint8_t)(RayCard::kMemSize >> 16)}));
	}
	append(c, cis_tuple(0x14, {}));
	c.push_back(0xff);
	return c;
}

// The access point's BSSID takes the last three bytes of mac with the top bit of the last one
// flipped, so it differs from the station's address: 00 02 2d 21 22 23 gives 02 00 00 21 22 a3.
WlanCard::WlanCard(Clock &clock, const WlanCardSpec &spec)
    : spec_(spec),
      ap_(spec.ssid, spec.channel, {0x02, 0x00, 0x00, spec.mac[3], spec.mac[4], (uint8_t)(spec.mac[5] ^ 0x80)}),
      line_([this](bool) { irq_changed(); })
{
	std::vector<uint8_t> cis = wlan_card_cis(spec_);
	if (spec_.chip == Chip::Hermes) {
		uint8_t mac[6];
		std::memcpy(mac, spec_.mac.data(), 6);
		wi_ = std::make_unique<Hermes>(clock, &line_, spec_.firmware, mac);
		Hermes::AccessPoint a;
		a.bssid = ap_.bssid();
		a.ssid = ap_.ssid();
		a.channel = ap_.channel();
		wi_->set_access_points({a});
		wi_->set_air_out([this](const Hermes::Bytes &f) { ap_.from_station(f); });
		set_cis(std::move(cis));
	} else {
		RayCard::Setup setup;
		setup.mac = spec_.mac;
		setup.firmware = spec_.ray_firmware;
		ray_ = std::make_unique<RayCard>(clock, setup);
		// attr_read() asks the inner card, so the CIS has to be stored there.
		ray_->set_cis(std::move(cis));
		ray_->set_irq_notify([this] { irq_changed(); });
		ray_->set_ap_finder([this](const uint8_t *name, size_t len, std::array<uint8_t, 6> &b) {
			if (!ap_.answers_to(name, len))
				return false;
			b = ap_.bssid();
			return true;
		});
		ray_->set_air_out([this](const RayCard::AirFrame &f) { ap_.from_station(f.frame); });
	}
	// Comes last because both callbacks use wi_ or ray_, one of which must exist by then.
	ap_.set_station(spec_.mac, [this] { return associated(); },
	    [this](const WlanAp::Bytes &f) { return to_station(f); });
}

bool
WlanCard::associated() const
{
	if (wi_)
		return wi_->port_enabled() && wi_->firmware() != Fw::SymbolBlank &&
		    wi_->record(0xFD42) == Hermes::Bytes(ap_.bssid().begin(), ap_.bssid().end());
	std::array<uint8_t, 6> b;
	// b has no initial value, so it is compared only once joined() has returned true.
	return ray_->joined(b) && b == ap_.bssid();
}

bool
WlanCard::to_station(const WlanAp::Bytes &f)
{
	if (wi_)
		return wi_->receive(f);
	if (!ray_->accepts(f))
		return false;
	// The frame must fit the ring and a 16-bit length. That also lets a single subtraction below
	// bring ring_ back into range.
	if (f.size() > RayCard::kRingEnd - RayCard::kRingStart || f.size() > 0xffff)
		return false;
	/* A card CCS the host has given back carries the frame, from the ring's next place. */
	for (unsigned tries = 0; tries < 64; tries++) {
		// Indices run from 64 to 127 and round again, so 64 tries look at each one once. A nonzero
		// value at 0x400 + 16 * idx (0x800 for 64, 0xbf0 for 127) marks it as still in use; with
		// all 64 in use the frame is refused.
		const uint8_t idx = next_ccs_;
		next_ccs_ = (uint8_t)(next_ccs_ == 127 ? 64 : next_ccs_ + 1);
		if (ray_->mem(0x400u + 16u * (idx & 0x7f)) != 0)
			continue;
		ray_->receive(f, {{idx, (uint16_t)ring_, (uint16_t)f.size()}});
		ring_ += (uint32_t)f.size();
		if (ring_ >= RayCard::kRingEnd)
			ring_ -= RayCard::kRingEnd - RayCard::kRingStart;
		return true;
	}
	return false;
}

uint8_t
WlanCard::attr_read(uint32_t addr)
{
	return ray_ ? ray_->attr_read(addr) : PcCard::attr_read(addr);
}

void
WlanCard::attr_write(uint32_t addr, uint8_t v)
{
	if (ray_)
		ray_->attr_write(addr, v);
	else
		PcCard::attr_write(addr, v);
}

uint64_t
WlanCard::common_read(uint32_t addr, unsigned size)
{
	return ray_ ? ray_->common_read(addr, size) : ~0ull;
}

void
WlanCard::common_write(uint32_t addr, unsigned size, uint64_t v)
{
	if (ray_)
		ray_->common_write(addr, size, v);
}

uint64_t
WlanCard::io_read(uint32_t port, unsigned size)
{
	uint64_t v = ~0ull;
	// The order of the tests keeps accesses away from the chip until the card is configured.
	if (!wi_ || config_index() == 0 || !wi_->read(port & (spec_.ports - 1), size, v))
		return ~0ull;
	return v;
}

void
WlanCard::io_write(uint32_t port, unsigned size, uint64_t v)
{
	if (wi_ && config_index() != 0)
		wi_->write(port & (spec_.ports - 1), size, v);
}

bool
WlanCard::ireq() const
{
	// The Ray card keeps its own configuration registers, so this object's config_index() gates
	// only the Hermes interrupt.
	return ray_ ? ray_->ireq() : config_index() != 0 && wi_->irq_level();
}

void
WlanCard::reset()
{
	if (ray_) {
		// The Ray card's registers live in the inner object, so the base reset is skipped for it.
		ray_->reset();
		return;
	}
	PcCard::reset();
	wi_->power_reset();
}

uint64_t
WlanCard::next_event() const
{
	return ray_ ? ray_->next_event() : wi_->next_event();
}

void
WlanCard::tick(uint64_t now)
{
	if (ray_)
		ray_->tick(now);
	else
		wi_->tick(now);
}

} // namespace sim

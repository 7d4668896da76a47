// The wireless PC-Cards: a Hermes/PRISM controller (Lucent, Intersil or Symbol firmware)
// or a Raylink card behind a CIS of its own, each with an access point on its air that
// bridges to the card's cable.
//
//   wi-lucent    MANFID 0x0156/0x0002, Lucent firmware
//   wi-intersil  no MANFID; VERS_1 "INTERSIL", "HFA384x/IEEE": Intersil firmware
//   wi-symbol    MANFID 0x026c/0x0001, a card without firmware of its own: the host
//                downloads it at every enable (power-up makes it blank again)
//   ray          MANFID 0x01a6/0x0000, configuration registers 0, 5 and 6 at 0x200
//                (mask 0x61), one entry with a 0xC000 memory space and no I/O;
//                firmware version 85
// The Hermes kinds offer one 16-bit I/O entry of 64 ports (128 on wi-symbol, whose
// host-control register for the download is at 0x42) and name their address in a FUNCE
// tuple as well as in the chip's own record.
#ifndef SIM_DEV_PCCARD_WLAN_H
#define SIM_DEV_PCCARD_WLAN_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "hermes.h"
#include "i82365.h"
#include "irq.h"
#include "raylink.h"
#include "wlan_ap.h"

namespace sim {

struct WlanCardSpec {
	enum class Chip { Hermes, Ray };
	static constexpr const char *kDefaultSsid = "vorlix";
	static constexpr uint16_t kDefaultChannel = 3;
	std::string kind;
	Chip chip = Chip::Hermes;
	Hermes::Firmware firmware = Hermes::Firmware::Intersil;
	std::vector<std::string> vers1;
	int manufacturer = -1, product = -1;	// -1: no MANFID tuple
	std::array<uint8_t, 6> mac{};
	unsigned ports = 64;		// the Hermes window (the Symbol card's reaches 0x42)
	uint8_t ray_firmware = 0x55;	// the Raylink firmware's version byte (85)
	std::string ssid = kDefaultSsid;	// the access point's network name
	uint16_t channel = kDefaultChannel;
};

const std::vector<std::string> &wlan_card_kinds();
bool wlan_card_spec(const std::string &kind, WlanCardSpec &spec);
std::vector<uint8_t> wlan_card_cis(const WlanCardSpec &spec);

class WlanCard : public PcCard {
public:
	WlanCard(Clock &clock, const WlanCardSpec &spec);

	uint8_t attr_read(uint32_t addr) override;
	void attr_write(uint32_t addr, uint8_t v) override;
	uint64_t common_read(uint32_t addr, unsigned size) override;
	void common_write(uint32_t addr, unsigned size, uint64_t v) override;
	uint64_t io_read(uint32_t port, unsigned size) override;
	void io_write(uint32_t port, unsigned size, uint64_t v) override;
	bool ireq() const override;
	void reset() override;
	uint64_t next_event() const override;
	void tick(uint64_t now) override;

	// The cable behind the access point.
	void set_wire(EtherWire *wire) { ap_.set_wire(wire); }
	bool receive(const uint8_t *frame, size_t len) { return ap_.from_cable(frame, len); }
	// Whether the station is associated with this card's access point now.
	bool associated() const;

	const WlanCardSpec &spec() const { return spec_; }
	WlanAp &ap() { return ap_; }
	Hermes *hermes() { return wi_.get(); }
	RayCard *ray() { return ray_.get(); }

private:
	bool to_station(const WlanAp::Bytes &frame);

	WlanCardSpec spec_;
	WlanAp ap_;
	FnIrqLine line_;
	std::unique_ptr<Hermes> wi_;
	std::unique_ptr<RayCard> ray_;
	uint32_t ring_ = RayCard::kRingStart;	// where the next received frame goes
	uint8_t next_ccs_ = 64;
};

} // namespace sim

#endif

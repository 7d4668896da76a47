// The wired Ethernet PC-Cards: each kind is one of the chip models (NE2000 family,
// SMC91C9x, MB86960, EtherLink III) behind a card with its own CIS (VERS_1, MANFID,
// FUNCID 6, CONFIG and one I/O configuration entry, as the card's maker wrote them), its
// Ethernet address where that card keeps it, and the card's interrupt request driven by
// the chip's interrupt line.
//
// Where the address is kept, by kind:
//   ne2000      the station PROM, and attribute memory 0x40 (even bytes; a vendor tuple
//               at the start of the CIS holds those bytes)
//   ne1000, rtl8019, the station PROM; dl10019/dl10022: ASIC registers 4-9, with 10 and
//   11 making 4-11 sum to 0xff; ax88190: NIC memory 0x400
//   smc91c96    FUNCE LAN node id; smc91c96-ascii: the fourth VERS_1 string, 12 hex
//               digits; smc91c111: FUNCE node id (internal PHY)
//   mbh10302    registers 26-31 of the card's glue once 0x1d is written to register 16
//   fmv-j182    attribute memory 0xf2c
//   3c589       the EEPROM (words 0-2, high byte first); 3c562 and 3c574: vendor tuple 0x88
//               with each byte pair swapped (and the EEPROM)
//
// The 3c562's option register reads bit 0x08 set after its first configuration write
// (the card's own modem-audio bit) until the host writes the register again. Powering
// the card (reset) gives a fresh chip: nothing of its registers survives a power cycle.
#ifndef SIM_DEV_PCCARD_NET_H
#define SIM_DEV_PCCARD_NET_H

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "elink3.h"
#include "i82365.h"
#include "irq.h"
#include "mb86960.h"
#include "ne2000.h"
#include "smc91cxx.h"

namespace sim {

struct NetCardSpec {
	enum class Chip { Ne2000, Smc, Mbe, Elink3 };
	std::string kind;
	Chip chip = Chip::Ne2000;
	Ne2000::Variant ne_variant = Ne2000::Variant::NE2000;
	uint8_t smc_chip = 4;		// revision register's chip id
	unsigned ep_family = 0;
	std::vector<std::string> vers1;
	int manufacturer = -1, product = -1;	// -1: no MANFID tuple
	uint32_t io_len = 32;
	bool io16 = true;
	int io_start = -1;		// a fixed port in the entry; -1: anywhere
	unsigned io_lines = 0;		// address lines the card decodes; 0: those of io_len
	uint32_t ccr_base = 0x200;	// attribute address of the configuration registers
	uint8_t config_index = 1;
	uint8_t ccr_mask = 0x03;
	std::array<uint8_t, 6> mac{};
	int attr_addr = -1;		// attribute address of the station address
	bool funce = false;		// LAN node id in a FUNCE tuple
	bool ascii_vers1 = false;	// the address as the fourth VERS_1 string
	bool tuple88 = false;		// vendor tuple 0x88
	bool mbh_regs = false;		// glue registers 16 and 26-31
	bool option_bit08 = false;	// the 3c562's option register bit
	uint8_t dl_checksum_skew = 0;	// non-zero: a DL10019 checksum that does not add up
};

// The kinds --pccard takes, in the order documented; `net_card_spec` fills in the
// address (the kind's default when mac is null).
const std::vector<std::string> &net_card_kinds();
bool net_card_spec(const std::string &kind, NetCardSpec &spec);
std::vector<uint8_t> net_card_cis(const NetCardSpec &spec);

class NetCard : public PcCard {
public:
	NetCard(const Clock &clock, const NetCardSpec &spec);

	uint8_t attr_read(uint32_t addr) override;
	void attr_write(uint32_t addr, uint8_t v) override;
	uint64_t io_read(uint32_t port, unsigned size) override;
	void io_write(uint32_t port, unsigned size, uint64_t v) override;
	bool ireq() const override { return config_index() != 0 && line_.level(); }
	void reset() override;

	// The cable: frames the chip sends go to the wire; frames from it reach the chip
	// only while the card is configured.
	void set_wire(EtherWire *wire);
	bool receive(const uint8_t *frame, size_t len);

	const NetCardSpec &spec() const { return spec_; }
	Device &chip() { return *chip_; }
	Ne2000 *ne2000() { return ne_; }
	Smc91cxx *smc() { return smc_; }
	Mb86960 *mbe() { return mbe_; }
	Elink3 *elink3() { return ep_; }
	// Accesses that reached the chip (host tests: what a failed attach touched).
	uint64_t chip_accesses() const { return accesses_; }

private:
	void build_chip();
	uint8_t asic_glue(uint32_t off, uint8_t v) const;

	const Clock &clock_;
	NetCardSpec spec_;
	FnIrqLine line_;
	std::unique_ptr<Device> chip_;
	Ne2000 *ne_ = nullptr;
	Smc91cxx *smc_ = nullptr;
	Mb86960 *mbe_ = nullptr;
	Elink3 *ep_ = nullptr;
	EtherWire *wire_ = nullptr;
	uint8_t mbh_reg16_ = 0;
	unsigned option_writes_ = 0;
	uint64_t accesses_ = 0;
};

} // namespace sim

#endif

// An IEEE 802.3 clause-22 10/100 PHY and the bit-banged management interface (MDC/MDIO)
// that reaches it.
//
// The PHY has BMCR, BMSR, the two identifier registers, ANAR, ANLPAR and ANER; other
// registers read 0 and ignore writes. Its far end is the cable: connected or not, and
// what the link partner advertises. With autonegotiation enabled the link comes up (and
// BMSR shows autonegotiation complete, ANLPAR the partner's page with its acknowledge
// bit) a settable time after the cable is connected, the PHY is reset, autonegotiation is
// restarted or enabled; without it the link follows the cable at once with the speed and
// duplex forced in BMCR. BMSR's link bit latches low: after the link was lost it reads 0
// once even if the link is back.
#ifndef SIM_DEV_MII_PHY_H
#define SIM_DEV_MII_PHY_H

#include <array>
#include <cstdint>

#include "dev/device.h"

namespace sim {

// Register numbers and bits of the clause-22 set.
namespace mii {
enum : unsigned { BMCR = 0, BMSR = 1, PHYIDR1 = 2, PHYIDR2 = 3, ANAR = 4, ANLPAR = 5, ANER = 6 };
constexpr uint16_t BMCR_RESET = 0x8000, BMCR_LOOP = 0x4000, BMCR_S100 = 0x2000,
		   BMCR_AUTOEN = 0x1000, BMCR_PDOWN = 0x0800, BMCR_ISO = 0x0400,
		   BMCR_STARTNEG = 0x0200, BMCR_FDX = 0x0100;
constexpr uint16_t BMSR_100TXFDX = 0x4000, BMSR_100TXHDX = 0x2000, BMSR_10TFDX = 0x1000,
		   BMSR_10THDX = 0x0800, BMSR_ACOMP = 0x0020, BMSR_ANEG = 0x0008,
		   BMSR_LINK = 0x0004, BMSR_EXTCAP = 0x0001;
// ANAR/ANLPAR technology bits, the selector for 802.3 and the acknowledge bit.
constexpr uint16_t ANAR_TX_FD = 0x0100, ANAR_TX = 0x0080, ANAR_10_FD = 0x0040, ANAR_10 = 0x0020,
		   ANAR_CSMA = 0x0001, ANLPAR_ACK = 0x4000;
constexpr uint16_t ANER_LPAN = 0x0001, ANER_PAGE_RX = 0x0002;
} // namespace mii

class MiiPhy {
public:
	// Identifier: OUI 0x00c0de (as the usual bit-reversed decoding prints it), model 1,
	// revision 0: a made-up part, so no driver mistakes it for a chip with quirks.
	static constexpr uint16_t kId1 = 0x000d, kId2 = 0xec10;
	static constexpr uint16_t kAnarDefault = mii::ANAR_TX_FD | mii::ANAR_TX | mii::ANAR_10_FD |
						 mii::ANAR_10 | mii::ANAR_CSMA;
	static constexpr uint64_t kDefaultAutonegNs = 1000000; // 1 ms

	explicit MiiPhy(const Clock &clock);

	uint16_t read(unsigned reg);
	void write(unsigned reg, uint16_t value);
	void reset();

	// The cable: plugged in (a partner is there) or not; what the partner advertises in
	// ANAR form (0: it does not negotiate, the PHY detects 100 Mb/s half duplex).
	void set_connected(bool connected);
	bool connected() const { return connected_; }
	void set_partner(uint16_t abilities);
	uint16_t partner() const { return partner_; }
	void set_autoneg_delay_ns(uint64_t ns) { an_delay_ns_ = ns; }
	uint64_t autoneg_delay_ns() const { return an_delay_ns_; }

	// The link as the PHY reports it now, and the speed and duplex it runs at.
	bool link_up() const;
	struct Mode {
		bool is100, full_duplex;
	};
	Mode mode() const;

private:
	bool autoneg_done() const;
	void start_autoneg();

	const Clock &clock_;
	uint16_t bmcr_ = 0, anar_ = 0;
	uint16_t partner_ = kAnarDefault;
	bool connected_ = false;
	bool link_lost_ = true;		// BMSR link latched low
	bool page_seen_ = false;	// ANER page received, cleared on read
	uint64_t an_start_ns_ = 0;
	uint64_t an_delay_ns_ = kDefaultAutonegNs;
};

// The management interface as a controller's register pins drive it: MDC, the data the
// host drives (while it drives the line) and what the host reads back. Frames are
// clause 22: at least 32 ones of preamble, start 01, opcode (10 read, 01 write), PHY
// address, register, turnaround, 16 data bits, all sampled on rising MDC. A read is
// answered only by a PHY at the address: its turnaround bit 0 and the data, each put on
// the line after a rising edge; an idle or undriven line reads 1.
class MdioBus {
public:
	void attach(unsigned address, MiiPhy *phy) { phys_.at(address) = phy; }
	// The pins after a register write: the clock, the host's data bit and whether the
	// host drives the line (otherwise the PHY may).
	void drive(bool mdc, bool mdo, bool host_drives);
	// The data line as the host samples it now.
	bool mdi() const { return host_drives_ ? mdo_ : phy_out_; }

private:
	void rising_edge(bool bit);
	enum class State { Preamble, Start, Header, Turnaround, ReadData, WriteData };

	std::array<MiiPhy *, 32> phys_{};
	bool mdc_ = false, mdo_ = true, host_drives_ = true, phy_out_ = true;
	State state_ = State::Preamble;
	unsigned ones_ = 0, count_ = 0;
	uint32_t shift_ = 0;
	uint16_t data_ = 0;
	MiiPhy *target_ = nullptr;
	unsigned reg_ = 0;
	bool reading_ = false;
};

} // namespace sim

#endif

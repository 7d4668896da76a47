/*
 * Simulates the PHY and decodes the serial management frames that reach it. MdioBus samples one
 * bit per rising clock, steps a state machine through the frame and calls read() or write() on the
 * PHY attached at the address. The PHY keeps no timer: link and negotiation state are worked out
 * from the clock and the time of the last start whenever they are asked for. Events that break the
 * link set link_lost_, which stays set until BMSR is read.
 */
#include "dev/mii_phy.h"

namespace sim {

using namespace mii;

MiiPhy::MiiPhy(const Clock &clock) : clock_(clock)
{
	reset();
}

void MiiPhy::reset()
{
	bmcr_ = BMCR_AUTOEN | BMCR_S100 | BMCR_FDX;
	anar_ = kAnarDefault;
	page_seen_ = false;
	start_autoneg();
}

// The link drops while the PHY negotiates.
void MiiPhy::start_autoneg()
{
	an_start_ns_ = clock_.ns();
	link_lost_ = true;
}

void MiiPhy::set_connected(bool connected)
{
	if (connected == connected_)
		return;
	connected_ = connected;
	if (connected)
		start_autoneg();
	else
		link_lost_ = true;
}

void MiiPhy::set_partner(uint16_t abilities)
{
	partner_ = abilities;
	start_autoneg();
}

bool MiiPhy::autoneg_done() const
{
	return connected_ && (bmcr_ & BMCR_AUTOEN) && !(bmcr_ & (BMCR_PDOWN | BMCR_ISO)) &&
	       clock_.ns() - an_start_ns_ >= an_delay_ns_;
}

bool MiiPhy::link_up() const
{
	if (!connected_ || (bmcr_ & (BMCR_PDOWN | BMCR_ISO)))
		return false;
	if (!(bmcr_ & BMCR_AUTOEN))
		return true;
	// A partner that does not negotiate is found by parallel detection: it needs the
	// 100 Mb/s ability on this side.
	if (!autoneg_done())
		return false;
	// The mask keeps ability bits 5 to 9 and drops the selector: 0x0021 against 0x0081 shares just
	// 0x0001, which gives no link.
	return partner_ ? (anar_ & partner_ & 0x03e0) != 0 : (anar_ & ANAR_TX) != 0;
}

MiiPhy::Mode MiiPhy::mode() const
{
	if (!(bmcr_ & BMCR_AUTOEN))
		return {(bmcr_ & BMCR_S100) != 0, (bmcr_ & BMCR_FDX) != 0};
	if (!partner_)
		return {true, false};
	// The best shared ability wins, so the tests run from 100 Mb/s full duplex downwards.
	uint16_t common = anar_ & partner_;
	if (common & ANAR_TX_FD)
		return {true, true};
	if (common & ANAR_TX)
		return {true, false};
	if (common & ANAR_10_FD)
		return {false, true};
	return {false, false};
}

uint16_t MiiPhy::read(unsigned reg)
{
	switch (reg) {
	case BMCR:
		return bmcr_;
	case BMSR: {
		uint16_t v = BMSR_100TXFDX | BMSR_100TXHDX | BMSR_10TFDX | BMSR_10THDX | BMSR_ANEG |
			     BMSR_EXTCAP;
		if (autoneg_done())
			v |= BMSR_ACOMP;
		bool up = link_up();
		if (up && !link_lost_)
			v |= BMSR_LINK;
		// Cleared after the link bit is worked out, so this read still reports the loss and the
		// next one shows the present link.
		link_lost_ = false;
		return v;
	}
	case PHYIDR1:
		return kId1;
	case PHYIDR2:
		return kId2;
	case ANAR:
		return anar_;
	case ANLPAR:
		if (!autoneg_done() || !partner_)
			return 0;
		return partner_ | ANLPAR_ACK;
	case ANER: {
		uint16_t v = 0;
		if (autoneg_done() && partner_) {
			v |= ANER_LPAN;
			if (!page_seen_)
				v |= ANER_PAGE_RX;
			page_seen_ = true;
		}
		return v;
	}
	default:
		return 0;
	}
}

void MiiPhy::write(unsigned reg, uint16_t value)
{
	switch (reg) {
	case BMCR:
		if (value & BMCR_RESET) {
			reset();
			return;
		}
		{
			bool was_auto = bmcr_ & BMCR_AUTOEN;
			bool was_off = bmcr_ & (BMCR_PDOWN | BMCR_ISO);
			bmcr_ = value & ~(BMCR_RESET | BMCR_STARTNEG);
			bool now_auto = bmcr_ & BMCR_AUTOEN;
			bool now_off = bmcr_ & (BMCR_PDOWN | BMCR_ISO);
			// Negotiation restarts on request, on being enabled, or on leaving power-down or
			// isolation; writing back the same BMCR value leaves a running one alone.
			if (now_auto && ((value & BMCR_STARTNEG) || !was_auto || (was_off && !now_off))) {
				page_seen_ = false;
				start_autoneg();
			}
			if (!link_up())
				link_lost_ = true;
		}
		break;
	case ANAR:
		anar_ = (uint16_t)((value & 0x3fe0) | ANAR_CSMA);
		break;
	default:
		break;
	}
}

void MdioBus::drive(bool mdc, bool mdo, bool host_drives)
{
	host_drives_ = host_drives;
	mdo_ = mdo;
	bool rise = mdc && !mdc_;
	mdc_ = mdc;
	if (rise)
		rising_edge(host_drives ? mdo : true);
}

// Bits counted from the start bits: 14 header bits (start, opcode, PHY, register), two
// turnaround bits, 16 data bits.
void MdioBus::rising_edge(bool bit)
{
	switch (state_) {
	case State::Preamble:
		// Each frame needs its own 32 ones, since every path back to this state has zeroed ones_.
		if (bit) {
			ones_++;
		} else if (ones_ >= 32) {
			state_ = State::Start; // the start's 0
		} else {
			ones_ = 0;
		}
		return;
	case State::Start:
		if (!bit) {
			ones_ = 0;
			state_ = State::Preamble;
			return;
		}
		state_ = State::Header;
		count_ = 0;
		shift_ = 0;
		return;
	case State::Header:
		// A read of PHY 1, register 1 shifts in 10 00001 00001 = 0x821, which splits into op 2,
		// phy 1 and reg_ 1.
		shift_ = shift_ << 1 | bit;
		if (++count_ < 12)
			return;
		{
			unsigned op = shift_ >> 10 & 3, phy = shift_ >> 5 & 31;
			reg_ = shift_ & 31;
			target_ = phys_[phy];
			if (op != 2 && op != 1) {
				ones_ = 0;
				state_ = State::Preamble;
				return;
			}
			reading_ = op == 2;
			count_ = 0;
			state_ = State::Turnaround;
		}
		return;
	case State::Turnaround:
		// A read: the PHY leaves the first turnaround bit undriven and drives the
		// second as 0; after the second edge it puts the first data bit out.
		if (++count_ == 1) {
			if (reading_ && target_)
				phy_out_ = false;
			return;
		}
		count_ = 0;
		if (reading_) {
			// The register is read once per frame, so all 16 bits come from one value and a
			// latched bit is cleared just once.
			data_ = target_ ? target_->read(reg_) : 0xffff;
			phy_out_ = target_ ? (data_ >> 15 & 1) : true;
			state_ = State::ReadData;
		} else {
			data_ = 0;
			state_ = State::WriteData;
		}
		return;
	case State::ReadData:
		// Bit 15 is already out, so the first edge here puts out bit 14 and the sixteenth releases
		// the line.
		if (++count_ < 16) {
			phy_out_ = target_ ? (data_ >> (15 - count_) & 1) : true;
			return;
		}
		phy_out_ = true;
		ones_ = 0;
		state_ = State::Preamble;
		return;
	case State::WriteData:
		data_ = (uint16_t)(data_ << 1 | bit);
		if (++count_ < 16)
			return;
		// The register changes only after the sixteenth bit; with no PHY at the address the data
		// is dropped.
		if (target_)
			target_->write(reg_, data_);
		ones_ = 0;
		state_ = State::Preamble;
		return;
	}
}

} // namespace sim

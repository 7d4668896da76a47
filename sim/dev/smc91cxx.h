// An SMC91C9x/91C1xx Ethernet controller: 16 bytes of registers in four banks behind the
// bank select register (offset 0x0e in every bank, high byte reading 0x33), packet memory
// handed out by an on-chip MMU in packets named by number, a receive FIFO and a
// transmit-completion FIFO of packet numbers, and one interrupt line.
//
// The MMU answers at once (busy never reads 1 unless a test makes it stick): an
// allocation either gives a packet number in the allocation result with 0x08 in the
// interrupt status, or fails (0x80) and completes later, when a packet is released.
// Queuing a packet (0xc0) sends it before the write returns: status, count, frame,
// control word as the host stored them (an odd frame: control word bit 0x2000 and its
// last byte in the control word's low byte). With automatic release (control register
// 0x0800) a sent packet is released; a failed one (set_next_tx) goes to the completion
// FIFO with its status, raises 0x02 and stops the transmitter. The transmit-empty bit
// (0x04) latches when the transmit queue runs dry.
//
// Frames arrive without FCS; one the filter takes (own address, broadcast, every group
// with all-multicast 0x0004, everything with promiscuous 0x0002) gets a packet of its own
// with status (0x1000 for an odd length), count = frame + 6 rounded down to even, the
// frame and the control word, and its number in the receive FIFO. No free packet: the
// frame is missed and the overrun bit (0x10) latches.
#ifndef SIM_DEV_SMC91CXX_H
#define SIM_DEV_SMC91CXX_H

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "dev/device.h"
#include "dev/mii_phy.h"
#include "dev/tulip.h"	// EtherWire

namespace sim {

namespace smc {
constexpr uint8_t IM_RCV = 0x01, IM_TX = 0x02, IM_TX_EMPTY = 0x04, IM_ALLOC = 0x08,
		  IM_RX_OVRN = 0x10, IM_EPH = 0x20, IM_MD = 0x80;
constexpr uint16_t RXS_ODDFRM = 0x1000, TXS_SUCCESS = 0x0001, TXS_LATCOL = 0x0200;
} // namespace smc

class Smc91cxx : public Device {
public:
	static constexpr uint32_t kIoSize = 16;
	static constexpr unsigned kPacketBytes = 2048;
	static constexpr unsigned kPhyAddress = 0;

	// chip: the id in the revision register's high nibble (9 = 91C111, with its internal
	// PHY powered unless phy_powered is false); packets: the MMU's packet count.
	Smc91cxx(const Clock &clock, IrqLine *irq, uint8_t chip, unsigned packets,
	    const uint8_t (&mac)[6], bool aui = false, bool phy_powered = true);

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
	bool events_follow_accesses() const override { return true; }

	void set_wire(EtherWire *wire) { wire_ = wire; }
	bool receive(const uint8_t *frame, size_t len);

	// The next transmission fails with this status (late collision and the like).
	void fail_next_tx(uint16_t status) { tx_fail_ = status; }
	void set_collisions(uint8_t single, uint8_t multiple)
	{
		ecr_ = (uint16_t)((single & 15) | (multiple & 15) << 4);
	}
	// The MMU busy bit reads 1 for ever (a wedged chip).
	void set_mmu_stuck(bool on) { mmu_stuck_ = on; }
	void phy_interrupt() { raise(smc::IM_MD); }

	bool irq_level() const { return irq_level_; }
	uint8_t mask() const { return mask_; }
	uint16_t rcr() const { return rcr_; }
	uint16_t tcr() const { return tcr_; }
	uint16_t config() const { return config_; }
	unsigned free_packets() const;
	uint64_t missed() const { return missed_; }
	uint64_t released_rx() const { return released_rx_; }
	MiiPhy &phy() { return phy_; }
	// Raw packet memory (host tests): packet n's bytes.
	std::vector<uint8_t> &packet(unsigned n) { return mem_.at(n); }

private:
	uint16_t reg_read(unsigned bank, uint32_t off, unsigned size);
	void reg_write(unsigned bank, uint32_t off, unsigned size, uint16_t v);
	void mmu(uint16_t cmd);
	int alloc();
	void release(unsigned n);
	void transmit(unsigned n);
	bool accept(const uint8_t *f) const;
	uint32_t data_read(unsigned size);
	void data_write(unsigned size, uint32_t v);
	unsigned ptr_packet() const;
	void raise(uint8_t bits);
	void update_irq();
	uint8_t status() const;

	IrqLine *irq_;
	bool irq_level_ = false;
	EtherWire *wire_ = nullptr;
	uint8_t chip_;
	unsigned bank_ = 0;

	std::vector<std::vector<uint8_t>> mem_;
	std::vector<bool> used_;
	std::deque<uint8_t> rx_fifo_, tx_done_;
	int pending_alloc_ = -1;
	uint8_t alloc_result_ = 0x80, pnr_ = 0;
	uint16_t ptr_ = 0;

	uint16_t tcr_ = 0, rcr_ = 0, ecr_ = 0, mcr_ = 0, rpcr_ = 0;
	uint16_t config_ = 0, ctrl_ = 0;
	std::array<uint8_t, 6> iar_{};
	uint8_t latched_ = 0, mask_ = 0;
	uint16_t tx_fail_ = 0;
	bool mmu_stuck_ = false;
	uint8_t mgmt_ = 0;
	uint64_t missed_ = 0, released_rx_ = 0;

	MiiPhy phy_;
	MdioBus mdio_;
};

} // namespace sim

#endif

// An EtherLink III Ethernet controller: the command/status register at offset 0x0e of
// every window, eight register windows chosen by command, and one interrupt line.
//
// Family 0 (3c509 class, 3c589/3c562 cards) has the FIFO data port at window-1 offset 0,
// the receive status at 8, the transmit status at 0x0a (the status byte in the high
// half, a write pops it), free transmit bytes at 0x0c; the RoadRunner (family 3, 3c574)
// moves the first three 0x10 higher, reads EEPROM word n with 0x200 + n, and has the
// management pins in window 4 at 0x08 (MDC 0x01, MDIO 0x02, host drives 0x04) with a
// `sim::MiiPhy` at address 0.
//
// Transmit: the host writes the length word, 0xffff, the frame and zeros to a multiple
// of four into the transmit FIFO; each complete packet goes out at once while the
// transmitter is enabled (short frames padded to 60 on the wire). `fail_next_tx` makes
// the next one fail instead: status 0x80 | the bits, pushed on the transmit status stack
// (status bit 0x04), and the transmitter stops until it is enabled (collisions) or reset
// (underrun, jabber). `pause_tx` holds packets in the FIFO, so its free count falls. The
// transmit-available threshold (in bytes, or in four-byte units when `dword_units`)
// raises status 0x08 once the free count reaches it; 0x7ff disables it.
//
// Receive: frames without FCS pass the filter (station, broadcast, every group with the
// multicast bit, all when promiscuous) while the receiver is enabled and queue in the
// receive FIFO while its bytes last; others are counted as missed. The receive status
// reads 0x8000 when the FIFO is empty, else the head's length and error bits; the data
// port reads walk the head (zeros past its end), discard drops it. Status 0x10 shows
// while a complete frame heads the FIFO. The interrupt latch (bit 0x01, the line) is any raised bit
// within the interrupt mask; the status register shows the bits within the status mask.
#ifndef SIM_DEV_ELINK3_H
#define SIM_DEV_ELINK3_H

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "dev/device.h"
#include "dev/mii_phy.h"
#include "dev/tulip.h"	// EtherWire

namespace sim {

class Elink3 : public Device {
public:
	static constexpr uint32_t kIoSize = 32;
	static constexpr unsigned kPhyAddress = 0;

	struct Config {
		unsigned family = 0;		// 0 or 3
		uint16_t config_ctrl = 0x0200;	// window-0 media availability bits
		uint16_t internal_lo = 0x0008;	// 8 KB word-wide
		uint16_t internal_hi = 0x0000;	// 5:3 split, transceiver 0
		uint16_t media_options = 0;	// window 3 offset 8
		bool dword_units = false;	// transmit-available threshold in 4-byte units
		size_t tx_fifo = 2048, rx_fifo = 4096;
		std::array<uint16_t, 64> eeprom{};
	};

	Elink3(const Clock &clock, IrqLine *irq, const Config &cfg);

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
	bool events_follow_accesses() const override { return true; }

	void set_wire(EtherWire *wire) { wire_ = wire; }
	bool receive(const uint8_t *frame, size_t len);
	// A frame queued with a status word of the caller's choosing (errors, lying lengths).
	void receive_raw(uint16_t status, const uint8_t *bytes, size_t len);

	void fail_next_tx(uint8_t bits) { tx_fail_ = bits; }
	void pause_tx(bool on);
	void set_fifo_diag(uint16_t v) { diag_ = v; }
	void adapter_failure() { raise(0x02); }
	void set_linkbeat(bool on) { linkbeat_ = on; }

	bool irq_level() const { return irq_level_; }
	unsigned window() const { return window_; }
	uint16_t rx_filter() const { return filter_; }
	uint16_t start_threshold() const { return start_thresh_; }
	uint16_t avail_threshold() const { return avail_thresh_; }
	uint16_t address_cfg() const { return addr_cfg_; }
	uint16_t resource_cfg() const { return resource_cfg_; }
	uint16_t media_type() const { return media_type_; }
	uint16_t internal_hi() const { return internal_hi_; }
	uint16_t mac_control() const { return mac_control_; }
	bool coax_started() const { return coax_; }
	bool rx_enabled() const { return rx_on_; }
	bool tx_enabled() const { return tx_on_; }
	std::array<uint8_t, 6> station() const { return station_; }
	size_t tx_pending() const { return tx_.size(); }
	// Every packet the host wrote into the transmit FIFO, as written (preamble, pad).
	const std::vector<std::vector<uint8_t>> &tx_raw() const { return tx_raw_; }
	size_t rx_queued() const { return rx_.size(); }
	uint64_t missed() const { return missed_; }
	uint64_t discarded() const { return discarded_; }
	uint64_t resets() const { return resets_; }
	MiiPhy &phy() { return phy_; }

private:
	uint16_t status() const;
	void raise(uint16_t bits);
	void update_irq();
	void command(uint16_t v);
	void pump();
	void check_avail();
	size_t tx_free() const;
	size_t rx_bytes() const;
	bool accept(const uint8_t *f) const;
	uint8_t fifo_read8();
	void fifo_write8(uint8_t v);
	uint16_t read16(uint32_t offset);
	void write16(uint32_t offset, uint16_t v);
	bool is_fifo(uint32_t offset) const;

	struct RxFrame {
		uint16_t status;
		std::vector<uint8_t> bytes;
	};

	IrqLine *irq_;
	Config cfg_;
	bool irq_level_ = false;
	EtherWire *wire_ = nullptr;
	unsigned window_ = 0;
	uint16_t raw_ = 0, int_mask_ = 0, rd_mask_ = 0, filter_ = 0;
	uint16_t avail_thresh_ = 0x7ff, start_thresh_ = 0;
	uint16_t config_ctrl_w_ = 0, addr_cfg_ = 0, resource_cfg_ = 0, eeprom_data_ = 0;
	uint16_t internal_lo_, internal_hi_, mac_control_ = 0, media_options_;
	uint16_t media_type_ = 0, mgmt_ = 0, diag_ = 0, rr_rdctl_ = 0, rr_wrctl_ = 0, w1_reg0_ = 0;
	std::array<uint8_t, 6> station_{}, mask_{};
	bool rx_on_ = false, tx_on_ = false, coax_ = false, paused_ = false, linkbeat_ = false;
	uint8_t tx_fail_ = 0;
	std::vector<uint8_t> tx_;
	std::vector<std::vector<uint8_t>> tx_raw_;
	std::deque<uint8_t> txstat_;
	std::deque<RxFrame> rx_;
	size_t rx_pos_ = 0;
	uint64_t missed_ = 0, discarded_ = 0, resets_ = 0;
	MiiPhy phy_;
	MdioBus mdio_;
};

} // namespace sim

#endif

// An MB86960/MB86965 Ethernet controller: DLCR0-7 at offsets 0-7, and at offsets 8-15 one
// of three banks chosen by DLCR7 bits 3-2 (DLCR8-15 with the node ID, MAR8-15 with the
// multicast filter, BMPR8-15 with the buffer memory port); one interrupt line.
//
// Transmit: the host writes packets (a length word, then the frame, an odd frame followed
// by one filler byte on a 16-bit bus) through BMPR8 into the transmit buffer (2, 4, 8 or
// 16 KB by DLCR6 bits 3-2: 01, 10, 11, 00); BMPR10 = 0x80 + n sends the n packets at once
// before the write returns and sets DLCR0 0x80. `abort_next_tx` makes a packet of the
// next batch fail with 16 collisions (DLCR0 0x02, BMPR10 the packets left including it)
// until BMPR11 = 0x03 drops it and the rest go out.
//
// Receive: frames without FCS, padded to 60, pass the filter of DLCR5 bits 1-0 (00
// nothing, 01 own and broadcast, 10 also groups whose bit is set in MAR8-15 by the top
// six bits of the little-endian CRC-32 register, 11 everything) while DLCR6 bit 0x80 is
// clear, and queue in the receive buffer as status 0x20, a zero byte, the length word
// and the frame (a filler byte after an odd frame on a 16-bit bus); DLCR1 0x80. A frame
// that does not fit sets DLCR1 0x01 and is lost. BMPR8 reads walk the head packet, which
// is gone once read to its end; BMPR14 = 0x05 drops it. DLCR5 bit 0x40: buffer empty.
// The node ID and MAR8-15 take writes only while DLCR6 bit 0x80 holds the controller off.
#ifndef SIM_DEV_MB86960_H
#define SIM_DEV_MB86960_H

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "dev/device.h"
#include "dev/tulip.h"	// EtherWire

namespace sim {

class Mb86960 : public Device {
public:
	static constexpr uint32_t kIoSize = 32;
	static constexpr size_t kRxBufferBytes = 16384;

	Mb86960(const Clock &clock, IrqLine *irq, bool bus16 = true);

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
	bool events_follow_accesses() const override { return true; }

	void set_wire(EtherWire *wire) { wire_ = wire; }
	bool receive(const uint8_t *frame, size_t len, uint8_t status = 0x20);

	// The packet at this index of the next batch aborts after 16 collisions.
	void abort_next_tx(int index) { abort_at_ = index; }
	void set_collisions(uint8_t n) { collisions_ = n; }

	bool irq_level() const { return irq_level_; }
	size_t tx_buffer_size() const;
	// Bytes the host put in the transmit buffer since the last send, at most.
	size_t tx_fill_peak() const { return fill_peak_; }
	const std::vector<uint8_t> &last_batch() const { return last_batch_; }
	std::array<uint8_t, 8> mar() const { return mar_; }
	uint8_t dlcr(unsigned n) const { return dlcr_[n]; }
	uint64_t missed() const { return missed_; }
	uint64_t sends() const { return sends_; }
	// The little-endian CRC-32 register's top six bits for a group address.
	static unsigned hash_index(const uint8_t *addr);

private:
	void update_irq();
	void send_batch(unsigned n);
	void continue_batch();
	uint8_t bmpr_read8();
	void bmpr_write8(uint8_t v);
	bool accept(const uint8_t *f) const;
	size_t rx_bytes() const;

	IrqLine *irq_;
	bool irq_level_ = false;
	bool bus16_;
	EtherWire *wire_ = nullptr;
	std::array<uint8_t, 8> dlcr_{};
	std::array<uint8_t, 8> node_{}, mar_{};
	std::vector<uint8_t> fill_, batch_, last_batch_;
	size_t batch_pos_ = 0, fill_peak_ = 0;
	unsigned batch_left_ = 0;
	uint8_t bmpr11_ = 0;
	int abort_at_ = -1;
	uint8_t collisions_ = 0;
	std::deque<std::vector<uint8_t>> rx_;
	size_t rx_pos_ = 0;
	uint64_t missed_ = 0, sends_ = 0;
};

} // namespace sim

#endif

// The EtherLink III model: see elink3.h for what is modelled.
#include "dev/elink3.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
constexpr uint16_t S_LATCH = 0x01, S_TX_COMPLETE = 0x04, S_TX_AVAIL = 0x08, S_RX_COMPLETE = 0x10;
constexpr size_t kMinFrame = 60;
} // namespace

Elink3::Elink3(const Clock &clock, IrqLine *irq, const Config &cfg)
    : irq_(irq), cfg_(cfg), internal_lo_(cfg.internal_lo), internal_hi_(cfg.internal_hi),
      media_options_(cfg.media_options), phy_(clock)
{
	mdio_.attach(kPhyAddress, &phy_);
}

size_t Elink3::tx_free() const { return cfg_.tx_fifo - std::min(cfg_.tx_fifo, tx_.size()); }

size_t Elink3::rx_bytes() const
{
	size_t n = 0;
	for (const auto &f : rx_)
		n += f.bytes.size();
	return n;
}

// Receive-complete is worked out from the head frame on each call, not kept in raw_, so
// acknowledging it has no effect; it goes away when the head does. A head whose status has 0x8000
// set does not count as complete.
uint16_t Elink3::status() const
{
	uint16_t s = raw_;
	if (!rx_.empty() && (rx_.front().status & 0x8000) == 0)
		s |= S_RX_COMPLETE;
	// The latch is taken before the status mask is applied, so a cause can hold the line while the
	// register hides it. 0xfe leaves the latch bit itself out.
	const bool latch = (s & int_mask_ & 0xfe) != 0;
	s &= rd_mask_ | 0xe000;
	if (latch)
		s |= S_LATCH;
	// The window number sits in the top three bits, outside the mask: window 3 shows as 0x6000.
	return (uint16_t)(s | (window_ << 13));
}

void Elink3::raise(uint16_t bits)
{
	raw_ |= bits;
	update_irq();
}

// Has to follow a change to the raised bits, the interrupt mask or the receive queue, since the
// line is derived from all three.
void Elink3::update_irq()
{
	irq_level_ = (status() & S_LATCH) != 0;
	if (irq_ != nullptr)
		irq_->set(irq_level_);
}

void Elink3::check_avail()
{
	if (avail_thresh_ >= 0x7ff)
		return;
	// With dword_units a threshold of 0x100 asks for 1024 free bytes, otherwise for 256.
	const size_t want = cfg_.dword_units ? (size_t)avail_thresh_ << 2 : avail_thresh_;
	if (tx_free() >= want)
		raise(S_TX_AVAIL);
}

void Elink3::pause_tx(bool on)
{
	paused_ = on;
	// With the pause on, pump() sends nothing and just checks the threshold; with it off, the
	// packets held back go out now.
	pump();
	update_irq();
}

// Reads the six bytes of the destination address, so the caller must have checked the length. The
// low bit of the first byte marks a group address; the station bit plays no part for those.
bool Elink3::accept(const uint8_t *f) const
{
	if (filter_ & 0x08)
		return true;
	if (f[0] & 1) {
		static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		if (std::memcmp(f, bcast, 6) == 0)
			return (filter_ & 0x04) != 0;
		return (filter_ & 0x02) != 0;
	}
	return (filter_ & 0x01) && std::memcmp(f, station_.data(), 6) == 0;
}

// 14 bytes is a bare Ethernet header. False means the frame was not queued, but just the lack of
// FIFO room counts as missed.
bool Elink3::receive(const uint8_t *frame, size_t len)
{
	if (len < 14 || !rx_on_ || !accept(frame))
		return false;
	std::vector<uint8_t> f(frame, frame + len);
	if (f.size() < kMinFrame)
		f.resize(kMinFrame, 0);
	// Room is checked with the padded length, and a frame is queued whole or not at all.
	if (rx_bytes() + f.size() > cfg_.rx_fifo) {
		missed_++;
		return false;
	}
	const uint16_t st = (uint16_t)(f.size() & 0x7ff);
	rx_.push_back({st, std::move(f)});
	update_irq();
	return true;
}

// Bypasses the receiver enable, the filter, the padding and the FIFO limit, so a test can queue
// what receive() would refuse or alter.
void Elink3::receive_raw(uint16_t status, const uint8_t *bytes, size_t len)
{
	rx_.push_back({status, std::vector<uint8_t>(bytes, bytes + len)});
	update_irq();
}

// Sends every complete packet at the FIFO's head while the transmitter may.
void Elink3::pump()
{
	while (tx_on_ && !paused_ && tx_.size() >= 4) {
		const size_t len = (size_t)(tx_[0] | tx_[1] << 8) & 0x7ff;
		// The length word and its companion take four bytes and the data is rounded up to four: a
		// 61-byte frame occupies 4 + 64 = 68. Until all of them are there the packet stays in the
		// FIFO.
		const size_t total = 4 + ((len + 3) & ~(size_t)3);
		if (tx_.size() < total)
			break;
		std::vector<uint8_t> pkt(tx_.begin(), tx_.begin() + (long)total);
		tx_.erase(tx_.begin(), tx_.begin() + (long)total);
		tx_raw_.push_back(pkt);
		// The failed packet has left the FIFO but does not reach the wire. Clearing tx_on_ makes
		// the continue end the loop, so later packets wait for the next enable. The fault is used
		// up by one packet.
		if (tx_fail_ != 0) {
			txstat_.push_back((uint8_t)(0x80 | tx_fail_));
			tx_fail_ = 0;
			tx_on_ = false;
			raise(S_TX_COMPLETE);
			continue;
		}
		std::vector<uint8_t> f(pkt.begin() + 4, pkt.begin() + 4 + (long)len);
		if (f.size() < kMinFrame)
			f.resize(kMinFrame, 0);
		if (wire_ != nullptr)
			wire_->transmit(f.data(), f.size());
	}
	// Packets that left may have brought the free count up to the threshold.
	check_avail();
}

// The top five bits pick the command and the low eleven are its argument: 0x0802 selects window 2.
void Elink3::command(uint16_t v)
{
	const uint16_t arg = v & 0x7ff;
	switch (v & 0xf800) {
	case 0x0000:
		resets_++;
		rx_.clear();
		rx_pos_ = 0;
		tx_.clear();
		txstat_.clear();
		raw_ = int_mask_ = rd_mask_ = filter_ = 0;
		rx_on_ = tx_on_ = coax_ = false;
		window_ = 0;
		break;
	case 0x0800: window_ = arg & 7; break;
	case 0x1000: coax_ = true; break;
	case 0x1800: rx_on_ = false; break;
	case 0x2000: rx_on_ = true; break;
	// The read position belongs to the head frame, so it returns to zero with the queue; otherwise
	// the next frame would be read from its middle.
	case 0x2800:
		rx_on_ = false;
		rx_.clear();
		rx_pos_ = 0;
		break;
	case 0x4000:
		if (!rx_.empty()) {
			rx_.pop_front();
			discarded_++;
		}
		rx_pos_ = 0;
		break;
	case 0x4800:
		tx_on_ = true;
		pump();
		break;
	case 0x5000: tx_on_ = false; break;
	case 0x5800:
		tx_on_ = false;
		tx_.clear();
		txstat_.clear();
		break;
	// Acknowledges raised bits. The argument names those to drop, and the latch then follows from
	// what is left.
	case 0x6800: raw_ &= (uint16_t)~(arg & 0xfe); break;
	case 0x7000: int_mask_ = arg & 0xfe; break;
	case 0x7800: rd_mask_ = arg & 0xfe; break;
	case 0x8000: filter_ = arg & 0x0f; break;
	// The old indication is dropped before the check, so the bit afterwards reflects the new
	// threshold; it is raised at once if there is already room.
	case 0x9000:
		avail_thresh_ = arg;
		raw_ &= (uint16_t)~S_TX_AVAIL;
		check_avail();
		break;
	case 0x9800: start_thresh_ = arg; break;
	case 0xb800: coax_ = false; break;
	default: break;
	}
	update_irq();
}

// The port is four bytes wide, and an access starting at any of them reaches the same byte stream.
// It exists in window 1 alone; elsewhere these offsets are ordinary registers.
bool Elink3::is_fifo(uint32_t offset) const
{
	return window_ == 1 && (offset & ~3u) == (cfg_.family == 3 ? 0x10u : 0x00u);
}

// Reading moves the position but leaves the frame queued until a discard. Past the end it gives
// zeros, which covers a host reading the pad up to a multiple of four.
uint8_t Elink3::fifo_read8()
{
	if (rx_.empty())
		return 0;
	const auto &b = rx_.front().bytes;
	return rx_pos_ < b.size() ? b[rx_pos_++] : (rx_pos_++, 0);
}

// Bytes beyond the FIFO's capacity are dropped.
void Elink3::fifo_write8(uint8_t v)
{
	if (tx_.size() < cfg_.tx_fifo)
		tx_.push_back(v);
}

uint16_t Elink3::read16(uint32_t o)
{
	const bool f3 = cfg_.family == 3;
	if (o == 0x0e)
		return status();
	switch (window_) {
	case 0:
		switch (o) {
		case 0x04: return (uint16_t)(cfg_.config_ctrl | (config_ctrl_w_ & 1));
		case 0x06: return addr_cfg_;
		case 0x08: return resource_cfg_;
		case 0x0a: return 0;	// never busy
		case 0x0c: return eeprom_data_;
		}
		break;
	case 1:
		if (o == (f3 ? 0x18u : 0x08u)) {
			if (rx_.empty())
				return 0x8000;
			return rx_.front().status;
		}
		// The status byte is in the high half, so 0x81 reads as 0x8100; zero means the stack is
		// empty.
		if (o == (f3 ? 0x1au : 0x0au))
			return txstat_.empty() ? 0 : (uint16_t)(txstat_.front() << 8);
		if (o == 0x0c)
			return (uint16_t)std::min<size_t>(tx_free(), 0xffff);
		if (f3 && o == 0x16)
			return rr_rdctl_;
		if (f3 && o == 0x00)
			return w1_reg0_;
		break;
	case 2:
		if (o < 6)
			return (uint16_t)(station_[o] | station_[o + 1] << 8);
		if (o < 12)
			return (uint16_t)(mask_[o - 6] | mask_[o - 5] << 8);
		break;
	case 3:
		switch (o) {
		case 0x00: return internal_lo_;
		case 0x02: return internal_hi_;
		case 0x06: return mac_control_;
		case 0x08: return media_options_;
		}
		break;
	case 4:
		switch (o) {
		case 0x04: return diag_;
		case 0x08: return (uint16_t)((mgmt_ & 0x05) | (mdio_.mdi() ? 0x02 : 0));
		case 0x0a: return (uint16_t)(media_type_ | (linkbeat_ ? 0x0800 : 0));
		}
		break;
	case 5:
		// Reads back in bytes even when the threshold was given in four-byte units: 0x100 reads as
		// 0x400.
		if (o == 0x02)
			return cfg_.dword_units ? (uint16_t)((avail_thresh_ << 2) & 0x1ffc) : avail_thresh_;
		break;
	}
	return 0;
}

void Elink3::write16(uint32_t o, uint16_t v)
{
	const bool f3 = cfg_.family == 3;
	if (o == 0x0e) {
		command(v);
		return;
	}
	switch (window_) {
	case 0:
		switch (o) {
		case 0x04: config_ctrl_w_ = v; break;
		case 0x06: addr_cfg_ = v; break;
		case 0x08: resource_cfg_ = v; break;
		case 0x0a: {
			const unsigned cmd = f3 ? (v & 0x0300) : (v & 0x00c0);
			const unsigned want = f3 ? 0x0200u : 0x0080u;
			// The low six bits choose one of the 64 words: family 0 loads word 3 for 0x0083,
			// family 3 for 0x0203. The word is ready for the next read of offset 0x0c.
			if (cmd == want)
				eeprom_data_ = cfg_.eeprom[v & 0x3f];
			break;
		}
		}
		break;
	case 1:
		// The value written does not matter; the write itself pops one status.
		if (o == (f3 ? 0x1au : 0x0au)) {
			if (!txstat_.empty())
				txstat_.pop_front();
		} else if (f3 && o == 0x16) {
			rr_rdctl_ = v;
		} else if (f3 && o == 0x1c) {
			rr_wrctl_ = v;
		} else if (f3 && o == 0x00) {
			w1_reg0_ = v;
		}
		break;
	case 2:
		if (o < 6) {
			station_[o] = (uint8_t)v;
			station_[o + 1] = (uint8_t)(v >> 8);
		} else if (o < 12) {
			mask_[o - 6] = (uint8_t)v;
			mask_[o - 5] = (uint8_t)(v >> 8);
		}
		break;
	case 3:
		switch (o) {
		case 0x00: internal_lo_ = v; break;
		case 0x02: internal_hi_ = v; break;
		case 0x06: mac_control_ = v; break;
		case 0x08: media_options_ = v; break;
		}
		break;
	case 4:
		if (o == 0x08 && f3) {
			mgmt_ = v;
			mdio_.drive(v & 0x01, v & 0x02, (v & 0x04) != 0);
		} else if (o == 0x0a) {
			media_type_ = v & 0x00c8;
		}
		break;
	}
}

bool Elink3::read(uint32_t offset, unsigned size, uint64_t &value)
{
	if (offset >= kIoSize)
		return false;
	if (is_fifo(offset)) {
		value = 0;
		for (unsigned i = 0; i < size; i++)
			value |= (uint64_t)fifo_read8() << (8 * i);
		return true;
	}
	if (size == 1) {
		const uint16_t w = read16(offset & ~1u);
		value = (offset & 1) ? w >> 8 : w & 0xff;
	} else if (size == 2) {
		value = read16(offset);
	} else {
		value = read16(offset) | (uint64_t)read16(offset + 2) << 16;
	}
	return true;
}

bool Elink3::write(uint32_t offset, unsigned size, uint64_t value)
{
	if (offset >= kIoSize)
		return false;
	if (is_fifo(offset)) {
		for (unsigned i = 0; i < size; i++)
			fifo_write8((uint8_t)(value >> (8 * i)));
		// Runs after the whole access is in the FIFO, since its last byte may complete a packet.
		pump();
		update_irq();
		return true;
	}
	if (size == 1) {
		const uint32_t o = offset & ~1u;
		const uint16_t w = read16(o);
		write16(o, (offset & 1) ? (uint16_t)((w & 0xff) | value << 8)
					: (uint16_t)((w & 0xff00) | (value & 0xff)));
	} else if (size == 2) {
		write16(offset, (uint16_t)value);
	} else {
		// The low half goes first, so a four-byte write at 0x0c ends with a command at 0x0e.
		write16(offset, (uint16_t)value);
		write16(offset + 2, (uint16_t)(value >> 16));
	}
	update_irq();
	return true;
}

} // namespace sim
